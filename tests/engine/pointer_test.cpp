// The pointer on a piece that waits in an Interaction: clicks judged at the press and taken at the press or
// the release, drops judged at the dropped object's centre, area rectangles from expressions, rollovers
// taken once per entry. The display objects are a small fake list (front first) standing in for the
// display's hit tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/node.h"
#include "engine/arearesp.h"
#include "engine/cursorzone.h"
#include "engine/exdata.h"
#include "engine/inputq.h"
#include "engine/kernel.h"
#include "engine/mousetrack.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/window.h"
#include "tests/support/engine_rig.h"
#include "tests/support/services_fake.h"

namespace {

using q7test::EngineRig;
using q7test::PieceBuilder;
using Strings = std::vector<std::string>;

// One object on the fake screen, with its rectangle in the same coordinates as the mouse calls.
// takesPress decides how it answers message 6.
struct FakeObject {
  IconObjectRef ref;
  plat::RECT rect;
  bool takesPress = false;
};

struct FakeDisplay {
  std::vector<FakeObject> objects;  // front first
  Strings sent;                     // pointer messages other than hit tests
};
// The service entries are plain functions that can capture nothing, so they reach the running
// test's display through this pointer. It is set only between SetUp and TearDown.
FakeDisplay* g_fake = nullptr;

// Left and top belong to the rectangle, right and bottom do not: {10, 10, 50, 50} holds 10 and 49
// but not 50.
bool In(const plat::RECT& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// The result points into the vector, so it must not be kept across a push_back.
FakeObject* Find(uint32_t icon, int32_t sub) {
  for (FakeObject& o : g_fake->objects)
    if (o.ref.icon == icon && o.ref.subId == sub) return &o;
  return nullptr;
}

// The first hit wins, which is why the list has to be front first. With nothing under the point
// the result is a zeroed reference.
void Under(int32_t x, int32_t y, IconObjectRef* out) {
  *out = {};
  for (const FakeObject& o : g_fake->objects)
    if (In(o.rect, x, y)) {
      *out = o.ref;
      return;
    }
}

// Each piece has a display icon Pic and an interaction Q under the root. Tests add their responses
// to Q before Start, which opens the piece, and put objects on the fake display after it. Most of
// them then read the variable n, which goes up by one for each response taken.
class Pointer : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake_;
    rig_.Variable("n");
    root_ = rig_.Builder().Root(kNodeMap);
    pic_ = rig_.Builder().Display(root_, "Pic");
    q_ = rig_.Builder().Interaction(root_, "Q");
  }
  void TearDown() override {
    // Tracking is reset while the fake display is still there, since the display entries
    // dereference g_fake without a check.
    ResetMouseTracking();
    g_fake = nullptr;
  }
  // A response whose feedback counts its entries in n.
  void Counts(uint16_t response) { rig_.CalcIcon(response, "Count", "n := n + 1"); }

  // The display entries are replaced only once the piece is open, and tracking is reset after
  // that, so it starts fresh with the fake in place. The piece then runs until it waits in Q;
  // mouse calls before that point would not meet the waiting interaction.
  void Start() {
    ASSERT_EQ(rig_.Open(), 0);
    display_ = std::make_unique<ScopedServices<DisplayServices>>(Display());
    DisplayServices& d = **display_;
    d.UpdateObjectOver = Under;
    d.FindObjectUnderPoint = Under;
    d.SendPointerMessage = [](uint32_t icon, int32_t sub, uint16_t message, int32_t x, int32_t y, uint32_t) -> int32_t {
      FakeObject* o = Find(icon, sub);
      if (!o) return 0;
      // Message 1 is the hit test. It is answered from the rectangle and left out of the log, so
      // sent holds only what the object is told.
      if (message == 1) return In(o->rect, x, y) ? 1 : 0;
      // The low 16 bits of the icon are its node number, the same value the builder gave, so tests
      // can compare with pic_.
      g_fake->sent.push_back(std::to_string(message) + " " + std::to_string(icon & 0xFFFF));
      return message == 6 && o->takesPress ? 1 : 0;
    };
    d.GetIconObjectRect = [](uint32_t icon, int32_t sub, plat::RECT* out) -> int32_t {
      FakeObject* o = Find(icon, sub);
      if (o) *out = o->rect;
      return o ? 1 : 0;
    };
    // The new rectangle is stored in the fake, so later hit tests and the judging of a drop see
    // the object where it was dragged.
    d.MoveIconObjectTo = [](uint32_t icon, int32_t sub, const plat::RECT* r) -> int32_t {
      FakeObject* o = Find(icon, sub);
      if (o) o->rect = *r;
      return o ? 1 : 0;
    };
    ResetMouseTracking();
    ASSERT_TRUE(rig_.Pump([&] { return Waiting(); }));
  }
  bool Waiting() { return rig_.StepState() == kStepWaiting && rig_.Current() == rig_.Icon("Q"); }
  // Pumps until the piece waits again (or ends) and gives n.
  std::string Settle() {
    rig_.Pump([&] { return Waiting() || IsKernelAtEnd(); });
    return rig_.Var("n");
  }
  // The layer's pointer goes there too: updates that are not moves read the pointer's position.
  void Move(int32_t x, int32_t y) {
    plat::POINT p{x, y};
    plat::ClientToScreen(rig_.window(), &p);
    plat::SetCursorPos(p.x, p.y);
    OnMouseMove(x, y);
  }
  void Click(int32_t x, int32_t y, uint32_t dbl = 0) {
    OnMouseDown(x, y, dbl);
    OnMouseUp(x, y);
  }
  uint16_t* FlagsOf(uint16_t index) { return IconExecFlags(index); }

  EngineRig rig_;
  FakeDisplay fake_;
  std::unique_ptr<ScopedServices<DisplayServices>> display_;
  uint16_t root_ = 0, pic_ = 0, q_ = 0;
};

// ---- clicks -------------------------------------------------------------------------------------------

TEST_F(Pointer, AHighlightedAreaReleasedAt20msIsTakenAt150ms) {
  Counts(rig_.Builder().AreaResponse(q_, "Hi", {10, 10, 50, 50}, PieceBuilder::kAreaHighlight));
  Start();
  OnMouseDown(20, 20, 0);
  EXPECT_EQ(TrackerState(), kTrackHighlight);
  const uint32_t pressed = plat::GetTickCount();
  plat::test::AdvanceClock(20);
  // The clock stands 20 ms after the press here. The call itself must let the rest of the minimum
  // pass, since the next line measures from the press and nothing else moves the clock on.
  OnMouseUp(20, 20);
  EXPECT_GE(plat::GetTickCount() - pressed, kHighlightMinimumMs) << "the release waited";
  EXPECT_EQ(Settle(), "1");
}

TEST_F(Pointer, AHighlightedAreaLeftBeforeTheReleaseTakesNothing) {
  Counts(rig_.Builder().AreaResponse(q_, "Hi", {10, 10, 50, 50}, PieceBuilder::kAreaHighlight));
  Start();
  OnMouseDown(20, 20, 0);
  OnMouseMove(80, 80);
  OnMouseUp(80, 80);
  EXPECT_EQ(Settle(), "0");
  EXPECT_TRUE(Waiting());
}

TEST_F(Pointer, AnAreaWithoutHighlightIsTakenAtThePress) {
  Counts(rig_.Builder().AreaResponse(q_, "A", {10, 10, 50, 50}));
  Start();
  OnMouseDown(20, 20, 0);
  // The tracker is idle straight after the press and no release follows, so the response has to
  // come from the press alone.
  EXPECT_EQ(TrackerState(), kTrackIdle);
  EXPECT_EQ(Settle(), "1");
}

TEST_F(Pointer, APressAnObjectTakesWithMessage6IsNeverJudged) {
  Counts(rig_.Builder().AreaResponse(q_, "Under", {0, 0, 100, 100}));
  Start();
  // The area also contains (20, 20) and would match on its own. n staying 0 shows that the
  // object's answer to message 6 ends the matter before any response is judged.
  fake_.objects.push_back({{rig_.Icon("Pic"), 0}, {10, 10, 30, 30}, true});
  OnMouseDown(20, 20, 0);
  EXPECT_EQ(TrackerState(), kTrackObject);
  OnMouseMove(22, 22);
  OnMouseUp(22, 22);
  EXPECT_EQ(Settle(), "0");
  const std::string pic = std::to_string(pic_);
  // The press, the move and the release give one message each, in this order.
  EXPECT_EQ(fake_.sent, (Strings{"6 " + pic, "3 " + pic, "4 " + pic}));
}

// A press on an object that neither takes message 6 nor matches, moved and released: with word A bit 11
// clear the release is a plain click only while the pointer stayed within 26 pixels; with it set, always.
TEST_F(Pointer, APressMovedAwayIsNoClickUnlessBit11IsSet) {
  rig_.Builder().AreaResponse(q_, "Elsewhere", {200, 200, 210, 210});
  Start();
  fake_.objects.push_back({{rig_.Icon("Pic"), 0}, {10, 10, 60, 60}, false});
  // Static because the callback below captures nothing and must still be able to count.
  static int clicks = 0;
  struct Case {
    bool bit11;
    int32_t moveTo;
    bool offered;
  } cases[] = {{false, 30, false}, {false, 25, true}, {true, 30, true}};
  for (const Case& c : cases) {
    uint16_t* f = FlagsOf(pic_);
    ASSERT_NE(f, nullptr);
    // Only bit 11 changes. The other bits of the word stay as the piece set them.
    f[0] = static_cast<uint16_t>(c.bit11 ? f[0] | 0x800 : f[0] & ~0x800);
    fake_.sent.clear();
    clicks = 0;
    // Counts the offer, then answers 0 through the comma operator.
    InputLink().WaitForClickRequest = []() -> int32_t { return ++clicks, 0; };
    OnMouseDown(20, 20, 0);
    EXPECT_EQ(TrackerState(), c.bit11 ? kTrackClickAnywhere : kTrackPending);
    OnMouseMove(20 + c.moveTo, 20);
    OnMouseUp(20 + c.moveTo, 20);
    EXPECT_EQ(clicks, c.offered ? 1 : 0) << c.bit11 << " " << c.moveTo;
    const std::string pic = std::to_string(pic_);
    EXPECT_EQ(fake_.sent, (Strings{"6 " + pic, "84 " + pic})) << "message 84 reaches the object either way";
  }
  // The links outlive the test, so the counting callback is replaced by the defaults.
  InputLink() = InputLinks();
}

TEST_F(Pointer, ADoubleClickThatMatchesNothingReleasesTheCapture) {
  rig_.Builder().AreaResponse(q_, "Elsewhere", {200, 200, 210, 210});
  Start();
  OnMouseDown(5, 5, 1);
  EXPECT_EQ(TrackerState(), kTrackIdle);
  // A press that starts no tracking must leave no window holding the capture, or later mouse input
  // would keep going to it.
  EXPECT_EQ(plat::GetCapture(), 0u);
  plat::POINT p;
  // The double click is still recorded with its position although nothing matched. The outputs
  // that are not wanted may be null.
  EXPECT_EQ(GetClickState(&p, nullptr, nullptr), 1);
  EXPECT_EQ(p.x, 5);
}

TEST_F(Pointer, ADropIsJudgedAtTheCentreOfTheDroppedObject) {
  Counts(rig_.Builder().TargetAreaResponse(q_, "Target", {110, 110, 130, 130}, {pic_, 0}));
  Start();
  fake_.objects.push_back({{rig_.Icon("Pic"), 0}, {0, 0, 40, 40}, false});
  // The flags are reached through the open piece, so this has to come after Start.
  FlagsOf(pic_)[0] |= 0x400;  // movable
  OnMouseDown(2, 2, 0);
  EXPECT_EQ(TrackerState(), kTrackDrag);
  OnMouseMove(100, 100);
  // The press was at (2, 2) in an object whose corner was (0, 0). The pointer at 100 therefore
  // puts the left edge at 98, and the centre of the 40-pixel object at 98 + 20 = 118.
  EXPECT_EQ(fake_.objects[0].rect.left, 98) << "the object keeps its offset from the pointer";
  OnMouseUp(100, 100);  // the pointer is outside the target, the object's centre (118, 118) inside
  EXPECT_EQ(Settle(), "1");
}

// ---- areas --------------------------------------------------------------------------------------------

TEST_F(Pointer, AreaExpressionsKeepTheirLow16BitsAndANegativeWidthMatchesNothing) {
  const uint16_t a = rig_.Builder().AreaResponse(q_, "Expr", {0, 0, 10, 10}, PieceBuilder::kAreaFollows);
  // 70000 - 65536 = 4464 becomes the left edge. Property 1041 gives the top and 1042 the width; no
  // expression is given for the height, so the stored 10 is used and the bottom is 5 + 10 = 15.
  rig_.CompiledProperty(a, 1040, "70000");
  rig_.CompiledProperty(a, 1041, "5");
  rig_.CompiledProperty(a, 1042, "-5");
  Counts(a);
  Start();
  plat::RECT r;
  ASSERT_EQ(GetResponseArea(rig_.Icon("Expr"), &r), 1);
  EXPECT_EQ(r.left, 4464);
  EXPECT_EQ(r.top, 5);
  EXPECT_EQ(r.right, r.left) << "a negative width gives an empty rectangle";
  EXPECT_EQ(r.bottom, 15) << "the stored height";
  // The click is right on the left edge, which would be inside if the width were even one pixel.
  Click(4464, 10);
  EXPECT_EQ(Settle(), "0");
}

TEST(AreaCoordinates, Conversion) {
  struct Case {
    double value;
    int32_t coordinate;
  } cases[] = {{70000, 4464}, {-70000, -4464}, {12.9, 12}, {-12.9, -12}, {1e12, -1}, {-1e12, 0}, {65535, -1}};
  for (const Case& c : cases) EXPECT_EQ(AreaCoordinate(c.value), c.coordinate) << c.value;
  // 8990 + 100 = 9090 is cut to 9000. The bottom is -4464 + 10 = -4454, cut to -1000; clamping the
  // top before adding the height would have given -990.
  const plat::RECT r = ClampResponseArea(8990, -4464, 100, 10);
  EXPECT_EQ(r.right, 9000);
  EXPECT_EQ(r.top, -1000);
  EXPECT_EQ(r.bottom, -1000) << "clamped after the height is added";
}

TEST_F(Pointer, ARolloverAreaNeverMatchesAClickButMatchesOnEntering) {
  Counts(rig_.Builder().AreaResponse(q_, "Roll", {10, 10, 50, 50},
                                     PieceBuilder::kAreaPointerInside | PieceBuilder::kAreaHighlight, 0));
  Start();
  Click(20, 20);
  EXPECT_EQ(Settle(), "0");
  // Clears what the click left behind, so the move that follows is judged from fresh tracking.
  ResetMouseTracking();
  Move(20, 20);
  EXPECT_EQ(Settle(), "1");
}

// ---- rollover -----------------------------------------------------------------------------------------

TEST_F(Pointer, ARolloverIsTakenOncePerEntry) {
  Counts(rig_.Builder().AreaResponse(q_, "Roll", {10, 10, 50, 50}, PieceBuilder::kAreaPointerInside, 0));
  Start();
  // The pointer starts outside, so the move to 20 is a real entry and those to 25 and 30 stay
  // inside.
  Move(5, 5);
  for (int32_t x : {20, 25, 30}) {
    Move(x, 20);
    // The piece must be waiting again before the next move. Otherwise a move might go unanswered
    // because the feedback is still running, not because the entry was already taken.
    Settle();
  }
  EXPECT_EQ(rig_.Var("n"), "1");
  Move(80, 80);
  Settle();
  Move(20, 20);
  EXPECT_EQ(Settle(), "2") << "left and entered again";
}

TEST_F(Pointer, ACoveredRolloverObjectIsNotTaken) {
  Counts(rig_.Builder().ObjectResponse(q_, "Obj", {{pic_, 0}}, PieceBuilder::kAreaPointerInside, 0));
  Start();
  // This object belongs to Q itself and hides Pic at (20, 20). At (60, 60) only Pic is hit,
  // although the pointer was over Pic's rectangle all along.
  fake_.objects.push_back({{rig_.Icon("Q"), 10}, {0, 0, 30, 30}, false});  // in front
  fake_.objects.push_back({{rig_.Icon("Pic"), 0}, {0, 0, 100, 100}, false});
  Move(20, 20);
  EXPECT_EQ(Settle(), "0");
  Move(60, 60);
  EXPECT_EQ(Settle(), "1") << "uncovered";
}

TEST_F(Pointer, TheCursorComesFromTheFrontZoneWhileTheRolloverBehindItIsStillTaken) {
  // Front only shows a cursor; Roll and Obj show one and are taken on entering. Each move asks the zones
  // twice, once for the cursor and once for the rollover.
  rig_.Builder().AreaResponse(q_, "Front", {10, 10, 50, 50}, 0, 0, 3);
  Counts(rig_.Builder().AreaResponse(q_, "Roll", {30, 30, 80, 80}, PieceBuilder::kAreaPointerInside, 0, 4));
  Counts(rig_.Builder().ObjectResponse(q_, "Obj", {{pic_, 0}}, PieceBuilder::kAreaPointerInside, 0, 5));
  Start();
  (*display_)->GetIconCursorRef = [](uint32_t icon) { return CursorRef{0, static_cast<uint16_t>(icon & 0xFFFF), 0}; };
  fake_.objects.push_back({{rig_.Icon("Pic"), 0}, {90, 0, 130, 40}, false});
  // Front has a zone too, though it is never taken on entering.
  ASSERT_EQ(CursorZones().size(), 3u);
  // (40, 40) lies in Front and Roll: the cursor is Front's, but Roll is entered and n becomes 1.
  // At (60, 60) the pointer has left Front without leaving Roll, so the cursor changes and n does
  // not. (100, 20) enters Pic's object, and (5, 5) leaves everything, which lets (45, 45) enter
  // Roll again for 3.
  const struct {
    int32_t x, y;
    const char* cursorFrom;  // "" the arrow
    const char* n;
  } moves[] = {
      {20, 20, "Front", "0"}, {40, 40, "Front", "1"}, {60, 60, "Roll", "1"},
      {100, 20, "Obj", "2"},  {5, 5, "", "2"},        {45, 45, "Front", "3"},
  };
  for (const auto& m : moves) {
    Move(m.x, m.y);
    EXPECT_EQ(Settle(), m.n) << m.x << "," << m.y;
    EXPECT_EQ(CurrentZoneCursor().index, *m.cursorFrom ? rig_.Icon(m.cursorFrom) & 0xFFFF : 0u) << m.x << "," << m.y;
  }
}

TEST_F(Pointer, APointerAlreadyInsideIsTakenAtTheFirstMove) {
  Counts(rig_.Builder().AreaResponse(q_, "Roll", {10, 10, 50, 50}, PieceBuilder::kAreaPointerInside, 0));
  plat::POINT p{20, 20};
  plat::ClientToScreen(rig_.window(), &p);
  // The pointer is placed before the piece opens, so it is inside the area when the interaction
  // begins to wait.
  plat::SetCursorPos(p.x, p.y);
  Start();
  EXPECT_EQ(Settle(), "0") << "the activation only looks";
  EXPECT_EQ(CursorZones().size(), 1u);
  // The position is the same as before. The move itself, not a change of place, is what lets the
  // rollover be taken.
  Move(20, 20);
  EXPECT_EQ(Settle(), "1");
}

}  // namespace
