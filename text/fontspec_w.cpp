// FontSpec setters, settling and measurement, and the stored font descriptions.
#include "text/fontspec_w.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/gdi.h"
#include "text/fontlayer_w.h"

// Keeps a font description in step with what this machine's display reports for it. The setters
// change the face or the height, then settling looks up pitch and character set, works out a
// missing height and measures the font through GDI into the measured part. The ascent, descent,
// leading and line-height getters read either that part or the source part, as a selector or the
// record's flags decide. Stored descriptions are put in native byte order in place first, then
// converted into a record and settled the same way. The name and size lookups come from one shared
// set of hooks, and each is tested for null before use.
FontSpecHooks& FontSpecServices() {
  static FontSpecHooks hooks;
  return hooks;
}

namespace {

int32_t ClampTo32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

using stored_fontspec::kStoredSourceAt;
using stored_fontspec::ReadI16;
using stored_fontspec::StoredMeasuredAt;
using stored_fontspec::StoredVersion;

// Always swaps: the caller has decided the bytes are in the other order.
void Swap16(uint8_t* p) { std::swap(p[0], p[1]); }

// Clearing the source size means a height still at 0 settles to -1, and font number 0 keeps the
// name and size hooks out of it.
void Refresh(FontSpec* spec) {
  spec->srcPointSize = 0;
  spec->srcStyle = 0;
  FontSpecSettle(spec, 0);
}

// A size is mapped only when the font number has a platform 2 name; otherwise the source size is
// used as it stands. Size 12 gives (12 * 87381 + 32768) >> 16 = 16, stored as height -16.
void HeightFromSource(FontSpec* spec, int32_t fontNumber) {
  int32_t size = spec->srcPointSize;
  const FontSpecHooks& hooks = FontSpecServices();
  if (fontNumber != 0 && hooks.GetFontName && hooks.MapFontSize) {
    char mac[64] = {};
    if (hooks.GetFontName(fontNumber, 2, mac, sizeof mac)) size = hooks.MapFontSize(mac, size, 2, 1);
  }
  spec->m.pointSize = static_cast<int16_t>(std::clamp(size, -32768, 32767));
  if (size <= 0) {
    spec->m.height = -1;
  } else {
    spec->m.height = static_cast<int16_t>(-std::min(PointsToPixels(size), kFontSizeLimit));
  }
  if (spec->m.height == 0) spec->m.height = -1;
}

// Weight is fixed at 400 and the style flags are not consulted, so bold or italic text is measured
// by its regular face. The last face byte stays 0 from the initialiser, which keeps the name
// terminated.
plat::LOGFONTA LogFontOf(const FontSpec* spec, int32_t height) {
  plat::LOGFONTA lf{};
  lf.lfHeight = height;
  lf.lfWeight = 400;
  lf.lfCharSet = spec->m.charSet;
  lf.lfPitchAndFamily = spec->m.pitchAndFamily;
  std::memcpy(lf.lfFaceName, spec->face, sizeof lf.lfFaceName - 1);
  return lf;
}

void CopyTextMetrics(const plat::TEXTMETRICA& tm, FontMeasured* out) {
  out->cellHeight = static_cast<int16_t>(tm.tmHeight);
  out->ascent = static_cast<int16_t>(tm.tmAscent);
  out->descent = static_cast<int16_t>(tm.tmDescent);
  out->internalLeading = static_cast<int16_t>(tm.tmInternalLeading);
  out->externalLeading = static_cast<int16_t>(tm.tmExternalLeading);
  out->maxCharWidth = static_cast<int16_t>(tm.tmMaxCharWidth);
  out->overhang = static_cast<int16_t>(tm.tmOverhang);
}

// Reads the selected font's metrics into out; 0 when an outline face's outline record cannot be had.
int32_t ReadSelectedMetrics(plat::HDC ic, FontMeasured* out) {
  plat::TEXTMETRICA tm{};
  if (!plat::GetTextMetricsA(ic, &tm)) return 0;
  if (!(tm.tmPitchAndFamily & plat::TMPF_TRUETYPE)) {
    CopyTextMetrics(tm, out);
    out->outlineAtHeight = 0;
    out->outlineFace = 0;
    return 1;
  }
  // The null-buffer call returns the bytes needed, which can exceed the structure because the
  // face's strings follow it; hence a byte block of that size.
  const plat::UINT size = plat::GetOutlineTextMetricsA(ic, 0, nullptr);
  if (size < sizeof(plat::OUTLINETEXTMETRICA)) return 0;
  std::vector<uint8_t> block(size);
  auto* otm = reinterpret_cast<plat::OUTLINETEXTMETRICA*>(block.data());
  if (!plat::GetOutlineTextMetricsA(ic, size, otm)) return 0;
  CopyTextMetrics(otm->otmTextMetrics, out);
  out->outlineSize = static_cast<uint16_t>(otm->otmSize);
  out->fontBoxBottom = static_cast<int16_t>(otm->otmrcFontBox.bottom);
  out->macAscent = static_cast<int16_t>(otm->otmMacAscent);
  out->macDescent = static_cast<int16_t>(otm->otmMacDescent);
  out->outlineAtHeight = 1;
  out->outlineFace = 1;
  return 1;
}

}  // namespace

// 96 pixels to the inch. The products overflow 32 bits beyond |n| = 24575, so they are formed in 64.
int32_t PointsToPixels(int32_t n) { return ClampTo32((static_cast<int64_t>(n) * 87381 + 32768) >> 16); }
// 49152 / 65536 is 0.75, and the added half rounds to nearest: 17 pixels make 12.75, so 13 points.
int32_t PixelsToPoints(int32_t n) { return ClampTo32((static_cast<int64_t>(n) * 49152 + 32768) >> 16); }

int32_t PointSizeFromMetrics(const FontMeasured& m) { return PixelsToPoints(m.cellHeight - m.internalLeading); }

int32_t FontSpecInit(FontSpec* spec) {
  std::memset(spec, 0, sizeof *spec);
  spec->specFlags = kSpecInitialised;
  return 0;
}

void FontSpecSetFace(FontSpec* spec, const char* face) {
  std::memset(spec->face, 0, sizeof spec->face);
  if (face) std::strncpy(spec->face, face, sizeof spec->face - 1);
  Refresh(spec);
}

// Positive sizes are points and negative ones pixel heights: 12 and -16 both give height -16 and
// point size 12. Zero ends as height -1 with point size 0.
void FontSpecSetSize(FontSpec* spec, int32_t size) {
  if (size > 0) {
    spec->m.height = static_cast<int16_t>(-std::min(PointsToPixels(size), kFontSizeLimit));
    spec->m.pointSize = static_cast<int16_t>(std::min(size, 32767));
  } else if (size < 0) {
    spec->m.height = static_cast<int16_t>(std::max(size, -32768));
    // INT32_MIN has no positive counterpart in 32 bits, so INT32_MAX stands in before the limit
    // applies.
    spec->m.pointSize = static_cast<int16_t>(std::min(PixelsToPoints(size == INT32_MIN ? INT32_MAX : -size), kFontSizeLimit));
  } else {
    spec->m.height = 0;
    spec->m.pointSize = 0;
  }
  Refresh(spec);
}

// No settling is needed, since measurement does not read these flags.
void FontSpecSetFlags(FontSpec* spec, uint16_t flags) { spec->styleFlags = flags; }

void FontSpecSettle(FontSpec* spec, int32_t fontNumber) {
  uint8_t pitch = 0, charSet = 0;
  FontFaceExists(spec->face, &pitch, &charSet);
  // Pitch and character set must be in place before measuring, because the logical font is built
  // from them.
  spec->m.pitchAndFamily = pitch;
  spec->m.charSet = charSet;
  if (spec->m.height == 0) HeightFromSource(spec, fontNumber);
  FontMeasured scratch{};
  // Measuring into a scratch record leaves the previous metrics intact when it fails.
  if (MeasureFontSpec(spec, &scratch)) {
    const int16_t pointSize = spec->m.pointSize;
    spec->m = scratch;
    spec->m.pointSize = pointSize;
    // Measurement leaves these two fields 0, so they are put back after the whole-record copy.
    spec->m.pitchAndFamily = pitch;
    spec->m.charSet = charSet;
  }
}

int32_t MeasureFontSpec(const FontSpec* spec, FontMeasured* out) {
  // The spec is read after this clear, so out must not point at the spec's own measured part.
  std::memset(out, 0, sizeof *out);
  out->height = spec->m.height;
  out->pointSize = spec->m.pointSize;
  const plat::HDC ic = plat::CreateICA("DISPLAY", nullptr, nullptr, nullptr);
  if (!ic) return 0;
  int32_t measured = 0;
  plat::LOGFONTA lf = LogFontOf(spec, spec->m.height);
  if (plat::HFONT font = plat::CreateFontIndirectA(&lf)) {
    const plat::HGDIOBJ previous = plat::SelectObject(ic, font);
    measured = ReadSelectedMetrics(ic, out);
    // The old font goes back first, because GDI will not properly delete one that is still
    // selected.
    plat::SelectObject(ic, previous);
    plat::DeleteObject(font);
  }
  // A face may supply a bitmap at this height yet an outline at another, so -36 is tried before
  // the face is marked as having no outline.
  if (measured && !out->outlineAtHeight) {
    lf = LogFontOf(spec, -36);
    if (plat::HFONT probe = plat::CreateFontIndirectA(&lf)) {
      const plat::HGDIOBJ previous = plat::SelectObject(ic, probe);
      plat::TEXTMETRICA tm{};
      if (plat::GetTextMetricsA(ic, &tm) && (tm.tmPitchAndFamily & plat::TMPF_TRUETYPE)) out->outlineFace = 1;
      plat::SelectObject(ic, previous);
      plat::DeleteObject(probe);
    }
  }
  plat::DeleteDC(ic);
  if (measured) out->measured = 1;
  return measured;
}

int32_t FontSpecMetricSet(const FontSpec* spec, int32_t selector) {
  switch (selector) {
    case 0: return (spec->specFlags & kSpecSourceMetrics) ? 2 : 1;
    case 1: return 1;
    case 2: return 2;
    default: return 0;
  }
}

int32_t FontSpecAscent(const FontSpec* spec, int32_t selector) {
  const int32_t set = FontSpecMetricSet(spec, selector);
  return set == 1 ? spec->m.ascent : set == 2 ? spec->srcAscent : 0;
}
int32_t FontSpecDescent(const FontSpec* spec, int32_t selector) {
  const int32_t set = FontSpecMetricSet(spec, selector);
  return set == 1 ? spec->m.descent : set == 2 ? spec->srcDescent : 0;
}
int32_t FontSpecLeading(const FontSpec* spec, int32_t selector) {
  const int32_t set = FontSpecMetricSet(spec, selector);
  return set == 1 ? spec->m.externalLeading : set == 2 ? spec->srcLeading : 0;
}
int32_t FontSpecLineHeight(const FontSpec* spec, int32_t selector) {
  return FontSpecAscent(spec, selector) + FontSpecDescent(spec, selector) + FontSpecLeading(spec, selector);
}

// The derived size is written back, so later calls return it directly. Height -1 has no usable
// size and skips the derivation.
int32_t FontSpecPointSize(FontSpec* spec) {
  if (spec->m.pointSize == 0 && spec->m.height != -1) {
    spec->m.pointSize = static_cast<int16_t>(std::clamp(PointSizeFromMetrics(spec->m), -32768, 32767));
  }
  return spec->m.pointSize;
}

int32_t StoredFontSpecIsValid(const uint8_t* stored, size_t size) { return StoredVersion(stored, size) != 0; }

int32_t ConvertStoredFontSpec(const uint8_t* stored, size_t size, int32_t fontNumber, FontSpec* spec) {
  const int32_t version = StoredVersion(stored, size);
  if (!version) return 0;
  FontSpecInit(spec);
  const FontSpecHooks& hooks = FontSpecServices();
  if (hooks.GetFontName) {
    char name[64] = {};
    if (hooks.GetFontName(fontNumber, 1, name, sizeof name)) std::memcpy(spec->face, name, sizeof spec->face - 1);
  }
  // These flags replace the ones initialisation set, including kSpecInitialised.
  std::memcpy(&spec->styleFlags, stored + 2, 2);
  std::memcpy(&spec->specFlags, stored + 4, 2);
  // Version 1 lacks the final source word, so 18 bytes run from offset 6 to its measured part at
  // 24; later versions take 20, up to 26.
  std::memcpy(spec, stored + kStoredSourceAt, version == 1 ? 18 : 20);
  const uint8_t* measured = stored + StoredMeasuredAt(version);
  if (version == 3) {
    std::memcpy(&spec->m, measured, sizeof spec->m);
  } else {
    // Versions 1 and 2 end before the point size, which is derived from their stored metrics: cell
    // height 20 less internal leading 4 is 16 pixels, or 12 points.
    std::memcpy(&spec->m, measured, 34);
    spec->m.pointSize = 0;
    if (spec->m.measured) {
      spec->m.pointSize = static_cast<int16_t>(std::clamp(PointSizeFromMetrics(spec->m), -32768, 32767));
    }
  }
  // Versions 2 and 3 bring a value in here, which would upset byte-for-byte comparison of records.
  spec->zeroWord = 0;
  FontSpecSettle(spec, fontNumber);
  return 1;
}

int32_t SwapStoredFontSpec(uint8_t* stored, size_t size, int32_t toNative) {
  if (!stored || size < 2) return 0;
  // The version is decoded before anything is swapped, so a rejected description keeps its bytes
  // unchanged.
  int32_t version = toNative ? static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(ReadI16(stored))))
                             : ReadI16(stored);
  if (version < 1 || version > 3 || size < static_cast<size_t>(StoredFontSpecSize(version))) return 0;
  // Offsets 8 to 11 hold single bytes and are skipped, as are 2 to 5, 22 and 23 in the measured
  // part.
  static constexpr size_t kHeadWords[] = {2, 4, 6, 12, 14, 16, 18, 20, 22};
  for (size_t at : kHeadWords) Swap16(stored + at);
  static constexpr size_t kMeasuredWords[] = {0, 6, 8, 10, 12, 14, 16, 18, 20, 24, 26, 28, 30, 32};
  const size_t base = StoredMeasuredAt(version);
  for (size_t at : kMeasuredWords) Swap16(stored + base + at);
  if (version == 3) Swap16(stored + base + 34);
  Swap16(stored);
  return version;
}
