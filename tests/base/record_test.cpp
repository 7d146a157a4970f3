/*
 * Drives the record manager, which keeps numbered records of a file in a slot with a directory, a
 * cache of loaded blocks and a list of free places. Input files come from a raw builder or from
 * the manager itself, and results are read back through the manager and also through a separate
 * parser of the file's bytes. Rec wraps the usual sequence: open a slot, write records, flush,
 * close. The flush is what makes changes permanent, since closing without one gives the old file
 * back. WriteFault replaces the write call to count writes or make one fail, and RecFlush uses it
 * to break a flush at each of its writes in turn.
 */
#include "base/record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/filedisk_w.h"
#include "base/fspglue.h"
#include "base/rmdir.h"
#include "base/rmhnd.h"
#include "base/syserror.h"
#include "platform/fs.h"
#include "platform/msgbox.h"
#include "platform/vinstall.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/raw_record_file.h"
#include "tests/support/raw_record_parse.h"
#include "tests/support/record_fixture.h"

using q7test::BuildRawRecordFile;
using q7test::DirForm;
using q7test::ParseRecordFileBytes;
using q7test::RawFileLayout;
using q7test::RawFileOptions;
using q7test::RawRecord;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kNew = kRecOpenWritable | kRecOpenCreate;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Repeat(uint8_t v, size_t n) { return Bytes(n, v); }
// Bytes that do not compress.
Bytes Noise(size_t n, uint32_t seed) {
  // The same seed always gives the same bytes, so a test can compute the expected contents again
  // instead of keeping them. Bits 16 to 23 are taken because the low bits of such a generator
  // repeat after a few steps.
  Bytes b(n);
  for (auto& c : b) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

// Counts the record manager's writes and fails the chosen one (1-based; 0 = none).
struct WriteFault {
  // Static state, because Write is installed as a plain function and gets no object to work on.
  static inline int count = 0;
  static inline int fail_at = 0;
  static int32_t Write(OpenFileHandle h, const void* b, int32_t n, int32_t origin, int32_t offset) {
    if (++count == fail_at) {
      // A failing write stores nothing: it sets the error a full disk gives and returns -1, and
      // later writes go through again.
      FileSetLastError(112);
      return -1;
    }
    return FileWrite(h, b, n, origin, offset);
  }
  // Starts counting anew. With 0 no write fails, since the count is raised before it is compared
  // and so begins at 1. It stays installed until RecordFileIoReset.
  static void Install(int at) {
    count = 0;
    fail_at = at;
    RecordFileIo().Write = Write;
  }
};

// Helpers that pair each lock with its release, so that a test's lock counts and cache contents
// depend only on the calls it makes itself.
class Rec : public q7test::RecordFileTest {
 protected:
  int Open(const char* path, uint16_t slot, uint32_t flags, const char* type = "PCRS", int accept_empty = 0) {
    return OpenRecordFile(Spec(path), slot, flags, nullptr, type, accept_empty);
  }
  // On success the block belongs to the cache and the writer's lock is released. On failure the
  // block is still the caller's and has to be freed here.
  int Write(uint16_t slot, uint32_t number, uint16_t type, const Bytes& bytes) {
    MemHandle h = MemNewCopy(bytes.data(), static_cast<int32_t>(bytes.size()));
    int e = WriteRecord(MakeRecordId(slot, number), type, h, static_cast<uint32_t>(bytes.size()));
    if (e) MemFree(h);
    else ReleaseRecord(MakeRecordId(slot, number), 0);
    return e;
  }
  // The record's contents, or "<none>" with the error.
  Bytes Read(uint16_t slot, uint32_t number) {
    RecordId id = MakeRecordId(slot, number);
    MemHandle h = GetRecord(id);
    if (!h) return Text("<none " + std::to_string(RecordLastError()) + ">");
    uint32_t n = RecordSize(id, 1);
    // MemLock is called once for each end of the range, so two MemUnlock calls follow. The bytes
    // are copied before the release, after which the cache may drop the block.
    Bytes out(static_cast<uint8_t*>(MemLock(h)), static_cast<uint8_t*>(MemLock(h)) + n);
    MemUnlock(h);
    MemUnlock(h);
    ReleaseRecord(id, 0);
    return out;
  }
  DirEntry Entry(uint16_t slot, uint32_t number) {
    RecordSlot* s = SlotFor(slot);
    // A negative result means the number is not in the directory; an empty entry is returned then.
    // The entry is copied because the directory may move as records are added.
    long at = DirLookup(s, number);
    return at < 0 ? DirEntry{} : s->dir[static_cast<size_t>(at)];
  }
  // Makes a flushed piece with the given records and closes it.
  void MakePiece(const char* path, const std::map<uint32_t, Bytes>& records, uint16_t type = 3) {
    // A failed ASSERT returns from this helper alone, so the calling test goes on and fails at its
    // own next check.
    ASSERT_EQ(Open(path, 1, kNew), 0);
    for (auto& [n, b] : records) ASSERT_EQ(Write(1, n, type, b), 0);
    ASSERT_EQ(FlushRecordFile(1, 0), 0);
    CloseRecordFile(1);
  }
  std::map<uint32_t, Bytes> ReadAll(uint16_t slot) {
    std::map<uint32_t, Bytes> m;
    for (const DirEntry& e : SlotFor(slot)->dir) m[e.number] = Read(slot, e.number);
    return m;
  }
};

// ---- opening: every form the raw builder makes -------------------------------------------------------------

TEST_F(Rec, OpensEveryDirectoryFormAndByteOrder) {
  // Opens files of older and newer versions, in both byte orders and behind a leading program, and
  // expects the same three records from each.
  struct Case {
    uint32_t version;
    DirForm form;
    bool big;
    uint32_t exe;
  } cases[] = {
      {6, DirForm::Full30, false, 0},  {6, DirForm::Full30, true, 0},   {5, DirForm::Full30, false, 0},
      {4, DirForm::Entry16, false, 0}, {3, DirForm::Entry16, true, 0},  {2, DirForm::Entry10, false, 0},
      {2, DirForm::Entry10, false, 300}, {6, DirForm::Compact, false, 0}, {6, DirForm::Compact, true, 0},
      {6, DirForm::Full30, false, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "v" << c.version << " form " << int(c.form) << " be " << c.big << " exe " << c.exe);
    RawFileOptions o;
    o.version = c.version;
    o.form = c.form;
    o.big_endian = c.big;
    o.exe_prefix = c.exe;
    // The Full30 and Compact directories are given real types and compressed records here; the
    // older Entry16 and Entry10 forms get type 65535 and plain storage.
    const bool typed = c.form == DirForm::Full30 || c.form == DirForm::Compact;
    o.records = {{1, uint16_t(typed ? 65534 : 65535), Text("first record"), typed, 1},
                 {2, uint16_t(typed ? 65534 : 65535), Repeat(7, 3000), typed, 1},
                 {3, uint16_t(typed ? 65534 : 65535), Text("third"), false, 1}};
    PutFile("C:\\f.apr", BuildRawRecordFile(o));
    ASSERT_EQ(Open("C:\\f.apr", 2, 0), 0);
    EXPECT_EQ(RecordFileRecordCount(2), 3u);
    EXPECT_EQ(Read(2, 1), Text("first record"));
    EXPECT_EQ(Read(2, 2), Repeat(7, 3000));
    EXPECT_EQ(Read(2, 3), Text("third"));
    // A missing number gives a null handle with error 0, so callers have to read the last error to
    // tell absence from a failed load.
    EXPECT_EQ(GetRecord(MakeRecordId(2, 4)), 0u);
    EXPECT_EQ(RecordLastError(), 0);  // absent is not an error
    CloseRecordFile(2);
  }
}

TEST_F(Rec, OpenRefusals) {
  // A damaged file, a wrong type, an empty read-only file, and an executable whose start word is 0.
  RawFileOptions o;
  o.records = {{1, 3, Text("abcd"), false, 1}};
  RawFileLayout lay;
  Bytes good = BuildRawRecordFile(o, &lay);
  Bytes bad_entry = good;
  // Offset 24 of a 30-byte directory entry is the record's position. Setting it to the logical end
  // leaves no room for the record's bytes.
  q7test::PutU32(bad_entry, lay.dir_position + 24, lay.logical_end);  // record past the logical end
  // A program of 200 bytes whose start word at 0x20 stays 0, so it does not say where the record
  // file behind it begins.
  Bytes exe(200, 0);
  exe[0] = 'M', exe[1] = 'Z';
  exe.insert(exe.end(), good.begin(), good.end());
  struct Case {
    Bytes file;
    const char* type;
    uint32_t flags;
    int accept_empty;
    int error;
  } cases[] = {
      {good, "PLIB", 0, 0, 5004}, {bad_entry, "PCRS", 0, 0, 5000}, {Bytes{}, "PCRS", 0, 1, 5000},
      {exe, "PCRS", 0, 0, 5000},  {good, "PCRS", 0, 0, 0},
  };
  for (const Case& c : cases) {
    PutFile("C:\\g.apr", c.file);
    EXPECT_EQ(Open("C:\\g.apr", 3, c.flags, c.type, c.accept_empty), c.error);
    // A refused open must leave nothing in the slot, which shows as size -1.
    EXPECT_EQ(RecordFileSize(3), c.error ? -1 : int32_t(c.file.size()));
    CloseRecordFile(3);
  }
  // Writable with the accept-empty option, an empty file becomes a new record file.
  PutFile("C:\\e.apr", Bytes{});
  ASSERT_EQ(Open("C:\\e.apr", 3, kRecOpenWritable, "PCRS", 1), 0);
  EXPECT_EQ(SlotFor(3)->header.version, 6u);
  ASSERT_EQ(FlushRecordFile(3, 0), 0);
  // After its first flush, the file that started empty must satisfy the separate parser too.
  EXPECT_EQ(ParseRecordFileBytes(GetFile("C:\\e.apr")).error, "");
}

TEST_F(Rec, FailedOpenOfACreatedFileDeletesIt) {
  // The file does not exist: opening for writing creates it; the header hook then refuses.
  auto refuse = [](int, OpenFileHandle, uint32_t*, const char*, int32_t*) { return 5004; };
  EXPECT_EQ(OpenRecordFile(Spec("C:\\new.apr"), 4, kRecOpenWritable, refuse, "PCRS", 0), 5004);
  EXPECT_EQ(plat::GetFileAttributesA("C:\\new.apr"), plat::INVALID_FILE_ATTRIBUTES);
}

// Old directory forms are converted at opening. A read-only file keeps its bytes, while a writable
// one gets a new directory in the current form without waiting for a flush.
TEST_F(Rec, OlderDirectoryIsRewrittenWhenWritable) {
  RawFileOptions o;
  o.version = 3;
  o.form = DirForm::Entry16;
  o.records = {{1, 65535, Text("one"), false, 1}, {2, 65535, Text("two"), false, 1}};
  Bytes file = BuildRawRecordFile(o);
  PutFile("C:\\v3.apr", file);
  ASSERT_EQ(Open("C:\\v3.apr", 1, 0), 0);
  EXPECT_EQ(SlotFor(1)->dir_position, 0u);  // read-only: converted in memory only
  CloseRecordFile(1);
  EXPECT_EQ(GetFile("C:\\v3.apr"), file);
  ASSERT_EQ(Open("C:\\v3.apr", 1, kRecOpenWritable), 0);
  RecordSlot* s = SlotFor(1);
  ASSERT_NE(s->dir_position, 0u);
  Bytes now = GetFile("C:\\v3.apr");
  // Two entries of 30 bytes need 60, and the second begins at byte 30 with its record number, 2,
  // low byte first.
  ASSERT_GE(now.size(), s->dir_position + 60u);
  EXPECT_EQ(now[s->dir_position + 30], 2);  // the second 30-byte entry
  // Marks the slot as changed by hand: nothing was written since opening, and a flush of an
  // unchanged slot would do nothing.
  s->state |= kSlotChanged;
  ASSERT_EQ(FlushRecordFile(1, 0), 0);
  CloseRecordFile(1);
  q7test::ParsedFile p = ParseRecordFileBytes(GetFile("C:\\v3.apr"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.Contents()[2], Text("two"));
}

// ---- the header hook ----------------------------------------------------------------------------------

TEST_F(Rec, CreatedAfterAnExecutableOpensAtItsStart) {
  Bytes exe(512, 0x90);
  exe[0] = 'M', exe[1] = 'Z';
  // Stores 512, the program's length, as four little-endian bytes at 0x20: 0, 2, 0, 0. This is
  // where the manager learns where its own data starts.
  for (int i = 0; i < 4; ++i) exe[0x20 + i] = static_cast<uint8_t>(512 >> (8 * i));
  PutFile("C:\\run.apr", exe);
  ASSERT_EQ(Open("C:\\run.apr", 1, kNew), 0);
  // The record data starts behind the program and a 32-byte type header: 512 + 32 = 544.
  EXPECT_EQ(SlotFor(1)->base, 512u + 32u);
  ASSERT_EQ(Write(1, 1, 3, Text("packaged")), 0);
  ASSERT_EQ(FlushRecordFile(1, 0), 0);
  CloseRecordFile(1);
  Bytes file = GetFile("C:\\run.apr");
  EXPECT_TRUE(std::equal(exe.begin(), exe.end(), file.begin()));  // the program is left as it was
  EXPECT_EQ(ReadExeHeaderOffsetSpec(Spec("C:\\run.apr")), 512u);
  q7test::ParsedFile p = ParseRecordFileBytes(file);
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.start, 512u);
  // Opened again without any hint of the offset, so it has to be found through the program's start
  // word.
  ASSERT_EQ(Open("C:\\run.apr", 1, 0), 0);
  EXPECT_EQ(Read(1, 1), Text("packaged"));
}

TEST_F(Rec, TemporaryStoreWritesNoTypeHeader) {
  // The type of four blanks marks a temporary store, whose leading type header is left as zeros.
  ASSERT_EQ(Open("C:\\tmp.apr", 6, kNew, "    "), 0);
  ASSERT_EQ(Write(6, 1, 3, Text("t")), 0);
  ASSERT_EQ(FlushRecordFile(6, 0), 0);
  CloseRecordFile(6);
  Bytes file = GetFile("C:\\tmp.apr");
  // 32 bytes of type header and 74 bytes of file header make 106; the version number 6 is the
  // first byte after the 32.
  ASSERT_GT(file.size(), 106u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 16), Bytes(16, 0));
  EXPECT_EQ(file[32], 6);  // the header itself is there
}

TEST_F(Rec, FailedWritesReportTheFileError) {
  // The type header of a new file.
  WriteFault::Install(1);
  EXPECT_EQ(Open("C:\\w1.apr", 1, kNew), 112);
  RecordFileIoReset();
  // A write-through record: the place goes back and the entry is removed again.
  ASSERT_EQ(Open("C:\\w2.apr", 1, kNew | kRecOpenWriteThrough), 0);
  ASSERT_EQ(Write(1, 1, 65534, Noise(40, 1)), 0);
  const uint32_t end = SlotFor(1)->current_end;
  WriteFault::Install(1);
  // The bytes come from a temporary that dies at the end of this statement, which is fine because
  // MemNewCopy copies them. After the failed call the block is still owned here and is freed.
  MemHandle h = MemNewCopy(Noise(40, 2).data(), 40);
  EXPECT_EQ(WriteRecord(MakeRecordId(1, 2), 65534, h, 40), 112);
  MemFree(h);
  RecordFileIoReset();
  EXPECT_EQ(SlotFor(1)->current_end, end);
  EXPECT_EQ(RecordFileRecordCount(1), 1u);
  EXPECT_EQ(FindLoadedRecord(MakeRecordId(1, 2), nullptr), 0u);
  ASSERT_EQ(Write(1, 2, 65534, Noise(40, 2)), 0);
  // The failed attempt gave its place back, so the retry lands at the old end instead of leaving a
  // gap.
  EXPECT_EQ(Entry(1, 2).position, end);
}

// ---- loading ------------------------------------------------------------------------------------------

TEST_F(Rec, LoadFailuresFromTheFile) {
  RawFileOptions o;
  o.records = {{1, 3, Repeat(5, 400), true, 1}, {2, 3, Text("plain"), false, 1}};
  RawFileLayout lay;
  Bytes base = BuildRawRecordFile(o, &lay);
  // Directory entries are 30 bytes apart. Within one, the loaded size is at offset 12 and the
  // compression code at offset 16.
  const uint32_t e1 = lay.dir_position, e2 = lay.dir_position + 30;
  struct Case {
    const char* what;
    uint32_t offset;
    uint32_t value;
    uint32_t number;
    int error;
  } cases[] = {
      {"inflates one byte short", e1 + 12, 401, 1, 5000},
      {"inflates one byte long", e1 + 12, 399, 1, 5000},
      {"loaded size past any block", e1 + 12, 0xF0000000u, 1, 5000},
      {"plain record shorter than it claims", e2 + 12, 6, 2, 5000},
      {"unknown compression", e2 + 16, 7, 2, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes f = base;
    // The compression code has 16 bits. Writing 32 would also damage the two bytes behind it and
    // blur what the case tests.
    if (c.offset == e2 + 16) q7test::PutU16(f, c.offset, static_cast<uint16_t>(c.value));
    else q7test::PutU32(f, c.offset, c.value);
    PutFile("C:\\l.apr", f);
    ASSERT_EQ(Open("C:\\l.apr", 5, 0), 0);
    EXPECT_EQ(GetRecord(MakeRecordId(5, c.number)), 0u);
    EXPECT_EQ(RecordLastError(), c.error);
    // A load that fails halfway must free its block and leave the cache's byte count at 0.
    EXPECT_EQ(RecordCacheBytes(), 0u);
    CloseRecordFile(5);
  }
}

// ---- the cache -----------------------------------------------------------------------------------------

TEST_F(Rec, ReleasedRecordsGoOnTheListAndGettingTakesThemOff) {
  // This store is opened with no file spec: its records live in memory alone. That lets the cache
  // be tested without reads and writes mixing in.
  ASSERT_EQ(OpenRecordFile(nullptr, kSlotNetworkStore, 19, nullptr, "    ", 1), 0);
  for (uint32_t n = 1; n <= 3; ++n) ASSERT_EQ(Write(kSlotNetworkStore, n, 3, Repeat(uint8_t(n), 10)), 0);
  EXPECT_EQ(LruCount(), 3u);
  // Write releases each record after storing it, so the three unlocked records of 10 bytes are on
  // the list, oldest first.
  EXPECT_EQ(CachedRecordBytes(), 30u);
  RecordId one = MakeRecordId(kSlotNetworkStore, 1);
  EXPECT_EQ(HandleEntry(LruOldest())->id, one);
  MemHandle h = GetRecord(one);
  ASSERT_NE(h, 0u);
  // A locked record leaves the list, so a purge cannot free a block that is in use. Releasing it
  // puts it back at the newest end.
  EXPECT_EQ(LruCount(), 2u);
  EXPECT_EQ(LoadedRecordHandle(one), h);
  ReleaseRecord(one, 0);
  EXPECT_EQ(HandleEntry(LruNewest())->id, one);
  EXPECT_EQ(LoadedRecordHandle(one), 0u);
  // A purged record of the store has no file to come back from.
  EXPECT_EQ(PurgeAllCachedRecords(), 3u);
  EXPECT_EQ(GetRecord(one), 0u);
  EXPECT_EQ(RecordLastError(), 5006);
  // The purge drops the contents but not the directory entries, which is why the error differs
  // from the 0 given for a number that does not exist.
  EXPECT_EQ(RecordFileRecordCount(kSlotNetworkStore), 3u);
}

TEST_F(Rec, ListLimit) {
  // The limit is kept within 0 to 1000: 2000 becomes 1000 and -5 becomes 0.
  SetRecordCacheLimit(2000);
  EXPECT_EQ(LruLimit(), 1000u);
  SetRecordCacheLimit(-5);
  EXPECT_EQ(LruLimit(), 0u);
  ASSERT_EQ(OpenRecordFile(nullptr, kSlotNetworkStore, 19, nullptr, "    ", 1), 0);
  // With the limit at 0 the list holds one record; each further release purges the oldest first.
  ASSERT_EQ(Write(kSlotNetworkStore, 1, 3, Text("a")), 0);
  EXPECT_EQ(LruCount(), 1u);
  ASSERT_EQ(Write(kSlotNetworkStore, 2, 3, Text("b")), 0);
  EXPECT_EQ(LruCount(), 1u);
  EXPECT_EQ(HandleEntry(LruOldest())->id, MakeRecordId(kSlotNetworkStore, 2));
  SetRecordCacheLimit(2);
  // The list holds one record here. Record 3 makes two and record 4 makes three; 5 and 6 each push
  // the oldest out first, so three remain.
  for (uint32_t n = 3; n <= 6; ++n) ASSERT_EQ(Write(kSlotNetworkStore, n, 3, Text("c")), 0);
  EXPECT_EQ(LruCount(), 3u);  // limit + 1
}

TEST_F(Rec, BucketSharedByTwoSlots) {
  // The test needs two ids that fall into the same bucket, and says so first: if the hash changes,
  // it fails here and not in the checks below.
  ASSERT_EQ(HandleBucket(MakeRecordId(1, 65)), 66u);
  ASSERT_EQ(HandleBucket(MakeRecordId(2, 1)), 66u);
  ASSERT_EQ(Open("C:\\b1.apr", 1, kNew), 0);
  ASSERT_EQ(Open("C:\\b2.apr", 2, kNew), 0);
  ASSERT_EQ(Write(1, 65, 3, Text("first")), 0);
  ASSERT_EQ(Write(2, 1, 3, Text("second")), 0);
  // Both are unwritten (not write-through): lock them off the list, then release them onto it.
  ASSERT_EQ(FlushRecordFile(1, 0), 0);
  ASSERT_EQ(FlushRecordFile(2, 0), 0);
  EXPECT_EQ(Read(1, 65), Text("first"));
  EXPECT_EQ(Read(2, 1), Text("second"));
  ASSERT_EQ(HandleFind(MakeRecordId(1, 65)), 66u);
  uint16_t follower = HandleFind(MakeRecordId(2, 1));
  // Entry numbers above kMainEntries lie in the overflow block.
  EXPECT_GT(follower, kMainEntries);
  EXPECT_EQ(HandleEntry(LruNewest())->id, MakeRecordId(2, 1));
  // Frees the main entry while another record still hangs behind it. The cache list refers to
  // records by entry number, so moving the follower has to correct those references too.
  EXPECT_EQ(DiscardRecord(MakeRecordId(1, 65)), 1);
  // The follower moved into the main entry and the list end that named it follows.
  EXPECT_EQ(HandleFind(MakeRecordId(2, 1)), 66u);
  EXPECT_EQ(LruNewest(), 66u);
  EXPECT_EQ(LruOldest(), 66u);
  EXPECT_EQ(HandleOverflowInUse(), 0u);
  EXPECT_EQ(Read(2, 1), Text("second"));
}

TEST_F(Rec, OverflowGrowsAndReusesFreedEntries) {
  ASSERT_EQ(OpenRecordFile(nullptr, kSlotNetworkStore, 19, nullptr, "    ", 1), 0);
  // Numbers 1024 apart share a bucket within a slot; 63 of them, in main and overflow.
  std::vector<uint32_t> numbers;
  // Gives 64 numbers, 5, 1029 and so on to 64517. One sits in the main entry and the other 63 in
  // the overflow.
  for (uint32_t n = 5; n <= 65535; n += 1024) numbers.push_back(n);
  for (uint32_t n : numbers) ASSERT_EQ(Write(kSlotNetworkStore, n, 3, Text("x")), 0);
  EXPECT_EQ(HandleOverflowInUse(), numbers.size() - 1);
  for (uint32_t n : numbers) EXPECT_EQ(Read(kSlotNetworkStore, n), Text("x"));
  // Dropping ten of the 64 leaves 54, with one in the main entry and 53 in the overflow.
  EXPECT_EQ(PurgeRecordCache(10, 0, 0, 0), 10u);
  EXPECT_EQ(HandleOverflowInUse(), numbers.size() - 11);
  const uint32_t capacity = HandleOverflowCapacity();
  // Number 6 starts a different bucket, so these records need overflow entries of their own
  // besides those still in use; the block grows by 100 entries.
  for (uint32_t n = 6; n <= 65535; n += 1024) ASSERT_EQ(Write(kSlotNetworkStore, n, 3, Text("y")), 0);
  EXPECT_EQ(HandleOverflowCapacity(), capacity + 100);  // 115 entries in the overflow block
}

TEST_F(Rec, TakeRecord) {
  ASSERT_EQ(OpenRecordFile(nullptr, kSlotNetworkStore, 19, nullptr, "    ", 1), 0);
  ASSERT_EQ(Write(kSlotNetworkStore, 1, 3, Text("abc")), 0);
  RecordId id = MakeRecordId(kSlotNetworkStore, 1);
  // Locked twice: a copy, and one lock is left.
  MemHandle a = GetRecord(id);
  // The record is held through `a`, so its block cannot be given away. The caller gets a copy it
  // must free, and the lock taken by GetRecord stays.
  MemHandle copy = TakeRecord(id);
  ASSERT_NE(copy, 0u);
  EXPECT_NE(copy, a);
  CacheEntry e;
  ASSERT_NE(FindLoadedRecord(id, &e), 0u);
  EXPECT_EQ(e.locks, 1);
  MemFree(copy);
  ReleaseRecord(id, 0);
  // Unlocked: the cached block itself, and the record leaves the cache.
  MemHandle own = TakeRecord(id);
  // With no holder left no copy is made: the block changes owner, and the cache must stop counting
  // its bytes.
  EXPECT_EQ(own, a);
  EXPECT_EQ(FindLoadedRecord(id, nullptr), 0u);
  EXPECT_EQ(RecordCacheBytes(), 0u);
  MemFree(own);
}

TEST_F(Rec, LockCountSaturatesWithAnInternalError) {
  ASSERT_EQ(OpenRecordFile(nullptr, kSlotNetworkStore, 19, nullptr, "    ", 1), 0);
  ASSERT_EQ(Write(kSlotNetworkStore, 1, 3, Text("abc")), 0);
  RecordId id = MakeRecordId(kSlotNetworkStore, 1);
  // Takes as many locks as the count can hold; the next request has to be refused.
  for (int k = 0; k < 255; ++k) ASSERT_NE(GetRecord(id), 0u);
  // Gives the internal error a recovery point to jump to, which arrives here as a RecoveryJump
  // exception and can be checked.
  RecoveryPointScope recovery;
  plat::test::SetMessageBoxEcho(false);
  EXPECT_THROW(GetRecord(id), RecoveryJump);
  CacheEntry e;
  FindLoadedRecord(id, &e);
  EXPECT_EQ(e.locks, 255);  // never wrapped to 0, so the block is not freed under its holders
  // A second argument of 1 drops the remaining locks in one call, where 0 gives back a single one.
  ReleaseRecord(id, 1);
}

TEST_F(Rec, CloseWithoutFlushLeavesTheFileAsItWas) {
  MakePiece("C:\\k.apr", {{1, Text("kept")}});
  const Bytes before = GetFile("C:\\k.apr");
  ASSERT_EQ(Open("C:\\k.apr", 1, kRecOpenWritable | kRecOpenWriteThrough), 0);
  // Write-through puts the records into the file at once. Forty records are also more than the 33
  // entries the first directory step holds, so the directory has to grow before the close as well.
  for (uint32_t n = 2; n <= 40; ++n) ASSERT_EQ(Write(1, n, 65534, Noise(500, n)), 0);
  EXPECT_GT(GetFile("C:\\k.apr").size(), before.size());
  CloseRecordFile(1);
  // Without a flush the old contents stay in force, and closing removes what was added behind
  // them, so the file is the same byte for byte.
  EXPECT_EQ(GetFile("C:\\k.apr"), before);
}

TEST_F(Rec, LoadedHandlesAndPreload) {
  MakePiece("C:\\q.apr", {{1, Text("one")}, {2, Text("two")}});
  ASSERT_EQ(Open("C:\\q.apr", 1, 0), 0);
  RecordId one = MakeRecordId(1, 1);
  EXPECT_EQ(PreloadRecord(one), 1);  // a local file: nothing to fetch
  EXPECT_EQ(PreloadRecord(MakeRecordId(1, 3)), 0);
  MemHandle h = GetRecord(one);
  MemHandle other = MemNewCopy("ONE", 3);
  // Replaces the block of a record that is locked once. The cache now owns `other`, and `h` is the
  // caller's again, which is why it is freed below.
  EXPECT_EQ(SetLoadedRecordHandle(one, other), 1);
  EXPECT_EQ(LoadedRecordHandle(one), other);
  ASSERT_NE(GetRecord(one), 0u);
  // With two locks another holder may still use the current block, so the exchange is refused.
  EXPECT_EQ(SetLoadedRecordHandle(one, h), 0);  // locked twice
  ReleaseRecord(one, 1);
  EXPECT_EQ(LoadedRecordHandle(one), 0u);
  MemFree(h);
  RecordRef ref;
  RecordRefSet(&ref, MakeRecordId(1, 2), 7);
  // The reference asks for type 7 and the directory says 3. This gives 5004, the same error as
  // opening a file of the wrong type.
  EXPECT_EQ(LoadRecord(&ref), 0u);  // the entry is of type 3
  EXPECT_EQ(RecordLastError(), 5004);
  RecordRefSetAnyType(&ref, MakeRecordId(1, 2));
  ASSERT_NE(LoadRecord(&ref), 0u);
  // Loading without a given type fills in the one found in the directory.
  EXPECT_EQ(ref.type, 3);
  ReleaseRecordRef(&ref, 0);
}

// ---- new numbers ----------------------------------------------------------------------------------------

TEST_F(Rec, NewRecordNumbers) {
  ASSERT_EQ(Open("C:\\n.apr", 1, kNew), 0);
  for (uint32_t n : {2u, 3u, 4u, 9u}) ASSERT_EQ(Write(1, n, 3, Text("r")), 0);
  // The result is the first free number at or above the one given: 1 is free, from 2 the run 2, 3,
  // 4 leads to 5, and 9 leads to 10. Number 0 asks for nothing and gives 0.
  EXPECT_EQ(NewRecordNumber(MakeRecordId(1, 1)), 1u);
  EXPECT_EQ(NewRecordNumber(MakeRecordId(1, 2)), 5u);
  EXPECT_EQ(NewRecordNumber(MakeRecordId(1, 9)), 10u);
  EXPECT_EQ(NewRecordNumber(MakeRecordId(1, 0)), 0u);
  ASSERT_EQ(Write(1, 65535, 3, Text("r")), 0);
  // 65535 is the highest record number, so with it taken there is nothing left to search and the
  // call fails.
  EXPECT_EQ(NewRecordNumber(MakeRecordId(1, 65535)), 0u);
  EXPECT_EQ(RecordLastError(), 5003);
  RecordRef ref;
  ASSERT_EQ(RecordRefNew(&ref, 1, 3), 0);
  // A new reference skips number 1 although it is free, and gets 5, the first gap after 2, 3 and
  // 4.
  EXPECT_EQ(RecordIdNumber(ref.id), 5u);
  EXPECT_EQ(CreateEmptyRecord(&ref), 5u);
  // An empty record has a directory entry and a size of 0, which differs from a missing one.
  EXPECT_EQ(RecordSize(MakeRecordId(1, 5), 1), 0u);
}

// ---- holes --------------------------------------------------------------------------------------------

TEST(Holes, MergeAndBestFit) {
  HoleList l;
  // A list takes holes only once it is marked present; the unmarked list at the end of the test
  // stays empty.
  l.present = true;
  HoleAdd(&l, 100, 10);
  HoleAdd(&l, 120, 10);
  ASSERT_EQ(l.holes.size(), 2u);
  // Fills 110 to 120 exactly, so the holes 100 to 110 and 120 to 130 join with it into one of 30
  // bytes.
  HoleAdd(&l, 110, 10);  // between the two: all three merge
  ASSERT_EQ(l.holes.size(), 1u);
  EXPECT_EQ(l.holes[0].position, 100u);
  EXPECT_EQ(l.holes[0].size, 30u);
  EXPECT_EQ(l.bytes, 30u);
  HoleAdd(&l, 500, 50);
  HoleAdd(&l, 300, 20);
  uint32_t at = 0;
  // The smallest that fits; exact sizes are used whole, larger ones leave their tail.
  ASSERT_TRUE(HoleBestFit(&l, 20, &at));
  EXPECT_EQ(at, 300u);
  // The holes are now 30 bytes at 100 and 50 at 500. The 30 is the closer fit for 25, so its front
  // is used and 5 bytes remain at 125.
  ASSERT_TRUE(HoleBestFit(&l, 25, &at));
  EXPECT_EQ(at, 100u);
  EXPECT_EQ(l.holes[0].position, 125u);
  EXPECT_EQ(l.holes[0].size, 5u);
  EXPECT_FALSE(HoleBestFit(&l, 51, &at));
  // The running total has to follow each step: 5 + 50 = 55.
  EXPECT_EQ(l.bytes, 55u);
  HoleList none;  // a slot without a list adds nothing
  HoleAdd(&none, 10, 10);
  EXPECT_TRUE(none.holes.empty());
}

TEST(Holes, BuildFromOverlappingExtents) {
  HoleList l;
  // Used ranges come unsorted and may overlap: 220 to 230 lies inside 200 to 250. The gaps are 106
  // to 120, 150 to 200 and 250 to 400, and nothing behind the last range counts as a hole.
  HoleBuild(&l, {{200, 50}, {0, 106}, {220, 10}, {400, 1}, {120, 30}});
  ASSERT_EQ(l.holes.size(), 3u);
  EXPECT_EQ(l.holes[0].position, 106u);  // by size: 14, 50, 150
  EXPECT_EQ(l.holes[1].position, 150u);
  EXPECT_EQ(l.holes[2].position, 250u);
  EXPECT_EQ(l.bytes, 14u + 50u + 150u);
}

// ---- writing ------------------------------------------------------------------------------------------

bool HasHole(uint16_t slot, uint32_t position) {
  // A hole covers its first byte but not the one at its end, so a place directly behind a hole is
  // not reported.
  for (const Hole& h : SlotFor(slot)->holes.holes)
    if (h.position <= position && position < h.position + h.size) return true;
  return false;
}

// Until a new directory is on the disk, the old one still points at the old places. Overwriting
// such a place would damage the file if the flush never finished, so it becomes a hole only after
// the flush.
TEST_F(Rec, PlacesNeverReuseWhatTheDiskDirectoryNames) {
  ASSERT_EQ(Open("C:\\p.apr", 1, kNew), 0);
  // Noise does not compress, so each record takes 100 bytes in the file and the choice of place
  // depends on the holes alone.
  ASSERT_EQ(Write(1, 1, 65534, Noise(100, 1)), 0);
  ASSERT_EQ(Write(1, 2, 65534, Noise(100, 2)), 0);
  const uint32_t p1 = Entry(1, 1).position;
  ASSERT_EQ(Write(1, 1, 65534, Noise(100, 3)), 0);  // same size, placed since the flush: same place
  EXPECT_EQ(Entry(1, 1).position, p1);
  ASSERT_EQ(FlushRecordFile(1, 0), 0);
  ASSERT_EQ(Write(1, 1, 65534, Noise(100, 4)), 0);  // after the flush: a new place, the old one kept
  EXPECT_NE(Entry(1, 1).position, p1);
  EXPECT_FALSE(HasHole(1, p1));
  ASSERT_EQ(Write(1, 3, 65534, Noise(100, 5)), 0);
  EXPECT_NE(Entry(1, 3).position, p1);
  ASSERT_EQ(FlushRecordFile(1, 0), 0);
  EXPECT_TRUE(HasHole(1, p1));  // freed by the flush that wrote a directory no longer naming it
  ASSERT_EQ(Write(1, 4, 65534, Noise(100, 6)), 0);
  EXPECT_LT(Entry(1, 4).position, Entry(1, 2).position);  // best fit in the freed space, not the end
  ASSERT_EQ(FlushRecordFile(1, 0), 0);
  CloseRecordFile(1);
  q7test::ParsedFile p = ParseRecordFileBytes(GetFile("C:\\p.apr"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.Contents()[1], Noise(100, 4));
  EXPECT_EQ(p.Contents()[4], Noise(100, 6));
}

TEST_F(Rec, DeletedPlacesMergeIntoOneHole) {
  ASSERT_EQ(Open("C:\\d.apr", 1, kNew), 0);
  for (uint32_t n = 1; n <= 4; ++n) ASSERT_EQ(Write(1, n, 65534, Noise(50, n)), 0);
  const uint32_t p1 = Entry(1, 1).position;
  // No flush has named these places yet, so they become holes at once. Deleting 1, then 3, then 2
  // makes the last one join a hole on each side into 3 * 50 = 150 bytes.
  ASSERT_EQ(DeleteRecord(MakeRecordId(1, 1)), 0);
  ASSERT_EQ(DeleteRecord(MakeRecordId(1, 3)), 0);
  ASSERT_EQ(DeleteRecord(MakeRecordId(1, 2)), 0);
  bool merged = false;
  for (const Hole& h : SlotFor(1)->holes.holes) merged |= h.position == p1 && h.size == 150;
  EXPECT_TRUE(merged);
  EXPECT_EQ(RecordFileRecordCount(1), 1u);
}

TEST_F(Rec, DirectoryGrowsInStepsAndMovesEachTime) {
  ASSERT_EQ(Open("C:\\g.apr", 1, kNew), 0);
  RecordSlot* s = SlotFor(1);
  ASSERT_EQ(Write(1, 1, 3, Text("r")), 0);
  // A step is 990 bytes, which is 33 entries of 30 bytes. Records up to 33 fit, and the 34th
  // doubles it to 1980.
  EXPECT_EQ(s->dir_capacity, 990u);
  const uint32_t first = s->dir_position;
  for (uint32_t n = 2; n <= 33; ++n) ASSERT_EQ(Write(1, n, 3, Text("r")), 0);
  EXPECT_EQ(s->dir_capacity, 990u);
  ASSERT_EQ(Write(1, 34, 3, Text("r")), 0);
  EXPECT_EQ(s->dir_capacity, 1980u);
  // The larger directory goes to a new place, so the one on the disk stays whole while the new one
  // is written.
  EXPECT_NE(s->dir_position, first);
  EXPECT_GE(GetFile("C:\\g.apr").size(), s->dir_position + 1980u);  // written at once
  ASSERT_EQ(FlushRecordFile(1, 0), 0);
  CloseRecordFile(1);
  q7test::ParsedFile p = ParseRecordFileBytes(GetFile("C:\\g.apr"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.dir_size, 1980u);
  EXPECT_EQ(p.records.size(), 34u);
}

TEST_F(Rec, FlushWritesNothingWhenReadOnlyOrClean) {
  MakePiece("C:\\c.apr", {{1, Text("one")}});
  const Bytes before = GetFile("C:\\c.apr");
  // Counts without failing anything. It is installed after MakePiece so that the writes which
  // create the file are not counted.
  WriteFault::Install(0);
  ASSERT_EQ(Open("C:\\c.apr", 1, 0), 0);
  ASSERT_EQ(Write(1, 2, 3, Text("held in memory")), 0);  // a read-only slot keeps it unwritten
  EXPECT_EQ(FlushRecordFile(1, 0), 0);
  CloseRecordFile(1);
  // The second case is a writable slot with no changes: opening and flushing it must not write
  // either.
  ASSERT_EQ(Open("C:\\c.apr", 1, kRecOpenWritable), 0);
  EXPECT_EQ(FlushRecordFile(1, 0), 0);
  CloseRecordFile(1);
  EXPECT_EQ(WriteFault::count, 0);
  EXPECT_EQ(GetFile("C:\\c.apr"), before);
}

TEST_F(Rec, AfterAFlush) {
  ASSERT_EQ(Open("C:\\a.apr", 1, kNew), 0);
  ASSERT_EQ(Write(1, 1, 3, Repeat(1, 500)), 0);
  ASSERT_EQ(Write(1, 2, 3, Text("locked")), 0);
  // Held locked across the flush, to show that the flush drops only records nobody is using.
  ASSERT_NE(GetRecord(MakeRecordId(1, 2)), 0u);
  // Unwritten records are never on the list, so no purge can lose them.
  EXPECT_EQ(PurgeAllCachedRecords(), 0u);
  ASSERT_NE(FindLoadedRecord(MakeRecordId(1, 1), nullptr), 0u);
  ASSERT_EQ(FlushRecordFile(1, 0), 0);
  EXPECT_EQ(RecordFileSize(1), int32_t(SlotFor(1)->header.logical_end));
  EXPECT_EQ(FindLoadedRecord(MakeRecordId(1, 1), nullptr), 0u);  // clean and unlocked: gone
  EXPECT_NE(FindLoadedRecord(MakeRecordId(1, 2), nullptr), 0u);
  ReleaseRecord(MakeRecordId(1, 2), 0);
  // The block is gone from the cache, so this read goes to the file and undoes the compression.
  EXPECT_EQ(Read(1, 1), Repeat(1, 500));
  EXPECT_EQ(Entry(1, 1).compression, 2);  // type 3 compresses when that is smaller
  CloseRecordFile(1);
  EXPECT_EQ(ParseRecordFileBytes(GetFile("C:\\a.apr")).error, "");
}

TEST_F(Rec, CompressionOnlyWhenStrictlySmaller) {
  // Type 37 compresses in this slot and not in slot 1; the table below tests the same bytes in
  // both.
  ASSERT_EQ(Open("C:\\z.apr", kSlotCompressesGroups, kNew), 0);
  ASSERT_EQ(Open("C:\\y.apr", 1, kNew), 0);
  struct Case {
    uint16_t slot, type;
    Bytes bytes;
    uint16_t compression;
  } cases[] = {
      {1, 3, Repeat(9, 300), 2},      {1, 3, Noise(300, 9), 1},  {1, 37, Repeat(9, 300), 1},
      {kSlotCompressesGroups, 37, Repeat(9, 300), 2}, {1, 65535, Repeat(9, 300), 1}, {1, 45, Repeat(9, 300), 1},
      {1, 3, Text("a"), 1},
  };
  uint32_t n = 1;
  for (const Case& c : cases) {
    ASSERT_EQ(Write(c.slot, n, c.type, c.bytes), 0);
    EXPECT_EQ(Entry(c.slot, n).compression, c.compression) << "type " << c.type;
    EXPECT_EQ(Read(c.slot, n), c.bytes);
    ++n;
  }
}

// Mode 1 tidies only the end of the file: records placed in front of the tail keep their
// positions, and deleted ones must not come back.
TEST_F(Rec, CompactionTailLeavesEarlierRecordsInPlace) {
  MakePiece("C:\\t.apr", {{1, Noise(200, 1)}, {2, Noise(200, 2)}});
  ASSERT_EQ(Open("C:\\t.apr", 1, kRecOpenWritable), 0);
  const uint32_t p1 = Entry(1, 1).position, p2 = Entry(1, 2).position;
  ASSERT_EQ(Write(1, 3, 65534, Noise(300, 3)), 0);
  ASSERT_EQ(Write(1, 4, 65534, Noise(300, 4)), 0);
  ASSERT_EQ(FlushRecordFile(1, 0), 0);
  const int32_t before = RecordFileSize(1);
  ASSERT_EQ(DeleteRecord(MakeRecordId(1, 3)), 0);  // placed before this flush: stays reserved
  ASSERT_EQ(Write(1, 5, 65534, Noise(100, 5)), 0);
  ASSERT_EQ(Write(1, 6, 65534, Noise(100, 6)), 0);
  ASSERT_EQ(DeleteRecord(MakeRecordId(1, 5)), 0);  // placed since: a hole at once
  ASSERT_EQ(FlushRecordFile(1, 1), 0);
  EXPECT_EQ(Entry(1, 1).position, p1);
  EXPECT_EQ(Entry(1, 2).position, p2);
  // Allows for the 100 bytes of record 6 and up to 2000 for a directory written at a new place.
  EXPECT_LE(RecordFileSize(1), before + 100 + 2000);
  CloseRecordFile(1);
  q7test::ParsedFile p = ParseRecordFileBytes(GetFile("C:\\t.apr"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.Contents().count(3), 0u);
  EXPECT_EQ(p.Contents()[6], Noise(100, 6));
  ASSERT_EQ(Open("C:\\t.apr", 1, 0), 0);
  EXPECT_EQ(Read(1, 4), Noise(300, 4));
}

TEST_F(Rec, ReservedRecordIsWrittenWithItsNewContentsAtTheFlush) {
  MakePiece("C:\\rs.apr", {{1, Text("short")}});
  ASSERT_EQ(Open("C:\\rs.apr", 1, kRecOpenWritable), 0);
  RecordRef ref;
  RecordRefSet(&ref, MakeRecordId(1, 1), 3);
  MemHandle h = LoadRecord(&ref);
  ASSERT_NE(h, 0u);
  // Announces that the cached record will be stored with 300 bytes, before its contents are ready.
  // The bytes are taken at the flush, so the edits made after this call count.
  ASSERT_EQ(WriteCachedRecordRef(&ref, 300), 1);
  // The caller edits the cached block in place.
  ASSERT_EQ(MemReAlloc(h, 300, kMemMovable), 1);
  Bytes edited = Noise(300, 7);
  std::memcpy(MemLock(h), edited.data(), 300);
  MemUnlock(h);
  ReleaseRecord(ref.id, 0);
  // Reserving made the record count as unwritten. If a purge could drop it now, the edit would be
  // lost and the old text loaded again.
  EXPECT_EQ(PurgeAllCachedRecords(), 0u);  // reserved and unwritten: never on the list
  ASSERT_EQ(FlushRecordFile(1, 0), 0);
  CloseRecordFile(1);
  q7test::ParsedFile p = ParseRecordFileBytes(GetFile("C:\\rs.apr"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.Contents()[1], edited);
}

// ---- round trips ---------------------------------------------------------------------------------------

std::map<uint32_t, Bytes> Mixed() {
  // Covers the forms a record can take: well compressible, incompressible, empty, very short and
  // large. The jump from 4 to 9 leaves unused numbers in between.
  return {{1, Repeat(1, 5000)}, {2, Noise(777, 2)}, {3, Bytes{}}, {4, Text("four")}, {9, Noise(20000, 9)}};
}

TEST_F(Rec, WriteFlushReopenReadsBack) {
  MakePiece("C:\\r.apr", Mixed());
  ASSERT_EQ(Open("C:\\r.apr", 1, kRecOpenWritable), 0);
  // Read after reopening, so the contents come from the file and not from the cache that wrote
  // them.
  EXPECT_EQ(ReadAll(1), Mixed());
  ASSERT_EQ(DeleteRecord(MakeRecordId(1, 2)), 0);
  ASSERT_EQ(Write(1, 4, 3, Text("four, again")), 0);
  ASSERT_EQ(FlushRecordFile(1, 0), 0);
  CloseRecordFile(1);
  auto expected = Mixed();
  expected.erase(2);
  expected[4] = Text("four, again");
  q7test::ParsedFile p = ParseRecordFileBytes(GetFile("C:\\r.apr"));
  ASSERT_EQ(p.error, "");
  // The parser sees the deletion and the longer record 4 in the file's own bytes, apart from what
  // the manager reports.
  EXPECT_EQ(p.Contents(), expected);
  ASSERT_EQ(Open("C:\\r.apr", 1, 0), 0);
  EXPECT_EQ(ReadAll(1), expected);
}

TEST_F(Rec, CompactionWholeRoundTrip) {
  MakePiece("C:\\w.apr", Mixed());
  ASSERT_EQ(Open("C:\\w.apr", 1, kRecOpenWritable), 0);
  ASSERT_EQ(DeleteRecord(MakeRecordId(1, 1)), 0);
  ASSERT_EQ(Write(1, 2, 3, Noise(100, 22)), 0);
  // Mode 2 rewrites the file without gaps, including the places freed by the deletion and by the
  // shorter record 2, which the zero hole count confirms.
  ASSERT_EQ(FlushRecordFile(1, 2), 0);
  CloseRecordFile(1);
  auto expected = Mixed();
  expected.erase(1);
  expected[2] = Noise(100, 22);
  Bytes file = GetFile("C:\\w.apr");
  q7test::ParsedFile p = ParseRecordFileBytes(file);
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.Contents(), expected);
  EXPECT_EQ(p.hole_bytes, 0u);
  ASSERT_EQ(Open("C:\\w.apr", 1, 0), 0);
  EXPECT_EQ(ReadAll(1), expected);
}

TEST_F(Rec, CopyRecordsTheRealEncodingOfRecordsFromMemory) {
  // Record 1 is stored plain although it compresses; loaded, the copy re-encodes it from memory.
  RawFileOptions o;
  // The fourth value says whether the builder stores the record compressed; false keeps 3000 equal
  // bytes plain.
  o.records = {{1, 3, Repeat(4, 3000), false, 1}, {2, 3, Noise(500, 2), false, 1}, {3, 3, Text("x"), false, 1}};
  PutFile("C:\\src.apr", BuildRawRecordFile(o));
  ASSERT_EQ(Open("C:\\src.apr", 1, kRecOpenWritable), 0);
  // Loads record 1 and keeps it locked, so the copy has to take it from memory. Records 2 and 3
  // are not loaded, and record 4 exists in memory alone, so the copy draws on both sources.
  MemHandle held = GetRecord(MakeRecordId(1, 1));
  ASSERT_NE(held, 0u);
  ASSERT_EQ(Write(1, 4, 3, Text("only in memory")), 0);
  FileSpec* dst = Spec("C:\\dst.apr");
  ASSERT_EQ(FileCreate(dst), 0);
  OpenFileHandle out = FileOpen(dst, kOpenReadWrite);
  ASSERT_FALSE(IsNoFile(out));
  ASSERT_EQ(CopyRecordFile(1, out, 0), 0);
  FileClose(out);
  std::map<uint32_t, Bytes> expected = {{1, Repeat(4, 3000)}, {2, Noise(500, 2)}, {3, Text("x")}, {4, Text("only in memory")}};
  q7test::ParsedFile p = ParseRecordFileBytes(GetFile("C:\\dst.apr"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.Contents(), expected);
  // The source held this record plain with code 1. The 2 in the copy must describe the bytes
  // really written, or loading it would fail.
  EXPECT_EQ(p.records[0].compression, 2);
  EXPECT_EQ(p.hole_bytes, 0u);
  ReleaseRecord(MakeRecordId(1, 1), 0);
  // Without the switch the source goes on, its unwritten record still due for its own flush.
  ASSERT_EQ(FlushRecordFile(1, 0), 0);
  CloseRecordFile(1);
  EXPECT_EQ(ParseRecordFileBytes(GetFile("C:\\src.apr")).Contents(), expected);
  ASSERT_EQ(Open("C:\\dst.apr", 2, 0), 0);
  EXPECT_EQ(ReadAll(2), expected);
}

TEST_F(Rec, CopyWithSwitchGoesOnWithTheCopy) {
  MakePiece("C:\\s.apr", Mixed());
  ASSERT_EQ(Open("C:\\s.apr", 1, kRecOpenWritable), 0);
  ASSERT_EQ(Write(1, 20, 3, Text("new")), 0);
  FileSpec* dst = Spec("C:\\s2.apr");
  ASSERT_EQ(FileCreate(dst), 0);
  OpenFileHandle out = FileOpen(dst, kOpenReadWrite);
  ASSERT_EQ(CopyRecordFile(1, out, 1), 0);
  // Slot 1 now works on the new file's handle. Unlike in the copy without the switch, the test
  // does not close `out` itself but leaves it to CloseRecordFile.
  EXPECT_EQ(RecordFileHandle(1).slot, out.slot);
  ASSERT_EQ(Write(1, 21, 3, Text("after the switch")), 0);
  ASSERT_EQ(FlushRecordFile(1, 0), 0);
  CloseRecordFile(1);
  auto expected = Mixed();
  expected[20] = Text("new");
  expected[21] = Text("after the switch");
  // Record 21 was written after the switch, so finding it here shows that later flushes go to the
  // new file.
  q7test::ParsedFile p = ParseRecordFileBytes(GetFile("C:\\s2.apr"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.Contents(), expected);
}

// ---- saving loses nothing ------------------------------------------------------------------------------

// For every compaction mode and every write of a flush in turn: that write fails, and the file left on
// disk still opens with its previous or its new contents. Then the flush runs through and the file
// holds the new contents.
class RecFlush : public Rec {
 public:
  void Check(const std::function<void()>& change, const std::map<uint32_t, Bytes>& after) {
    // The modes are 0 for a plain flush, 1 for tidying the tail and 2 for rewriting the whole
    // file; each moves data differently and so has its own points of failure.
    for (int mode : {0, 1, 2}) Check(mode, change, after);
  }
  // Each round starts from the same original bytes and runs `change` again, so `change` has to
  // give the same result each time.
  void Check(int mode, const std::function<void()>& change, const std::map<uint32_t, Bytes>& after) {
    SCOPED_TRACE(testing::Message() << "compaction mode " << mode);
    MakePiece("C:\\i.apr", Mixed());
    const Bytes original = GetFile("C:\\i.apr");
    int writes = 0;
    std::set<int> results;
    // Ends when the flush succeeds, which happens once `fail` is larger than the number of writes,
    // so that no write is made to fail.
    for (int fail = 1;; ++fail) {
      SCOPED_TRACE(testing::Message() << "write " << fail << " fails");
      PutFile("C:\\i.apr", original);
      ASSERT_EQ(Open("C:\\i.apr", 1, kRecOpenWritable), 0);
      // Runs before the fault is installed, so that writes made by the change are not counted and
      // number 1 is the first write of the flush.
      change();
      WriteFault::Install(fail);
      int result = FlushRecordFile(1, mode);
      // The normal write call comes back before anything else touches a file, so the checks below
      // are not hit by the fault.
      RecordFileIoReset();
      results.insert(result);
      if (result == 0) {
        writes = WriteFault::count;
        CloseRecordFile(1);
        break;
      }
      // The process ends here: nothing cuts the file or restores anything.
      Bytes left = GetFile("C:\\i.apr");
      PutFile("C:\\left.apr", left);
      // Opens the snapshot in another slot while slot 1 still has its file open, so nothing slot 1
      // holds in memory can help.
      ASSERT_EQ(Open("C:\\left.apr", 2, 0), 0) << "damaged after a failed flush";
      const auto contents = ReadAll(2);
      EXPECT_TRUE(contents == Mixed() || contents == after) << "neither the old nor the new contents";
      CloseRecordFile(2);
      q7test::ParsedFile p = ParseRecordFileBytes(left);
      EXPECT_EQ(p.error, "");
      EXPECT_TRUE(p.Contents() == Mixed() || p.Contents() == after);
      CloseRecordFile(1);
      // Stops the endless loop if a flush never succeeds.
      ASSERT_LT(fail, 50);
    }
    EXPECT_GT(writes, 2);
    // The set gathers the results of the rounds. A failed directory write is reported as 8006 and
    // other failures keep the file error 112; both have to occur, or the loop missed a kind of
    // write.
    EXPECT_EQ(results.count(8006), 1u);  // the directory's write
    EXPECT_EQ(results.count(112), 1u);   // the records' and the header's
    const Bytes file = GetFile("C:\\i.apr");
    q7test::ParsedFile p = ParseRecordFileBytes(file);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.Contents(), after);
    if (mode == 2) {
      EXPECT_EQ(p.hole_bytes, 0u);
      uint64_t stored = 0;
      for (const auto& r : p.records) stored += r.stored_size;
      // With no gaps the end can be computed: the start of the data, the 74-byte header, the
      // stored sizes of the records and the directory.
      EXPECT_EQ(p.logical_end, p.base + 74 + stored + p.dir_size) << "nothing but records and the directory";
      EXPECT_EQ(file.size(), p.logical_end) << "the file is cut at its end";
    }
  }
};

// New records need new places and a longer directory, while the old records are not touched; one
// of the two compresses and the other does not.
TEST_F(RecFlush, AddingRecords) {
  auto after = Mixed();
  after[30] = Noise(3000, 30);
  after[31] = Repeat(3, 4000);
  Check(
      [this] {
        ASSERT_EQ(Write(1, 30, 3, Noise(3000, 30)), 0);
        ASSERT_EQ(Write(1, 31, 3, Repeat(3, 4000)), 0);
      },
      after);
}

// Both new contents are as long as the old ones, which makes writing over the old place tempting.
// A failure after that would leave a file with neither the old nor the new contents.
TEST_F(RecFlush, OnlyRewritingRecords) {
  auto after = Mixed();
  after[2] = Noise(777, 99);  // the same size
  after[4] = Text("FOUR");
  Check(
      [this] {
        ASSERT_EQ(Write(1, 2, 3, Noise(777, 99)), 0);
        ASSERT_EQ(Write(1, 4, 3, Text("FOUR")), 0);
      },
      after);
}

}  // namespace
