// Linear and property lists for modules, and value conversion: the module's list value is lent to a runtime
// value for the operation and given back the same way, so its object and reference count stay as they were.
#include "expr/eval.h"
#include "expr/evlist.h"
#include "expr/listref.h"
#include "modules/hostclass.h"
#include "modules/qelobject.h"

namespace {

// Offers the runtime's list operations and value conversion to modules as tables of functions. A
// typical call lends the module's list, converts its key and value arguments, runs one runtime
// operation and maps the integer result to a module result code. Values read from a list pass
// through a helper that hands them over or frees them. The list goes back when the lending object
// leaves scope, after the result has been worked out. The tables share many functions but place
// them in different slots.
constexpr uint32_t kQelList = 7, kQelPropList = 8;

bool IsList(const QelValue* v) { return v && (v->type == kQelList || v->type == kQelPropList); }

// Success is 0, an object error becomes a bad argument, and every other runtime error is reported
// as out of memory.
QelResult Map(int r) { return r == 0 ? kQelOk : r == kErrObject ? kQelBadArgument : kQelOutOfMemory; }

// The list lent to a runtime value for one operation; the destructor gives it back.
class Lent {
 public:
  // The type test comes first, so a null or a value that is not a list is not converted. Test ok()
  // before using value().
  explicit Lent(QelValue* list) : caller_(list) {
    ClearValue(&value_);
    ok_ = IsList(list) && QelValueToValue(list, &value_, 1) == kQelOk;
  }
  // Just a list that was really lent is written back; after a failed lend the caller's value is
  // not touched.
  ~Lent() {
    if (ok_) ValueToQelValue(&value_, caller_, 1);
  }
  // A copy would give the same list back twice.
  Lent(const Lent&) = delete;
  Lent& operator=(const Lent&) = delete;
  bool ok() const { return ok_; }
  const Value* value() const { return &value_; }

 private:
  QelValue* caller_;
  Value value_;
  bool ok_ = false;
};

// An argument converted without take; freed with it.
class Argument {
 public:
  // The conversion works on a copy of the structure, so the caller's value is not written. A null
  // argument is a bad argument.
  explicit Argument(const QelValue* q) {
    ClearValue(&value_);
    QelValue copy = q ? *q : QelValue{};
    result_ = q ? QelValueToValue(&copy, &value_, 0) : kQelBadArgument;
  }
  // Runs after a failed conversion too, which is why the value is cleared before converting.
  ~Argument() { FreeValue(&value_); }
  Argument(const Argument&) = delete;
  Argument& operator=(const Argument&) = delete;
  QelResult result() const { return result_; }
  const Value* value() const { return &value_; }

 private:
  Value value_;
  QelResult result_;
};

// Hands a runtime result to the module's out value (freed when that fails).
QelResult Hand(Value* result, QelValue* out, int r) {
  // Takes charge of the result in every case: it is moved to the module or freed here, so callers
  // do not free it afterwards.
  if (r != 0) {
    FreeValue(result);
    return Map(r);
  }
  if (!out) {
    FreeValue(result);
    return kQelBadArgument;
  }
  if (QelResult e = ValueToQelValue(result, out, 1)) {
    FreeValue(result);
    return e;
  }
  return kQelOk;
}

// The output is emptied first, so a module that ignores the error still finds an empty value
// there.
QelResult NewListOf(QelValue* out, int type) {
  if (!out) return kQelBadArgument;
  *out = QelValue{};
  Value v;
  ClearValue(&v);
  if (!NewObjectValue(type, 0, &v)) return kQelOutOfMemory;
  if (QelResult r = ValueToQelValue(&v, out, 1)) {
    FreeValue(&v);
    return r;
  }
  return kQelOk;
}

QelResult LNewList(const void*, QelValue* out) { return NewListOf(out, kValueList); }
QelResult LNewPropList(const void*, QelValue* out) { return NewListOf(out, kValuePropList); }

// Anything that is not a list counts as 0, the same answer as for an empty list.
int32_t LCount(const void*, QelValue* list) {
  Lent lent(list);
  return lent.ok() ? ObjectElementCount(lent.value()) : 0;
}

// Locals are destroyed in reverse order, so the argument is freed first and the list given back
// last, after the operation's result has been mapped.
template <int (*Op)(const Value*, const Value*)>
QelResult WithValue(const void*, QelValue* list, const QelValue* value) {
  Lent lent(list);
  if (!lent.ok()) return kQelBadArgument;
  Argument a(value);
  if (a.result()) return a.result();
  return Map(Op(lent.value(), a.value()));
}

// The element at a position, by the linear or the property lists' read.
template <int (*Op)(const Value*, int, Value*)>
QelResult GetAt(const void*, QelValue* list, int32_t position, QelValue* out) {
  Lent lent(list);
  if (!lent.ok()) return kQelBadArgument;
  Value r;
  ClearValue(&r);
  // The operation runs while the call's arguments are evaluated, so r is already filled when Hand
  // starts.
  return Hand(&r, out, Op(lent.value(), position, &r));
}

// Serves both setting and inserting; the runtime operation given as the parameter makes the
// difference.
template <int (*Op)(const Value*, int, const Value*)>
QelResult AtPosition(const void*, QelValue* list, int32_t position, const QelValue* value) {
  Lent lent(list);
  if (!lent.ok()) return kQelBadArgument;
  Argument a(value);
  if (a.result()) return a.result();
  return Map(Op(lent.value(), position, a.value()));
}

QelResult LDeleteAt(const void*, QelValue* list, int32_t position) {
  Lent lent(list);
  if (!lent.ok()) return kQelBadArgument;
  return Map(ListDeleteAt(lent.value(), position));
}

// Searches keys when in_values is 0 and values when it is 1. Positions start at 1, so 0 stands for
// not found as well as for a bad list or argument.
int32_t FindIn(QelValue* list, const QelValue* sought, int in_values) {
  Lent lent(list);
  if (!lent.ok()) return 0;
  Argument a(sought);
  if (a.result()) return 0;
  return ListFindValue(lent.value(), a.value(), in_values);
}
int32_t LFindKey(const void*, QelValue* list, const QelValue* key) { return FindIn(list, key, 0); }

QelResult LFindValueAt(const void*, QelValue* list, const QelValue* value, int32_t* position) {
  const int32_t at = FindIn(list, value, 1);
  // Written even when nothing is found, as 0; a module that does not want the position may pass
  // null.
  if (position) *position = at;
  return at > 0 ? kQelOk : kQelBadArgument;
}

// Runs a runtime operation over the lent list with a key and a value; its failures mapped, or all of them
// taken as memory failures.
template <class Op>
QelResult KeyAndValue(QelValue* list, const QelValue* key, const QelValue* value, bool any_failure_is_memory, Op op) {
  Lent lent(list);
  if (!lent.ok()) return kQelBadArgument;
  Argument k(key);
  if (k.result()) return k.result();
  Argument v(value);
  if (v.result()) return v.result();
  const int r = op(lent.value(), k.value(), v.value());
  // Adding and setting by key ask for the blanket answer, so there even an object error reads as
  // out of memory; the operations at a position use Map.
  return any_failure_is_memory && r != 0 ? kQelOutOfMemory : Map(r);
}
QelResult PAdd(const void*, QelValue* list, const QelValue* key, const QelValue* value) {
  return KeyAndValue(list, key, value, true, PropListAdd);
}
QelResult PSet(const void*, QelValue* list, const QelValue* key, const QelValue* value) {
  return KeyAndValue(list, key, value, true, PropListSet);
}
QelResult PGet(const void*, QelValue* list, const QelValue* key, QelValue* out) {
  Lent lent(list);
  if (!lent.ok()) return kQelBadArgument;
  Argument k(key);
  if (k.result()) return k.result();
  Value r;
  ClearValue(&r);
  return Hand(&r, out, PropListGet(lent.value(), k.value(), &r));
}

template <int (*Op)(const Value*, int, const Value*, const Value*)>
QelResult PairAt(QelValue* list, int32_t position, const QelValue* key, const QelValue* value) {
  // The lambda carries the position, which KeyAndValue knows nothing of.
  return KeyAndValue(list, key, value, false, [position](const Value* l, const Value* k, const Value* v) {
    return Op(l, position, k, v);
  });
}
QelResult PSetAt(const void*, QelValue* list, int32_t position, const QelValue* key, const QelValue* value) {
  return PairAt<PropListSetAt>(list, position, key, value);
}
// The module passes the value before the key.
QelResult PInsertPairAt(const void*, QelValue* list, int32_t position, const QelValue* value, const QelValue* key) {
  return PairAt<PropListInsertAt>(list, position, key, value);
}
// The list is lent twice in turn: the search gives it back before the deletion borrows it again. A
// key that is not found is a bad argument.
QelResult PDeleteKey(const void* self, QelValue* list, const QelValue* key) {
  const int32_t at = LFindKey(self, list, key);
  if (at < 1) return kQelBadArgument;
  return LDeleteAt(self, list, at);
}
// The key and the value at a position of a property list; any other list gives 0x80040001.
QelResult PGetPairAt(const void*, QelValue* list, int32_t position, QelValue* key, QelValue* value) {
  if (!key || !value) return kQelBadArgument;
  *key = QelValue{};
  *value = QelValue{};
  // The type is tested directly because Lent would also accept a linear list.
  if (!list || list->type != kQelPropList) return kQelBadArgument;
  Lent lent(list);
  if (!lent.ok()) return kQelBadArgument;
  Value k, v;
  ClearValue(&k);
  ClearValue(&v);
  const int r = PropListGetPairAt(lent.value(), position, &k, &v);
  if (r != 0) {
    FreeValue(&k);
    FreeValue(&v);
    return Map(r);
  }
  // The read has succeeded, so 0 is passed. Should the hand-over fail, Hand frees the key and the
  // value is still to be freed here.
  if (QelResult e = Hand(&k, key, 0)) {
    FreeValue(&v);
    return e;
  }
  if (QelResult e = Hand(&v, value, 0)) {
    // The key has already reached the module, so it is released again: the caller gets both or
    // neither.
    QelValueRelease(key);
    return e;
  }
  return kQelOk;
}

// Kind 1 integer, 3 string, 6 real; the caller's value stays as it is.
QelResult CConvertValue(const void*, const QelValue* value, int32_t kind, QelValue* out) {
  if (!out || !value) return kQelBadArgument;
  const int target = kind == 1 ? kValueInteger : kind == 3 ? kValueString : kind == 6 ? kValueReal : -1;
  // The -1 chosen for an unknown kind stops here, before anything is converted.
  if (target < 0) return kQelBadArgument;
  // Conversion to a runtime value takes a pointer it may write through, so it gets a copy.
  QelValue copy = *value;
  Value v;
  ClearValue(&v);
  if (QelResult r = QelValueToValue(&copy, &v, 0)) return r;
  ConvertValue(&v, target);
  if (QelResult r = ValueToQelValue(&v, out, 1)) {
    FreeValue(&v);
    return r;
  }
  return kQelOk;
}

#define Q7_OP(f) reinterpret_cast<QelProc>(&f)
#define Q7_SHARED Q7_OP(QelForwardQueryInterface), Q7_OP(QelForwardAddRef), Q7_OP(QelHostInterfaceRelease)
}  // namespace

// Slot order is what modules call by. Counting is at slot 5 here but at slot 4 in the linear and
// property tables, so entries cannot be carried over from one table to another.
const QelProc kListsOps[] = {
    Q7_SHARED,           Q7_OP(LNewList),     Q7_OP(WithValue<ListAppend>), Q7_OP(LCount),
    Q7_OP(GetAt<ListGetAt>),       Q7_OP(AtPosition<ListSetAt>), Q7_OP(LNewPropList), Q7_OP(PAdd),
    Q7_OP(PGet),         Q7_OP(PSet),         Q7_OP(GetAt<PropListGetAt>),
};
const QelProc kLinearListsOps[] = {
    Q7_SHARED,    Q7_OP(LNewList),          Q7_OP(LCount), Q7_OP(GetAt<ListGetAt>), Q7_OP(AtPosition<ListSetAt>),
    Q7_OP(WithValue<ListAppend>), Q7_OP(LFindValueAt), Q7_OP(AtPosition<ListInsertAt>), Q7_OP(LDeleteAt),
};
const QelProc kPropertyListsOps[] = {
    Q7_SHARED,       Q7_OP(LNewPropList), Q7_OP(LCount),       Q7_OP(PGetPairAt), Q7_OP(PSetAt),
    Q7_OP(PAdd),     Q7_OP(PGet),         Q7_OP(PSet),         Q7_OP(LFindValueAt), Q7_OP(PInsertPairAt),
    Q7_OP(LDeleteAt), Q7_OP(PDeleteKey),
};
const QelProc kValueConvertOps[] = {Q7_SHARED, Q7_OP(CConvertValue)};
// Three shared entries plus the interface's own. The checks catch an entry too many or too few,
// not two in the wrong order.
static_assert(sizeof kListsOps / sizeof kListsOps[0] == 3 + 10);
static_assert(sizeof kLinearListsOps / sizeof kLinearListsOps[0] == 3 + 8);
static_assert(sizeof kPropertyListsOps / sizeof kPropertyListsOps[0] == 3 + 11);
#undef Q7_SHARED
#undef Q7_OP

