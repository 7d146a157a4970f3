#include "platform/module.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/resource.h"
#include "platform/vinstall.h"

using namespace plat;

namespace {

TEST(Modules, BuiltinStandInsAreFoundByNameInTheSystemFolderOnly) {
  test::TempInstallation inst;
  struct Case {
    const char* path;
    bool builtin;
  };
  // A bare name or a path into the system folder matches, whatever its letter case or slash
  // direction. Dot segments are folded first: c:/windows/system/../system/Kernel32.dll comes down
  // to the system folder and matches, while the same WINMM.DLL one folder higher does not.
  const Case cases[] = {
      {"WINMM.DLL", true},
      {"winmm.dll", true},
      {"C:\\WINDOWS\\SYSTEM\\WINMM.DLL", true},
      {"c:/windows/system/../system/Kernel32.dll", true},
      {"C:\\WINDOWS\\WINMM.DLL", false},
      {"C:\\WINMM.DLL", false},
      {"WINMM.DLL.so", false},
      {"USER32.DLL", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsBuiltinModulePath(c.path), c.builtin) << c.path;
}

TEST(Modules, LoadCountsAndEntryLookUp) {
  test::TempInstallation inst;
  HMODULE a = LoadLibraryA("WINMM.DLL");
  // A second spelling of the same module must give the same handle and raise its count to 2, so
  // two FreeLibrary calls are needed before the handle dies.
  HMODULE b = LoadLibraryA("C:\\WINDOWS\\SYSTEM\\winmm.dll");
  ASSERT_NE(a, 0u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(test::ModuleLoadCount(a), 2);
  EXPECT_NE(GetProcAddress(a, "timeGetTime"), nullptr);
  // Cleared first, so the error read below can only come from the failed lookup.
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(a, "TimeGetTime"), nullptr) << "entry names keep their case";
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetProcAddress(a, MAKEINTRESOURCEA(1)), nullptr) << "no ordinals";
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_EQ(test::ModuleLoadCount(a), 1);
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_EQ(test::ModuleLoadCount(a), 0);
  EXPECT_FALSE(FreeLibrary(a)) << "an unloaded module is gone";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetProcAddress(a, "timeGetTime"), nullptr);
}

TEST(Modules, FilesThatAreNoNativeModuleAreRefused) {
  test::TempInstallation inst;
  HANDLE f = CreateFileA("C:\\PE.DLL", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, 0);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(f, "MZ", 2, &written, nullptr);
  CloseHandle(f);
  test::SetModuleFolders({inst.Host("C:\\")});
  EXPECT_EQ(LoadLibraryA("C:\\PE.DLL"), 0u);
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
  EXPECT_FALSE(IsLoadableModuleFile("C:\\PE.DLL"));
  EXPECT_EQ(LoadLibraryA("C:\\MISSING.DLL"), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  test::SetModuleFolders({});
}

TEST(Modules, NativeEntriesByOrdinalAreTheirOrdinalExports) {
  test::TempInstallation inst;
  CreateDirectoryA("C:\\MODULES", nullptr);
  test::SetModuleFolders({inst.Host("C:\\MODULES")});
  // The target folder has to exist by now, because copy_file does not create it.
  std::filesystem::copy_file(Q7_ORDINAL_MODULE, inst.Host("C:\\MODULES") + "/ordinal.so");
  HMODULE m = LoadLibraryA("C:\\MODULES\\ordinal.so");
  ASSERT_NE(m, 0u);
  struct Case {
    WORD ordinal;
    int answer;  // 0: no such entry
  };
  // Ordinal 3 answers 33 rather than 3, which shows that the exported function really ran. Ordinal
  // 0 turns into a null name pointer and must fail like the absent 4.
  const Case cases[] = {{3, 33}, {1634, 1634}, {4, 0}, {0, 0}};
  for (const Case& c : cases) {
    SetLastError(0);
    FARPROC f = GetProcAddress(m, MAKEINTRESOURCEA(c.ordinal));
    if (!c.answer) {
      EXPECT_EQ(f, nullptr) << c.ordinal;
      EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND) << c.ordinal;
      continue;
    }
    ASSERT_NE(f, nullptr) << c.ordinal;
    EXPECT_EQ(reinterpret_cast<int (*)()>(f)(), c.answer) << c.ordinal;
  }
  EXPECT_NE(GetProcAddress(m, "Named"), nullptr) << "names still work";
  FreeLibrary(m);
  test::SetModuleFolders({});
}

}  // namespace
