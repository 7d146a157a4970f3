// Module values: conversion to and from the expression language's values, ownership, kinds and text form.
// A real keeps its double in an 8-byte movable block (the data word is its handle); a string a handle of
// its NUL-ended text; points, rectangles and lists a reference id of a runtime object.
#include <cstring>

#include "base/aprintf.h"
#include "base/fmtnum_w.h"
#include "base/mem32_w.h"
#include "expr/eval.h"
#include "expr/evlist.h"
#include "expr/listref.h"
#include "expr/evlinks.h"
#include "modules/qelobject.h"
#include "modules/services.h"

namespace {

// Converts between the expression language's Value and the two-word QelValue that modules
// exchange, in which a type number says how the data word is read. Integers and symbols sit in the
// data word itself, reals and strings own a memory block, and points, rectangles and lists hold a
// counted reference. The two conversions take a take flag: nonzero moves ownership and empties the
// source, zero leaves the source valid and gives the result its own copy or reference. A QelValue
// that owns something must end in QelValueRelease or in a conversion that takes it.
constexpr uint32_t kQelVoid = 0, kQelInteger = 1, kQelReal = 2, kQelString = 3, kQelSymbol = 4, kQelPoint = 5,
                   kQelRect = 6, kQelList = 7, kQelPropList = 8;

// The runtime type of a module object type, and back.
int RuntimeObjectType(uint32_t type) {
  // Callers pass only the four object types, 5 to 8, so the default case stands for the property
  // list.
  switch (type) {
    case kQelPoint:
      return kValuePoint;
    case kQelRect:
      return kValueRect;
    case kQelList:
      return kValueList;
    default:
      return kValuePropList;
  }
}

// Fails on handle 0, on a block shorter than 8 bytes and on a failed lock, leaving out untouched,
// so callers can tell a damaged real from a real 0.
bool ReadReal(uint32_t handle, double* out) {
  if (!handle || MemSize(handle) < 8) return false;
  auto* p = static_cast<const uint8_t*>(MemLock(handle));
  if (!p) return false;
  std::memcpy(out, p, 8);
  MemUnlock(handle);
  return true;
}

uint32_t NewReal(double d) { return MemNewCopy(&d, 8); }

}  // namespace

void QelValueInit(QelValue* value) { *value = QelValue{}; }

// For the object types a temporary Value is wrapped around the reference id so that ReleaseValue
// drops the one reference held here. The record ends as void, so releasing it a second time does
// nothing.
QelResult QelValueRelease(QelValue* q) {
  switch (q->type) {
    case kQelReal:
    case kQelString:
      if (q->data) MemFree(q->data);
      break;
    case kQelPoint:
    case kQelRect:
    case kQelList:
    case kQelPropList: {
      Value v;
      SetValueRef(RuntimeObjectType(q->type), q->data, &v);
      ReleaseValue(&v);
      break;
    }
    default:
      break;
  }
  *q = QelValue{};
  return kQelOk;
}

// Clears v first without regard to what it held, so the caller must free an old value beforehand.
// On any failure q keeps its contents even when take is set, and the caller still has to release
// it.
QelResult QelValueToValue(QelValue* q, Value* v, int32_t take) {
  ClearValue(v);
  switch (q->type) {
    case kQelVoid:
      break;
    case kQelInteger:
      SetValueInteger(static_cast<int32_t>(q->data), v);
      break;
    case kQelReal: {
      double d = 0;
      if (!ReadReal(q->data, &d)) return kQelBadArgument;
      SetValueReal(d, v);
      if (take) MemFree(q->data);
      break;
    }
    case kQelString: {
      if (take) {
        // The handle itself passes to the value with no copy made, so it must not be freed here;
        // clearing q below ends the old ownership.
        AdoptValueText(v, q->data);
        break;
      }
      // The block's size is needed as the limit of the search for the NUL; handle 0 or an empty
      // block is refused as a bad argument.
      const int32_t size = q->data ? MemSize(q->data) : 0;
      auto* p = size > 0 ? static_cast<const char*>(MemLock(q->data)) : nullptr;
      if (!p) return kQelBadArgument;
      // A text without its NUL inside the block is not a text.
      const bool ok = std::memchr(p, 0, static_cast<size_t>(size)) != nullptr;
      const int copied = ok ? SetValueText(v, p) : 0;
      MemUnlock(q->data);
      if (!ok) return kQelBadArgument;
      if (!copied) {
        ClearValue(v);
        return kQelOutOfMemory;
      }
      break;
    }
    case kQelSymbol:
      SetValueSymbol(q->data, v);
      break;
    case kQelPoint:
    case kQelRect:
    case kQelList:
    case kQelPropList:
      SetValueRef(RuntimeObjectType(q->type), q->data, v);
      break;
    default:
      return kQelBadArgument;
  }
  // SetValueRef adds no reference, so a taken object simply moves over, while an object that stays
  // in q as well needs a second reference.
  if (take) {
    *q = QelValue{};
  } else if (IsObjectValue(v)) {
    AddRefValue(v);
  }
  return kQelOk;
}

// The result is built in made and stored only at the end, so a failure leaves both q and v as they
// were. Value types without a module form give kQelBadArgument.
QelResult ValueToQelValue(Value* v, QelValue* q, int32_t take) {
  QelValue made{};
  switch (ValueType(v)) {
    case kValueString: {
      const char* text = LockValueText(v);
      // The copy includes the closing NUL (a text of 3 characters gives 4 bytes), which
      // QelValueToValue looks for when it copies a string back.
      const uint32_t h = text ? MemNewCopy(text, static_cast<int32_t>(std::strlen(text) + 1)) : 0;
      UnlockValueText(v);
      if (!h) return kQelOutOfMemory;
      made = {kQelString, h};
      break;
    }
    case kValueInteger:
      made = {kQelInteger, static_cast<uint32_t>(ValueInteger(v))};
      break;
    case kValueReal: {
      const uint32_t h = NewReal(ValueReal(v));
      if (!h) return kQelOutOfMemory;
      made = {kQelReal, h};
      break;
    }
    case kValueSymbol:
    case kValueRect:
    case kValuePoint:
    case kValueList:
    case kValuePropList:
    case kValueEvent: {
      // The rectangle and point numbers cross over; an event travels as a property list.
      static constexpr uint32_t kQelTypeOf[] = {kQelSymbol, kQelRect, kQelPoint, kQelList, kQelPropList, kQelPropList};
      // The table is indexed by distance from kValueSymbol, so it depends on the runtime's numbers
      // for symbol, rectangle, point, list, property list and event being consecutive and in that
      // order.
      made = {kQelTypeOf[ValueType(v) - kValueSymbol], ValueRefId(v)};
      break;
    }
    default:
      return kQelBadArgument;
  }
  *q = made;
  if (take) {
    // The object's reference moves into the module value; a string's own storage goes.
    if (ValueType(v) == kValueString) FreeValue(v);
    ClearValue(v);
  } else if (IsObjectValue(v)) {
    AddRefValue(v);
  }
  return kQelOk;
}

QelResult QelValueKind(const QelValue* q, int32_t* kind) {
  // Indexed by module type: a real (2) gives kind 6 and a point (5) gives 8. Types of 9 and above
  // give 0, the same as void.
  static constexpr int32_t kKinds[] = {0, 1, 6, 3, 2, 8, 9, 7, 10};
  *kind = q->type < 9 ? kKinds[q->type] : 0;
  return kQelOk;
}

// Turns a borrowed value into an owned one by replacing its block with a duplicate or adding a
// reference. The old block is not freed, since it still belongs to whoever lent it; on failure q
// still names that block.
QelResult QelValueMakeOwned(QelValue* q) {
  switch (q->type) {
    case kQelReal: {
      double d = 0;
      if (!ReadReal(q->data, &d)) return kQelBadArgument;
      const uint32_t h = NewReal(d);
      if (!h) return kQelOutOfMemory;
      q->data = h;
      return kQelOk;
    }
    case kQelString: {
      if (!q->data) return kQelOk;
      const uint32_t h = MemDuplicate(q->data);
      if (!h) return kQelOutOfMemory;
      q->data = h;
      return kQelOk;
    }
    case kQelPoint:
    case kQelRect:
    case kQelList:
    case kQelPropList: {
      Value v;
      SetValueRef(RuntimeObjectType(q->type), q->data, &v);
      AddRefValue(&v);
      return kQelOk;
    }
    default:
      return kQelOk;
  }
}

// The buffer is ended before anything else, so a value that cannot be read leaves an empty text
// and returns 0. A string prints in quotes and a symbol after "#".
int32_t QelValueToText(char* out, int32_t room, const QelValue* q) {
  if (!out || room <= 0) return 0;
  out[0] = '\0';
  int32_t kind = 0;
  QelValueKind(q, &kind);
  switch (kind) {
    case 1:
      return BoundedPrintf(out, room, "%ld", static_cast<int32_t>(q->data));
    case 2: {
      char name[256] = {};
      g_expr_links.symbol_name(q->data, name, sizeof name);
      return BoundedPrintf(out, room, "#%s", static_cast<const char*>(name));
    }
    case 3: {
      const int32_t size = q->data ? MemSize(q->data) : 0;
      auto* p = size > 0 ? static_cast<const char*>(MemLock(q->data)) : nullptr;
      if (!p) return 0;
      int32_t n = 0;
      if (std::memchr(p, 0, static_cast<size_t>(size))) n = BoundedPrintf(out, room, "\"%s\"", p);
      MemUnlock(q->data);
      return n;
    }
    case 6: {
      double d = 0;
      if (!ReadReal(q->data, &d)) return 0;
      char number[kFormatNumberBufferSize];
      FormatNumber(d, kFmtDefault, number);
      return BoundedPrintf(out, room, "%s", static_cast<const char*>(number));
    }
    case 7:
    case 8:
    case 9:
    case 10: {
      // The runtime object's own text form; the reference stays where it was.
      Value v;
      SetValueRef(RuntimeObjectType(q->type), q->data, &v);
      MemHandle text = ObjectToText(&v, 1, kFmtDefault, 1, GetListTextSeparator());
      if (!text) return 0;
      int32_t n = 0;
      if (auto* p = static_cast<const char*>(MemLock(text))) {
        n = BoundedPrintf(out, room, "%s", p);
        MemUnlock(text);
      }
      MemFree(text);
      return n;
    }
    default:
      // Void and unknown types show their raw words: type 12 with data 255 prints as "<12, ff>".
      return BoundedPrintf(out, room, "<%ld, %lx>", static_cast<int32_t>(q->type), q->data);
  }
}

void InstallQelValueServices() {
  ModulesServices& m = Modules();
  m.QelValueInit = [](QelValue* v) {
    if (v) QelValueInit(v);
  };
  m.QelValueRelease = [](QelValue* v) {
    if (v) QelValueRelease(v);
  };
  // The cast matters when take is set: the value behind the const pointer is then emptied.
  m.ValueToQelValue = [](const Value* v, QelValue* out, int32_t take) -> ModuleResult {
    return ValueToQelValue(const_cast<Value*>(v), out, take);
  };
  m.QelValueToValue = [](const QelValue* q, Value* out, int32_t take) -> ModuleResult {
    return QelValueToValue(const_cast<QelValue*>(q), out, take);
  };
  m.QelValueToText = [](char* out, int32_t room, const QelValue* q) -> int32_t {
    return q ? QelValueToText(out, room, q) : 0;
  };
}
