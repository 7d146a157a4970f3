/*
 * Lets processes of one user put short questions to each other over Unix sequenced-packet sockets,
 * one per listening process, named after its pid in a private folder. Listen publishes the socket
 * and hooks it into the message wait, so questions are answered through ServePending while the
 * program waits for messages. Peers finds other processes by the file names alone, and Ask sends
 * one packet and waits for one reply. Both sides must resolve the same folder to meet.
 */
#include "platform/session.h"

#include "platform/message.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace plat::session {
namespace {

struct State {
  std::string test_folder;
  int listen_fd = -1;
  std::string socket_path;
  QuestionHandler handler = nullptr;
};

State& S() {
  static State s;
  return s;
}

// A peer that connected does not get to stall the answering side either.
constexpr int kServeReadTimeoutMs = 200;

// An existing folder is accepted, but lstat then refuses a symbolic link, another owner or any
// group or other permission: 0700 passes, 0750 fails because 0750 & 077 is 050. Missing parent
// folders are not made.
bool PrivateFolder(const std::string& path) {
  if (path.empty()) return false;
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// The kernel supplies the peer's credentials, so this works on either end before any byte is
// exchanged.
bool SameUser(int fd) {
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // The path must fit with its NUL; a cut-off path would name a different socket.
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::string SocketPath(int pid) {
  std::string folder = Folder();
  if (folder.empty()) return {};
  return folder + "/" + std::to_string(pid) + ".sock";
}

// Lowest byte first: 0x01020304 becomes 04 03 02 01. GetU32 reverses it.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// A question is one packet: four bytes of kind, then text without a NUL, whose length follows from
// the packet size (4 bytes mean empty text). On refusal nothing is sent, and the caller's close
// ends the asker's wait.
void AnswerOne(int conn) {
  if (!SameUser(conn)) return;
  pollfd p{conn, POLLIN, 0};
  if (poll(&p, 1, kServeReadTimeoutMs) != 1 || !(p.revents & POLLIN)) return;
  uint8_t frame[4 + kMaxQuestionText];
  iovec iov{frame, sizeof frame};
  msghdr mh{};
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  // recvmsg is used because it reports a cut packet in msg_flags.
  ssize_t n = recvmsg(conn, &mh, 0);
  // A question longer than any asker sends is refused whole, not answered as its cut-off start.
  if (n < 4 || (mh.msg_flags & MSG_TRUNC)) return;
  uint32_t kind = GetU32(frame);
  std::string text(reinterpret_cast<const char*>(frame + 4), static_cast<size_t>(n - 4));
  uint32_t answer = S().handler ? S().handler(kind, text) : 0;
  uint8_t reply[4];
  PutU32(reply, answer);
  // The asker may have timed out and closed; without MSG_NOSIGNAL that would raise SIGPIPE here.
  send(conn, reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

// The first source that is set decides; if its folder fails the check the result is empty, with no
// fall back to the next.
std::string Folder() {
  std::string path;
  if (!S().test_folder.empty()) {
    path = S().test_folder;
  } else if (const char* env = std::getenv("Q7W_SESSION_DIR"); env && *env) {
    path = env;
  } else if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    path = std::string(run) + "/q7w-session";
  } else {
    path = "/tmp/q7w-session-" + std::to_string(geteuid());
  }
  return PrivateFolder(path) ? path : std::string();
}

namespace {

int g_wait_source = 0;

void ListenDescriptors(std::vector<int>* out) {
  if (S().listen_fd >= 0) out->push_back(S().listen_fd);
}

// Answering puts nothing in the queue: the wait goes on.
bool ServeQuestions() {
  ServePending();
  return false;
}

// Questions are answered whenever the program waits for messages.
void WatchInWaits() {
  if (g_wait_source) return;
  detail::WaitSource source;
  source.descriptors = ListenDescriptors;
  source.serve = ServeQuestions;
  g_wait_source = detail::AddWaitSource(source);
}

}  // namespace

// While already listening, a further call only replaces the handler.
bool Listen(QuestionHandler handler) {
  S().handler = handler;
  if (S().listen_fd >= 0) {
    WatchInWaits();
    return true;
  }
  std::string path = SocketPath(getpid());
  // The socket is made under a name no asker looks for and put in place once it listens, so that nobody
  // finds it before it can answer (and takes it for one left behind).
  std::string making = path + ".new";
  sockaddr_un addr;
  if (path.empty() || !FillAddress(making, &addr)) return false;
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // bind fails on an existing name, so a leftover from an earlier process with this pid goes
  // first.
  unlink(making.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(making.c_str(), 0600) != 0 ||
      listen(fd, 16) != 0 || rename(making.c_str(), path.c_str()) != 0) {
    close(fd);
    unlink(making.c_str());
    return false;
  }
  S().listen_fd = fd;
  S().socket_path = path;
  WatchInWaits();
  return true;
}

void StopListening() {
  if (g_wait_source) detail::RemoveWaitSource(g_wait_source);
  g_wait_source = 0;
  if (S().listen_fd >= 0) {
    close(S().listen_fd);
    unlink(S().socket_path.c_str());
  }
  S().listen_fd = -1;
  S().socket_path.clear();
  S().handler = nullptr;
}

bool Listening() { return S().listen_fd >= 0; }

int ListenDescriptor() { return S().listen_fd; }

// Accepts until the non-blocking listening socket has no more connections. The count includes
// those closed without an answer.
int ServePending() {
  if (S().listen_fd < 0) return 0;
  int served = 0;
  for (;;) {
    int conn = accept4(S().listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) break;
    AnswerOne(conn);
    close(conn);
    ++served;
  }
  return served;
}

std::vector<int> Peers() {
  std::vector<int> pids;
  std::string folder = Folder();
  if (folder.empty()) return pids;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return pids;
  while (dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    char* end = nullptr;
    long pid = std::strtol(name, &end, 10);
    // "123.sock" gives 123; "123.sock.new", a socket still being made, is skipped.
    if (end == name || std::strcmp(end, ".sock") != 0 || pid <= 0 || pid == getpid()) continue;
    pids.push_back(static_cast<int>(pid));
  }
  closedir(dir);
  return pids;
}

// Text beyond kMaxQuestionText is cut before sending. On false, *answer is untouched; the timeout
// covers only the wait for the reply.
bool Ask(int pid, uint32_t kind, const std::string& text, DWORD timeout_ms, uint32_t* answer) {
  std::string path = SocketPath(pid);
  sockaddr_un addr;
  if (path.empty() || !FillAddress(path, &addr)) return false;
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == ECONNREFUSED) unlink(path.c_str());  // nobody listens there any more
  } else if (SameUser(fd)) {
    uint8_t frame[4 + kMaxQuestionText];
    size_t n = text.size() < kMaxQuestionText ? text.size() : kMaxQuestionText;
    PutU32(frame, kind);
    std::memcpy(frame + 4, text.data(), n);
    if (send(fd, frame, 4 + n, MSG_NOSIGNAL) == static_cast<ssize_t>(4 + n)) {
      pollfd p{fd, POLLIN, 0};
      uint8_t reply[4];
      // poll takes a signed int, where a negative value waits forever, so 0xFFFFFFFF is capped at
      // 0x7FFFFFFF, about 24.8 days.
      if (poll(&p, 1, static_cast<int>(timeout_ms > 0x7FFFFFFF ? 0x7FFFFFFF : timeout_ms)) == 1 &&
          (p.revents & POLLIN) && recv(fd, reply, sizeof reply, 0) == 4) {
        if (answer) *answer = GetU32(reply);
        ok = true;
      }
    }
  }
  close(fd);
  return ok;
}

namespace test {
void SetFolder(const std::string& folder) { S().test_folder = folder; }
}  // namespace test

}  // namespace plat::session
