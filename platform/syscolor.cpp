// The system colours: the classic desktop's scheme, fixed (the layer has no colour settings).
#include "platform/window.h"

namespace plat {

DWORD GetSysColor(int index) {
  // COLORREF words (0x00BBGGRR), indices 0 to 20.
  static constexpr DWORD kColours[] = {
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
  return index >= 0 && index < static_cast<int>(sizeof kColours / sizeof kColours[0]) ? kColours[index] : 0;
}

}  // namespace plat
