/*
 * Repaints the presentation window through three layers: a background bitmap, an objects bitmap
 * and the screen itself. Changes are queued as lists of rectangles per layer; UpdateScreen then
 * leads through RepaintNow to RepaintUpdates, which paints the layers from back to front and hands
 * the areas repainted in one on to the next. If a bitmap is forbidden or cannot be had, the next
 * layer takes over its object classes, down to painting all of them directly on the screen. The
 * scroll offset, the background brush and the pending transition are kept here too and used by
 * each pass. Layer DCs live only while a pass or a buffering change runs, whereas the bitmaps stay
 * until the size, the mode or the window changes.
 */
#include "display/screen_w.h"

#include <cstring>

#include "base/node.h"
#include "display/dobject.h"
#include "display/iconobj.h"
#include "display/services.h"
#include "engine/executive.h"
#include "engine/idletask.h"
#include "engine/services.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "shell/services.h"

namespace {

constexpr uint16_t kMsgPaintObject = 0;
constexpr int16_t kAlertOutOfMemory = 55;
constexpr int32_t kOsErrorOutOfMemory = 8;
constexpr uint32_t kIconTypeDisplay = 1;
constexpr uint32_t kIconTypeErase = 3;
constexpr uint16_t kExtensionNameBytes = 64;
constexpr uint32_t kFlashMs = 200;

PaintLayerState g_layers[3];
// These two flags are 1 when the layer is to have no bitmap, by the buffering mode or because
// making one failed. A failure is thus not retried, with its alert, on each pass.
int32_t g_noBackgroundBitmap = 0;
int32_t g_noObjectsBitmap = 0;
int32_t g_scrollX = 0;
int32_t g_scrollY = 0;
// Starts as white, which is also what FillWithBackground paints while there is no brush.
plat::COLORREF g_background = 0xFFFFFF;
plat::HBRUSH g_backgroundBrush = 0;
uint32_t g_flash = 0;
// Set while RepaintUpdates runs, so that a repaint asked for from inside it does nothing.
uint32_t g_repainting = 0;
uint16_t g_depth = 0;  // the screen depth of the last pass, 0 before the first
plat::HWND g_rectWindow = 0;  // the window the window rectangle was read from

// The transition the next repaint is shown with. The callback is filled in by UpdateScreenCore for
// the length of one repaint; with keep set, SetPendingTransition does not go back to 0.
struct Pending {
  int32_t number = kTransitionUnset;
  uint32_t icon = 0;
  uint16_t attribute = 0;
  uint32_t keep = 0;
  TransitionCallback callback = nullptr;
} g_pending;

PaintLayerState& Background() { return g_layers[kPaintBackground]; }
PaintLayerState& Objects() { return g_layers[kPaintObjects]; }
PaintLayerState& Screen() { return g_layers[kPaintScreen]; }

plat::HWND Window() { return Display().PresentationWindowHandle; }

int32_t RectWidth(const plat::RECT& r) { return r.right - r.left; }
int32_t RectHeight(const plat::RECT& r) { return r.bottom - r.top; }

void DeleteLayerBitmap(PaintLayerState& layer) {
  if (layer.bitmap) plat::DeleteObject(layer.bitmap);
  layer.bitmap = 0;
}

// Selects the layer's old bitmap back and deletes its DC; the bitmap stays for the next pass.
void FinishLayer(PaintLayerState& layer) {
  if (!layer.dc) return;
  // GDI does not delete a bitmap that is still selected into a DC, so the old one goes back before
  // anything is freed.
  if (layer.oldBitmap) plat::SelectObject(layer.dc, layer.oldBitmap);
  plat::DeleteDC(layer.dc);
  layer.dc = 0;
  layer.oldBitmap = 0;
}

// Opens a DC on the bitmap kept from the last pass. A bitmap whose size no longer matches the
// window rectangle is deleted, and OpenLayer then makes a new one.
void PrepareLayerBitmap(PaintLayerState& layer) {
  const plat::RECT w = DisplayWindowRect();
  if (layer.bitmap) {
    plat::BITMAP bm{};
    if (!plat::GetObjectA(layer.bitmap, sizeof bm, &bm) || bm.bmWidth != RectWidth(w) || bm.bmHeight != RectHeight(w))
      DeleteLayerBitmap(layer);
  }
  if (!layer.bitmap) return;
  const plat::HDC dc = plat::CreateCompatibleDC(Screen().dc);
  const plat::HGDIOBJ old = dc ? plat::SelectObject(dc, layer.bitmap) : 0;
  if (!dc || !old) {
    // A discarded bitmap cannot be selected: it is made anew unless its flag forbids it.
    if (dc) plat::DeleteDC(dc);
    DeleteLayerBitmap(layer);
    return;
  }
  layer.dc = dc;
  layer.oldBitmap = old;
}

void CreateLayerBitmap(PaintLayerState& layer, bool discardable) {
  const plat::RECT w = DisplayWindowRect();
  const plat::HDC dc = plat::CreateCompatibleDC(Screen().dc);
  if (!dc) return;
  // Made from the screen DC: a new memory DC holds a monochrome bitmap, and one compatible with it
  // would be monochrome too.
  const plat::HBITMAP bm = discardable ? plat::CreateDiscardableBitmap(Screen().dc, RectWidth(w), RectHeight(w))
                                       : plat::CreateCompatibleBitmap(Screen().dc, RectWidth(w), RectHeight(w));
  const plat::HGDIOBJ old = bm ? plat::SelectObject(dc, bm) : 0;
  // Covers both a bitmap that could not be made and one that could not be selected. The layer is
  // left without a DC, and OpenLayer turns that into its flag.
  if (!old) {
    if (bm) plat::DeleteObject(bm);
    plat::DeleteDC(dc);
    const char* text = Shell().OsErrorToMessage ? Shell().OsErrorToMessage(kOsErrorOutOfMemory) : "";
    ShowAlertAndMaybeQuitWith(kAlertOutOfMemory, text ? text : "");
    return;
  }
  layer.dc = dc;
  layer.bitmap = bm;
  layer.oldBitmap = old;
  layer.list = AddDirtyRect(layer.list, w);  // its contents are new
}

// Gives the layer a DC on its bitmap when one is allowed; the flag then tells whether it has one. An empty
// window rectangle makes no bitmap and leaves the flag as it is (nothing to buffer yet).
void OpenLayer(PaintLayerState& layer, int32_t* noBitmap, bool discardable) {
  if (!layer.dc) PrepareLayerBitmap(layer);
  if (RectIsEmpty(DisplayWindowRect())) return;
  if (!layer.dc && !*noBitmap) CreateLayerBitmap(layer, discardable);
  *noBitmap = layer.bitmap ? 0 : 1;
}

// Each object of the classes, front to back, adds its areas with the message (9 or 85).
DirtyRectList GatherObjectRects(RecordList* list, uint16_t classes, DirtyRectList head, plat::HDC dc, uint16_t message) {
  // The list is threaded through the objects: each answer becomes the list the next object
  // receives. If the record list cannot be locked, the caller's own areas come back, only
  // coalesced.
  ObjectParams p;
  p.list = head;
  p.dc = dc;
  if (RecordListLock(list)) {
    for (uint8_t* r = RecordListLast(list); r; r = RecordListPrev(list, r)) {
      DisplayObject* o = AsObject(r);
      if (!(ObjectFlags(o) & classes)) continue;
      // Set again for each object, as the one before may have written to the record.
      p.arg = classes;
      p.list = static_cast<DirtyRectList>(SendObjectMessage(o, message, &p));
    }
    RecordListUnlock(list);
  }
  return CoalesceRectList(p.list);
}

// The object must belong to one of the classes, be live and not be marked dead.
bool LiveOfClasses(const DisplayObject* o, uint16_t classes) {
  const uint16_t f = ObjectFlags(o);
  return (f & classes) && (f & kObjLive) && !(f & kObjDead);
}

// With coveringOnly, only objects that cut out their own area are left out of the clip; otherwise
// all live ones of the classes are.
void ExcludeObjectsFromClip(RecordList* list, uint16_t classes, plat::HDC dc, bool coveringOnly) {
  for (uint8_t* r = RecordListFirst(list); r; r = RecordListNext(list, r)) {
    const DisplayObject* o = AsObject(r);
    if (!LiveOfClasses(o, classes) || (coveringOnly && !(ObjectFlags(o) & kObjCutOut))) continue;
    const plat::RECT b = ObjectBounds(o);
    plat::ExcludeClipRect(dc, b.left, b.top, b.right, b.bottom);
  }
}

void FlashRect(uint16_t classes, DirtyRectList head) {
  // A COLORREF has red in its low byte, so background areas flash red, objects green and the
  // screen layer blue. Classes painted together take the colour of the rearmost.
  const plat::COLORREF colour = (classes & kObjClassBackground) ? 0x0000FF
                                : (classes & kObjClassObjects)  ? 0x00FF00
                                                                : 0xFF0000;
  if (Screen().dc) FillRectListColour(head, Screen().dc, colour);
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
  // gives 32 ms.
  const uint32_t start = plat::GetTickCount();
  while (plat::GetTickCount() - start < kFlashMs) plat::Sleep(10);
}

// Goes from the rearmost object to the front with a growing list, so an object is redrawn over
// everything repainted behind it. The final list is what the next layer has to copy.
DirtyRectList DrawLayerObjects(RecordList* list, uint16_t classes, DirtyRectList head, plat::HDC dc) {
  DirtyRectList acc = head;
  for (uint8_t* r = RecordListFirst(list); r;) {
    uint8_t* next = RecordListNext(list, r);
    DisplayObject* o = AsObject(r);
    const uint16_t flags = ObjectFlags(o);
    if (flags & classes) {
      // It redraws where it changed and wherever anything behind it was repainted.
      acc = ConcatRectLists(acc, ObjectOwnList(o));
      SetObjectOwnList(o, acc);
      ObjectParams p;
      if (flags & kObjLive) {
        p.arg = classes;
        p.dc = dc;
        const int32_t answer = SendObjectMessage(o, kMsgPaintObject, &p);
        // The low word of the answer, when not 0, replaces the running list; 0 means the object
        // leaves it as it is.
        if (answer & 0xFFFF) acc = static_cast<DirtyRectList>(answer & 0xFFFF);
      } else if (!(flags & kObjDead)) {
        SendObjectMessage(o, kMsgForgetOwnList, &p);
      }
      // RepaintUpdates frees the rectangle store after the pass, so no object may keep a list from
      // it.
      SetObjectOwnList(o, 0);
      SetObjectLayerList(o, 0);
      std::memset(ObjectBytes(o) + kObjSpare, 0, 2);
    }
    r = next;
  }
  return acc;
}

// Offers the sync point to display icons first, and to erase icons only if it is still pending
// after that.
void SyncPointsAt(int32_t mode) {
  if (!SyncPointPending(mode)) return;
  SyncPointReached(mode, kIconTypeDisplay, 0);
  if (SyncPointPending(mode)) SyncPointReached(mode, kIconTypeErase, 0);
}

// The numbers left out here go without the transition callback, so their areas are copied to the
// screen plainly.
bool IsRealTransition(int32_t number) { return number != 0 && number != kTransitionUnset && number != 1 && number != 2; }

// The extension transition's name (property attribute + 1) and the text it is reported under.
int32_t ResolveExtensionTransition(uint32_t icon, uint16_t attribute) {
  // One byte longer than the longest copy and zeroed, so a name of 64 bytes or more is cut and
  // still ends with a zero.
  char name[kExtensionNameBytes + 1] = {};
  auto readText = [icon](uint16_t tag, char* out) -> bool {
    uint32_t length = 0;
    const uint8_t* p = NodeLock(icon, tag, &length);
    if (!p) return false;
    std::memcpy(out, p, length < kExtensionNameBytes ? length : kExtensionNameBytes);
    NodeUnlock(icon, tag, 0);
    return true;
  };
  readText(static_cast<uint16_t>(attribute + 1), name);
  const int32_t index = Display().FindExtensionTransition(name);
  // Extension transitions are numbered above the base: index 3 becomes kTransitionExtension + 3.
  // The bare base is returned when the name was not found.
  if (index > 0) return kTransitionExtension + index;
  char shown[kExtensionNameBytes + 1] = {};
  Display().ReportMissingTransition(readText(attribute, shown) ? shown : name);
  return kTransitionExtension;
}

}  // namespace

PaintLayerState& PaintLayerAt(PaintLayerIndex index) { return g_layers[index]; }

// ---- Queueing.

void InvalidateWindowArea(const plat::RECT& rect, uint16_t depth) {
  // A change in one layer shows in all layers in front of it, so the area is queued from the given
  // layer up to the screen: a background change goes into three lists, a screen change into one.
  // An unknown depth queues nothing and does not set the dirty flag.
  int first;
  switch (depth) {
    case kObjClassBackground: first = kPaintBackground; break;
    case kObjClassObjects: first = kPaintObjects; break;
    case kObjClassScreen: first = kPaintScreen; break;
    default: return;
  }
  plat::RECT r;
  const plat::RECT w = DisplayWindowRect();
  if (plat::IntersectRect(&r, &rect, &w))
    for (int i = first; i <= kPaintScreen; ++i) g_layers[i].list = AddDirtyRect(g_layers[i].list, r);
  SetDisplayDirty(1);
}

void GetPresentationRect(plat::RECT* out) {
  if (!out) return;
  // The client rectangle is moved into display coordinates: with a vertical scroll of 50, a client
  // area of 0 to 480 becomes 50 to 530.
  if (Window() && plat::GetClientRect(Window(), out)) OffsetRectByScroll(out);
  else *out = DisplayWindowRect();
}

void RepaintWholeWindow() {
  plat::RECT r;
  GetPresentationRect(&r);
  InvalidateWindowArea(r, kObjClassBackground);
}

// ---- Painting.

void UpdateScreen() { UpdateScreenCore(1); }

void UpdateScreenCore(int32_t clear) {
  // Does nothing while the display list is being walked, since a repaint sends messages and sweeps
  // the list. The pending transition then stays for a later call.
  if (DisplayWalksRunning() || !(DisplayDirty() || RepaintEverythingPending())) return;
  SyncPointsAt(1);
  if (IsRealTransition(g_pending.number)) g_pending.callback = TransitionPaintCallback;
  RepaintNow();
  // The callback must not outlast this repaint, or a direct call of RepaintNow would run the
  // transition again.
  g_pending.callback = nullptr;
  // With clear 0 the transition stays pending and is used for the next update too.
  if (clear) {
    g_pending.number = 0;
    g_pending.icon = 0;
    g_pending.attribute = 0;
    g_pending.keep = 0;
  }
  SyncPointsAt(2);
}

void RepaintNow() {
  const plat::HWND w = Window();
  if (!w) {
    // Without a window there is nothing to paint, but the list is still swept.
    SweepDisplayObjects(GlobalDisplayList(), 1);
    return;
  }
  // A handle stored without SetPresentationWindow: its rectangle is read now.
  if (w != g_rectWindow) UpdateWindowRect(w);
  const plat::HDC dc = GetScreenDC(w);
  if (!dc) return;  // the queued lists wait for the next pass
  // The former DC is put back afterwards, since the screen layer holds the borrowed one only for
  // this pass.
  const plat::HDC previous = Screen().dc;
  Screen().dc = dc;
  RepaintUpdates();
  Screen().dc = previous;
  ReleaseScreenDC(w, dc);
}

void RepaintUpdates() {
  if (g_repainting) return;
  g_repainting = 1;
  PaintLayerState& bg = Background();
  PaintLayerState& ob = Objects();
  PaintLayerState& sc = Screen();
  const plat::RECT window = DisplayWindowRect();

  // An area the rectangle store could not take: everything is repainted.
  if (TakeRepaintEverything()) InvalidateWindowArea(window, kObjClassBackground);
  plat::RECT update;
  // Areas Windows wants repainted go to the screen layer alone, because the bitmaps behind it
  // still hold their contents. The rectangle comes in client coordinates, so the scroll offset is
  // added before it is compared with the window.
  if (Window() && plat::GetUpdateRect(Window(), &update, plat::FALSE_)) {
    OffsetRectByScroll(&update);
    plat::RECT r;
    if (plat::IntersectRect(&r, &update, &window)) sc.list = AddDirtyRect(sc.list, r);
  }

  OpenLayer(bg, &g_noBackgroundBitmap, false);
  DirtyRectList areas = 0;
  if (bg.dc) areas = PaintLayerRecord(0, &bg, kObjClassBackground);

  OpenLayer(ob, &g_noObjectsBitmap, true);
  if (bg.dc && !ob.dc) {
    // Only one bitmap: the background's serves the objects.
    ob.dc = bg.dc;
    ob.bitmap = bg.bitmap;
    ob.oldBitmap = bg.oldBitmap;
    // The bitmap so far shows only the background, so the whole window has to be drawn with the
    // objects in it.
    ob.list = AddDirtyRect(ob.list, window);
    // The handles now belong to the objects layer; left here as well, they would be freed twice.
    bg = PaintLayerState{};
    g_noObjectsBitmap = 0;
  }
  if (ob.dc) {
    if (areas) ob.list = ConcatRectLists(ob.list, areas);
    // Without a background DC this layer paints both classes and, having no source, fills the
    // background itself.
    areas = PaintLayerRecord(bg.dc, &ob, bg.dc ? kObjClassObjects : kObjClassBackground | kObjClassObjects);
  }
  // Closed only now, because the objects layer has just copied from it.
  FinishLayer(bg);

  sc.list = ConcatRectLists(sc.list, areas);
  // With an objects DC the screen copies from it and draws only its own class; without one, every
  // class is drawn directly on the screen.
  PaintLayerRecord(ob.dc, &sc, ob.dc ? kObjClassScreen : kObjClassMask);
  FinishLayer(ob);
  FreeRectStore();
  // The list values pointed into the store just freed.
  for (PaintLayerState& layer : g_layers) layer.list = 0;

  if (sc.dc) {
    const uint16_t depth =
        static_cast<uint16_t>(plat::GetDeviceCaps(sc.dc, plat::BITSPIXEL) * plat::GetDeviceCaps(sc.dc, plat::PLANES));
    // The depth is bits per pixel times planes, so 1 bit on 4 planes gives 4. On the first pass
    // g_depth is 0 and no object is told of a change.
    if (g_depth && depth != g_depth) {
      ObjectParams p;
      SendToFlaggedObjects(GlobalDisplayList(), 0, kMsgDepthChanged, &p);
    }
    g_depth = depth;
  }
  SweepDisplayObjects(GlobalDisplayList(), 1);
  SetDisplayDirty(0);
  g_repainting = 0;
}

DirtyRectList PaintLayerRecord(plat::HDC source, PaintLayerState* layer, uint16_t classes) {
  // The palette belongs to the DC, so it is selected for each layer before anything is drawn
  // there.
  Display().SelectRealizePalette(layer->dc);
  return PaintLayer(GlobalDisplayList(), classes, layer->list, source, layer->dc);
}

// Paints one layer in a fixed order: gather the changed areas, put what lies behind them in place,
// then draw the objects over it. Returns the areas repainted, for the layer in front.
DirtyRectList PaintLayer(RecordList* list, uint16_t classes, DirtyRectList head, plat::HDC source,
                         plat::HDC destination) {
  if (!list) list = GlobalDisplayList();
  head = GatherObjectRects(list, classes, head, destination, kMsgTakeLayerList);
  const bool screen = (classes & kObjClassScreen) != 0;
  // Objects that cut out their area are clipped away before the copy, so that it does not draw
  // over them.
  if (screen) ExcludeObjectsFromClip(list, classes, destination, true);
  if (g_flash) FlashRect(classes, head);
  if (source) {
    // A transition runs only when the screen layer is painted alone from a bitmap. With other
    // classes mixed in there is no finished picture to bring in.
    if (classes == kObjClassScreen && g_pending.callback)
      g_pending.callback(head, source, destination, DisplayWindowRect());
    else
      BlitRectList(head, source, destination);
  } else if (classes & kObjClassBackground) {
    FillWithBackground(head, destination);
  }
  if (Engine().SoundIdleUpdate) Engine().SoundIdleUpdate();

  if (!RecordListLock(list)) return head;
  const DirtyRectList acc = DrawLayerObjects(list, classes, head, destination);
  if (screen) {
    // The clip set above has to go before the objects are asked for their screen areas.
    plat::SelectClipRgn(destination, 0);
    const DirtyRectList more = GatherObjectRects(list, classes, 0, destination, kMsgScreenAreas);
    if (more && source) {
      // The areas the objects report after drawing are copied from the bitmap again, this time
      // with all live screen objects clipped out, so the copy does not wipe what was just drawn.
      ExcludeObjectsFromClip(list, classes, destination, false);
      BlitRectList(more, source, destination);
      plat::SelectClipRgn(destination, 0);
    }
  }
  RecordListUnlock(list);
  return acc;
}

void FillObjectAreas(const DisplayObject* o, plat::HDC dc, plat::COLORREF colour) {
  // The top byte of the colour is replaced by the palette-relative mark, so the brush takes the
  // nearest colour of the selected palette.
  const plat::HBRUSH brush = plat::CreateSolidBrush((colour & 0xFFFFFF) | kPaletteRelative);
  const plat::RECT bounds = ObjectBounds(o);
  for (DirtyRectList n = ObjectOwnList(o); n;) {
    plat::RECT node, part;
    // Gives the rectangle and moves on to the next node in one step; 0 ends the list.
    n = RectListNode(n, &node);
    if (plat::IntersectRect(&part, &node, &bounds)) plat::FillRect(dc, &part, brush);
  }
  plat::DeleteObject(brush);
}

// ---- Buffering.

int32_t SetBufferingMode(uint16_t mode) {
  // Mode 1 allows no bitmap, 2 only the objects bitmap and 3 both; another value leaves the flags
  // alone. The answer is the mode really reached, which is lower than asked when a bitmap could
  // not be made.
  switch (mode) {
    case 1: g_noBackgroundBitmap = g_noObjectsBitmap = 1; break;
    case 2: g_noBackgroundBitmap = 1; g_noObjectsBitmap = 0; break;
    case 3: g_noBackgroundBitmap = g_noObjectsBitmap = 0; break;
    default: break;
  }
  if (g_noBackgroundBitmap) DeleteLayerBitmap(Background());
  if (g_noObjectsBitmap) DeleteLayerBitmap(Objects());
  const plat::HWND w = Window();
  const plat::HDC dc = w ? GetScreenDC(w) : 0;
  // During a pass the layer DCs are in use, so opening and finishing them here would pull them
  // away from the painting. The new flags then take effect with the next pass.
  if (dc && !g_repainting) {
    const plat::HDC previous = Screen().dc;
    Screen().dc = dc;
    OpenLayer(Background(), &g_noBackgroundBitmap, false);
    OpenLayer(Objects(), &g_noObjectsBitmap, true);
    FinishLayer(Background());
    FinishLayer(Objects());
    Screen().dc = previous;
    // New bitmaps have their whole area queued.
    if (Background().list || Objects().list) SetDisplayDirty(1);
  }
  if (dc) ReleaseScreenDC(w, dc);
  return GetBufferingMode();
}

int32_t GetBufferingMode() {
  // Counts the bitmaps that exist and are allowed, plus one: a single bitmap gives 2, whichever
  // layer has it.
  return 1 + (Objects().bitmap && !g_noObjectsBitmap ? 1 : 0) + (Background().bitmap && !g_noBackgroundBitmap ? 1 : 0);
}

// ---- The window and coordinates.

void SetPresentationWindow(plat::HWND window) {
  Display().PresentationWindowHandle = window;
  UpdateWindowRect(window);
}

void ClearPresentationWindow() {
  Display().PresentationWindowHandle = 0;
  for (PaintLayerState& layer : g_layers) {
    // The bitmap has to leave its DC before it can be deleted.
    FinishLayer(layer);
    DeleteLayerBitmap(layer);
  }
}

void UpdateWindowRect(plat::HWND window) {
  plat::RECT client{0, 0, 0, 0};
  if (window) plat::GetClientRect(window, &client);
  g_rectWindow = window;
  // The rectangle is in display coordinates and reaches down to the bottom of the scrolled view: a
  // client height of 480 with a vertical scroll of 50 gives 530.
  SetDisplayWindowRect({0, 0, RectWidth(client), RectHeight(client) + g_scrollY});
}

plat::HDC GetScreenDC(plat::HWND window) {
  // The DC has to go back through ReleaseScreenDC. Its origin is moved by the scroll offset so
  // that drawing can use display coordinates: with a vertical scroll of 50, y 60 lands on client
  // row 10.
  const plat::HDC dc = plat::GetDC(window);
  if (!dc) return 0;
  plat::OffsetWindowOrgEx(dc, g_scrollX, g_scrollY, nullptr);
  Display().SelectRealizePalette(dc);
  return dc;
}

void ReleaseScreenDC(plat::HWND window, plat::HDC dc) {
  if (dc) plat::ReleaseDC(window, dc);
}

void GetScrollOffset(int32_t* x, int32_t* y) {
  if (x) *x = g_scrollX;
  if (y) *y = g_scrollY;
}

// Only stores the offset. The window rectangle depends on it and stays as it was until
// UpdateWindowRect is called.
void SetScrollOffset(int32_t x, int32_t y) {
  g_scrollX = x;
  g_scrollY = y;
}

void OffsetRectByScroll(plat::RECT* r) {
  if (!r) return;
  r->left += g_scrollX;
  r->right += g_scrollX;
  r->top += g_scrollY;
  r->bottom += g_scrollY;
}

// From client to display coordinates; SubtractScrollOffset goes the other way.
void AddScrollOffset(plat::POINT* p) {
  if (!p) return;
  p->x += g_scrollX;
  p->y += g_scrollY;
}

void SubtractScrollOffset(plat::POINT* p) {
  if (!p) return;
  p->x -= g_scrollX;
  p->y -= g_scrollY;
}

void SelectClipRgnAtOrigin(plat::HDC dc, plat::HRGN region) {
  if (!region) {
    plat::SelectClipRgn(dc, 0);
    return;
  }
  plat::POINT origin{0, 0};
  plat::GetWindowOrgEx(dc, &origin);
  // A clip region is taken in device units, while the caller's is in display coordinates. With an
  // origin of y 50, rows 60 to 100 become 10 to 50. SelectClipRgn works on a copy, so the region
  // can be moved back right after.
  plat::OffsetRgn(region, -origin.x, -origin.y);
  plat::SelectClipRgn(dc, region);
  plat::OffsetRgn(region, origin.x, origin.y);  // the caller's region is left as it came
}

// ---- The background.

void SetBackgroundColour(plat::COLORREF colour) {
  // The same colour does not rebuild the brush. After a palette change RebuildBackgroundBrush has
  // to be called itself.
  if (colour == g_background) return;
  g_background = colour;
  RebuildBackgroundBrush();
}

plat::COLORREF BackgroundColour() { return g_background; }

void RebuildBackgroundBrush() {
  if (Window()) InvalidateWindowArea(DisplayWindowRect(), kObjClassBackground);
  DeleteBackgroundBrush();
  const plat::HDC dc = plat::GetDC(0);
  if (!dc) return;
  Display().SelectRealizePalette(dc);
  // The colour is matched against the palette just selected, so the brush depends on that palette
  // as well as on the colour.
  const plat::COLORREF nearest = plat::GetNearestColor(dc, (g_background & 0xFFFFFF) | kPaletteRelative);
  // If no match or no DC can be had, the brush stays 0 and FillWithBackground falls back to white.
  if (nearest != plat::CLR_INVALID) g_backgroundBrush = plat::CreateSolidBrush((nearest & 0xFFFFFF) | kPaletteRelative);
  plat::ReleaseDC(0, dc);
}

void FillWithBackground(DirtyRectList head, plat::HDC dc) {
  FillRectList(head, dc, g_backgroundBrush ? g_backgroundBrush : static_cast<plat::HBRUSH>(plat::GetStockObject(plat::WHITE_BRUSH)));
}

void DeleteBackgroundBrush() {
  if (g_backgroundBrush) plat::DeleteObject(g_backgroundBrush);
  g_backgroundBrush = 0;
}

void SetFlashRedraws(uint32_t flag) { g_flash = flag; }

// ---- The pending transition.

void SetPendingTransition(int32_t number, uint32_t icon, uint16_t attribute) {
  // Resolved first, so that the comparisons below see the final number and not the general one for
  // extensions.
  if (number == kTransitionExtension) number = ResolveExtensionTransition(icon, attribute);
  // Asking for the number already pending changes nothing, so the icon and attribute of the first
  // request stay.
  if (number == g_pending.number) return;
  // Nothing was set before, so the transition is taken without painting first.
  if (g_pending.number == kTransitionUnset) {
    g_pending.number = number;
    g_pending.icon = icon;
    g_pending.attribute = attribute;
    return;
  }
  if (number == 0 && g_pending.keep) return;
  // What was queued so far appears with the transition it was queued under.
  if (g_pending.number != 1 && g_pending.number != 2) UpdateScreen();
  g_pending.number = number;
  g_pending.icon = icon;
  g_pending.attribute = attribute;
}

// Goes through SetPendingTransition, so it may repaint first, and it does nothing while the
// transition is kept.
void ClearPendingTransition() { SetPendingTransition(0, 0, 0); }
int32_t GetPendingTransition() { return g_pending.number; }
uint32_t GetPendingTransitionIcon() { return g_pending.icon; }
uint16_t GetPendingTransitionAttribute() { return g_pending.attribute; }
// Changes the number alone: no repaint, no look at the keep flag, and the icon and attribute stay.
void SetPendingTransitionNumber(int32_t number) { g_pending.number = number; }
void KeepPendingTransition(uint32_t flag) { g_pending.keep = flag; }
int32_t IsPendingTransitionKept() { return g_pending.keep ? 1 : 0; }

// Drops the transition without painting what is queued, even when it is kept.
void ResetPendingTransition() {
  g_pending.number = 0;
  g_pending.icon = 0;
  g_pending.attribute = 0;
  g_pending.callback = nullptr;
}

void TransitionPaintCallback(DirtyRectList list, plat::HDC source, plat::HDC destination, const plat::RECT& window) {
  plat::RECT b;
  // One transition covers the box around all areas: pieces at x 10 to 20 and 100 to 120 run as 10
  // to 120. An empty list runs none.
  if (!RectListBounds(list, &b)) return;
  ClampRectInside(window, &b);
  Display().RunTransition(destination, source, &b, &window, g_pending.number, g_pending.icon, g_pending.attribute);
}

// ---- Start-up.

void ResetScreenState() {
  // Frees the DCs and bitmaps first; overwriting the layers before that would lose their handles.
  ClearPresentationWindow();
  for (PaintLayerState& layer : g_layers) layer = PaintLayerState{};
  DeleteBackgroundBrush();
  g_noBackgroundBitmap = g_noObjectsBitmap = 0;
  g_scrollX = g_scrollY = 0;
  g_background = 0xFFFFFF;
  g_flash = 0;
  g_repainting = 0;
  g_depth = 0;
  g_rectWindow = 0;
  g_pending = Pending{};
}

void InstallScreenServices() {
  DisplayServices& d = Display();
  d.UpdateScreen = UpdateScreen;
  d.UpdateScreenCore = UpdateScreenCore;
  d.RepaintNow = RepaintNow;
  d.RepaintWholeWindow = RepaintWholeWindow;
  d.UpdateWindowRect = UpdateWindowRect;
  d.GetPendingTransition = GetPendingTransition;
  // The small wrappers only fit the argument types of the service table to the functions here.
  d.SetPendingTransition = [](uint32_t number, uint32_t icon, int32_t attribute) {
    SetPendingTransition(static_cast<int32_t>(number), icon, static_cast<uint16_t>(attribute));
  };
  d.ClearPendingTransition = ClearPendingTransition;
  d.GetPendingTransitionIcon = GetPendingTransitionIcon;
  d.SetPendingTransitionNumber = SetPendingTransitionNumber;
  d.KeepPendingTransition = KeepPendingTransition;
  d.IsPendingTransitionKept = IsPendingTransitionKept;
  d.ResetPendingTransition = ResetPendingTransition;
  d.SetFlashRedraws = [](int32_t flag) { SetFlashRedraws(static_cast<uint32_t>(flag)); };
  d.SetBufferingMode = [](int32_t mode) { return SetBufferingMode(static_cast<uint16_t>(mode)); };
  d.GetBufferingMode = GetBufferingMode;
  d.AddScrollOffset = AddScrollOffset;
  d.SubtractScrollOffset = SubtractScrollOffset;
  d.GetScrollOffset = GetScrollOffset;
  d.SetScrollOffset = SetScrollOffset;
  d.SetPresentationWindow = SetPresentationWindow;
  d.ClearPresentationWindow = ClearPresentationWindow;
  d.GetScreenBitsPerPixel = []() -> int32_t {
    const plat::HDC dc = plat::GetDC(0);
    const int32_t bits = dc ? plat::GetDeviceCaps(dc, plat::BITSPIXEL) * plat::GetDeviceCaps(dc, plat::PLANES) : 0;
    if (dc) plat::ReleaseDC(0, dc);
    return bits;
  };
  // Without a window the answer is 0, because GetDC on a null window would give the DC of the
  // whole screen.
  d.GetScreenDC = []() -> plat::HDC { return Window() ? GetScreenDC(Window()) : 0; };
  d.ReleaseScreenDC = ReleaseScreenDC;
  d.SetBackgroundColour = [](uint32_t colour) { SetBackgroundColour(colour); };
  d.RebuildBackgroundBrush = RebuildBackgroundBrush;
  d.DeleteBackgroundBrush = DeleteBackgroundBrush;
}
