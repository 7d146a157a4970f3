// The text subsystem's start-up: its entries in Text(), its record converters and the font descriptions'
// services. Until this runs every entry keeps its "nothing there" default.
#include <algorithm>

#include "base/swap.h"
#include "text/edit.h"
#include "text/editbuf.h"
#include "text/editclip.h"
#include "text/editdraw.h"
#include "text/editlayout.h"
#include "text/editscroll.h"
#include "text/editsel.h"
#include "text/editruns.h"
#include "text/fontlayer_w.h"
#include "text/fontmap.h"
#include "text/fonttables.h"
#include "text/hotlink.h"
#include "text/services.h"
#include "text/storedtext.h"
#include "text/styles.h"
#include "text/textobject.h"

namespace {

// The record's bytes, bounded by its block and its loaded size.
template <typename F>
int WithRecordBytes(RecordBuffer* r, F convert) {
  // The block stays locked only while convert runs, so convert must not keep the pointer. If the
  // lock fails, convert is not called and the result is the same 0 as after a conversion, so the
  // caller cannot tell the two apart.
  auto* p = static_cast<uint8_t*>(MemLock(r->data));
  if (!p) return 0;
  const int32_t block = MemSize(r->data);
  // The smaller of the two sizes wins: a 100-byte block with 120 bytes recorded as loaded gives
  // 100, and a 120-byte block with 100 loaded gives 100. A negative block size counts as 0, since
  // casting it to size_t would turn it into a huge bound.
  const size_t size = std::min<size_t>(block > 0 ? static_cast<size_t>(block) : 0, r->loaded_size);
  convert(p, size);
  MemUnlock(r->data);
  return 0;
}

}  // namespace

// Fills the entries that ask about styles, hot text and packed text. Each lambda turns the
// EditRecord pointer back into a handle and passes it to the edit function.
// InstallEditScreenServices must run later, because it assigns EditViewRectWithScroll again and
// the last assignment stays.
void InstallTextStyleServices() {
  TextServices& t = Text();
  // This version answers with EditGetViewRect and holds only until InstallEditScreenServices
  // replaces it.
  t.EditViewRectWithScroll = [](EditRecord* edit, plat::RECT* out) {
    if (!out) return;
    *out = plat::RECT{0, 0, 0, 0};
    if (const EditHandle h = EditHandleOf(edit)) EditGetViewRect(h, out);
  };
  t.EditLineStyleAt = [](EditRecord* edit, uint16_t character) -> uint16_t {
    return EditLineStyleAt(EditHandleOf(edit), character);
  };
  t.EditHotRange = [](EditRecord* edit, uint16_t character, uint16_t* start, uint16_t* end) -> int32_t {
    int32_t s = 0, e = 0;
    // The span goes into locals first, so the caller's start and end stay untouched when there is
    // no hot text. Either pointer may be null.
    if (!EditHotTextSpanAt(EditHandleOf(edit), character, &s, &e)) return 0;
    if (start) *start = static_cast<uint16_t>(s);
    if (end) *end = static_cast<uint16_t>(e);
    return 1;
  };
  t.EditMarkRange = [](EditRecord* edit, int32_t start, int32_t end, int32_t flag, uint32_t value) {
    EditMarkRange(EditHandleOf(edit), start, end, flag, value);
  };
  t.EditPackAll = [](EditRecord* edit, int32_t* length) -> MemHandle {
    return EditPackRange(EditHandleOf(edit), 0, kEditMaxChars, 0, length);
  };
  t.StyleAttributeMask = [](uint16_t style, uint16_t file) -> uint32_t { return StyleAttributeMask(style, file); };
  // The style function returns a single byte, so the upper eight bits of this answer are zero.
  t.StyleOptionWord = [](uint16_t style, uint16_t file) -> uint16_t { return StyleOptionWord(style, file); };
  t.StyleCursorNumber = [](uint16_t style, uint16_t file) -> uint16_t { return StyleCursorNumber(style, file); };
}


// Fills the drawing, hit-testing, selection, input and scrolling entries. Where the edit function
// takes a rectangle by reference or fills an output, the wrapper handles null pointers and sets a
// default result before it looks at the handle.
void InstallEditScreenServices() {
  TextServices& t = Text();
  t.EditDraw = [](EditRecord* edit, plat::HDC dc, const plat::RECT* area) { EditDraw(EditHandleOf(edit), dc, area); };
  t.EditInvertRange = [](EditRecord* edit, plat::HDC dc, uint16_t start, uint16_t end) {
    EditInvertRange(EditHandleOf(edit), dc, start, end);
  };
  t.EditPointToChar = [](EditRecord* edit, plat::HDC dc, int32_t x, int32_t y, int32_t mode,
                         int32_t* between) -> uint16_t {
    // Cleared before the handle test, so a caller without a valid record still reads 0 here.
    if (between) *between = 0;
    const EditHandle h = EditHandleOf(edit);
    if (!h) return kNoCharacter;
    const int32_t p = EditPointToChar(h, dc, x, y, mode, between);
    // Only positions that hold a character are returned. With 10 characters, 9 is returned as it
    // is, while 10, the position after the last one, becomes kNoCharacter, as does a negative
    // result.
    return p < 0 || p >= EditTextLength(h) ? kNoCharacter : static_cast<uint16_t>(p);
  };
  t.EditWordAtPoint = [](EditRecord* edit, int32_t x, int32_t y, int32_t* line, int32_t* paragraph, char* buffer,
                         int32_t size) -> int32_t {
    return EditWordAtPoint(EditHandleOf(edit), 0, x, y, line, paragraph, buffer, size);
  };
  // Replaces the entry set by InstallTextStyleServices, this time using EditViewRectWithScroll. A
  // null record still yields an empty rectangle.
  t.EditViewRectWithScroll = [](EditRecord* edit, plat::RECT* out) {
    if (!out) return;
    *out = plat::RECT{0, 0, 0, 0};
    if (const EditHandle h = EditHandleOf(edit)) EditViewRectWithScroll(h, out);
  };
  t.EditIsScrolling = [](EditRecord* edit) -> int32_t { return EditIsScrolling(EditHandleOf(edit)); };

  t.EditCreate = [](const plat::RECT* dest, const plat::RECT* view, uint16_t slot, plat::HWND window) -> EditRecord* {
    // EditCreate takes both rectangles by reference, so null pointers must be turned away before
    // they are dereferenced.
    if (!dest || !view) return nullptr;
    return EditRecordOf(EditCreate(*dest, *view, slot, window));
  };
  t.EditSetDestRect = [](EditRecord* edit, const plat::RECT* rect) {
    if (const EditHandle h = EditHandleOf(edit); h && rect) EditSetDestRect(h, *rect);
  };
  t.EditSetViewRect = [](EditRecord* edit, const plat::RECT* rect) {
    if (const EditHandle h = EditHandleOf(edit); h && rect) EditSetViewRect(h, *rect);
  };
  t.EditGetSelection = [](EditRecord* edit, int32_t* start, int32_t* end) {
    // The locals give an empty selection at 0 when there is no handle, and they let a caller pass
    // null for the end it does not need.
    int32_t s = 0, e = 0;
    if (const EditHandle h = EditHandleOf(edit)) EditGetSelection(h, &s, &e);
    if (start) *start = s;
    if (end) *end = e;
  };
  t.EditSetSelection = [](EditRecord* edit, int32_t start, int32_t end) { EditSetSelection(EditHandleOf(edit), start, end); };
  t.EditReplaceSelection = [](EditRecord* edit, const char* text, int32_t length) {
    EditReplaceSelection(EditHandleOf(edit), text, length);
  };
  t.EditDeleteSelection = [](EditRecord* edit) { EditDeleteSelection(EditHandleOf(edit)); };
  t.EditCopyToClipboard = [](EditRecord* edit) { EditCopyToClipboard(EditHandleOf(edit)); };
  t.EditPaste = [](EditRecord* edit) -> int32_t { return EditPaste(EditHandleOf(edit)); };
  t.EditCharInput = [](EditRecord* edit, plat::HDC dc, uint32_t c) -> int32_t { return EditCharInput(EditHandleOf(edit), dc, c); };
  t.EditKey = [](EditRecord* edit, plat::HDC dc, uint32_t key) -> int32_t { return EditKey(EditHandleOf(edit), dc, key); };
  t.EditRecalcAndRedraw = [](EditRecord* edit, plat::HDC dc, plat::RECT* changed, int32_t scroll, int32_t force,
                             int32_t second) -> int32_t {
    // Emptied before the handle test, so a call that does nothing reports an empty changed area
    // together with the result 0.
    if (changed) *changed = plat::RECT{0, 0, 0, 0};
    const EditHandle h = EditHandleOf(edit);
    return h ? EditRecalcAndRedraw(h, dc, changed, scroll, force, second) : 0;
  };
  t.EditMouseDown = [](EditRecord* edit, plat::HDC dc, int32_t x, int32_t y, int32_t extend, int32_t word) {
    EditMouseDown(EditHandleOf(edit), dc, x, y, extend, word);
  };
  t.EditMouseDrag = [](EditRecord* edit, plat::HDC dc, int32_t x, int32_t y) { EditMouseDrag(EditHandleOf(edit), dc, x, y); };
  t.EditSetActive = [](EditRecord* edit, plat::HDC dc, int32_t on) { EditSetActive(EditHandleOf(edit), dc, on); };
  t.EditUpdateCaret = [](EditRecord* edit) { EditUpdateCaret(EditHandleOf(edit)); };
  t.EditFrameRect = [](EditRecord* edit, plat::RECT* out) {
    if (!out) return;
    *out = plat::RECT{0, 0, 0, 0};
    if (const EditHandle h = EditHandleOf(edit)) EditFrameRect(h, out);
  };
  t.EditGetInset = [](EditRecord* edit) -> uint16_t { return EditGetDrawMode(EditHandleOf(edit)); };
  t.EditSelectionStyle = [](EditRecord* edit, EditFontRecord* font) -> uint32_t {
    // Resets the caller's record first, so it holds no stale font when the handle is null and the
    // result is 0.
    if (font) *font = EditFontRecord{};
    const EditHandle h = EditHandleOf(edit);
    return h ? EditSelectionStyle(h, font, nullptr, nullptr) : 0;
  };
  t.FontLineHeight = [](const EditFontRecord* font) -> int32_t {
    if (!font) return 0;
    FontSpec spec{};
    // The initialisation has to come before the three setters, which then put the record's face,
    // size and flags over the defaults.
    FontSpecInit(&spec);
    FontSpecSetFace(&spec, font->face);
    FontSpecSetSize(&spec, font->pointSize);
    FontSpecSetFlags(&spec, font->fontFlags);
    return FontSpecLineHeight(&spec, 1);
  };
}

// Connects the style and font entries directly, registers the two record converters, then runs the
// other installers. Their order matters where two of them assign the same entry, because the later
// assignment stays.
void InstallTextServices() {
  TextServices& t = Text();
  t.LoadFileStyles = [](int32_t world) -> int32_t { return LoadFileStyles(world); };
  // The int32_t result of FreeFileStyles is dropped here; this entry returns nothing.
  t.FreeFileStyles = [](int32_t world) { FreeFileStyles(world); };
  // styles names the record's block (a MemHandle); the conversion stays within the block.
  t.ConvertStoredStyles = [](void* styles, int32_t direction) {
    if (!styles) return;
    // The argument points to a handle, not to the style bytes, so it is read once to get the block
    // and the block is then locked.
    const MemHandle h = *static_cast<const MemHandle*>(styles);
    auto* p = static_cast<uint8_t*>(MemLock(h));
    if (!p) return;
    const int32_t size = MemSize(h);
    // Only direction 1 converts to native order; any other value converts from it. The bound is
    // the block size alone, as no loaded size is available here, and a negative size becomes 0.
    SwapStyleRecord(p, size > 0 ? static_cast<size_t>(size) : 0, direction == 1);
    MemUnlock(h);
  };
  t.SwapFontMapTable = SwapFontMapTable;
  t.SwapFontMapTableData = SwapFontMapTableData;

  t.CreateFontMapper = CreateFontMapper;
  t.FreeFontMapper = FreeFontMapper;
  t.StockFontsInit = StockFontsInit;
  // Freeing the stock fonts through this entry also calls ForgetRunFont, so callers need no second
  // step.
  t.StockFontsFree = [] {
    StockFontsFree();
    ForgetRunFont();
  };
  t.StockFontCacheFree = StockFontCacheFree;
  t.StockFontCacheAlloc = [] { StockFontCacheAlloc(); };
  t.StockFontHeight = StockFontHeight;
  t.StockFontHandle = StockFontHandle;
  t.StyleTableInit = StyleTableInit;
  t.StyleTableFree = StyleTableFree;

  // Style records go through the same SwapStyleRecord as ConvertStoredStyles, but here the bound
  // also respects the record's loaded size.
  RegisterSwapRoutine(25, [](RecordBuffer* r, uint32_t direction) -> int {
    return WithRecordBytes(r, [direction](uint8_t* p, size_t size) { SwapStyleRecord(p, size, direction == 1); });
  });
  RegisterSwapRoutine(40, [](RecordBuffer* r, uint32_t direction) -> int {
    return WithRecordBytes(r, [direction](uint8_t* p, size_t size) {
      // The size parameter is a signed 32-bit value, so larger sizes are capped first; 0x80000000
      // would otherwise arrive as a negative number. Unlike the style converter, this one passes
      // direction on unchanged.
      SwapFontMapTableData(p, static_cast<int32_t>(std::min<size_t>(size, 0x7FFFFFFF)), static_cast<int32_t>(direction));
    });
  });
  InstallFontTableServices();
  InstallEditServices();
  InstallEditBufferServices();
  InstallTextStyleServices();
  InstallHotLinkServices();
  // Must stay after InstallTextStyleServices so that its EditViewRectWithScroll is the one left in
  // the table.
  InstallEditScreenServices();
}
