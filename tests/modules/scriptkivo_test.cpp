// Scripting Kivos as module files: the Kivo system's start-up reads their message tables from their
// registrations, instances and class objects come from the library, and an instance's data is saved and
// restored through its QelPersist over the host's memory streams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "expr/eval.h"
#include "modules/kivosystem.h"
#include "modules/scriptcall.h"
#include "modules/scriptmsg.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/vinstall.h"
#include "tests/support/expr_fixture.h"

namespace fs = std::filesystem;

namespace {

// Outlives each test, so SetUp empties it.
std::vector<std::vector<std::string>> g_alerts;
int32_t RecordAlert(AlertId id, FmtArgs args) {
  std::vector<std::string> words{std::to_string(id)};
  // Text arguments are kept as they are and the others become signed decimal, so both kinds can be
  // compared as strings.
  for (const FmtArg& a : args) words.push_back(a.text() ? a.text() : std::to_string(static_cast<int32_t>(a.word())));
  g_alerts.push_back(words);
  return 1;
}

class ScriptKivoModules : public exprtest::ValueTest {
 protected:
  void SetUp() override {
    exprtest::ValueTest::SetUp();
    g_alerts.clear();
    plat::CreateDirectoryA("C:\\APP", nullptr);
    plat::CreateDirectoryA("C:\\APP\\KIVOS", nullptr);
    // Module loading is pointed at the host folder that stands behind the installation's Kivo
    // folder.
    plat::test::SetModuleFolders({inst_.Host("C:\\APP\\KIVOS")});
    KivoFolderIo& io = KivoFolderCalls();
    io.ProgramFolder = [](char* b, int32_t n) -> int32_t {
      snprintf(b, static_cast<size_t>(n), "%s", "C:\\APP");
      return 0;
    };
    // This hook belongs to the folder scan. The one set on ScriptKivoCalls is separate, and its 0
    // lets scripts call Kivos.
    io.TrustMode = []() -> int32_t { return 1; };  // no cache file
    ScriptKivoCalls().Alert = RecordAlert;
    ScriptKivoCalls().TrustMode = []() -> int32_t { return 0; };
    // The modules must be in the folder before QelStartup, which finds them there and reads their
    // method tables.
    for (const char* m : {"counter", "tally"})
      fs::copy_file(std::string(Q7_KIVO_TEST_MODULES) + "/" + m + ".K32",
                    inst_.Host("C:\\APP\\KIVOS") + "/" + m + ".K32", fs::copy_options::overwrite_existing);
    ASSERT_EQ(QelStartup(), kQelOk);
  }
  void TearDown() override {
    // Runs first, while the hooks and module folders it was started with are still in place.
    QelShutdown();
    ResetKivoFolderCalls();
    ResetScriptKivoCalls();
    plat::test::SetModuleFolders({});
    exprtest::ValueTest::TearDown();
  }
  static Value Int(int32_t n) {
    Value v;
    SetValueInteger(n, &v);
    return v;
  }
  static int32_t Call(int32_t id, const char* method, int32_t a, int32_t b) {
    // The second slot starts empty because the text needs a call of its own to set it. It is also
    // the one argument freed here.
    Value argv[4] = {Int(id), {}, Int(a), Int(b)};
    SetValueText(&argv[1], method);
    Value r;
    ScriptCallObject(4, argv, &r);
    FreeValue(&argv[1]);
    return ValueInteger(&r);
  }
  plat::test::TempInstallation inst_;
};

TEST_F(ScriptKivoModules, TablesInstancesAndSavedData) {
  ASSERT_NE(ScriptModules(), nullptr);
  ASSERT_EQ(ScriptModules()->size(), 2u);
  EXPECT_STREQ((*ScriptModules())[0].name, "counter");
  EXPECT_STREQ((*ScriptModules())[1].name, "tally");
  ASSERT_NE(FindGlobalScriptMethod("counterTotal"), nullptr);

  Value argv[2];
  SetValueText(&argv[0], "counter");
  argv[1] = Int(5);
  Value made;
  ScriptNewObject(2, argv, &made);
  FreeValue(&argv[0]);
  const int32_t id = ValueInteger(&made);
  ASSERT_NE(id, 0);
  // The module answers its call count times 1000 plus the sum: new was call 1, so add gives 2 *
  // 1000 + 20 + 3.
  EXPECT_EQ(Call(id, "add", 20, 3), 2023) << "the second call of the instance";

  Value total;
  Value one = Int(1);
  // The class object counts separately from the instance, so its answer starts at 1000 again.
  CallScriptKivoMethod(&total, 1, kCallGlobal, nullptr, "counterTotal", 0, &one);
  EXPECT_EQ(ValueInteger(&total), 1000) << "the class object's first call";
  EXPECT_TRUE(g_alerts.empty());

  MemHandle block = 0;
  int32_t size = 0;
  ASSERT_EQ(SaveScriptKivoInstances(&block, &size), 1);
  std::vector<uint8_t> bytes(size);
  // Copies the bytes out while the block is locked, because it is freed before the restore reads
  // them.
  std::memcpy(bytes.data(), MemLock(block), bytes.size());
  MemUnlock(block);
  MemFree(block);
  // Without this the instance would still be alive, and finding its id later would prove nothing.
  ForgetAllScriptKivoInstances(0);
  ASSERT_EQ(FindScriptInstance(id, nullptr), nullptr);
  ASSERT_EQ(RestoreScriptKivoInstances(bytes.data(), size), 1);
  ASSERT_NE(FindScriptInstance(id, nullptr), nullptr);
  // Two calls before the save and this one make 3, and 3 * 1000 + 0 + 0 = 3000. An instance made
  // anew without its data would answer with a lower count.
  EXPECT_EQ(Call(id, "add", 0, 0), 3000) << "its count came back from the save (new and add), and this call adds one";
  EXPECT_TRUE(g_alerts.empty());
}

}  // namespace
