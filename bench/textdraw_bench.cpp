// Redrawing a 40-line text field in three styles after one typed character: the character typed (or taken
// back with Backspace, in turn, so the text stays the same), the lines laid out again and the changed area
// drawn, beside ExtTextOutA of the characters of the same lines in one font (goal: at most 3x).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/paired.h"
#include "platform/gdi.h"
#include "tests/support/style_record.h"
#include "text/edit.h"
#include "text/editbuf.h"
#include "text/editdraw.h"
#include "text/editlayout.h"
#include "text/editsel.h"
#include "text/fonttables.h"
#include "text/styles.h"

namespace {

using namespace plat;

constexpr uint16_t kSlot = 1;
constexpr int32_t kWidth = 460;
constexpr int32_t kLines = 40;

struct Field {
  HDC dc = 0;
  HBITMAP bitmap = 0;
  HFONT font = 0;
  EditHandle h = 0;
  int32_t typeAt = 0;

  Field() {
    InstallFontTableServices();
    q7test::StyleRecordSpec r;
    r.names = {{"", "Arial", 0}, {"", "Times New Roman", 0}};
    r.fonts = {{1, q7test::StoredFontAtPoints(12)}, {2, q7test::StoredFontAtPoints(14)}};
    for (uint16_t n = 1; n <= 3; ++n) {
      q7test::StoredStyle s;
      s.number = n;
      s.attributes = kStyleAttrFont | kStyleAttrSize | 0x7F;
      s.fontNumber = n == 3 ? 2 : 1;
      s.fontId = n == 3 ? 2 : 1;
      s.fontFlags = n == 2 ? 1 : (n == 3 ? 2 : 0);
      s.colour = n == 2 ? 0x0000C0 : 0;
      r.styles.push_back(s);
    }
    const std::vector<uint8_t> bytes = q7test::BuildStyleRecord(r);
    ReadStyleRecord(kSlot, bytes.data(), bytes.size());

    HDC screen = GetDC(0);
    dc = CreateCompatibleDC(screen);
    bitmap = CreateCompatibleBitmap(screen, kWidth, 1200);
    ReleaseDC(0, screen);
    SelectObject(dc, bitmap);

    const RECT dest{0, 0, kWidth, kUnboundedBottom};
    h = EditCreate(dest, dest, kSlot, 0);
    const char* words[] = {"the", "typed", "answer", "goes", "into", "a", "field", "of", "styled", "text"};
    std::string text;
    for (int i = 0; i < 2000; ++i) {
      text += words[i % 10];
      text += i % 61 == 60 ? "\r" : " ";
    }
    EditInsertText(h, text.data(), static_cast<int32_t>(text.size()));
    {
      EditTablesLock e(h);
      const int32_t entries = e->length / 23;
      EditReserve(e.get(), EditTable::kStyles, entries);
      for (int32_t i = 0; i < entries; ++i)
        e->styles[i] = StyleEntry{static_cast<int16_t>(i * 23), 0, static_cast<uint16_t>(1 + i % 3), 0};
      e->styleCount = static_cast<int16_t>(entries);
      e->relayoutFrom = kRelayoutAll;
    }
    EditRecalcAndRedraw(h, dc, nullptr, 0, 1, 0);
    {
      // Keep the first 40 lines: the field shows them all.
      EditTablesLock e(h);
      int32_t end = e->lines[kLines].first;
      while (end > 0 && (e->text[end - 1] == '\r' || e->text[end - 1] == ' ')) --end;  // no empty line after it
      e->selStart = static_cast<int16_t>(end);
      e->selEnd = e->length;
      DeleteSelectionLocked(e.get());
      // The typing place: the middle of a paragraph in the middle of the field.
      typeAt = e->lines[kLines / 2].first + 5;
      e->relayoutFrom = kRelayoutAll;
    }
    EditRecalcAndRedraw(h, dc, nullptr, 0, 1, 0);
    EditDraw(h, dc, nullptr);
    EditSetSelection(h, typeAt, typeAt);

    LOGFONTA lf{};
    lf.lfHeight = -16;
    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "Arial");
    font = CreateFontIndirectA(&lf);
  }

  // The characters of the lines that cross the area, each line in one call; gives how many lines.
  int32_t DrawLinesPlain(const RECT& area) const {
    int32_t drawn = 0;
    EditTablesLock e(h);
    HGDIOBJ old = SelectObject(dc, font);
    for (int32_t i = 0; i < e->lineCount; ++i) {
      const LineEntry& l = e->lines[i];
      const int32_t bottom = e->lines[i + 1].top;
      if (bottom <= area.top || l.top >= area.bottom) continue;
      const RECT cell{area.left, l.top, area.right, bottom};
      ExtTextOutA(dc, l.x, l.top, ETO_OPAQUE, &cell, e->text + l.first, e->lines[i + 1].first - l.first, nullptr);
      ++drawn;
    }
    SelectObject(dc, old);
    return drawn;
  }
};

Field& TheField() {
  static Field f;
  return f;
}

void BM_RedrawAfterOneCharacterVsExtTextOut(benchmark::State& state) {
  Field& f = TheField();
  bool typed = false;
  RECT changed{0, 0, 0, 0};
  int32_t lines = 0;
  bench::RunPaired(
      state, "redraw",
      [&] {
        if (typed)
          EditKey(f.h, f.dc, kKeyBackspace);
        else
          EditCharInput(f.h, f.dc, 'x');
        typed = !typed;
        EditRecalcAndRedraw(f.h, f.dc, &changed, 0, 0, 0);
        EditDraw(f.h, f.dc, &changed);
      },
      "exttextout", [&] { lines = f.DrawLinesPlain(changed); });
  state.counters["lines"] = lines;
  state.counters["field_lines"] = EditRecordOf(f.h)->lineCount;
}
BENCHMARK(BM_RedrawAfterOneCharacterVsExtTextOut)->Unit(benchmark::kMicrosecond);

}  // namespace
