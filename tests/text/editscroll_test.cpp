// Fixed-height fields with a scroll bar: the bar here is a stand-in that keeps its range and position and
// calls back on every change, as the shell's bar does.
#include "text/editscroll.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/mem.h"
#include "tests/support/edit_styles.h"
#include "tests/support/plain_window.h"
#include "tests/support/services_fake.h"
#include "text/editlayout.h"
#include "text/editsel.h"

namespace {

using namespace q7test;

constexpr uint32_t kBar = 77;

struct FakeBar {
  int32_t lines = 0, page = 0, position = 0;
  plat::RECT rect{};
  int32_t visible = -1;
  ScrollBarCallback callback = nullptr;
  uint32_t data = 0;
  int32_t pressMoves = 0;  // how far a press on the bar moves it
  bool freed = false;
};
FakeBar g_bar;
std::vector<plat::RECT> g_invalidated;

// The last position is one less than the number of lines. An empty range gives 0 instead of -1,
// which keeps the bounds given to std::clamp in order.
int32_t MaxPosition() { return std::max(g_bar.lines - 1, 0); }

void InstallFakeBar(ShellServices& s) {
  s.ScrollBarCreate = [](plat::HWND, int32_t, int32_t, int32_t, int32_t, ScrollBarCallback cb, uint32_t data, uint32_t,
                         uint32_t) -> uint32_t {
    // A new bar starts from fresh state, so a position or freed mark from an earlier test cannot
    // leak in.
    g_bar = FakeBar{};
    g_bar.callback = cb;
    g_bar.data = data;
    return kBar;
  };
  s.ScrollBarSetRange = [](uint32_t, int32_t lines, int32_t, int32_t page, int32_t, int32_t) {
    g_bar.lines = lines;
    g_bar.page = page;
    // A shrinking range can leave the position past its end. It is pulled back and reported, so
    // the field hears of a move it did not ask for: with position 60 and a new range of 31 lines,
    // the bar reports 30.
    if (g_bar.position > MaxPosition()) {
      g_bar.position = MaxPosition();
      g_bar.callback(kBar, g_bar.position, 0, g_bar.data);
    }
  };
  s.ScrollBarSetPosition = [](uint32_t, int32_t line, int32_t) -> int32_t {
    const int32_t previous = g_bar.position;
    g_bar.position = std::clamp(line, 0, MaxPosition());
    // The callback runs even when clamping leaves the position where it was. Its third argument is
    // 0 here and 1 for a press with the mouse.
    g_bar.callback(kBar, g_bar.position, 0, g_bar.data);
    return previous;
  };
  s.ScrollBarGetPosition = [](uint32_t) -> int32_t { return g_bar.position; };
  s.ScrollBarSetRect = [](uint32_t, int32_t l, int32_t t, int32_t w, int32_t h) { g_bar.rect = {l, t, l + w, t + h}; };
  s.ScrollBarGetRect = [](uint32_t, plat::RECT* out) { *out = g_bar.rect; };
  s.ScrollBarSetVisible = [](uint32_t, int32_t v) { g_bar.visible = v; };
  s.ScrollBarMouseDown = [](uint32_t, int32_t x, int32_t y) -> int32_t {
    const plat::POINT p{x, y};
    // PtInRect leaves out the right and bottom edges, so a point on them counts as off the bar.
    if (!plat::PtInRect(&g_bar.rect, p)) return 0;
    g_bar.position = std::clamp(g_bar.position + g_bar.pressMoves, 0, MaxPosition());
    g_bar.callback(kBar, g_bar.position, 1, g_bar.data);
    return 1;
  };
  s.MouseStillDown = []() -> int32_t { return 0; };
  // The bar's handle is a plain number, not allocated memory, so its release is just noted; other
  // nonzero handles go to GlobalFree.
  s.HandleFree = [](MemHandle h) {
    if (h == kBar) {
      g_bar.freed = true;
    } else if (h) {
      plat::GlobalFree(h);
    }
  };
}

// Ten lines "A\r" ... "A" (100 pixels) in a field 40 pixels high and 50 wide at (kEditLeft, kEditTop).
class EditScroll : public EditScreenTest {
 protected:
  void SetUp() override {
    EditScreenTest::SetUp();
    InstallFakeBar(Shell());
    window_ = MakePlainWindow("EditScroll", plat::WS_VISIBLE, 0, 0, 200, 200);
    g_invalidated.clear();
  }
  void TearDown() override {
    plat::DestroyWindow(window_);
    EditScreenTest::TearDown();
  }
  // Builds a field ready to scroll: the fixed height and the window are set first, then the bar is
  // attached, and the closing relayout gives it its range. The inner block releases the record's
  // lock before the calls that take the handle.
  EditHandle Field(const std::string& text, int32_t height = 40) {
    const EditHandle h = MakeIn(text, plat::RECT{kEditLeft, kEditTop, kEditLeft + 50, kEditTop + height});
    {
      EditTablesLock e(h);
      e->fixedHeight = 1;
      e->window = window_;
    }
    EXPECT_NE(EditAttachScrollBar(h, height, nullptr), nullptr);
    EditSetInvalidateHook(h, [](EditHandle, void*, const plat::RECT* area) { g_invalidated.push_back(*area); }, nullptr);
    EditRecalcAndRedraw(h, 0, nullptr, 1, 1, 0);
    return h;
  }
  static std::string TenLines() { return "A\rA\rA\rA\rA\rA\rA\rA\rA\rA"; }
  static int32_t LineTop(EditHandle h, int32_t line) { return Lines(h)[static_cast<size_t>(line)].top; }
  static void Select(EditHandle h, int32_t p) { EditSetSelection(h, p, p); }

  plat::HWND window_ = 0;
};

TEST_F(EditScroll, ATextThatFitsShowsNoBar) {
  const EditHandle h = Field("A\rA");
  EXPECT_EQ(EditHasScrollBar(h), 1);
  EXPECT_EQ(EditGetScrollAdjust(h), 20) << "visible 40 less the text's 20";
  EXPECT_EQ(g_bar.lines, 0);
  EditDrawScrollBar(h, 0);
  EXPECT_EQ(g_bar.visible, 0);
  const plat::HDC dc = plat::GetDC(window_);
  EXPECT_EQ(EditScrollBarMouseDown(h, dc, kEditLeft + 55, kEditTop + 5), 0);
  plat::ReleaseDC(window_, dc);
}

TEST_F(EditScroll, ATallTextScrollsByThePixelWithinTheField) {
  const EditHandle h = Field(TenLines());
  // The adjustment is the visible height less the text height, 40 - 100 = -60. A negative value is
  // the distance the text can scroll, and the range needs one position more, 61, to include 0.
  EXPECT_EQ(EditGetScrollAdjust(h), -60);
  EXPECT_EQ(g_bar.lines, 61) << "positions 0 to 60";
  EXPECT_EQ(g_bar.page, 40);
  // The bar starts at the field's right edge, is 16 pixels wide and reaches one pixel beyond the
  // field above and below. The view rectangle below takes in the width but not those extra pixels.
  const plat::RECT bar{kEditLeft + 50, kEditTop - 1, kEditLeft + 66, kEditTop + 41};
  EXPECT_TRUE(plat::EqualRect(&g_bar.rect, &bar));
  EditDrawScrollBar(h, 0);
  EXPECT_EQ(g_bar.visible, 1);
  plat::RECT r{};
  EditViewRectWithScroll(h, &r);
  const plat::RECT withBar{kEditLeft, kEditTop, kEditLeft + 66, kEditTop + 40};
  EXPECT_TRUE(plat::EqualRect(&r, &withBar));

  EditSetScrollPosition(h, 25);
  EXPECT_EQ(EditScrollPosition(h), 25);
  EXPECT_EQ(LineTop(h, 0), kEditTop - 25);
  EXPECT_EQ(LineTop(h, 3), kEditTop + 5);
  // The list is cleared in SetUp and not in between, so one entry is the total since the field was
  // made.
  ASSERT_EQ(g_invalidated.size(), 1u);
  EXPECT_TRUE(plat::EqualRect(&g_invalidated[0], &withBar)) << "the field and its bar repaint";
  EXPECT_EQ(EditPointToChar(h, 0, kEditLeft + 1, kEditTop + 6, 1, nullptr), 6) << "hit tests follow the lines";

  // A relayout keeps the position.
  EditRecalcAndRedraw(h, 0, nullptr, 1, 1, 0);
  EXPECT_EQ(EditScrollPosition(h), 25);
  EXPECT_EQ(LineTop(h, 3), kEditTop + 5);
  EXPECT_EQ(EditGetScrollAdjust(h), -60);
}

TEST_F(EditScroll, TheSelectionAndPagesScrollIntoView) {
  const EditHandle h = Field(TenLines());
  struct Case {
    const char* what;
    int32_t from;        // the position before
    int32_t select;      // -1: none
    uint32_t key;        // 0: scroll to the selection instead
    int32_t position;    // after
    Selection selection;
  } cases[] = {
      {"the last line comes in with its bottom at the field's", 0, 18, 0, 60, {18, 18}},
      {"a line above comes in at the top", 60, 2, 0, 10, {2, 2}},
      {"a visible selection stays", 25, 8, 0, 25, {8, 8}},
      {"Down from the last visible line scrolls one line", 0, 6, kKeyDown, 10, {8, 8}},
      {"Up from the first visible line", 10, 2, kKeyUp, 0, {0, 0}},
      {"Page Down moves a visible height; the caret to the first whole line", 20, -1, kKeyPageDown, 60, {12, 12}},
      {"Page Up", 60, -1, kKeyPageUp, 20, {4, 4}},
      {"Page Up at the top", 5, -1, kKeyPageUp, 0, {0, 0}},
  };
  EditSetActive(h, 0, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EditSetScrollPosition(h, c.from);
    if (c.select >= 0) Select(h, c.select);
    if (c.key) {
      EditKey(h, 0, c.key);
    } else {
      EditScrollToSelection(h);
    }
    EXPECT_EQ(EditScrollPosition(h), c.position);
    EXPECT_EQ(LineTop(h, 0), kEditTop - c.position);
    EXPECT_EQ(SelectionOf(h), c.selection);
  }
}

TEST_F(EditScroll, TypingGrowsTheRangeAndKeepsTheCaretInView) {
  const EditHandle h = Field(TenLines());
  EditSetActive(h, 0, 1);
  Select(h, 19);
  EditScrollToSelection(h);
  ASSERT_EQ(EditScrollPosition(h), 60);
  // The CR opens an empty eleventh line. The text is then 110 pixels high, so the adjustment is 40
  // - 110 = -70, and the new line's top lies at 100 - 70 = 30 in the field.
  EXPECT_EQ(EditCharInput(h, 0, '\r'), 1);
  EditRecalcAndRedraw(h, 0, nullptr, 1, 0, 0);
  EXPECT_EQ(EditGetScrollAdjust(h), -70);
  EXPECT_EQ(g_bar.lines, 71);
  EXPECT_EQ(EditScrollPosition(h), 70) << "the new line is scrolled in";
  EXPECT_EQ(LineTop(h, 10), kEditTop + 30);

  // Deleting everything shrinks the range to nothing, and the text comes back to the top.
  EditSetSelection(h, 0, 21);
  EditKey(h, 0, kKeyDelete);
  ASSERT_EQ(TextOf(h), "");
  EditRecalcAndRedraw(h, 0, nullptr, 1, 0, 0);
  ASSERT_EQ(Lines(h).size(), 2u);
  EXPECT_EQ(EditScrollPosition(h), 0);
  EXPECT_EQ(LineTop(h, 0), kEditTop);
  EXPECT_GT(EditGetScrollAdjust(h), 0);
}

TEST_F(EditScroll, APressOnTheBarBringsACutLineFullyIn) {
  const EditHandle h = Field(TenLines());
  const plat::HDC dc = plat::GetDC(window_);
  struct Case {
    int32_t from, moves, position;
  } cases[] = {
      {0, 7, 10},    // line 4 was cut at the bottom
      {20, -7, 10},  // line 1 was cut at the top
      {20, 10, 30},  // nothing cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moves);
    EditSetScrollPosition(h, c.from);
    g_bar.pressMoves = c.moves;
    EXPECT_EQ(EditScrollBarMouseDown(h, dc, kEditLeft + 55, kEditTop + 10), 1);
    EXPECT_EQ(EditScrollPosition(h), c.position);
  }
  EXPECT_EQ(EditScrollBarMouseDown(h, dc, kEditLeft + 20, kEditTop + 10), 0) << "off the bar";
  plat::ReleaseDC(window_, dc);
}

TEST_F(EditScroll, DetachingFreesTheBarAndTheFieldStopsScrolling) {
  const EditHandle h = Field(TenLines());
  EditSetScrollPosition(h, 30);
  EditDetachScrollBar(h);
  EXPECT_TRUE(g_bar.freed);
  EXPECT_EQ(EditHasScrollBar(h), 0);
  EXPECT_EQ(EditScrollBarWidth(h), 0);
  EXPECT_EQ(EditScrollPosition(h), 0);
  // The position reads 0 as soon as the bar is gone; this relayout is what the check on the line
  // tops relies on.
  EditRecalcAndRedraw(h, 0, nullptr, 1, 1, 0);
  EXPECT_EQ(LineTop(h, 0), kEditTop);
}

}  // namespace
