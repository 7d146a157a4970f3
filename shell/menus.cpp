/*
 * Keeps a menu in two forms side by side: a native menu handle that Windows draws, and a property
 * block of packed item records that holds state, shortcut and edges under each item's id. Items go
 * in through MenuAppendItem, which writes both forms; a pop-up's own block is nested in its
 * parent's under the negated id. Later edits look an id up in the block, count its place among the
 * items and use that count as the native position, so the two must stay in the same order.
 * Searches read the block and not the native menu. InstallMenuServices must run before other code
 * can reach these functions through the shell's service table.
 */
#include "shell/menus.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "display/services.h"
#include "engine/services.h"
#include "platform/gdi.h"
#include "platform/menu.h"
#include "platform/window.h"
#include "display/prewin_w.h"
#include "shell/placement_w.h"
#include "shell/progress_w.h"
#include "shell/services.h"
#include "shell/winlist_w.h"
#include "text/fontlayer_w.h"

namespace {

MenuLinks g_links;
// Written at the end of SetMenuBarShown, which compares it with the new request to decide whether
// the window must change height.
int32_t g_bar_shown = 0;
bool g_metrics_ready = false;
// Zero until EnsureMetrics has run; functions that read them call it first.
int32_t g_bar_height = 0, g_margin = 0, g_baseline = 0;

using Entry = std::pair<uint16_t, std::vector<uint8_t>>;

// Copies each entry out of the block, so that a caller such as RecomputeEdges can rewrite the
// block while it walks the list.
int Collect(uint16_t tag, uint8_t* data, uint32_t length, void* context, uint32_t*) {
  static_cast<std::vector<Entry>*>(context)->emplace_back(tag, std::vector<uint8_t>(data, data + length));
  return 1;
}

// A null pointer or zero size gives an empty list. The cast is there for PropEnumerate's parameter
// type; Collect only reads the bytes.
std::vector<Entry> EntriesOf(const uint8_t* bytes, uint32_t size) {
  std::vector<Entry> out;
  if (bytes && size) PropEnumerate(const_cast<uint8_t*>(bytes), size, Collect, &out, nullptr);
  return out;
}

std::vector<Entry> Entries(PropBlock h) {
  std::vector<Entry> out;
  if (h) PropEnumerateH(h, Collect, &out, nullptr);
  return out;
}

// Tags 0x0001 to 0x7FFF are items and tags above 0x8000 are nested pop-up blocks, so one 16-bit
// tag tells which kind an entry is. Item 5 has its pop-up under 0xFFFB, item 0x7FFF under 0x8001.
bool IsItemTag(uint16_t tag) { return tag >= 1 && tag <= 0x7FFF; }
uint16_t SubTag(int32_t id) { return static_cast<uint16_t>(-id); }

// The block's bytes up to its terminator.
std::vector<uint8_t> BlockBytes(PropBlock h) {
  std::vector<uint8_t> out;
  if (!h) return out;
  const auto* p = static_cast<const uint8_t*>(MemLock(h));
  // The copy ends at the used size, with the size of the allocation as the limit for the scan. The
  // result no longer depends on the handle, which AdoptSubMenu frees afterwards.
  const uint32_t used = PropBlockUsedSize(p, static_cast<uint32_t>(MemSize(h)));
  out.assign(p, p + used);
  MemUnlock(h);
  return out;
}

// Measures once, on first use; a later font change is not picked up. The margin is half the widest
// character, rounded up, plus one: a maximum width of 15 gives 16 / 2 + 1 = 9.
void EnsureMetrics() {
  if (g_metrics_ready) return;
  g_metrics_ready = true;
  g_bar_height = MenuBarHeight();
  g_margin = (StockFontMaxWidth(kMenuFontId) + 1) / 2 + 1;
  g_baseline = StockFontAscent(kMenuFontId) + (g_bar_height - StockFontLineHeight(kMenuFontId)) / 2;
}

// The system item is a bitmap and takes its bare width. Any other item gets the margin on both
// sides: text 40 wide with a margin of 9 gives 58. The text measured is the finished one, with its
// tab and shortcut name.
int32_t ItemWidth(int32_t id, const char* text) {
  if (id == kSystemMenuItem) return SystemMenuItemWidth();
  const plat::HDC dc = plat::GetDC(0);
  const int32_t w = StockTextWidth(dc, kMenuFontId, text, static_cast<int32_t>(std::strlen(text)));
  plat::ReleaseDC(0, dc);
  return w + 2 * g_margin;
}

// Either a lone "-" or any title that starts with "(-" counts; a null title does not.
bool IsSeparator(const char* title) {
  return title && (std::strcmp(title, "-") == 0 || std::strncmp(title, "(-", 2) == 0);
}

bool StoreItem(MenuRecord* record, int32_t id, const MenuItemRecord& item) {
  uint8_t bytes[kMenuItemSize];
  PackMenuItem(item, bytes);
  return PropSetH(record->items, static_cast<uint16_t>(id), bytes, kMenuItemSize) != 0;
}

// The sub-menu's item block moves into the record under -id; the sub-menu record is left empty.
void AdoptSubMenu(MenuRecord* record, int32_t id, MenuRecord* sub) {
  // Works on a copy of the sub-menu's bytes, so its block can be freed once they are stored in the
  // parent.
  if (!sub) return;
  const std::vector<uint8_t> bytes = BlockBytes(sub->items);
  if (!bytes.empty()) PropSetH(record->items, SubTag(id), bytes.data(), static_cast<uint32_t>(bytes.size()));
  // The pop-up handle is not destroyed: after a successful append or modify it belongs to the
  // parent's native menu. Emptying the record keeps a later MenuBarFree on it from destroying that
  // pop-up.
  if (sub->items) MemFree(sub->items);
  *sub = MenuRecord{};
}

// Closes gaps by laying the items out again from 0 with their widths unchanged. With items at
// 0-50, 50-80 and 80-120, deleting the second moves the third to 50-90 and makes the record 90
// wide.
void RecomputeEdges(MenuRecord* record) {
  int32_t x = 0;
  for (const Entry& e : Entries(record->items)) {
    if (!IsItemTag(e.first)) continue;
    MenuItemRecord item;
    if (!UnpackMenuItem(e.second.data(), static_cast<uint32_t>(e.second.size()), &item)) continue;
    const int32_t width = item.right - item.left;
    item.left = x;
    item.right = x + width;
    x += width;
    StoreItem(record, e.first, item);
  }
  record->width = static_cast<uint32_t>(x);
}

// The first enabled item with the shortcut, pop-up blocks searched where they lie.
int32_t FindShortcutIn(const uint8_t* bytes, uint32_t size, KeyCode key, int depth) {
  // Bounds the recursion through nested blocks. 0 can stand for "not found" because item ids start
  // at 1.
  if (depth > 16) return 0;
  for (const Entry& e : EntriesOf(bytes, size)) {
    if (IsItemTag(e.first)) {
      MenuItemRecord item;
      if (UnpackMenuItem(e.second.data(), static_cast<uint32_t>(e.second.size()), &item) && item.key &&
          !(item.state & kMenuItemDisabled) && KeyCodesEqualNoCase(item.key, key))
        return e.first;
    } else if (e.first > 0x8000) {
      // Pop-ups are searched at the point where their entry lies in the block, so stored order
      // decides between two items with the same shortcut. The id returned is the inner item's own,
      // with no hint of its parent.
      if (int32_t id = FindShortcutIn(e.second.data(), static_cast<uint32_t>(e.second.size()), key, depth + 1))
        return id;
    }
  }
  return 0;
}

// Depth-first search for an id at any level; the first match in stored order wins. The tag test
// keeps a negative id, once cut to 16 bits, from matching a pop-up's entry.
bool FindItemIn(const uint8_t* bytes, uint32_t size, int32_t id, MenuItemRecord* out, int depth) {
  if (depth > 16) return false;
  for (const Entry& e : EntriesOf(bytes, size)) {
    if (e.first == static_cast<uint16_t>(id) && IsItemTag(e.first))
      return UnpackMenuItem(e.second.data(), static_cast<uint32_t>(e.second.size()), out);
    if (e.first > 0x8000 && FindItemIn(e.second.data(), static_cast<uint32_t>(e.second.size()), id, out, depth + 1))
      return true;
  }
  return false;
}

plat::UINT FlagsOf(uint16_t state, const char* title) {
  plat::UINT flags = plat::MF_STRING;
  if (state & kMenuItemDisabled) flags |= plat::MF_GRAYED | plat::MF_DISABLED;
  if (state & kMenuItemChecked) flags |= plat::MF_CHECKED;
  if (IsSeparator(title)) flags |= plat::MF_SEPARATOR;
  return flags;
}

}  // namespace

MenuLinks& MenuLinksTable() { return g_links; }

// The layout is fixed and little-endian: state at 0, key at 2, left edge at 6, right edge at 10,
// text from 14. UnpackMenuItem reads the same offsets, so both must change together.
void PackMenuItem(const MenuItemRecord& item, uint8_t out[kMenuItemSize]) {
  std::memset(out, 0, kMenuItemSize);
  StoreU16LE(out, item.state);
  StoreU32LE(out + 2, item.key);
  StoreU32LE(out + 6, static_cast<uint32_t>(item.left));
  StoreU32LE(out + 10, static_cast<uint32_t>(item.right));
  std::memcpy(out + 14, item.text, kMenuItemTextSize);
  out[kMenuItemSize - 1] = '\0';
}

// A record that is too short is refused with the output untouched; extra bytes are ignored. The
// text is terminated here as well, whatever the stored bytes hold.
bool UnpackMenuItem(const uint8_t* data, uint32_t length, MenuItemRecord* out) {
  if (!data || length < static_cast<uint32_t>(kMenuItemSize)) return false;
  out->state = LoadU16LE(data);
  out->key = LoadU32LE(data + 2);
  out->left = static_cast<int32_t>(LoadU32LE(data + 6));
  out->right = static_cast<int32_t>(LoadU32LE(data + 10));
  std::memcpy(out->text, data + 14, kMenuItemTextSize);
  out->text[kMenuItemTextSize - 1] = '\0';
  return true;
}

// Builds "title, tab, key name", the form in which Windows sets the shortcut in a column of its
// own in a pop-up. The buffer is zeroed first, which supplies the terminator for each of the
// copies.
void MenuItemText(const char* title, KeyCode key, char out[kMenuItemTextSize]) {
  std::memset(out, 0, kMenuItemTextSize);
  const size_t n = title ? std::min<size_t>(std::strlen(title), kMenuTitleMax) : 0;
  if (n) std::memcpy(out, title, n);
  // A title over the shortcut limit is shown without the key name. The key itself is stored
  // separately by MenuAppendItem, so the shortcut is still found.
  if (!key || n > static_cast<size_t>(kMenuShortcutTitleMax)) return;
  char name[64] = {};
  KeyCodeToName(1, key, name, sizeof name);
  if (!name[0]) return;
  out[n] = '\t';
  // One byte is kept for the terminator and n + 1 for title and tab. A title of 4 puts the tab at
  // 4 and the name at 5, with kMenuItemTextSize - 6 bytes left for it.
  const size_t room = kMenuItemTextSize - 1 - (n + 1);
  const size_t k = std::min(std::strlen(name), room);
  std::memcpy(out + n + 1, name, k);
}

int32_t MenuItemMargin() {
  EnsureMetrics();
  return g_margin;
}

// Overwrites the record without releasing what it held, so a record in use has to go through
// MenuBarFree first.
int32_t MenuCreate(MenuRecord* record, uint32_t owner, int32_t) {
  EnsureMetrics();
  *record = MenuRecord{};
  record->menu = plat::CreateMenu();
  record->items = PropBlockNew();
  record->owner = owner;
  return 1;
}

void MenuBarFree(MenuRecord* record) {
  if (!record) return;
  // Destroying the native menu also destroys the pop-ups attached to it. The handles are zeroed
  // below, so a second call on the same record does nothing more.
  if (record->menu) plat::DestroyMenu(record->menu);
  if (record->items) MemFree(record->items);
  record->menu = 0;
  record->items = 0;
  record->reserved = 0;
}

// Gives the new item the next free stretch of the bar: with a record width of 100 and an item 58
// wide, its edges are 100 and 158 and the record becomes 158 wide. Returns 0 for an id outside 1
// to kSystemMenuItem.
int32_t MenuAppendItem(MenuRecord* record, int32_t id, int32_t, uint16_t state, const char* title, KeyCode key,
                       MenuRecord* subMenu) {
  if (!record || !record->items || id <= 0 || id > kSystemMenuItem) return 0;
  EnsureMetrics();
  MenuItemRecord item;
  item.state = state;
  item.key = key;
  MenuItemText(title, key, item.text);
  item.left = static_cast<int32_t>(record->width);
  item.right = item.left + ItemWidth(id, item.text);
  if (!StoreItem(record, id, item)) return 0;
  record->width = static_cast<uint32_t>(item.right);
  plat::BOOL done;
  // With MF_BITMAP the last argument is a bitmap handle and not a string, hence the cast.
  if (id == kSystemMenuItem) {
    const plat::HMENU popup = subMenu ? subMenu->menu : 0;
    done = plat::AppendMenuA(record->menu, plat::MF_BITMAP | plat::MF_POPUP, popup,
                             reinterpret_cast<const char*>(static_cast<uintptr_t>(g_links.systemMenuBitmap)));
  } else if (subMenu) {
    // For a pop-up Windows takes the handle in the place of the id, so the native menu does not
    // know this item's id. That is why later edits address items by position.
    done = plat::AppendMenuA(record->menu, FlagsOf(state, title) | plat::MF_POPUP, subMenu->menu, item.text);
  } else {
    done = plat::AppendMenuA(record->menu, FlagsOf(state, title), static_cast<plat::UINT_PTR>(id), item.text);
  }
  // The sub-menu is taken over only after the native append worked; otherwise the caller still
  // owns it.
  if (done && subMenu) AdoptSubMenu(record, id, subMenu);
  return done;
}

// Builds a pop-up that mirrors the presentation window's system menu and appends it as the system
// item. With no window the pop-up is empty.
int32_t MenuFromSystemMenu(MenuRecord* record) {
  const plat::HWND window = PresentationWindow();
  const plat::HMENU system = window ? plat::GetSystemMenu(window, 0) : 0;
  MenuRecord copy;
  MenuCreate(&copy, record ? record->owner : 0, 0);
  // MenuCreate made a bar menu; a pop-up is needed here, so the handle is exchanged while the new
  // item block is kept.
  plat::DestroyMenu(copy.menu);
  copy.menu = plat::CreatePopupMenu();
  // Separators get made-up ids counting down from just below the system item, so that they do not
  // overwrite one another in the block: the first three take kSystemMenuItem - 1, - 2 and - 3.
  int32_t separator = kSystemMenuItem - 1;
  const int n = system ? plat::GetMenuItemCount(system) : 0;
  for (int i = 0; i < n; ++i) {
    const plat::UINT s = plat::GetMenuState(system, static_cast<plat::UINT>(i), plat::MF_BYPOSITION);
    if (s & plat::MF_SEPARATOR) {
      MenuAppendItem(&copy, separator--, 0, 0, "-", 0, nullptr);
      continue;
    }
    char text[256] = {};
    plat::GetMenuStringA(system, static_cast<plat::UINT>(i), text, sizeof text, plat::MF_BYPOSITION);
    const plat::UINT id = plat::GetMenuItemID(system, i);
    // Commands from 0x8000 are kept by their handle's id in the pop-up; the item record takes what fits.
    plat::AppendMenuA(copy.menu, plat::MF_STRING | (s & (plat::MF_GRAYED | plat::MF_DISABLED)), id, text);
    if (id >= 1 && id <= static_cast<plat::UINT>(kSystemMenuItem)) {
      MenuItemRecord item;
      MenuItemText(text, 0, item.text);
      StoreItem(&copy, static_cast<int32_t>(id), item);
    }
  }
  return MenuAppendItem(record, kSystemMenuItem, 0, 0, "", 0, &copy);
}

// Counts top-level items and skips nested blocks, which are no native entries of their own. With
// items 3, 7 and 9, where 7 has a pop-up, id 9 gives 2. Returns -1 when the id is absent.
int32_t MenuItemPosition(MenuRecord* record, int32_t id) {
  if (!record || !record->items) return -1;
  int32_t position = 0;
  for (const Entry& e : Entries(record->items)) {
    if (!IsItemTag(e.first)) continue;
    if (e.first == static_cast<uint16_t>(id)) return position;
    ++position;
  }
  return -1;
}

// Looks at the top level only, whereas MenuGetItem also finds items inside pop-ups.
int32_t MenuHasItem(MenuRecord* record, int32_t id) { return MenuItemPosition(record, id) != -1 ? 1 : 0; }

bool MenuGetItem(MenuRecord* record, int32_t id, MenuItemRecord* out) {
  if (!record || !record->items) return false;
  const std::vector<uint8_t> bytes = BlockBytes(record->items);
  return FindItemIn(bytes.data(), static_cast<uint32_t>(bytes.size()), id, out, 0);
}

// 0 stands both for an item without state bits and for one that is not there.
uint16_t MenuItemState(MenuRecord* record, int32_t id) {
  MenuItemRecord item;
  return MenuGetItem(record, id, &item) ? item.state : 0;
}

// The given state replaces the whole stored word; the native call carries just the disabled bit.
// An id that exists only inside a pop-up is left alone, since it has no position in this menu.
void MenuItemEnable(MenuRecord* record, int32_t id, uint16_t state) {
  MenuItemRecord item;
  const int32_t position = MenuItemPosition(record, id);
  if (position < 0 || !MenuGetItem(record, id, &item)) return;
  item.state = state;
  StoreItem(record, id, item);
  plat::EnableMenuItem(record->menu, static_cast<plat::UINT>(position),
                       plat::MF_BYPOSITION | ((state & kMenuItemDisabled) ? plat::MF_GRAYED | plat::MF_DISABLED : 0));
}

int32_t MenuDeleteItem(MenuRecord* record, int32_t id) {
  // The position has to be taken before the entry leaves the block, since it is counted from
  // there.
  const int32_t position = MenuItemPosition(record, id);
  if (position < 0) return -1;
  plat::DeleteMenu(record->menu, static_cast<plat::UINT>(position), plat::MF_BYPOSITION);
  PropDelete(record->items, static_cast<uint16_t>(id));
  // Removes the nested block too, so that a later item with the same id does not inherit the old
  // pop-up. Windows destroys the native pop-up along with its item.
  PropDelete(record->items, SubTag(id));
  RecomputeEdges(record);
  return 1;
}

void MenuItemReplace(MenuRecord* record, int32_t id, MenuRecord* subMenu) {
  const int32_t position = MenuItemPosition(record, id);
  MenuItemRecord item;
  if (position < 0 || !subMenu || !MenuGetItem(record, id, &item)) return;
  // Windows destroys the pop-up the item had before. The title stays, and the new sub-menu is
  // adopted only on success; on failure it remains the caller's.
  if (plat::ModifyMenuA(record->menu, static_cast<plat::UINT>(position), plat::MF_BYPOSITION | plat::MF_POPUP,
                        subMenu->menu, item.text))
    AdoptSubMenu(record, id, subMenu);
}

void MenuClear(MenuRecord* record) {
  if (!record) return;
  // Runs from the last item down, so that a deletion does not shift the positions still to come.
  for (int i = plat::GetMenuItemCount(record->menu) - 1; i >= 0; --i)
    plat::DeleteMenu(record->menu, static_cast<plat::UINT>(i), plat::MF_BYPOSITION);
  if (record->items) MemFree(record->items);
  // A fresh block and zero width let the record take new items at once, with the same native
  // handle and owner.
  record->items = PropBlockNew();
  record->width = 0;
}

// Gives a separate copy of an item's pop-up, which the caller owns and releases with MenuBarFree.
// The output is emptied first, so a return of 0 leaves no handles in it.
int32_t MenuGetSubMenu(MenuRecord* record, int32_t id, MenuRecord* out) {
  if (!out) return 0;
  *out = MenuRecord{};
  const int32_t position = MenuItemPosition(record, id);
  if (position < 0) return 0;
  const plat::HMENU popup = plat::GetSubMenu(record->menu, position);
  if (!popup) return 0;
  uint32_t length = 0;
  uint8_t* data = PropLockData(record->items, SubTag(id), &length);
  if (!data) return 0;
  out->items = PropBlockNew();
  for (const Entry& e : EntriesOf(data, length)) PropSetH(out->items, e.first, e.second.data(), static_cast<uint32_t>(e.second.size()));
  // The entries were copied while the data was locked; the lock is not needed for the native half.
  PropUnlockData(record->items, data);
  out->menu = plat::CreatePopupMenu();
  out->owner = record->owner;
  const int n = plat::GetMenuItemCount(popup);
  for (int i = 0; i < n; ++i) {
    const plat::UINT itemId = plat::GetMenuItemID(popup, i);
    // An item that opens a pop-up reports -1 as its id and is not added to the new native menu.
    if (itemId == static_cast<plat::UINT>(-1)) continue;
    const plat::UINT s = plat::GetMenuState(popup, static_cast<plat::UINT>(i), plat::MF_BYPOSITION);
    char text[200] = {};
    plat::GetMenuStringA(popup, static_cast<plat::UINT>(i), text, sizeof text, plat::MF_BYPOSITION);
    // The mask passes on grey, disabled, check and separator bits and drops the rest, such as
    // highlighting.
    plat::AppendMenuA(out->menu, s & (plat::MF_GRAYED | plat::MF_DISABLED | plat::MF_CHECKED | plat::MF_SEPARATOR),
                      itemId, text);
  }
  return 1;
}

// Walks a copy of the entries, so the function may change the menu; an item it deletes is still
// visited if its turn had not come. A 0 from the function stops the walk and is returned; an empty
// menu gives 1.
int32_t MenuForEachItem(MenuRecord* record, MenuItemFunction function, void* a, void* b) {
  if (!record || !function) return 0;
  for (const Entry& e : Entries(record->items))
    if (IsItemTag(e.first) && !function(e.first, record, a, b)) return 0;
  return 1;
}

int32_t MenuFindShortcut(MenuRecord* record, KeyCode key) {
  // Key 0 means "no shortcut" in an item record, so it is refused as a search key.
  if (!record || !record->items || !key) return 0;
  const std::vector<uint8_t> bytes = BlockBytes(record->items);
  return FindShortcutIn(bytes.data(), static_cast<uint32_t>(bytes.size()), key, 0);
}

void MenuAttach(MenuRecord* record, plat::HWND window) {
  if (!record || !window || window != PresentationWindow()) return;
  SetMainCaption(1);
  plat::SetMenu(window, record->menu);
}

// Taking the bar off a window does not destroy the menu; the record keeps its handle and can be
// attached again.
void MenuDetach(MenuRecord*, plat::HWND window) {
  if (window && window == PresentationWindow()) plat::SetMenu(window, 0);
}

// Windows does not repaint an attached bar by itself after its items change, so callers need this
// after an edit.
void MenuRedraw(MenuRecord*, plat::HWND window) {
  if (window && window == PresentationWindow()) plat::DrawMenuBar(window);
}

plat::HMENU GetWindowMenu(plat::HWND window) { return plat::GetMenu(window); }
void DestroyMenuSafe(plat::HMENU menu) {
  if (menu) plat::DestroyMenu(menu);
}

int32_t SystemMenuItemWidth() { return g_links.systemMenuBitmap ? g_links.systemMenuBitmapWidth : 0; }

int32_t IsMenuBarShown() { return g_bar_shown; }

void SetMenuBarShown(int32_t show, int32_t overlay) {
  // An overlaid bar pushes the drawing down instead of taking room from the window.
  if (g_links.setScrollOffset) g_links.setScrollOffset(0, show && overlay ? MenuBarHeight() : 0);
  if (g_links.attachPieceMenus) g_links.attachPieceMenus(show);
  const plat::HWND window = Display().PresentationWindowHandle ? Display().PresentationWindowHandle : PresentationWindow();
  // The height changes only when the shown state flips, so repeating a request does not resize
  // again. With a bar of 20, a window 480 high grows to 500 when the bar appears.
  if ((show != 0) != (g_bar_shown != 0) && !overlay && window) {
    plat::RECT r{};
    GetWindowRectInParent(window, &r);
    const int32_t dh = show ? MenuBarHeight() : -MenuBarHeight();
    SizeWindowTo(window, r.right - r.left, r.bottom - r.top + dh);
  }
  // Set last, because the test above needs the previous state.
  g_bar_shown = show ? 1 : 0;
}

// Tests only the dimensions asked for. A rectangle of 800 by 600 on a screen of 1024 by 600 passes
// the height test and fails the width test. With neither asked for, or no piece running, the
// answer is 0.
int32_t WindowCoversScreen(int32_t testHeight, int32_t testWidth) {
  if ((!testHeight && !testWidth) || !Shell().RunningPieceRecord.world) return 0;
  // The node id carries the world in its upper half and 1 in its lower: world 3 gives 0x00030001.
  const NodeId root = (static_cast<uint32_t>(Shell().RunningPieceRecord.world) << 16) | 1u;
  const int32_t setting = static_cast<int32_t>(NodeGetAttr(root, kAttrSizeSetting));
  // This setting counts as covering the screen without a rectangle being worked out.
  if (setting == 1) return 1;
  PieceRect r;
  PresentationRectForKind(setting, &r);
  if (testHeight && r.height < plat::GetSystemMetrics(plat::SM_CYSCREEN)) return 0;
  if (testWidth && r.width < plat::GetSystemMetrics(plat::SM_CXSCREEN)) return 0;
  return 1;
}

int32_t MenuListInit() { return 1; }
int32_t BuildDisplay() { return 1; }

void InstallMenuServices() {
  ShellServices& s = Shell();
  s.MenuCreate = MenuCreate;
  s.MenuBarFree = MenuBarFree;
  s.MenuAppendItem = MenuAppendItem;
  s.MenuFromSystemMenu = MenuFromSystemMenu;
  s.MenuHasItem = MenuHasItem;
  s.MenuItemState = MenuItemState;
  s.MenuItemEnable = MenuItemEnable;
  s.MenuDeleteItem = MenuDeleteItem;
  s.MenuItemReplace = MenuItemReplace;
  s.MenuClear = MenuClear;
  s.MenuGetSubMenu = MenuGetSubMenu;
  s.MenuForEachItem = MenuForEachItem;
  s.MenuFindShortcut = MenuFindShortcut;
  s.MenuAttach = MenuAttach;
  s.MenuDetach = MenuDetach;
  s.MenuRedraw = MenuRedraw;
  s.GetWindowMenu = GetWindowMenu;
  s.DestroyMenuSafe = DestroyMenuSafe;
  s.SetMenuBarShown = SetMenuBarShown;
  // A 1 from this slot means that the tested sides are at least as large as the screen.
  s.WindowFitsScreen = WindowCoversScreen;
  s.CreateCoverWindow = CreateCoverWindow;
  s.RestoreMainWindow = RestoreMainWindow;
  s.MaximizeMainWindow = MaximizeMainWindow;
  s.ShowAboutBox = [](int32_t timed) { ShowAboutBox(timed); };
  // The engine's table is looked up at each call and not here, so its entry may be filled in after
  // this runs.
  g_links.attachPieceMenus = [](int32_t attach) { Engine().AttachPieceMenus(attach); };
}
