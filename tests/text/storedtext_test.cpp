// Stored text: packing and unpacking round trips (whole, sub-range, empty range with pending styles), the
// size formula, insertion at a selection, the byte orders and the version 9 upgrade, and every refusal.
// Fixtures come from the test-side builder, so that the packer and the reader are each held to the format.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/charmap.h"
#include "base/set.h"
#include "platform/mem.h"
#include "tests/support/pig_builder.h"
#include "tests/support/stored_text_builder.h"
#include "tests/support/style_record.h"
#include "text/edit.h"
#include "text/editruns.h"
#include "text/fonttables.h"
#include "text/storedtext.h"
#include "text/styles.h"

namespace {

using Bytes = std::vector<uint8_t>;
using q7test::BuildStoredText;
using q7test::PlainStoredText;
using q7test::StoredTextSpec;

// In styles_test.cpp slots 24 and 25 keep style links without looking at nodes, so loading styles
// into this one needs no node store.
constexpr uint16_t kSlot = 24;

// The buffer leaves room for the 32767 character limit and a terminator. The result is built from
// a C string, so a text holding a zero byte would come back cut short.
std::string TextOf(EditHandle h) {
  char buffer[40000];
  EditCopyTextToBuffer(h, 0, 32767, buffer);
  return buffer;
}

// Gives each entry as {first,style}, with ",h" added when its flags are not zero. The baseline
// shift is not shown, so a test that cares about it has to read the entry itself.
std::string EntriesOf(EditHandle h) {
  EditTablesLock e(h);
  std::string s;
  for (int i = 0; i < e->styleCount; ++i)
    s += "{" + std::to_string(e->styles[i].first) + "," + std::to_string(e->styles[i].style) +
         (e->styles[i].flags ? ",h" : "") + "}";
  return s;
}

// Runs are numbered from 1, and EditGetRun returning zero ends the loop. Values print in decimal,
// so a run stored with 0x04030201 is expected as 67305985.
std::string RunsOf(EditHandle h) {
  std::string s;
  TextRun r;
  for (int32_t i = 1; EditGetRun(h, i, &r); ++i)
    s += "{" + std::to_string(r.start) + "," + std::to_string(r.end) + "," + std::to_string(r.value) + "," +
         std::to_string(r.kind) + "}";
  return s;
}

// Copies the bytes out while the block is locked. The block still belongs to the caller, who has
// to free it.
Bytes BytesOf(MemHandle block, int32_t size) {
  const auto* p = static_cast<const uint8_t*>(MemLock(block));
  Bytes out(p, p + size);
  MemUnlock(block);
  return out;
}

class StoredText : public ::testing::Test {
 protected:
  void SetUp() override {
    MemInitLimits();
    InstallFontTableServices();
    q7test::StyleRecordSpec r;
    r.names = {{"", "Q7 Test", 0x40}};
    // Every style gets its own colour number, but only 3 to 5 have the attribute that makes it
    // count. Styles 1 and 2 set nothing, so a merge that starts from style 1 shows just what the
    // other styles brought in.
    r.fonts = {{1, q7test::StoredFontAtPoints(12)}};
    for (uint16_t n = 1; n <= 6; ++n) {
      q7test::StoredStyle s;
      s.number = n;
      // 3 to 5 set a colour, 6 a font flag only.
      s.attributes = n == 6 ? 0x01 : n >= 3 ? kStyleAttrColour : 0;
      s.colour = n;
      s.fontFlags = n == 6 ? 1 : 0;
      r.styles.push_back(s);
    }
    const Bytes bytes = q7test::BuildStyleRecord(r);
    ASSERT_EQ(ReadStyleRecord(kSlot, bytes.data(), bytes.size()), 0);
  }
  // Records go first, while the style table they refer to still exists. The failure counter is
  // switched off here as well, so that a test which stops early cannot make allocations fail in
  // the next one. The character map is destroyed after every test, though only one test creates
  // it.
  void TearDown() override {
    for (EditHandle h : made_) EditFree(h);
    plat::test::FailAllocationsAfter(-1);
    CharMapDestroy();
    StyleTableFree();
  }

  // A record with text, entries and runs put in directly.
  EditHandle Record(const std::string& text, const std::vector<StyleEntry>& entries,
                    const std::vector<TextRun>& runs) {
    // The tables are filled by hand, so a test controls the exact entries and runs without going
    // through the editing calls. No layout is asked for here. The text size is narrowed to
    // int16_t, which limits a fixture to 32767 characters.
    const EditHandle h = EditCreate(plat::RECT{5, 6, 305, 32000}, plat::RECT{5, 6, 305, 106}, kSlot, 0);
    EXPECT_NE(h, 0u);
    EditTablesLock e(h);
    // Room is reserved before each copy, and the table pointer is taken from the record
    // afterwards, so the copy goes to wherever the reserved table now lies.
    EditReserve(e.get(), EditTable::kText, static_cast<int32_t>(text.size()));
    std::memcpy(e->text, text.data(), text.size());
    e->length = static_cast<int16_t>(text.size());
    EditReserve(e.get(), EditTable::kStyles, static_cast<int32_t>(entries.size()));
    std::copy(entries.begin(), entries.end(), e->styles);
    e->styleCount = static_cast<int16_t>(entries.size());
    for (const TextRun& r : runs) AppendRunLocked(e.get(), r);
    made_.push_back(h);
    return h;
  }
  EditHandle Unpack(const Bytes& b) {
    // A zero handle asks for a new record; a handle that already names a record asks for insertion
    // into it, which the tests do by calling UnpackStoredText directly. A refusal comes back as 0
    // and leaves nothing for TearDown to free.
    EditHandle h = 0;
    if (!UnpackStoredText(b.data(), static_cast<int32_t>(b.size()), &h, kSlot)) return 0;
    made_.push_back(h);
    return h;
  }
  // Packs with the fourth argument 0, so no style set is collected and link runs stay in. Checks
  // that the reported size is exactly the size of the block, then frees the block and returns a
  // copy, so callers have nothing to release.
  Bytes Pack(EditHandle h, int32_t from, int32_t to) {
    int32_t size = 0;
    const MemHandle block = EditPack(h, from, to, 0, &size, 1);
    EXPECT_NE(block, 0u);
    if (!block) return {};
    Bytes out = BytesOf(block, size);
    EXPECT_EQ(MemSize(block), size);
    MemFree(block);
    return out;
  }

  // Records that TearDown frees. A record used as an insertion target is already listed by Record
  // and must not be added a second time.
  std::vector<EditHandle> made_;
};

// Besides the formula, this fixes three header fields that other tests rely on: the version at 0,
// the character count at 38 and the size of the line block at 60.
TEST_F(StoredText, PackedSizeFollowsTheFormula) {
  struct Case {
    std::vector<StyleEntry> entries;
    std::vector<TextRun> runs;
  };
  const Case cases[] = {
      {{{0, 0, 2, 0}}, {}},
      {{{0, 0, 2, 0}, {2, 0, 3, 0}}, {{0, 2, 3, 1}}},
      {{{0, 0, 2, 0}, {1, 0, 3, 0}, {4, 0, 4, 1}}, {{0, 2, 3, 1}, {1, 5, 9, 4}}},
  };
  for (const Case& c : cases) {
    const EditHandle h = Record("abcde", c.entries, c.runs);
    const Bytes b = Pack(h, 0, 5);
    // Read only after packing, because Record does not lay the text out and the stored lines must
    // match the count the record has once it is packed.
    const int32_t lines = EditRecordOf(h)->lineCount;
    // Header, element size word with 8 bytes per style entry, 8 bytes per line with one more for
    // the sentinel, 10 per run, then the characters. The third case, if laid out as one line,
    // gives 76 + 26 + 16 + 20 + 5 = 143, padded to 144.
    size_t expected = 76 + (2 + 8 * c.entries.size()) + 8 * (lines + 1) + 10 * c.runs.size() + 5;
    expected += expected % 2;
    EXPECT_EQ(b.size(), expected) << c.entries.size() << " entries, " << c.runs.size() << " runs";
    EXPECT_EQ(LoadU32LE(b.data() + 0), 10u);
    EXPECT_EQ(LoadU32LE(b.data() + 38), 5u);
    EXPECT_EQ(LoadU32LE(b.data() + 60), 8u * (lines + 1));
  }
}

TEST_F(StoredText, AWholeRecordComesBackAsItWas) {
  const EditHandle h = Record("Hello\rworld", {{0, 0, 2, 0}, {3, 0, 3, 0}, {6, 0, 4, 1}},
                              {{0, 5, 3, 1}, {6, 11, 12, 2}, {1, 2, 0x04030201, 3}, {7, 9, 5, 4}, {2, 8, 0xFF, 6}});
  // These fields are set directly so that each has a known value to look for in the copy. The
  // three flags share the value 1, so the checks show that each one arrives, but not that two of
  // them were exchanged.
  EditRecord* e = EditRecordOf(h);
  e->lineSpacing = 0x7001;
  e->drawMode = 2;
  e->background = 0x123456;
  e->frameStyle = 3;
  e->fixedHeight = 1;
  e->moduleDraw = 1;
  e->sourceMetrics = 1;
  // The end lies far past the 11 characters and is cut back to the text. A range that covers
  // everything is also what gets the line block stored.
  const Bytes b = Pack(h, 0, 32767);
  const EditHandle u = Unpack(b);
  ASSERT_NE(u, 0u);
  const EditRecord* r = EditRecordOf(u);
  EXPECT_EQ(TextOf(u), "Hello\rworld");
  EXPECT_EQ(EntriesOf(u), "{0,2}{3,3}{6,4,h}");
  EXPECT_EQ(RunsOf(u), "{0,5,3,1}{6,11,12,2}{1,2,67305985,3}{7,9,5,4}{2,8,255,6}");
  EXPECT_EQ(r->dest.left, 5);
  EXPECT_EQ(r->dest.bottom, 32000);
  EXPECT_EQ(r->view.bottom, 106);
  EXPECT_EQ(r->lineSpacing, 0x7001);
  EXPECT_EQ(r->drawMode, 2);
  EXPECT_EQ(r->background, 0x123456u);
  EXPECT_EQ(r->frameStyle, 3);
  EXPECT_EQ(r->fixedHeight, 1u);
  EXPECT_EQ(r->moduleDraw, 1u);
  EXPECT_EQ(r->sourceMetrics, 1u);
  EXPECT_EQ(r->relayoutFrom, kLayoutValid) << "laid out with the stored lines";
  ASSERT_EQ(r->lineCount, e->lineCount);
  EditTablesLock a(h), c(u);
  // The loop runs to lineCount inclusive to take in the sentinel. The unary plus makes a temporary
  // value, since the comparison macros bind their arguments by reference and a packed field cannot
  // be bound that way.
  for (int i = 0; i <= r->lineCount; ++i) {
    EXPECT_EQ(+c->lines[i].first, +a->lines[i].first);
    EXPECT_EQ(+c->lines[i].top, +a->lines[i].top);
    EXPECT_EQ(+c->lines[i].x, +a->lines[i].x);
    EXPECT_EQ(+c->lines[i].baseline, +a->lines[i].baseline);
  }
  // This catches what the field checks above do not name: anything stored that is lost or altered
  // by unpacking changes the second block.
  EXPECT_EQ(Pack(u, 0, 32767), b) << "packing the copy gives the same bytes";
}

TEST_F(StoredText, ASubRangeIsStoredRelativeAndWithoutLines) {
  // Packing 3 to 7 drops {0,3}, which ends where the range starts, and the empty run at 7, which
  // sits on its end. {2,6} is clipped to {3,6} and stored as {0,3}; {6,9} becomes {6,7} and is
  // stored as {3,4}.
  const EditHandle h = Record("0123456789", {{0, 0, 2, 0}, {4, 0, 3, 0}, {8, 0, 4, 0}},
                              {{0, 3, 3, 1}, {2, 6, 4, 1}, {6, 9, 5, 4}, {7, 7, 6, 1}});
  const Bytes b = Pack(h, 3, 7);
  EXPECT_EQ(LoadU32LE(b.data() + 60), 0u) << "no line block for part of the text";
  EXPECT_EQ(LoadU32LE(b.data() + 38), 4u);
  const EditHandle u = Unpack(b);
  ASSERT_NE(u, 0u);
  EXPECT_EQ(TextOf(u), "3456");
  EXPECT_EQ(EntriesOf(u), "{0,2}{1,3}") << "from the entry holding 3 up to those starting by 7";
  EXPECT_EQ(RunsOf(u), "{0,3,4,1}{3,4,5,4}") << "only runs overlapping the range, clipped";

  // The end 99 is cut back to 10. The entry at 4 holds character 5 and so moves to 0, the one at 8
  // moves to 3, and the empty run at 7 is now inside the range and lands at 2.
  const Bytes tail = Pack(h, 5, 99);
  const EditHandle v = Unpack(tail);
  EXPECT_EQ(TextOf(v), "56789");
  EXPECT_EQ(EntriesOf(v), "{0,3}{3,4}");
  EXPECT_EQ(RunsOf(v), "{0,1,4,1}{1,4,5,4}{2,2,6,1}") << "an empty run inside the range is kept";
}

// Covers both directions of a style choice made with no text selected: packing turns the pending
// set into one merged style plus runs, and unpacking turns the runs back into a pending set.
TEST_F(StoredText, AnEmptyRangeAtTheStartCarriesThePendingStyles) {
  const EditHandle h = Record("", {{0, 0, 2, 0}}, {});
  EditRecord* e = EditRecordOf(h);
  SetAdd(e->pendingStyles, 3);
  SetAdd(e->pendingStyles, 6);
  e->pendingActive = 1;
  const int32_t before = StyleCount(kSlot);
  const Bytes b = Pack(h, 0, 0);
  // One entry in a style made of style 1 with the pending ones merged in, and a style run per pending style.
  ASSERT_EQ(LoadU32LE(b.data() + 26), 10u);
  // The offset skips the 76 byte header, the element size word and the first four bytes of the
  // entry, which leaves the style number.
  const uint16_t made = LoadU16LE(b.data() + 76 + 2 + 4);
  EXPECT_EQ(made, before + 1) << "no equal style existed";
  // The colour can only come from style 3 and the font flag only from style 6, so the two checks
  // together show that both pending styles were merged.
  EXPECT_EQ(StyleTextColour(made, kSlot), 3u);
  EXPECT_EQ(StyleFontFlags(made, kSlot), 1u);
  EXPECT_EQ(LoadU32LE(b.data() + 64), 20u);

  // Packed again, the style made the first time is found equal and used; the new one is freed.
  const Bytes again = Pack(h, 0, 0);
  EXPECT_EQ(LoadU16LE(again.data() + 76 + 2 + 4), made);
  // With six styles loaded, the first pack made number 7. Had the second pack kept its own
  // temporary style, number 8 would be taken and this call would return 9.
  const int32_t reused = StyleAlloc(0, kSlot);
  EXPECT_EQ(reused, before + 2) << "the second pack's style was given back";
  StyleFree(reused, kSlot);

  // Pending styles equal to one style of the file use it.
  SetClear(e->pendingStyles);
  // Style 5 sets only a colour and style 1 sets nothing, so merging 5 into 1 gives a style equal
  // to 5, and that number is stored instead of a new one.
  SetAdd(e->pendingStyles, 5);
  const Bytes equal = Pack(h, 0, 0);
  EXPECT_EQ(LoadU16LE(equal.data() + 76 + 2 + 4), 5);

  // Unpacked into a record, the style runs become its pending styles; its text stays.
  const EditHandle target = Record("abcdef", {{0, 0, 2, 0}}, {});
  // The caret stands inside the text, so characters inserted by mistake would show up in the
  // comparison below.
  EditRecordOf(target)->selStart = EditRecordOf(target)->selEnd = 3;
  EditHandle into = target;
  ASSERT_EQ(UnpackStoredText(b.data(), static_cast<int32_t>(b.size()), &into, kSlot), 1);
  const EditRecord* t = EditRecordOf(target);
  EXPECT_EQ(TextOf(target), "abcdef");
  EXPECT_EQ(t->pendingActive, 1u);
  EXPECT_EQ(SetCount(t->pendingStyles), 2);
  EXPECT_TRUE(SetContains(t->pendingStyles, 3));
  EXPECT_TRUE(SetContains(t->pendingStyles, 6));
  EXPECT_EQ(RunsOf(target), "");
}

// The two characters go in at 3. The run {1,5} becomes {1,3} and {5,7}, with the right part moved
// by 2, and the run of kind 6 grows from {0,6} to {0,8}. The entry at 5 moves to 7.
TEST_F(StoredText, InsertingAtASelectionSplitsTheRunsAroundTheNewText) {
  const EditHandle h = Record("abcdef", {{0, 0, 2, 0}, {5, 0, 4, 0}}, {{1, 5, 3, 1}, {0, 6, 9, 6}});
  EditRecord* e = EditRecordOf(h);
  e->selStart = e->selEnd = 3;
  e->relayoutFrom = kLayoutValid;
  StoredTextSpec s = PlainStoredText("XY", 5);
  // The second run reaches outside the two stored characters on both sides. It is first clamped to
  // {0,2} and then moved by the insertion point to {3,5}; without the clamp it would cover text
  // that was already in the record.
  s.runs = {{0, 2, 6, 1}, {-4, 30, 7, 2}};
  const Bytes b = BuildStoredText(s);
  EditHandle into = h;
  ASSERT_EQ(UnpackStoredText(b.data(), static_cast<int32_t>(b.size()), &into, kSlot), 1);
  EXPECT_EQ(into, h);
  EXPECT_EQ(TextOf(h), "abcXYdef");
  int32_t start = 0, end = 0;
  EditGetSelection(h, &start, &end);
  EXPECT_EQ(start, 5);
  EXPECT_EQ(end, 5);
  EXPECT_EQ(e->keepStyleEntries, 1u);
  // The inserted entry, then the style of the text after it restored.
  EXPECT_EQ(EntriesOf(h), "{0,2}{3,5}{5,2}{7,4}");
  // The style run across 3 is split around the insertion, the mark only stretches; the new runs follow,
  // the link clamped to the inserted characters.
  EXPECT_EQ(RunsOf(h), "{1,3,3,1}{0,8,9,6}{5,7,3,1}{3,5,6,1}{3,5,7,2}");
  EXPECT_EQ(e->relayoutFrom, kLayoutValid) << "laid out again after the change";
}

// Two fixtures describe the same text in the two byte orders, and conversion must make them equal
// byte for byte, which also covers fields that no accessor reads.
TEST_F(StoredText, AForeignFixtureReadsAsItsNativeTwin) {
  // The other platform stores rectangles as {top, left, bottom, right}; converting each as two u32 values
  // turns that into {left, top, right, bottom}.
  StoredTextSpec native = PlainStoredText("Hi there", 3);
  native.entries.push_back({3, -2, 4, 1});
  native.view = {1, 2, 300, 400};
  native.dest = {-5, 7, 299, 32000};
  native.lineSpacing = 3;
  native.background = 0x00C0FFEE;
  native.platform = 2;
  native.flags = 3;  // no conversion, and the source's metrics: the stored lines stand
  native.lines = {{0, 7, -5, 19}, {8, 23, -5, 35}};
  // The first value has four different bytes and kind 3, so it shows whether the bytes were left
  // alone. The second belongs to a style run and has to be converted as a whole 32 bit number.
  native.runs = {{0, 2, 0x11223344, 3}, {3, 8, 0x00010002, 1}};
  StoredTextSpec foreign = native;
  foreign.bigEndian = true;
  // The first pair, 2 and 1, is stored as 00 02 00 01. Reversing those four bytes gives 01 00 02
  // 00, which reads as left 1 and top 2 in the native order.
  foreign.view = {2, 1, 400, 300};
  foreign.dest = {7, -5, 32000, 299};

  Bytes bytes = BuildStoredText(foreign);
  const Bytes nativeBytes = BuildStoredText(native);
  ASSERT_NE(bytes, nativeBytes);
  // The last argument gives the direction: 1 converts to the native order and 0 to the other one.
  // The sizes have to be read in the order the block has at that moment, so a wrong direction
  // cannot work by luck.
  ASSERT_EQ(StoredTextSwap(bytes.data(), static_cast<int32_t>(bytes.size()), 1), 1);
  EXPECT_EQ(bytes, nativeBytes) << "kind-3 values keep their bytes, all else is converted";
  ASSERT_EQ(StoredTextSwap(bytes.data(), static_cast<int32_t>(bytes.size()), 0), 1);
  EXPECT_EQ(bytes, BuildStoredText(foreign)) << "and back";

  const EditHandle u = Unpack(nativeBytes);
  ASSERT_NE(u, 0u);
  EXPECT_EQ(EditRecordOf(u)->view.left, 1);
  EXPECT_EQ(EditRecordOf(u)->view.top, 2);
  EXPECT_EQ(EditRecordOf(u)->dest.left, -5);
  EXPECT_EQ(EditRecordOf(u)->sourcePlatform, 2u);
  EXPECT_EQ(RunsOf(u), "{0,2,287454020,3}{3,8,65538,1}");
  EditTablesLock t(u);
  EXPECT_EQ(+t->lines[0].x, -5) << "line coordinates are sign-extended";
  EXPECT_EQ(+t->styles[1].baselineShift, -2);
}

TEST_F(StoredText, ATextRecordOfAForeignPictureReadsAfterConversion) {
  // Opcode 152: u16 opcode, u32 length at 2, the rectangle at 6, the stored text from 14 for length - 14.
  q7test::StoredTextSpec s = PlainStoredText("in a picture", 4);
  s.view = {10, 20, 60, 220};  // the other platform's order
  const Bytes picture = q7test::PigBuilder({0, 0, 300, 200}, true).Text({20, 10, 220, 60}, s).Bytes();
  // The text record is expected at byte 42. The opcode check confirms the position, and the length
  // check confirms that the record runs to the end of the picture.
  const size_t at = 42;
  ASSERT_GT(picture.size(), at + 14);
  ASSERT_EQ(LoadU16BE(picture.data() + at), 152);
  const uint32_t length = LoadU32BE(picture.data() + at + 2);
  ASSERT_EQ(at + length, picture.size());
  // Only the stored text is cut out, without the opcode, length and rectangle. Those 14 bytes
  // belong to the picture's record, and every offset in the stored text counts from its own
  // header.
  Bytes stored(picture.begin() + at + 14, picture.begin() + at + length);
  ASSERT_EQ(StoredTextSwap(stored.data(), static_cast<int32_t>(length - 14), 1), 1);
  const EditHandle u = Unpack(stored);
  ASSERT_NE(u, 0u);
  EXPECT_EQ(TextOf(u), "in a picture");
  EXPECT_EQ(EditRecordOf(u)->view.left, 20);
  EXPECT_EQ(EditRecordOf(u)->view.bottom, 60);
}

TEST_F(StoredText, CharactersFromTheOtherPlatformAreConvertedOnceWhenAsked) {
  // The fixture does not create a character map, so this test makes one and gives it a single
  // known mapping. TearDown destroys it.
  ASSERT_EQ(CharMapCreate(), 0);
  CharMapInstance()->mac_to_win[0x8E] = 0xE9;
  struct Case {
    uint8_t platform, flags;
    const char* text;
  };
  // Conversion needs both conditions: the text comes from platform 2 and bit 0 of its flags is
  // clear. Each of the two unchanged cases breaks just one of them.
  const Case cases[] = {
      {2, 0, "caf\xE9"},  // converted
      {2, 1, "caf\x8E"},  // the text says it needs no conversion
      {1, 0, "caf\x8E"},  // already this platform's
  };
  for (const Case& c : cases) {
    StoredTextSpec s = PlainStoredText("caf\x8E", 3);
    s.platform = c.platform;
    s.flags = c.flags;
    const EditHandle u = Unpack(BuildStoredText(s));
    ASSERT_NE(u, 0u);
    EXPECT_EQ(TextOf(u), c.text) << int(c.platform) << "/" << int(c.flags);
  }
  // Inserted into a record, only the inserted characters are converted.
  const EditHandle target = Record("\x8E!", {{0, 0, 2, 0}}, {});
  EditRecordOf(target)->selStart = EditRecordOf(target)->selEnd = 1;
  StoredTextSpec s = PlainStoredText("\x8E", 3);
  s.platform = 2;
  const Bytes b = BuildStoredText(s);
  EditHandle into = target;
  ASSERT_EQ(UnpackStoredText(b.data(), static_cast<int32_t>(b.size()), &into, kSlot), 1);
  EXPECT_EQ(TextOf(target), "\x8E\xE9!");
}

// A version 9 text is upgraded by StoredTextSwap and by StoredTextChars, both of which write to
// the caller's bytes. UnpackStoredText gets constant bytes and refuses version 9, so one of the
// other two has to run first.
TEST_F(StoredText, Version9IsUpgraded) {
  StoredTextSpec old = PlainStoredText("old", 2);
  old.version = 9;
  old.platform = 2;
  old.flags = 3;
  old.bigEndian = true;
  Bytes bytes = BuildStoredText(old);
  ASSERT_EQ(StoredTextSwap(bytes.data(), static_cast<int32_t>(bytes.size()), 1), 1);
  EXPECT_EQ(LoadU32LE(bytes.data()), 10u);
  // The fixture was given platform 2 and flags 3, yet the upgraded header has 1 and 0 in these two
  // bytes.
  EXPECT_EQ(bytes[72], 1);
  EXPECT_EQ(bytes[73], 0);
  const EditHandle u = Unpack(bytes);
  ASSERT_NE(u, 0u);
  EXPECT_EQ(TextOf(u), "old");

  // The same text in the native order needs no swap, so this time the upgrade has to come from
  // asking for the characters.
  old.bigEndian = false;
  Bytes native = BuildStoredText(old);
  int32_t count = 0;
  const char* chars = StoredTextChars(native.data(), static_cast<int32_t>(native.size()), &count);
  ASSERT_NE(chars, nullptr);
  EXPECT_EQ(std::string(chars, count), "old");
  EXPECT_EQ(LoadU32LE(native.data()), 10u) << "upgraded in place";
  EXPECT_EQ(native[72], 1);
}

// Stored lines are used only if they start at 0, never go back, stay within the text and end with
// a sentinel at its length, 9 here. Bad lines do not get the text refused; the record is laid out
// afresh instead.
TEST_F(StoredText, StoredLinesThatCannotBeUsedAreLaidOutAgain) {
  struct Case {
    const char* name;
    std::vector<StoredTextSpec::Line> lines;
    bool kept;
  };
  const Case cases[] = {
      {"good", {{0, 0, 0, 12}, {4, 16, 0, 28}, {9, 32, 0, 44}}, true},
      {"none", {}, false},
      {"only a sentinel", {{0, 0, 0, 12}}, false},
      {"going back", {{0, 0, 0, 12}, {6, 16, 0, 28}, {4, 20, 0, 30}, {9, 32, 0, 44}}, false},
      {"past the text", {{0, 0, 0, 12}, {40, 16, 0, 28}, {9, 32, 0, 44}}, false},
      {"not starting at 0", {{2, 0, 0, 12}, {9, 16, 0, 28}}, false},
      {"sentinel short of the end", {{0, 0, 0, 12}, {5, 16, 0, 28}}, false},
  };
  for (const Case& c : cases) {
    StoredTextSpec s = PlainStoredText("abcd efgh");
    s.lines = c.lines;
    const EditHandle u = Unpack(BuildStoredText(s));
    ASSERT_NE(u, 0u) << c.name;
    EditTablesLock t(u);
    EXPECT_EQ(t->relayoutFrom, kLayoutValid) << c.name;
    EXPECT_EQ(+t->lines[t->lineCount].first, 9) << c.name;
    // The number of lines is checked only where the stored ones are kept, because a fresh layout
    // decides for itself where to break.
    if (c.kept) {
      EXPECT_EQ(t->lineCount, 2) << c.name;
    }
  }
}

TEST_F(StoredText, RunsAndEntriesAreClampedToTheText) {
  StoredTextSpec s = PlainStoredText("abcd");
  // The first entry is pulled from 3 to 0, the second from 9 back to the length 4. The third
  // starts at 1, before its predecessor, and is raised to 4.
  s.entries = {{3, 0, 3, 0}, {9, 0, 4, 0}, {1, 0, 5, 0}};
  // {-5,100} is cut to the whole text. {3,1} ends before it starts, so its end is raised to 3, and
  // {30,40} collapses to an empty run at 4. No run is dropped.
  s.runs = {{-5, 100, 3, 1}, {3, 1, 4, 6}, {30, 40, 5, 2}};
  const EditHandle u = Unpack(BuildStoredText(s));
  ASSERT_NE(u, 0u);
  EXPECT_EQ(EntriesOf(u), "{0,3}{4,4}{4,5}") << "the first at 0, none going back or past the end";
  EXPECT_EQ(RunsOf(u), "{0,4,3,1}{3,3,4,6}{4,4,5,2}");
}

// Each damage is tried twice, once for a new record and once for an insertion. Refusal must come
// before anything is changed, so the insertion target has to look the same after all the cases.
TEST_F(StoredText, MalformedTextsAreRefusedAndChangeNothing) {
  struct Case {
    const char* name;
    // Plain function pointers are enough because none of the lambdas captures anything.
    void (*damage)(StoredTextSpec&);
    Bytes (*bytes)(const StoredTextSpec&);
  };
  auto build = [](const StoredTextSpec& s) { return BuildStoredText(s); };
  // The huge sizes are aimed at sums in 32 bits. A reserved size of 0xFFFFFFFF acts there like
  // minus 1, and a style size of 0xFFFFFFF2 like minus 14, so a check that only compares the total
  // with the block size could be passed by a wrapped sum.
  const Case cases[] = {
      {"version 11", [](StoredTextSpec& s) { s.version = 11; }, build},
      {"version 9 unconverted", [](StoredTextSpec& s) { s.version = 9; }, build},
      {"odd style block", [](StoredTextSpec& s) { s.styleTail = {0}; }, build},
      {"style block of 5", [](StoredTextSpec& s) { s.styleTail = {1, 2, 3, 4, 5}; }, build},
      {"element size 6", [](StoredTextSpec& s) { s.elementSize = 6; }, build},
      {"no style block", [](StoredTextSpec& s) { s.styleSize = 0; }, build},
      {"style size past the end", [](StoredTextSpec& s) { s.styleSize = 0xFFFFFFF2; }, build},
      {"line block of 12", [](StoredTextSpec& s) { s.lineSize = 12; }, build},
      {"run block of 15", [](StoredTextSpec& s) { s.runSize = 15; }, build},
      {"run size past the end", [](StoredTextSpec& s) { s.runSize = 100000; }, build},
      {"reserved size wraps the sum", [](StoredTextSpec& s) { s.reservedSize = 0xFFFFFFFF; }, build},
      {"count past the end", [](StoredTextSpec& s) { s.charCount = 50; }, build},
      {"count past the limit", [](StoredTextSpec& s) { s.charCount = 40000; }, build},
      {"cut short", [](StoredTextSpec&) {},
       [](const StoredTextSpec& s) {
         Bytes b = BuildStoredText(s);
         // Padding to an even size adds at most one byte, so taking off three bytes always removes
         // real characters.
         b.resize(b.size() - 3);
         return b;
       }},
      {"no header", [](StoredTextSpec&) {},
       [](const StoredTextSpec& s) {
         Bytes b = BuildStoredText(s);
         // The header has 76 bytes, so this is the longest block that still lacks a complete one.
         b.resize(75);
         return b;
       }},
  };
  // The caret at 2 lies inside the run {0,4} and at the start of the second entry, so even a
  // partly done insertion would show in the runs or entries.
  const EditHandle target = Record("keep me", {{0, 0, 2, 0}, {2, 0, 3, 0}}, {{0, 4, 3, 1}});
  EditRecordOf(target)->selStart = EditRecordOf(target)->selEnd = 2;
  for (const Case& c : cases) {
    StoredTextSpec s = PlainStoredText("abcdef", 4);
    s.runs = {{0, 2, 3, 1}};
    c.damage(s);
    const Bytes b = c.bytes(s);
    const size_t before = plat::test::LiveBlockCount();
    EditHandle h = 0;
    EXPECT_EQ(UnpackStoredText(b.data(), static_cast<int32_t>(b.size()), &h, kSlot), 0) << c.name;
    EXPECT_EQ(h, 0u) << c.name;
    EXPECT_EQ(plat::test::LiveBlockCount(), before) << c.name << ": the new record is freed";
    EditHandle into = target;
    EXPECT_EQ(UnpackStoredText(b.data(), static_cast<int32_t>(b.size()), &into, kSlot), 0) << c.name;
    EXPECT_EQ(TextOf(target), "keep me") << c.name;
    EXPECT_EQ(EntriesOf(target), "{0,2}{2,3}") << c.name;
    EXPECT_EQ(RunsOf(target), "{0,4,3,1}") << c.name;
    Bytes copy = b;
    int32_t count = -1;
    // StoredTextChars upgrades a native version 9 text and accepts it, so this case is left out.
    // It works on a copy because it may write to the bytes.
    if (std::string(c.name) != "version 9 unconverted") {
      EXPECT_EQ(StoredTextChars(copy.data(), static_cast<int32_t>(copy.size()), &count), nullptr) << c.name;
    }
  }
}

// 32000 + 767 is exactly 32767 and is accepted, while one more character is refused. The oversized
// text has to be tried first, since the one that fits fills the record up.
TEST_F(StoredText, TheLimitCountsTheCharactersOfTheRecordInsertedInto) {
  const EditHandle target = Record(std::string(32000, 'a'), {{0, 0, 2, 0}}, {});
  EditRecordOf(target)->selStart = EditRecordOf(target)->selEnd = 10;
  const Bytes fits = BuildStoredText(PlainStoredText(std::string(767, 'b')));
  const Bytes over = BuildStoredText(PlainStoredText(std::string(768, 'b')));
  EditHandle into = target;
  EXPECT_EQ(UnpackStoredText(over.data(), static_cast<int32_t>(over.size()), &into, kSlot), 0);
  EXPECT_EQ(EditTextLength(target), 32000);
  EXPECT_EQ(UnpackStoredText(fits.data(), static_cast<int32_t>(fits.size()), &into, kSlot), 1);
  EXPECT_EQ(EditTextLength(target), 32767);
}

TEST_F(StoredText, OutOfMemoryWhileUnpackingOrPackingGivesNothing) {
  StoredTextSpec s = PlainStoredText("some text", 3);
  s.lines = {{0, 0, 0, 12}, {9, 16, 0, 28}};
  s.runs = {{0, 4, 3, 1}};
  const Bytes b = BuildStoredText(s);
  const EditHandle target = Record("xyz", {{0, 0, 2, 0}}, {{0, 3, 4, 1}});
  int failures = 0;
  // Each round lets k allocations succeed and fails after that, so every allocation made while
  // unpacking gets its turn to fail. The loop ends with the first k that is large enough for the
  // call to succeed.
  for (long k = 0;; ++k) {
    const size_t before = plat::test::LiveBlockCount();
    plat::test::FailAllocationsAfter(k);
    EditHandle h = 0;
    const int32_t ok = UnpackStoredText(b.data(), static_cast<int32_t>(b.size()), &h, kSlot);
    // Switched off before anything else runs, so that only the call under test sees failures.
    plat::test::FailAllocationsAfter(-1);
    if (ok) {
      EditFree(h);
      break;
    }
    ++failures;
    EXPECT_EQ(plat::test::LiveBlockCount(), before) << k;
    // Ends the loop if unpacking never succeeds however many allocations are allowed.
    ASSERT_LT(k, 60);
  }
  // Shows that the loop met several separate failure points and did not simply succeed at once.
  EXPECT_GT(failures, 5);
  plat::test::FailAllocationsAfter(0);
  EditHandle into = target;
  // The 3000 characters are far more than the three the target holds, so the insertion has to ask
  // for memory. It must fail without having touched the old text.
  const Bytes big = BuildStoredText(PlainStoredText(std::string(3000, 'q')));
  EXPECT_EQ(UnpackStoredText(big.data(), static_cast<int32_t>(big.size()), &into, kSlot), 0);
  // Starts at -1 so that the 0 checked at the end can only have been written by the failed
  // EditPack.
  int32_t size = -1;
  EXPECT_EQ(EditPack(target, 0, 3, 0, &size, 1), 0u);
  plat::test::FailAllocationsAfter(-1);
  EXPECT_EQ(TextOf(target), "xyz");
  EXPECT_EQ(size, 0);
}

// With the fourth argument 1, styles are collected from entries and style runs alike: 2 and 6 from
// the entries, 3 and 4 from the runs. The value 77 belongs to a link run, so it is neither counted
// as a style nor stored in the block.
TEST_F(StoredText, TheStyleSetCollectsStylesAndLeavesOutIconLinks) {
  const EditHandle h = Record("abcdef", {{0, 0, 2, 0}, {3, 0, 6, 0}}, {{0, 2, 3, 1}, {1, 4, 77, 2}, {2, 5, 4, 1}});
  int32_t size = 0;
  MemHandle used = 0;
  const MemHandle block = EditPack(h, 0, 6, 1, &size, 1, &used);
  ASSERT_NE(block, 0u);
  ASSERT_NE(used, 0u);
  EXPECT_EQ(SetCount(used), 4);
  for (uint16_t id : {2, 3, 4, 6}) EXPECT_TRUE(SetContains(used, id)) << id;
  // A set handed out through the last argument belongs to the caller.
  SetFree(used);
  EXPECT_EQ(LoadU32LE(static_cast<const uint8_t*>(MemLock(block)) + 64), 20u) << "two style runs, no link";
  MemUnlock(block);
  MemFree(block);
  const size_t before = plat::test::LiveBlockCount();
  const MemHandle again = EditPack(h, 0, 6, 1, &size, 1);
  // The one additional block is the packed text, which the caller frees.
  EXPECT_EQ(plat::test::LiveBlockCount(), before + 1) << "without a taker the set is freed";
  MemFree(again);
}

// A block that is converted halfway could be read in neither order, so the bytes are compared
// after each refusal and must be exactly as before.
TEST_F(StoredText, SwappingABlockWhoseSizesDisagreeConvertsNothing) {
  StoredTextSpec s = PlainStoredText("abc");
  s.bigEndian = true;
  s.runs = {{0, 3, 9, 1}};
  const Bytes good = BuildStoredText(s);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases;
  Bytes cut = good;
  cut.resize(good.size() - 4);
  cases.push_back({"cut short", cut});
  s.runSize = 0x7FFFFFFF;
  cases.push_back({"run size", BuildStoredText(s)});
  // The size override is removed so that the next case is refused for its style block alone.
  s.runSize.reset();
  s.styleTail = {1};
  cases.push_back({"odd style block", BuildStoredText(s)});
  cases.push_back({"no header", Bytes(good.begin(), good.begin() + 60)});
  for (const Case& c : cases) {
    Bytes b = c.bytes;
    EXPECT_EQ(StoredTextSwap(b.data(), static_cast<int32_t>(b.size()), 1), 0) << c.name;
    EXPECT_EQ(b, c.bytes) << c.name;
  }
  Bytes native = BuildStoredText(PlainStoredText("abc"));
  Bytes native2 = native;
  // The three characters are padded to four bytes, so cutting two removes the last character along
  // with the padding. This time the sizes are already in the native order and are checked before
  // conversion to the other one.
  native2.resize(native.size() - 2);
  EXPECT_EQ(StoredTextSwap(native2.data(), static_cast<int32_t>(native2.size()), 0), 0) << "towards the other order";
}

}  // namespace
