// The system variables read and assigned on a running piece: the engine rig with the real display, a
// piece that has shown a display, chosen a Decision path, clicked a checkbox that left its interaction,
// judged an interaction twice (a wrong key, then a click on the right area) and halted on a Framework's page.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/fspglue.h"
#include "base/mem32_w.h"
#include "base/node.h"
#include "base/utils_w.h"
#include "base/version.h"
#include "display/buttondraw.h"
#include "display/buttonstyle.h"
#include "display/dispicon.h"
#include "display/displist.h"
#include "display/objinput.h"
#include "display/pig.h"
#include "engine/button.h"
#include "engine/exjudge.h"
#include "engine/kernel.h"
#include "engine/mousetrack.h"
#include "engine/inputq.h"
#include "expr/cplinks.h"
#include "expr/eval.h"
#include "expr/evlinks.h"
#include "expr/sysvar.h"
#include "expr/var.h"
#include "modules/services.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/input.h"
#include "platform/window.h"
#include "shell/services.h"
#include "tests/support/calc_run.h"
#include "tests/support/display_piece.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/pig_builder.h"
#include "tests/support/stored_text_builder.h"

namespace {

using q7test::DisplayPiece;
using q7test::EngineRig;
using q7test::PieceBuilder;
using q7test::PigBuilder;

// The type code the builder stores for a keypress response. It is not what ResponseType reads:
// that gives 5 for "w", and its 6 belongs to the checkbox.
constexpr uint32_t kKeypress = 6;
// Branch codes as handed to the builder. BranchPath reads a mapped value: 2 for the try-again
// response "w" and 1 for the area, which exits, so these constants must not be used as expected
// readings.
constexpr uint8_t kTryAgain = 0, kExit = 1;
// Judging status before it is shifted into place by SetStatus: kCorrect becomes 0x04 and kWrong
// 0x08 in the response's first common byte.
constexpr uint8_t kCorrect = 1, kWrong = 2;
constexpr uint16_t kCheckboxStyle = 7;
// How long the learner took over the interaction before the right click.
constexpr uint32_t kThinking = 2000;
// Where the rig writes the piece.
constexpr char kPiecePath[] = "C:\\rig\\piece.a7p";
// SetUp clicks 5 units in from the first corner, at (305, 305). The rectangle lies clear of the
// area response of "Q", which spans 100 to 150 both ways, so a click meant for one cannot land on
// the other.
constexpr std::array<int16_t, 4> kBoxRect = {300, 300, 400, 320};
// 2024-03-05 14:07:09 UTC, a Tuesday.
constexpr int64_t kWallClock = 1709647629;

// Turns a value of whatever type into text without touching the caller's value: the conversion
// works on a copy, so the original keeps the type that Check compares. The text is copied out
// while it is locked, since the pointer belongs to the copy that is freed at the end.
std::string TextOf(const Value* v) {
  Value copy;
  CopyValue(&copy, v);
  ConvertValue(&copy, kValueString);
  const char* t = LockValueText(&copy);
  // The stored length bounds the scan, so the text need not end in a zero byte; a zero byte before
  // that length ends the result early.
  std::string out(t, strnlen(t, ValueTextLength(&copy)));
  UnlockValueText(&copy);
  FreeValue(&copy);
  return out;
}

// Writes the judging status into bits 2 and 3 of the response's first common byte and leaves the
// other six bits as the builder set them. kWrong gives 2 << 2 = 0x08. The status must stay within
// 0 to 3: a 4 would become 0x10 and spill into the next bit. SetUp calls this before Open, while
// the piece is still in the builder.
void SetStatus(PieceBuilder& b, uint16_t response, uint8_t status) {
  auto& common = b.At(response).common;
  common[0] = static_cast<uint8_t>((common[0] & ~0x0C) | status << 2);
}

// What one variable reads, as its type and its text.
struct Reading {
  const char* name;  // "(181)": the nameless entry of that index
  const char* at;    // the icon named after "@", by title; none when empty
  // Compared before the value is turned into text, so an integer 0 and a real 0, which both print
  // as "0", are told apart.
  int type;
  std::string text;  // "@title": that icon's id
};

// Gives each test its own piece, already run up to its halt on "Page 1". The tests then call the
// variable functions directly from outside the flow, with the Calc "Probe" as the calling icon in
// Read, Assign and Check. A variable read without a named icon therefore answers for "Probe" or
// for the engine's current state, depending on the variable. Changing a step or an icon in SetUp
// shifts expected values throughout the tests.
class SysVarValues : public ::testing::Test {
 protected:
  // Works in three stages whose order matters. The piece is built in full before Open; the
  // display, input and button services are installed before the first pump, so that the checkbox
  // can be shown and clicked; then input is fed in step by step, with a wait before each step so
  // that it reaches the interaction it is meant for.
  void SetUp() override {
    // The date and time rows expect 14:07:09, the UTC reading of kWallClock. With the machine's
    // own time zone the hour, and near midnight even the day, would depend on where the test runs.
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the TZ value just set; otherwise a zone read earlier in the
    // process could stay in use.
    tzset();
    EngineRig& rig = piece_.Rig();
    PieceBuilder& b = piece_.Builder();
    const uint16_t root = piece_.Root();
    // The piece's own variable, assigned in turn by the Calcs on the path: 0 in "Probe", 1 in
    // "Path A", and the sum in "Tally", which is the value left at the halt.
    rig.Variable("p");
    q7test::StoredTextSpec hello;
    hello.chars = "Hello";
    // The display rows for "Pic" follow from this rectangle: width 200, height 100, and DisplayX
    // and DisplayY at its centre, 100 and 50. The text added on the next line is what DisplayText
    // reads.
    PigBuilder picture({0, 0, 200, 100});
    picture.Rect({10, 10, 60, 40}).Text({0, 50, 100, 70}, hello);
    // Layer is given as a compiled property, not as a plain stored value. That is why assigning 7
    // to Layer in the later tests still reads back 3.
    rig.CompiledProperty(piece_.DisplayIcon("Pic", &picture), kPropLayer, "3");
    // Stands in as the calling icon for the tests. Its source text is also what CalcText reads, so
    // editing it changes that row.
    rig.CalcIcon(root, "Probe", "p := 0");
    // A Decision with a single path: one selection is enough to make AllSelected, PathSelected and
    // RepCount read 1.
    const uint16_t choose = b.Decision(root, "Choose", 0, 0);
    rig.CalcIcon(choose, "Path A", "p := 1");
    // A checkbox that leaves its interaction when clicked, and has no judging status of its own.
    b.ButtonResponse(b.Interaction(root, "Press"), "Box", kCheckboxStyle, 0, kBoxRect, kExit);
    const uint16_t q = b.Interaction(root, "Q");
    // A wrong answer that tries again keeps the learner in "Q", so the key and the later click are
    // judged within one visit. That gives Tries 2, JudgedResponses 2 and JudgedInteractions 1.
    SetStatus(b, b.BranchedResponse(q, "w", kKeypress, kTryAgain), kWrong);
    // The bar in the title separates alternatives: Correct reads the first part, "Area", while
    // MatchedIconTitle reads the title whole. The rectangle is 50 by 50, from which the
    // ResponseWidth and ResponseHeight rows follow.
    const uint16_t area = b.AreaResponse(q, "Area|the box", {100, 100, 150, 150}, 0, kExit);
    SetStatus(b, area, kCorrect);
    // The score added when the area is matched. "w" is given none, so TotalScore ends at exactly
    // 2.5.
    rig.CompiledProperty(area, kPropResponseScore, "2.5");
    // Compiled code reading two variables of named icons. It sits after "Q" on the flow line, so
    // both counts are final when it runs. Multiplying the first by ten keeps the two readings
    // apart in a single number.
    rig.CalcIcon(root, "Tally", "p := TimesMatched@\"w\" * 10 + ChoiceCount@\"Q\"");
    // The run halts on the first page, so the icons added after the framework are not reached;
    // they stand there to be named after "@" in the readings. The two pages give PageCount 2.
    const uint16_t book = b.Framework(root, "Book");
    b.Page(book, kNodeDisplay, "Page 1");
    b.Page(book, kNodeDisplay, "Page 2");
    b.Add(root, kNodeSound, "Tune");
    // Text held by the root icon, with its ending zero byte written out. SearchPath reads it back
    // as "media" until the piece assigns something else.
    b.SetProp(root, 38, q7test::Bytes{'m', 'e', 'd', 'i', 'a', 0});
    b.Movie(root, "Film");
    const uint16_t lorekin = b.Add(root, kNodeLorekin, "Model");
    // The text LorekinObjectID reads for "Model"; an icon of another kind, such as "Pic", reads an
    // empty string.
    b.SetProp(lorekin, 82, q7test::Bytes{'o', 'b', 'j', '-', '7', 0});
    // Set before Open, so that FirstDate and StartTime, which belong to the opening of the piece,
    // show the same fixed moment as Date and Time.
    plat::test::SetWallClockSeconds(kWallClock);
    ASSERT_EQ(piece_.Open(), 0);
    // Kept so that TearDown can put back the links as they were before the install on the next
    // line. The copy must be taken first, or it would hold the changed links.
    saved_expr_ = g_expr_links;
    InstallNodeStoreCompilerLinks();
    // Buttons are display objects: the real display list stands behind the engine from the start.
    InstallDisplayListServices();
    InstallPictureWalkServices();
    InstallObjectInputServices();
    InstallButtonStyleServices();
    InstallButtonObjectServices();
    // The button styles are prepared before the first pump, because the checkbox in "Press" refers
    // to its style by number and is drawn as soon as the flow reaches that interaction.
    ASSERT_EQ(InitSystemButtonStyles(), 1);
    LoadSystemButtonStyles(EngineRig::kFile, 1);
    plat::SetActiveWindow(rig.window());
    // Clicking before the interaction waits would send the click to a piece that has not yet put
    // up its checkbox. The assertion stops the set-up here if the flow does not arrive.
    ASSERT_TRUE(rig.Pump([&] { return Waiting("Press"); }));
    // Press and release at one point make the click. It checks the box, makes it the object
    // clicked last and, as the response exits, carries the flow on to "Q".
    OnMouseDown(kBoxRect[0] + 5, kBoxRect[1] + 5, 0);
    OnMouseUp(kBoxRect[0] + 5, kBoxRect[1] + 5);
    ASSERT_TRUE(rig.Pump([&] { return Waiting("Q"); }));
    PostKeyCode('w');
    // "Q" is already waiting when the key is posted, so testing Waiting alone would succeed at
    // once, before the key is judged. An empty input queue shows that the key was taken; the
    // second condition shows that the try-again branch has brought the piece back to waiting.
    ASSERT_TRUE(rig.Pump([&] { return InputQueueCount() == 0 && Waiting("Q"); }));
    // Moves the fake clock 2000 ms between the wrong key and the right click. TimeInInteraction
    // and ResponseTime are in seconds and so read 2.
    plat::test::AdvanceClock(kThinking);
    // The point lies inside the area of 100 to 150 and over no display object. It becomes ClickX
    // and ClickY, while LastObjectClicked still names the checkbox.
    OnMouseDown(120, 120, 0);
    OnMouseUp(120, 120);
    // Also stops when the kernel reaches its end, so a flow that runs past the framework ends the
    // wait and shows up in the readings that name "Page 1".
    ASSERT_TRUE(rig.Pump([&] { return rig.Current() == Icon("Page 1") || IsKernelAtEnd(); }));
    rig.PumpUntilQuiet();
  }
  // Undoes the state held outside the fixture: mouse tracking, button styles, button state and the
  // expression links. GoogleTest calls this before it destroys the fixture, so the piece still
  // stands while its buttons are dropped.
  void TearDown() override {
    ResetMouseTracking();
    FreeSystemButtonStyles();
    ResetButtonState();
    g_expr_links = saved_expr_;
  }
  // Both parts are needed: the step state alone would also be true while the piece waits at the
  // other interaction, and the current icon alone would be true before that icon has begun to
  // wait.
  bool Waiting(const char* title) {
    return piece_.Rig().StepState() == kStepWaiting && piece_.Rig().Current() == Icon(title);
  }
  // Resolves a name to the variable's id. A name in parentheses is an index into the table, for
  // entries without a name: in "(181)" the number is read from after the bracket up to the closing
  // one, giving kSysVarFirst + 181. Other names are looked up, and an id of 0 marks an unknown
  // name and fails the test without stopping it.
  uint16_t Id(const char* name) {
    const uint16_t id = name[0] == '(' ? static_cast<uint16_t>(kSysVarFirst + std::atoi(name + 1)) : SysVarIdByName(name);
    EXPECT_NE(id, 0) << name;
    return id;
  }
  // Reads as "Probe" would, and returns the text alone. Use Check where the type matters too. An
  // empty second argument names no icon.
  std::string Read(const char* name, const char* at = "") {
    Value v;
    GetSysVarValue(Icon("Probe"), Id(name), Icon(at), &v);
    return TextOf(&v);
  }
  // Hands the value over as text whatever the variable's type, so these assignments also exercise
  // the conversion: "17.8" given to LastX reads back as the integer 17.
  void Assign(const char* name, const char* at, const char* text) {
    Value v;
    SetValueText(&v, text);
    SetSysVarValue(Icon("Probe"), Id(name), Icon(at), &v);
  }
  // A null or empty title gives 0, which the variable functions take as no icon named.
  uint32_t Icon(const char* title) { return title && *title ? piece_.Rig().Icon(title) : 0; }
  // Lets the tables refer to an icon by title, since its id is known only once the piece is built:
  // "@Probe" becomes that icon's id in decimal. An empty text is allowed, because index 0 of an
  // empty std::string is a zero character.
  std::string Expected(const std::string& text) { return text[0] == '@' ? std::to_string(Icon(text.c_str() + 1)) : text; }
  // Reads the row's variable and checks its type and text.
  void Check(const Reading& r) {
    // Reads once and compares both type and text from the same value, so the two checks cannot see
    // different states of the piece.
    Value v;
    GetSysVarValue(Icon("Probe"), Id(r.name), Icon(r.at), &v);
    EXPECT_EQ(ValueType(&v), r.type) << r.name << "@" << r.at;
    EXPECT_EQ(TextOf(&v), Expected(r.text)) << r.name << "@" << r.at;
  }

  // Declared before the piece, so trust is in force while the piece is constructed and lasts until
  // after it is destroyed. A test that needs the refusing mode lays a second scope over this one.
  ScopedTrustMode trusting_{0};
  DisplayPiece piece_;
  ExprLinks saved_expr_;
};

// The size of the piece file as the platform's file system holds it.
int64_t PieceFileSize() {
  // Opened with read and write sharing, because the engine may hold the same file open during the
  // test. Taking the size from the file keeps the FileSize row right when SetUp's content changes.
  const plat::HANDLE file = plat::CreateFileA(kPiecePath, plat::GENERIC_READ, plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE,
                                              nullptr, plat::OPEN_EXISTING, 0, 0);
  // No file can have this size, so a failed open cannot pass for a real length.
  if (file == plat::INVALID_HANDLE_VALUE) return -1;
  const plat::DWORD size = plat::GetFileSize(file, nullptr);
  plat::CloseHandle(file);
  return size;
}

// Every variable of the table, by class, as the running piece shows it. What is not built yet (word
// search, navigation, movies, sounds, the DVD library, Kivo events, tracking, the folder texts) reads
// the empty answer of its seam.
TEST_F(SysVarValues, ReadTheStateOfTheRunningPiece) {
  using S = std::string;
  plat::POINT corner{0, 0};
  // Gives the screen position of the client area's top left corner. The mouse is placed in screen
  // units, while CursorX and CursorY count from this corner, hence 33 and 44 in the table.
  // WindowLeft and WindowTop expect the corner itself.
  plat::ClientToScreen(piece_.Rig().window(), &corner);
  plat::test::MouseMove(corner.x + 33, corner.y + 44);
  // The piece's file lies on drive C with this much free.
  ScopedServices<ShellServices> shell(Shell());
  FileSpec* piece_spec = nullptr;
  ASSERT_EQ(FileSpecFromPath(kPiecePath, &piece_spec), 0);
  // The service borrows this pointer; the test keeps ownership and frees the spec after the last
  // reading.
  shell->OpenPieceSpec = piece_spec;
  // Free space is faked for one drive letter, the one in the piece's path. DiskBytes has to find
  // that drive from the piece to read this number.
  plat::test::SetDiskSpace('C', 123456789);
  // Expected texts computed at run time, such as the window handle, the free memory and the file
  // size, are taken here, before the clock moves. The readings happen after it has moved, so the
  // clock rows hold the later times. A title after "@" in the last column is resolved by Check.
  const Reading rows[] = {
      // ---- Interaction and judging. The interaction judged last (the current one), its matched response.
      {"Tries", "", kValueInteger, "2"},
      {"ChoiceCount", "", kValueInteger, "2"},
      {"ResponseStatus", "", kValueInteger, "2"},  // the first response entered was wrong
      {"Correct", "", kValueString, "Area"},
      {"CorrectChoice", "", kValueInteger, "2"},
      {"ChoicesMatched", "", kValueInteger, "2"},
      {"CorrectChoicesMatched", "", kValueInteger, "1"},
      {"WrongChoicesMatched", "", kValueInteger, "1"},
      {"AllCorrectMatched", "", kValueInteger, "1"},
      {"ChoiceNumber", "", kValueInteger, "2"},
      {"ChoiceNumber", "w", kValueInteger, "1"},
      {"TimesMatched", "", kValueInteger, "1"},
      {"MatchedEver", "w", kValueInteger, "1"},
      {"BranchPath", "", kValueInteger, "1"},
      {"BranchPath", "w", kValueInteger, "2"},  // try again
      {"MatchedIconTitle", "Q", kValueString, "Area|the box"},
      {"ResponseType", "", kValueInteger, "2"},
      {"ResponseType", "w", kValueInteger, "5"},
      {"PreviousMatch", "", kValueInteger, "1"},
      {"PreviousMatch", "w", kValueInteger, "0"},
      {"ResponseTop", "Area|the box", kValueInteger, "100"},
      {"ResponseLeft", "Area|the box", kValueInteger, "100"},
      {"ResponseHeight", "Area|the box", kValueInteger, "50"},
      {"ResponseWidth", "Area|the box", kValueInteger, "50"},
      {"ResponseTop", "", kValueInteger, "0"},  // the calling Calc has no area
      {"ResponseLeft", "", kValueInteger, "0"},
      {"ResponseHeight", "", kValueInteger, "0"},
      {"ResponseWidth", "", kValueInteger, "0"},
      // Held when the right response left the interaction, in seconds.
      {"TimeInInteraction", "", kValueReal, "2"},
      {"ResponseTime", "", kValueReal, "2"},
      {"TimeRemaining", "", kValueReal, "0"},  // no time limit
      {"ForceCaps", "", kValueInteger, "0"},
      {"ObjectMatched", "", kValueString, ""},
      {"ObjectMatchedID", "", kValueInteger, "0"},
      // Nothing was typed at the interaction.
      {"EntryText", "", kValueString, ""},
      {"NumEntry", "", kValueString, ""},
      {"NumEntry2", "", kValueString, ""},
      {"NumEntry3", "", kValueString, ""},
      {"NumCount", "", kValueInteger, "0"},
      {"WordCount", "", kValueInteger, "0"},
      {"CharCount", "", kValueInteger, "0"},
      {"JudgeString", "", kValueString, ""},
      {"PresetEntry", "", kValueString, ""},
      // The judging counters; the score is the right response's.
      {"JudgedInteractions", "", kValueInteger, "1"},
      {"JudgedResponses", "", kValueInteger, "2"},
      {"TotalCorrect", "", kValueInteger, "1"},
      {"TotalWrong", "", kValueInteger, "1"},
      {"FirstTryCorrect", "", kValueInteger, "0"},
      {"FirstTryWrong", "", kValueInteger, "1"},
      {"PercentCorrect", "", kValueInteger, "50"},
      {"PercentWrong", "", kValueInteger, "50"},
      {"TotalScore", "", kValueReal, "2.5"},
      // The checkbox clicked before: checked, and the object clicked last; the click on the area found no
      // object, and no text was clicked or object moved.
      {"Checked", "Box", kValueInteger, "1"},
      {"Checked", "", kValueInteger, "0"},
      {"ResponseType", "Box", kValueInteger, "6"},
      {"MatchedIconTitle", "Press", kValueString, "Box"},
      {"LastObjectClicked", "", kValueString, "Box"},
      {"LastObjectClickedID", "", kValueInteger, "@Box"},
      {"ObjectClicked", "", kValueString, ""},
      {"ObjectClickedID", "", kValueInteger, "0"},
      {"ObjectOver", "", kValueString, ""},
      {"ObjectOverID", "", kValueInteger, "0"},
      {"ObjectMoved", "", kValueString, ""},
      {"ObjectMovedID", "", kValueInteger, "0"},
      {"WordClicked", "", kValueString, ""},
      {"LineClicked", "", kValueString, ""},
      {"ParagraphClicked", "", kValueString, ""},
      {"LastWordClicked", "", kValueString, ""},
      {"LastLineClicked", "", kValueString, ""},
      {"LastParagraphClicked", "", kValueString, ""},
      // ---- The decision and its chosen path.
      {"RepCount", "", kValueInteger, "1"},
      {"PathCount", "Choose", kValueInteger, "1"},
      {"AllSelected", "", kValueInteger, "1"},
      {"PathSelected", "", kValueInteger, "1"},
      {"TimesSelected", "Path A", kValueInteger, "1"},
      {"SelectedEver", "Choose", kValueInteger, "1"},
      {"TimeExpired", "", kValueInteger, "0"},
      // ---- The clocks: the wall clock stands; the session is an hour, two minutes and five seconds old, the
      // last click an hour, two minutes and three seconds.
      {"Date", "", kValueString, "3/5/24"},
      {"FullDate", "", kValueString, "Tuesday, March 5, 2024"},
      {"Time", "", kValueString, "2:07 PM"},
      {"FullTime", "", kValueString, "2:07:09 PM"},
      {"DayName", "", kValueString, "Tuesday"},
      {"MonthName", "", kValueString, "March"},
      {"Year", "", kValueInteger, "2024"},
      {"Month", "", kValueInteger, "3"},
      {"Day", "", kValueInteger, "5"},
      {"Hour", "", kValueInteger, "14"},
      {"Minute", "", kValueInteger, "7"},
      {"Sec", "", kValueInteger, "9"},
      {"FirstDate", "", kValueString, "3/5/24"},
      {"StartTime", "", kValueString, "2:07 PM"},
      {"SessionTime", "", kValueString, "1:02"},
      {"TotalTime", "", kValueString, "1:02"},
      {"SessionHours", "", kValueReal, "1.03472222222"},
      {"TotalHours", "", kValueReal, "1.03472222222"},
      {"ElapsedDays", "", kValueReal, "0"},
      {"SystemSeconds", "", kValueReal, "3726"},
      {"ClickSeconds", "", kValueReal, "3723"},
      // ---- General: the keyboard, the mouse and the window.
      {"Key", "", kValueString, "w"},
      {"KeyNum", "", kValueInteger, "119"},
      {"ClickX", "", kValueInteger, "120"},
      {"ClickY", "", kValueInteger, "120"},
      {"DoubleClick", "", kValueInteger, "0"},
      {"CursorX", "", kValueInteger, "33"},
      {"CursorY", "", kValueInteger, "44"},
      {"MouseDown", "", kValueInteger, "0"},
      {"RightMouseDown", "", kValueInteger, "0"},
      {"MiddleMouseDown", "", kValueInteger, "0"},
      {"ShiftDown", "", kValueInteger, "0"},
      {"ControlDown", "", kValueInteger, "0"},
      {"CommandDown", "", kValueInteger, "0"},
      {"AltDown", "", kValueInteger, "0"},
      {"CapsLock", "", kValueInteger, "0"},
      {"WindowLeft", "", kValueInteger, S(std::to_string(corner.x))},
      {"WindowTop", "", kValueInteger, S(std::to_string(corner.y))},
      {"WindowWidth", "", kValueInteger, "640"},
      {"WindowHeight", "", kValueInteger, "480"},
      {"WindowHandle", "", kValueInteger, S(std::to_string(static_cast<int32_t>(piece_.Rig().window())))},
      {"ScreenWidth", "", kValueInteger, "800"},
      {"ScreenHeight", "", kValueInteger, "600"},
      {"ScreenDepth", "", kValueInteger, "32"},
      // The program, the machine and the locale.
      {"Pi", "", kValueReal, "3.1415926536"},
      {"e", "", kValueReal, "2.71828182846"},
      {"Tab", "", kValueString, "\t"},
      {"Return", "", kValueString, "\r"},
      {"RuntimeName", "", kValueString, "runq7w32"},
      {"RuntimeLanguage", "", kValueString, "English"},
      {"Version", "", kValueString, S([] {
         // Compares with the engine's own version text, so a new release does not break the row.
         char text[128];
         GetVersionText(text, sizeof text);
         return std::string(text);
       }())},
      {"Machine", "", kValueInteger, "3"},
      {"MachineName", "", kValueString, "IBM-PC or compatible"},
      {"OSNumber", "", kValueInteger, "3"},
      {"OSName", "", kValueString, "Microsoft Windows"},
      {"OSVersion", "", kValueString, S(GetOsInfo()->text)},
      {"AppType", "", kValueInteger, "2"},
      {"AppTypeName", "", kValueString, "32-bit"},
      {"MemoryAvailable", "", kValueInteger, S(std::to_string(MemAvailableBytes()))},
      {"ListSeparator", "", kValueString, ","},
      {"DecimalCharacter", "", kValueString, "."},
      {"FileTitle", "", kValueString, ""},  // the rig runs no shell to give the piece a title
      {"Sessions", "", kValueInteger, "1"},
      // What the piece has not assigned.
      {"Random", "", kValueReal, "0"},
      {"UserName", "", kValueString, ""},
      {"FirstName", "", kValueString, ""},
      {"EvalStatus", "", kValueInteger, "0"},
      {"EvalMessage", "", kValueString, ""},
      {"EventsSuspended", "", kValueInteger, "0"},
      {"GlobalTempo", "", kValueReal, "15"},
      // The engine's settings.
      {"Resume", "", kValueInteger, "0"},
      {"ResumeIcon", "", kValueInteger, "0"},
      {"ExitIcon", "", kValueInteger, "0"},
      {"TimeOutLimit", "", kValueReal, "0"},
      {"TimeOutRemaining", "", kValueReal, "0"},
      // Media: a movie stands on its first frame, and nothing plays.
      {"MediaPosition", "Film", kValueInteger, "1"},
      {"MediaPlaying", "Film", kValueInteger, "0"},
      {"MediaLength", "Film", kValueInteger, "0"},
      {"MediaRate", "Film", kValueInteger, "0"},
      {"MediaPosition", "Tune", kValueInteger, "0"},
      {"MediaPlaying", "Tune", kValueInteger, "0"},
      {"MediaLength", "Tune", kValueInteger, "0"},
      {"MediaRate", "Tune", kValueInteger, "0"},
      {"MediaPosition", "", kValueInteger, "0"},  // a Calc has no media
      {"SoundBytes", "Tune", kValueInteger, "0"},
      {"SoundPlaying", "", kValueInteger, "0"},
      {"MoviePlaying", "", kValueInteger, "0"},
      {"SoundAvailable", "", kValueInteger, "1"},  // the headless sink is the one device
      // Kivo events: none matched.
      {"EventQueue", "", kValueString, ""},
      {"EventLastMatched", "", kValueString, ""},
      {"EventLastMatched", "Q", kValueString, ""},
      {"LorekinObjectID", "Model", kValueString, "obj-7"},
      {"LorekinObjectID", "Pic", kValueString, ""},
      {"LorekinObjectID", "", kValueString, ""},
      // ---- The DVD library is absent.
      {"DVDState", "", kValueInteger, "0"},
      {"DVDCurrentTime", "", kValueInteger, "0"},
      {"DVDTotalTime", "", kValueInteger, "0"},
      {"DVDWindowHeight", "", kValueInteger, "0"},
      {"DVDWindowWidth", "", kValueInteger, "0"},
      // ---- Graphics.
      {"Layer", "Pic", kValueInteger, "3"},
      {"Layer", "Probe", kValueInteger, "-1"},
      {"DirectToScreen", "Pic", kValueInteger, "0"},
      {"LastX", "", kValueInteger, "0"},
      {"LastY", "", kValueInteger, "0"},
      // ---- Files and folders.
      {"FileSize", "", kValueInteger, S(std::to_string(PieceFileSize()))},
      {"DiskBytes", "", kValueInteger, "123456789"},
      {"SearchPath", "", kValueString, "media"},
      {"IOStatus", "", kValueInteger, "0"},
      {"IOMessage", "", kValueString, "Error"},  // the rig's message for every code but 8
      {"DirectorySize", "", kValueInteger, "0"},
      {"FileNameType", "", kValueInteger, "0"},
      {"FileName", "", kValueString, "piece.a7p"},
      {"FileLocation", "", kValueString, "C:\\rig\\"},
      {"RecordsLocation", "", kValueString, ""},
      {"UserApplicationData", "", kValueString, "C:\\WINDOWS\\Application Data\\"},
      {"OrigWorkingDirectory", "", kValueString, ""},
      // ---- The framework and its page; no word search and no navigation.
      {"PageCount", "", kValueInteger, "2"},
      {"CurrentPageID", "Book", kValueInteger, "@Page 1"},
      {"CurrentPageNum", "", kValueInteger, "1"},
      {"PageCount", "Q", kValueInteger, "0"},
      {"MatchCount", "", kValueInteger, "0"},
      {"SearchPercentComplete", "", kValueInteger, "0"},
      {"Navigating", "", kValueInteger, "0"},
      {"NavTo", "", kValueInteger, "0"},
      {"NavFrom", "", kValueInteger, "0"},
      {"HotTextClicked", "", kValueString, ""},
      {"LastSearchString", "", kValueString, ""},
      // ---- Icons and display objects.
      {"IconID", "", kValueInteger, "@Probe"},
      {"IconTitle", "Tune", kValueString, "Tune"},
      {"IconTitle", "", kValueString, "Probe"},
      {"ExecutingIconTitle", "", kValueString, "Page 1"},
      {"ExecutingIconID", "", kValueInteger, "@Page 1"},
      {"ExecutingIconID", "Q", kValueInteger, "@Q"},
      {"RootIcon", "", kValueInteger, "65537"},
      {"TargetIcon", "", kValueInteger, "0"},
      {"CalledFrom", "", kValueInteger, "0"},
      {"CallStackText", "", kValueString, ""},
      {"KeyboardFocus", "", kValueInteger, "0"},
      {"Within", "Book", kValueInteger, "1"},
      {"Within", "Q", kValueInteger, "0"},
      {"DisplayLeft", "Pic", kValueInteger, "0"},
      {"DisplayTop", "Pic", kValueInteger, "0"},
      {"DisplayWidth", "Pic", kValueInteger, "200"},
      {"DisplayHeight", "Pic", kValueInteger, "100"},
      {"DisplayX", "Pic", kValueInteger, "100"},
      {"DisplayY", "Pic", kValueInteger, "50"},
      {"DisplayWidth", "", kValueInteger, "0"},  // a Calc shows nothing
      {"Moving", "Pic", kValueInteger, "0"},
      {"Animating", "Pic", kValueInteger, "0"},
      {"Dragging", "Pic", kValueInteger, "0"},
      {"PathPosition", "Pic", kValueInteger, "0"},
      {"PositionX", "Pic", kValueInteger, "0"},
      {"PositionY", "Pic", kValueInteger, "0"},
      {"Movable", "Pic", kValueInteger, "0"},
      // ---- The network: no browser answered.
      {"NetConnected", "", kValueInteger, "1"},
      {"NetLocation", "", kValueString, ""},
      {"NetBrowserName", "", kValueString, ""},
      {"NetBrowserVersion", "", kValueString, ""},
      {"NetBrowserVendor", "", kValueString, "Unknown"},
      {"Preroll", "Film", kValueInteger, "0"},
      {"GlobalPreroll", "", kValueInteger, "0"},
      // ---- Tracking: nothing tracks the piece.
      {"CMITrackAllInteractions", "", kValueInteger, "0"},
      {"CMITrackInteraction", "", kValueInteger, "0"},
      {"CMIAttemptCount", "", kValueInteger, "0"},
      {"CMICompleted", "", kValueInteger, "0"},
      {"CMIConfig", "", kValueString, ""},
      {"CMICourseID", "", kValueString, ""},
      {"CMIData", "", kValueString, ""},
      {"CMIFailed", "", kValueInteger, "0"},
      {"CMILoggedOut", "", kValueInteger, "0"},
      {"CMIMasteryScore", "", kValueString, ""},
      {"CMIObjCount", "", kValueInteger, "0"},
      {"CMIPassed", "", kValueInteger, "0"},
      {"CMIPath", "", kValueString, ""},
      {"CMIReadComplete", "", kValueInteger, "0"},
      {"CMIScore", "", kValueString, ""},
      {"CMIStarted", "", kValueInteger, "0"},
      {"CMIStatus", "", kValueString, ""},
      {"CMITime", "", kValueString, ""},
      {"CMITimedOut", "", kValueInteger, "0"},
      {"CMIUserID", "", kValueString, ""},
      {"CMIUserName", "", kValueString, ""},
      {"CMIAttempts", "", kValueList, "[]"},
      {"CMIObjectives", "", kValueList, "[]"},
      // ---- Compatibility.
      {"VideoFrame", "", kValueInteger, "-1"},
      {"VideoDone", "", kValueInteger, "-1"},
      {"VideoResponding", "", kValueInteger, "-1"},
      {"CreatorProgram", "", kValueString, "Pelorvanta"},
      {"CalcText", "", kValueString, "p := 0"},
      {"DisplayText", "Pic", kValueString, "Hello"},
      {"DisplayText", "Probe", kValueString, ""},
      {"(181)", "", kValueInteger, "@Probe"},
      {"(181)", "Q", kValueInteger, "@Q"},
      {"(245)", "", kValueString, ""},
      {"IconLog", "", kValueInteger, "0"},
      {"Precision", "", kValueInteger, "0"},
      {"MaxRand", "", kValueInteger, "0"},
      {"MinRand", "", kValueInteger, "0"},
      {"ButtonTime", "", kValueInteger, "0"},
      {"MenuTime", "", kValueInteger, "0"},
      {"MaxBackground", "", kValueInteger, "0"},
      {"TriggerCount", "", kValueInteger, "0"},
      {"CustomBanner", "", kValueString, ""},
      {"VideoUsesPrinterPort", "", kValueInteger, "0"},
      {"MotionTrails", "", kValueInteger, "0"},
      {"CaseSensitive", "", kValueInteger, "0"},
      {"PathsReplaced", "", kValueInteger, "0"},
      {"TotalPathsSelected", "", kValueInteger, "0"},
      {"PathType", "", kValueString, ""},
  };
  // 1 hour, 2 minutes and 3 seconds are 3723 s, or 3,723,000 ms. With the 2 s of kThinking the
  // session is 3725 s old: SessionTime shows "1:02", and 3725 / 3600 gives the 1.03472222222 of
  // SessionHours. The last click came after those 2 s, so ClickSeconds reads 3723.
  plat::test::AdvanceClock(((1 * 60 + 2) * 60 + 3) * 1000);
  // Collects the ids that the rows have read, for the coverage check after the loop.
  std::set<uint16_t> read;
  for (const Reading& r : rows) {
    // Adds the variable and icon to any failure reported in this pass, including one inside Id,
    // which knows the name but not the icon.
    SCOPED_TRACE(std::string(r.name) + "@" + r.at);
    read.insert(Id(r.name));
    Check(r);
  }
  // Walks the table from first to last and demands a row for each id, so a variable added to the
  // table fails here until a reading is written for it.
  for (uint16_t id = kSysVarFirst; id <= kSysVarLast; ++id)
    EXPECT_TRUE(read.count(id)) << "no row reads " << SysVarInfoOf(id)->name << " (index " << id - kSysVarFirst << ")";
  // No tracking module answers: the first CMI reading warns, and the rig's default answer ("Don't Show
  // Further Errors") keeps the rest silent.
  ASSERT_EQ(piece_.Rig().alerts.size(), 1u);
  // The count is asserted first, because indexing an empty list of alerts would be undefined.
  EXPECT_NE(piece_.Rig().alerts[0].find("Cannot complete CMI operation"), std::string::npos);
  // Released only now, since the readings above reach the spec through the shell services.
  FileSpecFree(piece_spec);
  // The faked drive and the mouse position are shared by the whole process and are not part of
  // what TearDown resets, so the test clears them itself.
  plat::test::ClearVolumeFakes();
  plat::test::ResetInput();
}

// "Tally" ran during SetUp: "w" was matched once and "Q" took two responses, so 1 * 10 + 2 = 12.
// Here the values came through the piece's compiled code, not through a direct call to
// GetSysVarValue.
TEST_F(SysVarValues, CompiledCodeReadsAVariableOfANamedIcon) { EXPECT_EQ(piece_.Rig().Var("p"), "12"); }

// The engine events raised while a test runs, as "code argument".
std::vector<std::string> g_events;
// Captures nothing and so can be set as a service function; its log lives outside the test for
// that reason, and the test must clear it before use.
void RecordEvent(int32_t code, uint32_t argument) { g_events.push_back(std::to_string(code) + " " + std::to_string(argument)); }

// One assignment and what must read true straight after it. The readings may name other variables
// than the one assigned, which is how derived values are checked.
struct Effect {
  const char* name;
  const char* at;
  // Like an expected text, this may be "@title", which is replaced by the icon's id before the
  // assignment.
  const char* value;
  std::vector<Reading> then;
};

// The assignments run in order on one piece, so a row sees what the rows before it left. Put a new
// row after the ones it depends on, and mind the rows below when it changes something they read.
TEST_F(SysVarValues, AssignmentsActOnTheirSubsystemAndReadBack) {
  // "12 apples and 3.5 pears" has two numbers, five words and 23 characters counting blanks; the
  // missing third number reads as a real 0. The first name is the first word after the last comma,
  // so "de la Cruz, Maria,Rosa" gives "Rosa", and without a comma it is the first word of the
  // whole, so "Ann Lee" gives "Ann".
  const Effect effects[] = {
      {"EntryText", "Q", "12 apples and 3.5 pears",
       {{"EntryText", "Q", kValueString, "12 apples and 3.5 pears"},
        {"NumEntry", "Q", kValueReal, "12"},
        {"NumEntry2", "Q", kValueReal, "3.5"},
        {"NumEntry3", "Q", kValueReal, "0"},
        {"NumCount", "Q", kValueInteger, "2"},
        {"WordCount", "Q", kValueInteger, "5"},
        {"CharCount", "Q", kValueInteger, "23"}}},
      {"EntryText", "Q", "none here", {{"NumEntry", "Q", kValueReal, "0"}, {"NumCount", "Q", kValueInteger, "0"}}},
      {"BranchPath", "w", "0", {{"BranchPath", "w", kValueInteger, "0"}}},
      {"BranchPath", "w", "3", {{"BranchPath", "w", kValueInteger, "3"}}},
      {"Movable", "Pic", "1", {{"Movable", "Pic", kValueInteger, "1"}}},
      {"Checked", "w", "1", {{"Checked", "w", kValueInteger, "1"}}},
      {"CMITrackInteraction", "Q", "1", {{"CMITrackInteraction", "Q", kValueInteger, "1"}}},
      {"ForceCaps", "Q", "1", {{"ForceCaps", "Q", kValueInteger, "1"}}},
      // Family name, comma, given names; blanks before the first given name are skipped.
      {"UserName", "", "Smith,  John Paul",
       {{"UserName", "", kValueString, "Smith,  John Paul"}, {"FirstName", "", kValueString, "John"}}},
      {"UserName", "", "Ann Lee", {{"FirstName", "", kValueString, "Ann"}}},
      {"UserName", "", "de la Cruz, Maria,Rosa", {{"FirstName", "", kValueString, "Rosa"}}},
      {"PresetEntry", "", "yes", {{"PresetEntry", "", kValueString, "yes"}}},
      {"GlobalTempo", "", "30", {{"GlobalTempo", "", kValueReal, "30"}}},
      {"IconLog", "", "40", {{"IconLog", "", kValueInteger, "40"}}},
      {"ResumeIcon", "", "@Probe", {{"ResumeIcon", "", kValueInteger, "@Probe"}}},
      {"ExitIcon", "", "@Tally", {{"ExitIcon", "", kValueInteger, "@Tally"}}},
      {"Layer", "Pic", "7", {{"Layer", "Pic", kValueInteger, "3"}}},
      {"DirectToScreen", "Pic", "1", {{"DirectToScreen", "Pic", kValueInteger, "1"}, {"Layer", "Pic", kValueInteger, "3"}}},
      {"DirectToScreen", "Pic", "0", {{"DirectToScreen", "Pic", kValueInteger, "0"}}},
      {"TotalCorrect", "", "5", {{"TotalCorrect", "", kValueInteger, "5"}}},
      {"EventsSuspended", "", "1", {{"EventsSuspended", "", kValueInteger, "1"}}},
      {"CMITrackAllInteractions", "", "1", {{"CMITrackAllInteractions", "", kValueInteger, "1"}}},
      // The piece's resume option is off: nothing to switch on.
      {"Resume", "", "1", {{"Resume", "", kValueInteger, "0"}}},
      // Stored, and read back converted to the variable's type.
      {"MaxRand", "", "9", {{"MaxRand", "", kValueInteger, "9"}}},
      {"LastX", "", "17.8", {{"LastX", "", kValueInteger, "17"}}},
      {"HotTextClicked", "", "here", {{"HotTextClicked", "", kValueString, "here"}}},
      {"DVDWindowWidth", "", "320", {{"DVDWindowWidth", "", kValueInteger, "320"}}},
      {"GlobalPreroll", "", "1", {{"GlobalPreroll", "", kValueInteger, "1"}}},
      {"SearchPath", "", "D:\\clips", {{"SearchPath", "", kValueString, "D:\\clips"}}},
      {"CustomBanner", "", "Hi", {{"CustomBanner", "", kValueString, "Hi"}}},
      {"IOStatus", "", "8", {{"IOStatus", "", kValueInteger, "8"}, {"IOMessage", "", kValueString, "Out of memory"}}},
      {"Preroll", "Film", "1", {{"Preroll", "Film", kValueInteger, "1"}, {"Preroll", "Tune", kValueInteger, "0"}}},
      // Writability is the compiler's to refuse: assigned here, a read-only variable keeps what it was given.
      {"Random", "", "5", {{"Random", "", kValueReal, "5"}}},
  };
  for (const Effect& e : effects) {
    SCOPED_TRACE(std::string(e.name) + "@" + e.at + " := " + e.value);
    // Assign passes its text on as it stands and does not know the "@title" form, so the id is put
    // in here.
    const std::string value = e.value[0] == '@' ? std::to_string(Icon(e.value + 1)) : e.value;
    Assign(e.name, e.at, value.c_str());
    // Checked before the next assignment, as a later row may overwrite the same variable.
    for (const Reading& r : e.then) Check(r);
  }
}

// Looks beneath the variables at the flag words of the icons themselves, to show which bits an
// assignment changes and that neighbouring bits survive.
TEST_F(SysVarValues, FlagAssignmentsLandInTheIconsExecutionFlags) {
  EngineRig& rig = piece_.Rig();
  Assign("BranchPath", "w", "0");
  // The branch code sits in bits 13 and 14. The stored code and the variable's value run in
  // different orders, so assigning 0 stores 2.
  EXPECT_EQ(rig.FlagsA("w") >> 13 & 3, 2) << "the branch code whose mapped value is 0";
  Assign("Movable", "Pic", "1");
  // Movable covers two bits, 10 and 11, which are set together and, two lines below, cleared
  // together.
  EXPECT_EQ(rig.FlagsA("Pic") & 0x0C00, 0x0C00);
  Assign("Movable", "Pic", "0");
  EXPECT_EQ(rig.FlagsA("Pic") & 0x0C00, 0);
  Assign("CMITrackInteraction", "Q", "1");
  // Kept in bit 11 of the second flag word, a different word from the one Movable uses.
  EXPECT_EQ(rig.FlagsB("Q") & 0x0800, 0x0800);
  Assign("Checked", "w", "1");
  // Bit 10 of the same word that holds the match count in its low byte. "w" was matched once in
  // SetUp, so that byte must still be 1 after the write.
  EXPECT_EQ(rig.FlagsB("w") & 0x0400, 0x0400);
  EXPECT_EQ(rig.FlagsB("w") & 0xFF, 1) << "the times-matched count stays";
}

TEST_F(SysVarValues, AssignmentsRaiseTheEventsThatRefreshDisplays) {
  // Puts the original service functions back when the test ends, so the recorders below do not
  // outlive it.
  ScopedServices<EngineServices> engine(Engine());
  g_events.clear();
  engine->RaiseEvent = RecordEvent;
  // Static, because a lambda without captures can still reach it. It outlives the test body, so it
  // is emptied before use in case the test runs again in the same process.
  static std::vector<std::string> refreshed;
  refreshed.clear();
  engine->RefreshButtonState = [](uint32_t icon, int32_t sub) {
    refreshed.push_back(std::to_string(icon) + " " + std::to_string(sub));
  };
  static int preset_cleared = 0, tempo_read = 0;
  preset_cleared = tempo_read = 0;
  // Counts the calls that clear the flag; a call with a nonzero flag would leave the count at 0
  // and fail the check below.
  engine->SetPresetEntryFlag = [](int32_t flag) { preset_cleared += flag == 0; };
  engine->ReadGlobalTempo = [] { ++tempo_read; };
  // Builds the same "code argument" text as RecordEvent, so the two formats must change together.
  const auto event = [&](int code, uint32_t argument) { return std::to_string(code) + " " + std::to_string(argument); };

  Assign("TotalCorrect", "", "5");
  Assign("TimeOutLimit", "", "3");
  Assign("Preroll", "Film", "1");
  Assign("EntryText", "Q", "typed");
  Assign("DirectToScreen", "Pic", "1");
  Assign("MaxRand", "", "4");  // stored only
  // The list checks order as well as content. Three assignments raise event 1 with their
  // variable's id. EntryText raises event 13 with the interaction instead. DirectToScreen raises
  // two: event 1 with the id of Layer, not its own, then event 5 with the icon. MaxRand adds
  // nothing.
  EXPECT_EQ(g_events, (std::vector<std::string>{event(1, Id("TotalCorrect")), event(1, Id("TimeOutLimit")),
                                                event(1, Id("Preroll")), event(13, Icon("Q")), event(1, Id("Layer")),
                                                event(5, Icon("Pic"))}));
  // A checkbox change goes through a service of its own, with the response's icon and 1 as the
  // second argument, so the button is redrawn without a look at the event list.
  Assign("Checked", "w", "1");
  EXPECT_EQ(refreshed, std::vector<std::string>{std::to_string(Icon("w")) + " 1"});
  Assign("PresetEntry", "", "x");
  EXPECT_EQ(preset_cleared, 1);
  Assign("GlobalTempo", "", "20");
  EXPECT_EQ(tempo_read, 1);
  ScopedServices<ModulesServices> modules(Modules());
  static int kivo_reset = 0;
  kivo_reset = 0;
  modules->ResetCurrentKivoEvent = [] { ++kivo_reset; };
  // Suspending events also drops the current one, once, and the value is still stored, as the
  // reading after it shows.
  Assign("EventsSuspended", "", "1");
  EXPECT_EQ(kivo_reset, 1);
  EXPECT_EQ(Read("EventsSuspended"), "1");
}

// Puts a recorder in place of the tracking call and checks what each CMI assignment hands on:
// which function index, and with which arguments.
TEST_F(SysVarValues, TrackingWritersCallTheBridge) {
  ScopedServices<SysVarLinks> links(SysVarLink());
  static std::vector<std::string> calls;
  calls.clear();
  // Records the index followed by the text of each argument, separated by blanks, so "15 88" is
  // function 15 called with one argument, 88.
  links->CallTrackingFunction = [](Value* out, int32_t argc, int32_t index, Value* argv) {
    std::string call = std::to_string(index);
    for (int32_t i = 0; i < argc; ++i) call += " " + TextOf(&argv[i]);
    calls.push_back(call);
    // Leaves the result as a cleared value, so the caller does not go on with whatever was there
    // before the call.
    ClearValue(out);
  };
  // Pass and fail are one choice seen from two sides: CMIPassed 0 makes the same call, 42, as
  // CMIFailed 1, and CMIFailed 0 the same 41 as CMIPassed 1. CMICompleted 0 makes no call. The
  // flag variables send no argument, while score, time, status and data send the assigned value.
  const struct {
    const char* name;
    const char* value;
    const char* call;  // empty: none
  } cases[] = {
      {"CMIPassed", "1", "41"},     {"CMIPassed", "0", "42"},   {"CMIFailed", "1", "42"},
      {"CMIFailed", "0", "41"},     {"CMICompleted", "1", "18"}, {"CMICompleted", "0", ""},
      {"CMIStarted", "1", "19"},    {"CMIReadComplete", "1", "20"}, {"CMITimedOut", "1", "43"},
      {"CMILoggedOut", "1", "44"},  {"CMIScore", "88", "15 88"}, {"CMITime", "61", "17 61"},
      {"CMIStatus", "passed", "14 passed"}, {"CMIData", "bookmark=3", "16 bookmark=3"},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so the comparison below also catches a second call made by the same
    // assignment.
    calls.clear();
    Assign(c.name, "", c.value);
    EXPECT_EQ(calls, c.call[0] ? std::vector<std::string>{c.call} : std::vector<std::string>{})
        << c.name << " := " << c.value;
  }
  EXPECT_EQ(Read("CMIPassed"), "0") << "what a tracking writer hands on is not kept";
}

TEST_F(SysVarValues, ResetKeepsTheLearnersStateAndClearsTheRest) {
  // A reset goes back to the default, not to what the piece had reached: TotalCorrect was 1 after
  // SetUp and reads 0. Layer reads 3 because of its compiled property. FirstName is empty after
  // its reset although UserName still holds "Lee, Ann" from the first row, so it is kept apart and
  // not worked out when read.
  const struct {
    const char* name;
    const char* at;
    const char* value;
    const char* after;  // read after the reset
  } cases[] = {
      // The variables the reset leaves alone.
      {"UserName", "", "Lee, Ann", "Lee, Ann"},
      {"EntryText", "Q", "typed", "typed"},
      {"BranchPath", "w", "3", "3"},
      {"Movable", "Pic", "1", "1"},
      {"ForceCaps", "Q", "1", "1"},
      {"ResumeIcon", "", "@Probe", "@Probe"},
      {"ExitIcon", "", "@Tally", "@Tally"},
      {"Layer", "Pic", "7", "3"},
      {"IconLog", "", "10", "10"},
      {"Checked", "w", "1", "1"},
      {"DirectToScreen", "Pic", "1", "1"},
      {"CMITrackAllInteractions", "", "1", "1"},
      {"CMITrackInteraction", "Q", "1", "1"},
      // The rest reads its default again.
      {"FirstName", "", "Ann", ""},
      {"MaxRand", "", "9", "0"},
      {"TotalCorrect", "", "5", "0"},
      {"GlobalTempo", "", "40", "15"},
      {"HotTextClicked", "", "here", ""},
      {"LastX", "", "17", "0"},
  };
  for (const auto& c : cases) {
    // The value is assigned first so that a reset with no effect and a reset to the default give
    // different readings in the rows expected to change.
    Assign(c.name, c.at, Expected(c.value).c_str());
    ResetSysVar(Id(c.name));
    EXPECT_EQ(Read(c.name, c.at), Expected(c.after)) << c.name;
  }
  // The keepers that the engine holds for the interaction keep it too.
  for (const char* name : {"Resume", "ObjectMatched", "ObjectMatchedID"}) {
    // Nothing is assigned to these three beforehand; the reading before the reset is itself the
    // expected value.
    const std::string before = Read(name, "Q");
    ResetSysVar(Id(name));
    EXPECT_EQ(Read(name, "Q"), before) << name;
  }
}

// Covers an id one past the end of the table: assignment and reset do nothing, and reading answers
// an integer 0. None of the three raises an alert, unlike a variable that is in the table but not
// available.
TEST_F(SysVarValues, AVariableOutsideTheTableReadsZeroAndTakesNothing) {
  const uint16_t outside = kSysVarLast + 1;
  Value v;
  SetValueText(&v, "ignored");
  SetSysVarValue(Icon("Probe"), outside, 0, &v);
  ResetSysVar(outside);
  // The value still holds the text "ignored" at this point, so the two checks below also show that
  // reading overwrites both its type and its content.
  GetSysVarValue(Icon("Probe"), outside, 0, &v);
  EXPECT_EQ(ValueType(&v), kValueInteger);
  EXPECT_EQ(TextOf(&v), "0");
  Value record;
  EXPECT_EQ(ReadVariableValue(0, outside, &record), 0) << "nothing stored in a slot";
  EXPECT_TRUE(piece_.Rig().alerts.empty());
}

// Covers a table entry whose class marks it as not available. Reading, assigning and resetting it
// each raise one alert and leave the stored value alone.
TEST_F(SysVarValues, AVariableNotAvailableAlertsAndReadsZero) {
  EngineRig& rig = piece_.Rig();
  const uint16_t id = Id("MaxRand");
  // Stored while the variable still works, so that there is a 9 for the refused assignment and
  // reset to spare.
  Assign("MaxRand", "", "9");
  SetSysVarClassForTest(id, 98);
  Value v;
  GetSysVarValue(Icon("Probe"), id, 0, &v);
  EXPECT_EQ(ValueType(&v), kValueInteger);
  EXPECT_EQ(TextOf(&v), "0");
  Assign("MaxRand", "", "3");
  ResetSysVar(id);
  // Gives the variable a class under which its slot is read again. The table is shared by the
  // process, so leaving it at 98 would also carry over into other tests.
  SetSysVarClassForTest(id, 99);
  EXPECT_EQ(Read("MaxRand"), "9") << "neither the assignment nor the reset reached the slot";
  // One alert each for the reading, the assignment and the reset made under class 98; the last
  // reading adds none.
  ASSERT_EQ(rig.alerts.size(), 3u);
  EXPECT_NE(rig.alerts[0].find("not available in your software"), std::string::npos) << rig.alerts[0];
}

TEST_F(SysVarValues, NotTrustingRefusesTheDiskAndFolderVariables) {
  EngineRig& rig = piece_.Rig();
  // Laid over the fixture's trusting scope after SetUp has run, so the piece was opened under
  // trust and only the readings below are refused.
  ScopedTrustMode refusing(1);
  // Refusal takes two forms. Four variables raise an alert that names them, DiskBytes answering -1
  // and the other three an empty text. FileLocation and UserApplicationData turn empty without an
  // alert.
  const struct {
    const char* name;
    const char* text;
    const char* part;  // named in the alert; empty: no alert
  } cases[] = {
      {"DiskBytes", "-1", "DiskBytes"},
      {"SearchPath", "", "SearchPath"},
      {"OrigWorkingDirectory", "", "OrigWorkingDirectory"},
      {"RecordsLocation", "", "RecordsLocation"},
      {"FileLocation", "", ""},
      {"UserApplicationData", "", ""},
  };
  for (const auto& c : cases) {
    // Emptied for each variable, so that the count of one below belongs to this reading alone.
    rig.alerts.clear();
    EXPECT_EQ(Read(c.name), c.text) << c.name;
    if (!c.part[0]) {
      EXPECT_TRUE(rig.alerts.empty()) << c.name;
      // There is no alert to inspect for the silent ones, so the checks that index the list are
      // skipped.
      continue;
    }
    ASSERT_EQ(rig.alerts.size(), 1u) << c.name;
    EXPECT_NE(rig.alerts[0].find(std::string("Access to variable ") + c.part + " not allowed"), std::string::npos)
        << rig.alerts[0];
  }
}

// Icon flags are found by file and index. The test assigns to icons of a second file whose indexes
// match "Q" and "w" and checks that the flag words of the first file do not move.
TEST_F(SysVarValues, IconsOfAnotherPieceKeepTheirFlags) {
  // A second file open beside the piece, its icons at the same indexes as the piece's own.
  PieceBuilder other;
  const uint16_t root = other.Root(kNodeMap);
  // Six fillers match the six icons SetUp adds before "Q": Pic, Probe, Choose, Path A, Press and
  // Box. An icon added ahead of "Q" there needs another filler here; the index assertions below
  // catch a mismatch.
  for (const char* title : {"One", "Two", "Three", "Four", "Five", "Six"}) other.Add(root, kNodeCalc, title);
  const uint16_t q = other.Interaction(root, "Other Q");
  const uint16_t r = other.BranchedResponse(q, "Other w", kKeypress, kTryAgain);
  // The file number given here must match the one used for opening, for the ids made below and for
  // closing.
  ASSERT_EQ(other.Write("C:\\rig\\other.a7p", 2), 0);
  ASSERT_EQ(q7test::OpenBuiltWorld("C:\\rig\\other.a7p", 2), 0);
  EngineRig& rig = piece_.Rig();
  // Taken before the assignments, since SetUp's run has already set bits in these words, such as
  // the match count of "w".
  const uint16_t before_a = rig.FlagsA("Q"), before_b = rig.FlagsB("Q");
  const uint16_t response_a = rig.FlagsA("w"), response_b = rig.FlagsB("w");
  ASSERT_EQ(NodeIndex(Icon("Q")), q) << "the other file's Interaction shares the index of the piece's own";
  ASSERT_EQ(NodeIndex(Icon("w")), r);
  // Does without Assign, which finds icons by title in the fixture's piece and calls as "Probe".
  // Here both the calling icon and the named one belong to the second file.
  const auto set = [](const char* name, uint32_t icon, int32_t n) {
    Value v;
    SetValueInteger(n, &v);
    SetSysVarValue(icon, SysVarIdByName(name), icon, &v);
  };
  // An id joins the file number and the index: RootIcon's 65537 is 0x10001, file 1 and index 1.
  // These ids therefore differ from those of "Q" and "w" in the file part alone, and code that
  // looked at the index only would write to the wrong piece.
  const uint32_t other_q = MakeNodeId(2, q), other_r = MakeNodeId(2, r);
  set("BranchPath", other_r, 0);
  set("Movable", other_q, 1);
  set("Checked", other_r, 1);
  set("CMITrackInteraction", other_q, 1);
  EXPECT_EQ(rig.FlagsA("Q"), before_a);
  EXPECT_EQ(rig.FlagsB("Q"), before_b);
  EXPECT_EQ(rig.FlagsA("w"), response_a);
  EXPECT_EQ(rig.FlagsB("w"), response_b);
  // The fixture knows only its own piece, so the second file is closed here.
  CloseWorld(2);
}

// These variables report the state at the moment of reading, not what it was when the piece last
// took input, so the fake input is set directly and no pump is needed.
TEST_F(SysVarValues, KeysButtonsAndTheCursorAsTheyAreNow) {
  using plat::test::SetKeyState;
  // One key may drive two variables: Control sets both ControlDown and CommandDown. Several cases
  // also read a variable that must stay 0, to show that the key does not reach its neighbours.
  const struct {
    plat::UINT vk;
    bool down, toggled;
    std::vector<Reading> reads;
  } cases[] = {
      {plat::VK_SHIFT, true, false, {{"ShiftDown", "", kValueInteger, "1"}, {"ControlDown", "", kValueInteger, "0"}}},
      {plat::VK_CONTROL, true, false, {{"ControlDown", "", kValueInteger, "1"}, {"CommandDown", "", kValueInteger, "1"}}},
      {plat::VK_MENU, true, false, {{"AltDown", "", kValueInteger, "1"}, {"ShiftDown", "", kValueInteger, "0"}}},
      {plat::VK_RBUTTON, true, false, {{"RightMouseDown", "", kValueInteger, "1"}, {"MouseDown", "", kValueInteger, "0"}}},
      {plat::VK_MBUTTON, true, false, {{"MiddleMouseDown", "", kValueInteger, "1"}}},
      // Caps Lock reads its toggle, not the key.
      {plat::VK_CAPITAL, false, true, {{"CapsLock", "", kValueInteger, "1"}}},
      {plat::VK_CAPITAL, true, false, {{"CapsLock", "", kValueInteger, "0"}}},
  };
  for (const auto& c : cases) {
    // Releases the key of the case before, which would otherwise still be down and disturb the
    // readings expected to be 0.
    plat::test::ResetInput();
    SetKeyState(c.vk, c.down);
    // Set apart from the key being down, so that Caps Lock can be tested held but off, and on but
    // released.
    plat::test::SetKeyToggled(c.vk, c.toggled);
    for (const Reading& r : c.reads) EXPECT_EQ(Read(r.name), r.text) << r.name << " with key " << c.vk;
  }
  plat::test::ResetInput();
  plat::POINT corner{0, 0};
  plat::ClientToScreen(piece_.Rig().window(), &corner);
  plat::test::MouseMove(corner.x + 33, corner.y + 44);
  EXPECT_EQ(Read("CursorX"), "33");
  EXPECT_EQ(Read("CursorY"), "44");
  // The corner is that of the client area on the screen, so a window frame or title bar is not
  // counted in WindowLeft and WindowTop.
  EXPECT_EQ(Read("WindowLeft"), std::to_string(corner.x));
  EXPECT_EQ(Read("WindowTop"), std::to_string(corner.y));
  plat::test::ResetInput();
}

}  // namespace
