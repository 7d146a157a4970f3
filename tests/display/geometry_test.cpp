// The display's pure helpers: the pen and its stored form, picture-walk pen handlers, rectangles and
// bitmap-header sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "display/services.h"

namespace {

// Builds the value low byte first, so the checks hold whatever the host's byte order. The top byte
// is cast to unsigned before its shift because p[3] promotes to int, and a byte of 0x80 or more,
// such as the 0x81 in the frame colour below, would be shifted into the sign bit.
uint32_t At32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
// Both bytes promote to int for the shift and the cast brings the result back to 16 bits: bytes 06
// 05 give 0x0506.
uint16_t At16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

TEST(DrawState, PenDefaults) {
  DrawState s;
  std::memset(static_cast<void*>(&s), 0x5A, sizeof s);  // every field set by the init
  InitDrawState(&s);
  EXPECT_EQ(s.drawMode, 4);
  EXPECT_EQ(s.polyMode, 1);
  EXPECT_EQ(s.constrained, 0);
  EXPECT_EQ(s.arrow, 0);
  EXPECT_EQ(s.fill, 1);
  EXPECT_EQ(s.frame, 1);
  EXPECT_EQ(s.frameWidth, 1);
  EXPECT_EQ(s.frameHeight, 1);
  EXPECT_EQ(s.fillForeColor, 0u);
  EXPECT_EQ(s.frameForeColor, 0u);
  // Backgrounds start white with a zero top byte, so the init has to write all four bytes; a top
  // byte left from the fill would read 0x5AFFFFFF.
  EXPECT_EQ(s.fillBackColor, 0xFFFFFFu);
  EXPECT_EQ(s.frameBackColor, 0xFFFFFFu);
  EXPECT_EQ(s.fillPatDib, 0u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(s.fillPatMono[i], 0);
    EXPECT_EQ(s.framePatMono[i], 0);
  }
}

TEST(DrawState, PictureDefaults) {
  DrawState s;
  std::memset(static_cast<void*>(&s), 0x5A, sizeof s);  // every field set by the init
  InitPictureDrawState(&s);
  // The picture pen starts in draw mode 0 where the plain pen starts in 4; the other values
  // checked here are the same for both.
  EXPECT_EQ(s.drawMode, 0);
  EXPECT_EQ(s.polyMode, 1);
  EXPECT_EQ(s.fill, 1);
  EXPECT_EQ(s.frame, 1);
  EXPECT_EQ(s.frameWidth, 1);
  EXPECT_EQ(s.frameHeight, 1);
  EXPECT_EQ(s.fillForeColor, 0u);
  EXPECT_EQ(s.fillBackColor, 0xFFFFFFu);
  EXPECT_EQ(s.frameBackColor, 0xFFFFFFu);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(s.fillPatMono[i], 0);
    EXPECT_EQ(s.framePatMono[i], 0);
  }
}

// The stored pen is 48 packed little-endian bytes; every field at its own place.
TEST(DrawState, StoredLayout) {
  DrawState s;
  // No byte value occurs twice across the 48 bytes, so two swapped fields, or one written high
  // byte first, can't pass by chance.
  s.drawMode = 1;
  s.polyMode = 2;
  s.constrained = 3;
  s.arrow = 4;
  s.fill = 0x0506;
  s.fillForeColor = 0x11121314;
  s.fillBackColor = 0x21222324;
  s.fillPatDib = 0x31323334;
  for (int i = 0; i < 8; ++i) s.fillPatMono[i] = static_cast<uint8_t>(0x40 + i);
  s.frame = 0x5152;
  s.frameWidth = 0x6162;
  s.frameHeight = 0x7172;
  s.frameForeColor = 0x81828384;
  s.frameBackColor = 0x91929394;
  for (int i = 0; i < 8; ++i) s.framePatMono[i] = static_cast<uint8_t>(0xA0 + i);

  // One extra byte holds 0xEE, a value no field uses, and shows whether the writer runs past the
  // end of the stored form.
  uint8_t bytes[kDrawStateSize + 1];
  bytes[kDrawStateSize] = 0xEE;
  DrawStateToBytes(s, bytes);
  EXPECT_EQ(bytes[kDrawStateSize], 0xEE);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 2);
  EXPECT_EQ(bytes[2], 3);
  EXPECT_EQ(bytes[3], 4);
  EXPECT_EQ(At16(bytes + 4), 0x0506);
  // The colour follows directly on the 16-bit fill at 4, at an offset that isn't a multiple of
  // four. The stored form therefore has no alignment gaps, and the conversion has to place each
  // field by itself instead of copying the struct.
  EXPECT_EQ(At32(bytes + 6), 0x11121314u);
  EXPECT_EQ(At32(bytes + 10), 0x21222324u);
  EXPECT_EQ(At32(bytes + 14), 0x31323334u);
  EXPECT_EQ(bytes[18], 0x40);
  EXPECT_EQ(bytes[25], 0x47);
  EXPECT_EQ(At16(bytes + 26), 0x5152);
  EXPECT_EQ(At16(bytes + 28), 0x6162);
  EXPECT_EQ(At16(bytes + 30), 0x7172);
  EXPECT_EQ(At32(bytes + 32), 0x81828384u);
  EXPECT_EQ(At32(bytes + 36), 0x91929394u);
  EXPECT_EQ(bytes[40], 0xA0);
  EXPECT_EQ(bytes[47], 0xA7);

  // Goes from bytes to pen and back to bytes, then compares the two stored forms. Comparing the
  // structs with memcmp would also compare padding, whose contents are not defined.
  DrawState back;
  DrawStateFromBytes(bytes, &back);
  uint8_t again[kDrawStateSize];
  DrawStateToBytes(back, again);
  EXPECT_EQ(std::memcmp(bytes, again, kDrawStateSize), 0);
}

// Holds the record's bytes together with a walk that points into them. Both walk.current and
// walk.record refer to this object's own members, so a copied fixture would still point at the one
// it was copied from; use it where it is built.
struct WalkFixture {
  PictureWalk walk;
  std::vector<uint8_t> record;
  // The parameter is emptied by the move, so the body takes the pointer and length from the
  // member.
  WalkFixture(std::vector<uint8_t> bytes) : record(std::move(bytes)) {
    InitPictureDrawState(&walk.states[0]);
    walk.current = &walk.states[0];
    walk.record = record.data();
    walk.recordLength = record.size();
  }
};

TEST(PictureWalk, PenHandlers) {
  // The handlers take their values from offset 2 of the record: here the bytes 1 to 8 become the
  // eight pattern rows.
  WalkFixture pattern({10, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(PigSetPattern(&pattern.walk), 0);
  EXPECT_EQ(pattern.walk.current->fillPatMono[0], 1);
  EXPECT_EQ(pattern.walk.current->fillPatMono[7], 8);

  // Width and height are 16-bit, low byte first. The height's two bytes differ, so 02 01 has to
  // come out as 0x102 and not 0x201.
  WalkFixture pen({35, 0, 3, 0, 0x02, 0x01});
  EXPECT_EQ(PigSetPenSize(&pen.walk), 0);
  EXPECT_EQ(pen.walk.current->frameWidth, 3);
  EXPECT_EQ(pen.walk.current->frameHeight, 0x102);

  WalkFixture mode({80, 0, 7});
  EXPECT_EQ(PigSetDrawMode(&mode.walk), 0);
  EXPECT_EQ(mode.walk.current->drawMode, 7);

  WalkFixture poly({81, 0, 2});
  EXPECT_EQ(PigSetPolyMode(&poly.walk), 0);
  EXPECT_EQ(poly.walk.current->polyMode, 2);
}

// A record cut short leaves the pen as it was instead of reading past the picture.
TEST(PictureWalk, ShortRecordsArePassedOver) {
  // The first three rows are present, yet row 0 must stay 0: a pattern is taken whole or not at
  // all.
  WalkFixture pattern({10, 0, 1, 2, 3});
  PigSetPattern(&pattern.walk);
  EXPECT_EQ(pattern.walk.current->fillPatMono[0], 0);
  // The width is complete here and only the height lacks a byte. The width still stays at its
  // default of 1, so the length has to be checked before either field is set.
  WalkFixture pen({35, 0, 3, 0, 2});
  PigSetPenSize(&pen.walk);
  EXPECT_EQ(pen.walk.current->frameWidth, 1);
  WalkFixture mode({80, 0});
  PigSetDrawMode(&mode.walk);
  EXPECT_EQ(mode.walk.current->drawMode, 0);
  // No record has been attached to this walk, and the handler still has to return 0.
  PictureWalk empty;
  EXPECT_EQ(PigSetPolyMode(&empty), 0);
}

TEST(Rect, FromPointsNormalises) {
  struct Case {
    plat::POINT a, b;
    plat::RECT r;
  };
  // Each axis is sorted by itself: in the third case only x is swapped, so the left edge comes
  // from b and the top edge from a. In the last one the equal x values give a rectangle of zero
  // width instead of being widened.
  const Case cases[] = {
      {{1, 2}, {10, 20}, {1, 2, 10, 20}},
      {{10, 20}, {1, 2}, {1, 2, 10, 20}},
      {{10, 2}, {1, 20}, {1, 2, 10, 20}},
      {{-5, 7}, {-5, -7}, {-5, -7, -5, 7}},
  };
  for (const auto& c : cases) {
    const plat::RECT r = RectFromPoints(c.a, c.b);
    EXPECT_EQ(r.left, c.r.left);
    EXPECT_EQ(r.top, c.r.top);
    EXPECT_EQ(r.right, c.r.right);
    EXPECT_EQ(r.bottom, c.r.bottom);
  }
}

TEST(Rect, EmptyAndCentre) {
  // Right and bottom are exclusive, so (0, 0, 1, 1) holds one pixel. Equal edges on either axis
  // make a rectangle empty, and so do reversed ones such as left 5 with right 1.
  EXPECT_FALSE(RectIsEmpty({0, 0, 1, 1}));
  EXPECT_TRUE(RectIsEmpty({0, 0, 0, 1}));
  EXPECT_TRUE(RectIsEmpty({0, 0, 1, 0}));
  EXPECT_TRUE(RectIsEmpty({5, 0, 1, 10}));
  EXPECT_TRUE(RectIsEmpty({0, 5, 10, 1}));

  plat::POINT p;
  RectCentre({0, 0, 10, 20}, &p);
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.y, 10);
  // Adding the two edges before halving would leave the 32-bit range. Half of the extent goes on
  // the near edge instead, rounded down: a width of 1 adds 0 and a height of 3 adds 1.
  RectCentre({INT32_MAX - 1, INT32_MAX - 3, INT32_MAX, INT32_MAX}, &p);  // no overflow
  EXPECT_EQ(p.x, INT32_MAX - 1);
  EXPECT_EQ(p.y, INT32_MAX - 2);
}

// A 40-byte bitmap-info header.
std::vector<uint8_t> InfoHeader(uint16_t bits, uint32_t compression, uint32_t used) {
  // The bytes not set below stay zero, width and height included; the cases vary only the bit
  // depth, the compression and the used-colour count.
  std::vector<uint8_t> h(40, 0);
  h[0] = 40;
  h[12] = 1;
  h[14] = static_cast<uint8_t>(bits);
  h[15] = static_cast<uint8_t>(bits >> 8);
  // Stores both 32-bit fields low byte first, compression at offset 16 and the used count at 32.
  for (int i = 0; i < 4; ++i) {
    h[16 + i] = static_cast<uint8_t>(compression >> (8 * i));
    h[32 + i] = static_cast<uint8_t>(used >> (8 * i));
  }
  return h;
}

TEST(Dib, ColourCountAndTableBytes) {
  struct Case {
    uint16_t bits;
    uint32_t compression, used;
    int32_t count, tableBytes;
  };
  // Up to 8 bits the count is 2 to the power of the depth unless a smaller used count is given, at
  // four bytes an entry: 17 used colours take 68 bytes. Deeper bitmaps have no colour table, so
  // the 12 used colours at 24 bits count for nothing. Compression 3 (bit fields) stores three
  // 4-byte colour masks in that place, which gives 12 bytes with a colour count of 0.
  const Case cases[] = {
      {1, 0, 0, 2, 8},        {4, 0, 0, 16, 64},      {8, 0, 0, 256, 1024},   {8, 0, 17, 17, 68},
      {8, 0, 256, 256, 1024}, {8, 0, 300, 256, 1024},  // a used count above the full table is ignored
      {4, 0, 1, 1, 4},        {16, 0, 0, 0, 0},       {24, 0, 12, 0, 0},     {32, 3, 0, 0, 12},
      {16, 3, 0, 0, 12},      {0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto h = InfoHeader(c.bits, c.compression, c.used);
    EXPECT_EQ(DibColourCount(h.data(), h.size()), c.count) << c.bits << " bits, used " << c.used;
    EXPECT_EQ(DibColourTableBytes(h.data(), h.size()), c.tableBytes) << c.bits << " bits, used " << c.used;
  }
}

TEST(Dib, ShortHeaderGivesNothing) {
  const auto h = InfoHeader(8, 0, 0);
  // The buffer really has 40 bytes, but the stated length is one short. The length must decide, or
  // this 8-bit header would answer 256.
  EXPECT_EQ(DibColourCount(h.data(), 39), 0);
  EXPECT_EQ(DibColourTableBytes(h.data(), 39), 0);
  // A full length doesn't excuse a null pointer; the two are checked separately.
  EXPECT_EQ(DibColourCount(nullptr, 40), 0);
}

}  // namespace
