// A piece on the engine rig uses a scripting Kivo: its calculations make an instance with NewObject and
// call it, the instance is saved with the run state and comes back under its id; on a channel that does
// not trust the piece the same calculations show alert 240 and call nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/node.h"
#include "engine/kernel.h"
#include "expr/ev_extrn.h"
#include "engine/runstate.h"
#include "modules/scriptcall.h"
#include "tests/support/engine_rig.h"
#include "tests/support/script_kivo_fake.h"
#include "tests/support/services_fake.h"
#include "tests/support/usercode_fake.h"

namespace {

using q7test::EngineRig;

class ScriptPiece : public ::testing::Test {
 protected:
  void SetUp() override {
    scope_.Add("kivo counter\nnew object me, integer start\nforget me\nadd me, integer a, integer b\n"
               "*total integer a *\n",
               1);
    ASSERT_EQ(ScriptKivoStartup(), kQelOk);
    InstallScriptKivoServices();
    InstallExternalFunctions();
    rig_.Variable("id");
    rig_.Variable("r");
    rig_.Variable("t");
    // An external function declared for the Kivo ("X" and its name) that names its global method.
    q7test::DeclareExternals(rig_.Builder(), {{1, "total", "Xcounter", "", ""}});
    const uint16_t root = rig_.Builder().Root(kNodeMap);
    rig_.Builder().SetSpecific(root, 0, 0x08);  // the piece resumes
    rig_.CalcIcon(root, "Make", "id := NewObject(\"counter\", 3)");
    rig_.CalcIcon(root, "Use", "r := CallObject(id, \"add\", 1, 2)");
    rig_.CalcIcon(root, "Ext", "t := total(5, 6, 7)");
    ASSERT_EQ(rig_.Open(), 0);
    ASSERT_EQ(FileSpecFromPath("C:\\rig\\scripts.rec", &spec_), 0);
    EndRunState();
    ASSERT_EQ(CreateRunState(spec_), 0);
  }
  void TearDown() override {
    EndRunState();
    FileSpecFree(spec_);
    ScriptKivoShutdown();
  }

  scriptfake::Scope scope_;
  EngineRig rig_;
  FileSpec* spec_ = nullptr;
};

TEST_F(ScriptPiece, AnInstanceIsMadeCalledSavedAndRestored) {
  ASSERT_TRUE(rig_.Pump([] { return IsKernelAtEnd() != 0; }));
  const int32_t id = std::stoi(rig_.Var("id"));
  EXPECT_NE(id, 0);
  EXPECT_EQ(rig_.Var("r"), "77");
  EXPECT_EQ(rig_.Var("t"), "77");
  ASSERT_EQ(scope_.world.calls.size(), 3u);
  const auto& global = scope_.world.calls[2];
  EXPECT_EQ(global.method, 3);
  ASSERT_EQ(global.args.size(), 3u) << "the global method takes any number from its first";
  EXPECT_EQ(global.args[0].data, 5u);
  EXPECT_EQ(global.args[2].data, 7u);
  EXPECT_EQ(scope_.world.calls[1].method, 2);
  ASSERT_EQ(scope_.world.calls[1].args.size(), 3u);
  EXPECT_EQ(static_cast<int32_t>(scope_.world.calls[1].args[0].data), id);
  EXPECT_EQ(scope_.world.calls[1].args[2].data, 2u);
  EXPECT_TRUE(scope_.world.alerts.empty());

  ASSERT_EQ(SaveRunState(1), 0);
  EndRunState();
  ForgetAllScriptKivoInstances(0);  // as a new session starts without them
  ASSERT_EQ(FindScriptInstance(id, nullptr), nullptr);
  ASSERT_EQ(RestoreRunState(spec_, 0), 0);
  void* object = nullptr;
  ASSERT_NE(FindScriptInstance(id, &object), nullptr);
  EXPECT_EQ(static_cast<scriptfake::Object*>(object)->state, 2) << "its data came back with it";
  EXPECT_EQ(rig_.Var("id"), std::to_string(id));
}

TEST_F(ScriptPiece, NotTrustingShowsAlert240AndDoesNothing) {
  scope_.world.trust = 1;
  FileChannel().TrustMode = []() -> int32_t { return 1; };  // the external call's own check
  ASSERT_TRUE(rig_.Pump([] { return IsKernelAtEnd() != 0; }));
  EXPECT_EQ(rig_.Var("id"), "0");
  EXPECT_EQ(rig_.Var("r"), "0");
  EXPECT_TRUE(scope_.world.calls.empty());
  ASSERT_EQ(scope_.world.alerts.size(), 2u);
  for (const auto& a : scope_.world.alerts) {
    EXPECT_EQ(a.id, 240);
    EXPECT_EQ(a.words, std::vector<std::string>{"10"});
  }
  EXPECT_TRUE(FindScriptModuleByName("counter")->instances->empty());
  EXPECT_EQ(rig_.Var("t"), "0");
  EXPECT_FALSE(rig_.alerts.empty()) << "the external function refused too";
}

}  // namespace
