// Drawing of edit records.
#include "text/editdraw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "base/str_w.h"
#include "display/services.h"
#include "modules/services.h"
#include "platform/caret.h"
#include "platform/window.h"
#include "text/editlayout.h"
#include "text/editruns.h"
#include "text/editscroll.h"
#include "text/editsel.h"
#include "text/fonttables.h"
#include "text/styles.h"
#include "text/wordbreak.h"

namespace {

// Paints a record's visible lines into its operation DC. EditDraw locks and clips through
// EditBeginDraw, lets DrawLines paint background, marks and lines from back to front, and closes
// with EditEndDraw, which must follow a successful begin because it restores the DC and unlocks.
// DrawLine cuts a line into pieces of one style entry, takes their x from LinePoints and their
// font and colour from EntryFonts, and hands them to DrawTextSegment, which picks the technique by
// draw mode. SelectRunFont stands apart: a text-drawing module calls it back, and it keeps one
// font in file-wide state between calls.
constexpr uint16_t kFontUnderline = 0x04;

// The top byte is masked off before the flag goes in, so a colour that already carries the flag
// comes out unchanged.
uint32_t PaletteRelative(uint32_t colour) { return plat::kPaletteRelativeFlag | (colour & 0xFFFFFF); }

bool FillsBackground(uint16_t mode) { return mode == 0 || mode == 4 || mode == 7; }

// The style's font description with its flags less drop, at scale times its point size (scale 1 or less:
// the style's own size). False for a style without a font.
bool StyleFontSpec(uint16_t style, uint16_t slot, uint16_t drop, int32_t scale, FontSpec* out, uint16_t* flags) {
  const uint16_t fontId = StyleFontId(style, slot);
  const FontSpec* spec = fontId ? FontTableEntry(fontId) : nullptr;
  // Neither out nor flags has been written at this point, so callers keep whatever they put there
  // first.
  if (!spec) return false;
  *out = *spec;
  *flags = static_cast<uint16_t>(StyleFontFlags(style, slot) & ~drop);
  FontSpecSetFlags(out, *flags);
  // The product is taken in 64 bits and capped: a 12-point style at scale 4000 would be 48000 and
  // becomes 32767.
  if (scale > 1) FontSpecSetSize(out, static_cast<int32_t>(std::min<int64_t>(int64_t{scale} * FontSpecPointSize(out), 32767)));
  return true;
}

// The fonts and colours of the entries along one drawing; the DC's own font comes back at the end.
class EntryFonts {
 public:
  explicit EntryFonts(EditRecord* e) : e_(e), dc_(e->operationDC) {
    // Remembered for two uses: it stands in for a style without a font, and the destructor selects
    // it again so that the DC does not keep a cached font.
    original_ = plat::GetCurrentObject(dc_, plat::OBJ_FONT);
  }
  ~EntryFonts() { plat::SelectObject(dc_, original_); }
  EntryFonts(const EntryFonts&) = delete;
  EntryFonts& operator=(const EntryFonts&) = delete;

  // Selects entry i's font and colour; underline gets whether the underline is drawn separately.
  void Select(int32_t i, bool* underline) {
    // Pieces of the same entry reuse the earlier result; entry_ starts at -1, so the first call
    // does the full work.
    if (i != entry_) {
      entry_ = i;
      const uint16_t style = e_->styles[i].style;
      // Double-byte systems draw the underline under each piece themselves, so that justified gaps have it.
      const uint16_t drop = DoubleByteFlag ? kFontUnderline : 0;
      FontSpec spec{};
      uint16_t flags = 0;
      // The fallback is the DC's original font, not the previous entry's, so a style without a
      // font looks the same wherever it stands in the text.
      plat::HGDIOBJ font = original_;
      if (StyleFontSpec(style, e_->fileSlot, drop, 1, &spec, &flags))
        if (const plat::HFONT made = StyleCachedFont(spec)) font = made;
      plat::SelectObject(dc_, font);
      colour_ = PaletteRelative(StyleTextColour(style, e_->fileSlot));
      underline_ = DoubleByteFlag && (StyleFontFlags(style, e_->fileSlot) & kFontUnderline);
    }
    // Set on every call, even for an unchanged entry, because DrawTextSegment overwrites the DC's
    // text colour in mode 3 and leaves it so.
    plat::SetTextColor(dc_, colour_);
    *underline = underline_;
  }
  uint32_t Colour() const { return colour_; }

 private:
  EditRecord* e_;
  plat::HDC dc_;
  plat::HGDIOBJ original_ = 0;
  int32_t entry_ = -1;
  uint32_t colour_ = plat::kPaletteRelativeFlag;
  bool underline_ = false;
};

// A record whose window has gone draws into the presentation window (and its scroll bar follows).
void CheckWindow(EditRecord* e) {
  if (!e->window || plat::IsWindow(e->window)) return;
  EditSetWindowLocked(e, Display().PresentationWindowHandle);
}

void FillColour(plat::HDC dc, const plat::RECT& r, uint32_t colour) {
  // RangeRects can hand over an empty last rectangle, for instance when a range ends at a line's
  // left edge; it is dropped before a brush is made.
  if (r.left >= r.right || r.top >= r.bottom) return;
  const plat::HBRUSH brush = plat::CreateSolidBrush(PaletteRelative(colour));
  plat::FillRect(dc, &r, brush);
  plat::DeleteObject(brush);
}

// An opaque ExtTextOutA with no characters fills the rectangle in the background colour without a
// brush. The old colour must come back: modes 5 and 6 and the underline read the DC's background
// colour later.
void FillBackground(plat::HDC dc, const plat::RECT& r, uint32_t colour) {
  const uint32_t old = plat::SetBkColor(dc, PaletteRelative(colour));
  plat::ExtTextOutA(dc, 0, 0, plat::ETO_OPAQUE, &r, "", 0, nullptr);
  plat::SetBkColor(dc, old);
}

// The least left edge (a negative first indent counted) and greatest right edge of the paragraphs holding
// [from, to).
void ParagraphExtent(EditRecord* e, int32_t from, int32_t to, int32_t* left, int32_t* right) {
  // Both start at the opposite extreme, so the first paragraph replaces them; the loop body runs
  // at least once.
  int64_t l = std::numeric_limits<int32_t>::max(), r = std::numeric_limits<int32_t>::min();
  int32_t p = from;
  while (p > 0 && e->text[p - 1] != '\r') --p;
  while (true) {
    ParagraphFormat f;
    ParagraphFormatAt(e, p, &f);
    // A left edge of 40 with a first indent of -15 gives 25; with an indent of +15 it stays 40.
    l = std::min<int64_t>(l, int64_t{f.leftEdge} + std::min(f.firstIndent, 0));
    r = std::max<int64_t>(r, f.rightEdge);
    while (p < to && p < e->length && e->text[p] != '\r') ++p;
    if (p >= to || p >= e->length) break;
    ++p;
  }
  *left = static_cast<int32_t>(l);
  *right = static_cast<int32_t>(r);
}

// Runs after the background and before the text, so that transparent text lies on top of the
// marked colour.
void FillMarks(EditRecord* e) {
  const plat::HDC dc = e->operationDC;
  for (int32_t i = 0; i < e->runCount; ++i) {
    const TextRun run = e->runs[i];
    if (run.kind != kRunKindMark) continue;
    // A run reaching past the text is cut to it, and one that lies wholly outside becomes empty
    // and is skipped.
    const int32_t from = std::clamp<int32_t>(run.start, 0, e->length), to = std::clamp<int32_t>(run.end, 0, e->length);
    if (from >= to) continue;
    int32_t left = 0, right = 0;
    ParagraphExtent(e, from, to, &left, &right);
    plat::RECT rects[3];
    const int32_t n = RangeRects(e, from, to, 0, 0, left, right, rects);
    for (int32_t k = 0; k < n; ++k) FillColour(dc, rects[k], run.value);
  }
}

// The characters of one laid-out line, in pieces that end at a style entry, a TAB, a justified gap or the
// line's end.
void DrawLine(EditRecord* e, int32_t line, EntryFonts& fonts) {
  LinePlacement placed;
  PlaceLine(e, line, &placed);
  const std::vector<LinePoint> points = LinePoints(e, placed);
  size_t k = 0;
  // Gives the x of the first point at or after pos. The index k moves forward and is never reset,
  // so calls must come with positions that do not decrease.
  auto xAt = [&](int32_t pos) {
    while (k + 1 < points.size() && points[k].pos < pos) ++k;
    return points[k].x;
  };
  const char* t = e->text;
  int32_t stop = placed.end;
  if (stop > placed.first && t[stop - 1] == '\r') --stop;  // a closing CR is not drawn
  const int32_t baseline = e->lines[line].baseline;
  const plat::HDC dc = e->operationDC;
  size_t gap = 0;
  for (int32_t p = placed.first; p < stop;) {
    // The clamp gives 0 for an empty style table, which is why the uses of the entry below also
    // test styleCount.
    const int32_t entry = std::clamp(StyleEntryAt(e, p), 0, std::max<int32_t>(e->styleCount - 1, 0));
    const bool hidden = e->styleCount > 0 && (e->styles[entry].flags & kStyleEntryHidden);
    if (t[p] == '\t') {
      if (!hidden && e->styleCount > 0) {
        const int32_t x = xAt(p);
        // A TAB that reaches a stop needs no drawing, as the next piece has its own x. Without a
        // stop it was laid out one blank wide, so a blank is drawn, which shows in the opaque
        // modes.
        if (!TabReachesStop(e, placed, x, p)) {
          bool underline = false;
          fonts.Select(entry, &underline);
          DrawTextSegment(e, x, baseline - e->styles[entry].baselineShift, " ", 1);
        }
      }
      ++p;
      continue;
    }
    // At least p + 1, so the loop advances even if the next entry starts at or before p.
    int32_t end = entry + 1 < e->styleCount ? std::max<int32_t>(e->styles[entry + 1].first, p + 1) : stop;
    end = std::min(end, stop);
    // Steps by whole characters, so the second byte of a double-byte character is not taken for a
    // TAB.
    for (int32_t q = p; q < end; q += TextCharBytes(t, q, e->length))
      if (t[q] == '\t') {
        end = q;
        break;
      }
    while (gap < placed.gaps.size() && placed.gaps[gap].end <= p) ++gap;
    // A gap's end is the first character of the word after it. Ending the piece there lets that
    // word start at its widened x instead of running on at natural width.
    if (gap < placed.gaps.size()) end = std::min(end, placed.gaps[gap].end);
    if (!hidden && e->styleCount > 0) {
      bool underline = false;
      fonts.Select(entry, &underline);
      // y grows downwards, so a positive shift raises the text: baseline 100 and shift 6 draw at
      // 94.
      const int32_t y = baseline - e->styles[entry].baselineShift;
      const int32_t x = xAt(p);
      DrawTextSegment(e, x, y, t + p, end - p);
      // The line runs to the x of the next piece, which includes a justified gap's widening; the
      // drawn text alone would stop short of it.
      if (underline) DrawUnderlineSegment(dc, fonts.Colour(), plat::GetBkColor(dc), x, xAt(end), y);
    }
    p = end;
  }
}

// The last font SelectRunFont made.
struct RunFont {
  // Stays false when no font could be made, so the next call tries again.
  bool made = false;
  FontSpec spec{};
  uint16_t flags = 0;
  FontHandle font{};
};
RunFont g_runFont;
int32_t g_runFontsMade = 0;

}  // namespace

// ---- drawing ----------------------------------------------------------------------------------------------

EditRecord* EditBeginDraw(EditHandle edit, plat::HDC dc) {
  EditRecord* e = EditLock(edit);
  if (!e) return nullptr;
  e->operationDC = dc;
  // Saved before the clip is narrowed, so that RestoreDC in EditEndDraw also lifts the clip.
  const int saved = plat::SaveDC(dc);
  e->drawSavedDC = saved;
  const plat::RECT visible = VisibleRect(e);
  plat::IntersectClipRect(dc, visible.left, visible.top, visible.right, visible.bottom);
  // Windows counts caret hides, and EditEndDraw repeats this test to show the caret again, so
  // active, selection and caretShown must not change between the two calls.
  if (e->active && e->selStart == e->selEnd && e->caretShown) plat::HideCaret(e->window);
  return e;
}

void EditEndDraw(EditHandle edit, EditRecord* e) {
  if (!e) return;
  if (e->active) {
    if (e->selStart != e->selEnd) {
      // Done before RestoreDC, while the clip to the visible rectangle and the operation DC still
      // hold.
      InvertRangeLocked(e, e->selStart, e->selEnd, 0);
    } else if (e->caretShown) {
      plat::ShowCaret(e->window);
    }
  }
  if (e->drawSavedDC) plat::RestoreDC(e->operationDC, e->drawSavedDC);
  e->drawSavedDC = 0;
  // Cleared before unlocking: the layout code takes a non-zero operation DC as one under way and
  // would go on using a DC that is no longer valid.
  e->operationDC = 0;
  EditUnlock(edit);
}

void EditDraw(EditHandle edit, plat::HDC dc, const plat::RECT* clip) {
  if (!dc) return;
  EditRecord* e = EditBeginDraw(edit, dc);
  if (!e) return;
  DrawLines(e, clip);
  EditEndDraw(edit, e);
}

void DrawLines(EditRecord* e, const plat::RECT* clip) {
  if (!e) return;
  plat::RECT visible = VisibleRect(e);
  if (clip && !plat::IntersectRect(&visible, &visible, clip)) return;
  if (visible.left >= visible.right || visible.top >= visible.bottom) return;
  CheckWindow(e);
  const plat::HDC dc = e->operationDC;
  if (!dc) return;
  // Held for the whole paint, since the code from here down reads text, lines and styles through
  // plain pointers.
  EditTablesHeld held(e);
  // Kept in a local so that hide and show stay paired; this pair nests inside the one of
  // EditBeginDraw and EditEndDraw.
  const bool caret = e->caretShown != 0;
  if (caret) plat::HideCaret(e->window);
  if (FillsBackground(e->drawMode)) FillBackground(dc, visible, e->background);
  if (e->length > 0 && e->lineCount > 0) {
    FillMarks(e);
    const uint32_t align = plat::SetTextAlign(dc, plat::TA_BASELINE);
    const int mode = plat::GetBkMode(dc);
    {
      EntryFonts fonts(e);
      int32_t line = 0;
      while (line + 1 < e->lineCount && e->lines[line + 1].top <= visible.top) ++line;
      for (; line < e->lineCount && e->lines[line].top < visible.bottom; ++line) DrawLine(e, line, fonts);
    }
    plat::SetBkMode(dc, mode);
    plat::SetTextAlign(dc, align);
  }
  if (caret) plat::ShowCaret(e->window);
}

int32_t DrawTextSegment(EditRecord* e, int32_t x, int32_t y, const char* chars, int32_t count) {
  if (!e || !chars || count <= 0) return x;
  // A lone CR leaves a count of 0, hence the second test, which returns x unmoved.
  if (chars[count - 1] == '\r') --count;
  if (count <= 0) return x;
  const plat::HDC dc = e->operationDC;
  const uint16_t mode = e->drawMode;
  if (e->moduleDraw && !e->active) {
    // The default style stays for characters outside the record's text, such as the blank DrawLine
    // passes for a TAB; for the others their offset in the text finds the entry.
    RunFontKey key{kDefaultEntryStyle, e->fileSlot};
    if (e->styles && e->styleCount > 0 && chars >= e->text && chars < e->text + e->length)
      key.style = e->styles[std::clamp(StyleEntryAt(e, static_cast<int32_t>(chars - e->text)), 0, e->styleCount - 1)].style;
    ViewerTextRequest request;
    request.dc = dc;
    request.x = x;
    request.y = y;
    request.font = [](uint32_t d, const void* k, int32_t scale) -> uint32_t {
      return SelectRunFont(d, static_cast<const RunFontKey*>(k), scale);
    };
    request.fontKey = &key;
    request.ink = mode == 2 ? 2 : mode == 3 ? 1 : 0;
    request.background = PaletteRelative(Display().GetPieceBackgroundColour());
    int32_t width = 0;
    // Zero means the module has drawn the text and set width; any other result falls through to
    // the drawing below.
    if (Modules().ViewerDrawText(&request, chars, count, &width) == 0) return x + width;
  }
  // If the memory bitmap cannot be made, the text is drawn the ordinary transparent way instead.
  if (mode == 2 && DrawTextInverse(dc, x, y, chars, count)) return x + TextWidth(dc, chars, count);
  plat::SetBkMode(dc, mode == 5 || mode == 6 ? plat::OPAQUE : plat::TRANSPARENT);
  if (mode == 3) plat::SetTextColor(dc, PaletteRelative(Display().GetPieceBackgroundColour()));
  DrawTextAt(dc, x, y, chars, count);
  return x + TextWidth(dc, chars, count);
}

int32_t DrawTextInverse(plat::HDC dc, int32_t x, int32_t y, const char* chars, int32_t count) {
  plat::TEXTMETRICA tm{};
  if (!plat::GetTextMetricsA(dc, &tm)) return 0;
  const int32_t width = TextWidth(dc, chars, count);
  const int32_t height = tm.tmAscent + tm.tmDescent;
  // Nothing to draw counts as done, so the caller does not draw the text a second time.
  if (width <= 0 || height <= 0) return 1;
  const plat::HDC mem = plat::CreateCompatibleDC(dc);
  const plat::HBITMAP bitmap = mem ? plat::CreateBitmap(width, height, 1, 1, nullptr) : 0;
  if (!bitmap) {
    if (mem) plat::DeleteDC(mem);
    return 0;
  }
  const plat::HGDIOBJ oldBitmap = plat::SelectObject(mem, bitmap);
  const plat::HGDIOBJ oldFont = plat::SelectObject(mem, plat::GetCurrentObject(dc, plat::OBJ_FONT));
  // The copy must space its characters like the DC on which the width was measured, or the last
  // ones would be cut off or leave a gap.
  plat::SetTextCharacterExtra(mem, plat::GetTextCharacterExtra(dc));
  plat::PatBlt(mem, 0, 0, width, height, plat::WHITENESS);
  plat::SetTextColor(mem, 0);
  plat::SetBkMode(mem, plat::TRANSPARENT);
  plat::SetTextAlign(mem, plat::TA_BASELINE);
  plat::TextOutA(mem, 0, tm.tmAscent, chars, count);
  // In a blit from a monochrome bitmap, black pixels take the text colour and white ones the
  // background colour. With black and white set here, a glyph pixel gives NOT destination (0x12
  // becomes 0xED, and 0x12 again on a second pass) and the rest stays as it was.
  const uint32_t text = plat::SetTextColor(dc, 0);
  const uint32_t back = plat::SetBkColor(dc, 0xFFFFFF);
  plat::BitBlt(dc, x, y - tm.tmAscent, width, height, mem, 0, 0, kRopInverseBlend);
  plat::SetTextColor(dc, text);
  plat::SetBkColor(dc, back);
  // The old objects go back first, because GDI does not delete a bitmap that is still selected.
  plat::SelectObject(mem, oldFont);
  plat::SelectObject(mem, oldBitmap);
  plat::DeleteObject(bitmap);
  plat::DeleteDC(mem);
  return 1;
}

void DrawUnderlineSegment(plat::HDC dc, uint32_t textColour, uint32_t background, int32_t x1, int32_t x2, int32_t y) {
  if (!dc || x1 >= x2) return;
  DrawState pen;
  InitDrawState(&pen);
  pen.frameForeColor = plat::GetNearestColor(dc, textColour);
  pen.frameBackColor = background;
  const plat::RECT line{x1, y + 1, x2, y + 1};
  Display().DrawLineShape(dc, &pen, &line, static_cast<int32_t>(background));
}

// ---- the font callback ------------------------------------------------------------------------------------

plat::HGDIOBJ SelectRunFont(plat::HDC dc, const RunFontKey* key, int32_t scale) {
  if (!key) return 0;
  FontSpec spec{};
  uint16_t flags = 0;
  if (!StyleFontSpec(key->style, key->fileSlot, DoubleByteFlag ? kFontUnderline : 0, scale, &spec, &flags)) return 0;
  if (!g_runFont.made || flags != g_runFont.flags || std::memcmp(&spec, &g_runFont.spec, sizeof spec) != 0) {
    // The kept font is released before the next is made, so the caller must have taken it out of
    // its DC before it asks for a different one.
    FontHandleRelease(&g_runFont.font);
    g_runFont.spec = spec;
    g_runFont.flags = flags;
    g_runFont.made = CreateFontFromSpec(&g_runFont.spec, &g_runFont.font) != 0 || g_runFont.font.font != 0;
    ++g_runFontsMade;
  }
  if (!g_runFont.font.font) return 0;
  return plat::SelectObject(dc, g_runFont.font.font);
}

void ForgetRunFont() {
  FontHandleRelease(&g_runFont.font);
  g_runFont = RunFont{};
}

int32_t RunFontsMade() { return g_runFontsMade; }
