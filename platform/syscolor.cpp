// The system colours: the classic desktop's scheme until SetSysColors changes them.
#include "platform/window.h"

namespace plat {

namespace {

// COLORREF words (0x00BBGGRR), indices 0 to 20.
DWORD g_colours[] = {
    0xC0C0C0,  // scroll bar
    0x808000,  // desktop
    0x800000,  // active caption
    0x808080,  // inactive caption
    0xC0C0C0,  // menu
    0xFFFFFF,  // window
    0x000000,  // window frame
    0x000000,  // menu text
    0x000000,  // window text
    0xFFFFFF,  // caption text
    0xC0C0C0,  // active border
    0xC0C0C0,  // inactive border
    0x808080,  // application workspace
    0x800000,  // highlight
    0xFFFFFF,  // highlighted text
    0xC0C0C0,  // button face
    0x808080,  // button shadow
    0x808080,  // grey text
    0x000000,  // button text
    0xC0C0C0,  // inactive caption text
    0xFFFFFF,  // button highlight
};
constexpr int kCount = static_cast<int>(sizeof g_colours / sizeof g_colours[0]);

}  // namespace

DWORD GetSysColor(int index) { return index >= 0 && index < kCount ? g_colours[index] : 0; }

BOOL SetSysColors(int count, const int* indices, const DWORD* colours) {
  if (count < 0 || (count > 0 && (!indices || !colours))) return FALSE_;
  for (int i = 0; i < count; ++i)
    if (indices[i] >= 0 && indices[i] < kCount) g_colours[indices[i]] = colours[i] & 0xFFFFFF;
  return TRUE_;
}

}  // namespace plat
