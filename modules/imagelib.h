// The bridge to the outside image library (PVIML32.DLL): loading it from the program folder through the
// module layer (module folders only), binding its 24 entries by ordinal (all of them, also those never
// called), its start-up and shutdown, the hand-over of the Kivo library object, and the one drawing the
// host graphics context needs of it: a copy out of an image-library context (kind 7) into any target.
// Without the library every step is quiet: start-up succeeds and kind-7 contexts never appear.
//
// The library's interface as this bridge calls it (handles are pointer-sized; a "target record" is eight
// pointer-sized words; rectangles are four i32 top, left, bottom, right).
#pragma once
#include <cstdint>

#include "modules/kivo_abi.h"
#include "platform/core.h"
#include "platform/gdi.h"

constexpr const char* kImageLibraryFile = "PVIML32.DLL";
constexpr int32_t kImageLibrarySlots = 25;
constexpr int32_t kImageLibraryStartBlockSize = 128;

// The mode block: library mode, blend weight (256 opaque), colours A (background), B and C (modes 26, 28).
struct ImModeBlock {
  uint32_t mode;
  uint32_t weight;
  uint8_t a[4], b[4], c[4];
};

extern "C" {
using ImStartUpFn = uint32_t (*)(uintptr_t instance, int32_t flags, uint32_t* pair, uint8_t* block);
using ImShutDownFn = int32_t (*)();
using ImSetQelContextFn = int32_t (*)(void* library);
using ImMemHandleLockFn = void* (*)(uintptr_t handle);
using ImMemHandleUnlockFn = int32_t (*)(uintptr_t handle);
using ImGcNewFn = uintptr_t (*)();
using ImDisposeFn = void (*)(uintptr_t* handle);  // imGcDispose, imImageDispose, the table disposers
using ImGcSetFn = int32_t (*)(uintptr_t context, uintptr_t what);  // imGcSetImage, imGcSetCTable, imGcSetITable
using ImGcGetImageInfoFn = int32_t (*)(uintptr_t context, uint32_t info[9]);
using ImCTableNewFn = uintptr_t (*)(int32_t colours);
using ImITableNewFn = uintptr_t (*)(uintptr_t table, int32_t flags);
using ImImageNewFn = uintptr_t (*)(int32_t bits, int32_t zero, int32_t height, int32_t width, int32_t kind);
using BdWinCopyBitsFn = int32_t (*)(const uintptr_t source[8], const uintptr_t destination[8], const void* mask,
                                    const int32_t from[4], const int32_t to[4], const void* corners,
                                    const ImModeBlock* mode, const uint8_t colours[8], plat::HRGN clip,
                                    int32_t zero);
}

// The ordinal of each slot of the entry table (0 for slot 16, which has none), and the order of binding.
extern const uint16_t kImageLibraryOrdinals[kImageLibrarySlots];
extern const int8_t kImageLibraryBindOrder[24];

// The start-up step: 1 always. The library is bound and started only when every ordinal resolves.
int32_t StartImageLibrary();
void SetImageLibraryQelContext(void* library);
void StopImageLibrary();
// The value imStartUp gave (0: not started).
uint32_t ImageLibraryStarted();
plat::HMODULE ImageLibraryModule();

// A context record (kind, w1 to w4) followed by two words this bridge does not read.
using ImageContextRecord = uintptr_t[7];

// Draws from a kind-7 source into the destination; rectangles are the runtime's (left, top, right, bottom).
// 0, 0x80040002 when the DIB, the temporary context or image cannot be made, 0x80040014 when the copy fails.
QelResult ImageLibraryDrawImage(const uintptr_t* source, const uintptr_t* destination, const plat::RECT* from,
                                const plat::RECT* to, int32_t mode, const uint8_t* ink, const void* corner,
                                const void* mask, plat::HRGN clip);
// One transfer; nothing (0) when a record or rectangle is missing.
QelResult ImageLibraryCopyBits(const uintptr_t* source, const uintptr_t* destination, const plat::RECT* from,
                               const plat::RECT* to, int32_t mode, const uint8_t* ink, plat::HRGN clip);
QelResult ImageLibraryImageBounds(uintptr_t context, int32_t out[4]);
QelResult ImageLibraryImageDepth(uintptr_t context, uint32_t* out);
void ImageLibraryDisposeContext(uintptr_t* context);
// A host graphics context whose target is {kind 7, context}, not owned (releasing it leaves the context).
QelResult NewQelGcForImage(void** out, uintptr_t context);

// The pure parts of a transfer: the library mode of a transfer mode, the mode block from the mode and the ink
// options (null: black on white, no blend) with the colour pair, and a target record from a context record.
uint32_t ImageLibraryMode(int32_t transferMode);
void ImageLibraryModeBlock(int32_t transferMode, const uint8_t* ink, ImModeBlock* block, uint8_t colours[8]);
void ImageLibraryTarget(const uintptr_t* context, uintptr_t out[8]);

namespace image_library_test {
// Unloads the library whatever its state (a library that refused to start is otherwise kept for the run).
void ForgetImageLibrary();
}

// Fills the module table's image-library entries and the graphics contexts' kind-7 calls.
void InstallImageLibraryServices();
