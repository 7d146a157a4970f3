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
//   --verbose            every browser event on standard error
//
// Exit status: 0; 1 when the plug-in or the page could not be opened; 2 for a page without an EMBED (or
// bad arguments); 3 when the plug-in called an entry of the browser table it must not use.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apps/nphost/host.h"
#include "platform/gdi.h"

#ifndef Q7_PLUGIN_FOLDER
#define Q7_PLUGIN_FOLDER ""
#endif

namespace {

int Usage() {
  std::fprintf(stderr, "usage: nphost [--plugin PATH] [--embed NAME=VALUE]... [--user-agent TEXT] [--version N]\n"
                       "              [--stall SECONDS] [--close-after MS] [--screenshot FILE] [--verbose] [page]\n");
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

}  // namespace

int main(int argc, char** argv) {
  HostOptions options;
  std::string plugin, page, screenshot;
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
    host.Run(close_after >= 0 ? static_cast<int>(close_after) : INT_MAX);
    if (!screenshot.empty() && !plat::SaveScreenPng(screenshot.c_str()))
      std::fprintf(stderr, "nphost: cannot write %s\n", screenshot.c_str());
  }
  host.ClosePage();
  host.Unload();
  if (!host.traps().empty()) {
    std::fprintf(stderr, "nphost: the plug-in called %zu unused browser entries\n", host.traps().size());
    return 3;
  }
  return status;
}
