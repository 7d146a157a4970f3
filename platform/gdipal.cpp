// The headless screen, the system palette, logical palettes and colour resolution.
#include <cstring>

#include "platform/gdi_internal.h"

namespace plat {
namespace gdi {
namespace {

// The 20 static colours: 10 at each end of the system palette.
constexpr BYTE kStatic[20][3] = {
    {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
    {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
    {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
    {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};

// State behind the functions of this file: the screen's pixels, its depth and the system palette.
// owner[i] is the palette that claimed slot i when it was realized, 0 when nobody holds it. gen
// goes up whenever the system palette changes, and a logical palette's cached map counts only
// while its map_gen equals gen.
struct ScreenState {
  Surface surf;
  int depth = 32;
  std::array<PALETTEENTRY, 256> sys{};
  std::array<HPALETTE, 256> owner{};
  bool nostatic = false;
  uint32_t gen = 1;
};

// Puts the first ten static colours in slots 0 to 9 and the other ten in slots 246 to 255, so
// kStatic[13] lands in slot 249. The 236 slots between become black and unowned. Raising gen makes
// the maps of palettes realized earlier stale.
void ResetSystemPalette(ScreenState& s) {
  s.sys.fill(PALETTEENTRY{0, 0, 0, 0});
  s.owner.fill(0);
  for (int i = 0; i < 10; ++i) {
    s.sys[static_cast<size_t>(i)] = {kStatic[i][0], kStatic[i][1], kStatic[i][2], 0};
    s.sys[static_cast<size_t>(246 + i)] = {kStatic[10 + i][0], kStatic[10 + i][1], kStatic[10 + i][2], 0};
  }
  s.nostatic = false;
  ++s.gen;
}

ScreenState& SS() {
  // Built on first use and never deleted, so code that runs during static initialization or at
  // exit can still reach it.
  static ScreenState* s = [] {
    auto* n = new ScreenState;
    ResetSystemPalette(*n);
    return n;
  }();
  return *s;
}

bool IsStaticSlot(const ScreenState& s, int i) {
  // With SYSPAL_NOSTATIC just the two end slots stay reserved. Slot 0 is static in both modes, so
  // a search limited to static slots has at least one candidate.
  return s.nostatic ? (i == 0 || i == 255) : (i < 10 || i >= 246);
}

// Packs as 0xRRGGBB, the reverse byte order of a COLORREF, so convert with RgbOfColorref before
// comparing the two.
uint32_t EntryRgb(const PALETTEENTRY& e) {
  return (static_cast<uint32_t>(e.peRed) << 16) | (static_cast<uint32_t>(e.peGreen) << 8) | e.peBlue;
}

// Squared distance without weights. The largest value is 3 * 255 * 255 = 195075, well below the 1
// << 30 that the searches start from.
int Distance(uint32_t a, uint32_t b) {
  int dr = static_cast<int>((a >> 16) & 0xFF) - static_cast<int>((b >> 16) & 0xFF);
  int dg = static_cast<int>((a >> 8) & 0xFF) - static_cast<int>((b >> 8) & 0xFF);
  int db = static_cast<int>(a & 0xFF) - static_cast<int>(b & 0xFF);
  return dr * dr + dg * dg + db * db;
}

// On a tie the lowest index wins, because only a strictly smaller distance replaces the best. An
// empty list also gives 0, so callers must check for that before indexing.
int NearestEntry(const std::vector<PALETTEENTRY>& entries, uint32_t rgb) {
  int best = 0, best_d = 1 << 30;
  for (size_t i = 0; i < entries.size(); ++i) {
    int d = Distance(EntryRgb(entries[i]), rgb);
    if (d < best_d) {
      best_d = d;
      best = static_cast<int>(i);
      if (d == 0) break;
    }
  }
  return best;
}

// The format the DC draws in, for colour questions that have no surface at hand.
int DCBpp(DCObj& dc) {
  if (dc.type == DCType::Memory) {
    auto* b = FindAs<BitmapObj>(dc.st.bitmap, Kind::Bitmap);
    // A memory DC whose bitmap can't be found counts as monochrome.
    return b ? b->bpp : 1;
  }
  return dc.device_bpp;
}

}  // namespace

Surface& Screen() {
  ScreenState& s = SS();
  int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  // A change of the screen metrics or the depth reallocates the pixels and clears them to 0, so
  // pointers to rows taken before such a change no longer hold. The Surface object itself stays
  // the same.
  if (s.surf.w != w || s.surf.h != h || s.surf.bpp != s.depth) {
    s.surf.w = w;
    s.surf.h = h;
    s.surf.bpp = s.depth;
    s.surf.px.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  }
  return s.surf;
}

int ScreenDepth() { return SS().depth; }
const std::array<PALETTEENTRY, 256>& SystemPalette() { return SS().sys; }
uint32_t SystemPaletteGeneration() { return SS().gen; }
uint32_t SystemRgb(uint8_t index) { return EntryRgb(SS().sys[index]); }

// With statics_only the search skips the slots that palettes can take over, so the answer doesn't
// depend on which palette is realized.
uint8_t NearestSystemIndex(uint32_t rgb, bool statics_only) {
  ScreenState& s = SS();
  int best = 0, best_d = 1 << 30;
  for (int i = 0; i < 256; ++i) {
    if (statics_only && !IsStaticSlot(s, i)) continue;
    int d = Distance(EntryRgb(s.sys[static_cast<size_t>(i)]), rgb);
    if (d < best_d) {
      best_d = d;
      best = i;
      if (d == 0) break;
    }
  }
  return static_cast<uint8_t>(best);
}

PaletteObj* DCPalette(DCObj& dc) {
  auto* p = FindAs<PaletteObj>(dc.st.palette, Kind::Palette);
  // A DC whose selected palette no longer exists falls back to the stock palette.
  return p ? p : FindAs<PaletteObj>(GetStockObject(DEFAULT_PALETTE), Kind::Palette);
}

uint32_t ColorToRgb(DCObj& dc, COLORREF c) {
  uint32_t rgb = RgbOfColorref(c & 0xFFFFFF);
  // The top byte of a COLORREF selects its form: 1 is an index into the DC's palette in the low 16
  // bits, 2 is a colour to match against that palette, and other values are taken as plain RGB.
  // For example 0x01000005 means entry 5, and an index past the end gives black.
  switch (c >> 24) {
    case 1: {
      PaletteObj* p = DCPalette(dc);
      size_t i = c & 0xFFFF;
      return p && i < p->entries.size() ? EntryRgb(p->entries[i]) : 0;
    }
    case 2: {
      // On a palettised surface the nearest colour of the DC's palette; elsewhere the colour itself.
      if (DCBpp(dc) != 8) return rgb;
      PaletteObj* p = DCPalette(dc);
      return p && !p->entries.empty() ? EntryRgb(p->entries[static_cast<size_t>(NearestEntry(p->entries, rgb))])
                                      : rgb;
    }
    default: return rgb;
  }
}

namespace {
// Uses the slot chosen by RealizePalette while that map is current. Otherwise it searches the
// system palette for the closest colour, so drawing with an unrealized palette still works but may
// be less exact. The index must be below entries.size().
uint8_t PaletteEntryToSystem(PaletteObj& p, size_t i) {
  if (p.map_gen == SS().gen && i < p.map.size()) return p.map[i];
  return NearestSystemIndex(EntryRgb(p.entries[i]), false);
}
}  // namespace

uint32_t ColorToPixel(DCObj& dc, COLORREF c, const Surface& s) {
  if (s.bpp == 32) return ColorToRgb(dc, c);
  // Monochrome pixels are stored as 0 or 0xFFFFFF, not as 0 or 1.
  if (s.bpp == 1) return IsLight(ColorToRgb(dc, c)) ? 0xFFFFFFu : 0u;
  PaletteObj* p = DCPalette(dc);
  switch (c >> 24) {
    case 1: {
      size_t i = c & 0xFFFF;
      if (!p || i >= p->entries.size()) return 0;
      return PaletteEntryToSystem(*p, i);
    }
    case 2: {
      if (!p || p->entries.empty()) return NearestSystemIndex(RgbOfColorref(c & 0xFFFFFF), true);
      return PaletteEntryToSystem(*p, static_cast<size_t>(NearestEntry(p->entries, RgbOfColorref(c & 0xFFFFFF))));
    }
    // A plain RGB value can only reach static colours on a palettised surface. With the default
    // system palette RGB(250, 0, 0) becomes slot 249, pure red, even if a realized palette holds a
    // closer shade.
    default: return NearestSystemIndex(RgbOfColorref(c & 0xFFFFFF), true);
  }
}

uint32_t PixelToRgb(uint32_t px, const Surface& s) {
  if (s.bpp == 32) return px & 0xFFFFFF;
  if (s.bpp == 1) return px ? 0xFFFFFFu : 0u;
  // An 8-bit pixel is a slot number, so its colour follows later changes of the system palette
  // without the pixel being rewritten.
  return SystemRgb(static_cast<uint8_t>(px));
}

uint32_t RgbToPixel(uint32_t rgb, int bpp) {
  if (bpp == 32) return rgb & 0xFFFFFF;
  if (bpp == 1) return IsLight(rgb) ? 0xFFFFFFu : 0u;
  // No DC is involved here, so the whole system palette is searched, unlike the plain RGB case of
  // ColorToPixel.
  return NearestSystemIndex(rgb, false);
}

}  // namespace gdi

using namespace gdi;

HPALETTE CreatePalette(const LOGPALETTE* lp) {
  if (!lp || lp->palNumEntries == 0 || lp->palVersion != 0x300) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto p = std::make_unique<PaletteObj>();
  p->kind = Kind::Palette;
  p->entries.assign(lp->palPalEntry, lp->palPalEntry + lp->palNumEntries);
  return AddObject(std::move(p));
}

HPALETTE SelectPalette(HDC hdc, HPALETTE pal, BOOL force_background) {
  DCObj* dc = FindDC(hdc);
  if (!dc || !FindAs<PaletteObj>(pal, Kind::Palette)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  HPALETTE old = dc->st.palette;
  // The flag is stored even when the same palette is selected again. It has no effect on the
  // system palette until RealizePalette reads it.
  dc->st.palette_bg = force_background != 0;
  // Reselecting the current palette must leave the hold counts alone. Otherwise the new palette is
  // held before the old one is released.
  if (old != pal) {
    dc->st.palette = pal;
    Hold(pal);
    Release(old);
  }
  return old;
}

UINT RealizePalette(HDC hdc) {
  DCObj* dc = FindDC(hdc);
  if (!dc) return static_cast<UINT>(GDI_ERROR);
  PaletteObj* p = DCPalette(*dc);
  ScreenState& s = SS();
  HPALETTE h = dc->st.palette;
  if (s.depth != 8 || !p) return 0;
  // The stock palette maps onto static slots only. It claims nothing and leaves the system palette
  // unchanged, hence the result 0.
  if (p->stock) {
    p->map.assign(p->entries.size(), 0);
    for (size_t i = 0; i < p->entries.size(); ++i) p->map[i] = NearestSystemIndex(EntryRgb(p->entries[i]), true);
    p->map_gen = s.gen;
    return 0;
  }
  // A foreground palette takes over every slot that is not static; a background one only the free
  // ones. Either way a colour already in a slot it may take keeps its slot, so realising again changes
  // nothing.
  bool background = dc->st.palette_bg;
  for (int i = 0; i < 256; ++i) {
    HPALETTE& o = s.owner[static_cast<size_t>(i)];
    // Dropping ownership leaves the colours in place, which lets the searches below find and
    // reclaim them.
    if (!background || o == h) o = 0;
  }
  auto slot_rgb = [&](int i) { return EntryRgb(s.sys[static_cast<size_t>(i)]); };
  UINT changed = 0;
  std::vector<uint8_t> map(p->entries.size(), 0);
  for (size_t e = 0; e < p->entries.size(); ++e) {
    const PALETTEENTRY& pe = p->entries[e];
    uint32_t rgb = EntryRgb(pe);
    // Each pass runs only while found is negative, so the order of the passes is the order of
    // preference: share a colour, claim a free slot that already has it, overwrite a free slot,
    // and last take the nearest.
    int found = -1;
    if (!(pe.peFlags & PC_NOCOLLAPSE)) {
      // The static colours first, then slots this palette or nobody holds (a background palette may
      // share any slot).
      for (int i = 0; i < 256 && found < 0; ++i)
        if (IsStaticSlot(s, i) && slot_rgb(i) == rgb) found = i;
      for (int i = 0; i < 256 && found < 0; ++i) {
        HPALETTE o = s.owner[static_cast<size_t>(i)];
        if ((o == h || o == 0 || background) && slot_rgb(i) == rgb) found = i;
      }
    }
    // PC_NOCOLLAPSE entries start here, and may only use a slot nobody owns. Two such entries with
    // the same colour therefore get two slots, since the first one has claimed its slot by the
    // time the second looks.
    for (int i = 0; i < 256 && found < 0; ++i)
      if (!IsStaticSlot(s, i) && s.owner[static_cast<size_t>(i)] == 0 && slot_rgb(i) == rgb) found = i;
    for (int i = 0; i < 256 && found < 0; ++i) {
      if (IsStaticSlot(s, i) || s.owner[static_cast<size_t>(i)] != 0) continue;
      found = i;
      // After a reset the entry (10, 20, 30) finds no match and overwrites slot 10, which counts
      // as one change. Realizing again finds that colour in slot 10 and counts none.
      s.sys[static_cast<size_t>(i)] = {pe.peRed, pe.peGreen, pe.peBlue, 0};
      ++changed;
    }
    if (found < 0) found = NearestSystemIndex(rgb, false);
    // A slot that was free is claimed so later entries don't overwrite it. Static slots and slots
    // shared with another palette keep their owner.
    if (!IsStaticSlot(s, found) && s.owner[static_cast<size_t>(found)] == 0) s.owner[static_cast<size_t>(found)] = h;
    map[e] = static_cast<uint8_t>(found);
  }
  // Only a real change makes the maps of other palettes stale. The bump must come before map_gen
  // is set, or this palette's new map would be stale at once.
  if (changed) ++s.gen;
  p->map = std::move(map);
  p->map_gen = s.gen;
  return changed;
}

BOOL UnrealizeObject(HGDIOBJ obj) {
  Object* o = Find(obj, Kind::None);
  if (!o) return FALSE_;
  // gen starts at 1 and rises, so 0 marks the map as stale. Objects of other kinds are accepted
  // and left as they are.
  if (o->kind == Kind::Palette) static_cast<PaletteObj*>(o)->map_gen = 0;
  return TRUE_;
}

UINT GetPaletteEntries(HPALETTE pal, UINT start, UINT count, PALETTEENTRY* out) {
  auto* p = FindAs<PaletteObj>(pal, Kind::Palette);
  if (!p) return 0;
  UINT n = static_cast<UINT>(p->entries.size());
  // A null buffer asks for the size of the palette, whatever start and count are.
  if (!out) return n;
  if (start >= n) return 0;
  // Subtracting from n avoids overflow in start + count. With 256 entries, start 250 and count 20
  // copy 6.
  UINT m = std::min(count, n - start);
  std::memcpy(out, p->entries.data() + start, m * sizeof(PALETTEENTRY));
  return m;
}

UINT SetPaletteEntries(HPALETTE pal, UINT start, UINT count, const PALETTEENTRY* in) {
  auto* p = FindAs<PaletteObj>(pal, Kind::Palette);
  if (!p || !in || p->stock) return 0;
  UINT n = static_cast<UINT>(p->entries.size());
  if (start >= n) return 0;
  UINT m = std::min(count, n - start);
  std::memcpy(p->entries.data() + start, in, m * sizeof(PALETTEENTRY));
  // The cached slots were chosen for the old colours. The system palette itself changes only at
  // the next RealizePalette.
  p->map_gen = 0;
  return m;
}

UINT GetNearestPaletteIndex(HPALETTE pal, COLORREF c) {
  auto* p = FindAs<PaletteObj>(pal, Kind::Palette);
  if (!p || p->entries.empty()) return static_cast<UINT>(CLR_INVALID);
  return static_cast<UINT>(NearestEntry(p->entries, RgbOfColorref(c & 0xFFFFFF)));
}

COLORREF GetNearestColor(HDC hdc, COLORREF c) {
  DCObj* dc = FindDC(hdc);
  if (!dc) return CLR_INVALID;
  // The probe has a format but no pixels. Converting the colour to a pixel and back gives what
  // drawing on such a surface would show.
  Surface probe;
  probe.bpp = DCBpp(*dc);
  return ColorrefOfRgb(PixelToRgb(ColorToPixel(*dc, c, probe), probe));
}

UINT GetSystemPaletteEntries(HDC hdc, UINT start, UINT count, PALETTEENTRY* out) {
  DCObj* dc = FindDC(hdc);
  if (!dc || SS().depth != 8) return 0;
  if (!out) return 256;
  if (start >= 256) return 0;
  UINT m = std::min(count, 256 - start);
  std::memcpy(out, SS().sys.data() + start, m * sizeof(PALETTEENTRY));
  return m;
}

UINT SetSystemPaletteUse(HDC hdc, UINT use) {
  DCObj* dc = FindDC(hdc);
  ScreenState& s = SS();
  if (!dc || s.depth != 8 || (use != SYSPAL_STATIC && use != SYSPAL_NOSTATIC)) return SYSPAL_ERROR;
  UINT old = s.nostatic ? SYSPAL_NOSTATIC : SYSPAL_STATIC;
  bool nostatic = use == SYSPAL_NOSTATIC;
  if (nostatic != s.nostatic) {
    // Switching to SYSPAL_NOSTATIC only opens slots 1 to 9 and 246 to 254 for palettes to take,
    // and their colours stay until one does.
    s.nostatic = nostatic;
    if (!nostatic) {
      // The static colours come back.
      for (int i = 0; i < 10; ++i) {
        s.sys[static_cast<size_t>(i)] = {kStatic[i][0], kStatic[i][1], kStatic[i][2], 0};
        s.sys[static_cast<size_t>(246 + i)] = {kStatic[10 + i][0], kStatic[10 + i][1], kStatic[10 + i][2], 0};
        s.owner[static_cast<size_t>(i)] = s.owner[static_cast<size_t>(246 + i)] = 0;
      }
    }
    ++s.gen;
  }
  return old;
}

UINT GetSystemPaletteUse(HDC hdc) {
  if (!FindDC(hdc) || SS().depth != 8) return SYSPAL_ERROR;
  return SS().nostatic ? SYSPAL_NOSTATIC : SYSPAL_STATIC;
}

namespace test {
void SetScreenDepth(int bits) {
  ScreenState& s = SS();
  s.depth = bits == 8 ? 8 : 32;
  // A zero width makes Screen() reallocate below even if the depth is unchanged, so the old pixels
  // are cleared.
  s.surf.w = 0;
  ResetSystemPalette(s);
  Screen();
}
void ResetScreen() {
  SetScreenDepth(32);
}
}  // namespace test

}  // namespace plat
