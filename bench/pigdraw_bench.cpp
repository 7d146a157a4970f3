// A picture of one 640 x 480 8-bit image (a colour table and an inline bitmap record) drawn into a
// 32-bit memory DC, beside memcpy of a frame of the same size in the same run (goal: at most 3x).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/paired.h"
#include "display/pigdraw.h"
#include "platform/gdi.h"
#include "tests/support/pig_builder.h"

namespace {

using namespace plat;
constexpr int kW = 640, kH = 480;

void BM_PictureImageVsMemcpy(benchmark::State& state) {
  HDC screen = GetDC(0);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bm = CreateCompatibleBitmap(screen, kW, kH);
  ReleaseDC(0, screen);
  SelectObject(dc, bm);

  q7test::DibImage image;
  image.width = kW;
  image.height = kH;
  image.bits = 8;
  image.pixels.resize(static_cast<size_t>(kW) * kH);
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<uint32_t>((i * 7 + i / kW) & 0xFF);
  std::vector<uint32_t> colours(256);
  for (uint32_t i = 0; i < 256; ++i) colours[i] = RGB(static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>(i * 3));
  q7test::PigBuilder b({0, 0, kW, kH});
  b.ColourTable(colours).DrawMode(4).BitmapInline({0, 0, kW, kH}, {0, 0, kW, kH}, q7test::EncodeDib(image));
  MemHandle picture = b.Block();

  std::vector<uint32_t> from(static_cast<size_t>(kW) * kH, 0x123456), to(from.size());
  PictureDrawRequest q;
  q.dc = dc;
  q.picture = picture;
  bench::RunPaired(
      state, "picture", [&] {
        if (DrawPicture(&q) != 0) state.SkipWithError("the picture did not draw");
        benchmark::ClobberMemory();
      },
      "memcpy", [&] {
        std::memcpy(to.data(), from.data(), from.size() * sizeof(uint32_t));
        benchmark::ClobberMemory();
      });
  MemFree(picture);
  DeleteDC(dc);
  DeleteObject(bm);
}
BENCHMARK(BM_PictureImageVsMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace
