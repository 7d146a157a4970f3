/*
 * Checks debugger detection and that DebugBreak acts only when a debugger is reported. A hook
 * counts the breaks so that nothing traps, and the last test then calls DebugBreak without it.
 */
#include "platform/debug.h"

#include <gtest/gtest.h>

namespace {

int g_breaks = 0;
void CountBreak() { ++g_breaks; }

TEST(Debugger, TracerPidFromStatus) {
  EXPECT_EQ(plat::test::TracerPidFromStatus("Name:\tx\nTracerPid:\t0\nUid:\t1\n"), 0);
  EXPECT_EQ(plat::test::TracerPidFromStatus("Name:\tx\nTracerPid:\t4321\nUid:\t1\n"), 4321);
  EXPECT_EQ(plat::test::TracerPidFromStatus("XTracerPid:\t5\n"), 0);  // only a whole field counts
  EXPECT_EQ(plat::test::TracerPidFromStatus(""), 0);
}

TEST(Debugger, BreakOnlyWhenAttached) {
  // The hook has to be in place before a debugger is claimed, or the break below would be a real
  // one.
  plat::test::SetDebugBreakHook(CountBreak);
  plat::test::SetDebuggerPresent(0);
  plat::DebugBreak();
  EXPECT_EQ(g_breaks, 0);
  plat::test::SetDebuggerPresent(1);
  EXPECT_TRUE(plat::IsDebuggerPresent());
  plat::DebugBreak();
  EXPECT_EQ(g_breaks, 1);
  // Ends the forced answer and takes the hook out, as the next test relies on the real state of
  // both.
  plat::test::SetDebuggerPresent(-1);
  plat::test::SetDebugBreakHook(nullptr);
}

TEST(Debugger, RealBreakWithoutDebuggerIsHarmless) {
  if (plat::IsDebuggerPresent()) GTEST_SKIP() << "running under a debugger";
  plat::DebugBreak();  // would end the process with SIGTRAP if it trapped
  SUCCEED();
}

}  // namespace
