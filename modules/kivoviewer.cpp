/*
 * Keeps the process's one optional viewer and shows a media asset as a sprite display object.
 * Starting looks for the viewer in the registry, then tries its class directly, and counts a
 * missing viewer as success; stopping gives the reference back. Showing a sprite makes an instance
 * and a callback object, connects the two, fills the display record and, if asked, adds it to a
 * list or to the icon's picture, undoing the earlier steps when a later one fails. Finding,
 * creating and adding go through two replaceable tables of function pointers.
 */
#include "modules/kivoviewer.h"

#include <cstring>

#include "base/dmlist.h"
#include "display/dobject.h"
#include "display/iconobj.h"
#include "display/services.h"
#include "modules/hostclass.h"
#include "modules/kivoasset.h"
#include "modules/kivosystem.h"
#include "modules/qellib.h"

namespace {

void* g_viewer = nullptr;  // one reference held

// Slots of the module's sprite instance and of the host's sprite callback object.
constexpr int kInstanceSetHost = 6;
constexpr int kInstanceInfo = 8;
constexpr int kCallbackSetSprite = 6;
constexpr int kCallbackSetObjectId = 7;

ViewerIo DefaultViewerIo() {
  ViewerIo io{};
  io.EnumRegistrations = [](KivoRegistry* r, ViewerIo::RegistrationStep step, void* context) -> QelResult {
    return EnumRegistrations(r, step, context);
  };
  io.CreateFromRegistration = [](KivoRegistry* r, QelDict* registration, const QelGuid* iid,
                                 void** out) -> QelResult { return CreateFromRegistration(r, registration, iid, out); };
  io.CreateInstance = [](const QelGuid* cls, const QelGuid* iid, void** out) -> QelResult {
    QelLibrary* lib = QelLibraryObject();
    // A missing library gives the same answer as an unknown class, which StartKivoViewer takes to
    // mean that there is simply no viewer.
    if (!lib) return kQelClassNotRegistered;
    return QelCreateInstance(lib, cls, iid, out);
  };
  return io;
}
ViewerIo g_viewer_io = DefaultViewerIo();

// State of one registry walk. The error is that of the latest matching registration tried, so it
// can be kQelOk even when no viewer came out.
struct FindContext {
  void* viewer = nullptr;
  KivoRegistry* registry = nullptr;
  bool found = false;
  QelResult error = kQelOk;
};

// Both the class and the interface must match. A matching registration that fails to create does
// not end the walk, so a later one can still supply the viewer.
QelResult ViewerRegistrationCallback(QelDict* registration, const QelGuid* class_id, const QelGuid* iid,
                                     void* context) {
  auto* c = static_cast<FindContext*>(context);
  if (!class_id || !iid || !GuidEqual(class_id, &qelid::kViewerClass) || !GuidEqual(iid, &qelid::kKivoViewer))
    return 0;
  c->error = ViewerCalls().CreateFromRegistration(c->registry, registration, &qelid::kKivoViewer, &c->viewer);
  if (c->error == kQelOk && c->viewer) {
    c->found = true;
    return 1;  // stops the walk
  }
  // Whatever a failed attempt left in the pointer is dropped, so that the next match starts from
  // null.
  c->viewer = nullptr;
  return 0;
}

MediaSpriteIo DefaultMediaSpriteIo() {
  MediaSpriteIo io{};
  io.NewSpriteInstance = [](KivoAsset* host, void** out) -> QelResult { return KivoAssetNewSprite(host, out); };
  io.ReleaseSpriteInstance = [](KivoAsset* host, void* instance) {
    // The instance is released here only when KivoAssetReleaseSprite answers nonzero; otherwise
    // its reference is left alone.
    if (KivoAssetReleaseSprite(host, instance)) QelRelease(instance);
  };
  io.NewSpriteCallback = [](void** out) -> QelResult {
    QelLibrary* lib = QelLibraryObject();
    if (!lib) return kQelNoObject;
    return QelCreateInstance(lib, &qelid::kSpriteCallbackObject, &qelid::kSpriteCallback, out);
  };
  io.AddToList = [](RecordList* list, MediaSpriteRecord* record) -> uint32_t {
    return RecordListAdd(list, record);
  };
  io.AddToIconPicture = [](MediaSpriteRecord* record, uint32_t icon, uint16_t flags) -> uint32_t {
    DisplayServices& d = Display();
    // Without the display service the answer is 0, which ShowKivoMediaSpriteEx treats as not
    // added.
    if (!d.AddShapeToIconPicture) return 0;
    return d.AddShapeToIconPicture(record->header, icon, flags & kObjClassMask, 0);
  };
  return io;
}
MediaSpriteIo g_sprite_io = DefaultMediaSpriteIo();

}  // namespace

ViewerIo& ViewerCalls() { return g_viewer_io; }
void ResetViewerCalls() { g_viewer_io = DefaultViewerIo(); }
MediaSpriteIo& MediaSpriteCalls() { return g_sprite_io; }
void ResetMediaSpriteCalls() { g_sprite_io = DefaultMediaSpriteIo(); }

void* KivoViewerObject() { return g_viewer; }

// On success the caller takes over the reference in out; on failure out is null.
QelResult FindViewerRegistration(KivoRegistry* registry, void** out) {
  if (!registry || !out) return kQelBadArgument;
  *out = nullptr;
  FindContext c;
  c.registry = registry;
  ViewerCalls().EnumRegistrations(registry, ViewerRegistrationCallback, &c);
  if (c.found && c.viewer) {
    *out = c.viewer;
    return kQelOk;
  }
  // A matching registration that failed to create is reported with its own error;
  // class-not-registered means that no match failed.
  return c.error != kQelOk ? c.error : kQelClassNotRegistered;
}

// A second call while a viewer is running changes nothing and succeeds.
QelResult StartKivoViewer() {
  if (g_viewer) return kQelOk;
  void* viewer = nullptr;
  QelResult r = kQelClassNotRegistered;
  if (KivoRegistry* registry = QelRegistry()) r = FindViewerRegistration(registry, &viewer);
  if (r != kQelOk || !viewer) {
    viewer = nullptr;
    r = ViewerCalls().CreateInstance(&qelid::kViewerClass, &qelid::kKivoViewer, &viewer);
    // Not registered, or success with a null object, means the program runs without a viewer; any
    // other error goes to the caller.
    if (r != kQelOk || !viewer) return r == kQelClassNotRegistered || r == kQelOk ? kQelOk : r;
  }
  // The global is set before the start call, so KivoViewerObject already answers while the viewer
  // starts.
  g_viewer = viewer;
  QelCall(g_viewer, kViewerStart);
  return kQelOk;
}

// The viewer is told to stop while the global still names it. The global is cleared before the
// release, so nothing that runs during the release can fetch an object that is going away.
void StopKivoViewer() {
  if (!g_viewer) return;
  void* viewer = g_viewer;
  QelCall(viewer, kViewerStop);
  g_viewer = nullptr;
  QelRelease(viewer);
}

// ---- Media sprites.

uint16_t MediaSpriteFlags(uint16_t old_flags, uint16_t mode_a, uint16_t mode_b) {
  // Old flags 0x0003 with one mode equal to 2 give 1 | 0x18 = 0x19; with neither equal to 2 they
  // give 0x15.
  return static_cast<uint16_t>((old_flags & 1) | (mode_a == 2 || mode_b == 2 ? kMediaSpriteDeep : kMediaSpriteShallow));
}

// A null list here means fill the record only. To add to the icon's picture instead, call the Ex
// form with a null list and a nonzero add.
QelResult ShowKivoMediaSprite(RecordList* list, MediaSpriteRecord* record, KivoAsset* host) {
  return ShowKivoMediaSpriteEx(list, record, host, list ? 1 : 0);
}

// An error return means the sprite was not made or not connected, and the record is untouched.
// kQelOk does not prove that the sprite is shown: when adding fails the result is still kQelOk,
// and record->instance is null.
QelResult ShowKivoMediaSpriteEx(RecordList* list, MediaSpriteRecord* record, KivoAsset* host, int32_t add) {
  MediaSpriteIo& io = MediaSpriteCalls();
  void* instance = nullptr;
  if (QelResult r = io.NewSpriteInstance(host, &instance)) return r;
  void* callback = nullptr;
  if (QelResult r = io.NewSpriteCallback(&callback)) {
    io.ReleaseSpriteInstance(host, instance);
    return r;
  }
  // The callback learns its sprite before the sprite is given the callback, so it is complete by
  // the time the sprite can call it.
  QelCall(callback, kCallbackSetSprite, instance);
  if (QelResult r = QelCall(instance, kInstanceSetHost, callback)) {
    QelRelease(callback);
    io.ReleaseSpriteInstance(host, instance);
    return r;
  }
  record->host = host;
  record->instance = instance;
  // Zeroed first, so an instance that fills in nothing counts as having no capabilities.
  uint32_t caps[4] = {};
  QelCall(instance, kInstanceInfo, caps);
  std::memcpy(record->caps, caps, sizeof caps);
  DisplayObject* o = AsObject(record->header);
  const uint16_t flags = MediaSpriteFlags(ObjectFlags(o), record->modeA, record->modeB);
  SetObjectFlags(o, flags);
  // The caller places the record itself: no id is stored and no shown event is sent.
  if (!add) {
    QelRelease(callback);
    return kQelOk;
  }
  const uint32_t id = AddMediaSpriteRecord(list, record, record->icon, flags);
  // The id is tested as a signed number, so 0xFFFFFFFF (-1) counts as a failure just as 0 does.
  if (static_cast<int32_t>(id) <= 0) {
    // Nothing shows the instance: it and its callback go, and the record keeps neither.
    QelRelease(callback);
    io.ReleaseSpriteInstance(host, instance);
    record->instance = nullptr;
    return kQelOk;
  }
  StoreU32LE(record->header + kObjId, id);
  QelCall(callback, kCallbackSetObjectId, id);
  QelRelease(callback);  // the instance keeps its own reference
  if (!list) {
    // The unlock is paired with a lookup that returned an object; when the service is missing or
    // finds nothing, there is no unlock.
    if (DisplayObject* container = Display().GetFunctionPictureObject
                                       ? Display().GetFunctionPictureObject(record->icon, flags & kObjClassMask, 0)
                                       : nullptr) {
      SetObjectMover(container, 1);
      Display().UnlockDisplayList();
    }
  }
  if (record->caps[0] & kMediaCapsShownEvent) SendKivoSpriteEvent(instance, kSpriteEventShown, nullptr);
  return kQelOk;
}

// The record is sent the queueing message only on the list route, and before it is added. A result
// of zero or below, read as signed, means it was not added.
uint32_t AddMediaSpriteRecord(RecordList* list, MediaSpriteRecord* record, uint32_t icon, uint16_t flags) {
  MediaSpriteIo& io = MediaSpriteCalls();
  if (list) {
    SendObjectMessage(AsObject(record->header), kMsgQueueOwn, nullptr);
    return io.AddToList(list, record);
  }
  // The function picture queues the member, takes its bounds and advances the icon's display order.
  return io.AddToIconPicture(record, icon, flags);
}

QelResult AttachMediaAsset(KivoAsset* host, void* module_asset) { return KivoAssetAttach(host, module_asset, 0); }
