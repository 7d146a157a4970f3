// BackDoor 12 on the engine rig: the catalogue of sprite and class senders, their names and events, adding
// and removing criteria in properties 77 and 78 and testing them, activation and the suspend option, and
// the class senders released with the senders cache.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/mem32_w.h"
#include "base/node.h"
#include "base/set.h"
#include "engine/exjudge.h"
#include "engine/laterlinks.h"
#include "engine/resplinks.h"
#include "expr/eval.h"
#include "modules/eventsender.h"
#include "modules/kivoevent.h"
#include "modules/scriptmsg.h"
#include "tests/support/engine_rig.h"
#include "tests/support/event_sender_fake.h"
#include "tests/support/services_fake.h"

namespace {

using eventfake::CriteriaBytes;
using q7test::EngineRig;

// The fakes below answer from this one object: sprite senders keyed by icon number, and a single
// class sender. The two identifiers are members because FakeEnum passes their addresses on, so
// they must stay in place while an enumeration runs.
struct Catalogue {
  std::map<uint32_t, eventfake::Sender*> sprites;
  eventfake::Sender* classSender = nullptr;
  QelGuid senderIid = qelid::kEventSender;
  QelGuid otherIid = qelid::kScripting;
};
// The fakes are plain functions with no pointer to the fixture, so they reach its catalogue
// through this global. It is valid only between SetUp and TearDown.
Catalogue* g_catalogue = nullptr;

// Plays an enumeration of two classes by calling step twice with the caller's context. Only the
// second class offers the event sender interface, so a listing that failed to filter on the
// interface would count 4 senders instead of 3.
QelResult FakeEnum(QelResult (*step)(QelDict*, const char*, uint32_t, uint32_t, uint32_t, QelDict*, QelDict*,
                                     const QelGuid*, const QelGuid*, void*),
                   void* context) {
  QelGuid cls{};
  step(nullptr, "", 0, 0, 0, nullptr, reinterpret_cast<QelDict*>(&g_catalogue->otherIid), &cls, &g_catalogue->otherIid,
       context);
  // The address of the catalogue serves as a non-null token for the class; the fakes do not read
  // through it. This step's result becomes the result of the enumeration, while that of the first
  // is dropped.
  return step(nullptr, "", 0, 0, 0, nullptr, reinterpret_cast<QelDict*>(g_catalogue), &cls, &g_catalogue->senderIid,
              context);
}
QelResult FakeClassSender(QelDict*, void** out) {
  *out = g_catalogue->classSender;
  // The caller receives a reference of its own and has to release it. The cache test at the end
  // measures exactly this count.
  QelAddRef(*out);
  return kQelOk;
}
QelResult FakeSpriteSender(uint32_t icon, void** out) {
  auto at = g_catalogue->sprites.find(icon);
  *out = at == g_catalogue->sprites.end() ? nullptr : at->second;
  // An icon without an entry gives an error and a null object. The untitled sprite takes this
  // path: it is listed, but has no name and no events.
  if (!*out) return kQelNoObject;
  QelAddRef(*out);
  return kQelOk;
}

class EventBackDoor : public ::testing::Test {
 protected:
  // Installs the services first, then puts the fakes in place of the sender calls, and only then
  // opens the piece. Icon numbers are asked for after opening, so the sprite map and response_ are
  // filled last.
  void SetUp() override {
    InstallKivoEventServices();
    InstallEventSenderServices();
    g_catalogue = &catalogue_;
    catalogue_.classSender = &clock_;
    EventSenderCalls() = EventSenderIo{FakeEnum, FakeClassSender, FakeSpriteSender};
    q7test::PieceBuilder& b = rig_.Builder();
    const uint16_t root = b.Root(kNodeMap);
    // A sprite counts as a sender when it has property 74, whatever its bytes. Two of the three
    // sprites have it, which with the class makes the 3 senders the tests expect.
    b.SetProp(b.Sprite(root, "Alpha"), 74, {1, 2});
    b.Sprite(root, "Bare");  // no asset data: no sender
    b.SetProp(b.Sprite(root, ""), 74, {3});
    const uint16_t q = b.Interaction(root, "Q");
    b.BranchedResponse(q, "R", kResponseEvent, kBranchExit);
    ASSERT_EQ(rig_.Open(), 0);
    // Only Alpha gets an object behind it. The untitled sprite is deliberately left out of the
    // map.
    catalogue_.sprites[rig_.Icon("Alpha")] = &alpha_;
    response_ = rig_.Icon("R");
  }
  // The events are freed while the fake calls and the catalogue are still set. The fake senders
  // are members of the fixture and outlive this call, so a reference still held can be given back
  // here.
  void TearDown() override {
    FreeKivoEvents();
    ResetEventSenderCalls();
    g_catalogue = nullptr;
  }
  // Wraps the integers as script values and calls the entry as a script would. The order is
  // operation, response, sender index, event index, then on or off; trailing ones may be omitted.
  // The result belongs to the caller.
  Value Op(std::vector<int32_t> args) {
    std::vector<Value> argv(args.size());
    for (size_t i = 0; i < args.size(); ++i) SetValueInteger(args[i], &argv[i]);
    Value result;
    ClearValue(&result);
    KivoEventBackDoor(&result, static_cast<int32_t>(argv.size()), argv.data());
    return result;
  }
  // A result of another type becomes -999, a number no test expects, so a wrong type shows up as a
  // failed comparison.
  int32_t IntOp(std::vector<int32_t> args) {
    Value r = Op(std::move(args));
    return ValueType(&r) == kValueInteger ? ValueInteger(&r) : -999;
  }
  // The text is copied before the value is unlocked and freed, since the pointer is good only
  // while locked. The marker for other types keeps a real empty string apart from a result that is
  // not a string.
  std::string TextOp(std::vector<int32_t> args) {
    Value r = Op(std::move(args));
    if (ValueType(&r) != kValueString) return "(not a text)";
    const char* t = LockValueText(&r);
    std::string s = t ? t : "";
    UnlockValueText(&r);
    FreeValue(&r);
    return s;
  }
  // Works on a copy of the property, which is why the handle is freed here. A missing property
  // gives an empty vector.
  std::vector<uint8_t> Property(uint16_t tag) {
    const MemHandle h = NodeGetPropCopy(response_, tag);
    if (!h) return {};
    const auto* p = static_cast<const uint8_t*>(MemLock(h));
    std::vector<uint8_t> bytes(p, p + MemSize(h));
    MemUnlock(h);
    MemFree(h);
    return bytes;
  }

  // Both service scopes are declared ahead of rig_, so they are constructed before the rig and
  // destroyed after it.
  ScopedServices<ResponseLinks> links_{ResponseLink()};
  ScopedServices<LaterLinks> later_{Later()};
  EngineRig rig_;
  Catalogue catalogue_;
  // Event lists hold one event a line: name, typed parameters, then an optional description after
  // "--". The line "hit integer x -- struck" is shown as "hit(x) -- struck", with the type word
  // dropped.
  eventfake::Sender alpha_{"alphaAsset", "", "hit integer x -- struck\nmiss\n"};
  eventfake::Sender clock_{"clock", "tick integer n -- every second\ntock\n"};
  uint32_t response_ = 0;
};

// Sprites come first and classes after them, so Alpha is 0, the untitled sprite 1 and the clock 2.
// Index 3 is one past the end and -1 lies before the start; both must answer with empty texts and
// no events.
TEST_F(EventBackDoor, TheCatalogueOfSendersAndTheirEvents) {
  EXPECT_EQ(IntOp({kEventOpCount}), 3) << "two sprites with asset data and the class";
  const struct {
    int32_t sender;
    const char* name;
    int32_t events;
    const char* first;
    const char* description;
  } cases[] = {
      {0, "Icon Alpha", 2, "hit", "hit(x) -- struck"},
      {1, "", 0, "", ""},  // untitled, and no asset object
      {2, "Kivo clock", 2, "tick", "tick(n) -- every second"},
      {3, "", 0, "", ""},
      {-1, "", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sender);
    EXPECT_EQ(TextOp({kEventOpSenderName, 0, c.sender}), c.name);
    EXPECT_EQ(IntOp({kEventOpEventCount, 0, c.sender}), c.events);
    EXPECT_EQ(TextOp({kEventOpEventName, 0, c.sender, 0}), c.first);
    EXPECT_EQ(TextOp({kEventOpEventDescription, 0, c.sender, 0}), c.description);
    // Event indexes are tried on both sides of the range for each sender, since a script can pass
    // any number.
    EXPECT_EQ(TextOp({kEventOpEventName, 0, c.sender, -1}), "");
    EXPECT_EQ(TextOp({kEventOpEventName, 0, c.sender, 5}), "");
  }
  EXPECT_EQ(TextOp({kEventOpEventName, 0, 2, 1}), "tock");
  // With no arguments the operation itself reads as 0, which is the count.
  EXPECT_EQ(IntOp({}), 3) << "missing arguments read as 0";
}

TEST_F(EventBackDoor, CriteriaAreAddedOnceAndRemovedWithTheirSender) {
  EXPECT_EQ(IntOp({kEventOpAccepts, static_cast<int32_t>(response_), 2, 0}), 0);
  EXPECT_EQ(IntOp({kEventOpSetCriterion, static_cast<int32_t>(response_), 2, 0, 1}), 0);
  // Setting the same criterion again must succeed without storing it twice; the property compared
  // next holds a single "tick".
  EXPECT_EQ(IntOp({kEventOpSetCriterion, static_cast<int32_t>(response_), 2, 0, 1}), 0);
  EXPECT_EQ(Property(kPropEventSendersByName), CriteriaBytes({{"Kivo clock", 0, {"tick"}}}, false));
  EXPECT_EQ(IntOp({kEventOpAccepts, static_cast<int32_t>(response_), 2, 0}), 1);
  // Acceptance is decided per event: the clock is now among the criteria, yet its "tock" is still
  // refused.
  EXPECT_EQ(IntOp({kEventOpAccepts, static_cast<int32_t>(response_), 2, 1}), 0);
  IntOp({kEventOpSetCriterion, static_cast<int32_t>(response_), 2, 1, 1});
  EXPECT_EQ(Property(kPropEventSendersByName), CriteriaBytes({{"Kivo clock", 0, {"tick", "tock"}}}, false));
  // A final argument of 0 removes one event. The other event of the same sender has to survive, as
  // the next two checks show.
  IntOp({kEventOpSetCriterion, static_cast<int32_t>(response_), 2, 0, 0});
  EXPECT_EQ(IntOp({kEventOpAccepts, static_cast<int32_t>(response_), 2, 0}), 0);
  EXPECT_EQ(IntOp({kEventOpAccepts, static_cast<int32_t>(response_), 2, 1}), 1);

  // A sprite sender goes into property 78 by its icon.
  IntOp({kEventOpSetCriterion, static_cast<int32_t>(response_), 0, 1, 1});
  // The criteria keep the icon in 16 bits, so the expected bytes are built from the narrowed
  // number and an empty name.
  const uint16_t alpha = static_cast<uint16_t>(rig_.Icon("Alpha"));
  EXPECT_EQ(Property(kPropEventSendersByIcon), CriteriaBytes({{"", alpha, {"miss"}}}, true));
  EXPECT_EQ(IntOp({kEventOpAccepts, static_cast<int32_t>(response_), 0, 1}), 1);

  // Event -1 removes the sender with all its events.
  IntOp({kEventOpSetCriterion, static_cast<int32_t>(response_), 2, -1, 0});
  EXPECT_EQ(Property(kPropEventSendersByName), CriteriaBytes({}, false));
  EXPECT_EQ(IntOp({kEventOpAccepts, static_cast<int32_t>(response_), 2, 1}), 0);
  // A sender index outside the catalogue changes nothing.
  IntOp({kEventOpSetCriterion, static_cast<int32_t>(response_), 7, 0, 1});
  EXPECT_EQ(Property(kPropEventSendersByName), CriteriaBytes({}, false));
  EXPECT_EQ(IntOp({kEventOpAccepts, static_cast<int32_t>(response_), 7, 0}), 0);
}

// Activation is kept in a set of response icons shared by all responses, while suspending is an
// attribute on the response's own node. Each is switched on and off and read back directly from
// where it is stored.
TEST_F(EventBackDoor, ActivationAndTheSuspendOption) {
  Value r = Op({kEventOpSetActive, static_cast<int32_t>(response_), 1});
  EXPECT_EQ(ValueType(&r), kValueString);
  // The set must exist before it can be searched, so the test stops here if activation did not
  // create it.
  ASSERT_NE(ActiveEventResponses(), 0u);
  EXPECT_EQ(LongSetContains(ActiveEventResponses(), response_), 1);
  Op({kEventOpSetActive, static_cast<int32_t>(response_), 0});
  EXPECT_EQ(LongSetContains(ActiveEventResponses(), response_), 0);
  Op({kEventOpSuspendOn, static_cast<int32_t>(response_)});
  EXPECT_EQ(NodeGetAttr(response_, kAttrSuspendEvents), 1u);
  Op({kEventOpSuspendOff, static_cast<int32_t>(response_)});
  EXPECT_EQ(NodeGetAttr(response_, kAttrSuspendEvents), 0u);
  EXPECT_EQ(TextOp({42}), "") << "an unknown operation gives an empty result";
}

TEST_F(EventBackDoor, ClassSendersAreReleasedWithTheCache) {
  // The count is taken as a baseline, so the checks measure only the references added from here
  // on.
  const int32_t refs = clock_.refs;
  EXPECT_EQ(TextOp({kEventOpSenderName, 0, 2}), "Kivo clock");
  EXPECT_EQ(clock_.refs, refs + 1) << "kept in the senders cache";
  EXPECT_EQ(IntOp({kEventOpEventCount, 0, 2}), 2);
  EXPECT_EQ(clock_.refs, refs + 1) << "obtained once";
  // Resetting gives back the cached reference, which returns the count to the baseline.
  ResetKivoEvents();
  EXPECT_EQ(clock_.refs, refs);
  EXPECT_EQ(alpha_.refs, 1) << "sprite senders are released after each use";
}

}  // namespace
