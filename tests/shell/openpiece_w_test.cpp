// Opening a piece: the sources at start-up, OpenPiece's results with the learner's records kept aside
// rather than lost, the order in which a named file is looked for, the piece's name and title, and the
// texts of error numbers.
#include "shell/openpiece_w.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/clib.h"
#include "base/close.h"
#include "base/filedisk_w.h"
#include "base/messag_w.h"
#include "base/node.h"
#include "engine/services.h"
#include "modules/services.h"
#include "platform/dialog.h"
#include "platform/message.h"
#include "platform/window.h"
#include "shell/services.h"
#include "shell/winlist_w.h"
#include "tests/support/openpiece_fake.h"
#include "tests/support/piece_builder.h"
#include "tests/support/record_fixture.h"
#include "tests/support/services_fake.h"

namespace {

constexpr uint32_t kNodeMapType = 6;

// A number without a text of its own is quoted in decimal, sign included, so -7 gives "unknown
// error (-7)" and a caller gets a printable text even then.
TEST(OsErrorTexts, SystemAndRuntimeNumbers) {
  struct Case {
    int32_t error;
    const char* text;
  };
  const Case cases[] = {
      {2, "no such file or directory"},
      {3, "invalid directory specification"},
      {14, "computer memory is full"},
      {108, "disk is write-protected"},
      {0, "no error"},
      {5001, "file format is too old"},
      {5002, "missing record"},
      {8020, "The Pelorvanta Web Player cannot write to the local hard disk when in non-trusting mode"},
      {12345, "unknown error (12345)"},
      {-7, "unknown error (-7)"},
  };
  for (const Case& c : cases) EXPECT_STREQ(OsErrorToMessage(c.error), c.text) << c.error;
  // The second table alone knows nothing of the system's numbers.
  EXPECT_STREQ(OsErrorText(2), "unknown error (2)");
  // The long text is cut to fit the 99 characters callers make room for.
  EXPECT_EQ(std::string(OsErrorToMessage(1118)).size(), 99u);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: the cut takes the end of the text and leaves its beginning.
  EXPECT_EQ(std::string(OsErrorToMessage(1118)).rfind("the filename format is incorrect", 0), 0u);
}

// A switch goes together with its value, whether it stands before or after the name, starts with a
// dash or a slash, and in either case of letters. Quotes are removed while the spaces inside them
// stay. -TARGETWINDOWS only begins like a switch, so that line comes back whole, value and all.
TEST(PieceName, TargetSwitchesAreNotPartOfTheName) {
  struct Case {
    const char* line;
    const char* name;
  };
  const Case cases[] = {
      {"C:\\courses\\piece", "C:\\courses\\piece"},
      {"-TARGETWINDOW 1234 -TARGETICON 7 C:\\courses\\piece.q7r", "C:\\courses\\piece.q7r"},
      {"  /targetwindow 5 piece  ", "piece"},
      {"\"C:\\my courses\\piece.q7r\" -TARGETICON 3", "C:\\my courses\\piece.q7r"},
      {"-TARGETWINDOWS x", "-TARGETWINDOWS x"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char name[261];
    PieceNameFromCommandLine(c.line, name, sizeof name);
    EXPECT_STREQ(name, c.name) << c.line;
  }
}

// Runs OpenPiece against real files in a temporary drive C:, while fake_ stands in for the steps
// around the opening and logs them in order. A test shapes builder_, calls Write, opens the piece
// and then compares the log, the files on disk and the alerts shown.
class PieceOpening : public q7test::RecordFileTest {
 protected:
  void SetUp() override {
    q7test::RecordFileTest::SetUp();
    ASSERT_EQ(WorldTableAlloc(), 1);
    ASSERT_EQ(LibraryLinksInit(), 1);
    plat::test::ResetDialogs();
    std::filesystem::create_directories(vi_.Host("C:\\") + "/op");
    std::filesystem::create_directories(vi_.Host("C:\\") + "/other");
    builder_.Root(kNodeMapType);
    builder_.KeepsRecords();
  }
  // Taken down in the reverse order of SetUp: the running piece is closed while the world table
  // still exists, and the base fixture goes last.
  void TearDown() override {
    CloseWorldEntry(&Shell().RunningPieceRecord);
    Engine().CurrentPieceFile = 0;
    LibraryLinksShutdown();
    WorldTableFree();
    q7test::RecordFileTest::TearDown();
  }
  // A failed assertion in a helper returns from the helper alone, so the calling test would run on
  // without its piece and fail further down as well.
  void Write(const char* path = "C:\\op\\piece.q7r") { ASSERT_EQ(builder_.Write(path, 9), 0); }
  std::string HostOf(const char* win) const { return vi_.Host(win); }
  bool Exists(const char* win) const { return std::filesystem::exists(vi_.Host(win)); }
  // Counts only boxes whose alert text says that something cannot be opened, so other dialogs do
  // not disturb the number. The count runs from the last ResetDialogs, which is why the table test
  // resets before every case.
  int AlertsShown() const {
    int n = 0;
    for (const auto& d : plat::test::ShownDialogs())
      for (const auto& c : d.controls) n += c.id == kAlertTextControl && c.text.find("cannot be opened") != std::string::npos;
    return n;
  }

  // A fresh window system with one window of the given style as the presentation window.
  static plat::HWND PresentationWindowOf(const char* cls, plat::DWORD style, int size) {
    plat::test::ResetWindowSystem();
    plat::WNDCLASSA wc{};
    wc.lpfnWndProc = plat::DefWindowProcA;
    wc.lpszClassName = cls;
    plat::RegisterClassA(&wc);
    const plat::HWND w = plat::CreateWindowExA(0, cls, "", style, 0, 0, size, size, 0, 0, 0, nullptr);
    SetPresentationWindowHandle(w);
    return w;
  }

  // Members are destroyed in reverse order, so fake_ goes first and the three service guards after
  // it. Keep fake_ below them.
  ScopedServices<ShellServices> shell_{Shell()};
  ScopedServices<EngineServices> engine_{Engine()};
  ScopedServices<DisplayServices> display_{Display()};
  q7test::PieceBuilder builder_;
  OpenPieceCallsFake fake_;
};

// The restore's result picks the path. 0 goes straight on to the window; 5001, 5002 and 3 set the
// old file aside and create a new one; 8020 tries the file and then memory. Any other number stops
// the opening and comes back unchanged: 32 gives 32, the call "end" and one alert, while 1223 does
// the same without the alert.
TEST_F(PieceOpening, RunStateResultsDecideTheStart) {
  struct Case {
    int32_t restore;
    int32_t create;
    int32_t createInMemory;
    int32_t result;
    // The fake's log, joined by spaces. It pins the order of the steps as well as their presence.
    const char* calls;
    bool backup;
    int alerts;
  };
  const Case cases[] = {
      // Resumed (no presentation window: no resume calculation).
      {0, 0, 0, 0, "links restore(piece.rec) window", false, 0},
      // Too old, damaged: a fresh run state, the learner's old file kept under its backup name.
      {5001, 0, 0, 0, "links restore(piece.rec) create(piece.rec) window", true, 0},
      {5002, 0, 0, 0, "links restore(piece.rec) create(piece.rec) window", true, 0},
      // No folder: fresh.
      {3, 0, 0, 0, "links restore(piece.rec) create(piece.rec) window", true, 0},
      // Non-trusting: the file is refused, the run state lives in memory.
      {8020, 8020, 0, 0, "links restore(piece.rec) create(piece.rec) create(memory) window", false, 0},
      // The learner cancelled: silent.
      {1223, 0, 0, 1223, "links restore(piece.rec) end", false, 0},
      // Anything else fails with the alert.
      {32, 0, 0, 32, "links restore(piece.rec) end", false, 1},
  };
  Write();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.restore);
    plat::test::ResetDialogs();
    // Both files are put back for every case. Without the removal, the backup left by the 5001
    // case would still be there for the 8020 case, which expects none.
    std::ofstream(HostOf("C:\\op\\piece.rec"), std::ios::binary) << "the learner's old records";
    std::filesystem::remove(HostOf("C:\\op\\piece.bak"));
    fake_.Clear();
    fake_.restore = c.restore;
    fake_.create = c.create;
    fake_.createInMemory = c.createInMemory;
    EXPECT_EQ(OpenPiece(Spec("C:\\op\\piece.q7r"), nullptr, 0, 1), c.result);
    EXPECT_EQ(fake_.Calls(), c.calls);
    EXPECT_EQ(Exists("C:\\op\\piece.bak"), c.backup);
    if (c.backup) {
      std::ifstream in(HostOf("C:\\op\\piece.bak"));
      // The extra parentheses keep this from being read as a function declaration. Comparing the
      // content shows that the backup is the learner's old file and not a newly created one.
      std::string kept((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(kept, "the learner's old records");
    }
    EXPECT_EQ(AlertsShown(), c.alerts);
    // A world number in the record marks a piece as running, so it has to be zero after every
    // failure.
    EXPECT_EQ(Shell().RunningPieceRecord.world != 0, c.result == 0);
    // Closed whatever the result, so that the next case starts without a running piece.
    CloseWorldEntry(&Shell().RunningPieceRecord);
  }
}

TEST_F(PieceOpening, APieceThatKeepsNoRecordsRunsInMemoryAndKeepsTheOldFile) {
  // With this setting off the same 5002 skips create(piece.rec) and goes directly to memory. The
  // old file is still moved to piece.bak, so no piece.rec is left under its old name.
  builder_.KeepsRecords(false);
  Write();
  std::ofstream(HostOf("C:\\op\\piece.rec"), std::ios::binary) << "from when it kept them";
  fake_.restore = 5002;
  EXPECT_EQ(OpenPiece(Spec("C:\\op\\piece.q7r"), nullptr, 0, 1), 0);
  EXPECT_EQ(fake_.Calls(), "links restore(piece.rec) create(memory) window");
  EXPECT_TRUE(Exists("C:\\op\\piece.bak"));
  EXPECT_FALSE(Exists("C:\\op\\piece.rec"));
}

TEST_F(PieceOpening, AFirstRunLeavesNoBackupBehind) {
  Write();
  // The restore of a records file that was not there makes an empty one: it goes, nothing is kept.
  fake_.restore = 5002;
  // Replaces the restore step itself, so that it leaves an empty piece.rec before it answers 5002.
  // The same answer with text in the file does leave a backup in the tests above, so it is the
  // empty file that makes the difference here.
  OpenPieceLinksTable().restoreRunState = [](FileSpec* spec, uint32_t) -> int32_t {
    FileCreate(spec);
    return 5002;
  };
  EXPECT_EQ(OpenPiece(Spec("C:\\op\\piece.q7r"), nullptr, 0, 1), 0);
  EXPECT_FALSE(Exists("C:\\op\\piece.bak"));
}

// The last argument decides: with 1 the piece opens in spite of the missing library, with 0 the
// opening fails with kOpenErrLibraryLink. Neither way shows the "cannot be opened" alert.
TEST_F(PieceOpening, ALibraryThatStaysMissingFailsOnlyWithoutReport) {
  Write();
  fake_.linksMissing = 1;
  EXPECT_EQ(OpenPiece(Spec("C:\\op\\piece.q7r"), nullptr, 0, 1), 0);
  // The first opening succeeded, so its piece has to be closed before the same one is opened
  // again.
  CloseWorldEntry(&Shell().RunningPieceRecord);
  EXPECT_EQ(OpenPiece(Spec("C:\\op\\piece.q7r"), nullptr, 0, 0), kOpenErrLibraryLink);
  EXPECT_EQ(AlertsShown(), 0);
}

// The file is found missing before any library link or restore is tried, so "end" is the only call
// logged. The failure also has to clear both the world and the spec of the running record.
TEST_F(PieceOpening, AMissingPieceIsReportedOnce) {
  EXPECT_EQ(OpenPiece(Spec("C:\\op\\missing.q7r"), nullptr, 0, 1), 2);
  EXPECT_EQ(fake_.Calls(), "end");
  EXPECT_EQ(AlertsShown(), 1);
  EXPECT_EQ(Shell().RunningPieceRecord.world, 0);
  EXPECT_EQ(Shell().RunningPieceRecord.spec, nullptr);
}

TEST_F(PieceOpening, ALibraryThatIsNotThereClosesQuietly) {
  OpenFileRecord library;
  // The record gets its own copy of the spec because the failed opening is expected to clear it.
  // The null check below covers that, and the test frees nothing itself.
  library.spec = FileSpecDup(Spec("C:\\op\\lib.q7l"));
  library.world = 2;
  // Starting from 1 shows that the zero found in a was written by the call.
  int32_t a = 1, b = 1;
  EXPECT_EQ(OpenPieceFile(&library, 1, 0, "lib.q7l", &a, &b, 1), 2);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(library.spec, nullptr);
  EXPECT_EQ(AlertsShown(), 0);
}

TEST_F(PieceOpening, NameAndTitle) {
  Write();
  ASSERT_EQ(OpenPiece(Spec("C:\\op\\piece.q7r"), nullptr, 0, 1), 0);
  char text[64];
  // The last argument chooses whether the extension stays: 0 gives "piece", 1 gives "piece.q7r".
  // The second half of the test shows that .q7p is dropped in the same way.
  EXPECT_EQ(GetPieceFileName(text, sizeof text, 0), 0);
  EXPECT_STREQ(text, "piece");
  EXPECT_EQ(GetPieceFileName(text, sizeof text, 1), 0);
  EXPECT_STREQ(text, "piece.q7r");
  EXPECT_EQ(GetPieceTitle(text, sizeof text), 0);
  EXPECT_STREQ(text, "piece") << "no title: the file name";
  CloseWorldEntry(&Shell().RunningPieceRecord);

  // The title belongs to the file, so it takes a new Write and a new opening before GetPieceTitle
  // can return it. The file name stays independent of it: "titled" beside "Welcome aboard".
  builder_.SetPieceTitle("Welcome aboard");
  Write("C:\\op\\titled.q7p");
  ASSERT_EQ(OpenPiece(Spec("C:\\op\\titled.q7p"), nullptr, 0, 1), 0);
  EXPECT_EQ(GetPieceTitle(text, sizeof text), 0);
  EXPECT_STREQ(text, "Welcome aboard");
  EXPECT_EQ(GetPieceFileName(text, sizeof text, 0), 0);
  EXPECT_STREQ(text, "titled");
}

// The window starts at 50 by 50 with an empty title, so the size and title read back can only come
// from the opening.
TEST_F(PieceOpening, ThePresentationWindowTakesThePiece) {
  const plat::HWND w =
      PresentationWindowOf("OpenPieceTestWindow", plat::WS_OVERLAPPED | plat::WS_CAPTION | plat::WS_SYSMENU, 50);
  builder_.SetPieceTitle("Placed");
  builder_.SetAttribute(1, 0x2000102, 1);  // caption
  builder_.SetAttribute(1, 0x20004F0, 4);  // 640 x 350
  Write();
  ASSERT_EQ(OpenPiece(Spec("C:\\op\\piece.q7r"), nullptr, 0, 1), 0);
  char title[32];
  plat::GetWindowTextA(w, title, sizeof title);
  EXPECT_STREQ(title, "Placed");
  EXPECT_EQ(fake_.window, w);
  EXPECT_EQ(fake_.Calls(), "links restore(piece.rec) window resume") << "with a window the resume calculation runs";
  plat::RECT client{};
  plat::GetClientRect(w, &client);
  EXPECT_EQ(client.right, 640);
  // The caption takes its height, less one pixel, from the 350 of the setting. With a caption
  // metric of 19 the client area would be 350 - 18 = 332 high.
  EXPECT_EQ(client.bottom, 350 - (plat::GetSystemMetrics(plat::SM_CYCAPTION) - 1));
  // The handle is cleared first, so that the shell does not keep a window that the reset is about
  // to discard.
  SetPresentationWindowHandle(0);
  plat::test::ResetWindowSystem();
}

// The window's palette word and background, and OLE: started when it is not running yet, its document opened
// once it runs.
TEST_F(PieceOpening, TheOpenedPieceTellsThePaletteAndOle) {
  ScopedServices<ModulesServices> modules{Modules()};
  // The service entries are filled with lambdas that capture nothing, and such lambdas can reach
  // only static variables. These outlive a single case, so the loop sets each of them again.
  static std::vector<std::string> calls;
  static int running;
  static int startTurnsOn;
  static plat::HWND paletteWindow;
  static uint32_t background;
  DisplayServices& d = Display();
  d.SetPaletteWindow = [](plat::HWND w) { paletteWindow = w; };
  d.GetPieceBackgroundColour = []() -> uint32_t { return 0x123456; };
  d.SetBackgroundColour = [](uint32_t c) { background = c; };
  ModulesServices& m = Modules();
  m.IsOleRunning = []() -> int32_t { return running; };
  m.OleStartup = [] {
    calls.push_back("start");
    // Lets a start succeed or fail: IsOleRunning reports this value afterwards, and the document
    // is opened only when it is 1.
    running = startTurnsOn;
  };
  m.OleOpenDocument = []() -> int32_t {
    calls.push_back("document");
    return 1;
  };
  const plat::HWND w = PresentationWindowOf("OpenPieceOle", plat::WS_POPUP, 10);
  Write();
  struct Case {
    int running;
    int startTurnsOn;
    const char* calls;
  };
  const Case cases[] = {
      {0, 1, "start document"},  // the piece asks for OLE
      {0, 0, "start"},           // OLE stays off: no document
      {1, 1, "document"},        // a second piece: not started again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calls);
    calls.clear();
    running = c.running;
    startTurnsOn = c.startTurnsOn;
    paletteWindow = 0;
    background = 0;
    ASSERT_EQ(OpenPiece(Spec("C:\\op\\piece.q7r"), nullptr, 0, 1), 0);
    std::string joined;
    for (const std::string& s : calls) joined += (joined.empty() ? "" : " ") + s;
    EXPECT_EQ(joined, c.calls);
    EXPECT_EQ(paletteWindow, w);
    EXPECT_EQ(background, 0x123456u) << "the piece's background";
    CloseWorldEntry(&Shell().RunningPieceRecord);
  }
  SetPresentationWindowHandle(0);
  plat::test::ResetWindowSystem();
}

TEST_F(PieceOpening, StartupSourcesInOrder) {
  Write("C:\\op\\bare.q7r");
  static int asked;
  // The initialiser of a static runs only once per process, so the count is set here for a
  // repeated run of the test.
  asked = 0;
  // Stands in for the Open dialog and answers 0, a cancel. The checks inside run only if it is
  // called, which is why the calls are counted too.
  Shell().ChooseFile = [](FileDialogRequest* r, const char*) -> int32_t {
    ++asked;
    EXPECT_EQ(r->titleIndex, 1u);
    EXPECT_EQ(r->filterIndex, 1u);
    EXPECT_EQ(r->folderKind, 1u);
    return 0;
  };
  // A bare name opens name.q7r.
  OpenPieceAtStartup("C:\\op\\bare");
  // The running piece sits in world 1, and since the dialog was not asked, the command line alone
  // was enough.
  EXPECT_EQ(Shell().RunningPieceRecord.world, 1);
  EXPECT_EQ(asked, 0);
  char name[64];
  GetPieceFileName(name, sizeof name, 1);
  EXPECT_STREQ(name, "bare.q7r");
  CloseWorldEntry(&Shell().RunningPieceRecord);

  // A name that does not open falls to the Open dialog; cancelling it closes the program.
  const plat::HWND w = PresentationWindowOf("OpenPieceSources", plat::WS_POPUP, 10);
  // The switch and its value are dropped and the remaining name does not open. That gives one
  // alert, then one Open dialog, and its cancel leads to the close message looked for below.
  OpenPieceAtStartup("-TARGETWINDOW 3 C:\\op\\nothing");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(AlertsShown(), 1);
  plat::MSG m{};
  // Looks for WM_CLOSE alone and does not wait, so a message that was never posted fails the test
  // instead of hanging it.
  EXPECT_TRUE(plat::PeekMessageA(&m, w, plat::WM_CLOSE, plat::WM_CLOSE, plat::PM_REMOVE));
  SetPresentationWindowHandle(0);
  plat::test::ResetWindowSystem();
}

TEST_F(PieceOpening, NamesOutsideTheVirtualDrivesDoNotOpen) {
  // Refused in turn: climbing out with "..", relative or from inside a folder, device names with
  // or without folder and extension, a drive that is not there, a network share, and the empty
  // name. All give 2, the number for a missing file.
  const char* refused[] = {"..\\piece.q7r", "C:\\op\\..\\..\\piece.q7r", "CON", "C:\\op\\lpt1.q7r", "Q:\\piece.q7r",
                           "\\\\server\\share\\piece.q7r", ""};
  for (const char* name : refused) {
    // A non-null value that is never followed. It shows that a refusal writes null and does not
    // merely leave the pointer alone.
    FileSpec* spec = reinterpret_cast<FileSpec*>(1);
    EXPECT_EQ(PieceSpecFromName(name, &spec), 2) << name;
    EXPECT_EQ(spec, nullptr);
  }
  FileSpec* spec = nullptr;
  EXPECT_EQ(PieceSpecFromName("C:\\op\\piece.q7r", &spec), 0);
  ASSERT_NE(spec, nullptr);
  // After a success the spec belongs to the caller, who has to free it.
  FileSpecFree(spec);
}

TEST_F(PieceOpening, FilesAreFoundInTheirOrderAndTheFolderComesBack) {
  Write();
  ASSERT_EQ(OpenPiece(Spec("C:\\op\\piece.q7r"), nullptr, 0, 1), 0);
  std::ofstream(HostOf("C:\\op\\movie.dat")) << "x";
  std::ofstream(HostOf("C:\\other\\own.dat")) << "y";
  // The current folder is made a third place, neither the piece's folder nor the one named first
  // below, so that a hit can be told apart by its path.
  ASSERT_EQ(SetCurrentFolder(Spec("C:\\other\\x")), 0);
  char before[261];
  plat::GetCurrentDirectoryA(sizeof before, before);

  // Every successful lookup hands over a new spec, so the path is copied out and the spec freed
  // before found is used again. A failed lookup sets it to null, which also clears the stale
  // pointer left by the free before it.
  FileSpec* found = nullptr;
  // Named in another folder, found beside the piece.
  ASSERT_TRUE(ResolveFileSpec(Spec("C:\\elsewhere\\movie.dat"), &found));
  char path[261];
  FileSpecGetFullPath(found, path, sizeof path);
  EXPECT_STREQ(path, "C:\\op\\movie.dat");
  FileSpecFree(found);
  // The spec itself when nothing earlier has it.
  ASSERT_TRUE(ResolveFileSpec(Spec("C:\\other\\own.dat"), &found));
  FileSpecGetFullPath(found, path, sizeof path);
  EXPECT_STREQ(path, "C:\\other\\own.dat");
  FileSpecFree(found);
  // Nowhere.
  EXPECT_FALSE(ResolveFileSpec(Spec("C:\\other\\none.dat"), &found));
  EXPECT_EQ(found, nullptr);

  char after[261];
  plat::GetCurrentDirectoryA(sizeof after, after);
  // The search goes through several folders, but the process's current directory has to be the
  // same afterwards, since relative names depend on it.
  EXPECT_STREQ(after, before);
}

}  // namespace
