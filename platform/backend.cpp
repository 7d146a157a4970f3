/*
 * Picks the screen backend by name, starts it, and passes present requests on to it at a limited
 * rate. One BackendState holds the backend in use, whether the choice has been made, and the time
 * of the last present. StartConfiguredBackend acts once, then returns at once until
 * StopScreenBackend clears the flag; the test start goes through that stop first, so the old
 * backend ends before the new one begins.
 */
#include "platform/backend.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/inscript.h"
#include "platform/profile.h"
#include "platform/sdlscreen.h"

namespace plat::detail {

namespace {

struct BackendState {
  const ScreenBackend* active = nullptr;
  bool configured = false;
  // Far enough below zero that the first present passes the 15 ms test even if the clock reads 0.
  long last_present_ms = -1000;
};

BackendState& bs() {
  static BackendState s;
  return s;
}

long NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// An empty variable counts as unset, and XDG_CONFIG_HOME is taken only when it begins with a
// slash. Without HOME the path falls under /tmp.
std::string SettingsFile() {
  const char* file = std::getenv("Q7W_VINSTALL");
  if (file && *file) return file;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/q7w/vinstall.ini";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.config/q7w/vinstall.ini";
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Headless needs no start, so its name alone succeeds; an empty or unknown name gives false.
bool StartByName(const std::string& name) {
  if (name == "sdl") return StartSdlBackend();
  return name == "headless";
}

}  // namespace

const ScreenBackend* ActiveBackend() { return bs().active; }

void InstallBackend(const ScreenBackend* backend) { bs().active = backend; }

std::string ConfiguredBackendName() {
  std::string name;
  if (const char* env = std::getenv("Q7W_BACKEND"); env && *env) {
    name = env;
  } else {
    char value[64] = "";
    GetPrivateProfileStringA("Screen", "Backend", "", value, sizeof value, SettingsFile().c_str());
    name = value;
  }
  name = Lower(name);
  if (name.empty()) return "headless";
  if (name != "headless" && name != "sdl") {
    std::fprintf(stderr, "plat: unknown screen backend \"%s\"; running headless\n", name.c_str());
    return "headless";
  }
  return name;
}

void StartConfiguredBackend() {
  BackendState& s = bs();
  if (s.configured) return;
  // Set before the start, so a backend that fails is not tried again on the next call.
  s.configured = true;
  const std::string name = ConfiguredBackendName();
  if (!StartByName(name)) std::fprintf(stderr, "plat: the %s screen could not start; running headless\n", name.c_str());
  StartInputScriptFromEnvironment();
}

void PresentScreen(bool now) {
  BackendState& s = bs();
  if (!s.active || !s.active->present) return;
  const long t = NowMs();
  // After a present at 100, a call at 114 is dropped and one at 115 goes through. A dropped call
  // leaves the stored time alone, so frequent calls cannot keep putting the next present off.
  if (!now && t - s.last_present_ms < 15) return;
  s.last_present_ms = t;
  s.active->present(false);
}

}  // namespace plat::detail

namespace plat::test {

bool StartScreenBackend(const char* name) {
  StopScreenBackend();
  detail::bs().configured = true;  // the test's choice stands in for the configuration
  return detail::StartByName(detail::Lower(name ? name : ""));
}

void StopScreenBackend() {
  detail::BackendState& s = detail::bs();
  if (s.active && s.active->stop) s.active->stop();
  s.active = nullptr;
  s.configured = false;
}

}  // namespace plat::test
