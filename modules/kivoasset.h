// The host object around a module's asset: it owns the module asset's reference, tracks what is loaded
// and what has changed, keeps the asset's sprites, moves its data to and from the piece through memory
// streams and forwards property reads, writes and method calls; and the sending of events to sprites.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"
#include "modules/kivo_abi.h"

struct QelDict;
struct Value;

namespace qelid {
constexpr QelGuid kQelAsset = MakeQelGuid(0xAC401E5C, 0x0001, 0xA855, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
}  // namespace qelid

// Slots of the module's QelAsset.
enum QelAssetSlot {
  kAssetGetProperty = 3,
  kAssetSetProperty = 4,
  kAssetCallMethod = 5,
  kAssetSetCallback = 6,
  kAssetNotify = 7,  // (code, record): a watched expression changed
  kAssetDefaultRect = 8,
  kAssetNew = 9,
  kAssetSaveMedia = 10,
  kAssetLoadMedia = 11,
  kAssetUnloadMedia = 12,
  kAssetMediaSize = 13,
  kAssetMediaSaveSize = 14,
  kAssetSaveProperties = 15,
  kAssetLoadProperties = 16,
  kAssetDropProperties = 17,
  kAssetPropertiesSaveSize = 19,
  kAssetNewSprite = 20,
};
// Slots of the module's QelSprite.
enum QelSpriteSlot { kSpriteGetProperty = 3, kSpriteSetProperty = 4, kSpriteCallMethod = 5, kSpriteNotify = 7, kSpriteEvent = 12 };

constexpr QelResult kQelPropertiesTooLarge = 0x800413CB;
constexpr QelResult kQelNoMediaRecord = 0x800413CC;
constexpr QelResult kQelWrongAssetType = 0x800407D3;
constexpr uint32_t kAssetPropertyLimit = 65498;
constexpr uint32_t kAssetCapsNoLinkedFile = 0x8000;
constexpr uint32_t kAssetCapsOption = 0x4000;
constexpr uint32_t kAssetMediaChanged = 1, kAssetPropertiesChanged = 2;
constexpr uint32_t kSpriteEventAssetChanged = 22;
constexpr uint32_t kMediaRecordType = 59;

// The record sent with every sprite event; word 6 holds a pointer (the QelGc of a drawing event).
struct SpriteEventRecord {
  uint32_t code = 0;
  uint32_t zero = 0;
  uint32_t y = 0, x = 0;  // the mouse in presentation coordinates
  uint32_t tick = 0;
  uintptr_t data = 0;
  uint32_t modifiers = 0;
  uint32_t data2 = 0;
  uint32_t reserved = 0;
};
struct SpriteModeRecord {
  uint32_t running = 0;  // the engine runs and the presentation window exists
  uint32_t one = 1;
};

struct SpriteLink {
  SpriteLink* next = nullptr;
  void* sprite = nullptr;  // the module's QelSprite, one reference held
};

class KivoAsset {
 public:
  KivoAsset() = default;
  virtual ~KivoAsset();
  KivoAsset(const KivoAsset&) = delete;
  KivoAsset& operator=(const KivoAsset&) = delete;

  virtual uint32_t IconId() const { return 0; }
  virtual void Touch() {}
  virtual void Update() {}
  virtual void BeginUse() {}
  virtual void EndUse() {}
  virtual uint32_t SizeChanged() { return 0; }
  virtual QelResult LoadProperties() { return kQelOk; }
  virtual QelResult SaveProperties() { return kQelOk; }
  virtual QelResult LoadMedia() { return kQelOk; }
  virtual QelResult SaveMedia() { return kQelOk; }
  virtual QelResult Connect();

  void* asset = nullptr;  // the module's QelAsset, one reference held
  uint32_t caps = 0;
  uint32_t changed = 0;
  uint32_t properties_loaded = 0;
  uint32_t media_loaded = 0;
  int32_t rect[4] = {};  // left, top, right, bottom
  uint32_t rect_known = 0;
  SpriteLink* sprites = nullptr;  // newest first
};

QelResult KivoAssetCreateFromRegistration(KivoAsset* a, QelDict* registration);
QelResult KivoAssetAttach(KivoAsset* a, void* module_asset, uint32_t caps);

QelResult KivoAssetGetProperty(KivoAsset* a, uint32_t symbol, Value* out);
QelResult KivoAssetSetProperty(KivoAsset* a, uint32_t symbol, Value* value);
QelResult KivoAssetCallMethod(KivoAsset* a, uint32_t symbol, int32_t count, Value* values, Value* out);
QelResult KivoAssetGetDefaultRect(KivoAsset* a, int32_t* rect);

QelResult KivoAssetEnsureLoaded(KivoAsset* a);
QelResult KivoAssetReload(KivoAsset* a);
QelResult KivoAssetUnload(KivoAsset* a);
QelResult KivoAssetEnsureProperties(KivoAsset* a);
QelResult KivoAssetNew(KivoAsset* a, uint32_t argument);
QelResult KivoAssetSaveChanges(KivoAsset* a);
void KivoAssetSetOption(KivoAsset* a, int32_t on);
uint32_t KivoAssetGetFlags(const KivoAsset* a);
void KivoAssetSetFlags(KivoAsset* a, uint32_t bits);
void KivoAssetResetRect(KivoAsset* a);

// Data transfer between a module asset and blocks, icon properties and media records.
QelResult SaveAssetProperties(void* module_asset, MemHandle* h, uint32_t* size);
QelResult LoadAssetProperties(void* module_asset, MemHandle h, uint32_t size);
QelResult SaveAssetMedia(void* module_asset, MemHandle* h, uint32_t* size);
QelResult LoadAssetMedia(void* module_asset, MemHandle h, uint32_t size);
QelResult SaveAssetPropertiesToIcon(void* module_asset, uint32_t icon, uint16_t property);
QelResult LoadAssetPropertiesFromIcon(void* module_asset, uint32_t icon, uint16_t property);
QelResult SaveAssetMediaToRecord(void* module_asset, uint32_t record, uint32_t* size);
QelResult LoadAssetMediaFromRecord(void* module_asset, uint32_t record);

// Sprites.
QelResult KivoAssetNewSprite(KivoAsset* a, void** out);
int32_t KivoAssetReleaseSprite(KivoAsset* a, void* sprite);  // 1 when the sprite is not the asset's
void KivoAssetNotifySprites(KivoAsset* a, uint32_t x, uint32_t y);
QelResult SendKivoSpriteEvent(void* sprite, uint32_t code, uint32_t* out);
// Fills a sprite event's record (with its data words 0) and the mode record.
void FillSpriteEventRecord(SpriteEventRecord* record, uint32_t code);
void GetSpriteDrawMode(SpriteModeRecord* mode);
uint32_t GetModifierKeys();
