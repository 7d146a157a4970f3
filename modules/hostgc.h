// Graphics contexts handed to modules (QelGcObject) and the helpers other parts use with them.
#pragma once
#include <cstdint>

#include "modules/hostclass.h"
#include "platform/core.h"
#include "platform/gdi.h"

struct QelLibrary;

enum QelGcSlot { kGcSlotGetBounds = 3, kGcSlotGetDepth, kGcSlotGetContext, kGcSlotSetContext, kGcSlotBlit };

// Sets the text and background colours of dc from an eight-byte ink record {r or index, g, b, is-RGB} x 2.
void SetInkColours(plat::HDC dc, const uint8_t* ink);
// A locked context over dc that does not own it: a window context when window is given, else a memory one.
QelResult NewQelGcForDC(QelLibrary* lib, plat::HDC dc, plat::HWND window, void** out);

// What contexts of kind 7 (an image-library context in w1) need of the image-library bridge, which fills
// these once the library is loaded; until then a kind-7 context is kept and given back as a module asks,
// its bounds and depth answer "no object" (0x80040014) and drawing from it "not implemented".
struct ImageLibraryGcCalls {
  void (*Dispose)(uintptr_t* context);                         // gives an owned context back
  QelResult (*Bounds)(uintptr_t context, int32_t out[4]);      // {0, 0, width, height}
  QelResult (*Depth)(uintptr_t context, uint32_t* out);
  // (source record and two words, destination record and two words, source rectangle, destination rectangle,
  // mode, ink record or null, corner record, mask record, clip region): the copy out of a kind-7 source.
  QelResult (*Draw)(const uintptr_t* source, const uintptr_t* destination, const int32_t* from, const int32_t* to,
                    int32_t mode, const uint8_t* ink, const void* corner, const void* mask, plat::HRGN clip);
};
ImageLibraryGcCalls& ImageLibraryGc();
void ResetImageLibraryGc();
