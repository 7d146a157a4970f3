/*
 * Prints a picture of the presentation's top window or of the whole screen on the default printer,
 * and runs the printer's setup dialog. PrintWindowImage checks the printer, captures the screen
 * into a DIB, starts a job, works out a scale and draws the DIB on one page, while a small dialog
 * offers to cancel. The steps share g_print: its printer handle and settings outlive a print and
 * go in PrinterRelease, whereas dialog, job and cancel belong to one print. PrinterSettingChanged
 * drops the kept settings when the default printer no longer matches them.
 */
#include "shell/print_w.h"

#include <cmath>
#include <cstring>

#include "base/mem32_w.h"
#include "base/messag_w.h"
#include "base/str_w.h"
#include "display/dib.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/message.h"
#include "platform/printer.h"
#include "platform/profile.h"
#include "platform/resource.h"
#include "platform/text.h"
#include "shell/menus.h"
#include "shell/services.h"
#include "shell/winlist_w.h"

namespace {

// The settings block holds the DEVMODE that PrinterSetup edits and CreatePrinterDC hands to the
// driver; it is locked only while in use.
struct PrintState {
  plat::HANDLE printer = 0;
  MemHandle settings = 0;
  plat::HWND dialog = 0;
  int32_t cancel = 0;
  plat::HDC job = 0;
  double scaleX = 0, scaleY = 0;
};
PrintState g_print;

constexpr double kPerInch = 0.010416666666666666;  // 1 / 96
constexpr int kPrintTextItem = 100, kPrintDetailItem = 115;

// Copies one part up to a comma, bounded to the part's bytes in whole characters (the rest of a part too long
// is dropped); gives the text after the comma and the blanks that follow it.
const char* CopyPart(const char* p, char* out) {
  int32_t used = 0;
  bool full = false;
  while (*p && *p != ',') {
    const char* next = plat::CharNextA(p);
    const auto n = static_cast<int32_t>(next - p);
    if (n <= 0) break;
    // The strict comparison keeps a byte for the terminator. Once one character does not fit, full
    // stops a narrower later one from being joined on after the gap.
    if (!full && used + n < kPrinterPartSize) {
      std::memcpy(out + used, p, static_cast<size_t>(n));
      used += n;
    } else {
      full = true;
    }
    p = next;
  }
  out[used] = '\0';
  if (*p == ',') {
    ++p;
    while (*p == ' ') ++p;
  }
  return p;
}

bool DefaultPrinterParts(char* device, char* driver, char* port) {
  return GetDefaultPrinter(device, driver, port) != 0;
}

// Reads the printer's level-2 information (a first try in 84 bytes), locked; frees through the handle.
plat::PRINTER_INFO_2A* PrinterInfo(plat::HANDLE printer, uint8_t* small, MemHandle* allocated) {
  *allocated = 0;
  plat::DWORD needed = 0;
  if (plat::GetPrinterA(printer, 2, small, 84, &needed)) return reinterpret_cast<plat::PRINTER_INFO_2A*>(small);
  // Refuses a size of 0 or above 1 MiB. A null result can still leave a block in *allocated, so
  // callers pass it to FreePrinterInfo on either outcome.
  if (needed == 0 || needed > 0x100000) return nullptr;
  *allocated = MemAlloc(static_cast<int32_t>(needed), kMemMovableZero);
  auto* buffer = static_cast<uint8_t*>(MemLock(*allocated));
  if (!buffer || !plat::GetPrinterA(printer, 2, buffer, needed, &needed)) return nullptr;
  return reinterpret_cast<plat::PRINTER_INFO_2A*>(buffer);
}
void FreePrinterInfo(MemHandle allocated) {
  if (!allocated) return;
  MemUnlock(allocated);
  MemFree(allocated);
}

// Settings filled from the printer's current ones, in a new movable block of the size asked; 0 on failure.
MemHandle CurrentSettings(plat::HANDLE printer, const char* name, int32_t size) {
  if (size <= 0) return 0;
  const MemHandle block = MemAlloc(size, kMemMovableZero);
  auto* settings = static_cast<plat::DEVMODEA*>(MemLock(block));
  const bool ok = settings && plat::DocumentPropertiesA(PresentationWindow(), printer, name, settings, nullptr,
                                                        plat::DM_OUT_BUFFER) > 0;
  if (block) MemUnlock(block);
  if (!ok && block) MemFree(block);
  return ok ? block : 0;
}

bool SetupSteps() {
  char device[kPrinterPartSize], driver[kPrinterPartSize], port[kPrinterPartSize];
  if (!DefaultPrinterParts(device, driver, port)) return false;
  // A printer opened by an earlier setup is used again, as are its settings, so the dialog starts
  // from the last choices.
  if (!g_print.printer && !plat::OpenPrinterA(device, &g_print.printer, nullptr)) {
    g_print.printer = 0;
    return false;
  }
  uint8_t small[84];
  MemHandle allocated = 0;
  const plat::PRINTER_INFO_2A* info = PrinterInfo(g_print.printer, small, &allocated);
  bool ok = info != nullptr;
  if (ok && !g_print.settings) {
    const plat::LONG size = plat::DocumentPropertiesA(PresentationWindow(), g_print.printer, info->pPrinterName,
                                                      nullptr, nullptr, 0);
    g_print.settings = size > 0 ? CurrentSettings(g_print.printer, info->pPrinterName, size) : 0;
    ok = g_print.settings != 0;
  }
  if (ok) {
    auto* settings = static_cast<plat::DEVMODEA*>(MemLock(g_print.settings));
    const plat::HWND main = PresentationWindow();
    if (main) plat::ShowOwnedPopups(main, 0);
    // The same block is input and output. Cancel returns IDCANCEL, which is not 0, so closing the
    // dialog that way raises no alert.
    const plat::LONG r = plat::DocumentPropertiesA(main, g_print.printer, info->pPrinterName, settings, settings,
                                                   plat::DM_IN_PROMPT | plat::DM_IN_BUFFER | plat::DM_OUT_BUFFER);
    MemUnlock(g_print.settings);
    if (main) plat::ShowOwnedPopups(main, 1);
    ok = r != 0;
  }
  // pPrinterName points into this block, so it is freed only after the last call that uses the
  // name.
  FreePrinterInfo(allocated);
  return ok;
}

// 0 go on, else the alert part that stops the print.
int32_t CheckDefaultPrinter() {
  char device[kPrinterPartSize], driver[kPrinterPartSize], port[kPrinterPartSize];
  GetDefaultPrinter(device, driver, port);
  // An information context answers capability questions without starting a job; the picture goes
  // out as a bitmap, so the printer must be able to take one.
  const plat::HDC ic = plat::CreateICA(driver, device, port, nullptr);
  if (!ic) return 1;
  const bool blits = (plat::GetDeviceCaps(ic, plat::RASTERCAPS) & plat::RC_BITBLT) != 0;
  plat::DeleteDC(ic);
  return blits ? 0 : 6;
}

plat::INT_PTR PrintDialogProc(plat::HWND, plat::UINT m, plat::WPARAM, plat::LPARAM) {
  if (m == plat::WM_INITDIALOG) return 1;
  if (m == plat::WM_COMMAND) {
    // Any command counts as cancel, Esc included, since it arrives as IDCANCEL. The abort
    // procedure reads the flag.
    g_print.cancel = 1;
    return 1;
  }
  return 0;
}

plat::BOOL PrintAbortProc(plat::HDC, int) {
  plat::MSG m;
  // GDI calls this during the job, and pumping messages here is what lets the cancel click arrive
  // while the print holds the thread. Returning 0 ends the job.
  while (!g_print.cancel && plat::PeekMessageA(&m, 0, 0, 0, plat::PM_REMOVE)) {
    if (!g_print.dialog || !plat::IsDialogMessageA(g_print.dialog, &m)) {
      plat::TranslateMessage(&m);
      plat::DispatchMessageA(&m);
    }
  }
  return g_print.cancel ? 0 : 1;
}

MemHandle CaptureScreenRect(const plat::RECT& r) {
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return 0;
  const plat::HDC screen = plat::GetDC(0);
  const plat::HDC memory = plat::CreateCompatibleDC(screen);
  const plat::HBITMAP bitmap = plat::CreateCompatibleBitmap(screen, w, h);
  MemHandle dib = 0;
  if (memory && bitmap) {
    const plat::HGDIOBJ old = plat::SelectObject(memory, bitmap);
    plat::BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, plat::SRCCOPY);
    // The bitmap has to be out of the device context before its bits are read for the DIB.
    plat::SelectObject(memory, old);
    dib = BitmapToDib(bitmap, 0, 4, 0);
  }
  if (bitmap) plat::DeleteObject(bitmap);
  if (memory) plat::DeleteDC(memory);
  plat::ReleaseDC(0, screen);
  return dib;
}

MemHandle CaptureScreenImage() {
  const plat::HDC screen = plat::GetDC(0);
  const plat::RECT r{0, 0, plat::GetDeviceCaps(screen, plat::HORZRES), plat::GetDeviceCaps(screen, plat::VERTRES)};
  plat::ReleaseDC(0, screen);
  return CaptureScreenRect(r);
}

MemHandle CaptureWindowImage() {
  const plat::HWND top = TopChildOfMain();
  const plat::HWND window = top ? top : PresentationWindow();
  plat::RECT r{0, 0, 0, 0};
  if (!window || !plat::GetWindowRect(window, &r)) return 0;
  r.right += 1;
  r.bottom += 1;
  return CaptureScreenRect(r);
}

plat::HDC CreatePrinterDC() {
  char device[kPrinterPartSize], driver[kPrinterPartSize], port[kPrinterPartSize];
  if (!DefaultPrinterParts(device, driver, port)) return 0;
  const void* settings = g_print.settings ? MemLock(g_print.settings) : nullptr;
  const plat::HDC dc = plat::CreateDCA(driver, device, port, settings);
  if (settings) MemUnlock(g_print.settings);
  return dc;
}

plat::HDC StartPrintJob() {
  const plat::HDC dc = CreatePrinterDC();
  if (!dc) return 0;
  char name[80];
  LoadResString(name, sizeof name, 0, 0);
  plat::DOCINFOA info{};
  info.cbSize = 20;
  info.lpszDocName = name;
  // Judges the low 16 bits as signed: 0xFFFF is -1 and fails, and 0 fails too.
  auto positive = [](int v) { return static_cast<int16_t>(v) > 0; };
  // The abort procedure has to be in place before StartDoc. The first failure skips the rest and
  // deletes the context.
  if (!positive(plat::SetAbortProc(dc, PrintAbortProc)) || !positive(plat::StartDocA(dc, &info)) ||
      !positive(plat::StartPage(dc))) {
    plat::DeleteDC(dc);
    return 0;
  }
  return dc;
}

bool ComputePrintScale(plat::HDC dc) {
  // The source is the whole screen even for a window's picture, so both print at the same scale
  // and a small window stays small on paper.
  return ComputePrintScaleFor(plat::GetDeviceCaps(dc, plat::LOGPIXELSX), plat::GetDeviceCaps(dc, plat::LOGPIXELSY),
                              plat::GetDeviceCaps(dc, plat::HORZRES), plat::GetDeviceCaps(dc, plat::VERTRES),
                              Shell().GetSystemMetricsMM(plat::SM_CXSCREEN), Shell().GetSystemMetricsMM(plat::SM_CYSCREEN),
                              &g_print.scaleX, &g_print.scaleY);
}

bool PrintDib(plat::HDC dc, MemHandle dib) {
  const auto* header = static_cast<const uint8_t*>(MemLock(dib));
  if (!header || MemSize(dib) < 40) {
    if (header) MemUnlock(dib);
    return false;
  }
  int32_t width = 0, height = 0;
  // A DIB header takes 40 bytes, with the width at offset 4 and the height at 8. A negative height
  // marks rows stored top down; only its size matters here.
  std::memcpy(&width, header + 4, 4);
  std::memcpy(&height, header + 8, 4);
  MemUnlock(dib);
  if (height < 0) height = -height;
  int32_t w = 0, h = 0;
  if (!ScaledPrintSize(width, g_print.scaleX, &w) || !ScaledPrintSize(height, g_print.scaleY, &h)) return false;
  const plat::RECT source{0, 0, width, height};
  const plat::RECT destination{0, 0, w, h};
  DrawDib(dc, dib, &source, &destination, plat::SRCCOPY);
  return true;
}

void EndPrintJob(plat::HDC dc) {
  if (!g_print.cancel) {
    plat::EndPage(dc);
    plat::EndDoc(dc);
  }
  plat::DeleteDC(dc);  // a cancelled job never reaches EndDoc and is dropped with its device context
}

void PrintDialogCreate() {
  // Cleared for each print, else an earlier cancel would stop this one at once.
  g_print.cancel = 0;
  g_print.dialog = plat::CreateDialogParamA(0, plat::MAKEINTRESOURCEA(kPrintingDialogTemplate), PresentationWindow(),
                                            PrintDialogProc, 0);
}

void PrintDialogShow() {
  if (!g_print.dialog) return;
  plat::ShowWindow(g_print.dialog, plat::SW_SHOW);
  plat::UpdateWindow(g_print.dialog);
  if (PresentationWindow()) plat::EnableWindow(PresentationWindow(), 0);
}

void PrintDialogSetTexts(const char* text, const char* detail) {
  if (!g_print.dialog) return;
  plat::SetDlgItemTextA(g_print.dialog, kPrintTextItem, text);
  plat::SetDlgItemTextA(g_print.dialog, kPrintDetailItem, detail);
}

void PrintDialogDestroy() {
  if (!g_print.dialog) return;
  // Enabled before the dialog goes, so that Windows can give the activation back to it rather than
  // to another program.
  if (PresentationWindow()) plat::EnableWindow(PresentationWindow(), 1);
  plat::DestroyWindow(g_print.dialog);
  g_print.dialog = 0;
}

}  // namespace

// "Office, winspool,LPT1:" gives Office, winspool and LPT1: as the parts. A part passed as null is
// parsed into scratch and still has to be non-empty for a result of 1.
int32_t SplitPrinterDevice(const char* entry, char* device, char* driver, char* port) {
  const char* p = entry ? entry : "";
  char* parts[3] = {device, driver, port};
  bool all = true;
  for (char* part : parts) {
    char scratch[kPrinterPartSize];
    char* out = part ? part : scratch;
    p = CopyPart(p, out);
    all = all && out[0] != '\0';
  }
  return all ? 1 : 0;
}

int32_t GetDefaultPrinter(char* device, char* driver, char* port) {
  char entry[kPrinterPartSize] = {};
  // A missing entry reads as an empty string, which gives three empty parts and 0.
  plat::GetProfileStringA("windows", "device", "", entry, sizeof entry);
  return SplitPrinterDevice(entry, device, driver, port);
}

bool ComputePrintScaleFor(int32_t dpiX, int32_t dpiY, int32_t pageWidth, int32_t pageHeight, int32_t sourceWidth,
                          int32_t sourceHeight, double* scaleX, double* scaleY) {
  double hs = dpiX * kPerInch, vs = dpiY * kPerInch;
  // At 300 dots per inch hs is 3.125. For a page of 2400 by 3150 and a source of 1024 by 768, fx
  // is 0.75 and fy 1.3125; the smaller one fits both ways.
  const double fx = pageWidth / (sourceWidth * hs);
  const double fy = pageHeight / (sourceHeight * vs);
  const double f = fy < fx ? fy : fx;
  // Shrinks to 99% of the fit, here to about 2376 of the 2400 dots; a source with room to spare is
  // not enlarged. The negated test also lets a NaN in, which isfinite then rejects.
  if (!(f > 1.01)) {
    hs *= f * 0.99;
    vs *= f * 0.99;
  }
  *scaleX = hs;
  *scaleY = vs;
  return std::isfinite(hs) && std::isfinite(vs);
}

bool ScaledPrintSize(int32_t value, double scale, int32_t* out) {
  const double v = std::trunc(value * scale);
  // Checked before the cast, which is undefined outside the int32 range; a NaN fails the test too.
  if (!(v >= -2147483648.0 && v <= 2147483647.0)) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

plat::HWND PrintingDialog() { return g_print.dialog; }

int32_t PrinterSetup() {
  if (SetupSteps()) return 1;
  ShowAlert(kPrintAlert, 1);
  return 0;
}

void PrintWindowImage(int32_t wholeScreen) {
  if (const int32_t part = CheckDefaultPrinter()) {
    ShowAlert(kPrintAlert, part);
    return;
  }
  PrintDialogCreate();
  const MemHandle picture =
      (wholeScreen || WindowCoversScreen(1, 0)) ? CaptureScreenImage() : CaptureWindowImage();
  if (!picture) {
    ShowAlert(kPrintAlert, 5);
  } else {
    g_print.job = StartPrintJob();
    if (!g_print.job) {
      ShowAlert(kPrintAlert, 1);
    } else {
      // Put up after the capture, so that showing it cannot cover the window being printed.
      PrintDialogShow();
      char text[80];
      LoadResString(text, sizeof text, kPrintingString, 0);
      PrintDialogSetTexts(text, "");
      if (ComputePrintScale(g_print.job) && PrintDib(g_print.job, picture)) {
        EndPrintJob(g_print.job);
      } else {
        // A scale or a size that is no number prints nothing.
        plat::DeleteDC(g_print.job);
        ShowAlert(kPrintAlert, 1);
      }
      g_print.job = 0;
    }
    MemFree(picture);
  }
  PrintDialogDestroy();
}

void PrinterRelease() {
  if (g_print.printer) plat::ClosePrinter(g_print.printer);
  g_print.printer = 0;
  if (g_print.settings) MemFree(g_print.settings);
  g_print.settings = 0;
}

void PrinterSettingChanged(plat::LPARAM lParam) {
  const char* section = reinterpret_cast<const char*>(lParam);
  // A null section names no particular one and is checked like "windows"; a change to another
  // section is ignored.
  if (!g_print.settings || (section && plat::lstrcmpiA(section, "windows") != 0)) return;
  // Stays false if any step fails, so settings that cannot be confirmed are dropped.
  bool unchanged = false;
  char device[kPrinterPartSize], driver[kPrinterPartSize], port[kPrinterPartSize];
  plat::HANDLE printer = 0;
  if (DefaultPrinterParts(device, driver, port) && plat::OpenPrinterA(device, &printer, nullptr)) {
    uint8_t small[84];
    MemHandle allocated = 0;
    if (const plat::PRINTER_INFO_2A* info = PrinterInfo(printer, small, &allocated)) {
      if (const MemHandle fresh = CurrentSettings(printer, info->pPrinterName, MemSize(g_print.settings))) {
        const auto* now = static_cast<const plat::DEVMODEA*>(MemLock(fresh));
        const auto* kept = static_cast<const plat::DEVMODEA*>(MemLock(g_print.settings));
        // Only what ties a DEVMODE to its device and driver is compared; a different paper or
        // orientation does not drop the kept settings.
        unchanged = now && kept &&
                    std::strncmp(reinterpret_cast<const char*>(now->dmDeviceName),
                                 reinterpret_cast<const char*>(kept->dmDeviceName), sizeof now->dmDeviceName) == 0 &&
                    now->dmDriverVersion == kept->dmDriverVersion && now->dmSize == kept->dmSize &&
                    now->dmDriverExtra == kept->dmDriverExtra;
        // Unlocked before PrinterRelease below can free it.
        MemUnlock(g_print.settings);
        MemUnlock(fresh);
        MemFree(fresh);
      }
    }
    FreePrinterInfo(allocated);
    plat::ClosePrinter(printer);
  }
  if (!unchanged) PrinterRelease();
}

void InstallPrintServices() {
  ShellServices& s = Shell();
  s.PrinterSetup = PrinterSetup;
  // Wraps the void function to fit the table's entry; the result is 0 even when an alert was
  // shown.
  s.PrintWindowImage = [](int32_t option) -> int32_t {
    PrintWindowImage(option);
    return 0;
  };
}
