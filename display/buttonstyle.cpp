/*
 * Keeps button styles and works out from them what a button shows, how large it is, whether a
 * point hits it and which state the mouse puts it in. System styles sit as bytes in one shared
 * table, which InitSystemButtonStyles must build before a lookup can find them; other styles are
 * read from a piece's style block, and GetButtonStyle hides the difference. A state may borrow its
 * image, label or sound, so hit testing and sound playing resolve which state supplies the part.
 * Layout combines the parts that the states own. The rest converts byte order and registers
 * services.
 */
#include "display/buttonstyle.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/byteio.h"
#include "base/messag_w.h"
#include "base/node.h"
#include "base/record.h"
#include "base/swap.h"
#include "base/utils_w.h"
#include "display/buttondraw.h"
#include "display/pighit.h"
#include "display/services.h"
#include "engine/services.h"
#include "engine/soundicon.h"
#include "expr/fgroup.h"
#include "platform/gdi.h"
#include "platform/resource.h"
#include "text/styles.h"

namespace {

constexpr int32_t kSystemStyles = kFirstCustomButtonStyle;
constexpr uint16_t kHeaderTag = 1;
constexpr uint16_t kCurrentVersion = 6;
constexpr uint16_t kOldestReadVersion = 4;
constexpr uint16_t kDefaultStyleProperty = 59;
constexpr uint16_t kAlertDamaged = 117, kAlertOldData = 122;
constexpr int32_t kDamagedSize = 11, kDamagedHeader = 12;
constexpr uint16_t kStripFirst = 15, kStripLast = 23, kStripResourceBase = 200;
constexpr int16_t kStripWidth = 24, kStripHeight = 22;
constexpr uint32_t kStyleNameBase = 1136;
constexpr size_t kAuxHeadSize = 88, kAuxEntrySize = 10, kAuxEntries = 8;
// The piece's record-file slot, taken as the running piece's file while a piece is still opening.
constexpr uint16_t kPieceSlot = 1;

// Holds kSystemStyles serialised records; while it is null, lookups of system styles fail and
// StoreSystem does nothing.
uint8_t* g_system = nullptr;
char g_names[12][64] = {};

// Borrowed and own flags by component.
constexpr uint8_t kBorrowed[3] = {kStateImageBorrowed, kStateLabelBorrowed, kStateSoundBorrowed};
constexpr uint8_t kOwn[3] = {kStateOwnImage, kStateOwnLabel, kStateOwnSound};

// pushFlags is read only for push looks and box only for toggles, whose square face has that side.
struct StandardEntry {
  uint16_t look;
  bool toggle;
  uint8_t pushFlags;
  int16_t box;
  uint32_t name;  // 1136 + this
};
// The position is the style index, so the order must stay: GetDefaultButtonStyle falls back on 0
// (look 1) and 6 (look 3).
constexpr StandardEntry kStandard[12] = {
    {1, false, 0x0A, 0, 2},  {2, false, 0x02, 0, 1},  {7, true, 0, 13, 5},   {9, true, 0, 12, 4},
    {8, true, 0, 13, 8},     {10, true, 0, 12, 7},    {3, false, 0x0A, 0, 3}, {4, true, 0, 13, 6},
    {5, true, 0, 12, 9},     {6, false, 0x0A, 0, 10}, {11, true, 0, 13, 11},  {12, true, 0, 13, 12},
};

int NewShell() { return ButtonStyleLink().IsNewShell ? ButtonStyleLink().IsNewShell() : 0; }

int32_t ValidState(int32_t state) { return state >= 0 && state < kButtonStates ? state : 0; }

// Clears the borrowed bit as it sets the own bit, so that the component is not marked both ways.
void GiveOwn(ButtonStateRecord* r, int32_t component) {
  r->flags = static_cast<uint8_t>((r->flags & ~kBorrowed[component]) | kOwn[component]);
}

void GiveOwnLabel(ButtonStateRecord* r, uint8_t align, uint16_t textStyle) {
  GiveOwn(r, kButtonLabel);
  r->align = align;
  r->textStyle = textStyle ? textStyle : 1;
}

// All zero, every state but 0 borrowing its three components.
ButtonStyle BorrowingStyle(uint8_t flags) {
  ButtonStyle s;
  s.flags = flags;
  for (int32_t i = 1; i < kButtonStates; ++i)
    s.states[i].flags = kStateImageBorrowed | kStateSoundBorrowed | kStateLabelBorrowed;
  return s;
}

// Toggles own an image in every state, numbered like the state. Push looks own six: states 0, 2,
// 3, 4, 6 and 7 take images 0 to 5. States 1 and 5 go on borrowing, so ResolveStateComponent sends
// 1 to state 0 (image 0) and 5, as 1 borrows too, to state 4 (image 3). Only state 0 owns a label.
ButtonStyle BuildStandard(const StandardEntry& e, uint16_t textStyle) {
  if (e.toggle) {
    ButtonStyle s = BorrowingStyle(0x72);
    for (int32_t i = 0; i < kButtonStates; ++i) {
      GiveOwn(&s.states[i], kButtonImage);
      s.states[i].imageIndex = static_cast<uint8_t>(i);
    }
    GiveOwnLabel(&s.states[0], 1, textStyle);
    s.width = s.height = e.box;
    s.look = e.look;
    return s;
  }
  ButtonStyle s = BorrowingStyle(kStyleStandard);
  const int32_t owners[6] = {0, 2, 3, 4, 6, 7};
  for (int32_t k = 0; k < 6; ++k) {
    GiveOwn(&s.states[owners[k]], kButtonImage);
    s.states[owners[k]].imageIndex = static_cast<uint8_t>(k);
  }
  GiveOwnLabel(&s.states[0], 0, textStyle);
  s.look = e.look;
  // Replaces the flags BorrowingStyle set, so pushFlags must be complete in the table.
  s.flags = e.pushFlags;
  return s;
}

// The cells are not in state order: state 4 shows cell 2 and state 3 shows cell 3. State 7 reaches
// cell 3 by borrowing from state 3. Style 15 uses resource 215, style 23 resource 223.
ButtonStyle BuildStrip(uint16_t index) {
  ButtonStyle s = BorrowingStyle(kStyleStrip);
  const int32_t owners[4] = {0, 2, 4, 3};
  for (int32_t cell = 0; cell < 4; ++cell) {
    GiveOwn(&s.states[owners[cell]], kButtonImage);
    s.states[owners[cell]].imageIndex = static_cast<uint8_t>(cell);
  }
  s.look = static_cast<uint16_t>(kStripResourceBase + index);
  s.width = kStripWidth;
  s.height = kStripHeight;
  return s;
}

// The index is not checked. Callers pass 0 to 11 and 15 to 23, so the table must hold at least 24
// records.
void StoreSystem(int32_t index, const ButtonStyle& s) {
  if (g_system) ButtonStyleToBytes(s, g_system + static_cast<size_t>(index) * kButtonStyleSize);
}

void BuildStandardStyles(uint16_t textStyle) {
  for (int32_t i = 0; i < 12; ++i) {
    StoreSystem(i, BuildStandard(kStandard[i], textStyle));
    plat::LoadStringA(0, kStyleNameBase + kStandard[i].name, g_names[i], sizeof g_names[i]);
  }
}

RecordId StyleBlockRecord(uint16_t file) {
  const uint16_t number = file ? WorldHeaderWord(file, kButtonStyleBlockWord) : 0;
  return number ? MakeRecordId(file, number) : 0;
}

uint16_t RunningPieceFile() { return Engine().CurrentPieceFile ? Engine().CurrentPieceFile : kPieceSlot; }

// The label's text style as drawing and layout take it: 0 becomes the file's default style.
int32_t LabelTextStyle(int32_t textStyle, uint16_t file) {
  return textStyle == 0 && file ? StyleTableFileWord(file) : textStyle;
}

bool PointIn(const plat::RECT& r, plat::POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

plat::RECT CentredIn(const plat::RECT& outer, int32_t w, int32_t h) {
  const int32_t left = outer.left + (outer.right - outer.left - w) / 2;
  const int32_t top = outer.top + (outer.bottom - outer.top - h) / 2;
  return {left, top, left + w, top + h};
}

void Offset(plat::RECT* r, int32_t dx, int32_t dy) {
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
}

// Grows a side pair symmetrically to at least the size.
void Widen(int32_t* low, int32_t* high, int32_t size) {
  // The odd pixel goes to the high side: 10..14 widened to 9 has d = 5 and becomes 8..17.
  const int32_t d = size - (*high - *low);
  if (d <= 0) return;
  *low -= d / 2;
  *high += d - d / 2;
}

// The first rectangle that is not empty replaces total; joining it to the initial zero rectangle
// would pull the union to 0, 0.
void UnionInto(plat::RECT* total, const plat::RECT& r, bool* any) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  if (!*any) {
    *total = r;
    *any = true;
    return;
  }
  total->left = std::min(total->left, r.left);
  total->top = std::min(total->top, r.top);
  total->right = std::max(total->right, r.right);
  total->bottom = std::max(total->bottom, r.bottom);
}

// The stored sound's chunk list: a LongIdSet {i16 count, i16, count u32 ids} whose entry 1 names the file
// and whose later entries are the sound's chunks; a list without a chunk is no sound.
MemHandle StateSoundChunks(RecordId block, uint16_t tag, uint16_t file) {
  MemHandle list = fg_get_hand_g(block, tag);
  if (!list) return 0;
  auto* p = static_cast<uint8_t*>(MemLock(list));
  const size_t size = MemSize(list);
  const int32_t count = p && size >= 4 ? LoadI16LE(p) : 0;
  // count includes entry 1, so a single chunk needs count 2 and 4 + 4 * 2 = 12 bytes. Testing
  // count first keeps a negative one out of the unsigned product.
  const bool fits = p && count >= 2 && 4 + 4 * static_cast<size_t>(count) <= size;
  // Only the upper half changes: with file 5, a stored 0x00020007 becomes 0x00050007.
  if (fits) StoreU32LE(p + 4, uint32_t{file} << 16 | (LoadU32LE(p + 4) & 0xFFFF));
  MemUnlock(list);
  if (!fits) {
    MemFree(list);
    return 0;
  }
  // The list is unlocked by now and belongs to the caller, who must free it or hand it on.
  return list;
}

void SwapU16At(uint8_t* p) { SwapU16InPlace(p); }
void SwapU32At(uint8_t* p) { SwapU32InPlace(p); }

}  // namespace

// ---- the stored form ----------------------------------------------------------------------------------------

void ButtonStyleFromBytes(const uint8_t* b, ButtonStyle* out) {
  // The offsets must match ButtonStyleToBytes: a 10-byte head, then one state every
  // kButtonStateSize bytes. No length is passed, so the caller must supply kButtonStyleSize bytes.
  ButtonStyle s;
  s.flags = b[0];
  s.reserved = b[1];
  s.width = LoadI16LE(b + 2);
  s.height = LoadI16LE(b + 4);
  s.look = LoadU16LE(b + 6);
  s.soundRecord = LoadU16LE(b + 8);
  for (int32_t i = 0; i < kButtonStates; ++i) {
    const uint8_t* r = b + 10 + static_cast<size_t>(i) * kButtonStateSize;
    ButtonStateRecord& st = s.states[i];
    st.flags = r[0];
    st.imageIndex = r[1];
    st.align = r[2];
    st.reserved = r[3];
    st.labelLeft = LoadI16LE(r + 4);
    st.labelTop = LoadI16LE(r + 6);
    st.labelRight = LoadI16LE(r + 8);
    st.labelBottom = LoadI16LE(r + 10);
    st.imageX = LoadI16LE(r + 12);
    st.imageY = LoadI16LE(r + 14);
    st.textStyle = LoadU16LE(r + 16);
  }
  *out = s;
}

// Signed fields pass through uint16_t with their bits unchanged, so -4 is stored as 0xFFFC and
// loads as -4 again.
void ButtonStyleToBytes(const ButtonStyle& s, uint8_t* b) {
  b[0] = s.flags;
  b[1] = s.reserved;
  StoreU16LE(b + 2, static_cast<uint16_t>(s.width));
  StoreU16LE(b + 4, static_cast<uint16_t>(s.height));
  StoreU16LE(b + 6, s.look);
  StoreU16LE(b + 8, s.soundRecord);
  for (int32_t i = 0; i < kButtonStates; ++i) {
    uint8_t* r = b + 10 + static_cast<size_t>(i) * kButtonStateSize;
    const ButtonStateRecord& st = s.states[i];
    r[0] = st.flags;
    r[1] = st.imageIndex;
    r[2] = st.align;
    r[3] = st.reserved;
    StoreU16LE(r + 4, static_cast<uint16_t>(st.labelLeft));
    StoreU16LE(r + 6, static_cast<uint16_t>(st.labelTop));
    StoreU16LE(r + 8, static_cast<uint16_t>(st.labelRight));
    StoreU16LE(r + 10, static_cast<uint16_t>(st.labelBottom));
    StoreU16LE(r + 12, static_cast<uint16_t>(st.imageX));
    StoreU16LE(r + 14, static_cast<uint16_t>(st.imageY));
    StoreU16LE(r + 16, st.textStyle);
  }
}

// ---- the system styles ---------------------------------------------------------------------------------------

int32_t InitSystemButtonStyles() {
  if (!g_system) {
    g_system = new (std::nothrow) uint8_t[static_cast<size_t>(kSystemStyles) * kButtonStyleSize];
    if (!g_system) return 0;
  }
  // Indices that get no style, such as 12 to 14, stay all zero. A repeated call reuses the block
  // and rebuilds it in place.
  std::memset(g_system, 0, static_cast<size_t>(kSystemStyles) * kButtonStyleSize);
  for (uint16_t i = kStripFirst; i <= kStripLast; ++i) StoreSystem(i, BuildStrip(i));
  // Until a piece's file opens the standard styles label in style 1, so that none is ever empty.
  BuildStandardStyles(1);
  return 1;
}

void FreeSystemButtonStyles() {
  delete[] g_system;
  g_system = nullptr;
}

// The standard styles are shared, so only the running piece's file sets their label style; another
// file leaves them alone. A nonzero cleared skips the version check, and the result is 1 even if
// that check raised its alert.
int32_t LoadSystemButtonStyles(uint16_t file, int32_t cleared) {
  if (!cleared) CheckButtonDataVersion(file);
  if (file == RunningPieceFile()) BuildStandardStyles(StyleTableFileWord(file));
  return 1;
}

// The pointer leads into the shared table: FreeSystemButtonStyles makes it invalid, and a rebuild
// changes the bytes under it.
const uint8_t* SystemButtonStyleBytes(int32_t index) {
  if (!g_system || index < 0 || index >= kSystemStyles) return nullptr;
  return g_system + static_cast<size_t>(index) * kButtonStyleSize;
}

const char* SystemButtonStyleName(int32_t index) { return index >= 0 && index < 12 ? g_names[index] : ""; }

// A file without a style block or header counts as version 6, so it raises no alert. A header of
// exactly two bytes means version 1 whatever it holds; a longer one gives its first word.
int32_t GetButtonDataVersion(uint16_t file) {
  const RecordId block = StyleBlockRecord(file);
  const int32_t length = block ? RecPropLength(block, kHeaderTag) : 0;
  if (length < 2) return kCurrentVersion;
  if (length == 2) return 1;
  std::vector<uint8_t> header(static_cast<size_t>(length));
  fg_get_block(block, kHeaderTag, header.data(), length);
  return LoadU16LE(header.data());
}

void CheckButtonDataVersion(uint16_t file) {
  if (GetButtonDataVersion(file) < kOldestReadVersion) ShowAlert(kAlertOldData, 1);
}

// ---- records -------------------------------------------------------------------------------------------------

int32_t GetButtonStyle(ButtonStyleId id, ButtonStyle* out) {
  // On both paths out may be null, which makes this a test for existence, and a failure leaves it
  // untouched.
  if (IsSystemButtonStyle(id)) {
    const uint8_t* bytes = SystemButtonStyleBytes(ButtonStyleIndex(id));
    if (!bytes) return 0;
    if (out) ButtonStyleFromBytes(bytes, out);
    return 1;
  }
  const RecordId block = StyleBlockRecord(ButtonStyleFile(id));
  if (!block) return 0;
  int32_t length = 0;
  void* p = RecPropLock(block, ButtonStyleIndex(id), &length);
  if (!p) return 0;
  // A record of any other length counts as missing, because decoding reads fixed offsets. The
  // unlock below is reached either way.
  const bool whole = length == static_cast<int32_t>(kButtonStyleSize);
  if (whole && out) ButtonStyleFromBytes(static_cast<const uint8_t*>(p), out);
  RecPropUnlock(block, ButtonStyleIndex(id), 0, p);
  return whole ? 1 : 0;
}

int32_t ButtonStyleExists(ButtonStyleId id) { return GetButtonStyle(id, nullptr); }

int32_t GetDefaultButtonStyle(uint16_t file, uint16_t* index, uint16_t* styleFile) {
  const NodeId root = MakeNodeId(file, 1);
  uint32_t length = 0;
  const uint8_t* p = NodeLock(root, kDefaultStyleProperty, &length);
  if (!p) return 0;
  // Copies the value out before the unlock ends the use of p; a property shorter than four bytes
  // leaves the rest zero.
  uint8_t stored[4] = {};
  std::memcpy(stored, p, std::min<uint32_t>(length, 4));
  NodeUnlock(root, kDefaultStyleProperty, 0);
  if (length == 0) return 0;
  uint16_t i = LoadU16LE(stored);
  // An index whose style is gone is replaced by a push style and written back, so the next call
  // finds a valid one. Only the first word changes; the second keeps what was stored.
  if (!ButtonStyleExists(MakeButtonStyleId(file, i))) {
    i = NewShell() ? 6 : 0;
    StoreU16LE(stored, i);
    NodeSetPropData(root, kDefaultStyleProperty, stored, sizeof stored);
  }
  if (index) *index = i;
  if (styleFile) *styleFile = file;
  // The length found doubles as the success value, since an empty property has already returned 0.
  return static_cast<int32_t>(length);
}

// Turns the three native looks into fixed ones by shell: 11 becomes 4 under the new shell and 7
// under the old.
int32_t ResolveButtonLook(int32_t look) {
  switch (look) {
    case 6: return NewShell() ? 3 : 1;
    case 11: return NewShell() ? 4 : 7;
    case 12: return NewShell() ? 5 : 8;
    default: return look;
  }
}

// A custom style's look is a picture's record number, which could also be 4 or 5, so the look
// counts only for standard styles.
int32_t ButtonStyleIsWin95Check(const ButtonStyle& s) {
  const int32_t look = ResolveButtonLook(s.look);
  return ButtonStyleIsStandard(s) && (look == 4 || look == 5) ? 1 : 0;
}

// States 5 to 7 try their unchecked twin, then state 4, then state 0: when 6 and 2 borrow but 4
// does not, 6 gives 4. States 1 to 4 go straight to 0. State 0 is returned without a look at its
// flags, so callers must still test that the component is there.
int32_t ResolveStateComponent(const ButtonStyle& s, int32_t state, int32_t component) {
  state = ValidState(state);
  if (!StateBorrowsComponent(s, state, component)) return state;
  if (state <= 4) return 0;
  const int32_t first = state - 4;  // 5 through 1, 6 through 2, 7 through 3
  if (!StateBorrowsComponent(s, first, component)) return first;
  if (!StateBorrowsComponent(s, 4, component)) return 4;
  return 0;
}

// Each component is resolved by itself, so one result may join the image of state 2 to the label
// of state 0. With resolve 0 the state's own record is read, and a part it does not own is
// reported as absent.
ButtonStateParts GetStateParts(const ButtonStyle& s, int32_t state, int32_t resolve) {
  state = ValidState(state);
  const int32_t imageState = resolve ? ResolveStateComponent(s, state, kButtonImage) : state;
  const int32_t labelState = resolve ? ResolveStateComponent(s, state, kButtonLabel) : state;
  const int32_t soundState = resolve ? ResolveStateComponent(s, state, kButtonSound) : state;
  const ButtonStateRecord& image = s.states[imageState];
  const ButtonStateRecord& label = s.states[labelState];
  ButtonStateParts p;
  p.imageIndex = image.imageIndex;
  p.hasImage = (image.flags & kStateOwnImage) ? 1 : 0;
  p.image = {image.imageX, image.imageY};
  p.hasLabel = (label.flags & kStateOwnLabel) ? 1 : 0;
  p.viewerText = (label.flags & kStateViewerText) ? 1 : 0;
  p.textStyle = label.textStyle;
  p.label = {label.labelLeft, label.labelTop, label.labelRight, label.labelBottom};
  p.align = label.align;
  p.hasSound = (s.states[soundState].flags & kStateOwnSound) ? 1 : 0;
  return p;
}

// Gives the shift that brings the smallest owned coordinate to 0 on each axis: an image at x = -5
// and a label at x = 3 give x = 5. Borrowing states are passed over, as their coordinates are not
// used.
plat::POINT ButtonContentOrigin(const ButtonStyle& s) {
  bool any = false;
  int32_t x = 0, y = 0;
  auto take = [&](int32_t px, int32_t py) {
    x = any ? std::min(x, px) : px;
    y = any ? std::min(y, py) : py;
    any = true;
  };
  for (const ButtonStateRecord& st : s.states) {
    if (st.flags & kStateOwnImage) take(st.imageX, st.imageY);
    if (st.flags & kStateOwnLabel) take(st.labelLeft, st.labelTop);
  }
  return any ? plat::POINT{-x, -y} : plat::POINT{0, 0};
}

// Cells are stacked with one spare row, after the first only: at height 22, cell 0 covers 0..22,
// cell 1 23..45 and cell 2 45..67.
plat::RECT ButtonImageCell(const ButtonStyle& s, int32_t imageIndex) {
  const int32_t down = imageIndex > 0 ? 1 : 0;
  return {0, s.height * imageIndex + down, s.width, s.height * (imageIndex + 1) + down};
}

// The cell is in picture coordinates and depends on the state; the origin is the same for the
// whole style.
int32_t GetButtonStateRects(ButtonStyleId id, int32_t state, uint8_t flags, plat::RECT* cell, plat::POINT* origin) {
  ButtonStyle s;
  if (!GetButtonStyle(id, &s)) return 0;
  const ButtonStateParts parts = GetStateParts(s, state, flags & kDrawResolve);
  if (cell) *cell = ButtonImageCell(s, parts.imageIndex);
  if (origin) *origin = ButtonContentOrigin(s);
  return 1;
}

// ---- layout -------------------------------------------------------------------------------------------------

void LayoutButtonParts(const ButtonStyle& s, uint8_t drawFlags, int32_t macPush, const plat::RECT& requested,
                       const ButtonStateParts& parts, plat::POINT origin, const ButtonLabelSizes& sizes,
                       plat::RECT* faceOut, plat::RECT* labelOut) {
  const plat::SIZE label = parts.hasLabel ? sizes.label : plat::SIZE{0, 0};
  const plat::SIZE space = parts.hasLabel ? sizes.space : plat::SIZE{0, 0};
  plat::RECT face = requested;
  if (drawFlags & (kDrawAutoSize | kDrawAutoSizeNoOrigin)) {
    if (ButtonStyleIsCustom(s)) {
      face = CentredIn(requested, s.width, s.height);
    } else if (parts.hasLabel) {
      // The margin is six spaces across and one and a half space heights down, with 32 by 20 as
      // the least: a 50 by 10 label and a 4 by 10 space give 74 by 25.
      face = CentredIn(requested, std::max(6 * space.cx + label.cx, 32), std::max(label.cy + (3 * space.cy) / 2, 20));
    } else {
      face = CentredIn(requested, 32, 20);
    }
    if (macPush) {
      face.left -= 4;
      face.top -= 4;
      face.right += 4;
      face.bottom += 4;
    }
  }
  plat::RECT rect{0, 0, 0, 0};
  if (s.flags & kStyleLabelRight) {
    // The label gets what the box and one space leave: in a face 0..100 with a 13 wide box and a 4
    // wide space it has 17..100. The face then shrinks to 0..13 but keeps its height.
    const int32_t w = face.right - face.left - space.cx - s.width;
    rect = CentredIn(face, w, label.cy);
    Offset(&rect, face.left + space.cx + s.width - rect.left, 0);
    face.right = face.left + s.width;
  } else if (s.flags & kStyleStandard) {
    rect = CentredIn(face, face.right - face.left - 2 * space.cx, label.cy);
  } else {
    // A custom face takes the size of its picture cell, whatever size was requested.
    face = {face.left, face.top, face.left + s.width, face.top + s.height};
    // A label place without width means none is stored, and the text is centred on the cell. A
    // stored place is relative to the cell and grows when the text needs more room.
    if (parts.label.right == parts.label.left) {
      rect = CentredIn(face, label.cx, label.cy);
    } else {
      rect = parts.label;
      Offset(&rect, face.left, face.top);
      Widen(&rect.left, &rect.right, label.cx);
      Widen(&rect.top, &rect.bottom, label.cy);
    }
    // With this flag the label place is not shifted and the face moves by its image offset alone;
    // otherwise the origin moves both, which keeps them in step.
    if (drawFlags & kDrawAutoSizeNoOrigin) {
      Offset(&face, parts.image.x, parts.image.y);
    } else {
      Offset(&face, parts.image.x + origin.x, parts.image.y + origin.y);
      Offset(&rect, origin.x, origin.y);
    }
  }
  // The vertical position is centred for every align value; align only chooses left (1), right (2)
  // or centre.
  const int32_t top = rect.top + (rect.bottom - rect.top - label.cy) / 2;
  int32_t left = rect.left + (rect.right - rect.left - label.cx) / 2;
  if (parts.align == 1) left = rect.left;
  else if (parts.align == 2) left = rect.right - label.cx;
  if (faceOut) *faceOut = face;
  if (labelOut) *labelOut = {left, top, left + label.cx, top + label.cy};
}

void LayoutButton(plat::RECT* out, ButtonStyleId id, const char* label, const plat::RECT& requested, int32_t fixedSize) {
  *out = requested;
  // Measuring needs the file's text styles, so an id without a file leaves the requested rectangle
  // as the result.
  const uint16_t file = ButtonStyleFile(id);
  ButtonStyle s;
  if (!file || !GetButtonStyle(id, &s)) return;
  const plat::POINT origin = ButtonContentOrigin(s);
  const uint8_t flags = fixedSize ? 0 : kDrawAutoSize;
  const plat::HDC dc = plat::GetDC(0);
  bool any = false;
  plat::RECT total{0, 0, 0, 0};
  for (int32_t state = 0; state < kButtonStates; ++state) {
    // Read unresolved, so that a borrowed part is left to the state that owns it.
    ButtonStateParts parts = GetStateParts(s, state, 0);
    if (!parts.hasImage && !parts.hasLabel) continue;
    if (parts.label.right == parts.label.left) parts.label = {0, 0, s.width, s.height};
    ButtonLabelSizes sizes;
    if (parts.hasLabel) {
      const int32_t style = LabelTextStyle(parts.textStyle, file);
      MeasureButtonLabel(dc, file, style, label ? label : "", &sizes.label, 0);
      MeasureButtonLabel(dc, file, style, " ", &sizes.space, 0);
    }
    plat::RECT face, text;
    LayoutButtonParts(s, flags, ButtonStyleIsMacPush(s), requested, parts, origin, sizes, &face, &text);
    if (parts.hasImage) UnionInto(&total, face, &any);
    if (parts.hasLabel) UnionInto(&total, text, &any);
  }
  plat::ReleaseDC(0, dc);
  // Only the size of the union is kept and centred in the request; with nothing to show, the
  // result is an empty rectangle at the centre.
  const int32_t w = any ? total.right - total.left : 0, h = any ? total.bottom - total.top : 0;
  *out = CentredIn(requested, w, h);
}

int32_t HitTestButton(ButtonStyleId id, int32_t state, const plat::RECT& rect, plat::POINT point) {
  if (!PointIn(rect, point)) return 0;
  if (IsSystemButtonStyle(id)) return 1;
  ButtonStyle s;
  if (!GetButtonStyle(id, &s)) return 1;  // a style that is gone still takes the click
  if (!ButtonStyleIsCustom(s)) return 1;
  plat::POINT p{point.x - rect.left, point.y - rect.top};
  const ButtonStateParts parts = GetStateParts(s, state, 1);
  const plat::POINT origin = ButtonContentOrigin(s);
  // The label's whole stored rectangle takes the click, between the letters too, and is tested
  // before the image.
  if (parts.label.right > parts.label.left) {
    plat::RECT label = parts.label;
    Offset(&label, origin.x, origin.y);
    if (PointIn(label, p)) return 1;
  }
  if (!parts.hasImage) return 0;
  // From here on p is relative to the image's top left corner.
  p.x -= origin.x + parts.image.x;
  p.y -= origin.y + parts.image.y;
  // Without kStyleOpaqueHit the whole cell counts as a hit; with it the picture decides, and a
  // style without a picture is missed.
  if (!(s.flags & kStyleOpaqueHit)) return PointIn({0, 0, s.width, s.height}, p) ? 1 : 0;
  if (!s.look) return 0;
  // Moves p from its cell into the stacked picture: at height 22, y = 5 in cell 1 becomes 28.
  p.y += ButtonImageCell(s, parts.imageIndex).top;
  const RecordId picture = MakeRecordId(ButtonStyleFile(id), s.look);
  const MemHandle record = GetRecord(picture);
  if (!record) return 0;
  const plat::RECT probe{p.x - 1, p.y - 1, p.x + 1, p.y + 1};
  const uint32_t hit = HitTestPicture(record, ButtonStyleFile(id), p.x, p.y, probe, 0);
  ReleaseRecord(picture, 0);
  return hit == 13 ? 1 : 0;
}

// ---- sounds and tracking -----------------------------------------------------------------------------------

ButtonSoundLinks& ButtonSoundLink() {
  static ButtonSoundLinks links{PlayButtonSound};
  return links;
}

void PlayButtonStateSound(ButtonStyleId id, int32_t state) {
  ButtonStyle s;
  if (!GetButtonStyle(id, &s) || !s.soundRecord) return;
  const int32_t from = ResolveStateComponent(s, state, kButtonSound);
  // Resolution can end at state 0 although that has no sound either, so the component is checked
  // here.
  if (!StateHasComponent(s, from, kButtonSound)) return;
  const uint16_t file = ButtonStyleFile(id);
  const RecordId block = MakeRecordId(file, s.soundRecord);
  const MemHandle chunks = StateSoundChunks(block, static_cast<uint16_t>(from + 1), file);
  if (!chunks) return;
  const int32_t length = RecPropLength(block, static_cast<uint16_t>(from + 8));
  if (length <= 0) {  // nothing to tell the player what the chunks hold
    MemFree(chunks);
    return;
  }
  std::vector<uint8_t> header(static_cast<size_t>(length));
  fg_get_block(block, static_cast<uint16_t>(from + 8), header.data(), length);
  // The chunk list is not freed after this call, unlike on the early return above. The header
  // bytes die with this function, so the player must not keep their pointer.
  ButtonSoundLink().PlaySound(MakeNodeId(Engine().CurrentPieceFile, 1), chunks, header.data(), length);
}

int32_t TrackButtonState(ButtonStyleId id, int32_t* state, uint8_t* mode, const plat::RECT& rect, plat::POINT point) {
  // The inside bit is worked out afresh on each call and kept in mode. Pressed outranks moving;
  // with neither, the state is up even while the point is inside. A checked button uses the same
  // states moved up by 4.
  const bool inside = PointIn(rect, point);
  *mode = static_cast<uint8_t>(inside ? *mode | kTrackInside : *mode & ~kTrackInside);
  const int32_t checked = (*mode & kTrackChecked) ? 4 : 0;
  int32_t next = kButtonUp + checked;
  if (*mode & kTrackPressed) next = inside ? kButtonDown + checked : kButtonUp + checked;
  else if (*mode & kTrackMoving) next = inside ? kButtonOver + checked : kButtonUp + checked;
  const bool changed = next != *state;
  *state = next;
  // Tied to a change of state, so moving about within the button does not repeat the sound.
  if (changed && (*mode & kTrackPlaySound)) PlayButtonStateSound(id, next);
  return changed ? 1 : 0;
}

// ---- byte order ------------------------------------------------------------------------------------------------

void SwapButtonStyleRecord(uint16_t tag, uint8_t* data, uint16_t length, uint16_t, uint32_t direction) {
  if (tag == kHeaderTag) {
    if (length != 4) {
      ShowAlert(kAlertDamaged, kDamagedHeader);
      return;
    }
    // Foreign data is read after it is turned round; native data is checked before it is.
    const bool before = direction == 0 && LoadU16LE(data) == kCurrentVersion;
    SwapU16At(data);
    SwapU16At(data + 2);
    const bool ok = direction == 0 ? before : LoadU16LE(data) == kCurrentVersion;
    // A wrong version only raises the alert; both words have been swapped by then.
    if (!ok) ShowAlert(kAlertDamaged, kDamagedHeader);
    return;
  }
  if (length != kButtonStyleSize) {
    ShowAlert(kAlertDamaged, kDamagedSize);
    return;
  }
  // Starts at 2 because the first two fields are single bytes, which have no byte order.
  for (size_t at = 2; at < 10; at += 2) SwapU16At(data + at);
  for (int32_t i = 0; i < kButtonStates; ++i) {
    uint8_t* r = data + 10 + static_cast<size_t>(i) * kButtonStateSize;
    // Reversing all four bytes also exchanges the two words: T1 T0 L1 L0 becomes L0 L1 T0 T1. Two
    // 16-bit swaps would leave top and left in each other's place. Reversing twice restores the
    // input, so both directions share this code.
    SwapU32At(r + 4);  // (top, left) becomes (left, top)
    SwapU32At(r + 8);
    SwapU32At(r + 12);  // (y, x) becomes (x, y)
    SwapU16At(r + 16);
  }
}

// At least 88 + 8 * 10 = 168 bytes are needed; a shorter record raises the alert and stays
// unconverted, and bytes past 168 are left as they are. The entries start at 88, 98 and so on up
// to 158.
void SwapButtonStyleRecord2(uint16_t tag, uint8_t* data, uint16_t length, uint16_t, uint32_t) {
  if (tag == kHeaderTag) return;
  if (length < kAuxHeadSize + kAuxEntries * kAuxEntrySize) {
    ShowAlert(kAlertDamaged, kDamagedSize);
    return;
  }
  SwapU16At(data + 2);
  SwapU32At(data + 84);
  for (size_t i = 0; i < kAuxEntries; ++i) {
    uint8_t* e = data + kAuxHeadSize + i * kAuxEntrySize;
    SwapU16At(e + 2);
    SwapU16At(e + 4);
    SwapU32At(e + 6);
  }
}

ButtonStyleLinks& ButtonStyleLink() {
  static ButtonStyleLinks links{IsNewShell};
  return links;
}

void InstallButtonStyleServices() {
  RegisterItemConverter(16, SwapButtonStyleRecord);
  RegisterItemConverter(17, SwapButtonStyleRecord2);
  // The lambdas adapt the services' wider integers to these functions; lengths and file numbers
  // are cut to 16 bits on the way.
  DisplayServices& d = Display();
  d.InitSystemButtonStyles = InitSystemButtonStyles;
  d.FreeSystemButtonStyles = FreeSystemButtonStyles;
  d.LoadSystemButtonStyles = [](int32_t world, int32_t cleared) -> int32_t {
    return LoadSystemButtonStyles(static_cast<uint16_t>(world), cleared);
  };
  d.SwapButtonStyleRecord = [](uint16_t tag, uint8_t* data, int32_t length, int32_t fileWord, int32_t direction) {
    SwapButtonStyleRecord(tag, data, static_cast<uint16_t>(length), static_cast<uint16_t>(fileWord),
                          static_cast<uint32_t>(direction));
  };
  d.SwapButtonStyleRecord2 = [](uint16_t tag, uint8_t* data, int32_t length) {
    // SwapButtonStyleRecord2 ignores its last two arguments, so zeros serve here.
    SwapButtonStyleRecord2(tag, data, static_cast<uint16_t>(length), 0, 0);
  };
}
