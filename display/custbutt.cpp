/*
 * Runs a button whose whole state sits in its window's extra bytes, so one procedure serves many
 * windows without an object behind each. Messages write a field there and redraw at once; painting
 * reads the fields back and passes them to the shared button drawing. A click normally needs two
 * steps: a press that sets the tracking field and captures the mouse, then a release inside the
 * client area. With kCustButtClickAtPress the press alone is enough, and the space bar clicks
 * while the focus field is set.
 */
#include "display/custbutt.h"

#include "base/wndclass_w.h"
#include "display/buttondraw.h"
#include "platform/cursor.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/input.h"

namespace {

int32_t Long(plat::HWND w, int index) { return static_cast<int32_t>(plat::GetWindowLongA(w, index)); }
void SetLong(plat::HWND w, int index, int32_t v) { plat::SetWindowLongA(w, index, v); }
plat::DWORD StyleOf(plat::HWND w) { return static_cast<plat::DWORD>(plat::GetWindowLongA(w, plat::GWL_STYLE)); }
ButtonStyleId IdOf(plat::HWND w) { return MakeButtonStyleId(0, plat::GetWindowWord(w, kCustButtWordStyle)); }

void Redraw(plat::HWND w) {
  // Invalidating alone would let several changes merge into one later paint. UpdateWindow forces
  // WM_PAINT now, which the space bar's two-step flash depends on.
  plat::InvalidateRect(w, nullptr, 0);
  plat::UpdateWindow(w);
}

void Notify(plat::HWND w, plat::WORD code) {
  // Posted, so the parent handles it after this procedure has moved on, and a press report stays
  // ahead of the click queued after it. The control id is 0, so a parent with several of these
  // buttons tells them apart by lParam.
  plat::PostMessageA(plat::GetParent(w), plat::WM_COMMAND, plat::MAKEWPARAM(0, code), static_cast<plat::LPARAM>(w));
}

// The casts keep the sign. With the mouse captured, a release 5 pixels left of the window arrives
// as 0xFFFB and must become -5, not 65531.
plat::POINT PointOf(plat::LPARAM lp) {
  return {static_cast<int16_t>(plat::LOWORD(static_cast<plat::DWORD>(lp))),
          static_cast<int16_t>(plat::HIWORD(static_cast<plat::DWORD>(lp)))};
}

// The state after tracking in a mode; stored and redrawn when it changed. Gives whether it changed.
bool Track(plat::HWND w, uint8_t mode, plat::POINT p) {
  plat::RECT r;
  plat::GetClientRect(w, &r);
  int32_t state = Long(w, kCustButtLongState);
  // The checked field is added to the mode here, so callers pass just the press or release part.
  if (Long(w, kCustButtLongChecked)) mode |= kTrackChecked;
  if (!TrackButtonState(IdOf(w), &state, &mode, r, p)) return false;
  SetLong(w, kCustButtLongState, state);
  Redraw(w);
  return true;
}

void Paint(plat::HWND w) {
  plat::RECT r;
  plat::GetClientRect(w, &r);
  char text[257] = {};
  plat::SendMessageA(w, plat::WM_GETTEXT, 256, reinterpret_cast<plat::LPARAM>(text));
  plat::PAINTSTRUCT ps;
  plat::HDC dc = plat::BeginPaint(w, &ps);
  if (dc) {
    DrawButtonWindowFace(dc, IdOf(w), text, Long(w, kCustButtLongState), r, !Long(w, kCustButtLongDisabled),
                         Long(w, kCustButtLongChecked), 0x01, plat::GetWindowWord(w, kCustButtWordFontSize));
    if (plat::GetWindowWord(w, kCustButtWordFocus)) {
      // The focus rectangle is drawn by XOR, so it has to follow the face: drawn twice over the
      // same pixels it would vanish.
      plat::RECT focus = r;
      plat::InflateRect(&focus, -2, -2);
      plat::DrawFocusRect(dc, &focus);
    }
  }
  plat::EndPaint(w, &ps);
}

}  // namespace

// Works on the drawn state and leaves the stored one alone, so a later change of checked or
// enabled needs no repair of it. Stored 2 is drawn as 6 when checked, stored 5 as 1 when
// unchecked; disabled overrides either. Values outside 0 to 7 pass through while enabled.
int32_t AgreeButtonWindowState(int32_t state, int32_t checked, int32_t enabled) {
  if (!enabled) return checked ? 7 : 3;
  if (!checked && state >= 4 && state <= 7) return state - 4;
  if (checked && state >= 0 && state <= 3) return state + 4;
  return state;
}

void DrawButtonWindowFace(plat::HDC dc, ButtonStyleId id, const char* text, int32_t state, const plat::RECT& rect,
                          int32_t enabled, int32_t checked, uint8_t drawFlags, int32_t fontSize) {
  ButtonStyle style;
  if (!GetButtonStyle(id, &style)) return;
  DrawButtonParts(dc, 0, style, drawFlags, text, AgreeButtonWindowState(state, checked, enabled), rect, nullptr,
                  nullptr, fontSize);
}

plat::LRESULT CustButtWndProc(plat::HWND w, plat::UINT m, plat::WPARAM wp, plat::LPARAM lp) {
  const plat::DWORD style = StyleOf(w);
  switch (m) {
    case plat::WM_PAINT:
      Paint(w);
      return 1;
    case plat::WM_LBUTTONDOWN: {
      if (style & kCustButtReportAll) Notify(w, kCustButtPressed);
      const plat::POINT p = PointOf(lp);
      plat::RECT r;
      plat::GetClientRect(w, &r);
      // Track comes first because it also stores and shows the pressed look; when it reports no
      // change, neither a click nor tracking starts.
      if (Track(w, kTrackPressed, p) && plat::PtInRect(&r, p)) {
        if (style & kCustButtClickAtPress) {
          Notify(w, kCustButtClick);
        } else {
          SetLong(w, kCustButtLongTracking, 1);
          // Capture brings the release here even when the mouse has left the window; without it
          // the tracking field would stay set.
          plat::SetCapture(w);
        }
      }
      return 1;
    }
    case plat::WM_MOUSEMOVE:
      // Moves while tracked change no look: the state changes only at press and release.
      if (style & kCustButtReportAll) Notify(w, kCustButtMoved);
      return 1;
    case plat::WM_LBUTTONUP: {
      if (style & kCustButtReportAll) Notify(w, kCustButtReleased);
      // This style set neither tracking nor capture at the press, so there is nothing to undo, and
      // the stored state stays as the press left it.
      if (style & kCustButtClickAtPress) return 1;
      const plat::POINT p = PointOf(lp);
      plat::RECT r;
      plat::GetClientRect(w, &r);
      Track(w, 0, p);
      // Read before it is cleared: a release counts as a click just when the press began here, so
      // dragging in from elsewhere and letting go does nothing.
      const bool tracked = Long(w, kCustButtLongTracking) != 0;
      SetLong(w, kCustButtLongTracking, 0);
      if (tracked && plat::PtInRect(&r, p)) Notify(w, kCustButtClick);
      if (plat::GetCapture() == w) plat::ReleaseCapture();
      return 1;
    }
    case plat::WM_KEYDOWN:
      if (wp == plat::VK_SPACE && plat::GetWindowWord(w, kCustButtWordFocus)) {
        SetLong(w, kCustButtLongState, 2);
        Redraw(w);
        SetLong(w, kCustButtLongState, 0);
        Redraw(w);
        // Sent rather than posted, unlike the mouse notifications: the parent has handled the
        // click before this returns.
        plat::SendMessageA(plat::GetParent(w), plat::WM_COMMAND, plat::MAKEWPARAM(0, kCustButtClick),
                           static_cast<plat::LPARAM>(w));
      }
      return 1;
    case plat::WM_GETDLGCODE:
      return plat::DLGC_BUTTON;
    case plat::WM_SETFOCUS:
    case plat::WM_KILLFOCUS:
      plat::SetWindowWord(w, kCustButtWordFocus, m == plat::WM_SETFOCUS ? 1 : 0);
      Redraw(w);
      return 1;
    case plat::WM_ENABLE:
      // Stored inverted, so the zeroed extra bytes of a new window mean enabled.
      SetLong(w, kCustButtLongDisabled, wp == 0 ? 1 : 0);
      Redraw(w);
      return 1;
    case kCustButtSetStyle:
      plat::SetWindowWord(w, kCustButtWordStyle, static_cast<plat::WORD>(wp));
      Redraw(w);
      return 1;
    case kCustButtSetChecked:
      SetLong(w, kCustButtLongChecked, static_cast<int32_t>(wp));
      Redraw(w);
      return 1;
    case kCustButtGetStyle:
      return plat::GetWindowWord(w, kCustButtWordStyle);
    case kCustButtGetChecked:
      return Long(w, kCustButtLongChecked);
    case kCustButtResetState:
      SetLong(w, kCustButtLongState, 0);
      Redraw(w);
      return 1;
    case kCustButtSetState:
      SetLong(w, kCustButtLongState, static_cast<int32_t>(wp));
      Redraw(w);
      return 1;
    case kCustButtSetFontSize:
      plat::SetWindowWord(w, kCustButtWordFontSize, static_cast<plat::WORD>(wp));
      Redraw(w);
      return 1;
    case kCustButtGetFontSize:
      return plat::GetWindowWord(w, kCustButtWordFontSize);
    case plat::WM_DESTROY:
      return 1;
    default:
      return plat::DefWindowProcA(w, m, wp, lp);
  }
}

int32_t RegisterCustButtClass(plat::HINSTANCE instance) {
  return EnsureWindowClass({.name = kCustButtClass, .proc = CustButtWndProc, .extraBytes = 24, .instance = instance});
}
