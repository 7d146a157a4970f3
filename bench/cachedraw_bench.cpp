// Redrawing a Display icon's picture, one 640 x 480 8-bit bitmap, through the bitmap cache, against the
// picture's first drawing (an empty cache: the record's image is expanded and kept), its direct drawing
// (the image expanded straight onto the frame) and a BitBlt of the frame, all in the same run and the
// same 32-bit memory DC. Goals: the redraw at most 1.5 times the blit, the first drawing at least 5
// times the redraw. The ratios are printed last.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "base/fileio_w.h"
#include "base/node.h"
#include "base/record.h"
#include "bench/paired.h"
#include "display/bmcache.h"
#include "display/pigdraw.h"
#include "display/pigutl.h"
#include "platform/gdi.h"
#include "platform/vinstall.h"
#include "tests/support/piece_builder.h"
#include "tests/support/pig_builder.h"

namespace {

using namespace plat;
constexpr int kW = 640, kH = 480;
constexpr uint16_t kFile = 1;

double g_redraw = 0, g_first = 0, g_direct = 0, g_blit = 0;
int g_runs = 0;

// The piece: one picture record holding a colour table and the inline 8-bit image.
RecordId BuiltPicture() {
  static RecordId id = [] {
    static plat::test::TempInstallation installation;
    q7test::NodeStoreUp();
    FileChannel().TrustMode = []() -> int32_t { return 0; };
    q7test::DibImage image;
    image.width = kW;
    image.height = kH;
    image.bits = 8;
    image.pixels.resize(static_cast<size_t>(kW) * kH);
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<uint32_t>((i * 7 + i / kW) & 0xFF);
    std::vector<uint32_t> colours(256);
    for (uint32_t i = 0; i < 256; ++i)
      colours[i] = RGB(static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>(i * 3));
    q7test::PigBuilder b({0, 0, kW, kH});
    b.ColourTable(colours).BitmapInline({0, 0, kW, kH}, {0, 0, kW, kH}, q7test::EncodeDib(image));
    const q7test::PigBytes bytes = b.Bytes();
    q7test::PieceBuilder piece;
    piece.Root(kNodeMap);
    const uint16_t number = piece.AddRecord(52, q7test::Bytes(bytes.begin(), bytes.end()));
    if (piece.Write("C:\\bench.a7p", kFile) != 0 || q7test::OpenBuiltWorld("C:\\bench.a7p", kFile) != 0) return RecordId{0};
    return MakeRecordId(kFile, number);
  }();
  return id;
}

void BM_DisplayIconRedraw(benchmark::State& state) {
  const RecordId id = BuiltPicture();
  if (!id) {
    state.SkipWithError("the piece could not be built");
    return;
  }
  BitmapCacheInit(40);
  InitPictureHandlers();
  HDC screen = GetDC(0);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP frame = CreateCompatibleBitmap(screen, kW, kH);
  HDC source = CreateCompatibleDC(screen);
  HBITMAP sourceFrame = CreateCompatibleBitmap(screen, kW, kH);
  ReleaseDC(0, screen);
  SelectObject(dc, frame);
  SelectObject(source, sourceFrame);
  PatBlt(source, 0, 0, kW, kH, WHITENESS);

  PictureCacheRequest q;
  q.recordId = id;
  q.dc = dc;
  q.flags = kCacheKeep;
  MemHandle picture = GetRecord(id);
  PictureDrawRequest direct;
  direct.dc = dc;
  direct.picture = picture;
  direct.file = kFile;
  auto timed = [](auto&& work) {
    const double t0 = bench::ThreadSeconds();
    work();
    benchmark::ClobberMemory();
    return bench::ThreadSeconds() - t0;
  };
  double redraw = 0, first = 0, directTime = 0, blit = 0;
  for (auto _ : state) {
    BitmapCacheFlush();
    first += timed([&] {
      if (DrawPictureAtOrigin(&q) != 0) state.SkipWithError("the first drawing failed");
    });
    redraw += timed([&] {
      if (DrawPictureAtOrigin(&q) != 0) state.SkipWithError("the redraw failed");
    });
    directTime += timed([&] {
      if (DrawPicture(&direct) != 0) state.SkipWithError("the direct drawing failed");
    });
    blit += timed([&] { BitBlt(dc, 0, 0, kW, kH, source, 0, 0, SRCCOPY); });
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["redraw_ms"] = redraw * 1000 / n;
  state.counters["first_ms"] = first * 1000 / n;
  state.counters["direct_ms"] = directTime * 1000 / n;
  state.counters["blit_ms"] = blit * 1000 / n;
  g_redraw += redraw;
  g_first += first;
  g_direct += directTime;
  g_blit += blit;
  ++g_runs;
  ReleaseRecord(id, 0);
  FreePictureHandlers();
  BitmapCacheFree();
  DeleteDC(dc);
  DeleteDC(source);
  DeleteObject(frame);
  DeleteObject(sourceFrame);
}
BENCHMARK(BM_DisplayIconRedraw)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_runs == 0 || g_redraw <= 0 || g_blit <= 0) return 0;
  std::printf("redraw through the cache / BitBlt of the frame: %.2f (goal: at most 1.5)\n", g_redraw / g_blit);
  std::printf("first drawing / redraw through the cache: %.2f (goal: at least 5)\n", g_first / g_redraw);
  std::printf("direct drawing / redraw through the cache: %.2f\n", g_direct / g_redraw);
  return 0;
}
