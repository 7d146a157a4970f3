// The link to the authoring tool's target window and the command-line switches that name it.
// Not built yet: no switch is read, there is no target, no message is taken.
#pragma once
#include <cstdint>

#include "platform/core.h"

// Reads "-TARGETWINDOW" and "-TARGETICON"; 1.
int32_t ParseWizardCommandLine(char* commandLine);
// Tells the target window that the run begins (start 1) or ends (start 0).
void NotifyTargetWindow(plat::HWND window, int32_t start);
// Non-zero when the message was the target link's, with its answer in *result.
int32_t HandleTargetMessage(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam,
                            plat::LRESULT* result);
