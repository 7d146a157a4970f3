// A frame-based movie of 300 frames, 640 x 480, each frame after the first a run-length delta moving a
// 64 x 64 square: composing every frame in turn (each step applies the one new frame's bits from its
// chunk) against a memcpy of one 640 x 480 x 32 frame per step, timed side by side in processor time;
// "ratio" is the composition's time over the copies' (goal: at most 3).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/mem32_w.h"
#include "base/node.h"
#include "bench/engine_up.h"
#include "bench/paired.h"
#include "display/movieobj.h"
#include "engine/framemovie.h"
#include "platform/gdi.h"
#include "tests/support/movie_builder.h"

namespace {

constexpr uint16_t kFile = 1;
constexpr int kWidth = 640, kHeight = 480, kFrames = 300, kSquare = 64;

struct Movie {
  bool ok = false;
  std::vector<uint8_t> record = std::vector<uint8_t>(kMovieRecordSize, 0);
  plat::HDC memory = 0;
};

std::vector<uint8_t> Picture(int frame) {
  std::vector<uint8_t> p(static_cast<size_t>(kWidth) * kHeight, 0);
  const int x0 = (frame * 2) % (kWidth - kSquare), y0 = frame % (kHeight - kSquare);
  for (int y = y0; y < y0 + kSquare; ++y)
    std::memset(p.data() + static_cast<size_t>(y) * kWidth + x0, 1 + frame % 200, kSquare);
  return p;
}

Movie& TheMovie() {
  static Movie movie = [] {
    Movie m;
    bench::InterpreterUp();
    q7test::PieceBuilder b;
    const uint16_t root = b.Root(kNodeMap);
    const uint16_t icon = b.Movie(root, "movie", 1);
    b.SetAttribute(icon, kAttrMovieDrawMode, 3);
    q7test::MovieBuilder built(kWidth, kHeight);
    std::vector<uint32_t> colours(256);
    for (uint32_t i = 0; i < 256; ++i) colours[i] = i * 0x010101u;
    built.AddColourTable(colours);
    for (int f = 0; f < kFrames; ++f) built.AddFrame(Picture(f), f == 0);
    built.Put(b, icon);
    plat::CreateDirectoryA("C:\\bench", nullptr);
    if (b.Write("C:\\bench\\movie.a7p", kFile) || q7test::OpenBuiltWorld("C:\\bench\\movie.a7p", kFile)) return m;
    Engine().CurrentPieceFile = kFile;
    if (!bench::EngineUp()) return m;
    const q7test::Bytes d = built.Description();
    StoreU32LE(m.record.data() + kMovieData, MemNewCopy(d.data(), static_cast<int32_t>(d.size())));
    const plat::HDC screen = plat::GetDC(0);
    m.memory = plat::CreateCompatibleDC(screen);
    m.ok = FrameMovieOpen(MakeNodeId(kFile, icon), d.data(), d.size(), m.record.data(), screen, 0) == 1;
    plat::ReleaseDC(0, screen);
    return m;
  }();
  return movie;
}

void BM_ComposeAgainstFrameCopy(benchmark::State& state) {
  Movie& m = TheMovie();
  if (!m.ok) {
    state.SkipWithError("the movie did not open");
    return;
  }
  std::vector<uint32_t> from(static_cast<size_t>(kWidth) * kHeight, 0x336699), to(from.size());
  bool composed = true;
  bench::RunPaired(
      state, "compose",
      [&] {
        for (int f = 0; f < kFrames; ++f) {
          StoreI32LE(m.record.data() + kMovieFrame, f);
          composed = ComposeMovieFrame(m.record.data(), m.memory) == 1 && composed;
        }
      },
      "memcpy",
      [&] {
        for (int f = 0; f < kFrames; ++f) {
          from[static_cast<size_t>(f)] = static_cast<uint32_t>(f);
          std::memcpy(to.data(), from.data(), from.size() * sizeof from[0]);
          benchmark::DoNotOptimize(to.data());
        }
      });
  if (!composed) state.SkipWithError("a frame did not compose");
}
BENCHMARK(BM_ComposeAgainstFrameCopy)->Unit(benchmark::kMillisecond);

}  // namespace
