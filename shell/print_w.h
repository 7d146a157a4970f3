// Printing what the user sees: the default printer named by WIN.INI's [windows] "device", kept open with
// its settings between prints and dropped when the system's printer setting changes; the settings prompt
// before each print; one page holding a 16-colour picture of the presentation window (or the whole screen)
// at the screen's physical size, shrunk to fit the page; a modeless dialog with Cancel while it is sent.
#pragma once
#include <cstdint>

#include "platform/core.h"

constexpr int32_t kPrintingDialogTemplate = 223;
constexpr uint16_t kPrintAlert = 36;  // parts 1 no printer, 5 no picture, 6 no bitmap transfer
constexpr int32_t kPrintingString = 3362;
constexpr int32_t kPrinterPartSize = 80;

// Splits the device entry into its three parts (each may be null; each buffer holds kPrinterPartSize
// bytes). A part that is missing is empty. Gives 1 when all three are there.
int32_t GetDefaultPrinter(char* device, char* driver, char* port);
// The same on a given entry, for tests and the fuzz target.
int32_t SplitPrinterDevice(const char* entry, char* device, char* driver, char* port);

int32_t PrinterSetup();
void PrintWindowImage(int32_t wholeScreen);
void PrinterRelease();
// A WM_SETTINGCHANGE's section name (lParam).
void PrinterSettingChanged(plat::LPARAM lParam);

// The scales for a page of the device context's size against a source of the screen's size: printer
// pixels per screen pixel, shrunk (x 0.99 f) when the screen does not fit with more than 1 % to spare.
// false when they are not finite: nothing can be printed then.
bool ComputePrintScaleFor(int32_t dpiX, int32_t dpiY, int32_t pageWidth, int32_t pageHeight, int32_t sourceWidth,
                          int32_t sourceHeight, double* scaleX, double* scaleY);
// A screen size times a scale as a printer size; false when it is not a number or outside the i32 range.
bool ScaledPrintSize(int32_t value, double scale, int32_t* out);
plat::HWND PrintingDialog();

void InstallPrintServices();
