// Pictures built record by record from the stored-format tables, independently of the display's reader:
// one emitter per opcode, raw records for unknown or damaged ones, the header written here, and a
// big-endian mode that writes every u16 and u32 big-endian, points (y, x) and rectangles (top, left,
// bottom, right) itself. Also a DIB encoder (1 to 32 bits; RLE8 and RLE4 with delta, end of line and end
// of bitmap; the 1-bit run-length forms 3 and 4).
//
//   PigBuilder b({0, 0, 40, 30});
//   b.FillFore(0x0000FF).Rect({2, 2, 20, 10}).Line({0, 0}, {39, 29});
//   MemHandle picture = b.Block();
//
// Stored text records (opcode 152) carry a stored text from the stored-text builder, in the picture's byte order
// (Text), or any bytes as given (TextBytes).
#pragma once
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "base/mem32_w.h"
#include "platform/gdi.h"
#include "tests/support/stored_text_builder.h"

namespace q7test {

using PigBytes = std::vector<uint8_t>;

// Pixel values of the DIB encoder: palette indices at 1 to 8 bits, COLORREFs (0x00BBGGRR) above; rows
// top row first. kDibSkip marks a pixel a run-length image leaves out (with a delta escape).
constexpr uint32_t kDibSkip = 0xFFFFFFFFu;
struct DibImage {
  int width = 0;
  int height = 0;
  int bits = 8;
  std::vector<uint32_t> pixels;     // width x height
  std::vector<uint32_t> colours;    // the colour table (COLORREFs); written only when withTable
  uint32_t compression = 0;         // 0 plain, 1 RLE8, 2 RLE4, 3 and 4 the 1-bit run-length forms
  bool withTable = false;           // a picture's images carry none; masks carry two entries
  uint32_t clrUsed = 0;
};
// The header, table (when asked) and rows.
PigBytes EncodeDib(const DibImage& image);
// An image as pictures hold it (no colour table of its own; rows top first).
inline PigBytes EncodePictureImage(int width, int height, int bits, std::vector<uint32_t> pixels,
                                   uint32_t compression = 0) {
  DibImage d;
  d.width = width;
  d.height = height;
  d.bits = bits;
  d.pixels = std::move(pixels);
  d.compression = compression;
  return EncodeDib(d);
}
// Only the rows (or runs) of the image.
PigBytes EncodeDibBits(const DibImage& image);
// A 1-bit mask with its two-entry table {black, white}: 1 where opaque.
PigBytes EncodeMask(int width, int height, const std::vector<uint8_t>& opaque /* width x height, top first */);

class PigBuilder {
 public:
  explicit PigBuilder(plat::RECT placement = {0, 0, 100, 100}, bool bigEndian = false);
  // The origin rectangle (the placement's by default).
  PigBuilder& Origin(plat::RECT origin);
  PigBuilder& Reserved(uint32_t word);

  PigBuilder& FillOn();
  PigBuilder& FillOff();
  PigBuilder& FillFore(uint32_t rgb);
  PigBuilder& FillBack(uint32_t rgb);
  PigBuilder& FillPattern(std::initializer_list<uint8_t> rows);
  PigBuilder& FrameOn();
  PigBuilder& FrameOff();
  PigBuilder& FrameSize(int width, int height);
  PigBuilder& FrameFore(uint32_t rgb);
  PigBuilder& FrameBack(uint32_t rgb);
  PigBuilder& FramePattern(std::initializer_list<uint8_t> rows);
  PigBuilder& Constrained(bool on);
  PigBuilder& Arrow(uint8_t style);
  PigBuilder& NoArrow();
  PigBuilder& DrawMode(uint8_t mode);
  PigBuilder& PolyMode(uint8_t mode);
  PigBuilder& Comment(uint16_t kind, const PigBytes& data);
  PigBuilder& ColourTable(const std::vector<uint32_t>& colours /* COLORREFs */);
  PigBuilder& PaletteIndices(uint32_t checksum, const std::vector<uint8_t>& indices);

  PigBuilder& Rect(plat::RECT r);
  PigBuilder& Line(plat::POINT a, plat::POINT b);
  PigBuilder& Oval(plat::RECT r);
  PigBuilder& RoundRect(plat::RECT r, int cornerWidth, int cornerHeight);
  PigBuilder& Pie(plat::RECT r, plat::POINT start, plat::POINT end);
  PigBuilder& Arc(plat::RECT r, plat::POINT start, plat::POINT end);
  PigBuilder& Poly(plat::RECT bounds, const std::vector<plat::POINT>& points);
  PigBuilder& Ole(plat::RECT r, const PigBytes& object);
  // 152: the text's rectangle, then the stored text (its bigEndian follows the picture's).
  PigBuilder& Text(plat::RECT r, StoredTextSpec text);
  // 152: the rectangle, then the bytes as given.
  PigBuilder& TextBytes(plat::RECT r, const PigBytes& stored);
  PigBuilder& Media(plat::RECT r, bool clip, plat::RECT clipRect, const PigBytes& media);
  // 101: image (and mask) inside the record; image and mask are whole DIBs as EncodeDib and EncodeMask give.
  PigBuilder& BitmapInline(plat::RECT source, plat::RECT destination, const PigBytes& image,
                           const PigBytes& mask = {});
  // 96: the image in bitmap record `record` of the piece file at imageOffset (mask at maskOffset, or
  // none), with an optional inline hit mask.
  PigBuilder& BitmapRef(uint16_t record, plat::RECT source, plat::RECT destination, plat::RECT hitRect,
                        uint32_t imageOffset, uint32_t maskOffset = 0xFFFFFFFFu, const PigBytes& hitMask = {});

  // Records as given: opcode, then the bytes (any length field included). RawLong writes the u32 length.
  PigBuilder& Raw(uint16_t opcode, const PigBytes& rest);
  PigBuilder& RawLong(uint16_t opcode, const PigBytes& body);

  // The header record as this builder writes it (42 bytes), for a picture of these records.
  PigBytes Header() const;
  // Header and records. The header's count and size can be overridden to make damaged pictures.
  PigBytes Bytes() const;
  void SetHeaderCount(int32_t count) { count_override_ = count; has_count_ = true; }
  void SetHeaderSize(uint32_t size) { size_override_ = size; has_size_ = true; }
  // A new movable block holding Bytes().
  MemHandle Block() const;
  int32_t RecordCount() const { return records_ + 1; }

 private:
  void U16(PigBytes& v, uint32_t x) const;
  void U32(PigBytes& v, uint32_t x) const;
  void Pt(PigBytes& v, plat::POINT p) const;
  void Rc(PigBytes& v, plat::RECT r) const;
  void Rgb(PigBytes& v, uint32_t c) const;
  PigBytes DibHeaderInOrder(const PigBytes& dib) const;
  PigBuilder& Short(uint16_t opcode, const PigBytes& body);  // fixed-length record
  PigBuilder& Long(uint16_t opcode, const PigBytes& body);   // u32 length record
  plat::RECT placement_;
  plat::RECT origin_;
  bool big_;
  uint32_t reserved_ = 0;
  PigBytes body_;
  int32_t records_ = 0;
  int32_t count_override_ = 0;
  uint32_t size_override_ = 0;
  bool has_count_ = false, has_size_ = false;
};

}  // namespace q7test
