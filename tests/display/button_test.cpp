// Button response objects on the rig with the real display behind them: shown while their interaction
// waits, pressed with the mouse through the presentation window, by Return and by a hot key, hidden
// while disabled, toggled by a release inside only; the default button, the Continue button's place
// and its bounded walk, label fitting and the dotted frame.
#include "engine/button.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "display/buttondraw.h"
#include "display/buttonstyle.h"
#include "display/displist.h"
#include "display/dobject.h"
#include "display/iconobj.h"
#include "display/objinput.h"
#include "display/prewin_w.h"
#include "engine/kernel.h"
#include "engine/resplinks.h"
#include "platform/gdi.h"
#include "platform/input.h"
#include "platform/message.h"
#include "platform/window.h"
#include "tests/support/calc_run.h"
#include "tests/support/display_piece.h"
#include "tests/support/gdicanvas.h"

namespace q7test {
namespace {

// Red, green and blue are equal in both greys, so the byte order of a COLORREF doesn't matter in
// the comparisons.
constexpr plat::COLORREF kFace = 0xC0C0C0, kShadow = 0x808080;
constexpr uint16_t kWindows95Push = 6, kWindows95Checkbox = 7;
// The OK button's rectangle, and a point of its inner bevel: the face colour while Up, shadow while Down.
constexpr std::array<int16_t, 4> kOkRect = {100, 100, 180, 124};
constexpr int kBevelX = 101, kBevelY = 110;

// A piece on the rig with the button objects, styles and display list installed; one at a time.
class Buttons {
 public:
  // The piece is only described at first: tests add icons and properties through b() and rig(),
  // then call Open, and send input after that.
  Buttons() {
    rig().Variable("x");
    root_ = piece_.Root();
  }
  EngineRig& rig() { return piece_.Rig(); }
  PieceBuilder& b() { return piece_.Builder(); }
  // An interaction "Q" with the button "OK" (its response adds 1 to x) and an icon after it that sets done.
  uint16_t OkPiece(uint8_t options = 0, uint16_t style = kWindows95Push, uint8_t branch = 1) {
    // x counts how often the response was taken. done turns 1 only when the flow has left the
    // interaction, since After follows it under the root. The default branch of 1 leads out of the
    // interaction, while the checkbox tests pass 0 and can go on clicking.
    q_ = b().Interaction(root_, "Q");
    const uint16_t ok = b().ButtonResponse(q_, "OK", style, options, kOkRect, branch);
    rig().CalcIcon(ok, "Took", "x := x + 1");
    rig().Variable("done");
    rig().CalcIcon(root_, "After", "done := 1");
    return ok;
  }
  // An ASSERT inside a helper leaves only the helper, so callers wrap this in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well. Pumping until quiet lets the flow reach the
  // waiting interaction, which is when its buttons appear.
  void Open() {
    ASSERT_EQ(piece_.OpenWithButtons(), 0);
    plat::SetActiveWindow(rig().window());
    rig().PumpUntilQuiet();
  }
  uint32_t Id(uint16_t index) const { return piece_.Id(index); }
  // Calls the window procedure directly, so the message has been handled on return without passing
  // through the queue. The position is packed as two 16-bit words, x in the low one.
  void Send(plat::UINT message, int x, int y) {
    plat::LRESULT result = 0;
    PresentationWndProc(rig().window(), message, 0,
                        plat::MAKELPARAM(static_cast<plat::WORD>(x), static_cast<plat::WORD>(y)), &result);
  }
  // The last argument follows the Windows key message layout: a repeat count of 1, and for the key
  // up also the two top bits, which mark a key that was down and is now released.
  void Key(plat::WPARAM key) {
    plat::LRESULT result = 0;
    PresentationWndProc(rig().window(), plat::WM_KEYDOWN, key, 1, &result);
    PresentationWndProc(rig().window(), plat::WM_KEYUP, key, 0xC0000001, &result);
  }
  // Pending changes reach the window only when the screen is updated, so that comes first;
  // otherwise the pixel could show the state before the last message.
  plat::COLORREF Pixel(int x, int y) {
    Display().UpdateScreen();
    return piece_.Pixel(x, y);
  }
  // Asks the display's hit test, not the stored rectangle, so an object that exists but is hidden
  // can be told from one that takes the mouse.
  uint32_t Under(int x, int y) {
    IconObjectRef o;
    Display().FindObjectUnderPoint(x, y, &o);
    return o.icon;
  }

  DisplayPiece piece_;
  // Both are indexes within the piece. Id turns such an index into the node id that the display
  // and engine calls expect.
  uint16_t root_ = 0, q_ = 0;
};

TEST(Buttons, AClickShowsDownAndTakesTheResponseButOnlyWhenReleasedInside) {
  Buttons t;
  const uint16_t ok = t.OkPiece();
  ASSERT_NO_FATAL_FAILURE(t.Open());
  ASSERT_EQ(Display().IconObjectExists(t.Id(ok), 1), 1) << "the button shows while its interaction waits";
  EXPECT_EQ(t.Pixel(kBevelX, kBevelY), kFace);
  EXPECT_EQ(t.Under(140, 112), t.Id(ok));

  t.Send(plat::WM_LBUTTONDOWN, 140, 112);
  EXPECT_EQ(t.Pixel(kBevelX, kBevelY), kShadow) << "Down";
  // (300, 300) lies outside the button's 100 to 180 by 100 to 124, but the pressed button goes on
  // following the mouse and changes its look.
  t.Send(plat::WM_MOUSEMOVE, 300, 300);
  EXPECT_EQ(t.Pixel(kBevelX, kBevelY), kFace) << "dragged outside: Up";
  t.Send(plat::WM_LBUTTONUP, 300, 300);
  // Pumping gives a wrongly taken response the chance to run; without it x would still be 0 and
  // the check below would prove nothing.
  t.rig().PumpUntilQuiet();
  EXPECT_EQ(t.rig().Var("x"), "0") << "released outside";
  EXPECT_EQ(Display().IconObjectExists(t.Id(ok), 1), 1);

  t.Send(plat::WM_LBUTTONDOWN, 140, 112);
  t.Send(plat::WM_MOUSEMOVE, 300, 300);
  t.Send(plat::WM_MOUSEMOVE, 150, 110);
  EXPECT_EQ(t.Pixel(kBevelX, kBevelY), kShadow) << "back inside: Down again";
  t.Send(plat::WM_LBUTTONUP, 150, 110);
  // The release doesn't finish the piece by itself: the response, its calculation and the icon
  // after the interaction run while the rig is pumped, until the kernel reports the end.
  ASSERT_TRUE(t.rig().Pump([] { return IsKernelAtEnd() != 0; }));
  EXPECT_EQ(t.rig().Var("x"), "1");
  EXPECT_EQ(t.rig().Var("done"), "1");
  EXPECT_EQ(Display().IconObjectExists(t.Id(ok), 1), 0) << "gone with its interaction";
}

TEST(Buttons, AMouseUpWithoutItsMouseDownDoesNothing) {
  Buttons t;
  const uint16_t ok = t.OkPiece();
  ASSERT_NO_FATAL_FAILURE(t.Open());
  t.Send(plat::WM_LBUTTONUP, 140, 112);
  // The window message above goes through the presentation window; this one is sent straight to
  // the object. Its answer of 0 shows that the object itself ignores a release it saw no press
  // for.
  EXPECT_EQ(Display().SendPointerMessage(t.Id(ok), 1, kMsgMouseUp, 140, 112, 0), 0);
  t.rig().PumpUntilQuiet();
  EXPECT_EQ(t.rig().Var("x"), "0");
  EXPECT_EQ(t.Pixel(kBevelX, kBevelY), kFace);
}

TEST(Buttons, ADisabledButtonIsHiddenUnlessItShowsDisabled) {
  struct Case {
    const char* name;
    uint8_t options;
    bool drawn;
  };
  // The two cases differ only in the option bit. In both the object exists and refuses clicks;
  // drawn says whether its pixels appear and whether the hit test finds it.
  const Case cases[] = {{"hidden", 0, false}, {"shown disabled", PieceBuilder::kButtonShowsDisabled, true}};
  for (const Case& c : cases) {
    // A new piece for each case, destroyed at the end of the round, because only one can be open
    // at a time.
    Buttons t;
    const uint16_t ok = t.OkPiece(c.options);
    t.rig().CompiledProperty(ok, 1008, "0");  // active if: never
    ASSERT_NO_FATAL_FAILURE(t.Open());
    ASSERT_EQ(Display().IconObjectExists(t.Id(ok), 1), 1) << c.name;
    EXPECT_EQ(t.Pixel(kBevelX, kBevelY) == kFace, c.drawn) << c.name;
    EXPECT_EQ(t.Under(140, 112) == t.Id(ok), c.drawn) << c.name << ": hit only when drawn";
    EXPECT_EQ(ButtonIsActive(t.Id(ok), 1), 0) << c.name;
    // A full click inside the rectangle, which would add 1 to x if the button were enabled. The
    // same click is repeated further down, after enabling, and then succeeds.
    t.Send(plat::WM_LBUTTONDOWN, 140, 112);
    t.Send(plat::WM_LBUTTONUP, 140, 112);
    t.rig().PumpUntilQuiet();
    EXPECT_EQ(t.rig().Var("x"), "0") << c.name;

    // Enabled, it is Up (not Disabled) and takes clicks.
    ResponseLink().SetButtonEnabled(t.Id(ok), 1);
    EXPECT_EQ(ButtonIsActive(t.Id(ok), 1), 1) << c.name;
    EXPECT_EQ(t.Pixel(kBevelX, kBevelY), kFace) << c.name;
    t.Send(plat::WM_LBUTTONDOWN, 140, 112);
    EXPECT_EQ(t.Pixel(kBevelX, kBevelY), kShadow) << c.name;
    t.Send(plat::WM_LBUTTONUP, 140, 112);
    ASSERT_TRUE(t.rig().Pump([] { return IsKernelAtEnd() != 0; })) << c.name;
    EXPECT_EQ(t.rig().Var("x"), "1") << c.name;
  }
}

TEST(Buttons, ACheckboxFlipsOnAReleaseInsideOnly) {
  Buttons t;
  t.q_ = t.b().Interaction(t.root_, "Q");
  // The branch of 0 keeps the interaction waiting after each response, so one open piece serves
  // all three steps.
  const uint16_t box = t.b().ButtonResponse(t.q_, "Box", kWindows95Checkbox, 0, {100, 100, 200, 120}, 0);
  ASSERT_NO_FATAL_FAILURE(t.Open());
  // The 13 x 13 box stands at (100, 103); the first run of its check mark at x 103, y 108 to 110.
  auto checkedPixel = [&] { return t.Pixel(103, 108); };
  EXPECT_EQ(checkedPixel(), 0xFFFFFFu);
  struct Step {
    const char* name;
    int upX, upY;
    bool checked;
  };
  // The steps build on each other: the first checks the box, the second is dragged off before the
  // release and must leave it checked, and the third unchecks it. Each press starts inside at
  // (110, 110).
  const Step steps[] = {{"released inside: checked", 110, 110, true},
                        {"released outside: as it was", 400, 400, true},
                        {"released inside again: unchecked", 150, 105, false}};
  for (const Step& s : steps) {
    t.Send(plat::WM_LBUTTONDOWN, 110, 110);
    t.Send(plat::WM_MOUSEMOVE, s.upX, s.upY);
    t.Send(plat::WM_LBUTTONUP, s.upX, s.upY);
    t.rig().PumpUntilQuiet();
    // The state is looked at twice: in the icon's flags, where the 0x400 bit follows it, and on
    // the screen, where the check mark turns the white pixel black.
    EXPECT_EQ((t.rig().FlagsB("Box") & 0x400) != 0, s.checked) << s.name;
    EXPECT_EQ(checkedPixel(), s.checked ? 0u : 0xFFFFFFu) << s.name;
  }
  // The Checked variable's triggers ran: the flag the object keeps is the icon's.
  RefreshButtonState(t.Id(box), 1);
  EXPECT_EQ(checkedPixel(), 0xFFFFFFu);
}

// Setting the Checked variable of a button response redraws its box through the engine's entry, both ways.
TEST(Buttons, SettingCheckedRedrawsTheCheckbox) {
  Buttons t;
  t.q_ = t.b().Interaction(t.root_, "Q");
  t.b().ButtonResponse(t.q_, "Box", kWindows95Checkbox, 0, {100, 100, 200, 120}, 0);
  // This icon lends its id to RunCalcText as the place the text runs from. It stands after the
  // waiting interaction, so its own calculation isn't reached during the test.
  const uint16_t calc = t.rig().CalcIcon(t.root_, "Setter", "x := 0");
  ASSERT_NO_FATAL_FAILURE(t.Open());
  auto checkedPixel = [&] { return t.Pixel(103, 108); };
  ASSERT_EQ(checkedPixel(), 0xFFFFFFu);
  struct Step {
    const char* text;
    bool checked;
  };
  // No mouse is involved: the assignment alone has to change both the icon's flag and the drawn
  // box. Going to 1 and back to 0 shows that the mark is also taken away.
  const Step steps[] = {{"Checked@\"Box\" := 1", true}, {"Checked@\"Box\" := 0", false}};
  for (const Step& s : steps) {
    ASSERT_EQ(RunCalcText(t.Id(calc), s.text), 0) << s.text;
    EXPECT_EQ((t.rig().FlagsB("Box") & 0x400) != 0, s.checked) << s.text;
    EXPECT_EQ(checkedPixel(), s.checked ? 0u : 0xFFFFFFu) << s.text;
  }
}

TEST(Buttons, OnlyTheFirstDefaultButtonBecomesTheDefault) {
  Buttons t;
  t.q_ = t.b().Interaction(t.root_, "Q");
  const uint16_t first = t.b().ButtonResponse(t.q_, "One", kWindows95Push, PieceBuilder::kButtonIsDefault, {10, 10, 90, 34});
  // The second button asks for the same role, and the first one made keeps it.
  t.b().ButtonResponse(t.q_, "Two", kWindows95Push, PieceBuilder::kButtonIsDefault, {10, 50, 90, 74});
  ASSERT_NO_FATAL_FAILURE(t.Open());
  uint32_t icon = 0;
  int32_t sub = 0;
  ASSERT_EQ(GetDefaultButton(&icon, &sub), 1);
  EXPECT_EQ(icon, t.Id(first));
  EXPECT_EQ(sub, 1);
  // The role isn't handed on to "Two", although that button is still shown and carries the same
  // option.
  Display().EraseIconObject(t.Id(first), 1);
  EXPECT_EQ(GetDefaultButton(&icon, &sub), 0) << "erasing the default forgets it";
}

TEST(Buttons, ReturnAndAHotKeyPressTheirButtons) {
  struct Case {
    const char* name;
    uint8_t options;
    const char* hotKey;
    plat::WPARAM key;
  };
  const Case cases[] = {{"Return presses the default button", PieceBuilder::kButtonIsDefault, nullptr, plat::VK_RETURN},
                        {"F3 presses its button", 0, "F3", plat::VK_F3}};
  for (const Case& c : cases) {
    Buttons t;
    const uint16_t ok = t.OkPiece(c.options);
    // The + 1 stores the key name together with its terminating zero.
    if (c.hotKey) t.b().SetProp(ok, 10, Bytes(c.hotKey, c.hotKey + std::strlen(c.hotKey) + 1));
    ASSERT_NO_FATAL_FAILURE(t.Open());
    t.Key(c.key);
    ASSERT_TRUE(t.rig().Pump([] { return IsKernelAtEnd() != 0; })) << c.name;
    // A response taken by both the key down and the key up would leave 2 here.
    EXPECT_EQ(t.rig().Var("x"), "1") << c.name << ": taken once";
    EXPECT_EQ(t.rig().Var("done"), "1") << c.name;
  }
  // Without a default button Return presses nothing.
  Buttons t;
  t.OkPiece();
  ASSERT_NO_FATAL_FAILURE(t.Open());
  t.Key(plat::VK_RETURN);
  t.rig().PumpUntilQuiet();
  EXPECT_EQ(t.rig().Var("x"), "0");
}

// ---- places -----------------------------------------------------------------------------------------------

TEST(Buttons, AButtonWithoutAPlaceIsCentredOnTheDefaultPoint) {
  Buttons t;
  t.q_ = t.b().Interaction(t.root_, "Q");
  const uint16_t plain = t.b().ButtonResponse(t.q_, "OK", kWindows95Push);
  ASSERT_NO_FATAL_FAILURE(t.Open());
  plat::RECT r{};
  // The 0 means that the response has no stored place. The object still has a rectangle, which is
  // read from the display instead.
  EXPECT_EQ(GetButtonResponseRect(t.Id(plain), 1, &r), 0);
  ASSERT_EQ(Display().GetIconObjectRect(t.Id(plain), 1, &r), 1);
  EXPECT_GE(r.right - r.left, 80);
  EXPECT_GE(r.bottom - r.top, 24);
  // For a width w the left edge is 72 minus half of w, rounded down. A width of 80 gives 32 and a
  // difference of 0; a width of 81 also gives 32 and a difference of 1, hence the tolerance.
  EXPECT_LE(r.right - r.left - 2 * (72 - r.left), 1) << "centred on x 72";
  EXPECT_LE(r.bottom - r.top - 2 * (108 - r.top), 1) << "centred on y 108";
}

TEST(Buttons, AStandardButtonGrowsToItsLabelButNeverShrinks) {
  Buttons t;
  t.q_ = t.b().Interaction(t.root_, "Q");
  const uint16_t shortLabel = t.b().ButtonResponse(t.q_, "OK", kWindows95Push, 0, kOkRect);
  const uint16_t longLabel =
      t.b().ButtonResponse(t.q_, "A label far wider than the eighty pixels of its area", kWindows95Push, 0, kOkRect);
  ASSERT_NO_FATAL_FAILURE(t.Open());
  const plat::RECT area{100, 100, 180, 124};
  plat::RECT r = area;
  // The rectangle is changed in place. "OK" needs less than the 80 x 24 area, and the area comes
  // back as it was.
  FitButtonToLabel(t.Id(shortLabel), 1, &r, 1);
  EXPECT_TRUE(plat::EqualRect(&r, &area));
  r = area;
  FitButtonToLabel(t.Id(longLabel), 1, &r, 1);
  EXPECT_GT(r.right - r.left, 80);
  EXPECT_EQ(r.top, 100);
  EXPECT_EQ(r.bottom, 124);
  // The sum of left and right is twice the centre, 280 for the area. Comparing sums avoids a
  // division, and an odd amount of widening may shift the sum by 1.
  EXPECT_LE(std::abs((r.left + r.right) - (area.left + area.right)), 1) << "widened about its centre";
}

// Blocks a rectangle with a stand-in object of sub id 1.
void Block(uint32_t icon, const plat::RECT& r) {
  // A zeroed record with just its size and bounds filled in is enough, since the object is there
  // to occupy space. The stored size covers the header alone; the icon tail follows it.
  std::vector<uint8_t> record(kObjHeaderSize + kIconTailSize, 0);
  StoreU16LE(record.data() + kObjSize, static_cast<uint16_t>(kObjHeaderSize));
  SetObjectBounds(AsObject(record.data()), r);
  ASSERT_NE(CreateIconObject(record.data(), nullptr, icon, 1, kObjClassObjects, 0), 0u);
}

TEST(Buttons, TheContinueButtonWalksTheDiagonalPastTakenPlacesForOneRoundAtMost) {
  Buttons t;
  const uint16_t wait = t.b().Wait(t.root_, "Wait");
  ASSERT_NO_FATAL_FAILURE(t.Open());
  plat::RECT first{};
  PlaceContinueButton(t.Id(wait), &first);
  EXPECT_EQ(first.left, 4);
  EXPECT_EQ(first.top, 24);
  // The width and height come from the first placement, so the loops below follow the real size of
  // the button instead of assuming one.
  const int32_t w = first.right - first.left, h = first.bottom - first.top;

  // One taken place: the next one down the diagonal.
  uint32_t blocker = MakeNodeId(7, 1);
  Block(blocker++, first);
  plat::RECT r{};
  PlaceContinueButton(t.Id(wait), &r);
  // One step goes 8 right and 8 down: (4, 24) becomes (12, 32).
  EXPECT_EQ(r.left, 12);
  EXPECT_EQ(r.top, 32);

  // Every place of the walk taken: the diagonal from (4, 24) to the window's edge, then the one from (8, 8).
  for (int32_t k = 1; 4 + 8 * k + w <= EngineRig::kWidth && 24 + 8 * k + h <= EngineRig::kHeight; ++k)
    Block(blocker++, {4 + 8 * k, 24 + 8 * k, 4 + 8 * k + w, 24 + 8 * k + h});
  for (int32_t k = 0; 8 + 8 * k + w <= EngineRig::kWidth && 8 + 8 * k + h <= EngineRig::kHeight; ++k)
    Block(blocker++, {8 + 8 * k, 8 + 8 * k, 8 + 8 * k + w, 8 + 8 * k + h});
  // With both diagonals full the search has to end on its own and fall back to the first place,
  // even though that one is taken.
  PlaceContinueButton(t.Id(wait), &r);
  EXPECT_TRUE(plat::EqualRect(&r, &first)) << "no free place: the first one";
}

TEST(Buttons, AContinuePlaceOfFourBytesIsAPointKeptInsideTheWindow) {
  Buttons t;
  const uint16_t wait = t.b().Wait(t.root_, "Wait");
  Bytes point(4);
  // A button at x 630 would reach past the right edge, so it is moved left until its right side is
  // the window's width. Its y of 10 already fits and is kept.
  StoreU16LE(point.data(), 630);
  StoreU16LE(point.data() + 2, 10);
  t.b().SetProp(wait, 6, point);
  const uint16_t boxed = t.b().Wait(t.root_, "Boxed");
  Bytes rect(8);
  const int16_t stored[4] = {-5, 7, 300, 9};  // taken as it is
  // Each coordinate is stored in 16 bits, low byte first. The cast keeps the bit pattern of -5,
  // which must come back as -5 and not as 65531.
  for (int i = 0; i < 4; ++i) StoreU16LE(rect.data() + 2 * i, static_cast<uint16_t>(stored[i]));
  t.b().SetProp(boxed, 6, rect);
  ASSERT_NO_FATAL_FAILURE(t.Open());
  plat::RECT r{};
  ASSERT_EQ(GetButtonResponseRect(t.Id(wait), 4, &r), 1);
  EXPECT_EQ(r.right, EngineRig::kWidth);
  EXPECT_EQ(r.top, 10);
  EXPECT_GT(r.right - r.left, 0);
  ASSERT_EQ(GetButtonResponseRect(t.Id(boxed), 4, &r), 1);
  const plat::RECT expected{-5, 7, 300, 9};
  EXPECT_TRUE(plat::EqualRect(&r, &expected));
}

// ---- the dotted frame ----------------------------------------------------------------------------------------

class DottedFrame : public GdiCanvasTest {};

TEST_F(DottedFrame, OutlinesInGreyDotsAndLeavesTheDcAsItWas) {
  for (int cross : {0, 1}) {
    // The frame's right and bottom are exclusive, so it covers x 1 to 10 and y 1 to 8. That leaves
    // a margin of one pixel on each side of the 12 x 10 canvas, where stray drawing would be
    // counted as outside.
    plat::HDC dc = Canvas(12, 10);
    // The pen and drawing mode are read before the call, so the checks after it show that both
    // were put back.
    const plat::HGDIOBJ pen = plat::GetCurrentObject(dc, plat::OBJ_PEN);
    const int rop = plat::GetROP2(dc);
    DrawDottedFrame(dc, {1, 1, 11, 9}, cross);
    EXPECT_EQ(plat::GetCurrentObject(dc, plat::OBJ_PEN), pen);
    EXPECT_EQ(plat::GetROP2(dc), rop);
    int onFrame = 0, inside = 0, outside = 0;
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 12; ++x) {
        const plat::COLORREF c = plat::test::PixelAt(dc, x, y);
        // White is the untouched background. Everything else must have the one grey, so a second
        // colour or a blend fails as well.
        if (c == 0xFFFFFF) continue;
        EXPECT_EQ(c, 0x7F7F7Fu) << x << "," << y;
        const bool frame = (x == 1 || x == 10) && y >= 1 && y <= 8 ? true : (y == 1 || y == 8) && x >= 1 && x <= 10;
        const bool within = x > 1 && x < 10 && y > 1 && y < 8;
        (frame ? onFrame : within ? inside : outside) += 1;
      }
    EXPECT_GT(onFrame, 8) << cross;
    EXPECT_LT(onFrame, 36) << cross << ": dotted, not solid";
    // Without the cross nothing may be drawn within the frame; with it the diagonals must leave at
    // least one pixel there.
    EXPECT_EQ(inside > 0, cross == 1) << "the diagonals";
    EXPECT_EQ(outside, 0);
  }
}

}  // namespace
}  // namespace q7test
