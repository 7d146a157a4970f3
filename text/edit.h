// Edit records: the rich-text object behind every text the runtime shows or edits.
//
// A record is one zero-filled movable block holding an EditRecord header; the public operations take the
// block's handle (an EditHandle), lock the header on entry and unlock it before returning. The header's own
// block is never resized, so its address stays put for the record's life: Text()'s entries, which pass
// EditRecord pointers, convert with EditRecordOf / EditHandleOf.
//
// The four inner blocks (characters, style entries, line entries, runs) are locked together by a counted
// lock (EditLockTables / EditUnlockTables); between operations every block is unlocked and may move, and the
// header's table pointers are null.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/mem32_w.h"
#include "platform/core.h"
#include "text/services.h"

using EditHandle = MemHandle;

#pragma pack(push, 1)
// One per change of paragraph or character style; entry 0 starts at character 0. The entry of a character
// is the last one whose first character is at or before it.
struct StyleEntry {
  int16_t first;
  int32_t baselineShift;  // pixels: positive raises, negative lowers; set by the layout
  uint16_t style;         // text style id of the record's file slot
  uint16_t flags;         // kStyleEntryHidden
};
// One laid-out line. The table holds count + 1 entries: the last is a sentinel whose first character is
// the text length and whose top is the bottom of the last line.
struct LineEntry {
  int16_t first;
  int32_t top;
  int32_t x;
  int32_t baseline;
};
#pragma pack(pop)
static_assert(sizeof(StyleEntry) == 10);
static_assert(sizeof(LineEntry) == 14);

constexpr uint16_t kStyleEntryHidden = 1;
constexpr uint16_t kDefaultEntryStyle = 2;  // the one entry of a new record

// Relayout-from values besides a character index.
constexpr int16_t kRelayoutAll = -1;
constexpr int16_t kRelayoutMoved = -3;  // only moved: the pending offset applies to every line
constexpr int16_t kLayoutValid = 0x7FFF;

// Defaults of a new record.
constexpr uint16_t kDefaultLineSpacing = 0x7000;
constexpr uint16_t kDefaultDrawMode = 4;
constexpr uint32_t kDefaultBackground = 0xFFFFFF;
constexpr uint16_t kDefaultFrameStyle = 1;
constexpr int32_t kUnboundedBottom = 32000;
// Insertions are cut so that the length stays at most this after them.
constexpr int32_t kEditMaxInsertLength = 32766;

// Scrolling reports the area to repaint through this hook when it is set.
using EditInvalidateHook = void (*)(EditHandle edit, void* data, const plat::RECT* area);

struct EditRecord {
  plat::RECT dest;  // layout rectangle; a bottom of kUnboundedBottom: height follows the text
  plat::RECT view;  // visible rectangle
  uint16_t lineSpacing;

  MemHandle textHandle;
  char* text;  // while the tables are locked
  int16_t length;

  MemHandle styleHandle;
  StyleEntry* styles;
  int16_t styleCount;

  MemHandle lineHandle;
  LineEntry* lines;
  int16_t lineCount;  // lines; the table holds lineCount + 1 entries

  MemHandle runHandle;
  TextRun* runs;  // in insertion order
  int16_t runCount;

  int16_t selStart, selEnd;
  MemHandle pendingStyles;  // IdSet of style ids chosen while the selection is empty
  uint32_t pendingActive;
  plat::HDC operationDC;  // the DC of the operation under way, 0 between operations
  int32_t drawSavedDC;    // the DC state saved by EditBeginDraw, 0 outside drawing
  uint32_t active;
  uint32_t caretShown;
  uint32_t caretAtLineEnd;
  int16_t relayoutFrom;
  int16_t tableLocks;
  uint16_t drawMode;
  int16_t anchorStart, anchorEnd;
  uint32_t wordSelection;
  uint32_t background;  // COLORREF
  int32_t pendingDx, pendingDy;
  plat::HWND window;
  uint16_t fileSlot;
  uint16_t frameStyle;
  MemHandle scrollHandle;  // the scroll-bar attachment, 0 without a scroll bar
  void* scroll;            // its address while locked
  uint32_t fixedHeight;
  EditInvalidateHook invalidateHook;
  void* invalidateData;
  uint32_t keepStyleEntries;
  uint32_t sourceMetrics;
  uint32_t sourcePlatform;
  uint32_t moduleDraw;
  uint16_t antiAliasing;  // word kEditAntiAliasWord of the original header
  // Kept by the buffer edits for the layout (text/editlayout.h, EditNoteChange): the characters from
  // layoutNoteEnd on are as they were at the last layout, shifted, while layoutNoteCheck (0: no note)
  // still matches the record.
  int16_t layoutNoteEnd;
  uint64_t layoutNoteCheck;
};

// ---- handles and pointers ---------------------------------------------------------------------------------
EditRecord* EditRecordOf(EditHandle edit);     // the header's address (null for 0)
EditHandle EditHandleOf(const EditRecord* edit);  // 0 for null or a pointer that is no record's header
// Header lock of the public operations.
EditRecord* EditLock(EditHandle edit);
void EditUnlock(EditHandle edit);

// ---- life cycle -------------------------------------------------------------------------------------------
// 0 when any allocation fails; nothing stays allocated then.
EditHandle EditCreate(const plat::RECT& dest, const plat::RECT& view, uint16_t fileSlot, plat::HWND window);
void EditFree(EditHandle edit);
// Counted lock of the four inner blocks (locked header). Unlocking at count 0 does nothing.
void EditLockTables(EditRecord* edit);
void EditUnlockTables(EditRecord* edit);

// The inner blocks, for resizing.
enum class EditTable { kText, kStyles, kLines, kRuns };
// Resizes one inner block to bytes (locked header), whether the tables are locked or not: a locked block is
// unlocked for the move and locked again, its address in the header updated. 1, or 0 (unchanged) when the
// block cannot grow.
int EditResizeTable(EditRecord* edit, EditTable table, int32_t bytes);
// Room for count elements of the table (grows only); 1, or 0 when it cannot grow.
int EditReserve(EditRecord* edit, EditTable table, int32_t count);

// Locks the header alone for one scope (a public operation's lock).
class EditHeaderLock {
 public:
  explicit EditHeaderLock(EditHandle edit) : handle_(edit), edit_(EditLock(edit)) {}
  ~EditHeaderLock() {
    if (edit_) EditUnlock(handle_);
  }
  EditHeaderLock(const EditHeaderLock&) = delete;
  EditHeaderLock& operator=(const EditHeaderLock&) = delete;
  EditRecord* get() const { return edit_; }
  explicit operator bool() const { return edit_ != nullptr; }

 private:
  EditHandle handle_;
  EditRecord* edit_;
};

// Locks the header and the tables for one scope.
class EditTablesLock {
 public:
  explicit EditTablesLock(EditHandle edit);
  ~EditTablesLock();
  EditTablesLock(const EditTablesLock&) = delete;
  EditTablesLock& operator=(const EditTablesLock&) = delete;
  EditRecord* get() const { return edit_; }
  EditRecord* operator->() const { return edit_; }
  explicit operator bool() const { return edit_ != nullptr; }

 private:
  EditHandle handle_;
  EditRecord* edit_;
};

// ---- accessors --------------------------------------------------------------------------------------------
uint16_t EditFileSlot(EditHandle edit);
int16_t EditTextLength(EditHandle edit);
// A new block with the characters of [max(from, 0), min(to, length)) and a closing zero; a reversed range
// gives the empty text; 0 when out of memory.
MemHandle EditCopyText(EditHandle edit, int32_t from, int32_t to);
// The same range into buffer with a closing zero; gives the number of characters copied.
int32_t EditCopyTextToBuffer(EditHandle edit, int32_t from, int32_t to, char* buffer);
void EditGetSelection(EditHandle edit, int32_t* start, int32_t* end);
void EditGetViewRect(EditHandle edit, plat::RECT* out);
void EditSetViewRect(EditHandle edit, const plat::RECT& rect);
void EditGetDestRect(EditHandle edit, plat::RECT* out);
plat::HDC EditCurrentDC(EditHandle edit);
uint16_t EditGetDrawMode(EditHandle edit);
uint32_t EditGetModuleDraw(EditHandle edit);
uint16_t EditFrameStyle(EditHandle edit);
// The view rectangle grown by one pixel on each side for frame style 2 and more. A scroll bar's width and
// height adjustment are added by the scroll-bar attachment once it exists.
void EditFrameRect(EditHandle edit, plat::RECT* out);
uint32_t EditIsActive(EditHandle edit);
void EditInvalidateLayout(EditHandle edit);
uint16_t EditAntiAliasing(EditHandle edit);
plat::HWND EditWindow(EditHandle edit);
int16_t EditRelayoutFrom(EditHandle edit);

// Lowers relayout-from to position (locked header; negative positions count as 0). -1 stays (everything is
// to be laid out); a pending move (-3) is applied to the lines first, so that it is not lost.
void EditLowerRelayout(EditRecord* edit, int32_t position);
// Applies a pending move (relayout-from -3) to every line entry, sentinel included (tables locked).
void EditApplyPendingMove(EditRecord* edit);

// ---- layout (the layout module provides it) ---------------------------------------------------------------
// Lays the record out from relayout-from (locked header; the tables may be locked or not), measuring on the
// header's operation DC or, when it is 0, the desktop's. changed (or null) gets the area whose pixels
// changed; updateScroll asks for the scroll range to be updated. Gives the text bottom.
int32_t RecalcLines(EditRecord* edit, plat::RECT* changed, int32_t updateScroll);
