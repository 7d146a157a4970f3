// A media record holding 4 MB of embedded bytes, loaded and read back through its stream in 16 KB reads,
// beside a plain copy of the same bytes in 16 KB pieces (goal: within 2x; the load copies the bytes once
// into the stream's block and each read copies them once more, so twice the plain copy's traffic is the
// floor), and the load alone.
// Release build, one loaded machine, three runs each, processor time:
//   heap allocation always zeroing (the optimiser had folded malloc and the flag's memset into calloc):
//     load and read 267-360 us, plain copy 93-119 us (2.9-3.0x), load alone 147-226 us;
//   zeroing only blocks asked to be zeroed: load and read 238-257 us, plain copy 95-121 us (2.1-2.6x) beside
//     a build; 198-235 us against 108-113 us (1.8-2.1x) on a calmer machine; load alone 103-132 us (one copy).
// A profile now shows the two copies and nothing else of note.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "modules/hostclass.h"
#include "modules/hoststream.h"
#include "modules/kivosystem.h"
#include "modules/mediadata.h"
#include "modules/mediaobject.h"
#include "modules/qellib.h"

namespace {

constexpr uint32_t kContent = 4u << 20;
constexpr uint32_t kRead = 16u << 10;

QelLibrary* HostOnlyLibrary() {
  static QelLibrary* lib = [] {
    QelLibrary* l = nullptr;
    NewQelLibrary(nullptr, nullptr, &kClsidQelHostServices, kLibraryNoProgress, &l);
    BeginKivoRegistration(l);
    AddQelHostModule(l);
    FinishKivoRegistration(l, nullptr, nullptr);
    return l;
  }();
  return lib;
}

// Header, file-spec part {1700, 0}, embedded part {0, name, n}, the bytes.
std::vector<uint8_t> Record() {
  const uint32_t data = 4 + 4 + 256 + 4 + kContent;
  std::vector<uint8_t> r(kMediaRecordHeader + data, 0);
  StoreU32LE(r.data(), 2);
  std::memcpy(r.data() + 4, "kQelCfFormat_BMP", 16);
  StoreU16LE(r.data() + 36, 6);
  StoreU32LE(r.data() + 38, data);
  StoreU32LE(r.data() + 42, kMediaRecordHeader);
  StoreU32LE(r.data() + 50, kMediaRecordHeader + data);
  uint8_t* d = r.data() + kMediaRecordHeader;
  StoreU16LE(d, 1700);
  StoreU32LE(d + 4 + 4 + 256, kContent);
  for (uint32_t i = 0; i < kContent; ++i) d[4 + 264 + i] = static_cast<uint8_t>(i * 31);
  return r;
}

void BM_EmbeddedRecordLoadAndRead(benchmark::State& state) {
  KivoSystem().library = HostOnlyLibrary();
  const std::vector<uint8_t> record = Record();
  std::vector<uint8_t> out(kContent);
  for (auto _ : state) {
    MediaObject o;
    o.Init(0x00010005);
    if (o.Load(record.data(), static_cast<uint32_t>(record.size())) != 0) state.SkipWithError("load");
    void* stream = nullptr;
    o.media->OpenStream(&stream);
    QelCall(stream, kStreamOpen, uint32_t{0}, uint32_t{0});
    for (uint32_t at = 0; at < kContent; at += kRead) {
      uint32_t got = 0;
      QelCall(stream, kStreamRead, out.data() + at, kRead, &got);
    }
    QelCall(stream, kStreamClose);
    QelRelease(stream);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kContent);
}
BENCHMARK(BM_EmbeddedRecordLoadAndRead);

void BM_PlainCopyIn16KPieces(benchmark::State& state) {
  const std::vector<uint8_t> record = Record();
  const uint8_t* from = record.data() + kMediaRecordHeader + 4 + 264;
  std::vector<uint8_t> out(kContent);
  for (auto _ : state) {
    for (uint32_t at = 0; at < kContent; at += kRead) std::memcpy(out.data() + at, from + at, kRead);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kContent);
}
BENCHMARK(BM_PlainCopyIn16KPieces);

}  // namespace

namespace {

void BM_EmbeddedRecordLoadOnly(benchmark::State& state) {
  KivoSystem().library = HostOnlyLibrary();
  const std::vector<uint8_t> record = Record();
  for (auto _ : state) {
    MediaObject o;
    o.Init(0x00010005);
    if (o.Load(record.data(), static_cast<uint32_t>(record.size())) != 0) state.SkipWithError("load");
  }
}
BENCHMARK(BM_EmbeddedRecordLoadOnly);
}  // namespace
