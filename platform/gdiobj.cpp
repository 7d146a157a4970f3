// The GDI object table, stock objects, bitmaps, brushes, device contexts and their state.
#include <cstring>
#include <limits>

#include "platform/gdi_internal.h"
#include "platform/printer.h"
#include "platform/window_internal.h"

namespace plat {
namespace gdi {
namespace {

// A handle packs the kind into bits 28 to 31, the slot's generation into bits 20 to 27 and the
// slot number plus one into the low 20 bits. Kind values therefore have to fit in four bits.
constexpr uint32_t kSlotBits = 20;
constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
// 256 MiB. The limit is compared with the size of one surface at a time, not with the sum of the
// surfaces in existence.
constexpr uint64_t kDefaultLimit = 256ull << 20;

// One entry of the object table. It owns its object, and its index outlives the object so that it
// can be used again.
struct Slot {
  std::unique_ptr<Object> obj;
  // Goes into each handle made for the slot and changes when the slot is freed, so a handle kept
  // from the previous occupant stops matching in Find.
  uint8_t gen = 1;
};

struct Table {
  std::vector<Slot> slots;
  // Indices of emptied slots. AddObject takes from the back, so the slot freed last is reused
  // first.
  std::vector<uint32_t> free;
  int live = 0;  // non-stock objects
  uint64_t limit = kDefaultLimit;
  // Indexed by the stock object number. Entries that MakeStock does not fill stay 0, and
  // GetStockObject takes font numbers elsewhere.
  HGDIOBJ stock[20]{};
  // The 1 by 1 monochrome bitmap that a new memory DC starts with.
  HBITMAP default_bitmap = 0;
};

Table& T();

// The slot is stored plus one so that no handle is 0, which is the failure value. With kind 3,
// slot 4 and generation 2 the result is 0x30200005.
HGDIOBJ MakeHandle(Kind k, uint32_t slot, uint8_t gen) {
  return (static_cast<uint32_t>(k) << 28) | (static_cast<uint32_t>(gen & 0xFF) << kSlotBits) | (slot + 1);
}

// Registers an object that DeleteObject and FreeObject leave alone. AddObject counts it as live,
// so the count is taken back here and live covers only what callers created.
HGDIOBJ AddStock(std::unique_ptr<Object> o) {
  o->stock = true;
  HGDIOBJ h = AddObject(std::move(o));
  --T().live;
  return h;
}

HBRUSH StockBrush(UINT style, COLORREF c) {
  auto b = std::make_unique<BrushObj>();
  b->kind = Kind::Brush;
  b->style = style;
  b->color = c;
  return AddStock(std::move(b));
}

HPEN StockPen(UINT style, COLORREF c) {
  auto p = std::make_unique<PenObj>();
  p->kind = Kind::Pen;
  p->style = style;
  p->color = c;
  return AddStock(std::move(p));
}

// Fills the table through AddObject, which calls T() again; this works only because T() marks the
// table as stocked before coming here.
void MakeStock(Table& t) {
  t.stock[WHITE_BRUSH] = StockBrush(BS_SOLID, 0xFFFFFF);
  t.stock[LTGRAY_BRUSH] = StockBrush(BS_SOLID, 0xC0C0C0);
  t.stock[GRAY_BRUSH] = StockBrush(BS_SOLID, 0x808080);
  t.stock[DKGRAY_BRUSH] = StockBrush(BS_SOLID, 0x404040);
  t.stock[BLACK_BRUSH] = StockBrush(BS_SOLID, 0);
  t.stock[NULL_BRUSH] = StockBrush(BS_NULL, 0);
  t.stock[WHITE_PEN] = StockPen(0, 0xFFFFFF);
  t.stock[BLACK_PEN] = StockPen(0, 0);
  t.stock[NULL_PEN] = StockPen(5 /* PS_NULL */, 0);
  auto pal = std::make_unique<PaletteObj>();
  pal->kind = Kind::Palette;
  const auto& sys = SystemPalette();
  // The default palette has 20 entries, the first ten and the last ten of the 256 system colours.
  // The flags are cleared afterwards so that only the colours carry over.
  for (int i = 0; i < 10; ++i) pal->entries.push_back(sys[static_cast<size_t>(i)]);
  for (int i = 246; i < 256; ++i) pal->entries.push_back(sys[static_cast<size_t>(i)]);
  for (auto& e : pal->entries) e.peFlags = 0;
  t.stock[DEFAULT_PALETTE] = AddStock(std::move(pal));
  auto bm = std::make_unique<BitmapObj>();
  bm->kind = Kind::Bitmap;
  bm->width = bm->height = 1;
  bm->bpp = 1;
  bm->surf = std::make_shared<Surface>();
  bm->surf->w = bm->surf->h = 1;
  bm->surf->bpp = 1;
  bm->surf->px.assign(1, 0);
  // Being stock, this bitmap is not tied to a single DC when selected, so it can sit in several
  // memory DCs at once.
  t.default_bitmap = AddStock(std::move(bm));
}

Table& T() {
  static Table* t = new Table;  // never destroyed: objects may be released by other static destructors
  static bool stocked = false;
  if (!stocked) {
    // Set before MakeStock runs, because adding the stock objects re-enters T(). Setting it
    // afterwards would recurse without end.
    stocked = true;
    MakeStock(*t);
  }
  return *t;
}

}  // namespace

// Takes ownership and returns the new handle, or 0 when the table is full, in which case the
// object is destroyed on return. The kind must be set beforehand, as it becomes part of the
// handle.
HGDIOBJ AddObject(std::unique_ptr<Object> obj) {
  Table& t = T();
  uint32_t slot;
  if (!t.free.empty()) {
    slot = t.free.back();
    t.free.pop_back();
  } else {
    // The highest slot index allowed is 0xFFFFE, whose stored form 0xFFFFF still fits in the 20
    // bits. One more would spill into the generation.
    if (t.slots.size() >= kSlotMask) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    slot = static_cast<uint32_t>(t.slots.size());
    // Growing the vector may move the slots, so a Slot reference must not be kept across this
    // call. Object pointers stay valid, since the objects are held through unique_ptr.
    t.slots.emplace_back();
  }
  // Read before the move below, which leaves obj empty.
  Kind k = obj->kind;
  t.slots[slot].obj = std::move(obj);
  ++t.live;
  return MakeHandle(k, slot, t.slots[slot].gen);
}

// Resolves a handle to its object, or nullptr if it is 0, out of range, stale or of another kind.
// Kind::None accepts whatever kind the object has. The table keeps ownership, so the pointer is
// good only until the object is freed.
Object* Find(HGDIOBJ h, Kind kind) {
  Table& t = T();
  uint32_t slot = (h & kSlotMask);
  if (slot == 0 || slot > t.slots.size()) return nullptr;
  Slot& s = t.slots[slot - 1];
  if (!s.obj || ((h >> kSlotBits) & 0xFF) != s.gen || static_cast<Kind>(h >> 28) != s.obj->kind) return nullptr;
  if (kind != Kind::None && s.obj->kind != kind) return nullptr;
  return s.obj.get();
}

// Destroys the object at once without looking at its selection count. DeleteObject and Release
// check that count first; stock objects and unknown handles are ignored.
void FreeObject(HGDIOBJ h) {
  Table& t = T();
  Object* o = Find(h, Kind::None);
  if (!o || o->stock) return;
  uint32_t slot = (h & kSlotMask) - 1;
  t.slots[slot].obj.reset();
  t.slots[slot].gen = static_cast<uint8_t>(t.slots[slot].gen + 1 ? t.slots[slot].gen + 1 : 1);
  t.free.push_back(slot);
  --t.live;
}

// Counts one more use of the object by a DC's current or saved state. Each Hold needs a matching
// Release, otherwise a deleted object is never freed.
void Hold(HGDIOBJ h) {
  if (Object* o = Find(h, Kind::None)) ++o->selected;
}

// Drops one use and, when it was the last, carries out a deletion that DeleteObject had to
// postpone. The object may be gone after this call.
void Release(HGDIOBJ h) {
  Object* o = Find(h, Kind::None);
  if (!o) return;
  if (o->selected > 0) --o->selected;
  if (o->selected == 0 && o->delete_pending) FreeObject(h);
}

// Makes the same correction to the live count as AddStock, but touches no object.
void ReleaseLiveCount() { --T().live; }

bool BitmapBytesAllowed(uint64_t bytes) {
  if (bytes > T().limit) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

// Creates a zeroed surface, or returns nullptr with the last error set. Pixels take four bytes
// each whatever bpp says, so a monochrome surface costs as much memory as a 32-bit one.
std::shared_ptr<Surface> NewSurface(int w, int h, int bpp) {
  if (w <= 0 || h <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Computed in 64 bits so that large sizes cannot wrap. With the default limit, 8192 by 8192
  // needs exactly 268435456 bytes and passes, while 10000 by 10000 needs 400000000 and is refused.
  uint64_t bytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4u;
  if (!BitmapBytesAllowed(bytes)) return nullptr;
  auto s = std::make_shared<Surface>();
  s->w = w;
  s->h = h;
  s->bpp = bpp;
  try {
    s->px.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return s;
}

HBITMAP DefaultBitmap() { return T().default_bitmap; }

// ---- Coordinates ---------------------------------------------------------------------------------------------

namespace {
// Computes v * num / den with a 64-bit product and clamps the result to the LONG range. With num 1
// and den 2, 5 gives (5 + 1) / 2 = 3 and -5 gives -3. A zero den returns v unscaled.
LONG Scale(LONG v, LONG num, LONG den) {
  if (den == 0) return v;
  int64_t r = static_cast<int64_t>(v) * num;
  // Round to nearest, halves away from zero, as the mapping of a point does.
  int64_t q = (r >= 0 ? r + std::abs(den) / 2 : r - std::abs(den) / 2) / den;
  if (q > std::numeric_limits<LONG>::max()) q = std::numeric_limits<LONG>::max();
  if (q < std::numeric_limits<LONG>::min()) q = std::numeric_limits<LONG>::min();
  return static_cast<LONG>(q);
}
}  // namespace

// Subtracts the window origin, scales by viewport extent over window extent, then adds the
// viewport origin. With window origin 10, extents 100 and 200 and viewport origin 5, x = 60
// becomes 50 * 200 / 100 + 5 = 105. MM_TEXT skips the scaling.
POINT ToDevice(const DCState& st, POINT p) {
  if (st.map_mode == MM_TEXT) return {p.x - st.win_org.x + st.vp_org.x, p.y - st.win_org.y + st.vp_org.y};
  return {Scale(p.x - st.win_org.x, st.vp_ext.cx, st.win_ext.cx) + st.vp_org.x,
          Scale(p.y - st.win_org.y, st.vp_ext.cy, st.win_ext.cy) + st.vp_org.y};
}

// The same steps in reverse. Rounding means a round trip need not return the starting point: with
// window extent 2 and viewport extent 1, logical 1 maps to device 1, which maps back to logical 2.
POINT ToLogical(const DCState& st, POINT p) {
  if (st.map_mode == MM_TEXT) return {p.x - st.vp_org.x + st.win_org.x, p.y - st.vp_org.y + st.win_org.y};
  return {Scale(p.x - st.vp_org.x, st.win_ext.cx, st.vp_ext.cx) + st.win_org.x,
          Scale(p.y - st.vp_org.y, st.win_ext.cy, st.vp_ext.cy) + st.win_org.y};
}

// Extents of opposite sign flip an axis, so the corners are put back in order. With a vertical
// scale of -1 and zero origins, top 10 and bottom 20 become -10 and -20 and are swapped to -20 and
// -10.
RECT ToDeviceRect(const DCState& st, RECT r) {
  POINT a = ToDevice(st, {r.left, r.top}), b = ToDevice(st, {r.right, r.bottom});
  if (a.x > b.x) std::swap(a.x, b.x);
  if (a.y > b.y) std::swap(a.y, b.y);
  return {a.x, a.y, b.x, b.y};
}

}  // namespace gdi

using namespace gdi;

// ---- Objects ---------------------------------------------------------------------------------------------------

namespace gdi {
HFONT StockFontHandle(int index);  // gdifont
}

HGDIOBJ GetStockObject(int index) {
  if (index < 0 || index >= 20) return 0;
  // The default palette's number lies within the range of the font numbers, so it has to be
  // excluded here to reach the table.
  if (index >= OEM_FIXED_FONT && index <= DEFAULT_GUI_FONT && index != DEFAULT_PALETTE) return StockFontHandle(index);
  return T().stock[index];
}

DWORD GetObjectType(HGDIOBJ obj) {
  Object* o = Find(obj, Kind::None);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (o->kind) {
    // Screen and information DCs both report OBJ_DC; only a memory DC is told apart.
    case Kind::DC: return static_cast<DCObj*>(o)->type == DCType::Memory ? OBJ_MEMDC : OBJ_DC;
    case Kind::Bitmap: return OBJ_BITMAP;
    case Kind::Brush: return OBJ_BRUSH;
    case Kind::Pen: return OBJ_PEN;
    case Kind::Region: return OBJ_REGION;
    case Kind::Palette: return OBJ_PAL;
    case Kind::Font: return OBJ_FONT;
    default: return 0;
  }
}

namespace gdi {
int FontGetObject(Object* o, int size, void* out);  // gdifont
void DestroyFont(Object* o);
}  // namespace gdi

// With a null out, returns the size the caller must provide. For bitmaps, brushes and pens a
// buffer that is too small gets nothing and the result is 0.
int GetObjectA(HGDIOBJ obj, int size, void* out) {
  Object* o = Find(obj, Kind::None);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (o->kind) {
    case Kind::Bitmap: {
      auto* b = static_cast<BitmapObj*>(o);
      if (!out) return sizeof(BITMAP);
      if (size < static_cast<int>(sizeof(BITMAP))) return 0;
      BITMAP bm{};
      bm.bmWidth = b->width;
      bm.bmHeight = b->height;
      bm.bmPlanes = 1;
      bm.bmBitsPixel = static_cast<WORD>(b->bpp);
      // Rows are padded to 16 bits: 17 pixels at 1 bpp give (17 + 15) / 16 * 2 = 4 bytes.
      bm.bmWidthBytes = ((b->width * b->bpp + 15) / 16) * 2;
      std::memcpy(out, &bm, sizeof bm);
      return sizeof(BITMAP);
    }
    case Kind::Brush: {
      auto* b = static_cast<BrushObj*>(o);
      if (!out) return sizeof(LOGBRUSH);
      if (size < static_cast<int>(sizeof(LOGBRUSH))) return 0;
      LOGBRUSH lb{b->style, b->color, 0};
      std::memcpy(out, &lb, sizeof lb);
      return sizeof(LOGBRUSH);
    }
    case Kind::Palette: {
      auto* p = static_cast<PaletteObj*>(o);
      // A palette reports just its entry count as a WORD, so the answer is two bytes long whatever
      // the number of entries.
      if (!out || size < 2) return 2;
      WORD n = static_cast<WORD>(p->entries.size());
      std::memcpy(out, &n, 2);
      return 2;
    }
    case Kind::Pen: {
      // LOGPEN: style, POINT width, colour.
      auto* p = static_cast<PenObj*>(o);
      struct {
        UINT style;
        POINT width;
        COLORREF color;
      } lp{p->style, {p->width, 0}, p->color};
      if (!out) return sizeof lp;
      if (size < static_cast<int>(sizeof lp)) return 0;
      std::memcpy(out, &lp, sizeof lp);
      return sizeof lp;
    }
    case Kind::Font: return FontGetObject(o, size, out);
    default: SetLastError(ERROR_INVALID_HANDLE); return 0;
  }
}

// DCs are refused here and have to go through DeleteDC, which also releases what they hold.
// Deleting a stock object succeeds and does nothing.
BOOL DeleteObject(HGDIOBJ obj) {
  Object* o = Find(obj, Kind::None);
  if (!o || o->kind == Kind::DC) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  if (o->stock) return TRUE_;
  if (o->selected > 0) {
    // Some DC state still refers to the object, so it stays usable there until the last Release
    // frees it. Meanwhile SelectObject refuses to select it again.
    o->delete_pending = true;
    return TRUE_;
  }
  if (o->kind == Kind::Font) DestroyFont(o);
  FreeObject(obj);
  return TRUE_;
}

// ---- Bitmaps ---------------------------------------------------------------------------------------------------

namespace {

// Common path for creating bitmaps. Negative sizes fail, and failures return 0 with the last error
// set on the way.
HBITMAP NewBitmap(int w, int h, int bpp, bool discardable) {
  if (w < 0 || h < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // An empty size yields a 1 by 1 monochrome bitmap instead of an error. The call comes back into
  // this function with nonzero sizes, so it goes no deeper.
  if (w == 0 || h == 0) return CreateBitmap(1, 1, 1, 1, nullptr);
  auto s = NewSurface(w, h, bpp);
  if (!s) return 0;
  if (bpp == 1) std::fill(s->px.begin(), s->px.end(), 0u);
  auto b = std::make_unique<BitmapObj>();
  b->kind = Kind::Bitmap;
  b->width = w;
  b->height = h;
  b->bpp = bpp;
  // Lets DiscardBitmaps drop the surface while the handle stays valid. This is why users of a
  // bitmap test surf for null as well as the object itself.
  b->discardable = discardable;
  b->surf = std::move(s);
  return AddObject(std::move(b));
}

// For a memory DC the depth is that of the selected bitmap, not of the device. A fresh memory DC
// holds the monochrome default bitmap, so a bitmap made compatible with it is monochrome too.
int CompatibleBpp(HDC hdc) {
  DCObj* dc = hdc ? FindDC(hdc) : nullptr;
  if (!dc) return ScreenDepth();
  if (dc->type == DCType::Memory) {
    auto* b = FindAs<BitmapObj>(dc->st.bitmap, Kind::Bitmap);
    return b ? b->bpp : 1;
  }
  return dc->device_bpp;
}

// Device-dependent rows: padded to 16 bits, most significant bit first at 1 bpp, bytes at 8, BGRX at 32.
LONG RowBytes(const BitmapObj& b) { return ((b.width * b.bpp + 15) / 16) * 2; }

}  // namespace

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits) {
  if (planes != 1 || bits_per_pixel == 0 || bits_per_pixel > 32) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Surfaces exist in three depths only. Requests for 2 to 8 bits become 8 when the screen is 8
  // bits deep and 32 otherwise; anything above 8 becomes 32.
  int bpp = bits_per_pixel == 1 ? 1 : bits_per_pixel <= 8 && ScreenDepth() == 8 ? 8 : 32;
  HBITMAP h = NewBitmap(width, height, bpp, false);
  if (h && bits) {
    auto* b = FindAs<BitmapObj>(h, Kind::Bitmap);
    SetBitmapBits(h, static_cast<DWORD>(RowBytes(*b) * b->height), bits);
  }
  return h;
}

HBITMAP CreateBitmapIndirect(const BITMAP* bm) {
  if (!bm) return 0;
  return CreateBitmap(bm->bmWidth, bm->bmHeight, bm->bmPlanes, bm->bmBitsPixel, bm->bmBits);
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
  // A zero hdc is allowed and means the screen's depth, while a nonzero handle that is not a DC is
  // an error.
  if (hdc && !FindDC(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return NewBitmap(width, height, CompatibleBpp(hdc), false);
}

HBITMAP CreateDiscardableBitmap(HDC hdc, int width, int height) {
  if (hdc && !FindDC(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return NewBitmap(width, height, CompatibleBpp(hdc), true);
}

// Copies whole rows only and returns the number of bytes written. A bitmap 10 wide at 1 bpp has
// 2-byte rows, so a size of 5 yields two rows and returns 4. With a null out it returns the size
// of all rows.
LONG GetBitmapBits(HBITMAP bm, LONG size, void* out) {
  auto* b = FindAs<BitmapObj>(bm, Kind::Bitmap);
  if (!b || !b->surf || size < 0) return 0;
  LONG rb = RowBytes(*b);
  int64_t total = static_cast<int64_t>(rb) * b->height;
  if (!out) return static_cast<LONG>(total);
  auto* o = static_cast<BYTE*>(out);
  LONG rows = static_cast<LONG>(std::min<int64_t>(b->height, size / std::max<LONG>(rb, 1)));
  for (LONG y = 0; y < rows; ++y) {
    BYTE* row = o + static_cast<size_t>(y) * rb;
    // Clears the padding too, and the 1 bpp branch depends on it because it only sets bits.
    std::memset(row, 0, static_cast<size_t>(rb));
    const uint32_t* p = b->surf->Row(y);
    for (int x = 0; x < b->width; ++x) {
      if (b->bpp == 1) {
        // The leftmost pixel is the top bit of its byte: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
        if (p[x]) row[x >> 3] |= static_cast<BYTE>(0x80 >> (x & 7));
      } else if (b->bpp == 8) {
        row[x] = static_cast<BYTE>(p[x]);
      } else {
        row[x * 4] = static_cast<BYTE>(p[x]);
        row[x * 4 + 1] = static_cast<BYTE>(p[x] >> 8);
        row[x * 4 + 2] = static_cast<BYTE>(p[x] >> 16);
        row[x * 4 + 3] = 0;
      }
    }
  }
  return rows * rb;
}

// The counterpart of GetBitmapBits. An incomplete last row in the input is ignored, rows beyond
// the input keep their pixels, and the return value is the number of bytes used. At 32 bpp the
// fourth byte of each pixel is dropped.
LONG SetBitmapBits(HBITMAP bm, DWORD size, const void* bits) {
  auto* b = FindAs<BitmapObj>(bm, Kind::Bitmap);
  if (!b || !b->surf || !bits) return 0;
  LONG rb = RowBytes(*b);
  auto* in = static_cast<const BYTE*>(bits);
  LONG rows = static_cast<LONG>(std::min<uint64_t>(static_cast<uint64_t>(b->height), size / std::max<LONG>(rb, 1)));
  for (LONG y = 0; y < rows; ++y) {
    const BYTE* row = in + static_cast<size_t>(y) * rb;
    uint32_t* p = b->surf->Row(y);
    for (int x = 0; x < b->width; ++x) {
      if (b->bpp == 1)
        p[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 0xFFFFFFu : 0u;
      else if (b->bpp == 8)
        p[x] = row[x];
      else
        p[x] = static_cast<uint32_t>(row[x * 4]) | (static_cast<uint32_t>(row[x * 4 + 1]) << 8) |
               (static_cast<uint32_t>(row[x * 4 + 2]) << 16);
    }
  }
  return rows * rb;
}

// ---- Brushes ---------------------------------------------------------------------------------------------------

HBRUSH CreateSolidBrush(COLORREF c) {
  LOGBRUSH lb{BS_SOLID, c, 0};
  return CreateBrushIndirect(&lb);
}

HBRUSH CreatePatternBrush(HBITMAP bm) {
  LOGBRUSH lb{BS_PATTERN, 0, bm};
  return CreateBrushIndirect(&lb);
}

// Both other brush constructors end up here. A pattern brush copies its pixels out of the bitmap,
// so the bitmap can be changed or deleted afterwards without affecting the brush.
HBRUSH CreateBrushIndirect(const LOGBRUSH* lb) {
  if (!lb) return 0;
  auto b = std::make_unique<BrushObj>();
  b->kind = Kind::Brush;
  b->style = lb->lbStyle;
  b->color = lb->lbColor;
  if (lb->lbStyle == BS_PATTERN) {
    auto* bm = FindAs<BitmapObj>(static_cast<HBITMAP>(lb->lbHatch), Kind::Bitmap);
    if (!bm || !bm->surf) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    b->mono_pattern = bm->bpp == 1;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        // The modulo repeats a bitmap smaller than 8 by 8, and a larger one contributes only its
        // top left corner. For a width of 3 the columns read are 0, 1, 2, 0, 1, 2, 0, 1.
        uint32_t px = bm->surf->Row(y % bm->height)[x % bm->width];
        // A monochrome pattern keeps 1 or 0 rather than a colour, with mono_pattern telling the
        // two forms apart. Other depths are converted to RGB now, while the bitmap's surface is at
        // hand.
        b->pattern[static_cast<size_t>(y * 8 + x)] =
            b->mono_pattern ? (px ? 1u : 0u) : PixelToRgb(px, *bm->surf);
      }
  } else if (lb->lbStyle == BS_HATCHED) {
    b->style = BS_SOLID;  // hatches are drawn solid in their colour
  } else if (lb->lbStyle != BS_SOLID && lb->lbStyle != BS_NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return AddObject(std::move(b));
}

// ---- Device contexts -------------------------------------------------------------------------------------------

namespace {

// Counts a use of the five objects a state selects. Handles that Find does not resolve, 0 among
// them, are passed over, so a state without a bitmap needs no special case.
void HoldState(const DCState& st) {
  for (HGDIOBJ h : {st.bitmap, st.brush, st.pen, st.font, st.palette}) Hold(h);
}
void ReleaseState(const DCState& st) {
  for (HGDIOBJ h : {st.bitmap, st.brush, st.pen, st.font, st.palette}) Release(h);
}

}  // namespace

namespace gdi {
HFONT DefaultFont();  // gdifont

// Creates a DC with the default objects selected and held. Only a memory DC is given a bitmap
// here.
HDC NewDC(DCType type, HWND hwnd, int device_bpp) {
  auto dc = std::make_unique<DCObj>();
  dc->kind = Kind::DC;
  dc->type = type;
  dc->hwnd = hwnd;
  dc->device_bpp = device_bpp;
  dc->st.brush = GetStockObject(WHITE_BRUSH);
  dc->st.pen = GetStockObject(BLACK_PEN);
  dc->st.palette = GetStockObject(DEFAULT_PALETTE);
  dc->st.font = DefaultFont();
  if (type == DCType::Memory) dc->st.bitmap = DefaultBitmap();
  HoldState(dc->st);
  return AddObject(std::move(dc));
}

// Frees a DC and gives up its holds on the current state and on each state still saved. Objects
// whose deletion was waiting for this DC are freed along with it.
void FreeDC(HDC h) {
  DCObj* dc = FindDC(h);
  if (!dc) return;
  // Both the state and the saved list are taken out first, because FreeObject destroys the DC
  // before the holds are released.
  DCState st = dc->st;
  std::vector<DCState> saved = std::move(dc->saved);
  // Has to come before ReleaseState, which may free the bitmap. Clearing the owner lets a
  // surviving bitmap be selected into another DC.
  if (auto* b = FindAs<BitmapObj>(st.bitmap, Kind::Bitmap)) b->dc = 0;
  FreeObject(h);
  ReleaseState(st);
  for (const DCState& s : saved) ReleaseState(s);
}
}  // namespace gdi

HDC CreateCompatibleDC(HDC hdc) {
  int bpp = ScreenDepth();
  if (hdc) {
    DCObj* ref = FindDC(hdc);
    if (!ref) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    // Takes the device depth of the reference DC, not that of its selected bitmap, so a memory DC
    // holding a monochrome bitmap still passes on its device's depth.
    bpp = ref->device_bpp;
  }
  return NewDC(DCType::Memory, 0, bpp);
}

HDC CreateDCA(const char* driver, const char* device, const char*, const void*) {
  // Compares without regard to letter case by clearing bit 0x20. Both strings must end together,
  // so a mere prefix or a longer name does not match.
  auto is_display = [](const char* s) {
    if (!s) return false;
    const char* d = "DISPLAY";
    for (; *s && *d; ++s, ++d)
      if ((*s & ~0x20) != *d) return false;
    return !*s && !*d;
  };
  // Either argument may name the display; a printer is tried only when neither does.
  if (!is_display(driver) && !is_display(device)) {
    if (HDC printer = detail::CreatePrinterDC(driver, device, false)) return printer;
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return NewDC(DCType::Screen, 0, ScreenDepth());
}

HDC CreateICA(const char* driver, const char* device, const char* output, const void* init) {
  if (HDC printer = detail::CreatePrinterDC(driver, device, true)) return printer;
  HDC h = CreateDCA(driver, device, output, init);
  if (DCObj* dc = FindDC(h)) dc->type = DCType::Info;
  return h;
}

BOOL DeleteDC(HDC hdc) {
  DCObj* dc = FindDC(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  FreeDC(hdc);
  // The DC object no longer exists at this point, so the handle serves only as an identifier.
  detail::PrinterDCDeleted(hdc);
  return TRUE_;
}

HWND WindowFromDC(HDC hdc) {
  DCObj* dc = FindDC(hdc);
  return dc ? dc->hwnd : 0;
}

// Pushes a copy of the state and returns its level, counted from 1. The copy has holds of its own,
// so its objects survive DeleteObject while the state is saved.
int SaveDC(HDC hdc) {
  DCObj* dc = FindDC(hdc);
  if (!dc) return 0;
  dc->saved.push_back(dc->st);
  HoldState(dc->st);
  return static_cast<int>(dc->saved.size());
}

// Returns to a saved state and discards it together with the states saved after it. Restoring
// level 2 of 3 leaves one saved state. The checks come before the first change, so a failure
// leaves the DC as it was.
BOOL RestoreDC(HDC hdc, int level) {
  DCObj* dc = FindDC(hdc);
  if (!dc) return FALSE_;
  int n = static_cast<int>(dc->saved.size());
  // Negative levels count back from the newest: with three states saved, -1 gives 3 and -3 gives
  // 1.
  if (level < 0) level = n + 1 + level;
  if (level < 1 || level > n) return FALSE_;
  // The bitmap of the restored state must still be selectable here.
  DCState target = dc->saved[static_cast<size_t>(level - 1)];
  if (target.bitmap != dc->st.bitmap) {
    auto* b = FindAs<BitmapObj>(target.bitmap, Kind::Bitmap);
    // Selecting another bitmap after SaveDC frees this one to enter a different DC, and a bitmap
    // may belong to only one at a time.
    if (!b || (b->dc && b->dc != hdc)) return FALSE_;
    if (auto* cur = FindAs<BitmapObj>(dc->st.bitmap, Kind::Bitmap)) cur->dc = 0;
    if (!b->stock) b->dc = hdc;
  }
  DCState old = dc->st;
  dc->st = target;
  // The new state is held before the old one is released. In the opposite order, an object present
  // in both could reach zero uses and be freed if its deletion was pending.
  HoldState(dc->st);
  std::vector<DCState> dropped(dc->saved.begin() + (level - 1), dc->saved.end());
  dc->saved.resize(static_cast<size_t>(level - 1));
  ReleaseState(old);
  // These copies include the restored state's saved one, whose hold is separate from the one just
  // taken for the current state.
  for (const DCState& s : dropped) ReleaseState(s);
  return TRUE_;
}

namespace gdi {
bool SelectRegionAsClip(DCObj& dc, RegionObj& r);  // gdirgn
}

// Replaces the selected object of the same kind and returns the previous handle, or 0 on error.
// Palettes and DCs are refused by the default case.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
  DCObj* dc = FindDC(hdc);
  Object* o = Find(obj, Kind::None);
  if (!dc || !o || o->delete_pending) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  HGDIOBJ* slot = nullptr;
  switch (o->kind) {
    case Kind::Bitmap: {
      auto* b = static_cast<BitmapObj*>(o);
      // A bitmap can be selected only into a memory DC, needs a surface, must not be in another
      // DC, and must be monochrome or match the device depth.
      if (dc->type != DCType::Memory || !b->surf || (b->dc && b->dc != hdc) ||
          (b->bpp != 1 && b->bpp != dc->device_bpp)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      // The current bitmap is cleared before the new one is marked. If both are the same bitmap,
      // the reverse order would leave it selected but without an owner.
      if (auto* cur = FindAs<BitmapObj>(dc->st.bitmap, Kind::Bitmap)) cur->dc = 0;
      if (!b->stock) b->dc = hdc;
      slot = &dc->st.bitmap;
      break;
    }
    case Kind::Brush: slot = &dc->st.brush; break;
    case Kind::Pen: slot = &dc->st.pen; break;
    case Kind::Font: slot = &dc->st.font; break;
    case Kind::Region: {
      // Selecting a region makes a copy of it the clip region and gives the region's complexity.
      int kind = SelectClipRgn(hdc, obj);
      return static_cast<HGDIOBJ>(kind);
    }
    default: SetLastError(ERROR_INVALID_HANDLE); return 0;
  }
  HGDIOBJ old = *slot;
  if (old == obj) return old;
  *slot = obj;
  Hold(obj);
  // May free the old object if its deletion was pending, in which case the handle returned no
  // longer resolves.
  Release(old);
  return old;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  DCObj* dc = FindDC(hdc);
  if (!dc) return 0;
  switch (type) {
    case OBJ_PEN: return dc->st.pen;
    case OBJ_BRUSH: return dc->st.brush;
    case OBJ_PAL: return dc->st.palette;
    case OBJ_FONT: return dc->st.font;
    case OBJ_BITMAP: return dc->st.bitmap;
    default: return 0;
  }
}

// ---- DC state --------------------------------------------------------------------------------------------------

namespace {
template <typename T>
T Swap(T& field, T value) {
  T old = field;
  field = value;
  return old;
}
}  // namespace

COLORREF SetTextColor(HDC hdc, COLORREF c) {
  DCObj* dc = FindDC(hdc);
  return dc ? Swap(dc->st.text, c) : CLR_INVALID;
}
COLORREF GetTextColor(HDC hdc) {
  DCObj* dc = FindDC(hdc);
  return dc ? dc->st.text : CLR_INVALID;
}
COLORREF SetBkColor(HDC hdc, COLORREF c) {
  DCObj* dc = FindDC(hdc);
  return dc ? Swap(dc->st.bk, c) : CLR_INVALID;
}
COLORREF GetBkColor(HDC hdc) {
  DCObj* dc = FindDC(hdc);
  return dc ? dc->st.bk : CLR_INVALID;
}
int SetBkMode(HDC hdc, int mode) {
  DCObj* dc = FindDC(hdc);
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  return Swap(dc->st.bk_mode, mode);
}
int GetBkMode(HDC hdc) {
  DCObj* dc = FindDC(hdc);
  return dc ? dc->st.bk_mode : 0;
}
int SetStretchBltMode(HDC hdc, int mode) {
  DCObj* dc = FindDC(hdc);
  if (!dc || mode < BLACKONWHITE || mode > HALFTONE) return 0;
  return Swap(dc->st.stretch, mode);
}
int GetStretchBltMode(HDC hdc) {
  DCObj* dc = FindDC(hdc);
  return dc ? dc->st.stretch : 0;
}
BOOL SetBrushOrgEx(HDC hdc, int x, int y, POINT* old) {
  DCObj* dc = FindDC(hdc);
  if (!dc) return FALSE_;
  if (old) *old = dc->st.brush_org;
  dc->st.brush_org = {x, y};
  return TRUE_;
}
BOOL GetBrushOrgEx(HDC hdc, POINT* out) {
  DCObj* dc = FindDC(hdc);
  if (!dc || !out) return FALSE_;
  *out = dc->st.brush_org;
  return TRUE_;
}

// Returns the previous mode, or 0 for an unsupported one. MM_ISOTROPIC is stored as
// MM_ANISOTROPIC, so GetMapMode reports the latter and the two axes scale independently.
int SetMapMode(HDC hdc, int mode) {
  DCObj* dc = FindDC(hdc);
  if (!dc || (mode != MM_TEXT && mode != MM_ANISOTROPIC && mode != MM_ISOTROPIC)) return 0;
  int old = dc->st.map_mode;
  dc->st.map_mode = mode == MM_ISOTROPIC ? MM_ANISOTROPIC : mode;
  // With extents back at 1, a later switch to a scaled mode starts at one to one.
  if (mode == MM_TEXT) dc->st.win_ext = dc->st.vp_ext = {1, 1};
  return old;
}
int GetMapMode(HDC hdc) {
  DCObj* dc = FindDC(hdc);
  return dc ? dc->st.map_mode : 0;
}

namespace {
// Shared by the setters and offsetters of both origins; field picks the origin. With offset set, x
// and y are added to the current value instead of replacing it.
BOOL SetPoint(HDC hdc, POINT DCState::*field, int x, int y, POINT* old, bool offset) {
  DCObj* dc = FindDC(hdc);
  if (!dc) return FALSE_;
  POINT& p = dc->st.*field;
  if (old) *old = p;
  p = offset ? POINT{p.x + x, p.y + y} : POINT{x, y};
  return TRUE_;
}
BOOL GetPoint(HDC hdc, POINT DCState::*field, POINT* out) {
  DCObj* dc = FindDC(hdc);
  if (!dc || !out) return FALSE_;
  *out = dc->st.*field;
  return TRUE_;
}
BOOL SetExtent(HDC hdc, SIZE DCState::*field, int x, int y, SIZE* old) {
  DCObj* dc = FindDC(hdc);
  if (!dc) return FALSE_;
  if (old) *old = dc->st.*field;
  if (dc->st.map_mode == MM_TEXT) return TRUE_;  // extents are fixed in MM_TEXT
  // Both extents serve as divisors, one in ToDevice and the other in ToLogical, so zero is
  // refused. Negative values are accepted and reverse the axis.
  if (x == 0 || y == 0) return FALSE_;
  dc->st.*field = {x, y};
  return TRUE_;
}
}  // namespace

BOOL SetWindowOrgEx(HDC hdc, int x, int y, POINT* old) { return SetPoint(hdc, &DCState::win_org, x, y, old, false); }
BOOL GetWindowOrgEx(HDC hdc, POINT* out) { return GetPoint(hdc, &DCState::win_org, out); }
BOOL OffsetWindowOrgEx(HDC hdc, int dx, int dy, POINT* old) {
  return SetPoint(hdc, &DCState::win_org, dx, dy, old, true);
}
BOOL SetViewportOrgEx(HDC hdc, int x, int y, POINT* old) { return SetPoint(hdc, &DCState::vp_org, x, y, old, false); }
BOOL GetViewportOrgEx(HDC hdc, POINT* out) { return GetPoint(hdc, &DCState::vp_org, out); }
BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, POINT* old) {
  return SetPoint(hdc, &DCState::vp_org, dx, dy, old, true);
}
BOOL SetWindowExtEx(HDC hdc, int x, int y, SIZE* old) { return SetExtent(hdc, &DCState::win_ext, x, y, old); }
BOOL SetViewportExtEx(HDC hdc, int x, int y, SIZE* old) { return SetExtent(hdc, &DCState::vp_ext, x, y, old); }
BOOL GetWindowExtEx(HDC hdc, SIZE* out) {
  DCObj* dc = FindDC(hdc);
  if (!dc || !out) return FALSE_;
  *out = dc->st.win_ext;
  return TRUE_;
}
BOOL GetViewportExtEx(HDC hdc, SIZE* out) {
  DCObj* dc = FindDC(hdc);
  if (!dc || !out) return FALSE_;
  *out = dc->st.vp_ext;
  return TRUE_;
}

// Converts the points in place. A null array is accepted when count is 0.
BOOL LPtoDP(HDC hdc, POINT* pts, int count) {
  DCObj* dc = FindDC(hdc);
  if (!dc || (!pts && count)) return FALSE_;
  for (int i = 0; i < count; ++i) pts[i] = ToDevice(dc->st, pts[i]);
  return TRUE_;
}
BOOL DPtoLP(HDC hdc, POINT* pts, int count) {
  DCObj* dc = FindDC(hdc);
  if (!dc || (!pts && count)) return FALSE_;
  for (int i = 0; i < count; ++i) pts[i] = ToLogical(dc->st, pts[i]);
  return TRUE_;
}

int GetDeviceCaps(HDC hdc, int index) {
  DCObj* dc = FindDC(hdc);
  if (!dc) return 0;
  // Printer DCs get the first say; the values below apply when that call reports no answer.
  if (int value = 0; detail::PrinterDeviceCaps(hdc, index, &value)) return value;
  int bpp = dc->type == DCType::Memory ? CompatibleBpp(hdc) : dc->device_bpp;
  // Palette capabilities need 8 bits on both sides, so a monochrome bitmap in a DC for an 8-bit
  // device does not count.
  bool palettised = bpp == 8 && dc->device_bpp == 8;
  switch (index) {
    case DRIVERVERSION: return 0x400;
    case TECHNOLOGY: return DT_RASDISPLAY;
    case HORZRES: return dc->type == DCType::Memory ? Screen().w : GetSystemMetrics(SM_CXSCREEN);
    case VERTRES: return dc->type == DCType::Memory ? Screen().h : GetSystemMetrics(SM_CYSCREEN);
    // Converts pixels to millimetres at 96 per inch, since 25.4 / 96 equals 254 / 960. A width of
    // 1024 gives 270 after truncation.
    case HORZSIZE: return GetSystemMetrics(SM_CXSCREEN) * 254 / 960;
    case VERTSIZE: return GetSystemMetrics(SM_CYSCREEN) * 254 / 960;
    case BITSPIXEL: return bpp;
    case PLANES: return 1;
    case NUMBRUSHES:
    case NUMPENS: return -1;
    case NUMFONTS: return 0;
    case NUMCOLORS: return bpp == 1 ? 2 : palettised ? 20 : -1;
    case RASTERCAPS:
      return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB |
             (palettised ? RC_PALETTE : 0);
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case SIZEPALETTE: return palettised ? 256 : 0;
    case NUMRESERVED: return palettised ? 20 : 0;
    case COLORRES: return palettised ? 18 : 24;
    default: return 0;
  }
}

namespace test {

int LiveGdiObjects() { return T().live; }

void SetBitmapMemoryLimit(uint64_t bytes) { T().limit = bytes; }

// Drops the pixels of discardable bitmaps that no DC currently has selected and returns how many
// lost them. The objects, their sizes and their handles remain.
int DiscardBitmaps() {
  int n = 0;
  for (Slot& s : T().slots) {
    if (!s.obj || s.obj->kind != Kind::Bitmap) continue;
    auto* b = static_cast<BitmapObj*>(s.obj.get());
    if (b->discardable && b->surf && !b->dc) {
      b->surf.reset();
      ++n;
    }
  }
  return n;
}

// Empties the table of non-stock objects whether or not they are selected, and restores the
// default memory limit. The stock objects and their handles stay as they are.
void ResetGdiObjects() {
  Table& t = T();
  for (uint32_t i = 0; i < t.slots.size(); ++i) {
    Slot& s = t.slots[i];
    // Slots that are already empty are left out because they are on the free list; listing one
    // twice would hand the same slot to two objects.
    if (s.obj && !s.obj->stock) {
      if (s.obj->kind == Kind::Font) DestroyFont(s.obj.get());
      s.obj.reset();
      s.gen = static_cast<uint8_t>(s.gen + 1 ? s.gen + 1 : 1);
      t.free.push_back(i);
    } else if (s.obj) {
      // The DCs that held the stock objects have been destroyed without releasing them, so the
      // counts are reset by hand.
      s.obj->selected = 0;
    }
  }
  t.live = 0;
  t.limit = kDefaultLimit;
}

}  // namespace test

}  // namespace plat
