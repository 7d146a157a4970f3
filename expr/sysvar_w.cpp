/*
 * Reads, assigns, resets and initialises system variables by id. A read tries the engine's score
 * variables first, then the getter registered for the variable, then the value last stored; an
 * assignment tries the setter first, then the score variables, then the store. The handler tables
 * of the three groups are joined once, on first use, into arrays indexed by id. Values made by
 * getters stay owned here, and the reader gets a view that lasts until the same variable is read
 * again or the kept values are released.
 */
#include <cstring>

#include "base/messag_w.h"
#include "base/node.h"
#include "engine/services.h"
#include "expr/eval.h"
#include "expr/listref.h"
#include "expr/sysvar.h"
#include "expr/sysvar_get.h"
#include "expr/var.h"

namespace {

// Alert for variables of a newer system than this one.
constexpr AlertId kAlertNotAvailable = 48;
// The one argument kind for which resolving to icon 0 does not end a read or an assignment; its
// handlers must cope with 0.
constexpr int kArgKindEvent = 8;

// The piece's options that the initial values of Resume and CMITrackAllInteractions take.
constexpr uint32_t kAttrResumeOption = 0x02000308;
constexpr uint32_t kAttrTrackAllOption = 0x020A0102;

// Logical variables have no value type of their own and are kept as integers.
int StoredType(uint8_t type) { return type == kSysVarLogical ? int{kValueInteger} : int{type}; }

// A text counts as empty up to a ValueTextLength of 1. Numbers count as not empty, 0 included.
bool IsNotEmpty(const Value* v) { return !(ValueType(v) == kValueString && ValueTextLength(v) <= 1); }

// Variables whose reset leaves their state alone.
bool KeepsStateOnReset(uint16_t id) {
  static const char* const kNames[] = {"EntryText", "BranchPath", "UserName", "Movable", "Resume", "ObjectMatched",
                                       "TimeOutLimit", "ForceCaps", "ResumeIcon", "Layer", "IconLog", "Checked",
                                       "DirectToScreen", "CMITrackAllInteractions", "CMITrackInteraction",
                                       "ExitIcon", "ObjectMatchedID"};
  char name[kSysVarNameMax + 1];
  // An id without a name cannot be on the list, so its reset goes ahead.
  if (SysVarName(id, name, sizeof name) <= 0) return false;
  for (const char* n : kNames)
    if (std::strcmp(n, name) == 0) return true;
  return false;
}

// The getters and setters by table index, resolved by name once.
struct Handlers {
  const SysVarGetter* get[kSysVarCount] = {};
  const SysVarSetter* set[kSysVarCount] = {};
};

const Handlers& HandlersOf() {
  static const Handlers handlers = [] {
    Handlers h;
    // The stored pointers refer to the groups' static tables, not to the spans, and so outlive
    // this loop. If two groups name the same variable, the later one wins.
    for (auto group : {JudgingGetters(), IconGetters(), SystemGetters()})
      for (const SysVarGetter& g : group)
        if (const uint16_t id = SysVarIdByName(g.name)) h.get[id - kSysVarFirst] = &g;
    for (auto group : {JudgingSetters(), IconSetters(), SystemSetters()})
      for (const SysVarSetter& s : group)
        if (const uint16_t id = SysVarIdByName(s.name)) h.set[id - kSysVarFirst] = &s;
    return h;
  }();
  return handlers;
}

// What a getter made, kept per variable until the variable is read again (the reader gets a view).
Value g_kept[kSysVarCount];

// Takes over the value and frees the previous one, which ends any view an earlier read of this
// variable handed out.
void Keep(uint16_t id, const Value& value) {
  Value& kept = g_kept[id - kSysVarFirst];
  FreeValue(&kept);
  kept = value;
}

}  // namespace

void ReleaseKeptSysVarValues() {
  for (Value& v : g_kept) {
    FreeValue(&v);
    // Cleared as well as freed, because Keep frees the slot again at the next read.
    ClearValue(&v);
  }
}

void StoreSysVar(uint16_t id, Value* value) { AssignVariableFromText(0, id, value); }

bool ReadStoredSysVar(uint16_t id, Value* out) { return ReadVariableValue(0, id, out) != 0; }

// Returns whether the result is not empty; out is set on each path, even for an unknown id.
int GetSysVarValue(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, Value* out) {
  SetValueInteger(0, out);
  const SysVarInfo* info = SysVarInfoOf(id);
  if (!info) return 1;
  if (IsSysVarUnavailable(id)) {
    ShowAlert(kAlertNotAvailable);
    return 1;
  }
  // The default takes the variable's type before anything can fail, so an unresolved icon gives ""
  // for a text and 0.0 for a real.
  if (info->type == kValueString) SetValueText(out, "");
  else if (info->type == kValueReal) SetValueReal(0.0, out);
  const int kind = info->argument & kSysVarArgMask;
  const uint32_t icon = kind ? ResolveSysVarArgument(calling_icon, id - kSysVarFirst, icon_arg, kind) : 0;
  if (kind && !icon && kind != kArgKindEvent) return IsNotEmpty(out);
  if (Engine().GetScoreVariable(id, out)) return IsNotEmpty(out);
  if (const SysVarGetter* getter = HandlersOf().get[id - kSysVarFirst]) {
    Value value;
    // Getters that find nothing may leave this 0 as their answer, as EntryCount does.
    SetValueInteger(0, &value);
    if (getter->get(id, icon, &value)) {
      // g_kept now owns the contents and out only shares them, so the caller must not free them.
      Keep(id, value);
      *out = value;
      return IsNotEmpty(out);
    }
    // A getter that declines may still have put something in the value.
    FreeValue(&value);
  }
  // What was last assigned, shared with its slot like any variable's value, in the variable's type.
  Value assigned;
  if (!ReadVariableValue(0, id, &assigned)) return IsNotEmpty(out);
  const int type = StoredType(info->type);
  if (type <= kValueReal && ValueType(&assigned) != type) {
    Value converted;
    // The stored value belongs to its slot, so a copy is converted. An integer 3 stored for a real
    // variable reads as 3.0 while the slot keeps 3.
    CopyValue(&converted, &assigned);
    ConvertValue(&converted, type);
    Keep(id, converted);
    assigned = converted;
  }
  *out = assigned;
  return IsNotEmpty(out);
}

// Owns the value from the start: each path frees it or hands it to a setter or to StoreSysVar.
void SetSysVarValue(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, Value* value) {
  const SysVarInfo* info = SysVarInfoOf(id);
  if (!info) {
    FreeValue(value);
    return;
  }
  if (IsSysVarUnavailable(id)) {
    ShowAlert(kAlertNotAvailable);
    FreeValue(value);
    return;
  }
  const int kind = info->argument & kSysVarArgMask;
  const uint32_t icon = kind ? ResolveSysVarArgument(calling_icon, id - kSysVarFirst, icon_arg, kind) : 0;
  if (kind && !icon && kind != kArgKindEvent) {
    FreeValue(value);
    return;
  }
  const int type = StoredType(info->type);
  if (type <= kValueReal && ValueType(value) != type) ConvertValue(value, type);
  if (const SysVarSetter* setter = HandlersOf().set[id - kSysVarFirst]) {
    setter->set(id, icon, value);
    return;
  }
  if (Engine().SetScoreVariable(id, value)) {
    // SetScoreVariable leaves the value with the caller, so it is freed before the change is
    // announced.
    FreeValue(value);
    Engine().RaiseEvent(kEventVariableChanged, id);
    return;
  }
  StoreSysVar(id, value);
}

void ResetSysVar(uint16_t id) {
  const SysVarInfo* info = SysVarInfoOf(id);
  if (!info) return;
  if (IsSysVarUnavailable(id)) {
    ShowAlert(kAlertNotAvailable);
    return;
  }
  if (KeepsStateOnReset(id)) return;
  Value empty;
  SetValueInteger(0, &empty);
  if (info->type == kValueString) SetValueText(&empty, "");
  else if (info->type == kValueReal) SetValueReal(0.0, &empty);
  if (Engine().SetScoreVariable(id, &empty)) {
    Engine().RaiseEvent(kEventVariableChanged, id);
    return;
  }
  // Icon index 0 in the running file stands for file scope: file 3 gives 0x00030000.
  ReleaseRunTimeVariable(static_cast<uint32_t>(Engine().CurrentPieceFile) << 16, id);
  // The engine is told to read the tempo again once the assigned value is gone.
  if (id == SysVarIdByName("GlobalTempo")) Engine().ReadGlobalTempo();
}

void GetSysVarInitialValue(uint16_t id, Value* out) {
  SetValueInteger(0, out);
  uint32_t attribute = 0;
  if (id == SysVarIdByName("Resume")) attribute = kAttrResumeOption;
  else if (id == SysVarIdByName("CMITrackAllInteractions")) attribute = kAttrTrackAllOption;
  if (!attribute) return;
  // The root is icon 1 of the running file, so file 3 gives 0x00030001.
  const uint32_t root = static_cast<uint32_t>(Engine().CurrentPieceFile) << 16 | 1;
  if (NodeIsValid(root)) SetValueInteger(NodeGetAttr(root, attribute) ? 1 : 0, out);
}

// ---- shared by the groups ---------------------------------------------------------------------------------

bool PutInteger(int32_t n, Value* out) {
  SetValueInteger(n, out);
  return true;
}

bool PutReal(double x, Value* out) {
  SetValueReal(x, out);
  return true;
}

bool PutText(const char* text, Value* out) {
  SetValueText(out, text ? text : "");
  return true;
}

bool PutFlag(bool on, Value* out) { return PutInteger(on ? 1 : 0, out); }

// Icon 0 is ruled out first, as its file part of 0 could otherwise equal the current file.
bool InCurrentPiece(uint32_t icon) { return icon && (icon >> 16) == Engine().CurrentPieceFile; }

// The pointer leads into the engine's own flags, so writing through it changes the icon at once;
// callers must check for null.
uint16_t* SysVarExecFlags(uint32_t icon) {
  return InCurrentPiece(icon) ? Engine().IconExecFlags(NodeIndex(icon)) : nullptr;
}
