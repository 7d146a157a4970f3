#include "expr/fgroup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/charmap.h"
#include "base/node.h"
#include "engine/services.h"
#include "platform/mem.h"
#include "platform/vinstall.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/piece_builder.h"
#include "tests/support/propblock_bytes.h"
#include "tests/support/record_fixture.h"
#include "tests/support/services_fake.h"

using testsupport::PropBlockBytes;

namespace {

constexpr uint16_t kSlot = 4;
constexpr uint16_t kType = 0xFFFE;
constexpr char kPath[] = "C:\\group.dat";

RecordId Rec(uint16_t number) { return MakeRecordId(kSlot, number); }

class GroupRecords : public q7test::RecordFileTest {
 protected:
  void SetUp() override {
    RecordFileTest::SetUp();
    ASSERT_EQ(OpenFile(kRecOpenWritable | kRecOpenCreate), 0);
    RecPropAccessorError();
  }
  int OpenFile(uint32_t flags) { return OpenRecordFile(Spec(kPath), kSlot, flags, nullptr, "PCRS", 0); }
  void Reopen() {
    ASSERT_EQ(FlushRecordFile(kSlot, 0), 0);
    CloseRecordFile(kSlot);
    ASSERT_EQ(OpenFile(kRecOpenWritable), 0);
  }
  // Stores raw bytes as the record, as another writer (or damage) may have left it.
  static void StoreRaw(uint16_t number, const Bytes& bytes) {
    MemHandle h = MemNewCopy(bytes.data(), static_cast<int32_t>(bytes.size()));
    ASSERT_EQ(WriteRecord(Rec(number), kType, h, static_cast<uint32_t>(bytes.size())), 0);
    ReleaseRecord(Rec(number), 0);
  }
  static int32_t Put(uint16_t number, uint16_t tag, const std::string& data) {
    return RecPropPut(Rec(number), kType, tag, data.data(), static_cast<int32_t>(data.size()));
  }
  static std::string Block(uint16_t number, uint16_t tag) {
    char buffer[64];
    const int32_t n = fg_get_block(Rec(number), tag, buffer, sizeof buffer);
    return std::string(buffer, static_cast<size_t>(n));
  }
  // Nothing of the record is held once an accessor has returned.
  static bool Unheld(uint16_t number) { return LoadedRecordHandle(Rec(number)) == 0; }
};

TEST_F(GroupRecords, PutReplaceAndDeleteKeepTheStoredLayout) {
  struct Step {
    uint16_t tag;
    std::string data;  // empty: delete
    std::vector<testsupport::PropEntryBytes> after;
  } steps[] = {
      {1, "abc", {{1, "abc"}}},
      {2, "hello world", {{1, "abc"}, {2, "hello world"}}},
      {1, "abcdefg", {{1, "abcdefg"}, {2, "hello world"}}},      // grows in the middle
      {2, "hi", {{1, "abcdefg"}, {2, "hi"}}},                     // shrinks at the end
      {3, std::string("\0\x01", 2), {{1, "abcdefg"}, {2, "hi"}, {3, std::string("\0\x01", 2)}}},
      {1, "", {{2, "hi"}, {3, std::string("\0\x01", 2)}}},        // size 0 deletes
      {9, "", {{2, "hi"}, {3, std::string("\0\x01", 2)}}},        // deleting an absent tag changes nothing
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "tag " << s.tag << " \"" << s.data << "\"");
    ASSERT_EQ(Put(7, s.tag, s.data), 0);
    EXPECT_EQ(Cached(Rec(7)), PropBlockBytes(s.after));
    EXPECT_TRUE(Unheld(7));
  }
  EXPECT_EQ(Block(7, 2), "hi");
  EXPECT_EQ(RecPropLength(Rec(7), 3), 2);
  EXPECT_EQ(RecPropLength(Rec(7), 1), 0);

  // What the writer left is what the file holds, as an independent reader sees it.
  ASSERT_EQ(FlushRecordFile(kSlot, 0), 0);
  CloseRecordFile(kSlot);
  EXPECT_EQ(FileRecords(kPath).at(7), PropBlockBytes(steps[6].after));
}

TEST_F(GroupRecords, ReadersCutOrRefuseWhatDoesNotFit) {
  ASSERT_EQ(Put(3, 5, std::string("twelve chars") + '\0'), 0);
  char small[8];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(fg_get_block(Rec(3), 5, small, sizeof small), 0);
  EXPECT_EQ(std::string(small, sizeof small), std::string(8, '\0'));

  EXPECT_EQ(fg_get_str(Rec(3), 5, small, sizeof small), 7);
  EXPECT_STREQ(small, "twelve ");
  char room[32];
  EXPECT_EQ(fg_get_str(Rec(3), 5, room, sizeof room), 12);
  EXPECT_STREQ(room, "twelve chars");

  MemHandle copy = fg_get_hand_g(Rec(3), 5);
  ASSERT_NE(copy, 0u);
  EXPECT_EQ(MemSize(copy), 13);
  EXPECT_STREQ(static_cast<const char*>(MemLock(copy)), "twelve chars");
  MemUnlock(copy);
  MemFree(copy);
  EXPECT_TRUE(Unheld(3));
}

TEST_F(GroupRecords, AbsentRecordsAndTagsReadAsNothing) {
  ASSERT_EQ(Put(3, 5, "data"), 0);
  ASSERT_EQ(Put(3, 6, ""), 0);  // an absent tag deleted: the record keeps just tag 5
  struct Case {
    RecordId record;
    uint16_t tag;
  } cases[] = {{Rec(40), 5}, {Rec(3), 6}, {Rec(3), 0}, {Rec(0), 5}, {MakeRecordId(9, 3), 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.record << " tag " << c.tag);
    unsigned char buffer[6];
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_EQ(fg_get_block(c.record, c.tag, buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 6), std::string(6, '\0'));
    char text[6] = "xxxxx";
    EXPECT_EQ(fg_get_str(c.record, c.tag, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(RecPropLength(c.record, c.tag), 0);
    EXPECT_EQ(fg_get_hand_g(c.record, c.tag), 0u);
    int32_t length = 99;
    EXPECT_EQ(RecPropLock(c.record, c.tag, &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(LoadedRecordHandle(c.record), 0u);
  }
  // An empty tag is there but has no block to give.
  ASSERT_EQ(RecPropPut(Rec(3), kType, 8, nullptr, 0), 0);
  EXPECT_EQ(fg_get_hand_g(Rec(3), 8), 0u);
}

TEST_F(GroupRecords, NumberZeroOrTagZeroDoesNothing) {
  const uint32_t before = RecordFileRecordCount(kSlot);
  EXPECT_EQ(RecPropPut(Rec(0), kType, 5, "x", 1), 0);
  EXPECT_EQ(RecPropPut(Rec(11), kType, 0, "x", 1), 0);
  EXPECT_EQ(RecPropDelete(Rec(11), 0), 0);
  EXPECT_EQ(RecordFileRecordCount(kSlot), before);
  EXPECT_EQ(RecordSize(Rec(11), 1), 0u);
}

TEST_F(GroupRecords, AnAbsentRecordIsCreatedAndAnEmptiedOneDeleted) {
  ASSERT_EQ(Put(12, 1, "one"), 0);
  ASSERT_EQ(Put(12, 2, "two"), 0);
  // A record of no bytes (as a freshly made record is) holds an empty block.
  StoreRaw(13, {});
  ASSERT_EQ(Put(13, 4, "four"), 0);
  EXPECT_EQ(Cached(Rec(13)), PropBlockBytes({{4, "four"}}));

  EXPECT_EQ(RecPropDelete(Rec(12), 1), 0);
  EXPECT_EQ(Cached(Rec(12)), PropBlockBytes({{2, "two"}}));
  EXPECT_EQ(RecPropDelete(Rec(12), 7), 0);  // nothing to delete: the record stays
  EXPECT_NE(RecordSize(Rec(12), 1), 0u);
  EXPECT_EQ(RecPropDelete(Rec(12), 2), 0);
  EXPECT_EQ(GetRecord(Rec(12)), 0u);
  EXPECT_EQ(RecordLastError(), 0);

  // Size 0 through the writer keeps the emptied record.
  ASSERT_EQ(Put(13, 4, ""), 0);
  EXPECT_EQ(Cached(Rec(13)), PropBlockBytes({}));

  Reopen();
  EXPECT_EQ(RecordSize(Rec(12), 1), 0u);
  EXPECT_EQ(Cached(Rec(13)), PropBlockBytes({}));
}

// Bumps every data byte; stops at the tag given in the context.
int Bump(uint16_t tag, uint8_t* data, uint32_t length, void* context, uint32_t* changed) {
  auto* seen = static_cast<std::vector<uint16_t>*>(context);
  seen->push_back(tag);
  if (tag == 99) return 0;
  for (uint32_t i = 0; i < length; ++i) ++data[i];
  *changed = length != 0;
  return 1;
}
int Look(uint16_t tag, uint8_t*, uint32_t, void* context, uint32_t*) {
  static_cast<std::vector<uint16_t>*>(context)->push_back(tag);
  return 1;
}

TEST_F(GroupRecords, EnumerationWritesBackWhatACallbackChanged) {
  ASSERT_EQ(Put(20, 1, "abc"), 0);
  ASSERT_EQ(Put(20, 2, "xy"), 0);
  ASSERT_EQ(Put(20, 99, "stop"), 0);
  ASSERT_EQ(Put(20, 3, "zz"), 0);
  Reopen();  // the change must reach a record read back from the file

  std::vector<uint16_t> seen;
  EXPECT_EQ(RecPropEnumerate(Rec(20), Bump, &seen), 99);
  EXPECT_EQ(seen, (std::vector<uint16_t>{1, 2, 99}));
  EXPECT_TRUE(Unheld(20));

  Reopen();
  EXPECT_EQ(Block(20, 1), "bcd");
  EXPECT_EQ(Block(20, 2), "yz");
  EXPECT_EQ(Block(20, 3), "zz");
  seen.clear();
  EXPECT_EQ(RecPropEnumerate(Rec(20), Look, &seen), 0);
  EXPECT_EQ(seen, (std::vector<uint16_t>{1, 2, 99, 3}));
  EXPECT_EQ(RecPropEnumerate(Rec(21), Look, &seen), 0);
}

TEST_F(GroupRecords, LockedDataIsWrittenBackOnUnlockAndNotMovedMeanwhile) {
  ASSERT_EQ(Put(30, 1, "abcd"), 0);
  ASSERT_EQ(Put(30, 2, "ef"), 0);
  Reopen();
  int32_t length = 0;
  auto* p = static_cast<char*>(RecPropLock(Rec(30), 1, &length));
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(length, 4);
  EXPECT_EQ(std::string(p, 4), "abcd");
  p[0] = 'A';

  // While the pointer is out the block neither grows nor shrinks under it.
  EXPECT_EQ(Put(30, 3, "a new tag"), kGroupErrNoMemory);
  EXPECT_EQ(RecPropDelete(Rec(30), 2), kGroupErrNoMemory);
  EXPECT_EQ(RecPropAccessorError(), uint32_t{kGroupErrNoMemory});
  EXPECT_EQ(RecPropAccessorError(), 0u);

  RecPropUnlock(Rec(30), 1, 1, p);
  EXPECT_TRUE(Unheld(30));
  Reopen();
  EXPECT_EQ(Block(30, 1), "Abcd");
  EXPECT_EQ(Block(30, 2), "ef");
  EXPECT_EQ(RecPropLength(Rec(30), 3), 0);

  // Unlocking without a change gives the hold back and writes nothing.
  p = static_cast<char*>(RecPropLock(Rec(30), 2, &length));
  ASSERT_NE(p, nullptr);
  RecPropUnlock(Rec(30), 2, 0, p);
  EXPECT_TRUE(Unheld(30));
  RecPropUnlock(Rec(30), 2, 0, nullptr);
}

TEST_F(GroupRecords, DamagedBlocksReadAsAbsentAndAreNotWritten) {
  // Tag 1 is sound; tag 2 claims more data than the record holds, and there is no terminator.
  Bytes damaged = PropBlockBytes({{1, "ok"}}, false);
  const Bytes tail = {2, 0, 40, 0, 'x', 'y'};
  damaged.insert(damaged.end(), tail.begin(), tail.end());
  StoreRaw(40, damaged);
  Reopen();

  EXPECT_EQ(Block(40, 2), "");
  EXPECT_EQ(RecPropLength(Rec(40), 2), 0);
  EXPECT_EQ(fg_get_hand_g(Rec(40), 2), 0u);
  EXPECT_EQ(Block(40, 1), "ok");  // found before the walk reached the damage
  EXPECT_EQ(Put(40, 3, "new"), 5000);
  EXPECT_EQ(Cached(Rec(40)), damaged);
  EXPECT_TRUE(Unheld(40));
}

TEST_F(GroupRecords, RefusedWritesLeaveTheRecordAsItWas) {
  ASSERT_EQ(Put(50, 1, "kept"), 0);
  Reopen();

  EXPECT_EQ(RecPropPut(Rec(50), kType, 2, nullptr, static_cast<int32_t>(kPropMaxLength) + 1), kGroupErrNoMemory);
  EXPECT_EQ(RecPropPut(Rec(50), kType, 2, "x", -1), kGroupErrNoMemory);
  EXPECT_EQ(RecPropAccessorError(), uint32_t{kGroupErrNoMemory});

  // A full disk: the file cannot grow for the larger record.
  RecordFileIo().SetSize = [](OpenFileHandle, int32_t) -> int32_t {
    FileSetLastError(112);
    return -1;
  };
  const std::string big(6000, 'b');
  const int32_t error = Put(50, 2, big);
  EXPECT_NE(error, 0);
  EXPECT_EQ(RecPropAccessorError(), static_cast<uint32_t>(error));
  EXPECT_EQ(Cached(Rec(50)), PropBlockBytes({{1, "kept"}}));
  RecordFileIoReset();
  EXPECT_EQ(Put(50, 2, big), 0);
  Reopen();
  EXPECT_EQ(RecPropLength(Rec(50), 2), 6000);
  EXPECT_EQ(Block(50, 1), "kept");

  // No file open in the slot: nothing can hold the record.
  EXPECT_EQ(RecPropPut(MakeRecordId(9, 2), kType, 1, "x", 1), kGroupErrNoMemory);
}

}  // namespace

// A piece that carries its character-map settings: options in property 62 of its first node, the
// tables as tags 200 and 201 of its font-map record, read through the readers filled at start-up.
TEST(CharMapOfAPiece, OptionsAndTablesComeFromThePiece) {
  plat::test::TempInstallation vi;
  FileChannelFake channel;
  ScopedServices<EngineServices> engine{Engine()};
  CharMapSettingsReaders saved = CharMapSettings;
  q7test::NodeStoreUp();
  InstallGroupRecordReaders();
  ASSERT_EQ(CharMapCreate(), 0);

  q7test::PieceBuilder b;
  b.Root(12);
  b.SetProp(1, kCharMapOptionsProperty, {0x27, 0, 0, 0});  // titles and script names; bits 0-2 dropped
  q7test::Bytes mac_to_win(256), short_table(255);
  for (int i = 0; i < 256; ++i) mac_to_win[i] = static_cast<uint8_t>(255 - i);
  b.SetHeaderWord(kHdrFontMap, b.AddRecord(40, q7test::PropBlockBytes({{kCharMapMacToWinTag, mac_to_win},
                                                                        {kCharMapWinToMacTag, short_table}})));
  ASSERT_EQ(b.Write("C:\\charmap.a7p", 3), 0);
  ASSERT_EQ(q7test::OpenBuiltWorld("C:\\charmap.a7p", 3), 0);
  Engine().CurrentPieceFile = 3;

  EXPECT_EQ(CharMapLoadForFile(3), 0);
  const CharMap& map = *CharMapInstance();
  EXPECT_EQ(map.options, 0x20u);
  EXPECT_EQ(CharMapConvertsScriptNames(), 1);
  EXPECT_EQ(CharMapConvertsStrings(), 0);
  EXPECT_EQ(map.mac_to_win[0x80], 0x7F);
  EXPECT_EQ(map.mac_to_win[0x41], 0x41) << "bytes below 128 are never mapped";
  EXPECT_EQ(map.win_to_mac[0x80], 0x80) << "a table of 255 bytes is not taken";

  // Another piece without settings: the defaults and identity tables again.
  q7test::PieceBuilder plain;
  plain.Root(12);
  ASSERT_EQ(plain.Write("C:\\plain.a7p", 4), 0);
  ASSERT_EQ(q7test::OpenBuiltWorld("C:\\plain.a7p", 4), 0);
  Engine().CurrentPieceFile = 4;
  EXPECT_EQ(CharMapLoadForFile(4), 0);
  EXPECT_EQ(map.options, kCharMapAllOptions);
  EXPECT_EQ(map.mac_to_win[0x80], 0x80);

  CharMapDestroy();
  CharMapSettings = saved;
  q7test::NodeStoreDown();
}
