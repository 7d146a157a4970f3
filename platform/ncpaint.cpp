// The frame of a top-level window as the classic desktop draws it: the raised edge (or a thin line for a plain
// border), the caption bar in the active or inactive caption colour with the window's title in the caption font of
// the non-client metrics, the caption's boxes for the system menu's close, minimise and maximise, and the menu bar
// band. Windows that paint their own frame answer WM_NCPAINT themselves and never come here.
#include <algorithm>
#include <cstring>

#include "platform/gdi.h"
#include "platform/menu_internal.h"
#include "platform/window_internal.h"

namespace plat::detail {

namespace {

constexpr int kColorActiveCaption = 2;
constexpr int kColorInactiveCaption = 3;
constexpr int kColorWindowFrame = 6;
constexpr int kColorCaptionText = 9;
constexpr int kColorActiveBorder = 10;
constexpr int kColorInactiveBorder = 11;
constexpr int kColorInactiveCaptionText = 19;

void Fill(HDC dc, const RECT& r, COLORREF colour) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  const HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

COLORREF Sys(int index) { return static_cast<COLORREF>(GetSysColor(index)); }

// One line of an edge: top and left in one colour, bottom and right in another.
void EdgeLines(HDC dc, const RECT& r, COLORREF topLeft, COLORREF bottomRight) {
  Fill(dc, {r.left, r.top, r.right - 1, r.top + 1}, topLeft);
  Fill(dc, {r.left, r.top, r.left + 1, r.bottom - 1}, topLeft);
  Fill(dc, {r.left, r.bottom - 1, r.right, r.bottom}, bottomRight);
  Fill(dc, {r.right - 1, r.top, r.right, r.bottom}, bottomRight);
}

// A raised box of the caption with its glyph drawn in black.
enum class Glyph { kClose, kMinimise, kMaximise };
void CaptionBox(HDC dc, const RECT& r, Glyph glyph) {
  Fill(dc, r, Sys(COLOR_BTNFACE));
  EdgeLines(dc, r, Sys(COLOR_BTNFACE), Sys(kColorWindowFrame));
  EdgeLines(dc, {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, Sys(COLOR_BTNHIGHLIGHT), Sys(COLOR_BTNSHADOW));
  const COLORREF ink = Sys(COLOR_BTNTEXT);
  const int w = r.right - r.left, h = r.bottom - r.top;
  switch (glyph) {
    case Glyph::kClose: {
      // Two crossing strokes of two pixels.
      const int size = std::min(w, h) - 7;
      const int x0 = r.left + (w - size) / 2, y0 = r.top + (h - size) / 2;
      for (int i = 0; i < size; ++i) {
        Fill(dc, {x0 + i, y0 + i, x0 + i + 2, y0 + i + 1}, ink);
        Fill(dc, {x0 + size - 1 - i, y0 + i, x0 + size + 1 - i, y0 + i + 1}, ink);
      }
      break;
    }
    case Glyph::kMinimise:
      Fill(dc, {r.left + 4, r.bottom - 5, r.left + 10, r.bottom - 3}, ink);
      break;
    case Glyph::kMaximise:
      EdgeLines(dc, {r.left + 3, r.top + 2, r.right - 4, r.bottom - 3}, ink, ink);
      Fill(dc, {r.left + 3, r.top + 3, r.right - 4, r.top + 4}, ink);
      break;
  }
}

}  // namespace

bool PaintsDefaultFrame(const Window& w) {
  if (!(w.style & WS_VISIBLE) || (w.style & (WS_CHILD | WS_MINIMIZE))) return false;
  return !EqualRect(&w.rect, &w.client);
}

void PaintNonClient(HWND h) {
  Window* w = FindWindowRec(h);
  if (!w || !PaintsDefaultFrame(*w)) return;
  const HDC dc = GetWindowDC(h);
  if (!dc) return;
  const int saved = SaveDC(dc);
  // Only the frame: the client area is the window's own.
  const RECT& wr = w->rect;
  ExcludeClipRect(dc, w->client.left - wr.left, w->client.top - wr.top, w->client.right - wr.left,
                  w->client.bottom - wr.top);
  const RECT all{0, 0, wr.right - wr.left, wr.bottom - wr.top};
  const bool active = w->nc_active;
  const bool tool = (w->ex_style & WS_EX_TOOLWINDOW) != 0;

  // The frame band.
  int band = 0;
  RECT inner = all;
  if (w->style & WS_THICKFRAME) {
    band = GetSystemMetrics(SM_CXFRAME);
    Fill(dc, all, Sys(active ? kColorActiveBorder : kColorInactiveBorder));
  } else if ((w->style & WS_DLGFRAME) || (w->ex_style & WS_EX_DLGMODALFRAME)) {
    band = GetSystemMetrics(SM_CXDLGFRAME);
    Fill(dc, all, Sys(COLOR_BTNFACE));
  } else if (w->style & WS_BORDER) {
    band = GetSystemMetrics(SM_CXBORDER);
    EdgeLines(dc, all, Sys(kColorWindowFrame), Sys(kColorWindowFrame));
  }
  if (band >= 2) {
    EdgeLines(dc, all, Sys(COLOR_BTNFACE), Sys(kColorWindowFrame));
    EdgeLines(dc, {1, 1, all.right - 1, all.bottom - 1}, Sys(COLOR_BTNHIGHLIGHT), Sys(COLOR_BTNSHADOW));
  }
  InflateRect(&inner, -band, -band);

  // The caption: its bar, one line of the face below it, the boxes at the right and the title.
  int top = inner.top;
  if ((w->style & WS_CAPTION) == WS_CAPTION) {
    const int height = GetSystemMetrics(tool ? SM_CYSMCAPTION : SM_CYCAPTION);
    const RECT bar{inner.left, top, inner.right, top + height - 1};
    Fill(dc, bar, Sys(active ? kColorActiveCaption : kColorInactiveCaption));
    Fill(dc, {inner.left, bar.bottom, inner.right, bar.bottom + 1}, Sys(COLOR_BTNFACE));
    int right = bar.right - 2;
    const int boxH = height - 5, boxW = boxH + 2;
    const int boxTop = bar.top + 2;
    if (w->style & WS_SYSMENU) {
      CaptionBox(dc, {right - boxW, boxTop, right, boxTop + boxH}, Glyph::kClose);
      right -= boxW + 2;
      if (!tool && (w->style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX))) {
        CaptionBox(dc, {right - boxW, boxTop, right, boxTop + boxH}, Glyph::kMaximise);
        CaptionBox(dc, {right - 2 * boxW, boxTop, right - boxW, boxTop + boxH}, Glyph::kMinimise);
        right -= 2 * boxW;
      }
    }
    if (!w->title.empty()) {
      NONCLIENTMETRICSA metrics{};
      metrics.cbSize = sizeof metrics;
      SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
      const HFONT font = CreateFontIndirectA(tool ? &metrics.lfSmCaptionFont : &metrics.lfCaptionFont);
      const HGDIOBJ old = font ? SelectObject(dc, font) : 0;
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, Sys(active ? kColorCaptionText : kColorInactiveCaptionText));
      const int length = static_cast<int>(w->title.size());
      SIZE size{0, 0};
      GetTextExtentPoint32A(dc, w->title.c_str(), length, &size);
      const int saved_text = SaveDC(dc);
      IntersectClipRect(dc, bar.left + 2, bar.top, right - 1, bar.bottom);
      TextOutA(dc, bar.left + 3, bar.top + (bar.bottom - bar.top - size.cy) / 2, w->title.c_str(), length);
      RestoreDC(dc, saved_text);
      if (font) {
        SelectObject(dc, old);
        DeleteObject(font);
      }
    }
    top += height;
  }
  // The menu bar's band with its items.
  if (w->menu) PaintMenuBar(h, dc);
  RestoreDC(dc, saved);
  ReleaseDC(h, dc);
}

}  // namespace plat::detail
