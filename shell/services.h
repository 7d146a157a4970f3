// What the application shell offers the subsystems below it: the runtime flag words, the running piece,
// the settings file, modal dialogs and the message pump, window geometry, the wait cursor, the authoring
// target's requests and the folders of the program.
//
// The shell fills Shell() at start-up; until then every entry answers "nothing there" (no window, no
// settings file, no piece). Tests replace entries with fakes (tests/support/services_fake.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/mem32_w.h"
#include "platform/core.h"

struct FileSpec;  // file spec (base/fsp_w.h)
struct Value;     // expression value (expr/)

// Runtime flag word A and B bits.
constexpr uint32_t kRuntimeANoLibraryLinks = 1u << 8;  // from the piece's header: link resolution off
constexpr uint32_t kRuntimeAReported = 0x2000;          // set by ReportRuntimeFlags
constexpr uint32_t kRuntimeBMmxTested = 1u << 3;
constexpr uint32_t kRuntimeBMmxPresent = 1u << 4;

// An open piece or library: {spec, second spec, world}.
struct OpenFileRecord {
  FileSpec* spec = nullptr;
  FileSpec* secondSpec = nullptr;
  int32_t world = 0;
};

using DialogProc = plat::LRESULT (*)(plat::HWND dialog, plat::UINT message, plat::WPARAM wParam,
                                     plat::LPARAM lParam);

// A standard Open dialog request.
struct FileDialogRequest {
  uint16_t templateId = 0;   // 1001 for Find Library; 0 means 1000
  DialogProc hook = nullptr;  // null: the default hook procedure
  const char* filters = nullptr;  // a filter text when filterIndex is 0 (its last character separates)
  FileSpec* chosen = nullptr;  // the chosen file after a result of 1
  uint32_t titleIndex = 0;     // string-table entry 1264 + index of the title format, or 0
  const char* title = nullptr;  // a title format when titleIndex is 0
  uint32_t filterIndex = 0;    // string-table entry 6758 + index of the filter text, or 0
  const char* initialName = nullptr;
  // 0 no folder memory; 1 to 4 the [Directory] value "Courses", "Packages", "Libraries", "Movies"; 11 the
  // program folder.
  uint32_t folderKind = 0;
  uint32_t ownExtension = 0;    // non-zero: the default extension is entry 1472 + extensionIndex
  uint32_t extensionIndex = 0;
};
constexpr uint16_t kFindLibraryTemplate = 1001;

// A menu record (shell/menus.h): a menu handle and the tagged block of its 74-byte item records.
struct MenuRecord {
  plat::HMENU menu = 0;
  MemHandle items = 0;
  uint32_t owner = 0;
  uint32_t reserved = 0;
  uint32_t width = 0;  // the next item's left edge
};
using MenuItemFunction = int32_t (*)(int32_t id, MenuRecord* record, void* a, void* b);

// The answer of the authoring tool's target window.
struct TargetReply {
  Value* result = nullptr;  // filled when not null
  char* message = nullptr;  // filled when not null
  int32_t messageSize = 0;
  int32_t status = 0;
};
constexpr uint32_t kTargetCopyDataCode = 1226;
constexpr int32_t kTargetErrNoWindow = 18;
constexpr int32_t kTargetErrWrongClass = 48;

// PumpOneMessage results.
constexpr int32_t kPumpEmpty = 0;
constexpr int32_t kPumpDispatched = 1;  // also a pending maximise request
constexpr int32_t kPumpCloseRequest = 2;

// The dialog framework's types (the template of the same number, + 3000 on the newer shell) and the event
// block its handlers get, zeroed for every message.
constexpr int16_t kDialogTypeFirst = 100;
constexpr int16_t kDialogTypeCount = 3;  // 100, 101 Find Word; 102 Recent Pages
struct DialogEvent {
  uint16_t type = 0;
  plat::HWND dialog = 0;
  uint32_t parameter = 0;  // given when the dialog was opened
  int32_t x = 0, y = 0;    // or a rectangle's left and top
  uint32_t item = 0;
  uint32_t item2 = 0;
  uint32_t kind = 0;  // message 10's event kind
  uint32_t word = 0;
  uint32_t value = 0;     // the additional value
  void* data = nullptr;   // the message's own data (a MINMAXINFO part)
};
// Event kinds of message 10 (the others by the control's class: 10 to 13).
enum : uint32_t {
  kDlgEventClick = 2,
  kDlgEventDoubleClick = 3,
  kDlgEventChange = 4,
  kDlgEventFocus = 5,
  kDlgEventUnfocus = 6,
  kDlgEventMeasure = 8,  // the answer is an owner-drawn list's or combo's row height
  kDlgEventDraw = 9,     // the event's data is a DialogDrawItem
};
// The drawing block of an owner-drawn item (message 10, event kind 9; the event's item is the control's id).
struct DialogDrawItem {
  int32_t row = -1;  // the list or combo row, -1 for none
  bool selected = false;
  bool focus = false;
  bool field = false;  // a combo's own field rather than a dropped row
  plat::RECT rect{0, 0, 0, 0};
  plat::HDC dc = 0;
  uint32_t data = 0;  // the row's data word
  char text[256] = {};  // the row's text of a list or combo, at most 255 characters
};
// handler(framework message, event block) -> the message's answer.
using DialogHandler = int32_t (*)(int32_t message, DialogEvent* event);

// The runtime's own scroll bar (a ScrollBar block's handle): its change callback gets the bar, the position in
// pixels, the notify flag (set while the mouse tracks it) and the callback data.
using ScrollBarCallback = void (*)(uint32_t bar, int32_t position, int32_t notify, uint32_t data);

struct ShellServices {
  ShellServices();  // the defaults

  // Program-wide words the shell keeps: the RuntimeFlags words A and B.
  uint32_t RuntimeFlagsA = 0;
  uint32_t RuntimeFlagsB = 0x400;
  // Kept by ParseWizardCommandLine.
  int32_t TargetIcon = 0;  // "-TARGETICON", 0 when absent
  plat::HWND TargetWindow = 0;  // "-TARGETWINDOW"
  int32_t CmdTargetIcon = 0;  // the copies for "-CMD" mode
  plat::HWND CmdTargetWindow = 0;
  int32_t CommandMode = 0;
  OpenFileRecord RunningPieceRecord;  // the running piece's open-file record
  int32_t RunningPieceWorld = 0;      // the running piece's world number
  // Set by OpenPiece.
  FileSpec* OpenPieceSpec = nullptr;  // the open piece's spec, read by the file layer
  uint16_t OpenPieceSlot = 0;         // the piece's record-file slot (1 when open)
  int32_t RecoveryPointSet = 0;       // non-zero once WinMain's recovery point exists
  plat::HWND MainWindowHandle = 0;    // the program's main window, 0 before it exists

  // Settings file: the value into buffer, or the default when the file, section or key is missing.
  int32_t (*ProfileGetString)(char* buffer, int32_t size, const char* section, const char* key,
                              const char* defaultValue) = nullptr;

  // Dialogs and the message pump.
  plat::LRESULT (*RunModalDialog)(int32_t templateId, plat::HWND owner, DialogProc procedure,
                                  plat::LPARAM parameter) = nullptr;  // -1 when it cannot be created
  plat::LRESULT (*WindowListDialogProc)(plat::HWND dialog, plat::UINT message, plat::WPARAM wParam,
                                        plat::LPARAM lParam) = nullptr;
  plat::LPARAM (*WindowListOwnerOf)(plat::HWND window) = nullptr;
  void (*ApplyDialogFont)(plat::HWND dialog) = nullptr;
  // The dialog framework: what the type handlers (DialogHandlers()) call. Without the framework no dialog
  // opens.
  plat::HWND (*OpenDialog)(int16_t type, uint32_t parameter, const plat::POINT* point, plat::HWND after) = nullptr;
  void (*CloseDialog)(plat::HWND dialog, uint32_t item, int32_t withCancel) = nullptr;
  int32_t (*DefaultDialogHandler)(int32_t message, DialogEvent* event, uint32_t parameter) = nullptr;
  void* (*DialogUserData)(plat::HWND dialog) = nullptr;
  plat::HWND (*CurrentModelessDialog)() = nullptr;
  void (*EnableDialogItem)(plat::HWND dialog, int32_t item, int32_t enable) = nullptr;
  void (*ShowDialogItem)(plat::HWND dialog, int32_t item, int32_t show) = nullptr;
  void (*GetDialogItemRect)(plat::HWND dialog, int32_t item, plat::RECT* out) = nullptr;
  void (*MoveDialogItem)(plat::HWND dialog, int32_t item, const plat::RECT* rect) = nullptr;
  void (*SetDialogItemText)(plat::HWND dialog, int32_t item, const char* text) = nullptr;
  void (*SelectDialogItemText)(plat::HWND dialog, int32_t item, int32_t start, int32_t end) = nullptr;
  int32_t (*GetDialogItemText)(plat::HWND dialog, int32_t item, char* buffer, int32_t size) = nullptr;
  int32_t (*AddListItem)(plat::HWND dialog, int32_t item, const char* text, uint32_t data) = nullptr;  // 1-based, 0
  uint32_t (*GetListItemData)(plat::HWND dialog, int32_t item, int32_t index) = nullptr;
  int32_t (*GetListSelection)(plat::HWND dialog, int32_t item) = nullptr;  // 1-based, 0 none
  void (*SetListSelection)(plat::HWND dialog, int32_t item, int32_t index) = nullptr;
  void (*ClearList)(plat::HWND dialog, int32_t item) = nullptr;
  void (*SetDialogItemRedraw)(plat::HWND dialog, int32_t item, int32_t on) = nullptr;
  int32_t (*ChooseFile)(::FileDialogRequest* request, const char* name) = nullptr;  // 0 Cancel, 1 chosen
  ::FileDialogRequest* (*FileDialogRequest)(plat::HWND dialog) = nullptr;
  plat::LRESULT (*FileDialogHookProc)(plat::HWND dialog, plat::UINT message, plat::WPARAM wParam,
                                      plat::LPARAM lParam) = nullptr;
  int32_t (*PumpOneMessage)() = nullptr;  // kPumpEmpty, kPumpDispatched, kPumpCloseRequest
  int32_t (*MouseStillDown)() = nullptr;
  plat::LRESULT (*MainWndProc)(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam) = nullptr;

  // Window geometry.
  void (*CentreRectOnPoint)(plat::RECT* rect, plat::POINT point) = nullptr;
  void (*MoveWindowTo)(plat::HWND window, int32_t x, int32_t y) = nullptr;
  void (*SizeWindowTo)(plat::HWND window, int32_t width, int32_t height) = nullptr;
  void (*GetWindowRectInParent)(plat::HWND window, plat::RECT* out) = nullptr;
  plat::SIZE (*GetClientSize)(plat::HWND window) = nullptr;
  void (*GetClientRectInto)(plat::HWND window, plat::RECT* out) = nullptr;
  int32_t (*TextExtentWidth)(plat::HDC dc, const char* text, int32_t length) = nullptr;
  int32_t (*GetSystemMetricsMM)(int32_t index) = nullptr;
  void (*GetWindowFrameMargins)(plat::HWND window, int32_t* margins /* left, top, right, bottom */) = nullptr;
  int32_t (*IsMenuBarShown)() = nullptr;
  int32_t (*MenuBarHeight)() = nullptr;
  void (*SetFocusWindow)(plat::HWND window) = nullptr;
  int32_t (*IsCloseRequested)() = nullptr;    // 1 once the program's close has been requested
  int32_t (*PostCloseMainWindow)() = nullptr;  // posts WM_CLOSE to the presentation window; 0 without one
  void (*RequestClose)() = nullptr;            // asks the message loop to close the program
  void (*SetScrollBarLook)(int32_t look) = nullptr;
  int32_t (*GetScrollBarLook)() = nullptr;

  // Scroll bars (handles; 0 none). contextSource is an edit record whose operation DC the bar draws with while
  // it tracks the mouse; look 1 is the compact look.
  uint32_t (*ScrollBarCreate)(plat::HWND owner, int32_t left, int32_t top, int32_t width, int32_t height,
                              ScrollBarCallback callback, uint32_t data, uint32_t contextSource, uint32_t look) = nullptr;
  void (*ScrollBarSetRange)(uint32_t bar, int32_t lines, int32_t lineHeight, int32_t pageLines, int32_t minStep,
                            int32_t maxStep) = nullptr;
  int32_t (*ScrollBarSetPosition)(uint32_t bar, int32_t line, int32_t notify) = nullptr;  // the previous line
  int32_t (*ScrollBarGetPosition)(uint32_t bar) = nullptr;                                  // in lines
  void (*ScrollBarSetRect)(uint32_t bar, int32_t left, int32_t top, int32_t width, int32_t height) = nullptr;
  void (*ScrollBarGetRect)(uint32_t bar, plat::RECT* out) = nullptr;
  void (*ScrollBarSetVisible)(uint32_t bar, int32_t visible) = nullptr;
  void (*ScrollBarSetOwner)(uint32_t bar, plat::HWND owner) = nullptr;
  void (*ScrollBarDraw)(uint32_t bar, plat::HDC dc) = nullptr;
  int32_t (*ScrollBarMouseDown)(uint32_t bar, int32_t x, int32_t y) = nullptr;  // 1 when the point was on the bar

  // The DVD bridge's controller bar: made for the Video icon whose DVD it controls; the display's erasing
  // and the kernel read the icon (0 before any video window).
  void (*CreateVideoWindow)(uint32_t icon) = nullptr;
  void (*DestroyVideoWindow)() = nullptr;
  uint32_t (*GetVideoOverlayWord)() = nullptr;
  void (*SetVideoOverlayWord)(uint32_t icon) = nullptr;

  // The wait cursor (nesting).
  void (*WaitCursorBegin)() = nullptr;
  void (*WaitCursorIdle)() = nullptr;
  void (*WaitCursorEnd)() = nullptr;

  // The progress window: open (text, minimum, maximum, show Stop, dialog template) -> 1, or 0 when one is
  // open already or none can be made; caption; text; position (with a text format or null); the cancel
  // flag since the last pump (cleared); close. Until the window is there none opens.
  int32_t (*ProgressDialogOpen)(const char* text, int32_t minimum, int32_t maximum, int32_t showStop,
                                int32_t templateId) = nullptr;
  void (*ProgressDialogSetTitle)(const char* text) = nullptr;
  void (*ProgressDialogSetText)(const char* text) = nullptr;
  void (*ProgressDialogSetPosition)(int32_t position, const char* format) = nullptr;
  int32_t (*ProgressDialogPump)() = nullptr;
  void (*ProgressDialogClose)() = nullptr;

  // Pieces, files and folders.
  // Opens a piece with its records spec (null: named after the piece) in an OpenPiece mode: 0 or an error.
  int32_t (*OpenPiece)(FileSpec* piece, FileSpec* records, uint32_t mode, int32_t report) = nullptr;
  int32_t (*OpenPieceFile)(OpenFileRecord* record, int32_t library, int32_t, int32_t ask) = nullptr;  // 0 or an error
  int32_t (*ResolveFileSpec)(FileSpec* spec, FileSpec** found) = nullptr;  // non-zero when found
  int32_t (*GetPieceTitle)(char* buffer, int32_t size) = nullptr;
  int32_t (*SpecSetProgramFolder)(FileSpec* spec) = nullptr;
  int32_t (*SpecSetWindowsFolder)(FileSpec* spec) = nullptr;
  int32_t (*SpecSetSystemFolder)(FileSpec* spec) = nullptr;
  // The learner's application-data folder (with the product's sub-folder when asked): 0 or an error.
  int32_t (*SpecSetAppDataFolder)(FileSpec* spec, int32_t withProductFolder) = nullptr;
  // The running piece's file name (its extension only when asked): 0 or an error.
  int32_t (*GetPieceFileName)(char* buffer, int32_t size, int32_t keepExtension) = nullptr;
  const char* (*OsErrorToMessage)(int32_t code) = nullptr;
  void (*HandleFree)(MemHandle handle) = nullptr;

  // Runtime flags and the processor.
  void (*DetectMmx)() = nullptr;
  void (*ReportRuntimeFlags)() = nullptr;

  // Printing.
  int32_t (*PrinterSetup)() = nullptr;  // non-zero on success
  int32_t (*PrintWindowImage)(int32_t option) = nullptr;

  // The authoring tool's target window: 0, 18, 48, or the exchange's status.
  int32_t (*SendTargetRequest)(int32_t functionId, int32_t argc, Value* argv, TargetReply* reply) = nullptr;

  // Built-in symbols' hotspots (bits 0-4 and 5-9 of the hotspot word).
  int32_t (*SymbolHotspotX)(int32_t symbol) = nullptr;
  int32_t (*SymbolHotspotY)(int32_t symbol) = nullptr;
  // A built-in symbol with its hotspot on (x, y), its black pixels in the colour; and a part of a
  // resource bitmap (the depth's variant, through its mask) stretched onto the destination in a drawing
  // mode (0 SRCAND, 1 MERGEPAINT, 2 NOT XOR, 3 SRCCOPY). The defaults draw nothing (shell/resbmp_w.h).
  void (*DrawSymbol)(plat::HDC dc, int32_t symbol, plat::DWORD colour, int32_t x, int32_t y) = nullptr;
  void (*DrawResourceBitmap)(plat::HDC dc, int32_t n, int32_t x, int32_t y, int32_t width, int32_t height,
                             int32_t sourceX, int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight,
                             int32_t mode) = nullptr;

  // Menu records (shell/menus.h) for the engine's piece menu. The defaults make no menu: MenuCreate gives 0
  // and every other entry does nothing or finds nothing.
  int32_t (*MenuCreate)(MenuRecord* record, uint32_t owner, int32_t ignored) = nullptr;
  void (*MenuBarFree)(MenuRecord* record) = nullptr;
  int32_t (*MenuAppendItem)(MenuRecord* record, int32_t id, int32_t ignored, uint16_t state, const char* title,
                            uint32_t key, MenuRecord* subMenu) = nullptr;
  int32_t (*MenuFromSystemMenu)(MenuRecord* record) = nullptr;
  int32_t (*MenuHasItem)(MenuRecord* record, int32_t id) = nullptr;
  uint16_t (*MenuItemState)(MenuRecord* record, int32_t id) = nullptr;
  void (*MenuItemEnable)(MenuRecord* record, int32_t id, uint16_t state) = nullptr;
  int32_t (*MenuDeleteItem)(MenuRecord* record, int32_t id) = nullptr;
  void (*MenuItemReplace)(MenuRecord* record, int32_t id, MenuRecord* subMenu) = nullptr;
  void (*MenuClear)(MenuRecord* record) = nullptr;
  int32_t (*MenuGetSubMenu)(MenuRecord* record, int32_t id, MenuRecord* out) = nullptr;
  int32_t (*MenuForEachItem)(MenuRecord* record, MenuItemFunction function, void* a, void* b) = nullptr;
  int32_t (*MenuFindShortcut)(MenuRecord* record, uint32_t key) = nullptr;  // the item's id, 0 when none
  void (*MenuAttach)(MenuRecord* record, plat::HWND window) = nullptr;
  void (*MenuDetach)(MenuRecord* record, plat::HWND window) = nullptr;
  void (*MenuRedraw)(MenuRecord* record, plat::HWND window) = nullptr;
  plat::HMENU (*GetWindowMenu)(plat::HWND window) = nullptr;
  void (*DestroyMenuSafe)(plat::HMENU menu) = nullptr;
  void (*SetMenuBarShown)(int32_t show, int32_t overlay) = nullptr;
  int32_t (*WindowFitsScreen)(int32_t testHeight, int32_t testWidth) = nullptr;
  // The cover window that hides a menu-bar change (0: none), and the window states of the task-bar switch.
  plat::HWND (*CreateCoverWindow)(plat::HWND presentation) = nullptr;
  void (*RestoreMainWindow)() = nullptr;
  void (*MaximizeMainWindow)() = nullptr;
  // The About box (timed: the closing screen that goes away by itself).
  void (*ShowAboutBox)(int32_t timed) = nullptr;

  // System functions (handler convention: argument count and converted values, integer result).
  int32_t (*BuildDisplay)(int32_t argc, Value* argv) = nullptr;  // gives 1
};

ShellServices& Shell();

// The handlers of dialog types 100 to 102, indexed by type - 100: the engine fills them; an empty entry
// answers every message with 0.
inline DialogHandler* DialogHandlers() {
  static DialogHandler table[kDialogTypeCount] = {};
  return table;
}
