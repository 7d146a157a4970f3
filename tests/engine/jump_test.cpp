// Jumps between pieces: the jump stack and its "RESUME" file (a file that does not read as a whole stack
// is never adopted, and stays where it is), the search for the target file, and the jump itself between
// two built pieces opened by the real piece opener: variables carried, the caller restored on return, a
// failed target reopening the piece it came from, a cancelled search leaving the piece running.
#include "engine/jump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/clib.h"
#include "base/close.h"
#include "base/filedisk_w.h"
#include "base/fileio_w.h"
#include "base/inetfsp.h"
#include "base/messag_w.h"
#include "base/mgroup.h"
#include "base/node.h"
#include "base/record.h"
#include "display/services.h"
#include "display/transext.h"
#include "display/transit.h"
#include "engine/executive.h"
#include "engine/idletask.h"
#include "engine/inputq.h"
#include "engine/kernel.h"
#include "engine/laterlinks.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "expr/cplinks.h"
#include "expr/eval.h"
#include "expr/evlinks.h"
#include "expr/exvar.h"
#include "expr/var.h"
#include "platform/clock.h"
#include "platform/gdi.h"
#include "platform/window.h"
#include "shell/openpiece_w.h"
#include "tests/support/calc_compile.h"
#include "tests/support/calc_run.h"
#include "tests/support/piece_builder.h"
#include "tests/support/propblock_bytes.h"
#include "tests/support/record_fixture.h"
#include "tests/support/services_fake.h"
#include "tests/support/spec_list_fake.h"

namespace {

using testsupport::PropBlockBytes;
using Bytes = std::vector<uint8_t>;

std::string PathOf(FileSpec* spec) {
  if (!spec) return "(none)";
  char path[600] = {};
  FileSpecGetFullPath(spec, path, sizeof path);
  return path;
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The fake lists' flattened form of a local path.
std::string Flat(const std::string& path) { return "L" + path + std::string(1, '\0'); }

std::vector<std::string> g_alerts;

plat::LRESULT RecordAlert(int32_t, plat::HWND, DialogProc, plat::LPARAM param) {
  g_alerts.push_back(reinterpret_cast<const AlertBoxParams*>(param)->text);
  return 2;
}

class JumpStack : public q7test::RecordFileTest {
 protected:
  void SetUp() override {
    q7test::RecordFileTest::SetUp();
    q7test::InstallFakeSpecLists();
    Shell().RunModalDialog = RecordAlert;
    g_alerts.clear();
    std::filesystem::create_directories(vi_.Host("C:\\") + "/rec");
  }
  void TearDown() override {
    FreeJumpStack();
    q7test::RecordFileTest::TearDown();
  }
  std::string Pop(int32_t size = 400) {
    FileSpec* piece = nullptr;
    FileSpec* records = nullptr;
    std::vector<char> text(static_cast<size_t>(size) + 1, 'x');
    if (PopJumpReturn(&piece, &records, text.data(), size) != 1) return "nothing";
    const std::string out = PathOf(piece) + " " + PathOf(records) + " [" + text.data() + "]";
    if (piece) FileSpecFree(piece);
    if (records) FileSpecFree(records);
    return out;
  }
  FileSpec* Resume() {
    FileSpec* s = Spec("C:\\rec\\x.rec");
    SetResumeFileName(s);
    return s;
  }

  ScopedServices<ModulesServices> modules_{Modules()};
  ScopedServices<ShellServices> shell_{Shell()};
  ScopedServices<EngineServices> engine_{Engine()};
  ScopedServices<DisplayServices> display_{Display()};
};

TEST_F(JumpStack, ReturnPointsComeBackTopFirstWithAndWithoutText) {
  struct Case {
    const char* piece;
    const char* records;  // null: none kept
    const char* text;     // null: none
    const char* popped;
  };
  const Case cases[] = {
      {"C:\\a\\one.q7r", "C:\\rec\\one.rec", "Score*,Name", "C:\\a\\one.q7r C:\\rec\\one.rec [Score*,Name]"},
      {"C:\\a\\two.q7r", "C:\\rec\\two.rec", nullptr, "C:\\a\\two.q7r C:\\rec\\two.rec []"},
      {"C:\\a\\three.q7r", nullptr, "", "C:\\a\\three.q7r (none) []"},
  };
  EXPECT_TRUE(JumpStackIsEmpty());
  EXPECT_EQ(Pop(), "nothing");
  for (const Case& c : cases) PushJumpReturn(Spec(c.piece), c.records ? Spec(c.records) : nullptr, c.text);
  EXPECT_FALSE(JumpStackIsEmpty());
  for (size_t i = std::size(cases); i-- > 0;) EXPECT_EQ(Pop(), cases[i].popped);
  EXPECT_TRUE(JumpStackIsEmpty());
  EXPECT_EQ(Pop(), "nothing");
  EXPECT_TRUE(g_alerts.empty());
}

TEST_F(JumpStack, TheTextIsCutToTheBufferAndEnded) {
  PushJumpReturn(Spec("C:\\a\\one.q7r"), nullptr, "Score1,Score2");
  EXPECT_EQ(Pop(6), "C:\\a\\one.q7r (none) [Score]");
}

TEST_F(JumpStack, AnEntryThatCannotBeStoredIsReported) {
  // No piece to name: nothing is stacked, and the learner is told.
  PushJumpReturn(nullptr, Spec("C:\\rec\\one.rec"), nullptr);
  EXPECT_TRUE(JumpStackIsEmpty());
  ASSERT_EQ(g_alerts.size(), 1u);
  EXPECT_NE(g_alerts[0].find("Jump stack is full. You should restart this piece."), std::string::npos) << g_alerts[0];
}

// The stack's bytes are exactly the tagged layout: the count, then each entry with its spec lists and text.
TEST_F(JumpStack, TheStoredFormIsTheTaggedLayout) {
  PushJumpReturn(Spec("C:\\a\\one.q7r"), Spec("C:\\rec\\one.rec"), "Name");
  const Bytes entry = PropBlockBytes({{1, Flat("C:\\a\\one.q7r")}, {2, Flat("C:\\rec\\one.rec")}, {3, std::string("Name", 5)}});
  const Bytes want = PropBlockBytes({{1, std::string("\x01\x00", 2)}, {101, Text(entry)}});
  EXPECT_EQ(JumpStackBytes(), want);
}

// A RESUME file is adopted only when it reads as a whole stack; otherwise the stack in memory and the file
// on the disk stay as they are, and no entry is named.
TEST_F(JumpStack, AResumeFileThatIsNotAWholeStackIsNeitherAdoptedNorDeleted) {
  const std::string piece = Flat("C:\\a\\one.q7r"), records = Flat("C:\\rec\\one.rec");
  const Bytes sound = PropBlockBytes({{1, piece}, {2, records}, {3, std::string("Name", 5)}});
  const std::string one("\x01\x00", 2), two("\x02\x00", 2);
  struct Case {
    const char* what;
    Bytes file;
    bool adopted;
  };
  const Case cases[] = {
      {"a sound stack", PropBlockBytes({{1, one}, {101, Text(sound)}}), true},
      {"a sound stack without records or text", PropBlockBytes({{1, one}, {101, Text(PropBlockBytes({{1, piece}}))}}), true},
      {"no terminator", PropBlockBytes({{1, one}, {101, Text(sound)}}, false), false},
      {"no count", PropBlockBytes({{101, Text(sound)}}), false},
      {"a count of one byte", PropBlockBytes({{1, "\x01"}, {101, Text(sound)}}), false},
      {"a count beyond the entries", PropBlockBytes({{1, two}, {101, Text(sound)}}), false},
      {"an entry between others missing", PropBlockBytes({{1, two}, {101, Text(sound)}, {103, Text(sound)}}), false},
      {"an entry without its terminator", PropBlockBytes({{1, one}, {101, Text(PropBlockBytes({{1, piece}}, false))}}), false},
      {"an entry without a piece", PropBlockBytes({{1, one}, {101, Text(PropBlockBytes({{2, records}}))}}), false},
      {"a piece list that does not load", PropBlockBytes({{1, one}, {101, Text(PropBlockBytes({{1, "Z:\\x"}}))}}), false},
      {"a records list that does not load",
       PropBlockBytes({{1, one}, {101, Text(PropBlockBytes({{1, piece}, {2, "L:no end"}}))}}), false},
      {"a text without its end",
       PropBlockBytes({{1, one}, {101, Text(PropBlockBytes({{1, piece}, {3, "Name"}}))}}), false},
      {"an entry cut short by its tag", [&] {
         Bytes b = PropBlockBytes({{1, one}, {101, Text(sound)}});
         b[8] = 2;  // tag 101 holds only the first two bytes of the entry
         return b;
       }(), false},
      {"too short to be a block", Bytes{1}, false},
  };
  for (const Case& c : cases) {
    FreeJumpStack();
    PushJumpReturn(Spec("C:\\a\\before.q7r"), nullptr, nullptr);
    PutFile("C:\\rec\\RESUME.QK0", c.file);
    FileSpec* top = nullptr;
    EXPECT_EQ(ReadResumeEntry(Resume(), &top), c.adopted ? 1 : 0) << c.what;
    EXPECT_EQ(PathOf(top), c.adopted ? "C:\\a\\one.q7r" : "(none)") << c.what;
    if (top) FileSpecFree(top);
    EXPECT_EQ(ReplaceJumpStack(Resume()), c.adopted ? 1 : 0) << c.what;
    // The stack popped is the file's when adopted, else still the one that was in memory.
    const std::string popped = Pop();
    EXPECT_EQ(popped.substr(0, popped.find(' ')), c.adopted ? "C:\\a\\one.q7r" : "C:\\a\\before.q7r") << c.what;
    EXPECT_EQ(GetFile("C:\\rec\\RESUME.QK0"), c.file) << c.what;
  }
}

TEST_F(JumpStack, TheTargetIsLookedForUnderThePieceExtensions) {
  std::filesystem::create_directories(vi_.Host("C:\\") + "/find");
  PutFile("C:\\find\\PART2.Q7R", {1});
  PutFile("C:\\find\\exact", {1});
  Bytes packaged(0x40, 0);
  packaged[0] = 'M', packaged[1] = 'Z', packaged[0x20] = 0x40;  // a packaged piece's header offset
  PutFile("C:\\find\\packed.exe", packaged);
  Bytes program(0x40, 0);
  program[0] = 'M', program[1] = 'Z';  // a program that carries no piece
  PutFile("C:\\find\\program.exe", program);
  struct Case {
    const char* spec;
    uint32_t exact;
    int32_t result;
    const char* found;
  };
  const Case cases[] = {
      {"C:\\find\\PART2", 0, kLocateFound, "C:\\find\\PART2.Q7R"},
      {"C:\\find\\part2", 0, kLocateFound, "C:\\find\\part2.Q7R"},
      {"C:\\find\\PART2", 1, kLocateNotFound, "C:\\find\\PART2"},
      {"C:\\find\\exact", 1, kLocateFound, "C:\\find\\exact"},
      {"C:\\find\\PART2.Q7R", 1, kLocateFound, "C:\\find\\PART2.Q7R"},
      {"C:\\find\\packed", 0, kLocateFound, "C:\\find\\packed.EXE"},
      {"C:\\find\\program", 0, kLocateNotFound, "C:\\find\\program.Q7R"},
      {"C:\\find\\none", 0, kLocateNotFound, "C:\\find\\none.Q7R"},
  };
  for (const Case& c : cases) {
    FileSpec* found = nullptr;
    EXPECT_EQ(LocatePiece(Spec(c.spec), &found, c.exact), c.result) << c.spec << " " << c.exact;
    EXPECT_EQ(PathOf(found), c.found) << c.spec << " " << c.exact;
    if (found) FileSpecFree(found);
  }
  // A piece on the web is reached through its map file.
  FileSpec* web = nullptr;
  ASSERT_EQ(NewInternetSpecFromUrl("http://host.example/courses/part2", &web), 0);
  specs_.push_back(web);
  FileSpec* found = nullptr;
  EXPECT_EQ(LocatePiece(web, &found, 1), kLocateFound);
  EXPECT_EQ(PathOf(found), "http://host.example/courses/part2.qam");
  if (found) FileSpecFree(found);
}

// The jump request JumpFile posts keeps its two specs as flattened lists.
TEST_F(JumpStack, JumpRequestSpecsComeBackAsWritten) {
  for (const char* folder : {"C:\\rec\\x.rec", static_cast<const char*>(nullptr)}) {
    MemHandle block = PropBlockNew();
    ASSERT_EQ(WriteJumpRequestSpecs(block, Spec("C:\\a\\PART2"), folder ? Spec(folder) : nullptr), 0);
    FileSpec* target = nullptr;
    FileSpec* back = nullptr;
    EXPECT_EQ(ReadJumpRequestSpecs(block, &target, &back), 0);
    EXPECT_EQ(PathOf(target), "C:\\a\\PART2");
    EXPECT_EQ(PathOf(back), folder ? folder : "(none)");
    if (target) FileSpecFree(target);
    if (back) FileSpecFree(back);
    MemFree(block);
  }
}

// ---- two built pieces, opened by the real piece opener ------------------------------------------------

std::vector<std::string> g_asked;
std::vector<std::string> g_display;

class TwoPieces : public JumpStack {
 protected:
  static constexpr const char* kFirst = "C:\\jump\\first.q7r";
  static constexpr const char* kSecond = "C:\\jump\\PART2.Q7R";

  void SetUp() override {
    JumpStack::SetUp();
    plat::test::UseVirtualClock(true);
    plat::test::ResetWindowSystem();
    std::filesystem::create_directories(vi_.Host("C:\\") + "/jump");
    // Also the world table and the library links the piece opener uses.
    q7test::CompilerUp();
    InstallNodeStoreCompilerLinks();
    plat::WNDCLASSA wc{};
    wc.lpfnWndProc = plat::DefWindowProcA;
    wc.lpszClassName = "Q7JumpPresentation";
    plat::RegisterClassA(&wc);
    window_ = plat::CreateWindowExA(0, wc.lpszClassName, "", plat::WS_POPUP | plat::WS_VISIBLE, 0, 0, 640, 480, 0, 0,
                                    0, nullptr);
    Display().PresentationWindowHandle = window_;
    Shell().MainWindowHandle = window_;
    ExecutiveLink().channel_connected = []() -> int32_t { return 1; };
    g_asked.clear();
    g_display.clear();
    Shell().ChooseFile = [](FileDialogRequest*, const char* label) -> int32_t {
      g_asked.push_back(label ? label : "");
      return 0;
    };
    Display().CarryReturnTransition = [](uint32_t root) -> uint32_t {
      g_display.push_back("carry " + std::to_string(root & 0xFFFF));
      return 12;
    };
    Display().ResetPendingTransition = [] { g_display.push_back("reset"); };
    Display().SetPendingTransitionNumber = [](int32_t n) { g_display.push_back("pending " + std::to_string(n)); };
    InstallOpenPieceServices();
    ASSERT_EQ(StartEngine(), 1u);

    q7test::PieceBuilder first;
    first.Root(6, "First");
    first.KeepsRecords();
    for (const char* name : {"Score1", "Score2", "Name", "Other"}) Variable(first, name);
    ASSERT_EQ(first.Write(kFirst, 9), 0);
    q7test::PieceBuilder second;
    second.Root(6, "Second");
    second.KeepsRecords();
    for (const char* name : {"Score1", "Name", "Extra"}) Variable(second, name);
    ASSERT_EQ(second.Write(kSecond, 9), 0);
  }
  void TearDown() override {
    if (Shell().RunningPieceRecord.world) ClosePiece(1);
    EndRunState();
    CloseInputQueue();
    FreeAllVariables();
    ResetModuleStateHandlers();
    ResetIconExecutors();
    ResetEngineTaskFunctions();
    Kernel() = KernelState{};
    ClearOncePerSessionAlerts();
    ArmRecordsSaveAs(nullptr);
    FreeJumpStack();
    // The specs go before the pool that the compiler's tear-down takes with it.
    for (FileSpec* spec : specs_) FileSpecFree(spec);
    specs_.clear();
    q7test::CompilerDown();
    ExecutiveLink() = links_;
    g_compiler_links = compilerLinks_;
    g_expr_links = exprLinks_;
    plat::test::ResetWindowSystem();
    plat::test::UseVirtualClock(false);
    JumpStack::TearDown();
  }
  static void Variable(q7test::PieceBuilder& b, const char* name) {
    q7test::Bytes value(16, 0);
    value[1] = 1;  // integer 0
    b.Variable(name, value);
  }
  int32_t Open(const char* piece) { return OpenPiece(Spec(piece), Spec(RecordsOf(piece).c_str()), 0, 1); }
  static std::string RecordsOf(const char* piece) {
    std::string name = piece;
    name = name.substr(name.rfind('\\') + 1);
    return "C:\\rec\\" + name.substr(0, name.find('.')) + ".rec";
  }
  static uint16_t Id(const char* name) {
    return UserVariableIdByName(uint32_t{Engine().CurrentPieceFile} << 16, name);
  }
  static void Set(const char* name, int32_t n) {
    Value v;
    SetValueInteger(n, &v);
    ASSERT_NE(Id(name), 0) << name;
    SetVariableValue(MakeNodeId(Engine().CurrentPieceFile, 1), Id(name), 0, &v);
  }
  static void SetText(const char* name, const char* text) {
    Value v;
    ASSERT_TRUE(SetValueText(&v, text));
    ASSERT_NE(Id(name), 0) << name;
    SetVariableValue(MakeNodeId(Engine().CurrentPieceFile, 1), Id(name), 0, &v);
  }
  // The variable's value as text; "(none)" when the running piece has no variable of that name.
  static std::string Var(const char* name) {
    const uint16_t id = Id(name);
    if (!id) return "(none)";
    Value v;
    ClearValue(&v);
    GetVariableValue(MakeNodeId(Engine().CurrentPieceFile, 1), id, 0, &v);
    return q7test::ValueText(&v);
  }
  static std::string Running() {
    std::string path = PathOf(Shell().OpenPieceSpec);
    for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return path;
  }
  // As JumpFileReturn does it: the jump with flag 4, and the caller pushed once there.
  int32_t JumpReturning(const char* target, const char* list) {
    FileSpec* out = Spec("C:\\nowhere");
    FileSpec* records = Spec("C:\\rec\\any.rec");
    const int32_t jumped = JumpToPiece(Spec(target), records, list, 0xFFFF0004u, out);
    if (jumped == 1) PushJumpReturn(out, records, list ? list : "");
    lastOut_ = PathOf(out);
    lastRecords_ = PathOf(records);
    return jumped;
  }

  plat::HWND window_ = 0;
  std::string lastOut_, lastRecords_;
  ScopedServices<LaterLinks> later_{Later()};
  ExecutiveLinks links_ = ExecutiveLink();
  CompilerLinks compilerLinks_ = g_compiler_links;
  ExprLinks exprLinks_ = g_expr_links;
};

TEST_F(TwoPieces, AJumpCarriesTheNamedVariablesAndTheQuitComesBackToTheRestoredCaller) {
  ASSERT_EQ(Open(kFirst), 0);
  Set("Score1", 11);
  Set("Score2", 12);
  SetText("Name", "Ann");
  Set("Other", 7);
  // PART2 is found as PART2.Q7R in the running piece's folder.
  ASSERT_EQ(JumpReturning("PART2", "Score*, Name"), 1);
  EXPECT_EQ(Running(), "c:\\jump\\part2.q7r");
  EXPECT_EQ(lastOut_, kFirst);
  EXPECT_EQ(lastRecords_, "C:\\rec\\first.rec");
  // Score1 and Name came along; Score2 has no variable here and was dropped; Extra was not named.
  EXPECT_EQ(Var("Score1"), "11");
  EXPECT_EQ(Var("Name"), "Ann");
  EXPECT_EQ(Var("Score2"), "(none)");
  EXPECT_EQ(Var("Extra"), "0");
  EXPECT_TRUE(std::filesystem::exists(vi_.Host("C:\\rec\\PART2.rec")));

  Set("Score1", 99);
  SetText("Name", "Bo");
  g_display.clear();
  EXPECT_EQ(ReturnToCallingPiece(0), 1u);
  EXPECT_EQ(Running(), "c:\\jump\\first.q7r");
  // The caller's own state came back from its forced save; the named variables came back from the callee.
  EXPECT_EQ(Var("Other"), "7");
  EXPECT_EQ(Var("Score2"), "12");
  EXPECT_EQ(Var("Score1"), "99");
  EXPECT_EQ(Var("Name"), "Bo");
  EXPECT_TRUE(JumpStackIsEmpty());
  // The callee's return transition was kept for the caller's first screen.
  EXPECT_EQ(g_display, (std::vector<std::string>{"carry 1", "reset", "pending 12"}));
  EXPECT_TRUE(g_asked.empty());
  // With the stack empty the quit has nowhere to return to.
  EXPECT_EQ(ReturnToCallingPiece(0), 0u);
}

TEST_F(TwoPieces, ATargetThatCannotBeOpenedReopensThePreviousPieceWithItsRecords) {
  PutFile("C:\\jump\\broken.q7r", Bytes(64, 'x'));
  ASSERT_EQ(Open(kFirst), 0);
  Set("Other", 7);
  EXPECT_EQ(JumpReturning("C:\\jump\\broken.q7r", nullptr), 0);
  EXPECT_EQ(Running(), "c:\\jump\\first.q7r");
  EXPECT_NE(Engine().CurrentPieceFile, 0);
  EXPECT_EQ(Var("Other"), "7");
  EXPECT_TRUE(JumpStackIsEmpty());
}

TEST_F(TwoPieces, ATargetNotFoundAsksAndACancelLeavesThePieceRunning) {
  ASSERT_EQ(Open(kFirst), 0);
  Set("Other", 7);
  struct Case {
    const char* target;
    uint32_t flags;
  };
  // Not there at all; and PART2 with the exact-name flag, which tries no other extension.
  for (const Case& c : {Case{"C:\\jump\\missing", 0}, Case{"C:\\jump\\PART2", kJumpExactName}}) {
    g_asked.clear();
    FileSpec* out = Spec("C:\\nowhere");
    EXPECT_EQ(JumpToPiece(Spec(c.target), Spec("C:\\rec\\any.rec"), nullptr, c.flags, out), 0) << c.target;
    EXPECT_EQ(g_asked.size(), 1u) << c.target;
    EXPECT_EQ(Running(), "c:\\jump\\first.q7r") << c.target;
    EXPECT_EQ(Var("Other"), "7") << c.target;
  }
}

TEST_F(TwoPieces, QuitKeepsTheChainInTheResumeFileAndResumingGoesOnWithIt) {
  ASSERT_EQ(Open(kFirst), 0);
  Set("Other", 7);
  ASSERT_EQ(JumpReturning(kSecond, nullptr), 1);
  Set("Extra", 5);
  // The quit: both pieces are on the file's stack, the callee on top.
  SaveRunState(1);
  SaveResumeFile();
  FileSpec* resume = Resume();
  FileSpec* top = nullptr;
  ASSERT_EQ(ReadResumeEntry(resume, &top), 1);
  EXPECT_EQ(PathOf(top), kSecond);
  if (top) FileSpecFree(top);

  // A later session starts in the first piece and resumes the chain as ResumeFile does.
  ClosePiece(1);
  FreeJumpStack();
  ASSERT_EQ(Open(kFirst), 0);
  ASSERT_EQ(ReplaceJumpStack(resume), 1);
  FileSpec* piece = nullptr;
  FileSpec* records = nullptr;
  char text[64] = {};
  ASSERT_EQ(PopJumpReturn(&piece, &records, text, sizeof text), 1);
  specs_.push_back(piece);
  specs_.push_back(records);
  EXPECT_EQ(JumpToPiece(piece, records, nullptr, kJumpExactName, Spec("C:\\nowhere")), 1);
  EXPECT_EQ(Running(), "c:\\jump\\part2.q7r");
  EXPECT_EQ(Var("Extra"), "5");
  // Quitting there returns to the first piece, as the chain had it.
  EXPECT_EQ(ReturnToCallingPiece(0), 1u);
  EXPECT_EQ(Running(), "c:\\jump\\first.q7r");
  EXPECT_EQ(Var("Other"), "7");
  EXPECT_TRUE(JumpStackIsEmpty());
  // The return took the file away.
  EXPECT_FALSE(std::filesystem::exists(vi_.Host("C:\\rec\\RESUME.QK0")));
}

TEST_F(TwoPieces, QuitWithAnEmptyStackWritesOrDeletesTheResumeFileAsThePieceResumes) {
  q7test::PieceBuilder once;
  once.Root(6, "Once");
  once.KeepsRecords(false);
  ASSERT_EQ(once.Write("C:\\jump\\once.q7r", 9), 0);
  struct Case {
    const char* piece;
    bool written;
  };
  for (const Case& c : {Case{"C:\\jump\\once.q7r", false}, Case{kFirst, true}}) {
    ASSERT_EQ(Open(c.piece), 0) << c.piece;
    PutFile("C:\\rec\\RESUME.QK0", {1, 2, 3});
    SaveResumeFile();
    FileSpec* top = nullptr;
    EXPECT_EQ(ReadResumeEntry(Resume(), &top), c.written ? 1 : 0) << c.piece;
    EXPECT_EQ(PathOf(top), c.written ? c.piece : "(none)");
    if (top) FileSpecFree(top);
    EXPECT_EQ(std::filesystem::exists(vi_.Host("C:\\rec\\RESUME.QK0")), c.written) << c.piece;
    // The stack in memory is as it was.
    EXPECT_TRUE(JumpStackIsEmpty()) << c.piece;
    ClosePiece(1);
  }
}

TEST_F(TwoPieces, AResumeFileThatCannotBeWrittenWholeIsDeleted) {
  ASSERT_EQ(Open(kFirst), 0);
  // The file opens for writing, but as a file that takes no bytes.
  FileLayerSetCreateFileForTest([](const char* n, plat::DWORD a, plat::DWORD s, plat::SECURITY_ATTRIBUTES* sa,
                                   plat::DWORD d, plat::DWORD f, plat::HANDLE t) -> plat::HANDLE {
    const bool resume = std::strstr(n, "RESUME") != nullptr;
    return plat::CreateFileA(n, resume ? plat::GENERIC_READ : a, s, sa, d, f, t);
  });
  SaveResumeFile();
  FileLayerSetCreateFileForTest(nullptr);
  EXPECT_FALSE(std::filesystem::exists(vi_.Host("C:\\rec\\RESUME.QK0")));
}

// The callee's return transition goes into the caller's first screen: an extension transition's names and
// settings are carried, the pending number is 255, and the first screen shown without an icon takes the
// carried block once, reporting a name no module registered once.
TEST_F(TwoPieces, TheCalleesReturnTransitionIsShownOnceInTheCaller) {
  q7test::PieceBuilder second;
  second.Root(6, "Second");
  second.KeepsRecords();
  // The root's return transition (attribute 0x4070001, a whole byte of the type-specific part).
  q7test::Bytes& specific = second.At(1).specific;
  if (specific.size() < 8) specific.resize(8);
  specific[7] = 255;
  second.SetProp(1, 63, q7test::Bytes{'F', 'a', 'n', 'c', 'y', ' ', 'w', 'i', 'p', 'e', 0});
  second.SetProp(1, 64, q7test::Bytes{'F', 'a', 'n', 'c', 'y', 'W', 'i', 'p', 'e', 0});
  second.SetProp(1, 65, q7test::Bytes{'a', 'b', 'c', 0});
  ASSERT_EQ(second.Write("C:\\jump\\fancy.q7r", 9), 0);
  Display().CarryReturnTransition = [](uint32_t root) { return CarryReturnTransition(root); };
  TransitionRegistryConstruct();
  ASSERT_EQ(TransitionRegistryInit(), 0u);

  ASSERT_EQ(Open(kFirst), 0);
  ASSERT_EQ(JumpReturning("C:\\jump\\fancy.q7r", nullptr), 1);
  EXPECT_EQ(ReturnToCallingPiece(0), 1u);
  EXPECT_EQ(g_display, (std::vector<std::string>{"reset", "pending 255"}));
  const TransitionCarry carry = ReadTransitionCarry();
  EXPECT_TRUE(carry.locked);
  EXPECT_STREQ(carry.symbol, "FancyWipe");
  EXPECT_STREQ(carry.name, "Fancy wipe");

  const plat::HBITMAP picture = plat::test::BitmapFromArt("rgbyrgby\nrgbyrgby\nrgbyrgby\nrgbyrgby");
  const plat::HDC source = plat::CreateCompatibleDC(0);
  plat::SelectObject(source, picture);
  const plat::HBITMAP blank = plat::test::BitmapFromArt("........\n........\n........\n........");
  const plat::HDC screen = plat::CreateCompatibleDC(0);
  plat::SelectObject(screen, blank);
  g_alerts.clear();
  const plat::RECT window{0, 0, 8, 4};
  for (int shown = 0; shown < 2; ++shown) {
    plat::test::ClearBlitLog();
    RunTransition(screen, source, plat::RECT{0, 0, 2, 2}, window, 255, 0, 0);
    std::vector<plat::RECT> blits;
    for (const auto& b : plat::test::BlitLog())
      if (b.dc == screen) blits.push_back(b.rect);
    // Copied at once: the carried transition over the whole window, the next screen without one.
    ASSERT_EQ(blits.size(), 1u) << shown;
    if (shown == 0) {
      EXPECT_TRUE(plat::EqualRect(&blits[0], &window));
    }
  }
  ASSERT_EQ(g_alerts.size(), 1u);
  EXPECT_NE(g_alerts[0].find("Fancy wipe"), std::string::npos) << g_alerts[0];
  EXPECT_FALSE(ReadTransitionCarry().locked);
  plat::DeleteDC(source);
  plat::DeleteDC(screen);
  plat::DeleteObject(picture);
  plat::DeleteObject(blank);
  TransitionRegistryFree();
}

}  // namespace
