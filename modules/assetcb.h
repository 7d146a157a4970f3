// The asset and sprite callback classes' operation tables, the trigger handler of kind 9 and the flag a
// sprite sets when it marks a rectangle changed.
#pragma once
#include <cstdint>

#include "modules/kivo_abi.h"
#include "platform/core.h"

struct DisplayObject;
struct Value;

namespace qelid {
constexpr QelGuid kKivoEventSenderId =
    MakeQelGuid(0x161D29AC, 0x438C, 0x11D0, 0x8A, 0x0E, 0x08, 0x00, 0x07, 0xF7, 0x8F, 0xBF);
}  // namespace qelid

// Which table AssetCallbackTable gives (the interfaces of host classes 2, 3 and 9 in their order).
enum AssetCallbackTableId {
  kCallbackAsset = 0,
  kCallbackAssetEx,
  kCallbackAssetLink,
  kCallbackPropertyWatch,
  kCallbackAssetFiles,
  kCallbackSprite,
  kCallbackSpriteServices,
  kCallbackSpriteChange,
  kCallbackSpriteChangeLink,
};
const QelProc* AssetCallbackTable(int32_t which);

// What a sprite's callbacks reach in the engine and the display (defaults: the Sprite icon's redraw and
// information change, the display object's update lists); tests replace them.
struct SpriteCallbackIo {
  QelResult (*Redraw)(uint32_t display_object);
  QelResult (*Sync)(uint32_t display_object);
  int32_t (*Invalidate)(DisplayObject* object, const plat::RECT& r, int32_t second);
};
SpriteCallbackIo& SpriteCallbackCalls();

// Reads and clears the sprite-changed flag.
uint32_t TakeSpriteChangedFlag();

void KivoPropertyTriggerHandler(uint32_t icon, int16_t property, Value* value, uint32_t argument);

// Puts the tables into Modules() and the trigger handler of kind 9 in.
void InstallAssetCallbacks();
