// TextOutA of 2,000 characters of Liberation Sans beside FreeType rendering the same glyphs without a
// cache (goal: 3x faster, by the glyph cache); Polygon filling 640 x 480 beside FillRect of it (goal: at
// most 3x).
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>

#include "platform/gdi.h"

namespace {

using namespace plat;

// Times glyph drawing and area filling in pairs. The text pair shares one string, a sentence
// repeated past 2,000 characters and cut there; the fill pair covers the same rectangle. Each GDI
// benchmark keeps a static Canvas, so its DC, bitmap and font are made once, outside the timed
// loop.
std::string Text() {
  std::string s;
  const char* words = "The quick brown fox jumps over the lazy dog; 0123456789 AEIOU aeiou. ";
  while (s.size() < 2000) s += words;
  s.resize(2000);
  return s;
}

struct Canvas {
  HDC dc = 0;
  HBITMAP bm = 0;
  HFONT font = 0;
  Canvas(int w, int h) {
    HDC screen = GetDC(0);
    dc = CreateCompatibleDC(screen);
    bm = CreateCompatibleBitmap(screen, w, h);
    ReleaseDC(0, screen);
    SelectObject(dc, bm);
    LOGFONTA lf{};
    // Negative, so 16 is the character height without internal leading, matching the 16 pixels set
    // for FreeType below.
    lf.lfHeight = -16;
    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "Liberation Sans");
    font = CreateFontIndirectA(&lf);
    SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
  }
};

void BM_TextOut2000(benchmark::State& state) {
  // 16,000 pixels for 2,000 characters allows 8 pixels a character on average.
  static Canvas c(16000, 24);
  std::string s = Text();
  for (auto _ : state) TextOutA(c.dc, 0, 0, s.data(), static_cast<int>(s.size()));
}
BENCHMARK(BM_TextOut2000);

void BM_FreeTypeUncached2000(benchmark::State& state) {
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  if (FT_New_Face(lib, "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", 0, &face)) {
    state.SkipWithError("Liberation Sans is not installed");
    return;
  }
  FT_Set_Pixel_Sizes(face, 0, 16);
  std::string s = Text();
  for (auto _ : state) {
    for (unsigned char ch : s) {
      // Every pass loads and renders each glyph afresh, in one-bit mode and from the outline even
      // where the font embeds a bitmap.
      FT_Load_Char(face, ch, FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP);
      FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO);
      benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
    }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}
BENCHMARK(BM_FreeTypeUncached2000);

void BM_FillRect640x480(benchmark::State& state) {
  static Canvas c(640, 480);
  RECT r{0, 0, 640, 480};
  HBRUSH b = CreateSolidBrush(RGB(10, 20, 30));
  for (auto _ : state) FillRect(c.dc, &r, b);
  DeleteObject(b);
}
BENCHMARK(BM_FillRect640x480);

void BM_Polygon640x480(benchmark::State& state) {
  static Canvas c(640, 480);
  POINT pts[] = {{0, 0}, {640, 0}, {640, 480}, {0, 480}};
  HBRUSH b = CreateSolidBrush(RGB(10, 20, 30));
  SelectObject(c.dc, b);
  // Without a pen only the interior is filled, which keeps outline drawing out of the comparison
  // with FillRect.
  SelectObject(c.dc, GetStockObject(NULL_PEN));
  for (auto _ : state) Polygon(c.dc, pts, 4);
  // The brush must be out of the DC before it is deleted, and this canvas outlives the call.
  SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
  DeleteObject(b);
}
BENCHMARK(BM_Polygon640x480);

}  // namespace
