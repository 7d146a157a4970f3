/*
 * Keeps one menu record for the whole piece and changes it as Interactions gain, refresh or lose
 * their menus. The module state messages drive its life: a start or restore builds the bar,
 * activation attaches it to the presentation window or detaches it, and a save writes its
 * top-level ids to a user record. Item ids double as icon indexes, so a command or accelerator
 * finds its response from the id alone, apart from a few reserved ids. Changes to an Interaction's
 * menu need the piece menu to exist, and they end with a redraw that does nothing while no window
 * is attached.
 */
#include "engine/menus.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/key_w.h"
#include "base/node.h"
#include "base/str.h"
#include "base/str_w.h"
#include "engine/exjudge.h"
#include "engine/executive.h"
#include "engine/inputq.h"
#include "engine/iconcalc.h"
#include "engine/interact.h"
#include "engine/kernel.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "engine/resplinks.h"
#include "engine/triggers.h"
#include "expr/eval.h"
#include "platform/message.h"
#include "platform/window.h"

namespace {

constexpr int32_t kWrongState = 5001;
constexpr int32_t kFileTitleString = 51;
constexpr int32_t kQuitTitleString = 52;
constexpr uint16_t kPropKeyText = 10;
constexpr uint16_t kPropLabel = 1011;

// Options of the piece's root icon.
constexpr NodeAttrCode kHasTitleBar = 0x2000102;
constexpr NodeAttrCode kShowMenuBar = 0x2000204;
constexpr NodeAttrCode kMenuBarOverlays = 0x2010640;
constexpr NodeAttrCode kStartMaximised = 0x20a0308;

// The menu record may be used only while present is set. The two states are kept as 0 or 1, and
// record holds the number of the user record with the saved ids, 0 when there is none.
struct State {
  bool present = false;  // the piece menu exists
  MenuRecord menu;
  uint16_t record = 0;
  uint32_t barState = 0;
  uint32_t windowState = 0;
  plat::HWND attached = 0;
};
State g;

ShellServices& S() { return Shell(); }

uint32_t World() { return Engine().CurrentPieceFile; }
// A node id has the piece file in its high 16 bits and the icon index in its low ones, so the root
// of file 3 is 0x30001.
NodeId Root() { return (static_cast<uint32_t>(World()) << 16) | 1u; }
// Turns a menu item id back into its icon: id 18 in file 3 gives 0x30012. The mask keeps a larger
// index from spilling into the file half.
NodeId IconOf(uint32_t index) { return (static_cast<uint32_t>(World()) << 16) | (index & 0xFFFF); }

bool IsInteraction(NodeId id) { return World() && NodeIsValid(id) && NodeGetType(id) == kNodeInteraction; }

void RedrawAttached() {
  if (g.attached) S().MenuRedraw(&g.menu, g.attached);
}

std::string ResString(int32_t index) {
  char buffer[128] = {};
  LoadResString(buffer, sizeof buffer, 0, index);
  return buffer;
}

// The caller's buffer must hold kMenuTextMax + 1 characters. The last one is set to zero before
// the escapes are stripped, so the stripping works on an ended string.
void CleanTitle(NodeId icon, char* out /* kMenuTextMax + 1 */) {
  out[0] = 0;
  NodeGetTitle(icon, out, kMenuTextMax + 1);
  out[kMenuTextMax] = 0;
  StripEscapesAndComment(out);
}

// Titles compared without case; in Japanese mode after both are folded to their half-width forms.
bool SameTitle(const char* a, const char* b) {
  // Outside Japanese mode the titles are compared as they stand; the folding below works on
  // copies, so the caller's strings keep their form.
  if (!InJapaneseMode()) return StrCompareNoCase(a, b) == 0;
  constexpr uint8_t all = kFoldLetters | kFoldDigits | kFoldSymbols | kFoldKatakana;
  char fa[kMenuTextMax + 1] = {}, fb[kMenuTextMax + 1] = {};
  StrToHalfWidth(a, fa, sizeof fa, all);
  StrToHalfWidth(b, fb, sizeof fb, all);
  return StrCompareNoCase(fa, fb) == 0;
}

// Reads the key's name from the response's property and turns it into a key code. A missing
// property or an empty name gives 0, which means no shortcut.
KeyCode ItemKey(NodeId response) {
  uint32_t length = 0;
  const uint8_t* data = NodeLock(response, kPropKeyText, &length);
  char name[64] = {};
  if (data) {
    // The property's bytes need not end in a zero, so the search stops at their length. At most 63
    // are copied into the zeroed buffer, which leaves the name ended.
    const size_t n = std::min<size_t>(strnlen(reinterpret_cast<const char*>(data), length), sizeof name - 1);
    std::memcpy(name, data, n);
    NodeUnlock(response, kPropKeyText, 0);
  }
  KeyCode key = name[0] ? KeyNameToCode(0, name) : 0;
  // A plain character becomes a Ctrl shortcut; a virtual key, a key with modifiers, Tab and Enter stay.
  if (key && !(key & 0x00FF0000u) && key != 9 && key != 13) key |= kKeyCtrl;
  return key;
}

// Takes the evaluated label when the response has that property, else the icon's title. A label
// that exists but yields no text gives an empty item and does not fall back to the title.
void ItemText(NodeId response, char* out /* kMenuTextMax + 1 */) {
  Value v;
  ClearValue(&v);
  if (EvaluateIconProperty(response, kPropLabel, &v, 0) != kEngineErrNoProperty) {
    ConvertValue(&v, kValueString);
    const char* t = LockValueText(&v);
    // The length is limited to kMenuTextMax so that the zero written after the copy still fits in
    // the buffer.
    const size_t n = t ? strnlen(t, kMenuTextMax) : 0;
    if (n) std::memcpy(out, t, n);
    out[n] = 0;
    if (t) UnlockValueText(&v);
    FreeValue(&v);
    return;
  }
  FreeValue(&v);
  CleanTitle(response, out);
}

// Builds a File menu with Quit and hangs it on the piece menu. Once appended, the submenu belongs
// to the bar; if the append fails it is freed here, as nothing else holds it.
void AddDefaultMenu() {
  MenuRecord file;
  if (!S().MenuCreate(&file, 0, 0)) return;
  S().MenuAppendItem(&file, kQuitItemId, 0, 0, ResString(kQuitTitleString).c_str(), kQuitAccelerator, nullptr);
  if (!S().MenuAppendItem(&g.menu, kFileMenuId, 0, 0, ResString(kFileTitleString).c_str(), 0, &file))
    S().MenuBarFree(&file);
}

void AddSystemMenuCopy() { S().MenuFromSystemMenu(&g.menu); }

// Frees the former menu before creating the next, as the same record is filled again. When
// creation fails, present becomes false and the functions that test it leave the menu alone.
bool NewPieceMenu() {
  if (g.present) S().MenuBarFree(&g.menu);
  g.present = S().MenuCreate(&g.menu, 0, 0) != 0;
  return g.present;
}

void ShowBarAsAtStart() {
  const NodeId root = Root();
  const bool overlays = NodeGetAttr(root, kMenuBarOverlays) != 0;
  const bool showOption = NodeGetAttr(root, kShowMenuBar) != 0;
  // The second argument is 0 only for a bar that is shown and does not overlay; a hidden or
  // overlaying bar passes 1. This is worked out from the icon's options, while the shown state
  // comes from g.barState, which a restore may have changed.
  S().SetMenuBarShown(static_cast<int32_t>(g.barState), overlays ? 1 : (showOption ? 0 : 1));
}

// Saves the ids in bar order behind a count. A bar with the File menu (30000) and Interaction 18
// becomes the six bytes 02 00 30 75 12 00. Without a piece menu only a zero count is stored.
int32_t StoreIds() {
  // The first two bytes are kept free for the count, which is known only after the walk.
  std::vector<uint8_t> bytes(2, 0);
  int16_t count = 0;
  if (g.present) S().MenuForEachItem(
      &g.menu,
      [](int32_t id, MenuRecord*, void* a, void* b) -> int32_t {
        auto* out = static_cast<std::vector<uint8_t>*>(a);
        auto* n = static_cast<int16_t*>(b);
        // The offset is taken before the resize, and the pointer after it, because growing the
        // vector can move its bytes.
        const size_t at = out->size();
        out->resize(at + 2);
        StoreU16LE(out->data() + at, static_cast<uint16_t>(id));
        ++*n;
        return 1;
      },
      &bytes, &count);
  StoreU16LE(bytes.data(), static_cast<uint16_t>(count));
  return StoreUserRecordBytes(g.record, bytes.data(), static_cast<int32_t>(bytes.size()));
}

// The saved top-level ids: an i16 count and that many u16 ids, each the File menu, the system-menu copy
// or an Interaction of the piece, none twice. Anything else (a damaged or foreign records file) is refused.
bool LoadIds(uint16_t record, std::vector<uint16_t>* ids, int32_t* error) {
  // The copy belongs to this function: its bytes go into a vector and the handle is freed before
  // any of them is checked, so the later returns have nothing to release.
  MemHandle copy = 0;
  int32_t size = 0;
  if (const int32_t e = LoadUserRecordCopy(record, &copy, &size)) {
    *error = e;
    return false;
  }
  std::vector<uint8_t> bytes;
  // The reported size is believed only if it is positive and the memory block really is that
  // large; otherwise the vector stays empty and the length check below refuses it.
  if (size > 0 && static_cast<int64_t>(size) <= static_cast<int64_t>(MemSize(copy))) {
    const auto* p = static_cast<const uint8_t*>(MemLock(copy));
    if (p) bytes.assign(p, p + size);
    MemUnlock(copy);
  }
  MemFree(copy);
  *error = kWrongState;
  if (bytes.size() < 2) return false;
  const int32_t count = static_cast<int16_t>(LoadU16LE(bytes.data()));
  // A count of 2 needs at least 6 bytes. The count was read as signed, so a value of 0x8000 or
  // more comes out negative and is refused too.
  if (count < 0 || bytes.size() < 2 + 2 * static_cast<size_t>(count)) return false;
  for (int32_t k = 0; k < count; ++k) {
    const uint16_t id = LoadU16LE(bytes.data() + 2 + 2 * k);
    const bool known = id == kFileMenuId || id == kSystemMenuCopyId || IsInteraction(IconOf(id));
    // A refusal can leave the ids read so far in the list, so a caller must not use the list after
    // false.
    if (!known || std::find(ids->begin(), ids->end(), id) != ids->end()) return false;
    ids->push_back(id);
  }
  *error = 0;
  return true;
}

// Takes a user record number first, so that running out of them fails before any menu is built.
// The bar and window states then come from the root icon's options.
int32_t Start(ModuleStateMessage* m) {
  m->blockSize = kMenusBlockSize;
  g.record = NewUserRecordId();
  if (!g.record) return kEngineErrNoMemory;
  const NodeId root = Root();
  g.barState = NodeGetAttr(root, kShowMenuBar) ? 1 : 0;
  g.windowState = NodeGetAttr(root, kStartMaximised) ? 1 : 0;
  NewPieceMenu();
  // The system-menu copy is added before the File menu, and saved ids keep that order. It is made
  // only for a root without a title bar, and only if the window fits the screen.
  if (!NodeGetAttr(root, kHasTitleBar) && S().WindowFitsScreen(1, 0)) AddSystemMenuCopy();
  AddDefaultMenu();
  ShowBarAsAtStart();
  SetTaskBarShown(g.windowState);
  return 0;
}

int32_t Restore(ModuleStateMessage* m) {
  std::vector<uint16_t> ids;
  int32_t error = kWrongState;
  bool sound = false;
  // The block must have exactly the size Save fills: 2 bytes for the record number and 4 for each
  // state. The states are reduced to 0 or 1 as they are read.
  if (m->blockSize == kMenusBlockSize && m->block) {
    g.record = LoadU16LE(m->block);
    g.barState = LoadU32LE(m->block + 2) ? 1 : 0;
    g.windowState = LoadU32LE(m->block + 6) ? 1 : 0;
    sound = LoadIds(g.record, &ids, &error);
  }
  NewPieceMenu();
  ShowBarAsAtStart();
  if (!sound) {
    // A state that cannot be rebuilt leaves the piece its default menu.
    AddDefaultMenu();
    return error;
  }
  // Menus are added in saved order, which rebuilds the bar's order. Only top-level ids were saved,
  // so each Interaction's items are made afresh from its responses.
  for (const uint16_t id : ids) {
    if (id == kFileMenuId) AddDefaultMenu();
    else if (id == kSystemMenuCopyId) AddSystemMenuCopy();
    else AddInteractionMenu(IconOf(id));
  }
  SetTaskBarShown(g.windowState);
  return 0;
}

// The block carries just the record's number and the two states; the ids themselves go into the
// user record, whose result is returned.
int32_t Save(ModuleStateMessage* m) {
  if (!m->block || m->blockSize < kMenusBlockSize) return kWrongState;
  StoreU16LE(m->block, g.record);
  StoreU32LE(m->block + 2, g.barState);
  StoreU32LE(m->block + 6, g.windowState);
  return g.record ? StoreIds() : 0;
}

// Forgets the attached window as well, so no later redraw can use the freed menu. The record
// number and both states are kept.
void FreePieceMenu() {
  if (g.present) S().MenuBarFree(&g.menu);
  g.menu = MenuRecord{};
  g.present = false;
  g.attached = 0;
}

}  // namespace

MenuRecord* PieceMenu() { return g.present ? &g.menu : nullptr; }

int32_t InteractionMenuExists(uint32_t interaction) {
  return g.present && S().MenuHasItem(&g.menu, NodeIndex(interaction)) ? 1 : 0;
}

// Only appends, so a menu that already has items must be cleared first. Each item's id is the
// index of its response, which is what HandleMenuCommand later turns back into an icon.
void FillInteractionMenu(MenuRecord* menu, uint32_t interaction, uint32_t all) {
  for (NodeId r = NodeFirstChild(interaction); r; r = NodeNextSibling(r)) {
    if (NodeGetSubtype(r) != kResponseMenu) continue;
    if (!all && !IsPerpetualResponse(r)) continue;
    char text[kMenuTextMax + 1] = {};
    ItemText(r, text);
    // A label that starts with a bracket, such as "(Print", makes a disabled item even when its
    // response is active.
    const uint16_t state = (text[0] == '(' || !ResponseIsActive(r)) ? kMenuItemDisabledBit : 0;
    S().MenuAppendItem(menu, NodeIndex(r), 0, state, text, ItemKey(r), nullptr);
  }
}

void AddInteractionMenu(uint32_t interaction) {
  if (!g.present || !IsInteraction(interaction) || InteractionMenuExists(interaction)) return;
  MenuRecord sub;
  if (!S().MenuCreate(&sub, 0, 0)) return;
  // A new menu starts with every menu response, perpetual or not; a later refresh may narrow it.
  FillInteractionMenu(&sub, interaction, 1);
  char title[kMenuTextMax + 1] = {};
  CleanTitle(interaction, title);
  // An Interaction titled like the File menu takes its place, and the default Quit item goes with
  // the removed menu.
  if (SameTitle(title, ResString(kFileTitleString).c_str())) S().MenuDeleteItem(&g.menu, kFileMenuId);
  if (!S().MenuAppendItem(&g.menu, NodeIndex(interaction), 0, 0, title, 0, &sub)) S().MenuBarFree(&sub);
  RedrawAttached();
}

// Empties the submenu, fills it again and puts it back under the same id, so it keeps its place in
// the bar. Returns 0 when there is no menu to refresh.
int32_t RefreshInteractionMenu(uint32_t interaction, uint32_t all) {
  if (!InteractionMenuExists(interaction)) return 0;
  MenuRecord sub;
  if (!S().MenuGetSubMenu(&g.menu, NodeIndex(interaction), &sub)) return 0;
  S().MenuClear(&sub);
  FillInteractionMenu(&sub, interaction, all);
  S().MenuItemReplace(&g.menu, NodeIndex(interaction), &sub);
  RedrawAttached();
  return 1;
}

void RefreshMenuOfLabel(uint32_t response) {
  const NodeId interaction = NodeParent(response);
  RefreshInteractionMenu(interaction, Kernel().currentIcon == interaction ? 1 : 0);
}

// Changes only the disabled bit and keeps the item's other state bits. Nothing happens when the
// Interaction has no menu.
void EnableMenuResponse(uint32_t response, uint32_t enable) {
  const NodeId interaction = NodeParent(response);
  if (!InteractionMenuExists(interaction)) return;
  MenuRecord sub;
  if (!S().MenuGetSubMenu(&g.menu, NodeIndex(interaction), &sub)) return;
  const int32_t id = NodeIndex(response);
  if (S().MenuHasItem(&sub, id)) {
    const uint16_t state = S().MenuItemState(&sub, id);
    S().MenuItemEnable(&sub, id, enable ? (state & ~kMenuItemDisabledBit) : (state | kMenuItemDisabledBit));
    S().MenuItemReplace(&g.menu, NodeIndex(interaction), &sub);
    RedrawAttached();
  } else {
    // The fetched submenu record is either put back by the replace above or, when it lacks the
    // item, freed here.
    S().MenuBarFree(&sub);
  }
}

// An Interaction without a menu returns at once, and the triggers of its responses stay as they
// are.
void EraseMenuOfIcon(uint32_t interaction) {
  if (!InteractionMenuExists(interaction)) return;
  S().MenuDeleteItem(&g.menu, NodeIndex(interaction));
  RedrawAttached();
  for (NodeId r = NodeFirstChild(interaction); r; r = NodeNextSibling(r))
    if (NodeGetSubtype(r) == kResponseMenu) RemoveTriggersOfKind(r, kTriggerResponse);
}

// Returns 1 for any id below 32768 while the kernel runs, even when the icon no longer exists.
// Quit and About are tested first, so their ids never reach an icon with the same index.
int32_t HandleMenuCommand(uint16_t id) {
  if (id >= 32768 || Engine().KernelStoppedFlag) return 0;
  if (id == kQuitItemId) {
    RequestQuit(0, 0);
  } else if (id == kAboutItemId) {
    S().ShowAboutBox(0);
  } else {
    const NodeId icon = IconOf(id);
    // A command left over from a menu whose icon is gone does nothing.
    if (World() && NodeIsValid(icon)) JudgeResponseAction(icon);
  }
  return 1;
}

int32_t MenuAccelerator(uint32_t key) {
  if (!g.present || !key) return 0;
  const int32_t id = S().MenuFindShortcut(&g.menu, key);
  if (id <= 0) return 0;
  return HandleMenuCommand(static_cast<uint16_t>(id));
}

// Puts the piece menu on the presentation window or takes it off. The cover window stands during
// the change and is destroyed at the end.
void AttachPieceMenus(uint32_t attach) {
  const plat::HWND window = Display().PresentationWindowHandle;
  if (!g.present || !window) return;
  const plat::HWND cover = S().CreateCoverWindow(window);
  // The window's present menu is read before the change, because afterwards it could no longer be
  // found to be destroyed.
  const plat::HMENU current = S().GetWindowMenu(window);
  if (attach) {
    g.attached = window;
    // When the window already has the piece menu, attaching again only notes the window; otherwise
    // the destroy below would hit the menu in use.
    if (current != g.menu.menu) {
      S().MenuAttach(&g.menu, window);
      S().DestroyMenuSafe(current);
    }
  } else {
    S().MenuDetach(&g.menu, window);
    if (current && current != g.menu.menu) S().DestroyMenuSafe(current);
    g.attached = 0;
  }
  if (cover) plat::DestroyWindow(cover);
}

// With rememberOnly the bar on screen stays as it is, and the state takes effect when the menus
// are next attached or saved.
void SetMenuBarState(uint32_t state, uint32_t flag, uint32_t rememberOnly) {
  if (!rememberOnly) S().SetMenuBarShown(state ? 1 : 0, static_cast<int32_t>(flag));
  g.barState = state ? 1 : 0;
}

void SetTaskBarShown(uint32_t state) {
  if (state) S().MaximizeMainWindow();
  else S().RestoreMainWindow();
  g.windowState = state ? 1 : 0;
}

int32_t MenusStateHandler(ModuleStateMessage* m) {
  switch (m->message) {
    case kModuleStateStart: return Start(m);
    case kModuleStateRestore: return Restore(m);
    case kModuleStateSave: return Save(m);
    case kModuleStateEnd: {
      const plat::HWND window = Display().PresentationWindowHandle;
      // A menu still on the window is left alone here, since the window is using it; without a
      // window or a window menu it is freed.
      if (!window || !S().GetWindowMenu(window)) FreePieceMenu();
      return 0;
    }
    // Empties the menu but keeps the record itself, and stores no bytes under the user record's
    // number.
    case kModuleStateDiscard:
      if (g.present) S().MenuClear(&g.menu);
      if (g.record) StoreUserRecordBytes(g.record, nullptr, 0);
      return 0;
    case kModuleStateKernelRuns: SetTaskBarShown(g.windowState); return 0;
    case kModuleStateActivated:
    case kModuleStateDisplayResumed:
      // The remembered bar state chooses the direction: with 0 this call detaches, so a hidden bar
      // stays hidden after the piece is activated again.
      AttachPieceMenus(g.barState);
      SetTaskBarShown(g.windowState);
      return 0;
    case kModuleStateDeactivated:
    case kModuleStateDisplaySuspended: AttachPieceMenus(0); return 0;
    default: return 0;
  }
}

void InstallPieceMenuServices() {
  EngineServices& e = Engine();
  // Ids above 0xFFFF are refused before the cast; cut to 16 bits, 0x17531 would become 30001 and
  // quit the piece.
  e.HandleMenuCommand = [](uint32_t id) -> int32_t { return id > 0xFFFF ? 0 : HandleMenuCommand(static_cast<uint16_t>(id)); };
  e.AttachPieceMenus = [](int32_t attach) { AttachPieceMenus(attach ? 1 : 0); };
  e.SetMenuBarState = [](int32_t state, int32_t flag, int32_t rememberOnly) {
    SetMenuBarState(state ? 1 : 0, static_cast<uint32_t>(flag), rememberOnly ? 1 : 0);
  };
  e.SetTaskBarShown = [](int32_t state) {
    SetTaskBarShown(state ? 1 : 0);
    plat::ShowTaskBar(state ? 1 : 0);  // the layer remembers what the piece asked for
  };
  e.FreePieceMenuBar = [] { FreePieceMenu(); };
  ResponseLinks& r = ResponseLink();
  r.InteractionMenuExists = InteractionMenuExists;
  r.AddInteractionMenu = AddInteractionMenu;
  r.RefreshInteractionMenu = [](uint32_t interaction, int32_t all) { RefreshInteractionMenu(interaction, all ? 1 : 0); };
  r.SetMenuItemEnabled = [](uint32_t response, int32_t enabled) { EnableMenuResponse(response, enabled ? 1 : 0); };
  InputLink().MenuAccelerator = [](uint32_t key) -> int32_t { return MenuAccelerator(key); };
}
