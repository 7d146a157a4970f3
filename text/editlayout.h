// Layout of an edit record: its characters and style entries become the line table (RecalcLines, in
// text/editlayout.cpp), and positions map to points and back (PointToChar, EditCaretRect).
//
// Widths come from the style fonts on the record's operation DC (the desktop's when there is none). Every
// sum of widths and heights is carried in 64 bits and pinned to the i32 range, so hostile indents, tab
// stops, spacing words or rectangles cannot wrap a coordinate.
//
// Justified lines: the width left over is spread over the gaps between the words after the line's last TAB.
// Where those extra pixels sit is decided in one place (JustifiedLine / LineCharX below) and used by the
// caret, the highlight, hit testing and drawing alike: a gap's extra width is added after its last blank,
// so the start of the next word moves right by it. With the gap flag (hit-test mode 2, the caret's gap
// flag) a position just after a widened gap is placed before the widening, and a point inside the
// widening hits the gap's last blank.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/core.h"
#include "text/edit.h"

// The counted inner lock for one scope, on a locked header.
class EditTablesHeld {
 public:
  explicit EditTablesHeld(EditRecord* e) : e_(e) { EditLockTables(e_); }
  ~EditTablesHeld() { EditUnlockTables(e_); }
  EditTablesHeld(const EditTablesHeld&) = delete;
  EditTablesHeld& operator=(const EditTablesHeld&) = delete;

 private:
  EditRecord* e_;
};

// Built for the style entry that holds a position; in memory only.
struct ParagraphFormat {
  uint16_t alignment = 0;  // 0 left, 1 centred, 2 right, 3 justified
  int32_t firstIndent = 0;  // clamped: firstIndent + left indent >= 0, firstIndent <= right - left - 20
  int32_t leftEdge = 0;     // destination left + the style's left indent
  int32_t rightEdge = 0;    // destination right - the style's right indent
  int16_t tabCount = 0;
  int32_t tabOrigin = 0;  // destination left
  MemHandle tabStops = 0;  // i32 stops from the origin (negative: decimal); the style owns the block
};

constexpr uint16_t kAlignLeft = 0;
constexpr uint16_t kAlignCentre = 1;
constexpr uint16_t kAlignRight = 2;
constexpr uint16_t kAlignJustify = 3;

// Last layout error values.
constexpr int32_t kLayoutOutOfMemory = 8;
constexpr int32_t kLayoutTableFull = 8002;
// The line table never passes this many entries (sentinel included): 65535 bytes of 14-byte entries.
constexpr int32_t kMaxLineEntries = 65535 / static_cast<int32_t>(sizeof(LineEntry));
// Texts this long show the wait cursor during a full layout.
constexpr int32_t kWaitCursorLength = 5001;
constexpr int32_t kNoHit = 0xFFFF;  // PointToChar mode 0 and 2: right of a line or below the text

// FitLine modes.
constexpr int32_t kFitLayout = 0;
constexpr int32_t kFitMeasure = 1;
constexpr int32_t kFitMeasureGaps = 3;

// ---- public operations (handles) --------------------------------------------------------------------------
// Lays the record out; dc 0 measures on the desktop's DC. force lays out every line. Gives the text bottom.
int32_t EditRecalcAndRedraw(EditHandle edit, plat::HDC dc, plat::RECT* changed, int32_t scroll, int32_t force,
                            int32_t secondScroll);
int32_t EditLastLayoutError();  // 0, 8 or 8002
void EditSetDestRect(EditHandle edit, const plat::RECT& rect);
// mode 0 strict, 1 nearest, 2 strict with the gap rule; justified (or null) is set for a justified paragraph.
int32_t EditPointToChar(EditHandle edit, plat::HDC dc, int32_t x, int32_t y, int32_t mode, int32_t* justified);
// Whether the last hit test moved its answer forward to the nearer boundary.
int32_t EditHitRoundedForward();

// ---- on a locked header (the tables are locked inside as needed) ------------------------------------------
void ParagraphFormatAt(EditRecord* edit, int32_t character, ParagraphFormat* out);
// Pixel width of [from, from + count) in the fonts of their style entries; hidden entries measure 0.
int32_t MeasureText(EditRecord* edit, int32_t from, int32_t count);
// Fits [start, start + count) into *width pixels from the x a line starting at start has. Layout mode gives
// the next line's first character; the measuring modes give the characters that fit from start. *width
// comes back as the width left over.
int32_t FitLine(EditRecord* edit, const ParagraphFormat& format, int32_t start, int32_t count, int32_t mode,
                int32_t* width);
// The baseline and next top of a line starting at top (and the entries' baseline shifts).
void LineMetrics(EditRecord* edit, int32_t from, int32_t to, int32_t top, int32_t* baseline, int32_t* nextTop);
int32_t PointToChar(EditRecord* edit, int32_t x, int32_t y, int32_t mode, int32_t* justified);
// The one-pixel-wide caret rectangle of a position.
void EditCaretRect(EditRecord* edit, int32_t character, plat::RECT* out, int32_t gapFlag);
// The rectangles covering [from, to): on one line the one between the two caret rectangles; across lines the
// first line from from's x to right, the lines between from left to right, the last line from left to to's x.
// gapFrom and gapTo are the caret rectangles' gap flags. Gives the number of rectangles (0 to 3) in out.
int32_t RangeRects(EditRecord* edit, int32_t from, int32_t to, int32_t gapFrom, int32_t gapTo, int32_t left,
                   int32_t right, plat::RECT out[3]);
int32_t EditLineOfChar(EditRecord* edit, int32_t character);  // 0-based
int32_t EditLineAtY(EditRecord* edit, int32_t y);
// The word boundary before (backward) or after a position; strict stops only at blanks.
int32_t EditWordBoundary(EditRecord* edit, int32_t character, int32_t backward, int32_t strict);

// ---- what the buffer edits tell the layout ---------------------------------------------------------------
// A relayout goes on to the end of the text unless it knows where the text stopped changing: the buffer edits
// note the first character after which the text is as it was at the last layout, with a check word over the
// record (its length, relayout state, rectangle, spacing, style entries and the unchanged characters), so
// that a change made by any other code voids the note. With a valid note the layout stops at the first line
// of a paragraph starting after that point whose old line it finds, and shifts the old lines after it.
struct LayoutNote {
  bool valid = false;  // a note or a laid-out record before the change
  int32_t end = 0;     // the unchanged characters' start before the change
};
LayoutNote EditNoteBefore(EditRecord* edit);  // locked header, before a change
// After a change of [at, at + removed) into [at, at + added).
void EditNoteChange(EditRecord* edit, const LayoutNote& before, int32_t at, int32_t removed, int32_t added);

// ---- justified lines --------------------------------------------------------------------------------------
// The placement of one laid-out line: its characters [first, end) and, for a justified line, each widened
// gap as the position just after its blanks and the pixels it gains.
struct JustifiedGap {
  int32_t end;    // first character of the word after the gap
  int32_t extra;  // pixels added after the gap's last blank
};
struct LinePlacement {
  int32_t line = 0;
  int32_t first = 0;
  int32_t end = 0;  // the next line's first character
  int32_t x = 0;
  bool justified = false;  // alignment 3 and not the last line of its paragraph
  ParagraphFormat format;
  std::vector<JustifiedGap> gaps;
};
// The placement of line index line (tables locked).
void PlaceLine(EditRecord* edit, int32_t line, LinePlacement* out);
// Gap i (1-based) of gaps sharing surplus pixels: the running total rounded, never negative, the last gap
// taking what remains.
int32_t NextGapWidth(int32_t surplus, int32_t gaps, int32_t i, int32_t soFar);
// The x of position p of the placed line (first <= p <= end).
int32_t LineCharX(EditRecord* edit, const LinePlacement& line, int32_t p, bool gapRule);
// Every character boundary of a placed line from first to end with its x, in order, placed as the caret
// and hit tests place them (a widened gap's pixels before the word after it), so drawing lands where they
// point (tables locked).
struct LinePoint {
  int32_t pos;
  int32_t x;
};
std::vector<LinePoint> LinePoints(EditRecord* edit, const LinePlacement& line);
// Whether the TAB at position tab of a placed line, reached at x, moves to a tab stop; without one it
// takes the width of a blank.
bool TabReachesStop(EditRecord* edit, const LinePlacement& line, int32_t x, int32_t tab);
