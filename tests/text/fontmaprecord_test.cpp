// The stored font-map record, its byte order, and the mapper's life per piece (the record, then the
// folder's font-mapping file).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/charmap.h"
#include "base/filedisk_w.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/mgroup.h"
#include "base/node.h"
#include "base/record.h"
#include "platform/vinstall.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/font_map_record.h"
#include "tests/support/piece_builder.h"
#include "tests/support/services_fake.h"
#include "text/fontmap.h"
#include "text/styles.h"

using q7test::Bytes;
using q7test::FontMapRecordSpec;

namespace {

struct Mapped {
  int32_t result;
  std::string name;
  int32_t size;
};

// MapFont runs inside the initialiser, so the name and size it wrote are copied into the result
// afterwards. The character-mapping answer is dropped.
Mapped Map(FontMapper& mapper, const char* face, int32_t size, uint32_t from = 2, uint32_t to = 1) {
  char name[64];
  int32_t out = 0, chars = 0;
  Mapped m{mapper.MapFont(name, sizeof name, &out, &chars, to, face, size, from), "", 0};
  m.name = name;
  m.size = out;
  return m;
}

q7test::FontMapRecordEntry E(const char* source, const char* target, int16_t sourceSize, int16_t targetSize,
                              uint32_t flags) {
  q7test::FontMapRecordEntry e;
  e.source = source;
  e.target = target;
  e.sourceSize = sourceSize;
  e.targetSize = targetSize;
  e.flags = flags;
  return e;
}

// Table 0 has a face pair, a 10 to 9 size pair for the same faces, and an entry with an empty
// source name that serves as the default. Only the size pair carries the working bits 4 and 16, so
// tests can see whether they were cleared.
FontMapRecordSpec Sample() {
  FontMapRecordSpec r;
  r.tables[0] = {E("A", "Arial", 0, 0, 1), E("A", "Arial", 10, 9, 1 | 4 | 16), E("", "Arial", 0, 0, 1)};
  r.tables[1] = {E("Arial", "Geneva", 0, 0, 1 | 2)};
  return r;
}

TEST(FontMapRecord, BothHeaderFormsAndBothByteOrdersLoad) {
  for (bool older : {false, true}) {
    for (bool bigEndian : {false, true}) {
      FontMapRecordSpec r = Sample();
      r.olderHeader = older;
      r.bigEndian = bigEndian;
      Bytes bytes = q7test::BuildFontMapRecord(r);
      // LoadStored is handed this machine's byte order in each round; a foreign record goes
      // through the swap first, where the last argument 1 means from foreign to native.
      if (bigEndian) SwapFontMapTableData(bytes.data(), static_cast<int32_t>(bytes.size()), 1);
      FontMapper mapper;
      ASSERT_TRUE(mapper.LoadStored(bytes.data(), bytes.size()));
      const std::string form = std::string(older ? "older" : "newer") + (bigEndian ? ", foreign" : "");
      ASSERT_EQ(mapper.Table(0).size(), 3u) << form;
      ASSERT_EQ(mapper.Table(1).size(), 1u) << form;
      // The mask leaves bits 1 and 2 out of the check. The size pair was stored as 1 | 4 | 16 =
      // 21, and 21 & ~3 is 20, so its bits 4 and 16 have to be gone after loading.
      for (const FontMapEntry& e : mapper.Table(0)) EXPECT_EQ(e.flags & ~3u, 0u) << "working flags cleared";
      EXPECT_EQ(Map(mapper, "A", 10).size, 9) << form;
      EXPECT_EQ(Map(mapper, "A", 10).result, 3) << form;
      EXPECT_EQ(Map(mapper, "Zed", 10).result, 2) << "the default entry: " << form;
      EXPECT_EQ(Map(mapper, "Arial", 12, 1, 2).name, "Geneva") << form;
      EXPECT_EQ(mapper.state & (kMapperLoaded | kMapperChanged), kMapperLoaded | kMapperChanged);
    }
  }
  FontMapper mapper;
  // A well-formed block that has only tag 2 is refused, since no font-map header can be found in
  // it.
  Bytes noHeader = q7test::PropBlockBytes({{2, Bytes(8, 0)}});
  EXPECT_FALSE(mapper.LoadStored(noHeader.data(), noHeader.size()));
}

TEST(FontMapRecord, CountsAreBoundedByTheTagsAndStrayOffsetsDropped) {
  FontMapRecordSpec r = Sample();
  // None of these counts matches the entries stored. The loader has to limit them by the bytes
  // each tag really has, or it would read far past the record.
  r.indexCount = 1000;
  r.tableCount[0] = 0x40000000;
  r.tableCount[1] = 0xFFFFFFFF;
  q7test::FontMapRecordEntry stray = E("", "", 0, 0, 1);
  // This offset lies two below the 32-bit limit, so adding even a small length to it wraps round
  // to a low number that could pass a plain upper-bound check.
  stray.sourceOffset = 0xFFFFFFFE;
  stray.targetOffset = 5000;  // far outside the names
  r.tables[0].push_back(stray);
  stray.sourceOffset = 3;  // inside the block header
  stray.targetOffset = 8;
  r.tables[0].push_back(stray);
  const Bytes bytes = q7test::BuildFontMapRecord(r);
  FontMapper mapper;
  ASSERT_TRUE(mapper.LoadStored(bytes.data(), bytes.size()));
  // Five entries are stored in table 0, the three of the sample and the two strays; only the three
  // with usable name offsets remain.
  EXPECT_EQ(mapper.Table(0).size(), 3u);
  EXPECT_EQ(mapper.Table(1).size(), 1u);
  EXPECT_EQ(Map(mapper, "A", 10).size, 9);
  // A header claiming more than tag 3 holds, and an index offset outside the names.
  FontMapRecordSpec bad = Sample();
  Bytes damaged = q7test::BuildFontMapRecord(bad);
  const uint8_t* index = PropFind(damaged.data(), static_cast<uint32_t>(damaged.size()), 3);
  ASSERT_NE(index, nullptr);
  // PropFind points into the damaged buffer itself, so this write changes the record that is
  // loaded next. Four bytes of 0x7F make a number far larger than the record in either byte order.
  std::memset(const_cast<uint8_t*>(index) + 4, 0x7F, 4);
  FontMapper other;
  ASSERT_TRUE(other.LoadStored(damaged.data(), damaged.size()));
  EXPECT_EQ(Map(other, "Arial", 12, 1, 2).name, "Geneva") << "the names left are still found";
}

TEST(FontMapRecord, SwapConvertsEveryTagAndClearsWorkingFlags) {
  FontMapRecordSpec r = Sample();
  r.extraTags[200] = Bytes{1, 2, 3, 4, 5};  // character-map bytes: never converted
  const Bytes native = q7test::BuildFontMapRecord(r);
  r.bigEndian = true;
  const Bytes foreign = q7test::BuildFontMapRecord(r);
  Bytes bytes = native;
  // Last argument 0 converts from native to foreign order, 1 from foreign to native. With 0 the
  // counts and offsets must be read before they are turned round.
  SwapFontMapTableData(bytes.data(), static_cast<int32_t>(bytes.size()), 0);
  // The foreign copy keeps its flags 4 and 16; the converted one has them cleared.
  Bytes expected = foreign;
  // Flags 1 | 4 | 16 are 21, stored in the foreign order as 0, 0, 0, 21. The loop finds that
  // pattern and turns it into 0, 0, 0, 1, which is what the swap must leave there.
  for (size_t i = 0; i + 3 < expected.size(); ++i)
    if (expected[i] == 0 && expected[i + 1] == 0 && expected[i + 2] == 0 && expected[i + 3] == (1 | 4 | 16))
      expected[i + 3] = 1;
  EXPECT_EQ(bytes, expected);
  SwapFontMapTableData(bytes.data(), static_cast<int32_t>(bytes.size()), 1);
  r.bigEndian = false;
  // The cleared bits do not come back on the return trip, so the native record to compare with is
  // built with plain flag 1 for the size pair.
  r.tables[0][1].flags = 1;
  EXPECT_EQ(bytes, q7test::BuildFontMapRecord(r));
  // A short header or an item longer than the record stays inside the bytes.
  Bytes cut(foreign.begin(), foreign.begin() + 10);
  // There is no expectation on the result: ten bytes end before the record does, and the call only
  // has to return without touching memory beyond them.
  SwapFontMapTableData(cut.data(), static_cast<int32_t>(cut.size()), 1);
  uint8_t header[16] = {};
  SwapFontMapTable(1, header, 6, 0, 1);
}

// A piece opened in a private installation, with FONTMAP.TXT beside it or not.
class MapperLife : public ::testing::Test {
 protected:
  // The node store comes up before the services, the mapper and the character map, and TearDown
  // takes it down after the open piece, the style table and the mapper are gone.
  void SetUp() override {
    q7test::NodeStoreUp();
    InstallTextServices();
    ASSERT_EQ(CreateFontMapper(), 0);
    CharMapCreate();
  }
  void TearDown() override {
    CloseWorld(1);
    CloseRecordFile(1);
    StyleTableFree();
    FreeFontMapper();
    CharMapDestroy();
    if (spec_) FileSpecFree(spec_);
    q7test::NodeStoreDown();
    ResetServicesToDefaults();
  }
  // The file spec is needed only until the file is open, so it is freed before the handle is
  // checked and no early return can leak it. The ASSERT macros leave just this helper, not the
  // calling test.
  void WriteText(const char* path, const std::string& text) {
    FileSpec* spec = nullptr;
    ASSERT_EQ(FileSpecFromPath(path, &spec), 0);
    FileCreate(spec);
    OpenFileHandle h = FileOpen(spec, kOpenReadWrite);
    FileSpecFree(spec);
    ASSERT_FALSE(IsNoFile(h));
    ASSERT_EQ(FileWrite(h, text.data(), static_cast<int32_t>(text.size()), 0, 0), static_cast<int32_t>(text.size()));
    FileClose(h);
  }
  // The shell must name the piece before it is opened, because the mapper finds the folder's file
  // through that spec. The reload empties the mapper, so opening the piece loads it anew. An empty
  // record means a piece without one. Returns 0 on success; the spec is made once and freed in
  // TearDown.
  int Open(const Bytes& fontMap) {
    q7test::PieceBuilder b;
    b.Root(kNodeMap);
    if (!fontMap.empty()) b.SetFontMapRecord(fontMap);
    if (int e = b.Write("C:\\piece.a7p", 1)) return e;
    if (!spec_ && FileSpecFromPath("C:\\piece.a7p", &spec_) != 0) return -1;
    Shell().OpenPieceSpec = spec_;
    FontMapperReload(TheFontMapper());
    return q7test::OpenBuiltWorld("C:\\piece.a7p", 1);
  }
  // Members are built in this order before SetUp and destroyed in reverse after TearDown, so the
  // temporary installation outlives the file channel and the shell services.
  plat::test::TempInstallation vi_;
  FileChannelFake channel_;
  ScopedServices<ShellServices> shell_{Shell()};
  FileSpec* spec_ = nullptr;
};

TEST_F(MapperLife, TheRecordThenTheFolderFileMerged) {
  WriteText("C:\\FONTMAP.TXT",
            "; piece fonts\r\n"
            "Mac:A => Win:\"Courier New\" 12 => 10\r\n"  // a face pair the record does not have
            "Mac:" + std::string(3000, 'x') + " => Win:Arial\r\n"  // past the read buffer: cut, not overrun
            "Mac:B => Win:Arial\r\n");
  ASSERT_EQ(Open(q7test::BuildFontMapRecord(Sample())), 0);
  FontMapper& mapper = *TheFontMapper();
  EXPECT_EQ(mapper.state & kMapperLoaded, kMapperLoaded);
  // Both the file and the record have a face pair for A. The file's pair wins although the record
  // is loaded first, and its 12 to 10 size pair applies with it.
  EXPECT_EQ(Map(mapper, "A", 12).name, "Courier New") << "the file's pair comes first";
  EXPECT_EQ(Map(mapper, "A", 12).size, 10);
  EXPECT_EQ(Map(mapper, "B", 12).name, "Arial");
  size_t pairs = 0;
  for (const FontMapEntry& e : mapper.Table(0)) pairs += e.sourceSize == 0;
  EXPECT_EQ(pairs, 5u) << "A to Courier New, A to Arial (from the record), the cut name, B, default";
  EXPECT_EQ(Map(mapper, std::string(kFontTokenMaxText, 'x').c_str(), 12).name, "Arial") << "the name is cut at 127";
  // Loaded for this piece: a second file's styles load nothing more.
  WriteText("C:\\FONTMAP.TXT", "Mac:C => Win:Arial\n");
  // The loaded bit is still set, so this returns 0 without reading the rewritten file. C therefore
  // gets the record's default entry, result 2.
  EXPECT_EQ(FontMapperLoadForFile(&mapper, 1), 0);
  EXPECT_EQ(Map(mapper, "C", 12).result, 2) << "C has no entries of its own";
  // The next piece starts from empty tables.
  EXPECT_EQ(FontMapperReload(&mapper), 0);
  EXPECT_EQ(mapper.Table(0).size(), 0u);
  EXPECT_EQ(mapper.state & kMapperLoaded, 0u);
}

TEST_F(MapperLife, NoFolderFileIsNoErrorAndNoPieceSpecIsOne) {
  ASSERT_EQ(Open(q7test::BuildFontMapRecord(Sample())), 0);
  EXPECT_EQ(TheFontMapper()->Table(0).size(), 3u);
  // Without this the loaded bit from opening the piece would make the next calls return 0 before
  // they looked at the missing spec.
  FontMapperReload(TheFontMapper());
  Shell().OpenPieceSpec = nullptr;
  EXPECT_EQ(FontMapperLoadForFile(TheFontMapper(), 1), 2);
  EXPECT_EQ(LoadFileStyles(1), 2) << "the mapper's error is the styles' result";
  // The copy may be null, in which case this part is left out. A spec that exists only in memory
  // has an error of its own, 8004, apart from the 2 for no spec at all.
  FileSpec* memory = FileSpecNewMemoryCopy(spec_);
  if (memory) {
    Shell().OpenPieceSpec = memory;
    EXPECT_EQ(FontMapperLoadForFile(TheFontMapper(), 1), 8004);
    FileSpecFree(memory);
  }
  EXPECT_EQ(TheFontMapper()->Table(0).size(), 0u) << "nothing was loaded, not even the record";
}

}  // namespace
