// DIBs from piece records: any header and bits must be drawn or refused without reading out of bounds,
// and no GDI handle may be left behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plat;
  if (size < 2) return 0;
  // The first byte splits the input into header bytes and bits; the second picks the call's options.
  size_t info_size = std::min<size_t>(size - 2, 40 + static_cast<size_t>(data[0]) * 4);
  uint8_t opts = data[1];
  std::vector<uint8_t> info(data + 2, data + 2 + info_size);  // aligned copy
  std::vector<uint8_t> bits(data + 2 + info_size, data + size);
  static int start = test::LiveGdiObjects();
  test::SetBitmapMemoryLimit(16u << 20);
  HDC dc = CreateCompatibleDC(0);
  HBITMAP bm = CreateBitmap(16, 16, 1, (opts & 1) ? 1 : 32, nullptr);
  HGDIOBJ old = SelectObject(dc, bm);
  UINT usage = (opts & 2) ? DIB_PAL_COLORS : DIB_RGB_COLORS;
  auto* bi = reinterpret_cast<const BITMAPINFO*>(info.data());
  int sx = (opts >> 2) & 3, sy = (opts >> 4) & 3;
  StretchDIBits(dc, 0, 0, 16, (opts & 0x40) ? -16 : 16, sx, sy, 8 + sx, 8 - sy, bits.data(), bits.size(), bi,
                info.size(), usage, (opts & 0x80) ? SRCAND : SRCCOPY);
  SetDIBits(dc, bm, sy, 16, bits.data(), bits.size(), bi, info.size(), usage);
  if (info.size() >= 40) {
    HBITMAP made = CreateDIBitmap(dc, reinterpret_cast<const BITMAPINFOHEADER*>(info.data()), CBM_INIT,
                                  bits.data(), bits.size(), bi, info.size(), usage);
    if (made) DeleteObject(made);
  }
  SelectObject(dc, old);
  DeleteObject(bm);
  DeleteDC(dc);
  if (test::LiveGdiObjects() != start) std::abort();
  return 0;
}
