// Display transitions at duration 0 over a 640 x 480 x 32 area between two memory DCs, each effect at
// its default smoothness, against memcpy of one frame of the same size, timed side by side in processor
// time; "ratio" is the effect's time over the copy's (goal: at most 4, the dissolves 18 and 20 at most 8).
// Also a position along a 1,000-point smooth motion path against linear interpolation along the same
// points (goal: at most 5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/mem32_w.h"
#include "bench/paired.h"
#include "display/curve.h"
#include "display/transit.h"
#include "platform/gdi.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

// smoothness' = 128 - the number's default smoothness (14 and 15 by a 480 x 640 window).
int32_t DefaultSteps(int number) {
  if (number == 14) return 128 - (128 - kHeight / 10);
  if (number == 15) return 128 - (128 - kWidth / 10);
  int32_t smoothness = 0, duration = 0;
  GetTransitionDefaults(static_cast<uint32_t>(number), &smoothness, &duration);
  return std::max(1, 128 - smoothness);
}

int32_t RunEffect(int number, plat::HDC dst, plat::HDC src, const plat::RECT& area, int32_t n) {
  switch (number) {
    case 6: return TransitionEffect6(dst, src, area, n, 0);
    case 8: case 9: return TransitionEffect8(dst, src, area, n, 0, number - 8);
    case 10: case 11: return TransitionEffect10(dst, src, area, n, 0, number - 8);
    case 12: return TransitionEffect12(dst, src, area, n, 0);
    case 13: return TransitionEffect13(dst, src, area, n, 0);
    case 14: return TransitionEffect14(dst, src, area, n, 0);
    case 15: return TransitionEffect15(dst, src, area, n, 0);
    case 16: return TransitionEffect16(dst, src, area, n, 0);
    case 17: return TransitionEffect17(dst, src, area, n, 0);
    case 18: return TransitionEffect18(dst, src, area, n, 0);
    default: return TransitionEffect20(dst, src, area, 0);
  }
}

plat::HDC Surface(plat::HBITMAP* bitmap) {
  const plat::HDC screen = plat::GetDC(0);
  *bitmap = plat::CreateCompatibleBitmap(screen, kWidth, kHeight);
  plat::ReleaseDC(0, screen);
  const plat::HDC dc = plat::CreateCompatibleDC(0);
  plat::SelectObject(dc, *bitmap);
  return dc;
}

void BM_EffectAgainstFrameCopy(benchmark::State& state) {
  MemInitLimits();
  const int number = static_cast<int>(state.range(0));
  plat::HBITMAP a = 0, b = 0;
  const plat::HDC src = Surface(&a), dst = Surface(&b);
  const plat::RECT area{0, 0, kWidth, kHeight};
  const int32_t n = DefaultSteps(number);
  std::vector<uint32_t> from(static_cast<size_t>(kWidth) * kHeight, 0x123456), to(from.size());
  bench::RunPaired(
      state, "effect", [&] { benchmark::DoNotOptimize(RunEffect(number, dst, src, area, n)); }, "memcpy",
      [&] {
        std::memcpy(to.data(), from.data(), from.size() * sizeof(uint32_t));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
      });
  plat::DeleteDC(src);
  plat::DeleteDC(dst);
  plat::DeleteObject(a);
  plat::DeleteObject(b);
}
BENCHMARK(BM_EffectAgainstFrameCopy)
    ->ArgName("effect")
    ->Arg(6)->Arg(8)->Arg(9)->Arg(10)->Arg(11)->Arg(12)->Arg(13)->Arg(14)->Arg(15)->Arg(16)->Arg(17)->Arg(18)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond);

// What the vertical lines (15) cannot go below: its ten steps each copy every tenth column, and each step
// must be on the destination before the next begins, so every step reads every cache line of both frames.
// The same ten strided passes as a bare loop over two plain frames, beside the same memcpy.
void BM_TenColumnPassesAgainstFrameCopy(benchmark::State& state) {
  constexpr int kPeriod = 10;
  std::vector<uint32_t> a(static_cast<size_t>(kWidth) * kHeight, 0x123456), b(a.size()), from(a.size()), to(a.size());
  bench::RunPaired(
      state, "passes",
      [&] {
        for (int k = 0; k < kPeriod; ++k) {
          for (int y = 0; y < kHeight; ++y) {
            const uint32_t* s = a.data() + static_cast<size_t>(y) * kWidth;
            uint32_t* d = b.data() + static_cast<size_t>(y) * kWidth;
            for (int x = k; x < kWidth; x += kPeriod) d[x] = s[x];
          }
          benchmark::ClobberMemory();
        }
      },
      "memcpy",
      [&] {
        std::memcpy(to.data(), from.data(), from.size() * sizeof(uint32_t));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_TenColumnPassesAgainstFrameCopy)->Unit(benchmark::kMillisecond);

constexpr int kPoints = 1000;
constexpr int kQueries = 1000;

struct Straight {
  int32_t x, y, length;
};

void BM_PathPositionAgainstLinear(benchmark::State& state) {
  MemInitLimits();
  MotionPath path;
  CurveInit(&path);
  std::vector<plat::POINT> places;
  for (int i = 0; i < kPoints; ++i) {
    const plat::POINT p{10 + i * 3 % 600, 240 + static_cast<int32_t>(std::lround(150 * std::sin(i * 0.37)))};
    places.push_back(p);
    CurveInsertPoint(&path, i + 1, p.x, p.y, 1);
  }
  CurveRecompute(&path);
  std::vector<Straight> line;
  int64_t total = 0;
  for (size_t i = 0; i < places.size(); ++i) {
    const int32_t length = i + 1 < places.size()
                               ? static_cast<int32_t>(std::lround(std::hypot(places[i + 1].x - places[i].x,
                                                                             places[i + 1].y - places[i].y)))
                               : 0;
    line.push_back({places[i].x, places[i].y, length});
    total += length;
  }
  // The same walk with straight segments: the segment holding the position, then a linear step.
  auto linear = [&](Fixed position) {
    int64_t target = (total * position + 0x8000) >> 16;
    size_t n = 0;
    while (n + 1 < line.size() && line[n].length <= target) target -= line[n++].length;
    if (n + 1 >= line.size() || !line[n].length) return plat::POINT{line[n].x, line[n].y};
    const int64_t f = (target << 16) / line[n].length;
    return plat::POINT{static_cast<int32_t>(line[n].x + (((line[n + 1].x - line[n].x) * f + 0x8000) >> 16)),
                       static_cast<int32_t>(line[n].y + (((line[n + 1].y - line[n].y) * f + 0x8000) >> 16))};
  };
  bench::RunPaired(
      state, "curve",
      [&] {
        for (int q = 0; q < kQueries; ++q) benchmark::DoNotOptimize(CurvePointAtPosition(&path, q * 65536 / kQueries));
      },
      "linear",
      [&] {
        for (int q = 0; q < kQueries; ++q) benchmark::DoNotOptimize(linear(q * 65536 / kQueries));
      });
  CurveFree(&path);
}
BENCHMARK(BM_PathPositionAgainstLinear)->Unit(benchmark::kMillisecond);

}  // namespace
