// The zoom effects: the frames of both kinds in both directions, smoothness at its ceiling, and the
// effect on a display list with the picture image, pacing and screen updates standing in: every frame
// shows the zoom object at the planned rectangle, an early stop ends at the full bounds, and the real
// object is shown again (growing) or left hidden (shrinking), also when no picture can be prepared; and a
// Display icon's first display zooming on a built piece, Escape ending it at once.
#include "display/zoom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "display/iconobj.h"
#include "engine/laterlinks.h"
#include "display/dispicon.h"
#include "display/pigplain.h"
#include "display/prewin_w.h"
#include "display/screen_w.h"
#include "display/transit.h"
#include "platform/input.h"
#include "platform/window.h"
#include "tests/support/display_objects.h"
#include "tests/support/display_piece.h"
#include "tests/support/services_fake.h"

namespace {

using q7test::DisplayListFixture;
using Rects = std::vector<plat::RECT>;

constexpr uint32_t kIcon = 0x10009;

bool Same(const plat::RECT& a, const plat::RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Text(const plat::RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

TEST(ZoomGeometry, FramesOfBothKindsInBothDirections) {
  const plat::RECT r{0, 0, 100, 60};
  struct Case {
    const char* name;
    int32_t z;
    uint32_t mode;
    int32_t steps;
    size_t frames;
    plat::RECT first, last;
  };
  const Case cases[] = {
      // 1 pixel a side per frame: (100 + 60 + 64) / 128.
      {"growing from the centre", 1, kZoomShow, 128, 29, {28, 28, 72, 32}, r},
      {"opening from the middle line", 2, kZoomShow, 128, 29, {0, 28, 100, 32}, r},
      {"shrinking to the centre", 1, kZoomHide, 128, 30, {1, 1, 99, 59}, {30, 30, 70, 30}},
      {"closing to the middle line", 2, kZoomHide, 128, 30, {0, 1, 100, 59}, {0, 30, 100, 30}},
      // 5 pixels a side: (160 + 16) / 32.
      {"growing in 32 steps", 1, kZoomShow, 32, 6, {24, 24, 76, 36}, r},
      // Smoothness 128 or more: one step of the full size, so one frame.
      {"growing in one step", 1, kZoomShow, 1, 1, r, r},
      {"shrinking in one step", 1, kZoomHide, 1, 1, {160, 160, -60, -100}, {160, 160, -60, -100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rects frames = ZoomFrames(r, c.z, c.mode, c.steps);
    ASSERT_EQ(frames.size(), c.frames);
    EXPECT_EQ(Text(frames.front()), Text(c.first));
    EXPECT_EQ(Text(frames.back()), Text(c.last));
  }
  EXPECT_EQ(PlanZoom(r, 1, kZoomShow, 128).frames, 31) << "what the pacing is told: h / 2s + 1";
}

// Whatever the rectangle, a growing zoom ends at it and a shrinking one ends shrunk away.
TEST(ZoomGeometry, EveryZoomEnds) {
  const plat::RECT rects[] = {{0, 0, 1, 1},     {5, 5, 5, 5},      {-40, -30, 40, 30}, {0, 0, 3, 700},
                              {0, 0, 900, 2},   {10, 20, 11, 400}, {0, 0, 640, 480}};
  for (const plat::RECT& r : rects)
    for (int32_t z : {1, 2})
      for (int32_t steps : {1, 7, 128}) {
        SCOPED_TRACE(Text(r) + " z" + std::to_string(z) + " steps " + std::to_string(steps));
        const Rects grow = ZoomFrames(r, z, kZoomShow, steps);
        EXPECT_TRUE(Same(grow.back(), r));
        for (const plat::RECT& f : grow) EXPECT_LE(f.bottom, r.bottom);
        const Rects shrink = ZoomFrames(r, z, kZoomHide, steps);
        EXPECT_TRUE(shrink.back().top >= shrink.back().bottom || Same(shrink.back(), r));
        EXPECT_LE(grow.size() + shrink.size(), 2u * static_cast<size_t>(r.bottom - r.top + 2));
      }
}

// Where the zoom object stands, when there is one on the list.
void RecordZoomObject(Rects* frames) {
  RecordList* list = GlobalDisplayList();
  RecordListLock(list);
  for (uint8_t* r = RecordListFirst(list); r; r = RecordListNext(list, r))
    if (ObjectProc(AsObject(r)) == ZoomObjectProc && !(ObjectFlags(AsObject(r)) & kObjDead))
      frames->push_back(ObjectBounds(AsObject(r)));
  RecordListUnlock(list);
}

Rects g_frames;
std::vector<std::string> g_calls;
int32_t g_stop_at = 0;  // the frame the pacing stops at, 0: never

class ZoomEffectTest : public DisplayListFixture {
 protected:
  void SetUp() override {
    DisplayListFixture::SetUp();
    g_frames.clear();
    g_calls.clear();
    g_stop_at = 0;
    display_->GetPendingTransition = []() -> int32_t { return 1; };
    // Each screen update: where the zoom object is, when there is one.
    display_->UpdateScreenCore = [](int32_t clear) {
      EXPECT_EQ(clear, 0) << "a zoom keeps the pending transition";
      RecordZoomObject(&g_frames);
      g_calls.push_back("update");
    };
    later_->OpenPictureImage = [](uint32_t icon, uint8_t* image, int32_t) -> int32_t {
      EXPECT_EQ(icon, kIcon);
      image[0] = 0x5A;
      g_calls.push_back("open");
      return 0;
    };
    later_->ClosePictureImage = [](uint8_t* image) {
      EXPECT_EQ(image[0], 0x5A);
      g_calls.push_back("close");
    };
    later_->GetIconTransitionParams = [](uint32_t, uint16_t attribute, int32_t* smoothness, int32_t* duration) -> int32_t {
      g_calls.push_back("params " + std::to_string(attribute));
      *smoothness = 96;  // 32 steps
      *duration = 1000;
      return 1;
    };
    later_->PaceTransitionStep = [](uint32_t, int32_t, int32_t, int32_t frame) -> int32_t {
      return g_stop_at == 0 || frame < g_stop_at ? 1 : 0;
    };
  }
  uint32_t Object(const plat::RECT& r) {
    std::vector<uint8_t> rec = KindRecord(r, kObjLive);
    rec.resize(rec.size() + kIconTailSize);
    return CreateIconObject(rec.data(), DisplayObjectDefaultProc, kIcon, 0, kObjClassObjects, 0);
  }
  // The records of the list that are not dead.
  size_t LiveRecords() {
    size_t n = 0;
    for (uint32_t id : Order()) n += (FlagsOf(id) & kObjDead) == 0;
    return n;
  }
  ScopedServices<DisplayServices> display_{Display()};
  ScopedServices<LaterLinks> later_{Later()};
};

TEST_F(ZoomEffectTest, EveryFrameShowsThePlannedRectangleAndTheObjectComesBack) {
  const plat::RECT r{0, 0, 100, 60};
  const uint32_t id = Object(r);
  ZoomEffect(kIcon, 0, kZoomShow);
  Rects expected = ZoomFrames(r, 1, kZoomShow, 32);
  ASSERT_EQ(g_frames.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Text(g_frames[i]), Text(expected[i])) << i;
  EXPECT_NE(FlagsOf(id) & kObjLive, 0) << "the real object is shown again";
  EXPECT_EQ(LiveRecords(), 1u) << "the zoom object is gone";
  EXPECT_EQ(g_calls.front(), "open");
  EXPECT_EQ(g_calls[1], "params 63");
  EXPECT_EQ(g_calls[g_calls.size() - 2], "close");
  EXPECT_EQ(g_calls.back(), "update") << "the real object is painted last";
}

TEST_F(ZoomEffectTest, AnEarlyStopEndsAtTheFullBounds) {
  const plat::RECT r{10, 10, 110, 70};
  const uint32_t id = Object(r);
  g_stop_at = 3;
  ZoomEffect(kIcon, 0, kZoomHide);
  const Rects planned = ZoomFrames(r, 1, kZoomHide, 32);
  ASSERT_EQ(g_frames.size(), 3u);
  EXPECT_EQ(Text(g_frames[0]), Text(planned[0]));
  EXPECT_EQ(Text(g_frames[1]), Text(planned[1]));
  EXPECT_EQ(Text(g_frames[2]), Text(r));
  EXPECT_EQ(g_calls[1], "params 67");
  EXPECT_EQ(FlagsOf(id) & kObjLive, 0) << "a hiding zoom leaves the object hidden";
  EXPECT_EQ(LiveRecords(), 1u) << "the zoom object is gone";
}

TEST_F(ZoomEffectTest, WithoutAPictureTheObjectIsSimplyShownOrLeftHidden) {
  later_->OpenPictureImage = [](uint32_t, uint8_t*, int32_t) -> int32_t { return 3; };
  const uint32_t id = Object({0, 0, 20, 20});
  ZoomEffect(kIcon, 0, kZoomHide);
  EXPECT_EQ(FlagsOf(id) & kObjLive, 0);
  EXPECT_TRUE(g_frames.empty());
  // Shown again: live once more, then zoomed in.
  {
    DisplayObject* o = FindIconObject(kIcon, 0);
    ASSERT_NE(o, nullptr);
    SetObjectFlags(o, static_cast<uint16_t>(ObjectFlags(o) | kObjLive));
    UnlockDisplayList();
  }
  ZoomEffect(kIcon, 0, kZoomShow);
  EXPECT_NE(FlagsOf(id) & kObjLive, 0);
  EXPECT_TRUE(g_frames.empty());
  EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "close"), 0);
}

TEST_F(ZoomEffectTest, OnlyAPendingZoomOfAMainLiveObjectRuns) {
  const uint32_t id = Object({0, 0, 20, 20});
  display_->GetPendingTransition = []() -> int32_t { return 6; };
  ZoomEffect(kIcon, 0, kZoomHide);
  display_->GetPendingTransition = []() -> int32_t { return 2; };
  ZoomEffect(kIcon, 3, kZoomHide);   // not the main object
  ZoomEffect(kIcon + 1, 0, kZoomHide);  // no object
  EXPECT_TRUE(g_calls.empty());
  EXPECT_NE(FlagsOf(id) & kObjLive, 0);
}

// ---- The zoom of a Display icon's first display (transitions 1 and 2) on a built piece: the picture grows
// frame by frame from the centre (1) or from the middle line (2) to its bounds and the real object is shown
// in its place; a pending Escape ends the zoom at the full bounds at once.

constexpr uint32_t kRed = 0x0000FF;
constexpr plat::RECT kSquare{20, 20, 120, 80};

void (*g_update)(int32_t) = nullptr;

// Each screen update: where the zoom object stands while there is one, then the real update.
void RecordZoomFrame(int32_t clear) {
  RecordZoomObject(&g_frames);
  g_update(clear);
}

bool Inside(const plat::RECT& inner, const plat::RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

class FirstDisplayZoom {
 public:
  FirstDisplayZoom() {
    const q7test::PigBuilder b = Picture();
    icon_ = piece_.DisplayIcon("Square", &b);
  }
  int Open() {
    if (int e = piece_.Open()) return e;
    InstallPresentationWindowServices();
    InstallTransitionServices();
    InstallPicturePlainServices();
    g_frames.clear();
    g_update = Display().UpdateScreenCore;
    display_->UpdateScreenCore = RecordZoomFrame;
    plat::SetActiveWindow(piece_.Rig().window());
    plat::SetFocus(piece_.Rig().window());
    return 0;
  }
  uint32_t Id() const { return piece_.Id(icon_); }
  bool Live() {
    DisplayObject* o = FindIconObject(Id(), 0);
    if (!o) return false;
    const bool live = (ObjectFlags(o) & kObjLive) != 0;
    UnlockDisplayList();
    return live;
  }

  // The tables come back after the piece is gone.
  ScopedServices<DisplayServices> display_{Display()};
  ScopedServices<LaterLinks> later_{Later()};
  q7test::DisplayPiece piece_;

 private:
  static q7test::PigBuilder Picture() {
    q7test::PigBuilder b(kSquare);
    b.FrameOff().FillFore(kRed).Rect(kSquare);
    return b;
  }
  uint16_t icon_ = 0;
};

TEST(DisplayIconZoom, AFirstDisplayWithAZoomGrowsThePictureToItsBounds) {
  struct Case {
    const char* name;
    uint16_t transition;
    bool fullWidth;  // every frame spans the picture's width (opening from the middle line)
  };
  const Case cases[] = {{"zoom from the centre", 1, false}, {"zoom from the middle line", 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirstDisplayZoom t;
    ASSERT_EQ(t.Open(), 0);
    NodeSetAttr(t.Id(), kAttrTransition, c.transition);
    ASSERT_NE(ShowDisplayIcon(t.Id(), 0), 0);
    ASSERT_GT(g_frames.size(), 2u) << "the picture moves through frames";
    EXPECT_EQ(Text(g_frames.back()), Text(kSquare)) << "the last frame is the full picture";
    EXPECT_LT(g_frames.front().bottom - g_frames.front().top, kSquare.bottom - kSquare.top) << "it starts small";
    for (size_t i = 0; i < g_frames.size(); ++i) {
      const plat::RECT& f = g_frames[i];
      EXPECT_TRUE(Inside(f, kSquare)) << i << ": " << Text(f);
      EXPECT_EQ(f.left + f.right, kSquare.left + kSquare.right) << i << ": centred";
      EXPECT_EQ(f.left == kSquare.left && f.right == kSquare.right, c.fullWidth || i + 1 == g_frames.size()) << i;
      if (i) {
        EXPECT_GE(f.bottom - f.top, g_frames[i - 1].bottom - g_frames[i - 1].top) << i << ": grows";
      }
    }
    EXPECT_TRUE(t.Live()) << "the real object is shown in the zoom's place";
    UpdateScreen();
    EXPECT_EQ(t.piece_.Pixel(22, 22), kRed);
    EXPECT_EQ(t.piece_.Pixel(118, 78), kRed);
  }
}

TEST(DisplayIconZoom, AnEscapePendingWhenTheZoomStartsShowsTheWholePictureAtOnce) {
  FirstDisplayZoom t;
  ASSERT_EQ(t.Open(), 0);
  NodeSetAttr(t.Id(), kAttrTransition, 1);
  plat::test::KeyDown(plat::VK_ESCAPE);
  ASSERT_NE(ShowDisplayIcon(t.Id(), 0), 0);
  plat::test::KeyUp(plat::VK_ESCAPE);
  ASSERT_EQ(g_frames.size(), 1u) << "the pacing stops at the first frame";
  EXPECT_EQ(Text(g_frames[0]), Text(kSquare));
  EXPECT_TRUE(t.Live());
  UpdateScreen();
  EXPECT_EQ(t.piece_.Pixel(22, 22), kRed);
}

}  // namespace
