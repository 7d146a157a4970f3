// Display transitions on two memory DCs: every effect covers its area exactly once in the order it
// names, the dissolve's register visits every cell, duration 0 never waits, and Escape leaves the rest
// of the area copied at once.
#include "display/transit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "display/services.h"
#include "display/transext.h"
#include "expr/sfuncs.h"
#include "platform/clock.h"
#include "platform/gdi.h"
#include "platform/input.h"
#include "platform/window.h"
#include "tests/support/plain_window.h"
#include "tests/support/services_fake.h"

namespace {

// The size of both bitmaps. Areas have to lie inside it for their pixels to be comparable.
constexpr int kW = 48, kH = 30;

using Effect = std::function<int32_t(plat::HDC, plat::HDC, const plat::RECT&, int32_t n, uint32_t duration)>;

// Gives the effects one signature so that the tests can loop over their numbers. 8 to 11 are two
// functions with a variant of number - 8, that is 0 and 1 for the first and 2 and 3 for the
// second. A number not listed ends up at effect 20, which takes no n.
Effect EffectOf(int number) {
  switch (number) {
    case 6: return TransitionEffect6;
    case 8: case 9:
      return [number](plat::HDC d, plat::HDC s, const plat::RECT& a, int32_t n, uint32_t t) {
        return TransitionEffect8(d, s, a, n, t, number - 8);
      };
    case 10: case 11:
      return [number](plat::HDC d, plat::HDC s, const plat::RECT& a, int32_t n, uint32_t t) {
        return TransitionEffect10(d, s, a, n, t, number - 8);
      };
    case 12: return TransitionEffect12;
    case 13: return TransitionEffect13;
    case 14: return TransitionEffect14;
    case 15: return TransitionEffect15;
    case 16: return TransitionEffect16;
    case 17: return TransitionEffect17;
    case 18: return TransitionEffect18;
    default:
      return [](plat::HDC d, plat::HDC s, const plat::RECT& a, int32_t, uint32_t t) {
        return TransitionEffect20(d, s, a, t);
      };
  }
}

constexpr int kCopyEffects[] = {6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
// The effects whose every copy is a rectangle of its own in the blit log; the vertical lines (15) copy each
// step's columns through a clip region and are checked on the pixels of each step.
constexpr int kRectangleEffects[] = {6, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18};

class Transitions : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::ResetGdi();
    plat::test::UseVirtualClock(true);
    plat::test::SetClock(1000);
    plat::test::SetClockAutoAdvance(1);
    // The pacing state outlives a single effect, so it is reset here, and the random seed is fixed
    // to make the dissolve take the same order in every run.
    ResetTransitionPacing();
    SeedRandom(7);
    // The art is made of blocks 3 pixels wide and 2 rows high that change colour in both
    // directions: x 0 to 2 in row 0 is r, x 3 is g, and x 0 in row 2 is g again. None of the
    // letters is the white '.', so a pixel that was not copied differs from the source.
    std::string art;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) art += "rgby"[(x / 3 + y / 2) % 4];
      if (y + 1 < kH) art += '\n';
    }
    srcBitmap_ = plat::test::BitmapFromArt(art);
    src_ = plat::CreateCompatibleDC(0);
    plat::SelectObject(src_, srcBitmap_);
    dst_ = plat::CreateCompatibleDC(0);
    Clear();
  }
  void TearDown() override {
    // The DCs go before the bitmaps, because GDI does not let go of a bitmap that is still
    // selected into a DC.
    plat::DeleteDC(src_);
    plat::DeleteDC(dst_);
    plat::DeleteObject(srcBitmap_);
    if (dstBitmap_) plat::DeleteObject(dstBitmap_);
    plat::test::SetClockAutoAdvance(0);
    plat::test::UseVirtualClock(false);
    plat::test::ResetWindowSystem();
    plat::test::ResetGdi();
  }
  // A white destination and an empty blit log.
  void Clear() {
    const plat::HBITMAP white = plat::test::BitmapFromArt(std::string(kW, '.') + [] {
      std::string rest;
      for (int y = 1; y < kH; ++y) rest += '\n' + std::string(kW, '.');
      return rest;
    }());
    // The new bitmap is selected before the old one is deleted, so the old one is no longer in use
    // by the DC. On the first call from SetUp there is no old one.
    plat::SelectObject(dst_, white);
    if (dstBitmap_) plat::DeleteObject(dstBitmap_);
    dstBitmap_ = white;
    plat::test::ClearBlitLog();
  }
  // The copies onto the destination in the order they were made; blits to other DCs are left out.
  std::vector<plat::RECT> Blits() {
    std::vector<plat::RECT> out;
    for (const plat::test::BlitRecord& r : plat::test::BlitLog())
      if (r.dc == dst_) out.push_back(r.rect);
    return out;
  }
  // How often each pixel was copied; "" when every pixel of the area was copied once and none outside.
  std::string Coverage(const plat::RECT& area) {
    // Counts copies per pixel from the logged rectangles, whose right and bottom edges are
    // exclusive. The result is a text so that a failing comparison names the first wrong pixel.
    std::vector<int> count(kW * kH, 0);
    for (const plat::test::BlitRecord& r : plat::test::BlitLog()) {
      if (r.dc != dst_) continue;
      // A raster operation that mixes source and destination would make the count meaningless, so
      // the first one found ends the check.
      if (r.rop != plat::SRCCOPY) return "rop " + std::to_string(r.rop);
      // Clamped to the bitmap to keep y * kW + x inside count.
      for (int y = std::max(0, r.rect.top); y < std::min(kH, r.rect.bottom); ++y)
        for (int x = std::max(0, r.rect.left); x < std::min(kW, r.rect.right); ++x) ++count[y * kW + x];
    }
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const bool inside = x >= area.left && x < area.right && y >= area.top && y < area.bottom;
        const int n = count[y * kW + x];
        if (n != (inside ? 1 : 0))
          return "pixel " + std::to_string(x) + "," + std::to_string(y) + " copied " + std::to_string(n) + " times";
      }
    return "";
  }
  std::string Shown(const plat::RECT& r) { return plat::test::ArtOf(dst_, r); }
  std::string Source(const plat::RECT& r) { return plat::test::ArtOf(src_, r); }

  plat::HDC src_ = 0, dst_ = 0;
  plat::HBITMAP srcBitmap_ = 0, dstBitmap_ = 0;
};

// In turn: 37 x 23, which most of the step counts do not divide; the whole bitmap; a single
// column; a single pixel; and a strip 46 wide and only 3 high, where the rows run out long before
// the columns.
constexpr plat::RECT kCoverageAreas[] = {{3, 2, 40, 25}, {0, 0, kW, kH}, {5, 4, 6, 20}, {7, 7, 8, 8}, {1, 10, 47, 13}};

TEST_F(Transitions, EveryEffectCoversItsAreaExactlyOnce) {
  const auto& areas = kCoverageAreas;
  for (const int number : kRectangleEffects)
    for (const plat::RECT& area : areas)
      for (const int n : {1, 2, 3, 7, 16, 64, 100, 128}) {
        SCOPED_TRACE("effect " + std::to_string(number) + " n " + std::to_string(n) + " area " +
                     std::to_string(area.right - area.left) + "x" + std::to_string(area.bottom - area.top));
        // Bitmap and log start afresh for each combination, or the copies of the last one would be
        // counted again. The larger n exceed both sides of the area, so the effects have to cope
        // with more steps than pixels.
        Clear();
        EXPECT_EQ(EffectOf(number)(dst_, src_, area, n, 0), 1);
        EXPECT_EQ(Coverage(area), "");
      }
}

// The vertical lines with period p: before step k the columns left + j, j mod p < k - 1, show the source and
// every other pixel is as it was, so each column comes in its own step, from the left, and nothing outside
// the area is touched; at the end the whole area is the source.
TEST_F(Transitions, TheVerticalLinesShowEachStepsColumns) {
  ScopedServices<EngineServices> engine(Engine());
  // Static because the hook captures nothing; both are pointed at this run's objects before the
  // hook is installed.
  static std::vector<std::string>* shots;
  static plat::HDC shown;
  std::vector<std::string> taken;
  shots = &taken;
  shown = dst_;
  // The effect calls this hook once before each step, so shot k shows the destination as it was
  // before step k. The shot after the last step is taken by the test itself.
  engine->SoundIdleUpdate = [] { shots->push_back(plat::test::ArtOf(shown, plat::RECT{0, 0, kW, kH})); };
  for (const plat::RECT& area : kCoverageAreas)
    for (const int n : {1, 2, 3, 7, 16, 64, 100, 128}) {
      SCOPED_TRACE("n " + std::to_string(n) + " area " + std::to_string(area.left) + "," + std::to_string(area.top) +
                   " " + std::to_string(area.right - area.left) + "x" + std::to_string(area.bottom - area.top));
      Clear();
      const std::string before = Shown(plat::RECT{0, 0, kW, kH});
      const std::string source = Source(plat::RECT{0, 0, kW, kH});
      taken.clear();
      ASSERT_EQ(TransitionEffect15(dst_, src_, area, n, 0), 1);
      taken.push_back(Shown(plat::RECT{0, 0, kW, kH}));
      const int w = area.right - area.left;
      // The width divided by n, rounded to the nearest whole number and at least 1. A width of 37
      // with n 7 gives (3 + 37) / 7 = 5, a width of 1 with n 16 gives 9 / 16 = 0 and so 1.
      const int period = std::max(1, (n / 2 + w) / n);
      ASSERT_EQ(taken.size(), static_cast<size_t>(period) + 1);
      // For k = 1 no column satisfies the condition and the picture is untouched; for k = period +
      // 1 every column does and the area equals the source.
      for (int k = 1; k <= period + 1; ++k) {
        // The art is kW characters a row with a line break between rows.
        std::string want = before;
        for (int y = area.top; y < area.bottom; ++y)
          for (int x = area.left; x < area.right; ++x)
            if ((x - area.left) % period < k - 1) want[static_cast<size_t>(y * (kW + 1) + x)] = source[static_cast<size_t>(y * (kW + 1) + x)];
        EXPECT_EQ(taken[static_cast<size_t>(k - 1)], want) << (k <= period ? "before step " : "at the end ") << k;
      }
    }
}

TEST_F(Transitions, AnEmptyAreaIsDoneAtOnce) {
  for (const int number : {6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20}) {
    SCOPED_TRACE(number);
    Clear();
    // Left and right are both 5. The duration is not 0 here, so the effect has to notice the empty
    // area rather than pace its way through no copies.
    EXPECT_EQ(EffectOf(number)(dst_, src_, plat::RECT{5, 5, 5, 9}, 10, 1000), 1);
    EXPECT_TRUE(Blits().empty());
  }
}

TEST_F(Transitions, EffectsGoInTheirDirections) {
  const plat::RECT area{0, 0, 40, 30};
  struct Case {
    int number;
    std::function<bool(const plat::RECT& first, const plat::RECT& last)> order;
  };
  // Only the first and the last rectangle are looked at. For 14 the numbers follow from n 8 on 30
  // rows: (4 + 30) / 8 = 4, so the first step takes rows 0, 4 up to 28 and the fourth takes 3, 7
  // up to 27, which makes 27 the last row copied. 13 and 17 start inside the area and end at its
  // edge, 12 and 16 go the other way.
  const Case cases[] = {
      {8, [](const plat::RECT& f, const plat::RECT& l) { return f.bottom == 30 && l.top == 0; }},
      {9, [](const plat::RECT& f, const plat::RECT& l) { return f.top == 0 && l.bottom == 30; }},
      {10, [](const plat::RECT& f, const plat::RECT& l) { return f.left == 0 && l.right == 40; }},
      {11, [](const plat::RECT& f, const plat::RECT& l) { return f.right == 40 && l.left == 0; }},
      {12, [](const plat::RECT& f, const plat::RECT& l) { return f.top == 0 && l.left > 0 && l.top > 0; }},
      {13, [](const plat::RECT& f, const plat::RECT& l) {
         return f.left > 0 && f.top > 0 && f.right < 40 && f.bottom < 30 && (l.left == 0 || l.bottom == 30);
       }},
      {14, [](const plat::RECT& f, const plat::RECT& l) { return f.top == 0 && f.bottom == 1 && l.top == 27; }},
      {16, [](const plat::RECT& f, const plat::RECT& l) { return f.left == 0 && l.left > 0 && l.right < 40; }},
      {17, [](const plat::RECT& f, const plat::RECT& l) { return f.left > 0 && f.right < 40 && (l.left == 0 || l.right == 40); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    Clear();
    EffectOf(c.number)(dst_, src_, area, 8, 0);
    const std::vector<plat::RECT> b = Blits();
    ASSERT_GE(b.size(), 2u);
    EXPECT_TRUE(c.order(b.front(), b.back()));
  }
}

TEST_F(Transitions, TheSpiralWalksClockwiseFromTheTopLeftAndEndsInTheMiddle) {
  EffectOf(6)(dst_, src_, plat::RECT{0, 0, 30, 30}, 3, 0);
  std::vector<std::pair<int, int>> cells;
  // With n 3 on 30 x 30 the cells are 10 x 10, so dividing by 10 turns a rectangle into its column
  // and row in the grid.
  for (const plat::RECT& r : Blits()) cells.emplace_back(r.left / 10, r.top / 10);
  EXPECT_EQ(cells, (std::vector<std::pair<int, int>>{
                       {0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {1, 1}}));
}

TEST_F(Transitions, SmoothnessOneCopiesInTheFewestSteps) {
  const plat::RECT area{0, 0, 40, 25};
  struct Case {
    int number;
    size_t blits;
  };
  // With n 1 the moving effects copy everything in one piece. The line effects then have the
  // longest period, with one row or one column in a step: 25 rows for 14 and 40 columns for 15.
  const Case cases[] = {{6, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {16, 1}, {17, 1},
                        {14, 25}, {15, 40}, {18, 4 * 2}};  // 18: a grid of 4 across, 2 down
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    Clear();
    EffectOf(c.number)(dst_, src_, area, 1, 0);
    EXPECT_EQ(Blits().size(), c.blits);
  }
}

TEST_F(Transitions, TheDissolveRegisterVisitsEveryCellWithTheCornerLast) {
  // Widths with known masks; 0 and 33 lie outside the range of a 32 bit register and give 0.
  EXPECT_EQ(DissolveMask(8), 0xB8u);
  EXPECT_EQ(DissolveMask(16), 0xB400u);
  EXPECT_EQ(DissolveMask(0), 0u);
  EXPECT_EQ(DissolveMask(33), 0u);
  for (int bits = 4; bits <= 14; bits += 2) {
    SCOPED_TRACE(bits);
    const uint32_t mask = DissolveMask(bits);
    ASSERT_NE(mask & (1u << (bits - 1)), 0u);
    // Steps from 1 until 1 comes round again. The second condition ends the loop for a mask that
    // never returns to 1. With 4 bits the period has to be 15.
    uint32_t v = 1, period = 0;
    do {
      v = DissolveStep(v, mask);
      ++period;
    } while (v != 1 && period <= (1u << bits));
    EXPECT_EQ(period, (1u << bits) - 1) << "a maximal-length register";
  }
  for (const uint32_t seed : {1u, 99u, 12345u}) {
    SeedRandom(seed);
    Clear();
    // 256 cells take 8 bits. The register gives 255 values and never 0, so cell 0, the top left
    // corner, has to be copied separately, and that happens last whatever the seed.
    EffectOf(18)(dst_, src_, plat::RECT{0, 0, 32, 32}, 16, 0);  // 16 x 16 cells of 2 x 2
    const std::vector<plat::RECT> b = Blits();
    ASSERT_EQ(b.size(), 256u);
    EXPECT_EQ(b.back().left, 0);
    EXPECT_EQ(b.back().top, 0);
    EXPECT_EQ(Coverage({0, 0, 32, 32}), "");
  }
}

TEST_F(Transitions, DurationZeroNeverWaits) {
  // With auto-advance off, reading the clock does not move it, so equal readings before and after
  // mean that no effect waited.
  plat::test::SetClockAutoAdvance(0);
  const uint32_t before = plat::GetTickCount();
  for (const int number : kCopyEffects) {
    SCOPED_TRACE(number);
    Clear();
    EffectOf(number)(dst_, src_, plat::RECT{0, 0, 40, 30}, 30, 0);
  }
  EXPECT_EQ(plat::GetTickCount(), before);
}

TEST_F(Transitions, StepsArePacedOverTheDuration) {
  for (const int number : {6, 8, 14, 18}) {
    SCOPED_TRACE(number);
    Clear();
    // Without this the pacing left by the previous effect would count towards the time measured
    // for the next.
    ResetTransitionPacing();
    const uint32_t start = plat::GetTickCount();
    EffectOf(number)(dst_, src_, plat::RECT{0, 0, 40, 30}, 20, 600);
    const uint32_t spent = plat::GetTickCount() - start;
    EXPECT_GE(spent, 500u);
    EXPECT_LE(spent, 700u);
  }
}

TEST_F(Transitions, ThePatternDissolveEndsWithTheSourceAndFreesItsBrushes) {
  const plat::RECT area{2, 3, 45, 28};
  // Taken before the effect runs, so a brush it makes and does not delete shows up as a
  // difference.
  const int live = plat::test::LiveGdiObjects();
  EXPECT_EQ(EffectOf(20)(dst_, src_, area, 0, 0), 1);
  EXPECT_EQ(plat::test::LiveGdiObjects(), live);
  EXPECT_EQ(Shown(area), Source(area));
  const std::vector<plat::test::BlitRecord>& log = plat::test::BlitLog();
  int throughPattern = 0;
  // These copies do not use SRCCOPY, so Coverage cannot judge this effect. Its passes are counted
  // here, and the end result is compared by pixels.
  for (const auto& r : log) throughPattern += r.dc == dst_ && r.rop == 0xCA0749;
  EXPECT_EQ(throughPattern, 4);
  // The three rows above the area, which begins at y 3, must still be white.
  EXPECT_EQ(Shown({0, 0, kW, 3}), std::string(kW, '.') + "\n" + std::string(kW, '.') + "\n" + std::string(kW, '.'))
      << "nothing outside the area";
}

TEST_F(Transitions, LinePeriodFollowsTheWindowHeight) {
  const plat::HWND w = q7test::MakePlainWindow("Q7TransitWindow", plat::WS_POPUP | plat::WS_VISIBLE, 0, 0, 300, 400);
  ScopedServices<DisplayServices> display(Display());
  // The defaults of the line effect depend on the height of this window, hence the check that its
  // client area is exactly 400 high.
  display->PresentationWindowHandle = w;
  plat::RECT client;
  plat::GetClientRect(w, &client);
  ASSERT_EQ(client.bottom, 400);
  int32_t smoothness = 0, duration = 0;
  // The lowest bit of the result is set for 14 and clear for 6; a number without defaults gives 0
  // and leaves smoothness at 0. 400 rows with every tenth in a step make 40 steps, and 128 - 40 =
  // 88.
  EXPECT_EQ(GetTransitionDefaults(14, &smoothness, &duration) & 1, 1u);
  EXPECT_EQ(smoothness, 88);
  EXPECT_EQ(duration, 1000);
  const int32_t steps = 128 - smoothness;
  EXPECT_EQ(GetTransitionDefaults(6, &smoothness, &duration) & 1, 0u);
  EXPECT_EQ(GetTransitionDefaults(99, &smoothness, &duration), 0u);
  EXPECT_EQ(smoothness, 0);
  // 128 - 88 = 40 steps over 400 rows: every tenth row in a step.
  const plat::HBITMAP tall = plat::CreateCompatibleBitmap(src_, 10, 400);
  const plat::HDC dc = plat::CreateCompatibleDC(0);
  plat::SelectObject(dc, tall);
  plat::test::ClearBlitLog();
  TransitionEffect14(dc, src_, plat::RECT{0, 0, 10, 400}, steps, 0);
  // The first 41 rows copied: the 40 of the first step and the one that opens the second. The
  // source is lower than 400 rows, so only the rectangles are checked here and not the pixels.
  std::vector<int> firstStep;
  for (const auto& r : plat::test::BlitLog())
    if (r.dc == dc && firstStep.size() < 41) firstStep.push_back(r.rect.top);
  ASSERT_EQ(firstStep.size(), 41u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(firstStep[static_cast<size_t>(i)], i * 10);
  EXPECT_EQ(firstStep[40], 1) << "the second step starts one row down";
  plat::DeleteDC(dc);
  plat::DeleteObject(tall);
}

// The first screen after returning to a calling piece takes the carried transition once; Escape during
// it shows the rest of the area at once.
TEST_F(Transitions, EscapeShowsTheRestOfACarriedSpiralAtOnce) {
  TransitionRegistryConstruct();
  ASSERT_EQ(TransitionRegistryInit(), 0u);
  TransitionCarryBlock b;
  ASSERT_EQ(LockTransitionTable(&b), 1);
  // A run without a carried block shows no effect at all, so the block is what makes the spiral
  // run and gives it its 12 steps.
  b.valid = 1;
  b.smoothness = 12;
  b.duration = 2000;
  UnlockTransitionTable(b);

  const plat::HWND w = q7test::MakePlainWindow("Q7TransitEscape", plat::WS_VISIBLE);
  plat::SetFocus(w);
  ScopedServices<EngineServices> engine(Engine());
  // Static so that the hook can reach it, and set to 0 separately because a repeated run would
  // find the old count.
  static int polls;
  polls = 0;
  engine->SoundIdleUpdate = [] {
    // The hook runs once for each ring of the spiral, so the key goes down just before the second
    // ring.
    if (++polls == 2) plat::test::KeyDown(plat::VK_ESCAPE);
  };
  const plat::RECT window{0, 0, 36, 24};
  RunTransition(dst_, src_, plat::RECT{0, 0, 1, 1}, window, 6, 0, 0);
  const std::vector<plat::RECT> blits = Blits();
  ASSERT_GE(blits.size(), 3u);
  // The cells are 3 x 3 pixels. The outer ring has 2 * (12 + 8) - 4 = 36 of them, the next, 10 x
  // 6, has 2 * (10 + 6) - 4 = 28. The key is noticed after that ring, and one copy of the whole
  // area completes the picture.
  EXPECT_EQ(blits.size(), 36u + 28u + 1u) << "the two outer rings of a 12 x 8 grid, then the whole area";
  EXPECT_TRUE(plat::EqualRect(&blits.back(), &window));
  EXPECT_EQ(Shown(window), Source(window));
  EXPECT_FALSE(ReadTransitionCarry().locked) << "the carried block is used once";

  Clear();
  RunTransition(dst_, src_, plat::RECT{0, 0, 1, 1}, window, 6, 0, 0);
  // The single copy is the whole area at once, as the first run has used the block up.
  EXPECT_EQ(Blits().size(), 1u) << "without a carried block there is no effect";
  TransitionRegistryFree();
}

}  // namespace
