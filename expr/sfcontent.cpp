/*
 * Builds a linear list of property lists telling what an icon shows. GetIconContents first settles
 * invalid icons and library links, then sends the icon to the picture walk, the sound entry or the
 * movie entry by its type. For a picture, CollectPictureContents ties handlers to record numbers:
 * some alter the walk's current DrawState, others turn their record plus that state into an entry,
 * so record order decides the attributes reported. Properties gather in an Entry, which Give
 * appends to the result, while one NameCache serves a whole GetIconContents call.
 */
#include "expr/sfcontent.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/clib.h"
#include "base/node.h"
#include "base/record.h"
#include "base/str_w.h"
#include "display/services.h"
#include "engine/services.h"
#include "expr/embed.h"
#include "expr/ev_sfunc.h"
#include "expr/evlist.h"
#include "expr/listref.h"
#include "expr/sfgen.h"
#include "expr/sfuncs.h"
#include "expr/symdict.h"
#include "modules/services.h"

namespace {

constexpr int32_t kNameGroup = 64;
// Names of string group 64 (string 64 + n).
enum Name : int {
  kExternal = 1,
  kType = 9,
  kText = 10,
  kImage = 11,
  kOle = 12,
  kRect = 14,
  kFilename = 15,
  kInternal = 16,
  kStorage = 17,
  kSound = 18,
  kMovie = 19,
  kLinkedIcon = 20,
  kIconId = 21,
  kBrokenLink = 22,
  kPoint = 42,
  kLine = 43,
  kPoly = 44,
  kRoundRect = 45,
  kOval = 46,
  kHeight = 47,
  // The highest number here: kNumberedCount is taken from it, and Symbol indexes
  // NameCache::numbered with these values unchecked, so a name with a larger number must also
  // raise that count.
  kWidth = 48,
};

constexpr uint16_t kPropPlacement = 5;
constexpr uint16_t kPropMovieHeader = 28;
constexpr uint16_t kPropHostedMovie = 33;
constexpr uint16_t kPropMediaData = 54;
constexpr uint16_t kPropMediaName = 1700;
constexpr uint16_t kPropSoundNameLast = 1999;
constexpr int32_t kSoundInfoSize = 64;
constexpr size_t kSoundInfoFormat = 20;

// The keys of an #Attributes list.
constexpr int kAttributeCount = 14;

// Record fields.
constexpr size_t kHeaderBounds = 26;
constexpr size_t kMediaData = 46;

// The names of the entries' keys that are not in the string group.
enum Plain : int {
  // Each value is an index into kPlainNames and NameCache::plain, so a new key needs its text at
  // the same position in that table.
  kAttributes,
  kFormat,
  kAntialias,
  kArrow,
  kConstrained,
  kDrawMode,
  kFill,
  kFillBackColor,
  kFillForeColor,
  kFillPatMono,
  kFrame,
  kFrameBackColor,
  kFrameForeColor,
  kFrameHeight,
  kFrameWidth,
  kFramePatMono,
  kPoints,
  kPolyMode,
  kPlainCount,
};
const char* const kPlainNames[kPlainCount] = {
    "Attributes", "Format",     "antialias",      "arrow",          "constrained", "drawMode",
    "fill",       "fillBackColor", "fillForeColor", "fillPatMono",  "frame",       "frameBackColor",
    "frameForeColor", "frameHeight", "frameWidth", "framePatMono",  "points",      "polyMode",
};

// The names one GetIconContents call interns, each once: an entry's dozen keys would otherwise each cost a
// string-resource read and a dictionary search. Kept only while a call runs (the dictionary may be another
// by the next one); 0 where a name is not interned yet.
constexpr int kNumberedCount = kWidth + 1;
struct NameCache {
  bool active = false;
  uint32_t numbered[kNumberedCount] = {};
  uint32_t plain[kPlainCount] = {};
};
NameCache g_names;

// Turns the cache on for one call. Only the scope that found it off empties it again, so a nested
// GetIconContents does not drop the outer call's names and no ids stay behind once the outermost
// call ends.
struct NameCacheScope {
  bool outer;
  NameCacheScope() : outer(!g_names.active) { g_names.active = true; }
  ~NameCacheScope() {
    if (!outer) return;
    g_names = NameCache{};
  }
};

// With no scope active, as when CollectPictureContents is called directly, each call reads the
// string and interns it anew.
uint32_t Symbol(int n) {
  if (g_names.active && g_names.numbered[n]) return g_names.numbered[n];
  char text[64] = {};
  LoadResString(text, sizeof text, kNameGroup, n);
  const uint32_t id = InternSymbol(text, 1);
  if (g_names.active) g_names.numbered[n] = id;
  return id;
}
uint32_t PlainSymbol(Plain n) {
  if (g_names.active && g_names.plain[n]) return g_names.plain[n];
  const uint32_t id = InternSymbol(kPlainNames[n], 0);
  if (g_names.active) g_names.plain[n] = id;
  return id;
}

// A new list or property list with room for the n elements it is about to get: an entry's lists are
// filled once, and growing each from nothing would resize it several times.
bool NewList(int type, int n, Value* list) {
  ClearValue(list);
  return NewListValue(type, n, list) != nullptr;
}

// A property list being made: its properties are gathered as they are worked out and added in one go
// when it is taken, so that the list is looked up once rather than for every property.
class Entry {
 public:
  Entry() { ClearValue(&list); }
  ~Entry() {
    Close();
    FreeValue(&list);
  }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

  // A new property list with room for the properties it is about to get; false when it could not be made.
  bool Make(int room) {
    FreeValue(&list);
    return NewList(kValuePropList, room, &list);
  }
  // The place of the next property's value, which the list takes (or frees).
  Value* Next(uint32_t key) {
    // The 17th pending property first flushes the 16 before it and then reuses slot 0, so a place
    // returned earlier must not be written after a flush. The 14 attributes stay within one batch.
    if (n == kMost) Close();
    SetValueSymbol(key, &keys[n]);
    ClearValue(&values[n]);
    return &values[n++];
  }
  // The list with every property added, given over to the caller.
  Value Take() {
    // Pending properties go in first, then the list value is copied and the member cleared, which
    // leaves the caller as the sole owner and the destructor with nothing to free.
    Close();
    const Value made = list;
    ClearValue(&list);
    return made;
  }

 private:
  static constexpr int kMost = 16;
  void Close() {
    if (n) PropListAddTakenMany(&list, keys, values, n);
    // What the list did not take is freed (what it took was cleared).
    for (int i = 0; i < n; ++i) FreeValue(&values[i]);
    n = 0;
  }
  Value list;
  Value keys[kMost];
  Value values[kMost];
  int n = 0;
};

// Moves item into the entry: the value is copied into the slot and item is cleared, so the caller
// may drop it without touching what the entry now owns.
void Put(Entry* e, uint32_t key, Value* item) {
  *e->Next(key) = *item;
  ClearValue(item);
}
void PutInteger(Entry* e, uint32_t key, int32_t n) { SetValueInteger(n, e->Next(key)); }
void PutText(Entry* e, uint32_t key, const char* text) { SetValueText(e->Next(key), text); }
void PutText(Entry* e, uint32_t key, const std::string& text) { PutText(e, key, text.c_str()); }
void PutSymbol(Entry* e, uint32_t key, uint32_t symbol) { SetValueSymbol(symbol, e->Next(key)); }
void PutRect(Entry* e, const plat::RECT& r) {
  Value* v = e->Next(Symbol(kRect));
  if (ObjectValue* o = NewObjectValue(kValueRect, 0, v)) SetRectCoords(o, r.left, r.top, r.right, r.bottom);
}

// What the handlers need besides the record, reached through PictureWalk::context. The result list
// is borrowed from the caller, origin stays (0, 0) unless the picture header gives one, and place
// counts only while placed is true. MovieEntry makes one just to call Placed.
struct Walk {
  uint32_t icon = 0;
  uint16_t file = 0;
  Value* result = nullptr;
  plat::POINT origin{0, 0};
  bool placed = false;
  plat::POINT place{0, 0};
};

// Reads without a length check, so a handler must first have tested Has for at + 2 bytes.
int16_t I16(const PictureWalk* w, size_t at) { return LoadI16LE(w->record + at); }
bool Has(const PictureWalk* w, size_t bytes) { return w->recordLength >= bytes; }

plat::RECT RectAt(const PictureWalk* w, size_t at) {
  return {I16(w, at), I16(w, at + 2), I16(w, at + 4), I16(w, at + 6)};
}

// The rect as placed: moved by the icon's property 5, less the picture's origin unless told otherwise.
plat::RECT Placed(const Walk* c, plat::RECT r, bool fromOrigin) {
  // With origin (10, 10) and place (100, 200), the rect 10, 10, 50, 30 becomes 100, 200, 140, 220;
  // with fromOrigin false it becomes 110, 210, 150, 230. Without property 5 it stays as recorded.
  if (!c->placed) return r;
  const int32_t dx = c->place.x - (fromOrigin ? c->origin.x : 0), dy = c->place.y - (fromOrigin ? c->origin.y : 0);
  return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

const char* const kDrawModes[] = {"cropped", "transparent", "inverse", "erase", "opaque",
                                  "copy",    "or",          "alpha",   "invertCropped", "invertTransparent"};
const char* const kPolyModes[] = {"polyAlternate", "polyWinding", "polySmoothed", "polyClosed"};
const char* const kArrows[] = {"arrowNone", "arrowStart", "arrowEnd", "arrowBoth"};

template <size_t N>
const char* Named(const char* const (&names)[N], uint8_t n) {
  return n < N ? names[n] : "";
}

// Gives the eight pattern bytes as a list of eight integers from 0 to 255. If that list cannot be
// made, the bytes are left out.
void PutPattern(Entry* e, Plain key, const uint8_t* bytes) {
  Value* v = e->Next(PlainSymbol(key));
  if (!NewList(kValueList, 8, v)) return;
  Value numbers[8];
  for (int i = 0; i < 8; ++i) SetValueInteger(bytes[i], &numbers[i]);
  ListAppendTakenMany(v, numbers, 8);
}

// Copies the state as it stands when the shape's record is met; later state records do not reach
// back into the entry. If the inner list cannot be made, the entry goes on without its attributes.
void PutAttributes(const PictureWalk* w, Entry* entry) {
  const DrawState& s = *w->current;
  Entry a;
  if (!a.Make(kAttributeCount)) return;
  PutText(&a, PlainSymbol(kDrawMode), Named(kDrawModes, s.drawMode));
  PutText(&a, PlainSymbol(kPolyMode), Named(kPolyModes, s.polyMode));
  PutInteger(&a, PlainSymbol(kConstrained), s.constrained);
  PutText(&a, PlainSymbol(kArrow), Named(kArrows, s.arrow));
  PutInteger(&a, PlainSymbol(kFill), s.fill);
  PutInteger(&a, PlainSymbol(kFillForeColor), static_cast<int32_t>(s.fillForeColor));
  PutInteger(&a, PlainSymbol(kFillBackColor), static_cast<int32_t>(s.fillBackColor));
  PutPattern(&a, kFillPatMono, s.fillPatMono);
  PutInteger(&a, PlainSymbol(kFrame), s.frame);
  PutInteger(&a, PlainSymbol(kFrameWidth), s.frameWidth);
  PutInteger(&a, PlainSymbol(kFrameHeight), s.frameHeight);
  PutInteger(&a, PlainSymbol(kFrameForeColor), static_cast<int32_t>(s.frameForeColor));
  PutInteger(&a, PlainSymbol(kFrameBackColor), static_cast<int32_t>(s.frameBackColor));
  PutPattern(&a, kFramePatMono, s.framePatMono);
  Value made = a.Take();
  Put(entry, PlainSymbol(kAttributes), &made);
}

// A new entry with its #type and room for the properties it will get; false when no list could be made.
bool Begin(Entry* entry, int type, int room) {
  if (!entry->Make(room)) return false;
  PutSymbol(entry, Symbol(kType), Symbol(type));
  return true;
}
// The entry, complete, appended to the result.
void Give(Value* result, Entry* entry) {
  Value made = entry->Take();
  ListAppendTaken(result, &made);
  FreeValue(&made);
}

// Wraps each point in a one-property list, so two points give a list of two lists. Coordinates
// stay as recorded, since Placed is applied to rects only. A point whose list cannot be made is
// left out.
Value PointList(const plat::POINT* points, size_t count) {
  Value list;
  if (!NewList(kValueList, static_cast<int>(count), &list)) return list;
  for (size_t i = 0; i < count; ++i) {
    Entry entry;
    if (!entry.Make(1)) continue;
    Value* point = entry.Next(Symbol(kPoint));
    if (ObjectValue* o = NewObjectValue(kValuePoint, 0, point)) SetPointCoords(o, points[i].x, points[i].y);
    Give(&list, &entry);
  }
  return list;
}

// ---- the drawing state's records --------------------------------------------------------------------

uint32_t ColourAt(const PictureWalk* w) {
  // Three bytes, lowest first: 255, 128, 0 gives 255 + 128 * 256 = 33023. The top byte stays 0, so
  // the later cast to int32_t cannot turn negative.
  return uint32_t{w->record[2]} | uint32_t{w->record[3]} << 8 | uint32_t{w->record[4]} << 16;
}

// The field is a template argument, so one body serves the four colour records. A record under
// five bytes leaves the colour in force unchanged.
template <uint32_t DrawState::*Field>
int32_t SetColour(PictureWalk* w) {
  if (Has(w, 5)) w->current->*Field = ColourAt(w);
  return 0;
}
// For records whose number alone carries the setting: the value is fixed when the handler is
// chosen and the record's bytes are not read, so no length check is needed.
template <uint16_t DrawState::*Field, uint16_t Value>
int32_t SetWord(PictureWalk* w) {
  w->current->*Field = Value;
  return 0;
}
template <uint8_t DrawState::*Field, uint8_t Value>
int32_t SetByte(PictureWalk* w) {
  w->current->*Field = Value;
  return 0;
}
int32_t SetArrow(PictureWalk* w) {
  if (Has(w, 3)) w->current->arrow = w->record[2];
  return 0;
}
int32_t SetFramePattern(PictureWalk* w) {
  if (Has(w, 10)) std::memcpy(w->current->framePatMono, w->record + 2, 8);
  return 0;
}
int32_t Nothing(PictureWalk*) { return 0; }

// ---- shapes, texts, images -------------------------------------------------------------------------

Walk* Of(PictureWalk* w) { return static_cast<Walk*>(w->context); }

template <int Type>
int32_t RectShape(PictureWalk* w) {
  if (!Has(w, Type == kRoundRect ? 14 : 10)) return 0;
  Walk* c = Of(w);
  Entry e;
  if (!Begin(&e, Type, Type == kRoundRect ? 5 : 3)) return 0;
  PutRect(&e, Placed(c, RectAt(w, 2), true));
  if (Type == kRoundRect) {
    PutInteger(&e, Symbol(kWidth), I16(w, 10));
    PutInteger(&e, Symbol(kHeight), I16(w, 12));
  }
  PutAttributes(w, &e);
  Give(c->result, &e);
  return 0;
}

// Line records: 117 holds the two points from byte 2, 133 and 137 a rect first and the points from byte 10.
template <bool Bounded>
int32_t LineShape(PictureWalk* w) {
  constexpr size_t kPointsAt = Bounded ? 10 : 2;
  if (!Has(w, kPointsAt + 8)) return 0;
  Walk* c = Of(w);
  Entry e;
  if (!Begin(&e, kLine, Bounded ? 4 : 3)) return 0;
  // Only the placement is added here; the picture's origin is not subtracted, unlike for the rects
  // of texts and images.
  if (Bounded) PutRect(&e, Placed(c, RectAt(w, 2), false));
  const plat::POINT points[] = {{I16(w, kPointsAt), I16(w, kPointsAt + 2)}, {I16(w, kPointsAt + 4), I16(w, kPointsAt + 6)}};
  Value list = PointList(points, 2);
  Put(&e, PlainSymbol(kPoints), &list);
  PutAttributes(w, &e);
  Give(c->result, &e);
  return 0;
}

// Bytes 6 to 13 hold the rect, 14 the point count and 16 onwards four bytes per point, so a count
// of 3 needs 28 bytes. The count is checked before the vector is sized from it; 0 gives an empty
// point list.
int32_t PolyShape(PictureWalk* w) {
  if (!Has(w, 16)) return 0;
  const int16_t count = I16(w, 14);
  // A count the record cannot hold leaves the entry out.
  if (count < 0 || 16 + size_t(count) * 4 > w->recordLength) return 0;
  Walk* c = Of(w);
  Entry e;
  if (!Begin(&e, kPoly, 4)) return 0;
  PutRect(&e, Placed(c, RectAt(w, 6), false));
  std::vector<plat::POINT> points(static_cast<size_t>(count));
  for (size_t i = 0; i < points.size(); ++i) points[i] = {I16(w, 16 + i * 4), I16(w, 18 + i * 4)};
  Value list = PointList(points.data(), points.size());
  Put(&e, PlainSymbol(kPoints), &list);
  PutAttributes(w, &e);
  Give(c->result, &e);
  return 0;
}

int32_t TextShape(PictureWalk* w) {
  if (!Has(w, 14)) return 0;
  Walk* c = Of(w);
  Entry e;
  if (!Begin(&e, kText, 5)) return 0;
  PutRect(&e, Placed(c, RectAt(w, 6), true));
  std::string text;
  uint16_t antialias = 0;
  // The antialias key appears only when the text was unpacked; the text key is added either way,
  // from a string that starts empty.
  if (PictureTextOf(w, c->file, c->icon, kEmbedMark, &text, &antialias))
    PutInteger(&e, PlainSymbol(kAntialias), antialias);
  PutText(&e, Symbol(kText), text);
  PutAttributes(w, &e);
  Give(c->result, &e);
  return 0;
}

// Record 96 has its rect at byte 22 and record 101 at byte 18, which makes the minimum lengths 30
// and 26. Nothing else in the record is examined: file name, storage and format are fixed.
template <size_t RectOffset>
int32_t ImageShape(PictureWalk* w) {
  if (!Has(w, RectOffset + 8)) return 0;
  Walk* c = Of(w);
  Entry e;
  if (!Begin(&e, kImage, 6)) return 0;
  PutRect(&e, Placed(c, RectAt(w, RectOffset), true));
  PutText(&e, Symbol(kFilename), "");
  PutSymbol(&e, Symbol(kStorage), Symbol(kInternal));
  PutText(&e, PlainSymbol(kFormat), "BMP");
  PutAttributes(w, &e);
  Give(c->result, &e);
  return 0;
}

int32_t OleShape(PictureWalk* w) {
  if (!Has(w, 14)) return 0;
  Walk* c = Of(w);
  Entry e;
  if (!Begin(&e, kOle, 2)) return 0;
  PutRect(&e, Placed(c, RectAt(w, 6), true));
  Give(c->result, &e);
  return 0;
}

// The file name an icon keeps in a property, through an icon-property file spec.
std::string IconFileName(uint32_t icon, uint16_t property) {
  if (!property) return {};
  ModulesServices& m = Modules();
  IconFileSpec* spec = m.IconFileSpecCreate();
  if (!spec) return {};
  char name[kIconFileNameSize] = {};
  if (m.IconFileSpecInit(spec, icon, property) == 0) m.IconFileSpecGetText(spec, name, sizeof name);
  m.IconFileSpecRelease(spec);
  name[sizeof name - 1] = 0;
  return name;
}

void PutFile(Entry* e, uint32_t icon, uint16_t property, bool external) {
  PutText(e, Symbol(kFilename), IconFileName(icon, property));
  PutSymbol(e, Symbol(kStorage), Symbol(external ? kExternal : kInternal));
}

// The part of a media's format name after its first "_", or "UNK".
std::string FormatOf(MediaObject* media) {
  // Only the first bar counts: "A_B_C" gives "B_C", and a name ending at its only bar gives an
  // empty string, not "UNK".
  char name[128] = {};
  Modules().MediaGetFormatName(media, name, sizeof name);
  name[sizeof name - 1] = 0;
  const char* bar = std::strchr(name, '_');
  return bar ? bar + 1 : "UNK";
}

int32_t MediaShape(PictureWalk* w) {
  if (!Has(w, 14)) return 0;
  Walk* c = Of(w);
  Entry e;
  if (!Begin(&e, kImage, 6)) return 0;
  PutRect(&e, Placed(c, RectAt(w, 6), true));
  ModulesServices& m = Modules();
  if (MediaObject* media = m.MediaObjectCreate()) {
    // The length test comes first because the subtraction below it is unsigned and would wrap for
    // a shorter record. When loading fails the entry still goes out, without file name, storage
    // and format.
    const bool loaded = w->recordLength >= kMediaData && m.MediaBind(media, c->icon) == 0 &&
                        m.MediaLoadData(media, w->record + kMediaData,
                                        static_cast<int32_t>(w->recordLength - kMediaData)) == 0;
    if (loaded) {
      PutFile(&e, c->icon, static_cast<uint16_t>(m.MediaFilePropertyNumber(media)), m.MediaIsKind1(media) != 0);
      PutText(&e, PlainSymbol(kFormat), FormatOf(media));
    }
    m.MediaObjectRelease(media);
  }
  PutAttributes(w, &e);
  Give(c->result, &e);
  return 0;
}

}  // namespace

void CollectPictureContents(MemHandle picture, uint16_t file, uint32_t icon, Value* result) {
  Walk c;
  c.icon = icon;
  c.file = file;
  c.result = result;
  int32_t place[2] = {};
  c.placed = NodeGetPointProp(icon, kPropPlacement, place) != 0;
  c.place = {place[0], place[1]};
  if (const auto* p = static_cast<const uint8_t*>(MemLock(picture))) {
    if (MemSize(picture) >= static_cast<int32_t>(kHeaderBounds + 4))
      c.origin = {LoadI16LE(p + kHeaderBounds), LoadI16LE(p + kHeaderBounds + 2)};
    MemUnlock(picture);
  }
  PictureWalk walk;
  walk.context = &c;
  if (Display().PictureWalkOpen(&walk, picture, c.file) == 0) {
    PictureHandler* h = walk.handlers;
    h[1] = SetWord<&DrawState::fill, 1>;
    h[2] = SetWord<&DrawState::fill, 0>;
    h[6] = SetColour<&DrawState::fillForeColor>;
    h[14] = SetColour<&DrawState::fillBackColor>;
    h[kPigOpPattern] = PigSetPattern;
    h[33] = SetWord<&DrawState::frame, 1>;
    h[34] = SetWord<&DrawState::frame, 0>;
    h[kPigOpPenSize] = PigSetPenSize;
    h[38] = SetColour<&DrawState::frameForeColor>;
    h[42] = SetFramePattern;
    h[46] = SetColour<&DrawState::frameBackColor>;
    h[66] = SetByte<&DrawState::constrained, 1>;
    h[67] = SetByte<&DrawState::constrained, 0>;
    h[72] = SetArrow;
    h[73] = SetByte<&DrawState::arrow, 0>;
    h[kPigOpDrawMode] = PigSetDrawMode;
    h[kPigOpPolyMode] = PigSetPolyMode;
    for (uint16_t op : {12, 16, 44, 48}) h[op] = Nothing;
    h[113] = RectShape<kRect>;
    h[125] = RectShape<kOval>;
    h[129] = RectShape<kRoundRect>;
    h[117] = LineShape<false>;
    h[133] = LineShape<true>;
    h[137] = LineShape<true>;
    h[141] = PolyShape;
    h[152] = TextShape;
    h[153] = OleShape;
    h[154] = MediaShape;
    h[96] = ImageShape<22>;
    h[101] = ImageShape<18>;
    Display().PictureWalkRun(&walk);
  }
  // Outside the branch, so it is called after a failed open too.
  Display().PictureWalkClose(&walk);
}

namespace {

void WalkPicture(uint32_t icon, Value* result) {
  const uint32_t record = NodeGetContentsRecord(icon);
  if (!record) return;
  const MemHandle picture = GetRecord(record);
  if (!picture) return;
  // The record id's high half is the file number: 0x00020005 gives file 2. The record is released
  // only after the walk, which reads through its handle.
  CollectPictureContents(picture, static_cast<uint16_t>(record >> 16), icon, result);
  ReleaseRecord(record, 0);
}

// The format of a media kept in property 54, through a sound media object bound to the icon.
bool MediaFormat(uint32_t icon, std::string* format) {
  uint32_t length = 0;
  const uint8_t* data = NodeHasProp(icon, kPropMediaData) ? NodeLock(icon, kPropMediaData, &length) : nullptr;
  if (!data) return false;
  ModulesServices& m = Modules();
  bool ok = false;
  if (MediaObject* media = m.MediaObjectCreate()) {
    ok = m.MediaBind(media, icon) == 0 && m.MediaLoadData(media, data, static_cast<int32_t>(length)) == 0;
    if (ok) *format = FormatOf(media);
    m.MediaObjectRelease(media);
  }
  // Unlocked only once the media object is gone, so the object does not outlive the lock on the
  // bytes it was loaded from.
  NodeUnlock(icon, kPropMediaData, 0);
  return ok;
}

void SoundEntry(uint32_t icon, Value* result) {
  Entry e;
  if (!Begin(&e, kSound, 4)) return;
  uint16_t property = 0;
  // Takes the lowest number present from 1700 to 1999; with none, property stays 0 and the file
  // name is empty.
  for (uint32_t p = kPropMediaName; p <= kPropSoundNameLast && !property; ++p)
    if (NodeHasProp(icon, static_cast<uint16_t>(p))) property = static_cast<uint16_t>(p);
  PutFile(&e, icon, property, NodeHasProp73(ResolveLibraryRef(icon)) != 0);
  std::string format;
  // Property 54 settles the source: when it is there but unreadable, the format is left out and
  // the engine is not asked.
  if (NodeHasProp(icon, kPropMediaData)) {
    if (MediaFormat(icon, &format)) PutText(&e, PlainSymbol(kFormat), format);
  } else {
    uint8_t info[kSoundInfoSize] = {};
    const uint32_t stands = ResolveLibraryRef(icon);
    if (Engine().GetSoundInfo(stands, info, kSoundInfoSize, 0) == 0) {
      // The last byte is forced to 0 so that the text from byte 20 ends inside the buffer, after
      // 43 characters at most.
      info[kSoundInfoSize - 1] = 0;
      PutText(&e, PlainSymbol(kFormat), reinterpret_cast<const char*>(info + kSoundInfoFormat));
    }
  }
  Give(result, &e);
}

void MovieEntry(uint32_t icon, Value* result) {
  Entry e;
  if (!Begin(&e, kMovie, 5)) return;
  plat::RECT r{0, 0, 0, 0};
  // Property 28 is tried before 33; the second number is where the width and height pair starts.
  // The first property present decides, so if it is too short (under 20 or 12 bytes) the size
  // stays 0 by 0.
  const std::pair<uint16_t, size_t> sizes[] = {{kPropMovieHeader, 16}, {kPropHostedMovie, 8}};
  for (const auto& [property, at] : sizes) {
    if (!NodeHasProp(icon, property)) continue;
    uint32_t length = 0;
    if (const uint8_t* p = NodeLock(icon, property, &length)) {
      if (length >= at + 4) r = {0, 0, LoadI16LE(p + at), LoadI16LE(p + at + 2)};
      NodeUnlock(icon, property, 0);
    }
    break;
  }
  // Its origin is (0, 0), so the placement is added in full: a 320 by 240 movie at (10, 20) gets
  // 10, 20, 330, 260.
  Walk placing;
  int32_t place[2] = {};
  placing.placed = NodeGetPointProp(icon, kPropPlacement, place) != 0;
  placing.place = {place[0], place[1]};
  PutRect(&e, Placed(&placing, r, true));
  PutFile(&e, icon, kPropMediaName, NodeHasProp73(ResolveLibraryRef(icon)) != 0);
  std::string format;
  if (MediaFormat(icon, &format)) PutText(&e, PlainSymbol(kFormat), format);
  Give(result, &e);
}

Value* GetIconContentsHandler(Value* result, int argc, Value* argv) {
  GetIconContents(argc > 0 ? static_cast<uint32_t>(ValueAsInteger(&argv[0])) : 0, result);
  return result;
}

}  // namespace

void GetIconContents(uint32_t icon, Value* out) {
  NameCacheScope names;
  ClearValue(out);
  if (!icon || !NodeIsValid(icon)) {
    SetValueText(out, "");
    return;
  }
  if (!NewObjectValue(kValueList, 0, out)) {
    ClearValue(out);
    return;
  }
  // A link is answered before the icon's type is looked at, so a linked Sound icon gives no sound
  // entry. The list then gets one entry: with a target, the linked kind and the id from
  // LibraryRefOrZero; without one, the broken kind with nothing but its type.
  if (const uint32_t link = NodeLibraryLinkIndex(icon); link >= 1) {
    Entry e;
    const NodeId target = LibraryLinkTarget(static_cast<uint16_t>(icon >> 16), link);
    if (target && Begin(&e, kLinkedIcon, 2)) {
      PutInteger(&e, Symbol(kIconId), static_cast<int32_t>(LibraryRefOrZero(icon)));
      Give(out, &e);
    } else if (!target && Begin(&e, kBrokenLink, 1)) {
      Give(out, &e);
    }
    return;
  }
  switch (NodeGetType(icon)) {
    case kNodeDisplay:
    case kNodeInteraction:
      WalkPicture(icon, out);
      break;
    case kNodeSound:
      SoundEntry(icon, out);
      break;
    case kNodeMovie:
      MovieEntry(icon, out);
      break;
    default:
      break;
  }
}

void InstallIconContentsFunction() { SetSysFuncHandler(31331, GetIconContentsHandler); }
