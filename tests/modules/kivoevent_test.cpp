// Kivo events: the criteria test over property bytes and its byte-order swap; on the engine rig, posting
// (dropped, queued, full), argument names, delivery to the waiting Interaction's Event response and its
// branch, the two kinds of criteria, replies through the sender table, the queue's functions, and the saved
// set of active responses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "base/set.h"
#include "engine/exjudge.h"
#include "engine/kernel.h"
#include "engine/laterlinks.h"
#include "engine/resplinks.h"
#include "expr/eval.h"
#include "expr/evlist.h"
#include "expr/symdict.h"
#include "expr/var.h"
#include "modules/kivoevent.h"
#include "tests/support/engine_rig.h"
#include "tests/support/event_sender_fake.h"
#include "tests/support/services_fake.h"

namespace {

using eventfake::Criterion;
using eventfake::CriteriaBytes;
using q7test::EngineRig;

// ---- The criteria over bytes.

TEST(EventCriteria, ByNameAndByIcon) {
  // The three senders cover separate rules: two listed events, no events at all, and a list whose
  // first entry is empty and must not hide the one after it.
  const auto byName = CriteriaBytes({{"Kivo tester", 0, {"ping", "Pong"}}, {"Kivo mute", 0, {}},
                                     {"Kivo spacer", 0, {"", "late"}}},
                                    false);
  const auto byIcon = CriteriaBytes({{"", 40, {"boom"}}, {"", 41, {}}}, true);
  // The icon criteria hold bare icon numbers such as 40, so the world passed with the call decides
  // which full node id matches.
  const uint16_t world = 3;
  const struct {
    const char* what;
    bool icon;
    const char* sender;
    uint32_t senderIcon;
    const char* event;
    int32_t accepts;
  } cases[] = {
      {"a listed event of a listed sender", false, "Kivo tester", 0, "ping", 1},
      {"names compare without case", false, "KIVO TESTER", 0, "PONG", 1},
      {"an event not listed", false, "Kivo tester", 0, "other", 0},
      {"a sender not listed", false, "Kivo other", 0, "ping", 0},
      {"a sender without events accepts none", false, "Kivo mute", 0, "ping", 0},
      {"an empty event name accepts the sender", false, "Kivo mute", 0, "", 1},
      {"an empty entry is skipped", false, "Kivo spacer", 0, "late", 1},
      {"by icon in the current world", true, "", MakeNodeId(world, 40), "boom", 1},
      {"an icon of another world", true, "", MakeNodeId(world + 1, 40), "boom", 0},
      {"an icon without events", true, "", MakeNodeId(world, 41), "boom", 0},
  };
  for (const auto& c : cases) {
    const auto& bytes = c.icon ? byIcon : byName;
    EXPECT_EQ(EventCriteriaAcceptBytes(bytes.data(), static_cast<uint32_t>(bytes.size()), c.icon, world, c.sender,
                                       c.senderIcon, c.event),
              c.accepts)
        << c.what;
  }
  // A block cut anywhere matches nothing past the cut and reads nothing beyond it.
  for (uint32_t n = 0; n < byName.size(); ++n) {
    // The copy holds exactly n bytes, so a read past the cut would leave the vector instead of
    // landing in the rest of the block.
    std::vector<uint8_t> cut(byName.begin(), byName.begin() + n);
    // Only the terminator may be missing for the last entry to count.
    const int32_t whole = n + 2 >= byName.size() ? 1 : 0;
    // "late" is the last string in the block, so cutting one or two bytes still matches, while a
    // cut of three or more must give 0.
    EXPECT_EQ(EventCriteriaAcceptBytes(cut.data(), n, false, world, "Kivo spacer", 0, "late"), whole) << n;
  }
}

TEST(EventCriteria, TheSwapConvertsBothLevelsAndTheIcons) {
  for (const bool icon : {false, true}) {
    SCOPED_TRACE(icon ? "78" : "77");
    const std::vector<Criterion> senders = {{"Kivo a", 0x1234, {"one", "three"}}, {"Kivo bc", 0x0102, {}}};
    const auto little = CriteriaBytes(senders, icon, false);
    const auto big = CriteriaBytes(senders, icon, true);
    const uint16_t tag = icon ? kPropEventSendersByIcon : kPropEventSendersByName;
    // The swap works in place, so each direction gets a copy and the originals stay usable as the
    // expected results.
    auto in = big;
    SwapEventResponseData(tag, in.data(), static_cast<int32_t>(in.size()), 1, tag);
    EXPECT_EQ(in, little) << "coming in";
    auto out = little;
    SwapEventResponseData(tag, out.data(), static_cast<int32_t>(out.size()), 0, tag);
    EXPECT_EQ(out, big) << "going out";
  }
  // A bad item stops the swap there: nothing past the block is touched.
  auto bad = CriteriaBytes({{"Kivo a", 0, {"one"}}}, false, true);
  // Stored low byte first, 0xFF00 lies in memory as 00 FF, which a big-endian read takes as 255.
  StoreU16LE(bad.data() + 2, 0xFF00);  // a big-endian length of 255 in a shorter block
  std::vector<uint8_t> padded = bad;
  // Eight guard bytes follow the block, but the swap is told only the block's own size; a changed
  // 0xEE means it followed the bad length out of the block.
  padded.resize(bad.size() + 8, 0xEE);
  SwapEventResponseData(77, padded.data(), static_cast<int32_t>(bad.size()), 1, 77);
  EXPECT_EQ(std::vector<uint8_t>(padded.begin() + bad.size(), padded.end()), std::vector<uint8_t>(8, 0xEE));
}

// ---- On the engine rig.

class KivoEvents : public ::testing::Test {
 protected:
  // The piece is one Interaction with two event responses. Each branch sets x to its own number
  // and then exits to After, which sets y, so tests wait for y to become 1 and read x to learn
  // which response took the event.
  void SetUp() override {
    InstallKivoEventServices();
    rig_.Variable("x");
    rig_.Variable("y");
    q7test::PieceBuilder& b = rig_.Builder();
    const uint16_t root = b.Root(kNodeMap);
    const uint16_t q = b.Interaction(root, "Q");
    const uint16_t byName = b.BranchedResponse(q, "ByName", kResponseEvent, kBranchExit);
    rig_.CalcIcon(byName, "Got", "x := 1");
    b.SetProp(byName, kPropEventSendersByName,
              CriteriaBytes({{"Kivo tester", 0, {"ping"}}, {"Kivo mute", 0, {}}}, false));
    const uint16_t byIcon = b.BranchedResponse(q, "ByIcon", kResponseEvent, kBranchExit);
    rig_.CalcIcon(byIcon, "Boom", "x := 2");
    b.SetProp(byIcon, kPropEventSendersByIcon, CriteriaBytes({{"", 40, {"boom"}}}, true));
    rig_.CalcIcon(root, "After", "y := 1");
  }
  // Freeing the events here releases their senders while the fixture's sender members still exist.
  // The call table is reset because some tests replace KernelIdle or Judge in it, and those must
  // not carry into the next test.
  void TearDown() override {
    FreeKivoEvents();
    ResetKivoEventCalls();
  }
  // Opening alone activates no event response. Only when the Interaction is waiting are both in
  // the active set, and a post made earlier would be dropped.
  void OpenAndWait() {
    ASSERT_EQ(rig_.Open(), 0);
    ASSERT_TRUE(rig_.Pump([&] { return rig_.StepState() == kStepWaiting && rig_.Current() == rig_.Icon("Q"); }));
  }
  static uint32_t Sym(const char* text) { return InternSymbol(text, 0); }
  // A negative reply means that no reply is asked for, so reference 0 could still be posted as a
  // real one. An icon of 0 stands for a sender without an icon.
  QelResult Post(eventfake::Sender* sender, const char* event, std::vector<int32_t> args, uint32_t icon = 0,
                 int32_t reply = -1) {
    std::vector<QelValue> values;
    for (int32_t a : args) values.push_back(QelValue{1, static_cast<uint32_t>(a)});
    return PostKivoEvent(Sym(event), sender, values.data(), static_cast<int32_t>(values.size()),
                         reply < 0 ? 0 : static_cast<uint32_t>(reply), reply >= 0, icon);
  }
  // Gives -1 when the queue value is not a list, so a queue that was never made or was flushed
  // differs from one that was emptied by delivery, which gives 0.
  static int32_t QueueLength() {
    Value q;
    GetEventQueueValue(&q);
    const int32_t n = ValueType(&q) == kValueList ? ObjectElementCount(&q) : -1;
    FreeValue(&q);
    return n;
  }
  // The queued event at a position (a copy).
  static Value Queued(int32_t position) {
    // Positions count from 1. The result stays usable after the list value is freed, and the
    // caller must free it.
    Value q, e;
    GetEventQueueValue(&q);
    ClearValue(&e);
    ListGetAt(&q, position, &e);
    FreeValue(&q);
    return e;
  }
  // Values are compared as text, so a symbol reads as "#ping" and an integer as its digits. A
  // missing key gives "(none)", which keeps it apart from a property holding an empty string.
  static std::string Property(const Value& event, const char* key) {
    Value k, v;
    SetValueSymbol(InternSymbol(key, 0), &k);
    if (PropListGet(&event, &k, &v) != 0) return "(none)";
    ConvertValue(&v, kValueString);
    // Text that is present gets locked twice by this expression, once for the test and once for
    // the copy, hence the two unlocks that follow.
    std::string s = LockValueText(&v) ? LockValueText(&v) : "";
    UnlockValueText(&v);
    UnlockValueText(&v);
    FreeValue(&v);
    return s;
  }

  // Both service scopes are declared ahead of the rig, so they are constructed before it and
  // destroyed after it.
  ScopedServices<ResponseLinks> links_{ResponseLink()};
  ScopedServices<LaterLinks> later_{Later()};
  EngineRig rig_;
  // Senders outlive the events, which hold them until they are freed.
  eventfake::Sender tester_{"tester", "-- events of the tester\nping integer count, integer what\nboom\n"};
  // This sender's event line is in the third text, and the argument name "size" is found there
  // when it posts with an icon id.
  eventfake::Sender sprite_{"mover", "", "boom integer size\n"};
  eventfake::Sender silent_{"silent", ""};
  eventfake::Sender other_{"other", "ping integer count\n"};
};

TEST_F(KivoEvents, AnEventPostedInAHostCallIsTakenOnALaterStep) {
  OpenAndWait();
  const MemHandle active = ActiveEventResponses();
  ASSERT_NE(active, 0u);
  EXPECT_EQ(LongSetItemAt(active, 1), rig_.Icon("ByIcon")) << "the latest activated comes first";
  EXPECT_EQ(LongSetItemAt(active, 2), rig_.Icon("ByName"));

  ASSERT_EQ(Post(&tester_, "ping", {5, 6, 7}), kQelOk);
  EXPECT_EQ(QueueLength(), 1);
  EXPECT_EQ(rig_.Var("x"), "0") << "never delivered inside the post";
  // Delivery needs engine steps, which the post does not make; the pump runs them until the branch
  // has left the Interaction.
  ASSERT_TRUE(rig_.Pump([&] { return rig_.Var("y") == "1"; }));
  EXPECT_EQ(rig_.Var("x"), "1");
  EXPECT_EQ(QueueLength(), 0);

  Value last;
  // One match is recorded under several ids: the response that took the event, the Interaction
  // above it and icon 0 of the file. The response that did not match keeps no event.
  GetEventLastMatched(rig_.Icon("ByName"), &last);
  EXPECT_EQ(Property(last, "__EventName"), "#ping");
  EXPECT_EQ(Property(last, "__SenderKivoName"), "Kivo tester");
  EXPECT_EQ(Property(last, "__NumArgs"), "3");
  EXPECT_EQ(Property(last, "count"), "5");
  EXPECT_EQ(Property(last, "what"), "6");
  EXPECT_EQ(Property(last, "arg2"), "7");
  EXPECT_EQ(Property(last, "__ReplyRefcon"), "(none)");
  EXPECT_EQ(Property(last, "__SenderIconId"), "(none)");
  FreeValue(&last);
  Value global;
  GetEventLastMatched(MakeNodeId(EngineRig::kFile, 0), &global);
  EXPECT_EQ(Property(global, "count"), "5");
  FreeValue(&global);
  Value parent;
  GetEventLastMatched(rig_.Icon("Q"), &parent);
  EXPECT_EQ(Property(parent, "count"), "5");
  FreeValue(&parent);
  Value other;
  GetEventLastMatched(rig_.Icon("ByIcon"), &other);
  EXPECT_EQ(Property(other, "count"), "(none)");
  FreeValue(&other);
}

TEST_F(KivoEvents, ASpriteSendersEventGoesByItsIcon) {
  OpenAndWait();
  // ByName lists this sender but not boom, so only the icon criteria can accept the event, and x
  // becomes 2.
  ASSERT_EQ(Post(&tester_, "boom", {}, MakeNodeId(EngineRig::kFile, 40)), kQelOk);
  ASSERT_TRUE(rig_.Pump([&] { return rig_.Var("y") == "1"; }));
  EXPECT_EQ(rig_.Var("x"), "2");
}

TEST_F(KivoEvents, PostsAreDroppedUntilAResponseIsActiveUnlessSuspended) {
  ASSERT_EQ(rig_.Open(), 0);
  EXPECT_EQ(ActiveEventResponses(), 0u);
  // A dropped post still returns kQelOk, so the sender can't tell from the result; only the queue
  // shows it.
  EXPECT_EQ(Post(&tester_, "ping", {1}), kQelOk);
  EXPECT_EQ(QueueLength(), -1) << "dropped: no queue was made";
  // While events are suspended a post is kept even though no response is active.
  SetVariableInteger(MakeNodeId(EngineRig::kFile, 1), kSysVarEventsSuspended, 0, 1);
  EXPECT_EQ(Post(&tester_, "ping", {1}), kQelOk);
  EXPECT_EQ(QueueLength(), 1);
  // The kernel is made to look idle so that suspension is the one thing left to hold the event
  // back.
  KivoEventCalls().KernelIdle = [] { return 1u; };
  EXPECT_EQ(KivoEventPending(), 0) << "suspended";
  // With 1 as the second argument the resume needs no response with the option; the later calls
  // pass 0 and depend on the response's attribute.
  ResumeKivoEvents(0, 1);
  EXPECT_EQ(KivoEventPending(), 1);

  // The response's own option decides whether it suspends and resumes.
  const uint32_t response = rig_.Icon("ByName");
  SuspendKivoEvents(response);
  EXPECT_EQ(EventsAreSuspended(), 0) << "without the option nothing changes";
  NodeSetAttr(response, kAttrSuspendEvents, 1);
  SuspendKivoEvents(response);
  EXPECT_EQ(EventsAreSuspended(), 1);
  ResumeKivoEvents(rig_.Icon("ByIcon"), 0);
  EXPECT_EQ(EventsAreSuspended(), 1) << "another response without the option does not resume";
  ResumeKivoEvents(response, 0);
  EXPECT_EQ(EventsAreSuspended(), 0);
}

TEST_F(KivoEvents, TheHundredAndFirstEventFailsUntilOneIsDelivered) {
  ASSERT_EQ(rig_.Open(), 0);
  // Adding the response directly lets posts be queued without pumping the engine, so nothing is
  // delivered while the queue fills.
  AddActiveEventResponse(rig_.Icon("ByName"));
  AddActiveEventResponse(rig_.Icon("ByName"));
  EXPECT_EQ(SetCount(ActiveEventResponses()), 1) << "an id is never in the set twice";
  for (int i = 0; i < kKivoEventQueueMax; ++i) ASSERT_EQ(Post(&tester_, "ping", {i}), kQelOk) << i;
  EXPECT_EQ(Post(&tester_, "ping", {100}), kQelOutOfMemory);
  EXPECT_EQ(QueueLength(), kKivoEventQueueMax);
  KivoEventCalls().KernelIdle = [] { return 1u; };
  // Judge refuses the event, yet processing removes it, which makes room for one more post.
  KivoEventCalls().Judge = [](const Value*) { return 0u; };
  EXPECT_EQ(ProcessKivoEventQueue(), 0u);  // taken though nothing took it
  EXPECT_EQ(QueueLength(), kKivoEventQueueMax - 1);
  EXPECT_EQ(Post(&tester_, "ping", {101}), kQelOk);
  // Event 0 was the one taken, so the front now holds count 1: the queue runs first in, first out.
  Value first = Queued(1);
  EXPECT_EQ(Property(first, "count"), "1");
  FreeValue(&first);
  FlushEventQueue(0, nullptr);
  EXPECT_EQ(QueueLength(), -1) << "EventQueue reads empty after a flush";
}

TEST_F(KivoEvents, ArgumentNamesComeFromTheSendersTableOnce) {
  ASSERT_EQ(rig_.Open(), 0);
  AddActiveEventResponse(rig_.Icon("ByName"));
  eventfake::Sender& sprite = sprite_;
  eventfake::Sender& silent = silent_;
  // Without a table the arguments still arrive, under numbered names alone, so the 9 posted below
  // is arg0.
  silent.failTable = true;
  ASSERT_EQ(Post(&tester_, "ping", {1, 2, 3}), kQelOk);
  ASSERT_EQ(Post(&tester_, "ping", {4, 5, 6}), kQelOk);
  ASSERT_EQ(Post(&sprite, "boom", {7, 8}, MakeNodeId(1, 40), 42), kQelOk);
  ASSERT_EQ(Post(&silent, "ping", {9}), kQelOk);
  // A post without a sender is accepted too; its event has an empty sender name and sender id 0.
  ASSERT_EQ(Post(nullptr, "ping", {}), kQelOk);
  EXPECT_EQ(tester_.tableRequests, 1) << "the names are cached for the run";
  // Numbered names keep the argument's own position: boom's 7 is size and its 8 is arg1, not arg0.
  // The icon id 65576 is world 1 times 65536 plus icon 40.
  const struct {
    int32_t position;
    const char* key;
    const char* value;
  } cases[] = {{1, "count", "1"}, {1, "what", "2"},   {1, "arg2", "3"},          {2, "count", "4"},
               {3, "size", "7"},  {3, "arg1", "8"},   {3, "__SenderIconId", "65576"}, {3, "__ReplyRefcon", "42"},
               {4, "arg0", "9"},  {5, "__NumArgs", "0"}, {5, "__SenderKivoName", ""},   {5, "__Sender", "0"},
               {5, "arg0", "(none)"}};
  for (const auto& c : cases) {
    Value e = Queued(c.position);
    EXPECT_EQ(Property(e, c.key), c.value) << c.position << " " << c.key;
    FreeValue(&e);
  }
}

TEST_F(KivoEvents, TwoSendersOfOneEventAreTestedApart) {
  ASSERT_EQ(rig_.Open(), 0);
  AddActiveEventResponse(rig_.Icon("ByName"));
  eventfake::Sender& other = other_;
  // The event name and argument are the same in all three posts, and the other sender's stands
  // between the tester's two. An answer remembered for the event name alone would be wrong for at
  // least one of them.
  ASSERT_EQ(Post(&tester_, "ping", {1}), kQelOk);
  ASSERT_EQ(Post(&other, "ping", {1}), kQelOk);
  ASSERT_EQ(Post(&tester_, "ping", {1}), kQelOk);
  const uint32_t response = rig_.Icon("ByName");
  const uint32_t expected[] = {response, 0, response};
  for (int32_t i = 0; i < 3; ++i) {
    Value e = Queued(i + 1);
    EXPECT_EQ(MatchEventResponse(&e, response), expected[i]) << i;
    EXPECT_EQ(MatchEventResponse(&e, rig_.Icon("ByIcon")), 0u) << i;
    FreeValue(&e);
  }
}

// The first accepting response is remembered for the run: every change of the active set must show.
TEST_F(KivoEvents, TheFirstAcceptingResponseFollowsTheActiveSet) {
  ASSERT_EQ(rig_.Open(), 0);
  const uint32_t byName = rig_.Icon("ByName"), byIcon = rig_.Icon("ByIcon");
  AddActiveEventResponse(byName);
  ASSERT_EQ(Post(&tester_, "ping", {1}), kQelOk);
  Value e = Queued(1);
  // Builds the saved form of an active set: a 32-bit little-endian count, then four bytes for each
  // id. One id therefore takes 8 bytes and two take 12, the sizes passed to the restores below.
  auto block = [](std::vector<uint32_t> ids) {
    std::vector<uint8_t> b(4 + 4 * ids.size());
    StoreU32LE(b.data(), static_cast<uint32_t>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i) StoreU32LE(b.data() + 4 + 4 * i, ids[i]);
    return b;
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    uint32_t first;
  };
  // The steps run in order on one active set, each starting from what the last one left, so they
  // can't be rearranged freely.
  const Step steps[] = {
      {"only the response by name", [] {}, byName},
      {"a response that refuses goes first", [&] { AddActiveEventResponse(byIcon); }, byName},
      {"the accepting one removed", [&] { RemoveActiveEventResponse(byName); }, 0},
      {"added back", [&] { AddActiveEventResponse(byName); }, byName},
      {"restored without it", [&] { ASSERT_EQ(RestoreActiveEventResponses(block({byIcon}).data(), 8), 1); }, 0},
      {"restored with it", [&] { ASSERT_EQ(RestoreActiveEventResponses(block({byIcon, byName}).data(), 12), 1); },
       byName},
      {"a reset empties the set", [] { ResetKivoEvents(); }, 0},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(FirstAcceptingResponse(&e), step.first) << step.what;
    // The second question comes with no change in between, so a remembered answer must equal the
    // one just worked out.
    EXPECT_EQ(FirstAcceptingResponse(&e), step.first) << step.what << ", asked again";
  }
  FreeValue(&e);
}

TEST_F(KivoEvents, RepliesReachOnlyALiveSender) {
  ASSERT_EQ(rig_.Open(), 0);
  AddActiveEventResponse(rig_.Icon("ByName"));
  ASSERT_EQ(Post(&tester_, "ping", {1}, 0, 42), kQelOk);
  EXPECT_EQ(tester_.refs, 2) << "the sender table holds the sender";
  // A reply takes the event first and the value second. The event name, the sender and the
  // reference 42 all come from the event itself.
  Value argv[2];
  argv[0] = Queued(1);
  SetValueInteger(9, &argv[1]);
  EXPECT_EQ(SendEventReply(2, argv), 0);
  ASSERT_EQ(tester_.replies.size(), 1u);
  EXPECT_EQ(tester_.replies[0].event, Sym("ping"));
  EXPECT_EQ(tester_.replies[0].value.data, 9u);
  EXPECT_EQ(tester_.replies[0].reference, 42u);

  // A forged sender id calls nothing (the queued event is the same object: its id is put back).
  const int32_t real = std::stoi(Property(argv[0], "__Sender"));
  Value k, v;
  SetValueSymbol(InternSymbol("__Sender", 0), &k);
  // The real id comes last: it restores the shared event and makes the second reply, after the
  // first one above, while the three wrong ids add none.
  for (int32_t id : {real + 1, real + 1000, -1, real}) {
    SetValueInteger(id, &v);
    PropListSet(&argv[0], &k, &v);
    SendEventReply(2, argv);
  }
  EXPECT_EQ(tester_.replies.size(), 2u) << "only the real id replied";
  tester_.replies.clear();
  FreeValue(&argv[0]);

  // After the events are freed the sender is released and its old id names nothing.
  argv[0] = Queued(1);
  FreeKivoEvents();
  EXPECT_EQ(tester_.refs, 1);
  SendEventReply(2, argv);
  EXPECT_EQ(tester_.replies.size(), 0u);
  ClearEventSender(&argv[0]);
  EXPECT_EQ(Property(argv[0], "__Sender"), "0");
  FreeValue(&argv[0]);
}

TEST_F(KivoEvents, TheActiveSetRoundTrip) {
  ASSERT_EQ(rig_.Open(), 0);
  MemHandle h = 0;
  int32_t size = -1;
  // Saving an empty set succeeds with no handle and size 0, so there is nothing to free.
  EXPECT_EQ(SaveActiveEventResponses(&h, &size), 1);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(size, 0);
  AddActiveEventResponse(11);
  AddActiveEventResponse(22);
  AddActiveEventResponse(33);
  ASSERT_EQ(SaveActiveEventResponses(&h, &size), 1);
  // A count of four bytes plus three ids of four bytes each makes 16.
  EXPECT_EQ(size, 16);
  // Each end of the range locks the block once, so it is unlocked twice before the handle, which
  // the caller owns, is freed.
  std::vector<uint8_t> saved(static_cast<const uint8_t*>(MemLock(h)), static_cast<const uint8_t*>(MemLock(h)) + size);
  MemUnlock(h);
  MemUnlock(h);
  MemFree(h);
  ResetKivoEvents();
  EXPECT_EQ(ActiveEventResponses(), 0u);
  ASSERT_EQ(RestoreActiveEventResponses(saved.data(), size), 1);
  // The latest added comes first, and the order survives the save and restore.
  const uint32_t order[] = {33, 22, 11};
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(LongSetItemAt(ActiveEventResponses(), i + 1), order[i]);
  // A set whose count does not fit its bytes restores as none.
  for (int32_t cut : {15, 3, 0}) {
    EXPECT_EQ(RestoreActiveEventResponses(saved.data(), cut), 0) << cut;
    EXPECT_EQ(ActiveEventResponses(), 0u) << cut;
  }
  // The count now claims 255 ids, which would need 4 + 255 * 4 = 1024 bytes where only 16 are
  // given.
  saved[0] = 0xFF;
  EXPECT_EQ(RestoreActiveEventResponses(saved.data(), size), 0);
}

}  // namespace
