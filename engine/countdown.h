// Countdown clocks: the display object (kind 7, sub id 5 of its icon) that times a time-limit response, a
// Decision's or a Wait's time limit, or a media sync child. Idle task 4 ticks it; a visible clock shows a
// small face whose white sector grows with the elapsed time; when the time is up it fires its icon (a
// response is asked first, with response message 9).
//
// The clock's record is the display-object header followed by (by offset, as the run state stores it):
//   50 stopwatch (10-byte stored form), 60 u32 duration ms, 64 u8 flags, 66 u32 task argument 1 (the
//   icon), 70 u32 task argument 2 (0); the record's size word holds 74.
// The stopwatch's reasons: pause bit 0 the kernel stopped (message 65), pause bit 1 the owner paused it
// (PauseClock), its stopped byte a held clock, its owner word a frozen one (it keeps time but never fires).
#pragma once
#include <cstdint>

#include "base/fixed.h"
#include "platform/core.h"

struct DisplayObject;

constexpr int32_t kClockObjectKind = 7;
constexpr uint16_t kClockSubId = 5;
constexpr uint16_t kClockRecordSize = 74;
constexpr size_t kClockStopwatchAt = 50;
constexpr size_t kClockDurationAt = 60;
constexpr size_t kClockFlagsAt = 64;
constexpr size_t kClockArgument1At = 66;
constexpr size_t kClockArgument2At = 70;
constexpr uint8_t kClockFiresResponse = 0x01;
constexpr uint8_t kClockRunOut = 0x04;
// The face: a disc of radius 11 in a 34 x 34 square around the icon's point (property 7), hit within 13.
constexpr int32_t kClockFaceRadius = 11;
constexpr int32_t kClockHalfSize = 17;
constexpr int32_t kClockHitRadius = 13;
constexpr int32_t kClockFaceSymbol = 51;
// The hand sweeps 31/32 of a turn over the whole time.
constexpr Fixed kClockSweep = 398908;

// The tick interval of a clock of the duration: ms / 128, at least 1, at most 10000.
uint32_t ClockTickInterval(uint32_t milliseconds);
// The end point of the face's white sector for an elapsed fraction (16.16), as an offset from the centre.
plat::POINT ClockHandEnd(Fixed fraction, int32_t radius);

// The existing clock of the icon, or a new one; 0 when none could be made.
uint32_t ShowCountdownClock(uint32_t icon, uint32_t milliseconds, uint32_t visible, uint32_t firesResponse);
int32_t ClockObjectProc(DisplayObject* object, uint16_t message, void* parameter);
// Idle task 4: (icon, 0) a clock, (1, 1) the piece-wide time-out. 1 keeps the task.
uint32_t ClockTask(uint32_t argument1, uint32_t argument2);

void RestartClock(uint32_t icon, uint32_t milliseconds, uint32_t keepExpired);
void PauseClock(uint32_t icon);
void ResumeClock(uint32_t icon);
void FreezeClock(uint32_t icon);
void UnfreezeClock(uint32_t icon);
// Holds the clocks of every child of the interaction.
void HoldClocksOf(uint32_t interaction);
// 1 when the icon's clock exists and its time has run out.
int32_t ClockHasRunOut(uint32_t icon);
// The smallest positive remaining time among the clocks of the icon and of its children; 0 when none.
int32_t ClockRemaining(uint32_t icon);

// Fills Engine().ShowCountdownClock and GetIconTimeRemaining, the response links' clock entries and idle
// task 4's function.
void InstallCountdownServices();
