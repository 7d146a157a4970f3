// A module's OpenUrl: which URLs are taken, which program starts with which arguments, and the answers when
// no browser is there or it cannot start.
#include "modules/qelbrowser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "modules/hostclass.h"
#include "platform/ipc.h"
#include "platform/shellexec.h"
#include "tests/support/host_library.h"

namespace {

// The function shortens the text in place, so each line is copied into a writable buffer first. A
// quoted token runs to the closing quote, or to the end if there is none, and loses its quotes; an
// unquoted one ends at the first blank. Leading blanks are skipped, so a line of blanks gives an
// empty token.
TEST(FirstCommandToken, TakesTheFirstTokenOfACommandLine) {
  struct Case {
    const char* line;
    const char* token;
  };
  const Case cases[] = {
      {"\"C:\\Program Files\\Web\\browse.exe\" -nohome \"%1\"", "C:\\Program Files\\Web\\browse.exe"},
      {"  \tC:\\WEB\\BROWSE.EXE -h %1", "C:\\WEB\\BROWSE.EXE"},
      {"browse.exe", "browse.exe"},
      {"\"unclosed quote runs to the end", "unclosed quote runs to the end"},
      {"\"\" rest", ""},
      {" \t ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    char text[128];
    std::snprintf(text, sizeof text, "%s", c.line);
    FirstCommandToken(text);
    EXPECT_STREQ(text, c.token) << c.line;
  }
}

class OpenUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    // ctest runs each case as its own process at the same time: one file per process, or one case's
    // tear-down removes the settings another case has just written.
    settings_ = ::testing::TempDir() + "qelbrowser-settings-" + std::to_string(getpid()) + ".ini";
    // The value is copied because the setenv call below may invalidate the pointer from getenv.
    // The flag tells a variable that was not set from one set to empty text, so TearDown can
    // restore either state.
    const char* old = std::getenv("Q7W_VINSTALL");
    had_ = old != nullptr;
    if (old) old_ = old;
    setenv("Q7W_VINSTALL", settings_.c_str(), 1);
    Settings("");
  }
  void TearDown() override {
    if (had_)
      setenv("Q7W_VINSTALL", old_.c_str(), 1);
    else
      unsetenv("Q7W_VINSTALL");
    std::remove(settings_.c_str());
  }
  // Opening the stream truncates the file, so the new text replaces the old settings. The
  // temporary stream closes at the end of the statement, which puts the text on disk before the
  // code under test reads it.
  void Settings(const std::string& text) { std::ofstream(settings_) << text; }

  std::string settings_, old_;
  bool had_ = false;
};

TEST_F(OpenUrl, StartsTheBrowserWithTheUrlAsOneArgument) {
  // The blank, semicolon, dollar sign and quotes would each mean something to a shell. The URL has
  // to arrive unchanged as one argument, so no shell may split or expand it.
  const char* url = "http://example.org/a b;$(id)&x='1'";
  struct Case {
    const char* settings;
    const char* opener;
    std::vector<std::string> argv;
  };
  // A settings value is split into a program and its arguments, and the URL is added last:
  // "/opt/web/browse --new-tab" gives three arguments. Without a usable value the document opener
  // gets the URL alone.
  const Case cases[] = {
      {"", "/usr/bin/xdg-open", {"/usr/bin/xdg-open", url}},
      {"[Browser]\nopen = /opt/web/browse --new-tab\n", "/usr/bin/xdg-open", {"/opt/web/browse", "--new-tab", url}},
      // A broken value (quotes that do not pair) names no browser: the document opener is used.
      {"[Browser]\nopen = \"/opt/web/browse\n", "/usr/bin/xdg-open", {"/usr/bin/xdg-open", url}},
  };
  for (const Case& c : cases) {
    Settings(c.settings);
    plat::test::ScopedDocumentOpener opener(c.opener);
    // A new recorder for each case keeps the spawn count at one per call.
    plat::ipc::test::SpawnRecorder spawns;
    EXPECT_EQ(QelBrowserOpenUrl(nullptr, url), kModuleOk) << c.settings;
    ASSERT_EQ(spawns.spawns.size(), 1u) << c.settings;
    EXPECT_EQ(spawns.spawns[0].argv, c.argv) << c.settings;
  }
}

TEST_F(OpenUrl, TakesOnlyWebUrls) {
  struct Case {
    const char* url;
    ModuleResult want;
  };
  const Case cases[] = {
      {"http://example.org/", kModuleOk},
      {"HTTPS://example.org/", kModuleOk},
      {"javascript:alert(1)", kModuleFailed},
      {"file:///etc/passwd", kModuleFailed},
      {"-n http://example.org/", kModuleFailed},
      {"", kModuleFailed},
      {nullptr, kModuleFailed},
  };
  plat::test::ScopedDocumentOpener opener("/usr/bin/xdg-open");
  for (const Case& c : cases) {
    plat::ipc::test::SpawnRecorder spawns;
    EXPECT_EQ(QelBrowserOpenUrl(nullptr, c.url), c.want) << (c.url ? c.url : "(null)");
    EXPECT_EQ(spawns.spawns.size(), c.want == kModuleOk ? 1u : 0u) << (c.url ? c.url : "(null)");
  }
}

// A missing browser and a named program that fails to start give the same answer, so a caller
// cannot tell them apart by the result.
TEST_F(OpenUrl, NoBrowserOrAFailedStartIsReported) {
  {
    plat::test::ScopedDocumentOpener none("");
    plat::ipc::test::SpawnRecorder spawns;
    EXPECT_EQ(QelBrowserOpenUrl(nullptr, "http://example.org/"), kBrowserNotFound);
    EXPECT_TRUE(spawns.spawns.empty());
  }
  // A program that is not there cannot start (nothing records the spawn here).
  Settings("[Browser]\nopen = /nonexistent/q7w/browse\n");
  EXPECT_EQ(QelBrowserOpenUrl(nullptr, "http://example.org/"), kBrowserNotFound);
}

TEST_F(OpenUrl, NoDdeServerAnswersSoTheRecordCarriesOnlyTheProgram) {
  Settings("[Browser]\nopen = /opt/web/browse.bin -x\n");
  BrowserRecord record;
  ASSERT_EQ(FindBrowser(&record), 1);
  EXPECT_EQ(record.ddeFlag, 0u);
  // The service name is the program's file name without folder and extension, so
  // "/opt/web/browse.bin" gives "browse", while the argument list keeps the full path.
  EXPECT_EQ(record.service, "browse");
  EXPECT_EQ(record.argv, (std::vector<std::string>{"/opt/web/browse.bin", "-x"}));
}

TEST_F(OpenUrl, IsSlotThreeOfTheHostsBrowserInterface) {
  plat::test::ScopedDocumentOpener opener("/usr/bin/xdg-open");
  plat::ipc::test::SpawnRecorder spawns;
  HostLibrary host;
  void* browser = host.Make(qelid::kHostServices, qelid::kBrowser);
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(QelCall(browser, 3, "https://example.org/page"), kQelOk);
  EXPECT_EQ(QelCall(browser, 3, "javascript:void(0)"), kModuleFailed);
  QelRelease(browser);
  // One spawn for two calls shows that the refused URL started nothing through the interface
  // either.
  ASSERT_EQ(spawns.spawns.size(), 1u);
  EXPECT_EQ(spawns.spawns[0].argv.back(), "https://example.org/page");
}

}  // namespace
