/*
 * Turns font specs and stock ids into GDI fonts and checks their attributes, measurements and
 * ownership. A FontHandle carries an owned mark: releasing an owned handle deletes its font, while
 * releasing a copy from the stock cache leaves the font alive. The stock tests run with the cache
 * opened by StockFontsInit, except the last, which shows that without it the caller owns what it
 * gets. Counts of live GDI objects before and after reveal a leaked or wrongly deleted font.
 */
#include "text/fontlayer_w.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "platform/gdi.h"
#include "platform/resource.h"
#include "platform/text.h"

using namespace plat;

namespace {

// The spec is initialised first, since the setters then fill in just the face, size and flags.
FontSpec Spec(const char* face, int32_t size, uint16_t style = 0) {
  FontSpec spec;
  FontSpecInit(&spec);
  FontSpecSetFace(&spec, face);
  FontSpecSetSize(&spec, size);
  FontSpecSetFlags(&spec, style);
  return spec;
}

LOGFONTA LogFontOf(HFONT font) {
  LOGFONTA lf{};
  GetObjectA(font, sizeof lf, &lf);
  return lf;
}

TEST(FontLayer, WeightRules) {
  // Bold is 700, but 900 for the System face. The face is compared whole and without regard to
  // case, with a leading @ passed over: "@system" counts as System and "Systems" does not.
  struct Case {
    const char* face;
    uint16_t style;
    int32_t weight;
  } cases[] = {{"Q7 Test", 0, 400},       {"Q7 Test", kStyleBold, 700}, {"System", kStyleBold, 900},
               {"@system", kStyleBold, 900}, {"System", kStyleItalic, 400}, {"Systems", kStyleBold, 700}};
  for (const Case& c : cases) {
    FontSpec spec = Spec(c.face, 12, c.style);
    EXPECT_EQ(FontSpecWeight(&spec), c.weight) << c.face;
    FontHandle handle;
    ASSERT_EQ(CreateFontFromSpec(&spec, &handle), 1);
    EXPECT_EQ(handle.owned, 1u);
    const LOGFONTA lf = LogFontOf(handle.font);
    EXPECT_EQ(lf.lfWeight, c.weight) << c.face;
    EXPECT_EQ(lf.lfItalic, (c.style & kStyleItalic) ? 1 : 0);
    // 12 points at 96 pixels to the inch are 12 * 96 / 72 = 16 pixels; the minus sign asks GDI for
    // character height rather than cell height.
    EXPECT_EQ(lf.lfHeight, -16);
    FontHandleRelease(&handle);
    EXPECT_EQ(handle.font, 0u);
  }
}

TEST(FontLayer, SpecFontsMeasureWithTheTestFace) {
  FontSpec spec = Spec("Q7 Test", 12, kStyleUnderline);
  FontHandle font;
  ASSERT_EQ(CreateFontFromSpec(&spec, &font), 1);
  EXPECT_EQ(font.ascent, 7);
  EXPECT_EQ(font.descent, 2);
  EXPECT_EQ(LogFontOf(font.font).lfUnderline, 1);
  const HDC dc = CreateCompatibleDC(0);
  FontHandle previous;
  SelectFontHandle(&previous, dc, &font);
  // The font found in the DC is not owned, so releasing its record would not delete it.
  EXPECT_EQ(previous.owned, 0u);
  EXPECT_EQ(GetTextAlign(dc), TA_BASELINE);
  SIZE size{};
  GetTextExtentPoint32A(dc, "AiB", 3, &size);
  EXPECT_EQ(TextWidth(dc, "AiB", 3), size.cx);
  EXPECT_GT(TextWidth(dc, "AiB", 3), 0);
  EXPECT_EQ(TextWidth(dc, "", 0), 0);
  int32_t metrics[5];
  GetFontMetrics(dc, metrics);
  EXPECT_EQ(metrics[0], 7);
  EXPECT_EQ(metrics[1], 2);
  FontHandle ignored;
  // The earlier font goes back in before the DC and the new font are deleted, because a font must
  // not be deleted while a DC still has it selected.
  SelectFontHandle(&ignored, dc, &previous);
  EXPECT_EQ(ignored.font, font.font) << "selecting the previous record restores the DC";
  DeleteDC(dc);
  FontHandleRelease(&font);
}

TEST(FontLayer, FaceLookupIgnoresCase) {
  uint8_t pitch = 0, charSet = 0xFF;
  EXPECT_EQ(FontFaceExists("q7 TEST", &pitch, &charSet), 1);
  EXPECT_EQ(IsFontFaceInstalled("Arial"), 1) << "an alias counts as installed";
  EXPECT_EQ(IsFontFaceInstalled("No Such Face 123"), 0);
  EXPECT_EQ(IsFontFaceInstalled(""), 0);
}

TEST(FontLayer, FaceAnswersInACacheScopeMatchTheLookUp) {
  const char* faces[] = {"Q7 Test", "q7 TEST", "Arial", "No Such Face 123", "", nullptr};
  struct Answer {
    int32_t found;
    uint8_t pitch, charSet;
  };
  auto ask = [](const char* face) {
    // Odd starting values show whether a lookup wrote its outputs. A face that is not found must
    // leave the same values with the cache as without it.
    Answer a{0, 0xEE, 0xEE};
    a.found = FontFaceExists(face, &a.pitch, &a.charSet);
    return a;
  };
  std::vector<Answer> looked;
  for (const char* face : faces) looked.push_back(ask(face));
  FontFaceCacheOpen();
  FontFaceCacheOpen();  // scopes nest
  // Each round closes one scope, so the first runs with two open and the second with one. The
  // lookup after the loop runs with both closed.
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < std::size(faces); ++i) {
      SCOPED_TRACE(faces[i] ? faces[i] : "(null)");
      const Answer a = ask(faces[i]);
      EXPECT_EQ(a.found, looked[i].found);
      EXPECT_EQ(a.pitch, looked[i].pitch);
      EXPECT_EQ(a.charSet, looked[i].charSet);
    }
    FontFaceCacheClose();
  }
  EXPECT_EQ(IsFontFaceInstalled("Arial"), 1);
}

class StockFonts : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(StockFontsInit(), 1); }
  void TearDown() override { StockFontsFree(); }
};

TEST_F(StockFonts, TheCacheHandsOutOneFontAndKeepsIt) {
  const int before = test::LiveGdiObjects();
  FontHandle a, b;
  GetStockFont(1, &a);
  GetStockFont(1, &b);
  EXPECT_EQ(a.font, b.font);
  EXPECT_EQ(a.owned, 0u);
  EXPECT_EQ(LogFontOf(a.font).lfHeight, 13);
  EXPECT_STREQ(LogFontOf(a.font).lfFaceName, "Helv");
  // Kept aside because releasing the handle sets its font to 0.
  const HFONT cached = a.font;
  FontHandleRelease(&a);
  FontHandleRelease(&b);
  EXPECT_EQ(test::LiveGdiObjects(), before + 1) << "releasing copies deletes nothing";
  EXPECT_EQ(StockFontHandle(1), cached);
  StockFontsRebuild();
  EXPECT_EQ(test::LiveGdiObjects(), before) << "a rebuild deletes the cached fonts";
  FontHandle c;
  GetStockFont(1, &c);
  EXPECT_EQ(test::LiveGdiObjects(), before + 1) << "and builds them again on use";
}

TEST_F(StockFonts, ResourcesOfTheDefinedIds) {
  // Heights are positive here, which GDI reads as cell height, unlike the negative heights of
  // fonts made from a spec.
  struct Case {
    int32_t id;
    LONG height, weight;
    BYTE quality, pitch;
    const char* face;
  } cases[] = {{7, 14, 700, 0, 34, "Helv"}, {9, 14, 400, 2, 34, "Helv"}, {10, 14, 700, 2, 34, "Helv"},
               {15, 8, 400, 0, 34, "MS Sans Serif"}, {16, 24, 400, 0, 34, "MS Sans Serif"}, {11, 12, 400, 1, 18, ""}};
  for (const Case& c : cases) {
    const LOGFONTA lf = LogFontOf(StockFontHandle(c.id));
    EXPECT_EQ(lf.lfHeight, c.height) << c.id;
    EXPECT_EQ(lf.lfWeight, c.weight) << c.id;
    EXPECT_EQ(lf.lfQuality, c.quality) << c.id;
    EXPECT_EQ(lf.lfPitchAndFamily, c.pitch) << c.id;
    EXPECT_STREQ(lf.lfFaceName, c.face) << c.id;
  }
}

TEST_F(StockFonts, UndefinedAndOutOfRangeIdsGiveTheSystemFont) {
  const HFONT system = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
  // 2 and 13 lie between defined ids, and the rest fall outside them. All get the system font
  // unowned, as GDI's stock objects are not the caller's to delete.
  for (int32_t id : {2, 13, 0, -1, 17, 13 * 1000, 65535}) {
    FontHandle font;
    GetStockFont(id, &font);
    EXPECT_EQ(font.font, system) << id;
    EXPECT_EQ(font.owned, 0u) << id;
    EXPECT_GT(font.lineHeight, 0) << id;
    EXPECT_EQ(StockFontHeight(id), font.ascent + font.descent) << id;
  }
}

TEST_F(StockFonts, WidthsOnANullDcUseTheScreen) {
  const HDC dc = CreateCompatibleDC(0);
  const int32_t onDc = StockTextWidth(dc, 1, "Hello", 5);
  EXPECT_GT(onDc, 0);
  EXPECT_EQ(StockTextWidth(0, 1, "Hello", 5), onDc);
  DeleteDC(dc);
}

// No StockFontsInit has run here, so two requests for the same id make two fonts, and both must be
// released to get back to the starting count.
TEST(StockFontsUncached, EachFontBelongsToItsCaller) {
  const int before = test::LiveGdiObjects();
  FontHandle a, b;
  GetStockFont(7, &a);
  GetStockFont(7, &b);
  EXPECT_NE(a.font, b.font);
  EXPECT_EQ(a.owned, 1u);
  FontHandleRelease(&a);
  FontHandleRelease(&b);
  EXPECT_EQ(test::LiveGdiObjects(), before);
  EXPECT_EQ(StockFontLineHeight(7), StockFontAscent(7) + StockFontDescent(7) + StockFontLeading(7));
  // The four measuring calls return numbers and no handle, so they must clean up the fonts they
  // make themselves.
  EXPECT_EQ(test::LiveGdiObjects(), before);
}

}  // namespace
