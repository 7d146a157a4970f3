// Shared state of the GDI modules (not for use outside platform/).
#pragma once
#include <pixman.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/gdi.h"

namespace plat::gdi {

// A region: pixman's banded rectangle list, with value semantics.
class Region {
 public:
  Region() { pixman_region32_init(&r_); }
  explicit Region(const RECT& rc) {
    if (rc.left < rc.right && rc.top < rc.bottom)
      pixman_region32_init_rect(&r_, rc.left, rc.top, static_cast<unsigned>(rc.right - rc.left),
                                static_cast<unsigned>(rc.bottom - rc.top));
    else
      pixman_region32_init(&r_);
  }
  Region(const Region& o) {
    pixman_region32_init(&r_);
    pixman_region32_copy(&r_, const_cast<pixman_region32_t*>(&o.r_));
  }
  Region& operator=(const Region& o) {
    if (this != &o) pixman_region32_copy(&r_, const_cast<pixman_region32_t*>(&o.r_));
    return *this;
  }
  ~Region() { pixman_region32_fini(&r_); }

  // The union of boxes that may overlap and come in any order.
  static Region FromBoxes(const pixman_box32_t* boxes, int n) {
    Region r;
    pixman_region32_fini(&r.r_);
    pixman_region32_init_rects(&r.r_, boxes, n);
    return r;
  }
  bool Empty() const { return !pixman_region32_not_empty(P()); }
  RECT Box() const {
    if (Empty()) return {0, 0, 0, 0};
    const pixman_box32_t* b = pixman_region32_extents(P());
    return {b->x1, b->y1, b->x2, b->y2};
  }
  int Count() const { return pixman_region32_n_rects(P()); }
  std::vector<RECT> Rects() const {
    int n = 0;
    const pixman_box32_t* b = pixman_region32_rectangles(P(), &n);
    std::vector<RECT> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out[static_cast<size_t>(i)] = {b[i].x1, b[i].y1, b[i].x2, b[i].y2};
    return out;
  }
  template <typename F>
  void ForEach(F&& f) const {
    int n = 0;
    const pixman_box32_t* b = pixman_region32_rectangles(P(), &n);
    for (int i = 0; i < n; ++i) f(RECT{b[i].x1, b[i].y1, b[i].x2, b[i].y2});
  }
  // The rectangles come in bands of equal top and bottom, left to right: calls f(y, first, end) for each
  // row of each band with the band's rectangles [first, end), so that a region of many narrow columns is
  // walked row by row through memory rather than column by column.
  template <typename F>
  void ForEachBandRow(F&& f) const {
    int n = 0;
    const pixman_box32_t* b = pixman_region32_rectangles(P(), &n);
    for (int i = 0; i < n;) {
      int end = i + 1;
      while (end < n && b[end].y1 == b[i].y1) ++end;
      for (int y = b[i].y1; y < b[i].y2; ++y) f(y, b + i, b + end);
      i = end;
    }
  }
  void Union(const Region& o) { pixman_region32_union(&r_, &r_, o.P()); }
  void Union(const RECT& rc) { Union(Region(rc)); }
  void Intersect(const Region& o) { pixman_region32_intersect(&r_, &r_, o.P()); }
  void Intersect(const RECT& rc) { Intersect(Region(rc)); }
  void Subtract(const Region& o) { pixman_region32_subtract(&r_, &r_, o.P()); }
  void Subtract(const RECT& rc) { Subtract(Region(rc)); }
  void Xor(const Region& o) {
    Region a(*this), b(o);
    a.Subtract(o);
    b.Subtract(*this);
    a.Union(b);
    *this = a;
  }
  void Offset(int dx, int dy) { pixman_region32_translate(&r_, dx, dy); }
  bool Contains(int x, int y) const { return pixman_region32_contains_point(P(), x, y, nullptr); }
  bool Overlaps(const RECT& rc) const {
    if (rc.left >= rc.right || rc.top >= rc.bottom) return false;
    pixman_box32_t b{rc.left, rc.top, rc.right, rc.bottom};
    return pixman_region32_contains_rectangle(P(), &b) != PIXMAN_REGION_OUT;
  }
  bool operator==(const Region& o) const {
    if (Empty() || o.Empty()) return Empty() && o.Empty();  // empty regions keep stray extents
    return pixman_region32_equal(P(), o.P());
  }
  int Complexity() const { return Empty() ? NULLREGION : Count() == 1 ? SIMPLEREGION : COMPLEXREGION; }
  void Clear() { pixman_region32_clear(&r_); }

 private:
  pixman_region32_t* P() const { return const_cast<pixman_region32_t*>(&r_); }
  pixman_region32_t r_;
};

struct RopRecorder;  // gdimeta: the raster operations a metafile DC's surface has seen

// Pixels one word each (see gdi.h). bpp is 1, 8 or 32.
struct Surface {
  int w = 0, h = 0, bpp = 32;
  std::vector<uint32_t> px;
  std::shared_ptr<RopRecorder> recorder;  // set on the surface of a metafile DC
  uint32_t* Row(int y) { return px.data() + static_cast<size_t>(y) * static_cast<size_t>(w); }
  const uint32_t* Row(int y) const { return px.data() + static_cast<size_t>(y) * static_cast<size_t>(w); }
  uint32_t Mask() const { return bpp == 8 ? 0xFFu : 0xFFFFFFu; }
};

enum class Kind : uint8_t {
  None = 0, DC = 1, Bitmap = 2, Brush = 3, Pen = 4, Region = 5, Palette = 6, Font = 7, MetaFile = 8
};

struct Object {
  Kind kind = Kind::None;
  bool stock = false;
  int selected = 0;             // DCs (or saved states) holding it
  bool delete_pending = false;  // deleted while selected: freed when the last DC lets go
  virtual ~Object() = default;
};

struct BitmapObj : Object {
  std::shared_ptr<Surface> surf;  // null once discarded
  int width = 0, height = 0, bpp = 1;
  bool discardable = false;
  HDC dc = 0;  // the DC it is selected into
};

struct BrushObj : Object {
  UINT style = BS_SOLID;
  COLORREF color = 0;
  bool mono_pattern = false;                // bits: 0 or 1 (text / background colour)
  std::array<uint32_t, 64> pattern{};       // RGB, or 0/1 for a monochrome pattern
};

struct PenObj : Object {
  UINT style = 0;
  int width = 1;
  COLORREF color = 0;
};

struct RegionObj : Object {
  Region rgn;
};

struct PaletteObj : Object {
  std::vector<PALETTEENTRY> entries;
  std::vector<uint8_t> map;   // system index of each entry, valid at map_gen
  uint32_t map_gen = 0;
};

struct FontObj;  // gdifont

enum class DCType : uint8_t { Memory, Window, Screen, Info };

struct DCState {
  HBITMAP bitmap = 0;
  HBRUSH brush = 0;
  HPEN pen = 0;
  HFONT font = 0;
  HPALETTE palette = 0;
  bool palette_bg = false;
  COLORREF text = 0, bk = 0xFFFFFF;
  int bk_mode = OPAQUE;
  int rop2 = 13;  // R2_COPYPEN
  int stretch = BLACKONWHITE;
  int poly_fill = 1;  // ALTERNATE
  UINT text_align = 0;
  int char_extra = 0;
  POINT brush_org{0, 0};
  POINT win_org{0, 0}, vp_org{0, 0};
  SIZE win_ext{1, 1}, vp_ext{1, 1};
  int map_mode = MM_TEXT;
  POINT cur{0, 0};
  std::optional<Region> clip;  // device coordinates
};

struct DCObj : Object {
  DCType type = DCType::Memory;
  HWND hwnd = 0;
  bool whole_window = false;        // GetWindowDC
  std::optional<Region> paint;      // BeginPaint's update region, client coordinates
  int device_bpp = 32;              // the format a compatible bitmap takes on a non-memory DC
  DCState st;
  std::vector<DCState> saved;
};

// The handle table.
HGDIOBJ AddObject(std::unique_ptr<Object> obj);
Object* Find(HGDIOBJ h, Kind kind);
template <typename T>
T* FindAs(HGDIOBJ h, Kind kind) {
  return static_cast<T*>(Find(h, kind));
}
inline DCObj* FindDC(HDC h) { return FindAs<DCObj>(h, Kind::DC); }
void Hold(HGDIOBJ h);     // a DC state takes the object
void Release(HGDIOBJ h);  // and lets it go (frees it when its deletion is pending)
void FreeObject(HGDIOBJ h);
void ReleaseLiveCount();  // an object just added turned out to be a stock object
bool BitmapBytesAllowed(uint64_t bytes);  // under the configured limit; else sets ERROR_NOT_ENOUGH_MEMORY
std::shared_ptr<Surface> NewSurface(int w, int h, int bpp);  // null (last error set) when over the limit

// The screen.
Surface& Screen();
int ScreenDepth();
const std::array<PALETTEENTRY, 256>& SystemPalette();
uint32_t SystemPaletteGeneration();
uint8_t NearestSystemIndex(uint32_t rgb, bool statics_only);
uint32_t SystemRgb(uint8_t index);

// Where a DC draws: the surface, the device origin of its coordinates on that surface, and the clip
// in surface coordinates (surface bounds, visible region, paint region and clip region together).
struct Target {
  Surface* s = nullptr;
  POINT origin{0, 0};
  Region clip;
};
bool GetTarget(DCObj& dc, Target* out);
// The visible region of a window's client area (or whole window) in screen coordinates; the windows of
// other processes it holds are left out unless asked to stay in.
Region VisibleRegion(HWND hwnd, bool whole_window, bool clip_foreign_children = true);

// Colours.
uint32_t ColorToRgb(DCObj& dc, COLORREF c);  // palette forms resolved against the DC's palette
uint32_t ColorToPixel(DCObj& dc, COLORREF c, const Surface& s);
uint32_t PixelToRgb(uint32_t px, const Surface& s);
uint32_t RgbToPixel(uint32_t rgb, int bpp);
inline uint32_t RgbOfColorref(COLORREF c) {
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
inline COLORREF ColorrefOfRgb(uint32_t rgb) {
  return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
}
inline bool IsLight(uint32_t rgb) {
  return ((rgb >> 16) & 0xFF) * 299 + ((rgb >> 8) & 0xFF) * 587 + (rgb & 0xFF) * 114 >= 128000;
}
PaletteObj* DCPalette(DCObj& dc);

// Logical to device coordinates.
POINT ToDevice(const DCState& st, POINT p);
POINT ToLogical(const DCState& st, POINT p);
RECT ToDeviceRect(const DCState& st, RECT r);  // normalised

// Raster operations over a rectangle of a target (surface coordinates, clipped by the target).
// The source, when the ROP reads it, is already in the destination's format: pixel (x, y) of the
// destination reads src[(y - sy) * sstride + (x - sx)]; a mask (same layout, nonzero = defined)
// leaves undefined pixels unchanged.
struct SrcView {
  const uint32_t* px = nullptr;
  int stride = 0;
  int sx = 0, sy = 0;
  const uint8_t* mask = nullptr;
};
// The 8 x 8 pattern of a brush in the destination's format, anchored at the brush origin.
struct Pattern {
  std::array<uint32_t, 64> px{};
  int ox = 0, oy = 0;
  bool solid = true;
};
bool MakePattern(DCObj& dc, HBRUSH brush, const Surface& s, POINT origin, Pattern* out);  // false: null brush
void RopRect(Target& t, RECT r, uint8_t rop, const SrcView* src, const Pattern* pat);
// Keeps one raster operation in the surface's recorder (gdimeta).
void RecordRop(const Target& t, RECT r, uint8_t rop, const SrcView* src, const Pattern* pat);
inline bool RopUsesSource(uint8_t rop) { return ((rop >> 2) & 0x33) != (rop & 0x33); }
inline bool RopUsesPattern(uint8_t rop) { return ((rop >> 4) & 0x0F) != (rop & 0x0F); }
uint32_t Rop3(uint8_t rop, uint32_t p, uint32_t s, uint32_t d);
void LogBlit(const char* op, HDC dc, RECT device_rect, DWORD rop);

// Converts a rectangle of one surface into another format (mono <-> colour by the DC's colours).
void ConvertRow(const uint32_t* in, uint32_t* out, int n, const Surface& from, int to_bpp, uint32_t text_px,
                uint32_t bk_px, uint32_t src_bk_px);

// Window system hooks (window.cpp).
void InstallPaintHooks();

}  // namespace plat::gdi
