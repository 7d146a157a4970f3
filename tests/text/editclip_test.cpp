// Copying and pasting through the clipboard, and the style of the selection.
#include "text/editclip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/mem32_w.h"
#include "base/str_w.h"
#include "platform/clipboard.h"
#include "platform/mem.h"
#include "platform/text.h"
#include "tests/support/edit_styles.h"
#include "text/editlayout.h"
#include "text/editsel.h"
#include "text/styles.h"

namespace {

using namespace q7test;

// Gives each test an empty clipboard and puts back the global settings that tests change: memory
// limits, double-byte flag and code page.
class EditClip : public EditStylesTest {
 protected:
  void SetUp() override {
    EditStylesTest::SetUp();
    plat::test::ResetClipboard();
  }
  void TearDown() override {
    // The limits are lifted first, so the rest of the clean-up runs without them.
    plat::test::SetMemoryLimits(0, 0);
    plat::test::ResetClipboard();
    EditStylesTest::TearDown();
    DoubleByteFlag = 0;
    plat::test::SetActiveCodePage(1252);
  }
  static void PutOnClipboard(const std::string& bytes) {
    ASSERT_TRUE(plat::OpenClipboard(0));
    plat::EmptyClipboard();
    // GHND clears the block, so the extra byte is already the terminator that CF_TEXT needs.
    const plat::HGLOBAL h = plat::GlobalAlloc(plat::GHND, bytes.size() + 1);
    std::memcpy(plat::GlobalLock(h), bytes.data(), bytes.size());
    plat::GlobalUnlock(h);
    // From here the clipboard owns the block, so it is not freed here.
    plat::SetClipboardData(plat::CF_TEXT, h);
    plat::CloseClipboard();
  }
  static std::string Clipboard() {
    if (!plat::OpenClipboard(0)) return "<closed>";
    const plat::HANDLE h = plat::GetClipboardData(plat::CF_TEXT);
    std::string out = "<none>";
    if (h) {
      // The text is copied while the block is locked, because the handle still belongs to the
      // clipboard. The bracketed answers tell a clipboard that would not open from one holding no
      // text.
      out = static_cast<const char*>(plat::GlobalLock(h));
      plat::GlobalUnlock(h);
    }
    plat::CloseClipboard();
    return out;
  }
  EditHandle Selected(const std::string& text, int32_t start, int32_t end) {
    const EditHandle h = Make(text, 200);
    EditSetSelection(h, start, end);
    return h;
  }
};

TEST_F(EditClip, CopyingWidensLineEnds) {
  struct Case {
    std::string text;
    int32_t start, end;
    std::string clipboard;
  } cases[] = {
      {"AB\rCD\r", 1, 6, "B\r\nCD\r\n"},
      {"ABC", 0, 3, "ABC"},
      {"ABC", 1, 1, "before"},  // an empty selection copies nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Known text beforehand shows whether a copy wrote anything; the row with an empty selection
    // expects to find it untouched.
    PutOnClipboard("before");
    EditCopyToClipboard(Selected(c.text, c.start, c.end));
    EXPECT_EQ(Clipboard(), c.clipboard);
  }
}

TEST_F(EditClip, PastingReplacesTheSelectionWithCrLines) {
  struct Case {
    const char* what;
    std::string text;
    int32_t start, end;
    std::string clipboard;
    int32_t answer;
    std::string after;
    Selection selection;
  } cases[] = {
      {"at the caret", "AB", 1, 1, "xy", 1, "AxyB", {3, 3}},
      {"over the selection", "ABCD", 1, 3, "x", 1, "AxD", {2, 2}},
      {"CR LF and a lone LF become CR", "AB", 2, 2, "1\r\n2\n3\r4", 1, "AB1\r2\r3\r4", {9, 9}},
      {"an empty clipboard changes nothing", "ABCD", 1, 3, "", 0, "ABCD", {1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EditHandle h = Selected(c.text, c.start, c.end);
    PutOnClipboard(c.clipboard);
    EXPECT_EQ(EditPaste(h), c.answer);
    EXPECT_EQ(TextOf(h), c.after);
    EXPECT_EQ(SelectionOf(h), c.selection);
    EXPECT_EQ(Clipboard(), c.clipboard) << "the clipboard keeps its text";
  }
}

TEST_F(EditClip, APasteIsCutToTheRecordsRoom) {
  const EditHandle h = Selected("ABCD", 1, 3);
  PutOnClipboard(std::string(40000, 'x'));
  EXPECT_EQ(EditPaste(h), 1);
  // The selected characters count as room: A and D stay, and the x characters fill the rest. The
  // caret ends up just before D.
  EXPECT_EQ(EditTextLength(h), kEditMaxInsertLength);
  const std::string t = TextOf(h);
  EXPECT_EQ(t.substr(0, 2), "Ax");
  EXPECT_EQ(t.back(), 'D');
  EXPECT_EQ(SelectionOf(h), (Selection{kEditMaxInsertLength - 1, kEditMaxInsertLength - 1}));

  // Full, nothing more goes in.
  PutOnClipboard("more");
  EXPECT_EQ(EditPaste(h), 0);
  EXPECT_EQ(EditTextLength(h), kEditMaxInsertLength);

  // The cut never splits a double-byte character: one byte of room is no room for one.
  ASSERT_TRUE(plat::test::SetActiveCodePage(932));
  DoubleByteFlag = 1;
  // Three bytes are free and the clipboard holds two characters of two bytes. The first fits; the
  // second would need one byte more than is left, so the text ends one short of the limit.
  const EditHandle dbcs = Selected(std::string(kEditMaxInsertLength - 3, 'A'), 0, 0);
  PutOnClipboard("\x82\xA0\x82\xA0");
  EXPECT_EQ(EditPaste(dbcs), 1);
  EXPECT_EQ(TextOf(dbcs).substr(0, 3), "\x82\xA0" "A");
  EXPECT_EQ(EditTextLength(dbcs), kEditMaxInsertLength - 1);
}

TEST_F(EditClip, APasteThatCannotGoInLeavesTextAndSelection) {
  const EditHandle h = Selected("ABCDEF", 1, 5);
  PutOnClipboard(std::string(20000, 'x'));
  // Set only after the record and the clipboard block exist, so the limit bears on the paste
  // alone.
  plat::test::SetMemoryLimits(4096, 0);  // the record's text block cannot grow to the paste
  EXPECT_EQ(EditPaste(h), 0);
  plat::test::SetMemoryLimits(0, 0);
  // The selection has to survive as well, so a paste must not delete it before the new text is
  // sure to fit.
  EXPECT_EQ(TextOf(h), "ABCDEF");
  EXPECT_EQ(SelectionOf(h), (Selection{1, 5}));
}

TEST_F(EditClip, TheSelectionStyleTellsWhatIsEqualThroughout) {
  // "AAAA" plain, "BBBB" red, "\rCC" centred.
  const EditHandle h = Make("AAAABBBB\rCC", 200, {{0, kPlain}, {4, kRed}, {8, kCentre}});
  struct Case {
    const char* what;
    int32_t start, end;
    bool coloursEqual;
    uint32_t colour;
    uint16_t alignment;
  } cases[] = {
      {"an empty selection: everything", 6, 6, true, 0x0000FF, kAlignLeft},
      {"the caret after plain text takes the plain style", 4, 4, true, 0, kAlignLeft},
      {"within one entry", 0, 3, true, 0, kAlignLeft},
      {"over two colours", 2, 6, false, 0, kAlignLeft},
      {"in the centred paragraph", 10, 11, true, 0, kAlignCentre},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EditSetSelection(h, c.start, c.end);
    EditFontRecord font;
    ParagraphFormat paragraph;
    EditFieldRecord field;
    const uint32_t mask = EditSelectionStyle(h, &font, &paragraph, &field);
    if (c.start == c.end) {
      EXPECT_EQ(mask, kEqualEverywhere);
    }
    EXPECT_EQ((mask & kStyleAttrColour) != 0, c.coloursEqual);
    EXPECT_EQ(font.textColour, c.colour);
    EXPECT_STREQ(font.face, "Q7 Test");
    EXPECT_EQ(font.pointSize, 9);
    EXPECT_EQ(paragraph.alignment, c.alignment);
    // The tab stops come as a memory block that the caller has to free; 0 means there are none.
    if (paragraph.tabStops) MemFree(paragraph.tabStops);
  }
}

}  // namespace
