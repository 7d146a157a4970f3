// The display object of an icon's OLE object: its procedure, its object kept outside the record, and the
// system-function operations while no object server runs (see oleobject.h).
#include <cstring>
#include <map>
#include <memory>

#include "base/byteio.h"
#include "base/mem32_w.h"
#include "display/dirtyrect.h"
#include "display/dobject.h"
#include "display/olemember.h"
#include "display/screen_w.h"
#include "modules/oleobject.h"

// Ties each OLE display record to an object kept outside it, in one table shared by the whole run.
// Loading a block files the object under a new handle, written into the record at offset 50;
// painting, saving, clicks and the system functions find the object again through that handle.
// OleObjectProc receives the display's messages, and the functions below it answer the system
// functions. The table owns the objects, so a record has to pass through OleRecordFree, normally
// by its free message, before its memory goes.
static_assert(kOleRecordSize == kOleMemberSize && kOleRecordObject == kOleMemberObject,
              "the display keeps OLE members by this layout");

namespace {

constexpr int32_t kStateTagOwn = 1;
constexpr uint16_t kDrawPassClasses = kObjClassBackground | kObjClassObjects;

// The objects of this run's records by handle; a handle is never given twice, so a copied or stored record
// names nothing once its object is gone.
struct OleObjects {
  std::map<uint32_t, std::unique_ptr<OleObjectRecord>> byHandle;
  // Counting starts at 1 because a handle of 0 in a record means no object.
  uint32_t next = 1;
};
OleObjects& Objects() {
  static OleObjects objects;
  return objects;
}

// Reads at offset 50 without a size check, so callers compare ObjectSize with kOleRecordSize
// first.
uint32_t HandleOf(const DisplayObject* o) { return LoadU32LE(ObjectBytes(o) + kOleRecordObject); }

// The right and bottom edges lie outside: with left 10 and right 20, x = 10 and x = 19 hit, x = 20
// does not.
bool Contains(const plat::RECT& r, int32_t x, int32_t y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// The record's copies of the object's settings follow the object.
void CopySettings(DisplayObject* o, const OleObjectRecord& part) {
  uint8_t* b = ObjectBytes(o);
  StoreU16LE(b + kOleRecordTrigger, part.trigger);
  StoreU16LE(b + kOleRecordTriggerVerb, part.triggerVerb);
  StoreU32LE(b + kOleRecordKeptWord, static_cast<uint32_t>(part.keptWord));
  StoreU32LE(b + kOleRecordIconic, static_cast<uint32_t>(part.iconic));
}

// A null record, a record that is too short, an unknown handle and an entry without an object all
// come out as null. The lookup also refreshes the object's bounds from the record.
OleObjectRecord* WithObject(DisplayObject* o) {
  OleObjectRecord* part = o ? OleRecordContents(o) : nullptr;
  return part && part->object ? part : nullptr;
}

void EmptyText(char* buffer, int32_t size) {
  if (buffer && size > 0) buffer[0] = 0;
}

// Draws only the part of the record inside the presentation rectangle, and only where its own list
// leaves something to draw. The result is 0 either way.
int32_t Paint(DisplayObject* o, ObjectParams* p) {
  const OleObjectRecord* part = WithObject(o);
  if (!part || !p || !p->dc) return 0;
  // The message's arg is the set of classes being painted. Without the background or objects bit
  // nothing is drawn, except for a record of the screen class, which draws in every pass.
  if (!(p->arg & kDrawPassClasses) && (ObjectFlags(o) & kObjClassMask) != kObjClassScreen) return 0;
  const plat::RECT bounds = ObjectBounds(o);
  plat::RECT window{0, 0, 0, 0}, area;
  GetPresentationRect(&window);
  if (!plat::IntersectRect(&area, &bounds, &window)) return 0;
  // ClipToRectList works on the caller's DC, so its state is saved first and restored on both
  // outcomes; otherwise the clipping would carry over to whatever is drawn next.
  const int saved = plat::SaveDC(p->dc);
  if (ClipToRectList(ObjectOwnList(o), &area, p->dc)) OleObjectDraw(*part, p->dc);
  plat::RestoreDC(p->dc, saved);
  return 0;
}

// Hands the object's stored block to the state callback. Failure is reported in p->arg, as the
// return value is 0 in each case.
int32_t SaveContents(DisplayObject* o, ObjectParams* p) {
  if (!p) return 0;
  const OleObjectRecord* part = WithObject(o);
  if (!part) {
    p->arg = kOleNothingToSave;
    return 0;
  }
  const std::vector<uint8_t> bytes = OleObjectSaveBlock(*part);
  MemHandle block = bytes.empty() ? 0 : MemNewCopy(bytes.data(), static_cast<int32_t>(bytes.size()));
  if (!block) {
    p->arg = kOleNoBlock;
    return 0;
  }
  if (p->stateCallback) {
    // A tag given in wparam wins; a zero wparam means the tag 1.
    const int32_t tag = p->wparam ? static_cast<int32_t>(p->wparam) : kStateTagOwn;
    if (const int32_t error = p->stateCallback(p->ptr, tag, &block)) p->arg = static_cast<uint16_t>(error);
  }
  // The callback got the address of the handle, so what is freed here is the handle it left there.
  MemFree(block);
  return 0;
}

int32_t LoadContents(DisplayObject* o, ObjectParams* p) {
  // A restored record's handle is another run's (or a copy's): it names nothing here.
  OleRecordFree(o);
  StoreU32LE(ObjectBytes(o) + kOleRecordObject, 0);
  if (!p) return 0;
  MemHandle block = 0;
  if (p->stateCallback) {
    const int32_t tag = p->wparam ? static_cast<int32_t>(p->wparam) : kStateTagOwn;
    if (const int32_t error = p->stateCallback(p->ptr, tag, &block)) p->arg = static_cast<uint16_t>(error);
  }
  if (!block) {
    // An error code already in arg, such as the callback's, is kept; kOleNoBlock only fills in
    // when there is none.
    if (!p->arg) p->arg = kOleNoBlock;
    return 0;
  }
  const auto* bytes = static_cast<const uint8_t*>(MemLock(block));
  if (bytes) OleRecordLoad(o, bytes, static_cast<size_t>(MemSize(block)));
  MemUnlock(block);
  // The block is this function's to free once loaded: the record's object keeps its bytes and
  // picture in vectors of its own.
  MemFree(block);
  return 0;
}

}  // namespace

// The pointer belongs to the table and dies when the record is freed or loaded again, so look it
// up anew instead of keeping it.
OleObjectRecord* OleRecordContents(DisplayObject* o) {
  if (!o || ObjectSize(o) < kOleRecordSize) return nullptr;
  auto& all = Objects().byHandle;
  const auto at = all.find(HandleOf(o));
  if (at == all.end()) return nullptr;
  // The object follows the record: its bounds are the record's.
  at->second->bounds = ObjectBounds(o);
  return at->second.get();
}

// The old object goes first, so a block that fails the checks leaves the record with handle 0 and
// no object. On success the block's bounds replace the record's, and the settings are copied
// before the handle is written.
int32_t OleRecordLoad(DisplayObject* o, const uint8_t* block, size_t length) {
  if (!o || ObjectSize(o) < kOleRecordSize) return 0;
  OleRecordFree(o);
  auto part = std::make_unique<OleObjectRecord>();
  if (!OleObjectLoad(block, length, part.get())) return 0;
  SetObjectBounds(o, part->bounds);
  CopySettings(o, *part);
  OleObjects& objects = Objects();
  // Each load takes a fresh number: reloading a record that held handle 1, when next is 2, gives
  // it handle 2 and leaves 1 unused.
  const uint32_t handle = objects.next++;
  objects.byHandle[handle] = std::move(part);
  StoreU32LE(ObjectBytes(o) + kOleRecordObject, handle);
  return 1;
}

int32_t MakeOleObjectRecord(uint8_t record[kOleRecordSize], uint16_t classFlags, const uint8_t* block,
                            size_t length) {
  std::memset(record, 0, kOleRecordSize);
  // The size has to be in place before OleRecordLoad, which turns away records shorter than 118
  // bytes.
  StoreU16LE(record + kObjSize, kOleRecordSize);
  DisplayObject* o = AsObject(record);
  SetObjectProc(o, OleObjectProc);
  // Bits outside the class mask are dropped, and a record given no class becomes a background one.
  const uint16_t cls = classFlags & kObjClassMask;
  SetObjectFlags(o, static_cast<uint16_t>((cls ? cls : kObjClassBackground) | kObjLive));
  return OleRecordLoad(o, block, length);
}

int32_t OleRecordFree(DisplayObject* o) {
  if (!o || ObjectSize(o) < kOleRecordSize) return 0;
  auto& all = Objects().byHandle;
  const auto at = all.find(HandleOf(o));
  // The handle is cleared only after the lookup has used it, and also when it names nothing, so
  // the record ends without an object on both paths.
  StoreU32LE(ObjectBytes(o) + kOleRecordObject, 0);
  if (at == all.end()) return 0;
  const int32_t had = OleObjectFree(at->second.get());
  all.erase(at);
  return had;
}

size_t OleRecordObjectsAlive() { return Objects().byHandle.size(); }

// Handles the messages that concern the object and passes the others to the default procedure.
// Paint, free and closing do their own part first and then go on to the default as well.
int32_t OleObjectProc(DisplayObject* o, uint16_t message, void* parameter) {
  auto* p = static_cast<ObjectParams*>(parameter);
  switch (message) {
    case kMsgPaint:
      Paint(o, p);
      return DisplayObjectDefaultProc(o, message, parameter);
    case kMsgHitTest:
      // A stored object is never open in a window of its own nor in place.
      if (!p || !Contains(ObjectBounds(o), p->x, p->y)) return 0;
      p->id = ObjectId(o);
      // A hit answers -1 with the record's id in p->id; a miss answers 0 and leaves p->id alone.
      return -1;
    case kMsgMouseDown: {
      if (!p || !Contains(ObjectBounds(o), p->x, p->y)) return 0;
      const OleObjectRecord* part = WithObject(o);
      // The trigger verb has no server to run it: the click is the object's all the same.
      if (part && OleTriggerFires(*part, p->arg)) return 1;
      return DisplayObjectDefaultProc(o, message, parameter);
    }
    case kMsgSetBounds:
      if (p) {
        SetObjectBounds(o, p->rect);
        // Called only for its side effect, which copies the new bounds into the object.
        OleRecordContents(o);
      }
      return 0;
    case kMsgFree:
      OleRecordFree(o);
      return DisplayObjectDefaultProc(o, message, parameter);
    case kMsgClosing:
      OleDeactivateCurrent();
      return DisplayObjectDefaultProc(o, message, parameter);
    case kMsgSaveState:
      return SaveContents(o, p);
    case kMsgRestoreState:
      return LoadContents(o, p);
    default:
      return DisplayObjectDefaultProc(o, message, parameter);
  }
}

// ---- The system-function operations.

int32_t OleRecordVerbCount(DisplayObject*) { return 0; }

int32_t OleRecordGetVerb(DisplayObject*, int32_t, char* buffer, int32_t size) {
  // The buffer is ended at its first character, so a caller that ignores the 0 still reads a
  // valid, empty text.
  EmptyText(buffer, size);
  return 0;
}

// The name is not looked at; the answer only tells whether the record holds an object.
int32_t OleRecordDoVerbByName(DisplayObject* o, const char*) { return WithObject(o) ? 1 : 0; }

int32_t OleRecordIconize(DisplayObject* o, int32_t) { return WithObject(o) ? 1 : 0; }

int32_t OleRecordSetAutoUpdate(DisplayObject* o, int32_t) { return WithObject(o) ? 1 : 0; }

int32_t OleRecordUpdateNow(DisplayObject* o) {
  if (!WithObject(o)) return 0;
  SendObjectMessage(o, kMsgQueueLayer, nullptr);
  return 1;
}

int32_t OleRecordSetTrigger(DisplayObject* o, int32_t trigger) {
  OleObjectRecord* part = WithObject(o);
  if (!part) return 0;
  OleObjectSetTrigger(part, static_cast<uint16_t>(trigger));
  // The settings exist twice, in the object and in the record's bytes, and the two must agree
  // after any change.
  CopySettings(o, *part);
  return 1;
}

int32_t OleRecordGetTrigger(DisplayObject* o) { return OleObjectGetTrigger(WithObject(o)); }

int32_t OleRecordSetTriggerVerb(DisplayObject* o, const char*) { return WithObject(o) ? 1 : 0; }

int32_t OleRecordGetTriggerVerb(DisplayObject*, char* buffer, int32_t size) {
  EmptyText(buffer, size);
  return 0;
}

int32_t OleObjectIsInPlaceActive(DisplayObject*) { return 0; }
int32_t OleDeactivateCurrent() { return 1; }
int32_t OleFocusInPlaceWindow() { return 1; }
void OleUpdateInPlaceRects() {}

plat::LRESULT OleForwardPaletteChanged(plat::HWND, plat::UINT, plat::WPARAM, plat::LPARAM, int32_t* handled) {
  // Reporting 0 leaves the palette message for the caller to process.
  if (handled) *handled = 0;
  return 0;
}
