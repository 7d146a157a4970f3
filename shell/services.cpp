// The application shell's service table with its "nothing there" defaults.
#include "shell/services.h"

#include <cstring>

#include "platform/dialog.h"
#include "platform/input.h"
#include "platform/mem.h"
#include "platform/message.h"
#include "platform/resource.h"

namespace {

// Fills the program-wide service table with defaults, so code below the shell can call through its
// function pointers before the real shell has replaced them. The constructor points the entries at
// small stateless functions, and Shell() hands out the one table they live in. Most defaults
// report absence through the return value, and those with an output parameter usually clear it, so
// a caller that ignores the result still reads defined data. A few do real work because they need
// only the platform or arithmetic: the settings default, modal dialogs, the mouse button test,
// rectangle centring and handle freeing.
int32_t EmptyText(char* buffer, int32_t size) {
  if (buffer && size > 0) buffer[0] = '\0';
  return 0;
}

plat::LRESULT NoDialogProc(plat::HWND, plat::UINT, plat::WPARAM, plat::LPARAM) { return 0; }

}  // namespace

// The header initialises the function pointers to null and this body then assigns each of them, so
// callers can call without testing first. The lambdas capture nothing, which is what lets them
// convert to plain function pointers. An entry added to the header without a default here would
// stay null and crash on its first early call.
ShellServices::ShellServices() {
  // No settings file: the default, cut to the buffer.
  ProfileGetString = [](char* buffer, int32_t size, const char*, const char*, const char* value) -> int32_t {
    // This test must come first: with a size of 0, size - 1 would turn into a huge unsigned limit
    // below and the copy would run past the buffer.
    if (!buffer || size <= 0) return 0;
    size_t n = value ? std::strlen(value) : 0;
    // One byte is kept for the terminator. With size 4 and the default "hello", n drops from 5 to
    // 3, the buffer holds "hel" and the result is 3, the length actually stored.
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    if (n) std::memcpy(buffer, value, n);
    buffer[n] = '\0';
    return static_cast<int32_t>(n);
  };

  // The program's dialogs are its own resources, so they can run before the shell is there: an alert
  // raised during start-up is still shown (headless, the platform answers it by script or default).
  RunModalDialog = [](int32_t id, plat::HWND owner, DialogProc procedure, plat::LPARAM parameter) -> plat::LRESULT {
    // The id travels in the low 16 bits of a resource pointer, so only ids up to 65535 survive the
    // cast. Instance 0 makes the platform look for the template in the program's own module.
    return plat::DialogBoxParamA(0, plat::MAKEINTRESOURCEA(static_cast<plat::WORD>(id)), owner, procedure, parameter);
  };
  // A dialog procedure that answers 0 tells the dialog manager the message was not handled, so its
  // normal processing goes on.
  WindowListDialogProc = NoDialogProc;
  WindowListOwnerOf = [](plat::HWND) -> plat::LPARAM { return 0; };
  ApplyDialogFont = [](plat::HWND) {};
  // The 0 handle is how a caller learns that no dialog was opened.
  OpenDialog = [](int16_t, uint32_t, const plat::POINT*, plat::HWND) -> plat::HWND { return 0; };
  CloseDialog = [](plat::HWND, uint32_t, int32_t) {};
  DefaultDialogHandler = [](int32_t, DialogEvent*, uint32_t) -> int32_t { return 0; };
  DialogUserData = [](plat::HWND) -> void* { return nullptr; };
  CurrentModelessDialog = []() -> plat::HWND { return 0; };
  EnableDialogItem = [](plat::HWND, int32_t, int32_t) {};
  ShowDialogItem = [](plat::HWND, int32_t, int32_t) {};
  // The rectangle is emptied rather than left alone because the function returns nothing that
  // could signal a missing item.
  GetDialogItemRect = [](plat::HWND, int32_t, plat::RECT* out) {
    if (out) *out = {0, 0, 0, 0};
  };
  MoveDialogItem = [](plat::HWND, int32_t, const plat::RECT*) {};
  SetDialogItemText = [](plat::HWND, int32_t, const char*) {};
  SelectDialogItemText = [](plat::HWND, int32_t, int32_t, int32_t) {};
  // Needs a wrapper because the entry takes a dialog and an item as well; GetPieceTitle has the
  // helper's exact signature and takes it directly.
  GetDialogItemText = [](plat::HWND, int32_t, char* buffer, int32_t size) -> int32_t { return EmptyText(buffer, size); };
  AddListItem = [](plat::HWND, int32_t, const char*, uint32_t) -> int32_t { return 0; };
  GetListItemData = [](plat::HWND, int32_t, int32_t) -> uint32_t { return 0; };
  // List rows count from 1, so 0 means no selection and not the first row.
  GetListSelection = [](plat::HWND, int32_t) -> int32_t { return 0; };
  SetListSelection = [](plat::HWND, int32_t, int32_t) {};
  ClearList = [](plat::HWND, int32_t) {};
  SetDialogItemRedraw = [](plat::HWND, int32_t, int32_t) {};
  // Answers like a cancelled dialog, leaving the request untouched. The leading :: is needed
  // because the table has a member of the same name as the request type, which would otherwise be
  // found first.
  ChooseFile = [](::FileDialogRequest*, const char*) -> int32_t { return 0; };
  FileDialogRequest = [](plat::HWND) -> ::FileDialogRequest* { return nullptr; };
  FileDialogHookProc = NoDialogProc;
  PumpOneMessage = []() -> int32_t { return kPumpEmpty; };
  // The button's state is the layer's: held now, and no release or double click waiting in the queue.
  MouseStillDown = []() -> int32_t {
    // Only the top bit means "down now"; the low bit must be masked off because it can report an
    // earlier press.
    if (!(plat::GetAsyncKeyState(plat::VK_LBUTTON) & 0x8000)) return 0;
    plat::MSG m;
    // A queued release ends the drag even if the button has since been pressed again, which the
    // key state alone would miss. PM_NOREMOVE leaves the message for the normal pump to deliver.
    return plat::PeekMessageA(&m, 0, plat::WM_LBUTTONUP, plat::WM_LBUTTONDBLCLK, plat::PM_NOREMOVE) ? 0 : 1;
  };
  // Answers 0 without handing the message to the platform's default window procedure.
  MainWndProc = NoDialogProc;
  IsCloseRequested = []() -> int32_t { return 0; };
  PostCloseMainWindow = []() -> int32_t { return 0; };
  RequestClose = [] {};

  // Pure geometry: the rectangle keeps its size with its centre on the point.
  CentreRectOnPoint = [](plat::RECT* r, plat::POINT p) {
    if (!r) return;
    // Widened to 64 bits before subtracting, so a rectangle spanning most of the 32-bit range does
    // not overflow.
    const int64_t w = static_cast<int64_t>(r->right) - r->left;
    const int64_t h = static_cast<int64_t>(r->bottom) - r->top;
    // Right and bottom are derived from the new left and top, so halving never changes the size. A
    // rectangle 5 wide centred on x = 10 gets left 10 - 2 = 8 and right 13.
    r->left = static_cast<int32_t>(p.x - w / 2);
    r->top = static_cast<int32_t>(p.y - h / 2);
    r->right = static_cast<int32_t>(r->left + w);
    r->bottom = static_cast<int32_t>(r->top + h);
  };
  MoveWindowTo = [](plat::HWND, int32_t, int32_t) {};
  SizeWindowTo = [](plat::HWND, int32_t, int32_t) {};
  GetWindowRectInParent = [](plat::HWND, plat::RECT* out) {
    if (out) *out = {0, 0, 0, 0};
  };
  GetClientSize = [](plat::HWND) -> plat::SIZE { return {0, 0}; };
  GetClientRectInto = [](plat::HWND, plat::RECT* out) {
    if (out) *out = {0, 0, 0, 0};
  };
  TextExtentWidth = [](plat::HDC, const char*, int32_t) -> int32_t { return 0; };
  GetSystemMetricsMM = [](int32_t) -> int32_t { return 0; };
  GetWindowFrameMargins = [](plat::HWND, int32_t* margins) {
    // The caller must supply room for four integers; only a null pointer is checked.
    if (margins) margins[0] = margins[1] = margins[2] = margins[3] = 0;
  };
  IsMenuBarShown = []() -> int32_t { return 0; };
  MenuBarHeight = []() -> int32_t { return 0; };
  SetFocusWindow = [](plat::HWND) {};
  SpecSetAppDataFolder = [](FileSpec*, int32_t) -> int32_t { return 2; };  // no such folder
  // The name is emptied as well as the error returned, so a caller that shows the buffer anyway
  // shows nothing.
  GetPieceFileName = [](char* buffer, int32_t size, int32_t) -> int32_t {
    if (buffer && size > 0) buffer[0] = '\0';
    return 7004;
  };
  SetScrollBarLook = [](int32_t) {};
  GetScrollBarLook = []() -> int32_t { return 0; };
  // Handle 0 means no bar, and the other scroll bar defaults ignore the handle they are given.
  ScrollBarCreate = [](plat::HWND, int32_t, int32_t, int32_t, int32_t, ScrollBarCallback, uint32_t, uint32_t,
                       uint32_t) -> uint32_t { return 0; };
  ScrollBarSetRange = [](uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {};
  ScrollBarSetPosition = [](uint32_t, int32_t, int32_t) -> int32_t { return 0; };
  ScrollBarGetPosition = [](uint32_t) -> int32_t { return 0; };
  ScrollBarSetRect = [](uint32_t, int32_t, int32_t, int32_t, int32_t) {};
  ScrollBarGetRect = [](uint32_t, plat::RECT* out) {
    if (out) *out = plat::RECT{0, 0, 0, 0};
  };
  ScrollBarSetVisible = [](uint32_t, int32_t) {};
  ScrollBarSetOwner = [](uint32_t, plat::HWND) {};
  ScrollBarDraw = [](uint32_t, plat::HDC) {};
  ScrollBarMouseDown = [](uint32_t, int32_t, int32_t) -> int32_t { return 0; };

  CreateVideoWindow = [](uint32_t) {};
  DestroyVideoWindow = [] {};
  GetVideoOverlayWord = []() -> uint32_t { return 0; };
  SetVideoOverlayWord = [](uint32_t) {};
  WaitCursorBegin = [] {};
  WaitCursorIdle = [] {};
  WaitCursorEnd = [] {};
  // 0 reports that no window was opened. The pump default also gives 0, so a long job that polls
  // it for cancelling runs to its end.
  ProgressDialogOpen = [](const char*, int32_t, int32_t, int32_t, int32_t) -> int32_t { return 0; };
  ProgressDialogSetTitle = [](const char*) {};
  ProgressDialogSetText = [](const char*) {};
  ProgressDialogSetPosition = [](int32_t, const char*) {};
  ProgressDialogPump = []() -> int32_t { return 0; };
  ProgressDialogClose = [] {};

  // Here a non-zero result is the failure, the opposite of ResolveFileSpec below, where 0 means
  // not found.
  OpenPiece = [](FileSpec*, FileSpec*, uint32_t, int32_t) -> int32_t { return static_cast<int32_t>(plat::ERROR_FILE_NOT_FOUND); };
  OpenPieceFile = [](OpenFileRecord*, int32_t, int32_t, int32_t) -> int32_t { return static_cast<int32_t>(plat::ERROR_FILE_NOT_FOUND); };
  ResolveFileSpec = [](FileSpec*, FileSpec** found) -> int32_t {
    if (found) *found = nullptr;
    return 0;
  };
  GetPieceTitle = EmptyText;
  SpecSetProgramFolder = [](FileSpec*) -> int32_t { return 0; };
  SpecSetWindowsFolder = [](FileSpec*) -> int32_t { return 0; };
  SpecSetSystemFolder = [](FileSpec*) -> int32_t { return 0; };
  // Gives an empty literal and not null, so the result can be used as text at once; it must not be
  // written to or freed.
  OsErrorToMessage = [](int32_t) -> const char* { return ""; };
  // A movable handle is a platform global-memory handle: freeing needs no shell.
  HandleFree = [](MemHandle h) {
    if (h) plat::GlobalFree(h);
  };

  // Leaves the runtime flag words alone, so the MMX "tested" bit is not set by this default.
  DetectMmx = [] {};
  ReportRuntimeFlags = [] {};

  PrinterSetup = []() -> int32_t { return 0; };
  PrintWindowImage = [](int32_t) -> int32_t { return 0; };

  SendTargetRequest = [](int32_t, int32_t, Value*, TargetReply* reply) -> int32_t {
    // The status goes both into the reply and back as the result, so either can be checked. The
    // reply's result and message are not written.
    if (reply) reply->status = kTargetErrNoWindow;
    return kTargetErrNoWindow;
  };

  SymbolHotspotX = [](int32_t) -> int32_t { return 0; };
  SymbolHotspotY = [](int32_t) -> int32_t { return 0; };
  DrawSymbol = [](plat::HDC, int32_t, plat::DWORD, int32_t, int32_t) {};
  DrawResourceBitmap = [](plat::HDC, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                          int32_t) {};

  MenuCreate = [](MenuRecord* record, uint32_t, int32_t) -> int32_t {
    // Resetting the record leaves zero handles in it, so whatever it held before is not mistaken
    // for a menu.
    if (record) *record = MenuRecord{};
    return 0;
  };
  MenuBarFree = [](MenuRecord*) {};
  MenuAppendItem = [](MenuRecord*, int32_t, int32_t, uint16_t, const char*, uint32_t, MenuRecord*) -> int32_t {
    return 0;
  };
  MenuFromSystemMenu = [](MenuRecord*) -> int32_t { return 0; };
  MenuHasItem = [](MenuRecord*, int32_t) -> int32_t { return 0; };
  MenuItemState = [](MenuRecord*, int32_t) -> uint16_t { return 0; };
  MenuItemEnable = [](MenuRecord*, int32_t, uint16_t) {};
  MenuDeleteItem = [](MenuRecord*, int32_t) -> int32_t { return -1; };
  MenuItemReplace = [](MenuRecord*, int32_t, MenuRecord*) {};
  MenuClear = [](MenuRecord*) {};
  MenuGetSubMenu = [](MenuRecord*, int32_t, MenuRecord* out) -> int32_t {
    if (out) *out = MenuRecord{};
    return 0;
  };
  // Returns 1 without calling the function once, as there are no items to visit.
  MenuForEachItem = [](MenuRecord*, MenuItemFunction, void*, void*) -> int32_t { return 1; };
  MenuFindShortcut = [](MenuRecord*, uint32_t) -> int32_t { return 0; };
  MenuAttach = [](MenuRecord*, plat::HWND) {};
  MenuDetach = [](MenuRecord*, plat::HWND) {};
  MenuRedraw = [](MenuRecord*, plat::HWND) {};
  GetWindowMenu = [](plat::HWND) -> plat::HMENU { return 0; };
  DestroyMenuSafe = [](plat::HMENU) {};
  SetMenuBarShown = [](int32_t, int32_t) {};
  WindowFitsScreen = [](int32_t, int32_t) -> int32_t { return 0; };
  CreateCoverWindow = [](plat::HWND) -> plat::HWND { return 0; };
  RestoreMainWindow = [] {};
  MaximizeMainWindow = [] {};
  ShowAboutBox = [](int32_t) {};

  BuildDisplay = [](int32_t, Value*) -> int32_t { return 1; };
}

// The table is built on the first call, so even the initialisers of other files' globals can use
// it. Callers get a reference to the one instance, and an entry replaced through it changes for
// the whole program. Only the construction is guarded between threads; later replacements are not.
ShellServices& Shell() {
  static ShellServices table;
  return table;
}
