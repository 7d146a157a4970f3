/*
 * Checks how an action is matched against the responses of interactions, and how the outcome is
 * counted, scored, saved and restored. Scripted handlers replace the real ones, so a test decides
 * which responses match and reads from the logs who was asked, in what order and as what type. A
 * test builds its interactions, calls Open to give the responses ids and titles, sets the matches,
 * and puts the kernel into the waiting state if an interaction is to be waiting. The later tests
 * send save and restore messages to the state handlers and feed them damaged data. The logs and
 * the handler table are global, so the fixture clears the logs before a test and resets the
 * handlers after it.
 */
#include "engine/exjudge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/mgroup.h"
#include "base/node.h"
#include "base/set.h"
#include "engine/exbrdata.h"
#include "engine/exdata.h"
#include "engine/kernel.h"
#include "engine/records.h"
#include "engine/response.h"
#include "engine/runstate.h"
#include "expr/eval.h"
#include "expr/sysvar.h"
#include "expr/var.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;

// Scripted handlers in the response-handler table: every type's judge message is answered from the
// table of matching responses and written to the log as "<judging type> <title>"; activation sets the
// response's active flag.
std::map<uint32_t, bool> g_matches;
// Keyed by full node id and filled by Open; before that a logged response would have an empty
// title.
std::map<uint32_t, std::string> g_titles;
std::vector<std::string> g_log;
std::vector<std::string> g_texts;  // the action's text as each judgement saw it
std::vector<int32_t> g_tries;      // the interaction's try count as each judgement saw it

// Activation and judging are the two messages with an effect; others are just answered with 1. The
// type in the message is the one the response is judged as, which can differ from its own: a key
// response judged for typed text is logged as 6.
int32_t ScriptedHandler(uint32_t response, ResponseMessage* m) {
  if (m->message == kRespActivate) {
    // The flag matters to the walks: a perpetual response is not asked until its interaction has
    // been activated. An icon without exec flags is skipped.
    if (uint16_t* words = IconExecFlags(NodeIndex(response))) words[1] |= kExecBResponseActive;
    return 1;
  }
  if (m->message != kRespJudge) return 1;
  g_log.push_back(std::to_string(m->type) + " " + g_titles[response]);
  g_texts.push_back(m->action && m->action->text ? m->action->text : "(none)");
  g_tries.push_back(GetIconRunCount(m->interaction));
  // A response that no test has set reads as false, because the map's index operator adds a
  // default entry.
  m->result = g_matches[response] ? 1 : 0;
  return 1;
}

class Judging : public ::testing::Test {
 protected:
  void SetUp() override {
    g_matches.clear();
    g_titles.clear();
    g_log.clear();
    g_texts.clear();
    g_tries.clear();
    // The same handler serves all the types from 2 on, so no real judging code takes part in the
    // result.
    for (uint32_t type = 2; type <= kResponseLastType; ++type) SetResponseHandler(type, ScriptedHandler);
    root_ = rig_.Builder().Root(kNodeMap);
  }
  // The handler table outlives the fixture; without the reset, a later test in the same program
  // would meet the scripted handlers.
  void TearDown() override { ResetResponseHandlers(); }

  uint16_t Interaction(const char* title) { return rig_.Builder().Interaction(root_, title); }
  uint16_t Response(uint16_t interaction, const char* title, uint32_t type, uint8_t branch = kBranchTryAgain,
                    bool perpetual = false) {
    const uint16_t r = rig_.Builder().BranchedResponse(interaction, title, type, branch, perpetual);
    // Builder calls give only a node index. It is kept with its title until Open turns it into the
    // full id that the handler receives.
    titles_.push_back({r, title});
    return r;
  }
  void Open() {
    ASSERT_EQ(rig_.Open(), 0);
    for (const auto& [index, title] : titles_) g_titles[Id(index)] = title;
  }
  uint32_t Id(uint16_t index) const { return MakeNodeId(EngineRig::kFile, index); }
  uint32_t Icon(const char* title) const { return rig_.Icon(title); }
  void Matches(std::initializer_list<const char*> titles) {
    for (const char* t : titles) g_matches[Icon(t)] = true;
  }
  // Sets the three kernel fields that make an interaction count as waiting, without running it. It
  // needs Open first, since it looks the icon up by title.
  void Wait(const char* interaction) {
    Kernel().currentIcon = Icon(interaction);
    Kernel().currentType = kNodeInteraction;
    Kernel().stepState = kStepWaiting;
  }
  // The title of the match (empty for none).
  std::string Judge(uint32_t type, uint32_t object = 0) {
    ActionRecord action;
    action.type = type;
    action.objectIcon = object;
    JudgeResult result;
    if (!JudgeAction(&action, &result)) return "";
    return g_titles[result.response];
  }

  EngineRig rig_;
  uint16_t root_ = 0;
  std::vector<std::pair<uint16_t, std::string>> titles_;
};

// Follows one click through the walks while matches are switched off one at a time. Q1 is
// activated first, then Q2, then Q2 is made the waiting interaction; the log is cleared between
// judgements so that it shows a single walk.
TEST_F(Judging, TheWalksAndTheirOrder) {
  const uint16_t q1 = Interaction("Q1");
  Response(q1, "Q1 perpetual", kResponseArea, kBranchReturn, true);
  Response(q1, "Q1 area", kResponseArea);
  const uint16_t q2 = Interaction("Q2");
  Response(q2, "Q2 area", kResponseArea);
  Response(q2, "Q2 perpetual", kResponseArea, kBranchReturn, true);
  Response(q2, "Q2 late area", kResponseArea);
  Open();
  Matches({"Q1 perpetual", "Q1 area", "Q2 area", "Q2 perpetual", "Q2 late area"});
  BroadcastResponseMessage(Icon("Q1"), kRespActivate);

  EXPECT_EQ(Judge(kResponseArea), "Q1 perpetual") << "with no waiting interaction only perpetuals are asked";
  EXPECT_EQ(g_log, (std::vector<std::string>{"3 Q1 perpetual"}));

  // From here on the perpetuals of two interactions are active, and the newer one is asked first.
  BroadcastResponseMessage(Icon("Q2"), kRespActivate);
  g_log.clear();
  EXPECT_EQ(Judge(kResponseArea), "Q2 perpetual") << "the later interaction's perpetuals come first";

  Wait("Q2");
  g_log.clear();
  EXPECT_EQ(Judge(kResponseArea), "Q1 perpetual") << "the waiting interaction's own perpetuals wait their turn";
  // With Q1's perpetual out of the way the walk enters Q2 and stops at its first match, so "Q2
  // late area" never gets into the log.
  g_matches[Icon("Q1 perpetual")] = false;
  g_log.clear();
  EXPECT_EQ(Judge(kResponseArea), "Q2 area");
  EXPECT_EQ(g_log, (std::vector<std::string>{"3 Q1 perpetual", "3 Q2 area"}));
  g_matches[Icon("Q2 area")] = false;
  g_log.clear();
  EXPECT_EQ(Judge(kResponseArea), "Q2 perpetual") << "in flowline order among the interaction's responses";
  EXPECT_EQ(g_log, (std::vector<std::string>{"3 Q1 perpetual", "3 Q2 area", "3 Q2 perpetual"}));

  g_matches.clear();
  EXPECT_EQ(Judge(kResponseArea), "");
}

// Each case: the waiting interaction's responses in flowline order (type, title), those that match, the
// action, and the match with the judgements made.
struct WalkCase {
  const char* what;
  std::vector<std::pair<uint32_t, const char*>> responses;
  std::vector<const char*> matching;
  uint32_t action;
  const char* match;
  std::vector<std::string> log;
};

// Adds a parameter to the existing fixture, so the cases share its helpers and clean-up.
class JudgingWalk : public Judging, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(JudgingWalk, FindsTheMatchTheRulesAccept) {
  const WalkCase& c = GetParam();
  const uint16_t w = Interaction("W");
  for (const auto& [type, title] : c.responses) Response(w, title, type);
  Open();
  for (const char* t : c.matching) g_matches[Icon(t)] = true;
  Wait("W");
  EXPECT_EQ(Judge(c.action), c.match);
  EXPECT_EQ(g_log, c.log);
}

// The number in a log entry is the type judged as: 2 text, 3 area, 6 key, 8 conditional, 10 tries,
// 11 object. In the first case C matches but the walk goes on; A then matches too, which lets the
// earlier C win. Without A's match the result is empty, as the second case shows. A text-entry
// match for a key is likewise remembered while K is still asked, whereas a text action stops at
// its first text-entry match.
INSTANTIATE_TEST_SUITE_P(
    Cases, JudgingWalk,
    ::testing::Values(
        WalkCase{"a true conditional earlier in the walk takes a later click",
                 {{kResponseConditional, "C"}, {kResponseArea, "A"}}, {"C", "A"}, kResponseArea, "C",
                 {"8 C", "3 A"}},
        WalkCase{"a click never takes a conditional by itself",
                 {{kResponseConditional, "C"}, {kResponseArea, "A"}}, {"C"}, kResponseArea, "", {"8 C", "3 A"}},
        WalkCase{"a conditional after the click's match is not reached",
                 {{kResponseArea, "A"}, {kResponseConditional, "C"}}, {"C", "A"}, kResponseArea, "A", {"3 A"}},
        WalkCase{"a tries limit earlier in the walk takes a later key",
                 {{kResponseTries, "T"}, {kResponseKey, "K"}}, {"T", "K"}, kResponseKey, "T", {"10 T", "6 K"}},
        WalkCase{"a key is judged against text entry as text, and the keypress after it loses to it",
                 {{kResponseText, "E"}, {kResponseKey, "K"}}, {"E", "K"}, kResponseKey, "E", {"2 E", "6 K"}},
        WalkCase{"text is judged against keypress, area and button responses as a key",
                 {{kResponseKey, "K"}, {kResponseArea, "A"}, {kResponseButton, "B"}}, {"B"}, kResponseText, "B",
                 {"6 K", "6 A", "6 B"}},
        WalkCase{"text ends the walk at the first text-entry match",
                 {{kResponseText, "E1"}, {kResponseText, "E2"}}, {"E1", "E2"}, kResponseText, "E1", {"2 E1"}},
        WalkCase{"a click is also judged against object responses",
                 {{kResponseKey, "K"}, {kResponseObject, "O"}}, {"O"}, kResponseArea, "O", {"11 O"}},
        WalkCase{"other types are not asked", {{kResponseMenu, "M"}, {kResponseButton, "B"}}, {"M", "B"}, kResponseArea,
                 "", {}}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return "Case" + std::to_string(info.index); });

// The target response names the object as the one it drags. A click carrying that object's id
// gives no match even though A would accept it; a click with another id, here the root's, reaches
// A.
TEST_F(Judging, AClickOnTheObjectATargetAreaDragsEndsTheWalk) {
  const uint16_t w = Interaction("W");
  const uint16_t object = rig_.Builder().Display(root_, "Dragged");
  const uint16_t target = Response(w, "Target", kResponseTarget);
  rig_.CompiledProperty(target, kPropTargetObject, std::to_string(Id(object)));
  Response(w, "A", kResponseArea);
  Open();
  Matches({"A"});
  Wait("W");
  EXPECT_EQ(Judge(kResponseArea, Id(object)), "") << "the click belongs to dragging the object";
  EXPECT_EQ(Judge(kResponseArea, Id(root_)), "A");
}

// The third judgement passes kNoTries and leaves the count alone. With 4 tries passed in, the
// conditional sees 5 because the try being judged is included, while the area response sees the
// plain 4.
TEST_F(Judging, TriesAreCountedForTheJudgementOfNonGestureTypesOnly) {
  const uint16_t w = Interaction("W");
  Response(w, "C", kResponseConditional);
  Response(w, "A", kResponseArea);
  Open();
  SetIconRunCount(Icon("W"), 4);
  ActionRecord action;
  action.type = kResponseArea;
  EXPECT_EQ(MatchResponse(Icon("W"), Icon("C"), &action, 4), 0);
  EXPECT_EQ(MatchResponse(Icon("W"), Icon("A"), &action, 4), 0);
  EXPECT_EQ(MatchResponse(Icon("W"), Icon("C"), &action, kNoTries), 0);
  EXPECT_EQ(g_tries, (std::vector<int32_t>{5, 4, 4}));
  EXPECT_EQ(GetIconRunCount(Icon("W")), 4) << "put back after the judgement";
}

// The condition "0" makes both responses inactive, and both are scripted to match, so the
// different results come from the response type alone.
TEST_F(Judging, AnInactiveResponseMatchesOnlyWhenItIsAButton) {
  const uint16_t w = Interaction("W");
  const uint16_t a = Response(w, "A", kResponseArea);
  const uint16_t b = Response(w, "B", kResponseButton);
  rig_.CompiledProperty(a, kPropActiveIf, "0");
  rig_.CompiledProperty(b, kPropActiveIf, "0");
  Open();
  Matches({"A", "B"});
  ActionRecord action;
  action.type = kResponseArea;
  EXPECT_EQ(MatchResponse(Icon("W"), Icon("A"), &action, kNoTries), 0);
  action.type = kResponseButton;
  EXPECT_EQ(MatchResponse(Icon("W"), Icon("B"), &action, kNoTries), 1);
}

TEST_F(Judging, AContinueBranchJudgesALaterTextEntryAgainstTheEntryText) {
  const uint16_t w = Interaction("W");
  Response(w, "Go on", kResponseArea, kBranchContinue);
  Response(w, "Key", kResponseKey);
  Response(w, "Entry", kResponseText);
  Open();
  Matches({"Go on", "Entry"});
  // The text is stored with the interaction, not in the action. A click has no text of its own, so
  // "paris" in the log can only have come from here.
  SetIconEntryText(Icon("W"), "paris");
  Wait("W");
  EXPECT_EQ(Judge(kResponseArea), "Go on");
  ActionRecord saved;
  ASSERT_EQ(LoadInteractionAction(Icon("W"), &saved), 1) << "a continue match keeps the action";
  EXPECT_EQ(saved.type, kResponseArea);
  g_log.clear();
  g_texts.clear();
  // The search starts after the response given, so "Go on" is not asked again although it still
  // matches.
  EXPECT_EQ(NextMatchingResponse(Icon("W"), Icon("Go on")), Icon("Entry"));
  EXPECT_EQ(g_log, (std::vector<std::string>{"2 Entry"})) << "the keypress is not asked about a click";
  EXPECT_EQ(g_texts, (std::vector<std::string>{"paris"}));

  // Leaves Key as the only match. It has the default try-again branch, so it must remove the
  // action that "Go on" saved.
  g_matches[Icon("Go on")] = false;
  g_matches[Icon("Entry")] = false;
  g_matches[Icon("Key")] = true;
  EXPECT_EQ(Judge(kResponseKey), "Key");
  EXPECT_EQ(LoadInteractionAction(Icon("W"), &saved), 0) << "a match without continue deletes it";
}

// With A as the current child only T2 lies ahead, and A itself is not asked although it would
// match. With no current child the search starts at the first response and finds T1.
TEST_F(Judging, TriesLimitsAfterTheCurrentChildAreAskedDirectly) {
  const uint16_t w = Interaction("W");
  Response(w, "T1", kResponseTries);
  Response(w, "A", kResponseArea);
  Response(w, "T2", kResponseTries);
  Open();
  Matches({"T1", "T2", "A"});
  SetIconCurrentChild(Icon("W"), Icon("A"));
  EXPECT_EQ(NextTriesLimitMatch(Icon("W")), Icon("T2"));
  EXPECT_EQ(g_log, (std::vector<std::string>{"10 T2"}));
  SetIconCurrentChild(Icon("W"), 0);
  EXPECT_EQ(NextTriesLimitMatch(Icon("W")), Icon("T1"));
}

// No match is scripted, so the result is 0 and the run count goes from 0 to 1. The judged text is
// the interaction's entry text.
TEST_F(Judging, TypedEntryWithoutAMatchCountsATry) {
  const uint16_t w = Interaction("W");
  Response(w, "Entry", kResponseText);
  Open();
  SetIconEntryText(Icon("W"), "rome");
  Wait("W");
  SetIconRunCount(Icon("W"), 0);
  EXPECT_EQ(JudgeTypedEntry(), 0);
  EXPECT_EQ(GetIconRunCount(Icon("W")), 1);
  EXPECT_EQ(g_texts, (std::vector<std::string>{"rome"}));
}

// Text and event are pointers, which mean nothing outside the running program, so they are written
// as zeros and come back null. The negative coordinates and the key code above 16 bits check that
// the other fields keep their sign and width.
TEST(ActionRecords, TheStoredFormLeavesOutWhatOnlyMemoryMeans) {
  ActionRecord a;
  a.type = kResponseArea;
  a.directIcon = 0x10002;
  a.clickX = -5;
  a.clickY = 700;
  a.doubleClick = 1;
  a.keyCode = 0x1005f;
  a.dropX = 3;
  a.dropY = -4;
  a.objectIcon = 0x10009;
  a.objectSubId = 0xBEEF;
  a.text = "typed";
  Value v;
  a.event = &v;
  uint8_t bytes[kActionRecordSize];
  // Filling the buffer first makes the zero check count: a byte the writer skipped would still
  // hold 0xAA.
  std::memset(bytes, 0xAA, sizeof bytes);
  ActionRecordToBytes(a, bytes);
  EXPECT_EQ(LoadU32LE(bytes + 12), static_cast<uint32_t>(-5));
  EXPECT_EQ(LoadU16LE(bytes + 40), 0xBEEF);
  for (int at : {42, 43, 44, 45, 46, 47, 48, 49, 50, 51}) EXPECT_EQ(bytes[at], 0) << "byte " << at;
  // Nonzero bytes in the pointer fields must be ignored on reading, or a stored number would
  // become an address.
  bytes[42] = 0x77;  // a file that says otherwise
  bytes[48] = 0x77;
  const ActionRecord b = ActionRecordFromBytes(bytes);
  EXPECT_EQ(b.text, nullptr);
  EXPECT_EQ(b.event, nullptr);
  EXPECT_EQ(b.type, a.type);
  EXPECT_EQ(b.clickX, -5);
  EXPECT_EQ(b.dropY, -4);
  EXPECT_EQ(b.objectIcon, a.objectIcon);
  EXPECT_EQ(b.objectSubId, a.objectSubId);
  EXPECT_EQ(b.keyCode, a.keyCode);
}

class JudgingStore : public Judging {
 protected:
  // The block size is taken from the vector, so a test can send a wrong size just by passing a
  // shorter one.
  int32_t Send(int32_t message, std::vector<uint8_t>* block) {
    ModuleStateMessage m;
    m.message = message;
    m.blockSize = static_cast<uint16_t>(block->size());
    m.block = block->data();
    return JudgingStateHandler(&m);
  }
};

// First an ordinary save and restore, then the same block with the contents of its user record
// replaced by damaged bytes.
TEST_F(JudgingStore, SavedActionsAndWordSetsSurviveASaveAndADamagedStoreIsRefused) {
  const uint16_t w = Interaction("W");
  Response(w, "Entry", kResponseText);
  Open();
  ActionRecord a;
  a.type = kResponseKey;
  a.keyCode = 0x41;
  a.text = "not kept";
  SaveInteractionAction(Icon("W"), &a);
  MemHandle set = SetNew();
  SetAdd(set, 7);
  SetAdd(set, 3);
  PutKeptWordSet(Icon("Entry"), set);
  // The caller still owns its set after PutKeptWordSet and frees it here. GetKeptWordSet likewise
  // returns a set that the caller has to free.
  SetFree(set);

  std::vector<uint8_t> block(kJudgingBlockSize);
  ASSERT_EQ(Send(kModuleStateSave, &block), 0);
  ASSERT_EQ(Send(kModuleStateRestore, &block), 0);
  ActionRecord back;
  ASSERT_EQ(LoadInteractionAction(Icon("W"), &back), 1);
  EXPECT_EQ(back.keyCode, 0x41u);
  EXPECT_EQ(back.text, nullptr);
  MemHandle kept = GetKeptWordSet(Icon("Entry"));
  ASSERT_NE(kept, 0u);
  EXPECT_EQ(SetCount(kept), 2);
  EXPECT_EQ(SetContains(kept, 7), 1);
  SetFree(kept);

  // The saved block holds the number of the user record with the actions and word sets at offset
  // 4. Overwriting that record leaves the block itself valid, so a refusal can only come from the
  // stored data.
  const uint16_t record = LoadU16LE(block.data() + 4);
  auto store = [&](const std::map<uint16_t, q7test::Bytes>& tags) {
    const q7test::Bytes bytes = q7test::PropBlockBytes(tags);
    ASSERT_EQ(StoreUserRecordBytes(record, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
  };
  const q7test::Bytes action(kActionRecordSize, 0);
  // A word set is stored as a 16-bit count followed by that many 16-bit members, low byte first:
  // 2, then 7 and 3.
  const q7test::Bytes goodSet = {2, 0, 7, 0, 3, 0};
  struct Case {
    const char* what;
    std::map<uint16_t, q7test::Bytes> tags;
  };
  // A tag holds an action, and the tag 16384 higher, here 16389 for 5, holds a nested property
  // block of word sets. The third case claims 9 members with bytes for one; the fourth has the
  // count 0xFFFF, which is -1 as a signed 16-bit number.
  const Case damaged[] = {
      {"an action of 51 bytes", {{5, q7test::Bytes(51, 0)}}},
      {"word sets that are no property block", {{5, action}, {5 + 16384, {1, 0, 9, 9, 9, 9}}}},
      {"a word set counting past its bytes", {{5 + 16384, q7test::PropBlockBytes({{3, {9, 0, 1, 0}}})}}},
      {"a negative count", {{5 + 16384, q7test::PropBlockBytes({{3, {0xFF, 0xFF}}})}}},
  };
  for (const Case& c : damaged) {
    store(c.tags);
    EXPECT_EQ(Send(kModuleStateRestore, &block), kErrRunStateMismatch) << c.what;
  }
  // The same tags with well-formed contents are accepted, which shows that the refusals above were
  // about the damage and not about the tag numbers.
  store({{5, action}, {5 + 16384, q7test::PropBlockBytes({{3, goodSet}})}});
  EXPECT_EQ(Send(kModuleStateRestore, &block), 0);
  std::vector<uint8_t> shorter(kJudgingBlockSize - 1);
  EXPECT_EQ(Send(kModuleStateRestore, &shorter), kErrRunStateMismatch);
}

class ScoreCounting : public Judging {
 protected:
  // Reads a system variable as text on behalf of the interaction W, so a test must have one of
  // that title. The text is copied before the value is unlocked and freed, because the pointer is
  // not to be used after that.
  std::string Read(const char* name) {
    Value v;
    GetSysVarValue(Icon("W"), SysVarIdByName(name), 0, &v);
    ConvertValue(&v, kValueString);
    const char* text = LockValueText(&v);
    std::string s = text ? text : "";
    UnlockValueText(&v);
    FreeValue(&v);
    return s;
  }
  void Write(const char* name, int32_t n) {
    Value v;
    SetValueInteger(n, &v);
    SetSysVarValue(Icon("W"), SysVarIdByName(name), 0, &v);
  }
};

TEST_F(ScoreCounting, CountersAndPercentagesThroughTheSystemVariables) {
  const uint16_t w = Interaction("W");
  const uint16_t right = Response(w, "Right", kResponseArea);
  const uint16_t wrong = Response(w, "Wrong", kResponseArea);
  // The judging kind starts at bit 2 of common byte 0: 1 marks a correct response and 2 a wrong
  // one. "Scored" gets neither, so its interaction is not counted as judged.
  rig_.Builder().At(right).common[0] |= 1 << 2;
  rig_.Builder().At(wrong).common[0] |= 2 << 2;
  rig_.CompiledProperty(right, kPropResponseScore, "2.5");
  rig_.CompiledProperty(wrong, kPropResponseScore, "-1");
  const uint16_t plain = Interaction("Plain");
  const uint16_t scored = Response(plain, "Scored", kResponseArea);
  rig_.CompiledProperty(scored, kPropResponseScore, "10");
  Open();
  EXPECT_EQ(Read("PercentCorrect"), "0") << "no answers yet";
  CountJudgedInteraction(Icon("W"));
  CountJudgedInteraction(Icon("Plain"));
  // The run count decides whether an answer is a first try. Right is scored at 1 and counts as
  // one; both Wrong answers come at 2, so FirstTryWrong stays 0.
  SetIconRunCount(Icon("W"), 1);
  ScoreResponse(Icon("W"), Icon("Right"));
  SetIconRunCount(Icon("W"), 2);
  ScoreResponse(Icon("W"), Icon("Wrong"));
  ScoreResponse(Icon("W"), Icon("Wrong"));
  ScoreResponse(Icon("Plain"), Icon("Scored"));

  // Three answers, one correct and two wrong: 100 / 3 gives 33 and 200 / 3 gives 66, so the
  // fractions are cut off rather than rounded.
  const std::pair<const char*, const char*> expected[] = {
      {"JudgedInteractions", "1"}, {"JudgedResponses", "3"}, {"TotalCorrect", "1"},  {"TotalWrong", "2"},
      {"FirstTryCorrect", "1"},    {"FirstTryWrong", "0"},   {"PercentCorrect", "33"}, {"PercentWrong", "66"},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(Read(name), value) << name;
  // The sum is 2.5 - 1 - 1 + 10 = 10.5, including the response of the interaction that is not
  // judged.
  EXPECT_DOUBLE_EQ(Scores().totalScore, 10.5) << "every entered response scores, judged or not";

  // A negative number is stored as 0, while one that is too large keeps its low 16 bits: 70000
  // becomes 4464.
  Write("TotalCorrect", -5);
  EXPECT_EQ(Read("TotalCorrect"), "0");
  Write("TotalWrong", 70000);
  EXPECT_EQ(Read("TotalWrong"), std::to_string(70000 & 0xFFFF));
  Write("PercentCorrect", 99);
  EXPECT_EQ(Read("PercentCorrect"), "0") << "the percentages follow the counters only";

  std::vector<uint8_t> block(kScoreBlockSize);
  ModuleStateMessage m;
  m.message = kModuleStateSave;
  m.blockSize = kScoreBlockSize;
  m.block = block.data();
  ASSERT_EQ(ScoreStateHandler(&m), 0);
  // Clearing the counters between save and restore makes sure that the values read afterwards come
  // from the block.
  Scores() = ScoreCounters{};
  m.message = kModuleStateRestore;
  ASSERT_EQ(ScoreStateHandler(&m), 0);
  EXPECT_EQ(Read("JudgedResponses"), "3");
  EXPECT_DOUBLE_EQ(Scores().totalScore, 10.5);
  m.blockSize = kScoreBlockSize - 2;
  EXPECT_EQ(ScoreStateHandler(&m), kErrRunStateMismatch);
}

}  // namespace
