// The JavaScript host's conversions: code-page text and engine strings, Values and engine values.
//
// Both walks are bounded: nesting deeper than the copy depth of lists, and a value met again on its own
// path (an array that holds itself), give 0; at most kMaxArrayElements elements are carried in one
// conversion, so that shared parts cannot multiply without end.
#include <cmath>
#include <cstring>

#include "expr/evlist.h"
#include "expr/javas_int.h"
#include "expr/listref.h"
#include "expr/listutil.h"
#include "expr/sfuncs.h"
#include "expr/symdict.h"
#include "platform/text.h"

namespace jshost {

namespace {

// This is 2^30 - 1. The range tests that use it are symmetric, so -1073741824 falls outside and
// travels as a double too.
constexpr int32_t kIntegerMax = 1073741823;
constexpr uint32_t kSymbolNameSize = 41;

// One Walk serves a whole conversion from the outermost value down. depth rises and falls with the
// nesting, while remaining only falls, so a list reached by two routes is paid for twice.
struct Walk {
  int depth = 0;
  int64_t remaining = kMaxArrayElements;
};

// ---- Values to the engine.

bool ToScript(JSContext* cx, const Value* v, JS::MutableHandleValue out, Walk& walk);

// The name is code-page text, so it is widened first; the narrow engine call would not read bytes
// above 127 by the system's code page.
bool DefineNamed(JSContext* cx, JS::HandleObject obj, const char* name, JS::HandleValue value) {
  const std::u16string wide = CodePageToUtf16(name, std::strlen(name));
  return JS_DefineUCProperty(cx, obj, wide.data(), wide.size(), value, JSPROP_ENUMERATE);
}

bool DefineInteger(JSContext* cx, JS::HandleObject obj, const char* name, int32_t n) {
  JS::RootedValue v(cx, IntegerToScript(n));
  return JS_DefineProperty(cx, obj, name, v, JSPROP_ENUMERATE);
}

bool NewOf(JSContext* cx, const JSClass* cls, HostProto proto, JS::MutableHandleObject out) {
  JS::RootedObject p(cx, Proto(proto));
  out.set(JS_NewObjectWithGivenProto(cx, cls, p));
  return out.get() != nullptr;
}

// out is set only after both properties are defined, so a failure leaves it at the 0 that ToScript
// gave it. On the way back ObjectFromScript interns the name again, and value plays no part.
bool SymbolToScript(JSContext* cx, uint32_t symbol, JS::MutableHandleValue out) {
  JS::RootedObject obj(cx);
  if (!NewOf(cx, &kSymbolClass, kProtoSymbol, &obj)) return false;
  char name[kSymbolNameSize] = {};
  SymbolName(symbol, name, sizeof name);
  JS::RootedValue text(cx);
  if (!TextToScript(cx, name, std::strlen(name), &text) || !JS_DefineProperty(cx, obj, "name", text, JSPROP_ENUMERATE) ||
      !DefineInteger(cx, obj, "value", static_cast<int32_t>(symbol)))
    return false;
  out.setObject(*obj);
  return true;
}

// o must be of the kind that rect names, since the coordinate getters cast without a check;
// ToScript has this from GetValueObject, which compares the types.
bool CoordsToScript(JSContext* cx, ObjectValue* o, bool rect, JS::MutableHandleValue out) {
  JS::RootedObject obj(cx);
  if (!NewOf(cx, rect ? &kRectClass : &kPointClass, rect ? kProtoRect : kProtoPoint, &obj)) return false;
  if (rect) {
    int32_t l = 0, t = 0, r = 0, b = 0;
    GetRectCoords(o, &l, &t, &r, &b);
    if (!DefineInteger(cx, obj, "left", l) || !DefineInteger(cx, obj, "top", t) ||
        !DefineInteger(cx, obj, "right", r) || !DefineInteger(cx, obj, "bottom", b))
      return false;
  } else {
    int32_t x = 0, y = 0;
    GetPointCoords(o, &x, &y);
    if (!DefineInteger(cx, obj, "x", x) || !DefineInteger(cx, obj, "y", y)) return false;
  }
  out.setObject(*obj);
  return true;
}

// List positions count from 1, array indexes from 0. An element that PeekAt refuses leaves no
// hole, so later ones move down by one. When the budget runs out the array is shorter and the
// result is still true.
bool ListToScript(JSContext* cx, LinearList* list, JS::MutableHandleValue out, Walk& walk) {
  const int n = list->Count();
  // Rooted, because converting a later element can run the garbage collector, which must see the
  // objects already made.
  JS::RootedValueVector elements(cx);
  if (!elements.reserve(static_cast<size_t>(n))) return false;
  JS::RootedValue element(cx);
  for (int i = 1; i <= n && walk.remaining > 0; ++i) {
    Value v;
    if (!list->PeekAt(i, &v)) continue;
    --walk.remaining;
    if (!ToScript(cx, &v, &element, walk)) return false;
    if (!elements.append(element)) return false;
  }
  JSObject* array = JS::NewArrayObject(cx, elements);
  if (!array) return false;
  out.setObject(*array);
  return true;
}

// When a key occurs twice the later definition replaces the earlier, so the object can have fewer
// properties than the list has entries. Skipped entries cost nothing of the budget.
bool PropertiesToScript(JSContext* cx, PropertyList* list, bool event, JS::MutableHandleValue out, Walk& walk) {
  JS::RootedObject obj(cx);
  if (!NewOf(cx, event ? &kEventListClass : &kPropertyListClass, event ? kProtoEventList : kProtoPropertyList, &obj))
    return false;
  const int n = list->Count();
  JS::RootedValue element(cx);
  for (int i = 1; i <= n && walk.remaining > 0; ++i) {
    Value key, value;
    if (!list->PeekAt(i, &key) || !list->values.PeekAt(i, &value)) continue;
    // An entry whose key is no symbol with a name has no property to go to.
    char name[kSymbolNameSize] = {};
    if (ValueType(&key) != kValueSymbol || !SymbolName(ValueRefId(&key), name, sizeof name) || !name[0]) continue;
    --walk.remaining;
    if (!ToScript(cx, &value, &element, walk)) return false;
    // Defined, not set: a key such as "__proto__" becomes a property of its own and re-parents nothing.
    if (!DefineNamed(cx, obj, name, element)) return false;
  }
  out.setObject(*obj);
  return true;
}

// False means that an engine call failed; a value with no script form gives 0 and true. No path is
// kept in this direction: a list that holds itself is nested until the depth or the element budget
// ends it.
bool ToScript(JSContext* cx, const Value* v, JS::MutableHandleValue out, Walk& walk) {
  out.setInt32(0);
  switch (ValueType(v)) {
    case kValueString: {
      const char* text = LockValueText(v);
      const bool ok = TextToScript(cx, text ? text : "", text ? std::strlen(text) : 0, out);
      UnlockValueText(v);
      return ok;
    }
    case kValueInteger: out.set(IntegerToScript(ValueInteger(v))); return true;
    // The engine packs type tags into NaN bit patterns, so a NaN with unusual bits must become the
    // standard one before it is made a JS::Value.
    case kValueReal: out.set(JS::CanonicalizedDoubleValue(ValueReal(v))); return true;
    case kValueSymbol: return SymbolToScript(cx, ValueRefId(v), out);
    default: break;
  }
  if (!IsObjectValue(v)) return true;
  ObjectValue* o = GetValueObject(v);
  // Tested before depth is raised: the outermost object is at depth 0, so kMaxCopyDepth levels of
  // objects are converted and the next level gives 0.
  if (!o || walk.depth >= kMaxCopyDepth) return true;
  ++walk.depth;
  bool ok = true;
  switch (ValueType(v)) {
    case kValueRect: ok = CoordsToScript(cx, o, true, out); break;
    case kValuePoint: ok = CoordsToScript(cx, o, false, out); break;
    case kValueList: ok = ListToScript(cx, static_cast<LinearList*>(o), out, walk); break;
    case kValuePropList:
    case kValueEvent:
      ok = PropertiesToScript(cx, static_cast<PropertyList*>(o), ValueType(v) == kValueEvent, out, walk);
      break;
    default: break;
  }
  --walk.depth;
  return ok;
}

// ---- Engine values to Values.

struct Back {
  Walk walk;
  // The arrays and property objects now being converted, outermost first. Being rooted, they stay
  // alive even if a getter drops the script's last reference to one.
  JS::RootedObjectVector* path;
};

bool FromScript(JSContext* cx, Value* out, JS::HandleValue v, Back& back);

// A failed engine call: with an exception pending it is cleared and the part is left out; without one the
// script was stopped, which ends the conversion.
bool Recover(JSContext* cx) {
  if (!JS_IsExceptionPending(cx)) return false;
  JS_ClearPendingException(cx);
  return true;
}

// Looks at ancestors only: [a, a] converts a twice, while an array inside itself is caught. The
// path is at most kMaxCopyDepth long, so a linear search will do.
bool OnPath(Back& back, JSObject* obj) {
  for (JSObject* o : *back.path)
    if (o == obj) return true;
  return false;
}

// Reading a property can run a script's getter. If that throws, the result is true and out stays
// as the caller prepared it, so out must be initialized before the call.
bool Property(JSContext* cx, JS::HandleObject obj, const char* name, Value* out, Back& back) {
  JS::RootedValue v(cx);
  if (!JS_GetProperty(cx, obj, name, &v)) return Recover(cx);
  return FromScript(cx, out, v, back);
}

bool PropertyInteger(JSContext* cx, JS::HandleObject obj, const char* name, int32_t* n, Back& back) {
  Value v;
  ClearValue(&v);
  const bool ok = Property(cx, obj, name, &v, back);
  *n = ValueAsInteger(&v);
  // Freed on failure as well, since a conversion that was stopped may have left part of a list in
  // v.
  FreeValue(&v);
  return ok;
}

// A hole reads as undefined and becomes 0, so [1,,3] gives the list 1, 0, 3. An element whose read
// throws is left out instead, and the later ones close the gap.
bool ArrayFromScript(JSContext* cx, Value* out, JS::HandleObject obj, Back& back) {
  uint32_t length = 0;
  if (!JS::GetArrayLength(cx, obj, &length)) return Recover(cx);
  if (!NewObjectValue(kValueList, 0, out)) {
    ClearValue(out);
    return true;
  }
  JS::RootedValue element(cx);
  for (uint32_t i = 0; i < length && i < static_cast<uint32_t>(kMaxListElements) && back.walk.remaining > 0; ++i) {
    --back.walk.remaining;
    if (!JS_GetElement(cx, obj, i, &element)) {
      if (!Recover(cx)) return false;
      continue;
    }
    Value v;
    ClearValue(&v);
    const bool ok = FromScript(cx, &v, element, back);
    // Appended before ok is looked at, so that what was converted before a stop is kept and v is
    // released on both ways out.
    ListAppend(out, &v);
    FreeValue(&v);
    if (!ok) return false;
  }
  return true;
}

// The names are collected up front, so a getter that adds or deletes properties does not disturb
// the loop; one deleted meanwhile reads as undefined and is stored as 0. The budget is charged for
// a name even if its entry is then left out.
bool PropertiesFromScript(JSContext* cx, Value* out, JS::HandleObject obj, bool event, Back& back) {
  if (!NewObjectValue(kValuePropList, 0, out)) {
    ClearValue(out);
    return true;
  }
  JS::Rooted<JS::IdVector> ids(cx, JS::IdVector(cx));
  if (!JS_Enumerate(cx, obj, &ids)) return Recover(cx);
  JS::RootedValue name(cx), element(cx);
  JS::RootedId id(cx);
  for (size_t i = 0; i < ids.length() && back.walk.remaining > 0; ++i) {
    id = ids[i];
    --back.walk.remaining;
    JSString* s = nullptr;
    if (!JS_IdToValue(cx, id, &name) || !(s = JS::ToString(cx, name))) {
      if (!Recover(cx)) return false;
      continue;
    }
    const std::string text = ScriptText(cx, s);
    if (!JS_GetPropertyById(cx, obj, id, &element)) {
      if (!Recover(cx)) return false;
      continue;
    }
    Value v, key;
    ClearValue(&v);
    ClearValue(&key);
    const bool ok = FromScript(cx, &v, element, back);
    SetValueSymbol(InternSymbol(text.c_str(), 0), &key);
    PropListAdd(out, &key, &v);
    FreeValue(&v);
    if (!ok) return false;
  }
  if (event) ConvertObjectValue(out, kValueEvent, 1, 0);
  return true;
}

bool StringForm(JSContext* cx, Value* out, JS::HandleValue v) {
  JSString* s = JS::ToString(cx, v);
  if (!s) return Recover(cx);
  SetValueText(out, ScriptText(cx, s).c_str());
  return true;
}

// The tests run from the particular to the general: wrapped primitives, the host's own classes,
// lists, functions, then a fixed text for other objects. The engine's wrappers are known by class
// name, the host's classes by address.
bool ObjectFromScript(JSContext* cx, Value* out, JS::HandleObject obj, JS::HandleValue v, Back& back) {
  const JSClass* cls = JS::GetClass(obj);
  if (std::strcmp(cls->name, "Number") == 0) {
    double d = 0;
    if (!JS::ToNumber(cx, v, &d)) return Recover(cx);
    // A Number object is cut to an integer: new Number(2.7) gives 2, where the plain number 2.7
    // stays a real.
    SetValueInteger(RealToInt32(std::trunc(d)), out);
    return true;
  }
  if (std::strcmp(cls->name, "String") == 0) return StringForm(cx, out, v);
  if (cls == &kSymbolClass) {
    JS::RootedValue name(cx);
    if (!JS_GetProperty(cx, obj, "name", &name)) return Recover(cx);
    JSString* s = JS::ToString(cx, name);
    if (!s) return Recover(cx);
    SetValueSymbol(InternSymbol(ScriptText(cx, s).c_str(), 1), out);
    return true;
  }
  if (cls == &kPointClass || cls == &kRectClass) {
    const bool rect = cls == &kRectClass;
    static const char* const kNames[] = {"left", "top", "right", "bottom", "x", "y"};
    int32_t n[4] = {0, 0, 0, 0};
    // A rect reads names 0 to 3 and a point names 4 and 5, so n[0] is left or x and n[1] is top or
    // y.
    for (int i = 0; i < (rect ? 4 : 2); ++i)
      if (!PropertyInteger(cx, obj, kNames[rect ? i : 4 + i], &n[i], back)) return false;
    ObjectValue* o = NewObjectValue(rect ? kValueRect : kValuePoint, 0, out);
    if (!o) ClearValue(out);
    else if (rect) SetRectCoords(o, n[0], n[1], n[2], n[3]);
    else SetPointCoords(o, n[0], n[1]);
    return true;
  }
  bool array = false;
  if (!JS::IsArrayObject(cx, obj, &array)) return Recover(cx);
  const bool properties = cls == &kPropertyListClass || cls == &kEventListClass;
  if (array || properties) {
    // A list met again on its own path has no Value: it would hold itself.
    if (back.walk.depth >= kMaxCopyDepth || OnPath(back, obj)) {
      SetValueInteger(0, out);
      return true;
    }
    // The object joins the path before its parts are read and leaves it afterwards, on failure
    // too. A missing pop would make a later sibling look like its own ancestor.
    if (!back.path->append(obj)) return Recover(cx);
    ++back.walk.depth;
    const bool ok = array ? ArrayFromScript(cx, out, obj, back)
                          : PropertiesFromScript(cx, out, obj, cls == &kEventListClass, back);
    --back.walk.depth;
    back.path->popBack();
    return ok;
  }
  if (JS_ObjectIsFunction(obj)) return StringForm(cx, out, v);
  SetValueText(out, "object");
  return true;
}

// out is cleared without being freed, so it must own nothing on entry. False means that the script
// was stopped; a part that merely throws is dropped and the conversion goes on.
bool FromScript(JSContext* cx, Value* out, JS::HandleValue v, Back& back) {
  ClearValue(out);
  if (v.isUndefined() || v.isNull()) {
    SetValueInteger(0, out);
  } else if (v.isDouble()) {
    SetValueReal(v.toDouble(), out);
  } else if (v.isInt32()) {
    const int32_t n = v.toInt32();
    // The old engine's integers had 31 bits: beyond them a number is a real.
    if (n >= -kIntegerMax && n <= kIntegerMax) SetValueInteger(n, out);
    else SetValueReal(n, out);
  } else if (v.isBoolean()) {
    SetValueInteger(v.toBoolean() ? 1 : 0, out);
  } else if (v.isObject()) {
    JS::RootedObject obj(cx, &v.toObject());
    return ObjectFromScript(cx, out, obj, v, back);
  } else {
    // Strings come here, and so do BigInts and script symbols. ToString throws on a symbol, which
    // leaves out empty with the result true.
    return StringForm(cx, out, v);
  }
  return true;
}

}  // namespace

JS::Value IntegerToScript(int32_t n) {
  if (n >= -kIntegerMax && n <= kIntegerMax) return JS::Int32Value(n);
  return JS::DoubleValue(static_cast<double>(n));
}

bool ValueToScript(JSContext* cx, const Value* v, JS::MutableHandleValue out) {
  Walk walk;
  return ToScript(cx, v, out, walk);
}

// The path vector lives in this frame and back only points to it. On false, out can still hold a
// part-built list, which the caller has to free.
bool ScriptToValue(JSContext* cx, Value* out, JS::HandleValue v) {
  JS::RootedObjectVector path(cx);
  Back back{Walk{}, &path};
  return FromScript(cx, out, v, back);
}

// ---- Text.

std::u16string CodePageToUtf16(const char* text, size_t length) {
  std::u16string wide;
  if (!text || length == 0) return wide;
  // A code-page character is at least one byte, so the UTF-16 text is never longer.
  wide.resize(length);
  const int n = plat::MultiByteToWideChar(plat::CP_ACP, 0, text, static_cast<int>(length), wide.data(),
                                          static_cast<int>(wide.size()));
  wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return wide;
}

namespace {

std::string FromWide(plat::UINT code_page, const char16_t* wide, size_t length) {
  std::string text;
  if (!wide || length == 0) return text;
  // The first call has no buffer and only measures, because the number of bytes a character takes
  // depends on the code page.
  const int need = plat::WideCharToMultiByte(code_page, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (need <= 0) return text;
  text.resize(static_cast<size_t>(need));
  const int n = plat::WideCharToMultiByte(code_page, 0, wide, static_cast<int>(length), text.data(), need, nullptr,
                                          nullptr);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

std::u16string ToWide(plat::UINT code_page, const char* text) {
  std::u16string wide;
  const int length = static_cast<int>(std::strlen(text));
  if (length == 0) return wide;
  // One unit per byte is room enough: in UTF-8 a four-byte character makes two UTF-16 units and a
  // shorter one makes one.
  wide.resize(static_cast<size_t>(length));
  const int n = plat::MultiByteToWideChar(code_page, 0, text, length, wide.data(), length);
  wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return wide;
}

}  // namespace

std::string CodePageToUtf8(const char* text) {
  const std::u16string wide = ToWide(plat::CP_ACP, text ? text : "");
  return FromWide(plat::CP_UTF8, wide.data(), wide.size());
}

// Goes by way of UTF-16, as CodePageToUtf8 does in the other direction. Characters that the
// system's code page lacks do not survive the second step.
std::string Utf8ToCodePage(const char* utf8) {
  const std::u16string wide = ToWide(plat::CP_UTF8, utf8 ? utf8 : "");
  return FromWide(plat::CP_ACP, wide.data(), wide.size());
}

bool TextToScript(JSContext* cx, const char* text, size_t length, JS::MutableHandleValue out) {
  const std::u16string wide = CodePageToUtf16(text, length);
  JSString* s = JS_NewUCStringCopyN(cx, wide.data(), wide.size());
  if (!s) return false;
  out.setString(s);
  return true;
}

// An engine string may contain NULs where a C string cannot, so "ab", NUL, "cd" comes out as "ab".
// A null string, or one whose characters cannot be copied out, gives an empty text.
std::string ScriptText(JSContext* cx, JSString* s) {
  if (!s) return {};
  std::u16string wide(JS_GetStringLength(s), u'\0');
  if (!wide.empty() && !JS_CopyStringChars(cx, mozilla::Range<char16_t>(wide.data(), wide.size()), s)) return {};
  // A NUL ends a text of the system.
  const size_t nul = wide.find(u'\0');
  if (nul != std::u16string::npos) wide.resize(nul);
  return FromWide(plat::CP_ACP, wide.data(), wide.size());
}

}  // namespace jshost
