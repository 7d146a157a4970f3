// Display objects: the records of the one program-wide display list, kept back to front, each with a
// message procedure. Drawing, hit testing, moving, erasing and saving are messages (0 to 85) carrying an
// ObjectParams; whatever a kind does not handle goes to DisplayObjectDefaultProc.
//
// The record is a RecordList record (size and id are the list's own words) with a fixed header, the
// kind's data after it. It is stored with the run state, so the header is read and written by offset.
// The procedure word holds a 32-bit id from the procedure registry, never an address.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/dmlist.h"
#include "display/dirtyrect.h"
#include "display/services.h"

// Header offsets.
constexpr size_t kObjSize = 0;
constexpr size_t kObjId = 2;
constexpr size_t kObjProc = 6;
constexpr size_t kObjFlags = 10;
constexpr size_t kObjBounds = 12;
constexpr size_t kObjOwnList = 28;
constexpr size_t kObjLayerList = 30;
constexpr size_t kObjSpare = 32;
constexpr size_t kObjRecordedRect = 34;
constexpr size_t kObjHeaderSize = 50;

// Flag bits.
constexpr uint16_t kObjClassBackground = 0x0002;
constexpr uint16_t kObjClassObjects = 0x0004;
constexpr uint16_t kObjClassScreen = 0x0008;
constexpr uint16_t kObjClassMask = 0x000E;
constexpr uint16_t kObjLive = 0x0010;
constexpr uint16_t kObjDead = 0x0020;
constexpr uint16_t kObjCutOut = 0x0040;
constexpr uint16_t kObjGreyBox = 0x0100;
constexpr uint16_t kObjRollover = 0x0200;

// Messages with a default of their own.
enum : uint16_t {
  kMsgPaint = 0,
  kMsgHitTest = 1,
  kMsgMouseMoved = 3,
  kMsgMouseUp = 4,
  kMsgMouseDown = 6,
  kMsgQueueOwn = 7,
  kMsgQueueLayer = 8,
  kMsgTakeLayerList = 9,
  kMsgSetBounds = 11,
  kMsgFree = 12,
  kMsgMoved = 13,
  kMsgAnimate = 15,
  kMsgMoveTo = 16,
  kMsgRoute = 17,
  kMsgForgetOwnList = 23,
  kMsgGetBounds = 25,
  kMsgMovedTo = 26,
  kMsgErase = 27,
  kMsgOutside = 28,
  kMsgFind = 29,
  kMsgRepaintsAlone = 32,
  kMsgDrawRect = 33,
  kMsgSweepNotice = 37,
  kMsgShown = 38,
  kMsgClosing = 39,
  kMsgHighlight = 40,
  kMsgPointOver = 47,
  kMsgSearchHighlight = 48,
  kMsgGetRecordedRect = 58,
  kMsgGetInteractiveRect = 59,
  kMsgFocus = 62,
  kMsgPause = 65,
  kMsgSaveState = 66,
  kMsgRestoreState = 67,
  kMsgMediaImport = 74,
  kMsgSetClass = 77,
  kMsgKey = 78,
  kMsgPointerEnters = 79,
  kMsgPointerLeaves = 80,
  kMsgPointerOver = 81,
  kMsgIdleTick = 82,
  kMsgDepthChanged = 83,
  kMsgMouseUp2 = 84,
  kMsgScreenAreas = 85,
};
constexpr uint16_t kMsgLast = 85;

// Message 13's position callback: (2, {u32 id, RECT recordedRect} little-endian, 20).
using PositionCallback = void (*)(int32_t code, const uint8_t* record, int32_t length);
constexpr int32_t kPositionRecordSize = 20;
// Messages 66 and 67: the save or restore callback with the record's context and a tagged block.
using ObjectStateCallback = int32_t (*)(void* context, int32_t tag, MemHandle* block);

// A message's parameters, value-initialised by the sender. Never stored, so its words are native;
// the named fields keep the record's order and the stretches between them are the kinds'.
struct ObjectParams {
  int32_t x = 0, y = 0;
  DirtyRectList list = 0;
  uint16_t arg = 0;
  plat::HDC dc = 0;
  plat::RECT rect = {0, 0, 0, 0};
  uint32_t id = 0;
  intptr_t result = 0;                      // the routed answer (17), the window message's lParam (78)
  DisplayFindCallback findCallback = nullptr;  // 29: the search callback
  uint8_t kind1[16] = {};
  uint8_t drawMode = 0;
  uint8_t kind2[95] = {};
  void* ptr = nullptr;
  PositionCallback positionCallback = nullptr;  // 13
  uint8_t kind3[10] = {};
  ObjectStateCallback stateCallback = nullptr;  // 66, 67
  uint8_t kind4[16] = {};
  uint32_t wparam = 0;
};

// The procedure registry: an id (from 1) for each procedure, so records carry 32-bit words.
uint32_t DisplayProcId(DisplayObjectProc proc);
DisplayObjectProc DisplayProcOfId(uint32_t id);  // null for 0 or an unknown id

// Header fields.
inline uint8_t* ObjectBytes(DisplayObject* o) { return reinterpret_cast<uint8_t*>(o); }
inline const uint8_t* ObjectBytes(const DisplayObject* o) { return reinterpret_cast<const uint8_t*>(o); }
inline DisplayObject* AsObject(uint8_t* record) { return reinterpret_cast<DisplayObject*>(record); }
uint16_t ObjectSize(const DisplayObject* o);
uint32_t ObjectId(const DisplayObject* o);
uint16_t ObjectFlags(const DisplayObject* o);
void SetObjectFlags(DisplayObject* o, uint16_t flags);
plat::RECT ObjectBounds(const DisplayObject* o);
void SetObjectBounds(DisplayObject* o, const plat::RECT& r);
DirtyRectList ObjectOwnList(const DisplayObject* o);
void SetObjectOwnList(DisplayObject* o, DirtyRectList list);
DirtyRectList ObjectLayerList(const DisplayObject* o);
void SetObjectLayerList(DisplayObject* o, DirtyRectList list);
plat::RECT ObjectRecordedRect(const DisplayObject* o);
uint32_t ObjectProcId(const DisplayObject* o);
void SetObjectProc(DisplayObject* o, DisplayObjectProc proc);
// The object's procedure; DisplayObjectDefaultProc for a word that names none.
DisplayObjectProc ObjectProc(const DisplayObject* o);

// Sends a message through the object's own procedure.
int32_t SendObjectMessage(DisplayObject* o, uint16_t message, void* parameter);

// The global list and its program-wide flags.
RecordList* GlobalDisplayList();
void FreeGlobalDisplayList();
int32_t DisplayDirty();
void SetDisplayDirty(int32_t dirty);
uint16_t RolloverPresent();
void SetRolloverPresent(uint16_t present);
// The window rectangle (presentation coordinates) that clips every queued area.
plat::RECT DisplayWindowRect();
void SetDisplayWindowRect(const plat::RECT& r);

// Queues an area of the window, clipped to the window rectangle, on the paint layers from a paint class
// upward (2 background, 4 objects, 8 screen; any other class queues nothing) and marks the display dirty.
// The painter (screen_w) keeps the layers.
void InvalidateWindowArea(const plat::RECT& r, uint16_t paintClass);

// The colour the grey box of message 0 draws against: the piece's background.
uint32_t PieceBackgroundColour();

int32_t DisplayObjectDefaultProc(DisplayObject* object, uint16_t message, void* parameter);

// List operations (a null list means the global one).
int32_t SendDisplayObjectMessage(uint32_t id, uint16_t message, void* parameter);
uint32_t FindDisplayObject(RecordList* list, DisplayFindCallback callback, void* data);
int32_t EraseDisplayObject(DisplayObject* object);
void SendToFlaggedObjects(RecordList* list, uint16_t mask, uint16_t message, void* parameter);
// Removes the dead records (message 12 first); nothing while anybody holds the list locked.
// Direction 1 from the first record, 0 from the last.
int32_t SweepDisplayObjects(RecordList* list, int32_t direction);
int32_t InvalidateObjectRect(DisplayObject* object, const plat::RECT& r);
int32_t InvalidateObjectRect2(DisplayObject* object, const plat::RECT& r);
// The list must be locked for these two.
int32_t ObjectIsAfter(RecordList* list, const DisplayObject* target, const DisplayObject* start);
int32_t ObjectCoveredLater(RecordList* list, DisplayObject* object, const DisplayObject* stop, const plat::RECT& r);
// Moves an object before another (0: to the end) by inserting a copy; the object keeps its id. 0 on failure.
uint32_t MoveObjectInList(RecordList* list, uint32_t id, uint32_t beforeId);
