#include "base/record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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
  Bytes b(n);
  for (auto& c : b) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

// Counts the record manager's writes and fails the chosen one (1-based; 0 = none).
struct WriteFault {
  static inline int count = 0;
  static inline int fail_at = 0;
  static int32_t Write(OpenFileHandle h, const void* b, int32_t n, int32_t origin, int32_t offset) {
    if (++count == fail_at) {
      FileSetLastError(112);
      return -1;
    }
    return FileWrite(h, b, n, origin, offset);
  }
  static void Install(int at) {
    count = 0;
    fail_at = at;
    RecordFileIo().Write = Write;
  }
};

class Rec : public ::testing::Test {
 protected:
  void SetUp() override {
    MemInitLimits();
    FileSpecPoolCreate();
    ASSERT_EQ(FileLayerInit(), 1);
    ASSERT_EQ(RecordTablesInit(), 1);
    SetRecordCacheLimit(500);
  }
  void TearDown() override {
    CloseAllRecordFiles();
    RecordFileIoReset();
    for (FileSpec* s : specs_) FileSpecFree(s);
    FileLayerShutdown();
    FileSpecPoolDestroy();
  }

  FileSpec* Spec(const char* path) {
    FileSpec* s = nullptr;
    EXPECT_EQ(FileSpecFromPath(path, &s), 0);
    specs_.push_back(s);
    return s;
  }
  void Put(const char* path, const Bytes& bytes) {
    std::ofstream out(vi_.Host(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Bytes Get(const char* path) {
    std::ifstream in(vi_.Host(path), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  int Open(const char* path, uint16_t slot, uint32_t flags, const char* type = "PCRS", int accept_empty = 0) {
    return OpenRecordFile(Spec(path), slot, flags, nullptr, type, accept_empty);
  }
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
    Bytes out(static_cast<uint8_t*>(MemLock(h)), static_cast<uint8_t*>(MemLock(h)) + n);
    MemUnlock(h);
    MemUnlock(h);
    ReleaseRecord(id, 0);
    return out;
  }
  DirEntry Entry(uint16_t slot, uint32_t number) {
    RecordSlot* s = SlotFor(slot);
    long at = DirLookup(s, number);
    return at < 0 ? DirEntry{} : s->dir[static_cast<size_t>(at)];
  }
  // Makes a flushed piece with the given records and closes it.
  void MakePiece(const char* path, const std::map<uint32_t, Bytes>& records, uint16_t type = 3) {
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

  plat::test::TempInstallation vi_;
  FileChannelFake channel_;  // trusting, so that the disk may change
  std::vector<FileSpec*> specs_;
};

// ---- opening: every form the raw builder makes -------------------------------------------------------------

TEST_F(Rec, OpensEveryDirectoryFormAndByteOrder) {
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
    const bool typed = c.form == DirForm::Full30 || c.form == DirForm::Compact;
    o.records = {{1, uint16_t(typed ? 65534 : 65535), Text("first record"), typed, 1},
                 {2, uint16_t(typed ? 65534 : 65535), Repeat(7, 3000), typed, 1},
                 {3, uint16_t(typed ? 65534 : 65535), Text("third"), false, 1}};
    Put("C:\\f.apr", BuildRawRecordFile(o));
    ASSERT_EQ(Open("C:\\f.apr", 2, 0), 0);
    EXPECT_EQ(RecordFileRecordCount(2), 3u);
    EXPECT_EQ(Read(2, 1), Text("first record"));
    EXPECT_EQ(Read(2, 2), Repeat(7, 3000));
    EXPECT_EQ(Read(2, 3), Text("third"));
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
  q7test::PutU32(bad_entry, lay.dir_position + 24, lay.logical_end);  // record past the logical end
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
    Put("C:\\g.apr", c.file);
    EXPECT_EQ(Open("C:\\g.apr", 3, c.flags, c.type, c.accept_empty), c.error);
    EXPECT_EQ(RecordFileSize(3), c.error ? -1 : int32_t(c.file.size()));
    CloseRecordFile(3);
  }
  // Writable with the accept-empty option, an empty file becomes a new record file.
  Put("C:\\e.apr", Bytes{});
  ASSERT_EQ(Open("C:\\e.apr", 3, kRecOpenWritable, "PCRS", 1), 0);
  EXPECT_EQ(SlotFor(3)->header.version, 6u);
  ASSERT_EQ(FlushRecordFile(3, 0), 0);
  EXPECT_EQ(ParseRecordFileBytes(Get("C:\\e.apr")).error, "");
}

TEST_F(Rec, FailedOpenOfACreatedFileDeletesIt) {
  // The file does not exist: opening for writing creates it; the header hook then refuses.
  auto refuse = [](int, OpenFileHandle, uint32_t*, const char*, int32_t*) { return 5004; };
  EXPECT_EQ(OpenRecordFile(Spec("C:\\new.apr"), 4, kRecOpenWritable, refuse, "PCRS", 0), 5004);
  EXPECT_EQ(plat::GetFileAttributesA("C:\\new.apr"), plat::INVALID_FILE_ATTRIBUTES);
}

TEST_F(Rec, OlderDirectoryIsRewrittenWhenWritable) {
  RawFileOptions o;
  o.version = 3;
  o.form = DirForm::Entry16;
  o.records = {{1, 65535, Text("one"), false, 1}, {2, 65535, Text("two"), false, 1}};
  Bytes file = BuildRawRecordFile(o);
  Put("C:\\v3.apr", file);
  ASSERT_EQ(Open("C:\\v3.apr", 1, 0), 0);
  EXPECT_EQ(SlotFor(1)->dir_position, 0u);  // read-only: converted in memory only
  CloseRecordFile(1);
  EXPECT_EQ(Get("C:\\v3.apr"), file);
  ASSERT_EQ(Open("C:\\v3.apr", 1, kRecOpenWritable), 0);
  RecordSlot* s = SlotFor(1);
  ASSERT_NE(s->dir_position, 0u);
  Bytes now = Get("C:\\v3.apr");
  ASSERT_GE(now.size(), s->dir_position + 60u);
  EXPECT_EQ(now[s->dir_position + 30], 2);  // the second 30-byte entry
  s->state |= kSlotChanged;
  ASSERT_EQ(FlushRecordFile(1, 0), 0);
  CloseRecordFile(1);
  q7test::ParsedFile p = ParseRecordFileBytes(Get("C:\\v3.apr"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.Contents()[2], Text("two"));
}

// ---- loading ------------------------------------------------------------------------------------------

TEST_F(Rec, LoadFailuresFromTheFile) {
  RawFileOptions o;
  o.records = {{1, 3, Repeat(5, 400), true, 1}, {2, 3, Text("plain"), false, 1}};
  RawFileLayout lay;
  Bytes base = BuildRawRecordFile(o, &lay);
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
    if (c.offset == e2 + 16) q7test::PutU16(f, c.offset, static_cast<uint16_t>(c.value));
    else q7test::PutU32(f, c.offset, c.value);
    Put("C:\\l.apr", f);
    ASSERT_EQ(Open("C:\\l.apr", 5, 0), 0);
    EXPECT_EQ(GetRecord(MakeRecordId(5, c.number)), 0u);
    EXPECT_EQ(RecordLastError(), c.error);
    EXPECT_EQ(RecordCacheBytes(), 0u);
    CloseRecordFile(5);
  }
}

// ---- the cache -----------------------------------------------------------------------------------------

TEST_F(Rec, ReleasedRecordsGoOnTheListAndGettingTakesThemOff) {
  ASSERT_EQ(OpenRecordFile(nullptr, kSlotNetworkStore, 19, nullptr, "    ", 1), 0);
  for (uint32_t n = 1; n <= 3; ++n) ASSERT_EQ(Write(kSlotNetworkStore, n, 3, Repeat(uint8_t(n), 10)), 0);
  EXPECT_EQ(LruCount(), 3u);
  EXPECT_EQ(CachedRecordBytes(), 30u);
  RecordId one = MakeRecordId(kSlotNetworkStore, 1);
  EXPECT_EQ(HandleEntry(LruOldest())->id, one);
  MemHandle h = GetRecord(one);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(LruCount(), 2u);
  EXPECT_EQ(LoadedRecordHandle(one), h);
  ReleaseRecord(one, 0);
  EXPECT_EQ(HandleEntry(LruNewest())->id, one);
  EXPECT_EQ(LoadedRecordHandle(one), 0u);
  // A purged record of the store has no file to come back from.
  EXPECT_EQ(PurgeAllCachedRecords(), 3u);
  EXPECT_EQ(GetRecord(one), 0u);
  EXPECT_EQ(RecordLastError(), 5006);
  EXPECT_EQ(RecordFileRecordCount(kSlotNetworkStore), 3u);
}

TEST_F(Rec, ListLimit) {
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
  for (uint32_t n = 3; n <= 6; ++n) ASSERT_EQ(Write(kSlotNetworkStore, n, 3, Text("c")), 0);
  EXPECT_EQ(LruCount(), 3u);  // limit + 1
}

TEST_F(Rec, BucketSharedByTwoSlots) {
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
  EXPECT_GT(follower, kMainEntries);
  EXPECT_EQ(HandleEntry(LruNewest())->id, MakeRecordId(2, 1));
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
  for (uint32_t n = 5; n <= 65535; n += 1024) numbers.push_back(n);
  for (uint32_t n : numbers) ASSERT_EQ(Write(kSlotNetworkStore, n, 3, Text("x")), 0);
  EXPECT_EQ(HandleOverflowInUse(), numbers.size() - 1);
  for (uint32_t n : numbers) EXPECT_EQ(Read(kSlotNetworkStore, n), Text("x"));
  EXPECT_EQ(PurgeRecordCache(10, 0, 0, 0), 10u);
  EXPECT_EQ(HandleOverflowInUse(), numbers.size() - 11);
  const uint32_t capacity = HandleOverflowCapacity();
  for (uint32_t n = 6; n <= 65535; n += 1024) ASSERT_EQ(Write(kSlotNetworkStore, n, 3, Text("y")), 0);
  EXPECT_EQ(HandleOverflowCapacity(), capacity + 100);  // 115 entries in the overflow block
}

TEST_F(Rec, TakeRecord) {
  ASSERT_EQ(OpenRecordFile(nullptr, kSlotNetworkStore, 19, nullptr, "    ", 1), 0);
  ASSERT_EQ(Write(kSlotNetworkStore, 1, 3, Text("abc")), 0);
  RecordId id = MakeRecordId(kSlotNetworkStore, 1);
  // Locked twice: a copy, and one lock is left.
  MemHandle a = GetRecord(id);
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
  EXPECT_EQ(own, a);
  EXPECT_EQ(FindLoadedRecord(id, nullptr), 0u);
  EXPECT_EQ(RecordCacheBytes(), 0u);
  MemFree(own);
}

TEST_F(Rec, LockCountSaturatesWithAnInternalError) {
  ASSERT_EQ(OpenRecordFile(nullptr, kSlotNetworkStore, 19, nullptr, "    ", 1), 0);
  ASSERT_EQ(Write(kSlotNetworkStore, 1, 3, Text("abc")), 0);
  RecordId id = MakeRecordId(kSlotNetworkStore, 1);
  for (int k = 0; k < 255; ++k) ASSERT_NE(GetRecord(id), 0u);
  RecoveryPointScope recovery;
  plat::test::SetMessageBoxEcho(false);
  EXPECT_THROW(GetRecord(id), RecoveryJump);
  CacheEntry e;
  FindLoadedRecord(id, &e);
  EXPECT_EQ(e.locks, 255);  // never wrapped to 0, so the block is not freed under its holders
  ReleaseRecord(id, 1);
}

// ---- new numbers ----------------------------------------------------------------------------------------

TEST_F(Rec, NewRecordNumbers) {
  ASSERT_EQ(Open("C:\\n.apr", 1, kNew), 0);
  for (uint32_t n : {2u, 3u, 4u, 9u}) ASSERT_EQ(Write(1, n, 3, Text("r")), 0);
  EXPECT_EQ(NewRecordNumber(MakeRecordId(1, 1)), 1u);
  EXPECT_EQ(NewRecordNumber(MakeRecordId(1, 2)), 5u);
  EXPECT_EQ(NewRecordNumber(MakeRecordId(1, 9)), 10u);
  EXPECT_EQ(NewRecordNumber(MakeRecordId(1, 0)), 0u);
  ASSERT_EQ(Write(1, 65535, 3, Text("r")), 0);
  EXPECT_EQ(NewRecordNumber(MakeRecordId(1, 65535)), 0u);
  EXPECT_EQ(RecordLastError(), 5003);
  RecordRef ref;
  ASSERT_EQ(RecordRefNew(&ref, 1, 3), 0);
  EXPECT_EQ(RecordIdNumber(ref.id), 5u);
  EXPECT_EQ(CreateEmptyRecord(&ref), 5u);
  EXPECT_EQ(RecordSize(MakeRecordId(1, 5), 1), 0u);
}

}  // namespace
