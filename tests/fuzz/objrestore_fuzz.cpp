// Stored object values over arbitrary bytes: up to three blocks are restored as one graph, their
// elements are counted as the variables layer counts them, and the objects are then printed, compared,
// negated and released. Nothing may read outside a block, follow a stored address or recurse without
// end, whatever the counts, sizes, ids and owner records say.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "expr/eval.h"
#include "expr/evlist.h"
#include "expr/evop.h"
#include "expr/listref.h"
#include "expr/listutil.h"

namespace {

struct Piece {
  Value value;
  MemHandle block;
  int32_t size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!InitObjectTables()) return 0;
  std::vector<Piece> pieces;
  // Each piece: u8 type, u8 saved id, u16 length, then that many bytes of stored form.
  size_t at = 0;
  while (pieces.size() < 3 && at + 4 <= size) {
    const uint8_t type = static_cast<uint8_t>(5 + data[at] % 5);
    const uint32_t id = 1 + data[at + 1] % 8;
    size_t length = static_cast<size_t>(data[at + 2] | data[at + 3] << 8);
    at += 4;
    if (length > size - at) length = size - at;
    Piece p{};
    SetValueRef(type, id, &p.value);
    p.size = static_cast<int32_t>(length);
    p.block = length ? MemNewCopy(data + at, static_cast<int32_t>(length)) : 0;
    at += length;
    pieces.push_back(p);
  }
  BeginObjectRestore();
  std::vector<Value> restored;
  for (Piece& p : pieces) {
    if (RestoreObjectValue(p.block, p.size, &p.value) == 0) restored.push_back(p.value);
    if (p.block) MemFree(p.block);
  }
  std::vector<uint32_t> ids;
  for (Value& v : restored) ids.push_back(RemapObjectRef(ValueRefId(&v)));
  EndObjectRestore();
  for (size_t i = 0; i < restored.size(); ++i) ValuePutU32(&restored[i], 2, ids[i]);
  // Every element that names an object is one more holder of it.
  for (Value& v : restored) {
    ObjectValue* o = GetValueObject(&v);
    if (!o) continue;
    std::vector<LinearList*> parts;
    if (o->kind == kValueList || o->kind == kValuePropList) parts.push_back(static_cast<LinearList*>(o));
    if (o->kind == kValuePropList) parts.push_back(&static_cast<PropertyList*>(o)->values);
    for (LinearList* part : parts) {
      Value e;
      for (int pos = 1; part->NextObjectElement(&pos, &e); ++pos) AddRefValue(&e);
    }
  }
  for (size_t i = 0; i < restored.size(); ++i) {
    MemHandle text = ObjectToText(&restored[i], 1, 0, 1, 0);
    if (text) MemFree(text);
    Value negated;
    CopyValue(&negated, &restored[i]);
    ApplyUnary(kOpSubtract, &negated);
    CompareValues(&negated, &restored[0]);
    Value other = restored[(i + 1) % restored.size()];
    ApplyCompare(kOpLess, &negated, &other);
    FreeValue(&negated);
  }
  for (Value& v : restored) FreeValue(&v);
  FreeObjectTables();  // cycles that a damaged file described are not reclaimed by counting
  return 0;
}
