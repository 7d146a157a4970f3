/*
 * Imports the font names and fonts stored in a style record into the program's shared tables and
 * checks the ids that come back. A name is imported first, and its number is then passed as the
 * face when fonts are imported; equal names, and fonts of equal face and size, share one entry.
 * Missing Windows names are worked out through the font mapper. Converted descriptions are also
 * kept in a cache that outlives the tables, so tests that compare measured results empty it first.
 */
#include "text/fonttables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/style_record.h"
#include "text/fontmap.h"

using Bytes = std::vector<uint8_t>;

namespace {

// The name table of a style record alone: the builder lays it out behind the header and the font table.
Bytes NameTable(const std::vector<q7test::StoredFontName>& names, bool newer, bool bigEndian = false) {
  // Only the names are filled in. The slice starts at byte 24, which is where the names begin just
  // as long as the record has no fonts.
  q7test::StyleRecordSpec r;
  r.names = names;
  r.newerNames = newer;
  r.bigEndian = bigEndian;
  const Bytes record = q7test::BuildStyleRecord(r);
  return Bytes(record.begin() + 24, record.end());
}
Bytes FontTable(const std::vector<q7test::StoredFont>& fonts, bool bigEndian = false, uint16_t entrySize = 0) {
  // The counterpart for fonts, cut at the same byte 24, with no names in the record.
  q7test::StyleRecordSpec r;
  r.fonts = fonts;
  r.bigEndian = bigEndian;
  r.fontEntrySize = entrySize;
  const Bytes record = q7test::BuildStyleRecord(r);
  return Bytes(record.begin() + 24, record.end());
}

// The tables and the mapper are shared by the whole program. Freeing them after each test lets the
// next one count its entries from 1 again, as several expectations rely on. The mapper is freed
// even when a test made none.
class FontTables : public ::testing::Test {
 protected:
  void SetUp() override { InstallFontTableServices(); }
  void TearDown() override {
    FontNameTableFree();
    FontTableFree();
    FreeFontMapper();
  }
};

TEST_F(FontTables, ImportingTheSameNamesTwiceAddsNothing) {
  for (bool newer : {true, false}) {
    // The three entries cover a font with both names, one with only a Mac name and one with only a
    // Windows name.
    const Bytes bytes = NameTable({{"Geneva", "Arial", 0x40}, {"Chicago", "", 0}, {"", "Courier New", 0}}, newer);
    StoredFontNames table;
    ASSERT_TRUE(table.Open(bytes.data(), bytes.size()));
    ASSERT_EQ(table.count, 3);
    std::vector<int32_t> first;
    // Stored names are numbered from 1. Number 0 stands for no name and gives 0, while a number
    // past the last entry gives -1.
    for (int32_t n = 1; n <= 3; ++n) first.push_back(ImportStoredFontName(n, table));
    EXPECT_EQ(first, (std::vector<int32_t>{1, 2, 3}));
    for (int32_t n = 1; n <= 3; ++n) EXPECT_EQ(ImportStoredFontName(n, table), first[n - 1]);
    EXPECT_EQ(FontNameCount(), 3);
    EXPECT_EQ(ImportStoredFontName(0, table), 0);
    EXPECT_EQ(ImportStoredFontName(4, table), -1);
    // Only the newer form stores flags. An entry from the older form keeps the flags it got when
    // it was added.
    EXPECT_EQ(FontNameFlags(1), newer ? 0x40 : kFontNameFromWin) << "stored flags replace the new entry's";
    char mac[32];
    GetFontName(1, kFontNameMac, mac, sizeof mac);
    EXPECT_STREQ(mac, "Geneva");
    // Emptied between the two forms; otherwise the second round would find the first round's names
    // and the flags check would look at old entries.
    FontNameTableFree();
  }
}

TEST_F(FontTables, AMacOnlyNameIsDerivedOnceThroughTheMapper) {
  ASSERT_EQ(CreateFontMapper(), 0);
  // The last argument is the Map None switch: with false the characters are mapped too, which
  // later sets kFontNameMapsChars, and with true they are not.
  TheFontMapper()->AddMapping(2, 1, "Chicago", "Arial", 0, 0, false);
  TheFontMapper()->AddMapping(2, 1, "Monaco", "Courier New", 0, 0, true);
  const Bytes bytes = NameTable({{"Chicago", "", 0}, {"Monaco", "", 0}, {"Unmapped", "", 0}}, true);
  StoredFontNames table;
  ASSERT_TRUE(table.Open(bytes.data(), bytes.size()));
  ASSERT_EQ(ImportStoredFontName(1, table), 1);
  // Looking at the entry itself shows that importing does not derive the Windows name yet. The
  // lock is released before further names are imported.
  EXPECT_EQ(FontNameLock(1)->flags, kFontNameFromMac);
  FontNameUnlock(1);
  for (int32_t n = 2; n <= 3; ++n) ASSERT_EQ(ImportStoredFontName(n, table), n);
  char win[32];
  // Asking for the missing Windows name makes the mapper supply it, and the result is stored in
  // the entry along with the derived flag.
  ASSERT_EQ(GetFontName(1, kFontNameWin, win, sizeof win), 1);
  EXPECT_STREQ(win, "Arial");
  EXPECT_EQ(FontNameFlags(1), kFontNameFromMac | kFontNameDerived | kFontNameMapsChars);
  EXPECT_EQ(FontNameFlags(2), kFontNameFromMac | kFontNameDerived) << "Map None";
  GetFontName(3, kFontNameWin, win, sizeof win);
  EXPECT_STREQ(win, "Unmapped") << "no entry: the name as it stands";
  // Searching ignores case and also finds derived names: entry 2 was stored only as Monaco, yet
  // its Windows name Courier New leads to it.
  EXPECT_EQ(FontNameFind(kFontNameWin, "courier new"), 2);
  EXPECT_EQ(FontNameFind(kFontNameMac, "MONACO"), 2);
  // The new mapping would give Chicago another target, but the entry already has its Windows name
  // and must not change under the fonts that use it.
  TheFontMapper()->AddMapping(2, 1, "Chicago", "Times New Roman", 0, 0, false);
  GetFontName(1, kFontNameWin, win, sizeof win);
  EXPECT_STREQ(win, "Arial") << "derived once per entry";
}

// Settling a stored Mac description goes through the tables and the mapper: the Windows face and size.
TEST_F(FontTables, MacDescriptionsSettleThroughTheMapper) {
  ASSERT_EQ(CreateFontMapper(), 0);
  TheFontMapper()->AddMapping(2, 1, "Chicago", "Arial", 0, 0, false);
  TheFontMapper()->AddMapping(2, 1, "Chicago", "Arial", 12, 10, false);
  // The face is entered by its Mac name alone, so the conversion has to get Arial from the mapper.
  // The source size 12 then goes through the 12 to 10 size pair.
  const int32_t face = FontNameAdd("Chicago", kFontNameMac);
  q7test::StoredFontSpecFields mac;
  mac.version = 3;
  mac.srcPointSize = 12;  // height 0: settled from the source size
  const Bytes stored = q7test::BuildStoredFontSpec(mac, false);
  FontSpec spec{};
  ASSERT_EQ(ConvertStoredFontSpec(stored.data(), stored.size(), face, &spec), 1);
  EXPECT_STREQ(spec.face, "Arial");
  EXPECT_EQ(FontSpecPointSize(&spec), 10);
}

TEST_F(FontTables, FontsOfOneFaceAndSizeShareAnId) {
  // With kSpecSourceMetrics the font is identified by its source size instead of the size from its
  // measured part.
  q7test::StoredFontSpecFields source = q7test::StoredFontAtPoints(14);
  source.specFlags = kSpecSourceMetrics;
  const Bytes bytes = FontTable({{1, q7test::StoredFontAtPoints(12)},
                                 {1, q7test::StoredFontAtPoints(12, 2)},
                                 {1, q7test::StoredFontAtPoints(18)},
                                 {1, source},
                                 {1, source}});
  StoredFontTable table;
  ASSERT_TRUE(table.Open(bytes.data(), bytes.size()));
  const int32_t face = FontNameAdd("Q7 Test", kFontNameWin);
  const int32_t twelve = ImportStoredFont(1, table, face);
  ASSERT_GT(twelve, 0);
  EXPECT_EQ(ImportStoredFont(1, table, face), twelve);
  const int32_t eighteen = ImportStoredFont(3, table, face);
  EXPECT_NE(eighteen, twelve);
  EXPECT_EQ(ImportStoredFont(4, table, face), ImportStoredFont(5, table, face)) << "by source size";
  // The same stored entry under another face number is another font, so the face is part of what
  // identifies it.
  EXPECT_NE(ImportStoredFont(1, table, FontNameAdd("Arial", kFontNameWin)), twelve) << "another face";
  EXPECT_STREQ(FontTableEntry(twelve)->face, "Q7 Test");
  EXPECT_EQ(FontTableEntry(twelve)->specFlags & kSpecInitialised, kSpecInitialised);
  EXPECT_EQ(FontTableEntry(FontTableCount() + 1), nullptr);
}

// A face's fonts are found by size through an index that keeps the usual sizes apart from the rest: sizes
// on both sides of that split, imported out of order, each stored twice. The second entry of a size gives
// the first one's font, and the size reported with an id is that entry's own.
TEST_F(FontTables, EachSizeOfAFaceIsOneFontOnBothSidesOfTheSizeIndex) {
  const int16_t sizes[] = {300, 12, 255, 256, 72, 1};
  std::vector<q7test::StoredFont> fonts;
  for (int16_t size : sizes) {
    fonts.push_back({1, q7test::StoredFontAtPoints(size)});
    fonts.push_back({1, q7test::StoredFontAtPoints(size)});
  }
  const Bytes bytes = FontTable(fonts);
  StoredFontTable table;
  ASSERT_TRUE(table.Open(bytes.data(), bytes.size()));
  const int32_t face = FontNameAdd("Q7 Test", kFontNameWin);
  std::vector<int32_t> ids;
  for (int32_t n = 1; n <= table.count; ++n) {
    // Every size is stored twice in a row, so entries 1 and 2 belong to sizes[0], 3 and 4 to
    // sizes[1], and so on.
    const int16_t size = sizes[(n - 1) / 2];
    int16_t points = -1;
    const int32_t id = ImportStoredFont(n, table, face, &points);
    ASSERT_GT(id, 0) << size;
    EXPECT_EQ(points, size) << "entry " << n;
    EXPECT_EQ(FontSpecPointSize(FontTableEntry(id)), size) << "entry " << n;
    // An even entry repeats the size before it and must return the id just recorded. An odd one
    // brings a new size, whose id must not have been seen yet.
    if (n % 2 == 0) EXPECT_EQ(id, ids.back()) << "the second form of " << size;
    else EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0) << "a new font for " << size;
    ids.push_back(id);
  }
  // ids counts from 0, so ids[4] is entry 5, the first of size 255, and ids[6] is entry 7, the
  // first of size 256. A size that was never imported gives 0, and so does a negative one.
  EXPECT_EQ(FontTableFindByPoints(face, 255), ids[4]);
  EXPECT_EQ(FontTableFindByPoints(face, 256), ids[6]);
  EXPECT_EQ(FontTableFindByPoints(face, 13), 0);
  EXPECT_EQ(FontTableFindByPoints(face, -12), 0);
}

// Descriptions converted once are remembered past the tables' lives: what a later import gives from memory
// must be what measuring gave, byte for byte, and a face's name is part of what is remembered.
TEST_F(FontTables, RememberedDescriptionsMatchMeasuredOnes) {
  // Starts from an empty cache, so that the first import really measures and cannot pick up what
  // an earlier test left behind.
  FontDescriptionCacheFree();
  q7test::StoredFontSpecFields source = q7test::StoredFontAtPoints(14);
  source.specFlags = kSpecSourceMetrics;
  const Bytes bytes = FontTable({{1, q7test::StoredFontAtPoints(9)},
                                 {1, q7test::StoredFontAtPoints(12, 2)},
                                 {1, q7test::StoredFontAtPoints(20, 1)},
                                 {1, source}});
  StoredFontTable table;
  ASSERT_TRUE(table.Open(bytes.data(), bytes.size()));
  // The bytes of each description are copied before the tables are freed, because the entry
  // pointers do not outlive them. Freeing the tables but not the cache forces the next call to
  // import again from what is remembered.
  auto importAll = [&] {
    std::vector<Bytes> specs;
    const int32_t faces[] = {FontNameAdd("Q7 Test", kFontNameWin), FontNameAdd("Arial", kFontNameWin)};
    for (int32_t face : faces) {
      for (int32_t n = 1; n <= table.count; ++n) {
        const FontSpec* spec = FontTableEntry(ImportStoredFont(n, table, face));
        EXPECT_NE(spec, nullptr);
        if (spec) specs.emplace_back(reinterpret_cast<const uint8_t*>(spec), reinterpret_cast<const uint8_t*>(spec) + sizeof *spec);
      }
    }
    FontNameTableFree();
    FontTableFree();
    return specs;
  };
  const std::vector<Bytes> measured = importAll();
  ASSERT_EQ(measured.size(), 8u);
  // Four fonts under two faces make eight descriptions, so indexes 0 and 4 are the first stored
  // font under each face. Were the face left out of the key, the second would come back with the
  // first one's name.
  EXPECT_NE(measured[0], measured[4]) << "the same bytes under another face";
  EXPECT_EQ(importAll(), measured);
  // With the cache emptied the fonts are measured once more, which shows that the two equal
  // results above are also what a fresh start gives.
  FontDescriptionCacheFree();
  EXPECT_EQ(importAll(), measured);
}

// Enough descriptions that the remembered ones are moved as their store grows, several times over: each
// still comes back as measuring gave it, and none under another's key.
TEST_F(FontTables, ManyRememberedDescriptionsMatchMeasuredOnes) {
  FontDescriptionCacheFree();
  std::vector<q7test::StoredFont> fonts;
  // One hundred sizes, 6 to 105, with the version going round through 1, 2 and 3: size 6 gets 1,
  // size 7 gets 2, size 8 gets 3. Two faces make 200 descriptions.
  for (int16_t points = 6; points < 106; ++points) fonts.push_back({1, q7test::StoredFontAtPoints(points, points % 3 + 1)});
  const Bytes bytes = FontTable(fonts);
  StoredFontTable table;
  ASSERT_TRUE(table.Open(bytes.data(), bytes.size()));
  auto importAll = [&] {
    std::vector<Bytes> specs;
    for (const char* face : {"Q7 Test", "Courier New"}) {
      const int32_t number = FontNameAdd(face, kFontNameWin);
      for (int32_t n = 1; n <= table.count; ++n) {
        const FontSpec* spec = FontTableEntry(ImportStoredFont(n, table, number));
        if (!spec) {
          // The ASSERT macros return without a value and cannot be used in a lambda that returns a
          // vector, so a missing font is reported and skipped; the count of 200 below then fails
          // as well.
          ADD_FAILURE() << face << " " << n;
          continue;
        }
        specs.emplace_back(reinterpret_cast<const uint8_t*>(spec), reinterpret_cast<const uint8_t*>(spec) + sizeof *spec);
      }
    }
    FontNameTableFree();
    FontTableFree();
    return specs;
  };
  const std::vector<Bytes> measured = importAll();
  ASSERT_EQ(measured.size(), 200u);
  EXPECT_EQ(importAll(), measured);
  FontDescriptionCacheFree();
  EXPECT_EQ(importAll(), measured);
}

TEST_F(FontTables, StoredTablesAreCheckedAgainstTheirBytes) {
  const Bytes names = NameTable({{"A", "B", 0}, {"C", "D", 0}}, true);
  StoredFontNames n;
  EXPECT_FALSE(n.Open(names.data(), names.size() - 1)) << "the last entry is cut";
  EXPECT_FALSE(n.Open(names.data(), 100)) << "the newer header is cut";
  const Bytes older = NameTable({{"A", "B", 0}}, false);
  EXPECT_TRUE(n.Open(older.data(), older.size()));
  EXPECT_FALSE(n.Open(older.data(), older.size() - 1));
  // A name filling all 32 bytes is cut at 31 characters.
  Bytes full = older;
  // In the older form a 4-byte start is followed by 32 bytes of Mac name and then 32 of Windows
  // name, so this fills the first entry's Windows name and leaves no terminator.
  std::memset(full.data() + 4 + 32, 'x', 32);
  ASSERT_TRUE(n.Open(full.data(), full.size()));
  char mac[32], win[32];
  uint16_t flags;
  ASSERT_TRUE(n.Entry(1, mac, win, &flags));
  EXPECT_EQ(std::strlen(win), 31u);

  const Bytes fonts = FontTable({{1, q7test::StoredFontAtPoints(12)}, {1, q7test::StoredFontAtPoints(9)}});
  StoredFontTable t;
  EXPECT_FALSE(t.Open(fonts.data(), fonts.size() - 1));
  // An entry of 62 bytes spends 2 on the name number and has 60 left. Opening checks only that the
  // entries fit the table; whether a description fits its entry depends on its version and is
  // checked when it is asked for.
  const Bytes tight = FontTable({{1, q7test::StoredFontAtPoints(12, 1)}, {1, q7test::StoredFontAtPoints(12, 3)}}, false, 62);
  ASSERT_TRUE(t.Open(tight.data(), tight.size()));
  size_t length = 0;
  EXPECT_NE(t.Description(1, &length), nullptr) << "version 1 needs 60 bytes";
  EXPECT_EQ(t.Description(2, &length), nullptr) << "version 3 needs 62 bytes behind the number word";
  EXPECT_EQ(t.Description(3, &length), nullptr);
}

TEST_F(FontTables, BothNameFormsAndTheFontTableSwap) {
  const std::vector<q7test::StoredFontName> names = {{"Geneva", "Arial", 0x1234}, {"Chicago", "", 0x40}};
  for (bool newer : {true, false}) {
    // Swapping must give exactly what the builder writes in the other order, so the names have to
    // stay in place while the numbers around them are turned. The flag 0x1234 has unequal halves
    // and shows a word left unswapped.
    Bytes bytes = NameTable(names, newer, true);
    SwapStoredFontNames(bytes.data(), bytes.size(), 1);
    EXPECT_EQ(bytes, NameTable(names, newer)) << newer;
    SwapStoredFontNames(bytes.data(), bytes.size(), 0);
    EXPECT_EQ(bytes, NameTable(names, newer, true)) << newer;
  }
  const std::vector<q7test::StoredFont> fonts = {{1, q7test::StoredFontAtPoints(12, 1)},
                                                 {2, q7test::StoredFontAtPoints(9, 2)},
                                                 {3, q7test::StoredFontAtPoints(24, 3)}};
  // Entries of 64 bytes hold the name number and the longest description, 2 + 62, so all three
  // versions fit in one table. Each version has to be recognised within its own entry for the swap
  // to match.
  Bytes bytes = FontTable(fonts, true, 64);
  SwapStoredFontTable(bytes.data(), bytes.size(), 1);
  EXPECT_EQ(bytes, FontTable(fonts, false, 64));
  SwapStoredFontTable(bytes.data(), bytes.size(), 0);
  EXPECT_EQ(bytes, FontTable(fonts, true, 64));
}

}  // namespace
