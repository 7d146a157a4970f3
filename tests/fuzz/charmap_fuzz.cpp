// A piece's character-map settings as arbitrary bytes: the options of property 62 of its node 1 and a
// font-map record of arbitrary tags (200 and 201 the tables), read at load through the node store and the
// group-record reader; then arbitrary text converted both ways in both code pages, as a NUL-terminated
// string and as a counted buffer. Neither conversion reads or writes past the text, the two agree, bytes
// below 128 and double-byte characters never change, and the identity tables change nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/byteio.h"
#include "base/charmap.h"
#include "base/mem32_w.h"
#include "base/node.h"
#include "base/record.h"
#include "base/str.h"
#include "engine/services.h"
#include "expr/fgroup.h"
#include "platform/text.h"
#include "tests/fuzz/support/sample_piece.h"
#include "tests/fuzz/support/scratch.h"

namespace {

constexpr uint16_t kSlot = kSlotNetworkStore;
constexpr uint16_t kFontMapRecord = 250;

bool IsLeadByte(uint8_t c) { return DoubleByteFlag && plat::IsDBCSLeadByte(c); }

// What may change: single bytes of 128 and above, never lead bytes nor the byte after one.
void CheckConverted(const uint8_t* before, const uint8_t* after, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (IsLeadByte(before[i])) {
      if (after[i] != before[i] || (i + 1 < n && after[i + 1] != before[i + 1])) std::abort();
      ++i;
      continue;
    }
    if (before[i] < 128 && after[i] != before[i]) std::abort();
  }
}

// The sample piece, open in memory once, its header naming a font-map record.
bool OpenPiece() {
  if (OpenRecordFile(nullptr, kSlot, 19, nullptr, "    ", 1)) return false;
  for (const fuzzsupport::Record& r : fuzzsupport::SamplePiece()) {
    std::vector<uint8_t> bytes = r.bytes;
    if (r.number == 1) {
      bytes.resize(1212, 0);
      StoreU16LE(bytes.data() + 2 * kHdrFontMap, kFontMapRecord);
    }
    fuzzsupport::PutRecord(kSlot, r.number, r.type, bytes.data(), bytes.size());
  }
  return OpenWorld(kSlot) == 0;
}

// This run's settings: node 1's options (none: the property removed) and the font-map record.
void StoreSettings(const uint8_t* options, uint32_t options_size, const uint8_t* group, uint32_t group_size) {
  NodeSetPropData(MakeNodeId(kSlot, 1), kCharMapOptionsProperty, options, options ? options_size : 0);
  fuzzsupport::PutRecord(kSlot, kFontMapRecord, 65535, group, group_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    if (fuzzsupport::SamplePiece().empty()) return false;  // also brings the node store up
    InstallGroupRecordReaders();
    Engine().CurrentPieceFile = kSlot;
    return OpenPiece() && CharMapCreate() == 0;
  }();
  if (!ready) std::abort();
  // u8 flags, u8 size of the options, u16 size of the font-map record, those bytes, then the text.
  if (size < 4 || size > 1 << 14) return 0;
  const uint8_t flags = data[0];
  uint32_t sizes[2] = {data[1], LoadU16LE(data + 2) & 0x7FFu};
  size_t at = 4;
  const uint8_t* parts[2];
  for (int k = 0; k < 2; ++k) {
    if (at + sizes[k] > size) sizes[k] = static_cast<uint32_t>(size - at);
    parts[k] = data + at;
    at += sizes[k];
  }
  const bool double_byte = flags & 1;
  plat::test::SetActiveCodePage(double_byte ? 932 : 1252);
  DoubleByteFlag = double_byte ? 1 : 0;
  StoreSettings((flags & 2) ? parts[0] : nullptr, sizes[0], parts[1], sizes[1]);
  if (flags & 4) CharMapResetTables();
  CharMapLoadForFile(kSlot);
  const CharMap* map = CharMapInstance();
  if (map->options & 7) std::abort();  // the low bits are never options
  CharMapConvertsTitles();
  CharMapConvertsStrings();

  const uint32_t n = static_cast<uint32_t>(size - at);
  const uint8_t* text = data + at;
  const uint32_t from = (flags & 8) ? kPlatformMac : kPlatformWindows;
  const uint32_t to = from == kPlatformMac ? kPlatformWindows : kPlatformMac;
  // The counted buffer: exactly n bytes.
  std::unique_ptr<char[]> buffer(new char[n ? n : 1]);
  std::memcpy(buffer.get(), text, n);
  CharMapConvertBuffer(buffer.get(), n, from, to);
  CheckConverted(text, reinterpret_cast<uint8_t*>(buffer.get()), n);
  CharMapHasHighCharsN(buffer.get(), n);
  // The string: the text up to its first NUL, in a block of exactly that many bytes and the NUL.
  const uint32_t len = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(text), n));
  std::unique_ptr<char[]> string(new char[len + 1]);
  std::memcpy(string.get(), text, len);
  string[len] = 0;
  CharMapConvertString(string.get(), from, to);
  if (std::strlen(string.get()) > len) std::abort();
  CheckConverted(text, reinterpret_cast<uint8_t*>(string.get()), len);
  // On the same bytes the string and the buffer convert alike.
  std::unique_ptr<char[]> counted(new char[len + 1]);
  std::memcpy(counted.get(), text, len);
  counted[len] = 0;
  CharMapConvertBuffer(counted.get(), len, from, to);
  if (std::memcmp(counted.get(), string.get(), len) != 0) std::abort();
  CharMapHasHighChars(string.get());
  // Identity tables change nothing.
  CharMapResetTables();
  std::memcpy(buffer.get(), text, n);
  CharMapConvertBuffer(buffer.get(), n, from, to);
  if (n && std::memcmp(buffer.get(), text, n) != 0) std::abort();
  return 0;
}
