// The DVD functions against a logging DVD module, and with the library absent.
#include "expr/sfdvd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/node.h"
#include "modules/services.h"
#include "shell/services.h"
#include "tests/support/calc_run.h"
#include "tests/support/engine_rig.h"
#include "tests/support/services_fake.h"

namespace {

using q7test::EngineRig;

// The fake module functions capture nothing, so what they record lives at namespace scope. SetUp
// empties both before each test, since fixture objects are new per test but these are not.
std::vector<std::string> g_calls;
int32_t g_volume;

void Log(const std::string& s) { g_calls.push_back(s); }

class DvdFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_volume = 0;
    const uint16_t root = rig_.Builder().Root(kNodeMap);
    rig_.CalcIcon(root, "Scratch", "x := 0");
    rig_.Variable("x");
    ASSERT_EQ(rig_.Open(), 0);
    ModulesServices& m = *modules_;
    // The comma expression logs first and then yields 1, the success value that DVDAction hands
    // back as "1".
    m.DvdPlay = []() -> int32_t { return Log("play"), 1; };
    m.DvdPause = []() -> int32_t { return Log("pause"), 1; };
    m.DvdEnd = [](uint32_t) -> int32_t { return Log("end"), 1; };
    // The value is kept as well as logged, so a later DVDGetVolume reads back what the module was
    // last sent.
    m.DvdSetVolume = [](int32_t v) -> int32_t { return Log("volume " + std::to_string(v)), g_volume = v, 1; };
    m.DvdGetVolume = []() -> int32_t { return g_volume; };
    // The numbers are logged without separators, which stays unambiguous only while the tests pass
    // single digits: 1, 2, 3, 4 gives "time 1234".
    m.DvdPlayTime = [](int32_t a, int32_t b, int32_t c, int32_t d) -> int32_t {
      return Log("time " + std::to_string(a) + std::to_string(b) + std::to_string(c) + std::to_string(d)), 1;
    };
    m.DvdPlayTimeTo = [](int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g) -> int32_t {
      return Log("time to " + std::to_string(a) + std::to_string(b) + std::to_string(c) + std::to_string(d) +
                 std::to_string(e) + std::to_string(f) + std::to_string(g)),
             1;
    };
    // The window handle is left out of the log. The quotes around the text make an empty one
    // visible as ''.
    m.DvdCreate = [](plat::HWND, int32_t l, int32_t t, int32_t w, int32_t h, const char* text) -> int32_t {
      return Log("create " + std::to_string(l) + " " + std::to_string(t) + " " + std::to_string(w) + " " +
                 std::to_string(h) + " '" + text + "'"),
             1;
    };
    m.DvdPlayChapter = [](int32_t c) -> int32_t { return Log("chapter " + std::to_string(c)), 1; };
    // The title comes first in the parameters but second in the log line, so title 2 and chapter 3
    // read "chapter 3 of 2".
    m.DvdPlayChapterInTitle = [](int32_t t, int32_t c) -> int32_t {
      return Log("chapter " + std::to_string(c) + " of " + std::to_string(t)), 1;
    };
    // Fills the caller's buffer with three bytes, the terminating zero included.
    m.DvdGetDrive = [](char* b) -> int32_t { return b[0] = 'E', b[1] = ':', b[2] = 0, 1; };
    // 7.5 is exact in binary, so its text has no rounding digits.
    m.DvdDirectX = []() -> float { return 7.5f; };
  }

  std::string Eval(const std::string& e) { return q7test::EvalCalcExpression(rig_.Icon("Scratch"), e); }

  EngineRig rig_;
  ScopedServices<ModulesServices> modules_{Modules()};
  ScopedServices<ShellServices> shell_{Shell()};
};

// Upper and mixed case both reach the module. An action with no match, #Eject, gives 0 and must
// leave no entry in the log.
TEST_F(DvdFunctions, ActionsByLowerCasedSymbolName) {
  EXPECT_EQ(Eval("DVDAction(#Play)"), "1");
  EXPECT_EQ(Eval("DVDAction(#PAUSE)"), "1");
  EXPECT_EQ(Eval("DVDAction(#End)"), "1");
  EXPECT_EQ(Eval("DVDAction(#Eject)"), "0");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"play", "pause", "end"}));
}

// The module gets 100 minus the level held to 0..100, and reading back inverts again. Level 30 is
// sent as 70 and reads as 30; 150 counts as 100 and is sent as 0.
TEST_F(DvdFunctions, VolumeIsSentInvertedAndClampedAndReadBack) {
  const struct {
    const char* level;
    const char* sent;
    const char* readBack;
  } cases[] = {{"150", "volume 0", "100"}, {"-5", "volume 100", "0"}, {"30", "volume 70", "30"}};
  for (const auto& c : cases) {
    g_calls.clear();
    Eval(std::string("DVDSetVolume(") + c.level + ")");
    EXPECT_EQ(g_calls, (std::vector<std::string>{c.sent})) << c.level;
    EXPECT_EQ(Eval("DVDGetVolume()"), c.readBack) << c.level;
  }
  // Set directly, because DVDSetVolume stores only values from 0 to 100.
  g_volume = 250;
  EXPECT_EQ(Eval("DVDGetVolume()"), "0") << "a module value above 100";
  g_volume = -3;
  EXPECT_EQ(Eval("DVDGetVolume()"), "100") << "below 0 counts as 0";
}

// Five or six arguments are not an error: the extra ones are dropped and the four-number call is
// made.
TEST_F(DvdFunctions, PlaytimeUsesFourArgumentsUnlessGivenSeven) {
  Eval("DVDPlaytime(1, 2, 3, 4)");
  Eval("DVDPlaytime(1, 2, 3, 4, 5)");
  Eval("DVDPlaytime(1, 2, 3, 4, 5, 6)");
  Eval("DVDPlaytime(1, 2, 3, 4, 5, 6, 7)");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"time 1234", "time 1234", "time 1234", "time to 1234567"}));
}

TEST_F(DvdFunctions, CreateFillsThePresentationWindowBelowItsMenuBar) {
  // Static, so that the lambda can read it without a capture and the test can switch the bar
  // between calls.
  static int32_t menuBar;
  Shell().IsMenuBarShown = []() -> int32_t { return menuBar; };
  menuBar = 1;
  // With the bar shown the top moves to 21, while the height stays the full window height.
  EXPECT_EQ(Eval("DVDCreate()"), "1");
  menuBar = 0;
  Eval("DVDCreate()");
  Eval("DVDCreate(5, 6)");
  // A height of 0 discards the given width of 100 too: both sizes fall back to the window's.
  Eval("DVDCreate(5, 6, 100, 0)");
  Eval("DVDCreate(5, 6, 100, 80, \"disc\")");
  const std::string w = std::to_string(EngineRig::kWidth), h = std::to_string(EngineRig::kHeight);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"create 0 21 " + w + " " + h + " ''", "create 0 0 " + w + " " + h + " ''",
                                               "create 5 6 " + w + " " + h + " ''", "create 5 6 " + w + " " + h + " ''",
                                               "create 5 6 100 80 'disc'"}));
}

TEST_F(DvdFunctions, ChapterOfTitleZeroIsOfTheCurrentTitle) {
  Eval("DVDPlayChapter(0, 3)");
  Eval("DVDPlayChapter(2, 3)");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"chapter 3", "chapter 3 of 2"}));
}

// The argument names drive D: and the module answers E:, so the result can only have come from the
// module.
TEST_F(DvdFunctions, DriveAndDirectXFromTheModule) {
  EXPECT_EQ(Eval("DVDGetDrive(\"D:/video\")"), "E:");
  EXPECT_EQ(Eval("DVDDirectX()"), "7.5");
}

TEST_F(DvdFunctions, WithoutTheLibraryEverythingGivesZero) {
  *modules_ = ModulesServices();
  for (const char* call : {"DVDAction(#play)", "DVDSetVolume(10)", "DVDCreate()", "DVDNumTitles()",
                           "DVDNumChapters(1)", "DVDPlayChapter(1, 1)", "DVDMute(1)"})
    EXPECT_EQ(Eval(call), "0") << call;
  EXPECT_EQ(Eval("DVDGetVolume()"), "100") << "the absent module's 0 reads as full volume";
  EXPECT_EQ(Eval("DVDDirectX()"), "0");
  EXPECT_EQ(Eval("DVDGetDrive(\"D:/video\")"), "D:/video") << "a copy of the argument";
}

}  // namespace
