// The Kivo object model on the host's side: the maps between module results and runtime error numbers, the
// host's interface objects (three words in front of an outer library object) with the count of those alive,
// allocation through an allocator object, creation of an object with two interfaces, and module values.
#pragma once
#include <cstddef>
#include <cstdint>

#include "modules/kivo_abi.h"

struct Value;
struct QelLibrary;

// Module result -> runtime error number; expression-language error code -> result; runtime error -> result.
int32_t ErrorFromQelResult(QelResult result);
QelResult QelResultFromError(int32_t error);
QelResult QelResultFromRuntimeError(int32_t error);

// Through the allocator's slot 3; when it gives nothing, the process's out-of-memory handler (if any) is
// called and the request tried again.
void* QelHostAlloc(size_t bytes, void* allocator);
void QelHostFree(void* p, void* allocator);

// A host interface object: modules see only its first word.
struct QelHostInterface {
  const QelProc* ops;
  QelInstance* outer;  // the library object holding the class's fields
  uint32_t count;
};
// Slots 0 to 2 of every host interface table.
QelResult QelForwardQueryInterface(QelHostInterface* self, const QelGuid* iid, void** out);
uint32_t QelForwardAddRef(QelHostInterface* self);
uint32_t QelHostInterfaceRelease(QelHostInterface* self);
// Makes an interface object of the table over outer (two references on outer, the live count up by one).
QelResult QelCreateHostInterface(QelInstance* outer, const QelProc* table, QelHostInterface** out);
// The host's interface objects that exist.
uint32_t QelLiveObjectCount();

// Creates an object of a class asking for interface a, then asks it for interface b; on any failure both
// outputs are cleared.
QelResult QelCreateWithInterface(QelLibrary* lib, const QelGuid* class_id, const QelGuid* iid_a, void** out_a,
                                 const QelGuid* iid_b, void** out_b);

// Module values.
void QelValueInit(QelValue* value);
QelResult QelValueRelease(QelValue* value);
QelResult QelValueToValue(QelValue* value, Value* out, int32_t take);
QelResult ValueToQelValue(Value* value, QelValue* out, int32_t take);
QelResult QelValueKind(const QelValue* value, int32_t* kind);
QelResult QelValueMakeOwned(QelValue* value);
int32_t QelValueToText(char* out, int32_t room, const QelValue* value);
// Puts the value entries above into Modules().
void InstallQelValueServices();

// The registry form of an id, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (39 bytes with the NUL), and back
// (braces optional, hex digits in either case); false for any other text.
void FormatQelGuid(const QelGuid* id, char out[39]);
bool ParseQelGuid(const char* text, QelGuid* out);
