// Edit record layout on a FreeType face, as ratios to one MeasureText pass over the same 32,000 characters
// (text in four styles with tabs and paragraphs): a full layout (goal: at most 2x) and the relayout after a
// one-character insertion in the middle of the text (goal: at most 0.1).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/paired.h"
#include "tests/support/style_record.h"
#include "text/edit.h"
#include "text/editbuf.h"
#include "text/editlayout.h"
#include "text/fonttables.h"
#include "text/styles.h"

namespace {

constexpr uint16_t kSlot = 1;
// Offsets into the text are cast to int16_t below, so the length, with one more character
// inserted, has to stay under 32,768.
constexpr int32_t kLength = 32000;

struct Record {
  EditHandle h = 0;
  Record() {
    InstallFontTableServices();
    q7test::StyleRecordSpec r;
    r.names = {{"", "Arial", 0}, {"", "Times New Roman", 0}};
    r.fonts = {{1, q7test::StoredFontAtPoints(10)}, {1, q7test::StoredFontAtPoints(12)}, {2, q7test::StoredFontAtPoints(11)}};
    for (uint16_t n = 1; n <= 5; ++n) {
      q7test::StoredStyle s;
      s.number = n;
      s.attributes = kStyleAttrFont | kStyleAttrSize | 0x7F;
      s.fontNumber = n == 4 ? 2 : 1;
      // The ids follow the order of r.fonts: style 4 takes the third entry, which is the one with
      // font 2, style 3 the second, and the others the first.
      s.fontId = n == 4 ? 3 : (n == 3 ? 2 : 1);
      s.fontFlags = n == 3 ? 1 : (n == 5 ? 2 : 0);
      s.tabs = {48, 120, -200, 300};
      r.styles.push_back(s);
    }
    const std::vector<uint8_t> bytes = q7test::BuildStyleRecord(r);
    ReadStyleRecord(kSlot, bytes.data(), bytes.size());

    const plat::RECT dest{0, 0, 460, kUnboundedBottom};
    h = EditCreate(dest, dest, kSlot, 0);
    const char* words[] = {"the", "layout", "of", "edit", "records", "measures", "each", "word", "once", "12.50"};
    std::string text;
    for (int i = 0; static_cast<int32_t>(text.size()) < kLength; ++i) {
      text += words[i % 10];
      // The paragraph test comes first: i = 10 ends in a tab, i = 36 in a paragraph.
      text += i % 37 == 36 ? "\r" : (i % 11 == 10 ? "\t" : " ");
    }
    // The last word can overshoot, so the text is cut to the exact length.
    text.resize(kLength);
    EditInsertText(h, text.data(), kLength);
    EditTablesLock e(h);
    const int32_t entries = kLength / 200;
    EditReserve(e.get(), EditTable::kStyles, entries);
    // The 160 entries start at 0, 200, up to 31,800, and take styles 2, 3, 4, 5 in turn.
    for (int32_t i = 0; i < entries; ++i)
      e->styles[i] = StyleEntry{static_cast<int16_t>(i * 200), 0, static_cast<uint16_t>(2 + i % 4), 0};
    e->styleCount = static_cast<int16_t>(entries);
    // The style entries were written straight into the table, so the whole text is marked for
    // layout here.
    e->relayoutFrom = kRelayoutAll;
  }
  ~Record() {
    EditFree(h);
    StyleTableFree();
  }
  void MeasureAll() const {
    EditTablesLock e(h);
    benchmark::DoNotOptimize(MeasureText(e.get(), 0, e->length));
  }
};

// Built on the first call and then shared by both benchmarks.
Record& TheRecord() {
  static Record r;
  return r;
}

void BM_FullLayoutVsMeasureText(benchmark::State& state) {
  Record& r = TheRecord();
  EditRecalcAndRedraw(r.h, 0, nullptr, 0, 1, 0);  // widths of the faces seen once
  bench::RunPaired(
      state, "layout", [&] { benchmark::DoNotOptimize(EditRecalcAndRedraw(r.h, 0, nullptr, 0, 1, 0)); },
      "measure", [&] { r.MeasureAll(); });
}
BENCHMARK(BM_FullLayoutVsMeasureText)->Unit(benchmark::kMillisecond);

void BM_RelayoutAfterOneCharacterVsMeasureText(benchmark::State& state) {
  Record& r = TheRecord();
  // A full layout comes first, so that the timed passes start from a record already laid out.
  EditRecalcAndRedraw(r.h, 0, nullptr, 0, 1, 0);
  // Passes alternate between inserting the character and deleting it, so the text switches between
  // two lengths instead of growing; the timing covers both kinds of edit.
  bool inserted = false;
  bench::RunPaired(
      state, "relayout",
      [&] {
        {
          // The inner block releases this lock before the calls below, which work on the handle.
          EditTablesLock e(r.h);
          e->selStart = static_cast<int16_t>(kLength / 2);
          // The selection is empty at 16,000 before an insertion, and covers 16,000 to 16,001, the
          // inserted "x", before a deletion.
          e->selEnd = static_cast<int16_t>(kLength / 2 + (inserted ? 1 : 0));
          if (inserted) DeleteSelectionLocked(e.get());
        }
        if (!inserted) EditInsertText(r.h, "x", 1);
        inserted = !inserted;
        benchmark::DoNotOptimize(EditRecalcAndRedraw(r.h, 0, nullptr, 0, 0, 0));
      },
      "measure", [&] { r.MeasureAll(); });
}
BENCHMARK(BM_RelayoutAfterOneCharacterVsMeasureText)->Unit(benchmark::kMillisecond);

}  // namespace
