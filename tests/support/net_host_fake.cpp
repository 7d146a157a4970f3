/*
 * Builds a network and a reader object by hand: the first field of each points to a table of
 * functions that callers pick by position. Fetch ties a reader and a notify interface to the
 * network but sends nothing; each Progress call then makes one step, which is the start notice, a
 * piece of the script copied into the reader's block, or the end notice. The table functions get
 * just the object pointer, so they reach the script and the lists through g_host.
 */
#include "tests/support/net_host_fake.h"

#include <algorithm>
#include <cstring>

#include "base/mem32_w.h"
#include "base/netstream.h"

namespace q7test {
namespace {

// Set by each CreateFakeNetObject call, so the host passed last serves the objects made earlier
// too. It is not owned and must outlive their use.
NetHostFake* g_host = nullptr;

// The fake reader: its block and the bytes written into it; its stream interface is itself.
struct Reader {
  // Must stay the first field, since the object is handed out as an interface pointer.
  const QelProc* ops;
  intptr_t refs = 1;
  // Owned by the reader until ReaderTake hands it over.
  MemHandle block = 0;
  uint32_t used = 0;
};
struct Network {
  const QelProc* ops;
  intptr_t refs = 1;
  Reader* into = nullptr;
  void* notify = nullptr;  // the stream's notify interface
  uint32_t sent = 0;
  bool started = false, ended = false;
};

template <class T>
uint32_t AddRefOf(const void* self) { return static_cast<uint32_t>(++const_cast<T*>(static_cast<const T*>(self))->refs); }
uint32_t ReleaseReader(const void* self) {
  auto* r = const_cast<Reader*>(static_cast<const Reader*>(self));
  if (--r->refs > 0) return static_cast<uint32_t>(r->refs);
  if (r->block) MemFree(r->block);
  delete r;
  return 0;
}
// Answers whatever interface id is asked for with the object itself, with a reference counted for
// the caller.
QelResult QueryReader(const void* self, const QelGuid*, void** out) {
  AddRefOf<Reader>(self);
  *out = const_cast<void*>(self);
  return 0;
}
QelResult ReaderSetBlock(const void* self, uint32_t, uint32_t, uint32_t block, uint32_t, uint32_t) {
  const_cast<Reader*>(static_cast<const Reader*>(self))->block = block;
  return 0;
}
QelResult ReaderTake(const void* self, uint32_t* block, uint32_t* size) {
  auto* r = const_cast<Reader*>(static_cast<const Reader*>(self));
  *block = r->block;
  *size = r->used;
  // Passes the block's ownership to the caller; without this ReleaseReader would free it as well.
  r->block = 0;
  return 0;
}
QelResult Nothing(const void*) { return 0; }
// A function's position is what callers go by, so Nothing fills the positions that have no work to
// do.
const QelProc kReaderOps[] = {reinterpret_cast<QelProc>(QueryReader), reinterpret_cast<QelProc>(AddRefOf<Reader>),
                              reinterpret_cast<QelProc>(ReleaseReader), reinterpret_cast<QelProc>(ReaderSetBlock),
                              reinterpret_cast<QelProc>(ReaderTake),    reinterpret_cast<QelProc>(Nothing),
                              reinterpret_cast<QelProc>(Nothing),       reinterpret_cast<QelProc>(Nothing)};

// The last release also gives back the two references that Fetch took; a network that fetched
// nothing holds neither.
uint32_t ReleaseNetwork(const void* self) {
  auto* n = const_cast<Network*>(static_cast<const Network*>(self));
  if (--n->refs > 0) return static_cast<uint32_t>(n->refs);
  if (n->notify) QelRelease(n->notify);
  if (n->into) ReleaseReader(n->into);
  delete n;
  return 0;
}
QelResult QueryNetwork(const void* self, const QelGuid*, void** out) {
  AddRefOf<Network>(self);
  *out = const_cast<void*>(self);
  return 0;
}
QelResult Fetch(const void* self, const char* url, void* stream, void* notify) {
  auto* n = const_cast<Network*>(static_cast<const Network*>(self));
  g_host->urls.push_back(url);
  // A plain cast, so the stream must be a reader made by this fake.
  n->into = static_cast<Reader*>(stream);
  AddRefOf<Reader>(n->into);
  n->notify = notify;
  QelAddRef(notify);
  return 0;
}
// One pump: the start, then a step of bytes, then the end.
QelResult Progress(const void* self) {
  auto* n = const_cast<Network*>(static_cast<const Network*>(self));
  const NetScript& s = g_host->script;
  // A step of 0 holds back even the start notice.
  if (!n->notify || n->ended || s.step == 0) return 0;
  if (!n->started) {
    // Set before the call, so a pump from inside the callback does not start the transfer twice.
    n->started = true;
    return QelCall<QelResult>(n->notify, kNsnOnStart, 0u, 7u);
  }
  if (n->sent < s.bytes.size()) {
    // 600 bytes with a step of 256 go out as 256, 256 and 88, so the transfer takes five pumps
    // with its start and end.
    const uint32_t k = std::min<uint32_t>(s.step, static_cast<uint32_t>(s.bytes.size()) - n->sent);
    auto* p = static_cast<char*>(MemLock(n->into->block));
    // The block is not grown here: ReaderSetBlock must have given one that holds all of the
    // script's bytes.
    std::memcpy(p + n->sent, s.bytes.data() + n->sent, k);
    MemUnlock(n->into->block);
    n->sent += k;
    // Updated before the notice, so a callback that asks for the size has this piece included.
    n->into->used = n->sent;
    return QelCall<QelResult>(n->notify, kNsnOnData, 0u, 7u, 0u, s.total, 0u, k);
  }
  n->ended = true;
  return QelCall<QelResult>(n->notify, kNsnOnEnd, 0u, 7u);
}
QelResult Abort(const void*, uint32_t code) {
  g_host->aborts.push_back(code);
  return 0;
}
const QelProc kNetworkOps[] = {reinterpret_cast<QelProc>(QueryNetwork), reinterpret_cast<QelProc>(AddRefOf<Network>),
                               reinterpret_cast<QelProc>(ReleaseNetwork), reinterpret_cast<QelProc>(Fetch),
                               reinterpret_cast<QelProc>(Progress),       reinterpret_cast<QelProc>(Nothing),
                               reinterpret_cast<QelProc>(Abort)};

}  // namespace

uint32_t CreateFakeNetObject(NetHostFake* host, const QelGuid* cls, QelInterfaceObject** out) {
  g_host = host;
  if (GuidEqual(cls, &kClassHostNetwork)) {
    ++host->networks;
    *out = reinterpret_cast<QelInterfaceObject*>(new Network{kNetworkOps});
    return 0;
  }
  if (GuidEqual(cls, &kClassHostReader)) {
    *out = reinterpret_cast<QelInterfaceObject*>(new Reader{kReaderOps});
    return 0;
  }
  return 0x80040005;
}

}  // namespace q7test
