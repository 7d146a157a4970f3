// The Motion icon: moves the display object of another icon to a point, along its path, or to a
// position on a line, on the path or in an area that its expressions compute, over a time or at a
// speed. It waits for the motion, goes on at once, or stays in force as a perpetual motion that its
// kind-6 triggers restart or adjust whenever a watched expression changes. The position helpers also
// place Display icons positioned on a path, a line or in an area.
//
// Settings: kind (0x20004F0), concurrency (0x200020C: 0 wait, 1 concurrent, 2 and 3 perpetual),
// beyond-range mode (0x2000003: 0 stop at the ends, 1 wrap, else past the ends), rate is a speed
// (0x2010780); property 12 {u16 object icon index, u16 sub id, i16 x, i16 y}, 15 the path's points,
// 16 {i16 x1, y1, x2, y2}; expressions 1012 rate, 1013 layer, 1024 move when, 1025 / 1026 destination or
// position value, 1027 / 1028 base values, 1029 / 1030 end values.
#pragma once
#include <cstdint>

#include "base/fixed.h"
#include "display/animate.h"

constexpr uint32_t kAttrMotionKind = 0x20004F0;
constexpr uint32_t kAttrMotionConcurrency = 0x200020C;
constexpr uint32_t kAttrMotionBeyondRange = 0x2000003;
constexpr uint32_t kAttrMotionRateIsSpeed = 0x2010780;
constexpr uint32_t kTriggerKindMotion = 6;

// 1 when the kernel must wait for the motion that started.
uint32_t MotionIconStart(uint32_t icon);
// The motion of the icon ended: the object's own layer back, the waiting kernel released.
uint32_t MotionCompleted(uint32_t icon);
void MotionTriggerHandler(uint32_t icon, int16_t property, Value* value, uint32_t argument);

uint32_t MotionDurationMs(uint32_t icon, double rate, uint32_t from, uint32_t to, uint32_t length);
// (position - base) / (end - base) as 16.16 (0x10000 when base equals end), with base and end given out.
Fixed PositionFraction(uint32_t icon, uint16_t baseProperty, uint16_t positionProperty, uint16_t endProperty,
                       double* base, double* end);
Fixed LimitFraction(Fixed fraction, int32_t mode);
int32_t LerpFixed(Fixed t, int32_t a, int32_t b);
// 1 with the point when the icon has the line or area (property 16) or the path (property 15).
int32_t IconPointOnLine(uint32_t icon, int32_t mode, plat::POINT* out, PositionState* state);
int32_t IconPointInArea(uint32_t icon, int32_t mode, plat::POINT* out, PositionState* state);
int32_t IconPointOnPath(uint32_t icon, int32_t mode, plat::POINT* out, PositionState* state);

// The trigger kind's handler and Display().MotionIconStart.
void InstallMotionIconServices();
// Curves, the animation of objects and the Motion icon, all at once.
void InstallMotionServices();
