/*
 * Runs the text field in which a learner types an entry: a text display object with added words
 * for its interaction, active state, marker, outline, end keys and line height. CreateEntryField
 * fills such a record and gives it to the display list with EntryFieldProc, which then handles
 * paint, mouse, key and focus messages and passes the rest to the base text procedure. Typing goes
 * through Character and Key, which lay the text out again, store it with the interaction and may
 * start judging. Outside callers name the interaction, and WithField finds its field and holds the
 * display list while they work on it.
 */
#include "engine/entryfield.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/key_w.h"
#include "base/mem32_w.h"
#include "base/node.h"
#include "base/set.h"
#include "base/str.h"
#include "base/str_w.h"
#include "display/dobject.h"
#include "display/services.h"
#include "engine/arearesp.h"
#include "engine/button.h"
#include "engine/exbrdata.h"
#include "engine/exjudge.h"
#include "engine/hotkeys.h"
#include "engine/iconcalc.h"
#include "engine/inputq.h"
#include "engine/kernel.h"
#include "engine/resplinks.h"
#include "engine/response.h"
#include "engine/services.h"
#include "expr/var.h"
#include "platform/input.h"
#include "platform/text.h"
#include "shell/services.h"
#include "text/services.h"
#include "text/textobject.h"

namespace {

constexpr int32_t kLayerProperty = 1044;
constexpr uint16_t kMsgKeyDown = kFocusMsgKeyDown;
constexpr uint16_t kMsgChar = kFocusMsgChar;
constexpr uint32_t kBackspace = 8;
constexpr uint32_t kTab = 9;
constexpr uint32_t kReturn = 13;
constexpr int32_t kRecordRoom = kEntryFieldSize + 174;

uint8_t* Bytes(DisplayObject* o) { return reinterpret_cast<uint8_t*>(o); }
// The field's own values are read by byte offset as little-endian 32-bit words, so the record's
// layout does not depend on how a compiler pads a structure.
uint32_t Word(DisplayObject* o, size_t at) { return LoadU32LE(Bytes(o) + at); }
void SetWord(DisplayObject* o, size_t at, uint32_t v) { StoreU32LE(Bytes(o) + at, v); }
bool Active(DisplayObject* o) { return Word(o, kEntryActive) != 0; }
uint32_t InteractionOf(DisplayObject* o) { return Word(o, kEntryInteraction); }
int32_t LineHeight(DisplayObject* o) { return static_cast<int32_t>(Word(o, kEntryLineHeight)); }
MemHandle EndKeys(DisplayObject* o) { return Word(o, kEntryEndKeys); }
EditRecord* Edit(DisplayObject* o) { return Display().TextObjectEdit(o); }
plat::RECT Box(DisplayObject* o) { return Display().GetObjectBounds(o); }

// A screen DC of the presentation window for a scope; 0 without the window.
class ScreenDC {
 public:
  // A DC passed in is borrowed and used as it is. One is fetched from the window only when none
  // was given, and get() may still give 0, which callers that draw must test.
  explicit ScreenDC(plat::HDC given = 0) : dc_(given) {
    if (dc_) return;
    window_ = Display().PresentationWindowHandle;
    if (window_) {
      dc_ = Display().GetScreenDC();
      owned_ = dc_ != 0;
    }
  }
  ~ScreenDC() {
    // Releases what the constructor fetched; a borrowed DC stays with the caller.
    if (owned_) Display().ReleaseScreenDC(window_, dc_);
  }
  // A copy would release the same DC twice.
  ScreenDC(const ScreenDC&) = delete;
  ScreenDC& operator=(const ScreenDC&) = delete;
  plat::HDC get() const { return dc_; }

 private:
  plat::HWND window_ = 0;
  plat::HDC dc_ = 0;
  bool owned_ = false;
};

// Runs f on the interaction's field while the display list holds it; false without a field.
template <typename F>
bool WithField(uint32_t interaction, F f) {
  // The object pointer is valid inside f alone, because the list is unlocked right after it. An
  // early return within f still reaches the unlock.
  if (!interaction) return false;
  DisplayObject* o = Display().FindIconObject(interaction, kSubIdEntryField);
  if (!o) return false;
  f(o);
  Display().UnlockDisplayList();
  return true;
}

// The box, widened for the marker when it shows, grown by one pixel.
plat::RECT FrameRect(DisplayObject* o) {
  plat::RECT r = Box(o);
  if (Word(o, kEntryMarker)) r.left -= kEntryMarkerWidth;
  return plat::RECT{r.left - 1, r.top - 1, r.right + 1, r.bottom + 1};
}

// Sign-extends the 16-bit value, so 0xFFFE is read as -2 and a box may begin left of or above the
// window.
int16_t StoredCoordinate(const uint8_t* p) { return static_cast<int16_t>(LoadU16LE(p)); }

// Four 16-bit values in the order left, top, right, bottom. A missing property or one shorter than
// 8 bytes gives the default box; a locked one is unlocked even when it was too short.
plat::RECT StoredBox(uint32_t interaction) {
  uint32_t length = 0;
  const uint8_t* p = NodeLock(interaction, kPropEntryBox, &length);
  plat::RECT r = kEntryDefaultBox;
  if (p && length >= 8)
    r = plat::RECT{StoredCoordinate(p), StoredCoordinate(p + 2), StoredCoordinate(p + 4), StoredCoordinate(p + 6)};
  if (p) NodeUnlock(interaction, kPropEntryBox, 0);
  return r;
}

// New bounds never leave the field lower than a line and two pixels, or narrower than the minimum.
plat::RECT FitBox(plat::RECT r, int32_t lineHeight) {
  // With a line height of 16, a box from 50 to 60 gets the bottom 68. The differences are taken in
  // 64 bits so that extreme coordinates do not overflow.
  if (int64_t{r.bottom} - r.top < int64_t{lineHeight} + 2) r.bottom = static_cast<int32_t>(int64_t{r.top} + lineHeight + 2);
  if (int64_t{r.right} - r.left < kEntryMinWidth) r.right = r.left + kEntryMinWidth;
  return r;
}

// The selection style's line; a new, empty record's style may name no size, and then its laid-out line is
// the measure.
int32_t MeasureLineHeight(EditRecord* edit, const plat::RECT& box) {
  EditFontRecord font;
  Text().EditSelectionStyle(edit, &font);
  int32_t h = Text().FontLineHeight(&font);
  // Laying out the empty text gives its bottom edge, so a box top of 40 and a bottom of 56 make a
  // line of 16. A result above kEditMaxChars is taken as unusable.
  if (h <= 1 && Text().EditTextLength(edit) == 0) {
    const int64_t laid = int64_t{Text().EditRecalcAndRedraw(edit, 0, nullptr, 1, 1, 0)} - box.top;
    if (laid > h && laid <= kEditMaxChars) h = static_cast<int32_t>(laid);
  }
  return h > 0 ? h : kEntryDefaultLineHeight;
}

// The end keys: the interaction's key list, or Return alone when it names none.
MemHandle BuildEndKeys(uint32_t interaction) {
  // The caller owns the set, and FreeEndKeys gives it back when the object goes. The answer is 0
  // when no set could be made.
  MemHandle set = SetNew();
  if (!set) return 0;
  AddResponseKeys(interaction, set);
  if (SetCount(set) == 0) LongSetAdd(set, kReturn);
  return set;
}

void FreeEndKeys(DisplayObject* o) {
  if (MemHandle set = EndKeys(o)) SetFree(set);
  // Cleared so that a second call finds no handle and frees nothing.
  SetWord(o, kEntryEndKeys, 0);
}

// The changed area goes to the list the field's draw mode calls for.
void QueueChanged(DisplayObject* o, EditRecord* edit, const plat::RECT& changed) {
  // An empty rectangle means that the layout changed nothing visible, so no redraw is queued.
  if (changed.left >= changed.right || changed.top >= changed.bottom) return;
  const uint16_t inset = Text().EditGetInset(edit);
  Display().QueueObjectArea(o, inset == 0 || inset == 4 ? 0 : 1, changed);
  Display().MarkDisplayChanged();
}

// Lays the text out and queues what changed; gives the text's bottom.
int32_t Relayout(DisplayObject* o, EditRecord* edit, plat::HDC dc) {
  // The DC may be 0, as it is when there is no presentation window.
  plat::RECT changed{0, 0, 0, 0};
  const int32_t bottom = Text().EditRecalcAndRedraw(edit, dc, &changed, 1, 0, 0);
  QueueChanged(o, edit, changed);
  return bottom;
}

std::string FieldText(EditRecord* edit) {
  const int32_t length = std::clamp(Text().EditTextLength(edit), 0, kEditMaxChars);
  // One extra zero byte keeps the buffer terminated even if the copy fills it. The text is then
  // cut to the copied length and again at the first zero, so strlen and size() agree for the
  // callers.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  const int32_t copied = Text().EditCopyTextToBuffer(edit, 0, length, text.data());
  text.resize(static_cast<size_t>(std::clamp(copied, 0, length)));
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Stores an empty text as well, but answers 1 only for one that holds something.
int32_t StoreFieldText(DisplayObject* o) {
  EditRecord* edit = Edit(o);
  if (!edit) return 0;
  const std::string text = FieldText(edit);
  // The copy lives only while it is stored.
  MemHandle copy = MemAlloc(static_cast<int32_t>(text.size() + 1), 0);
  if (!copy) return 0;
  SetWord(o, kEntryTextCopy, copy);
  char* bytes = static_cast<char*>(MemLock(copy));
  if (bytes) {
    std::memcpy(bytes, text.c_str(), text.size() + 1);
    SetIconEntryText(InteractionOf(o), bytes);
    MemUnlock(copy);
  }
  MemFree(copy);
  // The handle has just been freed, so the record must not keep it.
  SetWord(o, kEntryTextCopy, 0);
  return text.empty() ? 0 : 1;
}

// Key codes of the characters: a lower-case letter, forced to a capital.
uint32_t ForcedCapital(uint32_t c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// A lead byte typed in double-byte mode waits for its trail byte; the trail is never changed or counted.
struct PairState {
  // Set once a lead byte has been accepted; it makes the next byte bypass forced capitals, end
  // keys and the maximum.
  bool trailNext = false;
  bool dropTrail = false;  // the lead byte was refused: so is its trail
};
// One state serves whichever field receives characters. A new field and a pressed end key reset
// it, so half a pair cannot spill over into other input.
PairState g_pair;

// Answers 1 when the field used the character and 0 when it was refused or is not the field's
// business. Checks that need no layout come first; whether the text still fits is found by putting
// the character in and measuring.
int32_t Character(DisplayObject* o, ObjectParams* p) {
  if (!p || !p->ptr) return 0;
  const auto* event = static_cast<const InputEvent*>(p->ptr);
  EditRecord* edit = Edit(o);
  const uint32_t interaction = InteractionOf(o);
  if (!edit || !Active(o)) return 0;
  uint32_t c = event->character & 0xFF;
  const bool trail = g_pair.trailNext;
  const bool dropTrail = g_pair.dropTrail;
  // Taken over and cleared before the returns below, so that a flag affects a single following
  // character.
  g_pair = PairState{};
  if (dropTrail) return 0;
  // Trail bytes can have values in the lead-byte range, so the byte after a lead is not examined
  // as a new lead.
  const bool lead = !trail && DoubleByteFlag && plat::IsDBCSLeadByte(static_cast<plat::BYTE>(c));
  const int32_t maximum = GetIconPropertyInt(interaction, kPropEntryMaxChars, kEditMaxChars);
  // Capitals are forced before the end-key test, so a typed a is looked up as A. A trail byte is
  // spared: 0x61 turned into 0x41 would make the pair a different character.
  if (!trail && GetIconForceCaps(interaction)) c = ForcedCapital(c);
  if (!trail) {
    if (c == kTab) return 0;
    if (KeyInSet(c, EndKeys(o))) return 0;
  }
  const plat::RECT box = Box(o);
  const int32_t lineHeight = LineHeight(o);
  // Leaves room for a line and a half even in a low box: with top 100 and line height 16 the limit
  // is at least 124, so one line ending at 116 fits and a second ending at 132 does not.
  const int64_t limit = std::max<int64_t>(box.bottom, int64_t{box.top} + lineHeight + lineHeight / 2);
  ScreenDC dc(p->dc);

  int32_t start = 0, end = 0;
  Text().EditGetSelection(edit, &start, &end);
  // A selection lets the character through at the maximum, because typing replaces the selected
  // text. When a lead byte is refused, its trail must be dropped too, or it would be typed as a
  // character of its own.
  if (!trail && c != kBackspace && start == end && StrCharCount(FieldText(edit).c_str()) >= maximum) {
    g_pair.dropTrail = lead;
    return 0;
  }
  const int32_t taken = Text().EditCharInput(edit, dc.get(), c);
  if (!taken) {
    // A backspace that the edit record reports as not taken is still laid out, stored and answered
    // as used.
    if (c == kBackspace) {
      Relayout(o, edit, dc.get());
      StoreFieldText(o);
      return 1;
    }
    return 0;
  }
  if (lead) {
    // Nothing went in yet: the pair is judged when its trail byte comes.
    g_pair.trailNext = true;
    return 1;
  }
  plat::RECT changed{0, 0, 0, 0};
  const int32_t bottom = Text().EditRecalcAndRedraw(edit, dc.get(), &changed, 1, 0, 0);
  bool stayed = true;
  // The text has grown past the limit, so the character is taken back with a backspace. The areas
  // of both layouts are joined, since the first may already have changed the screen.
  if (c != kBackspace && bottom >= limit) {
    Text().EditKey(edit, dc.get(), kBackspace);
    plat::RECT again{0, 0, 0, 0};
    Text().EditRecalcAndRedraw(edit, dc.get(), &again, 1, 0, 0);
    plat::UnionRect(&changed, &changed, &again);
    stayed = false;
  }
  QueueChanged(o, edit, changed);
  // The field holds its earlier text again, so what was stored before still matches and needs no
  // new store.
  if (!stayed) return 0;
  // With a maximum of 5, the fifth character starts judging at once, without waiting for an end
  // key.
  if (c != kBackspace && NodeGetAttr(interaction, kAttrJudgeWhenFull) &&
      StrCharCount(FieldText(edit).c_str()) >= maximum) {
    JudgeTypedEntry();
    return 1;
  }
  StoreFieldText(o);
  return 1;
}

// An active field answers 1 even for keys it does nothing with; an inactive one answers 0.
int32_t Key(DisplayObject* o, ObjectParams* p) {
  if (!Active(o)) return 0;
  if (!p || !p->ptr) return 1;
  const auto* event = static_cast<const InputEvent*>(p->ptr);
  EditRecord* edit = Edit(o);
  const uint32_t key = event->code;
  if (edit) {
    ScreenDC dc(p->dc);
    // The edit record sees the key before the end-key test, so a key that both edits and ends has
    // its effect stored before judging.
    if (Text().EditKey(edit, dc.get(), key)) {
      Relayout(o, edit, dc.get());
      StoreFieldText(o);
    }
  }
  if (KeyInSet(key, EndKeys(o))) {
    // The key's own character event is not typed.
    InputEvent next;
    // The following event is put back when it is not a character, so that a click or another key
    // is not lost.
    if (TakeInputEvent(&next) && next.kind != kInputChar) PushBackInputEvent(&next);
    g_pair = PairState{};
    JudgeTypedEntry();
  }
  return 1;
}

void DrawMarkerAndOutline(DisplayObject* o, plat::HDC dc) {
  const plat::RECT box = Box(o);
  if (Word(o, kEntryMarker))
    Shell().DrawSymbol(dc, kEntryMarkerSymbol, 0, box.left, box.top + LineHeight(o) / 2);
  if (Word(o, kEntryOutline)) DrawDottedFrame(dc, plat::RECT{box.left - 1, box.top - 1, box.right + 1, box.bottom + 1}, 0);
}

void Paint(DisplayObject* o, ObjectParams* p) {
  // The base procedure paints the text first, so marker and outline are drawn over it.
  Display().TextObjectBaseProc(o, kMsgPaint, p);
  if (!p || !p->dc || !(p->arg & (kObjClassBackground | kObjClassObjects))) return;
  if (!Word(o, kEntryMarker) && !Word(o, kEntryOutline)) return;
  // The clipping set up for the frame must not outlast this call, so the DC's state is saved
  // before it and restored even when nothing was drawn.
  const int saved = plat::SaveDC(p->dc);
  if (Display().ClipToOwnList(o, FrameRect(o), p->dc)) DrawMarkerAndOutline(o, p->dc);
  plat::RestoreDC(p->dc, saved);
}

// An inactive field is tested against its edit frame here instead of by the base procedure. Right
// and bottom are excluded: in a frame from 10 to 110, x = 10 hits and x = 110 misses.
int32_t HitTest(DisplayObject* o, ObjectParams* p) {
  if (Active(o)) return Display().TextObjectBaseProc(o, kMsgHitTest, p);
  EditRecord* edit = Edit(o);
  if (!p || !edit) return 0;
  plat::RECT frame{0, 0, 0, 0};
  Text().EditFrameRect(edit, &frame);
  if (p->x < frame.left || p->x >= frame.right || p->y < frame.top || p->y >= frame.bottom) return 0;
  p->id = LoadU32LE(Bytes(o) + kObjId);
  return -1;
}

int32_t MouseDown(DisplayObject* o, ObjectParams* p) {
  EditRecord* edit = Edit(o);
  if (!Active(o) || !edit || !p) return 0;
  // The focus moves before the edit record sees the click. Without a DC the click still counts as
  // handled, though no caret or selection is placed.
  Display().SetFocusObject(InteractionOf(o), kSubIdEntryField);
  ScreenDC dc(p->dc);
  if (!dc.get()) return 1;
  // GetKeyState gives a negative value while the key is down.
  const int32_t shift = plat::GetKeyState(plat::VK_SHIFT) < 0 ? 1 : 0;
  Text().EditMouseDown(edit, dc.get(), p->x, p->y, shift, p->arg ? 1 : 0);
  return 1;
}

void SetActiveInScreenDC(DisplayObject* o, plat::HDC given, int32_t on) {
  EditRecord* edit = Edit(o);
  if (!edit) return;
  ScreenDC dc(given);
  if (dc.get()) Text().EditSetActive(edit, dc.get(), on);
}

// Moves the field to the interaction's layer of the moment.
void ApplyLayer(uint32_t interaction) {
  Display().SetObjectLayer(interaction, kSubIdEntryField, Display().GetIconLayer(interaction, kLayerProperty), 0);
}

// Starts from the interaction's stored text when it unpacks, and from a new record otherwise. The
// caller owns the result, which may be null.
EditRecord* MakeEditRecord(uint32_t interaction, const plat::RECT& box) {
  const plat::HWND window = Display().PresentationWindowHandle;
  const uint16_t file = NodeWorld(interaction);
  uint32_t length = 0;
  const uint8_t* stored = NodeLock(interaction, kPropEntryStoredText, &length);
  EditRecord* edit = nullptr;
  if (stored) {
    edit = Text().EditUnpack(stored, static_cast<int32_t>(length), file, window);
    NodeUnlock(interaction, kPropEntryStoredText, 0);
    if (edit) {
      // The unpacked record carries rectangles of its own; both are replaced by the box the field
      // has now.
      Text().EditSetDestRect(edit, &box);
      Text().EditSetViewRect(edit, &box);
    }
  }
  if (!edit) edit = Text().EditCreate(&box, &box, file, window);
  return edit;
}

uint32_t CurrentField() { return GetCurrentInteraction(); }

}  // namespace

// Stored edges serve as defaults for the calculated properties: a stored box from 50 to 250 offers
// 50 as x and 200 as width. The minimum width is applied before clamping, so the clamp works with
// the final width.
plat::RECT EntryFieldBox(uint32_t interaction) {
  const plat::RECT s = StoredBox(interaction);
  const int32_t x = AreaCoordinate(GetIconPropertyReal(interaction, kPropEntryX, s.left));
  const int32_t y = AreaCoordinate(GetIconPropertyReal(interaction, kPropEntryY, s.top));
  int32_t width = AreaCoordinate(GetIconPropertyReal(interaction, kPropEntryWidth, int64_t{s.right} - s.left));
  const int32_t height = AreaCoordinate(GetIconPropertyReal(interaction, kPropEntryHeight, int64_t{s.bottom} - s.top));
  if (width < kEntryMinWidth) width = kEntryMinWidth;
  return ClampResponseArea(x, y, width, height);
}

// The box is filled in even when the interaction has no field yet, which CreateEntryField relies
// on.
void UpdateEntryFieldRect(uint32_t interaction, plat::RECT* out) {
  const plat::RECT box = EntryFieldBox(interaction);
  if (out) *out = box;
  WithField(interaction, [&](DisplayObject* o) {
    const plat::RECT now = Box(o);
    if (now.left == box.left && now.top == box.top && now.right == box.right && now.bottom == box.bottom) return;
    // The old area is queued before the bounds change and the new one after it; otherwise the
    // field would leave its old picture behind.
    Display().SendDisplayMessage(o, kMsgQueueLayer, nullptr);
    ObjectParams p;
    p.rect = box;
    Display().SendDisplayMessage(o, kMsgSetBounds, &p);
    Display().SendDisplayMessage(o, kMsgQueueOwn, nullptr);
  });
}

void CreateEntryField(uint32_t interaction) {
  if (!interaction) return;
  plat::RECT box{};
  UpdateEntryFieldRect(interaction, &box);
  // A field that is still on screen is used again: its text is selected, so typing replaces it,
  // and it takes the focus.
  if (Display().IconObjectExists(interaction, kSubIdEntryField)) {
    ActivateEntryField(interaction, false, true);
    return;
  }
  EditRecord* edit = MakeEditRecord(interaction, box);
  if (!edit) return;
  // The line height can be measured only once the edit record exists, so the box is fitted
  // afterwards and both rectangles are set a second time.
  const int32_t lineHeight = MeasureLineHeight(edit, box);
  box = FitBox(box, lineHeight);
  Text().EditSetDestRect(edit, &box);
  Text().EditSetViewRect(edit, &box);

  // Zero-filled, so that words not set below, such as the text-copy handle, start at 0.
  std::vector<uint8_t> record(kRecordRoom, 0);
  StoreU16LE(record.data() + kObjSize, static_cast<uint16_t>(kEntryFieldSize));
  DisplayObject* o = AsObject(record.data());
  Display().SetObjectBounds(o, box);
  Display().SetTextObjectEdit(o, edit);
  SetWord(o, kTextIcon, interaction);
  SetWord(o, kEntryMarker, NodeGetAttr(interaction, kAttrEntryMarker) ? 1 : 0);
  // While the kernel is stopped the field appears inactive and with its dotted outline; otherwise
  // it is active and has none.
  const bool stopped = Engine().KernelStoppedFlag != 0;
  SetWord(o, kEntryActive, stopped ? 0 : 1);
  SetWord(o, kEntryOutline, stopped ? 1 : 0);
  SetWord(o, kEntryEndKeys, BuildEndKeys(interaction));
  SetWord(o, kEntryLineHeight, static_cast<uint32_t>(lineHeight));
  SetWord(o, kEntryInteraction, interaction);
  Text().EditRecalcAndRedraw(edit, 0, nullptr, 1, 1, 0);

  Display().ClearPendingTransition();
  const int32_t layer = Display().GetIconLayer(interaction, kLayerProperty);
  // From layer 1 upwards the field is painted with the objects, below that with the background.
  // Paint accepts either class.
  const uint16_t paintClass = layer >= 1 ? (kObjClassObjects | kObjClassScreen) : (kObjClassBackground | kObjClassScreen);
  const uint32_t id = Display().CreateIconObject(record.data(), EntryFieldProc, interaction,
                                                 static_cast<uint16_t>(kSubIdEntryField), paintClass, layer);
  if (!id) {
    // No object was made, so no free message will come for the end keys and the edit record; they
    // are released here.
    if (MemHandle set = Word(o, kEntryEndKeys)) SetFree(set);
    Text().EditFree(edit);
    return;
  }
  g_pair = PairState{};
  Display().SetFocusObject(interaction, kSubIdEntryField);
}

// Answers 0 when the interaction has no field. Layer, marker and focus are set after WithField has
// unlocked the list, as those steps look the field up themselves.
int32_t ActivateEntryField(uint32_t interaction, bool keepText, bool forceFocus) {
  bool marker = false;
  const bool found = WithField(interaction, [&](DisplayObject* o) {
    SetWord(o, kEntryActive, 1);
    // With the whole text selected, the first character typed replaces the previous entry.
    if (!keepText)
      if (EditRecord* edit = Edit(o)) Text().EditSetSelection(edit, 0, kEditMaxChars);
    marker = NodeGetAttr(interaction, kAttrEntryMarker) != 0;
  });
  if (!found) return 0;
  ApplyLayer(interaction);
  if (marker) SetEntryMarker(interaction, true);
  IconObjectRef focus{};
  Display().GetFocusObject(&focus);
  // Unless forced, the focus is taken only when nothing holds it, so another field being typed in
  // keeps it.
  if (forceFocus || (!focus.icon && !focus.subId)) Display().SetFocusObject(interaction, kSubIdEntryField);
  return 1;
}

int32_t DeactivateEntryField(uint32_t interaction) {
  bool had = false;
  const bool found = WithField(interaction, [&](DisplayObject* o) {
    // Cleared before the focus is given up, so a focus message arriving meanwhile cannot make the
    // field active again.
    SetWord(o, kEntryActive, 0);
    IconObjectRef focus{};
    Display().GetFocusObject(&focus);
    had = focus.icon == interaction && focus.subId == kSubIdEntryField;
  });
  if (!found) return 0;
  // Done between two lookups, when the list is unlocked. Another object's focus is left alone.
  if (had) Display().SetFocusObject(0, 0);
  WithField(interaction, [&](DisplayObject* o) {
    if (EditRecord* edit = Edit(o); edit && Text().EditGetInset(edit) != 0)
      Display().SendDisplayMessage(o, kMsgQueueLayer, nullptr);
  });
  return 1;
}

void SetEntryFieldActive(uint32_t interaction, bool on) {
  if (on) {
    // Switching on is ignored unless the kernel waits at this moment; switching off has no such
    // condition.
    if (Kernel().stepState == kStepWaiting) ActivateEntryField(interaction, true, true);
    return;
  }
  if (DeactivateEntryField(interaction)) ApplyLayer(interaction);
}

void SetEntryMarker(uint32_t interaction, bool on) {
  WithField(interaction, [&](DisplayObject* o) {
    // Returns when the state is already right, so repeated calls cause no redraw.
    if ((Word(o, kEntryMarker) != 0) == on) return;
    SetWord(o, kEntryMarker, on ? 1 : 0);
    const plat::RECT box = Box(o);
    // Queued for both directions, since hiding the marker needs its strip redrawn as much as
    // showing it does.
    Display().QueueObjectArea(o, 1, plat::RECT{box.left - kEntryMarkerWidth, box.top, box.left - 2, box.bottom});
    Display().MarkDisplayChanged();
  });
}

// A field left on screen after its interaction: no marker, a display of its own in the order of things
// shown (a new sequence number, erased with its range like any display) and drawn again.
void KeepEntryFieldShown(uint32_t interaction) {
  if (!Display().IconObjectExists(interaction, kSubIdEntryField)) return;
  SetEntryMarker(interaction, false);
  Display().SetIconObjectSequence(interaction, kSubIdEntryField, Display().NextSequenceNumber());
  Display().SetIconObjectAutoErase(interaction, kSubIdEntryField, 1);
  WithField(interaction, [](DisplayObject* o) { Display().SendDisplayMessage(o, kMsgQueueLayer, nullptr); });
  Display().MarkDisplayChanged();
}

void SetEntryFieldOutline(uint32_t interaction, bool on) {
  WithField(interaction, [&](DisplayObject* o) {
    SetWord(o, kEntryOutline, on ? 1 : 0);
    // The field's handler for this message queues the frame one pixel outside the box, which is
    // where the outline lies.
    Display().SendDisplayMessage(o, kMsgQueueLayer, nullptr);
  });
}

// Replaces the whole text, null counting as empty. The interaction's stored entry is not updated
// here; StoreEntryText does that.
void SetEntryText(uint32_t interaction, const char* text) {
  WithField(interaction, [&](DisplayObject* o) {
    EditRecord* edit = Edit(o);
    if (!edit) return;
    Text().EditSetSelection(edit, 0, kEditMaxChars);
    const std::string t = text ? text : "";
    Text().EditReplaceSelection(edit, t.c_str(), static_cast<int32_t>(t.size()));
    ScreenDC dc;
    Relayout(o, edit, dc.get());
    Display().MarkDisplayChanged();
  });
}

int32_t StoreEntryText(uint32_t interaction) {
  int32_t answer = 0;
  WithField(interaction, [&](DisplayObject* o) { answer = StoreFieldText(o); });
  return answer;
}

// Answers the full length even when the buffer is smaller: hello with size 4 copies at most 3
// bytes plus the zero and gives 5. A null buffer asks for the length alone.
int32_t GetEntryFieldText(uint32_t interaction, char* buffer, int32_t size) {
  if (buffer && size > 0) buffer[0] = 0;
  int32_t length = 0;
  WithField(interaction, [&](DisplayObject* o) {
    EditRecord* edit = Edit(o);
    if (!edit) return;
    const std::string text = FieldText(edit);
    length = static_cast<int32_t>(text.size());
    if (buffer && size > 0) {
      const int32_t n = StrClipLength(text.c_str(), size - 1);
      std::memcpy(buffer, text.data(), static_cast<size_t>(n));
      buffer[n] = 0;
    }
  });
  return length;
}

// The field's message procedure. Messages that are extended rather than replaced do their own part
// and then reach the base procedure, except where its result is needed first, as with the bounds.
int32_t EntryFieldProc(DisplayObject* o, uint16_t message, void* parameter) {
  auto* p = static_cast<ObjectParams*>(parameter);
  switch (message) {
    case kMsgPaint:
      Paint(o, p);
      return 0;
    case kMsgHitTest:
      return HitTest(o, p);
    case kMsgMouseMoved: {
      EditRecord* edit = Edit(o);
      ScreenDC dc(p ? p->dc : 0);
      // A move is treated as a drag of the selection that MouseDown began.
      if (edit && p && dc.get()) Text().EditMouseDrag(edit, dc.get(), p->x, p->y);
      return 1;
    }
    case kMsgMouseUp:
      SetActiveInScreenDC(o, p ? p->dc : 0, 1);
      return 1;
    case kMsgMouseDown:
      return MouseDown(o, p);
    case kMsgQueueOwn:
    case kMsgQueueLayer:
      // Queues the marker and outline margin, which lie outside the box, in addition to what the
      // base procedure queues.
      Display().QueueObjectArea(o, message == kMsgQueueOwn ? 0 : 1, FrameRect(o));
      return Display().TextObjectBaseProc(o, message, parameter);
    case kMsgSetBounds:
      // Fitted in the caller's parameters, so the base procedure receives the corrected box
      // whoever asked for the change.
      if (p) p->rect = FitBox(p->rect, LineHeight(o));
      return Display().TextObjectBaseProc(o, message, parameter);
    case kMsgFree:
      FreeEndKeys(o);
      return Display().TextObjectBaseProc(o, message, parameter);
    case kMsgGetBounds: {
      // The base procedure has to fill the rectangle before the frame can be joined to it.
      const int32_t answer = Display().TextObjectBaseProc(o, message, parameter);
      if (p) {
        const plat::RECT frame = FrameRect(o);
        plat::UnionRect(&p->rect, &p->rect, &frame);
      }
      return answer;
    }
    case kMsgErase:
      SetActiveInScreenDC(o, p ? p->dc : 0, 0);
      return Display().TextObjectBaseProc(o, message, parameter);
    case kMsgKeyDown:
      return Key(o, p);
    case kMsgFocus:
      // An inactive field refuses to gain the focus but still accepts losing it, so its caret
      // state can be switched off.
      if (!Active(o) && p && p->arg) return 0;
      SetActiveInScreenDC(o, p ? p->dc : 0, p && p->arg ? 1 : 0);
      return 1;
    case kMsgChar:
      return Character(o, p);
    case kMsgRestoreState: {
      FreeEndKeys(o);
      SetWord(o, kEntryEndKeys, BuildEndKeys(InteractionOf(o)));
      // This handle has meaning only while StoreFieldText runs, so a restored value is discarded.
      SetWord(o, kEntryTextCopy, 0);
      return Display().TextObjectBaseProc(o, message, parameter);
    }
    case kMsgSetClass:
      if (p) {
        // Works on a copy, so the base procedure still receives the caller's unchanged class. The
        // objects class alone gains the screen class, as in CreateEntryField.
        ObjectParams q = *p;
        if (q.arg == kObjClassObjects) q.arg = kObjClassObjects | kObjClassScreen;
        Display().ObjectDefaultProc(o, message, &q);
      }
      return Display().TextObjectBaseProc(o, message, parameter);
    default:
      return Display().TextObjectBaseProc(o, message, parameter);
  }
}

// Leaves the text untouched, so unlike cut and paste it needs no layout or store. Without a
// current field it does nothing.
int32_t TextCopySysFunc(int32_t, Value*) {
  WithField(CurrentField(), [](DisplayObject* o) {
    if (EditRecord* edit = Edit(o)) Text().EditCopyToClipboard(edit);
  });
  return 0;
}

namespace {
// A change of the current interaction's text: then the field is laid out and its text stored.
void ChangeCurrentField(void (*change)(EditRecord* edit)) {
  // Storing comes last, so the interaction receives the text as it stands after the change.
  WithField(CurrentField(), [change](DisplayObject* o) {
    EditRecord* edit = Edit(o);
    if (!edit) return;
    change(edit);
    ScreenDC dc;
    Relayout(o, edit, dc.get());
    Display().MarkDisplayChanged();
    StoreFieldText(o);
  });
}
}  // namespace

int32_t TextCutSysFunc(int32_t, Value*) {
  ChangeCurrentField([](EditRecord* edit) {
    // The copy must precede the deletion, which removes the selection it reads.
    Text().EditCopyToClipboard(edit);
    Text().EditDeleteSelection(edit);
  });
  return 0;
}

int32_t TextPasteSysFunc(int32_t, Value*) {
  ChangeCurrentField([](EditRecord* edit) { Text().EditPaste(edit); });
  return 0;
}

// Fills the tables through which response handling, judging and the text functions reach the
// field. The small wrappers turn integer flags into bool and drop answers that the table's callers
// do not receive.
void InstallEntryFieldServices() {
  ResponseLinks& l = ResponseLink();
  l.CreateEntryField = CreateEntryField;
  l.ActivateEntryField = [](uint32_t interaction, int32_t keepText, int32_t forceFocus) {
    ActivateEntryField(interaction, keepText != 0, forceFocus != 0);
  };
  l.DeactivateEntryField = [](uint32_t interaction) { DeactivateEntryField(interaction); };
  l.SetEntryMarker = [](uint32_t interaction, int32_t on) { SetEntryMarker(interaction, on != 0); };
  l.SetEntryText = SetEntryText;
  l.StoreEntryText = [](uint32_t interaction) { StoreEntryText(interaction); };
  l.GetEntryFieldText = GetEntryFieldText;
  l.UpdateEntryFieldRect = [](uint32_t interaction) { UpdateEntryFieldRect(interaction, nullptr); };
  l.SetEntryFieldActive = [](uint32_t interaction, int32_t on) { SetEntryFieldActive(interaction, on != 0); };
  l.KeepEntryFieldShown = KeepEntryFieldShown;
  l.SetEntryFieldSequence = [](uint32_t interaction, int32_t sequence) {
    Display().SetIconObjectSequence(interaction, kSubIdEntryField, sequence);
  };
  JudgingLinks& j = JudgingLinksTable();
  j.CommitEntryField = [](uint32_t interaction) { StoreEntryText(interaction); };
  // After a try that matched nothing the whole text is selected for the next.
  j.RearmEntryField = [](uint32_t interaction) { ActivateEntryField(interaction, false, true); };
  EngineServices& e = Engine();
  e.TextCopy = TextCopySysFunc;
  e.TextCut = TextCutSysFunc;
  e.TextPaste = TextPasteSysFunc;
}
