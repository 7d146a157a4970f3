// Edit records: creation and its failures, the inner lock, clamped copies, the run list and how runs follow
// edits, the style-entry look-ups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/set.h"
#include "platform/mem.h"
#include "tests/support/style_record.h"
#include "text/edit.h"
#include "text/editruns.h"
#include "text/fonttables.h"
#include "text/services.h"
#include "text/storedtext.h"
#include "text/styles.h"

namespace {

using q7test::StoredStyle;
using q7test::StyleRecordSpec;

// The two rectangles differ only in their bottom edge, so an expected bottom near 120 shows that a
// result came from the view and not from the destination.
constexpr plat::RECT kDest{10, 20, 210, 32000};
constexpr plat::RECT kView{10, 20, 210, 120};

// Puts characters and tables straight into a record, as the stored form or the editing code would.
void SetText(EditHandle h, const std::string& text) {
  // Space is reserved before the copy because growing can move the block; e->text is read only
  // afterwards. ASSERT_TRUE needs a void function, and on failure it leaves this helper, not the
  // calling test.
  EditTablesLock e(h);
  ASSERT_TRUE(EditReserve(e.get(), EditTable::kText, static_cast<int32_t>(text.size())));
  std::memcpy(e->text, text.data(), text.size());
  e->length = static_cast<int16_t>(text.size());
}

void SetEntries(EditHandle h, const std::vector<StyleEntry>& entries) {
  EditTablesLock e(h);
  // Overwrites the table from its first entry, including the default entry that creation put
  // there.
  ASSERT_TRUE(EditReserve(e.get(), EditTable::kStyles, static_cast<int32_t>(entries.size())));
  std::copy(entries.begin(), entries.end(), e->styles);
  e->styleCount = static_cast<int16_t>(entries.size());
}

void SetRuns(EditHandle h, const std::vector<TextRun>& runs) {
  EditTablesLock e(h);
  // Emptying the list first lets a test load a fresh set of runs into the same record for each
  // case. AppendRunLocked answers 0 when it could not add the run.
  e->runCount = 0;
  for (const TextRun& r : runs) ASSERT_NE(AppendRunLocked(e.get(), r), 0);
}

std::vector<TextRun> Runs(EditHandle h) {
  std::vector<TextRun> out;
  TextRun r;
  // Indexes start at 1, and the first one past the end makes EditGetRun return 0, which ends the
  // loop.
  for (int32_t i = 1; EditGetRun(h, i, &r); ++i) out.push_back(r);
  return out;
}

// Writes each run as {start,end,value,kind} in list order, so one string comparison checks bounds,
// values and order together.
std::string Describe(const std::vector<TextRun>& runs) {
  std::string s;
  for (const TextRun& r : runs)
    s += "{" + std::to_string(r.start) + "," + std::to_string(r.end) + "," + std::to_string(r.value) + "," +
         std::to_string(r.kind) + "}";
  return s;
}

class EditRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    MemInitLimits();
    // File slot 24 has to match the slot that EditRunsWithStyles loads its styles into, or the
    // style look-ups would not find them.
    h_ = EditCreate(kDest, kView, 24, 0);
    ASSERT_NE(h_, 0u);
  }
  void TearDown() override {
    EditFree(h_);
    // Turns the simulated allocation failure off again, since a test may end with it still
    // switched on.
    plat::test::FailAllocationsAfter(-1);
  }
  EditHandle h_ = 0;
};

TEST_F(EditRecords, ANewRecordHasTheDefaults) {
  EXPECT_EQ(EditTextLength(h_), 0);
  int32_t s = -1, e = -1;
  EditGetSelection(h_, &s, &e);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(EditGetDrawMode(h_), 4);
  EXPECT_EQ(EditFrameStyle(h_), 1);
  EXPECT_EQ(EditFileSlot(h_), 24);
  EXPECT_EQ(EditRelayoutFrom(h_), kRelayoutAll);
  const EditRecord* r = EditRecordOf(h_);
  EXPECT_EQ(r->lineSpacing, 0x7000);
  EXPECT_EQ(r->background, 0xFFFFFFu);
  EXPECT_EQ(r->runCount, 0);
  // This has to be checked before the EditTablesLock further down, which fills the table pointers
  // in.
  EXPECT_EQ(r->text, nullptr) << "between operations the tables are unlocked";
  EXPECT_EQ(EditHandleOf(r), h_);
  plat::RECT frame;
  EditFrameRect(h_, &frame);
  EXPECT_EQ(frame.left, kView.left);
  EXPECT_EQ(frame.bottom, kView.bottom);
  EditRecordOf(h_)->frameStyle = 2;
  EditFrameRect(h_, &frame);
  EXPECT_EQ(frame.left, kView.left - 1) << "a frame takes a pixel each side";
  EXPECT_EQ(frame.bottom, kView.bottom + 1);
  EditRecordOf(h_)->frameStyle = 1;

  EditTablesLock t(h_);
  ASSERT_EQ(t->styleCount, 1);
  // The unary plus gives EXPECT_EQ a promoted copy of the value, so no reference to the record's
  // field is bound.
  EXPECT_EQ(+t->styles[0].first, 0);
  EXPECT_EQ(+t->styles[0].style, kDefaultEntryStyle);
  EXPECT_EQ(+t->styles[0].flags, 0);
  ASSERT_EQ(t->lineCount, 1);
  // The table holds one line more than lineCount says: a closing entry after the last line, which
  // starts out equal to the first.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(+t->lines[i].first, 0);
    EXPECT_EQ(+t->lines[i].top, kDest.top);
    EXPECT_EQ(+t->lines[i].x, kDest.left);
    EXPECT_EQ(+t->lines[i].baseline, kDest.top);
  }
}

TEST_F(EditRecords, EveryFailedAllocationOfACreationLeavesNothingAllocated) {
  int failures = 0;
  // Lets k allocations succeed and fails the next one, raising k until a creation gets through. A
  // creation that needs N allocations therefore fails N times, for k from 0 to N - 1, and each of
  // its steps is made to fail once.
  for (long k = 0;; ++k) {
    const size_t before = plat::test::LiveBlockCount();
    plat::test::FailAllocationsAfter(k);
    const EditHandle h = EditCreate(kDest, kView, 1, 0);
    // Switched off before anything else runs, so that the failure can hit only the creation
    // itself.
    plat::test::FailAllocationsAfter(-1);
    if (h) {
      EditFree(h);
      EXPECT_EQ(plat::test::LiveBlockCount(), before) << "freeing gives back every block";
      break;
    }
    ++failures;
    EXPECT_EQ(plat::test::LiveBlockCount(), before) << "failure at allocation " << k;
    // Keeps the loop from running forever if creation fails for some other reason.
    ASSERT_LT(k, 50);
  }
  EXPECT_GE(failures, 5) << "header, text, style entries, lines, runs and the pending set each can fail";
}

TEST_F(EditRecords, CopiesAreClampedToTheText) {
  SetText(h_, "Hello world");
  struct Case {
    int32_t from, to;
    const char* text;
  };
  // Both ends are cut to 0..11 first. {6, 100} becomes 6..11 and gives "world" in a block of 6
  // bytes with its terminator. Reversed, empty and outside ranges give an empty string in a block
  // of one byte, not a zero handle.
  const Case cases[] = {
      {0, 5, "Hello"}, {-5, 5, "Hello"}, {6, 100, "world"}, {-1, 40, "Hello world"},
      {5, 3, ""},      {4, 4, ""},       {-3, -1, ""},       {20, 30, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
    const MemHandle copy = EditCopyText(h_, c.from, c.to);
    ASSERT_NE(copy, 0u);
    EXPECT_EQ(MemSize(copy), static_cast<int32_t>(std::strlen(c.text)) + 1);
    EXPECT_STREQ(static_cast<const char*>(MemLock(copy)), c.text);
    MemUnlock(copy);
    MemFree(copy);
    char buffer[64];
    // The filling makes a missing terminator show, since the string comparison would then run on
    // into the x characters.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(EditCopyTextToBuffer(h_, c.from, c.to, buffer), static_cast<int32_t>(std::strlen(c.text)));
    EXPECT_STREQ(buffer, c.text);
  }
  plat::test::FailAllocationsAfter(0);
  EXPECT_EQ(EditCopyText(h_, 0, 5), 0u) << "out of memory";
}

TEST_F(EditRecords, TheInnerLockCountsAndNeverGoesBelowZero) {
  EditRecord* e = EditLock(h_);
  // Brings the count to zero, so the steps below start from a known value: two locks make 2, one
  // unlock leaves 1, the next makes 0 and further ones change nothing.
  EditUnlockTables(e);
  EXPECT_EQ(e->tableLocks, 0);
  EXPECT_EQ(e->text, nullptr);
  EditLockTables(e);
  EditLockTables(e);
  EXPECT_NE(e->styles, nullptr);
  EditUnlockTables(e);
  EXPECT_EQ(e->tableLocks, 1);
  EXPECT_NE(e->styles, nullptr) << "still held by the outer lock";
  EditUnlockTables(e);
  // If surplus unlocks took the count below zero, a later lock would only bring it back towards
  // zero and the tables would not count as held.
  EditUnlockTables(e);
  EditUnlockTables(e);
  EXPECT_EQ(e->tableLocks, 0);
  EXPECT_EQ(e->styles, nullptr);
  // The blocks are really unlocked: a table can grow (and so move) now.
  EXPECT_TRUE(EditReserve(e, EditTable::kStyles, 400));
  // The growth may have moved the block, so the pointer is fetched anew by locking before the
  // entries are read.
  EditLockTables(e);
  EXPECT_EQ(+e->styles[0].style, kDefaultEntryStyle) << "growing keeps the entries";
  // And grow while locked: the header follows the block.
  EXPECT_TRUE(EditReserve(e, EditTable::kRuns, 500));
  // Growing under a lock has to refresh the pointer in the record, or it would go on pointing at
  // the old block.
  EXPECT_EQ(e->runs, MemDeref(e->runHandle));
  EditUnlockTables(e);
  EditUnlock(h_);
}

TEST_F(EditRecords, TheServiceTableReachesRealRecords) {
  InstallEditServices();
  SetText(h_, "abc");
  SetRuns(h_, {{0, 2, 7, kRunKindExpression}});
  // The service table takes record pointers where the direct functions take handles; EditRecordOf
  // makes the step from one to the other.
  EditRecord* r = EditRecordOf(h_);
  EXPECT_EQ(Text().EditTextLength(r), 3);
  TextRun run;
  ASSERT_EQ(Text().EditGetRun(r, 1, &run), 1);
  EXPECT_EQ(run.value, 7u);
  char buffer[8];
  // The range 1..9 is cut to the three characters, which leaves two to copy.
  EXPECT_EQ(Text().EditCopyTextToBuffer(r, 1, 9, buffer), 2);
  EXPECT_STREQ(buffer, "bc");
  const MemHandle copy = Text().EditCopyText(r, 0, 2);
  EXPECT_STREQ(static_cast<const char*>(MemLock(copy)), "ab");
  MemUnlock(copy);
  MemFree(copy);
  const size_t before = plat::test::LiveBlockCount();
  const EditHandle other = EditCreate(kDest, kView, 1, 0);
  Text().EditFree(EditRecordOf(other));
  EXPECT_EQ(plat::test::LiveBlockCount(), before);
  // The table is shared by the whole program, so it is emptied again for the tests that come
  // after.
  Text() = TextServices();
}

// ---- runs -------------------------------------------------------------------------------------------------

TEST_F(EditRecords, RunsAreReadByOneBasedIndex) {
  SetText(h_, "0123456789");
  SetRuns(h_, {{0, 3, 2, 1}, {4, 6, 9, 4}});
  const TextRun untouched{-7, -7, 77, 77};
  // With two runs the valid indexes are 1 and 2. Any other must answer 0 and leave the caller's
  // run as it was, which the value 77 shows.
  for (int32_t index : {0, 3, -1}) {
    TextRun out = untouched;
    EXPECT_EQ(EditGetRun(h_, index, &out), 0) << index;
    EXPECT_EQ(out.value, 77u);
  }
  EXPECT_EQ(Describe(Runs(h_)), "{0,3,2,1}{4,6,9,4}");
  // Removing a run closes the gap, so the second run becomes number 1 and index 2 is out of range
  // in the next call.
  EditDeleteRun(h_, 1);
  EXPECT_EQ(Describe(Runs(h_)), "{4,6,9,4}");
  EditDeleteRun(h_, 2);
  EXPECT_EQ(EditRunCount(h_), 1) << "out of range: nothing removed";
  for (int i = 0; i < 40; ++i) EditAppendRun(h_, TextRun{0, 1, static_cast<uint32_t>(i), 6});
  EXPECT_EQ(EditRunCount(h_), 41) << "the list grows past its first block";
}

TEST_F(EditRecords, MarksAreAddedAndRemovedWithinARange) {
  SetText(h_, "0123456789");
  SetRuns(h_, {{1, 3, 5, 1}});
  struct Step {
    int32_t from, to, add;
    const char* runs;
  };
  // The rows build on each other: each starts from the runs the row above left, so their order
  // matters. Marks are runs of kind 6, and overlapping ones such as [2,10) and [0,3) are kept as
  // separate runs.
  const Step steps[] = {
      {5, 3, 1, "{1,3,5,1}"},                                     // reversed: nothing
      {4, 4, 1, "{1,3,5,1}"},                                     // empty: nothing
      {2, 40, 1, "{1,3,5,1}{2,10,255,6}"},                        // cut to the length
      {0, 3, 1, "{1,3,5,1}{2,10,255,6}{0,3,255,6}"},
      {6, 8, 1, "{1,3,5,1}{2,10,255,6}{0,3,255,6}{6,8,255,6}"},
      {5, 9, 0, "{1,3,5,1}{2,10,255,6}{0,3,255,6}"},              // only marks inside [from, to]
      {0, 10, 0, "{1,3,5,1}"},                                    // every mark, the style run stays
  };
  for (const Step& s : steps) {
    EditMarkRange(h_, s.from, s.to, s.add, 255);
    EXPECT_EQ(Describe(Runs(h_)), s.runs) << s.from << ".." << s.to << " add " << s.add;
  }
}

class EditRunsWithStyles : public EditRecords {
 protected:
  void SetUp() override {
    // The base class comes first because it creates the record and sets the memory limits.
    EditRecords::SetUp();
    InstallFontTableServices();
    StyleRecordSpec r;
    r.names = {{"", "Q7 Test", 0x40}};
    r.fonts = {{1, q7test::StoredFontAtPoints(12)}};
    // Makes a stored style with the given number and attributes; fields not named here keep their
    // defaults.
    auto style = [](uint16_t n, uint32_t attributes, uint32_t valueOption = 0) {
      StoredStyle s;
      s.number = n;
      s.attributes = attributes;
      s.valueOption = valueOption;
      return s;
    };
    // 3 and 4 hot text, 5 plain with a number format, 6 hot again.
    r.styles = {style(1, 0), style(2, 0), style(3, kStyleAttrHotText), style(4, kStyleAttrHotText),
                style(5, kStyleAttrValueOption, 0x1234), style(6, kStyleAttrHotText)};
    const auto bytes = q7test::BuildStyleRecord(r);
    ASSERT_EQ(ReadStyleRecord(24, bytes.data(), bytes.size()), 0);
  }
  void TearDown() override {
    // The record goes before the styles it refers to.
    EditRecords::TearDown();
    StyleTableFree();
  }
};

TEST_F(EditRunsWithStyles, HotTextSpansJoinTheHotRunsAroundACharacter) {
  SetText(h_, "0123456789abcdefghij");
  // Hot 3 [2,5) and hot 4 [5,8) touch; plain 5 [8,10); hot 6 [12,15) and a link run over it; hot 3 [16,19)
  // overlapped by hot 4 [17,20).
  SetRuns(h_, {{2, 5, 3, 1}, {5, 8, 4, 1}, {8, 10, 5, 1}, {12, 15, 6, 1}, {11, 16, 6, 2}, {16, 19, 3, 1}, {17, 20, 4, 1}});
  struct Case {
    int32_t at;
    int32_t found, start, end;
  };
  // Spans join where hot runs touch or overlap. Position 5 gives 2..8 from [2,5) and [5,8), and 19
  // lies only in [17,20) but reaches back to 16. The ends are exclusive, so 15 finds nothing, and
  // the run of kind 2 over [11,16) neither makes 11 hot nor bridges the gap to [16,19).
  const Case cases[] = {
      {1, 0, 0, 0},   {2, 1, 2, 8},   {4, 1, 2, 8},   {5, 1, 2, 8},   {7, 1, 2, 8},   {8, 0, 0, 0},
      {11, 0, 0, 0},  {12, 1, 12, 15}, {15, 0, 0, 0},  {18, 1, 16, 20}, {19, 1, 16, 20},
  };
  for (const Case& c : cases) {
    int32_t start = -1, end = -1;
    EXPECT_EQ(EditHotTextSpanAt(h_, c.at, &start, &end), c.found) << c.at;
    // On a miss only the answer is checked; nothing is asked of the two bounds.
    if (c.found) {
      EXPECT_EQ(start, c.start) << c.at;
      EXPECT_EQ(end, c.end) << c.at;
    }
  }
}

TEST_F(EditRunsWithStyles, StyleLookUpsFollowTheEntryHoldingACharacter) {
  SetText(h_, "0123456789");
  SetEntries(h_, {{0, 0, 2, 0}, {4, 0, 5, 0}, {4, 0, 3, 0}, {8, 0, 5, 0}});
  struct Case {
    int32_t at;
    int32_t entry;
    uint16_t style;
  };
  // The entry in force is the last one whose first character is at or before the position. Two
  // entries start at 4, so 4 gives index 2 and not 1. Positions before the text take the first
  // entry and positions past it the last.
  const Case cases[] = {{-3, 0, 2}, {0, 0, 2}, {3, 0, 2}, {4, 2, 3}, {7, 2, 3}, {8, 3, 5}, {10, 3, 5}, {99, 3, 5}};
  for (const Case& c : cases) {
    {
      EditTablesLock e(h_);
      EXPECT_EQ(StyleEntryAt(e.get(), c.at), c.entry) << c.at;
    }
    EXPECT_EQ(EditLineStyleAt(h_, c.at), c.style) << c.at;
  }
  // Position 9 falls in the entry for style 5, whose number format was stored as 0x1234; position
  // 1 falls in style 2, which has none of its own.
  EXPECT_EQ(EditStyleValueAtLine(h_, 9), 0x1234u);
  EXPECT_EQ(EditStyleValueAtLine(h_, 1), StyleValueOption(2, 24));
}

// ---- runs following edits ---------------------------------------------------------------------------------

TEST_F(EditRecords, RunsFollowInsertionsDeletionsAndReplacements) {
  SetText(h_, std::string(40, 'x'));
  const std::vector<TextRun> start = {{0, 5, 1, 1}, {5, 10, 2, 1}, {10, 10, 3, 4}, {12, 20, 4, 6}};
  // For the first three operations p is where the edit starts and n its length; for kReplace p is
  // the end of the old range and n the signed change in length.
  enum Op { kInsertMid, kInsertParagraph, kDelete, kReplace };
  struct Case {
    Op op;
    int32_t p, n;
    const char* runs;
  };
  // Tracing the deletion at 4 by 10: the run [12,20) has its start held at 4, since 12 - 10 = 2
  // lies below the edit, and its end becomes 20 - 10 = 10. Runs 2 and 3 lie wholly inside and
  // shrink to [4,4), but stay in the list.
  const Case cases[] = {
      // Mid-line: starts at or after p (other than 0) and ends at or after p move.
      {kInsertMid, 5, 3, "{0,8,1,1}{8,13,2,1}{13,13,3,4}{15,23,4,6}"},
      {kInsertMid, 0, 2, "{0,7,1,1}{7,12,2,1}{12,12,3,4}{14,22,4,6}"},
      {kInsertMid, 10, 1, "{0,5,1,1}{5,11,2,1}{11,11,3,4}{13,21,4,6}"},
      // At a paragraph start only bounds after p move: the inserted text joins nothing that starts there.
      {kInsertParagraph, 5, 3, "{0,5,1,1}{5,13,2,1}{13,13,3,4}{15,23,4,6}"},
      {kInsertParagraph, 0, 2, "{0,7,1,1}{7,12,2,1}{12,12,3,4}{14,22,4,6}"},
      {kInsertParagraph, 10, 1, "{0,5,1,1}{5,10,2,1}{10,10,3,4}{13,21,4,6}"},
      // Deleting [p, p + n): bounds after p move back, never below p; runs may become empty.
      {kDelete, 3, 4, "{0,3,1,1}{3,6,2,1}{6,6,3,4}{8,16,4,6}"},
      {kDelete, 4, 10, "{0,4,1,1}{4,4,2,1}{4,4,3,4}{4,10,4,6}"},
      {kDelete, 0, 40, "{0,0,1,1}{0,0,2,1}{0,0,3,4}{0,0,4,6}"},
      // Replacing [.., p) with a length change of n: bounds at or after p move by n.
      {kReplace, 10, -2, "{0,5,1,1}{5,8,2,1}{8,8,3,4}{10,18,4,6}"},
      {kReplace, 12, 3, "{0,5,1,1}{5,10,2,1}{10,10,3,4}{15,23,4,6}"},
  };
  for (const Case& c : cases) {
    SetRuns(h_, start);
    {
      // Only the run list is adjusted here, the text itself stays as it is. The scope drops the
      // lock before the runs are read back.
      EditTablesLock e(h_);
      switch (c.op) {
        case kInsertMid: RunsFollowInsert(e.get(), c.p, c.n, false); break;
        case kInsertParagraph: RunsFollowInsert(e.get(), c.p, c.n, true); break;
        case kDelete: RunsFollowDelete(e.get(), c.p, c.n); break;
        case kReplace: RunsFollowReplace(e.get(), c.p, c.n); break;
      }
    }
    EXPECT_EQ(Describe(Runs(h_)), c.runs) << "op " << c.op << " at " << c.p << " by " << c.n;
  }
}

TEST_F(EditRecords, SplittingStyleRunsOpensAGapForInsertedText) {
  SetText(h_, std::string(20, 'x'));
  SetRuns(h_, {{0, 10, 1, 1}, {2, 8, 9, 2}, {6, 6, 2, 1}, {6, 9, 3, 1}, {12, 14, 4, 1}});
  {
    EditTablesLock e(h_);
    EXPECT_EQ(SplitStyleRunsAt(e.get(), 6, 3), 1);
  }
  // The style run across 6 is cut in two around the gap [6, 9); other kinds only move; a run starting at 6
  // moves whole, an empty one included.
  const std::vector<TextRun> runs = Runs(h_);
  // Five runs become six. The tail [6,10) of the cut run moves by 3 to [9,13) and goes to the end
  // of the list, so the other runs keep their index.
  ASSERT_EQ(runs.size(), 6u);
  EXPECT_EQ(Describe(runs), "{0,6,1,1}{2,11,9,2}{9,9,2,1}{9,12,3,1}{15,17,4,1}{9,13,1,1}");
}

TEST_F(EditRecords, APendingMoveIsAppliedBeforeTheLayoutIsLowered) {
  EditRecord* e = EditLock(h_);
  e->relayoutFrom = kRelayoutMoved;
  e->pendingDx = 5;
  e->pendingDy = -7;
  // Lowering overwrites the marker that says a move is pending, so the offsets must reach the
  // lines first or they would be lost. The left edge goes from 10 to 15 and the top from 20 to 13,
  // in the closing entry too.
  EditLowerRelayout(e, 3);
  EXPECT_EQ(e->relayoutFrom, 3);
  EditLockTables(e);
  EXPECT_EQ(+e->lines[0].x, kDest.left + 5);
  EXPECT_EQ(+e->lines[1].top, kDest.top - 7);
  EXPECT_EQ(+e->lines[1].baseline, kDest.top - 7);
  EditUnlockTables(e);
  EditLowerRelayout(e, 9);
  EXPECT_EQ(e->relayoutFrom, 3) << "only lowered";
  // A full relayout already covers position 0, so the request must not replace it with a lesser
  // one.
  e->relayoutFrom = kRelayoutAll;
  EditLowerRelayout(e, 0);
  EXPECT_EQ(e->relayoutFrom, kRelayoutAll);
  EditUnlock(h_);
}

}  // namespace
