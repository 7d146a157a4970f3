// The system-variable table: 259 named values with ids 8193 + index, their 12-byte records (value
// type, class, argument kind and writable bit, change event and parameter, mask), lookup by name.
#pragma once
#include <cstdint>
#include <string>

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
// Tests: the class byte of a built table's record (98 marks a variable that is not available).
void SetSysVarClassForTest(uint16_t id, uint8_t klass);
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
// Reading, assigning and resetting. A variable is read from the state of the subsystem that owns it at
// the moment of reading (expr/sysvar_get.h lists the getters by group); one without a getter reads what
// was last assigned to it (the slot of the current piece's file scope), converted to its type.
//
// The value read is a view the reader does not free: what a getter made is kept, one value per variable,
// until that variable is read again. Gives 1 when the value is not the empty string.
int GetSysVarValue(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, Value* out);
// Takes the value over. Variables with an effect act on their subsystem; the judging counters go to the
// engine; the rest are stored.
void SetSysVarValue(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, Value* value);
void ResetSysVar(uint16_t id);
// The initial value GetInitialVariableValue gives a system variable: the integer 0, but Resume and
// CMITrackAllInteractions take the piece's options (attributes of the root icon).
void GetSysVarInitialValue(uint16_t id, Value* out);

// ---- seams into Parts built later --------------------------------------------------------------------------
//
// What the system variables read of modules that do not exist yet. Each entry answers as the module's
// absence does until the module puts its own in; tests put fakes in through ScopedServices<SysVarLinks>.
// (The word search, navigation, page history, media and Kivo events are entries of Engine() and
// Modules(), read the same way.)
struct SysVarLinks {
  SysVarLinks();  // the defaults
  // The tracking bridge: tracking function `index` (1 to 59) with its arguments into out. Default:
  // nothing tracks, out is the empty value.
  void (*CallTrackingFunction)(Value* out, int32_t argc, int32_t index, Value* argv) = nullptr;
  // Copies of the bridge's cached lists of attempts and objectives. Default: an empty linear list.
  void (*GetCmiAttemptsList)(Value* out) = nullptr;
  void (*GetCmiObjectivesList)(Value* out) = nullptr;
  // The browser's texts from the plug-in (selector 0 the user agent, 1 its version): >= 0 with the
  // text, else no text. Default: the channel's call.
  int32_t (*BrowserInfo)(int32_t selector, char* text, uint32_t size) = nullptr;
};
SysVarLinks& SysVarLink();

// ---- pure helpers -----------------------------------------------------------------------------------------

// The vendor of a user agent by a vendor table "vendor:keyword,keyword;vendor:..." (entries by ";",
// the vendor before ":", keywords by ","; "*" matches any agent): the first vendor one of whose
// keywords occurs in the agent. Entries without ":" or without a vendor and empty keywords take part
// in nothing; when nothing matches the vendor is "Unknown". Writes at most size - 1 characters; gives
// the length written.
int BrowserVendorOf(const char* table, const char* user_agent, char* out, int size);

// SearchPath when nothing is assigned: the piece's own search path, the one of the piece's settings
// section and the one of section "Directory", joined by ";" where both sides are not empty. Each part
// and the whole hold at most kSearchPathMax characters, a double-byte character never cut in two.
constexpr int kSearchPathMax = 30000;
std::string ComposeSearchPath(const char* piece, const char* section, const char* directory);
