// Screen painting: the paint layers in every buffering mode, what a pass repaints, the window's own
// repaint, the pending transition's rules, the colour-depth notice and the bitmap failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/dobject.h"
#include "display/iconobj.h"
#include "display/palette.h"
#include "display/screen_w.h"
#include "engine/executive.h"
#include "platform/window.h"
#include "tests/support/paint_scene.h"

namespace q7test {
namespace {

constexpr plat::COLORREF kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kYellow = 0x00FFFF;

class ScreenTest : public PaintSceneFixture {
 protected:
  void SetUp() override {
    PaintSceneFixture::SetUp();
    ClearOncePerSessionAlerts();
  }
  void TearDown() override {
    ClearOncePerSessionAlerts();
    plat::test::SetBitmapMemoryLimit(256ull << 20);
    PaintSceneFixture::TearDown();
  }
  // A background picture, two overlapping objects and a screen-class object over them.
  void BuildScene() {
    back = AddPainted({0, 0, 640, 200}, kObjClassBackground, kYellow, "back");
    a = AddPainted({100, 100, 300, 300}, kObjClassObjects, kRed, "a");
    b = AddPainted({200, 150, 400, 350}, kObjClassObjects, kGreen, "b");
    top = AddPainted({350, 50, 450, 120}, kObjClassScreen, kBlue, "top");
  }
  void PaintAll() {
    RepaintWholeWindow();
    UpdateScreen();
  }
  // The blit log's entries that reach the window (the screen's DC is a fresh DC each time: any DC whose
  // surface is the screen).
  static bool Inside(const plat::RECT& r, const plat::RECT& area) {
    return r.left >= area.left && r.top >= area.top && r.right <= area.right && r.bottom <= area.bottom;
  }
  uint32_t back = 0, a = 0, b = 0, top = 0;
};

// The same scene and the same change give the same pixels whether the layers are buffered or not.
TEST_F(ScreenTest, BufferingModesOneToThreeGiveEqualPixels) {
  BuildScene();
  SetBackgroundColour(0xC0C0C0);
  std::vector<plat::COLORREF> first[4], moved[4];
  for (int mode = 1; mode <= 3; ++mode) {
    SCOPED_TRACE(mode);
    MoveObject(b, {200, 150, 400, 350});
    EXPECT_EQ(SetBufferingMode(static_cast<uint16_t>(mode)), mode);
    Scribble();
    PaintAll();
    EXPECT_EQ(GetBufferingMode(), mode);
    first[mode] = WindowPixels();
    MoveObject(b, {260, 220, 460, 420});
    UpdateScreen();
    moved[mode] = WindowPixels();
  }
  EXPECT_EQ(first[1], first[3]);
  EXPECT_EQ(first[2], first[3]);
  EXPECT_EQ(moved[1], moved[3]);
  EXPECT_EQ(moved[2], moved[3]);
  // The scene itself: the background colour, the front-most object over the one behind it.
  EXPECT_EQ(plat::test::ScreenPixel(5, 400), 0xC0C0C0u);
  EXPECT_EQ(plat::test::ScreenPixel(5, 5), kYellow);
  EXPECT_EQ(plat::test::ScreenPixel(270, 230), kGreen);
  EXPECT_EQ(plat::test::ScreenPixel(210, 160), kRed) << "b moved away from here";
  EXPECT_EQ(plat::test::ScreenPixel(400, 60), kBlue);
}

// With both bitmaps a change costs only its own area: every blit and fill of the pass lies inside it.
TEST_F(ScreenTest, AChangeRepaintsOnlyItsArea) {
  BuildScene();
  PaintAll();
  const plat::RECT area{120, 120, 180, 160};
  Scribble();
  plat::test::ClearBlitLog();
  InvalidateWindowArea(area, kObjClassObjects);
  UpdateScreen();
  const auto& blits = plat::test::BlitLog();
  ASSERT_FALSE(blits.empty());
  for (const auto& r : blits)
    EXPECT_TRUE(Inside(r.rect, area)) << r.op << " " << r.rect.left << "," << r.rect.top << "," << r.rect.right
                                      << "," << r.rect.bottom;
  EXPECT_EQ(plat::test::ScreenPixel(150, 140), kRed) << "the area is copied to the window";
  EXPECT_EQ(plat::test::ScreenPixel(119, 140), plat::RGB(1, 2, 3)) << "and nothing else";
  EXPECT_EQ(plat::test::ScreenPixel(180, 140), plat::RGB(1, 2, 3));
}

// The window's own repaint (WM_PAINT queues the painted area on the screen layer and repaints at once)
// copies from the objects bitmap: no object of the buffered layers draws.
TEST_F(ScreenTest, TheWindowsRepaintDrawsNoBufferedObject) {
  BuildScene();
  PaintAll();
  const std::vector<plat::COLORREF> before = WindowPixels();
  Scribble();
  plat::InvalidateRect(window, nullptr, plat::FALSE_);
  log.clear();
  RepaintNow();
  plat::ValidateRect(window, nullptr);
  for (const char* name : {"back draws", "a draws", "b draws"}) EXPECT_EQ(CountLogged(name), 0) << name;
  EXPECT_EQ(CountLogged("top draws"), 1) << "screen-class objects draw in the window itself";
  EXPECT_EQ(WindowPixels(), before);
}

// The layer lists each depth reaches.
TEST_F(ScreenTest, QueueingByDepth) {
  struct Case {
    uint16_t depth;
    bool background, objects, screen;
  };
  const Case cases[] = {{2, true, true, true}, {4, false, true, true}, {8, false, false, true},
                        {6, false, false, false}, {0, false, false, false}, {16, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    SetDisplayDirty(0);
    for (int i = 0; i < 3; ++i) PaintLayerAt(static_cast<PaintLayerIndex>(i)).list = 0;
    InvalidateWindowArea({10, 10, 20, 20}, c.depth);
    EXPECT_EQ(PaintLayerAt(kPaintBackground).list != 0, c.background);
    EXPECT_EQ(PaintLayerAt(kPaintObjects).list != 0, c.objects);
    EXPECT_EQ(PaintLayerAt(kPaintScreen).list != 0, c.screen);
    EXPECT_EQ(DisplayDirty() != 0, c.screen);
  }
  // An area outside the window queues nothing and still marks the display dirty.
  for (int i = 0; i < 3; ++i) PaintLayerAt(static_cast<PaintLayerIndex>(i)).list = 0;
  SetDisplayDirty(0);
  InvalidateWindowArea({700, 500, 800, 600}, 2);
  EXPECT_EQ(PaintLayerAt(kPaintBackground).list, 0);
  EXPECT_TRUE(DisplayDirty());
  FreeRectStore();
  for (int i = 0; i < 3; ++i) PaintLayerAt(static_cast<PaintLayerIndex>(i)).list = 0;
}

TEST_F(ScreenTest, BufferingModeChanges) {
  EXPECT_EQ(SetBufferingMode(3), 3) << "allowed bitmaps are made at once";
  EXPECT_EQ(SetBufferingMode(5), 3) << "an unknown mode keeps the current one";
  EXPECT_EQ(SetBufferingMode(2), 2);
  EXPECT_EQ(PaintLayerAt(kPaintBackground).bitmap, 0u);
  EXPECT_EQ(SetBufferingMode(7), 2);
  EXPECT_EQ(SetBufferingMode(1), 1);
  EXPECT_EQ(PaintLayerAt(kPaintObjects).bitmap, 0u);
  EXPECT_EQ(SetBufferingMode(3), 3);
}

// A new window size drops both bitmaps at the next pass: they come back at the new size, repainted whole.
TEST_F(ScreenTest, AResizedWindowGetsNewBitmapsPaintedWhole) {
  BuildScene();
  PaintAll();
  plat::SetWindowPos(window, 0, 0, 0, 320, 240, plat::SWP_NOZORDER);
  UpdateWindowRect(window);
  plat::ValidateRect(window, nullptr);
  Scribble();
  InvalidateWindowArea({10, 10, 20, 20}, kObjClassScreen);
  UpdateScreen();
  for (PaintLayerIndex i : {kPaintBackground, kPaintObjects}) {
    plat::BITMAP bm{};
    ASSERT_TRUE(plat::GetObjectA(PaintLayerAt(i).bitmap, sizeof bm, &bm));
    EXPECT_EQ(bm.bmWidth, 320);
    EXPECT_EQ(bm.bmHeight, 240);
  }
  EXPECT_EQ(plat::test::ScreenPixel(150, 140), kRed) << "repainted whole";
  EXPECT_EQ(plat::test::ScreenPixel(50, 230), 0xFFFFFFu);
  EXPECT_EQ(plat::test::ScreenPixel(310, 230), kGreen);
  EXPECT_EQ(plat::test::ScreenPixel(5, 5), kYellow);
}

// A change of the screen's depth between passes reaches every object once.
TEST_F(ScreenTest, ADepthChangeSendsMessage83Once) {
  BuildScene();
  PaintAll();
  EXPECT_EQ(CountLogged("a83"), 0);
  plat::test::SetScreenDepth(8);
  for (int pass = 0; pass < 2; ++pass) {
    InvalidateWindowArea({0, 0, 10, 10}, kObjClassScreen);
    UpdateScreen();
  }
  for (const char* name : {"back83", "a83", "b83", "top83"}) EXPECT_EQ(CountLogged(name), 1) << name;
}

// Nothing is painted inside a walk of the display list, nor when nothing waits.
TEST_F(ScreenTest, UpdateScreenWaitsForWalksAndForChanges) {
  BuildScene();
  PaintAll();
  log.clear();
  UpdateScreen();
  EXPECT_TRUE(log.empty()) << "nothing queued, nothing painted";
  // A walk runs over icon objects only: one is there to be walked.
  std::vector<uint8_t> record = KindRecord({0, 0, 5, 5}, 0, "icon");
  record.resize(record.size() + kIconTailSize);
  ASSERT_NE(CreateIconObject(record.data(), DisplayObjectDefaultProc, 0x10005, 0, kObjClassScreen, 0), 0u);
  InvalidateWindowArea({0, 0, 10, 10}, kObjClassBackground);
  ForEachDisplayObject([](DisplayObject*, uintptr_t, uintptr_t) -> int32_t {
    UpdateScreen();
    return 0;
  }, 0, 0, nullptr);
  EXPECT_EQ(CountLogged("back0"), 0);
  EXPECT_TRUE(DisplayDirty());
  UpdateScreen();
  EXPECT_EQ(CountLogged("back0"), 1);
}

// A repaint asked for from inside a pass (a window message dispatched while painting) is ignored.
TEST_F(ScreenTest, ARepaintFromInsideAPassIsIgnored) {
  static int nested;
  nested = 0;
  auto proc = [](DisplayObject* o, uint16_t message, void* parameter) -> int32_t {
    if (message == kMsgPaint) {
      ++nested;
      InvalidateWindowArea({0, 0, 5, 5}, kObjClassBackground);
      RepaintNow();
    }
    return DisplayObjectDefaultProc(o, message, parameter);
  };
  const uint32_t id = AddObject({0, 0, 50, 50}, kObjClassObjects | kObjLive);
  RecordListLock(GlobalDisplayList());
  SetObjectProc(AsObject(RecordListFindId(GlobalDisplayList(), id)), proc);
  RecordListUnlock(GlobalDisplayList());
  PaintAll();
  EXPECT_EQ(nested, 1) << "the nested repaint drew nothing";
}

// Without a window only the dead objects go; a bitmap that cannot be made leaves its layer unbuffered
// and gives alert 55 once.
TEST_F(ScreenTest, FailuresFallBackToPaintingStraightIntoTheWindow) {
  BuildScene();
  static int alerts;
  alerts = 0;
  shell->RunModalDialog = [](int32_t, plat::HWND, DialogProc, plat::LPARAM) -> plat::LRESULT {
    ++alerts;
    return 2;
  };
  plat::test::SetBitmapMemoryLimit(1024);
  PaintAll();
  EXPECT_EQ(alerts, 1);
  EXPECT_EQ(GetBufferingMode(), 1);
  EXPECT_EQ(plat::test::ScreenPixel(150, 140), kRed) << "painted unbuffered";
  MoveObject(a, {0, 300, 50, 350});
  UpdateScreen();
  EXPECT_EQ(alerts, 1) << "no further attempt until the mode is set again";
  EXPECT_EQ(plat::test::ScreenPixel(10, 310), kRed);

  ClearPresentationWindow();
  EraseById(b);
  InvalidateWindowArea({0, 0, 640, 480}, 2);
  RepaintNow();
  EXPECT_FALSE(Exists(b));
  EXPECT_TRUE(DisplayDirty()) << "no window: nothing was painted";
  FreeRectStore();
  for (int i = 0; i < 3; ++i) PaintLayerAt(static_cast<PaintLayerIndex>(i)).list = 0;
}

// ---- The pending transition.

struct Shown {
  int32_t number;
  plat::RECT area;
};
std::vector<Shown> g_shown;

class TransitionTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    g_shown.clear();
    display->RunTransition = [](plat::HDC destination, plat::HDC source, const plat::RECT* area, const plat::RECT*,
                                int32_t number, uint32_t, uint16_t) {
      g_shown.push_back({number, *area});
      plat::BitBlt(destination, area->left, area->top, area->right - area->left, area->bottom - area->top, source,
                   area->left, area->top, plat::SRCCOPY);
    };
  }
};

TEST_F(TransitionTest, TheFirstTransitionOfAPieceIsTakenAsItComes) {
  EXPECT_EQ(GetPendingTransition(), kTransitionUnset);
  InvalidateWindowArea({0, 0, 10, 10}, 2);
  SetPendingTransition(7, 0x10005, 63);
  EXPECT_EQ(GetPendingTransition(), 7);
  EXPECT_EQ(GetPendingTransitionIcon(), 0x10005u);
  EXPECT_EQ(GetPendingTransitionAttribute(), 63);
  EXPECT_TRUE(g_shown.empty()) << "nothing was shown before it";
  EXPECT_TRUE(DisplayDirty());
}

// Changes queued under one transition appear with it before the next is taken; the transition covers the
// bounds of all changed areas.
TEST_F(TransitionTest, ADifferentTransitionShowsWhatWasQueuedUnderTheFirst) {
  BuildScene();
  PaintAll();
  SetPendingTransition(7, 1, 2);
  InvalidateWindowArea({100, 100, 150, 150}, kObjClassObjects);
  InvalidateWindowArea({300, 300, 320, 330}, kObjClassObjects);
  SetPendingTransition(8, 3, 4);
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_EQ(g_shown[0].number, 7);
  EXPECT_EQ(g_shown[0].area.left, 100);
  EXPECT_EQ(g_shown[0].area.top, 100);
  EXPECT_EQ(g_shown[0].area.right, 320);
  EXPECT_EQ(g_shown[0].area.bottom, 330);
  EXPECT_EQ(GetPendingTransition(), 8);
  SetPendingTransition(8, 3, 4);
  EXPECT_EQ(g_shown.size(), 1u) << "the same number changes nothing";
  // A zoom pending (1 or 2) is not flushed first.
  SetPendingTransition(1, 5, 6);
  EXPECT_EQ(g_shown.size(), 1u);
  InvalidateWindowArea({0, 0, 5, 5}, kObjClassObjects);
  SetPendingTransition(9, 0, 0);
  EXPECT_EQ(g_shown.size(), 1u) << "after a zoom the next transition is taken without a flush";
  EXPECT_EQ(GetPendingTransition(), 9);
}

TEST_F(TransitionTest, TheKeepFlagHoldsTheTransitionUntilTheNextUpdate) {
  BuildScene();
  PaintAll();
  SetPendingTransition(7, 1, 2);
  KeepPendingTransition(1);
  SetPendingTransition(0, 0, 0);
  EXPECT_EQ(GetPendingTransition(), 7);
  EXPECT_TRUE(IsPendingTransitionKept());
  UpdateScreen();
  EXPECT_EQ(GetPendingTransition(), 7) << "nothing queued: the pending transition is untouched";
  EXPECT_TRUE(IsPendingTransitionKept());
  InvalidateWindowArea({10, 10, 30, 30}, kObjClassObjects);
  UpdateScreen();
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_EQ(GetPendingTransition(), 0);
  EXPECT_FALSE(IsPendingTransitionKept());
  // UpdateScreenCore(0), as each zoom frame, keeps it.
  SetPendingTransition(11, 1, 2);
  InvalidateWindowArea({10, 10, 30, 30}, kObjClassObjects);
  UpdateScreenCore(0);
  EXPECT_EQ(GetPendingTransition(), 11);
  ResetPendingTransition();
  EXPECT_EQ(GetPendingTransition(), 0);
  EXPECT_EQ(GetPendingTransitionIcon(), 0u);
}

// Unbuffered there is nothing to copy from: the screen layer paints every class and no transition runs.
TEST_F(TransitionTest, UnbufferedPaintingRunsNoTransition) {
  BuildScene();
  SetBufferingMode(1);
  PaintAll();
  SetPendingTransition(7, 1, 2);
  log.clear();
  InvalidateWindowArea({100, 100, 150, 150}, kObjClassObjects);
  UpdateScreen();
  EXPECT_TRUE(g_shown.empty());
  EXPECT_EQ(CountLogged("a0"), 1);
  EXPECT_EQ(CountLogged("back0"), 1) << "drawn with classes 0x000E into the window";
  EXPECT_EQ(plat::test::ScreenPixel(120, 120), kRed);
}

// An extension transition is found by the name in the icon's property attribute + 1.
TEST_F(TransitionTest, AnUnregisteredExtensionTransitionStays255AndIsReported) {
  static std::vector<std::string> asked, missing;
  asked.clear();
  missing.clear();
  static int32_t registered;
  registered = 0;
  display->FindExtensionTransition = [](const char* name) -> int32_t {
    asked.push_back(name);
    return registered;
  };
  display->ReportMissingTransition = [](const char* name) { missing.push_back(name); };
  SetPendingTransition(kTransitionExtension, 0, 67);
  EXPECT_EQ(GetPendingTransition(), kTransitionExtension);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(missing.size(), 1u);
  registered = 3;
  SetPendingTransition(kTransitionExtension, 0, 67);
  EXPECT_EQ(GetPendingTransition(), kTransitionExtension + 3);
  EXPECT_EQ(missing.size(), 1u);
}

// Scroll offsets move screen DCs and turn window coordinates into presentation coordinates.
TEST_F(ScreenTest, TheScrollOffsetIsTheScreenDCsOrigin) {
  SetScrollOffset(0, 40);
  UpdateWindowRect(window);
  EXPECT_EQ(DisplayWindowRect().bottom, 480 + 40);
  plat::RECT r{0, 0, 10, 10};
  OffsetRectByScroll(&r);
  EXPECT_EQ(r.top, 40);
  plat::POINT p{5, 5};
  AddScrollOffset(&p);
  EXPECT_EQ(p.y, 45);
  SubtractScrollOffset(&p);
  EXPECT_EQ(p.y, 5);
  const plat::HDC dc = GetScreenDC(window);
  plat::POINT origin{};
  plat::GetWindowOrgEx(dc, &origin);
  EXPECT_EQ(origin.y, 40);
  ReleaseScreenDC(window, dc);
  AddPainted({0, 40, 50, 60}, kObjClassObjects, kRed, "s");
  PaintAll();
  EXPECT_EQ(plat::test::ScreenPixel(10, 5), kRed) << "presentation y 45 is window y 5";
  SetScrollOffset(0, 0);
}

}  // namespace
}  // namespace q7test
