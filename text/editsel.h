// Typing into edit records and selecting in them: typed characters (double-byte characters arrive as two
// messages and go in together), editing and navigation keys with Shift and Ctrl, mouse selection by
// character or by word, the selection's highlight kept up to date by inverting only what changed, the
// system caret, activation and the input-method switch.
//
// One caret exists in the program: the record that shows it is its owner (EditRecord::caretShown) and the
// window and position are kept here.
#pragma once
#include <cstdint>

#include "platform/core.h"
#include "text/edit.h"

constexpr uint32_t kKeyCodeShift = 0x20000;
constexpr uint32_t kKeyCodeCtrl = 0x40000;
constexpr uint32_t kKeyBackspace = 8;
constexpr uint32_t kKeyPageUp = 0x10021;
constexpr uint32_t kKeyPageDown = 0x10022;
constexpr uint32_t kKeyEnd = 0x10023;
constexpr uint32_t kKeyHome = 0x10024;
constexpr uint32_t kKeyLeft = 0x10025;
constexpr uint32_t kKeyUp = 0x10026;
constexpr uint32_t kKeyRight = 0x10027;
constexpr uint32_t kKeyDown = 0x10028;
constexpr uint32_t kKeyDelete = 0x1002E;
// EditKeyTarget's answer for the end of the text; the selection setter clamps it.
constexpr int32_t kTextEnd = 0x7FFF;

// Highlight modes: the caret rectangles' gap flags of the range's two ends.
constexpr int32_t kInvertGapFrom = 1;
constexpr int32_t kInvertGapTo = 2;

// ---- public operations (handles) --------------------------------------------------------------------------
// Deletes the selection; with count > 0 the characters go in its place. A screen DC of the record's window
// measures meanwhile.
void EditDeleteSelection(EditHandle edit);
void EditReplaceSelection(EditHandle edit, const char* chars, int32_t count);
// 1 when the character was taken; control characters other than TAB and CR (and 0x7F) are refused with 0.
int32_t EditCharInput(EditHandle edit, plat::HDC dc, uint32_t character);
// Backspace, Delete and the navigation keys (KeyCode, with Shift and Ctrl); 1 when characters were deleted.
int32_t EditKey(EditHandle edit, plat::HDC dc, uint32_t key);
void EditMouseDown(EditHandle edit, plat::HDC dc, int32_t x, int32_t y, int32_t extend, int32_t word);
void EditMouseDrag(EditHandle edit, plat::HDC dc, int32_t x, int32_t y);
// Clamped; an inactive record asked for (0, length or more) selects everything.
void EditSetSelection(EditHandle edit, int32_t start, int32_t end);
void EditSetActive(EditHandle edit, plat::HDC dc, int32_t flag);
// Inverts the highlight of [from, to) into dc (gap flag on the start).
void EditInvertRange(EditHandle edit, plat::HDC dc, int32_t from, int32_t to);
void EditUpdateCaret(EditHandle edit);

// ---- on a locked header -----------------------------------------------------------------------------------
void SetSelectionLocked(EditRecord* edit, int32_t start, int32_t end);
// Inverts the highlight of [from, to) on the operation DC; mode holds the gap flags (kInvertGap*).
void InvertRangeLocked(EditRecord* edit, int32_t from, int32_t to, int32_t mode);
void UpdateCaretLocked(EditRecord* edit);
void EditDestroyCaret(EditRecord* edit);
// The selection's fixed end while it is extended.
int32_t EditSelectionAnchor(const EditRecord* edit);
// Where a navigation key moves position p to (kTextEnd for the end of the text). extending: p is the bound
// that moves (Shift held), else the selection's start.
int32_t EditKeyTarget(EditRecord* edit, int32_t p, uint32_t key, bool ctrl, bool extending);
void EditNavigationKey(EditRecord* edit, uint32_t key, bool shift, bool ctrl);

// Creates the system caret of that size for the window, moves it to (x, y), shows it and keeps the window and
// position as the caret's.
void CaretShow(plat::HWND window, int32_t x, int32_t y, int32_t width, int32_t height);
plat::HWND CaretOwnerWindow();

// The input-method library: loaded on the first activation on a double-byte system; a failure is kept, and
// editing goes on without the switch.
int32_t InputMethodLibraryFailed();
// Forgets the double-byte input buffer, the caret's window and the input-method state (tests).
void ResetEditInputState();
