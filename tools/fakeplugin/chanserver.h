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
  // Characters typed into the runtime's presentation window once the piece has opened, one at a time,
  // each when the runtime answers that its piece waits for the learner (kKeyMessage). The idle stop
  // counts only once all of them were typed.
  std::string keys;
  bool verbose = false;  // a line on standard output for each thing done
  // Entries ("NAME=value") of the program's environment besides this one's.
  std::vector<std::string> environment;
  std::string name = "q7fakeplugin";
  // Target mode (target_icon > 0): a window of class "PVRMainClass" stands for the authoring tool's main
  // window; the program is started with "-TARGETWINDOW <it> -TARGETICON <icon>" after its other arguments.
  // Each notice 0x4CC is logged ("target notice 1" at the start, "target notice 0" at the end) and answered
  // with target_notice_answer; each request (WM_COPYDATA 1226) is logged ("target call <command> <count>")
  // and answered as target_reply says: "answer" sends back WM_COPYDATA 1227 with result 0 and the values
  // 42, "done" and 0, echoing the request's three words, and gives 0; "busy" gives 57 and no answer;
  // "silent" gives 0 and no answer.
  uint32_t target_icon = 0;
  uint32_t target_notice_answer = 1;
  std::string target_reply = "answer";
};

// "OP:MODE[:N]" into the operation and its rule; false when malformed.
bool ParseRule(const std::string& text, std::string* op, Rule* rule);
// Serves the program until it ends: its exit status, 124 when the time limit ran out (the program is
// killed), 2 when it could not be started.
int Serve(const Options& options, const std::vector<std::string>& program);

// The registered message the closing step sends the runtime's window: the block's data area holds the
// host path of the PNG to write; wParam is the plug-in window. The answer is 1 when it was written.
constexpr const char* kScreenshotMessage = "q7playScreenshot";
// The registered message that types a character into the runtime's presentation window: wParam is the
// plug-in window, lParam the character. The answer is 1 when it was typed, 2 while the piece still steps
// (it is asked again later).
constexpr const char* kKeyMessage = "q7playKey";

}  // namespace chanserver
