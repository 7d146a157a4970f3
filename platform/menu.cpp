/*
 * Keeps every menu in one process-wide table under a numeric handle, so a call first turns its
 * handle into a record and fails when there is none. Items are stored by value, while a pop-up is
 * a separate record that its parent item names by handle; destroying a menu follows those handles
 * down. Calls that address an item go through one search, by position in the given menu or by
 * command id through its pop-ups as well. A window's record holds just the handle of its bar,
 * which is looked up again on reading because the menu may be gone by then.
 */
#include "platform/menu.h"

#include <map>
#include <string>
#include <vector>

#include "platform/menu_internal.h"
#include "platform/window.h"
#include "platform/window_internal.h"

namespace plat {

namespace {

struct Item {
  UINT flags = 0;      // MF_ bits of the item (without MF_BYPOSITION)
  UINT_PTR id = 0;     // command id, or the pop-up's handle
  std::string text;
  UINT_PTR bitmap = 0;
};

struct Menu {
  bool popup = false;
  std::vector<Item> items;
};

struct MenuTable {
  std::map<HMENU, Menu> menus;
  std::map<HWND, HMENU> system_menus;
  // Handles are dealt out in rising order and not given back, so the handle of a destroyed menu
  // finds nothing instead of a newer menu.
  HMENU next = 0x5000;
};

MenuTable& Table() {
  static MenuTable t;
  return t;
}

// The pointer leads into a std::map node: making or destroying other menus leaves it valid,
// destroying this one does not.
Menu* Find(HMENU h) {
  auto it = Table().menus.find(h);
  return it == Table().menus.end() ? nullptr : &it->second;
}

HMENU Make(bool popup) {
  MenuTable& t = Table();
  const HMENU h = t.next++;
  t.menus[h].popup = popup;
  return h;
}

// The item by position or by command id (searched in pop-ups too); the menu that holds it comes back.
Item* Locate(HMENU h, UINT item, UINT flags, Menu** holder, size_t* index, int depth = 0) {
  Menu* m = Find(h);
  // ValidPopup refuses just a menu placed directly in itself, so two pop-ups can still hold each
  // other; the depth limit ends the search in such a ring.
  if (!m || depth > 16) return nullptr;
  // A position counts in the given menu alone and does not reach into pop-ups.
  if (flags & MF_BYPOSITION) {
    if (item >= m->items.size()) return nullptr;
    if (holder) *holder = m;
    if (index) *index = item;
    return &m->items[item];
  }
  // The menu's own items are searched before its pop-ups, so the outer item wins when an id occurs
  // twice. Items with MF_POPUP are passed over because their id is a handle, which could equal a
  // command id by chance.
  for (size_t i = 0; i < m->items.size(); ++i) {
    Item& it = m->items[i];
    if (!(it.flags & MF_POPUP) && it.id == item) {
      if (holder) *holder = m;
      if (index) *index = i;
      return &it;
    }
  }
  for (Item& it : m->items)
    if (it.flags & MF_POPUP)
      if (Item* found = Locate(static_cast<HMENU>(it.id), item, flags, holder, index, depth + 1)) return found;
  return nullptr;
}

Item MakeItem(UINT flags, UINT_PTR id, const char* text) {
  Item it;
  // MF_BYPOSITION tells how the caller named the place; it is no property of the item.
  it.flags = flags & ~MF_BYPOSITION;
  it.id = id;
  // For a bitmap item the pointer's value is the handle itself, so this test must come before
  // anything reads it as text.
  if (flags & MF_BITMAP)
    it.bitmap = reinterpret_cast<UINT_PTR>(text);
  else if (!(flags & MF_SEPARATOR) && text)
    it.text = text;
  return it;
}

bool ValidPopup(UINT flags, UINT_PTR id, HMENU self) {
  if (!(flags & MF_POPUP)) return true;
  return id != self && Find(static_cast<HMENU>(id)) != nullptr;
}

// Keeps the client area right after the bar changed.
void FrameChanged(HWND window) {
  SetWindowPos(window, 0, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

}  // namespace

HMENU CreateMenu() { return Make(false); }
HMENU CreatePopupMenu() { return Make(true); }

BOOL DestroyMenu(HMENU menu) {
  Menu* m = Find(menu);
  if (!m) return FALSE_;
  // The items are moved out and the record erased before the pop-ups are destroyed. A pop-up that
  // refers back to this menu then finds no record, and the recursion ends.
  std::vector<Item> items = std::move(m->items);
  Table().menus.erase(menu);
  for (const Item& it : items)
    if (it.flags & MF_POPUP) DestroyMenu(static_cast<HMENU>(it.id));
  // The window's entry stays with 0, which makes GetSystemMenu build a new menu at the next
  // request.
  for (auto& [window, sys] : Table().system_menus)
    if (sys == menu) sys = 0;
  return TRUE_;
}

BOOL IsMenu(HMENU menu) { return Find(menu) ? TRUE_ : FALSE_; }

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, const char* item) {
  Menu* m = Find(menu);
  if (!m || !ValidPopup(flags, id, menu)) return FALSE_;
  m->items.push_back(MakeItem(flags, id, item));
  return TRUE_;
}

BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR id, const char* item) {
  Menu* m = Find(menu);
  if (!m || !ValidPopup(flags, id, menu)) return FALSE_;
  // The end is the default place: with three items, position 7 appends at index 3, and so does a
  // command id that is not found.
  size_t at = m->items.size();
  if (flags & MF_BYPOSITION) {
    if (position < at) at = position;
  } else {
    Menu* holder = nullptr;
    size_t index = 0;
    // The id may belong to an item in a pop-up; the new item then goes into that pop-up, just
    // before the one found.
    if (Locate(menu, position, 0, &holder, &index)) {
      m = holder;
      at = index;
    }
  }
  m->items.insert(m->items.begin() + static_cast<std::ptrdiff_t>(at), MakeItem(flags, id, item));
  return TRUE_;
}

BOOL ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR id, const char* item) {
  if (!ValidPopup(flags, id, menu)) return FALSE_;
  Item* it = Locate(menu, position, flags, nullptr, nullptr);
  if (!it) return FALSE_;
  // The old item is copied because its pop-up handle is needed after the overwrite. Giving the
  // same pop-up again keeps it alive.
  const Item old = *it;
  *it = MakeItem(flags, id, item);
  // The pop-up an item gives up is destroyed with it, as DeleteMenu would.
  if ((old.flags & MF_POPUP) && !((flags & MF_POPUP) && id == old.id)) DestroyMenu(static_cast<HMENU>(old.id));
  return TRUE_;
}

BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
  Menu* holder = nullptr;
  size_t index = 0;
  if (!Locate(menu, position, flags, &holder, &index)) return FALSE_;
  // A pop-up the item held stays in the table; the caller must attach it elsewhere or destroy it.
  // Later items move down one position.
  holder->items.erase(holder->items.begin() + static_cast<std::ptrdiff_t>(index));
  return TRUE_;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
  Menu* holder = nullptr;
  size_t index = 0;
  Item* it = Locate(menu, position, flags, &holder, &index);
  if (!it) return FALSE_;
  // The erase below ends the life of the item behind the pointer, so the pop-up handle is saved
  // first.
  const Item old = *it;
  holder->items.erase(holder->items.begin() + static_cast<std::ptrdiff_t>(index));
  if (old.flags & MF_POPUP) DestroyMenu(static_cast<HMENU>(old.id));
  return TRUE_;
}

DWORD EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  Item* it = Locate(menu, item, flags, nullptr, nullptr);
  if (!it) return static_cast<DWORD>(-1);
  const DWORD old = it->flags & (MF_GRAYED | MF_DISABLED);
  // The flags also carry the addressing bit, hence the masks. MF_ENABLED is 0 and clears both
  // bits: 0x0009 becomes 0x0008, and 0x0001 is returned.
  it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return old;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  Item* it = Locate(menu, item, flags, nullptr, nullptr);
  if (!it) return static_cast<DWORD>(-1);
  const DWORD old = it->flags & MF_CHECKED;
  it->flags = (it->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
  return old;
}

int GetMenuItemCount(HMENU menu) {
  Menu* m = Find(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  Menu* m = Find(menu);
  if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return static_cast<UINT>(-1);
  const Item& it = m->items[static_cast<size_t>(position)];
  return (it.flags & MF_POPUP) ? static_cast<UINT>(-1) : static_cast<UINT>(it.id);
}

HMENU GetSubMenu(HMENU menu, int position) {
  Menu* m = Find(menu);
  if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return 0;
  const Item& it = m->items[static_cast<size_t>(position)];
  return (it.flags & MF_POPUP) ? static_cast<HMENU>(it.id) : 0;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  Item* it = Locate(menu, item, flags, nullptr, nullptr);
  if (!it) return static_cast<UINT>(-1);
  UINT state = it->flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_SEPARATOR | MF_BITMAP);
  if (it->flags & MF_POPUP) {
    const int n = GetMenuItemCount(static_cast<HMENU>(it->id));
    // The low byte keeps the state and the high byte takes the count: a grayed pop-up with three
    // items gives 0x0311. A pop-up already destroyed counts as 0, and 256 items wrap to 0.
    state = (state & 0xFF) | (static_cast<UINT>(n < 0 ? 0 : n & 0xFF) << 8);
  }
  return state;
}

int GetMenuStringA(HMENU menu, UINT item, char* buffer, int size, UINT flags) {
  Item* it = Locate(menu, item, flags, nullptr, nullptr);
  if (!it) {
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
  }
  // Without a usable buffer the full length is returned, so a caller can ask for the size first.
  if (!buffer || size <= 0) return static_cast<int>(it->text.size());
  size_t n = it->text.size();
  // One byte is kept for the terminator: ten characters into a buffer of 4 copy 3 and return 3.
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  it->text.copy(buffer, n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

HMENU GetSystemMenu(HWND window, BOOL revert) {
  if (!IsWindow(window)) return 0;
  MenuTable& t = Table();
  auto it = t.system_menus.find(window);
  if (revert) {
    if (it != t.system_menus.end()) {
      // DestroyMenu sets this entry to 0 but does not erase it, so the iterator survives the call.
      if (it->second) DestroyMenu(it->second);
      t.system_menus.erase(window);
    }
    return 0;
  }
  // The same handle comes back while the menu lives, so the program's changes to it last.
  if (it != t.system_menus.end() && it->second && Find(it->second)) return it->second;
  // A child window has a system menu only when its style asks for one.
  const auto style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
  if ((style & WS_CHILD) && !(style & WS_SYSMENU)) return 0;
  const HMENU m = CreatePopupMenu();
  AppendMenuA(m, MF_STRING, SC_RESTORE, "&Restore");
  AppendMenuA(m, MF_STRING, SC_MOVE, "&Move");
  AppendMenuA(m, MF_STRING, SC_SIZE, "&Size");
  AppendMenuA(m, MF_STRING, SC_MINIMIZE, "Mi&nimize");
  AppendMenuA(m, MF_STRING, SC_MAXIMIZE, "Ma&ximize");
  AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(m, MF_STRING, SC_CLOSE, "&Close\tAlt+F4");
  Table().system_menus[window] = m;
  return m;
}

BOOL SetMenu(HWND window, HMENU menu) {
  detail::Window* w = detail::FindWindowRec(window);
  if (!w || (w->style & WS_CHILD)) return FALSE_;
  if (menu && !Find(menu)) return FALSE_;
  // Setting the same bar again does no frame work, even if its items have changed.
  if (w->menu == menu) return TRUE_;
  // The record is changed first so that code run by the frame change sees the new bar. The old
  // menu is not destroyed.
  w->menu = menu;
  FrameChanged(window);
  return TRUE_;
}

HMENU GetMenu(HWND window) {
  detail::Window* w = detail::FindWindowRec(window);
  if (!w || (w->style & WS_CHILD)) return 0;
  // A bar destroyed while still attached reads as no bar.
  return Find(w->menu) ? w->menu : 0;
}

BOOL DrawMenuBar(HWND window) {
  detail::Window* w = detail::FindWindowRec(window);
  if (!w || (w->style & WS_CHILD) || !w->menu) return FALSE_;
  detail::PaintNonClient(window);
  return TRUE_;
}

UINT_PTR detail::MenuItemBitmap(HMENU menu, int position) {
  Menu* m = Find(menu);
  if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return 0;
  const Item& it = m->items[static_cast<size_t>(position)];
  return (it.flags & MF_BITMAP) ? it.bitmap : 0;
}

namespace test {
int MenuCount() { return static_cast<int>(Table().menus.size()); }
}  // namespace test

}  // namespace plat
