// A Sprite icon of a built piece shown by the flowline with the real display on fake Kivo assets: the object takes the
// asset's size at the icon's position, the instance draws with the object's draw parameters, a click is
// its mouse-down event, steps reach it only on a tempo tick, and erasing the object releases the instance.
// Then the object's other messages: notices, focus and characters, its state saved and rebuilt after a
// restore, the host site's redraw and information-changed asks, and the area it leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "display/dobject.h"
#include "display/iconobj.h"
#include "display/prewstate.h"
#include "engine/runstate.h"
#include "display/services.h"
#include "engine/inputq.h"
#include "engine/sprite.h"
#include "tests/support/display_piece.h"
#include "tests/support/services_fake.h"

namespace {

using q7test::DisplayPiece;

// Only the addresses of these two are used, as the opaque asset and instance pointers; their
// values mean nothing.
int g_asset = 0, g_instance = 0;
// The calls that reach the fake, in order. The tests compare whole stretches of it, so an extra
// call fails them just as a missing one does.
std::vector<std::string> g_log;

// Fills the asset links with lambdas that write to the log. They capture nothing, so what they
// share is in globals.
struct FakeSpriteAssets {
  FakeSpriteAssets() : links(SpriteAssets()) {
    g_log.clear();
    links->IconAsset = [](uint32_t, int32_t* error) -> void* {
      *error = 0;
      return &g_asset;
    };
    // The corner (100, 100) differs from the icon's position on purpose: the object must take only
    // the size, 30 by 20, from here.
    links->DefaultRect = [](void*, plat::RECT* out) -> int32_t {
      *out = {100, 100, 130, 120};  // 30 x 20
      return 0;
    };
    links->NewInstance = [](void*, int32_t* error) -> void* {
      *error = 0;
      g_log.push_back("new");
      return &g_instance;
    };
    // The flags decide which messages are passed on to the instance; here these are mouse events
    // and steps.
    links->GetInfo = [](void*, SpriteInfo* out) {
      *out = SpriteInfo{};
      out->flags = kSpriteWantsMouse | kSpriteWantsSteps;
    };
    links->ReleaseInstance = [](void*) { g_log.push_back("release"); };
    // The first four 32-bit values of the draw parameters are the rectangle in the order top,
    // left, bottom, right, not the left-first order of a RECT.
    links->Draw = [](void*, plat::HDC, const uint8_t* params) {
      g_log.push_back("draw " + std::to_string(LoadI32LE(params)) + " " + std::to_string(LoadI32LE(params + 4)) +
                      " " + std::to_string(LoadI32LE(params + 8)) + " " + std::to_string(LoadI32LE(params + 12)));
    };
    // Word 0 is the event's number and word 5 its key, logged only when it is not zero. The return
    // value says the event was handled; the answer goes back separately.
    links->HandleEvent = [](void*, const uint32_t* event, uint32_t* answer) -> int32_t {
      g_log.push_back("event " + std::to_string(event[0]) + (event[5] ? " key " + std::to_string(event[5]) : ""));
      *answer = 1;
      return 1;
    };
    links->DrawOnScreen = [](void*, const uint8_t*) { g_log.push_back("screen draw"); };
  }
  ScopedServices<SpriteAssetLinks> links;
};

TEST(SpritePiece, ShowsTheAssetAtTheIconsPositionAndPassesItsEvents) {
  // Declared before the piece, so the links are in place when it opens and still there when it is
  // destroyed, locals being destroyed in reverse order.
  FakeSpriteAssets fake;
  DisplayPiece piece;
  const uint16_t sprite = piece.Builder().Sprite(piece.Root(), "S");
  piece.Builder().SetProp(sprite, kPropSpritePosition, {10, 0, 20, 0});  // (10, 20)
  ASSERT_EQ(piece.OpenWithButtons(), 0);
  const uint32_t icon = piece.Id(sprite);
  q7test::EngineRig& rig = piece.Rig();
  // The object appears only while the flowline runs, so events are pumped until it exists.
  ASSERT_TRUE(rig.Pump([&] { return Display().IconObjectExists(icon, 0) != 0; })) << "the flowline shows it";
  // A found object comes with the display list locked. The id is kept and the pointer dropped at
  // the unlock; the object is fetched again by that id further down.
  DisplayObject* shown = Display().FindIconObject(icon, 0);
  ASSERT_NE(shown, nullptr);
  const uint32_t id = Display().DisplayObjectId(shown);
  Display().UnlockDisplayList();
  plat::RECT r{};
  ASSERT_EQ(Display().GetIconObjectRect(icon, 0, &r), 1);
  // The position (10, 20) plus the asset's 30 by 20 gives 40 on both the right and the bottom.
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 40);
  EXPECT_EQ(r.bottom, 40);
  Display().UpdateScreen();
  EXPECT_NE(std::find(g_log.begin(), g_log.end(), "draw 20 10 40 40"), g_log.end()) << "top, left, bottom, right";

  DisplayObject* o = Display().GetIconObjectById(id);
  ASSERT_NE(o, nullptr);
  ObjectParams click;
  // (15, 25) lies inside the 10, 20, 40, 40 rectangle.
  click.x = 15;
  click.y = 25;
  EXPECT_EQ(Display().SendDisplayMessage(o, kMsgMouseDown, &click), 1);
  ObjectParams step;
  // An argument of 0 is no tempo tick, and the sprite must stay silent; 1 is a tick and brings the
  // step.
  step.arg = 0;
  Display().SendDisplayMessage(o, kMsgAnimate, &step);
  step.arg = 1;
  Display().SendDisplayMessage(o, kMsgAnimate, &step);
  Display().UnlockDisplayList();
  // The log is cut at the click, since how often the sprite was drawn before it does not matter
  // here.
  const std::vector<std::string> events(std::find(g_log.begin(), g_log.end(), "event 1"), g_log.end());
  EXPECT_EQ(events, (std::vector<std::string>{"event 1", "screen draw", "event 13"}))
      << "a step only on a tempo tick, and a sprite that is not static draws itself at it";

  Display().EraseIconObject(icon, 0);
  EXPECT_EQ(g_log.back(), "release");
}

// ---- One sprite object shown at once, with the information, the answers and the saved bytes the test
// gives its fake instance.

SpriteInfo g_info;
// What the fake answers to notices and events, kept apart from its return value, which always says
// handled.
uint32_t g_answer = 1;
// The bytes the instance saves, and those it is given back by a restore.
std::vector<uint8_t> g_saved, g_loaded;
// Whether CacheFind still knows the asset; false is a restore after the asset is gone.
bool g_cached = true;
int g_invalidated = 0;  // what TakeInvalidated answers next (then 0)
int g_pending_invalidated = 0;  // what a drawing on the screen sets it to

// The base constructor has already cleared the log and filled the links. This one replaces some of
// them with versions that follow the globals, and puts those back to their starting values.
struct ObjectAssets : FakeSpriteAssets {
  ObjectAssets() {
    g_info = SpriteInfo{};
    g_answer = 1;
    g_saved = {};
    g_loaded.clear();
    g_cached = true;
    g_invalidated = 0;
    links->GetInfo = [](void*, SpriteInfo* out) { *out = g_info; };
    links->Notice = [](void*, int32_t code, uint32_t* answer) -> int32_t {
      g_log.push_back("notice " + std::to_string(code));
      *answer = g_answer;
      return 1;
    };
    links->HandleEvent = [](void*, const uint32_t* event, uint32_t* answer) -> int32_t {
      g_log.push_back("event " + std::to_string(event[0]) + (event[5] ? " key " + std::to_string(event[5]) : ""));
      *answer = g_answer;
      return 1;
    };
    links->CacheFind = [](uint32_t) -> void* { return g_cached ? &g_asset : nullptr; };
    // Each save makes a new block, which passes to the caller.
    links->SaveInstance = [](void*, MemHandle* block) -> int32_t {
      *block = MemNewCopy(g_saved.data(), static_cast<int32_t>(g_saved.size()));
      return 0;
    };
    // The block belongs to the instance from here on, so it is freed once its bytes are copied
    // out.
    links->LoadInstance = [](void*, MemHandle block) -> int32_t {
      const auto* p = static_cast<const uint8_t*>(MemLock(block));
      g_loaded.assign(p, p + MemSize(block));
      MemUnlock(block);
      MemFree(block);
      return 0;
    };
    // Reading clears the value, so a second call answers 0 unless something was marked in between.
    links->TakeInvalidated = []() -> uint32_t {
      const int was = g_invalidated;
      g_invalidated = 0;
      return static_cast<uint32_t>(was);
    };
  }
};

class SpriteObject : public ::testing::Test {
 protected:
  void SetUp() override {
    sprite_ = piece_.Builder().Sprite(piece_.Root(), "S");
    media_ = piece_.Builder().Sprite(piece_.Root(), "M");
    // The asset type name is what makes M a media sprite; S has none. The redraw test needs one of
    // each.
    piece_.Builder().SetProp(media_, kPropAssetTypeName, {'Q', 'u', 'i', 'c', 'k', 'T', 'i', 'm', 'e', 'M', 'e', 'd', 'i', 'a'});
    ASSERT_EQ(piece_.OpenWithButtons(), 0);
  }
  uint32_t Show(uint32_t flags, uint16_t index = 0) {
    // The flags are set before the object is made, so that its first look at the information finds
    // them. Clearing the log afterwards drops the calls of the showing itself, and the tests see
    // only what follows.
    g_info.flags = flags;
    id_ = ShowKivoSprite(piece_.Id(index ? index : sprite_), 0);
    g_log.clear();
    return id_;
  }
  // The object is fetched by id for each message and the list unlocked after it, so no pointer is
  // held between messages. The null check is an EXPECT with a return because ASSERT cannot be used
  // in a function that returns a value.
  int32_t Send(uint16_t message, ObjectParams* p) {
    DisplayObject* o = Display().GetIconObjectById(id_);
    EXPECT_NE(o, nullptr);
    if (!o) return 0;
    const int32_t r = Display().SendDisplayMessage(o, message, p);
    Display().UnlockDisplayList();
    return r;
  }
  // Runs f while the list is locked. An assertion that fails inside f leaves only f, so the unlock
  // still takes place.
  template <typename F>
  void With(F f) {
    DisplayObject* o = Display().GetIconObjectById(id_);
    ASSERT_NE(o, nullptr);
    f(o);
    Display().UnlockDisplayList();
  }

  // The order of the members matters: the fake is made before the piece and destroyed after it.
  ObjectAssets fake_;
  DisplayPiece piece_;
  uint16_t sprite_ = 0, media_ = 0;
  uint32_t id_ = 0;
};

TEST_F(SpriteObject, MessagesBecomeNoticesAndKeyEventsByWhatTheSpriteWants) {
  const InputEvent letter{kInputChar, 'a', 0, 'a'};
  // A virtual key, here the left arrow, has no character.
  const InputEvent arrow{kInputKey, kKeyVirtual | 0x25, 0, 0};
  const InputEvent up{kInputKeyUp, 'a', 0, 0};
  // The result is 1 only if the sprite wants the message and its answer is not 0, while notices
  // such as shown or pause give 0 even when they are delivered. Pause sends 16 for an argument of
  // 1 and 17 for 0, and closing sends 17 too, followed by 19 if the sprite also wants shown. The
  // arrow as a character becomes event 0 without a key, but as a key-down it is event 9 with key
  // 28.
  const struct {
    uint32_t flags;
    uint16_t message;
    uint16_t arg;
    const InputEvent* key;
    uint32_t answer;
    int32_t result;
    std::vector<std::string> log;
  } cases[] = {
      {kSpriteWantsShown, kMsgShown, 0, nullptr, 1, 0, {"notice 18"}},
      {0, kMsgShown, 0, nullptr, 1, 0, {}},
      {kSpriteWantsKernel, kMsgClosing, 0, nullptr, 1, 0, {"notice 17"}},
      {kSpriteWantsKernel | kSpriteWantsShown, kMsgClosing, 0, nullptr, 1, 0, {"notice 17", "notice 19"}},
      {kSpriteWantsKernel, kMsgPause, 1, nullptr, 1, 0, {"notice 16"}},
      {kSpriteWantsKernel, kMsgPause, 0, nullptr, 1, 0, {"notice 17"}},
      {kSpriteWantsShown, kMsgPause, 1, nullptr, 1, 0, {}},
      {kSpriteWantsIdle, kMsgIdleTick, 0, nullptr, 1, 0, {"notice 0"}},
      {kSpriteWantsShown, kMsgDepthChanged, 0, nullptr, 1, 0, {"notice 20"}},
      {kSpriteWantsKeys, kMsgFocus, 1, nullptr, 1, 1, {"notice 12"}},
      {kSpriteWantsKeys, kMsgFocus, 0, nullptr, 1, 1, {"notice 11"}},
      {kSpriteWantsKeys, kMsgFocus, 1, nullptr, 0, 0, {"notice 12"}},  // handled, but its answer is no
      {0, kMsgFocus, 1, nullptr, 1, 0, {}},
      {kSpriteWantsKeys, kFocusMsgKeyUp, 0, &up, 1, 1, {"event 10 key 97"}},
      {kSpriteWantsKeys, kFocusMsgChar, 0, &letter, 1, 1, {"event 9 key 97"}},
      {kSpriteWantsKeys, kFocusMsgChar, 0, &arrow, 1, 1, {"event 0"}},
      {0, kFocusMsgChar, 0, &letter, 1, 0, {}},
      {kSpriteWantsKeys, kFocusMsgKeyDown, 0, &arrow, 1, 1, {"event 9 key 28"}},
  };
  for (const auto& c : cases) {
    Show(c.flags);
    ASSERT_NE(id_, 0u);
    g_answer = c.answer;
    ObjectParams p;
    p.arg = c.arg;
    p.ptr = const_cast<InputEvent*>(c.key);
    EXPECT_EQ(Send(c.message, &p), c.result) << c.message << " with " << c.flags;
    EXPECT_EQ(g_log, c.log) << c.message << " with " << c.flags;
    // Erased each time, so that the next case makes an object with its own flags.
    Display().EraseIconObject(piece_.Id(sprite_), 0);
  }
}

uint32_t g_focused = 0;

TEST_F(SpriteObject, APressTakesTheKeyboardFocusWhenKeysAreWanted) {
  // Put back by hand at the end of the test. The checks in between are EXPECTs for that reason: a
  // failed ASSERT would return early and leave the replacement in the table.
  const auto saved = Display().SetFocusObject;
  Display().SetFocusObject = [](uint32_t icon, int32_t) { g_focused = icon; };
  // Two kinds of press are tried: mouse-down, which the sprite gets as event 1, and message 50,
  // which it gets as event 5. Both take the focus under the same condition.
  for (const uint32_t message : {uint32_t{kMsgMouseDown}, 50u}) {
    for (const uint32_t keys : {0u, kSpriteWantsKeys}) {
      g_focused = 0;
      // The mouse is wanted in every case, so the event is delivered with or without keys and only
      // the focus differs.
      Show(kSpriteWantsMouse | keys);
      ObjectParams p;
      EXPECT_EQ(Send(static_cast<uint16_t>(message), &p), 1);
      EXPECT_EQ(g_focused, keys ? piece_.Id(sprite_) : 0u) << message << " " << keys;
      EXPECT_EQ(g_log, (std::vector<std::string>{message == kMsgMouseDown ? "event 1" : "event 5"}));
      Display().EraseIconObject(piece_.Id(sprite_), 0);
    }
  }
  Display().SetFocusObject = saved;
}

// The layer of LayerDisplay's override when it names the icon, else the icon's own; a positive layer puts
// the object at depth 4.
TEST_F(SpriteObject, TheLayerOverrideNamesItsLayer) {
  const struct {
    uint32_t overridden;  // 0: none, 1: this icon, 2: another icon
    int32_t layer;
    int32_t expected;
    uint16_t paintClass;
  } cases[] = {{0, 7, 0, kObjClassBackground}, {1, 7, 7, kObjClassObjects}, {2, 7, 0, kObjClassBackground}};
  for (const auto& c : cases) {
    const uint32_t icon = piece_.Id(sprite_);
    // The layer is 7 in all three cases, even with no icon named, so it is the icon that decides
    // whether the override counts.
    Display().SetLayerOverride(c.overridden == 1 ? icon : c.overridden == 2 ? piece_.Id(media_) : 0, c.layer);
    Show(0);
    With([&](DisplayObject* o) {
      EXPECT_EQ(IconObjectLayer(o), c.expected) << c.overridden;
      EXPECT_EQ(ObjectFlags(o) & kObjClassMask, c.paintClass) << c.overridden;
    });
    // The override is kept by the display and not by the object, so it would reach the next case
    // if it were left set.
    Display().SetLayerOverride(0, 0);
    Display().EraseIconObject(icon, 0);
  }
}

TEST_F(SpriteObject, ItKeepsTheTabKeyUnlessItLetsTheFocusMoveOn) {
  EXPECT_EQ(InputLink().SpriteKeepsTab(piece_.Id(sprite_), 0), 0) << "not shown";
  for (const uint32_t options : {0u, kSpriteTabMovesOn}) {
    // Show sets only the flags, so the options written here are still in the information when the
    // object is made.
    g_info.options = options;
    Show(kSpriteWantsKeys);
    EXPECT_EQ(InputLink().SpriteKeepsTab(piece_.Id(sprite_), 0), options ? 0 : 1) << options;
    Display().EraseIconObject(piece_.Id(sprite_), 0);
  }
}

// The display state's side: message 66 hands the saver a block under key 1, message 67 asks for it back.
struct StateStore {
  MemHandle block = 0;
  // -1 until something is saved, so a key of 1 can only come from the callback.
  int32_t key = -1;
  // Makes its own copy, since the block passed in stays with the caller.
  static int32_t Keep(void* context, int32_t key, MemHandle* block) {
    auto* s = static_cast<StateStore*>(context);
    s->key = key;
    s->block = MemNewCopy(MemLock(*block), MemSize(*block));
    MemUnlock(*block);
    return 0;
  }
  // Hands its block over and forgets it. LoadInstance frees what it is given, and keeping the
  // handle would free it a second time in the destructor.
  static int32_t Give(void* context, int32_t, MemHandle* block) {
    auto* s = static_cast<StateStore*>(context);
    *block = s->block;
    s->block = 0;
    return 0;
  }
  // Frees a block that was saved but never asked for again.
  ~StateStore() {
    if (block) MemFree(block);
  }
};

TEST_F(SpriteObject, ItsStateIsSavedAndTheInstanceRebuiltAfterARestore) {
  Show(kSpriteWantsShowHide);
  g_saved = {7, 8, 9};
  StateStore store;
  ObjectParams save;
  save.ptr = &store;
  save.stateCallback = StateStore::Keep;
  Send(kMsgSaveState, &save);
  EXPECT_EQ(save.arg, 0);
  EXPECT_EQ(store.key, 1);
  ASSERT_NE(store.block, 0u);
  // Four bytes of length and the three saved bytes make 7.
  ASSERT_EQ(MemSize(store.block), 7);
  EXPECT_EQ(LoadU32LE(static_cast<const uint8_t*>(MemLock(store.block))), 3u) << "its length in front";
  MemUnlock(store.block);

  // The list comes back from the records file: the restored words name nothing of this run.
  With([](DisplayObject* o) {
    // Both words are overwritten with a value that belongs to nothing here, as after loading a
    // list from another run. A restore that took them for live would try to release an instance,
    // and the log would show it.
    StoreU32LE(reinterpret_cast<uint8_t*>(o) + 106, 0x7777);
    StoreU32LE(reinterpret_cast<uint8_t*>(o) + 102, 0x7777);
  });
  ObjectParams restore;
  restore.ptr = &store;
  restore.stateCallback = StateStore::Give;
  Send(kMsgRestoreState, &restore);
  EXPECT_EQ(restore.arg, 0);
  EXPECT_EQ(g_loaded, (std::vector<uint8_t>{7, 8, 9}));
  EXPECT_EQ(g_log, (std::vector<std::string>{"new", "notice 14"})) << "a new instance, shown again; nothing released";
}

// The whole display list through the learner's records file: the run ends (the instance goes) and comes
// back with a new instance that has its saved state again.
TEST_F(SpriteObject, ARestoredRunStateBringsTheSpriteBackWithItsState) {
  // One message is used throughout and only its number changes: start, save, end, restore. The
  // block carries the state from the save to the restore, across the end of the run.
  uint8_t block[kPresentationBlockSize] = {};
  ModuleStateMessage m;
  m.block = block;
  m.blockSize = kPresentationBlockSize;
  m.message = kModuleStateStart;
  ASSERT_EQ(PresentationStateHandler(&m), 0);
  RegisterObjectKind(kSpriteObjectKind, SpriteObjectProc);  // as the display's start-up does
  Show(kSpriteWantsShowHide);
  const uint32_t icon = piece_.Id(sprite_);
  g_saved = {4, 5, 6};
  m.message = kModuleStateSave;
  ASSERT_EQ(PresentationStateHandler(&m), 0);
  m.message = kModuleStateEnd;
  ASSERT_EQ(PresentationStateHandler(&m), 0);
  EXPECT_EQ(Display().IconObjectExists(icon, 0), 0);
  ASSERT_GE(g_log.size(), 2u);
  // Only the last two entries are compared: the sprite is told it is hidden before its instance
  // goes.
  EXPECT_EQ(std::vector<std::string>(g_log.end() - 2, g_log.end()), (std::vector<std::string>{"notice 15", "release"}));
  g_log.clear();
  m.message = kModuleStateRestore;
  ASSERT_EQ(PresentationStateHandler(&m), 0);
  // The object is back without another call to Show; the restore alone has rebuilt it.
  EXPECT_EQ(Display().IconObjectExists(icon, 0), 1);
  EXPECT_EQ(g_log, (std::vector<std::string>{"new", "notice 14"}));
  EXPECT_EQ(g_loaded, (std::vector<uint8_t>{4, 5, 6}));
}

TEST_F(SpriteObject, ARestoreThatCannotRebuildTheInstance) {
  // A block shorter than its length gives 5000 and the new instance goes again.
  Show(0);
  StateStore store;
  // The length in front says 9, but only two bytes follow it.
  const uint8_t shortBlock[] = {9, 0, 0, 0, 1, 2};
  store.block = MemNewCopy(shortBlock, sizeof shortBlock);
  ObjectParams restore;
  restore.ptr = &store;
  restore.stateCallback = StateStore::Give;
  Send(kMsgRestoreState, &restore);
  EXPECT_EQ(restore.arg, 5000);
  // The new instance is made before the block is checked, so it has to be released when the check
  // fails, and LoadInstance is never reached.
  EXPECT_EQ(g_log, (std::vector<std::string>{"new", "release"}));
  EXPECT_TRUE(g_loaded.empty());

  // An asset no longer cached leaves the object dead, answering as a plain object.
  g_cached = false;
  g_log.clear();
  With([](DisplayObject* o) {
    ObjectParams again;
    Display().SendDisplayMessage(o, kMsgRestoreState, &again);
    // A missing asset is no error to the caller, unlike the short block: the argument stays 0 and
    // the object is marked dead instead. The asset is looked up first, so no instance is made and
    // the log stays empty.
    EXPECT_EQ(again.arg, 0);
    EXPECT_TRUE(ObjectFlags(o) & kObjDead);
    EXPECT_FALSE(ObjectFlags(o) & kObjLive);
    EXPECT_EQ(IconObjectKind(o), DisplayObjectDefaultProc);
  });
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(Display().IconObjectExists(piece_.Id(sprite_), 0), 0) << "no longer a live object of the icon";
}

TEST_F(SpriteObject, TheHostSitesRedrawAndInformationChange) {
  // No object has this id, and both calls say so.
  EXPECT_EQ(RedrawKivoSprite(12345), kSpriteObjectMissing);
  EXPECT_EQ(SpriteInfoChanged(12345), kSpriteObjectMissing);
  // A media asset that marked nothing changed while drawing has its area queued; others do not.
  const struct {
    bool media;
    int invalidated;
    bool queued;
  } redraws[] = {{false, 0, false}, {true, 0, true}, {true, 1, false}};
  for (const auto& c : redraws) {
    Show(0, c.media ? media_ : sprite_);
    ASSERT_NE(id_, 0u);
    // Paints what showing the object has queued, so that an area found later comes from the redraw
    // alone.
    Display().UpdateScreen();
    g_log.clear();
    // The flag the drawing sets; the one left from before is cleared first.
    fake_.links->DrawOnScreen = [](void*, const uint8_t*) {
      g_log.push_back("screen draw");
      // Marks the change in the middle of the drawing, where a real asset would do it.
      g_invalidated = g_pending_invalidated;
    };
    g_pending_invalidated = c.invalidated;
    // A mark left from earlier. If the redraw did not clear it before drawing, the case of a media
    // sprite that marks nothing would look like a change and its area would not be queued.
    g_invalidated = 1;
    EXPECT_EQ(RedrawKivoSprite(id_), 0u);
    EXPECT_EQ(g_log, (std::vector<std::string>{"screen draw"}));
    With([&](DisplayObject* o) {
      // A queued area may be in the object's own list or in its layer's, so either one counts.
      EXPECT_EQ(ObjectOwnList(o) != 0 || ObjectLayerList(o) != 0, c.queued) << c.media << " " << c.invalidated;
    });
    Display().EraseIconObject(piece_.Id(c.media ? media_ : sprite_), 0);
  }

  // Information changes: the depth by the show rule, the steps by the new answer.
  g_info.options = kSpriteStatic;
  Show(0);
  // The changes are made one after the other to the same object, so each must also undo the one
  // before: 3 takes away the screen depth and cut-out that 2 gave, and the last row takes away the
  // mover that the steps brought.
  const struct {
    uint32_t depthB, flags;
    uint16_t paintClass;
    bool deep;
    uint32_t mover;
  } changes[] = {{2, 0, kObjClassScreen, true, 0}, {3, kSpriteWantsSteps, kObjClassBackground, false, 1},
                 {0, 0, kObjClassBackground, false, 0}};
  for (const auto& c : changes) {
    g_info.depthB = c.depthB;
    g_info.flags = c.flags;
    EXPECT_EQ(SpriteInfoChanged(id_), 0u);
    With([&](DisplayObject* o) {
      EXPECT_EQ(ObjectFlags(o) & kObjClassMask, c.paintClass) << c.depthB;
      EXPECT_EQ((ObjectFlags(o) & kObjCutOut) != 0, c.deep) << c.depthB;
      EXPECT_EQ(LoadU32LE(IconTail(o) + kTailMover), c.mover) << c.depthB;
    });
  }
}

TEST_F(SpriteObject, TheAreaItLeftBehindGoesToTheScreensList) {
  Show(0);
  // A null window gives the device context of the whole screen.
  const plat::HDC dc = plat::GetDC(0);
  // Moves the object, queues its new area and sends the paint message straight to the sprite's
  // procedure with the screen's context. The bounds come first, as they are where it is drawn.
  auto paint = [&](const plat::RECT& at) {
    With([&](DisplayObject* o) {
      Display().SetDisplayObjectBounds(o, &at);
      Display().QueueObjectArea(o, 0, at);
      ObjectParams p;
      p.dc = dc;
      SpriteObjectProc(o, kMsgPaint, &p);
    });
  };
  // The two rectangles do not touch, so the area left behind is the whole first one.
  const plat::RECT first{0, 0, 30, 20}, moved{200, 200, 230, 220};
  paint(first);
  ObjectParams none;
  EXPECT_EQ(Send(kMsgScreenAreas, &none), 0) << "nothing left behind the first drawing";
  paint(moved);
  plat::ReleaseDC(0, dc);
  ObjectParams areas;
  const auto head = static_cast<DirtyRectList>(Send(kMsgScreenAreas, &areas));
  ASSERT_NE(head, 0) << "where it was drawn before";
  plat::RECT left{};
  // The bounds of the list equal the first rectangle, so the new place is not in it: only the old
  // one needs to be painted over.
  ASSERT_EQ(RectListBounds(head, &left), 1);
  EXPECT_EQ(left.left, first.left);
  EXPECT_EQ(left.top, first.top);
  EXPECT_EQ(left.right, first.right);
  EXPECT_EQ(left.bottom, first.bottom);
  ObjectParams again;
  // The list is passed back in. Getting the same head again, and not a new one in front of it,
  // shows that the area was forgotten once it was given out.
  again.list = head;
  EXPECT_EQ(Send(kMsgScreenAreas, &again), head) << "handed on once";
}

}  // namespace
