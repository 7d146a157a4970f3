/*
 * Tests AppendErrorLog and InternalError against a temporary installation, a faked settings read
 * and a virtual clock. The fixture points the shell's settings reader at FakeProfile, which
 * answers from g_show_errors, so a test turns logging on or off by setting that variable before it
 * appends. Entries are read back from Q7W.LOG as raw bytes. InternalError logs, shows a message
 * box and then throws a RecoveryJump, which RaiseUnderRecoveryPoint turns into a number. The last
 * test uses no fixture and takes the path without a recovery point, where the process exits.
 */
#include "base/syserror.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/fspglue.h"
#include "base/str_w.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/input.h"
#include "platform/msgbox.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/vinstall.h"
#include "tests/support/services_fake.h"

namespace {

namespace fs = std::filesystem;

// What the fake settings file holds for [Debug] ShowErrors; null: no such key.
const char* g_show_errors = nullptr;
// A hook run while the switch is read, to raise an error in the middle of writing an entry.
void (*g_during_switch_read)() = nullptr;

// The hook runs before anything is compared, so it fires on each settings read, not just the one
// for the switch. With g_show_errors null the caller's own default is returned, as if the key were
// absent.
int32_t FakeProfile(char* buffer, int32_t size, const char* section, const char* key, const char* def) {
  if (g_during_switch_read != nullptr) g_during_switch_read();
  const bool ours = std::string(section) == "Debug" && std::string(key) == "ShowErrors";
  const char* value = ours && g_show_errors != nullptr ? g_show_errors : def;
  return BoundedPrintf(buffer, size, "%s", value);
}

int g_breaks = 0;

class ErrorLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The entry's time stamp is compared as text, so the zone is pinned; tzset makes the C library
    // read the changed TZ.
    setenv("TZ", "UTC", 1);
    tzset();
    g_show_errors = nullptr;
    g_during_switch_read = nullptr;
    g_breaks = 0;
    shell_->ProfileGetString = FakeProfile;
    plat::test::UseVirtualClock(true);
    plat::test::SetWallClockSeconds(992538333);  // 2001-06-14 17:05:33 UTC
    program_ = install_.Host("C:\\") + "/PLAYER/RUNQ7W32.EXE";
    plat::test::SetProgramPath(program_.c_str());
    plat::test::ResetMessageBoxes();
    plat::test::SetMessageBoxEcho(false);
    plat::test::ResetInput();
    plat::test::SetDebuggerPresent(0);
    plat::test::SetDebugBreakHook([] { ++g_breaks; });
  }
  void TearDown() override {
    plat::test::SetDebugBreakHook(nullptr);
    plat::test::SetDebuggerPresent(-1);
    plat::test::ResetInput();
    plat::test::SetProgramPath(nullptr);
    plat::test::UseVirtualClock(false);
    plat::test::SetMessageBoxEcho(true);
  }

  std::string LogHostPath() const { return install_.Host("C:\\WINDOWS") + "/Q7W.LOG"; }
  // Binary mode keeps the \r\n pairs for exact comparison. A missing file gives an empty string,
  // so tests that care about absence use LogExists.
  std::string Log() const {
    std::ifstream in(LogHostPath(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool LogExists() const { return fs::exists(LogHostPath()); }

  // Runs an internal error under a recovery point and gives the value it arrived there with.
  template <class... A>
  int RaiseUnderRecoveryPoint(const char* format, const A&... args) {
    RecoveryPointScope recovery;
    try {
      InternalError(format, args...);
    } catch (const RecoveryJump& jump) {
      return jump.value;
    }
    // Reached only if InternalError returns without jumping; -1 keeps that apart from the expected
    // jump value 1.
    return -1;
  }

  plat::test::TempInstallation install_;
  ScopedServices<ShellServices> shell_{Shell()};
  ScopedServices<EngineServices> engine_{Engine()};
  // A member, so the pointer given to SetProgramPath stays valid until TearDown sets it back to
  // null.
  std::string program_;
};

// The expected column fits a test of the first character alone: "tomato" starts with t and turns
// logging on, while " yes" starts with a blank and "on" with o, so both leave it off. Null makes
// FakeProfile return the caller's default, which here also means off.
TEST_F(ErrorLogTest, SwitchTable) {
  struct Case {
    const char* value;
    int expected;
  } cases[] = {
      {"yes", 1}, {"Y", 1}, {"TRUE", 1}, {"true", 1}, {"1", 1}, {"10", 1}, {"tomato", 1},
      {"no", 0},  {"", 0},  {nullptr, 0}, {"0", 0},   {"false", 0}, {" yes", 0}, {"on", 0},
  };
  for (const Case& c : cases) {
    // Without this the file from an earlier "on" row would make the existence check fail for the
    // "off" rows.
    fs::remove(LogHostPath());
    g_show_errors = c.value;
    EXPECT_EQ(AppendErrorLog("Tag", "text"), c.expected) << (c.value ? c.value : "(missing)");
    EXPECT_EQ(LogExists(), c.expected == 1) << (c.value ? c.value : "(missing)");
  }
}

TEST_F(ErrorLogTest, EntryLines) {
  g_show_errors = "yes";
  ASSERT_EQ(AppendErrorLog("Internal Error", "pigutl, 2002"), 1);
  EXPECT_EQ(Log(),
            "+++ Internal Error: pigutl, 2002\r\n"
            "06/14/01 17:05:33\r\n"
            "C:\\PLAYER\\RUNQ7W32.EXE 7.0 F1  (32-bit)\r\n"
            "Windows 4.10\r\n"
            "\r\n");
}

TEST_F(ErrorLogTest, CourseAndRecordsLinesNameTheirOwnFiles) {
  g_show_errors = "yes";
  FileSpec* piece = nullptr;
  FileSpec* records = nullptr;
  ASSERT_EQ(FileSpecFromPath("C:\\COURSES\\INTRO.Q7R", &piece), 0);
  ASSERT_EQ(FileSpecFromPath("C:\\COURSES\\INTRO.REC", &records), 0);
  shell_->OpenPieceSpec = piece;
  // The records line needs the records file open (its id set), not only a spec.
  engine_->UserRecordsSpec = records;
  ASSERT_EQ(AppendErrorLog("T", "first"), 1);
  engine_->UserRecordsFile = 23;
  engine_->UserRecordsFileId = 7;
  ASSERT_EQ(AppendErrorLog("T", "second"), 1);
  const std::string log = Log();
  const size_t second = log.find("+++ T: second");
  ASSERT_NE(second, std::string::npos);
  // Both searches give the same position only when nothing is found before the second entry. They
  // would also agree if neither found anything, which the later Records search rules out.
  EXPECT_EQ(log.find("Records:"), log.find("Records:", second));  // none in the first entry
  EXPECT_NE(log.find("Course: C:\\COURSES\\INTRO.Q7R\r\n"), std::string::npos);
  EXPECT_NE(log.find("Records: C:\\COURSES\\INTRO.REC\r\n\r\n", second), std::string::npos);
  FileSpecFree(piece);
  FileSpecFree(records);
}

// T is the 20th letter, so U to Z are dropped. rfind with position 0 is a starts-with test, which
// also proves that the older text was kept in front.
TEST_F(ErrorLogTest, TagCutAt20AndEntriesAppended) {
  g_show_errors = "1";
  std::ofstream(LogHostPath(), std::ios::binary) << "older entry\r\n";
  ASSERT_EQ(AppendErrorLog("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "x"), 1);
  ASSERT_EQ(AppendErrorLog("short", "y"), 1);
  const std::string log = Log();
  EXPECT_EQ(log.rfind("older entry\r\n+++ ABCDEFGHIJKLMNOPQRST: x\r\n", 0), 0u);
  EXPECT_NE(log.find("\r\n\r\n+++ short: y\r\n"), std::string::npos);
}

TEST_F(ErrorLogTest, LogPathBackslashRule) {
  EXPECT_EQ(ErrorLogPathIn("C:\\WINDOWS"), "C:\\WINDOWS\\Q7W.LOG");
  EXPECT_EQ(ErrorLogPathIn("C:\\"), "C:\\Q7W.LOG");
  // InitTextLocale follows each code page change here. The checks after it are EXPECTs, which
  // don't return early, so the switch back to 1252 is reached even when one fails.
  ASSERT_TRUE(plat::test::SetActiveCodePage(932));
  InitTextLocale(0, 7);
  // 0x95 0x5C is one double-byte character whose trail byte is a backslash: not a separator.
  EXPECT_EQ(ErrorLogPathIn("C:\\\x95\x5C"), "C:\\\x95\x5C\\Q7W.LOG");
  EXPECT_EQ(ErrorLogPathIn("C:\\\x95\x5C\\"), "C:\\\x95\x5C\\Q7W.LOG");
  plat::test::SetActiveCodePage(1252);
  InitTextLocale(0, 7);
}

TEST_F(ErrorLogTest, InternalErrorLogsShowsAndJumps) {
  g_show_errors = "yes";
  EXPECT_EQ(RaiseUnderRecoveryPoint("%s, %d", "pigutl", 2002), 1);
  const auto& boxes = plat::test::ShownMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].owner, 0u);
  EXPECT_EQ(boxes[0].text, "pigutl, 2002");
  EXPECT_EQ(boxes[0].caption, "Internal Error");
  EXPECT_EQ(boxes[0].type, plat::MB_TASKMODAL | plat::MB_ICONHAND);
  EXPECT_EQ(Log().rfind("+++ Internal Error: pigutl, 2002\r\n", 0), 0u);
  EXPECT_EQ(Shell().RecoveryPointSet, 0);  // the scope is gone again
}

// The limit of 255 applies to the message text alone: the log line holds the tag in addition to
// the 255 characters.
TEST_F(ErrorLogTest, LongTextCutTo255InLogAndBox) {
  g_show_errors = "yes";
  const std::string text(300, 'w');
  RaiseUnderRecoveryPoint("%s", text);
  EXPECT_EQ(plat::test::ShownMessageBoxes().at(0).text, std::string(255, 'w'));
  EXPECT_EQ(Log().rfind("+++ Internal Error: " + std::string(255, 'w') + "\r\n", 0), 0u);
}

TEST_F(ErrorLogTest, LogThatCannotBeOpenedIsSkipped) {
  g_show_errors = "yes";
  fs::create_directory(LogHostPath());  // a folder where the file should be
  // The result reports the switch, not the write: 1 comes back although no entry could be stored.
  EXPECT_EQ(AppendErrorLog("T", "x"), 1);
  EXPECT_EQ(RaiseUnderRecoveryPoint("%s, %d", "message", 300), 1);
  EXPECT_EQ(plat::test::ShownMessageBoxes().size(), 1u);
}

TEST_F(ErrorLogTest, ErrorWhileWritingAnEntryDropsTheInnerEntry) {
  g_show_errors = "yes";
  // The inner call comes while the outer entry is being written: it is dropped but counts as on.
  g_during_switch_read = [] {
    g_during_switch_read = nullptr;
    EXPECT_EQ(AppendErrorLog("inner", "dropped"), 1);
  };
  ASSERT_EQ(AppendErrorLog("outer", "kept"), 1);
  EXPECT_EQ(Log().find("inner"), std::string::npos);
  EXPECT_NE(Log().find("+++ outer: kept"), std::string::npos);

  // An internal error raised from inside the entry: no entry of its own, but its box and jump happen,
  // and the guard is clear afterwards.
  fs::remove(LogHostPath());
  g_during_switch_read = [] {
    // Cleared first, or the hook would fire again at the AppendErrorLog("after") call, which has
    // no recovery point around it.
    g_during_switch_read = nullptr;
    InternalError("%s, %d", "nested", 1);
  };
  plat::test::ResetMessageBoxes();
  plat::test::SetMessageBoxEcho(false);
  // The nested jump passes up through FakeProfile and the unfinished outer entry to the catch in
  // RaiseUnderRecoveryPoint, so the 1 seen here comes from the nested error.
  EXPECT_EQ(RaiseUnderRecoveryPoint("%s, %d", "outer", 2), 1);
  const auto& boxes = plat::test::ShownMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);  // the outer error never got past its log entry
  EXPECT_EQ(boxes[0].text, "nested, 1");
  EXPECT_FALSE(LogExists());
  EXPECT_EQ(AppendErrorLog("after", "x"), 1);
  // This check shows that the guard is clear: a dropped entry also returns 1, so the result alone
  // would not tell.
  EXPECT_NE(Log().find("+++ after: x"), std::string::npos);
}

// Ctrl, Alt and an attached debugger are all needed; the rows after the first each lack at least
// one of them.
TEST_F(ErrorLogTest, CtrlAltBreaksOnlyIntoAnAttachedDebugger) {
  struct Case {
    bool ctrl, alt, debugger;
    int breaks;
  } cases[] = {
      {true, true, true, 1},  {true, true, false, 0}, {true, false, true, 0},
      {false, true, true, 0}, {false, false, true, 0},
  };
  for (const Case& c : cases) {
    g_breaks = 0;
    plat::test::ResetInput();
    plat::test::SetKeyState(plat::VK_CONTROL, c.ctrl);
    plat::test::SetKeyState(plat::VK_MENU, c.alt);
    plat::test::SetDebuggerPresent(c.debugger ? 1 : 0);
    EXPECT_EQ(RaiseUnderRecoveryPoint("%s, %d", "k", 1), 1);  // the jump happens either way
    EXPECT_EQ(g_breaks, c.breaks) << c.ctrl << c.alt << c.debugger;
  }
}

TEST(InternalErrorEarly, BeforeTheRecoveryPointShowsTheBoxAndEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(Shell().RecoveryPointSet, 0);
  // The pattern is matched against the child's stderr, so the box text has to be echoed there.
  EXPECT_EXIT(
      {
        plat::test::SetMessageBoxEcho(true);
        InternalError("%s, %d", "early", 12);
      },
      ::testing::ExitedWithCode(1), "Internal Error.*early, 12");
}

}  // namespace
