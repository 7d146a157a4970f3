// The jump, resume and quit functions run by compiled calculations: what they post for after the step,
// the request block a jump carries, the continuations that jump and pop the stack, and the refusals
// while not trusting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/filedisk_w.h"
#include "base/fspglue.h"
#include "base/mgroup.h"
#include "base/node.h"
#include "display/services.h"
#include "engine/iconcalc.h"
#include "engine/services.h"
#include "expr/evrun.h"
#include "platform/fs.h"
#include "tests/support/engine_rig.h"
#include "tests/support/file_channel_fake.h"

namespace {

using q7test::EngineRig;

// A null spec becomes the text "(none)", which the expected call strings show and which the stored
// folder text uses to mark a missing folder.
std::string PathOf(FileSpec* spec) {
  if (!spec) return "(none)";
  char path[300] = {};
  FileSpecGetFullPath(spec, path, sizeof path);
  return path;
}
FileSpec* SpecOf(const std::string& path) {
  FileSpec* spec = nullptr;
  // A nonzero result that still left a spec is freed here, so a caller gets either a usable spec
  // it must free or null.
  if (FileSpecFromPath(path.c_str(), &spec) != 0 && spec) {
    FileSpecFree(spec);
    spec = nullptr;
  }
  return spec;
}
// True for folders as well as files, since either one has attributes.
bool Exists(const char* path) { return plat::GetFileAttributesA(path) != plat::INVALID_FILE_ATTRIBUTES; }

// What the engine was asked for, recorded by the fakes below.
struct Seen {
  // Copies of the posted requests in posting order; nothing runs them until a test calls Continue.
  std::vector<KernelRequest> requests;
  std::vector<std::string> calls;
  // Read at the moment of the jump, so a test can change it between two runs: 1 lets the jump
  // succeed, 0 makes it fail.
  int32_t jumpResult = 1;
};
// The fakes are lambdas without captures and can't see the fixture, so they reach its record
// through this pointer. Build must set it before a probe runs.
Seen* g_seen = nullptr;

class JumpFunctions : public ::testing::Test {
 protected:
  // Variables and icons have to be added before the piece opens; the fakes go in afterwards. A
  // test that wants its own fake must therefore assign it after Build, or it is overwritten.
  void Build(const std::vector<std::string>& probes) {
    rig_.Variable("after");
    rig_.Variable("r");
    const uint16_t root = rig_.Builder().Root(kNodeMap, "Root");
    const uint16_t probes_map = rig_.Builder().MapIcon(root, "Probes");
    for (size_t i = 0; i < probes.size(); ++i)
      rig_.CalcIcon(probes_map, ("probe " + std::to_string(i)).c_str(), probes[i] + "\r\nafter := after + 1");
    ASSERT_EQ(rig_.Open(), 0);
    // The guards are created before the first table entry is replaced.
    engine_ = std::make_unique<ScopedServices<EngineServices>>(Engine());
    display_ = std::make_unique<ScopedServices<DisplayServices>>(Display());
    g_seen = &seen_;
    EngineServices& e = Engine();
    e.PostKernelRequest = [](const KernelRequest* r) { g_seen->requests.push_back(*r); };
    // Stays 0 even when earlier requests are still in the list, so one test can post several.
    e.KernelRequestPending = []() -> int32_t { return 0; };
    e.RequestQuit = [](int32_t mode, int32_t restart) {
      g_seen->calls.push_back("quit " + std::to_string(mode) + " " + std::to_string(restart));
    };
    // The engine's jump helpers keep the specs as their path texts.
    e.WriteJumpRequestSpecs = [](MemHandle block, FileSpec* target, FileSpec* folder) -> int32_t {
      // Property 1 holds the target and property 2 the folder, each stored with its NUL. 0 reports
      // success and 8 that either one could not be stored.
      const std::string t = PathOf(target), f = PathOf(folder);
      return PropSetH(block, 1, t.c_str(), static_cast<uint32_t>(t.size() + 1)) &&
                     PropSetH(block, 2, f.c_str(), static_cast<uint32_t>(f.size() + 1))
                 ? 0
                 : 8;
    };
    e.ReadJumpRequestSpecs = [](MemHandle block, FileSpec** target, FileSpec** folder) -> int32_t {
      // Zeroed buffers and the limit of 299 bytes keep both texts terminated whatever length was
      // stored.
      char t[300] = {}, f[300] = {};
      uint32_t n = 0;
      if (uint8_t* p = PropLockData(block, 1, &n)) std::memcpy(t, p, std::min<uint32_t>(n, 299)), PropUnlockData(block, p);
      if (uint8_t* p = PropLockData(block, 2, &n)) std::memcpy(f, p, std::min<uint32_t>(n, 299)), PropUnlockData(block, p);
      *target = SpecOf(t);
      *folder = std::string(f) == "(none)" ? nullptr : SpecOf(f);
      return *target ? 0 : 8;
    };
    // Records target, folder, variables and hex flags. Null variables print as "none" and an empty
    // text as "[]", so a test can tell an omitted argument from an empty one.
    e.JumpToPiece = [](FileSpec* target, FileSpec* folder, const char* variables, uint32_t flags, FileSpec*) -> int32_t {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%X", flags);
      g_seen->calls.push_back("jump " + PathOf(target) + " " + PathOf(folder) + " " +
                              (variables ? "[" + std::string(variables) + "]" : "none") + " " + hex);
      return g_seen->jumpResult;
    };
    // The suffix appears only for a null caller, so an expected string without it also checks that
    // a caller was passed.
    e.PushJumpReturn = [](FileSpec* caller, FileSpec* callee, const char* text) {
      g_seen->calls.push_back("push " + PathOf(callee) + " [" + text + "]" + (caller ? "" : " without caller"));
    };
  }
  // Runs a probe as the kernel would; 1 when the statement after the function ran.
  bool Run(size_t i) {
    // Each probe ends with a statement that adds 1 to "after". An unchanged value means the
    // function stopped the expression before that statement.
    const std::string before = rig_.Var("after");
    SetInterpreterStatus(0);
    RunIconCalc(rig_.Icon(("probe " + std::to_string(i)).c_str()));
    return rig_.Var("after") != before;
  }
  // Runs the last posted continuation.
  void Continue() {
    // Takes the newest request but leaves it in the list, so request counts keep growing within a
    // test.
    ASSERT_FALSE(seen_.requests.empty());
    const KernelRequest r = seen_.requests.back();
    ASSERT_EQ(r.kind, kKernelRequestCall);
    r.function(r.functionArgument);
  }
  // Reads the newest request's block, before Continue hands that block to the continuation. The
  // text keeps its NUL bytes, and a missing property gives "(absent)" with length 0.
  std::string Tag(uint16_t tag, uint32_t* length = nullptr) {
    const MemHandle block = static_cast<MemHandle>(seen_.requests.back().functionArgument);
    uint32_t n = 0;
    uint8_t* p = PropLockData(block, tag, &n);
    if (length) *length = p ? n : 0;
    if (!p) return "(absent)";
    std::string s(reinterpret_cast<const char*>(p), n);
    PropUnlockData(block, p);
    return s;
  }
  EngineRig rig_;
  Seen seen_;
  // Members are destroyed in reverse order, so both guards go before the record and the rig.
  std::unique_ptr<ScopedServices<EngineServices>> engine_;
  std::unique_ptr<ScopedServices<DisplayServices>> display_;
};

TEST_F(JumpFunctions, JumpFileWithoutANameIsCancelledWithItsAlert) {
  Build({"JumpFile(\"\")", "JumpFile(\":\")"});
  EXPECT_TRUE(Run(0)) << "nothing was posted, so the calculation goes on";
  ASSERT_EQ(rig_.alerts.size(), 1u);
  EXPECT_EQ(rig_.alerts[0], "JumpFile function cancelled.  No filename is specified.");
  EXPECT_TRUE(seen_.requests.empty());
}

TEST_F(JumpFunctions, AJumpCarriesItsReturnFlagAndVariablesInTheRequestBlock) {
  // Backslashes are escaped twice, once for C++ and once for the calculation: four here become two
  // in the probe's text and one in the path.
  Build({"JumpFile(\"C:\\\\rig\\\\next.a7p\", \"a,b\")", "JumpFileReturn(\"C:\\\\rig\\\\next.a7p\")"});
  EXPECT_FALSE(Run(0)) << "the expression stops after a jump";
  ASSERT_EQ(seen_.requests.size(), 1u);
  uint32_t length = 0;
  // The explicit length is needed because the expected value is nothing but NUL bytes, which would
  // otherwise make an empty string.
  EXPECT_EQ(Tag(4, &length), std::string("\0\0\0\0", 4));
  EXPECT_EQ(Tag(3, &length), std::string("a,b\0", 4)) << "the variables' text with its NUL";
  Continue();
  EXPECT_EQ(seen_.calls, std::vector<std::string>{"jump C:\\rig\\next.a7p (none) [a,b] 0"});

  // Only the calls are cleared; the first request stays, hence the count of 2 below.
  seen_.calls.clear();
  EXPECT_FALSE(Run(1));
  ASSERT_EQ(seen_.requests.size(), 2u);
  EXPECT_EQ(Tag(4), std::string("\1\0\0\0", 4));
  EXPECT_EQ(Tag(3), "(absent)") << "no second argument, no tag 3";
  Continue();
  // The return flag changes the flags from 0 to FFFF0004 and adds a push, which comes after the
  // jump.
  EXPECT_EQ(seen_.calls, (std::vector<std::string>{"jump C:\\rig\\next.a7p (none) none FFFF0004", "push (none) []"}));
  EXPECT_TRUE(rig_.alerts.empty());
}

TEST_F(JumpFunctions, AJumpThatCannotBeStoredOrHasNoSpecsBackIsCancelled) {
  Build({"JumpFile(\"C:\\\\rig\\\\next.a7p\")"});
  // Replaces the fake that Build installed. Its 8 makes the function alert and post nothing, so
  // the calculation goes on.
  Engine().WriteJumpRequestSpecs = [](MemHandle, FileSpec*, FileSpec*) -> int32_t { return 8; };
  EXPECT_TRUE(Run(0));
  EXPECT_TRUE(seen_.requests.empty());
  ASSERT_EQ(rig_.alerts.size(), 1u);
  EXPECT_NE(rig_.alerts[0].find("Not enough memory to jump"), std::string::npos) << rig_.alerts[0];
}

TEST_F(JumpFunctions, TheFolderArgumentIsMadeOnlyWhileTrusting) {
  Build({"JumpFile(\"C:\\\\rig\\\\next.a7p\", \"\", \"C:\\\\rig\\\\made\\\\deeper\")"});
  {
    // The refusal ends with this block, so the same probe runs again below with folder creation
    // allowed.
    ScopedTrustMode refusing(1);
    EXPECT_TRUE(Run(0));
    EXPECT_FALSE(Exists("C:\\rig\\made"));
    EXPECT_TRUE(seen_.requests.empty());
    ASSERT_EQ(rig_.alerts.size(), 1u);
    EXPECT_NE(rig_.alerts[0].find("Error creating folders"), std::string::npos) << rig_.alerts[0];
  }
  EXPECT_FALSE(Run(0));
  EXPECT_TRUE(Exists("C:\\rig\\made\\deeper"));
  Continue();
  // The empty second argument arrives as "[]", not "none", and the folder's path comes back with a
  // trailing backslash.
  EXPECT_EQ(seen_.calls, std::vector<std::string>{"jump C:\\rig\\next.a7p C:\\rig\\made\\deeper\\ [] 0"});
}

TEST_F(JumpFunctions, JumpFileReturnIsRefusedWhileNotTrusting) {
  Build({"JumpFileReturn(\"C:\\\\rig\\\\next.a7p\")", "JumpFile(\"C:\\\\rig\\\\next.a7p\")"});
  ScopedTrustMode refusing(1);
  EXPECT_TRUE(Run(0));
  EXPECT_TRUE(seen_.requests.empty());
  ASSERT_EQ(rig_.alerts.size(), 1u);
  EXPECT_NE(rig_.alerts[0].find("JumpFileReturn not allowed in non-trusting mode"), std::string::npos) << rig_.alerts[0];
  EXPECT_FALSE(Run(1)) << "a plain jump is no disk change";
  EXPECT_EQ(seen_.requests.size(), 1u);
}

TEST_F(JumpFunctions, QuitModesTwoAndThreeQuitAsOne) {
  // The first number is the mode passed on, the second whether to restart: Quit(3) gives "1 0" and
  // QuitRestart(3) gives "1 1". The quit is recorded during the step itself, without a
  // continuation.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Quit()", "quit 0 0"},       {"Quit(1)", "quit 1 0"},       {"Quit(2)", "quit 1 0"},
      {"Quit(3)", "quit 1 0"},      {"QuitRestart(0)", "quit 0 1"}, {"QuitRestart(3)", "quit 1 1"},
  };
  std::vector<std::string> probes;
  for (const auto& c : cases) probes.push_back(c.first);
  Build(probes);
  for (size_t i = 0; i < cases.size(); ++i) {
    seen_.calls.clear();
    EXPECT_FALSE(Run(i)) << cases[i].first << " stops the expression";
    EXPECT_EQ(seen_.calls, std::vector<std::string>{cases[i].second}) << cases[i].first;
  }
}

class Resume : public JumpFunctions {
 protected:
  void SetUp() override {
    // Build comes first because it installs the common fakes, to which the resume fakes are then
    // added.
    Build({"ResumeFile()", "r := ResumeFileName(\"C:\\\\rig\")"});
    FileSpec* folder = nullptr;
    ASSERT_EQ(FileSpecFromFolderText("C:\\rig", &folder), 0);
    // The display table only borrows this spec; the fixture keeps it in folder_ and frees it in
    // TearDown.
    Display().RecordsFolderSpec = folder;
    folder_ = folder;
    EngineServices& e = Engine();
    // Puts the file name on the spec it is given; with the records folder C:\rig this makes the
    // path in kResume.
    e.SetResumeFileName = [](FileSpec* spec) { FileSpecSetName(spec, "RESUME.a7p"); };
    e.ReplaceJumpStack = [](FileSpec* file) -> int32_t {
      g_seen->calls.push_back("stack from " + PathOf(file));
      return 1;
    };
    e.PopJumpReturn = [](FileSpec** caller, FileSpec** callee, char* text, int32_t) -> int32_t {
      *caller = SpecOf("C:\\rig\\caller.a7p");
      *callee = nullptr;
      // The popped text does not reach the jump: the expected call still shows "none" for the
      // variables.
      std::strcpy(text, "kept");
      return 1;
    };
    e.ReadResumeEntry = [](FileSpec*, FileSpec** top) -> int32_t {
      *top = SpecOf("C:\\rig\\caller.a7p");
      return 1;
    };
    // A real file is created, because the tests check on disk whether it was deleted.
    FileSpec* resume = SpecOf(kResume);
    ASSERT_EQ(FileCreate(resume), 0);
    FileSpecFree(resume);
  }
  void TearDown() override { FileSpecFree(folder_); }
  static constexpr const char* kResume = "C:\\rig\\RESUME.a7p";
  FileSpec* folder_ = nullptr;
};

TEST_F(Resume, ResumeFilePopsTheStackJumpsAndDeletesTheFile) {
  EXPECT_FALSE(Run(0));
  ASSERT_EQ(seen_.requests.size(), 1u);
  EXPECT_TRUE(Exists(kResume)) << "nothing happens before the step ends";
  Continue();
  // The stack is replaced before the jump, and the file is deleted only after the jump has
  // succeeded.
  EXPECT_EQ(seen_.calls, (std::vector<std::string>{"stack from C:\\rig\\RESUME.a7p",
                                                  "jump C:\\rig\\caller.a7p (none) none 8"}));
  EXPECT_FALSE(Exists(kResume));
}

TEST_F(Resume, TheResumeFileStaysWhenTheJumpFailsOrTheDiskMayNotChange) {
  seen_.jumpResult = 0;
  Run(0);
  Continue();
  EXPECT_TRUE(Exists(kResume)) << "the learner can still resume later";
  seen_.jumpResult = 1;
  {
    // Covers both the step and its continuation. The jump succeeds this time, so only the refused
    // deletion keeps the file.
    ScopedTrustMode refusing(1);
    Run(0);
    Continue();
  }
  EXPECT_TRUE(Exists(kResume)) << "deleting is refused while not trusting";
}

TEST_F(Resume, ResumeFileNameNamesThePieceOnTopOfTheStoredStack) {
  Run(1);
  // The stored entry is C:\rig\caller.a7p, but the function gives just the file name.
  EXPECT_EQ(rig_.Var("r"), "caller.a7p");
}

}  // namespace
