/*
 * Looks the class up first, since registering a name twice would fail, then fills the record and
 * registers it.
 */
#include "base/wndclass_w.h"

#include "platform/cursor.h"

int32_t EnsureWindowClass(const WindowClassSpec& spec) {
  plat::WNDCLASSA existing{};
  if (plat::GetClassInfoA(spec.instance, spec.name, &existing)) return 1;
  plat::WNDCLASSA wc{};
  wc.style = spec.style;
  wc.lpfnWndProc = spec.proc;
  wc.cbWndExtra = spec.extraBytes;
  wc.hInstance = spec.instance;
  wc.hCursor = plat::LoadCursorA(0, plat::IDC_ARROW());
  // Windows reads a system colour index plus one as a brush.
  if (spec.windowBrush) wc.hbrBackground = static_cast<plat::HBRUSH>(plat::COLOR_WINDOW + 1);
  wc.lpszClassName = spec.name;
  return plat::RegisterClassA(&wc) ? 1 : 0;
}
