// Text styles, as ratios. LoadFileStyles of a record of 500 styles and 100 fonts beside reading the
// record's bytes (goal: at most 5x), with the font tables already holding the fonts (another file open) and
// cold; StyleMakeFont plus TextWidth of a 40-character run over 10 styles beside GetTextExtentPoint32A on a
// selected font (goal: at most 1.5x). The load ratio is of the two sides' medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/mem32_w.h"
#include "base/node.h"
#include "base/record.h"
#include "platform/gdi.h"
#include "platform/vinstall.h"
#include "tests/support/piece_builder.h"
#include "tests/support/style_record.h"
#include "text/fonttables.h"
#include "text/styles.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> BigRecord() {
  q7test::StyleRecordSpec r;
  const char* faces[] = {"Arial", "Times New Roman", "Courier New", "Q7 Test"};
  for (int f = 0; f < 4; ++f) r.names.push_back({"", faces[f], 0});
  for (int i = 0; i < 100; ++i) r.fonts.push_back({static_cast<uint16_t>(i % 4 + 1), q7test::StoredFontAtPoints(static_cast<int16_t>(8 + i / 4))});
  for (int i = 0; i < 500; ++i) {
    q7test::StoredStyle s;
    s.number = static_cast<uint16_t>(i + 1);
    s.attributes = 0x7F | (1u << 8) | (1u << 9) | (1u << 14) | (i % 3 == 0 ? (1u << 23) : 0);
    s.fontNumber = static_cast<uint16_t>(i % 4 + 1);
    s.fontId = static_cast<uint16_t>(i % 100 + 1);
    if (i % 3 == 0) s.tabs = {36, 72, 108, 144};
    r.styles.push_back(s);
  }
  return q7test::BuildStyleRecord(r);
}

struct Piece {
  plat::test::TempInstallation vi;
  uint32_t record = 0;
  Piece() {
    q7test::NodeStoreUp();
    FileChannel().TrustMode = []() -> int32_t { return 0; };  // the disk may change
    InstallTextServices();
    StyleTableInit();
    for (uint16_t slot : {1, 2}) {
      q7test::PieceBuilder b;
      b.Root(kNodeMap);
      b.SetStyleRecord(BigRecord());
      const char* path = slot == 1 ? "C:\\a.a7p" : "C:\\b.a7p";
      const int written = b.Write(path, slot);
      const int opened = written ? written : q7test::OpenBuiltWorld(path, slot);
      if (opened) {
        std::fprintf(stderr, "piece %s: %d, %d\n", path, written, opened);
        std::abort();
      }
    }
    record = WorldHeaderRecord(1, kHdrTextStyles);
    if (StyleCount(1) != 500) std::abort();
    std::fprintf(stderr, "styles %d, fonts %d\n", StyleCount(1), FontTableCount());
  }
  // Out of line, so that a profiler can count each side on its own.
  [[gnu::noinline]] double ReadBytes() {
    const auto a = Clock::now();
    MemHandle h = GetRecord(record);
    std::vector<uint8_t> copy(static_cast<size_t>(MemSize(h)));
    std::memcpy(copy.data(), MemLock(h), copy.size());
    MemUnlock(h);
    ReleaseRecord(record, 0);
    benchmark::DoNotOptimize(copy.data());
    return std::chrono::duration<double, std::nano>(Clock::now() - a).count();
  }
  [[gnu::noinline]] double Load(bool cold) {
    FreeFileStyles(1);
    if (cold) FreeFileStyles(2), FontNameTableFree(), FontTableFree();
    const auto a = Clock::now();
    if (LoadFileStyles(1) != 0) std::abort();
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - a).count();
    if (cold) LoadFileStyles(2);
    return ns;
  }
};

Piece& ThePiece() {
  static Piece p;
  return p;
}

// Each side's median over the iterations: a pass the scheduler interrupts (a loaded machine) takes far
// longer than the call itself, and would swamp a mean.
double Median(std::vector<double>& v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

void LoadPerRead(benchmark::State& state, bool cold) {
  Piece& p = ThePiece();
  std::vector<double> load, read;
  for (auto _ : state) {
    load.push_back(p.Load(cold));
    read.push_back(p.ReadBytes());
  }
  // Counters print in name order: the two sides, then the ratio last.
  const double a = Median(load), b = Median(read);
  state.counters["a_load_us"] = a / 1000;
  state.counters["b_read_us"] = b / 1000;
  state.counters["ratio"] = b > 0 ? a / b : 0;
}
void BM_LoadFileStylesPerRecordRead(benchmark::State& state) { LoadPerRead(state, false); }
void BM_LoadFileStylesColdPerRecordRead(benchmark::State& state) { LoadPerRead(state, true); }
BENCHMARK(BM_LoadFileStylesPerRecordRead);
BENCHMARK(BM_LoadFileStylesColdPerRecordRead);

void BM_StyleTextWidthPerExtent(benchmark::State& state) {
  Piece& p = ThePiece();
  (void)p;
  const char* run = "The quick brown fox jumps over the dog 40";
  plat::HDC dc = plat::CreateCompatibleDC(0);
  FontHandle font;
  StyleMakeFont(1, 1, &font);
  plat::HGDIOBJ old = plat::SelectObject(dc, font.font);
  double styled = 0, plain = 0;
  for (auto _ : state) {
    auto a = Clock::now();
    for (int32_t n = 1; n <= 10; ++n) benchmark::DoNotOptimize(StyleTextWidth(dc, n, 1, run, 40));
    auto b = Clock::now();
    plat::SIZE size{};
    for (int32_t n = 1; n <= 10; ++n) benchmark::DoNotOptimize(plat::GetTextExtentPoint32A(dc, run, 40, &size));
    auto c = Clock::now();
    styled += std::chrono::duration<double, std::nano>(b - a).count();
    plain += std::chrono::duration<double, std::nano>(c - b).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["a_styled_us"] = styled / n / 1000;
  state.counters["b_extent_us"] = plain / n / 1000;
  state.counters["ratio"] = plain > 0 ? styled / plain : 0;
  plat::SelectObject(dc, old);
  FontHandleRelease(&font);
  plat::DeleteDC(dc);
}
BENCHMARK(BM_StyleTextWidthPerExtent);

}  // namespace
