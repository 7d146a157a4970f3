// Memory metafiles. A metafile DC is a memory DC on a 32-bit surface whose recorder keeps every raster
// operation that reaches the surface (the area it touched after clipping, the raster code, the source
// pixels and mask it read, the pattern); playing the metafile runs the same operations again on the
// target's surface, moved to the target's logical origin, so operations that read the destination
// (masks, inversions, the two-pass fills) give there what they would have given drawn directly.
#include <memory>
#include <utility>
#include <vector>

#include "platform/core.h"
#include "platform/gdi_internal.h"

namespace plat::gdi {

struct RopOp {
  std::vector<RECT> area;  // the rectangles touched, in the metafile's device pixels
  RECT rect{};
  uint8_t rop = 0;
  bool hasSource = false, hasPattern = false;
  std::vector<uint32_t> source;  // the bounding box of area, one 32-bit pixel each
  std::vector<uint8_t> mask;     // the source's mask over the same box, or empty
  RECT box{};
  Pattern pattern;
};

struct RopRecorder {
  std::vector<RopOp> ops;
};

struct MetaFileObj : Object {
  std::vector<RopOp> ops;
};

void RecordRop(const Target& t, RECT r, uint8_t rop, const SrcView* src, const Pattern* pat) {
  Region area = t.clip;
  area.Intersect(r);
  if (area.Empty()) return;
  RopOp op;
  op.area = area.Rects();
  op.rect = r;
  op.rop = rop;
  op.box = area.Box();
  if (src && RopUsesSource(rop)) {
    op.hasSource = true;
    const size_t w = static_cast<size_t>(op.box.right - op.box.left);
    const size_t h = static_cast<size_t>(op.box.bottom - op.box.top);
    op.source.assign(w * h, 0);
    if (src->mask) op.mask.assign(w * h, 0);
    // Only the pixels inside the area are read; the rest of the box stays 0 and is never used.
    for (const RECT& c : op.area)
      for (int y = c.top; y < c.bottom; ++y)
        for (int x = c.left; x < c.right; ++x) {
          const size_t from = static_cast<size_t>(y - src->sy) * static_cast<size_t>(src->stride) +
                              static_cast<size_t>(x - src->sx);
          const size_t to = static_cast<size_t>(y - op.box.top) * w + static_cast<size_t>(x - op.box.left);
          op.source[to] = src->px[from];
          if (src->mask) op.mask[to] = src->mask[from];
        }
  }
  if (pat && RopUsesPattern(rop)) {
    op.hasPattern = true;
    op.pattern = *pat;
  }
  t.s->recorder->ops.push_back(std::move(op));
}

namespace {

uint32_t ToFormat(uint32_t px32, int bpp) {
  if (bpp == 32) return px32;
  static const Surface kTrueColour;  // bpp 32
  return RgbToPixel(PixelToRgb(px32, kTrueColour), bpp);
}

}  // namespace

}  // namespace plat::gdi

namespace plat {

using namespace gdi;

HDC CreateMetaFileA(const char* file, int width, int height) {
  if (file) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (width <= 0 || height <= 0) {
    width = Screen().w;
    height = Screen().h;
  }
  HBITMAP bm = CreateBitmap(width, height, 1, 32, nullptr);
  if (!bm) return 0;
  HDC dc = CreateCompatibleDC(0);
  if (!dc) {
    DeleteObject(bm);
    return 0;
  }
  SelectObject(dc, bm);
  FindAs<BitmapObj>(bm, Kind::Bitmap)->surf->recorder = std::make_shared<RopRecorder>();
  // The DC owns its bitmap from here: deleting it lets the bitmap go with it.
  DeleteObject(bm);
  return dc;
}

HMETAFILE CloseMetaFile(HDC hdc) {
  DCObj* dc = FindDC(hdc);
  auto* bm = dc ? FindAs<BitmapObj>(dc->st.bitmap, Kind::Bitmap) : nullptr;
  if (!bm || !bm->surf || !bm->surf->recorder) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  auto meta = std::make_unique<MetaFileObj>();
  meta->kind = Kind::MetaFile;
  meta->ops = std::move(bm->surf->recorder->ops);
  bm->surf->recorder.reset();
  DeleteDC(hdc);
  return AddObject(std::move(meta));
}

BOOL DeleteMetaFile(HMETAFILE metafile) {
  if (!Find(metafile, Kind::MetaFile)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  FreeObject(metafile);
  return TRUE_;
}

BOOL PlayMetaFile(HDC hdc, HMETAFILE metafile) {
  auto* meta = FindAs<MetaFileObj>(metafile, Kind::MetaFile);
  DCObj* dc = FindDC(hdc);
  if (!meta || !dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  Target target;
  if (!GetTarget(*dc, &target)) return FALSE_;
  // The metafile's device (0, 0) lands on the target's logical (0, 0).
  const POINT at = ToDevice(dc->st, POINT{0, 0});
  const int dx = target.origin.x + at.x, dy = target.origin.y + at.y;
  const int bpp = target.s->bpp;
  for (const RopOp& op : meta->ops) {
    std::vector<pixman_box32_t> boxes;
    boxes.reserve(op.area.size());
    for (const RECT& c : op.area) boxes.push_back({c.left + dx, c.top + dy, c.right + dx, c.bottom + dy});
    Target t;
    t.s = target.s;
    t.origin = target.origin;
    t.clip = Region::FromBoxes(boxes.data(), static_cast<int>(boxes.size()));
    t.clip.Intersect(target.clip);
    if (t.clip.Empty()) continue;
    const RECT r{op.rect.left + dx, op.rect.top + dy, op.rect.right + dx, op.rect.bottom + dy};
    std::vector<uint32_t> source;
    SrcView view;
    if (op.hasSource) {
      source.resize(op.source.size());
      for (size_t i = 0; i < source.size(); ++i) source[i] = ToFormat(op.source[i], bpp);
      view.px = source.data();
      view.stride = op.box.right - op.box.left;
      view.sx = op.box.left + dx;
      view.sy = op.box.top + dy;
      view.mask = op.mask.empty() ? nullptr : op.mask.data();
    }
    Pattern pattern = op.pattern;
    if (op.hasPattern) {
      for (uint32_t& p : pattern.px) p = ToFormat(p, bpp);
      // Patterns stay anchored to the target's device grid, as a pattern drawn there directly is.
      pattern.ox += target.origin.x;
      pattern.oy += target.origin.y;
    }
    RopRect(t, r, op.rop, op.hasSource ? &view : nullptr, op.hasPattern ? &pattern : nullptr);
  }
  return TRUE_;
}

}  // namespace plat
