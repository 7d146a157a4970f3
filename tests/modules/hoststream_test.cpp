// The host's memory and chunk streams, the forwarding interface and objects saved to memory.
#include "modules/hoststream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "tests/support/host_library.h"

namespace {

// Drives the host's stream objects through numbered slot calls made with QelCall and checks result
// codes, positions and block sizes. MemoryStream pairs the stream and control interfaces of one
// object: a block is set up through the control with Init, and then the stream is opened. The
// chunk tests put lambdas over a FakeChunks in place of the stream's chunk calls, set the list
// before opening, and reset the calls afterwards. Persisting is a hand-made object with its own
// table of calls, saved to a memory block and loaded back from it.
struct MemoryStream {
  void* stream = nullptr;
  void* control = nullptr;
  explicit MemoryStream(const HostLibrary& host) {
    QelCreateWithInterface(host.lib, &qelid::kMemoryStreamObject, &qelid::kStream, &stream,
                           &qelid::kMemoryStreamControl, &control);
  }
  ~MemoryStream() {
    if (control) QelRelease(control);
    if (stream) QelRelease(stream);
  }
  QelResult Init(uint32_t capacity, uint32_t access, MemHandle h, uint32_t data, uint32_t growth) {
    return QelCall(control, kMemoryInitBlock, capacity, access, h, data, growth);
  }
  QelResult Open(uint32_t mode, uint32_t flags) { return QelCall(stream, kStreamOpen, mode, flags); }
  QelResult Write(const void* p, uint32_t n, uint32_t* written) {
    return QelCall(stream, kStreamWrite, p, n, written);
  }
  QelResult Read(void* p, uint32_t n, uint32_t* read) { return QelCall(stream, kStreamRead, p, n, read); }
  uint32_t End() {
    uint32_t e = 0;
    QelCall(stream, kStreamGetEnd, &e);
    return e;
  }
  // Reads the field from the object behind the interface, so a test can tell the block's size
  // apart from the end of the data.
  uint32_t Capacity() const { return HostOuter<QelMemoryStreamObject>(stream)->capacity; }
};

TEST(MemoryStreams, GrowableBlockGrowsByTheStepPastTheNewEnd) {
  HostLibrary host;
  MemoryStream m(host);
  ASSERT_NE(m.control, nullptr);
  // The capacity of 0 with a growth of 1024 gives a block of 1024 bytes once the stream is open.
  ASSERT_EQ(m.Init(0, 1, 0, 0, 1024), kQelOk);
  ASSERT_EQ(m.Open(1, 1), kQelOk);
  EXPECT_EQ(m.Capacity(), 1024u);
  std::vector<uint8_t> bytes(2000, 0xAB);
  uint32_t n = 0;
  ASSERT_EQ(m.Write(bytes.data(), 10, &n), kQelOk);
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(m.Capacity(), 1024u);
  EXPECT_EQ(m.End(), 10u);
  ASSERT_EQ(m.Write(bytes.data(), 2000, &n), kQelOk);
  // The write starts at 10 and ends at 2010, past the 1024 bytes held, so the block becomes 2010 +
  // 1024 = 3034.
  EXPECT_EQ(m.Capacity(), 3034u);
  EXPECT_EQ(m.End(), 2010u);
  // Detaching hands over the block cut to the data.
  MemHandle h = 0;
  uint32_t size = 0;
  ASSERT_EQ(QelCall(m.control, kMemoryDetachBlock, &h, &size), kQelOk);
  EXPECT_EQ(size, 2010u);
  EXPECT_EQ(MemSize(h), 2010);
  // A detached block belongs to the caller; m's destructor releases just the two interfaces.
  MemFree(h);
}

TEST(MemoryStreams, FixedBlockShortReadsAndRefusedModes) {
  HostLibrary host;
  MemoryStream m(host);
  // A growth of 0 fixes the block at 8 bytes.
  ASSERT_EQ(m.Init(8, 1, 0, 0, 0), kQelOk);
  ASSERT_EQ(m.Open(1, 1), kQelOk);
  const uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  uint32_t n = 99;
  // A write that doesn't fit whole still stores what it can: 8 of the 12 bytes go in, and the
  // count is set despite the error result.
  EXPECT_EQ(m.Write(data, 12, &n), kQelBlockFull);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(m.End(), 8u);
  ASSERT_EQ(QelCall(m.stream, kStreamSetPosition, uint32_t{6}), kQelOk);
  uint8_t out[10] = {};
  // From position 6 just the bytes 7 and 8 remain, so a request for 10 delivers 2 and reports the
  // end of the data.
  EXPECT_EQ(m.Read(out, 10, &n), kQelEndOfData);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 8);
  // The stream has to be closed before it can change mode, since both Open and Init are refused on
  // an open stream, as the last two checks show.
  ASSERT_EQ(QelCall(m.stream, kStreamClose), kQelOk);
  ASSERT_EQ(m.Open(0, 0), kQelOk);
  EXPECT_EQ(QelCall(m.stream, kStreamSetPosition, uint32_t{1}), kQelBadPosition) << "flags 0: sequential";
  uint32_t mode = 9, flags = 9;
  EXPECT_EQ(QelCall(m.stream, kStreamGetModes, &mode, &flags), kQelOk);
  EXPECT_EQ(mode, 0u);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(m.Write(data, 1, &n), kQelAccessNotAllowed);
  EXPECT_EQ(m.Open(0, 0), kQelStreamAlreadyOpen);
  EXPECT_EQ(m.Init(8, 1, 0, 0, 0), kQelStreamAlreadyOpen);
}

TEST(MemoryStreams, WritesPastTheBlockNeverReachBeyondIt) {
  HostLibrary host;
  const uint8_t data[16] = {};
  uint32_t n = 99;
  {
    // A fixed block, positioned past its end: nothing fits, nothing is written.
    MemoryStream m(host);
    ASSERT_EQ(m.Init(8, 1, 0, 0, 0), kQelOk);
    ASSERT_EQ(m.Open(1, 1), kQelOk);
    ASSERT_EQ(QelCall(m.stream, kStreamSetPosition, uint32_t{100}), kQelOk);
    EXPECT_EQ(m.Write(data, 4, &n), kQelBlockFull);
    EXPECT_EQ(n, 0u);
    // Moving the position to 100 doesn't count as data, so the end stays at 0.
    EXPECT_EQ(m.End(), 0u);
  }
  {
    // A growable block whose new size would pass 32 bits: refused whole.
    MemoryStream m(host);
    ASSERT_EQ(m.Init(0, 1, 0, 0, 1024), kQelOk);
    ASSERT_EQ(m.Open(1, 1), kQelOk);
    // 0xFFFFFFF8 + 16 wraps to 8 in 32 bits, which would seem to fit the 1024-byte block if the
    // sum weren't checked for overflow.
    ASSERT_EQ(QelCall(m.stream, kStreamSetPosition, uint32_t{0xFFFFFFF8}), kQelOk);
    EXPECT_EQ(m.Write(data, 16, &n), kQelOutOfMemory);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(m.Capacity(), 1024u);
    EXPECT_EQ(m.End(), 0u);
  }
}

TEST(MemoryStreams, RecordStreamIsReadOnly) {
  HostLibrary host;
  MemoryStream m(host);
  // A read-only block stands for a record stream here: access 0 refuses the writing modes.
  ASSERT_EQ(m.Init(4, 0, 0, 4, 0), kQelOk);
  EXPECT_EQ(m.Open(1, 0), kQelAccessNotAllowed);
  EXPECT_EQ(m.Open(2, 0), kQelAccessNotAllowed);
  EXPECT_EQ(m.Open(3, 0), kQelBadMode);
  EXPECT_EQ(m.Open(0, 3), kQelBadMode);
  void* compat = nullptr;
  ASSERT_EQ(QelQuery(m.stream, &qelid::kStreamCompat, &compat), kQelOk);
  EXPECT_EQ(QelCall(compat, kStreamOpen, uint32_t{0}, uint32_t{1}), kQelOk) << "forwarded to QelStream";
  EXPECT_EQ(QelCall(compat, 16, uintptr_t{7}), kQelOk) << "slot 16 closes";
  EXPECT_EQ(QelCall(compat, 13), kQelMissingEntryPoint);
  // The compat interface works on the same open state, so the close made through it leaves the
  // main interface with nothing to close.
  EXPECT_EQ(QelCall(m.stream, kStreamClose), kQelStreamNotOpen);
  QelRelease(compat);
}

// ---- Chunk streams over a fake chunk list.

struct FakeChunks {
  std::vector<MemHandle> blocks;  // chunk i at i - 1
  std::vector<bool> arrived;
  std::vector<std::pair<uint32_t, uint32_t>> preloads;
  int live_gets = 0;
};
// The lambdas in InstallFake capture nothing and find their data through this pointer, so it must
// be set before the stream calls them.
FakeChunks* g_fake = nullptr;
// Count gives 0 for a handle other than this one, which is how a test gets an empty list.
constexpr MemHandle kList = 0x7777;

void InstallFake(FakeChunks* f) {
  g_fake = f;
  ChunkStreamIo& io = ChunkStreamCalls();
  io.Count = [](MemHandle list) -> uint32_t { return list == kList ? static_cast<uint32_t>(g_fake->blocks.size()) : 0; };
  io.Size = [](MemHandle, uint32_t i) -> uint32_t {
    return i >= 1 && i <= g_fake->blocks.size() ? static_cast<uint32_t>(MemSize(g_fake->blocks[i - 1])) : 0;
  };
  io.Get = [](MemHandle, uint32_t i) -> MemHandle {
    if (i < 1 || i > g_fake->blocks.size()) return 0;
    ++g_fake->live_gets;
    return g_fake->blocks[i - 1];
  };
  io.Release = [](MemHandle, uint32_t) { --g_fake->live_gets; };
  // Records the range and reports 1 but leaves arrived alone, so the test itself decides when the
  // data come in.
  io.RangePreload = [](MemHandle, uint32_t first, uint32_t last) -> int {
    g_fake->preloads.emplace_back(first, last);
    return 1;
  };
  // Both ends are included, and one chunk that hasn't arrived makes the whole range unavailable.
  // The indexes go unchecked, so the range must lie within the list.
  io.RangeAvailable = [](MemHandle, uint32_t first, uint32_t last) -> int {
    for (uint32_t i = first; i <= last; ++i)
      if (!g_fake->arrived[i - 1]) return 0;
    return 1;
  };
}

class ChunkStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value runs on from chunk to chunk, so the byte at position p holds p; the 180 bytes in
    // total fit in a uint8_t without wrapping.
    uint8_t value = 0;
    for (int32_t size : {100, 50, 30}) {
      std::vector<uint8_t> bytes(static_cast<size_t>(size));
      for (uint8_t& b : bytes) b = value++;
      fake_.blocks.push_back(MemNewCopy(bytes.data(), size));
      fake_.arrived.push_back(false);
    }
    InstallFake(&fake_);
    QelCreateWithInterface(host_.lib, &qelid::kChunkStreamObject, &qelid::kStream, &stream_,
                           &qelid::kChunkStreamSetup, &setup_);
    ASSERT_NE(setup_, nullptr);
    QelCall(setup_, kChunkSetList, kList);
  }
  void TearDown() override {
    // The interfaces go first, so that a chunk the stream still holds is given back before the
    // count is checked and the blocks are freed. The null checks matter because TearDown also runs
    // after a failed ASSERT in SetUp.
    if (setup_) QelRelease(setup_);
    if (stream_) QelRelease(stream_);
    EXPECT_EQ(fake_.live_gets, 0) << "every chunk taken is given back";
    for (MemHandle h : fake_.blocks) MemFree(h);
    ResetChunkStreamCalls();
  }
  const QelChunkStreamObject* Object() const { return HostOuter<QelChunkStreamObject>(stream_); }

  HostLibrary host_;
  FakeChunks fake_;
  void* stream_ = nullptr;
  void* setup_ = nullptr;
};

TEST_F(ChunkStreams, PositionsMapToChunksAndReadsCrossThem) {
  ASSERT_EQ(QelCall(stream_, kStreamOpen, uint32_t{0}, uint32_t{1}), kQelOk);
  uint32_t end = 0;
  QelCall(stream_, kStreamGetEnd, &end);
  EXPECT_EQ(end, 180u);
  struct Case {
    uint32_t p;
    QelResult want;
    uint32_t chunk, offset;
  };
  // The chunks start at 0, 100 and 150. Position 150 therefore falls at the start of chunk 3, and
  // the end itself, 180, is allowed as chunk 3 offset 30. The order counts: 181 follows 180 to
  // show that a refused position leaves the old one in place.
  for (const Case& c : {Case{150, kQelOk, 3, 0}, Case{180, kQelOk, 3, 30}, Case{181, kQelBadPosition, 3, 30},
                        Case{20, kQelOk, 1, 20}, Case{120, kQelOk, 2, 20}}) {
    EXPECT_EQ(QelCall(stream_, kStreamSetPosition, c.p), c.want) << c.p;
    EXPECT_EQ(Object()->current, c.chunk) << c.p;
    EXPECT_EQ(Object()->offset, c.offset) << c.p;
  }
  ASSERT_EQ(QelCall(stream_, kStreamSetPosition, uint32_t{90}), kQelOk);
  uint8_t out[80] = {};
  uint32_t n = 0;
  // Bytes 90 to 169 take 10 from chunk 1, all 50 of chunk 2 and 20 from chunk 3; that leaves 10
  // for the next read.
  ASSERT_EQ(QelCall(stream_, kStreamRead, static_cast<void*>(out), uint32_t{80}, &n), kQelOk);
  EXPECT_EQ(n, 80u);
  for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(out[i], static_cast<uint8_t>(90 + i)) << i;
  EXPECT_EQ(QelCall(stream_, kStreamRead, static_cast<void*>(out), uint32_t{20}, &n), kQelEndOfData);
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(QelCall(stream_, kStreamWrite, static_cast<const void*>(out), uint32_t{1}, &n), kQelAccessNotAllowed);
}

TEST_F(ChunkStreams, CloseEndsTheOpenStateAndAFailedOpenNeverSetsIt) {
  ASSERT_EQ(QelCall(stream_, kStreamOpen, uint32_t{0}, uint32_t{1}), kQelOk);
  ASSERT_EQ(QelCall(stream_, kStreamClose), kQelOk);
  uint8_t b = 0;
  uint32_t n = 0;
  EXPECT_EQ(QelCall(stream_, kStreamRead, static_cast<void*>(&b), uint32_t{1}, &n), kQelStreamNotOpen);
  EXPECT_EQ(QelCall(stream_, kStreamSetPosition, uint32_t{1}), kQelStreamNotOpen);
  EXPECT_EQ(QelCall(stream_, kStreamOpen, uint32_t{0}, uint32_t{1}), kQelOk) << "open again after a close";
  QelCall(stream_, kStreamClose);
  // An empty chunk list.
  QelCall(setup_, kChunkSetList, MemHandle{0x1234});
  // The fake counts no chunks for this handle, so the open fails and the later close finds nothing
  // open.
  EXPECT_EQ(QelCall(stream_, kStreamOpen, uint32_t{0}, uint32_t{1}), kQelOutOfMemory);
  EXPECT_EQ(Object()->open, 0);
  EXPECT_EQ(QelCall(stream_, kStreamClose), kQelStreamNotOpen);
}

TEST_F(ChunkStreams, DataReadyIsPendingUntilTheChunksArrive) {
  ASSERT_EQ(QelCall(stream_, kStreamOpen, uint32_t{0}, uint32_t{1}), kQelOk);
  void* prefetch = nullptr;
  ASSERT_EQ(QelQuery(stream_, &qelid::kStreamPrefetch, &prefetch), kQelOk);
  // The first 120 bytes need all of chunk 1 and 20 bytes of chunk 2, hence a single request for
  // chunks 1 to 2.
  EXPECT_EQ(QelCall<uint32_t>(prefetch, kPrefetchIsDataReady, uint32_t{120}), 0u);
  ASSERT_EQ(fake_.preloads.size(), 1u);
  EXPECT_EQ(fake_.preloads[0], std::make_pair(1u, 2u));
  fake_.arrived[0] = fake_.arrived[1] = true;
  EXPECT_EQ(QelCall<uint32_t>(prefetch, kPrefetchIsDataReady, uint32_t{120}), 1u);
  EXPECT_EQ(fake_.preloads.size(), 1u) << "ready: nothing more asked for";
  // Read-ahead asks only for chunks not asked for already.
  QelCall(setup_, kChunkSetReadAhead, uint32_t{170});
  EXPECT_EQ(QelCall<uint32_t>(prefetch, kPrefetchGetReadAhead), 170u);
  QelCall(prefetch, kPrefetchReadAhead);
  ASSERT_EQ(fake_.preloads.size(), 2u);
  // 170 bytes reach into chunk 3, which starts at 150; chunks 1 and 2 were requested earlier and
  // are left out.
  EXPECT_EQ(fake_.preloads[1], std::make_pair(3u, 3u));
  QelCall(prefetch, kPrefetchReadAhead);
  EXPECT_EQ(fake_.preloads.size(), 2u) << "the same position reads ahead once";
  QelRelease(prefetch);
}

// ---- Persistence through memory.

struct Persisting {
  const QelProc* ops;
  int32_t refs;
  uint32_t size_needed;
  std::vector<uint8_t> state;
};
// A successful query adds a reference that the caller must release; the refs checks after saving
// and loading rely on this.
QelResult PQuery(Persisting* self, const QelGuid* iid, void** out) {
  if (GuidEqual(iid, &qelid::kPersist) || GuidEqual(iid, &kIidUnknown)) {
    ++self->refs;
    *out = self;
    return kQelOk;
  }
  *out = nullptr;
  return kQelNoInterface;
}
uint32_t PAddRef(Persisting* self) { return static_cast<uint32_t>(++self->refs); }
// Counts down without deleting, because the test keeps these objects on its stack.
uint32_t PRelease(Persisting* self) { return static_cast<uint32_t>(--self->refs); }
// Reports a figure set by the test, which may differ from the real length of state.
QelResult PSize(Persisting* self, uint32_t* out) {
  *out = self->size_needed;
  return kQelOk;
}
QelResult PSave(Persisting* self, void* stream) {
  uint32_t n = 0;
  return QelCall(stream, kStreamWrite, static_cast<const void*>(self->state.data()),
                 static_cast<uint32_t>(self->state.size()), &n);
}
// Opens the stream itself in mode 0 and sizes state from the stream's end, so the end must match
// the saved data and not a larger block.
QelResult PLoad(Persisting* self, void* stream) {
  uint32_t end = 0;
  QelCall(stream, kStreamOpen, uint32_t{0}, uint32_t{0});
  QelCall(stream, kStreamGetEnd, &end);
  self->state.assign(end, 0);
  uint32_t n = 0;
  return QelCall(stream, kStreamRead, static_cast<void*>(self->state.data()), end, &n);
}
// The place in the table is the slot number, so the order must stay query, add reference, release,
// size, save, load.
const QelProc kPersistingOps[] = {reinterpret_cast<QelProc>(&PQuery), reinterpret_cast<QelProc>(&PAddRef),
                                  reinterpret_cast<QelProc>(&PRelease), reinterpret_cast<QelProc>(&PSize),
                                  reinterpret_cast<QelProc>(&PSave), reinterpret_cast<QelProc>(&PLoad)};

// PSave writes without opening, so this version first opens the stream in mode 2; kSavingOps puts
// it in the save slot.
QelResult OpenForSave(Persisting* self, void* stream) {
  QelCall(stream, kStreamOpen, uint32_t{2}, uint32_t{0});
  return PSave(self, stream);
}
const QelProc kSavingOps[] = {reinterpret_cast<QelProc>(&PQuery), reinterpret_cast<QelProc>(&PAddRef),
                              reinterpret_cast<QelProc>(&PRelease), reinterpret_cast<QelProc>(&PSize),
                              reinterpret_cast<QelProc>(&OpenForSave), reinterpret_cast<QelProc>(&PLoad)};

TEST(ObjectsInMemory, SaveThenLoadRestoresTheState) {
  HostLibrary host;
  // Both size answers, the exact 5 and the largest 32-bit value, must produce the same 5 saved
  // bytes.
  for (uint32_t size_needed : {5u, 0xFFFFFFFFu}) {
    Persisting saved{kSavingOps, 1, size_needed, {1, 2, 3, 4, 5}};
    MemHandle h = 0;
    uint32_t s = 0;
    ASSERT_EQ(SaveQelObjectToMemory(host.lib, &saved, &h, &s), kQelOk) << size_needed;
    ASSERT_NE(h, 0u);
    EXPECT_EQ(s, 5u);
    Persisting loaded{kPersistingOps, 1, 0, {}};
    // Loading takes over the block, so h isn't freed here.
    ASSERT_EQ(LoadQelObjectFromMemory(host.lib, &loaded, h, s), kQelOk);
    EXPECT_EQ(loaded.state, saved.state);
    EXPECT_EQ(saved.refs, 1);
    EXPECT_EQ(loaded.refs, 1);
  }
}

TEST(ObjectsInMemory, ObjectWithoutPersistenceSavesNothing) {
  HostLibrary host;
  void* stream = host.Make(qelid::kMemoryStreamObject, qelid::kStream);
  ASSERT_NE(stream, nullptr);
  // Starting both at 7 shows that the save writes the zeros itself, even though it has nothing to
  // store and still reports success.
  MemHandle h = 7;
  uint32_t s = 7;
  EXPECT_EQ(SaveQelObjectToMemory(host.lib, stream, &h, &s), kQelOk);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(s, 0u);
  // Loading into it consumes the block all the same.
  const MemHandle block = MemAlloc(4, kMemMovableZero);
  EXPECT_EQ(LoadQelObjectFromMemory(host.lib, stream, block, 4), kQelOk);
  EXPECT_EQ(MemSize(block), 0) << "freed";
  QelRelease(stream);
}

}  // namespace
