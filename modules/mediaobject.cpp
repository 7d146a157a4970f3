/*
 * Turns stored media records into display objects that draw, answer hit tests and save themselves.
 * Init gives a media object its icon, Load fills it from a record, and CreateSprite then builds an
 * asset host and a sprite from its media; that order matters, since loading and sprite making both
 * read the icon. MediaSpriteRecord ties the media object, the host and the sprite instance
 * together, and MediaObjectProc works on it message by message. Drawing and hit testing share one
 * path, from the media's bounds through PlaceMedia to the draw record, so a click is tested
 * against the same placement that is painted.
 */
#include "modules/mediaobject.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/byteio.h"
#include "base/node.h"
#include "display/dobject.h"
#include "display/groupobj.h"
#include "display/services.h"
#include "engine/soundicon.h"
#include "engine/triggers.h"
#include "expr/eval.h"
#include "expr/ev_scana.h"
#include "expr/sfuncs.h"
#include "expr/var.h"
#include "modules/hostgc.h"
#include "modules/kivosystem.h"
#include "modules/mediadata.h"
#include "modules/qelobject.h"
#include "modules/services.h"
#include "modules/soundmedia.h"

namespace {

constexpr int kSpriteHitTestSlot = 10;
constexpr int kSpriteDrawSlot = 11;
constexpr uint32_t kDescribeSize = 256;

// The sum is taken in 64 bits because it could wrap in 32: offset 0xFFFFFFF0 with size 0x20 would
// become 0x10 and pass for a small range.
bool Within(uint32_t offset, uint32_t size, uint32_t length) { return uint64_t{offset} + size <= length; }

plat::RECT Moved(const plat::RECT& r, int32_t x, int32_t y) {
  return {r.left + x, r.top + y, r.right + x, r.bottom + y};
}
int32_t Width(const plat::RECT& r) { return r.right - r.left; }
int32_t Height(const plat::RECT& r) { return r.bottom - r.top; }

// Position 0 is the near edge, 1 the middle, 2 the far edge. A difference of 101 gives 0, 50 and
// 101; a negative one gives a shift to the left or up, with -101 halved to -50. The result is
// narrowed to a signed 16-bit value.
int32_t Offset(int32_t difference, int32_t position) {
  switch (position) {
    case 1: return static_cast<int16_t>(difference / 2);
    case 2: return static_cast<int16_t>(difference);
    default: return 0;
  }
}

int32_t DefaultProc(DisplayObject* o, uint16_t message, void* parameter) {
  DisplayServices& d = Display();
  return d.DisplayObjectDefaultProc ? d.DisplayObjectDefaultProc(o, message, parameter) : 0;
}

MediaSpriteRecord* RecordOf(DisplayObject* o) { return reinterpret_cast<MediaSpriteRecord*>(o); }

plat::RECT RecordBounds(MediaSpriteRecord* r) { return ObjectBounds(AsObject(r->header)); }

// Reads the object's present bounds, so a caller about to change them must take the placement
// first. Without a media object, fit and alignment count as 0 and the destination is the object's
// own rectangle.
MediaPlacement PlacementOf(MediaSpriteRecord* r) {
  const plat::RECT object = RecordBounds(r);
  const plat::RECT bounds = MediaBounds(r->media, r->host, object);
  return PlaceMedia(bounds, object, r->media ? r->media->fit : 0, r->media ? r->media->alignment : 0);
}

// The icon's own setting wins when it is above zero. An empty text counts as 0, and anything not
// above zero falls through to the variable kVarMediaPreroll. If that cannot be read, the earlier
// value is returned, so the result may be zero or negative and CreateSprite tests for that before
// reading ahead.
int32_t Preroll(uint32_t icon) {
  Value v{};
  GetIconPreroll(icon, &v);
  int32_t n = ValueType(&v) == kValueString && ValueTextLength(&v) == 0 ? 0 : ValueAsInteger(&v);
  FreeValue(&v);
  if (n > 0) return n;
  Value g{};
  if (ReadVariableValue(icon, kVarMediaPreroll, &g)) n = ValueAsInteger(&g);
  FreeValue(&g);
  return n;
}

// Fit mode 2: the object takes the media's natural rectangle (its old area queued for repainting).
void MediaRelayout(MediaSpriteRecord* r) {
  DisplayObject* o = AsObject(r->header);
  const MediaPlacement p = PlacementOf(r);
  ObjectParams q;
  q.rect = p.destination;
  // Must come before kMsgSetBounds, while the object still has the old rectangle; afterwards the
  // area it leaves would no longer be known from its bounds.
  SendObjectMessage(o, kMsgQueueOwn, nullptr);
  SendObjectMessage(o, kMsgSetBounds, &q);
  SendObjectMessage(o, kMsgQueueLayer, nullptr);
}

}  // namespace

// ---- The object.

MediaObject::~MediaObject() { MediaObjectDestroy(this); }

// Resets the fields without freeing anything. An object that still holds media or an appended
// block has to go through MediaObjectDestroy first, or both would be lost.
void MediaObjectInit(MediaObject* o) {
  o->media = nullptr;
  o->icon = 0;
  std::memset(o->format, 0, sizeof o->format);
  o->appended_size = 0;
  o->appended = 0;
  o->fit = o->alignment = 0;
  o->clip_flag = 0;
  std::memset(o->clip, 0, sizeof o->clip);
  o->record_word = 0;
}

// The pointers and the size are cleared after freeing, so the destructor can run after an explicit
// call without freeing twice. Icon, format, fit, alignment and clipping are left as they were.
void MediaObjectDestroy(MediaObject* o) {
  delete o->media;
  o->media = nullptr;
  if (o->appended) MemFree(o->appended);
  o->appended = 0;
  o->appended_size = 0;
}

// The object owns the new media from here on and deletes it when destroyed. Setting the same
// pointer again does not delete it; with delete_old 0 the old media is left to the caller.
void MediaObjectSetMedia(MediaObject* o, MediaData* media, int32_t delete_old) {
  if (delete_old && o->media && o->media != media) delete o->media;
  o->media = media;
}

// A null rectangle turns clipping off but leaves the four old numbers in place;
// MediaObjectGetClipRect still copies them out, so its result has to be checked before they are
// used.
void MediaSetClipRect(MediaObject* o, const plat::RECT* rect) {
  o->clip_flag = rect ? 1 : 0;
  if (rect) {
    o->clip[0] = rect->left;
    o->clip[1] = rect->top;
    o->clip[2] = rect->right;
    o->clip[3] = rect->bottom;
  }
}

int32_t MediaObjectGetClipRect(const MediaObject* o, plat::RECT* out) {
  if (out) *out = {o->clip[0], o->clip[1], o->clip[2], o->clip[3]};
  return o->clip_flag;
}

int32_t MediaKind(const MediaObject* o) { return o && o->media ? o->media->Kind() : 0; }
int32_t MediaIsKind1(const MediaObject* o) { return MediaKind(o) == 1 ? 1 : 0; }
int32_t MediaGetFormatName(const MediaObject* o, char* buffer, uint32_t size) {
  if (!o->media) {
    if (buffer && size) buffer[0] = '\0';
    return 0;
  }
  return o->media->GetFormatName(buffer, size);
}

// Adds in 64 bits and stops at 0xFFFFFFFF, so a damaged header cannot wrap to a small size. Data
// of 100 bytes at offset 56 with 9 appended bytes gives 165; the padding byte that StoredSize adds
// to reach 166 is not counted.
uint32_t MediaObject::StoredMediaRecordSize(const uint8_t* record, uint32_t size) {
  if (!record || size < kMediaRecordHeader) return 0;
  const uint64_t whole = uint64_t{LoadU32LE(record + 38)} + LoadU32LE(record + 42) + LoadU32LE(record + 46);
  return whole > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(whole);
}

// New media and appended bytes are built in locals and put in place after the last step that can
// fail, so a failed load leaves the old media, format and appended block untouched. The exception
// is record_word, which is set as soon as the header has passed its checks.
int32_t MediaObject::Load(const uint8_t* record, uint32_t size) {
  if (!record || size < kMediaRecordHeader) return kMediaErrDamaged;
  const uint16_t kind = LoadU16LE(record + 36);
  const uint32_t data_size = LoadU32LE(record + 38), data_offset = LoadU32LE(record + 42);
  const uint32_t extra_size = LoadU32LE(record + 46), extra_offset = LoadU32LE(record + 50);
  // Everything the record names must lie inside it.
  if ((data_size && !Within(data_offset, data_size, size)) || (extra_size && !Within(extra_offset, extra_size, size)) ||
      !std::memchr(record + 4, 0, kMediaFormatSize))
    return kMediaErrDamaged;
  record_word = LoadU32LE(record);
  MediaData* made = nullptr;
  if (kind != 0) {
    // Kind 0 skips this block and is valid: the load then succeeds with no media and removes what
    // the object held before.
    if (kind > 6 || kind == 5) return kMediaErrDamaged;
    made = NewMediaData(kind);
    if (!made) return kMediaErrNoMemory;
    if (int32_t e = made->Init(icon, 0)) {
      delete made;
      return e;
    }
    // The data offset is not checked when the data size is 0, so the record's start is passed with
    // length 0 instead of a pointer built from that offset.
    if (int32_t e = made->Load(data_size ? record + data_offset : record, data_size)) {
      delete made;
      return e;
    }
  }
  MemHandle extra = 0;
  if (extra_size) {
    extra = MemNewCopy(record + extra_offset, static_cast<int32_t>(extra_size));
    if (!extra) {
      delete made;
      return kMediaErrNoMemory;
    }
  }
  // Nothing below can fail, so the old contents may be given up from here on.
  MediaObjectSetMedia(this, made, 1);
  std::memcpy(format, record + 4, kMediaFormatSize);
  if (appended) MemFree(appended);
  appended = extra;
  appended_size = extra_size;
  fit = record[54];
  alignment = record[55];
  return 0;
}

uint32_t MediaObject::StoredSize(int32_t option) const {
  const uint64_t whole = uint64_t{kMediaRecordHeader} + (media ? media->StoredSize(option) : 0) + appended_size;
  // Adding 1 and clearing the lowest bit rounds up to even: 157 becomes 158, while 156 stays 156.
  return static_cast<uint32_t>((whole + 1) & ~uint64_t{1});
}

// The destination must hold StoredSize(option) bytes for the same option. The media's own save
// result is returned, but the appended bytes are written whatever it is.
int32_t MediaObject::Save(uint8_t* d, int32_t option) const {
  const uint32_t data_size = media ? media->StoredSize(option) : 0;
  // Clearing the whole area first also gives the padding byte after an odd-sized record a fixed
  // value.
  std::memset(d, 0, StoredSize(option));
  StoreU32LE(d, kMediaRecordVersion);
  std::memcpy(d + 4, format, kMediaFormatSize);
  // Load refuses a format name without a terminator inside its 32 bytes, so one is forced here.
  d[4 + kMediaFormatSize - 1] = '\0';
  StoreU16LE(d + 36, static_cast<uint16_t>(MediaKind(this)));
  StoreU32LE(d + 38, data_size);
  // Written as 56 even when there is no data, which keeps the sum in StoredMediaRecordSize right
  // for a record without media.
  StoreU32LE(d + 42, kMediaRecordHeader);
  StoreU32LE(d + 46, appended_size);
  StoreU32LE(d + 50, kMediaRecordHeader + data_size);
  d[54] = fit;
  d[55] = alignment;
  const int32_t result = media ? media->Save(d + kMediaRecordHeader, option) : 0;
  if (appended_size && appended) {
    const void* p = MemLock(appended);
    std::memcpy(d + kMediaRecordHeader + data_size, p, appended_size);
    MemUnlock(appended);
  }
  return result;
}

int32_t MediaObject::Init(uint32_t icon_id) {
  icon = icon_id;
  return 0;
}

int32_t MediaObject::IconOption() const { return static_cast<uint16_t>(NodeGetAttr(icon, kAttrMediaIconOption)); }

int32_t MediaObject::LoadContent(int32_t flag) { return media ? media->LoadContent(flag) : 0; }
int32_t MediaObject::DiscardContent() { return media ? media->DiscardContent() : 0; }
int32_t MediaObject::PreloadContent() { return media ? media->PreloadContent() : 0; }

int32_t MediaObject::ContentSize(uint32_t* out) const {
  if (!media) {
    if (out) *out = 0;
    return 0;
  }
  return media->ContentSize(out);
}

int32_t MediaObject::SpriteFailure(MediaSpriteRecord*, RecordList*, int32_t failure) { return failure; }

int32_t DisplayMediaObject::SpriteFailure(MediaSpriteRecord* record, RecordList* list, int32_t failure) {
  // Without a list there is nowhere to wait, so sprites remade by the restore and import messages
  // get the failure back unchanged.
  if (failure != kMediaErrFailed || !list) return failure;
  // The media is not there yet (a stream still coming): the object waits in its list without a sprite.
  SendObjectMessage(AsObject(record->header), kMsgQueueOwn, nullptr);
  record->status = 20;
  record->words[0] = record->words[1] = record->words[2] = 1;
  // The id is stored in the caller's record as well, because AddMediaMember takes an id of 0 to
  // mean that nothing was added.
  const uint32_t id = RecordListAdd(list, record);
  StoreU32LE(record->header + kObjId, id);
  return 0;
}

// Makes the media instance, wraps it in a host, loads it, settles the object's rectangle and then
// shows the sprite. A result of 0 means the record has a sprite or, for a display media object
// with a list, that it waits without one.
int32_t MediaObject::CreateSprite(RecordList* list, MediaSpriteRecord* record) {
  if (!media) return kMediaErrNotFound;
  // Filled in before the first step that can reach SpriteFailure, since a waiting record goes into
  // the list with these fields.
  record->icon = icon;
  record->media = this;
  char description[kDescribeSize] = {};
  if (int32_t e = media->Describe(description, sizeof description, 0)) return e;
  void* instance = nullptr;
  char name[kMediaInstanceBufferSize] = {};
  if (int32_t e = media->MakeInstance(&instance, name, sizeof name)) return SpriteFailure(record, list, e);
  auto* host = new (std::nothrow) MediaAssetHost();
  if (!host) {
    QelRelease(instance);
    return SpriteFailure(record, list, kMediaErrNoMemory);
  }
  QelResult attached = AttachMediaAsset(host, instance);
  QelRelease(instance);  // the host keeps its own reference
  int32_t result = attached == kQelOk ? 0 : ErrorFromQelResult(attached);
  if (result == 0) {
    // PlacementOf below reads the host from the record to find the media's default rectangle, so
    // it must be set before the fit is applied.
    record->host = host;
    if (QelResult loaded = KivoAssetEnsureLoaded(host)) {
      // Network state 2 is turned into kMediaErrFailed, the one code that
      // DisplayMediaObject::SpriteFailure accepts as a reason to wait; other load errors keep
      // their own code.
      result = media->NetworkState() == 2 ? kMediaErrFailed : ErrorFromQelResult(loaded);
    }
  }
  if (result == 0) {
    if (const int32_t preroll = Preroll(icon); preroll > 0) media->ReadAhead(static_cast<uint32_t>(preroll));
    DisplayObject* o = AsObject(record->header);
    plat::RECT rect = ObjectBounds(o);
    // An object without a usable width or height takes the asset's default rectangle. This comes
    // before the fit, which works from the object's corner and size.
    if (Width(rect) <= 0 || Height(rect) <= 0) {
      int32_t r[4] = {};
      if (KivoAssetGetDefaultRect(host, r) == kQelOk) SetObjectBounds(o, {r[0], r[1], r[2], r[3]});
    }
    if (fit == 2) SetObjectBounds(o, PlacementOf(record).destination);
    if (PlayRate() != kMediaRateOne) SetAssetPlayRate(host, PlayRate());
    if (PlayCount() != 1) SetAssetPlayCount(host, PlayCount());
    if (QelResult shown = ShowKivoMediaSprite(list, record, host)) result = ErrorFromQelResult(shown);
  }
  if (result != 0) {
    // The record may be added to the list by SpriteFailure, so it must not carry a pointer to the
    // host deleted here.
    record->host = nullptr;
    record->instance = nullptr;
    delete host;
    return SpriteFailure(record, list, result);
  }
  // The trigger carries the object's id as its argument, which is how MediaTriggerHandler finds
  // the object to rebuild when the computed file property changes. It is added last because the id
  // has to be in the record's header by then.
  if (media->Kind() == 1 && IconOption() && IsPropertyComputed(icon, media->FileProperty()))
    AddTrigger(kTriggerMedia, icon, static_cast<int16_t>(media->FileProperty()), 0,
               LoadU32LE(record->header + kObjId));
  return 0;
}

// ---- Placement and drawing.

plat::RECT AlignRect(const plat::RECT& r, int32_t dw, int32_t dh, uint8_t alignment) {
  if (alignment > 8) return r;
  return Moved(r, Offset(dw, alignment % 3), Offset(dh, alignment / 3));
}

MediaPlacement PlaceMedia(const plat::RECT& bounds, const plat::RECT& object, uint8_t fit, uint8_t alignment) {
  MediaPlacement p;
  const int32_t ow = Width(object), oh = Height(object), mw = Width(bounds), mh = Height(bounds);
  switch (fit) {
    // Natural size, cropped. Media of 100 by 50 at (0,0) in an object of 60 by 80 at (10,20),
    // alignment 4: the shared part is 60 by 50, the source slides right by 20 to 20..80, and the
    // destination moves down by 15 to 35..85.
    case 1: {
      // The object's rectangle laid over the media at its corner, and the part they share.
      plat::RECT shared{bounds.left, bounds.top, std::min(bounds.left + ow, bounds.right),
                        std::min(bounds.top + oh, bounds.bottom)};
      plat::RECT source = shared;
      plat::RECT dest = Moved(shared, object.left - bounds.left, object.top - bounds.top);
      const uint8_t column = alignment <= 8 ? alignment % 3 : 0, row = alignment <= 8 ? alignment / 3 : 0;
      // Each axis is settled by itself: where the object is at least as large as the media the
      // destination moves inside the object, otherwise the source slides to choose which part of
      // the media shows.
      if (ow >= mw) {
        const int32_t dx = Offset(ow - mw, column);
        dest.left += dx, dest.right += dx;
      } else {
        const int32_t dx = Offset(mw - ow, column);
        source.left += dx, source.right += dx;
      }
      if (oh >= mh) {
        const int32_t dy = Offset(oh - mh, row);
        dest.top += dy, dest.bottom += dy;
      } else {
        const int32_t dy = Offset(mh - oh, row);
        source.top += dy, source.bottom += dy;
      }
      p.source = source;
      p.destination = dest;
      break;
    }
    // The whole media at natural size, with no cropping. Where it is larger than the object the
    // difference is negative, so centring 100 in a width of 60 starts it 20 to the left of the
    // object's edge.
    case 2:
      p.source = bounds;
      p.destination = AlignRect(Moved(bounds, object.left - bounds.left, object.top - bounds.top), ow - mw,
                                oh - mh, alignment);
      break;
    // The whole media is mapped onto the whole object, so its proportions follow the object's.
    default:
      p.source = bounds;
      p.destination = object;
      break;
  }
  return p;
}

// Falling back to the object's own rectangle makes both differences in PlaceMedia zero, so fit
// mode 2 then leaves the object where it is.
plat::RECT MediaBounds(const MediaObject* media, KivoAsset* host, const plat::RECT& object) {
  plat::RECT r{};
  if (media && MediaObjectGetClipRect(media, &r)) return r;
  int32_t d[4] = {};
  if (host && KivoAssetGetDefaultRect(host, d) == kQelOk) return {d[0], d[1], d[2], d[3]};
  return object;
}

uint32_t MediaInkOf(uint16_t mode) {
  switch (mode) {
    case 0: return 8;
    case 1: return 36;
    case 2: return 1000;
    case 3: return 3;
    case 7: return 9;
    case 100: return 1001;
    case 101: return 1002;
    default: return 0;
  }
}

// The media module reads the record through its own view of it.
static_assert(kMediaDrawParamsSize == sizeof(kivos::MediaDrawRecord));
// These are the offsets MediaDrawParams writes to by number; a changed layout has to be changed
// there too.
static_assert(offsetof(kivos::MediaDrawRecord, fore) == 4 && offsetof(kivos::MediaDrawRecord, back) == 8);
static_assert(offsetof(kivos::MediaDrawRecord, source) == 12 && offsetof(kivos::MediaDrawRecord, destination) == 28);

void MediaDrawParams(const MediaSpriteRecord* r, const MediaPlacement& p, uint8_t* out) {
  std::memset(out, 0, kMediaDrawParamsSize);
  StoreU32LE(out, MediaInkOf(r->displayMode));
  const auto colour = [](uint8_t* at, uint32_t c, uint8_t valid) {
    // The lowest byte goes first, so 0x332211 is written as 11, 22, 33. The fourth byte becomes 1
    // for any nonzero valid flag.
    at[0] = static_cast<uint8_t>(c), at[1] = static_cast<uint8_t>(c >> 8), at[2] = static_cast<uint8_t>(c >> 16);
    at[3] = valid ? 1 : 0;
  };
  colour(out + 4, r->foreground, r->foregroundValid);
  colour(out + 8, r->background, r->backgroundValid);
  const auto rect = [](uint8_t* at, const plat::RECT& x) {
    // Written field by field because the order here is top, left, bottom, right, while plat::RECT
    // starts with left.
    StoreI32LE(at, x.top), StoreI32LE(at + 4, x.left), StoreI32LE(at + 8, x.bottom), StoreI32LE(at + 12, x.right);
  };
  rect(out + 12, p.source);
  rect(out + 28, p.destination);
}

// ---- The display object's procedure.

void InitMediaSpriteRecord(MediaSpriteRecord* r, MediaObject* media) {
  std::memset(r, 0, sizeof *r);
  SetListRecordSize(r->header, static_cast<uint16_t>(sizeof *r));
  SetObjectProc(AsObject(r->header), MediaObjectProc);
  r->media = media;
  if (media) r->icon = media->icon;
}

// The instance is given back through the host first, so the host must still exist at that point;
// if the host reports an error the instance is released directly. Both pointers end up null, which
// makes a second call harmless. The media object is left to the caller.
void MediaReleaseSprite(MediaSpriteRecord* r) {
  if (r->instance && r->host) {
    if (KivoAssetReleaseSprite(r->host, r->instance)) QelRelease(r->instance);
  }
  r->instance = nullptr;
  delete static_cast<MediaAssetHost*>(r->host);
  r->host = nullptr;
}

void MediaTriggerHandler(uint32_t icon, int16_t property, Value* value, uint32_t argument) {
  if (NodeGetType(icon) == kNodeSound) {
    SoundTriggerHandler(icon, property, value, argument);
    return;
  }
  DisplayServices& d = Display();
  if (!d.GetIconObjectById) return;
  if (DisplayObject* o = d.GetIconObjectById(argument)) {
    SendObjectMessage(o, kMsgMediaImport, nullptr);
    // Pairs with a successful GetIconObjectById, so the list is unlocked after the object's last
    // use and not when nothing was found.
    d.UnlockDisplayList();
  }
}

int32_t MediaObjectProc(DisplayObject* o, uint16_t message, void* parameter) {
  auto* p = static_cast<ObjectParams*>(parameter);
  MediaSpriteRecord* r = RecordOf(o);
  DisplayServices& d = Display();
  // After kMsgFree or kMsgErase the media is null, and later messages go to the default procedure
  // from here.
  if (!r->media) return DefaultProc(o, message, parameter);
  const plat::RECT bounds = ObjectBounds(o);
  switch (message) {
    case kMsgPaint:
    case kMsgDrawNow: {
      // Painting is subject to ClipToOwnList when that service is present; kMsgDrawNow skips the
      // clipping and draws straight to the given device context.
      if (r->instance && p && p->dc && (message == kMsgDrawNow || !d.ClipToOwnList || d.ClipToOwnList(o, bounds, p->dc))) {
        uint8_t params[kMediaDrawParamsSize];
        MediaDrawParams(r, PlacementOf(r), params);
        void* gc = nullptr;
        if (NewQelGcForDC(QelLibraryObject(), p->dc, d.PresentationWindowHandle, &gc) == kQelOk && gc) {
          QelCall(r->instance, kSpriteDrawSlot, gc, params);
          QelRelease(gc);
        }
      }
      r->redraw = 0;
      return 0;
    }
    case kMsgHitTest:
    case kMsgPointOver: {
      if (!p) return 0;
      // Left and top belong to the object, right and bottom do not: a rectangle from 10 to 20
      // takes x values 10 to 19.
      const bool inside = p->x >= bounds.left && p->x < bounds.right && p->y >= bounds.top && p->y < bounds.bottom;
      if (!inside) return 0;
      // Without a sprite the whole rectangle counts as hit, so an object still waiting for its
      // media can be pointed at.
      bool hit = !r->instance;
      if (!hit) {
        uint8_t params[kMediaDrawParamsSize];
        MediaDrawParams(r, PlacementOf(r), params);
        const QelResult answer = QelCall(r->instance, kSpriteHitTestSlot, params, p->x, p->y);
        // An answer with the top bit set is a failure code and counts as a miss, just like 0.
        hit = answer != 0 && !(answer & 0x80000000u);
      }
      if (!hit) return 0;
      p->id = ObjectId(o);
      return -1;
    }
    case kMsgFree:
    case kMsgErase: {
      RemoveTriggersOfKind(r->icon, kTriggerMedia);
      MediaReleaseSprite(r);
      // The display record owns its media object. It goes after its sprite and before the default
      // procedure handles the message, with the pointer cleared in between.
      delete r->media;
      r->media = nullptr;
      return DefaultProc(o, message, parameter);
    }
    case kMsgSaveState: {
      if (!p || !p->stateCallback) return 0;
      const uint32_t size = r->media->StoredSize(0);
      MemHandle block = MemAlloc(static_cast<int32_t>(size), kMemMovableZero);
      if (!block) {
        p->arg = kMediaErrNoMemory;
        return 0;
      }
      auto* bytes = static_cast<uint8_t*>(MemLock(block));
      const int32_t saved = r->media->Save(bytes, 0);
      MemUnlock(block);
      // The block is freed right after this call, so the callback has to take what it needs before
      // it returns.
      p->stateCallback(p->ptr, 1, &block);
      MemFree(block);
      p->arg = static_cast<uint16_t>(saved);
      return 0;
    }
    case kMsgRestoreState: {
      if (!p || !p->stateCallback) return 0;
      MemHandle block = 0;
      p->stateCallback(p->ptr, 1, &block);
      if (!block) {
        p->arg = kMediaErrNoMemory;
        return 0;
      }
      // The replacement is built and loaded completely before the old sprite and media are given
      // up; a missing or damaged block leaves the object as it was.
      auto* fresh = new (std::nothrow) DisplayMediaObject();
      int32_t e = fresh ? fresh->Init(r->icon) : kMediaErrNoMemory;
      if (e == 0) {
        const auto* bytes = static_cast<const uint8_t*>(MemLock(block));
        // A negative size becomes 0, which Load refuses as damaged, instead of a huge unsigned
        // length.
        e = fresh->Load(bytes, static_cast<uint32_t>(std::max(MemSize(block), 0)));
        MemUnlock(block);
      }
      MemFree(block);
      if (e != 0) {
        delete fresh;
        p->arg = static_cast<uint16_t>(e);
        return 0;
      }
      MediaReleaseSprite(r);
      delete r->media;
      r->media = fresh;
      e = fresh->CreateSprite(nullptr, r);
      p->arg = static_cast<uint16_t>(e);
      if (e == 0) {
        SendObjectMessage(o, kMsgQueueLayer, nullptr);
        // The restored media may have another natural size, so a fit of 2 needs the object's
        // rectangle worked out again, now with the new host in the record.
        if (fresh->fit == 2) MediaRelayout(r);
      }
      return 0;
    }
    case kMsgMediaBounds:
      if (p) p->rect = MediaBounds(r->media, r->host, bounds);
      return 0;
    // Rebuilds the sprite from the same media object. The record stays in its list, so no list is
    // passed.
    case kMsgMediaImport: {
      SendObjectMessage(o, kMsgQueueLayer, nullptr);
      MediaReleaseSprite(r);
      r->media->CreateSprite(nullptr, r);
      return 0;
    }
    default:
      return DefaultProc(o, message, parameter);
  }
}

// Allocation, Init and Load errors are returned. A sprite that cannot be made drops the member but
// returns 0, leaving the bounds unchanged.
int32_t AddMediaMember(RecordList* members, const uint8_t* data, uint32_t length, uint32_t icon,
                       const plat::RECT& rect, const plat::RECT* clip, uint8_t drawMode, uint32_t fore, uint32_t back,
                       plat::RECT* bounds) {
  auto* media = new (std::nothrow) DisplayMediaObject();
  if (!media) return kMediaErrNoMemory;
  int32_t e = media->Init(icon);
  if (e == 0) e = media->Load(data, length);
  if (e != 0) {
    delete media;
    return e;
  }
  // Clipping and the rectangle below must be set before CreateSprite, which uses both to place the
  // media.
  if (clip) MediaSetClipRect(media, clip);
  MediaSpriteRecord r;
  InitMediaSpriteRecord(&r, media);
  SetObjectBounds(AsObject(r.header), rect);
  r.displayMode = drawMode;
  r.foreground = fore;
  r.background = back;
  r.foregroundValid = r.backgroundValid = 1;
  // The list keeps a copy of the record, which owns the media object from then on.
  if (media->CreateSprite(members, &r) != 0 || LoadU32LE(r.header + kObjId) == 0) {
    MediaReleaseSprite(&r);
    delete media;
    return 0;
  }
  if (bounds) {
    // Read back from the record because CreateSprite may have replaced the given rectangle with
    // the default or the fitted one.
    const plat::RECT b = RecordBounds(&r);
    plat::UnionRect(bounds, bounds, &b);
  }
  return 0;
}

// ---- Modules() entries.

void InstallMediaObjects() {
  ModulesServices& m = Modules();
  m.MediaObjectCreate = []() -> MediaObject* { return new (std::nothrow) DisplayMediaObject(); };
  m.MediaObjectInit = [](MediaObject* o, uint32_t node) -> int32_t { return o->Init(node); };
  m.MediaObjectSetData = [](MediaObject* o, const uint8_t* data, int32_t length) -> int32_t {
    return length < 0 ? kMediaErrDamaged : o->Load(data, static_cast<uint32_t>(length));
  };
  m.MediaObjectPrepare = [](MediaObject* o, int32_t flag) -> int32_t { return o->LoadContent(flag); };
  m.MediaObjectUnload = [](MediaObject* o) { o->DiscardContent(); };
  m.MediaObjectRelease = [](MediaObject* o) { delete o; };
  m.MediaBind = [](MediaObject* o, uint32_t icon) -> int32_t { return o->Init(icon); };
  m.MediaLoadData = [](MediaObject* o, const uint8_t* data, int32_t length) -> int32_t {
    return length < 0 ? kMediaErrDamaged : o->Load(data, static_cast<uint32_t>(length));
  };
  m.MediaGetFormatName = [](MediaObject* o, char* buffer, int32_t size) -> int32_t {
    return size <= 0 ? kMediaErrNoOutput : MediaGetFormatName(o, buffer, static_cast<uint32_t>(size));
  };
  m.MediaFilePropertyNumber = [](MediaObject* o) -> int32_t { return o->media ? o->media->FileProperty() : 0; };
  m.MediaIsKind1 = [](MediaObject* o) -> int32_t { return MediaIsKind1(o); };
  m.AddMediaMember = AddMediaMember;
  RegisterGroupMemberProc(kGroupMedia, MediaObjectProc);
  SetTriggerKindHandler(kTriggerMedia, MediaTriggerHandler);
}
