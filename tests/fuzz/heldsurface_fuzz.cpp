// A child process's held window as its holder's process sees it: arbitrary placements, shared memory
// files (of the size they claim or not, sealed or not) whose header, ring of dirty rectangles and pixels
// the child rewrites at will between arbitrary frame numbers, and arbitrary focus, capture and end notes.
// Nothing is read outside the file the child handed over, and the screen changes only inside the
// holder's client area.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/gdi.h"
#include "platform/ipc.h"
#include "platform/message.h"
#include "platform/window.h"
#include "tests/fuzz/support/socket_frames.h"

namespace {

using namespace plat;

// One frame of the connection: {u32 kind, u32 seq, u32 hwnd, u32 msg, u32 wparam, i32 lparam, i64 value,
// u32 ok, char name[64], i32 arg[6]}; a note carries its own kind as the value.
constexpr size_t kFrame = 128;
constexpr uint32_t kHello = 1, kNote = 8;
constexpr uint32_t kSlot = 7;
constexpr uint32_t kPlace = 1, kGone = 2, kSurface = 3, kPublished = 4, kFocus = 8, kCapture = 9;
constexpr size_t kHeaderBytes = 4096;
// The holder's client area on the screen, and a point of the page beside it.
constexpr int kHolderX = 30, kHolderY = 20, kHolderW = 64, kHolderH = 48;
constexpr COLORREF kPage = RGB(10, 200, 30);

HWND g_holder = 0;

LRESULT PageProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    HBRUSH b = CreateSolidBrush(kPage);
    FillRect(dc, &ps.rcPaint, b);
    DeleteObject(b);
    EndPaint(h, &ps);
    return 0;
  }
  return DefWindowProcA(h, m, wp, lp);
}

void Put32(std::vector<uint8_t>& f, size_t at, uint32_t v) { std::memcpy(f.data() + at, &v, 4); }

bool Write(int fd, const std::vector<uint8_t>& frame, int pass_fd) {
  return q7fuzz::SendPacket(fd, frame.data(), frame.size(), pass_fd);
}

std::vector<uint8_t> NoteFrame(uint32_t kind, uint32_t hwnd, uint32_t wparam, const int32_t arg[6]) {
  std::vector<uint8_t> f(kFrame, 0);
  Put32(f, 0, kNote);
  Put32(f, 8, hwnd);
  Put32(f, 16, wparam);
  Put32(f, 24, kind);
  std::memcpy(f.data() + 100, arg, 24);
  return f;
}

void Drain(int fd) {
  uint8_t buf[kFrame * 2];
  while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

bool OutsideUnchanged() {
  const POINT beside[] = {{kHolderX - 1, kHolderY + 5}, {kHolderX + kHolderW, kHolderY + 5},
                          {kHolderX + 5, kHolderY - 1}, {kHolderX + 5, kHolderY + kHolderH}};
  for (const POINT& p : beside)
    if (test::ScreenPixel(p.x, p.y) != kPage) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = PageProc;
    wc.lpszClassName = "HeldSurfaceFuzz";
    RegisterClassA(&wc);
    HWND page = CreateWindowExA(0, "HeldSurfaceFuzz", "", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 200, 150, 0,
                                0, 0, nullptr);
    g_holder = CreateWindowExA(0, "HeldSurfaceFuzz", "", WS_CHILD | WS_VISIBLE, kHolderX, kHolderY, kHolderW,
                               kHolderH, page, 0, 0, nullptr);
    UpdateWindow(page);
    UpdateWindow(g_holder);
    return g_holder != 0;
  }();
  if (!ready || size > 1 << 14) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  ipc::test::AdoptChildConnection(sv[0], getpid(), kSlot);
  std::vector<uint8_t> hello(kFrame, 0);
  Put32(hello, 0, kHello);
  Write(sv[1], hello, -1);
  const uint32_t held = (kSlot << 24) | 0x10;
  // The file last handed over, as the child keeps writing it.
  uint8_t* map = nullptr;
  size_t map_bytes = 0;
  // Chunks: {u8 op, u8 length, bytes}. op low nibble: 0 place (the bytes: rectangle and shown), 1 a file
  // (bytes: width, height, the header's first bytes; bit 4 a size other than it says, bit 5 unsealed),
  // 2 the child writes the bytes into its file at an offset, 3 a frame number, 4 gone, 5 focus,
  // 6 capture, 7 a pump; bit 6: the note names a window of another child, bit 7: the holder is another.
  q7fuzz::Chunks chunks{data, size};
  uint8_t op;
  const uint8_t* bytes;
  size_t n;
  while (chunks.Next(&op, &bytes, &n)) {
    auto byte = [&](size_t k) -> uint8_t { return k < n ? bytes[k] : 0; };
    auto word = [&](size_t k) -> int32_t {
      uint32_t v = 0;
      if (k + 4 <= n) std::memcpy(&v, bytes + k, 4);
      return static_cast<int32_t>(v);
    };
    const uint32_t hwnd = (op & 0x40) ? ((kSlot + 1) << 24) | 0x10 : held;
    int32_t arg[6] = {};
    switch (op & 0xF) {
      case 0: {
        for (int k = 0; k < 4; ++k) arg[k] = static_cast<int8_t>(byte(k)) * 2 + (k % 2 ? kHolderY : kHolderX);
        arg[2] += 40, arg[3] += 40;
        arg[4] = byte(4) & 1;
        Write(sv[1], NoteFrame(kPlace, hwnd, (op & 0x80) ? 0x1234 : static_cast<uint32_t>(g_holder), arg), -1);
        break;
      }
      case 1: {
        const int w = byte(0) % 80, h = byte(1) % 60;
        size_t file = kHeaderBytes + static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
        if (op & 0x10) file = file / 2 + byte(2);
        const int fd = memfd_create("fuzz-surface", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(file)) != 0) {
          if (fd >= 0) close(fd);
          break;
        }
        if (!(op & 0x20)) fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
        void* p = mmap(nullptr, file, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
          if (map) munmap(map, map_bytes);
          map = static_cast<uint8_t*>(p);
          map_bytes = file;
          const uint32_t head[4] = {0x46533751, 1, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
          std::memcpy(map, head, std::min(sizeof head, file));
          if (n > 3) std::memcpy(map + 16, bytes + 3, std::min(n - 3, file - 16));
        }
        arg[0] = (op & 0x10) ? word(3) : w;
        arg[1] = h;
        Write(sv[1], NoteFrame(kSurface, hwnd, 0, arg), fd);
        close(fd);
        break;
      }
      case 2:
        if (map && n >= 2) {
          const size_t offset = (static_cast<size_t>(bytes[0]) | static_cast<size_t>(bytes[1]) << 8) * 4;
          if (offset < map_bytes) std::memcpy(map + offset, bytes + 2, std::min(n - 2, map_bytes - offset));
        }
        break;
      case 3:
        Write(sv[1], NoteFrame(kPublished, hwnd, static_cast<uint32_t>(word(0)), arg), -1);
        break;
      case 4:
        Write(sv[1], NoteFrame(kGone, hwnd, 0, arg), -1);
        break;
      case 5:
      case 6:
        Write(sv[1], NoteFrame((op & 0xF) == 5 ? kFocus : kCapture, hwnd, byte(0) & 1, arg), -1);
        break;
      default:
        ipc::Pump(0);
        break;
    }
    Drain(sv[1]);
  }
  while (ipc::Pump(0)) Drain(sv[1]);
  if (!OutsideUnchanged()) std::abort();
  ipc::test::ForgetConnections();
  close(sv[1]);
  if (map) munmap(map, map_bytes);
  MSG m;
  while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  if (!OutsideUnchanged()) std::abort();
  return 0;
}
