/*
 * Implements a window class for buttons drawn from resource bitmaps, with push, toggle, radio and
 * purely decorative behaviour chosen by style bits. A button has no object of its own: image
 * numbers, the down flag and the image offset live in the window's extra bytes, and the rest is
 * read from the style. Mouse and state messages change the flag through SetDown, which repaints at
 * once, and Paint draws from what is stored. Clicks reach the parent as posted WM_COMMAND
 * messages.
 */
#include "shell/bmpbutt_w.h"

#include "base/wndclass_w.h"
#include "platform/cursor.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "shell/resbmp_w.h"
#include "shell/winlist_w.h"

namespace {

// Byte offsets into the window's extra bytes: three words at 0, 2 and 4, then a long in bytes 6 to
// 9. A new field must not overlap these and must fit in the extraBytes given at registration.
constexpr int kWordUp = 0, kWordDown = 2, kWordState = 4, kLongOffset = 6;
constexpr plat::WORD kDown = 0x8000;
constexpr plat::DWORD kPatternRop = 0x00AF0229;  // the destination where the pattern is white, else white

plat::DWORD StyleOf(plat::HWND w) { return static_cast<plat::DWORD>(plat::GetWindowLongA(w, plat::GWL_STYLE)); }
bool IsDown(plat::HWND w) { return (plat::GetWindowWord(w, kWordState) & kDown) != 0; }
// Number 0 stands for no image and must not have the base added, since callers test the result for
// 0.
int32_t Image(plat::HWND w, bool down) {
  const plat::WORD n = plat::GetWindowWord(w, down ? kWordDown : kWordUp);
  return n ? kBmpButtImageBase + n : 0;
}
int32_t Bevel(plat::HWND w) { return (StyleOf(w) & kBmpButtThinBevel) ? 1 : 2; }

void SetDown(plat::HWND w, bool down) {
  // An unchanged state causes no repaint, so mouse moves while the button is held do not make it
  // flicker.
  if (IsDown(w) == down) return;
  plat::WORD state = plat::GetWindowWord(w, kWordState);
  plat::SetWindowWord(w, kWordState, static_cast<plat::WORD>(down ? (state | kDown) : (state & ~kDown)));
  plat::InvalidateRect(w, nullptr, 1);
  // Paints now rather than when the queue is empty, so a quick press is still visible.
  plat::UpdateWindow(w);
}

void ImageSize(plat::HWND w, int32_t image, int32_t* width, int32_t* height) {
  *width = *height = 0;
  if (!image) return;
  plat::HDC dc = plat::GetDC(w);
  ResourceBitmapSize(dc, image, width, height);
  plat::ReleaseDC(w, dc);
}

// Every other button of the window's dialog group goes up.
void GroupUp(plat::HWND w) {
  const plat::HWND parent = plat::GetParent(w);
  if (!parent) return;
  plat::HWND first = w;
  while (!(StyleOf(first) & plat::WS_GROUP)) {
    const plat::HWND prev = plat::GetWindow(first, plat::GW_HWNDPREV);
    if (!prev) break;
    first = prev;
  }
  for (plat::HWND c = first; c; c = plat::GetWindow(c, plat::GW_HWNDNEXT)) {
    if (c != first && (StyleOf(c) & plat::WS_GROUP)) break;
    if (c != w) plat::SendMessageA(c, kBmpButtSetState, 0, 0);
  }
}

void PostCommand(plat::HWND w) {
  // Posted and not sent, so the parent acts after the mouse message has been handled and the
  // capture released. The notification code in the high word is 0, which is BN_CLICKED for control
  // ids of up to 16 bits.
  plat::PostMessageA(plat::GetParent(w), plat::WM_COMMAND, static_cast<plat::WPARAM>(plat::GetDlgCtrlID(w)),
                     static_cast<plat::LPARAM>(w));
}

bool PointInside(plat::HWND w, plat::LPARAM lp) {
  plat::RECT r;
  plat::GetClientRect(w, &r);
  // While the mouse is captured it can be left of or above the window, so the halves are read as
  // signed: 0xFFFF is -1.
  const plat::POINT p{static_cast<int16_t>(plat::LOWORD(static_cast<plat::DWORD>(lp))),
                      static_cast<int16_t>(plat::HIWORD(static_cast<plat::DWORD>(lp)))};
  return plat::PtInRect(&r, p) != 0;
}

void Line(plat::HDC dc, int x0, int y0, int x1, int y1) {
  plat::MoveToEx(dc, x0, y0, nullptr);
  plat::LineTo(dc, x1, y1);
}

// Raised (light top-left, shadow bottom-right) or sunken bevel lines inside r.
void DrawBevel(plat::HDC dc, plat::RECT r, int width, bool raised) {
  plat::HPEN light = plat::CreatePen(plat::PS_SOLID, 1, plat::RGB(255, 255, 255));
  plat::HPEN shadow = plat::CreatePen(plat::PS_SOLID, 1, plat::GetSysColor(plat::COLOR_BTNSHADOW));
  // A sunken bevel draws just the top and left lines, in the shadow colour; the other two sides
  // belong to the raised look.
  plat::HGDIOBJ old = plat::SelectObject(dc, raised ? light : shadow);
  for (int i = 0; i < width; ++i) {
    Line(dc, r.left + i, r.bottom - 1 - i, r.left + i, r.top + i);
    Line(dc, r.left + i, r.top + i, r.right - 1 - i, r.top + i);
  }
  if (raised) {
    plat::SelectObject(dc, shadow);
    for (int i = 0; i < width; ++i) {
      Line(dc, r.right - 1 - i, r.top + i, r.right - 1 - i, r.bottom - 1 - i);
      // LineTo leaves out its end point, so this line runs one pixel further to fill the bottom
      // right corner, which the vertical line above has left open.
      Line(dc, r.left + i, r.bottom - 1 - i, r.right - i, r.bottom - 1 - i);
    }
  }
  // The old pen goes back first, because a pen must not be deleted while it is selected into a
  // device context.
  plat::SelectObject(dc, old);
  plat::DeleteObject(light);
  plat::DeleteObject(shadow);
}

void Paint(plat::HWND w, plat::HDC dc) {
  const plat::DWORD style = StyleOf(w);
  const bool down = IsDown(w);
  const int32_t image = Image(w, down);
  plat::RECT r;
  plat::GetClientRect(w, &r);
  const int bevel = Bevel(w);
  // An inert button without an image does not stop here but is drawn by one of the branches below.
  if ((style & kBmpButtInert) && image) {
    DrawMaskedResourceBitmap(dc, image, 0, 0, kBitmapModeCopy);
  } else if (style & kBmpButtImageOnly) {
    if (image) DrawMaskedResourceBitmap(dc, image, down ? 1 : 0, down ? 1 : 0, kBitmapModeCopy);
    // The raised look comes from gray strips on the right and bottom, in the room WM_CREATE added
    // beside the image. When down, the image moves one pixel into that room and the strips are
    // left out.
    if (!down) {
      plat::HBRUSH gray = static_cast<plat::HBRUSH>(plat::GetStockObject(plat::GRAY_BRUSH));
      const plat::RECT right{r.right - bevel, r.top, r.right, r.bottom};
      const plat::RECT bottom{r.left, r.bottom - bevel, r.right, r.bottom};
      plat::FillRect(dc, &right, gray);
      plat::FillRect(dc, &bottom, gray);
    }
  } else {
    plat::HBRUSH black = static_cast<plat::HBRUSH>(plat::GetStockObject(plat::BLACK_BRUSH));
    plat::FrameRect(dc, &r, black);
    plat::RECT inside = r;
    plat::InflateRect(&inside, -1, -1);
    plat::HBRUSH face = plat::CreateSolidBrush(plat::GetSysColor(plat::COLOR_BTNFACE));
    plat::FillRect(dc, &inside, face);
    plat::DeleteObject(face);
    DrawBevel(dc, inside, down ? 1 : bevel, !down);
    char text[64] = {};
    const int n = plat::GetWindowTextA(w, text, sizeof text);
    if (n > 0) {
      // The button stores no font and asks its parent; with no answer, the font already in the
      // device context is used.
      const plat::HFONT font = static_cast<plat::HFONT>(plat::SendMessageA(plat::GetParent(w), plat::WM_GETFONT, 0, 0));
      plat::HGDIOBJ oldFont = font ? plat::SelectObject(dc, font) : 0;
      plat::SetBkMode(dc, plat::TRANSPARENT);
      plat::SetTextColor(dc, plat::GetSysColor(plat::COLOR_BTNTEXT));
      plat::RECT tr = inside;
      if (down) plat::OffsetRect(&tr, 1, 1);
      // With an image the text moves to the bottom edge, otherwise it is centred vertically.
      plat::DrawTextA(dc, text, n, &tr,
                      plat::DT_CENTER | plat::DT_SINGLELINE | (image ? plat::DT_BOTTOM : plat::DT_VCENTER));
      if (oldFont) plat::SelectObject(dc, oldFont);
    }
    if (image) {
      const plat::LONG offset = plat::GetWindowLongA(w, kLongOffset);
      // The offset is negative when the image is larger than the button, so each half must be
      // widened as a signed 16-bit value.
      const int dx = static_cast<int16_t>(plat::LOWORD(static_cast<plat::DWORD>(offset))) + (down ? 1 : 0);
      const int dy = static_cast<int16_t>(plat::HIWORD(static_cast<plat::DWORD>(offset))) + (down ? 1 : 0);
      DrawMaskedResourceBitmap(dc, image, dx, dy, kBitmapModeCopy);
    }
  }
  if (style & plat::WS_BORDER) plat::FrameRect(dc, &r, static_cast<plat::HBRUSH>(plat::GetStockObject(plat::BLACK_BRUSH)));
  if (!plat::IsWindowEnabled(w)) {
    // Neighbouring rows have opposite bits, which makes a checkerboard. With kPatternRop it turns
    // half of the finished picture white, so this step has to come last.
    static const plat::WORD rows[8] = {0x5555, 0xAAAA, 0x5555, 0xAAAA, 0x5555, 0xAAAA, 0x5555, 0xAAAA};
    plat::HBITMAP bits = plat::CreateBitmap(8, 8, 1, 1, rows);
    plat::HBRUSH pattern = plat::CreatePatternBrush(bits);
    plat::HGDIOBJ old = plat::SelectObject(dc, pattern);
    plat::PatBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, kPatternRop);
    plat::SelectObject(dc, old);
    plat::DeleteObject(pattern);
    plat::DeleteObject(bits);
  }
}

// The parent class's background: a brush handle as it is, 2 to 31 a system colour + 1, else COLOR_WINDOW.
void FillParentBackground(plat::HWND w, plat::HDC dc, const plat::RECT* r) {
  const plat::HWND parent = plat::GetParent(w);
  const plat::DWORD value = parent ? plat::GetClassLongA(parent, plat::GCL_HBRBACKGROUND) : 0;
  if (value >= 32) {
    // This brush belongs to the parent's class and must not be deleted, unlike the one created
    // below.
    plat::FillRect(dc, r, static_cast<plat::HBRUSH>(value));
    return;
  }
  // Class backgrounds store a system colour plus one: 16 means colour 15.
  const int colour = value >= 2 && value <= 31 ? static_cast<int>(value) - 1 : plat::COLOR_WINDOW;
  plat::HBRUSH brush = plat::CreateSolidBrush(plat::GetSysColor(colour));
  plat::FillRect(dc, r, brush);
  plat::DeleteObject(brush);
}

}  // namespace

plat::LRESULT BmpButtWndProc(plat::HWND w, plat::UINT m, plat::WPARAM wp, plat::LPARAM lp) {
  const plat::DWORD style = StyleOf(w);
  switch (m) {
    case plat::WM_CREATE: {
      // The low byte of the style is the image number, used for both states until
      // kBmpButtSetImages changes it. With 0 there is nothing to measure or centre.
      const auto n = static_cast<plat::WORD>(style & 0xFF);
      plat::SetWindowWord(w, kWordUp, n);
      plat::SetWindowWord(w, kWordDown, n);
      plat::SetWindowWord(w, kWordState, 0);
      if (!n) return 0;
      int32_t iw = 0, ih = 0;
      ImageSize(w, kBmpButtImageBase + n, &iw, &ih);
      if (style & (kBmpButtImageOnly | kBmpButtInert)) {
        // An image-only button takes its size from the image plus the strips: a 24 by 22 image
        // with the thin bevel gives a window of 25 by 23.
        const int extra = (style & kBmpButtImageOnly) ? Bevel(w) : 0;
        plat::SetWindowPos(w, 0, 0, 0, iw + extra, ih + extra, plat::SWP_NOMOVE | plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
      } else {
        plat::RECT r;
        plat::GetClientRect(w, &r);
        // Centres the image: 20 pixels of width and an image of 26 give -3, stored as 0xFFFD and
        // read back as signed in Paint.
        const int dx = (r.right - iw) / 2, dy = (r.bottom - ih) / 2;
        plat::SetWindowLongA(w, kLongOffset, static_cast<plat::LONG>(plat::MAKELONG(static_cast<plat::WORD>(dx), static_cast<plat::WORD>(dy))));
      }
      return 0;
    }
    case plat::WM_PAINT: {
      plat::PAINTSTRUCT ps;
      plat::HDC dc = plat::BeginPaint(w, &ps);
      if (dc) Paint(w, dc);
      plat::EndPaint(w, &ps);
      return 0;
    }
    case plat::WM_ERASEBKGND: {
      // Claims the background as erased without drawing, so what is already there stays visible
      // around the image.
      if (style & kBmpButtInert) return 1;
      plat::RECT r;
      plat::GetClientRect(w, &r);
      FillParentBackground(w, static_cast<plat::HDC>(wp), &r);
      return 1;
    }
    case plat::WM_LBUTTONDOWN:
    // The class asks for double-click messages, so the second of two quick presses arrives as this
    // one and would be lost if it were not handled as a press.
    case plat::WM_LBUTTONDBLCLK:
      if (style & kBmpButtInert) return 1;
      if (style & (kBmpButtToggle | kBmpButtRadio)) {
        GroupUp(w);
        // A toggle without the radio style reports on the press and takes no capture, so the
        // release sends no second command. The other kinds wait for the release.
        if (!(style & kBmpButtRadio)) PostCommand(w);
        else CaptureMouse(w);
      } else {
        CaptureMouse(w);
      }
      SetDown(w, true);
      return 0;
    case plat::WM_MOUSEMOVE:
      if (style & kBmpButtInert) return 1;
      // During a held press the button follows the pointer: up when it leaves, down again when it
      // returns.
      if (!(style & kBmpButtToggle) && CapturedWindow() == w) SetDown(w, PointInside(w, lp));
      return 0;
    case plat::WM_LBUTTONUP: {
      if (style & kBmpButtInert) return 1;
      // A release counts as a click only if the press began here and the pointer is still inside,
      // so dragging away cancels it.
      const bool held = CapturedWindow() == w;
      if (!(style & kBmpButtToggle)) SetDown(w, false);
      if (held && PointInside(w, lp)) PostCommand(w);
      if (held) ReleaseMouse();
      return 0;
    }
    case plat::BM_GETCHECK:
    case kBmpButtGetState:
      return IsDown(w) ? 1 : 0;
    // The standard check messages work as well, so dialog functions such as CheckDlgButton can be
    // used. Setting the state neither notifies the parent nor raises the group, which lets GroupUp
    // use it without recursion.
    case plat::BM_SETCHECK:
    case kBmpButtSetState:
      SetDown(w, wp != 0);
      return 0;
    case kBmpButtSetImages: {
      const auto image = static_cast<plat::WORD>(wp);
      // An lp of 0 sets the up image and 1 to 65535 the down image; values outside, such as -1,
      // set both. Window size and image offset stay as WM_CREATE left them.
      if (lp < 0 || lp > 65535) {
        plat::SetWindowWord(w, kWordUp, image);
        plat::SetWindowWord(w, kWordDown, image);
      } else {
        plat::SetWindowWord(w, lp == 0 ? kWordUp : kWordDown, image);
      }
      plat::InvalidateRect(w, nullptr, 1);
      plat::UpdateWindow(w);
      return 0;
    }
    case plat::WM_ENABLE:
      // Paint reads the enabled state itself, so a repaint is enough to add or remove the white
      // pattern.
      plat::InvalidateRect(w, nullptr, 1);
      plat::UpdateWindow(w);
      return 0;
    case plat::WM_CLOSE:
      plat::DestroyWindow(w);
      return 0;
    default:
      break;
  }
  return plat::DefWindowProcA(w, m, wp, lp);
}

int32_t RegisterBmpButtClass(plat::HINSTANCE instance) {
  // No class brush is needed because WM_ERASEBKGND fills the background from the parent's class.
  return EnsureWindowClass({.name = kBmpButtClass,
                            .proc = BmpButtWndProc,
                            .extraBytes = 16,
                            .style = plat::CS_DBLCLKS,
                            .windowBrush = false,
                            .instance = instance});
}
