// nphost: shows a page's embedded object through a plug-in library, standing in for a web browser.
//
//   nphost [options] page.html|URL
//   nphost [options] --embed SRC=map.qam [--embed NAME=VALUE ...]
//
//   --plugin PATH        the plug-in library (default: np32qvw.so of the build's plug-in folder)
//   --embed NAME=VALUE   an EMBED attribute in place of a page's (repeatable); SRC is resolved against the
//                        current folder
//   --user-agent TEXT    the user agent the plug-in is told
//   --version N          the browser table's version word (major in the high byte; default 0x000B)
//   --stall SECONDS      a transfer that brings nothing this long ends with a network error (default 30)
//   --close-after MS     closes the page after this long (default: when its window is closed)
//   --screenshot FILE    a PNG of the screen just before the page closes
//   --settled-shot FILE  once the piece shown in place has settled (the runtime has nothing left to step
//                        or paint), a PNG of the page's window as the screen shows it, then the page closes
//   --click X,Y          with --settled-shot: once the piece has settled, a left click at (X, Y) of the
//                        embedded object (the pointer moved there first), as a person's click on the screen
//   --clicked-shot FILE  with --click: once the piece has settled again after the click, a PNG of the page's
//                        window, then the page closes
//   --verbose            every browser event on standard error; at the end, the shared memory files the
//                        program still holds (none once the page and its runtime are gone)
//
// Exit status: 0; 1 when the plug-in or the page could not be opened; 2 for a page without an EMBED (or
// bad arguments); 3 when the plug-in called an entry of the browser table it must not use.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apps/nphost/host.h"
#include "platform/gdi.h"
#include "platform/input.h"
#include "platform/message.h"
#include "platform/timer.h"
#include "platform/window.h"

#ifndef Q7_PLUGIN_FOLDER
#define Q7_PLUGIN_FOLDER ""
#endif

namespace {

int Usage() {
  std::fprintf(stderr, "usage: nphost [--plugin PATH] [--embed NAME=VALUE]... [--user-agent TEXT] [--version N]\n"
                       "              [--stall SECONDS] [--close-after MS] [--screenshot FILE] [--settled-shot FILE]\n"
                       "              [--click X,Y [--clicked-shot FILE]] [--verbose] [page]\n");
  return 2;
}

std::string DefaultPlugin() {
  // Beside the program first (an installed layout), then the build's plug-in folder.
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));
    for (const std::string& candidate : {dir + "/np32qvw.so", dir + "/plugins/np32qvw.so"})
      if (access(candidate.c_str(), R_OK) == 0) return candidate;
  }
  return std::string(Q7_PLUGIN_FOLDER) + "/np32qvw.so";
}

// The runtime in the plug-in's window (the window of another process placed in it) answers whether its
// piece has settled; with its "yes" its last frame is already on this program's screen.
bool PieceSettled(BrowserHost& host) {
  const plat::HWND plugin = plat::GetWindow(host.embed_window(), plat::GW_CHILD);
  const plat::HWND runtime = plugin ? plat::GetWindow(plugin, plat::GW_CHILD) : 0;
  if (!runtime) return false;
  static const plat::UINT ask = plat::RegisterWindowMessageA("q7playScreenshot");
  uintptr_t answer = 0;
  return plat::SendMessageTimeoutA(runtime, ask, plugin, 2, plat::SMTO_NORMAL, 5000, &answer) && answer == 1;
}

// "X,Y" as two numbers within the screen's range.
bool ParsePoint(const char* text, plat::POINT* pt) {
  int x = 0, y = 0;
  char end = 0;
  if (std::sscanf(text, "%d,%d%c", &x, &y, &end) != 2 || x < 0 || y < 0 || x > 32767 || y > 32767) return false;
  pt->x = x;
  pt->y = y;
  return true;
}

// Runs the page until the piece in it has settled, or the limit passes (false).
bool RunUntilSettled(BrowserHost& host, int limit) {
  // Asked a few times a second: the timer wakes the loop when nothing else does (an id of its own: the
  // host's window has its own timers).
  constexpr plat::UINT_PTR kAskTimer = 0x5E7;
  plat::SetTimer(host.window(), kAskTimer, 100, nullptr);
  auto asked = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const bool settled = host.Run(limit, [&] {
    const auto now = std::chrono::steady_clock::now();
    if (now - asked < std::chrono::milliseconds(100)) return false;
    asked = now;
    return PieceSettled(host);
  });
  plat::KillTimer(host.window(), kAskTimer);
  if (!settled) std::fprintf(stderr, "nphost: the piece did not settle\n");
  return settled;
}

bool WriteShot(BrowserHost& host, const std::string& file, const char* what) {
  if (!plat::SaveWindowPng(host.window(), file.c_str())) {
    std::fprintf(stderr, "nphost: cannot write %s\n", file.c_str());
    return false;
  }
  std::printf("nphost: %s: %s\n", what, file.c_str());
  return true;
}

// A left click where the screen shows the embedded object's point, as a screen backend brings a person's
// click: the pointer moves there, the button goes down and up. Over a window another process holds there,
// the layer hands the click on to that process.
void ClickInEmbed(BrowserHost& host, plat::POINT at) {
  plat::ClientToScreen(host.embed_window(), &at);
  plat::detail::MoveCursor(at.x, at.y);
  plat::detail::InjectMouseButton(plat::VK_LBUTTON, true);
  plat::detail::InjectMouseButton(plat::VK_LBUTTON, false);
}

// Shared memory files this process still has open or mapped.
int SharedMemoryFilesHeld() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      char target[PATH_MAX];
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
      if (len > 0 && std::string(target, static_cast<size_t>(len)).rfind("/memfd:", 0) == 0) ++n;
    }
    closedir(d);
  }
  if (FILE* maps = std::fopen("/proc/self/maps", "r")) {
    char line[1024];
    while (std::fgets(line, sizeof line, maps))
      if (std::strstr(line, "/memfd:")) ++n;
    std::fclose(maps);
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  HostOptions options;
  std::string plugin, page, screenshot, settled_shot, clicked_shot;
  plat::POINT click{-1, -1};
  EmbedAttributes embed;
  long close_after = -1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--verbose") {
      options.verbose = true;
      continue;
    }
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      const char* v = value();
      if (!v) return Usage();
      if (a == "--plugin") plugin = v;
      else if (a == "--user-agent") options.user_agent = v;
      else if (a == "--version") options.version = static_cast<uint16_t>(std::strtoul(v, nullptr, 0));
      else if (a == "--stall") options.stall_seconds = std::strtol(v, nullptr, 10);
      else if (a == "--close-after") close_after = std::strtol(v, nullptr, 10);
      else if (a == "--screenshot") screenshot = v;
      else if (a == "--settled-shot") settled_shot = v;
      else if (a == "--click") {
        if (!ParsePoint(v, &click)) return Usage();
      } else if (a == "--clicked-shot") clicked_shot = v;
      else if (a == "--embed") {
        std::pair<std::string, std::string> attr;
        if (!ParseEmbedArgument(v, &attr)) return Usage();
        embed.push_back(attr);
      } else {
        return Usage();
      }
      continue;
    }
    if (!page.empty()) return Usage();
    page = a;
  }
  if (page.empty() && embed.empty()) return Usage();
  if ((click.x >= 0 && settled_shot.empty()) || (!clicked_shot.empty() && click.x < 0)) return Usage();

  std::string page_url, error;
  if (embed.empty()) {
    std::string text;
    if (!ReadPage(page, &text, &page_url, &error)) {
      std::fprintf(stderr, "nphost: %s\n", error.c_str());
      return 1;
    }
    if (!FindFirstEmbed(text, &embed)) {
      std::fprintf(stderr, "nphost: the page %s has no <embed> element: nothing to show\n", page.c_str());
      return 2;
    }
  } else {
    char cwd[PATH_MAX];
    page_url = std::string("file://") + (getcwd(cwd, sizeof cwd) ? cwd : "") + "/";
  }
  if (!FindAttribute(embed, "SRC")) {
    std::fprintf(stderr, "nphost: the <embed> element has no SRC: nothing to show\n");
    return 2;
  }

  BrowserHost host(options);
  if (!host.Load(plugin.empty() ? DefaultPlugin() : plugin, &error)) {
    std::fprintf(stderr, "nphost: %s\n", error.c_str());
    return 1;
  }
  int status = 0;
  if (!host.OpenPage(page_url, embed, &error)) {
    std::fprintf(stderr, "nphost: %s\n", error.c_str());
    status = 1;
  } else {
    const int limit = close_after >= 0 ? static_cast<int>(close_after) : INT_MAX;
    if (settled_shot.empty()) {
      host.Run(limit);
    } else if (!RunUntilSettled(host, limit) || !WriteShot(host, settled_shot, "the settled page")) {
      status = 1;
    } else if (click.x >= 0) {
      ClickInEmbed(host, click);
      // The click is on its way ahead of the next question, and the runtime answers "not yet" while it
      // has the click to take.
      if (!RunUntilSettled(host, limit) || (!clicked_shot.empty() && !WriteShot(host, clicked_shot, "after the click")))
        status = 1;
    }
    if (!screenshot.empty() && !plat::SaveScreenPng(screenshot.c_str()))
      std::fprintf(stderr, "nphost: cannot write %s\n", screenshot.c_str());
  }
  host.ClosePage();
  host.Unload();
  if (options.verbose) std::fprintf(stderr, "nphost: shared memory files held %d\n", SharedMemoryFilesHeld());
  if (!host.traps().empty()) {
    std::fprintf(stderr, "nphost: the plug-in called %zu unused browser entries\n", host.traps().size());
    return 3;
  }
  return status;
}
