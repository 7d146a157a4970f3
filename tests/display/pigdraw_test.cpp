// Drawing pictures into a 32-bit memory DC: placement and the origin shift, the bitmap passes by draw
// mode, depth and mask, the source cut, the per-drawing handler entries and the retry on low memory.
#include "display/pigdraw.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/node.h"
#include "base/record.h"
#include "display/drawshape.h"
#include "platform/vinstall.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/gdicanvas.h"
#include "tests/support/piece_builder.h"
#include "tests/support/pig_builder.h"

using namespace q7test;

namespace {

// Builds small pictures with PigBuilder, draws them into the canvas DC and checks result codes,
// handler counts and the pixels left behind. A test calls Canvas first, sets only the request
// fields it cares about, and hands builder and request to Draw, which adds the DC, the picture
// block and the origin. The handlers are lambdas without captures, so what they count or record
// lives in static or namespace variables that are reset before drawing. Colours are COLORREF
// values, with red in the low byte, so 0x0000FF is red and 0xFF0000 is blue.
constexpr plat::COLORREF kWhite = 0xFFFFFF, kBlack = 0x000000, kRed = 0x0000FF, kBlue = 0xFF0000,
                         kGreen = 0x00FF00;

class PigDrawTest : public GdiCanvasTest {
 protected:
  void Fill(plat::COLORREF c) {
    plat::HBRUSH b = plat::CreateSolidBrush(c);
    // 64 x 64 is larger than the canvases used here. The rectangle is in logical units, so this
    // relies on being called before the DC's origin is moved.
    plat::RECT all{0, 0, 64, 64};
    plat::FillRect(dc_, &all, b);
    plat::DeleteObject(b);
  }
  // The request is taken by value, so the DC, picture and origin written here never reach the
  // caller's copy and one request can serve several draws. The DC itself is not restored, which
  // lets a test look at the origin a drawing left. The picture block belongs to this call and is
  // freed once the result is held.
  uint32_t Draw(const PigBuilder& b, const plat::POINT* origin = nullptr, PictureDrawRequest q = {}) {
    MemHandle pic = b.Block();
    q.dc = dc_;
    q.picture = pic;
    q.origin = origin;
    const uint32_t r = DrawPicture(&q);
    MemFree(pic);
    return r;
  }
  plat::COLORREF At(int x, int y) { return plat::test::PixelAt(dc_, x, y); }
  // The device rectangle the red pixels cover (empty when none).
  plat::RECT RedBox() {
    // Starts inside out, so the first red pixel sets all four sides. Right and bottom are
    // exclusive, hence the + 1 below; with no red pixel the box stays {64, 64, -1, -1} and matches
    // no expected rectangle.
    plat::RECT r{64, 64, -1, -1};
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x)
        if (At(x, y) == kRed) {
          r.left = std::min<int>(r.left, x);
          r.top = std::min<int>(r.top, y);
          r.right = std::max<int>(r.right, x + 1);
          r.bottom = std::max<int>(r.bottom, y + 1);
        }
    return r;
  }
};

PigBuilder RedSquare(plat::RECT placement, plat::RECT origin, plat::RECT square) {
  PigBuilder b(placement);
  // The frame is on by default and black, so it is switched off here: otherwise it would cover the
  // square's edge and the red box would come out too small.
  b.Origin(origin).FrameOff().FillFore(kRed).Rect(square);
  return b;
}

TEST_F(PigDrawTest, PlacementAndOriginShift) {
  // Expected position = square + target - origin frame corner - window origin of the DC, where the
  // target is the point if given, else the placement corner. "Origin frame elsewhere": x = 2 + 10
  // - 2 = 10, y = 3 + 5 - 3 = 5. "Scrolled DC at a point": x = 2 + 6 - (-3) = 11, y = 3 + 6 - 1 =
  // 8.
  struct Case {
    const char* what;
    plat::RECT placement, origin;
    bool withPoint;
    plat::POINT point;
    plat::POINT dcOrigin;  // the window origin the caller's DC already has
    plat::RECT expect;     // device pixels
  } cases[] = {
      {"at its own place", {0, 0, 20, 20}, {0, 0, 20, 20}, false, {}, {0, 0}, {2, 3, 7, 8}},
      {"placement moved", {10, 5, 30, 25}, {0, 0, 20, 20}, false, {}, {0, 0}, {12, 8, 17, 13}},
      {"origin frame elsewhere", {10, 5, 30, 25}, {2, 3, 22, 23}, false, {}, {0, 0}, {10, 5, 15, 10}},
      {"at a point", {10, 5, 30, 25}, {0, 0, 20, 20}, true, {20, 1}, {0, 0}, {22, 4, 27, 9}},
      {"scrolled DC", {10, 5, 30, 25}, {0, 0, 20, 20}, false, {}, {4, 2}, {8, 6, 13, 11}},
      {"scrolled DC at a point", {0, 0, 20, 20}, {0, 0, 20, 20}, true, {6, 6}, {-3, 1}, {11, 8, 16, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Canvas(40, 40);
    plat::SetWindowOrgEx(dc_, c.dcOrigin.x, c.dcOrigin.y, nullptr);
    EXPECT_EQ(Draw(RedSquare(c.placement, c.origin, {2, 3, 7, 8}), c.withPoint ? &c.point : nullptr), 0u);
    plat::RECT got = RedBox();
    EXPECT_EQ(got.left, c.expect.left);
    EXPECT_EQ(got.top, c.expect.top);
    EXPECT_EQ(got.right, c.expect.right);
    EXPECT_EQ(got.bottom, c.expect.bottom);
    plat::POINT after{};
    plat::GetWindowOrgEx(dc_, &after);
    EXPECT_EQ(after.x, c.dcOrigin.x) << "the caller's origin is put back";
    EXPECT_EQ(after.y, c.dcOrigin.y);
  }
}

TEST_F(PigDrawTest, OutputOnlyKeepsTheShiftAndSkipsText) {
  Canvas(40, 40);
  PigBuilder b({10, 10, 30, 30});
  b.Origin({0, 0, 20, 20}).RawLong(kPigText, PigBytes(12, 0));
  // Static because a lambda without captures can still reach it; set to zero separately since a
  // static initializer runs only once.
  static int texts;
  texts = 0;
  PictureDrawRequest q;
  q.textHandler = [](PictureContext*) -> uint32_t { ++texts; return 0; };
  q.outputOnly = 1;
  EXPECT_EQ(Draw(b, nullptr, q), 0u);
  EXPECT_EQ(texts, 0);
  plat::POINT after{};
  plat::GetWindowOrgEx(dc_, &after);
  // The shift stays in the DC: origin frame 0 minus placement 10 gives a window origin of -10,
  // which puts logical 0 at device 10.
  EXPECT_EQ(after.x, -10);
  EXPECT_EQ(after.y, -10);
  q.outputOnly = 0;
  // The first drawing left its shift behind, so it is cleared by hand before the DC is used again.
  plat::SetWindowOrgEx(dc_, 0, 0, nullptr);
  EXPECT_EQ(Draw(b, nullptr, q), 0u);
  EXPECT_EQ(texts, 1);
}

TEST_F(PigDrawTest, ClipCallbackSkipsEveryRecord) {
  Canvas(20, 20);
  const std::string before = Art();
  PigBuilder b({0, 0, 20, 20});
  const PigBytes image = EncodePictureImage(2, 2, 24, {kRed, kRed, kRed, kRed});
  b.FillFore(kRed).Rect({1, 1, 9, 9}).Oval({2, 2, 8, 8}).Line({0, 0}, {19, 19}).Poly({0, 0, 5, 5}, {{0, 0}, {5, 0}, {5, 5}});
  b.BitmapInline({0, 0, 2, 2}, {10, 10, 12, 12}, image);
  static std::vector<plat::RECT> asked;
  asked.clear();
  PictureDrawRequest q;
  // Returning 0 means nothing of the rectangle is visible, so the record is skipped. The rectangle
  // is stored by value for checking after the drawing is over.
  q.clipCallback = [](const plat::RECT* r, uintptr_t, plat::RECT*) -> int {
    asked.push_back(*r);
    return 0;
  };
  EXPECT_EQ(Draw(b, nullptr, q), 0u);
  EXPECT_EQ(Art(), before);
  // One question for each of the five records, in picture order, so index 4 is the bitmap. Its
  // destination starts at x 10 and its source at 0, which tells the two apart.
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_EQ(asked[4].left, 10) << "a bitmap is asked with its destination";
}

// The bitmap passes: draw modes x 1, 8 and 24 bits x with and without a mask, over a green destination.
// The image is four pixels wide, drawn 1:1; its first pixel is white and masked out.
struct ModeCase {
  uint8_t mode;
  int bits;
  bool mask;
};

// The complement also sets the unused top byte, so it is cut to 24 bits: green 0x00FF00 becomes
// 0xFF00FF.
plat::COLORREF Not(plat::COLORREF c) { return ~c & 0xFFFFFF; }

// What one pixel becomes: image colour i over destination d, opaque in the mask or not.
plat::COLORREF Expected(const ModeCase& c, plat::COLORREF i, plat::COLORREF d, bool opaque, int index) {
  const bool oneBit = c.bits == 1;
  switch (c.mode) {
    // Without the one-bit key, the mask pass leaves white where opaque and the destination where
    // not, and the image is then ANDed in. An opaque pixel gives white & i = i. A masked-out pixel
    // gives d & i, which is the untouched destination only if the image is white there; that is
    // why the test image has white under the clear mask pixel.
    case kModeCropped:
    case kModeTransparent:
      if (oneBit && c.mode == kModeTransparent)  // the colour table's entry 0 is white: keyed by it
        return index == 0 ? d : (kWhite & i);
      if (c.mask) return (opaque ? kWhite : d) & i;
      return i;
    // White leaves the destination alone: Not(0xFFFFFF ^ 0x00FF00) = 0x00FF00. Red over green
    // gives Not(0x00FFFF) = 0xFF0000, blue. The mask plays no part, and one-bit images follow the
    // same formula with their fill colours.
    case kModeInverse: return Not(i ^ d);
    // White keeps the destination and black turns it white; red over green gives 0xFFFF00 |
    // 0x00FF00 = 0xFFFF00. A one-bit image goes by index instead, so index 1 becomes white
    // whatever the fore colour is.
    case kModeErase:
      if (oneBit) return index == 0 ? d : kWhite;
      return Not(i) | d;
    default: return i;
  }
}

TEST_F(PigDrawTest, BitmapTable) {
  const std::vector<plat::COLORREF> table = {kWhite, kRed, kBlue, kBlack};
  for (uint8_t mode : {0, 1, 2, 3, 4, 7, 8, 9})
    for (int bits : {1, 8, 24})
      for (bool mask : {false, true}) {
        const ModeCase c{mode, bits, mask};
        SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(bits) + " bits" +
                     (mask ? ", mask" : ""));
        // A new canvas for each combination, so the destination is plain green again and no
        // earlier result shows through.
        Canvas(10, 6);
        Fill(kGreen);
        std::vector<uint32_t> px;
        std::vector<plat::COLORREF> colour;
        // One-bit pixels take the fill colours, not the table: 0 is the back colour and 1 the fore
        // colour. At 8 bits the pixels index the table, and at 24 bits they are the colours
        // themselves.
        if (bits == 1) {
          px = {0, 1, 0, 1};
          colour = {kWhite, kRed, kWhite, kRed};  // back and fore fill colours
        } else if (bits == 8) {
          px = {0, 1, 2, 3};
          colour = table;
        } else {
          px = {kWhite, kRed, kBlue, kBlack};
          colour = table;
        }
        PigBuilder b({0, 0, 10, 6});
        b.ColourTable(table).FillFore(kRed).FillBack(kWhite).DrawMode(mode);
        const std::vector<uint8_t> opaque = {0, 1, 1, 1};
        b.BitmapInline({0, 0, 4, 1}, {2, 2, 6, 3}, EncodePictureImage(4, 1, bits, px), mask ? EncodeMask(4, 1, opaque) : PigBytes{});
        ASSERT_EQ(Draw(b), 0u);
        // The last argument is a true index only for palette images; at 24 bits it is a colour,
        // which does no harm because Expected reads it for one-bit images alone.
        for (int x = 0; x < 4; ++x)
          EXPECT_EQ(At(2 + x, 2), Expected(c, colour[static_cast<size_t>(x)], kGreen, opaque[static_cast<size_t>(x)] != 0,
                                           static_cast<int>(px[static_cast<size_t>(x)])))
              << "pixel " << x;
        EXPECT_EQ(At(1, 2), kGreen) << "outside the destination";
        EXPECT_EQ(At(6, 2), kGreen);
      }
}

TEST_F(PigDrawTest, OneBitTransparentWithoutWhiteEntryCopies) {
  Canvas(10, 6);
  Fill(kGreen);
  PigBuilder b({0, 0, 10, 6});
  // The table has no white entry to key on, so index 0 is painted in the back colour, blue. Were
  // it treated as transparent, the first pixel would stay green.
  b.ColourTable({kBlue, kBlack}).FillFore(kRed).FillBack(kBlue).DrawMode(kModeTransparent);
  b.BitmapInline({0, 0, 2, 1}, {0, 0, 2, 1}, EncodePictureImage(2, 1, 1, {0, 1}));
  ASSERT_EQ(Draw(b), 0u);
  EXPECT_EQ(At(0, 0), kBlue);
  EXPECT_EQ(At(1, 0), kRed);
}

TEST_F(PigDrawTest, SourceCutAndDegenerateRectangles) {
  // An 8 x 1 image of distinct colours drawn 2:1 with the clip giving its right half: the source is cut
  // to the visible part, so the same pixels land where the whole drawing would put them.
  const std::vector<plat::COLORREF> colours = {kRed, kBlue, kBlack, kGreen, kRed, kBlue, kBlack, kGreen};
  const PigBytes image = EncodePictureImage(8, 1, 24, std::vector<uint32_t>(colours.begin(), colours.end()));
  struct Case {
    const char* what;
    plat::RECT source, destination;
    bool clipRight;
    bool drawn;
  } cases[] = {
      {"whole", {0, 0, 8, 1}, {0, 0, 16, 2}, false, true},
      {"cut to the right half", {0, 0, 8, 1}, {0, 0, 16, 2}, true, true},
      {"zero-width source", {3, 0, 3, 1}, {0, 0, 16, 2}, false, false},
      {"zero-height source", {0, 0, 8, 0}, {0, 0, 16, 2}, false, false},
      {"zero-width destination", {0, 0, 8, 1}, {4, 0, 4, 2}, false, false},
      {"zero-height destination", {0, 0, 8, 1}, {0, 1, 16, 1}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Canvas(20, 4);
    PigBuilder b({0, 0, 20, 4});
    b.BitmapInline(c.source, c.destination, image);
    PictureDrawRequest q;
    // The callback returns 1 for visible and writes the visible part: for {0, 0, 16, 2} that is x
    // 8 to 16, which corresponds to source columns 4 to 7.
    if (c.clipRight)
      q.clipCallback = [](const plat::RECT* r, uintptr_t, plat::RECT* out) -> int {
        *out = {r->left + (r->right - r->left) / 2, r->top, r->right, r->bottom};
        return 1;
      };
    ASSERT_EQ(Draw(b, nullptr, q), 0u);
    // An empty source or destination is not an error: the result is still 0 and the canvas keeps
    // its white.
    if (!c.drawn) {
      for (int x = 0; x < 20; ++x) EXPECT_EQ(At(x, 0), kWhite) << x;
      continue;
    }
    // At 2:1 each source column covers two device columns, so x / 2 is the source column, counted
    // from the whole destination's left edge even when the drawing is clipped.
    for (int x = c.clipRight ? 8 : 0; x < 16; ++x) {
      EXPECT_EQ(At(x, 0), colours[static_cast<size_t>(x / 2)]) << x;
      EXPECT_EQ(At(x, 1), colours[static_cast<size_t>(x / 2)]) << x;
    }
    if (c.clipRight) {
      EXPECT_EQ(At(7, 0), kWhite);
    }
  }
}

TEST_F(PigDrawTest, Results) {
  Canvas(10, 10);
  struct Case {
    const char* what;
    PigBuilder picture;
    uint32_t result;
  };
  std::vector<Case> cases;
  {
    PigBuilder b({0, 0, 10, 10});
    b.BitmapInline({0, 0, 2, 1}, {0, 0, 2, 1}, EncodePictureImage(2, 1, 8, {0, 1}));
    cases.push_back({"a palette image before any colour table", b, kPigNoMemory});
  }
  {
    PigBuilder b({0, 0, 10, 10});
    b.BitmapInline({0, 0, 2, 1}, {0, 0, 2, 1}, EncodePictureImage(2, 1, 24, {kRed, kBlue}));
    cases.push_back({"a true-colour image needs no table", b, kPigDone});
  }
  {
    PigBuilder b({0, 0, 10, 10});
    b.BitmapRef(7, {0, 0, 2, 1}, {0, 0, 2, 1}, {0, 0, 2, 1}, 0);
    cases.push_back({"a bitmap record that is not there", b, kPigRecordMissing});
  }
  {
    PigBuilder b({0, 0, 10, 10});
    PigBytes poly(14, 0);  // bounds, then a count of 100 points that the record does not hold
    // The bounds take 8 bytes, so the count starts at offset 8. A record of 14 bytes cannot hold
    // 100 points.
    poly[8] = 100;
    b.RawLong(kPigPoly, poly);
    cases.push_back({"a polygon with more points than its record", b, kPigDamaged});
  }
  {
    PigBuilder b({0, 0, 10, 10});
    PigBytes image = EncodePictureImage(2, 1, 24, {kRed, kBlue});
    // Offset 14 of the bitmap header is the low byte of the bit count; 7 is not a depth a DIB can
    // have.
    image[14] = 7;  // bit count
    b.BitmapInline({0, 0, 2, 1}, {0, 0, 2, 1}, image);
    cases.push_back({"a damaged bitmap header", b, kPigDamaged});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Draw(c.picture), c.result);
  }
  // Calls DrawPicture directly, because Draw would supply a picture; here only the DC is set.
  PictureDrawRequest q;
  q.dc = dc_;
  EXPECT_EQ(DrawPicture(&q), kPigCannotOpen);
}

TEST_F(PigDrawTest, ClosedPolygonGetsItsFirstPointAgain) {
  Canvas(20, 20);
  PigBuilder b({0, 0, 20, 20});
  // An open zigzag drawn closed: the closing edge from (15, 2) back to (2, 2) appears.
  b.FillOff().PolyMode(8).Poly({2, 2, 16, 16}, {{2, 2}, {8, 15}, {15, 2}});
  ASSERT_EQ(Draw(b), 0u);
  // (8, 2) lies on the closing edge and on neither of the two drawn segments, and the fill is off,
  // so black here can come only from that edge.
  EXPECT_EQ(At(8, 2), kBlack);
  Canvas(20, 20);
  PigBuilder open({0, 0, 20, 20});
  open.FillOff().PolyMode(1).Poly({2, 2, 16, 16}, {{2, 2}, {8, 15}, {15, 2}});
  ASSERT_EQ(Draw(open), 0u);
  EXPECT_EQ(At(8, 2), kWhite);
}

// A handler that starts a drawing of its own: the outer drawing goes on with its own entries.
int g_outerTexts, g_innerTexts, g_innerOles;
// Global so that the handler can reach it. The block is drawn once for each outer text record, so
// it is freed only after the outer drawing has returned.
MemHandle g_inner;

TEST_F(PigDrawTest, NestedDrawingPutsTheEntriesBack) {
  Canvas(10, 10);
  PigBuilder inner({0, 0, 10, 10});
  inner.RawLong(kPigText, PigBytes(12, 0)).RawLong(153, PigBytes(12, 0));
  g_inner = inner.Block();
  g_outerTexts = g_innerTexts = g_innerOles = 0;
  PigBuilder outer({0, 0, 10, 10});
  outer.RawLong(kPigText, PigBytes(12, 0)).RawLong(kPigText, PigBytes(12, 0)).RawLong(153, PigBytes(12, 0));
  PictureDrawRequest q;
  q.textHandler = [](PictureContext* c) -> uint32_t {
    ++g_outerTexts;
    PictureDrawRequest in;
    // The inner drawing goes into the DC of the drawing that called the handler, and its result is
    // passed back as the handler's own.
    in.dc = PigDrawTailOf(c)->dc;
    in.picture = g_inner;
    in.textHandler = [](PictureContext*) -> uint32_t { ++g_innerTexts; return 0; };
    in.oleHandler = [](PictureContext*) -> uint32_t { ++g_innerOles; return 0; };
    return DrawPicture(&in);
  };
  EXPECT_EQ(Draw(outer, nullptr, q), 0u);
  // Two outer text records each run the inner picture, which has one text and one OLE record,
  // giving 2, 2 and 2. If the text entry were not put back, the second outer text would go to the
  // inner handler and this count would stop at 1; if the OLE entry were not, the inner OLE count
  // would reach 3.
  EXPECT_EQ(g_outerTexts, 2);
  EXPECT_EQ(g_innerTexts, 2);
  EXPECT_EQ(g_innerOles, 2) << "the outer drawing's OLE record went to its own (null) entry";
  MemFree(g_inner);
}

// Opcode 96: the image and mask live in a bitmap record of the piece file; the record is given back after.
TEST_F(PigDrawTest, BitmapRecordOfThePiece) {
  plat::test::TempInstallation installation;
  FileChannelFake channel;  // a trusting channel: the piece may be written
  q7test::NodeStoreUp();
  {
    PieceBuilder piece;
    piece.Root(kNodeMap);
    BitmapRecordOffsets offsets;
    // Fills in where the image and the mask start inside the record; the picture's opcode refers
    // to them by these offsets.
    const uint16_t record = AddBitmapRecord(piece, EncodePictureImage(3, 1, 24, {kWhite, kRed, kBlue}),
                                            EncodeMask(3, 1, {0, 1, 1}), &offsets);
    ASSERT_EQ(piece.Write("C:\\pictures.a7p", 1), 0);
    ASSERT_EQ(OpenBuiltWorld("C:\\pictures.a7p", 1), 0);
    Canvas(8, 4);
    Fill(kGreen);
    PigBuilder b({0, 0, 8, 4});
    b.BitmapRef(record, {0, 0, 3, 1}, {1, 1, 4, 2}, {1, 1, 4, 2}, offsets.image, offsets.mask);
    PictureDrawRequest q;
    // The picture stores only the record number, so the file number must match the one the piece
    // was opened under.
    q.file = 1;
    EXPECT_EQ(Draw(b, nullptr, q), 0u);
    EXPECT_EQ(At(1, 1), kGreen) << "masked out";
    EXPECT_EQ(At(2, 1), kRed);
    EXPECT_EQ(At(3, 1), kBlue);
    EXPECT_EQ(LoadedRecordHandle(MakeRecordId(1, record)), 0) << "given back";
    // The image's offset past the bitmap record's end is damage, not a read outside it.
    PigBuilder bad({0, 0, 8, 4});
    bad.BitmapRef(record, {0, 0, 3, 1}, {1, 1, 4, 2}, {1, 1, 4, 2}, 5000);
    EXPECT_EQ(Draw(bad, nullptr, q), kPigDamaged);
  }
  // Comes after the inner block has ended, so the piece builder is gone before the store is shut
  // down.
  q7test::NodeStoreDown();
}

int g_lowMemoryCalls;

TEST_F(PigDrawTest, RetryOnlyWhenMemoryIsShort) {
  Canvas(10, 10);
  PigBuilder b({0, 0, 10, 10});
  b.BitmapInline({0, 0, 2, 1}, {0, 0, 2, 1}, EncodePictureImage(2, 1, 24, {kRed, kBlue}));
  // The first call frees something, the second nothing: two tries, then out of memory.
  SetPictureLowMemoryCallback([]() -> uint32_t { return ++g_lowMemoryCalls < 2 ? 1u : 0u; });
  g_lowMemoryCalls = 0;
  // Too small for the image: a row of two 24-bit pixels takes 6 bytes, padded to 8.
  plat::test::SetBitmapMemoryLimit(4);
  EXPECT_EQ(Draw(b), kPigNoMemory);
  EXPECT_EQ(g_lowMemoryCalls, 2);
  // Restored before the next part, so that the refused image fails for its format and not for lack
  // of memory.
  plat::test::SetBitmapMemoryLimit(256u << 20);
  // An image the GDI refuses (a 1-bit run-length form it does not read) flushes nothing.
  g_lowMemoryCalls = 0;
  PigBuilder refused({0, 0, 10, 10});
  refused.ColourTable({kWhite, kBlack}).BitmapInline({0, 0, 8, 1}, {0, 0, 8, 1}, EncodePictureImage(8, 1, 1, {0, 1, 0, 1, 0, 1, 0, 1}, 3));
  // The refusal is not reported either: the drawing goes on and ends with 0.
  EXPECT_EQ(Draw(refused), 0u);
  EXPECT_EQ(g_lowMemoryCalls, 0);
  // The callback is set apart from any request and would stay in force for later drawings, so it
  // is removed here.
  SetPictureLowMemoryCallback(nullptr);
}

}  // namespace
