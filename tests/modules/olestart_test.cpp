// Whether OLE starts for a piece: the option bit and the piece's header word decide whether anything is
// tried; the support library's alert 203 with Browse and Continue; OLE never runs here.
#include "modules/olestart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "display/services.h"
#include "modules/oleobject.h"
#include "modules/services.h"
#include "platform/fs.h"
#include "platform/vinstall.h"

namespace {

struct Script {
  uint32_t optionA = 0;
  uint16_t pieceWord = 1;
  std::vector<int32_t> alertAnswers;  // 1 Browse, 2 Continue
  std::vector<std::string> browseAnswers;  // "" cancels
  std::vector<std::string> alerts;
  std::vector<std::string> browsed;
};
Script* g_script = nullptr;

class OleStart : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = OleStartLinksTable();
    g_script = &script_;
    OleStartLinks& l = OleStartLinksTable();
    l.OptionWordA = [] { return g_script->optionA; };
    l.PieceOleWord = [] { return g_script->pieceWord; };
    l.ShowLibraryAlert = [](const char* path) -> int32_t {
      g_script->alerts.emplace_back(path);
      if (g_script->alertAnswers.empty()) return 2;
      const int32_t a = g_script->alertAnswers.front();
      g_script->alertAnswers.erase(g_script->alertAnswers.begin());
      return a;
    };
    l.BrowseForLibrary = [](const char* name, std::string* chosen) -> int32_t {
      g_script->browsed.emplace_back(name);
      if (g_script->browseAnswers.empty()) return 0;
      *chosen = g_script->browseAnswers.front();
      g_script->browseAnswers.erase(g_script->browseAnswers.begin());
      return chosen->empty() ? 0 : 1;
    };
  }
  void TearDown() override {
    OleStartLinksTable() = saved_;
    g_script = nullptr;
  }
  OleStartLinks saved_;
  Script script_;
};

TEST_F(OleStart, NothingIsTriedWhenOleIsOffOrThePieceDoesNotAskForIt) {
  struct Case {
    uint32_t optionA;
    uint16_t pieceWord;
  };
  const Case cases[] = {{1u << 24, 1}, {1u << 24, 0}, {0, 0}};
  for (const Case& c : cases) {
    script_.optionA = c.optionA;
    script_.pieceWord = c.pieceWord;
    EXPECT_EQ(OleStartup(), 1);
    EXPECT_TRUE(script_.alerts.empty()) << "no load and no alert";
    EXPECT_EQ(OleSupportLibrary(), 0u);
  }
  EXPECT_EQ(IsOleRunning(), 0);
}

TEST_F(OleStart, AMissingLibraryShowsAlert203AndContinueLeavesOleOff) {
  script_.alertAnswers = {2};
  EXPECT_EQ(OleStartup(), 0);
  EXPECT_EQ(script_.alerts, (std::vector<std::string>{"Q7WOLE32.DLL"}));
  EXPECT_TRUE(script_.browsed.empty());
  EXPECT_EQ(IsOleRunning(), 0);
  EXPECT_EQ(OleSupportLibrary(), 0u);
}

TEST_F(OleStart, BrowseToAFileThatCannotLoadShowsTheAlertAgainWithItsPath) {
  // A file outside the module folders (or not a library at all) loads nothing.
  script_.alertAnswers = {1, 1, 2};
  script_.browseAnswers = {"C:\\Downloads\\Q7WOLE32.DLL", "C:\\notes.txt"};
  plat::HMODULE handle = 1;
  EXPECT_EQ(LoadOleHelperLibrary(0, &handle), 0);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(script_.alerts,
            (std::vector<std::string>{"Q7WOLE32.DLL", "C:\\Downloads\\Q7WOLE32.DLL", "C:\\notes.txt"}));
  EXPECT_EQ(script_.browsed, (std::vector<std::string>{"Q7WOLE32.DLL", "Q7WOLE32.DLL"}));
  // A cancelled dialog ends the loop as Continue does.
  script_.alerts.clear();
  script_.alertAnswers = {1};
  script_.browseAnswers = {""};
  EXPECT_EQ(LoadOleHelperLibrary(0, &handle), 0);
  EXPECT_EQ(script_.alerts.size(), 1u);
}

TEST_F(OleStart, ALibraryInAModuleFolderIsTakenOnlyWithAllTwentyFunctions) {
  plat::test::TempInstallation inst;
  plat::CreateDirectoryA("C:\\OLE", nullptr);
  plat::test::SetModuleFolders({inst.Host("C:\\OLE")});
  std::filesystem::copy_file(Q7_OLE_SUPPORT, inst.Host("C:\\OLE") + "/olefull.dll");
  std::filesystem::copy_file(Q7_OLE_SUPPORT_PART, inst.Host("C:\\OLE") + "/olepart.dll");
  // The one lacking a function is given back and the alert comes again; the whole one is taken.
  script_.alertAnswers = {1, 1};
  script_.browseAnswers = {"C:\\OLE\\olepart.dll", "C:\\OLE\\olefull.dll"};
  plat::HMODULE handle = 0;
  EXPECT_EQ(LoadOleHelperLibrary(0, &handle), 1);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(script_.alerts, (std::vector<std::string>{"Q7WOLE32.DLL", "C:\\OLE\\olepart.dll"}));
  EXPECT_EQ(plat::test::ModuleLoadCount(handle), 1);
  plat::FreeLibrary(handle);

  // Through the start-up: bound, but OLE cannot be initialised without a COM runtime, so the library goes
  // back and OLE stays off; with option bit 24 it is never tried.
  script_.alerts.clear();
  script_.alertAnswers = {1};
  script_.browseAnswers = {"C:\\OLE\\olefull.dll"};
  EXPECT_EQ(OleStartup(), 0);
  EXPECT_EQ(script_.alerts.size(), 1u);
  EXPECT_EQ(OleSupportLibrary(), 0u);
  EXPECT_EQ(plat::test::ModuleLoadCount(handle), 0);
  EXPECT_EQ(IsOleRunning(), 0);
  script_.optionA = 1u << 24;
  script_.alerts.clear();
  EXPECT_EQ(OleStartup(), 1);
  EXPECT_TRUE(script_.alerts.empty());
  plat::test::SetModuleFolders({});
}

TEST_F(OleStart, TheDocumentCallsAnswerAsOleIsNotRunning) {
  ModulesServices saved = Modules();
  InstallOleServices();
  EXPECT_EQ(OleOpenDocument(), 1);
  EXPECT_EQ(OleCloseDocument(), 1);
  EXPECT_EQ(Modules().OleOpenDocument(), 1);
  EXPECT_EQ(Modules().OleCloseDocument(), 1);
  EXPECT_EQ(Modules().IsOleInPlaceActive(), 0);
  Modules() = saved;
}

TEST_F(OleStart, TheFrameIsTheActiveWindoidElseThePresentationWindow) {
  DisplayServices& d = Display();
  const plat::HWND savedWindow = d.PresentationWindowHandle;
  d.PresentationWindowHandle = plat::HWND{0x51};
  static plat::HWND windoid = 0;
  OleStartLinksTable().ActiveWindoid = []() -> plat::HWND { return windoid; };
  for (uintptr_t active : {uintptr_t{0}, uintptr_t{0x77}}) {
    windoid = static_cast<plat::HWND>(active);
    EXPECT_EQ(OleFrameWindow(), plat::HWND{active ? 0x77u : 0x51u}) << active;
  }
  // The program carries no accelerator resource 2: no table, and no key is translated.
  int32_t entries = -1;
  EXPECT_EQ(OleFrameAccelerators(&entries), nullptr);
  EXPECT_EQ(entries, 0);
  for (plat::UINT message : {plat::WM_KEYDOWN, plat::WM_SYSKEYDOWN, plat::WM_CHAR}) {
    const plat::MSG key{d.PresentationWindowHandle, message, 'S', 0, 0, {0, 0}};
    EXPECT_EQ(TranslateOleFrameAccelerator(&key), 0) << message;
  }
  d.PresentationWindowHandle = savedWindow;
}

}  // namespace
