/*
 * Loads sounds into media objects, keeps their display records in one list private to this unit,
 * and reads or sets sound properties on the assets behind them. InstallSoundMediaLinks publishes
 * the entry points; a load request then passes through LoadSoundObject, which picks a source,
 * attaches chunk media or loads a block, and creates the display record. The id it hands out is
 * what EraseSoundObject later needs to free the object. Description queries take a separate path,
 * through a temporary asset host that lasts for one call.
 */
#include "modules/soundmedia.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/byteio.h"
#include "base/dmlist.h"
#include "base/node.h"
#include "display/dobject.h"
#include "engine/sounddesc.h"
#include "engine/soundicon.h"
#include "expr/ev_scana.h"
#include "expr/eval.h"
#include "expr/sfuncs.h"
#include "expr/symdict.h"
#include "modules/kivoviewer.h"
#include "modules/mediadata.h"
#include "modules/qelobject.h"
#include "platform/resource.h"

namespace {

// The symbol of a property name string (0 when the string or the symbol cannot be had). Interned at each
// use: a symbol kept across uses would outlive the piece whose dictionary gave it.
uint32_t PropertySymbol(uint32_t string_id) {
  char name[64] = {};
  if (plat::LoadStringA(0, string_id, name, sizeof name) <= 0) return 0;
  return InternSymbol(name, 0);
}
RecordList g_sound_list{};

using kivos::kPlayerIdle;
using kivos::kPlayerPause;
using kivos::kPlayerPlay;
using kivos::kPlayerPosition;
using kivos::kPlayerSeek;
using kivos::kPlayerStatus;
using kivos::kPlayerStop;
constexpr uint16_t kPropSound = 54;

// Reads the sound the request names into the object: the icon's stored sound, else the explicit block
// (keeping the format of the explicit source's chunks), else the explicit chunks, else the icon's chunks.
int32_t ReadRequestedSound(SoundMediaObject* o, const SoundLoadRequest* q) {
  // A stored sound settles the request: if it fails to load, its error is returned and the
  // explicit sources are not tried.
  if (q->node && NodeHasProp(q->node, kPropSound)) {
    uint32_t length = 0;
    const uint8_t* data = NodeLock(q->node, kPropSound, &length);
    const int32_t e = data ? o->Load(data, length) : kMediaErrNotFound;
    NodeUnlock(q->node, kPropSound, 0);
    return e;
  }
  const auto source = static_cast<MemHandle>(q->explicitSource);
  if (q->explicitData) {
    const auto* data = static_cast<const uint8_t*>(MemLock(q->explicitData));
    // The stated size is capped by the real block, so 5000 bytes claimed for a 4096-byte block
    // loads 4096. A negative size ends as kMediaErrNotFound.
    const int32_t size = std::min(q->explicitSize, MemSize(q->explicitData));
    int32_t e = data && size >= 0 ? o->Load(data, static_cast<uint32_t>(size)) : kMediaErrNotFound;
    MemUnlock(q->explicitData);
    // The block has to be loaded first, because the format name kept for the chunks is read from
    // the object. With no source this step returns 0 and leaves the loaded sound as it is.
    if (e == 0) e = ReadSoundKeepFormat(o, source);
    return e;
  }
  if (source) return ReadQ3SoundKind4(o, source);
  return ReadQ3SoundKind3(o, q->node);
}

// A result of 0 does not promise a sound: with no viewer, or when nothing came to hold the object,
// the id stays 0, so callers must test the id as well. With a nonzero id the object belongs to its
// list record and must not be deleted here.
int32_t LoadSoundObject(const SoundLoadRequest* q, uint32_t* object_id, void** asset) {
  *object_id = 0;
  *asset = nullptr;
  // Without a viewer nothing can sound it: the sound is taken as ended, as with no player.
  if (!KivoViewerObject()) return 0;
  auto* o = new (std::nothrow) SoundMediaObject();
  if (!o) return kMediaErrNoMemory;
  int32_t e = o->Init(q->icon);
  if (e == 0) e = ReadRequestedSound(o, q);
  if (e != 0) {
    delete o;
    return e;
  }
  // Set before CreateSprite, so that a call to PlayRate() or PlayCount() from then on gives the
  // request's values and not the defaults.
  o->rate = q->rate;
  o->count = q->playCount;
  // The list is set up by the first sound that gets this far; later sounds find it in use and join
  // it.
  if (!g_sound_list.handle && !g_sound_list.used) RecordListInit(&g_sound_list);
  MediaSpriteRecord record;
  InitMediaSpriteRecord(&record, o);
  e = o->CreateSprite(&g_sound_list, &record);
  if (e != 0) {
    MediaReleaseSprite(&record);
    delete o;
    return e;
  }
  *object_id = LoadU32LE(record.header + kObjId);
  *asset = record.host;
  if (!*object_id) {
    // Nothing holds the object (its file is not there and not computed).
    MediaReleaseSprite(&record);
    delete o;
  }
  return 0;
}

void EraseSoundObject(uint32_t id) {
  if (!id || !g_sound_list.handle) return;
  RecordListLock(&g_sound_list);
  if (uint8_t* r = RecordListFindId(&g_sound_list, id)) {
    // The object is reached through its record, so it is freed while the record's bytes are still
    // in the list. An unknown id changes nothing.
    MediaObjectProc(AsObject(r), kMsgFree, nullptr);
    const uint32_t offset = static_cast<uint32_t>(r - g_sound_list.base);
    RecordListRemoveBytes(&g_sound_list, offset, ListRecordSize(r) + 2u);
  }
  RecordListUnlock(&g_sound_list);
}

// A missing asset or a zero symbol counts as success with nothing set; only a refusal by the asset
// gives kAssetRefused.
int32_t SetIntProperty(KivoAsset* asset, uint32_t symbol, int32_t number) {
  if (!asset || !symbol) return 0;
  Value v{};
  SetValueInteger(number, &v);
  return KivoAssetSetProperty(asset, symbol, &v) == kQelOk ? 0 : kAssetRefused;
}

// Takes over the media: callers do not delete it afterwards. It returns 0 in every case, so they
// can return its result as their own.
int32_t AttachChunkSound(MediaObject* o, MediaData* media, const char* format) {
  media->SetFormatName(format);
  MediaObjectSetMedia(o, media, 1);
  return 0;
}

}  // namespace

int32_t SoundMediaObject::IconOption() const { return NodeGetAttr(icon, kAttrSoundMediaOption) == 2 ? 1 : 0; }

// Turns kMediaErrFailed into success and passes other failures through unchanged. The id in the
// record's header then tells the cases apart, since LoadSoundObject deletes an object whose id is
// 0.
int32_t SoundMediaObject::SpriteFailure(MediaSpriteRecord* record, RecordList* list, int32_t failure) {
  if (failure != kMediaErrFailed) return failure;
  // The sound's file is computed: the object waits in the list for the expression to name a file.
  if (list && media && IsPropertyComputed(icon, media->FileProperty())) {
    const uint32_t id = RecordListAdd(list, record);
    StoreU32LE(record->header + kObjId, id);
  }
  return 0;
}

int32_t AttachIconSoundQ3(MediaObject* o, uint32_t icon) {
  if (int32_t e = o->Init(icon)) return e;
  auto* media = new (std::nothrow) IconChunkMedia();
  if (!media) return kMediaErrNoMemory;
  // The media is not attached yet, so a failed Init must delete it here.
  if (int32_t e = media->Init(icon, 0)) {
    delete media;
    return e;
  }
  return AttachChunkSound(o, media, kQ3SoundFormat);
}

int32_t AttachHandleSoundQ3(MediaObject* o, MemHandle chunks) {
  if (!chunks) return 0;
  auto* media = new (std::nothrow) HandleMedia();
  if (!media) return kMediaErrNoMemory;
  media->Init(o->icon, 0);
  media->SetHandle(chunks);
  return AttachChunkSound(o, media, kQ3SoundFormat);
}

int32_t AttachHandleSoundKeepFormat(MediaObject* o, MemHandle chunks) {
  if (!chunks) return 0;
  char format[kMediaNameSize] = {};
  // Read before the new media is attached, since the name comes from what the object holds now.
  MediaGetFormatName(o, format, sizeof format);
  auto* media = new (std::nothrow) HandleMedia();
  if (!media) return kMediaErrNoMemory;
  media->Init(o->icon, 0);
  media->SetHandle(chunks);
  return AttachChunkSound(o, media, format);
}

// Writes the output only on success; a real is accepted and converted to an integer, while other
// types give kMediaErrNotFound.
int32_t GetAssetIntProperty(KivoAsset* asset, uint32_t name_string, int32_t* out) {
  const uint32_t symbol = PropertySymbol(name_string);
  if (!asset || !symbol) return kMediaErrNotFound;
  Value v{};
  if (KivoAssetGetProperty(asset, symbol, &v) != kQelOk) return kMediaErrNotFound;
  const int type = ValueType(&v);
  const bool number = type == kValueInteger || type == kValueReal;
  if (number) *out = ValueAsInteger(&v);
  FreeValue(&v);
  return number ? 0 : kMediaErrNotFound;
}

int32_t GetAssetTextProperty(KivoAsset* asset, uint32_t name_string, char* buffer, uint32_t size) {
  const uint32_t symbol = PropertySymbol(name_string);
  if (!asset || !symbol || !buffer || !size) return kMediaErrNotFound;
  Value v{};
  if (KivoAssetGetProperty(asset, symbol, &v) != kQelOk) return kMediaErrNotFound;
  int32_t result = kMediaErrNotFound;
  if (ValueType(&v) == kValueString) {
    if (const char* text = LockValueText(&v)) {
      // A longer text is cut: a 40-byte buffer keeps 39 characters and the terminator.
      std::strncpy(buffer, text, size - 1);
      buffer[size - 1] = '\0';
      result = 0;
    }
    UnlockValueText(&v);
  }
  FreeValue(&v);
  return result;
}

int32_t FillSoundInfoFromAsset(KivoAsset* asset, uint8_t* record, int32_t size, const MediaObject* o) {
  if (size <= 0) return 0;
  std::memset(record, 0, static_cast<size_t>(size));
  // Built at full size, then cut to the caller's: five numbers and the content size fill bytes 0
  // to 23, and the format text the 40 from 24, 64 in all. A 16-byte record gets the first four
  // words; in an 80-byte one the last 16 bytes stay zero.
  uint8_t info[kSoundInfoSize] = {};
  struct Field {
    uint32_t string;
    size_t at;
  } fields[] = {{kStrSize, 0}, {kStrChannelCount, 8}, {kStrSampleSize, 12}, {kStrSampleRate, 16}, {kStrDataRate, 20}};
  int32_t result = 0;
  for (const Field& f : fields) {
    int32_t n = 0;
    // The first missing property ends the reading. Without a sample rate, the size, channel count
    // and sample size are kept, and the rest, content size included, stays zero.
    if ((result = GetAssetIntProperty(asset, f.string, &n)) != 0) break;
    StoreU32LE(info + f.at, static_cast<uint32_t>(n));
  }
  if (result == 0) result = GetAssetTextProperty(asset, kStrFormat, reinterpret_cast<char*>(info + 24), kSoundInfoFormatSize);
  if (result == 0) {
    uint32_t content = 0;
    o->ContentSize(&content);
    StoreU32LE(info + 4, content);
  }
  // What was read before a missing property stays in the record.
  std::memcpy(record, info, static_cast<size_t>(std::min<size_t>(static_cast<size_t>(size), kSoundInfoSize)));
  return result;
}

// An object without media gives 0 and leaves the record untouched, not zeroed.
int32_t GetKivoSoundInfo(MediaObject* o, uint8_t* record, int32_t size) {
  if (!record) return kMediaErrNoOutput;
  if (!o || !o->media) return 0;
  void* instance = nullptr;
  char name[kMediaInstanceBufferSize] = {};
  if (int32_t e = o->media->MakeInstance(&instance, name, sizeof name)) return e;
  MediaAssetHost host;
  const QelResult attached = AttachMediaAsset(&host, instance);
  // Released before the result is checked, so a failed attach does not leak the instance.
  QelRelease(instance);
  if (attached != kQelOk) return ErrorFromQelResult(attached);
  if (QelResult loaded = KivoAssetEnsureLoaded(&host)) return ErrorFromQelResult(loaded);
  return FillSoundInfoFromAsset(&host, record, size, o);
}

// The rate is 16.16 and goes to the asset as a plain integer, so one and a half times normal speed
// is 98304.
int32_t SetAssetPlayRate(KivoAsset* asset, uint32_t rate) {
  if (!asset) return 0;
  return SetIntProperty(asset, PropertySymbol(kStrPlayRate), static_cast<int32_t>(rate));
}

int32_t SetAssetPlayCount(KivoAsset* asset, uint32_t count) {
  if (!asset) return 0;
  return SetIntProperty(asset, PropertySymbol(kStrPlayCount), static_cast<int32_t>(count));
}

// The factor applies to the default too: an unknown code 7 with default 22050 and factor 2 gives
// 44100 and result 0. The inner call has two arguments, so it picks another overload and does not
// recurse.
int32_t SoundRateByCode(double* out, uint8_t code, double default_rate, double factor) {
  const bool known = code >= 1 && code <= 6;
  *out = SoundRateByCode(code, default_rate) * factor;
  return known ? 1 : 0;
}

RecordList* SoundDisplayList() { return &g_sound_list; }

void InstallSoundMediaLinks() {
  SoundMediaLinks& l = SoundMedia();
  l.HasViewer = []() -> int32_t { return KivoViewerObject() ? 1 : 0; };
  l.MakePlayer = []() -> void* {
    void* viewer = KivoViewerObject();
    void* player = nullptr;
    // The player comes back with a reference the caller must give up through Release. Release
    // accepts null, but the other player links pass the pointer straight to QelCall, so they need
    // a real player.
    if (!viewer || QelCall(viewer, kViewerPlayer, &player) != kQelOk) return nullptr;
    return player;
  };
  l.Release = [](void* p) {
    if (p) QelRelease(p);
  };
  l.Idle = [](void* p) -> int32_t { return static_cast<int32_t>(QelCall(p, kPlayerIdle)); };
  l.Position = [](void* p, int32_t* out) -> int32_t {
    return static_cast<int32_t>(QelCall(p, kPlayerPosition, uint32_t{0}, out));
  };
  l.Seek = [](void* p, int32_t at) -> int32_t { return static_cast<int32_t>(QelCall(p, kPlayerSeek, uint32_t{0}, at)); };
  l.Play = [](void* p) -> int32_t { return static_cast<int32_t>(QelCall(p, kPlayerPlay, uint32_t{0})); };
  l.Status = [](void* p) -> int32_t { return static_cast<int32_t>(QelCall(p, kPlayerStatus, uint32_t{0})); };
  l.Stop = [](void* p) { QelCall(p, kPlayerStop, uint32_t{0}); };
  l.Pause = [](void* p) -> int32_t { return static_cast<int32_t>(QelCall(p, kPlayerPause, uint32_t{0})); };
  l.LoadSound = LoadSoundObject;
  l.EraseSoundObjects = EraseSoundObject;
  l.SetAssetPlayRate = [](void* asset, uint32_t rate) { SetAssetPlayRate(static_cast<KivoAsset*>(asset), rate); };
}
