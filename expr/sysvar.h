// The system-variable table: 259 named values with ids 8193 + index, their 12-byte records (value
// type, class, argument kind and writable bit, change event and parameter, mask), lookup by name.
#pragma once
#include <cstdint>

constexpr uint16_t kSysVarFirst = 8193;
constexpr uint16_t kSysVarCount = 259;
constexpr uint16_t kSysVarLast = kSysVarFirst + kSysVarCount - 1;
// The nameless variable that takes an icon argument (entry 181).
constexpr uint16_t kSysVarNameless = 8374;
constexpr int kSysVarRecordSize = 12;
// String-table entry of the first name.
constexpr int kSysVarNameString = 9840;
constexpr int kSysVarNameMax = 40;

// Value types of the records.
constexpr uint8_t kSysVarLogical = 17;
// Classes with an effect.
constexpr uint8_t kSysVarClassCompat = 99;
constexpr uint8_t kSysVarClassUnavailable = 98;
// Record byte 2.
constexpr uint8_t kSysVarArgMask = 0x1F;
constexpr uint8_t kSysVarWritable = 0x40;
// Mask bit: calculation icons only.
constexpr uint32_t kSysVarCalcOnly = 1;

struct SysVarInfo {
  const char* name;  // empty for entries 181 and 245
  uint8_t type;
  uint8_t klass;
  uint8_t argument;
  uint8_t writable;
  uint8_t event;
  uint32_t parameter;
  uint32_t mask;
};

// The data of an id, null outside the table.
const SysVarInfo* SysVarInfoOf(uint16_t id);

int BuildSysVarTable();
void FreeSysVarTable();
uint16_t SysVarIdByName(const char* name);
int SysVarName(uint16_t id, char* buffer, int size);
// Copies the 12 bytes; 0 for an id outside the table.
int GetSysVarRecord(uint16_t id, uint8_t* out);
int IsSysVarWritable(uint16_t id);
int IsSysVarUnavailable(uint16_t id);
int SysVarHasMask(uint16_t id, uint32_t bits);
int SysVarArgumentKind(uint16_t id);

// Icon types the argument kinds test.
constexpr int kIconInteraction = 4;
constexpr int kIconDecision = 5;
constexpr int kIconFramework = 12;
constexpr int kIconLorekinObject = 15;

// The icon a variable of table index `index` reads for the calling icon and the icon named after "@"
// (0 when none), by argument kind; 0 when it resolves to no icon.
uint32_t ResolveSysVarArgument(uint32_t calling_icon, int index, uint32_t icon_arg, int kind);

struct Value;
// Reading, assigning and resetting. Until the getters of the variable groups exist, a variable reads
// what was last assigned to it (the slot of the current piece's file scope), converted to its type.
int GetSysVarValue(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, Value* out);
void SetSysVarValue(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, Value* value);
void ResetSysVar(uint16_t id);
