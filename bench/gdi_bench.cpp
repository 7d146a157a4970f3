// BitBlt SRCCOPY of a 640 x 480 frame, plain and through a 20-rectangle clip, beside memcpy of the
// same frame (goal: at most 2x); ROP 0xCA0749 with a pattern brush beside SRCCOPY (goal: at most 3x).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/gdi.h"

namespace {

using namespace plat;
// The three blits share one pair of memory DCs, built on the first call of F, while the memcpy
// baseline copies between two plain buffers of 4 bytes a pixel. The clip belongs to the shared
// destination, so each blit sets the one it needs before its loop.
constexpr int kW = 640, kH = 480;

struct Frame {
  HDC src = 0, dst = 0;
  HBITMAP sbm = 0, dbm = 0, pat = 0;
  HBRUSH brush = 0;
  Frame() {
    HDC screen = GetDC(0);
    src = CreateCompatibleDC(screen);
    dst = CreateCompatibleDC(screen);
    sbm = CreateCompatibleBitmap(screen, kW, kH);
    dbm = CreateCompatibleBitmap(screen, kW, kH);
    ReleaseDC(0, screen);
    SelectObject(src, sbm);
    SelectObject(dst, dbm);
    // An 8 x 8 checkerboard; the brush made from it stays selected in dst for the raster operation
    // that reads a pattern.
    pat = test::BitmapFromArt("#.#.#.#.\n.#.#.#.#\n#.#.#.#.\n.#.#.#.#\n#.#.#.#.\n.#.#.#.#\n#.#.#.#.\n.#.#.#.#", 1);
    brush = CreatePatternBrush(pat);
    SelectObject(dst, brush);
    for (int y = 0; y < kH; y += 7) PatBlt(src, 0, y, kW, 3, BLACKNESS);
  }
};

Frame& F() {
  static Frame f;
  return f;
}

void BM_MemcpyFrame(benchmark::State& state) {
  std::vector<uint32_t> a(kW * kH, 1), b(kW * kH);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size() * 4);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemcpyFrame);

void BM_BitBltSrcCopy(benchmark::State& state) {
  Frame& f = F();
  SelectClipRgn(f.dst, 0);
  for (auto _ : state) BitBlt(f.dst, 0, 0, kW, kH, f.src, 0, 0, SRCCOPY);
}
BENCHMARK(BM_BitBltSrcCopy);

void BM_BitBltSrcCopyClip20(benchmark::State& state) {
  Frame& f = F();
  HRGN clip = CreateRectRgn(0, 0, 0, 0);
  for (int i = 0; i < 20; ++i) {
    // Cells lie on a 128 x 120 grid but measure 120 x 112, so 8-pixel gaps keep them from merging:
    // i = 7 is column 2, row 1, from (256, 120) to (376, 232).
    HRGN r = CreateRectRgn((i % 5) * 128, (i / 5) * 120, (i % 5) * 128 + 120, (i / 5) * 120 + 112);
    CombineRgn(clip, clip, r, RGN_OR);
    DeleteObject(r);
  }
  SelectClipRgn(f.dst, clip);
  // The DC keeps its own copy of the region, so the handle can go before the blits.
  DeleteObject(clip);
  for (auto _ : state) BitBlt(f.dst, 0, 0, kW, kH, f.src, 0, 0, SRCCOPY);
  SelectClipRgn(f.dst, 0);
}
BENCHMARK(BM_BitBltSrcCopyClip20);

void BM_BitBltPatternSelect(benchmark::State& state) {
  Frame& f = F();
  SelectClipRgn(f.dst, 0);
  for (auto _ : state) BitBlt(f.dst, 0, 0, kW, kH, f.src, 0, 0, 0x00CA0749);
}
BENCHMARK(BM_BitBltPatternSelect);

}  // namespace
