// The Kivo library's sub-allocator in the dictionaries' pattern of use beside malloc/free (goal: at most
// 1.5 times as long), and a registration pass over 50 module files with a valid cache beside one without
// (goal: at most a quarter of the time: with the cache no module is loaded or asked to register).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "modules/hostclass.h"
#include "modules/qellib.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/vinstall.h"

namespace fs = std::filesystem;

namespace {

// A dictionary's life: its block, an entry array grown twice by four entries, a few value blocks, then
// everything given back; many at once, as a registry holds them.
template <class Alloc, class Free>
void DictionaryPattern(benchmark::State& state, Alloc alloc, Free free) {
  std::vector<void*> held;
  held.reserve(8192);
  for (auto _ : state) {
    for (int d = 0; d < 1000; ++d) {
      held.push_back(alloc(48));
      void* entries = alloc(4 * 24);
      void* grown = alloc(8 * 24);
      free(entries);
      entries = alloc(12 * 24);
      free(grown);
      held.push_back(entries);
      for (int v = 0; v < 5; ++v) held.push_back(alloc(8 + static_cast<size_t>((d + v) % 4) * 8));
    }
    for (void* p : held) free(p);
    held.clear();
  }
}

void BM_QelAllocDictionaries(benchmark::State& state) {
  QelAllocator* a = NewQelAllocator(0, 0, nullptr, 0);
  DictionaryPattern(state, [a](size_t n) { return QelAlloc(a, n); }, [a](void* p) { QelFree(a, p); });
  QelAllocatorRelease(a);
}
BENCHMARK(BM_QelAllocDictionaries);

void BM_MallocDictionaries(benchmark::State& state) {
  DictionaryPattern(state, [](size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
}
BENCHMARK(BM_MallocDictionaries);

// 50 copies of a test module in C:\KIVOS.
struct Modules {
  Modules() {
    plat::CreateDirectoryA("C:\\KIVOS", nullptr);
    plat::CreateDirectoryA("C:\\CACHE", nullptr);
    const std::string folder = inst.Host("C:\\KIVOS");
    for (int i = 0; i < 50; ++i) {
      fs::copy_file(std::string(Q7_KIVO_TEST_MODULES) + "/alpha.K32", folder + "/m" + std::to_string(i) + ".K32",
                    fs::copy_options::overwrite_existing);
    }
    plat::test::SetModuleFolders({folder});
  }
  static void Run(const char* cache) {
    QelLibrary* lib = nullptr;
    NewQelLibrary(nullptr, cache, &kClsidQelHostServices, kLibraryNoProgress, &lib);
    BeginKivoRegistration(lib);
    AddQelHostModule(lib);
    AddKivoFolder(lib, "C:\\KIVOS\\", 5);
    FinishKivoRegistration(lib, nullptr, nullptr);
    FreeQelLibrary(&lib);
  }
  plat::test::TempInstallation inst;
};

Modules& TheModules() {
  static Modules m;
  return m;
}

void BM_PassWithoutCache(benchmark::State& state) {
  TheModules();
  for (auto _ : state) Modules::Run(nullptr);
}
BENCHMARK(BM_PassWithoutCache)->Unit(benchmark::kMillisecond);

void BM_PassWithCache(benchmark::State& state) {
  TheModules();
  Modules::Run("C:\\CACHE\\Run32Z7.mch");  // the first run writes it
  for (auto _ : state) Modules::Run("C:\\CACHE\\Run32Z7.mch");
}
BENCHMARK(BM_PassWithCache)->Unit(benchmark::kMillisecond);

}  // namespace
