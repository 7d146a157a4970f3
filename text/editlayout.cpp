// Layout, line breaking and hit testing of edit records.
#include "text/editlayout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "base/messag_w.h"
#include "base/str.h"
#include "base/str_w.h"
#include "display/services.h"
#include "engine/services.h"
#include "platform/gdi.h"
#include "text/editruns.h"
#include "text/editscroll.h"
#include "text/fonttables.h"
#include "text/styles.h"
#include "text/wordbreak.h"

namespace {

// Breaks a record's text into lines and converts between characters and points. RecalcLines drives
// it: for each line it takes the paragraph's format, lets FitLayoutLine choose the break and
// LineMetrics the height, and writes the line table, closed by a sentinel holding the text's
// length and the bottom. The queries, such as PointToChar and EditCaretRect, read that table, so a
// layout must have run first; they work out x with the layout's own width and tab code, which
// keeps drawing, caret and hits in step. EditNoteBefore and EditNoteChange bracket a buffer edit
// so that the next layout can reuse the lines after it. Width and metric caches, the last error
// and the rounding flag are shared by all records.
int32_t g_lastError = 0;
// Belongs to the latest PointToChar call, which clears it first; it becomes 1 when mode 1 moved on
// to the boundary after the point.
int32_t g_roundedForward = 0;

constexpr uint16_t kFontSuperscript = 0x20;
constexpr uint16_t kFontSubscript = 0x40;

// Sums are kept in 64 bits and saturate here instead of wrapping: 2147483600 + 100 gives
// 2147483647.
int32_t Pin(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The operation DC for the duration of a call: the record's own when one is under way, else one taken
// from the given window (0: the desktop) and given back at the end.
class OperationDC {
 public:
  OperationDC(EditRecord* e, plat::HDC dc, plat::HWND from) : e_(e) {
    // With a DC already under way the object does nothing, so these functions can call each other
    // freely and just the outermost one clears the DC.
    if (e_->operationDC) return;
    // A DC passed in is lent: it is set and cleared but not released, since taken_ stays 0.
    if (dc) {
      e_->operationDC = dc;
      set_ = true;
      return;
    }
    window_ = from;
    taken_ = plat::GetDC(from);
    e_->operationDC = taken_;
    set_ = true;
  }
  ~OperationDC() {
    if (!set_) return;
    e_->operationDC = 0;
    if (taken_) plat::ReleaseDC(window_, taken_);
  }
  OperationDC(const OperationDC&) = delete;
  OperationDC& operator=(const OperationDC&) = delete;

 private:
  EditRecord* e_;
  plat::HWND window_ = 0;
  plat::HDC taken_ = 0;
  bool set_ = false;
};

// ---- character widths -------------------------------------------------------------------------------------
//
// Text is drawn without kerning, so a run's width is the sum of its characters' advances (the DC's extra
// spacing included in each). Advances are measured once per font and character and kept across layouts,
// keyed by the whole font description, the DC's extra spacing and, for styles without a font, the font
// selected into the DC.

struct FontWidths {
  bool used = false;
  // True for a style without a font; the entry is then recognised by dcFont instead of spec.
  bool fontless = false;
  FontSpec spec{};
  plat::HGDIOBJ dcFont = 0;
  int extra = 0;
  // Indexed by the byte's value; -1 marks a width that has not been measured yet.
  std::array<int32_t, 256> single{};
  std::unordered_map<uint16_t, int32_t> wide;
};
// Sixteen slots replaced in turn, so a seventeenth font takes the first slot and its widths are
// measured afresh.
std::array<FontWidths, 16> g_fonts;
size_t g_nextFont = 0;

bool StyleSpec(uint16_t style, uint16_t slot, FontSpec* out) {
  TextStyle* s = StyleLock(style, slot);
  if (!s) return false;
  // Both values are copied out before StyleUnlock, after which s must not be used.
  const uint16_t fontId = s->fontId;
  const uint16_t flags = s->fontFlags;
  StyleUnlock(style, slot);
  const FontSpec* spec = fontId ? FontTableEntry(fontId) : nullptr;
  if (!spec) return false;
  *out = *spec;
  // The style's own flags replace those of the font table's entry, so a bold and a plain style
  // sharing a font id get separate widths.
  out->styleFlags = flags;
  return true;
}

FontWidths* WidthsFor(plat::HDC dc, uint16_t style, uint16_t slot) {
  FontSpec spec{};
  const bool hasFont = StyleSpec(style, slot, &spec);
  const int extra = plat::GetTextCharacterExtra(dc);
  const plat::HGDIOBJ dcFont = hasFont ? 0 : plat::GetCurrentObject(dc, plat::OBJ_FONT);
  for (FontWidths& f : g_fonts) {
    // fontless equal to hasFont means that the slot and the style are of different kinds, so the
    // slot is passed over.
    if (!f.used || f.extra != extra || f.fontless == hasFont) continue;
    if (hasFont ? std::memcmp(&f.spec, &spec, sizeof spec) == 0 : f.dcFont == dcFont) return &f;
  }
  FontWidths& f = g_fonts[g_nextFont];
  g_nextFont = (g_nextFont + 1) % g_fonts.size();
  f.used = true;
  f.fontless = !hasFont;
  f.spec = spec;
  f.dcFont = dcFont;
  f.extra = extra;
  f.single.fill(-1);
  f.wide.clear();
  return &f;
}

// Widths of a record's characters in their entries' fonts, on the operation DC (tables locked).
class Widths {
 public:
  explicit Widths(EditRecord* e) : e_(e), dc_(e->operationDC) {
    // Kept widths are pixel widths, which hold just in MM_TEXT; under another mapping mode they
    // would depend on the scaling, so text is then measured afresh, in whole pieces where
    // possible.
    cacheable_ = dc_ && plat::GetMapMode(dc_) == plat::MM_TEXT;
  }

  // Adds up [from, to), cut to the text, one style entry at a time. TABs count as ordinary
  // characters here, so callers split the text at TABs first.
  int32_t Width(int32_t from, int32_t to) {
    int64_t sum = 0;
    to = std::min<int32_t>(to, e_->length);
    for (int32_t p = std::max(from, 0); p < to;) {
      Seek(p);
      const int32_t pieceEnd = std::min(to, end_);
      if (!hidden_) {
        if (cacheable_) {
          while (p < pieceEnd) {
            int32_t n = 1;
            sum += Char(p, &n);
            p += n;
          }
        } else {
          sum += StyleTextWidth(dc_, style_, e_->fileSlot, e_->text + p, pieceEnd - p);
        }
      }
      // A double-byte character may reach past the piece's end, so p must not be set back to it.
      p = std::max(p, pieceEnd);
    }
    return Pin(sum);
  }

  // The width of the character at p; *bytes gets its size.
  int32_t Char(int32_t p, int32_t* bytes) {
    *bytes = TextCharBytes(e_->text, p, e_->length);
    Seek(p);
    if (hidden_) return 0;
    const char* c = e_->text + p;
    if (!cacheable_) return StyleTextWidth(dc_, style_, e_->fileSlot, c, *bytes);
    // Looked up on the first character that needs it and kept until Seek moves to another entry.
    if (!font_) font_ = WidthsFor(dc_, style_, e_->fileSlot);
    if (*bytes == 1) {
      int32_t& w = font_->single[static_cast<unsigned char>(*c)];
      if (w < 0) w = StyleTextWidth(dc_, style_, e_->fileSlot, c, 1);
      return w;
    }
    // The first byte goes into the low half: the bytes 0x81 0x40 give the key 0x4081.
    const uint16_t key = static_cast<uint16_t>(static_cast<unsigned char>(c[0]) | static_cast<unsigned char>(c[1]) << 8);
    auto it = font_->wide.find(key);
    if (it != font_->wide.end()) return it->second;
    const int32_t w = StyleTextWidth(dc_, style_, e_->fileSlot, c, 2);
    font_->wide.emplace(key, w);
    return w;
  }

  bool HiddenAt(int32_t p) {
    Seek(p);
    return hidden_;
  }
  // The width of one blank in the style at p.
  int32_t BlankAt(int32_t p) {
    Seek(p);
    if (hidden_) return 0;
    return StyleTextWidth(dc_, style_, e_->fileSlot, " ", 1);
  }

 private:
  // Loads the entry holding p and remembers its range [first_, end_), so that calls within the
  // range return at once.
  void Seek(int32_t p) {
    if (entry_ >= 0 && p >= first_ && p < end_) return;
    const int32_t count = e_->styleCount;
    int32_t i;
    // Without style entries one endless range with style 0 covers the whole text.
    if (count <= 0) {
      entry_ = 0;
      first_ = 0;
      end_ = std::numeric_limits<int32_t>::max();
      style_ = 0;
      hidden_ = false;
      font_ = nullptr;
      return;
    }
    // Text is mostly measured forwards, so the walk goes on from the current entry; a step back
    // needs the search.
    if (entry_ >= 0 && p >= end_) {
      i = entry_;
      while (i + 1 < count && e_->styles[i + 1].first <= p) ++i;
    } else {
      i = StyleEntryAt(e_, p);
    }
    i = std::clamp(i, 0, count - 1);
    entry_ = i;
    // The first entry also answers for positions before its start, and the last has no end, so
    // every p falls into some range.
    first_ = i == 0 ? std::numeric_limits<int32_t>::min() : e_->styles[i].first;
    end_ = i + 1 < count ? std::max<int32_t>(e_->styles[i + 1].first, p + 1) : std::numeric_limits<int32_t>::max();
    style_ = e_->styles[i].style;
    hidden_ = (e_->styles[i].flags & kStyleEntryHidden) != 0;
    font_ = nullptr;
  }

  EditRecord* e_;
  plat::HDC dc_;
  bool cacheable_ = false;
  int32_t entry_ = -1;
  int32_t first_ = 0, end_ = 0;
  uint16_t style_ = 0;
  bool hidden_ = false;
  FontWidths* font_ = nullptr;
};

bool IsBlankByte(char c) { return c == ' '; }

// A blank for line fitting: " " or the double-byte blank.
bool IsFitBlank(const EditRecord* e, int32_t p) {
  // The test of the high byte keeps a single-byte character from being matched against the
  // double-byte blank.
  const uint16_t ch = TextCharAt(e->text, p, e->length);
  return ch == ' ' || ((ch >> 8) && ch == DoubleByteBlank());
}

// ---- tabs -------------------------------------------------------------------------------------------------

constexpr int64_t kNoStop = std::numeric_limits<int64_t>::min();

// Where a TAB at tab moves x to, or kNoStop when no stop lies left of the right edge beyond x.
int64_t TabStopX(EditRecord* e, Widths& w, const ParagraphFormat& f, int64_t x, int32_t tab, int32_t limit) {
  if (!f.tabStops || f.tabCount <= 0) return kNoStop;
  const auto* stops = static_cast<const uint8_t*>(MemLock(f.tabStops));
  if (!stops) return kNoStop;
  // The count is limited to what the block holds at four bytes a stop: a count of 5 with a 12-byte
  // block reads 3.
  const int32_t count = std::min<int32_t>(f.tabCount, MemSize(f.tabStops) / 4);
  int64_t found = kNoStop;
  int32_t value = 0;
  for (int32_t i = 0; i < count; ++i) {
    int32_t s;
    std::memcpy(&s, stops + 4 * i, 4);
    // The sign marks a decimal stop and the magnitude is the distance from tabOrigin; negating in
    // 64 bits also copes with the lowest int32.
    const int64_t magnitude = s < 0 ? -static_cast<int64_t>(s) : s;
    const int64_t at = static_cast<int64_t>(f.tabOrigin) + magnitude;
    // The first match in table order wins. With origin 10, x 60 and stops 40, 50 and 120, the
    // distance so far is 50, so 120 is taken and gives 130, provided the right edge lies beyond
    // it.
    if (magnitude > x - f.tabOrigin && at < f.rightEdge) {
      found = at;
      value = s;
      break;
    }
  }
  MemUnlock(f.tabStops);
  if (found == kNoStop || value >= 0) return found;
  // A decimal stop: the text after the TAB up to its "." (or a blank or control character) ends at the stop.
  int32_t q = tab + 1;
  while (q < limit) {
    const int32_t n = TextCharBytes(e->text, q, e->length);
    if (n == 1 && (e->text[q] == '.' || static_cast<unsigned char>(e->text[q]) < '!')) break;
    q += n;
  }
  int64_t before = w.Width(tab + 1, std::min(q, limit));
  // The TAB keeps at least 3 pixels where there is room. From x 100 to a stop at 160 the text may
  // take 57, so 80 pixels of text start at 103 and run past the stop.
  before = std::clamp<int64_t>(before, 0, std::max<int64_t>(found - x - 3, 0));
  return found - before;
}

// x after the TAB at tab: its stop, or one blank when no stop is usable.
int64_t TabAdvance(EditRecord* e, Widths& w, const ParagraphFormat& f, int64_t x, int32_t tab, int32_t limit) {
  if (w.HiddenAt(tab)) return x;
  const int64_t stop = TabStopX(e, w, f, x, tab, limit);
  return stop != kNoStop ? stop : x + w.BlankAt(tab);
}

// ---- fitting ----------------------------------------------------------------------------------------------

struct Fit {
  int32_t end = 0;    // characters [from, end) fit
  int64_t width = 0;  // their width
  bool all = false;   // the whole segment fits
};

// Characters one at a time while they fit; at least one when atLeastOne.
Fit FitChars(Widths& w, int32_t from, int32_t to, int64_t room, bool atLeastOne) {
  Fit r;
  r.end = from;
  while (r.end < to) {
    int32_t n = 1;
    const int32_t cw = w.Char(r.end, &n);
    // The exception for the first character guarantees progress when the line is narrower than a
    // single character.
    if (r.width + cw > room && !(atLeastOne && r.end == from)) break;
    r.width += cw;
    r.end += n;
  }
  r.all = r.end >= to;
  return r;
}

// The widest prefix of [from, to) (no TAB or CR inside) ending at a word end within room.
Fit FitWords(EditRecord* e, Widths& w, int32_t from, int32_t to, int64_t room, bool lineEmpty) {
  Fit r;
  r.end = from;
  int32_t p = from;
  while (p < to) {
    int32_t wordEnd;
    // Without double-byte text a word is its leading blanks and the characters after them: "ab cd"
    // splits into "ab" and " cd". A break therefore leaves the blanks over, and FitLayoutLine
    // passes them.
    if (DoubleByteFlag) {
      wordEnd = NextWordBreak(e->text, p, to, kBreakUseTable);
    } else {
      wordEnd = p;
      while (wordEnd < to && IsBlankByte(e->text[wordEnd])) ++wordEnd;
      while (wordEnd < to && !IsBlankByte(e->text[wordEnd])) ++wordEnd;
    }
    // A break that does not move forward would loop for ever, so the rest counts as one word.
    if (wordEnd <= p) wordEnd = to;
    const int64_t ww = w.Width(p, wordEnd);
    if (r.width + ww > room) break;
    r.width += ww;
    r.end = p = wordEnd;
  }
  r.all = r.end >= to;
  // A word wider than an empty line is split inside: with room 50 and characters 8 wide, six of
  // them go in.
  if (r.end == from && !r.all && lineEmpty) return FitChars(w, from, to, room, true);
  return r;
}

// One line from start within avail pixels, the line starting at x (absolute). Gives the next line's first
// character; *left gets the width left over.
int32_t FitLayoutLine(EditRecord* e, Widths& w, const ParagraphFormat& f, int32_t start, int32_t end, int64_t x,
                      int64_t avail, int64_t* left) {
  const char* t = e->text;
  int64_t used = 0;
  int32_t p = start;
  while (true) {
    // A segment runs up to the next TAB or CR, so FitWords sees plain text.
    int32_t segEnd = p;
    while (segEnd < end && t[segEnd] != '\t' && t[segEnd] != '\r') segEnd += TextCharBytes(t, segEnd, e->length);
    segEnd = std::min(segEnd, end);
    // Just the first segment may split a word. After a TAB the line is not empty, so a word that
    // does not fit moves down whole.
    const Fit r = FitWords(e, w, p, segEnd, avail - used, p == start);
    if (!r.all) {
      used += r.width;
      // Blanks at the break stay on this line but not in its width, so the next line starts with a
      // word and centring ignores them.
      int32_t q = r.end;
      while (q < end && IsFitBlank(e, q)) q += TextCharBytes(t, q, e->length);
      *left = avail - used;
      return q;
    }
    used += r.width;
    p = segEnd;
    if (p >= end) break;
    // The CR belongs to the line it ends and adds no width.
    if (t[p] == '\r') {
      ++p;
      break;
    }
    // A TAB.
    const int64_t stop = w.HiddenAt(p) ? x + used : TabStopX(e, w, f, x + used, p, end);
    // Stops are absolute while used counts from the line's x, hence the subtraction. A hidden TAB
    // gives x + used and so leaves used as it was.
    if (stop != kNoStop) {
      used = stop - x;
      ++p;
      continue;
    }
    const int64_t blank = w.BlankAt(p);
    // A TAB that no longer fits opens the next line, unless it is this line's first character,
    // where the break would make no progress.
    if (used + blank > avail && p > start) break;
    used += blank;
    ++p;
  }
  *left = avail - used;
  return p;
}

// The start of the paragraph holding p.
int32_t ParagraphStart(const EditRecord* e, int32_t p) {
  p = std::clamp<int32_t>(p, 0, e->length);
  while (p > 0 && e->text[p - 1] != '\r') --p;
  return p;
}

bool IsParagraphStart(const EditRecord* e, int32_t p) { return p <= 0 || e->text[p - 1] == '\r'; }

// The line table's entry i with its first character kept inside the text.
int32_t LineFirst(const EditRecord* e, int32_t i) {
  // Index lineCount is allowed and reads the sentinel. The clamp covers a table older than the
  // last edit, whose entries may point past the text.
  return std::clamp<int32_t>(e->lines[std::clamp<int32_t>(i, 0, e->lineCount)].first, 0, e->length);
}

// Positions and their x along a placed line: boundaries from first to end, the gap rule applied.
struct Boundary {
  int32_t pos;
  int64_t x;
};

// Walks the line once and lists the x of each character boundary. At the end of a widened gap,
// gapRule gives the x before the widening, otherwise the one after it: with natural x 50 and 4
// extra, 50 or 54. A following character 8 wide ends at 62 either way.
std::vector<Boundary> LineBoundaries(EditRecord* e, Widths& w, const LinePlacement& line, bool gapRule) {
  std::vector<Boundary> out;
  int64_t x = line.x;
  out.push_back({line.first, x});
  size_t gap = 0;
  for (int32_t q = line.first; q < line.end;) {
    int32_t n = TextCharBytes(e->text, q, e->length);
    if (e->text[q] == '\t') {
      x = TabAdvance(e, w, line.format, x, q, line.end);
    } else {
      x += w.Char(q, &n);
    }
    q += n;
    while (gap < line.gaps.size() && line.gaps[gap].end < q) ++gap;
    if (gap < line.gaps.size() && line.gaps[gap].end == q) {
      out.push_back({q, gapRule ? x : x + line.gaps[gap].extra});
      x += line.gaps[gap].extra;
      ++gap;
    } else {
      out.push_back({q, x});
    }
  }
  return out;
}

int64_t NaturalX(EditRecord* e, Widths& w, const ParagraphFormat& f, int32_t first, int64_t x, int32_t p, int32_t end) {
  int32_t q = first;
  while (q < p) {
    int32_t t = q;
    while (t < p && e->text[t] != '\t') t += TextCharBytes(e->text, t, e->length);
    x += w.Width(q, std::min(t, p));
    if (t >= p) break;
    // The line's real end is passed, not p: a decimal stop measures the text after the TAB, and
    // its place must not depend on which character is asked for.
    x = TabAdvance(e, w, f, x, t, end);
    q = t + 1;
  }
  return x;
}

void PlaceLineWith(EditRecord* e, Widths& w, int32_t line, LinePlacement* out) {
  *out = LinePlacement{};
  line = std::clamp<int32_t>(line, 0, std::max<int32_t>(e->lineCount - 1, 0));
  out->line = line;
  out->first = LineFirst(e, line);
  out->end = std::max(out->first, line + 1 <= e->lineCount ? LineFirst(e, line + 1) : e->length);
  // The last line runs to the end of the text even if the sentinel still holds the length from
  // before an edit.
  if (line + 1 >= e->lineCount) out->end = std::max(out->first, static_cast<int32_t>(e->length));
  out->x = e->lines[line].x;
  // Taken at the paragraph's first character, so that the lines of a paragraph share one format
  // even where styles change within it.
  ParagraphFormatAt(e, ParagraphStart(e, out->first), &out->format);
  // The last line of a paragraph keeps its natural spacing.
  const bool endsParagraph = out->end >= e->length || (out->end > out->first && e->text[out->end - 1] == '\r');
  out->justified = out->format.alignment == kAlignJustify && !endsParagraph;
  if (!out->justified) return;
  // A TAB fixes the x of what follows it, so just the gaps after the line's last TAB can be
  // widened.
  int32_t from = out->first;
  for (int32_t q = out->first; q < out->end; q += TextCharBytes(e->text, q, e->length))
    if (e->text[q] == '\t') from = q + 1;
  // The last non-blank ends the justified part.
  int32_t last = out->end;
  // Trailing blanks and the CR are left out, so that the last visible character, not a blank,
  // meets the right edge.
  while (last > from) {
    const int32_t b = TextPrevChar(e->text, from, last);
    if (!IsFitBlank(e, b) && e->text[b] != '\r') break;
    last = b;
  }
  const int64_t natural = NaturalX(e, w, out->format, out->first, out->x, last, out->end);
  const int64_t surplus = static_cast<int64_t>(out->format.rightEdge) - natural;
  if (surplus <= 0) return;
  std::vector<int32_t> ends;
  bool word = false, inGap = false;
  // A gap counts when it lies between two words; leading blanks do not. In "a  b c" the recorded
  // ends are 3 and 5, the first characters of the words after the gaps.
  for (int32_t q = from; q < last; q += TextCharBytes(e->text, q, e->length)) {
    if (IsFitBlank(e, q)) {
      if (word) inGap = true;
    } else {
      if (inGap) ends.push_back(q);
      inGap = false;
      word = true;
    }
  }
  const auto count = static_cast<int32_t>(ends.size());
  const int32_t s = Pin(surplus);
  int32_t soFar = 0;
  for (int32_t i = 1; i <= count; ++i) {
    const int32_t extra = NextGapWidth(s, count, i, soFar);
    soFar += extra;
    out->gaps.push_back({ends[static_cast<size_t>(i - 1)], extra});
  }
}

// Finds the last line starting at or before p; of lines with the same first character, the later
// one. mid is rounded up, as lo = mid would otherwise not advance with two lines left.
int32_t LineOf(const EditRecord* e, int32_t p) {
  int32_t lo = 0, hi = std::max<int32_t>(e->lineCount - 1, 0);
  while (lo < hi) {
    const int32_t mid = (lo + hi + 1) / 2;
    if (LineFirst(e, mid) <= p) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

// The fonts' metrics of an entry; a style without a font measures with the DC's font.
struct EntryMetrics {
  int32_t ascent, descent;  // descent with the leading
};
// While a layout runs, each style's metrics and font flags are looked up once.
struct StyleFacts {
  uint16_t style;
  uint16_t fontFlags;
  EntryMetrics metrics;
};
// Entries are found by style number alone, so they hold for one record and just while its fonts
// stay as they are. LayoutFacts therefore opens the cache empty for a layout and closes it at the
// end.
struct FactsCache {
  bool active = false;
  std::array<StyleFacts, 16> items{};
  size_t count = 0;
};
FactsCache g_facts;

class LayoutFacts {
 public:
  LayoutFacts() : outer_(g_facts.active) {
    // An inner object leaves the cache to the outer one, neither emptying nor closing it.
    if (outer_) return;
    g_facts.active = true;
    g_facts.count = 0;
  }
  ~LayoutFacts() {
    if (!outer_) g_facts.active = false;
  }
  LayoutFacts(const LayoutFacts&) = delete;
  LayoutFacts& operator=(const LayoutFacts&) = delete;

 private:
  bool outer_;
};

EntryMetrics MeasureMetrics(EditRecord* e, int32_t entry);

const StyleFacts* FactsOf(EditRecord* e, int32_t entry) {
  if (!g_facts.active) return nullptr;
  const uint16_t style = e->styles[entry].style;
  for (size_t i = 0; i < g_facts.count; ++i)
    if (g_facts.items[i].style == style) return &g_facts.items[i];
  // A full cache starts again from the front. The pointer returned may be overwritten by a later
  // call, so callers copy what they need at once.
  if (g_facts.count == g_facts.items.size()) g_facts.count = 0;
  StyleFacts& f = g_facts.items[g_facts.count++];
  f = StyleFacts{style, StyleFontFlags(style, e->fileSlot), MeasureMetrics(e, entry)};
  return &f;
}

uint16_t FontFlagsOf(EditRecord* e, int32_t entry) {
  if (const StyleFacts* f = FactsOf(e, entry)) return f->fontFlags;
  return StyleFontFlags(e->styles[entry].style, e->fileSlot);
}

EntryMetrics MetricsOf(EditRecord* e, int32_t entry) {
  if (const StyleFacts* f = FactsOf(e, entry)) return f->metrics;
  return MeasureMetrics(e, entry);
}

EntryMetrics MeasureMetrics(EditRecord* e, int32_t entry) {
  const uint16_t style = e->styles[entry].style;
  const int32_t selector = EntryMetricSelector(e);
  EntryMetrics m{EntryAscent(e, entry), EntryDescent(e, entry) + StyleFontLeading(style, e->fileSlot, selector)};
  // Zero metrics may come from a style without a font; its text is drawn in the DC's font, so that
  // font is measured.
  if (m.ascent == 0 && m.descent == 0 && e->operationDC) {
    FontSpec spec{};
    if (!StyleSpec(style, e->fileSlot, &spec)) {
      plat::TEXTMETRICA tm{};
      if (plat::GetTextMetricsA(e->operationDC, &tm)) m = {tm.tmAscent, tm.tmDescent + tm.tmExternalLeading};
    }
  }
  return m;
}

bool IsShifted(uint16_t flags) { return (flags & (kFontSuperscript | kFontSubscript)) != 0; }

// The lines from next on are the old ones moved, when an old line started at the same character (before the
// change) and that character's entry is plain (no baseline shift reaching back before it). Writes them with
// the sentinel after the line index given; false when there is no such old line or the table is full.
bool SyncWithOldLines(EditRecord* e, const std::vector<LineEntry>& old, int32_t line, int32_t next, int32_t delta,
                      int64_t top) {
  // Turns the new position back into the old numbering: after five inserted characters, next 105
  // looks for an old line at 100.
  const int32_t wanted = next - delta;
  const size_t oldCount = old.size() - 1;
  size_t lo = 0, hi = oldCount;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (old[mid].first < wanted) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo >= oldCount || old[lo].first != wanted) return false;
  const int32_t entry = std::clamp(StyleEntryAt(e, next), 0, std::max<int32_t>(e->styleCount - 1, 0));
  // A shifted entry takes its shift from the nearest plain entry before it, which the edit may
  // have changed, so its old baseline cannot be trusted.
  if (e->styleCount > 0 && IsShifted(StyleFontFlags(e->styles[entry].style, e->fileSlot))) return false;
  const int64_t total = static_cast<int64_t>(line) + static_cast<int64_t>(oldCount - lo) + 1;
  if (total > kMaxLineEntries || !EditReserve(e, EditTable::kLines, static_cast<int32_t>(total))) return false;
  const int64_t dy = top - old[lo].top;
  // Includes the old sentinel, which moves to the new length and the new bottom like any other
  // line.
  for (size_t k = lo; k <= oldCount; ++k) {
    LineEntry moved = old[k];
    moved.first = static_cast<int16_t>(std::clamp<int32_t>(moved.first + delta, 0, e->length));
    moved.top = Pin(moved.top + dy);
    moved.baseline = Pin(moved.baseline + dy);
    e->lines[line + static_cast<int32_t>(k - lo)] = moved;
  }
  e->lineCount = static_cast<int16_t>(total - 1);
  return true;
}

}  // namespace

// ---- paragraph formats ------------------------------------------------------------------------------------

void ParagraphFormatAt(EditRecord* e, int32_t character, ParagraphFormat* out) {
  *out = ParagraphFormat{};
  EditTablesHeld held(e);
  uint16_t style = 0;
  // A single entry decides the format, so callers pass the paragraph's first character to get the
  // same answer for the whole paragraph.
  if (e->styleCount > 0) style = e->styles[std::clamp(StyleEntryAt(e, character), 0, e->styleCount - 1)].style;
  const uint16_t slot = e->fileSlot;
  const int32_t alignment = StyleParagraphWord(style, slot);
  out->alignment = alignment >= 0 && alignment <= 3 ? static_cast<uint16_t>(alignment) : kAlignLeft;
  const int64_t leftIndent = StyleLeftMargin(style, slot);
  out->leftEdge = Pin(static_cast<int64_t>(e->dest.left) + leftIndent);
  out->rightEdge = Pin(static_cast<int64_t>(e->dest.right) - StyleRightMargin(style, slot));
  // In a field narrower than 20 pixels the two bounds cross: the lower one wins, so that no line starts left
  // of the destination.
  int64_t first = StyleFirstIndent(style, slot);
  // Leaves at least 20 pixels for the first line: with edges 10 and 100 the indent is at most 70.
  first = std::min<int64_t>(first, static_cast<int64_t>(out->rightEdge) - out->leftEdge - 20);
  if (first + leftIndent < 0) first = -leftIndent;
  out->firstIndent = Pin(first);
  int32_t count = 0;
  out->tabStops = StyleTabStops(style, slot, &count);
  out->tabCount = static_cast<int16_t>(std::clamp(count, 0, 32767));
  // Stops are measured from the destination's left edge, not from the paragraph's, so a left
  // margin does not move them.
  out->tabOrigin = e->dest.left;
}

// ---- measuring --------------------------------------------------------------------------------------------

int32_t MeasureText(EditRecord* e, int32_t from, int32_t count) {
  // Measures whole pieces of one style entry. A TAB is measured as a plain character with no stop
  // applied, so this gives a run's width and not a position on a line.
  if (!e || count <= 0) return 0;
  EditTablesHeld held(e);
  OperationDC dc(e, 0, 0);
  const int32_t to = std::min<int64_t>(static_cast<int64_t>(from) + count, e->length);
  int64_t sum = 0;
  for (int32_t p = std::max(from, 0); p < to;) {
    const int32_t entry = std::clamp(StyleEntryAt(e, p), 0, std::max<int32_t>(e->styleCount - 1, 0));
    const int32_t next = entry + 1 < e->styleCount ? std::max<int32_t>(e->styles[entry + 1].first, p + 1) : to;
    const int32_t pieceEnd = std::min(next, to);
    if (e->styleCount == 0 || !(e->styles[entry].flags & kStyleEntryHidden)) {
      const uint16_t style = e->styleCount ? e->styles[entry].style : 0;
      sum += StyleTextWidth(e->operationDC, style, e->fileSlot, e->text + p, pieceEnd - p);
    }
    p = pieceEnd;
  }
  return Pin(sum);
}

// Rounds the running total, not each gap, so errors do not add up. A surplus of 10 over 3 gaps
// gives totals 3 and 7, hence widths 3 and 4, and the last gap takes the remaining 3. soFar must
// be the sum of the widths already given out.
int32_t NextGapWidth(int32_t surplus, int32_t gaps, int32_t i, int32_t soFar) {
  if (gaps <= 0 || surplus <= 0) return 0;
  if (i >= gaps) return std::max(surplus - soFar, 0);
  const int64_t total = ((((static_cast<int64_t>(surplus) << 10) / gaps) * i) + 512) >> 10;
  return Pin(std::max<int64_t>(total - soFar, 0));
}

void PlaceLine(EditRecord* e, int32_t line, LinePlacement* out) {
  EditTablesHeld held(e);
  OperationDC dc(e, 0, 0);
  Widths w(e);
  PlaceLineWith(e, w, line, out);
}

int32_t LineCharX(EditRecord* e, const LinePlacement& line, int32_t p, bool gapRule) {
  EditTablesHeld held(e);
  OperationDC dc(e, 0, 0);
  Widths w(e);
  p = std::clamp(p, line.first, line.end);
  int64_t x = NaturalX(e, w, line.format, line.first, line.x, p, line.end);
  // Gaps that ended before p have moved it; a gap ending exactly at p counts unless gapRule asks
  // for the x before the widening.
  for (const JustifiedGap& g : line.gaps)
    if (g.end < p || (g.end == p && !gapRule)) x += g.extra;
  return Pin(x);
}

std::vector<LinePoint> LinePoints(EditRecord* e, const LinePlacement& line) {
  EditTablesHeld held(e);
  OperationDC dc(e, 0, 0);
  Widths w(e);
  // Without the gap rule, a word after a gap gets its widened x, which is where drawing must start
  // it.
  const std::vector<Boundary> b = LineBoundaries(e, w, line, false);
  std::vector<LinePoint> out;
  out.reserve(b.size());
  for (const Boundary& k : b) out.push_back({k.pos, Pin(k.x)});
  return out;
}

bool TabReachesStop(EditRecord* e, const LinePlacement& line, int32_t x, int32_t tab) {
  EditTablesHeld held(e);
  OperationDC dc(e, 0, 0);
  Widths w(e);
  return TabStopX(e, w, line.format, x, tab, line.end) != kNoStop;
}

int32_t FitLine(EditRecord* e, const ParagraphFormat& format, int32_t start, int32_t count, int32_t mode,
                int32_t* width) {
  if (!e || !width) return start;
  EditTablesHeld held(e);
  OperationDC dc(e, 0, 0);
  Widths w(e);
  start = std::clamp<int32_t>(start, 0, e->length);
  const int32_t end = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(start) + std::max(count, 0), e->length));
  // The first indent applies just where start opens a paragraph; a wrapped line begins at the left
  // edge.
  const int64_t x = static_cast<int64_t>(format.leftEdge) + (IsParagraphStart(e, start) ? format.firstIndent : 0);
  if (mode == kFitLayout) {
    int64_t left = 0;
    // width goes in as the room and comes out as what is left of it, which is negative when a
    // forced first character is too wide.
    const int32_t next = FitLayoutLine(e, w, format, start, end, x, *width, &left);
    *width = Pin(left);
    return next;
  }
  // Measuring: the characters of the line starting at start that fit, placed as drawing places them.
  LinePlacement line;
  PlaceLineWith(e, w, LineOf(e, start), &line);
  // A start inside a laid-out line is measured as if a line began there. The gaps are dropped
  // because they were worked out for the whole line.
  if (line.first != start) {
    line.first = start;
    line.x = Pin(x);
    line.gaps.clear();
  }
  line.end = std::min(line.end, end);
  const std::vector<Boundary> b = LineBoundaries(e, w, line, mode == kFitMeasureGaps);
  const int64_t limit = static_cast<int64_t>(line.x) + *width;
  // Ends at the last boundary that still lies within the limit; if not even one character fits,
  // that is the start itself with the full width left.
  size_t k = 0;
  while (k + 1 < b.size() && b[k + 1].x <= limit) ++k;
  *width = Pin(limit - b[k].x);
  return b[k].pos;
}

// The line's height is its largest ascent plus its largest descent. It also writes each entry's
// baselineShift, which drawing reads, so it must run for a line before that line is drawn.
void LineMetrics(EditRecord* e, int32_t from, int32_t to, int32_t top, int32_t* baseline, int32_t* nextTop) {
  EditTablesHeld held(e);
  OperationDC dc(e, 0, 0);
  int64_t ascent = 0, descent = 0;
  if (e->styleCount > 0) {
    const int32_t firstEntry = std::clamp(StyleEntryAt(e, from), 0, e->styleCount - 1);
    int32_t lastEntry = firstEntry;
    while (lastEntry + 1 < e->styleCount && e->styles[lastEntry + 1].first < std::max(to, from + 1)) ++lastEntry;
    // The nearest plain entry before the line, for a line that starts shifted.
    int32_t plainAscent = -1;
    for (int32_t i = firstEntry - 1; i >= 0 && plainAscent < 0; --i)
      if (!IsShifted(FontFlagsOf(e, i))) plainAscent = MetricsOf(e, i).ascent;
    bool counted = false;
    // The first pass leaves hidden entries out of the height; a second one follows only when
    // nothing else was there, so that a fully hidden line still has a height. Shifts are set for
    // hidden entries as well.
    for (int pass = 0; pass < 2 && !counted; ++pass) {
      for (int32_t i = firstEntry; i <= lastEntry; ++i) {
        StyleEntry& entry = e->styles[i];
        const EntryMetrics m = MetricsOf(e, i);
        const uint16_t flags = FontFlagsOf(e, i);
        int64_t a = m.ascent, d = m.descent;
        if (!IsShifted(flags)) {
          plainAscent = m.ascent;
          entry.baselineShift = 0;
        } else {
          // Half the plain ascent: with 12, a superscript of ascent 8 moves up 6 and needs 14
          // above the baseline, while a subscript adds 6 to its descent.
          const int32_t half = (plainAscent >= 0 ? plainAscent : m.ascent) / 2;
          if (flags & kFontSuperscript) {
            entry.baselineShift = half;
            a += half;
          } else {
            entry.baselineShift = -half;
            d += half;
          }
        }
        // Hidden entries count only on a line that has nothing else.
        if (pass == 0 && (entry.flags & kStyleEntryHidden)) continue;
        counted = true;
        ascent = std::max(ascent, a);
        descent = std::max(descent, d);
      }
    }
  } else if (e->operationDC) {
    plat::TEXTMETRICA tm{};
    if (plat::GetTextMetricsA(e->operationDC, &tm)) {
      ascent = tm.tmAscent;
      descent = tm.tmDescent + tm.tmExternalLeading;
    }
  }
  *baseline = Pin(static_cast<int64_t>(top) + ascent);
  const int64_t s = e->lineSpacing;
  int64_t next;
  // Below 0x7000 the spacing is pixels added to the line. From there on it counts half line
  // heights: for a height of 15, 0x7000 gives 8 * 2 = 16 and 0x7001 gives 8 * 3 = 24.
  if (s < 0x7000) {
    next = static_cast<int64_t>(top) + s + descent + ascent;
  } else {
    next = static_cast<int64_t>(top) + ((ascent + 1 + descent) / 2) * (s - 0x6FFE);
  }
  *nextTop = Pin(next);
}

// ---- notes of the buffer edits ----------------------------------------------------------------------------

namespace {

uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h * 0xFF51AFD7ED558CCDull;
}

// Sums up what a note relies on: lengths, line count, spacing, destination, styles and the text
// from end on. The text before end is left out because it is the part known to have changed. A
// later difference in the rest makes the note void.
uint64_t NoteCheck(EditRecord* e, int32_t end) {
  EditTablesHeld held(e);
  uint64_t h = 0x243F6A8885A308D3ull;
  for (int64_t v : {int64_t{e->length}, int64_t{e->relayoutFrom}, int64_t{e->lineCount}, int64_t{e->lineSpacing},
                    int64_t{e->dest.left}, int64_t{e->dest.top}, int64_t{e->dest.right}, int64_t{e->dest.bottom},
                    int64_t{e->styleCount}, int64_t{end}, int64_t{e->lines[e->lineCount].first}})
    h = Mix(h, static_cast<uint64_t>(v));
  for (int32_t i = 0; i < e->styleCount; ++i)
    h = Mix(h, static_cast<uint64_t>(static_cast<uint16_t>(e->styles[i].first)) << 32 |
                   static_cast<uint64_t>(e->styles[i].style) << 16 | e->styles[i].flags);
  const auto* t = reinterpret_cast<const unsigned char*>(e->text);
  int32_t p = std::clamp<int32_t>(end, 0, e->length);
  for (; p + 8 <= e->length; p += 8) {
    uint64_t w;
    std::memcpy(&w, t + p, 8);
    h = Mix(h, w);
  }
  for (; p < e->length; ++p) h = Mix(h, t[p]);
  // Zero is kept for "no note", so a sum that happens to be zero becomes 1.
  return h ? h : 1;
}

}  // namespace

LayoutNote EditNoteBefore(EditRecord* e) {
  LayoutNote n;
  if (!e) return n;
  EditTablesHeld held(e);
  // A note that still matches is carried on, so that several edits before one layout merge into a
  // single changed stretch.
  if (e->layoutNoteCheck != 0 && e->layoutNoteCheck == NoteCheck(e, e->layoutNoteEnd)) {
    n.valid = true;
    n.end = e->layoutNoteEnd;
  } else if (e->relayoutFrom == kLayoutValid && e->lines[e->lineCount].first == e->length) {
    n.valid = true;
    n.end = 0;  // nothing changed yet: every character is as laid out
  }
  return n;
}

void EditNoteChange(EditRecord* e, const LayoutNote& before, int32_t at, int32_t removed, int32_t added) {
  if (!e) return;
  if (!before.valid) {
    // With an unknown state before the edit nothing can be said about the rest, and the next
    // layout runs to the end of the text.
    e->layoutNoteCheck = 0;
    return;
  }
  // Gives the end of the changed stretch in new positions. With an earlier end of 20, removing 3
  // at 5 and adding 10 gives 27; with an earlier end of 4, the same edit ends it at 15.
  const int64_t end = before.end >= at + removed ? int64_t{before.end} - removed + added : int64_t{at} + added;
  e->layoutNoteEnd = static_cast<int16_t>(std::clamp<int64_t>(end, 0, e->length));
  e->layoutNoteCheck = NoteCheck(e, e->layoutNoteEnd);
}

// ---- the layout -------------------------------------------------------------------------------------------

int32_t RecalcLines(EditRecord* e, plat::RECT* changed, int32_t updateScroll) {
  if (!e) return 0;
  g_lastError = 0;
  EditTablesHeld held(e);
  OperationDC dc(e, 0, 0);
  LayoutFacts facts;
  // Reads the sentinel's top at the time of the call, so it gives the old bottom before the layout
  // and the new one after it.
  auto bottom = [e] { return e->lines[std::max<int32_t>(e->lineCount, 0)].top; };
  // A scrolling field answers in unscrolled coordinates.
  auto answer = [e, &bottom] {
    if (!e->fixedHeight || !ScrollOf(e)) return bottom();
    return Pin(int64_t{bottom()} + ScrollPositionOf(e) + ScrollAdjust(e));
  };
  if (e->relayoutFrom == kRelayoutMoved || e->relayoutFrom == kLayoutValid) {
    EditApplyPendingMove(e);
    // An empty rectangle at the bottom: no line was broken anew.
    if (changed) *changed = plat::RECT{e->view.left, bottom(), e->view.right, bottom()};
    return answer();
  }
  if (e->fixedHeight && ScrollOf(e)) {
    const int32_t position = ScrollPositionOf(e);
    // Lines are laid out in scrolled coordinates, so the destination follows the bar: a view top
    // of 10 at position 30 puts it at -20.
    e->dest.top = Pin(int64_t{e->view.top} - position);
    if (e->dest.bottom != kUnboundedBottom) e->dest.bottom = Pin(int64_t{e->view.bottom} - position);
  }
  const int32_t from = std::clamp<int32_t>(e->relayoutFrom < 0 ? 0 : e->relayoutFrom, 0, e->length);
  // Checked before anything changes and then cleared, as a note serves one layout. Without a match
  // unchangedFrom lies beyond any text, and no old line is reused.
  const bool noted = e->layoutNoteCheck != 0 && e->layoutNoteCheck == NoteCheck(e, e->layoutNoteEnd);
  const int32_t unchangedFrom = noted ? e->layoutNoteEnd : std::numeric_limits<int32_t>::max();
  e->layoutNoteCheck = 0;
  // The copy, sentinel included, serves twice: to find lines that can be reused and to put the
  // table back after a failure.
  const std::vector<LineEntry> old(e->lines, e->lines + e->lineCount + 1);
  const int32_t oldBottom = old.back().top;
  // The old sentinel holds the length at the last layout, so this is the net number of characters
  // added or removed.
  const int32_t delta = e->length - old.back().first;
  bool paragraphAfterChange = false;  // a paragraph has started after the changed characters

  CursorRef savedCursor{};
  const bool wait = e->length >= kWaitCursorLength && from == 0;
  if (wait) {
    savedCursor = Display().GetCurrentCursorRef();
    Display().SetCursorById(5);
  }

  // The line before the one holding the change; deleted lines share their first character with the line
  // after them, so the first of equal lines counts.
  int32_t line = LineOf(e, from);
  while (line > 0 && LineFirst(e, line - 1) >= LineFirst(e, line)) --line;
  // One line earlier than the change, because a shortened first word may now fit at the end of the
  // line above.
  line = std::max(line - 1, 0);
  if (line >= e->lineCount) line = 0;
  // Lines above the start keep their places, so the old top is still right; the first line takes
  // the destination's top, which may have changed.
  int64_t top = line == 0 ? e->dest.top : old[static_cast<size_t>(line)].top;
  int32_t pos = line == 0 ? 0 : LineFirst(e, line);
  const int32_t right = e->view.right + (e->scrollHandle ? kEditScrollBarWidth : 0);
  if (changed) *changed = plat::RECT{e->view.left, Pin(top), right, oldBottom};

  Widths w(e);
  ParagraphFormat format;
  bool firstLine = true;
  bool failed = false;
  bool synced = false;
  const int32_t length = e->length;
  const bool endsInCr = length > 0 && e->text[length - 1] == '\r';
  while (true) {
    const bool paragraphStart = IsParagraphStart(e, pos);
    // Looked up when a paragraph starts, and for the first line laid out, which may lie in the
    // middle of one.
    if (paragraphStart || firstLine) ParagraphFormatAt(e, paragraphStart ? pos : ParagraphStart(e, pos), &format);
    firstLine = false;
    const int64_t indent = paragraphStart ? format.firstIndent : 0;
    int64_t x = static_cast<int64_t>(format.leftEdge) + indent;
    const int64_t avail = static_cast<int64_t>(format.rightEdge) - format.leftEdge - indent;
    int64_t left = 0;
    int32_t next = pos < length ? FitLayoutLine(e, w, format, pos, length, x, avail, &left) : pos;
    // Takes at least one character, so the loop ends whatever the fit returns.
    if (next <= pos && pos < length) next = pos + TextCharBytes(e->text, pos, length);
    const int64_t spare = std::max<int64_t>(left, 0);
    if (format.alignment == kAlignCentre) {
      // The spare width is split evenly: a 150-pixel line in 200 moves right by 25.
      x += spare / 2;
    } else if (format.alignment == kAlignRight) {
      x += spare + (indent < 0 ? indent : 0);
    }
    // Room for this line and the sentinel, ten entries at a time, never past the 65535-byte table.
    const int32_t needed = line + 2;
    if (needed > kMaxLineEntries) {
      g_lastError = kLayoutTableFull;
      failed = true;
      break;
    }
    const int32_t capacity = MemSize(e->lineHandle) / static_cast<int32_t>(sizeof(LineEntry));
    if (needed > capacity && !EditReserve(e, EditTable::kLines, std::min(capacity + 10, kMaxLineEntries))) {
      g_lastError = kLayoutOutOfMemory;
      ShowAlert(22);
      failed = true;
      break;
    }
    int32_t baseline = 0, nextTop = 0;
    LineMetrics(e, pos, next, Pin(top), &baseline, &nextTop);
    // Written through e->lines, not through a pointer kept from before, because EditReserve may
    // have moved the table.
    e->lines[line] = LineEntry{static_cast<int16_t>(pos), Pin(top), Pin(x), baseline};
    ++line;
    top = nextTop;
    if (noted && next < length && next > unchangedFrom) {
      // Old breaks are reusable after a CR in the unchanged text: up to there the edit can still
      // shift words and alter the paragraph's format, while the next paragraph starts afresh.
      if (next - 1 >= unchangedFrom && e->text[next - 1] == '\r') paragraphAfterChange = true;
      if (paragraphAfterChange && SyncWithOldLines(e, old, line, next, delta, top)) {
        synced = true;
        break;
      }
    }
    if (next >= length) {
      // "ab" with a CR gives lines at 0 and 3 and a sentinel at 3, so the caret has a line to
      // stand on. The second round has pos equal to length and ends the loop.
      if (pos < length && endsInCr) {
        pos = length;  // the empty line after a closing CR
        continue;
      }
      break;
    }
    pos = next;
  }
  if (failed) {
    // Puts the old lines back so that the table stays whole; g_lastError tells callers that the
    // layout did not go through.
    std::copy(old.begin(), old.end(), e->lines);
    e->lineCount = static_cast<int16_t>(old.size() - 1);
  } else if (!synced) {
    // The sentinel's top is the last line's bottom, so lines[i + 1].top is the bottom of any line
    // i.
    e->lines[line] = LineEntry{static_cast<int16_t>(length), Pin(top), format.leftEdge, Pin(top)};
    e->lineCount = static_cast<int16_t>(line);
  }
  e->relayoutFrom = kLayoutValid;
  // Covers the lower of the two bottoms, so that text which became shorter is erased as well.
  if (changed) changed->bottom = std::max(oldBottom, bottom());
  if (wait) Display().SetCursorById(Display().CursorIdFromIndex(savedCursor));
  if (updateScroll && !failed) UpdateScrollRange(e);
  return answer();
}

int32_t EditRecalcAndRedraw(EditHandle edit, plat::HDC dc, plat::RECT* changed, int32_t scroll, int32_t force,
                            int32_t secondScroll) {
  EditRecord* e = EditLock(edit);
  if (!e) return 0;
  int32_t bottom;
  {
    // The inner block ends the operation DC before EditUnlock, since the destructor still writes
    // to the record.
    OperationDC op(e, dc, 0);
    if (force) e->relayoutFrom = kRelayoutAll;
    bottom = RecalcLines(e, changed, scroll || secondScroll);
    if (g_lastError == 0 && e->fixedHeight && ScrollOf(e)) {
      // The view spans the whole text; the bar's height adjustment keeps the visible part.
      e->view.bottom = Pin(int64_t{bottom} - ScrollAdjust(e));
      PlaceScrollBar(e);
    }
    if (g_lastError == 0 && e->active && ScrollOf(e) && ScrollOf(e)->changed) ScrollToSelectionLocked(e);
  }
  EditUnlock(edit);
  return bottom;
}

int32_t EditLastLayoutError() { return g_lastError; }

void EditSetDestRect(EditHandle edit, const plat::RECT& rect) {
  EditRecord* e = EditLock(edit);
  if (!e) return;
  const plat::RECT was = e->dest;
  e->dest = rect;
  // With an unbounded new bottom just the width has to match, as line breaks do not depend on the
  // height.
  const bool sameSize = static_cast<int64_t>(rect.right) - rect.left == static_cast<int64_t>(was.right) - was.left &&
                        (rect.bottom == kUnboundedBottom ||
                         static_cast<int64_t>(rect.bottom) - rect.top == static_cast<int64_t>(was.bottom) - was.top);
  if (sameSize && (e->relayoutFrom == kLayoutValid || e->relayoutFrom == kRelayoutMoved)) {
    // Moves add up until RecalcLines applies them: a left edge going from 10 to 30 and then to 25
    // leaves 15 pending, and no line is broken again.
    e->pendingDx = Pin(static_cast<int64_t>(e->pendingDx) + rect.left - was.left);
    e->pendingDy = Pin(static_cast<int64_t>(e->pendingDy) + rect.top - was.top);
    e->relayoutFrom = kRelayoutMoved;
  } else {
    e->relayoutFrom = kRelayoutAll;
    // A full layout reads the new rectangle directly, so a move still pending would count twice.
    e->pendingDx = e->pendingDy = 0;
  }
  EditUnlock(edit);
}

// ---- positions and points ---------------------------------------------------------------------------------

int32_t EditLineOfChar(EditRecord* e, int32_t character) {
  EditTablesHeld held(e);
  return LineOf(e, character);
}

int32_t EditLineAtY(EditRecord* e, int32_t y) {
  EditTablesHeld held(e);
  int32_t line = 0;
  while (line + 1 < e->lineCount && e->lines[line + 1].top <= y) ++line;
  return line;
}

int32_t PointToChar(EditRecord* e, int32_t x, int32_t y, int32_t mode, int32_t* justified) {
  g_roundedForward = 0;
  if (justified) *justified = 0;
  if (!e) return 0;
  EditTablesHeld held(e);
  OperationDC dc(e, 0, e->window);
  // Mode 0 reports points above or below the text as misses, while modes 1 and 2 answer with the
  // text's start or end.
  if (e->lineCount <= 0 || y < e->lines[0].top) return mode == 0 ? -1 : 0;
  if (y >= e->lines[e->lineCount].top) return mode == 0 ? kNoHit : e->length;
  int32_t line = 0;
  while (line + 1 < e->lineCount && e->lines[line + 1].top <= y) ++line;
  Widths w(e);
  LinePlacement placed;
  PlaceLineWith(e, w, line, &placed);
  if (justified) *justified = placed.format.alignment == kAlignJustify;
  const bool gapRule = mode == 2;
  const std::vector<Boundary> b = LineBoundaries(e, w, placed, gapRule);
  const bool endsInCr = placed.end > placed.first && e->text[placed.end - 1] == '\r';
  // The last character that shows: a closing CR does not.
  size_t last = b.size() - 1;
  // The boundary after a closing CR is left out, so a click right of the line lands before the CR
  // and not on the next line.
  if (endsInCr && last > 0) --last;
  if (mode != 1 && x >= b[last].x) return kNoHit;
  size_t k = 0;
  while (k + 1 <= last && b[k + 1].x <= x) ++k;
  // With the gap rule the boundary lies before the widening. For a boundary at 50 and 4 extra, x
  // 52 falls into the widening and belongs to the blank before it.
  if (gapRule && k > 0) {
    for (const JustifiedGap& g : placed.gaps)
      if (g.end == b[k].pos && x < b[k].x + g.extra) --k;  // inside the widening: the gap's last blank
  }
  // Mode 1 picks the nearer boundary, a tie going to the left: between 40 and 50, x 46 gives 50
  // and x 45 gives 40.
  if (mode == 1 && k < last && x - b[k].x > b[k + 1].x - x) {
    ++k;
    g_roundedForward = 1;
  }
  int32_t p = b[k].pos;
  e->caretAtLineEnd = 0;
  if (p == placed.end && p > placed.first) {
    if (endsInCr) {
      p = TextPrevChar(e->text, placed.first, p);
    } else if (p < e->length) {
      // At a wrapped break the end of this line and the start of the next are the same character
      // position; the flag lets EditCaretRect show the caret on the line that was hit.
      e->caretAtLineEnd = 1;
    }
  }
  return p;
}

int32_t EditPointToChar(EditHandle edit, plat::HDC dc, int32_t x, int32_t y, int32_t mode, int32_t* justified) {
  EditRecord* e = EditLock(edit);
  if (!e) return 0;
  int32_t p;
  {
    OperationDC op(e, dc, e->window);
    p = PointToChar(e, x, y, mode, justified);
  }
  EditUnlock(edit);
  return p;
}

int32_t EditHitRoundedForward() { return g_roundedForward; }

void EditCaretRect(EditRecord* e, int32_t character, plat::RECT* out, int32_t gapFlag) {
  if (!e || !out) return;
  EditTablesHeld held(e);
  OperationDC dc(e, 0, 0);
  const int32_t p = std::clamp<int32_t>(character, 0, e->length);
  int32_t line = LineOf(e, p);
  // A position at a wrapped line's start is shown at the end of the line above when the flag asks
  // for it or a TAB starts the line. After a CR it is not moved up, because there the two places
  // are different positions.
  if (line > 0 && p > 0 && p == LineFirst(e, line) && e->text[p - 1] != '\r' &&
      (e->caretAtLineEnd || (p < e->length && e->text[p] == '\t')))
    --line;
  Widths w(e);
  LinePlacement placed;
  PlaceLineWith(e, w, line, &placed);
  int64_t x = NaturalX(e, w, placed.format, placed.first, placed.x, std::clamp(p, placed.first, placed.end), placed.end);
  for (const JustifiedGap& g : placed.gaps)
    if (g.end < p || (g.end == p && !gapFlag)) x += g.extra;
  if (e->length == 0)
    x = std::max<int64_t>(x, static_cast<int64_t>(placed.format.leftEdge) + placed.format.firstIndent);
  const int32_t cx = Pin(x);
  *out = plat::RECT{cx, e->lines[line].top, Pin(static_cast<int64_t>(cx) + 1), e->lines[line + 1].top};
}

int32_t RangeRects(EditRecord* e, int32_t from, int32_t to, int32_t gapFrom, int32_t gapTo, int32_t left,
                   int32_t right, plat::RECT out[3]) {
  if (!e || !out || from >= to) return 0;
  plat::RECT a{}, b{};
  EditCaretRect(e, from, &a, gapFrom);
  EditCaretRect(e, to, &b, gapTo);
  // Equal tops mean both ends are on one line, and a single rectangle between them is enough.
  if (a.top == b.top) {
    out[0] = plat::RECT{a.left, a.top, b.left, a.bottom};
    return out[0].left < out[0].right ? 1 : 0;
  }
  int32_t n = 0;
  out[n++] = plat::RECT{a.left, a.top, right, a.bottom};
  if (a.bottom < b.top) out[n++] = plat::RECT{left, a.bottom, right, b.top};
  out[n++] = plat::RECT{left, b.top, b.left, b.bottom};
  return n;
}

// Gives the start or end of the word around a position, within 0 and the text's length. Strict
// lets punctuation count as part of the word: in "one, two", going forward from 1 stops at 3, or
// at 4 when strict.
int32_t EditWordBoundary(EditRecord* e, int32_t character, int32_t backward, int32_t strict) {
  if (!e) return 0;
  EditTablesHeld held(e);
  const int32_t length = e->length;
  int32_t p = std::clamp<int32_t>(character, 0, length);
  if (DoubleByteFlag) {
    const int32_t options = (strict ? kBreakClassGroups | kBreakPunctAsLetter : kBreakClassGroups) |
                            (backward ? kBreakStepOneBlank : kBreakStopAfterBlanks);
    return backward ? PrevWordBreak(e->text, p, length, 0, options) : NextWordBreak(e->text, p, length, options);
  }
  auto stops = [&](int32_t at) {
    // IsPunctuationChar takes a string, so the byte is given a terminator.
    const char c[2] = {e->text[at], 0};
    return c[0] == ' ' || c[0] == '\t' || c[0] == '\r' || (!strict && IsPunctuationChar(c));
  };
  // Backwards tests the character before p and forwards the one at p, so both stop right beside
  // the word and leave the separator outside it.
  if (backward) {
    while (p > 0 && !stops(p - 1)) --p;
  } else {
    while (p < length && !stops(p)) ++p;
  }
  return p;
}
