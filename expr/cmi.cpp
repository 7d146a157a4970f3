/*
 * Routes numbered tracking functions to script methods looked up by name, and builds the lists,
 * interaction records and end-of-run report on that one route. Calls go through
 * CallTrackingFunction by way of Tracked, which hands back a Value that its receiver must free;
 * AsInteger and AsText convert such a value and free it in one step. One file-wide Bridge holds
 * the warning switch and the two cached lists, which stay as first read until FreeLists runs at
 * the end or start of a run. InstallTrackingFunctions connects calculations to the same route
 * through one relay per function number.
 */
#include "expr/cmi.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "base/byteio.h"
#include "base/clk.h"
#include "base/intl_w.h"
#include "base/messag_w.h"
#include "base/node.h"
#include "engine/services.h"
#include "expr/ev_sfunc.h"
#include "expr/evlist.h"
#include "expr/listref.h"
#include "expr/sfuncs.h"
#include "expr/symdict.h"
#include "expr/sysvar.h"
#include "expr/title.h"
#include "expr/var.h"
#include "modules/services.h"

namespace {

constexpr int kAlertPartNoModule = 1;
constexpr int kAlertButtonStopWarning = 2;
// Bytes kept of a text stored in a list: a status of 250 bytes is cut to its first 199.
constexpr size_t kListTextMax = 199;
// Limit for the joined correct responses. A response that would pass it is left out whole, not
// cut.
constexpr size_t kCorrectTextMax = 998;
constexpr int kTitleMax = 99;

// Tracking functions the bridge itself calls.
enum : int32_t {
  // Each value is the function's 1-based number as TrackingSysFuncId takes it, so changing one
  // calls a different method. The integer that kFnAttempt gives is used as the number of attempts.
  kFnAttempt = 6,
  kFnSetScore = 15,
  kFnSetTime = 17,
  kFnObjCount = 24,
  kFnObjId = 25,
  kFnObjScore = 26,
  kFnObjStatus = 27,
  kFnIsObjCompleted = 28,
  kFnIsObjStarted = 29,
  kFnIsObjPassed = 30,
  kFnIsObjFailed = 31,
  kFnAttemptScore = 32,
  kFnAttemptStatus = 33,
  kFnIsAttemptCompleted = 34,
  kFnIsAttemptStarted = 35,
  kFnIsAttemptPassed = 36,
  kFnIsAttemptFailed = 37,
  kFnSetTimedOut = 43,
  kFnSetLoggedOut = 44,
  kFnAddInteraction = 47,
};

// Interaction icons and their responses.
constexpr uint16_t kPropInteractionId = 1052;
constexpr uint16_t kPropObjectiveId = 1053;
constexpr uint16_t kPropWeight = 1054;
constexpr uint16_t kPropKindText = 1055;
constexpr uint32_t kAttrResponseStatus = 0x0100020C;  // 1 correct, 2 wrong
constexpr uint16_t kMatchCountMask = 0xFF;            // word B of the execution flags
// The root icon's tracking options for the end of a run.
constexpr uint32_t kOptionSendScore = 0x020A0001;
constexpr uint32_t kOptionSendTime = 0x020B0780;
constexpr uint32_t kOptionLogout = 0x020B0520;

// State shared by the functions below. FreeLists frees a list only when its have flag is set, so
// flag and value have to change together.
struct Bridge {
  // Cleared by the alert's second button and set again by ResetTrackingBridge, so the choice lasts
  // for one run.
  bool warn = true;
  bool haveAttempts = false, haveObjectives = false;
  Value attempts{}, objectives{};
};
Bridge g_bridge;

// Clears both flags and both values after freeing, so a second call finds nothing to free. That
// matters because TrackSessionEnd and ResetTrackingBridge both call it.
void FreeLists() {
  if (g_bridge.haveAttempts) FreeValue(&g_bridge.attempts);
  if (g_bridge.haveObjectives) FreeValue(&g_bridge.objectives);
  g_bridge.haveAttempts = g_bridge.haveObjectives = false;
  ClearValue(&g_bridge.attempts);
  ClearValue(&g_bridge.objectives);
}

// False means that no method of that name was found and out was left alone, so the caller can try
// another name. True says that the call was made, not that it succeeded.
bool CallMethod(const std::string& name, Value* out, int32_t argc, Value* argv) {
  ModulesServices& m = Modules();
  void* context = nullptr;
  if (name.empty() || m.FindScriptKivoMethod(name.c_str(), nullptr, &context) != 0) return false;
  m.CallScriptKivoMethod(out, argc, 0, 0, name.c_str(), 0, argv);
  return true;
}

// ---- values the bridge reads ---------------------------------------------------------------------------

Value Tracked(int32_t function, int32_t argc = 0, Value* argv = nullptr) {
  // The receiver owns the returned value: it frees it, or gives it to AsInteger or AsText, which
  // do.
  Value v;
  ClearValue(&v);
  CallTrackingFunction(&v, argc, function, argv);
  return v;
}

Value TrackedOf(int32_t function, int32_t n) {
  Value arg;
  SetValueInteger(n, &arg);
  return Tracked(function, 1, &arg);
}

// Takes over the value and frees it, so the caller must not free it again. A value that does not
// become an integer counts as 0.
int32_t AsInteger(Value v) {
  ConvertValue(&v, kValueInteger);
  const int32_t n = ValueType(&v) == kValueInteger ? ValueInteger(&v) : 0;
  FreeValue(&v);
  return n;
}

// Takes over and frees the value as AsInteger does. The max argument bounds the scan for the NUL
// as well as the copy, and a null text pointer gives an empty string.
std::string AsText(Value v, size_t max) {
  ConvertValue(&v, kValueString);
  const char* t = LockValueText(&v);
  std::string s = t ? std::string(t, strnlen(t, max)) : std::string();
  UnlockValueText(&v);
  FreeValue(&v);
  return s;
}

// ---- the cached lists ----------------------------------------------------------------------------------

enum class Kind { kInteger, kText, kLogical };
// One entry of a list element: the symbol it is stored under, the function asked for it and the
// form in which the answer is kept.
struct ListKey {
  const char* key;
  int32_t function;
  Kind kind;
};
constexpr ListKey kAttemptKeys[] = {
    {"Score", kFnAttemptScore, Kind::kInteger},          {"Status", kFnAttemptStatus, Kind::kText},
    {"Completed", kFnIsAttemptCompleted, Kind::kLogical}, {"Failed", kFnIsAttemptFailed, Kind::kLogical},
    {"Passed", kFnIsAttemptPassed, Kind::kLogical},       {"Started", kFnIsAttemptStarted, Kind::kLogical},
};
constexpr ListKey kObjectiveKeys[] = {
    {"ID", kFnObjId, Kind::kText},
    {"Score", kFnObjScore, Kind::kInteger},
    {"Status", kFnObjStatus, Kind::kText},
    {"Completed", kFnIsObjCompleted, Kind::kLogical},
    {"Failed", kFnIsObjFailed, Kind::kLogical},
    {"Passed", kFnIsObjPassed, Kind::kLogical},
    {"Started", kFnIsObjStarted, Kind::kLogical},
};

// Asks for the count once, then asks each key's function about each number from 1 up: 3 attempts
// with the six attempt keys make 18 further calls. The table's size is deduced, so a new key needs
// only a new row.
template <size_t N>
void BuildList(int32_t countFunction, const ListKey (&keys)[N], Value* out) {
  // The list exists before the count is known, so a count of 0 or less leaves an empty list.
  NewObjectValue(kValueList, 0, out);
  const int32_t count = AsInteger(Tracked(countFunction));
  for (int32_t n = 1; n <= count; ++n) {
    Value element;
    if (!NewObjectValue(kValuePropList, 0, &element)) continue;
    for (const ListKey& k : keys) {
      Value key, item;
      SetValueSymbol(InternSymbol(k.key, 0), &key);
      // Each case below must release this value once: AsInteger and AsText free it themselves,
      // while the logical case frees it by hand after reading it.
      Value got = TrackedOf(k.function, n);
      switch (k.kind) {
        case Kind::kInteger:
          SetValueInteger(AsInteger(got), &item);
          break;
        case Kind::kText:
          SetValueText(&item, AsText(got, kListTextMax).c_str());
          break;
        case Kind::kLogical:
          SetValueInteger(ValueToBoolean(&got) ? 1 : 0, &item);
          FreeValue(&got);
          break;
      }
      PropListAdd(&element, &key, &item);
      FreeValue(&item);
    }
    ListAppend(out, &element);
    FreeValue(&element);
  }
}

// ---- an interaction's record ---------------------------------------------------------------------------

// A property's value as text; false when the icon has no such property.
bool PropertyText(uint32_t icon, uint16_t property, std::string* out, Value* value = nullptr) {
  Value v;
  ClearValue(&v);
  // Only this error counts as absence. The text in *out is then untouched, which lets the caller
  // put a fallback there.
  if (Engine().EvaluateIconProperty(icon, property, &v, icon) == kEngineErrNoProperty) {
    FreeValue(&v);
    return false;
  }
  // The copy has to come first, because AsText frees v.
  if (value) CopyValue(value, &v);
  *out = AsText(v, SIZE_MAX);
  return true;
}

// The low 16 bits of the icon id pick its flags, and the low byte of the second word is the count:
// 0x0203 gives 3. An icon without flags counts as unmatched.
uint16_t MatchCount(uint32_t icon) {
  const uint16_t* flags = Engine().IconExecFlags(icon & 0xFFFF);
  return flags ? static_cast<uint16_t>(flags[1] & kMatchCountMask) : 0;
}

std::string Title(uint32_t icon) {
  char title[kTitleMax + 1] = {};
  GetIconTitle(icon, title, sizeof title);
  return title;
}

std::string WeightText(uint32_t icon) {
  Value v;
  ClearValue(&v);
  if (Engine().EvaluateIconProperty(icon, kPropWeight, &v, icon) == kEngineErrNoProperty) {
    FreeValue(&v);
    return "0";
  }
  char text[64];
  if (ValueType(&v) == kValueInteger) {
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(ValueInteger(&v)));
  } else {
    ConvertValue(&v, kValueReal);
    std::snprintf(text, sizeof text, "%.1lf", ValueType(&v) == kValueReal ? ValueReal(&v) : 0.0);
  }
  FreeValue(&v);
  return text;
}

// The correct responses and the result letter.
void Responses(uint32_t icon, uint32_t kind, std::string* correct, std::string* result) {
  // The position counts all children, not just the correct ones, so the numbers match the places
  // in the interaction. With kind 0 and child statuses 1, 2, 1 the correct text is "1,3"; with
  // kind 1 the titles are joined instead.
  bool rightMatched = false, wrongMatched = false;
  int position = 0;
  for (uint32_t child = NodeFirstChild(icon); child; child = NodeNextSibling(child)) {
    ++position;
    const uint32_t status = NodeGetAttr(child, kAttrResponseStatus);
    const bool matched = MatchCount(child) != 0;
    if (status == 1 && matched) rightMatched = true;
    if (status == 2 && matched) wrongMatched = true;
    // Kinds above 2 add no correct text, but the loop still runs to the end for the result letter.
    if (status != 1 || kind > 2) continue;
    const std::string part = kind == 1 ? Title(child) : std::to_string(position);
    // The comma is counted too. At 995 characters a part of 3 would make 999 and is skipped, while
    // a later part of 2 makes 998 and still fits.
    const size_t joined = correct->size() + (correct->empty() ? 0 : 1) + part.size();
    if (joined > kCorrectTextMax) continue;
    if (!correct->empty()) *correct += ',';
    *correct += part;
  }
  // A matched correct response outranks a matched wrong one, and N stands when neither kind
  // matched.
  result->assign(1, rightMatched ? 'C' : wrongMatched ? 'W' : 'N');
}

// ---- the system functions ------------------------------------------------------------------------------

template <int32_t N>
int32_t IntegerRelay(int argc, Value* argv) {
  // The handler's signature has no place for a function number, so the number is a template
  // argument and each function gets its own relay.
  return AsInteger(Tracked(N, argc, argv));
}

// Gives 0 when the answer is empty or does not become a string. Otherwise the text is copied into
// a new block before the value is unlocked and freed.
template <int32_t N>
MemHandle TextRelay(int argc, Value* argv) {
  Value v = Tracked(N, argc, argv);
  ConvertValue(&v, kValueString);
  MemHandle block = 0;
  if (ValueType(&v) == kValueString) {
    const char* t = LockValueText(&v);
    if (t && *t) block = NewTextResult(t, std::strlen(t));
    UnlockValueText(&v);
  }
  FreeValue(&v);
  return block;
}

// The system function table decides between the relays: a function declared with a string result
// gets the text relay, the others the integer relay.
template <int32_t N>
void InstallRelay() {
  const uint32_t id = TrackingSysFuncId(N);
  const SysFuncEntry* e = SysFuncEntryOf(id);
  if (e && e->result_kind == kResultString)
    SetSysFuncTextHandler(id, TextRelay<N>);
  else
    SetSysFuncHandler(id, IntegerRelay<N>);
}

// The sequence counts from 0 and the functions from 1, so 0 to 58 becomes 1 to 59.
template <int32_t... N>
void InstallRelays(std::integer_sequence<int32_t, N...>) {
  (InstallRelay<N + 1>(), ...);
}

}  // namespace

// The ids follow the names' string ids, which have gaps, hence the separate ranges. Function 50
// has string 9129 and offset 313, function 51 has string 9134 and offset 318.
uint32_t TrackingSysFuncId(int32_t n) {
  constexpr uint32_t kFirstName = 8816;
  uint32_t stringId = 0;
  if (n >= 1 && n <= 50)
    stringId = 9079 + static_cast<uint32_t>(n);
  else if (n >= 51 && n <= 56)
    stringId = 9083 + static_cast<uint32_t>(n);
  else if (n == 57)
    stringId = 9146;
  else if (n == 58)
    stringId = 9161;
  else if (n == 59)
    stringId = 9162;
  return stringId ? kSysFuncFirst + stringId - kFirstName : 0;
}

// The method name is the system function's own name, so renaming a table entry also changes which
// method is looked for. An entry without the CMI prefix gives an empty name, which CallMethod
// refuses.
std::string TrackingFunctionName(int32_t n, bool zt) {
  const SysFuncEntry* e = SysFuncEntryOf(TrackingSysFuncId(n));
  if (!e || !e->name || std::strncmp(e->name, "CMI", 3) != 0) return {};
  return zt ? std::string("ZT") + (e->name + 3) : std::string(e->name);
}

// Tries the CMI name first and the ZT name only when that one is not found. An index out of range
// leaves out cleared and shows no alert.
void CallTrackingFunction(Value* out, int32_t argc, int32_t index, Value* argv) {
  ClearValue(out);
  if (index < 1 || index > kTrackingFunctionCount) return;
  if (CallMethod(TrackingFunctionName(index, false), out, argc, argv)) return;
  if (CallMethod(TrackingFunctionName(index, true), out, argc, argv)) return;
  if (g_bridge.warn && ShowAlert(static_cast<AlertId>(kCmiAlert), kAlertPartNoModule) == kAlertButtonStopWarning)
    g_bridge.warn = false;
}

// The caller gets its own copy to free. Progress reported after the first reading does not show
// here until FreeLists has run.
void GetCmiAttemptsList(Value* out) {
  if (!g_bridge.haveAttempts) {
    BuildList(kFnAttempt, kAttemptKeys, &g_bridge.attempts);
    g_bridge.haveAttempts = true;
  }
  CopyValue(out, &g_bridge.attempts);
}

void GetCmiObjectivesList(Value* out) {
  if (!g_bridge.haveObjectives) {
    BuildList(kFnObjCount, kObjectiveKeys, &g_bridge.objectives);
    g_bridge.haveObjectives = true;
  }
  CopyValue(out, &g_bridge.objectives);
}

void CmiSetTimedOut() {
  Value v = Tracked(kFnSetTimedOut);
  FreeValue(&v);
}

// Adding 100 before the second modulo keeps the year in 0 to 99 for negative years too: 2024 gives
// 24 and -1 gives 99.
std::string TrackingDateText(int day, int month, int year) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", day, month, ((year % 100) + 100) % 100);
  return text;
}

std::string TrackingTimeText(int hour, int minute, int second) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
  return text;
}

// The division drops the fraction of a second. 90061000 ms is 90061 s, or 25 h 1 min 1 s, and
// gives "01:01:01".
std::string TrackingLatencyText(uint32_t milliseconds) {
  const uint32_t seconds = milliseconds / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", static_cast<long>(seconds / 3600 % 24),
                static_cast<long>(seconds / 60 % 60), static_cast<long>(seconds % 60));
  return text;
}

// Gathers the ten texts first and makes values of them afterwards. The method receives them by
// position: date, time, interaction id, objective id, kind, correct responses, typed response,
// result, weight, latency. A new text must not shift the others.
void TrackInteraction(uint32_t icon) {
  if (!icon || !NodeIsValid(icon)) return;
  int f[6] = {};
  SplitDateTime(&f[0], &f[1], &f[2], &f[3], &f[4], &f[5], GetCurrentDateTime());
  std::string texts[10];
  texts[0] = TrackingDateText(f[2], f[1], f[0]);
  texts[1] = TrackingTimeText(f[3], f[4], f[5]);
  // The title stands in only when the property is missing; a property that exists but is empty
  // stays empty.
  if (!PropertyText(icon, kPropInteractionId, &texts[2])) texts[2] = Title(icon);
  PropertyText(icon, kPropObjectiveId, &texts[3]);
  const uint32_t kind = NodeGetAttr(icon, kAttrResponseTextKind);
  // One character each: assigned as a character, which the compiler's overlap check reads correctly.
  if (kind == 0)
    texts[4].assign(1, 'C');
  else if (kind == 1)
    texts[4].assign(1, 'F');
  else if (kind == 2)
    PropertyText(icon, kPropKindText, &texts[4]);
  Responses(icon, kind, &texts[5], &texts[7]);
  if (const char* typed = LockIconResponseText(icon)) {
    // The text is copied before the release, after which the pointer must not be used.
    texts[6] = typed;
    ReleaseIconResponseText(icon, typed);
  }
  texts[8] = WeightText(icon);
  // A negative time is raised to 0 first, since the unsigned cast would turn it into a huge
  // latency.
  texts[9] = TrackingLatencyText(static_cast<uint32_t>(std::max(Engine().GetIconTimeInside(icon), 0)));
  Value args[10];
  for (int i = 0; i < 10; ++i) {
    ClearValue(&args[i]);
    SetValueText(&args[i], texts[i].c_str());
  }
  Value out = Tracked(kFnAddInteraction, 10, args);
  FreeValue(&out);
  for (Value& a : args) FreeValue(&a);
}

// The logout comes last, after the score and time have been sent. Each report depends on its own
// option, and the lists are freed even when there is no valid root icon.
void TrackSessionEnd() {
  const uint32_t root = MakeNodeId(Engine().CurrentPieceFile, 1);
  if (Engine().CurrentPieceFile && NodeIsValid(root)) {
    if (NodeGetAttr(root, kOptionSendScore)) {
      Value score;
      ClearValue(&score);
      GetSysVarValue(root, SysVarIdByName("TotalScore"), 0, &score);
      Value copy;
      CopyValue(&copy, &score);
      ConvertValue(&copy, kValueReal);
      Value arg;
      // A total that does not become a real number is reported as 0.
      SetValueInteger(RealToInt32(ValueType(&copy) == kValueReal ? ValueReal(&copy) : 0.0), &arg);
      FreeValue(&copy);
      Value out = Tracked(kFnSetScore, 1, &arg);
      FreeValue(&out);
    }
    if (NodeGetAttr(root, kOptionSendTime)) {
      uint8_t state[kRunClockStateSize] = {};
      Engine().GetRunClockState(state);
      Value arg;
      // Time since the session stamp in whole seconds: 61999 ms is reported as 61.
      SetValueInteger(static_cast<int32_t>((GetMilliseconds() - LoadU32LE(state + kRunClockSessionStamp)) / 1000), &arg);
      Value out = Tracked(kFnSetTime, 1, &arg);
      FreeValue(&out);
    }
    if (NodeGetAttr(root, kOptionLogout)) {
      Value out = Tracked(kFnSetLoggedOut);
      FreeValue(&out);
    }
  }
  FreeLists();
}

// Frees the lists here as well, so a run whose predecessor never reached TrackSessionEnd does not
// start with old lists.
void ResetTrackingBridge() {
  FreeLists();
  g_bridge.warn = true;
}

void InstallTrackingFunctions() {
  InstallRelays(std::make_integer_sequence<int32_t, kTrackingFunctionCount>{});
}
