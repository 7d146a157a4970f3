// Text members of a display: hot text by click, double click and the pointer (highlighted while pressed,
// the link followed through the navigation stand-in), the clicked word variables, and embedded values that
// follow a variable only with the icon's update option.
#include "display/textobj.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/dispicon.h"
#include "display/groupobj.h"
#include "display/iconobj.h"
#include "display/objinput.h"
#include "expr/eval.h"
#include "expr/sysvar.h"
#include "expr/var.h"
#include "tests/support/display_piece.h"
#include "tests/support/text_fake.h"

namespace q7test {
namespace {

// "chapter", characters [7, 14) of "Go to  chapter two", is hot text of style 3; the rest is style 2.
constexpr uint16_t kHotFrom = 7, kHotTo = 14;
uint32_t g_hotAttributes = 0;
uint16_t g_hotActivation = 0;
std::vector<std::string> g_followed;

class TextMember : public ::testing::Test {
 protected:
  void SetUp() override { g_followed.clear(); }
  // After the text subsystem's start-up, which fills the style entries with the real ones.
  static void FakeHotStyles() {
    TextServices& t = Text();
    // The range is half open: characters 7 to 13 answer style 3, while 6 and 14 already answer 2.
    t.EditLineStyleAt = [](EditRecord*, uint16_t ch) -> uint16_t { return ch >= kHotFrom && ch < kHotTo ? 3 : 2; };
    t.EditHotRange = [](EditRecord*, uint16_t ch, uint16_t* start, uint16_t* end) -> int32_t {
      if (ch < kHotFrom || ch >= kHotTo) return 0;
      *start = kHotFrom;
      *end = kHotTo;
      return 1;
    };
    // Only style 3 reports attributes and an activation, so a click on style 2 finds no hot text,
    // whatever the globals hold.
    t.StyleAttributeMask = [](uint16_t style, uint16_t) -> uint32_t { return style == 3 ? g_hotAttributes : 0; };
    t.StyleOptionWord = [](uint16_t style, uint16_t) -> uint16_t { return style == 3 ? g_hotActivation : 0; };
    // Packs the range into the first two link bytes, and NavigateTo below turns them back into
    // text: 7 and 14 become "7-14". Each offset has to fit in one byte.
    t.LinkInfoAtText = [](uint32_t, EditRecord*, int32_t start, int32_t end, uint8_t* link) -> int32_t {
      link[0] = static_cast<uint8_t>(start);
      link[1] = static_cast<uint8_t>(end);
      return 1;
    };
    TextLinks().NavigateTo = [](uint32_t, const uint8_t* link) {
      g_followed.push_back(std::to_string(link[0]) + "-" + std::to_string(link[1]));
    };
  }
  void TearDown() override { TextLinks() = TextObjectLinks{}; }

  // A display whose one text member lies at (10, 10).
  void Show(const char* chars) {
    PigBuilder b({0, 0, 300, 60});
    StoredTextSpec spec = PlainStoredText(chars);
    spec.view = {10, 10, 290, 50};
    spec.dest = spec.view;
    b.Text({10, 10, 290, 50}, spec);
    icon_ = piece_.DisplayIcon("Hot", &b);
    ASSERT_EQ(piece_.Open(), 0);
    FakeHotStyles();
    ASSERT_NE(ShowDisplayIcon(piece_.Id(icon_), 0), 0);
  }
  // Sends a message to the text member (the first member of the icon's object).
  int32_t ToText(uint16_t message, ObjectParams* p) {
    // Each successful find is paired with UnlockDisplayList at the end; the early return, with no
    // object found, skips it. The -99 stands apart from the 0 and 1 the tests look for.
    DisplayObject* o = FindIconObject(piece_.Id(icon_), 0);
    if (!o) return -99;
    RecordList* members = GroupMembers(o);
    RecordListLock(members);
    const int32_t answer = SendObjectMessage(AsObject(RecordListFirst(members)), message, p);
    RecordListUnlock(members);
    UnlockDisplayList();
    return answer;
  }
  // The mouse as the mouse tracking hands it to the display's object (the double-click flag included).
  int32_t Mouse(uint16_t message, int x, int y, uint32_t clicks = 0) {
    return SendPointerMessage(piece_.Id(icon_), 0, message, x, y, clicks);
  }
  // Reads a 32-bit little-endian field straight from the member's stored record, copying it out
  // before the locks are released. The display must already be shown, as the object is used
  // without a null check.
  uint32_t Word(size_t offset) {
    DisplayObject* o = FindIconObject(piece_.Id(icon_), 0);
    RecordList* members = GroupMembers(o);
    RecordListLock(members);
    const uint32_t v = LoadU32LE(RecordListFirst(members) + offset);
    RecordListUnlock(members);
    UnlockDisplayList();
    return v;
  }
  // Converts the value to a string first, so a numeric variable compares as text too, such as "1"
  // for LineClicked. The characters are copied before the value is unlocked and freed; a null text
  // gives "".
  std::string SysVar(const char* name) {
    Value v{};
    GetSysVarValue(0, SysVarIdByName(name), 0, &v);
    ConvertValue(&v, kValueString);
    const char* text = LockValueText(&v);
    std::string out = text ? text : "";
    UnlockValueText(&v);
    FreeValue(&v);
    return out;
  }
  // x of the middle of a character of the text's first line.
  static int CharX(int index) {
    // Must equal the text given to Show, and the 10 is the member's left edge. With the two spaces
    // after "to", index 3 is the "t" of "to" and index 8 the "h" of "chapter".
    const char* line = "Go to  chapter two";
    return 10 + (PlainTextFake::CharLeft(line, index) + PlainTextFake::CharLeft(line, index + 1)) / 2;
  }

  DisplayPiece piece_;
  PlainTextFake text_;
  uint16_t icon_ = 0;
  ScopedServices<TextServices> saved_{Text()};
};

// Activation 0 takes only a single click, 1 only a double click, and 2 neither. Without the
// highlight bit the link is followed at the press itself, so no mouse-up is sent.
TEST_F(TextMember, HotTextReactsOnlyToItsOwnKindOfClick) {
  struct Case {
    uint16_t activation;
    uint32_t clicks;
    bool taken;
  };
  const Case cases[] = {{0, 0, true}, {0, 1, false}, {1, 1, true}, {1, 0, false}, {2, 0, false}, {2, 1, false}};
  Show("Go to  chapter two");
  g_hotAttributes = kStyleBitHotText;
  for (const Case& c : cases) {
    g_followed.clear();
    g_hotActivation = c.activation;
    const int32_t answer = Mouse(kMsgMouseDown, CharX(8), 15, c.clicks);
    EXPECT_EQ(answer == 1, c.taken) << c.activation << " " << c.clicks;
    EXPECT_EQ(g_followed.size(), c.taken ? 1u : 0u) << c.activation << " " << c.clicks;
    if (c.taken) {
      EXPECT_EQ(g_followed[0], "7-14");
      EXPECT_EQ(SysVar("HotTextClicked"), "chapter");
    }
  }
  // A click that is not taken still updates the clicked word and line.
  g_followed.clear();
  g_hotActivation = 0;
  EXPECT_EQ(Mouse(kMsgMouseDown, CharX(3), 15), 0) << "plain text takes no click";
  EXPECT_TRUE(g_followed.empty());
  EXPECT_EQ(SysVar("WordClicked"), "to");
  EXPECT_EQ(SysVar("LineClicked"), "1");
}

// With the highlight bit set, the press only starts tracking and the link waits for the release.
// Tracking outlasts a drag off the text, which is why moving back from character 1 to 10
// highlights it again.
TEST_F(TextMember, PressedHotTextIsHighlightedAndFollowedOnlyWhenReleasedOverIt) {
  Show("Go to  chapter two");
  g_hotAttributes = kStyleBitHotText | kStyleBitHighlight;
  g_hotActivation = 0;
  // Sampled before the press, so the same pixel can show both the inversion and its exact undoing.
  const plat::COLORREF before = piece_.Pixel(CharX(8), 12);
  ASSERT_EQ(Mouse(kMsgMouseDown, CharX(8), 15), 1);
  EXPECT_TRUE(g_followed.empty()) << "not at the press";
  EXPECT_EQ(Word(kTextTracking), 1u);
  EXPECT_EQ(Word(kTextHighlighted), 1u);
  EXPECT_NE(piece_.Pixel(CharX(8), 12), before) << "inverted on the screen";
  Mouse(kMsgMouseMoved, CharX(1), 15);
  EXPECT_EQ(Word(kTextHighlighted), 0u) << "dragged off";
  EXPECT_EQ(piece_.Pixel(CharX(8), 12), before);
  Mouse(kMsgMouseUp, CharX(1), 15);
  EXPECT_TRUE(g_followed.empty()) << "released outside";
  EXPECT_EQ(Word(kTextTracking), 0u);

  ASSERT_EQ(Mouse(kMsgMouseDown, CharX(8), 15), 1);
  Mouse(kMsgMouseMoved, CharX(1), 15);
  Mouse(kMsgMouseMoved, CharX(10), 15);
  EXPECT_EQ(Word(kTextHighlighted), 1u) << "back over it";
  Mouse(kMsgMouseUp, CharX(10), 15);
  EXPECT_EQ(g_followed, std::vector<std::string>{"7-14"});
  EXPECT_EQ(Word(kTextHighlighted), 0u);
  EXPECT_EQ(piece_.Pixel(CharX(8), 12), before);
}

TEST_F(TextMember, RolloverHotTextFiresOncePerEntryOfThePointer) {
  Show("Go to  chapter two");
  g_hotAttributes = kStyleBitHotText;
  g_hotActivation = 2;
  // One pass of the pointer tracking: the objects under the pointer are asked with message 47.
  auto pass = [&](int x) {
    // The clear and the reset enclose the message as one pass, so whether the pointer has stayed
    // is judged from one pass to the next. Characters 7, 8 and 12 share one entry; character 1
    // lies outside, so 9 counts as a second.
    ClearHotTextOver();
    ObjectParams p;
    p.x = x;
    p.y = 15;
    ToText(kMsgPointOver, &p);
    ResetHotTextCursor();
  };
  pass(CharX(7));
  pass(CharX(8));
  pass(CharX(12));
  EXPECT_EQ(g_followed.size(), 1u) << "once while it stays over the hot text";
  pass(CharX(1));
  pass(CharX(9));
  EXPECT_EQ(g_followed.size(), 2u) << "again after leaving";
}

TEST(TextMemberValues, EmbeddedValuesFollowAVariableOnlyWithTheUpdateOption) {
  for (bool update : {true, false}) {
    DisplayPiece piece;
    PlainTextFake text;
    Bytes zero(16, 0);
    zero[1] = 1;
    const uint16_t x = piece.Builder().Variable("x", zero);
    PigBuilder b({0, 0, 200, 40});
    StoredTextSpec spec = PlainStoredText("Score: #");
    // The run covers character 7, the "#", and ties it to property 1600, which is compiled below
    // as the expression "x".
    spec.runs.push_back({7, 8, 1600, 4});
    b.Text({0, 0, 200, 40}, spec);
    const uint16_t icon = piece.DisplayIcon("Score", &b);
    piece.Rig().CompiledProperty(icon, 1600, "x");
    struct Trigger {
      int32_t kind;
      uint32_t icon;
      int32_t property;
    };
    static std::vector<Trigger> triggers;
    triggers.clear();
    ASSERT_EQ(piece.Open(), 0);
    // Set before the icon is shown, because showing it is what registers the trigger.
    Engine().AddTrigger = [](int32_t kind, uint32_t on, int32_t property, int32_t, int32_t) -> int32_t {
      triggers.push_back({kind, on, property});
      return 1;
    };
    const NodeId id = piece.Id(icon);
    NodeSetAttr(id, kAttrUpdateEmbedded, update ? 1 : 0);
    ASSERT_EQ(SetVariableInteger(id, x, 0, 5), 1);
    ASSERT_NE(ShowDisplayIcon(id, 0), 0);
    // Reads the text back from the member's edit record rather than from the screen. The zeroed
    // buffer ends the string for texts of up to 63 characters.
    auto shown = [&] {
      DisplayObject* o = FindIconObject(id, 0);
      RecordList* members = GroupMembers(o);
      RecordListLock(members);
      EditRecord* edit = TextObjectEdit(AsObject(RecordListFirst(members)));
      char buffer[64] = {};
      Text().EditCopyTextToBuffer(edit, 0, Text().EditTextLength(edit), buffer);
      RecordListUnlock(members);
      UnlockDisplayList();
      return std::string(buffer);
    };
    EXPECT_EQ(shown(), "Score: 5");
    // Without the update option no trigger is registered, so the loop below runs zero times and
    // the text keeps the 5 it was shown with, though x is now 9.
    ASSERT_EQ(triggers.size(), update ? 1u : 0u);
    ASSERT_EQ(SetVariableInteger(id, x, 0, 9), 1);
    // What the trigger list does when the variable changes: the display's trigger fires.
    for (const Trigger& t : triggers) {
      EXPECT_EQ(t.kind, kTriggerKindDisplay);
      EXPECT_EQ(t.icon, id);
      EXPECT_EQ(t.property, 1600);
      DisplayTriggerFired(t.icon, static_cast<uint16_t>(t.property), 0);
    }
    EXPECT_EQ(shown(), update ? "Score: 9" : "Score: 5") << update;
  }
}

}  // namespace
}  // namespace q7test
