#include "text/editlayout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/str_w.h"
#include "platform/resource.h"
#include "platform/text.h"
#include "tests/support/edit_styles.h"
#include "text/editbuf.h"
#include "text/fonttables.h"
#include "text/styles.h"
#include "text/wordbreak.h"

// The fixed test face's advances are in tests/support/edit_styles.h.
namespace {

using namespace q7test;
constexpr int32_t kLeft = kEditLeft;
constexpr int32_t kTop = kEditTop;
using Entry = EditEntry;

class EditLayout : public EditStylesTest {};

// One table over the line breaking, alignment, indents and spacing. x and top are relative to the
// destination's left and top; an empty list is not checked.
TEST_F(EditLayout, LinesOfTheTable) {
  struct Case {
    const char* what;
    std::string text;
    int32_t width;
    std::vector<Entry> entries;
    uint16_t spacing;
    std::vector<int32_t> firsts, xs, tops, baselines;
  } cases[] = {
      {"words wrap; the blank stays on the first line", "AAA AAA", 30, {{0, kPlain}}, 0x7000, {0, 4}, {0, 0}, {0, 10}, {7, 17}},
      {"everything fits", "AAA AAA", 100, {{0, kPlain}}, 0x7000, {0}, {0}, {0}, {}},
      {"a word wider than the line is cut inside", "AAAAAAAA", 20, {{0, kPlain}}, 0x7000, {0, 3, 6}, {}, {}, {}},
      {"a field too narrow for one character: one a line, none left of the field", "AA", 3, {{0, kPlain}}, 0x7000, {0, 1}, {}, {}, {}},
      {"CR ends a line", "AA\rBB", 100, {{0, kPlain}}, 0x7000, {0, 3}, {}, {0, 10}, {}},
      {"a closing CR adds an empty line", "AA\r", 100, {{0, kPlain}}, 0x7000, {0, 3}, {}, {0, 10}, {}},
      {"an empty text is one empty line", "", 100, {{0, kPlain}}, 0x7000, {0}, {0}, {0}, {}},
      {"a TAB without a stop is one blank", "AAAA\tAAAA", 50, {{0, kPlain}}, 0x7000, {0, 5}, {}, {}, {}},
      {"a TAB whose stop lies past the right edge is one blank", "A\tA", 100, {{0, kFarTab}}, 0x7000, {0}, {}, {}, {}},
      {"a word that does not fit after a TAB's stop starts the next line", "A\tAAAAAA", 60, {{0, kTabs}}, 0x7000, {0, 2}, {}, {}, {}},
      {"centred", "AA", 100, {{0, kCentre}}, 0x7000, {0}, {44}, {}, {}},
      {"right-aligned", "AA", 100, {{0, kRight}}, 0x7000, {0}, {88}, {}, {}},
      {"a negative first indent hangs the first line", "AAA AAA AAA", 50, {{0, kHanging}}, 0x7000, {0, 8}, {10, 20}, {}, {}},
      {"right-aligned with a hanging first line", "AA", 50, {{0, kRightHanging}}, 0x7000, {0}, {28}, {}, {}},
      {"the first indent never passes the left indent", "AA", 50, {{0, kOverHanging}}, 0x7000, {0}, {0}, {}, {}},
      {"one and a half spacing", "A\rA", 100, {{0, kPlain}}, 0x7001, {0, 2}, {}, {0, 15}, {}},
      {"double spacing", "A\rA", 100, {{0, kPlain}}, 0x7002, {0, 2}, {}, {0, 20}, {}},
      {"spacing below 0x7000 adds pixels", "A\rA", 100, {{0, kPlain}}, 5, {0, 2}, {}, {0, 14}, {}},
      {"a superscript raises the line by half the plain ascent", "AAAA", 100, {{0, kPlain}, {2, kSuper}}, 0x7000, {0}, {}, {0, 12}, {10}},
      {"a subscript lowers the next line", "AAAA", 100, {{0, kPlain}, {2, kSub}}, 0x7000, {0}, {}, {0, 12}, {7}},
      {"a hidden entry takes no width", "AAAA{AA", 30, {{0, kPlain}, {4, kPlain, kStyleEntryHidden}, {5, kPlain}}, 0x7000, {0, 6}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EditHandle h = Make(c.text, c.width, c.entries, c.spacing);
    const int32_t bottom = Layout(h);
    EXPECT_EQ(EditLastLayoutError(), 0);
    const std::vector<Line> lines = Lines(h);
    ASSERT_EQ(lines.size(), c.firsts.size() + 1);
    for (size_t i = 0; i < c.firsts.size(); ++i) {
      EXPECT_EQ(lines[i].first, c.firsts[i]) << "line " << i;
      if (!c.xs.empty()) {
        EXPECT_EQ(lines[i].x - kLeft, c.xs[i]) << "line " << i;
      }
      if (i < c.baselines.size()) {
        EXPECT_EQ(lines[i].baseline - kTop, c.baselines[i]) << "line " << i;
      }
    }
    for (size_t i = 0; i < c.tops.size(); ++i) EXPECT_EQ(lines[i].top - kTop, c.tops[i]) << "top " << i;
    EXPECT_EQ(lines.back().first, static_cast<int32_t>(c.text.size())) << "the sentinel";
    EXPECT_EQ(bottom, lines.back().top);
    EXPECT_EQ(EditRelayoutFrom(h), kLayoutValid);
  }
}

// Where positions sit: tabs, decimal tabs, an empty text with an indent and the caret after a closing CR.
TEST_F(EditLayout, CaretPositions) {
  struct Case {
    const char* what;
    std::string text;
    uint16_t style;
    int32_t position;
    int32_t x;    // relative to the destination's left
    int32_t top;  // relative to its top
  } cases[] = {
      {"after a character", "AB", kPlain, 1, 6, 0},
      {"after a TAB with no stop", "A\tA", kPlain, 2, 9, 0},
      {"after a TAB at its stop", "A\tB", kTabs, 2, 40, 0},
      {"after a TAB whose only stop lies past the right edge", "A\tB", kFarTab, 2, 9, 0},
      {"a decimal stop aligns the point of 12.50", "A\tB\t12.50", kTabs, 6, 80, 0},
      {"the digits before the point end at the stop", "A\tB\t12.50", kTabs, 4, 70, 0},
      {"an empty text puts the caret at the first indent", "", kHanging, 0, 10, 0},
      {"after a closing CR the caret is on the empty line", "AA\r", kPlain, 3, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EditHandle h = Make(c.text, 200, {{0, c.style}});
    Layout(h);
    const plat::RECT r = Caret(h, c.position);
    EXPECT_EQ(r.left - kLeft, c.x);
    EXPECT_EQ(r.right - r.left, 1);
    EXPECT_EQ(r.top - kTop, c.top);
    EXPECT_EQ(r.bottom - r.top, 10);
  }
}

// A justified line spreads its spare width over the gaps between words; the caret, hit tests and the gap
// rule all place the widening in the same place.
TEST_F(EditLayout, JustifiedGapsAgreeBetweenCaretAndHitTests) {
  // Line 1 is "AA AA " (natural width 27 up to its last non-blank), 13 pixels short of 40: its one gap
  // gains them all. Line 2 ends the paragraph and stays as it is.
  const EditHandle h = Make("AA AA AAAAAAA", 40, {{0, kJustify}});
  Layout(h);
  ASSERT_EQ(Lines(h)[1].first, 6);
  EXPECT_EQ(Caret(h, 3).left - kLeft, 28) << "the word after the gap moves right";
  EXPECT_EQ(Caret(h, 3, 1).left - kLeft, 15) << "with the gap flag: before the widening";
  EXPECT_EQ(Caret(h, 2).left - kLeft, 12);
  EXPECT_EQ(Caret(h, 5).left - kLeft, 40);

  struct Hit {
    int32_t x, mode, expected;
  } hits[] = {
      {20, 0, 2},   // inside the widened blank
      {20, 1, 2},   // the nearer boundary is a tie: no rounding
      {25, 1, 3},   // nearer the next word
      {20, 2, 2},   // the gap rule: inside the widening, the gap's last blank
      {29, 2, 3},   // inside the next word's first character
  };
  for (const Hit& t : hits) {
    int32_t justified = 0;
    EXPECT_EQ(EditPointToChar(h, 0, kLeft + t.x, kTop + 5, t.mode, &justified), t.expected) << t.x << " mode " << t.mode;
    EXPECT_EQ(justified, 1);
  }
  // The last line of a paragraph is not justified.
  for (const char* text : {"A A", "A A\rA"}) {
    const EditHandle last = Make(text, 40, {{0, kJustify}});
    Layout(last);
    EXPECT_EQ(Caret(last, 2).left - kLeft, 9) << text;
  }
  EXPECT_EQ(NextGapWidth(10, 3, 1, 0), 3);
  EXPECT_EQ(NextGapWidth(10, 3, 2, 3), 4);
  EXPECT_EQ(NextGapWidth(10, 3, 3, 7), 3) << "the last gap takes the rest";
}

TEST_F(EditLayout, PointToCharInEachMode) {
  // "AAA " wraps before "AAA"; "BB" follows a CR.
  const EditHandle h = Make("AAA AAA\rBB", 30);
  Layout(h);
  ASSERT_EQ(Lines(h).size(), 4u);
  struct Case {
    const char* what;
    int32_t x, y, mode, expected;
    int32_t atLineEnd;
  } cases[] = {
      {"above the text, strict", 15, kTop - 1, 0, -1, 0},
      {"above the text, nearest", 15, kTop - 1, 1, 0, 0},
      {"above the text, gap rule", 15, kTop - 1, 2, 0, 0},
      {"below the text, strict", 15, kTop + 100, 0, kNoHit, 0},
      {"below the text, nearest", 15, kTop + 100, 1, 10, 0},
      {"right of a line, strict", kLeft + 29, kTop + 5, 0, kNoHit, 0},
      {"right of a line, gap rule", kLeft + 29, kTop + 5, 2, kNoHit, 0},
      {"right of a wrapped line, nearest: its end, the caret stays there", kLeft + 29, kTop + 5, 1, 4, 1},
      {"right of a line ended by CR: before the CR", kLeft + 29, kTop + 15, 1, 7, 0},
      {"inside a character, strict", kLeft + 10, kTop + 5, 0, 1, 0},
      {"nearer the next boundary rounds forward", kLeft + 10, kTop + 5, 1, 2, 0},
      {"left of the line", kLeft - 5, kTop + 25, 0, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EditPointToChar(h, 0, c.x, c.y, c.mode, nullptr), c.expected);
    EditTablesLock e(h);
    const uint32_t atLineEnd = e->caretAtLineEnd;
    EXPECT_EQ(atLineEnd, static_cast<uint32_t>(c.atLineEnd));
  }
  EditPointToChar(h, 0, kLeft + 10, kTop + 5, 1, nullptr);
  EXPECT_EQ(EditHitRoundedForward(), 1);
  // A hit at the end of the wrapped line keeps the caret at that line's end.
  EditPointToChar(h, 0, kLeft + 29, kTop + 5, 1, nullptr);
  const plat::RECT r = Caret(h, 4);
  EXPECT_EQ(r.top, kTop);
  EXPECT_EQ(r.left - kLeft, 21);
}

TEST_F(EditLayout, MovingALaidOutFieldShiftsItsLinesWithoutALayout) {
  const EditHandle h = Make("AAA AAA AAA", 30);
  Layout(h);
  const std::vector<Line> before = Lines(h);
  EditSetDestRect(h, plat::RECT{kLeft + 5, kTop + 7, kLeft + 35, kUnboundedBottom});
  EXPECT_EQ(EditRelayoutFrom(h), kRelayoutMoved);
  {
    // A pure move never measures: a width change made now would not show.
    EditTablesLock e(h);
    e->styles[0].style = kCentre;
  }
  EditRecalcAndRedraw(h, 0, nullptr, 0, 0, 0);
  const std::vector<Line> after = Lines(h);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].first, before[i].first);
    EXPECT_EQ(after[i].x, before[i].x + 5);
    EXPECT_EQ(after[i].top, before[i].top + 7);
    EXPECT_EQ(after[i].baseline, before[i].baseline + 7);
  }
  // A new width is a full layout.
  EditSetDestRect(h, plat::RECT{kLeft, kTop, kLeft + 100, kUnboundedBottom});
  EXPECT_EQ(EditRelayoutFrom(h), kRelayoutAll);
}

TEST_F(EditLayout, RelayoutStartsOneLineBeforeTheChange) {
  const EditHandle h = Make("AAA\rBBB\rCCC\rDDD", 100);
  Layout(h);
  {
    // Lines before the one ahead of the change are kept as they are: a mark in line 0's x survives.
    EditTablesLock e(h);
    e->lines[0].x = 555;
    e->selStart = e->selEnd = 9;
  }
  EditInsertText(h, "C", 1);
  plat::RECT changed{};
  EditRecalcAndRedraw(h, 0, &changed, 0, 0, 0);
  const std::vector<Line> lines = Lines(h);
  EXPECT_EQ(lines[0].x, 555);
  EXPECT_EQ(lines[3].first, 13);
  EXPECT_EQ(changed.top, kTop + 10) << "from the line before the change";
  EXPECT_EQ(changed.bottom, kTop + 40);
}

// After a buffer edit the relayout stops at the first paragraph past the change whose old line it finds and
// moves the old lines after it; a change made by other code makes it lay out to the end.
TEST_F(EditLayout, RelayoutAfterAnEditReusesTheLinesPastTheChange) {
  const std::string text = "AAA AAA AAA\rBBB BBB\rAAA AAA AAA AAA\rBBB";
  const EditHandle h = Make(text, 30);
  Layout(h);
  const EditHandle fresh = Make(text, 30);
  auto edit = [](EditHandle r) {
    EditTablesLock e(r);
    e->selStart = e->selEnd = 1;
  };
  edit(h);
  EditInsertText(h, "A\rA", 3);
  {
    // A mark in the last line's x shows whether that line was laid out again.
    EditTablesLock e(h);
    e->lines[e->lineCount - 1].x = 555;
  }
  EditRecalcAndRedraw(h, 0, nullptr, 0, 0, 0);
  std::vector<Line> reused = Lines(h);
  EXPECT_EQ(reused[reused.size() - 2].x, 555) << "moved, not laid out";
  // The moved lines are where a full layout puts them.
  edit(fresh);
  EditInsertText(fresh, "A\rA", 3);
  Layout(fresh);
  const std::vector<Line> full = Lines(fresh);
  ASSERT_EQ(reused.size(), full.size());
  for (size_t i = 0; i + 2 < full.size(); ++i) {
    EXPECT_EQ(reused[i].first, full[i].first) << i;
    EXPECT_EQ(reused[i].top, full[i].top) << i;
    EXPECT_EQ(reused[i].x, full[i].x) << i;
  }
  EXPECT_EQ(reused.back().first, full.back().first);
  EXPECT_EQ(reused.back().top, full.back().top);

  // A style entry changed behind the edits' back voids their note.
  edit(h);
  EditInsertText(h, "A", 1);
  {
    EditTablesLock e(h);
    e->lines[e->lineCount - 1].x = 555;
    e->styles[0].style = kCentre;
  }
  EditRecalcAndRedraw(h, 0, nullptr, 0, 0, 0);
  reused = Lines(h);
  EXPECT_NE(reused[reused.size() - 2].x, 555) << "laid out again";
}

// Deleting whole lines leaves their entries sharing the first character of the line after them until the
// relayout, which starts before all of them and gives what a full layout of the new text gives.
TEST_F(EditLayout, ARelayoutAfterDeletingWholeLinesMatchesAFullOne) {
  const std::string text = "A\rA\rA\rA\rA\rA\rA\rA";
  struct Case {
    const char* what;
    int32_t from, to;
  } cases[] = {{"everything", 0, 15}, {"middle lines", 2, 10}, {"the last lines", 6, 15}, {"the first lines", 0, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EditHandle h = Make(text, 100);
    Layout(h);
    {
      EditTablesLock e(h);
      e->selStart = static_cast<int16_t>(c.from);
      e->selEnd = static_cast<int16_t>(c.to);
      DeleteSelectionLocked(e.get());
    }
    EditRecalcAndRedraw(h, 0, nullptr, 0, 0, 0);
    const EditHandle fresh = Make(TextOf(h), 100);
    Layout(fresh);
    const std::vector<Line> got = Lines(h), want = Lines(fresh);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].first, want[i].first) << i;
      EXPECT_EQ(got[i].top, want[i].top) << i;
    }
  }
}

TEST_F(EditLayout, TheLineTableStopsAt4681Entries) {
  std::string fits;
  for (int i = 0; i < 4679; ++i) fits += "A\r";
  fits += "A";  // 4680 lines and the sentinel
  const EditHandle h = Make(fits, 100);
  Layout(h);
  EXPECT_EQ(EditLastLayoutError(), 0);
  EXPECT_EQ(Lines(h).size(), 4681u);

  const EditHandle g = Make("A\rA", 100);
  Layout(g);
  const std::vector<Line> before = Lines(g);
  {
    EditTablesLock e(g);
    e->selStart = e->selEnd = 3;
  }
  EditInsertText(g, std::string(2 * 4680, '\r').c_str(), 2 * 4680);
  Layout(g);
  EXPECT_EQ(EditLastLayoutError(), kLayoutTableFull);
  const std::vector<Line> after = Lines(g);
  ASSERT_EQ(after.size(), before.size()) << "the table before the layout is kept";
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].first, before[i].first);
  EXPECT_EQ(EditRelayoutFrom(g), kLayoutValid);
}

TEST_F(EditLayout, HostileGeometryNeverWraps) {
  const EditHandle h = Make("A\rA\rA", 100, {{0, kPlain}}, 0xFFFF);
  EditSetDestRect(h, plat::RECT{0x7FFFFF00, 0x7FFFFF00, 0x7FFFFFFF, kUnboundedBottom});
  Layout(h);
  const std::vector<Line> lines = Lines(h);
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_GE(lines[i].top, lines[i - 1].top) << i;
  EXPECT_EQ(lines.back().top, 0x7FFFFFFF);
}

TEST_F(EditLayout, MeasureTextFollowsEntriesAndSkipsHiddenOnes) {
  const EditHandle h = Make("AAB{i", 100, {{0, kPlain}, {3, kPlain, kStyleEntryHidden}, {4, kPlain}});
  EditTablesLock e(h);
  EXPECT_EQ(MeasureText(e.get(), 0, 5), 6 + 6 + 5 + 2);
  EXPECT_EQ(MeasureText(e.get(), 2, 100), 5 + 2) << "cut at the length";
  EXPECT_EQ(MeasureText(e.get(), 3, 1), 0);
}

TEST_F(EditLayout, WordBoundaries) {
  const EditHandle h = Make("one, two  three", 500);
  EditTablesLock e(h);
  struct Case {
    int32_t from, backward, strict, expected;
  } cases[] = {
      {6, 1, 0, 5}, {7, 0, 0, 8}, {2, 1, 0, 0}, {2, 0, 0, 3}, {2, 0, 1, 4}, {12, 1, 1, 10}, {15, 0, 0, 15},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EditWordBoundary(e.get(), c.from, c.backward, c.strict), c.expected)
        << c.from << (c.backward ? " backward" : " forward") << (c.strict ? " strict" : "");
}

// Double-byte rows: cp932, a synthetic class table, each character of the test face 5 pixels wide.
class EditLayoutDoubleByte : public EditLayout {
 protected:
  void SetUp() override {
    plat::test::SetActiveCodePage(932);
    InitTextLocale(0, 0);
    ResetBreakClassTable();
    EditLayout::SetUp();
  }
  void TearDown() override {
    EditLayout::TearDown();
    plat::test::ClearResources();
    plat::test::SetActiveCodePage(1252);
    InitTextLocale(0, 0);
    ResetBreakClassTable();
  }
  static void Texts(const char* noBefore, const char* noAfter, const char* firsts, const char* seconds) {
    plat::test::AddString(kBreakTableText + 0, noBefore);
    plat::test::AddString(kBreakTableText + 1, "");
    plat::test::AddString(kBreakTableText + 2, noAfter);
    plat::test::AddString(kBreakTableText + 3, "");
    plat::test::AddString(kBreakTableText + 4, firsts);
    plat::test::AddString(kBreakTableText + 5, seconds);
    ResetBreakClassTable();
  }
};

#define KAN "\x8A\xBF"     // a kanji
#define MARU "\x81\x42"    // the ideographic full stop
#define KAKKO "\x81\x69"   // full-width opening parenthesis
#define DOTS "\x81\x63"    // the horizontal ellipsis

TEST_F(EditLayoutDoubleByte, LinesBreakBetweenCharactersUnlessTheTableSaysNo) {
  struct Case {
    const char* what;
    const char *noBefore, *noAfter, *firsts, *seconds;
    std::string text;
    int32_t width;
    std::vector<int32_t> firsts_;
  } cases[] = {
      {"without texts every gap breaks", "", "", "", "", KAN KAN KAN KAN KAN KAN, 20, {0, 8}},
      {"a full stop never starts a line", "\u3002", "", "", "", KAN KAN KAN KAN MARU KAN, 20, {0, 6}},
      {"an opening mark never ends a line", "", "\uFF08", "", "", KAN KAN KAN KAKKO KAN KAN, 20, {0, 6}},
      {"a declared pair stays together", "", "", "\u2026", "\u2026", KAN KAN KAN DOTS DOTS KAN, 20, {0, 6}},
      {"a one-byte word keeps its letters", "", "", "", "", "AAA" KAN, 20, {0, 3}},
      {"a run with no break opportunity is cut", "\u6F22", "", "", "", KAN KAN KAN KAN KAN KAN, 20, {0, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Texts(c.noBefore, c.noAfter, c.firsts, c.seconds);
    const EditHandle h = Make(c.text, c.width);
    Layout(h);
    const std::vector<Line> lines = Lines(h);
    ASSERT_EQ(lines.size(), c.firsts_.size() + 1);
    for (size_t i = 0; i < c.firsts_.size(); ++i) EXPECT_EQ(lines[i].first, c.firsts_[i]) << i;
  }
}

TEST_F(EditLayoutDoubleByte, HitsAndCaretsNeverSplitACharacter) {
  Texts("", "", "", "");
  const EditHandle h = Make(KAN KAN "A" KAN, 200);
  Layout(h);
  EXPECT_EQ(EditPointToChar(h, 0, kLeft + 7, kTop + 5, 0, nullptr), 2) << "inside the second kanji";
  EXPECT_EQ(EditPointToChar(h, 0, kLeft + 9, kTop + 5, 1, nullptr), 4);
  EXPECT_EQ(Caret(h, 5).left - kLeft, 16);
  EditTablesLock e(h);
  EXPECT_EQ(EditWordBoundary(e.get(), 0, 0, 0), 4) << "kanji group together under option 8";
  EXPECT_EQ(EditWordBoundary(e.get(), 7, 1, 0), 5);
}

}  // namespace
