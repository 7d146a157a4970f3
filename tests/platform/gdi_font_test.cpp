/*
 * Checks how the GDI layer draws and measures text, first with a small raster test face whose
 * pixels can be written out, later with outline faces. Most tests take the same path: create a
 * font, select it into a DC, draw or measure, then compare with the picture from Art() or with the
 * metrics. Fonts are selected out of the DC before they are deleted. Enumeration results travel
 * back from the callback through its LPARAM into a Found. The last test draws shapes and text in a
 * window and saves it as a PNG.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "tests/support/gdicanvas.h"

using namespace plat;

namespace {

class Fonts : public q7test::GdiCanvasTest {
 protected:
  static HFONT Font(const char* face, LONG height, LONG weight = FW_NORMAL, BYTE pitch_family = 0) {
    // Zeroing the record leaves italic, underline and strike-out off. A height of 0 asks for the
    // default size, a negative one gives the em height and a positive one the cell height. The
    // caller owns the font and has to delete it.
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfPitchAndFamily = pitch_family;
    // snprintf cuts a face name that is too long for the field and still terminates it.
    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", face);
    return CreateFontIndirectA(&lf);
  }
};

TEST_F(Fonts, TestFaceInkSitsOnTheBaselineAndExtentsAreAdvanceSums) {
  HDC dc = Canvas(16, 10);
  HFONT f = Font("Q7 Test", 0);
  HGDIOBJ old = SelectObject(dc, f);
  // With TA_BASELINE the y of 8 names the baseline, so the six-row capitals fill rows 2 to 7.
  // Starting at x 1, the advances put 'i' at column 1 + 6 = 7 and 'B' at column 7 + 2 = 9.
  SetTextAlign(dc, TA_BASELINE);
  SetBkMode(dc, TRANSPARENT);
  EXPECT_TRUE(TextOutA(dc, 1, 8, "AiB", 3));
  EXPECT_EQ(Art(),
            "................\n"
            "................\n"
            "...#...#.###....\n"
            "..#.#....#..#...\n"
            ".#...#.#.###....\n"
            ".#####.#.#..#...\n"
            ".#...#.#.#..#...\n"
            ".#...#.#.###....\n"  // the row just above the baseline (y 8) holds the glyphs' last ink
            "................\n"
            "................");
  SIZE sz;
  ASSERT_TRUE(GetTextExtentPoint32A(dc, "AiB", 3, &sz));
  // The width is the sum of the advances of 'A', 'i' and 'B', not the width of the ink. The height
  // is the ascent of 7 plus the descent of 2, whichever characters the string holds.
  EXPECT_EQ(sz.cx, 6 + 2 + 5);
  EXPECT_EQ(sz.cy, 9);
  TEXTMETRICA tm;
  ASSERT_TRUE(GetTextMetricsA(dc, &tm));
  EXPECT_EQ(tm.tmAscent, 7);
  EXPECT_EQ(tm.tmDescent, 2);
  EXPECT_EQ(tm.tmPitchAndFamily & (TMPF_VECTOR | TMPF_TRUETYPE), 0) << "a raster face";
  EXPECT_EQ(GetOutlineTextMetricsA(dc, 0, nullptr), 0u) << "no outline metrics for a raster face";
  SetTextCharacterExtra(dc, 2);
  GetTextExtentPoint32A(dc, "AiB", 3, &sz);
  // The extra space follows every character, the last one included, so three characters add 6 and
  // not 4.
  EXPECT_EQ(sz.cx, 13 + 3 * 2);
  SelectObject(dc, old);
  DeleteObject(f);
}

TEST_F(Fonts, DrawnAdvancesEqualTheMeasuredExtent) {
  HDC dc = Canvas(40, 10);
  HFONT f = Font("Q7 Test", 0, FW_BOLD);
  SelectObject(dc, f);
  SetTextCharacterExtra(dc, 1);
  // Each string extends the one before it, so a wrong advance shows up at the first string that
  // contains that character.
  for (const char* s : {"A", "AW", "AWg", "AWgi."}) {
    PatBlt(dc, 0, 0, 40, 10, WHITENESS);
    TextOutA(dc, 0, 0, s, static_cast<int>(std::strlen(s)));
    TextOutA(dc, 0, 0, "", 0);
    SIZE sz;
    GetTextExtentPoint32A(dc, s, static_cast<int>(std::strlen(s)), &sz);
    // A marker glyph drawn at the measured extent lands just right of the string.
    PatBlt(dc, 0, 0, 40, 10, WHITENESS);
    std::string both = std::string(s) + "l";
    TextOutA(dc, 0, 0, both.c_str(), static_cast<int>(both.size()));
    // -1 means no ink was found and cannot equal the expected column, which is at least 1.
    // Scanning row 1 is enough because 'l' has ink there. The marker must stay inside the 40
    // columns, or its right edge would be missed.
    int last_ink = -1;
    for (int x = 0; x < 40; ++x)
      if (GetPixel(dc, x, 1) == RGB(0, 0, 0)) last_ink = x;
    EXPECT_EQ(last_ink, sz.cx + 1) << s << ": the bold 'l' has ink in its columns 0 and 1";
  }
  // The DC has to let the font go first, since a deleted object that is still selected lives on
  // until it is deselected.
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
}

TEST_F(Fonts, OpaqueBackgroundsUnderlinesClippingAndMonochrome) {
  HDC dc = Canvas(8, 10, 1);
  // The record is filled by hand because Font() takes no underline or strike-out argument.
  LOGFONTA lf{};
  lf.lfUnderline = 1;
  lf.lfStrikeOut = 1;
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "Q7 Test");
  HFONT f = CreateFontIndirectA(&lf);
  SelectObject(dc, f);
  SetTextAlign(dc, TA_TOP);
  SetBkColor(dc, RGB(0, 0, 0));
  SetTextColor(dc, RGB(255, 255, 255));
  // The cell of 'l' is 2 columns wide and 9 rows high. Art() shows black as '#', so the white ink
  // in column 0 comes out as '.' and the background in column 1 as '#'. Both lines cross the full
  // cell width, which turns rows 4 and 8 white. With TA_TOP at y 0 the baseline is row 7, the
  // ascent.
  TextOutA(dc, 0, 0, "l", 1);
  EXPECT_EQ(Art(),
            ".#......\n"
            ".#......\n"
            ".#......\n"
            ".#......\n"
            "........\n"  // strike-out three rows above the baseline
            ".#......\n"
            ".#......\n"
            "##......\n"
            "........\n"  // underline one row below it
            "........")
      << "white ink on the black background cell of a monochrome bitmap";
  // ETO_OPAQUE with no text fills the rectangle; ETO_CLIPPED keeps ink inside it.
  SetBkColor(dc, RGB(255, 255, 255));
  // The rectangle covers the whole canvas, so the black cell left by the first draw has to
  // disappear.
  RECT r{0, 0, 8, 10};
  ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &r, "", 0, nullptr);
  EXPECT_EQ(Art().find('#'), std::string::npos);
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  RECT clip{0, 0, 8, 3};
  ExtTextOutA(dc, 0, 0, ETO_CLIPPED, &clip, "l", 1, nullptr);
  // Three rows of eight characters, each with a line break, make 27. Everything from offset 27 on
  // lies below the clip, including the strike-out in row 4 and the underline in row 8.
  EXPECT_EQ(Art().substr(0, 27), "#.......\n#.......\n#.......\n");
  EXPECT_EQ(Art().find('#', 27), std::string::npos);
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
}

// Outline text is measured from the glyphs' advances before any is drawn; the widths do not change once the
// glyphs have been drawn (and their bitmaps kept), in plain and bold faces, small and large.
TEST_F(Fonts, OutlineWidthsAreTheSameBeforeAndAfterDrawing) {
  HDC dc = Canvas(64, 32);
  const char* text = "AWgi.Q";
  for (const char* face : {"Arial", "Times New Roman", "DejaVu Sans"}) {
    for (LONG weight : {FW_NORMAL, FW_BOLD}) {
      for (LONG height : {-13, -37, -400}) {
        SCOPED_TRACE(testing::Message() << face << " " << weight << " " << height);
        // Each round creates a new font, so the first measurement comes before this handle has
        // drawn anything. At height -400 the glyphs are far larger than the 64 x 32 canvas, and
        // the extent must not depend on what fits.
        HFONT f = Font(face, height, weight);
        SelectObject(dc, f);
        SIZE before{}, after{};
        ASSERT_TRUE(GetTextExtentPoint32A(dc, text, 6, &before));
        EXPECT_GT(before.cx, 0);
        TextOutA(dc, 0, 0, text, 6);
        ASSERT_TRUE(GetTextExtentPoint32A(dc, text, 6, &after));
        EXPECT_EQ(after.cx, before.cx);
        EXPECT_EQ(after.cy, before.cy);
        SelectObject(dc, GetStockObject(SYSTEM_FONT));
        DeleteObject(f);
      }
    }
  }
}

TEST_F(Fonts, OutlineHeightsFollowTheLogfontRule) {
  // An information context is enough, as these checks read metrics and draw nothing.
  HDC ic = CreateICA("DISPLAY", nullptr, nullptr, nullptr);
  ASSERT_NE(ic, 0u);
  for (const char* face : {"Liberation Sans", "Arial", "Times New Roman", "Courier New", "DejaVu Sans"}) {
    for (int n : {8, 11, 12, 13, 16, 20, 33, 72}) {
      SCOPED_TRACE(testing::Message() << face << " " << n);
      TEXTMETRICA tm;
      // The em height is the cell height less the internal leading. For n = 16, the font made with
      // -16 must give tmHeight - tmInternalLeading = 16, while the one made with +16 must give
      // tmHeight = 16 with the leading inside it.
      HFONT em = Font(face, -n);
      SelectObject(ic, em);
      ASSERT_TRUE(GetTextMetricsA(ic, &tm));
      EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, n) << "-n asks for an em of n pixels";
      EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
      EXPECT_GE(tm.tmInternalLeading, 0);
      HFONT cell = Font(face, n);
      SelectObject(ic, cell);
      ASSERT_TRUE(GetTextMetricsA(ic, &tm));
      EXPECT_EQ(tm.tmHeight, n) << "+n asks for a cell of n pixels";
      EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
      EXPECT_NE(tm.tmPitchAndFamily & TMPF_TRUETYPE, 0);
      EXPECT_NE(tm.tmPitchAndFamily & TMPF_VECTOR, 0);
      SelectObject(ic, GetStockObject(SYSTEM_FONT));
      DeleteObject(em);
      DeleteObject(cell);
    }
  }
  HFONT mono = Font("Courier New", -12), sans = Font("Arial", -12), serif = Font("Times New Roman", -12);
  TEXTMETRICA tm;
  SelectObject(ic, mono);
  GetTextMetricsA(ic, &tm);
  EXPECT_EQ(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, 0) << "the bit is clear for a fixed-pitch face";
  // The family sits in the high four bits and the pitch flags in the low four, hence the mask.
  EXPECT_EQ(tm.tmPitchAndFamily & 0xF0, FF_MODERN);
  EXPECT_EQ(tm.tmAveCharWidth, tm.tmMaxCharWidth);
  SelectObject(ic, sans);
  GetTextMetricsA(ic, &tm);
  EXPECT_NE(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, 0);
  EXPECT_EQ(tm.tmPitchAndFamily & 0xF0, FF_SWISS);
  SelectObject(ic, serif);
  GetTextMetricsA(ic, &tm);
  EXPECT_EQ(tm.tmPitchAndFamily & 0xF0, FF_ROMAN);
  // The outline record: its size first, then the record with the names behind it.
  UINT need = GetOutlineTextMetricsA(ic, 0, nullptr);
  // The serif font is still selected and tm still holds its metrics for the comparison further
  // down. The size must exceed the bare structure because the name strings follow it, so the
  // buffer is raw bytes of the reported length.
  ASSERT_GT(need, sizeof(OUTLINETEXTMETRICA));
  std::vector<unsigned char> buf(need);
  auto* otm = reinterpret_cast<OUTLINETEXTMETRICA*>(buf.data());
  EXPECT_EQ(GetOutlineTextMetricsA(ic, need - 1, otm), 0u);
  ASSERT_EQ(GetOutlineTextMetricsA(ic, need, otm), need);
  EXPECT_EQ(otm->otmSize, need);
  // The family is the one really used for drawing, not the alias "Times New Roman" that was asked
  // for.
  EXPECT_STREQ(otm->otmpFamilyName, "Liberation Serif");
  EXPECT_EQ(otm->otmTextMetrics.tmHeight, tm.tmHeight);
  EXPECT_LT(otm->otmrcFontBox.bottom, 0) << "the font box reaches below the baseline";
  EXPECT_GT(otm->otmMacAscent, 0);
  SelectObject(ic, GetStockObject(SYSTEM_FONT));
  for (HFONT f : {mono, sans, serif}) DeleteObject(f);
  DeleteDC(ic);
}

// Filled by an enumeration callback through its LPARAM. calls stays 0 when no face matches, which
// tells a missing face from an installed one.
struct Found {
  int calls = 0;
  std::string face;
  BYTE pitch_family = 0;
};
int Collect(const LOGFONTA* lf, const TEXTMETRICA* tm, DWORD, LPARAM lp) {
  auto* f = reinterpret_cast<Found*>(lp);
  ++f->calls;
  f->face = lf->lfFaceName;
  f->pitch_family = tm->tmPitchAndFamily;
  return 0;  // the first match is enough
}

TEST_F(Fonts, AliasesCountAsInstalledAndMissingFacesGetASubstitute) {
  HDC ic = CreateICA("DISPLAY", nullptr, nullptr, nullptr);
  // installed says whether enumeration knows the name, drawn which face the text really uses.
  // "Arial" is enumerated under its own name yet drawn with Liberation Sans, while "No Such Face"
  // is not enumerated and still gets a usable font.
  const struct {
    const char* face;
    bool installed;
    const char* drawn;
  } cases[] = {{"Arial", true, "Liberation Sans"},        {"helv", true, "DejaVu Sans"},
               {"MS Sans Serif", true, "DejaVu Sans"},    {"Times New Roman", true, "Liberation Serif"},
               {"Courier New", true, "Liberation Mono"},  {"System", true, "DejaVu Sans"},
               {"Liberation Sans", true, "Liberation Sans"}, {"Q7 Test", true, "Q7 Test"},
               {"No Such Face", false, "Liberation Sans"}, {"", false, "Liberation Sans"}};
  for (const auto& c : cases) {
    if (*c.face) {
      Found f;
      EnumFontsA(ic, c.face, Collect, reinterpret_cast<LPARAM>(&f));
      EXPECT_EQ(f.calls > 0, c.installed) << c.face;
      if (c.installed) {
        EXPECT_EQ(f.face, c.face) << "the name asked for is the name enumerated";
      }
    }
    HFONT font = Font(c.face, -12);
    ASSERT_NE(font, 0u) << "creation succeeds for any face";
    SelectObject(ic, font);
    char got[LF_FACESIZE];
    GetTextFaceA(ic, sizeof got, got);
    EXPECT_STREQ(got, c.drawn) << c.face;
    SelectObject(ic, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
  }
  // The same missing name with a pitch and family of 0 gave Liberation Sans in the table above, so
  // only the FF_ROMAN hint can lead to the serif face here.
  HFONT roman = Font("No Such Face", -12, FW_NORMAL, FF_ROMAN | VARIABLE_PITCH);
  SelectObject(ic, roman);
  char got[LF_FACESIZE];
  GetTextFaceA(ic, sizeof got, got);
  EXPECT_STREQ(got, "Liberation Serif") << "the substitute follows the pitch and family";
  SelectObject(ic, GetStockObject(SYSTEM_FONT));
  DeleteObject(roman);
  // A name past 31 characters is cut there.
  HFONT longer = Font("Arial", -12);
  // All 32 bytes of the name are filled, so no terminator exists. Creation must keep 31 characters
  // and end the copy itself, or strlen on the record read back would run past the field.
  LOGFONTA lf{};
  std::memset(lf.lfFaceName, 'x', sizeof lf.lfFaceName);  // not terminated
  HFONT cut = CreateFontIndirectA(&lf);
  LOGFONTA back{};
  ASSERT_EQ(GetObjectA(cut, sizeof back, &back), static_cast<int>(sizeof back));
  EXPECT_EQ(std::strlen(back.lfFaceName), 31u);
  Found all;
  // A null face name walks through all the faces. The callback returns 1 to keep going, and
  // EnumFontsA hands back the last value the callback returned.
  EXPECT_EQ(EnumFontsA(ic, nullptr, [](const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM lp) {
              ++reinterpret_cast<Found*>(lp)->calls;
              return 1;
            }, reinterpret_cast<LPARAM>(&all)),
            1);
  EXPECT_GT(all.calls, 20) << "families, aliases and the test face";
  DeleteObject(longer);
  DeleteObject(cut);
  DeleteDC(ic);
}

TEST_F(Fonts, StockFontsAndNonClientMetrics) {
  LOGFONTA lf{};
  HGDIOBJ sys = GetStockObject(SYSTEM_FONT);
  EXPECT_EQ(GetObjectType(sys), static_cast<DWORD>(OBJ_FONT));
  ASSERT_EQ(GetObjectA(sys, sizeof lf, &lf), static_cast<int>(sizeof lf));
  EXPECT_STREQ(lf.lfFaceName, "System");
  EXPECT_EQ(GetObjectType(GetStockObject(DEFAULT_GUI_FONT)), static_cast<DWORD>(OBJ_FONT));
  EXPECT_TRUE(DeleteObject(sys));
  EXPECT_EQ(GetObjectType(sys), static_cast<DWORD>(OBJ_FONT)) << "stock fonts stay";
  NONCLIENTMETRICSA m{};
  // The call checks cbSize against the size of the structure, so a wrong value has to fail.
  m.cbSize = 100;
  EXPECT_FALSE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, 0, &m, 0));
  m.cbSize = sizeof m;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0));
  // The system metric counts one more pixel than the caption height in the record.
  EXPECT_EQ(m.iCaptionHeight + 1, GetSystemMetrics(SM_CYCAPTION));
  EXPECT_EQ(m.iSmCaptionHeight + 1, GetSystemMetrics(SM_CYSMCAPTION));
  EXPECT_STREQ(m.lfMenuFont.lfFaceName, "MS Sans Serif");
  // These settings are not tied to a DC or a window, so the values read first are kept and written
  // back at the end.
  NONCLIENTMETRICSA saved = m;
  m.iMenuHeight = 30;
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETNONCLIENTMETRICS, sizeof m, &m, 0));
  // A fresh record shows that the 30 comes from the stored settings and not from the m passed in.
  NONCLIENTMETRICSA again{};
  again.cbSize = sizeof again;
  SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof again, &again, 0);
  EXPECT_EQ(again.iMenuHeight, 30);
  SystemParametersInfoA(SPI_SETNONCLIENTMETRICS, sizeof saved, &saved, 0);
}

TEST_F(Fonts, SavesAPngOfShapesAndText) {
  test::ResetWindowSystem();
  test::SetScreenSize(240, 100);
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "FontScene";
  RegisterClassA(&wc);
  // A popup has no frame and this one starts at 0,0, so client coordinates equal the screen
  // coordinates that ScreenPixel uses later.
  HWND w = CreateWindowExA(0, "FontScene", "", WS_POPUP | WS_VISIBLE, 0, 0, 240, 100, 0, 0, 0, nullptr);
  HDC dc = GetDC(w);
  PatBlt(dc, 0, 0, 240, 100, WHITENESS);
  HPEN pen = CreatePen(PS_SOLID, 3, RGB(0, 0, 160));
  HBRUSH fill = CreateSolidBrush(RGB(255, 200, 0));
  SelectObject(dc, pen);
  SelectObject(dc, fill);
  Ellipse(dc, 10, 10, 60, 50);
  RoundRect(dc, 70, 10, 130, 50, 16, 16);
  // The points follow the lines of a five-pointed star that crosses itself. WINDING fills the
  // middle too, where ALTERNATE would leave a hole.
  POINT star[] = {{165, 8}, {177, 48}, {145, 22}, {185, 22}, {153, 48}};
  SetPolyFillMode(dc, WINDING);
  Polygon(dc, star, 5);
  Pie(dc, 190, 10, 232, 52, 232, 31, 211, 10);
  HFONT text = Font("Liberation Sans", -18);
  SelectObject(dc, text);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  SetTextAlign(dc, TA_BASELINE);
  // The literal is split after \xE9 because b, e and c are hex digits and would otherwise be read
  // as part of the escape.
  const char* line = "Liberation Sans: \xC9t\xE9 \xE0 Qu\xE9" "bec 0123";
  TextOutA(dc, 10, 82, line, static_cast<int>(std::strlen(line)));
  SelectObject(dc, GetStockObject(BLACK_PEN));
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  ReleaseDC(w, dc);
  DeleteObject(pen);
  DeleteObject(fill);
  DeleteObject(text);
  ASSERT_TRUE(SaveWindowPng(w, "gdi_shapes_text.png"));
  // The shapes end above row 60 and their outline is blue, so exactly black pixels in rows 60 to
  // 89 can only come from the text, whose baseline is at 82.
  int ink = 0;
  for (int y = 60; y < 90; ++y)
    for (int x = 0; x < 240; ++x) ink += test::ScreenPixel(x, y) == RGB(0, 0, 0);
  EXPECT_GT(ink, 100) << "the line of text drew";
  test::ResetWindowSystem();
}

}  // namespace
