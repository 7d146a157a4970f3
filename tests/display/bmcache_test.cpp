// The bitmap cache's table: order, eviction of the least recently used entry, replacing, removing a key,
// the whole-picture reset, purging discarded bitmaps, freeing on demand and the byte total the record
// manager reads.
#include "display/bmcache.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/rmhnd.h"
#include "display/services.h"
#include "platform/clock.h"
#include "tests/support/gdicanvas.h"
#include "tests/support/services_fake.h"

using namespace q7test;

namespace {

// Each test gets an empty cache of 40 entries and a virtual clock at 1000, so the order of use
// follows from the calls alone. The cache is freed before the canvas it was set up on is torn
// down.
class BitmapCacheTest : public GdiCanvasTest {
 protected:
  void SetUp() override {
    GdiCanvasTest::SetUp();
    plat::test::UseVirtualClock(true);
    plat::test::SetClock(1000);
    ASSERT_EQ(BitmapCacheInit(40), 1);
  }
  void TearDown() override {
    BitmapCacheFree();
    plat::test::UseVirtualClock(false);
    GdiCanvasTest::TearDown();
  }
  // Stores (key, sub-key) with a 32-bit image of width x 1 (4 x width bytes) at the clock's time, then
  // moves the clock on.
  int Put(uint32_t key, int16_t subKey, int width = 1, bool discardable = false, bool mask = false) {
    BitmapCacheEntry e;
    e.key = key;
    e.subKey = subKey;
    plat::HDC screen = plat::GetDC(0);
    e.image = discardable ? plat::CreateDiscardableBitmap(screen, width, 1) : plat::CreateBitmap(width, 1, 1, 32, nullptr);
    plat::ReleaseDC(0, screen);
    // This mask has a fixed width of 16 pixels at one bit each, whatever the width of the image.
    if (mask) e.mask = plat::CreateBitmap(16, 1, 1, 1, nullptr);
    const int stored = BitmapCachePut(key, &e);
    plat::test::AdvanceClock(10);
    return stored;
  }
  // Reads the table by index without sorting, so comparisons with it check the cache's own order.
  static std::vector<std::pair<uint32_t, int16_t>> Keys() {
    std::vector<std::pair<uint32_t, int16_t>> keys;
    for (int32_t i = 0; i < BitmapCacheCount(); ++i) keys.emplace_back(BitmapCacheEntryAt(i)->key, BitmapCacheEntryAt(i)->subKey);
    return keys;
  }
  // Selects an entry into a pair of DCs and back, as a drawing does.
  static int Hit(uint32_t key, int16_t subKey) {
    BitmapCacheDcSet set;
    set.imageDc = plat::CreateCompatibleDC(0);
    set.maskDc = plat::CreateCompatibleDC(0);
    // Small bitmaps are selected first, so that the DC set names a valid bitmap for each DC to go
    // back to when the entry is released.
    set.imagePrevious = plat::CreateBitmap(1, 1, 1, 32, nullptr);
    set.maskPrevious = plat::CreateBitmap(1, 1, 1, 1, nullptr);
    const plat::HGDIOBJ imageOwn = plat::SelectObject(set.imageDc, set.imagePrevious);
    const plat::HGDIOBJ maskOwn = plat::SelectObject(set.maskDc, set.maskPrevious);
    BitmapCacheEntry e;
    const int hit = BitmapCacheGet(key, subKey, &set, &e);
    // Only a hit has put an entry's bitmaps into the DCs; after a miss there is nothing to
    // release.
    if (hit) BitmapCacheRelease(&e, &set);
    // GDI doesn't delete a bitmap that is still selected into a DC. The DCs therefore get their
    // own bitmaps back before they are deleted, and the two small ones are deleted last.
    plat::SelectObject(set.imageDc, imageOwn);
    plat::SelectObject(set.maskDc, maskOwn);
    plat::DeleteDC(set.imageDc);
    plat::DeleteDC(set.maskDc);
    plat::DeleteObject(set.imagePrevious);
    plat::DeleteObject(set.maskPrevious);
    return hit;
  }
};

TEST_F(BitmapCacheTest, SortedBySignedKeyThenSubKey) {
  // 0x80000001 is negative as a signed number and sorts before 3; an unsigned comparison would put
  // it last. Within key 5 the sub-keys decide. Each image is one 32-bit pixel, so five entries
  // make 20 bytes.
  for (auto [key, sub] : std::vector<std::pair<uint32_t, int16_t>>{{5, 2}, {0x80000001u, 1}, {5, 0}, {3, 7}, {5, 1}})
    ASSERT_EQ(Put(key, sub), 1);
  const std::vector<std::pair<uint32_t, int16_t>> order = {{0x80000001u, 1}, {3, 7}, {5, 0}, {5, 1}, {5, 2}};
  EXPECT_EQ(Keys(), order);
  EXPECT_EQ(BitmapCacheTotalBytes(), 5u * 4);
  EXPECT_EQ(Display().BitmapCacheBytes, 5u * 4) << "the record manager's figure follows the total";
}

TEST_F(BitmapCacheTest, FullTableEvictsTheLeastRecentlyUsed) {
  // Keys 1 to 40 are stamped 1000 to 1390 and fill the table exactly, without an eviction. The
  // clock then stands at 1400.
  for (uint32_t key = 1; key <= 40; ++key) ASSERT_EQ(Put(key, 1), 1);
  EXPECT_EQ(BitmapCacheOldestTime(), 1000u);
  // The hit moves entry 1 from 1000 to 1400, which leaves entry 2, stamped 1010, as the one to go
  // when key 41 needs room.
  ASSERT_EQ(Hit(1, 1), 1) << "a hit refreshes the oldest entry";
  EXPECT_EQ(BitmapCacheOldestTime(), 1010u) << "entry 2 is the oldest now";
  ASSERT_EQ(Put(41, 1), 1);
  EXPECT_EQ(BitmapCacheCount(), 40);
  EXPECT_EQ(Hit(2, 1), 0) << "the least recently used went";
  EXPECT_EQ(Hit(1, 1), 1);
  EXPECT_EQ(Hit(41, 1), 1);
  EXPECT_EQ(BitmapCacheTotalBytes(), 40u * 4);
  BitmapCacheFlush();
  EXPECT_EQ(plat::test::LiveGdiObjects(), start_) << "evicted and flushed bitmaps are deleted";
}

TEST_F(BitmapCacheTest, ReplacingAPairKeepsTheCountAndCountsOnlyTheNewBitmaps) {
  ASSERT_EQ(Put(7, 1, 2), 1);
  ASSERT_EQ(Put(7, 2, 1), 1);
  // Taken when two images are cached. Replacing (7, 1) deletes one bitmap and brings two, hence
  // one more than this count.
  const int live = plat::test::LiveGdiObjects();
  ASSERT_EQ(Put(7, 1, 8, false, true), 1);
  EXPECT_EQ(BitmapCacheCount(), 2);
  // That is 32 + 2 for the new pair and 4 for (7, 2), 38 in all. The 8 bytes of the replaced image
  // must no longer be counted.
  EXPECT_EQ(BitmapCacheTotalBytes(), 8u * 4 + 2 + 4) << "8 x 4 image bytes, a 16-pixel mask row of 2 bytes";
  EXPECT_EQ(plat::test::LiveGdiObjects(), live + 1) << "the old image went, the new image and mask came";
}

TEST_F(BitmapCacheTest, OffCacheTakesNothing) {
  // A size of 0 turns the cache off, and a later call with 40 turns it on again; neither needs a
  // new fixture.
  ASSERT_EQ(BitmapCacheInit(0), 1);
  EXPECT_EQ(BitmapCacheIsOn(), 0);
  BitmapCacheEntry e;
  e.image = plat::CreateBitmap(1, 1, 1, 32, nullptr);
  EXPECT_EQ(BitmapCachePut(1, &e), 0) << "the caller keeps its bitmap";
  // A refused entry is not taken over, so its bitmap has to be deleted here.
  plat::DeleteObject(e.image);
  EXPECT_EQ(Hit(1, 0), 0);
  ASSERT_EQ(BitmapCacheInit(40), 1);
  BitmapCacheEntry empty;
  EXPECT_EQ(BitmapCachePut(1, &empty), 0) << "an entry without an image is never stored";
}

TEST_F(BitmapCacheTest, RemoveNeedsTheWholePictureEntry) {
  struct Case {
    const char* what;
    std::vector<int16_t> subKeys;
    bool removed;
  } cases[] = {
      {"sub-keys 0, 1 and 2", {0, 1, 2}, true},
      {"sub-keys 1 and 2 only", {1, 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both cases run on the same fixture, so the entries of the first must be gone before the
    // second fills the table.
    BitmapCacheFlush();
    Put(4, 1);
    for (int16_t sub : c.subKeys) Put(5, sub);
    Put(6, 0);
    // Removal depends on the entry with sub-key 0: with it all entries of key 5 go, without it
    // they all stay. Keys 4 and 6 lie on either side in the table and show that the removal stops
    // at the key's bounds.
    BitmapCacheRemove(5);
    std::vector<std::pair<uint32_t, int16_t>> expected = {{4, 1}};
    if (!c.removed)
      for (int16_t sub : c.subKeys) expected.emplace_back(5, sub);
    expected.emplace_back(6, 0);
    EXPECT_EQ(Keys(), expected);
  }
}

TEST_F(BitmapCacheTest, DropFirstMakesTheFirstBitmapTheWholePicture) {
  Put(9, 1);
  Put(8, 1);
  // Key 9 has no entry with sub-key 0 yet, so nothing is dropped and (9, 1) is only renumbered to
  // (9, 0).
  BitmapCacheDropFirst(9);
  EXPECT_EQ(Keys(), (std::vector<std::pair<uint32_t, int16_t>>{{8, 1}, {9, 0}}));
  Put(9, 1);
  BitmapCacheDropFirst(9);  // the old whole entry goes, the bitmap entry takes its place
  EXPECT_EQ(Keys(), (std::vector<std::pair<uint32_t, int16_t>>{{8, 1}, {9, 0}}));
  BitmapCacheDropFirst(10);  // no entry of the key: the next key's entry is left alone
  EXPECT_EQ(Keys(), (std::vector<std::pair<uint32_t, int16_t>>{{8, 1}, {9, 0}}));
}

TEST_F(BitmapCacheTest, PurgeAndFreeOnDemand) {
  // An empty cache reports the largest time, so it can't look older than another cache when the
  // two are compared.
  EXPECT_EQ(BitmapCacheOldestTime(), 0xFFFFFFFFu);
  Put(1, 1, 4, true);   // 16 bytes, discardable
  Put(2, 1, 2);         // 8 bytes
  Put(3, 1, 1);         // 4 bytes
  EXPECT_EQ(BitmapCacheFreeOldest(0), 0u) << "nothing was discarded";
  // Only the first image was made discardable, so exactly one bitmap loses its contents, and the
  // purge below counts its 4 x 4 = 16 bytes.
  EXPECT_EQ(plat::test::DiscardBitmaps(), 1);
  EXPECT_EQ(BitmapCacheFreeOldest(0), 16u) << "0 only purges";
  EXPECT_EQ(Keys(), (std::vector<std::pair<uint32_t, int16_t>>{{2, 1}, {3, 1}}));
  // Whole entries are freed: asking for 1 byte gives up the 8 of key 2, stamped 1010, ahead of key
  // 3 at 1020. Asking for 100 then gets the 4 that are left and stops.
  EXPECT_EQ(BitmapCacheFreeOldest(1), 8u) << "the oldest entry, however many bytes it frees";
  EXPECT_EQ(BitmapCacheFreeOldest(100), 4u) << "until the cache is empty";
  EXPECT_EQ(BitmapCacheCount(), 0);
  EXPECT_EQ(Display().BitmapCacheBytes, 0u);
}

// The record manager trims whichever cache holds the older entry; through Display() it reaches this one.
TEST_F(BitmapCacheTest, RecordManagerTrimFreesCacheBytes) {
  ScopedServices<DisplayServices> display{Display()};
  ScopedServices<ModulesServices> modules{Modules()};
  InstallBitmapCacheServices();
  // With the largest time and no bytes, the asset side is never the older one and adds nothing to
  // MediaCacheBytes, so the figures below belong to the bitmaps alone.
  Modules().AssetOldestLoadedSize = [] { return 0xFFFFFFFFu; };  // no assets
  Modules().AssetLoadedBytes = [] { return uint32_t{0}; };
  Put(1, 1, 4);
  Put(2, 1, 4);
  EXPECT_EQ(MediaCacheBytes(), 32u);
  // The trim asks for 10 bytes, but the older entry goes as a whole, taking the total from 32 to
  // 16.
  TrimMediaCaches(10);
  EXPECT_EQ(MediaCacheBytes(), 16u);
  EXPECT_EQ(Keys(), (std::vector<std::pair<uint32_t, int16_t>>{{2, 1}}));
  Display().BitmapCacheFlush();
  EXPECT_EQ(MediaCacheBytes(), 0u);
  EXPECT_EQ(Display().BitmapCacheOldestTime(), 0xFFFFFFFFu);
}

}  // namespace
