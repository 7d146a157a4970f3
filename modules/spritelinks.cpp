// The Sprite icons' side of the engine filled from the asset cache: engine/sprite keeps the display object
// and asks through SpriteAssets() for the icon's asset, its sprite instances and their drawing and events.
// An instance there is the module's QelSprite itself, an asset the cache's IconAsset.
#include <cstring>

#include "display/services.h"
#include "engine/sprite.h"
#include "modules/assetcb.h"
#include "modules/hostclass.h"
#include "modules/hostgc.h"
#include "modules/hoststream.h"
#include "modules/iconasset.h"
#include "modules/kivoasset.h"
#include "modules/kivosystem.h"
#include "modules/qellib.h"
#include "modules/qelobject.h"

namespace {

// Slots of the module's QelSprite that only the sprite object uses.
constexpr int kSpriteSetHost = 6;
constexpr int kSpriteInfo = 8;
constexpr int kSpriteDrawHost = 9;
constexpr int kSpriteHitTest = 10;
constexpr int kSpriteDraw = 11;
// The sprite callback's slots that take its sprite and its display object.
constexpr int kCallbackSetSprite = 6;
constexpr int kCallbackSetObjectId = 7;

IconAsset* AssetOf(void* asset) { return static_cast<IconAsset*>(asset); }

int32_t ErrorOf(QelResult r) { return r == kQelOk ? 0 : ErrorFromQelResult(r); }

}  // namespace

void InstallSpriteAssetLinks() {
  SpriteAssetLinks& s = SpriteAssets();
  s.CacheCount = []() -> int32_t { return AssetCacheCount(); };
  s.CacheAt = [](int32_t n) -> void* { return AssetCacheGetAt(n + 1); };
  s.AssetIconIndex = [](void* a) -> uint16_t { return a ? static_cast<uint16_t>(AssetOf(a)->icon & 0xFFFF) : 0; };
  s.IconAsset = [](uint32_t icon, int32_t* error) -> void* {
    IconAsset* a = nullptr;
    const int32_t e = ErrorOf(GetIconAsset(icon, 0, &a));
    if (error) *error = e;
    return e ? nullptr : a;
  };
  s.SaveAsset = [](void* a, MemHandle* block) -> int32_t {
    *block = 0;
    if (!a || !AssetOf(a)->asset) return 0;
    uint32_t size = 0;
    const QelResult r = SaveQelObjectToMemory(QelLibraryObject(), AssetOf(a)->asset, block, &size);
    if (r != kQelOk && *block) {
      MemFree(*block);
      *block = 0;
    }
    return ErrorOf(r);
  };
  s.LoadAsset = [](void* a, MemHandle block) -> int32_t {
    if (!a || !AssetOf(a)->asset) {
      if (block) MemFree(block);
      return 0;
    }
    return ErrorOf(LoadQelObjectFromMemory(QelLibraryObject(), AssetOf(a)->asset, block,
                                           static_cast<uint32_t>(MemSize(block))));
  };
  s.ReleaseAll = [] { AssetCacheReleaseAll(); };
  s.DefaultRect = [](void* a, plat::RECT* out) -> int32_t {
    int32_t r[4] = {};  // left, top, right, bottom
    const int32_t e = ErrorOf(KivoAssetGetDefaultRect(AssetOf(a), r));
    *out = {r[0], r[1], r[2], r[3]};
    return e;
  };
  s.NewInstance = [](void* a, int32_t* error) -> void* {
    void* sprite = nullptr;
    *error = ErrorOf(KivoAssetNewSprite(AssetOf(a), &sprite));
    return sprite;
  };
  s.ReleaseInstance = [](void* sprite) {
    if (IconAsset* a = AssetOfSprite(sprite)) KivoAssetReleaseSprite(a, sprite);
  };
  s.GetInfo = [](void* sprite, SpriteInfo* out) {
    uint32_t words[4] = {};
    QelCall(sprite, kSpriteInfo, words);
    *out = SpriteInfo{words[0], words[1], words[2], words[3]};
  };
  s.AttachHost = [](void* sprite, void*, uint32_t objectId) {
    void* callback = nullptr;
    if (QelCreateInstance(QelLibraryObject(), &qelid::kSpriteCallbackObject, &qelid::kSpriteCallback, &callback) !=
            kQelOk ||
        !callback)
      return;
    QelCall(callback, kCallbackSetSprite, sprite);
    QelCall(callback, kCallbackSetObjectId, objectId);
    QelCall(sprite, kSpriteSetHost, callback);  // the sprite keeps its own reference
    QelRelease(callback);
  };
  s.Draw = [](void* sprite, plat::HDC dc, const uint8_t* params) {
    void* gc = nullptr;
    if (NewQelGcForDC(QelLibraryObject(), dc, Display().PresentationWindowHandle, &gc) != kQelOk || !gc) return;
    QelCall(sprite, kSpriteDraw, gc, params);
    QelRelease(gc);
  };
  s.HitTest = [](void* sprite, const uint8_t* params, int32_t x, int32_t y) -> int32_t {
    // The answer is the hit; a failure (high bit set) is none.
    const QelResult r = QelCall(sprite, kSpriteHitTest, params, x, y);
    return r != 0 && !(r & 0x80000000u) ? 1 : 0;
  };
  s.HandleEvent = [](void* sprite, const uint32_t* e, uint32_t* answer) -> int32_t {
    *answer = 0;
    // An idle event draws on the screen's context, which only the shared sender makes.
    if (e[0] == 0) return SendKivoSpriteEvent(sprite, 0, answer) == kQelOk ? 1 : 0;
    SpriteEventRecord record;
    FillSpriteEventRecord(&record, e[0]);
    record.y = e[2];
    record.x = e[3];
    record.tick = e[4];
    record.data = e[5];
    if (e[6]) record.modifiers = e[6];
    record.data2 = e[7];
    SpriteModeRecord mode;
    GetSpriteDrawMode(&mode);
    return QelCall(sprite, kSpriteEvent, &record, &mode, answer) == kQelOk ? 1 : 0;
  };
  s.Notice = [](void* sprite, int32_t code, uint32_t* answer) -> int32_t {
    if (answer) *answer = 0;
    return sprite && SendKivoSpriteEvent(sprite, static_cast<uint32_t>(code), answer) == kQelOk ? 1 : 0;
  };
  s.CacheFind = [](uint32_t icon) -> void* { return AssetCacheFind(icon); };
  s.SaveInstance = [](void* sprite, MemHandle* block) -> int32_t {
    *block = 0;
    uint32_t size = 0;
    const QelResult r = SaveQelObjectToMemory(QelLibraryObject(), sprite, block, &size);
    if (r != kQelOk && *block) {
      MemFree(*block);
      *block = 0;
    }
    return ErrorOf(r);
  };
  s.LoadInstance = [](void* sprite, MemHandle block) -> int32_t {
    return ErrorOf(LoadQelObjectFromMemory(QelLibraryObject(), sprite, block, static_cast<uint32_t>(MemSize(block))));
  };
  s.DrawOnScreen = [](void* sprite, const uint8_t* params) {
    // The host context over the screen, reset for each drawing, which the sprite draws into.
    DisplayServices& d = Display();
    const plat::HDC dc = d.GetScreenDC ? d.GetScreenDC() : 0;
    if (!dc) return;
    void* gc = nullptr;
    if (NewQelGcForDC(QelLibraryObject(), dc, d.PresentationWindowHandle, &gc) == kQelOk && gc) {
      QelCall(sprite, kSpriteDrawHost, gc, params);
      QelRelease(gc);
    }
    if (d.ReleaseScreenDC) d.ReleaseScreenDC(d.PresentationWindowHandle, dc);
  };
  s.TakeInvalidated = []() -> uint32_t { return TakeSpriteChangedFlag(); };
}
