/*
 * Runs a URL fetch through a network object and a reader object made by the host, and offers it
 * through four interfaces that share one state area. Start makes the host objects, lends the
 * reader a data block and begins the fetch; the host then calls OnStart, OnData and OnEnd, which
 * write the counters that Wait polls while it pumps. Close ends the fetch and takes the block
 * back, so the data outlives the host objects. Reader calls need ReaderOpen first, and Read blocks
 * in Wait until its bytes are there.
 */
#include "base/netstream.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "base/fileio_w.h"
#include "base/inetfsp.h"
#include "base/mem32_w.h"
#include "base/netprof.h"
#include "modules/services.h"
#include "platform/clock.h"
#include "platform/cursor.h"
#include "platform/input.h"
#include "platform/message.h"

namespace {

constexpr QelResult kNoInterface = 0x80004002;
// 3 * 1024 * 1024 bytes, the size of the block Start allocates and hands to the reader.
constexpr int32_t kDataBlockSize = 3145728;
// These two must equal kNetProfUrlConnect and kNetProfUrlTransfer, since the profiler keeps one
// counter per kind.
constexpr uint32_t kCounterConnection = 4;
constexpr uint32_t kCounterTransfer = 1;
// Stands for a total that is not known yet; Wait does not count any number of bytes as enough
// while it is set.
constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;

// An interface object: its table and the object it belongs to. The object starts with the instance header
// (the library's for a host object, unused for one of our own) and holds the stream's area behind it.
struct Interface {
  // Must stay first: an Interface pointer is handed out as the interface object itself, and
  // callers find the table at its start.
  const QelProc* ops;
  // The start of the whole object, not of the area; A() adds the area's offset to it.
  void* outer;
  // References taken through this one interface. For the control, reader and status interfaces it
  // does not decide the lifetime; NetStream::refs does.
  intptr_t count;
};
// The stream's part of the object. Its own notify interface is what the network object gets: its
// references do not keep the stream alive, or a transfer would hold its own stream forever. Closing releases
// the network, and with it them.
struct Area {
  NetStreamState s;
  Interface back;
};
// A host object reserves just this many bytes for the area, so a state that outgrows them must
// stop the build.
static_assert(sizeof(Area) <= kNetStreamAreaBytes);

// A NetStream outside any library.
struct NetStream {
  QelInstance header{};
  Area area;
  Interface control, reader, status;
  // Starts with the creation's own reference, which NetStreamCreate drops once the caller has one.
  intptr_t refs = 1;
};
// A() uses one offset for both kinds of object, so our own must be laid out like a library
// instance.
static_assert(offsetof(NetStream, area) == kNetStreamAreaOffset);
int32_t g_live = 0;

// Works from any of the interfaces, in a host object or one of our own, because each stores the
// object's start in outer.
Area& A(const void* self) {
  return *reinterpret_cast<Area*>(static_cast<uint8_t*>(static_cast<const Interface*>(self)->outer) +
                                  kNetStreamAreaOffset);
}
NetStreamState& S(const void* self) { return A(self).s; }

QelResult Close(const void* self);

// Ends the stream but leaves the object's memory to its owner. Close needs an interface only to
// reach the state, so a temporary one with just outer filled in will do.
void FreeState(void* outer) {
  const Interface any{nullptr, outer, 0};
  NetStreamState& s = S(&any);
  // Closing ends the fetch and takes the data back from the reader before anything goes.
  if (s.network || s.reader) Close(&any);
  // Freed after Close, which may just have put the block taken back from the reader into s.data.
  if (s.url) MemFree(s.url);
  if (s.data) MemFree(s.data);
  for (void** o : {&s.notify, &s.stream, &s.reader, &s.network})
    if (*o) QelRelease(*o), *o = nullptr;
  A(&any).~Area();
  --g_live;
}

// Valid only for a NetStream of our own. In a host object the object model replaces slots 0 to 2,
// so the functions that use this do not run there.
NetStream* Of(const void* self) { return static_cast<NetStream*>(static_cast<const Interface*>(self)->outer); }

// Asking for the unknown interface gives the control. An id that is not offered sets the out
// pointer to null.
QelResult Query(const void* self, const QelGuid* iid, void** out) {
  if (!out) return kNetStreamNullOut;
  NetStream* n = Of(self);
  Interface* i = nullptr;
  if (GuidEqual(iid, &kIidNetStreamControl) || GuidEqual(iid, &kIidUnknown)) i = &n->control;
  else if (GuidEqual(iid, &kIidNetStreamReader)) i = &n->reader;
  else if (GuidEqual(iid, &kIidNetStreamNotify)) i = &n->area.back;
  else if (GuidEqual(iid, &kIidNetStreamStatus)) i = &n->status;
  *out = i;
  if (!i) return kNoInterface;
  ++i->count;
  // BackRelease does not lower refs, so counting the notify interface here would keep the object
  // from ever reaching zero.
  if (i != &n->area.back) ++n->refs;
  return 0;
}
uint32_t AddRef(const void* self) {
  ++const_cast<Interface*>(static_cast<const Interface*>(self))->count;
  return static_cast<uint32_t>(++Of(self)->refs);
}
uint32_t Release(const void* self) {
  auto* i = const_cast<Interface*>(static_cast<const Interface*>(self));
  NetStream* n = Of(self);
  if (i->count > 0) --i->count;
  const intptr_t left = --n->refs;
  // The state goes before the memory: closing still aborts and pumps a network object that was
  // given the back interface inside this object.
  if (left <= 0) {
    FreeState(n);
    delete n;
  }
  return static_cast<uint32_t>(left < 0 ? 0 : left);
}

// The back interface answers only for itself and is counted on its own.
QelResult BackQuery(const void* self, const QelGuid* iid, void** out) {
  if (!out) return kNetStreamNullOut;
  *out = nullptr;
  if (!GuidEqual(iid, &kIidNetStreamNotify) && !GuidEqual(iid, &kIidUnknown)) return kNoInterface;
  *out = const_cast<void*>(self);
  ++const_cast<Interface*>(static_cast<const Interface*>(self))->count;
  return 0;
}
uint32_t BackAddRef(const void* self) {
  return static_cast<uint32_t>(++const_cast<Interface*>(static_cast<const Interface*>(self))->count);
}
// Reaching zero frees nothing; the interface is part of the area and goes with it.
uint32_t BackRelease(const void* self) {
  auto* i = const_cast<Interface*>(static_cast<const Interface*>(self));
  if (i->count > 0) --i->count;
  return static_cast<uint32_t>(i->count);
}

// Success here means a usable object: a host that reports 0 but gives no object is turned into
// kNetStreamFailed, and a missing create function into kModuleUnknownClass.
QelResult CreateHost(const QelGuid& classId, const QelGuid& iid, void** out) {
  *out = nullptr;
  auto create = Modules().QelCreateInstance;
  if (!create) return kModuleUnknownClass;
  QelInterfaceObject* o = nullptr;
  const QelResult r = create(Modules().QelLibrary ? Modules().QelLibrary() : nullptr, &classId, &iid, &o);
  if (r == 0) *out = o;
  return r ? r : (o ? 0 : kNetStreamFailed);
}

// Clearing the pointer lets Close and FreeState run over the same fields again without a second
// release.
void ReleaseInto(void*& object) {
  if (object) QelRelease(object);
  object = nullptr;
}

// Yields the time slice, then calls the network's progress interface. Without that interface,
// before Start or after Close, it is only the yield.
void Pump(NetStreamState& s) {
  plat::Sleep(0);
  if (s.notify) QelCall<QelResult>(s.notify, kNetworkObjectProgress);
}

// Only trust mode 1 refuses file: URLs; in other modes this answers false for every URL.
bool NotTrustingFileUrl(const char* url) { return FileLayerTrustMode() == 1 && IsUrlScheme(url, kSchemeFile); }

// ---- NetStreamControl

QelResult GetUrlCopy(const void* self, uint32_t* out) {
  NetStreamState& s = S(self);
  if (!out) return kNetStreamNullOut;
  *out = 0;
  if (!s.url) return 0;
  *out = MemDuplicate(s.url);
  return *out ? 0 : kNetStreamNoMemory;
}

// The copy is made before the old URL is freed, so running out of memory leaves the old one in
// place. Null clears the URL. A running fetch is not touched; the next Start reads the new text.
QelResult SetUrl(const void* self, const char* text) {
  NetStreamState& s = S(self);
  const MemHandle copy = text ? MemNewCopy(text, static_cast<int32_t>(std::strlen(text) + 1)) : 0;
  if (text && !copy) return kNetStreamNoMemory;
  if (s.url) MemFree(s.url);
  s.url = copy;
  return 0;
}

QelResult SetWordC(const void* self, uint32_t word) {
  S(self).word_c = word;
  return 0;
}

// The byte counts must match exactly: 1000 of 1000 is complete, 999 is not. The block must still
// be here too, so a stream that has given its data away answers 0.
uint32_t IsComplete(const void* self) {
  const NetStreamState& s = S(self);
  return s.done && s.data && !s.error && s.received == s.expected;
}

// Begins the fetch, or answers 0 at once when an earlier one ended well and its network object is
// still held. One that failed, timed out or is still running is closed and fetched anew.
QelResult Start(const void* self) {
  NetStreamState& s = S(self);
  if (s.network) {
    if (s.done && !s.error && !s.timed_out) return 0;
    Close(self);
  }
  s.timed_out = 0;
  s.error = 0;
  QelResult r = CreateHost(kClassHostNetwork, kIidHostNetwork, &s.network);
  // From here r carries the first failure: each step runs only while it is 0, and the clean-up at
  // the end handles them all.
  if (r == 0) r = QelQuery(s.network, &kIidHostNetworkProgress, &s.notify);
  if (r == 0) r = CreateHost(kClassHostReader, kIidHostReader, &s.reader);
  if (r == 0) r = QelQuery(s.reader, &kIidHostStream, &s.stream);
  if (r == 0) {
    if (s.data) MemFree(s.data);
    s.data = 0;
    const MemHandle block = MemAlloc(kDataBlockSize, kMemMovable);
    if (!block) r = kNetStreamNoMemory;
    // The reader object owns the block from here on; the stream keeps its handle to lock it while the
    // reader lives (between the reader's prepare and finish calls) and takes it back when closing.
    if (block)
      r = QelCall<QelResult>(s.reader, kReaderObjectSetBlock, 0u, 1u, static_cast<uint32_t>(block),
                             static_cast<uint32_t>(MemSize(block)), static_cast<uint32_t>(kReaderObjectBlockStep));
    // The reader refused the block, so it is still ours to free.
    if (block && r != 0) MemFree(block);
    if (r == 0) s.data = block;
  }
  if (r == 0) {
    const char* url = s.url ? static_cast<const char*>(MemLock(s.url)) : nullptr;
    if (!url || NotTrustingFileUrl(url)) {
      r = kNetStreamFailed;
    } else {
      void* notify = &A(self).back;
      // The time-out counts from here until the first callback renews it. This and done are set
      // before the fetch call, so a callback made during that call is not overwritten.
      s.last_tick = plat::GetTickCount();
      s.done = 0;
      // The key is the stream pointer cut to 32 bits; Close ends an unfinished session with the
      // same key.
      NetProfStartSession(kCounterConnection, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.stream)));
      r = QelCall<QelResult>(s.network, kNetworkObjectFetch, url, s.stream, notify);
    }
    if (s.url) MemUnlock(s.url);
  }
  if (r != 0) {
    s.data = 0;  // the reader's, which goes with it
    // The queried interfaces go before the objects they came from. All four end up null, so a
    // later Start begins afresh.
    ReleaseInto(s.notify);
    ReleaseInto(s.stream);
    ReleaseInto(s.reader);
    ReleaseInto(s.network);
  }
  return r;
}

// May be called at any time and more than once: with no network and no reader left it changes
// nothing. Afterwards s.data is the stream's own block, or 0.
QelResult Close(const void* self) {
  NetStreamState& s = S(self);
  if (s.network && !s.done) {
    // Ends the session with 0 connections, where OnStart reports 1.
    NetProfEndSession(kCounterConnection, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.stream)), 0);
    QelCall<QelResult>(s.network, kNetworkObjectAbort, kNetStreamFailed);
    // Must come before s.notify is released, as the pump goes through it.
    Pump(s);
  }
  ReleaseInto(s.notify);
  ReleaseInto(s.stream);
  if (s.reader) {
    uint32_t block = 0, size = 0;
    // If the reader does not hand the block over, the stream is left without data rather than with
    // a handle that is not its own.
    s.data = 0;  // the reader's until it hands it over
    if (QelCall<QelResult>(s.reader, kReaderObjectTakeData, &block, &size) == 0 && block) {
      s.data = block;
      // What arrived is all there is: never more than the reader reports or its block holds (a memory
      // stream's end starts at the size of the block it was given).
      const uint32_t held = static_cast<uint32_t>(MemSize(block));
      // With 5000 bytes counted, 4096 reported by the reader and a block of 3145728, received
      // becomes 4096.
      s.received = std::min({s.received, size, held});
    }
  }
  ReleaseInto(s.reader);
  ReleaseInto(s.network);
  return 0;
}

uint32_t GetStatus(const void* self, uint32_t* received) {
  const NetStreamState& s = S(self);
  if (received) *received = s.received;
  return s.error;
}

// Escape (its key-down message, every key-down message found being taken out) or Ctrl+Break.
bool UserAbortRequested() {
  // The top bit says that the key is down at this moment.
  bool abort = (plat::GetAsyncKeyState(plat::VK_CANCEL) & 0x8000) != 0;
  plat::MSG m;
  while (plat::PeekMessageA(&m, 0, plat::WM_KEYDOWN, plat::WM_KEYDOWN, plat::PM_REMOVE))
    if (m.wParam == plat::VK_ESCAPE) abort = true;
  return abort;
}

// Blocks until minBytes have arrived and the total is known, the fetch ends, or something fails.
// GetSize passes 0 to wait for the total alone. With a total of 500 and minBytes 800 it fails with
// kNetStreamShort as soon as the total is known.
QelResult Wait(const void* self, uint32_t minBytes) {
  NetStreamState& s = S(self);
  plat::Sleep(0);
  QelResult error = 0;
  bool cursorShown = false;
  plat::HCURSOR saved = 0;
  uint32_t shownReceived = s.received;
  while (!s.done) {
    // An error set further down takes effect here, on the next turn, without another pump.
    if (error) break;
    if (s.expected != kUnknownSize && s.received >= minBytes) break;
    Pump(s);
    if (UserAbortRequested()) {
      error = kNetStreamFailed;
      s.error = error;
      if (s.network) QelCall<QelResult>(s.network, kNetworkObjectAbort, error);
    }
    if (!error && s.expected != kUnknownSize && s.expected < minBytes) {
      error = kNetStreamShort;
      s.error = error;
    }
    if (!error) {
      // Only the first change saves the old cursor; later ones set the wait cursor again when more
      // bytes have come, and must not overwrite the saved one.
      if (!cursorShown) {
        saved = plat::SetCursor(plat::LoadCursorA(0, plat::IDC_WAIT()));
        cursorShown = true;
      } else if (s.received != shownReceived) {
        shownReceived = s.received;
        plat::SetCursor(plat::LoadCursorA(0, plat::IDC_WAIT()));
      }
    }
    // Measures silence, not the whole duration, because OnData renews last_tick with each piece
    // that has bytes. The unsigned difference stays right when the tick count wraps.
    if (!error && plat::GetTickCount() - s.last_tick >= s.timeout_ms) {
      s.timed_out = 1;
      error = kNetStreamFailed;
      s.error = error;
    }
  }
  // The loop also ends when the fetch is done, which may be too early for minBytes; the host's own
  // error is preferred over the general one.
  if (!error && (s.expected == kUnknownSize || s.received < minBytes)) error = s.error ? s.error : kNetStreamFailed;
  if (cursorShown) plat::SetCursor(saved);
  // Brings the block back from the reader and lets the host objects go. A wait that ends before
  // the fetch does keeps them, for further waits or for Close.
  if (s.done && s.network) Close(self);
  return error;
}

QelResult LockData(const void* self, void** out) {
  NetStreamState& s = S(self);
  if (!s.data || !out) return kNetStreamNoData;
  if (s.reader) {
    void* held = nullptr;
    QelCall<QelResult>(s.reader, kReaderObjectBeforeLock, &held);
  }
  *out = MemLock(s.data);
  return *out ? 0 : kNetStreamNoData;
}

QelResult UnlockData(const void* self) {
  NetStreamState& s = S(self);
  if (!s.data) return kNetStreamNoData;
  if (s.reader) QelCall<QelResult>(s.reader, kReaderObjectAfterUnlock);
  MemUnlock(s.data);
  return 0;
}

// Gives the block away, only from a complete stream whose reader interface is closed.
QelResult TakeData(const void* self, uint32_t* block, uint32_t* size) {
  NetStreamState& s = S(self);
  if (!block || !size) return kNetStreamNoData;
  *block = *size = 0;
  if (s.open || !IsComplete(self)) return kNetStreamFailed;
  if (s.reader) return QelCall<QelResult>(s.reader, kReaderObjectTakeData, block, size);
  *block = s.data;
  *size = s.received;
  // The caller owns the block now; a handle kept here would be freed again by FreeState.
  s.data = 0;
  return 0;
}

// ---- NetStreamReader

QelResult ReaderOpen(const void* self, uint32_t a, uint32_t b) {
  NetStreamState& s = S(self);
  if (s.open) return kNetStreamAlreadyOpen;
  if (!s.url) return kNetStreamFailed;
  s.word_a = a;
  s.word_b = b;
  // Only 0 is accepted. The words are stored before this test, so GetOpenWords reports those of a
  // refused open too.
  if (a != 0) return kNetStreamBadMode;
  if (!s.done && !s.network) {
    if (const QelResult r = Start(self)) return r;
  }
  s.open = 1;
  s.position = 0;
  return 0;
}

QelResult ReaderClose(const void* self) {
  NetStreamState& s = S(self);
  if (!s.open) return kNetStreamNotOpen;
  s.open = 0;
  return 0;
}

// Waits until the total is known. The wait's own result is not passed on; *size is simply the
// total known by then.
QelResult GetSize(const void* self, uint32_t* size) {
  NetStreamState& s = S(self);
  if (!size) return kNetStreamNoData;
  if (!s.open) return kNetStreamNotOpen;
  Wait(self, 0);
  *size = s.expected;
  return 0;
}

// Cuts count down to the total, then to what arrived, then to the block. With position 900, count
// 200, a total of 1000 and 950 bytes received, n goes from 200 to 100 and then to 50.
QelResult Read(const void* self, void* buffer, uint32_t count, uint32_t* read) {
  NetStreamState& s = S(self);
  if (!s.open) return kNetStreamNotOpen;
  uint32_t size = 0;
  GetSize(self, &size);
  uint32_t n = count;
  if (size != kUnknownSize && size - s.position < n) n = size > s.position ? size - s.position : 0;
  Wait(self, s.position + n);
  // Never past what arrived, whatever total was reported.
  const uint32_t held = s.received > s.position ? s.received - s.position : 0;
  if (n > held) n = held;
  if (n > 0) {
    void* p = nullptr;
    if (LockData(self, &p) != 0) return kNetStreamFailed;
    const uint32_t blockSize = static_cast<uint32_t>(MemSize(s.data));
    if (s.position + n > blockSize) n = blockSize > s.position ? blockSize - s.position : 0;
    std::memcpy(buffer, static_cast<const uint8_t*>(p) + s.position, n);
    s.position += n;
    UnlockData(self);
  }
  // With read given, some bytes count as success and the caller compares the counts; without it,
  // only a full read does.
  if (read) {
    *read = n;
    return n > 0 ? 0 : kNetStreamShort;
  }
  return n == count ? 0 : kNetStreamShort;
}

QelResult GetPosition(const void* self, uint32_t* position) {
  NetStreamState& s = S(self);
  if (!s.open) return kNetStreamNotOpen;
  if (position) *position = s.position;
  return 0;
}

// The end itself is a valid position: with a total of 1000, 1000 is accepted and 1001 refused.
// While the total is unknown, any position is taken.
QelResult SetPosition(const void* self, uint32_t position) {
  NetStreamState& s = S(self);
  if (!s.open) return kNetStreamNotOpen;
  if (s.expected != kUnknownSize && position > s.expected) return kNetStreamBadPosition;
  s.position = position;
  return 0;
}

// Looks ahead: notes the position, reads as Read does and, after a successful read, goes back.
QelResult ReadKeepingPosition(const void* self, void* buffer, uint32_t count, uint32_t* read) {
  uint32_t position = 0;
  QelResult r = GetPosition(self, &position);
  if (r == 0) r = Read(self, buffer, count, read);
  if (r == 0) r = SetPosition(self, position);
  return r;
}

// The object model's "not implemented" code.
QelResult ReaderDefault(const void*) { return 0x80004001; }
QelResult ReaderNone(const void*) { return 0; }

QelResult GetOpenWords(const void* self, uint32_t* a, uint32_t* b) {
  const NetStreamState& s = S(self);
  if (a) *a = s.word_a;
  if (b) *b = s.word_b;
  return 0;
}

// ---- NetStreamNotify

uint32_t Key(uint32_t key) { return key; }

// Begins the count afresh and moves the profiling from the connection to the transfer.
QelResult OnStart(const void* self, uint32_t code, uint32_t key) {
  NetStreamState& s = S(self);
  s.done = 0;
  s.error = code;
  s.start_tick = s.last_tick = plat::GetTickCount();
  s.received = 0;
  NetProfEndSession(kCounterConnection, Key(key), 1);
  NetProfStartSession(kCounterTransfer, Key(key));
  return 0;
}

// Sets the flag that ends Wait's loop. The profiler gets 0 further bytes because OnData has
// already added each piece.
QelResult OnEnd(const void* self, uint32_t code, uint32_t key) {
  NetStreamState& s = S(self);
  s.done = 1;
  s.error = code;
  s.last_tick = plat::GetTickCount();
  NetProfEndSession(kCounterTransfer, Key(key), 0);
  return 0;
}

// bytes is the size of this piece and total that of the whole: pieces of 400, 400 and 200 with a
// total of 1000 bring received to 1000.
QelResult OnData(const void* self, uint32_t code, uint32_t key, uint32_t, uint32_t total, uint32_t, uint32_t bytes) {
  NetStreamState& s = S(self);
  s.error = code;
  s.received += bytes;
  s.expected = total;
  // A call without bytes does not renew last_tick, so a connection that only reports progress
  // still times out.
  if (bytes > 0) {
    s.last_tick = plat::GetTickCount();
    NetProfAddBytes(kCounterTransfer, Key(key), bytes);
  }
  return 0;
}

QelResult OnStatus(const void* self, uint32_t code, uint32_t) {
  S(self).error = code;
  return 0;
}

// ---- NetStreamStatus

uint32_t IsAvailable(const void* self, uint32_t offset) {
  const NetStreamState& s = S(self);
  return s.error || s.done || offset < s.received - s.position ? 1 : 0;
}

uint32_t GetWordC(const void* self) { return S(self).word_c; }

QelResult PumpFn(const void* self) {
  Pump(S(self));
  return 0;
}

// The functions differ in their parameters but share one table type; each must be called with its
// own signature.
#define SLOT(f) reinterpret_cast<QelProc>(f)
// The order is the binary interface: it must follow NetStreamControlSlot, where the first entry
// behind the object model's three is slot 3. The other tables follow their own slot lists in the
// same way.
const QelProc kControlOps[] = {SLOT(Query), SLOT(AddRef), SLOT(Release), SLOT(GetUrlCopy), SLOT(SetUrl),
                               SLOT(SetWordC), SLOT(IsComplete), SLOT(Start), SLOT(Close), SLOT(GetStatus),
                               SLOT(Wait), SLOT(LockData), SLOT(UnlockData), SLOT(TakeData)};
const QelProc kReaderOps[] = {SLOT(Query), SLOT(AddRef), SLOT(Release), SLOT(ReaderOpen), SLOT(ReaderClose),
                              SLOT(Read), SLOT(ReadKeepingPosition), SLOT(ReaderDefault), SLOT(GetPosition),
                              SLOT(SetPosition), SLOT(GetSize), SLOT(ReaderNone), SLOT(GetOpenWords)};
// The notify interface as a host object hands it out (its slots 0 to 2 are the object model's).
const QelProc kNotifyOps[] = {SLOT(BackQuery), SLOT(BackAddRef), SLOT(BackRelease), SLOT(OnStart), SLOT(OnEnd),
                              SLOT(OnData), SLOT(OnStatus)};
const QelProc kStatusOps[] = {SLOT(Query), SLOT(AddRef), SLOT(Release), SLOT(IsAvailable), SLOT(GetWordC),
                              SLOT(PumpFn)};
#undef SLOT
// These catch a missing or extra entry, not two that are swapped.
static_assert(sizeof kControlOps / sizeof kControlOps[0] == 3 + kNetStreamSetupSlots);
static_assert(sizeof kReaderOps / sizeof kReaderOps[0] == 3 + kNetStreamReaderSlots);
static_assert(sizeof kNotifyOps / sizeof kNotifyOps[0] == 3 + kNetStreamNotifySlots);
static_assert(sizeof kStatusOps / sizeof kStatusOps[0] == 3 + kNetStreamStatusSlots);

}  // namespace

// area must lie kNetStreamAreaOffset behind the start of its object, since the back interface
// finds the object by subtracting that offset.
QelResult NetStreamStateInit(void* area) {
  auto* a = new (area) Area;
  a->back = {kNotifyOps, static_cast<uint8_t*>(area) - kNetStreamAreaOffset, 0};
  ++g_live;
  return 0;
}

void NetStreamStateFree(void* area) { FreeState(static_cast<uint8_t*>(area) - kNetStreamAreaOffset); }

const QelProc* NetStreamOperations(int32_t n) {
  static const QelProc* const kTables[] = {kReaderOps, kControlOps, kNotifyOps, kStatusOps};
  return n >= 0 && n < 4 ? kTables[n] : nullptr;
}

// The creation's reference keeps the object alive during the query. For the control, reader or
// status id, refs goes 1, 2, 1 and the caller holds the last one; for an id that is not offered it
// goes 1, 0 and the object is deleted.
QelResult NetStreamCreate(const QelGuid* iid, QelInterfaceObject** out) {
  if (!out) return kNetStreamNullOut;
  *out = nullptr;
  auto* n = new (std::nothrow) NetStream;
  if (!n) return kNetStreamNoMemory;
  NetStreamStateInit(&n->area);
  n->control = {kControlOps, n, 0};
  n->reader = {kReaderOps, n, 0};
  n->status = {kStatusOps, n, 0};
  void* asked = nullptr;
  const QelResult r = Query(&n->control, iid, &asked);
  Release(&n->control);  // the creation's own reference
  *out = static_cast<QelInterfaceObject*>(asked);
  return r;
}

int32_t NetStreamLiveCount() { return g_live; }

// A result of 0 does not promise a stream: a refused URL, or a host that cannot make the class,
// also gives 0, so callers must test *reader.
QelResult OpenUrlStream(const char* url, QelInterfaceObject** reader) {
  if (!reader) return kNetStreamNullOut;
  *reader = nullptr;
  if (!url || !IsUrlScheme(url, kSchemeHttp | kSchemeFile | kSchemeRtsp) || NotTrustingFileUrl(url)) return 0;
  void* control = nullptr;
  if (CreateHost(kClassNetStream, kIidNetStreamControl, &control) != 0 || !control) return 0;
  void* r = nullptr;
  QelResult result = QelQuery(control, &kIidNetStreamReader, &r);
  uint32_t size = 0;
  if (result == 0) result = QelCall<QelResult>(control, kNscSetUrl, url);
  // Opening starts the fetch; GetSize then returns once the total is known, and the wait lasts
  // until that many bytes are there.
  if (result == 0) result = QelCall<QelResult>(r, kNsrOpen, 0u, 2u);
  if (result == 0) result = QelCall<QelResult>(r, kNsrGetSize, &size);
  if (result == 0) result = QelCall<QelResult>(control, kNscWait, size);
  if (r) {
    // Closed after a failure too, but its result counts only when all before it went well.
    const QelResult closed = QelCall<QelResult>(r, kNsrClose);
    if (result == 0) result = closed;
  }
  if (result != 0 && r) {
    QelRelease(r);
    r = nullptr;
  }
  // On success the reader's reference keeps the stream alive without the control.
  QelRelease(control);
  *reader = static_cast<QelInterfaceObject*>(r);
  return result;
}
