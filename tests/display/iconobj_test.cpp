// Icon objects: creation by layer, the lock contract of the look-ups, layer changes, the object under
// the point, the kind procedure's wrapper, saving and restoring kinds, and erasing lower layers.
#include "display/iconobj.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "display/displist.h"
#include "engine/kernel.h"
#include "expr/eval.h"
#include "expr/sysvar.h"
#include "expr/var.h"
#include "tests/support/display_objects.h"
#include "tests/support/engine_rig.h"
#include "tests/support/services_fake.h"

namespace {

using q7test::DisplayListFixture;

constexpr uint32_t kIcon = 0x10007;

// Tests icon objects in the global display list. Each record ends in a tail with its icon, sub id,
// layer and kind; icon and sub id together are the key for the look-ups. ScriptedProc is the kind
// procedure used here and writes each message it gets to the fixture's log.
class IconObjectTest : public DisplayListFixture {
 protected:
  void SetUp() override {
    DisplayListFixture::SetUp();
    // Registered under index 1, so that a saved object can name its kind by number and find it
    // again on restore.
    RegisterObjectKind(1, ScriptedProc);
  }
  void TearDown() override {
    // The registry is shared by the whole process, so the entry is taken out again before the next
    // test.
    RegisterObjectKind(1, nullptr);
    DisplayListFixture::TearDown();
  }
  uint32_t Make(uint32_t icon, uint16_t sub, int32_t layer, const char* name = "", uint16_t cls = 0,
                uint16_t flags = 0, const plat::RECT& bounds = {0, 0, 10, 10}) {
    std::vector<uint8_t> r = KindRecord(bounds, flags, name);
    // Adds the tail as zero bytes at the very end. It is located by counting back from the
    // record's size, so nothing may be appended after it.
    r.resize(r.size() + kIconTailSize);
    return CreateIconObject(r.data(), ScriptedProc, icon, sub, cls, layer);
  }
  // The names of the objects back to front.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (uint32_t id : Order()) {
      const std::vector<uint8_t> b = Bytes(id);
      // An erased object can stay in the list as a dead record, so those are left out.
      if (LoadU16LE(b.data() + kObjFlags) & kObjDead) continue;
      out.emplace_back(reinterpret_cast<const char*>(b.data() + kObjHeaderSize));
    }
    return out;
  }
  // The number of locks now held; a test that ends a look-up at anything but 0 has left the list
  // locked.
  uint16_t Locks() { return GlobalDisplayList()->locks; }
};

TEST_F(IconObjectTest, RefusesIconZeroAndAKeyInUse) {
  EXPECT_EQ(Make(0, 0, 0), 0u);
  const uint32_t id = Make(kIcon, 0, 0, "a");
  ASSERT_NE(id, 0u);
  EXPECT_EQ(Make(kIcon, 0, 0, "b"), 0u);
  EXPECT_NE(Make(kIcon, 1, 0, "c"), 0u) << "another sub id is another key";
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "c"}));
  const std::vector<uint8_t> b = Bytes(id);
  const uint8_t* tail = b.data() + b.size() - kIconTailSize;
  EXPECT_EQ(LoadU32LE(tail + kTailIcon), kIcon);
  EXPECT_EQ(LoadU32LE(tail + kTailMotion), kMotionAtRest);
  // Make passes class 0 by default, and the creation turns that into the background class, in the
  // tail here and in the record's flags below.
  EXPECT_EQ(LoadU16LE(tail + kTailClass), kObjClassBackground);
  EXPECT_EQ(LoadU16LE(b.data() + kObjFlags) & (kObjLive | kObjClassMask), kObjLive | kObjClassBackground);
  EXPECT_NE(LoadU16LE(b.data() + kObjOwnList), 0) << "queued to be drawn";
}

TEST_F(IconObjectTest, LaterInFrontWithinALayerAndTheFrontMostLayer) {
  // The objects are made out of layer order, so the result shows that each is inserted by layer
  // and not appended. The two on layer 5 keep the order in which they were made, and the
  // front-most layer stays ahead of 9 although 9 was added later.
  Make(0x10010, 0, 5, "five");
  Make(0x10011, 0, kLayerFrontMost, "front");
  Make(0x10012, 0, 1, "one");
  Make(0x10013, 0, 5, "five-b");
  Make(0x10014, 0, 9, "nine");
  Make(0x10015, 0, -3, "minus");
  EXPECT_EQ(Names(), (std::vector<std::string>{"minus", "one", "five", "five-b", "nine", "front"}));
}

TEST_F(IconObjectTest, FindLeavesTheListLockedOnlyOnSuccess) {
  Make(kIcon, 2, 0, "a");
  ASSERT_EQ(Locks(), 0);
  // A successful look-up hands over a pointer into the list together with one lock, and the caller
  // must release it. After a null result nothing is held, so unlocking then would upset the count.
  DisplayObject* o = FindIconObject(kIcon, 2);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(Locks(), 1);
  UnlockDisplayList();
  EXPECT_EQ(FindIconObject(kIcon, 3), nullptr);
  EXPECT_EQ(Locks(), 0);
  // This call and the centre query below answer with a plain value, so each releases its lock
  // before it returns.
  EXPECT_EQ(IconObjectExists(kIcon, 2), 1);
  EXPECT_EQ(Locks(), 0);
  plat::POINT c;
  EXPECT_EQ(GetIconObjectCentre(kIcon, 2, &c), 1);
  // The middle of Make's default bounds, 0 to 10.
  EXPECT_EQ(c.x, 5);
  EraseIconObject(kIcon, 2);
  EXPECT_EQ(FindIconObject(kIcon, 2), nullptr) << "a dead object is not found";
  EXPECT_EQ(Locks(), 0);
}

struct LayerCase {
  const char* name;
  int32_t layer;
  uint16_t mode;
  std::vector<std::string> order;
};

// b sits on layer 5 between a (5) and c (5), d on 8; each case moves b.
TEST_F(IconObjectTest, SetObjectLayerModes) {
  // Mode matters where other objects share the target layer. Moving b to layer 8, where d is, puts
  // it in front of d with mode 1 and behind d with mode 2. On its own layer, mode 0 leaves it
  // where it is while mode 1 takes it past c.
  const LayerCase cases[] = {
      {"mode 0 keeps the place within its layer", 5, 0, {"a", "b", "c", "d"}},
      {"mode 1 brings it before the others of its layer", 5, 1, {"a", "c", "b", "d"}},
      {"a higher layer goes in front of that layer", 8, 1, {"a", "c", "d", "b"}},
      {"mode 2 forward goes behind the others of the new layer", 8, 2, {"a", "c", "b", "d"}},
      {"a lower layer goes behind", 2, 0, {"b", "a", "c", "d"}},
      {"between two layers stays put", 6, 0, {"a", "b", "c", "d"}},
  };
  for (const LayerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same four objects, since the move before has changed the order.
    FreeGlobalDisplayList();
    Make(0x10020, 0, 5, "a");
    const uint32_t b = Make(0x10021, 0, 5, "b");
    Make(0x10022, 0, 5, "c");
    Make(0x10023, 0, 8, "d");
    if (c.layer == 6) SetObjectLayer(0x10022, 0, 6, 0);  // c on 6 so that b's move to 6 keeps order
    EXPECT_EQ(SetObjectLayer(0x10021, 0, c.layer, c.mode), b) << "the object keeps its id";
    EXPECT_EQ(Names(), c.order);
    // Holds the list locked until the unlock below, because the layer is read through the pointer.
    DisplayObject* o = FindIconObject(0x10021, 0);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(IconObjectLayer(o), c.layer);
    UnlockDisplayList();
  }
  // An unknown key gives 0, which no object has as its id.
  EXPECT_EQ(SetObjectLayer(0x10099, 0, 1, 0), 0u);
}

// A kind that is hit inside its bounds.
int32_t HitInBounds(DisplayObject* o, uint16_t m, void* p) {
  // Only the hit test is answered here; other messages get the default behaviour. Right and bottom
  // edges are outside, so x 10 misses an object that spans 0 to 10.
  if (m != kMsgHitTest) return DisplayObjectDefaultProc(o, m, p);
  const auto* q = static_cast<ObjectParams*>(p);
  const plat::RECT b = ObjectBounds(o);
  return q->x >= b.left && q->x < b.right && q->y >= b.top && q->y < b.bottom ? 1 : 0;
}

TEST_F(IconObjectTest, ScreenClassWinsUnderThePointAndTheSearchGoesOnBehindAKey) {
  // The four objects share bounds and layer, so only class, order and visibility can decide which
  // one is found.
  auto make = [&](uint32_t icon, uint16_t cls) {
    std::vector<uint8_t> r = KindRecord({0, 0, 10, 10}, 0);
    r.resize(r.size() + kIconTailSize);
    return CreateIconObject(r.data(), HitInBounds, icon, 0, cls, 0);
  };
  // Made first, so the later ones go in front of it on the same layer, and still it has to be the
  // first one found.
  make(0x10030, kObjClassScreen);
  make(0x10031, kObjClassObjects);  // later, so in front in the list
  make(0x10032, kObjClassBackground);
  make(0x10033, kObjClassObjects);
  HideIconObject(0x10033, 0);

  // The key is both input and output: a search starts behind the object it names and then stores
  // the one it found. An empty key starts at the front, and icon 0 on return means nothing more
  // lies under the point.
  ObjectKey key;
  FindObjectUnderPoint(5, 5, &key);
  EXPECT_EQ(key.icon, 0x10030u);
  FindObjectUnderPoint(5, 5, &key);
  EXPECT_EQ(key.icon, 0x10031u) << "behind the key; the hidden object is passed over";
  FindObjectUnderPoint(5, 5, &key);
  EXPECT_EQ(key.icon, 0x10032u);
  FindObjectUnderPoint(5, 5, &key);
  EXPECT_EQ(key.icon, 0u);
  // Cleared so that the next search begins at the front and finds nothing only because of the
  // point.
  key = {};
  FindObjectUnderPoint(50, 50, &key);
  EXPECT_EQ(key.icon, 0u);
}

TEST_F(IconObjectTest, ErasingClearsTheFocusAndTheRolloverFlag) {
  // Puts the display table back when the test ends, since the stubs below replace entries in it.
  ScopedServices<DisplayServices> saved(Display());
  // Static so that both lambdas can use it without a capture. It is assigned separately because a
  // static is initialised only once per process.
  static IconObjectRef focus;
  focus = {kIcon, 0};
  Display().GetFocusObject = [](IconObjectRef* out) { *out = focus; };
  Display().SetFocusObject = [](uint32_t icon, int32_t sub) { focus = {icon, sub}; };
  Make(kIcon, 0, 0, "a", 0, kObjRollover);
  EXPECT_EQ(RolloverPresent(), 1);
  EXPECT_EQ(AnyRolloverObjects(), 1);
  // Drops what the creation and the queries logged, so the first entry below comes from the erase.
  // An entry is the object's name followed by the message number.
  log.clear();
  EraseIconObject(kIcon, 0);
  EXPECT_EQ(focus.icon, 0u);
  EXPECT_EQ(RolloverPresent(), 0);
  EXPECT_EQ(log.front(), "a27") << "the kind sees the erase";
}

TEST_F(IconObjectTest, SavedKindsComeBackAndUnknownOnesDrawNothing) {
  const uint32_t a = Make(kIcon, 0, 0, "a");
  // An ordinary list object without an icon tail, to show what saving and restoring does to one.
  const uint32_t plain = AddObject({0, 0, 5, 5}, kObjLive);
  RecordList* list = GlobalDisplayList();
  // The list stays locked through saving and restoring, because the record pointers are used
  // throughout.
  RecordListLock(list);
  for (uint8_t* r = RecordListFirst(list); r; r = RecordListNext(list, r)) SaveObjectKind(AsObject(r));
  const uint8_t* ra = RecordListFindId(list, a);
  // The procedure address is cleared for saving, as it would mean nothing in another run; the
  // tail's kind field holds the registry index instead.
  EXPECT_EQ(LoadU32LE(ra + kObjProc), 0u);
  EXPECT_EQ(LoadU32LE(ra + ListRecordSize(ra) - kIconTailSize + kTailKind), 1u) << "stored as the kind's index";
  for (uint8_t* r = RecordListFirst(list); r; r = RecordListNext(list, r)) RestoreObjectProcs(AsObject(r));
  DisplayObject* oa = AsObject(RecordListFindId(list, a));
  EXPECT_TRUE(IsIconObject(oa));
  EXPECT_EQ(IconObjectKind(oa), ScriptedProc);
  // With its procedure cleared and no tail to name a kind, the plain object has nothing to be
  // restored from, so it is marked dead.
  EXPECT_EQ(ObjectFlags(AsObject(RecordListFindId(list, plain))) & kObjDead, kObjDead)
      << "a record that was not an icon object dies";

  // An index outside the registry restores as the default kind.
  SaveObjectKind(oa);
  // The object is saved first because only then does this field hold an index that can be
  // replaced.
  StoreU32LE(ObjectBytes(oa) + ObjectSize(oa) - kIconTailSize + kTailKind, 42);
  RestoreObjectProcs(oa);
  EXPECT_EQ(IconObjectKind(oa), DisplayObjectDefaultProc);
  RecordListUnlock(list);
  log.clear();
  Send(a, kMsgPaint, nullptr);
  EXPECT_TRUE(log.empty()) << "the default kind draws nothing";
}

TEST_F(IconObjectTest, KeepSizeOnMoveCentresTheAskedRectangle) {
  const uint32_t id = Make(kIcon, 0, 0, "a", 0, 0, {0, 0, 10, 20});
  RecordListLock(GlobalDisplayList());
  DisplayObject* o = AsObject(RecordListFindId(GlobalDisplayList(), id));
  ObjectParams p;
  p.rect = {100, 100, 200, 200};
  // Rewrites the rectangle in the parameters. The asked one has its centre at (150, 150) and the
  // object is 10 by 20, so the result runs 5 to either side and 10 up and down.
  KeepObjectSizeOnMove(o, kMsgSetBounds, &p);
  RecordListUnlock(GlobalDisplayList());
  EXPECT_EQ(p.rect.left, 145);
  EXPECT_EQ(p.rect.top, 140);
  EXPECT_EQ(p.rect.right, 155);
  EXPECT_EQ(p.rect.bottom, 160);
  // Each of these sub ids has to answer 1 for the sum to be 3, while sub id 1 is not a main
  // object.
  EXPECT_EQ(IsMainObjectSubId(0) + IsMainObjectSubId(2) + IsMainObjectSubId(10), 3);
  EXPECT_EQ(IsMainObjectSubId(1), 0);
}

TEST_F(IconObjectTest, TheDisplayTableReachesTheList) {
  ScopedServices<DisplayServices> saved(Display());
  // Installed after the table has been saved, so the entries are undone at the end of the test.
  // From here on the calls go through the table, as the rest of the engine would make them.
  InstallDisplayListServices();
  DisplayServices& d = Display();
  Make(kIcon, 5, 0, "a", kObjClassObjects, 0, {10, 20, 30, 40});
  // Creating an object is enough to mark the display as needing a redraw.
  EXPECT_EQ(d.IsDisplayDirty(), 1);
  EXPECT_EQ(d.IconObjectExists(kIcon, 5), 1);
  plat::RECT r;
  ASSERT_EQ(d.GetIconObjectRect(kIcon, 5, &r), 1);
  EXPECT_EQ(r.right, 30);
  // The look-up through the table has the same lock rule as the direct one and needs the table's
  // own unlock.
  DisplayObject* o = d.FindIconObject(kIcon, 5);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(d.DisplayObjectFlags(o) & kObjClassMask, kObjClassObjects);
  EXPECT_EQ(d.DisplayObjectMotionWord(o), static_cast<int32_t>(kMotionAtRest));
  d.UnlockDisplayList();
  EXPECT_EQ(Locks(), 0);
  log.clear();
  d.SendIconObjectsMessage(kDisplayMsgIdleTick);
  EXPECT_EQ(log, (std::vector<std::string>{"a82"}));
  d.EraseIconObject(kIcon, 5);
  EXPECT_EQ(d.IconObjectExists(kIcon, 5), 0);
}

// On the engine rig: the erase-previous option of a Display icon erases the auto-erasable objects of
// its layer and below (only the background class below layer 1).
TEST(IconObjectRig, ErasePreviousTakesLowerLayersThatAutoErase) {
  q7test::EngineRig rig;
  const uint16_t map = rig.Builder().Root(kNodeMap);
  const uint16_t shown = rig.Builder().Display(map, "Shown");
  ASSERT_EQ(rig.Open(), 0);
  InstallDisplayListServices();
  FreeGlobalDisplayList();
  SetDisplayWindowRect({0, 0, 640, 480});
  // A real node of the opened file, because the erase option is read from the icon's attributes;
  // the older objects only need distinct keys.
  const uint32_t icon = MakeNodeId(q7test::EngineRig::kFile, shown);
  NodeSetAttr(icon, kAttrErasePrevious, 1);
  ASSERT_EQ(NodeGetAttr(icon, kAttrErasePrevious), 1u);

  struct Old {
    uint32_t icon;
    int32_t layer;
    uint16_t cls;
    uint32_t autoErase;
  };
  // Each entry tests one condition. At layer 0 only the first goes: the second is auto-erasable
  // but not background, the third lies on a higher layer, and the last doesn't auto-erase.
  const Old olds[] = {{0x10100, 0, kObjClassBackground, 1}, {0x10101, 0, kObjClassObjects, 1},
                      {0x10102, 3, kObjClassObjects, 1},    {0x10103, 0, kObjClassBackground, 0}};
  auto makeAll = [&] {
    FreeGlobalDisplayList();
    for (const Old& o : olds) {
      std::vector<uint8_t> r = DisplayListFixture::KindRecord({0, 0, 5, 5}, 0);
      r.resize(r.size() + kIconTailSize);
      ASSERT_NE(CreateIconObject(r.data(), DisplayObjectDefaultProc, o.icon, 0, o.cls, o.layer), 0u);
      DisplayObject* made = FindIconObject(o.icon, 0);
      // Auto-erase is set through the pointer while the look-up's lock is held; without the unlock
      // each object made would leave one lock behind.
      SetIconObjectAutoErase(made, o.autoErase);
      UnlockDisplayList();
    }
  };
  auto alive = [&] {
    std::vector<uint32_t> out;
    // Dead records count as absent, so an object is missing here as soon as it is erased, even
    // before a sweep.
    for (const Old& o : olds)
      if (IconObjectExists(o.icon, 0)) out.push_back(o.icon);
    return out;
  };
  makeAll();
  std::vector<uint8_t> r = DisplayListFixture::KindRecord({0, 0, 5, 5}, 0);
  r.resize(r.size() + kIconTailSize);
  ASSERT_NE(CreateIconObject(r.data(), DisplayObjectDefaultProc, icon, 0, 0, 0), 0u);
  EXPECT_EQ(alive(), (std::vector<uint32_t>{0x10101, 0x10102, 0x10103})) << "below layer 1 only the background";

  // Starts again with all four old objects, since the first creation has already erased one.
  makeAll();
  EraseIconObject(icon, 0);
  r = DisplayListFixture::KindRecord({0, 0, 5, 5}, 0);
  r.resize(r.size() + kIconTailSize);
  SweepDisplayObjects(nullptr, 1);
  // On layer 3 the class no longer matters and the layer itself is included, so 0x10101 on layer 0
  // and 0x10102 on layer 3 both go.
  ASSERT_NE(CreateIconObject(r.data(), DisplayObjectDefaultProc, icon, 0, 0, 3), 0u);
  EXPECT_EQ(alive(), (std::vector<uint32_t>{0x10103})) << "layer 3 takes every auto-erasable object up to 3";
  FreeGlobalDisplayList();
}

}  // namespace

namespace {

// Reads a system variable as text whatever type it holds, so names and numeric ids can be compared
// in the same way.
std::string SystemVariable(const char* name) {
  Value v;
  GetVariableValue(MakeNodeId(q7test::EngineRig::kFile, 1), SysVarIdByName(name), 0, &v);
  Value copy;
  // The conversion changes a value in place, so it is done on a copy and not on what the variable
  // look-up returned.
  CopyValue(&copy, &v);
  ConvertValue(&copy, kValueString);
  // The text is copied into the string while the value is locked; the pointer must not be used
  // after the unlock.
  std::string text = LockValueText(&copy);
  UnlockValueText(&copy);
  FreeValue(&copy);
  return text;
}

TEST(IconObjectRig, ObjectOverNamesTheFrontObjectUnderThePoint) {
  q7test::EngineRig rig;
  const uint16_t map = rig.Builder().Root(kNodeMap);
  const uint16_t back = rig.Builder().Display(map, "Backdrop");
  const uint16_t front = rig.Builder().Display(map, "Picture");
  ASSERT_EQ(rig.Open(), 0);
  InstallDisplayListServices();
  FreeGlobalDisplayList();
  SetDisplayWindowRect({0, 0, 640, 480});
  // Both objects cover the same area on the same layer, so the one made second is in front and has
  // to be reported.
  for (uint16_t index : {back, front}) {
    std::vector<uint8_t> r = DisplayListFixture::KindRecord({0, 0, 10, 10}, 0);
    r.resize(r.size() + kIconTailSize);
    ASSERT_NE(CreateIconObject(r.data(), HitInBounds, MakeNodeId(q7test::EngineRig::kFile, index), 0, 0, 0), 0u);
  }
  ObjectKey key;
  // One search fills the key and sets both system variables: the icon's title and its node id as a
  // decimal number.
  UpdateObjectOver(5, 5, &key);
  EXPECT_EQ(key.icon, MakeNodeId(q7test::EngineRig::kFile, front));
  EXPECT_EQ(SystemVariable("ObjectOver"), "Picture");
  EXPECT_EQ(SystemVariable("ObjectOverID"), std::to_string(MakeNodeId(q7test::EngineRig::kFile, front)));
  // The key may be null when only the variables are wanted. A miss resets both of them, so the
  // last object's name doesn't linger once the pointer has moved off it.
  UpdateObjectOver(50, 50, nullptr);
  EXPECT_EQ(SystemVariable("ObjectOver"), "");
  EXPECT_EQ(SystemVariable("ObjectOverID"), "0");
  FreeGlobalDisplayList();
}

}  // namespace
