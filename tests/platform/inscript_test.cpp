// Input scripts: the parser's answers for well-formed and broken lines (every limit bounded), and a script
// played into a window: its steps arrive at their times on the virtual clock, interleaved with the timers
// that come first, the key state and the pointer follow them, the shot is written and close ends the loop.
#include "platform/inscript.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/input.h"
#include "platform/message.h"
#include "platform/timer.h"
#include "platform/window.h"

using namespace plat;

namespace {

using Steps = std::vector<InputScriptStep>;

// Checks input scripts first as text, then as played input. The parser tests compare the parsed
// steps, or look for a part of the error in a refused script. The run tests play a script into a
// window whose procedure, Recorder, notes messages in g_seen and update rectangles in g_painted,
// and they read these once Loop has returned. The fixture clears g_seen, while g_painted is
// cleared by the test that reads it. A test that checks times has to set g_start before Loop,
// because Recorder subtracts it from the clock.
Steps Parse(const std::string& text, std::string* error = nullptr) {
  Steps steps;
  std::string why;
  EXPECT_TRUE(ParseInputScript(text.data(), text.size(), &steps, &why)) << text << ": " << why;
  if (error) *error = why;
  return steps;
}

TEST(InputScriptParser, ReadsEveryCommandWithItsTime) {
  const Steps s = Parse(
      "# a comment\n"
      "\n"
      "100 move 10 -20\r\n"
      "  +5\tdown left\n"
      "+0 up Middle\n"
      "200 click 300 400\n"
      "+1 keydown shift\n"
      "+1 keyup CTRL\n"
      "+1 key F12\n"
      "+1 key 0x41\n"
      "+1 key 7\n"
      "+1 type  Hello, world #1\n"
      "+1 shot after-click_2\n"
      "+1 close\n"
      "+1 repaint\n");
  // Fifteen lines give thirteen steps, as the comment and the blank line make none.
  ASSERT_EQ(s.size(), 13u);
  EXPECT_EQ(s[0].kind, InputScriptStep::kMove);
  EXPECT_EQ(s[0].time, 100u);
  EXPECT_EQ(s[0].x, 10);
  EXPECT_EQ(s[0].y, -20);
  EXPECT_EQ(s[0].line, 3);
  EXPECT_EQ(s[1].kind, InputScriptStep::kDown);
  // A time with a plus adds to the step before it: 100 + 5.
  EXPECT_EQ(s[1].time, 105u);
  EXPECT_EQ(s[1].code, VK_LBUTTON);
  EXPECT_EQ(s[2].kind, InputScriptStep::kUp);
  EXPECT_EQ(s[2].code, VK_MBUTTON);
  EXPECT_EQ(s[3].kind, InputScriptStep::kClick);
  EXPECT_EQ(s[3].time, 200u);
  EXPECT_EQ(s[4].code, VK_SHIFT);
  EXPECT_EQ(s[5].kind, InputScriptStep::kKeyUp);
  EXPECT_EQ(s[5].code, VK_CONTROL);
  EXPECT_EQ(s[6].code, VK_F12);
  EXPECT_EQ(s[7].code, 0x41u);
  // A lone digit names the key of that character, while a number needs the 0x form.
  EXPECT_EQ(s[8].code, static_cast<UINT>('7'));
  EXPECT_EQ(s[9].kind, InputScriptStep::kType);
  EXPECT_EQ(s[9].text, "Hello, world #1") << "the rest of the line, a '#' inside included";
  EXPECT_EQ(s[10].kind, InputScriptStep::kShot);
  EXPECT_EQ(s[10].text, "after-click_2");
  EXPECT_EQ(s[11].kind, InputScriptStep::kClose);
  // Eight steps of +1 follow the click at 200, this one included.
  EXPECT_EQ(s[11].time, 208u);
  EXPECT_EQ(s[12].kind, InputScriptStep::kRepaint);
  EXPECT_TRUE(Parse("").empty());
  EXPECT_EQ(Parse("0 move -32768 32767").size(), 1u);
  // 24 hours are 86400000 ms, so this is the last time a step can have.
  EXPECT_EQ(Parse("86399999 close").size(), 1u);
}

TEST(InputScriptParser, RefusesBrokenScriptsNamingTheLine) {
  struct Case {
    std::string text;
    const char* why;  // a part of the message
  };
  // 7 + 250 bytes make 257, one above the line limit. The case with 201 letters has a line of only
  // 208 bytes and so reaches the limit on the text instead.
  const std::string longLine = "1 type " + std::string(250, 'a');
  std::string manySteps;
  // The <= adds one step too many on purpose. 4097 lines of 9 bytes are 36873 bytes, well below 64
  // KB, so the step limit is the one that refuses them.
  for (size_t i = 0; i <= kInputScriptMaxSteps; ++i) manySteps += "+0 close\n";
  // The case with the NUL gives its length, 15, because a string built from the bare literal would
  // end at the NUL.
  const Case cases[] = {
      {"100 close\n50 close", "line 2: the time goes back"},
      {"x close", "line 1: a time is"},
      {"+-5 close", "a time is"},
      {"1234567890 close", "a time is"},
      {"86400000 close", "passes 24 hours"},
      {"86399990 close\n+10 close", "line 2: the time passes 24 hours"},
      {"5", "a time without a command"},
      {"5 move 1", "move takes X and Y"},
      {"5 click 1 2 3", "click takes X and Y"},
      {"5 move 1 32768", "a coordinate"},
      {"5 move 1 -32769", "a coordinate"},
      {"5 move 1 2x", "a coordinate"},
      {"5 down up", "down takes a button"},
      {"5 up", "up takes a button"},
      {"5 key ctrlx", "key takes one key"},
      {"5 key f25", "key takes one key"},
      {"5 key 0x00", "key takes one key"},
      {"5 key 0xFF", "key takes one key"},
      {"5 key 0x1g", "key takes one key"},
      {"5 key a b", "key takes one key"},
      {"5 type", "type takes the text"},
      {"5 type   ", "type takes the text"},
      {"5 type caf\xE9", "printable ASCII"},
      {"1 type " + std::string(201, 'a'), "longer than 200"},
      {"5 shot ../elsewhere", "shot takes a name"},
      {"5 shot " + std::string(65, 'n'), "shot takes a name"},
      {"5 shot", "shot takes a name"},
      {"5 close now", "close takes nothing"},
      {"5 repaint all", "repaint takes nothing"},
      {"5 launch", "unknown command \"launch\""},
      {longLine, "longer than 256 bytes"},
      {std::string("5 close\n6 cl\0se", 15), "line 2: the line holds a NUL byte"},
      {manySteps, "at most 4096 steps"},
      {std::string(kInputScriptMaxBytes + 1, '#'), "at most 64 KB"},
  };
  for (const Case& c : cases) {
    // Starts with one step in the vector, so that finding it empty afterwards proves the parser
    // cleared it.
    Steps steps{InputScriptStep{}};
    std::string error;
    EXPECT_FALSE(ParseInputScript(c.text.data(), c.text.size(), &steps, &error)) << c.text.substr(0, 40);
    EXPECT_NE(error.find(c.why), std::string::npos) << c.text.substr(0, 40) << ": " << error;
    EXPECT_TRUE(steps.empty()) << "a broken script runs no step";
  }
}

// ---- played into a window -----------------------------------------------------------------------------

struct Seen {
  std::string what;
  DWORD at;  // after the script's start
  bool leftDown;
  POINT cursor;
};
std::vector<Seen> g_seen;
DWORD g_start = 0;
std::vector<RECT> g_painted;  // the update rectangle of each WM_PAINT

// Notes the messages it has a name for, together with the key state and pointer at the moment they
// are handled. All but WM_CLOSE then go on to DefWindowProcA.
LRESULT Recorder(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  const char* what = nullptr;
  switch (m) {
    case WM_MOUSEMOVE: what = "move"; break;
    case WM_LBUTTONDOWN: what = "down"; break;
    case WM_LBUTTONUP: what = "up"; break;
    case WM_KEYDOWN: what = "key"; break;
    case WM_CHAR: what = "char"; break;
    case WM_TIMER: what = "timer"; break;
    case WM_CLOSE: what = "close"; break;
    default: break;
  }
  if (what) {
    POINT p{};
    GetCursorPos(&p);
    std::string text = what;
    // The character is joined to the name, so a typed "a" is noted as "chara".
    if (m == WM_CHAR) text += static_cast<char>(wp);
    g_seen.push_back({text, GetTickCount() - g_start, GetKeyState(VK_LBUTTON) < 0, p});
  }
  // The rectangle has to be read before DefWindowProcA handles the paint, since that validates the
  // window and leaves no update area.
  if (m == WM_PAINT) {
    RECT r{};
    GetUpdateRect(w, &r, FALSE_);
    g_painted.push_back(r);
  }
  // The quit message makes GetMessageA return 0, which ends Loop.
  if (m == WM_CLOSE) {
    DestroyWindow(w);
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(w, m, wp, lp);
}

class InputScriptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UseVirtualClock(true);
    test::SetClock(7000);
    test::SetClockAutoAdvance(0);
    test::ResetWindowSystem();
    test::ResetInput();
    WNDCLASSA wc{};
    wc.lpfnWndProc = Recorder;
    wc.lpszClassName = "Q7Scripted";
    RegisterClassA(&wc);
    // The origin (50, 60) and the size 200 by 100 are what the pointer and repaint checks below
    // count on.
    window_ = CreateWindowExA(0, "Q7Scripted", "", WS_POPUP | WS_VISIBLE, 50, 60, 200, 100, 0, 0, 0, nullptr);
    ASSERT_NE(window_, 0u);
    SetActiveWindow(window_);
    g_seen.clear();
    // The process id keeps test processes that run at the same time out of each other's shots.
    shots_ = std::filesystem::temp_directory_path() / ("q7inscript-" + std::to_string(getpid()));
    std::filesystem::create_directories(shots_);
  }
  void TearDown() override {
    // The script stops first, so that none of its steps can play into the state reset after it.
    test::StopInputScript();
    test::ResetInput();
    test::ResetWindowSystem();
    test::UseVirtualClock(false);
    std::filesystem::remove_all(shots_);
  }
  // The program's loop until WM_QUIT.
  void Loop() {
    MSG m;
    // Comparing with > 0 also ends the loop on the error result -1, which a plain truth test would
    // take for a message.
    while (GetMessageA(&m, 0, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }
  HWND window_ = 0;
  std::filesystem::path shots_;
};

TEST_F(InputScriptRun, StepsComeAtTheirTimesBetweenTheTimersAndTheStateFollowsThem) {
  std::string error;
  ASSERT_TRUE(test::RunInputScript("100 move 10 20\n"
                                   "+10 down left\n"
                                   "+10 up left\n"
                                   "400 type a\n"
                                   "+0 shot screen\n"
                                   "+5 close\n",
                                   shots_.string(), &error))
      << error;
  // The clock does not advance by itself, so this is still the script's time zero, and the timer
  // counts from it too.
  g_start = GetTickCount();
  SetTimer(window_, 1, 150, nullptr);
  Loop();
  std::vector<std::string> order;
  std::vector<DWORD> times;
  for (const Seen& s : g_seen) {
    order.push_back(s.what);
    times.push_back(s.at);
  }
  // The timer fires at 150 and 300; its next turn, 450, comes after the close at 405. Typing one
  // letter gives both a key and a char message at 400, and the shot adds no entry.
  EXPECT_EQ(order, (std::vector<std::string>{"move", "down", "up", "timer", "timer", "key", "chara", "close"}));
  EXPECT_EQ(times, (std::vector<DWORD>{100, 110, 120, 150, 300, 400, 400, 405}));
  ASSERT_EQ(g_seen.size(), 8u);
  // The pointer is at the window's client point (10, 20) from the move on; the left button is down in the
  // thread's key state while its press is handled, and up again at its release.
  for (size_t i = 0; i < 3; ++i) {
    // Script coordinates are client points and the cursor is in screen points: 50 + 10 and 60 +
    // 20.
    EXPECT_EQ(g_seen[i].cursor.x, 60) << g_seen[i].what;
    EXPECT_EQ(g_seen[i].cursor.y, 80) << g_seen[i].what;
  }
  EXPECT_FALSE(g_seen[0].leftDown);
  EXPECT_TRUE(g_seen[1].leftDown);
  EXPECT_FALSE(g_seen[2].leftDown);
  EXPECT_EQ(test::InputScriptStepsLeft(), 0u);
  std::ifstream shot(shots_ / "screen.png", std::ios::binary);
  // Zeroed, so that a missing file fails the comparison below. The letters are bytes 1 to 3 of the
  // PNG signature, after a byte that is no letter.
  char magic[4] = {};
  shot.read(magic, 4);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG") << "the shot was written";
}

TEST_F(InputScriptRun, RepaintPaintsTheWholeWindowAtOnce) {
  // Settles the paint still due from creating the window, so that the first rectangle noted after
  // the clear belongs to the script.
  UpdateWindow(window_);
  g_painted.clear();
  std::string error;
  ASSERT_TRUE(test::RunInputScript("10 repaint\n+5 close\n", shots_.string(), &error)) << error;
  Loop();
  ASSERT_FALSE(g_painted.empty()) << "the repaint reached the window";
  EXPECT_EQ((std::vector<LONG>{g_painted[0].left, g_painted[0].top, g_painted[0].right, g_painted[0].bottom}),
            (std::vector<LONG>{0, 0, 200, 100}));
}

TEST_F(InputScriptRun, ABrokenScriptIsNotRun) {
  std::string error;
  EXPECT_FALSE(test::RunInputScript("10 click 1 1\n20 shot a/b\n", shots_.string(), &error));
  EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
  EXPECT_EQ(test::InputScriptStepsLeft(), 0u);
  // The wait of 100 ms runs past the click's time of 10, so a click that had been kept would end
  // it.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, 0, 100, QS_INPUT), WAIT_TIMEOUT) << "no input came";
}

}  // namespace
