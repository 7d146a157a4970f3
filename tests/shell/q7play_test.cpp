// The local player on a built piece: the runtime opens it through the channel, takes the piece's window size,
// writes the screenshot it is asked for in the closing step, and both programs end with one shutdown; with the
// SDL backend on a virtual X server, the display shows what the headless screenshot holds. The main road's
// piece plays here under the player with a scripted button press, and in-process on the engine rig; so does a
// piece whose answer is typed into a text-entry field.
#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/byteio.h"
#include "base/mgroup.h"
#include "display/prewin_w.h"
#include "display/prewstate.h"
#include "engine/cursorzone.h"
#include "engine/entryfield.h"
#include "engine/exjudge.h"
#include "engine/kernel.h"
#include "engine/records.h"
#include "engine/response.h"
#include "engine/runstate.h"
#include "platform/gdi.h"
#include "platform/input.h"
#include "platform/vinstall.h"
#include "platform/window.h"
#include "shell/print_w.h"
#include "tests/support/display_piece.h"
#include "tests/support/engine_rig.h"
#include "tests/support/milestone_piece.h"
#include "tests/support/piece_builder.h"
#include "tests/support/pig_builder.h"
#include "tests/support/record_fixture.h"
#include "tests/support/script_calc.h"
#include "tests/support/typed_answer_piece.h"
#include "tests/support/xdisplay.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int16_t kVariablesSlot = 9;  // the variables' block in the saved run state

std::string BuildFolder() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  const std::string self = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  return self.substr(0, self.find_last_of('/')) + "/..";
}

// Starts the program with its output in a file and this process's environment plus `extraEnv`; 0 on failure.
pid_t StartProgram(const std::vector<std::string>& argv, const std::string& output,
                   const std::vector<std::string>& extraEnv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> av, ev;
  for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const std::string& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, av[0], &actions, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : 0;
}

int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Runs the program with its output in a file; the exit status, -1 when it did not end normally.
int RunProgram(const std::vector<std::string>& argv, const std::string& output, const std::vector<std::string>& extraEnv) {
  const pid_t pid = StartProgram(argv, output, extraEnv);
  int status = 0;
  if (pid == 0 || waitpid(pid, &status, 0) != pid) return -1;
  return ExitStatus(status);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Headless, a dialog nobody answers (an alert such as "cannot be opened") is echoed as "[title] texts" and
// pressed on by default, so a runtime that could not open its piece still ends with status 0: the echoed
// lines are what tell.
std::string DialogsShown(const std::string& output) {
  std::string shown;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.size() > 2 && line[0] == '[' && line.find(']') != std::string::npos) shown += line + "\n";
  return shown;
}

struct Played {
  int status;
  std::string output;
};

// Runs the player with its output in a file; the case fails when the runtime showed a dialog.
Played Play(const std::vector<std::string>& argv, const std::string& output, const std::vector<std::string>& extraEnv) {
  Played p{RunProgram(argv, output, extraEnv), ReadAll(output)};
  EXPECT_EQ(DialogsShown(p.output), "") << p.output;
  return p;
}

uint32_t BigEndian(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The file named `name` (in any case) somewhere below `folder`, or "".
std::string FindBelow(const std::string& folder, const std::string& name) {
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (strcasecmp(e.path().filename().c_str(), name.c_str()) == 0) return e.path().string();
  return "";
}

class LocalPlayer : public q7test::RecordFileTest {
 protected:
  void SetUp() override {
    q7test::RecordFileTest::SetUp();
    channel_.SetTrustMode(0);
    fs::create_directories(vi_.Host("C:\\") + "/play");
    runtimeDrive_ = vi_.base() + "/runtime-c";
    fs::create_directories(runtimeDrive_);
  }
  // The player on `piece`, stopped once the runtime has gone quiet, its window written to `png`.
  std::vector<std::string> QuietPlayer(const std::string& piece, const std::string& png) const {
    const std::string build = BuildFolder();
    return {build + "/apps/q7play", "--stop-when-idle", "3000", "--timeout", "30000", "--screenshot", png,
            "--runtime",           build + "/apps/runq7w32", piece};
  }
  std::vector<std::string> Env(const char* backend) const {
    return {std::string("Q7W_BACKEND=") + backend, "Q7W_DRIVE_C=" + runtimeDrive_, "Q7W_VINSTALL=/nonexistent",
            "SDL_AUDIODRIVER=dummy"};
  }
  std::string runtimeDrive_;
};

TEST_F(LocalPlayer, PlaysABuiltPieceAndWritesItsWindow) {
  q7test::PieceBuilder b;
  const uint16_t map = b.Root(6);
  b.SetPieceTitle("Played piece");
  b.SetAttribute(1, 0x2000102, 1);  // a caption
  b.SetAttribute(1, 0x20004F0, 4);  // 640 x 350
  b.KeepsRecords();
  b.Display(map, "First");
  ASSERT_EQ(b.Write("C:\\play\\played.q7r", 9), 0);
  const std::string piece = vi_.Host("C:\\play\\played.q7r");
  const std::string png = vi_.base() + "/played.png", out = vi_.base() + "/output";
  const std::string build = BuildFolder();
  const auto [status, output] = Play({build + "/apps/q7play", "--stop-when-idle", "3000", "--timeout", "30000", "--screenshot",
                                      png, "--trace-steps", "--runtime", build + "/apps/runq7w32", piece},
                                     out, {"Q7W_DRIVE_C=" + runtimeDrive_, "Q7W_VINSTALL=/nonexistent"});
  EXPECT_EQ(status, 0) << output;
  // The runtime asked for the map file and opened the piece through the channel.
  EXPECT_NE(output.find("q7play: GetMapUrl"), std::string::npos) << output;
  EXPECT_NE(output.find("q7play: Open http://q7play.local/played.q7r"), std::string::npos) << output;
  EXPECT_NE(output.find("screenshot written"), std::string::npos) << output;
  // One shutdown, ended by the player's closing step.
  size_t shutdowns = 0;
  for (size_t at = output.find("ShutdownAll: CloseInputQueue"); at != std::string::npos;
       at = output.find("ShutdownAll: CloseInputQueue", at + 1))
    ++shutdowns;
  EXPECT_EQ(shutdowns, 1u) << output;
  // The learner's records file, inside the runtime's own virtual drive.
  EXPECT_NE(FindBelow(runtimeDrive_, "played.rec"), "") << output;
  // The window has the piece's size: a 640-wide client in its frame.
  const std::string bytes = ReadAll(png);
  ASSERT_GE(bytes.size(), 24u) << output;
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  const uint32_t width = BigEndian(bytes, 16), height = BigEndian(bytes, 20);
  EXPECT_GE(width, 640u);
  EXPECT_LE(width, 660u);
  EXPECT_GE(height, 350u);
  EXPECT_LE(height, 380u);
  // The frame above the client area is the layer's frame of a main window with the piece's title, in the
  // activation state the PNG shows.
  q7test::RgbImage shot;
  ASSERT_TRUE(q7test::ReadPng(png, &shot));
  const int band = plat::GetSystemMetrics(plat::SM_CXDLGFRAME) + plat::GetSystemMetrics(plat::SM_CYCAPTION);
  const uint32_t bar = shot.at(shot.width / 2, plat::GetSystemMetrics(plat::SM_CYDLGFRAME) + 1);
  const bool active = bar == 0x000080;
  EXPECT_TRUE(active || bar == 0x808080) << "the caption's colour " << std::hex << bar;
  const auto frameOf = [&](const char* title) {
    plat::test::SetScreenSize(1024, 768);
    plat::WNDCLASSA wc{};
    wc.lpfnWndProc = plat::DefWindowProcA;
    wc.lpszClassName = "PlayedFrame";
    plat::RegisterClassA(&wc);
    const plat::HWND w = plat::CreateWindowExA(
        0, wc.lpszClassName, title, plat::WS_OVERLAPPED | plat::WS_CAPTION | plat::WS_SYSMENU | plat::WS_MINIMIZEBOX, 0,
        0, shot.width, shot.height, 0, 0, 0, nullptr);
    plat::ShowWindow(w, active ? plat::SW_SHOWNORMAL : plat::SW_SHOWNOACTIVATE);
    const std::string ours = vi_.base() + "/frame.png";
    q7test::RgbImage image;
    EXPECT_TRUE(plat::SaveWindowPng(w, ours.c_str()) && q7test::ReadPng(ours, &image));
    plat::DestroyWindow(w);
    plat::UnregisterClassA(wc.lpszClassName, 0);
    return image.width == shot.width ? image.Crop(0, 0, shot.width, band) : image;
  };
  const q7test::RgbImage caption = shot.Crop(0, 0, shot.width, band);
  EXPECT_EQ(q7test::FirstDifference(caption, frameOf("Played piece")), "") << "the piece's title in the caption";
  EXPECT_NE(q7test::FirstDifference(caption, frameOf("Another title")), "");
}

// A Display icon with a stored picture, played by the real runtime: its picture is on the screenshot.
TEST_F(LocalPlayer, ADisplayIconShowsItsPicture) {
  q7test::PieceBuilder b;
  const uint16_t map = b.Root(6);
  b.SetPieceTitle("Picture piece");
  b.KeepsRecords();
  const uint16_t shown = b.Display(map, "Picture");
  b.SetSubtype(shown, 3);
  q7test::PigBuilder picture({40, 40, 600, 300});
  picture.FrameOff().FillFore(0x0000FF).Rect({40, 40, 600, 300});
  const q7test::PigBytes bytes = picture.Bytes();
  b.SetSpecificU16(shown, 4, b.AddRecord(52, q7test::Bytes(bytes.begin(), bytes.end())));
  ASSERT_EQ(b.Write("C:\\play\\picture.q7r", 9), 0);
  const std::string png = vi_.base() + "/picture.png", out = vi_.base() + "/picture-output";
  const auto [status, output] =
      Play(QuietPlayer(vi_.Host("C:\\play\\picture.q7r"), png), out, {"Q7W_DRIVE_C=" + runtimeDrive_, "Q7W_VINSTALL=/nonexistent"});
  ASSERT_EQ(status, 0) << output;
  q7test::RgbImage image;
  ASSERT_TRUE(q7test::ReadPng(png, &image)) << output;
  // The middle of the picture, wherever the frame puts the client area.
  EXPECT_EQ(image.at(image.width / 2, 170), 0xFF0000u) << output;
}

// A Kivo module beside the runtime: its start-up and shutdown calls run once each, the module cache is
// written into the folder the settings name, and the module draws into the presentation window through the piece's context.
TEST_F(LocalPlayer, AKivoModuleStartsDrawsAndStops) {
  q7test::PieceBuilder b;
  const uint16_t map = b.Root(6);
  b.SetPieceTitle("Kivo piece");
  b.SetAttribute(1, 0x20004F0, 4);  // 640 x 350
  b.KeepsRecords();
  b.Display(map, "First");
  ASSERT_EQ(b.Write("C:\\play\\kivo.q7r", 9), 0);
  // The runtime runs from C:\APP of its own drive, with the module in C:\APP\KIVOS.
  const std::string app = runtimeDrive_ + "/APP";
  fs::create_directories(app + "/KIVOS");
  std::error_code linked;
  fs::create_hard_link(BuildFolder() + "/apps/runq7w32", app + "/runq7w32", linked);
  if (linked) fs::copy_file(BuildFolder() + "/apps/runq7w32", app + "/runq7w32");
  fs::copy_file(std::string(Q7_KIVO_TEST_MODULES) + "/drawing.K32", app + "/KIVOS/drawing.K32");
  // The settings file beside the program names the folder of the module cache.
  fs::create_directories(runtimeDrive_ + "/KCACHE");
  std::ofstream(app + "/Q7W.INI") << "[Directory]\r\nQELCacheFiles=C:\\KCACHE\\\r\n";
  const std::string log = vi_.base() + "/kivo.log", png = vi_.base() + "/kivo.png", out = vi_.base() + "/kivo-output";
  std::vector<std::string> argv = QuietPlayer(vi_.Host("C:\\play\\kivo.q7r"), png);
  argv[argv.size() - 2] = app + "/runq7w32";
  const auto [status, output] =
      Play(argv, out, {"Q7W_DRIVE_C=" + runtimeDrive_, "Q7W_VINSTALL=/nonexistent", "Q7_KIVO_TEST_LOG=" + log});
  ASSERT_EQ(status, 0) << output;
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find(" loaded") == std::string::npos && line.find("tor") == std::string::npos) lines.push_back(line);
  const std::vector<std::string> want = {"drawing register", "drawing startup", "drawing drew", "drawing shutdown"};
  EXPECT_EQ(lines, want) << output;
  EXPECT_TRUE(fs::exists(runtimeDrive_ + "/KCACHE/Run32Z7.mch")) << "the module cache, in the QELCacheFiles folder";
  q7test::RgbImage image;
  ASSERT_TRUE(q7test::ReadPng(png, &image)) << output;
  // The square is at (20, 20) to (120, 120) of the client area, below the frame and caption.
  const int band = plat::GetSystemMetrics(plat::SM_CYDLGFRAME) + plat::GetSystemMetrics(plat::SM_CYCAPTION);
  EXPECT_EQ(image.at(70, band + 70), 0xFF0000u) << output;
  EXPECT_NE(image.at(200, band + 200), 0xFF0000u);
}

// A learner's records file whose saved run state names records the file does not hold, as a file of a build
// that kept no records for the cursor slot reads: the next session starts afresh, and the old file is kept
// under its backup name.
TEST_F(LocalPlayer, ARunStateNamingMissingRecordsStartsAfresh) {
  q7test::PieceBuilder b;
  const uint16_t map = b.Root(6);
  b.KeepsRecords();
  b.Display(map, "Only");
  ASSERT_EQ(b.Write("C:\\play\\again.q7r", 9), 0);
  const std::string piece = vi_.Host("C:\\play\\again.q7r"), out = vi_.base() + "/again-output";
  const std::vector<std::string> env = {"Q7W_DRIVE_C=" + runtimeDrive_, "Q7W_VINSTALL=/nonexistent"};
  const Played first = Play(QuietPlayer(piece, vi_.base() + "/first.png"), out, env);
  ASSERT_EQ(first.status, 0) << first.output;
  const std::string records = FindBelow(runtimeDrive_, "again.rec");
  ASSERT_NE(records, "") << first.output;

  // The cursor slot's block zeroed in place: the header, over the kernel's block, still matches.
  fs::copy_file(records, vi_.Host("C:\\play\\again.rec"));
  ASSERT_EQ(OpenRecordsFile(Spec("C:\\play\\again.rec"), 0), 0);
  MemHandle copy = 0;
  int32_t size = 0;
  ASSERT_EQ(LoadUserRecordCopy(kRunStateRecord, &copy, &size), 0);
  auto* state = static_cast<uint8_t*>(MemLock(copy));
  const uint8_t* cursor = PropFind(state, static_cast<uint32_t>(size), kCursorStateSlot);
  ASSERT_NE(cursor, nullptr);
  std::memset(state + (cursor - state) + 4, 0, LoadU16LE(cursor + 2));
  EXPECT_EQ(StoreUserRecordBytes(kRunStateRecord, state, size), 0);
  MemUnlock(copy);
  MemFree(copy);
  CloseRecordsFile();
  fs::copy_file(vi_.Host("C:\\play\\again.rec"), records, fs::copy_options::overwrite_existing);

  const Played second = Play(QuietPlayer(piece, vi_.base() + "/second.png"), out, env);
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_NE(FindBelow(runtimeDrive_, "again.bak"), "") << second.output;
}

// Plays the rig's open piece, written as C:\rig\<name>.q7r, with the real runtime under the local player
// (by default stopped once the runtime has gone quiet), then restores the variables' block (slot 9) of the run
// state the runtime saved into the rig, so that rig.Var reads the values the runtime left. The rig's own
// variables must still be at their start. The player's options may be added to (a later one of a kind wins);
// its output goes to *played when given.
void PlayToEndAndRestoreVariables(q7test::EngineRig& rig, const std::string& name,
                                  const std::vector<std::string>& options = {}, std::string* played = nullptr) {
  const std::string piece = "C:\\rig\\" + name + ".q7r";
  ASSERT_EQ(rig.WritePlayable(piece.c_str(), 9), 0);
  const std::string driveC = plat::vinstall::DriveRoot('C');
  const std::string base = fs::path(driveC).parent_path().string();
  const std::string runtimeDrive = base + "/runtime-c", out = base + "/output";
  fs::create_directories(runtimeDrive);
  const std::string build = BuildFolder();
  // The player sees only the channel go quiet, not the engine: on a busy machine the piece needs more room.
  std::vector<std::string> player{build + "/apps/q7play", "--stop-when-idle", "5000", "--timeout", "30000", "--trace-steps",
                                  "--runtime", build + "/apps/runq7w32"};
  player.insert(player.end(), options.begin(), options.end());
  player.push_back(driveC + "/rig/" + name + ".q7r");
  const auto [status, output] =
      Play(player, out, {"Q7W_BACKEND=headless", "Q7W_DRIVE_C=" + runtimeDrive, "Q7W_VINSTALL=/nonexistent"});
  EXPECT_EQ(status, 0) << output;
  if (played) *played = output;
  const std::string records = FindBelow(runtimeDrive, name + ".rec");
  ASSERT_FALSE(records.empty()) << output;
  fs::copy_file(records, driveC + "/rig/" + name + ".rec");

  // The runtime's file holds the blocks of modules this rig does not run, so only the variables' block
  // (slot 9) is restored from it.
  EndRunState();
  FileSpec* spec = nullptr;
  ASSERT_EQ(FileSpecFromPath(("C:\\rig\\" + name + ".rec").c_str(), &spec), 0);
  ASSERT_EQ(OpenRecordsFile(spec, 0), 0) << output;
  MemHandle copy = 0;
  int32_t size = 0;
  ASSERT_EQ(LoadUserRecordCopy(kRunStateRecord, &copy, &size), 0);
  const auto* record = static_cast<const uint8_t*>(MemLock(copy));
  std::vector<uint8_t> block;
  const bool saved = PropFind(record, static_cast<uint32_t>(size), kRunStateHeaderTag) != nullptr;
  if (const uint8_t* tag = PropFind(record, static_cast<uint32_t>(size), kVariablesSlot))
    block.assign(tag + 4, tag + 4 + LoadU16LE(tag + 2));
  MemUnlock(copy);
  MemFree(copy);
  // The player's end of the channel closes the presentation window, which saves the run state.
  EXPECT_TRUE(saved) << "the runtime saved its run state on its way out";
  ASSERT_FALSE(block.empty()) << "the saved run state holds the variables";
  ModuleStateMessage m;
  m.message = kModuleStateRestore;
  m.blockSize = static_cast<uint16_t>(block.size());
  m.block = block.data();
  EXPECT_EQ(SendStateMessage(kVariablesSlot, &m), 0);
  FileSpecFree(spec);
}

// Plays the rig's open piece as PlayToEndAndRestoreVariables does, driven by the input script until the
// script closes the window; the shots go to the folder given back.
std::string PlayScripted(q7test::EngineRig& rig, const std::string& name, const std::string& script,
                         std::string* output) {
  const std::string shots = fs::path(plat::vinstall::DriveRoot('C')).parent_path().string() + "/" + name;
  fs::create_directories(shots);
  std::ofstream(shots + "/input.txt") << script;
  PlayToEndAndRestoreVariables(rig, name, {"--stop-when-idle", "0", "--input-script", shots + "/input.txt"}, output);
  EXPECT_EQ(output->find("time limit reached"), std::string::npos) << "the script's close ended the run\n" << *output;
  EXPECT_EQ(output->find("input script"), std::string::npos) << *output;
  return shots;
}

void EndRestoredVariables() {
  ModuleStateMessage m;
  m.message = kModuleStateEnd;
  SendStateMessage(kVariablesSlot, &m);
  CloseRecordsFile();
}

// A piece that calls PrintScreen under the player, with the installation's settings naming a PDF printer: the
// settings prompt is shown (and pressed on), and the spool folder holds one PDF whose page, rendered by
// pdftoppm at the printer's resolution, shows the window at its top-left at the computed scale.
TEST(LocalPlayerPrinting, PrintScreenLeavesOnePdfOfTheWindow) {
  if (std::system("pdftoppm -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
  q7test::EngineRig rig;
  q7test::PieceBuilder& b = rig.Builder();
  const uint16_t map = b.Root(6);
  b.SetAttribute(1, 0x2000102, 1);  // a caption
  b.SetAttribute(1, 0x20004F0, 4);  // 640 x 350
  b.KeepsRecords();
  const uint16_t shown = b.Display(map, "Picture");
  b.SetSubtype(shown, 3);
  q7test::PigBuilder picture({0, 0, 320, 160});
  picture.FrameOff().FillFore(0x0000FF).Rect({0, 0, 320, 160});
  const q7test::PigBytes bytes = picture.Bytes();
  b.SetSpecificU16(shown, 4, b.AddRecord(52, q7test::Bytes(bytes.begin(), bytes.end())));
  rig.CalcIcon(map, "Print", "PrintScreen()");
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_EQ(rig.WritePlayable("C:\\rig\\printed.q7r", 9), 0);
  const std::string driveC = plat::vinstall::DriveRoot('C');
  const std::string base = fs::path(driveC).parent_path().string();
  const std::string runtimeDrive = base + "/runtime-c", out = base + "/output", ini = base + "/vinstall.ini";
  fs::create_directories(runtimeDrive);
  constexpr int kDpi = 96;  // A4: 794 x 1123 printer pixels
  std::ofstream(ini) << "[Printer]\nName=Test PDF\nPaper=A4\nDpi=" << kDpi << "\n";
  const std::string build = BuildFolder(), png = base + "/printed.png";
  const std::vector<std::string> player{build + "/apps/q7play", "--stop-when-idle", "5000", "--timeout", "30000",
                                        "--screenshot", png, "--runtime", build + "/apps/runq7w32", driveC + "/rig/printed.q7r"};
  const int status = RunProgram(player, out, {"Q7W_BACKEND=headless", "Q7W_DRIVE_C=" + runtimeDrive, "Q7W_VINSTALL=" + ini});
  const std::string output = ReadAll(out);
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(DialogsShown(output).rfind("[Printing Preferences]", 0), 0u) << "only the settings prompt:\n" << output;
  EXPECT_EQ(DialogsShown(output).find('\n'), DialogsShown(output).size() - 1) << output;

  std::vector<std::string> pdfs;
  for (const auto& e : fs::recursive_directory_iterator(runtimeDrive))
    if (strcasecmp(e.path().extension().c_str(), ".pdf") == 0) pdfs.push_back(e.path().string());
  ASSERT_EQ(pdfs.size(), 1u) << output;
  EXPECT_NE(strcasestr(pdfs[0].c_str(), "/WINDOWS/SPOOL/PRINTERS/"), nullptr) << pdfs[0];
  const std::string page = base + "/page";
  ASSERT_EQ(std::system(("pdftoppm -r " + std::to_string(kDpi) + " -png -singlefile '" + pdfs[0] + "' '" + page + "'").c_str()), 0);
  q7test::RgbImage printed, window;
  ASSERT_TRUE(q7test::ReadPng(page + ".png", &printed));
  ASSERT_TRUE(q7test::ReadPng(png, &window)) << output;
  EXPECT_NEAR(printed.width, 794, 1);
  EXPECT_NEAR(printed.height, 1123, 1);

  // The layer's virtual screen is 800 x 600, wider than the page at 96 dpi: the window is shrunk to fit.
  double sx = 0, sy = 0;
  ASSERT_TRUE(ComputePrintScaleFor(kDpi, kDpi, printed.width, printed.height, 800, 600, &sx, &sy));
  EXPECT_LT(sx, 1.0);
  // Points inside the window's even areas (the caption, the red picture, the white rest of the client) show
  // the same colour at their scaled place; past the window's scaled size the page is white.
  const int caption = plat::GetSystemMetrics(plat::SM_CYDLGFRAME) + plat::GetSystemMetrics(plat::SM_CYCAPTION) / 2;
  const struct {
    int x, y;
  } points[] = {{window.width / 2, caption}, {60, window.height / 3}, {window.width - 60, window.height - 40}};
  for (const auto& p : points) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    EXPECT_EQ(printed.at(static_cast<int>(p.x * sx), static_cast<int>(p.y * sy)), window.at(p.x, p.y));
  }
  EXPECT_EQ(window.at(60, window.height / 3), 0xFF0000u) << "the picture's red";
  // The window's image (its rectangle and one pixel more each way) ends at its scaled size; the page is white
  // beyond.
  int right = 0, bottom = 0;
  for (int x = 0; x < printed.width; ++x)
    if (printed.at(x, 4) != 0xFFFFFFu) right = x + 1;
  for (int y = 0; y < printed.height; ++y)
    if (printed.at(4, y) != 0xFFFFFFu) bottom = y + 1;
  EXPECT_NEAR(right, static_cast<int>((window.width + 1) * sx), 1);
  EXPECT_NEAR(bottom, static_cast<int>((window.height + 1) * sy), 1);
}

// A piece of Calcs played to its end by the real runtime: the calculations the builder stored run, and the
// variables they set are in the learner's records file, read back here by restoring a run state from it.
TEST(LocalPlayerRecords, CalculationsRunToTheEndAndTheirVariablesAreKept) {
  q7test::EngineRig rig;
  q7test::PieceBuilder& b = rig.Builder();
  const uint16_t map = b.Root(6);
  b.KeepsRecords();
  rig.Variable("Score");
  rig.Variable("Bonus");
  rig.Variable("Total");
  rig.CalcIcon(map, "Start", "Score := 40");
  rig.CalcIcon(map, "Add bonus", "Bonus := Score + 2");
  rig.CalcIcon(map, "Sum up", "Total := Score * Bonus");
  ASSERT_EQ(rig.Open(), 0);
  EXPECT_EQ(rig.Var("Total"), "0") << "nothing ran here: the values come from the file";
  PlayToEndAndRestoreVariables(rig, "calcs");
  EXPECT_EQ(rig.Var("Score"), "40");
  EXPECT_EQ(rig.Var("Bonus"), "42");
  EXPECT_EQ(rig.Var("Total"), "1680") << "the last Calc ran";
  EndRestoredVariables();
}

// A Calc jumps past the next icon with GoTo, and the Calc it lands on quits: the runtime ends by itself,
// and the variables show which Calcs ran.
TEST(LocalPlayerRecords, ACalcJumpsWithGoToAndTheNextQuits) {
  q7test::EngineRig rig;
  q7test::PieceBuilder& b = rig.Builder();
  const uint16_t map = b.Root(6);
  b.KeepsRecords();
  rig.Variable("Score");
  rig.CalcIcon(map, "Start", "Score := 1\r\nGoTo(IconID(\"Finish\"))");
  rig.CalcIcon(map, "Skipped", "Score := 50");
  rig.CalcIcon(map, "Finish", "Score := Score + 10\r\nQuit(0)");
  ASSERT_EQ(rig.Open(), 0);
  PlayToEndAndRestoreVariables(rig, "jumps");
  EXPECT_EQ(rig.Var("Score"), "11") << "the jump passed over the second Calc";
  EndRestoredVariables();
}

// The runtime waits at an Interaction: a polled conditional response counts up in its Calc until the count
// makes the exit conditional (driven by its trigger on the variable) true, and the flowline goes on.
TEST(LocalPlayerRecords, AnInteractionIsLeftWhenACalcMakesItsConditionTrue) {
  q7test::EngineRig rig;
  q7test::PieceBuilder& b = rig.Builder();
  const uint16_t map = b.Root(6);
  b.KeepsRecords();
  rig.Variable("n");
  rig.Variable("after");
  const uint16_t w = b.Interaction(map, "Question");
  const uint16_t count = b.ConditionalResponse(w, "Count", 1, 0);
  rig.CompiledProperty(count, 1011, "n < 3");
  rig.CalcIcon(count, "Add", "n := n + 1");
  b.BranchedResponse(w, "Press", 7, 1);
  const uint16_t done = b.ConditionalResponse(w, "Done", 2, 1);
  rig.CompiledProperty(done, 1011, "n = 3");
  q7test::TriggerDependencies deps;
  deps.variables = {"n"};
  b.Dependencies(done, 1011, deps);
  rig.CalcIcon(map, "After", "after := 1");
  ASSERT_EQ(rig.Open(), 0);
  PlayToEndAndRestoreVariables(rig, "waits");
  EXPECT_EQ(rig.Var("n"), "3");
  EXPECT_EQ(rig.Var("after"), "1") << "the Calc after the Interaction ran";
  EndRestoredVariables();
}

// JavaScript Calcs read and set the piece's variables and call system functions and Icon methods; a
// runaway script is stopped at its budget with EvalStatus 5 and the piece plays on to an Interaction, whose
// keypress response takes the key the player types once the piece waits there.
TEST(LocalPlayerRecords, ScriptsRunARunawayIsStoppedAndTheInteractionTakesAKey) {
  q7test::EngineRig rig;
  q7test::PieceBuilder& b = rig.Builder();
  const uint16_t map = b.Root(6);
  b.KeepsRecords();
  for (const char* name : {"Score", "Title", "Status", "Pressed"}) rig.Variable(name);
  rig.CalcIcon(map, "Start", "Score := 1");
  q7test::ScriptCalc(b, map, "Script", "pv.Score = pv.Score + pv.ABS(-10); pv.Title = pv.UpperCase(new Icon().IconTitle());");
  q7test::ScriptCalc(b, map, "Runaway", "pv.Score = pv.Score + 100; while (true) {} pv.Score = 0;");
  rig.CalcIcon(map, "After", "Status := EvalStatus");
  const uint16_t question = b.Interaction(map, "Question");
  const uint16_t key = b.BranchedResponse(question, "k", 6, 1);
  rig.CalcIcon(key, "Pressed", "Pressed := 1");
  rig.CalcIcon(map, "End", "Score := Score + 1000");
  ASSERT_EQ(rig.Open(), 0);
  // The runaway holds the runtime for its ten seconds before the key can be typed.
  PlayToEndAndRestoreVariables(rig, "scripts", {"--type", "k", "--timeout", "90000"});
  EXPECT_EQ(rig.Var("Title"), "SCRIPT");
  EXPECT_EQ(rig.Var("Status"), "5") << "the runaway was stopped with its status";
  EXPECT_EQ(rig.Var("Pressed"), "1") << "the keypress response took the key";
  EXPECT_EQ(rig.Var("Score"), "1111");
  EndRestoredVariables();
}

// The bounding box of the pixels of one colour; false when there are none.
bool ColourBox(const q7test::RgbImage& image, uint32_t colour, plat::RECT* box) {
  std::array<int, 4> b{};
  if (!q7test::ColourBounds(image, colour, &b)) return false;
  *box = {b[0], b[1], b[2], b[3]};
  return true;
}

// An input script played by the real runtime on its headless screen: a click on an area response, shown as a
// blue board, takes the response, whose branch leaves the interaction for a Display icon with a red answer
// beside the board. The shots taken before and after the click show that, and a second run takes the same
// shots byte for byte.
TEST_F(LocalPlayer, AnInputScriptClicksAnAreaResponseAndItsShotsShowTheAnswer) {
  q7test::PieceBuilder b;
  const uint16_t map = b.Root(6);
  b.SetPieceTitle("Scripted piece");
  b.KeepsRecords();
  const auto picture = [&](uint16_t icon, const std::array<int16_t, 4>& r, uint32_t colour) {
    b.SetSubtype(icon, 3);
    q7test::PigBuilder pig({r[0], r[1], r[2], r[3]});
    pig.FrameOff().FillFore(colour).Rect({r[0], r[1], r[2], r[3]});
    const q7test::PigBytes bytes = pig.Bytes();
    b.SetSpecificU16(icon, 4, b.AddRecord(52, q7test::Bytes(bytes.begin(), bytes.end())));
  };
  picture(b.Display(map, "Board"), {100, 100, 300, 200}, 0xFF0000);  // blue
  const uint16_t q = b.Interaction(map, "Q");
  b.AreaResponse(q, "Area", {100, 100, 300, 200}, 0, 1);  // its branch leaves the interaction
  picture(b.Display(map, "Answer"), {350, 100, 450, 200}, 0x0000FF);  // red
  ASSERT_EQ(b.Write("C:\\play\\scripted.q7r", 9), 0);
  const std::string piece = vi_.Host("C:\\play\\scripted.q7r");
  const std::string build = BuildFolder();
  const auto play = [&](const std::string& folder) {
    fs::create_directories(folder);
    std::ofstream(folder + "/input.txt") << "# the piece waits at its interaction by then\n"
                                            "500 shot before\n"
                                            "+20 move 150 150\n"
                                            "+20 click 200 150\n"
                                            "+500 shot after\n"
                                            "+20 close\n";
    // Each run on a drive of its own: a learner's records file left by the first would resume the piece.
    const std::string out = folder + "/output", drive = folder + "/runtime-c";
    fs::create_directories(drive);
    const int status = RunProgram({build + "/apps/q7play", "--timeout", "60000", "--input-script", folder + "/input.txt",
                                   "--runtime", build + "/apps/runq7w32", piece},
                                  out, {"Q7W_BACKEND=headless", "Q7W_DRIVE_C=" + drive, "Q7W_VINSTALL=/nonexistent"});
    const std::string output = ReadAll(out);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("time limit reached"), std::string::npos) << "the script's close ended the run\n" << output;
    EXPECT_EQ(output.find("input script"), std::string::npos) << output;
    return output;
  };
  const std::string first = vi_.base() + "/first", second = vi_.base() + "/second";
  const std::string output = play(first);
  q7test::RgbImage before, after;
  ASSERT_TRUE(q7test::ReadPng(first + "/before.png", &before)) << output;
  ASSERT_TRUE(q7test::ReadPng(first + "/after.png", &after)) << output;
  plat::RECT board{}, answer{};
  ASSERT_TRUE(ColourBox(before, 0x0000FF, &board)) << "the board is on the screen";
  EXPECT_EQ(board.right - board.left, 200);
  EXPECT_EQ(board.bottom - board.top, 100);
  EXPECT_FALSE(ColourBox(before, 0xFF0000, &answer)) << "no answer before the click";
  ASSERT_TRUE(ColourBox(after, 0xFF0000, &answer)) << "the click took the response\n" << output;
  EXPECT_EQ(answer.left - board.left, 250);
  EXPECT_EQ(answer.top, board.top);
  EXPECT_EQ(answer.right - answer.left, 100);
  EXPECT_EQ(answer.bottom - answer.top, 100);

  play(second);
  for (const char* shot : {"/before.png", "/after.png"}) {
    q7test::RgbImage a, b2;
    ASSERT_TRUE(q7test::ReadPng(first + shot, &a) && q7test::ReadPng(second + shot, &b2)) << shot;
    EXPECT_EQ(q7test::FirstDifference(a, b2), "") << shot << " differs between two runs";
  }
}

// ---- the main road: a piece's display, its button pressed, the response taken, the next display --------------

// A GDI colour (0x00BBGGRR) as a PNG's pixels read (0xRRGGBB).
uint32_t Rgb(uint32_t colour) { return (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF); }

constexpr uint32_t kButtonFace = 0xC0C0C0, kButtonShadow = 0x808080;

// The main-road piece under the local player, its input scripted: the runtime paints the first display with
// the button Up, the press shows it Down, the release over it takes the response, whose Calc counts the
// press, and the interaction is left for the second display. The variable comes back through the learner's
// records file; each shot is also compared with its golden image (tests/shell/golden, looked at by a person;
// Q7_UPDATE_GOLDEN=1 writes them anew after a deliberate change).
TEST(MainRoad, UnderThePlayerTheButtonIsPressedAndTheSecondDisplayShows) {
  q7test::EngineRig rig;
  q7test::PieceBuilder& b = rig.Builder();
  const q7test::MilestonePiece m = q7test::BuildMilestonePiece(b, b.Root(kNodeMap));
  for (const q7test::CalcText& c : m.calcs) rig.CompiledProperty(c.icon, c.property, c.text);
  ASSERT_EQ(rig.Open(), 0);
  std::string output;
  const std::string shots = PlayScripted(rig, "milestone", q7test::MilestoneInputScript(), &output);
  EXPECT_EQ(rig.Var("Answered"), "1") << "the response's Calc ran once\n" << output;
  EndRestoredVariables();

  q7test::RgbImage up, down, after;
  ASSERT_TRUE(q7test::ReadPng(shots + "/up.png", &up)) << output;
  ASSERT_TRUE(q7test::ReadPng(shots + "/down.png", &down)) << output;
  ASSERT_TRUE(q7test::ReadPng(shots + "/after.png", &after)) << output;
  using M = q7test::MilestonePiece;
  // The first display's background fills the client area, wherever the frame puts it.
  plat::RECT client{};
  ASSERT_TRUE(ColourBox(up, Rgb(M::kBackground), &client)) << "the first display is on the screen";
  ASSERT_EQ(client.right - client.left, M::kWidth);
  // The piece's title bar is taken from its height.
  ASSERT_EQ(client.bottom - client.top, M::kHeight - (plat::GetSystemMetrics(plat::SM_CYCAPTION) - 1));
  const auto at = [&](const q7test::RgbImage& shot, int x, int y) { return shot.at(client.left + x, client.top + y); };
  const plat::RECT& bm = M::kBitmap;
  const int qx[2] = {bm.left + 8, bm.right - 8}, qy[2] = {bm.top + 8, bm.bottom - 8};
  for (int q = 0; q < 4; ++q) EXPECT_EQ(at(up, qx[q % 2], qy[q / 2]), Rgb(M::kQuadrants[q])) << "the bitmap, quadrant " << q;
  EXPECT_EQ(at(up, M::kBevelX, M::kBevelY), kButtonFace) << "the button Up";
  EXPECT_EQ(at(down, M::kBevelX, M::kBevelY), kButtonShadow) << "the button Down";
  // Between the two shots only the button changed.
  for (int y = 0; y < up.height; ++y)
    for (int x = 0; x < up.width; ++x) {
      const plat::POINT p{x - client.left, y - client.top};
      if (plat::PtInRect(&M::kButton, p)) continue;
      if (up.at(x, y) != down.at(x, y)) {
        ADD_FAILURE() << "the press changed (" << p.x << ", " << p.y << ") outside the button";
        y = up.height;
        break;
      }
    }
  // After the release: the second display, with no button and no bitmap left.
  EXPECT_EQ(at(after, 4, 4), Rgb(M::kSecondBackground));
  EXPECT_EQ(at(after, (M::kBoard.left + M::kBoard.right) / 2, (M::kBoard.top + M::kBoard.bottom) / 2),
            Rgb(M::kBoardColour));
  EXPECT_EQ(at(after, M::kBevelX, M::kBevelY), Rgb(M::kSecondBackground)) << "the button went with its interaction";
  EXPECT_EQ(at(after, qx[0], qy[0]), Rgb(M::kSecondBackground));

  for (const char* shot : {"up", "down", "after"})
    EXPECT_EQ(q7test::GoldenDifference(shots + "/" + shot + ".png",
                                       std::string(Q7_GOLDEN_DIR) + "/milestone_" + shot + ".png"),
              "")
        << shot;
}

// The same piece in-process on the engine rig with the real display: the button's press and release through
// the presentation window take the response, the variable counts it once, and the flowline runs to its end.
TEST(MainRoad, OnTheRigTheButtonTakesTheResponseAndThePieceEnds) {
  q7test::DisplayPiece piece;
  q7test::EngineRig& rig = piece.Rig();
  const q7test::MilestonePiece m = q7test::BuildMilestonePiece(piece.Builder(), piece.Root());
  for (const q7test::CalcText& c : m.calcs) rig.CompiledProperty(c.icon, c.property, c.text);
  ASSERT_EQ(piece.OpenWithButtons(), 0);
  plat::SetActiveWindow(rig.window());
  rig.PumpUntilQuiet();
  using M = q7test::MilestonePiece;
  const auto pixel = [&](int x, int y) {
    Display().UpdateScreen();
    return piece.Pixel(x, y);
  };
  const auto send = [&](plat::UINT message, int x, int y) {
    plat::LRESULT result = 0;
    PresentationWndProc(rig.window(), message, 0, plat::MAKELPARAM(static_cast<plat::WORD>(x), static_cast<plat::WORD>(y)),
                        &result);
  };
  ASSERT_EQ(Display().IconObjectExists(piece.Id(m.ok), 1), 1) << "the button shows while the interaction waits";
  EXPECT_EQ(pixel(4, 4), M::kBackground);
  EXPECT_EQ(pixel(M::kBitmap.left + 8, M::kBitmap.top + 8), M::kQuadrants[0]);
  EXPECT_EQ(pixel(M::kBevelX, M::kBevelY), kButtonFace) << "Up";
  EXPECT_EQ(IsKernelAtEnd(), 0u);

  const int x = (M::kButton.left + M::kButton.right) / 2, y = (M::kButton.top + M::kButton.bottom) / 2;
  send(plat::WM_MOUSEMOVE, x, y);
  send(plat::WM_LBUTTONDOWN, x, y);
  EXPECT_EQ(pixel(M::kBevelX, M::kBevelY), kButtonShadow) << "Down";
  EXPECT_EQ(rig.Var("Answered"), "0") << "nothing is taken at the press";
  send(plat::WM_LBUTTONUP, x, y);
  ASSERT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; }));
  EXPECT_EQ(rig.Var("Answered"), "1");
  EXPECT_EQ(Display().IconObjectExists(piece.Id(m.ok), 1), 0) << "gone with its interaction";
  EXPECT_EQ(pixel(4, 4), M::kSecondBackground);
  EXPECT_EQ(pixel((M::kBoard.left + M::kBoard.right) / 2, M::kBoard.top + 4), M::kBoardColour);
  EXPECT_EQ(pixel(M::kBevelX, M::kBevelY), M::kSecondBackground);
}

// ---- text on screen and typing: a styled question, an answer typed into the field, its response taken ---------

// The pixels of a shot inside r (offset by the client area's corner) that are of none of the given colours.
int OtherPixels(const q7test::RgbImage& shot, const plat::RECT& client, const plat::RECT& r,
                std::initializer_list<uint32_t> colours) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      const uint32_t c = shot.at(client.left + x, client.top + y);
      if (std::find(colours.begin(), colours.end(), c) == colours.end()) ++n;
    }
  return n;
}

// The typed-answer piece under the local player: the runtime draws the question in its two styles and the
// empty field; the input script types "Paris" and Return, the matching response's Calc sets Answer to 2
// (read back from the learner's records file), the interaction is left for the answer's board, and the
// field keeps the typed text on the screen. The shot after the answer equals its golden image
// (tests/shell/golden, looked at by a person; Q7_UPDATE_GOLDEN=1 writes it anew after a deliberate change).
TEST(TypedAnswer, UnderThePlayerTheTypedAnswerTakesItsResponse) {
  q7test::EngineRig rig;
  q7test::PieceBuilder& b = rig.Builder();
  const q7test::TypedAnswerPiece t = q7test::BuildTypedAnswerPiece(b, b.Root(kNodeMap));
  for (const q7test::CalcText& c : t.calcs) rig.CompiledProperty(c.icon, c.property, c.text);
  ASSERT_EQ(rig.Open(), 0);
  std::string output;
  const std::string shots = PlayScripted(rig, "typed", q7test::TypedAnswerInputScript(), &output);
  EXPECT_EQ(rig.Var("Answer"), "2") << "the response matching the typed text was taken\n" << output;
  EndRestoredVariables();

  using T = q7test::TypedAnswerPiece;
  q7test::RgbImage question, answered;
  ASSERT_TRUE(q7test::ReadPng(shots + "/question.png", &question)) << output;
  ASSERT_TRUE(q7test::ReadPng(shots + "/answered.png", &answered)) << output;
  plat::RECT client{};
  ASSERT_TRUE(ColourBox(question, Rgb(T::kBackground), &client)) << "the question's display is on the screen";
  ASSERT_EQ(client.right - client.left, T::kWidth);
  // Both styles are drawn: the plain text in black, the large word in its colour.
  plat::RECT black{}, emphasis{};
  ASSERT_TRUE(ColourBox(question, 0x000000, &black)) << "the plain style's text";
  ASSERT_TRUE(ColourBox(question, Rgb(T::kEmphasis), &emphasis)) << "the large style's word";
  EXPECT_GE(emphasis.left - client.left, T::kQuestion.left);
  EXPECT_LE(emphasis.bottom - client.top, T::kQuestion.bottom);
  EXPECT_GT(emphasis.bottom - emphasis.top, 14) << "taller than the 12-point text";
  plat::RECT board{};
  EXPECT_FALSE(ColourBox(question, Rgb(T::kBoardColour), &board)) << "nothing is judged before the answer";
  const plat::RECT inside{T::kField.left + 3, T::kField.top + 3, T::kField.right - 3, T::kField.bottom - 3};
  EXPECT_EQ(OtherPixels(question, client, inside, {Rgb(T::kBackground), 0xFFFFFF}), 0) << "the field is empty";

  ASSERT_TRUE(ColourBox(answered, Rgb(T::kBoardColour), &board)) << "the answer's display\n" << output;
  EXPECT_EQ(board.left - client.left, T::kBoard.left);
  EXPECT_EQ(board.top - client.top, T::kBoard.top);
  EXPECT_GT(OtherPixels(answered, client, inside, {Rgb(T::kBackground), 0xFFFFFF}), 20)
      << "the typed answer stays in the field";
  for (int y = T::kQuestion.top; y < T::kQuestion.bottom; ++y)
    for (int x = T::kQuestion.left; x < T::kQuestion.right; ++x)
      if (question.at(client.left + x, client.top + y) != answered.at(client.left + x, client.top + y)) {
        ADD_FAILURE() << "the question changed at (" << x << ", " << y << ")";
        y = T::kQuestion.bottom;
        break;
      }
  EXPECT_EQ(q7test::GoldenDifference(shots + "/answered.png", std::string(Q7_GOLDEN_DIR) + "/typed_answer.png"), "");
}

// The same piece in-process on the engine rig with the real display and text: the keys reach the field
// through the presentation window, Return judges the text, the matching response's Calc runs once and
// the flowline runs on to its end with the answer's board on the screen.
TEST(TypedAnswer, OnTheRigTheTypedAnswerTakesItsResponse) {
  q7test::DisplayPiece piece;
  q7test::EngineRig& rig = piece.Rig();
  const q7test::TypedAnswerPiece t = q7test::BuildTypedAnswerPiece(piece.Builder(), piece.Root());
  for (const q7test::CalcText& c : t.calcs) rig.CompiledProperty(c.icon, c.property, c.text);
  ASSERT_EQ(piece.OpenWithButtons(), 0);
  InstallPresentationStateServices();
  InstallEntryFieldServices();
  plat::SetActiveWindow(rig.window());
  rig.PumpUntilQuiet();
  const uint32_t capital = piece.Id(t.capital);
  if (!Display().IconObjectExists(capital, kSubIdEntryField)) {
    // The rig entered the interaction before the field's services were installed here.
    CreateEntryField(capital);
    ActivateEntryField(capital, true, true);
  }
  ASSERT_EQ(Display().IconObjectExists(capital, kSubIdEntryField), 1) << "the field shows while the interaction waits";
  using T = q7test::TypedAnswerPiece;
  const auto pixel = [&](int x, int y) {
    Display().UpdateScreen();
    return piece.Pixel(x, y);
  };
  EXPECT_EQ(pixel(4, 4), T::kBackground);
  EXPECT_NE(pixel((T::kBoard.left + T::kBoard.right) / 2, (T::kBoard.top + T::kBoard.bottom) / 2), T::kBoardColour);
  const auto key = [&](plat::UINT vk, char c) {
    plat::LRESULT result = 0;
    PresentationWndProc(rig.window(), plat::WM_KEYDOWN, vk, 1, &result);
    if (c) PresentationWndProc(rig.window(), plat::WM_CHAR, static_cast<unsigned char>(c), 1, &result);
    PresentationWndProc(rig.window(), plat::WM_KEYUP, vk, 1u | 3u << 30, &result);
    rig.PumpUntilQuiet();
  };
  for (const char c : std::string("Paris")) key(static_cast<plat::UINT>(std::toupper(static_cast<unsigned char>(c))), c);
  char typed[64] = {};
  GetEntryFieldText(capital, typed, sizeof typed);
  EXPECT_STREQ(typed, "Paris");
  EXPECT_EQ(rig.Var("Answer"), "0") << "nothing is judged before Return";
  key(plat::VK_RETURN, '\r');
  ASSERT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; }));
  EXPECT_EQ(rig.Var("Answer"), "2");
  EXPECT_EQ(pixel((T::kBoard.left + T::kBoard.right) / 2, (T::kBoard.top + T::kBoard.bottom) / 2), T::kBoardColour);
  EXPECT_EQ(Display().IconObjectExists(capital, kSubIdEntryField), 1) << "the answer stays on the screen";
}

// ---- the authoring tool's target window, in the player's process --------------------------------------------

// A run started with a target (the player's stand-in of the authoring tool's main window, in the player's
// process): the runtime tells it of the run's start and end (0x4CC, wParam the presentation window) and carries
// CallTarget to it as WM_COPYDATA 1226; the target's answer (1227, sent back during the call) gives CallTarget's
// value, a busy target is asked again a bounded number of times and then the call fails with 18, and a target
// that answers nothing leaves the call without a value (Answer keeps its 0).
TEST(TargetLink, UnderThePlayerTheRunNotifiesItsTargetAndCallTargetGetsItsAnswer) {
  struct Case {
    const char* reply;
    std::string answer, status;
    size_t calls;
  };
  const Case cases[] = {
      {"answer", "42", "0", 1},
      {"busy", "0", "18", 21},
      {"silent", "0", "0", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    q7test::EngineRig rig;
    q7test::PieceBuilder& b = rig.Builder();
    const uint16_t map = b.Root(6);
    b.KeepsRecords();
    rig.Variable("Answer");
    rig.Variable("Status");
    rig.CalcIcon(map, "Ask", "Answer := CallTarget(\"ABS\", -5)");
    rig.CalcIcon(map, "Note", "Status := EvalStatus");
    ASSERT_EQ(rig.Open(), 0);
    const std::string log = fs::path(plat::vinstall::DriveRoot('C')).parent_path().string() + "/target-" + c.reply + ".log";
    std::string output;
    PlayToEndAndRestoreVariables(rig, std::string("target") + c.reply, {"--target", "7", "--target-reply", c.reply, "--log", log},
                                 &output);
    EXPECT_EQ(rig.Var("Answer"), c.answer) << output;
    EXPECT_EQ(rig.Var("Status"), c.status) << output;
    EndRestoredVariables();
    std::vector<std::string> target;
    std::istringstream lines(ReadAll(log));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("target ", 0) == 0) target.push_back(line);
    ASSERT_FALSE(target.empty()) << output;
    EXPECT_EQ(target.front(), "target notice 1") << "the run's start, before any call";
    EXPECT_EQ(target.back(), "target notice 0") << "the run's end";
    EXPECT_EQ(std::count_if(target.begin(), target.end(), [](const std::string& l) { return l.rfind("target call ", 0) == 0; }),
              static_cast<std::ptrdiff_t>(c.calls));
    if (std::string(c.reply) == "answer") {
      EXPECT_NE(std::find(target.begin(), target.end(), "target answered 0"), target.end()) << "the runtime took the answer";
    }
  }
}

// ---- the piece menu: a menu response chosen on the menu bar --------------------------------------------------

// A piece with its menu bar shown whose Interaction "File" holds the menu response "Greet" (so the Interaction's
// menu stands in for the default File menu): under the player the bar shows above the piece's display, Alt,
// Down and Return choose Greet, whose Calc sets Answer to 2 (read back from the learner's records file), and
// the shot taken with the menu open shows its pop-up over the display, the first row highlighted.
TEST(PieceMenu, UnderThePlayerAltDownReturnTakesTheMenuResponse) {
  constexpr uint32_t kBackground = 0xF0F8FF, kMenuFace = 0xC0C0C0, kHighlight = 0x000080;
  q7test::EngineRig rig;
  q7test::PieceBuilder& b = rig.Builder();
  const uint16_t map = b.Root(kNodeMap);
  q7test::SetUpMainRoadPiece(b, "Menu piece", "Answer");
  b.SetAttribute(1, 0x2000204, 1);  // the menu bar shown
  const plat::RECT all{0, 0, 640, 350};
  q7test::PigBuilder page(all);
  page.FrameOff().FillFore(kBackground).Rect(all);
  q7test::PictureDisplay(b, map, "Page", page);
  const uint16_t file = b.Interaction(map, "File");
  const uint16_t greet = b.BranchedResponse(file, "Greet", kResponseMenu, kBranchExit);
  const uint16_t calc = b.Calc(greet, "Greeted");
  b.At(calc).flags |= 1u << 20;  // has a calculation
  rig.CompiledProperty(calc, 1001, "Answer := 2");
  ASSERT_EQ(rig.Open(), 0);
  std::string output;
  const std::string shots = PlayScripted(rig, "menu",
                                         "# The piece waits at its interaction, its menu on the bar.\n"
                                         "500 shot bar\n"
                                         "+20 key alt\n"
                                         "+20 key down\n"
                                         "+20 shot open\n"
                                         "+20 key return\n"
                                         "+500 close\n",
                                         &output);
  EXPECT_EQ(rig.Var("Answer"), "2") << "the menu response was taken\n" << output;
  EndRestoredVariables();

  q7test::RgbImage bar, open;
  ASSERT_TRUE(q7test::ReadPng(shots + "/bar.png", &bar)) << output;
  ASSERT_TRUE(q7test::ReadPng(shots + "/open.png", &open)) << output;
  plat::RECT client{};
  ASSERT_TRUE(ColourBox(bar, Rgb(kBackground), &client)) << "the display is on the screen";
  const int menuH = plat::GetSystemMetrics(plat::SM_CYMENU);
  // The bar: the menu face right above the display and the title "File" in black at its left.
  EXPECT_EQ(bar.at(client.right - 3, client.top - 3), kMenuFace);
  int ink = 0;
  for (int y = client.top - menuH; y < client.top; ++y)
    for (int x = client.left; x < client.left + 40; ++x)
      if (bar.at(x, y) == 0x000000) ++ink;
  EXPECT_GT(ink, 10) << "the Interaction's menu is named on the bar";
  // Open: the item is highlighted on the bar and its pop-up's first row lies over the display.
  const int rowY = client.top + 3 + menuH / 2;
  EXPECT_EQ(bar.at(client.left + 8, rowY), Rgb(kBackground));
  EXPECT_EQ(open.at(client.left + 8, rowY), kHighlight) << "Greet's row, highlighted";
  EXPECT_EQ(open.at(client.left + 2, client.top - menuH + 2), kHighlight) << "File, selected on the bar";
}

TEST_F(LocalPlayer, RefusesAPieceItCannotRead) {
  const std::string build = BuildFolder(), out = vi_.base() + "/output";
  EXPECT_EQ(RunProgram({build + "/apps/q7play", "--quiet", vi_.base() + "/missing.q7r"}, out, {}), 2);
  EXPECT_NE(ReadAll(out).find("cannot read"), std::string::npos);
}

// Under a virtual X server with the SDL backend, the piece's window as the display shows it equals the PNG of
// the same piece's window on the headless screen.
TEST_F(LocalPlayer, OnTheXDisplayThePieceEqualsItsHeadlessPng) {
  if (!std::getenv("Q7W_XVFB_INNER")) {
    if (!q7test::OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
    if (!q7test::OnPath("xwd")) GTEST_SKIP() << "xwd is not installed (scripts/setup installs x11-apps)";
  }
  if (!q7test::RunsUnderXvfb()) return;
  ASSERT_TRUE(std::getenv("DISPLAY"));
  q7test::PieceBuilder b;
  const uint16_t map = b.Root(6);
  b.SetPieceTitle("Shown piece");
  b.SetAttribute(1, 0x2000102, 1);  // a caption
  b.SetAttribute(1, 0x20004F0, 4);  // 640 x 350
  b.Display(map, "First");
  ASSERT_EQ(b.Write("C:\\play\\shown.q7r", 9), 0);
  const std::string piece = vi_.Host("C:\\play\\shown.q7r");
  const std::string headless = vi_.base() + "/headless.png", onSdl = vi_.base() + "/sdl.png";

  // Headless, named in case the caller's environment names another.
  const std::string headlessOut = vi_.base() + "/headless-output";
  const Played played = Play(QuietPlayer(piece, headless), headlessOut, Env("headless"));
  ASSERT_EQ(played.status, 0) << played.output;
  q7test::RgbImage expected;
  ASSERT_TRUE(q7test::ReadPng(headless, &expected)) << ReadAll(headlessOut);

  // On SDL. The runtime writes its PNG in the player's closing step, once it has been quiet for a while, and
  // ends soon after; the last dump of the display begun before that PNG existed shows the quiet piece.
  const std::string sdlOut = vi_.base() + "/sdl-output";
  const pid_t second = StartProgram(QuietPlayer(piece, onSdl), sdlOut, Env("sdl"));
  ASSERT_NE(second, 0);
  int status = 0;
  std::string lastDump;
  bool ended = false;
  for (int round = 0; !ended; ++round) {
    const std::string dump = vi_.base() + "/screen" + std::to_string(round % 2) + ".xwd";
    if (!Exists(onSdl) && q7test::Spawn({"xwd", "-root", "-silent", "-out", dump}) == 0 && !Exists(onSdl))
      lastDump = dump;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ended = waitpid(second, &status, WNOHANG) == second;
  }
  const std::string output = ReadAll(sdlOut);
  ASSERT_EQ(ExitStatus(status), 0) << output;
  EXPECT_EQ(DialogsShown(output), "") << output;
  ASSERT_NE(output.find("screenshot written"), std::string::npos) << output;
  EXPECT_EQ(output.find("could not start"), std::string::npos) << output;
  ASSERT_FALSE(lastDump.empty()) << "no dump of the display was taken while the piece played\n" << output;

  // The runtime's own PNG is the same under either backend.
  q7test::RgbImage written;
  ASSERT_TRUE(q7test::ReadPng(onSdl, &written));
  EXPECT_EQ(q7test::FirstDifference(written, expected), "") << "the PNG written under SDL";

  // And the X display shows that window pixel for pixel.
  q7test::RgbImage root;
  std::string why;
  ASSERT_TRUE(q7test::ReadXwd(lastDump, &root, &why)) << why;
  int x = 0, y = 0;
  EXPECT_TRUE(q7test::FindExactly(root, expected, &x, &y))
      << "the piece's " << expected.width << "x" << expected.height << " window is nowhere on the "
      << root.width << "x" << root.height << " display";
}

}  // namespace

namespace {

// A Calc that quits ends the real runtime on its own: the player, given no idle stop, sees it end cleanly
// well before its time limit (a piece that only reached its end would keep the runtime open).
TEST(LocalPlayerQuit, ACalcThatQuitsEndsTheRuntime) {
  q7test::EngineRig rig;
  q7test::PieceBuilder& b = rig.Builder();
  const uint16_t map = b.Root(6);
  rig.Variable("Score");
  rig.CalcIcon(map, "Start", "Score := 40");
  rig.CalcIcon(map, "Leave", "Quit(0)\r\nScore := 99");
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_EQ(rig.WritePlayable("C:\\rig\\quits.q7r", 9), 0);

  const std::string driveC = plat::vinstall::DriveRoot('C');
  const std::string base = fs::path(driveC).parent_path().string();
  const std::string runtimeDrive = base + "/runtime-c", out = base + "/output";
  fs::create_directories(runtimeDrive);
  const std::string build = BuildFolder();
  const auto [status, output] = Play({build + "/apps/q7play", "--timeout", "30000", "--runtime", build + "/apps/runq7w32",
                                      driveC + "/rig/quits.q7r"},
                                     out, {"Q7W_DRIVE_C=" + runtimeDrive, "Q7W_VINSTALL=/nonexistent"});
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output.find("time limit reached"), std::string::npos) << output;
}

}  // namespace

// The bytes of a playable piece that keeps records: the variables and a map of Calcs {title, text}, built on
// a rig of its own; empty when it cannot be built.
std::string PlayableCalcs(const std::vector<const char*>& variables,
                          const std::vector<std::pair<const char*, const char*>>& calcs) {
  q7test::EngineRig rig;
  q7test::PieceBuilder& b = rig.Builder();
  const uint16_t map = b.Root(6);
  b.KeepsRecords();
  for (const char* name : variables) rig.Variable(name);
  for (const auto& [title, text] : calcs) rig.CalcIcon(map, title, text);
  if (rig.Open() != 0 || rig.WritePlayable("C:\\rig\\built.q7r", 9) != 0) return "";
  return ReadAll(plat::vinstall::DriveRoot('C') + "/rig/built.q7r");
}

// Two built pieces under the player: the first sets Score and jumps to PART2 with JumpFileReturn carrying
// it; PART2 adds one and quits, which takes the runtime back to the first piece where it jumped, with Score
// carried back; the first reads it and quits for good. A piece on the web is reached through its map file,
// which the player serves as it serves the piece itself, so each piece is there under its map's name too.
TEST(LocalPlayerJumps, AJumpFileReturnCarriesAVariableThereAndBack) {
  const std::string callee = PlayableCalcs({"Score"}, {{"Bump", "Score := Score + 1\r\nQuit(0)"}});
  q7test::EngineRig rig;
  q7test::PieceBuilder& b = rig.Builder();
  const uint16_t map = b.Root(6);
  b.KeepsRecords();
  rig.Variable("Score");
  rig.Variable("Back");
  rig.CalcIcon(map, "Go", "Score := 41\r\nJumpFileReturn(\"PART2\", \"Score\")");
  rig.CalcIcon(map, "After", "Back := Score + 100\r\nQuit(1)");
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_FALSE(callee.empty());
  std::ofstream(plat::vinstall::DriveRoot('C') + "/rig/PART2.qam", std::ios::binary) << callee;
  // The return goes to the first piece's map file too.
  ASSERT_EQ(rig.WritePlayable("C:\\rig\\first.qam", 9), 0);
  std::string output;
  PlayToEndAndRestoreVariables(rig, "first", {"--stop-when-idle", "0"}, &output);
  EXPECT_EQ(rig.Var("Score"), "42") << output;
  EXPECT_EQ(rig.Var("Back"), "142") << output;
  EndRestoredVariables();
}

// A chain of pieces interrupted by quitting goes on from the RESUME file in the next session. In the first,
// the first piece jumps to PART2 with JumpFileReturn, and PART2 quits for good: the file keeps both pieces,
// PART2 on top. The next session starts the first piece afresh; it finds the file, resumes there, and PART2's
// next Calc quits back to the first piece, which goes on after its jump with the Score PART2 carried back.
TEST(LocalPlayerJumps, AChainCutByQuittingGoesOnFromTheResumeFile) {
  const std::string callee =
      PlayableCalcs({"Score", "Mode"}, {{"Bump", "Score := Score + 1\r\nQuit(Mode)"}, {"Then", "Quit(0)"}});
  q7test::EngineRig rig;
  q7test::PieceBuilder& b = rig.Builder();
  const uint16_t map = b.Root(6);
  b.KeepsRecords();
  for (const char* name : {"Score", "Mode", "Back", "Found"}) rig.Variable(name);
  rig.CalcIcon(map, "Go",
               "Found := ResumeFileName()\r\n"
               "if Found <> \"\" then ResumeFile()\r\n"
               "Score := 41\r\nMode := 1\r\n"
               "JumpFileReturn(\"PART2\", \"Score, Mode\")");
  rig.CalcIcon(map, "After", "Back := Score + 100\r\nQuit(1)");
  ASSERT_EQ(rig.Open(), 0);
  const std::string driveC = plat::vinstall::DriveRoot('C');
  std::ofstream(driveC + "/rig/PART2.qam", std::ios::binary) << callee;
  ASSERT_EQ(rig.WritePlayable("C:\\rig\\first.qam", 9), 0);
  const std::string runtimeDrive = fs::path(driveC).parent_path().string() + "/runtime-c";

  std::string output;
  PlayToEndAndRestoreVariables(rig, "first", {"--stop-when-idle", "0"}, &output);
  EXPECT_NE(rig.Var("Found"), "PART2.qam") << output;
  EXPECT_EQ(rig.Var("Back"), "0") << "the first piece never came back\n" << output;
  EndRestoredVariables();
  ASSERT_NE(FindBelow(runtimeDrive, "RESUME.QK0"), "") << output;

  // The next session: the first piece from its start.
  fs::remove(FindBelow(runtimeDrive, "first.rec"));
  fs::remove(driveC + "/rig/first.rec");
  PlayToEndAndRestoreVariables(rig, "first", {"--stop-when-idle", "0"}, &output);
  EXPECT_EQ(rig.Var("Found"), "PART2.qam") << output;
  EXPECT_EQ(rig.Var("Back"), "142") << output;
  EndRestoredVariables();
}
