// The registration every window class of the program shares: once per name, with the arrow cursor.
#pragma once
#include <cstdint>

#include "platform/window.h"

struct WindowClassSpec {
  const char* name = nullptr;
  plat::WNDPROC proc = nullptr;
  int32_t extraBytes = 0;  // cbWndExtra
  plat::UINT style = 0;
  bool windowBrush = true;  // the window colour behind it; false leaves the background to the class
  plat::HINSTANCE instance = 0;
};

// Registers the class unless one of its name is known already; 1 when it exists afterwards.
int32_t EnsureWindowClass(const WindowClassSpec& spec);
