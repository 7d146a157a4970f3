// Jumps out to other programs on the spawn recorder: what starts (argument vectors only, in the working
// folder's host path), what the learner sees when nothing may start, the locate loop, printing, and the
// refusals while not trusting.
#include "engine/jumpout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/fspglue.h"
#include "base/node.h"
#include "engine/services.h"
#include "expr/ev_sfunc.h"
#include "platform/fs.h"
#include "platform/ipc.h"
#include "platform/shellexec.h"
#include "platform/vinstall.h"
#include "shell/services.h"
#include "tests/support/engine_rig.h"
#include "tests/support/file_channel_fake.h"

namespace {

using q7test::EngineRig;
using Argv = std::vector<std::string>;

// The hooks that SetUp installs capture nothing, so they reach this record through g_seen. The
// test body sets answer before a jump and reads the rest afterwards.
struct Seen {
  std::vector<KernelRequest> requests;
  std::vector<std::string> located;  // the names the learner was asked to locate
  std::string answer;                // the path the learner chooses; "" cancels
  int closes = 0;
};
// Points at the running test's Seen from SetUp until TearDown. The hooks use it without a null
// check, so they must not be called outside that span.
Seen* g_seen = nullptr;

// Puts hooks in front of the kernel, the main window and the file dialog, so that a jump can be
// followed from the function call to the recorded spawn. Each test writes its settings first, then
// calls Jump, then compares spawns, alerts, located names and closes.
class JumpOut : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint16_t root = rig_.Builder().Root(kNodeMap, "Root");
    rig_.CalcIcon(root, "Probe", "");
    ASSERT_EQ(rig_.Open(), 0);
    probe_ = rig_.Icon("Probe");
    plat::CreateDirectoryA("C:\\rig\\jo", nullptr);
    // The files stay empty, as nothing is written before the handle is closed. The second name
    // holds a space, a semicolon, a dollar sign, an ampersand and quotes, which a shell would act
    // on. Neither other.exe nor gone.txt is made here; tests below name both.
    for (const char* f : {"C:\\rig\\jo\\doc.txt", "C:\\rig\\jo\\my notes; $(id) &'1'.txt", "C:\\rig\\jo\\viewer.exe"}) {
      plat::HANDLE h = plat::CreateFileA(f, plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS, 0, 0);
      plat::CloseHandle(h);
    }
    folder_ = installation_host("C:\\rig\\jo");
    // The settings file lies beside the working folder, not in it.
    settings_ = folder_ + "/../vinstall-test.ini";
    const char* old = std::getenv("Q7W_VINSTALL");
    // Tells a variable that was not set from one that was set to an empty string, so that TearDown
    // can put back either state. The text is copied before setenv because that call may invalidate
    // the pointer from getenv.
    had_settings_ = old != nullptr;
    if (old) old_settings_ = old;
    setenv("Q7W_VINSTALL", settings_.c_str(), 1);
    engine_ = std::make_unique<ScopedServices<EngineServices>>(Engine());
    shell_ = std::make_unique<ScopedServices<ShellServices>>(Shell());
    g_seen = &seen_;
    // Keeps a copy and runs nothing. Jump calls the copies once the system function has returned,
    // which leaves the post and its effect separately visible.
    Engine().PostKernelRequest = [](const KernelRequest* r) { g_seen->requests.push_back(*r); };
    Shell().PostCloseMainWindow = []() -> int32_t { return ++g_seen->closes; };
    // Plays the learner in the file dialog. An empty answer returns 0 for cancel; otherwise 1 is
    // returned only when the path could be turned into a file spec in request->chosen.
    Shell().ChooseFile = [](FileDialogRequest* request, const char* name) -> int32_t {
      g_seen->located.push_back(name ? name : "");
      if (g_seen->answer.empty()) return 0;
      return FileSpecFromPath(g_seen->answer.c_str(), &request->chosen) == 0 ? 1 : 0;
    };
    // Mode 0 is the setting under which jumps go through here; the last JumpOut test switches to 1
    // to get the refusals.
    channel_.SetTrustMode(0);
  }
  void TearDown() override {
    if (had_settings_)
      setenv("Q7W_VINSTALL", old_settings_.c_str(), 1);
    else
      unsetenv("Q7W_VINSTALL");
    std::remove(settings_.c_str());
    g_seen = nullptr;
  }
  // Gives the host path without a closing slash, which is why callers append "/doc.txt". A path
  // that does not resolve gives an empty string.
  static std::string installation_host(const char* win) {
    plat::vinstall::HostPath hp;
    return plat::vinstall::Resolve(win, &hp) == 0 ? hp.full() : "";
  }
  // Replaces the whole file. The stream is a temporary that is closed at the end of the statement,
  // so the text is on disk before the next Jump.
  void Settings(const std::string& text) { std::ofstream(settings_) << text; }

  // Calls the function as a piece does and runs what it posted for after the step.
  void Jump(const char* function, const std::vector<std::string>& args) {
    std::vector<Value> argv(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      ClearValue(&argv[i]);
      SetValueText(&argv[i], args[i].c_str());
    }
    Value out;
    ClearValue(&out);
    // Drops what an earlier call posted, which would otherwise run a second time in the loop
    // below. It also lets a test read seen_.requests as the result of this call alone.
    seen_.requests.clear();
    CallSysFunc(probe_, SysFuncIdByName(function), static_cast<int>(argv.size()), argv.data(), &out);
    // The arguments are freed before the posted requests run, so a request has to carry its own
    // copy of the names it needs.
    for (Value& v : argv) FreeValue(&v);
    for (const KernelRequest& r : seen_.requests) {
      // A failure here leaves only Jump; the calling test goes on to its own checks.
      ASSERT_EQ(r.kind, kKernelRequestCall);
      r.function(r.functionArgument);
    }
  }

  // Members are destroyed in reverse order, so both service scopes end before the spawn recorder,
  // the channel fake and the rig go.
  EngineRig rig_;
  FileChannelFake channel_;
  plat::ipc::test::SpawnRecorder spawns_;
  std::unique_ptr<ScopedServices<EngineServices>> engine_;
  std::unique_ptr<ScopedServices<ShellServices>> shell_;
  Seen seen_;
  uint32_t probe_ = 0;
  std::string folder_, settings_, old_settings_;
  bool had_settings_ = false;
};

// The key is written Viewer.EXE while the tests ask for viewer.exe or plain viewer, so a match
// must depend on neither case nor extension. The value's own argument comes before the document in
// the started vector.
constexpr const char* kPrograms = "[Programs]\nViewer.EXE = /opt/view/bin/viewer --read-only\n";

TEST_F(JumpOut, OnlyListedProgramsStartWithTheDocumentAsOneArgument) {
  Settings(kPrograms);
  // An opener is there for the whole table, so the two refused programs also show that an unlisted
  // name is not passed on to the desktop instead.
  plat::test::ScopedDocumentOpener opener("/usr/bin/xdg-open");
  struct Case {
    const char* what;
    const char* function;
    std::vector<std::string> args;
    std::vector<Argv> started;
    const char* alert;  // null: none
    // A close is expected only for JumpOut when something started: the unlisted program leaves the
    // count at 0, and so does JumpOutReturn even on success.
    int closes;
  } cases[] = {
      {"listed, returning", "JumpOutReturn", {"C:\\rig\\jo\\viewer.exe", "C:\\rig\\jo\\doc.txt"},
       {{"/opt/view/bin/viewer", "--read-only", folder_ + "/doc.txt"}}, nullptr, 0},
      {"listed, named without extension", "JumpOutReturn", {"C:\\rig\\jo\\viewer", "C:\\rig\\jo\\doc.txt"},
       {{"/opt/view/bin/viewer", "--read-only", folder_ + "/doc.txt"}}, nullptr, 0},
      {"a document name is one argument whatever it holds", "JumpOutReturn",
       {"C:\\rig\\jo\\viewer.exe", "C:\\rig\\jo\\my notes; $(id) &'1'.txt"},
       {{"/opt/view/bin/viewer", "--read-only", folder_ + "/my notes; $(id) &'1'.txt"}}, nullptr, 0},
      {"listed, quitting", "JumpOut", {"C:\\rig\\jo\\viewer.exe"}, {{"/opt/view/bin/viewer", "--read-only"}}, nullptr,
       1},
      {"unlisted", "JumpOut", {"C:\\rig\\jo\\other.exe"}, {}, "Unable to execute due to shell error: 31.", 0},
      {"a command line in the name is only a name", "JumpOutReturn", {"C:\\rig\\jo\\viewer.exe & rm -rf ~.exe"}, {},
       "Unable to execute due to shell error: 31.", 0},
      {"a document alone opens with the desktop's opener", "JumpOut", {"", "C:\\rig\\jo\\doc.txt"},
       {{"/usr/bin/xdg-open", folder_ + "/doc.txt"}}, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    spawns_.spawns.clear();
    // Spawns are cleared for each case, but alerts and closes pile up over the table and are
    // compared as differences.
    const size_t alerts = rig_.alerts.size();
    const int closes = seen_.closes;
    Jump(c.function, c.args);
    // Has to be fatal, because the loop below indexes the recorded spawns by the expected count.
    ASSERT_EQ(spawns_.spawns.size(), c.started.size());
    for (size_t i = 0; i < c.started.size(); ++i) {
      EXPECT_EQ(spawns_.spawns[i].argv, c.started[i]);
      EXPECT_EQ(spawns_.spawns[i].folder, folder_);
    }
    if (c.alert) {
      ASSERT_EQ(rig_.alerts.size(), alerts + 1);
      EXPECT_EQ(rig_.alerts.back(), c.alert);
    } else {
      EXPECT_EQ(rig_.alerts.size(), alerts);
    }
    EXPECT_EQ(seen_.closes - closes, c.closes);
  }
}

// Covers the document-only forms, where the program name is empty. For the last case, the
// extension of doc.txt picks the txt entry, its value splits into /usr/bin/lp, -o and x, and the
// document's host path is added as the fourth argument.
TEST_F(JumpOut, ADocumentWithoutOpenerAndPrintingWithoutAnEntryShowTheShellError) {
  struct Case {
    const char* what;
    const char* settings;
    const char* opener;
    const char* function;
    std::vector<std::string> args;
    Argv started;  // empty: nothing
  } cases[] = {
      {"no opener installed", kPrograms, "", "JumpOut", {"", "C:\\rig\\jo\\doc.txt"}, {}},
      {"print without [Print]", kPrograms, "/usr/bin/xdg-open", "JumpPrintReturn", {"", "C:\\rig\\jo\\doc.txt"}, {}},
      {"print through the extension's entry", "[Print]\ntxt=/usr/bin/lp -o x\n", "", "JumpPrintReturn",
       {"", "C:\\rig\\jo\\doc.txt"}, {"/usr/bin/lp", "-o", "x", folder_ + "/doc.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings(c.settings);
    // An empty path stands for a desktop without an opener. The print entry works in that state,
    // so printing does not depend on the opener.
    plat::test::ScopedDocumentOpener opener(c.opener);
    spawns_.spawns.clear();
    const size_t alerts = rig_.alerts.size();
    Jump(c.function, c.args);
    if (c.started.empty()) {
      EXPECT_TRUE(spawns_.spawns.empty());
      ASSERT_EQ(rig_.alerts.size(), alerts + 1);
      EXPECT_EQ(rig_.alerts.back(), "Unable to execute due to shell error: 31.");
    } else {
      ASSERT_EQ(spawns_.spawns.size(), 1u);
      EXPECT_EQ(spawns_.spawns[0].argv, c.started);
      EXPECT_EQ(rig_.alerts.size(), alerts);
    }
    // The counter is not reset between cases: a JumpOut that fails must leave the window open, and
    // JumpPrintReturn does not close it either way.
    EXPECT_EQ(seen_.closes, 0);
  }
}

TEST_F(JumpOut, TheLearnerLocatesWhatIsNotAProgramOrNotThere) {
  Settings(kPrograms);
  // A text file given as the program is not started: the learner is asked for the program.
  seen_.answer = "C:\\rig\\jo\\viewer.exe";
  Jump("JumpOutReturn", {"C:\\rig\\jo\\doc.txt"});
  // The learner is shown the bare file name, without its folder.
  EXPECT_EQ(seen_.located, std::vector<std::string>{"doc.txt"});
  ASSERT_EQ(spawns_.spawns.size(), 1u);
  EXPECT_EQ(spawns_.spawns[0].argv, (Argv{"/opt/view/bin/viewer", "--read-only"}));
  // A document that is not there: asked once, cancelled, nothing starts and nothing is said.
  seen_.located.clear();
  seen_.answer.clear();
  spawns_.spawns.clear();
  const size_t alerts = rig_.alerts.size();
  // With an opener present, the empty spawn list below comes from the missing document and the
  // cancelled dialog, not from a desktop that could open nothing.
  plat::test::ScopedDocumentOpener opener("/usr/bin/xdg-open");
  Jump("JumpOut", {"", "C:\\rig\\jo\\gone.txt"});
  EXPECT_EQ(seen_.located, std::vector<std::string>{"gone.txt"});
  EXPECT_TRUE(spawns_.spawns.empty());
  EXPECT_EQ(rig_.alerts.size(), alerts);
  EXPECT_EQ(seen_.closes, 0);
}

TEST_F(JumpOut, NotTrustingNothingIsPosted) {
  Settings(kPrograms);
  channel_.SetTrustMode(1);
  for (const char* f : {"JumpOut", "JumpOutReturn", "JumpPrintReturn"}) {
    SCOPED_TRACE(f);
    const size_t alerts = rig_.alerts.size();
    // The program is listed and both files exist, the same pair that starts in the first test, so
    // the trust mode alone makes the difference.
    Jump(f, {"C:\\rig\\jo\\viewer.exe", "C:\\rig\\jo\\doc.txt"});
    // The refusal comes before anything is posted, not when the request runs.
    EXPECT_TRUE(seen_.requests.empty());
    ASSERT_EQ(rig_.alerts.size(), alerts + 1);
    // Looks for a part of the text, so the alert may say more around it.
    EXPECT_NE(rig_.alerts.back().find(std::string("Function ") + f + " not allowed"), std::string::npos);
  }
  EXPECT_TRUE(spawns_.spawns.empty());
}

// Blanks and tabs in any number separate arguments, and double quotes hold one together, so a
// quoted empty pair still gives an empty argument. Refused are a program without a full path, a
// quote that is not closed, and an empty value.
TEST(ProgramList, ValuesSplitIntoArgumentVectors) {
  struct Row {
    const char* value;
    bool ok;
    Argv argv;
  } rows[] = {
      {"/usr/bin/gedit", true, {"/usr/bin/gedit"}},
      {"/usr/bin/gedit  --new-window\t-s", true, {"/usr/bin/gedit", "--new-window", "-s"}},
      {"\"/opt/My App/run\" \"two words\" \"\"", true, {"/opt/My App/run", "two words", ""}},
      {"/bin/sh -c \"rm -rf ~\"", true, {"/bin/sh", "-c", "rm -rf ~"}},
      {"gedit", false, {}},
      {"\"/usr/bin/gedit", false, {}},
      {"", false, {}},
  };
  for (const Row& r : rows) {
    Argv argv;
    EXPECT_EQ(plat::shellexec::SplitArguments(r.value, &argv), r.ok) << r.value;
    // Checked for refused rows too: their expected vector is empty, so a failed split must not
    // leave half a result behind.
    EXPECT_EQ(argv, r.argv) << r.value;
  }
}

}  // namespace
