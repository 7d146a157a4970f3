// The system-function table: the 387 built-in functions (ids 31000 to 31386) with their signatures,
// result kinds, categories, placement and flags; lookup by name; argument counts and types; calls with
// the arguments coerced by signature letter; the calling icon.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"
#include "expr/eval.h"

constexpr uint32_t kSysFuncFirst = 31000;
constexpr uint32_t kSysFuncCount = 387;
constexpr uint32_t kSysFuncLast = kSysFuncFirst + kSysFuncCount - 1;
// Longest function name.
constexpr int kSysFuncNameMax = 40;

// Result kinds.
enum SysFuncResultKind : uint8_t {
  kResultString = 0,
  kResultInteger = 1,
  kResultReal = 2,
  kResultSymbol = 4,
  kResultNumber = 16,
  kResultAny = 18,
};

// Categories with an effect: not available (the compiler takes the name as unknown), reserved.
constexpr uint8_t kCategoryUnavailable = 97;
constexpr uint8_t kCategoryReserved = 98;

// Flags.
constexpr uint32_t kSysFuncTargetCallable = 0x2;
constexpr uint32_t kSysFuncTargetSetsIOStatus = 0x8;

// Handlers by result kind. Arguments are argc values already converted by the signature; they belong
// to the caller. A string handler gives a block (or 0 for the empty string) that the result takes over;
// number and any-value handlers fill the result value they are given and give its address back.
using SysFuncTextHandler = MemHandle (*)(int argc, Value* argv);
using SysFuncIntHandler = int32_t (*)(int argc, Value* argv);
using SysFuncRealHandler = double (*)(int argc, Value* argv);
using SysFuncSymbolHandler = uint32_t (*)(int argc, Value* argv);
using SysFuncValueHandler = Value* (*)(Value* result, int argc, Value* argv);

struct SysFuncHandler {
  SysFuncTextHandler text = nullptr;
  SysFuncIntHandler integer = nullptr;
  SysFuncRealHandler real = nullptr;
  SysFuncSymbolHandler symbol = nullptr;
  SysFuncValueHandler value = nullptr;
};

struct SysFuncEntry {
  SysFuncHandler handler;
  uint8_t category;
  uint8_t result_kind;
  uint8_t placement;  // 1 calculation icons only, 2 anywhere
  const char* signature;
  uint32_t flags;
  const char* name;  // empty for entry 190
};

// The entry of an id (the table's data whether or not it is built), null outside 31000-31386.
const SysFuncEntry* SysFuncEntryOf(uint32_t id);

// Installs a family's handler (text and symbol handlers have their own names: both give a u32); 0 when the id is out of range or the handler's kind is not the entry's
// result kind (number and any-value results take the value handler).
int SetSysFuncTextHandler(uint32_t id, SysFuncTextHandler handler);
int SetSysFuncHandler(uint32_t id, SysFuncIntHandler handler);
int SetSysFuncHandler(uint32_t id, SysFuncRealHandler handler);
int SetSysFuncSymbolHandler(uint32_t id, SysFuncSymbolHandler handler);
int SetSysFuncHandler(uint32_t id, SysFuncValueHandler handler);

int BuildSysFuncTable();
void FreeSysFuncTable();
uint32_t SysFuncIdByName(const char* name);
int CheckSysFuncName(const char* name, uint32_t* out_id);
int SysFuncName(char* out, uint32_t id);
int SysFuncMinArgs(uint32_t id);
int SysFuncMaxArgs(uint32_t id);
int SysFuncArgType(uint32_t id, int index);
int SysFuncCalcOnly(uint32_t id);
int SysFuncHasFlags(uint32_t id, uint32_t mask);
void CallSysFunc(uint32_t icon, uint32_t id, int argc, Value* argv, Value* out);
int CallSysFuncChecked(uint32_t icon, uint32_t id, int argc, Value* argv, Value* out);
uint32_t GetCallingIcon();
int32_t NoOpHandler(int argc, Value* argv);
