// Picture hit testing: shapes by record, the frame and fill state, the first record hit ending the walk,
// bitmaps by draw mode (inline and by reference, with masks, inline hit masks or none) over every depth
// and compression, and the pixel scan's run-length forms.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "display/pighit.h"
#include "tests/support/pig_builder.h"

using q7test::DibImage;
using q7test::EncodeDib;
using q7test::EncodeMask;
using q7test::PigBuilder;
using q7test::PigBytes;

namespace {

constexpr uint32_t kHit = kPigHit;

// The hit test at (x, y) with the 5 x 5 probe of display icons.
uint32_t HitAt(const PigBuilder& b, int x, int y, uint32_t skipText = 1) {
  MemHandle h = b.Block();
  const uint32_t r = HitTestPicture(h, 1, x, y, {x - 2, y - 2, x + 2, y + 2}, skipText);
  MemFree(h);
  return r;
}

TEST(PictureHitTest, ShapesByRecord) {
  struct Case {
    const char* name;
    void (*build)(PigBuilder&);
    int x, y;
    uint32_t skipText;
    uint32_t expected;
  };
  const Case cases[] = {
      {"filled rectangle, inside", [](PigBuilder& b) { b.Rect({10, 10, 60, 60}); }, 30, 30, 1, kHit},
      {"filled rectangle, outside", [](PigBuilder& b) { b.Rect({10, 10, 60, 60}); }, 80, 80, 1, 0},
      {"outlined rectangle, middle", [](PigBuilder& b) { b.FillOff().Rect({10, 10, 60, 60}); }, 30, 30, 1, 0},
      {"outlined rectangle, edge", [](PigBuilder& b) { b.FillOff().Rect({10, 10, 60, 60}); }, 10, 30, 1, kHit},
      {"fill turned back on", [](PigBuilder& b) { b.FillOff().FillOn().Rect({10, 10, 60, 60}); }, 30, 30, 1, kHit},
      {"round rectangle, as a rectangle", [](PigBuilder& b) { b.RoundRect({10, 10, 60, 60}, 20, 20); }, 11, 11, 1,
       kHit},
      {"oval, centre", [](PigBuilder& b) { b.Oval({10, 10, 60, 40}); }, 35, 25, 1, kHit},
      {"oval, box corner", [](PigBuilder& b) { b.Oval({10, 10, 60, 40}); }, 10, 10, 1, 0},
      {"line", [](PigBuilder& b) { b.Line({0, 50}, {90, 50}); }, 45, 50, 1, kHit},
      {"line, beside", [](PigBuilder& b) { b.Line({0, 50}, {90, 50}); }, 45, 60, 1, 0},
      {"closed polygon, inside",
       [](PigBuilder& b) { b.Poly({10, 10, 50, 40}, {{10, 10}, {50, 10}, {30, 40}}); }, 30, 20, 1, kHit},
      {"open polygon (fill off), inside",
       [](PigBuilder& b) { b.FillOff().Poly({10, 10, 50, 40}, {{10, 10}, {50, 10}, {30, 40}}); }, 30, 20, 1, 0},
      {"open polygon, on a segment",
       [](PigBuilder& b) { b.FillOff().Poly({10, 10, 50, 40}, {{10, 10}, {50, 10}, {30, 40}}); }, 30, 10, 1, kHit},
      {"pie, centre", [](PigBuilder& b) { b.Pie({0, 0, 80, 80}, {80, 40}, {40, 0}); }, 40, 40, 1, 0},
      {"arc, on the curve", [](PigBuilder& b) { b.Arc({0, 0, 80, 80}, {80, 40}, {40, 0}); }, 80, 40, 1, 0},
      {"text skipped", [](PigBuilder& b) { b.TextBytes({10, 10, 60, 30}, {1, 2, 3}); }, 20, 20, 1, 0},
      {"text tested", [](PigBuilder& b) { b.TextBytes({10, 10, 60, 30}, {1, 2, 3}); }, 20, 20, 0, kHit},
      {"OLE object", [](PigBuilder& b) { b.Ole({10, 10, 60, 30}, {9, 9}); }, 20, 20, 1, kHit},
      {"media reference", [](PigBuilder& b) { b.Media({10, 10, 60, 30}, false, {0, 0, 0, 0}, {}); }, 20, 20, 1, 0},
      {"empty picture", [](PigBuilder&) {}, 20, 20, 1, 0},
  };
  for (const auto& c : cases) {
    PigBuilder b({0, 0, 100, 100});
    c.build(b);
    EXPECT_EQ(HitAt(b, c.x, c.y, c.skipText), c.expected) << c.name;
  }
}

TEST(PictureHitTest, FrameSizeCountsOnlyWhileTheFrameIsOn) {
  // An outlined rectangle: 9 pixels in from the edge lies on a 10-pixel frame and inside a 1-pixel one.
  auto with = [](void (*state)(PigBuilder&)) {
    PigBuilder b({0, 0, 100, 100});
    b.FillOff();
    state(b);
    b.Rect({0, 0, 100, 100});
    return HitAt(b, 9, 50);
  };
  EXPECT_EQ(with([](PigBuilder&) {}), 0u);
  EXPECT_EQ(with([](PigBuilder& b) { b.FrameSize(10, 10); }), kHit);
  EXPECT_EQ(with([](PigBuilder& b) { b.FrameSize(10, 10).FrameOff(); }), 0u);
  EXPECT_EQ(with([](PigBuilder& b) { b.FrameOff().FrameSize(10, 10); }), 0u);
  EXPECT_EQ(with([](PigBuilder& b) { b.FrameOff().FrameSize(10, 10).FrameOn(); }), kHit);
}

TEST(PictureHitTest, LinesAreShiftedByHalfTheirFrame) {
  // A 3-pixel pen hangs 2 pixels right of and below its path.
  PigBuilder thin({0, 0, 100, 100});
  thin.Line({0, 10}, {100, 10});
  PigBuilder thick({0, 0, 100, 100});
  thick.FrameSize(3, 3).Line({0, 10}, {100, 10});
  EXPECT_EQ(HitAt(thin, 50, 17), 0u);
  EXPECT_EQ(HitAt(thick, 50, 17), kHit);
}

TEST(PictureHitTest, TheFirstRecordHitEndsTheWalk) {
  // A record past the picture's end comes after a rectangle: hitting the rectangle never reaches it.
  PigBuilder b({0, 0, 100, 100});
  b.Rect({0, 0, 20, 20}).Rect({50, 50, 90, 90});
  b.SetHeaderSize(42 + 10 + 4);
  EXPECT_EQ(HitAt(b, 10, 10), kHit);
  EXPECT_EQ(HitAt(b, 70, 70), kPigDamaged);
  EXPECT_EQ(HitTestPicture(0, 1, 0, 0, {0, 0, 1, 1}, 1), kPigNull);
}

// ---- Bitmaps.

// An 8 x 8 image drawn 1:1 at (10, 10): its left half black, its right half white. Its mask (when there
// is one) is opaque on the top half.
constexpr int kSize = 8;
const plat::RECT kSource{0, 0, kSize, kSize};
const plat::RECT kDestination{10, 10, 10 + kSize, 10 + kSize};

struct Depth {
  int bits;
  uint32_t compression;
};
const Depth kDepths[] = {{1, 0}, {1, 3}, {1, 4}, {4, 0}, {4, 2}, {8, 0}, {8, 1}, {16, 0}, {24, 0}, {32, 0}};

std::string DepthName(const Depth& d) {
  return std::to_string(d.bits) + " bits, compression " + std::to_string(d.compression);
}

// Pixel values: at 1 bit index 1 is black (the picture's default fill colours); palette images index
// the colour table of HalfImagePicture (0 white, 1 black); above 8 bits colours.
PigBytes HalfImage(const Depth& d) {
  DibImage im;
  im.width = im.height = kSize;
  im.bits = d.bits;
  im.compression = d.compression;
  const bool palette = d.bits <= 8;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const bool black = x < kSize / 2;
      im.pixels.push_back(palette ? (black ? 1u : 0u) : (black ? 0x000000u : 0xFFFFFFu));
    }
  return EncodeDib(im);
}

PigBytes TopHalfMask() {
  std::vector<uint8_t> opaque;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) opaque.push_back(y < kSize / 2 ? 1 : 0);
  return EncodeMask(kSize, kSize, opaque);
}

// The four probe points: over black and opaque, white and opaque, black and clear, white and clear.
struct Point {
  int x, y;
};
const Point kProbes[] = {{11, 12}, {16, 12}, {11, 16}, {16, 16}};

// "H" or "M" for each probe point.
std::string Answers(const std::function<uint32_t(int, int)>& hit) {
  std::string out;
  for (const auto& p : kProbes) {
    const uint32_t r = hit(p.x, p.y);
    out += r == kHit ? 'H' : r == 0 ? 'M' : '?';
  }
  return out;
}

PigBuilder ImagePicture(uint8_t mode, const Depth& d) {
  PigBuilder b({0, 0, 100, 100});
  if (d.bits == 4 || d.bits == 8) b.ColourTable({0xFFFFFF, 0x000000});
  b.DrawMode(mode);
  return b;
}

TEST(PictureHitTest, InlineBitmapsByDrawModeDepthAndMask) {
  struct Row {
    uint8_t mode;
    bool mask;
    std::string oneBit, other;  // the answers at the four points
  };
  const Row rows[] = {
      {0, false, "HHHH", "HHHH"}, {0, true, "HHMM", "HHMM"},  // cropped: the mask, else the rectangle
      {1, false, "HMHM", "HMHM"}, {1, true, "HMHM", "HHMM"},  // transparent: 1-bit images by their pixels
      {2, false, "HMHM", "HMHM"}, {2, true, "HMHM", "HMHM"},  // inverse and erase: pixels
      {3, false, "HMHM", "HMHM"}, {3, true, "HMHM", "HMHM"},
      {4, false, "HHHH", "HHHH"}, {4, true, "HHHH", "HHHH"},  // opaque, copy, or: the rectangle
      {5, true, "HHHH", "HHHH"},  {6, false, "HHHH", "HHHH"},
      {7, false, "MMMM", "MMMM"}, {7, true, "MMMM", "MMMM"},  // alpha and the inverted modes: never
      {8, true, "MMMM", "MMMM"},  {9, false, "MMMM", "MMMM"},
  };
  for (const auto& row : rows)
    for (const auto& d : kDepths) {
      PigBuilder b = ImagePicture(row.mode, d);
      b.BitmapInline(kSource, kDestination, HalfImage(d), row.mask ? TopHalfMask() : PigBytes{});
      EXPECT_EQ(Answers([&](int x, int y) { return HitAt(b, x, y); }), d.bits == 1 ? row.oneBit : row.other)
          << "mode " << int{row.mode} << (row.mask ? " with mask, " : " no mask, ") << DepthName(d);
      EXPECT_EQ(HitAt(b, 40, 40), 0u) << "outside the destination, mode " << int{row.mode};
    }
}

TEST(PictureHitTest, ScaledBitmapsAreTestedInTheirOwnPixels) {
  // The 8 x 8 image stretched over 32 x 32 at (0, 0): its black half covers x 0 to 15.
  const Depth d{24, 0};
  PigBuilder b = ImagePicture(2, d);
  b.BitmapInline(kSource, {0, 0, 32, 32}, HalfImage(d));
  EXPECT_EQ(HitAt(b, 8, 20), kHit);
  EXPECT_EQ(HitAt(b, 26, 20), 0u);
  // The source cut: only the image's right (white) half is shown, over the whole destination.
  PigBuilder right = ImagePicture(2, d);
  right.BitmapInline({4, 0, 8, 8}, {0, 0, 32, 32}, HalfImage(d));
  EXPECT_EQ(HitAt(right, 2, 20), 0u);
}

TEST(PictureHitTest, PaletteImageWithoutColourTableCannotBeJudged) {
  // The pixel test cannot tell, so the record counts as hit even over white.
  const Depth d{8, 0};
  PigBuilder b({0, 0, 100, 100});
  b.DrawMode(2).BitmapInline(kSource, kDestination, HalfImage(d));
  EXPECT_EQ(HitAt(b, 16, 16), kHit);
  // A 1-bit image needs none.
  PigBuilder one({0, 0, 100, 100});
  one.DrawMode(2).BitmapInline(kSource, kDestination, HalfImage({1, 0}));
  EXPECT_EQ(HitAt(one, 16, 16), 0u);
}

TEST(PictureHitTest, OneBitImageTakesTheColourTableWhenThereIsOne) {
  // With a table whose entry 1 is white, the image's "black" half is white.
  PigBuilder b({0, 0, 100, 100});
  b.ColourTable({0x000000, 0xFFFFFF}).DrawMode(1).BitmapInline(kSource, kDestination, HalfImage({1, 0}));
  EXPECT_EQ(Answers([&](int x, int y) { return HitAt(b, x, y); }), "MHMH");
}

// Bitmap records of the piece, by id, for opcode 96.
std::map<uint32_t, PigBytes>& Records() {
  static std::map<uint32_t, PigBytes> records;
  return records;
}
int g_loaded = 0;
std::vector<MemHandle> g_handles;  // the loaded copies, freed when the test ends

class ReferencedBitmapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = PigBitmapRecords();
    PigBitmapRecords().get = [](uint32_t id) -> MemHandle {
      auto it = Records().find(id);
      if (it == Records().end()) return 0;
      ++g_loaded;
      g_handles.push_back(MemNewCopy(it->second.data(), static_cast<int32_t>(it->second.size())));
      return g_handles.back();
    };
    PigBitmapRecords().release = [](uint32_t) {};
    g_loaded = 0;
  }
  void TearDown() override {
    for (MemHandle h : g_handles) MemFree(h);
    g_handles.clear();
    Records().clear();
    PigBitmapRecords() = saved_;
  }
  // The bitmap record: 16 bytes of something else, the image, then the mask.
  struct Offsets {
    uint32_t image, mask;
  };
  Offsets PutRecord(uint32_t id, const PigBytes& image, const PigBytes& mask) {
    PigBytes r(16, 0xEE);
    const uint32_t imageAt = static_cast<uint32_t>(r.size());
    r.insert(r.end(), image.begin(), image.end());
    const uint32_t maskAt = static_cast<uint32_t>(r.size());
    r.insert(r.end(), mask.begin(), mask.end());
    Records()[id] = r;
    return {imageAt, mask.empty() ? 0xFFFFFFFFu : maskAt};
  }
  PigBitmapRecordSource saved_;
};

TEST_F(ReferencedBitmapTest, ByDrawModeDepthAndMaskKind) {
  enum Masks { kNone, kReferenced, kInline };
  struct Row {
    uint8_t mode;
    Masks masks;
    std::string oneBit, other;
  };
  const Row rows[] = {
      {0, kNone, "HHHH", "HHHH"}, {0, kReferenced, "HHMM", "HHMM"}, {0, kInline, "HHMM", "HHMM"},
      {1, kNone, "HMHM", "HMHM"}, {1, kReferenced, "HMHM", "HHMM"}, {1, kInline, "HHMM", "HHMM"},
      {2, kNone, "HMHM", "HMHM"}, {2, kReferenced, "HMHM", "HMHM"}, {2, kInline, "HHMM", "HHMM"},
      {3, kInline, "HHMM", "HHMM"}, {4, kNone, "HHHH", "HHHH"},     {6, kInline, "HHHH", "HHHH"},
      {7, kReferenced, "MMMM", "MMMM"}, {9, kInline, "MMMM", "MMMM"},
  };
  for (const auto& row : rows)
    for (const auto& d : kDepths) {
      const Offsets at = PutRecord(1 << 16 | 7, HalfImage(d), row.masks == kReferenced ? TopHalfMask() : PigBytes{});
      PigBuilder b = ImagePicture(row.mode, d);
      b.BitmapRef(7, kSource, kDestination, kSource, at.image, at.mask,
                  row.masks == kInline ? TopHalfMask() : PigBytes{});
      EXPECT_EQ(Answers([&](int x, int y) { return HitAt(b, x, y); }), d.bits == 1 ? row.oneBit : row.other)
          << "mode " << int{row.mode} << ", masks " << row.masks << ", " << DepthName(d);
    }
}

TEST_F(ReferencedBitmapTest, InlineHitMaskHasItsOwnRectangle) {
  // A 4 x 4 hit mask for the 8 x 8 image: opaque only in its top-left quarter (image pixels 0..3, 0..3).
  std::vector<uint8_t> opaque(16, 0);
  opaque[0] = opaque[1] = opaque[4] = opaque[5] = 1;
  const Depth d{24, 0};
  const Offsets at = PutRecord(1 << 16 | 3, HalfImage(d), {});
  PigBuilder b = ImagePicture(0, d);
  b.BitmapRef(3, kSource, kDestination, {0, 0, 4, 4}, at.image, 0xFFFFFFFFu, EncodeMask(4, 4, opaque));
  EXPECT_EQ(HitAt(b, 11, 11), kHit);
  EXPECT_EQ(HitAt(b, 16, 16), 0u);
  EXPECT_EQ(HitAt(b, 15, 11), 0u);
}

TEST_F(ReferencedBitmapTest, MissingRecordCountsAsHitAndBadRecordsAsDamage) {
  const Depth d{24, 0};
  // No record 9: neither the mask nor the pixels can be tested.
  PigBuilder missing = ImagePicture(2, d);
  missing.BitmapRef(9, kSource, kDestination, kSource, 16, 0xFFFFFFFFu);
  EXPECT_EQ(HitAt(missing, 16, 16), kHit);
  PigBuilder cropped = ImagePicture(0, d);
  cropped.BitmapRef(9, kSource, kDestination, kSource, 16, 40);
  EXPECT_EQ(HitAt(cropped, 16, 16), kHit);
  // An image offset past the record, or a header that is not one, makes the picture damaged; nothing is
  // read outside the record.
  const Offsets at = PutRecord(1 << 16 | 4, HalfImage(d), TopHalfMask());
  for (uint32_t imageAt : {at.image + 100000u, at.image + 1u, 0xFFFFFFF0u}) {
    PigBuilder b = ImagePicture(2, d);
    b.BitmapRef(4, kSource, kDestination, kSource, imageAt, 0xFFFFFFFFu);
    EXPECT_EQ(HitAt(b, 16, 16), kPigDamaged) << imageAt;
  }
  // So does a bad mask where the mask is tested.
  PigBuilder badMask = ImagePicture(0, d);
  badMask.BitmapRef(4, kSource, kDestination, kSource, at.image, at.mask + 3);
  EXPECT_EQ(HitAt(badMask, 16, 16), kPigDamaged);
  // The record is loaded once for all the tests of one bitmap.
  g_loaded = 0;
  PigBuilder once = ImagePicture(1, d);
  const Offsets withMask = PutRecord(1 << 16 | 5, HalfImage(d), TopHalfMask());
  once.BitmapRef(5, kSource, kDestination, kSource, withMask.image, withMask.mask);
  EXPECT_EQ(HitAt(once, 16, 16), 0u);
  EXPECT_EQ(g_loaded, 1);
}

// ---- The pixel scan.

// Scans the DIB (as EncodeDib gives it, without a table) over the area in colours {white, black}.
uint32_t Scan(const PigBytes& dib, plat::RECT area) {
  static const uint8_t colours[] = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
  return PigScanDib(dib.data(), dib.data() + 40, dib.size() - 40, colours, 2, area);
}

PigBytes Header(int width, int height, int bits, uint32_t compression) {
  DibImage im;
  im.width = width;
  im.height = height;
  im.bits = bits;
  im.compression = compression;
  im.pixels.assign(static_cast<size_t>(width) * height, 0);
  PigBytes h = EncodeDib(im);
  h.resize(40);
  return h;
}

TEST(PixelScanTest, RunLengthEscapes) {
  // 8-bit run-length, 8 x 3, bottom row first: row 2 (the bottom) has black at x 6 after a delta over 0..5;
  // row 1 is a white encoded run; row 0 (the top) has black at x 0 in an absolute run.
  PigBytes dib = Header(8, 3, 8, 1);
  const PigBytes runs = {
      0, 2, 6, 0,   1, 1,    0, 0,           // bottom: skip 6, one black, end of line
      8, 0,         0, 0,                    // middle: eight white
      0, 3, 1, 0, 0, 0,    5, 0,  0, 1,      // top: absolute black, white, white (padded), five white, end
  };
  dib.insert(dib.end(), runs.begin(), runs.end());
  EXPECT_EQ(Scan(dib, {0, 2, 6, 3}), 0u);        // the skipped pixels are not drawn
  EXPECT_EQ(Scan(dib, {6, 2, 7, 3}), kHit);
  EXPECT_EQ(Scan(dib, {0, 1, 8, 2}), 0u);        // a white run
  EXPECT_EQ(Scan(dib, {0, 0, 1, 1}), kHit);
  EXPECT_EQ(Scan(dib, {1, 0, 8, 1}), 0u);
  EXPECT_EQ(Scan(dib, {7, 2, 8, 3}), 0u);        // the end of line leaves the rest out
}

TEST(PixelScanTest, RunLengthScanStopsPastTheAreaTopRow) {
  // Only the bottom row is there; the stream then breaks off.
  PigBytes dib = Header(4, 4, 8, 1);
  const PigBytes runs = {4, 1, 0, 0};
  dib.insert(dib.end(), runs.begin(), runs.end());
  EXPECT_EQ(Scan(dib, {0, 3, 4, 4}), kHit);
  dib[dib.size() - 4] = 4;
  dib[dib.size() - 3] = 0;  // now white
  EXPECT_EQ(Scan(dib, {0, 3, 4, 4}), 0u);
  EXPECT_EQ(Scan(dib, {0, 0, 4, 1}), kPigDamaged);  // the top row is never reached
  // A delta that moves down past the area ends the scan too.
  PigBytes jump = Header(4, 4, 8, 1);
  const PigBytes down = {0, 2, 0, 3, 4, 1};
  jump.insert(jump.end(), down.begin(), down.end());
  EXPECT_EQ(Scan(jump, {0, 3, 4, 4}), 0u);
  EXPECT_EQ(Scan(jump, {0, 0, 4, 1}), kHit);
}

TEST(PixelScanTest, OneBitRunLengthFormsCountGroupsOfPixels) {
  // Form 3 counts nibbles (4 pixels), form 4 bytes (8 pixels). A 16 x 1 row: pixels 4..7 black.
  PigBytes nibbles = Header(16, 1, 1, 3);
  const PigBytes n = {1, 0x00, 1, 0xF0, 2, 0x00, 0, 1};  // nibble 0 white, nibble 1 black, two white
  nibbles.insert(nibbles.end(), n.begin(), n.end());
  EXPECT_EQ(Scan(nibbles, {0, 0, 4, 1}), 0u);
  EXPECT_EQ(Scan(nibbles, {4, 0, 5, 1}), kHit);
  EXPECT_EQ(Scan(nibbles, {7, 0, 8, 1}), kHit);
  EXPECT_EQ(Scan(nibbles, {8, 0, 16, 1}), 0u);
  PigBytes bytes = Header(16, 1, 1, 4);
  const PigBytes b = {0, 3, 0x0F, 0x00, 0x80, 0, 0, 1};  // absolute: pixels 4..7, then 16 (past the width)
  bytes.insert(bytes.end(), b.begin(), b.end());
  EXPECT_EQ(Scan(bytes, {0, 0, 4, 1}), 0u);
  EXPECT_EQ(Scan(bytes, {4, 0, 8, 1}), kHit);
  EXPECT_EQ(Scan(bytes, {8, 0, 16, 1}), 0u);
}

TEST(PixelScanTest, EncodedImagesOfEveryDepthAgreeWithThePlainOnes) {
  // A diagonal of black on white, 9 x 7, through the builder's encoder, pixel by pixel.
  for (const auto& d : kDepths) {
    DibImage im;
    im.width = 9;
    im.height = 7;
    im.bits = d.bits;
    im.compression = d.compression;
    const bool palette = d.bits <= 8;
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x) {
        const bool black = x == y || x == 8;
        im.pixels.push_back(palette ? (black ? 1u : 0u) : (black ? 0u : 0xFFFFFFu));
      }
    const PigBytes dib = EncodeDib(im);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x)
        EXPECT_EQ(Scan(dib, {x, y, x + 1, y + 1}), x == y || x == 8 ? kHit : 0u)
            << DepthName(d) << " at " << x << ", " << y;
  }
}

TEST(PixelScanTest, WhiteByDepth) {
  struct Case {
    const char* name;
    int bits;
    PigBytes row;  // one pixel (and padding)
    uint32_t expected;
  };
  const Case cases[] = {
      {"16 bits, 5-5-5 white", 16, {0xFF, 0x7F, 0, 0}, 0},
      {"16 bits, top bit ignored", 16, {0xFF, 0xFF, 0, 0}, 0},
      {"16 bits, one blue step short", 16, {0xFE, 0x7F, 0, 0}, kHit},
      {"24 bits white", 24, {0xFF, 0xFF, 0xFF, 0}, 0},
      {"24 bits, red short", 24, {0xFF, 0xFF, 0xFE, 0}, kHit},
      {"32 bits, fourth byte ignored", 32, {0xFF, 0xFF, 0xFF, 0x12}, 0},
      {"32 bits, green short", 32, {0xFF, 0xFE, 0xFF, 0}, kHit},
  };
  for (const auto& c : cases) {
    PigBytes dib = Header(1, 1, c.bits, 0);
    dib.insert(dib.end(), c.row.begin(), c.row.end());
    EXPECT_EQ(Scan(dib, {0, 0, 1, 1}), c.expected) << c.name;
  }
  // Palette colours are compared as whole entries: a white with a nonzero fourth byte is not white.
  PigBytes dib = Header(1, 1, 8, 0);
  dib.insert(dib.end(), {0, 0, 0, 0});
  const uint8_t almost[] = {0xFF, 0xFF, 0xFF, 0x01};
  EXPECT_EQ(PigScanDib(dib.data(), dib.data() + 40, 4, almost, 1, {0, 0, 1, 1}), kHit);
  // An index past the colours given is black.
  EXPECT_EQ(PigScanDib(dib.data(), dib.data() + 40, 4, nullptr, 0, {0, 0, 1, 1}), kHit);
}

TEST(PixelScanTest, UnknownCompressionAndShortRowsCannotBeJudged) {
  PigBytes dib = Header(4, 4, 8, 5);
  dib.resize(40 + 16, 0);
  EXPECT_EQ(Scan(dib, {0, 0, 4, 4}), kPigDamaged);
  PigBytes shortRows = Header(4, 4, 8, 0);
  shortRows.resize(40 + 12, 0);
  EXPECT_EQ(Scan(shortRows, {0, 0, 4, 4}), kPigDamaged);
  // An area outside the image is empty.
  PigBytes ok = Header(4, 4, 8, 0);
  ok.resize(40 + 16, 0);
  EXPECT_EQ(Scan(ok, {4, 4, 9, 9}), 0u);
  EXPECT_EQ(Scan(ok, {-5, -5, 0, 0}), 0u);
}

}  // namespace
