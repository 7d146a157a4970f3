// The getters and the setters with an effect of the system variables, by group, as expr/sysvar_w reads
// and assigns them: interaction, judging and decisions (expr/sysvar_judge), icons, display objects,
// framework and compatibility (expr/sysvar_icon), clock, machine, window, files, network, DVD and
// tracking (expr/sysvar_env). Each reads its subsystem's state at the moment of the call.
#pragma once
#include <cstdint>
#include <span>

struct Value;

struct SysVarGetter {
  const char* name;
  // Fills out from the icon the argument resolved to (0 for variables without an argument kind). What
  // it puts in out is the caller's (a text block, an object). False: the variable reads what was
  // assigned to it after all.
  bool (*get)(uint16_t id, uint32_t icon, Value* out);
};

struct SysVarSetter {
  const char* name;
  // Takes the value over (already converted to the variable's type) for the icon the argument resolved
  // to: acts on the variable's subsystem, stores the value where it is kept (StoreSysVar) or frees it.
  void (*set)(uint16_t id, uint32_t icon, Value* value);
};

std::span<const SysVarGetter> JudgingGetters();
std::span<const SysVarGetter> IconGetters();
std::span<const SysVarGetter> SystemGetters();
std::span<const SysVarSetter> JudgingSetters();
std::span<const SysVarSetter> IconSetters();
std::span<const SysVarSetter> SystemSetters();

// Frees what the getters made (FreeSysVarTable).
void ReleaseKeptSysVarValues();

// Stores the value in the current piece's file-scope slot of the variable (taking it over).
void StoreSysVar(uint16_t id, Value* value);
// The value last stored there (a view), the empty value when none; false when there is none.
bool ReadStoredSysVar(uint16_t id, Value* out);

// Small value makers shared by the getters.
bool PutInteger(int32_t n, Value* out);
bool PutReal(double x, Value* out);
bool PutText(const char* text, Value* out);
bool PutFlag(bool on, Value* out);

// The two execution-flag words of an icon of the current piece, null for any other icon.
uint16_t* SysVarExecFlags(uint32_t icon);
// Whether the icon belongs to the running piece (variables that change icons touch only those).
bool InCurrentPiece(uint32_t icon);
