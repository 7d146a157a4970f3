/*
 * Runs WinMain with its start-up and shutdown steps replaced by recorders, to check their order,
 * what a failed step stops, and that shutdown runs once however the program ends. Recorder takes
 * the default tables, swaps each action for one that logs its name and answers by its rule, and
 * puts the result into Chains(), which WinMain then walks: early steps, channel, init, main,
 * message loop, shutdown, channel close. The log and the entry state are global, so a test that
 * looks at the log after several runs clears both before each one.
 */
#include "shell/main2_w.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/syserror.h"
#include "platform/message.h"
#include "platform/msgbox.h"
#include "platform/window.h"
#include "shell/mainwnd_w.h"
#include "shell/services.h"
#include "tests/support/services_fake.h"

namespace {

// The start-up and shutdown lists in their order.
const std::vector<std::string> kEarly = {"MemInitLimits",      "InitTextLocale", "InitSymbolDictionary",
                                         "ReadLocaleSettings", "FileSpecPoolCreate", "FileLayerInit"};
// Runs only after the channel class is registered and the channel connected. A failure here shows
// a different text from one in the main chain.
const std::vector<std::string> kInit = {"WindowListInit",   "InitTasks",         "ParseWizardCommandLine",
                                        "SetUpSettingsFile", "VideoWindowInit",   "BuildSysVarTable",
                                        "BuildSysFuncTable", "WorldTableAlloc",   "StyleTableInit",
                                        "LoadStemTables",    "InitObjectTables",  "InitDisplayColourCaps"};
const std::vector<std::string> kMain = {
    "NetFetchInit",         "CreateFontMapper",         "CharMapCreate",
    "StockFontsInit",       "RegisterAndCreateMainWindow", "MenuListInit",
    "SetUpSystemMenu",      "StartEngine",              "BitmapCacheInit",
    "RegisterBmpButtClass", "InitCursors",              "InitSystemButtonStyles",
    "InitPictureHandlers",  "RecordTablesInit",         "FrameMovieInit",
    "InitClock",            "LibraryLinksInit",         "OpenLibraryListInit",
    "RegisterDialogClasses", "RegisterThermometerClass", "ResetExternalLibraries",
    "QuickTimeFromProfile", "StartImageLibrary",        "QelStartup",
    "SetImageLibraryQelContext", "OleStartup",          "InitSoundModule",
    "NetProfInit",          "StartDvdLibrary"};
// Serves twice: as the expected order, and as the names that must each be logged exactly once
// after a failure or an internal error.
const std::vector<std::string> kShutdown = {
    "NetFetchShutdown",  "QuickTimeShutdown",    "FreeIniSpec",          "FreePieceMenuBar",
    "StockFontsFree",    "CloseSoundModule",     "FreeCursors",          "FreeSystemButtonStyles",
    "FreeTasks",         "FreeJumpStack",        "CloseAllRecordFiles",  "FreeSystemMenu",
    "DeleteCurrentPalette", "BitmapCacheFree",   "PrinterRelease",       "DeleteBackgroundBrush",
    "FreePictureHandlers", "MovieHostShutdown",  "ShutdownClock",        "OleShutdown",
    "FileLayerShutdown", "FreeStemTables",       "StyleTableFree",       "LibraryLinksShutdown",
    "WorldTableFree",    "StopDvdLibrary",       "StopImageLibrary",     "QelShutdown",
    "FileSpecPoolDestroy", "RestoreWindowMetrics", "CharMapDestroy",     "FreeFontMapper",
    "FreeObjectTables",  "FreeSymbolDictionary", "CloseInputQueue"};

// Filled by the recording steps as they run, so positions in it give the order of execution.
std::vector<std::string> g_log;

std::vector<std::string> Names(const std::vector<StartupStep>& steps) {
  std::vector<std::string> v;
  for (const StartupStep& s : steps) v.push_back(s.name);
  return v;
}

// The default tables with every step recording its name and succeeding by its rule, except the one named
// fail_at; throw_at raises an internal error there instead.
struct Recorder {
  // Left empty, fail_at and throw_at match no step, and the run succeeds.
  std::string fail_at;
  std::string throw_at;
  // Stands for the message loop; in a normal run its result becomes WinMain's.
  std::function<int32_t()> loop = [] { return 0; };

  // Only the actions change: names, order and rules stay those of the default tables, so WinMain
  // judges the recorded results as it would the real ones.
  void Install() {
    StartupTables t = DefaultStartupTables();
    for (auto* chain : {&t.early, &t.init, &t.main}) {
      for (StartupStep& s : *chain) {
        const std::string name = s.name;
        const StepRule rule = s.rule;
        // The steps read fail_at, throw_at and loop through this pointer when they run, not when
        // they are installed. The Recorder must therefore stay in place until WinMain returns.
        Recorder* self = this;
        s.run = [name, rule, self]() -> int32_t {
          // Logged before any error is raised, so a step that throws still counts as having run
          // once.
          g_log.push_back(name);
          if (name == self->throw_at) InternalError("%s", "step");
          const bool fail = name == self->fail_at;
          // Success is 0 under kZeroIsOk and 1 under the other rules; failure is 5 and 0. An
          // unchecked step named in fail_at thus returns 0, which the chain must ignore.
          return rule == StepRule::kZeroIsOk ? (fail ? 5 : 0) : (fail ? 0 : 1);
        };
      }
    }
    for (ShutdownStep& s : t.shutdown) {
      const std::string name = s.name;
      Recorder* self = this;
      s.run = [name, self] {
        g_log.push_back(name);
        if (name == self->throw_at) InternalError("%s", "shutdown");
      };
    }
    // For both channel calls 0 means success.
    t.entry.registerChannelClass = [] {
      g_log.push_back("ChannelRegisterClass");
      return 0;
    };
    t.entry.connectChannel = [](char*) {
      g_log.push_back("ChannelConnectFromCommandLine");
      return 0;
    };
    t.entry.notifyTarget = [](int32_t) { g_log.push_back("NotifyTargetWindow"); };
    t.entry.openPiece = [](const char*) { g_log.push_back("OpenPieceAtStartup"); };
    Recorder* self = this;
    t.entry.messageLoop = [self] {
      g_log.push_back("MessageLoop");
      return self->loop();
    };
    t.entry.closeChannel = [] { g_log.push_back("ChannelClose"); };
    // A test may replace single hooks in Chains() after this, but a later Install overwrites them.
    Chains() = t;
  }
};

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_test::ResetEntryState();
    shell_test::ResetMainWindowState();
    plat::test::ResetWindowSystem();
    plat::test::ResetMessageBoxes();
    plat::test::SetMessageBoxEcho(false);
    g_log.clear();
  }
  void TearDown() override { shell_test::ResetEntryState(); }

  // Installs the recorder anew, so a test that replaces a hook in Chains() calls Install and
  // WinMain itself instead.
  int32_t Run(Recorder& r) {
    r.Install();
    // An array rather than a literal, because WinMain takes a writable char pointer.
    char line[] = "piece.q7r";
    return WinMain(0, 0, line, plat::SW_SHOWNORMAL);
  }

  ScopedServices<ShellServices> shell_{Shell()};
};

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

size_t Count(const std::string& name) {
  size_t n = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (const auto& s : g_log) n += s == name;
  return n;
}

// This looks at the real tables, without a recorder: a step added, moved or renamed there must be
// changed in the lists above too.
TEST_F(EntryTest, DefaultTablesNameTheStepsInOrder) {
  const StartupTables t = DefaultStartupTables();
  EXPECT_EQ(Names(t.early), kEarly);
  EXPECT_EQ(Names(t.init), kInit);
  EXPECT_EQ(Names(t.main), kMain);
  std::vector<std::string> shutdown;
  for (const ShutdownStep& s : t.shutdown) shutdown.push_back(s.name);
  EXPECT_EQ(shutdown, kShutdown);
}

TEST_F(EntryTest, NormalRunTracesEveryChainOnceAndGivesTheQuitCode) {
  Recorder r;
  r.loop = [] { return 7; };
  EXPECT_EQ(Run(r), 7);
  // The channel calls stand between the early and init chains, and the channel is closed only
  // after the last shutdown step.
  const auto expected = Concat({kEarly, {"ChannelRegisterClass", "ChannelConnectFromCommandLine"}, kInit, kMain,
                                {"NotifyTargetWindow", "OpenPieceAtStartup", "MessageLoop"}, kShutdown,
                                {"ChannelClose"}});
  EXPECT_EQ(g_log, expected);
  EXPECT_TRUE(plat::test::ShownMessageBoxes().empty());
}

TEST_F(EntryTest, EarlyInitFailureRunsNoShutdown) {
  for (const std::string& step : {std::string("InitSymbolDictionary"), std::string("FileSpecPoolCreate"),
                                  std::string("FileLayerInit")}) {
    SCOPED_TRACE(step);
    shell_test::ResetEntryState();
    g_log.clear();
    Recorder r;
    r.fail_at = step;
    EXPECT_EQ(Run(r), 0);
    // The failing step is the last entry in the log, so neither later steps nor any part of
    // shutdown followed it.
    EXPECT_EQ(g_log.back(), step);
    EXPECT_EQ(Count("NetFetchShutdown"), 0u);
    EXPECT_EQ(Count("ChannelClose"), 0u);
  }
}

TEST_F(EntryTest, FailedStepStopsItsChainShowsTheLineAndShutsDownOnce) {
  std::vector<std::pair<std::string, const char*>> cases;
  // The text tells which chain failed: 250 for init and 281 for main. Every init step is expected
  // to be checked, while the unchecked steps of main are left to the next test.
  for (const StartupStep& s : DefaultStartupTables().init) cases.emplace_back(s.name, "main2_w, 250");
  for (const StartupStep& s : DefaultStartupTables().main)
    if (s.rule != StepRule::kUnchecked) cases.emplace_back(s.name, "main2_w, 281");
  for (const auto& [step, text] : cases) {
    SCOPED_TRACE(step);
    shell_test::ResetEntryState();
    plat::test::ResetMessageBoxes();
    plat::test::SetMessageBoxEcho(false);
    g_log.clear();
    Recorder r;
    r.fail_at = step;
    EXPECT_EQ(Run(r), 0);
    // Exactly one box, so the shutdown that follows a failure reports nothing more.
    ASSERT_EQ(plat::test::ShownMessageBoxes().size(), 1u);
    EXPECT_EQ(plat::test::ShownMessageBoxes()[0].text, text);
    // Nothing after the failing step of its chain ran, and the rest of start-up did not either.
    auto at = std::find(g_log.begin(), g_log.end(), step);
    // Also makes the next line's look at the following entry valid.
    ASSERT_NE(at, g_log.end());
    EXPECT_EQ(*(at + 1), "NetFetchShutdown");
    EXPECT_EQ(Count("MessageLoop"), 0u);
    for (const auto& name : kShutdown) EXPECT_EQ(Count(name), 1u) << name;
    EXPECT_EQ(g_log.back(), "ChannelClose");
  }
}

TEST_F(EntryTest, UncheckedStepsCannotFailTheChain) {
  for (const StartupStep& s : DefaultStartupTables().main) {
    if (s.rule != StepRule::kUnchecked) continue;
    SCOPED_TRACE(s.name);
    shell_test::ResetEntryState();
    g_log.clear();
    Recorder r;
    // Makes the step return 0, which would stop the chain under a checked rule; the loop must
    // still be reached.
    r.fail_at = s.name;
    Run(r);
    EXPECT_EQ(Count("MessageLoop"), 1u);
  }
}

TEST_F(EntryTest, ChannelClassOrConnectionFailureShutsDownWithoutABox) {
  // The first pass fails the class registration with -1, the second the connection with 2. Either
  // way no init step runs, yet the whole shutdown list and the channel close do.
  for (int which = 0; which < 2; ++which) {
    shell_test::ResetEntryState();
    g_log.clear();
    Recorder r;
    r.Install();
    if (which == 0) {
      // Replaced after Install, which would otherwise put the recording hook back.
      Chains().entry.registerChannelClass = [] { return -1; };
    } else {
      Chains().entry.connectChannel = [](char*) { return 2; };
    }
    char line[] = "";
    EXPECT_EQ(WinMain(0, 0, line, 1), 0);
    EXPECT_EQ(Count("WindowListInit"), 0u);
    EXPECT_EQ(Count("CloseInputQueue"), 1u);
    EXPECT_EQ(Count("ChannelClose"), 1u);
    EXPECT_TRUE(plat::test::ShownMessageBoxes().empty());
  }
}

TEST_F(EntryTest, InternalErrorInTheLoopStillShutsDownOnceAndClosesTheChannel) {
  Recorder r;
  // The return type is written out because the body has no return statement from which to deduce
  // it.
  r.loop = []() -> int32_t { InternalError("%s, %d", "loop", 1); };
  EXPECT_EQ(Run(r), 0);
  for (const auto& name : kShutdown) EXPECT_EQ(Count(name), 1u) << name;
  EXPECT_EQ(Count("ChannelClose"), 1u);
}

TEST_F(EntryTest, InternalErrorInsideShutdownGoesOnWithTheNextStep) {
  // An error in the first step used to re-enter the list forever; one in the middle skipped the records.
  for (const std::string& step : {std::string("NetFetchShutdown"), std::string("FreeTasks"),
                                  std::string("CloseInputQueue")}) {
    SCOPED_TRACE(step);
    shell_test::ResetEntryState();
    g_log.clear();
    Recorder r;
    r.throw_at = step;
    r.loop = [] { return 3; };
    // The loop gave 3, but an internal error during shutdown turns the exit code into 0.
    EXPECT_EQ(Run(r), 0);
    for (const auto& name : kShutdown) EXPECT_EQ(Count(name), 1u) << name;
    EXPECT_EQ(Count("ChannelClose"), 1u);
  }
}

TEST_F(EntryTest, EndSessionShutsDownOnceWithTheNormalExit) {
  Recorder r;
  r.loop = [] {
    // WM_ENDSESSION with a true wParam, as Windows ends.
    MainWndProc(0, plat::WM_ENDSESSION, 1, 0);
    // The second message and the entry's own shutdown call both find the list already run, so each
    // step still counts once.
    MainWndProc(0, plat::WM_ENDSESSION, 1, 0);
    return 0;
  };
  EXPECT_EQ(Run(r), 0);
  for (const auto& name : kShutdown) EXPECT_EQ(Count(name), 1u) << name;
  // The list ran inside the loop, before the entry's own call.
  EXPECT_LT(std::find(g_log.begin(), g_log.end(), "NetFetchShutdown") - g_log.begin(),
            std::find(g_log.begin(), g_log.end(), "ChannelClose") - g_log.begin());
}

TEST_F(EntryTest, IgnoredCommandLineOpensWithAnEmptyText) {
  for (bool ignore : {false, true}) {
    shell_test::ResetEntryState();
    Recorder r;
    r.Install();
    // Static, so the hook can write to it without a capture; it also keeps its value from one pass
    // to the next.
    static std::string opened;
    Chains().entry.openPiece = [](const char* line) { opened = line; };
    // Bit 8 makes WinMain ignore the command line; 0x400 is set in both passes, giving 0x400 and
    // then 0x500.
    Shell().RuntimeFlagsB = ignore ? (0x400u | (1u << 8)) : 0x400u;
    char line[] = "lesson.q7r";
    WinMain(0, 0, line, 1);
    // The piece is opened in both passes. Were the hook skipped for an ignored line, opened would
    // still hold lesson.q7r from the first pass.
    EXPECT_EQ(opened, ignore ? "" : "lesson.q7r");
  }
}

TEST_F(EntryTest, QuickTimeAskedOnceUnlessTheSettingsSayNo) {
  // Both are static so that the hooks below can reach them without a capture.
  static const char* setting = nullptr;
  static int starts = 0;
  ScopedServices<ModulesServices> modules(Modules());
  modules->QuickTimeStartup = []() -> int32_t {
    ++starts;
    return 0;  // not installed here
  };
  struct Case {
    const char* value;
    int starts;
  };
  // NO is matched in either case. A missing setting and any other value tried here let the start
  // go ahead.
  for (const Case& c : {Case{"NO", 0}, Case{"no", 0}, Case{nullptr, 1}, Case{"yes", 1}}) {
    SCOPED_TRACE(c.value ? c.value : "(missing)");
    shell_test::ResetEntryState();
    starts = 0;
    setting = c.value;
    Shell().ProfileGetString = [](char* buffer, int32_t size, const char*, const char* key, const char* def) {
      // A missing setting, or another key, gets the caller's default, as a real settings file
      // would give.
      const char* v = std::strcmp(key, "QuickTime") == 0 && setting ? setting : def;
      std::snprintf(buffer, static_cast<size_t>(size), "%s", v);
      return static_cast<int32_t>(std::strlen(buffer));
    };
    // The entry installs the shell's own settings reader; call the step directly.
    QuickTimeFromProfile();
    // The second call must not start it again, even though the first start failed.
    QuickTimeFromProfile();
    QuickTimeShutdown();
    EXPECT_EQ(starts, c.starts);
    // The state ends as 1 in all four cases, whether the setting refused the start or the start
    // itself failed.
    EXPECT_EQ(shell_test::QuickTimeState(), 1);
  }
}

// The program name is dropped and the rest joined by spaces. An argument is quoted when it is
// empty or holds a space or a quote; an inner quote gets a backslash, while the backslashes of a
// path stay single.
TEST(CommandLine, ArgumentsJoinedAndQuoted) {
  struct Case {
    std::vector<const char*> argv;
    const char* line;
  };
  const Case cases[] = {
      {{"runq7w32"}, ""},
      {{"runq7w32", "/PARENT", "65552"}, "/PARENT 65552"},
      {{"runq7w32", "C:\\My Pieces\\a.q7r"}, "\"C:\\My Pieces\\a.q7r\""},
      {{"runq7w32", ""}, "\"\""},
      {{"runq7w32", "say\"hi\""}, "\"say\\\"hi\\\"\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommandLineFromArguments(static_cast<int>(c.argv.size()), c.argv.data()), c.line);
  }
}

}  // namespace
