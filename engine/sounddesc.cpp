/*
 * Describes and measures the sound of a Sound icon without playing it. Most requests go through
 * GetSoundInfo, which resolves the icon to its content node, has either the media module or the
 * older chunk header fill a SoundInfo, and copies that into the caller's record. The size and the
 * two position conversions work from such a record, while GetSoundBytes goes its own way through
 * the node's content size or its external file. No state is kept here between calls.
 */
#include "engine/sounddesc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/byteio.h"
#include "base/chunk.h"
#include "base/clib.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/node.h"
#include "engine/services.h"
#include "engine/soundicon.h"
#include "modules/services.h"

namespace {

constexpr int32_t kNotSound = kEngineErrNotSoundIcon;  // 8004
constexpr int32_t kNoSound = kEngineErrNoSoundData;    // 8006

// Assembles the bits from the highest byte down, so the host's byte order does not matter; memcpy
// then reinterprets them without breaking the aliasing rules.
double LoadF64LE(const uint8_t* p) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
  double d = 0;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The description of the node's older chunked sound: the header read from chunk 1, never past its end.
int32_t FromChunks(uint32_t icon, MemHandle given, SoundInfo* out) {
  MemHandle list = given ? given : NodeGetChunkList(icon);
  if (!list) return kNoSound;
  int32_t result = kNoSound;
  if (ChunkCount(list) >= 1) {
    if (MemHandle chunk = ChunkGet(list, 1)) {
      const int32_t held = MemSize(chunk);
      // The smaller of the handle's real size and the size the list records bounds the read. A
      // handle size of 0 or less counts as 0, which the header reader answers with 8006.
      const size_t length = std::min<size_t>(held > 0 ? static_cast<size_t>(held) : 0, ChunkSize(list, 1));
      if (const uint8_t* p = static_cast<const uint8_t*>(MemLock(chunk))) {
        result = ReadOlderSoundHeader(p, length, out);
        MemUnlock(chunk);
      }
      ChunkRelease(list, 1);
    }
  }
  // A list passed in stays the caller's; the one fetched here must be freed here.
  if (!given) NodeFreeChunkList(list);
  return result;
}

int32_t DataRateOf(uint32_t icon, uint32_t* rate) {
  if (!icon || !NodeIsValid(icon) || NodeGetType(icon) != kNodeSound) return kNotSound;
  SoundInfo info;
  const int32_t e = GetSoundInfo(icon, &info, static_cast<int32_t>(sizeof info), 0);
  if (e) return e;
  *rate = info.dataRate;
  return 0;
}

}  // namespace

double SoundRateByCode(uint8_t code, double stored) {
  switch (code) {
    case 1: return 5563.6363525390625;
    case 2: return 7418.18180847168;
    case 3:
    case 5: return 11025;
    case 4:
    case 6: return 22050;
    default: return stored;
  }
}

int32_t ReadOlderSoundHeader(const uint8_t* p, size_t length, SoundInfo* out) {
  if (!p || !out || length < kOlderSoundHeaderSize) return kNoSound;
  const double rate = SoundRateByCode(p[27], LoadF64LE(p + 28));
  // A stored rate that is not a finite count of samples a second describes no sound.
  if (!std::isfinite(rate) || rate < 0 || rate >= 4294967296.0) return kNoSound;
  *out = SoundInfo{};
  out->size = LoadU32LE(p + 6);
  out->channels = p[24];
  out->sampleSize = p[26];
  // The cast drops the fraction, so rate code 1 gives 5563; the range test above keeps the cast
  // defined.
  out->sampleRate = static_cast<uint32_t>(rate);
  out->dataRate = LoadU32LE(p + 38);
  return 0;
}

int32_t GetSoundInfo(uint32_t icon, void* record, int32_t recordSize, MemHandle chunks) {
  // Cleared before the checks, so a failing call leaves zeros rather than old contents.
  if (record && recordSize > 0) std::memset(record, 0, static_cast<size_t>(recordSize));
  if (!icon || !record || recordSize <= 0) return kNotSound;
  const uint32_t node = NodeIsValid(icon) ? ResolveLibraryRef(icon) : 0;
  if (!node) return kNoSound;
  SoundInfo info;
  // A sound kept in property 54 is described by the media module that reads it.
  const int32_t e = NodeHasProp(node, kPropStoredSound) ? SoundMedia().DescribeSound(icon, node, &info)
                                                        : FromChunks(node, chunks, &info);
  if (e) return e;
  // A short record gets the leading fields: 20 bytes hold size up to sampleRate. A longer one
  // keeps zeros after the description.
  std::memcpy(record, &info, std::min<size_t>(sizeof info, static_cast<size_t>(recordSize)));
  return 0;
}

int32_t GetSoundSize(uint32_t icon, uint32_t* out) {
  if (!out) return kNotSound;
  SoundInfo info;
  const int32_t e = GetSoundInfo(icon, &info, static_cast<int32_t>(sizeof info), 0);
  *out = e ? 0 : info.size;
  return e;
}

int32_t GetSoundBytes(uint32_t icon) {
  // The low 16 bits are taken as signed, so 0x8005 is negative and gives 0 just like 6.
  if (static_cast<int16_t>(icon & 0xFFFF) < 7 || !NodeIsValid(icon) || NodeGetType(icon) != kNodeSound) return 0;
  if (!NodeHasProp(icon, kPropExternalSound)) return static_cast<int32_t>(NodeContentSize(icon));
  ModulesServices& m = Modules();
  uint16_t property = 0;
  for (uint16_t p = 1700; p <= 1999 && !property; ++p)
    if (NodeHasProp(icon, p)) property = p;
  IconFileSpec* spec = property ? m.IconFileSpecCreate() : nullptr;
  if (!spec) return 0;
  int32_t bytes = 0;
  if (m.IconFileSpecInit(spec, icon, property) == 0) {
    if (m.IconFileSpecIsUrl(spec)) {
      // A file the player streams: its size is what the media object tells of the described sound.
      SoundInfo info;
      if (SoundMedia().DescribeSound(icon, icon, &info) == 0) bytes = static_cast<int32_t>(info.mediaValue);
    } else if (FileSpec* file = m.IconFileSpecToFileSpec(spec)) {
      bytes = FileSizeBySpec(file);
      FileSpecFree(file);
    }
  }
  m.IconFileSpecRelease(spec);
  return bytes;
}

int32_t GetSoundPosition(uint32_t icon, int32_t bytePosition, int32_t* ms) {
  if (!ms) return kNotSound;
  uint32_t rate = 0;
  if (const int32_t e = DataRateOf(icon, &rate)) return e;
  // The product is formed in 64 bits, since 3000000 bytes times 1000 would not fit in 32. At 22050
  // bytes a second, position 44100 gives 2000 ms. A rate of 0 leaves the caller's value untouched
  // and still returns 0.
  if (rate >= 1) *ms = static_cast<int32_t>(static_cast<int64_t>(bytePosition) * 1000 / rate);
  return 0;
}

int32_t SoundMsToBytes(uint32_t icon, int32_t ms, int32_t* bytePosition) {
  if (!bytePosition) return kNotSound;
  uint32_t rate = 0;
  if (const int32_t e = DataRateOf(icon, &rate)) return e;
  // At 22050 bytes a second, 2000 ms gives 44100. The result is clamped to the int32 range below,
  // because casting a larger double is undefined.
  const double bytes = static_cast<double>(rate) * ms * 0.001;
  *bytePosition = bytes >= 2147483647.0 ? 0x7fffffff : bytes <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(bytes);
  return 0;
}

void InstallSoundDescriptionServices() {
  EngineServices& e = Engine();
  e.GetSoundInfo = GetSoundInfo;
  e.GetSoundBytes = GetSoundBytes;
  e.GetSoundDataSize = [](uint32_t icon) -> int32_t {
    uint32_t size = 0;
    // The error can be dropped because GetSoundSize writes 0 when it fails.
    GetSoundSize(icon, &size);
    return static_cast<int32_t>(size);
  };
  e.GetSoundPosition = GetSoundPosition;
  e.SoundMsToSamples = SoundMsToBytes;
}
