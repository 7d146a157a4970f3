// The path and file-name texts of the system variables: a piece on a mapped share with either path type,
// short and long names, a piece opened from the internet, and the start folder kept for the run.
#include "engine/pathtext.h"

#include <gtest/gtest.h>

#include <string>

#include "base/filedisk_w.h"
#include "base/fspglue.h"
#include "base/inetfsp.h"
#include "base/node.h"
#include "engine/services.h"
#include "platform/fs.h"
#include "platform/vinstall.h"
#include "shell/services.h"
#include "tests/support/calc_run.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;

// The rig opens a piece with one calculation icon, Probe, whose own text is empty. A test sets a
// system variable by running a statement through Probe, then reads the texts from the engine's
// service table. The fixture owns the spec in piece_; the shell's OpenPieceSpec holds the same
// pointer and never a second copy.
class PathTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint16_t root = rig_.Builder().Root(kNodeMap, "Root");
    rig_.CalcIcon(root, "Probe", "");
    ASSERT_EQ(rig_.Open(), 0);
    probe_ = rig_.Icon("Probe");
    shell_ = std::make_unique<ScopedServices<ShellServices>>(Shell());
  }
  // The shell's pointer is cleared first, so that it never points at a spec that has been freed.
  void TearDown() override {
    Shell().OpenPieceSpec = nullptr;
    if (piece_) FileSpecFree(piece_);
  }
  // Puts another piece in place of the open one. piece_ is nulled right after the free, so a path
  // that cannot be turned into a spec does not lead TearDown to free the old one twice.
  void Open(const char* path, bool internet = false) {
    if (piece_) FileSpecFree(piece_);
    piece_ = nullptr;
    ASSERT_EQ(internet ? NewInternetSpecFromUrl(path, &piece_) : FileSpecFromPath(path, &piece_), 0) << path;
    Shell().OpenPieceSpec = piece_;
  }
  void Run(const std::string& text) { ASSERT_EQ(q7test::RunCalcText(probe_, text), 0) << text; }
  // The parameter is a pointer to a data member that is itself a function pointer, so the call
  // goes through the table entry as installed. The buffer starts as "unchanged", which makes an
  // entry that writes nothing show up in the comparison.
  static std::string Text(int32_t (*EngineServices::*entry)(char*, int32_t)) {
    char buffer[300] = "unchanged";
    (Engine().*entry)(buffer, sizeof buffer);
    return buffer;
  }

  EngineRig rig_;
  std::unique_ptr<ScopedServices<ShellServices>> shell_;
  FileSpec* piece_ = nullptr;
  uint32_t probe_ = 0;
};

TEST_F(PathTexts, APieceOnAMappedShareIsShownByItsDriveLetterOnlyWithPathTypeZero) {
  char folder[300] = {};
  plat::GetTempPathA(sizeof folder, folder);
  plat::vinstall::HostPath temp;
  ASSERT_EQ(plat::vinstall::Resolve(folder, &temp), 0);
  // The share is backed by the host's own path of the temporary folder, while the folders below it
  // are made through their Windows paths. Both lead to the same place.
  const std::string shareRoot = temp.full() + "/share";
  plat::CreateDirectoryA((std::string(folder) + "share").c_str(), nullptr);
  plat::CreateDirectoryA((std::string(folder) + "share\\unit").c_str(), nullptr);
  ASSERT_TRUE(plat::vinstall::AddShare("\\\\srv\\course", shareRoot));
  ASSERT_TRUE(plat::vinstall::MapNetworkDrive('N', "\\\\srv\\course"));
  // The mapping to N: was made after the rig had opened the piece, so the known drives are read
  // again before the spec is built.
  FileSpecPoolRefreshDrives();
  Open("\\\\srv\\course\\unit\\piece.a7p");
  Run("PathType := 0");
  EXPECT_EQ(Text(&EngineServices::GetFileLocationText), "N:\\unit\\");
  Run("PathType := 1");
  EXPECT_EQ(Text(&EngineServices::GetFileLocationText), "\\\\srv\\course\\unit\\");
  EXPECT_EQ(Text(&EngineServices::GetNetLocationText), "");
}

// The host's files have no short (8.3) names: FileNameType 0 asks for them and gets the names as stored.
TEST_F(PathTexts, FileNameTypeZeroKeepsANameWithoutShortForm) {
  plat::CreateDirectoryA("C:\\rig\\Course Material", nullptr);
  plat::HANDLE f = plat::CreateFileA("C:\\rig\\Course Material\\Introduction Lesson.a7p", plat::GENERIC_WRITE, 0,
                                     nullptr, plat::CREATE_ALWAYS, 0, 0);
  plat::CloseHandle(f);
  Open("C:\\rig\\Course Material\\Introduction Lesson.a7p");
  for (const char* type : {"FileNameType := 1", "FileNameType := 0"}) {
    SCOPED_TRACE(type);
    Run(type);
    EXPECT_EQ(Text(&EngineServices::GetPieceFileNameText), "Introduction Lesson.a7p");
    EXPECT_EQ(Text(&EngineServices::GetFileLocationText), "C:\\rig\\Course Material\\");
  }
}

TEST_F(PathTexts, APieceFromTheInternetLivesInTheProgramsFolder) {
  Open("http://courses.example/unit/piece.a7p", true);
  Run("FileNameType := 1");
  EXPECT_EQ(Text(&EngineServices::GetPieceFileNameText), "piece.a7p");
  EXPECT_EQ(Text(&EngineServices::GetNetLocationText), "http://courses.example/unit/");
  // The expected folder is asked for at run time because it depends on where the program runs. The
  // caller owns this spec and frees it.
  FileSpec* program = nullptr;
  ASSERT_EQ(ProgramFolderSpec(&program), 0);
  char folder[300] = {};
  FileSpecGetFolder(program, folder, sizeof folder);
  FileSpecFree(program);
  EXPECT_EQ(Text(&EngineServices::GetFileLocationText), folder);
  // Only the shell's pointer is dropped here. piece_ still holds the spec for TearDown to free.
  Shell().OpenPieceSpec = nullptr;
  EXPECT_EQ(Text(&EngineServices::GetPieceFileNameText), "[Untitled]");
}

TEST_F(PathTexts, TheStartFolderStaysWhatItWas) {
  plat::CreateDirectoryA("C:\\rig\\start", nullptr);
  plat::CreateDirectoryA("C:\\rig\\later", nullptr);
  FileSpec* f = nullptr;
  ASSERT_EQ(FileSpecFromFolderText("C:\\rig\\start\\", &f), 0);
  SetCurrentFolder(f);
  Engine().CaptureOrigWorkingDir();
  ASSERT_EQ(FileSpecSetFolder(f, "C:\\rig\\later\\"), 0);
  SetCurrentFolder(f);
  FileSpecFree(f);
  Run("FileNameType := 1");
  EXPECT_EQ(Text(&EngineServices::GetOrigWorkingDirText), "C:\\rig\\start\\");
}

}  // namespace
