// The SDL2 screen backend: one window that shows the layer's screen 1:1, updated from the rectangles that
// changed; SDL's keyboard, mouse and window events become the layer's input (keys by their position on the
// keyboard, through the layer's layout; characters only through TranslateMessage); closing the window posts
// WM_CLOSE to the top-level windows; the cursor follows SetCursor; MessageBeep plays a short tone.
//
// SDL's events are taken in the queue's wait set (a 10 ms timer descriptor: SDL has none of its own to wait
// on), so the program's loop serves the window, its transports and its timers while it waits for any one.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/core.h"

namespace plat::detail {
// Starts SDL's video (the driver SDL_VIDEODRIVER names, else SDL's choice), opens the window at the screen's
// size and installs the backend; false, with the cause on stderr, when SDL cannot.
bool StartSdlBackend();
}  // namespace plat::detail

namespace plat::test {
struct SdlScreenStats {
  int presents = 0;          // frames handed to the window
  int rects_uploaded = 0;    // changed rectangles copied into the window's texture
  int64_t pixels_uploaded = 0;
};
SdlScreenStats SdlStats();
// Shows what changed now (without waiting for the throttle).
void PresentSdlScreen();
// Takes SDL's pending events now, as the wait does every slice; true when one became a message.
bool ServeSdlEvents();
// The window's pixels as the renderer shows them (0x00RRGGBB words, rows of width), read back from SDL.
bool ReadBackSdlScreen(std::vector<uint32_t>* rgb, int* width, int* height);
// The SDL window's id (for events a test pushes) and its position on the display.
uint32_t SdlWindowId();
bool SdlWindowPosition(int* x, int* y);
// Bytes of tone still queued for the audio device (0 when no device could open).
uint32_t SdlQueuedAudioBytes();
// The cursor the window shows: the layer's handle and whether it is visible.
void SdlShownCursor(HCURSOR* cursor, bool* visible);
}  // namespace plat::test
