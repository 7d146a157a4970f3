/*
 * Checks the font description both as it is used in memory and as it is stored in files. A
 * description is initialised, given a face and a size, and settled by measuring the font, which
 * fills its metrics; negative heights are pixels, positive sizes points. Stored descriptions come
 * in versions 1 to 3 and two byte orders, and are swapped to native order before conversion turns
 * them into the in-memory form. The expected metrics depend on the fonts named here being
 * available where the tests run.
 */
#include "text/fontspec_w.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/swap.h"
#include "tests/support/stored_fontspec.h"

namespace {

// Initialising clears the whole description, so it must come before the face and size; done later
// it would wipe both.
FontSpec SpecOf(const char* face, int32_t size) {
  FontSpec spec;
  FontSpecInit(&spec);
  FontSpecSetFace(&spec, face);
  FontSpecSetSize(&spec, size);
  return spec;
}

TEST(FontSpec, IsAPackedRecordAndInitSetsOnlyTheInitFlag) {
  FontSpec spec;
  // The 0xAB fill makes any byte that FontSpecInit fails to write show up in the comparison.
  // Comparing whole structs with memcmp works because the record is packed and has no padding with
  // stray values.
  std::memset(&spec, 0xAB, sizeof spec);
  EXPECT_EQ(FontSpecInit(&spec), 0);
  FontSpec expected{};
  expected.specFlags = kSpecInitialised;
  EXPECT_EQ(std::memcmp(&spec, &expected, sizeof spec), 0);
  EXPECT_EQ(FontSpecMetricSet(&spec, 0), 1);
  EXPECT_EQ(FontSpecLineHeight(&spec, 0), 0);
}

// Pixels are n * 4 / 3 and points n * 3 / 4, rounded to the nearest: 24575 gives 32766.67 and so
// 32767 pixels, or 18431.25 and so 18431 points. The two columns are separate conversions of n,
// not inverses. Two thousand million points exceed the 32-bit range as pixels and stop at
// INT32_MAX.
TEST(FontSpec, PointPixelConversionsDoNotOverflow) {
  struct Case {
    int32_t n, pixels, points;
  } cases[] = {{12, 16, 9}, {0, 0, 0}, {-12, -16, -9}, {24575, 32767, 18431}, {30000, 40000, 22500},
               {2000000000, INT32_MAX, 1500000000}, {INT32_MIN, INT32_MIN, -1610612736}};
  for (const Case& c : cases) {
    EXPECT_EQ(PointsToPixels(c.n), c.pixels) << c.n;
    EXPECT_EQ(PixelsToPoints(c.n), c.points) << c.n;
  }
}

TEST(FontSpec, SetSizeTable) {
  // A positive size is in points, a negative one a pixel height. The derived value is limited to
  // 16384, the given one only to 16 bits: 20000 points would be 26667 pixels, so the height stops
  // at -16384 while the points stay; -30000 pixels would be 22500 points, which stop at 16384.
  struct Case {
    int32_t size;
    int16_t height, pointSize;
  } cases[] = {{12, -16, 12}, {-16, -16, 12}, {20000, -16384, 20000}, {-30000, -30000, 16384}, {100000, -16384, 32767}};
  for (const Case& c : cases) {
    FontSpec spec = SpecOf("Q7 Test", c.size);
    EXPECT_EQ(spec.m.height, c.height) << c.size;
    EXPECT_EQ(spec.m.pointSize, c.pointSize) << c.size;
  }
  FontSpec spec;
  FontSpecInit(&spec);
  FontSpecSetSize(&spec, 0);
  EXPECT_EQ(spec.m.height, -1) << "no source size to derive a height from";
  EXPECT_EQ(FontSpecPointSize(&spec), 0) << "a height of -1 leaves the point size alone";
}

TEST(FontSpec, SettlingMeasuresTheTestFace) {
  FontSpec spec = SpecOf("Q7 Test", 12);
  EXPECT_EQ(spec.m.measured, 1);
  EXPECT_EQ(spec.m.ascent, 7);
  EXPECT_EQ(spec.m.descent, 2);
  EXPECT_EQ(spec.m.outlineAtHeight, 0) << "a raster face";
  EXPECT_EQ(spec.m.height, -16) << "measuring keeps the height asked for";
  EXPECT_EQ(spec.m.pointSize, 12);
  // Selector 1 asks for the measured metrics and 2 for the source metrics, which are still zero
  // here.
  EXPECT_EQ(FontSpecAscent(&spec, 1), 7);
  EXPECT_EQ(FontSpecAscent(&spec, 2), 0);
  EXPECT_EQ(FontSpecAscent(&spec, 3), 0) << "a bad selector gives 0";
  // Selector 0 leaves the choice to the description. With kSpecSourceMetrics set it moves from the
  // measured set, 1, to the source set, 2, so the ascent becomes 11 instead of 7.
  spec.srcAscent = 11;
  spec.specFlags |= kSpecSourceMetrics;
  EXPECT_EQ(FontSpecAscent(&spec, 0), 11);
  EXPECT_EQ(FontSpecMetricSet(&spec, 0), 2);
}

TEST(FontSpec, OutlineFacesCarryOutlineMetrics) {
  FontSpec spec = SpecOf("Liberation Sans", 12);
  // Needs Liberation Sans installed; without a measured face the outline checks below would have
  // nothing to look at.
  ASSERT_EQ(spec.m.measured, 1);
  EXPECT_EQ(spec.m.outlineAtHeight, 1);
  EXPECT_EQ(spec.m.outlineFace, 1);
  EXPECT_NE(spec.m.outlineSize, 0);
  EXPECT_GT(spec.m.macAscent, 0);
}

// An unknown name and an empty one must end up with the same pitch, family and character set.
TEST(FontSpec, AFaceNotInstalledGetsTheDisplayDefaults) {
  FontSpec a, b;
  FontSpecInit(&a);
  FontSpecInit(&b);
  FontSpecSetFace(&a, "No Such Face 123");
  FontSpecSetFace(&b, "");
  EXPECT_EQ(a.m.pitchAndFamily, b.m.pitchAndFamily);
  EXPECT_EQ(a.m.charSet, b.m.charSet);
  EXPECT_NE(a.m.pitchAndFamily, 0) << "the default font's pitch and family, not nothing";
}

// The stored point size 14 differs on purpose from the 12 that the cell height and leading give,
// so a test can see which of them was used. The halves of 0x1234 differ, so a word read in the
// wrong order or from the wrong offset shows.
q7test::StoredFontSpecFields SampleFields() {
  q7test::StoredFontSpecFields f;
  f.styleFlags = kStyleBold;
  f.srcPointSize = 12;
  f.srcAscent = 9;
  f.srcDescent = 3;
  f.srcLeading = 1;
  f.srcWord = 0x1234;
  f.height = -16;
  f.measured = 1;
  f.cellHeight = 20;
  f.internalLeading = 4;
  f.ascent = 15;
  f.pointSize = 14;
  return f;
}

TEST(StoredFontSpec, VersionsOneToThree) {
  struct Case {
    int16_t version;
    int16_t pointSize;  // 3: stored; 1 and 2: from the stored metrics (20 - 4 px = 12 pt)
  } cases[] = {{1, 12}, {2, 12}, {3, 14}};
  for (const Case& c : cases) {
    q7test::StoredFontSpecFields fields = SampleFields();
    fields.version = c.version;
    std::vector<uint8_t> bytes = q7test::BuildStoredFontSpec(fields, false);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(StoredFontSpecSize(c.version)));
    EXPECT_EQ(StoredFontSpecIsValid(bytes.data(), bytes.size()), 1);
    // Starts at -1, so the check for 0 also proves that the call wrote an answer.
    int32_t usesSource = -1;
    EXPECT_EQ(StoredFontPointSize(bytes.data(), bytes.size(), &usesSource), c.pointSize) << c.version;
    EXPECT_EQ(usesSource, 0);
    FontSpec spec;
    ASSERT_EQ(ConvertStoredFontSpec(bytes.data(), bytes.size(), 0, &spec), 1);
    EXPECT_EQ(spec.styleFlags, kStyleBold);
    EXPECT_EQ(spec.srcPointSize, 12);
    EXPECT_EQ(spec.srcAscent, 9);
    EXPECT_EQ(spec.srcWord, 0x1234);
    EXPECT_EQ(spec.zeroWord, 0);
    EXPECT_EQ(spec.m.height, -16) << c.version << ": the measured part starts at the right offset";
    EXPECT_EQ(spec.m.pointSize, c.pointSize) << c.version;
  }
}

TEST(StoredFontSpec, SourceMetricsNameTheSourceSize) {
  q7test::StoredFontSpecFields fields = SampleFields();
  fields.version = 2;
  fields.specFlags = kSpecSourceMetrics;
  std::vector<uint8_t> bytes = q7test::BuildStoredFontSpec(fields, false);
  // The source size and the size from the stored metrics are both 12 here, so the returned size
  // cannot tell them apart; only usesSource shows that the source metrics were taken.
  int32_t usesSource = 0;
  EXPECT_EQ(StoredFontPointSize(bytes.data(), bytes.size(), &usesSource), 12);
  EXPECT_EQ(usesSource, 1);
}

// A size is given even for version numbers that conversion refuses, such as 0, so getting one does
// not mean that the description is valid.
TEST(StoredFontSpec, SizesOfEveryVersion) {
  EXPECT_EQ(StoredFontSpecSize(-3), 60);
  EXPECT_EQ(StoredFontSpecSize(0), 62);
  EXPECT_EQ(StoredFontSpecSize(1), 60);
  EXPECT_EQ(StoredFontSpecSize(2), 60);
  EXPECT_EQ(StoredFontSpecSize(3), 62);
  EXPECT_EQ(StoredFontSpecSize(7), 62);
}

TEST(StoredFontSpec, RefusesOtherVersionsAndShortBytes) {
  for (int16_t version : {0, 4, -1}) {
    q7test::StoredFontSpecFields fields = SampleFields();
    fields.version = version;
    // The version is read in the order named by the last argument, so each buffer is tried in both
    // directions. A refusal must return 0 and leave every byte as it was, with no half-swapped
    // fields.
    for (bool foreign : {false, true}) {
      std::vector<uint8_t> bytes = q7test::BuildStoredFontSpec(fields, foreign);
      const std::vector<uint8_t> before = bytes;
      EXPECT_EQ(SwapStoredFontSpec(bytes.data(), bytes.size(), 1), 0);
      EXPECT_EQ(SwapStoredFontSpec(bytes.data(), bytes.size(), 0), 0);
      EXPECT_EQ(bytes, before) << version;
      FontSpec spec;
      EXPECT_EQ(ConvertStoredFontSpec(bytes.data(), bytes.size(), 0, &spec), 0);
    }
  }
  q7test::StoredFontSpecFields fields = SampleFields();
  fields.version = 3;
  std::vector<uint8_t> bytes = q7test::BuildStoredFontSpec(fields, false);
  EXPECT_EQ(StoredFontSpecIsValid(bytes.data(), 61), 0) << "cut short";
  EXPECT_EQ(SwapStoredFontSpec(bytes.data(), 61, 0), 0);
}

TEST(StoredFontSpec, SwapMatchesTheForeignOrderAndRoundTrips) {
  for (int16_t version : {1, 2, 3}) {
    q7test::StoredFontSpecFields fields = SampleFields();
    fields.version = version;
    // Nonzero values here let the comparison catch a swap that moves these fields along with the
    // words around them.
    fields.srcBytes[0] = 0x11;
    fields.pitchAndFamily = 0x22;
    std::vector<uint8_t> native = q7test::BuildStoredFontSpec(fields, false);
    std::vector<uint8_t> foreign = q7test::BuildStoredFontSpec(fields, true);
    std::vector<uint8_t> bytes = foreign;
    EXPECT_EQ(SwapStoredFontSpec(bytes.data(), bytes.size(), 1), version);
    EXPECT_EQ(bytes, native) << version;
    // Going to the foreign order, the version has to be read before its own bytes are turned
    // round; the return value shows that it was.
    EXPECT_EQ(SwapStoredFontSpec(bytes.data(), bytes.size(), 0), version);
    EXPECT_EQ(bytes, foreign) << version;
  }
}

// Settling a font whose file names it by its Mac name maps the Mac size to this machine's.
TEST(StoredFontSpec, MacSizesAreMappedWhenSettling) {
  // A reference to the live hooks, so the replacements below act on the conversion calls; the
  // saved copy puts the real ones back at the end.
  FontSpecHooks& hooks = FontSpecServices();
  const FontSpecHooks saved = hooks;
  // Font number 3 is Geneva under platform 2 and Q7 Test under the other. Any other number has no
  // name.
  hooks.GetFontName = [](int32_t number, int32_t platform, char* out, int32_t size) -> int32_t {
    if (number != 3) return 0;
    std::snprintf(out, size, "%s", platform == 2 ? "Geneva" : "Q7 Test");
    return 1;
  };
  hooks.MapFontSize = [](const char* face, int32_t size, int32_t from, int32_t to) -> int32_t {
    return std::string(face) == "Geneva" && from == 2 && to == 1 && size == 12 ? 9 : size;
  };
  q7test::StoredFontSpecFields fields = SampleFields();
  fields.version = 3;
  fields.height = 0;  // not settled: the size comes from the source
  std::vector<uint8_t> bytes = q7test::BuildStoredFontSpec(fields, false);
  FontSpec spec;
  // The source size 12 is looked up under the Mac name Geneva and mapped to 9, while the face set
  // in the description is the Windows one. Nine points are 9 * 4 / 3 = 12 pixels, hence the height
  // of -12.
  ASSERT_EQ(ConvertStoredFontSpec(bytes.data(), bytes.size(), 3, &spec), 1);
  EXPECT_STREQ(spec.face, "Q7 Test");
  EXPECT_EQ(spec.m.pointSize, 9);
  EXPECT_EQ(spec.m.height, -12);
  ASSERT_EQ(ConvertStoredFontSpec(bytes.data(), bytes.size(), 0, &spec), 1);
  EXPECT_EQ(spec.m.pointSize, 12) << "font number 0 is not mapped";
  hooks = saved;
}

}  // namespace
