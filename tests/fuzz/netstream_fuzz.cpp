// A NetStream under arbitrary notify calls, position changes and reads, its data arriving in a reader
// block of a fake host: nothing is ever read past the bytes that arrived or the block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/mem32_w.h"
#include "base/netstream.h"
#include "modules/services.h"
#include "platform/clock.h"

namespace {

// Stands in for the host's reader. The table pointer comes first because Create hands this struct
// out as a QelInterfaceObject. It starts with one reference, which belongs to whoever asked for
// it, and owns the handle in block while that is not zero.
struct Reader {
  const QelProc* ops;
  intptr_t refs = 1;
  MemHandle block = 0;
};
uint32_t AddRefReader(const void* self) { return static_cast<uint32_t>(++const_cast<Reader*>(static_cast<const Reader*>(self))->refs); }
// Returns 1 while references remain, not the count itself. The last release frees a block that
// Take has not handed out, then the object.
uint32_t ReleaseReader(const void* self) {
  auto* r = const_cast<Reader*>(static_cast<const Reader*>(self));
  if (--r->refs > 0) return 1;
  if (r->block) MemFree(r->block);
  delete r;
  return 0;
}
// Answers every interface id with the same object and adds a reference, which the asker must
// release.
QelResult QueryReader(const void* self, const QelGuid*, void** out) {
  AddRefReader(self);
  *out = const_cast<void*>(self);
  return 0;
}
// From here the reader owns the handle, until Take passes it on or the last release frees it.
QelResult SetBlock(const void* self, uint32_t, uint32_t, uint32_t block, uint32_t, uint32_t) {
  const_cast<Reader*>(static_cast<const Reader*>(self))->block = block;
  return 0;
}
QelResult Take(const void* self, uint32_t* block, uint32_t* size) {
  auto* r = const_cast<Reader*>(static_cast<const Reader*>(self));
  *block = r->block;
  *size = 0xFFFFFFF0u;  // a hostile size: the stream keeps to its block
  // The caller owns the block now; if the handle stayed here, ReleaseReader would free it a second
  // time.
  r->block = 0;
  return 0;
}
QelResult Nothing(const void*) { return 0; }
// Asked before the stream locks its data, with somewhere to put what the reader holds.
QelResult BeforeLock(const void*, void** held) {
  if (held) *held = nullptr;
  return 0;
}
// Operations are found by their position in the table, and the casts hide the signatures, so the
// order and each function's parameters must match the interface.
const QelProc kReaderOps[] = {reinterpret_cast<QelProc>(QueryReader), reinterpret_cast<QelProc>(AddRefReader),
                              reinterpret_cast<QelProc>(ReleaseReader), reinterpret_cast<QelProc>(SetBlock),
                              reinterpret_cast<QelProc>(Take),          reinterpret_cast<QelProc>(Nothing),
                              reinterpret_cast<QelProc>(BeforeLock),    reinterpret_cast<QelProc>(Nothing)};
// The network object: it fetches nothing by itself and is its own progress object.
struct Network {
  const QelProc* ops;
  intptr_t refs = 1;
};
uint32_t AddRefNet(const void* self) { return static_cast<uint32_t>(++const_cast<Network*>(static_cast<const Network*>(self))->refs); }
uint32_t ReleaseNet(const void* self) {
  auto* n = const_cast<Network*>(static_cast<const Network*>(self));
  if (--n->refs > 0) return 1;
  delete n;
  return 0;
}
QelResult QueryNet(const void* self, const QelGuid*, void** out) {
  AddRefNet(self);
  *out = const_cast<void*>(self);
  return 0;
}
// Reports success but starts nothing: data, status and end come only from the notify calls in the
// loop below.
QelResult Fetch(const void*, const char*, void*, void*) { return 0; }
QelResult Abort(const void*, uint32_t) { return 0; }
const QelProc kNetworkOps[] = {reinterpret_cast<QelProc>(QueryNet), reinterpret_cast<QelProc>(AddRefNet),
                               reinterpret_cast<QelProc>(ReleaseNet), reinterpret_cast<QelProc>(Fetch),
                               reinterpret_cast<QelProc>(Nothing),    reinterpret_cast<QelProc>(Nothing),
                               reinterpret_cast<QelProc>(Abort)};

// The stream class is the real one under test; the two host classes get the fakes, whatever
// interface id is asked for.
ModuleResult Create(void*, const QelGuid* cls, const QelGuid* iid, QelInterfaceObject** out) {
  if (GuidEqual(cls, &kClassNetStream)) return NetStreamCreate(iid, out);
  if (GuidEqual(cls, &kClassHostNetwork)) *out = reinterpret_cast<QelInterfaceObject*>(new Network{kNetworkOps});
  else if (GuidEqual(cls, &kClassHostReader)) *out = reinterpret_cast<QelInterfaceObject*>(new Reader{kReaderOps});
  else return kModuleUnknownClass;
  return 0;
}

// Takes up to four bytes, high byte first, and moves p past them. At the end of the input it uses
// what is left: 12 34 gives 0x1234, nothing gives 0.
uint32_t Word(const uint8_t*& p, const uint8_t* end) {
  uint32_t w = 0;
  for (int i = 0; i < 4 && p < end; ++i) w = w << 8 | *p++;
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Must be in place before the stream is made and started, so that host objects it asks for come
  // from Create.
  Modules().QelCreateInstance = Create;
  // A wait without progress gives up after ten seconds of the layer's clock: let them pass at once.
  plat::test::UseVirtualClock(true);
  plat::test::SetClockAutoAdvance(1000);
  QelInterfaceObject* control = nullptr;
  if (NetStreamCreate(&kIidNetStreamControl, &control) != 0) return 0;
  void *reader = nullptr, *notify = nullptr;
  QelQuery(control, &kIidNetStreamReader, &reader);
  QelQuery(control, &kIidNetStreamNotify, &notify);
  QelCall<QelResult>(control, kNscSetUrl, "http://fuzz/x");
  QelCall<QelResult>(control, kNscStart);
  QelCall<QelResult>(reader, kNsrOpen, 0u, 2u);
  std::vector<uint8_t> buffer(70000);
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  while (p < end) {
    // One step uses up to nine bytes, even if its call ignores a or b: 09 00000100 00000010 is
    // operation 3 with a 256 and b 16, a read of 16 bytes.
    const uint8_t op = *p++ % 6;
    const uint32_t a = Word(p, end), b = Word(p, end);
    uint32_t read = 0;
    switch (op) {
      case 0: QelCall<QelResult>(notify, kNsnOnData, 0u, 1u, 0u, a, 0u, b % 100000); break;
      // An odd a ends the transfer with a failure code, an even one with success.
      case 1: QelCall<QelResult>(notify, kNsnOnEnd, a & 1 ? 0x80040053u : 0u, 1u); break;
      case 2: QelCall<QelResult>(reader, kNsrSetPosition, a); break;
      // The length is at most 69999, so it always fits the buffer of 70000.
      case 3: QelCall<QelResult>(reader, kNsrRead, static_cast<void*>(buffer.data()), b % 70000, &read); break;
      case 4: QelCall<QelResult>(notify, kNsnOnStatus, a, 0u); break;
      // The loop goes on after a close, so later steps also call a closed stream.
      default: QelCall<QelResult>(control, kNscClose); break;
    }
  }
  // One release for each reference taken above: two from the queries, one from the creation.
  QelRelease(notify);
  QelRelease(reader);
  QelRelease(control);
  return 0;
}
