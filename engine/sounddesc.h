// Sound descriptions: what a Sound icon's stored sound is (size, channels, sample size, rates), read for
// the sound system variables and the media functions without playing it. A piece of the older kind keeps
// the sound as chunked content whose first chunk begins with a 48-byte header:
//   u32 size at 6, u8 channel count at 24, u8 sample size at 26, u8 rate code at 27, f64 sample rate at 28
//   (for rate codes other than 1 to 6), u32 data rate in bytes per second at 38.
// The description (callers pass 64 bytes): u32 size, u32 media value, u32 channels, u32 sample size,
// u32 sample rate, u32 data rate, 40-byte format name.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/mem32_w.h"

constexpr size_t kOlderSoundHeaderSize = 48;
constexpr size_t kSoundInfoSize = 64;
constexpr uint16_t kPropStoredSound = 54;

struct SoundInfo {
  uint32_t size = 0;
  uint32_t mediaValue = 0;
  uint32_t channels = 0;
  uint32_t sampleSize = 0;
  uint32_t sampleRate = 0;
  uint32_t dataRate = 0;
  char formatName[40] = {};
};

// The sample rate of a rate code: 1 5563.636..., 2 7418.18..., 3 and 5 11025, 4 and 6 22050 Hz; any
// other code takes the stored rate.
double SoundRateByCode(uint8_t code, double stored);
// Fills the description from the bytes of the older header: 0, or 8006 when they are too short to hold
// it or its sample rate is not a rate.
int32_t ReadOlderSoundHeader(const uint8_t* bytes, size_t length, SoundInfo* out);

// The icon's description into the caller's record of recordSize bytes (the chunk list given, or the
// node's own): 0, 8004 (no icon or record) or 8006 (no sound described).
int32_t GetSoundInfo(uint32_t icon, void* record, int32_t recordSize, MemHandle chunks);
// The size field of the icon's description (0 when it has none).
int32_t GetSoundSize(uint32_t icon, uint32_t* out);
// SoundBytes: 0 for an index below 7, an invalid node or another icon type; for an external sound
// (property 73) the description's media value when the first file property (1700 to 1999) names a URL,
// else the named file's size (0 when no file name can be made); else the node's stored content size.
constexpr uint16_t kPropExternalSound = 73;
int32_t GetSoundBytes(uint32_t icon);
// A byte position in ms and back, from the data rate: 0, 8004 (no out value, not a Sound icon) or 8006.
int32_t GetSoundPosition(uint32_t icon, int32_t bytePosition, int32_t* milliseconds);
int32_t SoundMsToBytes(uint32_t icon, int32_t milliseconds, int32_t* bytePosition);

// Fills the description entries of Engine().
void InstallSoundDescriptionServices();
