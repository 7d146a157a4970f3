// Host notifications on the virtual clock: idle-tick intervals, due times, broadcasts and clients that
// change the list from inside their Notify.
#include "modules/hostnotify.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

#include "platform/clock.h"

namespace {

// A Client is handed over as an interface, whose calls go through the procedure table at its
// start, so ops has to stay the first member.
struct Client {
  const QelProc* ops;
  // The 1 is the test's own reference. CRelease just counts down and frees nothing, so refs can
  // still be read after the list has let go.
  int32_t refs = 1;
  std::vector<uint32_t> calls{};  // the data word for idle ticks, else the context
  std::function<void(Client*)> during{};
};
QelResult CQuery(Client*, const QelGuid*, void** out) {
  *out = nullptr;
  return kQelNoInterface;
}
uint32_t CAddRef(Client* c) { return static_cast<uint32_t>(++c->refs); }
uint32_t CRelease(Client* c) { return static_cast<uint32_t>(--c->refs); }
QelResult CNotify(Client* c, const QelGuid* id, const uint32_t* data, uint32_t context) {
  // An idle tick passes a pointer to the elapsed units and that number is kept; other ids, or an
  // idle tick without data, leave the context word given at registration.
  c->calls.push_back(GuidEqual(id, &qelid::kNotifyIdleTick) && data ? *data : context);
  if (c->during) c->during(c);
  return kQelOk;
}
// Slots 0 to 3 in the order callers expect: query, add reference, release, notify. The casts
// remove type checking, so a changed order or signature would still compile and fail only when
// called.
const QelProc kClientOps[] = {reinterpret_cast<QelProc>(&CQuery), reinterpret_cast<QelProc>(&CAddRef),
                              reinterpret_cast<QelProc>(&CRelease), reinterpret_cast<QelProc>(&CNotify)};

class Notifications : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::UseVirtualClock(true);
    // A fixed start makes due times easy to work out: an interval of one 16 ms unit registered now
    // is due at 1016.
    plat::test::SetClock(1000);
    NotificationListInit();
    ASSERT_EQ(NotificationListCreate(), kQelOk);
  }
  void TearDown() override {
    // The clients' references are dropped while the list still exists; only then is the list
    // itself freed.
    NotificationListReleaseClients();
    NotificationListFree();
    plat::test::UseVirtualClock(false);
  }
  // Clients outlive the list's release in TearDown.
  Client& NewClient() { return clients_.emplace_back(Client{kClientOps}); }
  // A deque keeps references to its elements valid when more are added at the end. In a vector,
  // growth could move clients whose addresses are already registered.
  std::deque<Client> clients_;
  static QelResult Register(Client* c, const QelGuid* id, const uint32_t* interval = nullptr, uint32_t ctx = 0) {
    return RegisterNotificationClient(nullptr, c, id, interval, ctx);
  }
  // Idle ticks every 16 ms for the given time; the number of calls the client got.
  static size_t TickFor(Client* c, uint32_t ms) {
    const size_t before = c->calls.size();
    // The clock moves before each tick, so the first tick already sees 16 ms elapsed. A time that
    // is no multiple of 16 is rounded up: 20 ms gives two ticks.
    for (uint32_t t = 0; t < ms; t += 16) {
      plat::test::AdvanceClock(16);
      SendKivoNotification(&qelid::kNotifyIdleTick);
    }
    return c->calls.size() - before;
  }
};

TEST_F(Notifications, IdleTickClientsAreCalledAtTheirInterval) {
  Client& by_default = NewClient();
  Client& every = NewClient();
  const uint32_t zero = 0;
  ASSERT_EQ(Register(&by_default, &qelid::kNotifyIdleTick), kQelOk);
  ASSERT_EQ(Register(&every, &qelid::kNotifyIdleTick, &zero), kQelOk);
  EXPECT_EQ(NotificationClientCount(kNotifyKindIdleTick), 2);
  // 576 ms make 36 ticks. An interval of 0 is served on each of them with 1 unit elapsed, while a
  // null interval means the default of 12 units, or 192 ms, and so 3 calls.
  EXPECT_EQ(TickFor(&every, 192 * 3), 36u);
  EXPECT_EQ(by_default.calls.size(), 3u) << "12 units of 16 ms between calls";
  EXPECT_EQ(by_default.calls[0], 12u) << "the data is the elapsed units";
  EXPECT_EQ(every.calls[0], 1u);
}

TEST_F(Notifications, IdleWaitTimeWithSlack) {
  EXPECT_EQ(KivoIdleWaitTime(1), 0xFFFFFFFFu) << "no idle client";
  Client& c = NewClient();
  const uint32_t interval = 1;  // due 16 ms after registration
  ASSERT_EQ(Register(&c, &qelid::kNotifyIdleTick, &interval), kQelOk);
  struct Case {
    uint32_t at;
    int32_t slack;
    uint32_t want;
  };
  // The client is due at 1016, and a slack of 1 takes 2 ms off the wait: at 1000 that is 16 - 2 =
  // 14, at 1013 it is 3 - 2 = 1. Once the due time is reached or passed the wait stays at 0 and
  // does not wrap around as an unsigned difference would.
  for (const Case& k : {Case{1000, 0, 16}, Case{1000, 1, 14}, Case{1013, 1, 1}, Case{1014, 1, 0},
                        Case{1016, 0, 0}, Case{1020, 0, 0}}) {
    plat::test::SetClock(k.at);
    EXPECT_EQ(KivoIdleWaitTime(k.slack), k.want) << k.at << " slack " << k.slack;
  }
}

TEST_F(Notifications, KindsIdsAndDoubleRegistration) {
  Client& c = NewClient();
  ASSERT_EQ(Register(&c, &qelid::kNotifyPaletteChanged, nullptr, 5), kQelOk);
  ASSERT_EQ(Register(&c, &qelid::kNotifyPaletteChanged, nullptr, 6), kQelOk);
  // Registering the same client twice for one id makes two records, each with its own reference: 1
  // + 2 = 3.
  EXPECT_EQ(c.refs, 3);
  EXPECT_EQ(SendKivoNotification(&qelid::kNotifyPaletteChanged), kQelOk);
  EXPECT_EQ(c.calls, (std::vector<uint32_t>{6, 5})) << "last registered first";
  EXPECT_EQ(SendKivoNotification(&qelid::kNotifyWindowShown), kQelOk);
  EXPECT_EQ(c.calls.size(), 2u);
  // An id of none of the five kinds: refused by the runtime's raise, delivered by a post.
  const QelGuid own = MakeQelGuid(0x0BADF00D, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
  ASSERT_EQ(Register(&c, &own, nullptr, 9), kQelOk);
  EXPECT_EQ(SendKivoNotification(&own), kQelBadArgument);
  EXPECT_EQ(PostNotification(nullptr, &own, nullptr), kQelOk);
  EXPECT_EQ(c.calls.back(), 9u);
  EXPECT_EQ(Register(nullptr, &own), kQelRequiredObjectMissing);
  EXPECT_EQ(Register(&c, nullptr), kQelBadArgument);
  // Two unregistrations for the two records.
  EXPECT_EQ(UnregisterNotificationClient(nullptr, &c, &qelid::kNotifyPaletteChanged, nullptr), kQelOk);
  EXPECT_EQ(NotificationClientCount(kNotifyKindPalette), 1);
  EXPECT_EQ(UnregisterNotificationClient(nullptr, &c, &qelid::kNotifyPaletteChanged, nullptr), kQelOk);
  EXPECT_EQ(NotificationClientCount(kNotifyKindPalette), 0);
  // The test's own reference plus the one for the record under the own id, which stays registered
  // until TearDown releases the clients.
  EXPECT_EQ(c.refs, 2);
}

TEST_F(Notifications, ClientsChangingTheListInsideNotify) {
  Client& other = NewClient();
  Client& self = NewClient();
  Client& added = NewClient();
  ASSERT_EQ(Register(&other, &qelid::kNotifyWindowClosing, nullptr, 1), kQelOk);
  ASSERT_EQ(Register(&self, &qelid::kNotifyWindowClosing, nullptr, 2), kQelOk);
  // Runs in the middle of the broadcast. As the last one registered, self is called first, so it
  // can remove itself and other before other's turn and add a new client during the same walk.
  self.during = [&](Client* c) {
    UnregisterNotificationClient(nullptr, c, &qelid::kNotifyWindowClosing, nullptr);
    UnregisterNotificationClient(nullptr, &other, &qelid::kNotifyWindowClosing, nullptr);
    Register(&added, &qelid::kNotifyWindowClosing, nullptr, 3);
  };
  EXPECT_EQ(SendKivoNotification(&qelid::kNotifyWindowClosing), kQelOk);
  EXPECT_EQ(self.calls.size(), 1u);
  EXPECT_TRUE(other.calls.empty()) << "removed before its turn";
  EXPECT_TRUE(added.calls.empty()) << "registered during the walk";
  // Records removed during the walk have given up their references by the time the broadcast
  // returns, leaving the test's own.
  EXPECT_EQ(self.refs, 1);
  EXPECT_EQ(other.refs, 1);
  EXPECT_EQ(SendKivoNotification(&qelid::kNotifyWindowClosing), kQelOk);
  EXPECT_EQ(added.calls, (std::vector<uint32_t>{3}));
}

}  // namespace
