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

  // The wait cursor (nesting).
  void (*WaitCursorBegin)() = nullptr;
  void (*WaitCursorIdle)() = nullptr;
  void (*WaitCursorEnd)() = nullptr;

  // Pieces, files and folders.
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

  // System functions (handler convention: argument count and converted values, integer result).
  int32_t (*BuildDisplay)(int32_t argc, Value* argv) = nullptr;  // gives 1
};

ShellServices& Shell();
