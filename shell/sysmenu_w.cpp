// The presentation window's system menu (see sysmenu_w.h).
#include "shell/sysmenu_w.h"

#include "base/utils_w.h"
#include "modules/services.h"
#include "platform/resource.h"
#include "platform/window.h"
#include "shell/services.h"
#include "shell/winlist_w.h"

namespace {

// Prepares the presentation window's system menu: a bitmap cut from the platform's close-box
// image, an added About command, and a popup copy of the menu's items. The handles are kept in
// this one record, which setup fills, the accessors read and FreeSystemMenu releases. Setup clears
// the record without freeing anything, so a free must come before a second setup. Other modules
// reach these functions through the Modules() table, once InstallSystemMenuServices has filled it.
SystemMenuRecord g_record;

// Bit 10 is 0x400, which is the starting value of RuntimeFlagsB, so a window without a system menu
// is accepted unless that bit gets cleared.
constexpr uint32_t kOptionBNoSystemMenuIsFine = 1u << 10;

// Whether the standard command is grayed for the window's present state.
bool Grayed(plat::UINT command, plat::HWND window) {
  const auto style = static_cast<plat::DWORD>(plat::GetWindowLongA(window, plat::GWL_STYLE));
  const bool zoomed = plat::IsZoomed(window) != 0, iconic = plat::IsIconic(window) != 0;
  switch (command) {
    case plat::SC_SIZE:
      return !(style & plat::WS_THICKFRAME) || zoomed || iconic;
    case plat::SC_MOVE:
      return zoomed;
    case plat::SC_MINIMIZE:
      return !(style & plat::WS_MINIMIZEBOX) || iconic;
    case plat::SC_MAXIMIZE:
      return IsNewShell() || !(style & plat::WS_MAXIMIZEBOX) || zoomed;
    case plat::SC_RESTORE:
      return !zoomed && !iconic;
    // Commands not listed, such as Close and the added About item, stay enabled.
    default:
      return false;
  }
}

}  // namespace

// Refers to the live record, so its contents change with the next setup or free.
const SystemMenuRecord& SystemMenuState() { return g_record; }

// Returns a new bitmap that the caller must delete, or 0 on any failure. The source image is two
// boxes side by side and the right half is used: the new shell stretches it to 16 by 16, the old
// one copies it at its own size.
plat::HBITMAP MakeSystemMenuBitmaps() {
  const plat::HBITMAP close = plat::LoadBitmapA(0, plat::MAKEINTRESOURCEA(plat::OBM_CLOSE));
  if (!close) return 0;
  plat::BITMAP info{};
  const plat::HDC from = plat::CreateCompatibleDC(0), to = plat::CreateCompatibleDC(0);
  plat::HBITMAP made = 0;
  bool ok = plat::GetObjectA(close, sizeof info, &info) != 0 && from && to;
  // For an image 36 wide, half is 18: columns 18 to 35 are copied to 0 to 17, and the old shell's
  // bitmap is 19 wide so that column 18 can take the line.
  const int half = info.bmWidth / 2;
  if (ok) {
    const bool newShell = IsNewShell() != 0;
    made = newShell ? plat::CreateBitmap(16, 16, info.bmPlanes, info.bmBitsPixel, nullptr)
                    : plat::CreateBitmap(half + 1, info.bmHeight, info.bmPlanes, info.bmBitsPixel, nullptr);
    ok = made != 0;
    if (ok) {
      const plat::HGDIOBJ oldFrom = plat::SelectObject(from, close), oldTo = plat::SelectObject(to, made);
      if (newShell) {
        ok = plat::StretchBlt(to, 0, 0, 16, 16, from, half, 0, half, info.bmHeight, plat::SRCCOPY) != 0;
      } else {
        ok = plat::BitBlt(to, 0, 0, half, info.bmHeight, from, half, 0, plat::SRCCOPY) != 0;
        // The line closes the half on its right edge, where the box's own border was cut off.
        ok = ok && plat::MoveToEx(to, half, 0, nullptr) && plat::LineTo(to, half, info.bmHeight);
      }
      // The bitmaps must be deselected before the clean-up below, since GDI does not delete a
      // bitmap that is still selected into a device context.
      plat::SelectObject(from, oldFrom);
      plat::SelectObject(to, oldTo);
    }
  }
  plat::DeleteObject(close);
  if (from) plat::DeleteDC(from);
  if (to) plat::DeleteDC(to);
  // A bitmap whose drawing failed is discarded, so the caller never gets a half-drawn one.
  if (!ok && made) {
    plat::DeleteObject(made);
    made = 0;
  }
  return made;
}

// Returns 1 on success and 0 on failure. A late failure leaves the handles made so far in the
// record, where FreeSystemMenu finds them.
int32_t SetUpSystemMenu() {
  g_record = SystemMenuRecord{};
  const plat::HWND window = PresentationWindow();
  if (!window) return 0;
  const plat::HMENU system = plat::GetSystemMenu(window, 0);
  if (!system) return (Shell().RuntimeFlagsB & kOptionBNoSystemMenuIsFine) ? 1 : 0;
  g_record.checkBitmap = MakeSystemMenuBitmaps();
  if (!g_record.checkBitmap) return 0;
  g_record.popupCopy = plat::CreatePopupMenu();
  if (!g_record.popupCopy) return 0;
  char text[256] = {};
  plat::LoadStringA(0, kAboutTextString, text, sizeof text);
  // The window keeps its modified system menu between setups, so About is appended only when the
  // lookup gives -1, meaning not present.
  if (plat::GetMenuState(system, kAboutCommand, plat::MF_BYCOMMAND) == static_cast<plat::UINT>(-1)) {
    plat::AppendMenuA(system, plat::MF_SEPARATOR, 0, nullptr);
    plat::AppendMenuA(system, plat::MF_STRING, kAboutCommand, text);
  }
  // Counted after the append, so the copy includes About and its separator.
  const int n = plat::GetMenuItemCount(system);
  for (int i = 0; i < n; ++i) {
    const auto at = static_cast<plat::UINT>(i);
    plat::UINT state = plat::GetMenuState(system, at, plat::MF_BYPOSITION);
    // A failed state query would otherwise be passed on as a set of menu flags with every bit on.
    if (state == 0xFFFF || state == static_cast<plat::UINT>(-1)) state = 0;
    char item[256] = {};
    plat::GetMenuStringA(system, at, item, sizeof item, plat::MF_BYPOSITION);
    if (!plat::AppendMenuA(g_record.popupCopy, state, plat::GetMenuItemID(system, i), item)) return 0;
  }
  return 1;
}

void FreeSystemMenu() {
  if (g_record.checkBitmap) plat::DeleteObject(g_record.checkBitmap);
  // A popup marked as shared is left alive. Clearing the record afterwards makes a second call
  // harmless.
  if (g_record.popupCopy && !g_record.sharedPopup) plat::DestroyMenu(g_record.popupCopy);
  g_record = SystemMenuRecord{};
}

// Works on whichever menu it is given, the real one or a copy. Items are addressed by position
// because separators have no command id of their own to find them by.
void UpdateSystemMenuItems(plat::HMENU menu) {
  const plat::HWND window = PresentationWindow();
  const int n = plat::GetMenuItemCount(menu);
  for (int i = 0; i < n; ++i) {
    const plat::UINT command = plat::GetMenuItemID(menu, i);
    const bool grayed = Grayed(command, window);
    plat::EnableMenuItem(menu, static_cast<plat::UINT>(i),
                         plat::MF_BYPOSITION | (grayed ? plat::MF_GRAYED : plat::MF_ENABLED));
  }
}

// Tests the top bit of a key state word: 0x8001 gives 1, while 0x0001, only toggled, gives 0.
int32_t IsKeyStateDown(uint16_t state) { return (state & 0x8000) ? 1 : 0; }

int32_t IsSystemMenuPopupShared() { return g_record.sharedPopup; }

void InstallSystemMenuServices() {
  ModulesServices& m = Modules();
  m.SetUpSystemMenu = SetUpSystemMenu;
  m.FreeSystemMenu = FreeSystemMenu;
  m.UpdateSystemMenuItems = UpdateSystemMenuItems;
}
