// Group objects and the shapes placed in them. A group is a display object that owns an ordered list of
// member display objects (the display icon's object, the function-picture container): it forwards
// messages to them, moves and scales them with itself, draws them and stores and loads them, each
// member's procedure written as its index in the group-object table. Line, rectangle and oval objects
// are the shape members; each carries its 48-byte pen at byte 50.
//
// The 14 bytes at offset 50 of a group record name its member list: a u32 slot of a program-wide table
// of record lists (the list's block and lock count cannot live in a record that moves and is saved),
// valid only for the group record that took it (its id is kept beside the slot).
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/dmlist.h"
#include "display/dobject.h"

constexpr size_t kGroupMembers = 50;
constexpr size_t kGroupMembersSize = 14;

// Shape members.
constexpr size_t kShapePen = 50;
constexpr size_t kShapeRecordSize = 98;  // rectangles and ovals
constexpr size_t kLineRecordSize = 116;
constexpr size_t kLineX1 = 98;
constexpr size_t kLineY1 = 102;
constexpr size_t kLineX2 = 106;
constexpr size_t kLineY2 = 110;
constexpr size_t kLineHandle = 114;
// Text members (display/textobj.h) are 140 bytes; their edit handle at 98 is never valid in a stored list.
constexpr size_t kTextMemberSize = 140;
constexpr size_t kTextMemberEdit = 98;
// Messages 66 and 67: the member list is the group's tagged block 1; the n-th member's own state (from 0)
// is handed to it with the tag 2 + n in the parameter's wparam.
constexpr int32_t kGroupStateTagMembers = 1;
constexpr int32_t kGroupStateTagFirstMember = 2;

// Message 11's modes for lines: move only the start or only the end point.
constexpr uint16_t kLineMoveStart = 9;
constexpr uint16_t kLineMoveEnd = 10;
// Message 32: the object covers what lies behind it.
constexpr uint16_t kMsgCoversBehind = 32;
// The group-object table's size.
constexpr int16_t kGroupTableSize = 7;
enum : int16_t {
  kGroupLine = 0,
  kGroupRect = 1,
  kGroupExternal = 2,
  kGroupOval = 3,
  kGroupText = 4,
  kGroupOle = 5,
  kGroupMedia = 6,
};

// The member list of a group record; null when it has none (or the words name no list of this record).
RecordList* GroupMembers(DisplayObject* group);
// The member list, made when there is none; null when out of memory.
RecordList* EnsureGroupMembers(DisplayObject* group);
// Frees the member list (its members get no message) and clears the words.
void FreeGroupMembers(DisplayObject* group);
// Appends a copy of a member record; its id, or 0.
uint32_t AddGroupMember(DisplayObject* group, uint8_t* record);

int32_t GroupObjectProc(DisplayObject* object, uint16_t message, void* parameter);
// Message 11's mirroring: the parameter's handle (arg 1 to 8) dragged to (x, y) across the anchor, the
// opposite handle on the saved bounds; 0 for a plain move (arg 0).
uint16_t GroupResizeFlips(const plat::RECT& saved, const ObjectParams* p);
// Bounds = the union of the members' rectangles (message 25 to each).
void UpdateGroupBounds(DisplayObject* group);
// Messages 66 and 67 for the members.
int32_t StoreGroupMembers(DisplayObject* group, ObjectParams* p);
int32_t LoadGroupMembers(DisplayObject* group, ObjectParams* p);

// The table: index 0 to 6, the default procedure for any other index or an empty entry; -1 for a
// procedure that is not in it. Entries 2, 5 and 6 (DLL-drawn, OLE and media objects) and 4 (text) are
// put there by their modules.
DisplayObjectProc GroupProcForIndex(int16_t index);
int16_t GroupIndexForProc(DisplayObjectProc proc);
void RegisterGroupMemberProc(int16_t index, DisplayObjectProc proc);

// A stored member list (message 67's block) is adopted only when this holds: the RecordList framing
// (opening and closing zero words, even sizes of at least the 50-byte header, the trailing size equal to
// the leading one), every member 98 (rectangle, oval), 116 (line), 140 (text) or 118 (OLE) bytes as its
// table index says, every index 0 to 6. Media and DLL-drawn members are not built here and are refused.
bool CheckStoredMembers(const uint8_t* block, size_t size);

int32_t LineObjectProc(DisplayObject* object, uint16_t message, void* parameter);
int32_t RectObjectProc(DisplayObject* object, uint16_t message, void* parameter);
int32_t OvalObjectProc(DisplayObject* object, uint16_t message, void* parameter);

// Shape member records (flags = the paint class with 0x10). record has kShapeRecordSize or
// kLineRecordSize bytes.
void MakeRectRecord(uint8_t* record, const DrawState& pen, const plat::RECT& r, uint16_t paintClass, bool oval);
void MakeLineRecord(uint8_t* record, const DrawState& pen, plat::POINT a, plat::POINT b, uint16_t paintClass);
DrawState ShapePen(const DisplayObject* shape);

// Kinds whose icon objects are groups (their nested lists are searched by RecordListFindIdDeep).
void RegisterGroupKind(DisplayObjectProc kind);
// Registers the table's shape entries and the nested-list finder; idempotent.
void InstallGroupObjects();
