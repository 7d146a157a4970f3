// Input the way a person gives it: mouse and key messages made by the platform layer's input, taken from the
// window's queue between idle steps, handed by the presentation window's procedure to the click tracking and
// the input queue, and judged against a waiting interaction, which takes its area and keypress responses.
#include <gtest/gtest.h>

#include <string>

#include "base/node.h"
#include "display/prewin_w.h"
#include "engine/inputq.h"
#include "engine/kernel.h"
#include "engine/mousetrack.h"
#include "platform/input.h"
#include "platform/window.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;
using q7test::PieceBuilder;

// The main window procedure's share for the presentation: the presentation procedure first.
plat::LRESULT PresentationProc(plat::HWND w, plat::UINT m, plat::WPARAM wp, plat::LPARAM lp) {
  plat::LRESULT result = 0;
  if (PresentationWndProc(w, m, wp, lp, &result)) return result;
  return plat::DefWindowProcA(w, m, wp, lp);
}

class InputThroughTheWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::ResetInput();
    rig_.Variable("clicks");
    rig_.Variable("keys");
    PieceBuilder& b = rig_.Builder();
    const uint16_t root = b.Root(kNodeMap);
    const uint16_t q = b.Interaction(root, "Q");
    const uint16_t area = b.AreaResponse(q, "Area", {100, 100, 200, 150}, 0, 0);  // try again
    rig_.CalcIcon(area, "Clicked", "clicks := clicks + 1");
    const uint16_t key = b.BranchedResponse(q, "x", 6, 1);  // exit
    rig_.CalcIcon(key, "Typed", "keys := keys + 1");
    ASSERT_EQ(rig_.Open(), 0);
    plat::SetWindowLongPtrA(rig_.window(), plat::GWLP_WNDPROC, reinterpret_cast<plat::LONG_PTR>(PresentationProc));
    ResetMouseTracking();
    ASSERT_TRUE(rig_.Pump([&] { return Waiting(); }));
  }
  void TearDown() override {
    ResetMouseTracking();
    plat::test::ResetInput();
  }
  bool Waiting() { return rig_.StepState() == kStepWaiting && rig_.Current() == rig_.Icon("Q"); }
  plat::POINT Screen(int32_t x, int32_t y) {
    plat::POINT p{x, y};
    plat::ClientToScreen(rig_.window(), &p);
    return p;
  }
  // Pumps until the layer's queue holds nothing more and the piece waits again (or has ended).
  void Settle() {
    rig_.Pump([&] {
      plat::MSG m;
      return !plat::PeekMessageA(&m, 0, 0, 0, plat::PM_NOREMOVE) && InputQueueCount() == 0 &&
             (Waiting() || IsKernelAtEnd());
    });
  }

  EngineRig rig_;
};

TEST_F(InputThroughTheWindow, AClickAndAKeyReachTheirResponses) {
  // A click beside the area is judged and matches nothing.
  const plat::POINT beside = Screen(90, 120);
  plat::test::Click(beside.x, beside.y);
  Settle();
  EXPECT_EQ(rig_.Var("clicks"), "0");
  plat::POINT click{};
  uint32_t time = 0;
  IconObjectRef clicked;
  GetClickState(&click, &time, &clicked);
  EXPECT_EQ(click.x, 90) << "the click tracking saw the press in client coordinates";
  EXPECT_EQ(click.y, 120);

  const plat::POINT inside = Screen(150, 120);
  plat::test::Click(inside.x, inside.y);
  Settle();
  EXPECT_EQ(rig_.Var("clicks"), "1") << "the area response was taken";
  EXPECT_TRUE(Waiting()) << "and its branch tries again";

  plat::test::PressKey('Y');
  Settle();
  EXPECT_TRUE(Waiting()) << "a key no response names is taken by the waiting interaction";
  EXPECT_EQ(rig_.Var("keys"), "0");
  plat::test::PressKey('X');
  Settle();
  EXPECT_EQ(rig_.Var("keys"), "1") << "the keypress response was taken";
  EXPECT_TRUE(IsKernelAtEnd()) << "and its branch left the interaction";
}

TEST_F(InputThroughTheWindow, WhileTheKernelIsStoppedNothingReachesTheEngine) {
  Engine().KernelStoppedFlag = 1;
  const plat::POINT inside = Screen(150, 120);
  plat::test::Click(inside.x, inside.y);
  plat::test::PressKey('X');
  for (int i = 0; i < 20; ++i) {
    plat::MSG m;
    if (!plat::PeekMessageA(&m, 0, 0, 0, plat::PM_REMOVE)) break;
    plat::TranslateMessage(&m);
    plat::DispatchMessageA(&m);
  }
  EXPECT_EQ(InputQueueCount(), 0);
  Engine().KernelStoppedFlag = 0;
  Settle();
  EXPECT_EQ(rig_.Var("clicks"), "0");
  EXPECT_EQ(rig_.Var("keys"), "0");
}

}  // namespace
