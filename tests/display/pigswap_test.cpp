// Picture byte-order conversion: every record written big-endian converts to exactly its little-endian
// twin (and back), palette-index records are rebuilt for the piece's palette within their bounds, and
// damaged pictures stop with 11 where the damage is.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/swap.h"
#include "display/pig.h"
#include "display/pigswap.h"
#include "platform/gdi.h"
#include "tests/support/pig_builder.h"
#include "tests/support/services_fake.h"

using q7test::DibImage;
using q7test::EncodeDib;
using q7test::EncodeMask;
using q7test::PigBuilder;
using q7test::PigBytes;

namespace {

PigBytes Image(int bits, uint32_t compression) {
  DibImage im;
  im.width = 5;
  im.height = 3;
  im.bits = bits;
  im.compression = compression;
  for (int i = 0; i < 15; ++i) im.pixels.push_back(bits <= 8 ? static_cast<uint32_t>(i % 2) : 0x123456u * i);
  return EncodeDib(im);
}

// One record of every kind the conversion knows, and some it only frames.
void EveryRecord(PigBuilder& b) {
  b.Origin({-3, -4, 300, 200}).Reserved(0x11223344);
  b.FillOn().FillOff().FillFore(0x102030).FillBack(0x405060).FillPattern({1, 2, 3, 4, 5, 6, 7, 8});
  b.FrameOn().FrameOff().FrameSize(3, 5).FrameFore(0x0A0B0C).FrameBack(0x0D0E0F).FramePattern({9, 8, 7});
  b.Constrained(true).Constrained(false).Arrow(2).NoArrow().DrawMode(7).PolyMode(9);
  b.Comment(0x0102, {0xAA, 0xBB, 0xCC});
  b.ColourTable({0xFFFFFF, 0x000000, 0x00FF00});
  b.PaletteIndices(0x12345678, {4, 5, 6});
  b.Rect({-1, 2, 300, -400}).Line({1, 2}, {-3, 4}).Oval({5, 6, 7, 8}).RoundRect({9, 10, 11, 12}, 13, 14);
  b.Pie({1, 2, 3, 4}, {5, 6}, {-7, -8}).Arc({-1, -2, -3, -4}, {-5, -6}, {7, 8});
  b.Poly({0, 0, 50, 60}, {{1, 2}, {30, 40}, {-5, 60}, {1, 2}});
  b.TextBytes({10, 20, 30, 40}, {'a', 'b', 'c'});
  b.Ole({11, 21, 31, 41}, {1, 2, 3, 4, 5});
  b.Media({12, 22, 32, 42}, true, {1, 2, 3, 4}, {0xDE, 0xAD});
  b.BitmapInline({0, 0, 5, 3}, {20, 30, 25, 33}, Image(8, 1), EncodeMask(5, 3, std::vector<uint8_t>(15, 1)));
  b.BitmapInline({1, 0, 5, 3}, {0, 0, 10, 6}, Image(24, 0));
  b.BitmapRef(0x1234, {0, 0, 8, 8}, {40, 40, 48, 48}, {0, 0, 4, 4}, 0x40, 0x900,
              EncodeMask(4, 4, std::vector<uint8_t>(16, 0)));
  b.BitmapRef(7, {0, 0, 8, 8}, {0, 0, 8, 8}, {0, 0, 0, 0}, 16);
  b.Raw(3, {1, 2, 3, 4}).Raw(121, {1, 2, 3, 4, 5, 6, 7, 8}).RawLong(8, {9, 9}).RawLong(200, {7, 7, 7});
}

// The picture after SwapPicture, and its result.
PigBytes Converted(const PigBytes& in, uint32_t fromOther, uint32_t* result) {
  MemHandle h = MemNewCopy(in.data(), static_cast<int32_t>(in.size()));
  *result = SwapPicture(h, 1, 0, fromOther);
  PigBytes out(in.size());
  std::memcpy(out.data(), MemLock(h), out.size());
  MemUnlock(h);
  MemFree(h);
  return out;
}

TEST(PictureSwapTest, BigEndianPictureBecomesItsLittleEndianTwinAndBack) {
  PigBuilder be({1, 2, 300, 400}, true), le({1, 2, 300, 400});
  EveryRecord(be);
  EveryRecord(le);
  ASSERT_NE(be.Bytes(), le.Bytes());
  uint32_t result = 99;
  EXPECT_EQ(Converted(be.Bytes(), 1, &result), le.Bytes());
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(Converted(le.Bytes(), 0, &result), be.Bytes());
  EXPECT_EQ(result, 0u);
}

TEST(PictureSwapTest, EachRecordAloneConvertsToItsTwin) {
  // One record at a time, so that a failure names the record.
  struct Case {
    const char* name;
    void (*build)(PigBuilder&);
  };
  const Case cases[] = {
      {"header only", [](PigBuilder&) {}},
      {"frame size keeps width first", [](PigBuilder& b) { b.FrameSize(1, 300); }},
      {"comment", [](PigBuilder& b) { b.Comment(0xBEEF, {1}); }},
      {"line, points (y, x) to (x, y)", [](PigBuilder& b) { b.Line({0x0102, 0x0304}, {-2, 0x7FFF}); }},
      {"rectangle", [](PigBuilder& b) { b.Rect({0x0102, 0x0304, 0x0506, 0x0708}); }},
      {"round rectangle", [](PigBuilder& b) { b.RoundRect({1, 2, 3, 4}, 0x0102, 0x0304); }},
      {"pie", [](PigBuilder& b) { b.Pie({1, 2, 3, 4}, {5, 6}, {7, 8}); }},
      {"polygon", [](PigBuilder& b) { b.Poly({1, 2, 3, 4}, {{5, 6}, {7, 8}, {9, 10}}); }},
      {"empty polygon", [](PigBuilder& b) { b.Poly({1, 2, 3, 4}, {}); }},
      {"media", [](PigBuilder& b) { b.Media({1, 2, 3, 4}, true, {5, 6, 7, 8}, {1, 2, 3}); }},
      {"colour table", [](PigBuilder& b) { b.ColourTable({0x010203, 0x040506}); }},
      {"inline bitmap, RLE4 image", [](PigBuilder& b) { b.BitmapInline({0, 0, 5, 3}, {0, 0, 5, 3}, Image(4, 2)); }},
      {"inline bitmap, 1-bit form 4 and mask",
       [](PigBuilder& b) {
         b.BitmapInline({0, 0, 5, 3}, {0, 0, 5, 3}, Image(1, 4), EncodeMask(5, 3, std::vector<uint8_t>(15, 1)));
       }},
      {"bitmap by reference with hit mask",
       [](PigBuilder& b) { b.BitmapRef(3, {0, 0, 2, 2}, {0, 0, 2, 2}, {0, 0, 2, 2}, 1, 2, EncodeMask(2, 2, {1, 0, 0, 1})); }},
  };
  for (const auto& c : cases) {
    PigBuilder be({-1, -2, 3, 4}, true), le({-1, -2, 3, 4});
    c.build(be);
    c.build(le);
    uint32_t result = 99;
    EXPECT_EQ(Converted(be.Bytes(), 1, &result), le.Bytes()) << c.name;
    EXPECT_EQ(result, 0u) << c.name;
  }
}

// The piece's palette: red, green, blue, white, black.
class PiecePaletteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint8_t> block(4 + 4 * 5);
    auto* lp = reinterpret_cast<plat::LOGPALETTE*>(block.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = 5;
    const uint8_t colours[5][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}};
    for (int i = 0; i < 5; ++i) lp->palPalEntry[i] = {colours[i][0], colours[i][1], colours[i][2], 0};
    palette_ = plat::CreatePalette(lp);
    ASSERT_NE(palette_, 0u);
    static plat::HPALETTE current;
    current = palette_;
    display_->GetCurrentPaletteChecksum = []() -> uint32_t { return 0xABCD1234; };
    display_->GetCurrentPalette = []() -> plat::HGDIOBJ { return current; };
  }
  void TearDown() override { plat::DeleteObject(palette_); }
  ScopedServices<DisplayServices> display_{Display()};
  plat::HPALETTE palette_ = 0;
};

TEST_F(PiecePaletteTest, PaletteIndicesAreRebuiltForThePiecePalette) {
  // Colours white, black, blue: indices 3, 4, 2 of the piece palette; the checksum becomes the piece's.
  // The record's last two indices have no colour and are kept.
  PigBuilder be({0, 0, 10, 10}, true), le({0, 0, 10, 10});
  be.ColourTable({0xFFFFFF, 0x000000, 0xFF0000}).PaletteIndices(0x99, {0, 0, 0, 77, 88});
  le.ColourTable({0xFFFFFF, 0x000000, 0xFF0000}).PaletteIndices(0xABCD1234, {3, 4, 2, 77, 88});
  uint32_t result = 99;
  EXPECT_EQ(Converted(be.Bytes(), 1, &result), le.Bytes());
  EXPECT_EQ(result, 0u);
  // Going to the other order the checksum is written in that order.
  PigBuilder le2({0, 0, 10, 10}), be2({0, 0, 10, 10}, true);
  le2.ColourTable({0x000000}).PaletteIndices(0x5, {0, 0});
  be2.ColourTable({0x000000}).PaletteIndices(0xABCD1234, {4, 0});
  EXPECT_EQ(Converted(le2.Bytes(), 0, &result), be2.Bytes());
}

TEST_F(PiecePaletteTest, CopiesStayWithin256EntriesAndTheRecordsOwnCount) {
  // 300 colours: the block keeps 256, so only 256 indices are rebuilt.
  const std::vector<uint32_t> white(300, 0xFFFFFF);
  std::vector<uint8_t> before(300, 9), after(300, 9);
  for (int i = 0; i < 256; ++i) after[i] = 3;
  PigBuilder be({0, 0, 10, 10}, true), le({0, 0, 10, 10});
  be.ColourTable(white).PaletteIndices(1, before);
  le.ColourTable(white).PaletteIndices(0xABCD1234, after);
  uint32_t result = 99;
  EXPECT_EQ(Converted(be.Bytes(), 1, &result), le.Bytes());
  // A record whose count claims more indices than it holds rebuilds only the ones it holds.
  auto claim = [](bool big, uint32_t checksum, std::vector<uint8_t> indices) {
    PigBytes body;
    auto put32 = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(big ? v >> (24 - 8 * i) : v >> (8 * i)));
    };
    put32(1000);
    put32(checksum);
    body.insert(body.end(), indices.begin(), indices.end());
    PigBuilder b({0, 0, 10, 10}, big);
    b.ColourTable({0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF}).RawLong(84, body);
    return b.Bytes();
  };
  EXPECT_EQ(Converted(claim(true, 7, {9, 9, 9}), 1, &result), claim(false, 0xABCD1234, {0, 1, 2}));
  // And one whose count is smaller than the colour table rebuilds only its count.
  PigBuilder shortBe({0, 0, 10, 10}, true), shortLe({0, 0, 10, 10});
  shortBe.ColourTable({0x0000FF, 0x00FF00, 0xFF0000}).PaletteIndices(1, {9});
  shortLe.ColourTable({0x0000FF, 0x00FF00, 0xFF0000}).PaletteIndices(0xABCD1234, {0});
  EXPECT_EQ(Converted(shortBe.Bytes(), 1, &result), shortLe.Bytes());
}

TEST(PictureSwapTest, WithoutAPalettePaletteIndicesKeepTheirBytes) {
  PigBuilder be({0, 0, 10, 10}, true), le({0, 0, 10, 10});
  be.ColourTable({0xFFFFFF}).PaletteIndices(0x55, {1, 2});
  le.ColourTable({0xFFFFFF}).PaletteIndices(0x55, {1, 2});
  uint32_t result = 99;
  EXPECT_EQ(Converted(be.Bytes(), 1, &result), le.Bytes());
}

TEST(PictureSwapTest, DamageStopsTheConversionWhereItIs) {
  // The second rectangle ends past the picture: the header and the first one are converted, it is not.
  PigBuilder be({0, 0, 10, 10}, true), le({0, 0, 10, 10});
  for (PigBuilder* b : {&be, &le}) {
    b->Rect({1, 2, 3, 4}).Rect({5, 6, 7, 8});
    b->SetHeaderSize(42 + 10 + 4);
  }
  uint32_t result = 0;
  const PigBytes out = Converted(be.Bytes(), 1, &result);
  EXPECT_EQ(result, kPigDamaged);
  const PigBytes want = le.Bytes(), was = be.Bytes();
  EXPECT_EQ(PigBytes(out.begin(), out.begin() + 52), PigBytes(want.begin(), want.begin() + 52));
  EXPECT_EQ(PigBytes(out.begin() + 52, out.end()), PigBytes(was.begin() + 52, was.end()));
}

TEST(PictureSwapTest, BitmapHeadersOutsideTheirRecordAreDamage) {
  // The image offset of an inline bitmap (+34) moved past the record, in either order.
  for (bool big : {true, false}) {
    PigBuilder b({0, 0, 10, 10}, big);
    b.BitmapInline({0, 0, 5, 3}, {0, 0, 5, 3}, Image(8, 0));
    PigBytes bytes = b.Bytes();
    const size_t field = 42 + 34;
    for (int i = 0; i < 4; ++i) bytes[field + i] = static_cast<uint8_t>(0x7FFFFFF0u >> (big ? 24 - 8 * i : 8 * i));
    uint32_t result = 0;
    Converted(bytes, big ? 1 : 0, &result);
    EXPECT_EQ(result, kPigDamaged) << (big ? "from the other order" : "to the other order");
  }
  // A hit mask whose header is not a bitmap header.
  PigBuilder ref({0, 0, 10, 10}, true);
  ref.BitmapRef(1, {0, 0, 2, 2}, {0, 0, 2, 2}, {0, 0, 2, 2}, 0, 0, PigBytes(48, 0));
  uint32_t result = 0;
  Converted(ref.Bytes(), 1, &result);
  EXPECT_EQ(result, kPigDamaged);
  // OLE and media records too short for their rectangles.
  for (uint16_t op : {kPigOle, kPigImage}) {
    PigBuilder shortRecord({0, 0, 10, 10}, true);
    shortRecord.RawLong(op, {1, 2});
    Converted(shortRecord.Bytes(), 1, &result);
    EXPECT_EQ(result, kPigDamaged) << op;
  }
}

TEST(PictureSwapTest, NullPictureCannotBeOpened) { EXPECT_EQ(SwapPicture(0, 1, 0, 1), kPigCannotOpen); }

TEST(PictureSwapTest, RecordStoreConvertsPictureRecordsThroughTheDisplay) {
  ScopedServices<DisplayServices> display(Display());
  InstallPictureSwapServices();
  PigBuilder be({0, 0, 10, 10}, true), le({0, 0, 10, 10});
  be.Line({1, 2}, {3, 4});
  le.Line({1, 2}, {3, 4});
  const PigBytes in = be.Bytes();
  RecordBuffer record;
  record.type = 52;
  record.byte_order = 0;
  record.slot = 1;
  record.data = MemNewCopy(in.data(), static_cast<int32_t>(in.size()));
  EXPECT_EQ(SwapRecordByType(&record, 1), 0);
  PigBytes out(in.size());
  std::memcpy(out.data(), MemLock(record.data), out.size());
  MemUnlock(record.data);
  EXPECT_EQ(out, le.Bytes());
  // And back through the display's entry.
  EXPECT_EQ(Display().SwapPicture(record.data, 1, 0, 0), 0);
  std::memcpy(out.data(), MemLock(record.data), out.size());
  MemUnlock(record.data);
  EXPECT_EQ(out, in);
  MemFree(record.data);
  RegisterSwapRoutine(52, nullptr);
}

}  // namespace
