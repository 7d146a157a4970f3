/*
 * Plays a scripted download through one object that callers see as two interfaces with a shared
 * reference count. Fetch stores the stream and the callback and opens the stream; Idle calls then
 * report the status, write the pieces and report the end. Stop closes the stream and drops both
 * references, after which Idle just counts and moves the clock. Counters and lists live in the
 * NetServiceFake, which must outlive the service.
 */
#include "tests/support/net_service_fake.h"

#include <algorithm>

#include "modules/netfetch.h"
#include "modules/hoststream.h"
#include "platform/clock.h"

namespace q7test {
namespace {

struct Service;
// The service and its idle interface: one object with two tables.
struct Face {
  // The table pointer comes first for interface callers; owner leads back from either face to the
  // service.
  const QelProc* ops;
  Service* owner;
};
struct Service {
  Face main, idle;
  NetServiceFake* fake;
  intptr_t refs = 1;
  void* stream = nullptr;
  void* callback = nullptr;
  uint32_t sent = 0;
  bool started = false, ended = false;
};

Service* Of(const void* self) { return static_cast<const Face*>(self)->owner; }

// Clears each pointer as it is released, so a later Drop finds nothing left to release.
void Drop(Service* s) {
  for (void** o : {&s->stream, &s->callback})
    if (*o) QelRelease(*o), *o = nullptr;
}

uint32_t AddRef(const void* self) { return static_cast<uint32_t>(++Of(self)->refs); }
uint32_t Release(const void* self) {
  Service* s = Of(self);
  if (--s->refs > 0) return static_cast<uint32_t>(s->refs);
  Drop(s);
  // live falls just here, so it is back at 0 once the services made have all been released.
  --s->fake->live;
  delete s;
  return 0;
}
QelResult Query(const void* self, const QelGuid* iid, void** out) {
  Service* s = Of(self);
  Face* f = GuidEqual(iid, &kIidNetServiceIdle) ? &s->idle : GuidEqual(iid, &kIidNetService) ? &s->main : nullptr;
  *out = f;
  // An unknown id leaves a null result and the count unchanged.
  if (!f) return 0x80004002;
  ++s->refs;
  return 0;
}
QelResult Fetch(const void* self, const char* url, void* stream, void* callback) {
  Service* s = Of(self);
  s->fake->urls.emplace_back(url);
  // The URL is recorded even for a failed fetch, and an earlier transfer stays in place.
  if (s->fake->fail_fetch) return 0x80004005;
  Drop(s);
  s->stream = stream;
  s->callback = callback;
  QelAddRef(stream);
  QelAddRef(callback);
  s->sent = 0;
  s->started = s->ended = false;
  return QelCall<QelResult>(stream, kStreamOpen, 1u, 0u);
}
QelResult Idle(const void* self) {
  Service* s = Of(self);
  const NetServiceScript& sc = s->fake->script;
  ++s->fake->idles;
  // Time passes even with no transfer running, so a caller waiting on the virtual clock can reach
  // its limit.
  plat::test::AdvanceClock(sc.clock_step);
  if (!s->callback || s->ended) return 0;
  if (!s->started) {
    s->started = true;
    return QelCall<QelResult>(s->callback, kNcbOnStatus, sc.status, 0u);
  }
  // 600 bytes with stall_at 300 and step 256 arrive as 256 and 44; then nothing more comes, and as
  // 300 is not 600 the end is not reported.
  const uint32_t limit = std::min<uint32_t>(static_cast<uint32_t>(sc.bytes.size()), sc.stall_at);
  if (s->sent < limit && sc.step > 0) {
    const uint32_t k = std::min(sc.step, limit - s->sent);
    uint32_t written = 0;
    QelCall<QelResult>(s->stream, kStreamWrite, sc.bytes.data() + s->sent, k, &written);
    // Counts what the stream took, so the rest of a short write is offered again at the next idle
    // call.
    s->sent += written;
    return QelCall<QelResult>(s->callback, kNcbOnProgress, sc.status, 0u, 0u, sc.total, 0u, written);
  }
  if (s->sent == sc.bytes.size() && sc.finish) {
    s->ended = true;
    return QelCall<QelResult>(s->callback, kNcbOnDone, sc.status, 0u);
  }
  return 0;
}
QelResult Nothing(const void*) { return 0; }
QelResult Stop(const void* self, uint32_t code) {
  Service* s = Of(self);
  s->fake->stops.push_back(code);
  if (s->stream) QelCall<QelResult>(s->stream, kStreamClose);
  Drop(s);
  return 0;
}

#define OP(f) reinterpret_cast<QelProc>(f)
const QelProc kMainOps[] = {OP(Query), OP(AddRef), OP(Release), OP(Fetch), OP(Nothing), OP(Nothing), OP(Stop)};
const QelProc kIdleOps[] = {OP(Query), OP(AddRef), OP(Release), OP(Nothing), OP(Idle)};
#undef OP

}  // namespace

uint32_t CreateFakeNetService(NetServiceFake* fake, const QelGuid* cls, QelInterfaceObject** out) {
  if (!GuidEqual(cls, &kClassNetService)) return 0x80040005;
  auto* s = new Service;
  // Both faces point back at this object, so it must not be copied or moved.
  s->main = {kMainOps, s};
  s->idle = {kIdleOps, s};
  s->fake = fake;
  ++fake->made;
  ++fake->live;
  *out = reinterpret_cast<QelInterfaceObject*>(&s->main);
  return 0;
}

}  // namespace q7test
