#include "shell/print_w.h"

void PrinterRelease() {}
void PrinterSettingChanged(plat::LPARAM) {}
