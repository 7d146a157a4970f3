// The plug-in's side of the channel for a program it starts, served from local folders: the stand-in
// plug-in q7fakeplugin (scriptable answers for tests) and the local player q7play both run it.
//
// The program is started as "program /PARENT <window> arguments..." by argument vector. Files named by
// Open and SearchContent are looked for by their last name component in the folder, URLs of ReadText,
// Retrieve, FileInfo, DownloadName and SearchLibrary in the URL folder. SIGINT and SIGTERM start the
// closing step: the runtime is asked for its screenshot when one is wanted, then told itcMsgClosed.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace chanserver {

// How to answer an operation: now, pending:N, stall, spurious, close:N, die:N, status:N, hostile.
struct Rule {
  std::string mode = "now";
  long n = 0;
};

struct Options {
  std::string folder = ".", urls = ".", map_url, log_path;
  uint32_t width = 640, height = 480, embed = 1, palette = 0, trust = 0;
  bool refuse = false;
  long timeout = 60000;  // overall time limit in ms; 0: none
  std::map<std::string, Rule> rules;  // by operation number, or "*"
  // A host path the runtime writes the PNG of its presentation window to, asked in the closing step.
  std::string screenshot;
  long stop_after = 0;   // ms after the start at which the closing step begins on its own; 0: never
  // With N > 0 the closing step begins once a file was opened and then no call came for N ms (the runtime
  // has opened its piece and waits in its loop).
  long stop_when_idle = 0;
  bool verbose = false;  // a line on standard output for each thing done
  // Entries ("NAME=value") of the program's environment besides this one's.
  std::vector<std::string> environment;
  std::string name = "q7fakeplugin";
};

// "OP:MODE[:N]" into the operation and its rule; false when malformed.
bool ParseRule(const std::string& text, std::string* op, Rule* rule);
// Serves the program until it ends: its exit status, 124 when the time limit ran out (the program is
// killed), 2 when it could not be started.
int Serve(const Options& options, const std::vector<std::string>& program);

// The registered message the closing step sends the runtime's window: the block's data area holds the
// host path of the PNG to write; wParam is the plug-in window. The answer is 1 when it was written.
constexpr const char* kScreenshotMessage = "q7playScreenshot";

}  // namespace chanserver
