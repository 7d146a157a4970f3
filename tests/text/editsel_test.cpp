// Typing, keys, the mouse, the highlight and the caret of edit records on the bitmap test face.
#include "text/editsel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/str_w.h"
#include "platform/caret.h"
#include "platform/gdi.h"
#include "platform/text.h"
#include "tests/support/edit_styles.h"
#include "tests/support/plain_window.h"
#include "tests/support/services_fake.h"
#include "text/editdraw.h"
#include "text/editlayout.h"

namespace {

using namespace q7test;

class EditSel : public EditScreenTest {
 protected:
  // A laid-out record with the selection set.
  EditHandle Ready(const std::string& text, int32_t start, int32_t end, int32_t width = 100) {
    const EditHandle h = Make(text, width);
    Layout(h);
    EditSetSelection(h, start, end);
    return h;
  }
};

// One step of typing: a character, or a key with its Shift and Ctrl bits.
struct Step {
  bool key;
  uint32_t code;
};
constexpr Step Char(uint32_t c) { return {false, c}; }
constexpr Step Key(uint32_t k) { return {true, k}; }

// Gives back the answer of the key or character, taken before the relayout. Laying out after every
// step matters for runs of steps: the next key may move by lines, and these have to match the
// changed text.
int32_t Apply(EditHandle h, const Step& s) {
  const int32_t r = s.key ? EditKey(h, 0, s.code) : EditCharInput(h, 0, s.code);
  EditRecalcAndRedraw(h, 0, nullptr, 0, 0, 0);
  return r;
}

TEST_F(EditSel, TypingAndDeletingChangeTheTextAroundTheSelection) {
  // An answer of 1 goes with a changed text and 0 with an unchanged one. A selection is replaced
  // or deleted as a whole: Backspace on 1-3 of "ABCD" leaves "AD" and does not also take the A.
  // Backspace at 3 in "AB\rC" removes the CR at 2, which joins the lines.
  struct Case {
    const char* what;
    std::string text;
    int32_t start, end;
    Step step;
    int32_t answer;
    std::string after;
    Selection selection;
  } cases[] = {
      {"a character goes in at the caret", "AB", 1, 1, Char('x'), 1, "AxB", {2, 2}},
      {"a character replaces the selection", "ABCD", 1, 3, Char('x'), 1, "AxD", {2, 2}},
      {"TAB and CR are characters", "AB", 2, 2, Char('\t'), 1, "AB\t", {3, 3}},
      {"CR", "AB", 1, 1, Char('\r'), 1, "A\rB", {2, 2}},
      {"other control characters are refused", "AB", 1, 1, Char(1), 0, "AB", {1, 1}},
      {"DEL is refused", "AB", 1, 1, Char(0x7F), 0, "AB", {1, 1}},
      {"Backspace deletes the character before", "ABC", 3, 3, Key(kKeyBackspace), 1, "AB", {2, 2}},
      {"Backspace at the start deletes nothing", "ABC", 0, 0, Key(kKeyBackspace), 0, "ABC", {0, 0}},
      {"Backspace joins a line to the one before", "AB\rC", 3, 3, Key(kKeyBackspace), 1, "ABC", {2, 2}},
      {"Backspace deletes the selection only", "ABCD", 1, 3, Key(kKeyBackspace), 1, "AD", {1, 1}},
      {"Delete deletes the character after", "ABC", 1, 1, Key(kKeyDelete), 1, "AC", {1, 1}},
      {"Delete at the end deletes nothing", "ABC", 3, 3, Key(kKeyDelete), 0, "ABC", {3, 3}},
      {"Delete with Shift deletes as well", "ABC", 0, 0, Key(kKeyDelete | kKeyCodeShift), 1, "BC", {0, 0}},
      {"a printable key code is not a key", "AB", 1, 1, Key('x'), 0, "AB", {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh record for every row, so neither text nor selection carries over.
    const EditHandle h = Ready(c.text, c.start, c.end);
    EXPECT_EQ(Apply(h, c.step), c.answer);
    EXPECT_EQ(TextOf(h), c.after);
    EXPECT_EQ(SelectionOf(h), c.selection);
  }
}

// Lines of "AAA BBB CCC\rDD EE\rF" at width 100: 0 "AAA BBB CCC\r" (0-11), 1 "DD EE\r" (12-17), 2 "F" (18).
TEST_F(EditSel, NavigationKeysMoveOrExtendTheSelection) {
  const std::string text = "AAA BBB CCC\rDD EE\rF";
  const int32_t length = static_cast<int32_t>(text.size());
  // Without Shift, Right on the selection 3-7 goes one past its end, to 8, and Left one before its
  // start, to 2. With Shift the place where the selection began stays as the anchor: from 3,
  // Shift+Left gives 2-3, Shift+Right brings it back to 3-3, and another Shift+Right gives 3-4.
  // End on the second line stops at 17, before the CR; passing it would put the caret on the third
  // line. Down from 1 lands at 12 + 1 = 13.
  struct Case {
    const char* what;
    int32_t start, end;
    std::vector<uint32_t> keys;
    Selection selection;
  } cases[] = {
      {"Right collapses a selection after its end", 3, 7, {kKeyRight}, {8, 8}},
      {"Left collapses before its start", 3, 7, {kKeyLeft}, {2, 2}},
      {"Left at the start stays", 0, 0, {kKeyLeft}, {0, 0}},
      {"Right at the end stays", length, length, {kKeyRight}, {length, length}},
      {"Shift+Right grows the end", 3, 3, {kKeyRight | kKeyCodeShift, kKeyRight | kKeyCodeShift}, {3, 5}},
      {"Shift+Left after Shift+Right shrinks it back", 3, 3, {kKeyRight | kKeyCodeShift, kKeyRight | kKeyCodeShift, kKeyLeft | kKeyCodeShift}, {3, 4}},
      {"Shift+Left grows the start", 3, 3, {kKeyLeft | kKeyCodeShift, kKeyLeft | kKeyCodeShift}, {1, 3}},
      {"Shift+Right past the anchor turns round", 3, 3, {kKeyLeft | kKeyCodeShift, kKeyRight | kKeyCodeShift, kKeyRight | kKeyCodeShift}, {3, 4}},
      {"Home goes to the line's start", 14, 14, {kKeyHome}, {12, 12}},
      {"End stops before the line's CR", 13, 13, {kKeyEnd}, {17, 17}},
      {"End on the last line goes to the end", 18, 18, {kKeyEnd}, {length, length}},
      {"Ctrl+Home and Ctrl+End go to the text's ends", 14, 14, {kKeyEnd | kKeyCodeCtrl}, {length, length}},
      {"Ctrl+Home", 14, 14, {kKeyHome | kKeyCodeCtrl}, {0, 0}},
      {"Shift+End selects to the line's end", 13, 13, {kKeyEnd | kKeyCodeShift}, {13, 17}},
      {"Shift+Home selects to its start", 14, 14, {kKeyHome | kKeyCodeShift}, {12, 14}},
      {"Ctrl+Right goes to the next word", 0, 0, {kKeyRight | kKeyCodeCtrl}, {4, 4}},
      {"Ctrl+Right twice", 0, 0, {kKeyRight | kKeyCodeCtrl, kKeyRight | kKeyCodeCtrl}, {8, 8}},
      {"Ctrl+Right from a blank goes to the word after it", 3, 3, {kKeyRight | kKeyCodeCtrl}, {4, 4}},
      {"Ctrl+Right crosses a line end", 9, 9, {kKeyRight | kKeyCodeCtrl}, {12, 12}},
      {"Ctrl+Right in the last word goes to the end", 18, 18, {kKeyRight | kKeyCodeCtrl}, {length, length}},
      {"Ctrl+Left goes to the word's start", 6, 6, {kKeyLeft | kKeyCodeCtrl}, {4, 4}},
      {"Ctrl+Left from a word's start goes to the one before", 4, 4, {kKeyLeft | kKeyCodeCtrl}, {0, 0}},
      {"Down keeps the column", 1, 1, {kKeyDown}, {13, 13}},
      {"Up keeps the column", 13, 13, {kKeyUp}, {1, 1}},
      {"Up on the first line stays on it", 1, 1, {kKeyUp}, {1, 1}},
      {"Shift+Down selects a line's worth", 1, 1, {kKeyDown | kKeyCodeShift}, {1, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EditHandle h = Ready(text, c.start, c.end);
    // Navigation keys answer 0 because they change no text, even where the selection moves.
    for (uint32_t k : c.keys) EXPECT_EQ(Apply(h, Key(k)), 0);
    EXPECT_EQ(SelectionOf(h), c.selection);
    EXPECT_EQ(TextOf(h), text);
  }
}

TEST_F(EditSel, ADoubleByteCharacterGoesInOnceAndMovesAsOne) {
  // Both the code page, which says which bytes are lead bytes, and the flag are set before the
  // record is made.
  ASSERT_TRUE(plat::test::SetActiveCodePage(932));
  DoubleByteFlag = 1;
  const EditHandle h = Ready("AB", 1, 1);
  // A lead byte answers 1 although the text is unchanged: here the answer means that the character
  // was taken. The byte is held until its trail byte comes, and then both go in together, moving
  // the caret from 1 to 3.
  EXPECT_EQ(Apply(h, Char(0x82)), 1);
  EXPECT_EQ(TextOf(h), "AB") << "the lead byte waits for its trail byte";
  EXPECT_EQ(Apply(h, Char(0xA0)), 1);
  // The literal is split because a hex escape runs on as long as hex digits follow, and B is one.
  // Further down, the x after \xA0 ends the escape by itself.
  EXPECT_EQ(TextOf(h), "A\x82\xA0" "B");
  EXPECT_EQ(SelectionOf(h), (Selection{3, 3}));
  EXPECT_EQ(Apply(h, Char('x')), 1) << "a single-byte character goes straight in";
  EXPECT_EQ(TextOf(h), "A\x82\xA0xB");
  EditSetSelection(h, 1, 1);
  Apply(h, Key(kKeyRight));
  EXPECT_EQ(SelectionOf(h), (Selection{3, 3}));
  Apply(h, Key(kKeyLeft));
  EXPECT_EQ(SelectionOf(h), (Selection{1, 1}));
  // One Delete at 1 takes both bytes; removing one would leave half a character in the text.
  Apply(h, Key(kKeyDelete));
  EXPECT_EQ(TextOf(h), "AxB");
}

TEST_F(EditSel, TheMouseSelectsCharactersOrWords) {
  // Advances: A 6, B 5, blank 3. "AAA BBB CCC": AAA 0-18, blank 18-21, BBB 21-36, blank 36-39.
  const std::string text = "AAA BBB CCC";
  const int32_t y = kEditTop + 5;
  auto x = [](int32_t offset) { return kEditLeft + offset; };
  // A press or a drag at one x. Drags do not use extend and word: whether a drag goes by
  // characters or by words is settled by the press before it.
  struct Press {
    int32_t x;
    int32_t extend, word;
    bool drag = false;
  };
  // The boundaries up to the second blank lie at 0, 6, 12, 18, 21, 26, 31, 36 and 39. A click at 8
  // is nearer to 6 than to 12, so it gives character 1, and 27 is nearer to 26, giving 5. After a
  // word click on BBB, a drag to 45 takes in the whole of CCC, 4-11, while an extending click
  // there moves the end to a character boundary, 9.
  struct Case {
    const char* what;
    std::vector<Press> presses;
    Selection selection;
  } cases[] = {
      {"a click puts the caret at the nearer boundary", {{x(8), 0, 0}}, {1, 1}},
      {"a word click selects the word", {{x(25), 0, 1}}, {4, 7}},
      {"a drag selects from the press", {{x(8), 0, 0}, {x(27), 0, 0, true}}, {1, 5}},
      {"a drag backwards", {{x(27), 0, 0}, {x(8), 0, 0, true}}, {1, 5}},
      {"a word drag grows by words", {{x(25), 0, 1}, {x(45), 0, 0, true}}, {4, 11}},
      {"an extending click moves the nearer end", {{x(25), 0, 1}, {x(45), 1, 0}}, {4, 9}},
      {"an extending click before the selection", {{x(25), 0, 1}, {x(2), 1, 0}}, {0, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EditHandle h = Ready(text, 0, 0, 200);
    for (const Press& p : c.presses) {
      if (p.drag) {
        EditMouseDrag(h, 0, p.x, y);
      } else {
        EditMouseDown(h, 0, p.x, y, p.extend, p.word);
      }
    }
    EXPECT_EQ(SelectionOf(h), c.selection);
  }
}

TEST_F(EditSel, AnInactiveRecordAskedForEverythingSelectsEverything) {
  const EditHandle h = Ready("ABC", 0, 0);
  // The end is cut to the text's length, here 3; below, a negative start becomes 0, and an end
  // before the start collapses onto it.
  EditSetSelection(h, 0, 999);
  EXPECT_EQ(SelectionOf(h), (Selection{0, 3}));
  EditSetSelection(h, -5, 2);
  EXPECT_EQ(SelectionOf(h), (Selection{0, 2}));
  EditSetSelection(h, 2, 1);
  EXPECT_EQ(SelectionOf(h), (Selection{2, 2})) << "an end before the start is the start";
}

// The highlight of an active record follows the selection by inverting only what changed; after any run
// of changes the screen is what a fresh drawing with the final selection gives.
TEST_F(EditSel, IncrementalHighlightEqualsAFreshOne) {
  const plat::RECT area{0, 0, 130, 60};
  // The steps run in order on one active record. Going from 2-6 to 2-9 has to invert 6-9, and
  // going on to 2-4 inverts 4-9 back. A part inverted twice or missed would show in the comparison
  // with the fresh drawing.
  struct Case {
    const char* what;
    std::vector<Selection> steps;
  } cases[] = {
      {"grow and shrink the end", {{2, 2}, {2, 6}, {2, 9}, {2, 4}}},
      {"move the start both ways", {{5, 9}, {3, 9}, {7, 9}}},
      {"jump to a separate range", {{1, 3}, {12, 15}}},
      {"across lines and a justified gap", {{1, 14}, {6, 20}, {0, 25}}},
      {"collapse", {{3, 17}, {8, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two lines of "AA AA AAAAAAA AA" justified at 60, then a short one.
    const EditHandle h = Make("AA AA AAAAAAA AA AAA\rAAAA", 60, {{0, kJustify}});
    Layout(h);
    const plat::HDC screen = plat::GetDC(0);
    // The order matters: the record is drawn while inactive, then activated on the same screen, so
    // that the later selections invert what is already there.
    plat::PatBlt(screen, area.left, area.top, area.right, area.bottom, plat::WHITENESS);
    EditDraw(h, screen, nullptr);
    EditSetActive(h, screen, 1);
    for (const Selection& s : c.steps) EditSetSelection(h, s.start, s.end);
    // The picture is taken before the area is wiped for the fresh drawing.
    const std::string incremental = plat::test::ScreenArt(area);
    plat::PatBlt(screen, area.left, area.top, area.right, area.bottom, plat::WHITENESS);
    EditDraw(h, screen, nullptr);
    EXPECT_EQ(incremental, plat::test::ScreenArt(area));
    // Two blank pictures would be equal as well, so a selection with some length must also leave
    // marks on the screen. The row that ends collapsed is left out.
    if (c.steps.back().start != c.steps.back().end) {
      EXPECT_NE(incremental.find('#'), std::string::npos);
    }
    // The screen now holds the fresh drawing with its highlight. Deactivating has to remove
    // exactly that, leaving the same picture as drawing the inactive record from nothing.
    EditSetActive(h, screen, 0);
    const std::string inactive = plat::test::ScreenArt(area);
    plat::PatBlt(screen, area.left, area.top, area.right, area.bottom, plat::WHITENESS);
    EditDraw(h, screen, nullptr);
    EXPECT_EQ(inactive, plat::test::ScreenArt(area)) << "deactivating takes the highlight away";
    plat::ReleaseDC(0, screen);
  }
}

TEST_F(EditSel, TheCaretShowsForAnEmptySelectionOfTheActiveRecord) {
  const plat::HWND w = MakePlainWindow("EditCaret", plat::WS_VISIBLE, 0, 0, 200, 100);
  const EditHandle h = Make("AB\rAB", 100);
  {
    EditTablesLock e(h);
    // The caret belongs to a window, so the record is given one here, before it is laid out and
    // activated.
    e->window = w;
  }
  Layout(h);
  EditSetSelection(h, 1, 1);
  EXPECT_EQ(plat::test::CaretOwner(), plat::HWND{0}) << "inactive: no caret";
  EditSetActive(h, 0, 1);
  EXPECT_EQ(plat::test::CaretOwner(), w);
  EXPECT_EQ(plat::test::CaretSize().cy, 10);
  plat::POINT p{};
  plat::GetCaretPos(&p);
  // Character 1 follows one A, 6 pixels wide. Character 4 below is the same place on the second
  // line, which begins at 3, so x stays the same and y grows by the line height of 10.
  EXPECT_EQ(p.x, kEditLeft + 6);
  EXPECT_EQ(p.y, kEditTop);
  EditSetSelection(h, 4, 4);
  plat::GetCaretPos(&p);
  EXPECT_EQ(p.x, kEditLeft + 6);
  EXPECT_EQ(p.y, kEditTop + 10) << "the caret follows the selection";
  EditSetSelection(h, 1, 2);
  EXPECT_EQ(plat::test::CaretOwner(), plat::HWND{0}) << "a selection shows no caret";
  EditSetSelection(h, 2, 2);
  EXPECT_EQ(plat::test::CaretOwner(), w);
  EditSetActive(h, 0, 0);
  EXPECT_EQ(plat::test::CaretOwner(), plat::HWND{0});
  // Activated again so that there is a caret to lose when the record is freed.
  EditSetActive(h, 0, 1);
  EditFree(h);
  // The test has freed the record itself, so it is taken off the fixture's list to keep it from
  // being freed there again.
  made_.clear();
  EXPECT_EQ(plat::test::CaretOwner(), plat::HWND{0}) << "freeing the record takes its caret";
  plat::DestroyWindow(w);
}

TEST_F(EditSel, WithoutTheInputMethodLibraryEditingGoesOn) {
  // Double-byte editing is switched on before the record becomes active, the setting in which the
  // input method library is wanted. Its failure must not stop typing: x at 2 still answers 1 and
  // goes in.
  DoubleByteFlag = 1;
  ASSERT_TRUE(plat::test::SetActiveCodePage(932));
  const EditHandle h = Ready("AB", 2, 2);
  EditSetActive(h, 0, 1);
  EXPECT_EQ(InputMethodLibraryFailed(), 1) << "no system folder in the tests";
  EXPECT_EQ(Apply(h, Char('x')), 1);
  EXPECT_EQ(TextOf(h), "ABx");
}

}  // namespace
