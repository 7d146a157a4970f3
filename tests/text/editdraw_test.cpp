// Drawing edit records on the bitmap test face, read back as ASCII art ('#' black, '.' white, 'r' red,
// 'g' green, 'b' blue, 'y' yellow).
#include "text/editdraw.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/str_w.h"
#include "display/services.h"
#include "platform/gdi.h"
#include "tests/support/edit_styles.h"
#include "tests/support/services_fake.h"
#include "text/editbuf.h"
#include "text/editlayout.h"
#include "text/editruns.h"

namespace {

using namespace q7test;

// "AB" on the face, 11 x 9 pixels from the line's top: X the glyphs, o the rest of their cells.
const char* const kAB[] = {
    "ooooooooooo", "ooXoooXXXoo", "oXoXooXooXo", "XoooXoXXXoo", "XXXXXoXooXo",
    "XoooXoXooXo", "XoooXoXXXoo", "ooooooooooo", "ooooooooooo",
};

std::string Painted(char glyph, char cell) {
  std::string out;
  for (const char* row : kAB) {
    for (const char* c = row; *c; ++c) out += *c == 'X' ? glyph : cell;
    out += '\n';
  }
  out.pop_back();
  return out;
}

class EditDrawTest : public EditScreenTest {
 protected:
  void TearDown() override {
    DropCanvas();
    EditScreenTest::TearDown();
  }
  // A w x h canvas of one colour (an art character) in a memory DC.
  plat::HDC Canvas(int w, int h, char fill = '.') {
    DropCanvas();
    std::string art;
    for (int y = 0; y < h; ++y) art += std::string(static_cast<size_t>(w), fill) + (y + 1 < h ? "\n" : "");
    bm_ = plat::test::BitmapFromArt(art);
    dc_ = plat::CreateCompatibleDC(0);
    plat::SelectObject(dc_, bm_);
    return dc_;
  }
  std::string Art(int left, int top, int right, int bottom) {
    return plat::test::ArtOf(dc_, plat::RECT{left, top, right, bottom});
  }
  std::string Art(const plat::RECT& r) { return Art(r.left, r.top, r.right, r.bottom); }
  // The art of the line of text starting at the record's left, 9 rows from top, width pixels.
  std::string LineArt(int32_t top, int32_t width) { return Art(kEditLeft, top, kEditLeft + width, top + 9); }
  static void SetMode(EditHandle h, uint16_t mode, uint32_t background = 0xFFFFFF) {
    EditTablesLock e(h);
    e->drawMode = mode;
    e->background = background;
  }
  void DropCanvas() {
    if (dc_) plat::DeleteDC(dc_);
    if (bm_) plat::DeleteObject(bm_);
    dc_ = 0;
    bm_ = 0;
  }
  plat::HDC dc_ = 0;
  plat::HBITMAP bm_ = 0;
};

// Each draw mode paints the glyphs and what lies around them its own way.
TEST_F(EditDrawTest, DrawModesPaintGlyphsAndCells) {
  const plat::RECT view{kEditLeft, kEditTop, kEditLeft + 30, kEditTop + 12};
  struct Case {
    const char* what;
    uint16_t mode;
    char canvas;       // the canvas before drawing
    char glyph, cell;  // what the glyphs and the rest of their cells become
    char beside;       // a point of the view right of the text
  } cases[] = {
      {"0: the view filled with the record's background", 0, '.', 'r', 'g', 'g'},
      {"4: the same", 4, '.', 'r', 'g', 'g'},
      {"1: transparent text in the style's colour", 1, '.', 'r', '.', '.'},
      {"2: inverse on white", 2, '.', '#', '.', '.'},
      {"2: inverse on black", 2, '#', '.', '#', '#'},
      {"3: erase paints the piece's background colour", 3, '#', '.', '#', '#'},
      {"5: opaque cells in the DC's background colour", 5, '.', 'r', 'y', '.'},
      {"6: the same", 6, '#', 'r', 'y', '#'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EditHandle h = MakeIn("AB", view, {{0, kRed}});
    SetMode(h, c.mode, 0x00FF00);
    Layout(h);
    const plat::HDC dc = Canvas(50, 40, c.canvas);
    plat::SetBkColor(dc, 0x00FFFF);
    EditDraw(h, dc, nullptr);
    EXPECT_EQ(LineArt(kEditTop, 11), Painted(c.glyph, c.cell));
    EXPECT_EQ(Art(kEditLeft + 20, kEditTop + 10, kEditLeft + 21, kEditTop + 11), std::string(1, c.beside));
    EXPECT_EQ(Art(0, 0, 1, 1), std::string(1, c.canvas)) << "outside the view nothing changes";
  }
}

TEST_F(EditDrawTest, InverseDrawingTwiceRestoresAndAClipLimitsTheLines) {
  const EditHandle h = Make("AB\rAB\rAB", 30);
  SetMode(h, 2);
  Layout(h);
  const plat::HDC dc = Canvas(50, 60);
  const std::string blank = Art(0, 0, 50, 60);
  EditDraw(h, dc, nullptr);
  for (int32_t top : {kEditTop, kEditTop + 10, kEditTop + 20}) EXPECT_EQ(LineArt(top, 11), Painted('#', '.'));
  EditDraw(h, dc, nullptr);
  EXPECT_EQ(Art(0, 0, 50, 60), blank);

  // A clip over part of the second line draws that line alone, whole.
  const plat::RECT clip{0, kEditTop + 12, 50, kEditTop + 14};
  EditDraw(h, dc, &clip);
  EXPECT_EQ(LineArt(kEditTop, 11), Painted('.', '.'));
  EXPECT_EQ(LineArt(kEditTop + 10, 11), Painted('#', '.'));
  EXPECT_EQ(LineArt(kEditTop + 20, 11), Painted('.', '.'));
}

// Characters land where the caret points: whatever moves them (a tab stop, alignment, a justified gap, a
// hidden entry), the drawing equals the plain drawing of what shows, moved to the same place.
TEST_F(EditDrawTest, GlyphsLandWhereTheLayoutPutsThem) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<EditEntry> entries;
    int32_t width;
    std::string same;  // drawn with kPlain, left-aligned
    int32_t sameDx;    // moved right by this much
  } cases[] = {
      {"a TAB without a stop draws as a blank", "A\tB", {{0, kPlain}}, 100, "A B", 0},
      {"a hidden entry is skipped", "A{B", {{0, kPlain}, {1, kPlain, kStyleEntryHidden}, {2, kPlain}}, 100, "AB", 0},
      {"centred", "AB", {{0, kCentre}}, 101, "AB", 45},
      {"right-aligned", "AB", {{0, kRight}}, 101, "AB", 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EditHandle h = Make(c.text, c.width, c.entries);
    SetMode(h, 1);
    Layout(h);
    Canvas(140, 40);
    EditDraw(h, dc_, nullptr);
    const std::string drawn = Art(0, kEditTop, 140, kEditTop + 9);
    const EditHandle plain = Make(c.same, c.width);
    SetMode(plain, 1);
    {
      EditTablesLock e(plain);
      e->dest.left += c.sameDx;
      e->dest.right += c.sameDx;
    }
    Layout(plain);
    Canvas(140, 40);
    EditDraw(plain, dc_, nullptr);
    EXPECT_EQ(drawn, Art(0, kEditTop, 140, kEditTop + 9));
  }

  // After a TAB at its stop the B stands at the stop (40).
  const EditHandle tab = Make("A\tB", 100, {{0, kTabs}});
  SetMode(tab, 1);
  Layout(tab);
  Canvas(140, 40);
  EditDraw(tab, dc_, nullptr);
  EXPECT_EQ(Art(kEditLeft + 40, kEditTop + 1, kEditLeft + 44, kEditTop + 2), "###.");
  EXPECT_EQ(Caret(tab, 2).left, kEditLeft + 40);

  // A justified line: the word after the widened gap starts where the caret before it stands.
  const EditHandle just = Make("AA AA AAAAAAA", 40, {{0, kJustify}});
  SetMode(just, 1);
  Layout(just);
  Canvas(140, 40);
  EditDraw(just, dc_, nullptr);
  const int32_t x = Caret(just, 3).left;
  ASSERT_EQ(x, kEditLeft + 28);
  EXPECT_EQ(Art(x - 1, kEditTop + 4, x + 6, kEditTop + 5), ".#####.") << "the crossbar of the A after the gap";
}

TEST_F(EditDrawTest, SuperscriptsStandOnTheirRaisedBaseline) {
  const EditHandle h = Make("AA", 100, {{0, kPlain}, {1, kSuper}});
  SetMode(h, 1);
  Layout(h);
  Canvas(60, 50);
  EditDraw(h, dc_, nullptr);
  int32_t shift = 0;
  int32_t baseline = 0;
  {
    EditTablesLock e(h);
    shift = e->styles[1].baselineShift;
    baseline = e->lines[0].baseline;
  }
  ASSERT_GT(shift, 0);
  // The second A is the first one raised by the shift.
  const std::string first = Art(kEditLeft, baseline - 7, kEditLeft + 6, baseline + 2);
  EXPECT_EQ(Art(kEditLeft + 6, baseline - shift - 7, kEditLeft + 12, baseline - shift + 2), first);
  EXPECT_NE(Art(kEditLeft + 6, baseline - 7, kEditLeft + 12, baseline + 2), first);
}

TEST_F(EditDrawTest, MarkedRangesAreFilledBehindTheText) {
  const EditHandle h = Make("ABAB", 100, {{0, kRed}});
  SetMode(h, 1);
  EditMarkRange(h, 0, 2, 1, 0xFF0000);
  Layout(h);
  Canvas(60, 40);
  EditDraw(h, dc_, nullptr);
  EXPECT_EQ(LineArt(kEditTop, 11), Painted('r', 'b'));
  EXPECT_EQ(Art(kEditLeft + 11, kEditTop, kEditLeft + 22, kEditTop + 9), Painted('r', '.'));
  EXPECT_EQ(Art(kEditLeft, kEditTop + 9, kEditLeft + 11, kEditTop + 10), "bbbbbbbbbbb") << "the whole line height";
}

TEST_F(EditDrawTest, DoubleByteSystemsDrawTheUnderlineUnderEachPiece) {
  DoubleByteFlag = 1;
  const EditHandle h = Make("AB", 100, {{0, kUnderlined}});
  SetMode(h, 1);
  Layout(h);
  Canvas(60, 40);
  EditDraw(h, dc_, nullptr);
  int32_t baseline = 0;
  {
    EditTablesLock e(h);
    baseline = e->lines[0].baseline;
  }
  // The line shape takes both end points: the piece's advance and the point where the next piece starts.
  EXPECT_EQ(Art(kEditLeft - 1, baseline + 1, kEditLeft + 13, baseline + 2), ".############.");
  EXPECT_EQ(Art(kEditLeft, baseline - 6, kEditLeft + 11, baseline - 5), "..#...###..") << "the glyphs themselves";
}

// A text-drawing module draws instead of the DC when it answers 0; the ink follows the draw mode.
std::vector<std::string> g_moduleTexts;
std::vector<int32_t> g_moduleInks;
int32_t g_moduleAnswer = 0;

TEST_F(EditDrawTest, ATextDrawingModuleDrawsInsteadWhenItAnswers) {
  ScopedServices<ModulesServices> modules(Modules());
  modules->ViewerDrawText = [](const ViewerTextRequest* r, const char* chars, int32_t count, int32_t* width) -> int32_t {
    g_moduleTexts.emplace_back(chars, static_cast<size_t>(count));
    g_moduleInks.push_back(r->ink);
    *width = 100;
    return g_moduleAnswer;
  };
  struct Case {
    uint16_t mode;
    int32_t answer;
    int32_t ink;
    bool drawnByDc;
  } cases[] = {{1, 0, 0, false}, {3, 0, 1, false}, {2, 0, 2, false}, {1, 1, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    g_moduleTexts.clear();
    g_moduleInks.clear();
    g_moduleAnswer = c.answer;
    const EditHandle h = Make("AB\r", 100);
    SetMode(h, c.mode);
    {
      EditTablesLock e(h);
      e->moduleDraw = 1;
    }
    Layout(h);
    Canvas(60, 40);
    EditDraw(h, dc_, nullptr);
    ASSERT_EQ(g_moduleTexts.size(), 1u);
    EXPECT_EQ(g_moduleTexts[0], "AB") << "the closing CR is not drawn";
    EXPECT_EQ(g_moduleInks[0], c.ink);
    EXPECT_EQ(LineArt(kEditTop, 11) == Painted('.', '.'), !c.drawnByDc);
  }
}

// The font callback handed to modules keeps its last font while the requests repeat.
TEST_F(EditDrawTest, TheRunFontIsMadeOncePerDescription) {
  Canvas(10, 10);
  const int32_t before = RunFontsMade();
  const RunFontKey plain{kPlain, kEditSlot};
  const RunFontKey red{kRed, kEditSlot};
  const RunFontKey super{kSuper, kEditSlot};
  const plat::HGDIOBJ original = plat::GetCurrentObject(dc_, plat::OBJ_FONT);
  EXPECT_EQ(SelectRunFont(dc_, &plain, 1), original);
  SelectRunFont(dc_, &plain, 1);
  SelectRunFont(dc_, &red, 1);  // the colour is not the font's
  EXPECT_EQ(RunFontsMade(), before + 1);
  SelectRunFont(dc_, &plain, 2);
  EXPECT_EQ(RunFontsMade(), before + 2) << "another size";
  SelectRunFont(dc_, &super, 2);
  EXPECT_EQ(RunFontsMade(), before + 3) << "other flags";
  const RunFontKey none{999, kEditSlot};
  EXPECT_EQ(SelectRunFont(dc_, &none, 1), plat::HGDIOBJ{0});
  plat::SelectObject(dc_, original);
}

}  // namespace
