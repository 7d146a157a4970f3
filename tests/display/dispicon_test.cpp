// Display icons shown from a built piece: the first display and a re-display, transitions and the flush
// before a display without one, the layer override, layers of Movie icons, a failed display, drawing of
// a text member at its place in the picture's stream, and hit tests through the picture.
#include "display/dispicon.h"

#include <gtest/gtest.h>

#include "display/iconobj.h"
#include "display/screen_w.h"
#include "engine/idletask.h"
#include "engine/triggers.h"
#include "tests/support/display_piece.h"
#include "tests/support/text_fake.h"

namespace q7test {
namespace {

// The tests build a small piece from picture streams, open it, and show icons with
// ShowDisplayIcon. They then check the icon's display object, the pixels, and the pending state
// that shows share: transition, layer override and sync point. Attributes are set between Open and
// the show that has to see them. A successful FindIconObject is followed by UnlockDisplayList once
// the object has been read, because a locked list is not swept. Colours are COLORREF values with
// red in the low byte, so 0x0000FF is red.
constexpr uint32_t kRed = 0x0000FF, kBlue = 0xFF0000, kWhite = 0xFFFFFF, kBlack = 0;

// The same rectangle serves as the picture's bounds and as its one record, so the object covers
// exactly what is drawn. With the frame off, every pixel of the square has the fill colour and
// pixel checks need no margin.
PigBuilder Square(plat::RECT r, uint32_t colour) {
  PigBuilder b(r);
  b.FrameOff().FillFore(colour).Rect(r);
  return b;
}

// A red ground of (0, 0, 200, 60) with a text member in (10, 10, 190, 40).
PigBuilder TextOnRed(const char* text) {
  PigBuilder b({0, 0, 200, 60});
  StoredTextSpec spec = PlainStoredText(text);
  spec.view = {10, 10, 190, 40};
  spec.dest = spec.view;
  b.FrameOff().FillFore(kRed).Rect({0, 0, 200, 60}).Text({10, 10, 190, 40}, spec);
  return b;
}

// Copies the id out while the list is still locked, since the object pointer must not be used
// after the unlock. A failed find returns 0 and has nothing to unlock.
uint32_t ObjectIdOf(NodeId icon) {
  DisplayObject* o = FindIconObject(icon, 0);
  if (!o) return 0;
  const uint32_t id = ObjectId(o);
  UnlockDisplayList();
  return id;
}

// The answer -999 stands for a missing object. It lies far from the layers compared here, 0 and 5,
// so an icon that was never shown cannot pass for one on layer 0.
int32_t LayerOf(NodeId icon) {
  DisplayObject* o = FindIconObject(icon, 0);
  if (!o) return -999;
  const int32_t layer = IconObjectLayer(o);
  UnlockDisplayList();
  return layer;
}

TEST(DisplayIcon, ARedisplayKeepsTheObjectAndTakesNoTransition) {
  DisplayPiece piece;
  const PigBuilder picture = Square({10, 10, 60, 60}, kRed);
  const uint16_t icon = piece.DisplayIcon("Square", &picture);
  ASSERT_EQ(piece.Open(), 0);
  const NodeId id = piece.Id(icon);
  NodeSetAttr(id, kAttrTransition, 6);
  // The returned number is the sequence number of the show. It is non-zero on success, as 0 is the
  // answer of a failed show.
  const uint16_t first = ShowDisplayIcon(id, 0);
  EXPECT_NE(first, 0);
  const uint32_t object = ObjectIdOf(id);
  ASSERT_NE(object, 0u);
  EXPECT_EQ(GetPendingTransition(), 6);
  EXPECT_EQ(GetPendingTransitionIcon(), id);
  // The show only leaves transition 6 pending under the icon's id; the pixel is read after the
  // screen update, when the change has been drawn.
  UpdateScreen();
  EXPECT_EQ(piece.Pixel(30, 30), kRed);

  const uint16_t again = ShowDisplayIcon(id, kShowReuseSequence);
  EXPECT_EQ(again, first) << "the kept number is reused";
  EXPECT_EQ(ObjectIdOf(id), object) << "not rebuilt";
  EXPECT_EQ(GetPendingTransition(), 0) << "no transition for a re-display";
  // The three numbers show the rule: the flag returns the first number again, while a show without
  // it takes a larger one although the object stays the same.
  const uint16_t third = ShowDisplayIcon(id, 0);
  EXPECT_GT(third, first) << "a new number without bit 0";
  EXPECT_EQ(ObjectIdOf(id), object);
}

TEST(DisplayIcon, AFirstDisplayWithoutTransitionFlushesEarlierChangesUnlessATransitionIsKept) {
  struct Case {
    const char* name;
    uint16_t transition;
    bool keep;
    bool flushed;
  };
  // The earlier icon waits with transition 9. A later icon with 0 or 7 cannot join it, so the
  // earlier square must reach the screen first; with 9 both wait together. In the last case the
  // later icon also has 0, but the keep switch holds the flush back.
  const Case cases[] = {
      {"no transition", 0, false, true},
      {"the same transition", 9, false, false},
      {"another transition", 7, false, true},
      {"a kept transition", 0, true, false},
  };
  for (const Case& c : cases) {
    DisplayPiece piece;
    const PigBuilder earlier = Square({0, 0, 20, 20}, kBlue);
    // The squares do not overlap, so pixel (10, 10) can turn blue only through the earlier icon
    // and tells whether the flush happened.
    const PigBuilder later = Square({100, 100, 120, 120}, kRed);
    const uint16_t a = piece.DisplayIcon("Earlier", &earlier);
    const uint16_t b = piece.DisplayIcon("Later", &later);
    ASSERT_EQ(piece.Open(), 0);
    NodeSetAttr(piece.Id(a), kAttrTransition, 9);
    ShowDisplayIcon(piece.Id(a), 0);  // waits for its transition
    ASSERT_EQ(piece.Pixel(10, 10), kBlack) << c.name << ": waiting for its transition";
    NodeSetAttr(piece.Id(b), kAttrTransition, c.transition);
    if (c.keep) KeepPendingTransition(1);
    ShowDisplayIcon(piece.Id(b), 0);
    EXPECT_EQ(piece.Pixel(10, 10) == kBlue, c.flushed) << c.name;
    // Switches the keeping off again, so that the next case starts from the normal rule.
    KeepPendingTransition(0);
  }
}

TEST(DisplayIcon, TheLayerOverrideIsUsedOnceEvenWhenTheShowFails) {
  DisplayPiece piece;
  const PigBuilder picture = Square({10, 10, 60, 60}, kRed);
  const uint16_t icon = piece.DisplayIcon("Square", &picture);
  const uint16_t empty = piece.DisplayIcon("No picture", nullptr);
  ASSERT_EQ(piece.Open(), 0);
  const NodeId id = piece.Id(icon);
  SetLayerOverride(id, 5);
  ShowDisplayIcon(id, 0);
  EXPECT_EQ(LayerOf(id), 5);
  // Both variables start at 1, so the 0 expected in who has to come from the call and not from the
  // initial value.
  uint32_t who = 1;
  int32_t layer = 1;
  GetLayerOverride(&who, &layer);
  EXPECT_EQ(who, 0u);
  // The erase and the sweep remove the object. Without them the next show would be a re-display
  // that keeps the object already on layer 5, and the icon's own layer would not be tested.
  EraseIconObject(id, 0);
  SweepDisplayObjects(nullptr, 1);
  ShowDisplayIcon(id, 0);
  EXPECT_EQ(LayerOf(id), 0) << "the icon's own layer the next time";

  // This icon has no picture, so its show fails and returns 0. The override must be used up all
  // the same, or it would stay pending after the failure.
  SetLayerOverride(piece.Id(empty), 3);
  EXPECT_EQ(ShowDisplayIcon(piece.Id(empty), 0), 0);
  GetLayerOverride(&who, &layer);
  EXPECT_EQ(who, 0u) << "cleared by the failed show too";
}

TEST(DisplayIcon, MovieIconsNeverGoBelowLayerOneAndLayersStayInSixteenBits) {
  DisplayPiece piece;
  const uint16_t movie = piece.Builder().Movie(piece.Root(), "Movie");
  const PigBuilder picture = Square({0, 0, 5, 5}, kRed);
  const uint16_t display = piece.DisplayIcon("Display", &picture);
  ASSERT_EQ(piece.Open(), 0);
  struct Case {
    uint16_t icon;
    int32_t layer, clamped;
  };
  // Movie icons have a floor of 1, so 0 and -7 both give 1, while a display icon keeps -7. The
  // 16-bit range holds for both kinds: 40000 becomes 32767, and -40000 becomes -32768 for the
  // display icon.
  const Case cases[] = {{movie, 0, 1},     {movie, -7, 1},          {movie, 1, 1},
                        {movie, 2, 2},     {display, 0, 0},         {display, -7, -7},
                        {display, 40000, 32767}, {display, -40000, -32768}, {movie, 40000, 32767}};
  for (const Case& c : cases)
    EXPECT_EQ(ClampIconLayer(piece.Id(c.icon), c.layer), c.clamped) << c.icon << " " << c.layer;
  EXPECT_EQ(GetIconLayer(piece.Id(movie), kPropLayer), 1) << "no layer property";
}

TEST(DisplayIcon, AFailedDisplayReleasesTheSyncPointWaitingForIt) {
  for (uint32_t mode : {1u, 2u}) {
    DisplayPiece piece;
    const uint16_t empty = piece.DisplayIcon("No picture", nullptr);
    ASSERT_EQ(piece.Open(), 0);
    SetPendingSyncPoint(mode, piece.Id(empty));
    // Checked before the show, so that the 0 afterwards is known to come from the failed display.
    // An icon that never appears would otherwise leave the sync point pending.
    ASSERT_EQ(SyncPointPending(static_cast<int32_t>(mode)), 1);
    EXPECT_EQ(ShowDisplayIcon(piece.Id(empty), 0), 0);
    EXPECT_EQ(SyncPointPending(static_cast<int32_t>(mode)), 0) << mode;
  }
}

TEST(DisplayIcon, ATextMemberIsDrawnWhereThePictureStreamReachesIt) {
  DisplayPiece piece;
  PlainTextFake text;
  // Red ground, then the text, then a blue bar over the text's right half.
  PigBuilder b = TextOnRed("MMMMMMMMMMMMMMMMMMMM");
  // This record is appended after the text record and is therefore drawn later. Its left edge, x =
  // 100, is also where the count below divides left from right.
  b.FillFore(kBlue).Rect({100, 0, 200, 60});
  const uint16_t icon = piece.DisplayIcon("Text", &b);
  ASSERT_EQ(piece.Open(), 0);
  ASSERT_NE(ShowDisplayIcon(piece.Id(icon), 0), 0);
  UpdateScreen();
  int blackLeft = 0, blackRight = 0;
  for (int y = 10; y < 30; ++y)
    for (int x = 10; x < 190; ++x) {
      const plat::COLORREF c = piece.Pixel(x, y);
      // The conditional picks one of the two counters itself, not a copy, so the increment goes to
      // the side the black pixel lies on.
      if (c == kBlack) ++(x < 100 ? blackLeft : blackRight);
    }
  EXPECT_GT(blackLeft, 20) << "the text over the red ground";
  EXPECT_EQ(blackRight, 0) << "the blue bar drawn after it covers it";
  // Both points lie at y = 50, below the text rectangle that ends at 40, so they show the bar and
  // the ground without any glyphs.
  EXPECT_EQ(piece.Pixel(150, 50), kBlue);
  EXPECT_EQ(piece.Pixel(50, 50), kRed);
}

// The display triggers (kind 3) an icon's text members stand for go with the icon's object: a re-display
// keeps them, and freeing the erased object removes them (a later display's members add them again).
TEST(DisplayIcon, TheDisplayTriggersGoWithTheIconsObject) {
  DisplayPiece piece;
  PlainTextFake text;
  const PigBuilder b = TextOnRed("value");
  const uint16_t icon = piece.DisplayIcon("Text", &b);
  const uint16_t other = piece.DisplayIcon("Other", &b);
  // The embedded expressions the triggers watch.
  constexpr uint16_t kShownVariable = 21;
  piece.Rig().Variable("x");
  TriggerDependencies onX;
  onX.variables = {"x"};
  // Both icons get properties 21 and 22, each compiled from x and depending on it. The second icon
  // and the second property are the controls for the removal checked at the end.
  for (uint16_t i : {icon, other})
    for (uint16_t p : {kShownVariable, static_cast<uint16_t>(kShownVariable + 1)}) {
      piece.Rig().CompiledProperty(i, p, "x");
      piece.Builder().Dependencies(i, p, onX);
    }
  ASSERT_EQ(piece.Open(), 0);
  const NodeId id = piece.Id(icon);
  for (NodeId shown : {id, piece.Id(other)}) {
    ASSERT_NE(ShowDisplayIcon(shown, 0), 0);
    ASSERT_EQ(AddTrigger(kTriggerDisplay, shown, kShownVariable, 0, 0), 1);
  }
  // This trigger belongs to the same icon but is of another kind, and it uses property 22 so that
  // HasTrigger can tell it from the display trigger on 21.
  ASSERT_EQ(AddTrigger(kTriggerResponse, id, kShownVariable + 1, 0, 0), 1);

  ASSERT_NE(ShowDisplayIcon(id, 0), 0);
  // A sweep right after the re-display shows that sweeping alone removes no triggers; the object
  // has to be erased first.
  SweepDisplayObjects(nullptr, 1);
  EXPECT_EQ(HasTrigger(id, kShownVariable, 0), 1) << "a re-display keeps its object and them";

  EraseIconObject(id, 0);
  SweepDisplayObjects(nullptr, 1);
  EXPECT_EQ(HasTrigger(id, kShownVariable, 0), 0) << "gone with the last object";
  EXPECT_EQ(HasTrigger(id, kShownVariable + 1, 0), 1) << "a trigger of another kind stays";
  EXPECT_EQ(HasTrigger(piece.Id(other), kShownVariable, 0), 1) << "another icon's stay";
}

TEST(DisplayIcon, AHitLandsOnWhatThePictureDrawsNotOnItsTransparentPart) {
  DisplayPiece piece;
  PigBuilder b({0, 0, 100, 100});
  b.FillFore(kRed).Rect({0, 0, 30, 30}).Oval({60, 60, 100, 100});
  const uint16_t icon = piece.DisplayIcon("Shapes", &b);
  ASSERT_EQ(piece.Open(), 0);
  const NodeId id = piece.Id(icon);
  ASSERT_NE(ShowDisplayIcon(id, 0), 0);
  struct Case {
    int x, y;
    int32_t answer;
  };
  // An answer of -1 is a hit and 0 a miss. (15, 15) is in the rectangle and (80, 80) at the oval's
  // centre. (50, 50) and (95, 5) are within the picture's bounds but on nothing drawn, and (150,
  // 150) is outside the picture.
  const Case cases[] = {{15, 15, -1}, {80, 80, -1}, {50, 50, 0}, {95, 5, 0}, {150, 150, 0}};
  for (const Case& c : cases) {
    DisplayObject* o = FindIconObject(id, 0);
    ASSERT_NE(o, nullptr);
    ObjectParams p;
    p.x = c.x;
    p.y = c.y;
    EXPECT_EQ(SendObjectMessage(o, kMsgHitTest, &p), c.answer) << c.x << "," << c.y;
    if (c.answer) {
      EXPECT_EQ(p.id, ObjectId(o));
    }
    // The unlock comes after the id has been compared, because ObjectId still reads the object.
    // Each case finds and locks anew.
    UnlockDisplayList();
  }
}

// Records are written in the header's origin rectangle; the picture stands at its placement.
TEST(DisplayIcon, RecordsLandWhereTheOriginRectangleMeetsThePlacement) {
  DisplayPiece piece;
  PigBuilder b({100, 100, 140, 140});
  // The origin rectangle starts at (0, 0) and the placement at (100, 100), so records move by 100
  // both ways and the square lands on (100, 100, 120, 120).
  b.Origin({0, 0, 40, 40}).FrameOff().FillFore(kRed).Rect({0, 0, 20, 20});
  const uint16_t icon = piece.DisplayIcon("Moved records", &b);
  ASSERT_EQ(piece.Open(), 0);
  const NodeId id = piece.Id(icon);
  ASSERT_NE(ShowDisplayIcon(id, 0), 0);
  UpdateScreen();
  EXPECT_EQ(piece.Pixel(110, 110), kRed);
  // (10, 10) would be red if the records were drawn unshifted. (130, 130) is inside the placement
  // but past the square's edge at 120.
  EXPECT_NE(piece.Pixel(10, 10), kRed);
  EXPECT_NE(piece.Pixel(130, 130), kRed);
  struct Case {
    int x, y;
    int32_t answer;
  };
  // Hit tests must apply the same shift as drawing, so the three points give the same picture of
  // hit and miss as the pixels above.
  for (const Case& c : {Case{110, 110, -1}, Case{130, 130, 0}, Case{10, 10, 0}}) {
    DisplayObject* o = FindIconObject(id, 0);
    ASSERT_NE(o, nullptr);
    ObjectParams p;
    p.x = c.x;
    p.y = c.y;
    EXPECT_EQ(SendObjectMessage(o, kMsgHitTest, &p), c.answer) << c.x << "," << c.y;
    UnlockDisplayList();
  }
}

TEST(DisplayIcon, APlacedIconMovesToItsStoredPositionAndAFixedOneStays) {
  DisplayPiece piece;
  const PigBuilder picture = Square({10, 10, 50, 30}, kRed);
  const uint16_t fixed = piece.DisplayIcon("Fixed", &picture);
  const uint16_t placed = piece.DisplayIcon("Placed", &picture);
  ASSERT_EQ(piece.Open(), 0);
  // Both icons use the same picture, so only this attribute and the stored point can make them
  // differ. The 40 by 20 square should move from (10, 10) to (200, 100) and cover (200, 100, 240,
  // 120).
  NodeSetAttr(piece.Id(placed), kAttrPositioning, 1);
  const int32_t at[2] = {200, 100};
  ASSERT_EQ(NodeSetPointProp(piece.Id(placed), kPropPosition, at), 0);
  ShowDisplayIcon(piece.Id(fixed), 0);
  ShowDisplayIcon(piece.Id(placed), 0);
  plat::RECT r{};
  ASSERT_TRUE(GetIconObjectRect(piece.Id(fixed), 0, &r));
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 10);
  ASSERT_TRUE(GetIconObjectRect(piece.Id(placed), 0, &r));
  EXPECT_EQ(r.left, 200) << "top-left at the stored position";
  EXPECT_EQ(r.top, 100);
  UpdateScreen();
  // The object's rectangle and its drawing are checked separately: (210, 110) lies in the moved
  // square only, (20, 20) in the fixed one only.
  EXPECT_EQ(piece.Pixel(210, 110), kRed) << "the picture drawn where the object went";
  EXPECT_EQ(piece.Pixel(20, 20) == kRed, true) << "the fixed one";
}

}  // namespace
}  // namespace q7test
