// The viewer and media sprites. The viewer is an optional module object of one known class that starts
// and stops with the Kivo system; text drawing, media data and the sound start-up use it when it is there
// and do without it when it is not. The media-sprite routines show a module's media instance as a sprite
// display object: the instance is attached to an asset host, asked for a sprite, the sprite connected
// to a sprite callback object and its display record put into a display list or the icon's
// function-picture container.
#pragma once
#include <cstddef>
#include <cstdint>

#include "modules/kivo_abi.h"
#include "modules/kivos/media_ids.h"

struct KivoRegistry;
class KivoAsset;
struct QelDict;
struct RecordList;
struct MediaObject;

namespace qelid {
constexpr QelGuid kViewerClass = kivos::kClassViewer;
constexpr QelGuid kKivoViewer = kivos::kIidKivoViewer;
}  // namespace qelid

// Slots of KivoViewer: the media module answers the same ones.
using kivos::kViewerStart;
using kivos::kViewerStop;
using kivos::kViewerEnumerate;
using kivos::kViewerOpenFile;
using kivos::kViewerMakeInstance;
using kivos::kViewerPlayer;

// How the viewer is found and made; the defaults walk the registry and create through the library.
struct ViewerIo {
  using RegistrationStep = QelResult (*)(QelDict* registration, const QelGuid* class_id, const QelGuid* iid,
                                         void* context);
  QelResult (*EnumRegistrations)(KivoRegistry* registry, RegistrationStep step, void* context);
  QelResult (*CreateFromRegistration)(KivoRegistry* registry, QelDict* registration, const QelGuid* iid, void** out);
  QelResult (*CreateInstance)(const QelGuid* class_id, const QelGuid* iid, void** out);
};
ViewerIo& ViewerCalls();
void ResetViewerCalls();

// The process's viewer (its KivoViewer interface), or null.
void* KivoViewerObject();

QelResult StartKivoViewer();
void StopKivoViewer();
QelResult FindViewerRegistration(KivoRegistry* registry, void** out);

// ---- Media sprites.

// A media display object's record: the display-object header, then the media fields. It holds native
// pointers, so it lives only in memory (messages 66 and 67 save the media object's own record instead).
// Packed: display lists keep their records at any even address.
#pragma pack(push, 1)
struct MediaSpriteRecord {
  uint8_t header[50];
  uint32_t icon;
  uint16_t displayMode;
  uint16_t modeA, modeB;  // the drawing-mode words that choose the depth
  uint16_t redraw;
  uint16_t status;
  uint16_t words[3];
  uint32_t foreground, background;  // colour references
  uint8_t foregroundValid, backgroundValid;
  uint8_t pad[2];
  uint32_t caps[4];  // the sprite's capability words (its information slot)
  KivoAsset* host;
  void* instance;
  MediaObject* media;
  uint8_t tail[16];  // room for the icon object's tail the display list keeps behind a member
};
#pragma pack(pop)
constexpr uint16_t kMediaSpriteDeep = 0x18;
constexpr uint16_t kMediaSpriteShallow = 0x14;
constexpr uint8_t kMediaCapsShownEvent = 0x20;
constexpr uint32_t kSpriteEventShown = 14;

// The flags word for a media sprite: bit 0 kept, the rest the deep or the shallow class.
uint16_t MediaSpriteFlags(uint16_t old_flags, uint16_t mode_a, uint16_t mode_b);

// What the routines reach outside this module (defaults: the display list and the asset host); tests
// replace them.
struct MediaSpriteIo {
  QelResult (*NewSpriteInstance)(KivoAsset* host, void** out);
  void (*ReleaseSpriteInstance)(KivoAsset* host, void* instance);
  QelResult (*NewSpriteCallback)(void** out);
  uint32_t (*AddToList)(RecordList* list, MediaSpriteRecord* record);
  uint32_t (*AddToIconPicture)(MediaSpriteRecord* record, uint32_t icon, uint16_t flags);
};
MediaSpriteIo& MediaSpriteCalls();
void ResetMediaSpriteCalls();

QelResult ShowKivoMediaSprite(RecordList* list, MediaSpriteRecord* record, KivoAsset* host);
QelResult ShowKivoMediaSpriteEx(RecordList* list, MediaSpriteRecord* record, KivoAsset* host, int32_t add);
uint32_t AddMediaSpriteRecord(RecordList* list, MediaSpriteRecord* record, uint32_t icon, uint16_t flags);
QelResult AttachMediaAsset(KivoAsset* host, void* module_asset);
