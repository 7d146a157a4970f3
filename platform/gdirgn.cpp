// Regions, clip regions, window DCs on the screen and their visible regions, update regions.
#include "platform/embed_internal.h"
#include "platform/gdi_internal.h"
#include "platform/window_internal.h"

namespace plat {
namespace gdi {

HDC NewDC(DCType type, HWND hwnd, int device_bpp);  // gdiobj
void FreeDC(HDC h);

// Returns the part of the window that can be seen, in screen coordinates. It starts from the
// window or client rectangle and walks up the tree, removing what covers it at each level. A
// hidden or unknown window gives an empty region.
Region VisibleRegion(HWND hwnd, bool whole_window, bool clip_foreign_children) {
  using detail::FindWindowRec;
  detail::Window* w = FindWindowRec(hwnd);
  if (!w || !IsWindowVisible(hwnd)) return Region();
  // A held window is alone on its own surface: no window of this screen covers it, and its surface
  // rather than the screen bounds it.
  const detail::Window* held = detail::HeldRoot(hwnd);
  Region vis(whole_window ? w->rect : w->client);
  if (held) {
    vis.Intersect(held->rect);
  } else {
    Surface& scr = Screen();
    vis.Intersect(RECT{0, 0, scr.w, scr.h});
  }
  // The desktop lies below everything, and nothing is cut out of it.
  if (hwnd == GetDesktopWindow()) return vis;
  // Each level of the tree: siblings above clip it (always for top-level windows, for children with
  // WS_CLIPSIBLINGS), and the parent's client area bounds it. Windows of another process that a parent
  // holds lie above all its own children.
  HWND cur = hwnd;
  // The limit ends the walk if the parent links ever form a loop.
  for (int guard = 0; guard < 256; ++guard) {
    detail::Window* c = FindWindowRec(cur);
    if (!c) break;
    bool child = (c->style & WS_CHILD) && c->parent;
    const std::vector<HWND>* sibs = nullptr;
    if (child) {
      detail::Window* p = FindWindowRec(c->parent);
      if (!p) break;
      sibs = &p->children;
      detail::SubtractForeignChildren(c->parent, &vis);
    } else if (held) {
      // A held root has no siblings on its own surface, so the walk ends here.
      break;
    } else {
      sibs = &detail::TopLevelWindows();
    }
    if (!child || (c->style & WS_CLIPSIBLINGS)) {
      for (HWND s : *sibs) {
        // Sibling lists run from top to bottom, so the ones before cur lie above it. In the list
        // A, B, C the window C loses A and B, while A loses nothing.
        if (s == cur) break;
        detail::Window* sw = FindWindowRec(s);
        // A held sibling is drawn on its own surface and doesn't cover this one here.
        if (sw && (sw->style & WS_VISIBLE) && !detail::IsHeld(*sw)) vis.Subtract(sw->rect);
      }
    }
    if (!child) break;
    detail::Window* p = FindWindowRec(c->parent);
    // The parent was found above, so p isn't null. Its own siblings are handled in the next round.
    vis.Intersect(p->client);
    cur = c->parent;
  }
  // This looks at the window asked about, not at the ancestor where the walk ended. Without
  // WS_CLIPCHILDREN its drawing can run over its children.
  if (w->style & WS_CLIPCHILDREN) {
    for (HWND ch : w->children) {
      detail::Window* cw = FindWindowRec(ch);
      if (cw && (cw->style & WS_VISIBLE)) vis.Subtract(cw->rect);
    }
  }
  if (clip_foreign_children) detail::SubtractForeignChildren(hwnd, &vis);
  return vis;
}

namespace {

// The DC's drawing area in device coordinates (before clipping).
RECT DeviceBounds(DCObj& dc) {
  switch (dc.type) {
    case DCType::Memory: {
      auto* b = FindAs<BitmapObj>(dc.st.bitmap, Kind::Bitmap);
      return b ? RECT{0, 0, b->width, b->height} : RECT{0, 0, 0, 0};
    }
    case DCType::Window: {
      detail::Window* w = detail::FindWindowRec(dc.hwnd);
      if (!w) return {0, 0, 0, 0};
      const RECT& r = dc.whole_window ? w->rect : w->client;
      return {0, 0, r.right - r.left, r.bottom - r.top};
    }
    // Info DCs have no surface to draw on, but are measured as the full screen like screen DCs.
    default: return {0, 0, Screen().w, Screen().h};
  }
}

// The screen position of device point (0, 0): the window's corner for a whole-window DC, else the
// corner of its client area.
POINT DeviceOrigin(DCObj& dc) {
  if (dc.type != DCType::Window) return {0, 0};
  detail::Window* w = detail::FindWindowRec(dc.hwnd);
  if (!w) return {0, 0};
  return dc.whole_window ? POINT{w->rect.left, w->rect.top} : POINT{w->client.left, w->client.top};
}

// The clip in device coordinates: the clip region, else the whole device.
Region ClipOrBounds(DCObj& dc) { return dc.st.clip ? *dc.st.clip : Region(DeviceBounds(dc)); }

RegionObj* FindRgn(HRGN h) { return FindAs<RegionObj>(h, Kind::Region); }

}  // namespace

// Finds the surface a DC draws on, the offset from device to surface coordinates, and the clip in
// surface coordinates. When it returns false there is nothing to draw on and out may be only
// partly filled, so callers must check the result first.
bool GetTarget(DCObj& dc, Target* out) {
  out->origin = DeviceOrigin(dc);
  switch (dc.type) {
    case DCType::Memory: {
      auto* b = FindAs<BitmapObj>(dc.st.bitmap, Kind::Bitmap);
      if (!b || !b->surf) return false;
      out->s = b->surf.get();
      out->clip = Region(RECT{0, 0, b->width, b->height});
      break;
    }
    case DCType::Info: return false;
    case DCType::Screen:
      out->s = &Screen();
      out->clip = Region(RECT{0, 0, out->s->w, out->s->h});
      break;
    case DCType::Window: {
      out->s = &Screen();
      out->clip = VisibleRegion(dc.hwnd, dc.whole_window);
      if (const detail::Window* held = detail::HeldRoot(dc.hwnd)) {
        // The held window's own surface, whose origin is the window's top-left corner.
        if (!held->surface) return false;
        out->s = held->surface.get();
        // Origin and clip both arrive in screen coordinates and must move by the same amount. With
        // the held window at (100, 50) and a client corner at (104, 70), the origin becomes (4,
        // 20).
        out->origin.x -= held->rect.left;
        out->origin.y -= held->rect.top;
        out->clip.Offset(-held->rect.left, -held->rect.top);
        out->clip.Intersect(RECT{0, 0, out->s->w, out->s->h});
      }
      if (dc.paint) {
        // The paint region is kept in device coordinates. It is shifted as a copy, after the
        // origin is final, so the DC's own region stays where it was.
        Region p = *dc.paint;
        p.Offset(out->origin.x, out->origin.y);
        out->clip.Intersect(p);
      }
      break;
    }
  }
  // The selected clip can only narrow the visible region further. It never lets a DC draw outside
  // its window.
  if (dc.st.clip) {
    Region c = *dc.st.clip;
    c.Offset(out->origin.x, out->origin.y);
    out->clip.Intersect(c);
  }
  return true;
}

bool SelectRegionAsClip(DCObj& dc, RegionObj& r) {
  // The DC keeps its own copy, so changing or deleting the region object later doesn't alter the
  // clip.
  dc.st.clip = r.rgn;
  return true;
}

void InstallPaintHooks() {
  detail::PaintDCHooks hooks;
  hooks.get = [](HWND hwnd) -> HDC {
    detail::Window* w = detail::FindWindowRec(hwnd);
    HDC h = NewDC(DCType::Window, hwnd, ScreenDepth());
    // Takes a copy of the update region as it stands now, so drawing stays limited to it even if
    // the window's update region is emptied while painting.
    if (DCObj* dc = FindDC(h); dc && w) dc->paint = w->update;
    return h;
  };
  hooks.release = [](HWND, HDC h) { FreeDC(h); };
  detail::SetPaintDCHooks(hooks);
}

namespace {
// The initializer exists for its side effect of installing the hooks before main runs.
[[maybe_unused]] const bool g_hooks_installed = (InstallPaintHooks(), true);
}

}  // namespace gdi

using namespace gdi;

// ---- Window and screen DCs -----------------------------------------------------------------------------------

HDC GetDC(HWND hwnd) {
  // A null window and the desktop both give a DC for the full screen that isn't tied to a window.
  if (!hwnd || hwnd == GetDesktopWindow()) return NewDC(DCType::Screen, 0, ScreenDepth());
  if (!detail::FindWindowRec(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return NewDC(DCType::Window, hwnd, ScreenDepth());
}

HDC GetWindowDC(HWND hwnd) {
  HDC h = GetDC(hwnd);
  // The flag widens the DC from the client area to the full window rectangle. Screen DCs have no
  // such distinction and are returned unchanged.
  if (DCObj* dc = FindDC(h); dc && dc->type == DCType::Window) dc->whole_window = true;
  return h;
}

int ReleaseDC(HWND, HDC hdc) {
  DCObj* dc = FindDC(hdc);
  // The window argument is ignored. Memory and info DCs are refused and stay alive.
  if (!dc || (dc->type != DCType::Window && dc->type != DCType::Screen)) return 0;
  FreeDC(hdc);
  return 1;
}

// ---- Regions ---------------------------------------------------------------------------------------------------

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  auto r = std::make_unique<RegionObj>();
  r->kind = Kind::Region;
  // Swapped edges are put in order, so (50, 0, 10, 20) describes the same region as (10, 0, 50,
  // 20).
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  r->rgn = Region(RECT{left, top, right, bottom});
  return AddObject(std::move(r));
}

HRGN CreateRectRgnIndirect(const RECT* r) {
  if (!r) return 0;
  return CreateRectRgn(r->left, r->top, r->right, r->bottom);
}

BOOL SetRectRgn(HRGN rgn, int left, int top, int right, int bottom) {
  RegionObj* r = FindRgn(rgn);
  if (!r) return FALSE_;
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  // Replaces the contents behind the existing handle, so other holders of the handle see the new
  // rectangle.
  r->rgn = Region(RECT{left, top, right, bottom});
  return TRUE_;
}

int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode) {
  RegionObj* d = FindRgn(dst);
  RegionObj* ra = FindRgn(a);
  // RGN_COPY doesn't use b, so a stands in for it and the check below passes even if b is null.
  RegionObj* rb = mode == RGN_COPY ? ra : FindRgn(b);
  if (!d || !ra || !rb || mode < RGN_AND || mode > RGN_COPY) return ERROR;
  // Working on a copy lets dst be the same region as a or b. The result is stored only once it is
  // complete.
  Region out = ra->rgn;
  switch (mode) {
    case RGN_AND: out.Intersect(rb->rgn); break;
    case RGN_OR: out.Union(rb->rgn); break;
    case RGN_XOR: out.Xor(rb->rgn); break;
    case RGN_DIFF: out.Subtract(rb->rgn); break;
    default: break;
  }
  d->rgn = out;
  return d->rgn.Complexity();
}

BOOL EqualRgn(HRGN a, HRGN b) {
  RegionObj* ra = FindRgn(a);
  RegionObj* rb = FindRgn(b);
  if (!ra || !rb) return ERROR;
  return ra->rgn == rb->rgn ? TRUE_ : FALSE_;
}

int OffsetRgn(HRGN rgn, int dx, int dy) {
  RegionObj* r = FindRgn(rgn);
  if (!r) return ERROR;
  r->rgn.Offset(dx, dy);
  return r->rgn.Complexity();
}

int GetRgnBox(HRGN rgn, RECT* out) {
  RegionObj* r = FindRgn(rgn);
  if (!r || !out) return ERROR;
  *out = r->rgn.Box();
  return r->rgn.Complexity();
}

BOOL PtInRegion(HRGN rgn, int x, int y) {
  RegionObj* r = FindRgn(rgn);
  return r && r->rgn.Contains(x, y) ? TRUE_ : FALSE_;
}

BOOL RectInRegion(HRGN rgn, const RECT* rc) {
  RegionObj* r = FindRgn(rgn);
  if (!r || !rc) return FALSE_;
  // Ordering the edges on a copy leaves the caller's rectangle as it was.
  RECT n = *rc;
  if (n.left > n.right) std::swap(n.left, n.right);
  if (n.top > n.bottom) std::swap(n.top, n.bottom);
  return r->rgn.Overlaps(n) ? TRUE_ : FALSE_;
}

std::vector<RECT> RegionRects(HRGN rgn) {
  RegionObj* r = FindRgn(rgn);
  return r ? r->rgn.Rects() : std::vector<RECT>{};
}

// ---- Clipping --------------------------------------------------------------------------------------------------

namespace {
// Gives the return value of the clipping calls. It measures the clip within the device bounds and
// doesn't consider windows that cover the DC, which GetClipBox does.
int ClipComplexity(DCObj& dc) {
  Region c = ClipOrBounds(dc);
  c.Intersect(DeviceBounds(dc));
  return c.Complexity();
}
}  // namespace

int SelectClipRgn(HDC hdc, HRGN rgn) { return ExtSelectClipRgn(hdc, rgn, RGN_COPY); }

int ExtSelectClipRgn(HDC hdc, HRGN rgn, int mode) {
  DCObj* dc = FindDC(hdc);
  if (!dc) return ERROR;
  if (!rgn) {
    // A null region is valid only with RGN_COPY, where it removes the clip.
    if (mode != RGN_COPY) return ERROR;
    dc->st.clip.reset();
    return ClipComplexity(*dc);
  }
  RegionObj* r = FindRgn(rgn);
  if (!r || mode < RGN_AND || mode > RGN_COPY) return ERROR;
  // Without a clip the other modes start from the whole device. On a 100 by 100 device, RGN_DIFF
  // with (0, 0, 100, 20) leaves (0, 20, 100, 100).
  Region cur = ClipOrBounds(*dc);
  switch (mode) {
    case RGN_AND: cur.Intersect(r->rgn); break;
    case RGN_OR: cur.Union(r->rgn); break;
    case RGN_XOR: cur.Xor(r->rgn); break;
    case RGN_DIFF: cur.Subtract(r->rgn); break;
    default: cur = r->rgn; break;
  }
  dc->st.clip = cur;
  return ClipComplexity(*dc);
}

int GetClipRgn(HDC hdc, HRGN out) {
  DCObj* dc = FindDC(hdc);
  RegionObj* r = FindRgn(out);
  if (!dc || !r) return -1;
  // 0 means that no clip is set, and the caller's region is left unchanged. That differs from an
  // empty clip, which is copied and returns 1.
  if (!dc->st.clip) return 0;
  r->rgn = *dc->st.clip;
  return 1;
}

int GetClipBox(HDC hdc, RECT* out) {
  DCObj* dc = FindDC(hdc);
  if (!dc || !out) return ERROR;
  Target t;
  Region c;
  if (GetTarget(*dc, &t)) {
    c = t.clip;
    // Back from surface to device coordinates, since ToLogical expects those.
    c.Offset(-t.origin.x, -t.origin.y);
  } else {
    c = ClipOrBounds(*dc);
  }
  RECT b = c.Box();
  // A mapping can flip an axis and turn top into bottom, so both corners are converted and then
  // sorted.
  POINT a = ToLogical(dc->st, {b.left, b.top}), z = ToLogical(dc->st, {b.right, b.bottom});
  *out = {std::min(a.x, z.x), std::min(a.y, z.y), std::max(a.x, z.x), std::max(a.y, z.y)};
  return c.Complexity();
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  DCObj* dc = FindDC(hdc);
  if (!dc) return ERROR;
  Region cur = ClipOrBounds(*dc);
  // The rectangle is logical but the clip is stored in device coordinates. Changing the mapping
  // later therefore doesn't move the clip.
  cur.Intersect(ToDeviceRect(dc->st, {left, top, right, bottom}));
  dc->st.clip = cur;
  return ClipComplexity(*dc);
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
  DCObj* dc = FindDC(hdc);
  if (!dc) return ERROR;
  Region cur = ClipOrBounds(*dc);
  cur.Subtract(ToDeviceRect(dc->st, {left, top, right, bottom}));
  // From here on the DC has an explicit clip even if it had none before. It is based on the device
  // size at this moment and doesn't grow with the window.
  dc->st.clip = cur;
  return ClipComplexity(*dc);
}

int OffsetClipRgn(HDC hdc, int dx, int dy) {
  DCObj* dc = FindDC(hdc);
  if (!dc) return ERROR;
  if (dc->st.clip) {
    // Converting the origin as well and subtracting it leaves the distance alone. If x maps to 2x
    // + 30, then dx = 5 gives 40 - 30 = 10 device units.
    POINT o = ToDevice(dc->st, {0, 0}), d = ToDevice(dc->st, {dx, dy});
    dc->st.clip->Offset(d.x - o.x, d.y - o.y);
  }
  return ClipComplexity(*dc);
}

BOOL RectVisible(HDC hdc, const RECT* r) {
  DCObj* dc = FindDC(hdc);
  if (!dc || !r) return FALSE_;
  Target t;
  // Answers against the real target, so covered parts of a window count as not visible. A DC
  // without a surface sees nothing.
  if (!GetTarget(*dc, &t)) return FALSE_;
  RECT d = ToDeviceRect(dc->st, *r);
  OffsetRect(&d, t.origin.x, t.origin.y);
  return t.clip.Overlaps(d) ? TRUE_ : FALSE_;
}

BOOL PtVisible(HDC hdc, int x, int y) {
  DCObj* dc = FindDC(hdc);
  if (!dc) return FALSE_;
  Target t;
  if (!GetTarget(*dc, &t)) return FALSE_;
  POINT p = ToDevice(dc->st, {x, y});
  return t.clip.Contains(p.x + t.origin.x, p.y + t.origin.y) ? TRUE_ : FALSE_;
}

// ---- Update regions --------------------------------------------------------------------------------------------

int GetUpdateRgn(HWND hwnd, HRGN out, BOOL erase) {
  RegionObj* r = FindRgn(out);
  detail::Window* w = detail::FindWindowRec(hwnd);
  if (!r || !w) return ERROR;
  if (erase) GetUpdateRect(hwnd, nullptr, TRUE_);  // sends WM_ERASEBKGND when the region still needs it
  // The erase message runs the window procedure, which may destroy the window, so the earlier
  // pointer can't be used again.
  if (!(w = detail::FindWindowRec(hwnd))) return ERROR;
  r->rgn = w->update;
  return r->rgn.Complexity();
}

BOOL InvalidateRgn(HWND hwnd, HRGN rgn, BOOL erase) {
  if (!rgn) return InvalidateRect(hwnd, nullptr, erase);
  RegionObj* r = FindRgn(rgn);
  if (!r) return FALSE_;
  BOOL ok = TRUE_;
  // The call stands before && ok so that the remaining rectangles are still invalidated after one
  // fails.
  r->rgn.ForEach([&](const RECT& rc) { ok = InvalidateRect(hwnd, &rc, erase) && ok; });
  return ok;
}

BOOL ValidateRgn(HWND hwnd, HRGN rgn) {
  // A null region validates the whole window. Otherwise the region is passed on one rectangle at a
  // time, and one failure makes the result FALSE_ without stopping the rest.
  if (!rgn) return ValidateRect(hwnd, nullptr);
  RegionObj* r = FindRgn(rgn);
  if (!r) return FALSE_;
  BOOL ok = TRUE_;
  r->rgn.ForEach([&](const RECT& rc) { ok = ValidateRect(hwnd, &rc) && ok; });
  return ok;
}

}  // namespace plat
