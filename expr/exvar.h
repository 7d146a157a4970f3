// Variable ids and the per-file variable dictionaries: id kinds, lookup by name and by id, the name
// hash of the running piece, initial values, enumeration, the text of a variable reference, one-off
// evaluation of a text, and the offset-table helpers of the node store.
//
// A file's world header record holds, as u16 record numbers, the name dictionary at byte 20 (a
// PropBlock: tag = variable id, data = NUL-terminated name; "%" marks a deleted entry), the
// initial-value dictionary at byte 24 (tag = id, data = a 16-byte stored Value) and the stored name
// hash at byte 70 (u16 slots of a HashIndex). An icon's own stored values are its property 87.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"
#include "expr/eval.h"

enum VariableIdKinds {
  kVarKindNone = 0,
  kVarKindUser = 1,     // 1 to 8192
  kVarKindSystem = 2,   // 8193 to 12288
  kVarKindRunTime = 3,  // 12289 to 16383
};
constexpr uint16_t kUserVariableLast = 8192;
constexpr uint16_t kSystemVariableLast = 12288;
constexpr uint16_t kRunTimeVariableFirst = 12289;
constexpr uint16_t kRunTimeVariableLast = 16383;
constexpr int kVariableNameMax = 40;

// Header-record byte offsets and the icon property of stored values.
constexpr uint32_t kHeaderNameDictionary = 20;
constexpr uint32_t kHeaderValueDictionary = 24;
constexpr uint32_t kHeaderNameHash = 70;
constexpr uint16_t kIconValuesProperty = 87;
// Stored-only value types.
constexpr uint8_t kStoredExpression = 19;
constexpr uint8_t kStoredSymbolName = 20;

inline int VariableIdKind(uint32_t id) {
  if (id >= 1 && id <= kUserVariableLast) return kVarKindUser;
  if (id > kUserVariableLast && id <= kSystemVariableLast) return kVarKindSystem;
  if (id >= kRunTimeVariableFirst && id <= kRunTimeVariableLast) return kVarKindRunTime;
  return kVarKindNone;
}

// The next run-time id from the counter (12289 at a fresh start), which then moves on; 0 once 16383
// has been given out or for a counter outside the range (from a damaged saved block), so that no id of
// another kind is ever handed out as a run-time one.
uint16_t TakeRunTimeVariableId(uint16_t* next);

int LoadVariableNameHash(uint16_t file);
int BuildVariableNameHash(uint16_t file);
void DropVariableNameHash(uint16_t file);

uint16_t VariableIdByName(uint32_t scope, const char* name);
uint16_t UserVariableIdByName(uint32_t scope, const char* name);
uint16_t VariableIdInFile(uint16_t file, const char* name);
uint16_t TranslateVariableId(uint16_t from_file, uint16_t id, uint16_t to_file);
int VariableNameById(uint32_t scope, uint16_t id, char* buffer, int size);
int GetUserVariableName(uint32_t scope, uint16_t id, char* buffer, int size);
int GetFileVariableName(uint16_t file, uint16_t id, char* buffer, int size);
int HasStoredVariableValue(uint32_t scope, uint16_t id);
int GetInitialVariableValue(uint32_t scope, uint16_t id, Value* out);
using VariableCallback = int (*)(uint32_t scope, uint16_t id, const char* name, void* context);
void ForEachVariable(uint32_t scope, VariableCallback callback, void* context);
uint16_t MaxUserVariableId(uint16_t file);
int FormatVariableReference(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, int any_name, char* buffer,
                            int size);
int EvaluateText(uint32_t icon, const char* text, int constants_only, Value* out, int32_t* error_start,
                 int32_t* error_length, char decimal_char, char list_char);

MemHandle ReplaceOffsetItem(MemHandle table, uint32_t index, const void* data, uint32_t size);
MemHandle CopyOffsetItem(MemHandle table, uint32_t index);
