/*
 * Carries window messages, window queries, notes and shared memory blocks between a launcher and
 * the programs it starts, over one socket pair per connected child. Both ends run this code: a
 * hook turns a call on another process's window into a Frame, Request sends it and waits, and
 * Handle on the far side runs it and replies. The top byte of a window handle says which process
 * owns it, and ConnFor routes by that. All of it shares the one State, which has no lock. A child
 * adopts its connection during static initialisation, and its hello must be the first frame the
 * launcher reads.
 */
#include "platform/ipc.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>

#include "platform/embed_internal.h"
#include "platform/fs.h"
#include "platform/window_internal.h"

extern char** environ;

namespace plat {

using namespace detail;

namespace {

// The child's end of the connection is this descriptor, named in the environment.
constexpr int kChildFd = 3;
// Both names begin with PLAT_IPC_, the prefix SpawnWith strips from what a child inherits, so a
// new variable of this kind should keep it.
constexpr const char* kEnvFd = "PLAT_IPC_FD";
constexpr const char* kEnvSlot = "PLAT_IPC_SLOT";
// Becomes the top byte of a mapping handle, and closing is registered under the same number: the
// first mapping made is 0x10000001.
constexpr uint8_t kHandleKindMapping = 0x10;
constexpr int kQueryTimeoutMs = 5000;

// These numbers travel in the frame, so both ends must be built with the same order of names.
enum Kind : uint32_t { kHello = 1, kSend, kReply, kPost, kIsWindow, kMapping, kWindowRect, kNote, kAsk };

// One frame of the stream (a sequenced packet each, so frames never split or merge).
struct Frame {
  uint32_t kind = 0;
  // Set by Request and copied into the reply, which is how the two are matched. Posts, notes,
  // mappings and the hello leave it 0, as nothing answers them.
  uint32_t seq = 0;
  uint32_t hwnd = 0;
  uint32_t msg = 0;
  uint32_t wparam = 0;
  int32_t lparam = 0;
  // Its meaning depends on the kind: the byte count of a WM_COPYDATA or a mapping, a note's kind,
  // the sender's process id in a hello, or the result in a reply.
  int64_t value = 0;
  uint32_t ok = 0;
  // Holds a registered message's name or a mapping's name. The terminator must fit too, so 63
  // characters is the longest.
  char name[64] = {};
  int32_t arg[6] = {};  // a held window's note or a window operation: its words
};
// Six 4-byte fields make 24 bytes, value ends at 32, ok at 36, name at 100 and arg at 124; the
// 8-byte alignment of value pads the whole to 128.
static_assert(sizeof(Frame) == 128, "both ends of a connection read the same frame");

// Entries are appended and stay in place after they die, so id equals the index in State::conns
// and both remain valid while a handler runs.
struct Conn {
  int id = 0;
  int fd = -1;
  int pid = 0;        // the peer's process id
  uint32_t slot = 0;  // the peer's handle slot (0: the launcher)
  bool to_child = false;
  // True from the start in a child, which checks its parent while adopting. The launcher sets it
  // once the child's hello has passed.
  bool verified = false;
  bool dead = false;
};

struct PeerEnd {
  HWND peer_window;
  HWND local;
  UINT message;
};

// Owns its descriptor. Handles and offers share the object, and the descriptor is closed when the
// last of them lets go; views already mapped stay valid beyond that.
struct MapObj {
  std::string name;
  int fd = -1;
  size_t size = 0;
  int from = -1;  // the connection that handed it over (-1: made here)
  ~MapObj() {
    if (fd >= 0) close(fd);
  }
};

struct State {
  // A deque keeps references to its elements valid when one is appended, so a Conn& survives a
  // window procedure that starts another child.
  std::deque<Conn> conns;
  uint32_t my_slot = 0;
  // Slots are handed out once and not taken back. A slot has to fit the top byte of a handle, so
  // Spawn stops after 255.
  uint32_t next_slot = 1;
  HWND next_handle = 0;
  uint32_t seq = 0;
  std::vector<PeerEnd> peer_ends;
  std::map<HANDLE, std::shared_ptr<MapObj>> handles;
  // Weak, so a name made here disappears with its last handle, while an offer is held until its
  // peer ends or offers the same name again.
  std::map<std::string, std::weak_ptr<MapObj>> named;          // made here
  std::map<std::string, std::shared_ptr<MapObj>> offered;      // handed over by a peer
  // The mapped length by base address, which munmap needs and UnmapViewOfFile is not given.
  std::map<const void*, size_t> views;
  uint32_t next_map = 1;
};

State& st() {
  // Built on first use, because the initialisers of g_adopted and others may call in before this
  // file's ordinary globals would be ready.
  static State s;
  return s;
}

// The authoring tool's notice of a run's start and end.
constexpr UINT kTargetNotice = 0x4CC;
// The most bytes a WM_COPYDATA carries across.
constexpr size_t kCopyDataMax = 1u << 20;

// The list of messages that may cross, asked by Encode before sending and by Decode on arrival.
// WM_COPYDATA is not in it and takes its own path.
bool Crossable(UINT m) {
  return m == WM_NULL || m == WM_CLOSE || m == WM_USER + 12 || m == kTargetNotice || (m >= 0xC000 && m <= 0xFFFF);
}

// Fills the message fields of a frame; false when the message may not cross.
bool Encode(Frame* f, HWND h, UINT m, WPARAM wp, LPARAM lp) {
  // An lparam may be given as signed or unsigned 32 bits, but both arrive sign-extended:
  // 0xFFFFFFFF passes the test, travels as -1 and is delivered as -1.
  if (!Crossable(m) || wp > 0xFFFFFFFFu || lp < INT32_MIN || lp > static_cast<LPARAM>(UINT32_MAX)) return false;
  f->hwnd = h;
  f->msg = m;
  f->wparam = static_cast<uint32_t>(wp);
  f->lparam = static_cast<int32_t>(static_cast<uint32_t>(lp));
  // The number of a registered message holds only within a process, so its name goes along and
  // Decode registers that name to get the local number.
  if (m >= 0xC000) {
    const char* n = AtomName(static_cast<ATOM>(m));
    if (!n || std::strlen(n) >= sizeof f->name) return false;
    std::strcpy(f->name, n);
  }
  return true;
}

// The local number of a frame's message; 0 when it may not be taken.
UINT Decode(Frame& f) {
  if (f.msg >= 0xC000) {
    f.name[sizeof f.name - 1] = '\0';
    return f.msg <= 0xFFFF ? RegisterWindowMessageA(f.name) : 0;
  }
  return Crossable(f.msg) ? f.msg : 0;
}

// Sends one whole frame, optionally with a descriptor and this process's credentials. A false
// result leaves the connection as it was: the caller must call PeerEnded. The descriptor passed
// stays open here and is still the caller's to close.
bool WriteFrame(Conn& c, const Frame& f, int fd_to_pass = -1, bool with_creds = false) {
  if (c.dead) return false;
  iovec iov{const_cast<Frame*>(&f), sizeof f};
  msghdr mh{};
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  // Zeroed because CMSG_NXTHDR may read the length field of the header that follows, before
  // anything has been written there.
  alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(ucred))] = {};
  size_t used = 0;
  if (fd_to_pass >= 0 || with_creds) {
    mh.msg_control = ctl;
    mh.msg_controllen = sizeof ctl;
    cmsghdr* cm = CMSG_FIRSTHDR(&mh);
    if (fd_to_pass >= 0) {
      cm->cmsg_level = SOL_SOCKET;
      cm->cmsg_type = SCM_RIGHTS;
      cm->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(cm), &fd_to_pass, sizeof(int));
      used += CMSG_SPACE(sizeof(int));
      cm = CMSG_NXTHDR(&mh, cm);
    }
    if (with_creds) {
      ucred cr{getpid(), getuid(), getgid()};
      cm->cmsg_level = SOL_SOCKET;
      cm->cmsg_type = SCM_CREDENTIALS;
      cm->cmsg_len = CMSG_LEN(sizeof(ucred));
      std::memcpy(CMSG_DATA(cm), &cr, sizeof cr);
      used += CMSG_SPACE(sizeof(ucred));
    }
    // Cut down to the headers really filled in, or the kernel would try to parse the empty rest as
    // another control message.
    mh.msg_controllen = used;
  }
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error result; without it SIGPIPE would
    // by default end the process.
    ssize_t n = sendmsg(c.fd, &mh, MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(sizeof f)) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{c.fd, POLLOUT, 0};
      poll(&p, 1, 1000);
      continue;
    }
    return false;
  }
}

// 1: a frame; 0: nothing yet; -1: the connection ended.
int ReadFrame(Conn& c, Frame* f, int* fd, ucred* cred, bool* has_cred) {
  *fd = -1;
  *has_cred = false;
  iovec iov{f, sizeof *f};
  msghdr mh{};
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int) * 4) + CMSG_SPACE(sizeof(ucred))];
  mh.msg_control = ctl;
  mh.msg_controllen = sizeof ctl;
  ssize_t n;
  // Descriptors that arrive are marked close-on-exec as they are received, so a program spawned
  // later does not inherit them.
  do n = recvmsg(c.fd, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  for (cmsghdr* cm = CMSG_FIRSTHDR(&mh); n > 0 && cm; cm = CMSG_NXTHDR(&mh, cm)) {
    if (cm->cmsg_level != SOL_SOCKET) continue;
    if (cm->cmsg_type == SCM_RIGHTS) {
      size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int got;
        std::memcpy(&got, CMSG_DATA(cm) + i * sizeof(int), sizeof got);
        // A frame has use for one descriptor. Further ones are closed here, since they are already
        // open in this process and would otherwise leak.
        if (*fd < 0) *fd = got; else close(got);
      }
    } else if (cm->cmsg_type == SCM_CREDENTIALS && cm->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
      std::memcpy(cred, CMSG_DATA(cm), sizeof *cred);
      *has_cred = true;
    }
  }
  // The length alone is not enough: a packet longer than a frame also yields 128 bytes, and only
  // MSG_TRUNC tells the two apart.
  if (n == static_cast<ssize_t>(sizeof *f) && !(mh.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) return 1;
  if (*fd >= 0) close(*fd);
  *fd = -1;
  return -1;  // end of stream, an error or a malformed frame: the peer is not trusted further
}

// The connection to the process that owns a window handle; -1 when none does.
int ConnFor(HWND h) {
  State& s = st();
  // In the launcher 0x03000010 has slot 3 and goes to the child given slot 3, while slot 0 is its
  // own and finds no connection. In the child with slot 2 the same handle is foreign and goes to
  // the launcher, which answers from its own windows only.
  uint32_t slot = h >> 24;
  for (size_t i = 0; i < s.conns.size(); ++i) {
    const Conn& c = s.conns[i];
    if (c.dead) continue;
    if (s.my_slot != 0 && !c.to_child && slot != s.my_slot) return static_cast<int>(i);  // the launcher's
    if (c.to_child && c.slot == slot && slot != 0) return static_cast<int>(i);
  }
  return -1;
}

// The single way a live connection is shut down on an error or an end. Marking it dead comes
// first, so a callback that gets back here returns at once and the descriptor is closed just once.
// The Conn itself stays in the list.
void PeerEnded(Conn& c) {
  if (c.dead) return;
  c.dead = true;
  close(c.fd);
  c.fd = -1;
  State& s = st();
  // This drops only the names. A block that was opened through OpenFileMappingA lives on through
  // its handle.
  for (auto it = s.offered.begin(); it != s.offered.end();)
    it = it->second->from == c.id ? s.offered.erase(it) : std::next(it);
  OnConnectionEnded(c.id);
  // Every window that asked to hear of this peer's end is told, at its next look into the queue.
  std::vector<PeerEnd> keep;
  for (const PeerEnd& pe : s.peer_ends) {
    // A child has one launcher behind all foreign handles, so any window outside its own slot
    // counts as this peer's; the launcher compares the exact slot. An entry that matches is
    // dropped after its one message.
    bool mine = c.to_child ? (pe.peer_window >> 24) == c.slot : (pe.peer_window >> 24) != s.my_slot;
    if (mine) QueueIncomingSend(pe.local, pe.message, 0, 0, nullptr);
    else keep.push_back(pe);
  }
  s.peer_ends = keep;
}

// A note travels as a frame of its own kind, the note's kind as the value, its words in the frame's.
template <typename From, typename To>
void CopyNoteWords(const From& from, To& to) {
  to.hwnd = from.hwnd;
  to.msg = from.msg;
  to.wparam = from.wparam;
  to.lparam = from.lparam;
  std::memcpy(to.arg, from.arg, sizeof to.arg);
}

Frame NoteFrame(const Note& n) {
  Frame f;
  f.kind = kNote;
  f.value = static_cast<int64_t>(n.kind);
  CopyNoteWords(n, f);
  return f;
}

Note NoteOf(const Frame& f) {
  Note n;
  n.kind = static_cast<NoteKind>(f.value);
  CopyNoteWords(f, n);
  return n;
}

void Reply(Conn& c, uint32_t seq, int64_t value, bool ok, const int32_t* arg = nullptr) {
  Frame r;
  r.kind = kReply;
  r.seq = seq;
  r.value = value;
  r.ok = ok ? 1 : 0;
  if (arg) std::memcpy(r.arg, arg, sizeof r.arg);
  if (!WriteFrame(c, r)) PeerEnded(c);
}

// The bytes of a WM_COPYDATA's memory file, only at its declared size and only when it can change no more.
bool ReadCopyData(int fd, int64_t size, std::vector<uint8_t>* out) {
  // A size of 0 is valid only without a descriptor, which is just how SendCopyData sends an empty
  // block. Any other size needs a sealed file of that exact length, at most kCopyDataMax bytes.
  out->clear();
  if (size == 0) return fd < 0;
  if (fd < 0 || size < 0 || static_cast<uint64_t>(size) > kCopyDataMax) return false;
  struct stat sb;
  // Fails with -1 on a file that has no seals. Since -1 has every bit set it would pass the mask
  // test, so the test for a negative value must stay.
  const int seals = fcntl(fd, F_GET_SEALS);
  if (fstat(fd, &sb) != 0 || sb.st_size != size || seals < 0 ||
      (seals & (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE)) != (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE))
    return false;
  out->resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < out->size()) {
    // The passed descriptor shares its file offset with the sender, whose writes left it at the
    // end. A plain read would find nothing there, so the position is given explicitly.
    const ssize_t n = pread(fd, out->data() + done, out->size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A sealed memory file holding the bytes; -1 when none could be made.
int CopyDataFile(const void* bytes, size_t size) {
  const int fd = memfd_create("plat-copydata", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, static_cast<const uint8_t*>(bytes) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Sealing has to follow the writing, as F_SEAL_WRITE makes later writes fail. F_SEAL_SEAL then
  // fixes the set of seals.
  if (done != size || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Runs one incoming frame and takes over fd: each path closes it, stores it or hands it on. Until
// the connection is verified nothing but the hello is accepted, and anything else ends the
// connection.
void Handle(size_t ci, Frame& f, int fd, const ucred& cred, bool has_cred) {
  State& s = st();
  Conn& c = s.conns[ci];
  if (!c.verified) {
    // The first frame of a child proves who holds the other end: the kernel checks these credentials.
    if (f.kind == kHello && has_cred && cred.pid == c.pid && cred.uid == getuid()) {
      c.verified = true;
    } else {
      if (fd >= 0) close(fd);
      PeerEnded(c);
    }
    return;
  }
  switch (f.kind) {
    case kSend: {
      if (f.msg == WM_COPYDATA) {
        // The bytes came in a sealed memory file: the receiver gets its own copy for the call.
        std::vector<uint8_t> bytes;
        const bool taken = ReadCopyData(fd, f.value, &bytes);
        if (fd >= 0) close(fd);
        fd = -1;
        if (!taken || !FindWindowRec(f.hwnd)) {
          Reply(c, f.seq, 0, false);
          break;
        }
        // The data word passes through uint32_t, so 0xFFFFFFFF sent as -1 comes back unsigned. The
        // structure and the bytes live only until CallProc returns, so a procedure that wants to
        // keep them must copy them.
        COPYDATASTRUCT data{static_cast<uint32_t>(f.lparam), static_cast<DWORD>(bytes.size()),
                            bytes.empty() ? nullptr : bytes.data()};
        LRESULT r = CallProc(f.hwnd, WM_COPYDATA, f.wparam, reinterpret_cast<LPARAM>(&data));
        Reply(s.conns[ci], f.seq, r, true);
        break;
      }
      UINT m = Decode(f);
      if (!m || !FindWindowRec(f.hwnd)) {
        Reply(c, f.seq, 0, false);
        break;
      }
      LRESULT r = CallProc(f.hwnd, m, f.wparam, f.lparam);
      // The procedure may have run any code, even something that ended this connection. Reply then
      // does nothing: WriteFrame refuses a dead connection and PeerEnded returns early.
      Reply(s.conns[ci], f.seq, r, true);
      break;
    }
    case kPost: {
      UINT m = Decode(f);
      // A post has no reply, so an unknown window or message is dropped without the sender hearing
      // of it.
      if (m && FindWindowRec(f.hwnd)) PostMessageA(f.hwnd, m, f.wparam, f.lparam);
      break;
    }
    case kIsWindow:
      Reply(c, f.seq, FindWindowRec(f.hwnd) ? 1 : 0, true);
      break;
    case kWindowRect: {
      // Four signed 16-bit screen coordinates: left, top, right, bottom from the low end.
      RECT r{};
      // Each coordinate goes through uint16_t first, or a negative one would fill the higher
      // fields with ones. With left -8 and top 20 the low half is 0x0014FFF8, and HookWindowRect
      // reads -8 and 20 back.
      const bool known = FindWindowRec(f.hwnd) && GetWindowRect(f.hwnd, &r);
      const uint64_t v = static_cast<uint64_t>(static_cast<uint16_t>(r.left)) |
                         static_cast<uint64_t>(static_cast<uint16_t>(r.top)) << 16 |
                         static_cast<uint64_t>(static_cast<uint16_t>(r.right)) << 32 |
                         static_cast<uint64_t>(static_cast<uint16_t>(r.bottom)) << 48;
      Reply(c, f.seq, static_cast<int64_t>(v), known);
      break;
    }
    case kNote:
      OnNote(c.id, NoteOf(f), fd);  // the descriptor is the handler's now
      // Returns rather than breaks, because the close after the switch would take the descriptor
      // away from OnNote.
      return;
    case kAsk: {
      int64_t value = 0;
      const bool ok = RunWindowOp(f.msg, f.hwnd, f.arg, &value);
      // Whatever RunWindowOp leaves in f.arg goes back with the answer, and HookAsk copies it into
      // its caller's array.
      Reply(s.conns[ci], f.seq, value, ok, f.arg);
      break;
    }
    case kMapping: {
      f.name[sizeof f.name - 1] = '\0';
      struct stat sb;
      // As in ReadCopyData, -1 would pass the mask, hence the separate check for a negative value.
      // The write seal is not asked for, since both sides may write to a shared block.
      int seals = fd >= 0 ? fcntl(fd, F_GET_SEALS) : -1;
      // Only a block that can neither shrink nor grow under us is taken, and only at its declared size.
      if (fd >= 0 && f.name[0] && fstat(fd, &sb) == 0 && sb.st_size == f.value && f.value > 0 && seals >= 0 &&
          (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) == (F_SEAL_SHRINK | F_SEAL_GROW)) {
        auto obj = std::make_shared<MapObj>();
        obj->name = f.name;
        obj->fd = fd;
        obj->size = static_cast<size_t>(f.value);
        obj->from = c.id;
        // A second offer of the same name replaces the first; handles opened on the earlier block
        // keep that one alive.
        s.offered[f.name] = obj;
        fd = -1;
      }
      if (fd >= 0) close(fd);
      return;
    }
    default:
      break;
  }
  if (fd >= 0) close(fd);
}

// Reads what has arrived on one connection; true when something was handled.
bool Drain(size_t ci) {
  bool any = false;
  for (;;) {
    // Looked up again each round, because Handle may have run code that changed the list or ended
    // this connection.
    Conn& c = st().conns[ci];
    if (c.dead) return any;
    Frame f;
    int fd;
    ucred cred{};
    bool has_cred;
    int r = ReadFrame(c, &f, &fd, &cred, &has_cred);
    if (r == 0) return any;
    any = true;
    if (r < 0) {
      PeerEnded(c);
      return true;
    }
    // The answer to a send that gave up waiting; a connection's first frame is its hello, whatever it says.
    if (f.kind == kReply && c.verified) continue;
    Handle(ci, f, fd, cred, has_cred);
  }
}

// Sends a frame and waits for its reply, handling what comes in meanwhile; timeout_ms < 0 waits for good.
bool Request(int target, Frame f, int64_t* value, int timeout_ms, int32_t* arg_out = nullptr, int fd_to_pass = -1) {
  // The reply is awaited on the target's socket alone; frames from other peers stay queued until
  // they are next pumped. Handle may run window procedures inside this wait, so a caller must
  // expect its own windows to be called before this returns.
  State& s = st();
  size_t ci = static_cast<size_t>(target);
  f.seq = ++s.seq;
  if (!WriteFrame(s.conns[ci], f, fd_to_pass)) {
    PeerEnded(s.conns[ci]);
    return false;
  }
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    Conn& c = s.conns[ci];
    if (c.dead) return false;
    int wait = -1;
    if (timeout_ms >= 0) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      // The nanosecond part may be negative and still adds up: from 10.9 s to 11.1 s gives 1000 -
      // 800 = 200 ms.
      long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      // With a timeout of 0 the frame is sent and the call fails here at once, without looking for
      // a reply.
      if (spent >= timeout_ms) return false;
      wait = static_cast<int>(timeout_ms - spent);
    }
    pollfd p{c.fd, POLLIN, 0};
    int pr = poll(&p, 1, wait);
    if (pr < 0 && errno != EINTR) return false;
    if (pr <= 0) continue;
    Frame in;
    int fd;
    ucred cred{};
    bool has_cred;
    int r = ReadFrame(c, &in, &fd, &cred, &has_cred);
    if (r == 0) continue;
    if (r < 0) {
      PeerEnded(c);
      return false;
    }
    if (in.kind == kReply && c.verified) {
      // Another number means a late answer to a request that was given up, which must not be taken
      // for this one.
      if (in.seq != f.seq) continue;
      *value = in.value;
      if (arg_out) std::memcpy(arg_out, in.arg, sizeof in.arg);
      return in.ok != 0;
    }
    Handle(ci, in, fd, cred, has_cred);  // sends coming in are answered at once, so nobody deadlocks
  }
}

BOOL HookIsWindow(HWND h) {
  int c = ConnFor(h);
  if (c < 0) return FALSE_;
  Frame f;
  f.kind = kIsWindow;
  f.hwnd = h;
  int64_t v = 0;
  // A peer that does not answer within kQueryTimeoutMs counts as having no such window.
  return Request(c, f, &v, kQueryTimeoutMs) && v ? TRUE_ : FALSE_;
}

BOOL HookWindowRect(HWND h, RECT* rect) {
  int c = ConnFor(h);
  if (c < 0 || !rect) return FALSE_;
  Frame f;
  f.kind = kWindowRect;
  f.hwnd = h;
  int64_t v = 0;
  if (!Request(c, f, &v, kQueryTimeoutMs)) return FALSE_;
  const auto u = static_cast<uint64_t>(v);
  // The cast to int16_t brings the sign back: 0xFFF8 becomes -8. On failure the caller's rectangle
  // is left untouched.
  rect->left = static_cast<int16_t>(u & 0xFFFF);
  rect->top = static_cast<int16_t>((u >> 16) & 0xFFFF);
  rect->right = static_cast<int16_t>((u >> 32) & 0xFFFF);
  rect->bottom = static_cast<int16_t>((u >> 48) & 0xFFFF);
  return TRUE_;
}

// arg is both input and output. Once a reply arrives, arg and value are overwritten even if the
// peer reports failure.
BOOL HookAsk(HWND h, UINT op, int32_t arg[6], int64_t* value) {
  int c = ConnFor(h);
  if (c < 0 || !arg || !value) return FALSE_;
  Frame f;
  f.kind = kAsk;
  f.hwnd = h;
  f.msg = op;
  std::memcpy(f.arg, arg, sizeof f.arg);
  return Request(c, f, value, kQueryTimeoutMs, arg) ? TRUE_ : FALSE_;
}


// WM_COPYDATA crosses as its data word, its size and a sealed copy of its bytes.
BOOL SendCopyData(int c, HWND h, WPARAM wp, LPARAM lp, int timeout_ms, LRESULT* result) {
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
  if (!data || wp > 0xFFFFFFFFu || data->dwData > 0xFFFFFFFFu || data->cbData > kCopyDataMax ||
      (data->cbData && !data->lpData))
    return FALSE_;
  const int fd = data->cbData ? CopyDataFile(data->lpData, data->cbData) : -1;
  if (data->cbData && fd < 0) return FALSE_;
  Frame f;
  f.kind = kSend;
  f.hwnd = h;
  f.msg = WM_COPYDATA;
  f.wparam = static_cast<uint32_t>(wp);
  f.lparam = static_cast<int32_t>(static_cast<uint32_t>(data->dwData));
  f.value = static_cast<int64_t>(data->cbData);
  int64_t v = 0;
  const bool ok = Request(c, f, &v, timeout_ms, nullptr, fd);
  // The receiver got a descriptor of its own with the frame, so ours is closed whether or not the
  // send succeeded. Changes the receiver makes to its copy do not come back.
  if (fd >= 0) close(fd);
  if (!ok) return FALSE_;
  *result = static_cast<LRESULT>(v);
  return TRUE_;
}

BOOL SendWithin(HWND h, UINT m, WPARAM wp, LPARAM lp, int timeout_ms, LRESULT* result) {
  int c = ConnFor(h);
  // Must come before Encode, which would refuse WM_COPYDATA because its lparam is a pointer into
  // this process and Crossable does not list it.
  if (c >= 0 && m == WM_COPYDATA) return SendCopyData(c, h, wp, lp, timeout_ms, result);
  Frame f;
  f.kind = kSend;
  if (c < 0 || !Encode(&f, h, m, wp, lp)) return FALSE_;
  int64_t v = 0;
  if (!Request(c, f, &v, timeout_ms)) return FALSE_;
  *result = static_cast<LRESULT>(v);
  return TRUE_;
}

BOOL HookSend(HWND h, UINT m, WPARAM wp, LPARAM lp, LRESULT* result) { return SendWithin(h, m, wp, lp, -1, result); }

BOOL HookSendTimeout(HWND h, UINT m, WPARAM wp, LPARAM lp, UINT timeout, LRESULT* result) {
  // Without the clamp a value above INT_MAX would turn negative, and Request takes a negative
  // timeout as waiting for good.
  return SendWithin(h, m, wp, lp, timeout > INT_MAX ? INT_MAX : static_cast<int>(timeout), result);
}

BOOL HookPost(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  int c = ConnFor(h);
  Frame f;
  f.kind = kPost;
  if (c < 0 || !Encode(&f, h, m, wp, lp)) return FALSE_;
  Conn& conn = st().conns[static_cast<size_t>(c)];
  // True means only that the frame went into the socket. Whether the window exists is found out on
  // the far side.
  if (WriteFrame(conn, f)) return TRUE_;
  PeerEnded(conn);
  return FALSE_;
}

HWND HookNewHandle() {
  State& s = st();
  // The child with slot 2 starts at 0x02000010. The counter is masked to 24 bits so that it cannot
  // spill into the slot byte.
  return (s.my_slot << 24) | (s.next_handle++ & 0xFFFFFF);
}

void ConnDescriptors(std::vector<int>* out) {
  for (const Conn& c : st().conns)
    if (!c.dead) out->push_back(c.fd);
}

bool ServeConns() { return ipc::Pump(0); }

// Runs again for each child added. Setting the hooks again is harmless, but the wait source may be
// added only once, hence the static flag.
void InstallHooks() {
  RemoteWindows r;
  r.is_window = HookIsWindow;
  r.send = HookSend;
  r.send_timeout = HookSendTimeout;
  r.post = HookPost;
  r.window_rect = HookWindowRect;
  r.ask = HookAsk;
  // Only a child needs its slot in new handles; the launcher keeps the default numbering, whose
  // top byte must stay 0 for ConnFor to treat the handles as its own.
  if (st().my_slot != 0) r.new_handle = HookNewHandle;
  SetRemoteWindows(r);
  static bool waiting = false;
  if (!waiting) {
    WaitSource source;
    source.descriptors = ConnDescriptors;
    source.serve = ServeConns;
    AddWaitSource(source);
    waiting = true;
  }
}

// A program started by a launcher takes over its end of the connection before anything else runs.
bool AdoptFromEnvironment() {
  const char* fd_text = std::getenv(kEnvFd);
  const char* slot_text = std::getenv(kEnvSlot);
  if (!fd_text || !slot_text) return false;
  int fd = std::atoi(fd_text);
  long slot = std::strtol(slot_text, nullptr, 10);
  // Removed before the values are checked, so neither a failed adoption nor a program started
  // later sees them.
  unsetenv(kEnvFd);
  unsetenv(kEnvSlot);
  int type = 0;
  socklen_t len = sizeof type;
  ucred peer{};
  socklen_t plen = sizeof peer;
  // The descriptor must be the socket pair our parent made for us.
  if (fd < 0 || slot < 1 || slot > 255 || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 ||
      type != SOCK_SEQPACKET || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &plen) != 0 || peer.uid != getuid() ||
      peer.pid != getppid())
    return false;
  // The move to this descriptor in SpawnWith cleared the flag; it is set again so that this
  // program's own children do not hold the connection open.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  State& s = st();
  s.my_slot = static_cast<uint32_t>(slot);
  s.next_handle = 0x10;
  Conn c;
  c.id = static_cast<int>(s.conns.size());
  c.fd = fd;
  c.pid = getppid();
  // The socket's peer credentials were checked just above, so the child does not wait for a hello
  // from the launcher.
  c.verified = true;
  s.conns.push_back(c);
  Frame hello;
  hello.kind = kHello;
  hello.value = getpid();
  // The credentials must go with this very first frame, as Handle ends the connection on anything
  // else. The Conn is already in the list, so PeerEnded can tidy it up.
  if (!WriteFrame(s.conns.back(), hello, -1, true)) {
    PeerEnded(s.conns.back());
    return false;
  }
  InstallHooks();
  return true;
}

// Runs the adoption during static initialisation, before main.
const bool g_adopted = AdoptFromEnvironment();

// The launcher's end of a child's connection; the child proves who it is in its first frame.
void AddChildConnection(int fd, int pid, uint32_t slot) {
  State& s = st();
  int on = 1;
  // Without this option recvmsg delivers no credentials, and the child's hello would be turned
  // away in Handle.
  setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  Conn c;
  c.id = static_cast<int>(s.conns.size());
  c.fd = fd;
  c.pid = pid;
  c.slot = slot;
  // The connection stays unverified for now. A request may already go out: the hello is then read
  // and handled while Request waits for the reply.
  c.to_child = true;
  s.conns.push_back(c);
  InstallHooks();
}

// ---- mappings ----------------------------------------------------------------------------------------

BOOL CloseMapping(HANDLE h) {
  if (!st().handles.erase(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  return TRUE_;
}

// The comma expression exists to run the registration at startup; the value itself is just true.
const bool g_kind_registered = (RegisterHandleKind(kHandleKindMapping, CloseMapping), true);

HANDLE NewMappingHandle(const std::shared_ptr<MapObj>& obj) {
  State& s = st();
  HANDLE h = (static_cast<HANDLE>(kHandleKindMapping) << 24) | (s.next_map++ & 0xFFFFFF);
  s.handles[h] = obj;
  return h;
}

std::shared_ptr<MapObj> FindNamed(const std::string& name) {
  State& s = st();
  auto it = s.named.find(name);
  // Names made here win over offered ones. An entry whose last handle is gone is removed on the
  // way, and the search goes on among the offers.
  if (it != s.named.end()) {
    if (auto obj = it->second.lock()) return obj;
    s.named.erase(it);
  }
  auto o = s.offered.find(name);
  return o == s.offered.end() ? nullptr : o->second;
}

}  // namespace

HANDLE CreateFileMappingA(HANDLE file, SECURITY_ATTRIBUTES*, DWORD protect, DWORD size_high, DWORD size_low,
                          const char* name) {
  // Only memory without a backing file is supported, with a size from 1 byte to just under 4 GB
  // and a name that fits Frame::name.
  if (file != INVALID_HANDLE_VALUE || size_high != 0 || size_low == 0 ||
      (protect != PAGE_READWRITE && protect != PAGE_READONLY) || (name && std::strlen(name) >= 64)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string n = name ? name : "";
  if (!n.empty()) {
    if (auto obj = FindNamed(n)) {
      // The existing block keeps its own size whatever was asked for. The handle is valid, so
      // callers must read the last error to learn that the block is not new.
      HANDLE h = NewMappingHandle(obj);
      SetLastError(ERROR_ALREADY_EXISTS);
      return h;
    }
  }
  int fd = memfd_create(n.empty() ? "plat-mapping" : n.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  // The size must be set before the seals, since F_SEAL_GROW would make ftruncate fail. These are
  // the seals a peer demands in Handle before it accepts the block.
  if (fd < 0 || ftruncate(fd, size_low) != 0 ||
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    if (fd >= 0) close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  auto obj = std::make_shared<MapObj>();
  obj->name = n;
  obj->fd = fd;
  obj->size = size_low;
  HANDLE h = NewMappingHandle(obj);
  if (!n.empty()) {
    State& s = st();
    s.named[n] = obj;
    // The peers learn the name with the block itself, ahead of anything sent after this call.
    Frame f;
    f.kind = kMapping;
    std::strcpy(f.name, n.c_str());
    f.value = size_low;
    for (Conn& c : s.conns)
      if (!c.dead && c.verified && !WriteFrame(c, f, fd)) PeerEnded(c);
  }
  SetLastError(ERROR_SUCCESS);
  return h;
}

HANDLE OpenFileMappingA(DWORD, BOOL, const char* name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Takes in an offer that already waits in a socket, so a name sent before this call is found.
  ipc::Pump(0);
  auto obj = FindNamed(name);
  if (!obj) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  return NewMappingHandle(obj);
}

void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, size_t bytes) {
  State& s = st();
  auto it = s.handles.find(mapping);
  if (it == s.handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const MapObj& obj = *it->second;
  // Views start at the beginning of the block, so a non-zero offset is refused. A length of 0 asks
  // for all of it.
  if (offset_high != 0 || offset_low != 0 || bytes > obj.size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  size_t len = bytes ? bytes : obj.size;
  int prot = PROT_READ | ((access & FILE_MAP_WRITE) ? PROT_WRITE : 0);
  void* p = mmap(nullptr, len, prot, MAP_SHARED, obj.fd, 0);
  if (p == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  s.views[p] = len;
  return p;
}

BOOL UnmapViewOfFile(const void* view) {
  State& s = st();
  // Only the exact address MapViewOfFile returned is known; a pointer into the middle of a view is
  // refused.
  auto it = s.views.find(view);
  if (it == s.views.end()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE_;
  }
  munmap(const_cast<void*>(view), it->second);
  s.views.erase(it);
  return TRUE_;
}

// ---- programs ----------------------------------------------------------------------------------------

namespace {

// Splits a command line into arguments: blanks separate, double quotes group (a quote inside a quoted
// argument is written twice or escaped with a backslash).
std::vector<std::string> SplitCommandLine(const char* line) {
  // The line tool "a b" "" x gives four arguments: tool, a b, an empty one and x. A backslash not
  // followed by a quote is an ordinary character, and an unclosed quote runs to the end of the
  // line.
  std::vector<std::string> out;
  const char* p = line;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    std::string arg;
    bool quoted = false;
    for (; *p && (quoted || (*p != ' ' && *p != '\t')); ++p) {
      if (*p == '\\' && p[1] == '"') {
        arg += '"';
        ++p;
      } else if (*p == '"') {
        if (quoted && p[1] == '"') {
          arg += '"';
          ++p;
        } else {
          quoted = !quoted;
        }
      } else {
        arg += *p;
      }
    }
    out.push_back(arg);
  }
  return out;
}

// Whether the entry "NAME=..." sets a name one of the extra entries sets.
bool SetByExtra(const char* entry, const std::vector<std::string>& extra) {
  for (const std::string& e : extra) {
    const size_t eq = e.find('=');
    // The comparison includes the equals sign, so an extra PATH= replaces PATH but leaves a
    // variable such as PATHX alone.
    if (eq != std::string::npos && std::strncmp(entry, e.c_str(), eq + 1) == 0) return true;
  }
  return false;
}

// Starts argv[0] as a path, without searching PATH, and returns the process id or -1. A negative
// child_end starts the program without a connection.
int SpawnWith(const std::vector<std::string>& argv, int child_end, uint32_t slot,
              const std::vector<std::string>& extra = {}, const std::string& folder = {}) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
  std::vector<std::string> env;
  // Inherited entries that an extra one sets are left out, so the child does not get the same name
  // twice. PLAT_IPC_ names are kept out from both sources, as only this function may set them.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "PLAT_IPC_", 9) != 0 && !SetByExtra(*e, extra)) env.emplace_back(*e);
  for (const std::string& e : extra)
    if (e.find('=') != std::string::npos && e.rfind("PLAT_IPC_", 0) != 0) env.push_back(e);
  if (child_end >= 0) {
    // The copy made by dup2 does not carry close-on-exec, so this one end survives into the new
    // program.
    posix_spawn_file_actions_adddup2(&fa, child_end, kChildFd);
    env.push_back(std::string(kEnvFd) + "=" + std::to_string(kChildFd));
    env.push_back(std::string(kEnvSlot) + "=" + std::to_string(slot));
  }
  std::vector<char*> av, ev;
  for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  // Taken only now that env is complete: another push_back could move the strings and leave these
  // pointers dangling.
  for (std::string& e : env) ev.push_back(e.data());
  ev.push_back(nullptr);
  pid_t pid = -1;
  int r = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  return r == 0 ? pid : -1;
}

}  // namespace

UINT WinExec(const char* command_line, UINT) {
  std::vector<std::string> argv = SplitCommandLine(command_line ? command_line : "");
  if (argv.empty() || argv[0].empty()) return ERROR_FILE_NOT_FOUND;
  int pid = SpawnWith(argv, -1, 0);
  // WinExec reports success with any value above 31; the process id is not passed on.
  return pid > 0 ? 33 : ERROR_FILE_NOT_FOUND;
}

namespace detail {

int ConnectionOf(HWND h) {
  const int c = ConnFor(h);
  // Stricter than ConnFor: a child whose hello has not been handled yet does not count. The id
  // returned serves as the connection argument of SendNoteOn.
  return c >= 0 && st().conns[static_cast<size_t>(c)].verified ? st().conns[static_cast<size_t>(c)].id : -1;
}

// Sends without waiting for an answer, so true means the note went into the socket. fd remains the
// caller's to close.
bool SendNoteOn(int connection, const Note& note, int fd) {
  State& s = st();
  if (connection < 0 || static_cast<size_t>(connection) >= s.conns.size()) return false;
  Conn& c = s.conns[static_cast<size_t>(connection)];
  if (c.dead || !c.verified) return false;
  if (WriteFrame(c, NoteFrame(note), fd)) return true;
  PeerEnded(c);
  return false;
}

bool SendNote(HWND peer_window, const Note& note, int fd) { return SendNoteOn(ConnectionOf(peer_window), note, fd); }

}  // namespace detail

namespace ipc {

namespace {
test::SpawnRecorder* g_recorder = nullptr;
std::vector<int> g_unconnected;  // children started without a connection, reaped as later ones start
}  // namespace

int SpawnUnconnected(const std::vector<std::string>& argv, const std::string& host_folder) {
  if (argv.empty() || argv[0].empty()) return -1;
  // While a recorder is set nothing is started: the call is noted and a made-up id returned, 1001
  // for the first.
  if (g_recorder) {
    g_recorder->spawns.push_back({argv, host_folder});
    return 1000 + static_cast<int>(g_recorder->spawns.size());
  }
  for (size_t i = 0; i < g_unconnected.size();) {
    int status = 0;
    // 0 means still running. Both a reaped child and an error take the entry off the list; without
    // this call finished children would remain as zombies.
    if (waitpid(g_unconnected[i], &status, WNOHANG) != 0)
      g_unconnected.erase(g_unconnected.begin() + static_cast<long>(i));
    else
      ++i;
  }
  const int pid = SpawnWith(argv, -1, 0, {}, host_folder);
  if (pid > 0) g_unconnected.push_back(pid);
  return pid;
}

namespace test {
// Recorders may be nested: each puts the earlier one back when destroyed, so they must end in
// reverse order.
SpawnRecorder::SpawnRecorder() : saved_(g_recorder) { g_recorder = this; }
SpawnRecorder::~SpawnRecorder() { g_recorder = saved_; }
}  // namespace test

int Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  State& s = st();
  if (argv.empty() || argv[0].empty() || s.next_slot > 255) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return -1;
  }
  // The child end must not already sit on the descriptor it is moved to (the move would keep close-on-exec).
  if (sv[1] == kChildFd) {
    int moved = fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
    close(sv[1]);
    sv[1] = moved;
  }
  // The slot is used up even when the start fails below.
  uint32_t slot = s.next_slot++;
  int pid = SpawnWith(argv, sv[1], slot, environment);
  // If the launcher kept this end open, it would not see the end of the stream when the child
  // exits.
  close(sv[1]);
  if (pid < 0) {
    close(sv[0]);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return -1;
  }
  AddChildConnection(sv[0], pid, slot);
  return pid;
}

bool WaitChild(int pid, DWORD timeout_ms, int* status) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int stv = 0;
    // Asks without blocking, because the child may need an answer from this process before it can
    // finish; Pump serves it between looks.
    pid_t r = waitpid(pid, &stv, WNOHANG);
    if (r == pid) {
      if (status) *status = stv;
      // What it wrote last is read, and its connection ends with it now rather than at the next look:
      // the blocks it handed over go at once.
      State& s = st();
      for (size_t ci = 0; ci < s.conns.size(); ++ci)
        if (s.conns[ci].to_child && s.conns[ci].pid == pid && !s.conns[ci].dead) {
          Drain(ci);
          PeerEnded(s.conns[ci]);
        }
      return true;
    }
    // The process is not a child of ours or has been waited for already, so there is nothing to
    // wait for.
    if (r < 0) return false;
    Pump(0);
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    // Tested after one look and one Pump, so a timeout of 0 still collects a child that has
    // finished.
    if (spent >= static_cast<long>(timeout_ms)) return false;
    timespec nap{0, 2000000};
    nanosleep(&nap, nullptr);
  }
}

bool HasPeer() {
  for (const Conn& c : st().conns)
    if (!c.dead) return true;
  return false;
}

void NotifyOnPeerEnd(HWND peer_window, HWND local, UINT message) {
  // An entry gives one message and is then gone. It is not checked here whether the peer is still
  // alive.
  st().peer_ends.push_back(PeerEnd{peer_window, local, message});
}

void ForgetPeerEnd(HWND local) {
  auto& v = st().peer_ends;
  for (auto it = v.begin(); it != v.end();) it = it->local == local ? v.erase(it) : it + 1;
}

bool Pump(DWORD timeout_ms) {
  State& s = st();
  std::vector<pollfd> fds;
  std::vector<size_t> which;
  for (size_t i = 0; i < s.conns.size(); ++i) {
    if (s.conns[i].dead) continue;
    fds.push_back(pollfd{s.conns[i].fd, POLLIN, 0});
    // Dead connections are skipped, so positions in fds and conns differ; this keeps the way back.
    // The indices hold during the loop below because Drain removes no entry.
    which.push_back(i);
  }
  if (fds.empty()) return false;
  // 0xFFFFFFFF waits for good, and other values beyond INT_MAX are clamped, since a negative
  // number would also mean forever.
  int wait = timeout_ms == 0xFFFFFFFFu ? -1 : static_cast<int>(timeout_ms > INT_MAX ? INT_MAX : timeout_ms);
  int r = poll(fds.data(), fds.size(), wait);
  if (r <= 0) return false;
  bool any = false;
  for (size_t k = 0; k < fds.size(); ++k)
    if (fds[k].revents) any |= Drain(which[k]);
  return any;
}

int WindowOwnerPid(HWND window) {
  State& s = st();
  // 0 stands for this process and -1 for unknown. For a foreign handle the owner follows from the
  // slot alone, without asking whether the window exists.
  if ((window >> 24) == s.my_slot) return FindWindowRec(window) ? 0 : -1;
  int c = ConnFor(window);
  return c >= 0 && s.conns[static_cast<size_t>(c)].verified ? s.conns[static_cast<size_t>(c)].pid : -1;
}

int MappingOwnerPid(const char* name) {
  if (!name) return -1;
  Pump(0);
  State& s = st();
  // The same order as FindNamed, so the answer names the owner of the block that OpenFileMappingA
  // would open.
  auto made = s.named.find(name);
  if (made != s.named.end() && !made->second.expired()) return 0;
  auto o = s.offered.find(name);
  if (o == s.offered.end()) return -1;
  for (const Conn& c : s.conns)
    if (c.id == o->second->from) return c.dead || !c.verified ? -1 : c.pid;
  return -1;
}

namespace test {

void AdoptChildConnection(int fd, int pid, uint32_t slot) { AddChildConnection(fd, pid, slot); }

// Bypasses PeerEnded, so no peer-end message is queued and those registrations stay. Ids start
// again from 0, while slots and sequence numbers run on.
void ForgetConnections() {
  State& s = st();
  for (Conn& c : s.conns)
    if (!c.dead) {
      close(c.fd);
      OnConnectionEnded(c.id);
    }
  s.conns.clear();
  s.offered.clear();
}

// The number the next Request will stamp on its frame, as long as no other request comes first.
uint32_t NextSequence() { return st().seq + 1; }

}  // namespace test

}  // namespace ipc

}  // namespace plat
