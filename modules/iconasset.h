// Icon assets and the asset cache: one asset object per icon for the run, found by icon id, made on first
// use from the icon's stored asset type; the loaded media of assets nobody uses, with nothing unsaved, wait
// in a least-recently-used list so that the record loader and the assets' own loading can purge them.
#pragma once
#include <cstdint>

#include "modules/kivoasset.h"
#include "modules/kivosystem.h"
#include "modules/services.h"

constexpr uint16_t kPropAssetType = 74;
constexpr uint16_t kPropAssetProperties = 76;
constexpr uint16_t kPropLinkedFileName = 1700;
constexpr uint16_t kPropLinkedFile = 73;
constexpr uint32_t kAttrAssetMade = 0x2070780;
constexpr uint32_t kAttrAssetMediaRecord = 0x4040002;
constexpr uint32_t kAssetRoomBeforeLoading = 1048576;

class IconAsset : public KivoAsset {
 public:
  explicit IconAsset(uint32_t icon_id) : icon(icon_id) {}
  ~IconAsset() override;

  uint32_t IconId() const override { return icon; }
  void Touch() override;
  void Update() override;
  void BeginUse() override;
  void EndUse() override;
  uint32_t SizeChanged() override;
  QelResult LoadProperties() override;
  QelResult SaveProperties() override;
  QelResult LoadMedia() override;
  QelResult SaveMedia() override;
  bool Purgeable() const { return uses == 0 && media_loaded && !(changed & kAssetMediaChanged); }

  uint32_t icon;
  uint32_t listed = 0;
  IconAsset* older = nullptr;
  IconAsset* newer = nullptr;
  uint32_t used_at = 0;
  int32_t uses = 0;
  uint32_t media_size = 0;
  SpriteInstance newest;  // what Modules().AssetGetSpriteInstance last gave for it
};

// How an icon asset gets its module asset and its linked-file stream (defaults: the module registry and the
// linked-file class); tests replace them.
struct IconAssetIo {
  QelResult (*CreateModuleAsset)(KivoAsset* asset, const KivoAssetType& type);
  // Opens a read stream over a local file already resolved (a native path); null stream on failure.
  QelResult (*OpenLinkedFile)(const char* native_path, void** stream);
  QelResult (*OpenUrl)(const char* url, void** stream);
  uint32_t (*MemAvailable)();
};
IconAssetIo& IconAssetCalls();
void ResetIconAssetCalls();

QelResult GetIconAsset(uint32_t icon, uint32_t argument, IconAsset** out);
QelResult AssetCacheInit();
void AssetCacheFree();
IconAsset* AssetCacheFind(uint32_t icon);
IconAsset* AssetCacheGetAt(int32_t index);  // 1-based
int32_t AssetCacheCount();
IconAsset* AssetCacheRemove(uint32_t icon);
QelResult AssetCacheAdd(IconAsset* asset, uint32_t icon);
void AssetCacheReleaseAll();
int32_t AssetCachePurgeUnused();
uint32_t AssetCachePurgeableBytes();
uint32_t IconOfModuleAsset(const void* module_asset);
// The cached asset one of whose live sprites is the module's sprite; null when none is.
IconAsset* AssetOfSprite(const void* sprite);
SpriteLink* AssetGetSpriteInstance(KivoAsset* asset);
uint32_t AssetLoadedBytes();
int64_t AssetOldestUseTick();  // -1 when the list is empty
uint32_t AssetPurgeBytes(uint32_t bytes);
void AssetMakeRoom(uint32_t bytes);
// The least-recently-used list from the head (most recent), for checks.
IconAsset* AssetListHead();

// The file an icon asset's media are linked to: its full path (at most 410 characters), empty when none.
void IconAssetLinkedPath(uint32_t icon, char* buffer, int32_t size);

// Fills the asset entries of Modules() (among them the icon's asset as an event sender) and the Sprite
// icons' side of the engine (SpriteAssets()).
void InstallIconAssets();
void InstallSpriteAssetLinks();
