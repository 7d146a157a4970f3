// The one description of a font the text engine passes around: what the authoring platform measured (the
// source part) beside what this machine's display measures (the measured part), and the stored font
// descriptions (versions 1 to 3) pieces keep. The edit record compares two FontSpecs byte for byte, so the
// record is packed, and every field that carries nothing is 0.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// The measured part: 36 bytes, copied whole to and from stored descriptions.
struct FontMeasured {
  int16_t height;          // negative pixels; 0 = not settled; -1 = no usable size
  uint8_t measured;        // 1 when the metrics below were measured
  uint8_t outlineAtHeight;  // an outline face at this height
  uint8_t outlineFace;     // an outline face at this height or at -36
  uint8_t spare;
  uint16_t reserved[2];
  int16_t cellHeight;
  int16_t ascent;
  int16_t descent;
  int16_t internalLeading;
  int16_t externalLeading;
  int16_t maxCharWidth;
  uint8_t pitchAndFamily;
  uint8_t charSet;
  int16_t overhang;
  uint16_t outlineSize;
  int16_t fontBoxBottom;
  int16_t macAscent;
  int16_t macDescent;
  int16_t pointSize;  // points on this machine; 0 = from the metrics
};
static_assert(sizeof(FontMeasured) == 36);

struct FontSpec {
  // The source part (20 bytes).
  int16_t srcPointSize;
  uint8_t srcStyle;
  uint8_t srcBytes[3];
  uint16_t srcWords[2];
  int16_t srcAscent;
  int16_t srcDescent;
  int16_t srcLeading;
  uint16_t srcWord;
  uint16_t zeroWord;
  FontMeasured m;
  uint16_t styleFlags;  // bit 0 bold, 1 italic, 2 underline; the rest carried for text styles
  uint16_t specFlags;   // kSpecSourceMetrics, kSpecInitialised
  char face[32];
};
static_assert(sizeof(FontSpec) == 92);
static_assert(offsetof(FontSpec, m) == 20 && offsetof(FontSpec, styleFlags) == 56 && offsetof(FontSpec, face) == 60);

constexpr uint16_t kSpecSourceMetrics = 0x10;
constexpr uint16_t kSpecInitialised = 0x20;
constexpr uint16_t kStyleBold = 1;
constexpr uint16_t kStyleItalic = 2;
constexpr uint16_t kStyleUnderline = 4;
constexpr int32_t kFontSizeLimit = 16384;

// Where settling finds a font number's names and how a Mac face and size map to this machine. Filled by the
// font tables and the font mapper when they exist; null means "no such service".
struct FontSpecHooks {
  // The font number's name for platform 1 (Windows) or 2 (Mac) into out (size bytes); 1 when there is one.
  int32_t (*GetFontName)(int32_t fontNumber, int32_t platform, char* out, int32_t size) = nullptr;
  // Maps a face and size from platform `from` to platform `to`; gives the mapped size, or size unchanged.
  int32_t (*MapFontSize)(const char* face, int32_t size, int32_t from, int32_t to) = nullptr;
};
FontSpecHooks& FontSpecServices();

int32_t PointsToPixels(int32_t n);
int32_t PixelsToPoints(int32_t n);
int32_t PointSizeFromMetrics(const FontMeasured& m);

int32_t FontSpecInit(FontSpec* spec);
void FontSpecSetFace(FontSpec* spec, const char* face);
void FontSpecSetSize(FontSpec* spec, int32_t size);
void FontSpecSetFlags(FontSpec* spec, uint16_t flags);
void FontSpecSettle(FontSpec* spec, int32_t fontNumber);
int32_t FontSpecMetricSet(const FontSpec* spec, int32_t selector);  // 1, 2, or 0 for a bad selector
int32_t FontSpecAscent(const FontSpec* spec, int32_t selector);
int32_t FontSpecDescent(const FontSpec* spec, int32_t selector);
int32_t FontSpecLeading(const FontSpec* spec, int32_t selector);
int32_t FontSpecLineHeight(const FontSpec* spec, int32_t selector);
int32_t FontSpecPointSize(FontSpec* spec);
int32_t MeasureFontSpec(const FontSpec* spec, FontMeasured* out);

// Stored descriptions, in native order (see SwapStoredFontSpec); `size` bounds every read.
inline int32_t StoredFontSpecSize(int32_t version) { return (version >= 1 && version <= 2) || version < 0 ? 60 : 62; }
int32_t StoredFontSpecIsValid(const uint8_t* stored, size_t size);
int32_t ConvertStoredFontSpec(const uint8_t* stored, size_t size, int32_t fontNumber, FontSpec* spec);  // 1, or 0
// The point size a stored description is found by: its source size when its flags say so (usesSource 1),
// else its measured one. Inline: every stored font of a file that is loaded asks.
inline int32_t StoredFontPointSize(const uint8_t* stored, size_t size, int32_t* usesSource);
int32_t SwapStoredFontSpec(uint8_t* stored, size_t size, int32_t toNative);  // the version, or 0

// ---- stored descriptions, inline ---------------------------------------------------------------------------
namespace stored_fontspec {
// The source part starts at 6, the measured part at 24 (version 1) or 26.
constexpr size_t kStoredSourceAt = 6;
inline size_t StoredMeasuredAt(int32_t version) { return version == 1 ? 24 : 26; }
inline int16_t ReadI16(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
// The description's version when its bytes hold all of it, else 0.
inline int32_t StoredVersion(const uint8_t* stored, size_t size) {
  if (!stored || size < 2) return 0;
  const int32_t version = ReadI16(stored);
  if (version < 1 || version > 3) return 0;
  return size >= static_cast<size_t>(StoredFontSpecSize(version)) ? version : 0;
}
}  // namespace stored_fontspec

inline int32_t StoredFontPointSize(const uint8_t* stored, size_t size, int32_t* usesSource) {
  const int32_t version = stored_fontspec::StoredVersion(stored, size);
  if (!version) return 0;
  uint16_t specFlags;
  std::memcpy(&specFlags, stored + 4, 2);
  const bool source = specFlags & kSpecSourceMetrics;
  if (usesSource) *usesSource = source ? 1 : 0;
  if (source) return stored_fontspec::ReadI16(stored + stored_fontspec::kStoredSourceAt);
  const uint8_t* measured = stored + stored_fontspec::StoredMeasuredAt(version);
  if (version == 3) return stored_fontspec::ReadI16(measured + 34);
  FontMeasured m{};
  std::memcpy(&m, measured, 34);
  return PointSizeFromMetrics(m);
}
