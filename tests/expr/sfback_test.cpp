// BackDoor, SystemMessageBox and the authoring tool's functions, reached through calculations compiled and
// run on a built piece.
#include "expr/sfback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/cllibs.h"
#include "base/fspglue.h"
#include "base/mem32_w.h"
#include "base/node.h"
#include "base/record.h"
#include "expr/sfcontxt.h"
#include "expr/sfuncs.h"
#include "expr/symdict.h"
#include "expr/sysvar.h"
#include "platform/mem.h"
#include "platform/msgbox.h"
#include "platform/window.h"
#include "tests/support/calc_run.h"
#include "tests/support/engine_rig.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/plain_window.h"

namespace {

using q7test::EngineRig;

// Log shared by the stubs that the tests put into the engine's call tables. The stubs are lambdas
// that capture nothing, so they record here and not in the fixture. SetUp empties it, which lets a
// test compare the whole list and so also prove that a refused call never reached its stub.
std::vector<std::string> g_calls;

// The piece has three icons under the root: Scratch, on which the calculations run, and two
// display icons that differ by one attribute. The content must be complete before the rig opens
// it. A failed open is fatal in SetUp, and the test body is then skipped.
class BackDoorFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    rig_.Variable("r");
    q7test::PieceBuilder& b = rig_.Builder();
    const uint16_t root = b.Root(kNodeMap);
    rig_.CalcIcon(root, "Scratch", "r := 0");
    const uint16_t flagged = b.Display(root, "Flagged");
    // BackDoor(3) answers 1 for this icon and 0 for Plain, which is built without the attribute.
    b.SetAttribute(flagged, 0x2030008, 8);
    b.Display(root, "Plain");
    ASSERT_EQ(rig_.Open(), 0);
    plat::test::ResetMessageBoxes();
    plat::test::SetMessageBoxEcho(false);
  }
  void TearDown() override { plat::test::ResetMessageBoxes(); }

  // Runs whole statements for their effect, such as a message box shown or a variable set; Eval is
  // for the value of one expression.
  int Run(const std::string& text) { return q7test::RunCalcText(rig_.Icon("Scratch"), text); }
  // The text form of an expression's value (an empty text is "", the integer 0 "0").
  std::string Eval(const std::string& expression) {
    return q7test::EvalCalcExpression(rig_.Icon("Scratch"), expression);
  }
  // The icon's full id in decimal, ready to be spliced into calculation text. The high 16 bits are
  // the file and the low 16 bits the icon, which is why tests write absent icons as file * 65536 +
  // number.
  std::string Id(const char* title) { return std::to_string(rig_.Icon(title)); }

  EngineRig rig_;
};

TEST_F(BackDoorFunctions, FixedAnswersAndNumbersOutsideTheTable) {
  // The text form tells the two neutral answers apart: "" is an empty text and "0" the integer.
  // The numbers 0, 28 and -3 lie outside the table and give 0, while 27 is the last one inside it.
  const std::pair<const char*, const char*> cases[] = {
      {"BackDoor(0)", "0"},  {"BackDoor(28)", "0"}, {"BackDoor(-3)", "0"}, {"BackDoor(8)", ""},
      {"BackDoor(9, 1)", ""}, {"BackDoor(14)", "0"}, {"BackDoor(15)", ""},  {"BackDoor(16)", "1"},
      {"BackDoor(17)", ""},  {"BackDoor(19)", ""},  {"BackDoor(20)", "1"}, {"BackDoor(21)", "0"},
      {"BackDoor(23)", "0"}, {"BackDoor(24)", "0"}, {"BackDoor(25)", ""},  {"BackDoor(26)", ""},
      {"BackDoor(27)", "0"},
  };
  for (const auto& [call, want] : cases) EXPECT_EQ(Eval(call), want) << call;
}

TEST_F(BackDoorFunctions, PaintingModeFlashesAndCaches) {
  // Static, so that the stubs can reach it without a capture. It is set in a statement of its own
  // because a static initializer would run just once if the test were repeated in one process.
  static int32_t mode;
  mode = 2;
  Display().GetBufferingMode = []() -> int32_t { return mode; };
  // Logs the number it is given, stores it and returns it. BackDoor(1, 9) therefore shows the mode
  // twice: "mode 3" in the log and 3 as the answer.
  Display().SetBufferingMode = [](int32_t m) -> int32_t { return g_calls.push_back("mode " + std::to_string(m)), mode = m; };
  Display().SetFlashRedraws = [](int32_t on) { g_calls.push_back("flash " + std::to_string(on)); };
  Display().BitmapCacheInit = [](int32_t n) -> int32_t { return g_calls.push_back("cache " + std::to_string(n)), n > 0; };
  EXPECT_EQ(Eval("BackDoor(2)"), "2");
  EXPECT_EQ(Eval("BackDoor(1, 1)"), "1");
  EXPECT_EQ(Eval("BackDoor(1, 9)"), "3") << "any other number selects mode 3";
  EXPECT_EQ(Eval("BackDoor(1, \"2\")"), "") << "only an integer selects";
  EXPECT_EQ(Eval("BackDoor(4, 1)"), "");
  EXPECT_EQ(Eval("BackDoor(4)"), "");
  EXPECT_EQ(Eval("BackDoor(6, 40)"), "1");
  EXPECT_EQ(Eval("BackDoor(6, 0)"), "0");
  EXPECT_EQ(Eval("BackDoor(6)"), "-1");
  // Five entries for nine calls. The text "2" as a mode, BackDoor(4) and BackDoor(6) without a
  // second argument must leave no trace here, and reading the mode is not logged by its stub.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"mode 1", "mode 3", "flash 1", "cache 40", "cache 0"}));
}

TEST_F(BackDoorFunctions, IconFlagAndDirectoryEntries) {
  EXPECT_EQ(Eval("BackDoor(3, " + Id("Flagged") + ")"), "1");
  EXPECT_EQ(Eval("BackDoor(3, " + Id("Plain") + ")"), "0");
  EXPECT_EQ(Eval("BackDoor(3, 5 * 65536 + 9)"), "0") << "an icon of a file that is not open";
  EXPECT_EQ(Eval("BackDoor(3)"), "0");
  // Compared with the record file's own count, so the test still holds when the fixture gains
  // icons. The check against "0" below rules out a match of two empty counts.
  const std::string entries = Eval("BackDoor(22, 1)");
  EXPECT_EQ(entries, std::to_string(RecordFileRecordCount(EngineRig::kFile)));
  EXPECT_NE(entries, "0");
  EXPECT_EQ(Eval("BackDoor(22)"), "0");
  EXPECT_EQ(Eval("BackDoor(22, 99)"), "0");
}

// The budget grows by what a piece asks, but never past the machine's memory nor below nothing.
TEST_F(BackDoorFunctions, MemoryBudgetIsClampedToPhysicalMemory) {
  // The budget is a global that outlives the test and is put back on the last line. The one fatal
  // check stands before the first change, so a failure there cannot leave the budget altered.
  const uint32_t saved = MemoryBudget;
  plat::MEMORYSTATUS status{};
  status.dwLength = sizeof status;
  plat::GlobalMemoryStatus(&status);
  // The budget has 32 bits, so a machine with more memory than that can express counts as
  // 0xFFFFFFFF.
  const uint64_t physical = std::min<uint64_t>(status.dwTotalPhys, 0xFFFFFFFFu);
  // Leaves room for the 4 MB and 3 MB subtractions below, which would otherwise wrap.
  ASSERT_GT(physical, 8u << 20);
  // Starts 4 MB below the limit, so that adding 1 MB ends 3 MB below it and is not clamped. The
  // answer is a signed 32-bit integer, hence the cast: with a limit of 0xFFFFFFFF the budget
  // becomes 0xFFCFFFFF, which reads as -3145729.
  MemoryBudget = static_cast<uint32_t>(physical - (4u << 20));
  EXPECT_EQ(Eval("BackDoor(7, 1048576)"), std::to_string(static_cast<int32_t>(physical - (3u << 20))));
  EXPECT_EQ(MemoryBudget, physical - (3u << 20));
  // Asks for far more than the 3 MB left. On a large machine the sum also exceeds 32 bits, and a
  // wrapped sum would be a small budget instead of the limit.
  Eval("BackDoor(7, 2147483647)");
  EXPECT_EQ(MemoryBudget, physical);
  // Three calls are needed to reach the floor from the largest possible budget: 4294967295 less
  // twice 2147483647 leaves 1, and the third call would go below zero.
  Eval("BackDoor(7, -2147483647)");
  Eval("BackDoor(7, -2147483647)");
  Eval("BackDoor(7, -2147483647)");
  EXPECT_EQ(MemoryBudget, 0u) << "never wraps round";
  EXPECT_EQ(Eval("BackDoor(7)"), "0");
  MemoryBudget = saved;
}

TEST_F(BackDoorFunctions, SoundHashKivoAndAssetTypes) {
  Engine().StopSound = [](int32_t forced) { g_calls.push_back("stop " + std::to_string(forced)); };
  // Receives the arguments that follow the function number: BackDoor(12, 3, 65537) arrives as two
  // arguments, the first being 3. The 42 shows that the result is handed back to the calculation.
  Modules().KivoEventSwitch = [](Value* result, int32_t argc, Value* argv) {
    g_calls.push_back("kivo " + std::to_string(argc) + " " + std::to_string(ValueAsInteger(&argv[0])));
    SetValueInteger(42, result);
  };
  // KivoBranch() gives access to shared links, so they are copied here and put back at the end.
  KivoBranchLinks saved = KivoBranch();
  KivoBranch().assetTypeList = []() -> MemHandle { return NewTextResult("#spinner\r", 9); };
  EXPECT_EQ(Eval("BackDoor(10)"), "");
  EXPECT_EQ(Eval("BackDoor(12, 3, 65537)"), "42");
  EXPECT_EQ(Eval("BackDoor(13)"), "#spinner\r");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"stop 1", "kivo 2 3"}));
  EXPECT_EQ(Eval("BackDoor(11, 0)"), "");
  EXPECT_EQ(Eval("BackDoor(11, 1, 2)"), "") << "exactly one argument";
  // Only a non-empty answer is required, so the test does not fix the hash itself.
  EXPECT_NE(Eval("BackDoor(11, 1)"), "");
  KivoBranch() = saved;
}

// A library's path on this machine is shown to a trusted piece only.
TEST_F(BackDoorFunctions, LibraryPathsOnlyWhenTrusting) {
  // Index 0 means that no entry could be had.
  const uint16_t index = OpenLibraryAlloc();
  ASSERT_NE(index, 0);
  FileSpec* spec = nullptr;
  ASSERT_EQ(FileSpecFromPath("C:\\rig\\shared.q7l", &spec), 0);
  OpenLibraryAt(index)->spec = spec;
  const std::string call = "BackDoor(18, " + std::to_string(index) + ")";
  {
    // Mode 0 is the trusting one and 1 the other. The inner block ends this guard before the
    // second one is made, so that the two do not overlap.
    ScopedTrustMode trusted(0);
    const std::string path = Eval(call);
    // Looks for the file name alone, so the check does not depend on how the folder part is
    // written.
    EXPECT_NE(path.find("shared.q7l"), std::string::npos) << path;
    EXPECT_EQ(Eval("BackDoor(18, 77)"), "");
  }
  ScopedTrustMode untrusted(1);
  EXPECT_EQ(Eval(call), "");
  // The refusal is silent: the piece gets an empty text and no alert is raised.
  EXPECT_TRUE(rig_.alerts.empty());
  OpenLibraryRelease(index);
}

// ---- SystemMessageBox.

TEST_F(BackDoorFunctions, MessageBoxStylesFromSymbolsOrANumber) {
  const plat::HWND presentation = rig_.window();
  // The arguments are those after the three fixed ones. A box that is not owned is expected to
  // have owner 0 instead of the presentation window.
  struct Case {
    const char* arguments;
    plat::UINT style;
    bool owned;
  };
  // With symbols the style is a sum of parts: #YesNo gives 0x4, #Question 0x20 and default button
  // 2 gives 0x100, together 0x124. Button 1 adds nothing and 3 adds 0x200. An absent or unknown
  // icon symbol gives 0x40. A number is taken whole, so 52 is 0x34, with no icon added.
  const Case cases[] = {
      {"#YesNo, #Question, 2", 0x4 | 0x20 | 0x100, true},
      {"52", 0x34, true},
      {"", 0x40, true},
      {"0, 0, 0", 0, true},  // an integer fourth argument is the style as it stands
      {"#OKCancel, #Stop, 3, #TaskModal", 0x1 | 0x10 | 0x200 | 0x2000, false},
      {"#AbortRetryIgnore, #Warning, 1, #SystemModal", 0x2 | 0x30 | 0x1000, true},
      {"#RetryCancel, #Whatever", 0x5 | 0x40, true},
      {"#YesNoCancel, #Error", 0x3 | 0x10, true},
      {"#OK, #Hand", 0x10, true},
      {"#YesNo, #Asterisk", 0x4 | 0x40, true},
      {"#YesNo, #Exclamation, 2", 0x4 | 0x30 | 0x100, true},
      {"#YesNo, #Information, 2, #ApplicationModal", 0x4 | 0x40 | 0x100, true},
  };
  static int focusedPresentation;
  focusedPresentation = 0;
  // Adds 1 only when the focus goes to the presentation window; a call for another window adds 0.
  Shell().SetFocusWindow = [](plat::HWND w) { focusedPresentation += w == Display().PresentationWindowHandle; };
  for (const Case& c : cases) {
    // Starts each case with an empty list of shown boxes, which the count of exactly one relies
    // on.
    plat::test::ResetMessageBoxes();
    plat::test::SetMessageBoxEcho(false);
    std::string call = "SystemMessageBox(0, \"Go on?\", \"Question\"";
    // An empty string stands for a call with just the three fixed arguments, so no comma may
    // follow them.
    if (*c.arguments) call += std::string(", ") + c.arguments;
    call += ")";
    Run("r := " + call);
    const auto& shown = plat::test::ShownMessageBoxes();
    ASSERT_EQ(shown.size(), 1u) << call;
    EXPECT_EQ(shown[0].type, c.style) << call;
    EXPECT_EQ(shown[0].owner, c.owned ? presentation : 0u) << call;
    EXPECT_EQ(shown[0].text, "Go on?");
    EXPECT_EQ(shown[0].caption, "Question");
    EXPECT_EQ(rig_.Var("r"), std::to_string(shown[0].answer)) << call;
  }
  // One return of focus per case, the #TaskModal box without an owner included.
  EXPECT_EQ(focusedPresentation, static_cast<int>(std::size(cases))) << "the focus goes back every time";
}

TEST_F(BackDoorFunctions, MessageBoxAnswersWithTheButtonPressed) {
  // The queued answer goes to the next box shown. The calculation receives the platform's button
  // number unchanged: 7 for No and 6 for Yes.
  plat::test::QueueMessageBoxAnswer(plat::IDNO);
  EXPECT_EQ(Eval("SystemMessageBox(0, \"a\", \"b\", #YesNo, #Question, 2)"), "7");
  plat::test::QueueMessageBoxAnswer(plat::IDYES);
  EXPECT_EQ(Eval("SystemMessageBox(0, \"a\", \"b\", #YesNo, #Question, 2)"), "6");
}

// An owner named by the piece is taken only when it is a window of this program.
TEST_F(BackDoorFunctions, MessageBoxOwnerMustBeOneOfTheProgramsWindows) {
  const plat::HWND own = q7test::MakePlainWindow("Q7OwnWindow", plat::WS_POPUP);
  ASSERT_NE(own, 0u);
  // Pairs of the owner asked for and the owner expected. A handle that names no window, and 0,
  // both fall back to the presentation window.
  const std::pair<plat::HWND, plat::HWND> cases[] = {
      {own, own},
      {123456789u, rig_.window()},  // no such window
      {0, rig_.window()},
  };
  for (const auto& [asked, owner] : cases) {
    plat::test::ResetMessageBoxes();
    plat::test::SetMessageBoxEcho(false);
    Run("SystemMessageBox(" + std::to_string(asked) + ", \"a\", \"b\")");
    ASSERT_EQ(plat::test::ShownMessageBoxes().size(), 1u);
    EXPECT_EQ(plat::test::ShownMessageBoxes()[0].owner, owner) << asked;
  }
}

// Uses a rig of its own and opens no piece, as setting up the rig is enough for the symbols to
// exist. A string that is not interned answers 0.
TEST(ConstantSymbols, AreInternedWithTheFunctionTable) {
  EngineRig rig;
  EXPECT_EQ(ConstantSymbol(kSymYesNo), InternSymbol("yesno", 1));
  EXPECT_EQ(ConstantSymbol(kSymDisplay), InternSymbol("Display", 1));
  EXPECT_EQ(ConstantSymbol(kSymTaskModal), InternSymbol("TaskModal", 1));
  EXPECT_NE(ConstantSymbol(kSymBefore), ConstantSymbol(kSymAfter));
  EXPECT_EQ(ConstantSymbol(9), 0u) << "strings outside the kept ranges are not interned";
  EXPECT_EQ(ConstantSymbol(42), 0u);
}

// ---- The authoring tool's functions.

TEST_F(BackDoorFunctions, AuthoringFunctionsDoNothingAndGiveNeutralAnswers) {
  // The result is in text form: "0" is the integer, "" an empty text and "[]" an empty list. The
  // flag tells whether the call sets IOStatus to 0 or leaves it alone.
  struct Case {
    const char* call;
    const char* result;
    bool clearsIOStatus;
  };
  const Case cases[] = {
      {"PasteModel(\"m\")", "0", true},
      {"GetVariable(\"v\")", "", false},
      {"SetVariable(1, \"v\")", "0", false},
      {"GetInitialValue(\"v\")", "", false},
      {"SetInitialValue(1, \"v\")", "0", false},
      {"SetIconTitle(1, \"t\")", "0", false},
      {"SelectIcon(1, 2)", "0", false},
      {"CutIcons()", "0", false},
      {"CopyIcons()", "0", false},
      {"PasteIcons()", "0", false},
      {"ClearIcons()", "0", false},
      {"SetPasteHand(1, #x)", "0", false},
      {"GetCalc(1)", "", false},
      {"SetCalc(1, \"c\")", "0", false},
      {"ImportMedia(1, \"f\")", "0", true},
      {"SetEmpty(1, 2)", "0", false},
      {"SetPostPoint(1, #x, 3)", "0", false},
      {"NewVariable(\"n\", 1, \"s\")", "0", false},
      {"GetFileProperty(#x)", "", false},
      {"SetFileProperty(#x, 1)", "0", false},
      {"SaveFile()", "0", false},
      {"OpenFile(\"f\")", "0", false},
      {"OpenLibrary(\"f\")", "0", false},
      {"SaveLibrary(1)", "0", false},
      {"PackageFile(\"a\", 1, 2, 3, 4, 5)", "0", false},
      {"PackageLibrary(1, \"a\", 2, 3, 4)", "0", false},
      {"GetLibraryInfo()", "[]", false},
      {"GetFunctionList(1)", "", false},
      {"GetVariableList(1)", "", false},
      {"GroupIcons()", "0", false},
      {"UngroupIcons()", "0", false},
      {"GetExternalMedia(1)", "[]", false},
      {"IsCourseChanged()", "0", false},
      {"IsLibraryChanged(1)", "0", false},
      {"GetSelectedIcons()", "[]", false},
      {"GetPasteHand()", "0", false},
      {"InsertIcon(1)", "0", false},
      {"CommandRefresh()", "0", false},
      {"LKRefresh()", "0", false},
      {"OpenIcon(1)", "0", false},
      {"SetTargetModal(1, 2)", "0", false},
      {"LaunchCommand(1, \"x\")", "0", true},
      {"SaveModel(\"m\")", "0", true},
      {"ExportMedia(\"m\")", "0", false},
  };
  const uint16_t io = SysVarIdByName("IOStatus");
  ASSERT_NE(io, 0);
  for (const Case& c : cases) {
    // IOStatus is set to 7 again before each call. Without that, the 0 left by one clearing
    // function would make the next ones seem to clear it too.
    Value seven;
    SetValueInteger(7, &seven);
    SetSysVarValue(rig_.Icon("Scratch"), io, 0, &seven);
    EXPECT_EQ(Eval(c.call), c.result) << c.call;
    EXPECT_EQ(Eval("IOStatus"), c.clearsIOStatus ? "0" : "7") << c.call;
  }
}

}  // namespace
