// The authoring-window link: the switch reader, the start and end notices, the request block as it is
// packed, and the answer, which is taken only from the target, only while a request waits, and only when
// every count, offset and terminator in it holds.
#include "shell/target_w.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/messag_w.h"
#include "engine/services.h"
#include "expr/eval.h"
#include "expr/listlit.h"
#include "expr/listref.h"
#include "expr/symdict.h"
#include "platform/dialog.h"
#include "platform/message.h"
#include "platform/resource.h"
#include "platform/window.h"
#include "shell/services.h"
#include "shell/winlist_w.h"
#include "tests/support/services_fake.h"

namespace {

// Symbols and objects exist for every case.
struct ValuesUp : ::testing::Environment {
  void SetUp() override {
    InitSymbolDictionary();
    InitObjectTables();
  }
};
// The initializer runs before main, so the environment is registered before any test starts. The
// test framework owns the object from then on; it must not be deleted here.
const auto* const g_values_up = ::testing::AddGlobalTestEnvironment(new ValuesUp);

TEST(WizardSwitches, AreReadFromAnUpperCasedCopyCutAtTenCharacters) {
  struct Case {
    const char* line;
    plat::HWND window;
    int32_t icon;
  } cases[] = {
      {"-TARGETWINDOW 65552 -TARGETICON 7 piece.q7r", 65552, 7},
      {"piece.q7r -targeticon 12 -targetwindow\t99", 99, 12},
      {"-TARGETICON 123456789012345", 0, 1234567890},
      {"piece.q7r", 0, 0},
      {"-TARGETICON", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    // The table is put back after every line, so a window or icon number read from one row cannot
    // pass for the result of the next.
    ScopedServices<ShellServices> shell{Shell()};
    // Set beforehand so that the 0 checked below must have been written by the parser.
    Shell().CommandMode = 1;
    EXPECT_EQ(ParseWizardCommandLine(c.line), 1);
    EXPECT_EQ(Shell().TargetWindow, c.window) << c.line;
    EXPECT_EQ(Shell().TargetIcon, c.icon) << c.line;
    EXPECT_EQ(Shell().CommandMode, 0) << "no command mode is read";
  }
  ScopedServices<ShellServices> shell{Shell()};
  EXPECT_EQ(ParseWizardCommandLine(nullptr), 1);
  EXPECT_EQ(Shell().TargetIcon, 0);
}

TEST(WizardSwitches, TheValueStopsAtABlankAndAlwaysEndsTheBuffer) {
  // Five bytes leave room for four characters and the terminator. The fill with 'x' makes a
  // missing terminator show up in the comparison.
  char out[5];
  std::memset(out, 'x', sizeof out);
  GetSwitchValue("-A", "-A   abcdefgh next", out, sizeof out);
  EXPECT_STREQ(out, "abcd");
  GetSwitchValue("-B", "-A 1", out, sizeof out);
  EXPECT_STREQ(out, "");
  GetSwitchValue("-A", "-A", out, sizeof out);
  EXPECT_STREQ(out, "");
  GetSwitchValue("-A", "x-A7 y", out, sizeof out);
  EXPECT_STREQ(out, "7") << "a plain substring search";
}

TEST(TargetReply, MapsToTheAlertsParts) {
  // The combined answers show which bit wins: 6 is 4 + 2 and gives part 1 like 2 alone, 20 is 16 +
  // 4 and gives part 3 like 4 alone, and 24 is 16 + 8 and gives part 4 like 16 alone.
  const std::pair<uint32_t, int32_t> cases[] = {{0, 1}, {2, 1}, {6, 1}, {4, 3}, {20, 3}, {16, 4},
                                                {24, 4}, {8, 2}, {1, 0}, {32, 0}};
  for (const auto& [answer, part] : cases) EXPECT_EQ(MapTargetReply(answer), part) << answer;
}

// ---- Packing and unpacking.

Value Int(int32_t n) {
  Value v;
  SetValueInteger(n, &v);
  return v;
}
// The caller owns the value and has to release it with FreeValue, as a longer text is kept outside
// the value's own bytes.
Value Text(const char* t) {
  Value v;
  ClearValue(&v);
  SetValueText(&v, t);
  return v;
}
// Builds a list from its literal. A literal that does not parse is reported as a failure, but the
// value is still returned and the test goes on.
Value List(const char* literal) {
  Value v;
  ClearValue(&v);
  int32_t start = 0, length = 0;
  EXPECT_EQ(ParseListLiteral(literal, 0, 0, &v, &start, &length), 0) << literal;
  return v;
}
// Copies the text out while it is locked, and unlocks only if the lock gave a pointer. A value
// without text reads as an empty string.
std::string TextOf(const Value& v) {
  const char* t = LockValueText(&v);
  std::string s = t ? t : "";
  if (t) UnlockValueText(&v);
  return s;
}

// A block is a header of six words, then 16-byte values, then the texts. The words are the request
// number (the result in an answer), the block's size, the count of values, and the token three
// times, at offsets 12, 16 and 20.
TEST(TargetRequest, PacksTextsIntoTheTailAndRefusesWhatCannotTravel) {
  std::vector<uint8_t> block;
  ASSERT_EQ(PackTargetRequest(31243, 0, nullptr, 77, &block), 0);
  EXPECT_EQ(block.size(), kTargetHeaderSize + kTargetValueSize) << "no values still leaves room for one";
  EXPECT_EQ(LoadU32LE(block.data() + 4), block.size());
  EXPECT_EQ(LoadU32LE(block.data() + 8), 0u);

  // One value for each way of travelling: as plain bytes, as a text moved to the tail, as a text
  // short enough to stay inside its value, and as an object written out as text.
  Value values[4] = {Int(5), Text("a longer text"), Text("short"), List("[1, 2]")};
  ASSERT_EQ(PackTargetRequest(9, 4, values, 77, &block), 0);
  const size_t tail = kTargetHeaderSize + 4 * kTargetValueSize;
  EXPECT_EQ(LoadU32LE(block.data()), 9u);
  EXPECT_EQ(LoadU32LE(block.data() + 8), 4u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(LoadU32LE(block.data() + 12 + 4 * k), 77u) << "the token, not an address";
  const uint8_t* v = block.data() + kTargetHeaderSize;
  // Value k starts at 16 * k: the integer at 0, the long text at 16, the short one at 32 and the
  // list at 48. Within a value byte 1 is the type, byte 2 the kind of text, and the word at 8 the
  // text's offset from the start of the block.
  EXPECT_EQ(0, std::memcmp(v, values[0].b, 16)) << "an integer travels as it is";
  EXPECT_EQ(v[16 + 1], kValueString);
  EXPECT_EQ(v[16 + 2], kPackedTextKind);
  EXPECT_EQ(LoadU32LE(v + 16 + 8), tail);
  EXPECT_STREQ(reinterpret_cast<const char*>(block.data() + tail), "a longer text");
  EXPECT_EQ(0, std::memcmp(v + 32, values[2].b, 16)) << "a text inside its value stays there";
  EXPECT_EQ(v[48 + 1], kPackedObject);
  const char* listText = reinterpret_cast<const char*>(block.data() + LoadU32LE(v + 48 + 8));
  EXPECT_STREQ(listText, "[1, 2]");
  // Only two of the values use the tail: 13 characters and a terminator, then 6 and a terminator,
  // 21 bytes in all.
  EXPECT_EQ(block.size(), tail + std::strlen("a longer text") + 1 + std::strlen(listText) + 1);
  for (Value& x : values) FreeValue(&x);

  Value symbol;
  SetValueSymbol(InternSymbol("colour", 0), &symbol);
  ASSERT_EQ(PackTargetRequest(9, 1, &symbol, 1, &block), 0);
  // A symbol travels as its name, to be interned again by the receiver. With a single value the
  // tail begins 16 bytes after the header.
  EXPECT_EQ(block[kTargetHeaderSize + 1], kPackedSymbol);
  EXPECT_STREQ(reinterpret_cast<const char*>(block.data() + kTargetHeaderSize + 16), "colour");

  Value reference;
  ClearValue(&reference);
  // Only the type byte is set, which is enough for the packer to refuse the value.
  reference.b[1] = kValueVarRef;
  EXPECT_EQ(PackTargetRequest(9, 1, &reference, 1, &block), kTargetBadType);
}

// An answer block written from the layout: header, the values, then the tail texts.
struct Answer {
  uint32_t result = 0;
  // Written to the header as it stands, whatever number of values was added, so a case can state a
  // count that does not match the block.
  uint32_t count = 3;
  // The same token that the unpacking tests pass as the expected one; TargetProc replaces it with
  // the token of the live request.
  uint32_t token = 5;
  std::vector<std::vector<uint8_t>> values;
  std::string tail;
  int32_t sizeDelta = 0;  // added to the stated size

  // A value whose text lies in the tail at its offset from the block's start (type 0, 19 or 20).
  void TailValue(uint8_t type, const std::string& text, int32_t offsetDelta = 0, bool terminate = true) {
    // The offset assumes that three values will precede the tail, so it is right only once exactly
    // three have been added. In GoodAnswer the first text lies 48 bytes after the header and the
    // second 11 bytes further, past the 10 characters and terminator of the list.
    const size_t at = kTargetHeaderSize + kTargetValueSize * 3 + tail.size();
    std::vector<uint8_t> v(16, 0);
    v[1] = type;
    v[2] = kPackedTextKind;
    // The stated length counts a terminator even when none is written, so leaving it out makes the
    // block contradict itself.
    StoreU32LE(v.data() + 4, static_cast<uint32_t>(text.size() + 1));
    StoreU32LE(v.data() + 8, static_cast<uint32_t>(static_cast<int64_t>(at) + offsetDelta));
    values.push_back(v);
    tail += text;
    if (terminate) tail.push_back('\0');
  }
  void IntValue(int32_t n) {
    Value v = Int(n);
    values.emplace_back(v.b, v.b + 16);
  }
  // Lays the block out in its final order. The header is reserved first and filled in last,
  // because the size is not known until the values and the tail are in place.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b(kTargetHeaderSize, 0);
    for (const auto& v : values) b.insert(b.end(), v.begin(), v.end());
    b.insert(b.end(), tail.begin(), tail.end());
    StoreU32LE(b.data(), result);
    // The sum is taken in 64 bits so that a negative delta works: a delta of minus the whole size
    // states a size of 0.
    StoreU32LE(b.data() + 4, static_cast<uint32_t>(static_cast<int64_t>(b.size()) + sizeDelta));
    StoreU32LE(b.data() + 8, count);
    for (int k = 0; k < 3; ++k) StoreU32LE(b.data() + 12 + 4 * k, token);
    return b;
  }
};

// The sound answer that the refusal cases spoil and that TargetProc sends: result 4, a list, a
// message and an integer, in that order.
Answer GoodAnswer() {
  Answer a;
  a.result = 4;
  a.TailValue(kPackedObject, "[1, \"two\"]");
  a.TailValue(kValueString, "the message");
  a.IntValue(12);
  return a;
}

TEST(TargetAnswer, ASoundAnswerGivesItsThreeValues) {
  const std::vector<uint8_t> bytes = GoodAnswer().Bytes();
  Value answers[3];
  uint32_t result = 0;
  ASSERT_EQ(UnpackTargetAnswer(bytes.data(), bytes.size(), 5, &result, answers), 0);
  EXPECT_EQ(result, 4u);
  EXPECT_EQ(ValueType(&answers[0]), kValueList);
  EXPECT_EQ(TextOf(answers[1]), "the message");
  EXPECT_EQ(ValueInteger(&answers[2]), 12);
  for (Value& v : answers) FreeValue(&v);

  Answer symbol;
  symbol.TailValue(kPackedSymbol, "colour");
  symbol.IntValue(1);
  symbol.IntValue(2);
  const std::vector<uint8_t> b = symbol.Bytes();
  ASSERT_EQ(UnpackTargetAnswer(b.data(), b.size(), 5, &result, answers), 0);
  EXPECT_EQ(ValueType(&answers[0]), kValueSymbol);
  // The name is interned on arrival, so it must give the same id as the symbol of that name made
  // here.
  EXPECT_EQ(ValueRefId(&answers[0]), InternSymbol("colour", 0));
}

TEST(TargetAnswer, AMalformedAnswerIsRefusedWhole) {
  struct Case {
    const char* name;
    Answer answer;
    int32_t expected;
  };
  std::vector<Case> cases;
  // Starts from a sound answer and applies one change, so a refusal can be put down to that
  // change. Changes that need other values assign a new Answer first and fill it again.
  auto add = [&](const char* name, auto change, int32_t expected = kTargetMalformed) {
    Answer a = GoodAnswer();
    change(a);
    cases.push_back({name, a, expected});
  };
  add("two values", [](Answer& a) {
    a = Answer{};
    // The block agrees with itself here; it is refused because an answer has to bring exactly
    // three values.
    a.count = 2;
    a.IntValue(1);
    a.IntValue(2);
  });
  add("a count of 3 with room for two", [](Answer& a) {
    // The count keeps its default of 3, which calls for 48 bytes of values where only 32 follow
    // the header.
    a = Answer{};
    a.IntValue(1);
    a.IntValue(2);
  });
  add("another request's token", [](Answer& a) { a.token = 6; });
  add("a stated size past the bytes", [](Answer& a) { a.sizeDelta = 1; });
  // Takes away the whole length, which leaves a stated size of 0.
  add("a stated size below the header", [](Answer& a) { a.sizeDelta = -static_cast<int32_t>(a.Bytes().size()); });
  add("a text offset inside the values", [](Answer& a) {
    a = Answer{};
    // The text would start at 48 - 8 = 40 bytes into the values, inside the third one, where no
    // text may begin.
    a.TailValue(kValueString, "x", -8);
    a.IntValue(1);
    a.IntValue(2);
  });
  add("a text offset past the end", [](Answer& a) {
    a = Answer{};
    a.TailValue(kValueString, "x", 1000);
    a.IntValue(1);
    a.IntValue(2);
  });
  add("a text without its terminator", [](Answer& a) {
    a = Answer{};
    a.IntValue(1);
    a.IntValue(2);
    // Added last and without its zero byte, the text runs up to the very end of the block, so a
    // reader looking for the terminator would go past it.
    a.TailValue(kValueString, "unended", 0, false);
  });
  // Byte 2 of the message says how its text is held. A handle has a meaning only in the process
  // that made it, so it cannot be followed here.
  add("a text held as a handle of the peer's", [](Answer& a) { a.values[1][2] = kTextBlock; });
  add("an object text that is an expression", [](Answer& a) {
    a = Answer{};
    // An object's text has to be a literal. Were it evaluated as an expression, an answer could
    // make the runtime carry out calls.
    a.TailValue(kPackedObject, "Quit(0)");
    a.IntValue(1);
    a.IntValue(2);
  });
  add("an object text that is a plain number", [](Answer& a) {
    a = Answer{};
    a.TailValue(kPackedObject, "3");
    a.IntValue(1);
    a.IntValue(2);
  });
  // Turns the type byte of the third value, until then an integer, into a type that may not
  // travel.
  add("a variable reference", [](Answer& a) { a.values[2][1] = kValueVarRef; });
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = c.answer.Bytes();
    Value answers[3];
    // A starting value that no case uses as its result, so writing the result ahead of the refusal
    // would be noticed. The values must come back empty even where the fault lies in the last one,
    // after earlier ones could already be read.
    uint32_t result = 99;
    EXPECT_EQ(UnpackTargetAnswer(bytes.data(), bytes.size(), 5, &result, answers), c.expected) << c.name;
    EXPECT_EQ(result, 99u) << c.name;
    for (const Value& v : answers) EXPECT_TRUE(IsAllZeroValue(&v)) << c.name;
  }
  Value answers[3];
  EXPECT_EQ(UnpackTargetAnswer(nullptr, 0, 5, nullptr, answers), kTargetMalformed);
}

// ---- The link between two windows of class "PVRMainClass".

struct TargetScript {
  // Tells TargetProc how to treat a request: answer it properly, report busy on every try or on
  // the first two, state a count of two, name another window as the sender, or send nothing back.
  enum Mode { kAnswer, kBusyForEver, kBusyTwice, kTwoValues, kFromAnotherWindow, kNoAnswer } mode = kAnswer;
  int requests = 0;
  std::vector<std::pair<plat::WPARAM, plat::LPARAM>> notices;
  plat::LRESULT noticeAnswer = 1;
  plat::HWND stranger = 0;
  // What the presentation window returned for the answer; -1 means that no answer was sent.
  plat::LRESULT answerResult = -1;
};
TargetScript g_script;
plat::HWND g_presentation = 0;

// Offers each message to the link first. Only what the link does not claim goes on to the default
// procedure.
plat::LRESULT PresentationProc(plat::HWND w, plat::UINT m, plat::WPARAM wp, plat::LPARAM lp) {
  plat::LRESULT result = 0;
  if (HandleTargetMessage(w, m, wp, lp, &result)) return result;
  return plat::DefWindowProcA(w, m, wp, lp);
}

// Plays the target. It sends its answer from inside the handling of the request, so the answer
// reaches the presentation window while the runtime's own send has not yet returned, which is the
// only time an answer is taken.
plat::LRESULT TargetProc(plat::HWND w, plat::UINT m, plat::WPARAM wp, plat::LPARAM lp) {
  if (m == kTargetNoticeMessage) {
    g_script.notices.emplace_back(wp, lp);
    return g_script.noticeAnswer;
  }
  if (m != plat::WM_COPYDATA) return plat::DefWindowProcA(w, m, wp, lp);
  const auto* data = reinterpret_cast<const plat::COPYDATASTRUCT*>(lp);
  if (data->dwData != kTargetRequestCode) return 0;
  // Counted ahead of the busy checks, so under kBusyTwice the first two tries are turned away and
  // the third is answered.
  ++g_script.requests;
  const auto* request = static_cast<const uint8_t*>(data->lpData);
  Answer a = GoodAnswer();
  // Repeats the token found in the request, without which the answer would be refused as belonging
  // to another one.
  a.token = LoadU32LE(request + 12);
  if (g_script.mode == TargetScript::kBusyForEver) return kTargetBusy;
  if (g_script.mode == TargetScript::kBusyTwice && g_script.requests <= 2) return kTargetBusy;
  if (g_script.mode == TargetScript::kNoAnswer) return 0;
  if (g_script.mode == TargetScript::kTwoValues) a.count = 2;
  const std::vector<uint8_t> bytes = a.Bytes();
  plat::COPYDATASTRUCT answer{kTargetAnswerCode, static_cast<plat::DWORD>(bytes.size()),
                              const_cast<uint8_t*>(bytes.data())};
  // WM_COPYDATA carries the sender's window in wParam. Putting the stranger there makes an
  // otherwise good answer seem to come from somewhere else.
  const plat::HWND from = g_script.mode == TargetScript::kFromAnotherWindow ? g_script.stranger : w;
  g_script.answerResult = plat::SendMessageA(static_cast<plat::HWND>(wp), plat::WM_COPYDATA,
                                             static_cast<plat::WPARAM>(from), reinterpret_cast<plat::LPARAM>(&answer));
  // The return value stays 0 even after a good answer, so a 4 seen by the caller can only come
  // from the answer's result word.
  return 0;
}

// Sets up both ends of the link in one process: a presentation window with the link's handler and
// a target window run by TargetProc. Dialogs and quit requests are caught so that the tests can
// look at them.
class TargetLink : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::ResetWindowSystem();
    plat::test::ResetDialogs();
    g_script = TargetScript{};
    plat::WNDCLASSA wc{};
    wc.lpfnWndProc = PresentationProc;
    wc.lpszClassName = kTargetWindowClass;
    plat::RegisterClassA(&wc);
    plat::WNDCLASSA other{};
    other.lpfnWndProc = TargetProc;
    other.lpszClassName = "TargetHost";
    plat::RegisterClassA(&other);
    g_presentation = plat::CreateWindowExA(0, kTargetWindowClass, "", plat::WS_OVERLAPPEDWINDOW | plat::WS_VISIBLE, 0,
                                           0, 200, 200, 0, 0, 0, nullptr);
    SetPresentationWindowHandle(g_presentation);
    // The target is of the same class, with its own procedure in place.
    target_ = plat::CreateWindowExA(0, kTargetWindowClass, "", plat::WS_OVERLAPPEDWINDOW | plat::WS_VISIBLE, 0, 0,
                                    200, 200, 0, 0, 0, nullptr);
    // The procedure is exchanged after creation because the class name must be the link's own for
    // the window to count as a target, while the class's procedure is the presentation side's.
    plat::SetWindowLongPtrA(target_, plat::GWLP_WNDPROC, reinterpret_cast<plat::LONG_PTR>(TargetProc));
    g_script.stranger = plat::CreateWindowExA(0, "TargetHost", "", 0, 0, 0, 10, 10, 0, 0, 0, nullptr);
    shell_->TargetWindow = target_;
    shell_->TargetIcon = 3;
    // Counts the request and lets the test run go on. The counter is static because a lambda
    // without captures cannot reach a member of the fixture.
    engine_->RequestQuit = [](int32_t, int32_t) { ++quits_; };
    quits_ = 0;
    // Runs the dialog through the platform layer, where a test can queue the button beforehand and
    // read the controls afterwards.
    shell_->RunModalDialog = [](int32_t id, plat::HWND owner, DialogProc proc, plat::LPARAM param) -> plat::LRESULT {
      return plat::DialogBoxParamA(0, plat::MAKEINTRESOURCEA(static_cast<plat::WORD>(id)), owner, proc, param);
    };
    shell_->RecoveryPointSet = 1;
  }
  void TearDown() override {
    SetPresentationWindowHandle(0);
    plat::test::ResetDialogs();
    plat::test::ResetWindowSystem();
  }
  int32_t Call(Value answers[3]) {
    Value args[1] = {Int(1)};
    return SendTargetRequest(31243, 1, args, answers);
  }

  // Both tables are put back when the fixture is destroyed, which comes after TearDown, so the
  // replacements still hold while the windows go away.
  ScopedServices<ShellServices> shell_{Shell()};
  ScopedServices<EngineServices> engine_{Engine()};
  plat::HWND target_ = 0;
  static int quits_;
};
int TargetLink::quits_ = 0;

TEST_F(TargetLink, TheTargetsAnswerFillsTheThreeValues) {
  Value answers[3] = {};
  EXPECT_EQ(Call(answers), 4) << "the answer's result word";
  EXPECT_EQ(g_script.answerResult, 0);
  EXPECT_EQ(ValueType(&answers[0]), kValueList);
  EXPECT_EQ(TextOf(answers[1]), "the message");
  EXPECT_EQ(ValueInteger(&answers[2]), 12);
  for (Value& v : answers) FreeValue(&v);
}

TEST_F(TargetLink, BusyAnswersAreResentButNotForEver) {
  Value answers[3] = {};
  g_script.mode = TargetScript::kBusyTwice;
  EXPECT_EQ(Call(answers), 4);
  EXPECT_EQ(g_script.requests, 3);
  for (Value& v : answers) FreeValue(&v);
  // A fresh script sets the request count back to 0. It also clears the stranger's handle, which
  // this mode does not use.
  g_script = TargetScript{};
  g_script.mode = TargetScript::kBusyForEver;
  EXPECT_EQ(Call(answers), kTargetMalformed);
  // The first send and then the allowed resends; after that the call gives up and reports a
  // malformed answer.
  EXPECT_EQ(g_script.requests, kTargetMaxResends + 1);
}

TEST_F(TargetLink, AnAnswerThatIsNotTakenLeavesTheValuesEmpty) {
  struct Case {
    const char* name;
    TargetScript::Mode mode;
    int32_t answerResult;  // what the runtime told the answering window
    int32_t status;
  } cases[] = {
      {"two values", TargetScript::kTwoValues, kTargetMalformed, 0},
      {"sent for another window", TargetScript::kFromAnotherWindow, kTargetMalformed, 0},
      {"no answer at all", TargetScript::kNoAnswer, -1, 0},
  };
  for (const Case& c : cases) {
    // The window was made in SetUp, so its handle has to be carried over when the script is reset.
    const plat::HWND stranger = g_script.stranger;
    g_script = TargetScript{};
    g_script.mode = c.mode;
    g_script.stranger = stranger;
    Value answers[3] = {};
    // With no accepted answer the call passes on the 0 that TargetProc returned. The status alone
    // therefore does not show a refusal, and a caller has to look at the values as well.
    EXPECT_EQ(Call(answers), c.status) << c.name << ": the send's own answer";
    EXPECT_EQ(g_script.answerResult, c.answerResult) << c.name;
    for (const Value& v : answers) EXPECT_TRUE(IsAllZeroValue(&v)) << c.name;
  }
}

TEST_F(TargetLink, AnUnrequestedAnswerChangesNothing) {
  const std::vector<uint8_t> bytes = GoodAnswer().Bytes();
  plat::COPYDATASTRUCT answer{kTargetAnswerCode, static_cast<plat::DWORD>(bytes.size()),
                              const_cast<uint8_t*>(bytes.data())};
  // The block is sound and names the linked target as its sender; what is lacking is a request
  // waiting for it.
  EXPECT_EQ(plat::SendMessageA(g_presentation, plat::WM_COPYDATA, static_cast<plat::WPARAM>(target_),
                               reinterpret_cast<plat::LPARAM>(&answer)),
            kTargetMalformed);
  plat::COPYDATASTRUCT request{kTargetRequestCode, 0, nullptr};
  EXPECT_EQ(plat::SendMessageA(g_presentation, plat::WM_COPYDATA, static_cast<plat::WPARAM>(target_),
                               reinterpret_cast<plat::LPARAM>(&request)),
            0) << "requests of others are not carried out";
}

TEST_F(TargetLink, WithoutATargetThereIsNoNoticeAndCallTargetFindsNone) {
  shell_->TargetWindow = 0;
  EXPECT_EQ(NotifyTargetWindow(g_presentation, 1), 0);
  Value answers[3] = {};
  EXPECT_EQ(Call(answers), kTargetGone);
  // The window exists and would even answer, as it runs TargetProc, but its class is not the
  // link's. Notice, request and lookup must all treat it as no target.
  shell_->TargetWindow = g_script.stranger;  // a window of another class
  EXPECT_EQ(NotifyTargetWindow(g_presentation, 1), 0);
  EXPECT_EQ(Call(answers), kTargetGone);
  EXPECT_EQ(LinkedTargetWindow(), 0u);
  // Neither attempt reached TargetProc, and a missing target is no reason to quit.
  EXPECT_TRUE(g_script.notices.empty());
  EXPECT_EQ(quits_, 0);
}

TEST_F(TargetLink, TheNoticesTellTheTargetOfTheStartAndTheEnd) {
  EXPECT_EQ(NotifyTargetWindow(g_presentation, 1), 1);
  EXPECT_EQ(NotifyTargetWindow(g_presentation, 0), 1);
  ASSERT_EQ(g_script.notices.size(), 2u);
  // The notice carries the presentation window in wParam and 1 for the start or 0 for the end in
  // lParam. The target's reply of 1 comes back as the function's result and lets the run go on.
  EXPECT_EQ(g_script.notices[0], std::make_pair(static_cast<plat::WPARAM>(g_presentation), plat::LPARAM{1}));
  EXPECT_EQ(g_script.notices[1].second, 0);
  EXPECT_EQ(quits_, 0);
  EXPECT_EQ(LinkedTargetWindow(), target_);
}

TEST_F(TargetLink, ARefusedStartShowsTheAlertAndQuits) {
  g_script.noticeAnswer = 4;
  // Queued before the notice, because the alert runs inside that call and needs a button press to
  // end.
  plat::test::QueueDialogButton(1);
  EXPECT_EQ(NotifyTargetWindow(g_presentation, 1), 4);
  EXPECT_EQ(quits_, 1);
  ASSERT_FALSE(plat::test::ShownDialogs().empty());
  bool found = false;
  // Looks at the dialog shown last and finds the text by its control id. The flag makes the test
  // fail if that control is missing, where the loop alone would pass without comparing anything.
  for (const auto& c : plat::test::ShownDialogs().back().controls)
    if (c.id == kAlertTextControl) {
      EXPECT_EQ(c.text, "The target file is running. The wizard will quit.");
      found = true;
    }
  EXPECT_TRUE(found);
  EXPECT_EQ(NotifyTargetWindow(g_presentation, 0), 4) << "the end notice shows nothing";
  // Still the one quit from the start notice: the same refusal at the end asks for no second one.
  EXPECT_EQ(quits_, 1);
}

}  // namespace
