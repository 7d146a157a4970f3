// Screen painting. Nothing is drawn when a display object changes: the change is queued as rectangles on
// the objects and on three paint layers (background, objects, screen), and a repaint pass brings the
// presentation window up to date in one sweep. The background and the objects behind are painted into
// offscreen bitmaps kept between passes; the result reaches the window by a plain copy or through the
// pending display transition.
//
// Coordinates: presentation = window client + scroll offset. Screen DCs carry the scroll offset as their
// window origin; the layers' memory DCs have origin 0 and the window rectangle's size, so one rectangle
// names the same pixels in every layer.
#pragma once
#include <cstdint>

#include "base/dmlist.h"
#include "display/dirtyrect.h"
#include "platform/core.h"
#include "platform/gdi.h"

struct DisplayObject;

// One paint layer: its DC during a pass, its queued areas and its offscreen bitmap (none for the screen).
struct PaintLayerState {
  plat::HDC dc = 0;
  DirtyRectList list = 0;
  plat::HBITMAP bitmap = 0;
  plat::HGDIOBJ oldBitmap = 0;
};
enum PaintLayerIndex : int { kPaintBackground = 0, kPaintObjects = 1, kPaintScreen = 2 };
// The layer records themselves (for the painter's tests).
PaintLayerState& PaintLayerAt(PaintLayerIndex index);

// ---- Queueing (InvalidateWindowArea is declared with the display list, dobject.h).
void RepaintWholeWindow();
// With a window its client rectangle moved by the scroll offset, else the window rectangle kept last.
void GetPresentationRect(plat::RECT* out);

// ---- Painting.
void UpdateScreen();                 // shows every queued change; ends the pending transition
void UpdateScreenCore(int32_t clear);  // clear 0 keeps the pending transition (the zoom's frames)
void RepaintNow();
void RepaintUpdates();
// Realises the palette in the layer's DC and paints it from the source (0: none).
DirtyRectList PaintLayerRecord(plat::HDC source, PaintLayerState* layer, uint16_t classes);
// One layer of list: gathers the objects' areas, copies or fills them, draws the objects over them.
DirtyRectList PaintLayer(RecordList* list, uint16_t classes, DirtyRectList head, plat::HDC source,
                         plat::HDC destination);

// What a plain object's message 0 does: fills its bounds in a colour (drawn palette-relative) wherever its
// own list (the areas the pass hands it) reaches.
void FillObjectAreas(const DisplayObject* object, plat::HDC dc, plat::COLORREF colour);

// ---- Buffering: mode = 1 + the offscreen bitmaps in use (1 none, 2 objects only, 3 both).
int32_t SetBufferingMode(uint16_t mode);
int32_t GetBufferingMode();

// ---- The window and coordinates.
void SetPresentationWindow(plat::HWND window);
void ClearPresentationWindow();  // handle 0, both offscreen bitmaps deleted
// (0, 0, client width, client height + vertical scroll offset).
void UpdateWindowRect(plat::HWND window);
plat::HDC GetScreenDC(plat::HWND window);  // 0 when none can be had
void ReleaseScreenDC(plat::HWND window, plat::HDC dc);
void GetScrollOffset(int32_t* x, int32_t* y);
void SetScrollOffset(int32_t x, int32_t y);
void OffsetRectByScroll(plat::RECT* rect);  // window -> presentation coordinates
void AddScrollOffset(plat::POINT* point);
void SubtractScrollOffset(plat::POINT* point);
// Selects the region, shifted by minus the DC's window origin, as the clip region (0 removes it).
void SelectClipRgnAtOrigin(plat::HDC dc, plat::HRGN region);

// ---- The background.
void SetBackgroundColour(plat::COLORREF colour);
plat::COLORREF BackgroundColour();
void RebuildBackgroundBrush();
void FillWithBackground(DirtyRectList head, plat::HDC dc);
void DeleteBackgroundBrush();

// ---- Debugging: each painted layer flashes red, green or blue for 200 ms first.
void SetFlashRedraws(uint32_t flag);

// ---- The pending transition: -1 nothing set since the piece started, 0 none, 1 and 2 the zooms, 6 and
// up real transitions, 255 + n the n-th registered extension transition.
constexpr int32_t kTransitionUnset = -1;
constexpr int32_t kTransitionExtension = 255;
// The procedure the screen layer's copy goes through while a real transition is shown.
using TransitionCallback = void (*)(DirtyRectList list, plat::HDC source, plat::HDC destination,
                                    const plat::RECT& window);
void SetPendingTransition(int32_t number, uint32_t icon, uint16_t attribute);
void ClearPendingTransition();
int32_t GetPendingTransition();
uint32_t GetPendingTransitionIcon();
uint16_t GetPendingTransitionAttribute();
void SetPendingTransitionNumber(int32_t number);
void KeepPendingTransition(uint32_t flag);
int32_t IsPendingTransitionKept();
void ResetPendingTransition();  // number, icon, attribute and callback 0, nothing painted
// The callback set while a real transition is shown: the bounds of the changed areas, kept inside the
// window, go to Display().RunTransition.
void TransitionPaintCallback(DirtyRectList list, plat::HDC source, plat::HDC destination, const plat::RECT& window);

// Fills Display()'s painting entries (InstallDisplayServices calls it).
void InstallScreenServices();
// Back to the start-up state: no window, no bitmaps or brush, mode 3, offset 0, white, transition -1.
void ResetScreenState();
