/*
 * Gives the edit tests a known style table and edit records that point into it. SetUp builds one
 * style record in memory and reads it into the test slot; Make and MakeIn then create records,
 * fill in their text and overwrite their style entries. SetEntries marks the layout stale, Layout
 * runs the recalculation, and Lines copies the line table as it stands at that moment. Records
 * passed through made_ are freed at teardown, ahead of the style table.
 */
#include "tests/support/edit_styles.h"

#include "base/str_w.h"
#include "platform/text.h"
#include "tests/support/services_fake.h"
#include "tests/support/style_record.h"
#include "text/editbuf.h"
#include "text/editdraw.h"
#include "text/editlayout.h"
#include "text/editsel.h"
#include "text/fonttables.h"
#include "text/styles.h"

void InstallDisplayServices();

namespace q7test {

void EditStylesTest::SetUp() {
  InstallFontTableServices();
  StyleRecordSpec r;
  r.names = {{"", "Q7 Test", 0}};
  r.fonts = {{1, StoredFontAtPoints(9)}};
  // Numbering starts at 1, so style 1 and kPlain (2) both fall to the default case and carry just
  // the font and its size.
  for (uint16_t n = 1; n <= kLastEditStyle; ++n) {
    StoredStyle s;
    s.number = n;
    s.attributes = kStyleAttrFont | kStyleAttrSize;
    s.fontNumber = 1;
    s.fontId = 1;
    switch (n) {
      case kCentre: s.alignment = 1; break;
      case kRight: s.alignment = 2; break;
      case kJustify: s.alignment = 3; break;
      // A negative entry is a decimal stop: -80 is the decimal stop at 80.
      case kTabs: s.tabs = {40, -80}; break;
      case kSuper: s.fontFlags = 0x20; break;
      case kSub: s.fontFlags = 0x40; break;
      case kHanging: s.leftMargin = 20, s.firstIndent = -10; break;
      case kRightHanging: s.alignment = 2, s.leftMargin = 20, s.firstIndent = -10; break;
      // The first line starts at 20 - 30 = -10, left of the paragraph's edge, whereas kHanging
      // gives 20 - 10 = 10.
      case kOverHanging: s.leftMargin = 20, s.firstIndent = -30; break;
      case kFarTab: s.tabs = {200}; break;
      // Red sits in the low byte of a colour and blue in the third, hence 0x0000FF here and
      // 0xFF0000 for kBlue.
      case kRed: s.attributes |= kStyleAttrColour, s.colour = 0x0000FF; break;
      case kUnderlined: s.attributes |= 0x04, s.fontFlags = 0x04; break;  // the underline flag
      case kBlue: s.attributes |= kStyleAttrColour, s.colour = 0xFF0000; break;
      default: break;
    }
    r.styles.push_back(s);
  }
  const std::vector<uint8_t> b = BuildStyleRecord(r);
  ASSERT_EQ(ReadStyleRecord(kEditSlot, b.data(), b.size()), 0);
}

void EditStylesTest::TearDown() {
  for (EditHandle h : made_) EditFree(h);
  made_.clear();
  StyleTableFree();
}

EditHandle EditStylesTest::Make(const std::string& text, int32_t width, const std::vector<EditEntry>& entries,
                                uint16_t spacing) {
  const plat::RECT dest{kEditLeft, kEditTop, kEditLeft + width, kUnboundedBottom};
  const EditHandle h = EditCreate(dest, dest, kEditSlot, 0);
  EXPECT_NE(h, 0u);
  made_.push_back(h);
  EditInsertText(h, text.data(), static_cast<int32_t>(text.size()));
  // The entries go in after the text, so their offsets refer to the finished text and the
  // insertion cannot shift them.
  SetEntries(h, entries);
  EditTablesLock e(h);
  e->lineSpacing = spacing;
  return h;
}

EditHandle EditStylesTest::MakeIn(const std::string& text, const plat::RECT& rect, const std::vector<EditEntry>& entries) {
  const EditHandle h = EditCreate(rect, rect, kEditSlot, 0);
  EXPECT_NE(h, 0u);
  made_.push_back(h);
  EditInsertText(h, text.data(), static_cast<int32_t>(text.size()));
  SetEntries(h, entries);
  return h;
}

void EditStylesTest::SetEntries(EditHandle h, const std::vector<EditEntry>& entries) {
  EditTablesLock e(h);
  // A failed assertion leaves this function alone; the caller goes on with the record's previous
  // entries.
  ASSERT_TRUE(EditReserve(e.get(), EditTable::kStyles, static_cast<int32_t>(entries.size())));
  for (size_t i = 0; i < entries.size(); ++i)
    e->styles[i] = StyleEntry{entries[i].first, 0, entries[i].style, entries[i].flags};
  e->styleCount = static_cast<int16_t>(entries.size());
  e->relayoutFrom = kRelayoutAll;
}

std::vector<EditStylesTest::Line> EditStylesTest::Lines(EditHandle h) {
  EditTablesLock e(h);
  std::vector<Line> out;
  // The bound is inclusive: a lineCount of 2 gives three elements, the last being the entry after
  // the counted lines.
  for (int32_t i = 0; i <= e->lineCount; ++i) out.push_back({e->lines[i].first, e->lines[i].top, e->lines[i].x, e->lines[i].baseline});
  return out;
}

int32_t EditStylesTest::Layout(EditHandle h) { return EditRecalcAndRedraw(h, 0, nullptr, 0, 1, 0); }

plat::RECT EditStylesTest::Caret(EditHandle h, int32_t p, int32_t gap) {
  EditTablesLock e(h);
  plat::RECT r{};
  EditCaretRect(e.get(), p, &r, gap);
  return r;
}

std::string EditStylesTest::TextOf(EditHandle h) {
  EditTablesLock e(h);
  // Copies by length, so zero bytes inside the text survive.
  return std::string(e->text, static_cast<size_t>(e->length));
}

Selection EditStylesTest::SelectionOf(EditHandle h) {
  Selection s{};
  EditGetSelection(h, &s.start, &s.end);
  return s;
}

void EditScreenTest::SetUp() {
  plat::test::ResetGdi();
  EditStylesTest::SetUp();
  InstallDisplayServices();
}

void EditScreenTest::TearDown() {
  // The base teardown comes first, so records and styles are freed while the services they were
  // made with are still installed.
  EditStylesTest::TearDown();
  ResetEditInputState();
  ForgetRunFont();
  ResetServicesToDefaults();
  DoubleByteFlag = 0;
  plat::test::SetActiveCodePage(1252);
  plat::test::ResetGdi();
}

}  // namespace q7test
