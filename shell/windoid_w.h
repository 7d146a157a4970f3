// Windoids: floating tool windows with a small caption and a close box. On the older Windows shell the
// runtime lays out, hit-tests, draws and tracks their frame itself; on the newer shell the system draws it
// and only the caption state is kept.
#pragma once
#include <cstdint>

#include "platform/window.h"

// The caption height (the system's small caption on the newer shell, else stock font 8's height + 1, + 3
// in the Japanese mode).
int32_t WindoidCaptionHeight();
// Computes it again; gives it and keeps the change against the previous height.
int32_t UpdateWindoidCaptionHeight();
int32_t WindoidCaptionHeightChange();
int32_t WindoidFrameX();
int32_t WindoidFrameY();

void MakeWindoid(plat::HWND window);
void UnmakeWindoid(plat::HWND window);
int32_t IsWindoid(plat::HWND window);

// Frame geometry from a window rectangle (any coordinates; the results are in the same ones).
plat::RECT WindoidCaptionRect(const plat::RECT& window, uint32_t style, int32_t captionHeight);
plat::RECT WindoidCloseBox(const plat::RECT& window, uint32_t style, int32_t captionHeight);
plat::RECT WindoidClientRect(const plat::RECT& window, uint32_t style, int32_t captionHeight);
// The hit code of a point against a window rectangle.
plat::LRESULT WindoidHitTest(const plat::RECT& window, uint32_t style, int32_t captionHeight, plat::POINT point);

// Shortens a title from its end, character by character (double-byte aware), with "..." appended, until
// measure says it fits in width; a title that fits stays as it is. measure gives a text's width in pixels.
using TextWidthFn = int32_t (*)(const char* text, int32_t length, void* context);
void ShortenTitle(char* title, int32_t width, TextWidthFn measure, void* context);

// What a windoid frame is drawn from: the rectangles in window coordinates, the state and the title.
struct WindoidFrameLayout {
  plat::RECT window;
  plat::RECT caption;
  plat::RECT closeBox;
  plat::RECT client;
  bool sizing = false;
  bool active = false;
  bool closePressed = false;
  int32_t titleOffsetY = 0;  // one row lower in the Japanese mode, one row higher otherwise
  char title[64] = {};      // shortened to fit the caption less 2 pixels
};
bool WindoidLayout(plat::HWND window, bool closePressed, WindoidFrameLayout* out);
// The painter of frames (the window's device context work); the shell's own until replaced, none: frames are
// laid out but not painted.
using WindoidFramePainter = void (*)(plat::HWND window, const WindoidFrameLayout& layout);
void SetWindoidFramePainter(WindoidFramePainter painter);
// The measure used for titles (stock font 8 once fonts exist); none: every title fits.
void SetWindoidTitleMeasure(TextWidthFn measure, void* context);
void DrawWindoidFrame(plat::HWND window, bool closePressed);

// Tracks the close box with the mouse captured; gives 1 when the button was released inside it.
int32_t TrackWindoidCloseBox(plat::HWND window);

// 1 with *result 1 when a WM_NCACTIVATE deactivates the presentation window in favour of a windoid.
int32_t WindoidKeepsMainActive(plat::HWND window, plat::WPARAM* wParam, plat::LPARAM* lParam, plat::LRESULT* result);
// 1 when the non-client message was handled, with its answer in *result.
int32_t WindoidNcMessage(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam,
                         plat::LRESULT* result);
plat::LRESULT WindoidDefProc(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam);

namespace shell_test {
// Frames as on the older shell (the runtime draws them), whatever the system version says.
void SetOlderShell(bool older);
void ResetWindoids();
}  // namespace shell_test
