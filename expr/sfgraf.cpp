/*
 * Handles script drawing calls: pen settings, shapes between two points, shapes dragged with the
 * mouse, and a zoom animation. The handlers share one GraphicsState, so values the pen setters
 * store there apply to later shapes. DrawShapeAt and DragShape record the calling icon and shape,
 * then run ApplyWidth; the first goes straight to AddShape, the second reaches it through the
 * engine's mouse tracking and BandRelease. AddShape relies on that order, as it reads icon, shape
 * and pen and restores a pen ApplyWidth set aside. ZoomRect uses none of this state.
 */
#include "expr/sfgraf.h"

#include <algorithm>

#include "base/clk.h"
#include "base/node.h"
#include "engine/services.h"
#include "expr/ev_sfunc.h"
#include "expr/evrun.h"
#include "expr/grstate.h"
#include "expr/sfuncs.h"
#include "expr/sysvar.h"
#include "platform/clock.h"
#include "platform/gdi.h"
#include "platform/window.h"
#include "shell/services.h"

namespace {

constexpr uint16_t kStatusNotAvailable = 21;
constexpr uint8_t kPenModeInverse = 2;
constexpr uint8_t kPenModeOpaque = 4;
constexpr uint8_t kLargestSettableMode = 4;
constexpr int32_t kDepthLayered = 4;
constexpr int32_t kDepthPlain = 2;

int32_t Int(const Value* v) { return ValueAsInteger(v); }
int32_t IntArg(int argc, Value* argv, int n) { return argc > n ? Int(&argv[n]) : 0; }

// ---- the pen -------------------------------------------------------------------------------------------

int32_t SetMode(int argc, Value* argv) {
  // The number is cut to its low 8 bits before the test, so 256 counts as 0 and is taken, while 5
  // or -1 (255) leaves the mode as it was.
  const uint8_t mode = static_cast<uint8_t>(IntArg(argc, argv, 0));
  if (mode <= kLargestSettableMode) GraphicsPen().drawMode = mode;
  return 0;
}

int32_t SetFill(int argc, Value* argv) {
  GraphicsPen().fill = static_cast<uint16_t>(IntArg(argc, argv, 0));
  if (argc > 1) GraphicsPen().fillForeColor = static_cast<uint32_t>(Int(&argv[1]));
  return 0;
}

int32_t SetFrame(int argc, Value* argv) {
  GraphicsPen().frame = static_cast<uint16_t>(IntArg(argc, argv, 0));
  if (argc > 1) GraphicsPen().frameForeColor = static_cast<uint32_t>(Int(&argv[1]));
  return 0;
}

int32_t SetLine(int argc, Value* argv) {
  GraphicsPen().arrow = static_cast<uint8_t>(IntArg(argc, argv, 0));
  return 0;
}

int32_t SetLayer(int argc, Value* argv) {
  Graphics().layer = IntArg(argc, argv, 0);
  return 0;
}

// Each part keeps its low 8 bits and red goes lowest, the COLORREF order: (255, 128, 0) gives 128
// * 256 + 255 = 33023.
int32_t Rgb(int argc, Value* argv) {
  const uint32_t r = static_cast<uint8_t>(IntArg(argc, argv, 0));
  const uint32_t g = static_cast<uint8_t>(IntArg(argc, argv, 1));
  const uint32_t b = static_cast<uint8_t>(IntArg(argc, argv, 2));
  return static_cast<int32_t>(b << 16 | g << 8 | r);
}

// A width of 0 or more sizes the frame; a negative one draws solid black and keeps the pen aside.
void ApplyWidth(int32_t width, int32_t shape) {
  GraphicsState& g = Graphics();
  DrawState& pen = g.pen;
  if (width >= 0) {
    g.penSaved = false;
    pen.frameWidth = pen.frameHeight = static_cast<uint16_t>(width);
    return;
  }
  // The whole pen is copied before it is changed, so AddShape can bring it back after one shape. A
  // width of 0 or more is not undone and stays for later shapes.
  g.savedPen = pen;
  g.penSaved = true;
  pen.drawMode = kPenModeOpaque;
  if (shape == 0) {
    pen.fill = 0;
    pen.frame = 1;
    pen.frameForeColor = 0;
    pen.frameWidth = pen.frameHeight = 1;
  } else {
    pen.fill = 1;
    pen.fillForeColor = 0;
    pen.frame = 0;
    pen.frameWidth = pen.frameHeight = 0;
  }
}

void SetLastPoint(uint32_t icon, plat::POINT p) {
  const std::pair<const char*, int32_t> values[] = {{"LastX", p.x}, {"LastY", p.y}};
  for (const auto& [name, number] : values) {
    Value v;
    SetValueInteger(number, &v);
    SetSysVarValue(icon, SysVarIdByName(name), 0, &v);
  }
}

// The shape from a to b becomes a member of the calling icon's function picture, the screen shows it,
// a pen kept aside comes back and the second point is the last one drawn.
void AddShape(plat::POINT a, plat::POINT b) {
  GraphicsState& g = Graphics();
  const bool layered = g.layer >= 1;
  const DrawState pen = DrawablePen(g.pen);
  uint8_t record[kShapeRecordMax] = {};
  if (Display().MakeShapeRecord(g.shape, &pen, a, b, layered ? kDepthLayered : kDepthPlain, record))
    Display().AddShapeToIconPicture(record, g.icon, layered ? kDepthLayered : kDepthPlain, g.layer);
  Display().UpdateScreen();
  if (g.penSaved) {
    g.pen = g.savedPen;
    g.penSaved = false;
  }
  SetLastPoint(g.icon, b);
}

template <int32_t Shape>
int32_t DrawShapeAt(int argc, Value* argv) {
  GraphicsState& g = Graphics();
  g.icon = GetCallingIcon();
  g.shape = Shape;
  ApplyWidth(IntArg(argc, argv, 0), Shape);
  AddShape({IntArg(argc, argv, 1), IntArg(argc, argv, 2)}, {IntArg(argc, argv, 3), IntArg(argc, argv, 4)});
  return 0;
}

// ---- the rubber band -----------------------------------------------------------------------------------

plat::POINT Clamped(plat::POINT p) {
  const plat::RECT& limit = Graphics().limit;
  // An empty limit means no limit; otherwise the right and bottom edges themselves can still be
  // reached.
  if (RectIsEmpty(limit)) return p;
  p.x = std::clamp(p.x, limit.left, limit.right);
  p.y = std::clamp(p.y, limit.top, limit.bottom);
  return p;
}

void Outline(plat::POINT a, plat::POINT b) {
  GraphicsState& g = Graphics();
  if (!g.screen) return;
  const DrawState pen = DrawablePen(g.pen);
  if (g.shape == 0) {
    // The rectangle only carries the two ends here. They stay in drawing order, since sorting them
    // would turn a line that rises to the right into one that falls.
    const plat::RECT line{a.x, a.y, b.x, b.y};
    Display().DrawLineShape(g.screen, &pen, &line, 0);
    return;
  }
  const plat::RECT r = RectFromPoints(a, b);
  if (g.shape == 1)
    Display().DrawRectShape(g.screen, &pen, &r, 0);
  else
    Display().DrawOvalShape(g.screen, &pen, &r, 0);
}

bool SamePoint(plat::POINT a, plat::POINT b) { return a.x == b.x && a.y == b.y; }

// An end equal to the start means that no outline is on the screen. With start (10, 10) and end
// (50, 40), a move to (60, 40) draws the outline to (50, 40) again, then the one to (60, 40), and
// stores that as the end.
void BandMove(plat::POINT p) {
  GraphicsState& g = Graphics();
  p = Clamped(p);
  // In the inverse mode the second drawing of an outline takes it away.
  if (!SamePoint(g.end, g.start)) Outline(g.start, g.end);
  if (!SamePoint(p, g.start)) Outline(g.start, p);
  g.end = p;
}

void BandRelease(plat::POINT p) {
  GraphicsState& g = Graphics();
  p = Clamped(p);
  g.pen.drawMode = g.savedMode;
  BandMove(g.start);
  // The device context goes back before AddShape updates the screen, and the zero handle keeps
  // Outline from drawing with it afterwards.
  if (g.screen) Display().ReleaseScreenDC(Display().PresentationWindowHandle, g.screen);
  g.screen = 0;
  AddShape(g.start, p);
  Engine().EndKernelPause();
}

template <int32_t Shape>
int32_t DragShape(int argc, Value* argv) {
  if (!Shell().MouseStillDown() || !Display().PresentationWindowHandle) return 0;
  GraphicsState& g = Graphics();
  g.icon = GetCallingIcon();
  g.shape = Shape;
  ApplyWidth(IntArg(argc, argv, 0), Shape);
  // A container of icons draws nothing by hand.
  if (NodeHasChildLists(g.icon)) {
    // ApplyWidth may already have swapped the pen, and no AddShape will follow to put it back.
    if (g.penSaved) g.pen = g.savedPen;
    g.penSaved = false;
    return 0;
  }
  plat::POINT click{0, 0};
  uint32_t time = 0;
  IconObjectRef object;
  Engine().GetClickState(&click, &time, &object);
  g.start = g.end = click;
  g.screen = Display().GetScreenDC();
  // Read after ApplyWidth, so that for a negative width the mode kept is the opaque one set there.
  g.savedMode = g.pen.drawMode;
  g.pen.drawMode = kPenModeInverse;
  // Limits count only when all four follow the width. Without them the shared limit is emptied, or
  // the one from an earlier drag would still apply.
  if (argc >= 5) {
    g.limit = RectFromPoints({Int(&argv[1]), Int(&argv[2])}, {Int(&argv[3]), Int(&argv[4])});
    g.start = g.end = Clamped(g.start);
  } else {
    g.limit = plat::RECT{0, 0, 0, 0};
  }
  Engine().BeginKernelPause();
  Engine().TrackMouseDrag(BandMove, BandRelease);
  return 0;
}

// ---- zoom and the rest ---------------------------------------------------------------------------------

void WaitStep(uint32_t from) {
  // Unsigned subtraction stays right when the clock wraps round. A step that took 5 ms sleeps 11;
  // one that took 16 or more does not sleep.
  for (uint32_t passed = GetMilliseconds() - from; passed < kZoomStepMs; passed = GetMilliseconds() - from)
    plat::Sleep(kZoomStepMs - passed);
}

int32_t ZoomRect(int argc, Value* argv) {
  const plat::HWND window = Display().PresentationWindowHandle;
  if (!window) return 0;
  plat::POINT from{IntArg(argc, argv, 0), IntArg(argc, argv, 1)};
  Display().SubtractScrollOffset(&from);
  plat::RECT target{0, 0, 0, 0};
  plat::GetClientRect(window, &target);
  // Only the presentation window's own surface reaches the screen, so the zoom inverts that.
  const plat::HDC dc = plat::GetDC(window);
  if (!dc) return 0;
  const plat::HGDIOBJ oldPen = plat::SelectObject(dc, plat::GetStockObject(plat::BLACK_PEN));
  const plat::HGDIOBJ oldBrush = plat::SelectObject(dc, plat::GetStockObject(plat::NULL_BRUSH));
  const int oldRop = plat::SetROP2(dc, plat::R2_NOT);
  auto frame = [&](int k) {
    const plat::RECT r = ZoomStepRect(from, target, k);
    plat::Rectangle(dc, r.left, r.top, r.right, r.bottom);
  };
  // Inverting a frame twice restores the pixels, so frame k is drawn at step k and again at step k
  // + 6. After step 10 the frames 5 to 10 stand, and the last step, 22, takes away frame 16.
  for (int k = 0; k < kZoomSteps; ++k) {
    const uint32_t began = GetMilliseconds();
    if (k < kZoomGrowingSteps) frame(k);
    if (k >= kZoomTrail) frame(k - kZoomTrail);
    WaitStep(began);
  }
  plat::SetROP2(dc, oldRop);
  plat::SelectObject(dc, oldBrush);
  plat::SelectObject(dc, oldPen);
  plat::ReleaseDC(window, dc);
  return 0;
}

MemHandle PostPict(int, Value*) {
  SetInterpreterStatus(kStatusNotAvailable);
  return 0;
}

}  // namespace

plat::RECT ZoomStepRect(plat::POINT from, const plat::RECT& target, int k) {
  // The share grows by k at step k, so the frame speeds up, and step 16 gives 16 * 17 / 2 = 136,
  // the whole distance. From 100 to 640 at step 8: 540 * 36 / 136 = 142, so the edge is at 242.
  const int32_t part = k * (k + 1) / 2;
  constexpr int32_t kWhole = 136;
  auto edge = [&](int32_t a, int32_t b) { return a + (b - a) * part / kWhole; };
  return plat::RECT{edge(from.x, target.left), edge(from.y, target.top), edge(from.x, target.right),
                    edge(from.y, target.bottom)};
}

void InstallGraphicsFunctions() {
  SetSysFuncHandler(31173, SetMode);
  SetSysFuncHandler(31174, SetFill);
  SetSysFuncHandler(31175, SetFrame);
  SetSysFuncHandler(31176, SetLine);
  SetSysFuncHandler(31045, SetLayer);
  SetSysFuncHandler(31177, Rgb);
  // The template number is the shape: 0 a line, 1 a rectangle, 2 an oval.
  SetSysFuncHandler(31053, DrawShapeAt<0>);
  SetSysFuncHandler(31066, DrawShapeAt<1>);
  SetSysFuncHandler(31067, DrawShapeAt<2>);
  SetSysFuncHandler(31081, DragShape<0>);
  SetSysFuncHandler(31082, DragShape<1>);
  SetSysFuncHandler(31083, DragShape<2>);
  SetSysFuncHandler(31041, ZoomRect);
  SetSysFuncTextHandler(31104, PostPict);
}
