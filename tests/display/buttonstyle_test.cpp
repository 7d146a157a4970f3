// Button styles: the state fallback, the system styles as stored, a file's custom styles (missing and
// damaged ones), the default style, the version check, the layout of each style kind, the hit test with
// its picture cells, state tracking and sounds, and the byte-order converters of both block kinds.
#include "display/buttonstyle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/mem32_w.h"
#include "base/node.h"
#include "base/swap.h"
#include "engine/services.h"
#include "tests/support/button_styles.h"
#include "tests/support/engine_rig.h"
#include "tests/support/pig_builder.h"
#include "text/services.h"
#include "text/styles.h"

namespace q7test {
namespace {

// This is a record type handed to AddRecord. The 52 that recurs in the tests below is something
// else, the first custom style index.
constexpr uint16_t kPictureRecordType = 52;
// Each component has a borrow bit and an own bit: 0x01 and 0x02 for the image, 0x04 and 0x08 for
// the sound, 0x10 and 0x20 for the label. So 0x15 is the three borrow bits, and 0x16 swaps the
// image's borrow bit for its own bit.
constexpr uint8_t kAllBorrowed = 0x15, kBorrowedButImage = 0x16;

// Every state but 0 borrowing all three components: the authoring tool's starting point.
StoredButtonStyle Borrowing(uint8_t flags) {
  StoredButtonStyle s;
  s.flags = flags;
  // The loop starts at 1 because state 0 ends every fallback chain and has nobody to borrow from.
  for (size_t i = 1; i < 8; ++i) s.states[i].flags = kAllBorrowed;
  return s;
}

// Tests describe a style in its stored form and decode it here, so the byte layout is exercised by
// each of them and not only by the tests of the layout itself.
ButtonStyle Read(const StoredButtonStyle& stored) {
  const Bytes b = StoredButtonStyleBytes(stored);
  ButtonStyle s;
  ButtonStyleFromBytes(b.data(), &s);
  return s;
}

// A rectangle as (left, top, right, bottom), so that a mismatch shows all four.
std::string RectText(const plat::RECT& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

// Scoped replacement of the shell query. The whole link table is saved and put back, so instances
// may nest as long as they end in reverse order, which block scope ensures.
struct ShellVersion {
  // The initializer copies the links before the body replaces one of them; the destructor depends
  // on that order.
  explicit ShellVersion(bool newer) : saved(ButtonStyleLink()) {
    ButtonStyleLink().IsNewShell = newer ? [] { return 1; } : [] { return 0; };
  }
  ~ShellVersion() { ButtonStyleLink() = saved; }
  ButtonStyleLinks saved;
};

// A piece on the rig with the button styles installed; the system block lives as long as it.
class StylePiece {
 public:
  // Members are built in declaration order, so the rig is complete before the current
  // LoadFileStyles hook is saved, and the hook is saved before the body replaces it.
  explicit StylePiece(uint16_t defaultTextStyle = 1) : savedLoad_(Text().LoadFileStyles) {
    InstallButtonStyleServices();
    // The file's text styles load before its button styles, as when a piece opens.
    Text().LoadFileStyles = [](int32_t world) { return LoadFileStyles(world); };
    SetLabelTextStyles(rig.Builder(), defaultTextStyle, {0, 0});
    rig.Builder().Root(kNodeMap);
  }
  // The body runs before the members are destroyed, so the system block is freed and the hook
  // restored while the rig still exists.
  ~StylePiece() {
    FreeSystemButtonStyles();
    Text().LoadFileStyles = savedLoad_;
  }
  // Opens the piece: its text styles load, then the file-open step of the button styles runs.
  int Open() {
    // The block has to exist before the file opens, because opening writes the piece's default
    // text style into it. A test may already have called the initialiser itself; this second call
    // must return 1 as well.
    EXPECT_EQ(InitSystemButtonStyles(), 1);
    return rig.Open();
  }
  ButtonStyleId Id(uint16_t index) const { return MakeButtonStyleId(EngineRig::kFile, index); }
  EngineRig rig;

 private:
  int32_t (*savedLoad_)(int32_t);
};

// ---- the state fallback ---------------------------------------------------------------------------------

TEST(ButtonStateFallback, EachStateFindsItsSupplierOneLevelDeep) {
  // States 1 to 4 fall back straight to 0. States 5 to 7 are 1 to 3 with 4 added, and try the
  // state 4 lower, then 4, then 0, stopping at the first that does not borrow: with 2 and 6
  // borrowing, 6 passes 2 and ends at 4. State 2's own supplier, 0, is not consulted on the way.
  struct Case {
    const char* name;
    std::vector<int> borrowing;  // the states that borrow the image
    int state, expected;
  };
  const Case cases[] = {
      {"an owner supplies itself", {1, 2, 3}, 5, 5},
      {"1 from 0", {1}, 1, 0},
      {"2 from 0", {2}, 2, 0},
      {"3 from 0", {3}, 3, 0},
      {"4 from 0", {4}, 4, 0},
      {"5 through 1", {5}, 5, 1},
      {"5 through 4 when 1 borrows", {1, 5}, 5, 4},
      {"5 through 0 when 1 and 4 borrow", {1, 4, 5}, 5, 0},
      {"6 through 2", {6}, 6, 2},
      {"6 through 4 when 2 borrows", {2, 6}, 6, 4},
      {"6 through 0 when 2 and 4 borrow", {2, 4, 6}, 6, 0},
      {"7 through 3", {7}, 7, 3},
      {"7 through 4 when 3 borrows", {3, 7}, 7, 4},
      {"7 through 0 when 3 and 4 borrow", {3, 4, 7}, 7, 0},
      {"state 0 never borrows", {0}, 0, 0},
  };
  for (const Case& c : cases) {
    StoredButtonStyle stored;
    // Only the image borrow bit is set, which lets the checks below show that each component is
    // resolved by its own bit.
    for (int i : c.borrowing) stored.states[static_cast<size_t>(i)].flags = 0x01;
    const ButtonStyle s = Read(stored);
    EXPECT_EQ(ResolveStateComponent(s, c.state, kButtonImage), c.expected) << c.name;
    // The other components do not borrow here.
    EXPECT_EQ(ResolveStateComponent(s, c.state, kButtonLabel), c.state) << c.name;
    EXPECT_EQ(ResolveStateComponent(s, c.state, kButtonSound), c.state) << c.name;
  }
}

TEST(ButtonStateFallback, TheHasFlagsAreNotLookedAt) {
  // State 1 neither owns nor borrows: state 5 still stops there and gets nothing.
  StoredButtonStyle stored;
  // State 0 does own an image, so a search that went on past state 1 would return 0 here and
  // report an image. The expected 1 and 0 rule that out.
  stored.states[0].flags = 0x02;
  stored.states[5].flags = 0x01;
  const ButtonStyle s = Read(stored);
  EXPECT_EQ(ResolveStateComponent(s, 5, kButtonImage), 1);
  EXPECT_EQ(GetStateParts(s, 5, 1).hasImage, 0);
}

TEST(ButtonStateFallback, PartsComeFromEachComponentsSupplier) {
  // A checked toggle under the pointer (5), with 5 and 1 borrowing their images, shows state 4's image;
  // its label comes from state 1 and its sound from state 5 itself.
  StoredButtonStyle stored = Borrowing(0x10);
  stored.states[0] = {.flags = 0x02 | 0x20 | 0x08, .image = 0, .align = 0, .label = {1, 2, 30, 12}};
  // This state borrows its image and sound but owns its label. State 5's image search therefore
  // passes it and goes on to 4, while the label search stops here and takes box, alignment and
  // text style together.
  stored.states[1] = {.flags = 0x01 | 0x20 | 0x04, .image = 9, .align = 2, .label = {3, 4, 40, 14}, .textStyle = 2};
  stored.states[4] = {.flags = 0x02 | 0x10 | 0x04, .image = 4, .imageX = 7, .imageY = 8};
  // The image index 5 and the 0x40 text flag are stored although image and label are borrowed.
  // Resolved parts must ignore both; the unresolved call further down must return both.
  stored.states[5] = {.flags = 0x01 | 0x10 | 0x08 | 0x40, .image = 5};
  const ButtonStyle s = Read(stored);
  // The last argument selects resolving: 1 follows each component's fallback, 0 reads the state's
  // own fields.
  const ButtonStateParts p = GetStateParts(s, 5, 1);
  EXPECT_EQ(p.imageIndex, 4);
  EXPECT_EQ(p.hasImage, 1);
  EXPECT_EQ(p.image.x, 7);
  EXPECT_EQ(p.image.y, 8);
  EXPECT_EQ(p.hasLabel, 1);
  EXPECT_EQ(p.align, 2);
  EXPECT_EQ(p.textStyle, 2);
  EXPECT_EQ(p.label.left, 3);
  EXPECT_EQ(p.label.bottom, 14);
  EXPECT_EQ(p.viewerText, 0);  // state 1's flag, not state 5's
  EXPECT_EQ(p.hasSound, 1);
  // Without resolving, the state's own fields.
  const ButtonStateParts own = GetStateParts(s, 5, 0);
  EXPECT_EQ(own.imageIndex, 5);
  // The index is copied even so; it is the clear 0x02 bit that makes hasImage 0.
  EXPECT_EQ(own.hasImage, 0);
  EXPECT_EQ(own.viewerText, 1);
}

// Only owned images and labels count, each by its left and top. With nothing owned the origin is
// (0, 0).
TEST(ButtonStateFallback, ContentOriginIsMinusTheSmallestOwnCorner) {
  StoredButtonStyle none = Borrowing(0x01);
  none.states[3].imageX = -40;  // not owned: ignored
  EXPECT_EQ(ButtonContentOrigin(Read(none)).x, 0);
  EXPECT_EQ(ButtonContentOrigin(Read(none)).y, 0);

  // The owned corners are (5, 9), (-3, 12) and (8, 4). The smallest x is -3 and the smallest y is
  // 4, taken from different states, so the origin is (3, -4).
  StoredButtonStyle s = Borrowing(0x01);
  s.states[0] = {.flags = 0x02, .imageX = 5, .imageY = 9};
  s.states[2] = {.flags = 0x20, .label = {-3, 12, 20, 30}};
  s.states[6] = {.flags = 0x02, .imageX = 8, .imageY = 4};
  const plat::POINT o = ButtonContentOrigin(Read(s));
  EXPECT_EQ(o.x, 3);
  EXPECT_EQ(o.y, -4);
}

// ---- the system styles --------------------------------------------------------------------------------

// The standard styles as they must be stored, from the table of looks and boxes.
StoredButtonStyle ExpectedStandard(uint16_t look, bool toggle, uint8_t pushFlags, int16_t box, uint16_t textStyle) {
  StoredButtonStyle s = Borrowing(toggle ? 0x72 : pushFlags);
  s.look = look;
  if (toggle) {
    s.width = s.height = box;
    // A toggle has a picture cell for every state, so the cell number equals the state number.
    for (size_t i = 0; i < 8; ++i) {
      s.states[i].flags = i ? kBorrowedButImage : 0x02;
      s.states[i].image = static_cast<uint8_t>(i);
    }
  } else {
    // A push button has six cells for eight states. States 1 and 5 are left borrowing and resolve
    // to 0 and 4. The cell is the position in this list, not the state number: state 6 draws cell
    // 4.
    const size_t owners[6] = {0, 2, 3, 4, 6, 7};
    for (size_t k = 0; k < 6; ++k) {
      s.states[owners[k]].flags = owners[k] ? kBorrowedButImage : 0x02;
      s.states[owners[k]].image = static_cast<uint8_t>(k);
    }
  }
  // The label bit is added to the image bit already set, giving 0x22. Only state 0 owns a label,
  // so the text style written here serves all eight states.
  s.states[0].flags |= 0x20;
  s.states[0].align = toggle ? 1 : 0;
  s.states[0].textStyle = textStyle;
  return s;
}

// Strip styles take their look from their index, so style 15 has look 215. They own no label,
// which is why the default text style does not reach them.
StoredButtonStyle ExpectedStrip(uint16_t index) {
  StoredButtonStyle s = Borrowing(0x04);
  s.look = static_cast<uint16_t>(200 + index);
  s.width = 24;
  s.height = 22;
  s.states[0] = {.flags = 0x02, .image = 0};
  s.states[2] = {.flags = kBorrowedButImage, .image = 1};
  s.states[4] = {.flags = kBorrowedButImage, .image = 2};
  // Cells do not follow state order here: state 4 has cell 2 and state 3 has cell 3. States 1, 5,
  // 6 and 7 resolve to 0, 4, 2 and 3.
  s.states[3] = {.flags = kBorrowedButImage, .image = 3};
  return s;
}

struct StandardRow {
  const char* name;
  uint16_t look;
  bool toggle;
  uint8_t pushFlags;
  int16_t box;
};
// The row number is the system style index, so the order matters. Push rows leave the box at 0 and
// toggle rows leave pushFlags at 0, since ExpectedStandard reads just the one that applies.
const StandardRow kStandardRows[12] = {
    {"Standard Windows 3.1 Button", 1, false, 0x0A, 0},
    {"Standard Macintosh Button", 2, false, 0x02, 0},
    {"Standard Windows 3.1 Checkbox", 7, true, 0, 13},
    {"Standard Macintosh Checkbox", 9, true, 0, 12},
    {"Standard Windows 3.1 Radio-Button", 8, true, 0, 13},
    {"Standard Macintosh Radio-Button", 10, true, 0, 12},
    {"Standard Windows Button", 3, false, 0x0A, 0},
    {"Standard Windows Checkbox", 4, true, 0, 13},
    {"Standard Windows Radio-Button", 5, true, 0, 12},
    {"Native Platform Button", 6, false, 0x0A, 0},
    {"Native Platform Checkbox", 11, true, 0, 13},
    {"Native Platform Radio-Button", 12, true, 0, 13},
};

// Compares the whole system block with the tables. The text style affects the twelve standard
// styles only.
void ExpectSystemBlock(uint16_t textStyle, const char* when) {
  for (int i = 0; i < kFirstCustomButtonStyle; ++i) {
    const uint8_t* got = SystemButtonStyleBytes(i);
    ASSERT_NE(got, nullptr);
    // A style takes 154 bytes. Slots 12 to 14 and those from 24 up keep this all-zero expectation,
    // so an unused slot must be stored as zeros.
    Bytes expected(154, 0);
    if (i < 12) {
      const StandardRow& r = kStandardRows[i];
      expected = StoredButtonStyleBytes(ExpectedStandard(r.look, r.toggle, r.pushFlags, r.box, textStyle));
      EXPECT_STREQ(SystemButtonStyleName(i), r.name) << i;
    } else if (i >= 15 && i <= 23) {
      expected = StoredButtonStyleBytes(ExpectedStrip(static_cast<uint16_t>(i)));
    }
    EXPECT_EQ(Bytes(got, got + 154), expected) << "system style " << i << " " << when;
  }
}

TEST(SystemButtonStyles, AreStoredBitForBit) {
  StylePiece piece(2);
  // Initialising directly, before Open, makes the block visible with its starting text style of 1.
  // After opening it must hold the piece's 2.
  ASSERT_EQ(InitSystemButtonStyles(), 1);
  ExpectSystemBlock(1, "before a piece opens");
  ASSERT_EQ(piece.Open(), 0);
  ExpectSystemBlock(2, "with the piece's default text style");
  // Another file opening leaves them as the running piece made them.
  EXPECT_EQ(LoadSystemButtonStyles(7, 1), 1);
  ExpectSystemBlock(2, "after another file");
  // The first custom index lies just past the block, so there are no bytes to return.
  EXPECT_EQ(SystemButtonStyleBytes(kFirstCustomButtonStyle), nullptr);
}

TEST(SystemButtonStyles, ADefaultTextStyleOfZeroLabelsInStyleOne) {
  StylePiece piece(0);
  ASSERT_EQ(piece.Open(), 0);
  ExpectSystemBlock(1, "with no default text style");
}

TEST(SystemButtonStyles, AnIndexBelow52IsSystemWhateverTheFile) {
  StylePiece piece;
  ASSERT_EQ(piece.Open(), 0);
  ButtonStyle s;
  // The file part of the id is 9, which the rig never opened. The lookup succeeds because an index
  // below 52 is answered from the system block without looking at the file.
  ASSERT_EQ(GetButtonStyle(MakeButtonStyleId(9, 3), &s), 1);
  EXPECT_EQ(s.look, 9);  // the Macintosh checkbox
  EXPECT_EQ(ButtonStyleExists(MakeButtonStyleId(9, 3)), 1);
  EXPECT_EQ(ButtonStyleExists(MakeButtonStyleId(9, 30)), 1);  // an empty slot is still a system style
  EXPECT_EQ(ButtonStyleIsToggle(s), 1);
  EXPECT_EQ(ButtonStyleIsMacPush(s), 0);
  ASSERT_EQ(GetButtonStyle(MakeButtonStyleId(0, 1), &s), 1);
  EXPECT_EQ(ButtonStyleIsMacPush(s), 1);
}

TEST(SystemButtonStyles, NativeLooksFollowTheShell) {
  struct Case {
    int look, older, newer;
  };
  // Looks 6, 11 and 12 are the ones that depend on the shell. The rest, the unlisted 13 among
  // them, must come back unchanged under both.
  const Case cases[] = {{6, 1, 3}, {11, 7, 4}, {12, 8, 5}, {1, 1, 1}, {5, 5, 5}, {9, 9, 9}, {13, 13, 13}};
  for (const Case& c : cases) {
    {
      // The inner block ends this replacement before the newer shell is installed for the same
      // look.
      ShellVersion shell(false);
      EXPECT_EQ(ResolveButtonLook(c.look), c.older) << c.look;
    }
    ShellVersion shell(true);
    EXPECT_EQ(ResolveButtonLook(c.look), c.newer) << c.look;
  }
  StylePiece piece;
  ASSERT_EQ(piece.Open(), 0);
  ButtonStyle s;
  ASSERT_EQ(GetButtonStyle(10, &s), 1);  // native checkbox
  ShellVersion newer(true);
  EXPECT_EQ(ButtonStyleIsWin95Check(s), 1);
  // Installed on top of the newer shell, which is still alive. The style was read once, so the
  // changed answer shows that the look is resolved at each question: 11 becomes 4 under the newer
  // shell and 7 under the older.
  ShellVersion older(false);
  EXPECT_EQ(ButtonStyleIsWin95Check(s), 0);
}

// ---- custom styles, the default style and the version -----------------------------------------------------

TEST(CustomButtonStyles, AreReadFromTheFilesBlockAndATagOfAnotherSizeIsMissing) {
  StylePiece piece;
  StoredButtonStyle stored = Borrowing(0x01);
  stored.width = 40;
  stored.height = 20;
  stored.look = 77;
  stored.sound = 78;
  stored.states[0] = {.flags = 0x22, .image = 3, .align = 2, .label = {-1, 2, 30, 14}, .imageX = 5, .imageY = -6,
                      .textStyle = 2};
  // Tag 53 is one byte too long, 54 one too short and 55 empty. A style is accepted at exactly 154
  // bytes, and neither cut down nor filled up.
  Bytes longer = StoredButtonStyleBytes(stored);
  longer.push_back(0);
  const Bytes shorter(153, 0);
  AddButtonStyleBlock(piece.rig.Builder(), 6,
                      {{52, StoredButtonStyleBytes(stored)}, {53, longer}, {54, shorter}, {55, Bytes{}}});
  ASSERT_EQ(piece.Open(), 0);

  ButtonStyle s;
  ASSERT_EQ(GetButtonStyle(piece.Id(52), &s), 1);
  EXPECT_EQ(s.flags, 0x01);
  EXPECT_EQ(s.width, 40);
  EXPECT_EQ(s.height, 20);
  EXPECT_EQ(s.look, 77);
  EXPECT_EQ(s.soundRecord, 78);
  EXPECT_EQ(s.states[0].flags, 0x22);
  EXPECT_EQ(s.states[0].imageIndex, 3);
  EXPECT_EQ(s.states[0].align, 2);
  EXPECT_EQ(s.states[0].labelLeft, -1);
  EXPECT_EQ(s.states[0].labelTop, 2);
  EXPECT_EQ(s.states[0].labelRight, 30);
  EXPECT_EQ(s.states[0].labelBottom, 14);
  EXPECT_EQ(s.states[0].imageX, 5);
  EXPECT_EQ(s.states[0].imageY, -6);
  EXPECT_EQ(s.states[0].textStyle, 2);
  EXPECT_EQ(s.states[7].flags, kAllBorrowed);

  // Tag 56 is not in the block at all, and must behave just like the three tags of a wrong size.
  for (uint16_t index : {53, 54, 55, 56}) {
    ButtonStyle untouched;
    // A marker value: a failed lookup must leave the caller's struct as it was.
    untouched.width = 99;
    EXPECT_EQ(GetButtonStyle(piece.Id(index), &untouched), 0) << index;
    EXPECT_EQ(untouched.width, 99) << index;
    EXPECT_EQ(ButtonStyleExists(piece.Id(index)), 0) << index;
    // A missing style takes the click anywhere in its rectangle, and only there.
    EXPECT_EQ(HitTestButton(piece.Id(index), 0, {10, 10, 50, 30}, {11, 29}), 1) << index;
    // The right edge is exclusive, so x = 50 misses while (11, 29) in the line above is still
    // inside.
    EXPECT_EQ(HitTestButton(piece.Id(index), 0, {10, 10, 50, 30}, {50, 20}), 0) << index;
  }
  // A file with no block, and no file at all, have no custom styles.
  EXPECT_EQ(ButtonStyleExists(MakeButtonStyleId(7, 52)), 0);
  EXPECT_EQ(ButtonStyleExists(MakeButtonStyleId(0, 52)), 0);
}

// Data below version 4 raises the alert. With no header to read the version is taken as 6, so a
// missing block or header passes silently.
TEST(CustomButtonStyles, TheVersionCheckWarnsOfOldDataOnly) {
  struct Case {
    const char* name;
    bool block;
    Bytes header;  // empty: no tag 1
    int version;
    bool alert;
  };
  const Case cases[] = {
      {"no block", false, {}, 6, false},
      {"no header", true, {}, 6, false},
      {"a two-byte header is version 1", true, {6, 0}, 1, true},
      {"version 3", true, {3, 0, 0, 0}, 3, true},
      {"version 4", true, {4, 0, 0, 0}, 4, false},
      {"version 6", true, {6, 0, 0, 0}, 6, false},
  };
  for (const Case& c : cases) {
    StylePiece piece;
    if (c.block) {
      // The block is built by hand because these cases need tag 1 to be absent or short.
      std::map<uint16_t, Bytes> props{{52, Bytes(154, 0)}};
      if (!c.header.empty()) props[1] = c.header;
      piece.rig.Builder().SetHeaderWord(31, piece.rig.Builder().AddRecord(31, PropBlockBytes(props)));
    }
    ASSERT_EQ(piece.Open(), 0) << c.name;
    EXPECT_EQ(GetButtonDataVersion(EngineRig::kFile), c.version) << c.name;
    ASSERT_EQ(piece.rig.alerts.size(), c.alert ? 1u : 0u) << c.name;
    if (c.alert) {
      EXPECT_NE(piece.rig.alerts[0].find("old version of the button data"), std::string::npos) << c.name;
    }
    // Cleared: no check.
    LoadSystemButtonStyles(EngineRig::kFile, 1);
    // Alerts accumulate over the piece's life, so a second warning would raise the count to 2.
    EXPECT_EQ(piece.rig.alerts.size(), c.alert ? 1u : 0u) << c.name;
  }
}

TEST(CustomButtonStyles, TheDefaultStyleIsRewrittenWhenItNamesNone) {
  struct Case {
    const char* name;
    // Little-endian words, the style index and then its file: {60, 0, 1, 0} is style 60 of file 1.
    Bytes property;  // empty: none
    bool newer;
    int length;
    uint16_t index;
  };
  const Case cases[] = {
      {"an existing custom style", {52, 0, 1, 0}, true, 4, 52},
      {"a system style", {3, 0, 0, 0}, true, 4, 3},
      {"a deleted style, newer shell", {60, 0, 1, 0}, true, 4, 6},
      {"a deleted style, older shell", {60, 0, 1, 0}, false, 4, 0},
      {"a damaged style counts as deleted", {53, 0, 1, 0}, true, 4, 6},
      {"none", {}, true, 0, 999},
  };
  for (const Case& c : cases) {
    StylePiece piece;
    // Tag 53 is present with only 20 bytes, so it exists as a tag but not as a style.
    AddButtonStyleBlock(piece.rig.Builder(), 6, {{52, Bytes(154, 0)}, {53, Bytes(20, 0)}});
    if (!c.property.empty()) piece.rig.Builder().SetProp(1, 59, c.property);
    ASSERT_EQ(piece.Open(), 0) << c.name;
    // The shell is set after opening, so the fallback must be chosen when the default is asked
    // for: style 6 under the newer shell, 0 under the older.
    ShellVersion shell(c.newer);
    // With no property the call returns 0 and must leave both outputs at 999.
    uint16_t index = 999, file = 999;
    EXPECT_EQ(GetDefaultButtonStyle(EngineRig::kFile, &index, &file), c.length) << c.name;
    EXPECT_EQ(index, c.index) << c.name;
    // The file returned is the one asked about, even for a system style whose stored file word is
    // 0.
    EXPECT_EQ(file, c.length ? EngineRig::kFile : 999) << c.name;
    if (!c.length) continue;
    uint32_t length = 0;
    // Reads the property back from the node, since a deleted default must be replaced in the piece
    // as well as in the answer. In the other cases the stored index stays as it was.
    const uint8_t* stored = NodeLock(MakeNodeId(EngineRig::kFile, 1), 59, &length);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(LoadU16LE(stored), c.index) << c.name << ": the property holds the answer";
    NodeUnlock(MakeNodeId(EngineRig::kFile, 1), 59, 0);
  }
}

// ---- layout ------------------------------------------------------------------------------------------------

TEST(ButtonLayout, EachStyleKindPlacesFaceAndLabel) {
  // Label 40 x 10, a space 4 x 12, in the requested rectangle (0, 0, 100, 60) unless told.
  const ButtonLabelSizes sizes{{40, 10}, {4, 12}};
  StoredButtonStyle push = Borrowing(0x02);
  StoredButtonStyle toggle = Borrowing(0x72);
  toggle.width = toggle.height = 13;
  StoredButtonStyle custom = Borrowing(0x01);
  custom.width = 30;
  custom.height = 16;
  struct Case {
    const char* name;
    StoredButtonStyle style;
    uint8_t flags;
    int macPush;
    plat::RECT requested;
    ButtonStateParts parts;
    plat::POINT origin;
    plat::RECT face, label;
  };
  ButtonStateParts labelled;
  labelled.hasLabel = labelled.hasImage = 1;
  ButtonStateParts bare;
  bare.hasImage = 1;
  ButtonStateParts left = labelled;
  left.align = 1;
  ButtonStateParts right = labelled;
  right.align = 2;
  ButtonStateParts stored = labelled;
  // Worked through in (10, 10, 90, 40) with origin (2, 1): the box moves to (17, 13, 37, 25), 20
  // wide for a 40 wide text. It grows by 10 on both sides to 7 and 47, and the 10 high text is
  // centred on y = 19, giving 14 to 24.
  stored.label = {5, 2, 25, 14};  // narrower than the label: widened 10 each way
  // The image position is added to the face: 10 + 3 + 2 = 15 across and 10 + 4 + 1 = 15 down. Auto
  // sized, the 30 x 16 face is first centred at (35, 22), which gives (40, 27), or (38, 26) when
  // the origin is left out.
  stored.image = {3, 4};
  ButtonStateParts wide = labelled;
  // Larger than the text, so nothing is widened. Placed at (10, 10, 70, 40) its centre is (40,
  // 25), and the 40 x 10 text is centred there.
  wide.label = {0, 0, 60, 30};
  const plat::RECT r{0, 0, 100, 60};
  const Case cases[] = {
      {"push, sized to its label", push, kDrawAutoSize, 0, r, labelled, {}, {18, 16, 82, 44}, {30, 25, 70, 35}},
      {"push, no label: 32 x 20", push, kDrawAutoSize, 0, r, bare, {}, {34, 20, 66, 40}, {50, 30, 50, 30}},
      {"Macintosh push grows by 4", push, kDrawAutoSize, 1, r, labelled, {}, {14, 12, 86, 48}, {30, 25, 70, 35}},
      {"push, the requested face", push, 0, 0, {10, 10, 90, 40}, labelled, {}, {10, 10, 90, 40}, {30, 20, 70, 30}},
      {"push, left aligned", push, 0, 0, {10, 10, 90, 40}, left, {}, {10, 10, 90, 40}, {14, 20, 54, 30}},
      {"push, right aligned", push, 0, 0, {10, 10, 90, 40}, right, {}, {10, 10, 90, 40}, {46, 20, 86, 30}},
      {"toggle, label right of the box", toggle, 0, 0, {10, 10, 110, 30}, left, {}, {10, 10, 23, 30},
       {27, 15, 67, 25}},
      {"custom, empty stored label centred in the face", custom, 0, 0, {10, 10, 90, 40}, labelled, {},
       {10, 10, 40, 26}, {5, 13, 45, 23}},
      {"custom, stored label widened both ways, moved by the origin", custom, 0, 0, {10, 10, 90, 40}, stored, {2, 1},
       {15, 15, 45, 31}, {7, 14, 47, 24}},
      {"custom, auto sized: centred, parts moved by the origin", custom, kDrawAutoSize, 0, r, stored, {2, 1},
       {40, 27, 70, 43}, {32, 26, 72, 36}},
      {"custom, 0x40: image position only", custom, kDrawAutoSizeNoOrigin, 0, r, stored, {2, 1}, {38, 26, 68, 42},
       {30, 25, 70, 35}},
      {"custom, a wide stored label keeps its size", custom, 0, 0, {10, 10, 90, 40}, wide, {}, {10, 10, 40, 26},
       {20, 20, 60, 30}},
  };
  for (const Case& c : cases) {
    const ButtonStyle s = Read(c.style);
    // Coordinates of -1 appear in no expected rectangle, so an output left unwritten fails the
    // comparison.
    plat::RECT face{-1, -1, -1, -1}, label{-1, -1, -1, -1};
    LayoutButtonParts(s, c.flags, c.macPush, c.requested, c.parts, c.origin, sizes, &face, &label);
    EXPECT_EQ(RectText(face), RectText(c.face)) << c.name;
    EXPECT_EQ(RectText(label), RectText(c.label)) << c.name;
  }
}

TEST(ButtonLayout, AFileStyleTakesTheUnionOfItsStatesCentredOnTheRequest) {
  StylePiece piece;
  StoredButtonStyle s = Borrowing(0x01);
  s.width = 40;
  s.height = 20;
  s.states[0] = {.flags = 0x02};
  // Image cells at (0, 0) and (6, 4), each 40 x 20, cover 46 x 24. Centred on (50, 30), that runs
  // from 27 to 73 and from 18 to 42.
  s.states[2] = {.flags = kBorrowedButImage, .imageX = 6, .imageY = 4};
  // Counting this state would stretch the union to 130 x 110.
  s.states[3] = {.flags = 0x00, .imageX = 90, .imageY = 90};  // owns nothing: skipped
  StoredButtonStyle empty = Borrowing(0x01);
  AddButtonStyleBlock(piece.rig.Builder(), 6, {{52, StoredButtonStyleBytes(s)}, {53, StoredButtonStyleBytes(empty)}});
  ASSERT_EQ(piece.Open(), 0);
  struct Case {
    const char* name;
    ButtonStyleId id;
    plat::RECT out;
  };
  const Case cases[] = {
      {"two image cells, 46 x 24", piece.Id(52), {27, 18, 73, 42}},
      {"nothing owned: empty at the centre", piece.Id(53), {50, 30, 50, 30}},
      {"a missing style: the request", piece.Id(60), {0, 0, 100, 60}},
      {"file 0: the request", 52, {0, 0, 100, 60}},
  };
  for (const Case& c : cases) {
    // These styles draw no text and the result must not depend on the fixed argument, so both
    // values are tried.
    for (int fixed : {0, 1}) {
      plat::RECT out{};
      LayoutButton(&out, c.id, "", {0, 0, 100, 60}, fixed);
      EXPECT_EQ(RectText(out), RectText(c.out)) << c.name << " fixed " << fixed;
    }
  }
}

// ---- hit testing ---------------------------------------------------------------------------------------------

TEST(ButtonHitTest, ByStyleKind) {
  StylePiece piece;
  StoredButtonStyle box = Borrowing(0x01);
  box.width = 20;
  box.height = 10;
  box.states[0] = {.flags = 0x02, .imageX = 10, .imageY = 5};
  box.states[1] = {.flags = 0x21, .label = {0, 30, 40, 40}};  // a label, the image borrowed
  // The flags lack the custom bit 0x01, so neither the image box nor the label is consulted in a
  // hit test.
  StoredButtonStyle strip = Borrowing(0x04);
  strip.width = 24;
  strip.height = 22;
  AddButtonStyleBlock(piece.rig.Builder(), 6, {{52, StoredButtonStyleBytes(box)}, {53, StoredButtonStyleBytes(strip)}});
  ASSERT_EQ(piece.Open(), 0);
  const plat::RECT at{100, 100, 160, 150};
  struct Case {
    const char* name;
    ButtonStyleId id;
    int state;
    plat::POINT point;
    int hit;
  };
  const Case cases[] = {
      {"system style, inside", 6, 0, {100, 100}, 1},
      {"system style, bottom right is out", 6, 0, {160, 150}, 0},
      {"not custom: the whole rectangle", piece.Id(53), 0, {159, 149}, 1},
      // The content origin (0, -5) brings the image's top to the rectangle's: the box is x 10 to 29, y 0 to 9,
      // the label x 0 to 39, y 25 to 34.
      {"custom: inside the image box", piece.Id(52), 0, {110, 105}, 1},
      {"custom: the box's last pixel", piece.Id(52), 0, {129, 109}, 1},
      {"custom: beside the box", piece.Id(52), 0, {130, 105}, 0},
      {"custom: below the box", piece.Id(52), 0, {115, 110}, 0},
      {"custom: left of the box", piece.Id(52), 0, {109, 105}, 0},
      {"custom: in the label", piece.Id(52), 1, {101, 131}, 1},
      {"custom: state 0 has no label there", piece.Id(52), 0, {101, 131}, 0},
      {"custom: label state, image borrowed from state 0", piece.Id(52), 1, {112, 108}, 1},
      {"custom: outside the rectangle first", piece.Id(52), 0, {99, 105}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(HitTestButton(c.id, c.state, at, c.point), c.hit) << c.name;
}

TEST(ButtonHitTest, OpaquePixelsOfThePictureCellThatIsDrawn) {
  // A picture of image cells 16 x 10 stacked from y = 0, cell i drawn from y = 10 i + 1 (i > 0). Only the
  // rows 51 to 54 are opaque: the top of cell 5 as drawing takes it, four pixels above where a cell rule of
  // 11 i would put it.
  StylePiece piece;
  // The height of 61 holds six cells: cell 0 takes rows 0 to 9, row 10 is a gap, and cell 5 runs
  // from row 51 up to 61.
  PigBuilder picture({0, 0, 16, 61});
  picture.Rect({0, 51, 16, 54});
  const PigBytes bytes = picture.Bytes();
  const uint16_t record = piece.rig.Builder().AddRecord(kPictureRecordType, Bytes(bytes.begin(), bytes.end()));
  // Bit 0x40 on top of the custom bit makes the hit test read the picture's pixels, where 0x01
  // alone accepts the whole image box.
  StoredButtonStyle s = Borrowing(0x41);
  s.width = 16;
  s.height = 10;
  s.look = record;
  s.states[0] = {.flags = 0x02, .image = 5};
  s.states[2] = {.flags = kBorrowedButImage, .image = 0};
  StoredButtonStyle noPicture = s;
  noPicture.look = 0;
  AddButtonStyleBlock(piece.rig.Builder(), 6,
                      {{52, StoredButtonStyleBytes(s)}, {53, StoredButtonStyleBytes(noPicture)}});
  ASSERT_EQ(piece.Open(), 0);
  const plat::RECT at{0, 0, 16, 10};
  struct Case {
    const char* name;
    ButtonStyleId id;
    int state;
    plat::POINT point;
    int hit;
  };
  const Case cases[] = {
      {"cell 5's opaque top row", piece.Id(52), 0, {8, 1}, 1},
      {"cell 5 below the opaque rows", piece.Id(52), 0, {8, 8}, 0},
      {"cell 0 holds nothing", piece.Id(52), 2, {8, 1}, 0},
      {"no picture record: no hit", piece.Id(53), 0, {8, 1}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(HitTestButton(c.id, c.state, at, c.point), c.hit) << c.name;

  // The cell the drawing takes.
  plat::RECT cell{};
  plat::POINT origin{};
  // Drawing and hit testing must pick the same cell, so the rectangle is checked here against the
  // rows used above.
  ASSERT_EQ(GetButtonStateRects(piece.Id(52), 0, kDrawResolve, &cell, &origin), 1);
  EXPECT_EQ(cell.top, 51);
  EXPECT_EQ(cell.bottom, 61);
  ASSERT_EQ(GetButtonStateRects(piece.Id(52), 2, kDrawResolve, &cell, &origin), 1);
  EXPECT_EQ(cell.top, 0);
  EXPECT_EQ(cell.bottom, 10);
  EXPECT_EQ(GetButtonStateRects(piece.Id(60), 0, kDrawResolve, &cell, &origin), 0);
}

// ---- tracking and sounds ---------------------------------------------------------------------------------------

TEST(ButtonTracking, TheModeAndThePointGiveTheState) {
  struct Case {
    const char* name;
    uint8_t mode;
    bool inside;
    int from, state, changed;
  };
  const Case cases[] = {
      {"pressed inside", kTrackPressed, true, 0, 2, 1},
      {"pressed outside", kTrackPressed, false, 2, 0, 1},
      {"pressed and checked inside", kTrackPressed | kTrackChecked, true, 4, 6, 1},
      {"pressed and checked outside", kTrackPressed | kTrackChecked, false, 6, 4, 1},
      {"moving inside", kTrackMoving, true, 0, 1, 1},
      {"moving and checked inside", kTrackMoving | kTrackChecked, true, 4, 5, 1},
      {"moving outside", kTrackMoving, false, 1, 0, 1},
      {"pressed wins over moving", kTrackMoving | kTrackPressed, true, 2, 2, 0},
      {"neither: Up", 0, true, 1, 0, 1},
      {"neither, checked: Up and checked", kTrackChecked, true, 4, 4, 0},
  };
  const plat::RECT r{10, 10, 30, 30};
  for (const Case& c : cases) {
    int32_t state = c.from;
    // A copy, because the call also writes the inside bit back into the mode.
    uint8_t mode = c.mode;
    // Both points lie on an edge: (10, 29) is on the inclusive left and the last row, while x = 30
    // is the exclusive right.
    EXPECT_EQ(TrackButtonState(6, &state, &mode, r, c.inside ? plat::POINT{10, 29} : plat::POINT{30, 20}), c.changed)
        << c.name;
    EXPECT_EQ(state, c.state) << c.name;
    EXPECT_EQ(mode & kTrackInside, c.inside ? kTrackInside : 0) << c.name;
  }
}

struct PlayedSound {
  uint32_t root = 0;
  std::vector<uint32_t> list;
  Bytes header;
};
// The PlaySound replacement captures nothing, so it reports what it was given through this global.
// Each case clears it first.
std::vector<PlayedSound> g_played;

// A LongIdSet chunk list: the count, then entry 1 (the file, entered on playing) and the chunks.
Bytes ChunkList(std::vector<uint32_t> ids, int16_t count) {
  // A four-byte head, of which the count fills the first two, and then four bytes per entry. The
  // count is passed separately from the ids so that a list can claim more entries than it holds.
  Bytes b(4 + 4 * ids.size(), 0);
  StoreU16LE(b.data(), static_cast<uint16_t>(count));
  for (size_t i = 0; i < ids.size(); ++i) StoreU32LE(b.data() + 4 + 4 * i, ids[i]);
  return b;
}

// The block pairs two tags per state: state n has its list at tag 1 + n and its header data at tag
// 8 + n. State 3 thus uses 4 and 11. Both have to be present and sound for anything to be played.
TEST(ButtonSounds, AStateSoundsFromItsSupplierWhenItsBlockHoldsEnough) {
  StylePiece piece;
  const Bytes header{1, 2, 3, 4, 5, 6};
  // State 0 sounds through tags 1 and 8; state 3's list is damaged (its count claims more than it holds),
  // state 4's has no chunk, state 5's has no header (tag 13).
  const uint16_t sounds = piece.rig.Builder().AddRecord(
      32, PropBlockBytes({{1, ChunkList({0xABCD0007, 41, 42}, 3)},
                          {8, header},
                          {4, ChunkList({7, 43}, 5)},
                          {11, header},
                          {5, ChunkList({7}, 1)},
                          {12, header},
                          {6, ChunkList({7, 44}, 2)}}));
  StoredButtonStyle s = Borrowing(0x01);
  s.sound = sounds;
  s.states[0].flags = 0x08;
  // Neither bit is set, so the search stops at this state and stays silent although state 0 has a
  // sound.
  s.states[1].flags = 0x00;  // no sound of its own, none borrowed
  s.states[3].flags = 0x08;
  s.states[4].flags = 0x08;
  s.states[5].flags = 0x08;
  StoredButtonStyle silent = s;
  silent.sound = 0;
  AddButtonStyleBlock(piece.rig.Builder(), 6, {{52, StoredButtonStyleBytes(s)}, {53, StoredButtonStyleBytes(silent)}});
  ASSERT_EQ(piece.Open(), 0);
  Engine().CurrentPieceFile = EngineRig::kFile;
  const ButtonSoundLinks saved = ButtonSoundLink();
  // The replacement owns the list it receives, and so unlocks and frees it once the entries are
  // copied. The header bytes are copied at once too, rather than keeping the pointer.
  ButtonSoundLink().PlaySound = [](uint32_t root, MemHandle list, const uint8_t* h, int32_t length) {
    PlayedSound p;
    p.root = root;
    const auto* b = static_cast<const uint8_t*>(MemLock(list));
    // Reads by the size of the memory rather than the stored count, starting after the four-byte
    // head.
    for (size_t at = 4; at + 4 <= static_cast<size_t>(MemSize(list)); at += 4) p.list.push_back(LoadU32LE(b + at));
    MemUnlock(list);
    MemFree(list);
    p.header.assign(h, h + length);
    g_played.push_back(p);
  };
  struct Case {
    const char* name;
    ButtonStyleId id;
    int state;
    bool plays;
  };
  const Case cases[] = {
      {"state 0's own sound", piece.Id(52), 0, true},
      {"state 2 borrows state 0's", piece.Id(52), 2, true},
      {"state 1 has none", piece.Id(52), 1, false},
      {"a list shorter than its count", piece.Id(52), 3, false},
      {"a list without a chunk", piece.Id(52), 4, false},
      {"no header data", piece.Id(52), 5, false},
      {"a style without a sound block", piece.Id(53), 0, false},
      {"a missing style", piece.Id(60), 0, false},
      {"a system style", 6, 0, false},
  };
  for (const Case& c : cases) {
    g_played.clear();
    PlayButtonStateSound(c.id, c.state);
    ASSERT_EQ(g_played.size(), c.plays ? 1u : 0u) << c.name;
    if (!c.plays) continue;
    EXPECT_EQ(g_played[0].root, MakeNodeId(EngineRig::kFile, 1)) << c.name;
    // The shift binds tighter than the or, so this is the file in the high word and 7 in the low
    // one.
    const std::vector<uint32_t> list{uint32_t{EngineRig::kFile} << 16 | 7, 41, 42};
    EXPECT_EQ(g_played[0].list, list) << c.name;
    EXPECT_EQ(g_played[0].header, header) << c.name;
  }
  // Tracking plays the sound of a state it changes to.
  g_played.clear();
  int32_t state = 1;
  // Pressed inside takes state 1 to 2, which borrows state 0's sound. The second call finds 2
  // already set, so it must not play again.
  uint8_t mode = kTrackPressed | kTrackPlaySound;
  TrackButtonState(piece.Id(52), &state, &mode, {0, 0, 10, 10}, {5, 5});
  EXPECT_EQ(g_played.size(), 1u);
  TrackButtonState(piece.Id(52), &state, &mode, {0, 0, 10, 10}, {5, 5});
  EXPECT_EQ(g_played.size(), 1u) << "no change, no sound";
  ButtonSoundLink() = saved;
}

// ---- byte order ------------------------------------------------------------------------------------------------

Bytes Header(uint16_t version, bool big) {
  Bytes b(4, 0);
  PutU16(b, 0, version, big);
  // A second word whose two bytes differ, so a converter that turned only the version would be
  // noticed.
  PutU16(b, 2, 0x0102, big);
  return b;
}

TEST(ButtonStyleByteOrder, StylesTurnRoundAndDamagedTagsAreLeftWithAnAlert) {
  EngineRig rig;
  StoredButtonStyle s = Borrowing(0x41);
  // The wide fields get values whose two bytes differ, since something like 0x0101 would look the
  // same turned or not. The state's image number is a single byte and must pass through unchanged.
  s.width = 0x0102;
  s.height = -3;
  s.look = 0x0304;
  s.sound = 0x0506;
  for (size_t i = 0; i < 8; ++i) {
    s.states[i].image = static_cast<uint8_t>(i);
    s.states[i].align = 2;
    // i is unsigned, so -i wraps round, and the narrowing cast brings it back to the small
    // negative number: i = 3 stores -3.
    s.states[i].label = {static_cast<int16_t>(-i), static_cast<int16_t>(2 * i), 300, static_cast<int16_t>(400 + i)};
    s.states[i].imageX = static_cast<int16_t>(0x0A0B + i);
    s.states[i].imageY = -7;
    s.states[i].textStyle = static_cast<uint16_t>(0x0C0D + i);
  }
  const Bytes native = StoredButtonStyleBytes(s), foreign = StoredButtonStyleBytes(s, true);
  // The record swapper calls the converters with its swap flag on.
  SetSwapFlag(1);
  Bytes b = foreign;
  // The last argument is the direction: 1 turns foreign bytes into native ones, 0 turns native
  // into foreign. Going there and back must restore all 154 bytes.
  SwapButtonStyleRecord(52, b.data(), 154, 1, 1);
  EXPECT_EQ(b, native);
  SwapButtonStyleRecord(52, b.data(), 154, 1, 0);
  EXPECT_EQ(b, foreign);
  EXPECT_TRUE(rig.alerts.empty());

  struct Case {
    const char* name;
    uint16_t tag;
    Bytes data;
    uint32_t direction;
    Bytes after;  // empty: as before
    const char* alert;
  };
  const Case cases[] = {
      {"header read after turning", 1, Header(6, true), 1, Header(6, false), nullptr},
      {"header written after checking", 1, Header(6, false), 0, Header(6, true), nullptr},
      {"foreign header of version 5", 1, Header(5, true), 1, Header(5, false), "error 12"},
      {"native header of version 5", 1, Header(5, false), 0, Header(5, true), "error 12"},
      {"a header of two bytes", 1, {0, 6}, 1, {}, "error 12"},
      {"a style of 153 bytes", 52, Bytes(foreign.begin(), foreign.end() - 1), 1, {}, "error 11"},
      {"a style of 155 bytes", 52, [&] { Bytes x = foreign; x.push_back(9); return x; }(), 1, {}, "error 11"},
  };
  for (const Case& c : cases) {
    rig.alerts.clear();
    Bytes data = c.data;
    SwapButtonStyleRecord(c.tag, data.data(), static_cast<uint16_t>(data.size()), 1, c.direction);
    EXPECT_EQ(data, c.after.empty() ? c.data : c.after) << c.name;
    if (!c.alert) {
      EXPECT_TRUE(rig.alerts.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(rig.alerts.size(), 1u) << c.name;
    EXPECT_NE(rig.alerts[0].find(c.alert), std::string::npos) << c.name << ": " << rig.alerts[0];
  }
  // The swap flag is global, so it is cleared for whatever runs next.
  SetSwapFlag(0);
}

// A tagged block in the other byte order: tag and length words big-endian, then the data as given.
Bytes ForeignBlock(const std::vector<std::pair<uint16_t, Bytes>>& items) {
  Bytes b;
  for (const auto& [tag, data] : items) {
    b.push_back(static_cast<uint8_t>(tag >> 8));
    b.push_back(static_cast<uint8_t>(tag));
    b.push_back(static_cast<uint8_t>(data.size() >> 8));
    b.push_back(static_cast<uint8_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    // The length word gives the true size; odd data is followed by one padding byte so that the
    // next tag starts at an even offset.
    if (data.size() & 1) b.push_back(0);
  }
  // A zero tag ends the block.
  b.push_back(0);
  b.push_back(0);
  return b;
}

// A record of the type through the record swapper.
Bytes Swapped(uint16_t type, const Bytes& bytes, uint32_t direction) {
  RecordBuffer r;
  r.type = type;
  r.data = MemNewCopy(bytes.data(), static_cast<int32_t>(bytes.size()));
  r.stored_size = r.loaded_size = static_cast<uint32_t>(bytes.size());
  EXPECT_EQ(SwapRecordByType(&r, direction), 0);
  const auto* p = static_cast<const uint8_t*>(MemLock(r.data));
  // Conversion happens in place and does not change the length, so as many bytes are read back as
  // went in.
  Bytes out(p, p + bytes.size());
  MemUnlock(r.data);
  MemFree(r.data);
  return out;
}

TEST(ButtonStyleByteOrder, TheRecordSwapperCallsTheConvertersOfBothKinds) {
  EngineRig rig;
  // No StylePiece is used here, so the services are installed directly before the swapper runs.
  InstallButtonStyleServices();
  StoredButtonStyle s = Borrowing(0x01);
  s.width = 40;
  s.states[2].label = {1, 2, 3, 4};
  const Bytes block = ForeignBlock({{1, Header(6, true)}, {52, StoredButtonStyleBytes(s, true)}});
  // The block's tag and length words and the data behind them must all end up in native order.
  EXPECT_EQ(Swapped(31, block, 1), PropBlockBytes({{1, Header(6, false)}, {52, StoredButtonStyleBytes(s)}}));
  EXPECT_TRUE(rig.alerts.empty());

  // The aux block: head {2 bytes, u16, 80 bytes, u32}, eight entries {2 bytes, u16, u16, u32}; tag 1 as it is.
  Bytes aux(168, 0), turned(168, 0);
  // All 168 bytes get different values, so a reversal that is missing, misplaced or of the wrong
  // width changes the comparison.
  for (size_t i = 0; i < aux.size(); ++i) aux[i] = turned[i] = static_cast<uint8_t>(i);
  auto reverse = [&](size_t at, size_t n) { std::reverse(turned.begin() + at, turned.begin() + at + n); };
  reverse(2, 2);
  reverse(84, 4);
  // The head takes 2 + 2 + 80 + 4 = 88 bytes and eight entries of 10 bring it to 168. In the first
  // entry bytes 90 and 91, 92 and 93, and 94 to 97 are reversed, while 88 and 89 stay.
  for (size_t e = 88; e < 168; e += 10) {
    reverse(e + 2, 2);
    reverse(e + 4, 2);
    reverse(e + 6, 4);
  }
  const Bytes head{9, 8, 7, 6};
  // Tag 3 is one byte short of an aux entry, so it must come through unturned and account for the
  // single alert.
  const Bytes auxBlock = ForeignBlock({{1, head}, {2, aux}, {3, Bytes(167, 1)}});
  EXPECT_EQ(Swapped(33, auxBlock, 1), PropBlockBytes({{1, head}, {2, turned}, {3, Bytes(167, 1)}}));
  ASSERT_EQ(rig.alerts.size(), 1u);
  EXPECT_NE(rig.alerts[0].find("error 11"), std::string::npos) << "the short entry";
}

}  // namespace
}  // namespace q7test
