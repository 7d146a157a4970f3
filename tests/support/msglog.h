// A window procedure that logs what it receives, for tests that compare message sequences with tables.
#pragma once
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/window.h"

namespace q7test {

// Each entry is "<window name> <message name>", e.g. "main WM_NCCREATE".
class MsgLog {
 public:
  static MsgLog& Get();
  void Reset();  // clears the log, the names, the hook and the ignore set (to the default set)
  void Name(plat::HWND h, std::string name);
  // The next window that gets WM_NCCREATE without a name takes this one (so creation is logged by name).
  void NameNext(std::string name) { next_name_ = std::move(name); }
  std::string NameOf(plat::HWND h) const;
  bool Named(plat::HWND h) const;
  void NameIfNext(plat::HWND h);
  std::vector<std::string> Take();  // gives the entries so far and clears them
  void Add(std::string entry) { entries_.push_back(std::move(entry)); }
  // Messages not logged: by default the hit tests, cursor and text queries and other noise that many
  // operations cause and no table wants to spell out.
  std::set<plat::UINT> ignored;
  // Answers a message instead of DefWindowProcA (a value), or lets it go on (nullopt).
  std::function<std::optional<plat::LRESULT>(plat::HWND, plat::UINT, plat::WPARAM, plat::LPARAM)> hook;

 private:
  std::string next_name_;
  std::vector<std::string> entries_;
  std::vector<std::pair<plat::HWND, std::string>> names_;
};

plat::LRESULT LoggingWndProc(plat::HWND h, plat::UINT m, plat::WPARAM wp, plat::LPARAM lp);
// Registers a class whose windows log through LoggingWndProc.
plat::ATOM RegisterLoggingClass(const char* name, plat::UINT style = 0, int wnd_extra = 0);
std::string MessageName(plat::UINT message);

}  // namespace q7test
