// Builds stored texts byte by byte from the format's tables, without the product's packer: versions 10 and
// 9, little- or big-endian, and the damaged forms the reader must refuse (odd style blocks, sizes and
// counts that disagree with the bytes).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace q7test {

struct StoredTextSpec {
  struct Entry {
    uint16_t first = 0;
    int16_t shift = 0;
    uint16_t style = 2;
    uint16_t flags = 0;
  };
  struct Line {
    uint16_t first = 0;
    int16_t top = 0, x = 0, baseline = 0;
  };
  struct Run {
    int16_t start = 0, end = 0;
    uint32_t value = 0;  // kind 3: its four bytes are written low byte first in either byte order
    uint8_t kind = 1;
  };

  uint32_t version = 10;
  bool bigEndian = false;
  // The rectangles' four words in the order they are stored: {left, top, right, bottom} in this program's
  // texts; the other platform keeps {top, left, bottom, right}.
  std::array<int16_t, 4> view{0, 0, 200, 100};
  std::array<int16_t, 4> dest{0, 0, 200, 100};
  uint16_t lineSpacing = 0x7000;
  uint16_t drawMode = 4;
  uint32_t background = 0xFFFFFF;
  uint16_t frameStyle = 1;
  int16_t scrollAdjust = 0;
  uint16_t hasScrollBar = 0;
  int16_t scrollPosition = 0;
  int16_t fixedHeight = 0;
  uint8_t platform = 1;
  uint8_t flags = 0;
  int16_t moduleDraw = 0;

  uint16_t elementSize = 8;
  std::vector<Entry> entries{Entry{}};
  std::vector<uint8_t> styleTail;  // bytes after the elements (an odd style block)
  std::vector<Line> lines;
  std::vector<Run> runs;
  std::vector<uint8_t> reserved;
  std::string chars;

  // Header values written instead of the true ones (hostile sizes and counts).
  std::optional<uint32_t> styleSize, lineSize, runSize, reservedSize, charCount;
  bool pad = true;  // one zero byte when the total is odd
};

std::vector<uint8_t> BuildStoredText(const StoredTextSpec& spec);

// A spec for the characters in one style entry, with no lines or runs.
StoredTextSpec PlainStoredText(const std::string& chars, uint16_t style = 2);

}  // namespace q7test
