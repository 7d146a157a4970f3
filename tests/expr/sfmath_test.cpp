// Numbers, dates and synchronisation, reached through compiled calculations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "engine/services.h"
#include "expr/sfuncs.h"
#include "shell/services.h"
#include "tests/support/compile_fixture.h"
#include "tests/support/services_fake.h"

namespace {

using compiletest::kIcon;

using MathFunctions = compiletest::CalcTest;

// The text of a value does not tell its type, hence the TypeOf rows: ABS keeps an integer an
// integer. INT cuts toward zero, so -2.7 gives -2. SQRT works on the magnitude, so -16 gives 4.
// Results of the transcendental functions are rounded first, as their last digits are not exact.
TEST_F(MathFunctions, ElementaryFunctionsKeepTheirTypes) {
  Check({
      {"ABS(-3)", "3"},
      {"TypeOf(ABS(-3))", "#integer"},
      {"ABS(-2.5)", "2.5"},
      {"TypeOf(ABS(-2.5))", "#real"},
      // The one integer without a positive partner stays as it is.
      {"ABS(INT(-2147483648.0))", "-2147483648"},
      {"TypeOf(ABS(INT(-2147483648.0)))", "#integer"},
      {"INT(-2.7)", "-2"},
      {"INT(2.7)", "2"},
      {"INT(7)", "7"},
      {"Sign(-5)", "-1"},
      {"Sign(0.0)", "0"},
      {"Sign(0.25)", "1"},
      {"SQRT(-16)", "4"},
      {"EXP10(2)", "100"},
      {"LOG10(1000)", "3"},
      {"Round(ATAN(1) * 4, 5)", "3.14159"},
      {"Round(LN(EXP(2)), 6)", "2"},
      {"Round(SIN(0) + COS(0), 3)", "1"},
      {"Round(ASIN(1) - ACOS(0), 6)", "0"},
  });
}

// A negative digit count rounds left of the point: 1250 with -2 becomes 12.5, then 13, then 1300.
// The half goes away from zero on both sides, so -1250 gives -1300. The result is a real even for
// an integer argument.
TEST_F(MathFunctions, RoundingHalvesAwayFromZeroAndMendsNearMisses) {
  Check({
      {"Round(2.5)", "3"},
      {"Round(-2.5)", "-3"},
      {"TypeOf(Round(2))", "#real"},
      {"Round(0)", "0"},
      {"Round(1.2345, 2)", "1.23"},
      {"Round(1250, -2)", "1300"},
      {"Round(-1250, -2)", "-1300"},
      // 1.005 * 100 lies just below 100.5: the sum lands a hair below 101 and is taken as 101.
      {"Round(1.005, 2)", "1.01"},
      {"Round(123.456, 1)", "123.5"},
  });
}

// The remainder takes the sign of the first operand: -7 is -2 * 3 - 1. A zero divisor gives 0. The
// lowest integer by -1 also gives 0, a case in which the quotient would overflow and plain C++
// division is undefined.
TEST_F(MathFunctions, RemaindersTruncateAndNeverTrap) {
  Check({
      {"MOD(-7, 3)", "-1"},
      {"MOD(7, -3)", "1"},
      {"MOD(7, 0)", "0"},
      {"MOD(7.5, 2)", "1.5"},
      {"TypeOf(MOD(7.5, 2))", "#real"},
      {"MOD(INT(-2147483648.0), -1)", "0"},
  });
}

// A real with no 32-bit integer (out of range, not a number) converts to 0x80000000 everywhere.
TEST_F(MathFunctions, RealsOutOfRangeConvertToTheLowestInteger) {
  EXPECT_EQ(RealToInt32(3e9), INT32_MIN);
  EXPECT_EQ(RealToInt32(-3e9), INT32_MIN);
  EXPECT_EQ(RealToInt32(std::nan("")), INT32_MIN);
  // The fraction is cut before the range is judged, so 2147483647.9 still fits and becomes the
  // largest integer.
  EXPECT_EQ(RealToInt32(2147483647.9), 2147483647);
  EXPECT_EQ(RealToInt32(-2147483648.9), INT32_MIN);
  EXPECT_EQ(RealToInt32(-2.9), -2);
  Check({
      {"INT(3000000000.0)", "-2147483648"},
      {"INT(-3000000000.0)", "-2147483648"},
      {"INT(LN(-1))", "-2147483648"},
      {"Fraction(2.75)", ".75"},
      {"Fraction(-2.75)", "-.75"},
  });
}

// Fixes the exact sequence and not just its range, so a change to the generator or to the number
// of draws a call makes would be noticed.
TEST_F(MathFunctions, RandomFollowsTheGeneratorExactly) {
  // The generator's first outputs from seed 1, and Random(0, 32767, 1) gives each output as it is.
  SeedRandom(1);
  // From seed 1 the state becomes 214013 + 2531011 = 2745024, and shifting that right by 16 gives
  // 41, the first value here.
  const char* const expected[] = {"41", "18467", "6334", "26500", "19169", "15724", "11478", "29358"};
  for (const char* e : expected) EXPECT_EQ(Eval("Random(0, 32767, 1)"), e);

  SeedRandom(12345);
  uint32_t x = 12345;
  for (int i = 0; i < 20; ++i) {
    // Unsigned arithmetic wraps at 32 bits, which is part of the generator. The output is the 15
    // bits above the lowest 16, so it lies between 0 and 32767.
    x = x * 214013u + 2531011u;
    EXPECT_EQ(Eval("Random(0, 32767, 1)"), std::to_string((x >> 16) & 0x7FFF));
  }
}

TEST_F(MathFunctions, RandomValueSets) {
  // With a fixed seed the 400 rounds draw the same values each time, so the full sets expected
  // below cannot fail by chance.
  SeedRandom(7);
  std::set<std::string> dice, swapped, quarters, quarterTypes;
  for (int i = 0; i < 400; ++i) {
    dice.insert(Eval("Random(1, 6, 1)"));
    swapped.insert(Eval("Random(6, 1, 1)"));
    quarters.insert(Eval("Random(0, 1, 0.25)"));
    // The value goes into a first, so that its text and its type come from one draw. Two separate
    // calls of Random would give two different numbers.
    Run("a := Random(0, 1, 0.25)");
    quarterTypes.insert(VarText(7) + " " + Eval("TypeOf(a)"));
    // A step of 0 means no grid: the result is a real anywhere between the bounds.
    const double r = std::atof(Eval("Random(0, 1, 0)").c_str());
    EXPECT_GE(r, 0.0);
    EXPECT_LE(r, 1.0);
  }
  const std::set<std::string> six = {"1", "2", "3", "4", "5", "6"};
  EXPECT_EQ(dice, six);
  EXPECT_EQ(swapped, six);
  EXPECT_EQ(quarters, (std::set<std::string>{"0", ".25", ".5", ".75", "1"}));
  // With a step of 0.25 the whole results 0 and 1 come back as integers and the fractions as
  // reals.
  EXPECT_EQ(quarterTypes, (std::set<std::string>{"0 #integer", ".25 #real", ".5 #real", ".75 #real", "1 #integer"}));
  EXPECT_EQ(Eval("TypeOf(Random(0, 1, 0))"), "#real");
}

// The date table holds in every time zone: day numbers are local days already.
class DateFunctions : public MathFunctions, public ::testing::WithParamInterface<const char*> {
 protected:
  // The zone is set before the base fixture starts, so everything it sets up already runs in the
  // zone under test. The old value is copied because setenv may invalidate the pointer that getenv
  // returned.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (tz) saved_tz_ = tz;
    setenv("TZ", GetParam(), 1);
    tzset();
    MathFunctions::SetUp();
  }
  // The fixture ends in its own zone before the old one returns. had_tz_ tells an unset TZ from an
  // empty one, and tzset makes the C library read the restored value.
  void TearDown() override {
    MathFunctions::TearDown();
    if (had_tz_)
      setenv("TZ", saved_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  bool had_tz_ = false;
  std::string saved_tz_;
};

// Day numbers run from 25568, 1 January 1970, to 49709, 5 February 2036. Dates outside are moved
// to the nearer end, so 1969 gives 25568 and 2037 gives 49709. A day past the end of its month
// rolls over: 31 February 1999 is three days past the 28th and so 3 March. Going back, 0 is raised
// to the first day.
TEST_P(DateFunctions, DayNumbersAndCalendarDates) {
  Check({
      {"DateToNum(1, 1, 70)", "25568"},
      {"DateToNum(1, 1, 1970)", "25568"},
      {"DateToNum(1, 1, 69)", "25568"},
      {"DateToNum(1, 1, 1969)", "25568"},
      {"DateToNum(1, 1, 2037)", "49709"},
      {"DateToNum(5, 2, 2036)", "49709"},
      {"DateToNum(4, 2, 2036)", "49708"},
      {"DateToNum(6, 2, 2036)", "49709"},
      {"DateToNum(31, 2, 1999) = DateToNum(3, 3, 1999)", "1"},
      {"Day(DateToNum(31, 2, 1999))", "3"},
      {"Month(DateToNum(31, 2, 1999))", "3"},
      {"Day(DateToNum(29, 2, 2000))", "29"},
      {"Day(DateToNum(29, 2, 2001))", "1"},
      {"DateToNum(0, 13, 2001) = DateToNum(1, 12, 2001)", "1"},  // day and month clamped
      {"DateToNum(15, 6, 2001) - DateToNum(14, 6, 2001)", "1"},
      {"Year(DateToNum(31, 12, 99))", "1999"},
      {"Day(0)", "1"},
      {"Month(0)", "1"},
      {"Year(0)", "1970"},
      {"Day(-1)", "5"},  // a negative day counts as past the range
      {"Month(-1)", "2"},
      {"Year(-1)", "2036"},
      {"Date(0) = Date(25568)", "1"},
      {"Date(-1) = Date(49709)", "1"},
      {"FullDate(0) = FullDate(25568)", "1"},
      {"MonthName(DateToNum(15, 6, 2001))", "June"},
      {"MonthName(0)", "January"},
      {"DayName(25568)", "Thursday"},
      {"DayName(DateToNum(25, 12, 2000))", "Monday"},
  });
  // Every day of a year that crosses both daylight-saving changes keeps its calendar date.
  for (int d = 36526; d < 36526 + 366; d += 7) {
    // Takes one day in seven, splits it into day, month and year, and puts it together again. A
    // conversion that was off by the daylight-saving hour could land on a neighbouring day.
    const std::string source = "DateToNum(Day(" + std::to_string(d) + "), Month(" + std::to_string(d) + "), Year(" +
                               std::to_string(d) + "))";
    EXPECT_EQ(Eval(source.c_str()), std::to_string(d)) << GetParam();
  }
  // Just the day of the month is looked for, so the test does not depend on how Date arranges its
  // parts.
  EXPECT_NE(Eval("Date(DateToNum(15, 6, 2001))").find("15"), std::string::npos) << Eval("Date(DateToNum(15, 6, 2001))");
}

// One zone on each side of UTC: midnight UTC is still the evening before in New York, and midnight
// in Tokyo is still the day before in UTC. A mix-up of local and UTC days would therefore show in
// one of them.
INSTANTIATE_TEST_SUITE_P(TimeZones, DateFunctions, ::testing::Values("UTC", "America/New_York", "Asia/Tokyo"));

// ---- Synchronisation relays.

struct SyncLog {
  // Doubles as the clock of these tests: the sync time counts as reached once it stands at 50.
  int idleSteps = 0;
  int32_t lastInterval = 0;
  int waits = 0, waitEnds = 0;
  // The mode and icon of each pending sync point, in the order they were set.
  std::vector<std::pair<int32_t, uint32_t>> pending;
  std::vector<int32_t> reached;
  std::vector<uint32_t> timeOutTargets;
  int changeAfter = 0;  // idle steps after which the context icon changes (0: never)
  int pumpClose = 0;    // pump answers a close request
};
// Global because the replaced services are lambdas without captures. SetUp resets it, so no counts
// carry over from the test before.
SyncLog g_sync;

class SyncFunctions : public MathFunctions {
 protected:
  void SetUp() override {
    MathFunctions::SetUp();
    g_sync = SyncLog{};
    engine_->ContextIcon = kIcon;
    engine_->IsSyncClockStopped = []() -> int32_t { return 0; };
    // Ignores the seconds asked for, so a wait of any length ends after 50 idle steps and no real
    // time passes.
    engine_->SyncSecondsReached = [](double) -> int32_t { return g_sync.idleSteps >= 50 ? 1 : 0; };
    engine_->IdleStep = [](int32_t ms) {
      ++g_sync.idleSteps;
      g_sync.lastInterval = ms;
      // The change comes from inside an idle step, so it reaches SyncWait while its loop is
      // running.
      if (g_sync.changeAfter && g_sync.idleSteps == g_sync.changeAfter) Engine().ContextIcon = kIcon + 1;
    };
    engine_->BeginKernelWait = [] { ++g_sync.waits; };
    engine_->EndKernelWait = [] { ++g_sync.waitEnds; };
    engine_->SetPendingSyncPoint = [](int32_t mode, uint32_t icon) { g_sync.pending.emplace_back(mode, icon); };
    engine_->SyncPointReached = [](int32_t mode, int32_t, uint32_t) { g_sync.reached.push_back(mode); };
    engine_->SetTimeOutGoTo = [](uint32_t icon) { g_sync.timeOutTargets.push_back(icon); };
    shell_->PumpOneMessage = []() -> int32_t { return g_sync.pumpClose ? kPumpCloseRequest : kPumpEmpty; };
  }
  // The scopes exist before SetUp runs and end after TearDown, so the replacements are in place
  // for the whole test.
  ScopedServices<EngineServices> engine_{Engine()};
  ScopedServices<ShellServices> shell_{Shell()};
};

// The kernel wait is begun once around the whole loop, not once per step.
TEST_F(SyncFunctions, SyncWaitRunsIdleStepsUntilTheSyncTime) {
  EXPECT_EQ(Run("SyncWait(2)"), 0);
  EXPECT_EQ(g_sync.idleSteps, 50);
  EXPECT_EQ(g_sync.lastInterval, 32767);
  EXPECT_EQ(g_sync.waits, 1);
  EXPECT_EQ(g_sync.waitEnds, 1);
}

// With the sync time still far off, the changed context icon alone ends the loop after step 3. The
// wait must still be closed, or begin and end would no longer pair up.
TEST_F(SyncFunctions, SyncWaitEndsEarlyOnAContextChange) {
  g_sync.changeAfter = 3;
  Run("SyncWait(10)");
  EXPECT_EQ(g_sync.idleSteps, 3);
  EXPECT_EQ(g_sync.waitEnds, 1);
}

TEST_F(SyncFunctions, SyncWaitEndsOnACloseRequest) {
  g_sync.pumpClose = 1;
  Run("SyncWait(10)");
  // No idle step ran, so messages are pumped before the first one and a close request is not held
  // up by a step.
  EXPECT_EQ(g_sync.idleSteps, 0);
  EXPECT_EQ(g_sync.waits, 1);
  EXPECT_EQ(g_sync.waitEnds, 1);
}

TEST_F(SyncFunctions, NothingHappensForTheExitIconOrAStoppedClock) {
  // Gives just the low 16 bits of the icon, so the match with the context icon is made on those
  // bits.
  engine_->GetExitIcon = []() -> uint32_t { return kIcon & 0xFFFF; };
  Run("SyncWait(10)");
  Run("SyncPoint()");
  EXPECT_EQ(g_sync.waits, 0);
  EXPECT_TRUE(g_sync.pending.empty());
  // The exit icon is cleared first, so that the stopped clock alone can be what keeps SyncWait
  // from starting.
  engine_->GetExitIcon = []() -> uint32_t { return 0; };
  engine_->IsSyncClockStopped = []() -> int32_t { return 1; };
  Run("SyncWait(10)");
  EXPECT_EQ(g_sync.waits, 0);
  EXPECT_EQ(g_sync.idleSteps, 0);
}

// No argument sets mode 1, while 1 and 2 both end as mode 2 for this icon. TimeOutGoTo passes its
// argument on whole: 65545 is 65536 + 9 and would arrive as 9 if it were cut to 16 bits. Without
// an argument it passes 0.
TEST_F(SyncFunctions, SyncPointModesAndTimeOutTargets) {
  EXPECT_EQ(Eval("SyncPoint()"), "0");
  Run("SyncPoint(1)");
  Run("SyncPoint(2)");  // not an interaction icon: mode 2
  EXPECT_EQ(g_sync.pending, (std::vector<std::pair<int32_t, uint32_t>>{{1, kIcon}, {2, kIcon}, {2, kIcon}}));
  EXPECT_TRUE(g_sync.reached.empty()) << "the fixture's icon has no type that reaches a sync point at once";
  Run("TimeOutGoTo(65545)");
  Run("TimeOutGoTo()");
  EXPECT_EQ(g_sync.timeOutTargets, (std::vector<uint32_t>{65545, 0}));
}

}  // namespace
