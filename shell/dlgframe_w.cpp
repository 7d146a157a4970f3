/*
 * Runs the program's dialogs from templates and turns their window messages into numbered dialog
 * messages for a handler chosen by type. RunDialog makes the window; its WM_CREATE stores a record
 * (type, parameter, caller's data) whose handle sits in the window, and SendDialogMessage finds
 * the handler through it from then on. FrameworkProc translates messages into a DialogEvent, and
 * DefaultDialogHandler holds the standard answers, often by sending a further message that the
 * type can answer itself. The list of open dialogs and the type being created are shared in one
 * Framework object. The item helpers at the end count list rows from 1.
 */
#include "shell/dlgframe_w.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/mem32_w.h"
#include "base/messag_w.h"
#include "base/mgroup.h"
#include "base/utils_w.h"
#include "base/wndclass_w.h"
#include "platform/cursor.h"
#include "platform/gdi.h"
#include "platform/resource.h"
#include "platform/text.h"
#include "shell/bmpbutt_w.h"
#include "shell/winlist_w.h"

namespace {

// Control messages the layer's controls do not name.
constexpr plat::UINT kEmSetSel = 0x00B1, kEmScrollCaret = 0x00B7;
// The five follow one another from 0x0300 to 0x0304, which EditCommand relies on.
constexpr plat::UINT kWmCut = 0x0300;  // then copy, paste, clear, undo
constexpr plat::UINT kToolBarAdd = 1028, kToolBarDone = 1031, kToolBarPage = 1033;

// The record's fields (offsets in the block), then the caller's part, which starts on an 8-byte boundary so
// that callers may keep aligned structures there.
constexpr int32_t kRecOwnHandle = 0, kRecUserSize = 4, kRecType = 8, kRecParameter = 10, kRecOption = 14,
                  kRecBlock = 18, kRecLastFocus = 22, kRecGuard = 26, kRecCreateWord = 30, kRecUser = 40;

struct Framework {
  std::vector<plat::HWND> open;  // the open framework dialogs, oldest first
  plat::HWND modeless = 0;
  // Set just around the window's creation in RunDialog, since WM_CREATE comes before there is a
  // record to read the type from.
  int16_t creatingType = 0;  // the type whose window is being made (its WM_CREATE needs the handler)
  uint32_t creatingParameter = 0;
  int32_t modalTemplate = 0;  // kept by RunModalDialog for WindowListDialogProc
  DialogTemplateSource source = nullptr;
  // Made at the first need and then shared by the dialogs, so no single dialog may delete it.
  plat::HFONT dialogFont = 0;
};
Framework& fw() {
  static Framework f;
  return f;
}

// The class is checked before the window long is read, because in a window of another class those
// bytes mean something else or do not exist. The result is 0 before WM_CREATE has stored the
// handle and after WM_NCDESTROY has cleared it, so dialog messages sent at those times reach no
// handler.
MemHandle RecordHandle(plat::HWND dialog) {
  if (!dialog || !plat::IsWindow(dialog)) return 0;
  char cls[20] = {};
  plat::GetClassNameA(dialog, cls, sizeof cls);
  if (plat::lstrcmpiA(cls, kModalDialogClass) != 0 && plat::lstrcmpiA(cls, kWoidDialogClass) != 0) return 0;
  return static_cast<MemHandle>(plat::GetWindowLongA(dialog, kDialogRecordLong));
}

// A field of the record, read or written in place.
uint32_t RecordGet(plat::HWND dialog, int32_t offset, int32_t width = 4) {
  const MemHandle h = RecordHandle(dialog);
  const auto* p = static_cast<const uint8_t*>(MemLock(h));
  if (!p) return 0;
  const uint32_t v = width == 2 ? LoadU16LE(p + offset) : LoadU32LE(p + offset);
  MemUnlock(h);
  return v;
}
void RecordSet(plat::HWND dialog, int32_t offset, uint32_t value) {
  const MemHandle h = RecordHandle(dialog);
  auto* p = static_cast<uint8_t*>(MemLock(h));
  if (!p) return;
  StoreU32LE(p + offset, value);
  MemUnlock(h);
}

DialogHandler HandlerOf(int16_t type) {
  if (type < kDialogTypeFirst || type >= kDialogTypeFirst + kDialogTypeCount) return nullptr;
  return DialogHandlers()[type - kDialogTypeFirst];
}

// 0 stands for "no record", which SendDialogMessage takes as nobody to ask.
int16_t TypeOf(plat::HWND dialog) {
  if (!RecordHandle(dialog)) return 0;
  return static_cast<int16_t>(RecordGet(dialog, kRecType, 2));
}

// Fills in who is asked and calls the handler without touching the record. WM_CREATE calls it
// directly for that reason; other callers go through SendDialogMessage. A type outside the table,
// or with an empty entry, answers 0.
int32_t Ask(int16_t type, plat::HWND dialog, uint32_t parameter, int32_t message, DialogEvent* e) {
  const DialogHandler h = HandlerOf(type);
  if (!h) return 0;
  e->type = static_cast<uint16_t>(type);
  e->dialog = dialog;
  e->parameter = parameter;
  return h(message, e);
}

// The event is a local one, so whatever the handler writes into it is lost and just the answer
// comes back. Use SendDialogMessage where the event carries a result.
int32_t AskSimple(plat::HWND dialog, int32_t message, uint32_t item = 0, uint32_t kind = 0, uint32_t value = 0) {
  DialogEvent e;
  e.item = item;
  e.kind = kind;
  e.value = value;
  return SendDialogMessage(dialog, message, &e);
}

bool SameClass(plat::HWND window, const char* name) {
  char cls[64] = {};
  plat::GetClassNameA(window, cls, sizeof cls);
  return plat::lstrcmpiA(cls, name) == 0;
}

bool IsListClass(plat::HWND item) { return SameClass(item, "listbox") || SameClass(item, "buttonlistbox"); }
bool IsEditClass(plat::HWND item) {
  return SameClass(item, "edit") || SameClass(item, "calcedit") || SameClass(item, "sedit");
}

void SetOthersEnabled(plat::HWND dialog, bool enable) {
  for (plat::HWND other : fw().open) {
    if (other == dialog || !plat::IsWindow(other)) continue;
    // A dialog that answers kDlgStaysModeless is left as it is, both when others are disabled and
    // when they are enabled again.
    if (AskSimple(other, kDlgModeless) != kDlgStaysModeless) plat::EnableWindow(other, enable ? 1 : 0);
  }
}

void Broadcast(uint32_t what, plat::HWND about) {
  // Works on a copy, because a handler may open or close a dialog in reply and so change the list
  // during the loop. The window test then passes over those that have gone.
  const std::vector<plat::HWND> open = fw().open;
  for (plat::HWND d : open) {
    if (!plat::IsWindow(d)) continue;
    DialogEvent e;
    e.word = what;
    e.item2 = about;
    SendDialogMessage(d, kDlgBroadcast, &e);
  }
}

// The control notice of WM_COMMAND as an event of message 10; false when nothing reaches the handler.
bool TranslateCommand(plat::HWND dialog, plat::WPARAM wp, plat::LPARAM lp, DialogEvent* e) {
  const auto id = static_cast<uint32_t>(plat::LOWORD(static_cast<plat::DWORD>(wp)));
  const auto code = static_cast<uint32_t>(plat::HIWORD(static_cast<plat::DWORD>(wp)));
  const auto control = static_cast<plat::HWND>(lp);
  e->item = id;
  // Asks the dialog whether the click may go on; a 0 drops the command before the handler sees it
  // as kDlgCommand.
  auto letThrough = [&] { return AskSimple(dialog, kDlgLetCommand, e->item, e->kind) != 0; };
  // Notes the control for EditCommand, which falls back on it when the focus is outside the
  // dialog.
  auto focused = [&] { RecordSet(dialog, kRecLastFocus, control); };
  if (!control) {
    // Id 1 with no control behind it stands for the default button: if that is item 499, the event
    // names 499. With no default button it stays 1.
    if (id == 1) {
      const int32_t def = GetDefaultButtonId(dialog);
      if (def != 0 && def != 1) e->item = static_cast<uint32_t>(def);
      e->kind = kDlgEventClick;
      return letThrough();
    }
    return true;  // no kind of its own
  }
  char cls[64] = {};
  plat::GetClassNameA(control, cls, sizeof cls);
  auto is = [&](const char* name) { return plat::lstrcmpiA(cls, name) == 0; };
  // A code that is not in the table leaves the kind untouched, and the event still goes to the
  // handler.
  auto map = [&](std::initializer_list<std::pair<uint32_t, uint32_t>> table) {
    for (const auto& [from, to] : table)
      if (code == from) e->kind = to;
  };
  if (is("button")) {
    // Buttons 99 and 499 are reported as item 1, so a handler can test for one number.
    if (id == 99 || id == 499) e->item = 1;
    if (code != plat::BN_CLICKED) return true;
    e->kind = kDlgEventClick;
    const plat::DWORD type = static_cast<plat::DWORD>(plat::GetWindowLongA(control, plat::GWL_STYLE)) & plat::BS_TYPEMASK;
    // Push buttons need the dialog's consent; check boxes and radio buttons drop through and are
    // reported without asking.
    if (type == plat::BS_PUSHBUTTON || type == plat::BS_DEFPUSHBUTTON) return letThrough();
  } else if (is("edit") || is("calcedit") || is("sedit")) {
    map({{0x300, kDlgEventChange}, {0x100, kDlgEventFocus}, {0x200, kDlgEventUnfocus}});
    if (is("sedit") && code == 97) e->kind = kDlgEventClick;
    if (code == 0x100) focused();
  } else if (is("combobox")) {
    map({{1, kDlgEventChange}, {2, kDlgEventDoubleClick}});
    if (code == 3) focused();
  } else if (is("listbox") || is("buttonlistbox")) {
    map({{1, kDlgEventChange}, {2, kDlgEventDoubleClick}, {4, kDlgEventFocus}, {5, kDlgEventUnfocus}});
    if (code == 4) focused();
  } else if (is("cusbit") || is("o_cusbit")) {
    map({{1, kDlgEventChange}, {2, kDlgEventClick}, {3, kDlgEventDoubleClick}});
  } else if (is("custbutt")) {
    map({{1, kDlgEventClick}, {2, 11}, {3, 12}, {4, 10}});
  } else if (is(kBmpButtClass)) {
    if (code == 0) {
      e->kind = kDlgEventClick;
      e->item = static_cast<uint32_t>(plat::GetDlgCtrlID(control));
    }
  } else if (is("custtab")) {
    if (code != 1) return true;
    // A tab does not reach the handler as a command: once let through it is sent as
    // kDlgPageChange, and false keeps the caller from sending it a second time.
    if (!letThrough()) return false;
    AskSimple(dialog, kDlgPageChange, e->item, 0, e->value);
    return false;
  } else if (is("cussel")) {
    map({{1025, 11}, {1026, 10}, {1027, 12}, {1029, 13}, {1031, kDlgEventFocus}, {1032, kDlgEventUnfocus}});
    // Here the item is not the control's id: the control keeps both numbers in its own window
    // words, and they replace the id set at the top.
    e->item = plat::GetWindowWord(control, 0);
    e->item2 = plat::GetWindowWord(control, 2);
    if (code == 1029) e->value = plat::GetWindowWord(control, 4);
  }
  return true;
}

// WM_DRAWITEM: list and combo rows (and static items) as event kind 9 with a drawing block; an owner-drawn
// button's focus or selection change as kind 5 (gained) or 6 (lost), its focus rectangle drawn here.
void DrawOwnerItem(plat::HWND dialog, const plat::DRAWITEMSTRUCT* di) {
  DialogEvent e;
  e.item = di->CtlID;
  DialogDrawItem draw;
  // An item number of -1 means there is no row to draw, as when an empty list shows its focus.
  draw.row = di->itemID == static_cast<plat::UINT>(-1) ? -1 : static_cast<int32_t>(di->itemID);
  draw.selected = (di->itemState & plat::ODS_SELECTED) != 0;
  draw.focus = (di->itemState & plat::ODS_FOCUS) != 0;
  draw.field = (di->itemState & plat::ODS_COMBOBOXEDIT) != 0;
  draw.rect = di->rcItem;
  draw.dc = di->hDC;
  draw.data = static_cast<uint32_t>(di->itemData);
  e.data = &draw;
  if (di->CtlType == plat::ODT_BUTTON) {
    // The focus is looked at first, so a change of both at once is reported as the focus change.
    if (di->itemAction & plat::ODA_FOCUS) e.kind = draw.focus ? kDlgEventFocus : kDlgEventUnfocus;
    else if (di->itemAction & plat::ODA_SELECT) e.kind = draw.selected ? kDlgEventFocus : kDlgEventUnfocus;
    else e.kind = kDlgEventDraw;
    SendDialogMessage(dialog, kDlgCommand, &e);
    // Drawn after the handler, on top of its picture. The rectangle is drawn by inverting, so a
    // second drawing on the same picture would wipe it out.
    if (draw.focus) {
      plat::RECT focus = di->rcItem;
      plat::InflateRect(&focus, -4, -4);
      plat::DrawFocusRect(di->hDC, &focus);
    }
    return;
  }
  if (draw.row >= 0 && (di->CtlType == plat::ODT_LISTBOX || di->CtlType == plat::ODT_COMBOBOX)) {
    const plat::UINT lenMessage = di->CtlType == plat::ODT_LISTBOX ? plat::LB_GETTEXTLEN : plat::CB_GETLBTEXTLEN;
    const plat::UINT textMessage = di->CtlType == plat::ODT_LISTBOX ? plat::LB_GETTEXT : plat::CB_GETLBTEXT;
    // The text messages take no buffer size, so the length is asked first and a text too long for
    // the block goes through a larger buffer.
    const plat::LRESULT n = plat::SendMessageA(di->hwndItem, lenMessage, di->itemID, 0);
    if (n >= 0 && n < static_cast<plat::LRESULT>(sizeof draw.text)) {
      plat::SendMessageA(di->hwndItem, textMessage, di->itemID, reinterpret_cast<plat::LPARAM>(draw.text));
    } else if (n > 0) {  // longer than the block holds: its first 255 characters
      std::vector<char> whole(static_cast<size_t>(n) + 1);
      plat::SendMessageA(di->hwndItem, textMessage, di->itemID, reinterpret_cast<plat::LPARAM>(whole.data()));
      std::memcpy(draw.text, whole.data(), sizeof draw.text - 1);
    }
  }
  e.kind = kDlgEventDraw;
  SendDialogMessage(dialog, kDlgCommand, &e);
}

plat::LRESULT FrameworkProc(plat::HWND w, plat::UINT m, plat::WPARAM wp, plat::LPARAM lp) {
  switch (m) {
    case plat::WM_DRAWITEM: {
      const auto* di = reinterpret_cast<const plat::DRAWITEMSTRUCT*>(lp);
      if (!di || !RecordHandle(w)) break;
      DrawOwnerItem(w, di);
      return 1;
    }
    case plat::WM_MEASUREITEM: {
      auto* mi = reinterpret_cast<plat::MEASUREITEMSTRUCT*>(lp);
      // A list's height is asked for while the dialog's controls are being made, before
      // WM_INITDIALOG. The record made in WM_CREATE is already there by then, so the handler can
      // answer; 0 or less keeps the system's height.
      if (!mi || !RecordHandle(w) || (mi->CtlType != plat::ODT_LISTBOX && mi->CtlType != plat::ODT_COMBOBOX)) break;
      DialogEvent e;
      e.item = mi->CtlID;
      e.kind = kDlgEventMeasure;
      const int32_t height = SendDialogMessage(w, kDlgCommand, &e);
      if (height > 0) mi->itemHeight = static_cast<plat::UINT>(height);
      return 1;
    }
    case plat::WM_CREATE: {
      Framework& f = fw();
      DialogEvent e;
      uint32_t word = 0;
      // A nonzero answer says the type has a create word; if that word is then 0, the -1 stops the
      // window from being made. A type that answers 0 goes on with the word 0.
      if (Ask(f.creatingType, w, f.creatingParameter, kDlgCreateWord, &e)) {
        if (!e.word) return -1;
        word = e.word;
      }
      DialogEvent sizeEvent;
      const int32_t asked = Ask(f.creatingType, w, f.creatingParameter, kDlgUserSize, &sizeEvent);
      const uint32_t userSize = asked > 0 ? static_cast<uint32_t>(asked) : 0;
      // At most 1 MiB for the caller, which also keeps the sum below well inside 32 bits.
      if (userSize > 0x100000) return -1;
      // A caller asking for 100 bytes gets a block of 140, with its part from offset 40 on. The
      // block comes zeroed, so the option, property block, last focus and move guard start as 0
      // without being stored.
      const MemHandle h = MemAlloc(static_cast<int32_t>(kRecUser + userSize), kMemMovableZero);
      auto* p = static_cast<uint8_t*>(MemLock(h));
      if (!p) {
        if (h) MemFree(h);
        return -1;
      }
      StoreU32LE(p + kRecOwnHandle, h);
      StoreU32LE(p + kRecUserSize, userSize);
      StoreU16LE(p + kRecType, static_cast<uint16_t>(f.creatingType));
      StoreU32LE(p + kRecParameter, f.creatingParameter);
      StoreU32LE(p + kRecCreateWord, word);
      MemUnlock(h);
      // From here on SendDialogMessage works for this window. It must come before DefDlgProcA and
      // the making of the controls, whose messages may need the record.
      plat::SetWindowLongA(w, kDialogRecordLong, static_cast<plat::LONG>(h));
      return plat::DefDlgProcA(w, m, wp, lp);
    }
    case plat::WM_NCDESTROY: {
      const MemHandle h = RecordHandle(w);
      if (h) {
        // CloseDialogQuiet sets the field to 0 when it frees the block, so a block is found here
        // just for a dialog that ended without it.
        if (const MemHandle block = RecordGet(w, kRecBlock)) MemFree(block);
        MemFree(h);
      }
      plat::SetWindowLongA(w, kDialogRecordLong, 0);
      auto& open = fw().open;
      // DestroyFrameworkDialog has normally done this already; the second removal covers a window
      // that was destroyed by another route.
      open.erase(std::remove(open.begin(), open.end(), w), open.end());
      return plat::DefDlgProcA(w, m, wp, lp);
    }
    case plat::WM_INITDIALOG:
      Shell().ApplyDialogFont(w);
      plat::DefDlgProcA(w, m, wp, lp);
      // Nonzero leaves it to the system to put the focus on the first control.
      return 1;
    case plat::WM_COMMAND: {
      DialogEvent e;
      if (TranslateCommand(w, wp, lp, &e)) SendDialogMessage(w, kDlgCommand, &e);
      return 0;
    }
    case plat::WM_CLOSE:
      // Closing is not passed to DefDlgProcA: the handler decides, and the default turns it into a
      // click on OK or Cancel.
      AskSimple(w, kDlgCloseBox);
      return 0;
    case plat::WM_MOVE:
    case plat::WM_SIZE: {
      // A handler that moves or sizes its window in reply causes another WM_MOVE or WM_SIZE before
      // it returns. The guard sends those inner messages to the default procedure instead of
      // calling the handler over and over.
      if (!RecordHandle(w) || RecordGet(w, kRecGuard)) return plat::DefDlgProcA(w, m, wp, lp);
      RecordSet(w, kRecGuard, 1);
      DialogEvent e;
      // The halves are signed: 0xFFF6 is -10, a position left of or above the origin, and would
      // read as 65526 without the cast.
      e.x = static_cast<int16_t>(plat::LOWORD(static_cast<plat::DWORD>(lp)));
      e.y = static_cast<int16_t>(plat::HIWORD(static_cast<plat::DWORD>(lp)));
      if (m == plat::WM_SIZE) e.value = wp == plat::SIZE_MAXIMIZED ? 1 : 0;
      SendDialogMessage(w, m == plat::WM_MOVE ? kDlgMove : kDlgSize, &e);
      RecordSet(w, kRecGuard, 0);
      return 0;
    }
    case plat::WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<plat::MINMAXINFO*>(lp);
      if (!info) break;
      // The event carries a pointer into the system's structure, so the handler's changes count at
      // once. The first message points at the maximum size, the second at the minimum tracking
      // size.
      DialogEvent first;
      first.data = &info->ptMaxSize;
      SendDialogMessage(w, kDlgMinMaxFirst, &first);
      DialogEvent second;
      second.data = &info->ptMinTrackSize;
      SendDialogMessage(w, kDlgMinMax, &second);
      return 0;
    }
    case plat::WM_MOUSEMOVE:
    case plat::WM_LBUTTONDOWN:
    case plat::WM_LBUTTONUP: {
      DialogEvent e;
      e.x = static_cast<int16_t>(plat::LOWORD(static_cast<plat::DWORD>(lp)));
      e.y = static_cast<int16_t>(plat::HIWORD(static_cast<plat::DWORD>(lp)));
      // Keeps the three mouse button bits (1, 2 and 16) and drops the Shift and Ctrl bits.
      e.value = static_cast<uint32_t>(wp) & 0x13;
      const int32_t msg = m == plat::WM_MOUSEMOVE ? kDlgMouseMove : m == plat::WM_LBUTTONDOWN ? kDlgMouseDown : kDlgMouseUp;
      SendDialogMessage(w, msg, &e);
      return 0;
    }
    default:
      break;
  }
  return plat::DefDlgProcA(w, m, wp, lp);
}

plat::LRESULT ModalDialogProc(plat::HWND w, plat::UINT m, plat::WPARAM wp, plat::LPARAM lp) {
  return FrameworkProc(w, m, wp, lp);
}

plat::LRESULT WoidDialogProc(plat::HWND w, plat::UINT m, plat::WPARAM wp, plat::LPARAM lp) {
  switch (m) {
    case plat::WM_ACTIVATE: {
      const bool active = plat::LOWORD(static_cast<plat::DWORD>(wp)) != plat::WA_INACTIVE;
      if (active) fw().modeless = w;
      else if (fw().modeless == w) fw().modeless = 0;
      AskSimple(w, kDlgActivate, 0, 0, active ? 1 : 0);
      break;
    }
    case plat::WM_DESTROY:
      // A destroyed window must not stay behind as the current modeless dialog.
      if (fw().modeless == w) fw().modeless = 0;
      if (!ActiveWindoid()) plat::ShowWindow(w, plat::SW_HIDE);
      break;
    case plat::WM_NCACTIVATE:
      // Answering without the default procedure leaves the caption drawn as active while a windoid
      // has the activation.
      if (wp == 0 && ActiveWindoid()) return 1;
      break;
    case plat::WM_ACTIVATEAPP:
      if (wp) plat::ShowWindow(w, plat::SW_SHOW);
      else if (!ActiveWindoid()) plat::ShowWindow(w, plat::SW_HIDE);
      break;
    case plat::WM_NCCREATE:
      // A mark on the window by which it can be told as a windoid; a property has to be removed
      // before the window is gone, which WM_NCDESTROY does.
      plat::SetPropA(w, "Windoid", 1);
      break;
    case plat::WM_NCDESTROY:
      plat::RemovePropA(w, "Windoid");
      break;
    default:
      break;
  }
  return FrameworkProc(w, m, wp, lp);
}

// The source RunDialog uses while none has been set. A missing resource and one that cannot be
// parsed both give false.
bool ResourceTemplate(int32_t id, plat::DialogTemplate* out) {
  plat::HRSRC r = plat::FindResourceA(0, plat::MAKEINTRESOURCEA(static_cast<plat::WORD>(id)),
                                      plat::MAKEINTRESOURCEA(plat::RT_DIALOG_ID));
  if (!r) return false;
  plat::HGLOBAL g = plat::LoadResource(0, r);
  const void* data = g ? plat::LockResource(g) : nullptr;
  return data && plat::ParseDialogTemplate(data, plat::SizeofResource(0, r), out);
}

// Gives 0 for a missing item or dialog; the helpers below test for it, so a call for an item the
// template lacks does nothing.
plat::HWND ItemOf(plat::HWND dialog, int32_t item) { return dialog ? plat::GetDlgItem(dialog, item) : 0; }

// Message 60: the tool bar's entries from a resource of type 266 {u16 default, u16 count, i16 values}.
int32_t FillToolBar(DialogEvent* e) {
  const plat::HWND bar = ItemOf(e->dialog, kToolBarItem);
  if (!bar) return 1;
  plat::HRSRC r = plat::FindResourceA(0, plat::MAKEINTRESOURCEA(static_cast<plat::WORD>(e->value)),
                                      plat::MAKEINTRESOURCEA(kToolBarResourceType));
  plat::HGLOBAL g = r ? plat::LoadResource(0, r) : 0;
  const auto* p = static_cast<const uint8_t*>(g ? plat::LockResource(g) : nullptr);
  const uint32_t size = r ? plat::SizeofResource(0, r) : 0;
  if (!p || size < 4) return 0;
  const uint16_t def = LoadU16LE(p);
  // The count in the resource is held to what its size can contain: a resource of 14 bytes has
  // room for (14 - 4) / 2 = 5 values, whatever the count says.
  const uint32_t count = std::min<uint32_t>(LoadU16LE(p + 2), (size - 4) / 2);
  plat::LRESULT last = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int16_t v = static_cast<int16_t>(LoadU16LE(p + 4 + 2 * i));
    // The sign is a flag and the magnitude the value: -120 is sent as 0 and 120, while 120 is sent
    // as 1 and 120. Widening before the negation keeps -32768 right as 32768.
    const int32_t magnitude = v < 0 ? -static_cast<int32_t>(v) : v;
    last = plat::SendMessageA(bar, kToolBarAdd, v < 0 ? 0 : 1, magnitude);
  }
  last = plat::SendMessageA(bar, kToolBarDone, 0, 0);
  // An item given by the handler goes before the resource's default. The command is then sent as
  // if it came from the bar, with code 1, so it runs through TranslateCommand like a user's
  // choice.
  const uint32_t item = e->item ? e->item : def;
  plat::SendMessageA(e->dialog, plat::WM_COMMAND, plat::MAKEWPARAM(static_cast<plat::WORD>(item), 1),
                     static_cast<plat::LPARAM>(bar));
  return static_cast<int32_t>(last);
}

void EditCommand(plat::HWND dialog, int32_t message) {
  plat::HWND target = plat::GetFocus();
  // The focus may be in another window when the command comes; the control that last reported the
  // focus then takes it, if it still exists.
  if (!target || !plat::IsChild(dialog, target)) target = static_cast<plat::HWND>(RecordGet(dialog, kRecLastFocus));
  if (!target || !plat::IsWindow(target)) return;
  if (message == kDlgEditLast) {
    // Selecting the whole text is for edit fields alone; other classes could read the same message
    // number differently.
    if (!IsEditClass(target) && !SameClass(target, "TDCMemoEx")) return;
    plat::SendMessageA(target, kEmSetSel, 0, -1);
    plat::SendMessageA(target, kEmScrollCaret, 0, 0);
    return;
  }
  // The distance from kDlgEditFirst picks the message: 0 is cut, 1 copy (0x0301), 2 paste
  // (0x0302), and so on up to undo.
  plat::SendMessageA(target, kWmCut + static_cast<plat::UINT>(message - kDlgEditFirst), 0, 0);
}

plat::RECT ClientOfMain() {
  plat::RECT r{0, 0, 0, 0};
  if (PresentationWindow()) plat::GetClientRect(PresentationWindow(), &r);
  return r;
}

}  // namespace

// ---- classes and records -------------------------------------------------------------------------------

int32_t RegisterDialogClasses() {
  const struct {
    const char* name;
    plat::WNDPROC proc;
  } classes[] = {{kModalDialogClass, ModalDialogProc}, {kWoidDialogClass, WoidDialogProc}};
  for (const auto& c : classes) {
    // The extra bytes must cover what DefDlgProcA keeps in a window as well as the long at
    // kDialogRecordLong, where the record's handle goes.
    if (!EnsureWindowClass(
            {.name = c.name, .proc = c.proc, .extraBytes = kDialogWindowBytes, .style = plat::CS_DBLCLKS}))
      return 0;
  }
  return 1;
}

plat::HWND CurrentModelessDialog() { return fw().modeless; }
void SetCurrentModelessDialog(plat::HWND dialog) { fw().modeless = dialog; }

int32_t DialogLetsTabThrough(plat::HWND dialog) { return AskSimple(dialog, kDlgTab) != 0 ? 1 : 0; }

void* DialogUserData(plat::HWND window) {
  const MemHandle h = RecordHandle(window);
  auto* p = static_cast<uint8_t*>(MemLock(h));
  if (!p) return nullptr;
  const uint32_t size = LoadU32LE(p + kRecUserSize);
  MemUnlock(h);
  // The record is a movable block that never moves while the dialog lives: its data stays put.
  return size ? p + kRecUser : nullptr;
}

// Goes by the kind in the window list, not by the class, so a dialog counts once RunDialog has
// listed it. IsModalFrameworkDialog below looks at the class instead.
int32_t IsFrameworkDialog(plat::HWND window) {
  const uint16_t kind = WindowListKindOf(window);
  return kind >= kDialogTypeFirst && kind < kDialogTypeFirst + kDialogTypeCount ? 1 : 0;
}

int32_t IsModalFrameworkDialog(plat::HWND window) {
  char cls[20] = {};
  plat::GetClassNameA(window, cls, sizeof cls);
  return plat::lstrcmpiA(cls, kModalDialogClass) == 0 ? 1 : 0;
}

int32_t ReadDialogRecord(plat::HWND dialog, DialogRecordView* out) {
  if (!out || !RecordHandle(dialog)) return 0;
  out->type = static_cast<uint16_t>(RecordGet(dialog, kRecType, 2));
  out->parameter = RecordGet(dialog, kRecParameter);
  out->option = RecordGet(dialog, kRecOption);
  out->block = RecordGet(dialog, kRecBlock);
  out->lastFocus = RecordGet(dialog, kRecLastFocus);
  out->createWord = RecordGet(dialog, kRecCreateWord);
  out->userSize = RecordGet(dialog, kRecUserSize);
  return 1;
}

void SetDialogTemplateSource(DialogTemplateSource source) { fw().source = source; }

int32_t SendDialogMessage(plat::HWND dialog, int32_t message, DialogEvent* event) {
  const int16_t type = TypeOf(dialog);
  if (!type) return 0;
  // The parameter is read from the record at each message, so a change to that field shows in the
  // next one.
  return Ask(type, dialog, RecordGet(dialog, kRecParameter), message, event);
}

// ---- opening and closing -----------------------------------------------------------------------------

plat::HWND RunDialog(int16_t type, uint32_t parameter, const plat::POINT* point, uint32_t option, plat::HWND after) {
  Framework& f = fw();
  // The newer shell has its own set of templates: type 250 would use 3250 there and 250 otherwise.
  const int32_t templateId = type + (IsNewShell() ? 3000 : 0);
  plat::DialogTemplate t;
  const bool have = (f.source ? f.source : ResourceTemplate)(templateId, &t);
  // A handler asked during WM_CREATE may open a dialog of its own; the outer type and parameter
  // are put back after each creation.
  const int16_t savedType = f.creatingType;
  const uint32_t savedParameter = f.creatingParameter;
  f.creatingType = type;
  f.creatingParameter = parameter;
  const plat::HWND dialog = have ? plat::CreateDialogIndirectParamA(0, &t, PresentationWindow(), nullptr, parameter) : 0;
  f.creatingType = savedType;
  f.creatingParameter = savedParameter;
  // A window without a record is of no use, for instance when the template names another class; it
  // is destroyed like a failed creation.
  if (!dialog || !RecordHandle(dialog)) {
    if (dialog) plat::DestroyWindow(dialog);
    ShowAlert(kDialogFailedAlert, 1);
    return 0;
  }
  WindowListAdd(dialog, static_cast<uint16_t>(type), parameter);
  if (after) PlaceWindowAfter(dialog, after);
  // Comes before the dialog joins the open list. The broadcast comes after it, so the new dialog
  // hears of its own opening too.
  if (AskSimple(dialog, kDlgModeless) != kDlgStaysModeless) SetOthersEnabled(dialog, false);
  f.open.push_back(dialog);
  Broadcast(kBroadcastOpened, dialog);

  RecordSet(dialog, kRecParameter, parameter);
  RecordSet(dialog, kRecOption, option);
  // The record owns this block from here on; CloseDialogQuiet or WM_NCDESTROY frees it.
  RecordSet(dialog, kRecBlock, PropBlockNew());
  DialogEvent place;
  if (point) {
    place.x = point->x;
    place.y = point->y;
  }
  // Placed before it is filled and shown, so it does not jump on the screen. With no point given
  // the handler picks the place.
  SendDialogMessage(dialog, point ? kDlgPlace : kDlgChoosePlace, &place);
  // The order is fill, tool bar, show, shown. A 0 from kDlgFill or kDlgShow gives the dialog up;
  // the tool bar's answer is not looked at.
  bool filled = AskSimple(dialog, kDlgFill) != 0;
  if (filled) {
    DialogEvent bar;
    SendDialogMessage(dialog, kDlgToolBar, &bar);
    filled = AskSimple(dialog, kDlgShow) != 0;
    if (filled) AskSimple(dialog, kDlgShown);
  }
  if (!filled) {
    // kDlgClosing goes out on this path too, without the kDlgClose before it, so a handler must
    // release there what it took even if the dialog was half filled.
    AskSimple(dialog, kDlgClosing);
    ShowAlert(kDialogFailedAlert, 2);
    DestroyFrameworkDialog(dialog);
    return 0;
  }
  plat::ShowWindow(dialog, plat::SW_SHOW);
  AskSimple(dialog, kDlgAfterShow);
  return dialog;
}

plat::HWND OpenDialog(int16_t type, uint32_t parameter, const plat::POINT* point, plat::HWND after) {
  return RunDialog(type, parameter, point, 0, after);
}

void CloseDialogQuiet(plat::HWND dialog, uint32_t item, int32_t withCancel) {
  if (!RecordHandle(dialog)) return;
  // Moving the focus first makes the field being edited report its loss of focus, so the handler
  // can take in the last typed text before kDlgClose.
  if (const plat::HWND control = ItemOf(dialog, static_cast<int32_t>(item))) plat::SetFocus(control);
  if (item == 2 && withCancel) AskSimple(dialog, kDlgCancel, item);
  AskSimple(dialog, kDlgClose, item);
  AskSimple(dialog, kDlgClosing, item);
  if (const MemHandle block = RecordGet(dialog, kRecBlock)) {
    MemFree(block);
    // Zeroed at once, or WM_NCDESTROY would free the same block again.
    RecordSet(dialog, kRecBlock, 0);
  }
}

void DestroyFrameworkDialog(plat::HWND dialog) {
  if (!plat::IsWindow(dialog)) return;
  // The others are enabled before the window goes. If they were still disabled at that moment, the
  // system could hand the activation to another program.
  if (AskSimple(dialog, kDlgModeless) != kDlgStaysModeless) SetOthersEnabled(dialog, true);
  auto& open = fw().open;
  open.erase(std::remove(open.begin(), open.end(), dialog), open.end());
  DestroyListedWindow(dialog);
  // The window is gone by now: the handle in this message serves just to tell which dialog it was.
  Broadcast(kBroadcastClosed, dialog);
}

void CloseDialog(plat::HWND dialog, uint32_t item, int32_t withCancel) {
  CloseDialogQuiet(dialog, item, withCancel);
  DestroyFrameworkDialog(dialog);
}

void EndModalDialog(plat::HWND dialog, uint32_t item, plat::INT_PTR result, int32_t withCancel) {
  CloseDialogQuiet(dialog, item, withCancel);
  // Only marks the dialog as ended; the system removes the window after its procedure returns, so
  // the record still exists here.
  plat::EndDialog(dialog, result);
}

// The answers a type falls back on. Several cases send a further message to the same dialog
// instead of acting themselves, so a type can replace one step and keep the rest.
int32_t DefaultDialogHandler(int32_t message, DialogEvent* e, uint32_t) {
  if (!e) return 0;
  const plat::HWND d = e->dialog;
  switch (message) {
    case kDlgPlace: {
      plat::RECT r;
      GetWindowRectInMain(d, &r);
      const int32_t w = r.right - r.left, h = r.bottom - r.top;
      const plat::RECT client = ClientOfMain();
      int64_t x = e->x, y = e->y;
      // Right and bottom come first, then left and top, so a dialog too large for the window keeps
      // its upper left corner in view. In a client 800 wide, one of 300 asked for at 600 goes to
      // 500; one of 900 gets -100 and then 0. The 64-bit sums cannot overflow.
      if (x + w > client.right) x = static_cast<int64_t>(client.right) - w;
      if (y + h > client.bottom) y = static_cast<int64_t>(client.bottom) - h;
      if (x < client.left) x = client.left;
      if (y < client.top) y = client.top;
      MoveWindowInMain(d, static_cast<int32_t>(x), static_cast<int32_t>(y));
      return 0;
    }
    case kDlgChoosePlace: {
      plat::RECT r;
      GetWindowRectInMain(d, &r);
      const plat::RECT client = ClientOfMain();
      const int64_t cw = static_cast<int64_t>(client.right) - client.left;
      const int64_t ch = static_cast<int64_t>(client.bottom) - client.top;
      DialogEvent place = *e;
      // Centred across, with its middle a quarter of the way down: in a client of 800 by 600, a
      // dialog of 300 by 200 goes to 400 - 150 = 250 and 150 - 100 = 50. kDlgPlace then holds it
      // inside the window. The copy leaves the caller's event unchanged.
      place.x = static_cast<int32_t>(cw / 2 - (static_cast<int64_t>(r.right) - r.left) / 2);
      place.y = static_cast<int32_t>(ch / 4 - (static_cast<int64_t>(r.bottom) - r.top) / 2);
      return SendDialogMessage(d, kDlgPlace, &place);
    }
    case kDlgFill:
    case kDlgCancel:
    case 11:
    case kDlgLetCommand:
    case kDlgShowDefault:
      return 1;
    case kDlgShow:
      return AskSimple(d, kDlgShowDefault);
    case kDlgCommand: {
      // 1 and 499 close as OK, 2 and 498 as Cancel. The second number is still needed although
      // TranslateCommand turns a clicked 499 into 1: the default button's id can come through as
      // 499.
      if (e->item == 1 || e->item == 499) {
        if (IsModalFrameworkDialog(d)) EndModalDialog(d, e->item, 1, 0);
        else CloseDialog(d, e->item, 0);
      } else if (e->item == 2 || e->item == 498) {
        if (IsModalFrameworkDialog(d)) EndModalDialog(d, e->item, 2, 1);
        else CloseDialog(d, e->item, 1);
      }
      return 0;
    }
    case kDlgCloseBox: {
      // A missing item counts as disabled, so a dialog with neither OK button closes as Cancel.
      // Otherwise the close box means OK, and the dialog is asked first, as it is for a real
      // click.
      const bool okOff = !IsDialogItemEnabled(d, 1) && !IsDialogItemEnabled(d, 499);
      DialogEvent c;
      c.kind = kDlgEventClick;
      c.item = okOff ? 2 : 1;
      if (!okOff && !AskSimple(d, kDlgLetCommand, 1, kDlgEventClick)) return 0;
      SendDialogMessage(d, kDlgCommand, &c);
      return 0;
    }
    case kDlgPageChange:
      // The high half is sent to the bar, and just when the halves differ: 0x00030001 sends 3,
      // 0x00030003 nothing.
      if ((e->value >> 16) != (e->value & 0xFFFF))
        plat::SendMessageA(ItemOf(d, kToolBarItem), kToolBarPage, e->value >> 16, 0);
      return 1;
    case kDlgToolBar:
      return FillToolBar(e);
    default:
      break;
  }
  if (message >= 12 && message <= 21) return AskSimple(d, kDlgModeless) == kDlgStaysModeless ? 0 : 1;
  if (message >= kDlgEditFirst && message <= kDlgEditLast) {
    EditCommand(d, message);
    return 0;
  }
  return 0;
}

// ---- the program's modal dialogs and the font -----------------------------------------------------------

plat::LRESULT RunModalDialog(int32_t templateId, plat::HWND owner, DialogProc procedure, plat::LPARAM parameter) {
  // WindowListDialogProc reads the number when the window starts. A modal dialog may start another
  // from inside this call, so the outer number is put back.
  const int32_t saved = fw().modalTemplate;
  fw().modalTemplate = templateId;
  const plat::LRESULT r = plat::DialogBoxParamA(0, plat::MAKEINTRESOURCEA(static_cast<plat::WORD>(templateId)),
                                                owner ? owner : PresentationWindow(), procedure, parameter);
  fw().modalTemplate = saved;
  return r;
}

// Does the listing and nothing else. The 0 says the message was not dealt with, so the system's
// default handling goes on.
plat::LRESULT WindowListDialogProc(plat::HWND dialog, plat::UINT message, plat::WPARAM, plat::LPARAM lParam) {
  if (message == plat::WM_INITDIALOG)
    WindowListAdd(dialog, static_cast<uint16_t>(fw().modalTemplate), static_cast<uint32_t>(lParam));
  else if (message == plat::WM_DESTROY)
    WindowListRemove(dialog);
  return 0;
}

void ApplyDialogFont(plat::HWND dialog) {
  const plat::UINT cp = plat::GetACP();
  // The code pages of Chinese (936 and 950) and Korean (949 and 1361); on other systems the
  // template's font stays.
  const bool doubleByte = cp == 936 || cp == 949 || cp == 950 || cp == 1361;
  if (!dialog || !doubleByte) return;
  Framework& f = fw();
  if (!f.dialogFont) {
    plat::LOGFONTA lf{};
    plat::GetObjectA(plat::GetStockObject(plat::DEFAULT_GUI_FONT), sizeof lf, &lf);
    // A negative height asks for characters 12 units high, not counting the internal leading.
    lf.lfHeight = -12;
    lf.lfWeight = 0;
    lf.lfItalic = 0;
    plat::CHARSETINFO ci{};
    // With TCI_SRCCODEPAGE the first argument is the code page itself in a pointer's place, not an
    // address, hence the cast. A character set the stock font already names is kept.
    if ((lf.lfCharSet == 0 || lf.lfCharSet == plat::DEFAULT_CHARSET) &&
        plat::TranslateCharsetInfo(reinterpret_cast<plat::DWORD*>(static_cast<uintptr_t>(cp)), &ci, plat::TCI_SRCCODEPAGE))
      lf.lfCharSet = static_cast<plat::BYTE>(ci.ciCharset);
    f.dialogFont = plat::CreateFontIndirectA(&lf);
  }
  // If the font could not be made the dialog keeps its own, and the next dialog tries again.
  if (!f.dialogFont) return;
  plat::SendMessageA(dialog, plat::WM_SETFONT, static_cast<plat::WPARAM>(f.dialogFont), 0);
  // Goes through the direct children; a control inside another control is not reached.
  for (plat::HWND c = plat::GetWindow(dialog, plat::GW_CHILD); c; c = plat::GetWindow(c, plat::GW_HWNDNEXT))
    plat::SendMessageA(c, plat::WM_SETFONT, static_cast<plat::WPARAM>(f.dialogFont), 0);
}

// ---- geometry ------------------------------------------------------------------------------------------

void GetWindowRectInMain(plat::HWND window, plat::RECT* out) {
  if (!out) return;
  *out = {0, 0, 0, 0};
  if (!window || !plat::GetWindowRect(window, out)) return;
  // A rectangle is mapped as its two corner points. With no main window the result stays in screen
  // coordinates.
  if (PresentationWindow()) plat::MapWindowPoints(0, PresentationWindow(), reinterpret_cast<plat::POINT*>(out), 2);
}

void MoveWindowInMain(plat::HWND window, int32_t x, int32_t y) {
  if (!window) return;
  plat::POINT p{x, y};
  if (PresentationWindow()) plat::ClientToScreen(PresentationWindow(), &p);
  const bool child = (static_cast<plat::DWORD>(plat::GetWindowLongA(window, plat::GWL_STYLE)) & plat::WS_CHILD) != 0;
  // SetWindowPos wants a child's place relative to its parent and a top-level window's on the
  // screen, so the point goes from the main window to the screen and, for a child, on into the
  // parent.
  if (child && plat::GetParent(window)) plat::ScreenToClient(plat::GetParent(window), &p);
  plat::SetWindowPos(window, 0, p.x, p.y, 0, 0, plat::SWP_NOSIZE | plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
}

// ---- items ---------------------------------------------------------------------------------------------

void EnableDialogItem(plat::HWND dialog, int32_t item, int32_t enable) {
  if (const plat::HWND c = ItemOf(dialog, item)) plat::EnableWindow(c, enable ? 1 : 0);
}
int32_t IsDialogItemEnabled(plat::HWND dialog, int32_t item) {
  const plat::HWND c = ItemOf(dialog, item);
  return c && plat::IsWindowEnabled(c) ? 1 : 0;
}
void ShowDialogItem(plat::HWND dialog, int32_t item, int32_t show) {
  if (const plat::HWND c = ItemOf(dialog, item)) plat::ShowWindow(c, show ? plat::SW_SHOW : plat::SW_HIDE);
}
void GetDialogItemRect(plat::HWND dialog, int32_t item, plat::RECT* out) {
  if (!out) return;
  *out = {0, 0, 0, 0};
  const plat::HWND c = ItemOf(dialog, item);
  if (!c || !plat::GetWindowRect(c, out)) return;
  plat::MapWindowPoints(0, dialog, reinterpret_cast<plat::POINT*>(out), 2);
}
uint64_t GetDialogItemOrigin(plat::HWND dialog, int32_t item) {
  if (!ItemOf(dialog, item)) return 0;
  plat::RECT r;
  GetDialogItemRect(dialog, item, &r);
  // The left edge is the low half and the top the high half: 10 and 20 give 0x000000140000000A.
  // The casts to 32 bits keep a negative left from spilling its sign into the top. A missing item
  // gives 0, the same as an item at the corner.
  return static_cast<uint32_t>(r.left) | (static_cast<uint64_t>(static_cast<uint32_t>(r.top)) << 32);
}
void MoveDialogItem(plat::HWND dialog, int32_t item, const plat::RECT* r) {
  if (const plat::HWND c = ItemOf(dialog, item); c && r)
    plat::MoveWindow(c, r->left, r->top, r->right - r->left, r->bottom - r->top, 1);
}
void SetDialogItemText(plat::HWND dialog, int32_t item, const char* text) {
  if (ItemOf(dialog, item)) plat::SetDlgItemTextA(dialog, item, text ? text : "");
}
int32_t GetDialogItemText(plat::HWND dialog, int32_t item, char* buffer, int32_t size) {
  // Emptied before the tests, so the caller has a valid text even when the item is missing.
  if (buffer && size > 0) buffer[0] = '\0';
  if (!ItemOf(dialog, item) || !buffer || size <= 0) return 0;
  return static_cast<int32_t>(plat::GetDlgItemTextA(dialog, item, buffer, size));
}
void SelectDialogItemText(plat::HWND dialog, int32_t item, int32_t start, int32_t end) {
  const plat::HWND c = ItemOf(dialog, item);
  if (!c) return;
  plat::SendMessageA(c, kEmSetSel, static_cast<plat::WPARAM>(start), end);
  plat::SendMessageA(c, kEmScrollCaret, 0, 0);
}
void SendItemMessage1025(plat::HWND dialog, int32_t item, plat::WPARAM word) {
  if (const plat::HWND c = ItemOf(dialog, item)) plat::SendMessageA(c, 1025, word, 0);
}
int32_t AddListItem(plat::HWND dialog, int32_t item, const char* text, uint32_t data) {
  const plat::HWND c = ItemOf(dialog, item);
  if (!c) return 0;
  const bool list = IsListClass(c);
  const plat::LRESULT at = plat::SendMessageA(c, list ? plat::LB_ADDSTRING : plat::CB_ADDSTRING, 0,
                                              reinterpret_cast<plat::LPARAM>(text ? text : ""));
  // Both error codes are negative. A sorted list returns the place where the text landed, so the
  // data must go to that row and not to the end; a later addition can move the row.
  if (at < 0) return 0;
  plat::SendMessageA(c, list ? plat::LB_SETITEMDATA : plat::CB_SETITEMDATA, static_cast<plat::WPARAM>(at), data);
  return static_cast<int32_t>(at + 1);
}
uint32_t GetListItemData(plat::HWND dialog, int32_t item, int32_t index) {
  const plat::HWND c = ItemOf(dialog, item);
  if (!c || index < 1) return 0;
  const plat::LRESULT v = plat::SendMessageA(c, IsListClass(c) ? plat::LB_GETITEMDATA : plat::CB_GETITEMDATA,
                                             static_cast<plat::WPARAM>(index - 1), 0);
  // A failed call and a stored 0 look alike to the caller.
  return v == plat::LB_ERR ? 0 : static_cast<uint32_t>(v);
}
int32_t GetListSelection(plat::HWND dialog, int32_t item) {
  const plat::HWND c = ItemOf(dialog, item);
  if (!c) return 0;
  if (!IsListClass(c)) {
    const plat::LRESULT i = plat::SendMessageA(c, plat::CB_GETCURSEL, 0, 0);
    return i < 0 ? 0 : static_cast<int32_t>(i + 1);
  }
  // In a list that allows several selections LB_GETCURSEL names the row with the focus, selected
  // or not, so a single selected row is asked for by itself. In a single-selection list the count
  // is an error, and the last call answers.
  if (plat::SendMessageA(c, plat::LB_GETSELCOUNT, 0, 0) == 1) {
    int32_t index = -1;
    if (plat::SendMessageA(c, plat::LB_GETSELITEMS, 1, reinterpret_cast<plat::LPARAM>(&index)) == 1 && index >= 0)
      return index + 1;
  }
  const plat::LRESULT i = plat::SendMessageA(c, plat::LB_GETCURSEL, 0, 0);
  return i < 0 ? 0 : static_cast<int32_t>(i + 1);
}
void SetListSelection(plat::HWND dialog, int32_t item, int32_t index) {
  if (const plat::HWND c = ItemOf(dialog, item))
    plat::SendMessageA(c, IsListClass(c) ? plat::LB_SETCURSEL : plat::CB_SETCURSEL, static_cast<plat::WPARAM>(index - 1), 0);
}
int32_t GetListSelectionCount(plat::HWND dialog, int32_t item) {
  const plat::HWND c = ItemOf(dialog, item);
  if (!c) return 0;
  const plat::LRESULT n = plat::SendMessageA(c, plat::LB_GETSELCOUNT, 0, 0);
  // A list that allows one selection answers with an error here, which comes back as 0 even when a
  // row is selected.
  return n > 0 ? static_cast<int32_t>(n) : 0;
}
void ClearList(plat::HWND dialog, int32_t item) {
  if (const plat::HWND c = ItemOf(dialog, item))
    plat::SendMessageA(c, IsListClass(c) ? plat::LB_RESETCONTENT : plat::CB_RESETCONTENT, 0, 0);
}
void SetDialogItemRedraw(plat::HWND dialog, int32_t item, int32_t on) {
  const plat::HWND c = ItemOf(dialog, item);
  if (!c) return;
  plat::SendMessageA(c, plat::WM_SETREDRAW, on ? 1 : 0, 0);
  // Changes made while drawing was off are not shown by turning it on, so the whole control is
  // repainted at once.
  if (on) {
    plat::InvalidateRect(c, nullptr, 1);
    plat::UpdateWindow(c);
  }
}
int32_t GetDefaultButtonId(plat::HWND dialog) {
  if (!dialog) return 0;
  for (plat::HWND c = plat::GetWindow(dialog, plat::GW_CHILD); c; c = plat::GetWindow(c, plat::GW_HWNDNEXT)) {
    if (!SameClass(c, "button")) continue;
    // The type is a number in the style's low bits, not a flag, so it is masked and compared
    // whole. The first match in child order is returned, and 0 means none.
    if ((static_cast<plat::DWORD>(plat::GetWindowLongA(c, plat::GWL_STYLE)) & plat::BS_TYPEMASK) == plat::BS_DEFPUSHBUTTON)
      return plat::GetDlgCtrlID(c);
  }
  return 0;
}

void InstallDialogFrameworkServices() {
  // FrameworkProc and the Open dialog's hook reach the font code through Shell(), so these entries
  // must be in place before a dialog is made.
  ShellServices& s = Shell();
  s.RunModalDialog = RunModalDialog;
  s.WindowListDialogProc = WindowListDialogProc;
  s.ApplyDialogFont = ApplyDialogFont;
  s.OpenDialog = OpenDialog;
  s.CloseDialog = CloseDialog;
  s.DefaultDialogHandler = DefaultDialogHandler;
  s.DialogUserData = DialogUserData;
  s.CurrentModelessDialog = CurrentModelessDialog;
  s.EnableDialogItem = EnableDialogItem;
  s.ShowDialogItem = ShowDialogItem;
  s.GetDialogItemRect = GetDialogItemRect;
  s.MoveDialogItem = MoveDialogItem;
  s.SetDialogItemText = SetDialogItemText;
  s.SelectDialogItemText = SelectDialogItemText;
  s.GetDialogItemText = GetDialogItemText;
  s.AddListItem = AddListItem;
  s.GetListItemData = GetListItemData;
  s.GetListSelection = GetListSelection;
  s.SetListSelection = SetListSelection;
  s.ClearList = ClearList;
  s.SetDialogItemRedraw = SetDialogItemRedraw;
}
