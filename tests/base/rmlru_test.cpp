/*
 * Replaces the cache hooks in the display and modules services with lambdas, then checks which
 * cache TrimMediaCaches trims and what MediaCacheBytes adds up. The lambdas capture nothing, so
 * they take ages from file-level globals and leave trimmed byte counts there for the expectations
 * to read.
 */
#include <gtest/gtest.h>

#include "base/rmhnd.h"
#include "display/services.h"
#include "modules/services.h"
#include "tests/support/services_fake.h"

namespace {

uint32_t g_asset_age = 0, g_bitmap_age = 0, g_asset_trim = 0, g_bitmap_trim = 0;

TEST(RecordMemoryTest, TrimsWhicheverCacheHoldsTheOlderEntry) {
  ScopedServices<DisplayServices> display{Display()};
  ScopedServices<ModulesServices> modules{Modules()};
  Modules().AssetOldestLoadedSize = [] { return g_asset_age; };
  Modules().AssetPurgeBytes = [](uint32_t n) { g_asset_trim += n; };
  Display().BitmapCacheOldestTime = [] { return g_bitmap_age; };
  Display().BitmapCacheFreeOldest = [](uint32_t n) {
    g_bitmap_trim += n;
    return n;
  };
  struct Case {
    uint32_t asset_age, bitmap_age;
    uint32_t asset_trim, bitmap_trim;
  } cases[] = {
      {10, 20, 100, 0},
      {20, 10, 0, 100},
      {0xFFFFFFFFu, 5, 0, 100},           // no assets
      {5, 0xFFFFFFFFu, 100, 0},           // no bitmaps
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 100},  // both empty: the bitmap cache is asked
      {0x80000000u, 7, 0, 100},           // compared unsigned
  };
  for (const Case& c : cases) {
    g_asset_age = c.asset_age;
    g_bitmap_age = c.bitmap_age;
    // The hooks add to these totals, so without the reset a row would also see the bytes trimmed
    // by the rows before it.
    g_asset_trim = g_bitmap_trim = 0;
    TrimMediaCaches(100);
    EXPECT_EQ(g_asset_trim, c.asset_trim);
    EXPECT_EQ(g_bitmap_trim, c.bitmap_trim);
  }
  Display().BitmapCacheBytes = 300;
  Modules().AssetLoadedBytes = [] { return uint32_t{200}; };
  // 300 bitmap bytes plus 200 asset bytes.
  EXPECT_EQ(MediaCacheBytes(), 500u);
}

}  // namespace
