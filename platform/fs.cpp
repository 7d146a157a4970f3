/*
 * Windows-style file, directory-search and volume calls built on POSIX descriptors. A name goes
 * through vinstall::Resolve to a host path, files are opened beneath that path's root, and the
 * open descriptor lives in a process-wide table reached by a handle that packs kind, generation
 * and slot. Share modes become locks on marker bytes of the file itself, so other processes
 * running this code see them too. Failures travel through the last error, with errno translated on
 * the way. ReadFileAt can leave a handle's position ahead of its descriptor's, so code that uses
 * the descriptor's own position settles it first.
 */
#include "platform/fs.h"

#include "platform/clock.h"

#include <fcntl.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plat {

namespace {

// Marker bytes of the share-mode locks, far past any data a file of ours holds.
constexpr off_t kLockBase = 0x7FFFFFFF00000000LL;
// Hold and deny bytes both run read, write, delete, the order of the bits from AccessBits and of
// the FILE_SHARE_ flags. ShareConflict and TakeShareLocks add a bit number from 0 to 2 to
// kHoldRead or kDenyRead, so reordering these breaks the match. A hold byte says that some handle
// has that access, a deny byte that some handle does not share it.
enum LockByte { kHoldRead, kHoldWrite, kHoldDelete, kDenyRead, kDenyWrite, kDenyDelete };

// One open file. Destroying it does not close fd: CloseFile does that, and CreateFileA closes the
// descriptor itself where it gives up.
struct File {
  int fd = -1;
  // Where the handle stands after a read at an offset, which leaves the descriptor's own position
  // behind so that such a read costs one system call; -1 when the descriptor's position is the handle's.
  int64_t pending_position = -1;
  // The access the caller asked for, which can be less than the descriptor allows: CREATE_ALWAYS
  // with read access alone still opens for writing, and WriteFile refuses because of this field.
  DWORD access = 0;
  bool delete_on_close = false;
  vinstall::HostPath path;
  // Device and inode of the file as opened; CloseFile compares them with what the name stands for
  // by then.
  dev_t dev = 0;
  ino_t ino = 0;
};

// slots and generation share an index and grow together. A null slot is free, and its generation
// outlives the file that was in it.
struct Table {
  std::vector<std::unique_ptr<File>> slots;
  std::vector<uint8_t> generation;
  // Indexed by the handle's kind byte, hence 256 entries; null until RegisterHandleKind fills one.
  CloseHandleFn closers[256] = {};
  UINT error_mode = 0;
};

Table& T() {
  static Table t;
  return t;
}

// Kind goes in bits 24 and up, generation in bits 16 to 23 and slot + 1 in the low 16, so slot 4
// at generation 2 gives a low word of 5 under a byte of 2. The + 1 keeps a zero low word invalid.
// The slot must be below 0xFFFF, which CreateFileA sees to.
HANDLE MakeHandle(size_t slot) {
  return (static_cast<HANDLE>(kHandleKindFile) << 24) | (static_cast<HANDLE>(T().generation[slot]) << 16) |
         static_cast<HANDLE>(slot + 1);
}

// Returns null without touching the last error; LookupOrFail sets it. The generation test turns
// away a handle that was closed: slot 0 closed at generation 0 moves on to 1, so the old number no
// longer matches even when the slot holds a new file.
File* Lookup(HANDLE h) {
  if ((h >> 24) != kHandleKindFile) return nullptr;
  size_t slot = (h & 0xFFFF);
  if (slot == 0 || slot > T().slots.size()) return nullptr;
  --slot;
  if (!T().slots[slot] || T().generation[slot] != ((h >> 16) & 0xFF)) return nullptr;
  return T().slots[slot].get();
}

File* LookupOrFail(HANDLE h) {
  File* f = Lookup(h);
  if (!f) SetLastError(ERROR_INVALID_HANDLE);
  return f;
}

BOOL Fail(DWORD e) {
  SetLastError(e);
  return FALSE_;
}

BOOL FailErrno() { return Fail(ErrnoToWinError(errno)); }

// Brings the descriptor's position up to the handle's before anything that reads or moves it.
bool SettlePosition(File* f) {
  if (f->pending_position < 0) return true;
  if (::lseek(f->fd, f->pending_position, SEEK_SET) < 0) return false;
  f->pending_position = -1;
  return true;
}

// Asks whether a write lock could be placed on the byte. The shared locks that TakeLock sets stand
// in its way, so a mark made through another open of the file shows up, while fd's own marks do
// not. The kernel answers F_UNLCK when nothing is in the way; a query that fails counts as not
// held.
bool LockHeld(int fd, LockByte b) {
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  l.l_start = kLockBase + b;
  l.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &l) != 0) return false;
  return l.l_type != F_UNLCK;
}

// The lock is shared so that several handles can mark the same byte at once. It belongs to the
// open file description and goes away when that is closed, which is why no code here unlocks. It
// needs a descriptor open for reading.
bool TakeLock(int fd, LockByte b) {
  struct flock l {};
  l.l_type = F_RDLCK;
  l.l_whence = SEEK_SET;
  l.l_start = kLockBase + b;
  l.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &l) == 0;
}

// The access kinds a handle holds, as hold bits 0..2 (read, write, delete).
unsigned AccessBits(DWORD access) {
  unsigned b = 0;
  // GENERIC_EXECUTE counts as reading and GENERIC_ALL sets the three bits, so GENERIC_READ |
  // GENERIC_WRITE gives 3. Just the generic rights and DELETE are looked at; a specific right such
  // as FILE_READ_DATA adds no bit.
  if (access & (GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL)) b |= 1;
  if (access & (GENERIC_WRITE | GENERIC_ALL)) b |= 2;
  if (access & (DELETE | GENERIC_ALL)) b |= 4;
  return b;
}

// True when an open with these access bits and share bits would conflict with handles already open on the file
// behind fd. Every descriptor of ours carries its own locks, so the check sees the other handles only.
bool ShareConflict(int fd, unsigned access, DWORD share) {
  // The test runs both ways: what this open wants against what others deny, and what it denies
  // against what others hold. A writer (access 2) that shares reading alone (share 1) conflicts
  // when kDenyWrite is marked, or when kHoldWrite or kHoldDelete is.
  for (int k = 0; k < 3; ++k) {
    if ((access >> k) & 1)
      if (LockHeld(fd, static_cast<LockByte>(kDenyRead + k))) return true;
    if (!((share >> k) & 1))
      if (LockHeld(fd, static_cast<LockByte>(kHoldRead + k))) return true;
  }
  return false;
}

// Leaves the marks that a later ShareConflict tests, with the same bit-to-byte mapping.
// CreateFileA calls it after its own check has passed, so a refused open marks nothing. On a
// write-only descriptor the locks fail and the handle carries no marks.
void TakeShareLocks(int fd, unsigned access, DWORD share) {
  for (int k = 0; k < 3; ++k) {
    if ((access >> k) & 1) TakeLock(fd, static_cast<LockByte>(kHoldRead + k));
    if (!((share >> k) & 1)) TakeLock(fd, static_cast<LockByte>(kDenyRead + k));
  }
}

// A descriptor of the folder above p's last name, opened below p's root, and that last name.
int OpenParent(const vinstall::HostPath& p, std::string* leaf) {
  // A rel of "a/b/c.txt" yields the folder "a/b" and the leaf "c.txt"; a plain "c.txt" yields the
  // root itself. Callers hand both to an *at call, so the last step acts in the folder that was
  // opened. The descriptor is the caller's to close, and on -1 errno says why.
  vinstall::HostPath parent = p;
  size_t slash = p.rel.rfind('/');
  if (slash == std::string::npos) {
    *leaf = p.rel;
    parent.rel.clear();
  } else {
    *leaf = p.rel.substr(slash + 1);
    parent.rel = p.rel.substr(0, slash);
  }
  return vinstall::OpenBeneath(parent, O_PATH | O_DIRECTORY);
}

// Resolves a name for an operation on an existing file: sets the last error and returns false when it fails.
bool ResolveExisting(const char* name, vinstall::HostPath* p) {
  DWORD e = vinstall::Resolve(name, p);
  // Resolve also succeeds for a name that is not there yet, with exists false; callers of this
  // function need the file, so that becomes an error.
  if (e == 0 && !p->exists) e = ERROR_FILE_NOT_FOUND;
  if (e) SetLastError(e);
  return e == 0;
}

// True (with the last error set) when a handle open on the file refuses to share deletion.
bool DeleteRefused(const vinstall::HostPath& p) {
  // Access bit 4 together with the three share flags leaves a single byte to test, kDenyDelete. A
  // file that cannot be opened for reading counts as not refused, and the outcome is left to the
  // caller's own unlink or rename.
  int fd = vinstall::OpenBeneath(p, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  bool refused = ShareConflict(fd, 4, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ::close(fd);
  if (refused) SetLastError(ERROR_SHARING_VIOLATION);
  return refused;
}

bool IsRoot(const vinstall::HostPath& p) { return p.rel.empty(); }

BOOL CloseFile(HANDLE h) {
  File* f = LookupOrFail(h);
  if (!f) return FALSE_;
  // The name is removed only if it still stands for the file that was opened; one renamed away or
  // replaced meanwhile is left alone. This runs before the descriptor is closed because an open
  // file keeps its inode number from being reused, so equal numbers mean the same file.
  if (f->delete_on_close) {
    struct stat st;
    std::string leaf;
    int dir = OpenParent(f->path, &leaf);
    if (dir >= 0) {
      if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == f->dev && st.st_ino == f->ino)
        ::unlinkat(dir, leaf.c_str(), 0);
      ::close(dir);
    }
  }
  ::close(f->fd);
  size_t slot = (h & 0xFFFF) - 1;
  T().slots[slot].reset();
  // Makes the handle just closed, and copies of it, stale before the slot is used again.
  ++T().generation[slot];
  return TRUE_;
}

constexpr int64_t kEpochDiff = 116444736000000000LL;  // 1601 to 1970 in 100 ns

// Copies from the current positions of both descriptors up to end of file. A write may take less
// than it was given: of 65536 bytes read, 40000 written leaves off at 40000 and the inner loop
// goes on with the other 25536. On false errno belongs to the call that failed, so the caller must
// read it at once.
bool CopyContents(int from, int to) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(to, buf + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      off += w;
    }
  }
}

// Read-only follows the owner's write bit alone. A host name with a leading dot counts as hidden,
// so ".cfg" is hidden while "." (by its length) and ".." are not. An ordinary writable file comes
// out as FILE_ATTRIBUTE_ARCHIVE.
DWORD AttributesOf(const struct stat& st, const std::string& host_leaf) {
  DWORD a = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  if (host_leaf.size() > 1 && host_leaf[0] == '.' && host_leaf != "..") a |= FILE_ATTRIBUTE_HIDDEN;
  return a;
}

std::string LeafOf(const std::string& rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// Pattern tokens: the Windows shell-compatible forms of "*", "?" and "." that the matcher works on.
enum Tok : int { kLit = 0, kStar = 256, kDosStar, kDosQm, kDosDot };

// "*.*" becomes a single kStar, so it also matches names without a dot. "*.txt" becomes kDosStar
// and four literals, "a.?" becomes a literal, kDosDot and kDosQm, and "name." ends in kDosDot,
// which lets it match "name". Literals are byte values up to 255, below the special tokens, so the
// two cannot be confused.
std::vector<int> Tokenize(const std::string& pattern) {
  if (pattern == "*.*") return {kStar};
  std::string pat = vinstall::FoldName(pattern);
  std::vector<int> t;
  for (size_t i = 0; i < pat.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(pat[i]);
    char next = i + 1 < pat.size() ? pat[i + 1] : '\0';
    if (c == '?') t.push_back(kDosQm);
    else if (c == '*') t.push_back(next == '.' ? kDosStar : kStar);
    else if (c == '.' && (next == '?' || next == '*' || next == '\0')) t.push_back(kDosDot);
    else t.push_back(c);
  }
  return t;
}

// Backtracking match of a token list against one name. p is a reference, so the list must outlive
// the matcher; last_dot and memo depend on n and must be set after it, as MatchFilePattern does.
struct Matcher {
  const std::vector<int>& p;
  std::string n;  // folded name
  size_t last_dot;
  std::vector<int8_t> memo;
  // Tells whether the tokens from pi on match the name from ni to its end. memo holds -1 for a
  // pair not tried yet, otherwise 0 or 1, so a pair is worked out once and several stars do not
  // multiply the work. The reference m stays good through the recursion because memo is not
  // resized meanwhile.
  bool At(size_t pi, size_t ni) {
    if (pi == p.size()) return ni == n.size();
    int8_t& m = memo[pi * (n.size() + 1) + ni];
    if (m >= 0) return m;
    bool r = false;
    int t = p[pi];
    bool end = ni == n.size();
    switch (t) {
      case kStar:
        // Tries run lengths from nothing up to the whole rest of the name, dots included.
        for (size_t k = ni; k <= n.size() && !r; ++k) r = At(pi + 1, k);
        break;
      case kDosStar: {
        // Any run that does not pass the name's last dot.
        size_t limit = (last_dot != std::string::npos && last_dot >= ni) ? last_dot : n.size();
        // For "*.txt" on "a.b.txt" the last dot is at index 3, so runs end at 3 or earlier, and
        // the one ending there lets the literals match ".txt". With no dot ahead the limit is the
        // end of the name.
        for (size_t k = ni; k <= limit && !r; ++k) r = At(pi + 1, k);
        break;
      }
      case kDosQm:
        if (end || n[ni] == '.') {
          size_t pj = pi;
          while (pj < p.size() && p[pj] == kDosQm) ++pj;
          r = At(pj, ni);
        } else {
          r = At(pi + 1, ni + 1);
        }
        break;
      case kDosDot:
        // At the end of the name this token matches nothing, so "a.?" matches "a": the dot is
        // passed over here and kDosQm is then skipped too.
        r = end ? At(pi + 1, ni) : (n[ni] == '.' && At(pi + 1, ni + 1));
        break;
      default:
        r = !end && static_cast<unsigned char>(n[ni]) == t && At(pi + 1, ni + 1);
    }
    m = r;
    return r;
  }
};

// A search in progress: the entries were collected and sorted by FindFirstFileA, so files made or
// removed later do not change what FindNextFileA returns.
struct Find {
  std::vector<WIN32_FIND_DATAA> entries;
  size_t next = 0;
};

std::vector<std::unique_ptr<Find>>& Finds() {
  static std::vector<std::unique_ptr<Find>> v;
  return v;
}

Find* LookupFind(HANDLE h) {
  if ((h >> 24) != kHandleKindFind) return nullptr;
  size_t slot = h & 0xFFFFFF;
  if (slot == 0 || slot > Finds().size()) return nullptr;
  return Finds()[slot - 1].get();
}

struct VolumeFake {
  bool space = false;
  uint64_t free_bytes = 0;
  DWORD fail_ex = 0, fail_old = 0;
  bool info = false;
  std::string label;
  DWORD max_component = 255;
};

// Keyed by the drive's host root, so the fakes of one test installation never reach the next.
std::map<std::string, VolumeFake>& Fakes() {
  static std::map<std::string, VolumeFake> m;
  return m;
}

const VolumeFake* FakeFor(const vinstall::HostPath& p) {
  auto it = Fakes().find(p.root);
  return it == Fakes().end() ? nullptr : &it->second;
}

// Resolves the folder a volume query names (null: the current drive's root).
bool ResolveVolume(const char* dir, vinstall::HostPath* p) {
  char cwd[MAX_PATH + 1];
  std::string d;
  if (dir) {
    d = dir;
  } else {
    // A result below the buffer size is the length of the text, and a larger one means that the
    // text did not fit. The first three characters are the drive's root: "C:\dir" gives "C:\".
    DWORD n = GetCurrentDirectoryA(sizeof cwd, cwd);
    d = std::string(cwd, n < sizeof cwd ? n : 0).substr(0, 3);
  }
  DWORD e = vinstall::Resolve(d.c_str(), p);
  if (e == 0 && !p->exists) e = ERROR_PATH_NOT_FOUND;
  // The name stands for a folder here, so a missing one is reported as a missing path.
  if (e) SetLastError(e == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : e);
  return e == 0;
}

// A null buffer means that the caller does not want the text and counts as success. size includes
// the terminator, so "NTFS" needs 5; a shorter buffer is left untouched.
bool CopyText(const std::string& s, char* buffer, DWORD size) {
  if (!buffer) return true;
  if (s.size() + 1 > size) return false;
  std::memcpy(buffer, s.c_str(), s.size() + 1);
  return true;
}

}  // namespace

// The general translation. Callers for which a value means something else deal with it first:
// MoveFileA treats EXDEV from the rename itself, and RemoveDirectoryA treats EEXIST. Values not
// listed become ERROR_ACCESS_DENIED.
DWORD ErrnoToWinError(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EXDEV:  // a path that would leave its mapped root
    case ELOOP: return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    case EIO: return ERROR_IO_DEVICE;
    case ENXIO:
    case ENODEV: return ERROR_NOT_READY;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_ACCESS_DENIED;
  }
}

// Second 0 gives 116444736000000000 and second 1 gives 116444736010000000. Nanoseconds below 100
// are dropped, and times before 1601 become 0.
FILETIME FileTimeFromUnix(int64_t seconds, long nanoseconds) {
  int64_t t = seconds * 10000000LL + nanoseconds / 100 + kEpochDiff;
  if (t < 0) t = 0;
  return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(static_cast<uint64_t>(t) >> 32)};
}

void FileTimeToUnix(const FILETIME& ft, int64_t* seconds, long* nanoseconds) {
  int64_t t = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) - kEpochDiff;
  int64_t s = t / 10000000LL, r = t % 10000000LL;
  // Division truncates toward zero, but a timespec needs nanoseconds that are not negative. One
  // tick before 1970 is t = -1, which gives s = 0 and r = -1; the correction makes it second -1
  // with 999999900 ns.
  if (r < 0) {
    r += 10000000LL;
    --s;
  }
  *seconds = s;
  *nanoseconds = static_cast<long>(r * 100);
}

// The file kind is not accepted, because CloseHandle sends it straight to CloseFile.
void RegisterHandleKind(uint8_t kind, CloseHandleFn close) {
  if (kind != kHandleKindFile) T().closers[kind] = close;
}

namespace fs {
// Settles the position first, so that the caller can read or write on the descriptor from where
// the handle stands. The descriptor still belongs to the handle and must not be closed by the
// caller; -1 means that the handle is not an open file.
int HostDescriptor(HANDLE file) {
  File* f = Lookup(file);
  if (!f) return -1;
  SettlePosition(f);
  return f->fd;
}
}  // namespace fs

// The steps are ordered so that a refused open leaves an existing file as it was: the disposition
// is checked, the file opened, sharing tested, and only then is it emptied. That is why truncation
// is a separate ftruncate and not O_TRUNC in the open flags. The security attributes are ignored.
HANDLE CreateFileA(const char* name, DWORD access, DWORD share, SECURITY_ATTRIBUTES*, DWORD disposition,
                   DWORD flags, HANDLE template_file) {
  if (template_file != 0 && template_file != INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  vinstall::HostPath p;
  if (DWORD e = vinstall::Resolve(name, &p)) {
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  }
  unsigned bits = AccessBits(access);
  // Deleting on close counts as delete access, so the open fails when another handle does not
  // share deletion, and the mark it leaves stops later opens that do not share it either.
  if (flags & FILE_FLAG_DELETE_ON_CLOSE) bits |= 4;
  struct stat st;
  bool existed = p.exists && ::stat(p.full().c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (existed && disposition == CREATE_NEW) {
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
  }
  if (!existed && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (disposition == TRUNCATE_EXISTING && !(bits & 2)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // Emptying the file needs a writable descriptor even when the caller asked for reading alone.
  bool writes = (bits & 2) || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  // Keeps the open from waiting on something like a pipe with no other end; the flag is taken off
  // again once the open has succeeded, so reads and writes block as usual.
  int oflags = O_NONBLOCK;
  // The descriptor is always readable where it can be: share-mode locks need read access.
  oflags |= writes ? O_RDWR : O_RDONLY;
  // If the name appears between the check and the open, O_EXCL makes the open fail, so a file just
  // made by someone else is not taken for a new one.
  if (!existed) oflags |= O_CREAT | O_EXCL;
  // Applies to a newly created file only. A read-only one can still be written through the handle
  // that creates it, since the mode is checked at later opens.
  unsigned mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  int fd = vinstall::OpenBeneath(p, oflags, mode);
  if (fd < 0 && errno == EACCES && writes && existed && !(bits & 1)) {
    oflags = (oflags & ~O_RDWR) | O_WRONLY;  // a write-only file: no share locks possible
    fd = vinstall::OpenBeneath(p, oflags, mode);
  }
  if (fd < 0) {
    SetLastError(ErrnoToWinError(errno));
    return INVALID_HANDLE_VALUE;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (existed && ShareConflict(fd, bits, share)) {
    ::close(fd);
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  if (existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) && ::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    SetLastError(ErrnoToWinError(err));
    return INVALID_HANDLE_VALUE;
  }
  TakeShareLocks(fd, bits, share);
  auto f = std::make_unique<File>();
  f->fd = fd;
  f->access = access;
  f->delete_on_close = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  f->path = p;
  if (!existed) {
    // The new name exists now; the path records it as written.
    f->path.exists = true;
  }
  // Recorded from the descriptor, so it is the identity of the file really opened, whatever the
  // name stands for later.
  struct stat now;
  if (::fstat(fd, &now) == 0) {
    f->dev = now.st_dev;
    f->ino = now.st_ino;
  }
  Table& t = T();
  size_t slot = 0;
  while (slot < t.slots.size() && t.slots[slot]) ++slot;
  // slot + 1 has to fit in the handle's low 16 bits, so 0xFFFE is the highest slot.
  if (slot >= 0xFFFF) {
    ::close(fd);
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  if (slot == t.slots.size()) {
    t.slots.emplace_back();
    t.generation.push_back(0);
  }
  t.slots[slot] = std::move(f);
  // The call succeeds either way; the last error is how a caller of OPEN_ALWAYS or CREATE_ALWAYS
  // learns that the file was already there.
  bool report_existing = existed && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS);
  SetLastError(report_existing ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return MakeHandle(slot);
}

// Reads until the request is filled or the file ends. Reaching the end is a success with a smaller
// count, 0 when already there. After an error the count still tells how much arrived before it.
BOOL ReadFile(HANDLE file, void* buffer, DWORD to_read, DWORD* read, OVERLAPPED* overlapped) {
  if (read) *read = 0;
  if (overlapped) return Fail(ERROR_INVALID_PARAMETER);
  File* f = LookupOrFail(file);
  if (!f) return FALSE_;
  if (!(AccessBits(f->access) & 1)) return Fail(ERROR_ACCESS_DENIED);
  if (!SettlePosition(f)) return FailErrno();
  DWORD done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < to_read) {
    ssize_t n = ::read(f->fd, out + done, to_read - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (read) *read = done;
      return FailErrno();
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (read) *read = done;
  return TRUE_;
}

// Reads at an offset with pread and notes the new position in pending_position instead of moving
// the descriptor. Reading 50 bytes at offset 100 leaves 150 pending, and the next ReadFile or
// WriteFile seeks there first. At the end of the file the position advances only by what was read.
BOOL ReadFileAt(HANDLE file, void* buffer, DWORD to_read, int64_t offset, DWORD* read) {
  if (read) *read = 0;
  if (offset < 0) return Fail(ERROR_NEGATIVE_SEEK);
  File* f = LookupOrFail(file);
  if (!f) return FALSE_;
  f->pending_position = offset;  // where a seek before a refused read would have left it
  if (!(AccessBits(f->access) & 1)) return Fail(ERROR_ACCESS_DENIED);
  DWORD done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < to_read) {
    ssize_t n = ::pread(f->fd, out + done, to_read - done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      f->pending_position = offset + done;
      if (read) *read = done;
      return FailErrno();
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  f->pending_position = offset + done;
  if (read) *read = done;
  return TRUE_;
}

// Writes at the handle's position, so a pending one is settled first. Partial writes are continued
// until the request is done; after an error the count covers what was written before it.
BOOL WriteFile(HANDLE file, const void* buffer, DWORD to_write, DWORD* written, OVERLAPPED* overlapped) {
  if (written) *written = 0;
  if (overlapped) return Fail(ERROR_INVALID_PARAMETER);
  File* f = LookupOrFail(file);
  if (!f) return FALSE_;
  if (!(AccessBits(f->access) & 2)) return Fail(ERROR_ACCESS_DENIED);
  if (!SettlePosition(f)) return FailErrno();
  DWORD done = 0;
  const auto* in = static_cast<const char*>(buffer);
  while (done < to_write) {
    ssize_t n = ::write(f->fd, in + done, to_write - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (written) *written = done;
      return FailErrno();
    }
    done += static_cast<DWORD>(n);
  }
  if (written) *written = done;
  return TRUE_;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* new_position, DWORD method) {
  File* f = LookupOrFail(file);
  if (!f) return FALSE_;
  int64_t base;
  if (method == FILE_BEGIN) {
    base = 0;
  } else if (method == FILE_CURRENT) {
    // A pending position is where the handle really stands; the descriptor's own is out of date
    // while one is set.
    base = f->pending_position >= 0 ? f->pending_position : ::lseek(f->fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat st;
    if (::fstat(f->fd, &st) != 0) return FailErrno();
    base = st.st_size;
  } else {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (base < 0) return FailErrno();
  int64_t d = distance.QuadPart;
  // Both a result below zero and one beyond the 64-bit range are refused with ERROR_NEGATIVE_SEEK.
  // The overflow test subtracts instead of adding, so it cannot overflow itself. A position past
  // the end of the file is allowed.
  if ((d < 0 && base + d < 0) || (d > 0 && base > INT64_MAX - d)) return Fail(ERROR_NEGATIVE_SEEK);
  int64_t pos = base + d;
  if (::lseek(f->fd, pos, SEEK_SET) < 0) return FailErrno();
  // The descriptor now stands at the new position, so an older pending one must not be applied
  // later. A seek that fails leaves it in place.
  f->pending_position = -1;
  if (new_position) new_position->QuadPart = pos;
  return TRUE_;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method) {
  LARGE_INTEGER d, pos;
  // With a high word the two halves form one signed 64-bit distance: high -1 and low 0xFFFFFFF6 is
  // -10. Without one the 32-bit distance is sign-extended.
  if (distance_high)
    d.QuadPart = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distance_high)) << 32) |
                                      static_cast<uint32_t>(distance));
  else
    d.QuadPart = distance;
  if (!SetFilePointerEx(file, d, &pos, method)) return INVALID_SET_FILE_POINTER;
  if (distance_high) {
    *distance_high = static_cast<LONG>(pos.QuadPart >> 32);
  } else if (pos.QuadPart > 0x7FFFFFFF) {
    // Without a high word the position must fit in a signed 32-bit value.
    LARGE_INTEGER back;
    back.QuadPart = pos.QuadPart - d.QuadPart;
    SetFilePointerEx(file, back, nullptr, FILE_BEGIN);
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  SetLastError(ERROR_SUCCESS);  // a position of 0xFFFFFFFF with a high word is told from failure this way
  return static_cast<DWORD>(pos.QuadPart);
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  File* f = LookupOrFail(file);
  if (!f) return FALSE_;
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return FailErrno();
  size->QuadPart = st.st_size;
  return TRUE_;
}

DWORD GetFileSize(HANDLE file, DWORD* size_high) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(file, &s)) return INVALID_FILE_SIZE;
  if (size_high) *size_high = static_cast<DWORD>(static_cast<uint64_t>(s.QuadPart) >> 32);
  // A low word of 0xFFFFFFFF can be part of a real size, so the last error is cleared to tell it
  // from INVALID_FILE_SIZE.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(s.QuadPart);
}

// Cuts or extends the file to the handle's position, so a pending one must be settled first. With
// 100 bytes in the file, position 40 leaves 40 bytes, and position 150 adds 50 zero bytes.
BOOL SetEndOfFile(HANDLE file) {
  File* f = LookupOrFail(file);
  if (!f) return FALSE_;
  if (!(AccessBits(f->access) & 2)) return Fail(ERROR_ACCESS_DENIED);
  if (!SettlePosition(f)) return FailErrno();
  off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(f->fd, pos) != 0) return FailErrno();
  return TRUE_;
}

BOOL FlushFileBuffers(HANDLE file) {
  File* f = LookupOrFail(file);
  if (!f) return FALSE_;
  if (!(AccessBits(f->access) & 2)) return Fail(ERROR_ACCESS_DENIED);
  // fsync answers EINVAL for objects that cannot be synchronized; that counts as success.
  if (::fsync(f->fd) != 0 && errno != EINVAL) return FailErrno();
  return TRUE_;
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* last_access, FILETIME* last_write) {
  File* f = LookupOrFail(file);
  if (!f) return FALSE_;
  struct statx sx;
  if (::statx(f->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return FailErrno();
  auto conv = [](const statx_timestamp& t) { return FileTimeFromUnix(t.tv_sec, t.tv_nsec); };
  // Not every file system records a birth time. The mask tells whether this one did; otherwise the
  // last-write time takes its place.
  if (creation) *creation = (sx.stx_mask & STATX_BTIME) ? conv(sx.stx_btime) : conv(sx.stx_mtime);
  if (last_access) *last_access = conv(sx.stx_atime);
  if (last_write) *last_write = conv(sx.stx_mtime);
  return TRUE_;
}

// The creation time is accepted and ignored, as futimens sets only the access and modification
// times.
BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* last_access, const FILETIME* last_write) {
  File* f = LookupOrFail(file);
  if (!f) return FALSE_;
  if (!(AccessBits(f->access) & 2)) return Fail(ERROR_ACCESS_DENIED);
  struct timespec ts[2];
  auto set = [](timespec* t, const FILETIME* ft) {
    // A null or all-zero time means leave it as it is, and UTIME_OMIT does that for each of the
    // two separately.
    if (!ft || (ft->dwLowDateTime == 0 && ft->dwHighDateTime == 0)) {
      t->tv_sec = 0;
      t->tv_nsec = UTIME_OMIT;
      return;
    }
    int64_t s;
    long ns;
    FileTimeToUnix(*ft, &s, &ns);
    t->tv_sec = s;
    t->tv_nsec = ns;
  };
  set(&ts[0], last_access);
  set(&ts[1], last_write);
  if (::futimens(f->fd, ts) != 0) return FailErrno();
  return TRUE_;
}

// The top byte picks the closer: files are closed here, other kinds go to the function registered
// for them, and a kind without one is an invalid handle.
BOOL CloseHandle(HANDLE handle) {
  uint8_t kind = static_cast<uint8_t>(handle >> 24);
  if (kind == kHandleKindFile) return CloseFile(handle);
  if (handle != INVALID_HANDLE_VALUE && T().closers[kind]) return T().closers[kind](handle);
  return Fail(ERROR_INVALID_HANDLE);
}

// lstat looks at the name itself, so for a link the link is examined and removed, not its target.
// Folders and files without the owner's write bit are refused, although the host would allow
// unlinking a read-only file in a writable folder.
BOOL DeleteFileA(const char* name) {
  vinstall::HostPath p;
  if (!ResolveExisting(name, &p)) return FALSE_;
  struct stat st;
  if (::lstat(p.full().c_str(), &st) != 0) return FailErrno();
  if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
  if (DeleteRefused(p)) return FALSE_;
  std::string leaf;
  int dir = OpenParent(p, &leaf);
  if (dir < 0) return FailErrno();
  int r = ::unlinkat(dir, leaf.c_str(), 0);
  int err = errno;
  ::close(dir);
  if (r != 0) return Fail(ErrnoToWinError(err));
  return TRUE_;
}

BOOL MoveFileA(const char* existing, const char* new_name) {
  vinstall::HostPath from, to;
  if (!ResolveExisting(existing, &from)) return FALSE_;
  if (IsRoot(from)) return Fail(ERROR_ACCESS_DENIED);
  if (DWORD e = vinstall::Resolve(new_name, &to)) return Fail(e);
  struct stat sf, stt;
  if (::lstat(from.full().c_str(), &sf) != 0) return FailErrno();
  if (to.exists) {
    // A new name that differs only in case names the same file: that is a rename, not a clash.
    if (::lstat(to.full().c_str(), &stt) != 0 || stt.st_ino != sf.st_ino || stt.st_dev != sf.st_dev)
      return Fail(ERROR_ALREADY_EXISTS);
    // to.rel stands for the existing entry, and renaming that to itself would change nothing. Its
    // last name is replaced by the one the caller wrote: "a/readme.txt" moved to "README.TXT" in
    // the same folder gets the new spelling with the folder part kept.
    size_t cut = vinstall::LastSeparator(to.win);
    std::string written = vinstall::WinNameToHost(to.win.substr(cut + 1));
    size_t slash = to.rel.rfind('/');
    to.rel = (slash == std::string::npos ? std::string() : to.rel.substr(0, slash + 1)) + written;
  }
  if (DeleteRefused(from)) return FALSE_;
  std::string lf, lt;
  int df = OpenParent(from, &lf);
  // The second folder is not opened when the first failed, so errno still belongs to the first
  // failure. It is saved below before close can change it.
  int dt = df < 0 ? -1 : OpenParent(to, &lt);
  if (df < 0 || dt < 0) {
    int err = errno;
    if (df >= 0) ::close(df);
    return Fail(ErrnoToWinError(err));
  }
  int r = ::renameat(df, lf.c_str(), dt, lt.c_str());
  int err = errno;
  ::close(df);
  ::close(dt);
  if (r == 0) return TRUE_;
  if (err == EXDEV && S_ISREG(sf.st_mode)) {
    // Another drive: files move by copy and delete, as on Windows; folders do not move across drives.
    if (!CopyFileA(existing, new_name, TRUE_)) return FALSE_;
    return DeleteFileA(existing);
  }
  if (err == EXDEV) return Fail(ERROR_NOT_SAME_DEVICE);
  return Fail(ErrnoToWinError(err));
}

// The handles carry the sharing rules: the source shares reading only and the target shares
// nothing. Copying a file onto itself therefore ends in a sharing violation, and since CreateFileA
// tests sharing before it truncates, the contents survive.
BOOL CopyFileA(const char* existing, const char* new_name, BOOL fail_if_exists) {
  HANDLE src = CreateFileA(existing, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, 0);
  if (src == INVALID_HANDLE_VALUE) return FALSE_;
  vinstall::HostPath to;
  DWORD e = vinstall::Resolve(new_name, &to);
  if (e == 0 && to.exists) {
    struct stat st;
    if (fail_if_exists) e = ERROR_FILE_EXISTS;
    else if (::stat(to.full().c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) e = ERROR_ACCESS_DENIED;
  }
  if (e) {
    CloseHandle(src);
    return Fail(e);
  }
  HANDLE dst = CreateFileA(new_name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, 0);
  if (dst == INVALID_HANDLE_VALUE) {
    // Closing the source may change the last error, so it is kept and set again afterwards.
    DWORD err = GetLastError();
    CloseHandle(src);
    return Fail(err);
  }
  int sfd = fs::HostDescriptor(src), dfd = fs::HostDescriptor(dst);
  bool ok = CopyContents(sfd, dfd);
  // Must follow CopyContents directly, before another call replaces errno.
  DWORD err = ok ? 0 : ErrnoToWinError(errno);
  if (ok) {
    // The copy keeps the last-write time, as Windows' does.
    struct stat st;
    if (::fstat(sfd, &st) == 0) {
      struct timespec ts[2] = {{0, UTIME_OMIT}, st.st_mtim};
      ::futimens(dfd, ts);
    }
  }
  CloseHandle(src);
  CloseHandle(dst);
  if (!ok) return Fail(err);
  SetLastError(ERROR_SUCCESS);
  return TRUE_;
}

BOOL CreateDirectoryA(const char* path, SECURITY_ATTRIBUTES*) {
  vinstall::HostPath p;
  if (DWORD e = vinstall::Resolve(path, &p)) return Fail(e);
  if (p.exists) return Fail(ERROR_ALREADY_EXISTS);
  std::string leaf;
  int dir = OpenParent(p, &leaf);
  if (dir < 0) return FailErrno();
  int r = ::mkdirat(dir, leaf.c_str(), 0777);
  int err = errno;
  ::close(dir);
  if (r != 0) return Fail(ErrnoToWinError(err));
  return TRUE_;
}

BOOL RemoveDirectoryA(const char* path) {
  vinstall::HostPath p;
  if (!ResolveExisting(path, &p)) return FALSE_;
  if (IsRoot(p)) return Fail(ERROR_ACCESS_DENIED);
  struct stat st;
  if (::lstat(p.full().c_str(), &st) != 0) return FailErrno();
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  char cwd[MAX_PATH + 1];
  DWORD n = GetCurrentDirectoryA(sizeof cwd, cwd);
  std::string w = p.win;
  // The current directory is compared without a trailing separator, so "C:\dir\" and "C:\dir"
  // count as the same folder. The host would let the current directory be removed; here it is
  // refused as in use.
  if (vinstall::EndsWithSeparator(w)) w.pop_back();
  if (n < sizeof cwd && vinstall::NamesEqualNoCase(std::string(cwd, n), w)) return Fail(ERROR_SHARING_VIOLATION);
  std::string leaf;
  int dir = OpenParent(p, &leaf);
  if (dir < 0) return FailErrno();
  int r = ::unlinkat(dir, leaf.c_str(), AT_REMOVEDIR);
  int err = errno;
  ::close(dir);
  // POSIX lets rmdir report a folder that is not empty as either EEXIST or ENOTEMPTY. The general
  // translation would make the first ERROR_ALREADY_EXISTS.
  if (r != 0) return Fail(err == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrnoToWinError(err));
  return TRUE_;
}

DWORD GetFileAttributesA(const char* name) {
  vinstall::HostPath p;
  if (!ResolveExisting(name, &p)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (::stat(p.full().c_str(), &st) != 0) {
    SetLastError(ErrnoToWinError(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(st, LeafOf(p.rel));
}

BOOL SetFileAttributesA(const char* name, DWORD attributes) {
  vinstall::HostPath p;
  if (!ResolveExisting(name, &p)) return FALSE_;
  struct stat st;
  if (::stat(p.full().c_str(), &st) != 0) return FailErrno();
  mode_t m = st.st_mode & 07777;
  // Only the read-only attribute has an effect. Setting it takes the write bits from everyone, so
  // 0644 becomes 0444; clearing it gives writing back to the owner alone, so 0444 becomes 0644.
  if (attributes & FILE_ATTRIBUTE_READONLY) m &= ~static_cast<mode_t>(0222);
  else m |= S_IWUSR;
  int fd = vinstall::OpenBeneath(p, O_PATH);
  if (fd < 0) return FailErrno();
  // An O_PATH descriptor cannot be used with fchmod. Its entry under /proc/self/fd leads to the
  // very file that was opened, without walking the path again.
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  int r = ::chmod(proc.c_str(), m);
  int err = errno;
  ::close(fd);
  if (r != 0) return Fail(ErrnoToWinError(err));
  return TRUE_;
}

UINT SetErrorMode(UINT mode) {
  UINT old = T().error_mode;
  T().error_mode = mode;
  return old;
}

// Pattern and name are folded the same way, so case does not count. The memo has one row more than
// there are tokens and one column more than there are bytes in the name, for the positions at the
// end.
bool MatchFilePattern(const char* pattern, const char* name) {
  std::vector<int> toks = Tokenize(pattern);
  Matcher m{toks, vinstall::FoldName(name), 0, {}};
  m.last_dot = m.n.rfind('.');
  m.memo.assign((toks.size() + 1) * (m.n.size() + 1), -1);
  return m.At(0, 0);
}

// Collects the whole listing at once and returns its first entry; FindNextFileA hands out the rest
// from memory until FindClose frees it.
HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string all = pattern;
  size_t cut = vinstall::LastSeparator(all);
  // A drive without a separator: "C:*.txt" is split into the folder "C:" and the pattern "*.txt".
  // With neither a drive nor a separator, the folder is the current one.
  if (cut == std::string::npos && all.size() >= 2 && all[1] == ':') cut = 1;
  std::string folder = cut == std::string::npos ? std::string(".") : all.substr(0, cut + 1);
  std::string pat = cut == std::string::npos ? all : all.substr(cut + 1);
  if (pat.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  for (unsigned char c : pat) {
    if (c < 32 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|') {
      SetLastError(ERROR_INVALID_NAME);
      return INVALID_HANDLE_VALUE;
    }
  }
  vinstall::HostPath dir;
  DWORD e = vinstall::Resolve(folder.c_str(), &dir);
  struct stat st;
  if (e == 0 && (!dir.exists || ::stat(dir.full().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
    e = ERROR_PATH_NOT_FOUND;
  if (e) {
    SetLastError(e == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : e);
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_unique<Find>();
  std::string host_dir = dir.full();
  auto add = [&](const std::string& host_name, const std::string& win_name) {
    // A name must fit cFileName with its terminator, so longer ones are left out of the listing.
    if (!MatchFilePattern(pat.c_str(), win_name.c_str()) || win_name.size() >= MAX_PATH) return;
    std::string full = host_dir + "/" + host_name;
    struct stat es;
    if (::lstat(full.c_str(), &es) != 0) return;
    if (S_ISLNK(es.st_mode)) {
      // A link is listed only when it stays inside the root (the others cannot be opened).
      char real[PATH_MAX];
      std::string r = ::realpath(full.c_str(), real) ? std::string(real) : std::string();
      // The slash after the root matters: with the root "/data/c", a link to "/data/cd/f" would
      // pass a plain prefix test. A link whose target cannot be resolved is left out too.
      if (r.empty() || (r != dir.root && r.compare(0, dir.root.size() + 1, dir.root + "/") != 0)) return;
      if (::stat(full.c_str(), &es) != 0) return;
    }
    WIN32_FIND_DATAA d{};
    d.dwFileAttributes = AttributesOf(es, host_name);
    d.ftCreationTime = FileTimeFromUnix(es.st_mtim.tv_sec, es.st_mtim.tv_nsec);
    d.ftLastAccessTime = FileTimeFromUnix(es.st_atim.tv_sec, es.st_atim.tv_nsec);
    d.ftLastWriteTime = d.ftCreationTime;
    if (!S_ISDIR(es.st_mode)) {
      d.nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(es.st_size) >> 32);
      d.nFileSizeLow = static_cast<DWORD>(es.st_size);
    }
    std::memcpy(d.cFileName, win_name.c_str(), win_name.size() + 1);
    find->entries.push_back(d);
  };
  // A drive's root has no "." and ".." entries; folders below it do, when the pattern matches
  // them.
  if (!dir.rel.empty()) {
    add(".", ".");
    add("..", "..");
  }
  if (DIR* dh = ::opendir(host_dir.c_str())) {
    while (dirent* ent = ::readdir(dh)) {
      std::string hn = ent->d_name, wn;
      if (hn == "." || hn == "..") continue;
      if (vinstall::HostNameToWin(hn, &wn)) add(hn, wn);
    }
    ::closedir(dh);
  }
  auto folded = [](const char* s) { return vinstall::FoldName(s); };
  // readdir gives no fixed order, so entries are sorted by folded name. Names that differ only in
  // case are then ordered by their bytes, which keeps the result the same from run to run.
  std::sort(find->entries.begin(), find->entries.end(), [&](const WIN32_FIND_DATAA& a, const WIN32_FIND_DATAA& b) {
    std::string fa = folded(a.cFileName), fb = folded(b.cFileName);
    return fa != fb ? fa < fb : std::strcmp(a.cFileName, b.cFileName) < 0;
  });
  if (find->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = find->entries[0];
  // Entry 0 has just been returned, so the next call starts at 1.
  find->next = 1;
  auto& finds = Finds();
  size_t slot = 0;
  while (slot < finds.size() && finds[slot]) ++slot;
  if (slot == finds.size()) finds.emplace_back();
  finds[slot] = std::move(find);
  SetLastError(ERROR_SUCCESS);
  return (static_cast<HANDLE>(kHandleKindFind) << 24) | static_cast<HANDLE>(slot + 1);
}

BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA* data) {
  Find* f = LookupFind(handle);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  if (f->next >= f->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  *data = f->entries[f->next++];
  return TRUE_;
}

BOOL FindClose(HANDLE handle) {
  if (!LookupFind(handle)) return Fail(ERROR_INVALID_HANDLE);
  Finds()[(handle & 0xFFFFFF) - 1].reset();
  return TRUE_;
}

// Forms names of the folder, up to three prefix characters, a hexadecimal number and ".TMP":
// "C:\T", "abcd" and 0x1F give "C:\T\abc1F.TMP". A nonzero unique only forms the name; with 0 a
// free number is searched for and an empty file is left behind to hold the name.
UINT GetTempFileNameA(const char* path, const char* prefix, UINT unique, char* temp_file_name) {
  vinstall::HostPath p;
  struct stat st;
  if (!path || !temp_file_name || vinstall::Resolve(path, &p) != 0 || !p.exists || ::stat(p.full().c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  std::string base = path;
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
  base += std::string(prefix ? prefix : "").substr(0, 3);
  auto name_of = [&](UINT n) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", n);
    return base + hex + ".TMP";
  };
  // 0xFFFF gives the longest number, four digits, so passing this test means that the names tried
  // below fit the caller's MAX_PATH buffer.
  if (name_of(0xFFFF).size() >= MAX_PATH) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  if (unique != 0) {
    unique &= 0xFFFF;
    std::string n = name_of(unique);
    std::memcpy(temp_file_name, n.c_str(), n.size() + 1);
    return unique;
  }
  static UINT last = 0;
  // Mixing in the last number used makes calls within the same clock tick start at different
  // places.
  UINT start = (GetTickCount() ^ (last * 40503u)) & 0xFFFF;
  for (UINT i = 0; i < 0x10000; ++i) {
    UINT n = (start + i) & 0xFFFF;
    // 0 is the failure result, so it is never used as a number.
    if (n == 0) continue;
    std::string name = name_of(n);
    HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, 0);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      std::memcpy(temp_file_name, name.c_str(), name.size() + 1);
      last = n;
      SetLastError(ERROR_SUCCESS);
      return n;
    }
    // A name that is taken moves the search on to the next number. Other errors, such as a folder
    // that cannot be written, would repeat for each number and end it at once, with CreateFileA's
    // last error kept.
    if (GetLastError() != ERROR_FILE_EXISTS) return 0;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

BOOL GetDiskFreeSpaceExA(const char* directory, ULARGE_INTEGER* free_to_caller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* total_free) {
  vinstall::HostPath p;
  if (!ResolveVolume(directory, &p)) return FALSE_;
  uint64_t avail, all, free;
  if (const VolumeFake* f = FakeFor(p); f && f->space) {
    if (f->fail_ex) return Fail(f->fail_ex);
    // A faked drive reports twice its free space as its total.
    avail = free = f->free_bytes;
    all = f->free_bytes * 2;
  } else {
    struct statvfs v;
    if (::statvfs(p.full().c_str(), &v) != 0) return FailErrno();
    // f_bavail leaves out the blocks reserved for privileged users, while f_bfree includes them,
    // so the caller's share can be smaller than the total free space.
    avail = static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
    free = static_cast<uint64_t>(v.f_bfree) * v.f_frsize;
    all = static_cast<uint64_t>(v.f_blocks) * v.f_frsize;
  }
  if (free_to_caller) free_to_caller->QuadPart = avail;
  if (total) total->QuadPart = all;
  if (total_free) total_free->QuadPart = free;
  return TRUE_;
}

BOOL GetDiskFreeSpaceA(const char* root, DWORD* sectors_per_cluster, DWORD* bytes_per_sector, DWORD* free_clusters,
                       DWORD* total_clusters) {
  vinstall::HostPath p;
  if (!ResolveVolume(root, &p)) return FALSE_;
  // A faked drive has its own error code for this call and does not go through
  // GetDiskFreeSpaceExA, so the two calls can be made to fail separately.
  if (const VolumeFake* f = FakeFor(p); f && f->space && f->fail_old) return Fail(f->fail_old);
  ULARGE_INTEGER avail, all;
  const VolumeFake* f = FakeFor(p);
  if (f && f->space) {
    avail.QuadPart = f->free_bytes;
    all.QuadPart = f->free_bytes * 2;
  } else if (!GetDiskFreeSpaceExA(root, &avail, &all, nullptr)) {
    return FALSE_;
  }
  constexpr DWORD kSpc = 8, kBps = 512, kCluster = kSpc * kBps;
  // With clusters of 4096 bytes the cap is 524287. A free space of 1 MiB is reported as 256
  // clusters, while 10 GiB would be 2621440 and is cut to the cap.
  constexpr uint64_t kCap = 0x7FFFFFFFu / kCluster;  // the old call reports at most 2 GB
  if (sectors_per_cluster) *sectors_per_cluster = kSpc;
  if (bytes_per_sector) *bytes_per_sector = kBps;
  if (free_clusters) *free_clusters = static_cast<DWORD>(std::min<uint64_t>(avail.QuadPart / kCluster, kCap));
  if (total_clusters) *total_clusters = static_cast<DWORD>(std::min<uint64_t>(all.QuadPart / kCluster, kCap));
  return TRUE_;
}

BOOL GetVolumeInformationA(const char* root, char* volume_name, DWORD volume_name_size, DWORD* serial,
                           DWORD* max_component_length, DWORD* fs_flags, char* fs_name, DWORD fs_name_size) {
  std::string r = root ? root : "";
  if (root) {
    std::string norm;
    bool normal = vinstall::Normalize(root, &norm) == 0;
    // Accepts "C:\", or a share root, where the second separator after the leading pair must be
    // the last character: in "\\srv\share\" a is 5 and b is 11, the last index of 12 characters. A
    // deeper folder, or a name written without its final separator, is refused.
    size_t a = normal && norm.size() > 2 ? vinstall::NextSeparator(norm, 2) : std::string::npos;
    size_t b = a == std::string::npos ? a : vinstall::NextSeparator(norm, a + 1);
    bool is_root = normal && vinstall::EndsWithSeparator(r) &&
                   ((norm.size() == 3 && norm[1] == ':') ||
                    (norm.size() > 2 && norm[0] == '\\' && b == norm.size() - 1));
    if (!is_root) return Fail(ERROR_INVALID_NAME);
  }
  vinstall::HostPath p;
  if (!ResolveVolume(root, &p)) return FALSE_;
  const VolumeFake* f = FakeFor(p);
  std::string label = f && f->info ? f->label : std::string();
  DWORD max_len = f && f->info ? f->max_component : 255;
  if (!(f && f->info)) {
    // The host's limit can only lower the 255 reported; if the query fails, 255 stays.
    struct statvfs v;
    if (::statvfs(p.root.c_str(), &v) == 0 && v.f_namemax < max_len) max_len = static_cast<DWORD>(v.f_namemax);
  }
  if (!CopyText(label, volume_name, volume_name_size) || !CopyText("NTFS", fs_name, fs_name_size))
    return Fail(ERROR_BAD_LENGTH);
  if (serial) {
    uint32_t h = 2166136261u;  // a stable number per mapped root
    for (unsigned char c : p.root) h = (h ^ c) * 16777619u;
    *serial = h;
  }
  if (max_component_length) *max_component_length = max_len;
  if (fs_flags) *fs_flags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
  return TRUE_;
}

namespace test {
namespace {
std::string RootOf(char letter) { return vinstall::DriveRoot(letter); }
}  // namespace
// Holds for the drive's current root until ClearVolumeFakes. A nonzero fail_ex or fail_old makes
// the newer or the older space call fail with that code; 0 lets it succeed with free_bytes.
void SetDiskSpace(char letter, uint64_t free_bytes, DWORD fail_ex, DWORD fail_old) {
  VolumeFake& f = Fakes()[RootOf(letter)];
  f.space = true;
  f.free_bytes = free_bytes;
  f.fail_ex = fail_ex;
  f.fail_old = fail_old;
}
// Shares its entry with SetDiskSpace, but sets only the label and the name length, so the drive's
// space stays as it was. A null label becomes an empty one.
void SetVolumeInformation(char letter, const char* label, DWORD max_component_length) {
  VolumeFake& f = Fakes()[RootOf(letter)];
  f.info = true;
  f.label = label ? label : "";
  f.max_component = max_component_length;
}
void ClearVolumeFakes() { Fakes().clear(); }
}  // namespace test

}  // namespace plat
