// The piece interface over a small compiled piece: icon ids by title, expressions with their error span,
// variables read and assigned by name, and the pictures of Display icons.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/mem32_w.h"
#include "base/node.h"
#include "engine/records.h"
#include "engine/services.h"
#include "expr/cplinks.h"
#include "expr/evrun.h"
#include "expr/listref.h"
#include "expr/var.h"
#include "expr/ve.h"
#include "display/pigplain.h"
#include "modules/hostclass.h"
#include "platform/gdi.h"
#include "platform/vinstall.h"
#include "tests/support/compile_fixture.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/host_library.h"
#include "tests/support/piece_builder.h"
#include "tests/support/pig_builder.h"
#include "tests/support/services_fake.h"

namespace {

class HostPiece : public compiletest::CompileTest {
 protected:
  void SetUp() override {
    compiletest::CompileTest::SetUp();
    Engine().CurrentPieceFile = compiletest::kFile;
    piece_ = host_.Make(qelid::kPieceObject, qelid::kPiece);
    ASSERT_NE(piece_, nullptr);
  }
  void TearDown() override {
    // The piece is released while host_, the library it came from, still exists, and before the
    // base takes the compiled piece down.
    QelRelease(piece_);
    compiletest::CompileTest::TearDown();
  }
  ScopedServices<EngineServices> engine_{Engine()};
  HostLibrary host_;
  void* piece_ = nullptr;
};

TEST_F(HostPiece, IconIdsByTitle) {
  AddIcon(20, "Twice");
  AddIcon(21, "Twice");
  struct Case {
    const char* title;
    QelResult want;
    uint32_t id;
  };
  for (const Case& c : {Case{"Intro", kQelOk, compiletest::kIcon}, Case{"Twice", 0x8004137D, 0},
                        Case{"Nowhere", 0x8004137A, 0}}) {
    // Preset to 77 so that the failing cases prove the call writes 0 to the id.
    uint32_t id = 77;
    // Slot 6 looks an icon up by its title. A title carried by two icons is an error with a code
    // of its own, not a match on the first, so callers can tell an ambiguous name from an unknown
    // one.
    EXPECT_EQ(QelCall(piece_, 6, c.title, &id), c.want) << c.title;
    EXPECT_EQ(id, c.id) << c.title;
  }
  uint32_t id = 0;
  EXPECT_EQ(QelCall(piece_, 6, static_cast<const char*>(nullptr), &id), kQelBadArgument);
}

TEST_F(HostPiece, ExpressionsAndTheirErrorSpan) {
  int32_t start = -1, end = -1;
  // The unclosed bracket makes the expression fail. Both span ends start at -1, so a start of 0 or
  // more shows that the call filled them in.
  EXPECT_NE(QelCall(piece_, 5, "1 + (2", static_cast<QelValue*>(nullptr), int32_t{0}, &start, &end), kQelOk);
  EXPECT_GE(start, 0);
  EXPECT_GT(end, start) << "the span ends after its start";
  EXPECT_EQ(QelCall(piece_, 5, static_cast<const char*>(nullptr), static_cast<QelValue*>(nullptr), int32_t{0},
                    &start, &end),
            kQelBadArgument);
  QelValue out{};
  ASSERT_EQ(QelCall(piece_, 5, "3 * 4", &out, int32_t{0}, &start, &end), kQelOk);
  // A value of type 1 carries its integer directly in data, so there is nothing to free.
  EXPECT_EQ(out.type, 1u);
  EXPECT_EQ(out.data, 12u);
}

// Variables of the piece kept in an in-memory learner's records file, reached by name through the piece.
class HostPieceVariables : public HostPiece {
 protected:
  void SetUp() override {
    HostPiece::SetUp();
    // TearDown undoes these steps in reverse: the end message, the variables, the records file,
    // the object tables, the node store and last the base fixture. A step added here needs its
    // counterpart at the matching place there.
    q7test::NodeStoreUp();
    ASSERT_EQ(InitObjectTables(), 1);
    InstallInterpreterLinks();
    InstallRecordsFileServices();
    ASSERT_EQ(OpenRecordsFile(nullptr, 1), 0);
    ASSERT_EQ(RunVariablesStateMessage(kModuleStateStart), 0);
  }
  void TearDown() override {
    RunVariablesStateMessage(kModuleStateEnd);
    FreeAllVariables();
    CloseRecordsFile();
    // Counted after the variables and the records file are gone but before the tables are freed,
    // so an object still alive here was leaked by the test or by the code it ran.
    EXPECT_EQ(LiveObjectCount(), 0u) << "objects left alive";
    FreeObjectTables();
    q7test::NodeStoreDown();
    HostPiece::TearDown();
  }
  QelResult Set(const char* name, uint32_t context, int32_t create, QelValue v) {
    // v is a copy, so the caller's struct cannot change. For a text, though, data is a handle, and
    // the copy refers to the same block as the caller's value.
    return QelCall(piece_, 8, name, context, create, &v);
  }
  QelResult Get(const char* name, uint32_t context, QelValue* out) { return QelCall(piece_, 7, name, context, out); }
  // Uses the value up: the text is copied into a string and its block freed, so call it once for
  // each value read. A value that is not a text gives a marker naming its type, so a wrong type
  // shows up in the failed comparison.
  static std::string TextOf(QelValue v) {
    if (v.type != 3) return "<type " + std::to_string(v.type) + ">";
    std::string s = static_cast<const char*>(MemLock(v.data));
    MemUnlock(v.data);
    MemFree(v.data);
    return s;
  }
  plat::test::TempInstallation vi_;
};

TEST_F(HostPieceVariables, ReadAndAssignedByName) {
  ASSERT_EQ(Set("x", 0, 0, QelValue{1, 41}), kQelOk);
  QelValue out{9, 9};
  ASSERT_EQ(Get("X", 0, &out), kQelOk) << "names compare ignoring case";
  EXPECT_EQ(out.type, 1u);
  EXPECT_EQ(out.data, 41u);

  // A text: the module keeps its own, and the variable its own.
  const char kText[] = "a text longer than seven";
  // sizeof counts the terminating zero, 25 bytes for the 24 characters, and the comparisons below
  // need that zero.
  QelValue text{3, MemNewCopy(kText, sizeof kText)};
  ASSERT_EQ(Set("y", 0, 0, text), kQelOk);
  EXPECT_STREQ(static_cast<const char*>(MemLock(text.data)), kText) << "the module's text is left as it was";
  MemUnlock(text.data);
  // Freed before the variable is read back, so the read can succeed only if the variable holds a
  // copy and not this block.
  MemFree(text.data);
  ASSERT_EQ(Get("y", 0, &out), kQelOk);
  EXPECT_EQ(TextOf(out), kText);
  // TextOf has already freed the block from the first read, so this read must hand out a new one.
  ASSERT_EQ(Get("y", 0, &out), kQelOk) << "reading does not take the variable's text away";
  EXPECT_EQ(TextOf(out), kText);
}

TEST_F(HostPieceVariables, UnknownNamesAndBadArguments) {
  EXPECT_EQ(Set("Fresh", 0, 0, QelValue{1, 5}), 0x80041379u) << "unknown without the create flag";
  QelValue out{};
  EXPECT_EQ(Get("Fresh", 0, &out), 0x80041379u);
  EXPECT_EQ(out.type, 0u) << "the output is void";
  ASSERT_EQ(Set("Fresh", 0, 1, QelValue{1, 5}), kQelOk) << "made at run time";
  ASSERT_EQ(Get("Fresh", 0, &out), kQelOk);
  EXPECT_EQ(out.type, 1u);
  EXPECT_EQ(out.data, 5u);
  // With the create flag set, an existing name is simply assigned: the value goes from 5 to 6 with
  // no error about a duplicate.
  ASSERT_EQ(Set("Fresh", 0, 1, QelValue{1, 6}), kQelOk) << "a second create finds the first";
  ASSERT_EQ(Get("Fresh", 0, &out), kQelOk);
  EXPECT_EQ(out.data, 6u);

  // A node id has the piece file in its upper 16 bits and the icon in the lower 16; for file 1
  // this would be 0x00017777.
  const uint32_t nowhere = uint32_t{compiletest::kFile} << 16 | 0x7777;
  EXPECT_EQ(Get("x", nowhere, &out), 0x8004137Au) << "a context icon that does not exist";
  // The create flag does not help when the context icon is missing: the answer is the same code as
  // for reading.
  EXPECT_EQ(Set("x", nowhere, 1, QelValue{1, 1}), 0x8004137Au);
  EXPECT_EQ(Get(nullptr, 0, &out), kQelBadArgument);
  EXPECT_EQ(QelCall(piece_, 7, "x", uint32_t{0}, static_cast<QelValue*>(nullptr)), kQelBadArgument);
  EXPECT_EQ(QelCall(piece_, 8, "x", uint32_t{0}, int32_t{0}, static_cast<QelValue*>(nullptr)), kQelBadArgument);
}

TEST_F(HostPiece, PicturesOnlyOfDisplayIcons) {
  const uint32_t nowhere = uint32_t{compiletest::kFile} << 16 | 0x7777;
  // An icon id of 0 is refused here, unlike the context 0 that the variable calls accept.
  for (const uint32_t icon : {nowhere, uint32_t{0}}) {
    // Preset to 99 to show that a refused call still clears the handle, so a caller never sees an
    // old value there.
    MemHandle out = 99;
    EXPECT_EQ(QelCall(piece_, 3, &out, uint32_t{0}, icon), kQelBadArgument) << icon;
    EXPECT_EQ(out, 0u);
    out = 99;
    EXPECT_EQ(QelCall(piece_, 4, &out, icon), kQelBadArgument) << icon;
    EXPECT_EQ(out, 0u);
  }
}

}  // namespace

namespace {

// A COLORREF holds red in its lowest byte and blue in its third, the reverse of the byte order in
// the DIB checked below.
constexpr plat::COLORREF kRed = 0x0000FF, kBlue = 0xFF0000;

// A Display icon of a built piece whose picture is red on its left half and blue on its right (10 x 4).
TEST(HostPiecePictures, ADisplayIconsPictureAsADibAndAMetafile) {
  plat::test::TempInstallation installation;
  FileChannelFake channel;
  q7test::NodeStoreUp();
  {
    // The inner block makes sure that the builder, the library and the piece are gone before the
    // node store is shut down.
    q7test::PieceBuilder builder;
    const uint16_t root = builder.Root(kNodeMap);
    const uint16_t disp = builder.Display(root, "Picture");
    // The picture sits at 30, 30 on the screen and is 40 - 30 = 10 wide and 34 - 30 = 4 high,
    // while its shapes are given from an origin of 0, 0. The DIB must have the size of the
    // picture, whatever its position.
    q7test::PigBuilder b({30, 30, 40, 34});
    b.Origin({0, 0, 10, 4}).FrameOff().FillFore(kRed).Rect({0, 0, 5, 4}).FillFore(kBlue).Rect({5, 0, 10, 4});
    const q7test::PigBytes bytes = b.Bytes();
    // The picture is a record of its own. What AddRecord returns goes into the icon's own data at
    // offset 4, which ties the icon to it.
    builder.SetSpecificU16(disp, 4, builder.AddRecord(52, q7test::Bytes(bytes.begin(), bytes.end())));
    ASSERT_EQ(builder.Write("C:\\pictures.a7p", 1), 0);
    ASSERT_EQ(q7test::OpenBuiltWorld("C:\\pictures.a7p", 1), 0);
    HostLibrary host;
    void* piece = host.Make(qelid::kPieceObject, qelid::kPiece);
    ASSERT_NE(piece, nullptr);

    MemHandle dib = 0;
    ASSERT_EQ(QelCall(piece, 3, &dib, uint32_t{0}, MakeNodeId(1, disp)), kQelOk);
    ASSERT_NE(dib, 0u);
    {
      // The lock lasts for this block only, so that the DIB is unlocked again before MemFree.
      MemLockGuard lock(dib);
      const auto* h = lock.as<const plat::BITMAPINFOHEADER>();
      EXPECT_EQ(h->biWidth, 10);
      // A DIB stored top row first has a negative height, and both forms are accepted. The row
      // order does not matter below either, because the four rows are alike.
      EXPECT_EQ(std::abs(h->biHeight), 4);
      // The pixel checks read whole colour bytes, which would make no sense for a DIB with palette
      // indexes, so the test stops here if the depth is lower.
      ASSERT_GE(h->biBitCount, 24);
      // The first pixel of a row is red and the last blue, at the DIB's own depth (BGR byte order).
      const size_t colours = h->biClrUsed * 4 + (h->biCompression == plat::BI_BITFIELDS ? 12 : 0);
      // The pixels follow the header, the colour table of 4 bytes an entry and, with BI_BITFIELDS,
      // three 4-byte masks, which are the 12 added above.
      const uint8_t* row = reinterpret_cast<const uint8_t*>(h) + h->biSize + colours;
      const int step = h->biBitCount / 8;
      EXPECT_EQ((std::vector<int>{row[2], row[1], row[0]}), (std::vector<int>{255, 0, 0}));
      // The tenth and last pixel of the row: 27 bytes in at 24 bits, 36 at 32 bits.
      const uint8_t* last = row + 9 * step;
      EXPECT_EQ((std::vector<int>{last[2], last[1], last[0]}), (std::vector<int>{0, 0, 255}));
    }
    MemFree(dib);

    MemHandle metafile = 0;
    ASSERT_EQ(QelCall(piece, 4, &metafile, MakeNodeId(1, disp)), kQelOk);
    EXPECT_NE(metafile, 0u);
    // The caller owns the metafile too, but it is freed by its own function and not by MemFree as
    // the DIB is.
    DeleteMetafileBlock(metafile);

    dib = 5;
    EXPECT_EQ(QelCall(piece, 3, &dib, uint32_t{0}, MakeNodeId(1, root)), kQelBadArgument) << "a map";
    EXPECT_EQ(dib, 0u);
    QelRelease(piece);
  }
  q7test::NodeStoreDown();
}

}  // namespace
