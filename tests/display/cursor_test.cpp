// The cursor manager: numbers to references, the standard cursors from the layer and our resources, the
// piece's wanted cursor against temporary ones, the hide counter, and custom cursors read from a piece,
// where a stored cursor whose planes do not fit its tag is not made.
#include "display/cursor_w.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "engine/services.h"
#include "expr/eval.h"
#include "platform/cursor.h"
#include "platform/input.h"
#include "platform/vinstall.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/piece_builder.h"
#include "tests/support/services_fake.h"

namespace {

using namespace q7test;
using Shape = plat::detail::CursorShape;

// The id is preset to 0xFFFF because the lookup's result is ignored. If nothing is written, the
// shape then matches neither a system cursor nor the 0 that the tests expect for one made from
// planes.
Shape Current() {
  Shape s;
  s.system_id = 0xFFFF;
  plat::detail::GetCursorShape(plat::GetCursor(), &s);
  return s;
}

bool Same(const CursorRef& a, const CursorRef& b) { return CursorRefEqual(a, b); }

// Runs a script function the way it is called with an argument count and a Value array. The array
// lives only for the duration of the call.
int32_t Call(int32_t (*f)(int32_t, Value*), std::vector<int32_t> args) {
  std::vector<Value> v(args.size());
  for (size_t i = 0; i < args.size(); ++i) SetValueInteger(args[i], &v[i]);
  return f(static_cast<int32_t>(v.size()), v.data());
}

// The layer is reset on both sides of each test, so no pointer or hide count leaks from one test
// into the next.
class Cursors : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::ResetCursors();
    ASSERT_EQ(InitCursors(), 1);
  }
  void TearDown() override {
    FreeCursors();
    plat::test::ResetCursors();
  }
};

// Custom numbers start at 51 with index = number - 50, so 60 becomes index 10 of file 3. Numbers
// outside 0 to 6 and below 51 collapse to standard cursor 0, and a standard reference carries 0 in
// place of the file.
TEST(CursorRefs, NumbersAndIndexes) {
  struct Case {
    int32_t number;
    CursorRef ref;
  } cases[] = {
      {0, {0, 0, 0}}, {1, {0, 1, 0}}, {6, {0, 6, 0}}, {7, {0, 0, 0}}, {20, {0, 0, 0}},
      {50, {0, 0, 0}}, {51, {1, 1, 3}}, {60, {1, 10, 3}}, {-1, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const CursorRef r = MakeCursorRef(3, c.number);
    EXPECT_TRUE(Same(r, c.ref)) << c.number;
    // Only these numbers survive the round trip. The others, such as 20, were mapped to index 0
    // and would come back as 0.
    if (c.number >= 51 || (c.number >= 0 && c.number <= 6)) {
      EXPECT_EQ(CursorIdFromIndex(r.custom, r.index), c.number);
    }
  }
}

TEST_F(Cursors, StandardCursorsComeFromTheLayerAndOurResources) {
  struct Case {
    int32_t number;
    plat::WORD system;  // 0: one of ours, made from its planes
  } cases[] = {{0, plat::IDC_ARROW_ID}, {1, plat::IDC_IBEAM_ID}, {5, plat::IDC_WAIT_ID}, {2, 0}, {3, 0}, {4, 0}, {6, 0}};
  for (const Case& c : cases) {
    SetCursorById(c.number);
    const Shape s = Current();
    EXPECT_EQ(s.system_id, c.system) << c.number;
    if (!c.system) {
      EXPECT_EQ(s.width, 32) << c.number;
    }
    EXPECT_TRUE(Same(GetCurrentCursorRef(), MakeCursorRef(0, c.number))) << c.number;
  }
  SetCursorById(4);
  const Shape blank = Current();
  bool transparent = true;
  // An AND bit of 1 keeps the screen pixel and an XOR bit of 0 does not invert it, so this pair
  // everywhere means nothing is drawn.
  for (size_t i = 0; i < blank.and_plane.size(); ++i) transparent &= blank.and_plane[i] == 0xFF && blank.xor_plane[i] == 0;
  EXPECT_TRUE(transparent) << "cursor 4 shows nothing";
  EXPECT_EQ(SetCursorById(0), 4) << "the previous number comes back";
}

TEST_F(Cursors, SetCursor20GivesTheArrow) {
  SetCursorById(1);
  // With a count of 0 the argument pointer is null, so the function must return without reading a
  // value.
  SetCursorFunction(0, nullptr);
  Call(SetCursorFunction, {1});
  Call(SetCursorFunction, {20});
  EXPECT_EQ(Current().system_id, plat::IDC_ARROW_ID);
  EXPECT_TRUE(Same(GetWantedCursorRef(), MakeCursorRef(0, 0)));
}

// SetCursorById changes only what is shown, while SetCursorFunction changes the wish and shows it
// only if the wanted cursor was the one showing. Here the wish goes 0 to 1 while 6 shows,
// RestoreCursor brings up 1, and since shown and wanted then agree, 5 appears at once.
TEST_F(Cursors, UnderATemporaryPointerSetCursorOnlyRecordsTheWish) {
  Call(SetCursorFunction, {0});
  SetCursorById(6);  // a button's pointer
  Call(SetCursorFunction, {1});
  EXPECT_EQ(Current().width, 32) << "the hand stays";
  EXPECT_TRUE(Same(GetWantedCursorRef(), MakeCursorRef(0, 1)));
  RestoreCursor();
  EXPECT_EQ(Current().system_id, plat::IDC_IBEAM_ID);
  Call(SetCursorFunction, {5});
  EXPECT_EQ(Current().system_id, plat::IDC_WAIT_ID) << "the piece's own pointer showed, so it changes at once";
}

// The script call sets the counter rather than stepping it: a second hide stays at -1, and a hide
// at -3 comes back up to -1. Any nonzero argument shows the cursor, so 7 on a visible one leaves
// 0.
TEST_F(Cursors, ShowCursorBringsTheCounterToExactlyMinusOneOrZero) {
  Call(SetCursorFunction, {1});
  Call(ShowCursorFunction, {0});
  Call(ShowCursorFunction, {0});
  EXPECT_EQ(CursorHideCounter(), -1);
  EXPECT_EQ(plat::GetCursor(), 0u);
  HideCursorStep();
  HideCursorStep();
  EXPECT_EQ(CursorHideCounter(), -3);
  Call(ShowCursorFunction, {0});
  EXPECT_EQ(CursorHideCounter(), -1);
  Call(ShowCursorFunction, {1});
  EXPECT_EQ(CursorHideCounter(), 0);
  EXPECT_EQ(Current().system_id, plat::IDC_IBEAM_ID) << "shown again as the piece wanted";
  Call(ShowCursorFunction, {7});
  EXPECT_EQ(CursorHideCounter(), 0);
}

// The offset is applied before the pointer moves: y 140 less 100 gives 40, and x is untouched.
TEST_F(Cursors, MoveCursorGoesThroughTheScrollOffset) {
  ScopedServices<DisplayServices> display(Display());
  display->SubtractScrollOffset = [](plat::POINT* p) { p->y -= 100; };
  display->PresentationWindowHandle = 0;
  Call(MoveCursorFunction, {30, 140});
  plat::POINT p{0, 0};
  plat::GetCursorPos(&p);
  EXPECT_EQ(p.x, 30);
  EXPECT_EQ(p.y, 40);
}

// ---- custom cursors of a piece -------------------------------------------------------------------------

Bytes CursorTag(int16_t hx, int16_t hy, uint16_t w, uint16_t h, size_t planeBytes, uint8_t andFill, uint8_t xorFill) {
  // The header is 10 bytes: four little-endian words, then two bytes left at zero. The plane size
  // is passed apart from width and height so that a test can make them disagree.
  Bytes b(10);
  StoreU16LE(&b[0], static_cast<uint16_t>(hx));
  StoreU16LE(&b[2], static_cast<uint16_t>(hy));
  StoreU16LE(&b[4], w);
  StoreU16LE(&b[6], h);
  b.insert(b.end(), planeBytes, andFill);
  b.insert(b.end(), planeBytes, xorFill);
  return b;
}

class FileCursors : public Cursors {
 protected:
  void SetUp() override {
    Cursors::SetUp();
    NodeStoreUp();
    PieceBuilder piece;
    piece.Root(kNodeMap);
    std::map<uint16_t, Bytes> tags;
    // Each row takes 16 / 8 = 2 bytes, so 16 rows need 32 bytes per plane.
    tags[1] = CursorTag(1, 2, 16, 16, 2 * 16, 0x0F, 0xF0);   // good
    tags[2] = CursorTag(0, 0, 12, 8, 2 * 8, 0, 0);           // width not a multiple of 8
    Bytes shortTag = CursorTag(0, 0, 16, 16, 2 * 16, 0, 0);
    // The whole tag is 10 + 32 + 32 = 74 bytes; cutting one leaves the XOR plane incomplete.
    shortTag.resize(shortTag.size() - 1);
    tags[3] = shortTag;                                         // planes past the tag
    tags[4] = CursorTag(3, 3, 8, 4, 4, 0x00, 0xAA);          // 8 wide: rows padded for the layer
    tags[5] = Bytes{1, 2, 3};                                   // not even a header
    piece.SetHeaderWord(kHdrCursorBlock, piece.AddRecord(60, PropBlockBytes(tags)));
    ASSERT_EQ(piece.Write("C:\\cursors.a7p", 1), 0);
    ASSERT_EQ(OpenBuiltWorld("C:\\cursors.a7p", 1), 0);
    // Script calls pass only a number, so the file that 51 and up belong to has to be set here.
    Engine().CurrentPieceFile = 1;
    LoadFileCursors(1);
  }
  // Undoes SetUp in reverse: the piece's cursors go first, while the node store and the cursor
  // manager are still up.
  void TearDown() override {
    FreeFileCursors(1);
    Engine().CurrentPieceFile = 0;
    NodeStoreDown();
    Cursors::TearDown();
  }
  // Members are constructed before SetUp and destroyed after TearDown, so both last as long as the
  // piece is in use.
  plat::test::TempInstallation installation_;
  FileChannelFake channel_;
};

// One bad tag must not stop the ones after it: tag 4 is still made although 2 and 3 are refused.
TEST_F(FileCursors, OnlyWholeCursorsAreMade) {
  EXPECT_NE(FileCursorHandle(1, 1), 0u);
  EXPECT_EQ(FileCursorHandle(1, 2), 0u);
  EXPECT_EQ(FileCursorHandle(1, 3), 0u);
  EXPECT_NE(FileCursorHandle(1, 4), 0u);
  EXPECT_EQ(FileCursorHandle(1, 5), 0u);
  Shape eight;
  ASSERT_TRUE(plat::detail::GetCursorShape(FileCursorHandle(1, 4), &eight));
  EXPECT_EQ(eight.width, 8);
  EXPECT_EQ(eight.hot_x, 3);
  ASSERT_EQ(eight.xor_plane.size(), 8u) << "four rows of one 16-bit word";
  EXPECT_EQ(eight.xor_plane[0], 0xAA);
  // The stored AND plane is all 0x00, so this 0xFF can only come from widening each one-byte row
  // to two bytes.
  EXPECT_EQ(eight.and_plane[1], 0xFF) << "the padding is transparent";
}

// Number 52 means tag 2, which was refused for its width of 12.
TEST_F(FileCursors, SetCursor51ShowsTheFirstCustomCursorAndASkippedOneFallsBack) {
  Call(SetCursorFunction, {51});
  EXPECT_EQ(plat::GetCursor(), FileCursorHandle(1, 1));
  EXPECT_TRUE(Same(GetCurrentCursorRef(), MakeCursorRef(1, 51)));
  Call(SetCursorFunction, {52});
  EXPECT_EQ(Current().system_id, plat::IDC_ARROW_ID) << "no resource 52 either: the arrow";
}

// Only the reference is reset, since it would otherwise name a cursor of a closed file; the handle
// on screen stays. TearDown frees file 1 again, so freeing must also work on a file already freed.
TEST_F(FileCursors, ClosingTheRunningFileMakesTheCurrentCursorTheArrowWithoutChangingThePointer) {
  Call(SetCursorFunction, {51});
  const plat::HCURSOR shown = plat::GetCursor();
  FreeFileCursors(1);
  EXPECT_TRUE(Same(GetCurrentCursorRef(), MakeCursorRef(0, 0)));
  EXPECT_EQ(plat::GetCursor(), shown);
  EXPECT_EQ(FileCursorHandle(1, 1), 0u);
}

// A 16 by 2 cursor needs 2 x 2 = 4 bytes per plane, so 3 is refused. Zero sizes and a width of 9
// fail whatever the length, the huge size has only its 10 header bytes behind it, and 9 bytes are
// one short of a header.
TEST(StoredCursors, ReadChecksThePlanesAgainstTheTag) {
  struct Case {
    Bytes bytes;
    int32_t ok;
  } cases[] = {
      {CursorTag(0, 0, 16, 2, 4, 0, 0), 1},
      {CursorTag(0, 0, 16, 2, 3, 0, 0), 0},
      {CursorTag(0, 0, 0, 2, 0, 0, 0), 0},
      {CursorTag(0, 0, 16, 0, 0, 0, 0), 0},
      {CursorTag(0, 0, 9, 1, 2, 0, 0), 0},
      {CursorTag(0, 0, 0xFFF8, 0xFFFF, 0, 0, 0), 0},
      {Bytes(9, 0), 0},
  };
  for (const Case& c : cases) {
    StoredCursor out;
    EXPECT_EQ(ReadStoredCursor(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &out), c.ok) << c.bytes.size();
  }
}

}  // namespace
