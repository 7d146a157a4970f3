/*
 * Keeps the current cursor, its show count and a table of cursors built from AND and XOR planes in
 * one shared state, and reports changes to the screen backend if one is active. System cursors are
 * recognised by handle value alone, while made ones must be in the table. LoadCursorA builds
 * program cursors through CreateCursor and remembers them, which also protects them from
 * DestroyCursor. GetCursorShape turns a handle back into something that can be drawn.
 */
#include "platform/cursor.h"

#include <map>

#include "platform/backend.h"
#include "platform/resource.h"
#include "platform/window.h"

namespace plat {

namespace {

// System cursors are fixed handles; made ones count up from their own base, never reused.
constexpr HCURSOR kSystemBase = 0xC0000000u;
constexpr HCURSOR kMadeBase = 0xC1000000u;

constexpr WORD kSystemIds[] = {IDC_ARROW_ID,    IDC_IBEAM_ID,    IDC_WAIT_ID,   IDC_CROSS_ID,  IDC_UPARROW_ID,
                               IDC_SIZENWSE_ID, IDC_SIZENESW_ID, IDC_SIZEWE_ID, IDC_SIZENS_ID, IDC_SIZEALL_ID,
                               IDC_NO_ID,       IDC_HAND_ID,     IDC_APPSTARTING_ID};

// A current value of 0 means no cursor. The cursor is visible while show_count is 0 or more.
struct CursorState {
  HCURSOR current = kSystemBase | IDC_ARROW_ID;
  int show_count = 0;
  HCURSOR next_made = kMadeBase + 1;
  std::map<HCURSOR, detail::CursorShape> made;
  std::map<uintptr_t, HCURSOR> loaded;  // program cursors by their resource data, shared like the system's
};

CursorState& cs() {
  static CursorState s;
  return s;
}

// Both halves of the handle are checked, so a value in the system range with an unlisted id is
// refused.
bool IsSystemCursor(HCURSOR h) {
  if ((h & 0xFFFF0000u) != kSystemBase) return false;
  for (WORD id : kSystemIds)
    if (id == (h & 0xFFFF)) return true;
  return false;
}

// Without a backend, or with one that takes no cursor, nothing is sent; the state is still kept,
// so the getters answer the same either way.
void Tell() {
  if (const detail::ScreenBackend* b = detail::ActiveBackend(); b && b->set_cursor)
    b->set_cursor(cs().current, cs().show_count >= 0);
}

}  // namespace

HCURSOR LoadCursorA(HINSTANCE module, LPCSTR name) {
  if (module == 0) {
    if (IS_INTRESOURCE(name)) {
      const HCURSOR h = kSystemBase | static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
      if (IsSystemCursor(h)) return h;
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  // A program cursor: {u16 hot x, u16 hot y, u16 width, u16 height}, then the AND and the XOR plane in
  // CreateCursor's row form. Loading one twice gives the cursor already made.
  const HRSRC r = FindResourceA(module, name, MAKEINTRESOURCEA(RT_CURSOR_ID));
  if (!r) return 0;
  const auto* d = static_cast<const BYTE*>(LockResource(LoadResource(module, r)));
  const DWORD size = SizeofResource(module, r);
  // The 8 header bytes must be there before u16 reads them; the planes are checked once their size
  // is known.
  if (!d || size < 8) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  auto u16 = [d](int at) { return static_cast<int>(d[at] | d[at + 1] << 8); };
  const int w = u16(4), h = u16(6);
  // Rows are padded to 16 bits. A 20 by 20 cursor has (20 + 15) / 16 * 2 = 4 bytes a row and 80 a
  // plane, so the resource needs at least 8 + 160 = 168 bytes.
  const size_t plane = static_cast<size_t>((w + 15) / 16 * 2) * static_cast<size_t>(h);
  if (size < 8 + 2 * plane) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  const uintptr_t key = reinterpret_cast<uintptr_t>(d);
  if (auto it = cs().loaded.find(key); it != cs().loaded.end()) return it->second;
  // CreateCursor checks the size and hot spot from the header. A refusal is not remembered, so the
  // next load tries again.
  const HCURSOR made = CreateCursor(module, u16(0), u16(2), w, h, d + 8, d + 8 + plane);
  if (made) cs().loaded.emplace(key, made);
  return made;
}


HCURSOR CreateCursor(HINSTANCE /*module*/, int hot_x, int hot_y, int width, int height, const void* and_plane,
                     const void* xor_plane) {
  if (width <= 0 || height <= 0 || width > 256 || height > 256 || !and_plane || !xor_plane ||
      hot_x < 0 || hot_y < 0 || hot_x >= width || hot_y >= height) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  detail::CursorShape shape;
  shape.hot_x = hot_x;
  shape.hot_y = hot_y;
  shape.width = width;
  shape.height = height;
  const size_t bytes = static_cast<size_t>((width + 15) / 16 * 2) * static_cast<size_t>(height);
  const auto* a = static_cast<const BYTE*>(and_plane);
  const auto* x = static_cast<const BYTE*>(xor_plane);
  // Both planes are copied, so the caller may release its own buffers after the call.
  shape.and_plane.assign(a, a + bytes);
  shape.xor_plane.assign(x, x + bytes);
  const HCURSOR h = cs().next_made++;
  cs().made.emplace(h, std::move(shape));
  return h;
}

BOOL DestroyCursor(HCURSOR cursor) {
  if (IsSystemCursor(cursor)) return TRUE_;
  // The map is keyed by resource data, so finding a handle takes a walk over its values.
  for (const auto& l : cs().loaded)
    if (l.second == cursor) return TRUE_;  // a shared program cursor stays
  auto it = cs().made.find(cursor);
  // The current cursor cannot be destroyed, which keeps the current handle valid; set another one
  // first.
  if (it == cs().made.end() || cursor == cs().current) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  cs().made.erase(it);
  return TRUE_;
}

// Passing 0 is valid and selects no cursor. A return of 0 can therefore mean either a refused
// handle or that no cursor was set before.
HCURSOR SetCursor(HCURSOR cursor) {
  if (cursor && !IsSystemCursor(cursor) && !cs().made.count(cursor)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const HCURSOR old = cs().current;
  if (old != cursor) {
    cs().current = cursor;
    Tell();
  }
  return old;
}

HCURSOR GetCursor() { return cs().current; }

int ShowCursor(BOOL show) {
  CursorState& s = cs();
  const bool was_shown = s.show_count >= 0;
  s.show_count += show ? 1 : -1;
  // The backend hears only of a change in visibility. From 0, two hides give -1 and -2 and the
  // first is reported; two shows give -1 and 0 and the second is reported.
  if (was_shown != (s.show_count >= 0)) Tell();
  return s.show_count;
}

namespace detail {

// A system cursor yields just its id, with the other fields at their defaults. For an unknown
// handle, 0 included, the result is false and out is left untouched.
bool GetCursorShape(HCURSOR cursor, CursorShape* out) {
  if (IsSystemCursor(cursor)) {
    *out = CursorShape{};
    out->system_id = static_cast<WORD>(cursor & 0xFFFF);
    return true;
  }
  auto it = cs().made.find(cursor);
  if (it == cs().made.end()) return false;
  *out = it->second;
  return true;
}

bool CursorVisible() { return cs().show_count >= 0; }

// Opposite edges and opposite corners share a sizing cursor; any other hit gives the arrow.
HCURSOR CursorForHit(LRESULT hit) {
  WORD id = IDC_ARROW_ID;
  switch (hit) {
    case HTLEFT: case HTRIGHT: id = IDC_SIZEWE_ID; break;
    case HTTOP: case HTBOTTOM: id = IDC_SIZENS_ID; break;
    case HTTOPLEFT: case HTBOTTOMRIGHT: id = IDC_SIZENWSE_ID; break;
    case HTTOPRIGHT: case HTBOTTOMLEFT: id = IDC_SIZENESW_ID; break;
    default: break;
  }
  return kSystemBase | id;
}

}  // namespace detail

namespace test {
// The handle counter is not rewound, so a handle from before the reset cannot come to name a new
// cursor.
void ResetCursors() {
  CursorState& s = cs();
  s.made.clear();
  s.loaded.clear();
  s.show_count = 0;
  s.current = kSystemBase | IDC_ARROW_ID;
  Tell();
}
}  // namespace test

}  // namespace plat
