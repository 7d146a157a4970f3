/*
 * Runs edits on small records and compares everything they leave behind: text, style entries, runs
 * and selection. A State describes a record in plain values; Build turns one into a real record,
 * the edit works on its handle, and Read turns the result back into a State for comparison. The
 * fixture holds one record at a time in h_, so a test that builds several must free each and clear
 * the handle. Further tests cover the layout mark, pending styles and the limit on text length.
 */
#include "text/editbuf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "text/editruns.h"

namespace {

// Holds the part of a style entry that the edits affect. The equality operator is what lets
// EXPECT_EQ compare whole vectors of entries.
struct Entry {
  int16_t first;
  uint16_t style;
  uint16_t flags = 0;
  bool operator==(const Entry& o) const { return first == o.first && style == o.style && flags == o.flags; }
};
struct Span {
  int16_t start, end;
  bool operator==(const Span& o) const { return start == o.start && end == o.end; }
};

// Googletest finds this operator through the argument type and uses it to print entries readably
// when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << "{" << e.first << " s" << e.style << (e.flags ? " hidden" : "") << "}";
}
std::ostream& operator<<(std::ostream& out, const Span& s) { return out << "[" << s.start << "," << s.end << ")"; }

struct State {
  std::string text;
  std::vector<Entry> entries;
  std::vector<Span> runs;
  int16_t selStart = 0, selEnd = 0;
};

class EditBuffer : public ::testing::Test {
 protected:
  void TearDown() override {
    // The handle is 0 when a test has already freed its record, which keeps it from being freed
    // twice.
    if (h_) EditFree(h_);
  }
  EditHandle Build(const State& s, bool keep = false) {
    const plat::RECT r{0, 0, 200, kUnboundedBottom};
    h_ = EditCreate(r, r, 0, 0);
    EXPECT_NE(h_, 0u);
    // The lock lasts until the function returns, so the edit under test starts with this lock
    // released.
    EditTablesLock e(h_);
    // Each table is reserved before it is filled, as reserving may move its block.
    EXPECT_TRUE(EditReserve(e.get(), EditTable::kText, static_cast<int32_t>(s.text.size())));
    std::copy(s.text.begin(), s.text.end(), e->text);
    e->length = static_cast<int16_t>(s.text.size());
    EXPECT_TRUE(EditReserve(e.get(), EditTable::kStyles, static_cast<int32_t>(s.entries.size())));
    for (size_t i = 0; i < s.entries.size(); ++i)
      e->styles[i] = StyleEntry{s.entries[i].first, 0, s.entries[i].style, s.entries[i].flags};
    e->styleCount = static_cast<int16_t>(s.entries.size());
    for (const Span& r : s.runs) {
      TextRun run;
      run.start = r.start;
      run.end = r.end;
      run.kind = kRunKindExpression;
      EXPECT_GT(AppendRunLocked(e.get(), run), 0);
    }
    e->selStart = s.selStart;
    e->selEnd = s.selEnd;
    e->keepStyleEntries = keep ? 1 : 0;
    // Set for each record so that a test can see an insertion clear it.
    e->pendingActive = 1;
    return h_;
  }
  State Read() const {
    State s;
    EditTablesLock e(h_);
    s.text.assign(e->text, e->text + e->length);
    for (int32_t i = 0; i < e->styleCount; ++i) s.entries.push_back({e->styles[i].first, e->styles[i].style, e->styles[i].flags});
    // Only the bounds are read back; value and kind play no part in the comparison.
    for (int32_t i = 0; i < e->runCount; ++i) s.runs.push_back({e->runs[i].start, e->runs[i].end});
    s.selStart = e->selStart;
    s.selEnd = e->selEnd;
    return s;
  }

  EditHandle h_ = 0;
};

// Each edit against the text, style entries, runs and selection it leaves.
TEST_F(EditBuffer, EditsKeepEntriesRunsAndSelectionInStep) {
  using Op = std::function<void(EditHandle)>;
  auto insert = [](const char* text) -> Op {
    return [text](EditHandle h) { EditInsertText(h, text, static_cast<int32_t>(std::strlen(text))); };
  };
  auto erase = []() -> Op {
    return [](EditHandle h) {
      // DeleteSelectionLocked works on a record whose tables are already locked, unlike the other
      // two operations, which take the handle.
      EditTablesLock e(h);
      DeleteSelectionLocked(e.get());
    };
  };
  auto replace = [](const char* text, int32_t from, int32_t to) -> Op {
    // Captures the pointer and not the characters, which is enough because string literals last as
    // long as the program.
    return [=](EditHandle h) { EditReplaceRange(h, text, from, to); };
  };
  // In the merging row, deleting [2,4) moves the entry at 4 to 2. The old entry there covers
  // nothing and goes, and the two left share style 1 and become one. In the shrunken-range row,
  // [2,7) becomes [2,3): the entries at 3 and 6 both land on 3 and the later one governs h. In the
  // row with a selection inside the range, the length changes by -3, so 3 would become 0 and is
  // held at 1, while 4 becomes 1.
  struct Case {
    const char* what;
    State before;
    bool keep;
    Op op;
    State after;
  } cases[] = {
      {"inserting at a paragraph start takes that paragraph's style",
       {"ab\rcd", {{0, 1}, {3, 2}}, {{0, 3}, {3, 5}}, 3, 3}, false, insert("XY"),
       {"ab\rXYcd", {{0, 1}, {3, 2}}, {{0, 3}, {3, 7}}, 5, 5}},
      {"inserting after a style change mid-line takes the style before it",
       {"abcd", {{0, 1}, {2, 2}}, {{0, 2}, {2, 4}}, 2, 2}, false, insert("XY"),
       {"abXYcd", {{0, 1}, {4, 2}}, {{0, 4}, {4, 6}}, 4, 4}},
      {"the end of a text ending in CR is no paragraph start",
       {"ab\r", {{0, 1}}, {{0, 3}}, 3, 3}, false, insert("X"),
       {"ab\rX", {{0, 1}}, {{0, 4}}, 4, 4}},
      {"inserting at 0 moves no run starting there",
       {"ab", {{0, 1}}, {{0, 2}}, 0, 0}, false, insert("X"),
       {"Xab", {{0, 1}}, {{0, 3}}, 1, 1}},
      {"inserting replaces nothing of a selection: it goes in at its start",
       {"abcd", {{0, 1}}, {}, 1, 3}, false, insert("X"),
       {"aXbcd", {{0, 1}}, {}, 2, 2}},
      {"deleting merges entries that meet and entries of one style",
       {"aabbcc", {{0, 1}, {2, 2}, {4, 1}}, {{2, 4}, {1, 5}}, 2, 4}, false, erase(),
       {"aacc", {{0, 1}}, {{2, 2}, {1, 3}}, 2, 2}},
      {"with keep-style-entries set deleting merges nothing",
       {"aabbcc", {{0, 1}, {2, 2}, {4, 1}}, {}, 2, 4}, true, erase(),
       {"aacc", {{0, 1}, {2, 2}, {2, 1}}, {}, 2, 2}},
      {"deleting to the end drops the entries left at the end",
       {"aabb", {{0, 1}, {2, 2}}, {}, 2, 4}, false, erase(),
       {"aa", {{0, 1}}, {}, 2, 2}},
      {"entries that differ in their flags stay apart",
       {"aabbcc", {{0, 1}, {2, 1, kStyleEntryHidden}, {4, 1}}, {}, 0, 1}, false, erase(),
       {"abbcc", {{0, 1}, {1, 1, kStyleEntryHidden}, {3, 1}}, {}, 0, 0}},
      {"an empty selection deletes nothing",
       {"ab", {{0, 1}}, {{0, 2}}, 1, 1}, false, erase(),
       {"ab", {{0, 1}}, {{0, 2}}, 1, 1}},
      {"replacing by nothing leaves one hidden brace, and hides only it",
       {"ab???cd", {{0, 1}}, {{2, 5}}, 7, 7}, false, replace("", 2, 5),
       {"ab{cd", {{0, 1}, {2, 1, kStyleEntryHidden}, {3, 1}}, {{2, 3}}, 5, 5}},
      {"a text over the brace shows again",
       {"ab{cd", {{0, 1}, {2, 1, kStyleEntryHidden}, {3, 1}}, {{2, 3}}, 0, 0}, false, replace("12345", 2, 3),
       {"ab12345cd", {{0, 1}, {2, 1}, {7, 1}}, {{2, 7}}, 0, 0}},
      {"entries inside a shrunken range stay in order and keep their characters' style",
       {"abcdefgh", {{0, 1}, {3, 2}, {6, 3}}, {}, 8, 8}, false, replace("X", 2, 7),
       {"abXh", {{0, 1}, {3, 2}, {3, 3}}, {}, 4, 4}},
      {"a selection inside the range does not fall below its start",
       {"abcdef", {{0, 1}}, {}, 3, 4}, false, replace("", 1, 5),
       {"a{f", {{0, 1}, {1, 1, kStyleEntryHidden}, {2, 1}}, {}, 1, 1}},
      {"a range past the text is cut to it",
       {"abcd", {{0, 1}}, {{1, 4}}, 0, 0}, false, replace("Z", 2, 99),
       {"abZ", {{0, 1}}, {{1, 3}}, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build(c.before, c.keep);
    c.op(h_);
    const State got = Read();
    EXPECT_EQ(got.text, c.after.text);
    EXPECT_EQ(got.entries, c.after.entries);
    EXPECT_EQ(got.runs, c.after.runs);
    EXPECT_EQ(got.selStart, c.after.selStart);
    EXPECT_EQ(got.selEnd, c.after.selEnd);
    // Freed and cleared for each row, since the next Build overwrites the handle.
    EditFree(h_);
    h_ = 0;
  }
}

TEST_F(EditBuffer, InsertionClearsPendingStylesAndLowersTheLayout) {
  Build({"abcd", {{0, 1}}, {}, 2, 2});
  {
    EditTablesLock e(h_);
    // A new record asks for a full relayout, which lowering leaves alone; the mark has to say
    // valid before the insertion can move it to 2.
    e->relayoutFrom = kLayoutValid;
  }
  EditInsertText(h_, "X", 1);
  EditTablesLock e(h_);
  EXPECT_EQ(e->pendingActive, 0u);
  EXPECT_EQ(e->relayoutFrom, 2);
}

TEST_F(EditBuffer, ReplacingLowersTheLayoutToTheCharacterBefore) {
  Build({"abcd", {{0, 1}}, {}, 0, 0});
  {
    EditTablesLock e(h_);
    e->relayoutFrom = kLayoutValid;
  }
  EditReplaceRange(h_, "Q", 2, 3);
  // Replacing from 2 marks the layout from 1. Replacing from 0 has no character before it, so the
  // mark stops at 0.
  EXPECT_EQ(EditRelayoutFrom(h_), 1);
  EditReplaceRange(h_, "Q", 0, 1);
  EXPECT_EQ(EditRelayoutFrom(h_), 0);
}

TEST_F(EditBuffer, TextsNeverPass32766Characters) {
  Build({std::string(32765, 'a'), {{0, 1}}, {}, 5, 5});
  // There is room for one character, so only X goes in and the caret moves from 5 to 6.
  EditInsertText(h_, "XYZ", 3);
  State s = Read();
  EXPECT_EQ(s.text.size(), 32766u);
  EXPECT_EQ(s.text.substr(4, 3), "aXa");
  EXPECT_EQ(s.selStart, 6);
  EditInsertText(h_, "Q", 1);
  EXPECT_EQ(Read().text.size(), 32766u) << "a full text takes nothing";
  // The text is full, but the range gives up two characters, so two of the five fit.
  EditReplaceRange(h_, "12345", 0, 2);
  s = Read();
  EXPECT_EQ(s.text.size(), 32766u);
  EXPECT_EQ(s.text.substr(0, 3), "12a") << "a replacement takes what room the range leaves";
}

}  // namespace
