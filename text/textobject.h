// Text objects: the display object that shows one edit record in the presentation window (the text of a
// Display or Interaction icon, and the text-entry field). TextObjectHandler answers the display list's
// messages: drawing, hit testing, the two dirty lists, layout, new bounds, embedded values and freeing;
// what it does not handle goes to the display's default procedure.
//
// The object's record starts with the 140-byte text display object (its offsets below, fixed because group
// members are stored). The edit record keeps its own rectangles: when the object was moved without new
// bounds (a dragged display), it draws and points through the offset of the object's bounds from the view
// (TextObjectDisplacement); new bounds (message 11) move the record to them.
//
// The display-object header is reached through Display() (the display list is built after this module).
#pragma once
#include <cstddef>
#include <cstdint>

#include "display/services.h"
#include "platform/core.h"
#include "text/edit.h"

// The text display object's layout.
constexpr size_t kTextEdit = 98;          // u32 edit handle
constexpr size_t kTextFollows = 102;      // u32: the height follows the text
constexpr size_t kTextSpare = 106;        // u32
constexpr size_t kTextIcon = 110;         // u32
constexpr size_t kTextPart = 114;         // u16
constexpr size_t kTextClickX = 116;       // i32
constexpr size_t kTextClickY = 120;       // i32
constexpr size_t kTextTracking = 124;     // u32
constexpr size_t kTextHighlighted = 128;  // u32
constexpr size_t kTextRangeStart = 132;   // u16
constexpr size_t kTextRangeEnd = 134;     // u16
constexpr size_t kTextSearchMarked = 136; // u32
constexpr size_t kTextObjectSize = 140;

// Messages of their own.
constexpr uint16_t kTextMsgRefreshValues = 20;  // id: the icon (0: the object's own), arg: the mode
constexpr uint16_t kTextMsgSetValue = 21;       // id: the embedded id, ptr: the Value (null: all evaluated anew)
constexpr uint16_t kTextMsgKind = 49;           // always 2
constexpr uint16_t kTextMsgRelayout = 60;
constexpr uint16_t kTextKindAnswer = 2;

int32_t TextObjectHandler(DisplayObject* object, uint16_t message, void* parameter);

EditHandle TextObjectEditHandle(const DisplayObject* object);
// Where the object's bounds stand against the record's view (with its scroll bar).
plat::POINT TextObjectDisplacement(const DisplayObject* object);
// The record's frame rectangle where the object shows it.
plat::RECT TextObjectFrameRect(const DisplayObject* object);

// Unpacks a stored text (length bytes) into the object's record; the height follows the text unless the
// record keeps a fixed height. 1 when the record was made.
int32_t TextObjectAttachEdit(const uint8_t* stored, int32_t length, uint16_t fileSlot, plat::HWND window,
                             DisplayObject* object);
// The whole text as a stored text (a new block, its size in *size); 0 when it cannot.
MemHandle TextObjectStore(DisplayObject* object, int32_t* size);
int32_t TextObjectWordAtPoint(DisplayObject* object, int32_t x, int32_t y, int32_t* line, int32_t* paragraph,
                              char* word, int32_t size);
// Lays the record out; the object follows a text-following height, and the area that changed goes to the
// dirty list its draw mode and growth call for.
void TextObjectRecalc(DisplayObject* object, plat::HDC dc);
// 0, or the layout's error (8002 too many lines, 8 out of memory) with the bounds unchanged.
int32_t TextObjectSetBounds(DisplayObject* object, int32_t left, int32_t top, int32_t right, int32_t bottom);
void TextObjectDrawFrame(DisplayObject* object, plat::HDC dc);
// The scroll notification's invalidate hook while a text object's bar is tracked.
void TextObjectScrollInvalidate(EditHandle edit, void* object, const plat::RECT* area);
// 1 while a text object's scroll bar follows the mouse.
int32_t TextObjectTracking();

// The word under a point (within the view), its line number and paragraph number from 1, cut to size - 1
// characters with a NUL. 1 when the point is on a character; the outputs are 0 and empty otherwise.
int32_t EditWordAtPoint(EditHandle edit, plat::HDC dc, int32_t x, int32_t y, int32_t* line, int32_t* paragraph,
                        char* word, int32_t size);
