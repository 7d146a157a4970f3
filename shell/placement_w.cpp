/*
 * Works out the presentation window's outer rectangle from the root icon's attributes and stored
 * rectangle, then moves and sizes the window to it. The stored rectangle and size setting pass
 * through PresentationRectForKind and GetPieceWindowRect, which trims for the caption, to
 * FitMainWindow, which allows for frame and menu bar and picks between stored, centred and plug-in
 * positions. A second part changes the system's caption, menu and border sizes while a piece runs:
 * SaveWindowMetrics must come before ApplyPieceWindowMetrics, and RestoreWindowMetrics goes back
 * to what was saved.
 */
#include "shell/placement_w.h"

#include <cstdlib>

#include "base/byteio.h"
#include "base/inetitc.h"
#include "base/node.h"
#include "engine/services.h"
#include "display/services.h"
#include "platform/gdi.h"
#include "platform/menu.h"
#include "platform/window.h"
#include "shell/menus.h"
#include "shell/services.h"
#include "shell/winlist_w.h"

namespace {

int32_t g_maximised = 0;      // maximised by the runtime
int32_t g_in_maximise = 0;    // inside our own SW_MAXIMIZE
int32_t g_metrics_changed = 0;
plat::NONCLIENTMETRICSA g_saved_metrics{};

constexpr int32_t kStandardCaption = 20, kStandardMenu = 17, kStandardBorder = 1;

struct SizeEntry {
  int32_t width, height;
};
// Size settings 0 to 15; {0, 0} marks the settings whose size comes from elsewhere (1 and 2).
constexpr SizeEntry kSizes[16] = {
    {512, 342}, {0, 0},     {0, 0},     {640, 480}, {640, 350},  {800, 600},   {1024, 768}, {512, 384},
    {640, 400}, {640, 400}, {640, 480}, {512, 384}, {640, 480},  {640, 870},   {832, 624},  {1152, 870},
};

// The world fills the high 16 bits and node 1 the low ones: world 3 gives 0x30001. With no current
// piece, world 1 is used.
NodeId Root() { return (static_cast<uint32_t>(Engine().CurrentPieceFile ? Engine().CurrentPieceFile : 1) << 16) | 1u; }
uint32_t Attr(uint32_t code) { return NodeGetAttr(Root(), code); }
int32_t Metric(int index) { return plat::GetSystemMetrics(index); }
int32_t Setting() { return static_cast<int32_t>(Attr(kAttrSizeSetting)); }

// Property 21: {left, top, right, bottom}.
bool StoredRect(int32_t out[4]) {
  uint32_t length = 0;
  uint8_t* p = NodeLock(Root(), kPropPieceRect, &length);
  if (!p) return false;
  const bool ok = length >= 8;
  if (ok)
    for (int i = 0; i < 4; ++i) out[i] = LoadI16LE(p + 2 * i);
  NodeUnlock(Root(), kPropPieceRect, 0);
  return ok;
}

bool InPlace() { return ChannelIsConnected() && ChannelEmbedStyle() == 0; }
plat::HWND Window() { return PresentationWindow(); }
uint32_t Style(plat::HWND w) { return w ? GetWindowStyle(w) : 0; }

bool ReadMetrics(plat::NONCLIENTMETRICSA* m) {
  *m = plat::NONCLIENTMETRICSA{};
  m->cbSize = sizeof *m;
  return plat::SystemParametersInfoA(plat::SPI_GETNONCLIENTMETRICS, sizeof *m, m, 0) != 0;
}
void WriteMetrics(plat::NONCLIENTMETRICSA* m) {
  plat::SystemParametersInfoA(plat::SPI_SETNONCLIENTMETRICS, sizeof *m, m, 0);
}

}  // namespace

void SizeOfSetting(int32_t setting, int32_t* width, int32_t* height) {
  if (setting == 1) {
    *width = Metric(plat::SM_CXSCREEN);
    *height = Metric(plat::SM_CYSCREEN);
    return;
  }
  // Setting 2 normally takes its size from the stored rectangle; PresentationRectForKind sends it
  // here when there is none, and it falls back to 640 by 480.
  if (setting == 2) setting = 3;
  if (setting >= 0 && setting < 16) {
    *width = kSizes[setting].width;
    *height = kSizes[setting].height;
    return;
  }
  plat::RECT r{};
  if (Window()) plat::GetClientRect(Window(), &r);
  *width = r.right - r.left - 2 * Metric(plat::SM_CXFRAME);
  *height = r.bottom - r.top - 2 * Metric(plat::SM_CYFRAME);
}

int32_t TitleBarWanted() {
  if (InPlace()) return 0;
  return Attr(kAttrWindowCaption) ? 1 : 0;
}

int32_t PresentationRectForKind(int32_t setting, PieceRect* out) {
  int32_t s[4];
  const bool stored = StoredRect(s);
  *out = PieceRect{};
  if (stored) {
    out->left = s[0];
    out->top = s[1];
  }
  // Here the third and fourth values are a width and a height, not edges: {10, 20, 300, 200} gives
  // 300 by 200 at (10, 20).
  if (setting == 2 && stored) {
    out->width = std::abs(s[2]);
    out->height = std::abs(s[3]);
  } else {
    SizeOfSetting(setting, &out->width, &out->height);
  }
  return stored ? 1 : 0;
}

int32_t FillsScreenHeight() {
  const int32_t setting = Setting();
  if (setting == 2) return 0;
  int32_t w = 0, h = 0;
  SizeOfSetting(setting, &w, &h);
  // Near enough counts: on a screen 768 high with a caption of 19 the limit is 744, so 768 fills
  // and 600 does not.
  return h >= Metric(plat::SM_CYSCREEN) - Metric(plat::SM_CYCAPTION) - 5 ? 1 : 0;
}

int32_t GetPieceWindowRect(PieceRect* out) {
  const int32_t setting = Setting();
  const int32_t stored = PresentationRectForKind(setting, out);
  if (!stored || FillsScreenHeight()) out->left = out->top = -1;
  if (setting == 2 && stored) return stored;
  // The caption comes out of the piece's height, so 480 with a caption of 19 leaves 462. The
  // stored size of setting 2 has already returned untrimmed.
  if (TitleBarWanted()) out->height -= Metric(plat::SM_CYCAPTION) - 1;
  return stored;
}

int32_t CaptionDragLocked() {
  if (!Shell().RunningPieceRecord.world || !FillsScreenHeight()) return 0;
  PieceRect r;
  PresentationRectForKind(Setting(), &r);
  return r.top < Metric(plat::SM_CYCAPTION) + Metric(plat::SM_CYMENU) - 2 ? 1 : 0;
}

void AdjustRectForMenuBar(plat::RECT* rect) {
  if (!rect || !Attr(kAttrMenuBar)) return;
  if (!TitleBarWanted() && Setting() == 1) return;
  rect->bottom -= MenuBarHeight();
}

void InitMainWindowPlacement(plat::HWND window) {
  SaveWindowMetrics();
  if (!window) return;
  MoveWindowTo(window, -150, -150);
  SizeWindowTo(window, 50, 50);
}

// Steps 1 to 7 compute the rectangle, 8 to 11 correct it and 12 applies it. A minimised window
// gets its menu bar set but is neither moved nor sized.
void FitMainWindow(plat::HWND window, int32_t onlyWhenChanged) {
  if (!window) return;
  // 1.
  int32_t stored[4] = {};
  const bool hasStored = StoredRect(stored);
  const int32_t menu = Attr(kAttrMenuBar) ? 1 : 0;
  const int32_t overlay = menu ? (Attr(kAttrMenuOverlays) ? 1 : 0) : 1;
  // 2.
  int32_t margins[4] = {};
  GetWindowFrameMargins(window, margins);
  int32_t b = margins[0];
  // 3.
  SetMenuBarShown(menu, overlay);
  // 4.
  uint32_t style = Style(window);
  bool captionRemoved = false;
  if (!TitleBarWanted() && !menu) {
    b = 1;
    // WS_CAPTION is two bits, so both are compared. Only the local style changes here: the window
    // itself still has its caption, which step 8 allows for.
    captionRemoved = (style & plat::WS_CAPTION) == plat::WS_CAPTION;
    style &= ~(plat::WS_DLGFRAME | plat::WS_SYSMENU);
  }
  // 5.
  PieceRect r;
  GetPieceWindowRect(&r);
  const int32_t screenW = Metric(plat::SM_CXSCREEN), screenH = Metric(plat::SM_CYSCREEN);
  const bool stopped = Engine().KernelStoppedFlag != 0;
  plat::RECT wr{};
  const bool fills = FillsScreenHeight() != 0;
  // Unless the kernel is stopped, a piece as wide or as high as the screen starts at -b on that
  // axis, which pushes the frame off the edge.
  if (fills) {
    // 6.
    if (screenW <= r.width) r.left = stopped ? 0 : -b;
    if (screenH <= r.height) r.top = stopped ? 0 : -b;
    if (!TitleBarWanted() && menu) r.top = -MenuBarHeight();
    if (stopped)
      WindowRectForClientAt(style, 0, r.left, r.top, r.width, r.height, &wr);
    else
      WindowRectAt(style, 0, r.left, r.top, r.width, r.height, &wr);
  } else {
    // 7.
    if (menu) r.height -= overlay ? MenuBarHeight() - 1 : MenuBarHeight();
    WindowRectAt(style, menu, r.left, r.top, r.width, r.height, &wr);
  }
  // 8.
  if (plat::IsIconic(window)) return;
  int32_t x = wr.left, y = wr.top, w = wr.right - wr.left, h = wr.bottom - wr.top;
  if (captionRemoved) {
    // The caption still there goes above the wanted rectangle: for 19 pixels the top rises by 18
    // and the height grows by 18, so the bottom stays.
    y += 1 - Metric(plat::SM_CYCAPTION);
    h += Metric(plat::SM_CYCAPTION) - 1;
  }
  // 9.
  bool centre = false;
  if (w >= screenW && h >= screenH) {
    if (TitleBarWanted()) {
      // Leaves the frame just outside each edge: a 640 by 480 screen and a b of 4 give (-4, -4)
      // and 648 by 488.
      x = -b;
      y = -b;
      w = screenW + 2 * b;
      h = screenH + 2 * b;
    }
  } else {
    centre = !hasStored || Attr(kAttrCentred);
  }
  // 10.
  if (InPlace() && ChannelPluginWindow()) {
    plat::RECT pr{};
    plat::GetClientRect(ChannelPluginWindow(), &pr);
    // The position is relative to the plug-in's window: 640 by 480 in a client of 800 by 600 lands
    // at (80, 60). Centring on the screen is therefore turned off.
    x = (pr.right - pr.left - w) / 2;
    y = (pr.bottom - pr.top - h) / 2;
    centre = false;
  }
  // 11.
  if (onlyWhenChanged) {
    plat::RECT now{};
    GetWindowRectInParent(window, &now);
    // Only the size is compared, so a window that was moved but keeps its size stays where it is.
    if (now.right - now.left == w && now.bottom - now.top == h) return;
    if (!fills && hasStored) {
      x = stored[0];
      y = stored[1];
    }
  }
  // 12.
  if (!centre) MoveWindowTo(window, x, y);
  SizeWindowTo(window, w, h);
  // Comes after the sizing because CentreMainWindow reads the window's current rectangle.
  if (centre) CentreMainWindow(window);
}

void CentreMainWindow(plat::HWND window) {
  if (!window) return;
  plat::RECT w{};
  GetWindowRectInParent(window, &w);
  const int32_t dy =
      (!TitleBarWanted() && (Style(window) & plat::WS_CAPTION) == plat::WS_CAPTION) ? Metric(plat::SM_CYCAPTION) - 1 : 0;
  plat::OffsetRect(&w, 0, dy);
  Shell().CentreRectOnPoint(&w, plat::POINT{Metric(plat::SM_CXSCREEN) / 2, Metric(plat::SM_CYSCREEN) / 2});
  KeepRectInMain(&w, 0);
  // Taken off after centring, this sets the window higher by the caption less one, so a caption
  // the piece does not want is left out of the centred area.
  plat::OffsetRect(&w, 0, -dy);
  MoveWindowTo(window, w.left, w.top);
}

void RecentreOnDisplayChange(plat::HWND window) {
  if (window && Attr(kAttrCentred)) CentreMainWindow(window);
}

void SetMainCaption(int32_t on) {
  const plat::HWND window = Display().PresentationWindowHandle ? Display().PresentationWindowHandle : Window();
  if (!window) return;
  uint32_t style = Style(window);
  if (InPlace()) {
    plat::SetWindowLongA(window, plat::GWL_STYLE, static_cast<plat::LONG>(style & ~plat::WS_CAPTION));
    return;
  }
  // Moving the top by the caption less the border, 18 for 19 and 1, lets the content stay in place
  // as the caption comes or goes.
  const int32_t shift = Metric(plat::SM_CYCAPTION) - Metric(plat::SM_CYBORDER);
  plat::RECT r{};
  GetWindowRectInParent(window, &r);
  if (on) {
    if (style & plat::WS_DLGFRAME) return;
    style |= plat::WS_DLGFRAME | plat::WS_SYSMENU;
    r.top -= shift;
  } else {
    if (!(style & plat::WS_DLGFRAME) || plat::GetMenu(window)) return;
    style &= ~(plat::WS_DLGFRAME | plat::WS_SYSMENU);
    r.top += shift;
  }
  plat::SetWindowLongA(window, plat::GWL_STYLE, static_cast<plat::LONG>(style));
  // SWP_FRAMECHANGED makes the new style take effect; without it the old frame stays cached.
  plat::SetWindowPos(window, 0, r.left, r.top, 0, 0,
                     plat::SWP_NOSIZE | plat::SWP_FRAMECHANGED | plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
}

int32_t TaskbarOverlaps() {
  // The layer's screen has no task bar.
  return 0;
}

void MaximizeMainWindow() {
  const plat::HWND window = Window();
  if (!window || !TitleBarWanted() || g_maximised || !TaskbarOverlaps()) return;
  plat::SetWindowLongA(window, plat::GWL_STYLE, static_cast<plat::LONG>(Style(window) | plat::WS_MAXIMIZEBOX));
  // ShowWindow sends WM_GETMINMAXINFO while this is set, and FillMainMinMaxInfo then leaves the
  // system's own values, so the ordinary maximised size applies.
  g_in_maximise = 1;
  plat::ShowWindow(window, plat::SW_MAXIMIZE);
  g_in_maximise = 0;
  g_maximised = 1;
}

void RestoreMainWindow() {
  const plat::HWND window = Window();
  if (!window || !TitleBarWanted()) return;
  plat::ShowWindow(window, plat::SW_SHOWNORMAL);
  plat::SetWindowLongA(window, plat::GWL_STYLE, static_cast<plat::LONG>(Style(window) & ~plat::WS_MAXIMIZEBOX));
  g_maximised = 0;
}

int32_t MaximisedByRuntime() { return g_maximised; }

void FillMainMinMaxInfo(plat::LPARAM lParam) {
  auto* info = reinterpret_cast<plat::MINMAXINFO*>(lParam);
  if (!info || g_in_maximise) return;
  info->ptMaxSize = {4096, 4096};
  info->ptMaxPosition.x -= Metric(plat::SM_CXFRAME);
  // When not maximised by the runtime, the top goes far enough up to put frame, caption and menu
  // bar above the screen.
  if (g_maximised)
    info->ptMaxPosition.y = -Metric(plat::SM_CYFRAME);
  else
    info->ptMaxPosition.y += 1 - Metric(plat::SM_CYCAPTION) - MenuBarHeight() - Metric(plat::SM_CYFRAME);
  info->ptMinTrackSize = {200, 50};
  info->ptMaxTrackSize = {4096, 4096};
}

// Has to run while the user's own values are in force, since RestoreWindowMetrics takes this copy
// as the one to go back to.
void SaveWindowMetrics() {
  g_metrics_changed = 0;
  ReadMetrics(&g_saved_metrics);
}

void ApplyPieceWindowMetrics() {
  if (!Attr(kAttrStandardMetrics)) {
    RestoreWindowMetrics();
    return;
  }
  plat::NONCLIENTMETRICSA m;
  if (!ReadMetrics(&m)) return;
  // Nothing to write, and the flag stays as it was: still set if an earlier call made the change,
  // so that change is still undone later.
  if (m.iCaptionHeight == kStandardCaption && m.iMenuHeight == kStandardMenu && m.iBorderWidth == kStandardBorder)
    return;
  m.iCaptionHeight = kStandardCaption;
  m.iMenuHeight = kStandardMenu;
  m.iBorderWidth = kStandardBorder;
  g_metrics_changed = 1;
  WriteMetrics(&m);
}

void RestoreWindowMetrics() {
  if (!g_metrics_changed) return;
  plat::NONCLIENTMETRICSA m;
  if (ReadMetrics(&m)) {
    bool changed = false;
    // Only what is still ours goes back: a value something else changed since stays.
    if (m.iCaptionHeight == kStandardCaption && m.iCaptionHeight != g_saved_metrics.iCaptionHeight) {
      // A saved 25 comes back only over a current 20; a current 30 would not get here.
      m.iCaptionHeight = g_saved_metrics.iCaptionHeight;
      changed = true;
    }
    if (m.iMenuHeight == kStandardMenu && m.iMenuHeight != g_saved_metrics.iMenuHeight) {
      m.iMenuHeight = g_saved_metrics.iMenuHeight;
      changed = true;
    }
    if (m.iBorderWidth == kStandardBorder && m.iBorderWidth != g_saved_metrics.iBorderWidth) {
      m.iBorderWidth = g_saved_metrics.iBorderWidth;
      changed = true;
    }
    if (changed) WriteMetrics(&m);
  }
  g_metrics_changed = 0;
}

int32_t WindowMetricsChanged() { return g_metrics_changed; }

void ClientToWindowPoint(plat::POINT* point, int32_t convert) {
  if (!point || !convert || !Window()) return;
  int32_t margins[4] = {};
  GetWindowFrameMargins(Window(), margins);
  const uint64_t origin = GetWindowOrigin(Window());
  // The origin packs x in the low and y in the high 32 bits; the casts bring back the sign, so
  // 0xFFFFFFFC is -4.
  point->x += margins[0] + static_cast<int32_t>(origin & 0xFFFFFFFFu);
  point->y += margins[1] + static_cast<int32_t>(origin >> 32);
}

void ClientToWindowRect(plat::RECT* rect, int32_t convert, int32_t bothCorners) {
  if (!rect) return;
  plat::POINT a{rect->left, rect->top};
  ClientToWindowPoint(&a, convert);
  rect->left = a.x;
  rect->top = a.y;
  if (bothCorners) {
    plat::POINT c{rect->right, rect->bottom};
    ClientToWindowPoint(&c, convert);
    rect->right = c.x;
    rect->bottom = c.y;
  }
}

int32_t GetIconRectProperty(uint32_t icon, uint16_t tag, plat::RECT* out, int32_t convert, int32_t bothCorners) {
  uint32_t length = 0;
  uint8_t* p = NodeLock(icon, tag, &length);
  if (!p) return 0;
  const bool ok = length >= 8;
  if (ok && out) *out = plat::RECT{LoadI16LE(p), LoadI16LE(p + 2), LoadI16LE(p + 4), LoadI16LE(p + 6)};
  NodeUnlock(icon, tag, 0);
  // A null out just asks whether the property is there and long enough.
  if (ok && out) ClientToWindowRect(out, convert, bothCorners);
  return ok ? 1 : 0;
}
