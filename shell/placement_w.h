// Placement of the presentation window and the window metrics a piece may change. Not built yet: the
// window stays where it was made and no metric is changed.
#pragma once
#include <cstdint>

#include "platform/core.h"

void InitMainWindowPlacement(plat::HWND window);
void FitMainWindow(plat::HWND window, int32_t option);
// Non-zero while the piece keeps the presentation window from being dragged by its caption.
int32_t CaptionDragLocked();
// A WM_GETMINMAXINFO's MINMAXINFO (lParam).
void FillMainMinMaxInfo(plat::LPARAM lParam);
void RecentreOnDisplayChange(plat::HWND window);
void RestoreWindowMetrics();
