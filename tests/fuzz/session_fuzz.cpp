// Arbitrary questions on the session socket, several connections at a time and more than one frame on
// a connection: a question is answered once, with its kind and whole text; a frame shorter than its
// kind or longer than the longest question is refused and its connection closed unanswered.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/session.h"
#include "tests/fuzz/support/scratch.h"

namespace {

using namespace plat;

std::string g_box;
std::string g_last_text;
uint32_t g_last_kind = 0;
int g_asked = 0;

uint32_t Answer(uint32_t kind, const std::string& text) {
  if (text.size() > session::kMaxQuestionText) std::abort();
  g_last_kind = kind;
  g_last_text = text;
  ++g_asked;
  return kind ^ static_cast<uint32_t>(text.size());
}

int Connect() {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = g_box + "/" + std::to_string(getpid()) + ".sock";
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  return fd;
}

struct Question {
  int fd;
  std::vector<uint8_t> first;  // the frame the answer is for
  int frames;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    g_box = fuzzsupport::PrivateFolder("q7w-session-fuzz");
    session::test::SetFolder(g_box);
    if (!session::Listen(Answer)) std::abort();
    std::atexit(session::StopListening);
    return true;
  }();
  (void)ready;
  if (size > 1 << 15) return 0;
  // Chunks {u8 op, u16 length, bytes}: op bit 0 opens a new connection first; bits 1-2 repeat the bytes
  // up to 4 times (so frames grow past the longest question).
  std::vector<Question> questions;
  size_t at = 0;
  while (at + 3 <= size && questions.size() < 8) {
    const uint8_t op = data[at];
    size_t n = (data[at + 1] | data[at + 2] << 8) & 0x1FFF;
    at += 3;
    if (at + n > size) n = size - at;
    std::vector<uint8_t> frame;
    for (int k = 0; k <= ((op >> 1) & 3); ++k) frame.insert(frame.end(), data + at, data + at + n);
    at += n;
    if ((op & 1) || questions.empty()) questions.push_back({Connect(), frame, 0});
    ++questions.back().frames;
    send(questions.back().fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  g_asked = 0;
  session::ServePending();
  int answered = 0, lost = 0;
  for (Question& q : questions) {
    uint8_t reply[8];
    ssize_t got = recv(q.fd, reply, sizeof reply, MSG_DONTWAIT);
    const std::vector<uint8_t>& f = q.first;
    const bool fits = f.size() >= 4 && f.size() <= 4 + session::kMaxQuestionText;
    if (got > 0 && !fits) std::abort();  // refused frames get no answer, only the end of the connection
    if (fits) {
      // A connection that sent more than its question is closed with that unread, which may take the
      // answer with it; the one question is always answered.
      if (got != 4) {
        if (q.frames == 1) std::abort();
        ++lost;
        close(q.fd);
        continue;
      }
      uint32_t kind, answer;
      std::memcpy(&kind, f.data(), 4);
      std::memcpy(&answer, reply, 4);
      if (answer != (kind ^ static_cast<uint32_t>(f.size() - 4))) std::abort();
      ++answered;
    }
    close(q.fd);
  }
  if (answered + lost != g_asked) std::abort();
  return 0;
}
