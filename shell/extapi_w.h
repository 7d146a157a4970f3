// Messages 0x6000 to 0x600D from code inside the runtime's process (a library a piece declares, an
// extension module): display objects drawn by a library entry, the presentation palette, expressions
// compiled and evaluated for the running piece, and its variables read and set.
//
// The requests hold pointers, so they are sent within the process only; the layer never carries these
// messages between processes. Their layouts are native (below) for Linux modules: a library entry is
//   extern "C" uint32_t entry(const ExternalCallBlock* block, uint32_t code);
// found by name (no ordinals) in a native module the layer's LoadLibraryA loads from a module folder; a
// Windows image does not load. Object creation is refused while the runtime does not trust the piece.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/core.h"

struct Value;

// lParam of 0x6000. size: kExternalRequestNamed when name is given, else kExternalRequestUnnamed.
struct ExternalObjectRequest {
  uint32_t size;
  const char* path;   // the module that draws the object
  const char* entry;  // its entry's name, at most 63 characters
  int32_t rect[4];    // left, top, right, bottom in presentation coordinates
  uint32_t kind;      // 1 display-object kind 20, 2 kind 24, anything else kind 18
  const void* data;   // kept with the object, or null
  uint32_t dataSize;  // at most 1024
  const char* name;   // at most 255 characters
};
constexpr uint32_t kExternalRequestUnnamed = offsetof(ExternalObjectRequest, name);
constexpr uint32_t kExternalRequestNamed = sizeof(ExternalObjectRequest);

// The block an entry receives at every call.
struct ExternalCallBlock {
  uint32_t size;     // sizeof(ExternalCallBlock)
  uint32_t object;   // display-object id
  int32_t icon;      // low word of the creating icon, sign-extended
  uint32_t window;   // the presentation window
  uint32_t arg1;
  uint32_t arg2;
  int32_t rect[4];
  const void* data;
  uint32_t dataSize;
  const char* name;
  uint32_t reserved;  // 0
};
using ExternalEntry = uint32_t (*)(const ExternalCallBlock* block, uint32_t code);

// lParam of 0x6007, 0x6008 and 0x6009.
struct ExpressionRequest {
  const char* text;
  uint32_t code;         // compiled code (out of 0x6007, in of 0x6008)
  uint32_t stop;         // out: where the compiler stopped
  uint32_t errorStart;   // out
  uint32_t errorLength;  // out
  uint32_t kind;         // 0 text, 1 integer, 2 real, 3 whatever the value is (replaced by 0, 1 or 2)
  uint32_t word1;        // out: a new block holding the text, the integer, or the real's low half
  uint32_t word2;        // out: the real's high half
};

// lParam of 0x600B and 0x600C.
struct VariableRequest {
  const char* name;
  const char* title;  // the icon giving the context, or null
  uint32_t icon;      // the context icon's id when title is null, or 0
  uint32_t flags;     // bit 0: 0x600C creates a run-time variable for an unknown name without a context
  uint32_t kind;      // 0 text, 1 integer, 2 real, 3 whatever the value is (0x600B)
  uintptr_t word1;    // text (in: a pointer; out: a new block), integer, or the real's low half
  uint32_t word2;     // the real's high half
};

constexpr plat::UINT kExternalFirstMessage = 0x6000;
constexpr plat::UINT kExternalLastMessage = 0x600D;
// The external object record: a 132-byte head, the name (its size even, 2 without one) and the data.
constexpr uint32_t kExternalRecordHead = 132;
constexpr uint32_t kExternalDataMax = 1024;
constexpr uint32_t kExternalNameMax = 255;
constexpr uint32_t kExternalEntryNameMax = 63;
// Head offsets (native slots of 8 bytes for the module and entry).
constexpr size_t kExtSizeAt = 0, kExtKindAt = 2, kExtObjectAt = 4, kExtRectAt = 16, kExtIconAt = 36,
                 kExtModuleAt = 40, kExtEntryNameAt = 56, kExtEntryAt = 120, kExtNameSizeAt = 128,
                 kExtDataSizeAt = 130;

// 1 when the message is one of 0x6000 to 0x600D (handled, the answer in *result), else 0.
int32_t HandleExternalApiMessage(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam,
                                 plat::LRESULT* result);
// The object's id, or -3 data too large, -2 no memory or a bad path, -1 no entry or entry name, 0 no path
// or the module did not load (or the runtime does not trust the piece).
int32_t CreateExternalDisplayObject(const ExternalObjectRequest* request, plat::WPARAM option);
// The record of a request (head, name, data): empty when the data is too large.
bool BuildExternalRecord(const ExternalObjectRequest* request, uint32_t icon, uint8_t** out, uint32_t* size);
// 1 bound, 0 the module did not load, -1 the entry was not found (the module is freed again).
int32_t BindExternalEntry(uint8_t* record, const char* path);
// A record restored from a saved state: its entry looked up again in its module; 0, and the record left
// without module or entry, when this run does not know that module.
int32_t RebindExternalEntry(uint8_t* record);
void ReleaseExternalLibrary(uint8_t* record);
// The entry's answer, 0 when the object has no entry.
uint32_t CallExternalEntry(const uint8_t* record, uint32_t code, uint32_t arg1, uint32_t arg2);

int32_t ResolveRequestVariable(const VariableRequest* request, uint32_t* icon, uint16_t* variable);
int32_t GetRequestVariable(VariableRequest* request);
int32_t SetRequestVariable(VariableRequest* request);
int32_t CompileRequest(ExpressionRequest* request);
int32_t EvaluateRequest(ExpressionRequest* request);
int32_t CompileAndEvaluateRequest(ExpressionRequest* request);
// kind, word1, word2 of a request: 0, 11 or 20 (both words 0 on an error).
int32_t StoreRequestResult(uint32_t* kind, uintptr_t* word1, uint32_t* word2, const Value* value);
