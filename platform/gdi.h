// GDI32: device contexts, bitmaps, brushes, raster operations, DIBs, regions, clipping and palettes,
// drawn in software into bitmaps and into the process's one headless screen.
//
// Every object is a u32 handle into the layer's GDI table (kind, generation, slot), so a stale or
// wrong-kind handle fails instead of naming another object. Pixels are kept one 32-bit word each: RGB
// (0x00RRGGBB) on colour surfaces, 0 or 0xFFFFFF on monochrome ones and a system-palette index on the
// 8-bit palettised screen, so every raster operation is a bitwise operation on words.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/core.h"
#include "platform/text.h"
#include "platform/window.h"

namespace plat {

using COLORREF = DWORD;
using HBITMAP = uint32_t;
using HPEN = uint32_t;
using HFONT = uint32_t;
using HRGN = uint32_t;
using HPALETTE = uint32_t;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr COLORREF PALETTEINDEX(WORD i) { return 0x01000000u | i; }
constexpr COLORREF PALETTERGB(BYTE r, BYTE g, BYTE b) { return 0x02000000u | RGB(r, g, b); }
// The flag PALETTERGB sets: the colour is matched in the DC's selected palette.
constexpr COLORREF kPaletteRelativeFlag = 0x02000000u;
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>(c >> 8); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>(c >> 16); }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;
constexpr int GDI_ERROR = -1;
constexpr DWORD ERROR_INVALID_BITMAP = 1302;

// Object types (GetObjectType).
constexpr DWORD OBJ_PEN = 1;
constexpr DWORD OBJ_BRUSH = 2;
constexpr DWORD OBJ_DC = 3;
constexpr DWORD OBJ_PAL = 5;
constexpr DWORD OBJ_FONT = 6;
constexpr DWORD OBJ_BITMAP = 7;
constexpr DWORD OBJ_REGION = 8;
constexpr DWORD OBJ_MEMDC = 10;

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int OEM_FIXED_FONT = 10;
constexpr int ANSI_FIXED_FONT = 11;
constexpr int ANSI_VAR_FONT = 12;
constexpr int SYSTEM_FONT = 13;
constexpr int DEVICE_DEFAULT_FONT = 14;
constexpr int DEFAULT_PALETTE = 15;
constexpr int SYSTEM_FIXED_FONT = 16;
constexpr int DEFAULT_GUI_FONT = 17;
HGDIOBJ GetStockObject(int index);

// Raster operations (ROP3: the operation index is bits 16-23; the low word is not read).
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD SRCERASE = 0x00440328;
constexpr DWORD NOTSRCCOPY = 0x00330008;
constexpr DWORD NOTSRCERASE = 0x001100A6;
constexpr DWORD MERGECOPY = 0x00C000CA;
constexpr DWORD MERGEPAINT = 0x00BB0226;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD PATPAINT = 0x00FB0A09;
constexpr DWORD PATINVERT = 0x005A0049;
constexpr DWORD DSTINVERT = 0x00550009;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;

// Background modes, stretch modes, mapping modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;
constexpr int STRETCH_ANDSCANS = BLACKONWHITE;
constexpr int STRETCH_ORSCANS = WHITEONBLACK;
constexpr int STRETCH_DELETESCANS = COLORONCOLOR;
constexpr int MM_TEXT = 1;
constexpr int MM_ISOTROPIC = 7;
constexpr int MM_ANISOTROPIC = 8;

// Device capabilities.
constexpr int DRIVERVERSION = 0;
constexpr int TECHNOLOGY = 2;
constexpr int HORZSIZE = 4;
constexpr int VERTSIZE = 6;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int NUMBRUSHES = 16;
constexpr int NUMPENS = 18;
constexpr int NUMFONTS = 22;
constexpr int NUMCOLORS = 24;
constexpr int RASTERCAPS = 38;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int SIZEPALETTE = 104;
constexpr int NUMRESERVED = 106;
constexpr int COLORRES = 108;
constexpr int DT_RASDISPLAY = 1;
constexpr int DT_RASPRINTER = 2;
constexpr int RC_BITBLT = 0x0001;
constexpr int RC_BITMAP64 = 0x0008;
constexpr int RC_DI_BITMAP = 0x0080;
constexpr int RC_PALETTE = 0x0100;
constexpr int RC_DIBTODEV = 0x0200;
constexpr int RC_STRETCHBLT = 0x0800;
constexpr int RC_STRETCHDIB = 0x2000;
int GetDeviceCaps(HDC hdc, int index);

// Device contexts.
HDC GetDC(HWND hwnd);        // 0: the whole screen
HDC GetWindowDC(HWND hwnd);  // the window rectangle, frame included
int ReleaseDC(HWND hwnd, HDC hdc);
HDC CreateCompatibleDC(HDC hdc);  // starts with a 1 x 1 monochrome bitmap
HDC CreateDCA(const char* driver, const char* device, const char* output, const void* init);
HDC CreateICA(const char* driver, const char* device, const char* output, const void* init);
BOOL DeleteDC(HDC hdc);
int SaveDC(HDC hdc);
BOOL RestoreDC(HDC hdc, int saved);  // a positive level, or -n for the n-th latest
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj);
HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
BOOL DeleteObject(HGDIOBJ obj);
DWORD GetObjectType(HGDIOBJ obj);
int GetObjectA(HGDIOBJ obj, int size, void* out);
HWND WindowFromDC(HDC hdc);

COLORREF SetTextColor(HDC hdc, COLORREF c);
COLORREF GetTextColor(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF c);
COLORREF GetBkColor(HDC hdc);
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
int SetStretchBltMode(HDC hdc, int mode);
int GetStretchBltMode(HDC hdc);
BOOL SetBrushOrgEx(HDC hdc, int x, int y, POINT* old);
BOOL GetBrushOrgEx(HDC hdc, POINT* out);

// Coordinates: logical to device by the window and viewport origins and, in MM_ANISOTROPIC, extents.
int SetMapMode(HDC hdc, int mode);
int GetMapMode(HDC hdc);
BOOL SetWindowOrgEx(HDC hdc, int x, int y, POINT* old);
BOOL GetWindowOrgEx(HDC hdc, POINT* out);
BOOL OffsetWindowOrgEx(HDC hdc, int dx, int dy, POINT* old);
BOOL SetViewportOrgEx(HDC hdc, int x, int y, POINT* old);
BOOL GetViewportOrgEx(HDC hdc, POINT* out);
BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, POINT* old);
BOOL SetWindowExtEx(HDC hdc, int x, int y, SIZE* old);
BOOL GetWindowExtEx(HDC hdc, SIZE* out);
BOOL SetViewportExtEx(HDC hdc, int x, int y, SIZE* old);
BOOL GetViewportExtEx(HDC hdc, SIZE* out);
BOOL LPtoDP(HDC hdc, POINT* pts, int count);
BOOL DPtoLP(HDC hdc, POINT* pts, int count);

// Bitmaps. Sizes are computed in 64 bits; one past the configured limit fails with ERROR_NOT_ENOUGH_MEMORY.
struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  void* bmBits;
};
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits);
HBITMAP CreateBitmapIndirect(const BITMAP* bm);
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
HBITMAP CreateDiscardableBitmap(HDC hdc, int width, int height);
// The device-dependent bits, rows padded to 16 bits as GetObject's bmWidthBytes gives.
LONG GetBitmapBits(HBITMAP bm, LONG size, void* out);
LONG SetBitmapBits(HBITMAP bm, DWORD size, const void* bits);

// Brushes.
constexpr UINT BS_SOLID = 0;
constexpr UINT BS_NULL = 1;
constexpr UINT BS_HOLLOW = BS_NULL;
constexpr UINT BS_HATCHED = 2;
constexpr UINT BS_PATTERN = 3;
struct LOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  ULONG_PTR lbHatch;  // BS_PATTERN: the HBITMAP
};
HBRUSH CreateSolidBrush(COLORREF c);
HBRUSH CreatePatternBrush(HBITMAP bm);  // the bitmap's top-left 8 x 8 pixels, copied
HBRUSH CreateBrushIndirect(const LOGBRUSH* lb);

// Raster operations and fills.
BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop);
BOOL StretchBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, int cx1, int cy1, DWORD rop);
BOOL PatBlt(HDC hdc, int x, int y, int cx, int cy, DWORD rop);
// Moves the pixels of scroll (the whole DC when null) by (dx, dy) within clip (unlimited when null). The part
// of scroll within clip that the moved pixels did not cover goes to update (its rectangle set, when given) and
// to update_rect as its bounds; both are logical coordinates of an MM_TEXT DC.
BOOL ScrollDC(HDC hdc, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update, RECT* update_rect);
int FillRect(HDC hdc, const RECT* r, HBRUSH brush);
BOOL FillRgn(HDC hdc, HRGN rgn, HBRUSH brush);
BOOL PaintRgn(HDC hdc, HRGN rgn);
BOOL InvertRgn(HDC hdc, HRGN rgn);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF c);
COLORREF GetPixel(HDC hdc, int x, int y);

// Device-independent bitmaps. The byte layouts are Windows' (40-byte header, RGBQUAD table).
constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;
constexpr DWORD BI_BITFIELDS = 3;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr UINT DIB_PAL_COLORS = 1;
constexpr DWORD CBM_INIT = 4;
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
struct RGBQUAD {
  BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
// Every DIB call takes the bytes available behind the header and the bits. The header is checked
// (size at least 40, width and height within 32767, a known bit count and compression, the colour
// table and the rows within the bytes given); a bad DIB draws nothing and fails with
// ERROR_INVALID_PARAMETER, one too big to convert with ERROR_NOT_ENOUGH_MEMORY.
int StretchDIBits(HDC hdc, int x, int y, int cx, int cy, int x1, int y1, int cx1, int cy1, const void* bits,
                  size_t bits_size, const BITMAPINFO* info, size_t info_size, UINT usage, DWORD rop);
int SetDIBits(HDC hdc, HBITMAP bm, UINT start, UINT lines, const void* bits, size_t bits_size,
              const BITMAPINFO* info, size_t info_size, UINT usage);
// bits null: fills the header (all of it when biBitCount is 0, else biSizeImage and the colour table).
// info_size is the room behind info for the header and the colour table, bits_size the room at bits.
int GetDIBits(HDC hdc, HBITMAP bm, UINT start, UINT lines, void* bits, size_t bits_size, BITMAPINFO* info,
              size_t info_size, UINT usage);
HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, size_t bits_size,
                       const BITMAPINFO* info, size_t info_size, UINT usage);
// A bitmap resource (type 2: a DIB without a file header): a monochrome bitmap for one bit per pixel (a
// colour lighter than mid-grey giving 1), else one of the screen's format. 0 when there is none or its
// header does not fit its bytes. With no module, a system bitmap the program's resources do not replace
// is the system's (OBM_CLOSE: 32 x 16, one bit per pixel).
constexpr WORD OBM_CLOSE = 32754;
HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name);

// Regions: banded rectangle lists.
constexpr int ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;
constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* r);
BOOL SetRectRgn(HRGN rgn, int left, int top, int right, int bottom);
int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode);
BOOL EqualRgn(HRGN a, HRGN b);
int OffsetRgn(HRGN rgn, int dx, int dy);
int GetRgnBox(HRGN rgn, RECT* out);
BOOL PtInRegion(HRGN rgn, int x, int y);
BOOL RectInRegion(HRGN rgn, const RECT* r);
// The region's rectangles, top to bottom and left to right within a band.
std::vector<RECT> RegionRects(HRGN rgn);

// Clipping. A clip region is in device coordinates; the rectangle calls take logical ones.
int SelectClipRgn(HDC hdc, HRGN rgn);  // a copy is selected; 0 removes the clip region
int ExtSelectClipRgn(HDC hdc, HRGN rgn, int mode);
int GetClipRgn(HDC hdc, HRGN out);  // 1 with a copy, 0 when there is none, -1 on error
int GetClipBox(HDC hdc, RECT* out);  // logical coordinates
int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom);
int OffsetClipRgn(HDC hdc, int dx, int dy);
BOOL RectVisible(HDC hdc, const RECT* r);
BOOL PtVisible(HDC hdc, int x, int y);

// Update regions of windows (client coordinates).
int GetUpdateRgn(HWND hwnd, HRGN out, BOOL erase);
BOOL InvalidateRgn(HWND hwnd, HRGN rgn, BOOL erase);
BOOL ValidateRgn(HWND hwnd, HRGN rgn);

// Palettes.
constexpr BYTE PC_RESERVED = 0x01;
constexpr BYTE PC_EXPLICIT = 0x02;
constexpr BYTE PC_NOCOLLAPSE = 0x04;
constexpr UINT SYSPAL_ERROR = 0;
constexpr UINT SYSPAL_STATIC = 1;
constexpr UINT SYSPAL_NOSTATIC = 2;
struct PALETTEENTRY {
  BYTE peRed, peGreen, peBlue, peFlags;
};
struct LOGPALETTE {
  WORD palVersion;
  WORD palNumEntries;
  PALETTEENTRY palPalEntry[1];
};
HPALETTE CreatePalette(const LOGPALETTE* lp);  // palNumEntries entries follow the header
HPALETTE SelectPalette(HDC hdc, HPALETTE pal, BOOL force_background);
UINT RealizePalette(HDC hdc);  // the system-palette entries that changed
BOOL UnrealizeObject(HGDIOBJ obj);
UINT GetPaletteEntries(HPALETTE pal, UINT start, UINT count, PALETTEENTRY* out);
UINT SetPaletteEntries(HPALETTE pal, UINT start, UINT count, const PALETTEENTRY* in);
UINT GetNearestPaletteIndex(HPALETTE pal, COLORREF c);
COLORREF GetNearestColor(HDC hdc, COLORREF c);
UINT GetSystemPaletteEntries(HDC hdc, UINT start, UINT count, PALETTEENTRY* out);
UINT SetSystemPaletteUse(HDC hdc, UINT use);
UINT GetSystemPaletteUse(HDC hdc);

// Pens, mixing modes and shapes. A 1-pixel pen lies inside a shape's rectangle, wider pens are centred
// on it; with the null pen a rectangle or ellipse covers left..right-2 x top..bottom-2; LineTo leaves out
// its last pixel. Pen styles other than PS_NULL draw solid.
constexpr int PS_SOLID = 0;
constexpr int PS_DASH = 1;
constexpr int PS_DOT = 2;
constexpr int PS_DASHDOT = 3;
constexpr int PS_DASHDOTDOT = 4;
constexpr int PS_NULL = 5;
constexpr int PS_INSIDEFRAME = 6;
constexpr int R2_BLACK = 1;
constexpr int R2_NOTMERGEPEN = 2;
constexpr int R2_MASKNOTPEN = 3;
constexpr int R2_NOTCOPYPEN = 4;
constexpr int R2_MASKPENNOT = 5;
constexpr int R2_NOT = 6;
constexpr int R2_XORPEN = 7;
constexpr int R2_NOTMASKPEN = 8;
constexpr int R2_MASKPEN = 9;
constexpr int R2_NOTXORPEN = 10;
constexpr int R2_NOP = 11;
constexpr int R2_MERGENOTPEN = 12;
constexpr int R2_COPYPEN = 13;
constexpr int R2_MERGEPENNOT = 14;
constexpr int R2_MERGEPEN = 15;
constexpr int R2_WHITE = 16;
constexpr int ALTERNATE = 1;
constexpr int WINDING = 2;
constexpr UINT FLOODFILLBORDER = 0;
constexpr UINT FLOODFILLSURFACE = 1;
struct LOGPEN {
  UINT lopnStyle;
  POINT lopnWidth;
  COLORREF lopnColor;
};
HPEN CreatePen(int style, int width, COLORREF c);
HPEN CreatePenIndirect(const LOGPEN* lp);
int SetROP2(HDC hdc, int mode);
int GetROP2(HDC hdc);
int SetPolyFillMode(HDC hdc, int mode);
int GetPolyFillMode(HDC hdc);
BOOL MoveToEx(HDC hdc, int x, int y, POINT* old);
BOOL GetCurrentPositionEx(HDC hdc, POINT* out);
BOOL LineTo(HDC hdc, int x, int y);
BOOL Polyline(HDC hdc, const POINT* pts, int count);
BOOL Polygon(HDC hdc, const POINT* pts, int count);
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom);
BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int ellipse_w, int ellipse_h);
BOOL Pie(HDC hdc, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye);
BOOL Arc(HDC hdc, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye);
int FrameRect(HDC hdc, const RECT* r, HBRUSH brush);
BOOL InvertRect(HDC hdc, const RECT* r);
BOOL DrawFocusRect(HDC hdc, const RECT* r);
BOOL ExtFloodFill(HDC hdc, int x, int y, COLORREF c, UINT type);
BOOL FloodFill(HDC hdc, int x, int y, COLORREF border);

// Fonts: faces found by fontconfig under the layer's own configuration (only the Liberation and DejaVu
// folders), the alias table of ARCHITECTURE.md counted as installed, and the compiled-in bitmap face
// "Q7 Test" for pixel and layout tests. Glyphs are drawn monochrome by FreeType, without kerning; text is
// code-page bytes, converted to Unicode only here.
constexpr int LF_FACESIZE = 32;
constexpr LONG FW_DONTCARE = 0;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;
constexpr LONG FW_HEAVY = 900;
constexpr BYTE SYMBOL_CHARSET = 2;
constexpr BYTE DEFAULT_PITCH = 0;
constexpr BYTE FIXED_PITCH = 1;
constexpr BYTE VARIABLE_PITCH = 2;
constexpr BYTE FF_DONTCARE = 0x00;
constexpr BYTE FF_ROMAN = 0x10;
constexpr BYTE FF_SWISS = 0x20;
constexpr BYTE FF_MODERN = 0x30;
constexpr BYTE FF_SCRIPT = 0x40;
constexpr BYTE FF_DECORATIVE = 0x50;
constexpr BYTE TMPF_FIXED_PITCH = 0x01;  // set for a face that is NOT fixed-pitch
constexpr BYTE TMPF_VECTOR = 0x02;
constexpr BYTE TMPF_TRUETYPE = 0x04;
constexpr DWORD RASTER_FONTTYPE = 0x0001;
constexpr DWORD TRUETYPE_FONTTYPE = 0x0004;
struct LOGFONTA {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  char lfFaceName[LF_FACESIZE];
};
static_assert(sizeof(LOGFONTA) == 60);
struct TEXTMETRICA {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  BYTE tmFirstChar;
  BYTE tmLastChar;
  BYTE tmDefaultChar;
  BYTE tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};
struct PANOSE {
  BYTE bytes[10];
};
// The face names follow the record in the caller's buffer; here they are addresses into it.
struct OUTLINETEXTMETRICA {
  UINT otmSize;
  TEXTMETRICA otmTextMetrics;
  BYTE otmFiller;
  PANOSE otmPanoseNumber;
  UINT otmfsSelection;
  UINT otmfsType;
  int otmsCharSlopeRise;
  int otmsCharSlopeRun;
  int otmItalicAngle;
  UINT otmEMSquare;
  int otmAscent;
  int otmDescent;
  UINT otmLineGap;
  UINT otmsCapEmHeight;
  UINT otmsXHeight;
  RECT otmrcFontBox;
  int otmMacAscent;
  int otmMacDescent;
  UINT otmMacLineGap;
  UINT otmusMinimumPPEM;
  POINT otmptSubscriptSize;
  POINT otmptSubscriptOffset;
  POINT otmptSuperscriptSize;
  POINT otmptSuperscriptOffset;
  UINT otmsStrikeoutSize;
  int otmsStrikeoutPosition;
  int otmsUnderscoreSize;
  int otmsUnderscorePosition;
  const char* otmpFamilyName;
  const char* otmpFaceName;
  const char* otmpStyleName;
  const char* otmpFullName;
};
HFONT CreateFontIndirectA(const LOGFONTA* lf);
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strike_out, DWORD char_set, DWORD out_precision, DWORD clip_precision, DWORD quality,
                  DWORD pitch_and_family, const char* face);
BOOL GetTextMetricsA(HDC hdc, TEXTMETRICA* out);
// null buffer: the size needed; a TrueType face only (0 for the bitmap face).
UINT GetOutlineTextMetricsA(HDC hdc, UINT size, OUTLINETEXTMETRICA* out);
int GetTextFaceA(HDC hdc, int size, char* out);
using FONTENUMPROCA = int (*)(const LOGFONTA*, const TEXTMETRICA*, DWORD font_type, LPARAM);
int EnumFontsA(HDC hdc, const char* face, FONTENUMPROCA proc, LPARAM lparam);

constexpr UINT TA_NOUPDATECP = 0;
constexpr UINT TA_UPDATECP = 1;
constexpr UINT TA_LEFT = 0;
constexpr UINT TA_RIGHT = 2;
constexpr UINT TA_CENTER = 6;
constexpr UINT TA_TOP = 0;
constexpr UINT TA_BOTTOM = 8;
constexpr UINT TA_BASELINE = 24;
constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;
UINT SetTextAlign(HDC hdc, UINT align);
UINT GetTextAlign(HDC hdc);
int SetTextCharacterExtra(HDC hdc, int extra);
int GetTextCharacterExtra(HDC hdc);
BOOL TextOutA(HDC hdc, int x, int y, const char* text, int length);
BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* rect, const char* text, UINT length,
                 const int* dx);
BOOL GetTextExtentPoint32A(HDC hdc, const char* text, int length, SIZE* out);
// One line of text placed in a rectangle (left, centred or right; top, centred or at the bottom), clipped to
// it; a length of -1 measures the text. Gives the text's height. Only single-line layouts are made: a
// text without DT_SINGLELINE is drawn as one line too.
constexpr UINT DT_LEFT = 0x0000, DT_CENTER = 0x0001, DT_RIGHT = 0x0002, DT_VCENTER = 0x0004, DT_BOTTOM = 0x0008;
constexpr UINT DT_SINGLELINE = 0x0020, DT_NOCLIP = 0x0100, DT_CALCRECT = 0x0400, DT_NOPREFIX = 0x0800;
int DrawTextA(HDC hdc, const char* text, int length, RECT* rect, UINT format);

// System parameters: the non-client metrics are kept per process (a SET changes only this process).
constexpr UINT SPI_GETNONCLIENTMETRICS = 41;
constexpr UINT SPI_SETNONCLIENTMETRICS = 42;
struct NONCLIENTMETRICSA {
  UINT cbSize;
  int iBorderWidth;
  int iScrollWidth;
  int iScrollHeight;
  int iCaptionWidth;
  int iCaptionHeight;
  LOGFONTA lfCaptionFont;
  int iSmCaptionWidth;
  int iSmCaptionHeight;
  LOGFONTA lfSmCaptionFont;
  int iMenuWidth;
  int iMenuHeight;
  LOGFONTA lfMenuFont;
  LOGFONTA lfStatusFont;
  LOGFONTA lfMessageFont;
};
static_assert(sizeof(NONCLIENTMETRICSA) == 340);
BOOL SystemParametersInfoA(UINT action, UINT uparam, void* pparam, UINT win_ini);

// Metafiles: a DC that keeps every raster operation drawn into it, and plays them back into another DC.
// Only memory metafiles are made (file must be null). What is drawn is kept within width x height
// device pixels from the DC's origin (0: the screen's size); drawing at negative device coordinates is
// cut. PlayMetaFile puts the metafile's device (0, 0) at the target's logical (0, 0), without scaling,
// and each kept operation reads the target's own pixels again (masks and inversions replay as drawn).
using HMETAFILE = HGDIOBJ;
HDC CreateMetaFileA(const char* file, int width = 0, int height = 0);
HMETAFILE CloseMetaFile(HDC hdc);  // the DC is deleted; 0 when it is no metafile DC
BOOL DeleteMetaFile(HMETAFILE metafile);
BOOL PlayMetaFile(HDC hdc, HMETAFILE metafile);

// Screenshots: the window rectangle, or the whole screen, as an RGB PNG at a host path. A window that a
// window of another process holds is read from its own surface.
BOOL SaveWindowPng(HWND hwnd, const char* path);
BOOL SaveScreenPng(const char* path);

// Makes what was drawn visible now: the screen is presented, and the windows another process holds hand
// their last pixels to it (their frames are on the connection before anything sent after this call).
BOOL GdiFlush();

namespace test {
// The screen's depth: 32 (true colour, the default) or 8 (palettised, RC_PALETTE). The screen is cleared.
void SetScreenDepth(int bits);
// Objects (DCs included) that are not stock objects.
int LiveGdiObjects();
// Discards every discardable bitmap not selected into a DC; gives how many.
int DiscardBitmaps();
// Bytes a bitmap's pixels may take before creation fails (default 256 MB).
void SetBitmapMemoryLimit(uint64_t bytes);
// The RGB colour at a device point of a DC's surface (CLR_INVALID outside), or at a screen point.
COLORREF PixelAt(HDC hdc, int x, int y);
COLORREF ScreenPixel(int x, int y);
// ASCII art of a bitmap, of a DC's surface rectangle or of a screen rectangle; one row per line.
// The legend maps characters to colours ('?' for a colour missing from it); monochrome pixels are black
// (0) and white (1).
using Legend = std::vector<std::pair<char, COLORREF>>;
Legend DefaultLegend();  // '.' white, '#' black, 'r' red, 'g' green, 'b' blue, 'y' yellow, 'c' cyan, 'm' magenta
std::string Art(HBITMAP bm, const Legend& legend = DefaultLegend());
std::string ArtOf(HDC hdc, RECT device_rect, const Legend& legend = DefaultLegend());
std::string ScreenArt(RECT r, const Legend& legend = DefaultLegend());
// A bitmap from ASCII art rows separated by '\n': bits 1 makes a monochrome bitmap (black unless
// the legend colour is white), 32 a colour one.
HBITMAP BitmapFromArt(const std::string& art, int bits = 32, const Legend& legend = DefaultLegend());
// Blits and fills as they reach a surface: the call's name, its DC, the device rectangle and the ROP.
struct BlitRecord {
  std::string op;
  HDC dc;
  RECT rect;
  DWORD rop;
};
const std::vector<BlitRecord>& BlitLog();
void ClearBlitLog();
// Deletes every object that is not stock, the screen is cleared and its depth and limits reset.
void ResetGdi();
}  // namespace test

}  // namespace plat
