// The viewer's start and stop with and without a viewer module, the registration walk that finds it, and
// media sprites: an attached media instance shown as a sprite in a display list, its flags, the shown
// event, and the release of an instance whose record cannot be added.
#include "modules/kivoviewer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/dmlist.h"
#include "display/dobject.h"
#include "modules/assetcb.h"
#include "modules/kivoasset.h"
#include "modules/kivosystem.h"
#include "modules/services.h"
#include "tests/support/fake_viewer.h"
#include "tests/support/host_library.h"
#include "tests/support/media_records.h"
#include "tests/support/test_asset.h"

namespace {

using media::Val;

// Matches neither the viewer's class id nor its interface id, so a row that uses it breaks one
// half of the match and keeps the other half good.
constexpr QelGuid kOtherId = MakeQelGuid(0x12345678, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);

// An absent viewer is no error: a library that answers "class not registered" still makes the
// start succeed, while another failure such as out of memory is passed on unchanged. Either way no
// viewer object is kept, and the stop must cope with that.
TEST(KivoViewer, WithoutAViewerModuleStartAndStopDoNothing) {
  struct Case {
    QelResult library;
    QelResult start;
  } cases[] = {{kQelClassNotRegistered, kQelOk}, {kQelOutOfMemory, kQelOutOfMemory}};
  for (const Case& c : cases) {
    fakeviewer::World w;
    w.libraryResult = c.library;
    EXPECT_EQ(StartKivoViewer(), c.start);
    EXPECT_EQ(KivoViewerObject(), nullptr);
    StopKivoViewer();
    EXPECT_TRUE(w.viewer.calls.empty());
  }
}

TEST(KivoViewer, AViewerIsStartedOnceAndStoppedAndReleased) {
  fakeviewer::World w;
  w.Start();
  ASSERT_EQ(KivoViewerObject(), &w.viewer);
  EXPECT_EQ(StartKivoViewer(), kQelOk);  // already there
  EXPECT_EQ(w.libraryCreations, 1);
  // Two references while running and one after the stop: a started viewer is held by one
  // reference, and the second start took no other.
  EXPECT_EQ(w.viewer.refs, 2);
  StopKivoViewer();
  EXPECT_EQ(KivoViewerObject(), nullptr);
  EXPECT_EQ(w.viewer.refs, 1);
  EXPECT_EQ(w.viewer.calls, (std::vector<std::string>{"start", "stop"}));
}

// Both ids must match before a creation is tried, so the rows with a foreign id count 0 creations.
// A creation that fails does not end the walk: with a failing and then a good registration it
// tries twice and succeeds. When nothing succeeds, the creation's own error is the result, not
// "class not registered".
TEST(KivoViewer, OnlyARegistrationOfTheViewerClassAndInterfaceIsUsed) {
  using R = fakeviewer::Registration;
  struct Case {
    const char* name;
    std::vector<R> registrations;
    QelResult result;
    int32_t creations;
  } cases[] = {
      {"the viewer", {R{qelid::kViewerClass, qelid::kKivoViewer}}, kQelOk, 1},
      {"another interface", {R{qelid::kViewerClass, kOtherId}}, kQelClassNotRegistered, 0},
      {"another class", {R{kOtherId, qelid::kKivoViewer}}, kQelClassNotRegistered, 0},
      {"a failing one, then a good one",
       {R{qelid::kViewerClass, qelid::kKivoViewer, kQelOutOfMemory}, R{qelid::kViewerClass, qelid::kKivoViewer}},
       kQelOk,
       2},
      {"only a failing one", {R{qelid::kViewerClass, qelid::kKivoViewer, kQelOutOfMemory}}, kQelOutOfMemory, 1},
      {"none", {}, kQelClassNotRegistered, 0},
  };
  // Only has to be non-null, since a null registry is refused with kQelBadArgument before any
  // walk.
  auto* registry = reinterpret_cast<KivoRegistry*>(&cases);  // the fake walk never reads it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakeviewer::World w;
    w.registrations.assign(c.registrations.begin(), c.registrations.end());
    // Starts non-null, so that the null expected after a failure proves the walk cleared it.
    void* out = &w;
    EXPECT_EQ(FindViewerRegistration(registry, &out), c.result);
    EXPECT_EQ(w.creations, c.creations);
    EXPECT_EQ(out, c.result == kQelOk ? static_cast<void*>(&w.viewer) : nullptr);
    if (out) QelRelease(out);
  }
  void* out = nullptr;
  EXPECT_EQ(FindViewerRegistration(nullptr, &out), kQelBadArgument);
  EXPECT_EQ(FindViewerRegistration(registry, nullptr), kQelBadArgument);
}

// Of the old flags only bit 0 survives: 0xFFFF with a mode word of 2 gives 0x18 plus bit 0, that
// is 0x19, and 0xFFFE without a 2 gives 0x14. Mode words 1 and 3 do not count as deep.
TEST(MediaSprite, FlagsKeepBitZeroAndAreDeepWhenEitherModeWordIsTwo) {
  struct Case {
    uint16_t old, a, b, flags;
  } cases[] = {{0, 0, 0, 0x14}, {1, 2, 0, 0x19}, {0xFFFF, 0, 2, 0x19}, {0xFFFE, 1, 3, 0x14}, {0x0021, 2, 2, 0x19}};
  for (const Case& c : cases) EXPECT_EQ(MediaSpriteFlags(c.old, c.a, c.b), c.flags) << c.old << " " << c.a << " " << c.b;
}

class MediaSprites : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = KivoSystem().library;
    KivoSystem().library = host_.lib;
    saved_tables_ = Modules().AssetCallbackOperations;
    InstallAssetCallbacks();
    module_ = q7test::NewTestAsset();
    ASSERT_EQ(AttachMediaAsset(&host_asset_, module_), kQelOk);
    // The attached host asset keeps its own reference, so module_ stays usable as a borrowed
    // pointer for the rest of the test.
    QelRelease(module_);
    RecordListInit(&list_);
    std::memset(&record_, 0, sizeof record_);
    // Must follow the memset, which would wipe the size out of the header again.
    SetListRecordSize(record_.header, sizeof record_);
    record_.icon = 0x10005;
  }
  void TearDown() override {
    RecordListFree(&list_);
    // Undoes the entries of MediaSpriteCalls that single tests replace; left in place they would
    // leak into the next test.
    ResetMediaSpriteCalls();
    Modules().AssetCallbackOperations = saved_tables_;
    KivoSystem().library = saved_;
  }
  // The sprite made last, borrowed from the module, or null before the first one.
  q7test::TestSprite* Sprite() const { return module_->sprites.empty() ? nullptr : module_->sprites.back(); }

  HostLibrary host_;
  QelLibrary* saved_ = nullptr;
  const QelProc* (*saved_tables_)(int32_t) = nullptr;
  q7test::TestAsset* module_ = nullptr;
  KivoAsset host_asset_;
  RecordList list_{};
  MediaSpriteRecord record_{};
};

TEST_F(MediaSprites, AttachingGivesTheHostTheModuleAssetWithNoCaps) {
  EXPECT_EQ(host_asset_.asset, module_);
  EXPECT_EQ(host_asset_.caps, 0u);
  EXPECT_NE(module_->callback, nullptr);
}

TEST_F(MediaSprites, ASpriteInAListIsConnectedAndAddedWithItsFlags) {
  // Set before the sprite is shown, because the caps are read while it is connected; they end up
  // in record_.caps[0] and ask for the shown event.
  module_->sprite_info[0] = kMediaCapsShownEvent;
  record_.modeB = 2;
  SetObjectFlags(AsObject(record_.header), 0x0001);
  ASSERT_EQ(ShowKivoMediaSprite(&list_, &record_, &host_asset_), kQelOk);
  q7test::TestSprite* s = Sprite();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Val(record_.instance), s);
  EXPECT_EQ(Val(record_.host), &host_asset_);
  EXPECT_NE(s->host, nullptr);  // the callback object
  EXPECT_EQ(Val(record_.caps[0]), kMediaCapsShownEvent);
  EXPECT_EQ(s->events, (std::vector<uint32_t>{kSpriteEventShown}));
  // The flags are checked on the list's own record, not on record_, and that pointer is used only
  // while the list is locked.
  RecordListLock(&list_);
  const uint8_t* added = RecordListFirst(&list_);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(ObjectFlags(reinterpret_cast<const DisplayObject*>(added)), 0x19);
  RecordListUnlock(&list_);
}

TEST_F(MediaSprites, WithoutTheAddFlagNothingIsAddedAndNoEventSent) {
  module_->sprite_info[0] = kMediaCapsShownEvent;
  ASSERT_EQ(ShowKivoMediaSpriteEx(&list_, &record_, &host_asset_, 0), kQelOk);
  // A handle of 0 means the list never got a block. The instance is still made and the flags still
  // set to 0x14; only the adding and the shown event are left out.
  EXPECT_EQ(list_.handle, 0u);
  ASSERT_NE(Sprite(), nullptr);
  EXPECT_TRUE(Sprite()->events.empty());
  EXPECT_EQ(ObjectFlags(AsObject(record_.header)), 0x14);
}

TEST_F(MediaSprites, ARecordThatCannotBeAddedReleasesTheInstanceAndGivesZero) {
  // With a null list the record goes to the icon's picture instead, and an answer of 0 there means
  // it was not added. The call still gives kQelOk, so a caller has to look at record_.instance to
  // see the failure.
  MediaSpriteCalls().AddToIconPicture = [](MediaSpriteRecord*, uint32_t, uint16_t) -> uint32_t { return 0; };
  ASSERT_EQ(ShowKivoMediaSpriteEx(nullptr, &record_, &host_asset_, 1), kQelOk);
  ASSERT_EQ(module_->sprites.size(), 1u);
  // The sprite went with the asset's last reference to it (the test module frees it then).
  EXPECT_EQ(Val(record_.instance), nullptr);
  EXPECT_EQ(host_asset_.sprites, nullptr);
}

TEST_F(MediaSprites, AFailedInstanceIsTheResult) {
  module_->fail_new = true;
  // Stands in for the creation itself, so the error has to travel back unchanged, with no instance
  // in the record and nothing in the list.
  MediaSpriteCalls().NewSpriteInstance = [](KivoAsset*, void** out) -> QelResult {
    *out = nullptr;
    return kQelOutOfMemory;
  };
  EXPECT_EQ(ShowKivoMediaSprite(&list_, &record_, &host_asset_), kQelOutOfMemory);
  EXPECT_EQ(Val(record_.instance), nullptr);
  EXPECT_EQ(list_.handle, 0u);
}

}  // namespace
