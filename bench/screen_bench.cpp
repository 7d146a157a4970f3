// A full repaint of a 640 x 480 x 32 presentation window from dirty rectangles (the background colour, 50
// objects on the background and objects layers, the copy to the window) against memcpy of one frame of
// the same size, timed side by side in processor time; "ratio" is the repaint's time over the copy's
// (goal: at most 2).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "base/byteio.h"
#include "base/mem32_w.h"
#include "bench/paired.h"
#include "display/dobject.h"
#include "display/palette.h"
#include "display/screen_w.h"
#include "platform/window.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kObjects = 50;
constexpr size_t kColourOffset = kObjHeaderSize;

// Fills its bounds where its own list reaches, in the colour stored after the header.
int32_t Filled(DisplayObject* o, uint16_t message, void* parameter) {
  if (message != kMsgPaint) return DisplayObjectDefaultProc(o, message, parameter);
  const auto* p = static_cast<const ObjectParams*>(parameter);
  FillObjectAreas(o, p->dc, LoadU32LE(ObjectBytes(o) + kColourOffset));
  return 0;
}

void AddObject(const plat::RECT& b, uint16_t flags, uint32_t colour) {
  std::vector<uint8_t> r(kColourOffset + 4, 0);
  StoreU16LE(r.data(), static_cast<uint16_t>(r.size()));
  StoreU32LE(r.data() + kObjProc, DisplayProcId(Filled));
  StoreU16LE(r.data() + kObjFlags, static_cast<uint16_t>(flags | kObjLive));
  StoreU32LE(r.data() + kObjBounds, static_cast<uint32_t>(b.left));
  StoreU32LE(r.data() + kObjBounds + 4, static_cast<uint32_t>(b.top));
  StoreU32LE(r.data() + kObjBounds + 8, static_cast<uint32_t>(b.right));
  StoreU32LE(r.data() + kObjBounds + 12, static_cast<uint32_t>(b.bottom));
  StoreU32LE(r.data() + kColourOffset, colour);
  RecordListAdd(GlobalDisplayList(), r.data());
}

plat::HWND MakeScene() {
  MemInitLimits();
  plat::WNDCLASSA wc{};
  wc.lpfnWndProc = plat::DefWindowProcA;
  wc.lpszClassName = "Q7ScreenBench";
  plat::RegisterClassA(&wc);
  const plat::HWND window = plat::CreateWindowExA(0, wc.lpszClassName, "", plat::WS_POPUP | plat::WS_VISIBLE, 0, 0,
                                                  kWidth, kHeight, 0, 0, 0, nullptr);
  plat::ValidateRect(window, nullptr);
  InstallScreenServices();
  InstallPaletteServices();
  SetPresentationWindow(window);
  SetBackgroundColour(0xC0C0C0);
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int32_t> x(0, kWidth - 1), y(0, kHeight - 1), size(20, 160), colour(0, 0xFFFFFF);
  for (int i = 0; i < kObjects; ++i) {
    const int32_t l = x(rng), t = y(rng);
    AddObject({l, t, l + size(rng), t + size(rng)}, i % 2 ? kObjClassObjects : kObjClassBackground,
              static_cast<uint32_t>(colour(rng)));
  }
  return window;
}

void BM_FullRepaintAgainstFrameCopy(benchmark::State& state) {
  const plat::HWND window = MakeScene();
  RepaintWholeWindow();
  UpdateScreen();  // the layers' bitmaps exist from here on
  std::vector<uint32_t> from(static_cast<size_t>(kWidth) * kHeight, 0x123456), to(from.size());
  bench::RunPaired(
      state, "repaint",
      [] {
        RepaintWholeWindow();
        UpdateScreen();
      },
      "memcpy",
      [&] {
        std::memcpy(to.data(), from.data(), from.size() * sizeof(uint32_t));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
      });
  ResetScreenState();
  FreeGlobalDisplayList();
  plat::DestroyWindow(window);
}
BENCHMARK(BM_FullRepaintAgainstFrameCopy)->Unit(benchmark::kMillisecond);

}  // namespace
