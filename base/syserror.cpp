#include "base/syserror.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "base/fsp_w.h"
#include "base/str.h"
#include "base/str_w.h"
#include "base/version.h"
#include "engine/services.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/fs.h"
#include "platform/input.h"
#include "platform/msgbox.h"
#include "platform/process.h"
#include "platform/vinstall.h"
#include "platform/window.h"
#include "shell/services.h"

namespace {

// String-table entries.
constexpr int32_t kLogNameEntry = 49;        // "Q7W.LOG"
constexpr int32_t kDebugSectionEntry = 6898;  // "Debug"
constexpr int32_t kShowErrorsKeyEntry = 6899; // "ShowErrors"

constexpr const char kInternalErrorText[] = "Internal Error";
constexpr int32_t kTextSize = 256;  // the formatted text keeps at most 255 characters
constexpr size_t kTagMax = 20;
constexpr int32_t kVersionSize = 80;
constexpr uint32_t kFullPathForm = 2;  // file-spec display style: the full path
constexpr int kSmDebug = 22;           // system metric: non-zero on a debug build of Windows

bool g_writing_entry = false;  // the re-entry guard

bool LogSwitchedOn() {
  char section[32];
  char key[32];
  LoadResString(section, sizeof section, 0, kDebugSectionEntry);
  LoadResString(key, sizeof key, 0, kShowErrorsKeyEntry);
  char value[16] = "";
  Shell().ProfileGetString(value, sizeof value, section, key, "");
  const char first = value[0] >= 'a' && value[0] <= 'z' ? static_cast<char>(value[0] - 'a' + 'A') : value[0];
  return first == 'Y' || first == 'T' || first == '1';
}

std::string LogPath() {
  char folder[plat::MAX_PATH + 1];
  const plat::UINT n = plat::GetWindowsDirectoryA(folder, sizeof folder);
  if (n == 0 || n >= sizeof folder) return std::string();
  return ErrorLogPathIn(folder);
}

class LogWriter {
 public:
  explicit LogWriter(plat::HANDLE file) : file_(file) {}
  template <class... A>
  void Line(const char* format, const A&... args) {
    char buf[1024];
    const int32_t n = BoundedPrintf(buf, sizeof buf, format, args...);
    plat::DWORD written = 0;
    plat::WriteFile(file_, buf, static_cast<plat::DWORD>(n), &written, nullptr);  // write errors are not checked
  }

 private:
  plat::HANDLE file_;
};

void WriteEntry(LogWriter& log, const char* tag, const char* text) {
  // 1: the tag, at most 20 characters of it, and the text.
  const std::string cut_tag = std::string(tag != nullptr ? tag : "").substr(0, kTagMax);
  log.Line("+++ %s: %s\r\n", cut_tag, text != nullptr ? text : "");

  // 2: local date and time.
  const std::time_t now = static_cast<std::time_t>(plat::GetWallClockSeconds());
  std::tm tm{};
  localtime_r(&now, &tm);
  char date[16];
  char time[16];
  BoundedPrintf(date, sizeof date, "%02d/%02d/%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
  BoundedPrintf(time, sizeof time, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  log.Line("%s %s\r\n", date, time);

  // 3: the program file and the product version.
  char program[plat::MAX_PATH + 1] = "";
  plat::GetModuleFileNameA(0, program, sizeof program);
  char version[kVersionSize];
  GetProductVersionString(version, sizeof version, 1);
  log.Line("%s %s\r\n", program, version);

  // 4: the Windows version, with "Debug " on a debug build of Windows.
  const plat::DWORD v = plat::GetVersion();
  log.Line("%sWindows %d.%d\r\n", plat::GetSystemMetrics(kSmDebug) != 0 ? "Debug " : "", v & 0xFF, (v >> 8) & 0xFF);

  // 5 and 6: the piece and the learner's records file, each only while it is open, as full paths
  // (display form 2). The records line names the records file itself, not the piece again.
  char path[plat::MAX_PATH + 1];
  if (FileSpec* piece = Shell().OpenPieceSpec; piece != nullptr) {
    piece->GetDisplayName(path, sizeof path, kFullPathForm);
    log.Line("Course: %s\r\n", path);
  }
  if (FileSpec* records = Engine().UserRecordsSpec; Engine().UserRecordsFileId != 0 && records != nullptr) {
    records->GetDisplayName(path, sizeof path, kFullPathForm);
    log.Line("Records: %s\r\n", path);
  }

  // 7: the empty line between entries.
  log.Line("\r\n");
}

}  // namespace

std::string ErrorLogPathIn(const char* folder) {
  std::string path = folder != nullptr ? folder : "";
  const char* end = path.c_str() + path.size();
  const char* last = StrPrevChar(path.c_str(), end, 0);
  if (path.empty() || !(last + 1 == end && *last == '\\')) path += '\\';
  char name[32];
  LoadResString(name, sizeof name, 0, kLogNameEntry);
  return path + name;
}

int AppendErrorLog(const char* tag, const char* text) {
  if (g_writing_entry) return 1;
  g_writing_entry = true;
  struct Clear {
    ~Clear() { g_writing_entry = false; }
  } clear;

  if (!LogSwitchedOn()) return 0;
  const std::string path = LogPath();
  if (path.empty()) return 1;

  const plat::UINT old_mode = plat::SetErrorMode(plat::SEM_FAILCRITICALERRORS);
  const plat::HANDLE file = plat::CreateFileA(path.c_str(), plat::GENERIC_READ | plat::GENERIC_WRITE,
                                              plat::FILE_SHARE_READ, nullptr, plat::OPEN_ALWAYS,
                                              plat::FILE_ATTRIBUTE_NORMAL, 0);
  if (file != plat::INVALID_HANDLE_VALUE) {
    plat::SetFilePointer(file, 0, nullptr, plat::FILE_END);
    LogWriter log(file);
    WriteEntry(log, tag, text);
    plat::CloseHandle(file);
  }
  plat::SetErrorMode(old_mode);
  return 1;
}

void InternalErrorV(const char* format, FmtArgs args) {
  char text[kTextSize];
  BoundedVPrintf(text, sizeof text, format, args);
  AppendErrorLog(kInternalErrorText, text);
  plat::MessageBoxA(0, text, kInternalErrorText, plat::MB_TASKMODAL | plat::MB_ICONHAND);

  // Ctrl+Alt held while the box closes asks for the debugger; without one attached nothing happens.
  const bool ctrl = (plat::GetAsyncKeyState(plat::VK_CONTROL) & 0x8000) != 0;
  const bool alt = (plat::GetAsyncKeyState(plat::VK_MENU) & 0x8000) != 0;
  if (ctrl && alt && plat::IsDebuggerPresent()) plat::DebugBreak();

  if (Shell().RecoveryPointSet != 0) throw RecoveryJump{1};
  // Before the recovery point exists there is nothing to return to: end here.
  std::fflush(nullptr);
  std::exit(EXIT_FAILURE);
}

RecoveryPointScope::RecoveryPointScope() : saved_(Shell().RecoveryPointSet) { Shell().RecoveryPointSet = 1; }
RecoveryPointScope::~RecoveryPointScope() { Shell().RecoveryPointSet = saved_; }
