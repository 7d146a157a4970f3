// Random operation sequences on the host's memory and chunk streams, checked against a byte-vector model:
// every read gives the model's bytes and counts, every write lands where the model says, no call reaches
// outside a block (AddressSanitizer watches), and every chunk taken is given back.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "modules/hoststream.h"
#include "modules/qellib.h"

namespace {

// Once the bytes run out, Byte gives 0 without moving p, so a run can ask for more values than the
// input holds; the step loops test left to stop there.
struct Input {
  const uint8_t* p;
  size_t left;
  uint32_t Byte() {
    if (!left) return 0;
    --left;
    return *p++;
  }
  uint32_t Word() { return Byte() | Byte() << 8; }
};

// Aborts in every build, unlike assert, which NDEBUG removes, so a broken rule ends the run as a
// crash.
void Check(bool ok) {
  if (!ok) std::abort();
}

// The host module has to be added between the begin and finish calls of the registration. One
// static instance serves all runs and is freed at process exit.
struct Library {
  QelLibrary* lib = nullptr;
  Library() {
    if (NewQelLibrary(nullptr, nullptr, &kClsidQelHostServices, kLibraryNoProgress, &lib) != kQelOk) std::abort();
    BeginKivoRegistration(lib);
    AddQelHostModule(lib);
    FinishKivoRegistration(lib, nullptr, nullptr);
  }
  ~Library() { FreeQelLibrary(&lib); }
};

// The memory stream against a model of its bytes, end and position.
void MemoryRun(QelLibrary* lib, Input& in) {
  void* stream = nullptr;
  void* control = nullptr;
  if (QelCreateWithInterface(lib, &qelid::kMemoryStreamObject, &qelid::kStream, &stream, &qelid::kMemoryStreamControl,
                             &control) != kQelOk)
    std::abort();
  // A third of the byte values give capacity 0; the others start with at most 511 bytes, while one
  // write may bring 2047, so growth is exercised often.
  const uint32_t capacity = in.Byte() % 3 == 0 ? 0 : in.Word() % 512;
  const uint32_t growth = in.Word() % 300;
  Check(QelCall(control, kMemoryInitBlock, capacity, uint32_t{1}, MemHandle{0}, uint32_t{0}, growth) == kQelOk);
  Check(QelCall(stream, kStreamOpen, uint32_t{1}, uint32_t{1}) == kQelOk);
  std::vector<uint8_t> model;
  uint32_t position = 0;
  std::vector<uint8_t> buffer(70000);
  for (int step = 0; step < 64 && in.left; ++step) {
    const uint32_t op = in.Byte() % 4;
    uint32_t n = in.Word() % 2048;
    uint32_t done = 0;
    if (op == 0) {  // write
      // The pattern starts at the step number, so bytes left by another step or put at a wrong
      // offset differ from the model: step 3 writes 3, 4, 5 and so on.
      for (uint32_t i = 0; i < n; ++i) buffer[i] = static_cast<uint8_t>(step + i);
      const QelResult r = QelCall(stream, kStreamWrite, static_cast<const void*>(buffer.data()), n, &done);
      Check(done <= n);
      // Success means the full count. A failure must be short, except for n of 0, where no smaller
      // count exists.
      Check(r == kQelOk ? done == n : done < n || n == 0);
      if (done) {
        // After a seek past the end the gap must read as zeros: with 10 bytes held and position
        // 100, writing 5 makes the model 105 long with 10 to 99 zero.
        if (model.size() < position + done) model.resize(position + done, 0);
        std::memcpy(model.data() + position, buffer.data(), done);
        position += done;
      }
    } else if (op == 1) {  // read
      const QelResult r = QelCall(stream, kStreamRead, static_cast<void*>(buffer.data()), n, &done);
      // The position may lie past the end, where the unsigned subtraction would wrap. With 100
      // bytes, position 90 and n 30, done must be 10 and the result not kQelOk.
      const uint32_t available = model.size() > position ? static_cast<uint32_t>(model.size()) - position : 0;
      Check(done == std::min(n, available));
      Check((r == kQelOk) == (n <= available));
      Check(done == 0 || std::memcmp(buffer.data(), model.data() + std::min<size_t>(position, model.size()), done) == 0);
      position += done;
    } else if (op == 2) {  // seek, also past the end or far out
      // An even byte picks one of the last 4096 positions of 32 bits, where position plus count
      // can overflow. Both kinds of seek must succeed.
      const uint32_t to = in.Byte() & 1 ? in.Word() % 4096 : 0xFFFFF000u + in.Word() % 4096;
      Check(QelCall(stream, kStreamSetPosition, to) == kQelOk);
      position = to;
    } else {
      uint32_t end = 0;
      Check(QelCall(stream, kStreamGetEnd, &end) == kQelOk);
      // Only writes extend the model, so this also proves that a seek past the end leaves the end
      // alone.
      Check(end == model.size());
    }
  }
  QelRelease(control);
  QelRelease(stream);
}

// The chunk stream over chunks of random sizes.
std::vector<MemHandle> g_chunks;
// Chunks handed out by Get and not yet given back. It is global, like the chunk list, because the
// callbacks capture nothing.
int g_taken = 0;

void ChunkRun(QelLibrary* lib, Input& in) {
  g_chunks.clear();
  std::vector<uint8_t> model;
  const uint32_t count = in.Byte() % 6;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t size = 1 + in.Word() % 300;
    std::vector<uint8_t> bytes(size);
    // The model still has its length from before this chunk, so the byte at stream offset k holds
    // k modulo 256 across chunk borders: after a first chunk of 200 bytes, the second starts with
    // 200.
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(model.size() + (&b - bytes.data()));
    model.insert(model.end(), bytes.begin(), bytes.end());
    g_chunks.push_back(MemNewCopy(bytes.data(), static_cast<int32_t>(size)));
  }
  // This table outlives the stream, so the callbacks set here stay in force until the reset at the
  // end of the run.
  ChunkStreamIo& io = ChunkStreamCalls();
  io.Count = [](MemHandle) -> uint32_t { return static_cast<uint32_t>(g_chunks.size()); };
  io.Size = [](MemHandle, uint32_t i) -> uint32_t {
    // Chunk numbers start at 1, hence the index i - 1; a number outside the list has size 0.
    return i >= 1 && i <= g_chunks.size() ? static_cast<uint32_t>(std::max(MemSize(g_chunks[i - 1]), 0)) : 0;
  };
  io.Get = [](MemHandle, uint32_t i) -> MemHandle {
    // A refused number is not counted, so no Release is expected for it.
    if (i < 1 || i > g_chunks.size()) return 0;
    ++g_taken;
    return g_chunks[i - 1];
  };
  io.Release = [](MemHandle, uint32_t) { --g_taken; };
  io.RangePreload = [](MemHandle, uint32_t first, uint32_t last) -> int {
    Check(first >= 1 && last <= g_chunks.size());
    return 1;
  };
  io.RangeAvailable = [](MemHandle, uint32_t, uint32_t) -> int { return 0; };
  void* stream = nullptr;
  void* setup = nullptr;
  if (QelCreateWithInterface(lib, &qelid::kChunkStreamObject, &qelid::kStream, &stream, &qelid::kChunkStreamSetup,
                             &setup) != kQelOk)
    std::abort();
  void* prefetch = nullptr;
  QelQuery(stream, &qelid::kStreamPrefetch, &prefetch);
  QelCall(setup, kChunkSetList, MemHandle{1});
  QelCall(setup, kChunkSetReadAhead, in.Word());
  const bool open = QelCall(stream, kStreamOpen, uint32_t{0}, uint32_t{1}) == kQelOk;
  // Opening must fail when the list has no chunks; the step loop is then skipped.
  Check(open == (count > 0));
  uint32_t position = 0;
  std::vector<uint8_t> buffer(2048);
  for (int step = 0; open && step < 64 && in.left; ++step) {
    const uint32_t op = in.Byte() % 5;
    const uint32_t n = in.Word() % 1024;
    uint32_t done = 0;
    if (op == 0 || op == 1) {
      const QelResult r = QelCall(stream, op == 0 ? kStreamRead : kStreamPeek, static_cast<void*>(buffer.data()), n, &done);
      const uint32_t available = model.size() > position ? static_cast<uint32_t>(model.size()) - position : 0;
      Check(done == std::min(n, available));
      Check(r == kQelOk || r == kQelEndOfData);
      Check(std::memcmp(buffer.data(), model.data() + std::min<size_t>(position, model.size()), done) == 0);
      // A read moves the position by what it delivered, a peek only when it hits the end. With 100
      // bytes and position 90, peeking 5 stays at 90, but peeking 30 gives 10 and moves to 100.
      if (op == 0 || r != kQelOk) position += done;
    } else if (op == 2) {
      const QelResult r = QelCall(stream, kStreamSetPosition, n);
      // Unlike the memory stream, this one refuses a seek past the end and keeps its old position;
      // the end itself is allowed.
      Check((r == kQelOk) == (n <= model.size()));
      if (r == kQelOk) position = n;
    } else if (op == 3) {
      QelCall<uint32_t>(prefetch, kPrefetchIsDataReady, n);
    } else {
      QelCall(prefetch, kPrefetchReadAhead);
    }
    uint32_t at = 0;
    // Checked after every operation, so the prefetch calls must not move the position either.
    Check(QelCall(stream, kStreamGetPosition, &at) == kQelOk && at == position);
  }
  // Some runs close explicitly; the others leave it to the releases to give back a chunk still
  // held.
  if (in.Byte() & 1 && open) QelCall(stream, kStreamClose);
  QelRelease(prefetch);
  QelRelease(setup);
  QelRelease(stream);
  // Must come after the last release and before the chunks are freed.
  Check(g_taken == 0);
  for (MemHandle h : g_chunks) MemFree(h);
  ResetChunkStreamCalls();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static Library library;
  Input in{bytes, size};
  // The first byte picks the stream, and the rest drives its run.
  if (in.Byte() & 1)
    MemoryRun(library.lib, in);
  else
    ChunkRun(library.lib, in);
  return 0;
}
