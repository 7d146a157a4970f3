// The image-library bridge (see imagelib.h).
#include "modules/imagelib.h"

#include <cstring>
#include <string>

#include "base/mem32_w.h"
#include "display/dib.h"
#include "modules/hostgc.h"
#include "modules/hostservices.h"
#include "modules/outsidelib.h"
#include "modules/qelobject.h"
#include "modules/services.h"
#include "platform/module.h"
#include "shell/services.h"

// Indexed by slot: the library is bound by ordinal number, not by name. Slot 16 has ordinal 0 and
// is missing from the bind order, so its entry stays null and must not be called.
const uint16_t kImageLibraryOrdinals[kImageLibrarySlots] = {
    1600, 1601, 1602, 1603, 1609, 1611, 1605, 1604, 1616, 1634, 1608, 1606, 1730,
    1733, 1740, 1742, 0,    1650, 1653, 1010, 1011, 1019, 1114, 1115, 2044,
};
// imStartUp, imShutDown, imSetQelContext, the lock pair, then the contexts, images and tables, last the copy.
const int8_t kImageLibraryBindOrder[24] = {19, 20, 21, 22, 23, 0, 1, 2, 3, 7, 6, 11, 10, 4, 5, 8, 9, 17, 18, 12,
                                           13, 14, 15, 24};

namespace {

// Positions in kImageLibraryOrdinals and g_entries. A change in the order of that table must be
// repeated here, or calls would reach the wrong function.
enum Slot {
  kGcNew = 0, kGcDispose = 1, kGcSetCTable = 4, kGcSetITable = 5, kGcSetImage = 7, kGcGetImageInfo = 11,
  kCTableNew = 12, kCTableDispose = 13, kITableNew = 14, kITableDispose = 15, kImageNew = 17, kImageDispose = 18,
  kStartUp = 19, kShutDown = 20, kSetQelContext = 21, kMemLock = 22, kMemUnlock = 23, kCopyBits = 24,
};

// What the library's start-up returned; 0 means not started. The module can be loaded while this
// is 0.
uint32_t g_started = 0;
plat::HMODULE g_module = 0;
// Null while no library is bound. The public calls test this before they use an entry.
plat::FARPROC* g_entries = nullptr;
// Remembered even when the library is not started, because NewQelGcForImage uses it too.
void* g_qel_library = nullptr;

// Does not check the table or the entry: callers must know that the library is bound, and Fn must
// match the function in that slot.
template <typename Fn>
Fn Entry(int slot) {
  return reinterpret_cast<Fn>(g_entries[slot]);
}

// Also works when nothing or just the module is loaded, so it serves as the clean-up after a
// failed Bind. It does not shut the library down; StopImageLibrary does that first.
void Unload() {
  delete[] g_entries;
  g_entries = nullptr;
  if (g_module) plat::FreeLibrary(g_module);
  g_module = 0;
}

// 0 bound, 2 an ordinal missing, 4 no memory for the table.
int32_t Bind() {
  // The trailing parentheses zero the table, so a slot that is not bound reads as null.
  g_entries = new (std::nothrow) plat::FARPROC[kImageLibrarySlots]();
  if (!g_entries) return 4;
  for (const int8_t slot : kImageLibraryBindOrder) {
    // GetProcAddress takes an ordinal as a small number in place of the name pointer, so slot 19
    // is looked up as 1010.
    const auto ordinal = reinterpret_cast<const char*>(static_cast<uintptr_t>(kImageLibraryOrdinals[slot]));
    g_entries[slot] = plat::GetProcAddress(g_module, ordinal);
    // Leaves a partly filled table behind; the caller must unload it.
    if (!g_entries[slot]) return 2;
  }
  return 0;
}

plat::RECT Full(int32_t width, int32_t height) { return plat::RECT{0, 0, width, height}; }

// The library orders a rectangle top, left, bottom, right, unlike RECT, which starts with left.
void LibraryRect(const plat::RECT& r, int32_t out[4]) {
  out[0] = r.top;
  out[1] = r.left;
  out[2] = r.bottom;
  out[3] = r.right;
}

// The copy through a temporary image for a memory DC destination with a mode or ink options.
QelResult DrawThroughImage(const uintptr_t* source, const uintptr_t* destination, const plat::RECT* from,
                           const plat::RECT* to, int32_t mode, const uint8_t* ink, plat::HRGN clip) {
  const plat::HDC dc = static_cast<plat::HDC>(destination[1]);
  const MemHandle dib = DibFromSelectedBitmap(dc);
  if (!dib) return kQelOutOfMemory;
  auto* header = static_cast<uint8_t*>(MemLock(dib));
  const size_t available = static_cast<size_t>(MemSize(dib));
  const uint8_t* bits = header ? DibBitsPointer(header, available) : nullptr;
  if (!bits) {
    MemUnlock(dib);
    MemFree(dib);
    return kQelOutOfMemory;
  }
  // The record points into the locked DIB, so the lock must be held until the copies are done.
  const uintptr_t dibRecord[7] = {2, dc, reinterpret_cast<uintptr_t>(header), reinterpret_cast<uintptr_t>(bits),
                                  0, 0, 0};
  QelResult result = kQelOk;
  uintptr_t context = Entry<ImGcNewFn>(kGcNew)();
  void* wrapper = nullptr;
  uintptr_t image = 0;
  if (!context) {
    result = kQelOutOfMemory;
  } else if ((result = NewQelGcForImage(&wrapper, context)) != kQelOk) {
    // Without a wrapper the context is still owned here and is disposed of directly.
    Entry<ImDisposeFn>(kGcDispose)(&context);
  } else {
    const int32_t width = to->right - to->left, height = to->bottom - to->top;
    plat::BITMAPINFOHEADER h{};
    std::memcpy(&h, header, sizeof h);
    // The temporary image has the depth of the destination's bitmap but just the size of the
    // target rectangle.
    image = Entry<ImImageNewFn>(kImageNew)(h.biBitCount, 0, height, width, 2);
    if (!image) {
      result = kQelOutOfMemory;
    } else {
      Entry<ImGcSetFn>(kGcSetImage)(context, image);
      // Up to 8 bits a pixel are palette indices, so the context needs the destination's colours
      // and an inverse table to match them. Deeper images skip this.
      if (h.biBitCount <= 8) {
        const int32_t colours = DibColourCount(header, available);
        uintptr_t table = Entry<ImCTableNewFn>(kCTableNew)(colours);
        if (table) {
          auto* data = static_cast<uint8_t*>(Entry<ImMemHandleLockFn>(kMemLock)(table));
          // The palette follows directly after the header, whose own size field says where it
          // ends.
          const uint8_t* quads = header + h.biSize;
          for (int32_t i = 0; data && i < colours; ++i) {
            // RGBQUAD is blue, green, red; the library wants 16-bit red, green, blue.
            const uint8_t rgb[3] = {quads[4 * i + 2], quads[4 * i + 1], quads[4 * i]};
            for (int k = 0; k < 3; ++k) {
              // Multiplying by 257 spreads 8 bits evenly over 16: 0 stays 0, 128 becomes 32896 and
              // 255 becomes 65535.
              const uint16_t v = static_cast<uint16_t>(rgb[k] * 257);
              // Entries are 8 bytes apart and the first red value is at offset 14, so the blue of
              // entry 1 lands at 14 + 8 + 4 = 26. Copying bytewise avoids any need for alignment.
              std::memcpy(data + 14 + 8 * i + 2 * k, &v, 2);
            }
          }
          Entry<ImGcSetFn>(kGcSetCTable)(context, table);
          // Built from the colour table, so the colours must have been filled in before.
          uintptr_t inverse = Entry<ImITableNewFn>(kITableNew)(table, 0);
          if (inverse) {
            Entry<ImGcSetFn>(kGcSetITable)(context, inverse);
            Entry<ImDisposeFn>(kITableDispose)(&inverse);
          }
          Entry<ImMemHandleUnlockFn>(kMemUnlock)(table);
          Entry<ImDisposeFn>(kCTableDispose)(&table);
        }
      }
      QelGcRecord record{};
      QelCall(wrapper, kGcSlotGetContext, &record);
      const uintptr_t temporary[7] = {record.kind, record.w1, record.w2, record.w3, record.w4, 0, 0};
      const plat::RECT whole = Full(width, height);
      // Three copies: the destination's present pixels go into the image, the source is drawn over
      // them with the mode and ink, and the result goes back with a plain copy. The first is
      // needed because a mode or blend combines the source with what is already there. A failure
      // stops the sequence, so the destination is written just after both earlier steps succeeded.
      result = ImageLibraryCopyBits(dibRecord, temporary, to, &whole, 0, nullptr, 0);
      if (result == kQelOk) result = ImageLibraryCopyBits(source, temporary, from, &whole, mode, ink, clip);
      if (result == kQelOk) result = ImageLibraryCopyBits(temporary, destination, &whole, to, 0, nullptr, 0);
    }
    // The image is detached from the context before it is disposed of, so that the context does
    // not refer to a dead image. This also runs when no image could be made.
    Entry<ImGcSetFn>(kGcSetImage)(context, 0);
    if (image) Entry<ImDisposeFn>(kImageDispose)(&image);
    QelRelease(wrapper);
    Entry<ImDisposeFn>(kGcDispose)(&context);
  }
  MemUnlock(dib);
  MemFree(dib);
  return result;
}

}  // namespace

// Returns 1 in every case: a missing or unusable library does not stop the program.
// ImageLibraryStarted tells whether it can be used.
int32_t StartImageLibrary() {
  g_module = LoadProgramFolderLibrary(kImageLibraryFile);
  if (g_module) {
    if (Bind() != 0) {
      // A missing ordinal gives up the whole library, which also sets g_module to 0 and so leads
      // to the reset of g_started below.
      Unload();
    } else {
      uint32_t pair[2] = {};
      uint8_t block[kImageLibraryStartBlockSize] = {};
      // The window procedure's address sits at offset 4, pointer-sized on this host.
      const auto proc = reinterpret_cast<uintptr_t>(Shell().MainWndProc);
      std::memcpy(block + 4, &proc, sizeof proc);
      g_started = Entry<ImStartUpFn>(kStartUp)(0, 7, pair, block);
    }
  }
  if (!g_module) g_started = 0;
  return 1;
}

// The library is told just if it has started, so this has to come after StartImageLibrary to reach
// it.
void SetImageLibraryQelContext(void* library) {
  g_qel_library = library;
  if (g_started) Entry<ImSetQelContextFn>(kSetQelContext)(library);
}

void StopImageLibrary() {
  // A library that refused to start stays loaded: it may hold state its start-up left half made.
  if (!g_started) return;
  // The shutdown function lies in the module, so it has to run before Unload frees it.
  Entry<ImShutDownFn>(kShutDown)();
  g_started = 0;
  g_qel_library = nullptr;
  Unload();
}

void image_library_test::ForgetImageLibrary() {
  g_started = 0;
  g_qel_library = nullptr;
  Unload();
}

uint32_t ImageLibraryStarted() { return g_started; }
plat::HMODULE ImageLibraryModule() { return g_module; }

// Looks the transfer mode up in two parallel tables, which must keep the same length and order: 36
// is at index 14 and gives 2. Modes not in the table give 0, as do 8 and 9.
uint32_t ImageLibraryMode(int32_t transferMode) {
  static const int32_t kFrom[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41};
  static const uint32_t kTo[] = {0, 4, 6, 8, 1, 5, 7, 9, 0, 0, 10, 18, 14, 20, 2, 24, 16, 22, 26, 28};
  for (size_t i = 0; i < sizeof kFrom / sizeof *kFrom; ++i)
    if (kFrom[i] == transferMode) return kTo[i];
  return 0;
}

// Reads the ink as bytes: foreground at 0, background at 4, a 32-bit level at 8 and the blend flag
// at 12. Without ink the colours are black on white and nothing is blended.
void ImageLibraryModeBlock(int32_t transferMode, const uint8_t* ink, ImModeBlock* block, uint8_t colours[8]) {
  static const uint8_t kBlack[4] = {0, 0, 0, 1}, kWhite[4] = {255, 255, 255, 1};
  uint8_t fore[4], back[4];
  int32_t level = 0;
  bool blend = false;
  if (ink) {
    std::memcpy(fore, ink, 4);
    std::memcpy(back, ink + 4, 4);
    std::memcpy(&level, ink + 8, 4);
    blend = ink[12] != 0;
  } else {
    std::memcpy(fore, kBlack, 4);
    std::memcpy(back, kWhite, 4);
  }
  std::memset(block, 0, sizeof *block);
  block->mode = ImageLibraryMode(transferMode);
  block->weight = 256;
  if (blend) {
    // Turns the level round into a weight out of 256: level 0 gives 256, level 128 gives 127 and
    // level 255 gives 0. The level has to lie in 0 to 255 for the weight to stay in that range.
    block->weight = static_cast<uint32_t>(((255 - level) * 256) / 255);
    // A full weight needs no blending, so the mode stays. Otherwise modes 2 and 0 become 12 and
    // 10; other modes keep their number and just carry the weight.
    if (block->weight != 256) {
      if (block->mode == 2) block->mode = 12;
      else if (block->mode == 0) block->mode = 10;
    }
  }
  std::memcpy(block->a, back, 4);
  // Transfer modes 40 and 41 arrive here. The ink's colours travel in the block, and the separate
  // colour pair is fixed to black and white instead.
  if (block->mode == 26 || block->mode == 28) {
    std::memcpy(block->b, back, 4);
    std::memcpy(block->c, fore, 4);
    std::memcpy(colours, kBlack, 4);
    std::memcpy(colours + 4, kWhite, 4);
  } else {
    std::memcpy(colours, fore, 4);
    std::memcpy(colours + 4, back, 4);
  }
}

// Rewrites a context record, whose first word is its kind, into the eight words the library
// expects. The words keep different places for different kinds; for a DIB the bits come before the
// header. An unknown kind leaves all words 0.
void ImageLibraryTarget(const uintptr_t* context, uintptr_t out[8]) {
  std::memset(out, 0, 8 * sizeof *out);
  switch (context[0]) {
    case 1:  // window DC: {dc, window}
      out[0] = 1;
      out[3] = context[2];
      out[4] = context[1];
      break;
    case 2:  // DIB: {dc, header, bits}
      out[0] = 2;
      out[1] = 1;
      out[4] = context[1];
      out[6] = context[3];
      out[7] = context[2];
      break;
    case 3:  // memory DC: {dc, bitmap}
      out[0] = 3;
      out[4] = context[1];
      out[5] = context[2];
      break;
    case 7:  // image-library context
      out[0] = 4;
      out[2] = context[1];
      break;
    default:
      break;
  }
}

QelResult ImageLibraryCopyBits(const uintptr_t* source, const uintptr_t* destination, const plat::RECT* from,
                               const plat::RECT* to, int32_t mode, const uint8_t* ink, plat::HRGN clip) {
  // A missing context or rectangle means there is nothing to copy, which counts as success; it is
  // tested before the library is.
  if (!source || !destination || !from || !to) return kQelOk;
  if (!g_entries) return kQelNoObject;
  int32_t f[4], t[4];
  LibraryRect(*from, f);
  LibraryRect(*to, t);
  ImModeBlock block;
  uint8_t colours[8];
  ImageLibraryModeBlock(mode, ink, &block, colours);
  uintptr_t s[8], d[8];
  ImageLibraryTarget(source, s);
  ImageLibraryTarget(destination, d);
  return Entry<BdWinCopyBitsFn>(kCopyBits)(s, d, nullptr, f, t, nullptr, &block, colours, clip, 0) ? kQelOk
                                                                                                    : kQelNoObject;
}

QelResult ImageLibraryDrawImage(const uintptr_t* source, const uintptr_t* destination, const plat::RECT* from,
                                const plat::RECT* to, int32_t mode, const uint8_t* ink, const void*, const void*,
                                plat::HRGN clip) {
  if (!g_entries) return kQelNotImplemented;
  // A mode or ink on a memory DC goes through a temporary image. DrawThroughImage calls
  // ImageLibraryCopyBits and not this function, so it cannot come back here.
  if (destination && destination[0] == 3 && to && (mode != 0 || ink))
    return DrawThroughImage(source, destination, from, to, mode, ink, clip);
  // The mode is kept just for an image-library context; a window DC with mode 36, for instance, is
  // drawn with mode 0. The ink is passed on either way.
  const int32_t kept = destination && destination[0] == 7 ? mode : 0;
  return ImageLibraryCopyBits(source, destination, from, to, kept, ink, clip);
}

// The first two values stay 0 and the image's two extents go into the last two. On failure all
// four are 0.
QelResult ImageLibraryImageBounds(uintptr_t context, int32_t out[4]) {
  std::memset(out, 0, 4 * sizeof *out);
  uint32_t info[9] = {};
  if (!g_entries || !Entry<ImGcGetImageInfoFn>(kGcGetImageInfo)(context, info)) return kQelNoObject;
  out[2] = static_cast<int32_t>(info[0]);
  out[3] = static_cast<int32_t>(info[1]);
  return kQelOk;
}

// On failure the output is left as it was, unlike in ImageLibraryImageBounds.
QelResult ImageLibraryImageDepth(uintptr_t context, uint32_t* out) {
  uint32_t info[9] = {};
  if (!g_entries || !Entry<ImGcGetImageInfoFn>(kGcGetImageInfo)(context, info)) return kQelNoObject;
  *out = info[5];
  return kQelOk;
}

void ImageLibraryDisposeContext(uintptr_t* context) {
  if (g_entries) Entry<ImDisposeFn>(kGcDispose)(context);
  else *context = 0;
}

// Makes a graphics context without a DC and then attaches the image context to it as a record of
// kind 7. On failure the output is null and the image context still belongs to the caller.
QelResult NewQelGcForImage(void** out, uintptr_t context) {
  *out = nullptr;
  auto* library = static_cast<QelLibrary*>(g_qel_library ? g_qel_library : Modules().QelLibrary());
  void* gc = nullptr;
  if (QelResult r = NewQelGcForDC(library, 0, 0, &gc)) return r;
  const QelGcRecord record{7, context, 0, 0, 0};
  void* attach = nullptr;
  QelResult r = QelQuery(gc, &qelid::kGcAttach, &attach);
  if (r == kQelOk) {
    r = QelCall(attach, kGcAttachSlotAttach, &record, int32_t{0}, int32_t{0});
    // The attach interface is needed for this one call and is released even if it failed; the
    // object itself is held through gc.
    QelRelease(attach);
  }
  if (r) {
    QelRelease(gc);
    return r;
  }
  *out = gc;
  return kQelOk;
}

void InstallImageLibraryServices() {
  ModulesServices& m = Modules();
  m.StartImageLibrary = StartImageLibrary;
  m.StopImageLibrary = StopImageLibrary;
  m.SetImageLibraryQelContext = SetImageLibraryQelContext;
  ImageLibraryGcCalls& gc = ImageLibraryGc();
  gc.Dispose = ImageLibraryDisposeContext;
  gc.Bounds = ImageLibraryImageBounds;
  gc.Depth = ImageLibraryImageDepth;
  // The contexts' copy hands rectangles as top, left, bottom, right; the bridge takes the runtime's form.
  gc.Draw = [](const uintptr_t* source, const uintptr_t* destination, const int32_t* from, const int32_t* to,
               int32_t mode, const uint8_t* ink, const void* corner, const void* mask, plat::HRGN clip) -> QelResult {
    // Swaps each pair into RECT order: 10, 20, 30, 40 becomes left 20, top 10, right 40, bottom
    // 30.
    const plat::RECT f{from[1], from[0], from[3], from[2]}, t{to[1], to[0], to[3], to[2]};
    return ImageLibraryDrawImage(source, destination, &f, &t, mode, ink, corner, mask, clip);
  };
}
