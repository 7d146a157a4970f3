// The notification list and its broadcast.
#include "modules/hostnotify.h"

#include <new>
#include <vector>

#include "base/clk.h"
#include "engine/executive.h"
#include "modules/hostclass.h"
#include "modules/services.h"

namespace {

// Keeps one global list of notification clients and calls them when a module posts an id or the
// runtime raises one of its kinds. Records stay in registration order, while a count per kind,
// kept in step by registering and unregistering, lets SendKivoNotification skip the walk when
// nobody listens. NotificationListCreate must succeed before a client can register. For idle ticks
// a record's last call time decides both whether Broadcast calls the client and how long a wait
// KivoIdleWaitTime gives. At the end NotificationListReleaseClients has to come before
// NotificationListFree, which deletes the records without releasing their clients.
struct Client {
  void* client;
  const QelGuid* id;
  // Kept as a pointer and read anew at every idle tick, so it must stay valid as long as the
  // record; null selects the default. It also helps to identify the record when unregistering.
  const uint32_t* interval;
  uint32_t context;
  uint32_t last;
  uint64_t serial;  // tells a record apart from a later one of the same client
};

struct NotificationList {
  int32_t counts[kNotifyKinds] = {};
  std::vector<Client>* clients = nullptr;
  uint64_t next_serial = 1;
};
NotificationList g_list;

// Indexed by KivoNotificationKind: the order must match the enum, because KindOf returns the index
// as the kind.
const QelGuid* const kIds[kNotifyKinds] = {&qelid::kNotifyMotion, &qelid::kNotifyIdleTick,
                                            &qelid::kNotifyPaletteChanged, &qelid::kNotifyWindowShown,
                                            &qelid::kNotifyWindowClosing};

int KindOf(const QelGuid* id) {
  for (int k = 0; k < kNotifyKinds; ++k)
    if (GuidEqual(id, kIds[k])) return k;
  return -1;
}

Client* FindSerial(uint64_t serial) {
  if (!g_list.clients) return nullptr;
  for (Client& c : *g_list.clients)
    if (c.serial == serial) return &c;
  return nullptr;
}

// Calls every client of the id, from the last registered to the first. The walk is over a copy, and each
// client is held while it is called, so a client may register or unregister itself or others from its
// Notify; a record removed meanwhile is not called any more.
QelResult Broadcast(const QelGuid* id, void* data, bool idle, uint32_t now) {
  if (!g_list.clients) return kQelOk;
  const std::vector<Client> snapshot = *g_list.clients;
  for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
    if (!GuidEqual(it->id, id)) continue;
    Client* live = FindSerial(it->serial);
    if (!live) continue;
    void* pass = data;
    int32_t elapsed = 0;
    if (idle) {
      // Whole 16 ms units since the last tick; the unsigned difference survives a wrap of the
      // clock. After 191 ms the result is 11 and a default client (12 units) is skipped; after 192
      // ms it is 12 and the client is called.
      elapsed = static_cast<int32_t>(now - live->last) >> 4;
      // A client without an interval of its own waits the default interval, also between engine steps.
      const uint32_t units = live->interval ? *live->interval : kIdleTickDefaultUnits;
      if (static_cast<int32_t>(units) > elapsed) continue;
      // Set before the call, so that a nested idle broadcast from the client's Notify counts from
      // this tick.
      live->last = now;
      pass = &elapsed;
    }
    // Copied out first: Notify may change the vector and leave live dangling, and the client is
    // still needed for the release.
    void* client = live->client;
    const QelGuid* client_id = live->id;
    const uint32_t context = live->context;
    QelAddRef(client);
    QelCall(client, kNotifySlot, client_id, pass, context);
    QelRelease(client);
  }
  return kQelOk;
}

// The runtime's numbers of the palette and motion notifications (display/palette.h, display/animate.h).
constexpr int32_t kRuntimePaletteChanged = 4;
constexpr int32_t kRuntimeMotion = 5;

#define Q7_OP(f) reinterpret_cast<QelProc>(&f)
}  // namespace

const QelProc kNotifierOps[] = {
    Q7_OP(QelForwardQueryInterface),   Q7_OP(QelForwardAddRef), Q7_OP(QelHostInterfaceRelease),
    Q7_OP(RegisterNotificationClient), Q7_OP(UnregisterNotificationClient), Q7_OP(PostNotification),
};
#undef Q7_OP

void NotificationListInit() { g_list = NotificationList{}; }

QelResult NotificationListCreate() {
  if (!g_list.clients) g_list.clients = new (std::nothrow) std::vector<Client>();
  return g_list.clients ? kQelOk : kQelOutOfMemory;
}

void NotificationListReleaseClients() {
  if (!g_list.clients) return;
  while (!g_list.clients->empty()) {
    void* client = g_list.clients->back().client;
    // The record goes before its release, because a release can run client code that comes back to
    // this list.
    g_list.clients->pop_back();
    QelRelease(client);
  }
  for (int32_t& c : g_list.counts) c = 0;
}

void NotificationListFree() {
  delete g_list.clients;
  g_list.clients = nullptr;
  for (int32_t& c : g_list.counts) c = 0;
}

int32_t NotificationClientCount(int kind) {
  if (kind >= 0 && kind < kNotifyKinds) return g_list.counts[kind];
  return g_list.clients ? static_cast<int32_t>(g_list.clients->size()) : 0;
}

QelResult SendKivoNotification(const QelGuid* id) {
  const int kind = id ? KindOf(id) : -1;
  if (kind < 0) return kQelBadArgument;
  if (g_list.counts[kind] == 0) return kQelOk;
  if (kind == kNotifyKindIdleTick) return Broadcast(id, nullptr, true, GetMilliseconds());
  return Broadcast(id, nullptr, false, 0);
}

uint32_t KivoIdleWaitTime(int32_t slack) {
  uint32_t result = 0xFFFFFFFF;
  if (!g_list.clients) return result;
  const uint32_t now = GetMilliseconds();
  for (auto it = g_list.clients->rbegin(); it != g_list.clients->rend(); ++it) {
    if (!GuidEqual(it->id, &qelid::kNotifyIdleTick)) continue;
    const uint32_t units = it->interval ? *it->interval : kIdleTickDefaultUnits;
    // With last at 1000 and the default 12 units the tick is due at 1192; at 1100 that leaves 92
    // ms, or 90 with slack.
    const uint32_t due = it->last + kIdleTickUnitMs * units;
    if (due < now) return 0;
    uint32_t remaining = due - now;
    if (slack) remaining = remaining <= 2 ? 0 : remaining - 2;
    if (remaining < result) result = remaining;
    if (result == 0) break;
  }
  return result;
}

QelResult RegisterNotificationClient(const void*, void* client, const QelGuid* id, const uint32_t* interval,
                                     uint32_t context) {
  if (!id) return kQelBadArgument;
  if (!client) return kQelRequiredObjectMissing;
  if (!g_list.clients) return kQelOutOfMemory;
  try {
    g_list.clients->push_back(Client{client, id, interval, context, GetMilliseconds(), g_list.next_serial++});
  } catch (...) {
    return kQelOutOfMemory;
  }
  const int kind = KindOf(id);
  if (kind >= 0) ++g_list.counts[kind];
  if (kind == kNotifyKindIdleTick) WakeIdleLoop();
  // Each record holds one reference, taken only once the record is stored. Registering the same
  // client twice gives two records and two calls.
  QelAddRef(client);
  return kQelOk;
}

QelResult UnregisterNotificationClient(const void*, void* client, const QelGuid* id, const uint32_t* interval) {
  if (!g_list.clients || !id) return kQelOk;
  std::vector<Client>& list = *g_list.clients;
  // Searched from the newest, so of several equal registrations the last goes first. The context
  // is not compared, and finding nothing still counts as success.
  for (size_t i = list.size(); i-- > 0;) {
    if (list[i].client != client || list[i].interval != interval || !GuidEqual(list[i].id, id)) continue;
    const int kind = KindOf(list[i].id);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    if (kind >= 0) --g_list.counts[kind];
    QelRelease(client);
    return kQelOk;
  }
  return kQelOk;
}

QelResult PostNotification(const void*, const QelGuid* id, void* data) {
  if (!id) return kQelOk;
  // Passing idle as false means that even the idle-tick id reaches its clients without an interval
  // check, with the caller's data and without touching their last times.
  return Broadcast(id, data, false, 0);
}

const QelGuid* NotificationIdOf(int32_t notification) {
  switch (notification) {
    case kKivoNotifyIdleTick:
      return &qelid::kNotifyIdleTick;
    case kKivoNotifyPresentationShown:
      return &qelid::kNotifyWindowShown;
    case kKivoNotifyPresentationClosed:
      return &qelid::kNotifyWindowClosing;
    case kRuntimePaletteChanged:
      return &qelid::kNotifyPaletteChanged;
    case kRuntimeMotion:
      return &qelid::kNotifyMotion;
    default:
      return nullptr;
  }
}

int NotificationKindOfNumber(int32_t notification) {
  const QelGuid* id = NotificationIdOf(notification);
  return id ? KindOf(id) : -1;
}
