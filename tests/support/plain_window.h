// A window of a class of its own that does nothing but the default window procedure, for tests that need
// one more window (an owner, a second top-level window, a framed presentation window).
#pragma once
#include "platform/window.h"

namespace q7test {

inline plat::HWND MakePlainWindow(const char* className, plat::DWORD style, int x = 0, int y = 0, int width = 10,
                                  int height = 10) {
  plat::WNDCLASSA wc{};
  wc.lpfnWndProc = plat::DefWindowProcA;
  wc.lpszClassName = className;
  plat::RegisterClassA(&wc);
  return plat::CreateWindowExA(0, className, "", style, x, y, width, height, 0, 0, 0, nullptr);
}

}  // namespace q7test
