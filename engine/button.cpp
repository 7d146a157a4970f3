/*
 * Keeps the response buttons and Continue buttons of icons: it creates them as display objects,
 * places and draws them, and turns mouse messages or calls from other modules into clicks. A
 * button's flags, state, style, label and cursor lie in a record behind the display-object header,
 * and ButtonObjectProc answers the messages sent to it. A click goes through MouseDown and
 * MouseUp, or through PressButton, to OnButtonClicked, which may erase the button, so the object
 * has to be found again by id afterwards. The module state g holds the default button, the press
 * in progress and the mark that buttons taken out of force still await RefreshDeferredButtons.
 */
#include "engine/button.h"

#include <algorithm>
#include <cstring>

#include "base/byteio.h"
#include "base/charmap.h"
#include "base/node.h"
#include "display/buttonstyle.h"
#include "display/dobject.h"
#include "display/services.h"
#include "engine/arearesp.h"
#include "engine/exdata.h"
#include "engine/executors.h"
#include "engine/exjudge.h"
#include "engine/iconcalc.h"
#include "engine/inputq.h"
#include "engine/interact.h"
#include "engine/kernel.h"
#include "engine/laterlinks.h"
#include "engine/resplinks.h"
#include "engine/response.h"
#include "engine/services.h"
#include "engine/triggers.h"
#include "expr/eval.h"
#include "platform/clock.h"
#include "platform/gdi.h"

namespace {

// The record after the display-object header.
constexpr size_t kFlagsAt = kObjHeaderSize;
// Each offset is the one before plus that field's size: state is 2 bytes after the flags, style 6,
// label 10. Changing a size moves everything behind it. The 4-byte state starts only 2 bytes after
// the flags, so fields are read and written through the Load and Store helpers rather than a
// struct.
constexpr size_t kStateAt = kFlagsAt + 2;
constexpr size_t kStyleAt = kStateAt + 4;
constexpr size_t kLabelAt = kStyleAt + 4;
constexpr size_t kCursorCustomAt = kLabelAt + kButtonLabelSize;
constexpr size_t kCursorIndexAt = kCursorCustomAt + 4;
constexpr size_t kCursorFileAt = kCursorIndexAt + 2;
constexpr size_t kNestingAt = kCursorFileAt + 2;
constexpr size_t kRecordSize = kNestingAt + 2;

constexpr uint32_t kAttrStyleIndex = 0x030C0002;
constexpr uint32_t kAttrShowDisabled = 0x010B0640;
constexpr uint32_t kAttrDefaultButton = 0x010B0780;
constexpr uint32_t kAttrContinueOnKey = 0x02000640;  // a Wait icon: a key press continues
constexpr uint16_t kPropContinuePlace = 6;
constexpr uint16_t kPropContinueLabel = 22;  // of the file's root icon
constexpr uint16_t kPropLabelCharSet = 23;
constexpr uint16_t kPropTargetObjects = 30;
constexpr int32_t kLayerProperty = 1044;
constexpr uint32_t kCheckedVariable = 8379;
constexpr int32_t kResponseSubtypeButton = 7;
constexpr uint16_t kMsgReadLabel = 60;
constexpr uint16_t kMsgPaintsItself = 49;
// A Continue button of a file without a default style: the native push button.
constexpr uint16_t kNativePushStyle = 9;
constexpr int32_t kStockLabelMinWidth = 80, kStockLabelMinHeight = 24;
constexpr plat::POINT kDefaultButtonCentre{72, 108};
constexpr plat::COLORREF kDottedGrey = 0x7F7F7F;

// Shared by all buttons. defaultIcon 0 means there is no default button.
struct ButtonModule {
  uint32_t defaultIcon = 0;
  uint16_t defaultSub = 0;
  // Set by a mouse down on an active button and cleared by the next mouse up. It doesn't record
  // which button was pressed.
  uint32_t pressed = 0;
  // Set when a button leaves force without being recomputed, so that RefreshDeferredButtons can
  // return at once when there is nothing to do.
  uint32_t deferred = 0;
};
ButtonModule g;

uint8_t* Bytes(DisplayObject* o) { return reinterpret_cast<uint8_t*>(o); }
uint16_t Flags(DisplayObject* o) { return LoadU16LE(Bytes(o) + kFlagsAt); }
void SetFlags(DisplayObject* o, uint16_t f) { StoreU16LE(Bytes(o) + kFlagsAt, f); }
bool Has(DisplayObject* o, uint16_t bit) { return (Flags(o) & bit) != 0; }
void SetFlag(DisplayObject* o, uint16_t bit, bool on) {
  SetFlags(o, static_cast<uint16_t>(on ? Flags(o) | bit : Flags(o) & ~bit));
}
int32_t State(DisplayObject* o) { return static_cast<int32_t>(LoadU32LE(Bytes(o) + kStateAt)); }
void SetState(DisplayObject* o, int32_t s) { StoreU32LE(Bytes(o) + kStateAt, static_cast<uint32_t>(s)); }
uint32_t StyleId(DisplayObject* o) { return LoadU32LE(Bytes(o) + kStyleAt); }
char* Label(DisplayObject* o) { return reinterpret_cast<char*>(Bytes(o) + kLabelAt); }

bool IsChecked(int32_t state) { return state >= kButtonUpChecked; }
bool IsDisabled(int32_t state) { return state == kButtonDisabled || state == kButtonDisabledChecked; }
// A checked state is its unchecked counterpart plus 4, so callers pass the unchecked one and get
// the variant that matches the button's checked flag.
int32_t Checked(DisplayObject* o, int32_t state) { return Has(o, kButtonChecked) ? state + 4 : state; }

struct Key {
  uint32_t icon = 0;
  uint16_t sub = 0;
};
Key KeyOf(const DisplayObject* o) {
  Key k;
  Display().IconObjectKeyOf(o, &k.icon, &k.sub);
  return k;
}
plat::RECT Bounds(const DisplayObject* o) {
  plat::RECT r;
  Display().DisplayObjectBounds(o, &r);
  return r;
}
uint16_t FileOf(uint32_t icon) { return static_cast<uint16_t>(icon >> 16); }

// May be null, which callers test. Word 1 carries the checked bit, which belongs to the icon and
// so outlives the button object.
uint16_t* ExecWords(uint32_t icon) { return IconExecFlags(NodeIndex(icon)); }

// Whether the button may react to the mouse. A response button with an update pending has already
// left force although it still looks usable, so it is refused until its state is recomputed.
bool Active(DisplayObject* o) {
  return !IsDisabled(State(o)) && !Has(o, kButtonHidden) && !(Has(o, kButtonOfResponse) && Has(o, kButtonUpdatePending));
}

// A see-through button shows what lies behind it, so its whole layer is queued; an opaque one
// queues only itself. With repaint the queue is painted before the call returns, which mouse
// feedback needs.
void Redraw(DisplayObject* o, bool repaint) {
  Display().SendDisplayMessage(o, Has(o, kButtonSeeThrough) ? kMsgQueueLayer : kMsgQueueOwn, nullptr);
  if (repaint) Display().RepaintNow();
}

// The answer depends on style and state as well as on the bounds, so test before changing the
// state.
bool HitTest(DisplayObject* o, int32_t x, int32_t y) {
  const plat::RECT face = Bounds(o);
  return Display().HitTestButton(StyleId(o), State(o), &face, plat::POINT{x, y}) != 0;
}

// A new state, with the sound of the state named (the entered one unless told) when it changed.
bool MoveTo(DisplayObject* o, int32_t state, int32_t soundOf = -1) {
  if (State(o) == state) return false;
  SetState(o, state);
  Display().PlayButtonStateSound(StyleId(o), soundOf < 0 ? state : soundOf);
  return true;
}

// True only when the button was not down already; callers use that to skip a redraw.
bool ShowButtonDown(DisplayObject* o) { return MoveTo(o, Checked(o, kButtonDown)); }

// Leaves the down state and says whether the state changed. With toggle set, a toggle button first
// flips its checked flag, so an unchecked one goes from down straight to an up-checked state. Pass
// toggle only for a completed click: a release outside must not flip anything.
bool ShowButtonUp(DisplayObject* o, bool toggle, bool pointerOver) {
  const Key k = KeyOf(o);
  if (Has(o, kButtonToggle) && toggle) {
    SetFlag(o, kButtonChecked, !Has(o, kButtonChecked));
    // The icon's word is changed along with the object's flag, because CreateButtonObject and
    // CopyCheckedFromIcon read the checked state back from there. The event is raised afterwards,
    // when both agree.
    if (uint16_t* w = ExecWords(k.icon))
      w[1] = static_cast<uint16_t>(Has(o, kButtonChecked) ? w[1] | kExecBChecked : w[1] & ~kExecBChecked);
    RaiseEvent(1, kCheckedVariable);
  }
  // The sound is the one of the plain up state even when the button enters an over state.
  if (Has(o, kButtonChecked))
    return MoveTo(o, Has(o, kButtonHasCheckedOver) ? kButtonOverChecked : kButtonUpChecked, kButtonUpChecked);
  return MoveTo(o, pointerOver && Has(o, kButtonHasOver) ? kButtonOver : kButtonUp, kButtonUp);
}

// Takes over a checked bit changed on the icon itself. Only the flag changes; UpdateButtonState
// must follow to bring the state number into line.
void CopyCheckedFromIcon(DisplayObject* o) {
  const uint16_t* w = ExecWords(KeyOf(o).icon);
  if (w) SetFlag(o, kButtonChecked, (w[1] & kExecBChecked) != 0);
}

// The recomputation of state and visibility; 1 when either changed.
int32_t UpdateButtonState(DisplayObject* o) {
  // Cleared first, so a button that comes back into force before the deferred pass is no longer
  // pending.
  SetFlag(o, kButtonUpdatePending, false);
  const uint16_t f = Flags(o);
  const int32_t was = State(o);
  int32_t state = was;
  const bool checked = (f & kButtonChecked) != 0;
  // Brings the state into the half that matches the flag: a down state with the checked flag newly
  // set becomes down + 4, and the reverse subtracts 4.
  if (IsChecked(state) != checked) state += checked ? 4 : -4;
  const bool wasHidden = (f & kButtonHidden) != 0;
  bool hidden = wasHidden;
  // A perpetual response counts as serving even out of force, but it must still be enabled.
  const bool serving = (f & kButtonInForce) || NodeGetAttr(KeyOf(o).icon, kAttrPerpetual);
  if ((f & kButtonEnabled) && serving) {
    if (state == kButtonDisabled) state = kButtonUp;
    else if (state == kButtonDisabledChecked) state = kButtonUpChecked;
    hidden = false;
  } else {
    // Without the show-disabled flag the button disappears. With it, the hidden flag is left as it
    // was.
    state = checked ? kButtonDisabledChecked : kButtonDisabled;
    if (!(f & kButtonShowDisabled)) hidden = true;
  }
  if (hidden == wasHidden && state == was) return 0;
  SetFlag(o, kButtonHidden, hidden);
  // A button that goes away queues its layer so that what lay beneath is painted. The new state is
  // not stored in this branch; Active and the drawing code look at the hidden flag by itself.
  if (hidden) {
    Display().SendDisplayMessage(o, kMsgQueueLayer, nullptr);
    return 1;
  }
  Display().ClearPendingTransition();
  SetState(o, state);
  Redraw(o, false);
  return 1;
}

// The display list stays locked while the callback runs; it is unlocked after.
template <typename F>
bool WithButton(uint32_t icon, int32_t sub, F f) {
  // A missing object is normal, since a response may have no button on screen; f is then not
  // called and the result is false.
  DisplayObject* o = Display().FindIconObject(icon, sub);
  if (!o) return false;
  f(o);
  Display().UnlockDisplayList();
  return true;
}

// Keeps a rectangle inside another, moving it (its top-left wins when it is too big).
void KeepInside(plat::RECT* r, const plat::RECT& bounds) {
  // The right and bottom edges are fitted first and the left and top last, so the latter win.
  // Within 0..100, a span 90..130 moves by -30 to 60..100, while 10..130 is too wide and ends as
  // 0..120.
  int32_t dx = 0, dy = 0;
  if (r->right > bounds.right) dx = bounds.right - r->right;
  if (r->left + dx < bounds.left) dx = bounds.left - r->left;
  if (r->bottom > bounds.bottom) dy = bounds.bottom - r->bottom;
  if (r->top + dy < bounds.top) dy = bounds.top - r->top;
  plat::OffsetRect(r, dx, dy);
}

uint32_t ResponseStyleId(uint32_t icon) {
  return MakeButtonStyleId(FileOf(icon), static_cast<uint16_t>(NodeGetAttr(icon, kAttrStyleIndex)));
}

// Index and file start as the native push style of the icon's own file and stay so unless the
// display service puts a default style in their place.
uint32_t ContinueStyleId(uint32_t icon) {
  uint16_t index = kNativePushStyle, file = FileOf(icon);
  Display().GetDefaultButtonStyle(FileOf(icon), &index, &file);
  return MakeButtonStyleId(file, index);
}

uint32_t StyleIdFor(uint32_t icon, int32_t sub) {
  return sub == kButtonSubResponse ? ResponseStyleId(icon) : ContinueStyleId(icon);
}

// Toggle, Mac margin and custom style from the style; the Over flags and see-through too when asked.
void TakeStyleFlags(uint16_t* f, uint32_t styleId) {
  // Flags that depend on the style are cleared first, so a style that can't be found leaves them
  // all off. The flags that don't come from the style are kept.
  ButtonStyle s;
  *f = static_cast<uint16_t>(*f & ~(kButtonToggle | kButtonMacMargin | kButtonCustomStyle | kButtonHasOver |
                                     kButtonHasCheckedOver | kButtonSeeThrough));
  if (!Display().GetButtonStyle(styleId, &s)) return;
  if (ButtonStyleIsToggle(s)) *f |= kButtonToggle;
  if (ButtonStyleIsMacPush(s)) *f |= kButtonMacMargin;
  bool over = false, checkedOver = false, seeThrough = false;
  if (ButtonStyleIsCustom(s)) {
    *f |= kButtonCustomStyle;
    // A custom style has an over state if that state brings an image of its own; the test below
    // adds styles whose over state has only its own label or sound. These flags decide whether
    // pointer movement changes the button at all.
    over = !StateBorrowsComponent(s, kButtonOver, kButtonImage);
    checkedOver = !StateBorrowsComponent(s, kButtonOverChecked, kButtonImage);
    seeThrough = ButtonStyleFlag80(s) != 0;
  } else {
    const int32_t look = Display().ResolveButtonLook(s.look);
    seeThrough = ButtonStyleIsStandard(s) && (look == 4 || look == 5);
  }
  over = over || !StateBorrowsComponent(s, kButtonOver, kButtonLabel) || StateHasComponent(s, kButtonOver, kButtonSound);
  checkedOver = checkedOver || !StateBorrowsComponent(s, kButtonOverChecked, kButtonLabel) ||
                StateHasComponent(s, kButtonOverChecked, kButtonSound);
  if (over) *f |= kButtonHasOver;
  if (checkedOver) *f |= kButtonHasCheckedOver;
  if (seeThrough) *f |= kButtonSeeThrough;
}

bool IsStandardStyle(uint32_t styleId) {
  ButtonStyle s;
  return Display().GetButtonStyle(styleId, &s) && ButtonStyleIsStandard(s);
}

// The place for a response button without a usable rectangle, centred on a fixed point. A label of
// 100 by 20 gives 108 by 26 and the rectangle 18, 95, 126, 121; as default button it grows to 110
// by 28. Short labels get the minimum of 80 by 24.
plat::RECT DefaultResponseRect(const char* label, bool isDefault) {
  int32_t w = 0, h = 0;
  Display().MeasureStockLabel(label, &w, &h);
  w = std::max(kStockLabelMinWidth, w + 8) + (isDefault ? 2 : 0);
  h = std::max(kStockLabelMinHeight, h + 6) + (isDefault ? 2 : 0);
  const int32_t left = kDefaultButtonCentre.x - w / 2, top = kDefaultButtonCentre.y - h / 2;
  return {left, top, left + w, top + h};
}

struct SameBounds {
  plat::RECT r;
  bool found = false;
};
// Returning 1 goes on to the next object, 0 ends the walk. Objects with another sub id than a
// response button's are passed over.
int32_t FindSameBounds(DisplayObject* o, void* context) {
  auto* w = static_cast<SameBounds*>(context);
  if (KeyOf(o).sub != kButtonSubResponse) return 1;
  const plat::RECT b = Bounds(o);
  if (!plat::EqualRect(&b, &w->r)) return 1;
  w->found = true;
  return 0;
}
// Only an identical rectangle counts as taken; overlapping is allowed, which is what lets
// PlaceContinueButton cascade in small steps.
bool BoundsTaken(const plat::RECT& r) {
  SameBounds w{r};
  Display().ForEachIconObject(FindSameBounds, &w);
  return w.found;
}

// Sets the answer to 1 when the pointer is over a visible button and updates the over look. A
// nonzero arg counts as not over, so the button falls back to its up state.
void PointerOver(DisplayObject* o, ObjectParams* p, int32_t* answer) {
  const bool hidden = Has(o, kButtonHidden);
  bool hit = false;
  if (p->arg == 0 && !hidden) {
    hit = HitTest(o, p->x, p->y);
    // All ones marks a hit without a cursor of its own; it is replaced below when the button has
    // one.
    if (hit) p->id = 0xFFFFFFFFu;
  }
  *answer = hit ? 1 : 0;
  const bool overStates = Has(o, kButtonHasOver | kButtonHasCheckedOver) && Active(o);
  const uint16_t cursorIndex = LoadU16LE(Bytes(o) + kCursorIndexAt);
  const bool cursor = cursorIndex != 0 && !IsDisabled(State(o)) && !hidden;
  if (!overStates && !cursor) return;
  bool changed = false;
  if (hit) {
    if (overStates) changed = MoveTo(o, Checked(o, kButtonOver));
    if (cursor) {
      const uint32_t custom = LoadU32LE(Bytes(o) + kCursorCustomAt);
      const uint16_t file = LoadU16LE(Bytes(o) + kCursorFileAt);
      // File in the high half, cursor in the low: file 2 and cursor id 5 give 0x00020005.
      p->id = uint32_t{file} << 16 | static_cast<uint16_t>(CursorIdFromIndex(custom, cursorIndex));
    }
  } else if (overStates) {
    changed = MoveTo(o, Checked(o, kButtonUp));
  }
  if (changed) Redraw(o, true);
}

// The button follows the pointer: down while it is inside, out of the down state once it leaves.
// The checked flag is not touched here; only the release may toggle it.
void DragMove(DisplayObject* o, ObjectParams* p) {
  if (!Active(o)) return;
  int32_t state;
  if (HitTest(o, p->x, p->y)) state = Checked(o, kButtonDown);
  else if (Has(o, kButtonChecked)) state = Has(o, kButtonHasCheckedOver) ? kButtonOverChecked : kButtonUpChecked;
  else state = Has(o, kButtonHasOver) ? kButtonOver : kButtonUp;
  if (MoveTo(o, state)) Redraw(o, true);
}

// Gives the object as it is after the message (a click may have erased it).
DisplayObject* MouseUp(DisplayObject* o, ObjectParams* p) {
  if (!g.pressed) return o;
  // Worked out before ShowButtonUp, because the hit test depends on the state that call changes.
  // The one result decides the toggle, the look and whether there is a click.
  const bool inside = !IsDisabled(State(o)) && !Has(o, kButtonHidden) && HitTest(o, p->x, p->y);
  if (ShowButtonUp(o, inside, inside)) Redraw(o, true);
  // The press is over before the click runs, since the click can start judging and other work that
  // may bring new mouse messages.
  g.pressed = 0;
  if (inside) o = OnButtonClicked(o);
  return o;
}

// Inactive buttons refuse the press, and since g.pressed then stays 0, the mouse up that follows
// is ignored too.
int32_t MouseDown(DisplayObject* o) {
  if (!Active(o)) return 0;
  ShowButtonDown(o);
  Redraw(o, true);
  g.pressed = 1;
  return 1;
}

void Draw(DisplayObject* o, plat::HDC dc) {
  const uint8_t flags = static_cast<uint8_t>(kDrawResolve | kDrawPictureRecord | (Has(o, kButtonDefault) ? kDrawDefault : 0));
  Display().DrawButtonObjectFace(o, dc, StyleId(o), Label(o), State(o), flags);
}

void ReadLabel(DisplayObject* o) {
  const Key k = KeyOf(o);
  GetButtonLabel(k.icon, k.sub, Label(o), kButtonLabelSize);
}

// Mouse messages that arrive while another one runs for the same object do nothing.
bool Enter(DisplayObject* o) {
  // The mark lies in the record, so it guards each object separately. Each successful Enter needs
  // a Leave, or the button stays deaf to the mouse.
  if (LoadU16LE(Bytes(o) + kNestingAt)) return false;
  StoreU16LE(Bytes(o) + kNestingAt, 1);
  return true;
}
// Null is allowed: MouseUp gives null when the click erased the button, and then there is no
// record left to unmark.
void Leave(DisplayObject* o) {
  if (o) StoreU16LE(Bytes(o) + kNestingAt, 0);
}

// Copies up to a zero byte, length or size - 1, whichever comes first, and ends the text itself.
// With size 8 and 20 bytes of text, 7 are copied. The length bound matters for property data,
// which need not end in a zero; size must be at least 1.
void CopyTrimmed(char* buffer, int32_t size, const char* text, size_t length) {
  const size_t n = std::min(strnlen(text, length), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
}

// Visits the direct children of the icon that are button responses; a is handed through unchanged.
void EachButtonResponse(uint32_t icon, void (*visit)(uint32_t response, uintptr_t a), uintptr_t a) {
  for (NodeId c = NodeFirstChild(icon); c; c = NodeNextSibling(c))
    if (NodeGetSubtype(c) == kResponseSubtypeButton) visit(c, a);
}

}  // namespace

// ---- labels and places -----------------------------------------------------------------------------------------

int32_t GetButtonLabel(uint32_t icon, int32_t subId, char* buffer, int32_t size) {
  // The result is the label's length in bytes, 0 for an unusable buffer. A response label comes
  // from its expression, or from the icon title when there is no such property; a Continue label
  // comes from the root icon of the file.
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  if (subId == kButtonSubResponse) {
    Value v;
    ClearValue(&v);
    // Only a missing property falls back to the title. Any other outcome uses the value, and if
    // that gives no text the label stays empty.
    if (EvaluateIconProperty(icon, kPropLabelExpression, &v, 0) != kErrNoProperty) {
      ConvertValue(&v, kValueString);
      if (const char* t = LockValueText(&v)) {
        CopyTrimmed(buffer, size, t, static_cast<size_t>(size));
        UnlockValueText(&v);
      }
      FreeValue(&v);
    } else {
      FreeValue(&v);
      NodeGetTitle(icon, buffer, size);
      StripEscapesAndComment(buffer);
    }
  } else {
    // Number 1 in the icon's file is its root, which holds one Continue label for the whole file.
    const NodeId root = MakeNodeId(FileOf(icon), 1);
    uint32_t length = 0;
    if (const uint8_t* text = NodeLock(root, kPropContinueLabel, &length)) {
      CopyTrimmed(buffer, size, reinterpret_cast<const char*>(text), length);
      NodeUnlock(root, kPropContinueLabel, 0);
    }
    uint32_t setLength = 0;
    const uint8_t* set = NodeLock(root, kPropLabelCharSet, &setLength);
    const bool fromSet2 = set && setLength >= 1 && set[0] == 2;
    if (set) NodeUnlock(root, kPropLabelCharSet, 0);
    // Done after the copy and in place, so only the buffer changes and never the stored property.
    if (fromSet2 && CharMapConvertsTitles()) CharMapConvertString(buffer, 2, 1);
  }
  return static_cast<int32_t>(std::strlen(buffer));
}

// Lays the button out round its label, starting from *r, and writes the result back to it.
void FitButtonToLabel(uint32_t icon, int32_t subId, plat::RECT* r, int32_t fit) {
  const uint32_t styleId = StyleIdFor(icon, subId);
  char label[kButtonLabelSize];
  GetButtonLabel(icon, subId, label, sizeof label);
  const plat::RECT old = *r;
  plat::RECT out;
  Display().LayoutButton(&out, styleId, label, r, fit);
  if (IsStandardStyle(styleId)) {
    // A standard style may grow but not shrink, each direction by itself. With an old width of
    // 100, a layout of 80 keeps the old left and right, while one of 120 takes the new ones.
    if (out.right - out.left <= old.right - old.left) {
      out.left = old.left;
      out.right = old.right;
    }
    if (out.bottom - out.top <= old.bottom - old.top) {
      out.top = old.top;
      out.bottom = old.bottom;
    }
  }
  *r = out;
}

// For a Continue button without a stored place. The first try is 4 right of and 24 below the
// window's corner, and each taken place moves it by 8 both ways. In a window of 640 by 480, a
// button of 80 by 24 goes from 4, 24 to 12, 32 and on down to 436, 456; the next step would pass
// the bottom edge, so it starts again at 8, 8.
void PlaceContinueButton(uint32_t icon, plat::RECT* r) {
  plat::RECT b{0, 0, 0, 0};
  FitButtonToLabel(icon, kButtonSubContinue, &b, 0);
  plat::RECT window;
  Display().GetPresentationRect(&window);
  plat::OffsetRect(&b, window.left + 4 - b.left, window.top + 24 - b.top);
  const plat::RECT first = b;
  // Down the diagonal, and once more from the corner: when every place of that round is taken the
  // button stays at the first.
  int32_t wraps = 0;
  while (BoundsTaken(b)) {
    plat::OffsetRect(&b, 8, 8);
    if (b.right > window.right || b.bottom > window.bottom) {
      if (++wraps > 1) {
        b = first;
        break;
      }
      plat::OffsetRect(&b, window.left + 8 - b.left, window.top + 8 - b.top);
    }
  }
  *r = b;
}

// Gives 0 when the icon has no usable place; the caller then chooses one or leaves the button
// where it is. out is written only on success and may be null.
int32_t GetButtonResponseRect(uint32_t icon, int32_t subId, plat::RECT* out) {
  plat::RECT r{0, 0, 0, 0};
  if (subId == kButtonSubResponse) {
    // A rectangle whose bottom is 0 counts as no place, which sends CreateButtonObject to its
    // default rectangle.
    if (!GetResponseArea(icon, &r) || r.bottom == 0) return 0;
    if (NodeKindValue(icon)) FitButtonToLabel(icon, subId, &r, 1);
  } else {
    uint32_t length = 0;
    const uint8_t* place = NodeLock(icon, kPropContinuePlace, &length);
    if (!place) return 0;
    // The length tells the form: 8 bytes are left, top, right and bottom, 4 bytes are only a
    // point, and any other length is refused. Coordinates are signed 16-bit, so the bytes F0 FF
    // mean -16.
    const bool isRect = length == 8, isPoint = length == 4;
    if (isRect) {
      r = {LoadI16LE(place), LoadI16LE(place + 2), LoadI16LE(place + 4), LoadI16LE(place + 6)};
    }
    // Read before the unlock, as the property's bytes may only be used while it is locked.
    const plat::POINT at{isPoint ? LoadI16LE(place) : 0, isPoint ? LoadI16LE(place + 2) : 0};
    NodeUnlock(icon, kPropContinuePlace, 0);
    if (!isRect && !isPoint) return 0;
    // A point gives only the top-left corner: the size comes from the label, and the result is
    // moved back inside the window. A stored rectangle is used exactly as it is.
    if (isPoint) {
      FitButtonToLabel(icon, subId, &r, 0);
      plat::OffsetRect(&r, at.x - r.left, at.y - r.top);
      plat::RECT window;
      Display().GetPresentationRect(&window);
      KeepInside(&r, window);
    }
  }
  if (out) *out = r;
  return 1;
}

// ---- creating and keeping buttons ------------------------------------------------------------------------------

uint32_t CreateButtonObject(uint32_t icon, int32_t subId, int32_t enabled) {
  if (subId != kButtonSubResponse && subId != kButtonSubContinue) return 0;
  if (!icon || Display().IconObjectExists(icon, subId)) return 0;
  uint8_t record[kRecordSize] = {};
  StoreU16LE(record + kObjSize, static_cast<uint16_t>(kRecordSize));
  uint16_t f = static_cast<uint16_t>(kButtonInForce | (enabled ? kButtonEnabled : 0));
  // A toggle button returns as it was left, since the icon keeps the checked bit while no object
  // exists.
  if (const uint16_t* w = ExecWords(icon); w && (w[1] & kExecBChecked)) f |= kButtonChecked;
  char* label = reinterpret_cast<char*>(record + kLabelAt);
  if (subId == kButtonSubResponse) {
    f |= kButtonOfResponse;
    if (NodeGetAttr(icon, kAttrShowDisabled)) f |= kButtonShowDisabled;
  }
  GetButtonLabel(icon, subId, label, kButtonLabelSize);

  const uint32_t styleId = StyleIdFor(icon, subId);
  if (subId == kButtonSubResponse) {
    // The first response button to ask becomes the default; later ones are created as ordinary
    // buttons until that one is erased or cleared.
    if (NodeGetAttr(icon, kAttrDefaultButton) && !g.defaultIcon) {
      f |= kButtonDefault;
      g.defaultIcon = icon;
      g.defaultSub = static_cast<uint16_t>(subId);
    }
  } else if (NodeGetType(icon) != kNodeWait || NodeGetAttr(icon, kAttrContinueOnKey)) {
    // A Continue button gets the default look, except on a Wait icon that a key press doesn't
    // continue. It is not entered in g here, so GetDefaultButton doesn't report it.
    f |= kButtonDefault;
  }
  TakeStyleFlags(&f, styleId);
  plat::RECT r;
  if (!GetButtonResponseRect(icon, subId, &r)) {
    // The label and the default flag must be settled by now, as the fallback rectangle is measured
    // from both.
    if (subId == kButtonSubResponse) r = DefaultResponseRect(label, (f & kButtonDefault) != 0);
    else PlaceContinueButton(icon, &r);
  }

  const int32_t layer = Display().GetIconLayer(NodeParent(icon), kLayerProperty);
  // Layers above 0 go with the objects, 0 and below with the background; RaiseResponseButtons
  // applies the same limit.
  const uint16_t paintClass = layer > 0 ? kObjClassObjects : kObjClassBackground;
  const bool checked = (f & kButtonChecked) != 0;
  int32_t state = checked ? kButtonUpChecked : kButtonUp;
  // Same rule as UpdateButtonState: a disabled button is hidden unless it shows its disabled look.
  // Continue buttons never get the show-disabled flag, so a disabled one starts hidden.
  if (!enabled) {
    state = checked ? kButtonDisabledChecked : kButtonDisabled;
    if (!(f & kButtonShowDisabled)) f |= kButtonHidden;
  }
  StoreU16LE(record + kFlagsAt, f);
  StoreU32LE(record + kStateAt, static_cast<uint32_t>(state));
  StoreU32LE(record + kStyleAt, styleId);
  const CursorRef cursor = Display().GetIconCursorRef(icon);
  StoreU32LE(record + kCursorCustomAt, cursor.custom);
  StoreU16LE(record + kCursorIndexAt, cursor.index);
  StoreU16LE(record + kCursorFileAt, cursor.file);
  Display().SetDisplayObjectBounds(AsObject(record), &r);
  Display().ClearPendingTransition();
  const uint32_t id = Display().CreateIconObject(record, ButtonObjectProc, icon, static_cast<uint16_t>(subId),
                                                 paintClass, layer);
  // The default place was claimed above, before the object existed. Without this a failed creation
  // would leave g naming a button that isn't there.
  if (!id && (f & kButtonDefault) && g.defaultIcon == icon) ClearDefaultButton();
  return id;
}

// While an update is pending only the flag changes, and the deferred pass takes it into account;
// recomputing here would end the delay early.
void SetButtonEnabled(uint32_t icon, int32_t on) {
  WithButton(icon, kButtonSubResponse, [on](DisplayObject* o) {
    SetFlag(o, kButtonEnabled, on != 0);
    if (!Has(o, kButtonUpdatePending)) UpdateButtonState(o);
  });
}

// Coming into force shows at once, leaving it is put off to RefreshDeferredButtons. A button that
// leaves and returns in between is therefore never drawn disabled or hidden, and until then Active
// refuses clicks on it. Gives 1 when the button exists.
int32_t SetButtonInForce(uint32_t icon, int32_t on) {
  return WithButton(icon, kButtonSubResponse, [on](DisplayObject* o) {
           SetFlag(o, kButtonInForce, on != 0);
           if (on) {
             UpdateButtonState(o);
           } else {
             SetFlag(o, kButtonUpdatePending, true);
             g.deferred = 1;
           }
         })
             ? 1
             : 0;
}

// For a checked or enabled setting changed from outside. The redraw is unconditional, so the
// button is queued even when its state number stayed the same.
void RefreshButtonState(uint32_t icon, int32_t subId) {
  WithButton(icon, subId, [](DisplayObject* o) {
    CopyCheckedFromIcon(o);
    UpdateButtonState(o);
    Redraw(o, false);
  });
}

// Reads state, place and label again for both kinds of button the icon may have; one that doesn't
// exist is skipped.
void RelayoutButton(uint32_t icon) {
  for (int32_t sub : {kButtonSubResponse, kButtonSubContinue}) {
    WithButton(icon, sub, [icon, sub](DisplayObject* o) {
      CopyCheckedFromIcon(o);
      UpdateButtonState(o);
      // Only the Continue style is looked up again, as it follows the file's default style.
      if (sub == kButtonSubContinue) StoreU32LE(Bytes(o) + kStyleAt, ContinueStyleId(icon));
      // Queued while the object still has its old bounds, so the area it leaves is painted too.
      // The button itself is queued again once its bounds and label are new.
      Display().SendDisplayMessage(o, kMsgQueueLayer, nullptr);
      ObjectParams p;
      if (GetButtonResponseRect(icon, sub, &p.rect)) Display().SendDisplayMessage(o, kMsgSetBounds, &p);
      ReadLabel(o);
      Display().SendDisplayMessage(o, kMsgQueueOwn, nullptr);
    });
  }
}

// Recomputes each button object, not only the pending ones; for the others UpdateButtonState
// normally finds nothing to change. Must run after SetButtonInForce has taken buttons out of
// force, or they stay on screen but dead.
void RefreshDeferredButtons() {
  if (!g.deferred) return;
  Display().ForEachIconObject(
      [](DisplayObject* o, void*) -> int32_t {
        if (Display().IconObjectKindOf(o) == ButtonObjectProc) UpdateButtonState(o);
        return 1;
      },
      nullptr);
  g.deferred = 0;
}

// Either pointer may be null. Both are left untouched when there is no default button.
int32_t GetDefaultButton(uint32_t* icon, int32_t* subId) {
  if (!g.defaultIcon) return 0;
  if (icon) *icon = g.defaultIcon;
  if (subId) *subId = g.defaultSub;
  return 1;
}

void ClearDefaultButton() {
  g.defaultIcon = 0;
  g.defaultSub = 0;
}

int32_t ButtonIsActive(uint32_t icon, int32_t subId) {
  bool active = false;
  WithButton(icon, subId, [&active](DisplayObject* o) { active = Active(o); });
  return active ? 1 : 0;
}

// Changes only the look, without a state sound. With normal 0 the button also stops taking clicks,
// because Active reads the same state.
void SetContinueButtonLook(uint32_t icon, int32_t normal) {
  WithButton(icon, kButtonSubContinue, [normal](DisplayObject* o) {
    const int32_t state = Checked(o, normal ? kButtonUp : kButtonDisabled);
    if (State(o) == state) return;
    SetState(o, state);
    Redraw(o, false);
  });
}

// ---- pressing --------------------------------------------------------------------------------------------------

DisplayObject* OnButtonClicked(DisplayObject* button) {
  // Id and key are taken first, since button may no longer exist after the actions below.
  const uint32_t id = Display().DisplayObjectId(button);
  const Key k = KeyOf(button);
  if (k.sub == kButtonSubContinue) {
    const uint32_t context = Engine().ContextIcon;
    // A Continue button acts only while its icon is the context icon; a click on one left over
    // from another icon does nothing. On a Wait icon the button and the countdown go only if the
    // wait was really released.
    if (k.icon == context && NodeGetType(k.icon) == kNodeWait) {
      if (ReleaseWaitingIcon(k.icon)) {
        Display().EraseIconObject(k.icon, kButtonSubContinue);
        Display().EraseIconObject(k.icon, kCountdownSubId);
      }
    } else if (k.icon == context) {
      EndPauseBeforeExit(1);
    }
  } else if (k.sub == kButtonSubResponse) {
    JudgeResponseAction(k.icon);
  }
  DisplayObject* again = Display().GetIconObjectById(id);
  // The caller's lock keeps the record where it is; the one taken here goes again.
  if (again) Display().UnlockDisplayList();
  return again;
}

// Plays a click without the mouse: down, a short hold, up, then the same action as a real click.
// It blocks for kButtonPressMs.
void PressButton(uint32_t icon, int32_t subId) {
  uint32_t id = 0;
  // Taken before the drawing, so the time to paint counts towards the hold. The unsigned
  // difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
  const uint32_t start = plat::GetTickCount();
  if (!WithButton(icon, subId, [&id](DisplayObject* o) {
        id = Display().DisplayObjectId(o);
        if (ShowButtonDown(o)) Redraw(o, false);
      }))
    return;
  Display().RepaintNow();
  while (plat::GetTickCount() - start < static_cast<uint32_t>(kButtonPressMs)) plat::Sleep(1);
  // The list was unlocked during the hold, so the object is looked up again by id and may be gone.
  // This lookup locks the list once more, and that lock also covers OnButtonClicked.
  DisplayObject* o = Display().GetIconObjectById(id);
  if (!o) return;
  if (ShowButtonUp(o, true, false)) {
    Redraw(o, true);
    OnButtonClicked(o);
  }
  Display().UnlockDisplayList();
}

// ---- highlights and layers ---------------------------------------------------------------------------------------

void InvertResponseHighlight(uint32_t icon, const plat::RECT* area) {
  const plat::HDC dc = Display().GetScreenDC();
  if (!dc) return;
  if (ResponseTypeOf(icon) == kResponseObject) {
    ForEachListedObject(icon, kPropTargetObjects, [dc](const IconObjectRef& target) {
      DisplayObject* o = Display().FindIconObject(target.icon, target.subId);
      if (!o) return true;
      ObjectParams p;
      p.dc = dc;
      Display().SendDisplayMessage(o, kMsgHighlight, &p);
      Display().UnlockDisplayList();
      return true;
    });
  } else {
    plat::RECT r{0, 0, 0, 0};
    if (area) r = *area;
    else GetResponseArea(icon, &r);
    // One pixel in from each side; a rectangle with nothing left after that is skipped.
    plat::InflateRect(&r, -1, -1);
    if (r.right > r.left && r.bottom > r.top) plat::InvertRect(dc, &r);
  }
  Display().ReleaseScreenDC(Display().PresentationWindowHandle, dc);
}

// Inverts, waits kButtonPressMs and inverts again. It blocks meanwhile, and the response's area
// must not change in between or the second call won't undo the first.
void FlashResponseArea(uint32_t icon) {
  InvertResponseHighlight(icon, nullptr);
  const uint32_t start = plat::GetTickCount();
  while (plat::GetTickCount() - start < static_cast<uint32_t>(kButtonPressMs)) plat::Sleep(1);
  InvertResponseHighlight(icon, nullptr);
}

// Sets each button's current layer on it again. The layer is read under the lock, but
// SetObjectLayer is called only after WithButton has released it.
void ResortResponseButtons(uint32_t icon) {
  EachButtonResponse(
      icon,
      [](uint32_t response, uintptr_t) {
        int32_t layer = 0;
        if (!WithButton(response, kButtonSubResponse,
                        [&layer](DisplayObject* o) { layer = Display().DisplayObjectLayer(o); }))
          return;
        Display().SetObjectLayer(response, kButtonSubResponse, layer, 1);
      },
      0);
}

// Sends the class to each response button that exists; it travels through the visitor's integer
// argument and is narrowed back to 16 bits.
void SetResponseButtonsDepth(uint32_t icon, uint16_t paintClass) {
  EachButtonResponse(
      icon,
      [](uint32_t response, uintptr_t cls) {
        WithButton(response, kButtonSubResponse, [cls](DisplayObject* o) {
          ObjectParams p;
          p.arg = static_cast<uint16_t>(cls);
          Display().SendDisplayMessage(o, kMsgSetClass, &p);
        });
      },
      paintClass);
}

// Chooses the class from the layer of the icon itself, the parent of the buttons, just as
// CreateButtonObject does through NodeParent.
void RaiseResponseButtons(uint32_t icon) {
  SetResponseButtonsDepth(icon, Display().GetIconLayer(icon, kLayerProperty) > 0 ? kObjClassObjects : kObjClassBackground);
}

// A one-pixel dotted outline, with both diagonals when cross is set. The null brush leaves the
// inside unpainted, and nothing is drawn when no pen can be made.
void DrawDottedFrame(plat::HDC dc, const plat::RECT& r, int32_t cross) {
  const int saved = plat::SaveDC(dc);
  const plat::HPEN pen = plat::CreatePen(plat::PS_DOT, 1, kDottedGrey);
  if (pen) {
    plat::SelectObject(dc, pen);
    plat::SelectObject(dc, plat::GetStockObject(plat::NULL_BRUSH));
    const int previous = plat::SetROP2(dc, plat::R2_COPYPEN);
    plat::Rectangle(dc, r.left, r.top, r.right, r.bottom);
    if (cross) {
      // Corner to corner of the outline, which covers left to right - 1 and top to bottom - 1.
      plat::MoveToEx(dc, r.left, r.top, nullptr);
      // LineTo leaves out its end point, so each diagonal aims one pixel past the corner. For 0,
      // 0, 10, 10 the first ends on 9, 9 and the second runs from 0, 9 to 9, 0.
      plat::LineTo(dc, r.right, r.bottom);
      plat::MoveToEx(dc, r.left, r.bottom - 1, nullptr);
      plat::LineTo(dc, r.right, r.top - 1);
    }
    // Stock objects go in first because a pen must not be deleted while it is selected. RestoreDC
    // then brings back what the caller had selected.
    plat::SelectObject(dc, plat::GetStockObject(plat::BLACK_PEN));
    plat::SelectObject(dc, plat::GetStockObject(plat::WHITE_BRUSH));
    plat::DeleteObject(pen);
    plat::SetROP2(dc, previous);
  }
  if (saved) plat::RestoreDC(dc, saved);
}

// ---- the object kinds ----------------------------------------------------------------------------------------------

int32_t ButtonObjectProc(DisplayObject* o, uint16_t message, void* parameter) {
  auto* p = static_cast<ObjectParams*>(parameter);
  switch (message) {
    case kMsgPaint:
      if (!Has(o, kButtonHidden) && p) Draw(o, p->dc);
      return 0;
    case kMsgReadLabel:
      ReadLabel(o);
      if (!Has(o, kButtonHidden) && p) Draw(o, p->dc);
      return 0;
    case kMsgHitTest:
      if (Has(o, kButtonHidden)) break;
      if (!p || !HitTest(o, p->x, p->y)) return 0;
      p->id = Display().DisplayObjectId(o);
      return -1;
    case kMsgMouseMoved:
    case kMsgMouseUp:
    case kMsgMouseDown:
    case kMsgPointOver: {
      if (!p || !Enter(o)) return 0;
      int32_t answer = 0;
      if (message == kMsgMouseMoved) DragMove(o, p);
      else if (message == kMsgMouseDown) answer = MouseDown(o);
      else if (message == kMsgPointOver) PointerOver(o, p, &answer);
      else o = MouseUp(o, p);
      Leave(o);
      return answer;
    }
    case kMsgQueueOwn:
      if (Has(o, kButtonHidden)) return 0;
      break;
    case kMsgSetBounds: {
      // A style with the margin keeps bounds 4 pixels larger on each side than the default handler
      // should see. They are shrunk for the call and grown again after it: if it leaves 20, 20,
      // 90, 40, the stored bounds become 16, 16, 94, 44.
      if (!Has(o, kButtonMacMargin)) break;
      plat::RECT b = Bounds(o);
      plat::InflateRect(&b, -4, -4);
      Display().SetDisplayObjectBounds(o, &b);
      const int32_t answer = Display().DisplayObjectDefaultProc(o, message, parameter);
      b = Bounds(o);
      plat::InflateRect(&b, 4, 4);
      Display().SetDisplayObjectBounds(o, &b);
      return answer;
    }
    case kMsgErase: {
      const Key k = KeyOf(o);
      if (Has(o, kButtonOfResponse)) RemoveTriggersOfKind(k.icon, 2);
      // Icon and sub id must both match, so erasing one button can't drop another's claim to be
      // the default.
      if (Has(o, kButtonDefault) && g.defaultIcon == k.icon && g.defaultSub == k.sub) ClearDefaultButton();
      break;
    }
    case kMsgRepaintsAlone:
      // A see-through button can't be repainted alone, because what lies behind it has to be
      // painted first.
      return Has(o, kButtonHidden) || Has(o, kButtonSeeThrough) ? 0 : 1;
    case kMsgPaintsItself:
      return 1;
    case kMsgRestoreState:
      // The default button is remembered in g, outside the record, so a restored button that
      // carries the flag has to enter itself again.
      if (Has(o, kButtonDefault)) {
        const Key k = KeyOf(o);
        g.defaultIcon = k.icon;
        g.defaultSub = k.sub;
      }
      break;
    default:
      break;
  }
  return Display().DisplayObjectDefaultProc(o, message, parameter);
}

// Adds nothing to the default handler, but objects are told apart by their procedure, so this
// gives outlines a kind that button code such as RefreshDeferredButtons passes over.
int32_t AreaOutlineProc(DisplayObject* o, uint16_t message, void* parameter) {
  return Display().DisplayObjectDefaultProc(o, message, parameter);
}

// Fills the link tables through which other modules reach the buttons; it must run before any of
// them calls these entries. The two lambdas only adapt results: an object id becomes 1 or 0, and
// SetButtonInForce's answer is dropped.
void InstallButtonServices() {
  ResponseLinks& r = ResponseLink();
  r.CreateResponseButton = [](uint32_t response, int32_t enabled) -> int32_t {
    return CreateButtonObject(response, kButtonSubResponse, enabled) ? 1 : 0;
  };
  r.SetButtonInForce = [](uint32_t response, int32_t on) { SetButtonInForce(response, on); };
  r.SetButtonEnabled = SetButtonEnabled;
  r.GetDefaultButton = GetDefaultButton;
  r.ButtonIsActive = ButtonIsActive;
  r.PressButton = PressButton;
  InputLinks& in = InputLink();
  in.PressButton = PressButton;
  in.FlashResponseArea = FlashResponseArea;
  in.InvertResponseHighlight = InvertResponseHighlight;
  in.RaiseResponseButtons = RaiseResponseButtons;
  Later().ClearDefaultButton = ClearDefaultButton;
  Engine().GetButtonResponseRect = GetButtonResponseRect;
  Engine().RefreshButtonState = RefreshButtonState;
}

// Forgets the default button, a press in progress and the deferred mark. Existing button objects
// are not touched.
void ResetButtonState() { g = ButtonModule{}; }
