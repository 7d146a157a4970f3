/*
 * Checks how style records are read into the style table of a file slot, and how the styles found
 * there are compared, merged, measured and freed. Most tests describe a record as a
 * StyleRecordSpec, have it built into bytes and read it straight into a slot; the StyleFiles tests
 * send the same bytes through a piece file, where links are also checked against nodes. Font names
 * and font tables are shared by all slots and go away with the last slot that has styles, so each
 * fixture empties the style table when it ends. The font table services have to be installed
 * before a record is read.
 */
#include "text/styles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/fspglue.h"
#include "base/node.h"
#include "base/record.h"
#include "platform/gdi.h"
#include "platform/vinstall.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/piece_builder.h"
#include "tests/support/services_fake.h"
#include "tests/support/style_record.h"
#include "text/fontmap.h"
#include "text/fonttables.h"

using q7test::Bytes;
using q7test::StoredStyle;
using q7test::StyleRecordSpec;

namespace {

// A font id stands for a face at a size, so a style needs both attributes to have one. MergeRules
// shows the id being cleared when only one of them is merged in.
constexpr uint32_t kFontAndSize = kStyleAttrFont | kStyleAttrSize;

// Only the version differs from the builder's default record, so a refusal can have no other
// cause.
StyleRecordSpec OfVersion(uint16_t version) {
  StyleRecordSpec r;
  r.version = version;
  return r;
}

class Styles : public ::testing::Test {
 protected:
  void SetUp() override { InstallFontTableServices(); }
  void TearDown() override { StyleTableFree(); }
  // A record of the test face at two sizes (font ids 1 and 2) and a second face, newer name table.
  static StyleRecordSpec TwoFaces() {
    StyleRecordSpec r;
    r.names = {{"", "Q7 Test", 0x40}, {"Geneva", "Arial", 0}};
    // The first number is the place in the name table, counted from 1. Font ids follow the order
    // here, so 1 and 2 are the test face at 9 and 12 points and 3 is Arial at 12.
    r.fonts = {{1, q7test::StoredFontAtPoints(9)}, {1, q7test::StoredFontAtPoints(12)}, {2, q7test::StoredFontAtPoints(12)}};
    return r;
  }
  static StoredStyle Style(uint16_t number, uint32_t attributes = 0) {
    StoredStyle s;
    s.number = number;
    s.attributes = attributes;
    return s;
  }
  // Returns 0 for success, 1 for another version and 2 for a bad record. The bytes are gone once
  // this returns, so everything the tests look at later must have been copied into the table.
  static int32_t Read(int32_t slot, const StyleRecordSpec& r) {
    const Bytes b = q7test::BuildStyleRecord(r);
    return ReadStyleRecord(slot, b.data(), b.size());
  }
};

// Styles land at the place their number names, and the places in between become free styles with
// no attributes. Here 1 and 4 are stored, 2 and 3 are filled in, and the repeated 4 goes to 5,
// which makes five in all.
TEST_F(Styles, GapsInTheNumbersAreFreeStylesAndStyleOneLosesHotText) {
  StyleRecordSpec r = TwoFaces();
  r.fileFlags = 0x100;
  r.defaultStyle = 4;
  // Style 1 asks for everything except tabs, so whatever is missing after reading was removed by
  // kStyleOneMask. The link to icon 40 and the cursor have to be gone as well.
  StoredStyle one = Style(1, 0xFFFFFFFF & ~kStyleAttrTabs);
  one.fontNumber = 1;
  one.fontId = 2;
  one.linkedIcon = 40;
  StoredStyle four = Style(4, kStyleAttrTabs | kStyleAttrColour);
  four.state = 0x21;
  four.colour = 0x00FF00;
  four.tabs = {-5, 72, 144};
  r.styles = {one, four, Style(4)};  // the second 4 is not above the previous: it takes place 5
  ASSERT_EQ(Read(1, r), 0);
  ASSERT_EQ(StyleCount(1), 5);
  EXPECT_EQ(StyleAttributeMask(2, 1), 0u);
  EXPECT_EQ(StyleAttributeMask(3, 1), 0u);
  TextStyle* free2 = StyleLock(2, 1);
  ASSERT_NE(free2, nullptr);
  EXPECT_EQ(free2->state, 0);
  StyleUnlock(2, 1);
  EXPECT_EQ(StyleAttributeMask(1, 1), 0xFFFFFFFFu & ~kStyleAttrTabs & kStyleOneMask);
  EXPECT_EQ(StyleLinkedIcon(1, 1), 0);
  EXPECT_EQ(StyleCursorNumber(1, 1), 0);
  EXPECT_EQ(StylePointSize(1, 1), 12);
  EXPECT_EQ(StyleTextColour(4, 1), 0x00FF00u);
  int32_t count = 0;
  const MemHandle tabs = StyleTabStops(4, 1, &count);
  ASSERT_EQ(count, 3);
  const auto* p = static_cast<const uint8_t*>(MemLock(tabs));
  EXPECT_EQ(static_cast<int32_t>(LoadU32LE(p)), -5) << "tab words are widened with their sign";
  // Stops are stored as 16 bit words but held as 32 bit values, so the third one starts at byte 8.
  EXPECT_EQ(static_cast<int32_t>(LoadU32LE(p + 8)), 144);
  MemUnlock(tabs);
  // The record had 0x100 in its file flags, and style 4 has bit 0x20 in its state 0x21, which adds
  // bit 0 and gives 0x101.
  EXPECT_EQ(StyleFileFlags(1), 0x101) << "state 0x20 of a loaded style sets bit 0";
  EXPECT_EQ(StyleTableFileWord(1), 4);
}

// Reading the same fonts for a second file must find the entries made for the first. The counts
// therefore stay at two names and three fonts, and both files get the same ids, even though the
// second record stores its names in the older form.
TEST_F(Styles, FontsAreImportedOnceAcrossFilesAndGoWithTheLastArray) {
  StyleRecordSpec r = TwoFaces();
  StoredStyle a = Style(1, kFontAndSize), b = Style(2, kFontAndSize), c = Style(3, kFontAndSize);
  a.fontNumber = 1, a.fontId = 1;
  b.fontNumber = 1, b.fontId = 2;
  c.fontNumber = 2, c.fontId = 3;
  r.styles = {a, b, c};
  ASSERT_EQ(Read(1, r), 0);
  ASSERT_EQ(FontNameCount(), 2);
  ASSERT_EQ(FontTableCount(), 3);
  r.newerNames = false;  // the same faces in the older form
  ASSERT_EQ(Read(2, r), 0);
  EXPECT_EQ(FontNameCount(), 2);
  EXPECT_EQ(FontTableCount(), 3);
  for (int32_t n = 1; n <= 3; ++n) EXPECT_EQ(StyleFontId(n, 2), StyleFontId(n, 1)) << n;
  char name[32];
  StyleFontName(3, 2, name, sizeof name);
  EXPECT_STREQ(name, "Arial");
  EXPECT_EQ(StyleMapsCharacters(1, 1, 7), 1) << "flags 0x40 of the stored entry";
  EXPECT_EQ(StyleMapsCharacters(3, 1, 7), 0);
  EXPECT_EQ(FreeFileStyles(1), 0);
  EXPECT_EQ(FontTableCount(), 3) << "slot 2 still has styles";
  // Slot 2 was the last with styles, so this call empties the shared font tables too.
  FreeFileStyles(2);
  EXPECT_EQ(FontNameCount(), 0);
  EXPECT_EQ(FontTableCount(), 0);
}

// Every field that steers the reading is checked against the record: damage gives "bad record" (2, reported
// as 5001) and no array, never a read outside the bytes.
TEST_F(Styles, DamagedRecordsAreRefused) {
  struct Case {
    const char* what;
    // The damage is applied to a valid record with two names, three fonts, a style with a font at
    // index 0 and a style with tabs at index 1. The numbers 3 and 4 used for the font number and
    // font id are thus the first ones past their tables.
    void (*damage)(StyleRecordSpec&);
  } cases[] = {
      {"more styles than bytes", [](StyleRecordSpec& r) { r.styleCount = 40; }},
      {"negative style count", [](StyleRecordSpec& r) { r.styleCount = -1; }},
      {"font table past the end", [](StyleRecordSpec& r) { r.fontsAt = 0x7FFFFFF0; }},
      {"name table past the end", [](StyleRecordSpec& r) { r.namesSize = 100000; }},
      {"font table size past the end", [](StyleRecordSpec& r) { r.fontsSize = 0xFFFFFFFF; }},
      {"tab count past the end", [](StyleRecordSpec& r) { r.styles[1].tabCount = 3000; }},
      {"negative tab count", [](StyleRecordSpec& r) { r.styles[1].tabCount = -2; }},
      {"font entries smaller than a description", [](StyleRecordSpec& r) { r.fontEntrySize = 40; }},
      {"entry too small for version 3", [](StyleRecordSpec& r) { r.fontEntrySize = 62; }},
      {"more fonts than the table holds", [](StyleRecordSpec& r) { r.fontCount = 9; }},
      {"more names than the table holds", [](StyleRecordSpec& r) { r.nameCount = 9; }},
      {"font number past the name table", [](StyleRecordSpec& r) { r.styles[0].fontNumber = 3; }},
      {"font id past the font table", [](StyleRecordSpec& r) { r.styles[0].fontId = 4; }},
      {"font description of version 4", [](StyleRecordSpec& r) { r.fonts[0].spec.version = 4; }},
  };
  for (const Case& c : cases) {
    StyleRecordSpec r = TwoFaces();
    StoredStyle a = Style(1, kFontAndSize);
    a.fontNumber = 1, a.fontId = 1;
    StoredStyle b = Style(2, kStyleAttrTabs);
    b.tabs = {10, 20};
    r.styles = {a, b};
    c.damage(r);
    EXPECT_EQ(Read(3, r), 2) << c.what;
    // The count must be 0 even when the damage sits in a later style and earlier ones had already
    // been read.
    EXPECT_EQ(StyleCount(3), 0) << c.what;
  }
  StyleRecordSpec old = TwoFaces();
  // Another version is told apart from damage and gives 1 instead of 2.
  old.version = 18;
  EXPECT_EQ(Read(3, old), 1);
  // The version word is acceptable but the header ends too early. The answer 2 shows that a short
  // record is refused even when its version is right.
  const uint8_t shortRecord[6] = {19, 0, 1, 0, 0, 0};
  EXPECT_EQ(ReadStyleRecord(3, shortRecord, sizeof shortRecord), 2);
}

// The whole record is compared byte for byte in both directions, once for each form of the name
// table, so a field that is skipped or swapped at the wrong width shows up.
TEST_F(Styles, ForeignOrderRoundTrip) {
  for (bool newer : {true, false}) {
    StyleRecordSpec r = TwoFaces();
    r.newerNames = newer;
    // Gives the fonts of one table different description versions, so that the conversion has to
    // cope with them side by side.
    r.fonts[0].spec.version = 1;
    r.fonts[1].spec.version = 2;
    r.fontEntrySize = 66;
    StoredStyle a = Style(1, kFontAndSize | kStyleAttrTabs);
    a.fontNumber = 2, a.fontId = 3, a.colour = 0x11223344, a.valueOption = 0x80B;
    a.tabs = {1, -2, 300};
    StoredStyle b = Style(7, 0x01020304);
    b.hotText = 9, b.cursor = 51, b.linkedIcon = 0x1234;
    r.styles = {a, b};
    r.defaultStyle = 7;
    const Bytes native = q7test::BuildStyleRecord(r);
    r.bigEndian = true;
    const Bytes foreign = q7test::BuildStyleRecord(r);
    ASSERT_NE(native, foreign);
    Bytes bytes = foreign;
    SwapStyleRecord(bytes.data(), bytes.size(), 1);
    EXPECT_EQ(bytes, native) << (newer ? "newer" : "older") << " names";
    SwapStyleRecord(bytes.data(), bytes.size(), 0);
    EXPECT_EQ(bytes, foreign);
  }
  Bytes other = q7test::BuildStyleRecord(OfVersion(18));
  const Bytes before = other;
  // The fields of an unknown version cannot be located, so swapping must not touch a single byte.
  SwapStyleRecord(other.data(), other.size(), 0);
  EXPECT_EQ(other, before) << "another version is left as it is";
}

TEST_F(Styles, MergeRules) {
  ASSERT_EQ(Read(1, TwoFaces()), 0);
  const int32_t target = StyleAlloc(0, 1);
  TextStyle* t = StyleLock(target, 1);
  t->attributes = kFontAndSize | 0x7F;
  // Font id 2 is the test face at 12 points. Once the size becomes 20 that id no longer describes
  // the style, which is why the first merge has to clear it.
  t->fontNumber = 1, t->fontId = 2, t->pointSize = 12, t->fontFlags = 0x01;
  const int32_t sizeOnly = StyleAlloc(0, 1);
  TextStyle* s = StyleLock(sizeOnly, 1);
  // Only bits 1 and 2 are claimed by the source. The target's flags 0x01 lose those two bits and
  // take them from 0x04, which leaves bit 0 as it was and gives 0x05.
  s->attributes = kStyleAttrSize | 0x06;
  s->pointSize = 20;
  s->fontFlags = 0x04;
  MergeStyle(sizeOnly, target, 1);
  EXPECT_EQ(t->fontId, 0) << "only one of bits 8 and 9: no font id";
  EXPECT_EQ(t->fontNumber, 1);
  EXPECT_EQ(t->pointSize, 20);
  EXPECT_EQ(t->fontFlags, 0x05) << "bits 1 and 2 taken from the source, bit 0 kept";
  const int32_t full = StyleAlloc(0, 1);
  TextStyle* f = StyleLock(full, 1);
  f->attributes = kFontAndSize | kStyleAttrTabs;
  f->fontNumber = 2, f->fontId = 3, f->pointSize = 12;
  f->tabCount = 2;
  // Two stops of four bytes each. The handle is stored in the style, so the test does not free it.
  f->tabStops = MemAlloc(8, 0);
  MergeStyle(full, target, 1);
  EXPECT_EQ(t->fontId, 3);
  EXPECT_EQ(t->tabCount, 2);
  const MemHandle copied = t->tabStops, source = f->tabStops;  // packed fields: read, never bound
  EXPECT_NE(copied, source) << "the target owns a copy";
  EXPECT_EQ(t->attributes & kStyleAttrTabs, kStyleAttrTabs);
  EXPECT_EQ(StyleDifferences(*t, *f) & kStyleAttrTabs, 0u);
  // Clearing the tab attribute has to drop the handle too, and clearing the face also costs the
  // font id, since size alone cannot name a font.
  StyleClearAttributes(target, 1, kStyleAttrTabs | kStyleAttrFont);
  const MemHandle cleared = t->tabStops;
  EXPECT_EQ(cleared, 0u);
  EXPECT_EQ(StyleFontId(target, 1), 0);
  StyleUnlock(target, 1);
}

// Loaded styles keep their tab lists in one block per file until something outside asks for a style's own
// handle. The same record is read into two files; every style of the second is taken through StyleLock, so
// each has its own handle, and both files must compare, find and merge alike.
std::vector<int32_t> TabList(int32_t number, int32_t slot) {
  int32_t count = 0;
  const MemHandle h = StyleTabStops(number, slot, &count);
  std::vector<int32_t> out;
  const auto* p = static_cast<const uint8_t*>(MemLock(h));
  // A style without stops gives no pointer to read, so the loop is skipped and the list stays
  // empty. The block is unlocked only if the lock succeeded.
  for (int32_t i = 0; p && i < count; ++i) out.push_back(static_cast<int32_t>(LoadU32LE(p + 4 * i)));
  if (p) MemUnlock(h);
  return out;
}

TEST_F(Styles, PooledTabListsBehaveAsOwnedOnes) {
  StyleRecordSpec r = TwoFaces();
  // The list covers styles without tabs, one stored as free that still has tabs, and two equal
  // lists. Style 6 repeats both the colour and the tabs of style 2, so it must be found equal to
  // it.
  const std::vector<std::vector<int16_t>> tabs = {{}, {-7, 36, 72}, {}, {144}, {10, 20}, {-7, 36, 72}};
  for (uint16_t n = 1; n <= 6; ++n) {
    StoredStyle s = Style(n, kStyleAttrColour | (tabs[n - 1].empty() ? 0 : kStyleAttrTabs));
    s.colour = n == 6 ? 2 : n;  // 6 equals 2
    s.tabs = tabs[n - 1];
    s.state = n == 5 ? 0 : 1;  // stored free, with tabs
    r.styles.push_back(s);
  }
  ASSERT_EQ(Read(1, r), 0);
  ASSERT_EQ(Read(2, r), 0);
  for (int32_t n = 1; n <= 6; ++n) {
    // The lock and unlock are done only for their effect: from here on every style in slot 2 has
    // its own handle, while those in slot 1 stay in the shared block.
    StyleLock(n, 2);
    StyleUnlock(n, 2);
  }
  for (int32_t n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(CompareStyles(n, 1, n, 2), 0u);
    EXPECT_EQ(FindEqualStyle(n, 1), FindEqualStyle(n, 2));
    EXPECT_EQ(CompareStyles(n, 1, 4, 1) & kStyleAttrTabs, CompareStyles(n, 2, 4, 2) & kStyleAttrTabs);
  }
  EXPECT_EQ(FindEqualStyle(6, 1), 2);
  // Merging from a pooled list gives the target a handle of its own.
  const int32_t target = StyleAlloc(0, 1);
  ASSERT_EQ(target, 5) << "the stored free style is reused";
  EXPECT_TRUE(TabList(5, 1).empty()) << "a reused style carries no tabs over";
  MergeStyle(2, target, 1);
  EXPECT_EQ(TabList(target, 1), (std::vector<int32_t>{-7, 36, 72}));
  EXPECT_EQ(CompareStyles(target, 1, 2, 1) & kStyleAttrTabs, 0u);
  // Only the copy in slot 1 loses its list. The comparison with slot 2, which still has the stop
  // at 144, must therefore report a tab difference.
  StyleClearAttributes(4, 1, kStyleAttrTabs);
  EXPECT_TRUE(TabList(4, 1).empty());
  EXPECT_NE(CompareStyles(4, 1, 4, 2) & kStyleAttrTabs, 0u);
  // Checks that the merge into 5 and the clearing of 4 did not disturb the neighbouring lists in
  // the shared block.
  for (int32_t n : {2, 6}) {
    EXPECT_EQ(TabList(n, 1), TabList(n, 2));
    EXPECT_EQ(TabList(n, 1), (std::vector<int32_t>{-7, 36, 72}));
  }
  int32_t count = 0;
  // Equal contents must not lead to a shared handle, or changing the tabs of one style would
  // change the other.
  EXPECT_NE(StyleTabStops(2, 1, &count), StyleTabStops(6, 1, &count)) << "each style owns its handle";
  EXPECT_EQ(TabList(1, 1), std::vector<int32_t>{});
}

// Each read gathers its tab lists in one place and hands the file its own copy: records read one after
// another, a damaged one among them, and the first read again keep exactly their own lists.
TEST_F(Styles, TabListsOfOneRecordNeverReachAnother) {
  using Lists = std::vector<std::vector<int16_t>>;
  // Numbers the styles one after another from firstNumber. Starting at 3 leaves places 1 and 2 as
  // a gap, which the last part of the test needs.
  auto record = [](const Lists& lists, uint16_t firstNumber) {
    StyleRecordSpec r = TwoFaces();
    uint16_t n = firstNumber;
    for (const std::vector<int16_t>& t : lists) {
      StoredStyle s = Style(n++, t.empty() ? 0 : kStyleAttrTabs);
      s.tabs = t;
      r.styles.push_back(s);
    }
    return r;
  };
  const Lists a = {{1, 2}, {}, {3, 4, 5}};
  const Lists b = {{-9}, {600, 700, 800, 900, 1000, 1100}, {}, {12, 13}};
  struct Case {
    const char* what;
    int32_t slot;
    StyleRecordSpec r;
    int32_t result;
  } cases[] = {
      {"first record", 1, record(a, 1), 0},
      {"a second with more words", 2, record(b, 1), 0},
      {"damaged after lists were gathered", 3, [&] {
         StyleRecordSpec r = record(b, 1);
         // The damage is in the fourth style, so three lists have been gathered by the time the
         // record is refused. None of them may turn up in the next record that is read.
         r.styles[3].tabCount = 3000;
         return r;
       }(), 2},
      {"the first again", 1, record(a, 1), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.slot, c.r), c.result) << c.what;
  // Expects list i at style i + 1, so it suits only records numbered from 1.
  auto expect = [](const Lists& lists, int32_t slot) {
    for (size_t i = 0; i < lists.size(); ++i) {
      const std::vector<int32_t> want(lists[i].begin(), lists[i].end());
      EXPECT_EQ(TabList(static_cast<int32_t>(i + 1), slot), want) << "slot " << slot << " style " << i + 1;
    }
  };
  expect(a, 1);
  expect(b, 2);
  EXPECT_EQ(StyleCount(3), 0);
  // Styles past the first block (a gap before them) hold lists of their own; a damaged style after them
  // frees them with the array.
  StyleRecordSpec gapped = record({{7, 8}, {9}}, 3);
  gapped.styles.push_back(Style(9));
  gapped.styles.back().tabCount = 3000;
  EXPECT_EQ(Read(4, gapped), 2);
  gapped.styles.pop_back();
  // The damaged style has been taken off, and the same slot must now load normally, with nothing
  // left over from the refused attempt.
  ASSERT_EQ(Read(4, gapped), 0);
  EXPECT_EQ(TabList(3, 4), (std::vector<int32_t>{7, 8}));
  EXPECT_EQ(TabList(4, 4), (std::vector<int32_t>{9}));
  expect(a, 1);
}

TEST_F(Styles, ComparingAndFindingEqualStyles) {
  StyleRecordSpec r = TwoFaces();
  StoredStyle linked = Style(1, kStyleAttrColour);
  // Both styles claim font flag bits 0 and 1. Bit 0 is set in both and bit 1 only in the second,
  // so the flags differ by 0x02; the icons 10 and 11 add the link difference within one file.
  StoredStyle a = Style(2, kStyleAttrColour | kStyleAttrLink | 0x03);
  a.fontFlags = 0x01;
  a.linkedIcon = 10;
  StoredStyle b = a;
  b.number = 3;
  b.linkedIcon = 11;
  b.fontFlags = 0x03;
  r.styles = {linked, a, b};
  ASSERT_EQ(Read(24, r), 0);  // slots 24 and 25 keep links without looking at nodes
  ASSERT_EQ(Read(25, r), 0);
  EXPECT_EQ(CompareStyles(2, 24, 3, 24), kStyleAttrLink | 0x02);
  EXPECT_EQ(CompareStyles(2, 24, 3, 25), 0x02u) << "files never differ in their links";
  EXPECT_EQ(CompareStyles(2, 24, 2, 25), 0u);

  const int32_t probe = StyleAlloc(0, 24);
  TextStyle* p = StyleLock(probe, 24);
  *p = *StyleLock(2, 24);
  StyleUnlock(2, 24);
  p->state = kStyleStateInUse;
  // The probe is a field by field copy of style 2, with no tab list whose handle could be shared.
  // The search has to pass over the probe itself and return 2.
  EXPECT_EQ(FindEqualStyle(probe, 24), 2);
  StyleSetPrivate(2, 24, 1);
  EXPECT_EQ(FindEqualStyle(probe, 24), 0) << "private styles are never matched";
  StyleSetPrivate(2, 24, 0);
  p->kind = 5;
  EXPECT_EQ(FindEqualStyle(probe, 24), 0) << "another kind";
  p->kind = 0;
  StyleUnlock(probe, 24);
  // StyleNew marks its style as created and private, whereas the styles loaded from a record could
  // be matched above.
  const int32_t priv = StyleNew(0, 24);
  EXPECT_EQ(StyleLock(priv, 24)->state, kStyleStateInUse | kStyleStateCreated | kStyleStatePrivate);
  StyleFree(priv, 24);
  EXPECT_EQ(StyleAlloc(0, 24), priv) << "a freed entry is used again";
}

// The width the table reports must equal one measured directly with the font made for the same
// style. A style without a font id gives an empty font and an ascent of 0.
TEST_F(Styles, FontsOfStylesMeasureLikeTheFontTheyName) {
  StyleRecordSpec r = TwoFaces();
  StoredStyle a = Style(1, kFontAndSize | 0x01);
  a.fontNumber = 1, a.fontId = 2;
  r.styles = {a, Style(2, kStyleAttrColour)};
  ASSERT_EQ(Read(1, r), 0);
  FontHandle font;
  StyleMakeFont(2, 1, &font);
  EXPECT_EQ(font.font, 0u) << "no font id, no font";
  StyleMakeFont(1, 1, &font);
  ASSERT_NE(font.font, 0u);
  plat::HDC dc = plat::CreateCompatibleDC(0);
  plat::HGDIOBJ old = plat::SelectObject(dc, font.font);
  plat::SIZE size{};
  ASSERT_TRUE(plat::GetTextExtentPoint32A(dc, "abc", 3, &size));
  // The test's font is taken out before StyleTextWidth is called, so that the call has to select
  // the right font itself. It also allows the font to be released later, as a font should not be
  // deleted while a DC has it selected.
  plat::SelectObject(dc, old);
  EXPECT_GT(size.cx, 0);
  EXPECT_EQ(StyleTextWidth(dc, 1, 1, "abc", 3), size.cx);
  EXPECT_EQ(plat::GetCurrentObject(dc, plat::OBJ_FONT), old) << "the DC's font is put back";
  EXPECT_GT(StyleFontAscent(1, 1, 1), 0);
  EXPECT_EQ(StyleFontAscent(2, 1, 1), 0);
  FontHandleRelease(&font);
  plat::DeleteDC(dc);
}

// Links are checked against the file's nodes: only a Navigate icon whose parent is node 3.
class StyleFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    q7test::NodeStoreUp();
    InstallTextServices();
    ASSERT_EQ(CreateFontMapper(), 0);
    StyleTableInit();
  }
  // The world and the record file close before the tables they use are freed, and the node store
  // goes after both. The piece spec is freed only once nothing is open that could use it.
  void TearDown() override {
    CloseWorld(1);
    CloseRecordFile(1);
    StyleTableFree();
    FreeFontMapper();
    if (pieceSpec_) FileSpecFree(pieceSpec_);
    q7test::NodeStoreDown();
    ResetServicesToDefaults();
  }
  // Each piece in a file of its own; the spec of the first is the open piece's.
  int Open(q7test::PieceBuilder& b) {
    const std::string path = "C:\\styles" + std::to_string(++pieces_) + ".a7p";
    if (int e = b.Write(path.c_str(), 1)) return e + 100000;
    if (!pieceSpec_ && FileSpecFromPath(path.c_str(), &pieceSpec_) != 0) return -1;
    Shell().OpenPieceSpec = pieceSpec_;
    return q7test::OpenBuiltWorld(path.c_str(), 1);
  }
  int pieces_ = 0;
  plat::test::TempInstallation vi_;
  FileChannelFake channel_;
  ScopedServices<ShellServices> shell_{Shell()};
  // Owned by the fixture and only lent to the shell services.
  FileSpec* pieceSpec_ = nullptr;
};

TEST_F(StyleFiles, ABuiltPieceOpensWithItsStylesAndFonts) {
  q7test::PieceBuilder b;
  b.Root(kNodeMap);
  ASSERT_EQ(Open(b), 0);
  // Nothing was said about styles here, so this is the record the piece builder supplies by
  // itself.
  EXPECT_EQ(StyleCount(1), 1);
  EXPECT_NE(StyleFontId(1, 1), 0);
  EXPECT_EQ(StylePointSize(1, 1), 12);
  FontHandle font;
  StyleMakeFont(1, 1, &font);
  EXPECT_NE(font.font, 0u);
  FontHandleRelease(&font);
  CloseWorld(1);
  EXPECT_EQ(StyleCount(1), 0);
  EXPECT_EQ(FontTableCount(), 0) << "the last file's styles take the font tables with them";
}

// Reading tells damage (2) from another version (1), but opening reports both as 5001. A piece
// with no style record at all gives 5002.
TEST_F(StyleFiles, ADamagedOrMissingStyleRecordStopsTheOpen) {
  struct Case {
    const char* what;
    Bytes record;
    int expected;
  } cases[] = {
      {"damaged", [] {
         StyleRecordSpec r;
         r.styles = {StoredStyle{}};
         // Claims 20 styles where only one is stored.
         r.styleCount = 20;
         return q7test::BuildStyleRecord(r);
       }(), 5001},
      {"version 18", q7test::BuildStyleRecord(OfVersion(18)), 5001},
  };
  for (const Case& c : cases) {
    q7test::PieceBuilder b;
    b.Root(kNodeMap);
    b.SetStyleRecord(c.record);
    EXPECT_EQ(Open(b), c.expected) << c.what;
    EXPECT_EQ(StyleCount(1), 0);
    // Each case opens record file 1 again, so it has to be closed in between.
    CloseRecordFile(1);
  }
  q7test::PieceBuilder none;
  none.Root(kNodeMap);
  none.SetHeaderWord(kHdrTextStyles, 0);
  EXPECT_EQ(Open(none), 5002);
}

// Each icon fails at most one condition: 7 is a Navigate icon under node 3 and stays, 8 has the
// wrong type, 9 has the wrong parent, and 200 does not exist.
TEST_F(StyleFiles, LinksKeptOnlyToNavigateIconsUnderNodeThree) {
  StyleRecordSpec r;
  for (uint16_t icon : {7, 8, 9, 200}) {
    StoredStyle s;
    // Numbering starts at 2 because style 1 loses its link and hot text in any case, which would
    // hide the result of the node check.
    s.number = static_cast<uint16_t>(r.styles.size() + 2);
    s.attributes = kStyleAttrLink | kStyleAttrHotText;
    s.linkedIcon = icon;
    r.styles.push_back(s);
  }
  const Bytes bytes = q7test::BuildStyleRecord(r);
  q7test::PieceBuilder b;
  b.Root(kNodeMap);
  b.AddAt(3, 1, kNodeMap);
  b.AddAt(7, 3, kNodeNavigate, "Go");
  b.AddAt(8, 3, kNodeDisplay, "Show");
  b.AddAt(9, 1, kNodeNavigate, "Elsewhere");
  b.SetStyleRecord(bytes);
  ASSERT_EQ(Open(b), 0);  // the links are checked while the file opens
  EXPECT_EQ(StyleLinkedIcon(2, 1), 7);
  for (int32_t n : {3, 4, 5}) {
    EXPECT_EQ(StyleLinkedIcon(n, 1), 0) << n;
    // Only the link attribute is taken away. The hot text attribute stays, so the style does not
    // lose more than the link that could not be kept.
    EXPECT_EQ(StyleAttributeMask(n, 1), kStyleAttrHotText) << "bit 28 goes with the link";
  }
  ASSERT_EQ(ReadStyleRecord(24, bytes.data(), bytes.size()), 0);
  for (int32_t n : {2, 3, 4, 5}) EXPECT_NE(StyleLinkedIcon(n, 24), 0) << "slot 24 keeps link " << n;
  FreeFileStyles(24);
}

}  // namespace
