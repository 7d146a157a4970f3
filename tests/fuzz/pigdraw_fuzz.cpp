// Any bytes drawn as a picture: into a 32-bit memory DC (at its place, at a point, clipped, output
// only) and into a metafile that is then played back, reading nothing outside the block and leaving no
// memory or GDI object behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "display/pigdraw.h"
#include "display/pigplain.h"
#include "platform/gdi.h"

namespace {

int HalfClip(const plat::RECT* r, uintptr_t, plat::RECT* out) {
  *out = {r->left, r->top, r->left + (r->right - r->left) / 2, r->bottom};
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // Drawings stay small: the bitmap limit turns a huge stretch into the out-of-memory path.
  static const int start = [] {
    plat::test::SetBitmapMemoryLimit(16u << 20);
    return plat::test::LiveGdiObjects();
  }();
  MemHandle block = MemNewCopy(data, static_cast<int32_t>(size));
  if (!block && size) return 0;

  plat::HDC screen = plat::GetDC(0);
  plat::HDC dc = plat::CreateCompatibleDC(screen);
  plat::HBITMAP bm = plat::CreateCompatibleBitmap(screen, 64, 48);
  plat::ReleaseDC(0, screen);
  const plat::HGDIOBJ old = plat::SelectObject(dc, bm);

  const plat::POINT at{-7, 13};
  for (int pass = 0; pass < 4; ++pass) {
    PictureDrawRequest q;
    q.dc = dc;
    q.picture = block;
    q.origin = pass == 1 ? &at : nullptr;
    q.clipCallback = pass == 2 ? HalfClip : nullptr;
    q.outputOnly = pass == 3;
    DrawPicture(&q);
    plat::SetWindowOrgEx(dc, 0, 0, nullptr);
  }
  if (MemHandle mf = PictureToMetafile(block, 0, 1, 0)) {
    auto* p = static_cast<MetafilePict*>(MemLock(mf));
    plat::PlayMetaFile(dc, p->metafile);
    MemUnlock(mf);
    DeleteMetafileBlock(mf);
  }

  plat::SelectObject(dc, old);
  plat::DeleteDC(dc);
  plat::DeleteObject(bm);
  if (block) MemFree(block);
  if (plat::test::LiveGdiObjects() != start) std::abort();
  return 0;
}
