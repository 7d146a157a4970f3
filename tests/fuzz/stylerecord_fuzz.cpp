// Style records from arbitrary bytes: reading stays inside the record and either builds an array whose
// styles give fonts and widths or refuses the record with an empty array; both swaps stay inside the bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/mem32_w.h"
#include "platform/gdi.h"
#include "text/fonttables.h"
#include "text/styles.h"

// The face table and the glyph cache start before the first input, so that their one-time cost is not
// taken for a slow input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MemInitLimits();
  InstallFontTableServices();
  FontSpec spec{};
  FontSpecInit(&spec);
  FontSpecSetFace(&spec, "Arial");
  FontSpecSetSize(&spec, 12);
  FontHandle font;
  CreateFontFromSpec(&spec, &font);
  plat::HDC dc = plat::CreateCompatibleDC(0);
  plat::HGDIOBJ old = plat::SelectObject(dc, font.font);
  TextWidth(dc, "Wg", 2);
  plat::SelectObject(dc, old);
  plat::DeleteDC(dc);
  FontHandleRelease(&font);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  // Slot 24 keeps links without asking the node store.
  const int32_t r = ReadStyleRecord(24, bytes.data(), bytes.size());
  if (r != 0 && StyleCount(24) != 0) std::abort();
  const int32_t count = StyleCount(24) < 64 ? StyleCount(24) : 64;
  plat::HDC dc = plat::CreateCompatibleDC(0);
  for (int32_t n = 1; n <= count; ++n) {
    FontHandle font;
    StyleMakeFont(n, 24, &font);
    FontHandleRelease(&font);
    StyleTextWidth(dc, n, 24, "Wg", 2);
    int32_t tabs = 0;
    StyleTabStops(n, 24, &tabs);
    char name[32];
    StyleFontName(n, 24, name, sizeof name);
    StyleMapsCharacters(n, 24, 1);
    FindEqualStyle(n, 24);
    if (n > 1) CompareStyles(n, 24, n - 1, 24);
  }
  plat::DeleteDC(dc);
  FreeFileStyles(24);
  SwapStyleRecord(bytes.data(), bytes.size(), 1);
  SwapStyleRecord(bytes.data(), bytes.size(), 0);
  return 0;
}
