/*
 * Tests the layer that maps Windows paths onto host folders. A path is first normalised as text,
 * then resolved without regard to case below the root of its drive or share, and finally opened or
 * created so that it cannot leave that root; the reverse mapping is tested as well.
 * TempInstallation supplies a temporary set of drives for each test, and its Host call turns a
 * Windows path into the host path it resolves to. Drives, shares, the current folder and the
 * active code page are shared by the process, so tests that load their own settings or switch the
 * page restore them at the end.
 */
#include "platform/vinstall.h"

#include "platform/fs.h"
#include "platform/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

using namespace plat;

namespace {

// The temporary stream is closed at the end of the statement, so the file is complete when the
// helper returns.
void Touch(const std::string& host) { std::ofstream(host) << "x"; }
// Makes one level only, so the parent must exist. A failure ends this helper but not the calling
// test.
void Mkdir(const std::string& host) { ASSERT_EQ(::mkdir(host.c_str(), 0755), 0) << host; }

TEST(VInstall, StandardFoldersAndBufferConvention) {
  test::TempInstallation vi;
  char buf[64];
  // On success the result is the length without the NUL: "C:\WINDOWS" has 10 characters.
  EXPECT_EQ(GetWindowsDirectoryA(buf, sizeof buf), 10u);
  EXPECT_STREQ(buf, "C:\\WINDOWS");
  EXPECT_EQ(GetSystemDirectoryA(buf, sizeof buf), 17u);
  EXPECT_STREQ(buf, "C:\\WINDOWS\\SYSTEM");
  // Here the size comes before the buffer, and the path ends in a backslash, which is counted in
  // the 16.
  EXPECT_EQ(GetTempPathA(sizeof buf, buf), 16u);
  EXPECT_STREQ(buf, "C:\\WINDOWS\\TEMP\\");
  // The buffer keeps this path for the loop at the end of the test.
  EXPECT_GT(GetAppDataFolderA(buf, sizeof buf), 0u);
  // Too small: the size needed including the NUL, buffer untouched.
  char small[5] = "abcd";
  EXPECT_EQ(GetWindowsDirectoryA(small, sizeof small), 11u);
  EXPECT_STREQ(small, "abcd");
  // Every standard folder exists in a fresh installation.
  for (const char* f : {"C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM", "C:\\WINDOWS\\TEMP\\", static_cast<const char*>(buf)}) {
    vinstall::HostPath p;
    ASSERT_EQ(vinstall::Resolve(f, &p), 0u) << f;
    // Resolve also succeeds when just the last name is missing, so existence has to be checked
    // separately.
    EXPECT_TRUE(p.exists) << f;
  }
}

TEST(VInstall, NormalizeTable) {
  test::TempInstallation vi;
  vi.AddDrive('D');
  // The base for the relative rows below.
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\WINDOWS"));
  // Normalize works on the text alone: none of the files named here are created, and letter case
  // stays as given. In "C:\a\.\b\..\c" the dot is dropped and ".." takes b away, which leaves a
  // and c. A name of three dots loses its trailing dots, becomes empty and disappears.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\Lessons\\Intro.Q7R", "C:\\Lessons\\Intro.Q7R"},
      {"c:/lessons//intro.q7r", "c:\\lessons\\intro.q7r"},
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"C:\\..\\..\\x", "C:\\x"},                  // ".." stops at the root
      {"C:\\a\\..\\..\\..\\", "C:\\"},
      {"C:\\dir\\", "C:\\dir\\"},                   // trailing separator kept
      {"C:\\name. . ", "C:\\name"},                 // trailing dots and blanks dropped
      {"C:\\...\\x", "C:\\x"},
      {"report.txt", "C:\\WINDOWS\\report.txt"},    // relative to the current folder
      {"..\\up.txt", "C:\\up.txt"},
      {"\\top.txt", "C:\\top.txt"},                 // root of the current drive
      {"C:rel.txt", "C:\\WINDOWS\\rel.txt"},        // drive-relative on the current drive
      {"D:rel.txt", "D:\\rel.txt"},                 // another drive: its root
      {"\\\\srv\\share\\a\\..\\..\\b", "\\\\srv\\share\\b"},  // never above the share
      {"//srv/share", "\\\\srv\\share\\"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_EQ(vinstall::Normalize(c.in, &out), 0u) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
  std::string out;
  EXPECT_EQ(vinstall::Normalize("", &out), ERROR_INVALID_NAME);
  EXPECT_EQ(vinstall::Normalize("\\\\?\\C:\\x", &out), ERROR_INVALID_NAME);
  // A server without a share gives no root to work from.
  EXPECT_EQ(vinstall::Normalize("\\\\srv", &out), ERROR_BAD_PATHNAME);
  EXPECT_EQ(vinstall::Normalize("\\\\srv\\..\\x", &out), ERROR_BAD_PATHNAME) << "a share is never \"..\"";
  EXPECT_EQ(vinstall::Normalize("1:\\x", &out), ERROR_INVALID_NAME);
}

TEST(VInstall, ResolveMapsCaseInsensitivelyInsideTheRoot) {
  test::TempInstallation vi;
  std::string c = vi.Host("C:\\");
  // The host spelling mixes cases on purpose; the rows ask for it in other spellings and expect
  // this one back.
  Mkdir(c + "/Lessons");
  Touch(c + "/Lessons/Intro.q7r");
  struct Case {
    const char* win;
    DWORD err;
    bool exists;
    // The path below the root, in the host's spelling. Next to an error, an empty value means that
    // it is not checked.
    const char* rel;
  } cases[] = {
      {"C:\\Lessons\\Intro.Q7R", 0, true, "Lessons/Intro.q7r"},
      {"c:/LESSONS//intro.q7r", 0, true, "Lessons/Intro.q7r"},
      {"C:\\Lessons\\..\\..\\..\\Lessons\\INTRO.q7r", 0, true, "Lessons/Intro.q7r"},
      {"C:\\Lessons\\New.txt", 0, false, "Lessons/New.txt"},  // missing last name keeps its spelling
      {"C:\\Missing\\New.txt", ERROR_PATH_NOT_FOUND, false, "Missing/New.txt"},
      {"C:\\Lessons\\Intro.q7r\\x", ERROR_PATH_NOT_FOUND, false, "Lessons/Intro.q7r/x"},
      {"C:\\", 0, true, ""},
      {"C:\\a<b", ERROR_INVALID_NAME, false, ""},
      {"C:\\a?b", ERROR_INVALID_NAME, false, ""},
      {"C:\\dir\\x:y", ERROR_INVALID_NAME, false, ""},
      {"C:\\CON", ERROR_INVALID_NAME, false, ""},
      {"C:\\Lessons\\lpt1.txt", ERROR_INVALID_NAME, false, ""},
      {"Q:\\x", ERROR_PATH_NOT_FOUND, false, ""},      // drive not mapped
      {"\\\\nosrv\\share\\x", ERROR_BAD_NETPATH, false, ""},
  };
  for (const auto& k : cases) {
    vinstall::HostPath p;
    EXPECT_EQ(vinstall::Resolve(k.win, &p), k.err) << k.win;
    EXPECT_EQ(p.exists, k.exists) << k.win;
    // Rel is still filled in when a folder on the way is missing inside a mapped drive, but not
    // when the drive itself is unknown; both cases return the same error.
    if (k.err == 0 || (k.err == ERROR_PATH_NOT_FOUND && *k.rel)) {
      EXPECT_EQ(p.rel, k.rel) << k.win;
    }
  }
  // The drive prefix and 300 letters make 303 characters, more than the 260 of MAX_PATH.
  std::string long_path = "C:\\" + std::string(300, 'a');
  vinstall::HostPath p;
  EXPECT_EQ(vinstall::Resolve(long_path.c_str(), &p), ERROR_FILENAME_EXCED_RANGE);
}

TEST(VInstall, SiblingsDifferingInCaseResolveDeterministically) {
  test::TempInstallation vi;
  std::string c = vi.Host("C:\\");
  // Both files can exist only on a host file system that tells upper from lower case.
  Touch(c + "/readme.txt");
  Touch(c + "/README.Txt");
  EXPECT_EQ(vi.Host("C:\\readme.txt"), c + "/readme.txt");   // exact spelling wins
  EXPECT_EQ(vi.Host("C:\\README.Txt"), c + "/README.Txt");
  // "R" is 0x52 and "r" is 0x72, so README.Txt is the smaller name. The choice thus does not
  // depend on the order in which the host lists the folder.
  EXPECT_EQ(vi.Host("C:\\ReadMe.TXT"), c + "/README.Txt");   // else the smallest name in byte order
}

TEST(VInstall, LinksLeadingOutOfTheRootAreRefused) {
  test::TempInstallation vi;
  std::string c = vi.Host("C:\\");
  std::string outside = vi.base() + "/outside";
  Mkdir(outside);
  Touch(outside + "/secret.txt");
  Mkdir(c + "/inner");
  Touch(c + "/inner/ok.txt");
  ASSERT_EQ(::symlink(outside.c_str(), (c + "/escape").c_str()), 0);
  // A relative target, written to climb out of the root of C: and into the folder beside it.
  ASSERT_EQ(::symlink("../outside/secret.txt", (c + "/rel-escape").c_str()), 0);
  // The target does not exist. The link must not pass for a missing last name, because creating a
  // file through it would make one outside the root.
  ASSERT_EQ(::symlink((outside + "/nothing").c_str(), (c + "/dangling").c_str()), 0);
  ASSERT_EQ(::symlink("inner", (c + "/alias").c_str()), 0);
  vinstall::HostPath p;
  EXPECT_EQ(vinstall::Resolve("C:\\escape\\secret.txt", &p), ERROR_ACCESS_DENIED);
  // The link itself is refused, not just the names below it.
  EXPECT_EQ(vinstall::Resolve("C:\\ESCAPE", &p), ERROR_ACCESS_DENIED);
  EXPECT_EQ(vinstall::Resolve("C:\\rel-escape", &p), ERROR_ACCESS_DENIED);
  EXPECT_EQ(vinstall::Resolve("C:\\dangling", &p), ERROR_ACCESS_DENIED);
  // A link that stays inside is followed, and the path then names its target.
  ASSERT_EQ(vinstall::Resolve("C:\\Alias\\OK.TXT", &p), 0u);
  EXPECT_EQ(p.rel, "inner/ok.txt");
  // Even a path built by hand that goes through the escaping link cannot be opened, with openat2 or with the
  // checks made without it; the root itself and names at and below it open either way.
  for (bool openat2 : {true, false}) {
    SCOPED_TRACE(openat2 ? "openat2" : "without openat2");
    // The switch affects the whole process, so it is set back after the loop.
    test::UseOpenat2(openat2);
    const struct {
      const char* rel;
      bool opens;
    } cases[] = {
        {"escape/secret.txt", false}, {"../outside/secret.txt", false}, {"escape", false},
        {"inner/ok.txt", true},       {"inner", true},                  {"", true},
    };
    for (const auto& k : cases) {
      vinstall::HostPath forged;
      // Filling in root and rel by hand skips the checks in Resolve, so OpenBeneath has to refuse
      // the escape by itself.
      forged.root = c;
      forged.rel = k.rel;
      const int fd = vinstall::OpenBeneath(forged, O_RDONLY);
      EXPECT_EQ(fd >= 0, k.opens) << '"' << k.rel << '"';
      if (fd >= 0) ::close(fd);
    }
    // Each round needs its own folder name, because creating a folder that exists fails.
    const std::string folder = openat2 ? "C:\\made" : "C:\\made-without";
    EXPECT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << folder;
    EXPECT_TRUE(CreateDirectoryA((folder + "\\below").c_str(), nullptr)) << folder;
  }
  test::UseOpenat2(true);
  // Looks at the host directly to confirm that the way without openat2 made both levels in the
  // right place.
  EXPECT_TRUE(std::filesystem::is_directory(c + "/made-without/below"));
}

TEST(VInstall, SharesAndNetworkDrives) {
  test::TempInstallation vi;
  std::string share = vi.AddShare("\\\\srv\\share");
  Mkdir(share + "/Docs");
  // Letter and share name are given in another case than expected below: the drive is listed as N
  // and the share as it was first added.
  ASSERT_TRUE(vinstall::MapNetworkDrive('n', "\\\\SRV\\Share"));
  EXPECT_EQ(vinstall::DriveType('N'), DRIVE_REMOTE);
  EXPECT_EQ(vinstall::DriveType('Q'), DRIVE_NO_ROOT_DIR);
  // One bit for each letter, counted from A as 0: C is bit 2 and N is bit 13.
  EXPECT_EQ(vinstall::MappedDriveMask(), (1u << 2) | (1u << 13));
  auto nets = vinstall::NetworkDrives();
  ASSERT_EQ(nets.size(), 1u);
  EXPECT_EQ(nets[0].letter, 'N');
  EXPECT_EQ(nets[0].unc, "\\\\srv\\share");
  EXPECT_EQ(vi.Host("\\\\SRV\\SHARE\\docs"), share + "/Docs");
  EXPECT_EQ(vi.Host("N:\\DOCS"), share + "/Docs");
  // The two ".." stop at the share, so docs is still looked up inside it.
  EXPECT_EQ(vi.Host("//srv/share/../../docs"), share + "/Docs");
  EXPECT_FALSE(vinstall::MapNetworkDrive('M', "\\\\srv\\share2"));  // no such share
  // Host paths map back to drive paths (a local drive) or UNC paths (a share).
  EXPECT_EQ(vinstall::HostToWindows(share + "/Docs"), "\\\\srv\\share\\Docs");
  EXPECT_EQ(vinstall::HostToWindows(vi.Host("C:\\WINDOWS")), "C:\\WINDOWS");
  EXPECT_EQ(vinstall::HostToWindows(vi.Host("C:\\")), "C:\\");
  // The host root lies in no drive or share, and the answer is an empty string.
  EXPECT_EQ(vinstall::HostToWindows("/"), "");
}

// A program folder outside every drive gets the first free letter from P on; a folder a drive already
// holds keeps that drive; with P to Z taken, or a folder that is not an absolute host folder, there is none.
TEST(VInstall, AFolderOutsideTheDrivesGetsADriveOfItsOwn) {
  test::TempInstallation vi;
  const std::string outside = vi.base() + "/program", other = vi.base() + "/other";
  Mkdir(outside);
  Mkdir(other);
  Mkdir(outside + "/KIVOS");
  // With P in use, the search for a free letter has to go on to Q.
  ASSERT_TRUE(vinstall::MapDrive('P', vi.base() + "/taken"));
  EXPECT_EQ(vinstall::DriveForFolder(outside), 'Q');
  EXPECT_EQ(vinstall::DriveRoot('Q'), outside);
  EXPECT_EQ(vinstall::HostToWindows(outside + "/KIVOS"), "Q:\\KIVOS");
  // A folder below an existing drive root reuses that drive and takes no new letter.
  EXPECT_EQ(vinstall::DriveForFolder(outside + "/KIVOS"), 'Q') << "inside a mapped drive";
  EXPECT_EQ(vinstall::DriveForFolder(vi.Host("C:\\WINDOWS")), 'C');
  EXPECT_EQ(vinstall::DriveForFolder("program"), 0);
  EXPECT_EQ(vinstall::DriveForFolder(vi.base() + "/missing"), 0);
  // Together with P and Q this uses up every letter the search may hand out.
  for (char letter = 'R'; letter <= 'Z'; ++letter) ASSERT_TRUE(vinstall::MapDrive(letter, vi.base() + "/taken"));
  EXPECT_EQ(vinstall::DriveForFolder(other), 0) << "no free letter";
  // Takes back the drives mapped here, including Q, which DriveForFolder added.
  for (char letter = 'P'; letter <= 'Z'; ++letter) vinstall::UnmapDrive(letter);
}

TEST(VInstall, CurrentFolderIsVirtual) {
  test::TempInstallation vi;
  char before[4096];
  ASSERT_NE(::getcwd(before, sizeof before), nullptr);
  EXPECT_TRUE(SetCurrentDirectoryA("c:\\windows\\system"));
  char buf[MAX_PATH];
  // The current folder is reported in the spelling it was set with, not that of the host.
  EXPECT_EQ(GetCurrentDirectoryA(sizeof buf, buf), 17u);
  EXPECT_STREQ(buf, "c:\\windows\\system");
  EXPECT_FALSE(SetCurrentDirectoryA("C:\\nowhere"));
  // Resolve accepts a missing last name, but a current folder has to exist.
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  char after[4096];
  ASSERT_NE(::getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(before, after) << "the process's working folder never changes";
}

TEST(VInstall, NamesConvertBetweenCp1252AndUtf8) {
  // Host names are UTF-8: E9 becomes C3 A9, and 80, the euro sign, becomes E2 82 AC.
  EXPECT_EQ(vinstall::WinNameToHost("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
  std::string w;
  ASSERT_TRUE(vinstall::HostNameToWin("caf\xC3\xA9 \xE2\x82\xAC", &w));
  EXPECT_EQ(w, "caf\xE9 \x80");
  EXPECT_FALSE(vinstall::HostNameToWin("\xE4\xB8\xAD", &w));  // no cp1252 form
  EXPECT_FALSE(vinstall::HostNameToWin("\xC3", &w));          // cut sequence
  EXPECT_TRUE(vinstall::NamesEqualNoCase("\xE9t\xE9", "\xC9T\xC9"));
  EXPECT_TRUE(vinstall::NamesEqualNoCase("\x9A", "\x8A"));
  // These are the division and multiplication signs, 0x20 apart like a pair of letters but not
  // one.
  EXPECT_FALSE(vinstall::NamesEqualNoCase("\xF7", "\xD7"));
  test::TempInstallation vi;
  std::string c = vi.Host("C:\\");
  Touch(c + "/Caf\xC3\xA9.txt");
  // The query holds a capital accented letter in 1252, while the file on disk has the small one in
  // UTF-8, so both encoding and case have to be bridged.
  EXPECT_EQ(vi.Host("C:\\CAF\xC9.TXT"), c + "/Caf\xC3\xA9.txt");
}

TEST(VInstall, DoubleByteNamesAreNeverSplitAtTrailBytes) {
  test::TempInstallation vi;
  ASSERT_TRUE(test::SetActiveCodePage(932));
  std::string c = vi.Host("C:\\");
  // 0x83 0x5C is one character whose trail byte is a backslash.
  Mkdir(c + "/\xE3\x82\xBD");
  // E3 82 BD is the UTF-8 form of the character that 932 writes as 83 5C.
  Touch(c + "/\xE3\x82\xBD/a.txt");
  std::string out;
  // The folder is entered, left by ".." and entered again. A scan that took 5C for a separator
  // would cut the name in two, and ".." would then remove the wrong part.
  ASSERT_EQ(vinstall::Normalize("C:\\\x83\x5C\\..\\\x83\x5C\\A.TXT", &out), 0u);
  EXPECT_EQ(out, "C:\\\x83\x5C\\A.TXT");
  ASSERT_EQ(vinstall::Normalize("C:\\\x83\x5C", &out), 0u);
  EXPECT_EQ(out, "C:\\\x83\x5C") << "the trail byte is no trailing separator";
  EXPECT_EQ(vi.Host("C:\\\x83\x5C\\a.txt"), c + "/\xE3\x82\xBD/a.txt");
  std::string w;
  EXPECT_TRUE(vinstall::HostNameToWin("\xE3\x82\xBD", &w));
  EXPECT_EQ(w, "\x83\x5C");
  EXPECT_FALSE(vinstall::HostNameToWin("caf\xC3\xA9", &w)) << "no cp932 form";
  // There is no fixture here to restore the page, and the other tests expect 1252.
  test::SetActiveCodePage(1252);
}

TEST(VInstall, SettingsFileAndEnvironment) {
  test::TempInstallation scratch;  // only for a folder to write in
  std::string base = scratch.base();
  std::string d = base + "/dd", e = base + "/ee", sh = base + "/sh";
  std::string ini = base + "/vinstall.ini";
  // A drive line may add a type after a comma. The network line names the share in another case
  // than the shares section does.
  std::ofstream(ini) << "; comment\n[Drives]\nC=" << base << "/cc\nD=" << d << ",cdrom\n[Shares]\n\\\\Host\\Pub="
                     << sh << "\n[Network]\nP=\\\\host\\pub\n";
  ::setenv("Q7W_VINSTALL", ini.c_str(), 1);
  ::setenv("Q7W_DRIVE_E", (e + ",removable").c_str(), 1);
  // The file and the variables are read here, so both have to be in place before this call.
  vinstall::Reload();
  EXPECT_EQ(vinstall::DriveRoot('C'), base + "/cc");
  EXPECT_EQ(vinstall::DriveType('D'), DRIVE_CDROM);
  EXPECT_EQ(vinstall::DriveType('E'), DRIVE_REMOVABLE);
  // P leads to the share, and the share leads to its host folder, which becomes the root of the
  // drive.
  EXPECT_EQ(vinstall::DriveRoot('P'), sh);
  EXPECT_EQ(vinstall::DriveType('P'), DRIVE_REMOTE);
  ::unsetenv("Q7W_VINSTALL");
  ::unsetenv("Q7W_DRIVE_E");
  // Reads the settings again without the variables, so that the drives of this test do not stay
  // mapped.
  vinstall::Reload();
}

TEST(VInstall, RootsThatAreNotAbsoluteHostFoldersAreRefused) {
  test::TempInstallation scratch;
  std::string base = scratch.base();
  std::string ini = base + "/vinstall.ini";
  // Relative roots would land in whatever folder the program was started from.
  std::ofstream(ini) << "[Drives]\nC=" << base << "/cc\nD=dd\nc=\\\\srv\\s\\..\\z\n[Shares]\n\\\\srv\\s=sh\n"
                     << "[Network]\nN=\\\\srv\\s\n";
  ::setenv("Q7W_VINSTALL", ini.c_str(), 1);
  // Remembered so that the end of the test can check that nothing was created in it.
  const std::string cwd = std::filesystem::current_path();
  vinstall::Reload();
  // The second line for C has a UNC path as its root. It is refused and does not replace the good
  // root before it.
  EXPECT_EQ(vinstall::DriveRoot('C'), base + "/cc");
  EXPECT_EQ(vinstall::DriveRoot('D'), "");
  // N points to a share whose own root was refused, so the drive gets none either.
  EXPECT_EQ(vinstall::DriveRoot('N'), "");
  // The calls follow the same rule as the settings file.
  EXPECT_FALSE(vinstall::MapDrive('E', "ee"));
  EXPECT_FALSE(vinstall::AddShare("\\\\srv\\t", "tt"));
  // These are the refused roots from above, taken as names in the working folder.
  for (const char* made : {"dd", "sh", "ee", "tt", "\\\\srv\\s\\..\\z"})
    EXPECT_FALSE(std::filesystem::exists(cwd + "/" + made)) << made;
  ::unsetenv("Q7W_VINSTALL");
  vinstall::Reload();
}

}  // namespace
