// Graphics contexts handed to modules (QelGcObject) and the helpers other parts use with them.
#pragma once
#include <cstdint>

#include "modules/hostclass.h"
#include "platform/core.h"

struct QelLibrary;

enum QelGcSlot { kGcSlotGetBounds = 3, kGcSlotGetDepth, kGcSlotGetContext, kGcSlotSetContext, kGcSlotBlit };

// Sets the text and background colours of dc from an eight-byte ink record {r or index, g, b, is-RGB} x 2.
void SetInkColours(plat::HDC dc, const uint8_t* ink);
// A locked context over dc that does not own it: a window context when window is given, else a memory one.
QelResult NewQelGcForDC(QelLibrary* lib, plat::HDC dc, plat::HWND window, void** out);
