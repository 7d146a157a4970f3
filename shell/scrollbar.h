// The runtime's own vertical scroll bar: a record in a movable block that draws itself into a DC, follows the
// mouse in its own loops while the left button is held and reports every position change to a callback.
// Scrolling edit fields own one each (text/editscroll.h).
//
// Two looks: the standard one with an arrow at each end, the compact one (look 1) with both arrows together
// at the bottom. Positions count pixels; the range counts lines of lineHeight pixels.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"
#include "platform/core.h"
#include "shell/services.h"

constexpr uint32_t kScrollBarCompact = 1;

// Tracked parts.
constexpr uint16_t kScrollPartNone = 0;
constexpr uint16_t kScrollPartArrows = 1;
constexpr uint16_t kScrollPartPage = 2;
constexpr uint16_t kScrollPartThumb = 3;

// Directions.
constexpr uint16_t kScrollDown = 1;
constexpr uint16_t kScrollUp = 2;

// Auto-repeat waits this long after the first step.
constexpr uint32_t kScrollRepeatDelay = 200;

// The record (its block is zero-filled at creation).
struct ScrollBar {
  int32_t left, top, width, height;
  int32_t minStep, maxStep;
  int32_t lineHeight;
  int32_t lastLine;
  int32_t pageLines;
  int32_t position;  // pixels, 0 to maximum
  int32_t maximum;   // lastLine x the line height as given
  uint16_t trackedPart;
  uint32_t repeatTime;  // the tick before which auto-repeat waits; 0 before the first step
  uint16_t direction;
  plat::HWND owner;  // 0: the bar never draws while tracking
  int32_t grabOffset;
  int32_t speed;  // compact arrows: the mouse's distance from their middle, 0 to 9
  ScrollBarCallback callback;
  uint32_t callbackData;
  uint32_t self;
  uint32_t visible;
  uint32_t contextSource;  // an edit record whose operation DC the bar draws with while tracking, or 0
  uint32_t look;
};

// The parts' rectangles.
struct ScrollBarGeometry {
  plat::RECT frame;
  plat::RECT upper, lower;  // the standard look's arrows
  plat::RECT arrows;        // the compact look's pair (its middle divides them)
  plat::RECT track;
  plat::RECT thumb;
  int32_t arrowSize;    // 9 compact, 15 standard
  int32_t thumbHeight;  // 7 compact; standard 6 on the newer shell, else 16
  int32_t travel;       // the thumb's travel; below 1 the thumb stays at the track's top and cannot be dragged
  int32_t offset;       // the thumb's offset in the track
};
ScrollBarGeometry ScrollBarGeometryOf(const ScrollBar& bar);

// ---- the control (handles) --------------------------------------------------------------------------------
uint32_t ScrollBarCreate(plat::HWND owner, int32_t left, int32_t top, int32_t width, int32_t height,
                         ScrollBarCallback callback, uint32_t data, uint32_t contextSource, uint32_t look);
void ScrollBarSetRange(uint32_t bar, int32_t lines, int32_t lineHeight, int32_t pageLines, int32_t minStep,
                       int32_t maxStep);
// The previous position in lines.
int32_t ScrollBarSetPosition(uint32_t bar, int32_t line, int32_t notify);
int32_t ScrollBarGetPosition(uint32_t bar);
void ScrollBarSetRect(uint32_t bar, int32_t left, int32_t top, int32_t width, int32_t height);
void ScrollBarGetRect(uint32_t bar, plat::RECT* out);
void ScrollBarSetVisible(uint32_t bar, int32_t visible);
void ScrollBarSetOwner(uint32_t bar, plat::HWND owner);
void ScrollBarDraw(uint32_t bar, plat::HDC dc);
// 1 when the point lies on the bar; the press has then been tracked until the button went up.
int32_t ScrollBarMouseDown(uint32_t bar, int32_t x, int32_t y);

// 1 while the left button is down and no left-button down, up or double click (client or non-client) waits
// in the queue.
int32_t MouseStillDown();

// Fills Shell()'s scroll-bar entries, the look word and MouseStillDown.
void InstallScrollBarServices();
