// Printing: the installation may hold one printer (a PDF printer of a page size and resolution, named by the
// settings file's [Printer] section: Name=, Paper=A4 or Letter, Dpi=; see platform/vinstall.h). WIN.INI's
// [windows] "device" then names it ("name,driver,port"), else the entry is empty. The printer is opened and
// asked for its level-2 information and its settings (DEVMODEA, whose properties prompt is a dialog of the
// layer: scripted headless, OK by default); a device context made for it is a 32-bit page surface of the
// page's size that knows the printer's resolution; StartDoc, StartPage, EndPage and EndDoc collect the pages
// and EndDoc writes them as one PDF file (an RGB image per page, deflated) into the installation's spool
// folder, C:\WINDOWS\SPOOL\PRINTERS. A device context deleted before EndDoc drops the job. No job leaves the
// spool folder.
#pragma once
#include <string>
#include <vector>

#include "platform/gdi.h"

namespace plat {

struct DEVMODEA {
  BYTE dmDeviceName[32];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  int16_t dmOrientation;
  int16_t dmPaperSize;
  int16_t dmPaperLength;
  int16_t dmPaperWidth;
  int16_t dmScale;
  int16_t dmCopies;
  int16_t dmDefaultSource;
  int16_t dmPrintQuality;
  int16_t dmColor;
  int16_t dmDuplex;
  int16_t dmYResolution;
  int16_t dmTTOption;
  int16_t dmCollate;
  BYTE dmFormName[32];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmDisplayFlags;
  DWORD dmDisplayFrequency;
};
struct PRINTER_INFO_2A {
  char* pServerName;
  char* pPrinterName;
  char* pShareName;
  char* pPortName;
  char* pDriverName;
  char* pComment;
  char* pLocation;
  DEVMODEA* pDevMode;
  char* pSepFile;
  char* pPrintProcessor;
  char* pDatatype;
  char* pParameters;
  void* pSecurityDescriptor;
  DWORD Attributes, Priority, DefaultPriority, StartTime, UntilTime, Status, cJobs, AveragePPM;
};
struct DOCINFOA {
  int cbSize;
  const char* lpszDocName;
  const char* lpszOutput;
  const char* lpszDatatype;
  DWORD fwType;
};
using ABORTPROC = BOOL (*)(HDC, int);

constexpr DWORD DM_OUT_BUFFER = 2, DM_IN_PROMPT = 4, DM_IN_BUFFER = 8;
constexpr int SP_ERROR = -1;
constexpr DWORD ERROR_INVALID_PRINTER_NAME = 1801;

BOOL OpenPrinterA(const char* name, HANDLE* printer, void* defaults);
BOOL ClosePrinter(HANDLE printer);
// Level 2 only; needed gets the size asked for (strings follow the record).
BOOL GetPrinterA(HANDLE printer, DWORD level, BYTE* buffer, DWORD size, DWORD* needed);
// mode 0: the size of the settings; DM_OUT_BUFFER fills out; DM_IN_BUFFER starts from in; DM_IN_PROMPT asks
// the user (IDOK or IDCANCEL). Negative on failure.
LONG DocumentPropertiesA(HWND owner, HANDLE printer, const char* name, DEVMODEA* out, const DEVMODEA* in, DWORD mode);
int SetAbortProc(HDC dc, ABORTPROC proc);
int StartDocA(HDC dc, const DOCINFOA* info);
int StartPage(HDC dc);
int EndPage(HDC dc);
int EndDoc(HDC dc);
int AbortDoc(HDC dc);

namespace detail {
// The printer's device context: made by CreateDCA/CreateICA for the printer's driver or device name.
HDC CreatePrinterDC(const char* driver, const char* device, bool information);
bool PrinterDeviceCaps(HDC dc, int index, int* value);
void PrinterDCDeleted(HDC dc);
// The installation's printer (an empty name removes it), as the settings' [Printer] section or a test names
// it; WIN.INI's device line follows.
void UseInstalledPrinter(const char* name, int page_width, int page_height, int dpi);
}  // namespace detail

namespace test {
// The installation's printer (an empty name removes it); WIN.INI's device entry follows.
void SetPrinter(const char* name, int page_width, int page_height, int dpi);
// A printer whose driver cannot take bitmaps (RASTERCAPS without RC_BITBLT), until the next SetPrinter.
void SetPrinterCannotBlit();
// The PDF files the spool folder holds (host paths), oldest first.
std::vector<std::string> SpooledFiles();
// How many times the abort procedure was called by the last job (0 none).
int AbortProcCalls();
}  // namespace test

}  // namespace plat
