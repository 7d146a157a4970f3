// Builds stored style records (version 19) byte by byte from their layout, in either byte order: the 24-byte
// header, the stored styles with their tab words, the stored font table (StoredFontSpec versions 1 to 3) and
// the font-name table in its older (64-byte entries) or newer (128-byte entries) form. Damage switches
// overwrite single fields after the layout is made. The runtime writes no style records, so this is the only
// writer.
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/stored_fontspec.h"

namespace q7test {

struct StoredStyle {
  uint16_t number = 1;
  uint32_t attributes = 0;
  uint32_t colour = 0;
  uint32_t valueOption = 0;
  uint16_t state = 1;
  uint16_t kind = 0;
  uint8_t hotText = 0;
  uint16_t fontFlags = 0;
  int16_t alignment = 0, firstIndent = 0, leftMargin = 0, rightMargin = 0;
  uint16_t cursor = 0, spareWord = 0, linkedIcon = 0, fontNumber = 0, fontId = 0;
  std::vector<int16_t> tabs;
  std::optional<int16_t> tabCount;  // a stored count other than tabs.size()
};

struct StoredFontName {
  std::string mac, win;
  uint16_t flags = 0;  // newer form only
};

struct StoredFont {
  uint16_t fontNumber = 1;  // the face's entry in the file's name table (not read by the runtime)
  StoredFontSpecFields spec;
};

struct StyleRecordSpec {
  uint16_t version = 19;
  uint16_t fileFlags = 0;
  uint16_t defaultStyle = 0;
  std::vector<StoredStyle> styles;
  std::vector<StoredFontName> names;
  bool newerNames = true;
  int16_t namesFormVersion = 1;
  std::vector<StoredFont> fonts;
  uint16_t fontEntrySize = 0;  // 0: 2 + the largest description
  bool bigEndian = false;
  // Damage switches.
  std::optional<int16_t> styleCount;
  std::optional<uint32_t> fontsAt, namesSize, fontsSize;
  std::optional<uint16_t> fontCount, nameCount;
};

inline std::vector<uint8_t> BuildStyleRecord(const StyleRecordSpec& r) {
  std::vector<uint8_t> out(24, 0);
  const bool be = r.bigEndian;
  auto put16 = [&](std::vector<uint8_t>& v, size_t at, uint16_t x) {
    if (v.size() < at + 2) v.resize(at + 2);
    v[at + (be ? 1 : 0)] = static_cast<uint8_t>(x);
    v[at + (be ? 0 : 1)] = static_cast<uint8_t>(x >> 8);
  };
  auto put32 = [&](std::vector<uint8_t>& v, size_t at, uint32_t x) {
    if (be) {
      put16(v, at, static_cast<uint16_t>(x >> 16));
      put16(v, at + 2, static_cast<uint16_t>(x));
    } else {
      put16(v, at, static_cast<uint16_t>(x));
      put16(v, at + 2, static_cast<uint16_t>(x >> 16));
    }
  };
  put16(out, 0, r.version);
  put16(out, 2, static_cast<uint16_t>(r.styleCount.value_or(static_cast<int16_t>(r.styles.size()))));
  put16(out, 4, r.fileFlags);
  put16(out, 18, r.defaultStyle);
  for (const StoredStyle& s : r.styles) {
    std::vector<uint8_t> v(84 + 2 * s.tabs.size(), 0);
    put16(v, 0, s.number);
    put32(v, 2, s.attributes);
    put32(v, 6, s.colour);
    put32(v, 10, s.valueOption);
    put16(v, 14, s.state);
    put16(v, 16, s.kind);
    v[18] = s.hotText;
    put16(v, 20, s.fontFlags);
    put16(v, 22, static_cast<uint16_t>(s.alignment));
    put16(v, 24, static_cast<uint16_t>(s.firstIndent));
    put16(v, 26, static_cast<uint16_t>(s.leftMargin));
    put16(v, 28, static_cast<uint16_t>(s.rightMargin));
    put16(v, 30, static_cast<uint16_t>(s.tabCount.value_or(static_cast<int16_t>(s.tabs.size()))));
    put16(v, 32, s.cursor);
    put16(v, 34, s.spareWord);
    put16(v, 36, s.linkedIcon);
    put16(v, 38, s.fontNumber);
    put16(v, 40, s.fontId);
    for (size_t t = 0; t < s.tabs.size(); ++t) put16(v, 84 + 2 * t, static_cast<uint16_t>(s.tabs[t]));
    out.insert(out.end(), v.begin(), v.end());
  }
  // The font table.
  const size_t fontsAt = out.size();
  size_t stride = r.fontEntrySize;
  std::vector<std::vector<uint8_t>> specs;
  for (const StoredFont& f : r.fonts) {
    specs.push_back(BuildStoredFontSpec(f.spec, be));
    if (!r.fontEntrySize) stride = std::max(stride, specs.back().size() + 2);
  }
  std::vector<uint8_t> fonts(4, 0);
  if (!r.fonts.empty() || r.fontCount) {
    put16(fonts, 0, r.fontCount.value_or(static_cast<uint16_t>(r.fonts.size())));
    put16(fonts, 2, static_cast<uint16_t>(stride));
    for (size_t i = 0; i < r.fonts.size(); ++i) {
      const size_t at = 4 + i * stride;
      fonts.resize(std::max(fonts.size(), at + stride), 0);
      put16(fonts, at, r.fonts[i].fontNumber);
      const std::vector<uint8_t>& d = specs[i];
      for (size_t b = 0; b < d.size() && 2 + b < stride; ++b) fonts[at + 2 + b] = d[b];
    }
  } else {
    fonts.clear();
  }
  // The font-name table.
  std::vector<uint8_t> names;
  if (!r.names.empty() || r.nameCount) {
    const uint16_t count = r.nameCount.value_or(static_cast<uint16_t>(r.names.size()));
    const size_t header = r.newerNames ? 128 : 4, entry = r.newerNames ? 128 : 64;
    names.resize(header + r.names.size() * entry, 0);
    if (r.newerNames) {
      put16(names, 0, 0xFFFF);
      put16(names, 2, static_cast<uint16_t>(r.namesFormVersion));
      put16(names, 4, count);
      put16(names, 6, 128);
    } else {
      put16(names, 0, count);
      put16(names, 2, 64);
    }
    for (size_t i = 0; i < r.names.size(); ++i) {
      const size_t at = header + i * entry;
      const StoredFontName& n = r.names[i];
      for (size_t c = 0; c < n.mac.size() && c < 31; ++c) names[at + c] = static_cast<uint8_t>(n.mac[c]);
      for (size_t c = 0; c < n.win.size() && c < 31; ++c) names[at + 32 + c] = static_cast<uint8_t>(n.win[c]);
      if (r.newerNames) put16(names, at + 64, n.flags);
    }
  }
  out.insert(out.end(), fonts.begin(), fonts.end());
  out.insert(out.end(), names.begin(), names.end());
  put32(out, 6, r.fontsAt.value_or(static_cast<uint32_t>(fontsAt)));
  put32(out, 10, r.namesSize.value_or(static_cast<uint32_t>(names.size())));
  put32(out, 14, r.fontsSize.value_or(static_cast<uint32_t>(fonts.size())));
  return out;
}

// A description of a face at a point size as a current machine stores it (version 3, measured part unset).
inline StoredFontSpecFields StoredFontAtPoints(int16_t points, int16_t version = 3) {
  StoredFontSpecFields f;
  f.version = version;
  f.srcPointSize = points;
  f.pointSize = points;
  f.height = static_cast<int16_t>(-(points * 4 + 2) / 3);
  return f;
}

}  // namespace q7test
