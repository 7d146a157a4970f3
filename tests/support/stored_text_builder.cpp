/*
 * Serialises a StoredTextSpec into one byte vector: a 76-byte header followed by the style, line,
 * run, reserved and character blocks. The blocks are written first into their own Writer, because
 * the header carries their sizes and can only be filled in once these are known. Both Writers take
 * the same byte order from the spec. Sizes given in the spec replace only the header's values and
 * leave the blocks as they are, which is how damaged texts are made.
 */
#include "tests/support/stored_text_builder.h"

namespace q7test {

namespace {

class Writer {
 public:
  explicit Writer(bool bigEndian) : big_(bigEndian) {}
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v) {
    if (big_) {
      U8(static_cast<uint8_t>(v >> 8));
      U8(static_cast<uint8_t>(v));
    } else {
      U8(static_cast<uint8_t>(v));
      U8(static_cast<uint8_t>(v >> 8));
    }
  }
  // The order of the two halves must follow the byte order as well as the bytes within them:
  // 0x01020304 becomes 01 02 03 04 in big-endian form and 04 03 02 01 in little-endian form.
  void U32(uint32_t v) {
    if (big_) {
      U16(static_cast<uint16_t>(v >> 16));
      U16(static_cast<uint16_t>(v));
    } else {
      U16(static_cast<uint16_t>(v));
      U16(static_cast<uint16_t>(v >> 16));
    }
  }
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  bool big_;
  std::vector<uint8_t> bytes_;
};

}  // namespace

std::vector<uint8_t> BuildStoredText(const StoredTextSpec& s) {
  Writer blocks(s.bigEndian);
  // The element size is written as given, but each entry below still takes 8 bytes, so another
  // value makes the block disagree with its own contents.
  blocks.U16(s.elementSize);
  for (const auto& e : s.entries) {
    blocks.U16(e.first);
    blocks.U16(static_cast<uint16_t>(e.shift));
    blocks.U16(e.style);
    blocks.U16(e.flags);
  }
  blocks.Bytes(s.styleTail.data(), s.styleTail.size());
  // Measured before any line is added, so it covers the element size word, the entries and the
  // tail. One entry without a tail gives 2 + 8 = 10.
  const uint32_t styleSize = static_cast<uint32_t>(blocks.bytes().size());
  for (const auto& l : s.lines) {
    blocks.U16(l.first);
    blocks.U16(static_cast<uint16_t>(l.top));
    blocks.U16(static_cast<uint16_t>(l.x));
    blocks.U16(static_cast<uint16_t>(l.baseline));
  }
  const uint32_t lineSize = static_cast<uint32_t>(blocks.bytes().size()) - styleSize;
  for (const auto& r : s.runs) {
    blocks.U16(static_cast<uint16_t>(r.start));
    blocks.U16(static_cast<uint16_t>(r.end));
    // For kind 3 the value 0x0102 is stored as 02 01 00 00 even in a big-endian text, where U32
    // would write 00 00 01 02.
    if (r.kind == 3) {
      for (int i = 0; i < 4; ++i) blocks.U8(static_cast<uint8_t>(r.value >> (8 * i)));
    } else {
      blocks.U32(r.value);
    }
    blocks.U8(r.kind);
    blocks.U8(0);
  }
  // Each run takes 10 bytes: two words, a four-byte value, the kind and a zero byte.
  const uint32_t runSize = static_cast<uint32_t>(s.runs.size() * 10);
  blocks.Bytes(s.reserved.data(), s.reserved.size());
  blocks.Bytes(s.chars.data(), s.chars.size());

  Writer h(s.bigEndian);
  h.U32(s.version);
  for (int16_t v : s.view) h.U16(static_cast<uint16_t>(v));
  for (int16_t v : s.dest) h.U16(static_cast<uint16_t>(v));
  h.U16(0);
  h.U16(s.lineSpacing);
  h.U16(s.drawMode);
  h.U32(s.styleSize.value_or(styleSize));
  h.U32(0);
  h.U32(0);
  h.U32(s.charCount.value_or(static_cast<uint32_t>(s.chars.size())));
  h.U32(s.background);
  h.U16(0);
  h.U16(s.frameStyle);
  h.U16(static_cast<uint16_t>(s.scrollAdjust));
  h.U16(s.hasScrollBar);
  h.U16(static_cast<uint16_t>(s.scrollPosition));
  h.U16(static_cast<uint16_t>(s.fixedHeight));
  h.U16(0);
  h.U32(s.lineSize.value_or(lineSize));
  h.U32(s.runSize.value_or(runSize));
  h.U32(s.reservedSize.value_or(static_cast<uint32_t>(s.reserved.size())));
  h.U8(s.platform);
  h.U8(s.flags);
  h.U16(static_cast<uint16_t>(s.moduleDraw));

  std::vector<uint8_t> out = std::move(h.bytes());
  out.insert(out.end(), blocks.bytes().begin(), blocks.bytes().end());
  // The pad byte is counted in no header size. Three characters in one style entry give 76 + 10 +
  // 3 = 89 bytes, padded to 90.
  if (s.pad && out.size() % 2) out.push_back(0);
  return out;
}

StoredTextSpec PlainStoredText(const std::string& chars, uint16_t style) {
  StoredTextSpec s;
  s.entries = {StoredTextSpec::Entry{0, 0, style, 0}};
  s.chars = chars;
  return s;
}

}  // namespace q7test
