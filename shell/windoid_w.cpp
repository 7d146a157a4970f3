/*
 * Runs small-caption tool windows, drawing and hit-testing their frame itself on the older shell
 * and leaving that to the system on the newer one. WindoidDefProc is the window procedure's
 * fallback: it offers each message to WindoidNcMessage first and passes what is left to
 * DefWindowProcA. Painting, hit testing and close-box tracking take their rectangles from the same
 * geometry functions, so what is drawn and what reacts to the mouse agree. Per-window state lives
 * in window properties, while the caption height, painter and title measure are shared by all such
 * windows.
 */
#include "shell/windoid_w.h"

#include <cstring>

#include "base/str.h"
#include "base/str_w.h"
#include "base/utils_w.h"
#include "platform/gdi.h"
#include "platform/input.h"
#include "platform/message.h"
#include "text/services.h"

namespace {

// Names of window properties; being marked as a windoid or active is a non-zero property on the
// window itself.
constexpr const char* kPropWindoid = "Windoid";
constexpr const char* kPropActive = "Active";
constexpr const char* kPropHidden = "Hidden";
constexpr const char* kPropHeight = "Height";
constexpr const char* kEllipsis = "...";
constexpr int32_t kTitleFont = 8;

int32_t g_height = 0;
// Tells a height not yet measured from a measured one, so the first measurement is not reported as
// a change.
bool g_height_known = false;
int32_t g_height_change = 0;
void PaintFrame(plat::HWND window, const WindoidFrameLayout& layout);
WindoidFramePainter g_painter = PaintFrame;
TextWidthFn g_measure = nullptr;
void* g_measure_context = nullptr;
// WM_CANCELMODE is sent straight to the window procedure and does not come out of GetMessageA, so
// WindoidDefProc leaves word here for the tracking loop.
bool g_tracking_cancelled = false;
// -1 asks the system, 0 forces the older shell and any higher number the newer one.
int g_shell_override = -1;

bool NewShell() { return g_shell_override >= 0 ? g_shell_override != 0 : IsNewShell() != 0; }

// On the older shell the caption follows the title font: a font height of 13 gives 14, or 16 in
// Japanese mode.
int32_t ComputeHeight() {
  if (NewShell()) return plat::GetSystemMetrics(plat::SM_CYSMCAPTION);
  return Text().StockFontHeight(kTitleFont) + (InJapaneseMode() ? 3 : 1);
}

bool Sizing(uint32_t style) { return (style & plat::WS_THICKFRAME) != 0; }

plat::RECT ScreenWindowRect(plat::HWND window) {
  // Stays an empty rectangle at 0,0 if the window's position cannot be had.
  plat::RECT r{0, 0, 0, 0};
  plat::GetWindowRect(window, &r);
  return r;
}

uint32_t StyleOf(plat::HWND window) { return static_cast<uint32_t>(plat::GetWindowLongA(window, plat::GWL_STYLE)); }

// The system colours of the frame, as the standard scheme has them (the layer keeps no colour settings).
constexpr int kColorActiveCaption = 2;
constexpr int kColorInactiveCaption = 3;
constexpr int kColorActiveBorder = 10;
constexpr int kColorInactiveBorder = 11;
constexpr int kColorBtnFace = 15;
constexpr int kColorBtnShadow = 16;
constexpr int kColorCaptionText = 9;
constexpr int kColorInactiveCaptionText = 19;

plat::COLORREF SystemColour(int index) {
  switch (index) {
    case kColorActiveCaption:
      return plat::RGB(0, 0, 128);
    case kColorInactiveCaption:
    case kColorBtnShadow:
      return plat::RGB(128, 128, 128);
    case kColorCaptionText:
      return plat::RGB(255, 255, 255);
    default:  // borders and button faces
      return plat::RGB(192, 192, 192);
  }
}

// FillRect leaves out the right and bottom edges, so a rectangle one unit wide or high draws a
// single line. The brush is deleted each time because GDI objects are not freed by themselves.
void Fill(plat::HDC dc, const plat::RECT& r, plat::COLORREF colour) {
  const plat::HBRUSH brush = plat::CreateSolidBrush(colour);
  plat::FillRect(dc, &r, brush);
  plat::DeleteObject(brush);
}

void Frame(plat::HDC dc, const plat::RECT& r, plat::COLORREF colour) {
  const plat::HBRUSH brush = plat::CreateSolidBrush(colour);
  plat::FrameRect(dc, &r, brush);
  plat::DeleteObject(brush);
}

// The title, centred in the caption and clipped to it; drawn in the dialog font until the text subsystem's
// stock fonts take over.
void PaintTitle(plat::HDC dc, const WindoidFrameLayout& layout) {
  const int length = static_cast<int>(std::strlen(layout.title));
  if (length == 0) return;
  // Saving the context lets one RestoreDC undo the font, colours and clip region together.
  const int saved = plat::SaveDC(dc);
  plat::SelectObject(dc, plat::GetStockObject(plat::DEFAULT_GUI_FONT));
  plat::SetBkMode(dc, plat::TRANSPARENT);
  plat::SetTextColor(dc, SystemColour(layout.active ? kColorCaptionText : kColorInactiveCaptionText));
  const plat::RECT& c = layout.caption;
  // The one-pixel inset keeps the text off the caption's frame line.
  plat::IntersectClipRect(dc, c.left + 1, c.top + 1, c.right - 1, c.bottom - 1);
  plat::SIZE size{0, 0};
  plat::GetTextExtentPoint32A(dc, layout.title, length, &size);
  // In a caption 100 wide a title 40 wide starts 30 in. One wider than the caption starts left of
  // it and is clipped on both sides.
  const int32_t x = c.left + (c.right - c.left - size.cx) / 2;
  const int32_t y = c.top + (c.bottom - c.top - size.cy) / 2 + layout.titleOffsetY;
  plat::TextOutA(dc, x, y, layout.title, length);
  plat::RestoreDC(dc, saved);
}

// The frame in the window's device context: the light frame lines, the sizing bands, the caption and the
// close box and the title.
void PaintFrame(plat::HWND window, const WindoidFrameLayout& layout) {
  // This context covers the whole window with its origin at the window's top left corner, which is
  // why the layout's rectangles start at 0,0.
  const plat::HDC dc = plat::GetWindowDC(window);
  if (!dc) return;
  const plat::COLORREF light = plat::RGB(239, 224, 222);
  if (layout.sizing) {
    const plat::COLORREF band = SystemColour(layout.active ? kColorActiveBorder : kColorInactiveBorder);
    const plat::RECT& w = layout.window;
    const plat::RECT& c = layout.client;
    // The four bands overlap at the corners, which does no harm as they share one colour.
    Fill(dc, plat::RECT{w.left, w.top, w.right, layout.caption.top}, band);
    Fill(dc, plat::RECT{w.left, c.bottom, w.right, w.bottom}, band);
    Fill(dc, plat::RECT{w.left, w.top, c.left, w.bottom}, band);
    Fill(dc, plat::RECT{c.right, w.top, w.right, w.bottom}, band);
    // Corner marks where the corner zones end.
    const int32_t mark = layout.caption.bottom - layout.caption.top + plat::GetSystemMetrics(plat::SM_CXFRAME) - 2;
    // The distance matches the corner zones of WindoidHitTest: with a caption height of 15 and a
    // frame width of 4 it is 17, so the mark is the first column outside the left zone.
    Fill(dc, plat::RECT{w.left + mark, w.top, w.left + mark + 1, layout.caption.top}, light);
    Fill(dc, plat::RECT{w.right - mark - 1, w.top, w.right - mark, layout.caption.top}, light);
    Fill(dc, plat::RECT{w.left + mark, c.bottom, w.left + mark + 1, w.bottom}, light);
    Fill(dc, plat::RECT{w.right - mark - 1, c.bottom, w.right - mark, w.bottom}, light);
  }
  Frame(dc, layout.window, light);
  Fill(dc, layout.caption, SystemColour(layout.active ? kColorActiveCaption : kColorInactiveCaption));
  Frame(dc, layout.caption, light);
  // The line runs one pixel outside the client rectangle, so it does not cover the window's
  // content.
  plat::RECT around = layout.client;
  plat::InflateRect(&around, 1, 1);
  Frame(dc, around, light);

  // The close box: a face, a bevel raised or pressed, and a 7 x 3 bar in the middle, shadowed and framed black.
  const plat::RECT& b = layout.closeBox;
  Fill(dc, b, SystemColour(kColorBtnFace));
  const plat::COLORREF white = plat::RGB(255, 255, 255), shadow = SystemColour(kColorBtnShadow);
  // Swapping the two edge colours turns the raised bevel into a pressed one.
  const plat::COLORREF topLeft = layout.closePressed ? shadow : white;
  const plat::COLORREF bottomRight = layout.closePressed ? white : shadow;
  Fill(dc, plat::RECT{b.left, b.top, b.right, b.top + 1}, topLeft);
  Fill(dc, plat::RECT{b.left, b.top, b.left + 1, b.bottom}, topLeft);
  Fill(dc, plat::RECT{b.left, b.bottom - 1, b.right, b.bottom}, bottomRight);
  Fill(dc, plat::RECT{b.right - 1, b.top, b.right, b.bottom}, bottomRight);
  const int32_t press = layout.closePressed ? 1 : 0;
  // For a box from 1 to 14 both ways the bar starts at 4,6, and at 5,7 while pressed.
  const int32_t x = (b.left + b.right - 7) / 2 + press, y = (b.top + b.bottom - 3) / 2 + press;
  // The shadow goes first, one pixel down and right, so the bar covers all but its right and
  // bottom edges.
  Fill(dc, plat::RECT{x + 1, y + 1, x + 8, y + 4}, shadow);
  Fill(dc, plat::RECT{x, y, x + 7, y + 3}, white);
  Frame(dc, plat::RECT{x, y, x + 7, y + 3}, plat::RGB(0, 0, 0));
  PaintTitle(dc, layout);
  plat::ReleaseDC(window, dc);
}

}  // namespace

// Measures on first use, then gives the kept height until UpdateWindoidCaptionHeight is called
// again.
int32_t WindoidCaptionHeight() {
  if (!g_height_known) UpdateWindoidCaptionHeight();
  return g_height;
}

int32_t UpdateWindoidCaptionHeight() {
  const int32_t height = ComputeHeight();
  // Going from 15 to 18 records 3; a later update that finds 18 again sets this back to 0.
  if (g_height_known) g_height_change = height - g_height;
  g_height = height;
  g_height_known = true;
  return height;
}

int32_t WindoidCaptionHeightChange() { return g_height_change; }

int32_t WindoidFrameX() { return NewShell() ? plat::GetSystemMetrics(plat::SM_CXBORDER) + 2 : 1; }
int32_t WindoidFrameY() { return NewShell() ? plat::GetSystemMetrics(plat::SM_CYBORDER) + 3 : 1; }

void MakeWindoid(plat::HWND window) { plat::SetPropA(window, kPropWindoid, 1); }
void UnmakeWindoid(plat::HWND window) { plat::RemovePropA(window, kPropWindoid); }
int32_t IsWindoid(plat::HWND window) {
  return window && plat::IsWindow(window) && plat::GetPropA(window, kPropWindoid) != 0 ? 1 : 0;
}

// With a height of 15 and a sizing frame of 4, a 200 x 100 window at 0,0 has its caption at 3,3 to
// 197,18; without sizing it is 0,0 to 200,15. The window may be in screen or zero-based
// coordinates, and the result is in the same ones.
plat::RECT WindoidCaptionRect(const plat::RECT& window, uint32_t style, int32_t h) {
  plat::RECT r{window.left, window.top, window.right, window.top + h};
  if (Sizing(style)) {
    const int32_t fx = plat::GetSystemMetrics(plat::SM_CXFRAME) - 1;
    const int32_t fy = plat::GetSystemMetrics(plat::SM_CYFRAME) - 1;
    r = plat::RECT{r.left + fx, r.top + fy, r.right - fx, r.bottom + fy};
  }
  return r;
}

// A square of h - 2 a side, one pixel inside the caption: 1,1 to 14,14 for a height of 15.
plat::RECT WindoidCloseBox(const plat::RECT& window, uint32_t style, int32_t h) {
  plat::RECT r{window.left + 1, window.top + 1, window.left + h - 1, window.top + h - 1};
  if (Sizing(style))
    plat::OffsetRect(&r, plat::GetSystemMetrics(plat::SM_CXFRAME) - 1, plat::GetSystemMetrics(plat::SM_CYFRAME) - 1);
  return r;
}

plat::RECT WindoidClientRect(const plat::RECT& window, uint32_t style, int32_t h) {
  plat::RECT r = window;
  if (!Sizing(style)) {
    r.top += h;
    r.left += WindoidFrameX();
    r.right -= WindoidFrameX();
    r.bottom -= WindoidFrameY();
  } else {
    plat::InflateRect(&r, -plat::GetSystemMetrics(plat::SM_CXFRAME), -plat::GetSystemMetrics(plat::SM_CYFRAME));
    // The caption starts one pixel inside the frame width, so h - 1 puts the client top at the
    // caption's bottom: 4 + 14 = 18 in the example above.
    r.top += h - 1;
  }
  return r;
}

// The order of tests matters: the caption and client area win over the frame, and corners over
// edges. In a 200 x 100 sizing window with a height of 15 and a frame of 4, the point 2,10 is the
// top left corner and 2,50 the left edge.
plat::LRESULT WindoidHitTest(const plat::RECT& window, uint32_t style, int32_t h, plat::POINT p) {
  if (!plat::PtInRect(&window, p)) return plat::HTCLIENT;
  const plat::RECT caption = WindoidCaptionRect(window, style, h);
  if (plat::PtInRect(&caption, p)) return plat::HTCAPTION;
  const plat::RECT client = WindoidClientRect(window, style, h);
  if (plat::PtInRect(&client, p)) return plat::HTCLIENT;
  if (!Sizing(style)) return plat::HTBORDER;
  // Corner zones reach the frame width plus the caption height less 2 from each corner.
  const int32_t cx = plat::GetSystemMetrics(plat::SM_CXFRAME) + h - 2;
  const int32_t cy = plat::GetSystemMetrics(plat::SM_CYFRAME) + h - 2;
  const bool left = p.x < window.left + cx, right = p.x >= window.right - cx;
  const bool top = p.y < window.top + cy, bottom = p.y >= window.bottom - cy;
  if (top && left) return plat::HTTOPLEFT;
  if (top && right) return plat::HTTOPRIGHT;
  if (bottom && left) return plat::HTBOTTOMLEFT;
  if (bottom && right) return plat::HTBOTTOMRIGHT;
  if (p.x < client.left) return plat::HTLEFT;
  if (p.x >= client.right) return plat::HTRIGHT;
  if (p.y < client.top) return plat::HTTOP;
  return plat::HTBOTTOM;
}

// Drops characters from the end until the rest plus "..." fits. At 6 units a character and a width
// of 48, "Toolbox Palette" becomes "Toolb...". The buffer must be as large as
// WindoidFrameLayout::title, since the result can be longer than the text passed in.
void ShortenTitle(char* title, int32_t width, TextWidthFn measure, void* context) {
  if (!title || !measure) return;
  int32_t length = static_cast<int32_t>(std::strlen(title));
  if (measure(title, length, context) <= width) return;
  // The four extra bytes hold the ellipsis and its terminator after a text of full length.
  char work[sizeof(WindoidFrameLayout::title) + 4];
  const int32_t limit = static_cast<int32_t>(sizeof work) - 4;
  if (length > limit) length = StrClipLength(title, limit);
  std::memcpy(work, title, static_cast<size_t>(length));
  while (length > 0) {
    length = static_cast<int32_t>(StrPrevChar(work, work + length, 0) - work);
    // Four bytes, so the terminator is copied along with the dots.
    std::memcpy(work + length, kEllipsis, 4);
    if (measure(work, length + 3, context) <= width) break;
  }
  // When no character fits, the ellipsis stands alone, even if it is itself too wide.
  if (length <= 0) std::memcpy(work, kEllipsis, 4);
  const size_t n = std::strlen(work) < sizeof(WindoidFrameLayout::title) ? std::strlen(work)
                                                                          : sizeof(WindoidFrameLayout::title) - 1;
  std::memcpy(title, work, n);
  title[n] = '\0';
}

bool WindoidLayout(plat::HWND window, bool closePressed, WindoidFrameLayout* out) {
  if (!out || !plat::IsWindow(window)) return false;
  const uint32_t style = StyleOf(window);
  const int32_t h = WindoidCaptionHeight();
  plat::RECT w = ScreenWindowRect(window);
  // Moved to 0,0 to match the window device context that PaintFrame draws in.
  plat::OffsetRect(&w, -w.left, -w.top);
  out->window = w;
  out->caption = WindoidCaptionRect(w, style, h);
  out->closeBox = WindoidCloseBox(w, style, h);
  out->client = WindoidClientRect(w, style, h);
  out->sizing = Sizing(style);
  out->active = plat::GetPropA(window, kPropActive) != 0;
  out->closePressed = closePressed;
  out->titleOffsetY = InJapaneseMode() ? 1 : -1;
  plat::GetWindowTextA(window, out->title, sizeof out->title);
  // The 2 is the one-pixel inset on each side that PaintTitle clips to. Without a measure function
  // the title stays whole.
  ShortenTitle(out->title, out->caption.right - out->caption.left - 2, g_measure, g_measure_context);
  return true;
}

// A null painter turns frame drawing off, as DrawWindoidFrame tests for it.
void SetWindoidFramePainter(WindoidFramePainter painter) { g_painter = painter; }

void SetWindoidTitleMeasure(TextWidthFn measure, void* context) {
  g_measure = measure;
  g_measure_context = context;
}

void DrawWindoidFrame(plat::HWND window, bool closePressed) {
  if (!plat::IsWindowVisible(window)) return;
  WindoidFrameLayout layout;
  if (WindoidLayout(window, closePressed, &layout) && g_painter) g_painter(window, layout);
}

// Runs its own message loop from the press until release or cancel, and gives 1 only when the
// pointer was last inside the box.
int32_t TrackWindoidCloseBox(plat::HWND window) {
  const plat::RECT screen = ScreenWindowRect(window);
  // Kept in screen coordinates, because the message's pt is compared with it directly.
  const plat::RECT box = WindoidCloseBox(screen, StyleOf(window), WindoidCaptionHeight());
  plat::SetCapture(window);
  g_tracking_cancelled = false;
  // pressed is the state last drawn, inside the state last seen; the frame is redrawn only when
  // they differ.
  bool pressed = true;
  bool inside = true;
  DrawWindoidFrame(window, true);
  for (;;) {
    if (g_tracking_cancelled) {
      inside = false;
      break;
    }
    // Ends the loop if the button is already up, keeping the last known position as the answer.
    if (!(plat::GetKeyState(plat::VK_LBUTTON) & 0x8000)) break;
    plat::MSG m;
    const int got = plat::GetMessageA(&m, window, 0, 0);
    if (got <= 0) {
      // WM_QUIT comes through despite the window filter, so it is posted again for the outer
      // message loop to end as well.
      if (got == 0) plat::PostQuitMessage(static_cast<int>(m.wParam));
      inside = false;
      break;
    }
    if (m.message == plat::WM_CANCELMODE) {
      inside = false;
      break;
    }
    inside = plat::PtInRect(&box, m.pt) != 0;
    if (inside != pressed) {
      pressed = inside;
      DrawWindoidFrame(window, pressed);
    }
    // Tested after inside is updated, so the place of the release decides.
    if (m.message == plat::WM_LBUTTONUP) break;
  }
  if (pressed) DrawWindoidFrame(window, false);
  plat::ReleaseCapture();
  return inside ? 1 : 0;
}

// Steps in only for a zero wParam when lParam names a windoid; in any other case it gives 0 and
// leaves *result alone.
int32_t WindoidKeepsMainActive(plat::HWND, plat::WPARAM* wParam, plat::LPARAM* lParam, plat::LRESULT* result) {
  if (!wParam || !lParam || *wParam != 0) return 0;
  const plat::HWND other = static_cast<plat::HWND>(plat::LOWORD(static_cast<uintptr_t>(*lParam)));
  if (!IsWindoid(other)) return 0;
  if (result) *result = 1;
  return 1;
}

int32_t WindoidNcMessage(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam,
                         plat::LRESULT* result) {
  plat::LRESULT unused = 0;
  if (!result) result = &unused;
  // The newer shell draws the frame itself, so only the active state is recorded and every message
  // counts as not handled.
  if (NewShell()) {
    if (message == plat::WM_NCACTIVATE) plat::SetPropA(window, kPropActive, wParam ? 1 : 0);
    return 0;
  }
  const uint32_t style = StyleOf(window);
  const int32_t h = WindoidCaptionHeight();
  switch (message) {
    case plat::WM_SETTEXT:
      *result = plat::DefWindowProcA(window, message, wParam, lParam);
      // The default handling stores the text and may draw a standard caption, so the frame is
      // painted after it.
      DrawWindoidFrame(window, false);
      return 1;
    case plat::WM_NCCALCSIZE: {
      // lParam points to a RECT or to an NCCALCSIZE_PARAMS, whose first member is the proposed
      // window rectangle, so one cast serves both.
      auto* r = reinterpret_cast<plat::RECT*>(lParam);
      if (r) *r = WindoidClientRect(*r, style, h);
      *result = 0;
      return 1;
    }
    case plat::WM_NCHITTEST: {
      const plat::POINT p{plat::GET_X_LPARAM(lParam), plat::GET_Y_LPARAM(lParam)};
      *result = WindoidHitTest(ScreenWindowRect(window), style, h, p);
      return 1;
    }
    case plat::WM_NCPAINT:
      DrawWindoidFrame(window, false);
      *result = 0;
      return 1;
    case plat::WM_NCACTIVATE:
      // Set before drawing, because WindoidLayout reads the active state from this property.
      plat::SetPropA(window, kPropActive, wParam ? 1 : 0);
      DrawWindoidFrame(window, false);
      *result = 1;
      return 1;
    case plat::WM_NCDESTROY:
      plat::RemovePropA(window, kPropActive);
      // Reported as not handled so that WindoidDefProc goes on to remove its own properties.
      return 0;
    case plat::WM_NCLBUTTONDOWN: {
      const plat::POINT p{plat::GET_X_LPARAM(lParam), plat::GET_Y_LPARAM(lParam)};
      const plat::RECT box = WindoidCloseBox(ScreenWindowRect(window), style, h);
      // The hit test reports the close box as caption, so the box has to be told apart here; other
      // presses keep the default moving and sizing.
      if (wParam == static_cast<plat::WPARAM>(plat::HTCAPTION) && plat::PtInRect(&box, p)) {
        if (TrackWindoidCloseBox(window)) plat::SendMessageA(window, plat::WM_SYSCOMMAND, plat::SC_CLOSE, 0);
      } else {
        plat::DefWindowProcA(window, message, wParam, lParam);
      }
      *result = 0;
      return 1;
    }
    default:
      return 0;
  }
}

plat::LRESULT WindoidDefProc(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam) {
  // The caption always looks active.
  if (message == plat::WM_NCACTIVATE) {
    // Called for its effects, recording the state and repainting on the older shell. The fixed 1
    // lets the change go ahead and keeps the message from DefWindowProcA on both shells.
    WindoidNcMessage(window, message, wParam, lParam, nullptr);
    return 1;
  }
  plat::LRESULT result = 0;
  if (WindoidNcMessage(window, message, wParam, lParam, &result)) return result;
  switch (message) {
    case plat::WM_SHOWWINDOW:
      // A non-zero wParam means the window is being shown, so the hidden mark no longer holds.
      if (wParam) plat::RemovePropA(window, kPropHidden);
      break;
    case plat::WM_NCCREATE:
      // Marked while the window is being created, so IsWindoid already holds for it afterwards,
      // and its first frame is drawn active.
      plat::SetPropA(window, kPropWindoid, 1);
      plat::SetPropA(window, kPropActive, 1);
      break;
    case plat::WM_NCDESTROY:
      plat::RemovePropA(window, kPropWindoid);
      plat::RemovePropA(window, kPropHidden);
      plat::RemovePropA(window, kPropHeight);
      break;
    case plat::WM_CANCELMODE:
      g_tracking_cancelled = true;
      break;
    case plat::WM_SYSCOMMAND:
      // The system uses the low four bits of the command itself, so they are masked off before the
      // comparison.
      if ((wParam & 0xFFF0) == plat::SC_CLOSE) plat::ShowWindow(window, plat::SW_HIDE);
      break;
    default:
      break;
  }
  return plat::DefWindowProcA(window, message, wParam, lParam);
}

namespace shell_test {
// Passing false goes back to asking the system; it does not force the newer shell.
void SetOlderShell(bool older) { g_shell_override = older ? 0 : -1; }
void ResetWindoids() {
  g_shell_override = -1;
  g_height = 0;
  // Makes the next WindoidCaptionHeight call measure again, with no change recorded.
  g_height_known = false;
  g_height_change = 0;
  g_painter = PaintFrame;
  g_measure = nullptr;
  g_measure_context = nullptr;
}
}  // namespace shell_test
