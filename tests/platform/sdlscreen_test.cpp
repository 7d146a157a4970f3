// The SDL2 screen backend under SDL's dummy video driver (no display needed), and under a virtual X server
// (Xvfb) where it is installed: what the window shows against the headless screen, pixel for pixel.
#include "platform/sdlscreen.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/clipboard.h"
#include "platform/mem.h"
#include "platform/cursor.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/input.h"
#include "platform/menu.h"
#include "platform/menu_internal.h"
#include "platform/message.h"
#include "platform/msgbox.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "tests/support/xdisplay.h"

// SDL and the X libraries keep a few allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer calls this hook by name and drops reports whose stack matches one of the
  // newline-separated patterns. Leaks that do not pass through these libraries are still reported.
  return "leak:libSDL2\nleak:libX11\nleak:libdbus\nleak:libGLX\nleak:libGL\nleak:libEGL\nleak:libLLVM\n"
         "leak:dri\nleak:libxcb\nleak:libasound\nleak:libpulse\n";
}

namespace {

using namespace plat;

// Leaves each message to the default handling, so what a test sees comes from the input path and
// not from a window's own reaction.
LRESULT PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

// The scene: a window of colour bands, a ring, text in a true-type face and a push button.
LRESULT SceneProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m != WM_PAINT) return DefWindowProcA(h, m, w, l);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  const COLORREF bands[] = {RGB(200, 30, 30), RGB(30, 160, 40), RGB(20, 40, 190), RGB(250, 250, 250)};
  // Four bands of 40 rows cover the top 160 of the window's 200 rows. The rest keeps the white
  // class background, and the button at y = 164 stands there.
  for (int i = 0; i < 4; ++i) {
    RECT r{0, i * 40, 320, i * 40 + 40};
    HBRUSH b = CreateSolidBrush(bands[i]);
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  HBRUSH yellow = CreateSolidBrush(RGB(255, 220, 0));
  HGDIOBJ old_brush = SelectObject(dc, yellow);
  Ellipse(dc, 200, 30, 300, 130);
  // A brush has to be out of the device context before it is deleted, so the old one is selected
  // back first. The font below follows the same rule.
  SelectObject(dc, old_brush);
  DeleteObject(yellow);
  // A negative height asks for a character height of 20 pixels, not counting the internal leading
  // that a positive height would include.
  HFONT font = CreateFontA(-20, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
  HGDIOBJ old_font = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  TextOutA(dc, 12, 128, "Pixel for pixel", 15);
  SelectObject(dc, old_font);
  DeleteObject(font);
  EndPaint(h, &ps);
  return 0;
}

void RegisterClass(const char* name, WNDPROC proc, HCURSOR cursor = 0) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  wc.hCursor = cursor;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  RegisterClassA(&wc);
}

// Shows the scene at (40, 30) on a grey desktop and paints it; the screen then holds it.
HWND ShowScene() {
  // The desktop is filled first so that the pixels around the window are known too, since the
  // comparisons cover the whole screen.
  HDC screen = GetDC(0);
  RECT all{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  FillRect(screen, &all, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
  ReleaseDC(0, screen);
  RegisterClass("Scene", SceneProc);
  HWND w = CreateWindowExA(0, "Scene", "Scene", WS_POPUP | WS_VISIBLE, 40, 30, 320, 200, 0, 0, 0, nullptr);
  CreateWindowExA(0, "button", "Press", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 20, 164, 90, 26, w,
                  static_cast<HMENU>(7), 0, nullptr);
  test::PumpMessages();
  return w;
}

// Copies the headless screen pixel by pixel into the layout the read-back is compared in. COLORREF
// keeps red in its low byte and RgbImage keeps it in bits 16 to 23, so RGB(200, 30, 30) changes
// from 0x1E1EC8 to 0xC81E1E.
q7test::RgbImage ScreenImage() {
  q7test::RgbImage out;
  out.width = GetSystemMetrics(SM_CXSCREEN);
  out.height = GetSystemMetrics(SM_CYSCREEN);
  out.pixels.reserve(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      const COLORREF c = test::ScreenPixel(x, y);
      out.pixels.push_back((static_cast<uint32_t>(GetRValue(c)) << 16) |
                           (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c));
    }
  return out;
}

bool ReadBack(q7test::RgbImage* shown) { return test::ReadBackSdlScreen(&shown->pixels, &shown->width, &shown->height); }

// Runs the backend on SDL's dummy drivers and feeds it synthetic SDL events. A test pushes events
// into SDL's queue, ServeSdlEvents turns them into window messages, and TakeAll collects those for
// inspection.
class SdlDummyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SDL reads its driver names when it starts, so both have to be set before StartScreenBackend.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    test::ResetWindowSystem();
    test::ResetGdi();
    test::ResetInput();
    test::ResetCursors();
    test::ResetMessageBoxes();
    test::SetMessageBoxEcho(false);
    ASSERT_TRUE(test::StartScreenBackend("sdl"));
    ASSERT_NE(detail::ActiveBackend(), nullptr);
  }
  void TearDown() override {
    test::StopScreenBackend();
    // A handler may hold a reference to a local of the finished test, so it must not stay
    // installed.
    test::SetIdleHandler(nullptr);
    test::ResetWindowSystem();
    test::ResetGdi();
  }

  // Fills in the physical key and no key symbol, so the virtual key and the character have to be
  // worked out from the scancode.
  static void PushKey(SDL_Scancode sc, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = test::SdlWindowId();
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    SDL_PushEvent(&e);
  }
  // The position is relative to the SDL window, which shows the screen from its top left corner,
  // so it equals the screen position.
  static void PushMotion(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = test::SdlWindowId();
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
  }
  static void PushButton(int x, int y, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = test::SdlWindowId();
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
  }
  // Every message now queued, in order, without dispatching.
  static std::vector<MSG> TakeAll() {
    test::ServeSdlEvents();
    std::vector<MSG> out;
    MSG m;
    while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) {
      // WM_PAINT stays pending until the window has been painted, and removing it does not clear
      // the update region. Without the dispatch this loop would get the same message again and
      // again.
      if (m.message == WM_PAINT) {
        DispatchMessageA(&m);
        continue;
      }
      out.push_back(m);
    }
    return out;
  }
};

// The counters only grow, so each step compares them with a copy taken before it.
TEST_F(SdlDummyTest, FramesShowTheScreenFromTheChangedRectanglesOnly) {
  const test::SdlScreenStats start = test::SdlStats();
  EXPECT_GE(start.presents, 1);  // the window shows the screen as soon as it opens
  ShowScene();  // the message loop presents as it goes
  test::PresentSdlScreen();
  const test::SdlScreenStats scene = test::SdlStats();
  EXPECT_GT(scene.presents, start.presents);
  EXPECT_GE(scene.pixels_uploaded, 320 * 200);
  // Nothing changed: nothing is uploaded and no frame is presented.
  test::PresentSdlScreen();
  EXPECT_EQ(test::SdlStats().presents, scene.presents);
  EXPECT_EQ(test::SdlStats().pixels_uploaded, scene.pixels_uploaded);
  // A small change uploads its bands only, not the screen.
  HDC dc = GetDC(0);
  RECT spot{500, 400, 510, 405};
  FillRect(dc, &spot, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  ReleaseDC(0, dc);
  test::PresentSdlScreen();
  const test::SdlScreenStats spot_stats = test::SdlStats();
  EXPECT_EQ(spot_stats.presents, scene.presents + 1);
  // The spot is 10 by 5, so at least 50 pixels must go up. The upper limit of 10 * 16 = 160 lets
  // the five changed rows be rounded out to bands but rules out a full-width or full-screen
  // upload.
  EXPECT_GE(spot_stats.pixels_uploaded - scene.pixels_uploaded, 50);
  EXPECT_LE(spot_stats.pixels_uploaded - scene.pixels_uploaded, 10 * 16);
  // And what the window shows is the screen.
  q7test::RgbImage shown;
  ASSERT_TRUE(ReadBack(&shown));
  EXPECT_EQ(shown.width, 800);
  EXPECT_EQ(shown.height, 600);
  EXPECT_EQ(q7test::FirstDifference(shown, ScreenImage()), "");
}

// Depth and size change while the backend is already running, so the window has to follow both.
// With 8 bits a pixel is a palette index, and the comparison holds only if it is turned into its
// colour on the way.
TEST_F(SdlDummyTest, PalettisedScreenAndNewSizeAreShownInTheirColours) {
  test::SetScreenDepth(8);
  test::SetScreenSize(640, 480);
  ShowScene();
  q7test::RgbImage shown;
  ASSERT_TRUE(ReadBack(&shown));
  EXPECT_EQ(shown.width, 640);
  EXPECT_EQ(shown.height, 480);
  EXPECT_EQ(q7test::FirstDifference(shown, ScreenImage()), "");
}

TEST_F(SdlDummyTest, KeysBecomeKeyMessagesAndCharactersComeOnlyFromTranslateMessage) {
  RegisterClass("Plain", PlainProc);
  HWND w = CreateWindowExA(0, "Plain", "k", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, 0, 0, 0, nullptr);
  SetFocus(w);
  // Throws away what creating and focusing the window queued, so that the cases see just their own
  // keys.
  TakeAll();
  struct Case {
    std::vector<SDL_Scancode> held;
    SDL_Scancode key;
    UINT vk;
    UINT scan;
    WORD ch;  // 0: none
  } cases[] = {
      {{}, SDL_SCANCODE_A, 'A', 0x1E, 'a'},
      {{SDL_SCANCODE_LSHIFT}, SDL_SCANCODE_A, 'A', 0x1E, 'A'},
      {{SDL_SCANCODE_RSHIFT}, SDL_SCANCODE_2, '2', 0x03, '@'},
      {{}, SDL_SCANCODE_SEMICOLON, VK_OEM_1, 0x27, ';'},
      {{}, SDL_SCANCODE_RETURN, VK_RETURN, 0x1C, '\r'},
      {{}, SDL_SCANCODE_F5, VK_F5, 0x3F, 0},
      {{}, SDL_SCANCODE_LEFT, VK_LEFT, 0x4B, 0},
  };
  // Each case runs twice, first without TranslateMessage to see the bare key messages and then
  // with it to see the character.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.key));
    for (SDL_Scancode sc : c.held) PushKey(sc, true);
    PushKey(c.key, true);
    // Text the host's input method would give is not a character for the program.
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = test::SdlWindowId();
    std::strcpy(text.text.text, "z");
    SDL_PushEvent(&text);
    PushKey(c.key, false);
    for (SDL_Scancode sc : c.held) PushKey(sc, false);
    std::vector<MSG> got = TakeAll();
    std::vector<MSG> keys;
    // Filtering by virtual key leaves out the Shift messages of the held keys. Exactly one press
    // and one release must remain.
    for (const MSG& m : got)
      if (m.wParam == c.vk) keys.push_back(m);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].message, WM_KEYDOWN);
    EXPECT_EQ(keys[0].hwnd, w);
    // Bits 16 to 23 of lParam carry the scan code, so for the A key the shifted and masked value
    // is 0x1E.
    EXPECT_EQ((static_cast<DWORD>(keys[0].lParam) >> 16) & 0xFF, c.scan);
    EXPECT_EQ(keys[1].message, WM_KEYUP);
    for (const MSG& m : got) EXPECT_NE(m.message, WM_CHAR);
    // TranslateMessage makes the character of the layout, with the modifiers held then.
    for (SDL_Scancode sc : c.held) PushKey(sc, true);
    PushKey(c.key, true);
    // The events are served before any release is pushed, so the held Shift still counts when the
    // key is translated.
    test::ServeSdlEvents();
    std::vector<WORD> chars;
    MSG m;
    while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) {
      // TranslateMessage posts WM_CHAR to the same queue, and a later turn of this loop picks it
      // up. F5 and Left have no character and must leave the list empty.
      TranslateMessage(&m);
      if (m.message == WM_CHAR) chars.push_back(static_cast<WORD>(m.wParam));
    }
    PushKey(c.key, false);
    for (SDL_Scancode sc : c.held) PushKey(sc, false);
    // Drains the releases so that the next case starts with an empty queue and no key held.
    TakeAll();
    if (c.ch)
      EXPECT_EQ(chars, std::vector<WORD>{c.ch});
    else
      EXPECT_TRUE(chars.empty());
  }
}

TEST_F(SdlDummyTest, KeysHeldWhenTheWindowLosesTheKeyboardGoUp) {
  RegisterClass("Plain", PlainProc);
  HWND w = CreateWindowExA(0, "Plain", "k", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, 0, 0, 0, nullptr);
  SetFocus(w);
  PushKey(SDL_SCANCODE_LSHIFT, true);
  PushKey(SDL_SCANCODE_Q, true);
  TakeAll();
  // Makes sure the press arrived first, as the later check that Shift is up would otherwise prove
  // nothing.
  ASSERT_TRUE(GetAsyncKeyState(VK_SHIFT) & 0x8000);
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = test::SdlWindowId();
  e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  // No key release is pushed, so the two WM_KEYUP messages can come only from the backend reacting
  // to the lost focus.
  SDL_PushEvent(&e);
  std::vector<UINT> ups;
  for (const MSG& m : TakeAll())
    if (m.message == WM_KEYUP) ups.push_back(static_cast<UINT>(m.wParam));
  // The order of the releases is left open. Sorted, VK_SHIFT (0x10) comes before Q (0x51).
  std::sort(ups.begin(), ups.end());
  EXPECT_EQ(ups, (std::vector<UINT>{VK_SHIFT, 'Q'}));
  EXPECT_FALSE(GetAsyncKeyState(VK_SHIFT) & 0x8000);
  EXPECT_FALSE(GetKeyState('Q') & 0x8000);
}

// Positions in mouse messages are relative to the receiving window. With the window at (100, 100),
// screen point (150, 130) arrives as (50, 30).
TEST_F(SdlDummyTest, MouseMessagesGoToThePointedWindowAndFollowTheCapture) {
  RegisterClass("Plain", PlainProc);
  HWND w = CreateWindowExA(0, "Plain", "m", WS_POPUP | WS_VISIBLE, 100, 100, 200, 150, 0, 0, 0, nullptr);
  TakeAll();
  PushMotion(150, 130);
  PushButton(150, 130, true);
  std::vector<MSG> got = TakeAll();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, WM_MOUSEMOVE);
  EXPECT_EQ(got[0].hwnd, w);
  EXPECT_EQ(GET_X_LPARAM(got[0].lParam), 50);
  EXPECT_EQ(GET_Y_LPARAM(got[0].lParam), 30);
  EXPECT_EQ(got[1].message, WM_LBUTTONDOWN);
  EXPECT_EQ(got[1].wParam & MK_LBUTTON, MK_LBUTTON);
  // Outside the window only the capture brings the moves and the release back to it.
  SetCapture(w);
  PushMotion(10, 20);
  PushButton(10, 20, false);
  got = TakeAll();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, WM_MOUSEMOVE);
  EXPECT_EQ(got[0].hwnd, w);
  // Under capture the point may lie left of or above the window: 10 - 100 = -90 and 20 - 100 =
  // -80. GET_X_LPARAM and GET_Y_LPARAM read signed 16-bit halves, which keeps the minus sign.
  EXPECT_EQ(GET_X_LPARAM(got[0].lParam), -90);
  EXPECT_EQ(GET_Y_LPARAM(got[0].lParam), -80);
  EXPECT_EQ(got[1].message, WM_LBUTTONUP);
  ReleaseCapture();
  PushMotion(12, 22);
  EXPECT_TRUE(TakeAll().empty());  // over the bare desktop: nobody's
  POINT pt;
  // The cursor position follows the motion even though no window received a message for it.
  GetCursorPos(&pt);
  EXPECT_EQ(pt.x, 12);
  EXPECT_EQ(pt.y, 22);
}

TEST_F(SdlDummyTest, ClosingTheWindowPostsWmCloseToTheShownTopLevelWindows) {
  RegisterClass("Plain", PlainProc);
  HWND a = CreateWindowExA(0, "Plain", "a", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, 0, 0, 0, nullptr);
  HWND b = CreateWindowExA(0, "Plain", "b", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 0, 200, 100, 0, 0, 0, nullptr);
  // Created without WS_VISIBLE, this window must be missing from the list of those asked to close.
  CreateWindowExA(0, "Plain", "hidden", WS_POPUP, 0, 0, 50, 50, 0, 0, 0, nullptr);
  TakeAll();
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = test::SdlWindowId();
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&e);
  std::vector<HWND> closed;
  // TakeAll collects WM_CLOSE without dispatching it, so the windows still exist and each request
  // can be counted.
  for (const MSG& m : TakeAll())
    if (m.message == WM_CLOSE) closed.push_back(m.hwnd);
  std::sort(closed.begin(), closed.end());
  // Handle values have no promised order, so the expected pair is sorted like the collected one.
  EXPECT_EQ(closed, (std::vector<HWND>{std::min(a, b), std::max(a, b)}));
}

TEST_F(SdlDummyTest, GetMessageWakesOnSdlEventsInTheWaitSet) {
  RegisterClass("Plain", PlainProc);
  HWND w = CreateWindowExA(0, "Plain", "g", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, 0, 0, 0, nullptr);
  SetFocus(w);
  TakeAll();
  // The key goes into SDL's queue alone. ServeSdlEvents is not called here, so GetMessageA has to
  // fetch the event itself.
  PushKey(SDL_SCANCODE_ESCAPE, true);
  MSG m;
  // Nothing is queued and no timer runs: only the wait on SDL's events can bring the key.
  ASSERT_EQ(GetMessageA(&m, 0, 0, 0), 1);
  EXPECT_EQ(m.message, WM_KEYDOWN);
  EXPECT_EQ(m.wParam, VK_ESCAPE);
}

// The pointer has not moved at first, so the arrow is shown although the new window's class asks
// for the I-beam.
TEST_F(SdlDummyTest, TheWindowShowsTheCurrentCursor) {
  RegisterClass("Text", PlainProc, LoadCursorA(0, IDC_IBEAM()));
  CreateWindowExA(0, "Text", "c", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, 0, 0, 0, nullptr);
  TakeAll();
  HCURSOR shown = 0;
  bool visible = false;
  test::SdlShownCursor(&shown, &visible);
  EXPECT_EQ(shown, LoadCursorA(0, IDC_ARROW()));
  EXPECT_TRUE(visible);
  // Over the window its class cursor takes over (WM_SETCURSOR), and ShowCursor hides and shows it.
  PushMotion(30, 30);
  // TakeAll does not dispatch the mouse move, so the cursor has to change while the events are
  // served and the message is fetched.
  TakeAll();
  test::SdlShownCursor(&shown, &visible);
  EXPECT_EQ(shown, LoadCursorA(0, IDC_IBEAM()));
  ShowCursor(FALSE_);
  test::SdlShownCursor(&shown, &visible);
  EXPECT_FALSE(visible);
  ShowCursor(TRUE_);
  test::SdlShownCursor(&shown, &visible);
  EXPECT_TRUE(visible);
  // A cursor made from planes shows too.
  std::vector<BYTE> and_plane(2 * 11, 0xFF), xor_plane(2 * 11, 0x00);
  and_plane[0] = 0x00;
  HCURSOR made = CreateCursor(0, 0, 0, 11, 11, and_plane.data(), xor_plane.data());  // padded for SDL
  ASSERT_NE(made, 0u);
  SetCursor(made);
  test::SdlShownCursor(&shown, &visible);
  EXPECT_EQ(shown, made);
}

TEST_F(SdlDummyTest, MessageBeepPlaysATone) {
  MessageBeep(MB_ICONEXCLAMATION);
  // Asks just for some queued sound and leaves the length and shape of the tone open. The record
  // of beeps then shows which kind was asked for.
  EXPECT_GT(test::SdlQueuedAudioBytes(), 0u);
  EXPECT_EQ(test::Beeps(), std::vector<UINT>{MB_ICONEXCLAMATION});
}

// A message box waits on screen for a person; the idle handler plays the person, who clicks the button.
TEST_F(SdlDummyTest, AMessageBoxIsPaintedOnScreenAndAnsweredWithTheMouse) {
  // Filled in by the idle handler while MessageBoxA is still waiting, and checked after it has
  // returned.
  struct Seen {
    bool pushed = false;
    RECT box{};
    std::vector<std::string> buttons;
    COLORREF caption_colour = 0;
  } seen;
  test::SetIdleHandler([&seen]() {
    // The handler can be called again after the click, and this flag keeps it from clicking a
    // second time.
    if (seen.pushed) return false;
    HWND box = GetActiveWindow();
    if (!box) return false;
    GetWindowRect(box, &seen.box);
    test::PresentSdlScreen();
    // Eight pixels right and six down from the corner lies inside the caption bar, whose colour
    // shows that the box really was painted.
    seen.caption_colour = test::ScreenPixel(seen.box.left + 8, seen.box.top + 6);
    HWND no = 0;
    // Walks the child windows in their sibling order, which is why the expected list has Yes
    // before No.
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      char cls[16], text[32];
      GetClassNameA(c, cls, sizeof cls);
      GetWindowTextA(c, text, sizeof text);
      if (std::string(cls) == "button") seen.buttons.push_back(text);
      if (std::string(text) == "&No") no = c;
    }
    if (!no) return false;
    RECT r;
    GetWindowRect(no, &r);
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    // Moves the pointer to the middle of the button before pressing, as a hand would. Press and
    // release at the same point make a click.
    PushMotion(x, y);
    PushButton(x, y, true);
    PushButton(x, y, false);
    seen.pushed = true;
    return true;
  });
  const int answer = MessageBoxA(0, "The file could not be opened. Try again with another one?", "Open",
                                 MB_YESNO | MB_ICONQUESTION);
  EXPECT_EQ(answer, IDNO);
  EXPECT_EQ(seen.buttons, (std::vector<std::string>{"&Yes", "&No"}));
  EXPECT_EQ(seen.caption_colour, RGB(0, 0, 128));
  // Centred on the screen.
  EXPECT_NEAR((seen.box.left + seen.box.right) / 2, 400, 1);
  // An 800 by 600 screen has its centre at (400, 300). The tolerance of 1 takes up the rounding
  // when the box has an odd width or height.
  EXPECT_NEAR((seen.box.top + seen.box.bottom) / 2, 300, 1);
  ASSERT_EQ(test::ShownMessageBoxes().size(), 1u);
  EXPECT_EQ(test::ShownMessageBoxes()[0].answer, IDNO);
  EXPECT_EQ(test::Beeps(), std::vector<UINT>{MB_ICONQUESTION});
}

TEST_F(SdlDummyTest, EscapeAnswersABoxWithOneButton) {
  test::SetIdleHandler([]() {
    static bool done = false;
    // Waits until the box is active, so that the keys have a window to go to, and sends them once.
    if (done || !GetActiveWindow()) return false;
    PushKey(SDL_SCANCODE_ESCAPE, true);
    PushKey(SDL_SCANCODE_ESCAPE, false);
    done = true;
    return true;
  });
  // The box has no Cancel button, so Escape gives the answer of its single OK button.
  EXPECT_EQ(MessageBoxA(0, "Done.", "Note", MB_OK), IDOK);
}

// ---- Under a virtual X server -------------------------------------------------------------------------------

TEST_F(SdlDummyTest, ClipboardTextIsTheDesktopsInUtf8) {
  ASSERT_TRUE(OpenClipboard(0));
  EmptyClipboard();
  // GHND returns zeroed memory. The copy below moves 8 characters without a NUL, and the ninth
  // byte, already zero, ends the text.
  const HGLOBAL h = GlobalAlloc(GHND, 16);
  std::memcpy(GlobalLock(h), "caf\xE9\r\nok", 8);
  GlobalUnlock(h);
  // From here on the clipboard owns the block, so the test does not free it.
  EXPECT_EQ(SetClipboardData(CF_TEXT, h), h);
  CloseClipboard();
  char* desktop = SDL_GetClipboardText();
  ASSERT_NE(desktop, nullptr);
  // The byte E9 of code page 1252 becomes C3 A9 in UTF-8, and CR LF becomes a bare LF. The second
  // half of the test goes the other way.
  EXPECT_STREQ(desktop, "caf\xC3\xA9\nok");
  SDL_free(desktop);

  SDL_SetClipboardText("\xC3\xBC\nber");
  ASSERT_TRUE(OpenClipboard(0));
  const HANDLE got = GetClipboardData(CF_TEXT);
  ASSERT_NE(got, HANDLE{0});
  // The handle still belongs to the clipboard, so it is locked for reading and unlocked, but not
  // freed.
  EXPECT_STREQ(static_cast<const char*>(GlobalLock(got)), "\xFC\r\nber");
  GlobalUnlock(got);
  CloseClipboard();
  // The fixture's TearDown does not reset the clipboard, so the test has to do it.
  test::ResetClipboard();
}

TEST(SdlOnX11, TheSceneOnScreenEqualsTheHeadlessPngPixelForPixel) {
  // The tools are looked for only while Q7W_XVFB_INNER is unset, and a missing one skips the test
  // instead of failing it.
  if (!std::getenv("Q7W_XVFB_INNER")) {
    if (!q7test::OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
    if (!q7test::OnPath("xwd")) GTEST_SKIP() << "xwd is not installed (scripts/setup installs x11-apps)";
  }
  // Where this returns false, the rest of the test does not run in this process.
  if (!q7test::RunsUnderXvfb()) return;
  ASSERT_TRUE(std::getenv("DISPLAY"));
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  test::SetMessageBoxEcho(false);
  char dir_template[] = "/tmp/q7w-xvfb-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir_template));
  const std::string dir = dir_template;
  const std::string png = dir + "/headless.png", xwd = dir + "/screen.xwd";

  // Headless first (the default): the scene and its PNG.
  unsetenv("Q7W_BACKEND");
  // Stopping the backend and resetting windows and drawing gives both passes the same starting
  // state, so a difference in pixels can come only from the way they are shown.
  test::StopScreenBackend();
  test::ResetWindowSystem();
  test::ResetGdi();
  ShowScene();
  // Confirms that the reference picture is made without any backend.
  ASSERT_EQ(detail::ActiveBackend(), nullptr);
  ASSERT_TRUE(SaveScreenPng(png.c_str()));
  q7test::RgbImage expected;
  ASSERT_TRUE(q7test::ReadPng(png, &expected));

  // Then the same scene again with the backend the configuration names, as a program started with
  // Q7W_BACKEND=sdl gets it: the window opens when the scene's loop first looks for messages.
  setenv("Q7W_BACKEND", "sdl", 1);
  test::StopScreenBackend();
  test::ResetWindowSystem();
  test::ResetGdi();
  ShowScene();
  ASSERT_NE(detail::ActiveBackend(), nullptr);
  EXPECT_STREQ(detail::ActiveBackend()->name, "sdl");
  q7test::RgbImage shown;
  ASSERT_TRUE(ReadBack(&shown));
  ASSERT_EQ(shown.width, expected.width);
  ASSERT_EQ(shown.height, expected.height);
  EXPECT_EQ(q7test::FirstDifference(shown, expected), "") << "read back from the renderer";

  // What the X display shows, from a dump of its root window.
  for (int i = 0; i < 20; ++i) {
    // Twenty rounds of 10 ms give the X server and the window about 200 ms to settle, with their
    // events served meanwhile. The frame presented afterwards is the one the dump should catch.
    test::ServeSdlEvents();
    SDL_Delay(10);
  }
  test::PresentSdlScreen();
  int wx = 0, wy = 0;
  // The dump covers the whole root window, so the position is needed to cut out the part to
  // compare.
  ASSERT_TRUE(test::SdlWindowPosition(&wx, &wy));
  ASSERT_EQ(q7test::Spawn({"xwd", "-root", "-silent", "-out", xwd}), 0);
  q7test::RgbImage root;
  std::string why;
  ASSERT_TRUE(q7test::ReadXwd(xwd, &root, &why)) << why;
  // The window must lie within the dump on the right and at the bottom before that part is
  // cropped.
  ASSERT_LE(wx + shown.width, root.width);
  ASSERT_LE(wy + shown.height, root.height);
  EXPECT_EQ(q7test::FirstDifference(root.Crop(wx, wy, shown.width, shown.height), expected), "")
      << "the X display's pixels, window at " << wx << ", " << wy;
  test::StopScreenBackend();
  std::remove(png.c_str());
  std::remove(xwd.c_str());
  // rmdir removes only an empty directory, so both files have to go first.
  rmdir(dir.c_str());
}


// The menu bar on the SDL window: the window shows the bar as the screen holds it, and SDL's keys (Alt, then
// Down and Return) open the first menu and choose its first item.
UINT g_sdl_command = 0;
LRESULT SdlMenuOwner(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // Either message ends the loop, but only WM_COMMAND stores an id. A run ended by the timer
  // leaves 0 behind and fails the check for 101.
  if (m == WM_COMMAND || m == WM_TIMER) {
    if (m == WM_COMMAND) g_sdl_command = LOWORD(wp);
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(w, m, wp, lp);
}

TEST_F(SdlDummyTest, TheMenuBarShowsOnTheWindowAndSdlKeysChooseFromIt) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = SdlMenuOwner;
  wc.lpszClassName = "SdlMenuOwner";
  RegisterClassA(&wc);
  // Created hidden so that the menu is in place before ShowWindow, and the first painting already
  // includes the bar.
  const HWND w = CreateWindowExA(0, "SdlMenuOwner", "Menus", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 40, 30, 300, 200,
                                 0, 0, 0, nullptr);
  const HMENU bar = CreateMenu(), file = CreatePopupMenu();
  AppendMenuA(file, MF_STRING, 101, "&Open");
  AppendMenuA(file, MF_STRING, 102, "&Close");
  // With MF_POPUP the id parameter carries the handle of the submenu instead of a command number.
  AppendMenuA(bar, MF_POPUP, static_cast<UINT_PTR>(file), "&File");
  ASSERT_TRUE(SetMenu(w, bar));
  ShowWindow(w, SW_SHOW);
  SetActiveWindow(w);
  SetFocus(w);
  test::PresentSdlScreen();
  q7test::RgbImage shown;
  ASSERT_TRUE(ReadBack(&shown));
  EXPECT_EQ(q7test::FirstDifference(shown, ScreenImage()), "");
  detail::MenuBarLayout layout;
  ASSERT_TRUE(detail::LayoutMenuBar(w, &layout));
  int ink = 0;
  // The layout's rectangles index the shown picture directly, so they are in screen coordinates.
  // Counting black pixels proves that a title is drawn without depending on the exact shape of its
  // letters.
  for (int y = layout.items[0].top; y < layout.items[0].bottom; ++y)
    for (int x = layout.items[0].left; x < layout.items[0].right; ++x)
      if (shown.at(x, y) == 0x000000) ++ink;
  EXPECT_GT(ink, 10) << "the title File on the shown bar";
  // Three pixels in from the band's right edge lies beyond the single title, where the bar shows
  // its plain grey.
  EXPECT_EQ(shown.at(layout.band.right - 3, layout.band.top + 3), 0xC0C0C0u);

  // The whole key sequence is queued before the loop starts. Alt enters the bar, Down opens File,
  // and Return chooses its first item, "&Open", with id 101.
  PushKey(SDL_SCANCODE_LALT, true);
  PushKey(SDL_SCANCODE_LALT, false);
  PushKey(SDL_SCANCODE_DOWN, true);
  PushKey(SDL_SCANCODE_DOWN, false);
  PushKey(SDL_SCANCODE_RETURN, true);
  PushKey(SDL_SCANCODE_RETURN, false);
  g_sdl_command = 0;
  SetTimer(w, 1, 10000, nullptr);  // a broken menu ends the loop instead of hanging it
  MSG m;
  // GetMessageA returns 0 for the quit message and -1 for an error, and the comparison with 0 ends
  // the loop on both.
  while (GetMessageA(&m, 0, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  EXPECT_EQ(g_sdl_command, 101u);
  DestroyWindow(w);
}

}  // namespace
