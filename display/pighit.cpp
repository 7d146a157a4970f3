// The picture hit tester: its handler table and context, the bitmap tests by draw mode and the pixel
// scan over every depth and the run-length forms.
#include "display/pighit.h"

#include <new>

#include "base/byteio.h"
#include "base/record.h"
#include "display/dirtyrect.h"
#include "display/hitgeom.h"
#include "platform/window.h"

namespace {

// Answers whether a probe area touches a PIG picture by running the picture's records through a
// table of test handlers instead of drawing them. HitTestPicture sets up a HitContext and runs the
// loop. State handlers store fill, frame, draw mode and colour table there, so a shape or bitmap
// record is tested under the state set by the records before it. Bitmaps pass a rectangle test,
// then a rule chosen by draw mode, and then mask or pixel scans through PigScanDib, where any
// pixel that is not white is a hit. The handler table is shared by all calls and is built on first
// use.
constexpr uint32_t kWhite = 0x00FFFFFF;
// Entry 0 white, entry 1 black: what a mask's pixels mean (1 opaque), and the two colours of a 1-bit
// image tested before any colour table (the picture's default fill colours, back and fore).
constexpr uint8_t kWhiteBlack[8] = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};

// The state of one hit test, reached from every handler through the head's user pointer.
// frameWidth and frameHeight keep the size last stated by a record, while the hitFrame pair is
// what the tests use and is zero while the frame is off. Keeping both lets a frame be switched off
// and on again without losing its size.
struct HitContext {
  PictureContext head;
  int32_t probeX = 0, probeY = 0;
  plat::RECT probe{};
  uint32_t fill = 1;
  uint32_t frame = 1;
  int32_t frameWidth = 1, frameHeight = 1;
  int32_t hitFrameWidth = 1, hitFrameHeight = 1;
  uint8_t drawMode = 0;
  uint32_t skipText = 0;
  PigState state;  // its colour table is the colour block of the last opcode 86
};

// Works only on a context whose user points at a HitContext, as HitTestPicture arranges; the cast
// checks nothing.
HitContext& Hit(PictureContext* c) { return *static_cast<HitContext*>(c->user); }
HitSize HitFrame(const HitContext& h) { return {h.hitFrameWidth, h.hitFrameHeight}; }
uint32_t Result(int32_t hit) { return hit ? kPigHit : 0; }

PigHandlerTable g_table;
bool g_built = false;

// ---- The pixel scan.

struct Scan {
  int32_t width = 0, height = 0;
  uint16_t bits = 0;
  const uint8_t* colours = nullptr;
  uint32_t colourCount = 0;
  // RunScan divides the left edge and compares rows against it, so it relies on PigScanDib having
  // cut away negative values.
  plat::RECT area{};  // cut to the image
};

bool IndexWhite(const Scan& s, uint32_t index) {
  // An index beyond the table has no known colour and counts as not white, so it hits. With no
  // table the count is 0, and every indexed pixel hits.
  if (index >= s.colourCount) return false;
  // placeholder
  return LoadU32LE(s.colours + 4 * static_cast<size_t>(index)) == kWhite;
}

bool PixelWhite(const Scan& s, const uint8_t* row, int32_t x) {
  switch (s.bits) {
    // The leftmost pixel is the top bit: for x = 10 this reads byte 1 and shifts by 7 - 2 = 5.
    case 1: return IndexWhite(s, (row[x >> 3] >> (7 - (x & 7))) & 1);
    case 4: return IndexWhite(s, x & 1 ? row[x >> 1] & 15 : row[x >> 1] >> 4);
    case 8: return IndexWhite(s, row[x]);
    case 16: {
      const uint16_t v = LoadU16LE(row + 2 * static_cast<size_t>(x));
      // Only the low 15 bits are colour here, so the top bit must not keep a pixel from being
      // white.
      return (v & 0x7FFF) == 0x7FFF;
    }
    case 24: case 32: {
      const uint8_t* p = row + static_cast<size_t>(x) * (s.bits / 8);
      return p[0] == 255 && p[1] == 255 && p[2] == 255;
    }
    default: return false;
  }
}

uint32_t ScanPlain(const Scan& s, const uint8_t* rows, size_t rowBytes, bool topDown) {
  // Rows are padded to whole 32-bit words. A 10-pixel row at 24 bits is 240 bits, (240 + 31) >> 5
  // = 8 words, or 32 bytes.
  const size_t stride = ((static_cast<size_t>(s.width) * s.bits + 31) >> 5) * 4;
  // Checking the whole image once is what lets the loops below read any row without a bounds
  // check.
  if (stride * static_cast<size_t>(s.height) > rowBytes) return kPigDamaged;
  for (int32_t r = s.area.top; r < s.area.bottom; ++r) {
    // The area counts rows from the top. In a bottom-up image of height 10, row 2 is therefore
    // stored as row 10 - 1 - 2 = 7.
    const uint8_t* row = rows + stride * static_cast<size_t>(topDown ? r : s.height - 1 - r);
    for (int32_t x = s.area.left; x < s.area.right; ++x)
      if (!PixelWhite(s, row, x)) return kPigHit;
  }
  return 0;
}

// Run-length data in units: bytes of one pixel (8-bit form), nibbles of one pixel (4-bit form), nibbles of
// 4 pixels (form 3) or bytes of 8 pixels (form 4). y counts rows from the bottom one.
class RunScan {
 public:
  RunScan(const Scan& s, uint32_t compression) : s_(s) {
    nibbles_ = compression == 2 || compression == 3;
    unitPixels_ = compression == 3 ? 4 : compression == 4 ? 8 : 1;
    // Turns the area's rows into rows counted from the bottom, both ends included. With height 10
    // and area rows 2 up to but not including 5, yLow_ is 5 and yHigh_ is 10 - 1 - 2 = 7.
    yLow_ = s.height - s.area.bottom;
    yHigh_ = s.height - 1 - s.area.top;
  }

  // Walks the codes from the bottom row upwards without unpacking them. Rows below the area must
  // still be decoded, since the position of later data depends on them, but the walk ends as soon
  // as y passes the area's top row. Data that runs out before that, with no end code, gives
  // kPigDamaged. Pixels that no code covers are never tested and so cannot hit.
  uint32_t Run(const uint8_t* p, size_t size) {
    if (s_.area.left >= s_.area.right || s_.area.top >= s_.area.bottom) return 0;
    size_t at = 0;
    // x counts units, not pixels, and is 64 bits wide so that long or hostile-length runs cannot
    // wrap it.
    int64_t x = 0, y = 0;
    while (y <= yHigh_) {
      // at never exceeds size, because each advance is checked first, so this subtraction cannot
      // wrap.
      if (size - at < 2) return kPigDamaged;
      const uint8_t count = p[at], value = p[at + 1];
      at += 2;
      if (count) {
        if (RowWanted(y) && RunHits(x, count, value)) return kPigHit;
        x += count;
        continue;
      }
      if (value == 0) {
        x = 0;
        ++y;
      } else if (value == 1) {
        // The end code leaves the remaining pixels uncovered, which is a miss.
        return 0;
      } else if (value == 2) {
        if (size - at < 2) return kPigDamaged;
        // A jump code: the next two bytes move the position right and up, and the pixels skipped
        // are not tested.
        x += p[at];
        y += p[at + 1];
        at += 2;
      } else {
        // A literal stretch of value units, padded to an even byte count. Five nibbles take 3
        // bytes and so occupy 4; without the padding the next code would be read from the wrong
        // place.
        size_t bytes = nibbles_ ? (value + 1u) / 2 : value;
        bytes += bytes & 1;
        if (size - at < bytes) return kPigDamaged;
        if (RowWanted(y))
          for (uint32_t i = 0; i < value; ++i) {
            const uint8_t b = p[at + (nibbles_ ? i / 2 : i)];
            const uint8_t unit = nibbles_ ? (i & 1 ? b & 15 : b >> 4) : b;
            if (UnitHits(x + i, unit)) return kPigHit;
          }
        x += value;
        at += bytes;
      }
    }
    return 0;  // past the area's top row
  }

 private:
  bool RowWanted(int64_t y) const { return y >= yLow_ && y <= yHigh_; }
  // The pixels of one unit that lie in the area's columns.
  bool UnitHits(int64_t unitX, uint8_t unit) const {
    const int64_t first = unitX * unitPixels_;
    for (int k = 0; k < unitPixels_; ++k) {
      const int64_t px = first + k;
      if (px < s_.area.left || px >= s_.area.right) continue;
      // One-pixel units are themselves the colour index. Larger units hold one bit per pixel with
      // the leftmost on top, so pixel 0 of a nibble is bit 3 and pixel 0 of a byte is bit 7.
      const uint32_t index = unitPixels_ == 1 ? unit : (unit >> (unitPixels_ - 1 - k)) & 1;
      if (!IndexWhite(s_, index)) return true;
    }
    return false;
  }
  // An encoded run: only the units over the area's columns are looked at, and a run whose units are
  // all white (both nibbles, or the byte) is passed over whole.
  bool RunHits(int64_t x, uint32_t count, uint8_t value) const {
    // Clamping to the area bounds the work by the probe and not by the run. For columns 10 to 12
    // and units of 8 pixels, both ends are unit 1, whatever the run's length.
    const int64_t firstUnit = s_.area.left / unitPixels_;
    const int64_t lastUnit = (s_.area.right - 1) / unitPixels_;
    const int64_t from = x > firstUnit ? x : firstUnit;
    const int64_t to = x + count - 1 < lastUnit ? x + count - 1 : lastUnit;
    for (int64_t u = from; u <= to; ++u) {
      // The two nibbles alternate from the start of the run, not from the image's edge, so the
      // parity is taken from u - x.
      const uint8_t unit = nibbles_ ? ((u - x) & 1 ? value & 15 : value >> 4) : value;
      if (UnitHits(u, unit)) return true;
    }
    return false;
  }
  // Held by reference, so the Scan must outlive this object.
  const Scan& s_;
  bool nibbles_ = false;
  int unitPixels_ = 1;
  int64_t yLow_ = 0, yHigh_ = 0;
};

// ---- Bitmap tests.

// The probe area mapped from the destination rectangle's frame into the source rectangle's frame and cut
// to the source rectangle.
plat::RECT SourceArea(plat::RECT area, const plat::RECT& source, const plat::RECT& destination) {
  MapRectBetweenRects(&area, destination, source, 0);
  const plat::RECT s = RectFromPoints({source.left, source.top}, {source.right, source.bottom});
  plat::RECT out;
  // No overlap gives an empty area, which PigScanDib answers with 0, a miss.
  if (!plat::IntersectRect(&out, &area, &s)) return {0, 0, 0, 0};
  return out;
}

// A bitmap of some data block: its header at offset (checked there) and the rows behind it.
struct Bitmap {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t header = 0;
  size_t rows = 0;
};

// Scans the bitmap over the area with the colours given.
uint32_t ScanBitmap(const Bitmap& b, const uint8_t* colours, uint32_t colourCount, const plat::RECT& area) {
  return PigScanDib(b.data + b.header, b.data + b.rows, b.size - b.rows, colours, colourCount, area);
}

// A mask: header, two entries and rows; 1 marks opaque.
uint32_t MaskTest(const uint8_t* data, size_t size, size_t offset, plat::RECT area) {
  // A mask that fails its check gives plain kPigDamaged, which FirstAnswer treats as no answer, so
  // the next test decides.
  const size_t rows = PigCheckDib(data, size, offset, true);
  if (!rows) return kPigDamaged;
  return ScanBitmap({data, size, offset, rows}, kWhiteBlack, 2, area);
}

// The image's pixels in the colours of the last colour table (palette images need one).
uint32_t PixelTest(HitContext& h, const Bitmap& b, const plat::RECT& area) {
  const uint16_t bits = LoadU16LE(b.data + b.header + 14);
  if (bits == 4 || bits == 8) {
    // Without a table the indexes mean nothing. This result is no answer to FirstAnswer, so the
    // record ends up as a hit unless another test has decided.
    if (!h.state.colourTable) return kPigDamaged;
    MemLockGuard table(h.state.colourTable);
    const int32_t room = MemSize(h.state.colourTable);
    // The entries follow a 40-byte header, 4 bytes each: a block of 1064 bytes holds 256. The
    // count comes from the block's real size, so an index past it is never looked up.
    const uint32_t entries = room > 40 ? static_cast<uint32_t>(room - 40) / 4 : 0;
    return ScanBitmap(b, static_cast<const uint8_t*>(table.get()) + 40, entries, area);
  }
  if (bits == 1 && h.state.colourTable) {
    MemLockGuard table(h.state.colourTable);
    return ScanBitmap(b, static_cast<const uint8_t*>(table.get()) + 40, 2, area);
  }
  return ScanBitmap(b, kWhiteBlack, 2, area);
}

// A bitmap record of the piece whose image or mask fails its check: the picture is damaged, whatever the
// tests after it would say.
constexpr uint32_t kBitmapRecordDamaged = 0x10000 | kPigDamaged;

// The first test that answers hit or miss decides; when none does the record counts as hit.
class FirstAnswer {
 public:
  // Takes callables so that a test after the deciding one is never run, which spares loading a
  // bitmap that is not needed. Results such as kPigNoMask, kPigRecordMissing and plain kPigDamaged
  // leave the question open.
  template <typename Test>
  FirstAnswer& Then(Test test) {
    if (!done_) {
      const uint32_t r = test();
      if (r == kPigHit || r == 0 || r == kBitmapRecordDamaged) {
        done_ = true;
        // The extra bit only served to tell this case from an open kPigDamaged, so it is dropped
        // before the value leaves.
        value_ = r == kBitmapRecordDamaged ? kPigDamaged : r;
      }
    }
    return *this;
  }
  uint32_t value() const { return value_; }

 private:
  bool done_ = false;
  uint32_t value_ = kPigHit;
};

// kCropped asks masks only, kTransparent asks a mask and then the pixels, and kPixels does not ask
// the bitmap's own mask. kHit and kMiss are settled by the destination rectangle alone.
enum class ModeRule { kCropped, kTransparent, kPixels, kHit, kMiss };
ModeRule RuleFor(uint8_t mode) {
  switch (mode) {
    case 0: return ModeRule::kCropped;
    case 1: return ModeRule::kTransparent;
    case 2: case 3: return ModeRule::kPixels;
    case 4: case 5: case 6: return ModeRule::kHit;
    default: return ModeRule::kMiss;
  }
}

// Three by three pixels centred on the probe point, right and bottom excluded: point (10, 20)
// gives 9, 19, 12, 22.
plat::RECT AroundProbe(const HitContext& h) { return {h.probeX - 1, h.probeY - 1, h.probeX + 2, h.probeY + 2}; }

uint32_t BitmapInline(PictureContext* c) {
  HitContext& h = Hit(c);
  const uint8_t* r = c->record;
  const uint32_t length = c->recordLength;
  const plat::RECT source = PigRect(r + 10), destination = PigRect(r + 18);
  // The caller's probe rectangle decides whether the record is reached at all; the pixels looked
  // at afterwards come from the square around the probe point.
  if (!ProbeTouchesRect(h.probe, destination)) return 0;
  const ModeRule rule = RuleFor(h.drawMode);
  if (rule == ModeRule::kHit) return kPigHit;
  if (rule == ModeRule::kMiss) return 0;
  const plat::RECT area = SourceArea(AroundProbe(h), source, destination);
  const size_t imageAt = PigInlineImageOffset(r);
  const size_t imageRows = PigCheckDib(r, length, imageAt, false);
  // The image must pass its check even under kCropped, which then reads only the mask.
  if (!imageRows) return kPigDamaged;
  const Bitmap image{r, length, imageAt, imageRows};
  auto mask = [&]() -> uint32_t {
    const size_t at = PigInlineMaskOffset(r);
    return at ? MaskTest(r, length, at, area) : kPigNoMask;
  };
  auto pixels = [&]() -> uint32_t { return PixelTest(h, image, area); };
  switch (rule) {
    case ModeRule::kCropped: return FirstAnswer().Then(mask).value();
    case ModeRule::kTransparent:
      // A one-bit image is judged by its own pixels, and a mask is not consulted.
      if (LoadU16LE(r + imageAt + 14) == 1) return FirstAnswer().Then(pixels).value();
      return FirstAnswer().Then(mask).Then(pixels).value();
    default: return FirstAnswer().Then(pixels).value();
  }
}

// The bitmap record of a by-reference record, loaded once for the tests that need it.
class ReferencedBitmap {
 public:
  explicit ReferencedBitmap(uint32_t id) : id_(id) {}
  // Unlocks before giving the record back. The release depends on the handle alone, so a record
  // that was fetched but could not be locked is still returned. Copying is disabled because a copy
  // would release it twice.
  ~ReferencedBitmap() {
    if (data_) MemUnlock(handle_);
    if (handle_ && PigBitmapRecords().release) PigBitmapRecords().release(id_);
  }
  ReferencedBitmap(const ReferencedBitmap&) = delete;
  ReferencedBitmap& operator=(const ReferencedBitmap&) = delete;
  // False when the record cannot be loaded.
  bool Load() {
    // A failed load is remembered too, so several tests can ask without fetching again.
    if (tried_) return data_ != nullptr;
    tried_ = true;
    // An id whose low 16 bits are zero names no record.
    if ((id_ & 0xFFFF) == 0 || !PigBitmapRecords().get) return false;
    handle_ = PigBitmapRecords().get(id_);
    if (!handle_) return false;
    const int32_t size = MemSize(handle_);
    data_ = static_cast<const uint8_t*>(MemLock(handle_));
    size_ = size > 0 ? static_cast<size_t>(size) : 0;
    return data_ != nullptr;
  }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint32_t id_;
  MemHandle handle_ = 0;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool tried_ = false;
};

uint32_t BitmapRef(PictureContext* c) {
  HitContext& h = Hit(c);
  const uint8_t* r = c->record;
  const uint32_t length = c->recordLength;
  const plat::RECT source = PigRect(r + 14), destination = PigRect(r + 22), hitRect = PigRect(r + 30);
  if (!ProbeTouchesRect(h.probe, destination)) return 0;
  const ModeRule rule = RuleFor(h.drawMode);
  if (rule == ModeRule::kHit) return kPigHit;
  if (rule == ModeRule::kMiss) return 0;
  const uint32_t maskAt = LoadU32LE(r + 42), imageAt = LoadU32LE(r + 46);
  // The file number fills the high half and the record number the low half: file 3 and record 0x12
  // give 0x00030012. Nothing is fetched until a test calls Load.
  ReferencedBitmap bitmap(c->file << 16 | (LoadU32LE(r + 10) & 0xFFFF));
  const plat::RECT area = SourceArea(AroundProbe(h), source, destination);

  auto hitMask = [&]() -> uint32_t {
    const size_t at = PigHitMaskOffset(r);
    if (!at) return kPigNoMask;
    // The hit mask has its own coordinates, so the probe is mapped twice: from destination to
    // source, then from source to hitRect. The area here is two by two pixels starting at the
    // probe point, not the square used for the other scans.
    plat::RECT a{h.probeX, h.probeY, h.probeX + 2, h.probeY + 2};
    MapRectBetweenRects(&a, destination, source, 0);
    return MaskTest(r, length, at, SourceArea(a, hitRect, source));
  };
  auto referencedMask = [&]() -> uint32_t {
    if (maskAt == 0xFFFFFFFFu) return kPigNoMask;
    if (!bitmap.Load()) return kPigRecordMissing;
    // Checked here before MaskTest, whose plain kPigDamaged would let later tests decide. Damage
    // inside the bitmap record has to end the test.
    if (!PigCheckDib(bitmap.data(), bitmap.size(), maskAt, true)) return kBitmapRecordDamaged;
    return MaskTest(bitmap.data(), bitmap.size(), maskAt, area);
  };
  // Here 0 means that the bitmap was filled in, not a miss, so callers must go on to test the
  // pixels.
  auto image = [&](Bitmap* out) -> uint32_t {
    if (!bitmap.Load()) return kPigRecordMissing;
    const size_t rows = PigCheckDib(bitmap.data(), bitmap.size(), imageAt, false);
    if (!rows) return kBitmapRecordDamaged;
    *out = {bitmap.data(), bitmap.size(), imageAt, rows};
    return 0;
  };
  auto pixels = [&]() -> uint32_t {
    Bitmap b;
    const uint32_t e = image(&b);
    return e ? e : PixelTest(h, b, area);
  };
  switch (rule) {
    case ModeRule::kCropped: return FirstAnswer().Then(hitMask).Then(referencedMask).value();
    case ModeRule::kTransparent: {
      // Passes over the bitmap's mask for a one-bit image, leaving the answer to its pixels. If
      // the record cannot be loaded, both this test and the pixel test stay open and the bitmap
      // counts as hit.
      auto maskUnlessOneBit = [&]() -> uint32_t {
        Bitmap b;
        const uint32_t e = image(&b);
        if (e == kBitmapRecordDamaged) return e;
        if (e == 0 && LoadU16LE(b.data + b.header + 14) == 1) return kPigNoMask;
        return referencedMask();
      };
      return FirstAnswer().Then(hitMask).Then(maskUnlessOneBit).Then(pixels).value();
    }
    default: return FirstAnswer().Then(hitMask).Then(pixels).value();
  }
}

// ---- State and shape handlers.

uint32_t FillOn(PictureContext* c) { Hit(c).fill = 1; return 0; }
uint32_t FillOff(PictureContext* c) { Hit(c).fill = 0; return 0; }
uint32_t FrameOn(PictureContext* c) {
  HitContext& h = Hit(c);
  h.frame = 1;
  h.hitFrameWidth = h.frameWidth;
  h.hitFrameHeight = h.frameHeight;
  return 0;
}
// Zeroes only the size used for testing; the stated size stays for the next FrameOn.
uint32_t FrameOff(PictureContext* c) {
  HitContext& h = Hit(c);
  h.frame = 0;
  h.hitFrameWidth = h.hitFrameHeight = 0;
  return 0;
}
uint32_t FrameSize(PictureContext* c) {
  HitContext& h = Hit(c);
  h.frameWidth = LoadI16LE(c->record + 2);
  h.frameHeight = LoadI16LE(c->record + 4);
  // A size that arrives while the frame is off is only stored, and takes effect at FrameOn.
  if (h.frame) {
    h.hitFrameWidth = h.frameWidth;
    h.hitFrameHeight = h.frameHeight;
  }
  return 0;
}
uint32_t DrawMode(PictureContext* c) { Hit(c).drawMode = c->record[2]; return 0; }

uint32_t RectShape(PictureContext* c) {
  HitContext& h = Hit(c);
  return Result(HitTestRectShape(h.probe, PigRect(c->record + 2), HitFrame(h), h.fill));
}
uint32_t OvalShape(PictureContext* c) {
  HitContext& h = Hit(c);
  return Result(HitTestOvalShape(h.probe, PigRect(c->record + 2), HitFrame(h), h.fill));
}
uint32_t LineShape(PictureContext* c) {
  HitContext& h = Hit(c);
  // The pen hangs right of and below its path.
  const int32_t shift = static_cast<int16_t>((h.hitFrameWidth + 1) >> 1);
  // Both ends move by half the pen width, rounded up: a width of 5 shifts by 3, and a frame that
  // is off shifts by 0.
  plat::POINT a = PigPoint(c->record + 2), b = PigPoint(c->record + 6);
  a.x += shift;
  a.y += shift;
  b.x += shift;
  b.y += shift;
  return Result(HitTestLineShape(h.probe, a, b, HitFrame(h)));
}
uint32_t PolyShape(PictureContext* c) {
  HitContext& h = Hit(c);
  const uint8_t* r = c->record;
  const int16_t stated = LoadI16LE(r + 14);
  const uint32_t held = (c->recordLength - 16) / 4;
  // Uses the smaller of the stated count and what the record holds, with a negative count taken as
  // 0. A 36-byte record has room for (36 - 16) / 4 = 5 points, so a stated 7 becomes 5. The result
  // never exceeds 32767, so the cast to int16_t below keeps its value.
  const uint32_t n = stated < 0 ? 0 : static_cast<uint32_t>(stated) < held ? static_cast<uint32_t>(stated) : held;
  auto* points = new (std::nothrow) plat::POINT[n ? n : 1];
  if (!points) return kPigNoMemory;
  for (uint32_t i = 0; i < n; ++i) points[i] = PigPoint(r + 16 + 4 * static_cast<size_t>(i));
  uint16_t segment = 0;
  const int32_t hit = HitTestPolyShape(h.probe, static_cast<int16_t>(n), points, PigRect(r + 6), HitFrame(h), h.fill,
                                       &segment);
  delete[] points;
  return Result(hit);
}
uint32_t PartShape(PictureContext* c) {
  HitContext& h = Hit(c);
  // The rectangle ends at byte 14, so a shorter record cannot supply it.
  if (c->recordLength < 14) return kPigDamaged;
  return Result(HitTestRectShape(h.probe, PigRect(c->record + 6), HitFrame(h), h.fill));
}
// With skipText set, text is a miss before its length is even looked at.
uint32_t TextShape(PictureContext* c) { return Hit(c).skipText ? 0 : PartShape(c); }

MemHandle RecordManagerGet(uint32_t id) { return GetRecord(id); }
void RecordManagerRelease(uint32_t id) { ReleaseRecord(id, 0); }

}  // namespace

// Cuts the area to the image and picks the scan by the header's compression value. A negative
// height means that rows are stored from the top. An area that is empty after the cut gives 0
// before the compression is examined, so an unknown form is reported only when there are pixels to
// read.
uint32_t PigScanDib(const uint8_t* header, const uint8_t* rows, size_t rowBytes, const uint8_t* colours,
                    uint32_t colourCount, const plat::RECT& area) {
  Scan s;
  s.width = LoadI32LE(header + 4);
  const int32_t height = LoadI32LE(header + 8);
  s.height = height < 0 ? -height : height;
  s.bits = LoadU16LE(header + 14);
  s.colours = colours;
  s.colourCount = colours ? colourCount : 0;
  const uint32_t compression = LoadU32LE(header + 16);
  s.area = {area.left < 0 ? 0 : area.left, area.top < 0 ? 0 : area.top, area.right > s.width ? s.width : area.right,
            area.bottom > s.height ? s.height : area.bottom};
  if (s.width <= 0 || s.height <= 0) return kPigDamaged;
  if (s.area.left >= s.area.right || s.area.top >= s.area.bottom) return 0;
  switch (compression) {
    case 0: return ScanPlain(s, rows, rowBytes, height < 0);
    case 1: case 2: case 3: case 4:
      // Run-length images are stored bottom row first only.
      if (height < 0) return kPigDamaged;
      return RunScan(s, compression).Run(rows, rowBytes);
    default: return kPigDamaged;
  }
}

// Returns the live source by reference, so a caller can replace how bitmap records are fetched.
// get and release are read separately at each use, so a swap while a ReferencedBitmap is loaded
// would release through the new source.
PigBitmapRecordSource& PigBitmapRecords() {
  static PigBitmapRecordSource source{RecordManagerGet, RecordManagerRelease};
  return source;
}

void InitPictureHitHandlers() {
  ClearPictureHandlerTable(&g_table);
  PigHandler* e = g_table.entries;
  e[kPigFillOn] = FillOn;
  e[kPigFillOff] = FillOff;
  e[kPigFrameOn] = FrameOn;
  e[kPigFrameOff] = FrameOff;
  e[kPigFrameSize] = FrameSize;
  e[kPigDrawModeOp] = DrawMode;
  e[kPigColourTable] = PigColourTableHandler;
  e[kPigRect] = RectShape;
  // Round rectangles are tested as plain ones, so a probe in a cut-off corner can still hit.
  e[kPigRoundRect] = RectShape;
  e[kPigLine] = LineShape;
  e[kPigOval] = OvalShape;
  e[kPigPoly] = PolyShape;
  e[kPigBitmapRef] = BitmapRef;
  e[kPigBitmapInline] = BitmapInline;
  e[kPigText] = TextShape;
  e[kPigOle] = PartShape;
  // Handled as a no-op, so these records never produce a hit.
  e[kPigImage] = PigNoOp;
  g_built = true;
}

void FreePictureHitHandlers() {
  ClearPictureHandlerTable(&g_table);
  // Clearing the flag makes the next HitTestPicture rebuild the table instead of running an empty
  // one.
  g_built = false;
}

uint32_t HitTestPicture(MemHandle picture, uint32_t file, int32_t x, int32_t y, const plat::RECT& probe,
                        uint32_t skipText) {
  if (!g_built) InitPictureHitHandlers();
  HitContext h;
  DefaultDrawState(&h.state);
  // The same state serves as base and current state, so the colour table kept by its handler is
  // the one PixelTest reads.
  h.head.baseState = &h.state;
  h.head.state = &h.state;
  h.head.user = &h;
  h.probeX = x;
  h.probeY = y;
  h.probe = probe;
  h.skipText = skipText;
  uint32_t result = PictureOpen(&h.head, picture, file);
  if (result == kPigDone) result = RunPictureSimple(&h.head, &g_table, kPigLimit);
  // Runs whether or not the open succeeded. The colour table belongs to the local state and is
  // freed separately, after the loop can no longer use it.
  PictureClose(&h.head);
  FreeColourTable(&h.state);
  return result;
}
