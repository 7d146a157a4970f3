// "BmpButt": a 3-D push button drawn from a bitmap resource (image n is bitmap n + 800), which can also
// toggle (a check button), act as a radio button of its dialog group, show only its image, or be inert.
#pragma once
#include <cstdint>

#include "platform/window.h"

constexpr char kBmpButtClass[] = "BmpButt";
// Window style bits (the low byte is the image number, 0 for none).
constexpr plat::DWORD kBmpButtThinBevel = 0x0800;
constexpr plat::DWORD kBmpButtToggle = 0x1000;
constexpr plat::DWORD kBmpButtImageOnly = 0x2000;
constexpr plat::DWORD kBmpButtInert = 0x4000;
constexpr plat::DWORD kBmpButtRadio = 0x8000;
constexpr int32_t kBmpButtImageBase = 800;
// Messages: 1224 set the state (wParam nonzero: down), 1226 ask it, 1228 set the images.
constexpr plat::UINT kBmpButtSetState = 1224, kBmpButtGetState = 1226, kBmpButtSetImages = 1228;

int32_t RegisterBmpButtClass(plat::HINSTANCE instance);
plat::LRESULT BmpButtWndProc(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam);
