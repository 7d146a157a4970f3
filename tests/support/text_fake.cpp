/*
 * Lays out an edit record's text afresh for each request, then draws, inverts or hit-tests from
 * that layout. LayOut copies the text and finds where lines start, Edges measures a line's
 * character boundaries, and Locate uses both to turn a point into a line and a character. WithFont
 * lends the test face to the device context in use, so drawing and measuring go by the same
 * widths. PlainTextFake puts the four functions into the Text() table and counts its live
 * instances, so that the entries can be set again after other code has filled them.
 */
#include "tests/support/text_fake.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "text/edit.h"

namespace q7test {
namespace {

struct Layout {
  std::string text;
  std::vector<int> starts;  // first character of each line
  plat::RECT view{0, 0, 0, 0};
};

// Without a handle the layout has no lines, so drawing does nothing and Locate finds nothing. An
// empty text still has one line, starting at 0.
Layout LayOut(EditRecord* edit) {
  Layout l;
  const EditHandle h = EditHandleOf(edit);
  if (!h) return l;
  const int32_t length = EditTextLength(h);
  std::vector<char> buffer(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  if (length > 0) EditCopyTextToBuffer(h, 0, length, buffer.data());
  l.text.assign(buffer.data(), static_cast<size_t>(length > 0 ? length : 0));
  l.starts.push_back(0);
  // The CR belongs to neither line: "ab\rcd" gives starts 0 and 3, and LineEnd then gives 2 and 5.
  // A CR at the very end opens an empty last line.
  for (size_t i = 0; i < l.text.size(); ++i)
    if (l.text[i] == '\r') l.starts.push_back(static_cast<int>(i) + 1);
  EditGetViewRect(h, &l.view);
  return l;
}

int LineEnd(const Layout& l, size_t line) {
  return line + 1 < l.starts.size() ? l.starts[line + 1] - 1 : static_cast<int>(l.text.size());
}

plat::HFONT TestFont() {
  plat::LOGFONTA lf{};
  // A negative height asks GDI for the height of the characters, not of the whole cell.
  lf.lfHeight = -PlainTextFake::kLineHeight;
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", "Q7 Test");
  return plat::CreateFontIndirectA(&lf);
}

// x of each character boundary of the line, from the view's left.
std::vector<int> Edges(plat::HDC dc, const Layout& l, size_t line) {
  const int start = l.starts[line], end = LineEnd(l, line);
  // A line of n characters gives n + 1 edges, the first being view.left itself. Widths are
  // measured from the line's start, so character i lies between entries i - start and i - start +
  // 1.
  std::vector<int> x{l.view.left};
  for (int i = start; i < end; ++i) {
    plat::SIZE s{0, 0};
    plat::GetTextExtentPoint32A(dc, l.text.data() + start, i + 1 - start, &s);
    x.push_back(l.view.left + s.cx);
  }
  return x;
}

template <typename F>
auto WithFont(plat::HDC dc, F f) {
  // A zero dc means the caller only measures; a memory device context is made for the call and
  // deleted after it.
  plat::HDC own = dc ? 0 : plat::CreateCompatibleDC(0);
  const plat::HDC use = dc ? dc : own;
  const plat::HFONT font = TestFont();
  const plat::HGDIOBJ old = plat::SelectObject(use, font);
  auto result = f(use);
  // GDI fonts must not be deleted while selected, so the old one goes back first.
  plat::SelectObject(use, old);
  plat::DeleteObject(font);
  if (own) plat::DeleteDC(own);
  return result;
}

void Draw(EditRecord* edit, plat::HDC dc, const plat::RECT*) {
  const Layout l = LayOut(edit);
  WithFont(dc, [&](plat::HDC d) {
    plat::SetBkMode(d, plat::TRANSPARENT);
    plat::SetTextColor(d, 0);
    for (size_t line = 0; line < l.starts.size(); ++line)
      plat::TextOutA(d, l.view.left, l.view.top + static_cast<int>(line) * PlainTextFake::kLineHeight,
                     l.text.data() + l.starts[line], LineEnd(l, line) - l.starts[line]);
    return 0;
  });
}

void Invert(EditRecord* edit, plat::HDC dc, uint16_t from, uint16_t to) {
  const Layout l = LayOut(edit);
  WithFont(dc, [&](plat::HDC d) {
    for (size_t line = 0; line < l.starts.size(); ++line) {
      const std::vector<int> x = Edges(d, l, line);
      const int start = l.starts[line];
      for (int i = start; i < LineEnd(l, line); ++i) {
        // The range is half-open: from 2 to 4 inverts characters 2 and 3. Inverting the same range
        // again restores the pixels.
        if (i < from || i >= to) continue;
        const int top = l.view.top + static_cast<int>(line) * PlainTextFake::kLineHeight;
        const plat::RECT box{x[i - start], top, x[i - start + 1], top + PlainTextFake::kLineHeight};
        plat::InvertRect(d, &box);
      }
    }
    return 0;
  });
}

// Line and character under the point; -1 when none.
std::pair<int, int> Locate(const Layout& l, plat::HDC dc, int32_t x, int32_t y) {
  // Points above the view must go before the division, which rounds toward zero: y one pixel above
  // the top would give -1 / 16 = 0, the first line.
  if (l.starts.empty() || y < l.view.top || x < l.view.left) return {-1, -1};
  const auto line = static_cast<size_t>((y - l.view.top) / PlainTextFake::kLineHeight);
  if (line >= l.starts.size()) return {-1, -1};
  return WithFont(dc, [&](plat::HDC d) -> std::pair<int, int> {
    const std::vector<int> edges = Edges(d, l, line);
    for (size_t i = 0; i + 1 < edges.size(); ++i)
      if (x >= edges[i] && x < edges[i + 1]) return {static_cast<int>(line), l.starts[line] + static_cast<int>(i)};
    return {static_cast<int>(line), -1};
  });
}

uint16_t PointToChar(EditRecord* edit, plat::HDC dc, int32_t x, int32_t y, int32_t, int32_t* between) {
  if (between) *between = 0;
  const auto [line, ch] = Locate(LayOut(edit), dc, x, y);
  return ch < 0 ? kNoCharacter : static_cast<uint16_t>(ch);
}

int32_t WordAtPoint(EditRecord* edit, int32_t x, int32_t y, int32_t* line, int32_t* paragraph, char* buffer,
                    int32_t size) {
  if (line) *line = 0;
  if (paragraph) *paragraph = 0;
  if (buffer && size > 0) buffer[0] = '\0';
  const Layout l = LayOut(edit);
  const auto [row, ch] = Locate(l, 0, x, y);
  if (row < 0) return 0;
  if (line) *line = row + 1;
  if (paragraph) *paragraph = row + 1;
  if (ch < 0 || l.text[static_cast<size_t>(ch)] == ' ') return 0;
  // Only spaces and line ends bound a word, so punctuation stays in it. In "ab cd" a point on the
  // "d" (4) gives from 3 and to 5, so n is 2; a buffer of size 2 leaves room for one character and
  // the NUL, and n is 1.
  int from = ch, to = ch;
  while (from > l.starts[static_cast<size_t>(row)] && l.text[static_cast<size_t>(from - 1)] != ' ') --from;
  while (to < LineEnd(l, static_cast<size_t>(row)) && l.text[static_cast<size_t>(to)] != ' ') ++to;
  const int n = std::min(to - from, size - 1);
  if (buffer && n > 0) {
    std::memcpy(buffer, l.text.data() + from, static_cast<size_t>(n));
    buffer[n] = '\0';
  }
  return n;
}

}  // namespace

int PlainTextFake::CharLeft(const char* line, int index) {
  return WithFont(0, [&](plat::HDC d) {
    plat::SIZE size{0, 0};
    if (index > 0) plat::GetTextExtentPoint32A(d, line, index, &size);
    return static_cast<int>(size.cx);
  });
}

int PlainTextFake::live_ = 0;

PlainTextFake::PlainTextFake() {
  // The member saved_ is initialised before this body runs, so it sees the table before Apply
  // changes it.
  ++live_;
  Apply();
}

PlainTextFake::~PlainTextFake() { --live_; }

void PlainTextFake::Apply() {
  TextServices& t = Text();
  t.EditDraw = Draw;
  t.EditInvertRange = Invert;
  t.EditPointToChar = PointToChar;
  t.EditWordAtPoint = WordAtPoint;
}

void PlainTextFake::ReapplyIfLive() {
  // Only the entries are set again; saved_ keeps what it took at construction.
  if (live_ > 0) Apply();
}

}  // namespace q7test
