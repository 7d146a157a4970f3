// Drawing of edit records: the visible lines painted into a DC with the background of the draw mode, the
// marked ranges, each style entry's characters in its font and colour, baseline shifts, tabs, justified
// lines and hidden entries, then the selection's highlight. Positions come from the layout's own placement
// (LinePoints), so the characters land where the caret, the highlight and hit tests point.
//
// Draw modes (the record's draw mode word):
//   0, 4, 7  the visible rectangle filled with the record's background first, text transparent
//   1        transparent text in the style's colour
//   2        inverse: every glyph pixel inverts the pixel beneath (drawing twice restores)
//   3        "erase": transparent text in the piece's background colour
//   5, 6     opaque cells in the DC's background colour behind each piece
// Colours go to the DC palette-relative (0x02000000 added).
#pragma once
#include <cstdint>

#include "platform/gdi.h"
#include "text/edit.h"

constexpr uint32_t kRopInverseBlend = 0x00990066;  // destination := NOT (source XOR destination)

// ---- public operations ------------------------------------------------------------------------------------
// EditBeginDraw, DrawLines, EditEndDraw; clip null draws every visible line.
void EditDraw(EditHandle edit, plat::HDC dc, const plat::RECT* clip);
// Records the DC, saves its state and clips it to the visible rectangle; an active record with an empty
// selection hides its caret meanwhile. Gives the locked header (null for no record).
EditRecord* EditBeginDraw(EditHandle edit, plat::HDC dc);
// Highlights an active record's selection again, restores the DC, clears the operation DC and unlocks.
void EditEndDraw(EditHandle edit, EditRecord* locked);

// ---- on a locked header with the operation DC set ---------------------------------------------------------
void DrawLines(EditRecord* edit, const plat::RECT* clip);
// Draws count characters at (x, y) on the baseline in the DC's current font by the draw mode; a trailing CR is
// not drawn. Gives x after them.
int32_t DrawTextSegment(EditRecord* edit, int32_t x, int32_t y, const char* chars, int32_t count);

// ---- DC helpers -------------------------------------------------------------------------------------------
// The glyphs of the DC's font combined into the DC through a monochrome bitmap with kRopInverseBlend. 0 when
// the memory DC or the bitmap cannot be made.
int32_t DrawTextInverse(plat::HDC dc, int32_t x, int32_t y, const char* chars, int32_t count);
// A one-pixel line from (x1, y + 1) to (x2, y + 1) in the DC's nearest colour to the text colour.
void DrawUnderlineSegment(plat::HDC dc, uint32_t textColour, uint32_t background, int32_t x1, int32_t x2, int32_t y);

// The font callback handed to a text-drawing module: the style's font at scale times its point size (the
// underline dropped on double-byte systems) selected into the DC; the last font made is kept while the
// requests repeat. Gives the font selected before, or 0 for a style without a font.
struct RunFontKey {
  uint16_t style;
  uint16_t fileSlot;
};
plat::HGDIOBJ SelectRunFont(plat::HDC dc, const RunFontKey* key, int32_t scale);
// Deletes the kept font (the font must not be selected anywhere; also at shutdown); the next call makes a new
// one.
void ForgetRunFont();
// How many fonts SelectRunFont has made (tests of its reuse).
int32_t RunFontsMade();
