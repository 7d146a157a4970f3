/*
 * Keeps the caret as one record whose owner handle also says whether there is a caret at all.
 * Queries and changes go through Exists, which clears the record once the owner window is gone, so
 * nothing has to be told when a window is destroyed.
 */
#include "platform/caret.h"

#include "platform/window.h"

namespace plat {
namespace {

struct Caret {
  HWND owner = 0;
  SIZE size{0, 0};
  POINT pos{0, 0};
  int hidden = 1;  // created hidden
};

Caret g_caret;

bool Exists() {
  if (g_caret.owner != 0 && !IsWindow(g_caret.owner)) g_caret = Caret{};
  return g_caret.owner != 0;
}

bool MayChange(HWND hwnd) { return Exists() && (hwnd == 0 || hwnd == g_caret.owner); }

}  // namespace

BOOL CreateCaret(HWND hwnd, HANDLE, int width, int height) {
  if (!IsWindow(hwnd)) return FALSE_;
  g_caret = Caret{hwnd, SIZE{width, height}, POINT{0, 0}, 1};
  return TRUE_;
}

BOOL DestroyCaret() {
  if (!Exists()) return FALSE_;
  g_caret = Caret{};
  return TRUE_;
}

BOOL SetCaretPos(int x, int y) {
  if (!Exists()) return FALSE_;
  g_caret.pos = POINT{x, y};
  return TRUE_;
}

BOOL GetCaretPos(POINT* pt) {
  if (!pt) return FALSE_;
  *pt = Exists() ? g_caret.pos : POINT{0, 0};
  return TRUE_;
}

BOOL ShowCaret(HWND hwnd) {
  // The count starts at 1, so one show makes a new caret visible; after a further hide it is 2 and
  // takes two shows. Showing at 0 fails, which keeps the count from going negative.
  if (!MayChange(hwnd) || g_caret.hidden == 0) return FALSE_;
  --g_caret.hidden;
  return TRUE_;
}

BOOL HideCaret(HWND hwnd) {
  if (!MayChange(hwnd)) return FALSE_;
  ++g_caret.hidden;
  return TRUE_;
}

namespace test {
HWND CaretOwner() { return Exists() ? g_caret.owner : 0; }
SIZE CaretSize() { return Exists() ? g_caret.size : SIZE{0, 0}; }
bool CaretVisible() { return Exists() && g_caret.hidden == 0; }
}  // namespace test

}  // namespace plat
