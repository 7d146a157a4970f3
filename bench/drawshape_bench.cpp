// 1,000 filled rectangles through the drawing layer into a 32-bit memory DC beside FillRect of the same
// rectangles with one solid brush (goal: at most 1.5x). The layer makes and deletes a pen and a brush
// per shape and saves and restores the DC around it; this keeps that overhead in view.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "display/drawshape.h"
#include "platform/gdi.h"

namespace {

using namespace plat;
constexpr int kW = 640, kH = 480, kCount = 1000;

struct Target {
  HDC dc = 0;
  HBITMAP bm = 0;
  std::vector<RECT> rects;
  Target() {
    HDC screen = GetDC(0);
    dc = CreateCompatibleDC(screen);
    bm = CreateCompatibleBitmap(screen, kW, kH);
    ReleaseDC(0, screen);
    SelectObject(dc, bm);
    uint32_t seed = 12345;
    auto next = [&seed](int range) {
      seed = seed * 1103515245u + 12345u;
      return static_cast<int>((seed >> 16) % static_cast<uint32_t>(range));
    };
    for (int i = 0; i < kCount; ++i) {
      const int x = next(kW - 40), y = next(kH - 40);
      rects.push_back({x, y, x + 8 + next(32), y + 8 + next(32)});
    }
  }
};

Target& T() {
  static Target t;
  return t;
}

void BM_FillRect1000(benchmark::State& state) {
  Target& t = T();
  HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
  for (auto _ : state) {
    for (const RECT& r : t.rects) FillRect(t.dc, &r, brush);
    benchmark::ClobberMemory();
  }
  DeleteObject(brush);
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_FillRect1000);

void BM_DrawRectShape1000(benchmark::State& state) {
  Target& t = T();
  DrawState pen;
  InitDrawState(&pen);
  pen.frame = 0;
  pen.fillForeColor = RGB(0, 0, 255);
  for (auto _ : state) {
    // Without a frame the layer grows the right and bottom by one, so the painted area equals FillRect's.
    for (const RECT& r : t.rects) DrawRectShape(t.dc, &pen, r.left, r.top, r.right, r.bottom, 0xFFFFFF);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_DrawRectShape1000);

}  // namespace
