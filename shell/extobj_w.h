// Display objects drawn by outside code: the objects 0x6000 makes (kinds 18, 20 and 24), whose procedure
// turns display-object messages into calls of the library entry, and the display-side requests of
// 0x6001 to 0x6003 and 0x600A.
//
// An object's record is the display header, the external record of shell/extapi_w (its head, name and
// data; the words at head offsets 32 and 34 hold its draw-update list and its second list) and the icon
// tail; it is an icon object of the creating icon with a sub id of its own (from 100 on), so one icon may
// own several.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"
#include "platform/core.h"

struct DisplayObject;
struct ObjectParams;

constexpr uint16_t kExternalFirstSub = 100;
constexpr size_t kExtDrawListAt = 32, kExtSecondListAt = 34;
// The code of message 28 that adds a rectangle to one of the object's update lists.
constexpr uint32_t kExternalAddRectCode = 0x7000;

// The tag the object's saved data goes under when the display state is saved (66) and read back (67).
constexpr int32_t kExternalStateTag = 1;
// Message 55 leaves the block its entry answered in the message block's spare words (at this offset of
// `kind4`, just after the state callback), for the caller to take and free.
constexpr size_t kExtNameBlockAt = 12;
constexpr int32_t kExternalArgUnlockable = 115;

// A movable block handed over by a library, made `size` bytes for the runtime's side: 0 and the block in
// *out, or 115 when it cannot be locked (an answer that is no block of ours) or resized.
int32_t ResizeExternalArg(MemHandle block, int32_t size, MemHandle* out);
MemHandle ExternalNameBlock(const ObjectParams& p);
void StoreExternalNameBlock(ObjectParams* p, MemHandle block);

// The external record inside an object's record.
uint8_t* ExternalRecordOf(DisplayObject* object);
int32_t ExternalDisplayObjectProc(DisplayObject* object, uint16_t message, void* parameter);
// Display().CreateProcDisplayObject: the object's id, 0 when none could be made.
int32_t CreateProcDisplayObject(const uint8_t* record, uint32_t size, uint32_t icon, uint16_t kind, uint32_t option);
// Display().SetFunctionContainerWord: the u32 8 bytes before the end of the function-picture container's
// record (kind 6, sub id 10: the tail's auto-erase word); -1 when the icon has no such object.
int32_t SetFunctionContainerWord(uint32_t icon, uint32_t word);
// 0x6001 (erase), 0x6002 (a user call: {u32 id, i32 word, u32 value}, the answer given back) and 0x6003
// ({u32 id, u32 list, RECT}: an area to draw again). Unknown ids do nothing.
plat::LRESULT EraseExternalObject(uint32_t id);
plat::LRESULT CallExternalObject(uint32_t code, const uint32_t* request);
void InvalidateExternalObject(const int32_t* request);
// Puts the two display entries in place.
void InstallExternalObjects();
