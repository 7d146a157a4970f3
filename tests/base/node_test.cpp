/*
 * Builds small pieces with PieceBuilder, writes them to a path, opens them as worlds and asks the
 * node functions what they see. The NodeStore fixture brings the layers below the node store up
 * and down around a test, and its Open runs the needed chain: write the file, open it as a record
 * file in a slot, then open the world in that slot. A node id joins a world and an index, so
 * checks across two worlds compare indexes. Tests that change nodes look at the loaded group
 * first, or close the world and reopen the file to see what was stored.
 */
#include "base/node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/charmap.h"
#include "base/clib.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/mgroup.h"
#include "base/record.h"
#include "base/swap.h"
#include "platform/vinstall.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/piece_builder.h"

using q7test::Bytes;
using q7test::PieceBuilder;

namespace {

// Shared setup for tests that need real worlds. Open reports the first error it gets, while Title
// and Walk turn node results into values that EXPECT_EQ can compare and print.
class NodeStore : public ::testing::Test {
 protected:
  // A failed ASSERT here ends SetUp and skips the test body, but googletest still runs TearDown,
  // so the teardown calls may meet layers that were not brought up.
  void SetUp() override {
    MemInitLimits();
    FileSpecPoolCreate();
    ASSERT_EQ(FileLayerInit(), 1);
    ASSERT_EQ(RecordTablesInit(), 1);
    ASSERT_EQ(WorldTableAlloc(), 1);
    ASSERT_EQ(LibraryLinksInit(), 1);
  }
  // Several tests return with a world still open. The world table therefore goes first, while the
  // record files and the file layer below it still exist; the file specs go last.
  void TearDown() override {
    WorldTableFree();
    LibraryLinksShutdown();
    CloseAllRecordFiles();
    FileLayerShutdown();
    FileSpecPoolDestroy();
  }
  // Writes the piece and opens it as world `slot`.
  int Open(PieceBuilder& b, uint16_t slot = 1, const char* path = "C:\\piece.a7p") {
    // EXPECT rather than ASSERT: the ASSERT macros return without a value and do not compile in a
    // function that returns int.
    EXPECT_EQ(b.Write(path, slot), 0);
    FileSpec* spec = nullptr;
    EXPECT_EQ(FileSpecFromPath(path, &spec), 0);
    // The file is opened writable so tests can write groups back. The spec is freed before the
    // error is looked at, so neither outcome leaks it, and an error here keeps OpenWorld from
    // running.
    int e = OpenRecordFile(spec, slot, kRecOpenWritable, nullptr, "PCRS", 0);
    FileSpecFree(spec);
    if (e) return e;
    return OpenWorld(slot);
  }
  static std::string Title(NodeId n) {
    // The buffer starts uninitialised, so a node without a title must still get a terminator
    // written; tests rely on that when they expect an empty string.
    char buf[64];
    NodeGetTitle(n, buf, sizeof buf);
    return buf;
  }
  // Collects the visited nodes in order. The vector travels through the walk's user pointer
  // because the lambda captures nothing; returning 1 keeps the walk going, and 0 would stop it.
  static std::vector<uint16_t> Walk(NodeId start, int mode) {
    std::vector<uint16_t> seen;
    WalkNodes(start, mode, [](NodeId n, void* u) {
      static_cast<std::vector<uint16_t>*>(u)->push_back(NodeIndex(n));
      return 1;
    }, &seen);
    return seen;
  }

  // As members these are built before SetUp runs and destroyed after TearDown, so they cover the
  // whole life of the layers.
  plat::test::TempInstallation vi_;
  FileChannelFake channel_;
};

// Takes the index first and the world second, the reverse of MakeNodeId, so that the usual case of
// world 1 needs one argument.
NodeId N(uint16_t index, uint16_t world = 1) { return MakeNodeId(world, index); }

TEST_F(NodeStore, BuiltPieceOpensWalksAndCloses) {
  PieceBuilder b;
  // The root gets index 1 and the nodes added after it start at 7, so this piece uses 1, 7, 8, 9,
  // 10 and 11.
  uint16_t map = b.Root(kNodeMap, "Main");
  uint16_t intro = b.Display(map, "Intro");
  uint16_t q = b.Interaction(map, "Question");
  uint16_t yes = b.Response(q, "Yes");
  uint16_t no = b.Response(q, "No");
  uint16_t calc = b.Calc(map, "Set x", Bytes{1, 2, 3, 4, 5, 6});
  ASSERT_EQ(Open(b), 0);
  EXPECT_EQ(WorldIsOpen(1), 1);
  EXPECT_EQ(NodeGetType(N(map)), kNodeMap);
  EXPECT_EQ(NodeGetType(N(q)), kNodeInteraction);
  EXPECT_EQ(NodeFirstChild(N(map)), N(intro));
  EXPECT_EQ(NodeNextSibling(N(intro)), N(q));
  EXPECT_EQ(NodeParent(N(no)), N(q));
  EXPECT_EQ(Title(N(q)), "Question");
  // The root was given the title "Main", but its index 1 lies below 7, so it reads back empty.
  EXPECT_EQ(Title(N(map)), "");  // titles start at index 7
  // Mode 1 goes depth first with a parent before its children and leaves out the start node: after
  // the Interaction come its two Responses, then the Calc.
  EXPECT_EQ(Walk(N(1), 1), (std::vector<uint16_t>{intro, q, yes, no, calc}));
  uint32_t length = 0;
  // The bytes handed to Calc are found under tag 1001. A successful lock must be paired with an
  // unlock, whose last argument 0 means nothing is to be written back.
  uint8_t* code = NodeLock(N(calc), 1001, &length);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(code[5], 6);
  NodeUnlock(N(calc), 1001, 0);
  EXPECT_EQ(NodeLock(N(calc), 1002, &length), nullptr);
  EXPECT_EQ(NodeGetPropCopy(N(intro), 1001), 0u);
  CloseWorld(1);
  EXPECT_EQ(WorldIsOpen(1), 0);
  // An id kept after its world closed is still harmless to ask about: it reads type 0.
  EXPECT_EQ(NodeGetType(N(q)), 0u);
}

// The same piece written by a big-endian machine opens with every node as the little-endian file has it.
TEST_F(NodeStore, BigEndianPieceOpensWithEveryNodeRight) {
  // Both files come from the same calls, so byte order is the one thing that differs and the nodes
  // can be compared index by index.
  auto build = [](bool big_endian) {
    PieceBuilder b;
    b.BigEndian(big_endian);
    uint16_t map = b.Root(12, "Course");
    b.Display(map, "Intro");
    uint16_t q = b.Interaction(map, "Question");
    b.Response(q, "Yes");
    b.Response(q, "No");
    b.SetSubtype(q, 3);
    // The value 0x12345678 given low byte first. The check at the end reads it from the big-endian
    // file as a little-endian number, which holds only if loading converted the property.
    b.SetProp(q, 26, {0x78, 0x56, 0x34, 0x12});
    // The named nodes end at index 10, so the pages take 11 to 310. Indexes from 256 on fall in
    // group 1, which makes the comparison cover a second group's conversion.
    for (int i = 0; i < 300; ++i) b.Display(map, ("Page " + std::to_string(i)).c_str());  // a second group
    return b;
  };
  PieceBuilder little = build(false), big = build(true);
  // Different slots and paths let both worlds stay open at once for the comparison.
  ASSERT_EQ(Open(little, 1, "C:\\little.a7p"), 0);
  ASSERT_EQ(Open(big, 2, "C:\\big.a7p"), 0);
  const uint32_t count = WorldNodeCount(1);
  ASSERT_GT(count, 300u);
  EXPECT_EQ(WorldNodeCount(2), count);
  // Starts at 1 because index 0 is not a node, and stops before the count, which is one past the
  // last valid index.
  for (uint16_t i = 1; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(NodeIsValid(N(i, 2)), NodeIsValid(N(i, 1)));
    EXPECT_EQ(NodeGetType(N(i, 2)), NodeGetType(N(i, 1)));
    EXPECT_EQ(NodeGetSubtype(N(i, 2)), NodeGetSubtype(N(i, 1)));
    // Links are full ids that include the world, so those of worlds 1 and 2 differ even when they
    // name the same place; NodeIndex strips the world.
    EXPECT_EQ(NodeIndex(NodeParent(N(i, 2))), NodeIndex(NodeParent(N(i, 1))));
    EXPECT_EQ(NodeIndex(NodeNextSibling(N(i, 2))), NodeIndex(NodeNextSibling(N(i, 1))));
    EXPECT_EQ(NodeIndex(NodeFirstChild(N(i, 2))), NodeIndex(NodeFirstChild(N(i, 1))));
    EXPECT_EQ(Title(N(i, 2)), Title(N(i, 1)));
  }
  EXPECT_EQ(NodeGetType(N(1, 2)), 12u) << "node 1 heads group 0";
  // Intro takes 7, the first index handed out, so Question is 8. The title check guards the number
  // should the builder's numbering change.
  const uint16_t question = 8;
  ASSERT_EQ(Title(N(question, 2)), "Question");
  uint32_t length = 0;
  const uint8_t* p = NodeLock(N(question, 2), 26, &length);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(LoadU32LE(p), 0x12345678u) << "a property converted by its tag";
  NodeUnlock(N(question, 2), 26, 0);
}

// Two ways for OpenWorld to refuse a piece. In both, the world must not count as open afterwards.
TEST_F(NodeStore, OpenFailures) {
  // No header record.
  {
    FileSpec* spec = nullptr;
    ASSERT_EQ(FileSpecFromPath("C:\\empty.a7p", &spec), 0);
    // Creates a valid record file that holds no records, so the record layer accepts it and the
    // failure comes from the world layer.
    ASSERT_EQ(OpenRecordFile(spec, 2, kRecOpenWritable | kRecOpenCreate, nullptr, "PCRS", 1), 0);
    FileSpecFree(spec);
    EXPECT_EQ(OpenWorld(2), 5002);
    EXPECT_EQ(WorldIsOpen(2), 0);
    // The failed OpenWorld leaves the record file open, so the test closes it itself.
    CloseRecordFile(2);
  }
  // A root without a type.
  PieceBuilder b;
  b.Root(kNodeNone);
  b.SetNodeCount(8);
  EXPECT_EQ(Open(b), 8);
  EXPECT_EQ(WorldIsOpen(1), 0);
}

TEST_F(NodeStore, ShortHeaderIsGrownAndValidityEdges) {
  PieceBuilder b;
  uint16_t map = b.Root(kNodeMap);
  b.Display(map, "A");
  b.SetHeaderSize(800);  // group words past byte 800 read 0
  b.SetNodeCount(300);
  b.AddAt(260, map, kNodeCalc, "far");  // group 1, whose words (98, 99) lie inside 800 bytes
  ASSERT_EQ(Open(b), 0);
  // The header holds four words for a group: group 1 starts at word 98 and group 127 at 98 + 126 *
  // 4 = 602. Word 605 is thus the last of group 127, beyond the 800 bytes stored, and must read 0
  // instead of whatever lies behind the record.
  EXPECT_EQ(WorldHeaderWord(1, 605), 0);
  EXPECT_EQ(NodeGetType(N(260)), kNodeCalc);
  EXPECT_EQ(NodeIsValid(N(7)), 1);
  EXPECT_EQ(NodeIsValid(N(0)), 0);
  EXPECT_EQ(NodeIsValid(N(300)), 0);  // equal to the count
  EXPECT_EQ(NodeIsValid(N(3)), 0);    // type 0
  EXPECT_EQ(NodeIsValid(N(7, 2)), 0); // world not open
  // Group 127's word is 602, past the first 800 bytes: the zero-filled tail loads nothing.
  EXPECT_EQ(NodeGetType(N(127 << 8 | 1)), 0u);
}

// A property group begins with a table of 32-bit record starts, so a record that changes size
// shifts the starts of the records behind it. The test checks the table, the neighbour's data and
// the file.
TEST_F(NodeStore, SettingAPropertyMovesTheLaterRecords) {
  PieceBuilder b;
  uint16_t map = b.Root(kNodeMap);
  b.AddAt(3, map, kNodeCalc);
  b.AddAt(4, map, kNodeCalc);
  b.SetProp(3, 40, Bytes{1, 0});
  b.SetProp(4, 41, Bytes{7, 7, 7, 7});
  ASSERT_EQ(Open(b), 0);
  MemHandle g = NodeGroupLoad(N(3));
  ASSERT_NE(g, 0u);
  // Dereferences the handle on each call and captures it by reference, since setting a property
  // may move the block and the group is loaded again below.
  auto entry = [&](uint32_t i) { return LoadU32LE(static_cast<uint8_t*>(MemDeref(g)) + 4 * i); };
  std::vector<uint32_t> before;
  // 256 slots have 257 entries: entry i is where slot i starts, and the last one is where the data
  // ends.
  for (uint32_t i = 0; i <= 256; ++i) before.push_back(entry(i));
  Bytes longer(10, 9);
  ASSERT_EQ(NodeSetPropData(N(3), 40, longer.data(), 10), 0);
  g = NodeGroupLoad(N(3));
  for (uint32_t i = 0; i <= 3; ++i) EXPECT_EQ(entry(i), before[i]) << i;
  // Node 3's property goes from 2 to 10 bytes, so whatever starts after slot 3 moves up by 8,
  // while slot 3's own start and the earlier ones stay.
  for (uint32_t i = 4; i <= 256; ++i) EXPECT_EQ(entry(i), before[i] + 8) << i;
  uint32_t length = 0;
  uint8_t* p = NodeLock(N(4), 41, &length);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(p[3], 7);
  EXPECT_EQ(NodeUnlock(N(4), 41, 1), 0);  // written back as the group's record
  ASSERT_EQ(NodeSetPropData(N(3), 40, nullptr, 0), 0);  // deleted
  EXPECT_EQ(NodeHasProp(N(3), 40), 0);
  // The deletion closes the gap again, and node 4's property must still be found at its shifted
  // place.
  EXPECT_EQ(NodeHasProp(N(4), 41), 1);
  EXPECT_EQ(NodeSetPropData(N(3), 40, longer.data(), 10), 0);
  // Locking and unlocking with a last argument of 1 hands the changed group to its record. Setting
  // the property alone changes just the copy in memory, which the flush would not see.
  NodeLock(N(3), 40, &length);
  EXPECT_EQ(NodeUnlock(N(3), 40, 1), 0);
  ASSERT_EQ(FlushRecordFile(1, 0), 0);
  CloseWorld(1);
  // Read back from the file.
  FileSpec* spec = nullptr;
  ASSERT_EQ(FileSpecFromPath("C:\\piece.a7p", &spec), 0);
  ASSERT_EQ(OpenRecordFile(spec, 1, 0, nullptr, "PCRS", 0), 0);
  FileSpecFree(spec);
  ASSERT_EQ(OpenWorld(1), 0);
  MemHandle copy = NodeGetPropCopy(N(3), 40);
  ASSERT_NE(copy, 0u);
  EXPECT_EQ(MemSize(copy), 10);
  MemFree(copy);
  EXPECT_EQ(NodeHasProp(N(4), 41), 1);
}

// What a world wrote back reaches the file when the world closes; what it changed in memory alone, or
// wrote into a file opened read-only, ends with the world and leaves the file as it was.
TEST_F(NodeStore, WrittenBackGroupsReachTheFileAtClose) {
  // The change survives only when the file is writable and the groups were written back. The last
  // member has a default so the first three cases can leave it out.
  struct Case {
    const char* name;
    bool writable;
    bool write_back;
    bool kept;
    bool grown_after = false;  // another node of the group given a longer property after the write-back
  };
  for (const Case& c : {Case{"written back", true, true, true}, Case{"memory only", true, false, false},
                        Case{"read-only file", false, true, false},
                        Case{"grown after the write-back", true, true, true, true}}) {
    SCOPED_TRACE(c.name);
    PieceBuilder b;
    uint16_t map = b.Root(kNodeMap);
    b.AddAt(3, map, kNodeDisplay);
    b.AddAt(300, map, kNodeDisplay);  // in group 1
    b.SetProp(3, 76, Bytes{1, 2});
    b.AddAt(4, map, kNodeDisplay);
    b.SetProp(4, 41, Bytes{7, 7});
    b.AddAt(255, map, kNodeDisplay);  // the group's last record, the first a cut group would lose
    b.SetProp(255, 42, Bytes{3, 3, 3, 3});
    // The case name is also the file name, so each case starts from a file of its own.
    const std::string file = std::string("C:\\") + c.name + ".a7p";
    const char* path = file.c_str();
    ASSERT_EQ(b.Write(path, 1), 0);
    auto open = [&](bool writable) {
      FileSpec* spec = nullptr;
      EXPECT_EQ(FileSpecFromPath(path, &spec), 0);
      int e = OpenRecordFile(spec, 1, writable ? kRecOpenWritable : 0, nullptr, "PCRS", 0);
      FileSpecFree(spec);
      return e ? e : OpenWorld(1);
    };
    auto file_bytes = [&] {
      FileSpec* spec = nullptr;
      EXPECT_EQ(FileSpecFromPath(path, &spec), 0);
      OpenFileHandle f = FileOpen(spec, kOpenRead);
      FileSpecFree(spec);
      // A failed size query can give a negative number, which would turn into a huge vector size;
      // the maximum with 0 makes it an empty result instead.
      Bytes bytes(static_cast<size_t>(std::max(OpenFileSize(f), 0)));
      FileRead(f, bytes.data(), static_cast<int32_t>(bytes.size()), 0, 0);
      FileClose(f);
      return bytes;
    };
    // Taken before the world opens, as the reference for the cases that must leave the file byte
    // for byte as it was.
    const Bytes before = file_bytes();
    ASSERT_EQ(open(c.writable), 0);
    const uint8_t longer[6] = {9, 8, 7, 6, 5, 4};
    ASSERT_EQ(NodeSetPropData(N(3), 76, longer, 6), 0);
    // The attribute is set on nodes in groups 0 and 1, so both structure groups have to be written
    // for the two values to come back.
    NodeSetAttr(N(3), 0x4040002, 77);
    NodeSetAttr(N(300), 0x4040002, 78);
    if (c.write_back) {
      uint32_t length = 0;
      ASSERT_NE(NodeLock(N(3), 76, &length), nullptr);
      // Properties and structure are separate records: this unlock writes the property group, and
      // the NodeWriteStructure calls below write one structure group each.
      EXPECT_EQ(NodeUnlock(N(3), 76, 1), 0);
      EXPECT_EQ(NodeWriteStructure(N(3)), 0);
      EXPECT_EQ(NodeWriteStructure(N(300)), 0);
    }
    const Bytes grown(40, 5);
    if (c.grown_after) {
      // Node 4 shares group 0 with node 3. Its property grows from 2 to 40 bytes, so the group is
      // 38 bytes longer than when it was written back, and no second write-back follows.
      ASSERT_EQ(NodeSetPropData(N(4), 41, grown.data(), 40), 0);
    }
    CloseWorld(1);
    if (!c.kept) {
      EXPECT_EQ(file_bytes(), before);
    }
    // Reopened read-only so that this look at the result cannot itself change the file.
    ASSERT_EQ(open(false), 0);
    MemHandle copy = NodeGetPropCopy(N(3), 76);
    ASSERT_NE(copy, 0u);
    EXPECT_EQ(MemSize(copy), c.kept ? 6 : 2);
    MemFree(copy);
    EXPECT_EQ(NodeGetAttr(N(3), 0x4040002), c.kept ? 77u : 0u);
    EXPECT_EQ(NodeGetAttr(N(300), 0x4040002), c.kept ? 78u : 0u);
    // The group goes to the file whole as it stands at the close: never cut at its written-back size.
    copy = NodeGetPropCopy(N(4), 41);
    ASSERT_NE(copy, 0u);
    EXPECT_EQ(MemSize(copy), c.grown_after ? 40 : 2);
    MemFree(copy);
    EXPECT_EQ(NodeHasProp(N(255), 42), 1);
    EXPECT_EQ(NodeGetType(N(300)), kNodeDisplay) << "the rest of the group as it was";
    EXPECT_EQ(NodeParent(N(300)), N(1));
    CloseWorld(1);
  }
  EXPECT_EQ(NodeWriteStructure(N(3)), 8) << "no world open";
}

TEST_F(NodeStore, PointAndRectProperties) {
  PieceBuilder b;
  uint16_t map = b.Root(kNodeMap);
  uint16_t d = b.Display(map, "D");
  b.SetProp(d, 20, Bytes{1, 0, 2, 0, 3, 0});  // 6 bytes: not a rectangle
  b.SetProp(d, 21, Bytes{0xFF, 0xFF, 2, 0, 3, 0, 4, 0});
  ASSERT_EQ(Open(b), 0);
  int32_t r[4];
  EXPECT_EQ(NodeGetRectProp(N(d), 20, r), 0);
  // The array was never initialised, so the zeros show that a refused property still clears the
  // output. OR-ing the four values tests them together.
  EXPECT_EQ(r[0] | r[1] | r[2] | r[3], 0);
  EXPECT_EQ(NodeGetRectProp(N(d), 21, r), 1);
  EXPECT_EQ(r[0], -1);
  EXPECT_EQ(r[3], 4);
  // 32768 is one above the largest signed 16-bit value. The call must refuse it and leave no
  // property behind, while -32768 just below is the lowest value that fits.
  int32_t pt[2] = {32768, 5};
  EXPECT_EQ(NodeSetPointProp(N(d), 22, pt), 160);
  EXPECT_EQ(NodeHasProp(N(d), 22), 0);
  pt[0] = -32768;
  EXPECT_EQ(NodeSetPointProp(N(d), 22, pt), 0);
  int32_t back[2];
  EXPECT_EQ(NodeGetPointProp(N(d), 22, back), 1);
  EXPECT_EQ(back[0], -32768);
  EXPECT_EQ(back[1], 5);
  // A point needs exactly its own size: the 8-byte rectangle is refused, not read as its first
  // half.
  EXPECT_EQ(NodeGetPointProp(N(d), 21, back), 0);  // 8 bytes
}

// ---- hostile groups -----------------------------------------------------------------------------

TEST_F(NodeStore, BadOffsetsGiveTheDummyNodeAndTheEmptyRecord) {
  PieceBuilder b;
  uint16_t map = b.Root(kNodeMap);
  b.Display(map, "A");
  b.SetProp(7, 40, Bytes{1, 2});
  ASSERT_EQ(Open(b), 0);
  uint32_t avail = 0;
  uint8_t* r = NodeRecordSpan(N(7), &avail);
  ASSERT_GT(avail, 0u);
  // Damage the loaded structure group: slot 7's offset past the block.
  uint8_t* group = r - LoadU16LE(r - 0);  // unused; compute from the table below
  (void)group;
  MemHandle pg = NodeGroupLoad(N(7));
  // Points straight into the cached block, so the edits below are what the next node call sees;
  // the file is not touched.
  uint8_t* p = static_cast<uint8_t*>(MemDeref(pg));
  StoreU32LE(p + 4 * 7, 0xFFFFFF00u);  // slot 7's record start beyond the block
  EXPECT_EQ(NodeHasProp(N(7), 40), 0);
  uint32_t n = 0;
  NodePropRecord(N(7), &n);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(NodeSetPropData(N(7), 40, "xy", 2), 8);
  // Entry 0 is where the records begin and so gives the table's length. With 3 there, the whole
  // table is unusable, and even slot 8, whose own entry is intact, reads as having no property.
  StoreU32LE(p, 3);  // a table length that is not a multiple of 4
  EXPECT_EQ(NodeHasProp(N(8), 40), 0);
  EXPECT_EQ(NodeUnlock(N(7), 40, 1), 5000);
}

TEST_F(NodeStore, PropertyGroupConversionByTag) {
  // Static because the hook lambda captures nothing and must still reach it; cleared because it
  // outlives a single run of the test.
  static std::vector<std::pair<int, uint32_t>> calls;
  calls.clear();
  NodeHooks().swap_compiled_code = [](uint8_t*, uint32_t length, uint32_t direction) {
    calls.push_back({1000, length * 10 + direction});
  };
  // Big-endian group with two slots: slot 0 holds tag 1000 (2 bytes) and 3500 (2 bytes), slot 1 tag 5.
  Bytes g;
  auto be16 = [&](uint16_t v) { g.push_back(uint8_t(v >> 8)); g.push_back(uint8_t(v)); };
  auto be32 = [&](uint32_t v) { be16(uint16_t(v >> 16)); be16(uint16_t(v)); };
  // Four 32-bit offsets fill the first 16 bytes. One record then runs from 16 to 30 and the next
  // from 30 to 40, where the group ends; a zero tag closes each record.
  be32(16); be32(16); be32(30); be32(40);
  be16(1000); be16(2); be16(0xABCD); be16(3500); be16(2); be16(0x1234); be16(0);
  be16(5); be16(4); be32(0x01020304); be16(0);
  ASSERT_EQ(g.size(), 40u);
  SetSwapFlag(1);
  // Direction 1 converts to the machine's order and 0 converts back. Tags and lengths must be read
  // in the right order for each direction, or the walk would lose its place.
  EXPECT_EQ(SwapPropertyGroup(g.data(), static_cast<uint32_t>(g.size()), 1), 0);
  EXPECT_EQ(LoadU32LE(g.data()), 16u);
  EXPECT_EQ(LoadU32LE(g.data() + 8), 30u);
  EXPECT_EQ(LoadU16LE(g.data() + 16), 1000);
  EXPECT_EQ(LoadU16LE(g.data() + 22), 3500);
  EXPECT_EQ(LoadU32LE(g.data() + 34), 0x01020304u);
  ASSERT_EQ(calls.size(), 1u);
  // The hook stored length * 10 + direction, so 2 bytes converted in direction 1 give 21. Tag 3500
  // did not reach the hook, hence a single call.
  EXPECT_EQ(calls[0].second, 21u);
  // And back again gives the original bytes.
  EXPECT_EQ(SwapPropertyGroup(g.data(), static_cast<uint32_t>(g.size()), 0), 0);
  EXPECT_EQ(g[3], 16);
  EXPECT_EQ(g[16], 0x03);  // 1000 = 0x03E8, big-endian again
  // A length that runs past its record stops that record's walk.
  Bytes bad = g;
  // Byte 33 is the low byte of the big-endian length at 32 and 33. 0x40 claims 64 bytes in a group
  // of 40.
  bad[33] = 0x40;  // tag 5's length 0x40
  EXPECT_EQ(SwapPropertyGroup(bad.data(), static_cast<uint32_t>(bad.size()), 1), 5000);
  // The swap flag and the hooks are global, so both go back to their defaults for the tests that
  // follow.
  SetSwapFlag(0);
  NodeHooks() = NodeStoreHooks{};
}

// ---- attribute codes ------------------------------------------------------------------------------

TEST_F(NodeStore, AttributeCodes) {
  PieceBuilder b;
  uint16_t map = b.Root(kNodeMap);
  uint16_t plain = b.AddAt(7, map, kNodeCalc, "plain");     // subtype 0
  // Sets bit 20 of the node's flags, which code 1 reads back below and a later write through the
  // same code clears.
  b.At(plain).flags = 0x100000;
  uint16_t q = b.AddAt(8, map, kNodeInteraction, "q");
  b.SetSubtype(q, 4);
  b.SetSpecific(q, 8, 0x40);                               // derived 4: bit 6 of type-specific byte 8
  uint16_t dec = b.AddAt(9, map, kNodeDecision, "d");
  uint16_t under = b.AddAt(10, dec, kNodeCalc, "under decision");
  b.SetSubtype(under, 1);
  b.SetCommon(under, 0, 0x20);                             // bit 5 of common byte 0
  uint16_t undermap = b.AddAt(11, map, kNodeCalc, "under map");
  b.SetSubtype(undermap, 1);
  // Has the same bit 5 as the node under the Decision, yet code 4 is expected to give 0 here under
  // the Map. Bit 1 is set as well, for code 0x1000102.
  b.SetCommon(undermap, 0, 0x22);
  uint16_t disp = b.AddAt(12, map, kNodeDisplay, "disp");
  b.SetSubtype(disp, 3);
  // Rect (-5000, 20, 12000, 10) at common bytes 1..8.
  for (auto [at, v] : std::vector<std::pair<int, int16_t>>{{1, -5000}, {3, 20}, {5, 12000}, {7, 10}}) {
    b.SetCommon(disp, at, uint8_t(v & 0xFF));
    b.SetCommon(disp, at + 1, uint8_t((v >> 8) & 0xFF));
  }
  b.SetSpecificU16(disp, 4, 42);
  b.SetSpecific(disp, 3, 0x10);  // derived 9 on a Display: 0x2030410
  ASSERT_EQ(Open(b), 0);

  struct Case {
    uint16_t node;
    uint32_t code;
    uint32_t want;
  };
  const Case cases[] = {
      {plain, 0x1000102, 0},      // subtype 0: class 1 reads 0
      {plain, 1, 1},              // bit 20
      {plain, 2, 1},              // no per-node flags table
      {plain, 3, 0},              // no table: 0
      {plain, 0x2020780, 0},      // Calc-only code on a Calc with a zero byte
      {q, 0, 4},
      {q, 4, 1},
      {under, 4, 1},
      {undermap, 4, 0},
      {undermap, 0x1000102, 1},
      {q, 0x2020640, 0},          // Calc-only code on an Interaction
      {disp, 0x3010008, 0},       // byte counts other than 1 and 2 read 0
      {disp, 0x4040002, 42},
      {disp, 9, 1},
      {disp, 11, 0},              // derived numbers above 10
      {0, 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(NodeGetAttr(N(c.node), c.code), c.want) << c.node << " " << std::hex << c.code;
  // The upper half is the world, 1, and the lower half the 16-bit number 42 stored at
  // type-specific byte 4.
  EXPECT_EQ(NodeGetContentsRecord(N(disp)), (1u << 16) | 42);
  int32_t r[4];
  NodeGetBounds(N(disp), r);
  // Bounds are limited on the way out: -5000 is raised to -1000, 12000 is lowered to 9000, and the
  // bottom 10, which lies above the top 20, becomes 20.
  EXPECT_EQ(std::vector<int32_t>(r, r + 4), (std::vector<int32_t>{-1000, 20, 9000, 20}));
  // Writes.
  NodeSetAttr(N(plain), 3, 1);  // nothing without a table
  EXPECT_EQ(NodeGetAttr(N(plain), 3), 0u);
  NodeSetAttr(N(undermap), 0x10006C0, 2);
  EXPECT_EQ(NodeGetAttr(N(undermap), 0x10006C0), 2u);
  EXPECT_EQ(NodeGetAttr(N(undermap), 7), 2u);  // derived 7 redirects there for a node with a subtype
  NodeSetAttr(N(plain), 9, 1);
  EXPECT_EQ(NodeGetAttr(N(plain), 9), 1u);
  NodeSetAttr(N(plain), 1, 0);
  EXPECT_EQ(NodeGetAttr(N(plain), 1), 0u);
  NodeSetAttr(N(disp), 0x4040002, 7);
  EXPECT_EQ(NodeGetAttr(N(disp), 0x4040002), 7u);
  NodeSetAttr(N(0x7F01), 1, 1);  // the dummy record (a group that does not load) is never written
  EXPECT_EQ(NodeGetAttr(N(0x7F01), 1), 0u);
  uint8_t bytes[8];
  // Code 0x3010008 covers 8 bytes, which NodeGetAttr gives as 0; the byte form is the way to read
  // it. The node with subtype 0 has none to give.
  EXPECT_EQ(NodeGetAttrBytes(N(disp), 0x3010008, bytes), 1);
  EXPECT_EQ(NodeGetAttrBytes(N(plain), 0x3010008, bytes), 0);
  // A byte index beyond the node's record in the block reads 0.
  EXPECT_EQ(NodeGetAttr(N(disp), 0x2FF0001), 0u);
}

// ---- walks ----------------------------------------------------------------------------------------

TEST_F(NodeStore, WalkModes) {
  PieceBuilder b;
  uint16_t root = b.Root(kNodeMap);
  // Parent 0 puts this Map outside the root's tree, so walks from the root miss it and mode 6
  // finds its child.
  b.AddAt(2, 0, kNodeMap);               // 2: library part
  uint16_t lib1 = b.AddAt(3, 2, kNodeDisplay);
  // The framework keeps three child lists: A and B in the first, C in the second and D in the
  // third. A1 hangs under A and C1 under C.
  uint16_t fw = b.Add(root, kNodeFramework, "fw");      // 7
  uint16_t a = b.Add(fw, kNodeMap, "A");                // 8
  uint16_t a1 = b.Add(a, kNodeCalc, "A1");              // 9
  uint16_t bb = b.Add(fw, kNodeMap, "B");               // 10
  uint16_t c = b.Add(fw, kNodeMap, "C", 3);             // 11, second list
  uint16_t c1 = b.Add(c, kNodeWait, "C1");              // 12
  uint16_t d = b.Add(fw, kNodeMap, "D", 4);             // 13, third list
  uint16_t tail = b.Add(root, kNodeWait, "tail");       // 14
  ASSERT_EQ(Open(b), 0);
  using V = std::vector<uint16_t>;
  // Mode 0 gives the direct children in the first list alone, so C and D are missing for the
  // framework, while mode 1 goes down through the three lists.
  EXPECT_EQ(Walk(N(root), 0), (V{fw, tail}));
  EXPECT_EQ(Walk(N(fw), 0), (V{a, bb}));
  EXPECT_EQ(Walk(N(fw), 1), (V{a, a1, bb, c, c1, d}));
  // Mode 2 gives the siblings that follow, mode 3 the ancestors from the nearest up, and mode 4
  // nothing.
  EXPECT_EQ(Walk(N(a), 2), (V{bb}));
  EXPECT_EQ(Walk(N(a1), 3), (V{a, fw, root}));
  EXPECT_EQ(Walk(N(root), 4), V{});
  // Mode 5 ignores the start and gives the typed nodes of the world in index order; 4 to 6 are
  // unused here.
  EXPECT_EQ(Walk(N(a), 5), (V{1, 2, 3, 7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(Walk(N(a), 6), (V{lib1}));
  // Mode 7 is mode 1 with the start node in front. Mode 8 gives children before their parent, and
  // mode 9 adds the start node at the end.
  EXPECT_EQ(Walk(N(fw), 7), (V{fw, a, a1, bb, c, c1, d}));
  EXPECT_EQ(Walk(N(fw), 8), (V{a1, a, bb, c1, c, d}));
  EXPECT_EQ(Walk(N(fw), 9), (V{a1, a, bb, c1, c, d, fw}));
  EXPECT_EQ(Walk(N(fw), 10), V{});
  // The walk gives the node at which the callback stopped.
  EXPECT_EQ(WalkNodes(N(fw), 1, [](NodeId n, void*) { return NodeIndex(n) != 10 ? 1 : 0; }, nullptr), N(bb));
  // Child lists.
  EXPECT_EQ(NodeListOfChild(N(fw), N(c)), 3);
  EXPECT_EQ(NodeListOfChild(N(fw), N(d)), 4);
  EXPECT_EQ(NodeListOfChild(N(root), N(d)), 2);
  EXPECT_EQ(NodeListOfChild(N(fw), N(a1)), 0);
  EXPECT_EQ(NodePrevSibling(N(bb)), N(a));
  EXPECT_EQ(NodePrevSibling(N(a)), 0u);
  EXPECT_EQ(NodeLastChild(N(fw)), N(bb));
  EXPECT_EQ(NodeNthChild(2, N(fw), 2), N(bb));
  EXPECT_EQ(NodeNthChild(0, N(fw), 3), N(c));
  EXPECT_EQ(NodeChildPosition(N(bb)), 2);
  // Counts the first list alone, 2 out of the framework's four children; NodeChildCountOf takes
  // the list number.
  EXPECT_EQ(NodeChildCount(N(fw)), 2);
  EXPECT_EQ(NodeChildCountOf(N(fw), 4), 1);
  EXPECT_EQ(NodeIsWithin(N(c1), N(fw)), 1);
  EXPECT_EQ(NodeIsWithin(N(tail), N(fw)), 0);
  EXPECT_EQ(NodeIsFrameworkPage(N(a)), 1);
  EXPECT_EQ(NodeIsFrameworkPage(N(c)), 0);
  EXPECT_EQ(NodeIsAttachedChild(N(c)), 0);
  EXPECT_EQ(NodeOwningContainer(N(c1)), N(fw));
  EXPECT_EQ(NodeOwningContainer(N(tail)), 0u);
}

// Damaged links may form rings, and a walk has to end on them. The sizes are upper limits on the
// steps, since the exact nodes visited are of no interest.
TEST_F(NodeStore, WalksEndOnCyclicLinks) {
  PieceBuilder b;
  uint16_t root = b.Root(kNodeMap);
  uint16_t x = b.Add(root, kNodeMap, "x");
  uint16_t y = b.Add(root, kNodeMap, "y");
  b.At(y).next = x;       // x -> y -> x ...
  b.At(x).first_child = root;  // and a child loop back to the root
  ASSERT_EQ(Open(b), 0);
  EXPECT_LE(Walk(N(root), 1).size(), 32768u);
  EXPECT_LE(Walk(N(root), 8).size(), 65536u);
  EXPECT_EQ(NodeIsWithin(N(x), N(99)), 0);
}

// ---- titles ---------------------------------------------------------------------------------------

TEST_F(NodeStore, TitleLookupWithCaseDuplicates) {
  // A piece may or may not carry a title hash table; both ways of searching have to give the same
  // answers.
  for (bool hashed : {false, true}) {
    SCOPED_TRACE(hashed);
    PieceBuilder b;
    uint16_t root = b.Root(kNodeMap);
    uint16_t one = b.Add(root, kNodeCalc, "Score");
    uint16_t two = b.Add(root, kNodeCalc, "score");
    uint16_t other = b.Add(root, kNodeCalc, "Other");
    b.WithTitleHash(hashed);
    ASSERT_EQ(Open(b), 0);
    int unique = -1;
    // Case is ignored, so two titles match. The first one is returned and unique is 0 to say there
    // is another.
    EXPECT_EQ(FindNodeByTitle(1, "SCORE", 0, &unique), one);
    EXPECT_EQ(unique, 0);
    // Passing the previous hit continues the search behind it, which finds the second node; no
    // match follows, so unique is 1.
    EXPECT_EQ(FindNodeByTitle(1, "score", one, &unique), two);
    EXPECT_EQ(unique, 1);
    EXPECT_EQ(FindNodeByTitle(1, "other", 0, &unique), other);
    EXPECT_EQ(unique, 1);
    EXPECT_EQ(FindNodeByTitle(1, "missing", 0, &unique), 0);
    // Unique is 0 for a missing title as well as for a duplicate, so a caller has to look at the
    // returned index first.
    EXPECT_EQ(unique, 0);
    CloseWorld(1);
  }
}

TEST_F(NodeStore, TitleHash) {
  EXPECT_EQ(TitleHash(""), 1);
  EXPECT_EQ(TitleHash("ab"), TitleHash("AB"));
  EXPECT_EQ(TitleHash("a"), 97);
  // Each step multiplies the sum by 4 and adds the next byte: 97 * 4 + 98 = 486. Letters are
  // folded to lower case first, since "AB" hashes like "ab".
  EXPECT_EQ(TitleHash("ab"), 97 * 4 + 98);
  // A title whose sum comes to 0 hashes to 1: -4 * 'a'... a byte of 0x9F (-97) after "a" gives
  // 97 * 4 - 97 = 291, so look for a zero instead: "\x80" gives -128; "\x20\x80" gives 32*4 - 128 = 0.
  EXPECT_EQ(TitleHash("\x20\x80"), 1);
}

TEST_F(NodeStore, TitlePositionsOutsideTheStoreReadEmpty) {
  PieceBuilder b;
  uint16_t root = b.Root(kNodeMap);
  uint16_t t = b.Add(root, kNodeCalc, "Title");
  b.At(t).flags = 0;
  ASSERT_EQ(Open(b), 0);
  EXPECT_EQ(Title(N(t)), "Title");
  uint32_t avail;
  uint8_t* r = NodeRecordSpan(N(t), &avail);
  // Keeps the top byte and sets the title position to 0xFFFFF, which is 1048575, in the loaded
  // record.
  StoreU32LE(r, (LoadU32LE(r) & 0xFF000000u) | 0xFFFFF);  // a position far past the store
  EXPECT_EQ(Title(N(t)), "");
}

TEST_F(NodeStore, PendingTitlesAreConvertedOnce) {
  ASSERT_EQ(CharMapCreate(), 0);
  // Titles are converted only with this option on, and the single table entry below is the one the
  // test title needs.
  CharMapInstance()->options |= kCharMapTitles;
  CharMapInstance()->mac_to_win[0x8E] = 0xE9;
  PieceBuilder b;
  uint16_t root = b.Root(kNodeMap);
  uint16_t t = b.Add(root, kNodeCalc, "Caf\x8E");  // Mac e-acute
  // Two little-endian words: 1, then the node's index 7. The index fits in one byte here, so the
  // high byte can be written as 0.
  Bytes pending = {1, 0, uint8_t(t), 0};
  b.SetHeaderWord(kHdrPendingTitles, b.AddRecord(65535, pending));
  b.WithTitleHash();
  ASSERT_EQ(Open(b), 0);
  EXPECT_EQ(Title(N(t)), "Caf\xE9");
  EXPECT_EQ(Title(N(t)), "Caf\xE9");  // converted once
  // The conversion clears the header word that named the pending list. Otherwise a second pass
  // would map the already converted byte 0xE9 again.
  EXPECT_EQ(WorldHeaderWord(1, kHdrPendingTitles), 0);
  EXPECT_EQ(NodeTitleHasHighChars(N(t)), 1);
  int unique = 0;
  // 0xC9 is the capital of 0xE9 in the Windows character set, so the lookup must fold case beyond
  // ASCII and the hash must match the converted title.
  EXPECT_EQ(FindNodeByTitle(1, "caf\xC9", 0, &unique), t);
  // The world goes before the character map it uses, so the test closes it here instead of leaving
  // it to TearDown.
  CloseWorld(1);
  CharMapDestroy();
}

}  // namespace
