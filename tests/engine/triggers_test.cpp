/*
 * Builds small pieces whose icon properties depend on events or variables, adds triggers for them,
 * and checks when the triggers are evaluated and what their handlers receive. Each fixture test
 * first creates its icons, then opens the piece, and only then adds triggers. Events either
 * evaluate matching triggers at once or mark them due for ProcessDueTriggers. The recording
 * handler puts its calls in a global list, where their number and order show how the trigger list
 * was walked. Later tests save the list and restore it, whole or damaged, and the last one
 * converts dependency data without a piece.
 */
#include "engine/triggers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "engine/exdata.h"
#include "engine/idletask.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "expr/eval.h"
#include "expr/var.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::Bytes;
using q7test::DependencyBlockBytes;
using q7test::DependencyEntry;
using q7test::EngineRig;
using q7test::TriggerDependencies;

// The property's dependencies are stored under 2000 plus this number, so here under 3008. Tests
// that write a dependency block by hand must use that sum.
constexpr uint16_t kProp = 1008;

// Each pair is an event code and its argument. An argument that names an icon is given as a bare
// index, not as a full node id.
TriggerDependencies On(std::vector<std::pair<uint16_t, uint32_t>> events, uint32_t interval = 0) {
  TriggerDependencies d;
  d.events = std::move(events);
  d.interval = interval;
  return d;
}
TriggerDependencies OnVariables(std::vector<std::string> names) {
  TriggerDependencies d;
  d.variables = std::move(names);
  return d;
}

// The icon is kept as its index, the low 16 bits of the node id, so tests can compare it directly
// with what Watched returned.
struct Call {
  uint32_t icon;
  int16_t property;
  int32_t value;
  uint32_t argument;
};
// Calls are appended as they happen, so the order here is the order of evaluation. Tests with
// several rounds clear it between them.
std::vector<Call> g_calls;
// What the handler does besides recording the call.
std::function<void(uint32_t icon, int16_t property)> g_then;

// The conversion to an integer works on a copy, so the trigger's own value keeps its type. The
// call is recorded before g_then runs, because g_then may remove this very trigger or add others
// that make the list grow. It gets the full node id, while the record keeps only the index.
void RecordingHandler(uint32_t icon, int16_t property, Value* value, uint32_t argument) {
  Value copy;
  ClearValue(&copy);
  CopyValue(&copy, value);
  ConvertValue(&copy, kValueInteger);
  g_calls.push_back({icon & 0xFFFF, property, ValueInteger(&copy), argument});
  FreeValue(&copy);
  if (g_then) g_then(icon, property);
}

// A piece of Display icons whose property 1008 follows an expression with stored dependencies.
class Triggers : public ::testing::Test {
 protected:
  // Both kinds used by the tests go to the same recorder, so a trigger's kind does not affect what
  // is recorded. The piece is left unopened, since each test still has icons to add under the
  // root.
  void SetUp() override {
    g_calls.clear();
    g_then = nullptr;
    SetTriggerKindHandler(kTriggerResponse, RecordingHandler);
    SetTriggerKindHandler(kTriggerDisplay, RecordingHandler);
    rig_.Variable("x");
    rig_.Variable("y");
    root_ = rig_.Builder().Root(kNodeMap);
  }
  // The handlers and g_then are global and would reach into the next test. g_then may also hold
  // references to locals of the test that has just ended.
  void TearDown() override {
    ResetTriggerKindHandlers();
    g_then = nullptr;
  }
  // An icon whose property expression is the text and depends on deps.
  uint16_t Watched(const char* title, const std::string& text, const TriggerDependencies& deps,
                   uint16_t property = kProp) {
    // The expression and its dependencies are stored separately, and AddTrigger needs both.
    // Nothing derives one from the other: the text "1" can depend on an icon event, which lets a
    // test evaluate a constant whenever it likes.
    const uint16_t icon = rig_.Builder().Display(root_, title);
    rig_.CompiledProperty(icon, property, text);
    rig_.Builder().Dependencies(icon, property, deps);
    return icon;
  }
  // The builder works with indexes and the trigger calls with full node ids, so indexes pass
  // through here on the way to the engine.
  uint32_t Id(uint16_t index) const { return MakeNodeId(EngineRig::kFile, index); }
  void Set(const char* name, int32_t value) {
    SetVariableInteger(Id(1), rig_.Builder().VariableId(name), 0, value);
  }
  // Gives 1 when the trigger is in the list afterwards, even if it was there before, and 0 when it
  // was refused.
  int32_t Add(uint16_t index, uint32_t kind = kTriggerResponse, uint16_t flags = 0, uint32_t argument = 0,
              uint16_t property = kProp) {
    return AddTrigger(kind, Id(index), static_cast<int16_t>(property), flags, argument);
  }
  EngineRig rig_;
  uint16_t root_ = 0;
};

// A trigger's argument is part of its identity. With heads of 46 bytes and entries of 10, one
// record of one entry and the sentinel use 46 + 10 + 46 = 102 bytes, and the repeated addition
// leaves that size unchanged.
TEST_F(Triggers, AddingTheSameTriggerTwiceKeepsOne) {
  const uint16_t a = Watched("A", "x", OnVariables({"x"}));
  ASSERT_EQ(rig_.Open(), 0);
  ASSERT_EQ(Add(a), 1);
  const uint32_t used = TriggerListUsedSize();
  EXPECT_EQ(Add(a), 1);
  EXPECT_EQ(LiveTriggerCount(), 1u);
  EXPECT_EQ(TriggerListUsedSize(), used);
  EXPECT_EQ(used, 2 * kTriggerHeadSize + kTriggerEntrySize) << "one record of one entry and the sentinel";
  EXPECT_EQ(Add(a, kTriggerResponse, 0, 7), 1) << "another argument is another trigger";
  EXPECT_EQ(LiveTriggerCount(), 2u);
}

// The comparison is made on the reduced value: x = 5 and x = 9 both give 1, so the second change
// reaches no handler, while x = 0 gives 0 and does. Comparing the raw variable would have called
// it three times.
TEST_F(Triggers, AChangedVariableEvaluatesItsTriggersOnlyAndAnEqualValueCallsNoHandler) {
  const uint16_t a = Watched("A", "x > 0", OnVariables({"x"}));
  const uint16_t b = Watched("B", "y", OnVariables({"y"}));
  ASSERT_EQ(rig_.Open(), 0);
  ASSERT_EQ(Add(a, kTriggerResponse, kTrigTruthValue), 1);
  ASSERT_EQ(Add(b), 1);
  // The mask has one bit for each event code that some trigger depends on. Both triggers wait for
  // variables, so they share a single bit.
  EXPECT_EQ(TriggerEventMask(), 1u << kEventVariableChanged);

  Set("x", 5);
  ProcessDueTriggers();
  ASSERT_EQ(g_calls.size(), 1u) << "y did not change";
  EXPECT_EQ(g_calls[0].icon, a);
  EXPECT_EQ(g_calls[0].value, 1) << "reduced to a truth value";

  Set("x", 9);  // still true
  ProcessDueTriggers();
  EXPECT_EQ(g_calls.size(), 1u) << "the same value again calls no handler";

  Set("x", 0);
  ProcessDueTriggers();
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[1].value, 0);
  // GetTriggerValue returns 1 when it has filled in a value, which the caller then has to free.
  Value stored;
  EXPECT_EQ(GetTriggerValue(Id(a), kProp, &stored), 1);
  EXPECT_EQ(ValueInteger(&stored), 0);
  FreeValue(&stored);
  EXPECT_EQ(TriggersAreDue(), 0);
}

TEST_F(Triggers, EventsMatchByCodeAndArgument) {
  // Icon arguments are written as indexes and fixed up to the code icon's file.
  const uint16_t a = Watched("A", "1", On({{kEventIconDone, 40}}));
  const uint16_t b = Watched("B", "2", On({{kEventIconDone, 0}}));  // any icon
  const uint16_t k = Watched("K", "3", On({{kEventKeyInput, kKeyEquivalent}}));
  const uint16_t k2 = Watched("K2", "4", On({{kEventKeyInput, kKeyEventAlias}}));
  ASSERT_EQ(rig_.Open(), 0);
  const uint16_t all[] = {a, b, k, k2};
  struct Case {
    int32_t code;
    uint32_t argument;
    std::vector<uint32_t> evaluated;
  };
  // Zero works as a wildcard on either side of an icon event: B's stored 0 accepts icon 41, and an
  // event with argument 0 reaches A although A names icon 40. Keys are not symmetrical: the alias
  // event reaches both key triggers, the equivalent only the one that names it. Expected icons
  // stand in the order the triggers were added.
  const Case cases[] = {
      {kEventIconDone, Id(40), {a, b}},
      {kEventIconDone, Id(41), {b}},
      {kEventIconDone, 0, {a, b}},
      {kEventKeyInput, kKeyEventAlias, {k, k2}},
      {kEventKeyInput, kKeyEquivalent, {k}},
      {kEventKeyInput, 0x41, {}},
  };
  for (const Case& c : cases) {
    // Fresh triggers each time, so that every evaluation reaches the handler.
    for (uint16_t i : all) RemoveTrigger(Id(i), kProp);
    for (uint16_t i : all) ASSERT_EQ(Add(i), 1);
    g_calls.clear();
    // This form evaluates during the call, so the results can be read without ProcessDueTriggers.
    RaiseEventNow(c.code, c.argument);
    std::vector<uint32_t> got;
    for (const Call& call : g_calls) got.push_back(call.icon);
    EXPECT_EQ(got, c.evaluated) << "event " << c.code << " " << std::hex << c.argument;
  }
}

// An event whose code is absent from the mask is dropped before the list is walked, which the
// unchanged walk count proves. An event that passes costs one walk, and RaiseEvent then only marks
// the trigger; the handler runs in ProcessDueTriggers.
TEST_F(Triggers, AMaskedEventWalksNothing) {
  const uint16_t a = Watched("A", "1", On({{kEventIconDone, 0}}));
  ASSERT_EQ(rig_.Open(), 0);
  ASSERT_EQ(Add(a), 1);
  const uint64_t walks = TriggerWalkCount();
  RaiseEventNow(7, 0);
  RaiseEvent(6, 0);
  RaiseEvent(kEventFunctionChanged, 3);
  EXPECT_EQ(TriggerWalkCount(), walks);
  EXPECT_EQ(TriggersAreDue(), 0);
  EXPECT_TRUE(g_calls.empty());
  RaiseEvent(kEventIconDone, Id(9));
  EXPECT_EQ(TriggerWalkCount(), walks + 1);
  EXPECT_EQ(TriggersAreDue(), 1) << "marked due for the next step";
  EXPECT_TRUE(g_calls.empty());
  ProcessDueTriggers();
  EXPECT_EQ(g_calls.size(), 1u);
}

// The walk has to check after the handler returns whether the trigger still exists. Otherwise it
// would store the new value into a removed record, or lose its way to B.
TEST_F(Triggers, AHandlerRemovingItsOwnTriggerGetsNoValueStoredAndTheWalkGoesOn) {
  const uint16_t a = Watched("A", "1", On({{kEventIconDone, 0}}));
  const uint16_t b = Watched("B", "2", On({{kEventIconDone, 0}}));
  ASSERT_EQ(rig_.Open(), 0);
  ASSERT_EQ(Add(a), 1);
  ASSERT_EQ(Add(b), 1);
  const uint32_t first = Id(a);
  g_then = [first](uint32_t icon, int16_t property) {
    if (icon == first) RemoveTrigger(icon, static_cast<uint16_t>(property));
  };
  RaiseEventNow(kEventIconDone, Id(3));
  ASSERT_EQ(g_calls.size(), 2u) << "the record after the removed one is still reached";
  EXPECT_EQ(HasTrigger(Id(a), kProp, 0), 0);
  Value v;
  EXPECT_EQ(GetTriggerValue(Id(a), kProp, &v), 0);
  EXPECT_EQ(GetTriggerValue(Id(b), kProp, &v), 1);
  EXPECT_EQ(ValueInteger(&v), 2);
  FreeValue(&v);
  EXPECT_EQ(LiveTriggerCount(), 1u);
}

// With records of 56 bytes, three of them and the sentinel take 3 * 56 + 46 = 214 bytes, and two
// removals leave that unchanged. The next addition first closes the holes, so one survivor and the
// new record give 2 * 56 + 46 = 158.
TEST_F(Triggers, AdditionsAfterRemovalsCompactTheListFirst) {
  std::vector<uint16_t> icons;
  for (int i = 0; i < 4; ++i)
    icons.push_back(Watched(("I" + std::to_string(i)).c_str(), "1", On({{kEventIconDone, 0}})));
  ASSERT_EQ(rig_.Open(), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Add(icons[i]), 1);
  const uint32_t record = kTriggerHeadSize + kTriggerEntrySize;
  RemoveTrigger(Id(icons[0]), kProp);
  RemoveTrigger(Id(icons[1]), kProp);
  EXPECT_EQ(TriggerListUsedSize(), 3 * record + kTriggerHeadSize) << "removal leaves holes";
  ASSERT_EQ(Add(icons[3]), 1);
  EXPECT_EQ(TriggerListUsedSize(), 2 * record + kTriggerHeadSize);
  EXPECT_EQ(HasTrigger(Id(icons[2]), kProp, 0), 1);
  EXPECT_EQ(HasTrigger(Id(icons[3]), kProp, 0), 1);
}

// Twelve additions bring 12 * 646 = 7752 bytes from inside a handler, so the block must grow while
// the walk is standing on A's record. A pointer into the old block could not be relied on after
// that; both the step to B and the storing of A's value have to find their place in the grown one.
TEST_F(Triggers, AdditionsDuringAWalkThatGrowTheBlockLeaveTheWalkSound) {
  // Each added trigger has 60 entries (646 bytes): far past the room kept free before a walk.
  std::vector<std::pair<uint16_t, uint32_t>> many;
  // The arguments run from 100 to 159, so the event for icon 7 matches none of these entries.
  for (uint32_t i = 0; i < 60; ++i) many.push_back({kEventIconDone, 100 + i});
  const uint16_t a = Watched("A", "1", On({{kEventIconDone, 0}}));
  std::vector<uint16_t> added;
  for (int i = 0; i < 12; ++i) added.push_back(Watched(("Added" + std::to_string(i)).c_str(), "5", On(many)));
  const uint16_t b = Watched("B", "2", On({{kEventIconDone, 0}}));
  ASSERT_EQ(rig_.Open(), 0);
  ASSERT_EQ(Add(a), 1);
  ASSERT_EQ(Add(b), 1);
  const uint32_t capacity = TriggerListCapacity();
  const uint32_t first = Id(a);
  // The additions are made only for A's own call, because the handler also runs for B.
  g_then = [&, first](uint32_t icon, int16_t) {
    if (icon != first) return;
    for (uint16_t i : added) EXPECT_EQ(Add(i, kTriggerDisplay), 1);
  };
  RaiseEventNow(kEventIconDone, Id(7));
  EXPECT_GT(TriggerListCapacity(), capacity) << "the block grew during the walk";
  std::vector<uint32_t> order;
  // Only the first two calls are compared, as the test is about reaching B straight after A.
  for (const Call& c : g_calls) order.push_back(c.icon);
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], a);
  EXPECT_EQ(order[1], b) << "the walk went on at the record after the one whose handler grew the list";
  EXPECT_EQ(LiveTriggerCount(), 14u);
  Value v;
  EXPECT_EQ(GetTriggerValue(Id(a), kProp, &v), 1) << "the handler's trigger keeps its value after the move";
  EXPECT_EQ(ValueInteger(&v), 1);
  FreeValue(&v);
}

// A dependency block is a head of 12 bytes followed by entries of 10, and any other length is
// refused. The expression and the block are also each required: one icon here lacks the first,
// another the second.
TEST_F(Triggers, DependencyBlocksThatAreNotWholeEntriesAddNoTrigger) {
  const uint16_t good = Watched("Good", "1", On({{kEventIconDone, 0}}));
  const uint16_t bare = rig_.Builder().Display(root_, "No code");
  rig_.Builder().SetProp(bare, 2000 + kProp, DependencyBlockBytes(0, 4, {{2, 0, 0}}));
  const uint16_t nodeps = rig_.Builder().Display(root_, "No dependencies");
  rig_.CompiledProperty(nodeps, kProp, "1");
  struct Case {
    const char* title;
    size_t length;
  };
  // 11 bytes do not even fill the head, 25 hold one entry and 3 bytes of the next, and 21 fall one
  // byte short of a single entry. All three are cut from a valid block of 32 bytes, so the length
  // is the only thing wrong.
  const Case damaged[] = {{"Short head", 11}, {"Part entry", 12 + 10 + 3}, {"Nine", 12 + 9}};
  std::vector<uint16_t> icons;
  for (const Case& c : damaged) {
    const uint16_t icon = rig_.Builder().Display(root_, c.title);
    rig_.CompiledProperty(icon, kProp, "1");
    Bytes block = DependencyBlockBytes(0, 4, {{2, 0, 0}, {2, 0, 0}});
    block.resize(c.length);
    rig_.Builder().SetProp(icon, 2000 + kProp, block);
    icons.push_back(icon);
  }
  ASSERT_EQ(rig_.Open(), 0);
  EXPECT_EQ(Add(good), 1);
  EXPECT_EQ(Add(bare), 0) << "no code";
  EXPECT_EQ(Add(nodeps), 0) << "no dependencies";
  for (size_t i = 0; i < icons.size(); ++i) EXPECT_EQ(Add(icons[i]), 0) << damaged[i].title;
  EXPECT_EQ(LiveTriggerCount(), 1u);
  // The same icon was accepted a moment ago under another kind, so the refusal comes from the kind
  // alone.
  EXPECT_EQ(Add(good, 11), 0) << "no such kind";
}

// The mark sits on the icon being watched, not on the one that owns the trigger. Two triggers
// share it, so removing one must not clear it while the other remains. The two ways of removing a
// trigger, by property and by kind, both have to keep it up to date.
TEST_F(Triggers, EnterLeaveDependenciesMarkTheIconWhileAnyTriggerNeedsThem) {
  const uint16_t target = rig_.Builder().Display(root_, "Target");
  const uint16_t a = Watched("A", "1", On({{kEventEnterLeave, target}}));
  const uint16_t b = Watched("B", "2", On({{kEventEnterLeave, target}}));
  ASSERT_EQ(rig_.Open(), 0);
  // The flags are read again on each call, so the lambda gives the current state.
  auto marked = [&] { return (IconExecFlags(target)[1] & kExecBEnterLeaveEvent) != 0; };
  EXPECT_FALSE(marked());
  ASSERT_EQ(Add(a), 1);
  ASSERT_EQ(Add(b), 1);
  EXPECT_TRUE(marked());
  RemoveTrigger(Id(a), kProp);
  EXPECT_TRUE(marked()) << "B still depends on it";
  RemoveTriggersOfKind(Id(b), kTriggerResponse);
  EXPECT_FALSE(marked());
  EXPECT_EQ(TriggerEventMask(), 0u) << "the mask follows the live triggers";
}

// The idle task is identified by the icon's id and the property. Its run evaluates the trigger
// although no event was raised; it returns 1 to stay scheduled and 0 once the trigger is gone.
TEST_F(Triggers, AnIntervalSchedulesIdleTaskZero) {
  const uint16_t a = Watched("A", "1", On({{kEventIconDone, 0}}, 250));
  ASSERT_EQ(rig_.Open(), 0);
  ASSERT_EQ(Add(a), 1);
  EXPECT_EQ(IsTaskScheduled(kTaskTriggers, Id(a), kProp), 1);
  EXPECT_EQ(TriggerTask(Id(a), kProp), 1u);
  EXPECT_EQ(g_calls.size(), 1u);
  RemoveTrigger(Id(a), kProp);
  EXPECT_EQ(TriggerTask(Id(a), kProp), 0u) << "the task ends with its trigger";
}

// The low four bits belong to the list and callers cannot set them: 0xFFFF is stored as 0xFFF0.
// Replacing the flags afterwards keeps them too, so a trigger marked due is still due when it is
// suspended, yet ProcessDueTriggers passes it over.
TEST_F(Triggers, FlagsKeepTheListsOwnBitsAndSuspendedTriggersAreNotEvaluated) {
  const uint16_t a = Watched("A", "1", On({{kEventIconDone, 0}}));
  ASSERT_EQ(rig_.Open(), 0);
  ASSERT_EQ(Add(a, kTriggerResponse, 0xFFFF), 1);
  EXPECT_EQ(GetTriggerFlags(Id(a), kProp), 0xFFF0) << "bits 0-3 are cleared on adding";
  MarkTriggerDue(Id(a), kProp);
  SetTriggerFlags(Id(a), kProp, kTrigSuspended);
  EXPECT_EQ(GetTriggerFlags(Id(a), kProp), kTrigSuspended | kTrigDue);
  ProcessDueTriggers();
  EXPECT_TRUE(g_calls.empty());
  SetTriggerFlags(Id(a), kProp, 0);
  RaiseEventNow(kEventIconDone, Id(5));
  EXPECT_EQ(g_calls.size(), 1u);
}

class TriggerRestore : public Triggers {
 protected:
  // Saves the list; gives the saved block.
  std::vector<uint8_t> Save() {
    // The block does not hold the triggers themselves. It describes a user record that does: the
    // record's number is at offset 4, the used size at 6 and the capacity at 8.
    std::vector<uint8_t> block(kTriggersBlockSize);
    ModuleStateMessage m;
    m.message = kModuleStateSave;
    m.blockSize = kTriggersBlockSize;
    m.block = block.data();
    EXPECT_EQ(TriggersStateHandler(&m), 0);
    return block;
  }
  // The block is taken by value because the message needs a writable pointer. Its size is taken
  // from the vector, so a shortened block also reports the shorter length.
  int32_t Restore(std::vector<uint8_t> block) {
    ModuleStateMessage m;
    m.message = kModuleStateRestore;
    m.blockSize = static_cast<uint16_t>(block.size());
    m.block = block.data();
    return TriggersStateHandler(&m);
  }
};

// Neither x nor the constant changes between saving and restoring. Had the old values been kept,
// the equal results would have called no handler, so two calls show that they were dropped. The
// second trigger's argument 3 comes back with its record.
TEST_F(TriggerRestore, ARestoreDropsTheValuesAndMarksEveryTriggerDue) {
  const uint16_t a = Watched("A", "x", OnVariables({"x"}));
  const uint16_t b = Watched("B", "7", On({{kEventIconDone, 0}}));
  ASSERT_EQ(rig_.Open(), 0);
  ASSERT_EQ(Add(a), 1);
  ASSERT_EQ(Add(b, kTriggerDisplay, 0, 3), 1);
  Set("x", 4);
  ProcessDueTriggers();
  RaiseEventNow(kEventIconDone, Id(1));
  ASSERT_EQ(g_calls.size(), 2u);
  const std::vector<uint8_t> block = Save();
  ASSERT_EQ(Restore(block), 0);
  EXPECT_EQ(TriggersAreDue(), 1);
  EXPECT_EQ(LiveTriggerCount(), 2u);
  EXPECT_EQ(TriggerEventMask(), (1u << kEventVariableChanged) | (1u << kEventIconDone));
  g_calls.clear();
  ProcessDueTriggers();
  ASSERT_EQ(g_calls.size(), 2u) << "both evaluated although neither value changed";
  EXPECT_EQ(g_calls[0].value, 4);
  EXPECT_EQ(g_calls[1].argument, 3u);
}

TEST_F(TriggerRestore, ADamagedListIsRefused) {
  const uint16_t a = Watched("A", "1", On({{kEventIconDone, 0}, {kEventIconDone, 2}}));
  ASSERT_EQ(rig_.Open(), 0);
  ASSERT_EQ(Add(a), 1);
  // This save writes the list to its user record, which the test then reads and overwrites under
  // the same number.
  const std::vector<uint8_t> block = Save();
  const uint16_t record = LoadU16LE(block.data() + 4);
  MemHandle copy = 0;
  int32_t size = 0;
  ASSERT_EQ(LoadUserRecordCopy(record, &copy, &size), 0);
  const auto* p = static_cast<const uint8_t*>(MemLock(copy));
  // The bytes are copied out before the handle is unlocked and freed, since the locked pointer may
  // not be used after that.
  const std::vector<uint8_t> list(p, p + size);
  MemUnlock(copy);
  MemFree(copy);
  const uint16_t used = LoadU16LE(block.data() + 6);
  // Two entries make the record 46 + 2 * 10 = 66 bytes long, so the sentinel starts at 66 and the
  // used size is 112.
  const uint32_t first = kTriggerHeadSize + 2 * kTriggerEntrySize;  // the sentinel's offset

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>& list, std::vector<uint8_t>& block)> damage;
  };
  // The sizes are chosen to break one rule at a time. 47 is not 46 plus a multiple of 10, while
  // 1006 is (96 entries) but runs far past the 112 bytes in use. Adding 10 to the used size makes
  // the walk meet the sentinel before the stated end.
  const Case cases[] = {
      {"block one byte short", [](auto&, auto& b) { b.pop_back(); }},
      {"used size past the capacity", [](auto&, auto& b) { StoreU16LE(b.data() + 6, static_cast<uint16_t>(LoadU16LE(b.data() + 8) + 10)); }},
      {"capacity past the record", [&](auto&, auto& b) { StoreU16LE(b.data() + 8, static_cast<uint16_t>(size + 2)); }},
      {"record size not 46 + 10n", [](auto& l, auto&) { StoreU16LE(l.data(), 47); }},
      {"record running past the used size", [](auto& l, auto&) { StoreU16LE(l.data(), 1006); }},
      {"kind 11", [](auto& l, auto&) { StoreU32LE(l.data() + kTrigKind, 11); }},
      {"no sentinel", [&](auto& l, auto&) { StoreU32LE(l.data() + first + kTrigKind, 0); }},
      {"sentinel short of the used size", [&](auto&, auto& b) { StoreU16LE(b.data() + 6, static_cast<uint16_t>(used + 10)); }},
  };
  for (const Case& c : cases) {
    // Fresh copies keep the damage of one case out of the next. The list goes back into the record
    // and the block goes to Restore, so either can be spoiled on its own.
    std::vector<uint8_t> l = list, b = block;
    c.damage(l, b);
    ASSERT_EQ(StoreUserRecordBytes(record, l.data(), static_cast<int32_t>(l.size())), 0);
    EXPECT_EQ(Restore(b), kErrRunStateMismatch) << c.what;
  }
  // The live list is replaced only after the saved one has passed its checks.
  EXPECT_EQ(HasTrigger(Id(a), kProp, 0), 1) << "a refused restore leaves the list as it was";
  // With the original bytes back in the record, the same block restores, so the refusals above
  // came from the damage alone.
  ASSERT_EQ(StoreUserRecordBytes(record, list.data(), static_cast<int32_t>(list.size())), 0);
  EXPECT_EQ(Restore(block), 0);
}

// The last argument gives the direction, 0 away from the native form and 1 back to it, and a round
// trip must give the same bytes. The result is 1 for the block with the backspace entry and 0 for
// the plain one, which has no key to translate.
TEST(TriggerSwap, DependencyBlocksConvertBothWaysWithTheirKeys) {
  const Bytes native = DependencyBlockBytes(500, 0x300, {{8, 0x8, 0}, {1, 3, 0x10000}, {9, 0x41, 0}});
  Bytes data = native;
  EXPECT_EQ(SwapTriggerData(data.data(), static_cast<int32_t>(data.size()), 0), 1) << "backspace has another code";
  // 500 is 0x1F4, stored natively as F4 01 00 00. Reversed, the bytes are 00 00 01 F4, which a
  // little-endian load reads as 0xF4010000.
  EXPECT_EQ(LoadU32LE(data.data() + 4), 0xF4010000u) << "interval swapped";
  // The first entry follows the head of 12 bytes, and its 16-bit event code 8 now has its high
  // byte first.
  EXPECT_EQ(data[12], 0);
  EXPECT_EQ(data[13], 8) << "event code swapped";
  EXPECT_EQ(SwapTriggerData(data.data(), static_cast<int32_t>(data.size()), 1), 1);
  EXPECT_EQ(data, native);
  Bytes plain = DependencyBlockBytes(0, 2, {{2, 5, 0}});
  EXPECT_EQ(SwapTriggerData(plain.data(), static_cast<int32_t>(plain.size()), 0), 0);
}

}  // namespace
