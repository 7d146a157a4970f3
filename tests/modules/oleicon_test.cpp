// A built piece whose Display icon holds an OLE object: shown and painted, the icon shows the picture saved
// with the object at the object's bounds, beside the picture's other records; a bad block shows nothing.
// The object is the icon's member: the OLE functions find it, its trigger takes its kind of click, and it
// comes back from the run state's save and restore. The piece's header word decides whether OLE is tried.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/mem32_w.h"
#include "display/dispicon.h"
#include "display/dobject.h"
#include "display/iconobj.h"
#include "display/objinput.h"
#include "display/olemember.h"
#include "display/pig.h"
#include "display/screen_w.h"
#include "modules/oleobject.h"
#include "modules/olestart.h"
#include "modules/services.h"
#include "platform/gdi.h"
#include "tests/support/dibbuild.h"
#include "tests/support/display_piece.h"
#include "tests/support/ole_block.h"

namespace q7test {
namespace {

// A 4 x 2 saved picture: the top row red, the bottom row blue.
OleBlockSpec Object(int16_t left, int16_t top) {
  OleBlockSpec s;
  s.bounds[0] = left;
  s.bounds[1] = top;
  s.bounds[2] = static_cast<int16_t>(left + 4);
  s.bounds[3] = static_cast<int16_t>(top + 2);
  s.storage = {0xD0, 0xCF, 0x11, 0xE0};
  s.picture = RowsPicture(4, {0xFF0000, 0x0000FF});
  return s;
}

class OleIcon : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Modules();
    links_ = OleStartLinksTable();
    InstallOleServices();
  }
  void TearDown() override {
    Modules() = saved_;
    OleStartLinksTable() = links_;
  }
  ModulesServices saved_;
  OleStartLinks links_;
};

// The run state's blocks by object and tag.
std::map<std::pair<uint32_t, int32_t>, std::vector<uint8_t>> g_state;
uint32_t g_stateObject = 0;
int32_t WriteState(void*, int32_t tag, MemHandle* block) {
  const auto* p = static_cast<const uint8_t*>(MemLock(*block));
  g_state[{g_stateObject, tag}].assign(p, p + MemSize(*block));
  MemUnlock(*block);
  return 0;
}
int32_t ReadState(void*, int32_t tag, MemHandle* block) {
  const auto at = g_state.find({g_stateObject, tag});
  *block = at == g_state.end() ? 0 : MemNewCopy(at->second.data(), static_cast<int32_t>(at->second.size()));
  return 0;
}

// A piece of one Display icon: a green field with an OLE object at (20, 30).
struct OlePiece {
  DisplayPiece piece;
  uint16_t icon = 0;
  explicit OlePiece(uint16_t trigger = 0) {
    PigBuilder picture({0, 0, 100, 100});
    picture.FrameOff().FillFore(0x00FF00).Rect({0, 0, 100, 100});
    OleBlockSpec s = Object(20, 30);
    s.trigger = trigger;
    AddOleObject(picture, s);
    icon = piece.DisplayIcon("Embedded", &picture);
  }
};

TEST_F(OleIcon, ShowsTheSavedPictureOfItsObject) {
  DisplayPiece piece;
  PigBuilder picture({0, 0, 100, 100});
  picture.FrameOff().FillFore(0x00FF00).Rect({0, 0, 100, 100});
  const OleBlockSpec good = Object(20, 30);
  AddOleObject(picture, good);
  OleBlockSpec bad = Object(60, 30);
  std::vector<uint8_t> broken = OleBlock(bad);
  broken[0] = 0xFF;  // a total past the record
  broken[1] = 0xFF;
  picture.RawLong(kPigOle, OlePictureRecord(bad, broken));
  const uint16_t icon = piece.DisplayIcon("Embedded", &picture);
  ASSERT_EQ(piece.Open(), 0);
  ASSERT_NE(ShowDisplayIcon(piece.Id(icon), 0), 0);
  UpdateScreen();
  EXPECT_EQ(piece.Pixel(20, 30), plat::RGB(255, 0, 0));
  EXPECT_EQ(piece.Pixel(23, 31), plat::RGB(0, 0, 255));
  EXPECT_EQ(piece.Pixel(24, 30), plat::RGB(0, 255, 0)) << "beside the object, the picture's own fill";
  EXPECT_EQ(piece.Pixel(60, 30), plat::RGB(0, 255, 0)) << "a bad block shows nothing";
}

TEST_F(OleIcon, TheOleFunctionsFindTheIconsObjectAndItsTriggerTakesItsClick) {
  OlePiece p(1);
  const uint16_t plain = p.piece.DisplayIcon("Plain", &PigBuilder({0, 0, 10, 10}).Rect({0, 0, 10, 10}));
  ASSERT_EQ(p.piece.Open(), 0);
  ASSERT_NE(ShowDisplayIcon(p.piece.Id(p.icon), 0), 0);
  ASSERT_NE(ShowDisplayIcon(p.piece.Id(plain), 0), 0);
  DisplayObject* o = Display().GetIconOleObject(p.piece.Id(p.icon));
  ASSERT_NE(o, nullptr);
  EXPECT_TRUE(IsOleMember(o));
  EXPECT_EQ(Display().GetIconOleObject(p.piece.Id(plain)), nullptr);
  EXPECT_EQ(Modules().OleObjectVerbCount(o), 0);
  EXPECT_EQ(Modules().OleObjectDoVerbByName(o, "Edit"), 1) << "nothing to run, done";

  const NodeId icon = p.piece.Id(p.icon);
  struct Case {
    int32_t trigger;
    uint32_t doubleClick;
    int32_t x;
    int32_t taken;
  };
  const Case cases[] = {{1, 0, 21, 1}, {1, 1, 21, 0}, {2, 1, 21, 1}, {2, 0, 21, 0}, {0, 0, 21, 0}, {1, 0, 50, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(Modules().OleObjectSetTrigger(Display().GetIconOleObject(icon), c.trigger), 1);
    EXPECT_EQ(SendPointerMessage(icon, 0, kMsgMouseDown, c.x, 31, c.doubleClick), c.taken)
        << c.trigger << "/" << c.doubleClick << " at " << c.x;
  }
}

TEST_F(OleIcon, ItsObjectComesBackFromTheRunStatesSaveAndRestore) {
  OlePiece p;
  ASSERT_EQ(p.piece.Open(), 0);
  const NodeId icon = p.piece.Id(p.icon);
  ASSERT_NE(ShowDisplayIcon(icon, 0), 0);
  DisplayObject* o = FindIconObject(icon, 0);
  ASSERT_NE(o, nullptr);
  g_state.clear();
  g_stateObject = ObjectId(o);
  ObjectParams save;
  save.stateCallback = WriteState;
  SendObjectMessage(o, kMsgSaveState, &save);
  EXPECT_EQ(save.arg, 0);
  ObjectParams load;
  load.stateCallback = ReadState;
  SendObjectMessage(o, kMsgRestoreState, &load);
  EXPECT_EQ(load.arg, 0) << "the stored member list holds an OLE member";
  UnlockDisplayList();
  ASSERT_NE(Display().GetIconOleObject(icon), nullptr);
  RepaintWholeWindow();
  UpdateScreen();
  EXPECT_EQ(p.piece.Pixel(20, 30), plat::RGB(255, 0, 0));
  EXPECT_EQ(p.piece.Pixel(23, 31), plat::RGB(0, 0, 255));
}

// A member whose block gave no object has nothing to store: the save and the restore pass over it, and the
// object after it comes back under its own tag.
TEST_F(OleIcon, AMemberWithABadBlockDoesNotFailTheSaveOrTheRestore) {
  DisplayPiece piece;
  PigBuilder picture({0, 0, 100, 100});
  picture.FrameOff().FillFore(0x00FF00).Rect({0, 0, 100, 100});
  OleBlockSpec bad = Object(60, 30);
  std::vector<uint8_t> broken = OleBlock(bad);
  broken[0] = 0xFF;  // a total past the record
  broken[1] = 0xFF;
  picture.RawLong(kPigOle, OlePictureRecord(bad, broken));
  AddOleObject(picture, Object(20, 30));
  const uint16_t id = piece.DisplayIcon("Embedded", &picture);
  ASSERT_EQ(piece.Open(), 0);
  const NodeId icon = piece.Id(id);
  ASSERT_NE(ShowDisplayIcon(icon, 0), 0);
  DisplayObject* o = FindIconObject(icon, 0);
  ASSERT_NE(o, nullptr);
  g_state.clear();
  g_stateObject = ObjectId(o);
  ObjectParams save;
  save.stateCallback = WriteState;
  SendObjectMessage(o, kMsgSaveState, &save);
  EXPECT_EQ(save.arg, 0);
  ObjectParams load;
  load.stateCallback = ReadState;
  SendObjectMessage(o, kMsgRestoreState, &load);
  EXPECT_EQ(load.arg, 0);
  UnlockDisplayList();
  RepaintWholeWindow();
  UpdateScreen();
  EXPECT_EQ(piece.Pixel(20, 30), plat::RGB(255, 0, 0)) << "the good object is back";
  EXPECT_EQ(piece.Pixel(60, 30), plat::RGB(0, 255, 0));
}

TEST_F(OleIcon, ItsObjectMovesWithTheIcon) {
  OlePiece p;
  ASSERT_EQ(p.piece.Open(), 0);
  const NodeId icon = p.piece.Id(p.icon);
  ASSERT_NE(ShowDisplayIcon(icon, 0), 0);
  UpdateScreen();
  DisplayObject* o = FindIconObject(icon, 0);
  ASSERT_NE(o, nullptr);
  MoveObjectCentreTo(100, 100, o);  // the picture from (0, 0) to (50, 50)
  UnlockDisplayList();
  UpdateScreen();
  EXPECT_EQ(p.piece.Pixel(70, 80), plat::RGB(255, 0, 0));
  EXPECT_EQ(p.piece.Pixel(73, 81), plat::RGB(0, 0, 255));
  EXPECT_EQ(p.piece.Pixel(74, 80), plat::RGB(0, 255, 0));
  EXPECT_NE(p.piece.Pixel(20, 30), plat::RGB(255, 0, 0)) << "gone from where it stood";
  const plat::RECT b = ObjectBounds(Display().GetIconOleObject(icon));
  EXPECT_EQ((std::vector<int32_t>{b.left, b.top, b.right, b.bottom}), (std::vector<int32_t>{70, 80, 74, 82}));
}

TEST_F(OleIcon, ErasingTheIconFreesItsObject) {
  const size_t before = OleRecordObjectsAlive();
  {
    OlePiece p;
    ASSERT_EQ(p.piece.Open(), 0);
    const NodeId icon = p.piece.Id(p.icon);
    ASSERT_NE(ShowDisplayIcon(icon, 0), 0);
    EXPECT_EQ(OleRecordObjectsAlive(), before + 1);
    EraseIconObject(icon, 0);
    UpdateScreen();
    SweepDisplayObjects(nullptr, 1);
    EXPECT_EQ(Display().GetIconOleObject(icon), nullptr);
    EXPECT_EQ(OleRecordObjectsAlive(), before);
    // Shown again, it is made anew from the picture.
    ASSERT_NE(ShowDisplayIcon(icon, 0), 0);
    UpdateScreen();
    EXPECT_EQ(OleRecordObjectsAlive(), before + 1);
    EXPECT_EQ(p.piece.Pixel(20, 30), plat::RGB(255, 0, 0));
  }
}

TEST_F(OleIcon, OnlyAPieceWhoseHeaderWordAsksForOleTriesTheSupportLibrary) {
  static std::vector<std::string> alerts;
  for (uint16_t word : {0, 1}) {
    alerts.clear();
    OlePiece p;
    p.piece.Builder().SetHeaderWord(1, word);
    OleStartLinks& l = OleStartLinksTable();
    l.OptionWordA = []() -> uint32_t { return 0; };
    l.ShowLibraryAlert = [](const char* path) -> int32_t {
      alerts.emplace_back(path);
      return 2;  // Continue Without OLE
    };
    ASSERT_EQ(p.piece.Open(), 0);
    EXPECT_EQ(OleStartup(), word ? 0 : 1) << word;
    EXPECT_EQ(alerts, word ? std::vector<std::string>{"Q7WOLE32.DLL"} : std::vector<std::string>{}) << word;
    EXPECT_EQ(IsOleRunning(), 0);
    // OLE off, the object still shows its saved picture.
    ASSERT_NE(ShowDisplayIcon(p.piece.Id(p.icon), 0), 0);
    UpdateScreen();
    EXPECT_EQ(p.piece.Pixel(20, 30), plat::RGB(255, 0, 0)) << word;
  }
}

}  // namespace
}  // namespace q7test
