/*
 * Checks the steps that turn an alert template into what its box shows: pulling parts into the
 * text, picking one string out of a NUL-separated run, reading a label's slot digit, mapping a
 * kind to icon and beep, and placing the buttons. Expansion cases go through Expand, which watches
 * the end of the buffer; layout cases build their input with Box and are read back with Spans. The
 * double-byte test changes the shared code page and text locale, and ends on 1252.
 */
#include "base/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/str_w.h"
#include "platform/text.h"

namespace {

using Parts = std::string;  // NUL-separated, as in a template

struct Expanded {
  std::string text;
  size_t args_left;
};

// The buffer is 8 bytes longer than the room passed on and is filled with 0x7F, so a write at
// index room shows. The size handed over is parts.size() + 1 because the NUL that std::string
// keeps after its data ends the last part. The list shrinks as insertions take arguments, so its
// size afterwards is the number left.
Expanded Expand(const char* text, const Parts& parts, std::vector<FmtArg> args, int32_t room = kAlertTextRoom) {
  FmtArgs list(args.data(), args.size());
  std::vector<char> out(static_cast<size_t>(room) + 8, '\x7F');
  AlertExpandText(out.data(), room, text, &list, parts.data(), parts.size() + 1);
  EXPECT_EQ(out[static_cast<size_t>(room)], '\x7F') << "wrote past the room";
  return {out.data(), list.size()};
}

TEST(AlertExpand, PartsAreTakenFromTheArgumentsInOrder) {
  // The lengths are spelled out because a string made from the literal alone would stop at its
  // first NUL. Here 7 + 1 + 7 = 15.
  const Parts open_save("Open %s\0Save %s", 15);
  const Parts nested("A%m\0B\0C", 7);
  const Parts looping("a%m", 3);
  std::vector<FmtArg> many_ones(20, FmtArg(1));
  struct Case {
    const char* name;
    const char* text;
    const Parts* parts;
    std::vector<FmtArg> args;
    const char* want;
    size_t left;
  };
  // Only %m is expanded at this stage; %s and %% come out as they went in, for a later step to
  // handle. In the nested row, 1 picks "A%m", whose own %m takes 3 and gives "C"; the second %m of
  // the text then takes 2 and gives "B". An index that names no part still uses up its argument.
  const std::vector<Case> cases = {
      {"second part with its argument left", "%m", &open_save, {2, "f.txt"}, "Save %s", 1},
      {"first part", "x%my", &open_save, {1}, "xOpen %sy", 0},
      {"0 names the first part too", "%m", &open_save, {0}, "Open %s", 0},
      {"a part past the last is empty", "[%m]", &open_save, {3, 7}, "[]", 1},
      {"a huge index is empty", "[%m]", &open_save, {0xFFFFFFFFu}, "[]", 0},
      {"a negative index is empty", "[%m]", &open_save, {-1}, "[]", 0},
      {"a text in place of the index is taken and empty", "[%m]", &open_save, {"boom", 5}, "[]", 1},
      {"no argument left is empty", "[%m]", &open_save, {}, "[]", 0},
      {"parts pull in parts, arguments in order", "%m and %m", &nested, {1, 3, 2}, "AC and B", 0},
      {"a part that names itself stops at the depth bound", "%m", &looping, many_ones, "aaaaaaaa",
       20 - (kAlertMaxPartDepth + 1)},
      {"%% is not an insertion", "100%%m %m", &open_save, {2}, "100%%m Save %s", 0},
      {"no parts at all", "[%m]", nullptr, {1}, "[]", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A row without parts cannot go through Expand, which needs a string to refer to, so it calls
    // the function directly with a null block of size 0.
    Expanded e = c.parts ? Expand(c.text, *c.parts, c.args) : [&] {
      std::vector<FmtArg> args = c.args;
      FmtArgs list(args.data(), args.size());
      char out[kAlertTextRoom];
      AlertExpandText(out, sizeof out, c.text, &list, nullptr, 0);
      return Expanded{out, list.size()};
    }();
    EXPECT_EQ(e.text, c.want);
    EXPECT_EQ(e.args_left, c.left);
  }
}

TEST(AlertExpand, CutsAt298CharactersAcrossParts) {
  // The limit counts the finished text, not each part: 10 digits and 250 p's leave 38 of the 40
  // characters that follow the insertion.
  std::string long_part(250, 'p');
  Expanded e = Expand("0123456789%m0123456789012345678901234567890123456789", long_part, {1});
  EXPECT_EQ(e.text.size(), 298u);
  EXPECT_EQ(e.text.substr(0, 10), "0123456789");
  EXPECT_EQ(e.text.substr(260), std::string("01234567890123456789012345678901234567"));
  // Two bytes of the room are held back: a room of 5 gives 3 characters, and a room of 1 gives an
  // empty text.
  EXPECT_EQ(Expand("abcdef", "", {}, 5).text, "abc");
  EXPECT_EQ(Expand("abcdef", "", {}, 1).text, "");
}

TEST(AlertExpand, DoubleByteCharactersAreNeverSplit) {
  // InitTextLocale has to follow each change of code page, since DoubleByteFlag is set up from it.
  // In 932 the byte 0x82 leads a two-byte character.
  plat::test::SetActiveCodePage(932);
  InitTextLocale(0, 0);
  ASSERT_EQ(DoubleByteFlag, 1u);
  // Three places left when the double-byte character comes: it goes whole and counts 2.
  EXPECT_EQ(Expand("ab\x82\xA0z", "", {}, 5).text, "ab\x82\xA0");
  // One byte and one double-byte character already make 3, so the second pair is left out whole.
  EXPECT_EQ(Expand("a\x82\xA0\x82\xA0", "", {}, 5).text, "a\x82\xA0");
  // In 1252 the same two bytes are separate characters, so the cut may fall between them. This
  // also leaves a single-byte code page for the tests that follow.
  plat::test::SetActiveCodePage(1252);
  InitTextLocale(0, 0);
  EXPECT_EQ(Expand("ab\x82\xA0z", "", {}, 5).text, "ab\x82");
}

TEST(AlertStrings, NthStringStaysInsideTheTemplate) {
  const std::string s("one\0two\0\0four", 13);  // the last string ends at the copy's added NUL
  EXPECT_STREQ(MultiStringNth(s.data(), s.size() + 1, 0), "one");
  // Indexes count from 1, and 0 is taken as 1, the same rule the part insertions follow.
  EXPECT_STREQ(MultiStringNth(s.data(), s.size() + 1, 1), "one");
  EXPECT_STREQ(MultiStringNth(s.data(), s.size() + 1, 2), "two");
  EXPECT_STREQ(MultiStringNth(s.data(), s.size() + 1, 3), "");
  EXPECT_STREQ(MultiStringNth(s.data(), s.size() + 1, 4), "four");
  EXPECT_EQ(MultiStringNth(s.data(), s.size() + 1, 5), nullptr);
  // Four bytes hold just "one" and its NUL; the second string would start at offset 4, which is
  // already outside.
  EXPECT_EQ(MultiStringNth(s.data(), 4, 2), nullptr) << "a string beyond the size does not exist";
  EXPECT_EQ(MultiStringNth(s.data(), s.size() + 1, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(MultiStringNth(nullptr, 10, 1), nullptr);
}

TEST(AlertStrings, LabelsNameTheirSlotWithALeadingDigit) {
  struct Case {
    const char* label;
    int button;
    int slot;
    const char* shown;
  };
  // Digits 1 to 3 give slots 0 to 2. With no digit, or with 9, the label falls back to its own
  // button index. A leading digit is dropped from the shown text even when it names no slot.
  const Case cases[] = {
      {"2Yes", 0, 1, "Yes"}, {"1No", 1, 0, "No"}, {"3&Retry", 0, 2, "&Retry"}, {"Continue", 2, 2, "Continue"},
      {"", 1, 1, ""},        {"9Far", 1, 1, "Far"}, {"0Zero", 0, 0, "Zero"},
  };
  for (const Case& c : cases) {
    AlertLabel l = ParseAlertLabel(c.label, c.button);
    EXPECT_EQ(l.slot, c.slot) << c.label;
    EXPECT_STREQ(l.shown, c.shown) << c.label;
  }
}

TEST(AlertStrings, KindsGiveIconAndBeep) {
  // Indexed by kind; kinds from 4 on have neither icon nor beep.
  const uint16_t icon[] = {32516, 32515, 32513, 32514, 0};
  const uint32_t beep[] = {64, 48, 16, 32, 0};
  for (uint16_t k = 0; k < 5; ++k) {
    EXPECT_EQ(AlertKindIcon(k), icon[k]);
    EXPECT_EQ(AlertKindBeep(k), beep[k]);
  }
  EXPECT_EQ(AlertKindBeep(0xFFFF), 0u);
}

// The box at a horizontal base unit of 6: the template's buttons 29, 86 and 143 (42 wide) in dialog
// units become 43, 129 and 214 (63 wide) pixels; the client is 322 wide. Gap 18, half gap 9, minimum 54.
AlertLayoutInput Box(std::vector<int> widths, std::vector<int> slots = {0, 1, 2}, int client = 322) {
  AlertLayoutInput in{};
  const int lefts[3] = {43, 129, 214};
  // A button with no entry in widths gets label width 0 and is not shown, but it still has its
  // template rectangle.
  for (int i = 0; i < 3; ++i) {
    in.button[i] = {lefts[i], 94, lefts[i] + 63, 115};
    in.label_width[i] = i < static_cast<int>(widths.size()) ? widths[i] : 0;
    in.shown[i] = in.label_width[i] > 0;
    in.slot[i] = slots[i];
  }
  in.client_width = client;
  in.base_unit = 6;
  return in;
}

std::vector<std::pair<int, int>> Spans(const AlertLayout& l) {
  std::vector<std::pair<int, int>> out;
  // Hidden buttons are included, so the expected spans also prove that they stay where the
  // template put them. The layout moves buttons sideways only, hence the fixed top and bottom.
  for (const plat::RECT& r : l.button) {
    EXPECT_EQ(r.top, 94);
    EXPECT_EQ(r.bottom, 115);
    out.push_back({r.left, r.right});
  }
  return out;
}

TEST(AlertLayout, APureFunctionOfLabelWidthsAndBaseUnit) {
  using Sp = std::vector<std::pair<int, int>>;
  struct Case {
    const char* name;
    AlertLayoutInput in;
    Sp spans;
    int widen;
    int top0, top1;
  };
  // While each label plus the gap fits in 63, the buttons keep that width: 322 / 3 = 107, less 31,
  // gives a left edge of 76. Once one label needs more, all shown buttons are sized to their
  // labels: 60 + 18 = 78, and 30 + 18 = 48 is raised to 54. For the widest row, 218 + 118 + 118
  // and four half gaps of 9 make 490, so the box grows by 490 - 322 = 168.
  const Case cases[] = {
      {"one button is centred", Box({12}), {{129, 192}, {129, 192}, {214, 277}}, 0, 0, -1},
      {"two buttons on the thirds", Box({30, 30}), {{76, 139}, {183, 246}, {214, 277}}, 0, 1, 0},
      {"slot digits swap them: No left, Yes right", Box({18, 12}, {1, 0, 2}),
       {{183, 246}, {76, 139}, {214, 277}}, 0, 0, 1},
      {"two that would touch go side by side around the centre", Box({12, 12}, {0, 1, 2}, 150),
       {{7, 70}, {79, 142}, {214, 277}}, 0, 1, 0},
      {"three keep the template's places", Box({12, 12, 12}), {{43, 106}, {129, 192}, {214, 277}}, 0, 1, 0},
      {"a wide label widens the buttons inside the box", Box({60, 30}), {{81, 159}, {168, 222}, {214, 277}}, 0,
       1, 0},
      {"labels wider than the box widen the box", Box({200, 100, 100}), {{9, 227}, {236, 354}, {363, 481}},
       168, 1, 0},
      {"widened buttons go in slot order", Box({60, 30}, {1, 0, 2}), {{144, 222}, {81, 135}, {214, 277}}, 0, 0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AlertLayout l = LayOutAlertButtons(c.in);
    EXPECT_EQ(Spans(l), c.spans);
    EXPECT_EQ(l.widen, c.widen);
    // to_top holds the button in slot 1 first and the one in slot 0 second; a lone button is
    // followed by -1.
    EXPECT_EQ(l.to_top[0], c.top0);
    EXPECT_EQ(l.to_top[1], c.top1);
  }
}

TEST(AlertLayout, ScalesWithTheBaseUnit) {
  // Twice the base unit, twice every pixel: the same box at u = 12.
  AlertLayoutInput in = Box({200, 100, 100});
  for (plat::RECT& r : in.button) {
    r.left *= 2;
    r.right *= 2;
  }
  // Label widths and client width must be doubled along with the rectangles, or the proportions
  // would change. The right edge is then 2 * 481 = 962.
  for (int& w : in.label_width) w *= 2;
  in.client_width *= 2;
  in.base_unit = 12;
  AlertLayout l = LayOutAlertButtons(in);
  EXPECT_EQ(l.widen, 336);
  EXPECT_EQ(l.button[0].left, 18);
  EXPECT_EQ(l.button[2].right, 962);
}

}  // namespace
