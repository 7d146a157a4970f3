// The runtime's list of its own secondary windows (each with a kind and an owner word), the active
// windoid, and the small window helpers the other shell modules use: capture, rectangles in other
// coordinates, moving and sizing, focus, z-order.
#pragma once
#include <cstdint>

#include "platform/window.h"

// Kinds of listed windows besides the dialogs' template numbers.
constexpr uint16_t kWindowKindVideo = 222;
constexpr uint16_t kWindowKindOpenDialog = 228;
// Sent to a windoid when its caption state changes (wParam: active).
constexpr plat::UINT kMsgWindoidCaption = plat::WM_USER + 100;

// An entry as the list stores it: {u32 owner word, u16 kind, u32 window, u32 reserved}.
constexpr uint32_t kWindowListEntrySize = 14;

// Nonzero on success; also computes the windoid caption height.
int32_t WindowListInit();
void WindowListFree();
int32_t WindowListAdd(plat::HWND window, uint16_t kind, uint32_t owner);
int32_t WindowListRemove(plat::HWND window);
uint32_t WindowListOwnerOf(plat::HWND window);
uint16_t WindowListKindOf(plat::HWND window);
plat::HWND WindowListFindByKind(uint16_t kind);
// Walks the presentation window's children from the last to the top one; the first listed window for which
// function answers 0, or 0.
using WindowListTest = int32_t (*)(plat::HWND window, uint16_t kind, uint32_t owner, void* data);
plat::HWND WindowListFindChild(WindowListTest function, void* data);
void DestroyListedWindow(plat::HWND window);

// The active windoid (the floating window whose caption is drawn active).
void SetActiveWindoid(plat::HWND window, int32_t active);
plat::HWND ActiveWindoid();

// The presentation window the helpers work against (the shell's main window; 0 before it exists).
plat::HWND PresentationWindow();
void SetPresentationWindowHandle(plat::HWND window);

void CaptureMouse(plat::HWND window);
void ReleaseMouse();
plat::HWND CapturedWindow();
plat::HWND ParentOfChildWindow(plat::HWND window);
// The window rectangle's top-left in its parent's client coordinates (screen for top-level windows): x in
// the low 32 bits, y in the high.
uint64_t GetWindowOrigin(plat::HWND window);
plat::RECT* GetWindowRectInParent(plat::HWND window, plat::RECT* out);
plat::RECT* GetClientRectInto(plat::HWND window, plat::RECT* out);
// Client width in the low 32 bits, height in the high.
uint64_t GetClientSize(plat::HWND window);
// {left, top, right, bottom} widths of the frame.
void GetWindowFrameMargins(plat::HWND window, int32_t* margins);
uint32_t GetWindowStyle(plat::HWND window);
void MoveWindowTo(plat::HWND window, int32_t x, int32_t y);
void SizeWindowTo(plat::HWND window, int32_t width, int32_t height);
// The window rectangle for a client area of that size, its top-left at x, y.
void WindowRectAt(uint32_t style, int32_t hasMenu, int32_t x, int32_t y, int32_t width, int32_t height, plat::RECT* out);
// The same rectangle with the client area's top-left at x, y.
void WindowRectForClientAt(uint32_t style, int32_t hasMenu, int32_t x, int32_t y, int32_t width, int32_t height,
                           plat::RECT* out);
void KeepRectOnScreen(plat::RECT* rect);
void KeepRectInMain(plat::RECT* rect, int32_t testFirst);
void GetMainClientRect(plat::RECT* out);
void EnableAndRaiseWindow(plat::HWND window);
void PlaceWindowAfter(plat::HWND window, plat::HWND after);
void EnableWindowsBelow(plat::HWND window, plat::HWND except, int32_t enable);
plat::HWND TopChildOfMain();
plat::HWND LastChildOfMain();
plat::HWND NextWindow(plat::HWND window);
plat::HWND PrevWindow(plat::HWND window);
// SetFocus; a Sprite icon's display object loses the keyboard focus first while a piece runs.
void SetFocusWindow(plat::HWND window);
int32_t MenuBarHeight();
