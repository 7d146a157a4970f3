/*
 * Checks the Win32-style file calls of plat against a real folder tree on the host. Tests that
 * touch files first make a TempInstallation, then act through paths such as C:\Data.bin. Results
 * are read back twice over: through the same calls, and around them through vi.Host and ordinary
 * host reads. The last error is part of the expected result, so it has to be read before another
 * plat call can change it. Steps inside a test build on the files, handles and current folder left
 * by the steps before, so they can't be reordered freely.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

using namespace plat;

namespace {

// Goes through the host's own streams, so a fault in plat's reading can't hide one in its writing.
// A file that can't be opened gives an empty string, the same as an empty file.
std::string ReadHost(const std::string& host) {
  std::ifstream in(host);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Passes no security attributes and no template. A failure comes back as INVALID_HANDLE_VALUE with
// the last error untouched, ready for the caller to check.
HANDLE Open(const char* name, DWORD access, DWORD share, DWORD disp, DWORD flags = 0) {
  return CreateFileA(name, access, share, nullptr, disp, flags, 0);
}

// A short write counts as failure even if the call itself reports success.
bool WriteAll(HANDLE h, const std::string& s) {
  DWORD n = 0;
  return WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &n, nullptr) && n == s.size();
}

TEST(Fs, CreateWriteReadSeekAndSize) {
  test::TempInstallation vi;
  HANDLE h = Open("C:\\Data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  ASSERT_TRUE(WriteAll(h, "hello world"));
  // Starts at a value other than zero so the check below proves that the call wrote the high word.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 11u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  char buf[32] = {};
  DWORD n = 0;
  // Asks for 32 bytes where only 5 are left after offset 6. The zeros buf started with end the
  // string for the comparison that follows.
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 5u);
  EXPECT_STREQ(buf, "world");
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u) << "reading at the end succeeds with 0 bytes";
  // The file has 11 bytes: 5 back from the end is 6, 2 back from there is 4, and 5 back from 4
  // would be -1, which is refused.
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
  EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_CURRENT), 4u);
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 4u) << "a failed seek leaves the position";
  // Cuts at the current position, which is still 4 only because the refused seek didn't move it;
  // "hello world" becomes "hell".
  ASSERT_TRUE(SetEndOfFile(h));
  LARGE_INTEGER sz;
  ASSERT_TRUE(GetFileSizeEx(h, &sz));
  EXPECT_EQ(sz.QuadPart, 4);
  // A 64-bit position through the high word.
  LONG hi = 1;
  // The high word goes in and comes back through hi, and the return value holds the low word only.
  // As a valid low word can equal INVALID_SET_FILE_POINTER, the last error is what tells success
  // from failure.
  EXPECT_EQ(SetFilePointer(h, 16, &hi, FILE_BEGIN), 16u);
  EXPECT_EQ(hi, 1);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  LARGE_INTEGER d, pos;
  // Moving by zero from the current position asks where it is without changing it.
  d.QuadPart = 0;
  ASSERT_TRUE(SetFilePointerEx(h, d, &pos, FILE_CURRENT));
  EXPECT_EQ(pos.QuadPart, (1LL << 32) + 16);
  ASSERT_TRUE(FlushFileBuffers(h));
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h)) << "a closed handle is stale";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Seeking past 4 GB without writing must not lengthen the file, so the four bytes from the cut
  // remain. The path is spelled in another case to show that it finds the same host file.
  EXPECT_EQ(ReadHost(vi.Host("C:\\DATA.BIN")), "hell");
}

// A read at an offset leaves the position just after what it read, whatever comes next looks at it.
TEST(Fs, ReadAtAnOffsetLeavesThePositionAfterIt) {
  test::TempInstallation vi;
  struct Case {
    const char* what;
    int64_t offset;
    DWORD count;
    const char* read;
    const char* after;  // what the file holds once "XY" is written where the read left the position
  };
  // With offset 2 and count 3 the read gives "234" and leaves position 5, so "XY" replaces the
  // digits 5 and 6. With offset 8 and count 5 only two bytes exist, the position ends at 10, and
  // "XY" is appended. A count of zero still moves the position to the offset.
  const Case cases[] = {
      {"inside", 2, 3, "234", "01234XY789"},
      {"up to the end", 7, 3, "789", "0123456789XY"},
      {"short at the end", 8, 5, "89", "0123456789XY"},
      {"from the start", 0, 1, "0", "0XY3456789"},
      {"nothing", 4, 0, "", "0123XY6789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE h = Open("C:\\At.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(WriteAll(h, "0123456789"));
    char buf[16] = {};
    // No row expects 99, so a count that the call failed to store would be noticed.
    DWORD n = 99;
    ASSERT_TRUE(ReadFileAt(h, buf, c.count, c.offset, &n));
    EXPECT_EQ(std::string(buf, n), c.read);
    const int64_t at = c.offset + static_cast<int64_t>(n);
    LARGE_INTEGER zero, pos;
    zero.QuadPart = 0;
    ASSERT_TRUE(SetFilePointerEx(h, zero, &pos, FILE_CURRENT));
    EXPECT_EQ(pos.QuadPart, at);
    // Reads again because the position query came in between. Now the write is the very next call
    // on the handle and depends on the read alone.
    ASSERT_TRUE(ReadFileAt(h, buf, c.count, c.offset, &n));
    ASSERT_TRUE(WriteAll(h, "XY")) << "a write goes where the read stopped";
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_EQ(ReadHost(vi.Host("C:\\AT.BIN")), c.after);
  }
  // A plain read, a truncation and a relative seek go on from there as well.
  HANDLE h = Open("C:\\At.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_TRUE(WriteAll(h, "0123456789"));
  char buf[16] = {};
  DWORD n = 0;
  // Two bytes from offset 3 leave position 5, so the plain read that follows must give "56".
  ASSERT_TRUE(ReadFileAt(h, buf, 2, 3, &n));
  ASSERT_TRUE(ReadFile(h, buf, 2, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "56");
  // Two bytes from offset 1 leave position 3, and the relative seek of 2 makes that 5.
  ASSERT_TRUE(ReadFileAt(h, buf, 2, 1, &n));
  EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_CURRENT), 5u);
  // Four bytes from offset 0 leave position 4, which is where SetEndOfFile then cuts the file.
  ASSERT_TRUE(ReadFileAt(h, buf, 4, 0, &n));
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 4u);
  EXPECT_FALSE(ReadFileAt(h, buf, 2, -1, &n));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 4u) << "a refused offset leaves the position";
  ASSERT_TRUE(CloseHandle(h));
  HANDLE w = Open("C:\\At.bin", GENERIC_WRITE, 0, OPEN_EXISTING);
  // Reading at an offset needs read access on the handle just as a plain read does; this one was
  // opened for writing only.
  EXPECT_FALSE(ReadFileAt(w, buf, 2, 0, &n));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(CloseHandle(w));
}

TEST(Fs, DispositionTable) {
  test::TempInstallation vi;
  std::string c = vi.Host("C:\\");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // first row opens the file.
  std::ofstream(c + "/old.txt") << "old";
  struct Case {
    const char* name;
    DWORD disp;
    bool ok;
    DWORD error;
    const char* content_after;  // nullptr: no such file afterwards
  } cases[] = {
      {"C:\\old.txt", CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
      {"C:\\OLD.TXT", OPEN_EXISTING, true, ERROR_SUCCESS, "old"},
      {"C:\\old.txt", OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
      {"C:\\new1.txt", OPEN_ALWAYS, true, ERROR_SUCCESS, ""},
      {"C:\\new2.txt", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"C:\\new3.txt", TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"C:\\nodir\\x.txt", CREATE_ALWAYS, false, ERROR_PATH_NOT_FOUND, nullptr},
      {"C:\\WINDOWS", OPEN_EXISTING, false, ERROR_ACCESS_DENIED, nullptr},
      {"C:\\bad|name", CREATE_ALWAYS, false, ERROR_INVALID_NAME, nullptr},
      {"Z:\\x.txt", CREATE_ALWAYS, false, ERROR_PATH_NOT_FOUND, nullptr},
      {"C:\\old.txt", CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
  };
  for (const auto& k : cases) {
    // A leftover value that no row expects, so a successful open has to set the last error to
    // ERROR_SUCCESS itself.
    SetLastError(12345);
    HANDLE h = Open(k.name, GENERIC_READ | GENERIC_WRITE, 0, k.disp);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, k.ok) << k.name << " " << k.disp;
    EXPECT_EQ(GetLastError(), k.error) << k.name << " " << k.disp;
    // Opened with share mode 0, the handle would block later rows that use the same file if it
    // stayed open.
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    std::string host = vi.Host(k.name);
    if (k.content_after) {
      EXPECT_EQ(ReadHost(host), k.content_after) << k.name;
    }
  }
  // The name of a created file keeps the spelling it was given.
  struct stat st;
  EXPECT_EQ(::stat((c + "/new1.txt").c_str(), &st), 0);
}

TEST(Fs, AccessIsEnforcedPerHandle) {
  test::TempInstallation vi;
  HANDLE w = Open("C:\\f.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  char b[4];
  DWORD n;
  EXPECT_FALSE(ReadFile(w, b, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(w);
  // Works only because w is closed by now: w shared nothing, so a second open beside it would be
  // refused.
  HANDLE r = Open("C:\\f.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetEndOfFile(r));
  CloseHandle(r);
  // A number written out here instead of one that Open returned: an unknown handle is reported as
  // invalid, not as lacking access.
  EXPECT_FALSE(ReadFile(0x01000001u, b, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Fs, ShareModesBetweenHandles) {
  test::TempInstallation vi;
  // Sharing is checked in both directions. A new open must ask only for access that this handle
  // shares, and must itself share the access this handle already has, which is reading and
  // writing.
  HANDLE h = Open("C:\\shared.dat", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(WriteAll(h, "keep"));
  struct Case {
    DWORD access, share;
    DWORD disp;
    bool ok;
  } cases[] = {
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, true},   // reading is shared
      {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, false},                     // must share the writer
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, false},  // writing is not shared
      {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS, false},
  };
  for (const auto& k : cases) {
    // Uses another spelling of the name, so the share check has to recognise the file and not the
    // text of its path.
    HANDLE g = Open("c:\\SHARED.dat", k.access, k.share, k.disp);
    EXPECT_EQ(g != INVALID_HANDLE_VALUE, k.ok) << k.access << " " << k.share;
    if (g != INVALID_HANDLE_VALUE) {
      CloseHandle(g);
    } else {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
  }
  EXPECT_EQ(ReadHost(vi.Host("C:\\shared.dat")), "keep") << "a refused CREATE_ALWAYS must not truncate";
  // Deleting and renaming both need FILE_SHARE_DELETE from the handles that are open, and h gave
  // only FILE_SHARE_READ.
  EXPECT_FALSE(DeleteFileA("C:\\shared.dat"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileA("C:\\shared.dat", "C:\\moved.dat"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(h);
  HANDLE d = Open("C:\\shared.dat", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
  ASSERT_NE(d, INVALID_HANDLE_VALUE);
  // The delete succeeds while d is still open; the earlier handle differs in not sharing deletion.
  EXPECT_TRUE(DeleteFileA("C:\\shared.dat")) << "a handle that shares deletion lets the file go";
  CloseHandle(d);
}

TEST(Fs, ShareModesHoldAcrossProcesses) {
  test::TempInstallation vi;
  HANDLE h = Open("C:\\locked.dat", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The parent keeps h open with share mode 0 until the child has been waited for. The child's own
  // share flags would allow a writer, so its refusal can only come from the parent's handle. It
  // leaves through _exit, which runs no destructors, so the child's copy of vi doesn't clean up
  // the folder the parent still uses.
  pid_t pid = ::fork();
  if (pid == 0) {
    HANDLE g = Open("C:\\locked.dat", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ::_exit(g == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION ? 0 : 1);
  }
  int status = 0;
  // Collects the child before h is closed; closing earlier could let the child's open succeed.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  CloseHandle(h);
}

TEST(Fs, DeleteOnClose) {
  test::TempInstallation vi;
  HANDLE h = Open("C:\\probe.tmp", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The file is visible under its name as long as the handle is open, and goes only with the close
  // below.
  EXPECT_NE(GetFileAttributesA("C:\\probe.tmp"), INVALID_FILE_ATTRIBUTES);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesA("C:\\probe.tmp"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Fs, FoldersAttributesMoveCopyDelete) {
  test::TempInstallation vi;
  EXPECT_TRUE(CreateDirectoryA("C:\\Lessons", nullptr));
  EXPECT_FALSE(CreateDirectoryA("C:\\LESSONS", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // C:\A doesn't exist, and only the last part of a path is created, so the missing parent is the
  // error.
  EXPECT_FALSE(CreateDirectoryA("C:\\A\\B", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesA("c:\\lessons"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA("C:\\"), FILE_ATTRIBUTE_DIRECTORY);
  HANDLE h = Open("C:\\Lessons\\a.txt", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_TRUE(WriteAll(h, "abc"));
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesA("C:\\LESSONS\\A.TXT"), FILE_ATTRIBUTE_ARCHIVE);
  // Refused because a.txt is still inside; the folder can be removed only at the end of the test,
  // once both files are gone.
  EXPECT_FALSE(RemoveDirectoryA("C:\\Lessons"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(RemoveDirectoryA("C:\\Lessons\\a.txt"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(RemoveDirectoryA("C:\\"));
  EXPECT_FALSE(DeleteFileA("C:\\Lessons"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // The last argument forbids overwriting. The first copy creates b.txt, and the second is refused
  // although it spells the name B.TXT, because case doesn't make it another file.
  EXPECT_TRUE(CopyFileA("C:\\lessons\\A.txt", "C:\\Lessons\\b.txt", TRUE_));
  EXPECT_FALSE(CopyFileA("C:\\lessons\\A.txt", "C:\\Lessons\\B.TXT", TRUE_));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_FALSE(CopyFileA("C:\\nothing.txt", "C:\\x.txt", FALSE_));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ReadHost(vi.Host("C:\\Lessons\\b.txt")), "abc");

  // The target names b.txt, a different file that exists, so the move is refused. In the next move
  // the target is the source itself under a new spelling, which must not count as existing.
  EXPECT_FALSE(MoveFileA("C:\\Lessons\\a.txt", "C:\\Lessons\\B.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileA("C:\\Lessons\\a.txt", "C:\\Lessons\\A.TXT")) << "a change of case only is a rename";
  std::string dir = vi.Host("C:\\Lessons");
  struct stat st;
  // Asks the host for the exact spelling, as a lookup through plat ignores case and would succeed
  // even if nothing had been renamed.
  EXPECT_EQ(::stat((dir + "/A.TXT").c_str(), &st), 0);
  std::string d = vi.AddDrive('D');
  EXPECT_TRUE(MoveFileA("C:\\Lessons\\A.TXT", "D:\\moved.txt")) << "files move across drives";
  EXPECT_EQ(ReadHost(d + "/moved.txt"), "abc");
  // A move across drives has to remove the source as well as create the target.
  EXPECT_EQ(GetFileAttributesA("C:\\Lessons\\A.TXT"), INVALID_FILE_ATTRIBUTES);

  EXPECT_TRUE(SetFileAttributesA("C:\\Lessons\\b.txt", FILE_ATTRIBUTE_READONLY));
  // Setting only the read-only flag still leaves the archive flag reported for a file.
  EXPECT_EQ(GetFileAttributesA("C:\\Lessons\\b.txt"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  // Root may write to a host file whatever its permission bits say, so the refused open is
  // expected only for other users.
  if (::geteuid() != 0) {
    EXPECT_EQ(Open("C:\\Lessons\\b.txt", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  EXPECT_FALSE(DeleteFileA("C:\\Lessons\\b.txt")) << "a read-only file is not deleted";
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Takes the read-only flag off again; otherwise the delete would fail and the folder couldn't be
  // removed below.
  EXPECT_TRUE(SetFileAttributesA("C:\\Lessons\\b.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileA("C:\\Lessons\\b.txt"));
  EXPECT_FALSE(DeleteFileA("C:\\Lessons\\b.txt"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Accepts a trailing backslash and another case. The folder is empty now: one file moved to D:
  // and the other was deleted.
  EXPECT_TRUE(RemoveDirectoryA("C:\\LESSONS\\"));
}

TEST(Fs, OperationsNeverLeaveTheRoot) {
  test::TempInstallation vi;
  std::string c = vi.Host("C:\\");
  std::string outside = vi.base() + "/outside";
  ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
  std::ofstream(outside + "/victim.txt") << "safe";
  // The links are made on the host: one to a folder, met in the middle of a path, and one straight
  // to a file, met as its last part. Both point outside the folder that stands for C:.
  ASSERT_EQ(::symlink(outside.c_str(), (c + "/out").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/victim.txt").c_str(), (c + "/link.txt").c_str()), 0);
  EXPECT_EQ(Open("C:\\out\\victim.txt", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // CREATE_ALWAYS would empty the file behind the link if it were followed; the last check of the
  // test reads that file to prove it kept its text.
  EXPECT_EQ(Open("C:\\link.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileA("C:\\out\\victim.txt"));
  EXPECT_FALSE(CreateDirectoryA("C:\\out\\new", nullptr));
  // ".." is clamped, so this lands in C:\ itself.
  HANDLE h = Open("C:\\..\\..\\..\\victim.txt", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(::access((c + "/victim.txt").c_str(), F_OK), 0);
  EXPECT_EQ(ReadHost(outside + "/victim.txt"), "safe");
}

TEST(Fs, FileTimesRoundTrip) {
  test::TempInstallation vi;
  HANDLE h = Open("C:\\t.txt", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // 2001-01-01 00:00:00 UTC.
  FILETIME ft = FileTimeFromUnix(978307200, 0);
  // Ticks are 100 ns counted from 1601, which is 11644473600 s before 1970: 978307200 +
  // 11644473600 = 12622780800 s, times 10,000,000. The two 32-bit halves are joined to compare the
  // whole number.
  EXPECT_EQ((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, 126227808000000000ull);
  // The null pointers leave the creation and access times out; only the last write time is set.
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
  FILETIME w{}, a{};
  ASSERT_TRUE(GetFileTime(h, nullptr, &a, &w));
  EXPECT_EQ(w.dwLowDateTime, ft.dwLowDateTime);
  EXPECT_EQ(w.dwHighDateTime, ft.dwHighDateTime);
  int64_t s;
  long ns;
  // A time just before 1970 has to round down: 1 s back plus 500 ns is -9999995 ticks, which must
  // split into -1 s and 500 ns. Division towards zero would give 0 s and a negative rest. 500 ns
  // is a whole number of ticks, so nothing is lost.
  FileTimeToUnix(FileTimeFromUnix(-1, 500), &s, &ns);
  EXPECT_EQ(s, -1);
  EXPECT_EQ(ns, 500);
  CloseHandle(h);
}

TEST(Fs, ErrnoTable) {
  // Several errno values share one code: EACCES, EPERM and EXDEV all give 5. EEXIST gives 183,
  // whereas CREATE_NEW on an existing file reports ERROR_FILE_EXISTS, so the table alone doesn't
  // settle what an open reports.
  struct Case {
    int err;
    DWORD win;
  } cases[] = {{ENOENT, 2},   {ENOTDIR, 3},   {EACCES, 5},    {EPERM, 5},   {EMFILE, 4},  {EBADF, 6},
               {ENOMEM, 8},   {EEXIST, 183},  {ENOTEMPTY, 145}, {ENOSPC, 112}, {EROFS, 19}, {ENAMETOOLONG, 206},
               {EINVAL, 87},  {EXDEV, 5},     {EIO, 1117},    {0, 0}};
  for (const auto& k : cases) EXPECT_EQ(ErrnoToWinError(k.err), k.win) << k.err;
}

TEST(Fs, OtherHandleKindsCloseThroughTheirRegistration) {
  // Static, so the lambda can count without capturing anything.
  static int closed = 0;
  RegisterHandleKind(0x30, [](HANDLE) -> BOOL {
    ++closed;
    return TRUE_;
  });
  // The top byte selects the registered function: 0x30 has one, while 0x31 in the check further
  // down has none and fails.
  EXPECT_TRUE(CloseHandle(0x30000001u));
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(CloseHandle(0x31000001u));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  // Each call returns the mode before it, so the second one both confirms the first and puts the
  // mode back to 0.
  EXPECT_EQ(SetErrorMode(SEM_FAILCRITICALERRORS), 0u);
  EXPECT_EQ(SetErrorMode(0), SEM_FAILCRITICALERRORS);
}

}  // namespace

namespace {

TEST(FsFind, PatternTable) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "readme", true},         {"*", "a.b.c", true},          {"*.*", "readme", true},
      {"*.*", "readme.txt", true},   {"*.txt", "README.TXT", true}, {"*.txt", "a.txt.bak", false},
      {"*.txt", "a.b.txt", true},    {"*.", "readme", true},        {"*.", "readme.txt", false},
      {"a?", "a", true},             {"a?", "ab", true},            {"a?", "abc", false},
      {"a??.t?t", "ab.txt", true},   {"a??.t?t", "abcd.txt", false}, {"?", "", true},
      {"lesson.q7?", "LESSON.Q7R", true}, {"lesson.q7?", "lesson.q7", true}, {"lesson.*", "lesson", true},
      {"*e*", "readme", true},       {"x*y", "xay", true},          {"x*y", "xa", false},
      {"caf\xC9.*", "caf\xE9.txt", true},  // cp1252 letters fold too
      {"readme.txt", "readme.txt", true},  {"readme.txt", "readme.tx", false},
  };
  for (const auto& k : cases)
    EXPECT_EQ(MatchFilePattern(k.pattern, k.name), k.match) << k.pattern << " vs " << k.name;
}

// Returns the names in the order the search gives them. If the search can't start, the list is
// empty and the last error stays for the caller to read; otherwise the search must end with
// ERROR_NO_MORE_FILES and close properly.
std::vector<std::string> Names(const char* pattern) {
  std::vector<std::string> v;
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA(pattern, &d);
  if (h == INVALID_HANDLE_VALUE) return v;
  // FindFirstFileA has already filled in the first entry, so it is stored before the next one is
  // asked for.
  do v.push_back(d.cFileName);
  while (FindNextFileA(h, &d));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  return v;
}

TEST(FsFind, ListsAFolderInNameOrder) {
  test::TempInstallation vi;
  std::string c = vi.Host("C:\\");
  ::mkdir((c + "/Pieces").c_str(), 0755);
  // Two of the names differ only in case, so the host file system must tell case apart. Each file
  // holds its own name as text, which makes its size the length of the name.
  for (const char* n : {"readme.txt", "README.Txt", "song.zva", "lesson.q7p", "lesson.Q4P", "x.abc", "noext"})
    std::ofstream(c + "/Pieces/" + n) << n;
  ::mkdir((c + "/Pieces/sub").c_str(), 0755);
  using V = std::vector<std::string>;
  EXPECT_EQ(Names("C:\\pieces\\*.q?p"), (V{"lesson.Q4P", "lesson.q7p"}));
  // Both spellings are listed as separate entries, and the tie that ignoring case leaves between
  // them is settled with upper case first.
  EXPECT_EQ(Names("C:\\PIECES\\readme.*"), (V{"README.Txt", "readme.txt"}));
  EXPECT_EQ(Names("c:/pieces/*."), (V{".", "..", "noext", "sub"}));
  // Seven files, the folder sub, and the "." and ".." entries.
  EXPECT_EQ(Names("C:\\Pieces\\*").size(), 10u);
  EXPECT_EQ(Names("C:\\*.sys"), V{});
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Names("C:\\nowhere\\*"), V{});
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // No "." and ".." in a root; an exact name gives the case stored on disk.
  EXPECT_EQ(Names("C:\\*"), (V{"Pieces", "WINDOWS"}));
  EXPECT_EQ(Names("C:\\pieces\\SONG.ZVA"), V{"song.zva"});
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\Pieces"));
  EXPECT_EQ(Names("*.zva"), V{"song.zva"});
  // A drive letter without a backslash is relative to the current folder of that drive, set to
  // C:\Pieces above.
  EXPECT_EQ(Names("C:x.*"), V{"x.abc"});
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA("C:\\Pieces\\song.zva", &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(d.nFileSizeLow, 8u);
  EXPECT_EQ(d.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_STREQ(d.cAlternateFileName, "");
  // The refusal must also leave the search open, since FindClose succeeds right after it and fails
  // only the second time.
  EXPECT_FALSE(CloseHandle(h)) << "searches end with FindClose";
  EXPECT_TRUE(FindClose(h));
  EXPECT_FALSE(FindClose(h));
}

TEST(FsTemp, TempFileNamesAreUniqueAndCreated) {
  test::TempInstallation vi;
  char tmp[MAX_PATH];
  ASSERT_GT(GetTempPathA(sizeof tmp, tmp), 0u);
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    char name[MAX_PATH];
    // Number 0 asks for a free name and creates the file. Only the first three letters of the
    // prefix are used, so "untitled" gives names that begin with "unt".
    UINT n = GetTempFileNameA(tmp, "untitled", 0, name);
    ASSERT_NE(n, 0u);
    EXPECT_TRUE(seen.insert(name).second) << name;
    EXPECT_EQ(std::string(name).rfind("C:\\WINDOWS\\TEMP\\unt", 0), 0u) << name;
    EXPECT_EQ(GetFileAttributesA(name), FILE_ATTRIBUTE_ARCHIVE) << "the file exists, empty";
  }
  char name[MAX_PATH];
  // A given number is returned as it is and written in hexadecimal into the name, with no check
  // against the disk.
  EXPECT_EQ(GetTempFileNameA("C:\\WINDOWS\\TEMP", "ab", 0x1A2B, name), 0x1A2Bu);
  EXPECT_STREQ(name, "C:\\WINDOWS\\TEMP\\ab1A2B.TMP");
  EXPECT_EQ(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES) << "a given number creates nothing";
  EXPECT_EQ(GetTempFileNameA("C:\\nowhere", "x", 0, name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

TEST(FsVolume, DiskSpaceVolumeAndDriveQueries) {
  test::TempInstallation vi;
  vi.AddDrive('D', DRIVE_CDROM);
  ULARGE_INTEGER avail, total;
  ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\WINDOWS\\", &avail, &total, nullptr));
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_FALSE(GetDiskFreeSpaceExA("Q:\\", &avail, nullptr, nullptr)) << "an unmapped drive has no space";
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // Larger than 32 bits can hold, so the 64-bit call must carry it whole and the old call must cap
  // it.
  test::SetDiskSpace('C', 5000000000ull);
  // A null root means the drive of the current folder, here C:.
  ASSERT_TRUE(GetDiskFreeSpaceExA(nullptr, &avail, &total, nullptr));
  EXPECT_EQ(avail.QuadPart, 5000000000ull);
  DWORD spc, bps, fc, tc;
  ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &spc, &bps, &fc, &tc));
  // Widened before multiplying, as the product of three 32-bit numbers could wrap and pass the
  // check by accident.
  EXPECT_LE(static_cast<uint64_t>(fc) * spc * bps, 0x7FFFFFFFull) << "the old call caps at 2 GB";
  // Two different errors, one for each call, show that each reports its own.
  test::SetDiskSpace('D', 0, ERROR_NOT_SUPPORTED, ERROR_NOT_READY);
  EXPECT_FALSE(GetDiskFreeSpaceExA("D:\\", &avail, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(GetDiskFreeSpaceA("D:\\", &spc, &bps, &fc, &tc));
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);

  char label[32], fs[16];
  DWORD serial = 0, maxlen = 0, flags = 0;
  ASSERT_TRUE(GetVolumeInformationA("C:\\", label, sizeof label, &serial, &maxlen, &flags, fs, sizeof fs));
  EXPECT_EQ(maxlen, 255u);
  EXPECT_TRUE(flags & FILE_CASE_PRESERVED_NAMES);
  // Only the root of a drive is accepted; a folder on it counts as an invalid name.
  EXPECT_FALSE(GetVolumeInformationA("C:\\WINDOWS\\", label, sizeof label, &serial, &maxlen, &flags, fs, sizeof fs));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_FALSE(GetVolumeInformationA("Q:\\", label, sizeof label, &serial, &maxlen, &flags, fs, sizeof fs));
  test::SetVolumeInformation('D', "LESSONS", 8);
  ASSERT_TRUE(GetVolumeInformationA("d:\\", label, sizeof label, &serial, &maxlen, &flags, fs, sizeof fs));
  EXPECT_STREQ(label, "LESSONS");
  EXPECT_EQ(maxlen, 8u);

  vi.AddShare("\\\\srv\\share");
  ASSERT_TRUE(vinstall::MapNetworkDrive('N', "\\\\srv\\share"));
  EXPECT_TRUE(GetVolumeInformationA("\\\\srv\\share\\", nullptr, 0, nullptr, &maxlen, nullptr, nullptr, 0));
  struct Case {
    const char* root;
    UINT type;
  } types[] = {{"C:\\", DRIVE_FIXED}, {"c:", DRIVE_FIXED},  {"D:/", DRIVE_CDROM}, {"N:\\", DRIVE_REMOTE},
               {"Q:\\", DRIVE_NO_ROOT_DIR}, {"C:\\WINDOWS\\", DRIVE_NO_ROOT_DIR},
               {"\\\\srv\\share\\", DRIVE_REMOTE}, {"\\\\srv\\other\\", DRIVE_NO_ROOT_DIR}, {nullptr, DRIVE_FIXED}};
  // The message swaps in a text for the null root, since a null char pointer must not be streamed.
  for (const auto& k : types) EXPECT_EQ(GetDriveTypeA(k.root), k.type) << (k.root ? k.root : "(null)");
  // Bit 0 stands for A:, so C:, D: and N: are bits 2, 3 and 13. The share takes part only through
  // the letter mapped to it.
  EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 13));
}

TEST(FsPaths, FullPathNameIsLexicalAndHonoursTheBuffer) {
  test::TempInstallation vi;
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\WINDOWS"));
  char buf[MAX_PATH];
  char* file = nullptr;
  // "..\" climbs from C:\WINDOWS to the root and ".\" drops out. The result has 20 characters, not
  // counting the terminator, and nothing on disk has to exist.
  EXPECT_EQ(GetFullPathNameA("..\\Lessons\\.\\Intro.q7r", sizeof buf, buf, &file), 20u);
  EXPECT_STREQ(buf, "C:\\Lessons\\Intro.q7r");
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(file, "Intro.q7r");
  // A path that ends in a backslash has no file part, so the pointer set by the call before must
  // be reset to null.
  EXPECT_EQ(GetFullPathNameA("C:\\a\\", sizeof buf, buf, &file), 5u);
  EXPECT_EQ(file, nullptr);
  char small[6] = "xxxxx";
  // When the buffer is too small the result counts the terminator too: 21 here, against 20 for the
  // same path when it fits.
  EXPECT_EQ(GetFullPathNameA("C:\\Lessons\\Intro.q7r", sizeof small, small, nullptr), 21u);
  EXPECT_STREQ(small, "xxxxx") << "too small: the size needed, the buffer untouched";
  std::string out;
  ASSERT_EQ(vinstall::Normalize("media\\a.pig", &out, "D:\\Pieces\\"), 0u);
  EXPECT_EQ(out, "D:\\Pieces\\media\\a.pig") << "relative to a given folder, without touching the current one";
  EXPECT_EQ(GetCurrentDirectoryA(sizeof buf, buf), 10u);
}

TEST(FsNet, NetworkEnumerationListsMappedDrives) {
  test::TempInstallation vi;
  vi.AddShare("\\\\srv\\share");
  vi.AddShare("\\\\srv\\docs");
  ASSERT_TRUE(vinstall::MapNetworkDrive('N', "\\\\srv\\share"));
  ASSERT_TRUE(vinstall::MapNetworkDrive('P', "\\\\srv\\docs"));
  HANDLE e;
  ASSERT_EQ(WNetOpenEnumA(RESOURCE_CONNECTED, RESOURCETYPE_DISK, 0, nullptr, &e), 0u);
  // Aligned because the bytes are read below as an array of NETRESOURCEA.
  alignas(NETRESOURCEA) char buf[1600];
  // A count of 0xFFFFFFFF asks for as many entries as fit. The failed call reports the size needed
  // and must not use up an entry, as the next call still returns both drives.
  DWORD count = 0xFFFFFFFF, size = 40;  // too small for one entry
  EXPECT_EQ(WNetEnumResourceA(e, &count, buf, &size), ERROR_MORE_DATA);
  EXPECT_GT(size, 40u);
  count = 0xFFFFFFFF;
  size = sizeof buf;
  ASSERT_EQ(WNetEnumResourceA(e, &count, buf, &size), 0u);
  ASSERT_EQ(count, 2u);
  auto* r = reinterpret_cast<NETRESOURCEA*>(buf);
  EXPECT_STREQ(r[0].lpLocalName, "N:");
  EXPECT_STREQ(r[0].lpRemoteName, "\\\\srv\\share");
  EXPECT_STREQ(r[1].lpLocalName, "P:");
  // The call before replaced the count with 2, so it is set again before asking for more.
  count = 0xFFFFFFFF;
  EXPECT_EQ(WNetEnumResourceA(e, &count, buf, &size), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(WNetCloseEnum(e), 0u);
  EXPECT_EQ(WNetCloseEnum(e), ERROR_INVALID_HANDLE);
}

}  // namespace
