#include "shell/target_w.h"

int32_t ParseWizardCommandLine(char*) { return 1; }
void NotifyTargetWindow(plat::HWND, int32_t) {}
int32_t HandleTargetMessage(plat::HWND, plat::UINT, plat::WPARAM, plat::LPARAM, plat::LRESULT*) { return 0; }
