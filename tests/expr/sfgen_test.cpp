// The general functions, reached through calculations compiled and run on a built piece.
#include "expr/sfgen.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/node.h"
#include "display/pig.h"
#include "engine/idletask.h"
#include "engine/kernel.h"
#include "expr/ev_sfunc.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/message.h"
#include "platform/window.h"
#include "shell/winlist_w.h"
#include "tests/support/calc_run.h"
#include "tests/support/engine_rig.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/pig_builder.h"
#include "tests/support/plain_window.h"
#include "expr/sfuncs.h"
#include "text/storedtext.h"
#include "text/styles.h"

namespace {

using q7test::EngineRig;
using q7test::PigBuilder;
using q7test::RunCalcText;
using q7test::StoredTextSpec;

// What the fakes saw.
struct Seen {
  // The fakes append here as they run, and a test compares the whole list, so a missing call, an
  // extra call or a changed order fails it.
  std::vector<std::string> calls;
  std::vector<KernelRequest> requests;
  std::vector<std::pair<plat::HWND, plat::SIZE>> sizes;
  int32_t margins[4] = {};
  // Read back by the IsMenuBarShown fake, which lets one hook serve the cases with and without a
  // menu.
  int32_t menuShown = 0;
  // The rectangles the GetIconObjectRect fake hands out, keyed by the icon's low 16 bits shifted
  // left by 8 with the object number in the low byte. Object 10 of node 9 has the key 9 << 8 | 10
  // = 2314.
  std::vector<std::pair<uint32_t, plat::RECT>> rects;
  // The engine's own entries, saved before a recording hook replaces them, so that the hook can
  // pass the call on and the engine still acts on it.
  void (*realPost)(const KernelRequest*) = nullptr;
  int32_t (*realSchedule)(int32_t, uint32_t, uint32_t, uint32_t) = nullptr;
  std::vector<std::vector<uint32_t>> schedules;
};
// A global, because the service entries are plain function pointers: a lambda put there cannot
// capture the fixture and reaches its data through globals and statics. SetUp assigns a new Seen,
// so one test's records do not reach the next.
Seen g_seen;

void Call(const std::string& what) { g_seen.calls.push_back(what); }

StoredTextSpec TextSpec(const char* chars) {
  StoredTextSpec spec;
  spec.chars = chars;
  return spec;
}

class GeneralFunctions : public ::testing::Test {
 protected:
  // Builds one piece that serves the tests below. Variables, icons, properties and records are all
  // put in before Open, and the tests look icons up by title once it is open. An icon added here
  // must not reuse a title, since Icon and Id find icons by title alone.
  void SetUp() override {
    g_seen = Seen{};
    for (const char* v : {"r", "a", "b", "s", "t"}) rig_.Variable(v);
    q7test::PieceBuilder& b = rig_.Builder();
    const uint16_t root = b.Root(kNodeMap);
    scratch_ = rig_.CalcIcon(root, "Scratch", "r := 0");
    rig_.CalcIcon(root, "Target", "t := 1");
    const uint16_t shown = b.Display(root, "Shown");
    PigBuilder picture({0, 0, 200, 100});
    // The rectangle sits between the two texts on purpose: "Second" is the third object of the
    // picture but its second text. Counting objects instead of text records would make
    // GetDispText(Shown, 2) miss it.
    picture.Text({0, 0, 100, 20}, TextSpec("First text")).Rect({5, 5, 50, 50}).Text({0, 30, 100, 50}, TextSpec("Second"));
    const auto bytes = picture.Bytes();
    // The picture's bytes become a record of the piece, and what AddRecord returns is written into
    // the display's specific data at 4, which ties the Shown icon to its picture.
    b.SetSpecificU16(shown, 4, b.AddRecord(52, q7test::Bytes(bytes.begin(), bytes.end())));
    const uint16_t film = b.Movie(root, "Film");
    // Property 33 is what sets Film apart from "Bare movie", which is added without it.
    // GetMovieInstance is expected to answer for the first and give 0 for the second.
    b.SetProp(film, 33, q7test::Bytes(12, 0));
    b.Add(film, kNodeCalc, "Attached");
    b.Add(root, kNodeSound, "Tune");
    b.Add(root, kNodeVideo, "Disc");
    b.Movie(root, "Bare movie");
    const uint16_t question = b.Interaction(root, "Question");
    b.BranchedResponse(question, "Answer", 3, 2);
    const uint16_t group = b.MapIcon(root, "Group");
    b.Display(group, "Inner");
    ASSERT_EQ(rig_.Open(), 0);
    // Starts each test with no beeps on record, whatever building and opening the piece or an
    // earlier test left there.
    plat::test::ClearBeeps();
  }

  // Runs text as the Scratch icon's calculation.
  int Run(const std::string& text) { return RunCalcText(rig_.Icon("Scratch"), text); }
  std::string Var(const char* name) { return rig_.Var(name); }
  // The text form of a call's value (an empty text is "", the integer 0 "0").
  std::string TextOf(const std::string& call) { return q7test::EvalCalcExpression(rig_.Icon("Scratch"), call); }
  uint32_t Icon(const char* title) { return rig_.Icon(title); }
  std::string Id(const char* title) { return std::to_string(Icon(title)); }

  // Kernel requests are seen and then handed to the engine.
  void RecordRequests() {
    // The real entry has to be saved before the hook goes in. Calling this twice in one test would
    // save the hook itself as realPost, and the first request would then call it without end. The
    // hook stores a copy of the request, so the test can read it after the poster's own is gone.
    g_seen.realPost = Engine().PostKernelRequest;
    Engine().PostKernelRequest = [](const KernelRequest* r) {
      g_seen.requests.push_back(*r);
      g_seen.realPost(r);
    };
  }

  EngineRig rig_;
  uint16_t scratch_ = 0;
};

// ---- Beep.

using Tones = std::vector<std::pair<plat::DWORD, plat::DWORD>>;

TEST_F(GeneralFunctions, BeepKindsTonesAndTheDefault) {
  struct Case {
    const char* call;
    std::vector<plat::UINT> beeps;
    Tones tones;
  };
  // One argument chooses a kind of beep, two give a frequency and a length. Kinds 6 and 0 fall
  // back to the same default as a call with no argument. Lengths are held between 0 and 5000:
  // 60000 becomes 5000 and -5 becomes 0. Each row names both lists, so a tone that also beeps, or
  // a beep that also sounds a tone, fails.
  const Case cases[] = {
      {"Beep(1)", {64}, {}},
      {"Beep(2)", {48}, {}},
      {"Beep(3)", {16}, {}},
      {"Beep(4)", {32}, {}},
      {"Beep(5)", {0}, {}},
      {"Beep(6)", {0xFFFFFFFFu}, {}},
      {"Beep(0)", {0xFFFFFFFFu}, {}},
      {"Beep()", {0xFFFFFFFFu}, {}},
      {"Beep(440, 200)", {}, {{440, 200}}},
      // The tone never holds the program for longer than five seconds.
      {"Beep(880, 60000)", {}, {{880, 5000}}},
      {"Beep(880, -5)", {}, {{880, 0}}},
      // A frequency the system refuses sounds the default beep instead.
      {"Beep(20, 100)", {0xFFFFFFFFu}, {}},
  };
  int stops = 0;
  // The hook cannot capture the local counter, so it goes through this static pointer. It is
  // assigned in a statement of its own, not by an initializer, because an initializer would run
  // once and leave a stale address if the test were repeated.
  static int* s_stops;
  s_stops = &stops;
  // Adds 1 for a stop whose argument is 1 and 0 for other values, so the count of 1 expected below
  // also checks how the stop was asked for.
  Engine().StopSound = [](int32_t forced) { *s_stops += forced == 1; };
  for (const Case& c : cases) {
    plat::test::ClearBeeps();
    // Taken after the clearing and before the call. The comparison starts at this position, so it
    // sees just the tones this call added.
    const size_t tonesBefore = plat::test::Tones().size();
    stops = 0;
    EXPECT_EQ(Run(c.call), 0) << c.call;
    EXPECT_EQ(plat::test::Beeps(), c.beeps) << c.call;
    const Tones& all = plat::test::Tones();
    EXPECT_EQ(Tones(all.begin() + static_cast<long>(tonesBefore), all.end()), c.tones) << c.call;
    EXPECT_EQ(stops, 1) << c.call << ": the playing sound is stopped first";
  }
}

// ---- Jumps.

TEST_F(GeneralFunctions, GoToPostsTheJumpAndStopsTheCalculation) {
  RecordRequests();
  // The carriage return separates two statements of one calculation. r starts at 0 and would
  // become 5 if the calculation went on after the jump.
  Run("GoTo(" + Id("Target") + ")\rr := 5");
  EXPECT_EQ(Var("r"), "0") << "the calculation ends with the jump";
  ASSERT_EQ(g_seen.requests.size(), 1u);
  EXPECT_EQ(g_seen.requests[0].kind, kKernelRequestGoTo);
  EXPECT_EQ(g_seen.requests[0].argument, Icon("Target"));
}

TEST_F(GeneralFunctions, GoToRefusesTheContextIconSystemNodesAndIconsThatAreNot) {
  RecordRequests();
  // Makes Scratch the icon that the calculation runs for, which is what turns the first entry of
  // the list into a jump to itself. An id is the file number times 65536 plus the node number, so
  // 65537 is node 1 of file 1, and 5 * 65536 + 8 is node 8 of file 5.
  Engine().ContextIcon = Icon("Scratch");
  const std::string refused[] = {
      "GoTo(" + Id("Scratch") + ")",  // the icon running the calculation
      "GoTo(65537)",               // node 1, a system node
      "GoTo(65542)",               // node 6
      "GoTo(65536 + 4000)",        // past the piece's nodes
      "GoTo(5 * 65536 + 8)",       // a file that is not open
      "GoTo(0)",
  };
  // Each refused jump is followed by an increment. r keeps its value from one run to the next, so
  // the six entries bring it to 6, and a refusal that ended its calculation would leave it lower.
  for (const std::string& call : refused) {
    EXPECT_EQ(Run(call + "\rr := r + 1"), 0) << call;
  }
  EXPECT_EQ(Var("r"), "6") << "each calculation ran to its end";
  EXPECT_TRUE(g_seen.requests.empty());
  // Asks the kernel itself as well, since the recorded list would not show a request that was left
  // pending by some other way than the hooked entry.
  EXPECT_EQ(KernelRequestPending(), 0);
}

TEST_F(GeneralFunctions, RestartPostsTheRestartAndEndsTheDisc) {
  RecordRequests();
  static int ends;
  ends = 0;
  // The comma operator makes this add 1 when the icon is 0 and then return 0. A call that named a
  // particular icon would not be counted, so the 1 expected below stands for ending the disc as a
  // whole.
  Modules().DvdEnd = [](uint32_t icon) -> int32_t { return ends += icon == 0, 0; };
  Run("Restart()\rr := 5");
  EXPECT_EQ(Var("r"), "0") << "the calculation ends with the restart";
  ASSERT_EQ(g_seen.requests.size(), 1u);
  EXPECT_EQ(g_seen.requests[0].kind, kKernelRequestRestart);
  EXPECT_EQ(ends, 1);
}

// A piece whose Calc jumps over the next icon runs on at the target.
TEST(GoToOnTheFlowline, TheKernelJumpsAfterTheCalculation) {
  EngineRig rig;
  for (const char* v : {"s", "t"}) rig.Variable(v);
  const uint16_t root = rig.Builder().Root(kNodeMap);
  const uint16_t jump = rig.CalcIcon(root, "Jump", "s := 0");
  rig.CalcIcon(root, "Skipped", "s := 1");
  const uint16_t target = rig.CalcIcon(root, "Target", "t := 1");
  // Jump gets a plain calculation at first because Target has no node number until it has been
  // added. Its compiled property is then replaced by the GoTo, and this has to happen before Open.
  rig.CompiledProperty(jump, 1001, "GoTo(" + std::to_string(MakeNodeId(EngineRig::kFile, target)) + ")");
  ASSERT_EQ(rig.Open(), 0);
  // Runs the kernel until it reports the end of the piece. "Skipped" would have set s to 1 on the
  // way, and t becomes 1 once Target has run, so the two variables together show where the flow
  // went.
  ASSERT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; }));
  EXPECT_EQ(rig.Var("s"), "0");
  EXPECT_EQ(rig.Var("t"), "1");
}

// ---- The presentation window.

class WindowGeometry : public GeneralFunctions {
 protected:
  // The base set-up comes first because the services replaced here belong to the rig it opens. The
  // three shell entries are pointed at the global functions, so these tests measure a real framed
  // window instead of recording calls.
  void SetUp() override {
    GeneralFunctions::SetUp();
    window_ = q7test::MakePlainWindow("Q7FramedPresentation", plat::WS_OVERLAPPEDWINDOW | plat::WS_VISIBLE, 100, 80,
                                      400, 300);
    ASSERT_NE(window_, 0u);
    Display().PresentationWindowHandle = window_;
    Shell().GetWindowFrameMargins = ::GetWindowFrameMargins;
    Shell().MoveWindowTo = ::MoveWindowTo;
    Shell().SizeWindowTo = ::SizeWindowTo;
  }
  // GetClientRect gives a rectangle whose left and top are 0. MapWindowPoints then moves it to
  // screen coordinates, treating the RECT as two points: left and top, then right and bottom.
  // Window handle 0 as the destination stands for the screen.
  plat::RECT ClientOnScreen() {
    plat::RECT r{};
    plat::GetClientRect(window_, &r);
    plat::MapWindowPoints(window_, 0, reinterpret_cast<plat::POINT*>(&r), 2);
    return r;
  }
  plat::HWND window_ = 0;
};

TEST_F(WindowGeometry, MoveWindowPlacesTheClientAreaAndResizeWindowSizesIt) {
  plat::RECT outer{}, client = ClientOnScreen();
  plat::GetWindowRect(window_, &outer);
  // Without a frame the client area and the whole window would start at the same place, and the
  // checks below could not tell whether the frame was allowed for.
  ASSERT_GT(client.top - outer.top, 0) << "the window has a frame";
  Run("MoveWindow(0, 0)");
  client = ClientOnScreen();
  EXPECT_EQ(client.left, 0);
  EXPECT_EQ(client.top, 0);
  // The two numbers differ so that exchanged arguments would show. The earlier call with 0 and 0
  // could not reveal that.
  Run("MoveWindow(50, 120)");  // top, left
  client = ClientOnScreen();
  EXPECT_EQ(client.left, 120);
  EXPECT_EQ(client.top, 50);
  Run("ResizeWindow(320, 240)");
  client = ClientOnScreen();
  EXPECT_EQ(client.right - client.left, 320);
  EXPECT_EQ(client.bottom - client.top, 240);
  EXPECT_EQ(client.left, 120) << "the position is kept";
  // With the handle cleared the call must do nothing. The window itself still exists, so its left
  // edge can be read and must still be 120, not 10.
  Display().PresentationWindowHandle = 0;
  Run("MoveWindow(10, 10)");
  EXPECT_EQ(ClientOnScreen().left, 120) << "nothing without a presentation window";
}

// The menu bar's height is not part of the top margin; it is added to the height unless the piece's
// menu-bar option lets the menu take it from the client area.
TEST_F(WindowGeometry, ResizeWindowCountsTheMenuBarByThePiecesOption) {
  struct Case {
    int32_t menuShown;
    uint32_t option;
    int32_t height;
  };
  // The width is 300 plus the side margins 3 and 5, so 308 in each case. Without a menu the height
  // is 200 + 30 + 4 = 234. With one, its 20 is taken out of the top margin of 30, leaving 10.
  // Option 0 then adds the 20 back for 234 again, and option 1 leaves it out for 214.
  const Case cases[] = {{0, 0, 200 + 30 + 4}, {1, 0, 200 + 10 + 4 + 20}, {1, 1, 200 + 10 + 4}};
  Shell().GetWindowFrameMargins = [](plat::HWND, int32_t* m) {
    m[0] = 3, m[1] = 30, m[2] = 5, m[3] = 4;
  };
  Shell().MenuBarHeight = []() -> int32_t { return 20; };
  Shell().IsMenuBarShown = []() -> int32_t { return g_seen.menuShown; };
  Shell().SizeWindowTo = [](plat::HWND w, int32_t width, int32_t height) { g_seen.sizes.push_back({w, {width, height}}); };
  for (const Case& c : cases) {
    g_seen.sizes.clear();
    g_seen.menuShown = c.menuShown;
    NodeSetAttr(MakeNodeId(EngineRig::kFile, 1), 0x2010640, c.option);
    // Reads the option back first, so that a wrong height below points to ResizeWindow and not to
    // an attribute that was never stored.
    ASSERT_EQ(NodeGetAttr(MakeNodeId(EngineRig::kFile, 1), 0x2010640), c.option);
    Run("ResizeWindow(300, 200)");
    ASSERT_EQ(g_seen.sizes.size(), 1u);
    EXPECT_EQ(g_seen.sizes[0].first, window_);
    EXPECT_EQ(g_seen.sizes[0].second.cx, 308);
    EXPECT_EQ(g_seen.sizes[0].second.cy, c.height) << c.menuShown << " " << c.option;
  }
}

// ---- WaitMouseUp: sleeps on the layer's input wait and ends on the release or when the window goes away.

class MouseUp : public GeneralFunctions {
 protected:
  // Leaves the left button held over the active window. The last check matters: if the button did
  // not count as held, WaitMouseUp would return at once, and the tests would pass without any
  // waiting.
  void SetUp() override {
    GeneralFunctions::SetUp();
    plat::SetActiveWindow(rig_.window());
    plat::test::MouseMove(20, 20);
    plat::test::MouseButton(plat::VK_LBUTTON, true);
    ASSERT_EQ(Shell().MouseStillDown(), 1);
  }
  // The handler is set for the whole process and uses the statics of the test that installed it,
  // so it must be taken out before another test waits for input.
  void TearDown() override { plat::test::SetIdleHandler(nullptr); }
};

TEST_F(MouseUp, EndsOnTheReleaseAndLeavesItQueued) {
  static int idles;
  idles = 0;
  // Nothing comes for three waits, then the release: each empty wait sleeps its recheck time.
  plat::test::SetIdleHandler([] {
    // The result tells the wait whether something has arrived. The first three calls return false,
    // and the fourth puts the release into the queue and returns true, which is why exactly 4
    // idles are expected.
    if (++idles < 4) return false;
    plat::test::MouseButton(plat::VK_LBUTTON, false);
    return true;
  });
  const plat::DWORD before = plat::GetTickCount();
  EXPECT_EQ(Run("WaitMouseUp()\rr := 1"), 0);
  EXPECT_EQ(Var("r"), "1");
  EXPECT_EQ(idles, 4);
  // Three empty waits must take at least three recheck times. A loop that polled without sleeping
  // would reach the fourth idle much sooner.
  EXPECT_GE(plat::GetTickCount() - before, 3 * kMouseUpRecheckMs) << "the wait slept instead of spinning";
  plat::MSG m;
  EXPECT_TRUE(plat::PeekMessageA(&m, 0, plat::WM_LBUTTONUP, plat::WM_LBUTTONUP, plat::PM_NOREMOVE))
      << "the release is still there for the presentation window";
}

TEST_F(MouseUp, EndsWhenTheWindowClosesOrIsDeactivated) {
  // A close on its way.
  static bool done;
  done = false;
  plat::test::SetIdleHandler([] {
    if (done) return false;
    done = true;
    plat::PostMessageA(Display().PresentationWindowHandle, plat::WM_CLOSE, 0, 0);
    return true;
  });
  EXPECT_EQ(Run("WaitMouseUp()\rr := 1"), 0);
  EXPECT_EQ(Var("r"), "1");
  plat::MSG m;
  // The wait ended without taking the close out of the queue. It has to be removed here, or the
  // second half would end on this old message and not on the window being destroyed.
  while (plat::PeekMessageA(&m, 0, plat::WM_CLOSE, plat::WM_CLOSE, plat::PM_REMOVE)) {
  }
  // The window destroyed while the button is held.
  done = false;
  plat::test::SetIdleHandler([] {
    if (done) return false;
    done = true;
    // The button has not been released since SetUp, so the loss of the window is what must end
    // this wait.
    plat::DestroyWindow(Display().PresentationWindowHandle);
    return true;
  });
  EXPECT_EQ(Run("WaitMouseUp()\rr := 2"), 0);
  EXPECT_EQ(Var("r"), "2");
}

TEST_F(MouseUp, EndsWhenAnotherWindowIsActivated) {
  static plat::HWND other;
  other = q7test::MakePlainWindow("Q7OtherWindow", plat::WS_POPUP);
  // Making the popup must not have activated it already. If it had, the wait would end before the
  // handler ran, and the change of activation during the wait would go untested.
  ASSERT_EQ(plat::GetActiveWindow(), rig_.window());
  static bool done;
  done = false;
  plat::test::SetIdleHandler([] {
    if (done) return false;
    done = true;
    plat::SetActiveWindow(other);
    return true;
  });
  EXPECT_EQ(Run("WaitMouseUp()\rr := 3"), 0);
  EXPECT_EQ(Var("r"), "3");
}

// ---- Bars, variables, the signature.

TEST_F(GeneralFunctions, MenuAndTaskBarsAndScrollBars) {
  static std::vector<std::vector<int32_t>> menus;
  menus.clear();
  Engine().SetMenuBarState = [](int32_t shown, int32_t option, int32_t only) { menus.push_back({shown, option, only}); };
  NodeSetAttr(MakeNodeId(EngineRig::kFile, 1), 0x2010640, 1);
  Run("ShowMenuBar(5)\rShowMenuBar(0)");
  // The hook gets the shown state first and the piece's menu-bar option second. ShowMenuBar(5)
  // must arrive as 1, so a non-zero argument is reduced to a flag. The 1 in second place comes
  // from the attribute set above.
  EXPECT_EQ(menus, (std::vector<std::vector<int32_t>>{{1, 1, 0}, {0, 1, 0}}));
  ASSERT_TRUE(plat::IsTaskBarShown());
  Run("ShowTaskBar(0)");
  EXPECT_FALSE(plat::IsTaskBarShown()) << "the state is remembered";
  Run("ShowTaskBar(1)");
  EXPECT_TRUE(plat::IsTaskBarShown());
  static int32_t look;
  look = 0;
  Shell().SetScrollBarLook = [](int32_t l) { look = l; };
  Run("r := OldStyleScrollBars()");
  EXPECT_EQ(Var("r"), "1");
  EXPECT_EQ(look, 1);
}

TEST_F(GeneralFunctions, InitializeResetsTheNamedVariablesOnly) {
  Run("a := 5\rb := 6\rInitialize(a)");
  EXPECT_EQ(Var("a"), "0");
  EXPECT_EQ(Var("b"), "6");
  Run("a := 5\rInitialize(a, b)");
  EXPECT_EQ(Var("a"), "0");
  EXPECT_EQ(Var("b"), "0");
  // Called without names, Initialize resets a although it was not mentioned, and its own value,
  // stored in r, reads as 0.
  Run("a := 5\rb := 5\rr := Initialize()");
  EXPECT_EQ(Var("a"), "0");
  EXPECT_EQ(Var("r"), "0");
}

TEST_F(GeneralFunctions, ApplicationKeepsItsTrailingBlank) {
  // The brackets put the blank between two visible characters. If it were trimmed anywhere on the
  // way, the result would read "[QVX]".
  Run("r := \"[\" ^ Application() ^ \"]\"");
  EXPECT_EQ(Var("r"), "[QVX ]");
}

TEST_F(GeneralFunctions, PressKeyPostsKnownKeysAndFlushKeysEmptiesBothQueues) {
  static std::vector<uint32_t> keys;
  static int flushes;
  keys.clear();
  flushes = 0;
  Engine().PostKeyCode = [](uint32_t code) { keys.push_back(code); };
  Engine().FlushInputQueue = [] { ++flushes; };
  // Three presses give two posted codes: the unknown name in the middle is dropped without ending
  // the calculation, and the "a" after it still arrives as its character code.
  Run("PressKey(\"Enter\")\rPressKey(\"NoSuchKeyName\")\rPressKey(\"a\")");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_NE(keys[0], 0u);
  EXPECT_EQ(keys[1], static_cast<uint32_t>('a'));
  // The window needs the focus for the key press to be queued to it. The user message posted
  // beside the key is a witness: it must survive, which shows that FlushKeys removes the key
  // messages and does not empty the whole queue.
  plat::SetFocus(rig_.window());
  plat::test::PressKey('K');
  plat::PostMessageA(rig_.window(), plat::WM_USER + 5, 0, 0);
  Run("FlushKeys()");
  plat::MSG m;
  EXPECT_FALSE(plat::PeekMessageA(&m, 0, plat::WM_KEYFIRST, plat::WM_KEYLAST, plat::PM_NOREMOVE));
  EXPECT_TRUE(plat::PeekMessageA(&m, 0, plat::WM_USER + 5, plat::WM_USER + 5, plat::PM_NOREMOVE)) << "others stay";
  EXPECT_EQ(flushes, 1);
}

// ---- Saving and printing.

TEST_F(GeneralFunctions, SaveRecordsTheLastCallDecidesWhetherSavingRepeats) {
  // Mode 0 lets SaveRecords act. The next test uses mode 1, in which the same call is refused with
  // an alert.
  ScopedTrustMode trusted(0);
  g_seen.realSchedule = Engine().ScheduleTask;
  // Notes the arguments and then schedules for real, so the test can check what was asked for and,
  // through IsTaskScheduled, what the engine did with it.
  Engine().ScheduleTask = [](int32_t task, uint32_t a1, uint32_t a2, uint32_t interval) -> int32_t {
    g_seen.schedules.push_back({static_cast<uint32_t>(task), a1, a2, interval});
    return g_seen.realSchedule(task, a1, a2, interval);
  };
  Run("SaveRecords(5)");
  // The recorded values are the task, its two arguments and the interval. SaveRecords(5) counts
  // minutes: 5 * 60 * 1000 = 300000 milliseconds. The first argument is 1 for the repeating save
  // and 0 for a single one, so the two count as different tasks.
  EXPECT_EQ(g_seen.schedules, (std::vector<std::vector<uint32_t>>{{3, 1, 0, 300000}}));
  EXPECT_EQ(IsTaskScheduled(kTaskPeriodicSave, 1, 0), 1);
  Run("SaveRecords(0)");
  EXPECT_EQ(IsTaskScheduled(kTaskPeriodicSave, 1, 0), 0) << "the periodic save is cancelled";
  EXPECT_EQ(IsTaskScheduled(kTaskPeriodicSave, 0, 0), 1);
  // The single save must be gone from the schedule once it has run, while a repeating one would
  // still be there.
  rig_.PumpUntilQuiet();
  EXPECT_EQ(IsTaskScheduled(kTaskPeriodicSave, 0, 0), 0) << "once";
  Run("SaveRecords()");
  Run("SaveRecords(5)");
  EXPECT_EQ(IsTaskScheduled(kTaskPeriodicSave, 1, 0), 1);
  EXPECT_EQ(g_seen.schedules.back(), (std::vector<uint32_t>{3, 1, 0, 300000}));
  // Counted from the end because earlier calls in this test are in the list too. The entry before
  // the last is the single save asked for by SaveRecords() without an argument, with an interval
  // of 1, and the last is the repeating one that followed it.
  EXPECT_EQ(g_seen.schedules[g_seen.schedules.size() - 2], (std::vector<uint32_t>{3, 0, 0, 1}));
}

TEST_F(GeneralFunctions, SaveRecordsAndPrintScreenAreRefusedWhenNotTrusting) {
  static std::vector<std::string> order;
  order.clear();
  // The comma operator records the step and then returns 1. The result lets the printing go on, so
  // the later steps can appear in the list.
  Shell().PrinterSetup = []() -> int32_t { return order.push_back("setup"), 1; };
  Display().RepaintNow = [] { order.push_back("repaint"); };
  Shell().PrintWindowImage = [](int32_t option) -> int32_t { return order.push_back("print " + std::to_string(option)), 1; };
  {
    ScopedTrustMode untrusted(1);
    Run("SaveRecords(5)\rPrintScreen()");
    // Both calls stand in one calculation, so two alerts in this order also show that the first
    // refusal did not end it.
    ASSERT_EQ(rig_.alerts.size(), 2u);
    EXPECT_NE(rig_.alerts[0].find("SaveRecords"), std::string::npos) << rig_.alerts[0];
    EXPECT_NE(rig_.alerts[1].find("PrintScreen"), std::string::npos) << rig_.alerts[1];
    EXPECT_EQ(IsTaskScheduled(kTaskPeriodicSave, 1, 0), 0);
    EXPECT_TRUE(order.empty());
  }
  ScopedTrustMode trusted(0);
  Run("PrintScreen()");
  EXPECT_EQ(order, (std::vector<std::string>{"setup", "repaint", "print 0"}));
  order.clear();
  // This flag belongs to the engine and not to the test, so it is set back to 0 right after the
  // run and before the check.
  Engine().KernelStoppedFlag = 1;
  Run("PrintScreen()");
  Engine().KernelStoppedFlag = 0;
  EXPECT_TRUE(order.empty()) << "nothing while the engine is stopped";
}

// ---- Media of an icon.

TEST_F(GeneralFunctions, MediaFunctionsGoByTheIconsType) {
  EngineServices& e = Engine();
  e.PlayIconMovie = [](uint32_t i) { Call("movie play " + std::to_string(i & 0xFFFF)); };
  e.PauseIconMovie = [](uint32_t, int32_t p) { Call("movie pause " + std::to_string(p)); };
  e.SeekIconMovie = [](uint32_t, int32_t f) { Call("movie seek " + std::to_string(f)); };
  e.PlayIconSound = [](uint32_t, int32_t byFunction) { Call("sound play " + std::to_string(byFunction)); };
  e.PauseCurrentSound = [](int32_t p) { Call("sound pause " + std::to_string(p)); };
  // Twenty-two samples for each millisecond make the conversion visible: MediaSeek(Tune, 10) must
  // reach the sound seek as 220. The 0 returned reports success.
  e.SoundMsToSamples = [](uint32_t, int32_t ms, int32_t* samples) -> int32_t { return *samples = ms * 22, 0; };
  e.SeekCurrentSound = [](int32_t s) -> int32_t { return Call("sound seek " + std::to_string(s)), 0; };
  ModulesServices& m = Modules();
  m.DvdPlay = []() -> int32_t { return Call("dvd play"), 1; };
  m.DvdPause = []() -> int32_t { return Call("dvd pause"), 1; };
  // MediaSeek names no title, so the range it sets must use the current one. The 3 given here has
  // to come back as the first number of the range, followed by the start of 90 and -1 as the end.
  m.DvdGetCurrentTitle = []() -> int32_t { return 3; };
  m.DvdSetTimeRange = [](int32_t t, int32_t s, int32_t e2) -> int32_t {
    return Call("dvd range " + std::to_string(t) + " " + std::to_string(s) + " " + std::to_string(e2)), 1;
  };
  const std::string film = Id("Film"), tune = Id("Tune"), disc = Id("Disc"), shown = Id("Shown");
  Run("MediaPlay(" + film + ")\rMediaPause(" + film + ", 1)\rMediaSeek(" + film + ", 42)");
  Run("MediaPlay(" + tune + ")\rMediaPause(" + tune + ", 0)\rMediaSeek(" + tune + ", 10)");
  // The disc gets MediaPause with both 0 and 1, yet a single disc pause is expected in the list,
  // so the flag decides whether the disc is told anything.
  Run("MediaPlay(" + disc + ")\rMediaPause(" + disc + ", 0)\rMediaPause(" + disc + ", 1)\rMediaSeek(" + disc + ", 90)");
  // A display, a system node and the id 0 have no media. They must add nothing, so the expected
  // list ends with the disc's range.
  Run("MediaPlay(" + shown + ")\rMediaPlay(65537)\rMediaSeek(0, 5)");
  EXPECT_EQ(g_seen.calls,
            (std::vector<std::string>{"movie play " + std::to_string(Icon("Film") & 0xFFFF), "movie pause 1",
                                      "movie seek 42", "sound play 1", "sound pause 0", "sound seek 220", "dvd play",
                                      "dvd pause", "dvd range 3 90 -1"}));
}

TEST_F(GeneralFunctions, GetMovieInstanceNeedsAHostedMovie) {
  // The answer carries the node number, so a correct result shows that the hook was asked about
  // Film itself. The icons in the loop would also give 700 or more if they reached the hook, so
  // their 0 means they were turned away before it.
  Modules().GetHostedMovieInstance = [](uint32_t icon) -> uint32_t { return 700 + (icon & 0xFFFF); };
  Run("r := GetMovieInstance(" + Id("Film") + ")");
  EXPECT_EQ(Var("r"), std::to_string(700 + (Icon("Film") & 0xFFFF)));
  for (const char* other : {"Bare movie", "Tune", "Scratch"}) {
    Run("r := GetMovieInstance(" + Id(other) + ")");
    EXPECT_EQ(Var("r"), "0") << other;
  }
}

// ---- Displays, focus and externally drawn windows.

TEST_F(GeneralFunctions, OverlappingUnitesEachIconsObjects0And10) {
  Display().GetIconObjectRect = [](uint32_t icon, int32_t sub, plat::RECT* out) -> int32_t {
    // A listed object gives its rectangle and 1. One that is not listed gives 0, which stands for
    // an object that is not on the screen.
    for (auto& [key, r] : g_seen.rects)
      if (key == ((icon & 0xFFFF) << 8 | static_cast<uint32_t>(sub))) return *out = r, 1;
    return 0;
  };
  const uint32_t a = Icon("Shown") & 0xFFFF, b = Icon("Inner") & 0xFFFF;
  struct Case {
    std::vector<std::pair<uint32_t, plat::RECT>> rects;
    const char* overlap;
  };
  // In the first case the rectangles share 5 to 10 both ways. In the second, one ends at 10 where
  // the other begins, and that is no overlap. In the third, the first icon's two objects unite to
  // 0,0,40,40, which meets the second icon's 35,35,50,50 between 35 and 40.
  const Case cases[] = {
      {{{a << 8, {0, 0, 10, 10}}, {b << 8, {5, 5, 20, 20}}}, "1"},
      {{{a << 8, {0, 0, 10, 10}}, {b << 8, {10, 0, 20, 10}}}, "0"},  // touching edges
      // Object 10 of the first icon reaches over to the second.
      {{{a << 8, {0, 0, 10, 10}}, {a << 8 | 10, {30, 30, 40, 40}}, {b << 8 | 10, {35, 35, 50, 50}}}, "1"},
      {{{a << 8, {0, 0, 10, 10}}}, "0"},  // the second icon's displays are all erased
      {{}, "0"},
  };
  for (const Case& c : cases) {
    g_seen.rects = c.rects;
    Run("r := Overlapping(" + Id("Shown") + ", " + Id("Inner") + ")");
    EXPECT_EQ(Var("r"), c.overlap);
  }
}

TEST_F(GeneralFunctions, SetKeyboardFocusTakesTheFirstInteractionMovieOrSpriteUpwards) {
  static std::vector<std::pair<uint32_t, int32_t>> focus;
  focus.clear();
  Display().SetFocusObject = [](uint32_t icon, int32_t sub) { focus.push_back({icon, sub}); };
  Run("SetKeyboardFocus(" + Id("Answer") + ")\rSetKeyboardFocus(" + Id("Attached") + ")\rSetKeyboardFocus(" +
      Id("Inner") + ")\rSetKeyboardFocus(" + Id("Film") + ")");
  // Four calls give three entries. Answer leads up to Question, whose focus goes to object 2, and
  // Attached leads up to Film with object 0. Inner has nothing but maps above it, so it sets no
  // focus. Film is taken as it stands.
  EXPECT_EQ(focus, (std::vector<std::pair<uint32_t, int32_t>>{
                       {Icon("Question"), 2}, {Icon("Film"), 0}, {Icon("Film"), 0}}));
}

// Two externally drawn windows; the second answers for "Clock".
int32_t ExternalWindow(DisplayObject* object, uint16_t message, void* parameter) {
  // The object pointers are just the numbers 1 and 2 made by the FindDisplayObject fake. They are
  // turned back into numbers and must never be followed.
  auto* block = static_cast<DisplayMessageBlock*>(parameter);
  const bool clock = reinterpret_cast<uintptr_t>(object) == 2;
  std::string args;
  // The argument list ends with a null pointer, and the list itself may be null, so both are
  // tested before a text is read.
  for (const char* const* a = block->argumentTexts; a && *a; ++a) args += std::string(" ") + *a;
  Call(std::to_string(reinterpret_cast<uintptr_t>(object)) + " " + std::to_string(message) + " " +
       block->windowName + args);
  // Returning 0 passes the message on to the next window. The name is compared without regard to
  // case, so "CLOCK" and "Clock" both find the window.
  if (!clock || plat::lstrcmpiA(block->windowName, "clock") != 0) return 0;
  // A result is filled in for the get message alone. The set message is answered without one, and
  // the r expected for it is 0.
  if (message == kDisplayMsgGetProperty) block->result = NewTextResult("12:00", 5);
  return 1;
}

TEST_F(GeneralFunctions, ExternalWindowsHearTheirMessagesUntilOneAnswers) {
  Display().FindDisplayObject = [](RecordList*, DisplayFindCallback callback, void* data) -> uint32_t {
    // Offers the windows in order and stops at the first one whose callback is not 0. Window 1
    // declines everything, so in the expected list each message appears for 1 and then for 2.
    for (uintptr_t o = 1; o <= 2; ++o)
      if (callback(reinterpret_cast<DisplayObject*>(o), data)) return static_cast<uint32_t>(o);
    return 0;
  };
  Display().SendDisplayMessage = ExternalWindow;
  Run("r := GetProperty(\"CLOCK\", \"time\")");
  EXPECT_EQ(Var("r"), "12:00");
  Run("r := SetProperty(\"Clock\", \"alarm\", \"7\")\rCloseWindow(\"Other\")");
  EXPECT_EQ(Var("r"), "0");
  EXPECT_EQ(TextOf("GetProperty(\"Nobody\", \"time\")"), "");
  EXPECT_EQ(g_seen.calls, (std::vector<std::string>{"1 55 CLOCK time", "2 55 CLOCK time", "1 54 Clock alarm 7",
                                                    "2 54 Clock alarm 7", "1 56 Other", "2 56 Other",
                                                    "1 55 Nobody time", "2 55 Nobody time"}));
}

// ---- The text of a display's text objects, through the real picture walk and edit records.

class DisplayText : public GeneralFunctions {
 protected:
  // The rig's picture and edit services are replaced with the real ones here. The file's styles
  // are loaded after the base set-up because that is what opens the file, and TearDown frees them
  // again.
  void SetUp() override {
    GeneralFunctions::SetUp();
    InstallPictureWalkServices();
    InstallEditServices();
    ASSERT_EQ(LoadFileStyles(EngineRig::kFile), 0);
  }
  void TearDown() override { FreeFileStyles(EngineRig::kFile); }
};

TEST_F(DisplayText, GetDispTextGivesTheNthTextRecord) {
  const std::string shown = Id("Shown");
  // Numbers count from 1. Past the last text, at 0 and below 0 the answer is the empty text and
  // not an error.
  const std::pair<std::string, std::string> cases[] = {
      {"1", "First text"}, {"2", "Second"}, {"3", ""}, {"0", ""}, {"-1", ""},
  };
  for (const auto& [n, text] : cases) {
    EXPECT_EQ(TextOf("GetDispText(" + shown + ", " + n + ")"), text) << n;
  }
  for (const char* other : {"Scratch", "Film", "Group"}) {
    EXPECT_EQ(TextOf("GetDispText(" + Id(other) + ", 1)"), "") << other;
  }
  EXPECT_EQ(TextOf("GetDispText(65537, 1)"), "");
}

// ---- The helper behind CalcText.

TEST_F(GeneralFunctions, CalcTextComesFromTheScriptOrTheCompiledCalculation) {
  const uint32_t scratch = Icon("Scratch");
  // The icon was built with "r := 0". Running a new text leaves that text as the icon's
  // calculation, and this is what GetCalcText must find.
  Run("r := 1");
  // The handle belongs to the caller: lock it to read the text, unlock it, then free it. Each text
  // fetched in this test goes through these steps before the next is asked for.
  MemHandle text = GetCalcText(scratch);
  ASSERT_NE(text, 0u);
  EXPECT_STREQ(static_cast<const char*>(MemLock(text)), "r := 1");
  MemUnlock(text);
  MemFree(text);
  const char script[] = "a = 1;\r\nb = 2;\nc = 3;";
  // Property 34 holds the script. The size includes the terminating zero, because sizeof counts it
  // for an array.
  NodeSetPropData(scratch, 34, script, sizeof script);
  text = GetCalcText(scratch);
  ASSERT_NE(text, 0u);
  EXPECT_STREQ(static_cast<const char*>(MemLock(text)), "r := 1") << "a Calc icon's script needs its option";
  MemUnlock(text);
  MemFree(text);
  // With this attribute set, the same icon gives its script instead of its calculation, although
  // both are still stored.
  NodeSetAttr(scratch, 0x2020640, 1);
  text = GetCalcText(scratch);
  ASSERT_NE(text, 0u);
  // A CR LF pair shrinks to a CR, while an LF standing alone is left as it is. The script has one
  // of each so that the two cannot be confused.
  EXPECT_STREQ(static_cast<const char*>(MemLock(text)), "a = 1;\rb = 2;\nc = 3;") << "CR LF becomes CR";
  MemUnlock(text);
  MemFree(text);
  // A display has no calculation, so the handle is 0 and there is nothing to free.
  EXPECT_EQ(GetCalcText(Icon("Shown")), 0u);
}

}  // namespace
