// The input queue: what passes the filter and how it is queued (the 400-event bound, the three events of a
// posted key code, double-byte pairs), and how a dispatch hands a key to its takers in order, pushes back
// a key nobody takes and moves the focus with Tab.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/str_w.h"
#include "engine/inputq.h"
#include "engine/kernel.h"
#include "engine/services.h"
#include "engine/triggers.h"
#include "platform/text.h"
#include "tests/support/services_fake.h"

namespace {

// Character and repeat default to 0, so a plain key event needs just its kind and code. In these
// tests kind 0 is a key up, 1 a key down and 2 a character.
InputEvent Ev(uint32_t kind, uint32_t code, uint32_t character = 0, uint32_t repeat = 0) {
  InputEvent e;
  e.kind = kind;
  e.code = code;
  e.character = character;
  e.repeat = repeat;
  return e;
}

// Turns an event into text so that a failed comparison can be read. A character event also shows
// its character: Ev(2, 'x', 'x') gives "2:120/120", while Ev(0, 'x') gives "0:120". The repeat
// field is left out, so comparisons of this text do not check it.
std::string Text(const InputEvent& e) {
  return std::to_string(e.kind) + ":" + std::to_string(e.code) + (e.kind == kInputChar ? "/" + std::to_string(e.character) : "");
}

// Takes events until none is left, so the queue is empty afterwards. It goes through
// TakeInputEvent, which also records the last keys taken.
std::vector<std::string> Drain() {
  std::vector<std::string> out;
  InputEvent e;
  while (TakeInputEvent(&e)) out.push_back(Text(e));
  return out;
}

// InitTextLocale has to follow the change of code page, since the double-byte settings are worked
// out for the page active at that moment.
void UseCodePage(unsigned codePage) {
  plat::test::SetActiveCodePage(codePage);
  InitTextLocale(0, 0);
}

// The queue, the kernel state and the input links are global, so the fixture resets them before
// and after a test; otherwise a key left queued or a replaced link would reach the next one.
class InputQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    CloseInputQueue();
    OpenInputQueue();
    Kernel() = KernelState{};
    InputLink() = InputLinks();
  }
  // Beyond the resets of the set-up, this removes the event observer and puts code page 1252 back.
  // A test that left 932 active would make later tests hold back lead bytes.
  void TearDown() override {
    CloseInputQueue();
    Kernel() = KernelState{};
    InputLink() = InputLinks();
    SetRaisedEventObserver(nullptr);
    UseCodePage(1252);
  }
};

// ---- posting ------------------------------------------------------------------------------------------

struct PostCase {
  const char* name;
  std::vector<InputEvent> posted;
  std::vector<std::string> queued;
  // The answer to the first event posted: 1 when it passed the filter, 0 when it was refused.
  // Answers to later events are not compared.
  int32_t firstAnswer;
};

TEST_F(InputQueue, FilterAndQueueing) {
  const uint32_t A = 'A', F1 = kKeyF1;
  const PostCase cases[] = {
      {"a key up and a character pass as they are", {Ev(0, 'x'), Ev(2, 'x', 'x')}, {"0:120", "2:120/120"}, 1},
      {"a key with no code is refused", {Ev(1, kKeyShift)}, {}, 0},
      {"an unknown kind is refused", {Ev(3, 'x')}, {}, 0},
      {"Caps Lock and bit 0x200000 go", {Ev(1, 'a' | kKeyCapsLock | 0x200000)}, {"1:97"}, 1},
      {"Shift that made the character goes", {Ev(1, A | kKeyShift)}, {"1:65"}, 1},
      {"Shift of a virtual key stays", {Ev(1, F1 | kKeyShift)}, {"1:" + std::to_string(F1 | kKeyShift)}, 1},
      {"Shift beside Ctrl on a letter goes, Ctrl stays", {Ev(1, A | kKeyShift | kKeyCtrl)},
       {"1:" + std::to_string(A | kKeyCtrl)}, 1},
  };
  for (const PostCase& c : cases) {
    FlushInputQueue();
    // Posts answer 0 or 1, so -1 marks that no answer has been kept yet.
    int32_t first = -1;
    for (const InputEvent& e : c.posted) {
      const int32_t r = PostInputEvent(&e);
      if (first < 0) first = r;
    }
    EXPECT_EQ(first, c.firstAnswer) << c.name;
    EXPECT_EQ(Drain(), c.queued) << c.name;
  }
}

// A plain letter queues key down, character and key up. Ctrl with a letter, or a function key,
// makes no character, so two events come out, both with the flag bits still in the code.
TEST_F(InputQueue, PostKeyCodeQueuesKeyCharacterAndEnd) {
  struct Case {
    uint32_t code;
    std::vector<std::string> queued;
  } cases[] = {
      {'a', {"1:97", "2:97/97", "0:97"}},
      {'a' | kKeyCtrl, {"1:" + std::to_string('a' | kKeyCtrl), "0:" + std::to_string('a' | kKeyCtrl)}},
      {kKeyF1, {"1:" + std::to_string(kKeyF1), "0:" + std::to_string(kKeyF1)}},
  };
  for (const Case& c : cases) {
    PostKeyCode(c.code);
    EXPECT_EQ(Drain(), c.queued) << c.code;
  }
}

// The codes 1 to 401 double as sequence numbers. The last post finds 400 events queued and is
// dropped but still answers 1, so a caller cannot learn of the loss from the answer. Taking then
// yields 1 to 400 in order, and one more take fails.
TEST_F(InputQueue, The401stEventIsLostAndTheFirst400KeepTheirOrder) {
  for (uint32_t i = 1; i <= 401; ++i) {
    const InputEvent e = Ev(1, i);
    EXPECT_EQ(PostInputEvent(&e), 1) << "a full queue still answers that the event passed the filter";
  }
  EXPECT_EQ(InputQueueCount(), 400);
  InputEvent e;
  for (uint32_t i = 1; i <= 400; ++i) {
    ASSERT_TRUE(TakeInputEvent(&e));
    ASSERT_EQ(e.code, i);
  }
  EXPECT_FALSE(TakeInputEvent(&e));
}

TEST_F(InputQueue, DoubleBytePairs) {
  UseCodePage(932);
  ASSERT_NE(DoubleByteFlag, 0u);
  const uint32_t kanaKey = 0x10041;  // the key that made the pair
  // The pair is 0x82 * 256 + 0xA0 = 33440, and its bytes are 130 and 160. In the first case the
  // trail byte releases four events at once: key down 33440, characters 130 and 160, key up 33440.
  // The original key down was queued before them and stays in front.
  const uint32_t pair = 0x82A0;      // hiragana a, lead byte high
  struct Case {
    const char* name;
    std::vector<InputEvent> posted;
    std::vector<std::string> queued;
  } cases[] = {
      {"a lead byte waits for its trail byte; the key is queued again with the character's code and ended",
       {Ev(1, kanaKey), Ev(2, 0x82, 0x82), Ev(2, 0xA0, 0xA0)},
       {"1:" + std::to_string(kanaKey), "1:" + std::to_string(pair), "2:130/130", "2:160/160",
        "0:" + std::to_string(pair)}},
      {"a key that already names the pair is not queued again",
       {Ev(1, pair), Ev(2, 0x82, 0x82), Ev(2, 0xA0, 0xA0)},
       {"1:" + std::to_string(pair), "2:130/130", "2:160/160"}},
      {"a single-byte character is queued at once", {Ev(2, 'k', 'k')}, {"2:107/107"}},
      {"a lead byte alone is held back", {Ev(2, 0x82, 0x82)}, {}},
  };
  for (const Case& c : cases) {
    // The result depends on the key and lead byte posted before, so each case starts from a newly
    // opened queue.
    CloseInputQueue();
    OpenInputQueue();
    for (const InputEvent& e : c.posted) PostInputEvent(&e);
    EXPECT_EQ(Drain(), c.queued) << c.name;
  }
}

// The keys are remembered when they are taken, not when they are posted, so the queue is drained
// although its content is not compared. The modifier key down lies between the two letters and
// must not push 'a' out of the previous place.
TEST_F(InputQueue, TakingRemembersTheLastTwoKeysButNotModifiers) {
  PostKeyCode('a');
  const InputEvent shift = Ev(1, 0x10010);
  PostInputEvent(&shift);
  PostKeyCode('b');
  Drain();
  EXPECT_EQ(LastTakenKeyCode(), uint32_t{'b'});
  EXPECT_EQ(PreviousTakenKeyCode(), uint32_t{'a'});
}

// ---- dispatch -----------------------------------------------------------------------------------------

std::vector<std::string> g_events;
// Events raised with now equal to 0 get the suffix " later", so an expected text without it also
// checks that the event was raised at once.
void Observe(int32_t code, uint32_t argument, int32_t now) {
  g_events.push_back(std::to_string(code) + ":" + std::to_string(argument) + (now ? "" : " later"));
}

// Two letters make six events. The refused 'a' returns to the front, so the count stays six, and
// the queue reports nothing ready until the step state changes. After the second dispatch takes
// the key down, the front is the character of 'a'; a second "1:97" there would mean the push back
// had copied the key.
TEST_F(InputQueue, AKeyNobodyTakesGoesBackToTheFrontAndWaits) {
  Kernel().stepState = kStepDone;
  PostKeyCode('a');
  PostKeyCode('b');
  EXPECT_EQ(DispatchInputEvents(), 0);
  EXPECT_EQ(InputQueueCount(), 6);
  EXPECT_EQ(InputQueueReady(), 0) << "nothing changed that could take it";
  Kernel().stepState = kStepEnd;
  EXPECT_EQ(InputQueueReady(), 1);
  EXPECT_EQ(DispatchInputEvents(), 1) << "the kernel at the end takes every key";
  InputEvent e;
  ASSERT_TRUE(TakeInputEvent(&e));
  EXPECT_EQ(Text(e), "2:97/97") << "the refused key was not duplicated";
}

TEST_F(InputQueue, NothingIsDispatchedWhileTheKernelIsBusy) {
  for (uint32_t state : {kStepPaused, kStepRunning, kStepNestedWait}) {
    Kernel().stepState = state;
    PostKeyCode('a');
    EXPECT_EQ(DispatchInputEvents(), 0) << state;
    EXPECT_EQ(InputQueueCount(), 3) << state;
    // Without the flush the next state would start with three events already queued and the count
    // of 3 would fail.
    FlushInputQueue();
  }
}

TEST_F(InputQueue, TakenKeysRaiseEvents8And9OnlyWithoutRepeat) {
  Kernel().stepState = kStepEnd;
  SetRaisedEventObserver(Observe);
  g_events.clear();
  const InputEvent key = Ev(1, 'a'), repeated = Ev(1, 'b', 0, 1), up = Ev(0, kKeyF1), upChar = Ev(0, 'c');
  // Events are posted and dispatched one by one. Key down 'a' raises 8 and 9, the repeated 'b'
  // raises nothing, and the key up of F1 raises 8 with its code masked by 0x1FFFF. The key up of
  // the letter 'c' raises nothing.
  for (const InputEvent* e : {&key, &repeated, &up, &upChar}) {
    PostInputEvent(e);
    DispatchInputEvents();
  }
  EXPECT_EQ(g_events, (std::vector<std::string>{"8:97", "9:97", "8:" + std::to_string(kKeyF1 & 0x1FFFF)}));
}

TEST_F(InputQueue, ReturnGoesToTheDefaultButtonFirst) {
  // The links are plain function pointers, so their lambdas cannot capture and the counters are
  // static. They are zeroed by hand because a static keeps its value if the test runs again in one
  // process.
  static int pressed = 0, focusAsked = 0;
  pressed = focusAsked = 0;
  InputLink().ButtonPressedEvent = []() -> int32_t { return ++pressed; };
  ScopedServices<DisplayServices> display(Display());
  // A focus object is supplied on purpose: it could be asked about the key, so a count of zero
  // shows that the button came first.
  display->GetFocusObject = [](IconObjectRef* out) { *out = {0x10005, 2}; };
  display->SendKeyToObject = [](uint32_t, int32_t, uint16_t, const void*) -> int32_t { return ++focusAsked, 0; };
  PostKeyCode(13);
  EXPECT_EQ(DispatchInputEvents(), 1);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(focusAsked, 0) << "a pressed button ends the dispatch";
}

// HandleKeyInput is called directly, without the queue. The command is cleared before each call so
// that the number from the previous letter cannot pass for a new one.
TEST_F(InputQueue, CtrlQQuitsThroughMenuCommand30001) {
  static uint32_t command = 0;
  ScopedServices<EngineServices> engine(Engine());
  engine->HandleMenuCommand = [](uint32_t c) -> int32_t { return command = c, 1; };
  for (uint32_t q : {uint32_t{'Q'}, uint32_t{'q'}}) {
    command = 0;
    EXPECT_EQ(HandleKeyInput(q | kKeyCtrl, 0), 1);
    EXPECT_EQ(command, 30001u);
  }
  command = 0;
  EXPECT_EQ(HandleKeyInput('q', 0), 0) << "without Ctrl nobody takes it here";
  EXPECT_EQ(command, 0u);
}

// The second argument is the answer the focus object gave, and a nonzero value counts as the key
// being taken. With 0, 'z' is refused until the wait-for-key link answers nonzero.
TEST_F(InputQueue, TheFocusAnswerAndAPauseBeforeExitTakeKeys) {
  EXPECT_EQ(HandleKeyInput('z', 1), 1) << "the focus object took it";
  EXPECT_EQ(HandleKeyInput('z', 0), 0);
  static int waited = 0;
  InputLink().WaitForKeyRequest = [](uint32_t) -> int32_t { return ++waited; };
  EXPECT_EQ(HandleKeyInput('z', 0), 1) << "a wait-for-key request";
}

// Tab over a display list of four live objects; object 3 refuses the focus.
struct FakeList {
  std::vector<IconObjectRef> objects{{0x10001, 0}, {0x10002, 0}, {0x10003, 0}, {0x10004, 0}};
  IconObjectRef focus{0, 0};
};
FakeList g_list;

// Replaces the display services with functions over g_list, which is global because these lambdas
// cannot capture.
class TabFocus : public InputQueue {
 protected:
  void SetUp() override {
    InputQueue::SetUp();
    g_list = FakeList{};
    display_->GetFocusObject = [](IconObjectRef* out) { *out = g_list.focus; };
    display_->TakeFocusObject = [](uint32_t icon, int32_t sub) -> int32_t {
      if (icon == 0x10003) return 0;
      g_list.focus = {icon, sub};
      return 1;
    };
    // Walks the list forwards or backwards and stops as soon as the callback returns 0. With four
    // objects the reverse walk starts at index 4 - 1 - 0 = 3.
    display_->ForEachLiveIconObject = [](int32_t reverse, int32_t (*cb)(uint32_t, int32_t, void*), void* ctx) {
      const auto& o = g_list.objects;
      for (size_t i = 0; i < o.size(); ++i) {
        const IconObjectRef& r = reverse ? o[o.size() - 1 - i] : o[i];
        if (!cb(r.icon, r.subId, ctx)) return;
      }
    };
  }
  ScopedServices<DisplayServices> display_{Display()};
};

TEST_F(TabFocus, MovesAlongTheListSkippingRefusalsAndWraps) {
  struct Case {
    uint32_t from;
    uint32_t key;
    uint32_t to;
    int32_t moved;
  } cases[] = {
      {0x10001, 9, 0x10002, 1},
      {0x10002, 9, 0x10004, 1},               // 3 refuses
      {0x10004, 9, 0x10001, 1},               // wraps to the start
      {0x10002, 9 | kKeyShift, 0x10001, 1},   // backwards
      {0x10001, 9 | kKeyShift, 0x10004, 1},   // backwards, wrapping to the end
      {0x10004, 9 | kKeyShift, 0x10002, 1},   // 3 refuses on the way back too
      {0x10001, 'a', 0x10001, 0},             // only Tab
      {0, 9, 0, 0},                           // no focus: Tab moves nothing
  };
  // The focus is set anew for each row, so rows do not depend on each other. Shift+Tab from object
  // 4 meets 3, which refuses, and then 2, which accepts.
  for (const Case& c : cases) {
    g_list.focus = {c.from, 0};
    EXPECT_EQ(TabToNextObject(c.key), c.moved) << std::hex << c.from << " " << c.key;
    EXPECT_EQ(g_list.focus.icon, c.to) << std::hex << c.from << " " << c.key;
  }
}

TEST_F(TabFocus, OnlyASpriteIconsObjectKeepsTab) {
  InputLink().SpriteKeepsTab = [](uint32_t, int32_t) -> int32_t { return 1; };
  g_list.focus = {0x10001, 0};
  TabToNextObject(9);
  EXPECT_EQ(g_list.focus.icon, 0x10002u) << "only a Sprite icon's object keeps it; these are not sprites";
}

TEST_F(TabFocus, KeysReachTheFocusObjectAsMessages61To64) {
  static std::vector<std::string> seen;
  seen.clear();
  display_->SendKeyToObject = [](uint32_t icon, int32_t, uint16_t message, const void* event) -> int32_t {
    const auto* e = static_cast<const InputEvent*>(event);
    seen.push_back(std::to_string(icon & 0xFFFF) + " " + std::to_string(message) + " " + std::to_string(e->code));
    return 1;
  };
  g_list.focus = {0x10002, 0};
  Kernel().stepState = kStepEnd;
  PostKeyCode(kKeyF1 | kKeyShift);
  // Dispatches until nothing more is taken. The key makes no character, so the object sees two
  // messages: 61 for the key down with the full code, and 63 for the key up with the code cut by
  // 0x1FFFF.
  while (DispatchInputEvents()) {
  }
  const std::string f1 = std::to_string(kKeyF1 | kKeyShift), f1Low = std::to_string((kKeyF1 | kKeyShift) & 0x1FFFF);
  EXPECT_EQ(seen, (std::vector<std::string>{"2 61 " + f1, "2 63 " + f1Low}));
}

}  // namespace
