// Sprite icons: an instance of a Kivo module's asset shown as a display object of kind 10. What this
// module decides on its own: the object's rectangle and depth, which display-object messages become which
// sprite events, the saved form of one sprite's state, and the assets' states kept in the learner's records
// file across sessions (module state slot 12). The assets, their instances and the modules are subsystem
// 7's and are reached through SpriteAssets(); until the Kivo assets fill it no asset is cached.
//
// The sprite record (display object of 158 bytes before the icon-object tail): 98 u32 icon, 102 asset,
// 106 instance, 110 SpriteInfo (four u32: flags, options, two depth selectors), 126 RECT last drawn,
// 142 RECT pending invalid area.
//
// Saved asset states: an offset-table record of n + 1 entries of 6 bytes {u16 Sprite icon index, u32
// offset in the data record}, the last holding the total size, and the data record; slot 12's block is
// {u16 table record, u16 data record}.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/mem32_w.h"
#include "platform/core.h"

struct ModuleStateMessage;

constexpr size_t kSpriteRecordSize = 158;
constexpr int16_t kAssetStateSlot = 12;
constexpr uint16_t kAssetStateBlockSize = 4;
constexpr size_t kAssetTableEntrySize = 6;
constexpr uint16_t kPropSpritePosition = 5;
constexpr uint16_t kPropSpriteSize = 75;

// SpriteInfo flags and options.
constexpr uint32_t kSpriteWantsIdle = 0x01;
constexpr uint32_t kSpriteWantsMouse = 0x02;
constexpr uint32_t kSpriteWantsKeys = 0x04;
constexpr uint32_t kSpriteWantsShown = 0x10;     // the notices of messages 38, 39 and 83
constexpr uint32_t kSpriteWantsKernel = 0x20;    // the notices of messages 39 and 65
constexpr uint32_t kSpriteWantsShowHide = 0x40;
constexpr uint32_t kSpriteWantsSteps = 0x80;
constexpr uint32_t kSpriteStatic = 0x01;
constexpr uint32_t kSpriteTabMovesOn = 0x02;

struct SpriteInfo {
  uint32_t flags = 0;
  uint32_t options = 0;
  uint32_t depthA = 0;
  uint32_t depthB = 0;
};

// Whether the sprite is a mover of the motion task: not static, or it asks for idle or step events.
bool SpriteWantsSteps(const SpriteInfo& info);

// The object's rectangle: the asset's default rectangle moved to (0, 0), or (0, 0, width, height) of the
// icon's size when it has one, then moved by the icon's position.
plat::RECT SpriteRect(const plat::RECT& assetDefault, const plat::POINT* size, plat::POINT position);

// The object's depth: 8 (deep) when either depth selector is 2, else 4 for a positive layer, else 2. The
// same rule holds when the sprite shows and when it reports that its information changed.
struct SpriteDepth {
  uint16_t depth = 2;
  bool deep = false;  // the object's flag 0x40
};
SpriteDepth SpriteDepthOf(const SpriteInfo& info, int32_t layer);

// The sprite event of a mouse message (4, 84 and 51 up; 6 and 50 down; 79, 80, 81 enter, leave, over):
// value is the message's value, over whether the pointer is still over the object; -1 for no event.
int32_t SpriteMouseEvent(uint16_t message, int32_t value, bool over);
// A virtual key's sprite key and the other platform's key code (event 9); false for a key the table
// does not name (event 9 then carries the key itself and code 0).
bool SpriteVirtualKey(uint32_t virtualKey, uint32_t* eventKey, uint32_t* otherCode);

// One sprite's saved state: u32 length, then the instance's bytes. 0 with the bytes, or 5000 when the
// block is shorter than its length and the 4 bytes before it.
int32_t SpriteStateFromBlock(const uint8_t* block, size_t size, const uint8_t** data, uint32_t* length);
MemHandle SpriteStateToBlock(const uint8_t* data, uint32_t length);

// The Kivo assets' side.
struct SpriteAssetLinks {
  SpriteAssetLinks();  // no asset cached
  int32_t (*CacheCount)() = nullptr;
  void* (*CacheAt)(int32_t n) = nullptr;  // in cache order, from 0
  uint16_t (*AssetIconIndex)(void* asset) = nullptr;
  void* (*IconAsset)(uint32_t icon, int32_t* error) = nullptr;
  int32_t (*SaveAsset)(void* asset, MemHandle* block) = nullptr;  // 0 or the error (the block is the caller's)
  int32_t (*LoadAsset)(void* asset, MemHandle block) = nullptr;   // 0 or the error (the block is taken)
  void (*ReleaseAll)() = nullptr;
  // The asset's sprite instances.
  int32_t (*DefaultRect)(void* asset, plat::RECT* out) = nullptr;
  void* (*NewInstance)(void* asset, int32_t* error) = nullptr;
  void (*ReleaseInstance)(void* instance) = nullptr;
  void (*GetInfo)(void* instance, SpriteInfo* out) = nullptr;
  void (*AttachHost)(void* instance, void* asset, uint32_t objectId) = nullptr;
  void (*Draw)(void* instance, plat::HDC dc, const uint8_t* drawParams) = nullptr;
  int32_t (*HitTest)(void* instance, const uint8_t* drawParams, int32_t x, int32_t y) = nullptr;  // nonzero: a hit
  // The sprite event record (nine u32); gives nonzero when the sprite handled it, its answer word out.
  int32_t (*HandleEvent)(void* instance, const uint32_t* event, uint32_t* answer) = nullptr;
  // A notice (an event of its code alone); nonzero when the sprite handled it, its answer word out.
  int32_t (*Notice)(void* instance, int32_t code, uint32_t* answer) = nullptr;
  // The icon's asset when the cache holds it (no loading), else null.
  void* (*CacheFind)(uint32_t icon) = nullptr;
  // One instance's bytes through its persistence (the block is the caller's), and back (the block taken):
  // 0 or the error.
  int32_t (*SaveInstance)(void* instance, MemHandle* block) = nullptr;
  int32_t (*LoadInstance)(void* instance, MemHandle block) = nullptr;
  // The instance draws into the shared host graphics context on the screen (a redraw it asked for, or a
  // step of an animated sprite).
  void (*DrawOnScreen)(void* instance, const uint8_t* drawParams) = nullptr;
  // Reads and clears the flag the host graphics context sets when a sprite invalidates part of its object.
  uint32_t (*TakeInvalidated)() = nullptr;
};
SpriteAssetLinks& SpriteAssets();

// The cached assets' states into two new user records (their numbers out, 0 when none): 0 or the error.
int32_t SaveAssetStates(uint16_t* table, uint16_t* data);
// Restores the assets of the entries that name Sprite icons of the current piece and whose states lie
// within the data record; single entries that do not fit or fail are passed over. 0 or the error of a
// record that cannot be read.
int32_t RestoreAssetStates(uint16_t table, uint16_t data);
void FreeSavedAssetRecords();
// The saved states of the table's entries that lie within the data: each entry's icon index and bytes.
using SavedAssetVisitor = void (*)(uint16_t index, const uint8_t* state, uint32_t length, void* context);
void ForEachSavedAssetState(const uint8_t* table, size_t tableSize, const uint8_t* data, size_t dataSize,
                            SavedAssetVisitor visit, void* context);
int32_t AssetStateHandler(ModuleStateMessage* message);

constexpr int32_t kSpriteObjectKind = 10;
constexpr size_t kSpriteDrawParamsSize = 92;
constexpr uint32_t kAttrSpriteTransfer = 0x2070470;
struct DisplayObject;
// Shows the Sprite icon's asset as a sprite object: the object's id, or 0 (an error is reported for the
// icon).
uint32_t ShowKivoSprite(uint32_t icon, uint16_t subId);
int32_t SpriteObjectProc(DisplayObject* object, uint16_t message, void* parameter);
// The draw parameters of the object (92 bytes): bounds top, left, bottom, right; depth kind; options;
// transfer mode; the foreground and background colours.
void FillSpriteDrawParams(DisplayObject* object, uint8_t* out);

// The host site's asks: the sprite redraws itself now; its information changed (steps, depth). 0, or
// 0x800407D2 when no Sprite icon's object has that id.
constexpr uint32_t kSpriteObjectMissing = 0x800407D2;
constexpr uint16_t kPropAssetTypeName = 74;
uint32_t RedrawKivoSprite(uint32_t objectId);
uint32_t SpriteInfoChanged(uint32_t objectId);
// Whether the icon's sprite keeps the Tab key (its option bit 1 clear) rather than letting the focus move on.
int32_t SpriteKeepsTab(uint32_t icon, int32_t subId);
// The object's instance draws on the screen with the object's draw parameters.
void DrawSprite(DisplayObject* object);
// Message 66 and 67's halves: the instance's bytes handed to the saver under key 1 as {u32 length, bytes};
// back from the restorer: 0 (also when it has none), 5000 for a block shorter than its length, or the
// instance's error.
using SpriteStateCallback = int32_t (*)(void* context, int32_t key, MemHandle* block);
int32_t SaveSpriteState(DisplayObject* object, SpriteStateCallback callback, void* context);
int32_t RestoreSpriteState(DisplayObject* object, SpriteStateCallback callback, void* context);

// Slot 12 and the asset cache's release.
void InstallSpriteServices();
