// The function-picture container: the front-most member that is hit takes the mouse-down and alone hears
// the drags and the release; an erased member hears nothing; the container is made once per icon, follows
// its layer (redrawn when the old layer painted at another depth) and grows with the members added to it.
#include "display/funcpict.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "display/dirtyrect.h"
#include "display/groupobj.h"
#include "display/iconobj.h"
#include "display/objinput.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;
using Strings = std::vector<std::string>;

Strings g_log;

// A member that is hit inside its bounds and logs the pointer and showing messages as "<name><message>".
// A name starting with '-' refuses the press.
constexpr size_t kName = kObjHeaderSize;
int32_t MemberProc(DisplayObject* o, uint16_t message, void* parameter) {
  auto* p = static_cast<ObjectParams*>(parameter);
  const std::string name(reinterpret_cast<const char*>(ObjectBytes(o) + kName), 7);
  const std::string shown = name.c_str();
  switch (message) {
    case kMsgHitTest: {
      const plat::RECT b = ObjectBounds(o);
      return p && p->x >= b.left && p->x < b.right && p->y >= b.top && p->y < b.bottom ? 1 : 0;
    }
    case kMsgMouseDown:
      g_log.push_back(shown + std::to_string(message) + (p && p->id == ObjectId(o) ? "" : "?"));
      return shown[0] == '-' ? 0 : 1;
    case kMsgMouseMoved:
    case kMsgMouseUp:
    case kMsgShown:
      g_log.push_back(shown + std::to_string(message));
      return 0;
    default:
      return DisplayObjectDefaultProc(o, message, parameter);
  }
}

std::vector<uint8_t> MemberRecord(const char* name, const plat::RECT& r) {
  std::vector<uint8_t> record(kObjHeaderSize + 8, 0);
  StoreU16LE(record.data(), static_cast<uint16_t>(record.size()));
  SetObjectProc(AsObject(record.data()), MemberProc);
  SetObjectFlags(AsObject(record.data()), kObjLive | kObjClassObjects);
  SetObjectBounds(AsObject(record.data()), r);
  std::strncpy(reinterpret_cast<char*>(record.data() + kName), name, 7);
  return record;
}

class FunctionPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint16_t root = rig_.Builder().Root(kNodeMap);
    rig_.Builder().Display(root, "Drawn");
    const uint16_t kept = rig_.Builder().Display(root, "Kept");
    rig_.Builder().SetAttribute(kept, 0x2030410, 1);  // keep the display from automatic erasing
    ASSERT_EQ(rig_.Open(), 0);
    SetDisplayWindowRect({0, 0, 640, 480});
    InstallFunctionPictures();
    InstallObjectInputServices();
    g_log.clear();
    icon_ = rig_.Icon("Drawn");
  }
  void TearDown() override { FreeGlobalDisplayList(); }

  uint32_t Add(const char* name, const plat::RECT& r) {
    std::vector<uint8_t> record = MemberRecord(name, r);
    return AddFunctionPictureMember(icon_, record.data(), kObjClassObjects, 1);
  }
  // The pointer messages the click tracking sends the object under the pointer.
  int32_t Pointer(uint16_t message, int32_t x, int32_t y) {
    return Display().SendPointerMessage(icon_, kFunctionPictureSub, message, x, y, 0);
  }
  int32_t ToContainer(uint16_t message) {
    DisplayObject* o = FindIconObject(icon_, kFunctionPictureSub);
    if (!o) return -1;
    ObjectParams p;
    const int32_t answer = SendObjectMessage(o, message, &p);
    UnlockDisplayList();
    return answer;
  }
  void EraseMember(uint32_t id) {
    DisplayObject* o = FindIconObject(icon_, kFunctionPictureSub);
    ASSERT_NE(o, nullptr);
    RecordList* members = GroupMembers(o);
    RecordListLock(members);
    SendObjectMessage(AsObject(RecordListFindId(members, id)), kMsgErase, nullptr);
    RecordListUnlock(members);
    UnlockDisplayList();
  }
  size_t MemberCount() {
    DisplayObject* o = FindIconObject(icon_, kFunctionPictureSub);
    if (!o) return 0;
    size_t n = 0;
    RecordList* members = GroupMembers(o);
    if (members && RecordListLock(members)) {
      for (uint8_t* r = RecordListFirst(members); r; r = RecordListNext(members, r)) ++n;
      RecordListUnlock(members);
    }
    UnlockDisplayList();
    return n;
  }

  EngineRig rig_;
  uint32_t icon_ = 0;
};

TEST_F(FunctionPictures, TheFrontMostHitMemberTakesThePressAndAloneHearsTheDragAndTheRelease) {
  const uint32_t back = Add("back", {0, 0, 100, 100});
  const uint32_t front = Add("front", {50, 50, 150, 150});
  Add("-refuse", {300, 300, 340, 340});
  struct Case {
    const char* name;
    int32_t x, y;
    int32_t answer;
    Strings heard;  // the press, a drag and the release
    uint32_t captured;
  };
  const Case cases[] = {
      {"both members under the point", 60, 60, 1, {"front6", "front3", "front4"}, front},
      {"only the one behind", 20, 20, 1, {"back6", "back3", "back4"}, back},
      {"a member that refuses the press", 310, 310, 0, {"-refuse6"}, 0},
      {"no member there", 200, 200, 0, {}, 0},
  };
  for (const Case& c : cases) {
    g_log.clear();
    EXPECT_EQ(Pointer(kMsgMouseDown, c.x, c.y), c.answer) << c.name;
    EXPECT_EQ(CapturedPictureMember(), c.captured) << c.name;
    Pointer(kMsgMouseMoved, c.x + 5, c.y + 5);
    Pointer(kMsgMouseUp, c.x + 5, c.y + 5);
    EXPECT_EQ(g_log, c.heard) << c.name;
  }
  // The container is hit where a member is, so the click tracking finds it under the point.
  ObjectKey under;
  FindObjectUnderPoint(60, 60, &under);
  EXPECT_EQ(under.icon, icon_);
  EXPECT_EQ(under.sub, kFunctionPictureSub);
}

TEST_F(FunctionPictures, AReleaseAfterTheCapturedMemberWasErasedReachesNobody) {
  const uint32_t back = Add("back", {0, 0, 100, 100});
  const uint32_t front = Add("front", {50, 50, 150, 150});
  ASSERT_EQ(Pointer(kMsgMouseDown, 60, 60), 1);
  ASSERT_EQ(CapturedPictureMember(), front);
  EraseMember(front);
  g_log.clear();
  Pointer(kMsgMouseUp, 60, 60);
  EXPECT_EQ(g_log, Strings{}) << "erased, not yet swept";
  ToContainer(kMsgSweepNotice);
  EXPECT_EQ(MemberCount(), 1u) << "the sweep deleted the erased member";
  Pointer(kMsgMouseUp, 60, 60);
  EXPECT_EQ(g_log, Strings{}) << "swept";
  // The next press goes to the member that is left.
  EXPECT_EQ(Pointer(kMsgMouseDown, 60, 60), 1);
  EXPECT_EQ(CapturedPictureMember(), back);
}

TEST_F(FunctionPictures, ShowingAndClosingReachTheMembersFrontFirst) {
  Add("a", {0, 0, 10, 10});
  Add("b", {0, 0, 10, 10});
  Add("c", {0, 0, 10, 10});
  EXPECT_EQ(ToContainer(kMsgShown), 0);
  EXPECT_EQ(g_log, (Strings{"c38", "b38", "a38"}));
}

TEST_F(FunctionPictures, MembersGrowTheContainerWhichTakesTheIconsDisplayOrder) {
  ScopedServices<DisplayServices> display(Display());
  display->GetIconSequence = [](uint32_t) -> int32_t { return 17; };
  Add("a", {10, 10, 20, 20});
  Add("b", {30, 5, 40, 15});
  DisplayObject* o = FindIconObject(icon_, kFunctionPictureSub);
  ASSERT_NE(o, nullptr);
  const plat::RECT b = ObjectBounds(o);
  EXPECT_EQ(b.left, 10);
  EXPECT_EQ(b.top, 5);
  EXPECT_EQ(b.right, 40);
  EXPECT_EQ(b.bottom, 20);
  EXPECT_EQ(IconObjectSequence(o), 17);
  EXPECT_EQ(ObjectSize(o), kFunctionPictureRecordSize + kIconTailSize);
  EXPECT_EQ(KindProcOfIndex(kFunctionPictureKind), FunctionPictureProc) << "a saved list finds the kind again";
  // Each member was queued to be drawn when it came.
  RecordList* members = GroupMembers(o);
  RecordListLock(members);
  for (uint8_t* r = RecordListFirst(members); r; r = RecordListNext(members, r))
    EXPECT_NE(ObjectOwnList(AsObject(r)), 0);
  RecordListUnlock(members);
  UnlockDisplayList();
}

TEST_F(FunctionPictures, OneContainerPerIconFollowingItsLayer) {
  struct Step {
    const char* name;
    uint16_t depth;
    int32_t layer;
    uint16_t paintClass;  // the container's paint class afterwards
  };
  // Created at layer 0 painting on the background; the depth only changes when the old layer painted at
  // another one (below layer 1 the background, from it on the objects layer).
  const Step steps[] = {
      {"made", kObjClassBackground, 0, kObjClassBackground},
      {"the same layer", kObjClassScreen, 0, kObjClassBackground},
      {"to layer 5 at the screen depth", kObjClassScreen, 5, kObjClassScreen},
      {"to layer 6 at the objects depth, which layer 5 paints at", kObjClassObjects, 6, kObjClassScreen},
      {"back to layer 0 on the background", kObjClassBackground, 0, kObjClassBackground},
  };
  uint32_t id = 0;
  for (const Step& s : steps) {
    DisplayObject* o = GetFunctionPictureObject(icon_, s.depth, s.layer);
    ASSERT_NE(o, nullptr) << s.name;
    if (!id) id = ObjectId(o);
    EXPECT_EQ(ObjectId(o), id) << s.name << ": one container for the icon";
    EXPECT_EQ(IconObjectLayer(o), s.layer) << s.name;
    EXPECT_EQ(ObjectFlags(o) & kObjClassMask, s.paintClass) << s.name;
    EXPECT_EQ(IconObjectAutoErase(o), 1u) << s.name;
    UnlockDisplayList();
  }
  EXPECT_EQ(GlobalDisplayList()->locks, 0);
  // An icon whose display is kept from automatic erasing gives its container no auto-erase word.
  DisplayObject* kept = GetFunctionPictureObject(rig_.Icon("Kept"), kObjClassObjects, 1);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(IconObjectAutoErase(kept), 0u);
  UnlockDisplayList();
}

}  // namespace
