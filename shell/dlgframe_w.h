// The dialog framework: dialog types 100 to 102 whose handlers (DialogHandlers()) get numbered
// framework messages with one event block, the window classes "PVModalDialog" and "PVWoidDialog" that turn
// window messages and control notices into those messages, opening, closing and placing such dialogs, the
// item and list helpers, the modal runner the program's own dialogs go through, and the dialog font fix of
// double-byte systems.
#pragma once
#include <cstdint>

#include "platform/dialog.h"
#include "shell/services.h"

constexpr char kModalDialogClass[] = "PVModalDialog";
constexpr char kWoidDialogClass[] = "PVWoidDialog";
constexpr uint16_t kDialogFailedAlert = 9;  // part 1 creation, part 2 filling

// Framework messages.
enum : int32_t {
  kDlgPlace = 0,
  kDlgChoosePlace = 1,
  kDlgFill = 2,
  kDlgCancel = 3,
  kDlgClosing = 4,
  kDlgShow = 5,
  kDlgClose = 9,
  kDlgCommand = 10,
  kDlgShown = 22,
  kDlgSize = 23,
  kDlgMinMax = 24,
  kDlgMove = 25,
  kDlgModeless = 26,
  kDlgLetCommand = 27,
  kDlgMinMaxFirst = 30,
  kDlgCloseBox = 32,
  kDlgEditFirst = 41,  // 41 to 46 cut, copy, paste, clear, undo, select all
  kDlgEditLast = 46,
  kDlgUserSize = 48,
  kDlgActivate = 52,
  kDlgCreateWord = 54,
  kDlgPageChange = 58,
  kDlgToolBar = 60,
  kDlgAfterShow = 64,
  kDlgMouseMove = 65,
  kDlgShowDefault = 67,
  kDlgTab = 68,
  kDlgMouseDown = 69,
  kDlgMouseUp = 70,
  kDlgBroadcast = 73,
};
constexpr int32_t kDlgStaysModeless = 2;  // message 26's answer: the other windows stay enabled
// Message 73's parameter word.
constexpr uint32_t kBroadcastOpened = 1, kBroadcastClosed = 2;

constexpr int kToolBarItem = 500;
constexpr uint16_t kToolBarResourceType = 266;

int32_t RegisterDialogClasses();
plat::HWND RunDialog(int16_t type, uint32_t parameter, const plat::POINT* point, uint32_t option, plat::HWND after);
plat::HWND OpenDialog(int16_t type, uint32_t parameter, const plat::POINT* point, plat::HWND after);
void CloseDialogQuiet(plat::HWND dialog, uint32_t item, int32_t withCancel);
void CloseDialog(plat::HWND dialog, uint32_t item, int32_t withCancel);
void DestroyFrameworkDialog(plat::HWND dialog);
void EndModalDialog(plat::HWND dialog, uint32_t item, plat::INT_PTR result, int32_t withCancel);
int32_t DefaultDialogHandler(int32_t message, DialogEvent* event, uint32_t parameter);
// The type's handler with a fresh event block for the dialog (item, kind and value filled in); 0 without one.
int32_t SendDialogMessage(plat::HWND dialog, int32_t message, DialogEvent* event);

// The open modeless dialog, 0 when none; set as windoid dialogs are activated, cleared as they go.
plat::HWND CurrentModelessDialog();
void SetCurrentModelessDialog(plat::HWND dialog);
// Non-zero when the dialog's handler wants Tab passed to it unchanged.
int32_t DialogLetsTabThrough(plat::HWND dialog);
void* DialogUserData(plat::HWND window);
int32_t IsFrameworkDialog(plat::HWND window);
int32_t IsModalFrameworkDialog(plat::HWND window);

// The per-dialog record (a movable block whose handle is window long 30).
struct DialogRecordView {
  uint16_t type = 0;
  uint32_t parameter = 0;
  uint32_t option = 0;
  MemHandle block = 0;
  plat::HWND lastFocus = 0;
  uint32_t createWord = 0;
  uint32_t userSize = 0;
};
int32_t ReadDialogRecord(plat::HWND dialog, DialogRecordView* out);
constexpr int kDialogRecordLong = 30;
constexpr int kDialogWindowBytes = 34;

// Where the templates of types 100 to 102 come from (tests give their own); the default reads the
// program's dialog resources.
using DialogTemplateSource = bool (*)(int32_t templateId, plat::DialogTemplate* out);
void SetDialogTemplateSource(DialogTemplateSource source);

// The modal runner of the program's own dialogs and the procedure that lists them while they are up.
plat::LRESULT RunModalDialog(int32_t templateId, plat::HWND owner, DialogProc procedure, plat::LPARAM parameter);
plat::LRESULT WindowListDialogProc(plat::HWND dialog, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam);
void ApplyDialogFont(plat::HWND dialog);

// Placing a window against the presentation window's client area.
void GetWindowRectInMain(plat::HWND window, plat::RECT* out);
void MoveWindowInMain(plat::HWND window, int32_t x, int32_t y);

// Items (a missing item does nothing or answers 0).
void EnableDialogItem(plat::HWND dialog, int32_t item, int32_t enable);
int32_t IsDialogItemEnabled(plat::HWND dialog, int32_t item);
void ShowDialogItem(plat::HWND dialog, int32_t item, int32_t show);
uint64_t GetDialogItemOrigin(plat::HWND dialog, int32_t item);
void GetDialogItemRect(plat::HWND dialog, int32_t item, plat::RECT* out);
void MoveDialogItem(plat::HWND dialog, int32_t item, const plat::RECT* rect);
void SetDialogItemText(plat::HWND dialog, int32_t item, const char* text);
int32_t GetDialogItemText(plat::HWND dialog, int32_t item, char* buffer, int32_t size);
void SelectDialogItemText(plat::HWND dialog, int32_t item, int32_t start, int32_t end);
void SendItemMessage1025(plat::HWND dialog, int32_t item, plat::WPARAM word);
int32_t AddListItem(plat::HWND dialog, int32_t item, const char* text, uint32_t data);
uint32_t GetListItemData(plat::HWND dialog, int32_t item, int32_t index);
int32_t GetListSelection(plat::HWND dialog, int32_t item);
void SetListSelection(plat::HWND dialog, int32_t item, int32_t index);
int32_t GetListSelectionCount(plat::HWND dialog, int32_t item);
void ClearList(plat::HWND dialog, int32_t item);
void SetDialogItemRedraw(plat::HWND dialog, int32_t item, int32_t on);
int32_t GetDefaultButtonId(plat::HWND dialog);

// Puts the framework's entries into Shell().
void InstallDialogFrameworkServices();
