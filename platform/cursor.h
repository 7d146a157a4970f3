// The mouse cursor's shape: the system cursors (LoadCursorA with no module), cursors made from AND and XOR
// planes (CreateCursor), the current cursor (SetCursor) and ShowCursor's display count. Headless this is
// state only; a screen backend shows the shape on the person's pointer.
#pragma once
#include <vector>

#include "platform/resource.h"

namespace plat {

// The system cursors' ids, for LoadCursorA(0, MAKEINTRESOURCEA(id)).
constexpr WORD IDC_ARROW_ID = 32512;
constexpr WORD IDC_IBEAM_ID = 32513;
constexpr WORD IDC_WAIT_ID = 32514;
constexpr WORD IDC_CROSS_ID = 32515;
constexpr WORD IDC_UPARROW_ID = 32516;
constexpr WORD IDC_SIZENWSE_ID = 32642;
constexpr WORD IDC_SIZENESW_ID = 32643;
constexpr WORD IDC_SIZEWE_ID = 32644;
constexpr WORD IDC_SIZENS_ID = 32645;
constexpr WORD IDC_SIZEALL_ID = 32646;
constexpr WORD IDC_NO_ID = 32648;
constexpr WORD IDC_HAND_ID = 32649;
constexpr WORD IDC_APPSTARTING_ID = 32650;
inline LPCSTR IDC_ARROW() { return MAKEINTRESOURCEA(IDC_ARROW_ID); }
inline LPCSTR IDC_IBEAM() { return MAKEINTRESOURCEA(IDC_IBEAM_ID); }
inline LPCSTR IDC_WAIT() { return MAKEINTRESOURCEA(IDC_WAIT_ID); }
inline LPCSTR IDC_CROSS() { return MAKEINTRESOURCEA(IDC_CROSS_ID); }

// A system cursor by id when module is 0; with a module, the program's cursor resource of that name or id
// (resource type 1: u16 hot x, u16 hot y, u16 width, u16 height, the AND plane, the XOR plane, rows as
// CreateCursor takes them). 0 with ERROR_RESOURCE_NAME_NOT_FOUND when there is none. A program cursor is
// shared like a system one: loading it again gives the same cursor, DestroyCursor leaves it.
HCURSOR LoadCursorA(HINSTANCE module, LPCSTR name);
// A cursor of width x height pixels from two planes of 1-bit rows, each row padded to 16 bits: AND 1 XOR 0
// is transparent, 0 0 black, 0 1 white, 1 1 the screen inverted. At most 256 x 256; the hot spot inside.
HCURSOR CreateCursor(HINSTANCE module, int hot_x, int hot_y, int width, int height, const void* and_plane,
                     const void* xor_plane);
BOOL DestroyCursor(HCURSOR cursor);  // system cursors and the current cursor are not destroyed
// Gives the previous cursor; 0 hides the pointer's shape.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
// Gives the new display count; the cursor shows while the count is 0 or more.
int ShowCursor(BOOL show);

namespace detail {
// The shape of a cursor: a system cursor's id, or a made cursor's planes.
struct CursorShape {
  WORD system_id = 0;  // 0: made by CreateCursor
  int hot_x = 0, hot_y = 0, width = 0, height = 0;
  std::vector<BYTE> and_plane, xor_plane;  // rows of (width + 15) / 16 * 2 bytes
};
bool GetCursorShape(HCURSOR cursor, CursorShape* out);
bool CursorVisible();  // ShowCursor's count is 0 or more
// The cursor DefWindowProcA sets for a hit-test code outside the client area (the arrow, or a sizing arrow).
HCURSOR CursorForHit(LRESULT hit);
}  // namespace detail

namespace test {
// The arrow, a display count of 0 and no made cursors.
void ResetCursors();
}  // namespace test

}  // namespace plat
