// Button drawing: a button of a style (display/buttonstyle.h) in one of its eight states, drawn into a DC.
// The face is one of the standard looks (Windows 3.1, Macintosh and Windows 95 push buttons, checkboxes
// and radio buttons, reproduced pixel for pixel), a media-controller strip cell or the style's own
// picture; then the label in the state's text style. The looks use fixed colours unless the piece asks
// for the system's.
//
// Look numbers: 1 Windows 3.1 push, 2 Macintosh push, 3 Windows 95 push, 4 Windows 95 checkbox, 5 Windows
// 95 radio, 6 native push, 7 Windows 3.1 checkbox, 8 Windows 3.1 radio, 9 Macintosh checkbox, 10 Macintosh
// radio, 11 native checkbox, 12 native radio. The optional viewer module is absent: a label that asks for
// its text service is drawn plainly.
#pragma once
#include <cstdint>

#include "display/buttonstyle.h"
#include "display/services.h"
#include "platform/gdi.h"

// The colour roles of the looks.
struct ButtonColours {
  plat::COLORREF window = 0xFFFFFF;
  plat::COLORREF frame = 0;
  plat::COLORREF face = 0xC0C0C0;
  plat::COLORREF highlight = 0xFFFFFF;
  plat::COLORREF shadow = 0x808080;
  plat::COLORREF buttonText = 0;
  plat::COLORREF windowText = 0;
};
// The fixed colours on an 8-bit screen whose DC uses SYSPAL_NOSTATIC or when the running piece's root
// icon does not ask for system colours (attribute 0x020A0520), else the system colours.
void GetButtonColours(plat::HDC dc, ButtonColours* out);

// The label's width and height (ascent less descent and leading: the label rectangle's bottom is its
// baseline) in the text style's font, or without one in the stock font of the size (13 when 0).
void MeasureButtonLabel(plat::HDC dc, uint16_t file, int32_t textStyle, const char* text, plat::SIZE* out,
                        int32_t fontSize);

// One button of a style id: the style's file is its id's file half, else the running piece's; with
// neither, or no such style, nothing is drawn.
void DrawButtonFace(plat::HDC dc, ButtonStyleId id, const char* label, int32_t state, const plat::RECT& rect,
                    uint8_t drawFlags);
// The body of DrawButtonFace for a style record; faceOut and labelOut (either may be null) receive the
// layout. fontSize is the label's when it has no text style (0: 13); nonzero also squares look 1.
void DrawButtonParts(plat::HDC dc, uint16_t file, const ButtonStyle& style, uint8_t drawFlags, const char* label,
                     int32_t state, const plat::RECT& rect, plat::RECT* faceOut, plat::RECT* labelOut,
                     int32_t fontSize);
void DrawButtonGraphic(const ButtonStyle& style, plat::HDC dc, const plat::RECT& face, uint8_t drawFlags,
                       int32_t state, int32_t imageIndex, uint16_t file, int32_t fontSize);
void DrawButtonLabel(const ButtonStyle& style, plat::HDC dc, const plat::RECT& label, int32_t textStyle,
                     uint16_t file, int32_t state, int32_t fontSize, const char* text);

// A button object's face at its bounds, clipped to its own update list.
void DrawButtonObjectFace(DisplayObject* object, plat::HDC dc, ButtonStyleId id, const char* label, int32_t state,
                          uint8_t drawFlags);
// Width of the text and ascent plus descent in the stock label font (size 13).
void MeasureStockLabel(const char* text, int32_t* width, int32_t* height);

// Fills Display()'s entries for the engine's button objects and registers their kinds (3 and 4).
void InstallButtonObjectServices();
