/*
 * Checks how the set of active perpetual responses is saved, restored and emptied, and how
 * response messages find their handlers. PerpetualPiece runs a piece to a point where three
 * perpetual responses are active and a plain one waits; PerpetualTitles reads the set back as
 * titles. Logged puts a logging handler in place of the engine's for chosen response types, with
 * g_log as the way from handler to test. Tests that compare the log clear it after the run, since
 * the run itself sends messages.
 */
#include "engine/response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "engine/interact.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "expr/eval.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;
using Strings = std::vector<std::string>;

// LoggingHandler writes through this without a check, so that handler may be installed only while
// a Logged lives.
Strings* g_log = nullptr;

std::string Title(uint32_t icon) {
  // Starts as an empty string, so a lookup that writes nothing yields an empty title.
  char title[64] = "";
  NodeGetTitle(icon, title, sizeof title);
  return title;
}

// Logs "message title" (and, for message 16, the truth it carries).
int32_t LoggingHandler(uint32_t response, ResponseMessage* m) {
  std::string line = std::to_string(m->message) + " " + Title(response);
  // The context is read as an int32_t for this message alone; for others it is not touched.
  if (m->message == kRespConditionChanged && m->context)
    line += " " + std::to_string(*static_cast<const int32_t*>(m->context));
  // The judging type is logged because it can differ from the response's own type.
  if (m->message == kRespJudge) line += " as " + std::to_string(m->type);
  g_log->push_back(line);
  return 1;
}

// The log pointer is set before the handlers go in, and the destructor takes them out before
// clearing it, so no handler runs without a log.
struct Logged {
  explicit Logged(std::initializer_list<uint32_t> types) {
    g_log = &log;
    for (uint32_t t : types) SetResponseHandler(t, LoggingHandler);
  }
  ~Logged() {
    ResetResponseHandlers();
    g_log = nullptr;
  }
  Strings log;
};

// Titles come in the order of the engine's walk, which the restore tests depend on. The callback
// answers 1 to let the walk go on to the next response.
Strings PerpetualTitles() {
  Strings titles;
  ActivePerpetualForEach(
      [](uint32_t response, void* context) -> int32_t {
        static_cast<Strings*>(context)->push_back(Title(response));
        return 1;
      },
      &titles);
  return titles;
}

// Two interactions whose perpetual responses stay active, then one that waits.
struct PerpetualPiece {
  EngineRig rig;
  PerpetualPiece() {
    q7test::PieceBuilder& b = rig.Builder();
    const uint16_t root = b.Root(kNodeMap);
    const uint16_t p1 = b.Interaction(root, "P1");
    b.BranchedResponse(p1, "A1", kResponseKey, kBranchReturn, true);
    b.BranchedResponse(p1, "A2", kResponseKey, kBranchReturn, true);
    const uint16_t p2 = b.Interaction(root, "P2");
    b.BranchedResponse(p2, "B1", kResponseKey, kBranchReturn, true);
    const uint16_t w = b.Interaction(root, "W");
    b.BranchedResponse(w, "K", kResponseKey, kBranchExit);
  }
  // Pumps past "P1" and "P2" to "W". The set is then B1, A1, A2: the later interaction's response
  // first, and those of one interaction in the order they were built.
  bool Run() {
    if (rig.Open()) return false;
    return rig.Pump([&] { return rig.StepState() == kStepWaiting && rig.Current() == rig.Icon("W"); });
  }
};

// The message holds a pointer to the caller's block, not a copy, so the block must outlive its
// use.
ModuleStateMessage Restore(uint8_t* block, uint16_t size) {
  ModuleStateMessage m;
  m.message = kModuleStateRestore;
  m.block = block;
  m.blockSize = size;
  return m;
}

TEST(Responses, SavedSetComesBackInItsOrder) {
  PerpetualPiece piece;
  ASSERT_TRUE(piece.Run());
  uint8_t block[6] = {};
  ModuleStateMessage save;
  save.message = kModuleStateSave;
  save.block = block;
  save.blockSize = sizeof block;
  ASSERT_EQ(ResponsesStateHandler(&save), 0);
  ModuleStateMessage end;
  end.message = kModuleStateEnd;
  // Emptying the set first means that the titles found below can come only from the restore.
  ResponsesStateHandler(&end);
  EXPECT_EQ(ActivePerpetualCount(), 0);
  ModuleStateMessage restore = Restore(block, sizeof block);
  ASSERT_EQ(ResponsesStateHandler(&restore), 0);
  EXPECT_EQ(PerpetualTitles(), (Strings{"B1", "A1", "A2"}));
  // And an empty set.
  DeactivatePerpetualsWithin(MakeNodeId(EngineRig::kFile, 1));
  ASSERT_EQ(ResponsesStateHandler(&save), 0);
  ResponsesStateHandler(&end);
  restore = Restore(block, sizeof block);
  EXPECT_EQ(ResponsesStateHandler(&restore), 0);
  EXPECT_EQ(ActivePerpetualCount(), 0);
}

// The saved set is read from the learner's records file, which anyone can write: whatever does not
// name responses of the piece, each once, is refused and the set is left as it was.
TEST(Responses, RestoreRefusesASetThatDoesNotFitThePiece) {
  PerpetualPiece piece;
  ASSERT_TRUE(piece.Run());
  // The saved record names responses by their 16-bit node index, not by the full icon id.
  const auto index = [&](const char* title) { return NodeIndex(piece.rig.Icon(title)); };
  struct Case {
    const char* name;
    uint16_t blockSize;
    std::vector<uint16_t> set;  // the record's u16 entries
    bool oddByte;
    int32_t result;
  };
  // The accepted case comes last, so each refused one is compared with the set as the run left it:
  // B1, A1, A2. The first case names a valid response and fails on its block size of 8 alone.
  const Case kCases[] = {
      {"a block of another size", 8, {index("A1")}, false, kErrRunStateMismatch},
      {"a record of odd length", 6, {index("A1")}, true, kErrRunStateMismatch},
      {"a record of one byte", 6, {}, true, kErrRunStateMismatch},
      {"an icon that is not a response", 6, {index("W")}, false, kErrRunStateMismatch},
      {"the root", 6, {1}, false, kErrRunStateMismatch},
      {"an index past the piece", 6, {4000}, false, kErrRunStateMismatch},
      {"a response twice", 6, {index("A1"), index("A1")}, false, kErrRunStateMismatch},
      {"two responses", 6, {index("A2"), index("B1")}, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Two bytes an entry and perhaps one over: one entry with oddByte gives 3 bytes, no entry with
    // oddByte gives 1.
    std::vector<uint8_t> bytes(c.set.size() * 2 + (c.oddByte ? 1 : 0));
    for (size_t i = 0; i < c.set.size(); ++i) StoreU16LE(bytes.data() + 2 * i, c.set[i]);
    const uint16_t record = NewUserRecordId();
    ASSERT_EQ(StoreUserRecordBytes(record, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
    // Eight bytes, so the case that claims a block of 8 stays within the array. The record's
    // number sits at offset 4.
    uint8_t block[8] = {};
    StoreU16LE(block + 4, record);
    const Strings before = PerpetualTitles();
    ModuleStateMessage m = Restore(block, c.blockSize);
    EXPECT_EQ(ResponsesStateHandler(&m), c.result);
    if (c.result)
      EXPECT_EQ(PerpetualTitles(), before);
    else
      EXPECT_EQ(PerpetualTitles(), (Strings{"A2", "B1"}));
  }
}

TEST(Responses, RestoreWithoutTheRecordFails) {
  PerpetualPiece piece;
  ASSERT_TRUE(piece.Run());
  uint8_t block[6] = {};
  // No record was stored under this number. That gets another error than a record whose contents
  // do not fit.
  StoreU16LE(block + 4, 30000);
  ModuleStateMessage m = Restore(block, sizeof block);
  EXPECT_EQ(ResponsesStateHandler(&m), kErrNoRunState) << "a missing record: the opening starts afresh";
}

// A perpetual response lies inside the icons that hold it; leaving any of them deactivates it.
TEST(Responses, DeactivatePerpetualsWithinTakesOnlyTheSubtree) {
  PerpetualPiece piece;
  Logged logged({kResponseKey});
  ASSERT_TRUE(piece.Run());
  // Drops the messages of the run, leaving those of the deactivation.
  logged.log.clear();
  DeactivatePerpetualsWithin(piece.rig.Icon("P1"));
  EXPECT_EQ(logged.log, (Strings{"1 A1", "1 A2"}));
  EXPECT_EQ(PerpetualTitles(), (Strings{"B1"}));
  DeactivatePerpetualsWithin(MakeNodeId(EngineRig::kFile, 1));
  EXPECT_EQ(PerpetualTitles(), Strings{});
}

TEST(Responses, TriggerKindTwoTurnsPropertiesIntoMessages) {
  PerpetualPiece piece;
  Logged logged({kResponseKey});
  ASSERT_TRUE(piece.Run());
  logged.log.clear();
  const uint32_t k = piece.rig.Icon("K");
  struct Case {
    int16_t property;
    int32_t value;
  };
  // Seven changes give six messages. Active-if 1 and 0 become 4 and 5; a condition of 7 is carried
  // as 1 and 0 as 0; the two area properties give 15 each; property 1001 gives none.
  for (const Case& c : {Case{kPropActiveIf, 1}, Case{kPropActiveIf, 0}, Case{kPropCondition, 7},
                        Case{kPropCondition, 0}, Case{kPropAreaLeft, 3}, Case{kPropAreaHeight, 3}, Case{1001, 1}}) {
    Value v{};
    SetValueInteger(c.value, &v);
    ResponseTriggerHandler(k, c.property, &v);
  }
  EXPECT_EQ(logged.log, (Strings{"4 K", "5 K", "16 K 1", "16 K 0", "15 K", "15 K"}));
}

// Message 6 goes to the handler of the judging type it carries, every other message to the response's
// own type; a type without a handler answers 1 and leaves the message alone.
TEST(Responses, SendChoosesTheHandler) {
  PerpetualPiece piece;
  Logged logged({kResponseKey});
  ASSERT_TRUE(piece.Run());
  logged.log.clear();
  const uint32_t k = piece.rig.Icon("K");
  ActionRecord action;
  ClearActionRecord(&action);
  ResponseMessage judge;
  judge.message = kRespJudge;
  judge.type = kResponseKey;
  judge.action = &action;
  // Leaves the button type with no handler, so the second judge message below has nowhere to go.
  SetResponseHandler(kResponseButton, nullptr);
  EXPECT_EQ(SendResponseMessage(k, &judge), 1);
  judge.type = kResponseButton;
  // A value no handler sets here, so finding it again shows that the message was not written to.
  judge.result = 77;
  EXPECT_EQ(SendResponseMessage(k, &judge), 1);
  EXPECT_EQ(judge.result, 77u);
  ResponseMessage show;
  show.message = kRespShowDisplay;
  SendResponseMessage(k, &show);
  // Three messages were sent and two logged: the judge message for the button type is missing,
  // though K is itself a key response.
  EXPECT_EQ(logged.log, (Strings{"6 K as 6", "17 K"}));
  EXPECT_EQ(show.interaction, piece.rig.Icon("W")) << "word 1 is filled with the parent";
}

}  // namespace
