// The caret: one per thread, owned by a window, created hidden with a size (the bitmap form is not kept).
#pragma once
#include "platform/core.h"

namespace plat {

// Replaces the current caret; fails for a window that does not exist.
BOOL CreateCaret(HWND hwnd, HANDLE bitmap, int width, int height);
// Fails when there is no caret.
BOOL DestroyCaret();
BOOL SetCaretPos(int x, int y);
BOOL GetCaretPos(POINT* pt);
// Shows and hides count: visible once every hide has been undone; only the owner (or 0) may change it.
BOOL ShowCaret(HWND hwnd);
BOOL HideCaret(HWND hwnd);

namespace test {
// The caret's owner (0 when none, also when the owner window is gone) and its size.
HWND CaretOwner();
SIZE CaretSize();
bool CaretVisible();
}  // namespace test

}  // namespace plat
