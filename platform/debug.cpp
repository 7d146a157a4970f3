/*
 * Decides whether a tracer is attached, from an override or from the TracerPid line of
 * /proc/self/status read afresh on each call, and raises SIGTRAP, or calls a hook, only if one is.
 */
#include "platform/debug.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace plat {
namespace {

int g_present_override = -1;
void (*g_break_hook)() = nullptr;

}  // namespace

BOOL IsDebuggerPresent() {
  if (g_present_override >= 0) return g_present_override != 0 ? TRUE_ : FALSE_;
  std::ifstream in("/proc/self/status");
  std::ostringstream ss;
  ss << in.rdbuf();
  return test::TracerPidFromStatus(ss.str()) != 0 ? TRUE_ : FALSE_;
}

void DebugBreak() {
  if (!IsDebuggerPresent()) return;
  if (g_break_hook != nullptr) {
    g_break_hook();
    return;
  }
  std::raise(SIGTRAP);
}

namespace test {

long TracerPidFromStatus(std::string_view status) {
  constexpr std::string_view kField = "TracerPid:";
  size_t at = 0;
  while ((at = status.find(kField, at)) != std::string_view::npos) {
    // The field counts only at the start of a line, so the same text inside another line, such as
    // a process name, is passed over.
    if (at == 0 || status[at - 1] == '\n') {
      const std::string rest(status.substr(at + kField.size(), 32));
      return std::strtol(rest.c_str(), nullptr, 10);
    }
    at += kField.size();
  }
  return 0;
}

void SetDebuggerPresent(int present) { g_present_override = present; }
void SetDebugBreakHook(void (*hook)()) { g_break_hook = hook; }

}  // namespace test
}  // namespace plat
