// System variables of interactions, judging and decisions: the icon's entry text, its run record and
// execution flags, and its children's judging state, read from the engine at the moment of reading.
#include <cstring>
#include <string>

#include "base/node.h"
#include "base/str.h"
#include "engine/services.h"
#include "expr/eval.h"
#include "expr/sfuncs.h"
#include "expr/sysvar.h"
#include "expr/sysvar_get.h"
#include "expr/title.h"
#include "expr/var.h"

namespace {

// A response's judging status (0 not judged, 1 correct, 2 wrong) as the node keeps it.
constexpr uint32_t kAttrResponseStatus = 0x0100020C;
// A response's branch in the node where there are no execution flags.
constexpr uint32_t kAttrBranch = 0x01000430;
// Where there are no execution flags: the option that makes an icon's display movable.
constexpr uint32_t kAttrMovableOption = 0x020306C0;
constexpr int kStatusCorrect = 1;
constexpr int kStatusWrong = 2;

// The branch code of bits 13-14 of word A as the variable shows it: try again 2, exit 1, continue 0,
// return 3.
constexpr int kBranchShown[4] = {2, 1, 0, 3};

// ---- the entry text -------------------------------------------------------------------------------------

// Calls read with the icon's entry text; false (the variable's default stays) when it has none.
template <class F>
bool WithEntryText(uint32_t icon, F read) {
  // The text is handed back right after read returns, so read must not keep the pointer or throw
  // past the release.
  const char* text = GetIconEntryText(icon);
  if (!text) return false;
  read(text);
  ReleaseIconEntryText(icon, text);
  return true;
}

// Picks the N-th number of the entry; the table below uses N from 1 to 3. With the entry "3 cats
// 4", N = 2 gives 4.0.
template <int N>
bool NumEntry(uint16_t, uint32_t icon, Value* out) {
  const bool has = WithEntryText(icon, [&](const char* text) {
    // The number goes to out by plain assignment and is not freed here, so whatever it holds
    // belongs to out afterwards.
    Value number;
    NthNumberInText(text, N, &number);
    // Converted whatever type the search produced, so that a found entry reads as a real for each
    // N.
    ConvertValue(&number, kValueReal);
    *out = number;
  });
  // No entry text at all reads as the empty text, not 0.
  return has || PutText("", out);
}

// Returning false without an entry makes GetSysVarValue fall back to the value stored for the
// variable, where NumEntry settles on the empty text instead.
bool EntryText(uint16_t, uint32_t icon, Value* out) {
  return WithEntryText(icon, [&](const char* text) { PutText(text, out); });
}

// Returns true even without an entry: out then still holds the integer 0 that GetSysVarValue put
// there before the call, so a new caller must preset it too.
template <int32_t (*Count)(const char*)>
bool EntryCount(uint16_t, uint32_t icon, Value* out) {
  WithEntryText(icon, [&](const char* text) { PutInteger(Count(text), out); });
  return true;
}

// ---- the run record ---------------------------------------------------------------------------------

template <int32_t (*EngineServices::*Read)(uint32_t)>
bool RunRecord(uint16_t, uint32_t icon, Value* out) {
  // The engine method is a template argument, so each table row gets a plain function of the
  // getter's signature without a wrapper of its own.
  return PutInteger((Engine().*Read)(icon), out);
}

template <int32_t (*EngineServices::*Read)(uint32_t)>
bool RunRecordSeconds(uint16_t, uint32_t icon, Value* out) {
  // The record is in thousandths of the unit shown. Dividing by 1000.0 rather than 1000 keeps the
  // fraction: 1500 reads as 1.5, not 1.
  return PutReal((Engine().*Read)(icon) / 1000.0, out);
}

bool ObjectMatched(uint16_t, uint32_t icon, Value* out) {
  const uint32_t object = static_cast<uint32_t>(Engine().GetIconObjectMatched(icon));
  char title[kTitleMax + 1] = "";
  // The recorded object may be 0 or no longer a valid node; both leave the title empty.
  if (object && NodeIsValid(object)) GetIconTitle(object, title, sizeof title);
  return PutText(title, out);
}

// ---- execution flags ------------------------------------------------------------------------------------

uint16_t WordA(uint32_t icon) {
  // No flag words exist for an icon outside the running piece. It reads as 0 here, so each flag
  // tested through this function looks clear.
  const uint16_t* f = SysVarExecFlags(icon);
  return f ? f[0] : 0;
}
uint16_t WordB(uint32_t icon) {
  const uint16_t* f = SysVarExecFlags(icon);
  return f ? f[1] : 0;
}

// The count is masked but not shifted, so it must stay in the lowest bits of word B. It reads 0
// for icons outside the running piece.
bool TimesTaken(uint16_t, uint32_t icon, Value* out) { return PutInteger(WordB(icon) & kExecBMatchCountMask, out); }
bool Executed(uint16_t, uint32_t icon, Value* out) { return PutFlag(WordA(icon) & kExecAExecuted, out); }
bool Checked(uint16_t, uint32_t icon, Value* out) { return PutFlag(WordB(icon) & kExecBChecked, out); }
bool TrackedForCmi(uint16_t, uint32_t icon, Value* out) { return PutFlag(WordB(icon) & kExecBTrackedCmi, out); }

bool Movable(uint16_t, uint32_t icon, Value* out) {
  // The flag word follows changes made by SetMovable while the piece runs; the node's option is
  // consulted only for icons that have no such word.
  if (InCurrentPiece(icon)) return PutFlag(WordA(icon) & kExecAMovable, out);
  return PutFlag(NodeGetAttr(icon, kAttrMovableOption) != 0, out);
}

bool BranchPath(uint16_t, uint32_t icon, Value* out) {
  // Both sources give a two-bit code, not the number the variable shows. With word A at 0x2000 the
  // code is 1 and BranchPath reads 1; with both bits clear it is 0 and BranchPath reads 2.
  const uint32_t code = InCurrentPiece(icon) ? (WordA(icon) & kExecABranchMask) >> kExecABranchShift
                                             : NodeGetAttr(icon, kAttrBranch) & 3;
  // The mask keeps the index inside the four entries of kBranchShown.
  return PutInteger(kBranchShown[code & 3], out);
}

// ---- children ---------------------------------------------------------------------------------------

int Status(uint32_t child) { return static_cast<int>(NodeGetAttr(child, kAttrResponseStatus)); }
// Relies on WordB, so a child outside the running piece never counts as matched.
bool Matched(uint32_t child) { return (WordB(child) & kExecBMatchCountMask) != 0; }

// The first child judged correct and its position among its siblings (0 when none).
uint32_t FirstCorrectChild(uint32_t icon, int* position) {
  // Counting starts at 1, which leaves 0 free to mean that no child is correct. Children with
  // statuses 2, 0, 1 give position 3.
  int n = 1;
  for (uint32_t c = NodeFirstChild(icon); c; c = NodeNextSibling(c), ++n)
    if (Status(c) == kStatusCorrect) {
      *position = n;
      return c;
    }
  *position = 0;
  return 0;
}

bool Correct(uint16_t, uint32_t icon, Value* out) {
  int position = 0;
  const uint32_t child = FirstCorrectChild(icon, &position);
  char title[kTitleMax + 1] = "";
  // The child's own title is copied into a local buffer, so cutting it below leaves the node
  // unchanged. Without a correct child the buffer stays empty and so does the answer.
  if (child) NodeGetTitle(child, title, sizeof title);
  // The title's alternatives after an unescaped "|" are not part of the answer.
  if (char* bar = const_cast<char*>(FindUnescapedChar(title, '|'))) *bar = 0;
  // A title "Paris|Rome" has been cut to "Paris" by now.
  return PutText(title, out);
}

bool CorrectChoice(uint16_t, uint32_t icon, Value* out) {
  int position = 0;
  // Only the position matters here; FirstCorrectChild sets it to 0 when no child is correct.
  FirstCorrectChild(icon, &position);
  return PutInteger(position, out);
}

// Children matched at least once whose status is one of the wanted (0: any status).
template <int Wanted>
bool ChildrenMatched(uint16_t, uint32_t icon, Value* out) {
  // Counts children, not matches: a correct child matched three times and a wrong one matched once
  // give 2 for Wanted 0, and 1 for each of the two statuses.
  int32_t n = 0;
  for (uint32_t c = NodeFirstChild(icon); c; c = NodeNextSibling(c))
    if (Matched(c) && (Wanted == 0 || Status(c) == Wanted)) ++n;
  return PutInteger(n, out);
}

// Looks for a counterexample, so an icon with no correct children reads as true.
bool AllCorrectMatched(uint16_t, uint32_t icon, Value* out) {
  for (uint32_t c = NodeFirstChild(icon); c; c = NodeNextSibling(c))
    if (Status(c) == kStatusCorrect && !Matched(c)) return PutFlag(false, out);
  return PutFlag(true, out);
}

// Tests the executed flag rather than the match count. An icon without children reads as true,
// while a child outside the running piece has no flags and makes the result false.
bool AllSelected(uint16_t, uint32_t icon, Value* out) {
  for (uint32_t c = NodeFirstChild(icon); c; c = NodeNextSibling(c))
    if (!(WordA(c) & kExecAExecuted)) return PutFlag(false, out);
  return PutFlag(true, out);
}

bool Position(uint16_t, uint32_t icon, Value* out) { return PutInteger(NodeChildPosition(icon), out); }
bool ChildCount(uint16_t, uint32_t icon, Value* out) { return PutInteger(NodeChildCount(icon), out); }

bool MatchedIconTitle(uint16_t, uint32_t icon, Value* out) {
  char title[kTitleMax + 1] = "";
  GetIconTitle(icon, title, sizeof title);
  return PutText(title, out);
}

bool ResponseType(uint16_t, uint32_t icon, Value* out) {
  // The node numbers its subtypes one higher than the variable does, so subtype 3 reads as 2. An
  // icon whose parent is no interaction reads 0, the same as subtype 1.
  return PutInteger(NodeParentIsInteraction(icon) ? static_cast<int32_t>(NodeGetSubtype(icon)) - 1 : 0, out);
}

bool PreviousMatch(uint16_t, uint32_t icon, Value* out) {
  // The engine keeps the current child on the parent, so the icon is compared with that record
  // instead of with a flag of its own.
  return PutFlag(Engine().GetIconCurrentChild(NodeParent(icon)) == icon, out);
}

enum class Side { kTop, kLeft, kHeight, kWidth };
template <Side S>
bool ResponseArea(uint16_t, uint32_t icon, Value* out) {
  plat::RECT r{};
  // Cleared again on failure, since the call may have written part of the rectangle; the four
  // variables then read 0.
  if (!Engine().GetResponseArea(icon, &r)) r = {};
  switch (S) {
    case Side::kTop: return PutInteger(r.top, out);
    case Side::kLeft: return PutInteger(r.left, out);
    // Sizes are differences of the edges: top 20 and bottom 50 give a height of 30.
    case Side::kHeight: return PutInteger(r.bottom - r.top, out);
    case Side::kWidth: return PutInteger(r.right - r.left, out);
  }
  // Not reached for the four sides above; it gives the function a result on every path.
  return false;
}

// HandlersOf finds each row's id by its name. A name that SysVarIdByName does not know is skipped
// silently, and the variable then reads its stored value.
const SysVarGetter kGetters[] = {
    {"NumEntry", NumEntry<1>},
    {"NumEntry2", NumEntry<2>},
    {"NumEntry3", NumEntry<3>},
    {"EntryText", EntryText},
    {"NumCount", EntryCount<CountNumbersInText>},
    {"WordCount", EntryCount<CountWords>},
    {"CharCount", EntryCount<StrCharCount>},
    {"Tries", RunRecord<&EngineServices::GetIconRunCount>},
    {"RepCount", RunRecord<&EngineServices::GetIconRunCount>},
    {"PathCount", RunRecord<&EngineServices::GetIconPathCount>},
    {"ResponseStatus", RunRecord<&EngineServices::GetIconResponseStatus>},
    {"ForceCaps", RunRecord<&EngineServices::GetIconForceCaps>},
    {"ObjectMatchedID", RunRecord<&EngineServices::GetIconObjectMatched>},
    {"TimeExpired", RunRecord<&EngineServices::GetIconTimeExpired>},
    {"TimeInInteraction", RunRecordSeconds<&EngineServices::GetIconTimeInside>},
    {"ResponseTime", RunRecordSeconds<&EngineServices::GetIconResponseTime>},
    {"TimeRemaining", RunRecordSeconds<&EngineServices::GetIconTimeRemaining>},
    {"ObjectMatched", ObjectMatched},
    {"ChoiceNumber", Position},
    {"PathSelected", Position},
    {"ChoiceCount", ChildCount},
    {"Correct", Correct},
    {"CorrectChoice", CorrectChoice},
    {"ChoicesMatched", ChildrenMatched<0>},
    {"CorrectChoicesMatched", ChildrenMatched<kStatusCorrect>},
    {"WrongChoicesMatched", ChildrenMatched<kStatusWrong>},
    {"AllCorrectMatched", AllCorrectMatched},
    {"AllSelected", AllSelected},
    {"TimesMatched", TimesTaken},
    {"TimesSelected", TimesTaken},
    {"MatchedEver", Executed},
    {"SelectedEver", Executed},
    {"Checked", Checked},
    {"CMITrackInteraction", TrackedForCmi},
    {"Movable", Movable},
    {"BranchPath", BranchPath},
    {"MatchedIconTitle", MatchedIconTitle},
    {"ResponseType", ResponseType},
    {"PreviousMatch", PreviousMatch},
    {"ResponseTop", ResponseArea<Side::kTop>},
    {"ResponseLeft", ResponseArea<Side::kLeft>},
    {"ResponseHeight", ResponseArea<Side::kHeight>},
    {"ResponseWidth", ResponseArea<Side::kWidth>},
};

// ---- setters ------------------------------------------------------------------------------------------

bool Truth(Value* value) { return ValueType(value) == kValueInteger ? ValueInteger(value) != 0 : ValueToBoolean(value); }

// Works on a converted copy, because SetSysVarValue converts only for types up to kValueReal and
// the value may still be a number here. The lock must end before the copy is freed, and the
// original is freed too because setters own it.
void SetEntryText(uint16_t, uint32_t icon, Value* value) {
  Value text;
  CopyValue(&text, value);
  ConvertValue(&text, kValueString);
  SetIconEntryText(icon, LockValueText(&text));
  UnlockValueText(&text);
  FreeValue(&text);
  FreeValue(value);
}

// Sets or clears bits of one of the icon's flag words; icons of other files keep theirs.
void SetFlagBits(uint32_t icon, int word, uint16_t bits, bool on) {
  // The arithmetic is done in int, hence the cast back to 16 bits. Clearing 0x0001 in 0x0005
  // leaves 0x0004, and the other bits are kept.
  if (uint16_t* f = SysVarExecFlags(icon)) f[word] = static_cast<uint16_t>(on ? f[word] | bits : f[word] & ~bits);
}

// Runs kBranchShown backwards to find the code for the number assigned: 2 stores code 0, 3 stores
// code 3. A number not in the table, such as 7, leaves the branch as it was.
void SetBranchPath(uint16_t, uint32_t icon, Value* value) {
  const int32_t wanted = ValueInteger(value);
  FreeValue(value);
  uint16_t* f = SysVarExecFlags(icon);
  if (!f) return;
  for (uint16_t code = 0; code < 4; ++code)
    if (kBranchShown[code] == wanted)
      f[0] = static_cast<uint16_t>((f[0] & ~kExecABranchMask) | code << kExecABranchShift);
}

void SetMovable(uint16_t, uint32_t icon, Value* value) {
  // Both movable bits change together, although the getter looks only at kExecAMovable. Truth must
  // read the value before it is freed.
  SetFlagBits(icon, 0, kExecAMovable | kExecAMovableAlso, Truth(value));
  FreeValue(value);
}

void SetChecked(uint16_t, uint32_t icon, Value* value) {
  const bool on = Truth(value);
  FreeValue(value);
  // Icons without flag words leave here, so no button is refreshed for a change that was not made.
  if (!SysVarExecFlags(icon)) return;
  SetFlagBits(icon, 1, kExecBChecked, on);
  // Comes after the flag is written, so that the refresh finds the new state.
  Engine().RefreshButtonState(icon, 1);
}

void SetTrackInteraction(uint16_t, uint32_t icon, Value* value) {
  SetFlagBits(icon, 1, kExecBTrackedCmi, Truth(value));
  FreeValue(value);
}

void SetForceCaps(uint16_t, uint32_t icon, Value* value) {
  // Goes to the engine's run record, where the getter reads it back, so the flag words and their
  // limit to the running piece play no part.
  Engine().SetIconForceCaps(icon, Truth(value) ? 1 : 0);
  FreeValue(value);
}

void SetPresetEntry(uint16_t id, uint32_t, Value* value) {
  Engine().SetPresetEntryFlag(0);
  // StoreSysVar takes the value over, so unlike the other setters this one must not free it.
  StoreSysVar(id, value);
}

// Each setter owns the value it receives and must free it or pass it on. A variable that has a
// getter but no row here can be assigned without changing what its getter reports.
const SysVarSetter kSetters[] = {
    {"EntryText", SetEntryText},     {"BranchPath", SetBranchPath},
    {"Movable", SetMovable},         {"Checked", SetChecked},
    {"CMITrackInteraction", SetTrackInteraction},
    {"ForceCaps", SetForceCaps},     {"PresetEntry", SetPresetEntry},
};

}  // namespace

std::span<const SysVarGetter> JudgingGetters() { return kGetters; }
std::span<const SysVarSetter> JudgingSetters() { return kSetters; }
