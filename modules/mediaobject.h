// Media objects: one media data each, stored and loaded in a media record, and, behind a media display
// object, the Kivo sprite that draws the media, its placement inside the object's rectangle and the
// display object's messages.
//
// Stored media record (little-endian): u32 version 2; char[32] format name; u16 kind (0 none, 1, 2, 3, 4,
// 6); u32 data size; u32 data offset (56); u32 appended size; u32 appended offset (data offset + data
// size); u8 fit mode; u8 alignment; then the media data's stored form and the appended bytes; written
// with its size rounded up to even. Every offset and size is checked against the record's length, and
// the format name must end within its 32 bytes (5000).
//
// The draw record handed to the sprite (little-endian, 44 bytes): u32 ink; foreground red, green, blue,
// valid; background red, green, blue, valid; source {top, left, bottom, right} and destination rectangles
// as i32.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/mem32_w.h"
#include "modules/kivoasset.h"
#include "modules/kivoviewer.h"
#include "platform/core.h"

class MediaData;
struct DisplayObject;
struct RecordList;

constexpr uint32_t kMediaRecordVersion = 2;
constexpr uint32_t kMediaRecordHeader = 56;
constexpr uint32_t kMediaFormatSize = 32;
constexpr uint32_t kAttrMediaIconOption = 0x2030520;
constexpr uint32_t kMediaRateOne = 0x10000;
constexpr uint16_t kVarMediaPreroll = 8403;
constexpr size_t kMediaDrawParamsSize = 44;
constexpr uint16_t kMsgMediaBounds = 68;
constexpr uint16_t kMsgDrawNow = 10;

// The media asset host: an asset host around a media instance.
class MediaAssetHost : public KivoAsset {};

struct MediaObject {
  MediaObject() = default;
  virtual ~MediaObject();  // MediaObjectDestroy
  MediaObject(const MediaObject&) = delete;
  MediaObject& operator=(const MediaObject&) = delete;

  // The record's whole size from its header (data size + data offset + appended size); 0 for a record
  // shorter than its header.
  static uint32_t StoredMediaRecordSize(const uint8_t* record, uint32_t size);
  int32_t Load(const uint8_t* record, uint32_t size);
  uint32_t StoredSize(int32_t option) const;
  int32_t Save(uint8_t* destination, int32_t option) const;  // writes StoredSize bytes
  int32_t Init(uint32_t icon);
  virtual int32_t IconOption() const;
  int32_t LoadContent(int32_t flag);
  int32_t DiscardContent();
  int32_t PreloadContent();
  int32_t CreateSprite(RecordList* list, MediaSpriteRecord* record);
  uint32_t RecordWord() const { return record_word; }
  virtual int32_t SpriteFailure(MediaSpriteRecord* record, RecordList* list, int32_t failure);
  virtual uint32_t PlayRate() const { return kMediaRateOne; }
  virtual uint32_t PlayCount() const { return 1; }
  int32_t ContentSize(uint32_t* out) const;

  MediaData* media = nullptr;
  uint32_t icon = 0;
  char format[kMediaFormatSize] = {};
  uint32_t appended_size = 0;
  MemHandle appended = 0;
  uint8_t fit = 0;
  uint8_t alignment = 0;
  uint16_t clip_flag = 0;
  int32_t clip[4] = {};  // left, top, right, bottom
  uint32_t record_word = 0;
};

// The display media object: a failed sprite whose media is not there yet still stands in its list.
struct DisplayMediaObject : MediaObject {
  int32_t SpriteFailure(MediaSpriteRecord* record, RecordList* list, int32_t failure) override;
};

void MediaObjectInit(MediaObject* object);
void MediaObjectDestroy(MediaObject* object);  // what the destructor does, leaving an empty object
void MediaObjectSetMedia(MediaObject* object, MediaData* media, int32_t delete_old);
void MediaSetClipRect(MediaObject* object, const plat::RECT* rect);
int32_t MediaObjectGetClipRect(const MediaObject* object, plat::RECT* out);
int32_t MediaKind(const MediaObject* object);
int32_t MediaIsKind1(const MediaObject* object);
int32_t MediaGetFormatName(const MediaObject* object, char* buffer, uint32_t size);

// Placement of the media's bounds in the object's rectangle.
struct MediaPlacement {
  plat::RECT source{};
  plat::RECT destination{};
};
// The rectangle moved by the alignment's offset inside a space that much larger (negative: smaller).
plat::RECT AlignRect(const plat::RECT& r, int32_t width_difference, int32_t height_difference, uint8_t alignment);
MediaPlacement PlaceMedia(const plat::RECT& bounds, const plat::RECT& object, uint8_t fit, uint8_t alignment);
// The media's bounds: the clipping rectangle, else the asset's default rectangle, else the object's.
plat::RECT MediaBounds(const MediaObject* media, KivoAsset* host, const plat::RECT& object);

// The ink code of a display mode.
uint32_t MediaInkOf(uint16_t display_mode);
void MediaDrawParams(const MediaSpriteRecord* record, const MediaPlacement& placement, uint8_t* out);

int32_t MediaObjectProc(DisplayObject* object, uint16_t message, void* parameter);
// The procedure's handler of kind-8 triggers: the display object (its id the argument) makes its sprite
// again.
void MediaTriggerHandler(uint32_t icon, int16_t property, Value* value, uint32_t argument);
void MediaReleaseSprite(MediaSpriteRecord* record);
// A cleared display record of the media object's display object (size and procedure set).
void InitMediaSpriteRecord(MediaSpriteRecord* record, MediaObject* media);

// Fills the media entries of Modules().
void InstallMediaObjects();
