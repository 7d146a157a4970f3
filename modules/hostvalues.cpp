// Value, palette, window and dialog services of the host-services object, one implementation per operation
// behind every interface that lists it.
#include <cmath>
#include <cstring>

#include "base/str.h"
#include "display/palette.h"
#include "display/pigplain.h"
#include "display/services.h"
#include "expr/eval.h"
#include "expr/listref.h"
#include "expr/symdict.h"
#include "modules/hostclass.h"
#include "modules/hostgc.h"
#include "modules/hostservices.h"
#include "modules/qelobject.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "shell/services.h"

namespace {

// Integers and symbols sit directly in a value's data field, while for reals and strings data is
// the handle of a memory block. The tag must therefore be checked before data is used as a handle.
constexpr uint32_t kQelInteger = 1, kQelReal = 2, kQelString = 3, kQelSymbol = 4;
constexpr QelResult kNotInteger = 0x800407D9, kNotString = 0x800407DC;

// A null name interns nothing and gives symbol 0, which is reported as out of memory, just like a
// failed intern.
QelResult VNewSymbol(const void*, const char* name, uint32_t* out) {
  if (!out) return kQelBadArgument;
  *out = name ? InternSymbol(name, 1) : 0;
  return *out ? kQelOk : kQelOutOfMemory;
}
QelResult VSymbolToString(const void*, uint32_t symbol, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return kQelBadArgument;
  // The buffer is ended before the lookup, so it holds an empty string even if SymbolName writes
  // nothing. A result of 0 from SymbolName counts as a bad symbol.
  buffer[0] = '\0';
  return SymbolName(symbol, buffer, static_cast<uint32_t>(size)) > 0 ? kQelOk : kQelBadArgument;
}
QelResult VKind(const void*, const QelValue* v, int32_t* kind) { return QelValueKind(v, kind); }
QelResult VMakeOwned(const void*, QelValue* v) { return QelValueMakeOwned(v); }
QelResult VRelease(const void*, QelValue* v) { return QelValueRelease(v); }

// Reads the 8-byte double out of a real's block. The size check keeps the copy inside the block,
// and out is written only on success, so callers can preset a default.
bool RealOf(const QelValue* v, double* out) {
  if (!v || v->type != kQelReal || !v->data || MemSize(v->data) < 8) return false;
  MemLockGuard lock(v->data);
  if (!lock.get()) return false;
  std::memcpy(out, lock.get(), 8);
  return true;
}

// Integers pass through and reals are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. Any other
// type leaves 0 in out and returns kNotInteger.
QelResult VToInteger(const void*, const QelValue* v, int32_t* out) {
  if (!out) return kQelBadArgument;
  *out = 0;
  double d = 0;
  if (v && v->type == kQelInteger) {
    *out = static_cast<int32_t>(v->data);
    return kQelOk;
  }
  if (RealOf(v, &d)) {
    // The range tests come before the cast because converting an out-of-range double to int32_t is
    // undefined. 3e9 becomes INT32_MAX, and NaN fails both comparisons and ends as 0.
    const double t = std::trunc(d);
    *out = t >= 2147483647.0 ? INT32_MAX : t <= -2147483648.0 ? INT32_MIN : std::isnan(t) ? 0 : static_cast<int32_t>(t);
    return kQelOk;
  }
  return kNotInteger;
}
QelResult VToSymbol(const void*, const QelValue* v, uint32_t* out) {
  if (!out) return kQelBadArgument;
  *out = v && v->type == kQelSymbol ? v->data : 0;
  return v && v->type == kQelSymbol ? kQelOk : kQelBadArgument;
}
QelResult VToReal(const void*, const QelValue* v, double* out) {
  if (!out) return kQelBadArgument;
  *out = 0.0;
  // The stored 32 bits are read as signed before widening, so data 0xFFFFFFFF gives -1.0 and not
  // 4294967295.0.
  if (v && v->type == kQelInteger) {
    *out = static_cast<int32_t>(v->data);
    return kQelOk;
  }
  return RealOf(v, out) ? kQelOk : kQelBadArgument;
}

// The text of a string value and its length within its block.
bool TextOf(const QelValue* v, MemLockGuard& lock, const char** text, int32_t* length) {
  // The caller must have built lock on this value's data and must keep it alive while using text,
  // which points into the locked block.
  if (!v || v->type != kQelString || !v->data || !lock.get()) return false;
  const int32_t size = MemSize(v->data);
  const auto* p = static_cast<const char*>(lock.get());
  // The search stops at the block's size. An 8-byte block holding "abc", a NUL and four more bytes
  // gives length 3.
  const void* nul = size > 0 ? std::memchr(p, 0, static_cast<size_t>(size)) : nullptr;
  if (!nul) return false;  // no text without its NUL inside the block
  *text = p;
  *length = static_cast<int32_t>(static_cast<const char*>(nul) - p);
  return true;
}

QelResult VStringLength(const void*, const QelValue* v, int32_t* out) {
  if (!out) return kQelBadArgument;
  *out = 0;
  // Data is passed to the lock only for a string; for an integer it would be a plain number taken
  // for a handle. With 0 instead, TextOf refuses the value by its type.
  MemLockGuard lock(v && v->type == kQelString ? v->data : 0);
  const char* text = nullptr;
  int32_t n = 0;
  if (!TextOf(v, lock, &text, &n)) return kNotString;
  *out = n;
  return kQelOk;
}
QelResult VStringCopy(const void*, const QelValue* v, char* buffer, int32_t maximum) {
  MemLockGuard lock(v && v->type == kQelString ? v->data : 0);
  const char* text = nullptr;
  int32_t n = 0;
  // The value is checked before the buffer, so a value that is not a string returns kNotString
  // even when the buffer is null too.
  if (!TextOf(v, lock, &text, &n)) return kNotString;
  if (!buffer || maximum < 0) return kQelBadArgument;
  // At most maximum bytes, ending on a whole character; the buffer holds maximum + 1.
  const int32_t take = std::min(n, StrClipLength(text, maximum));
  // With maximum 4 and the text "abcdef", at most 4 bytes are copied and the NUL lands at
  // buffer[4] at the latest. A maximum of 0 still writes the NUL.
  std::memcpy(buffer, text, static_cast<size_t>(take));
  buffer[take] = '\0';
  return kQelOk;
}
// The block stays locked after a successful return, so the pointer remains usable until the caller
// balances it with VUnlockString on the same value.
QelResult VLockString(const void*, const QelValue* v, void** out) {
  if (!out) return kQelBadArgument;
  *out = nullptr;
  if (!v || v->type != kQelString || !v->data) return kNotString;
  *out = MemLock(v->data);
  return *out ? kQelOk : kNotString;
}
QelResult VUnlockString(const void*, const QelValue* v) {
  if (!v || v->type != kQelString || !v->data) return kNotString;
  MemUnlock(v->data);
  return kQelOk;
}
// The number is kept as its bit pattern: -1 is stored as 0xFFFFFFFF, and VToInteger casts it back
// to -1.
QelResult VIntegerToValue(const void*, int32_t n, QelValue* out) {
  if (!out) return kQelBadArgument;
  *out = QelValue{kQelInteger, static_cast<uint32_t>(n)};
  return kQelOk;
}
QelResult VSymbolToValue(const void*, uint32_t symbol, QelValue* out) {
  if (!out) return kQelBadArgument;
  *out = QelValue{kQelSymbol, symbol};
  return kQelOk;
}
// The double goes into a new 8-byte block, the size RealOf requires. If the allocation fails, out
// becomes an empty value, so no stale handle is left in it.
QelResult VRealToValue(const void*, double d, QelValue* out) {
  if (!out) return kQelBadArgument;
  const MemHandle h = MemNewCopy(&d, 8);
  *out = h ? QelValue{kQelReal, h} : QelValue{};
  return h ? kQelOk : kQelOutOfMemory;
}
QelResult VStringToValue(const void*, const char* text, QelValue* out) {
  if (!out) return kQelBadArgument;
  const size_t n = text ? std::strlen(text) : 0;
  // The limit keeps n + 1, the text with its NUL, within int32_t; longer text is reported as out
  // of memory. Null text becomes an empty string in a one-byte block.
  const MemHandle h = n < 0x7FFFFFFF ? MemNewCopy(text ? text : "", static_cast<int32_t>(n + 1)) : 0;
  *out = h ? QelValue{kQelString, h} : QelValue{};
  return h ? kQelOk : kQelOutOfMemory;
}
QelResult VHandleToStringValue(const void* self, uint32_t number, QelValue* out) {
  if (!out) return kQelBadArgument;
  // The block detached from the host's handle number becomes the string's data directly, with no
  // copy made here. A number that yields no block is a bad argument.
  const MemHandle block = QelHostDetachHandle(self, number);
  *out = block ? QelValue{kQelString, block} : QelValue{};
  return block ? kQelOk : kQelBadArgument;
}

// ---- Drawing and palettes.

QelResult DNewGcFromRecord(const void* self, const QelGcRecord* record, void** out) {
  if (!out) return kQelBadArgument;
  *out = nullptr;
  // The record's kind is tested before an object is created, so a refusal here leaves nothing to
  // release.
  if (!record || !(record->kind == 1 || record->kind == 2 || record->kind == 3 || record->kind == 7))
    return kQelBadArgument;
  void* gc = nullptr;
  if (QelResult r = HostCreateInstance(HostOuter<QelInstance>(self), &qelid::kGcObject, &qelid::kGc, &gc)) return r;
  QelResult r = QelCall(gc, kGcSlotSetContext, record);
  // Any nonzero result is a failure. The new object's reference is then dropped and out stays
  // null, so the caller owns a reference only on kQelOk.
  if (r) {
    QelRelease(gc);
    return r;
  }
  *out = gc;
  return kQelOk;
}
QelResult DNearestPaletteIndex(const void*, uint8_t r, uint8_t g, uint8_t b, uint8_t* out) {
  const plat::HPALETTE palette = GetCurrentPalette();
  if (!palette) return kQelNoObject;
  // A COLORREF holds red in its lowest byte, so red 255, green 128, blue 0 is packed as 0x0080FF.
  // A null out still returns kQelOk when there is a palette.
  if (out) *out = static_cast<uint8_t>(plat::GetNearestPaletteIndex(palette, static_cast<plat::COLORREF>(r | g << 8 | b << 16)));
  return kQelOk;
}
QelResult DPaletteIndexToRgb(const void*, int32_t index, uint8_t* out) {
  const plat::HPALETTE palette = GetCurrentPalette();
  if (!palette) return kQelNoObject;
  const plat::COLORREF c = GetPaletteEntryRgb(palette, index);
  if (out) {
    // Unpacks in the order red, green, blue, so out needs room for three bytes: 0x0080FF gives
    // 255, 128, 0.
    out[0] = static_cast<uint8_t>(c);
    out[1] = static_cast<uint8_t>(c >> 8);
    out[2] = static_cast<uint8_t>(c >> 16);
  }
  return kQelOk;
}

// ---- Window utilities (only slot 7 answers) and dialogs.
QelResult WAnswer(const void*, uintptr_t, uintptr_t) { return kQelOk; }

plat::INT_PTR DModalDialogParam(const void*, plat::HINSTANCE instance, const char* name, plat::DLGPROC proc,
                                plat::LPARAM parameter) {
  // The presentation window is the dialog's owner. The call returns only when the dialog ends, and
  // proc receives parameter with its WM_INITDIALOG message.
  return plat::DialogBoxParamA(instance, name, Display().PresentationWindowHandle, proc, parameter);
}
plat::INT_PTR DModalDialog(const void* self, plat::HINSTANCE instance, const char* name, plat::DLGPROC proc) {
  return DModalDialogParam(self, instance, name, proc, 0);
}
QelResult DGetInstanceAndWindow(const void*, plat::HINSTANCE* instance, plat::HWND* window) {
  // The instance handed back is 0 in every case; only the window is a real handle. Either pointer
  // may be null.
  if (instance) *instance = 0;
  if (window) *window = Display().PresentationWindowHandle;
  return kQelOk;
}
QelResult DNoOp(const void*, uintptr_t) { return kQelOk; }

// ---- Points {v, h} and rectangles {top, left, bottom, right}, by address.
constexpr uint32_t kQelPoint = 5, kQelRect = 6;
constexpr QelResult kNotPoint = 0x800407DD, kNotRect = 0x800407DE;

// The runtime object of a module's point or rectangle value, read while a reference is held for it.
template <class Read>
QelResult ReadObject(const QelValue* q, uint32_t type, QelResult refused, Read read) {
  if (!q || q->type != type) return refused;
  // The conversion takes a non-const pointer, so it works on a copy and the caller's value
  // structure is not written to.
  QelValue copy = *q;
  Value v;
  ClearValue(&v);
  if (QelValueToValue(&copy, &v, 0) != kQelOk) return refused;
  ObjectValue* o = GetValueObject(&v);
  if (o) read(o);
  // This drops the reference that kept the object alive, so read must copy out what it needs and
  // must not keep the pointer.
  FreeValue(&v);
  return o ? kQelOk : refused;
}

QelResult VToPoint(const void*, const QelValue* q, int32_t* out) {
  if (!out) return kQelBadArgument;
  // Both coordinates are cleared first, so a refused value leaves 0, 0 behind.
  out[0] = out[1] = 0;
  return ReadObject(q, kQelPoint, kNotPoint, [&](ObjectValue* o) {
    int32_t x = 0, y = 0;
    GetPointCoords(o, &x, &y);
    // The runtime gives x then y, but the module's point is vertical first: x 10, y 20 is stored
    // as 20, 10.
    out[0] = y;
    out[1] = x;
  });
}
QelResult VToRect(const void*, const QelValue* q, int32_t* out) {
  if (!out) return kQelBadArgument;
  std::memset(out, 0, 4 * sizeof *out);
  return ReadObject(q, kQelRect, kNotRect, [&](ObjectValue* o) {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    // The runtime's order is left, top, right, bottom, so each pair is swapped on the way into the
    // module's rectangle.
    GetRectCoords(o, &left, &top, &right, &bottom);
    out[0] = top;
    out[1] = left;
    out[2] = bottom;
    out[3] = right;
  });
}

// A new runtime object of the type, set by fill and handed to the module's value.
template <class Fill>
QelResult NewObjectFor(int type, QelValue* out, Fill fill) {
  if (!out) return kQelBadArgument;
  *out = QelValue{};
  Value v;
  ClearValue(&v);
  ObjectValue* o = NewObjectValue(type, 0, &v);
  if (!o) return kQelOutOfMemory;
  fill(o);
  // On success v is deliberately not freed, because its reference now belongs to out. Only a
  // failed conversion has to free it here.
  if (ValueToQelValue(&v, out, 1) != kQelOk) {
    FreeValue(&v);
    return kQelOutOfMemory;
  }
  return kQelOk;
}
QelResult VPointToValue(const void*, const int32_t* point, QelValue* out) {
  if (!point) return kQelBadArgument;
  // The swap of VToPoint in reverse: the pair 20, 10 becomes x 10, y 20.
  return NewObjectFor(kValuePoint, out, [&](ObjectValue* o) { SetPointCoords(o, point[1], point[0]); });
}
QelResult VRectToValue(const void*, const int32_t* rect, QelValue* out) {
  if (!rect) return kQelBadArgument;
  // A rectangle of top 1, left 2, bottom 3, right 4 reaches the setter as 2, 1, 4, 3.
  return NewObjectFor(kValueRect, out, [&](ObjectValue* o) { SetRectCoords(o, rect[1], rect[0], rect[3], rect[2]); });
}

// The cast drops each function's signature, so the compiler cannot check that an entry suits its
// slot. The caller must use the real parameters for that position.
#define Q7_OP(f) reinterpret_cast<QelProc>(&f)
// These take slots 0 to 2 of every table, so an interface's own operations begin at slot 3.
#define Q7_SHARED Q7_OP(QelForwardQueryInterface), Q7_OP(QelForwardAddRef), Q7_OP(QelHostInterfaceRelease)
#define Q7_NI Q7_OP(QelNotImplemented)
// The order here is the slot order modules call by. Two tables use this list, at slots 3 to 23 and
// 8 to 28, so a change moves entries in both.
#define Q7_VALUES                                                                                              \
  Q7_OP(VNewSymbol), Q7_OP(VSymbolToString), Q7_OP(VKind), Q7_OP(VMakeOwned), Q7_OP(VRelease),                 \
      Q7_OP(VToInteger), Q7_OP(VToSymbol), Q7_OP(VToReal), Q7_OP(VStringLength), Q7_OP(VStringCopy),           \
      Q7_OP(VLockString), Q7_OP(VUnlockString), Q7_OP(VToPoint), Q7_OP(VToRect), Q7_OP(VIntegerToValue),      \
      Q7_OP(VSymbolToValue), Q7_OP(VRealToValue), Q7_OP(VStringToValue), Q7_OP(VHandleToStringValue),          \
      Q7_OP(VPointToValue), Q7_OP(VRectToValue)
// WAnswer is fifth of eleven, which makes it slot 7 in the window table and slot 34 in the
// all-in-one table.
#define Q7_WINDOW Q7_NI, Q7_NI, Q7_NI, Q7_NI, Q7_OP(WAnswer), Q7_NI, Q7_NI, Q7_NI, Q7_NI, Q7_NI, Q7_NI
}  // namespace

const QelProc kValuesOps[] = {Q7_SHARED, Q7_VALUES};
// Slots 3 to 7 report not implemented, which keeps the three real operations at 8, 9 and 10.
const QelProc kDrawUtilitiesOps[] = {Q7_SHARED, Q7_NI, Q7_NI, Q7_NI, Q7_NI, Q7_NI, Q7_OP(DNewGcFromRecord),
                                     Q7_OP(DNearestPaletteIndex), Q7_OP(DPaletteIndexToRgb)};
const QelProc kWindowUtilitiesOps[] = {Q7_SHARED, Q7_WINDOW};
// The dialog with a parameter comes after the instance and window call, at slot 5, and slots 6 and
// 7 accept their call and do nothing.
const QelProc kDialogsOps[] = {Q7_SHARED, Q7_OP(DModalDialog), Q7_OP(DGetInstanceAndWindow),
                               Q7_OP(DModalDialogParam), Q7_OP(DNoOp), Q7_OP(DNoOp)};
// The all-in-one interface: drawing 3 to 7, values 8 to 28, NewGcFromRecord 29, window 30 to 40, dialogs
// 41 and 42, palettes 43 and 44, dialogs 45 to 47.
const QelProc kUtilitiesOps[] = {
    Q7_SHARED,
    Q7_NI,
    Q7_NI,
    Q7_NI,
    Q7_NI,
    Q7_NI,
    Q7_VALUES,
    Q7_OP(DNewGcFromRecord),
    Q7_WINDOW,
    Q7_OP(DModalDialog),
    Q7_OP(DGetInstanceAndWindow),
    Q7_OP(DNearestPaletteIndex),
    Q7_OP(DPaletteIndexToRgb),
    Q7_OP(DModalDialogParam),
    Q7_OP(DNoOp),
    Q7_OP(DNoOp),
};
// The 45 are 5 drawing slots, 21 values, 1 for the record, 11 window and 7 for dialogs and
// palettes. The check catches a missing or extra entry, but not two that are swapped.
static_assert(sizeof kUtilitiesOps / sizeof kUtilitiesOps[0] == 3 + 45);
static_assert(sizeof kValuesOps / sizeof kValuesOps[0] == 3 + 21);
static_assert(sizeof kWindowUtilitiesOps / sizeof kWindowUtilitiesOps[0] == 3 + 11);
#undef Q7_WINDOW
#undef Q7_VALUES
#undef Q7_NI
#undef Q7_SHARED
#undef Q7_OP
