// "custbutt": a child window that shows a system button style as a real window (the video window's controller
// bar is nine of them): it draws itself through the button drawing, tracks the mouse, takes the focus, answers
// the space bar and tells its parent of clicks with WM_COMMAND (wParam = notification << 16, lParam = itself).
#pragma once
#include <cstdint>

#include "display/buttonstyle.h"
#include "platform/window.h"

constexpr char kCustButtClass[] = "custbutt";
// Window style bits: report a click at the press (no tracking); report every press, move and release too.
constexpr plat::DWORD kCustButtClickAtPress = 0x0001;
constexpr plat::DWORD kCustButtReportAll = 0x0002;
// Notifications.
constexpr plat::WORD kCustButtClick = 1, kCustButtPressed = 2, kCustButtMoved = 3, kCustButtReleased = 4;
// Messages: 1025 set the style index, 1026 set checked, 1027 and 1028 ask them, 1029 state 0, 1030 set the
// state, 1031 set the label font size, 1032 ask it.
constexpr plat::UINT kCustButtSetStyle = 1025, kCustButtSetChecked = 1026, kCustButtGetStyle = 1027,
                     kCustButtGetChecked = 1028, kCustButtResetState = 1029, kCustButtSetState = 1030,
                     kCustButtSetFontSize = 1031, kCustButtGetFontSize = 1032;
// Window words.
constexpr int kCustButtWordStyle = 0, kCustButtLongState = 2, kCustButtLongChecked = 6, kCustButtLongTracking = 10,
              kCustButtLongDisabled = 14, kCustButtWordFocus = 18, kCustButtWordFontSize = 22;

int32_t RegisterCustButtClass(plat::HINSTANCE instance);
plat::LRESULT CustButtWndProc(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam);
// The state drawn for a stored state, checked and enabled: unchecked states 4-7 become 0-3 and checked 0-3
// become 4-7 while enabled; disabled is 3, or 7 when checked.
int32_t AgreeButtonWindowState(int32_t state, int32_t checked, int32_t enabled);
void DrawButtonWindowFace(plat::HDC dc, ButtonStyleId id, const char* text, int32_t state, const plat::RECT& rect,
                          int32_t enabled, int32_t checked, uint8_t drawFlags, int32_t fontSize);
