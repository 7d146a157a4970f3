// A window held across two processes: the test program makes a page window with a child (the holder),
// starts itself again, and the launched copy gives its own pop-up window the holder as parent. The
// holder's screen shows the copy's pixels at the child's place, clipped as a child of the holder; mouse,
// keys, focus and capture reach the copy's window; placement and visibility cross both ways.
#include <signal.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gdi.h"
#include "platform/input.h"
#include "platform/ipc.h"
#include "platform/message.h"
#include "platform/window.h"
#include "tests/support/launched_test.h"

using namespace plat;

namespace {

UINT Msg(const char* name) { return RegisterWindowMessageA(name); }

constexpr COLORREF kRed = RGB(255, 0, 0), kBlue = RGB(0, 0, 255), kGreen = RGB(0, 255, 0), kWhite = RGB(255, 255, 255),
                   kBlack = RGB(0, 0, 0);

// The page: a top-level window at (50, 40) and the holder at (20, 30) in it, so its client area starts
// at (70, 70) on the screen.
constexpr int kPageX = 50, kPageY = 40, kHolderX = 20, kHolderY = 30, kHolderW = 200, kHolderH = 150;
constexpr int kOriginX = kPageX + kHolderX, kOriginY = kPageY + kHolderY;

long NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

void Fill(HDC dc, RECT r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

// ---- the holding side (the test program) --------------------------------------------------------------

struct Seen {
  UINT message;
  LPARAM value;
};
std::vector<Seen> g_seen;

// Paints itself in the colour it keeps as its user data.
LRESULT PlainProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    Fill(dc, ps.rcPaint, static_cast<COLORREF>(GetWindowLongA(h, GWL_USERDATA)));
    EndPaint(h, &ps);
    return 0;
  }
  if (m == Msg("embedTestSaw")) {
    g_seen.push_back({static_cast<UINT>(wp), lp});
    return 0;
  }
  return DefWindowProcA(h, m, wp, lp);
}

HWND Make(DWORD style, int x, int y, int w, int h, HWND parent, COLORREF colour = kWhite) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = PlainProc;
  wc.lpszClassName = "EmbedTestPlain";
  RegisterClassA(&wc);
  HWND made = CreateWindowExA(0, "EmbedTestPlain", "", style, x, y, w, h, parent, 0, 0, nullptr);
  SetWindowLongA(made, GWL_USERDATA, static_cast<LONG>(colour));
  return made;
}

// Turns the loop until the condition holds, for at most 10 s.
bool PumpUntil(const std::function<bool()>& done) {
  const long end = NowMs() + 10000;
  while (NowMs() < end) {
    MSG m;
    while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    if (done()) return true;
    ipc::Pump(20);
  }
  return done();
}

bool SawMessage(UINT message, LPARAM value) {
  for (const Seen& s : g_seen)
    if (s.message == message && s.value == value) return true;
  return false;
}

COLORREF At(int x, int y) { return test::ScreenPixel(x, y); }

// ---- the held side (the launched copy) --------------------------------------------------------------

HWND g_holder = 0;
bool g_green = false;

void Tell(UINT m, LPARAM value) { SendMessageA(g_holder, Msg("embedTestSaw"), m, value); }

LRESULT HeldProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      RECT all;
      GetClientRect(h, &all);
      Fill(dc, all, kRed);
      Fill(dc, {10, 10, 30, 30}, kBlue);
      if (g_green) Fill(dc, {40, 10, 60, 30}, kGreen);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
      SetCapture(h);
      Tell(m, lp);
      return 0;
    case WM_LBUTTONUP:
      ReleaseCapture();
      Tell(m, lp);
      return 0;
    case WM_MOUSEMOVE:
      if (GetCapture() == h) Tell(m, lp);
      return 0;
    case WM_KEYDOWN:
      Tell(m, static_cast<LPARAM>(wp));
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      Tell(m, 0);
      return 0;
    case WM_SIZE:
      Tell(m, lp);
      return 0;
    default:
      break;
  }
  if (m == Msg("embedTestGreen")) {
    g_green = true;
    InvalidateRect(h, nullptr, FALSE_);
    return 0;
  }
  if (m == Msg("embedTestEnd")) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(h, m, wp, lp);
}

void RunHeldWindow() {
  launched::Report report;
  g_holder = static_cast<HWND>(launched::ArgumentNumber("holder"));
  const HWND page = static_cast<HWND>(launched::ArgumentNumber("page"));
  ASSERT_TRUE(IsWindow(g_holder));
  WNDCLASSA wc{};
  wc.lpfnWndProc = HeldProc;
  wc.lpszClassName = "EmbedTestHeld";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "EmbedTestHeld", "", WS_POPUP | WS_CLIPCHILDREN, 0, 0, 0, 0, 0, 0, 0, nullptr);
  ASSERT_NE(w, 0u);
  // The holder's place and parents, asked of its process.
  RECT area{};
  EXPECT_TRUE(GetClientRect(g_holder, &area));
  EXPECT_EQ(area.right, kHolderW);
  EXPECT_EQ(area.bottom, kHolderH);
  EXPECT_EQ(GetParent(g_holder), page);
  EXPECT_EQ(GetParent(page), 0u);
  EXPECT_TRUE(IsWindowVisible(g_holder));
  POINT p{0, 0};
  EXPECT_TRUE(ClientToScreen(g_holder, &p));
  EXPECT_EQ(p.x, kOriginX);
  EXPECT_EQ(p.y, kOriginY);

  EXPECT_EQ(SetParent(w, g_holder), GetDesktopWindow());
  EXPECT_EQ(GetParent(w), g_holder);
  RECT r{};
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, kOriginX);
  EXPECT_EQ(r.top, kOriginY);
  EXPECT_EQ(r.right, kOriginX + kHolderW);
  EXPECT_EQ(r.bottom, kOriginY + kHolderH);
  // Placed in the holder's client coordinates.
  SetWindowPos(w, 0, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, kOriginX);
  ShowWindow(w, SW_SHOW);
  SetFocus(w);
  UpdateWindow(w);
  // Its pixels are its own surface's, not this process's screen's.
  EXPECT_NE(test::ScreenPixel(kOriginX + 5, kOriginY + 5), kRed);
  const std::string shot = launched::Folder() + "/held.png";
  EXPECT_TRUE(SaveWindowPng(w, shot.c_str()));
  MSG m;
  while (GetMessageA(&m, 0, 0, 0) > 0) DispatchMessageA(&m);
  EXPECT_TRUE(IsWindow(w));
}

}  // namespace

TEST(Embed, AWindowHeldByAnotherProcessIsShownAndTakesInputThere) {
  if (launched::IsLaunched()) {
    RunHeldWindow();
    return;
  }
  test::ResetWindowSystem();
  test::ResetInput();
  g_seen.clear();
  HWND page = Make(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, kPageX, kPageY, 400, 300, 0);
  HWND holder = Make(WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, kHolderX, kHolderY, kHolderW, kHolderH, page);
  // A window of this process over the bottom right corner of the holder's area.
  HWND cover = Make(WS_POPUP | WS_VISIBLE, kOriginX + 150, kOriginY + 100, 100, 100, 0, kBlack);
  UpdateWindow(page);
  UpdateWindow(holder);
  UpdateWindow(cover);
  SetActiveWindow(page);
  SetWindowPos(cover, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  const int pid = launched::SpawnConnected({"--holder=" + std::to_string(holder), "--page=" + std::to_string(page)});
  ASSERT_GT(pid, 0);
  HWND child = 0;
  ASSERT_TRUE(PumpUntil([&] {
    child = GetWindow(holder, GW_CHILD);
    return child && At(kOriginX + 5, kOriginY + 5) == kRed && At(kOriginX + 15, kOriginY + 15) == kBlue;
  })) << "the held window's pixels never reached the holder's screen";
  EXPECT_TRUE(IsWindow(child));
  EXPECT_EQ(At(kOriginX - 2, kOriginY + 5), kWhite) << "only the holder's client area shows it";
  EXPECT_EQ(At(kOriginX + 160, kOriginY + 110), kBlack) << "a window above keeps its pixels";
  EXPECT_EQ(At(kOriginX + 140, kOriginY + 110), kRed);
  RECT cr{};
  EXPECT_TRUE(GetWindowRect(child, &cr));
  EXPECT_EQ(cr.left, kOriginX);
  EXPECT_EQ(GetFocus(), child) << "the held window took the focus in its process";

  // Repainting the holder leaves the held window's area alone.
  InvalidateRect(holder, nullptr, TRUE_);
  UpdateWindow(holder);
  EXPECT_EQ(At(kOriginX + 5, kOriginY + 5), kRed);

  // A click reaches the held window at its client coordinates; it captures the mouse, so a move outside
  // the holder still reaches it.
  test::MouseMove(kOriginX + 12, kOriginY + 14);
  test::MouseButton(VK_LBUTTON, true);
  ASSERT_TRUE(PumpUntil([] { return SawMessage(WM_LBUTTONDOWN, MAKELPARAM(12, 14)); }));
  test::MouseMove(kOriginX + 300, kOriginY + 5);
  ASSERT_TRUE(PumpUntil([] { return SawMessage(WM_MOUSEMOVE, MAKELPARAM(300, 5)); }));
  test::MouseButton(VK_LBUTTON, false);
  ASSERT_TRUE(PumpUntil([] { return SawMessage(WM_LBUTTONUP, MAKELPARAM(300, 5)); }));
  // Keys go to the held window while it has the focus.
  test::PressKey('A');
  ASSERT_TRUE(PumpUntil([] { return SawMessage(WM_KEYDOWN, 'A'); }));

  // What the held window draws later reaches the holder as a frame of its own.
  SendMessageA(child, Msg("embedTestGreen"), 0, 0);
  ASSERT_TRUE(PumpUntil([] { return At(kOriginX + 45, kOriginY + 15) == kGreen; }));

  // Focus moved to a window of this process leaves the held window.
  g_seen.clear();
  SetFocus(page);
  ASSERT_TRUE(PumpUntil([] { return SawMessage(WM_KILLFOCUS, 0); }));
  EXPECT_EQ(GetFocus(), page);
  test::PressKey('B');
  PumpUntil([] { return true; });
  EXPECT_FALSE(SawMessage(WM_KEYDOWN, 'B'));

  // The holder moves: the held window follows it.
  SetWindowPos(holder, 0, kHolderX + 40, kHolderY + 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(PumpUntil([&] {
    RECT r{};
    return GetWindowRect(child, &r) && r.left == kOriginX + 40 && At(kOriginX + 45, kOriginY + 25) == kRed;
  }));
  EXPECT_EQ(At(kOriginX + 5, kOriginY + 5), kWhite) << "the place it left shows the page again";

  // Placed and hidden by the holding side, through the window's own process.
  EXPECT_TRUE(MoveWindow(child, 0, 0, 120, 90, TRUE_));
  ASSERT_TRUE(PumpUntil([] { return SawMessage(WM_SIZE, MAKELPARAM(120, 90)); }));
  EXPECT_TRUE(ShowWindow(child, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(child));
  ASSERT_TRUE(PumpUntil([] { return At(kOriginX + 45, kOriginY + 25) == kWhite; }));
  EXPECT_EQ(GetWindow(holder, GW_CHILD), child) << "hidden, it is still the holder's child";

  SendMessageA(child, Msg("embedTestEnd"), 0, 0);
  int status = -1;
  if (!ipc::WaitChild(pid, 10000, &status)) {
    kill(pid, SIGKILL);
    ipc::WaitChild(pid, 5000, &status);
    ADD_FAILURE() << "the launched copy did not end";
  }
  EXPECT_EQ(launched::ReadFile("result"), "pass");
  ASSERT_TRUE(PumpUntil([&] { return GetWindow(holder, GW_CHILD) == 0; })) << "its process ended";
}
