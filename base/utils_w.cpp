/*
 * Answers questions about the thread's message queue and keys, beeps, and describes the running
 * Windows version. The queue checks peek without removing, apart from Esc and Ctrl+Break, which
 * take messages out once they are recognised. For the version, GetOsInfo queries the system,
 * BuildOsInfo turns the answer into flags and text, and the shell tests read the kept result.
 */
#include "base/utils_w.h"

#include "base/aprintf.h"
#include "base/str_w.h"
#include "modules/services.h"
#include "platform/input.h"
#include "platform/message.h"
#include "platform/window.h"

namespace {

constexpr int32_t kOsText95 = 7817;
constexpr int32_t kOsText98 = 7818;
constexpr int32_t kOsTextNT = 7819;
constexpr int32_t kOsTextWin32s = 7820;

// The high bit means the key is down now; the low bit, a press since an earlier call, is masked
// off.
bool KeyDownNow(int vk) { return (plat::GetAsyncKeyState(vk) & 0x8000) != 0; }

void DiscardRange(plat::UINT first, plat::UINT last) {
  plat::MSG msg;
  // Passing 0 as the window makes the peek cover every window of the calling thread.
  while (plat::PeekMessageA(&msg, 0, first, last, plat::PM_REMOVE)) {
  }
}

}  // namespace

int CheckCtrlBreak() {
  if (!KeyDownNow(plat::VK_CANCEL) || !KeyDownNow(plat::VK_CONTROL)) return 0;
  DiscardRange(plat::WM_KEYDOWN, plat::WM_SYSDEADCHAR);
  DiscardRange(plat::WM_MOUSEMOVE, plat::WM_MBUTTONDBLCLK);
  DiscardRange(plat::WM_NCMOUSEMOVE, plat::WM_NCMBUTTONDBLCLK);
  return 1;
}

int IsClosePending(plat::HWND window) {
  plat::MSG msg;
  return plat::PeekMessageA(&msg, window, plat::WM_CLOSE, plat::WM_CLOSE, plat::PM_NOREMOVE) ? 1 : 0;
}

int IsEscapePending(plat::HWND window) {
  plat::MSG msg;
  if (!plat::PeekMessageA(&msg, window, plat::WM_KEYDOWN, plat::WM_KEYDOWN, plat::PM_NOREMOVE)) return 0;
  if (msg.wParam != plat::VK_ESCAPE) return 0;
  // Same window and range as the first peek, so this removes the Esc just seen.
  plat::PeekMessageA(&msg, window, plat::WM_KEYDOWN, plat::WM_KEYDOWN, plat::PM_REMOVE);
  return 1;
}

int AnyMessagePending() {
  plat::MSG msg;
  return plat::PeekMessageA(&msg, 0, 0, 0, plat::PM_NOREMOVE) ? 1 : 0;
}

void GetCursorPosInClient(plat::HWND window, plat::POINT* out) {
  // If the position can't be read, the conversion starts from the screen's origin.
  plat::POINT pt{0, 0};
  plat::GetCursorPos(&pt);
  plat::ScreenToClient(window, &pt);
  *out = pt;
}

void SoundMessageBeep(uint32_t type) {
  Modules().StopSound(1);
  plat::MessageBeep(type);
}

void BeepDefault() { SoundMessageBeep(0xFFFFFFFFu); }

void BuildOsInfo(OsInfo* info, const plat::OSVERSIONINFOA* extended, uint32_t version) {
  *info = OsInfo{};
  if (extended) {
    info->major = extended->dwMajorVersion;
    info->minor = extended->dwMinorVersion;
    switch (extended->dwPlatformId) {
      case plat::VER_PLATFORM_WIN32_WINDOWS:
        if (info->major >= 4 && info->minor >= 10) {
          info->windows98 = 1;
        } else {
          info->windows95 = 1;
        }
        break;
      case plat::VER_PLATFORM_WIN32_NT: info->windowsNT = 1; break;
      case plat::VER_PLATFORM_WIN32s: info->win32s = 1; break;
      default: break;
    }
  } else {
    info->major = version & 0xFF;
    info->minor = (version >> 8) & 0xFF;
    // In the packed form a clear top bit means NT. 0xC0000A04 has it set and gives major 4, minor
    // 10, so Windows 98; 0x80000A03 gives 3 and 10, so Win32s.
    if ((version & 0x80000000u) == 0) {
      info->windowsNT = 1;
    } else if (info->major < 4 && info->minor < 12) {
      info->win32s = 1;
    } else if (info->major >= 4 && info->minor >= 10) {
      info->windows98 = 1;
    } else {
      info->windows95 = 1;
    }
  }
  int32_t entry = info->windows98 ? kOsText98 : info->windowsNT ? kOsTextNT : info->win32s ? kOsTextWin32s
                  : info->windows95                             ? kOsText95
                                                                : 0;
  if (entry == 0) return;  // another platform: no text
  char format[64];
  LoadResString(format, sizeof format, 0, entry);
  // A minor version that is a multiple of ten loses its zero: 10 is shown as 1, while 51 stays 51.
  uint32_t minor = info->minor % 10 == 0 ? info->minor / 10 : info->minor;
  int32_t n = BoundedPrintf(info->text, static_cast<int32_t>(sizeof info->text), format, info->major, minor);
  info->length = static_cast<uint32_t>(n);
}

const OsInfo* GetOsInfo() {
  static const OsInfo* cached = [] {
    static OsInfo info;
    plat::OSVERSIONINFOA ex{};
    // GetVersionExA fails unless the record's size is filled in first.
    ex.dwOSVersionInfoSize = sizeof ex;
    if (plat::GetVersionExA(&ex)) {
      BuildOsInfo(&info, &ex, 0);
    } else {
      BuildOsInfo(&info, nullptr, plat::GetVersion());
    }
    return &info;
  }();
  return cached;
}

int IsWindowsNT() { return GetOsInfo()->windowsNT ? 1 : 0; }

int IsNewShell() {
  const OsInfo* info = GetOsInfo();
  // NT counts from major 4 on, so NT 3.51 gives 0, and Win32s sets none of these flags.
  return (info->windows95 || info->windows98 || (info->windowsNT && info->major >= 4)) ? 1 : 0;
}

int UsesNewShellLook() { return IsNewShell(); }
