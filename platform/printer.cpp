/*
 * Keeps one emulated printer and a table of print jobs keyed by device context, and turns drawing
 * into PDF files. CreatePrinterDC registers a job whose bitmap takes the drawing. StartDocA marks
 * it started, StartPage whitens the bitmap, EndPage copies it into the job as RGB, and EndDoc
 * builds the PDF and spools it. Each step looks its job up by device context and returns SP_ERROR
 * when called out of order. Printer handles take a separate path, for queries and settings only,
 * but share the same state behind ps().
 */
#include "platform/printer.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "platform/dialog.h"
#include "platform/fs.h"
#include "platform/profile.h"
#include "platform/vinstall.h"

namespace plat {

namespace {

constexpr char kDriver[] = "PDF";
constexpr char kPort[] = "FILE:";
constexpr char kSpoolFolder[] = "C:\\WINDOWS\\SPOOL\\PRINTERS";
// Added to an id to form a printer handle and subtracted again to find it. A handle below the base
// wraps to a huge unsigned value, which the table of open ids doesn't hold.
constexpr uintptr_t kPrinterHandleBase = 0x7E000000;

// An empty name stands for no printer. UseInstalledPrinter sets a name only together with a
// positive width, height and resolution.
struct Printer {
  std::string name;  // empty: no printer
  int width = 0, height = 0, dpi = 0;
  bool blits = true;
  DEVMODEA settings{};
  int handles = 0;
};
// One per printer device context. An information context keeps page at 0 and is refused by
// SetAbortProc and StartDocA, so it never collects pages. The bitmap in previous is what the
// context held before page was selected, and EndPage needs it to take page out for reading.
struct Job {
  HBITMAP page = 0;
  HGDIOBJ previous = 0;
  bool information = false;
  ABORTPROC abort = nullptr;
  bool started = false, inPage = false, stop = false;
  std::string name;
  std::vector<std::vector<uint8_t>> pages;  // RGB rows, top first
};
struct PrintState {
  Printer printer;
  std::map<HDC, Job> jobs;
  std::map<uintptr_t, bool> open;
  // Feeds both printer handles and the job numbers StartDocA returns. It starts at 1 and only
  // grows, so a closed handle's id isn't handed out again.
  uintptr_t next = 1;
  std::vector<std::string> spooled;
  int abortCalls = 0;
};
PrintState& ps() {
  static PrintState s;
  return s;
}

// Ignores case, and is false for null or while no printer is installed, so callers need no check
// of their own for either.
bool IsPrinterName(const char* s) {
  return s && !ps().printer.name.empty() && lstrcmpiA(s, ps().printer.name.c_str()) == 0;
}

// Starts from the stored settings and then rewrites the identity fields, because
// DocumentPropertiesA may have stored a caller's whole record. Zero resolution, quality and copies
// get defaults; other values are kept.
void FillSettings(DEVMODEA* out) {
  const Printer& p = ps().printer;
  *out = p.settings;
  std::memset(out->dmDeviceName, 0, sizeof out->dmDeviceName);
  // Copies at most 31 bytes, so the zeroed last byte still ends a longer name.
  std::memcpy(out->dmDeviceName, p.name.data(), std::min<size_t>(p.name.size(), sizeof out->dmDeviceName - 1));
  out->dmSpecVersion = 0x401;
  out->dmDriverVersion = 1;
  out->dmSize = sizeof(DEVMODEA);
  out->dmDriverExtra = 0;
  if (!out->dmYResolution) out->dmYResolution = static_cast<int16_t>(p.dpi);
  if (!out->dmPrintQuality) out->dmPrintQuality = static_cast<int16_t>(p.dpi);
  if (!out->dmCopies) out->dmCopies = 1;
}

// Document properties: OK or Cancel, answered by the dialog script or, headless, by Enter (OK).
LONG PropertiesPrompt(HWND owner) {
  DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  t.cx = 180;
  t.cy = 60;
  t.title = "Printing Preferences";
  const DialogItemTemplate text{.style = WS_CHILD | WS_VISIBLE,
                                 .x = 8,
                                 .y = 8,
                                 .cx = 160,
                                 .cy = 10,
                                 .id = 100,
                                 .class_name = "static",
                                 .text = ps().printer.name};
  const DialogItemTemplate ok{.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                               .x = 70,
                               .y = 40,
                               .cx = 50,
                               .cy = 14,
                               .id = IDOK,
                               .class_name = "button",
                               .text = "OK"};
  // Copied from OK for its size, row and class; only the text, style, position and id differ.
  DialogItemTemplate cancel = ok;
  cancel.text = "Cancel";
  cancel.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
  cancel.x = 124;
  cancel.id = IDCANCEL;
  t.items = {text, ok, cancel};
  const INT_PTR r = DialogBoxIndirectParamA(
      0, &t, owner,
      [](HWND d, UINT m, WPARAM wp, LPARAM) -> INT_PTR {
        if (m == WM_INITDIALOG) return 1;
        if (m == WM_COMMAND && (LOWORD(static_cast<DWORD>(wp)) == IDOK || LOWORD(static_cast<DWORD>(wp)) == IDCANCEL)) {
          EndDialog(d, LOWORD(static_cast<DWORD>(wp)));
          return 1;
        }
        return 0;
      },
      0);
  // The dialog ends with the id of the pressed button. Other results become -1, which
  // DocumentPropertiesA reports as failure.
  return r == IDOK ? IDOK : r == IDCANCEL ? IDCANCEL : -1;
}

void AppendText(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendText(std::string* out, const char* format, ...) {
  char buf[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, so the count is capped at the 255
  // characters the buffer can hold before its terminator.
  if (n > 0) out->append(buf, static_cast<size_t>(std::min<int>(n, sizeof buf - 1)));
}

// One image per page at the page's physical size.
std::string MakePdf(const Job& job, int width, int height, int dpi) {
  // The four bytes above 127 in the second line mark the file as binary for tools that would
  // otherwise treat it as text.
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  // Records the current length as the object's offset, so it must be called right before the
  // object's body is appended; text added in between would belong to the object before.
  auto begin = [&](size_t number) {
    if (offsets.size() < number) offsets.resize(number);
    offsets[number - 1] = pdf.size();
    AppendText(&pdf, "%zu 0 obj\n", number);
  };
  const size_t pages = job.pages.size();
  begin(1);
  pdf += "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  begin(2);
  pdf += "<< /Type /Pages /Kids [";
  for (size_t i = 0; i < pages; ++i) AppendText(&pdf, " %zu 0 R", 3 + 3 * i);
  AppendText(&pdf, " ] /Count %zu >>\nendobj\n", pages);
  // PDF units are 1/72 inch: 4960 pixels at 600 dpi give 595.2 points.
  const double w = width * 72.0 / dpi, h = height * 72.0 / dpi;
  for (size_t i = 0; i < pages; ++i) {
    const size_t page = 3 + 3 * i, content = page + 1, image = page + 2;
    begin(page);
    AppendText(&pdf, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.3f %.3f] /Resources << /XObject << /Im0 %zu 0 R >> >> /Contents %zu 0 R >>\nendobj\n",
               w, h, image, content);
    std::string draw;
    // The scaling matrix stretches the image's unit square over the whole page. The text is built
    // first because its length has to stand in front of the stream.
    AppendText(&draw, "q %.3f 0 0 %.3f 0 0 cm /Im0 Do Q\n", w, h);
    begin(content);
    AppendText(&pdf, "<< /Length %zu >>\nstream\n", draw.size());
    pdf += draw + "endstream\nendobj\n";
    const std::vector<uint8_t>& rgb = job.pages[i];
    // Goes in as the buffer's worst-case size and comes back as the compressed size, which is why
    // the image's dictionary is written only after the compression.
    uLongf packed = compressBound(static_cast<uLong>(rgb.size()));
    std::vector<uint8_t> deflated(packed);
    if (compress2(deflated.data(), &packed, rgb.data(), static_cast<uLong>(rgb.size()), 6) != Z_OK) packed = 0;
    begin(image);
    AppendText(&pdf, "<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length %lu >>\nstream\n",
               width, height, static_cast<unsigned long>(packed));
    pdf.append(reinterpret_cast<const char*>(deflated.data()), packed);
    pdf += "\nendstream\nendobj\n";
  }
  const size_t xref = pdf.size();
  AppendText(&pdf, "xref\n0 %zu\n0000000000 65535 f \n", offsets.size() + 1);
  // Each entry must be exactly 20 bytes, the blank before the newline included, since readers find
  // entries by multiplication.
  for (size_t o : offsets) AppendText(&pdf, "%010zu 00000 n \n", o);
  AppendText(&pdf, "trailer\n<< /Size %zu /Root 1 0 R >>\nstartxref\n%zu\n%%%%EOF\n", offsets.size() + 1, xref);
  return pdf;
}

// A file name from the document's name: letters, digits, blanks, '-' and '_' only, never a path.
std::string SpoolName(const std::string& document, size_t number) {
  std::string name;
  for (char c : document) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                       c == '-' || c == '_';
    if (plain && name.size() < 40) name += c;
  }
  if (name.empty()) name = "Document";
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "-%04zu.pdf", number);
  return name + suffix;
}

// Creates the folders parent first, as one call makes one level. Their results are ignored because
// they fail when the folder exists; opening the file decides. A short write counts as failure. The
// list of spooled files gets the host path, and only if the path resolves.
bool WriteSpoolFile(const std::string& name, const std::string& bytes) {
  CreateDirectoryA("C:\\WINDOWS\\SPOOL", nullptr);
  CreateDirectoryA(kSpoolFolder, nullptr);
  const std::string path = std::string(kSpoolFolder) + "\\" + name;
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(f);
  if (!ok || written != bytes.size()) return false;
  vinstall::HostPath host;
  if (vinstall::Resolve(path.c_str(), &host) == 0) ps().spooled.push_back(host.full());
  return true;
}

// True means go on, which is also the answer when no procedure is set; such steps aren't counted.
bool CallAbort(HDC dc, Job& job) {
  if (!job.abort) return true;
  ++ps().abortCalls;
  return job.abort(dc, 0) != 0;
}

}  // namespace

// Clears the caller's handle before checking the name, so a failed open leaves 0 there.
BOOL OpenPrinterA(const char* name, HANDLE* printer, void*) {
  if (!printer) return FALSE_;
  *printer = 0;
  if (!IsPrinterName(name)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE_;
  }
  const uintptr_t id = ps().next++;
  ps().open[id] = true;
  *printer = static_cast<HANDLE>(kPrinterHandleBase + id);
  return TRUE_;
}

BOOL ClosePrinter(HANDLE printer) {
  // The erase count is 0 for an unknown or already closed handle, so a second close fails.
  return ps().open.erase(static_cast<uintptr_t>(printer) - kPrinterHandleBase) ? TRUE_ : FALSE_;
}

// Packs one block: the record, the settings, then the printer, driver and port names. The record's
// pointers lead into the caller's buffer and hold only as long as it does. The two constants'
// sizes include their terminators, so a six-letter printer name takes 7 + 4 + 6 bytes of text.
BOOL GetPrinterA(HANDLE printer, DWORD level, BYTE* buffer, DWORD size, DWORD* needed) {
  if (!ps().open.count(static_cast<uintptr_t>(printer) - kPrinterHandleBase) || level != 2) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  const Printer& p = ps().printer;
  const DWORD want = static_cast<DWORD>(sizeof(PRINTER_INFO_2A) + sizeof(DEVMODEA) + p.name.size() + 1 +
                                        sizeof kDriver + sizeof kPort);
  // Set before the buffer is checked, so a caller can first pass null to learn the size and then
  // call again.
  if (needed) *needed = want;
  if (!buffer || size < want) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE_;
  }
  // Leaves the record's other pointers null and its numbers zero.
  std::memset(buffer, 0, want);
  auto* info = reinterpret_cast<PRINTER_INFO_2A*>(buffer);
  auto* settings = reinterpret_cast<DEVMODEA*>(buffer + sizeof(PRINTER_INFO_2A));
  char* text = reinterpret_cast<char*>(settings + 1);
  FillSettings(settings);
  info->pDevMode = settings;
  info->pPrinterName = text;
  std::memcpy(text, p.name.c_str(), p.name.size() + 1);
  text += p.name.size() + 1;
  info->pDriverName = text;
  std::memcpy(text, kDriver, sizeof kDriver);
  text += sizeof kDriver;
  info->pPortName = text;
  std::memcpy(text, kPort, sizeof kPort);
  return TRUE_;
}

LONG DocumentPropertiesA(HWND owner, HANDLE printer, const char* name, DEVMODEA* out, const DEVMODEA* in, DWORD mode) {
  if (!ps().open.count(static_cast<uintptr_t>(printer) - kPrinterHandleBase) || (name && !IsPrinterName(name)))
    return -1;
  if (mode == 0) return static_cast<LONG>(sizeof(DEVMODEA));
  DEVMODEA settings;
  FillSettings(&settings);
  // The caller's record replaces the current settings as a whole, and only if its dmSize matches
  // exactly; otherwise it is ignored.
  if ((mode & DM_IN_BUFFER) && in && in->dmSize == sizeof(DEVMODEA)) settings = *in;
  LONG answer = IDOK;
  if (mode & DM_IN_PROMPT) answer = PropertiesPrompt(owner);
  if (answer < 0) return -1;
  // Settings are stored only when a buffer was passed in and the answer is OK, which it is without
  // a prompt too. The output below is filled after Cancel as well.
  if (answer == IDOK && (mode & DM_IN_BUFFER)) ps().printer.settings = settings;
  if ((mode & DM_OUT_BUFFER) && out) *out = settings;
  return answer;
}

// Also restarts the count of abort calls, so it covers the steps since the procedure was last set.
int SetAbortProc(HDC dc, ABORTPROC proc) {
  auto it = ps().jobs.find(dc);
  if (it == ps().jobs.end() || it->second.information) return SP_ERROR;
  it->second.abort = proc;
  ps().abortCalls = 0;
  return 1;
}

// A second start before EndDoc or AbortDoc is refused. A missing document name is kept as empty,
// and SpoolName replaces it later.
int StartDocA(HDC dc, const DOCINFOA* info) {
  auto it = ps().jobs.find(dc);
  if (it == ps().jobs.end() || it->second.information || it->second.started) return SP_ERROR;
  it->second.started = true;
  it->second.name = info && info->lpszDocName ? info->lpszDocName : "";
  return static_cast<int>(ps().next++);
}

int StartPage(HDC dc) {
  auto it = ps().jobs.find(dc);
  if (it == ps().jobs.end() || !it->second.started || it->second.inPage) return SP_ERROR;
  it->second.inPage = true;
  // A fresh white page.
  RECT page{0, 0, ps().printer.width, ps().printer.height};
  FillRect(dc, &page, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  // The spooler asks the program between its steps whether to go on; an answer to stop fails the job's
  // next step.
  it->second.stop = !CallAbort(dc, it->second);
  return 1;
}

int EndPage(HDC dc) {
  auto it = ps().jobs.find(dc);
  if (it == ps().jobs.end() || !it->second.inPage) return SP_ERROR;
  Job& job = it->second;
  job.inPage = false;
  if (job.stop) return SP_ERROR;
  const Printer& p = ps().printer;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = p.width;
  // A negative height asks for rows from the top down, the order in which a PDF image stores them.
  bi.bmiHeader.biHeight = -p.height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  std::vector<uint8_t> bgra(static_cast<size_t>(p.width) * p.height * 4);
  // GDI can't read a bitmap's bits reliably while it is selected into a device context, so the old
  // bitmap goes in for the read. The page is selected again before the row count is checked, so a
  // failed read still leaves the context drawing on it.
  SelectObject(dc, job.previous);
  const int rows = GetDIBits(dc, job.page, 0, static_cast<UINT>(p.height), bgra.data(), bgra.size(), &bi, sizeof bi, DIB_RGB_COLORS);
  job.previous = SelectObject(dc, job.page);
  if (rows != p.height) return SP_ERROR;
  std::vector<uint8_t> rgb(static_cast<size_t>(p.width) * p.height * 3);
  // Swaps blue and red and drops the fourth byte: B, G, R, X becomes R, G, B.
  for (size_t i = 0, n = static_cast<size_t>(p.width) * p.height; i < n; ++i) {
    rgb[3 * i] = bgra[4 * i + 2];
    rgb[3 * i + 1] = bgra[4 * i + 1];
    rgb[3 * i + 2] = bgra[4 * i];
  }
  job.pages.push_back(std::move(rgb));
  return CallAbort(dc, job) ? 1 : SP_ERROR;
}

int EndDoc(HDC dc) {
  auto it = ps().jobs.find(dc);
  if (it == ps().jobs.end() || !it->second.started) return SP_ERROR;
  Job& job = it->second;
  // A page still open is ended here first, so its drawing gets into the file. If that fails, or
  // the abort procedure answered stop at the last StartPage, nothing is written and the job stays
  // started until AbortDoc.
  if ((job.inPage && EndPage(dc) <= 0) || job.stop) return SP_ERROR;
  job.started = false;
  const Printer& p = ps().printer;
  const std::string bytes = MakePdf(job, p.width, p.height, p.dpi);
  job.pages.clear();
  // Numbers start at 1 and follow the count of files spooled so far, so documents with the same
  // name get different files.
  return WriteSpoolFile(SpoolName(job.name, ps().spooled.size() + 1), bytes) ? 1 : SP_ERROR;
}

// Drops the collected pages but keeps the job's entry and bitmap, which live as long as the device
// context.
int AbortDoc(HDC dc) {
  auto it = ps().jobs.find(dc);
  if (it == ps().jobs.end()) return SP_ERROR;
  it->second.started = it->second.inPage = false;
  it->second.pages.clear();
  return 1;
}

namespace detail {

// Accepts the printer's name in either argument. The job enters the table only once its bitmap
// exists, so a failed creation leaves no entry behind.
HDC CreatePrinterDC(const char* driver, const char* device, bool information) {
  if (!IsPrinterName(device) && !IsPrinterName(driver)) return 0;
  const Printer& p = ps().printer;
  HDC dc = CreateCompatibleDC(0);
  if (!dc) return 0;
  Job job;
  job.information = information;
  if (!information) {
    job.page = CreateBitmap(p.width, p.height, 1, 32, nullptr);
    if (!job.page) {
      DeleteDC(dc);
      return 0;
    }
    job.previous = SelectObject(dc, job.page);
  }
  ps().jobs[dc] = std::move(job);
  return dc;
}

// Returns false for a context that isn't a printer's or an index not listed here, leaving value
// untouched.
bool PrinterDeviceCaps(HDC dc, int index, int* value) {
  auto it = ps().jobs.find(dc);
  if (it == ps().jobs.end()) return false;
  const Printer& p = ps().printer;
  switch (index) {
    case TECHNOLOGY: *value = DT_RASPRINTER; return true;
    case HORZRES: *value = p.width; return true;
    case VERTRES: *value = p.height; return true;
    // Millimetres in whole numbers, 25.4 to the inch and rounded down: 4960 pixels at 600 dpi give
    // 1259840 / 6000 = 209.
    case HORZSIZE: *value = p.width * 254 / (p.dpi * 10); return true;
    case VERTSIZE: *value = p.height * 254 / (p.dpi * 10); return true;
    case LOGPIXELSX:
    case LOGPIXELSY: *value = p.dpi; return true;
    case RASTERCAPS: *value = (p.blits ? RC_BITBLT : 0) | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB; return true;
    default: return false;
  }
}

void PrinterDCDeleted(HDC dc) {
  auto it = ps().jobs.find(dc);
  if (it == ps().jobs.end()) return;
  // Read before the erase, which destroys the job holding it.
  HBITMAP page = it->second.page;
  ps().jobs.erase(it);  // an unfinished job goes with its device context
  if (page) DeleteObject(page);
}

// Starts from a blank record, so stored settings and a cleared blits flag don't carry over to the
// next printer. A missing name or a size or resolution that isn't positive leaves no printer.
void UseInstalledPrinter(const char* name, int page_width, int page_height, int dpi) {
  Printer& p = ps().printer;
  p = Printer{};
  if (name && *name && page_width > 0 && page_height > 0 && dpi > 0) {
    p.name = name;
    p.width = page_width;
    p.height = page_height;
    p.dpi = dpi;
  }
  // A printer named Office gives "Office,PDF,FILE:"; with no printer, null is passed in place of
  // the line.
  const std::string device = p.name.empty() ? std::string() : p.name + "," + kDriver + "," + kPort;
  WriteProfileStringA("windows", "device", p.name.empty() ? nullptr : device.c_str());
}

}  // namespace detail

namespace test {

void SetPrinter(const char* name, int page_width, int page_height, int dpi) {
  detail::UseInstalledPrinter(name, page_width, page_height, dpi);
  // Empties the list but deletes no files, and numbering starts again at 1, so a document of the
  // same name overwrites its earlier file.
  ps().spooled.clear();
}

void SetPrinterCannotBlit() { ps().printer.blits = false; }

std::vector<std::string> SpooledFiles() { return ps().spooled; }
int AbortProcCalls() { return ps().abortCalls; }

}  // namespace test

}  // namespace plat
