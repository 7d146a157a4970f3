// Small windows of the runtime that have nothing to do with a piece's display: the progress dialog with its
// thermometer bar (driven by extension modules and long transfers), the animated wait cursor, the About box
// (also the timed closing screen) and the DVD video window's controller bar.
#pragma once
#include <cstdint>

#include "base/aprintf.h"
#include "platform/core.h"
#include "platform/timer.h"
#include "platform/window.h"

// ---- the thermometer and the progress dialog ----
constexpr char kThermometerClass[] = "ThermometerClass";
constexpr plat::UINT kThermometerSetPosition = plat::WM_USER + 1;  // lParam the position
constexpr plat::UINT kThermometerSetRange = plat::WM_USER + 2;     // lParam the address of {i32 min, i32 max}
constexpr int kThermometerLongPosition = 0, kThermometerLongMinimum = 4, kThermometerLongMaximum = 8;
constexpr int32_t kProgressTemplate = 230;
constexpr int kProgressTextItem = 101, kProgressDetailItem = 102, kProgressBarItem = 103, kProgressStopItem = 2;
constexpr uint32_t kProgressMinimumShowMs = 300;

int32_t RegisterThermometerClass(plat::HINSTANCE instance);
plat::LRESULT ThermometerWndProc(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam);
// The bar's right edge for a position in a range (64-bit products; a span below 1 fills the bar).
int32_t ThermometerBarRight(int32_t left, int32_t width, int32_t position, int32_t minimum, int32_t maximum);
// The position carried from the old range into the new one in proportion, clamped.
int32_t ThermometerRescale(int32_t position, int32_t oldMinimum, int32_t oldMaximum, int32_t newMinimum,
                           int32_t newMaximum);

int32_t ProgressDialogOpen(const char* text, int32_t minimum, int32_t maximum, int32_t showStop, int32_t templateId);
void ProgressDialogSetRange(int32_t minimum, int32_t maximum);
// With a format (not null) the detail text is formatted too, into 128 bytes.
void ProgressDialogFormatText(const char* format, FmtArgs args);
void ProgressDialogSetPositionV(int32_t position, const char* format, FmtArgs args);
template <class... A>
void ProgressDialogSetPosition(int32_t position, const char* format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    ProgressDialogSetPositionV(position, format, FmtArgs{});
  } else {
    const FmtArg list[] = {FmtArg(args)...};
    ProgressDialogSetPositionV(position, format, FmtArgs(list, sizeof...(A)));
  }
}
template <class... A>
void ProgressDialogSetText(const char* format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    ProgressDialogFormatText(format, FmtArgs{});
  } else {
    const FmtArg list[] = {FmtArg(args)...};
    ProgressDialogFormatText(format, FmtArgs(list, sizeof...(A)));
  }
}
void ProgressDialogSetTitle(const char* text);
void ProgressDialogShowStop(int32_t show);
// 1 when the user asked to stop since the last call (the flag is cleared).
int32_t ProgressDialogPump();
void ProgressDialogClose();
plat::HWND ProgressDialogWindow();

// ---- the wait cursor ----
void WaitCursorBegin();
void WaitCursorIdle();
void WaitCursorEnd();
// The frame shown last (100 before the first change), and the nesting count.
int32_t WaitCursorFrame();
int32_t WaitCursorDepth();

// ---- the About box ----
constexpr char kAboutClass[] = "PVAbout";
constexpr int32_t kAboutTemplate = 1100;
constexpr uint16_t kAboutLayoutType = 261;
constexpr int32_t kAboutLayoutId = 261;
constexpr plat::UINT_PTR kAboutTimer = 1;
constexpr plat::UINT kAboutTimerMs = 3000;
// timed 1: the About box as a timed opening or closing screen. Gives the dialog's result.
int32_t ShowAboutBox(int32_t timed);
plat::LRESULT AboutWndProc(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam);

// ---- the video window ----
constexpr char kVideoWindowClass[] = "vdo_wind_class";
constexpr int32_t kVideoTitleString = 6716;
constexpr uint16_t kVideoPlaceProperty = 8;  // two i16 {x, y}
constexpr int32_t kVideoButtonWidth = 24, kVideoButtonHeight = 22, kVideoButtons = 9;
int32_t VideoWindowInit();
void CreateVideoWindow(uint32_t icon);
void DestroyVideoWindow();
plat::HWND VideoWindow();
uint32_t GetVideoOverlayWord();
void SetVideoOverlayWord(uint32_t icon);
// The window's rectangle moved so that it lies on the screen: up and left first, then down and right.
void KeepVideoRectOnScreen(plat::RECT* rect);
void PlaceVideoWindow(plat::HWND window);
plat::LRESULT VideoWndProc(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam);
// The icon's property evaluated as an integer (0 without it).
int32_t ReadIconNumber(uint32_t icon, uint16_t tag);

// Puts the wait cursor and the About box into Shell().
void InstallProgressServices();
