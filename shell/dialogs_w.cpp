#include "shell/dialogs_w.h"

int32_t RegisterBmpButtClass(plat::HINSTANCE) { return 1; }
int32_t RegisterDialogClasses() { return 1; }
namespace {
plat::HWND g_modeless = 0;
}  // namespace

plat::HWND CurrentModelessDialog() { return g_modeless; }
void SetCurrentModelessDialog(plat::HWND dialog) { g_modeless = dialog; }
int32_t DialogLetsTabThrough(plat::HWND) { return 0; }
