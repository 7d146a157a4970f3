// The text-entry field on the rig with the real display and text behind it: the box and its clamps, the
// character rules (the maximum with and without a selection, judging when full, forced capitals, the
// one-line height limit, double-byte pairs counted once), the end keys, a field made while the engine is
// stopped, and the copy, cut and paste functions.
#include "engine/entryfield.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/str_w.h"
#include "display/buttondraw.h"
#include "display/displist.h"
#include "display/dsequence.h"
#include "display/iconobj.h"
#include "display/dobject.h"
#include "display/objinput.h"
#include "display/prewstate.h"
#include "engine/exbrdata.h"
#include "engine/inputq.h"
#include "engine/kernel.h"
#include "engine/response.h"
#include "engine/services.h"
#include "expr/var.h"
#include "platform/text.h"
#include "platform/window.h"
#include "tests/support/display_piece.h"

namespace q7test {
namespace {

// Left, top, right and bottom, a box 200 wide and 60 high. It applies wherever no expression
// replaces a part of it.
constexpr std::array<int16_t, 4> kBox = {100, 100, 300, 160};

// An interaction "Q" whose text-entry responses (exit branch) set took to their number, from 1.
class EntryField {
 public:
  // Builds the piece but does not open it, so a test can still add responses, properties and
  // attributes, which have to be in place before Open().
  EntryField() {
    rig().Variable("took");
    root_ = piece_.Root();
    q_ = b().Interaction(root_, "Q");
    b().EntryBox(q_, kBox);
  }
  // Both settings are global and outlive the object. Without the reset, the double-byte test would
  // change how later tests read their characters.
  ~EntryField() {
    DoubleByteFlag = 0;
    plat::test::SetActiveCodePage(1252);
  }
  EngineRig& rig() { return piece_.Rig(); }
  PieceBuilder& b() { return piece_.Builder(); }
  // Each response gets a calculation that sets took to its number, so took tells which pattern
  // matched, and 0 means that none has been taken.
  void Answers(const std::vector<std::string>& patterns) {
    for (size_t i = 0; i < patterns.size(); ++i) {
      const uint16_t r = b().TextEntryResponse(q_, patterns[i].c_str());
      rig().CalcIcon(r, ("Took " + std::to_string(i + 1)).c_str(), "took := " + std::to_string(i + 1));
    }
  }
  // The ASSERTs return from this function only, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop their own test as well.
  void Open() {
    ASSERT_EQ(piece_.Open(), 0);
    InstallDisplayListServices();
    InstallObjectInputServices();
    InstallPresentationStateServices();
    InstallButtonObjectServices();
    InstallEntryFieldServices();
    plat::SetActiveWindow(rig().window());
    // Runs the piece until it has nothing left to do, which is when it waits at Q.
    rig().PumpUntilQuiet();
    // The rig entered Q before the display's objects were installed here: the field is made as Q's activation
    // makes it.
    if (!Display().IconObjectExists(Q(), kSubIdEntryField)) CreateEntryField(Q());
    ActivateEntryField(Q(), true, true);
    ASSERT_EQ(Display().IconObjectExists(Q(), kSubIdEntryField), 1) << "the field shows while Q waits";
  }
  uint32_t Q() const { return piece_.Id(q_); }
  // Handles each key before the next is posted, so a test sees the rules applied one key at a
  // time. The unsigned char keeps bytes from 0x80 up from turning into negative codes.
  void Type(const std::string& keys) {
    for (unsigned char c : keys) {
      PostKeyCode(c);
      rig().PumpUntilQuiet();
    }
  }
  // Posts the bytes as character events and pumps once at the end, so both bytes of a double-byte
  // character are already queued when the first is handled.
  void TypeCharacters(const std::string& bytes) {
    for (unsigned char c : bytes) {
      InputEvent e;
      e.kind = kInputChar;
      e.code = c;
      e.character = c;
      PostInputEvent(&e);
    }
    rig().PumpUntilQuiet();
  }
  void Return() {
    PostKeyCode(13);
    rig().PumpUntilQuiet();
  }
  // The field's own text, which is apart from the icon's entry text that GetIconEntryText reads.
  std::string Text() {
    char buffer[512] = {};
    GetEntryFieldText(Q(), buffer, sizeof buffer);
    return buffer;
  }
  // Reads a 32-bit value at a byte offset in the field's record. A missing field also gives 0, so
  // tests expecting 0 check separately that the field exists. Only a successful find is followed
  // by the unlock.
  uint32_t Word(size_t at) {
    DisplayObject* o = Display().FindIconObject(Q(), kSubIdEntryField);
    if (!o) return 0;
    const uint32_t w = LoadU32LE(ObjectBytes(o) + at);
    Display().UnlockDisplayList();
    return w;
  }
  std::string Took() { return rig().Var("took"); }

  DisplayPiece piece_;
  uint16_t root_ = 0, q_ = 0;
};

TEST(EntryField, TheBoxFollowsItsExpressionsWithinTheAreaBounds) {
  struct Case {
    const char* name;
    const char *x, *y, *width, *height;
    plat::RECT box;
  };
  // At the far left, -32768 + 100 is still below -1000, so both edges stop there: the right edge
  // is taken from the unclamped left. In the last case 2147483647 keeps its low half, -1; as a
  // width that is raised to 5, giving a right edge of -1 + 5 = 4.
  const Case cases[] = {
      {"stored box", nullptr, nullptr, nullptr, nullptr, {100, 100, 300, 160}},
      {"each expression", "10", "20", "30", "40", {10, 20, 40, 60}},
      {"a width below 5 is 5", nullptr, nullptr, "2", nullptr, {100, 100, 105, 160}},
      {"a negative width is 5", nullptr, nullptr, "-50", nullptr, {100, 100, 105, 160}},
      {"huge coordinates stop at 9000", "8990", "30000", "32767", "32767", {8990, 9000, 9000, 9000}},
      {"far left stops at -1000", "-32768", "-5000", "100", "100", {-1000, -1000, -1000, -1000}},
      {"a value past 16 bits keeps its low half", "2147483647", "0", "2147483647", "10", {-1, 0, 4, 10}},
  };
  for (const Case& c : cases) {
    EntryField t;
    const uint16_t q = t.q_;
    // A null expression sets no property, so that part of the box comes from kBox.
    if (c.x) t.rig().CompiledProperty(q, kPropEntryX, c.x);
    if (c.y) t.rig().CompiledProperty(q, kPropEntryY, c.y);
    if (c.width) t.rig().CompiledProperty(q, kPropEntryWidth, c.width);
    if (c.height) t.rig().CompiledProperty(q, kPropEntryHeight, c.height);
    // Opens the piece alone, without the field or the display services, since EntryFieldBox works
    // the box out from the icon.
    ASSERT_EQ(t.piece_.Open(), 0) << c.name;
    const plat::RECT r = EntryFieldBox(t.Q());
    EXPECT_EQ(r.left, c.box.left) << c.name;
    EXPECT_EQ(r.top, c.box.top) << c.name;
    EXPECT_EQ(r.right, c.box.right) << c.name;
    EXPECT_EQ(r.bottom, c.box.bottom) << c.name;
  }
}

TEST(EntryField, TypedTextIsJudgedOnReturnAndKeptAsTheEntryText) {
  EntryField t;
  t.Answers({"cat", "dog"});
  ASSERT_NO_FATAL_FAILURE(t.Open());
  t.Type("dog");
  EXPECT_EQ(t.Text(), "dog");
  EXPECT_EQ(t.Took(), "0") << "nothing is judged before Return";
  t.Return();
  // "dog" is the second pattern, so its calculation sets 2.
  EXPECT_EQ(t.Took(), "2");
}

TEST(EntryField, CharacterRules) {
  struct Case {
    const char* name;
    int32_t maximum;  // 0: no maximum expression
    bool judgeWhenFull, forceCaps, selectAllFirst;
    const char* typed;
    const char* text;  // the field's text after typing
    const char* took;
  };
  // The only pattern is "abc", so took becomes 1 only if exactly that text is judged. In the case
  // judged when full this happens at the third character, with no Return typed.
  const Case cases[] = {
      {"a fourth character is refused at the maximum 3", 3, false, false, false, "abcd", "abc", "0"},
      {"a selection is replaced even at the maximum", 3, false, false, true, "x", "x", "0"},
      {"Backspace still works at the maximum", 3, false, false, false, "abc\b", "ab", "0"},
      {"judged at once when full (the field stays with its text)", 3, true, false, false, "abc", "abc", "1"},
      {"not judged before it is full", 3, true, false, false, "ab", "ab", "0"},
      {"forced capitals change letters only", 0, false, true, false, "a1b", "A1B", "0"},
      {"Tab is not typed", 0, false, false, false, "a\tb", "ab", "0"},
  };
  for (const Case& c : cases) {
    EntryField t;
    t.Answers({"abc"});
    // The maximum is an expression compiled into the icon, so it is given as text before the piece
    // opens.
    if (c.maximum) t.rig().CompiledProperty(t.q_, kPropEntryMaxChars, std::to_string(c.maximum));
    if (c.judgeWhenFull) t.b().SetAttribute(t.q_, kAttrJudgeWhenFull, 1);
    ASSERT_NO_FATAL_FAILURE(t.Open()) << c.name;
    // Forced capitals are set on the icon of the open piece, unlike the maximum and the attribute
    // above.
    if (c.forceCaps) SetIconForceCaps(t.Q(), 1);
    if (c.selectAllFirst) {
      t.Type("abc");
      ASSERT_EQ(t.Text(), "abc") << c.name;
      // Selects the three characters already there. The field is full, so "x" can get in only by
      // replacing them.
      ASSERT_EQ(ActivateEntryField(t.Q(), false, true), 1) << c.name;
    }
    t.Type(c.typed);
    EXPECT_EQ(t.Text(), c.text) << c.name;
    EXPECT_EQ(t.Took(), c.took) << c.name;
  }
}

TEST(EntryField, DoubleBytePairsCountOnceAndKeepTheirTrailBytes) {
  struct Case {
    const char* name;
    int32_t maximum;
    bool forceCaps;
    std::string typed, text;
  };
  // 0x82 0x61 is one character whose trail byte is the code of 'a'.
  const Case cases[] = {
      {"two pairs and a letter fill the maximum 3", 3, false, "\x82\x60\x82\x61" "ab", "\x82\x60\x82\x61" "a"},
      {"a pair at the maximum is refused whole", 2, false, "ab\x82\x60", "ab"},
      {"forced capitals leave a trail byte alone", 0, true, "\x82\x61" "a", "\x82\x61" "A"},
  };
  // In the first case two pairs and "a" make 3 characters in 5 bytes, so "b" is refused. In the
  // second, "ab" fills the maximum and both bytes of the pair are dropped; taking just one would
  // leave half a character. In the third only the single "a" becomes a capital.
  for (const Case& c : cases) {
    EntryField t;
    t.Answers({"x"});
    if (c.maximum) t.rig().CompiledProperty(t.q_, kPropEntryMaxChars, std::to_string(c.maximum));
    // Code page 932 is Shift-JIS, where 0x82 starts a two-byte character. It is set together with
    // the flag before the field is made, and the destructor puts both back.
    ASSERT_TRUE(plat::test::SetActiveCodePage(932));
    DoubleByteFlag = 1;
    ASSERT_NO_FATAL_FAILURE(t.Open()) << c.name;
    if (c.forceCaps) SetIconForceCaps(t.Q(), 1);
    t.TypeCharacters(c.typed);
    EXPECT_EQ(t.Text(), c.text) << c.name;
  }
}

TEST(EntryField, AOneLineBoxRefusesACharacterThatWouldWrap) {
  EntryField t;
  t.Answers({"x"});
  // A narrow box lower than a line: the field makes it a line and two pixels high.
  t.rig().CompiledProperty(t.q_, kPropEntryWidth, "60");
  t.rig().CompiledProperty(t.q_, kPropEntryHeight, "1");
  ASSERT_NO_FATAL_FAILURE(t.Open());
  // The height of a line depends on the font, so it is read from the field and not written down as
  // a number.
  const int32_t line = static_cast<int32_t>(t.Word(kEntryLineHeight));
  plat::RECT box{};
  ASSERT_EQ(Display().GetIconObjectRect(t.Q(), kSubIdEntryField, &box), 1);
  // The height of 1 was raised to one line and two pixels.
  EXPECT_EQ(box.bottom - box.top, line + 2);
  // Far more than a width of 60 can hold, so the limit is met somewhere on the way whatever the
  // font.
  t.Type(std::string(40, 'w'));
  const std::string one = t.Text();
  EXPECT_FALSE(one.empty());
  EXPECT_LT(one.size(), 40u) << "the characters that would wrap were taken back";
  t.Type("w");
  // The line is already full, so one more character changes nothing.
  EXPECT_EQ(t.Text(), one);
}

TEST(EntryField, EndKeysComeFromTheKeyList) {
  struct Case {
    const char* name;
    const char* keys;  // null: no key list
    const char* preset;
    const char* typed;
    const char* text;  // the text the entry was judged with, or is left with
    bool judged;
  };
  // With "?" the "a" ends the entry without being added, so the preset text is what gets judged.
  // With "F1" alone in the list, Return no longer ends the entry; the null text is not compared.
  const Case cases[] = {
      {"Return without a key list", nullptr, "", "ab\r", "ab", true},
      {"any key ends the entry and is not typed", "?", "pre", "a", "pre", true},
      {"a named key list has no Return", "F1", "", "ab\r", nullptr, false},
  };
  for (const Case& c : cases) {
    EntryField t;
    // The pattern takes whatever was entered, so took is 1 as soon as the entry is judged at all.
    t.Answers({"*"});
    if (c.keys) t.b().EntryKeys(t.q_, c.keys);
    ASSERT_NO_FATAL_FAILURE(t.Open()) << c.name;
    // Done after Open(), when the field exists; the cases with an empty preset leave it as it was
    // made.
    if (*c.preset) SetEntryText(t.Q(), c.preset);
    t.Type(c.typed);
    if (c.judged) {
      EXPECT_EQ(t.Took(), "1") << c.name;
      // The pointer may be null, and one that is not has to be handed back with
      // ReleaseIconEntryText after use.
      const char* entry = GetIconEntryText(t.Q());
      EXPECT_EQ(std::string(entry ? entry : ""), c.text) << c.name;
      if (entry) ReleaseIconEntryText(t.Q(), entry);
    } else {
      EXPECT_EQ(t.Took(), "0") << c.name;
      EXPECT_EQ(Display().IconObjectExists(t.Q(), kSubIdEntryField), 1) << c.name;
    }
  }
}

// Once the answer has left the interaction, the field with its text stays on screen, inactive and without its
// marker, as a display of its own: a live sequence number, erased with its range like any other display.
TEST(EntryField, AFieldLeftOnScreenIsErasedWithItsSequenceRange) {
  EntryField t;
  t.Answers({"dog"});
  t.b().SetAttribute(t.q_, kAttrEntryMarker, 1);
  ASSERT_NO_FATAL_FAILURE(t.Open());
  // Gives -1 when there is no field, so that a missing one is not taken for a waiting one, whose
  // number is 0.
  const auto sequence = [&]() -> int32_t {
    DisplayObject* o = Display().FindIconObject(t.Q(), kSubIdEntryField);
    if (!o) return -1;
    const int32_t s = IconObjectSequence(o);
    Display().UnlockDisplayList();
    return s;
  };
  EXPECT_EQ(t.Word(kEntryMarker), 1u);
  EXPECT_EQ(sequence(), 0) << "a waiting field belongs to no range";
  t.Type("dog");
  t.Return();
  ASSERT_EQ(t.Took(), "1");
  ASSERT_EQ(Display().IconObjectExists(t.Q(), kSubIdEntryField), 1) << "the answer stays on screen";
  EXPECT_EQ(t.Text(), "dog");
  EXPECT_EQ(t.Word(kEntryActive), 0u);
  EXPECT_EQ(t.Word(kEntryMarker), 0u);
  const int32_t kept = sequence();
  EXPECT_GT(kept, 0);
  // The number was really handed out by the counter and not just set to something above 0.
  EXPECT_LT(kept, PeekSequenceNumber());
  DisplayObject* o = Display().FindIconObject(t.Q(), kSubIdEntryField);
  ASSERT_NE(o, nullptr);
  // Together with the live number this is what lets the range erase below take the field.
  EXPECT_EQ(IconObjectAutoErase(o), 1u);
  // Unlocks what FindIconObject locked, before the erase changes the list.
  Display().UnlockDisplayList();
  EraseSequenceRange(kept, kept);
  EXPECT_EQ(Display().IconObjectExists(t.Q(), kSubIdEntryField), 0) << "erased with its range";
}

TEST(EntryField, AFieldMadeWhileStoppedIsInactiveWithItsOutline) {
  EntryField t;
  t.Answers({"x"});
  ASSERT_NO_FATAL_FAILURE(t.Open());
  EXPECT_EQ(t.Word(kEntryActive), 1u);
  EXPECT_EQ(t.Word(kEntryOutline), 0u);
  // Removes the active field first, so that the next call has to make a new one.
  Display().EraseIconObject(t.Q(), kSubIdEntryField);
  Engine().KernelStoppedFlag = 1;
  CreateEntryField(t.Q());
  // The flag is set only while the field is made. The engine runs again for the checks below, so
  // what refuses the mouse and the keys is the field's own inactive state.
  Engine().KernelStoppedFlag = 0;
  ASSERT_EQ(Display().IconObjectExists(t.Q(), kSubIdEntryField), 1);
  EXPECT_EQ(t.Word(kEntryActive), 0u);
  EXPECT_EQ(t.Word(kEntryOutline), 1u);
  // The point lies inside kBox, so the press is not refused for missing the field.
  EXPECT_EQ(Display().SendPointerMessage(t.Q(), kSubIdEntryField, kMsgMouseDown, 150, 110, 0), 0)
      << "an inactive field ignores the mouse";
  t.Type("ab");
  EXPECT_EQ(t.Text(), "") << "nor does it take typing";
}

TEST(EntryField, CopyCutAndPasteActOnTheCurrentInteractionsField) {
  EntryField t;
  t.Answers({"x"});
  ASSERT_NO_FATAL_FAILURE(t.Open());
  t.Type("hello");
  ActivateEntryField(t.Q(), false, true);  // all selected
  // A copy leaves the text and its selection in place, so the cut that follows still has "hello"
  // selected.
  EXPECT_EQ(TextCopySysFunc(0, nullptr), 0);
  EXPECT_EQ(t.Text(), "hello");
  EXPECT_EQ(TextCutSysFunc(0, nullptr), 0);
  EXPECT_EQ(t.Text(), "");
  const char* entry = GetIconEntryText(t.Q());
  // A null pointer would show up as "?", so this tells a stored empty text from none at all.
  EXPECT_EQ(std::string(entry ? entry : "?"), "") << "a cut stores the entry text";
  if (entry) ReleaseIconEntryText(t.Q(), entry);
  // Each paste goes in where the last one ended, so two of them give the word twice.
  EXPECT_EQ(TextPasteSysFunc(0, nullptr), 0);
  EXPECT_EQ(TextPasteSysFunc(0, nullptr), 0);
  EXPECT_EQ(t.Text(), "hellohello");
  entry = GetIconEntryText(t.Q());
  // A paste stores the entry text as the cut does, with no Return needed.
  EXPECT_EQ(std::string(entry ? entry : ""), "hellohello");
  if (entry) ReleaseIconEntryText(t.Q(), entry);
}

}  // namespace
}  // namespace q7test
