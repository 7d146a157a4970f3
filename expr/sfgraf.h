// The drawing functions: the pen (SetMode, SetFill, SetFrame, SetLine, SetLayer, RGB), shapes drawn from
// given points into the calling icon's function picture (Line, Box, Circle), shapes the learner drags out
// with the mouse (DrawLine, DrawBox, DrawCircle), the zoom animation (ZoomRect) and PostPict, which this
// player does not offer. The pen lives in expr/grstate.
#pragma once
#include <cstdint>

#include "platform/core.h"

void InstallGraphicsFunctions();

// The rectangle of zoom step k (0 to 16) between a point and the target: each edge moved from the point
// by its distance times (k (k + 1) / 2) / 136, in whole division.
plat::RECT ZoomStepRect(plat::POINT from, const plat::RECT& target, int k);
constexpr int kZoomSteps = 23;
constexpr int kZoomGrowingSteps = 17;
constexpr int kZoomTrail = 6;
constexpr uint32_t kZoomStepMs = 16;
