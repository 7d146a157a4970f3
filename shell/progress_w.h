// The progress window, the About box and the video window. Not built yet: nothing is shown.
#pragma once
#include <cstdint>

#include "platform/core.h"

// 1.
int32_t VideoWindowInit();
void RegisterThermometerClass(plat::HINSTANCE instance);
// timed 1: the About box as a timed opening or closing screen.
void ShowAboutBox(int32_t timed);
