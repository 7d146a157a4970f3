// The Motion icon's arithmetic (rate to duration, beyond-range modes, the line's interpolation) and the
// transition settings an icon's expressions give, on a built piece.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/node.h"
#include "display/dispicon.h"
#include "display/motionicon.h"
#include "display/transit.h"
#include "tests/support/engine_rig.h"

namespace q7test {
namespace {

TEST(MotionIcon, RateGivesTheDurationAsATimeOrAsASpeed) {
  EngineRig rig;
  PieceBuilder& b = rig.Builder();
  const uint16_t root = b.Root(kNodeMap);
  const uint16_t timed = b.Add(root, kNodeMotion, "Timed");
  const uint16_t paced = b.Add(root, kNodeMotion, "Paced");
  b.SetAttribute(paced, kAttrMotionRateIsSpeed, 1);
  ASSERT_EQ(rig.Open(), 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    uint16_t icon;
    double rate;
    uint32_t from, to, length;
    uint32_t ms;
  };
  const std::vector<Case> cases = {
      {timed, 1.5, 0, 0x10000, 500, 1500},  // seconds, whatever the distance
      {timed, 0, 0, 0x10000, 500, 0},
      {timed, -2, 0, 0x10000, 500, 0},
      {timed, nan, 0, 0x10000, 500, 0},
      {timed, 1e10, 0, 0x10000, 500, 0xFFFFFFFFu},
      {paced, 1, 0, 0x10000, 144, 2000},  // seconds per 72 pixels over the whole length
      {paced, 1, 0, 0x8000, 144, 1000},   // half the path
      {paced, 1, 0x10000, 0, 144, 2000},  // backwards just as long
      {paced, 0.5, 0, 0x10000, 144, 1000},
      {paced, 1, 0x4000, 0x4000, 144, 0},  // no distance
      {paced, nan, 0, 0x10000, 144, 0},
      {paced, 1e9, 0, 0x10000, 60000, 0xFFFFFFFFu},
  };
  // Within a millisecond: the speed's pixels per second are not exact in binary.
  for (const Case& c : cases)
    EXPECT_NEAR(MotionDurationMs(MakeNodeId(EngineRig::kFile, c.icon), c.rate, c.from, c.to, c.length), c.ms, 1.0)
        << "icon " << c.icon << " rate " << c.rate << " from " << c.from << " to " << c.to;
}

TEST(MotionIcon, BeyondTheRangeStopsWrapsOrGoesOn) {
  struct Case {
    Fixed fraction;
    int32_t mode;
    Fixed limited;
  };
  const std::vector<Case> cases = {
      {0x8000, 0, 0x8000},     {-0x100, 0, 0},          {0x18000, 0, 0x10000},  // stop at the ends
      {0x10000, 1, 0x10000},   {0x18000, 1, 0x8000},    {0x28000, 1, 0x8000},   // wrap
      {-0x4000, 1, 0xC000},    {-0x14000, 1, 0xC000},   {0, 1, 0},
      {-0x4000, 2, -0x4000},   {0x18000, 2, 0x18000},                           // past the ends
  };
  for (const Case& c : cases)
    EXPECT_EQ(LimitFraction(c.fraction, c.mode), c.limited) << std::hex << c.fraction << " mode " << c.mode;
}

TEST(MotionIcon, LinePointsRoundHalvesAwayFromTheStart) {
  struct Case {
    Fixed t;
    int32_t a, b, v;
  };
  const std::vector<Case> cases = {
      {0, 10, 30, 10},          {0x10000, 10, 30, 30},       {0x8000, 0, 5, 3},
      {0x8000, 0, -5, -3},      {0x8000, 0, -3, -2},         {0x18000, 0, 10, 15},
      {-0x8000, 0, 10, -5},     {0x10000, INT32_MIN, INT32_MAX, INT32_MAX},
      {0x20000, 0, INT32_MAX, INT32_MAX},  // saturates instead of wrapping
  };
  for (const Case& c : cases) EXPECT_EQ(LerpFixed(c.t, c.a, c.b), c.v) << std::hex << c.t << " " << c.a << " " << c.b;
}

// Duration and smoothness come from the icon's expressions as reals: what does not fit a 32-bit integer
// (or is below 0) takes the transition's default, then the caps of 30 s and 128 apply.
TEST(TransitionSettings, ExpressionsOutOfRangeTakeTheDefaultsAndTheRestIsCapped) {
  struct Case {
    const char* duration;  // null: no expression
    const char* smoothness;
    int32_t wantDuration, wantSmoothness;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, 500, 96},  // the dissolve's defaults
      {"2", "40", 2000, 40},
      {"45", "200", 30000, 128},
      {"-1", "-5", 500, 96},
      {"99999999", "99999999999", 500, 96},  // beyond 32 bits
      {"0", "0", 0, 0},
  };
  EngineRig rig;
  PieceBuilder& b = rig.Builder();
  const uint16_t root = b.Root(kNodeMap);
  std::vector<uint16_t> icons;
  for (const Case& c : cases) {
    const uint16_t icon = b.Display(root, "Shown");
    if (c.duration) rig.CompiledProperty(icon, 1047, c.duration);
    if (c.smoothness) rig.CompiledProperty(icon, 1048, c.smoothness);
    icons.push_back(icon);
  }
  ASSERT_EQ(rig.Open(), 0);
  for (size_t i = 0; i < cases.size(); ++i) {
    const uint32_t id = MakeNodeId(EngineRig::kFile, icons[i]);
    NodeSetAttr(id, kAttrTransition, 18);
    TransitionParams p;
    GetIconTransitionParams(id, 0, &p);
    EXPECT_EQ(p.duration, cases[i].wantDuration) << (cases[i].duration ? cases[i].duration : "unset");
    EXPECT_EQ(p.smoothness, cases[i].wantSmoothness) << (cases[i].smoothness ? cases[i].smoothness : "unset");
  }
}

}  // namespace
}  // namespace q7test
