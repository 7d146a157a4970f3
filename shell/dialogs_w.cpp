#include "shell/dialogs_w.h"

int32_t RegisterBmpButtClass(plat::HINSTANCE) { return 1; }
int32_t RegisterDialogClasses() { return 1; }
plat::HWND CurrentModelessDialog() { return 0; }
int32_t DialogLetsTabThrough(plat::HWND) { return 0; }
