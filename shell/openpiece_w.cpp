#include "shell/openpiece_w.h"

#include <cctype>
#include <cstring>
#include <string>

#include "base/aprintf.h"
#include "base/clib.h"
#include "base/close.h"
#include "base/filedisk_w.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/inet_w.h"
#include "base/inetfsp.h"
#include "base/inetitc.h"
#include "base/messag_w.h"
#include "base/node.h"
#include "base/record.h"
#include "base/str_w.h"
#include "display/services.h"
#include "engine/exkernel.h"
#include "engine/kernel.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "engine/services.h"
#include "expr/eval.h"
#include "expr/sysvar.h"
#include "modules/services.h"
#include "platform/fs.h"
#include "platform/gdi.h"
#include "platform/input.h"
#include "platform/message.h"
#include "platform/process.h"
#include "platform/window.h"
#include "shell/inifile_w.h"
#include "shell/main2_w.h"
#include "shell/options.h"
#include "shell/placement_w.h"
#include "shell/progress_w.h"
#include "shell/services.h"
#include "shell/winlist_w.h"
#include "text/fontmap.h"

namespace {

constexpr uint16_t kPieceWorld = 1;
constexpr int32_t kMapUrlSize = 512;
constexpr int32_t kTitleSize = 410;
constexpr int32_t kMessageSize = 100;
constexpr uint16_t kPropPieceTitle = 20;

// Folder kind of the Open dialog's memory for pieces.
constexpr uint32_t kFolderCourses = 1;

OpenPieceLinks DefaultLinks() {
  OpenPieceLinks l{};
  l.restoreRunState = RestoreRunState;
  l.createRunState = CreateRunState;
  l.endRunState = EndRunState;
  l.resolveLibraryLinks = ResolveLibraryLinksForWorld;
  l.runResumeIconCalc = RunResumeIconCalc;
  // Through the display's entry, so that the painter reads the window's rectangle at once.
  l.setPresentationWindow = [](plat::HWND window) { Display().SetPresentationWindow(window); };
  l.setUpRecordsLocation = [] {
    if (Display().SetUpRecordsLocation) Display().SetUpRecordsLocation();
  };
  l.fontMapperReload = [] {
    if (FontMapper* m = TheFontMapper()) FontMapperReload(m);
  };
  l.fontMapperLoadForFile = [](uint16_t world) -> int32_t {
    FontMapper* m = TheFontMapper();
    return m ? FontMapperLoadForFile(m, world) : 0;
  };
  return l;
}

OpenPieceLinks g_links = DefaultLinks();

NodeId RootIcon() { return (static_cast<uint32_t>(kPieceWorld) << 16) | 1u; }

void CopyText(char* buffer, int32_t size, const char* text) {
  if (!buffer || size <= 0) return;
  size_t n = std::strlen(text);
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

struct ErrorText {
  int32_t error;
  const char* text;
};

// OsErrorToMessage's own numbers: the system's errors in the learner's words.
constexpr ErrorText kSystemErrors[] = {
    {2, "no such file or directory"},
    {3, "invalid directory specification"},
    {4, "too many open files"},
    {5, "permission to access this file is denied"},
    {6, "bad file handle or attempt to write to read-only file"},
    {30, "bad file handle or attempt to write to read-only file"},
    {8, "computer memory is full"},
    {14, "computer memory is full"},
    {1130, "computer memory is full"},
    {19, "disk is write-protected"},
    {33, "disk is write-protected"},
    {108, "disk is write-protected"},
    {32, "file is already open elsewhere"},
    {80, "file already exists"},
    {112, "disk is full"},
    {160, "invalid argument"},
    {193, "invalid executable file-format"},
    {1117, "file access is denied"},
    {1118,
     "the filename format is incorrect, possibly because long filenames are not supported on this volume. "
     "Please use a valid name."},
};

// The runtime's own numbers; every other number (1 to 3 too) is an unknown error.
constexpr ErrorText kRuntimeErrors[] = {
    {0, "no error"},
    {4, "too many open files"},
    {5000, "file is damaged or not an Pelorvanta file"},
    {5001, "file format is too old"},
    {5002, "missing record"},
    {5003, "too many records"},
    {5004, "file has bad or wrong type"},
    {5005, "PVM file format too old (or new)"},
    {5007, "PVM file format too old (or new)"},
    {5008, "too many icons or variables"},
    {5009, "file format is newer than this program version"},
    {5011, "internal error (ERR_REC_TOO_BIG)"},
    {5012, "internal error (ERR_REC_NEVER_CHANGED)"},
    {5013, "PVM file version is too old to move cross-platform. Convert the file on Macintosh first"},
    {6000, "import data format is unknown or invalid"},
    {6002, "file contains an invalid embedded expression"},
    {7003, "cannot use same file"},
    {7004, "resource error"},
    {8006, "library not found"},
    {8008, "Kivo failed"},
    {8009, "Kivo failed"},
    {8011, "Kivo not found"},
    {8012, "data format is not supported or is incorrect for this type of icon"},
    {8013, "data incorrect for this format"},
    {8016, "unable to find application for specified document"},
    {8017, "request not supported"},
    {8018, "file untitled"},
    {8020, "The Pelorvanta Web Player cannot write to the local hard disk when in non-trusting mode"},
};

template <size_t N>
const char* FindText(const ErrorText (&table)[N], int32_t error) {
  for (const ErrorText& e : table)
    if (e.error == error) return e.text;
  return nullptr;
}

// The texts are cut to 99 characters, as the callers' buffers expect.
char g_message[kMessageSize];
char g_error_text[kMessageSize];

bool EqualNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

// Reserved device names, which the file system would take for devices rather than files.
bool IsDeviceName(const std::string& component) {
  std::string base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$", "CONIN$", "CONOUT$"};
  for (const char* n : kNames)
    if (EqualNoCase(base.c_str(), n)) return true;
  if (base.size() == 4 && (EqualNoCase(base.substr(0, 3).c_str(), "COM") || EqualNoCase(base.substr(0, 3).c_str(), "LPT")) &&
      base[3] >= '1' && base[3] <= '9')
    return true;
  return false;
}

int32_t ErrorTextOrUnknown(char* out, int32_t error) {
  if (const char* t = FindText(kRuntimeErrors, error)) {
    CopyText(out, kMessageSize, t);
  } else {
    BoundedPrintf(out, kMessageSize, "unknown error (%d)", error);
  }
  return 0;
}

// Cuts the switch and its value (one word) out of the line.
void CutSwitch(std::string& line, const char* name) {
  const size_t n = std::strlen(name);
  for (size_t i = 0; i < line.size(); ++i) {
    if ((line[i] != '-' && line[i] != '/') || (i > 0 && line[i - 1] != ' ' && line[i - 1] != '\t')) continue;
    if (line.size() - i - 1 < n || !EqualNoCase(line.substr(i + 1, n).c_str(), name)) continue;
    size_t end = i + 1 + n;
    if (end < line.size() && line[end] != ' ' && line[end] != '\t') continue;
    while (end < line.size() && (line[end] == ' ' || line[end] == '\t')) ++end;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    line.erase(i, end - i);
    --i;
  }
}

// The piece's folder made current for the search; the remembered folder comes back on every way out.
class CurrentFolderKept {
 public:
  CurrentFolderKept() : saved_(NewFileSpec()) {
    if (saved_ && GetCurrentFolder(0, saved_) != 0) {
      FileSpecFree(saved_);
      saved_ = nullptr;
    }
  }
  ~CurrentFolderKept() {
    if (!saved_) return;
    SetCurrentFolder(saved_);
    FileSpecFree(saved_);
  }
  CurrentFolderKept(const CurrentFolderKept&) = delete;
  CurrentFolderKept& operator=(const CurrentFolderKept&) = delete;

 private:
  FileSpec* saved_;
};

struct SpecHolder {
  explicit SpecHolder(FileSpec* s) : spec(s) {}
  ~SpecHolder() {
    if (spec) FileSpecFree(spec);
  }
  SpecHolder(const SpecHolder&) = delete;
  SpecHolder& operator=(const SpecHolder&) = delete;
  FileSpec* spec;
};

bool FoundBy(int found, FileSpec* candidate, FileSpec** out) {
  if (!found || !candidate) return false;
  *out = candidate;
  return true;
}

// The root icon's text of the search-path system variable.
std::string PieceSearchPath() {
  const uint16_t id = SysVarIdByName("SearchPath");
  if (!id) return "";
  Value v{};
  if (GetSysVarValue(RootIcon(), id, RootIcon(), &v) != 0 || ValueType(&v) != kValueString) {
    FreeValue(&v);
    return "";
  }
  std::string text = LockValueText(&v);
  UnlockValueText(&v);
  FreeValue(&v);
  return text;
}

// The records spec OpenPiece makes when it is given none: in the records folder when the display chose one,
// else beside a local piece, else in the learner's application-data folder; named after the piece.
FileSpec* MakeRecordsSpec(FileSpec* piece) {
  g_links.setUpRecordsLocation();
  FileSpec* spec = nullptr;
  if (Display().RecordsFolderSpec) {
    spec = FileSpecDup(Display().RecordsFolderSpec);
  } else if (!FileSpecIsInternet(piece)) {
    spec = FileSpecDup(piece);
  } else if ((spec = NewFileSpec()) != nullptr) {
    // A piece from the network keeps its records in the learner's application-data folder of the product.
    if (SpecSetAppDataFolder(spec, 1) != 0) {
      FileSpecFree(spec);
      spec = nullptr;
    }
  }
  if (!spec) return nullptr;
  char name[261] = {};
  GetPieceFileName(name, sizeof name, 0);
  if (SetSpecNameFitted(spec, name) != 0 || SetSpecRecordsExtension(spec) != 0) {
    FileSpecFree(spec);
    return nullptr;
  }
  // The folders are made once the spec names the file (a folder spec's last part reads as a name), one level
  // at a time.
  if (FileSpecIsInternet(piece) && ChannelTrustMode() != 1)
    for (int level = 0; level < 16 && CreateFolderPath(spec) == 0; ++level) {
    }
  return spec;
}

bool PieceKeepsRecords() { return NodeGetAttr(RootIcon(), kAttrKeepsRecords) != 0; }

// The local player may ask for a screenshot of the presentation window while it still shows (its closing
// step), and may type keys into it: only the channel's own plug-in window is heard, and a screenshot's path
// is read inside the block's data area. A host that shows the window in place asks (lParam 2) only whether
// the piece has settled: the answer 1 comes once the last frame is on its way to the holder, ahead of the
// answer itself.
plat::UINT g_screenshot_message = 0;
plat::UINT g_key_message = 0;
plat::WNDPROC g_window_proc = nullptr;
plat::HWND g_listening = 0;

bool FromPlayer(plat::WPARAM wParam) {
  ChannelClient* c = Channel();
  return c && c->view && ChannelPluginWindow() && wParam == ChannelPluginWindow();
}

// A piece still stepping, with paint still pending or with a click or key not yet taken is not ready for
// the player. (A host that clicks in the window and asks at once finds its click queued here ahead of the
// question.)
bool PieceSettled() {
  const bool stopped = Engine().KernelStoppedFlag != 0;
  return !((!stopped && EngineHasWork()) || (Display().IsDisplayDirty && Display().IsDisplayDirty()) ||
           plat::GetInputState());
}

plat::LRESULT ScreenshotListener(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == g_screenshot_message && g_screenshot_message) {
    if (!FromPlayer(wParam)) return 0;
    // Unless asked for the window as it is now (lParam 1), a piece that is not settled answers 2, "not
    // yet": the player asks again.
    if (lParam != 1 && !PieceSettled()) return 2;
    if (lParam == 2) {
      plat::UpdateWindow(window);
      plat::GdiFlush();
      return 1;
    }
    const char* data = Channel()->Data();
    const size_t n = strnlen(data, kItcDataSize);
    if (n == 0 || n >= kItcDataSize || data[0] != '/') return 0;
    const std::string path(data, n);
    plat::UpdateWindow(window);
    return plat::SaveWindowPng(window, path.c_str()) ? 1 : 0;
  }
  if (message == g_key_message && g_key_message) {
    if (!FromPlayer(wParam) || lParam < 1 || lParam > 255) return 0;
    if (!PieceSettled()) return 2;
    // Pressed as a learner presses it: the window is made the active one, and the key goes down and up
    // through the program's message loop like any other (which makes the character of it).
    const plat::SHORT scan = plat::VkKeyScanA(static_cast<char>(lParam));
    if (scan == -1) return 0;
    const plat::UINT vk = static_cast<plat::UINT>(scan & 0xFF);
    const plat::LPARAM code = static_cast<plat::LPARAM>(plat::MapVirtualKeyA(vk, 0) & 0xFF) << 16;
    if (plat::GetActiveWindow() != window) plat::SetActiveWindow(window);
    const bool down = plat::PostMessageA(window, plat::WM_KEYDOWN, vk, code | 1);
    const bool up = plat::PostMessageA(window, plat::WM_KEYUP, vk, code | 1 | (plat::LPARAM{3} << 30));
    return down && up ? 1 : 0;
  }
  if (message == plat::WM_DESTROY && window == g_listening) {
    const plat::WNDPROC previous = g_window_proc;
    plat::SetWindowLongPtrA(window, plat::GWLP_WNDPROC, reinterpret_cast<plat::LONG_PTR>(previous));
    g_listening = 0;
    g_window_proc = nullptr;
    return plat::CallWindowProcA(previous, window, message, wParam, lParam);
  }
  return plat::CallWindowProcA(g_window_proc, window, message, wParam, lParam);
}

void ListenForPlayerScreenshot(plat::HWND window) {
  if (!window || window == g_listening || !ChannelIsConnected() || ChannelEmbedStyle() > 1) return;
  g_screenshot_message = plat::RegisterWindowMessageA("q7playScreenshot");
  g_key_message = plat::RegisterWindowMessageA("q7playKey");
  g_window_proc = reinterpret_cast<plat::WNDPROC>(
      plat::SetWindowLongPtrA(window, plat::GWLP_WNDPROC, reinterpret_cast<plat::LONG_PTR>(ScreenshotListener)));
  g_listening = window;
}

}  // namespace

OpenPieceLinks& OpenPieceLinksTable() { return g_links; }
void ResetOpenPieceLinks() { g_links = DefaultLinks(); }

void InstallOpenPieceServices() {
  ShellServices& s = Shell();
  s.OpenPiece = OpenPiece;
  s.OpenPieceFile = [](OpenFileRecord* record, int32_t library, int32_t ignored, int32_t report) -> int32_t {
    char name[261] = {};
    if (record && record->spec) FileSpecGetNameText(record->spec, name, sizeof name);
    int32_t a = 0, b = 0;
    return OpenPieceFile(record, library, ignored, name, &a, &b, report);
  };
  s.ResolveFileSpec = ResolveFileSpec;
  s.GetPieceTitle = GetPieceTitle;
  s.OsErrorToMessage = OsErrorToMessage;
}

// ---- the sources at start-up ------------------------------------------------------------------------------

void PieceNameFromCommandLine(const char* commandLine, char* name, int32_t size) {
  std::string line = commandLine ? commandLine : "";
  CutSwitch(line, "TARGETWINDOW");
  CutSwitch(line, "TARGETICON");
  size_t b = line.find_first_not_of(" \t");
  size_t e = line.find_last_not_of(" \t");
  line = b == std::string::npos ? std::string() : line.substr(b, e - b + 1);
  if (line.size() >= 2 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
  CopyText(name, size, line.c_str());
}

int32_t PieceSpecFromName(const char* name, FileSpec** out) {
  *out = nullptr;
  const std::string text = name ? name : "";
  if (text.empty()) return 2;
  // Only names inside the virtual drives: no step up, no device, no drive that is not mapped.
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\\/", start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    if (part.size() >= 2 && part.find_first_not_of('.') == std::string::npos) return 2;
    if (IsDeviceName(part)) return 2;
    start = end + 1;
  }
  if (text.size() >= 2 && text[1] == ':') {
    const int letter = std::toupper(static_cast<unsigned char>(text[0]));
    if (letter < 'A' || letter > 'Z' || !(plat::GetLogicalDrives() & (1u << (letter - 'A')))) return 2;
  }
  if (text.size() >= 2 && (text[0] == '\\' || text[0] == '/') && (text[1] == '\\' || text[1] == '/')) return 2;
  FileSpec* spec = nullptr;
  if (FileSpecFromPath(text.c_str(), &spec) != 0 || !spec) return 2;
  *out = spec;
  return 0;
}

void OpenPieceAtStartup(const char* commandLine) {
  // 1. The plug-in names the piece.
  if (ChannelIsConnected()) {
    char url[kMapUrlSize] = {};
    FileSpec* spec = nullptr;
    int32_t e = ChannelGetMapUrl(url, sizeof url) != 0 ? 2 : 0;
    if (!e) {
      if (std::strncmp(url, "file:", 5) == 0 || std::strncmp(url, "FILE:", 5) == 0) {
        const char* path = url + 5;
        while (*path == '/') ++path;
        e = PieceSpecFromName(path, &spec);
      } else {
        e = NewInternetSpecFromUrl(url, &spec);
      }
    }
    const bool made = spec != nullptr;
    {
      // Freed also when an internal error leaves through the opening.
      const SpecHolder held(spec);
      if (!e && spec) e = OpenPiece(spec, nullptr, 0, 1);
    }
    if (e || !made) PostCloseMainWindow();
    return;
  }
  // 2. Stand-alone.
  if (Shell().RuntimeFlagsA & (1u << 3)) ShowAboutBox(1);
  // 3. A piece attached to the executable: ours is an ELF program and never carries one.
  // 5. The command line.
  char name[261] = {};
  PieceNameFromCommandLine(commandLine, name, sizeof name);
  if (name[0]) {
    FileSpec* spec = nullptr;
    if (PieceSpecFromName(name, &spec) == 0 && spec) {
      FileSpecToStoredCase(spec);
      char folder[261] = {};
      if (FileSpecGetFolder(spec, folder, sizeof folder) == 0 && folder[0] && std::strpbrk(name, "\\/:"))
        SetCurrentFolder(spec);
      else
        GetCurrentFolder(0, spec);
      char ext[8] = {};
      const char* dot = std::strrchr(name, '.');
      const char* slash = std::strrchr(name, '\\');
      if (const char* other = std::strrchr(name, '/'); other && (!slash || other > slash)) slash = other;
      const bool hasExtension = dot && (!slash || dot > slash);
      if (!hasExtension && FileSizeBySpec(spec) == -1) {
        LoadResString(ext, sizeof ext, 1473, 0);
        FileSpecSetExtension(spec, ext[0] ? ext : "q7r");
      }
      const SpecHolder held(spec);
      if (OpenPiece(spec, nullptr, 0, 1) == 0) return;
    } else {
      char message[kMessageSize * 4];
      BoundedPrintf(message, sizeof message, "%s", name);
      ShowAlert(kOpenAlert, 1, message, OsErrorToMessage(2));
    }
  }
  // 6. The Open dialog.
  OpenPieceDialogLoop();
}

void OpenPieceDialogLoop() {
  for (;;) {
    FileDialogRequest request;
    request.templateId = 1000;
    request.titleIndex = 1;
    request.filterIndex = 1;
    request.folderKind = kFolderCourses;
    if (!Shell().ChooseFile(&request, nullptr)) {
      PostCloseMainWindow();
      return;
    }
    FileSpec* chosen = request.chosen;
    request.chosen = nullptr;
    const int32_t opened = chosen ? TryOpenPiece(chosen) : 0;
    if (chosen) FileSpecFree(chosen);
    if (opened) return;
  }
}

int32_t TryOpenPiece(FileSpec* spec) { return OpenPiece(spec, nullptr, 0, 1) == 0 ? 1 : 0; }

// ---- OpenPiece ------------------------------------------------------------------------------------------

int32_t OpenPiece(FileSpec* pieceSpec, FileSpec* recordsSpec, uint32_t options, int32_t report) {
  ShellServices& shell = Shell();
  OpenFileRecord& record = shell.RunningPieceRecord;
  shell.WaitCursorBegin();
  // 1. The record takes its own copy of the piece's spec.
  if (record.spec) FileSpecFree(record.spec);
  record.spec = pieceSpec ? FileSpecDup(pieceSpec) : nullptr;
  if (g_links.fontMapperReload) g_links.fontMapperReload();
  if (record.secondSpec) FileSpecFree(record.secondSpec);
  record.secondSpec = nullptr;
  record.world = kPieceWorld;

  char name[261] = {};
  if (record.spec) FileSpecGetNameText(record.spec, name, sizeof name);
  bool reportedAlready = false;
  int32_t linkFailed = 0;

  // 2. The record file and the world.
  int32_t out1 = 0, out2 = 0;
  int32_t r = record.spec ? OpenPieceFile(&record, 0, 0, name, &out1, &out2, report) : 2;
  if (r != 0) {
    reportedAlready = true;
  } else {
    shell.OpenPieceSpec = record.spec;
    shell.OpenPieceSlot = kPieceWorld;
    shell.RunningPieceWorld = kPieceWorld;
    Engine().CurrentPieceFile = kPieceWorld;
    // 3. The libraries.
    linkFailed = g_links.resolveLibraryLinks(kPieceWorld, 1, report);
    // 4. The learner's records file.
    FileSpec* records = recordsSpec ? FileSpecDup(recordsSpec) : MakeRecordsSpec(record.spec);
    record.secondSpec = records;
    // 5 and 6. The run state: resumed, or started fresh with the old file kept aside.
    const bool existed = records && FileExistsEx(records, 0) != 0;
    r = g_links.restoreRunState(records, options & kOpenForceRestore);
    if (r != 0) {
      const bool keeps = PieceKeepsRecords();
      if (!keeps) r = 0;
      if (r == 0 || r == 3 || r == kErrRunStateMismatch || r == kErrNoRunState || r == kOpenErrNotTrusting) {
        // What the learner had is moved under its backup name rather than lost; a file the restore
        // itself just made holds nothing and goes.
        if (records && FileExistsEx(records, 0)) {
          if (existed && r != kOpenErrNotTrusting) FileMoveAside(records);
          else if (!existed) FileDelete(records);
        }
        r = keeps ? g_links.createRunState(records) : kOpenErrNotTrusting;
        if (r == kOpenErrNotTrusting) r = g_links.createRunState(nullptr);
      }
    }
    // 7. The piece's font mapping.
    if (r == 0 && g_links.fontMapperLoadForFile) r = g_links.fontMapperLoadForFile(kPieceWorld);
    // 8. The presentation window.
    if (r == 0) {
      ApplyPieceWindowMetrics();
      QuickTimeFromProfile();
      ShowOpenedPiece(options);
      Modules().SetPieceOpen(1);
      if (Display().ForgetPiecePalette) Display().ForgetPiecePalette();
      if (Display().PresentationWindowHandle && !(options & kOpenNoResumeCalc) && g_links.runResumeIconCalc)
        g_links.runResumeIconCalc();
      ModulesServices& modules = Modules();
      const bool oleRunning = modules.IsOleRunning && modules.IsOleRunning();
      if (!oleRunning && modules.OleStartup) modules.OleStartup();
      if (NodeGetAttr(RootIcon(), kAttrCaption) == 0) SetMainCaption(0);
      // A document that cannot be made leaves the piece's OLE objects on their stored pictures.
      if (modules.IsOleRunning && modules.IsOleRunning() && modules.OleOpenDocument) modules.OleOpenDocument();
    }
  }
  // 9.
  shell.WaitCursorEnd();
  if (r != 0) {
    g_links.endRunState();
    const bool quiet = reportedAlready || r == kOpenErrCancelled;
    CloseWorldEntry(&record);
    shell.OpenPieceSpec = nullptr;
    shell.OpenPieceSlot = 0;
    shell.RunningPieceWorld = 0;
    if (Engine().CurrentPieceFile == kPieceWorld) Engine().CurrentPieceFile = 0;
    if (!quiet) ShowAlert(kOpenAlert, 1, name, OsErrorToMessage(r));
  }
  // 10.
  if (linkFailed && report == 0) return kOpenErrLibraryLink;
  return r;
}

int32_t OpenPieceFile(OpenFileRecord* record, int32_t library, int32_t, const char* name, int32_t* out1,
                      int32_t* out2, int32_t report) {
  if (out1) *out1 = 0;
  if (out2) *out2 = 0;
  if (!record || !record->spec) return 2;
  int32_t e = 0;
  if (!FileSpecIsInternet(record->spec) && !FileExistsEx(record->spec, 0)) {
    e = 2;
  } else {
    const uint16_t world = static_cast<uint16_t>(record->world);
    e = OpenRecordFile(record->spec, world, 0, RecordFileHeaderHook, library ? "PLIB" : "PCRS", 0);
    if (e == 5013) record->world = 0;
    if (!e) {
      e = OpenWorld(world);
      if (e) CloseRecordFile(world);
    }
  }
  if (!e) {
    SetPieceRuntimeFlags();
    ReportRuntimeFlags();
    return 0;
  }
  if (library && (e == 2 || e == 3 || e == 1005)) {
    record->world = 0;
    CloseWorldEntry(record);
    return e;
  }
  if (report) ShowAlert(kOpenAlert, 1, name ? name : "", OsErrorToMessage(e));
  // The world was never opened (a failed OpenWorld gave its record file back): only the record goes.
  record->world = 0;
  CloseWorldEntry(record);
  return e;
}

void ShowOpenedPiece(uint32_t options) {
  const plat::HWND window = PresentationWindow();
  char title[kTitleSize] = {};
  GetPieceTitle(title, sizeof title);
  if (window) plat::SetWindowTextA(window, title);
  FitMainWindow(window, (options & kOpenFitIfChanged) ? 1 : 0);
  g_links.setPresentationWindow(window);
  DisplayServices& display = Display();
  if (display.SetPaletteWindow) display.SetPaletteWindow(window);
  if (display.SetBackgroundColour && display.GetPieceBackgroundColour)
    display.SetBackgroundColour(display.GetPieceBackgroundColour());
  ListenForPlayerScreenshot(window);
  if (window && Display().PresentationWndProc) {
    plat::LRESULT result = 0;
    Display().PresentationWndProc(window, plat::WM_CREATE, 0, 0, &result);
    Display().PresentationWndProc(window, plat::WM_SHOWWINDOW, 0, 0, &result);
  }
  // The window was kept out of sight until a piece placed it.
  if (window && !plat::IsWindowVisible(window)) plat::ShowWindow(window, plat::SW_SHOWNORMAL);
}

int32_t GetPieceFileName(char* buffer, int32_t size, int32_t keepExtension) {
  if (!buffer || size <= 0) return 7004;
  buffer[0] = '\0';
  if (Shell().RunningPieceRecord.world && WorldFlag4(static_cast<uint16_t>(Shell().RunningPieceRecord.world))) {
    if (LoadResString(buffer, size, 1508, 0) == 0) return 7004;
    return 0;
  }
  FileSpec* spec = Shell().RunningPieceRecord.spec;
  if (!spec) return 7004;
  char name[261] = {};
  if (FileSpecGetNameText(spec, name, sizeof name) != 0) return 7004;
  if (!keepExtension) {
    if (char* dot = std::strrchr(name, '.')) {
      for (int32_t entry : {1472, 1473, 1481}) {
        char ext[8] = {};
        LoadResString(ext, sizeof ext, entry, 0);
        if (ext[0] && EqualNoCase(dot + 1, ext)) {
          *dot = '\0';
          break;
        }
      }
    }
  }
  CopyText(buffer, size, name);
  return 0;
}

int32_t GetPieceTitle(char* buffer, int32_t size) {
  if (!buffer || size <= 0) return 7004;
  buffer[0] = '\0';
  if (Shell().RunningPieceRecord.world) {
    // Property 20 of the root icon: its title, ended by its NUL or by the property's end.
    uint32_t length = 0;
    if (uint8_t* p = NodeLock(RootIcon(), kPropPieceTitle, &length)) {
      const std::string title(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), length));
      NodeUnlock(RootIcon(), kPropPieceTitle, 0);
      if (!title.empty()) {
        CopyText(buffer, size, title.c_str());
        return 0;
      }
    }
  }
  return GetPieceFileName(buffer, size, 0);
}

// ---- finding files --------------------------------------------------------------------------------------

int32_t ResolveFileSpec(FileSpec* spec, FileSpec** out) {
  if (!out) return 0;
  *out = nullptr;
  if (!spec) return 0;
  CurrentFolderKept kept;
  FileSpec* piece = Shell().RunningPieceRecord.spec;
  const bool localPiece = piece && !FileSpecIsInternet(piece);
  if (localPiece) SetCurrentFolder(piece);
  FileSpec* found = nullptr;
  if (FoundBy(ChannelSearchLibrary(spec, &found, 1), found, out)) return 1;
  if (FoundBy(ChannelSearchContent(spec, &found, 1), found, out)) return 1;
  if (ChannelTrustMode() != 1) {
    const std::string path = PieceSearchPath();
    if (!path.empty() && FoundBy(FindFileOnPathList(spec, path.c_str(), &found), found, out)) return 1;
  }
  if (localPiece && !FileSpecSameFolder(spec, piece)) {
    char name[261] = {};
    FileSpec* there = FileSpecDup(piece);
    if (there && FileSpecGetNameText(spec, name, sizeof name) == 0 && FileSpecSetName(there, name) == 0 &&
        FileExistsEx(there, 0)) {
      *out = there;
      return 1;
    }
    if (there) FileSpecFree(there);
  }
  if (FoundBy(FindFileInStandardFolders(spec, &found), found, out)) return 1;
  if (!FileSpecIsInternet(spec) && FileExistsEx(spec, 0)) {
    *out = FileSpecDup(spec);
    return *out ? 1 : 0;
  }
  if (FoundBy(ChannelSearchLibrary(spec, &found, 0), found, out)) return 1;
  if (FoundBy(ChannelSearchContent(spec, &found, 0), found, out)) return 1;
  return 0;
}

// ---- error texts ----------------------------------------------------------------------------------------

const char* OsErrorToMessage(int32_t error) {
  if (const char* t = FindText(kSystemErrors, error)) {
    CopyText(g_message, sizeof g_message, t);
  } else {
    CopyText(g_message, sizeof g_message, OsErrorText(error));
  }
  return g_message;
}

const char* OsErrorText(int32_t error) {
  ErrorTextOrUnknown(g_error_text, error);
  return g_error_text;
}
