/*
 * Paints buttons into a DC and measures their labels. DrawButtonFace loads a style and hands it to
 * DrawButtonParts, which resolves the state, measures the label, lays out face and text, and then
 * has DrawButtonGraphic paint the face before DrawButtonLabel puts the text over it. A standard
 * style is drawn by one of the look functions, line by line or cell by cell, while other styles
 * take their face from a bitmap strip or a picture record. Each look works through a LookPen,
 * which saves the DC and puts it back when the look is done. InstallButtonObjectServices registers
 * the object kinds and fills the Display() entries through which other modules reach the button
 * and icon functions.
 */
#include "display/buttondraw.h"

#include <cstring>

#include "base/node.h"
#include "base/record.h"
#include "base/str_w.h"
#include "display/dirtyrect.h"
#include "display/dispicon.h"
#include "display/dobject.h"
#include "display/iconobj.h"
#include "display/screen_w.h"
#include "engine/button.h"
#include "display/drawshape.h"
#include "display/pigplain.h"
#include "display/pigutl.h"
#include "display/services.h"
#include "engine/services.h"
#include "shell/services.h"
#include "text/fontlayer_w.h"
#include "text/fontspec_w.h"
#include "text/styles.h"

namespace {

constexpr uint32_t kAttrSystemColours = 0x020A0520;
constexpr plat::COLORREF kGrey = 0x7F7F7F;
// Stands in wherever a font size of 0 is passed, so 0 means the default size to the label
// functions here.
constexpr int32_t kStockLabelFont = 13;

bool Pressed(int32_t state) { return state == kButtonDown || state == kButtonDownChecked; }
// A range test: it holds only while the checked states stay contiguous, from kButtonUpChecked to
// kButtonDisabledChecked. A new unchecked state must not be put between them.
bool Checked(int32_t state) { return state >= kButtonUpChecked && state <= kButtonDisabledChecked; }
bool Disabled(int32_t state) { return state == kButtonDisabled || state == kButtonDisabledChecked; }

// Nothing stops the edges from crossing: a rectangle narrower or lower than twice the amount comes
// out inverted.
plat::RECT Shrunk(const plat::RECT& r, int32_t by) { return {r.left + by, r.top + by, r.right - by, r.bottom - by}; }

// A w x h box centred in the face (integer halves from its left and top).
plat::RECT BoxIn(const plat::RECT& face, int32_t w, int32_t h) {
  // The odd pixel goes to the right and bottom: a 13-wide box in a 20-wide face starts 3 in and
  // leaves 4 after it. A face smaller than the box gives a negative offset, so the box sticks out
  // of the face.
  const int32_t l = face.left + (face.right - face.left - w) / 2, t = face.top + (face.bottom - face.top - h) / 2;
  return {l, t, l + w, t + h};
}

// The drawing of one look: the DC's state saved, copy mode, 1-pixel solid pens and solid brushes made
// as they are needed and deleted at the end.
class LookPen {
 public:
  // When SaveDC fails the object tests false, and each look returns before drawing, since nothing
  // could put the DC back afterwards.
  explicit LookPen(plat::HDC dc) : dc_(dc), saved_(plat::SaveDC(dc)) {
    if (saved_) plat::SetROP2(dc_, plat::R2_COPYPEN);
  }
  // RestoreDC comes first because it selects the DC's earlier pen and brush again; GDI does not
  // properly delete an object that is still selected.
  ~LookPen() {
    if (!saved_) return;
    plat::RestoreDC(dc_, saved_);
    if (pen_) plat::DeleteObject(pen_);
    if (brush_) plat::DeleteObject(brush_);
  }
  LookPen(const LookPen&) = delete;
  LookPen& operator=(const LookPen&) = delete;
  explicit operator bool() const { return saved_ != 0; }

  // A line from the first point up to, not including, the second.
  void Line(plat::COLORREF c, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (!UsePen(c)) return;
    plat::MoveToEx(dc_, x1, y1, nullptr);
    plat::LineTo(dc_, x2, y2);
  }
  // A GDI Rectangle with the null pen: x from l to r - 2, y from t to b - 2.
  void Fill(plat::COLORREF c, int32_t l, int32_t t, int32_t r, int32_t b) {
    // With the null pen GDI leaves off the last row and column, so callers that want a rectangle
    // filled to its exclusive right and bottom edges pass those edges plus 1.
    if (!UseBrush(c)) return;
    plat::SelectObject(dc_, plat::GetStockObject(plat::NULL_PEN));
    // The null pen is selected now, so the remembered colour must go. Otherwise the next Line in
    // the same colour would take UsePen's early return and draw with the null pen, which leaves no
    // mark.
    penColour_ = kNoColour;
    plat::Rectangle(dc_, l, t, r, b);
  }
  // A hollow rectangle in the pen's colour.
  void Frame(plat::COLORREF c, const plat::RECT& r) {
    if (!UsePen(c)) return;
    plat::SelectObject(dc_, plat::GetStockObject(plat::NULL_BRUSH));
    // The null brush has replaced the solid one; clearing the colour makes the next Fill create
    // and select a brush afresh.
    brushColour_ = kNoColour;
    plat::Rectangle(dc_, r.left, r.top, r.right, r.bottom);
  }
  void Pixel(plat::COLORREF c, int32_t x, int32_t y) { plat::SetPixel(dc_, x, y, c | kPaletteRelative); }

 private:
  // Lies outside the 24-bit colours the looks use, so it matches none of them and forces a new pen
  // or brush.
  static constexpr uint32_t kNoColour = 0xFFFFFFFFu;
  bool UsePen(plat::COLORREF c) {
    // A hit selects nothing, so it relies on pen_ still being the DC's pen whenever penColour_
    // matches. Code that selects another pen through this class has to reset penColour_, as Fill
    // does.
    if (penColour_ == c && pen_) return true;
    const plat::HPEN pen = plat::CreatePen(plat::PS_SOLID, 1, c | kPaletteRelative);
    if (!pen) return false;
    // The new pen is selected before the old one is deleted, so the deleted pen is not the one in
    // the DC. When CreatePen fails the old pen stays and the caller skips its drawing.
    plat::SelectObject(dc_, pen);
    if (pen_) plat::DeleteObject(pen_);
    pen_ = pen;
    penColour_ = c;
    return true;
  }
  bool UseBrush(plat::COLORREF c) {
    // Unlike UsePen, a hit selects the brush again, so it does not depend on what the DC holds at
    // that moment.
    if (brushColour_ == c && brush_) {
      plat::SelectObject(dc_, brush_);
      return true;
    }
    const plat::HBRUSH brush = plat::CreateSolidBrush(c | kPaletteRelative);
    if (!brush) return false;
    plat::SelectObject(dc_, brush);
    if (brush_) plat::DeleteObject(brush_);
    brush_ = brush;
    brushColour_ = c;
    return true;
  }
  plat::HDC dc_;
  int saved_;
  plat::HPEN pen_ = 0;
  plat::HBRUSH brush_ = 0;
  uint32_t penColour_ = kNoColour, brushColour_ = kNoColour;
};

// ---- the looks -------------------------------------------------------------------------------------------------

void Windows31Push(plat::HDC dc, plat::RECT r, int32_t state, bool isDefault, bool square) {
  LookPen g(dc);
  if (!g) return;
  ButtonColours c;
  GetButtonColours(dc, &c);
  // A line leaves out its end point, and here each next line starts on that point, so the ring
  // closes with its corners. It runs through r.right and r.bottom themselves: a 0..10 rectangle
  // gets a ring 11 pixels wide.
  if (square) {
    g.Line(c.frame, r.left, r.top, r.right, r.top);
    g.Line(c.frame, r.right, r.top, r.right, r.bottom);
    g.Line(c.frame, r.right, r.bottom, r.left, r.bottom);
    g.Line(c.frame, r.left, r.bottom, r.left, r.top);
  } else {
    // The rounded form stays inside the rectangle and leaves out the four corner pixels. For a
    // 0..10 rectangle the top runs over x 1 to 8 and the right side is x 9, y 1 to 8, so (0,0),
    // (9,0), (9,9) and (0,9) keep the background.
    g.Line(c.frame, r.left + 1, r.top, r.right - 1, r.top);
    g.Line(c.frame, r.right - 1, r.top + 1, r.right - 1, r.bottom - 1);
    g.Line(c.frame, r.right - 2, r.bottom - 1, r.left, r.bottom - 1);
    g.Line(c.frame, r.left, r.bottom - 2, r.left, r.top);
  }
  // A default button gets a second frame inside the first, and the shrink moves the bevel and the
  // face in by one so that neither covers it.
  if (isDefault) {
    r = Shrunk(r, 1);
    g.Frame(c.frame, r);
  }
  r = Shrunk(r, 1);
  const int32_t l = r.left, t = r.top, rr = r.right, b = r.bottom;
  // Pressed has a single shadow line at the top and left and no edge at the bottom and right,
  // which makes the face look sunk.
  if (Pressed(state)) {
    g.Line(c.shadow, l, t, rr, t);
    g.Line(c.shadow, l, t, l, b);
    g.Fill(c.face, l + 1, t + 1, rr + 1, b + 1);
    return;
  }
  g.Line(c.highlight, l, t, rr, t);
  g.Line(c.highlight, l, t, l, b);
  if (square) {
    g.Fill(c.face, l + 1, t + 1, rr, b);
    g.Line(c.shadow, l, b, rr, b);
    g.Line(c.shadow, rr, t, rr, b);
    return;
  }
  // The second highlight line starts one pixel in and stops one short. The shadows are drawn last
  // and take over the shared corners at top right and bottom left, which gives the two-pixel bevel
  // its slanted joints.
  g.Line(c.highlight, l, t + 1, rr - 1, t + 1);
  g.Line(c.highlight, l + 1, t, l + 1, b - 1);
  g.Fill(c.face, l + 2, t + 2, rr - 1, b - 1);
  g.Line(c.shadow, l + 1, b - 2, rr, b - 2);
  g.Line(c.shadow, l, b - 1, rr, b - 1);
  g.Line(c.shadow, rr - 2, t + 1, rr - 2, b - 1);
  g.Line(c.shadow, rr - 1, t, rr - 1, b);
}

// Top and left in one colour, bottom and right in another.
void Bevel(LookPen& g, const plat::RECT& r, plat::COLORREF topLeft, plat::COLORREF bottomRight) {
  // Top and left stop one pixel short, while bottom and right run their full length, so the
  // top-right and bottom-left corners belong to the second colour.
  g.Line(topLeft, r.left, r.top, r.right - 1, r.top);
  g.Line(topLeft, r.left, r.top, r.left, r.bottom - 1);
  g.Line(bottomRight, r.left, r.bottom - 1, r.right, r.bottom - 1);
  g.Line(bottomRight, r.right - 1, r.top, r.right - 1, r.bottom);
}

// Two nested bevels around a plain face; pressing swaps the colours of each pair. A default button
// first gives up one pixel all round to a frame: in a 75 x 23 rectangle at 0,0 the frame is the
// outer ring, the bevels are the next two, and the face covers x 3 to 71 and y 3 to 19.
void Windows95Push(plat::HDC dc, plat::RECT r, int32_t state, bool isDefault) {
  LookPen g(dc);
  if (!g) return;
  ButtonColours c;
  GetButtonColours(dc, &c);
  if (isDefault) {
    g.Frame(c.frame, r);
    r = Shrunk(r, 1);
  }
  const bool down = Pressed(state);
  Bevel(g, r, down ? c.frame : c.highlight, down ? c.highlight : c.frame);
  r = Shrunk(r, 1);
  Bevel(g, r, down ? c.shadow : c.face, down ? c.face : c.shadow);
  r = Shrunk(r, 1);
  g.Fill(c.face, r.left, r.top, r.right + 1, r.bottom + 1);
}

// Starts from InitDrawState's values and replaces only the frame and fill fields. The frame has
// the same thickness both ways and is cut to 16 bits, so frameSize has to fit there.
DrawState ShapeState(plat::COLORREF frame, int32_t frameSize, bool fill, plat::COLORREF fillColour) {
  DrawState s;
  InitDrawState(&s);
  s.frameForeColor = frame;
  s.frameWidth = s.frameHeight = static_cast<uint16_t>(frameSize);
  s.fill = fill ? 1 : 0;
  s.fillForeColor = fillColour;
  return s;
}

// The body is inset by 4 whether or not the button is the default one, so it keeps its size: the
// ring takes 3 pixels and leaves a gap of 1. Pressing fills the body black, which is why
// DrawButtonLabel turns a black label white for this look. The LookPen only guards the DC here;
// the shapes are drawn by the shape functions.
void MacPush(plat::HDC dc, const plat::RECT& r, int32_t state, bool isDefault) {
  LookPen g(dc);
  if (!g) return;
  const plat::COLORREF bg = PieceBackgroundColour();
  if (isDefault) {
    const DrawState ring = ShapeState(0, 3, false, 0);
    DrawRoundRectShape(dc, &ring, r.left, r.top, r.right, r.bottom, 15, 15, bg);
  }
  const plat::RECT in = Shrunk(r, 4);
  const DrawState body = ShapeState(0, 1, true, Pressed(state) ? 0 : 0xFFFFFF);
  DrawRoundRectShape(dc, &body, in.left, in.top, in.right, in.bottom, 9, 9, bg);
}

void MacCheckbox(plat::HDC dc, const plat::RECT& face, int32_t state) {
  LookPen g(dc);
  if (!g) return;
  const plat::COLORREF frame = Disabled(state) ? kGrey : 0;
  const plat::COLORREF bg = PieceBackgroundColour();
  plat::RECT box = BoxIn(face, 12, 12);
  const DrawState filled = ShapeState(frame, 1, true, 0xFFFFFF);
  DrawRectShape(dc, &filled, box.left, box.top, box.right, box.bottom, bg);
  // Pressing thickens the border with a second frame one pixel in. The box stays shrunk
  // afterwards, so the cross below is drawn from the 10-pixel box instead of the 12-pixel one.
  if (Pressed(state)) {
    box = Shrunk(box, 1);
    const DrawState hollow = ShapeState(frame, 1, false, 0);
    DrawRectShape(dc, &hollow, box.left, box.top, box.right, box.bottom, bg);
  }
  if (Checked(state)) {
    g.Line(frame, box.left, box.top, box.right - 1, box.bottom - 1);
    g.Line(frame, box.left, box.bottom - 1, box.right - 1, box.top);
  }
}

// A disc of 12, 10, 8 or 6 pixels as filled rectangles.
void Disc(plat::HDC dc, const plat::RECT& r, plat::COLORREF colour) {
  const DrawState s = ShapeState(colour, 1, true, colour);
  const plat::COLORREF bg = PieceBackgroundColour();
  const int32_t l = r.left, t = r.top, rr = r.right, b = r.bottom;
  auto rect = [&](int32_t a, int32_t c, int32_t d, int32_t e) { DrawRectShape(dc, &s, a, c, d, e, bg); };
  // Picks the table by height: 12 gives 4, 10 gives 3, 8 gives 2 and 6 gives 1. Each rectangle
  // that follows is narrower and taller than the one before, and together they make the round
  // outline. A height of 14 or more, or below 6, draws nothing.
  switch ((b - t - 4) / 2) {
    case 4:
      rect(l, t + 4, rr, b - 4);
      rect(l + 1, t + 2, rr - 1, b - 2);
      rect(l + 2, t + 1, rr - 2, b - 1);
      rect(l + 4, t, rr - 4, b);
      break;
    case 3:
      rect(l, t + 3, rr, b - 3);
      rect(l + 1, t + 1, rr - 1, b - 1);
      rect(l + 3, t, rr - 3, b);
      break;
    case 2:
      rect(l, t + 2, rr, b - 2);
      rect(l + 1, t + 1, rr - 1, b - 1);
      rect(l + 2, t, rr - 2, b);
      break;
    case 1:
      rect(l, t + 1, rr, b - 1);
      rect(l + 1, t, rr - 1, b);
      break;
    default:
      break;
  }
}

// Concentric discs, each painted over the last: the 12-pixel ring colour, then white, then the
// dot. Pressing makes the white disc 8 instead of 10, which thickens the ring, and the different
// second shrink (1 instead of 2) keeps the dot at 6 pixels in both cases.
void MacRadio(plat::HDC dc, const plat::RECT& face, int32_t state) {
  LookPen g(dc);
  if (!g) return;
  const plat::RECT box = BoxIn(face, 12, 12);
  Disc(dc, box, Disabled(state) ? kGrey : 0);
  const plat::RECT inner = Shrunk(box, Pressed(state) ? 2 : 1);
  Disc(dc, inner, 0xFFFFFF);
  if (Checked(state)) Disc(dc, Shrunk(inner, Pressed(state) ? 1 : 2), Disabled(state) ? kGrey : 0);
}

// Each Fill of 3 x 3 paints 2 x 2 pixels because of the null pen. Six steps down and six steps up
// therefore cover 7 x 7 pixels, which is just what Windows31Checkbox has left of its 13-pixel box
// after three shrinks.
void CrossMark(LookPen& g, const plat::RECT& r, plat::COLORREF colour) {
  for (int32_t k = 0; k <= 5; ++k) {
    g.Fill(colour, r.left + k, r.top + k, r.left + k + 3, r.top + k + 3);
    g.Fill(colour, r.left + k, r.bottom - 2 - k, r.left + k + 3, r.bottom - 2 - k + 3);
  }
}

void Windows31Checkbox(plat::HDC dc, const plat::RECT& face, int32_t state) {
  LookPen g(dc);
  if (!g) return;
  ButtonColours c;
  GetButtonColours(dc, &c);
  plat::RECT r = BoxIn(face, 13, 13);
  g.Fill(c.face, r.left, r.top, r.right, r.bottom);
  g.Line(c.shadow, r.left, r.top, r.right - 1, r.top);
  g.Line(c.shadow, r.left, r.top, r.left, r.bottom - 1);
  g.Line(c.highlight, r.left + 1, r.bottom - 1, r.right, r.bottom - 1);
  g.Line(c.highlight, r.right - 1, r.top + 1, r.right - 1, r.bottom);
  r = Shrunk(r, 1);
  g.Line(c.frame, r.left, r.top, r.right - 1, r.top);
  g.Line(c.frame, r.left, r.top, r.left, r.bottom);
  g.Line(c.face, r.left + 1, r.bottom - 1, r.right, r.bottom - 1);
  g.Line(c.face, r.right - 1, r.top, r.right - 1, r.bottom);
  r = Shrunk(r, 1);
  // A pressed or disabled box skips this fill, so the face colour laid down at the start shows
  // through as its inside.
  if (!Pressed(state) && !Disabled(state)) g.Fill(c.window, r.left, r.top, r.right + 1, r.bottom + 1);
  if (!Checked(state)) return;
  r = Shrunk(r, 1);
  // The highlight copy, one pixel down and right, has to come first: the shadow cross then covers
  // most of it, and the rim left over makes the mark look engraved.
  if (Disabled(state)) {
    plat::RECT moved = r;
    plat::OffsetRect(&moved, 1, 1);
    CrossMark(g, moved, c.highlight);
    CrossMark(g, r, c.shadow);
  } else {
    CrossMark(g, r, c.windowText);
  }
}

void Windows95Checkbox(plat::HDC dc, const plat::RECT& face, int32_t state) {
  LookPen g(dc);
  if (!g) return;
  ButtonColours c;
  GetButtonColours(dc, &c);
  plat::RECT r = BoxIn(face, 13, 13);
  Bevel(g, r, c.shadow, c.highlight);
  r = Shrunk(r, 1);
  Bevel(g, r, c.frame, c.face);
  r = Shrunk(r, 1);
  g.Fill(Pressed(state) || Disabled(state) ? c.face : c.window, r.left, r.top, r.right + 1, r.bottom + 1);
  if (!Checked(state)) return;
  // Top row of each of the seven columns of the tick, every one three pixels high since Line
  // leaves out its end point. Column 2 is the lowest, at rows 5 to 7, and column 6 the highest, at
  // rows 1 to 3, so the tick keeps one pixel clear inside the 9 x 9 area.
  static constexpr int32_t kRunTop[7] = {3, 4, 5, 4, 3, 2, 1};
  for (int32_t i = 0; i < 7; ++i)
    g.Line(c.buttonText, r.left + 1 + i, r.top + kRunTop[i], r.left + 1 + i, r.top + kRunTop[i] + 3);
}

// The radio cells: S shadow, H highlight, F frame, A face, W window (face when pressed or disabled),
// '.' untouched.
constexpr const char* kRadio31[13] = {
    "....SSSS.....", "..SFFFFFFS...", ".SFSWWWWWFS..", ".FSWWWWWWWS..", "SFWWWWWWWWWSH", "SFWWWWWWWWWSH",
    "SFWWWWWWWWWSH", "SFWWWWWWWWWSH", ".FWWWWWWWWWSH", ".SFWWWWWWWSH.", "..SSWWWWWS.H.", "....SSSSSHH..",
    "....HHHHH....",
};
// Look 8's dot: the 5 x 5 square and its four rims.
constexpr const char* kRadio31Dot[13] = {
    ".............", ".............", ".............", ".....SSS.....", "....TTTTT....", "...STTTTTS...",
    "...STTTTTS...", "...STTTTTS...", "....TTTTT....", ".....SSS.....", ".............", ".............",
    ".............",
};
// The highlight a disabled dot adds.
constexpr const char* kRadio31Arc[13] = {
    ".............", ".............", ".............", ".............", ".............", ".............",
    "..........H..", "..........H..", ".........HH..", "........HH...", ".....HHHH....", ".............",
    ".............",
};
// The dot's cells (T) are part of this table, so one pass paints the whole button; when it is not
// checked they take the window colour.
constexpr const char* kRadio95[12] = {
    "....SSSS....", "..SSFFFFSS..", ".SFFWWWWFFH.", ".SFWWWWWWAH.", "SFWWWTTWWWAH", "SFWWTTTTWWAH",
    "SFWWTTTTWWAH", "SFWWWTTWWWAH", ".SFWWWWWWAH.", ".SAAWWWWAAH.", "..HHAAAAHH..", "....HHHH....",
};

// window here is the colour inside the ring, which may be the face colour and so differ from
// roles.window. window, dot and showDot have no initial values and must be set before PaintCell is
// called.
struct CellColours {
  ButtonColours roles;
  plat::COLORREF window, dot;
  bool showDot;
};

// Needs size rows of at least size characters each. A character without a case, '.' among them,
// leaves the pixel as it was, which lets the dot and arc tables be painted over a finished ring.
void PaintCell(LookPen& g, const char* const* rows, int32_t size, int32_t x0, int32_t y0, const CellColours& k) {
  for (int32_t y = 0; y < size; ++y) {
    for (int32_t x = 0; x < size; ++x) {
      plat::COLORREF colour;
      switch (rows[y][x]) {
        case 'S': colour = k.roles.shadow; break;
        case 'H': colour = k.roles.highlight; break;
        case 'F': colour = k.roles.frame; break;
        case 'A': colour = k.roles.face; break;
        case 'W': colour = k.window; break;
        case 'T':
          if (!k.showDot) {
            colour = k.window;
            break;
          }
          colour = k.dot;
          break;
        default: continue;
      }
      g.Pixel(colour, x0 + x, y0 + y);
    }
  }
}

void Windows31Radio(plat::HDC dc, const plat::RECT& face, int32_t state) {
  LookPen g(dc);
  if (!g) return;
  CellColours k;
  GetButtonColours(dc, &k.roles);
  const bool dim = Pressed(state) || Disabled(state);
  k.window = dim ? k.roles.face : k.roles.window;
  k.dot = Disabled(state) ? k.roles.shadow : k.roles.windowText;
  // The dot has its own table here, painted only when checked, so its cells are to be shown
  // whenever that table is used.
  k.showDot = true;
  const plat::RECT cell = BoxIn(face, 13, 13);
  PaintCell(g, kRadio31, 13, cell.left, cell.top, k);
  if (Checked(state)) {
    PaintCell(g, kRadio31Dot, 13, cell.left, cell.top, k);
    if (Disabled(state)) PaintCell(g, kRadio31Arc, 13, cell.left, cell.top, k);
  } else if (dim) {
    // These two cells are shadow in the ring table; with the inside in the face colour and no dot,
    // they are painted over to match it.
    g.Pixel(k.roles.face, cell.left + 3, cell.top + 2);
    g.Pixel(k.roles.face, cell.left + 2, cell.top + 3);
  }
}

void Windows95Radio(plat::HDC dc, const plat::RECT& face, int32_t state) {
  LookPen g(dc);
  if (!g) return;
  CellColours k;
  GetButtonColours(dc, &k.roles);
  k.window = Pressed(state) || Disabled(state) ? k.roles.face : k.roles.window;
  k.dot = k.roles.buttonText;
  k.showDot = Checked(state);
  const plat::RECT cell = BoxIn(face, 12, 12);
  PaintCell(g, kRadio95, 12, cell.left, cell.top, k);
}

void DrawCustomPicture(const ButtonStyle& s, plat::HDC dc, const plat::RECT& face, uint8_t flags, int32_t imageIndex,
                       uint16_t file) {
  if (!s.look || !file) return;
  const plat::RECT cell = ButtonImageCell(s, imageIndex);
  // Comes before both ways of drawing, so the picture's colours are matched against the realized
  // palette.
  Display().SelectRealizePalette(dc);
  const RecordId id = MakeRecordId(file, s.look);
  // This way draws by record id and takes no hold on the record here, so it can return at once;
  // the way below must reach ReleaseRecord.
  if (flags & kDrawPictureRecord) {
    PictureCacheRequest request;
    DrawRecordClippedOffset(dc, id, &cell, &face, &request);
    return;
  }
  // A record obtained here is held until the ReleaseRecord at the end. Both branches fall through
  // to it, and a return added between the two would leave the record held.
  const MemHandle picture = GetRecord(id);
  if (!picture) return;
  if (flags & kDrawOffscreen) {
    DrawPictureStretched(dc, picture, file, &cell, &face);
  } else {
    PictureDrawRequest request;
    DrawPictureClippedOffset(dc, picture, file, &cell, &face, &request);
  }
  ReleaseRecord(id, 0);
}

// Looks 3 to 5 are the push button, checkbox and radio button drawn by the Windows95 functions;
// DrawButtonLabel uses this to choose their label colours and the engraved disabled text.
bool Win95Look(const ButtonStyle& s) {
  const int32_t look = ResolveButtonLook(s.look);
  return ButtonStyleIsStandard(s) && look >= 3 && look <= 5;
}

// The font of a label: the text style's, or a stock font of the size.
void LabelFont(plat::HDC, uint16_t file, int32_t textStyle, int32_t fontSize, FontHandle* out) {
  *out = FontHandle{};
  if (textStyle && file && StyleFontId(textStyle, file)) StyleMakeFont(textStyle, file, out);
  // Covers both a label without a usable style font and a style whose font could not be made.
  if (!out->font) GetStockFont(fontSize ? fontSize : kStockLabelFont, out);
}

// r.bottom is the baseline, not the lower edge of the text, because DrawButtonLabel sets baseline
// alignment first. Font and text colour must also be in the DC already: the underline takes its
// length from the one and its colour from the other.
void DrawLabelText(plat::HDC dc, const plat::RECT& r, const char* text, int32_t length, bool underline) {
  DrawTextAt(dc, r.left, r.bottom, text, length);
  if (!underline) return;
  const int32_t width = TextWidth(dc, text, length);
  if (width <= 0) return;
  const plat::HPEN pen = plat::CreatePen(plat::PS_SOLID, 1, plat::GetTextColor(dc));
  if (!pen) return;
  const plat::HGDIOBJ old = plat::SelectObject(dc, pen);
  plat::MoveToEx(dc, r.left, r.bottom + 1, nullptr);
  plat::LineTo(dc, r.left + width, r.bottom + 1);
  plat::SelectObject(dc, old);
  plat::DeleteObject(pen);
}

}  // namespace

void GetButtonColours(plat::HDC dc, ButtonColours* out) {
  const uint32_t root = MakeNodeId(Engine().CurrentPieceFile, 1);
  // System colours are used only when a piece is open, its node 1 has the attribute set, and the
  // screen is not an 8-bit one whose static palette entries have been given up. In the other cases
  // c keeps the values it was constructed with.
  const bool fixed = (GetScreenBitsPerPixel() == 8 && plat::GetSystemPaletteUse(dc) == plat::SYSPAL_NOSTATIC) ||
                     !Engine().CurrentPieceFile || !NodeGetAttr(root, kAttrSystemColours);
  ButtonColours c;
  if (!fixed) {
    c.window = plat::GetSysColor(plat::COLOR_WINDOW);
    c.frame = plat::GetSysColor(plat::COLOR_WINDOWFRAME);
    c.face = plat::GetSysColor(plat::COLOR_BTNFACE);
    c.highlight = plat::GetSysColor(plat::COLOR_BTNHIGHLIGHT);
    c.shadow = plat::GetSysColor(plat::COLOR_BTNSHADOW);
    c.buttonText = plat::GetSysColor(plat::COLOR_BTNTEXT);
    c.windowText = plat::GetSysColor(plat::COLOR_WINDOWTEXT);
  }
  *out = c;
}

void MeasureButtonLabel(plat::HDC dc, uint16_t file, int32_t textStyle, const char* text, plat::SIZE* out,
                        int32_t fontSize) {
  const int32_t length = text ? static_cast<int32_t>(std::strlen(text)) : 0;
  if (textStyle && file && StyleFontId(textStyle, file)) {
    out->cx = StyleTextWidth(dc, textStyle, static_cast<int32_t>(file), text ? text : "", length);
    // The height is the ascent less leading and descent, not the full line height: with 12, 2 and
    // 3 it comes to 7. MeasureStockLabel reports a taller figure, so the two are not
    // interchangeable.
    out->cy = StyleFontAscent(textStyle, file, 0) - StyleFontLeading(textStyle, file, 0) -
              StyleFontDescent(textStyle, file, 0);
    return;
  }
  FontHandle font;
  GetStockFont(fontSize ? fontSize : kStockLabelFont, &font);
  // The earlier font goes back into the DC before FontHandleRelease, so the font is not selected
  // when it is given up.
  const plat::HGDIOBJ previous = plat::SelectObject(dc, font.font);
  out->cx = TextWidth(dc, text ? text : "", length);
  int32_t m[5] = {};
  CopyFontMetrics(dc, &font, m);
  out->cy = m[0] - m[1] - m[3];
  plat::SelectObject(dc, previous);
  FontHandleRelease(&font);
}

// A style id that carries no file falls back to the current piece's file; without a file or a
// style nothing is drawn. The font size passed on is 0, which also gives look 1 its rounded frame.
void DrawButtonFace(plat::HDC dc, ButtonStyleId id, const char* label, int32_t state, const plat::RECT& rect,
                    uint8_t drawFlags) {
  const uint16_t file = ButtonStyleFile(id) ? ButtonStyleFile(id) : Engine().CurrentPieceFile;
  ButtonStyle s;
  if (!file || !GetButtonStyle(id, &s)) return;
  DrawButtonParts(dc, file, s, drawFlags, label, state, rect, nullptr, nullptr, 0);
}

void DrawButtonParts(plat::HDC dc, uint16_t file, const ButtonStyle& s, uint8_t drawFlags, const char* label,
                     int32_t state, const plat::RECT& rect, plat::RECT* faceOut, plat::RECT* labelOut,
                     int32_t fontSize) {
  const plat::POINT origin = ButtonContentOrigin(s);
  const ButtonStateParts parts = GetStateParts(s, state, drawFlags & kDrawResolve);
  // Returns before faceOut and labelOut are written, so a caller that reads them needs values of
  // its own in them beforehand.
  if (!parts.hasImage && !parts.hasLabel) return;
  // A text style of 0 is replaced by the file's own word, and the same result serves both
  // measuring and drawing, so the layout fits the text that is drawn.
  const int32_t textStyle = parts.textStyle == 0 && file ? StyleTableFileWord(file) : parts.textStyle;
  ButtonLabelSizes sizes;
  if (parts.hasLabel) {
    MeasureButtonLabel(dc, file, textStyle, label ? label : "", &sizes.label, fontSize);
    MeasureButtonLabel(dc, file, textStyle, " ", &sizes.space, fontSize);
  }
  plat::RECT face, text;
  LayoutButtonParts(s, drawFlags, ButtonStyleIsMacPush(s), rect, parts, origin, sizes, &face, &text);
  if (faceOut) *faceOut = face;
  if (labelOut) *labelOut = text;
  // kDrawLabelOnly leaves out just the painting; the layout still counts the image, so the label
  // lands where it does in a full draw.
  if (parts.hasImage && !(drawFlags & kDrawLabelOnly))
    DrawButtonGraphic(s, dc, face, drawFlags, state, parts.imageIndex, file, fontSize);
  if (parts.hasLabel) DrawButtonLabel(s, dc, text, textStyle, file, state, fontSize, label ? label : "");
}

// The kinds are tried in order: standard look, strip, custom picture. fontSize sets no font here;
// when it is not 0, look 1 gets its square frame.
void DrawButtonGraphic(const ButtonStyle& s, plat::HDC dc, const plat::RECT& face, uint8_t drawFlags, int32_t state,
                       int32_t imageIndex, uint16_t file, int32_t fontSize) {
  const bool isDefault = (drawFlags & kDrawDefault) != 0;
  if (ButtonStyleIsStandard(s)) {
    switch (ResolveButtonLook(s.look)) {
      case 1: Windows31Push(dc, face, state, isDefault, fontSize != 0); break;
      case 2: MacPush(dc, face, state, isDefault); break;
      case 3: Windows95Push(dc, face, state, isDefault); break;
      case 4: Windows95Checkbox(dc, face, state); break;
      case 5: Windows95Radio(dc, face, state); break;
      case 7: Windows31Checkbox(dc, face, state); break;
      case 8: Windows31Radio(dc, face, state); break;
      case 9: MacCheckbox(dc, face, state); break;
      case 10: MacRadio(dc, face, state); break;
      default: break;
    }
    return;
  }
  if (s.flags & kStyleStrip) {
    // With the label to the right the image is centred in the face's height: 20 high in a face of
    // 30 starts 5 down. The strip stacks its images from top to bottom, so image 2 of height 20 is
    // taken from row 40.
    const int32_t y = (s.flags & kStyleLabelRight) ? face.top + (face.bottom - face.top - s.height) / 2 : face.top;
    Shell().DrawResourceBitmap(dc, s.look, face.left, y, s.width, s.height, 0, imageIndex * s.height, s.width,
                               s.height, (s.flags & kStyleOpaqueHit) ? 0 : 3);
    return;
  }
  if (ButtonStyleIsCustom(s)) DrawCustomPicture(s, dc, face, drawFlags, imageIndex, file);
}

void DrawButtonLabel(const ButtonStyle& s, plat::HDC dc, const plat::RECT& label, int32_t textStyle, uint16_t file,
                     int32_t state, int32_t fontSize, const char* text) {
  const int saved = plat::SaveDC(dc);
  if (!saved) return;
  plat::RECT r = label;
  if (Pressed(state) && (s.flags & kStyleLabelMoves)) plat::OffsetRect(&r, 1, 1);
  const bool styled = textStyle != 0 && file != 0;
  // A text colour of 0 counts as no colour of its own: the branches below replace black by the
  // look's colour, while a coloured style mostly keeps its own.
  const plat::COLORREF own = styled ? StyleTextColour(textStyle, file) & 0xFFFFFF : 0;
  plat::COLORREF colour = own;
  bool etched = false;
  ButtonColours roles;
  if (Win95Look(s)) {
    if (Disabled(state) || colour == 0) {
      GetButtonColours(dc, &roles);
      if (Disabled(state)) {
        // First half of the engraved disabled label: a highlight copy one pixel down and right.
        // The second half is drawn further down, at the original place, and uses roles, which is
        // filled whenever etched is set.
        colour = roles.highlight;
        plat::OffsetRect(&r, 1, 1);
        etched = true;
      } else {
        colour = roles.buttonText;
      }
    }
  } else if (!ButtonStyleIsCustom(s)) {
    if (Pressed(state) && ButtonStyleIsMacPush(s)) colour = colour == 0 ? 0xFFFFFF : 0;
    else if (Disabled(state) && colour == 0) colour = kGrey;
  }
  plat::SetTextColor(dc, colour | kPaletteRelative);

  // A double-byte system draws an underlined style's underline itself.
  const uint16_t fontFlags = styled ? StyleFontFlags(textStyle, file) : 0;
  const bool handUnderline = DoubleByteFlag && (fontFlags & kStyleUnderline);
  // The underline flag is taken out of the shared style only while the font is made, so the font
  // comes without it and DrawLabelText draws the line. It must be set again right after LabelFont;
  // leaving in between would change the style for its other users.
  if (handUnderline) StyleSetFontFlags(textStyle, file, kStyleUnderline, 0);
  FontHandle font;
  LabelFont(dc, file, textStyle, fontSize, &font);
  if (handUnderline) StyleSetFontFlags(textStyle, file, kStyleUnderline, kStyleUnderline);
  FontHandle previous{};
  SelectFontHandle(&previous, dc, &font);
  plat::SetBkMode(dc, plat::TRANSPARENT);
  plat::SetTextAlign(dc, plat::TA_BASELINE | plat::TA_LEFT);
  const int32_t length = static_cast<int32_t>(std::strlen(text));
  DrawLabelText(dc, r, text, length, handUnderline);
  if (etched) {
    // Back to the original position, over the highlight copy: a label at 10,20 had its highlight
    // at 11,21. A style with its own colour uses that here in place of the shadow.
    plat::OffsetRect(&r, -1, -1);
    plat::SetTextColor(dc, (own ? own : roles.shadow) | kPaletteRelative);
    DrawLabelText(dc, r, text, length, handUnderline);
  }
  // The font leaves the DC before it is released, and RestoreDC then undoes the colours,
  // background mode and alignment.
  plat::SelectObject(dc, previous.font);
  plat::RestoreDC(dc, saved);
  FontHandleRelease(&font);
}

void DrawButtonObjectFace(DisplayObject* o, plat::HDC dc, ButtonStyleId id, const char* label, int32_t state,
                          uint8_t drawFlags) {
  const int saved = plat::SaveDC(dc);
  if (!saved) return;
  // ClipToRectList limits the drawing to the object's own rectangles, and nothing is drawn when it
  // returns 0. The RestoreDC that follows removes the clipping again.
  if (ClipToRectList(ObjectOwnList(o), nullptr, dc)) DrawButtonFace(dc, id, label, state, ObjectBounds(o), drawFlags);
  plat::RestoreDC(dc, saved);
}

// Works on the screen DC, so it needs no window. A null text is measured as an empty one, but
// width and height are written without a check.
void MeasureStockLabel(const char* text, int32_t* width, int32_t* height) {
  const plat::HDC dc = plat::GetDC(0);
  FontHandle font;
  GetStockFont(kStockLabelFont, &font);
  const plat::HGDIOBJ previous = plat::SelectObject(dc, font.font);
  *width = TextWidth(dc, text ? text : "", text ? static_cast<int32_t>(std::strlen(text)) : 0);
  int32_t m[5] = {};
  CopyFontMetrics(dc, &font, m);
  *height = m[0] + m[1];
  plat::SelectObject(dc, previous);
  FontHandleRelease(&font);
  plat::ReleaseDC(0, dc);
}

void InstallButtonObjectServices() {
  RegisterObjectKind(kButtonObjectKind, ButtonObjectProc);
  RegisterObjectKind(kAreaOutlineKind, AreaOutlineProc);
  DisplayIconLink().RelayoutButton = RelayoutButton;
  DisplayServices& d = Display();
  d.CreateIconObject = CreateIconObject;
  d.DisplayObjectDefaultProc = DisplayObjectDefaultProc;
  d.GetIconObjectById = GetIconObjectById;
  d.DisplayObjectId = ObjectId;
  // The table's entries take pointers where the functions behind them take or return references or
  // values. These wrappers dereference without a check, so callers must not pass null.
  d.DisplayObjectBounds = [](const DisplayObject* o, plat::RECT* out) { *out = ObjectBounds(o); };
  d.SetDisplayObjectBounds = [](DisplayObject* o, const plat::RECT* r) { SetObjectBounds(o, *r); };
  d.IconObjectKeyOf = [](const DisplayObject* o, uint32_t* icon, uint16_t* sub) {
    const ObjectKey k = IconObjectKey(o);
    *icon = k.icon;
    *sub = k.sub;
  };
  d.IconObjectKindOf = IconObjectKind;
  d.ForEachIconObject = [](int32_t (*callback)(DisplayObject*, void*), void* context) {
    // The lambda handed to ForEachDisplayObject has no captures, so the callback and its context
    // travel as the address of this local. That is valid only during the walk itself; the address
    // must not be kept afterwards.
    struct Walk {
      int32_t (*callback)(DisplayObject*, void*);
      void* context;
    } w{callback, context};
    ForEachDisplayObject(
        [](DisplayObject* o, uintptr_t a, uintptr_t) -> int32_t {
          auto* walk = reinterpret_cast<Walk*>(a);
          return walk->callback(o, walk->context);
        },
        reinterpret_cast<uintptr_t>(&w), 0, nullptr);
  };
  d.GetPresentationRect = GetPresentationRect;
  d.GetButtonStyle = GetButtonStyle;
  d.ResolveButtonLook = ResolveButtonLook;
  d.GetDefaultButtonStyle = GetDefaultButtonStyle;
  d.LayoutButton = [](plat::RECT* out, uint32_t id, const char* label, const plat::RECT* requested, int32_t fixed) {
    LayoutButton(out, id, label, *requested, fixed);
  };
  d.HitTestButton = [](uint32_t id, int32_t state, const plat::RECT* rect, plat::POINT point) -> int32_t {
    return HitTestButton(id, state, *rect, point);
  };
  d.PlayButtonStateSound = PlayButtonStateSound;
  d.DrawButtonObjectFace = DrawButtonObjectFace;
  d.MeasureStockLabel = MeasureStockLabel;
}
