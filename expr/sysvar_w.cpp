#include <cstring>

#include "engine/services.h"
#include "expr/eval.h"
#include "expr/evlinks.h"
#include "expr/sysvar.h"
#include "expr/var.h"

namespace {

// Alert for variables of a newer system than this one.
constexpr int kAlertNotAvailable = 48;
constexpr int kArgKindEvent = 8;

int StoredType(uint8_t type) { return type == kSysVarLogical ? int{kValueInteger} : int{type}; }

bool IsNotEmpty(const Value* v) { return !(ValueType(v) == kValueString && ValueTextLength(v) <= 1); }

// Variables whose reset leaves their state alone.
bool KeepsStateOnReset(uint16_t id) {
  static const char* const kNames[] = {"EntryText", "BranchPath", "UserName", "Movable", "Resume", "ObjectMatched",
                                       "TimeOutLimit", "ForceCaps", "ResumeIcon", "Layer", "IconLog", "Checked",
                                       "DirectToScreen", "CMITrackAllInteractions", "CMITrackInteraction",
                                       "ExitIcon", "ObjectMatchedID"};
  char name[kSysVarNameMax + 1];
  if (SysVarName(id, name, sizeof name) <= 0) return false;
  for (const char* n : kNames)
    if (std::strcmp(n, name) == 0) return true;
  return false;
}

// False when the variable resolves to no icon for its argument kind.
bool ResolvesIcon(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, const SysVarInfo* info) {
  const int kind = info->argument & kSysVarArgMask;
  if (!kind) return true;
  return ResolveSysVarArgument(calling_icon, id - kSysVarFirst, icon_arg, kind) != 0 || kind == kArgKindEvent;
}

}  // namespace

int GetSysVarValue(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, Value* out) {
  SetValueInteger(0, out);
  const SysVarInfo* info = SysVarInfoOf(id);
  if (!info) return 1;
  if (info->klass == kSysVarClassUnavailable) {
    g_expr_links.show_alert(kAlertNotAvailable);
    return 1;
  }
  if (info->type == kValueString) SetValueText(out, "");
  else if (info->type == kValueReal) SetValueReal(0.0, out);
  if (!ResolvesIcon(calling_icon, id, icon_arg, info)) return IsNotEmpty(out);
  if (Engine().GetScoreVariable(id, out)) return IsNotEmpty(out);
  // What was last assigned, shared with its slot like any variable's value.
  Value assigned;
  if (ReadVariableValue(0, id, &assigned)) *out = assigned;
  return IsNotEmpty(out);
}

void SetSysVarValue(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, Value* value) {
  const SysVarInfo* info = SysVarInfoOf(id);
  if (!info) {
    FreeValue(value);
    return;
  }
  if (info->klass == kSysVarClassUnavailable) {
    g_expr_links.show_alert(kAlertNotAvailable);
    FreeValue(value);
    return;
  }
  if (!ResolvesIcon(calling_icon, id, icon_arg, info)) {
    FreeValue(value);
    return;
  }
  const int type = StoredType(info->type);
  if (type <= kValueReal && ValueType(value) != type) ConvertValue(value, type);
  if (Engine().SetScoreVariable(id, value)) {
    FreeValue(value);
    return;
  }
  AssignVariableFromText(0, id, value);
}

void ResetSysVar(uint16_t id) {
  const SysVarInfo* info = SysVarInfoOf(id);
  if (!info) return;
  if (info->klass == kSysVarClassUnavailable) {
    g_expr_links.show_alert(kAlertNotAvailable);
    return;
  }
  if (KeepsStateOnReset(id)) return;
  Value empty;
  SetValueInteger(0, &empty);
  if (info->type == kValueString) SetValueText(&empty, "");
  else if (info->type == kValueReal) SetValueReal(0.0, &empty);
  if (Engine().SetScoreVariable(id, &empty)) return;
  ReleaseRunTimeVariable(static_cast<uint32_t>(Engine().CurrentPieceFile) << 16, id);
  char name[kSysVarNameMax + 1];
  if (SysVarName(id, name, sizeof name) > 0 && std::strcmp(name, "GlobalTempo") == 0) Engine().ReadGlobalTempo();
}
