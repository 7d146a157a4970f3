// Sound media objects: a media object with a play rate and a play count of its own, whose content comes
// from the icon's stored chunks or from a chunk list the sound code holds; the sound's description read
// from its asset's properties; the rate and count set on the asset; and the sample rate of the older
// sound header's rate code.
//
// The description record is engine/sounddesc's (64 bytes), its second word the content size.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"
#include "engine/sounddesc.h"
#include "modules/mediaobject.h"

constexpr uint32_t kAttrSoundMediaOption = 0x20206c0;
constexpr uint32_t kSoundInfoFormatSize = 40;
// The asset property names' strings.
enum SoundPropertyString : uint32_t {
  kStrFilename = 8000,
  kStrPlayRate,
  kStrSize,
  kStrFormat,
  kStrChannelCount,
  kStrSampleSize,
  kStrSampleRate,
  kStrDataRate,
  kStrColorDepth,
  kStrPlayCount,
};
constexpr int32_t kAssetRefused = 8008;

struct SoundMediaObject : MediaObject {
  int32_t IconOption() const override;
  int32_t SpriteFailure(MediaSpriteRecord* record, RecordList* list, int32_t failure) override;
  uint32_t PlayRate() const override { return rate; }
  uint32_t PlayCount() const override { return count; }

  uint16_t zero = 0;
  uint32_t rate = kMediaRateOne;  // 16.16
  uint32_t count = 1;
};

int32_t AttachIconSoundQ3(MediaObject* object, uint32_t icon);
int32_t AttachHandleSoundQ3(MediaObject* object, MemHandle chunks);
int32_t AttachHandleSoundKeepFormat(MediaObject* object, MemHandle chunks);
// The names the sound code calls them by.
inline int32_t ReadQ3SoundKind3(MediaObject* object, uint32_t icon) { return AttachIconSoundQ3(object, icon); }
inline int32_t ReadQ3SoundKind4(MediaObject* object, MemHandle chunks) { return AttachHandleSoundQ3(object, chunks); }
inline int32_t ReadSoundKeepFormat(MediaObject* object, MemHandle chunks) {
  return AttachHandleSoundKeepFormat(object, chunks);
}

int32_t GetKivoSoundInfo(MediaObject* object, uint8_t* record, int32_t size);
int32_t FillSoundInfoFromAsset(KivoAsset* asset, uint8_t* record, int32_t size, const MediaObject* object);
int32_t GetAssetIntProperty(KivoAsset* asset, uint32_t name_string, int32_t* out);
int32_t GetAssetTextProperty(KivoAsset* asset, uint32_t name_string, char* buffer, uint32_t size);
int32_t SetAssetPlayRate(KivoAsset* asset, uint32_t rate);
int32_t SetAssetPlayCount(KivoAsset* asset, uint32_t count);

// The Sound icon's player (engine/soundicon's SoundMedia()): the viewer's player, and sounds read into
// sound media objects whose display objects live in the sound's own display list.
void InstallSoundMediaLinks();
// The sound's display list (for tests).
RecordList* SoundDisplayList();

// The rate of a known code (1 to 6) times the factor, result 1; else the default rate times the factor,
// result 0.
int32_t SoundRateByCode(double* out, uint8_t code, double default_rate, double factor);
