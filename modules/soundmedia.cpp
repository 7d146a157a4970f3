#include "modules/soundmedia.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/byteio.h"
#include "base/dmlist.h"
#include "base/node.h"
#include "display/dobject.h"
#include "engine/sounddesc.h"
#include "expr/ev_scana.h"
#include "expr/eval.h"
#include "expr/sfuncs.h"
#include "expr/symdict.h"
#include "modules/mediadata.h"
#include "modules/qelobject.h"
#include "platform/resource.h"

namespace {

// The symbol of a property name string (0 when the string or the symbol cannot be had).
uint32_t PropertySymbol(uint32_t string_id) {
  char name[64] = {};
  if (plat::LoadStringA(0, string_id, name, sizeof name) <= 0) return 0;
  return InternSymbol(name, 0);
}
uint32_t KeptSymbol(uint32_t string_id, uint32_t* kept) {
  if (!*kept) *kept = PropertySymbol(string_id);
  return *kept;
}
uint32_t g_play_rate_symbol = 0, g_play_count_symbol = 0;

int32_t SetIntProperty(KivoAsset* asset, uint32_t symbol, int32_t number) {
  if (!asset || !symbol) return 0;
  Value v{};
  SetValueInteger(number, &v);
  return KivoAssetSetProperty(asset, symbol, &v) == kQelOk ? 0 : kAssetRefused;
}

int32_t AttachChunkSound(MediaObject* o, MediaData* media, const char* format) {
  media->SetFormatName(format);
  MediaObjectSetMedia(o, media, 1);
  return 0;
}

}  // namespace

int32_t SoundMediaObject::IconOption() const { return NodeGetAttr(icon, kAttrSoundMediaOption) == 2 ? 1 : 0; }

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
  MediaGetFormatName(o, format, sizeof format);
  auto* media = new (std::nothrow) HandleMedia();
  if (!media) return kMediaErrNoMemory;
  media->Init(o->icon, 0);
  media->SetHandle(chunks);
  return AttachChunkSound(o, media, format);
}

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
  uint8_t info[kSoundInfoSize] = {};
  struct Field {
    uint32_t string;
    size_t at;
  } fields[] = {{kStrSize, 0}, {kStrChannelCount, 8}, {kStrSampleSize, 12}, {kStrSampleRate, 16}, {kStrDataRate, 20}};
  int32_t result = 0;
  for (const Field& f : fields) {
    int32_t n = 0;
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

int32_t GetKivoSoundInfo(MediaObject* o, uint8_t* record, int32_t size) {
  if (!record) return kMediaErrNoOutput;
  if (!o || !o->media) return 0;
  void* instance = nullptr;
  char name[kMediaInstanceBufferSize] = {};
  if (int32_t e = o->media->MakeInstance(&instance, name, sizeof name)) return e;
  MediaAssetHost host;
  const QelResult attached = AttachMediaAsset(&host, instance);
  QelRelease(instance);
  if (attached != kQelOk) return ErrorFromQelResult(attached);
  if (QelResult loaded = KivoAssetEnsureLoaded(&host)) return ErrorFromQelResult(loaded);
  return FillSoundInfoFromAsset(&host, record, size, o);
}

int32_t SetAssetPlayRate(KivoAsset* asset, uint32_t rate) {
  if (!asset) return 0;
  return SetIntProperty(asset, KeptSymbol(kStrPlayRate, &g_play_rate_symbol), static_cast<int32_t>(rate));
}

int32_t SetAssetPlayCount(KivoAsset* asset, uint32_t count) {
  if (!asset) return 0;
  return SetIntProperty(asset, KeptSymbol(kStrPlayCount, &g_play_count_symbol), static_cast<int32_t>(count));
}

int32_t SoundRateByCode(double* out, uint8_t code, double default_rate, double factor) {
  const bool known = code >= 1 && code <= 6;
  *out = SoundRateByCode(code, default_rate) * factor;
  return known ? 1 : 0;
}
