/*
 * Turns list objects into text and gives the rest of the program list operations on plain Values.
 * ObjectToText opens a buffer and calls WriteText, which recurses through WriteElements and
 * WriteElement for nested objects, with a depth counter shared by all of them. The text writers
 * give nonzero for success, while the list operations give 0 for success or an error code. Those
 * operations resolve the Value to its object on each call, and most first sort it into linear or
 * property type. Positions count from 1.
 */
#include "expr/evlist.h"

#include <cstring>

#include "base/flexmem.h"
#include "base/str.h"
#include "expr/listutil.h"

namespace {

// Nesting depth of the text form being written. Lists cannot be made to contain themselves, but one
// rebuilt from a damaged file could: the depth bounds the recursion.
int g_text_depth = 0;
constexpr int kMaxTextDepth = 1000;

// Leaves out the NUL, so pieces join up in the buffer; ObjectToText adds the single one at the
// end.
int WriteString(FlexBuffer* out, const char* text) {
  return FlexBufferWrite(out, text, static_cast<uint32_t>(std::strlen(text)));
}

// A string element between double quotes, escaped when the format asks for it.
int WriteQuoted(FlexBuffer* out, const char* text, int quote) {
  int ok = WriteString(out, "\"");
  if (quote) {
    // The two strings pair up by position: carriage return with r, tab with t, the quote and the
    // backslash with themselves.
    static const char kSpecials[] = "\r\t\"\\";
    static const char kEscapes[] = "rt\"\\";
    const size_t length = std::strlen(text);
    int32_t count = 0;
    StrEscapeChars(const_cast<char*>(text), static_cast<int32_t>(length + 1), kSpecials, kEscapes, &count);
    // The count from the first call sizes the copy that the second call escapes: length 3 and
    // count 1 give a block of 12 bytes.
    const size_t size = length + static_cast<size_t>(count) + 8;
    MemHandle h = MemAlloc(static_cast<int32_t>(size), kMemMovableZero);
    if (!h) return 0;
    auto* buffer = MemLockAs<char>(h);
    std::memcpy(buffer, text, length + 1);
    StrEscapeChars(buffer, static_cast<int32_t>(size), kSpecials, kEscapes, nullptr);
    ok = ok && WriteString(out, buffer);
    MemUnlock(h);
    MemFree(h);
  } else {
    ok = ok && WriteString(out, text);
  }
  return ok && WriteString(out, "\"");
}

}  // namespace

int ObjectValue::WriteText(FlexBuffer* out, const TextFormat& format) {
  // Reaching the limit counts as a failure that every caller passes up, so ObjectToText drops the
  // whole text and does not return a shortened one. The test stands before the increment, so this
  // return needs no decrement.
  if (g_text_depth >= kMaxTextDepth) return 0;
  ++g_text_depth;
  const int ok = WriteString(out, ListPunctuationText(open_punct)) && WriteElements(out, format) &&
                 WriteString(out, ListPunctuationText(close_punct));
  --g_text_depth;
  return ok;
}

int ObjectValue::WriteElements(FlexBuffer* out, const TextFormat& format) {
  const int n = Count();
  for (int i = 1; i <= n; ++i) {
    if (!WriteElement(out, i, i < n, format)) return 0;
  }
  return 1;
}

int ObjectValue::WriteElement(FlexBuffer* out, int position, int not_last, const TextFormat& format) {
  Value element;
  // An empty inline string owns nothing, so the FreeValue on the failure path is harmless even if
  // GetAt wrote nothing.
  ClearValue(&element);
  if (GetAt(position, &element) != 0) {
    FreeValue(&element);
    return 0;
  }
  int ok = 1;
  if (IsObjectValue(&element)) {
    // A reference that gives no object writes nothing but is no failure: ok stays 1 and the
    // separator still follows.
    if (ObjectValue* inner = GetValueObject(&element)) ok = inner->WriteText(out, format);
  } else {
    // Must be read before the conversion, which makes every element a string; otherwise the number
    // 5 would come out in quotes like the string "5".
    const bool was_string = ValueType(&element) == kValueString;
    ConvertValueEx(&element, kValueString, format.use_default_format, format.format_flags);
    const char* text = LockValueText(&element);
    ok = was_string ? WriteQuoted(out, text, format.quote) : WriteString(out, text);
    UnlockValueText(&element);
  }
  FreeValue(&element);
  if (ok && not_last) {
    // A separator of 0 selects the object's own punctuation; any other character is written with a
    // space after it, so ',' gives ", ".
    if (format.separator) {
      const char sep[3] = {static_cast<char>(format.separator), ' ', 0};
      ok = WriteString(out, sep);
    } else {
      ok = WriteString(out, ListPunctuationText(separator_punct));
    }
  }
  return ok;
}

// The object's own elements are the keys, and the value of key i stands at position i of values.
// An empty list is written as a lone colon between its brackets.
int PropertyList::WriteElements(FlexBuffer* out, const TextFormat& format) {
  const int n = Count();
  if (n == 0) return WriteString(out, ListPunctuationText(kPunctColon));
  TextFormat key_format = format;
  // Makes each key end with this object's own separator punctuation, whatever separator the caller
  // chose; the caller's choice still applies between pairs.
  key_format.separator = 0;
  for (int i = 1; i <= n; ++i) {
    // The key passes 1 for not_last even in the final pair, because its value always follows; only
    // the value depends on i < n.
    if (!WriteElement(out, i, 1, key_format) || !values.WriteElement(out, i, i < n, format)) return 0;
  }
  return 1;
}

MemHandle ObjectToText(const Value* value, int use_default_format, uint32_t format_flags, int quote,
                       uint8_t separator) {
  ObjectValue* object = GetValueObject(value);
  if (!object) return 0;
  FlexBuffer buffer;
  if (!FlexBufferBegin(&buffer, 256, 256)) return 0;
  const TextFormat format{use_default_format, format_flags, quote, separator};
  // Writes one byte of the empty string, its NUL, to close the text.
  const int ok = object->WriteText(&buffer, format) && FlexBufferWrite(&buffer, "", 1);
  // The buffer is ended on failure too, since that yields the block that has to be freed below. On
  // success the block goes to the caller.
  MemHandle h = FlexBufferEnd(&buffer, nullptr);
  if (!ok && h) {
    MemFree(h);
    return 0;
  }
  return h;
}

int ObjectElementCount(const Value* value) {
  ObjectValue* object = GetValueObject(value);
  return object ? object->Count() : 0;
}

namespace {

bool IsPropertyType(const Value* v) { return ValueType(v) == kValuePropList || ValueType(v) == kValueEvent; }

// Property types give null here, so the linear operations below answer them with kErrObject.
ObjectValue* LinearObject(const Value* v) { return IsPropertyType(v) ? nullptr : GetValueObject(v); }

PropertyList* PropertyObject(const Value* v) {
  // The type test is what makes the downcast valid.
  return IsPropertyType(v) ? static_cast<PropertyList*>(GetValueObject(v)) : nullptr;
}

}  // namespace

int ListReserve(const Value* list, int n) {
  if (PropertyList* p = PropertyObject(list)) return p->Reserve(n) ? 0 : kErrNoMemory;
  // Only a plain list goes on to the LinearList cast; rects and points are refused here.
  if (ValueType(list) != kValueList) return kErrObject;
  auto* l = static_cast<LinearList*>(GetValueObject(list));
  if (!l) return kErrObject;
  return l->Reserve(n) ? 0 : kErrNoMemory;
}

int ListAppend(const Value* list, const Value* element) {
  ObjectValue* o = LinearObject(list);
  return o ? o->Append(element) : kErrObject;
}

int ListAppendTaken(const Value* list, Value* element) {
  if (ValueType(list) != kValueList) {
    const int err = ListAppend(list, element);
    // Append leaves the element with the caller, so it is freed here once added, to match the
    // taking of a plain list. On error it is not freed and stays the caller's.
    if (!err) FreeValue(element);
    return err;
  }
  auto* l = static_cast<LinearList*>(GetValueObject(list));
  return l ? l->AppendTaken(element) : kErrObject;
}

int ListAppendTakenMany(const Value* list, Value* elements, int n) {
  if (ValueType(list) != kValueList) {
    // Stops at the first error: if index 2 of 4 fails, elements 0 and 1 are already taken while 2
    // and 3 still belong to the caller. With n of 0 the result is 0 whatever the value is.
    for (int i = 0; i < n; ++i)
      if (const int err = ListAppendTaken(list, &elements[i])) return err;
    return 0;
  }
  auto* l = static_cast<LinearList*>(GetValueObject(list));
  return l ? l->AppendTakenMany(elements, n) : kErrObject;
}

int ListInsertAt(const Value* list, int position, const Value* element) {
  ObjectValue* o = LinearObject(list);
  return o ? o->InsertAt(position, element) : kErrObject;
}

int ListSetAt(const Value* list, int position, const Value* element) {
  ObjectValue* o = LinearObject(list);
  return o ? o->SetAt(position, element) : kErrObject;
}

int ListGetAt(const Value* list, int position, Value* out) {
  ObjectValue* o = LinearObject(list);
  // The range is checked here, so out is untouched for a bad position, and an empty list refuses
  // every position.
  if (!o || position < 1 || position > o->Count()) return kErrObject;
  return o->GetAt(position, out);
}

int ListDeleteAt(const Value* list, int position) {
  // Takes property types as well, unlike the other positional List functions, and leaves the
  // position check to the object.
  ObjectValue* o = GetValueObject(list);
  return o ? o->DeleteAt(position) : kErrObject;
}

// Gives the position found, or 0 when there is no match or no object. For property types the keys
// are searched unless in_values is set; for other types in_values has no effect.
int ListFindValue(const Value* list, const Value* sought, int in_values) {
  ObjectValue* o = GetValueObject(list);
  if (!o) return 0;
  if (in_values && IsPropertyType(list)) return static_cast<PropertyList*>(o)->values.Search(1, 0, sought);
  return o->Search(1, 0, sought);
}

int PropListAdd(const Value* list, const Value* key, const Value* element) {
  PropertyList* p = PropertyObject(list);
  // The object's method takes the element before the key, the reverse of this function. Both are
  // const Value pointers, so a swap would compile unnoticed; the insert and set calls below have
  // the same trap.
  return p ? p->AppendProperty(element, key) : kErrObject;
}

int PropListAddTaken(const Value* list, const Value* key, Value* element) {
  PropertyList* p = PropertyObject(list);
  return p ? p->AppendPropertyTaken(element, key) : kErrObject;
}

int PropListAddTakenMany(const Value* list, const Value* keys, Value* elements, int n) {
  PropertyList* p = PropertyObject(list);
  return p ? p->AppendPropertiesTaken(elements, keys, n) : kErrObject;
}

int PropListInsertAt(const Value* list, int position, const Value* key, const Value* element) {
  PropertyList* p = PropertyObject(list);
  return p ? p->InsertPropertyAt(position, element, key) : kErrObject;
}

int PropListSetAt(const Value* list, int position, const Value* key, const Value* element) {
  PropertyList* p = PropertyObject(list);
  return p ? p->SetPropertyAt(position, element, key) : kErrObject;
}

int PropListGetAt(const Value* list, int position, Value* out) {
  PropertyList* p = PropertyObject(list);
  if (!p || position < 1 || position > p->Count()) return kErrObject;
  return p->GetAt(position, out);
}

int PropListGetPairAt(const Value* list, int position, Value* key, Value* value) {
  PropertyList* p = PropertyObject(list);
  if (!p || position < 1 || position > p->Count()) return kErrObject;
  // Value goes before key here too, and both are plain output pointers, so the compiler would not
  // catch a swap.
  return p->GetPropertyAt(position, value, key);
}

int PropListGet(const Value* list, const Value* key, Value* out) {
  PropertyList* p = PropertyObject(list);
  if (!p) return kErrObject;
  const int at = p->Search(1, 0, key);
  // A missing key gives the same error as a value that is no property list, so callers cannot tell
  // the two apart.
  if (!at) return kErrObject;
  return p->values.GetAt(at, out);
}

int PropListSet(const Value* list, const Value* key, const Value* element) {
  PropertyList* p = PropertyObject(list);
  if (!p) return kErrObject;
  const int at = p->Search(1, 0, key);
  // Replaces the value at the key's position and leaves the key and the order of pairs alone; a
  // key not found is added as a new pair.
  if (at) return p->values.SetAt(at, element);
  return p->AppendProperty(element, key);
}
