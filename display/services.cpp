// The display's service table with its "nothing there" defaults, and the pure pen, rectangle and
// bitmap-header helpers.
#include "display/services.h"

#include <cstring>

#include "base/byteio.h"
#include "platform/gdi.h"
#include "platform/window.h"

namespace {

// Offsets of the pen's stored form.
constexpr size_t kOffDrawMode = 0, kOffPolyMode = 1, kOffConstrained = 2, kOffArrow = 3, kOffFill = 4,
                 kOffFillFore = 6, kOffFillBack = 10, kOffFillPatDib = 14, kOffFillPatMono = 18, kOffFrame = 26,
                 kOffFrameWidth = 28, kOffFrameHeight = 30, kOffFrameFore = 32, kOffFrameBack = 36,
                 kOffFramePatMono = 40;
// Ties the offsets above to the declared size: the last field starts at 40 and takes 8 bytes, so
// the form is 48 bytes long. The fields follow each other without gaps, so widening or inserting
// one means moving every offset after it; this check catches only a change in where the last field
// ends.
static_assert(kOffFramePatMono + 8 == kDrawStateSize);

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;

// Bitmap-info header fields.
constexpr size_t kBiHeaderSize = 40;
constexpr size_t kBiBitCountOffset = 14;
constexpr size_t kBiCompressionOffset = 16;
constexpr size_t kBiClrUsedOffset = 32;

// The current record's bytes from offset on, when there are count of them.
const uint8_t* RecordBytes(const PictureWalk* walk, size_t offset, size_t count) {
  // A record shorter than the field wanted gives null, and the handlers below then leave the pen
  // as it was. A pattern, for example, asks for 8 bytes at offset 2, so a record of 9 bytes is
  // refused and one of 10 is accepted.
  if (!walk || !walk->record || !walk->current || walk->recordLength < offset + count) return nullptr;
  return walk->record + offset;
}

// Until objects animate: a dragged object keeps its centre at its offset from the pointer, without
// limits, and a motion ends at once.
struct PlainDrag {
  // Icon 0 together with sub id 0 means that no drag is under way; DragObjectsTo tests for exactly
  // that.
  IconObjectRef object;
  // The object's centre minus the pointer position, taken once when the drag begins.
  int32_t dx = 0, dy = 0;
};
// The single drag shared by the default BeginObjectDrag, DragObjectsTo and EndDrags. Beginning
// another drag overwrites it, so one object at most is dragged at a time.
PlainDrag g_plain_drag;

// Moves an object so that its centre lies on the point and its size stays the same. Both steps go
// through the service table, so they use whichever entries are installed at the time of the call;
// when no rectangle can be had, nothing is moved.
void CentreObjectOn(uint32_t icon, int32_t sub, int32_t x, int32_t y) {
  plat::RECT r;
  if (!Display().GetIconObjectRect(icon, sub, &r)) return;
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  // The far edges are counted from the near ones instead of adding half the size to the centre,
  // since halving an odd size drops a pixel. With w = 5 and x = 10 the edges are 8 and 13, still 5
  // apart.
  const plat::RECT to{x - w / 2, y - h / 2, x - w / 2 + w, y - h / 2 + h};
  Display().MoveIconObjectTo(icon, sub, &to);
}

}  // namespace

// Resets the whole pen first, so fields not named here, such as the patterns, hold what a fresh
// DrawState has, whatever the caller's pen held before.
void InitDrawState(DrawState* s) {
  *s = DrawState{};
  s->drawMode = 4;
  s->polyMode = 1;
  s->fill = 1;
  s->fillForeColor = kBlack;
  s->fillBackColor = kWhite;
  s->frame = 1;
  s->frameWidth = 1;
  s->frameHeight = 1;
  s->frameForeColor = kBlack;
  s->frameBackColor = kWhite;
}

// The starting pen for a picture differs from InitDrawState's in what it leaves out: the draw mode
// and both foreground colours are not set here and stay as a fresh DrawState has them. Keep the
// two functions apart, as the draw mode there is set to 4.
void InitPictureDrawState(DrawState* s) {
  *s = DrawState{};
  s->polyMode = 1;
  s->fill = 1;
  s->fillBackColor = kWhite;
  s->frame = 1;
  s->frameWidth = 1;
  s->frameHeight = 1;
  s->frameBackColor = kWhite;
}

// Writes the pen field by field at fixed offsets, so the stored form does not depend on how the
// compiler lays out DrawState. The caller provides kDrawStateSize bytes, and every one of them is
// written.
void DrawStateToBytes(const DrawState& s, uint8_t* out) {
  out[kOffDrawMode] = s.drawMode;
  out[kOffPolyMode] = s.polyMode;
  out[kOffConstrained] = s.constrained;
  out[kOffArrow] = s.arrow;
  StoreU16LE(out + kOffFill, s.fill);
  // This 32-bit field starts at offset 6, which is not a multiple of four, so it goes through the
  // byte helper and not through a cast pointer.
  StoreU32LE(out + kOffFillFore, s.fillForeColor);
  StoreU32LE(out + kOffFillBack, s.fillBackColor);
  StoreU32LE(out + kOffFillPatDib, s.fillPatDib);
  std::memcpy(out + kOffFillPatMono, s.fillPatMono, 8);
  StoreU16LE(out + kOffFrame, s.frame);
  StoreU16LE(out + kOffFrameWidth, s.frameWidth);
  StoreU16LE(out + kOffFrameHeight, s.frameHeight);
  StoreU32LE(out + kOffFrameFore, s.frameForeColor);
  StoreU32LE(out + kOffFrameBack, s.frameBackColor);
  std::memcpy(out + kOffFramePatMono, s.framePatMono, 8);
}

// The exact inverse of DrawStateToBytes: a field added to one must be added to the other at the
// same offset. It needs kDrawStateSize readable bytes and takes the values as they come, without a
// range check.
void DrawStateFromBytes(const uint8_t* in, DrawState* s) {
  s->drawMode = in[kOffDrawMode];
  s->polyMode = in[kOffPolyMode];
  s->constrained = in[kOffConstrained];
  s->arrow = in[kOffArrow];
  s->fill = LoadU16LE(in + kOffFill);
  s->fillForeColor = LoadU32LE(in + kOffFillFore);
  s->fillBackColor = LoadU32LE(in + kOffFillBack);
  s->fillPatDib = LoadU32LE(in + kOffFillPatDib);
  std::memcpy(s->fillPatMono, in + kOffFillPatMono, 8);
  s->frame = LoadU16LE(in + kOffFrame);
  s->frameWidth = LoadU16LE(in + kOffFrameWidth);
  s->frameHeight = LoadU16LE(in + kOffFrameHeight);
  s->frameForeColor = LoadU32LE(in + kOffFrameFore);
  s->frameBackColor = LoadU32LE(in + kOffFrameBack);
  std::memcpy(s->framePatMono, in + kOffFramePatMono, 8);
}

// Like the three handlers after it, this takes its data from offset 2 of the current record,
// changes only the walk's current pen, and returns 0 whether or not the record was long enough.
int32_t PigSetPattern(PictureWalk* walk) {
  if (const uint8_t* p = RecordBytes(walk, 2, 8)) std::memcpy(walk->current->fillPatMono, p, 8);
  return 0;
}

// Width is at bytes 2 and 3, height at 4 and 5. Both are asked for in one request, so a record of
// fewer than 6 bytes changes neither and the pen never gets a new width with an old height.
int32_t PigSetPenSize(PictureWalk* walk) {
  if (const uint8_t* p = RecordBytes(walk, 2, 4)) {
    walk->current->frameWidth = LoadU16LE(p);
    walk->current->frameHeight = LoadU16LE(p + 2);
  }
  return 0;
}

// The byte is stored unchecked, so code that reads drawMode has to cope with any value from 0 to
// 255.
int32_t PigSetDrawMode(PictureWalk* walk) {
  if (const uint8_t* p = RecordBytes(walk, 2, 1)) walk->current->drawMode = *p;
  return 0;
}

int32_t PigSetPolyMode(PictureWalk* walk) {
  if (const uint8_t* p = RecordBytes(walk, 2, 1)) walk->current->polyMode = *p;
  return 0;
}

// Orders each axis separately, so the points may be any two opposite corners: (10, 2) and (4, 8)
// give left 4, top 2, right 10, bottom 8. Points that share a coordinate give a rectangle that
// RectIsEmpty reports as empty.
plat::RECT RectFromPoints(plat::POINT a, plat::POINT b) {
  plat::RECT r;
  r.left = a.x < b.x ? a.x : b.x;
  r.right = a.x < b.x ? b.x : a.x;
  r.top = a.y < b.y ? a.y : b.y;
  r.bottom = a.y < b.y ? b.y : a.y;
  return r;
}

// Inverted rectangles count as empty as well as those without width or height. It compares the
// edges instead of subtracting them, so far coordinates cannot overflow.
int RectIsEmpty(const plat::RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// The division rounds toward zero, so edges -3 and 0 give -1. The drag code below takes left plus
// half the width instead, which gives -2 for the same edges; the two forms are not interchangeable
// when the sum is negative and odd.
void RectCentre(const plat::RECT& r, plat::POINT* out) {
  // In 64 bits: the sum of two far coordinates must not overflow.
  out->x = static_cast<int32_t>((static_cast<int64_t>(r.left) + r.right) / 2);
  out->y = static_cast<int32_t>((static_cast<int64_t>(r.top) + r.bottom) / 2);
}

// Tells how many palette entries follow a bitmap header. A null or short header gives 0, and so
// does a depth of 0 or above 8 bits, where the pixels do not index a table.
int32_t DibColourCount(const uint8_t* header, size_t available) {
  if (!header || available < kBiHeaderSize) return 0;
  const uint16_t bits = LoadU16LE(header + kBiBitCountOffset);
  int32_t full;
  // Depths between the usual ones are rounded up to the next table size: 2 or 3 bits count as 16
  // colours, 5 to 7 bits as 256.
  if (bits == 0 || bits > 8)
    return 0;
  else if (bits == 1)
    full = 2;
  else if (bits <= 4)
    full = 16;
  else
    full = 256;
  const uint32_t used = LoadU32LE(header + kBiClrUsedOffset);
  // The header's own count can only shorten the table. At 8 bits, a count of 20 gives 20, while 0
  // or 300 gives 256. Comparing as unsigned keeps a huge count from turning into a negative
  // result.
  return used != 0 && used < static_cast<uint32_t>(full) ? static_cast<int32_t>(used) : full;
}

// Gives the size of what lies between the header and the pixels: three 4-byte colour masks for a
// bitfields bitmap, otherwise 4 bytes for each colour. A 4-bit bitmap with no count of its own
// gives 64, a plain 24-bit one gives 0.
int32_t DibColourTableBytes(const uint8_t* header, size_t available) {
  if (!header || available < kBiHeaderSize) return 0;
  // Must come before the colour count: bitfields bitmaps have 16 or 32 bits, for which
  // DibColourCount returns 0 and the masks would be missed.
  if (LoadU32LE(header + kBiCompressionOffset) == kBiBitfields) return 12;
  return 4 * DibColourCount(header, available);
}

DisplayServices::DisplayServices() {
  BitmapCachePurgeDiscarded = [] {};
  BitmapCacheRemove = [](uint32_t) {};
  BitmapCacheFlush = [] {};
  BitmapCacheFreeOldest = [](uint32_t) -> uint32_t { return 0; };
  BitmapCacheInit = [](int32_t) -> int32_t { return 1; };
  // The largest unsigned value, so no time can compare as later than that of a cache with nothing
  // in it.
  BitmapCacheOldestTime = []() -> uint32_t { return 0xFFFFFFFFu; };

  FindIconObject = [](uint32_t, int32_t) -> DisplayObject* { return nullptr; };
  IconObjectExists = [](uint32_t, int32_t) -> int32_t { return 0; };
  UnlockDisplayList = [] {};
  GlobalDisplayList = []() -> RecordList* { return nullptr; };
  FindDisplayObject = [](RecordList*, DisplayFindCallback, void*) -> uint32_t { return 0; };
  DisplayObjectLayer = [](DisplayObject*) -> int32_t { return 0; };
  DisplayObjectMotionWord = [](DisplayObject*) -> int32_t { return 0; };
  DisplayObjectFlags = [](DisplayObject*) -> uint16_t { return 0; };
  SendDisplayMessage = [](DisplayObject*, uint16_t, void*) -> int32_t { return 0; };
  // The state is cleared even though the result is 0, so a caller that ignores the result still
  // reads defined values.
  GetObjectMotionState = [](DisplayObject*, MotionState* out) -> int32_t {
    if (out) *out = MotionState{};
    return 0;
  };
  EraseIconObject = [](uint32_t, int32_t) {};
  DropAllObjectFocus = [] {};
  DisplayIconNow = [](uint32_t) {};
  SetIconObjectAutoErase = [](uint32_t, int32_t, uint32_t) {};
  SetIconObjectSequence = [](uint32_t, int32_t, int32_t) {};
  RedrawIconObjectAtDepth = [](uint32_t, int32_t, int32_t) {};
  GetFunctionPictureObject = [](uint32_t, int32_t, int32_t) -> DisplayObject* { return nullptr; };
  AddShapeToIconPicture = [](uint8_t*, uint32_t, int32_t, int32_t) -> uint32_t { return 0; };
  MakeShapeRecord = [](int32_t, const DrawState*, plat::POINT, plat::POINT, uint16_t, uint8_t*) -> size_t { return 0; };
  CreateProcDisplayObject = [](const uint8_t*, uint32_t, uint32_t, uint16_t, uint32_t) -> int32_t { return 0; };
  SetFunctionContainerWord = [](uint32_t, uint32_t) -> int32_t { return -1; };
  GetIconSequence = [](uint32_t) -> int32_t { return 0; };
  NextSequenceNumber = []() -> int32_t { return 0; };
  ClearPendingTransition = [] {};
  GetIconLayer = [](uint32_t, int32_t) -> int32_t { return 0; };
  // Without the node store the icon's kind is unknown: only the range clamp applies.
  ClampIconLayer = [](uint32_t, int32_t layer) -> int32_t {
    // Limits the layer to the signed 16-bit range: 40000 becomes 32767 and -40000 becomes -32768.
    return layer < -32768 ? -32768 : layer > 32767 ? 32767 : layer;
  };
  SetObjectLayer = [](uint32_t, int32_t, int32_t, int32_t) {};
  SetLayerOverride = [](uint32_t, int32_t) {};
  GetLayerOverride = [](uint32_t* icon, int32_t* layer) {
    if (icon) *icon = 0;
    if (layer) *layer = 0;
  };
  // Returns 0 without touching the rectangle. Callers must test the result, as CentreObjectOn
  // does, or fill the rectangle beforehand, as BeginObjectDrag does.
  GetIconObjectRect = [](uint32_t, int32_t, plat::RECT*) -> int32_t { return 0; };
  GetIconObjectCentre = [](uint32_t, int32_t, plat::POINT*) -> int32_t { return 0; };
  GetIconOleObject = [](uint32_t) -> DisplayObject* { return nullptr; };
  GetFocusObject = [](IconObjectRef* out) {
    if (out) *out = {};
  };
  SetFocusObject = [](uint32_t, int32_t) {};
  UpdateScreen = [] {};
  RepaintNow = [] {};
  RepaintWholeWindow = [] {};
  IsDisplayDirty = []() -> int32_t { return 0; };
  PeekSequenceNumber = []() -> int32_t { return 0; };
  EraseIconDisplays = [](uint32_t, uint32_t) {};
  NoteChildEraseLevel = [](uint32_t, uint32_t) {};
  SendIconObjectsMessage = [](uint16_t) {};
  UpdateWindowRect = [](plat::HWND) {};
  SetUpRecordsLocation = [] {};
  ShowDisplayIcon = [](uint32_t, int32_t) {};
  // Answers 0, no transition, and not -1, which stands for nothing set since the piece started.
  GetPendingTransition = []() -> int32_t { return 0; };
  SetPendingTransition = [](uint32_t, uint32_t, int32_t) {};
  EraseIconObjects = [](uint32_t, const uint8_t*, int32_t, int32_t) {};
  SetFlashRedraws = [](int32_t) {};
  ZoomIconObject = [](uint32_t, int32_t, int32_t) {};

  // The requested mode is ignored, and the getter below gives the same direct mode, so the two
  // agree whatever was asked for.
  SetBufferingMode = [](int32_t) -> int32_t { return kBufferingDirect; };
  GetBufferingMode = []() -> int32_t { return kBufferingDirect; };
  AddScrollOffset = [](plat::POINT*) {};
  SubtractScrollOffset = [](plat::POINT*) {};
  GetScreenBitsPerPixel = []() -> int32_t { return 0; };
  GetScreenDC = []() -> plat::HDC { return 0; };
  ReleaseScreenDC = [](plat::HWND, plat::HDC) {};
  // The handle is kept in the table itself, where code can read it directly; a replacement for
  // this entry or the next has to keep that field up to date too.
  SetPresentationWindow = [](plat::HWND window) { Display().PresentationWindowHandle = window; };
  ClearPresentationWindow = [] { Display().PresentationWindowHandle = 0; };
  GetScrollOffset = [](int32_t* x, int32_t* y) {
    if (x) *x = 0;
    if (y) *y = 0;
  };
  SetScrollOffset = [](int32_t, int32_t) {};
  GetPendingTransitionIcon = []() -> uint32_t { return 0; };
  SetPendingTransitionNumber = [](int32_t) {};
  KeepPendingTransition = [](uint32_t) {};
  IsPendingTransitionKept = []() -> int32_t { return 0; };
  ResetPendingTransition = [] {};
  // Shows the end result at once: the changed area is copied from source to destination at the
  // same coordinates, and the transition's other parameters are ignored. A null or empty area
  // copies nothing.
  RunTransition = [](plat::HDC destination, plat::HDC source, const plat::RECT* area, const plat::RECT*, int32_t,
                     uint32_t, uint16_t) {
    if (area && !RectIsEmpty(*area))
      plat::BitBlt(destination, area->left, area->top, area->right - area->left, area->bottom - area->top, source,
                   area->left, area->top, plat::SRCCOPY);
  };
  FindExtensionTransition = [](const char*) -> int32_t { return 0; };
  ReportMissingTransition = [](const char*) {};
  CarryReturnTransition = [](uint32_t) -> uint32_t { return 0; };
  StartTransitionRegistry = []() -> uint32_t { return 0; };
  StopTransitionRegistry = [] {};
  SetBackgroundColour = [](uint32_t) {};
  SetPaletteWindow = [](plat::HWND) {};
  GetPieceKeyColour = []() -> uint32_t { return 0xFF00FF; };
  SelectRealizePalette = [](plat::HDC) {};
  PushPaletteBackground = [](int32_t) {};
  ResetPiecePalette = []() -> int32_t { return 0; };
  CreatePiecePalette = [](plat::HGDIOBJ* out) -> uint32_t {
    if (out) *out = 0;
    return 0;
  };
  // Without palettes the current one is always the piece's: a record with no entries.
  SaveCurrentPalette = [](uint32_t* size) -> MemHandle {
    constexpr uint32_t kEmptyRecord = 10;  // u16 0, u32 use static, LOGPALETTE version and count
    const MemHandle h = MemAlloc(kEmptyRecord, kMemMovableZero);
    if (!h) return 0;
    // The palette version sits at offset 6, after the 2-byte and 4-byte fields. The entry count at
    // offset 8 is not written and relies on the zero-filled allocation.
    StoreU16LE(static_cast<uint8_t*>(MemLock(h)) + 6, 0x300);
    MemUnlock(h);
    if (size) *size = kEmptyRecord;
    return h;
  };
  RestoreSavedPalette = [](const uint8_t*, int32_t) {};
  ReturnFocusToWindow = [] {};

  ObjectDefaultProc = [](DisplayObject*, uint16_t, void*) -> int32_t { return 0; };
  GetObjectBounds = [](const DisplayObject*) { return plat::RECT{0, 0, 0, 0}; };
  SetObjectBounds = [](DisplayObject*, const plat::RECT&) {};
  QueueObjectArea = [](DisplayObject*, int32_t, const plat::RECT&) {};
  ClipToOwnList = [](DisplayObject*, const plat::RECT&, plat::HDC) -> int32_t { return 0; };
  GetWindowRect = [] { return plat::RECT{0, 0, 0, 0}; };
  MarkDisplayChanged = [] {};
  InvalidateWindowArea = [](const plat::RECT*, uint16_t) {};
  TextObjectBaseProc = [](DisplayObject*, uint16_t, void*) -> int32_t { return 0; };
  TextObjectEdit = [](const DisplayObject*) -> EditRecord* { return nullptr; };
  SetTextObjectEdit = [](DisplayObject*, EditRecord*) {};
  DrawRectShape = [](plat::HDC, const DrawState*, const plat::RECT*, int32_t) {};
  DrawOvalShape = [](plat::HDC, const DrawState*, const plat::RECT*, int32_t) {};
  DrawLineShape = [](plat::HDC, const DrawState*, const plat::RECT*, int32_t) {};

  DrawPictureAtOrigin = [](DrawRequest*) -> int32_t { return -1; };
  PictureWalkOpen = [](PictureWalk*, MemHandle, int32_t) -> int32_t { return -1; };
  PictureWalkRun = [](PictureWalk*) -> int32_t { return 0; };
  PictureWalkClose = [](PictureWalk*) {};
  PreloadPictureMedia = [](uint32_t) -> int32_t { return 0; };

  GetCurrentCursorRef = []() -> CursorRef { return {}; };
  // The leading :: is needed: inside the constructor the plain name would find the table entry of
  // the same name, and the call would lead back to itself.
  CursorIdFromIndex = [](CursorRef r) -> int32_t { return ::CursorIdFromIndex(r.custom, r.index); };
  GetWantedCursorRef = []() -> CursorRef { return {}; };
  SetWantedCursorRef = [](CursorRef) -> CursorRef { return {}; };
  RestoreCursor = [] {};
  SetCustomCursor = [](CursorRef) -> CursorRef { return {}; };
  GetIconCursorRef = [](uint32_t) -> CursorRef { return {}; };
  TakeFocusObject = [](uint32_t, int32_t) -> int32_t { return 0; };
  SendKeyToObject = [](uint32_t, int32_t, uint16_t, const void*) -> int32_t { return 0; };
  ForEachLiveIconObject = [](int32_t, int32_t (*)(uint32_t, int32_t, void*), void*) {};
  SendPointerMessage = [](uint32_t, int32_t, uint16_t, int32_t, int32_t, uint32_t) -> int32_t { return 0; };
  FindObjectUnderPoint = [](int32_t, int32_t, IconObjectRef* out) {
    if (out) *out = {};
  };
  UpdateObjectOver = [](int32_t, int32_t, IconObjectRef* out) {
    if (out) *out = {};
  };
  AnyRolloverObjects = []() -> int32_t { return 0; };
  ObjectHasRollover = [](uint32_t, int32_t) -> int32_t { return 0; };
  ObjectCursorAt = [](int32_t, int32_t, CursorRef*) -> int32_t { return 0; };
  ApplyIconLayer = [](uint32_t, int32_t) {};
  FlushInputMessages = [](int32_t) {};
  UpdateMatchMark = [](uint32_t, const plat::RECT*) {};
  MoveIconObjectTo = [](uint32_t, int32_t, const plat::RECT*) -> int32_t { return 0; };
  CreateIconObject = [](uint8_t*, DisplayObjectProc, uint32_t, uint16_t, uint16_t, int32_t) -> uint32_t { return 0; };
  DisplayObjectDefaultProc = [](DisplayObject*, uint16_t, void*) -> int32_t { return 0; };
  GetIconObjectById = [](uint32_t) -> DisplayObject* { return nullptr; };
  // Hands back the caller's list head unchanged. Callers store the result as their new head, so
  // returning 0 here would lose the areas already queued.
  AddDirtyRect = [](uint16_t head, const plat::RECT*) -> uint16_t { return head; };
  DisplayObjectId = [](const DisplayObject*) -> uint32_t { return 0; };
  DisplayObjectBounds = [](const DisplayObject*, plat::RECT* out) { *out = {0, 0, 0, 0}; };
  SetDisplayObjectBounds = [](DisplayObject*, const plat::RECT*) {};
  IconObjectKeyOf = [](const DisplayObject*, uint32_t* icon, uint16_t* sub) {
    *icon = 0;
    *sub = 0;
  };
  IconObjectKindOf = [](const DisplayObject*) -> DisplayObjectProc { return nullptr; };
  ForEachIconObject = [](int32_t (*)(DisplayObject*, void*), void*) {};
  GetPresentationRect = [](plat::RECT* out) { *out = {0, 0, 0, 0}; };
  GetButtonStyle = [](uint32_t, ButtonStyle*) -> int32_t { return 0; };
  ResolveButtonLook = [](int32_t look) -> int32_t { return look; };
  GetDefaultButtonStyle = [](uint16_t, uint16_t*, uint16_t*) -> int32_t { return 0; };
  // The requested rectangle is taken as the final one, without measuring the label. Both pointers
  // must be valid.
  LayoutButton = [](plat::RECT* out, uint32_t, const char*, const plat::RECT* requested, int32_t) { *out = *requested; };
  HitTestButton = [](uint32_t, int32_t, const plat::RECT*, plat::POINT) -> int32_t { return 0; };
  PlayButtonStateSound = [](uint32_t, int32_t) {};
  DrawButtonObjectFace = [](DisplayObject*, plat::HDC, uint32_t, const char*, int32_t, uint8_t) {};
  MeasureStockLabel = [](const char*, int32_t* width, int32_t* height) {
    *width = 0;
    *height = 0;
  };
  MotionIconStart = [](uint32_t) -> uint32_t { return 0; };
  // Jumps straight to the end: the point is where the object's centre goes, and the last argument
  // is not used.
  AnimateObjectTo = [](uint32_t icon, int32_t sub, int32_t x, int32_t y, uint32_t) { CentreObjectOn(icon, sub, x, y); };
  BeginObjectDrag = [](uint32_t icon, int32_t sub, int32_t x, int32_t y) {
    // Preset because the default GetIconObjectRect leaves the rectangle unwritten and its result
    // is not tested here.
    plat::RECT r{0, 0, 0, 0};
    Display().GetIconObjectRect(icon, sub, &r);
    // With edges 10 and 30 the centre is 20; a pointer at 25 gives dx = -5. When the pointer
    // reaches 40 the centre goes to 35 and the left edge to 25. Halving the width the same way as
    // CentreObjectOn means that a pointer that has not moved leaves the object exactly where it
    // was.
    g_plain_drag = {{icon, sub}, r.left + (r.right - r.left) / 2 - x, r.top + (r.bottom - r.top) / 2 - y};
  };
  DragObjectsTo = [](int32_t x, int32_t y) {
    const PlainDrag& d = g_plain_drag;
    // Without a drag under way this does nothing, so pointer moves may be passed on before a begin
    // or after an end.
    if (d.object.icon || d.object.subId) CentreObjectOn(d.object.icon, d.object.subId, x + d.dx, y + d.dy);
  };
  EndDrags = [] { g_plain_drag = {}; };
  GetIconObjectRecordedRect = [](uint32_t, int32_t, plat::RECT* out) -> int32_t {
    if (out) *out = {0, 0, 0, 0};
    return 0;
  };
  SetCursorById = [](int32_t) {};
  LoadFileCursors = [](int32_t) -> int32_t { return 0; };
  FreeFileCursors = [](int32_t) {};
  LoadSystemButtonStyles = [](int32_t, int32_t) -> int32_t { return 0; };
  ForgetPiecePalette = [] {};
  SetPaletteFromHandle = [](plat::HGDIOBJ, int32_t, int32_t) -> int32_t { return 0; };

  SwapButtonStyleRecord = [](uint16_t, uint8_t*, int32_t, int32_t, int32_t) {};
  SwapButtonStyleRecord2 = [](uint16_t, uint8_t*, int32_t) {};
  SwapCurvePoints = [](uint8_t*, int32_t) {};
  SwapPicture = [](MemHandle, int32_t, int32_t, int32_t) -> int32_t { return 0; };

  GetPieceBackgroundColour = []() -> uint32_t { return 0xFFFFFF; };
  GetCurrentPaletteChecksum = []() -> uint32_t { return 0; };
  GetCurrentPalette = []() -> plat::HGDIOBJ { return 0; };

  // Nothing of the display is there yet: its start-up steps succeed, nothing is freed, no message is
  // handled, and closing the presentation window only destroys it.
  InitDisplayColourCaps = []() -> int32_t { return 1; };
  InitCursors = []() -> int32_t { return 1; };
  InitSystemButtonStyles = []() -> int32_t { return 1; };
  InitPictureHandlers = [] {};
  FreeCursors = [] {};
  FreeSystemButtonStyles = [] {};
  DeleteCurrentPalette = [] {};
  BitmapCacheFree = [] {};
  DeleteBackgroundBrush = [] {};
  FreePictureHandlers = [] {};
  // A result of 0 means not handled, and the result pointer is left unwritten, so the caller must
  // not read it.
  PresentationWndProc = [](plat::HWND, plat::UINT, plat::WPARAM, plat::LPARAM, plat::LRESULT*) -> int32_t { return 0; };
  ClosePresentationWindow = [](plat::HWND window) {
    if (window) plat::DestroyWindow(window);
  };
  RealizePaletteForeground = [] {};
  RestorePaletteBackground = [] {};
  HandlePaletteChanged = [](plat::HWND) {};
  RebuildBackgroundBrush = [] {};

  UpdateScreenCore = [](int32_t) {};

  SetCursor = [](int32_t, Value*) -> int32_t { return 0; };
  ShowCursor = [](int32_t, Value*) -> int32_t { return 0; };
  MoveCursor = [](int32_t, Value*) -> int32_t { return 0; };
}

// The table is built on the first call, so it is ready even for code that runs during static
// initialisation. Everyone shares the one table by reference, and assigning to an entry changes it
// for all later calls.
DisplayServices& Display() {
  static DisplayServices table;
  return table;
}

// Splits a cursor number into its parts: 0 to 6 are built-in cursors, and 51 and up are custom
// ones counted from 1, so 51 becomes index 1. Numbers from 7 to 50 and negative ones give an empty
// reference. The file is kept for custom cursors only, so references to one built-in cursor
// compare equal whichever file they were made for.
CursorRef MakeCursorRef(uint16_t file, int32_t number) {
  if (number >= 51) return {1, static_cast<uint16_t>(number - 50), file};
  if (number >= 0 && number <= 6) return {0, static_cast<uint16_t>(number), 0};
  return {};
}

// Undoes MakeCursorRef's split: custom index 1 gives 51, built-in index 3 gives 3. The file is not
// part of the number, so custom cursors with the same index in two files share one id.
int32_t CursorIdFromIndex(uint32_t custom, uint16_t index) { return custom ? index + 50 : index; }

// The file has to match as well, since the same custom index in another file names a different
// cursor.
bool CursorRefEqual(const CursorRef& a, const CursorRef& b) {
  return a.custom == b.custom && a.index == b.index && a.file == b.file;
}
