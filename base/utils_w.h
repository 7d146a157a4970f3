// Looks into the window message queue (Ctrl+Break, Esc, a pending close), the beeps, and the cached
// description of the Windows version the program runs on.
#pragma once
#include <cstdint>

#include "platform/core.h"
#include "platform/process.h"

// When Break (the cancel key) and Ctrl are both down, throws away every pending keyboard, mouse and
// non-client mouse message of the thread and gives 1; else 0.
int CheckCtrlBreak();
// Whether a WM_CLOSE waits for the window; it stays queued.
int IsClosePending(plat::HWND window);
// When the window's first pending WM_KEYDOWN is Esc, takes it out and gives 1; otherwise 0 and the
// queue as it was.
int IsEscapePending(plat::HWND window);
// Whether anything at all waits in the queue (nothing is taken out).
int AnyMessagePending();
void GetCursorPosInClient(plat::HWND window, plat::POINT* out);

// Stops any sound that is playing and beeps: 0, 16, 32, 48, 64, or 0xFFFFFFFF for the simple beep.
void SoundMessageBeep(uint32_t type);
void BeepDefault();

struct OsInfo {
  uint32_t windows95 = 0;
  uint32_t windows98 = 0;
  uint32_t windowsNT = 0;
  uint32_t win32s = 0;
  uint32_t major = 0;
  uint32_t minor = 0;
  char text[256] = {};
  uint32_t length = 0;
};

// Fills info from the extended version record (null when that query failed) or else from the packed
// version word, with its display text.
void BuildOsInfo(OsInfo* info, const plat::OSVERSIONINFOA* extended, uint32_t version);
// Made on first use and kept.
const OsInfo* GetOsInfo();
int IsWindowsNT();
// 1 on Windows 95 or 98, or on NT 4 and later.
int IsNewShell();
int UsesNewShellLook();
