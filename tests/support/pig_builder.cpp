/*
 * Encodes DIBs and record-based pictures as plain byte vectors. The drawing and state emitters
 * build a body and pass it to Short or Long, which append it to body_ and count the record. The
 * header is made only when asked for, because its count and size depend on the records added so
 * far. U16 and U32 apply the picture's byte order, while DIBs are encoded little-endian and have
 * their headers converted when a bitmap record takes them in.
 */
#include "tests/support/pig_builder.h"

#include <cstring>

namespace q7test {

namespace {

void Le16(PigBytes& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Le32(PigBytes& v, uint32_t x) {
  Le16(v, x & 0xFFFF);
  Le16(v, x >> 16);
}
uint32_t Get32(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// DIB rows are padded to a multiple of four bytes: 10 pixels at 24 bits are 240 bits, which round
// up to 8 words of 32 bits, so 32 bytes.
size_t Stride(int width, int bits) { return ((static_cast<size_t>(width) * bits + 31) / 32) * 4; }

// One row of values (indices or, for forms 3 and 4, packed pixel groups) as plain bytes of `bits` each.
PigBytes PackRow(const std::vector<uint32_t>& row, int bits) {
  // Rounded up to whole bytes, not to four as in Stride: 10 one-bit pixels take 2 bytes.
  PigBytes out((row.size() * static_cast<size_t>(bits) + 7) / 8, 0);
  for (size_t x = 0; x < row.size(); ++x) {
    // A packed row cannot mark a left-out pixel, so it becomes 0. Forms 3 and 4 therefore never
    // produce a delta escape.
    const uint32_t v = row[x] == kDibSkip ? 0 : row[x];
    switch (bits) {
      // The leftmost pixel is the highest bit: x = 9 sets 0x40 in the second byte.
      case 1: if (v) out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); break;
      case 4: out[x / 2] |= static_cast<uint8_t>((v & 15) << (x % 2 ? 0 : 4)); break;
      case 8: out[x] = static_cast<uint8_t>(v); break;
      default: break;
    }
  }
  return out;
}

// Run-length rows of units (bytes for RLE8 and form 4, nibbles for RLE4 and form 3): encoded runs of
// equal units, absolute runs of three or more differing ones, and a delta escape over skipped units.
void EncodeRleRow(const std::vector<int>& units, bool nibbles, PigBytes& out) {
  // A unit below zero stands for a skipped pixel. As an example with byte units, 5, -1, -1, 7
  // becomes 01 05, 00 02 02 00, 01 07.
  size_t x = 0;
  const size_t n = units.size();
  auto unitAt = [&](size_t i) { return units[i]; };
  while (x < n) {
    if (unitAt(x) < 0) {  // skipped
      size_t e = x;
      while (e < n && unitAt(e) < 0 && e - x < 255) ++e;
      // Nothing is written for skipped units that reach the end of the row; the caller's end
      // marker covers them. A gap over 255 units is split, since its length must fit in one byte.
      if (e == n) break;  // the end of line skips the rest
      out.push_back(0);
      out.push_back(2);
      out.push_back(static_cast<uint8_t>(e - x));
      // The delta's second distance is vertical; zero keeps the position in this row.
      out.push_back(0);
      x = e;
      continue;
    }
    size_t run = 1;
    while (x + run < n && run < 255 && unitAt(x + run) == unitAt(x)) ++run;
    if (run >= 2) {
      out.push_back(static_cast<uint8_t>(run));
      const int v = unitAt(x);
      // The run length counts units, not bytes, so a nibble run repeats its value in both halves:
      // five nibbles of 3 become 05 33.
      out.push_back(static_cast<uint8_t>(nibbles ? (v << 4 | v) : v));
      x += run;
      continue;
    }
    // Differing units: absolute when three or more, else one-unit encoded runs.
    size_t e = x;
    while (e < n && e - x < 255 && unitAt(e) >= 0 && (e + 1 >= n || unitAt(e + 1) != unitAt(e))) ++e;
    // The scan stops before a skipped unit or a pair of equal ones, leaving the pair to an encoded
    // run. Units 1, 2, 3, 4, 4 give a count of 3 here, then a run of two 4s.
    const size_t count = e - x;
    // Absolute runs cannot be shorter than three, because after a zero byte the values 0, 1 and 2
    // mean end of line, end of bitmap and delta.
    if (count >= 3) {
      out.push_back(0);
      out.push_back(static_cast<uint8_t>(count));
      PigBytes abs;
      for (size_t i = 0; i < count; ++i) {
        if (nibbles) {
          if (i % 2 == 0) abs.push_back(static_cast<uint8_t>(unitAt(x + i) << 4));
          else abs.back() |= static_cast<uint8_t>(unitAt(x + i));
        } else {
          abs.push_back(static_cast<uint8_t>(unitAt(x + i)));
        }
      }
      // An absolute run fills whole 16-bit words: three byte units, or five nibbles packed into
      // three bytes, get one zero byte more. The count written before them leaves the padding out.
      if (abs.size() % 2) abs.push_back(0);
      out.insert(out.end(), abs.begin(), abs.end());
      x = e;
    } else {
      // Only one unit is written even when two differing ones were found; the next pass looks at
      // the second again, which may begin a skip or a run.
      out.push_back(1);
      const int v = unitAt(x);
      out.push_back(static_cast<uint8_t>(nibbles ? (v << 4) : v));
      ++x;
    }
  }
}

}  // namespace

// Input rows run from the top down, stored rows from the bottom up, so both loops count y down.
// The pixels must hold width x height values, as the index is not checked.
PigBytes EncodeDibBits(const DibImage& im) {
  PigBytes out;
  const int w = im.width, h = im.height;
  auto pixel = [&](int x, int y) { return im.pixels[static_cast<size_t>(y) * w + x]; };
  if (im.compression == 0) {
    const size_t stride = Stride(w, im.bits);
    for (int y = h - 1; y >= 0; --y) {
      // Starting from zeros keeps the row padding, and the fourth byte of a 32-bit pixel, at zero.
      PigBytes row(stride, 0);
      for (int x = 0; x < w; ++x) {
        const uint32_t v = pixel(x, y) == kDibSkip ? 0 : pixel(x, y);
        switch (im.bits) {
          case 1: if (v) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); break;
          case 4: row[x / 2] |= static_cast<uint8_t>((v & 15) << (x % 2 ? 0 : 4)); break;
          case 8: row[x] = static_cast<uint8_t>(v); break;
          case 16: {
            // A COLORREF has red in its low byte. Each channel keeps its top five bits, with red
            // moved to the highest place: pure red 0x0000FF becomes 0x7C00, stored as 00 7C.
            const uint32_t r = (v & 0xFF) >> 3, g = ((v >> 8) & 0xFF) >> 3, b = ((v >> 16) & 0xFF) >> 3;
            const uint32_t p = r << 10 | g << 5 | b;
            row[2 * x] = static_cast<uint8_t>(p);
            row[2 * x + 1] = static_cast<uint8_t>(p >> 8);
            break;
          }
          case 24: case 32: {
            uint8_t* p = &row[static_cast<size_t>(x) * (im.bits / 8)];
            // DIB pixels are stored blue, green, red, the reverse of a COLORREF's bytes.
            p[0] = static_cast<uint8_t>(v >> 16);
            p[1] = static_cast<uint8_t>(v >> 8);
            p[2] = static_cast<uint8_t>(v);
            break;
          }
          default: break;
        }
      }
      out.insert(out.end(), row.begin(), row.end());
    }
    return out;
  }
  for (int y = h - 1; y >= 0; --y) {
    std::vector<int> units;
    if (im.compression == 1 || im.compression == 2) {
      // Indices must fit their unit: up to 255 for compression 1 and up to 15 for compression 2,
      // whose nibbles are not masked later.
      for (int x = 0; x < w; ++x) units.push_back(pixel(x, y) == kDibSkip ? -1 : static_cast<int>(pixel(x, y)));
    } else {
      // Forms 3 and 4: the 1-bit row packed, then run-length coded by nibbles (3) or bytes (4).
      std::vector<uint32_t> row;
      for (int x = 0; x < w; ++x) row.push_back(pixel(x, y));
      const PigBytes packed = PackRow(row, 1);
      for (uint8_t b : packed) {
        if (im.compression == 3) {
          units.push_back(b >> 4);
          // The low nibble is left out once the high one has covered the row. A width of 12 packs
          // into two bytes but gives three nibbles, not four.
          if (units.size() * 4 < static_cast<size_t>(w)) units.push_back(b & 15);
        } else {
          units.push_back(b);
        }
      }
    }
    EncodeRleRow(units, im.compression == 2 || im.compression == 3, out);
    out.push_back(0);
    out.push_back(y == 0 ? 1 : 0);  // end of line, end of bitmap after the top row
  }
  return out;
}

PigBytes EncodeDib(const DibImage& im) {
  // Encoded before the header because the header holds the length of these bytes, which for
  // run-length images is known only afterwards.
  PigBytes bits = EncodeDibBits(im);
  PigBytes v;
  Le32(v, 40);
  Le32(v, static_cast<uint32_t>(im.width));
  Le32(v, static_cast<uint32_t>(im.height));
  Le16(v, 1);
  Le16(v, static_cast<uint32_t>(im.bits));
  Le32(v, im.compression);
  Le32(v, static_cast<uint32_t>(bits.size()));
  Le32(v, 0);
  Le32(v, 0);
  // Written as given and not derived from the colour table, so the two can be set independently.
  Le32(v, im.clrUsed);
  Le32(v, 0);
  if (im.withTable)
    for (uint32_t c : im.colours) {
      v.push_back(static_cast<uint8_t>(c >> 16));
      v.push_back(static_cast<uint8_t>(c >> 8));
      v.push_back(static_cast<uint8_t>(c));
      v.push_back(0);
    }
  v.insert(v.end(), bits.begin(), bits.end());
  return v;
}

// Any nonzero entry counts as opaque. The array needs one entry per pixel, since EncodeDib reads
// width x height of them.
PigBytes EncodeMask(int width, int height, const std::vector<uint8_t>& opaque) {
  DibImage m;
  m.width = width;
  m.height = height;
  m.bits = 1;
  m.withTable = true;
  m.colours = {0x000000, 0xFFFFFF};
  for (uint8_t o : opaque) m.pixels.push_back(o ? 1 : 0);
  return EncodeDib(m);
}

PigBuilder::PigBuilder(plat::RECT placement, bool bigEndian)
    : placement_(placement), origin_(placement), big_(bigEndian) {}

PigBuilder& PigBuilder::Origin(plat::RECT origin) {
  origin_ = origin;
  return *this;
}
PigBuilder& PigBuilder::Reserved(uint32_t word) {
  reserved_ = word;
  return *this;
}

void PigBuilder::U16(PigBytes& v, uint32_t x) const {
  if (big_) {
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
  } else {
    Le16(v, x);
  }
}
void PigBuilder::U32(PigBytes& v, uint32_t x) const {
  if (big_) {
    U16(v, x >> 16);
    U16(v, x & 0xFFFF);
  } else {
    Le32(v, x);
  }
}
// Coordinates are cut to 16 bits in two's complement, so -1 is stored as FFFF. The order of x and
// y changes with the byte order as well as the bytes within each.
void PigBuilder::Pt(PigBytes& v, plat::POINT p) const {
  if (big_) {
    U16(v, static_cast<uint32_t>(p.y) & 0xFFFF);
    U16(v, static_cast<uint32_t>(p.x) & 0xFFFF);
  } else {
    U16(v, static_cast<uint32_t>(p.x) & 0xFFFF);
    U16(v, static_cast<uint32_t>(p.y) & 0xFFFF);
  }
}
void PigBuilder::Rc(PigBytes& v, plat::RECT r) const {
  if (big_) {
    Pt(v, {r.left, r.top});  // top, left
    Pt(v, {r.right, r.bottom});
  } else {
    for (plat::LONG c : {r.left, r.top, r.right, r.bottom}) U16(v, static_cast<uint32_t>(c) & 0xFFFF);
  }
}
// Three single bytes, red first, which are the same in both byte orders.
void PigBuilder::Rgb(PigBytes& v, uint32_t c) const {
  v.push_back(static_cast<uint8_t>(c));
  v.push_back(static_cast<uint8_t>(c >> 8));
  v.push_back(static_cast<uint8_t>(c >> 16));
}

// A DIB from EncodeDib with its 40-byte header's fields in this picture's byte order.
PigBytes PigBuilder::DibHeaderInOrder(const PigBytes& dib) const {
  // An empty mask also leaves here unchanged, so callers can append the result without a test.
  if (!big_ || dib.size() < 40) return dib;
  PigBytes out;
  const uint8_t* p = dib.data();
  U32(out, Get32(p));
  U32(out, Get32(p + 4));
  U32(out, Get32(p + 8));
  // Planes and bit count are two 16-bit fields; turning them over as one 32-bit value would swap
  // their places.
  U16(out, p[12] | p[13] << 8);
  U16(out, p[14] | p[15] << 8);
  for (int at = 16; at < 40; at += 4) U32(out, Get32(p + at));
  // Colour table and pixel rows stay as they were. The length does not change either, so offsets
  // worked out from the original DIB remain right.
  out.insert(out.end(), dib.begin() + 40, dib.end());
  return out;
}

// No length is written, so the body must have exactly the size a reader expects for the opcode.
PigBuilder& PigBuilder::Short(uint16_t opcode, const PigBytes& body) {
  U16(body_, opcode);
  body_.insert(body_.end(), body.begin(), body.end());
  ++records_;
  return *this;
}
PigBuilder& PigBuilder::Long(uint16_t opcode, const PigBytes& body) {
  U16(body_, opcode);
  // The length covers the whole record, including two bytes of opcode and four of the length
  // itself: an empty body gives 6.
  U32(body_, static_cast<uint32_t>(body.size() + 6));
  body_.insert(body_.end(), body.begin(), body.end());
  ++records_;
  return *this;
}

PigBuilder& PigBuilder::FillOn() { return Short(1, {}); }
PigBuilder& PigBuilder::FillOff() { return Short(2, {}); }
PigBuilder& PigBuilder::FillFore(uint32_t rgb) {
  PigBytes b;
  Rgb(b, rgb);
  // The three colour bytes are filled up with zeros to a fixed body of six.
  b.resize(6, 0);
  return Short(6, b);
}
PigBuilder& PigBuilder::FillBack(uint32_t rgb) {
  PigBytes b;
  Rgb(b, rgb);
  b.resize(6, 0);
  return Short(14, b);
}
PigBuilder& PigBuilder::FillPattern(std::initializer_list<uint8_t> rows) {
  PigBytes b(rows);
  // The body is exactly eight bytes: missing rows become zero and rows beyond the eighth are
  // dropped.
  b.resize(8, 0);
  return Short(10, b);
}
PigBuilder& PigBuilder::FrameOn() { return Short(33, {}); }
PigBuilder& PigBuilder::FrameOff() { return Short(34, {}); }
PigBuilder& PigBuilder::FrameSize(int width, int height) {
  PigBytes b;
  U16(b, static_cast<uint32_t>(width) & 0xFFFF);
  U16(b, static_cast<uint32_t>(height) & 0xFFFF);
  return Short(35, b);
}
PigBuilder& PigBuilder::FrameFore(uint32_t rgb) {
  PigBytes b;
  Rgb(b, rgb);
  b.resize(6, 0);
  return Short(38, b);
}
PigBuilder& PigBuilder::FrameBack(uint32_t rgb) {
  PigBytes b;
  Rgb(b, rgb);
  b.resize(6, 0);
  return Short(46, b);
}
PigBuilder& PigBuilder::FramePattern(std::initializer_list<uint8_t> rows) {
  PigBytes b(rows);
  b.resize(8, 0);
  return Short(42, b);
}
PigBuilder& PigBuilder::Constrained(bool on) { return Short(on ? 66 : 67, {}); }
PigBuilder& PigBuilder::Arrow(uint8_t style) { return Short(72, {style, 0}); }
PigBuilder& PigBuilder::NoArrow() { return Short(73, {}); }
PigBuilder& PigBuilder::DrawMode(uint8_t mode) { return Short(80, {mode, 0}); }
PigBuilder& PigBuilder::PolyMode(uint8_t mode) { return Short(81, {mode, 0}); }
PigBuilder& PigBuilder::Comment(uint16_t kind, const PigBytes& data) {
  PigBytes b;
  U16(b, kind);
  b.insert(b.end(), data.begin(), data.end());
  return Long(7, b);
}
PigBuilder& PigBuilder::ColourTable(const std::vector<uint32_t>& colours) {
  PigBytes b;
  U32(b, static_cast<uint32_t>(colours.size()));
  for (uint32_t c : colours) {
    // Entries are single bytes, blue first and a zero last, so only the count before them depends
    // on the byte order.
    b.push_back(static_cast<uint8_t>(c >> 16));
    b.push_back(static_cast<uint8_t>(c >> 8));
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(0);
  }
  return Long(86, b);
}
PigBuilder& PigBuilder::PaletteIndices(uint32_t checksum, const std::vector<uint8_t>& indices) {
  PigBytes b;
  U32(b, static_cast<uint32_t>(indices.size()));
  U32(b, checksum);
  b.insert(b.end(), indices.begin(), indices.end());
  return Long(84, b);
}

PigBuilder& PigBuilder::Rect(plat::RECT r) {
  PigBytes b;
  Rc(b, r);
  return Short(113, b);
}
PigBuilder& PigBuilder::Line(plat::POINT a, plat::POINT c) {
  PigBytes b;
  Pt(b, a);
  Pt(b, c);
  return Short(117, b);
}
PigBuilder& PigBuilder::Oval(plat::RECT r) {
  PigBytes b;
  Rc(b, r);
  return Short(125, b);
}
PigBuilder& PigBuilder::RoundRect(plat::RECT r, int cw, int ch) {
  PigBytes b;
  Rc(b, r);
  U16(b, static_cast<uint32_t>(cw) & 0xFFFF);
  U16(b, static_cast<uint32_t>(ch) & 0xFFFF);
  return Short(129, b);
}
PigBuilder& PigBuilder::Pie(plat::RECT r, plat::POINT s, plat::POINT e) {
  PigBytes b;
  Rc(b, r);
  Pt(b, s);
  Pt(b, e);
  return Short(133, b);
}
PigBuilder& PigBuilder::Arc(plat::RECT r, plat::POINT s, plat::POINT e) {
  PigBytes b;
  Rc(b, r);
  Pt(b, s);
  Pt(b, e);
  return Short(137, b);
}
PigBuilder& PigBuilder::Poly(plat::RECT bounds, const std::vector<plat::POINT>& points) {
  PigBytes b;
  Rc(b, bounds);
  // The count has 16 bits, so a polygon must stay below 65536 points. The bounds are stored as
  // passed, not worked out from the points.
  U16(b, static_cast<uint32_t>(points.size()) & 0xFFFF);
  for (const auto& p : points) Pt(b, p);
  return Long(141, b);
}
PigBuilder& PigBuilder::Ole(plat::RECT r, const PigBytes& object) {
  PigBytes b;
  Rc(b, r);
  b.insert(b.end(), object.begin(), object.end());
  return Long(153, b);
}
PigBuilder& PigBuilder::Text(plat::RECT r, StoredTextSpec text) {
  // The spec was passed by value, so setting its byte order does not touch the caller's copy.
  text.bigEndian = big_;
  return TextBytes(r, BuildStoredText(text));
}
PigBuilder& PigBuilder::TextBytes(plat::RECT r, const PigBytes& stored) {
  PigBytes b;
  Rc(b, r);
  b.insert(b.end(), stored.begin(), stored.end());
  return Long(152, b);
}
PigBuilder& PigBuilder::Media(plat::RECT r, bool clip, plat::RECT clipRect, const PigBytes& media) {
  PigBytes b;
  Rc(b, r);
  U16(b, clip ? 1 : 0);
  Rc(b, clipRect);
  // The media begins 46 bytes into the record. The body lacks the 6 bytes Long puts in front, so
  // its 18 bytes of fields are filled up to 40.
  b.resize(46 - 6, 0);
  b.insert(b.end(), media.begin(), media.end());
  return Long(154, b);
}

PigBuilder& PigBuilder::BitmapInline(plat::RECT source, plat::RECT destination, const PigBytes& image,
                                     const PigBytes& mask) {
  // Fixed part: +6 u32, +10 source, +18 destination, +26 u16, +28 u16, +30 mask offset from +34, +34 image
  // offset from +38, 20 bytes to +58; then the image and the mask.
  PigBytes b;
  U32(b, 0);
  Rc(b, source);
  Rc(b, destination);
  U16(b, 0);
  U16(b, 0);
  const uint32_t imageAt = 58;
  const uint32_t maskAt = static_cast<uint32_t>(imageAt + image.size());
  // Offsets count from the end of their own field. With an image of 100 bytes the mask starts at
  // 158 and 124 is stored; zero means there is no mask.
  U32(b, mask.empty() ? 0 : maskAt - 34);
  U32(b, imageAt - 38);
  b.resize(58 - 6, 0);
  const PigBytes im = DibHeaderInOrder(image);
  b.insert(b.end(), im.begin(), im.end());
  const PigBytes mk = DibHeaderInOrder(mask);
  b.insert(b.end(), mk.begin(), mk.end());
  return Long(101, b);
}

PigBuilder& PigBuilder::BitmapRef(uint16_t record, plat::RECT source, plat::RECT destination, plat::RECT hitRect,
                                  uint32_t imageOffset, uint32_t maskOffset, const PigBytes& hitMask) {
  PigBytes b;
  U32(b, 0);
  U32(b, record);
  Rc(b, source);
  Rc(b, destination);
  Rc(b, hitRect);
  U16(b, 0);
  U16(b, 0);
  U32(b, maskOffset);
  U32(b, imageOffset);
  // The hit mask follows the 74-byte fixed part and its offset counts from +54, where this field
  // ends. Unlike the image and mask offsets, which are stored as passed, it points inside the
  // record.
  U32(b, hitMask.empty() ? 0 : 74 - 54);
  b.resize(74 - 6, 0);
  const PigBytes hm = DibHeaderInOrder(hitMask);
  b.insert(b.end(), hm.begin(), hm.end());
  return Long(96, b);
}

// Raw records count towards the header's total like the others; any length field must already be
// in the bytes.
PigBuilder& PigBuilder::Raw(uint16_t opcode, const PigBytes& rest) { return Short(opcode, rest); }
PigBuilder& PigBuilder::RawLong(uint16_t opcode, const PigBytes& body) { return Long(opcode, body); }

PigBytes PigBuilder::Header() const {
  PigBytes h;
  U16(h, 0);
  // Byte by byte: an optimised build misreads the ranged insert of a literal as an overread.
  for (const char* tag : {"PIG", "WIN", "001"})
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(tag[i]));
  // The header counts itself as a record, and the size includes its 42 bytes. A little-endian or
  // big-endian picture with one Rect has a 10-byte body, so count 2 and size 52. An override
  // replaces only the stored number, not the bytes that follow.
  U32(h, has_count_ ? static_cast<uint32_t>(count_override_) : static_cast<uint32_t>(records_ + 1));
  U32(h, has_size_ ? size_override_ : static_cast<uint32_t>(42 + body_.size()));
  // The reserved word is written as it stands in both byte orders.
  Le32(h, reserved_);
  Rc(h, placement_);
  Rc(h, origin_);
  return h;
}

// Put together anew on each call, so records added later appear in the next result.
PigBytes PigBuilder::Bytes() const {
  PigBytes all = Header();
  all.insert(all.end(), body_.begin(), body_.end());
  return all;
}

MemHandle PigBuilder::Block() const {
  const PigBytes all = Bytes();
  return MemNewCopy(all.data(), static_cast<int32_t>(all.size()));
}

}  // namespace q7test
