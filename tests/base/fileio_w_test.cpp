/*
 * Tests reading, writing, seeking and sizing through open-file handles, for the three kinds behind
 * them: local files, memory blocks and files that arrive over a channel. FileOpen takes a slot
 * from a fixed table and returns it in the handle, later calls find the file through that slot,
 * and FileClose gives it back, so several tests look at slot numbers to see that nothing was kept.
 * The trust mode is asked when opening and again at each local change. Failures show in the return
 * value and the last error together. The closing tests cover the question to other runtimes about
 * files in use.
 */
#include "base/fileio_w.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fsp_w.h"
#include "base/fspglue.h"
#include "base/inetfsp.h"
#include "base/netprof.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/mem.h"
#include "platform/session.h"
#include "platform/vinstall.h"
#include "tests/support/file_channel_fake.h"

namespace {

class FileIo : public ::testing::Test {
 protected:
  void SetUp() override {
    FileSpecPoolCreate();
    ASSERT_EQ(FileLayerInit(), 1);
    // Each byte equals its own offset, so the text a read returns shows where in the file it
    // began.
    WriteHostFile("C:\\data.bin", "0123456789");
  }
  void TearDown() override {
    for (FileSpec* s : specs_) FileSpecFree(s);
    FileLayerShutdown();
    FileSpecPoolDestroy();
    FileLayerSetCreateFileForTest(nullptr);
  }

  void WriteHostFile(const char* win, const std::string& bytes) {
    plat::HANDLE h = plat::CreateFileA(win, plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS, 0, 0);
    ASSERT_NE(h, plat::INVALID_HANDLE_VALUE);
    plat::DWORD n = 0;
    plat::WriteFile(h, bytes.data(), static_cast<plat::DWORD>(bytes.size()), &n, nullptr);
    plat::CloseHandle(h);
  }
  // Reads the host file through the standard library, so the check does not rest on the layer
  // being tested.
  std::string HostFile(const char* win) {
    std::ifstream in(vi_.Host(win), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  FileSpec* Local(const char* path) {
    FileSpec* s = nullptr;
    EXPECT_EQ(FileSpecFromPath(path, &s), 0);
    specs_.push_back(s);
    return s;
  }
  FileSpec* Memory(const std::string& bytes, uint32_t capacity) {
    auto* s = new MemoryFileSpec();
    MemHandle block = MemNewCopy(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_NE(block, 0u);
    EXPECT_EQ(FileSpecSetMemoryData(s, block, static_cast<uint32_t>(bytes.size()), capacity), 0);
    // The spec has taken the data by now, so the test's own handle can go; the block is no longer
    // the test's to watch.
    MemFree(block);
    specs_.push_back(s);
    return s;
  }
  FileSpec* Url(const char* url) {
    FileSpec* s = nullptr;
    EXPECT_EQ(NewInternetSpecFromUrl(url, &s), 0);
    specs_.push_back(s);
    return s;
  }

  plat::test::TempInstallation vi_;
  std::vector<FileSpec*> specs_;
};

// Each mode is opened twice, first trusting and then not. The inner block ends the first trust
// setting before the second begins.
TEST_F(FileIo, OpenModesByTrust) {
  struct Case {
    uint32_t mode;
    bool opens_when_not_trusting;
    bool can_write;
  };
  // Every mode that asks for write access is refused while not trusting; bit 3 always opens for reading.
  const Case cases[] = {
      {0, true, false}, {1, false, true}, {2, false, true}, {3, false, true},
      {8, true, false}, {9, true, false}, {10, true, false}, {11, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    {
      ScopedTrustMode trusting(0);
      OpenFileHandle h = FileOpen(Local("C:\\data.bin"), c.mode);
      ASSERT_FALSE(IsNoFile(h));
      EXPECT_EQ(h.tag, 0u);
      EXPECT_EQ(FileWrite(h, "x", 1, 0, 0) == 1, c.can_write);
      FileClose(h);
      // A writable mode has just put an x over the first byte, so the contents are restored for
      // the next round.
      WriteHostFile("C:\\data.bin", "0123456789");
    }
    ScopedTrustMode not_trusting(1);
    plat::SetLastError(0);
    OpenFileHandle h = FileOpen(Local("C:\\data.bin"), c.mode);
    EXPECT_EQ(!IsNoFile(h), c.opens_when_not_trusting);
    if (IsNoFile(h)) {
      EXPECT_EQ(plat::GetLastError(), kFileErrNotTrusting);
    }
    // The handle may be empty here, since the refused modes returned none; closing such a handle
    // is allowed.
    FileClose(h);
  }
  // Without any channel the layer does not trust.
  FileChannel() = FileChannelCalls{};
  EXPECT_EQ(FileLayerTrustMode(), 1);
  EXPECT_TRUE(IsNoFile(FileOpen(Local("C:\\data.bin"), 2)));
  EXPECT_EQ(plat::GetLastError(), kFileErrNotTrusting);
}

TEST_F(FileIo, NotTrustingRefusesLocalWritesAndLengthChanges) {
  OpenFileHandle h;
  {
    ScopedTrustMode trusting(0);
    // Opening for writing succeeds while trusting; the write further down is then refused on the
    // same handle, so trust is not settled once and for all at the opening.
    h = FileOpen(Local("C:\\data.bin"), kOpenReadWrite);
    ASSERT_FALSE(IsNoFile(h));
  }
  ScopedTrustMode not_trusting(1);
  EXPECT_EQ(FileWrite(h, "abc", 3, 0, 0), -1);
  EXPECT_EQ(plat::GetLastError(), kFileErrNotTrusting);
  EXPECT_EQ(FileSetSize(h, 2), -1);
  EXPECT_EQ(plat::GetLastError(), kFileErrNotTrusting);
  FileClose(h);
  EXPECT_EQ(HostFile("C:\\data.bin"), "0123456789");
}

TEST_F(FileIo, SlotsRunOutAtNinetyNine) {
  ScopedTrustMode trusting(0);
  std::vector<OpenFileHandle> open;
  for (int i = 0; i < 99; ++i) {
    OpenFileHandle h = FileOpen(Local("C:\\data.bin"), kOpenRead);
    ASSERT_FALSE(IsNoFile(h)) << i;
    // Slots are given out from 1 upwards, which leaves 0 free to mean that none was taken.
    EXPECT_EQ(h.slot, static_cast<uint32_t>(i + 1));
    open.push_back(h);
  }
  EXPECT_TRUE(IsNoFile(FileOpen(Local("C:\\data.bin"), kOpenRead)));
  EXPECT_EQ(plat::GetLastError(), kFileErrNoSlot);
  // Asked directly, the table returns 0 with the platform's code; FileOpen reports the same
  // shortage as kFileErrNoSlot.
  EXPECT_EQ(FileSlotTake(kFileKindLocal), 0u);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_TOO_MANY_OPEN_FILES);
  FileClose(open[41]);
  OpenFileHandle again = FileOpen(Local("C:\\data.bin"), kOpenRead);
  // The handle at index 41 had slot 42, and with all others taken that is the one given out again.
  EXPECT_EQ(again.slot, 42u);
  // The old handle at index 41 names slot 42 as well, so this loop also closes the file opened
  // last. The close after it then meets a free slot and does nothing.
  for (OpenFileHandle h : open) FileClose(h);
  FileClose(again);
}

TEST_F(FileIo, ClosingMemoryFilesFreesTheirSlotsAndBlocks) {
  size_t blocks = plat::test::LiveBlockCount();
  // 250 rounds are more than the 99 slots, so the loop can finish only if each close gives its
  // slot back.
  for (int i = 0; i < 250; ++i) {
    OpenFileHandle h = FileOpen(Memory("abc", 3), kOpenRead);
    ASSERT_FALSE(IsNoFile(h)) << i;
    EXPECT_EQ(h.tag, kMemoryFileTag);
    FileClose(h);
    FileSpecFree(specs_.back());
    // The spec was freed in this round so that the block count can return to its start; it leaves
    // the vector so that TearDown does not free it again.
    specs_.pop_back();
  }
  EXPECT_EQ(plat::test::LiveBlockCount(), blocks);
}

TEST_F(FileIo, ClosingTwiceDoesNothingMore) {
  OpenFileHandle a = FileOpen(Local("C:\\data.bin"), kOpenRead);
  OpenFileHandle c = FileOpen(Local("C:\\data.bin"), kOpenRead);
  ASSERT_EQ(a.slot, 1u);
  ASSERT_EQ(c.slot, 2u);
  FileClose(a);
  // The second close must find slot 1 free and leave slot 2 alone, which the read through c then
  // confirms.
  FileClose(a);
  EXPECT_EQ(OpenFileKind(a), 0u);
  char ch = 0;
  EXPECT_EQ(FileRead(c, &ch, 1, 0, 3), 1);
  EXPECT_EQ(ch, '3');
  FileClose(c);
  FileClose(OpenFileHandle{});
  // Slot 500 lies beyond the table and is ignored, as the empty handle is.
  FileClose(OpenFileHandle{500, 0});
}

TEST_F(FileIo, LocalReadsAtAndPastTheEnd) {
  OpenFileHandle h = FileOpen(Local("C:\\data.bin"), kOpenRead);
  ASSERT_FALSE(IsNoFile(h));
  char buf[16] = {};
  // After the byte count come the origin and then the offset; FileSeek takes these two the other
  // way round. Origin 0 counts from the start, 1 from the current position and 2 from the end.
  EXPECT_EQ(FileRead(h, buf, 4, 0, 0), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(FileRead(h, buf, 4, 1, 0), 4);  // on from the current position
  EXPECT_EQ(std::string(buf, 4), "4567");
  // Only offsets 8 and 9 are left, so 2 bytes come back. Starting at or past the end gives 0,
  // which is not an error; a negative offset gives -1.
  EXPECT_EQ(FileRead(h, buf, 4, 0, 8), 2);
  EXPECT_EQ(FileRead(h, buf, 4, 0, 10), 0);
  EXPECT_EQ(FileRead(h, buf, 4, 0, 50), 0);
  EXPECT_EQ(FileRead(h, buf, 4, 0, -5), -1);
  // A read from a place leaves the position after it, for a read, a seek or a size that goes on from there.
  EXPECT_EQ(FileRead(h, buf, 3, 0, 2), 3);
  EXPECT_EQ(FileSeek(h, 0, 1), 5);
  EXPECT_EQ(FileRead(h, buf, 3, 0, 1), 3);
  EXPECT_EQ(FileRead(h, buf, 2, 1, 0), 2);
  // Reading 3 bytes from offset 1 left the position at 4, so these two are the bytes at 4 and 5.
  EXPECT_EQ(std::string(buf, 2), "45");
  EXPECT_EQ(FileRead(h, buf, 4, 0, 8), 2);
  // The short read ended at 10, and 3 back from there is 7.
  EXPECT_EQ(FileSeek(h, -3, 1), 7);
  EXPECT_EQ(OpenFileSize(h), 10);
  FileClose(h);
  EXPECT_EQ(OpenFileSize(h), -1);
  // Unlike the size and the read, a seek on a free slot returns 0, which is also a valid position;
  // only the last error tells the two apart.
  EXPECT_EQ(FileSeek(h, 0, 0), 0);  // a free slot
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FileRead(h, buf, 1, 0, 0), -1);
}

TEST_F(FileIo, LocalWritesLengthTimeAndFreeSpace) {
  ScopedTrustMode trusting(0);
  plat::test::SetDiskSpace('C', 123456789);
  OpenFileHandle h = FileOpen(Local("C:\\data.bin"), kOpenReadWrite);
  ASSERT_FALSE(IsNoFile(h));
  EXPECT_EQ(FileWrite(h, "ab", 2, 2, 0), 2);  // at the end
  // The write had made the file 12 bytes long. Cutting it to 4 leaves "0123", and extending it to
  // 6 adds two zero bytes, not the old text.
  EXPECT_EQ(FileSetSize(h, 4), 4);
  EXPECT_EQ(FileSetSize(h, 6), 6);
  EXPECT_EQ(FileFlush(h), 0);
  plat::FILETIME t{0x12345600u, 0x01D00000u};
  EXPECT_EQ(FileSetTime(h, &t), 1);
  plat::FILETIME back{};
  EXPECT_EQ(FileGetTime(h, &back), 1);
  // Only the high word is compared, which allows for a file system that stores times more
  // coarsely; one step of it is about seven minutes.
  EXPECT_EQ(back.dwHighDateTime, t.dwHighDateTime);
  EXPECT_EQ(OpenFileFreeSpace(h), 123456789);
  EXPECT_STREQ(OpenFilePath(h), "C:\\data.bin");
  EXPECT_EQ(OpenFileOnFixedDrive(h), 1);
  FileClose(h);
  EXPECT_EQ(HostFile("C:\\data.bin"), std::string("0123\0\0", 6));
  EXPECT_EQ(FileSizeBySpec(Local("C:\\data.bin")), 6);
  EXPECT_EQ(FileSizeBySpec(Local("C:\\missing.bin")), -1);
  plat::test::ClearVolumeFakes();
}

TEST_F(FileIo, TheRecordKeepsTheWholePath) {
  // A path far longer than 127 characters, on a removable drive with free space of its own.
  vi_.AddDrive('R', plat::DRIVE_REMOVABLE);
  plat::test::SetDiskSpace('C', 1000000);
  plat::test::SetDiskSpace('R', 4096);
  std::string folder = "R:\\";
  // Six folders of 31 characters each, with the drive and the file name, make 3 + 186 + 8 = 197
  // characters.
  for (int i = 0; i < 6; ++i) {
    folder += std::string(30, static_cast<char>('a' + i)) + "\\";
    ASSERT_EQ(plat::CreateDirectoryA(folder.c_str(), nullptr), 1);
  }
  std::string path = folder + "file.dat";
  WriteHostFile(path.c_str(), "x");
  OpenFileHandle h = FileOpen(Local(path.c_str()), kOpenRead);
  ASSERT_FALSE(IsNoFile(h));
  EXPECT_EQ(std::string(OpenFilePath(h)), path);
  EXPECT_EQ(OpenFileOnFixedDrive(h), 0);
  // The two drives have different amounts free, so 4096 shows that the volume of this file was
  // asked and not C.
  EXPECT_EQ(OpenFileFreeSpace(h), 4096);
  FileClose(h);
  plat::test::ClearVolumeFakes();
}

TEST_F(FileIo, NullHandleFromTheFirstOpenIsTriedAgain) {
  static int calls;
  calls = 0;
  FileLayerSetCreateFileForTest([](const char* n, plat::DWORD a, plat::DWORD s, plat::SECURITY_ATTRIBUTES* sa,
                                   plat::DWORD d, plat::DWORD f, plat::HANDLE t) -> plat::HANDLE {
    // 0 is neither a usable handle nor the invalid-handle value; the layer must not keep it but
    // try again, which makes two calls in all.
    if (++calls == 1) return 0;
    return plat::CreateFileA(n, a, s, sa, d, f, t);
  });
  OpenFileHandle h = FileOpen(Local("C:\\data.bin"), kOpenRead);
  EXPECT_FALSE(IsNoFile(h));
  EXPECT_EQ(calls, 2);
  FileClose(h);
  // A missing file is tried three times and its Windows code kept.
  calls = 10;
  EXPECT_TRUE(IsNoFile(FileOpen(Local("C:\\missing.bin"), kOpenRead)));
  EXPECT_EQ(calls, 13);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_FILE_NOT_FOUND);
}

TEST_F(FileIo, InvalidNamesAndMissingMemoryData) {
  std::string long_name = "C:\\" + std::string(300, 'n') + ".txt";
  FileSpec* s = nullptr;
  // The result is not checked here, since the name is meant to be too long; the spec that comes
  // back is marked invalid, and FileOpen has to notice that.
  FileSpecFromPath(long_name.c_str(), &s);
  specs_.push_back(s);
  ASSERT_FALSE(FileSpecNameIsValid(s));
  EXPECT_TRUE(IsNoFile(FileOpen(s, kOpenRead)));
  EXPECT_EQ(plat::GetLastError(), kFileErrInvalidName);
  auto* empty = new MemoryFileSpec();
  specs_.push_back(empty);
  EXPECT_TRUE(IsNoFile(FileOpen(empty, kOpenRead)));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_FILE_NOT_FOUND);
  // The size by spec is not given for memory data; OpenFileSize on an open handle does give it.
  EXPECT_EQ(FileSizeBySpec(Memory("abc", 3)), -1);
  // The failed opens gave their slots back.
  OpenFileHandle h = FileOpen(Local("C:\\data.bin"), kOpenRead);
  EXPECT_EQ(h.slot, 1u);
  FileClose(h);
}

TEST_F(FileIo, MemoryFileSeeksAndReads) {
  OpenFileHandle h = FileOpen(Memory("hello", 5), kOpenRead);
  ASSERT_FALSE(IsNoFile(h));
  struct Seek {
    int32_t offset, origin, result;
    uint32_t error;
  };
  // The position carries over from row to row, and a refused seek does not move it: after 5, the
  // refused 6 leaves 5; 1 before the end gives 4, 1 on gives 5, and 1 more is refused. Going back
  // 5 from the end gives 0.
  const Seek seeks[] = {
      {5, 0, 5, 0},  {6, 0, -1, kFileErrRange}, {-1, 2, 4, 0},  {1, 1, 5, 0},
      {1, 1, -1, kFileErrRange}, {-6, 2, -1, kFileErrRange}, {0, 2, 5, 0}, {-5, 1, 0, 0},
  };
  for (const Seek& s : seeks) {
    SCOPED_TRACE(testing::Message() << s.offset << "," << s.origin);
    // Starting from 99 shows that a successful seek sets the last error to 0 and does not merely
    // leave it alone.
    plat::SetLastError(99);
    EXPECT_EQ(FileSeek(h, s.offset, s.origin), s.result);
    EXPECT_EQ(plat::GetLastError(), s.error);
  }
  char buf[8] = {};
  EXPECT_EQ(FileRead(h, buf, 3, 0, 1), 3);
  EXPECT_EQ(std::string(buf, 3), "ell");
  EXPECT_EQ(FileRead(h, buf, 8, 1, 0), 1);
  plat::SetLastError(99);
  EXPECT_EQ(FileRead(h, buf, 8, 1, 0), 0);  // at the end
  EXPECT_EQ(plat::GetLastError(), 0u);
  // A local file answers 0 for a start past its end; a memory file refuses the seek, so the read
  // gives -1.
  EXPECT_EQ(FileRead(h, buf, 1, 0, 6), -1);  // the seek is refused
  EXPECT_EQ(OpenFileSize(h), 5);
  EXPECT_EQ(FileGetTime(h, nullptr), 0);
  EXPECT_EQ(FilePreloadRange(h, 0, 5), 0);
  // The range is longer than the 5 bytes held, but a memory file has nothing to wait for and
  // always says yes.
  EXPECT_EQ(FileRangeAvailable(h, 0, 500), 1);
  EXPECT_EQ(OpenFileFreeSpace(h), -1);
  FileClose(h);
}

TEST_F(FileIo, MemoryFileWritesGrowAndSetSize) {
  ScopedTrustMode trusting(0);
  OpenFileHandle h = FileOpen(Memory("abc", 3), kOpenReadWrite);
  ASSERT_FALSE(IsNoFile(h));
  // Writing 4 bytes from offset 2 replaces the c and goes past the old end: 2 + 4 = 6 bytes, so
  // the block has to grow.
  EXPECT_EQ(FileWrite(h, "XYZW", 4, 0, 2), 4);
  EXPECT_EQ(OpenFileSize(h), 6);
  char buf[16] = {};
  EXPECT_EQ(FileRead(h, buf, 16, 0, 0), 6);
  EXPECT_EQ(std::string(buf, 6), "abXYZW");
  EXPECT_EQ(FileSetSize(h, 2), 2);
  EXPECT_EQ(FileSetSize(h, 4), 4);  // the bytes cut off do not come back
  EXPECT_EQ(FileRead(h, buf, 16, 0, 0), 4);
  EXPECT_EQ(std::string(buf, 4), std::string("ab\0\0", 4));
  // A block that cannot grow: the write fails with 112 and nothing changes.
  plat::test::FailAllocationsAfter(0);
  // The write starts at the end, 4, and would need 14 bytes. It is refused as a whole, and the
  // size checked below is still 4.
  EXPECT_EQ(FileWrite(h, "0123456789", 10, 2, 0), -1);
  EXPECT_EQ(plat::GetLastError(), kFileErrCannotGrow);
  EXPECT_EQ(FileSetSize(h, 100000), -1);
  EXPECT_EQ(plat::GetLastError(), kFileErrCannotGrow);
  plat::test::FailAllocationsAfter(-1);
  EXPECT_EQ(OpenFileSize(h), 4);
  FileClose(h);
}

TEST_F(FileIo, ChannelFiles) {
  FileChannelFake channel;
  std::string bytes(300000, 'q');
  // The marker is the last byte of the 200001-byte read, so a long read that stopped early or lost
  // its place would not show it.
  bytes[200000] = 'Z';
  channel.Serve("http://host/piece.q7r", bytes);
  // Only the first 1000 bytes count as arrived. That matters to the availability questions below,
  // while the reads still return data from far beyond them.
  channel.SetArrived("http://host/piece.q7r", 1000);
  EXPECT_TRUE(IsNoFile(FileOpen(Url("http://host/missing.q7r"), kOpenRead)));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_FILE_NOT_FOUND);
  OpenFileHandle h = FileOpen(Url("http://host/piece.q7r"), kOpenRead);
  ASSERT_FALSE(IsNoFile(h));
  EXPECT_EQ(h.tag, 0u);
  EXPECT_EQ(OpenFileKind(h), kFileKindChannel);
  std::vector<char> buf(200001);
  plat::test::UseVirtualClock(true);
  NetProfResetCounter(kNetProfFileRead);
  EXPECT_EQ(FileRead(h, buf.data(), 200001, 0, 0), 200001);
  EXPECT_EQ(buf[200000], 'Z');
  // The counter was reset just before the read, so it has to equal the bytes of that one read.
  EXPECT_EQ(NetProfGetStat(kNetProfFileRead, kNetProfBytes), 200001);
  plat::test::UseVirtualClock(false);
  EXPECT_EQ(FileSeek(h, -10, 2), 299990);
  EXPECT_EQ(FileRead(h, buf.data(), 100, 1, 0), 10);
  EXPECT_EQ(OpenFileSize(h), 300000);
  EXPECT_EQ(FileWrite(h, "x", 1, 0, 0), -1);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_ACCESS_DENIED);
  EXPECT_EQ(FileSetSize(h, 10), -1);
  EXPECT_EQ(plat::GetLastError(), kFileErrChannelChange);
  EXPECT_EQ(OpenFileFreeSpace(h), -1);
  EXPECT_EQ(plat::GetLastError(), kFileErrRange);
  EXPECT_EQ(FileRangeAvailable(h, 0, 1000), 1);
  // The arguments are start and length: 500 to 1500 goes past the 1000 bytes that have arrived,
  // while 0 to 1000 just fits.
  EXPECT_EQ(FileRangeAvailable(h, 500, 1000), 0);
  EXPECT_EQ(FilePreloadRange(h, 0, 1000), 0);
  channel.FailPreload(true);
  // The error code is itself the result here, unlike FileRead, which returns -1 and leaves its
  // code in the last error.
  EXPECT_EQ(FilePreloadRange(h, 0, 1000), static_cast<int32_t>(kFileErrRange));
  channel.FailReads(true);
  EXPECT_EQ(FileRead(h, buf.data(), 10, 0, 0), -1);
  EXPECT_EQ(plat::GetLastError(), kFileErrChannelRead);
  // Reads are still set to fail, so the size has to come from the channel without reading the
  // contents.
  EXPECT_EQ(FileSizeBySpec(Url("http://host/piece.q7r")), 300000);
  FileClose(h);
  EXPECT_TRUE(channel.open_ids.empty());
  // One close belongs to h and the other to the size query, which opened the address for itself;
  // the missing address never opened and adds none.
  EXPECT_EQ(channel.closes, 2);
}

TEST_F(FileIo, WithoutAChannelUrlsDoNotOpen) {
  EXPECT_TRUE(IsNoFile(FileOpen(Url("http://host/piece.q7r"), kOpenRead)));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FileSlotTake(kFileKindLocal), 1u);  // the slot came back
  FileSlotFree(1);
}

// Another runtime that holds C:\\W.Q7R for writing and C:\\R.Q7R read-only.
int32_t OtherRuntimeAnswer(const char* path) {
  std::string p = path;
  if (p == "C:\\W.Q7R") return 1;
  if (p == "C:\\R.Q7R") return 0;
  return 2;
}

TEST_F(FileIo, AskingOtherRuntimes) {
  char tmpl[] = "/tmp/q7w-fileio-session-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string folder = std::string(tmpl) + "/s";
  // Set before the fork, so that parent and child use the same folder to find each other.
  plat::session::test::SetFolder(folder);
  EXPECT_EQ(FileInUseByOtherRuntime(Local("C:\\W.Q7R"), 0), 0);  // nobody else there
  pid_t peer = fork();
  if (peer == 0) {
    // The child leaves through _exit, so it does not run the test program's own ending a second
    // time. Otherwise it stays in the loop below until the parent kills it.
    if (!FileLayerAnswerOtherRuntimes(OtherRuntimeAnswer)) _exit(1);
    for (;;) {
      pollfd p{plat::session::ListenDescriptor(), POLLIN, 0};
      poll(&p, 1, 1000);
      plat::session::ServePending();
    }
  }
  std::string sock = folder + "/" + std::to_string(peer) + ".sock";
  // The child's socket file shows that it is ready to be asked; the wait is at most 500 times 10
  // ms, about 5 seconds.
  for (int i = 0; i < 500 && access(sock.c_str(), F_OK) != 0; ++i) usleep(10000);
  struct Case {
    const char* path;
    int32_t want_write, result;
  };
  // A file held for writing is in use for anyone, one held read-only is in use only for an asker
  // that wants to write, and one not held is free either way.
  const Case cases[] = {
      {"C:\\W.Q7R", 0, 32}, {"C:\\W.Q7R", 1, 32}, {"C:\\R.Q7R", 0, 0},
      {"C:\\R.Q7R", 1, 32}, {"C:\\N.Q7R", 0, 0},  {"C:\\N.Q7R", 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileInUseByOtherRuntime(Local(c.path), c.want_write), c.result) << c.path << " " << c.want_write;
  }
  EXPECT_EQ(FileInUseByOtherRuntime(Url("http://host/W.Q7R"), 1), 0);
  // A runtime that has stopped answering does not hold the asker up for more than its time-out.
  kill(peer, SIGSTOP);
  EXPECT_EQ(FileInUseByOtherRuntime(Local("C:\\W.Q7R"), 1), 0);
  // SIGKILL ends even a stopped process, where a milder signal would wait until it was continued;
  // waitpid then collects it before the folder is removed.
  kill(peer, SIGKILL);
  waitpid(peer, nullptr, 0);
  plat::session::test::SetFolder("");
  std::filesystem::remove_all(tmpl);
}

TEST_F(FileIo, LastErrorWord) {
  EXPECT_EQ(FileSetLastError(160), 160);
  // Taking the word also clears it, so the second call gives 0.
  EXPECT_EQ(FileTakeLastError(), 160);
  EXPECT_EQ(FileTakeLastError(), 0);
}

}  // namespace
