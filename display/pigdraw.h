// Drawing a PIG picture into a device context: the drawing form of the picture context, the drawing
// handler table (the shared state handlers, shapes through the drawing layer, bitmaps through
// StretchDIBits with the draw modes), and the per-drawing handlers for text, OLE and media records that
// each caller supplies.
//
// Placement: a record at the top-left of the header's origin rectangle is drawn at the request's origin
// point (or at the placement rectangle's top-left). The DC's window origin is moved by that shift
// relative to the origin it already has, so a scrolled screen DC or a layer's DC keeps its own frame.
#pragma once
#include <cstdint>

#include "display/pig.h"
#include "platform/gdi.h"

// Asked before each shape or bitmap with its rectangle in picture coordinates: 0 skips the record,
// otherwise *out is the part to draw.
using PigClipCallback = int (*)(const plat::RECT* rect, uintptr_t user, plat::RECT* out);
// Kept in the context for the caller's own handlers.
using PigAuxCallback = uint32_t (*)(PictureContext* context, uintptr_t auxValue);

struct PictureDrawRequest {
  plat::HDC dc = 0;
  // Non-zero: the window origin is moved but not put back, and text (152) and palette-index (84) records
  // are not drawn (metafiles).
  uint32_t outputOnly = 0;
  MemHandle picture = 0;
  uint32_t file = 0;                     // file number of the piece that holds the picture (for 96)
  const plat::POINT* origin = nullptr;  // null: the placement rectangle's top-left
  PigClipCallback clipCallback = nullptr;  // null: every record whole
  PigAuxCallback auxCallback = nullptr;
  uintptr_t auxValue = 0;
  PigHandler textHandler = nullptr;   // 152, ignored with outputOnly
  PigHandler oleHandler = nullptr;    // 153
  PigHandler mediaHandler = nullptr;  // 154
  PigCommentCallback commentCallback = nullptr;  // 7
  uintptr_t userValue = 0;
};

// The drawing tail of a context (PictureContext::user points at it while a drawing runs).
struct PigDrawTail {
  plat::HDC dc = 0;
  uintptr_t userValue = 0;
  PigClipCallback clipCallback = nullptr;
  PigAuxCallback auxCallback = nullptr;
  uintptr_t auxValue = 0;
  PigState state;
};
// The tail of a context that DrawPicture runs, for the caller's handlers; null for any other context.
PigDrawTail* PigDrawTailOf(PictureContext* context);

// What a context's user points at while the drawing handlers may run on it. Drawings other than
// DrawPicture (the cached and silhouette drawings) put one in their own contexts so the drawing table's
// handlers draw for them; owner is theirs.
struct PigDrawFrame {
  PigDrawTail tail;
  void* owner = nullptr;
  const void* marker = nullptr;  // set by PigBindDrawFrame
};
// Marks the frame as a drawing's and points the context's user and state at it.
void PigBindDrawFrame(PictureContext* context, PigDrawFrame* frame);
// The frame of a context whose user points at one, else null.
PigDrawFrame* PigDrawFrameOf(PictureContext* context);

// 3 for a null picture, 11 for a block too short for its header, else the loop's result (0, 4 out of
// memory, 11 damaged, 15 a missing bitmap record, or a caller handler's result).
uint32_t DrawPicture(const PictureDrawRequest* request);

// The drawing table's entries: the shared state handlers (InstallPigStateHandlers) plus the no-op for
// 0, 4, 5, 8, 64, 65, 152, 153, 154, the comment handler (7), the bitmaps (96, 101) and the shapes.
void InitPictureDrawHandlers(PigHandlerTable* table);
// The table DrawPicture uses, built on first use; freed at shutdown.
void FreePictureDrawTable();

// Draws an image (and mask) of a bitmap record. image and mask point at 40-byte (or longer) headers
// followed by their rows (a mask also by its two-entry table) within the bytes given; both already
// passed PigCheckDib. Gives 0 or 4.
uint32_t DrawPictureDib(PictureContext* context, const uint8_t* image, size_t imageBytes, const uint8_t* mask,
                        size_t maskBytes, plat::RECT source, plat::RECT destination);
// A bitmap record, inline or by reference to a bitmap record of the file, checked and handed to a DIB
// drawer of DrawPictureDib's form (the silhouettes bring their own); gives the drawer's answer, or
// kPigDamaged and kPigRecordMissing for a damaged or missing bitmap.
using PigDibDrawer = uint32_t (*)(PictureContext*, const uint8_t* image, size_t imageBytes, const uint8_t* mask,
                                  size_t maskBytes, plat::RECT source, plat::RECT destination);
uint32_t BitmapRecordInline(PictureContext* c, PigDibDrawer draw);
uint32_t BitmapRecordByReference(PictureContext* c, PigDibDrawer draw);

// StretchDIBits with the source cut to the bitmap; a failure for want of memory (the GDI layer's last
// error) asks the low-memory callback and tries again while it frees something and the area is
// visible. 0, or 4 when memory stays short. Any other failure draws nothing and gives 0.
uint32_t StretchDibRetry(plat::HDC dc, int x, int y, int width, int height, int sx, int sy, int sw, int sh,
                         const void* bits, size_t bitsBytes, plat::BITMAPINFO* info, size_t infoBytes,
                         plat::DWORD rop, plat::UINT colourUse);

// The colour every shape's "erase" paints (0xFFFFFF at start); Set gives the old value.
plat::COLORREF GetShapeBackColour();
plat::COLORREF SetShapeBackColour(plat::COLORREF colour);
// The low-memory callback (non-zero when it freed something); Call gives 0 when none is set.
using PigLowMemoryCallback = uint32_t (*)();
void SetPictureLowMemoryCallback(PigLowMemoryCallback callback);
uint32_t CallPictureLowMemoryCallback();
