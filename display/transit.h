// Display transitions: the changed area's new contents copied from the offscreen picture to the window
// piece by piece, paced over a duration. Numbers: 0 none, 1 and 2 the zooms (never here), 6 to 20 the
// built-in effects (7 and any number without an effect a plain copy), 255 + n the extension transition
// n of the registry (display/transext.h), 255 alone a named one that is not registered.
//
// An icon's settings: the number attribute and the duration (seconds) and smoothness (0 to 128)
// expressions of its type; unset values take the number's defaults, duration is cut to 30 s and
// smoothness to 128. The effects divide the area by smoothness' = 128 - smoothness (at least 1), so a
// higher setting means fewer, larger steps. Escape or a close request stops an effect at its next pacing
// call and the rest of the area is copied at once; every wait peeks at the queue and reads the clock.
#pragma once
#include <cstdint>

#include "platform/core.h"

constexpr uint32_t kTransitionExtensionBase = 255;
constexpr int32_t kTransitionDurationCap = 30000;
constexpr int32_t kTransitionSmoothnessCap = 128;

// Handed to every effect and to extension transitions: {smoothness, duration ms, 1, elapsed ms, 0}.
struct TransitionParams {
  int32_t smoothness = 0;
  int32_t duration = 0;
  int32_t one = 1;
  int32_t elapsed = 0;
  int32_t zero = 0;
};

// The whole-area flag; p gets the icon's settings (the defaults for unset ones), capped.
int32_t GetIconTransitionParams(uint32_t icon, uint16_t attribute, TransitionParams* p);
// The capability bits (bit 0: the whole window by default) with the number's smoothness setting and
// duration in ms.
uint32_t GetTransitionDefaults(uint32_t number, int32_t* smoothness, int32_t* duration);
// Shows the changed bounds (or the whole window area) of source in destination; non-zero once shown.
int32_t RunTransition(plat::HDC destination, plat::HDC source, const plat::RECT& bounds, const plat::RECT& window,
                      uint32_t number, uint32_t icon, uint16_t attribute);
// 1 to go on, 0 to stop (Escape, taken out of the queue, or a close request). Polls the sound player;
// for step k of steps (k >= 1) waits until the step's share of the duration has passed, less twice the
// time the previous step took to draw.
int32_t PaceTransitionStep(uint32_t start, uint32_t duration, uint32_t steps, int32_t step);

// The effects: 1 when finished, 0 when stopped early. n is smoothness' (1 to 128).
int32_t TransitionEffect6(plat::HDC dst, plat::HDC src, const plat::RECT& area, int32_t n, uint32_t duration);
int32_t TransitionEffect8(plat::HDC dst, plat::HDC src, const plat::RECT& area, int32_t n, uint32_t duration,
                          int32_t direction);  // 0 from the bottom edge up, 1 from the top down
int32_t TransitionEffect10(plat::HDC dst, plat::HDC src, const plat::RECT& area, int32_t n, uint32_t duration,
                           int32_t direction);  // 2 from the left edge, 3 from the right
int32_t TransitionEffect12(plat::HDC dst, plat::HDC src, const plat::RECT& area, int32_t n, uint32_t duration);
int32_t TransitionEffect13(plat::HDC dst, plat::HDC src, const plat::RECT& area, int32_t n, uint32_t duration);
int32_t TransitionEffect14(plat::HDC dst, plat::HDC src, const plat::RECT& area, int32_t n, uint32_t duration);
int32_t TransitionEffect15(plat::HDC dst, plat::HDC src, const plat::RECT& area, int32_t n, uint32_t duration);
int32_t TransitionEffect16(plat::HDC dst, plat::HDC src, const plat::RECT& area, int32_t n, uint32_t duration);
int32_t TransitionEffect17(plat::HDC dst, plat::HDC src, const plat::RECT& area, int32_t n, uint32_t duration);
int32_t TransitionEffect18(plat::HDC dst, plat::HDC src, const plat::RECT& area, int32_t n, uint32_t duration);
int32_t TransitionEffect20(plat::HDC dst, plat::HDC src, const plat::RECT& area, uint32_t duration);
void TransitionCopy(plat::HDC dst, plat::HDC src, const plat::RECT& r);
void TransitionBlit(plat::HDC dst, int32_t x, int32_t y, int32_t w, int32_t h, plat::HDC src, uint32_t rop);

// The dissolve's register: the feedback mask for k bits, and the next value.
uint32_t DissolveMask(int32_t bits);
uint32_t DissolveStep(uint32_t v, uint32_t mask);

// Forgets the pacing state (tests).
void ResetTransitionPacing();
// Puts RunTransition into Display() and the zoom's settings and pacing into Later().
void InstallTransitionServices();
