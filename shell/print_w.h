// Printing. Not built yet: no printer is held.
#pragma once
#include "platform/core.h"

void PrinterRelease();
// A WM_SETTINGCHANGE's section name (lParam).
void PrinterSettingChanged(plat::LPARAM lParam);
