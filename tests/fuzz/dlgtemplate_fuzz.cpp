// Dialog templates from resources: any bytes must parse or be refused without reading out of bounds,
// and a template that parses must make a dialog (or fail) cleanly.
#include <cstddef>
#include <cstdint>

#include "platform/dialog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::DialogTemplate t;
  if (!plat::ParseDialogTemplate(data, size, &t)) return 0;
  if (t.items.size() > 64) return 0;
  plat::HWND dlg = plat::CreateDialogIndirectParamA(0, &t, 0, nullptr, 0);
  if (dlg) plat::DestroyWindow(dlg);
  plat::test::ResetWindowSystem();
  return 0;
}
