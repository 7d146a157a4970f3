#include "shell/placement_w.h"

void InitMainWindowPlacement(plat::HWND) {}
void FitMainWindow(plat::HWND, int32_t) {}
int32_t CaptionDragLocked() { return 0; }
void FillMainMinMaxInfo(plat::LPARAM) {}
void RecentreOnDisplayChange(plat::HWND) {}
void RestoreWindowMetrics() {}
