// q7fakeplugin: plays the browser plug-in's side of the channel for a program it starts.
//
//   q7fakeplugin [options] -- program [arguments...]
//
// The program is started as "program /PARENT <window> arguments..." with a private connection. The exit
// status is the program's (124 when the overall time limit ran out and the program was killed).
//
//   --folder DIR      files served by Open/Read/Seek/Preload/ReadAvail and found by SearchContent (by the
//                     last component of the URL or name)
//   --urls DIR        what URLs name for ReadText, Retrieve, FileInfo, DownloadName and SearchLibrary
//   --width N --height N --embed N --palette N --trust N     the words written at the handshake
//   --map-url URL     the answer of GetMapUrl (without it: -1)
//   --refuse          answer the handshake with -1
//   --log FILE        one line for every message taken (the block as the program wrote it)
//   --timeout MS      overall time limit (default 60000)
//   --target ICON     target mode: a stand-in of the authoring tool's window, named to the program with
//                     -TARGETWINDOW and -TARGETICON ICON; its notices and calls are logged
//   --target-notice N the answer to the run's notices (default 1)
//   --target-reply MODE  answer (default), busy or silent: how the target answers CallTarget
//   --rule OP:MODE[:N]  how to answer operation OP (a number, or * for every one):
//        now         at once (the default)
//        pending:N   answer 1, complete N ms later with itcMsgReturn
//        stall       answer 1 and never complete (until cancelled)
//        spurious    answer at once and also post an itcMsgReturn
//        close:N     answer 1; N ms later say itcMsgClosed and drop the block
//        die:N       answer 1; N ms later end this process without a word
//        status:N    answer with status N (results are written as usual)
//        hostile     claim more bytes than asked, and leave texts unterminated
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/fakeplugin/chanserver.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: q7fakeplugin [options] -- program [arguments...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  chanserver::Options g;
  int i = 1;
  auto num = [&](const char* s) { return static_cast<uint32_t>(std::strtoul(s, nullptr, 10)); };
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc && a != "--refuse") return Usage();
    if (a == "--folder") g.folder = argv[++i];
    else if (a == "--urls") g.urls = argv[++i];
    else if (a == "--width") g.width = num(argv[++i]);
    else if (a == "--height") g.height = num(argv[++i]);
    else if (a == "--embed") g.embed = num(argv[++i]);
    else if (a == "--palette") g.palette = num(argv[++i]);
    else if (a == "--trust") g.trust = num(argv[++i]);
    else if (a == "--map-url") g.map_url = argv[++i];
    else if (a == "--log") g.log_path = argv[++i];
    else if (a == "--timeout") g.timeout = std::strtol(argv[++i], nullptr, 10);
    else if (a == "--target") g.target_icon = num(argv[++i]);
    else if (a == "--target-notice") g.target_notice_answer = num(argv[++i]);
    else if (a == "--target-reply") g.target_reply = argv[++i];
    else if (a == "--refuse") g.refuse = true;
    else if (a == "--rule") {
      std::string op;
      chanserver::Rule rule;
      if (!chanserver::ParseRule(argv[++i], &op, &rule)) return Usage();
      g.rules[op] = rule;
    } else {
      return Usage();
    }
  }
  if (i >= argc) return Usage();
  return chanserver::Serve(g, std::vector<std::string>(argv + i, argv + argc));
}
