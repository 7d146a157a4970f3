/*
 * Tests the operations that work on files by spec, without an open handle: finding a file's kind,
 * creating, moving, deleting, searching, listing folders and asking about volumes. The fixture
 * sets up a temporary installation whose Windows paths lie in a host folder, creates the spec
 * pool, then starts the file layer, and undoes this in reverse. Files needed beforehand are made
 * through the platform calls directly, so the trust mode, which decides whether the layer may
 * change anything, does not affect them. Drives, disk space and the program path are faked through
 * global settings, which have to be put back.
 */
#include "base/filedisk_w.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fsp_w.h"
#include "base/fspglue.h"
#include "base/inetfsp.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/vinstall.h"
#include "shell/services.h"
#include "tests/support/file_channel_fake.h"

namespace {

std::string PathOf(FileSpec* spec) {
  char path[kPathBufferSize] = {};
  FileSpecGetFullPath(spec, path, sizeof path);
  return path;
}

class FileDisk : public ::testing::Test {
 public:
  // Public because the change table below calls it through a plain FileDisk pointer from inside a
  // derived test class, which protected access would not allow. The fixture owns the spec and
  // frees it in TearDown, so callers must not free it.
  FileSpec* Spec(const std::string& path) {
    FileSpec* s = nullptr;
    EXPECT_EQ(FileSpecFromPath(path.c_str(), &s), 0) << path;
    specs_.push_back(s);
    return s;
  }

 protected:
  void SetUp() override {
    FileSpecPoolCreate();
    ASSERT_EQ(FileLayerInit(), 1);
  }
  // Specs go first, while the layer and the pool still exist. The create hook and the volume fakes
  // are global and would otherwise reach the next test.
  void TearDown() override {
    for (FileSpec* s : specs_) FileSpecFree(s);
    FileLayerShutdown();
    FileSpecPoolDestroy();
    FileLayerSetCreateFileForTest(nullptr);
    plat::test::ClearVolumeFakes();
  }
  // CREATE_ALWAYS replaces a file that is already there, so a second call leaves only the new
  // bytes.
  static void Touch(const char* win, const char* bytes = "x") {
    plat::HANDLE h = plat::CreateFileA(win, plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS, 0, 0);
    ASSERT_NE(h, plat::INVALID_HANDLE_VALUE) << win;
    plat::DWORD n = 0;
    plat::WriteFile(h, bytes, static_cast<plat::DWORD>(std::strlen(bytes)), &n, nullptr);
    plat::CloseHandle(h);
  }
  static void Folder(const char* win) { ASSERT_EQ(plat::CreateDirectoryA(win, nullptr), 1) << win; }
  static bool Exists(const char* win) { return plat::GetFileAttributesA(win) != plat::INVALID_FILE_ATTRIBUTES; }
  // Takes the size from the directory entry, so the file need not be opened; 0xFFFFFFFF means that
  // nothing was found.
  static plat::DWORD Size(const char* win) {
    plat::WIN32_FIND_DATAA d;
    plat::HANDLE f = plat::FindFirstFileA(win, &d);
    if (f == plat::INVALID_HANDLE_VALUE) return 0xFFFFFFFF;
    plat::FindClose(f);
    return d.nFileSizeLow;
  }

  plat::test::TempInstallation vi_;
  std::vector<FileSpec*> specs_;
};

TEST_F(FileDisk, KindsOverAFolderTree) {
  Folder("C:\\tree");
  Folder("C:\\tree\\sub");
  // Mixed upper and lower case in these names checks that extensions are compared without regard
  // to case.
  const char* files[] = {"readme.txt", "README2.Txt", "song.zva", "x.abc", "lesson.q7p", "lesson.Q4P", "pack.q7r",
                         "old.q6r", "lib.q7l", "plib.Q7E", "tool.exe", "code.u32", "clip.mpg", "data.q7d",
                         "pic.jpe", "mod.K32", "noext", "notes.rtf"};
  for (const char* f : files) Touch(("C:\\tree\\" + std::string(f)).c_str());
  struct Case {
    const char* path;
    int32_t kind;
  };
  // The kind depends on the disk as well as the extension: x.abc exists and has an unknown
  // extension, so it is kKindOther, while x.wav was never made and is kKindNone. A drive root is
  // kKindNone too, although it exists.
  const Case cases[] = {
      {"C:\\", kKindNone},
      {"C:\\tree\\sub", kKindFolder},
      {"C:\\tree\\readme.txt", kKindText},
      {"C:\\tree\\README2.Txt", kKindText},
      {"C:\\tree\\song.zva", kKindSound},
      {"C:\\tree\\x.abc", kKindOther},
      {"C:\\tree\\x.wav", kKindNone},
      {"C:\\tree\\lesson.q7p", kKindPiece},
      {"C:\\tree\\lesson.Q4P", kKindPiece},
      {"C:\\tree\\pack.q7r", kKindPackagedPiece},
      {"C:\\tree\\old.q6r", kKindPackagedPiece},
      {"C:\\tree\\lib.q7l", kKindLibrary},
      {"C:\\tree\\plib.Q7E", kKindPackagedLibrary},
      {"C:\\tree\\tool.exe", kKindProgram},
      {"C:\\tree\\code.u32", kKindCodeLibrary},
      {"C:\\tree\\clip.mpg", kKindMovie},
      {"C:\\tree\\data.q7d", kKindData},
      {"C:\\tree\\pic.jpe", kKindImage},
      {"C:\\tree\\mod.K32", kKindModule},
      {"C:\\tree\\noext", kKindOther},
      {"C:\\tree\\notes.rtf", kKindText},
  };
  for (const Case& c : cases) EXPECT_EQ(FileKindByExtension(Spec(c.path)), c.kind) << c.path;
  FileSpec* url = nullptr;
  ASSERT_EQ(NewInternetSpecFromUrl("http://host/a.q7r", &url), 0);
  specs_.push_back(url);
  // The same extension on a local file would give kKindPackagedPiece; for an internet spec it is
  // not looked at.
  EXPECT_EQ(FileKindByExtension(url), kKindOther);
  std::string too_long = "C:\\tree\\" + std::string(300, 'n') + ".txt";
  FileSpec* bad = Spec(too_long);
  if (!FileSpecNameIsValid(bad)) {
    EXPECT_EQ(FileKindByExtension(bad), kKindNone);
    EXPECT_EQ(plat::GetLastError(), kFileErrInvalidName);
  }
}

TEST_F(FileDisk, EveryChangeIsRefusedWhileNotTrusting) {
  Folder("C:\\keep");
  Touch("C:\\keep\\a.txt", "abc");
  ScopedTrustMode not_trusting(1);
  // Captureless lambdas become plain function pointers, so the fixture is handed in as an
  // argument.
  struct Change {
    const char* what;
    int32_t (*run)(FileDisk*);
  };
  const Change changes[] = {
      {"create", [](FileDisk* t) { return FileCreate(t->Spec("C:\\keep\\a.txt")); }},
      {"create new", [](FileDisk* t) { return FileCreate(t->Spec("C:\\keep\\b.txt")); }},
      {"delete", [](FileDisk* t) { return FileDelete(t->Spec("C:\\keep\\a.txt")); }},
      {"delete folder", [](FileDisk* t) { return FileDelete(t->Spec("C:\\keep")); }},
      {"move", [](FileDisk* t) { return FileMove(t->Spec("C:\\keep\\a.txt"), t->Spec("C:\\keep\\c.txt")); }},
      {"folders", [](FileDisk* t) { return CreateFolderPath(t->Spec("C:\\keep\\new\\x.txt")); }},
      {"removable check", [](FileDisk* t) {
         // This check reports its own code, kFileErrChannelChange, when trust is missing. It is
         // turned into the code the loop expects, and any other result into -1, which fails the
         // comparison.
         return CheckRemovableDiskWritable(t->Spec("R:\\new\\x.txt"), 1, 1) == kFileErrChannelChange
                    ? static_cast<int32_t>(kFileErrNotTrusting)
                    : -1;
       }},
  };
  // The table only stores functions, so it is early enough to add the drive here, before the loop
  // runs them.
  vi_.AddDrive('R', plat::DRIVE_REMOVABLE);
  for (const Change& c : changes) {
    plat::SetLastError(0);
    EXPECT_EQ(c.run(this), static_cast<int32_t>(kFileErrNotTrusting)) << c.what;
  }
  EXPECT_EQ(Size("C:\\keep\\a.txt"), 3u);
  EXPECT_FALSE(Exists("C:\\keep\\b.txt"));
  EXPECT_FALSE(Exists("C:\\keep\\c.txt"));
  EXPECT_FALSE(Exists("C:\\keep\\new"));
  EXPECT_FALSE(Exists("R:\\new"));
  plat::SetLastError(0);
  // Without trust the folder counts as write-protected; only the last error tells this from a disk
  // that is really protected.
  EXPECT_EQ(FolderIsWriteProtected(Spec("C:\\keep\\")), 1);
  EXPECT_EQ(plat::GetLastError(), kFileErrNotTrusting);
  // Looking is not changing.
  EXPECT_EQ(FileExists(Spec("C:\\keep\\a.txt")), 1);
  EXPECT_EQ(FileKindByExtension(Spec("C:\\keep\\a.txt")), kKindText);
  EXPECT_EQ(FolderListFirst(Spec("C:\\keep\\*.txt")), 0);
  // Both outputs may be null when only the walk matters. Going on until the result is no longer 1
  // brings the listing to its end.
  while (FolderListNext(nullptr, nullptr) == 1) {
  }
}

TEST_F(FileDisk, ChangesWhileTrusting) {
  ScopedTrustMode trusting(0);
  Folder("C:\\w");
  Touch("C:\\w\\a.txt", "abcdef");
  // The six bytes from Touch are gone afterwards: creating over an existing file succeeds and
  // empties it.
  EXPECT_EQ(FileCreate(Spec("C:\\w\\a.txt")), 0);  // truncates
  EXPECT_EQ(Size("C:\\w\\a.txt"), 0u);
  EXPECT_EQ(FileCreate(Spec("C:\\w\\sub\\b.txt")), 0);  // makes the one missing folder
  EXPECT_TRUE(Exists("C:\\w\\sub\\b.txt"));
  EXPECT_EQ(FileMove(Spec("C:\\w\\a.txt"), Spec("C:\\w\\c.txt")), 0);
  EXPECT_FALSE(Exists("C:\\w\\a.txt"));
  EXPECT_TRUE(Exists("C:\\w\\c.txt"));
  // a.txt was moved away just above, so the source is missing and the platform's own code comes
  // back.
  EXPECT_EQ(FileMove(Spec("C:\\w\\a.txt"), Spec("C:\\w\\d.txt")), static_cast<int32_t>(plat::ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FileDelete(Spec("C:\\w\\c.txt")), 0);
  EXPECT_FALSE(Exists("C:\\w\\c.txt"));
  // A folder with files in it stays, with the platform's reason; an empty one goes.
  EXPECT_EQ(FileDelete(Spec("C:\\w\\sub")), static_cast<int32_t>(plat::ERROR_DIR_NOT_EMPTY));
  // The folder could not go while b.txt was in it; once the file is deleted, the same call on the
  // folder succeeds.
  EXPECT_EQ(FileDelete(Spec("C:\\w\\sub\\b.txt")), 0);
  EXPECT_EQ(FileDelete(Spec("C:\\w\\sub")), 0);
  EXPECT_FALSE(Exists("C:\\w\\sub"));
  // Internet specs are never changed.
  FileSpec* url = nullptr;
  ASSERT_EQ(NewInternetSpecFromUrl("http://host/a.txt", &url), 0);
  specs_.push_back(url);
  // Creating and deleting report access denied for an internet spec, but moving reports
  // kFileErrChannelChange, so a caller can't test for a single code.
  EXPECT_EQ(FileCreate(url), static_cast<int32_t>(plat::ERROR_ACCESS_DENIED));
  EXPECT_EQ(FileDelete(url), static_cast<int32_t>(plat::ERROR_ACCESS_DENIED));
  EXPECT_EQ(FileMove(url, Spec("C:\\w\\x.txt")), static_cast<int32_t>(kFileErrChannelChange));
}

TEST_F(FileDisk, CreateFolderPathMakesOnlyTheFirstMissingLevel) {
  ScopedTrustMode trusting(0);
  Folder("C:\\A");
  // The last part is taken as a file name and never made into a folder, so the folders in question
  // are A, B and C.
  FileSpec* s = Spec("C:\\A\\B\\C\\file");
  // 0 means only that this step worked: B now exists and C does not. A caller that needs the whole
  // path has to call again, once for each missing level.
  EXPECT_EQ(CreateFolderPath(s), 0);
  EXPECT_TRUE(Exists("C:\\A\\B"));
  EXPECT_FALSE(Exists("C:\\A\\B\\C"));
  EXPECT_EQ(CreateFolderPath(s), 0);
  EXPECT_TRUE(Exists("C:\\A\\B\\C"));
  EXPECT_EQ(CreateFolderPath(s), 0);  // all there: nothing to do
  // A volume that is not there is reported as missing.
  EXPECT_EQ(CreateFolderPath(Spec("Q:\\A\\file")), static_cast<int32_t>(kFileErrVolumeMissing));
  EXPECT_EQ(PathExists(Spec("Q:\\A\\file")), 0);
  // PathExists asks about the folder part: C:\A is there, so the answer is 1 although no such file
  // was made.
  EXPECT_EQ(PathExists(Spec("C:\\A\\file")), 1);
}

TEST_F(FileDisk, MemorySpecsCreateEmptyAndDeleteAsNothing) {
  auto* m = new MemoryFileSpec();
  specs_.push_back(m);
  MemHandle block = MemNewCopy("abcdef", 6);
  ASSERT_EQ(FileSpecSetMemoryData(m, block, 6, 64), 0);
  // The test gives up its own handle as soon as the spec has taken the data, and below it frees
  // the handle it gets back.
  MemFree(block);
  EXPECT_EQ(FileCreate(m), 0);
  MemHandle got = 0;
  // Starting at 99 shows that the 0 expected below was really written by the call.
  uint32_t size = 99, user = 0;
  ASSERT_EQ(FileSpecGetMemoryData(m, &got, &size, &user), 0);
  EXPECT_EQ(size, 0u);
  // Emptying the spec sets the size to 0 but keeps the 64 given above, and the block behind it
  // still has room for at least that many bytes.
  EXPECT_EQ(user, 64u);
  EXPECT_GE(MemSize(got), 64);
  MemFree(got);
  EXPECT_EQ(FileDelete(m), 0);
}

TEST_F(FileDisk, SearchAlongAPathList) {
  vi_.AddDrive('D');
  Folder("C:\\x");
  Folder("D:\\y");
  Touch("D:\\y\\find.me");
  FileSpec* out = nullptr;
  struct Case {
    const char* list;
    int32_t found;
  };
  // Items are split at semicolons and may end in one. A folder is accepted with or without its
  // closing backslash.
  const Case cases[] = {
      {"C:\\x;D:\\y;", 1},
      {"C:\\x;;D:\\y", 1},  // an empty item in the middle is tried like any other
      {"D:\\y\\", 1},
      {"C:\\x;C:\\nowhere", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindFileOnPathList(Spec("find.me"), c.list, &out), c.found) << c.list;
    if (c.found) {
      EXPECT_TRUE(FileSpecNameIsValid(out));
      EXPECT_NE(PathOf(out).find("find.me"), std::string::npos);
      EXPECT_EQ(FileExists(out), 1);
      FileSpecFree(out);
    } else {
      // After a hit, out still holds the address of a freed spec, so the null seen here must have
      // been written by the failing search itself.
      EXPECT_EQ(out, nullptr);
    }
  }
  EXPECT_EQ(FindFileOnPathList(Spec("find.me"), nullptr, &out), 0);
}

TEST_F(FileDisk, SearchInTheStandardFolders) {
  // With no other copy yet, the file is found in the Windows system folder; the copy made next to
  // the program later on takes its place.
  Touch("C:\\WINDOWS\\SYSTEM\\helper.dll");
  FileSpec* out = nullptr;
  ASSERT_EQ(FindFileInStandardFolders(Spec("helper.dll"), &out), 1);
  EXPECT_EQ(PathOf(out), "C:\\WINDOWS\\SYSTEM\\helper.dll");
  FileSpecFree(out);
  // The program's folder comes before the Windows folders.
  plat::CreateDirectoryA("C:\\prog", nullptr);
  Touch("C:\\prog\\RUNQ7W32.EXE");
  Touch("C:\\prog\\helper.dll");
  // The program path is set in host form, while the search result comes back as a Windows path.
  plat::test::SetProgramPath(vi_.Host("C:\\prog\\RUNQ7W32.EXE").c_str());
  ASSERT_EQ(FindFileInStandardFolders(Spec("helper.dll"), &out), 1);
  EXPECT_EQ(PathOf(out), "C:\\prog\\helper.dll");
  FileSpecFree(out);
  plat::test::SetProgramPath(nullptr);
  EXPECT_EQ(FindFileInStandardFolders(Spec("absent.dll"), &out), 0);
  EXPECT_EQ(out, nullptr);
}

TEST_F(FileDisk, ThePiecesFolder) {
  Folder("C:\\lessons");
  Touch("C:\\lessons\\media.wav");
  FileSpec* piece = Spec("C:\\lessons\\intro.q7r");
  // The spec is lent to the shell state and stays owned by the fixture, which is why the pointer
  // is cleared at the end, before TearDown frees the spec.
  Shell().OpenPieceSpec = piece;
  Shell().OpenPieceSlot = 1;
  char before[kPathBufferSize], after[kPathBufferSize];
  plat::GetCurrentDirectoryA(sizeof before, before);
  // A bare name is also looked for beside the open piece. The call with 0 as second argument
  // leaves that folder out and finds nothing.
  EXPECT_EQ(FileExists(Spec("media.wav")), 1);
  EXPECT_EQ(FileExistsEx(Spec("media.wav"), 0), 0);
  plat::GetCurrentDirectoryA(sizeof after, after);
  EXPECT_STREQ(after, before);  // the current folder is given back
  FileSpec* out = nullptr;
  ASSERT_EQ(FindFileInStandardFolders(Spec("media.wav"), &out), 1);
  EXPECT_EQ(PathOf(out), "C:\\lessons\\media.wav");
  FileSpecFree(out);
  // OpenPieceSpec is still set here, so it is the slot that decides whether a piece counts as
  // open.
  Shell().OpenPieceSlot = 0;  // no piece open: its folder is not searched
  EXPECT_EQ(FindFileInStandardFolders(Spec("media.wav"), &out), 0);
  Shell().OpenPieceSpec = nullptr;
}

TEST_F(FileDisk, FolderListing) {
  Folder("C:\\list");
  Folder("C:\\list\\inner");
  Touch("C:\\list\\one.txt");
  Touch("C:\\list\\two.dat");
  ASSERT_EQ(FolderListFirst(Spec("C:\\list\\")), 0);
  // The starting path doesn't matter, since FolderListNext writes each entry into this one spec.
  FileSpec* entry = Spec("C:\\");
  // Sets are used because the order of the entries is not promised, and the test should not depend
  // on it.
  std::set<std::string> names, folders;
  int32_t is_folder = 0;
  while (FolderListNext(entry, &is_folder) == 1) {
    char name[kPathBufferSize];
    FileSpecGetNameText(entry, name, sizeof name);
    names.insert(name);
    if (is_folder) folders.insert(name);
  }
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "inner", "one.txt", "two.dat"}));
  EXPECT_EQ(folders, (std::set<std::string>{".", "..", "inner"}));
  EXPECT_EQ(FolderListNext(entry, &is_folder), 0);
  // FolderListNext is given no search handle, so the layer itself keeps the place. The earlier
  // listing was walked to its end before this one starts.
  EXPECT_EQ(FolderListFirstPattern(Spec("C:\\list\\"), 0, "*.txt"), 0);
  EXPECT_EQ(FolderListNext(entry, &is_folder), 1);
  EXPECT_EQ(FolderListNext(entry, &is_folder), 0);
  EXPECT_EQ(FolderListFirstPattern(Spec("C:\\list\\"), 0, "*.none"), static_cast<int32_t>(plat::ERROR_FILE_NOT_FOUND));
  // After a start that found nothing, the next step reports the end at once and not an entry of
  // the earlier listing.
  EXPECT_EQ(FolderListNext(entry, &is_folder), 0);
}

TEST_F(FileDisk, CurrentFolderAndProgram) {
  Folder("C:\\cur");
  // Only the folder part is used; x.txt does not exist and need not.
  EXPECT_EQ(SetCurrentFolder(Spec("C:\\cur\\x.txt")), 0);
  FileSpec* s = Spec("C:\\");
  EXPECT_EQ(GetCurrentFolder(0, s), 0);
  char folder[kPathBufferSize];
  FileSpecGetFolder(s, folder, sizeof folder);
  EXPECT_STREQ(folder, "C:\\cur\\");
  EXPECT_NE(SetCurrentFolder(Spec("C:\\absent\\x.txt")), 0);
  Touch("C:\\cur\\RUNQ7W32.EXE");
  plat::test::SetProgramPath(vi_.Host("C:\\cur\\RUNQ7W32.EXE").c_str());
  FileSpec* program = nullptr;
  ASSERT_EQ(ProgramFileSpec(&program), 0);
  EXPECT_EQ(PathOf(program), "C:\\cur\\RUNQ7W32.EXE");
  FileSpecFree(program);
  // The folder spec ends in a backslash and has no file name. Each of the two calls hands over a
  // new spec, which the caller frees.
  ASSERT_EQ(ProgramFolderSpec(&program), 0);
  EXPECT_EQ(PathOf(program), "C:\\cur\\");
  FileSpecFree(program);
  plat::test::SetProgramPath(nullptr);
}

TEST_F(FileDisk, FreeSpaceAndVolumes) {
  plat::test::SetDiskSpace('C', 5000000000ull);
  // Five thousand million bytes don't fit the signed 32-bit result, so it stops at 2147483645,
  // which is 2 below the largest value.
  EXPECT_EQ(VolumeFreeBytes(Spec("C:\\x.txt")), 2147483645);
  plat::test::SetDiskSpace('C', 1234567);
  int32_t free_bytes = VolumeFreeBytes(Spec("C:\\x.txt"));
  EXPECT_LE(free_bytes, 1234567);
  // The result may fall short of the true count by less than 65536 bytes, which leaves room for
  // counting in whole clusters, but it may not exceed it.
  EXPECT_GT(free_bytes, 1234567 - 65536);
  EXPECT_GT(FileSpecClusterSize(Spec("C:\\x.txt")), 0);
  EXPECT_EQ(FileSpecDriveType(Spec("C:\\x.txt")), static_cast<int32_t>(plat::DRIVE_FIXED));
  // A volume whose query fails is missing, not empty.
  plat::test::SetDiskSpace('C', 0, plat::ERROR_NOT_READY, plat::ERROR_NOT_READY);
  // Failure is -1 here because 0 would mean a full disk; the cluster size uses 0 for failure, as
  // no real cluster has that size.
  EXPECT_EQ(VolumeFreeBytes(Spec("C:\\x.txt")), -1);
  EXPECT_EQ(PathExists(Spec("C:\\x.txt")), 0);
  EXPECT_EQ(VolumeFreeBytes(Spec("Q:\\x.txt")), -1);
  EXPECT_EQ(FileSpecClusterSize(Spec("Q:\\x.txt")), 0);
}

TEST_F(FileDisk, RemovableDisks) {
  ScopedTrustMode trusting(0);
  vi_.AddDrive('R', plat::DRIVE_REMOVABLE);
  EXPECT_EQ(CheckRemovableDiskWritable(Spec("C:\\any\\x.txt"), 1, 1), 0);  // not removable: nothing checked
  EXPECT_FALSE(Exists("C:\\any"));
  EXPECT_EQ(CheckRemovableDiskWritable(Spec("R:\\new\\x.txt"), 1, 1), 0);
  // On a removable disk the check makes the missing folder and the file, and both are still there
  // after it returns.
  EXPECT_TRUE(Exists("R:\\new\\x.txt"));
  plat::test::SetDiskSpace('R', 0, plat::ERROR_NOT_READY, plat::ERROR_NOT_READY);
  EXPECT_EQ(CheckRemovableDiskWritable(Spec("R:\\new\\x.txt"), 0, 0), static_cast<int32_t>(kFileErrVolumeMissing));
}

TEST_F(FileDisk, WriteProtectionProbe) {
  ScopedTrustMode trusting(0);
  Folder("C:\\probe");
  EXPECT_EQ(FolderIsWriteProtected(Spec("C:\\probe\\")), 0);
  plat::WIN32_FIND_DATAA d;
  plat::HANDLE f = plat::FindFirstFileA("C:\\probe\\*.TMP", &d);
  EXPECT_EQ(f, plat::INVALID_HANDLE_VALUE);  // the probe file went away with its handle
  if (f != plat::INVALID_HANDLE_VALUE) plat::FindClose(f);
  EXPECT_EQ(FolderIsWriteProtected(Spec("x.txt")), 0);  // no folder
  // Static, because a lambda that has to become a plain function pointer can't capture a local
  // variable.
  static plat::DWORD failure;
  FileLayerSetCreateFileForTest([](const char*, plat::DWORD, plat::DWORD, plat::SECURITY_ATTRIBUTES*, plat::DWORD,
                                   plat::DWORD, plat::HANDLE) -> plat::HANDLE {
    plat::SetLastError(failure);
    return plat::INVALID_HANDLE_VALUE;
  });
  // Only some reasons for a failed probe mean protection. A full disk or a name already taken also
  // stops the probe file, but must not be reported as a protected folder.
  const std::pair<plat::DWORD, int32_t> failures[] = {
      {plat::ERROR_WRITE_PROTECT, 1}, {plat::ERROR_ACCESS_DENIED, 1}, {108, 1},
      {plat::ERROR_ALREADY_EXISTS, 0}, {plat::ERROR_DISK_FULL, 0},
  };
  for (auto [code, result] : failures) {
    failure = code;
    EXPECT_EQ(FolderIsWriteProtected(Spec("C:\\probe\\")), result) << code;
  }
}

TEST_F(FileDisk, ExistsOverTheChannel) {
  FileChannelFake channel;
  channel.Serve("http://host/here.q7r", "abc");
  FileSpec* here = nullptr;
  FileSpec* gone = nullptr;
  ASSERT_EQ(NewInternetSpecFromUrl("http://host/here.q7r", &here), 0);
  ASSERT_EQ(NewInternetSpecFromUrl("http://host/gone.q7r", &gone), 0);
  specs_.push_back(here);
  specs_.push_back(gone);
  EXPECT_EQ(FileExists(here), 1);
  EXPECT_EQ(FileExists(gone), 0);
  // To learn whether the address exists the layer may open it on the channel; whatever was opened
  // has to be closed again by now.
  EXPECT_TRUE(channel.open_ids.empty());
  // The file exists, yet an internet spec has no folder on a volume, so the path and drive
  // questions both answer 0.
  EXPECT_EQ(PathExists(here), 0);
  EXPECT_EQ(FileSpecDriveType(here), 0);
}

}  // namespace
