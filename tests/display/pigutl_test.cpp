// Cached drawing of pictures by record id: pixel for pixel the direct drawing in every draw mode, first
// from the bitmap records and then from the cache; what the cache keeps; the budget of fill-only runs;
// the request through Display(); and the handler tables of the start-up and shutdown steps.
#include "display/pigutl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/node.h"
#include "base/record.h"
#include "display/bmcache.h"
#include "display/drawshape.h"
#include "display/pigplain.h"
#include "display/services.h"
#include "modules/services.h"
#include "platform/vinstall.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/gdicanvas.h"
#include "tests/support/piece_builder.h"
#include "tests/support/pig_builder.h"
#include "tests/support/services_fake.h"

using namespace q7test;

namespace {

// A COLORREF holds red in its lowest byte and blue in its third, so kRed is 0x0000FF and kBlue is
// 0xFF0000.
constexpr plat::COLORREF kWhite = 0xFFFFFF, kBlack = 0x000000, kRed = 0x0000FF, kBlue = 0xFF0000,
                         kGreen = 0x00FF00;
constexpr uint16_t kPictureRecordType = 52;
// The canvas must hold the largest bitmap drawn in the mode test, which ends at (10, 6), with
// untouched green left around it.
constexpr int kW = 14, kH = 8;

int g_reads;
// The read routine that was in place before CountingRead. It is a global because the I/O table
// takes a plain function pointer, which cannot carry state.
int32_t (*g_read)(OpenFileHandle, void*, int32_t, int32_t, int32_t);
int32_t CountingRead(OpenFileHandle h, void* buffer, int32_t count, int32_t origin, int32_t offset) {
  ++g_reads;
  return g_read(h, buffer, count, origin, offset);
}

// Each test adds records to piece_, then calls Open, then draws the same record with Direct and
// with Cached and compares the pixels. The direct drawing serves as the reference, so the tests
// need no expected images of their own.
class CachedDrawingTest : public GdiCanvasTest {
 protected:
  void SetUp() override {
    GdiCanvasTest::SetUp();
    NodeStoreUp();
    piece_.Root(kNodeMap);
    ASSERT_EQ(BitmapCacheInit(40), 1);
    InitPictureHandlers();
  }
  void TearDown() override {
    // The I/O table is reset first, so that the counting hook of one test does not stay in place
    // for the next.
    RecordFileIoReset();
    FreePictureHandlers();
    BitmapCacheFree();
    SetPictureLowMemoryCallback(nullptr);
    NodeStoreDown();
    GdiCanvasTest::TearDown();
  }
  // Call this before Open, which writes the piece to its file; a record added later would not be
  // in the opened world. The number returned becomes a full id through MakeRecordId(1, number), 1
  // being the slot that Open uses.
  uint16_t AddPicture(const PigBuilder& b) {
    const PigBytes bytes = b.Bytes();
    return piece_.AddRecord(kPictureRecordType, Bytes(bytes.begin(), bytes.end()));
  }
  void Open() {
    ASSERT_EQ(piece_.Write("C:\\cached.a7p", 1), 0);
    ASSERT_EQ(OpenBuiltWorld("C:\\cached.a7p", 1), 0);
  }
  // Call it once per test. A second call would store CountingRead itself in g_read, and the next
  // read would then call itself without end.
  void StartCountingReads() {
    g_read = RecordFileIo().Read;
    RecordFileIo().Read = CountingRead;
    g_reads = 0;
  }
  void Fill(plat::COLORREF c) {
    // The rectangle is larger than the canvas, so the whole canvas is covered and the rest is
    // clipped away.
    plat::HBRUSH b = plat::CreateSolidBrush(c);
    plat::RECT all{0, 0, 64, 64};
    plat::FillRect(dc_, &all, b);
    plat::DeleteObject(b);
  }
  std::vector<plat::COLORREF> Pixels() {
    std::vector<plat::COLORREF> px;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) px.push_back(plat::test::PixelAt(dc_, x, y));
    return px;
  }
  // The direct drawing of the picture's record, on green.
  std::vector<plat::COLORREF> Direct(uint16_t record, const plat::POINT* origin = nullptr) {
    // Direct and Cached start from the same green, so pixels that a mask or mode leaves alone
    // compare equal, and a wrongly painted one stands out.
    Fill(kGreen);
    PictureDrawRequest q;
    q.dc = dc_;
    q.picture = GetRecord(MakeRecordId(1, record));
    q.file = 1;
    q.origin = origin;
    EXPECT_EQ(DrawPicture(&q), 0u);
    // Gives back the hold taken by GetRecord above; the cached path takes only the id and handles
    // the record itself.
    ReleaseRecord(MakeRecordId(1, record), 0);
    return Pixels();
  }
  // Goes through the record id, so the callee loads the picture and decides what to keep. Passing
  // 0 as flags asks for no caching. On an empty cache the first call makes the entries and a
  // second one draws from them, which is why tests call it twice.
  std::vector<plat::COLORREF> Cached(uint16_t record, const plat::POINT* origin = nullptr, uint16_t flags = kCacheKeep) {
    Fill(kGreen);
    PictureCacheRequest q;
    q.recordId = MakeRecordId(1, record);
    q.dc = dc_;
    q.origin = origin;
    q.flags = flags;
    EXPECT_EQ(DrawPictureAtOrigin(&q), 0u);
    EXPECT_EQ(GetDcWindowOrigin(dc_).x, 0) << "the window origin is put back";
    return Pixels();
  }
  // Lists the entries in cache order as (record id, sub-key). Sub-key 0 stands for a picture kept
  // whole; 1 and up number the bitmaps within a picture.
  static std::vector<std::pair<uint32_t, int16_t>> Keys() {
    std::vector<std::pair<uint32_t, int16_t>> keys;
    for (int32_t i = 0; i < BitmapCacheCount(); ++i) keys.emplace_back(BitmapCacheEntryAt(i)->key, BitmapCacheEntryAt(i)->subKey);
    return keys;
  }

  plat::test::TempInstallation installation_;
  FileChannelFake channel_;
  PieceBuilder piece_;
};

// Images of 4 x 2 pixels: palette indices, or colours at 24 bits; a mask opaque but for two pixels.
std::vector<uint32_t> ImagePixels(int bits) {
  if (bits == 1) return {0, 1, 0, 1, 1, 1, 0, 0};
  if (bits == 8) return {0, 1, 2, 3, 3, 2, 1, 0};
  return {kWhite, kRed, kBlue, kBlack, kBlack, kBlue, kRed, kWhite};
}
// The two transparent pixels are the first, which is white, and the sixth, which is blue, while
// the last pixel is white and opaque. A drawing that ignored the mask and dropped white instead
// would therefore give a different picture.
const std::vector<uint8_t> kOpaque = {0, 1, 1, 1, 1, 0, 1, 1};

struct ModeCase {
  uint8_t mode;
  int bits;
  std::vector<plat::COLORREF> table;
  bool mask;
  bool byReference;
  int scale;
  bool shapeAfter;  // a second element, so the picture is not cached whole
  // Reads table[0], so a case must have at least one colour.
  std::string Name() const {
    return "mode " + std::to_string(mode) + ", " + std::to_string(bits) + " bits, table of " +
           std::to_string(table.size()) + (table[0] == kWhite ? " white first" : "") + (mask ? ", mask" : "") +
           (byReference ? ", by reference" : ", inline") + ", scale " + std::to_string(scale) +
           (shapeAfter ? ", shape after" : "");
  }
};

// Crosses 5 modes with 5 pairs of depth and table (three tables at 1 bit, one each at 8 and 24
// bits) and four two-way choices, which makes 400 pictures. All of them go into one piece, so the
// file is written and opened once.
TEST_F(CachedDrawingTest, EqualToTheDirectDrawingInEveryDrawMode) {
  const std::vector<plat::COLORREF> colours = {kWhite, kRed, kBlue, kBlack};
  // One table starts with white, one ends with it and one has none, so a rule that depends on
  // where white stands, or on whether it is there at all, gets exercised.
  const std::vector<std::vector<plat::COLORREF>> oneBitTables = {{kWhite, kRed}, {kBlack, kWhite}, {kBlue, kBlack}};
  struct BitmapRecord {
    uint16_t number;
    BitmapRecordOffsets offsets;
  };
  std::vector<ModeCase> cases;
  // Runs parallel to cases: pictures[i] is the record built for cases[i], so both must be appended
  // together.
  std::vector<uint16_t> pictures;
  // First index the depth, second whether the record has a mask. These six records are shared by
  // all pictures that refer to a bitmap by number.
  BitmapRecord records[3][2];
  const int depths[3] = {1, 8, 24};
  for (int d = 0; d < 3; ++d)
    for (int m = 0; m < 2; ++m)
      records[d][m].number = AddBitmapRecord(piece_, EncodePictureImage(4, 2, depths[d], ImagePixels(depths[d])),
                                             m ? EncodeMask(4, 2, kOpaque) : Bytes{}, &records[d][m].offsets);
  for (uint8_t mode : {0, 1, 2, 3, 4})
    for (int d = 0; d < 3; ++d)
      for (const auto& table : depths[d] == 1 ? oneBitTables : std::vector<std::vector<plat::COLORREF>>{colours})
        for (bool mask : {false, true})
          for (bool byReference : {false, true})
            for (int scale : {1, 2})
              for (bool shapeAfter : {false, true}) {
                const ModeCase c{mode, depths[d], table, mask, byReference, scale, shapeAfter};
                PigBuilder b({0, 0, kW, kH});
                // Both fill colours are set because a 1-bit bitmap can be drawn with them in place
                // of its table.
                b.ColourTable(table).FillFore(kRed).FillBack(kWhite).FrameOff().DrawMode(mode);
                // At scale 1 the 4 x 2 image lands on {2, 2, 6, 4}, at scale 2 on {2, 2, 10, 6},
                // so the cached bitmap is tested both unscaled and stretched.
                const plat::RECT destination{2, 2, 2 + 4 * scale, 2 + 2 * scale};
                if (byReference) {
                  const BitmapRecord& r = records[d][mask ? 1 : 0];
                  b.BitmapRef(r.number, {0, 0, 4, 2}, destination, destination, r.offsets.image, r.offsets.mask);
                } else {
                  b.BitmapInline({0, 0, 4, 2}, destination,
                                 EncodePictureImage(4, 2, depths[d], ImagePixels(depths[d])),
                                 mask ? EncodeMask(4, 2, kOpaque) : PigBytes{});
                }
                // The rectangle covers the bitmap's top left corner from (2, 2), so a wrong
                // drawing order would show. Mode and colour are set anew so that it looks the same
                // in every case.
                if (shapeAfter) b.DrawMode(0).FillFore(kBlue).Rect({1, 1, 4, 3});
                cases.push_back(c);
                pictures.push_back(AddPicture(b));
              }
  Open();
  Canvas(kW, kH);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name());
    const std::vector<plat::COLORREF> direct = Direct(pictures[i]);
    EXPECT_EQ(Cached(pictures[i]), direct) << "the first drawing, which fills the cache";
    EXPECT_EQ(Cached(pictures[i]), direct) << "the drawing from the cache";
    // Each case starts with an empty cache, so its first cached drawing really makes the entry and
    // no earlier case can crowd it out.
    BitmapCacheFlush();
  }
}

// A 1-bit bitmap's drawing leaves the fill colours in the colour table, and the next palette image
// of the picture is drawn with them; shapes go between.
TEST_F(CachedDrawingTest, EqualToTheDirectDrawingForAMixedPicture) {
  // The 8-bit image has to be cached with the colours that the 1-bit one left behind, so the
  // cached path must repeat that side effect and not only the pixels. The final inverse rectangle
  // overlaps both the oval and the second bitmap, and so depends on everything drawn before it.
  PigBuilder b({0, 0, kW, kH});
  b.ColourTable({kWhite, kRed, kBlue, kBlack}).FillFore(kBlue).FillBack(kWhite).DrawMode(kModeTransparent);
  b.Oval({0, 0, 9, 6});
  b.BitmapInline({0, 0, 4, 2}, {1, 1, 5, 3}, EncodePictureImage(4, 2, 1, ImagePixels(1)));
  b.DrawMode(kModeCropped).BitmapInline({0, 0, 4, 2}, {6, 3, 14, 7}, EncodePictureImage(4, 2, 8, ImagePixels(8)),
                                        EncodeMask(4, 2, kOpaque));
  b.DrawMode(kModeInverse).Rect({4, 2, 10, 8});
  const uint16_t picture = AddPicture(b);
  Open();
  Canvas(kW, kH);
  const std::vector<plat::COLORREF> direct = Direct(picture);
  EXPECT_EQ(Cached(picture), direct);
  EXPECT_EQ(Cached(picture), direct);
  // The sub-keys are 1 and 2 although an oval comes first: only bitmaps are numbered, not
  // elements.
  EXPECT_EQ(Keys(), (std::vector<std::pair<uint32_t, int16_t>>{{MakeRecordId(1, picture), 1}, {MakeRecordId(1, picture), 2}}));
}

TEST_F(CachedDrawingTest, SecondDrawingLoadsNoBitmapRecord) {
  BitmapRecordOffsets offsets;
  const uint16_t first = AddBitmapRecord(piece_, EncodePictureImage(4, 2, 24, ImagePixels(24)), {}, &offsets);
  // This overwrites the offsets of the first record. Both records hold an image of the same size
  // and depth and no mask, so one image offset serves for both.
  const uint16_t second = AddBitmapRecord(piece_, EncodePictureImage(4, 2, 24, ImagePixels(24)), {}, &offsets);
  PigBuilder two({0, 0, kW, kH});
  two.BitmapRef(first, {0, 0, 4, 2}, {0, 0, 4, 2}, {0, 0, 4, 2}, offsets.image)
      .BitmapRef(second, {0, 0, 4, 2}, {6, 4, 10, 6}, {6, 4, 10, 6}, offsets.image);
  const uint16_t picture = AddPicture(two);
  Open();
  Canvas(kW, kH);
  const std::vector<plat::COLORREF> direct = Direct(picture);
  // The direct drawing has just loaded the bitmap records. Without the purge the first cached
  // drawing could find them in memory, and the check for reads above zero would fail.
  PurgeAllCachedRecords();
  StartCountingReads();
  EXPECT_EQ(Cached(picture), direct);
  EXPECT_GT(g_reads, 0) << "the first drawing reads the bitmap records";
  EXPECT_EQ(LoadedRecordHandle(MakeRecordId(1, first)), 0) << "a cached bitmap's record is let go";
  const RecordId id = MakeRecordId(1, picture);
  EXPECT_EQ(Keys(), (std::vector<std::pair<uint32_t, int16_t>>{{id, 1}, {id, 2}}));
  // Only the second drawing is counted from here. Zero reads also means that the picture record
  // itself did not have to be read again.
  g_reads = 0;
  EXPECT_EQ(Cached(picture), direct);
  EXPECT_EQ(g_reads, 0) << "every bitmap came from the cache";
  EXPECT_EQ(LoadedRecordHandle(MakeRecordId(1, first)), 0);
  EXPECT_EQ(LoadedRecordHandle(MakeRecordId(1, second)), 0);
}

// A one-bitmap picture is kept whole and placed as the picture, wherever its bitmap stands in it and
// wherever the picture is drawn.
TEST_F(CachedDrawingTest, OneBitmapPictureBecomesTheWholePictureEntry) {
  // The bitmap stands 2 right and 3 down from the picture's corner. An entry that held only the
  // bitmap's pixels but was placed at the picture's corner would come out shifted by that much.
  PigBuilder b({3, 1, 13, 7});
  b.Origin({0, 0, 10, 6}).BitmapInline({0, 0, 4, 2}, {2, 3, 6, 5}, EncodePictureImage(4, 2, 24, ImagePixels(24)));
  const uint16_t picture = AddPicture(b);
  Open();
  Canvas(kW, kH);
  const RecordId id = MakeRecordId(1, picture);
  const plat::POINT at{1, 0};
  for (const plat::POINT* origin : {static_cast<const plat::POINT*>(nullptr), &at}) {
    SCOPED_TRACE(origin ? "at (1, 0)" : "at the placement");
    // Without the flush the second origin would be served from the entry made for the first, and
    // its making would go untested.
    BitmapCacheFlush();
    const std::vector<plat::COLORREF> direct = Direct(picture, origin);
    EXPECT_EQ(Cached(picture, origin), direct);
    EXPECT_EQ(Keys(), (std::vector<std::pair<uint32_t, int16_t>>{{id, 0}}));
    EXPECT_EQ(Cached(picture, origin), direct) << "drawn from the whole-picture entry";
  }
  // Removal takes only the record id, so the entry must be filed under the picture's own id for
  // this to find it.
  BitmapCacheRemove(id);
  EXPECT_EQ(BitmapCacheCount(), 0) << "a picture's unloading finds its whole entry";
}

// The record-id forms of the clipped drawings cut every element to the clip as the picture-block forms do
// (a clip on the doubled bitmap's pixel pairs, where the direct drawing's cut of the source is exact).
TEST_F(CachedDrawingTest, ClippedDrawingOfARecord) {
  // In the picture's coordinates the clip runs from x = 4 to 8 and the doubled bitmap starts at 2,
  // so it takes in source columns 1 and 2 whole. The blue rectangle crosses the clip's left edge
  // and lies partly under the bitmap, so shapes and bitmaps both get cut.
  PigBuilder b({0, 0, kW, kH});
  b.ColourTable({kWhite, kRed, kBlue, kBlack}).FrameOff().FillFore(kBlue).Rect({0, 0, 6, 6});
  b.BitmapInline({0, 0, 4, 2}, {2, 2, 10, 6}, EncodePictureImage(4, 2, 8, ImagePixels(8)));
  const uint16_t picture = AddPicture(b);
  Open();
  Canvas(kW, kH);
  const RecordId id = MakeRecordId(1, picture);
  // shifted is a moved 1 to the right, the same displacement that the point form receives as {1,
  // 0}, so both forms are tested with a shift that is not zero.
  const plat::RECT clip{4, 2, 8, 6}, a{4, 2, 8, 6}, shifted{5, 2, 9, 6};
  for (bool offset : {false, true}) {
    SCOPED_TRACE(offset ? "the offset form" : "the point form");
    // Both forms draw the same record, so the second one would otherwise start with the entries of
    // the first.
    BitmapCacheFlush();
    Fill(kGreen);
    PictureDrawRequest direct;
    MemHandle block = GetRecord(id);
    if (offset)
      DrawPictureClippedOffset(dc_, block, 1, &a, &shifted, &direct);
    else
      DrawPictureClipped(dc_, block, 1, {1, 0}, &clip, &direct);
    ReleaseRecord(id, 0);
    const std::vector<plat::COLORREF> expected = Pixels();
    // Pass 0 makes the entries under a clip and pass 1 draws from them, so an entry that had kept
    // only the clipped part or the wrong position would show here.
    for (int pass = 0; pass < 2; ++pass) {
      Fill(kGreen);
      PictureCacheRequest q;
      q.flags = kCacheKeep;
      EXPECT_EQ(offset ? DrawRecordClippedOffset(dc_, id, &a, &shifted, &q) : DrawRecordClipped(dc_, id, {1, 0}, &clip, &q),
                0u);
      EXPECT_EQ(Pixels(), expected) << "pass " << pass;
      EXPECT_EQ(q.clipCallback, nullptr) << "the request's own clip is put back";
    }
  }
}

TEST_F(CachedDrawingTest, WithoutCachingItDrawsDirectly) {
  PigBuilder b({0, 0, kW, kH});
  b.ColourTable({kWhite, kRed, kBlue, kBlack}).BitmapInline({0, 0, 4, 2}, {1, 1, 9, 5}, EncodePictureImage(4, 2, 8, ImagePixels(8)));
  const uint16_t picture = AddPicture(b);
  Open();
  Canvas(kW, kH);
  const std::vector<plat::COLORREF> direct = Direct(picture);
  EXPECT_EQ(Cached(picture, nullptr, 0), direct) << "caching not asked for";
  EXPECT_EQ(BitmapCacheCount(), 0);
  // A size of 0 turns the cache off. The request below still carries kCacheKeep, so it shows that
  // the flag alone is not enough to cache anything.
  ASSERT_EQ(BitmapCacheInit(0), 1);
  EXPECT_EQ(Cached(picture), direct) << "the cache is off";
  EXPECT_EQ(BitmapCacheCount(), 0);
}

TEST_F(CachedDrawingTest, FillOnlyRunsUnderABudget) {
  BitmapRecordOffsets offsets;
  const uint16_t bitmap = AddBitmapRecord(piece_, EncodePictureImage(4, 2, 24, ImagePixels(24)), {}, &offsets);
  PigBuilder b({0, 0, kW, kH});
  // The rectangle is a second element and keeps the picture from being cached whole, so the entry
  // examined below belongs to the bitmap.
  b.BitmapRef(bitmap, {0, 0, 4, 2}, {0, 0, 8, 4}, {0, 0, 8, 4}, offsets.image).Rect({0, 0, 2, 2});
  const uint16_t picture = AddPicture(b);
  // Sizes the format allows whose bytes overflow 32 bits: 65535 x 65535 at 4 bytes a pixel.
  PigBuilder huge({0, 0, kW, kH});
  // In 32 bits the size, 17179344900 bytes, would wrap to 4294443012, which is still below the
  // largest 32-bit budget. A narrow count would therefore let this bitmap through.
  huge.BitmapInline({0, 0, 1, 1}, {-32768, -32768, 32767, 32767}, EncodePictureImage(1, 1, 24, {kRed}));
  const uint16_t hugePicture = AddPicture(huge);
  Open();
  const RecordId id = MakeRecordId(1, picture);
  const uint32_t pictureBytes = RecordSize(id, 1), bitmapBytes = RecordSize(MakeRecordId(1, bitmap), 1);
  ASSERT_GT(pictureBytes, 0u);
  // No DC is set, so the run only fills the cache. The budget travels as a pointer in userValue
  // and is reduced in place, and a null pointer arrives as 0.
  auto run = [](RecordId record, uint32_t* budget, uint16_t flags) {
    PictureCacheRequest q;
    q.recordId = record;
    q.flags = flags;
    q.userValue = reinterpret_cast<uintptr_t>(budget);
    return DrawPictureCached(&q);
  };
  // One byte short of the picture and bitmap records together: the picture's charge fits and the
  // bitmap's does not, so the run must stop before it makes an entry.
  uint32_t budget = pictureBytes + bitmapBytes - 1;
  EXPECT_EQ(run(id, &budget, kCacheCharge | kCacheKeep), kPigBudget) << "below the first bitmap";
  EXPECT_EQ(BitmapCacheCount(), 0);
  budget = 1u << 20;
  EXPECT_EQ(run(id, &budget, kCacheCharge | kCacheKeep), 0u);
  ASSERT_EQ(BitmapCacheCount(), 1);
  // The entry holds the bitmap at its size on the screen, 8 x 4 and not the 4 x 2 of the source,
  // so it takes 128 bytes.
  const uint32_t entryBytes = BitmapCacheEntryAt(0)->size;
  EXPECT_EQ(entryBytes, 8u * 4 * 4) << "8 x 4 at the screen's 32 bits";
  EXPECT_EQ(budget, (1u << 20) - pictureBytes - entryBytes) << "the bitmap record's bytes come back once it is cached";
  EXPECT_EQ(LoadedRecordHandle(MakeRecordId(1, bitmap)), 0);
  const uint32_t before = budget;
  // The picture record is charged again on each run, while the bitmap, already in the cache, adds
  // neither its record nor its entry to the charge.
  EXPECT_EQ(run(id, &budget, kCacheCharge | kCacheKeep), 0u);
  EXPECT_EQ(budget, before - pictureBytes) << "a cached bitmap costs nothing more";

  budget = 0xFFFFFFFFu;
  const RecordId hugeId = MakeRecordId(1, hugePicture);
  EXPECT_EQ(run(hugeId, &budget, kCacheCharge | kCacheKeep), kPigBudget) << "the bytes counted in 64 bits";
  EXPECT_EQ(run(hugeId, nullptr, kCacheKeep), kPigNoMemory) << "without a budget the bitmap cannot be made";
  EXPECT_EQ(BitmapCacheCount(), 1);
  BitmapCacheFlush();
  // kCacheCharge with a null budget has to skip the counting instead of following the pointer, and
  // the bitmap is still cached.
  EXPECT_EQ(run(id, nullptr, kCacheCharge | kCacheKeep), 0u) << "no budget to count against";
  EXPECT_EQ(BitmapCacheCount(), 1);
}

TEST_F(CachedDrawingTest, Results) {
  PigBuilder missing({0, 0, kW, kH});
  missing.BitmapRef(900, {0, 0, 2, 1}, {0, 0, 2, 1}, {0, 0, 2, 1}, 0);
  const uint16_t picture = AddPicture(missing);
  // Three bytes cannot hold a picture header, so opening must fail before any element is read.
  const uint16_t damaged = piece_.AddRecord(kPictureRecordType, Bytes{0, 0, 1});
  Open();
  Canvas(kW, kH);
  struct Case {
    const char* what;
    RecordId record;
    uint32_t result;
  } cases[] = {
      {"a bitmap record that is not there", MakeRecordId(1, picture), kPigRecordMissing},
      {"a picture record too short for its header", MakeRecordId(1, damaged), kPigCannotOpen},
      {"a picture record that is not there (no error recorded)", MakeRecordId(1, 999), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PictureCacheRequest q;
    q.recordId = c.record;
    q.dc = dc_;
    q.flags = kCacheKeep;
    EXPECT_EQ(DrawPictureCached(&q), c.result);
  }
}

// Counts the prepare calls by their argument: 2 when a budget is being charged, 1 for a plain
// preload.
int g_prepared[3];
int g_created;

// Without a DC a media record's object is made, attached to the icon, loaded and asked to prepare its
// data by the flags; with no media module present nothing is prepared and nothing fails.
TEST_F(CachedDrawingTest, MediaPreparedByFillOnlyRuns) {
  ScopedServices<ModulesServices> modules{Modules()};
  PigBuilder b({0, 0, kW, kH});
  b.Media({0, 0, 4, 4}, false, {0, 0, 0, 0}, {1, 2, 3, 4});
  const uint16_t picture = AddPicture(b);
  Open();
  auto run = [&](uint16_t flags) {
    uint32_t budget = 1u << 20;
    PictureCacheRequest q;
    q.recordId = MakeRecordId(1, picture);
    q.flags = flags;
    q.userValue = reinterpret_cast<uintptr_t>(&budget);
    q.iconId = 0x10005;
    return DrawPictureCached(&q);
  };
  // Runs before the stubs below are installed, so it covers the case where the media entries have
  // not been filled in.
  EXPECT_EQ(run(kCacheCharge | kCacheKeep), 0u) << "no media module";
  // Only its address is used, as a non-null object to pass around. The stubs are lambdas without
  // captures, since the service table takes plain function pointers, and so they report through
  // globals.
  static char object;
  Modules().MediaObjectCreate = []() -> MediaObject* {
    ++g_created;
    return reinterpret_cast<MediaObject*>(&object);
  };
  // The stubs answer 2 for a wrong icon or wrong data, so that a mix-up on the way does not pass
  // as a success.
  Modules().MediaBind = [](MediaObject*, uint32_t icon) -> int32_t { return icon == 0x10005 ? 0 : 2; };
  Modules().MediaLoadData = [](MediaObject*, const uint8_t* data, int32_t length) -> int32_t {
    return length == 4 && data[0] == 1 ? 0 : 2;
  };
  Modules().MediaObjectPrepare = [](MediaObject*, int32_t how) -> int32_t {
    ++g_prepared[how];
    return 0;
  };
  Modules().MediaObjectRelease = [](MediaObject*) {};
  struct Case {
    uint16_t flags;
    int withinBudget, plain;
  } cases[] = {{kCacheCharge, 1, 0}, {kCachePreloadMedia, 0, 1}, {kCacheKeep, 0, 0}};
  // kCacheKeep alone still creates the object but prepares nothing, which shows that the
  // preparation depends on the other two flags.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    g_prepared[1] = g_prepared[2] = g_created = 0;
    EXPECT_EQ(run(c.flags), 0u);
    EXPECT_EQ(g_created, 1);
    EXPECT_EQ(g_prepared[2], c.withinBudget);
    EXPECT_EQ(g_prepared[1], c.plain);
  }
  // A failure to attach the icon must come out of the whole run, translated from the media
  // module's number 8009 to the picture result 24.
  Modules().MediaBind = [](MediaObject*, uint32_t) -> int32_t { return 8009; };
  EXPECT_EQ(run(kCacheCharge), 24u) << "the media object's error as a picture result";
}

// The preload's request through Display(): a picture named by its record fills the cache, and the
// unload's request empties its entries.
TEST_F(CachedDrawingTest, PreloadAndUnloadThroughDisplay) {
  ScopedServices<DisplayServices> display{Display()};
  // Installed after the scoped copy of the display services, so the test changes the table only
  // while that object is alive.
  InstallPicturePlainServices();
  PigBuilder b({0, 0, kW, kH});
  b.BitmapInline({0, 0, 4, 2}, {0, 0, 4, 2}, EncodePictureImage(4, 2, 24, ImagePixels(24)));
  const uint16_t picture = AddPicture(b);
  Open();
  uint32_t budget = 1u << 20;
  DrawRequest q;
  q.record = MakeRecordId(1, picture);
  q.flags = kDrawCharge | kDrawKeepCached;
  q.budget = &budget;
  EXPECT_EQ(Display().DrawPictureAtOrigin(&q), 0);
  // The picture consists of a single bitmap, so its entry is the whole-picture one with sub-key 0.
  EXPECT_EQ(Keys(), (std::vector<std::pair<uint32_t, int16_t>>{{q.record, 0}}));
  EXPECT_LT(budget, 1u << 20);
  // The same request is used again with only its flags changed: the record id names the entries to
  // drop, and nothing is drawn.
  q.flags = kDrawUnload;
  EXPECT_EQ(Display().DrawPictureAtOrigin(&q), 0);
  EXPECT_EQ(BitmapCacheCount(), 0);
}

TEST_F(CachedDrawingTest, TablesOfTheStartUpSteps) {
  PigHandlerTable* base = BasePictureDrawTable();
  ASSERT_NE(base, nullptr);
  PigHandlerTable direct;
  InitPictureDrawHandlers(&direct);
  // The tables hold function pointers, so comparing entries shows which handlers two tables share
  // without drawing anything.
  EXPECT_EQ(base->entries[kPigRect], direct.entries[kPigRect]) << "the base table is the drawing table";
  PigHandlerTable cached;
  InitPictureCachedHandlers(&cached);
  // These twelve opcodes draw something, so each needs a handler of its own for cached runs. State
  // opcodes such as the fill colour only change settings and can serve both tables.
  for (uint16_t op : {kPigRect, kPigLine, kPigOval, kPigRoundRect, kPigPie, kPigArc, kPigPoly, kPigText, kPigOle,
                      kPigBitmapRef, kPigBitmapInline, kPigImage})
    EXPECT_NE(cached.entries[op], direct.entries[op]) << "opcode " << op;
  EXPECT_EQ(cached.entries[kPigFillFore], direct.entries[kPigFillFore]) << "the state handlers are shared";
  // TearDown calls this again, so freeing has to bear a second call. After it the base table is
  // reported as null, not as a stale pointer.
  FreePictureHandlers();
  EXPECT_EQ(BasePictureDrawTable(), nullptr);
}

}  // namespace
