/*
 * Checks which files may load as native modules, how entries are bound by name, and when a module
 * is unloaded. The fixture builds a temporary installation with one real shared object copied into
 * three folders, plus small fake image files, so a result can depend on the folder as well as the
 * bytes. DllLastError carries the reason when a load, an image check or a bind fails. The later
 * tests count loads, for a shared DllRef and for the clock's use of WINMM.DLL.
 */
#include "base/dll_w.h"

#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/clk.h"
#include "base/fileio_w.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/vinstall.h"

namespace fs = std::filesystem;
using plat::HMODULE;

namespace {

// The host's zlib: a native shared object to copy into the folders below.
std::string HostLibz() {
  // Walks the objects already loaded in this process, so it finds zlib when the program is linked
  // with it; otherwise the string stays empty and SetUp stops.
  std::string found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        if (info->dlpi_name && std::strstr(info->dlpi_name, "/libz.so")) {
          *static_cast<std::string*>(out) = info->dlpi_name;
          // A nonzero result ends the walk at the first match.
          return 1;
        }
        return 0;
      },
      &found);
  return found;
}

void WriteBytes(const std::string& host, const std::vector<uint8_t>& bytes) {
  std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// An MZ header whose word at 60 points at 64; with pe, "PE\0\0" follows there.
std::vector<uint8_t> MzImage(bool pe) {
  std::vector<uint8_t> b(128, 0);
  b[0] = 'M';
  b[1] = 'Z';
  b[60] = 64;
  // memcpy, since a string copy would stop at the first NUL of the four bytes.
  if (pe) std::memcpy(&b[64], "PE\0\0", 4);
  return b;
}

class DllLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(FileLayerInit(), 1);
    plat::CreateDirectoryA("C:\\MODULES", nullptr);
    plat::CreateDirectoryA("C:\\ELSEWHERE", nullptr);
    modules_ = inst_.Host("C:\\MODULES");
    // TEMP is listed too, so a refusal there comes from the folder itself and not from a missing
    // entry.
    plat::test::SetModuleFolders({modules_, inst_.Host("C:\\WINDOWS\\TEMP")});
    WriteBytes(modules_ + "/pe.dll", MzImage(true));
    WriteBytes(modules_ + "/dos.exe", MzImage(false));
    libz_ = HostLibz();
    ASSERT_FALSE(libz_.empty());
    // Same bytes in all three places: a different outcome can come from the folder alone.
    for (const char* to : {"C:\\MODULES\\z.so", "C:\\WINDOWS\\TEMP\\z.so", "C:\\ELSEWHERE\\z.so"}) {
      fs::copy_file(libz_, inst_.Host(to), fs::copy_options::overwrite_existing);
    }
  }
  void TearDown() override {
    // The folder list outlives the fixture, so it is cleared.
    plat::test::SetModuleFolders({});
    FileLayerShutdown();
  }

  // The caller owns the result and frees it with FileSpecFree.
  static FileSpec* Spec(const char* path) {
    FileSpec* s = nullptr;
    EXPECT_EQ(FileSpecFromPath(path, &s), 0);
    return s;
  }
  plat::test::TempInstallation inst_;
  std::string modules_, libz_;
};

TEST_F(DllLoading, LoadsOnlyWhatThisPlatformCanRunAndSaysWhyNot) {
  struct Case {
    const char* path;
    bool loads;
    uint32_t error;
  };
  const Case cases[] = {
      {"C:\\MODULES\\missing.dll", false, kDllErrMissingFile},
      {"C:\\NOFOLDER\\x.dll", false, kDllErrMissingFile},
      {"C:\\MODULES\\pe.dll", false, kDllErrNotImage},
      {"C:\\MODULES\\dos.exe", false, kDllErrNotImage},
      {"C:\\WINDOWS\\TEMP\\z.so", false, kDllErrNotImage},  // downloaded files never load, configured or not
      {"C:\\ELSEWHERE\\z.so", false, kDllErrNotImage},      // outside the module folders
      {"C:\\WINMM.DLL", false, kDllErrMissingFile},         // the stand-in lives in the system folder only
      {"C:\\MODULES\\z.so", true, 0},
      {"C:\\WINDOWS\\SYSTEM\\WINMM.DLL", true, 0},
      {"c:\\windows\\system\\winmm.dll", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FileSpec* spec = Spec(c.path);
    HMODULE m = DllLoadFromSpec(spec);
    EXPECT_EQ(m != 0, c.loads);
    // The error after a successful load is not checked, so the 0 in those rows is never compared.
    if (!c.loads) {
      EXPECT_EQ(DllLastError(), c.error);
    }
    // Runs for refused files as well, with a module of 0.
    DllFree(m);
    FileSpecFree(spec);
  }
}

TEST_F(DllLoading, ImageCheckAcceptsNativeModulesInTheModuleFolders) {
  struct Case {
    const char* path;
    int image;
  };
  const Case cases[] = {{"C:\\MODULES\\z.so", 1}, {"C:\\MODULES\\pe.dll", 0}, {"C:\\ELSEWHERE\\z.so", 0},
                        {"C:\\WINDOWS\\TEMP\\z.so", 0}};
  for (const Case& c : cases) {
    FileSpec* spec = Spec(c.path);
    EXPECT_EQ(IsWin32Image(spec), c.image) << c.path;
    if (!c.image) {
      EXPECT_EQ(DllLastError(), kDllErrNotImage);
    }
    FileSpecFree(spec);
  }
}

TEST_F(DllLoading, BindingEntriesByName) {
  FileSpec* spec = Spec("C:\\MODULES\\z.so");
  HMODULE z = DllLoadFromSpec(spec);
  ASSERT_NE(z, 0u);
  DllProcRecord rec;
  EXPECT_EQ(DllBindProc(&rec, z, "zlibVersion"), 0);
  // The cast must match the entry's real signature; binding goes by name and checks no types.
  auto version = reinterpret_cast<const char* (*)()>(DllBoundProc(&rec));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version()[0], '1');
  DllProcRecord missing;
  EXPECT_EQ(DllBindProc(&missing, z, "NoSuchEntry"), 2);
  EXPECT_EQ(DllLastError(), kDllErrMissingEntry);
  DllFree(z);
  FileSpecFree(spec);

  FileSpec* winmm = Spec("C:\\WINDOWS\\SYSTEM\\WINMM.DLL");
  HMODULE mm = DllLoadFromSpec(winmm);
  ASSERT_NE(mm, 0u);
  ASSERT_EQ(DllBindProc(&rec, mm, "timeGetTime"), 0);
  plat::test::UseVirtualClock(true);
  plat::test::SetClock(123456);
  EXPECT_EQ(reinterpret_cast<uint32_t (*)()>(DllBoundProc(&rec))(), 123456u);
  plat::test::UseVirtualClock(false);
  EXPECT_EQ(DllBindProc(&rec, mm, "timeSetEvent"), 2);
  DllFree(mm);
  FileSpecFree(winmm);
}

TEST_F(DllLoading, SharedReferencesUnloadWithTheLastEntry) {
  FileSpec* spec = Spec("C:\\MODULES\\z.so");
  DllRef ref;
  DllRefInit(&ref);
  ASSERT_EQ(DllRefLoad(&ref, spec), 0);
  // Kept aside because the last release sets ref.module to 0, and the load count is asked for
  // afterwards.
  HMODULE m = ref.module;
  DllBoundEntry* a = DllRefBindProc(&ref, "zlibVersion");
  DllBoundEntry* b = DllRefBindProc(&ref, "crc32");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(DllRefBindProc(&ref, "NoSuchEntry"), nullptr);
  // The failed bind took no share: two entries, count 2.
  EXPECT_EQ(ref.count, 2);
  EXPECT_NE(DllProcPointer(a), DllProcPointer(b));
  DllProcRelease(a);
  EXPECT_EQ(ref.count, 1);
  EXPECT_EQ(plat::test::ModuleLoadCount(m), 1) << "still loaded while an entry is bound";
  DllProcRelease(b);
  EXPECT_EQ(ref.count, 0);
  EXPECT_EQ(ref.module, 0u);
  EXPECT_EQ(plat::test::ModuleLoadCount(m), 0);
  FileSpecFree(spec);

  struct Case {
    const char* path;
    int result;
  };
  const Case loads[] = {{"C:\\MODULES\\missing.dll", 1}, {"C:\\MODULES\\pe.dll", 3}, {"C:\\ELSEWHERE\\z.so", 3},
                        {"C:\\WINDOWS\\SYSTEM\\WINMM.DLL", 0}};
  for (const Case& c : loads) {
    FileSpec* s = Spec(c.path);
    DllRef r;
    EXPECT_EQ(DllRefLoad(&r, s), c.result) << c.path;
    // No entry was bound, so no release will unload the module; it has to be done here.
    DllRefUnload(&r);
    FileSpecFree(s);
  }
}

TEST_F(DllLoading, TheClockHoldsTheMultimediaStandInWhileItUsesIt) {
  HMODULE mm = plat::LoadLibraryA("WINMM.DLL");
  ASSERT_NE(mm, 0u);
  InitClock();
  // One load is the test's own and one the clock's. After ShutdownClock the count is back to 1,
  // and the test then drops its own.
  EXPECT_EQ(plat::test::ModuleLoadCount(mm), 2);
  plat::test::UseVirtualClock(true);
  plat::test::SetClock(5000);
  EXPECT_EQ(GetMilliseconds(), 5000u);
  plat::test::UseVirtualClock(false);
  ShutdownClock();
  EXPECT_EQ(plat::test::ModuleLoadCount(mm), 1);
  plat::FreeLibrary(mm);
}

}  // namespace
