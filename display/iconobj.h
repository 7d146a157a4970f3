// Icon display objects: display objects that belong to an icon, named by an ObjectKey (icon, sub id),
// ending in the 174-byte IconObjectTail (kind, key, sequence, layer, motion state, mover, class,
// auto-erase, last positioning icon). All of them share IconObjectProc, which hands each message to the
// kind's procedure; kinds are registered by index 0 to 10 so that a saved list stores a small number.
// Icon objects lie in the global list in layer order: a later object in front of the earlier ones of
// its layer, layer 0x100000 in front of everything.
#pragma once
#include <cstddef>
#include <cstdint>

#include "display/dobject.h"

struct ObjectKey {
  uint32_t icon = 0;
  uint16_t sub = 0;
};

// Tail offsets (from the tail's start, 174 bytes before the record's end).
constexpr size_t kIconTailSize = 174;
constexpr size_t kTailKind = 0;
constexpr size_t kTailIcon = 4;
constexpr size_t kTailSub = 8;
constexpr size_t kTailSequence = 10;
constexpr size_t kTailLayer = 12;
constexpr size_t kTailMotion = 16;  // the 144-byte motion state; its first u32 is the motion mode
constexpr size_t kTailMotionSize = 144;
constexpr size_t kTailMover = 160;
constexpr size_t kTailClass = 164;
constexpr size_t kTailAutoErase = 166;
constexpr size_t kTailLastPositioner = 170;

constexpr uint32_t kMotionTimed = 0;
constexpr uint32_t kMotionDragged = 1;
constexpr uint32_t kMotionAtRest = 2;

constexpr int32_t kLayerFrontMost = 0x100000;
constexpr int32_t kObjectKinds = 11;
// The icon option that erases lower layers when its main object is created.
constexpr uint32_t kAttrErasePrevious = 0x2030001;

// Kinds. Index 0 is DisplayObjectDefaultProc; the others register as their modules are built.
void RegisterObjectKind(int32_t index, DisplayObjectProc proc);
int32_t KindIndexOfProc(DisplayObjectProc proc);         // 0 when absent
DisplayObjectProc KindProcOfIndex(int32_t index);       // the default for an index outside 0 to 10 or empty

// The tail of an icon object.
uint8_t* IconTail(DisplayObject* o);
const uint8_t* IconTail(const DisplayObject* o);
int IsIconObject(const DisplayObject* o);
ObjectKey IconObjectKey(const DisplayObject* o);
int32_t IconObjectLayer(const DisplayObject* o);
uint16_t IconObjectSequence(const DisplayObject* o);
void SetIconObjectSequence(DisplayObject* o, uint16_t sequence);
uint32_t IconObjectMotionMode(const DisplayObject* o);
uint32_t IconObjectAutoErase(const DisplayObject* o);
void SetIconObjectAutoErase(DisplayObject* o, uint32_t autoErase);
DisplayObjectProc IconObjectKind(const DisplayObject* o);

// What the animation module does for icon objects; null entries until it exists.
struct IconMotionHooks {
  void (*FreeMotionPaths)(DisplayObject* o) = nullptr;
  void (*PauseTimedMotion)(DisplayObject* o, int32_t resume) = nullptr;
  void (*SaveMotionPaths)(DisplayObject* o, ObjectParams* p) = nullptr;
  void (*RestoreMotionPaths)(DisplayObject* o, ObjectParams* p) = nullptr;
  void (*StartMotionTask)() = nullptr;
};
IconMotionHooks& IconMotion();

// Walk callbacks give 0 to stop.
using IconObjectWalk = int32_t (*)(DisplayObject* o, uintptr_t a, uintptr_t b);

// record: the kind's header and data (size counting them) with 174 bytes of room after them.
uint32_t CreateIconObject(uint8_t* record, DisplayObjectProc kind, uint32_t icon, uint16_t sub, uint16_t paintClass,
                          int32_t layer);
int32_t IconObjectProc(DisplayObject* o, uint16_t message, void* parameter);
// On success the global list stays locked once more; the caller unlocks it. On failure it is unlocked.
DisplayObject* FindIconObject(uint32_t icon, uint16_t sub);
DisplayObject* GetIconObjectById(uint32_t id);
void UnlockDisplayList();
int32_t IconObjectExists(uint32_t icon, uint16_t sub);
int32_t GetIconObjectRect(uint32_t icon, uint16_t sub, plat::RECT* out);
int32_t GetIconObjectCentre(uint32_t icon, uint16_t sub, plat::POINT* out);
// Icon objects that are not dead, front to back (Back: back to front); out is where the walk stopped.
void ForEachDisplayObject(IconObjectWalk callback, uintptr_t a, uintptr_t b, ObjectKey* out);
void ForEachDisplayObjectBack(IconObjectWalk callback, uintptr_t a, uintptr_t b, ObjectKey* out);
// Non-zero while a walk runs (painting waits).
uint32_t DisplayWalksRunning();
void EraseIconObject(uint32_t icon, uint16_t sub);
void HideIconObject(uint32_t icon, uint16_t sub);
void RedrawIconObject(uint32_t icon, uint16_t sub, uint16_t paintClass);
// Message 77's default: the object moves to the paint class and its area is queued.
void RedrawObject(DisplayObject* o, uint16_t paintClass);
uint32_t SetObjectLayer(uint32_t icon, uint16_t sub, int32_t layer, uint16_t mode);
void ApplyIconLayer(uint32_t icon, uint16_t sub);
// The object after which, walking back from the front, the layers drop below threshold.
uint32_t FindInsertPoint(int32_t threshold, uint16_t classMask, uint32_t skipId);
void EraseLowerLayers(int32_t layer);
void SetObjectMover(DisplayObject* o, uint32_t mover);
void FindObjectUnderPoint(int32_t x, int32_t y, ObjectKey* key);
void UpdateObjectOver(int32_t x, int32_t y, ObjectKey* out);
int32_t AnyRolloverObjects();
int32_t IsMainObjectSubId(int16_t sub);
int32_t KeepObjectSizeOnMove(DisplayObject* o, uint16_t message, ObjectParams* p);
// Before the list is stored: the kind becomes its index and the procedure word 0.
void SaveObjectKind(DisplayObject* o);
// After it is reloaded: icon objects get their procedures back; anything else dies at the next sweep.
void RestoreObjectProcs(DisplayObject* o);
