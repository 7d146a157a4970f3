// Judging: one learner action (a click, drop, key, typed text, button, menu choice, tries check or a
// module's event) is described by an ActionRecord and asked of the active responses in a fixed order:
// first the active perpetual responses (the most recently activated interaction's first), then the
// waiting interaction's own responses in flowline order. The first match the rules accept is the
// result; a true conditional or tries-limit response met earlier in the walk wins over a later gesture.
//
// The judging store (module state slot 6) keeps, per interaction, the action saved for a continue branch
// (tag = icon index, the 52-byte stored form) and the word sets of incremental text matching (tag =
// icon index + 16384, a nested property block tagged by response index).
//
// The stored ActionRecord is 13 little-endian words: u32 type, u32 direct icon, u32 0, i32 click x,
// i32 click y, u32 double-click, u32 key code, i32 drop x, i32 drop y, u32 object icon, u16 object sub
// id, u32 text (always 0), u16 0, u32 event (always 0). The text and the event exist only in memory.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/mem32_w.h"
#include "engine/services.h"

struct Value;

// ResponseTypeCode: a response icon's node subtype, and an action's type.
constexpr uint32_t kResponseText = 2;
constexpr uint32_t kResponseArea = 3;
constexpr uint32_t kResponseTarget = 4;
constexpr uint32_t kResponseMenu = 5;
constexpr uint32_t kResponseKey = 6;
constexpr uint32_t kResponseButton = 7;
constexpr uint32_t kResponseConditional = 8;
constexpr uint32_t kResponseTimeLimit = 9;
constexpr uint32_t kResponseTries = 10;
constexpr uint32_t kResponseObject = 11;
constexpr uint32_t kResponseEvent = 12;
constexpr uint32_t kResponseLastType = 12;

// Response node options and properties read by judging and scoring.
constexpr uint32_t kAttrResponsePerpetual = 0x1000102;
constexpr uint32_t kAttrResponseStatus = 0x100020c;  // 0 not judged, 1 correct, 2 wrong
constexpr uint32_t kAttrResponseBranch = 0x1000430;  // 0 try again, 1 exit, 2 continue, 3 return
constexpr uint32_t kAttrResponseHighlight = 0x10b0640;  // area and object responses: common byte 11 bit 6
constexpr uint16_t kPropActiveIf = 1008;
constexpr uint16_t kPropTargetObject = 39;
constexpr uint16_t kPropResponseScore = 1056;
constexpr uint16_t kExecBResponseActive = 1u << 9;
constexpr uint32_t kBranchTryAgain = 0, kBranchExit = 1, kBranchContinue = 2, kBranchReturn = 3;
// The try count that judges without tries (the perpetual walk, continue branches).
constexpr uint16_t kNoTries = 0xFFFF;

// One learner action, in memory.
struct ActionRecord {
  uint32_t type = 0;         // a ResponseTypeCode
  uint32_t directIcon = 0;   // the response activated directly (button, menu item)
  uint32_t reserved = 0;
  int32_t clickX = 0;        // presentation window client coordinates
  int32_t clickY = 0;
  uint32_t doubleClick = 0;
  uint32_t keyCode = 0;
  int32_t dropX = 0;
  int32_t dropY = 0;
  uint32_t objectIcon = 0;   // the clicked or dropped display object
  uint16_t objectSubId = 0;
  const char* text = nullptr;    // the entry text, set by judging for text and key actions
  const Value* event = nullptr;  // the module event of an event action
};
constexpr size_t kActionRecordSize = 52;
void ClearActionRecord(ActionRecord* action);
// The stored form, with the text and the event written as 0.
void ActionRecordToBytes(const ActionRecord& action, uint8_t* out /* kActionRecordSize */);
// Read back with the text and the event cleared.
ActionRecord ActionRecordFromBytes(const uint8_t* in /* kActionRecordSize */);

struct JudgeResult {
  uint32_t response = 0;
  uint32_t highlight = 0;  // an area or object response with the highlight option that matched
};

// 1 with the match, else 0.
int32_t JudgeAction(ActionRecord* action, JudgeResult* out);
// The waiting interaction's own walk alone.
int32_t JudgeInInteraction(uint32_t interaction, ActionRecord* action, JudgeResult* out);
// 1 when the response matches the action; tries kNoTries judges without touching the try count.
int32_t MatchResponse(uint32_t interaction, uint32_t response, ActionRecord* action, uint16_t tries);
// The first sibling after `after` matching the interaction's saved action, or 0 (continue branch).
uint32_t NextMatchingResponse(uint32_t interaction, uint32_t after);
// The first tries-limit response after the interaction's current child that matches, or 0.
uint32_t NextTriesLimitMatch(uint32_t interaction);
// The entry field's text judged in the current interaction: 1 when it matched and was taken.
int32_t JudgeTypedEntry();
// The response's active-if value (property 1008, true when absent).
int32_t ResponseIsActive(uint32_t response);

// The judging store.
void SaveInteractionAction(uint32_t interaction, const ActionRecord* action);  // null deletes
int32_t LoadInteractionAction(uint32_t interaction, ActionRecord* out);        // 1 when one is saved
// The kept word set of a text-entry response (a new block the caller owns), or 0.
MemHandle GetKeptWordSet(uint32_t response);
void PutKeptWordSet(uint32_t response, MemHandle set);  // copies the set's contents
void DropKeptWordSets(uint32_t interaction);

// Scoring.
void CountJudgedInteraction(uint32_t interaction);
void ScoreResponse(uint32_t interaction, uint32_t response);
// System variable ids of the counters, in their order, then the derived ones.
constexpr uint16_t kVarJudgedInteractions = 8219;  // .. FirstTryWrong = 8224
constexpr uint16_t kVarFirstTryWrong = 8224;
struct ScoreCounters {
  uint16_t judgedInteractions = 0;
  uint16_t judgedResponses = 0;
  uint16_t totalCorrect = 0;
  uint16_t totalWrong = 0;
  uint16_t firstTryCorrect = 0;
  uint16_t firstTryWrong = 0;
  double totalScore = 0;
};
ScoreCounters& Scores();
// 1 when the id is a score variable (the six counters, PercentCorrect, PercentWrong, TotalScore).
int32_t GetScoreVariable(uint16_t variableId, Value* out);
// 1 when the id is one of the six counters.
int32_t SetScoreVariable(uint16_t variableId, const Value* value);

// Module state slots 6 and 17.
constexpr uint16_t kJudgingBlockSize = 6;
constexpr uint16_t kScoreBlockSize = 20;
int32_t JudgingStateHandler(ModuleStateMessage* message);
int32_t ScoreStateHandler(ModuleStateMessage* message);
// Drops the store and zeroes the counters without touching the records file (tests, program end).
void FreeJudgingState();

// What judging needs of the interaction executor, the response protocol and the entry field; the
// defaults answer "nothing there" until their modules put theirs in.
struct JudgingLinks {
  JudgingLinks();
  // Walks the active perpetual set in set order; the callback gives 0 to stop. Default: empty set.
  void (*ForEachActivePerpetual)(int32_t (*callback)(uint32_t response, void* context), void* context) = nullptr;
  // Enters a matched response; judged counts a try.
  void (*TakeResponse)(uint32_t response, uint32_t judged) = nullptr;
  // The waiting interaction's entry field committed as its entry text.
  void (*CommitEntryField)(uint32_t interaction) = nullptr;
  // The entry field made ready for another try.
  void (*RearmEntryField)(uint32_t interaction) = nullptr;
};
JudgingLinks& JudgingLinksTable();

// Fills the Engine() score entries.
void InstallJudgingServices();
