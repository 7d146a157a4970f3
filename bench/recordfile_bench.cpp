// Loading records (read, inflate, byte-order conversion) beside plain zlib uncompress of the same stored
// bytes from memory, reported (last) as a ratio of processor times; and opening a record file of 10,000
// records.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/mem32_w.h"
#include "base/record.h"
#include "base/rmdir.h"
#include "bench/paired.h"
#include "platform/vinstall.h"

namespace {

struct Env {
  Env() {
    MemInitLimits();
    FileSpecPoolCreate();
    FileLayerInit();
    RecordTablesInit();
    FileChannel().TrustMode = [] { return int32_t{0}; };  // the disk may change
    Make("C:\\load.apr", 2000, true);
    Make("C:\\open.apr", 10000, false);
  }
  // Records of type 28 (converted as u16 words) of mixed sizes, compressible.
  static std::vector<uint8_t> Contents(uint32_t n, bool large) {
    uint32_t size = large ? 64 + (n * 7919) % 16000 : 16 + n % 64;
    size &= ~1u;
    std::vector<uint8_t> b(size);
    for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i / 7) ^ (n * 31) ^ (i % 13));
    return b;
  }
  static void Make(const char* path, uint32_t count, bool large) {
    FileSpec* spec = nullptr;
    FileSpecFromPath(path, &spec);
    OpenRecordFile(spec, 1, kRecOpenWritable | kRecOpenCreate, nullptr, "PCRS", 0);
    for (uint32_t n = 1; n <= count; ++n) {
      std::vector<uint8_t> b = Contents(n, large);
      MemHandle h = MemNewCopy(b.data(), static_cast<int32_t>(b.size()));
      WriteRecord(MakeRecordId(1, n), 28, h, static_cast<uint32_t>(b.size()));
      ReleaseRecord(MakeRecordId(1, n), 0);
    }
    FlushRecordFile(1, 0);
    CloseRecordFile(1);
    FileSpecFree(spec);
  }
  plat::test::TempInstallation install;
};

Env& E() {
  static Env env;
  return env;
}

struct Loaded {
  Loaded() {
    E();
    FileSpecFromPath("C:\\load.apr", &spec);
    OpenRecordFile(spec, 2, 0, nullptr, "PCRS", 0);
    // Announce the other byte order, so that every load converts as well.
    for (DirEntry& e : SlotFor(2)->dir) e.byte_order = 2;
    // The same stored bytes, for zlib alone.
    for (const DirEntry& e : SlotFor(2)->dir) {
      std::vector<uint8_t> b(e.stored_size);
      FileRead(RecordFileHandle(2), b.data(), static_cast<int32_t>(b.size()), 0, static_cast<int32_t>(e.position));
      stored.push_back(std::move(b));
      loaded.push_back(e.loaded_size);
    }
    SetRecordCacheLimit(0);
  }
  ~Loaded() {
    CloseRecordFile(2);
    FileSpecFree(spec);
  }
  uint64_t LoadAll() {
    uint64_t sum = 0;
    for (uint32_t n = 1; n <= 2000; ++n) {
      MemHandle h = GetRecord(MakeRecordId(2, n));
      sum += h != 0;
      ReleaseRecord(MakeRecordId(2, n), 0);
    }
    PurgeAllCachedRecords();
    return sum;
  }
  uint64_t UncompressAll() {
    uint64_t sum = 0;
    std::vector<uint8_t> out;
    for (size_t k = 0; k < stored.size(); ++k) {
      out.resize(loaded[k]);
      uLongf n = loaded[k];
      sum += uncompress(out.data(), &n, stored[k].data(), static_cast<uLong>(stored[k].size())) == Z_OK;
    }
    return sum;
  }
  FileSpec* spec = nullptr;
  std::vector<std::vector<uint8_t>> stored;
  std::vector<uint32_t> loaded;
};

void BM_LoadRecords(benchmark::State& state) {
  Loaded l;
  for (auto _ : state) benchmark::DoNotOptimize(l.LoadAll());
  state.SetItemsProcessed(state.iterations() * 2000);
}

void BM_ZlibUncompress(benchmark::State& state) {
  Loaded l;
  for (auto _ : state) benchmark::DoNotOptimize(l.UncompressAll());
  state.SetItemsProcessed(state.iterations() * 2000);
}

// Processor times (the file reads' system time included), so that a loaded machine does not move the
// ratio.
void BM_LoadPerUncompress(benchmark::State& state) {
  Loaded l;
  bench::RunPaired(
      state, "load", [&] { benchmark::DoNotOptimize(l.LoadAll()); }, "zlib",
      [&] { benchmark::DoNotOptimize(l.UncompressAll()); });
}

void BM_OpenTenThousandRecords(benchmark::State& state) {
  E();
  FileSpec* spec = nullptr;
  FileSpecFromPath("C:\\open.apr", &spec);
  for (auto _ : state) {
    benchmark::DoNotOptimize(OpenRecordFile(spec, 3, 0, nullptr, "PCRS", 0));
    CloseRecordFile(3);
  }
  FileSpecFree(spec);
}

}  // namespace

BENCHMARK(BM_LoadRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenTenThousandRecords)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadPerUncompress)->Unit(benchmark::kMillisecond);
