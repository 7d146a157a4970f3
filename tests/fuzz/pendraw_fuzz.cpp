// Pens restored from a records file may hold anything: the drawing functions draw them within range.
// The first 48 bytes are the pen, the next 8 two corners (i16 each) and the kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/byteio.h"
#include "display/drawshape.h"
#include "expr/grstate.h"
#include "platform/gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kGraphicsStateSize + 9) return 0;
  SetGraphicsState(data);
  const DrawState pen = DrawablePen(GraphicsPen());
  if (pen.drawMode > 9 || pen.polyMode > 3 || pen.arrow > 3 || pen.frameWidth > kLargestPenSize ||
      pen.frameHeight > kLargestPenSize || pen.fill > 1 || pen.frame > 1)
    std::abort();
  const uint8_t* c = data + kGraphicsStateSize;
  const int x1 = LoadI16LE(c) % 400, y1 = LoadI16LE(c + 2) % 400, x2 = LoadI16LE(c + 4) % 400,
            y2 = LoadI16LE(c + 6) % 400;
  static plat::HDC dc = 0;
  if (!dc) {
    dc = plat::CreateCompatibleDC(0);
    plat::SelectObject(dc, plat::CreateCompatibleBitmap(plat::GetDC(0), 400, 400));
  }
  switch (c[8] % 3) {
    case 0:
      DrawLineShape(dc, &pen, x1, y1, x2, y2, 0xFFFFFF);
      break;
    case 1:
      DrawRectShape(dc, &pen, x1, y1, x2, y2, 0xFFFFFF);
      break;
    default:
      DrawOvalShape(dc, &pen, x1, y1, x2, y2, 0xFFFFFF);
      break;
  }
  return 0;
}
