// Transitions from Kivo module files, through the Kivo system's start-up: the registry finds a module's
// class by its symbol, and running it drives the module's actor over two memory DCs (begin, a step per
// band, finish) so that the area ends with the source's pixels; its saved settings reach the instance; an
// Escape still finishes it, and a failing begin gives 0 for the plain copy.
#include "modules/kivotrans.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/mem32_w.h"
#include "display/transext.h"
#include "display/transit.h"
#include "modules/kivosystem.h"
#include "modules/services.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/gdi.h"
#include "platform/input.h"
#include "platform/module.h"
#include "platform/vinstall.h"
#include "platform/window.h"
#include "tests/support/plain_window.h"
#include "tests/support/services_fake.h"

namespace fs = std::filesystem;

namespace {

// An 8 x 8 source: a colour per pair of rows, so a band copied to the wrong place shows.
constexpr char kSource[] =
    "rrrrrrrr\nrrrrrrrr\ngggggggg\ngggggggg\nbbbbbbbb\nbbbbbbbb\nyyyyyyyy\nyyyyyyyy";
constexpr char kBlank[] =
    "........\n........\n........\n........\n........\n........\n........\n........";
// The area {left 1, top 2, right 7, bottom 6} of the source over a blank screen.
constexpr char kAreaShown[] =
    "........\n........\n.gggggg.\n.gggggg.\n.bbbbbb.\n.bbbbbb.\n........\n........";
const plat::RECT kArea{1, 2, 7, 6};

class KivoTransitions : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::UseVirtualClock(true);
    plat::test::SetClock(5000);
    plat::test::SetClockAutoAdvance(1);
    for (const char* d : {"C:\\APP", "C:\\APP\\KIVOS"}) plat::CreateDirectoryA(d, nullptr);
    plat::test::SetModuleFolders({inst_.Host("C:\\APP\\KIVOS")});
    log_ = inst_.base() + "/kivo.log";
    setenv("Q7_KIVO_TEST_LOG", log_.c_str(), 1);
    KivoFolderIo& io = KivoFolderCalls();
    io.ProgramFolder = [](char* b, int32_t n) -> int32_t {
      snprintf(b, static_cast<size_t>(n), "%s", "C:\\APP");
      return 0;
    };
    io.TrustMode = []() -> int32_t { return 1; };  // no cache file
    InstallKivoServices();
    InstallExtensionTransitionServices();
    TransitionRegistryConstruct();
    plat::test::ResetGdi();
    source_bm_ = plat::test::BitmapFromArt(kSource);
    screen_bm_ = plat::test::BitmapFromArt(kBlank);
    source_ = plat::CreateCompatibleDC(0);
    screen_ = plat::CreateCompatibleDC(0);
    plat::SelectObject(source_, source_bm_);
    plat::SelectObject(screen_, screen_bm_);
  }
  void TearDown() override {
    QelShutdown();
    ResetKivoFolderCalls();
    plat::test::SetModuleFolders({});
    unsetenv("Q7_KIVO_TEST_LOG");
    plat::DeleteDC(source_);
    plat::DeleteDC(screen_);
    plat::DeleteObject(source_bm_);
    plat::DeleteObject(screen_bm_);
    plat::test::ResetGdi();
    plat::test::SetClockAutoAdvance(0);
    plat::test::UseVirtualClock(false);
    plat::test::ResetWindowSystem();
  }
  void Start(std::initializer_list<const char*> modules) {
    for (const char* m : modules)
      fs::copy_file(std::string(Q7_KIVO_TEST_MODULES) + "/" + m + ".K32",
                    inst_.Host("C:\\APP\\KIVOS") + "/" + m + ".K32", fs::copy_options::overwrite_existing);
    ASSERT_EQ(QelStartup(), kQelOk);
  }
  // The module's log lines from begin on.
  std::vector<std::string> ActorLog() {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    bool on = false;
    for (std::string line; std::getline(in, line);) {
      on = on || line.find(" begin") != std::string::npos;
      if (on && line.find(" ctor") == std::string::npos && line.find(" dtor") == std::string::npos)
        lines.push_back(line);
    }
    return lines;
  }
  int32_t Run(const char* name, TransitionParams* p) {
    return RunExtensionTransition(FindExtensionTransition(name), screen_, source_, kArea, 0, 63, p);
  }
  // A carried return transition naming symbol, with smoothness 3 and the settings bytes.
  static void Carry(const char* symbol, std::vector<uint8_t> settings) {
    TransitionCarryBlock b;
    ASSERT_EQ(LockTransitionTable(&b), 1);
    b.valid = 1;
    b.smoothness = 3;
    std::snprintf(b.symbol, sizeof b.symbol, "%s", symbol);
    if (!settings.empty()) {
      b.settings = MemNewCopy(settings.data(), static_cast<int32_t>(settings.size()));
      b.length = static_cast<uint32_t>(settings.size());
    }
    UnlockTransitionTable(b);
  }
  std::string Screen() { return plat::test::Art(screen_bm_); }

  plat::test::TempInstallation inst_;
  std::string log_;
  ScopedServices<ModulesServices> modules_{Modules()};
  ScopedServices<DisplayServices> display_{Display()};
  plat::HBITMAP source_bm_ = 0, screen_bm_ = 0;
  plat::HDC source_ = 0, screen_ = 0;
};

TEST_F(KivoTransitions, AModulesTransitionIsFoundByItsSymbolAndShowsTheSourceBandByBand) {
  Start({"wipe", "alpha"});
  ASSERT_EQ(ExtensionTransitionCount(), 1) << "only the class registered as a transition";
  EXPECT_STREQ(ExtensionTransitionSymbol(1), "wipeTransition");
  EXPECT_EQ(FindExtensionTransition("WIPETRANSITION"), 1) << "without regard to case";
  EXPECT_EQ(FindExtensionTransition("wipe"), 0);

  TransitionParams p;
  p.smoothness = 4;
  EXPECT_NE(Run("wipeTransition", &p), 0);
  EXPECT_EQ(Screen(), kAreaShown) << "the area, and nothing around it";
  const std::vector<std::string> log = ActorLog();
  ASSERT_EQ(log.size(), 6u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[0], "wipe begin 4 0");
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(log[i].rfind("wipe step ", 0), 0u) << log[i];
  EXPECT_EQ(log[5], "wipe finish");
}

TEST_F(KivoTransitions, TwoModulesNamingOneTransitionInDifferentCaseLeaveOneEntry) {
  Start({"wipe", "twin"});
  ASSERT_EQ(ExtensionTransitionCount(), 1);
  EXPECT_EQ(FindExtensionTransition("WipeTransition"), 1);
  TransitionParams p;
  EXPECT_NE(Run("WipeTransition", &p), 0);
  EXPECT_EQ(Screen(), kAreaShown);
}

TEST_F(KivoTransitions, ALongSymbolIsMatchedOnItsFirst31Characters) {
  Start({"longname"});
  const std::string name = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdeFGHIJ";  // 36 characters
  ASSERT_EQ(ExtensionTransitionCount(), 1);
  EXPECT_EQ(std::string(ExtensionTransitionSymbol(1)), name.substr(0, 31));
  EXPECT_EQ(FindExtensionTransition(name.c_str()), 1);
  EXPECT_EQ(FindExtensionTransition(name.substr(0, 30).c_str()), 0);
}

// The first screen after a return shows the transition the piece left carried over: named by its symbol,
// with the carried smoothness, and its settings are the instance's saved data (two bands instead of four).
TEST_F(KivoTransitions, ACarriedTransitionRunsWithItsStoredSettings) {
  Start({"wipe"});
  Carry("WIPETRANSITION", {2, 0, 0, 0});
  EXPECT_NE(RunTransition(screen_, source_, kArea, kArea, kTransitionExtensionBase, 0, 63), 0);
  EXPECT_EQ(Screen(), kAreaShown);
  const std::vector<std::string> log = ActorLog();
  ASSERT_EQ(log.size(), 4u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[0], "wipe begin 3 0") << "the carried smoothness";
  EXPECT_EQ(log[3], "wipe finish");
}

TEST_F(KivoTransitions, EscapeSkipsTheStepsAndTheFinishShowsTheSource) {
  Start({"wipe"});
  const plat::HWND w = q7test::MakePlainWindow("Q7KivoTrans", plat::WS_VISIBLE);
  plat::SetFocus(w);
  plat::test::KeyDown(plat::VK_ESCAPE);
  TransitionParams p;
  EXPECT_NE(Run("wipeTransition", &p), 0) << "stopped still counts as run";
  EXPECT_EQ(Screen(), kAreaShown);
  EXPECT_EQ(ActorLog(), (std::vector<std::string>{"wipe begin 0 0", "wipe finish"}));
}

TEST_F(KivoTransitions, AFailingBeginGivesZeroAndDrawsNothing) {
  Start({"stuck"});
  ASSERT_EQ(FindExtensionTransition("stuckTransition"), 1);
  TransitionParams p;
  EXPECT_EQ(Run("stuckTransition", &p), 0) << "the caller copies the area at once";
  EXPECT_EQ(Screen(), kBlank);
  EXPECT_EQ(ActorLog(), (std::vector<std::string>{"stuck begin 0 0"}));

  Carry("stuckTransition", {});
  EXPECT_NE(RunTransition(screen_, source_, kArea, kArea, kTransitionExtensionBase, 0, 63), 0);
  EXPECT_EQ(Screen(), kAreaShown) << "copied at once";
}

}  // namespace
