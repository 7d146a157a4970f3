/*
 * Checks the tick count on a virtual clock, which moves when told to or slept on, and then on the
 * real one.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

using namespace plat;

TEST(Clock, VirtualClockIsSetAdvancedAndSleptOn) {
  test::UseVirtualClock(true);
  test::SetClock(1000);
  EXPECT_EQ(GetTickCount(), 1000u);
  test::AdvanceClock(250);
  EXPECT_EQ(timeGetTime(), 1250u);
  Sleep(50);
  EXPECT_EQ(GetTickCount(), 1300u);
  test::SetClockAutoAdvance(10);
  // With auto-advance a read returns the present value and then adds the step: 1300 first, 1310
  // next.
  EXPECT_EQ(GetTickCount(), 1300u);
  EXPECT_EQ(GetTickCount(), 1310u) << "a busy wait on the virtual clock must end";
  test::SetClockAutoAdvance(0);
  // FFFFFFF0 plus 20 hex passes 2^32 by 10 hex.
  test::SetClock(0xFFFFFFF0u);
  test::AdvanceClock(0x20);
  EXPECT_EQ(GetTickCount(), 0x10u) << "the tick count wraps as a u32";
  test::SetWallClockSeconds(86400);
  EXPECT_EQ(GetWallClockSeconds(), 86400);
  test::UseVirtualClock(false);
}

TEST(Clock, RealClockRuns) {
  DWORD a = GetTickCount();
  Sleep(5);
  // Unsigned subtraction stays right even if the count wraps between the reads. One millisecond of
  // slack allows for rounding.
  EXPECT_GE(GetTickCount() - a, 4u);
}
