/*
 * Keeps one asset object per icon and decides when its media are loaded, saved and thrown out.
 * GetIconAsset looks in the cache first and otherwise builds the asset from the icon's stored type
 * name, enters it and has the module make its side. LoadMedia takes the media from a linked file
 * or URL, or else from the icon's media record; SaveMedia writes that record. The use count, the
 * loaded flag and the change flags together decide whether an asset stands in the purge list, so
 * Update must run after one of them changes. InstallIconAssets exposes all this through the
 * Modules() table.
 */
#include "modules/iconasset.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/clib.h"
#include "base/inetfsp.h"
#include "base/netstream.h"
#include "base/ndworld.h"
#include "base/node.h"
#include "base/record.h"
#include "base/str.h"
#include "engine/services.h"
#include "expr/symdict.h"
#include "modules/assetcb.h"
#include "modules/iconfsp.h"
#include "modules/qeldict.h"
#include "modules/services.h"
#include "platform/clock.h"
#include "shell/services.h"

namespace {

constexpr uint32_t kLinkedUrlSchemes = kSchemeHttp | kSchemeFile | kSchemeRtsp;
constexpr QelGuid kLinkedFileClass = MakeQelGuid(0xAC721BD9, 0x0015, 0x3F3E, 0x00, 0x00, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3);
constexpr QelGuid kLinkedFileInterface =
    MakeQelGuid(0xAC6B6FA2, 0x000E, 0x3DD0, 0x00, 0x00, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3);

// The vector and the map hold the same assets and must change together: the vector gives positions
// in icon order, the map gives quick lookup. The list linked through older and newer is a subset,
// the assets whose media may be purged at this moment.
struct Cache {
  std::vector<std::pair<uint32_t, IconAsset*>> entries;  // sorted by icon
  // Every icon's asset again, so that a hit costs the same with ten thousand assets as with ten.
  std::unordered_map<uint32_t, IconAsset*> by_icon;
  IconAsset* head = nullptr;  // most recently used
  IconAsset* tail = nullptr;
  // The sum of media_size over the live assets, those in use included. SizeChanged and the
  // destructor keep it in step.
  uint32_t loaded_bytes = 0;
};
// A function-local static is built at the first call, so the cache is ready even for code that
// runs during static initialization.
Cache& C() {
  static Cache c;
  return c;
}

// Unlinks the asset by joining its two neighbours; where a neighbour is missing, the head or the
// tail takes its place. An unlisted asset is left alone, so callers need not test first.
void ListRemove(IconAsset* a) {
  if (!a->listed) return;
  Cache& c = C();
  (a->newer ? a->newer->older : c.head) = a->older;
  (a->older ? a->older->newer : c.tail) = a->newer;
  a->older = a->newer = nullptr;
  a->listed = 0;
}

// The asset must not be listed already, since its old links are overwritten without being joined
// up. Stamping the tick at each push keeps the list ordered by time, which is why the tail's
// used_at is the oldest one.
void ListPushHead(IconAsset* a) {
  Cache& c = C();
  a->newer = nullptr;
  a->older = c.head;
  (c.head ? c.head->newer : c.tail) = a;
  c.head = a;
  a->listed = 1;
  a->used_at = plat::GetTickCount();
}

QelResult DefaultCreate(KivoAsset* asset, const KivoAssetType& type) {
  return KivoAssetCreateFromRegistration(asset, type.registration);
}

QelResult DefaultOpenLinkedFile(const char* native_path, void** stream) {
  *stream = nullptr;
  // The file object is asked first to take the path and then to give a stream. It is released here
  // on success and failure alike, so the caller has just the stream to look after.
  void* file = nullptr;
  QelResult r = Modules().QelCreateInstance(Modules().QelLibrary(), &kLinkedFileClass, &kLinkedFileInterface,
                                            reinterpret_cast<QelInterfaceObject**>(&file));
  if (r != kQelOk) return r;
  r = QelCall(file, 6, native_path, uint32_t{1});
  if (r == kQelOk) r = QelCall(file, 24, stream, uint32_t{1024});
  QelRelease(file);
  return r;
}

QelResult DefaultOpenUrl(const char* url, void** stream) {
  return OpenUrlStream(url, reinterpret_cast<QelInterfaceObject**>(stream));
}

uint32_t DefaultMemAvailable() { return static_cast<uint32_t>(MemAvailableBytes()); }

IconAssetIo g_io{DefaultCreate, DefaultOpenLinkedFile, DefaultOpenUrl, DefaultMemAvailable};

// The icon's media record (through a library link to the linked icon's), 0 when none.
uint32_t MediaRecordId(uint32_t icon) { return ResolveLibraryRefTarget(icon); }

// An attribute of the icon's saved asset state: set in the icon's structure group and the group written
// back, so that a piece flushed at its close keeps it with the property and record it goes with.
void KeepIconAttr(uint32_t icon, uint32_t code, uint32_t value) {
  NodeSetAttr(icon, code, value);
  NodeWriteStructure(icon);
}

// Takes over the caller's reference to the stream: it is released whether or not the module could
// load from it.
QelResult LoadFromStream(void* module_asset, void* stream) {
  QelResult r = QelCall(module_asset, kAssetLoadMedia, stream);
  QelRelease(stream);
  return r;
}

}  // namespace

IconAssetIo& IconAssetCalls() { return g_io; }
void ResetIconAssetCalls() { g_io = IconAssetIo{DefaultCreate, DefaultOpenLinkedFile, DefaultOpenUrl, DefaultMemAvailable}; }

// ---- the icon asset ----------------------------------------------------------------------------------------

IconAsset::~IconAsset() {
  ListRemove(this);
  C().loaded_bytes -= media_size;
  media_size = 0;
}

// Moves a listed asset to the head with a fresh tick. One that is not purgeable is not in the list
// and stays out.
void IconAsset::Touch() {
  if (!listed) return;
  ListRemove(this);
  ListPushHead(this);
}

// Makes list membership match Purgeable(). An asset that is purgeable and already listed keeps its
// place and its tick, so calling this again does not make it look recently used.
void IconAsset::Update() {
  if (!Purgeable()) ListRemove(this);
  else if (!listed) ListPushHead(this);
}

// The first use takes the asset out of the purge list, which protects its media until the matching
// EndUse. Calls must be paired.
void IconAsset::BeginUse() {
  if (++uses == 1) Update();
  else Touch();
}

// When the last use ends, an asset with loaded and unchanged media goes to the head of the list,
// as the last candidate for purging.
void IconAsset::EndUse() {
  if (--uses == 0) Update();
}

// Replaces the asset's old share of the total by its new one: with a total of 1000 and a size
// going from 300 to 500, the total becomes 700 and then 1200. Unloaded media, a failed size call
// and the answer 0xFFFFFFFF count as 0, so that they cannot distort the total.
uint32_t IconAsset::SizeChanged() {
  C().loaded_bytes -= media_size;
  uint32_t size = 0;
  if (media_loaded && asset && (QelCall(asset, kAssetMediaSize, &size) != kQelOk || size == 0xFFFFFFFFu)) size = 0;
  media_size = media_loaded ? size : 0;
  C().loaded_bytes += media_size;
  return media_size;
}

QelResult IconAsset::LoadProperties() { return LoadAssetPropertiesFromIcon(asset, icon, kPropAssetProperties); }
QelResult IconAsset::SaveProperties() { return SaveAssetPropertiesToIcon(asset, icon, kPropAssetProperties); }

void IconAssetLinkedPath(uint32_t icon, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return;
  // Emptied before anything can fail, so the early return below leaves an empty path.
  buffer[0] = '\0';
  IconFileSpec spec;
  IconFileSpecInit(&spec, icon, kPropLinkedFileName);
  FileSpec* file = IconFileSpecToFileSpec(&spec, 0);
  if (!file) return;
  // A local name is completed against the piece's folder, which an untitled piece (world flag 4) lacks;
  // a URL's text is its path.
  const bool url = IconFileSpecIsUrl(&spec) != 0;
  const uint16_t world = Engine().CurrentPieceFile;
  if (!url && !WorldFlag4(world)) FileSpecResolveAgainstPiece(file);
  if (FileSpecGetFullPath(file, buffer, size) != 0) buffer[0] = '\0';
  FileSpecFree(file);
  // For a URL the path made from the file spec is replaced by the name as the icon gives it, since
  // LoadMedia tests and opens that text.
  if (url) {
    std::string name;
    if (IconFileSpecName(&spec, &name)) StrCopyN(buffer, name.c_str(), size);
  }
}

QelResult IconAsset::LoadMedia() {
  // Purges other assets before loading, while there is still memory to work in. The result is not
  // checked: loading is tried even when the room could not be made.
  AssetMakeRoom(kAssetRoomBeforeLoading);
  char linked[kStoredPathMax + 1];
  IconAssetLinkedPath(icon, linked, sizeof linked);
  // The linked file is used just when there is a path, the module's caps do not rule it out and
  // the icon has property 73. From here on a failure is returned as it is; the media record is not
  // tried instead.
  if (linked[0] && !(caps & kAssetCapsNoLinkedFile) && NodeHasProp73(icon)) {
    void* stream = nullptr;
    QelResult r;
    if (IsUrlScheme(linked, kLinkedUrlSchemes)) {
      // A URL goes only through the network stream, with its refusals.
      r = g_io.OpenUrl(linked, &stream);
    } else {
      // A local name resolves only as a file spec: inside the virtual drives, through the search paths.
      FileSpec* spec = nullptr;
      r = FileSpecFromPath(linked, &spec) == 0 ? kQelOk : kQelNotAvailable;
      FileSpec* found = nullptr;
      // A spec found by the shell's search replaces the one made from the path, which must be
      // freed at that moment because the single free further down covers the survivor.
      if (r == kQelOk && Shell().ResolveFileSpec && Shell().ResolveFileSpec(spec, &found) && found) {
        FileSpecFree(spec);
        spec = found;
      }
      char native[kPathBufferSize] = "";
      if (r == kQelOk && FileSpecGetFullPath(spec, native, sizeof native) != 0) r = kQelNotAvailable;
      FileSpecFree(spec);
      if (r == kQelOk) r = g_io.OpenLinkedFile(native, &stream);
    }
    // Success without a stream is turned into an error, so that the module is not handed a null
    // stream.
    if (r != kQelOk || !stream) return r != kQelOk ? r : kQelNotAvailable;
    return LoadFromStream(asset, stream);
  }
  const uint32_t record = MediaRecordId(icon);
  if (!record) return kQelOk;  // nothing saved yet: the module keeps what it made
  return LoadAssetMediaFromRecord(asset, record);
}

QelResult IconAsset::SaveMedia() {
  // An icon without a media record gets a new one here. The flag remembers that, because just a
  // record made in this call may be deleted again below; an existing one stays even if saving
  // fails.
  uint32_t record = MediaRecordId(icon);
  const bool made = record == 0;
  if (made) {
    RecordRef ref;
    // The new record's reference is built from record 2 of the icon's world and the media type;
    // creation then returns the number of the record, with 0 for failure.
    RecordRefSet(&ref, WorldRecordId(NodeWorld(icon), 2), static_cast<int16_t>(kMediaRecordType));
    const uint16_t number = CreateEmptyRecord(&ref);
    if (!number) return kQelNoMediaRecord;
    record = WorldRecordId(NodeWorld(icon), number);
  }
  uint32_t size = 0;
  QelResult r = SaveAssetMediaToRecord(asset, record, &size);
  if (made) {
    // With a size of 0 the attribute is set to 0 before the record is deleted, so the icon does
    // not name a record that is gone. With a failed save the attribute is not written at all.
    if (r == kQelOk) KeepIconAttr(icon, kAttrAssetMediaRecord, size ? RecordIdNumber(record) : 0);
    if (r != kQelOk || !size) DeleteRecord(record);
  }
  return r;
}

// ---- the cache ------------------------------------------------------------------------------------------------

QelResult AssetCacheInit() {
  C().entries.clear();
  C().by_icon.clear();
  return kQelOk;
}

// Swapping with empty containers gives their memory back, which clear() need not do. Like
// AssetCacheInit it deletes no assets.
void AssetCacheFree() {
  std::vector<std::pair<uint32_t, IconAsset*>>().swap(C().entries);
  std::unordered_map<uint32_t, IconAsset*>().swap(C().by_icon);
}

IconAsset* AssetCacheFind(uint32_t icon) {
  const auto& m = C().by_icon;
  const auto at = m.find(icon);
  return at != m.end() ? at->second : nullptr;
}

// Positions follow icon order, so adding or removing an asset with a lower icon id shifts the
// later ones. Index 0 and an index above the count give null.
IconAsset* AssetCacheGetAt(int32_t index) {
  auto& e = C().entries;
  return index >= 1 && static_cast<size_t>(index) <= e.size() ? e[static_cast<size_t>(index) - 1].second : nullptr;
}

int32_t AssetCacheCount() { return static_cast<int32_t>(C().entries.size()); }

IconAsset* AssetOfSprite(const void* sprite) {
  if (!sprite) return nullptr;
  for (const auto& entry : C().entries)
    for (SpriteLink* l = entry.second->sprites; l; l = l->next)
      if (l->sprite == sprite) return entry.second;
  return nullptr;
}

// Hands the asset over to the caller, who must delete it or add it again. It may still stand in
// the purge list until then.
IconAsset* AssetCacheRemove(uint32_t icon) {
  auto& e = C().entries;
  auto at = std::lower_bound(e.begin(), e.end(), icon, [](const auto& x, uint32_t i) { return x.first < i; });
  if (at == e.end() || at->first != icon) return nullptr;
  IconAsset* a = at->second;
  e.erase(at);
  C().by_icon.erase(icon);
  return a;
}

// The icon must not have an entry yet: the map would forget the earlier asset while the vector
// held both. On failure the cache is as before and the asset still belongs to the caller.
QelResult AssetCacheAdd(IconAsset* asset, uint32_t icon) {
  auto& e = C().entries;
  auto at = std::lower_bound(e.begin(), e.end(), icon, [](const auto& x, uint32_t i) { return x.first < i; });
  try {
    C().by_icon[icon] = asset;
  } catch (...) {
    return kQelOutOfMemory;
  }
  try {
    e.insert(at, {icon, asset});
  } catch (...) {
    // Undoes the map entry, so that the two containers agree again.
    C().by_icon.erase(icon);
    return kQelOutOfMemory;
  }
  return kQelOk;
}

void AssetCacheReleaseAll() {
  auto& e = C().entries;
  while (!e.empty()) {
    IconAsset* a = e.back().second;
    // The entry goes before the delete, so that a lookup made during destruction does not find a
    // half-destroyed asset.
    C().by_icon.erase(e.back().first);
    e.pop_back();
    delete a;
  }
}

// Unused here means having no sprites. Whole asset objects are deleted, whereas AssetPurgeBytes
// unloads media and keeps the objects.
int32_t AssetCachePurgeUnused() {
  auto& e = C().entries;
  // Walking from the end lets an entry be erased without shifting those still to be visited.
  for (size_t i = e.size(); i-- > 0;) {
    IconAsset* a = e[i].second;
    if (a->sprites) continue;
    C().by_icon.erase(e[i].first);
    e.erase(e.begin() + static_cast<std::ptrdiff_t>(i));
    delete a;
  }
  return 0;
}

uint32_t AssetCachePurgeableBytes() {
  uint32_t n = 0;
  for (const auto& [icon, a] : C().entries)
    if (a->Purgeable()) n += a->media_size;
  return n;
}

uint32_t IconOfModuleAsset(const void* module_asset) {
  for (const auto& [icon, a] : C().entries)
    if (a->asset == module_asset) return icon;
  return 0;
}

SpriteLink* AssetGetSpriteInstance(KivoAsset* asset) { return asset ? asset->sprites : nullptr; }

uint32_t AssetLoadedBytes() { return C().loaded_bytes; }

// Widened to 64 bits so that -1 for an empty list cannot be confused with a 32-bit tick.
int64_t AssetOldestUseTick() { return C().tail ? int64_t{C().tail->used_at} : -1; }

IconAsset* AssetListHead() { return C().head; }

// Unloads from the least recently used end until enough is freed or the list is empty. For 100
// bytes with sizes 40, 70 and 30 from the tail, the first two go and 110 is returned.
uint32_t AssetPurgeBytes(uint32_t bytes) {
  uint32_t freed = 0;
  while (freed < bytes && C().tail) {
    IconAsset* a = C().tail;
    // Counted before unloading, which may change media_size.
    freed += a->media_size;
    KivoAssetUnload(a);
    // Guarantees that the tail moves on even if unloading left the asset listed; otherwise this is
    // a no-op.
    ListRemove(a);
  }
  return freed;
}

void AssetMakeRoom(uint32_t bytes) {
  for (;;) {
    const uint32_t available = g_io.MemAvailable();
    if (bytes <= available) return;
    // Asks just for the shortfall: with 1048576 wanted and 900000 available, 148576. The
    // subtraction cannot wrap, as the test above has returned unless available is smaller.
    if (AssetPurgeBytes(bytes - available) == 0 && !C().tail) return;
    if (g_io.MemAvailable() <= available) return;  // a pass that frees nothing ends it
  }
}

QelResult GetIconAsset(uint32_t icon, uint32_t argument, IconAsset** out) {
  *out = AssetCacheFind(icon);
  if (*out) return kQelOk;
  MemHandle text = NodeHasProp(icon, kPropAssetType) ? NodeGetPropCopy(icon, kPropAssetType) : 0;
  if (!text) return kQelNoObject;
  std::string name(static_cast<const char*>(MemLock(text)), static_cast<size_t>(MemSize(text)));
  MemUnlock(text);
  MemFree(text);
  // The property's size may include a terminator or bytes after it; the name is cut at the first
  // zero byte so that the symbol matches.
  name.resize(std::strlen(name.c_str()));
  const uint32_t symbol = InternSymbol(name.c_str(), 1);
  if (!symbol) return kQelOutOfMemory;
  KivoAssetType type{};
  if (!FindIconAssetType(symbol, &type)) return kQelWrongAssetType;
  auto* a = new (std::nothrow) IconAsset(icon);
  if (!a) return kQelOutOfMemory;
  // Entered before the module makes its side, so that a lookup of this icon during creation gets
  // this asset instead of starting a second one.
  if (AssetCacheAdd(a, icon) != kQelOk) {
    delete a;
    return kQelOutOfMemory;
  }
  QelResult r = g_io.CreateModuleAsset(a, type);
  if (r == kQelOk) {
    // An icon whose asset was made before gets its stored properties, and the argument is ignored.
    // A new one is initialized with the argument and marked just after success, so a failed
    // attempt is treated as new next time.
    if (NodeGetAttr(icon, kAttrAssetMade)) {
      r = KivoAssetEnsureProperties(a);
    } else {
      r = KivoAssetNew(a, argument);
      if (r == kQelOk) KeepIconAttr(icon, kAttrAssetMade, 1);
    }
  }
  if (r != kQelOk) {
    AssetCacheRemove(icon);
    delete a;
    return r;
  }
  *out = a;
  return kQelOk;
}

// ---- Modules() entries ----------------------------------------------------------------------------------------

namespace {

// A text item of a registration or module dictionary, empty when absent.
int32_t DictText(QelDict* d, const char* key, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  if (d && QelDictGet(d, kDictTypeText, buffer, size, key) != kQelOk) buffer[0] = '\0';
  buffer[size - 1] = '\0';
  return 0;
}

// Modules() passes assets as opaque pointers. These casts change no address, so a pointer given to
// Of must have come from AsAsset.
IconAsset* Of(Asset* a) { return reinterpret_cast<IconAsset*>(a); }
Asset* AsAsset(IconAsset* a) { return reinterpret_cast<Asset*>(a); }

// Lets users of the sprite table reach a module's sprite: each entry passes its arguments on to
// the matching slot of the sprite object given as self.
const SpriteInterface kModuleSprite = {
    [](void* self, uint32_t symbol, QelValue* out) -> ModuleResult {
      return QelCall(self, kSpriteGetProperty, symbol, out);
    },
    [](void* self, uint32_t symbol, const QelValue* value) -> ModuleResult {
      return QelCall(self, kSpriteSetProperty, symbol, value);
    },
    [](void* self, uint32_t symbol, int32_t count, QelValue* arguments, QelValue* out) -> ModuleResult {
      return QelCall(self, kSpriteCallMethod, symbol, count, arguments, out);
    },
};

}  // namespace

void InstallIconAssets() {
  ModulesServices& m = Modules();
  m.GetIconAsset = [](uint32_t icon, int32_t mode, Asset** out) -> ModuleResult {
    IconAsset* a = nullptr;
    ModuleResult r = GetIconAsset(icon, static_cast<uint32_t>(mode), &a);
    if (out) *out = AsAsset(a);
    return r;
  };
  m.AssetIsLoaded = [](Asset* a) -> int32_t { return a && Of(a)->media_loaded ? 1 : 0; };
  m.AssetEnsureLoaded = [](Asset* a) -> ModuleResult { return a ? KivoAssetEnsureLoaded(Of(a)) : kQelBadArgument; };
  m.AssetCacheLoadedBytes = []() -> uint32_t { return AssetLoadedBytes(); };
  m.AssetCachePurgeUnused = [] { AssetCachePurgeUnused(); };
  // This entry and AssetRelease belong together: the first takes the asset out of the cache, the
  // second deletes it.
  m.AssetCacheRemove = [](uint32_t icon) -> Asset* { return AsAsset(AssetCacheRemove(icon)); };
  m.AssetRelease = [](Asset* a) { delete Of(a); };
  m.AssetCacheFind = [](uint32_t icon) -> Asset* { return AsAsset(AssetCacheFind(icon)); };
  m.AssetCacheReleaseAll = [] { AssetCacheReleaseAll(); };
  m.AssetLoadedBytes = []() -> uint32_t { return AssetLoadedBytes(); };
  // The value is the use tick of the asset at the list's tail, not a size. An empty list gives
  // 0xFFFFFFFF, the highest tick, so it does not compare as older than a real one.
  m.AssetOldestLoadedSize = []() -> uint32_t {
    const int64_t tick = AssetOldestUseTick();
    return tick < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(tick);
  };
  m.AssetPurgeBytes = [](uint32_t bytes) { AssetPurgeBytes(bytes); };
  m.AssetGetSpriteInstance = [](Asset* a) -> SpriteInstance* {
    SpriteLink* l = a ? AssetGetSpriteInstance(Of(a)) : nullptr;
    if (!l) return nullptr;
    // The answer lives inside the asset: the next call for the same asset overwrites it, and it
    // ends with the asset.
    Of(a)->newest = SpriteInstance{l->sprite, &kModuleSprite};
    return &Of(a)->newest;
  };
  m.AssetGetProperty = [](Asset* a, uint32_t symbol, Value* out) -> ModuleResult {
    return a ? KivoAssetGetProperty(Of(a), symbol, out) : kQelBadArgument;
  };
  m.AssetSetProperty = [](Asset* a, uint32_t symbol, const Value* value) -> ModuleResult {
    return a ? KivoAssetSetProperty(Of(a), symbol, const_cast<Value*>(value)) : kQelBadArgument;
  };
  m.AssetCallMethod = [](Asset* a, uint32_t symbol, int32_t count, Value* values, Value* out) -> ModuleResult {
    return a ? KivoAssetCallMethod(Of(a), symbol, count, values, out) : kQelBadArgument;
  };
  m.AssetReload = [](Asset* a) -> ModuleResult { return a ? KivoAssetReload(Of(a)) : kQelBadArgument; };
  m.AssetTypeGetAt = [](void*, int32_t index, AssetTypeEntry* out) -> int32_t {
    KivoAssetType t{};
    if (!out || AssetTypeGetAt(index, &t) != kQelOk) return 0;
    *out = AssetTypeEntry{t.symbol, t.registration, t.file, t.mark ? 1 : 0, t.actor_type};
    return 1;
  };
  m.AssetTypeDisplayName = [](const AssetTypeEntry* e, char* buffer, int32_t size) -> int32_t {
    return DictText(e ? static_cast<QelDict*>(e->typeInterface) : nullptr, "displayNameString", buffer, size);
  };
  m.GetKivoModuleInfo = [](void* module, char* buffer, int32_t size) -> int32_t {
    return DictText(static_cast<QelDict*>(module), "descriptionString", buffer, size);
  };
  m.AssetEventSender = [](uint32_t icon, void** sender) -> ModuleResult {
    if (!sender) return kQelBadArgument;
    *sender = nullptr;
    IconAsset* a = nullptr;
    // This may create the asset, with argument 0, if the icon has not been used yet.
    ModuleResult r = GetIconAsset(icon, 0, &a);
    if (r != kQelOk) return r;
    if (!a || !a->asset) return kQelNoObject;
    r = QelQuery(a->asset, &qelid::kKivoEventSenderId, sender);
    if (r != kQelOk) *sender = nullptr;
    return r;
  };
  InstallSpriteAssetLinks();
}
