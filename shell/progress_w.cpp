#include "shell/progress_w.h"

int32_t VideoWindowInit() { return 1; }
void RegisterThermometerClass(plat::HINSTANCE) {}
void ShowAboutBox(int32_t) {}
