// FontSpecs as Windows logical fonts, selecting, measuring and drawing with them, and the stock fonts the
// runtime's own windows, menus, buttons and labels use (ids 1 to 16, cached once built).
#pragma once
#include <cstdint>

#include "platform/gdi.h"
#include "text/fontspec_w.h"

struct FontHandle {
  plat::HFONT font;
  uint32_t owned;  // 1: FontHandleRelease deletes the font
  int32_t ascent;
  int32_t descent;
  int32_t maxWidth;
  int32_t leading;     // external leading
  int32_t lineHeight;  // stock fonts only
};

constexpr int32_t kStockFontFirst = 1;
constexpr int32_t kStockFontLast = 16;
constexpr uint32_t kFontResourceType = 258;

int32_t FontFaceExists(const char* face, uint8_t* pitchAndFamily, uint8_t* charSet);
int32_t IsFontFaceInstalled(const char* face);
// While a scope is open, FontFaceExists answers each face from its first lookup: loading a file's fonts asks
// the same few faces once per description, and the installed faces cannot change within one load. Scopes
// nest; the answers go when the outermost closes.
void FontFaceCacheOpen();
void FontFaceCacheClose();

int32_t FontSpecWeight(const FontSpec* spec);
int32_t CreateFontFromSpec(const FontSpec* spec, FontHandle* out);
void FontSpecCopyMetrics(const FontSpec* spec, FontHandle* out);
void FontHandleRelease(FontHandle* record);
void SelectFontHandle(FontHandle* previous, plat::HDC dc, const FontHandle* font);
void GetFontMetrics(plat::HDC dc, int32_t out[5]);
void CopyFontMetrics(plat::HDC dc, const FontHandle* record, int32_t out[5]);
void DrawTextAt(plat::HDC dc, int32_t x, int32_t y, const char* text, int32_t length);
int32_t TextWidth(plat::HDC dc, const char* text, int32_t length);
int32_t TextExtentWidth(plat::HDC dc, const char* text, int32_t length);

// Stock fonts. An id outside 1 to 16 gives SYSTEM_FONT (owned 0) and never touches the cache.
int32_t StockFontsInit();
void StockFontsFree();
void StockFontCacheFree();
int32_t StockFontCacheAlloc();
void StockFontsRebuild();  // after WM_SETTINGCHANGE on newer shells: a fresh, empty cache
void GetStockFont(int32_t id, FontHandle* out);
plat::HFONT StockFontHandle(int32_t id);
void SelectStockFont(FontHandle* previous, plat::HDC dc, int32_t id);
void StockTextOut(plat::HDC dc, int32_t id, int32_t x, int32_t y, const char* text, int32_t length);
int32_t StockTextWidth(plat::HDC dc, int32_t id, const char* text, int32_t length);
int32_t StockFontAscent(int32_t id);
int32_t StockFontDescent(int32_t id);
int32_t StockFontMaxWidth(int32_t id);
int32_t StockFontLeading(int32_t id);
int32_t StockFontLineHeight(int32_t id);
int32_t StockFontHeight(int32_t id);
