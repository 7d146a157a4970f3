// Arbitrary frames on a child's connection, as the launching side reads them: hellos, sends, posts,
// replies, window queries and handed-over blocks, whole or cut short or too long, with or without a
// descriptor, some while a send of ours waits for its reply. A frame that is not exactly one frame, or a
// first frame that is not the child's hello, ends the connection; nothing is read past a frame, every
// reply we write is one whole frame, and nothing waits longer than the time-outs asked for (a send of
// ours waits at most a millisecond here).
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/ipc.h"
#include "platform/message.h"
#include "platform/window.h"
#include "tests/fuzz/support/socket_frames.h"

namespace {

using namespace plat;

constexpr size_t kFrame = 128;  // the size of one frame on the stream
constexpr uint32_t kSlot = 7;
constexpr uint32_t kReply = 3;

HWND g_window = 0;
UINT g_registered = 0;

LRESULT Proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == g_registered || m == WM_USER + 12) return static_cast<LRESULT>(wp + 1);
  if (m == WM_CLOSE) return 0;  // the window serves every run
  return DefWindowProcA(h, m, wp, lp);
}

void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

int SealedBlock(uint32_t size, bool seal) {
  int fd = memfd_create("fuzz-block", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (ftruncate(fd, size) != 0 || (seal && fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}


// What came back on our end: whole frames only.
void ReadReplies(int fd) {
  for (;;) {
    uint8_t buf[kFrame * 2];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return;  // nothing more, or the connection was ended
    if (n != static_cast<ssize_t>(kFrame)) std::abort();
    uint32_t kind;
    std::memcpy(&kind, buf, 4);
    if (kind <= 1 || kind > 9) std::abort();  // never a hello, never a kind the stream does not know
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    g_registered = RegisterWindowMessageA("fuzzAsk");
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "IpcFuzz";
    RegisterClassA(&wc);
    g_window = CreateWindowExA(0, "IpcFuzz", "", WS_POPUP, 0, 0, 10, 10, 0, 0, 0, nullptr);
    return g_window != 0;
  }();
  if (!ready || size > 1 << 14) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  ipc::test::AdoptChildConnection(sv[0], getpid(), kSlot);
  const HWND peer_window = (kSlot << 24) | 0x10;
  bool bad = false;  // a frame was written that must end the connection
  bool first = true;
  // Chunks: {u8 op, u8 length, bytes}. op bits 0-1: 0 a whole frame of the bytes (padded or cut),
  // 1 exactly the bytes (so cut or too long), 2 a pump, 3 a send of ours that waits a little;
  // bit 2: our window's handle in the frame; bit 3: the sequence number of our next request;
  // bit 4: a descriptor with it (bit 5: a sealed block); bits 6-7: a registered message.
  q7fuzz::Chunks chunks{data, size};
  uint8_t op;
  const uint8_t* bytes;
  size_t n;
  while (chunks.Next(&op, &bytes, &n)) {
    switch (op & 3) {
      case 0:
      case 1: {
        std::vector<uint8_t> frame;
        if ((op & 3) == 0) {
          frame.assign(kFrame, 0);
          std::memcpy(frame.data(), bytes, n < kFrame ? n : kFrame);
          if (op & 4) Put32(frame.data() + 8, g_window);
          if (op & 8) Put32(frame.data() + 4, ipc::test::NextSequence());
          if (op & 0x40) Put32(frame.data() + 12, g_registered), std::memcpy(frame.data() + 36, "fuzzAsk", 8);
        } else {
          // Long ones: the bytes repeated up to twice a frame.
          for (size_t k = 0; n && frame.size() < n * ((op >> 6) + 1) && frame.size() < 2 * kFrame + 8; ++k)
            frame.push_back(bytes[k % n]);
        }
        int pass = -1;
        if (op & 0x10) {
          uint32_t block = 4096;
          if (frame.size() >= 32) std::memcpy(&block, frame.data() + 24, 4);
          pass = SealedBlock(block % 65536, op & 0x20);
        }
        uint32_t kind = 0;
        if (frame.size() >= 4) std::memcpy(&kind, frame.data(), 4);
        if (q7fuzz::SendPacket(sv[1], frame.data(), frame.size(), pass)) {
          if (frame.size() != kFrame || (first && kind != 1)) bad = true;
          first = false;
        }
        if (pass >= 0) close(pass);
        break;
      }
      case 2:
        ipc::Pump(0);
        break;
      case 3: {
        // A send of ours: the window check before it is answered at once (a mute peer would hold
        // it for the query's five seconds), the send itself waits at most a millisecond.
        if (first && ipc::HasPeer()) break;  // a child that has not said hello answers nothing
        std::vector<uint8_t> yes(kFrame, 0);
        Put32(yes.data(), kReply);
        Put32(yes.data() + 4, ipc::test::NextSequence());
        yes[24] = 1;
        Put32(yes.data() + 32, 1);
        if (ipc::HasPeer()) q7fuzz::SendPacket(sv[1], yes.data(), yes.size(), -1);
        uintptr_t r = 0;
        const UINT m = (op & 0x40) ? g_registered : WM_USER + 12;
        SendMessageTimeoutA(peer_window, m, n, 0, SMTO_NORMAL, op >> 7, &r);
        break;
      }
    }
    ReadReplies(sv[1]);
  }
  while (ipc::Pump(0)) ReadReplies(sv[1]);
  ReadReplies(sv[1]);
  if (bad && ipc::HasPeer()) std::abort();
  ipc::test::ForgetConnections();
  close(sv[1]);
  MSG m;
  while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) {
  }
  return 0;
}
