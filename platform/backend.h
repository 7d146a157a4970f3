// The screen backend: what shows the layer's one screen to a person and brings their mouse and keyboard
// back as input. Headless (no backend) is the default; the SDL2 backend shows the screen in a real window.
//
// Which one runs is configuration: the environment variable Q7W_BACKEND ("headless" or "sdl") wins, else the
// key Backend= of the section [Screen] in the settings file ($Q7W_VINSTALL, else $XDG_CONFIG_HOME/q7w/
// vinstall.ini). The choice is read once, the first time the queue is looked into or a box is shown; while
// headless nothing here calls into SDL.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core.h"

namespace plat::detail {

// What the rest of the layer tells the backend. Every entry may be null.
struct ScreenBackend {
  const char* name = "";
  // Shows what changed on the screen since the last time (force: shows the whole screen again).
  void (*present)(bool force) = nullptr;
  // The cursor shape to show (0: none) and whether the cursor is shown at all (ShowCursor's count).
  void (*set_cursor)(HCURSOR cursor, bool visible) = nullptr;
  // SetCursorPos moves the person's pointer too.
  void (*warp_cursor)(int x, int y) = nullptr;
  // A window holds the mouse capture: the pointer's moves and releases outside the window still come.
  void (*capture)(bool on) = nullptr;
  // MessageBeep: a short tone of the type's pitch.
  void (*beep)(UINT type) = nullptr;
  // Beep: a tone of the frequency (Hz) for the duration (ms), queued so that the program goes on meanwhile.
  void (*tone)(DWORD frequency, DWORD duration) = nullptr;
  void (*stop)() = nullptr;
};

// The backend in use; null while headless.
const ScreenBackend* ActiveBackend();
void InstallBackend(const ScreenBackend* backend);
// Reads the configuration once and starts the backend it names; a backend that cannot start leaves the
// program headless, with a line on stderr.
void StartConfiguredBackend();
// The configured backend's name: "headless" or "sdl" (an unknown name reads as headless, with a warning).
std::string ConfiguredBackendName();
// Calls the backend's present at most every 15 ms of real time, or at once when forced (the queue is about
// to sleep).
void PresentScreen(bool now);

}  // namespace plat::detail

namespace plat::test {
// Starts a backend by name ("sdl") in place of the configured one; false when it cannot start (the cause on
// stderr). Tests select SDL's driver first (SDL_VIDEODRIVER=dummy needs no display).
bool StartScreenBackend(const char* name);
// Stops the running backend; the program is headless again, and the configuration is read anew next time.
void StopScreenBackend();
}  // namespace plat::test
