// Lists, rects, points and conversions: adding, finding, deleting and sorting in step, deep copies and
// nested arrays, least, greatest, sum and average, rect arithmetic, the type conversions and List.
#include <algorithm>
#include <cstring>
#include <string>

#include "expr/ev_scana.h"
#include "expr/ev_sfunc.h"
#include "expr/evlist.h"
#include "expr/listlit.h"
#include "expr/listutil.h"
#include "expr/sfuncs.h"
#include "expr/symdict.h"
#include "expr/sysvar.h"

namespace {

// Search answers 0 when nothing is found, so a negative value keeps a wrong argument apart from a
// search without a match.
constexpr int32_t kFail = -1;

bool IsPropertyType(int type) { return type == kValuePropList || type == kValueEvent; }
// Relies on the order of the type numbers: linear list, property list and event follow one
// another, and rect and point lie outside the range.
bool IsListType(int type) { return type >= kValueList && type <= kValueEvent; }

// The live object behind an object value; null for a dead reference or any other value.
ObjectValue* Obj(const Value* v) { return IsObjectValue(v) ? GetValueObject(v) : nullptr; }
// A property list is itself a linear list whose own elements are the keys, with the values in a
// second list; position i of both makes one pair. The type is tested first because the cast is
// valid only for these two types.
PropertyList* PropObj(const Value* v) {
  return IsPropertyType(ValueType(v)) ? static_cast<PropertyList*>(Obj(v)) : nullptr;
}
// The list of values: a property list's values list, else the object itself.
ObjectValue* ValuesOf(const Value* v) {
  ObjectValue* o = Obj(v);
  if (o && IsPropertyType(ValueType(v))) return &static_cast<PropertyList*>(o)->values;
  return o;
}

int32_t Int(const Value* v) { return ValueAsInteger(v); }
double Real(const Value* v) { return ValueAsReal(v); }
// Wrapping 32-bit sums, as the stored integers wrap.
int32_t Add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
// The difference is taken unsigned because signed overflow is undefined in C++: -2147483648 less 1
// gives 2147483647.
int32_t Sub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

// A copy of an element read with GetAt into the result; the empty string when it cannot be read.
Value* ElementResult(ObjectValue* o, int position, Value* result) {
  ClearValue(result);
  if (o && o->GetAt(position, result) != 0) {
    // A failed GetAt may have written part of a value, so that is freed before the result is
    // cleared.
    FreeValue(result);
    ClearValue(result);
  }
  return result;
}

// ---- Adding, counting, deleting, finding, setting and getting.

int32_t AddLinear(int argc, Value* argv) {
  if (argc < 2 || ValueType(&argv[0]) != kValueList) return kFail;
  ObjectValue* o = Obj(&argv[0]);
  if (!o) return kFail;
  // Without a position the list chooses the place through AddSorted; with one, argv[2] goes to
  // InsertAt unchanged.
  if (argc == 2) return o->AddSorted(&argv[1]) ? 0 : kFail;
  return o->InsertAt(Int(&argv[2]), &argv[1]);
}

int32_t AddProperty(int argc, Value* argv) {
  if (argc < 3) return kFail;
  PropertyList* p = PropObj(&argv[0]);
  if (!p) return kFail;
  if (argc == 3) return p->AddPropertySorted(&argv[2], &argv[1]) ? 0 : kFail;
  const int32_t at = Int(&argv[3]);
  // A position past the end appends: with 3 pairs, position 9 makes pair 4, while position 3 goes
  // to InsertPropertyAt.
  if (at > p->Count()) return p->AppendProperty(&argv[2], &argv[1]);
  return p->InsertPropertyAt(at, &argv[2], &argv[1]);
}

int32_t ListCount(int argc, Value* argv) {
  ObjectValue* o = argc == 1 ? Obj(&argv[0]) : nullptr;
  return o ? o->Count() : kFail;
}

int32_t DeleteAtIndex(int argc, Value* argv) {
  ObjectValue* o = argc == 2 ? Obj(&argv[0]) : nullptr;
  return o ? o->DeleteAt(Int(&argv[1])) : kFail;
}

int32_t DeleteAtProperty(int argc, Value* argv) {
  PropertyList* p = argc == 2 ? PropObj(&argv[0]) : nullptr;
  if (!p) return kFail;
  // The search runs over the keys and gives a position, 0 for none. One pair is deleted a call, so
  // a duplicate key stays in the list.
  const int at = p->Search(1, 0, &argv[1]);
  return at ? p->DeleteAt(at) : kFail;
}

int32_t Find(int argc, Value* argv, bool keys) {
  if (argc < 2 || argc > 3) return kFail;
  ObjectValue* o = keys ? PropObj(&argv[0]) : ValuesOf(&argv[0]);
  if (!o) return kFail;
  // The optional third argument is the position to start from, 1 by default, so a caller can go on
  // after a match at 4 by passing 5.
  return o->Search(argc == 3 ? Int(&argv[2]) : 1, 0, &argv[1]);
}
int32_t FindValue(int argc, Value* argv) { return Find(argc, argv, false); }
int32_t FindProperty(int argc, Value* argv) { return Find(argc, argv, true); }

// The arguments are list, value, position. For a property list the value goes straight into the
// values list, so the pair keeps its key.
int32_t SetAtIndex(int argc, Value* argv) {
  ObjectValue* o = argc == 3 ? ValuesOf(&argv[0]) : nullptr;
  if (!o) return kFail;
  const int32_t at = Int(&argv[2]);
  // Past the end the values list would grow without keys and the pairs would fall out of step.
  if (IsPropertyType(ValueType(&argv[0])) && (at < 1 || at > o->Count())) return kErrObject;
  return o->SetAt(at, &argv[1]);
}

Value* PropertyAtIndex(Value* result, int argc, Value* argv) {
  // A wrong count or type is passed on as a null object, which ElementResult answers with the
  // empty string. ValueAtIndex does the same.
  return ElementResult(argc == 2 ? PropObj(&argv[0]) : nullptr, argc == 2 ? Int(&argv[1]) : 0, result);
}
Value* ValueAtIndex(Value* result, int argc, Value* argv) {
  return ElementResult(argc == 2 ? ValuesOf(&argv[0]) : nullptr, argc == 2 ? Int(&argv[1]) : 0, result);
}

// ---- Sorting several lists in step.

int32_t SortLists(int argc, Value* argv, bool byProperty) {
  if (argc < 1) return kFail;
  const int firstType = ValueType(&argv[0]);
  if (byProperty ? !IsPropertyType(firstType) : !IsObjectType(firstType)) return kFail;
  int lists = 0;
  int order = kAscending;
  int count = -1;
  // All arguments are checked before a list is changed, so a refused call leaves the lists as they
  // were. An argument that is no object may stand only at the end, where it gives the order: true
  // for ascending, false for descending.
  for (int i = 0; i < argc; ++i) {
    if (!IsObjectValue(&argv[i])) {
      if (i != argc - 1) return kFail;
      Value truth;
      CopyValue(&truth, &argv[i]);
      order = ValueToBoolean(&truth) ? kAscending : kDescending;
      FreeValue(&truth);
      break;
    }
    ObjectValue* o = Obj(&argv[i]);
    if (!o) return kFail;
    if (count < 0) count = o->Count();
    // One permutation of count entries is applied to all the lists, so they must have the same
    // length.
    if (o->Count() != count) return kFail;
    // A rect or a point has no elements of its own to put in order.
    if (!IsListType(ValueType(&argv[i]))) return kFail;
    ++lists;
  }
  auto* first = static_cast<LinearList*>(Obj(&argv[0]));
  // Only the first list decides the order: by its values when a property list is sorted by value,
  // else by its own elements, which are the keys in a property list. With 30, 10, 20 first and
  // "c", "a", "b" second, ascending order gives 10, 20, 30 and "a", "b", "c".
  LinearList* key = byProperty || !IsPropertyType(firstType) ? first : &static_cast<PropertyList*>(first)->values;
  uint32_t* permutation = key->MakeSortPermutation(order);
  if (!permutation) return kFail;
  for (int i = 0; i < lists; ++i) {
    auto* l = static_cast<LinearList*>(Obj(&argv[i]));
    l->Permute(permutation, static_cast<uint32_t>(count));
    if (IsPropertyType(ValueType(&argv[i])))
      static_cast<PropertyList*>(l)->values.Permute(permutation, static_cast<uint32_t>(count));
    // Owners are told only after keys and values have both been moved, so they do not meet pairs
    // that are out of step.
    NotifyObjectOwners(l->ref_id);
  }
  // The permutation is an array this function owns once MakeSortPermutation returns it.
  delete[] permutation;
  return 0;
}
int32_t SortByValue(int argc, Value* argv) { return SortLists(argc, argv, false); }
int32_t SortByProperty(int argc, Value* argv) { return SortLists(argc, argv, true); }

// ---- Deep copies and arrays.

// A copy of an element: lists are copied deep, anything else as a value. 0 or an error.
int DeepCopy(const Value* source, Value* out, int depth);

int CopyElement(const Value* element, Value* out, int depth) {
  // Only a nested list adds to the depth: the outer list is copied at 0, a list inside it at 1.
  if (IsObjectValue(element)) return DeepCopy(element, out, depth + 1);
  return CopyValue(out, element);
}

int DeepCopy(const Value* source, Value* out, int depth) {
  ClearValue(out);
  ObjectValue* o = Obj(source);
  // A list rebuilt from a damaged file may hold itself: the depth bounds the walk.
  if (!o || depth > kMaxCopyDepth) return kErrObject;
  const int type = ValueType(source);
  const int n = o->Count();
  // The copy starts with n elements already in place, so the loop sets them by position and keeps
  // their order without any sorting.
  ObjectValue* copy = NewObjectValue(type, n, out);
  if (!copy) {
    ClearValue(out);
    return kErrNoMemory;
  }
  int err = 0;
  for (int i = 1; i <= n && !err; ++i) {
    Value element, key, c, ck;
    // All four are cleared before use because they are all freed at the end of the turn, even when
    // an early error means that some were never filled.
    ClearValue(&element);
    ClearValue(&key);
    ClearValue(&c);
    ClearValue(&ck);
    if (IsPropertyType(type)) {
      err = static_cast<PropertyList*>(o)->GetPropertyAt(i, &element, &key);
      if (!err) err = CopyElement(&key, &ck, depth);
      if (!err) err = CopyElement(&element, &c, depth);
      if (!err) err = static_cast<PropertyList*>(copy)->SetPropertyAt(i, &c, &ck);
    } else {
      err = o->GetAt(i, &element);
      if (!err) err = CopyElement(&element, &c, depth);
      if (!err) err = copy->SetAt(i, &c);
    }
    FreeValue(&element);
    FreeValue(&key);
    FreeValue(&c);
    FreeValue(&ck);
  }
  // A copy that failed part way is dropped whole, so the caller gets a full copy or a cleared
  // value.
  if (err) {
    FreeValue(out);
    ClearValue(out);
  }
  return err;
}

Value* CopyList(Value* result, int argc, Value* argv) {
  // The error code is not passed on: a list that cannot be copied shows as the cleared result
  // DeepCopy leaves.
  if (argc == 1) DeepCopy(&argv[0], result, 0);
  return result;
}

// A linear list of counts[0] elements, each a copy of fill or, with further counts, an array of them.
bool BuildArray(const Value* fill, const Value* counts, int n, Value* out) {
  ClearValue(out);
  const int32_t count = Int(&counts[0]);
  Value shared = *fill;  // only read by the list's Init, which copies it
  if (n == 1) {
    // shared carries the fill in and the new list out. Before the call it is only a bitwise alias
    // of fill, which the caller still owns, so it is not freed when no list could be made.
    if (NewObjectValue(kValueList, count, &shared)) *out = shared;
    return ValueType(out) == kValueList;
  }
  Value empty;
  ClearValue(&empty);
  ObjectValue* list = NewObjectValue(kValueList, count, &empty);
  if (!list) return false;
  *out = empty;
  // The loop follows the count the list really holds, not the one asked for. Each turn builds a
  // new inner list, so counts of 2 and 3 give two separate rows of three and a change to one row
  // leaves the other alone.
  for (int i = 1; i <= list->Count(); ++i) {
    Value inner;
    const bool built = BuildArray(fill, counts + 1, n - 1, &inner);
    const int err = built ? list->SetAt(i, &inner) : kErrObject;
    // SetAt has its own hold on the row by now, so inner is freed on success as well as on
    // failure.
    FreeValue(&inner);
    if (err) {
      FreeValue(out);
      ClearValue(out);
      return false;
    }
  }
  return true;
}

Value* Array(Value* result, int argc, Value* argv) {
  if (argc < 2) return result;
  // The elements of all levels together, with each level's count as its list will hold it.
  int64_t total = 1;
  // With counts 2 and 3, total goes 2, 6 and elements 2, 8: two rows and six values. The limit is
  // tested at each level, before the next multiplication can make total much larger, and a count
  // of 0 stops the growth.
  int64_t elements = 0;
  for (int i = 1; i < argc; ++i) {
    int64_t c = Int(&argv[i]);
    c = c < 0 ? 0 : c > kMaxListElements ? kMaxListElements : c;
    total *= c;
    elements += total;
    if (elements > kMaxArrayElements) return result;
  }
  BuildArray(&argv[0], argv + 1, argc - 1, result);
  return result;
}

// ---- Least, greatest, sum and average.

template <bool Greatest>
Value* Extreme(Value* result, int argc, Value* argv) {
  // The search starts from the far end of the 32-bit range, so the first value inside that range
  // replaces it. An empty list gives 0 instead of this start.
  double best = Greatest ? -2147483648.0 : 2147483647.0;
  auto consider = [&best](double x) {
    if (Greatest ? x > best : x < best) best = x;
  };
  // A single object argument is read as a list, a property list through its values; otherwise each
  // argument counts as one number. An element that cannot be read is passed over.
  if (argc == 1 && IsObjectValue(&argv[0])) {
    ObjectValue* values = ValuesOf(&argv[0]);
    const int n = values ? values->Count() : 0;
    if (n == 0) best = 0.0;
    for (int i = n; i >= 1; --i) {
      Value e;
      ClearValue(&e);
      if (values->GetAt(i, &e) == 0) consider(Real(&e));
      FreeValue(&e);
    }
  } else {
    for (int i = 0; i < argc; ++i) consider(Real(&argv[i]));
  }
  SetValueReal(best, result);
  return result;
}

// Elements are turned into integers before they are added, and the sum wraps. The mean is an
// integer division that drops the fraction: 1, 2 and 4 give 7 / 3 = 2, and an empty list gives 0.
template <bool Mean>
int32_t Total(int argc, Value* argv) {
  int32_t sum = 0;
  int32_t count = argc;
  if (argc == 1 && IsObjectValue(&argv[0])) {
    ObjectValue* values = ValuesOf(&argv[0]);
    count = values ? values->Count() : 0;
    for (int i = count; i >= 1; --i) {
      Value e;
      ClearValue(&e);
      if (values->GetAt(i, &e) == 0) sum = Add(sum, Int(&e));
      FreeValue(&e);
    }
  } else {
    for (int i = 0; i < argc; ++i) sum = Add(sum, Int(&argv[i]));
  }
  if (!Mean) return sum;
  return count > 0 ? sum / count : 0;
}

// ---- Rects and points.

bool RectOf(const Value* v, int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
  // The coordinates are written only when the answer is true, so callers must test it before they
  // use them.
  ObjectValue* o = ValueType(v) == kValueRect ? Obj(v) : nullptr;
  if (o) GetRectCoords(o, l, t, r, b);
  return o != nullptr;
}
bool PointOf(const Value* v, int32_t* x, int32_t* y) {
  ObjectValue* o = ValueType(v) == kValuePoint ? Obj(v) : nullptr;
  if (o) GetPointCoords(o, x, y);
  return o != nullptr;
}
// Stores the coordinates as given, without putting them in order; a caller that needs left below
// right must see to it first.
Value* NewRect(Value* result, int32_t l, int32_t t, int32_t r, int32_t b) {
  ClearValue(result);
  if (ObjectValue* o = NewObjectValue(kValueRect, 0, result))
    SetRectCoords(o, l, t, r, b);
  else
    ClearValue(result);
  return result;
}

// Two points may be any opposite corners: (9, 2) and (3, 8) give 3, 2, 9, 8. Four numbers are
// taken as left, top, right and bottom without sorting.
Value* Rect(Value* result, int argc, Value* argv) {
  if (argc == 4) return NewRect(result, Int(&argv[0]), Int(&argv[1]), Int(&argv[2]), Int(&argv[3]));
  int32_t x1, y1, x2, y2;
  if (argc == 2 && PointOf(&argv[0], &x1, &y1) && PointOf(&argv[1], &x2, &y2))
    return NewRect(result, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
  return result;
}

Value* Point(Value* result, int argc, Value* argv) {
  if (argc != 2) return result;
  if (ObjectValue* o = NewObjectValue(kValuePoint, 0, result))
    SetPointCoords(o, Int(&argv[0]), Int(&argv[1]));
  else
    ClearValue(result);
  return result;
}

// Changes the rect object itself and returns only a status. From 10, 10, 20, 20 with 2 and 3,
// inflating gives 8, 7, 22, 23, so the width grows by twice dx, while moving gives 12, 13, 22, 23
// and keeps the size.
template <bool Inflate>
int32_t MoveRect(int argc, Value* argv) {
  int32_t l, t, r, b;
  if (argc != 3 || !RectOf(&argv[0], &l, &t, &r, &b)) return kFail;
  const int32_t dx = Int(&argv[1]);
  const int32_t dy = Int(&argv[2]);
  if (Inflate)
    SetRectCoords(Obj(&argv[0]), Sub(l, dx), Sub(t, dy), Add(r, dx), Add(b, dy));
  else
    SetRectCoords(Obj(&argv[0]), Add(l, dx), Add(t, dy), Add(r, dx), Add(b, dy));
  return 0;
}

int32_t PointInRect(int argc, Value* argv) {
  int32_t l, t, r, b, x, y;
  if (argc != 2 || !RectOf(&argv[0], &l, &t, &r, &b) || !PointOf(&argv[1], &x, &y)) return 0;
  // All four edges belong to the rect: 0, 0, 10, 10 contains the point (10, 10).
  return l <= x && x <= r && t <= y && y <= b ? 1 : 0;
}

// For 0, 0, 4, 4 and 6, 1, 9, 3 the union is 0, 0, 9, 4, and the intersection comes out as 6, 1,
// 4, 3, which a caller can recognise by its right edge lying left of its left edge.
template <bool Union>
Value* CombineRects(Value* result, int argc, Value* argv) {
  int32_t l1, t1, r1, b1, l2, t2, r2, b2;
  if (argc != 2 || !RectOf(&argv[0], &l1, &t1, &r1, &b1) || !RectOf(&argv[1], &l2, &t2, &r2, &b2)) return result;
  if (Union) return NewRect(result, std::min(l1, l2), std::min(t1, t2), std::max(r1, r2), std::max(b1, b2));
  // An empty intersection is not detected: right may come out less than left.
  return NewRect(result, std::max(l1, l2), std::max(t1, t2), std::min(r1, r2), std::min(b1, b2));
}

// ---- Conversions.

double Fraction(int argc, Value* argv) {
  if (argc < 1) return 0.0;
  const double r = Real(&argv[0]);
  return r - RealToInt32(r);
}

uint32_t Symbol(int argc, Value* argv) {
  if (argc != 1) return 0;
  if (ValueType(&argv[0]) == kValueString) {
    const char* text = LockValueText(&argv[0]);
    // One leading # is dropped, so "#red" and "red" give the same symbol. The text stays locked
    // until it has been interned.
    const uint32_t id = InternSymbol(text[0] == '#' ? text + 1 : text, 1);
    UnlockValueText(&argv[0]);
    return id;
  }
  Value c;
  CopyValue(&c, &argv[0]);
  ConvertValue(&c, kValueSymbol);
  const uint32_t id = ValueType(&c) == kValueSymbol ? ValueRefId(&c) : 0;
  FreeValue(&c);
  char name[132];
  // An id that came from a conversion is given back only if SymbolName finds a name for it, else
  // 0.
  return id && SymbolName(id, name, sizeof name) ? id : 0;
}

MemHandle String(int argc, Value* argv) {
  if (argc != 1) return 0;
  Value c;
  CopyValue(&c, &argv[0]);
  ConvertValue(&c, kValueString);
  const char* text = LockValueText(&c);
  // Empty text gives handle 0, the same answer as a wrong argument count. The handle is made while
  // the text is still locked, before the copy is freed.
  const MemHandle h = *text ? NewTextResult(text, std::strlen(text)) : 0;
  UnlockValueText(&c);
  FreeValue(&c);
  return h;
}

double RealOf(int argc, Value* argv) { return argc == 1 ? Real(&argv[0]) : 0.0; }

Value* Number(Value* result, int argc, Value* argv) {
  ClearValue(result);
  if (argc != 1) return result;
  CopyValue(result, &argv[0]);
  ConvertValue(result, kTargetNumber);
  return result;
}

uint32_t TypeOf(int argc, Value* argv) {
  // Indexed by type number, so the order must match the value types and a new type needs its entry
  // here. Number 3 has no name and gives 0.
  static const char* const kNames[] = {"string", "integer", "real",        nullptr,    "symbol",
                                       "rect",   "point",   "linearList", "propList", "event"};
  if (argc != 1) return 0;
  const int type = ValueType(&argv[0]);
  const char* name = type >= 0 && type <= kValueEvent ? kNames[type] : nullptr;
  return name ? InternSymbol(name, 1) : 0;
}

// ---- List: a value as a list, a list's text form read back.

void SetEvalOutcome(int code, const char* text, int32_t start, int32_t length) {
  Value status;
  ClearValue(&status);
  SetValueInteger(code, &status);
  SetSysVarValue(GetCallingIcon(), SysVarIdByName("EvalStatus"), 0, &status);
  Value message;
  ClearValue(&message);
  // On success the message is still written, but cleared, so the text of an earlier failure does
  // not stay beside a status of 0.
  if (code) AdoptValueText(&message, FormatCompileError(code, text, start, length));
  SetSysVarValue(GetCallingIcon(), SysVarIdByName("EvalMessage"), 0, &message);
}

// An empty string gives its terminating 0, the same as a missing argument or one that is no
// string.
char FirstChar(int argc, Value* argv, int at) {
  if (argc <= at || ValueType(&argv[at]) != kValueString) return 0;
  const char c = LockValueText(&argv[at])[0];
  UnlockValueText(&argv[at]);
  return c;
}

Value* List(Value* result, int argc, Value* argv) {
  ClearValue(result);
  if (argc < 1 || argc > 3) return result;
  int code = 0;
  const Value* v = &argv[0];
  if (ValueType(v) == kValueList) {
    CopyValue(result, v);
  } else if (ValueType(v) == kValueString) {
    const char* text = LockValueText(v);
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p == '[') {
      int32_t start = 0, length = 0;
      // The parser gets the whole text, not the part after the blanks, so start and length fit the
      // text that SetEvalOutcome quotes from. That call must come before the unlock.
      code = ParseListLiteral(text, FirstChar(argc, argv, 1), FirstChar(argc, argv, 2), result, &start, &length);
      SetEvalOutcome(code, text, start, length);
      UnlockValueText(v);
      return result;
    }
    UnlockValueText(v);
  }
  // Anything that is neither a linear list nor text opening with a bracket becomes the one element
  // of a new list: "abc" gives a list holding "abc", and a property list is wrapped whole.
  if (ValueType(result) != kValueList) {
    if (NewObjectValue(kValueList, 0, result)) {
      if (ListAppend(result, v) != 0) {
        FreeValue(result);
        ClearValue(result);
      }
    } else {
      ClearValue(result);
    }
  }
  SetEvalOutcome(0, nullptr, 0, 0);
  return result;
}

}  // namespace

// Symbol ids and text handles are plain numbers in C++, so their handlers go through installers of
// their own, which tell them from integer results. The template flags pick the variant: false and
// true are least and greatest, move and inflate, intersection and union, sum and average.
void InstallListFunctions() {
  SetSysFuncHandler(31209, AddLinear);
  SetSysFuncHandler(31210, AddProperty);
  SetSysFuncHandler(31211, Array);
  SetSysFuncHandler(31212, ListCount);
  SetSysFuncHandler(31213, DeleteAtIndex);
  SetSysFuncHandler(31214, DeleteAtProperty);
  SetSysFuncHandler(31215, PropertyAtIndex);
  SetSysFuncHandler(31216, FindValue);
  SetSysFuncHandler(31217, FindProperty);
  SetSysFuncHandler(31218, SetAtIndex);
  SetSysFuncHandler(31219, SortByValue);
  SetSysFuncHandler(31220, SortByProperty);
  SetSysFuncHandler(31221, ValueAtIndex);
  SetSysFuncHandler(31222, CopyList);
  SetSysFuncHandler(31223, Extreme<false>);
  SetSysFuncHandler(31224, Extreme<true>);
  SetSysFuncHandler(31225, Rect);
  SetSysFuncHandler(31226, Point);
  SetSysFuncHandler(31227, MoveRect<true>);
  SetSysFuncHandler(31228, PointInRect);
  SetSysFuncHandler(31229, CombineRects<false>);
  SetSysFuncHandler(31230, MoveRect<false>);
  SetSysFuncHandler(31231, CombineRects<true>);
  SetSysFuncHandler(31232, Total<false>);
  SetSysFuncHandler(31233, Total<true>);
  SetSysFuncHandler(31234, Fraction);
  SetSysFuncSymbolHandler(31235, Symbol);
  SetSysFuncTextHandler(31236, String);
  SetSysFuncHandler(31237, RealOf);
  SetSysFuncHandler(31238, Number);
  SetSysFuncSymbolHandler(31239, TypeOf);
  SetSysFuncHandler(31046, List);
}
