// The dialog framework and its bitmap buttons. Not built yet: the classes are not registered and no
// modeless dialog is opened here.
#pragma once
#include <cstdint>

#include "platform/core.h"

// 1.
int32_t RegisterBmpButtClass(plat::HINSTANCE instance);
int32_t RegisterDialogClasses();
// The open modeless dialog, 0 when none; the framework sets it as its modeless dialogs come and go.
plat::HWND CurrentModelessDialog();
void SetCurrentModelessDialog(plat::HWND dialog);
// Non-zero when the dialog wants Tab passed to it unchanged.
int32_t DialogLetsTabThrough(plat::HWND dialog);
