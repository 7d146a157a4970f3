/*
 * Judges what the user did against the responses of interactions, and keeps the scores.
 * JudgeAction first walks the active perpetual responses and then, if none matched, the children
 * of the waiting interaction; both walks go through JudgeStep and MatchResponse. Actions kept for
 * a continued judging and the word sets of responses live in one property block, g_store, which
 * the state handler writes to a user record and checks before taking it back. The score counters
 * are separate, with a handler of their own. Each handler's start or restore message sets up its
 * part for a run.
 */
#include "engine/exjudge.h"

#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/mgroup.h"
#include "base/node.h"
#include "base/set.h"
#include "engine/exbrdata.h"
#include "engine/iconcalc.h"
#include "engine/kernel.h"
#include "engine/records.h"
#include "engine/response.h"
#include "engine/runstate.h"
#include "engine/triggers.h"
#include "expr/eval.h"
#include "expr/sysvar.h"
#include "expr/var.h"

namespace {

constexpr int32_t kNoMemory = 8;
// Actions and word sets share one space of tags. Interaction 5 keeps its action under tag 5 and
// its word sets under 16389, so indexes must stay below 16384 for the two ranges to remain apart.
constexpr uint16_t kWordSetTagOffset = 16384;

// ---- the judging store ----------------------------------------------------------------------------------------

PropBlock g_store = 0;
// The user record that holds the written store. 0 means there is none, and WriteStore then does
// nothing.
uint16_t g_store_record = 0;

bool EnsureStore() {
  if (!g_store) g_store = PropBlockNew();
  return g_store != 0;
}

uint16_t ActionTag(uint32_t interaction) { return NodeIndex(interaction); }
uint16_t WordSetsTag(uint32_t interaction) { return static_cast<uint16_t>(NodeIndex(interaction) + kWordSetTagOffset); }

uint32_t StoreSize() {
  if (!g_store) return 0;
  const auto* bytes = static_cast<const uint8_t*>(MemLock(g_store));
  // The block's memory may be larger than its contents, so only the used part is measured for
  // writing.
  const uint32_t used = PropBlockUsedSize(bytes, static_cast<uint32_t>(MemSize(g_store)));
  MemUnlock(g_store);
  return used;
}

// A copy of one tag's data as a block of its own, or 0.
MemHandle CopyTag(PropBlock block, uint16_t tag, uint32_t* length) {
  *length = 0;
  if (!block) return 0;
  const auto* bytes = static_cast<const uint8_t*>(MemLock(block));
  const uint32_t size = static_cast<uint32_t>(MemSize(block));
  *length = PropGetLength(bytes, size, tag);
  MemHandle copy = *length ? PropCopyData(bytes, size, tag) : 0;
  MemUnlock(block);
  // The caller owns the copy and must free it. A missing tag, empty data and lack of memory all
  // come out as 0, so the handle alone tells whether there is data.
  return copy == kPropNoMemory ? 0 : copy;
}

// An id set's stored form: an i16 count, then that many u16 ids.
bool IdSetBytesSound(const uint8_t* data, uint32_t length) {
  if (length < 2) return false;
  const int32_t count = static_cast<int16_t>(LoadU16LE(data));
  // A count of 3 needs 2 + 6 = 8 bytes. Extra bytes are accepted, a negative count is not.
  return count >= 0 && static_cast<uint32_t>(2 + 2 * count) <= length;
}

// The nested block of an interaction's word sets must itself be a sound property block of id sets.
bool WordSetsSound(const uint8_t* data, uint32_t length) {
  if (!PropBlockUsedSize(data, length)) return false;
  bool sound = true;
  // The enumeration takes writable bytes, so the const input is copied first. The callback gives 0
  // at the first bad set, which ends the enumeration.
  std::vector<uint8_t> copy(data, data + length);
  PropEnumerate(copy.data(), length,
                [](uint16_t, uint8_t* d, uint32_t n, void* context, uint32_t*) -> int {
                  if (!IdSetBytesSound(d, n)) *static_cast<bool*>(context) = false;
                  return *static_cast<bool*>(context) ? 1 : 0;
                },
                &sound, nullptr);
  return sound;
}

struct StoreCheck {
  bool sound = true;
};

// Checks a loaded store before it replaces the one in use. Tags below the offset must hold exactly
// one action record, and the others a nested block of id sets. A valid block without tags passes.
bool StoreSound(uint8_t* bytes, uint32_t size) {
  if (!PropBlockUsedSize(bytes, size)) return false;
  StoreCheck check;
  PropEnumerate(bytes, size,
                [](uint16_t tag, uint8_t* d, uint32_t n, void* context, uint32_t*) -> int {
                  auto* c = static_cast<StoreCheck*>(context);
                  if (tag < kWordSetTagOffset)
                    c->sound = n == kActionRecordSize;
                  else
                    c->sound = WordSetsSound(d, n);
                  return c->sound ? 1 : 0;
                },
                &check, nullptr);
  return check.sound;
}

int32_t WriteStore() {
  if (!g_store_record || !g_store) return 0;
  // StoreSize locks and unlocks the same block, so it is called before the lock for writing is
  // taken.
  const uint32_t used = StoreSize();
  const int32_t error = StoreUserRecordBytes(g_store_record, MemLock(g_store), static_cast<int32_t>(used));
  MemUnlock(g_store);
  return error;
}

// Drops the block and the record id from memory but leaves the written record as it is. A caller
// that still needs the id must read it first.
void ForgetStore() {
  if (g_store) MemFree(g_store);
  g_store = 0;
  g_store_record = 0;
}

void WriteJudgingBlock(ModuleStateMessage* m) {
  // A missing or short block is left alone without an error, so the caller can send a message
  // before it has a block.
  if (!m->block || m->blockSize < kJudgingBlockSize) return;
  StoreU32LE(m->block, 0);  // the store's handle means nothing in a file
  StoreU16LE(m->block + 4, g_store_record);
}

// ---- judging walks --------------------------------------------------------------------------------------------

uint32_t TypeOf(uint32_t response) { return NodeGetSubtype(response); }

uint16_t* ExecFlags(uint32_t icon) {
  // Run flags exist only for icons of the current piece file. For others the result is null, and
  // callers fall back on the attribute or on inactive.
  if (NodeWorld(icon) != Engine().CurrentPieceFile || !Engine().IconExecFlags) return nullptr;
  return Engine().IconExecFlags(NodeIndex(icon));
}

uint32_t BranchOf(uint32_t response) {
  // The branch held in the run flags takes precedence over the one stored with the icon.
  if (const uint16_t* words = ExecFlags(response)) return (words[0] & kExecABranchMask) >> kExecABranchShift;
  return NodeGetAttr(response, kAttrResponseBranch);
}

bool ActiveFlag(uint32_t response) {
  const uint16_t* words = ExecFlags(response);
  return words && (words[1] & kExecBResponseActive);
}

uint32_t WaitingInteraction() {
  const KernelState& k = Kernel();
  // An interaction counts only while the kernel is stopped at it; one that is current but still
  // running gives 0.
  if (!k.currentIcon || k.stepState != kStepWaiting) return 0;
  return NodeGetType(k.currentIcon) == kNodeInteraction ? k.currentIcon : 0;
}

// The state of one walk; the walk stops as soon as `done`.
struct Walk {
  ActionRecord* action = nullptr;
  // The first match that did not end the walk. A later finishing match reports this response
  // instead of itself, but if none follows, matched stays false.
  uint32_t remembered = 0;
  JudgeResult result;
  // Can be set without matched, when a target response claims the click and the walk must stop
  // with no result.
  bool done = false;
  bool matched = false;
};

bool TargetNamesObject(uint32_t response, uint32_t object) {
  if (!object) return false;
  const auto target = static_cast<uint32_t>(GetIconPropertyInt(response, kPropTargetObject, 0));
  if (!target) return false;
  // The property may hold a full node id or just an index in the response's own file: 12 matches
  // the object whose id is made from that file and index 12. 0 names nothing.
  return target == object || (target <= 0xFFFF && MakeNodeId(NodeWorld(response), target) == object);
}

void Finish(Walk& w, uint32_t response) {
  w.result.response = response;
  w.matched = true;
  w.done = true;
}

// One response of either walk.
void JudgeStep(Walk& w, uint32_t interaction, uint32_t response, uint16_t tries) {
  // Most matches end the walk at once. Conditional and tries responses, and text responses matched
  // by a single key, are only remembered, so that the walk can look for a response that answers
  // the action more directly.
  const uint32_t type = TypeOf(response);
  const uint32_t action = w.action->type;
  if (!MatchResponse(interaction, response, w.action, tries)) {
    // A click on an object a target area is waiting for belongs to dragging that object.
    if ((action == kResponseArea || action == kResponseObject) && type == kResponseTarget &&
        TargetNamesObject(response, w.action->objectIcon))
      w.done = true;
    return;
  }
  const bool keyMatchedText = type == kResponseText && action == kResponseKey;
  if (type != kResponseConditional && type != kResponseTries && !keyMatchedText) {
    // The highlight names the response that was clicked, even when an earlier remembered one
    // becomes the result, so the two can differ.
    if ((type == kResponseArea || type == kResponseObject) && NodeGetAttr(response, kAttrResponseHighlight))
      w.result.highlight = response;
    // If a key press first matches conditional A and then keypress response B, the walk ends at B
    // but the result is A.
    Finish(w, w.remembered ? w.remembered : response);
    return;
  }
  // A perpetual conditional is not remembered, so it does not take the place of a later match.
  const bool perpetualConditional = type == kResponseConditional && NodeGetAttr(response, kAttrResponsePerpetual);
  if (!w.remembered && !perpetualConditional) w.remembered = response;
  // Typed text ends the walk at its first match of whatever kind, so a perpetual conditional can
  // be the result here too.
  if (action == kResponseText) Finish(w, w.remembered ? w.remembered : response);
}

struct PerpetualWalk {
  Walk* walk;
  uint32_t waiting;
};

int32_t PerpetualStep(uint32_t response, void* context) {
  auto* p = static_cast<PerpetualWalk*>(context);
  const uint32_t parent = NodeParent(response);
  if (p->waiting && parent == p->waiting) return 1;  // judged in flowline order with its interaction
  const uint32_t type = TypeOf(response);
  // Area and object responses are judged without the active flag as long as their condition holds
  // now.
  const bool judged = ActiveFlag(response) ||
                      ((type == kResponseArea || type == kResponseObject) && ResponseIsActive(response));
  if (judged) JudgeStep(*p->walk, parent, response, kNoTries);
  // 0 ends the enumeration, 1 moves on to the next response.
  return p->walk->done ? 0 : 1;
}

// Points a text or key action at the interaction's entry text for the walk; gives what was there.
struct EntryText {
  ActionRecord* action;
  const char* previous;
  uint32_t icon = 0;
  const char* text = nullptr;
  EntryText(uint32_t interaction, ActionRecord* a) : action(a), previous(a->text) {
    if (a->type != kResponseText && a->type != kResponseKey) return;
    icon = interaction;
    text = GetIconEntryText(interaction);
    // Matching gets an empty string rather than null when there is no entry text.
    a->text = text ? text : "";
  }
  ~EntryText() {
    action->text = previous;  // the entry text is not the caller's to keep
    if (text) ReleaseIconEntryText(icon, text);
  }
  // A copy would release the same text a second time when destroyed.
  EntryText(const EntryText&) = delete;
  EntryText& operator=(const EntryText&) = delete;
};

// ---- scores ---------------------------------------------------------------------------------------------------

ScoreCounters g_scores;

// True when at least one child is marked 1 or 2, which ScoreResponse counts as correct and wrong.
// Interactions without such a child stay out of the counters.
bool InteractionHasStatus(uint32_t interaction) {
  for (NodeId child = NodeFirstChild(interaction); child; child = NodeNextSibling(child)) {
    const uint32_t status = NodeGetAttr(child, kAttrResponseStatus);
    if (status == 1 || status == 2) return true;
  }
  return false;
}

enum class ScoreVar { None, Counter, PercentCorrect, PercentWrong, TotalScore };

struct ScoreIds {
  uint16_t counters[6] = {};
  uint16_t percentCorrect = 0, percentWrong = 0, totalScore = 0;
};

const ScoreIds& Ids() {
  // The names are looked up once, at the first call, and the ids are kept from then on, so the
  // system variables must be registered before that.
  static const ScoreIds ids = [] {
    ScoreIds s;
    // The order must match that of Counter(), because one index is used for both.
    static const char* const kNames[6] = {"JudgedInteractions", "JudgedResponses", "TotalCorrect",
                                          "TotalWrong",         "FirstTryCorrect", "FirstTryWrong"};
    for (int i = 0; i < 6; ++i) s.counters[i] = SysVarIdByName(kNames[i]);
    s.percentCorrect = SysVarIdByName("PercentCorrect");
    s.percentWrong = SysVarIdByName("PercentWrong");
    s.totalScore = SysVarIdByName("TotalScore");
    return s;
  }();
  return ids;
}

// The index also gives the place in the saved score block: counter 3, the total of wrong answers,
// is at byte 6.
uint16_t* Counter(int index) {
  uint16_t* counters[6] = {&g_scores.judgedInteractions, &g_scores.judgedResponses, &g_scores.totalCorrect,
                           &g_scores.totalWrong,         &g_scores.firstTryCorrect, &g_scores.firstTryWrong};
  return counters[index];
}

ScoreVar Classify(uint16_t id, int* index) {
  // Refused first, so that id 0 cannot match an entry that itself holds 0.
  if (!id) return ScoreVar::None;
  const ScoreIds& ids = Ids();
  for (int i = 0; i < 6; ++i) {
    if (ids.counters[i] == id) {
      *index = i;
      return ScoreVar::Counter;
    }
  }
  if (id == ids.percentCorrect) return ScoreVar::PercentCorrect;
  if (id == ids.percentWrong) return ScoreVar::PercentWrong;
  if (id == ids.totalScore) return ScoreVar::TotalScore;
  return ScoreVar::None;
}

int32_t Percent(uint32_t part) {
  // The sum is taken in 32 bits so that two large counters do not wrap. With 3 correct and 1 wrong
  // the result is 300 / 4 = 75; fractions are cut off, so 1 of 3 gives 33. Nothing judged gives 0.
  const uint32_t sum = uint32_t{g_scores.totalCorrect} + g_scores.totalWrong;
  return sum ? static_cast<int32_t>(part * 100 / sum) : 0;
}

}  // namespace

// The defaults do nothing apart from the walk over active perpetuals, so judging can call each
// link without testing it.
JudgingLinks::JudgingLinks() {
  ForEachActivePerpetual = [](int32_t (*callback)(uint32_t, void*), void* context) {
    ActivePerpetualForEach(callback, context);
  };
  TakeResponse = [](uint32_t, uint32_t) {};
  CommitEntryField = [](uint32_t) {};
  RearmEntryField = [](uint32_t) {};
}

JudgingLinks& JudgingLinksTable() {
  static JudgingLinks links;
  return links;
}

void ClearActionRecord(ActionRecord* action) { *action = ActionRecord{}; }

void ActionRecordToBytes(const ActionRecord& a, uint8_t* out) {
  // Cleared first so that the gaps and the fields left out are written as 0.
  std::memset(out, 0, kActionRecordSize);
  StoreU32LE(out + 0, a.type);
  StoreU32LE(out + 4, a.directIcon);
  StoreU32LE(out + 8, a.reserved);
  StoreI32LE(out + 12, a.clickX);
  StoreI32LE(out + 16, a.clickY);
  StoreU32LE(out + 20, a.doubleClick);
  StoreU32LE(out + 24, a.keyCode);
  StoreI32LE(out + 28, a.dropX);
  StoreI32LE(out + 32, a.dropY);
  StoreU32LE(out + 36, a.objectIcon);
  StoreU16LE(out + 40, a.objectSubId);
  // 42 (the text) and 48 (the event) stay 0: they mean something only in this run's memory.
}

ActionRecord ActionRecordFromBytes(const uint8_t* in) {
  // The text and event keep their defaults, and a caller that needs the text must supply it, as
  // NextMatchingResponse does.
  ActionRecord a;
  a.type = LoadU32LE(in + 0);
  a.directIcon = LoadU32LE(in + 4);
  a.reserved = LoadU32LE(in + 8);
  a.clickX = LoadI32LE(in + 12);
  a.clickY = LoadI32LE(in + 16);
  a.doubleClick = LoadU32LE(in + 20);
  a.keyCode = LoadU32LE(in + 24);
  a.dropX = LoadI32LE(in + 28);
  a.dropY = LoadI32LE(in + 32);
  a.objectIcon = LoadU32LE(in + 36);
  a.objectSubId = LoadU16LE(in + 40);
  return a;
}

// The default of 1 makes a response without a condition active.
int32_t ResponseIsActive(uint32_t response) { return GetIconPropertyValue(response, kPropActiveIf, 1) ? 1 : 0; }

int32_t MatchResponse(uint32_t interaction, uint32_t response, ActionRecord* action, uint16_t tries) {
  const uint32_t r = TypeOf(response);
  const uint32_t a = action->type;
  // The type the action is judged as. A tries response is judged as tries whatever the action; a
  // conditional accepts any action but tries; for the rest it starts as the action's own type.
  uint32_t t = r == kResponseTries ? kResponseTries : (r == kResponseConditional && a != kResponseTries ? kResponseConditional : a);
  // A key is judged as text by a text response, and typed text as a key by keypress, area, button
  // and object responses. True is returned when an area, button or object response is to be tried
  // by its key.
  const bool asKeypress = [&] {
    if (t == kResponseKey && r == kResponseText) {
      t = kResponseText;
      return false;
    }
    if (t == kResponseText && (r == kResponseKey || r == kResponseArea || r == kResponseButton || r == kResponseObject))
      t = kResponseKey;
    return t == kResponseKey && (r == kResponseArea || r == kResponseButton || r == kResponseObject);
  }();
  const uint32_t judgedAs = asKeypress ? kResponseKey : r;
  const bool clickOnObject = t == kResponseArea && r == kResponseObject;
  // Typed text against a button becomes a key on both sides and goes on. A plain area click
  // against a button stays different and fails. A click on an object response is the one mismatch
  // let through.
  if (judgedAs != t && !clickOnObject) return 0;

  // The response is judged as if this try were already counted: with 2 tries so far it sees 3, and
  // the old count is put back straight after. Clicks and keys, and calls with kNoTries, leave the
  // count alone.
  const bool countsTry = tries != kNoTries && t != kResponseArea && t != kResponseKey && t != kResponseObject;
  const int32_t savedTries = countsTry ? GetIconRunCount(interaction) : 0;
  if (countsTry) SetIconRunCount(interaction, tries + 1);
  ResponseMessage message;
  message.message = kRespJudge;
  message.interaction = interaction;
  message.type = judgedAs;
  message.action = action;
  SendResponseMessage(response, &message);
  if (countsTry) SetIconRunCount(interaction, savedTries);
  if (!message.result) return 0;
  // A button match is accepted without testing the condition; other matches also need the response
  // to be active.
  return t == kResponseButton || ResponseIsActive(response) ? 1 : 0;
}

int32_t JudgeInInteraction(uint32_t interaction, ActionRecord* action, JudgeResult* out) {
  *out = JudgeResult{};
  // Must outlive the walk, since the responses are matched against the text it puts into the
  // action.
  const EntryText entry(interaction, action);
  Walk w;
  w.action = action;
  // Read once, so that all children are judged against the same count.
  const auto tries = static_cast<uint16_t>(GetIconRunCount(interaction));
  for (NodeId child = NodeFirstChild(interaction); child && !w.done; child = NodeNextSibling(child))
    JudgeStep(w, interaction, child, tries);
  if (!w.matched) return 0;
  *out = w.result;
  // The action is kept only when the response continues, for NextMatchingResponse to go on with.
  // Any other branch deletes what was kept before.
  SaveInteractionAction(interaction, BranchOf(w.result.response) == kBranchContinue ? action : nullptr);
  return 1;
}

int32_t JudgeAction(ActionRecord* action, JudgeResult* out) {
  *out = JudgeResult{};
  const uint32_t waiting = WaitingInteraction();
  // Text still in the entry field has to be committed before the walks read it.
  if (waiting) JudgingLinksTable().CommitEntryField(waiting);
  Walk w;
  w.action = action;
  PerpetualWalk p{&w, waiting};
  JudgingLinksTable().ForEachActivePerpetual(PerpetualStep, &p);
  if (w.matched) {
    // A perpetual response has taken the action, so the waiting interaction must not continue with
    // an older one.
    if (waiting) SaveInteractionAction(waiting, nullptr);
    *out = w.result;
    return 1;
  }
  // Only reached when no perpetual response matched. A target that stopped the first walk does not
  // stop this second one, which has a Walk of its own.
  if (!waiting) return 0;
  return JudgeInInteraction(waiting, action, out);
}

uint32_t NextMatchingResponse(uint32_t interaction, uint32_t after) {
  ActionRecord saved;
  if (!LoadInteractionAction(interaction, &saved)) return 0;
  const char* text = GetIconEntryText(interaction);
  saved.text = text ? text : "";
  uint32_t found = 0;
  // Goes on behind the given response, or starts at the first child when `after` is 0.
  for (NodeId child = after ? NodeNextSibling(after) : NodeFirstChild(interaction); child && !found;
       child = NodeNextSibling(child)) {
    // A fresh copy for each child, because the type may be changed for one text response and must
    // not stay changed for the next.
    ActionRecord action = saved;
    const bool gesture = saved.type == kResponseArea || saved.type == kResponseTarget || saved.type == kResponseObject;
    // A kept click or drag is offered to text responses as text, so they are judged by the entry
    // text.
    if (gesture && TypeOf(child) == kResponseText) action.type = kResponseText;
    if (MatchResponse(interaction, child, &action, kNoTries)) found = child;
  }
  if (text) ReleaseIconEntryText(interaction, text);
  return found;
}

uint32_t NextTriesLimitMatch(uint32_t interaction) {
  ActionRecord action;
  action.type = kResponseTries;
  const uint32_t current = GetIconCurrentChild(interaction);
  // The search continues behind the current child if that belongs to this interaction, and
  // otherwise begins at the first child.
  NodeId child = current && NodeParent(current) == interaction ? NodeNextSibling(current) : NodeFirstChild(interaction);
  for (; child; child = NodeNextSibling(child)) {
    if (TypeOf(child) != kResponseTries) continue;
    ResponseMessage message;
    message.message = kRespJudge;
    message.interaction = interaction;
    message.type = kResponseTries;
    message.action = &action;
    // Sent directly rather than through MatchResponse, so the run count stays as it is and the
    // active condition is not tested here.
    SendResponseMessage(child, &message);
    if (message.result) return child;
  }
  return 0;
}

int32_t JudgeTypedEntry() {
  const uint32_t interaction = Kernel().currentIcon;
  if (!interaction || NodeGetType(interaction) != kNodeInteraction) return 0;
  JudgingLinksTable().CommitEntryField(interaction);
  ActionRecord action;
  action.type = kResponseText;
  JudgeResult result;
  if (!JudgeInInteraction(interaction, &action, &result)) {
    // The failed try is counted before the event is raised, so whatever handles the event sees the
    // new count. The field is rearmed last, for the next entry.
    AddIconRunCount(interaction, 1);
    RaiseEventNow(kEventInteractionNoted, interaction);
    JudgingLinksTable().RearmEntryField(interaction);
    return 0;
  }
  JudgingLinksTable().TakeResponse(result.response, 1);
  return 1;
}

void SaveInteractionAction(uint32_t interaction, const ActionRecord* action) {
  if (!EnsureStore()) return;
  if (!action) {
    PropDelete(g_store, ActionTag(interaction));
    return;
  }
  uint8_t bytes[kActionRecordSize];
  ActionRecordToBytes(*action, bytes);
  // The block goes in by address so that PropSet can change the handle.
  PropSet(&g_store, ActionTag(interaction), bytes, kActionRecordSize, 0);
}

int32_t LoadInteractionAction(uint32_t interaction, ActionRecord* out) {
  ClearActionRecord(out);
  if (!g_store) return 0;
  uint8_t bytes[kActionRecordSize];
  const auto* block = static_cast<const uint8_t*>(MemLock(g_store));
  const uint32_t size = static_cast<uint32_t>(MemSize(g_store));
  // Data of another length is treated as not found, and `out` then stays cleared.
  const bool found = PropGetLength(block, size, ActionTag(interaction)) == kActionRecordSize &&
                     PropGetData(block, size, ActionTag(interaction), bytes, kActionRecordSize) == kActionRecordSize;
  MemUnlock(g_store);
  if (!found) return 0;
  *out = ActionRecordFromBytes(bytes);
  return 1;
}

// Looks up two levels: the interaction's nested block in the store, then the response's id set
// inside it. The caller owns the set returned and must free it; 0 means none was kept, the bytes
// were unsound or memory ran out.
MemHandle GetKeptWordSet(uint32_t response) {
  uint32_t length = 0;
  MemHandle sets = CopyTag(g_store, WordSetsTag(NodeParent(response)), &length);
  if (!sets) return 0;
  uint32_t setLength = 0;
  MemHandle bytes = CopyTag(sets, NodeIndex(response), &setLength);
  MemFree(sets);
  if (!bytes) return 0;
  MemHandle set = 0;
  const auto* d = static_cast<const uint8_t*>(MemLock(bytes));
  if (IdSetBytesSound(d, setLength)) {
    set = SetNew();
    const int32_t count = static_cast<int16_t>(LoadU16LE(d));
    for (int32_t i = 0; set && i < count; ++i) {
      // Set positions start at 1. The bytes 02 00 07 00 09 00 put 7 at position 1 and 9 at
      // position 2. A failed insert gives up the whole set rather than return part of it.
      if (!SetInsertAt(set, static_cast<uint32_t>(i + 1), LoadU16LE(d + 2 + 2 * i))) {
        SetFree(set);
        set = 0;
      }
    }
  }
  MemUnlock(bytes);
  MemFree(bytes);
  return set;
}

void PutKeptWordSet(uint32_t response, MemHandle set) {
  if (!set || !EnsureStore()) return;
  const uint16_t outer = WordSetsTag(NodeParent(response));
  uint32_t length = 0;
  // The nested block is copied out, changed and written back whole, which keeps the sets of the
  // interaction's other responses.
  PropBlock sets = CopyTag(g_store, outer, &length);
  if (!sets) sets = PropBlockNew();
  if (!sets) return;
  const int32_t size = SetByteSize(set);
  // The set's bytes are stored as they lie in memory, so they must have the form IdSetBytesSound
  // checks: a count, then the ids. The set itself stays the caller's.
  const bool put = size > 0 && PropSet(&sets, NodeIndex(response), MemLock(set), static_cast<uint32_t>(size), 0);
  MemUnlock(set);
  if (put) {
    const auto* bytes = static_cast<const uint8_t*>(MemLock(sets));
    const uint32_t used = PropBlockUsedSize(bytes, static_cast<uint32_t>(MemSize(sets)));
    PropSet(&g_store, outer, bytes, used, 0);
    MemUnlock(sets);
  }
  MemFree(sets);
}

void DropKeptWordSets(uint32_t interaction) {
  // One delete removes the sets of all the interaction's responses, since they share a nested
  // block.
  if (g_store) PropDelete(g_store, WordSetsTag(interaction));
}

void CountJudgedInteraction(uint32_t interaction) {
  if (InteractionHasStatus(interaction)) ++g_scores.judgedInteractions;
}

void ScoreResponse(uint32_t interaction, uint32_t response) {
  if (InteractionHasStatus(interaction)) {
    ++g_scores.judgedResponses;
    const uint32_t status = NodeGetAttr(response, kAttrResponseStatus);
    // A run count of 1 means the first try, so the count must already include this try when the
    // response is scored.
    const bool firstTry = GetIconRunCount(interaction) == 1;
    if (status == 1) {
      ++g_scores.totalCorrect;
      if (firstTry) ++g_scores.firstTryCorrect;
    } else if (status == 2) {
      ++g_scores.totalWrong;
      if (firstTry) ++g_scores.firstTryWrong;
    }
  }
  // Added even when no response of the interaction has a status.
  g_scores.totalScore += GetIconPropertyReal(response, kPropResponseScore, 0.0);
}

ScoreCounters& Scores() { return g_scores; }

int32_t GetScoreVariable(uint16_t variableId, Value* out) {
  int index = 0;
  switch (Classify(variableId, &index)) {
    case ScoreVar::Counter: SetValueInteger(*Counter(index), out); return 1;
    case ScoreVar::PercentCorrect: SetValueInteger(Percent(g_scores.totalCorrect), out); return 1;
    case ScoreVar::PercentWrong: SetValueInteger(Percent(g_scores.totalWrong), out); return 1;
    case ScoreVar::TotalScore: SetValueReal(g_scores.totalScore, out); return 1;
    case ScoreVar::None: break;
  }
  // 0 tells the caller that the variable is not a score.
  return 0;
}

int32_t SetScoreVariable(uint16_t variableId, const Value* value) {
  int index = 0;
  // Only the six counters can be set. The percentages are computed from them, and the total score
  // is refused as well.
  if (Classify(variableId, &index) != ScoreVar::Counter) return 0;
  int32_t number = 0;
  if (value) {
    // The conversion works on a copy so that the caller's value keeps its type. A missing value,
    // one that does not become an integer and a negative one all set the counter to 0.
    Value copy;
    ClearValue(&copy);
    CopyValue(&copy, value);
    ConvertValue(&copy, kValueInteger);
    number = ValueType(&copy) == kValueInteger ? ValueInteger(&copy) : 0;
    FreeValue(&copy);
  }
  *Counter(index) = static_cast<uint16_t>(number < 0 ? 0 : number);
  return 1;
}

int32_t JudgingStateHandler(ModuleStateMessage* m) {
  switch (m->message) {
    case kModuleStateStart: {
      ForgetStore();
      // Tells the caller how many bytes this module needs in the saved state.
      m->blockSize = kJudgingBlockSize;
      if (!EnsureStore()) return kNoMemory;
      g_store_record = NewUserRecordId();
      if (!g_store_record) return kNoMemory;
      WriteJudgingBlock(m);
      return WriteStore();
    }
    case kModuleStateRestore: {
      if (m->blockSize != kJudgingBlockSize || !m->block) return kErrRunStateMismatch;
      const uint16_t record = LoadU16LE(m->block + 4);
      MemHandle copy = 0;
      int32_t size = 0;
      // Up to the swap below, a failure returns with the current store untouched.
      if (const int32_t e = LoadUserRecordCopy(record, &copy, &size)) return e;
      const bool sound = StoreSound(static_cast<uint8_t*>(MemLock(copy)), static_cast<uint32_t>(size));
      MemUnlock(copy);
      if (!sound) {
        MemFree(copy);
        return kErrRunStateMismatch;
      }
      // The checked copy becomes the store, so from here on it is freed by ForgetStore and not by
      // this handler.
      ForgetStore();
      g_store = copy;
      g_store_record = record;
      return 0;
    }
    case kModuleStateSave:
      WriteJudgingBlock(m);
      return WriteStore();
    case kModuleStateEnd:
      ForgetStore();
      return 0;
    case kModuleStateDiscard: {
      // Read before ForgetStore clears it. The record is then overwritten with an empty block, so
      // the old actions and word sets do not stay in it.
      const uint16_t record = g_store_record;
      ForgetStore();
      if (record) {
        PropBlock empty = PropBlockNew();
        if (empty) {
          StoreUserRecordBytes(record, MemLock(empty), static_cast<int32_t>(PropBlockEmptySize()));
          MemUnlock(empty);
          MemFree(empty);
        }
      }
      return 0;
    }
    default: return 0;
  }
}

int32_t ScoreStateHandler(ModuleStateMessage* m) {
  switch (m->message) {
    case kModuleStateStart:
      g_scores = ScoreCounters{};
      m->blockSize = kScoreBlockSize;
      return 0;
    case kModuleStateRestore: {
      if (m->blockSize != kScoreBlockSize || !m->block) return kErrRunStateMismatch;
      // The counters take bytes 0 to 11, two each, and the total score is a double at byte 12.
      for (int i = 0; i < 6; ++i) *Counter(i) = LoadU16LE(m->block + 2 * i);
      g_scores.totalScore = LoadDoubleLE(m->block + 12);
      return 0;
    }
    case kModuleStateSave:
      // Unlike the judging block, a missing or short score block is an error, because the scores
      // are kept nowhere else.
      if (!m->block || m->blockSize < kScoreBlockSize) return kNoMemory;
      for (int i = 0; i < 6; ++i) StoreU16LE(m->block + 2 * i, *Counter(i));
      StoreDoubleLE(m->block + 12, g_scores.totalScore);
      return 0;
    default: return 0;
  }
}

void FreeJudgingState() {
  // Frees memory only; the user record keeps what was last written.
  ForgetStore();
  g_scores = ScoreCounters{};
}

void InstallJudgingServices() {
  EngineServices& e = Engine();
  e.GetScoreVariable = GetScoreVariable;
  e.SetScoreVariable = SetScoreVariable;
}
