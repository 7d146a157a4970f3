#include <cstring>
#include <string>

#include "base/intl_w.h"
#include "base/str_w.h"
#include "base/utils_w.h"
#include "base/version.h"
#include "engine/services.h"
#include "expr/eval.h"
#include "expr/evlinks.h"
#include "expr/sysvar.h"
#include "expr/title.h"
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

// ---- getters of the variables that need no engine state ----------------------------------------------------------

constexpr double kGlobalTempoDefault = 15.0;
constexpr int kStringCreatorProgram = 0;
constexpr int kStringMachineName = 1353;
constexpr int kStringOsName = 1363;
constexpr int kStringAppTypeName = 7810;
constexpr int kMachineIbmPc = 3;
constexpr int kOsWindows = 3;
constexpr int kAppType32Bit = 2;

// A variable's value is a view that its reader does not free: a text the getter makes is kept here,
// one per variable, until the variable is read again.
void ViewText(uint16_t id, const char* text, Value* out) {
  static std::string texts[kSysVarCount];
  std::string& kept = texts[id - kSysVarFirst];
  kept = text;
  SetValueBorrowedText(out, kept.c_str());
}
void ResourceText(uint16_t id, int entry, Value* out) {
  char text[256];
  LoadResString(text, sizeof text, entry, 0);
  ViewText(id, text, out);
}
void CharText(char c, Value* out) {
  const char text[2] = {c, 0};
  SetValueText(out, text);
}

struct Getter {
  const char* name;
  // Fills out for the variable and the icon its argument resolved to; false leaves the assigned value.
  bool (*get)(uint16_t id, uint32_t icon, Value* out);
};

const Getter kGetters[] = {
    // Pi is the rounded figure pieces have always seen, not the full double.
    {"Pi", [](uint16_t, uint32_t, Value* out) { return SetValueReal(3.1415926536, out), true; }},
    {"e", [](uint16_t, uint32_t, Value* out) { return SetValueReal(2.718281828459045, out), true; }},
    {"Tab", [](uint16_t, uint32_t, Value* out) { return CharText('\t', out), true; }},
    {"Return", [](uint16_t, uint32_t, Value* out) { return CharText('\r', out), true; }},
    {"Machine", [](uint16_t, uint32_t, Value* out) { return SetValueInteger(kMachineIbmPc, out), true; }},
    {"OSNumber", [](uint16_t, uint32_t, Value* out) { return SetValueInteger(kOsWindows, out), true; }},
    {"MachineName", [](uint16_t id, uint32_t, Value* out) { return ResourceText(id, kStringMachineName, out), true; }},
    {"OSName", [](uint16_t id, uint32_t, Value* out) { return ResourceText(id, kStringOsName, out), true; }},
    {"OSVersion", [](uint16_t id, uint32_t, Value* out) { return ViewText(id, GetOsInfo()->text, out), true; }},
    {"AppType", [](uint16_t, uint32_t, Value* out) { return SetValueInteger(kAppType32Bit, out), true; }},
    {"AppTypeName", [](uint16_t id, uint32_t, Value* out) { return ResourceText(id, kStringAppTypeName, out), true; }},
    {"Version",
     [](uint16_t id, uint32_t, Value* out) {
       char text[128];
       GetVersionText(text, sizeof text);
       return ViewText(id, text, out), true;
     }},
    {"CreatorProgram",
     [](uint16_t id, uint32_t, Value* out) { return ResourceText(id, kStringCreatorProgram, out), true; }},
    {"NetConnected", [](uint16_t, uint32_t, Value* out) { return SetValueInteger(1, out), true; }},
    {"GlobalTempo",
     [](uint16_t id, uint32_t, Value* out) {
       Value assigned;
       if (ReadVariableValue(0, id, &assigned)) return false;
       return SetValueReal(kGlobalTempoDefault, out), true;
     }},
    {"ListSeparator", [](uint16_t, uint32_t, Value* out) { return CharText(g_locale.list_char, out), true; }},
    {"DecimalCharacter", [](uint16_t, uint32_t, Value* out) { return CharText(g_locale.decimal_char, out), true; }},
    {"IconID", [](uint16_t, uint32_t icon, Value* out) { return SetValueInteger(static_cast<int32_t>(icon), out), true; }},
    {"IconTitle",
     [](uint16_t id, uint32_t icon, Value* out) {
       char title[256];
       GetIconTitle(icon, title, sizeof title);
       return ViewText(id, title, out), true;
     }},
};

// The getter of a variable by its table index, resolved by name once.
const Getter* GetterOf(uint16_t id) {
  static const Getter* by_index[kSysVarCount];
  static bool made = false;
  if (!made) {
    for (const Getter& g : kGetters)
      if (const uint16_t found = SysVarIdByName(g.name)) by_index[found - kSysVarFirst] = &g;
    made = true;
  }
  return id >= kSysVarFirst && id <= kSysVarLast ? by_index[id - kSysVarFirst] : nullptr;
}

uint32_t ArgumentIcon(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, const SysVarInfo* info) {
  const int kind = info->argument & kSysVarArgMask;
  return kind ? ResolveSysVarArgument(calling_icon, id - kSysVarFirst, icon_arg, kind) : 0;
}

// FirstName from a UserName: the text after the last "," (or the whole text) without leading blanks,
// up to the next blank.
void SetFirstNameFrom(const Value* user_name) {
  Value text;
  CopyValue(&text, user_name);
  ConvertValue(&text, kValueString);
  const char* name = LockValueText(&text);
  const char* start = name ? name : "";
  if (const char* comma = std::strrchr(start, ',')) start = comma + 1;
  while (*start == ' ' || *start == '\t') ++start;
  size_t length = 0;
  while (start[length] && start[length] != ' ' && start[length] != '\t') ++length;
  std::string first(start, length);
  UnlockValueText(&text);
  FreeValue(&text);
  Value value;
  SetValueText(&value, first.c_str());
  AssignVariableFromText(0, SysVarIdByName("FirstName"), &value);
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
  if (const Getter* getter = GetterOf(id)) {
    Value value;
    if (getter->get(id, ArgumentIcon(calling_icon, id, icon_arg, info), &value)) {
      *out = value;
      return IsNotEmpty(out);
    }
  }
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
  char name[kSysVarNameMax + 1];
  if (SysVarName(id, name, sizeof name) <= 0) name[0] = 0;
  if (std::strcmp(name, "UserName") == 0) SetFirstNameFrom(value);
  AssignVariableFromText(0, id, value);
  if (std::strcmp(name, "GlobalTempo") == 0) Engine().ReadGlobalTempo();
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
