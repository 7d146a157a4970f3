// Logical fonts from FontSpecs, face lookup, and the stock-font cache.
#include "text/fontlayer_w.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/str_w.h"
#include "base/utils_w.h"
#include "platform/resource.h"
#include "platform/text.h"

namespace {

// Travels through the enumeration's LPARAM: face goes in, the other fields come back.
struct FaceSearch {
  const char* face;
  int32_t found;
  uint8_t pitchAndFamily;
  uint8_t charSet;
};

int FontFaceEnumProc(const plat::LOGFONTA* lf, const plat::TEXTMETRICA* tm, plat::DWORD, plat::LPARAM lparam) {
  auto* search = reinterpret_cast<FaceSearch*>(lparam);
  // Names are compared without regard to case. Returning 1 goes on to the next font, 0 ends the
  // enumeration at the first match.
  if (plat::lstrcmpiA(lf->lfFaceName, search->face) != 0) return 1;
  search->found = 1;
  search->pitchAndFamily = lf->lfPitchAndFamily;
  search->charSet = tm->tmCharSet;
  return 0;
}

// Metrics of a font on the display; the fixed fallback when the display cannot be had.
void StockMetrics(FontHandle* out) {
  // An information context is enough for measuring, as nothing is drawn.
  const plat::HDC ic = plat::CreateICA("DISPLAY", nullptr, nullptr, nullptr);
  if (!ic) {
    out->ascent = 10;
    out->descent = 2;
    out->maxWidth = 10;
    out->leading = 2;
    out->lineHeight = 13;
    return;
  }
  const plat::HGDIOBJ previous = plat::SelectObject(ic, out->font);
  plat::TEXTMETRICA tm{};
  plat::GetTextMetricsA(ic, &tm);
  // The font must be out of the context before the context is deleted, since the caller goes on
  // using it.
  plat::SelectObject(ic, previous);
  plat::DeleteDC(ic);
  out->ascent = tm.tmAscent;
  out->descent = tm.tmDescent;
  out->maxWidth = tm.tmMaxCharWidth;
  out->leading = tm.tmExternalLeading;
  out->lineHeight = tm.tmAscent + tm.tmDescent + tm.tmExternalLeading;
}

int16_t ReadI16(const uint8_t* p) {
  int16_t v;
  // Copied bytewise, because resource data need not be aligned for 16-bit reads.
  std::memcpy(&v, p, 2);
  return v;
}

// A packed logical-font description of type 258; 0 when it is too short to hold the fixed fields.
int32_t ReadFontResource(const uint8_t* data, size_t size, plat::LOGFONTA* lf) {
  // 18 bytes are five 16-bit numbers and eight single bytes. Null data, as from a resource that
  // could not be locked, is refused here too.
  if (!data || size < 18) return 0;
  *lf = plat::LOGFONTA{};
  lf->lfHeight = ReadI16(data);
  lf->lfWidth = ReadI16(data + 2);
  lf->lfEscapement = ReadI16(data + 4);
  lf->lfOrientation = ReadI16(data + 6);
  lf->lfWeight = ReadI16(data + 8);
  // The eight one-byte fields from lfItalic to lfPitchAndFamily lie next to each other in LOGFONTA
  // and are filled in one copy.
  std::memcpy(&lf->lfItalic, data + 10, 8);
  // The face name takes what is left, at most 31 bytes: a resource of 25 bytes gives 7. The
  // cleared structure supplies the terminating zero.
  const size_t faceBytes = std::min<size_t>(size - 18, sizeof lf->lfFaceName - 1);
  std::memcpy(lf->lfFaceName, data + 18, faceBytes);
  // Character set 0 is the ANSI set, which would not show double-byte text, so the system font's
  // set takes its place.
  if (IsDbcsCodePage() && lf->lfCharSet == 0) lf->lfCharSet = static_cast<plat::BYTE>(GetSystemFontCharSet());
  return 1;
}

void BuildStockFont(int32_t id, FontHandle* out) {
  *out = FontHandle{};
  // Three sources are tried in turn: the shell's menu font for id 14, the program's font resource,
  // and the system font. Each step runs only if no font exists yet.
  if (IsNewShell() && id == 14) {
    plat::NONCLIENTMETRICSA metrics{};
    metrics.cbSize = sizeof metrics;
    if (plat::SystemParametersInfoA(plat::SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
      out->font = plat::CreateFontIndirectA(&metrics.lfMenuFont);
      out->owned = out->font ? 1 : 0;
    }
  }
  if (!out->font) {
    const plat::HRSRC found =
        plat::FindResourceA(0, plat::MAKEINTRESOURCEA(static_cast<plat::WORD>(id)),
                            plat::MAKEINTRESOURCEA(static_cast<plat::WORD>(kFontResourceType)));
    if (found) {
      const plat::HGLOBAL loaded = plat::LoadResource(0, found);
      plat::LOGFONTA lf;
      if (ReadFontResource(static_cast<const uint8_t*>(plat::LockResource(loaded)), plat::SizeofResource(0, found),
                           &lf)) {
        out->font = plat::CreateFontIndirectA(&lf);
        out->owned = out->font ? 1 : 0;
      }
      // The description was copied into lf and the font made from it, so the resource is no longer
      // needed.
      plat::FreeResource(loaded);
    }
  }
  if (!out->font) {
    out->font = static_cast<plat::HFONT>(plat::GetStockObject(plat::SYSTEM_FONT));
    // Stock objects belong to the system, so FontHandleRelease must not delete this one.
    out->owned = 0;
  }
  // Measured from the font actually obtained, so the numbers also fit a fallback.
  StockMetrics(out);
}

struct StockSlot {
  FontHandle font;
  // Set once the font has been built. StockFontCacheFree releases only slots marked this way.
  uint32_t inUse;
};
static_assert(sizeof(StockSlot) == 32);

// Slot n serves id n; slot 0 is never used.
struct StockCache {
  bool allocated = false;
  StockSlot slots[kStockFontLast + 1] = {};
};
StockCache& Cache() {
  // Created on first use, so it does not depend on the order in which other static objects are
  // built.
  static StockCache cache;
  return cache;
}

bool ValidStockId(int32_t id) { return id >= kStockFontFirst && id <= kStockFontLast; }

}  // namespace

namespace {

struct FaceAnswer {
  std::string face;
  int32_t found;
  uint8_t pitch, charSet;
};
struct FaceCache {
  // Number of open FontFaceCacheOpen calls. Answers are kept only while it is above zero.
  int32_t depth = 0;
  std::vector<FaceAnswer> answers;
};
FaceCache& Faces() {
  static FaceCache cache;
  return cache;
}

int32_t LookUpFace(const char* face, uint8_t* pitchAndFamily, uint8_t* charSet);

}  // namespace

void FontFaceCacheOpen() { ++Faces().depth; }
void FontFaceCacheClose() {
  FaceCache& c = Faces();
  // Only the outermost close drops the answers, so fonts installed later are seen next time. A
  // close without an open changes nothing.
  if (c.depth > 0 && --c.depth == 0) c.answers.clear();
}

int32_t FontFaceExists(const char* face, uint8_t* pitchAndFamily, uint8_t* charSet) {
  FaceCache& c = Faces();
  if (c.depth == 0) return LookUpFace(face, pitchAndFamily, charSet);
  const char* key = face ? face : "";
  for (const FaceAnswer& a : c.answers) {
    // An exact comparison: "Arial" and "arial" get separate entries, though the lookup itself
    // ignores case.
    if (a.face == key) {
      if (pitchAndFamily) *pitchAndFamily = a.pitch;
      if (charSet) *charSet = a.charSet;
      return a.found;
    }
  }
  FaceAnswer a{key, 0, 0, 0};
  // Both values are fetched even if the caller wants neither, because a later caller may ask the
  // cached entry for them. Faces that were not found are kept as well.
  a.found = LookUpFace(face, &a.pitch, &a.charSet);
  if (pitchAndFamily) *pitchAndFamily = a.pitch;
  if (charSet) *charSet = a.charSet;
  const int32_t found = a.found;
  c.answers.push_back(std::move(a));
  return found;
}

namespace {

int32_t LookUpFace(const char* face, uint8_t* pitchAndFamily, uint8_t* charSet) {
  uint8_t pitch = 0, set = 0;
  int32_t found = 0;
  if (const plat::HDC ic = plat::CreateICA("DISPLAY", nullptr, nullptr, nullptr)) {
    FaceSearch search{face ? face : "", 0, 0, 0};
    // A null or empty name is not enumerated and counts as not found.
    if (face && *face) plat::EnumFontsA(ic, face, FontFaceEnumProc, reinterpret_cast<plat::LPARAM>(&search));
    if (search.found) {
      pitch = search.pitchAndFamily;
      set = search.charSet;
      found = 1;
    } else {
      plat::TEXTMETRICA tm{};
      // For a missing face the caller still gets usable values, those of the context's default
      // font. Without a display both stay 0.
      plat::GetTextMetricsA(ic, &tm);
      pitch = tm.tmPitchAndFamily;
      set = tm.tmCharSet;
    }
    plat::DeleteDC(ic);
  }
  if (pitchAndFamily) *pitchAndFamily = pitch;
  if (charSet) *charSet = set;
  return found;
}

}  // namespace

int32_t IsFontFaceInstalled(const char* face) { return FontFaceExists(face, nullptr, nullptr); }

int32_t FontSpecWeight(const FontSpec* spec) {
  if (!(spec->styleFlags & kStyleBold)) return 400;
  // Bold is 700, except for the System face and its vertical variant, which get 900.
  return plat::lstrcmpiA(spec->face, "System") == 0 || plat::lstrcmpiA(spec->face, "@System") == 0 ? 900 : 700;
}

void FontSpecCopyMetrics(const FontSpec* spec, FontHandle* out) {
  out->ascent = spec->m.ascent;
  out->descent = spec->m.descent;
  out->maxWidth = spec->m.maxCharWidth;
  out->leading = spec->m.externalLeading;
}

int32_t CreateFontFromSpec(const FontSpec* spec, FontHandle* out) {
  *out = FontHandle{};
  plat::LOGFONTA lf{};
  lf.lfHeight = spec->m.height;
  lf.lfWeight = FontSpecWeight(spec);
  lf.lfItalic = (spec->styleFlags & kStyleItalic) ? 1 : 0;
  lf.lfUnderline = (spec->styleFlags & kStyleUnderline) ? 1 : 0;
  lf.lfCharSet = spec->m.charSet;
  lf.lfPitchAndFamily = spec->m.pitchAndFamily;
  // Copies 31 bytes whatever the name's length, so the spec's face field must be at least that
  // long. The last byte of the cleared lf stays 0.
  std::memcpy(lf.lfFaceName, spec->face, sizeof lf.lfFaceName - 1);
  out->font = plat::CreateFontIndirectA(&lf);
  out->owned = out->font ? 1 : 0;
  // When the system font steps in, the call still succeeds, and the metrics below are the spec's
  // rather than that font's.
  if (!out->font) out->font = static_cast<plat::HFONT>(plat::GetStockObject(plat::SYSTEM_FONT));
  if (!out->font) return 0;
  FontSpecCopyMetrics(spec, out);
  return 1;
}

void FontHandleRelease(FontHandle* record) {
  // Deletes only owned fonts, which must not be selected into a DC at this point. Clearing both
  // fields makes a second release do nothing.
  if (record->owned && record->font) plat::DeleteObject(record->font);
  record->font = 0;
  record->owned = 0;
}

void SelectFontHandle(FontHandle* previous, plat::HDC dc, const FontHandle* font) {
  *previous = FontHandle{};
  // The two records must be different ones, because previous is cleared before font is read.
  previous->font = static_cast<plat::HFONT>(plat::SelectObject(dc, font->font));
  // From here on the y passed to DrawTextAt is the baseline. Putting the old font back later does
  // not restore the alignment or background mode.
  plat::SetTextAlign(dc, plat::TA_BASELINE);
  plat::SetBkMode(dc, plat::TRANSPARENT);
}

void GetFontMetrics(plat::HDC dc, int32_t out[5]) {
  plat::TEXTMETRICA tm{};
  plat::GetTextMetricsA(dc, &tm);
  out[0] = tm.tmAscent;
  out[1] = tm.tmDescent;
  out[2] = tm.tmMaxCharWidth;
  out[3] = tm.tmExternalLeading;
  // Height is ascent plus descent, so this equals the line height that StockMetrics works out.
  out[4] = tm.tmHeight + tm.tmExternalLeading;
}

void CopyFontMetrics(plat::HDC, const FontHandle* record, int32_t out[5]) {
  // Same order as GetFontMetrics, but read from the record, so the font need not be selected.
  out[0] = record->ascent;
  out[1] = record->descent;
  out[2] = record->maxWidth;
  out[3] = record->leading;
  out[4] = record->lineHeight;
}

void DrawTextAt(plat::HDC dc, int32_t x, int32_t y, const char* text, int32_t length) {
  plat::TextOutA(dc, x, y, text, length);
}

int32_t TextWidth(plat::HDC dc, const char* text, int32_t length) {
  plat::SIZE size{};
  return plat::GetTextExtentPoint32A(dc, text, length, &size) ? size.cx : 0;
}

int32_t TextExtentWidth(plat::HDC dc, const char* text, int32_t length) { return TextWidth(dc, text, length); }

int32_t StockFontCacheAlloc() {
  StockCache& cache = Cache();
  // Clears the slots without releasing their fonts. A filled cache must go through
  // StockFontCacheFree first, as StockFontsRebuild does.
  cache = StockCache{};
  cache.allocated = true;
  return 1;
}

void StockFontCacheFree() {
  StockCache& cache = Cache();
  if (!cache.allocated) return;
  for (int32_t id = kStockFontFirst; id <= kStockFontLast; ++id) {
    if (cache.slots[id].inUse) FontHandleRelease(&cache.slots[id].font);
  }
  cache = StockCache{};
}

int32_t StockFontsInit() { return StockFontCacheAlloc(); }
void StockFontsFree() { StockFontCacheFree(); }

void StockFontsRebuild() {
  // Cached fonts are deleted here, so handles obtained from GetStockFont earlier must not be used
  // afterwards.
  StockFontCacheFree();
  StockFontCacheAlloc();
}

void GetStockFont(int32_t id, FontHandle* out) {
  if (!ValidStockId(id)) {
    // Button labels pass sizes from stored styles here; nothing outside the slots is ever touched.
    *out = FontHandle{};
    out->font = static_cast<plat::HFONT>(plat::GetStockObject(plat::SYSTEM_FONT));
    StockMetrics(out);
    return;
  }
  StockCache& cache = Cache();
  if (!cache.allocated) {
    // Without the cache a font built for this call belongs to the caller, who must release the
    // record.
    BuildStockFont(id, out);
    return;
  }
  StockSlot& slot = cache.slots[id];
  // Fonts are built on first request, so ids that nobody asks for cost nothing.
  if (!slot.inUse) {
    BuildStockFont(id, &slot.font);
    slot.inUse = 1;
  }
  *out = slot.font;
  // The copy is marked as not owned, so a caller can release it in either case and the cached font
  // survives.
  out->owned = 0;
}

plat::HFONT StockFontHandle(int32_t id) {
  FontHandle record;
  GetStockFont(id, &record);
  // Only a cached font outlives this call; without the cache the font built here is deleted again.
  const bool owned = record.owned != 0;
  // Read before the release, which clears the record. The result is 0 if that release deleted the
  // font.
  const plat::HFONT font = record.font;
  FontHandleRelease(&record);
  return owned ? 0 : font;
}

void SelectStockFont(FontHandle* previous, plat::HDC dc, int32_t id) {
  FontHandle record;
  GetStockFont(id, &record);
  SelectFontHandle(previous, dc, &record);
}

void StockTextOut(plat::HDC dc, int32_t id, int32_t x, int32_t y, const char* text, int32_t length) {
  FontHandle record, previous;
  GetStockFont(id, &record);
  SelectFontHandle(&previous, dc, &record);
  DrawTextAt(dc, x, y, text, length);
  FontHandle ignored;
  // The old font goes back into the DC before the release, since a font that is still selected
  // cannot be deleted.
  SelectFontHandle(&ignored, dc, &previous);
  FontHandleRelease(&record);
}

int32_t StockTextWidth(plat::HDC dc, int32_t id, const char* text, int32_t length) {
  const bool screen = dc == 0;
  // Without a DC the text is measured on the screen, and only a DC taken here is given back at the
  // end.
  if (screen) dc = plat::GetDC(0);
  if (!dc) return 0;
  FontHandle record, previous;
  GetStockFont(id, &record);
  SelectFontHandle(&previous, dc, &record);
  const int32_t width = TextWidth(dc, text, length);
  FontHandle ignored;
  SelectFontHandle(&ignored, dc, &previous);
  FontHandleRelease(&record);
  if (screen) plat::ReleaseDC(0, dc);
  return width;
}

namespace {
template <int32_t FontHandle::*Field>
int32_t StockMetric(int32_t id) {
  FontHandle record;
  // Without the cache each call builds and measures a font for a single number, then deletes it
  // again.
  GetStockFont(id, &record);
  const int32_t value = record.*Field;
  FontHandleRelease(&record);
  return value;
}
}  // namespace

int32_t StockFontAscent(int32_t id) { return StockMetric<&FontHandle::ascent>(id); }
int32_t StockFontDescent(int32_t id) { return StockMetric<&FontHandle::descent>(id); }
int32_t StockFontMaxWidth(int32_t id) { return StockMetric<&FontHandle::maxWidth>(id); }
int32_t StockFontLeading(int32_t id) { return StockMetric<&FontHandle::leading>(id); }
int32_t StockFontLineHeight(int32_t id) { return StockMetric<&FontHandle::lineHeight>(id); }
// Leaves out the external leading: with the fixed fallback metrics this is 10 + 2 = 12, while the
// line height is 13.
int32_t StockFontHeight(int32_t id) { return StockFontAscent(id) + StockFontDescent(id); }
