// Starting and stopping the Kivo system over a private installation: the folder and cache paths, the
// modules' start-up and shutdown calls, alerts, and the asset-type registry.
#include "modules/kivosystem.h"
#include "modules/kivoviewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "expr/symdict.h"
#include "modules/hostclass.h"
#include "modules/hoststream.h"
#include "modules/qelmem.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/vinstall.h"
#include "tests/support/services_fake.h"

namespace fs = std::filesystem;

namespace {

// The answers the folder calls give while a test runs. They are read at call time, so a test can
// change a field between two start-ups without installing the fake again; alerts gathers the
// message numbers in order until a test clears it.
struct FolderFake {
  std::string program = "C:\\APP";
  int32_t trust = 0;
  std::string setting;
  std::string app_data = "C:\\DATA\\Product";
  std::vector<int32_t> alerts;
};
// The replaced calls are plain function pointers, so their lambdas cannot capture and reach the
// fake through this pointer. The object it names must outlive every folder call made while the
// fake is installed.
FolderFake* g_folders = nullptr;

// Gives 0 on success, or -1 with the buffer untouched when the text is empty or does not fit with
// its terminator: a size of 8 takes at most 7 characters. An empty field in the fake therefore
// acts as a folder that cannot be found.
int32_t Copy(const std::string& text, char* buffer, int32_t size) {
  if (text.empty() || static_cast<int32_t>(text.size()) >= size) return -1;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

void InstallFolderFake(FolderFake* f) {
  g_folders = f;
  KivoFolderIo& io = KivoFolderCalls();
  io.ProgramFolder = [](char* b, int32_t n) { return Copy(g_folders->program, b, n); };
  io.TrustMode = []() -> int32_t { return g_folders->trust; };
  // Unlike its neighbours this call returns the length of the text, not a status, so an unset
  // setting reads as 0.
  io.CacheSetting = [](char* b, int32_t n) -> int32_t {
    Copy(g_folders->setting, b, n);
    return static_cast<int32_t>(g_folders->setting.size());
  };
  io.AppDataFolder = [](char* b, int32_t n) { return Copy(g_folders->app_data, b, n); };
  io.WindowsFolder = [](char* b, int32_t n) { return Copy("C:\\WINDOWS", b, n); };
  io.Alert = [](int32_t message) { g_folders->alerts.push_back(message); };
}

TEST(KivoFolders, PathTable) {
  FolderFake f;
  InstallFolderFake(&f);
  struct Case {
    const char* program;
    const char* setting;
    const char* app_data;
    int32_t trust;
    int32_t mode;
    QelResult want;
    const char* path;
  };
  // The cache rows pin the order of choice: the setting first, with or without its closing
  // backslash, then the application data folder, then the Windows folder. A trust mode of 1 gives
  // no cache path even with a setting, and an unknown mode such as 3 gives 0xFFFFFFFF.
  const Case cases[] = {
      {"C:\\APP", "", "C:\\DATA\\Product", 0, kKivoFolderProgram, kQelOk, "C:\\APP\\KIVOS\\"},
      {"C:\\APP\\", "", "C:\\DATA\\Product", 0, kKivoFolderProgram, kQelOk, "C:\\APP\\KIVOS\\"},
      {"C:\\APP", "", "C:\\DATA\\Product", 0, kKivoCacheFile, kQelOk, "C:\\DATA\\Product\\Run32Z7.mch"},
      {"C:\\APP", "D:\\CACHE\\", "C:\\DATA\\Product", 0, kKivoCacheFile, kQelOk, "D:\\CACHE\\Run32Z7.mch"},
      {"C:\\APP", "D:\\CACHE", "C:\\DATA\\Product", 0, kKivoCacheFile, kQelOk, "D:\\CACHE\\Run32Z7.mch"},
      {"C:\\APP", "", "", 0, kKivoCacheFile, kQelOk, "C:\\WINDOWS\\Run32Z7.mch"},
      {"C:\\APP", "D:\\CACHE\\", "", 1, kKivoCacheFile, kQelNotAvailable, ""},
      {"C:\\APP", "", "", 0, kKivoFolderShared, kQelNotAvailable, ""},
      {"C:\\APP", "", "", 0, 3, 0xFFFFFFFF, ""},
  };
  for (const Case& c : cases) {
    f.program = c.program;
    f.setting = c.setting;
    f.app_data = c.app_data;
    f.trust = c.trust;
    char path[kKivoPathSize] = {};
    EXPECT_EQ(BuildKivoFolderPath(path, c.mode), c.want) << c.program << " " << c.setting << " mode " << c.mode;
    // The path is compared only on success; the empty path in a failing row is a filler, not an
    // expectation about the buffer.
    if (c.want == kQelOk) {
      EXPECT_STREQ(path, c.path);
    }
  }
  // The fake is a local of this test, so the calls that read it must not stay installed after it
  // is gone.
  ResetKivoFolderCalls();
}

// Each test gets its own installation with an empty KIVOS folder, a cache folder and a log file.
// Tests put modules in with Install, start the system themselves, and read back through Log what
// the modules wrote.
class KivoStartStop : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"C:\\APP", "C:\\APP\\KIVOS", "C:\\CACHE"}) plat::CreateDirectoryA(d, nullptr);
    plat::test::SetModuleFolders({inst_.Host("C:\\APP\\KIVOS")});
    log_ = inst_.base() + "/kivo.log";
    setenv("Q7_KIVO_TEST_LOG", log_.c_str(), 1);
    folders_.setting = "C:\\CACHE\\";
    InstallFolderFake(&folders_);
  }
  // Shutdown comes first, while the folder calls, module folders and log variable are still in
  // place. It also runs after tests that have already shut down or whose start-up failed, so a
  // repeated QelShutdown has to be harmless.
  void TearDown() override {
    QelShutdown();
    ResetKivoFolderCalls();
    plat::test::SetModuleFolders({});
    unsetenv("Q7_KIVO_TEST_LOG");
  }
  void Install(const char* module, const std::string& name) {
    std::string host = inst_.Host("C:\\APP\\KIVOS") + "/" + name;
    fs::copy_file(std::string(Q7_KIVO_TEST_MODULES) + "/" + module + ".K32", host,
                  fs::copy_options::overwrite_existing);
  }
  // Reads the file afresh on each call and keeps lines containing the filter anywhere. Nothing
  // empties the log within a test, so lines of several start-ups add up; a log not yet written
  // gives an empty list.
  std::vector<std::string> Log(const std::string& filter) {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);)
      if (line.find(filter) != std::string::npos) lines.push_back(line);
    return lines;
  }

  plat::test::TempInstallation inst_;
  std::string log_;
  FolderFake folders_;
};

TEST_F(KivoStartStop, HooksRunOnceEachAndTheCacheIsWritten) {
  Install("hooks", "hooks.K32");
  Install("alpha", "alpha.K32");
  ASSERT_EQ(QelStartup(), kQelOk);
  EXPECT_NE(QelLibraryObject(), nullptr);
  EXPECT_NE(QelRegistry(), nullptr);
  EXPECT_EQ(KivoSystem().run_flags, 1u);
  // The filter "hooks s" matches both the startup and the shutdown line, so this also shows that
  // no shutdown has been logged yet.
  EXPECT_EQ(Log("hooks s"), (std::vector<std::string>{"hooks startup"}));
  // A second pass of the run flags finds the flag set.
  WriteKivoRunFlags(3, 1);
  EXPECT_EQ(Log("hooks s").size(), 1u);
  QelShutdown();
  EXPECT_EQ(Log("hooks s"), (std::vector<std::string>{"hooks startup", "hooks shutdown"}));
  EXPECT_EQ(QelLibraryObject(), nullptr);
  EXPECT_EQ(QelRegistry(), nullptr);
  EXPECT_TRUE(fs::exists(inst_.Host("C:\\CACHE\\Run32Z7.mch")));
  EXPECT_TRUE(folders_.alerts.empty());
  // The next run reads the cache, and the flags, not kept in it, let the hooks run again.
  ASSERT_EQ(QelStartup(), kQelOk);
  QelShutdown();
  // Four lines are the startup and shutdown of the first run plus those of the second.
  EXPECT_EQ(Log("hooks s").size(), 4u);
}

TEST_F(KivoStartStop, AViewerModuleStartsAndStopsWithTheSystemAndNoneIsNoFailure) {
  struct Case {
    const char* module;
    bool viewer;
  } cases[] = {{"alpha", false}, {"viewer", true}};
  // The order of the rows matters: installed files stay in the folder, so alpha has to be tried
  // before the viewer module is there. The second row runs with both present.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    Install(c.module, std::string(c.module) + ".K32");
    ASSERT_EQ(QelStartup(), kQelOk);
    EXPECT_EQ(KivoViewerObject() != nullptr, c.viewer);
    EXPECT_EQ(Log(" viewer start"), c.viewer ? std::vector<std::string>{"viewer viewer start"} : std::vector<std::string>{});
    QelShutdown();
    EXPECT_EQ(KivoViewerObject(), nullptr);
    EXPECT_EQ(Log(" viewer stop").size(), c.viewer ? 1u : 0u);
  }
}

// The registry of extension transitions is filled at start-up and freed at shutdown, after the asset
// types and before the scripting modules; a registry that cannot be made fails the start-up.
std::vector<std::string> g_transition_calls;
// Held at file level, like the call list, because the replaced service calls are lambdas without
// captures.
uint32_t g_transition_result = 0;

TEST_F(KivoStartStop, TheTransitionRegistryStartsAndStopsWithTheSystem) {
  ScopedServices<DisplayServices> display(Display());
  display->StartTransitionRegistry = []() -> uint32_t {
    // The text records the order as well: if the registry did not exist yet, the other string
    // would be logged and the comparison with "start" would fail.
    g_transition_calls.push_back(QelRegistry() ? "start" : "start without the library");
    return g_transition_result;
  };
  display->StopTransitionRegistry = [] { g_transition_calls.push_back("stop"); };
  Install("alpha", "alpha.K32");
  struct Case {
    const char* name;
    uint32_t result;
    std::vector<std::string> calls;
  };
  // In the second row the start-up returns the registry's own error code, and the shutdown that
  // follows must still call stop.
  const Case cases[] = {{"started", 0, {"start", "stop"}},
                        {"no lists", 0x80040002u, {"start", "stop"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_transition_calls.clear();
    g_transition_result = c.result;
    EXPECT_EQ(static_cast<uint32_t>(QelStartup()), c.result);
    QelShutdown();
    EXPECT_EQ(g_transition_calls, c.calls);
  }
}

// The module behind a registration is described by its file's path.
TEST_F(KivoStartStop, ModuleInfoIsTheModulesPath) {
  Install("alpha", "alpha.K32");
  // The old text shows that a failing call empties the buffer instead of leaving it as it was.
  char info[kKivoPathSize] = "stale";
  EXPECT_NE(GetKivoModuleInfo(nullptr, info, sizeof info), kQelOk) << "before start-up";
  EXPECT_STREQ(info, "");
  ASSERT_EQ(QelStartup(), kQelOk);
  QelDict* file = nullptr;
  // The callback's first argument is the dictionary of the module's file, the same handle
  // GetKivoModuleInfo takes; it is handed out through the context pointer.
  EnumKivoRegistrations(
      [](QelDict* f, const char*, uint32_t, uint32_t, uint32_t, QelDict*, QelDict*, const QelGuid*, const QelGuid*,
         void* context) -> QelResult {
        *static_cast<QelDict**>(context) = f;
        return kQelOk;
      },
      &file, 1);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(GetKivoModuleInfo(file, info, sizeof info), kQelOk);
  EXPECT_STREQ(info, "C:\\APP\\KIVOS\\alpha.K32");
  // The path has 22 characters and needs 23 bytes, so 8 cannot hold it; the result must be an
  // empty string, not a cut path.
  char small[8] = "stale";
  EXPECT_NE(GetKivoModuleInfo(file, small, sizeof small), kQelOk) << "no room for the path";
  EXPECT_STREQ(small, "");
}

// A module object saved into memory and restored into another through its persistence interface.
TEST_F(KivoStartStop, AModulesObjectSavedAndRestoredThroughMemory) {
  Install("alpha", "alpha.K32");
  ASSERT_EQ(QelStartup(), kQelOk);
  const QelGuid class_a = MakeQelGuid(0x51000001, 0x1111, 0x2222, 1, 1, 1, 1, 1, 1, 1, 1);
  const QelGuid test_iid = MakeQelGuid(0x7E570001, 0x0001, 0x0002, 1, 2, 3, 4, 5, 6, 7, 8);
  constexpr int kSetNumber = 5, kGetNumber = 6;
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(QelCreateInstance(QelLibraryObject(), &class_a, &test_iid, &first), kQelOk);
  ASSERT_EQ(QelCreateInstance(QelLibraryObject(), &class_a, &test_iid, &second), kQelOk);
  ASSERT_EQ(QelCall(first, kSetNumber, uint32_t{0xC0FFEE}), kQelOk);
  MemHandle block = 0;
  uint32_t size = 0;
  ASSERT_EQ(SaveQelObjectToMemory(QelLibraryObject(), first, &block, &size), kQelOk);
  EXPECT_EQ(size, 4u);
  ASSERT_NE(block, 0u);
  ASSERT_EQ(LoadQelObjectFromMemory(QelLibraryObject(), second, block, size), kQelOk);  // takes the block
  // The number was set only on the first object, so the second can have it only from the saved
  // block, whose 4 bytes match the size of one uint32_t.
  EXPECT_EQ(QelCall<uint32_t>(second, kGetNumber), 0xC0FFEEu);
  QelRelease(first);
  QelRelease(second);
}

TEST_F(KivoStartStop, EmptyFolderStartsAndHostObjectsAreThere) {
  ASSERT_EQ(QelStartup(), kQelOk);
  EXPECT_TRUE(folders_.alerts.empty());
  void* stream = nullptr;
  // With no module file in the folder, this class can only come from the host itself.
  ASSERT_EQ(QelCreateInstance(QelLibraryObject(), &qelid::kMemoryStreamObject, &qelid::kStream, &stream), kQelOk);
  QelRelease(stream);
  EXPECT_EQ(AssetTypeCount(), 0);
}

// Two modules that clash raise alert 1 once and the start-up still succeeds, whereas a Kivo folder
// that cannot be added raises alert 2 and fails it. The alerts are cleared in between, as the fake
// only appends.
TEST_F(KivoStartStop, DuplicatesAlertAndGoOnFailuresAlertAndFail) {
  Install("same1", "same1.K32");
  Install("same2", "same2.K32");
  EXPECT_EQ(QelStartup(), kQelOk);
  EXPECT_EQ(folders_.alerts, (std::vector<int32_t>{1}));
  QelShutdown();
  folders_.alerts.clear();
  folders_.program = "";  // no program folder: the Kivo folder cannot be added
  EXPECT_NE(QelStartup(), kQelOk);
  EXPECT_EQ(folders_.alerts, (std::vector<int32_t>{2}));
}

TEST_F(KivoStartStop, NonTrustingChannelRunsWithoutCache) {
  // The cache setting from SetUp is still in force, so the trust mode alone keeps the file from
  // being written.
  folders_.trust = 1;
  ASSERT_EQ(QelStartup(), kQelOk);
  QelShutdown();
  EXPECT_FALSE(fs::exists(inst_.Host("C:\\CACHE\\Run32Z7.mch")));
}

// ---- Asset types over dictionaries of the library's own kind.
TEST_F(KivoStartStop, AssetTypesFirstWinsAndLongNamesAreSkipped) {
  ASSERT_EQ(InitSymbolDictionary(), 0);
  ASSERT_EQ(QelStartup(), kQelOk);
  QelAllocator* a = NewQelAllocator(0, 0, nullptr, 0);
  QelSymbolTable* symbols = nullptr;
  ASSERT_EQ(NewQelSymbolTable(&symbols), kQelOk);
  // Builds the smallest registration used here, a symbol name and an actor type. The caller owns
  // the dictionary and releases it at the end of the test.
  auto reg = [&](const char* name, int32_t actor) {
    QelDict* d = NewQelDict(a, symbols, 4);
    QelDictPut(d, kDictTypeText, name, 0, "symbolString");
    QelDictPut(d, kDictTypeInt32, &actor, 4, "actorType");
    return d;
  };
  QelDict* first = reg("Wobbler", 1);
  QelDict* second = reg("Wobbler", 1);
  QelDict* other = reg("Swirl", 2);
  QelDict* too_long = reg("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 1);  // 32 characters
  EXPECT_EQ(AddAssetType(first, nullptr, 1, 0), kQelOk);
  EXPECT_EQ(AddAssetType(second, nullptr, 1, 0), kQelOk);
  EXPECT_EQ(AddAssetType(other, nullptr, 2, 0), kQelOk);
  EXPECT_NE(AddAssetType(too_long, nullptr, 1, 0), kQelOk);
  // Four additions leave two entries: the second Wobbler is accepted with kQelOk but adds nothing,
  // and the name of 32 characters is refused.
  EXPECT_EQ(AssetTypeCount(), 2);
  KivoAssetType found{};
  ASSERT_EQ(FindAssetType(InternSymbol("Wobbler", 0), &found), 1);
  // Both Wobbler dictionaries hold equal values, so only the pointer tells that the first
  // registration was kept.
  EXPECT_EQ(found.registration, first);
  EXPECT_EQ(FindIconAssetType(InternSymbol("Swirl", 0), &found), 0) << "actor type 2";
  EXPECT_EQ(FindIconAssetType(InternSymbol("Never", 0), &found), 0);
  // Taken down in reverse order: the asset types go before the dictionaries they were registered
  // with, and the dictionaries before the symbol table and allocator they were made from.
  AssetTypesFree();
  for (QelDict* d : {first, second, other, too_long}) QelDictRelease(d);
  FreeQelSymbolTable(&symbols);
  QelAllocatorRelease(a);
  FreeSymbolDictionary();
}

}  // namespace
