// Arbitrary bytes as a BMP file for the media module: refused, or a DIB the GDI takes whose header says no
// more image bytes than it holds; its first rows drawn into a small memory context as the host context draws.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "modules/kivos/formats.h"
#include "platform/gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  kivos::Dib dib;
  if (!kivos::ReadBmp(bytes.data(), bytes.size(), &dib)) return 0;
  uint32_t image = 0;
  std::memcpy(&image, dib.info.data() + 20, 4);
  if (image != dib.bits.size() || dib.info.size() < 40) std::abort();
  const plat::HDC dc = plat::CreateCompatibleDC(0);
  const plat::HBITMAP bm = plat::CreateBitmap(16, 16, 1, 32, nullptr);
  const plat::HGDIOBJ old = plat::SelectObject(dc, bm);
  plat::StretchDIBits(dc, 0, 0, 16, 16, 0, 0, dib.width < 64 ? dib.width : 64, dib.height < 64 ? dib.height : 64,
                      dib.bits.data(), dib.bits.size(), reinterpret_cast<const plat::BITMAPINFO*>(dib.info.data()),
                      dib.info.size(), plat::DIB_RGB_COLORS, 0xCC0020);
  plat::SelectObject(dc, old);
  plat::DeleteObject(bm);
  plat::DeleteDC(dc);
  return 0;
}
