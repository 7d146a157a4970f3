// What the engine's keys, clicks, cursor zones and rollovers ask of the display objects, by object key:
// the focus, key and pointer messages, the object under a point, and the cursor an object claims.
#pragma once
#include <cstdint>

#include "display/services.h"

// Message 47 front to back with the point: the front-most object that claims the point decides; 1 when
// it names a cursor (low half of the answer the number, high half the file).
int32_t ObjectCursorAt(int32_t x, int32_t y, CursorRef* out);
int32_t SendPointerMessage(uint32_t icon, int32_t subId, uint16_t message, int32_t x, int32_t y, uint32_t arg);
int32_t SendKeyToObject(uint32_t icon, int32_t subId, uint16_t message, const void* event);

// Fills Display()'s input-routing and cursor entries.
void InstallObjectInputServices();
