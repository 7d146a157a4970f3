// q7play, the local player: plays a piece file on disk by serving the plug-in's side of the channel for
// the runtime it starts (the server of tools/fakeplugin, chanserver).
//
//   q7play [options] PIECE
//
//   --non-trusting      run the piece non-trusting (it cannot write to the disk); trusting by default
//   --screenshot FILE   at the end, the runtime writes the PNG of its presentation window to FILE
//   --stop-after MS     stop the piece after MS milliseconds (as Ctrl+C or SIGTERM would)
//   --stop-when-idle MS stop it once the piece is open and the runtime made no call for MS milliseconds
//   --type KEYS         press the characters' keys (without Shift) in the piece's window, each once the piece
//                       waits for the learner
//   --timeout MS        kill the runtime when it has not ended after MS milliseconds (default: none)
//   --palette N         the palette style written at the handshake (default 0)
//   --runtime PATH      the runtime program (default: runq7w32 beside q7play)
//   --trace-steps       the runtime prints its start-up and shutdown steps
//   --input-script FILE the runtime plays the input script (mouse and keys at set times, screenshots at named
//                       points, written beside the script; platform/inscript.h has the format) on its
//                       headless screen; the variable Q7W_INPUT_SCRIPT of the player's own environment is
//                       handed on to the runtime the same way
//   --quiet             print nothing but errors
//   --log FILE          one line for every channel message taken, and the target's notices and calls
//   --target ICON       stand in for the authoring tool's window: the runtime is told of it with -TARGETWINDOW
//                       and -TARGETICON ICON, notifies it at the run's start and end and carries CallTarget
//                       to it; --target-reply answer (the values 42, "done", 0), busy or silent
//
// The runtime is started with "/PARENT n" and embed style 1 (a window of its own). It asks for the map
// file's URL and gets one naming the piece; the piece's reads and the library and content searches are
// served from the piece's folder. Stopping the player closes the channel, and the runtime shuts down; the
// player ends with the runtime's exit status.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/fakeplugin/chanserver.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: q7play [--non-trusting] [--screenshot FILE] [--stop-after MS] [--stop-when-idle MS] [--type KEYS]\n"
               "              [--timeout MS] [--palette N] [--runtime PATH] [--trace-steps] [--input-script FILE] [--quiet]\n"
               "              [--log FILE] [--target ICON [--target-reply answer|busy|silent]]\n"
               "              PIECE\n");
  return 2;
}

std::string SelfFolder() {
  char path[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string s(path, static_cast<size_t>(n));
  const size_t slash = s.rfind('/');
  return slash == std::string::npos ? "." : s.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  chanserver::Options o;
  o.name = "q7play";
  o.verbose = true;
  o.embed = 1;
  o.trust = 0;  // trusting; the runtime's writes still stay inside its virtual drives
  o.timeout = 0;
  std::string runtime = SelfFolder() + "/runq7w32", piece, script;
  bool trace = false;
  // The script is the runtime's: the player's own screen must not play it.
  if (const char* named = std::getenv("Q7W_INPUT_SCRIPT")) {
    script = named;
    unsetenv("Q7W_INPUT_SCRIPT");
  }
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--non-trusting") o.trust = 1;
    else if (a == "--trace-steps") trace = true;
    else if (a == "--quiet") o.verbose = false;
    else if (a == "--screenshot" && hasValue) o.screenshot = argv[++i];
    else if (a == "--stop-after" && hasValue) o.stop_after = std::strtol(argv[++i], nullptr, 10);
    else if (a == "--stop-when-idle" && hasValue) o.stop_when_idle = std::strtol(argv[++i], nullptr, 10);
    else if (a == "--type" && hasValue) o.keys = argv[++i];
    else if (a == "--timeout" && hasValue) o.timeout = std::strtol(argv[++i], nullptr, 10);
    else if (a == "--palette" && hasValue) o.palette = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--runtime" && hasValue) runtime = argv[++i];
    else if (a == "--input-script" && hasValue) script = argv[++i];
    else if (a == "--log" && hasValue) o.log_path = argv[++i];
    else if (a == "--target" && hasValue) o.target_icon = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--target-reply" && hasValue) o.target_reply = argv[++i];
    else if (a.rfind("--", 0) == 0 || !piece.empty()) return Usage();
    else piece = a;
  }
  if (piece.empty()) return Usage();
  const size_t slash = piece.rfind('/');
  const std::string name = slash == std::string::npos ? piece : piece.substr(slash + 1);
  if (name.empty() || access(piece.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "q7play: cannot read %s\n", piece.c_str());
    return 2;
  }
  o.folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : piece.substr(0, slash));
  o.urls = o.folder;
  o.map_url = "http://q7play.local/" + name;
  const auto absolute = [](std::string& path) {
    char cwd[PATH_MAX] = {};
    if (!path.empty() && path[0] != '/' && getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  };
  absolute(o.screenshot);
  absolute(script);
  if (!script.empty()) o.environment.push_back("Q7W_INPUT_SCRIPT=" + script);
  std::vector<std::string> program{runtime};
  if (trace) program.push_back("--trace-steps");
  if (o.verbose) std::printf("q7play: playing %s (%s)\n", piece.c_str(), o.trust == 1 ? "non-trusting" : "trusting");
  return chanserver::Serve(o, program);
}
