/*
 * Runs four independent pieces of user interface, each with its own file-level record: a progress
 * dialog, a wait cursor, an About box and a video controller bar. Progress calls become messages
 * to the bar, whose window longs hold range and position; the dialog procedure only raises a
 * cancel flag, which the pump later hands to the caller. The wait cursor has no timer and advances
 * only when its idle function is called between begin and end. The About box is laid out from a
 * resource of 16-bit numbers, loaded at creation and freed at destruction. Video buttons go
 * through a table to the module services.
 */
#include "shell/progress_w.h"

#include <algorithm>

#include "base/byteio.h"
#include "base/node.h"
#include "base/str_w.h"
#include "base/utils_w.h"
#include "base/version.h"
#include "base/wndclass_w.h"
#include "display/dib.h"
#include "display/custbutt.h"
#include "display/palette.h"
#include "display/services.h"
#include "engine/iconcalc.h"
#include "modules/services.h"
#include "display/pigplain.h"
#include "platform/clock.h"
#include "platform/cursor.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/message.h"
#include "platform/resource.h"
#include "shell/options.h"
#include "shell/services.h"
#include "shell/dlgframe_w.h"
#include "shell/windoid_w.h"
#include "shell/winlist_w.h"
#include "text/fontlayer_w.h"

namespace {

// ---- the thermometer ----------------------------------------------------------------------------------

int32_t g_border = 2;

int32_t Long(plat::HWND w, int index) { return static_cast<int32_t>(plat::GetWindowLongA(w, index)); }

// The client area less the border on all four sides; painting and invalidating share it, so a
// repaint request leaves the frame alone.
plat::RECT BarRect(plat::HWND w) {
  plat::RECT r;
  plat::GetClientRect(w, &r);
  plat::InflateRect(&r, -g_border, -g_border);
  return r;
}

// std::clamp needs low <= high. The bar's range keeps to that: it starts as 0 to 100, and
// kThermometerSetRange lowers a minimum that lies above the maximum.
int32_t Clamp(int64_t v, int32_t low, int32_t high) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, low, high));
}

// ---- the progress dialog ------------------------------------------------------------------------------

struct Progress {
  // Nonzero exactly while a dialog is open; the other progress functions test it and do nothing
  // when it is 0.
  plat::HWND dialog = 0;
  // The window disabled while the dialog is up; ProgressDialogClose must enable this same one
  // again.
  plat::HWND owner = 0;
  // Raised by ProgressDlgProc, read and cleared by ProgressDialogPump, so one request to stop is
  // reported once.
  int32_t cancel = 0;
  uint32_t opened = 0;
};
Progress g_progress;

// Never closes the dialog itself: a wish to stop only sets the flag, and the code doing the work
// decides when to call ProgressDialogClose.
plat::INT_PTR ProgressDlgProc(plat::HWND, plat::UINT m, plat::WPARAM wp, plat::LPARAM) {
  switch (m) {
    case plat::WM_INITDIALOG:
      return 1;
    case plat::WM_COMMAND:
      // The Stop item's id is 2, the same as IDCANCEL, so the Escape key that IsDialogMessageA
      // turns into a command also counts as a stop.
      if (plat::LOWORD(static_cast<plat::DWORD>(wp)) == kProgressStopItem) g_progress.cancel = 1;
      return 1;
    case plat::WM_SYSCOMMAND:
      // Windows uses the low four bits of a WM_SYSCOMMAND's wParam internally, so they are masked
      // off before comparing.
      if ((wp & 0xFFF0) == plat::SC_CLOSE) g_progress.cancel = 1;
      return 0;
    default:
      return 0;
  }
}

void SetArrowCursor() { plat::SetCursor(plat::LoadCursorA(0, plat::IDC_ARROW())); }

// ---- the wait cursor ----------------------------------------------------------------------------------

struct WaitCursor {
  // Nesting count of Begin calls; the cursor is animated only while it is above 0.
  int16_t depth = 0;
  uint16_t frame = 0;
  // Tick count at which the next frame is due.
  uint32_t nextChange = 0;
};
WaitCursor g_wait;
constexpr uint16_t kWaitFirstFrame = 101, kWaitLastFrame = 104;
constexpr uint32_t kWaitStartMs = 1500, kWaitStepMs = 500;
constexpr plat::HINSTANCE kProgram = 1;  // any module but a library's names the program's resources

// ---- the About box ------------------------------------------------------------------------------------

struct About {
  int32_t timed = 0;
  uint32_t opened = 0;
  plat::HGLOBAL layout = 0;
  const uint8_t* fields = nullptr;
  uint32_t fieldBytes = 0;
};
About g_about;

// Reads the index-th little-endian signed word of the layout, or 0 when no layout is loaded or the
// resource is too short. Field 22, for example, needs 22 * 2 + 2 = 46 bytes.
int16_t LayoutField(int index) {
  if (!g_about.fields || static_cast<uint32_t>(index * 2 + 2) > g_about.fieldBytes) return 0;
  return static_cast<int16_t>(LoadU16LE(g_about.fields + index * 2));
}
bool SecondLayout() { return (Shell().RuntimeFlagsB & (1u << 12)) != 0; }
// Each layout is a run of six fields: width, height, left and top of the picture area, then x and
// y of the version text. The second run starts at field 6.
int LayoutBase() { return SecondLayout() ? 6 : 0; }

// Fills the handle, pointer and size together. On failure fields stays null, which makes
// LayoutField give 0 and PaintAbout draw nothing.
bool LoadLayout() {
  plat::HRSRC r = plat::FindResourceA(0, plat::MAKEINTRESOURCEA(kAboutLayoutId), plat::MAKEINTRESOURCEA(kAboutLayoutType));
  if (!r) return false;
  g_about.layout = plat::LoadResource(0, r);
  g_about.fields = static_cast<const uint8_t*>(g_about.layout ? plat::LockResource(g_about.layout) : nullptr);
  g_about.fieldBytes = g_about.fields ? plat::SizeofResource(0, r) : 0;
  return g_about.fields != nullptr;
}

// Resets everything except timed and opened, so no pointer into the freed resource is left behind
// for a late paint.
void FreeLayout() {
  if (g_about.layout) plat::FreeResource(g_about.layout);
  g_about = About{g_about.timed, g_about.opened};
}

// The picture of the layout for the screen's depth (8 bits per pixel when the screen has them and the
// picture exists, else 4), as a packed DIB; whether it was the 4-bit one.
const uint8_t* LayoutPicture(uint32_t* size, bool* fourBit) {
  const bool second = SecondLayout();
  const int32_t ids[2] = {second ? 8 : 2, second ? 9 : 4};
  // A screen of 8 bits or more tries the first id and falls back to the second; a shallower screen
  // tries only the second. The outputs are written only when a picture is found.
  const int first = GetScreenBitsPerPixel() >= 8 ? 0 : 1;
  for (int i = first; i < 2; ++i) {
    plat::HRSRC r = plat::FindResourceA(0, plat::MAKEINTRESOURCEA(static_cast<plat::WORD>(ids[i])),
                                        plat::MAKEINTRESOURCEA(plat::RT_BITMAP_ID));
    plat::HGLOBAL g = r ? plat::LoadResource(0, r) : 0;
    const auto* p = static_cast<const uint8_t*>(g ? plat::LockResource(g) : nullptr);
    if (!p) continue;
    *size = plat::SizeofResource(0, r);
    *fourBit = i == 1;
    return p;
  }
  return nullptr;
}

void PaintAbout(plat::HWND w, plat::HDC dc) {
  if (!g_about.fields) return;
  const int base = LayoutBase();
  plat::RECT client;
  plat::GetClientRect(w, &client);
  const int32_t areaLeft = LayoutField(base + 2), areaTop = LayoutField(base + 3);
  uint32_t size = 0;
  bool fourBit = false;
  // 40 bytes is the size of a BITMAPINFOHEADER, so the header reads below stay inside the
  // resource.
  if (const uint8_t* dib = LayoutPicture(&size, &fourBit); dib && size >= 40) {
    if (fourBit) {
      const plat::RECT area{areaLeft, areaTop, client.right, client.bottom};
      plat::FillRect(dc, &area, static_cast<plat::HBRUSH>(plat::GetStockObject(plat::WHITE_BRUSH)));
    }
    // Only a palette created here goes into made and is deleted at the end; the current palette
    // belongs to others and is merely selected.
    plat::HPALETTE made = 0;
    plat::HPALETTE old = 0;
    if (plat::HPALETTE current = GetCurrentPalette()) {
      old = plat::SelectPalette(dc, current, 0);
      plat::RealizePalette(dc);
    } else {
      // Without a current palette the stored palette data is tried first, and the picture's own
      // colour table serves when that gives nothing.
      if (!LoadPaletteData(nullptr, 1, &made) || !made) made = PaletteFromDib(dib, size);
      if (made) {
        old = plat::SelectPalette(dc, made, 0);
        plat::RealizePalette(dc);
      }
    }
    const int32_t width = static_cast<int32_t>(LoadU32LE(dib + 4));
    // A negative height in a DIB header marks rows stored top-down; the size on screen needs the
    // plain number.
    const int32_t height = std::abs(static_cast<int32_t>(LoadU32LE(dib + 8)));
    const uint32_t headerSize = LoadU32LE(dib);
    const uint16_t bits = LoadU16LE(dib + 14);
    uint32_t colours = LoadU32LE(dib + 32);
    // A colour count of 0 means the full table for depths up to 8 bits. A 4-bit picture then has
    // 16 entries, and with a 40-byte header its pixels begin at 40 + 4 * 16 = 104.
    if (!colours && bits <= 8) colours = 1u << bits;
    // Summed in 64 bits so that a huge colour count cannot wrap round to a small offset and pass
    // the test below.
    const uint64_t offset = static_cast<uint64_t>(headerSize) + 4ull * colours;
    if (offset < size) {
      // Centres the picture between the area's left edge and the client's right edge: with
      // areaLeft 100, client.right 500 and width 200, x is 100 + (500 - 200 - 100) / 2 = 200. The
      // same goes for y.
      const int32_t x = areaLeft + (client.right - width - areaLeft) / 2;
      const int32_t y = areaTop + (client.bottom - height - areaTop) / 2;
      plat::StretchDIBits(dc, x, y, width, height, 0, 0, width, height, dib + offset, size - offset,
                          reinterpret_cast<const plat::BITMAPINFO*>(dib), static_cast<size_t>(offset),
                          plat::DIB_RGB_COLORS, plat::SRCCOPY);
    }
    // The old palette goes back first, because a palette must not be deleted while it is selected
    // into a device context.
    if (old) plat::SelectPalette(dc, old, 0);
    if (made) plat::DeleteObject(made);
  }
  plat::SetBkMode(dc, plat::TRANSPARENT);
  FontHandle previous{};
  FontHandle font{};
  GetStockFont(1, &font);
  SelectFontHandle(&previous, dc, &font);
  plat::SetTextAlign(dc, plat::TA_LEFT | plat::TA_TOP);
  plat::SetTextColor(dc, plat::RGB(255, 255, 255));
  char version[256] = {};
  const int32_t n = GetVersionText(version, sizeof version);
  plat::TextOutA(dc, LayoutField(base + 4), LayoutField(base + 5), version, n);
  FontHandle ignored{};
  // Puts the earlier font back before ours is released, so the device context is not left holding
  // a released font.
  SelectFontHandle(&ignored, dc, &previous);
  FontHandleRelease(&font);
}

}  // namespace

// ---- the thermometer ----------------------------------------------------------------------------------

int32_t ThermometerBarRight(int32_t left, int32_t width, int32_t position, int32_t minimum, int32_t maximum) {
  const int64_t span = static_cast<int64_t>(maximum) - minimum;
  if (span < 1) return static_cast<int32_t>(static_cast<int64_t>(left) + width);
  // The product of a 32-bit width and a 33-bit difference can reach 2^63, one more than a signed
  // 64-bit number holds, hence the 128-bit type.
  const __int128 filled = static_cast<__int128>(width) * (static_cast<int64_t>(position) - minimum) / span;
  return static_cast<int32_t>(left + static_cast<int64_t>(filled));
}

// Position 25 in 0 to 100, moved to 200 to 400, gives 200 + 200 * 25 / 100 = 250. The division
// drops fractions, so repeated rescaling may drift slightly.
int32_t ThermometerRescale(int32_t position, int32_t oldMinimum, int32_t oldMaximum, int32_t newMinimum,
                           int32_t newMaximum) {
  int64_t oldSpan = static_cast<int64_t>(oldMaximum) - oldMinimum;
  // An empty old range would divide by zero. With 1 instead, a position equal to the old minimum
  // lands on the new minimum.
  if (oldSpan == 0) oldSpan = 1;
  const __int128 moved = static_cast<__int128>(static_cast<int64_t>(newMaximum) - newMinimum) *
                         (static_cast<int64_t>(position) - oldMinimum) / oldSpan;
  const __int128 value = newMinimum + moved;
  const __int128 low = newMinimum, high = newMaximum;
  return static_cast<int32_t>(value < low ? low : value > high ? high : value);
}

// Keeps its state in the window's extra bytes, so several bars can exist at once. Both setters
// repaint at once through UpdateWindow, because the caller is usually busy and may not return to a
// message loop soon.
plat::LRESULT ThermometerWndProc(plat::HWND w, plat::UINT m, plat::WPARAM wp, plat::LPARAM lp) {
  switch (m) {
    case plat::WM_CREATE:
      plat::SetWindowLongA(w, kThermometerLongPosition, 0);
      plat::SetWindowLongA(w, kThermometerLongMinimum, 0);
      plat::SetWindowLongA(w, kThermometerLongMaximum, 100);
      return 0;
    case plat::WM_PAINT: {
      plat::PAINTSTRUCT ps;
      plat::HDC dc = plat::BeginPaint(w, &ps);
      if (dc) {
        plat::RECT client;
        plat::GetClientRect(w, &client);
        plat::FrameRect(dc, &client, static_cast<plat::HBRUSH>(plat::GetStockObject(plat::BLACK_BRUSH)));
        plat::RECT bar = BarRect(w);
        bar.right = ThermometerBarRight(bar.left, bar.right - bar.left, Long(w, kThermometerLongPosition),
                                        Long(w, kThermometerLongMinimum), Long(w, kThermometerLongMaximum));
        // A COLORREF is laid out as 0x00BBGGRR, so this value is pure blue.
        plat::HBRUSH blue = plat::CreateSolidBrush(0xFF0000);
        plat::FillRect(dc, &bar, blue);
        plat::DeleteObject(blue);
      }
      plat::EndPaint(w, &ps);
      return 0;
    }
    case kThermometerSetPosition: {
      const int32_t old = Long(w, kThermometerLongPosition);
      const int32_t value =
          Clamp(static_cast<int32_t>(lp), Long(w, kThermometerLongMinimum), Long(w, kThermometerLongMaximum));
      plat::SetWindowLongA(w, kThermometerLongPosition, value);
      const plat::RECT bar = BarRect(w);
      // The background is erased only when the bar shrinks. A growing bar paints over its old
      // self, and skipping the erase avoids flicker.
      plat::InvalidateRect(w, &bar, value < old ? 1 : 0);
      plat::UpdateWindow(w);
      return 0;
    }
    case kThermometerSetRange: {
      const auto* pair = reinterpret_cast<const int32_t*>(lp);
      if (!pair) return 0;
      const int32_t maximum = pair[1];
      // A minimum above the maximum is lowered to it: {10, 5} becomes 5 to 5, a span of 0, which
      // draws as a full bar.
      const int32_t minimum = std::min(pair[0], maximum);
      // Must run before the new limits are stored, since it reads the old range from the window.
      const int32_t position = ThermometerRescale(Long(w, kThermometerLongPosition), Long(w, kThermometerLongMinimum),
                                                  Long(w, kThermometerLongMaximum), minimum, maximum);
      plat::SetWindowLongA(w, kThermometerLongPosition, position);
      plat::SetWindowLongA(w, kThermometerLongMinimum, minimum);
      plat::SetWindowLongA(w, kThermometerLongMaximum, maximum);
      const plat::RECT bar = BarRect(w);
      plat::InvalidateRect(w, &bar, 1);
      plat::UpdateWindow(w);
      return 0;
    }
    default:
      return plat::DefWindowProcA(w, m, wp, lp);
  }
}

// Also forgets any progress dialog, so it belongs before the first ProgressDialogOpen. The 12
// extra bytes hold the three 4-byte window longs.
int32_t RegisterThermometerClass(plat::HINSTANCE instance) {
  g_progress.dialog = 0;
  g_border = 2;
  return EnsureWindowClass(
      {.name = kThermometerClass, .proc = ThermometerWndProc, .extraBytes = 12, .instance = instance});
}

// ---- the progress dialog ------------------------------------------------------------------------------

int32_t ProgressDialogOpen(const char* text, int32_t minimum, int32_t maximum, int32_t showStop, int32_t templateId) {
  if (g_progress.dialog) return 0;
  g_progress.cancel = 0;
  const plat::HWND active = plat::GetActiveWindow();
  g_progress.owner = active ? active : PresentationWindow();
  const plat::HWND d = plat::CreateDialogParamA(0, plat::MAKEINTRESOURCEA(static_cast<plat::WORD>(templateId)),
                                                g_progress.owner, ProgressDlgProc, 0);
  if (!d) return 0;
  // Set before the helper calls below, which do nothing while it is 0.
  g_progress.dialog = d;
  if (g_progress.owner) plat::EnableWindow(g_progress.owner, 0);
  plat::SetDlgItemTextA(d, kProgressTextItem, text ? text : "");
  // The range goes first because the bar clamps a position to the range it has at that moment. The
  // null format leaves the detail text alone.
  ProgressDialogSetRange(minimum, maximum);
  ProgressDialogSetPosition(minimum, nullptr);
  // Done before the dialog is measured for centring, since hiding the button shortens the dialog.
  ProgressDialogShowStop(showStop);
  plat::RECT reference{0, 0, plat::GetSystemMetrics(plat::SM_CXSCREEN), plat::GetSystemMetrics(plat::SM_CYSCREEN)};
  // With flag bit 5 set, or without an owner, the dialog is centred on the screen; otherwise on
  // the owner's rectangle.
  if (!(Shell().RuntimeFlagsB & (1u << 5)) && g_progress.owner) plat::GetWindowRect(g_progress.owner, &reference);
  plat::RECT r;
  plat::GetWindowRect(d, &r);
  // A 300-pixel dialog over a reference from 0 to 1024 gets left = (1024 - 300) / 2 = 362.
  const int32_t left = reference.left + ((reference.right - reference.left) - (r.right - r.left)) / 2;
  const int32_t top = reference.top + ((reference.bottom - reference.top) - (r.bottom - r.top)) / 2;
  plat::SetWindowPos(d, 0, left, top, 0, 0, plat::SWP_NOSIZE | plat::SWP_NOZORDER);
  plat::ShowWindow(d, plat::SW_SHOW);
  plat::UpdateWindow(d);
  g_progress.opened = plat::GetTickCount();
  return 1;
}

void ProgressDialogSetRange(int32_t minimum, int32_t maximum) {
  if (!g_progress.dialog) return;
  // A local array is enough: SendDlgItemMessageA returns only after the bar has read the pair.
  const int32_t pair[2] = {minimum, maximum};
  plat::SendDlgItemMessageA(g_progress.dialog, kProgressBarItem, kThermometerSetRange, 0,
                            reinterpret_cast<plat::LPARAM>(pair));
}

void ProgressDialogSetPositionV(int32_t position, const char* format, FmtArgs args) {
  if (!g_progress.dialog) return;
  plat::SendDlgItemMessageA(g_progress.dialog, kProgressBarItem, kThermometerSetPosition, 0, position);
  if (format) ProgressDialogFormatText(format, args);
}

void ProgressDialogFormatText(const char* format, FmtArgs args) {
  if (!g_progress.dialog) return;
  char text[128];
  BoundedVPrintf(text, sizeof text, format, args);
  plat::SetDlgItemTextA(g_progress.dialog, kProgressDetailItem, text);
}

void ProgressDialogSetTitle(const char* text) {
  if (g_progress.dialog) plat::SetWindowTextA(g_progress.dialog, text ? text : "");
}

void ProgressDialogShowStop(int32_t show) {
  if (!g_progress.dialog) return;
  const plat::HWND stop = plat::GetDlgItem(g_progress.dialog, kProgressStopItem);
  if (!stop) return;
  plat::ShowWindow(stop, show ? plat::SW_SHOW : plat::SW_HIDE);
  if (show) return;
  plat::RECT dialog, button;
  plat::GetWindowRect(g_progress.dialog, &dialog);
  plat::GetWindowRect(stop, &button);
  // Cuts the dialog off near the hidden button's top. With the button 80 pixels below the dialog's
  // top, a frame of 3 and a border of 1, the height becomes 80 + 3 + 1 + 4 = 88. Hiding again
  // gives the same result, as the measure is taken from the top.
  const int32_t height = button.top - dialog.top + plat::GetSystemMetrics(plat::SM_CYDLGFRAME) +
                         plat::GetSystemMetrics(plat::SM_CYBORDER) + 4;
  plat::SetWindowPos(g_progress.dialog, 0, 0, 0, dialog.right - dialog.left, height, plat::SWP_NOMOVE | plat::SWP_NOZORDER);
}

// Keeps the program responsive during long work, so that work has to call it regularly. It handles
// messages for all windows of this thread, not just the dialog, so other window procedures can run
// inside this call.
int32_t ProgressDialogPump() {
  if (!g_progress.dialog) return 0;
  plat::MSG m;
  // Stops as soon as a cancel arrives; whatever is still queued waits for the next message loop.
  while (!g_progress.cancel && plat::PeekMessageA(&m, 0, 0, 0, plat::PM_REMOVE)) {
    if (!plat::IsDialogMessageA(g_progress.dialog, &m)) {
      plat::TranslateMessage(&m);
      plat::DispatchMessageA(&m);
    }
  }
  const int32_t cancelled = g_progress.cancel;
  g_progress.cancel = 0;
  return cancelled;
}

void ProgressDialogClose() {
  if (!g_progress.dialog) return;
  // On screen long enough to be seen, without handling anything meanwhile.
  while (plat::GetTickCount() - g_progress.opened < kProgressMinimumShowMs)
    plat::Sleep(kProgressMinimumShowMs - (plat::GetTickCount() - g_progress.opened));
  // The owner is enabled before the dialog goes away. Otherwise Windows finds it disabled at that
  // moment and activates some other window, possibly another program's.
  if (g_progress.owner) plat::EnableWindow(g_progress.owner, 1);
  plat::DestroyWindow(g_progress.dialog);
  g_progress.dialog = 0;
  SetArrowCursor();
}

plat::HWND ProgressDialogWindow() { return g_progress.dialog; }

// ---- the wait cursor ----------------------------------------------------------------------------------

void WaitCursorBegin() {
  // Only the outermost call starts the animation; nested ones leave the frame and the 1500 ms
  // delay untouched.
  if (++g_wait.depth == 1) {
    // One below the first real frame, so that the first change steps to 101.
    g_wait.frame = 100;
    g_wait.nextChange = plat::GetTickCount() + kWaitStartMs;
  }
}

void WaitCursorIdle() {
  if (g_wait.depth <= 0) return;
  const uint32_t now = plat::GetTickCount();
  // The signed difference stays right when the tick count wraps: now 0xFFFFFFF0 against a due time
  // of 0x10 gives -32, which is not yet due.
  if (static_cast<int32_t>(now - g_wait.nextChange) < 0) return;
  g_wait.nextChange = now + kWaitStepMs;
  // Runs 100, 101, 102, 103, 104 and then back to 101; 100 is never loaded.
  g_wait.frame = g_wait.frame >= kWaitLastFrame ? kWaitFirstFrame : static_cast<uint16_t>(g_wait.frame + 1);
  if (plat::HCURSOR c = plat::LoadCursorA(kProgram, plat::MAKEINTRESOURCEA(g_wait.frame))) plat::SetCursor(c);
}

void WaitCursorEnd() {
  // An End without a Begin is ignored, so the depth cannot go negative and swallow a later Begin.
  if (g_wait.depth <= 0) return;
  if (--g_wait.depth == 0) SetArrowCursor();
}

int32_t WaitCursorFrame() { return g_wait.frame; }
int32_t WaitCursorDepth() { return g_wait.depth; }

// ---- the About box ------------------------------------------------------------------------------------

plat::LRESULT AboutWndProc(plat::HWND w, plat::UINT m, plat::WPARAM wp, plat::LPARAM lp) {
  switch (m) {
    case plat::WM_CREATE: {
      // Without a layout the box beeps and gets no size, timer or focus from here.
      if (!LoadLayout()) {
        BeepDefault();
        break;
      }
      const int base = LayoutBase();
      // The layout gives the inner size, so a dialog frame is added on each side: a field of 400
      // with a frame of 3 makes 406.
      const int32_t width = LayoutField(base) + 2 * plat::GetSystemMetrics(plat::SM_CXDLGFRAME);
      const int32_t height = LayoutField(base + 1) + 2 * plat::GetSystemMetrics(plat::SM_CYDLGFRAME);
      const int32_t left = plat::GetSystemMetrics(plat::SM_CXSCREEN) / 2 - width / 2 - plat::GetSystemMetrics(plat::SM_CXDLGFRAME);
      const int32_t top = plat::GetSystemMetrics(plat::SM_CYSCREEN) / 2 - height / 2 - plat::GetSystemMetrics(plat::SM_CYDLGFRAME);
      plat::MoveWindow(w, left, top, width, height, 0);
      plat::SetTimer(w, kAboutTimer, kAboutTimerMs, nullptr);
      g_about.opened = plat::GetTickCount();
      Shell().SetFocusWindow(w);
      break;
    }
    case plat::WM_ERASEBKGND: {
      plat::RECT r;
      plat::GetClientRect(w, &r);
      plat::FillRect(static_cast<plat::HDC>(wp), &r, static_cast<plat::HBRUSH>(plat::GetStockObject(plat::LTGRAY_BRUSH)));
      return 1;
    }
    case plat::WM_PAINT: {
      plat::PAINTSTRUCT ps;
      plat::HDC dc = plat::BeginPaint(w, &ps);
      if (dc) PaintAbout(w, dc);
      plat::EndPaint(w, &ps);
      return 0;
    }
    case plat::WM_GETDLGCODE:
      return 0x87;
    case plat::WM_TIMER:
      if (g_about.timed) {
        // A negative stay counts as 0. The time is checked only at the 3000 ms ticks, so a stay of
        // 5 seconds is passed over at the first tick and ends at the second, after about 6. An
        // untimed box closes at the first tick.
        const uint32_t stay = static_cast<uint32_t>(std::max<int16_t>(LayoutField(22), 0)) * 1000u;
        if (plat::GetTickCount() - g_about.opened < stay) return 0;
      }
      plat::EndDialog(w, 0);
      return 0;
    case plat::WM_KEYDOWN:
    case plat::WM_COMMAND:
    case plat::WM_LBUTTONDOWN:
    case plat::WM_RBUTTONDOWN:
    case plat::WM_MBUTTONDOWN:
      // A key, command or mouse press closes the box early, timed or not.
      plat::EndDialog(w, 0);
      return 0;
    case plat::WM_DESTROY:
      FreeLayout();
      plat::KillTimer(w, kAboutTimer);
      break;
    default:
      break;
  }
  return plat::DefDlgProcA(w, m, wp, lp);
}

// Modal: returns after the box has closed, with 0 from EndDialog, or -1 after a beep when the
// class or the dialog could not be made.
int32_t ShowAboutBox(int32_t timed) {
  if (!EnsureWindowClass({.name = kAboutClass, .proc = AboutWndProc, .extraBytes = plat::DLGWINDOWEXTRA})) {
    BeepDefault();
    return -1;
  }
  // Set before the dialog exists, because its timer handler reads it. The dialog procedure passed
  // below is null, as the class's own window procedure does the work.
  g_about.timed = timed;
  const plat::INT_PTR r = plat::DialogBoxParamA(0, plat::MAKEINTRESOURCEA(kAboutTemplate), PresentationWindow(), nullptr, 0);
  if (r == -1) BeepDefault();
  return static_cast<int32_t>(r);
}

// ---- the video window ---------------------------------------------------------------------------------

namespace {

struct VideoRecord {
  // The icon whose place property positions the window and which is handed to DvdEnd on close.
  uint32_t icon = 0;
  plat::HWND window = 0;
  plat::HFONT font = 0;
};
VideoRecord g_video;

// Button id -> image number (a system style) and operation.
struct VideoButton {
  int32_t image;
  int32_t (*run)();
};
// Entry id - 1 belongs to button id, so the order here is also the left-to-right order on the bar.
// Each entry looks up Modules() when pressed, not when the table is built.
const VideoButton* VideoButtons() {
  static const VideoButton buttons[kVideoButtons] = {
      {17, [] { return Modules().DvdFullScreen(); }},  {16, [] { return Modules().DvdRootMenu(); }},
      {18, [] { return Modules().DvdPrevChapter(); }}, {15, [] { return Modules().DvdRewind(); }},
      {21, [] { return Modules().DvdPlay(); }},        {19, [] { return Modules().DvdPause(); }},
      {20, [] { return Modules().DvdFrameStep(); }},   {22, [] { return Modules().DvdFastForward(); }},
      {23, [] { return Modules().DvdNextChapter(); }},
  };
  return buttons;
}

void VideoControlCommand(int32_t id) {
  if (id >= 1 && id <= kVideoButtons) VideoButtons()[id - 1].run();
}

// Gives the keyboard back to the presentation, so that clicking the controller does not take its
// keys away.
void FocusMain() {
  if (PresentationWindow()) Shell().SetFocusWindow(PresentationWindow());
}

}  // namespace

int32_t VideoWindowInit() {
  g_video = VideoRecord{};
  return 1;
}

plat::HWND VideoWindow() { return g_video.window; }
uint32_t GetVideoOverlayWord() { return g_video.icon; }
void SetVideoOverlayWord(uint32_t icon) { g_video.icon = icon; }

// Top and left are corrected last and therefore win when the rectangle is larger than the screen:
// 0 to 900 on an 800-pixel screen moves to -100 to 800, then back to 0 to 900.
void KeepVideoRectOnScreen(plat::RECT* r) {
  const int32_t screenW = plat::GetSystemMetrics(plat::SM_CXSCREEN), screenH = plat::GetSystemMetrics(plat::SM_CYSCREEN);
  if (r->bottom > screenH) plat::OffsetRect(r, 0, screenH - r->bottom);
  if (r->right > screenW) plat::OffsetRect(r, screenW - r->right, 0);
  if (r->top < 0) plat::OffsetRect(r, 0, -r->top);
  if (r->left < 0) plat::OffsetRect(r, -r->left, 0);
}

// Changes only the position; width and height are kept. It reads g_video.icon, which must
// therefore be set before the window is created.
void PlaceVideoWindow(plat::HWND window) {
  plat::RECT r;
  plat::GetWindowRect(window, &r);
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  uint32_t length = 0;
  const uint8_t* place = g_video.icon ? NodeLock(g_video.icon, kVideoPlaceProperty, &length) : nullptr;
  // Two 16-bit numbers need 4 bytes; a shorter property falls back to the default place.
  if (place && length >= 4) {
    const int16_t x = static_cast<int16_t>(LoadU16LE(place)), y = static_cast<int16_t>(LoadU16LE(place + 2));
    r = {x, y, x + w, y + h};
  } else {
    // Its bottom on the presentation window's bottom edge, centred across it.
    plat::RECT main{0, 0, 0, 0};
    if (PresentationWindow()) plat::GetWindowRect(PresentationWindow(), &main);
    // A main window from 0 to 800 and a width of 220 give left = (800 - 220) / 2 = 290.
    const int32_t left = main.left + (main.right - main.left - w) / 2;
    r = {left, main.bottom - h, left + w, main.bottom};
  }
  // Follows the pointer, not the length, so a property too short to use is unlocked as well.
  if (place) NodeUnlock(g_video.icon, kVideoPlaceProperty, 0);
  KeepVideoRectOnScreen(&r);
  plat::MoveWindow(window, r.left, r.top, w, h, 0);
}

plat::LRESULT VideoWndProc(plat::HWND w, plat::UINT m, plat::WPARAM wp, plat::LPARAM lp) {
  switch (m) {
    // Runs inside CreateWindowExA, before g_video.window is assigned, so the steps here work on w.
    case plat::WM_CREATE:
      WindowListAdd(w, kWindowKindVideo, 0);
      Display().UpdateScreen();
      PlaceVideoWindow(w);
      FocusMain();
      return 0;
    case plat::WM_DESTROY:
      // Cleared here too, so that CreateVideoWindow can make a new window however this one was
      // destroyed.
      g_video.window = 0;
      g_video.font = 0;
      WindowListRemove(w);
      return 0;
    case plat::WM_NCLBUTTONDOWN:
      // The default handling goes first so that dragging by the caption works; the focus returns
      // afterwards.
      WindoidDefProc(w, m, wp, lp);
      FocusMain();
      return 1;
    case plat::WM_NCRBUTTONUP:
    case plat::WM_NCMBUTTONUP:
    case plat::WM_LBUTTONUP:
    case plat::WM_RBUTTONUP:
    case plat::WM_MBUTTONUP:
      FocusMain();
      return 1;
    case plat::WM_COMMAND: {
      const auto button = static_cast<plat::HWND>(lp);
      if (button && plat::GetDlgCtrlID(button) != 0) VideoControlCommand(plat::GetDlgCtrlID(button));
      return 0;
    }
    case plat::WM_SYSCOMMAND:
      // Ends the playback and then still passes the message on to the default procedure.
      if ((wp & 0xFFF0) == plat::SC_CLOSE) Modules().DvdEnd(g_video.icon);
      break;
    default:
      break;
  }
  return WindoidDefProc(w, m, wp, lp);
}

// Does nothing while a window exists, not even taking over the new icon; DestroyVideoWindow has to
// come first.
void CreateVideoWindow(uint32_t icon) {
  if (g_video.window) return;
  if (!EnsureWindowClass({.name = kVideoWindowClass, .proc = VideoWndProc, .style = plat::CS_DBLCLKS})) return;
  if (!RegisterCustButtClass(0)) return;
  // Stored before creation because WM_CREATE places the window by this icon.
  g_video.icon = icon;
  char title[100];
  LoadResString(title, sizeof title, kVideoTitleString, 0);
  // Nine buttons of 24 pixels make 216, plus a frame on each side.
  const int32_t width = kVideoButtons * kVideoButtonWidth + 2 * WindoidFrameX();
  const int32_t height = 21 + WindoidCaptionHeight() + 2 * WindoidFrameY();
  const plat::HWND w = plat::CreateWindowExA(plat::WS_EX_TOPMOST | plat::WS_EX_TOOLWINDOW | plat::WS_EX_WINDOWEDGE,
                                             kVideoWindowClass, title, plat::WS_POPUP | plat::WS_CAPTION | plat::WS_SYSMENU,
                                             100, 100, width, height, PresentationWindow(), 0, 0, nullptr);
  if (!w) return;
  g_video.window = w;
  g_video.font = StockFontHandle(7);
  for (int32_t id = 1; id <= kVideoButtons; ++id) {
    // The child's id travels in the menu argument; VideoWndProc reads it back with GetDlgCtrlID to
    // find the operation.
    plat::CreateWindowExA(0, kCustButtClass, "", plat::WS_CHILD | plat::WS_VISIBLE, (id - 1) * kVideoButtonWidth, 0,
                          kVideoButtonWidth, kVideoButtonHeight, w, static_cast<plat::HMENU>(id), 0, nullptr);
    SendItemMessage1025(w, id, static_cast<plat::WPARAM>(VideoButtons()[id - 1].image));
  }
  plat::ShowWindow(w, plat::SW_SHOWNORMAL);
}

void DestroyVideoWindow() {
  if (!g_video.window) return;
  plat::DestroyWindow(g_video.window);
  g_video.window = 0;
  g_video.font = 0;
}

int32_t ReadIconNumber(uint32_t icon, uint16_t tag) { return GetIconPropertyInt(icon, tag, 0); }

// Fills in the video window, wait cursor and progress dialog entries of Shell(); ShowAboutBox is
// not set here.
void InstallProgressServices() {
  ShellServices& s = Shell();
  s.CreateVideoWindow = CreateVideoWindow;
  s.DestroyVideoWindow = DestroyVideoWindow;
  s.GetVideoOverlayWord = GetVideoOverlayWord;
  s.SetVideoOverlayWord = SetVideoOverlayWord;
  s.WaitCursorBegin = WaitCursorBegin;
  s.WaitCursorIdle = WaitCursorIdle;
  s.WaitCursorEnd = WaitCursorEnd;
  s.ProgressDialogOpen = ProgressDialogOpen;
  s.ProgressDialogSetTitle = ProgressDialogSetTitle;
  // A caller's text is shown as it stands, never read as a format.
  s.ProgressDialogSetText = [](const char* text) { ProgressDialogSetText("%s", text ? text : ""); };
  s.ProgressDialogSetPosition = [](int32_t position, const char* format) {
    ProgressDialogSetPositionV(position, format, FmtArgs{});
  };
  s.ProgressDialogPump = ProgressDialogPump;
  s.ProgressDialogClose = ProgressDialogClose;
}
