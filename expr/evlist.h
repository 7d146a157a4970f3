// Lists reached through values: the text form of every object value and the functions through which
// the interpreter, the list functions, the variables layer and the extension modules use a list.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"
#include "expr/eval.h"

// The text form in a new block (NUL-terminated), or 0 when it cannot be made or the reference is dead.
MemHandle ObjectToText(const Value* value, int use_default_format, uint32_t format_flags, int quote,
                       uint8_t separator);
int ObjectElementCount(const Value* value);

// Room for n elements (properties) in all, for a caller that knows how many it will add: the adds then
// grow nothing. Changes nothing a piece can see; 0, or 8004 for a value that is not a list.
int ListReserve(const Value* list, int n);
int ListAppend(const Value* list, const Value* element);
// ListAppend and PropListAdd of an element the caller gives up: what the add and then FreeValue of the
// element do, without copying it. The element is cleared when the list takes it; on an error it stays
// the caller's to free.
int ListAppendTaken(const Value* list, Value* element);
int PropListAddTaken(const Value* list, const Value* key, Value* element);
// The taking adds of n elements (n keys and elements) in turn, for a caller that has them at hand: the
// list is looked up once. The first error stops them; the elements from the one refused on stay the
// caller's.
int ListAppendTakenMany(const Value* list, Value* elements, int n);
int PropListAddTakenMany(const Value* list, const Value* keys, Value* elements, int n);
int ListInsertAt(const Value* list, int position, const Value* element);
int ListSetAt(const Value* list, int position, const Value* element);
int ListGetAt(const Value* list, int position, Value* out);
int ListDeleteAt(const Value* list, int position);
int ListFindValue(const Value* list, const Value* sought, int in_values);

int PropListAdd(const Value* list, const Value* key, const Value* element);
int PropListInsertAt(const Value* list, int position, const Value* key, const Value* element);
int PropListSetAt(const Value* list, int position, const Value* key, const Value* element);
int PropListGetAt(const Value* list, int position, Value* out);
// The key and the value at a position of a property list.
int PropListGetPairAt(const Value* list, int position, Value* key, Value* value);
int PropListGet(const Value* list, const Value* key, Value* out);
int PropListSet(const Value* list, const Value* key, const Value* element);
