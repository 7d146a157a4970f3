/*
 * Appends stamped lines to a trace file, governed by one Trace object that lives for the whole
 * process. TraceInit picks the folder and mode from a switch file, TraceVPrint opens the file on
 * demand and writes, and TraceClose resets everything but the banner mark.
 */
#include "plugin/ptrace.h"

#include <ctime>
#include <string>

#include "platform/clock.h"
#include "platform/fs.h"

namespace {

struct Trace {
  bool on = false;
  bool fast = false;
  std::string path;  // at most 260 characters
  // Holds a real handle only in fast mode, from the first line written until TraceClose.
  plat::HANDLE file = plat::INVALID_HANDLE_VALUE;
  bool banner_written = false;
};

Trace& tr() {
  static Trace t;
  return t;
}

bool Exists(const std::string& path) { return plat::GetFileAttributesA(path.c_str()) != plat::INVALID_FILE_ATTRIBUTES; }

// OPEN_ALWAYS keeps the text of earlier runs, and the move to the end makes new lines follow it.
plat::HANDLE OpenForAppend(const std::string& path) {
  plat::HANDLE h = plat::CreateFileA(path.c_str(), plat::GENERIC_WRITE, plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE,
                                     nullptr, plat::OPEN_ALWAYS, plat::FILE_ATTRIBUTE_NORMAL, 0);
  if (h != plat::INVALID_HANDLE_VALUE) plat::SetFilePointer(h, 0, nullptr, plat::FILE_END);
  return h;
}

void Write(plat::HANDLE h, const std::string& text) {
  plat::DWORD written = 0;
  plat::WriteFile(h, text.data(), static_cast<plat::DWORD>(text.size()), &written, nullptr);
}

// 3723450 ticks give "1:02:03.45 - ".
std::string Stamp() {
  const plat::DWORD ticks = plat::GetTickCount();
  char buffer[64];
  BoundedPrintf(buffer, sizeof buffer, "%ld:%02ld:%02ld.%02ld - ", ticks / 3600000, ticks / 60000 % 60,
                ticks / 1000 % 60, ticks / 10 % 100);
  return buffer;
}

std::string Banner() {
  const std::time_t now = static_cast<std::time_t>(plat::GetWallClockSeconds());
  std::tm local{};
  gmtime_r(&now, &local);  // the layer's wall clock already counts local time
  char date[16], time[16];
  std::strftime(date, sizeof date, "%m/%d/%y", &local);
  std::strftime(time, sizeof time, "%H:%M:%S", &local);
  return Stamp() + "ZELVATRACE BEGIN: " + date + "  " + time + "\r\n";
}

}  // namespace

void TraceInit(const char* folder) {
  Trace& t = tr();
  TraceClose();
  const std::string base = folder ? folder : "";
  // 10 is the length of "ptrace.txt": a folder of 250 characters passes, one of 251 leaves the
  // trace off.
  if (base.size() + 10 > 260) return;
  if (Exists(base + "zlvtrace.on")) {
    t.on = true;
  } else if (Exists(base + "zlvtrace.fast")) {
    t.on = true;
    t.fast = true;
  } else {
    return;
  }
  t.path = base + "ptrace.txt";
}

bool TraceIsOn() { return tr().on; }

// The path is kept, so switching off and on again goes on in the same file.
bool TraceSetOn(bool on) {
  const bool old = tr().on;
  tr().on = on;
  return old;
}

void TraceClose() {
  Trace& t = tr();
  if (t.file != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(t.file);
  t.file = plat::INVALID_HANDLE_VALUE;
  t.on = false;
  t.fast = false;
  t.path.clear();
}

void TraceVPrint(const char* format, FmtArgs args) {
  Trace& t = tr();
  if (!t.on || t.path.empty()) return;
  // One byte more than the longest line, for the terminator; the resize then cuts the string to
  // the formatted length.
  std::string text(4097, '\0');
  text.resize(static_cast<size_t>(BoundedVPrintf(text.data(), 4097, format, args)));
  plat::HANDLE h = t.file != plat::INVALID_HANDLE_VALUE ? t.file : OpenForAppend(t.path);
  if (h == plat::INVALID_HANDLE_VALUE) return;
  if (!t.banner_written) {
    t.banner_written = true;
    Write(h, Banner());
  }
  Write(h, Stamp() + text + "\r\n");
  if (t.fast) t.file = h;
  else plat::CloseHandle(h);
}
