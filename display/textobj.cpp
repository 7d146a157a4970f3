/*
 * Runs the text members of a display: builds each from stored text, hit-tests points against its
 * edit record and turns messages into hot-text actions, clicked-word variables and search marks. A
 * press on highlighting hot text stores a tracked range in the member's record; moves toggle its
 * inversion, and the release follows the link if the pointer is still inside.
 * TextDisplayObjectProc takes pointer and search messages and passes the others to
 * TextObjectBaseProc, which handles the window and saved state. The rollover flags are shared by
 * all text members, and InstallTextObjects connects this code to the display and search services.
 */
#include "display/textobj.h"

#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/clib.h"
#include "base/node.h"
#include "display/drawshape.h"
#include "display/groupobj.h"
#include "engine/navigate.h"
#include "display/screen_w.h"
#include "engine/services.h"
#include "engine/wordsearch.h"
#include "expr/embed.h"
#include "expr/eval.h"
#include "expr/sysvar.h"
#include "text/boolsearch.h"
#include "text/edit.h"
#include "text/editlayout.h"
#include "text/editscroll.h"

namespace {

uint32_t g_pointerOver = 0;
// Latch that keeps a rollover from starting again at each hit test while the pointer stays over
// it. With one latch for all members, going straight from one rollover run to another starts
// nothing new until ResetHotTextCursor releases it.
uint32_t g_rolloverTriggered = 0;
constexpr int32_t kErrNoMemory = 8;
// The tag handed to the state callback when the message's wparam is 0.
constexpr int32_t kStateTagText = 1;
constexpr size_t kWordBytes = 256;

uint8_t* Bytes(DisplayObject* o) { return ObjectBytes(o); }
uint32_t Icon(const DisplayObject* o) { return LoadU32LE(ObjectBytes(o) + kTextIcon); }

// The file whose styles the text's runs name: the library's for a library-linked icon.
uint16_t StyleFile(const DisplayObject* o) {
  // Icon 0 is not looked up, and an icon that resolves to nothing stands for itself.
  const uint32_t icon = Icon(o);
  const uint32_t resolved = icon ? ResolveLibraryRef(icon) : 0;
  return NodeWorld(resolved ? resolved : icon);
}

plat::POINT Displacement(const DisplayObject* o) { return TextObjectDisplacement(o); }

// The character under a presentation point, 0xFFFF none; a point between two runs whose styles differ in
// activation or cursor reaches neither.
uint16_t CharAtPoint(DisplayObject* o, int32_t x, int32_t y, uint16_t* style) {
  EditRecord* edit = TextObjectEdit(o);
  if (style) *style = 0;
  if (!edit) return kNoCharacter;
  // The edit record keeps its stored rectangle, so the member's offset comes off first: with a
  // member moved 30 to the right, a point at x 130 is tested at 100.
  const plat::POINT d = Displacement(o);
  TextServices& t = Text();
  int32_t between = 0;
  const uint16_t ch = t.EditPointToChar(edit, 0, x - d.x, y - d.y, 0, &between);
  if (ch == kNoCharacter) return ch;
  const uint16_t s = t.EditLineStyleAt(edit, ch);
  // The point lies between two characters, so the neighbour is asked for as well; the point is
  // refused only if the two styles differ and disagree on activation or cursor.
  if (between) {
    int32_t unused = 0;
    const uint16_t other = t.EditPointToChar(edit, 0, x - d.x, y - d.y, 2, &unused);
    if (other != kNoCharacter) {
      const uint16_t s2 = t.EditLineStyleAt(edit, other);
      const uint16_t file = StyleFile(o);
      if (s2 != s && (t.StyleOptionWord(s, file) != t.StyleOptionWord(s2, file) ||
                      t.StyleCursorNumber(s, file) != t.StyleCursorNumber(s2, file)))
        return kNoCharacter;
    }
  }
  // Written only for an accepted character; on every refusal the caller keeps the 0 set at the
  // top.
  if (style) *style = s;
  return ch;
}

void SetSysVarText(const char* name, const char* text) {
  const uint16_t id = SysVarIdByName(name);
  // A name with no variable gives id 0 and is passed over silently.
  if (!id) return;
  Value v{};
  if (SetValueText(&v, text)) SetSysVarValue(0, id, 0, &v);
  FreeValue(&v);
}

void SetSysVarInt(const char* name, int32_t number) {
  const uint16_t id = SysVarIdByName(name);
  if (!id) return;
  Value v{};
  SetValueInteger(number, &v);
  SetSysVarValue(0, id, 0, &v);
}

// Line, paragraph and word are handled separately: one that the point does not give leaves its
// variables at their earlier values instead of clearing them.
void SetClickedWordVariables(DisplayObject* o, int32_t x, int32_t y) {
  EditRecord* edit = TextObjectEdit(o);
  if (!edit) return;
  const plat::POINT d = Displacement(o);
  int32_t line = 0, paragraph = 0;
  char word[kWordBytes] = {};
  const int32_t length = Text().EditWordAtPoint(edit, x - d.x, y - d.y, &line, &paragraph, word, sizeof word);
  if (line) {
    SetSysVarInt("LineClicked", line);
    SetSysVarInt("LastLineClicked", line);
  }
  if (paragraph) {
    SetSysVarInt("ParagraphClicked", paragraph);
    SetSysVarInt("LastParagraphClicked", paragraph);
  }
  if (length > 0 && word[0]) {
    SetSysVarText("WordClicked", word);
    SetSysVarText("LastWordClicked", word);
  }
}

// Inverting the same range twice restores the pixels, so this one routine both shows and removes
// the highlight, with kTextHighlighted recording which state holds.
void InvertHotText(DisplayObject* o) {
  uint8_t* b = Bytes(o);
  EditRecord* edit = TextObjectEdit(o);
  const plat::HDC dc = edit ? Display().GetScreenDC() : 0;
  if (dc) {
    const plat::POINT d = Displacement(o);
    // The origin moves against the displacement: with d.x at 30 it goes to -30, and text laid out
    // at 100 is inverted at 130. The opposite call below puts the origin back before the DC is
    // released.
    OffsetDcWindowOrigin(dc, -d.x, -d.y);
    Text().EditInvertRange(edit, dc, LoadU16LE(b + kTextRangeStart), LoadU16LE(b + kTextRangeEnd));
    OffsetDcWindowOrigin(dc, d.x, d.y);
    Display().ReleaseScreenDC(Display().PresentationWindowHandle, dc);
  }
  StoreU32LE(b + kTextHighlighted, LoadU32LE(b + kTextHighlighted) ? 0 : 1);
}

// Widens the character to its whole hot range, puts that text in HotTextClicked, and only then
// follows the link, so the variable is already set when navigation starts.
void FollowHotText(DisplayObject* o, uint16_t character) {
  EditRecord* edit = TextObjectEdit(o);
  if (!edit) return;
  TextServices& t = Text();
  uint16_t start = character, end = static_cast<uint16_t>(character + 1);
  t.EditHotRange(edit, character, &start, &end);
  // One byte more than the range for the terminator: 5 to 12 needs 8 bytes. An empty range leaves
  // just the terminator, which sets the variable to an empty text.
  std::vector<char> text(static_cast<size_t>(end > start ? end - start : 0) + 1, '\0');
  if (end > start) t.EditCopyTextToBuffer(edit, start, end, text.data());
  SetSysVarText("HotTextClicked", text.data());
  uint8_t link[kLinkInfoSize] = {};
  if (t.LinkInfoAtText(Icon(o), edit, start, end, link) && TextLinks().NavigateTo) TextLinks().NavigateTo(Icon(o), link);
}

// A style without the highlight bit acts at once and tracks nothing. With it, the range is stored
// and inverted, and the link waits for HotTextMouseUp. The character must come from a successful
// CharAtPoint, which guarantees an edit record.
void HotTextBegin(DisplayObject* o, uint16_t character, uint16_t style) {
  TextServices& t = Text();
  if (!(t.StyleAttributeMask(style, StyleFile(o)) & kStyleBitHighlight)) {
    FollowHotText(o, character);
    return;
  }
  uint16_t start = character, end = static_cast<uint16_t>(character + 1);
  t.EditHotRange(TextObjectEdit(o), character, &start, &end);
  uint8_t* b = Bytes(o);
  StoreU16LE(b + kTextRangeStart, start);
  StoreU16LE(b + kTextRangeEnd, end);
  StoreU32LE(b + kTextTracking, 1);
  // Cleared first because InvertHotText flips it; the flag then ends at 1, matching the inverted
  // text.
  StoreU32LE(b + kTextHighlighted, 0);
  InvertHotText(o);
}

bool InTrackedRange(DisplayObject* o, int32_t x, int32_t y) {
  const uint16_t ch = CharAtPoint(o, x, y, nullptr);
  const uint8_t* b = Bytes(o);
  return ch != kNoCharacter && ch >= LoadU16LE(b + kTextRangeStart) && ch <= LoadU16LE(b + kTextRangeEnd);
}

// Packs the text and lends the block to the state callback. The return value is 0 in every case; a
// failure is reported through p->arg.
int32_t StoreText(DisplayObject* o, ObjectParams* p) {
  EditRecord* edit = TextObjectEdit(o);
  if (!p || !p->stateCallback || !edit) return 0;
  int32_t length = 0;
  MemHandle block = Text().EditPackAll(edit, &length);
  if (!block) {
    p->arg = kErrNoMemory;
    return 0;
  }
  const int32_t error = p->stateCallback(p->ptr, p->wparam ? static_cast<int32_t>(p->wparam) : kStateTagText, &block);
  // Freed whatever the callback returned, so the callback must not count on the handle afterwards.
  MemFree(block);
  if (error) p->arg = static_cast<uint16_t>(error);
  return 0;
}

// The old handle is cleared before any early return, so a failed restore leaves a member without
// text rather than one with a stale handle. The callback supplies the block and this function
// frees it.
int32_t LoadText(DisplayObject* o, ObjectParams* p, uint16_t file) {
  // The handle a stored record carries is not this run's.
  StoreU32LE(Bytes(o) + kTextEdit, 0);
  if (!p || !p->stateCallback) return 0;
  MemHandle block = 0;
  const int32_t error = p->stateCallback(p->ptr, p->wparam ? static_cast<int32_t>(p->wparam) : kStateTagText, &block);
  if (error) p->arg = static_cast<uint16_t>(error);
  if (!block) return 0;
  const auto* bytes = static_cast<const uint8_t*>(MemLock(block));
  EditRecord* edit = bytes ? Text().EditUnpack(bytes, MemSize(block), file, Display().PresentationWindowHandle) : nullptr;
  MemUnlock(block);
  MemFree(block);
  StoreU32LE(Bytes(o) + kTextEdit, EditHandleOf(edit));
  return 0;
}

}  // namespace

// Built on the first call and returned by reference, so an entry replaced by a caller stays
// replaced. Users in this code test an entry for null before calling it.
TextObjectLinks& TextLinks() {
  static TextObjectLinks links = [] {
    TextObjectLinks l;
    l.NavigateTo = [](uint32_t, const uint8_t* bytes) {
      const LinkInfo link = LinkInfoFromBytes(bytes);
      NavigateTo(&link);
    };
    l.IsSearchHighlightOn = IsSearchHighlightOn;
    l.GetPieceSearchOptions = GetPieceSearchOptions;
    return l;
  }();
  return links;
}

// The record holds a 32-bit handle, not a pointer, and it is looked up again at each use. Null
// means no member or no text, and callers must check for it.
EditRecord* TextObjectEdit(const DisplayObject* text) {
  return text ? EditRecordOf(LoadU32LE(ObjectBytes(text) + kTextEdit)) : nullptr;
}

// The member is assembled in a local record and added to the group last, so its fields, marks,
// values and bounds must be settled before AddGroupMember.
uint32_t CreateTextDisplayObject(const uint8_t* stored, int32_t length, uint32_t icon, uint16_t file,
                                 uint16_t depthFlags, uint32_t updateOption, DisplayObject* group, plat::RECT* frame,
                                 uint16_t partIndex, const plat::RECT& recordRect) {
  InstallTextObjects();
  uint8_t record[kTextObjectSize] = {};
  StoreU16LE(record + kObjSize, kTextObjectSize);
  DisplayObject* o = AsObject(record);
  SetObjectProc(o, TextDisplayObjectProc);
  // Only the class bits are taken from depthFlags; when they are all zero the member goes to the
  // background class.
  const uint16_t cls = depthFlags & kObjClassMask;
  SetObjectFlags(o, static_cast<uint16_t>((cls ? cls : kObjClassBackground) | kObjLive));
  StoreU32LE(record + kTextIcon, icon);
  StoreU16LE(record + kTextPart, partIndex);
  TextServices& t = Text();
  EditRecord* edit = stored && length > 0 ? t.EditUnpack(stored, length, file, Display().PresentationWindowHandle) : nullptr;
  StoreU32LE(record + kTextEdit, EditHandleOf(edit));
  if (edit) {
    // A scrolling field keeps its own height; the height of any other text follows its contents.
    StoreU32LE(record + kTextFollows, t.EditIsScrolling(edit) ? 0 : 1);
    // A scrolling field is laid out with its range: the view spans the whole text and the bar's height
    // adjustment keeps the field's own height.
    if (t.EditIsScrolling(edit)) EditRecalcAndRedraw(EditHandleOf(edit), 0, nullptr, 1, 0, 0);
    // Needs the icon and part stored above, since search hits are matched against them. The
    // highlight broadcast cannot reach this member yet, so the marks are made here.
    ApplySearchMarks(o, 1, TextLinks().GetPieceSearchOptions ? TextLinks().GetPieceSearchOptions() : 0);
    if (CountEmbeddedValues(edit) > 0) {
      // Evaluated before the bounds are measured, so the height is worked out from the text with
      // its values filled in.
      RefreshEmbeddedValues(edit, icon, kEmbedEvaluate);
      uint16_t lowest = 0;
      int16_t highest = 0;
      // Ids are compared as signed numbers: a lowest of 0xFFFE counts as -2, so with a highest of
      // 3 six triggers are added, -2 to 3.
      if (updateOption && GetEmbeddedIdRange(edit, &lowest, &highest))
        for (int32_t id = static_cast<int16_t>(lowest); id <= highest; ++id)
          Engine().AddTrigger(kTriggerKindDisplay, icon, id, 0, 0);
    }
  }
  plat::RECT bounds{0, 0, 0, 0};
  if (edit) t.EditViewRectWithScroll(edit, &bounds);
  if (RectIsEmpty(bounds)) bounds = recordRect;
  SetObjectBounds(o, bounds);
  if (edit) {
    // A height that follows the text takes the laid-out text's; what the layout queued is dropped (the
    // member is not on the list yet).
    TextObjectRecalc(o, 0);
    SetObjectOwnList(o, 0);
    SetObjectLayerList(o, 0);
    bounds = TextObjectFrameRect(o);
  }
  if (frame) *frame = bounds;
  const uint32_t id = AddGroupMember(group, record);
  // A member that was not added has no owner for its edit record, so it is released here.
  if (!id && edit) t.EditFree(edit);
  return id;
}

// Besides reporting the cursor, this hit test starts rollover hot text, whose option word is 2; 0
// and 1 are left to HotTextMouseDown.
int32_t HotTextAtPoint(DisplayObject* o, uint16_t* file, int32_t x, int32_t y) {
  uint16_t style = 0;
  const uint16_t ch = CharAtPoint(o, x, y, &style);
  if (ch == kNoCharacter) return 0;
  TextServices& t = Text();
  const uint16_t styleFile = StyleFile(o);
  const uint32_t attributes = t.StyleAttributeMask(style, styleFile);
  if ((attributes & kStyleBitHotText) && t.StyleOptionWord(style, styleFile) == 2) {
    g_pointerOver = 1;
    if (!g_rolloverTriggered) {
      // Latched before the action begins, because HotTextBegin may follow the link at once and a
      // hit test made meanwhile must not start it again.
      g_rolloverTriggered = 1;
      HotTextBegin(o, ch, style);
    }
    return -1;
  }
  if (attributes & kStyleBitCursor) {
    // Cursor number 0 falls through to the default, -1; *file is written only when a real cursor
    // is returned.
    if (const uint16_t cursor = t.StyleCursorNumber(style, styleFile)) {
      if (file) *file = styleFile;
      return cursor;
    }
  }
  return -1;
}

// The clicked-word variables and the click point are stored for every press, hot or not. A result
// of 0 lets the caller pass the press on to TextObjectBaseProc.
int32_t HotTextMouseDown(DisplayObject* o, int32_t x, int32_t y, uint32_t doubleClick) {
  SetClickedWordVariables(o, x, y);
  StoreU32LE(Bytes(o) + kTextClickX, static_cast<uint32_t>(x));
  StoreU32LE(Bytes(o) + kTextClickY, static_cast<uint32_t>(y));
  uint16_t style = 0;
  const uint16_t ch = CharAtPoint(o, x, y, &style);
  if (ch == kNoCharacter) return 0;
  TextServices& t = Text();
  const uint16_t file = StyleFile(o);
  if (!(t.StyleAttributeMask(style, file) & kStyleBitHotText)) return 0;
  // Any nonzero click value counts as 1, so option 0 answers a single click and option 1 a double
  // one; a rollover's 2 matches neither.
  if (t.StyleOptionWord(style, file) != (doubleClick ? 1 : 0)) return 0;
  HotTextBegin(o, ch, style);
  return 1;
}

void HotTextDragMove(DisplayObject* o, int32_t x, int32_t y) {
  const uint8_t* b = Bytes(o);
  if (!LoadU32LE(b + kTextTracking)) return;
  // Inverts only when position and highlight disagree: leaving the range while highlighted turns
  // it off, and further moves outside change nothing.
  if (InTrackedRange(o, x, y) != (LoadU32LE(b + kTextHighlighted) != 0)) InvertHotText(o);
}

void HotTextMouseUp(DisplayObject* o, int32_t x, int32_t y) {
  uint8_t* b = Bytes(o);
  if (!LoadU32LE(b + kTextTracking)) return;
  // The highlight and tracking are ended before the link is followed, so navigation finds the
  // member at rest. The stored range stays, and the test below still uses it.
  if (LoadU32LE(b + kTextHighlighted)) InvertHotText(o);
  StoreU32LE(b + kTextTracking, 0);
  if (InTrackedRange(o, x, y)) FollowHotText(o, LoadU16LE(b + kTextRangeStart));
}

// Marks every occurrence of the last search's words (those outside a "not") in the text.
bool MarkSearchTerms(EditRecord* edit, uint16_t mark) {
  const std::string words = LastSearchWords();
  std::vector<uint16_t> code;
  BoolSearchCompile(words.c_str(), &code);
  const int32_t length = Text().EditTextLength(edit);
  if (length <= 0) return false;
  std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
  Text().EditCopyTextToBuffer(edit, 0, length, text.data());
  const char* begin = text.data();
  const char* end = begin + length;
  bool marked = false;
  int depth = 0;
  // Walks the compiled search: a "not" bracket takes one entry, and/or two, a word four. An
  // unknown code ends the walk.
  for (size_t k = 0; k < code.size();) {
    switch (code[k]) {
      case kBoolNotOpen: ++depth; ++k; continue;
      case kBoolNotClose: --depth; ++k; continue;
      case kBoolAnd: case kBoolOr: k += 2; continue;
      case kBoolWord: break;
      default: k = code.size(); continue;
    }
    // A word entry must be complete: at k 0 the code needs at least 4 entries.
    if (k + 3 >= code.size()) break;
    const size_t offset = code[k + 1], count = code[k + 2];
    k += 4;
    // Offset and count point into the search words: 4 and 3 in "cat dog" give "dog", and 4 + 3
    // just fits its length of 7. Words inside a "not" are skipped.
    if (depth > 0 || offset + count > words.size() || !count) continue;
    const std::string term = words.substr(offset, count);
    for (const char* p = begin; p < end;) {
      if (const char* q = MatchWildcard(p, end, term.c_str(), 1, 0, 1); q && q > p) {
        Text().EditMarkRange(edit, static_cast<int32_t>(p - begin), static_cast<int32_t>(q - begin), 1, mark);
        marked = true;
        // Moves on by one character even after a match, so overlapping occurrences are marked too.
        p = SkipChar(p, end);
      } else {
        p = SkipChar(p, end);
      }
    }
  }
  return marked;
}

// Returns 1 only when marks were set or removed, which the caller uses to decide on a redraw.
int32_t ApplySearchMarks(DisplayObject* o, uint32_t on, uint16_t mark) {
  uint8_t* b = Bytes(o);
  EditRecord* edit = TextObjectEdit(o);
  if (!edit) return 0;
  if (on) {
    if (!TextLinks().IsSearchHighlightOn || !TextLinks().IsSearchHighlightOn()) return 0;
    bool marked = false;
    SearchHit hit;
    for (int32_t n = 1; GetSearchHit(&hit, n); ++n) {
      if (hit.icon != Icon(o)) continue;
      // Such a hit is not tied to a part, so the search words are looked for in this text directly
      // and the remaining hits are not read.
      if (hit.object == kSearchNoText) {
        marked = MarkSearchTerms(edit, mark) || marked;
        break;
      }
      if (hit.object != LoadU16LE(b + kTextPart) || hit.where == kSearchMatchKeywords) continue;
      RefreshEmbeddedValues(edit, Icon(o), kEmbedEvaluate);
      // The hit's end is its last character, while the marked range stops before its end: a hit
      // from 5 to 8 is marked as 5 to 9.
      Text().EditMarkRange(edit, hit.start, hit.end + 1, 1, mark);
      marked = true;
    }
    if (marked) StoreU32LE(b + kTextSearchMarked, 1);
    return marked ? 1 : 0;
  }
  // Without marks of its own the member has nothing to remove, and the 0 spares a redraw.
  if (!LoadU32LE(b + kTextSearchMarked)) return 0;
  Text().EditMarkRange(edit, 0, kEditMaxChars, 0, 0);
  StoreU32LE(b + kTextSearchMarked, 0);
  return 1;
}

// Meant to come before a round of hit tests, with ResetHotTextCursor after it: a rollover hit in
// between sets the flag again and keeps the latch, while a round without one frees the rollover to
// fire again.
void ClearHotTextOver() { g_pointerOver = 0; }

void ResetHotTextCursor() {
  if (!g_pointerOver) g_rolloverTriggered = 0;
}

int32_t TextObjectBaseProc(DisplayObject* o, uint16_t message, void* parameter) {
  auto* p = static_cast<ObjectParams*>(parameter);
  switch (message) {
    case kMsgShown:
      // The window is attached before the shared handler sees the message; on closing it is
      // likewise detached first.
      if (EditRecord* edit = TextObjectEdit(o)) EditSetWindow(EditHandleOf(edit), Display().PresentationWindowHandle);
      return TextObjectHandler(o, message, parameter);
    case kMsgClosing:
      if (EditRecord* edit = TextObjectEdit(o)) EditSetWindow(EditHandleOf(edit), 0);
      return TextObjectHandler(o, message, parameter);
    case kMsgSaveState:
      return StoreText(o, p);
    case kMsgRestoreState:
      return LoadText(o, p, StyleFile(o));
    default:
      return TextObjectHandler(o, message, parameter);
  }
}

int32_t TextDisplayObjectProc(DisplayObject* o, uint16_t message, void* parameter) {
  auto* p = static_cast<ObjectParams*>(parameter);
  switch (message) {
    case kMsgMouseMoved:
      if (p) HotTextDragMove(o, p->x, p->y);
      return 0;
    case kMsgMouseUp:
      if (p) HotTextMouseUp(o, p->x, p->y);
      return 0;
    case kMsgMouseDown:
      // The click count travels in the parameter's arg word, as the mouse tracking sends it.
      if (p && HotTextMouseDown(o, p->x, p->y, p->arg)) return 1;
      return TextObjectBaseProc(o, message, parameter);
    case kMsgPointOver: {
      if (!p || p->arg != 0) return 0;
      uint16_t file = 0;
      const int32_t cursor = HotTextAtPoint(o, &file, p->x, p->y);
      // The default cursor's -1 is stored as 0xFFFFFFFF. Only 0, no character under the point,
      // makes the message report a miss.
      p->id = static_cast<uint32_t>(cursor);
      p->result = file;
      return cursor != 0 ? 1 : 0;
    }
    case kMsgSearchHighlight:
      if (p && ApplySearchMarks(o, p->wparam, p->arg)) SendObjectMessage(o, kMsgQueueLayer, nullptr);
      return 0;
    default:
      return TextObjectBaseProc(o, message, parameter);
  }
}

void InstallTextObjectServices() {
  DisplayServices& d = Display();
  d.DisplayObjectFlags = [](DisplayObject* o) -> uint16_t { return o ? ObjectFlags(o) : 0; };
  d.ObjectDefaultProc = DisplayObjectDefaultProc;
  d.GetObjectBounds = ObjectBounds;
  d.SetObjectBounds = SetObjectBounds;
  // List 0 is the object's own dirty list and any other number its layer's. An area outside the
  // window is queued nowhere, yet the display is still marked dirty.
  d.QueueObjectArea = [](DisplayObject* o, int32_t list, const plat::RECT& area) {
    plat::RECT clipped;
    const plat::RECT window = DisplayWindowRect();
    if (o && plat::IntersectRect(&clipped, &area, &window)) {
      if (list == 0) {
        SetObjectOwnList(o, AddDirtyRect(ObjectOwnList(o), clipped));
      } else {
        SetObjectLayerList(o, AddDirtyRect(ObjectLayerList(o), clipped));
      }
    }
    SetDisplayDirty(1);
  };
  d.ClipToOwnList = [](DisplayObject* o, const plat::RECT& area, plat::HDC dc) -> int32_t {
    return o ? ClipToRectList(ObjectOwnList(o), &area, dc) : 0;
  };
  d.GetWindowRect = DisplayWindowRect;
  d.MarkDisplayChanged = [] { SetDisplayDirty(1); };
  d.InvalidateWindowArea = [](const plat::RECT* area, uint16_t paintClass) {
    if (area) InvalidateWindowArea(*area, paintClass);
  };
  d.TextObjectBaseProc = TextObjectBaseProc;
  d.TextObjectEdit = TextObjectEdit;
  d.SetTextObjectEdit = [](DisplayObject* o, EditRecord* edit) {
    if (o) StoreU32LE(Bytes(o) + kTextEdit, EditHandleOf(edit));
  };
}

// Runs again for each text member created, so every step must bear repeating; the member procedure
// is registered only if the table does not already hold it.
void InstallTextObjects() {
  InstallTextObjectServices();
  InstallGroupObjects();
  SearchLinks().BroadcastHighlight = [](uint16_t on, uint16_t options) {
    // The fields must match what the kMsgSearchHighlight case reads: wparam for on or off, arg for
    // the mark options.
    ObjectParams p;
    p.wparam = on;
    p.arg = options;
    SendToFlaggedObjects(GlobalDisplayList(), 0, kMsgSearchHighlight, &p);
  };
  if (GroupProcForIndex(kGroupText) != TextDisplayObjectProc) RegisterGroupMemberProc(kGroupText, TextDisplayObjectProc);
}
