/*
 * Checks the plug-in's helpers for strings, error boxes, feature flags, movable memory and tracing
 * against the platform layer's test controls. Those controls record boxes, fail allocations,
 * discard blocks and hold the clock still, so results can be compared exactly. Most of this state
 * is process-wide, so the fixtures and tests reset or restore what they change. The error box
 * cases also depend on ids that are absent from the string table, which the resource test confirms
 * first.
 */
#include "plugin/plugutil_w.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/mem.h"
#include "platform/msgbox.h"
#include "platform/resource.h"
#include "platform/vinstall.h"
#include "platform/window.h"
#include "plugin/ptrace.h"

namespace {

// Module 0 means the program itself, which has its own strings and dialogs. The same id can name
// another text there, so a caller must pass the plug-in's module. A missing string loads as length
// 0.
TEST(PluginResources, TheStringTableIsThePluginsOwn) {
  ASSERT_NE(PluginModule(), 0u);
  EXPECT_EQ(plat::ResourceModule("np32qvw"), PluginModule()) << "names compare without case";
  EXPECT_EQ(plat::ResourceModule("NOSUCH"), 0u);
  char b[256];
  ASSERT_GT(plat::LoadStringA(PluginModule(), 2004, b, sizeof b), 0);
  EXPECT_STREQ(b, "Error opening URL.");
  plat::LoadStringA(PluginModule(), 4016, b, sizeof b);
  EXPECT_EQ(std::string(b).substr(std::string(b).size() - 4), ") \n\n") << "the text ends in two line feeds";
  EXPECT_EQ(plat::LoadStringA(PluginModule(), 2010, b, sizeof b), 0) << "there is no 2010";
  EXPECT_EQ(plat::LoadStringA(PluginModule(), 4008, b, sizeof b), 0) << "there is no 4008";
  char program[256];
  plat::LoadStringA(0, 2004, program, sizeof program);
  EXPECT_STRNE(program, "Error opening URL.") << "the program's entry of the same id is another";
  EXPECT_NE(plat::FindResourceA(PluginModule(), plat::MAKEINTRESOURCEA(200), plat::MAKEINTRESOURCEA(plat::RT_DIALOG_ID)), 0u);
  EXPECT_EQ(plat::FindResourceA(0, plat::MAKEINTRESOURCEA(200), plat::MAKEINTRESOURCEA(plat::RT_DIALOG_ID)), 0u);
}

class ErrorBox : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::ResetWindowSystem();
    plat::test::ResetMessageBoxes();
    plat::test::SetMessageBoxEcho(false);
  }
  void TearDown() override {
    plat::test::ResetMessageBoxes();
    plat::test::ResetWindowSystem();
  }
};

// The ids are sums: header 10 asks for string 2010, caption 4 for 1004 and code 1008 for 4008. If
// one of these is missing, no box appears and the answer is 0. The detail brings its own leading
// space, so it shows even without a code text, and a null detail drops both.
TEST_F(ErrorBox, Table) {
  struct Case {
    int32_t code, caption, header;
    const char* detail;
    const char* text;  // null: no box
  };
  const Case cases[] = {
      {15, 3, 4, "http://x/y", "Error opening URL.\r\n\r\nAttempt to access unauthorized URL in non-trusting mode: http://x/y\r\n"},
      {1007, 3, 8, "3", "Error reading security file.\r\n\r\nInvalid security file version. 3\r\n"},
      {0, 3, 7, "C:\\W", "Error reading security file.\r\n\r\n C:\\W\r\n"},
      {5, 0, 11, "busy", "Error in Kestrova.\r\n\r\n busy\r\n"},  // caption 0: no code text
      {13, 2, 9, nullptr, "Error updating security file.\r\n\r\n\r\n"},
      {1, 3, 10, "d", nullptr},   // no header 2010
      {1, 4, 1, "d", nullptr},    // no caption 1004
      {1008, 3, 3, "d", nullptr}, // no code text 4008
  };
  for (const Case& c : cases) {
    // Drops the previous row's boxes, so that a count of one or none speaks for this row alone.
    plat::test::ResetMessageBoxes();
    plat::test::SetMessageBoxEcho(false);
    const int answer = DISPLAY_ERROR(0, c.code, c.caption, c.header, c.detail);
    const auto& shown = plat::test::ShownMessageBoxes();
    if (!c.text) {
      EXPECT_EQ(answer, 0) << c.code;
      EXPECT_TRUE(shown.empty()) << c.code;
      continue;
    }
    ASSERT_EQ(shown.size(), 1u) << c.code;
    EXPECT_EQ(answer, plat::IDOK);
    EXPECT_EQ(shown[0].text, c.text);
    EXPECT_EQ(shown[0].caption, "Pelorvanta Web Player Error");
    EXPECT_EQ(shown[0].type, plat::MB_OK | plat::MB_ICONWARNING | plat::MB_TASKMODAL);
  }
}

TEST_F(ErrorBox, CappedAt511AndOwnedByTheThreadsTopWindow) {
  const std::string detail(2000, 'd');
  DISPLAY_ERROR(0, 14, 3, 5, detail.c_str());
  ASSERT_EQ(plat::test::ShownMessageBoxes().size(), 1u);
  // A detail of 2000 characters is cut to fit and the box still appears. The limit covers the
  // whole text, header included.
  EXPECT_EQ(plat::test::ShownMessageBoxes()[0].text.size(), 511u);
  EXPECT_EQ(plat::test::ShownMessageBoxes()[0].owner, 0u);

  plat::WNDCLASSA wc{};
  wc.lpfnWndProc = plat::DefWindowProcA;
  wc.lpszClassName = "Browser";
  plat::RegisterClassA(&wc);
  // The hidden window comes first, so the search has to skip it and go on to the visible one.
  plat::CreateWindowExA(0, "Browser", "hidden", plat::WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, 0, 0, 0, nullptr);
  plat::HWND shown = plat::CreateWindowExA(0, "Browser", "page", plat::WS_OVERLAPPEDWINDOW | plat::WS_VISIBLE, 0, 0,
                                           100, 100, 0, 0, 0, nullptr);
  EXPECT_EQ(FindThreadTopWindow(), shown);
  DISPLAY_ERROR(0, 14, 3, 5, "x");
  EXPECT_EQ(plat::test::ShownMessageBoxes().back().owner, shown);
}

TEST(FeatureFlags, FastStreamingBit) {
  const uint32_t saved = FeatureFlags();
  // A bit is set beforehand to show that the new one is added to it: 0x400 with 0x2000 gives
  // 0x2400.
  SetFeatureFlags(0x400);
  SetVorlindFlag();
  EXPECT_EQ(FeatureFlags(), 0x2400u);
  // The flags belong to the whole process, so the value found at the start goes back.
  SetFeatureFlags(saved);
  EXPECT_EQ(MimeTypeMatches("text/html", "application/x-pelorvanta-map"), 1);
}

TEST(MemUtl, MovableBlocksAndDiscarding) {
  plat::HGLOBAL h = 0;
  ASSERT_EQ(MemUtlAlloc(&h, 16, true), 0);
  void* p = nullptr;
  ASSERT_EQ(MemUtlLock(h, &p), 0);
  // The last of the 16 bytes is read to see that zeroing reached the end of the block.
  EXPECT_EQ(static_cast<char*>(p)[15], 0);
  MemUtlUnlock(h);
  plat::HGLOBAL grown = 0;
  // From here on the block is known by the returned handle, and the old one is not used again.
  ASSERT_EQ(MemUtlReAlloc(h, &grown, 4096), 0);
  EXPECT_EQ(MemUtlIsDiscarded(grown), 0);
  EXPECT_FALSE(plat::test::DiscardBlock(grown)) << "only a block marked discardable goes";
  // With the modify flag the call changes the attributes and ignores the size, so the 0 does not
  // shrink the block.
  plat::GlobalReAlloc(grown, 0, plat::GMEM_MODIFY | plat::GMEM_DISCARDABLE);
  MemUtlLock(grown, &p);
  EXPECT_FALSE(plat::test::DiscardBlock(grown)) << "never a locked one";
  MemUtlUnlock(grown);
  EXPECT_TRUE(plat::test::DiscardBlock(grown));
  EXPECT_EQ(MemUtlIsDiscarded(grown), 1);
  EXPECT_EQ(MemUtlLock(grown, &p), -1);
  // Discarding drops the contents but not the handle, which still has to be freed.
  EXPECT_EQ(MemUtlFree(grown), 0);
  plat::test::FailAllocationsAfter(0);
  // A value that is no real handle, to show that a failed allocation clears the output instead of
  // leaving it.
  h = 7;
  EXPECT_EQ(MemUtlAlloc(&h, 16, false), -1);
  EXPECT_EQ(h, 0u);
  // Turns the forced failure off again, or later allocations in this process would fail too.
  plat::test::FailAllocationsAfter(-1);
}

class Trace : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::UseVirtualClock(true);
    // 2:03:04 is 7384 seconds, so the clock stands at 7384560 ms. The stamps show hundredths,
    // hence .56.
    plat::test::SetClock(((2 * 60 + 3) * 60 + 4) * 1000 + 560);  // 2:03:04.56
    plat::CreateDirectoryA("C:\\PLUG", nullptr);
  }
  void TearDown() override {
    // The log must be closed before the temporary installation, a member, is removed after this
    // function.
    TraceClose();
    plat::test::UseVirtualClock(false);
  }
  // An empty file will do, because the switch is its presence and not its content.
  void Touch(const char* name) { std::ofstream(vi_.Host("C:\\PLUG") + "/" + name) << ""; }
  std::string Log() {
    std::ifstream in(vi_.Host("C:\\PLUG\\ptrace.txt"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  plat::test::TempInstallation vi_;
};

// Without a switch file, printing must not even create the log.
TEST_F(Trace, OffWithoutASwitchFile) {
  TraceInit("C:\\PLUG\\");
  EXPECT_FALSE(TraceIsOn());
  TracePrint("nothing %d", 1);
  EXPECT_EQ(plat::GetFileAttributesA("C:\\PLUG\\ptrace.txt"), plat::INVALID_FILE_ATTRIBUTES);
}

TEST_F(Trace, SwitchFilesStampsAndOneBanner) {
  for (const char* name : {"zlvtrace.on", "zlvtrace.fast"}) {
    SCOPED_TRACE(name);
    plat::DeleteFileA("C:\\PLUG\\ptrace.txt");
    // The first pass leaves this switch behind. Unless it is removed, the second pass would not
    // show that the other file works by itself.
    plat::DeleteFileA("C:\\PLUG\\zlvtrace.on");
    Touch(name);
    TraceInit("C:\\PLUG\\");
    EXPECT_TRUE(TraceIsOn());
    TracePrint("first %s", "line");
    TracePrint("second %d", 2);
    TraceClose();
    const std::string log = Log();
    // The banner can be expected in the first pass because no earlier test in this file turns
    // tracing on through a switch file.
    const bool first_run = std::string(name) == "zlvtrace.on";
    if (first_run) EXPECT_EQ(log.rfind("2:03:04.56 - ZELVATRACE BEGIN: ", 0), 0u) << log;
    else EXPECT_EQ(log.find("ZELVATRACE"), std::string::npos) << "the banner is written once per process";
    // Both lines carry the same stamp since the virtual clock does not move, and they must follow
    // each other directly.
    EXPECT_NE(log.find("2:03:04.56 - first line\r\n2:03:04.56 - second 2\r\n"), std::string::npos) << log;
  }
  // The call returns the previous setting: false after the close above, then true, which leaves
  // tracing off again.
  EXPECT_FALSE(TraceSetOn(true));
  EXPECT_TRUE(TraceSetOn(false));
}

}  // namespace
