/*
 * Runs the Recent Pages dialog and holds the window and text helpers it shares with other dialogs.
 * Opening places the window at its remembered position, then sizes it, then fills the list from
 * the page history, storing each page id as its line's item data. Choosing a line reads that id
 * back and navigates to it. The window handle in g_recent is set when the dialog is set up and
 * cleared when it closes; the NavDialogs() entries use it to tell whether the dialog is open.
 */
#include "engine/pagesdlg.h"

#include <algorithm>
#include <cstring>

#include "base/mgroup.h"
#include "base/node.h"
#include "base/str_w.h"
#include "engine/navigate.h"
#include "engine/pagehist.h"
#include "engine/services.h"
#include "engine/wordsearch.h"
#include "platform/dialog.h"
#include "platform/gdi.h"

namespace {

constexpr uint16_t kPropRecentTitle = 42;
constexpr int32_t kTitleBytes = 410;
constexpr int32_t kLines = 3;

plat::HWND g_recent = 0;

uint32_t Root() { return RootOf(0); }

// Falls back to a fixed height when there is no list or the list box answers with an error, which
// is negative.
int32_t LineHeight(plat::HWND list) {
  const plat::LRESULT h = list ? plat::SendMessageA(list, plat::LB_GETITEMHEIGHT, 0, 0) : 0;
  return h > 0 ? static_cast<int32_t>(h) : plat::kListItemHeight;
}

void FirstLayout(plat::HWND dialog) {
  char title[256];
  DialogText(kPropRecentTitle, 0, title, sizeof title);
  plat::SetWindowTextA(dialog, title);
  const plat::HWND list = plat::GetDlgItem(dialog, kRecentPagesList);
  plat::RECT item{0, 0, 0, 0};
  Shell().GetDialogItemRect(dialog, kRecentPagesList, &item);
  // The client area ends where the template's list ends, unless a remembered size replaces it
  // below.
  plat::SIZE client{item.right, item.bottom};
  plat::RECT remembered;
  if (GetDialogRect(kRecentPagesType, &remembered)) {
    const plat::SIZE frame = FrameFor(dialog, 0, 0);
    // A remembered rectangle holds width and height in right and bottom, and they are outer sizes,
    // so the frame is taken off to get the client size.
    client.cx = std::max<int32_t>(remembered.right - frame.cx, 1);
    client.cy = std::max<int32_t>(remembered.bottom - frame.cy, kLines * LineHeight(list));
  }
  // One pixel larger than the client area each way, so the list's last column and row are clipped:
  // a 200 by 150 client gets a 201 by 151 list.
  plat::MoveWindow(list, 0, 0, client.cx + 1, client.cy + 1, 1);
  SizeWindow(dialog, FrameFor(dialog, client.cx, client.cy));
}

}  // namespace

// The adjusted rectangle starts at negative coordinates, so the size is a difference of edges:
// with borders of 8, a width of 200 runs from -8 to 208 and gives 216.
plat::SIZE FrameFor(plat::HWND dialog, int32_t width, int32_t height) {
  plat::RECT r{0, 0, width, height};
  plat::AdjustWindowRectEx(&r, static_cast<plat::DWORD>(plat::GetWindowLongA(dialog, plat::GWL_STYLE)), 0,
                           static_cast<plat::DWORD>(plat::GetWindowLongA(dialog, plat::GWL_EXSTYLE)));
  return {r.right - r.left, r.bottom - r.top};
}

void SizeWindow(plat::HWND dialog, plat::SIZE size) {
  plat::SetWindowPos(dialog, 0, 0, 0, size.cx, size.cy, plat::SWP_NOMOVE | plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
}

// Changes only a copy of the event, and only its position; the remembered size is applied later,
// in FirstLayout.
int32_t PlaceAtRemembered(int16_t type, DialogEvent* e) {
  plat::RECT r;
  if (!GetDialogRect(type, &r)) return Shell().DefaultDialogHandler(0, e, 0);
  DialogEvent place = *e;
  place.x = r.left;
  place.y = r.top;
  return Shell().DefaultDialogHandler(0, &place, 0);
}

void RememberPlace(int16_t type, plat::HWND dialog) {
  plat::RECT r{0, 0, 0, 0};
  plat::GetWindowRect(dialog, &r);
  // A RECT is laid out as two points, so one call maps both corners from screen to main window
  // coordinates. Without a main window, screen coordinates are kept.
  if (Shell().MainWindowHandle) plat::MapWindowPoints(0, Shell().MainWindowHandle, reinterpret_cast<plat::POINT*>(&r), 2);
  const plat::RECT kept{r.left, r.top, r.right - r.left, r.bottom - r.top};
  SaveDialogRect(type, &kept);
}

void DialogText(uint16_t property, int32_t index, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return;
  buffer[0] = '\0';
  uint32_t length = 0;
  const auto* p = reinterpret_cast<const char*>(NodeLock(Root(), property, &length));
  // The length must stay below the size to leave room for the terminator: 255 bytes fit a buffer
  // of 256, while 256 bytes are not cut but give way to the string table.
  const bool fits = p && length > 0 && static_cast<int32_t>(length) < size;
  if (fits) {
    std::memcpy(buffer, p, length);
    buffer[length] = '\0';
  }
  if (p) NodeUnlock(Root(), property, 0);
  if (!fits || !buffer[0]) LoadResString(buffer, size, 7144, index);
}

plat::HWND RecentPagesDialog() { return g_recent; }

void RefreshRecentPages(plat::HWND dialog) {
  if (!dialog) return;
  ShellServices& s = Shell();
  const uint32_t limit = NodeGetAttr(Root(), kAttrRecentPagesCount);
  s.SetDialogItemRedraw(dialog, kRecentPagesList, 0);
  s.ClearList(dialog, kRecentPagesList);
  // With a limit of 0 the loop ends when GetRecentPage runs past the oldest entry and gives 0.
  for (int32_t i = 1; limit == 0 || static_cast<uint32_t>(i) <= limit; ++i) {
    const uint32_t page = GetRecentPage(i);
    if (!page) break;
    char title[kTitleBytes] = {};
    NodeGetTitle(page, title, sizeof title);
    StripEscapesAndComment(title);
    s.AddListItem(dialog, kRecentPagesList, title, page);
  }
  s.SetDialogItemRedraw(dialog, kRecentPagesList, 1);
}

void GoToSelectedPage(plat::HWND dialog, int32_t list, bool call, bool throughHistory) {
  ShellServices& s = Shell();
  const int32_t selected = s.GetListSelection(dialog, list);
  if (selected <= 0) return;
  const uint32_t page = s.GetListItemData(dialog, list, selected);
  // An id kept in the list may no longer name a node by the time it is chosen.
  if (!page || !NodeIsValid(page)) return;
  if (s.MainWindowHandle) s.SetFocusWindow(s.MainWindowHandle);
  NavigateToPage(page, call, throughHistory);
  if (NodeGetAttr(Root(), kAttrCloseAfterGoTo)) s.CloseDialog(dialog, 1, 0);
}

int32_t RecentPagesDialogProc(int32_t message, DialogEvent* e) {
  ShellServices& s = Shell();
  const plat::HWND d = e->dialog;
  switch (message) {
    case 0:
      return PlaceAtRemembered(kRecentPagesType, e);
    case 5:
      g_recent = d;
      FirstLayout(d);
      RefreshRecentPages(d);
      break;
    case 9:
      RememberPlace(kRecentPagesType, d);
      if (g_recent == d) g_recent = 0;
      break;
    case 10:
      if (e->item == static_cast<uint32_t>(kRecentPagesList) && e->kind == 3)
        GoToSelectedPage(d, kRecentPagesList, false, true);
      break;
    case 23: {
      plat::MoveWindow(plat::GetDlgItem(d, kRecentPagesList), 0, 0, e->x + 1, e->y + 1, 1);
      return 0;
    }
    case 24: {
      auto* track = static_cast<plat::POINT*>(e->data);  // the minimum tracking size
      if (track) {
        plat::RECT client{0, 0, 0, 0};
        plat::GetClientRect(d, &client);
        // The least height is three list lines, so lines of 16 need a client height of 48; the
        // least width is the present client width. Both are given with the frame added.
        const plat::SIZE frame = FrameFor(d, client.right, kLines * LineHeight(plat::GetDlgItem(d, kRecentPagesList)));
        track->x = frame.cx;
        track->y = frame.cy;
      }
      return 0;
    }
    case 26:
      return 2;
    default:
      break;
  }
  return s.DefaultDialogHandler(message, e, 0);
}

void InstallRecentPagesDialog() {
  DialogHandlers()[kRecentPagesType - kDialogTypeFirst] = RecentPagesDialogProc;
  NavigationDialogs& n = NavDialogs();
  n.OpenRecentPages = [](uint32_t) {
    if (g_recent && plat::IsWindow(g_recent)) {
      plat::EnableWindow(g_recent, 1);
      // The z-order flag is left out on purpose: inserting after window 0 brings the open dialog
      // to the top without moving or resizing it.
      plat::SetWindowPos(g_recent, 0, 0, 0, 0, 0, plat::SWP_NOMOVE | plat::SWP_NOSIZE | plat::SWP_SHOWWINDOW);
      return;
    }
    Shell().OpenDialog(kRecentPagesType, Root(), nullptr, 0);
  };
  n.RecentPagesOpen = []() -> int32_t { return g_recent && plat::IsWindow(g_recent) ? 1 : 0; };
  n.RefreshRecentPages = [] { RefreshRecentPages(g_recent); };
}
