/*
 * Checks how the settings file is found, read, created by the first write and used by the MMX
 * check, and how the folder helpers spell their paths. Each test runs on a temporary installation
 * whose C: drive is a host folder: HostOf turns a Windows path into the host path, so tests plant
 * and read files directly while the code under test sees Windows paths. The chosen file is
 * remembered between calls, so a test that swaps files within its loop resets that choice and
 * calls SetUpSettingsFile again before it reads.
 */
#include "shell/inifile_w.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "platform/process.h"
#include "platform/vinstall.h"
#include "shell/options.h"
#include "shell/services.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/services_fake.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kAppDataIni = "C:\\WINDOWS\\Application Data\\Velquorant\\Pelorvanta 7\\Q7W.INI";
constexpr const char* kProgramIni = "C:\\PROGRAM\\Q7W.INI";
constexpr const char* kWindowsIni = "C:\\WINDOWS\\Q7W.INI";

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // TearDown undoes these two in reverse: the file layer is shut down while the spec pool still
    // exists.
    FileSpecPoolCreate();
    FileLayerInit();
    fs::create_directories(HostOf("C:\\PROGRAM"));
    // The folder part of this path is what the code under test then reports as C:\PROGRAM.
    plat::test::SetProgramPath((HostOf("C:\\PROGRAM") + "/runq7w32").c_str());
    shell_test::ResetSettingsFile();
    channel_.SetTrustMode(0);
  }
  void TearDown() override {
    shell_test::ResetSettingsFile();
    plat::test::SetProgramPath(nullptr);
    FileLayerShutdown();
    FileSpecPoolDestroy();
  }

  // The host path of a Windows path on C: (the standard folders are spelt as the installation makes them).
  std::string HostOf(std::string win) {
    std::string host = vi_.base() + "/c";
    // Position 3 is just after the drive, colon and backslash; each pass then takes one path part.
    size_t at = 3;
    while (at < win.size()) {
      size_t next = win.find('\\', at);
      if (next == std::string::npos) next = win.size();
      const std::string part = win.substr(at, next - at);
      std::string name = part;
      if (fs::exists(host)) {
        // An existing entry that differs only in case lends its spelling, since the host may tell
        // cases apart; a part with no match keeps its own. A folder made as Windows thus turns
        // C:\WINDOWS\Q7W.INI into c/Windows/Q7W.INI.
        for (const auto& e : fs::directory_iterator(host))
          if (strcasecmp(e.path().filename().c_str(), part.c_str()) == 0) name = e.path().filename();
      }
      host += "/" + name;
      at = next + 1;
    }
    return host;
  }

  void Write(const char* win, const std::string& text) {
    const std::string host = HostOf(win);
    // An output stream creates the file but not its folders.
    fs::create_directories(fs::path(host).parent_path());
    std::ofstream(host) << text;
  }
  // A missing file reads as an empty string.
  std::string Read(const char* win) {
    std::ifstream f(HostOf(win));
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string Get(const char* section, const char* key, const char* def = "none") {
    // Holds 63 characters and the terminator; the longest value read here, kAppDataIni with 59
    // characters, fits.
    char buffer[64];
    ProfileGetString(buffer, sizeof buffer, section, key, def);
    return buffer;
  }

  plat::test::TempInstallation vi_;
  FileChannelFake channel_;
  ScopedServices<ShellServices> shell_{Shell()};
};

TEST_F(SettingsFile, FirstFolderHoldingTheFileWins) {
  // Each file stores its own path under Is, so the value read back tells which file was chosen.
  struct Case {
    std::vector<const char*> files;
    const char* chosen;
  };
  const Case cases[] = {
      {{kProgramIni}, kProgramIni},
      {{kWindowsIni}, kWindowsIni},
      {{kProgramIni, kAppDataIni}, kAppDataIni},
      {{kWindowsIni, kProgramIni}, kProgramIni},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    // A file left from the case before could otherwise win.
    for (const char* f : {kAppDataIni, kProgramIni, kWindowsIni}) fs::remove(HostOf(f));
    for (const char* f : c.files) Write(f, std::string("[Where]\nIs=") + f + "\n");
    shell_test::ResetSettingsFile();
    ASSERT_EQ(SetUpSettingsFile(), 1);
    EXPECT_EQ(Get("Where", "Is"), c.chosen);
  }
}

TEST_F(SettingsFile, WithoutAFileReadsGiveDefaultsAndTheFirstWriteCreatesIt) {
  ASSERT_EQ(SetUpSettingsFile(), 1);
  // Having no file is not a failure: set-up returns 1 and leaves the path empty.
  EXPECT_STREQ(SettingsFilePath(), "");
  EXPECT_EQ(Get("Options", "QuickTime", "dflt"), "dflt");
  char small[4];
  // A size of 4 leaves room for three characters and the terminator, and the result counts the
  // characters copied, not the six of the default.
  EXPECT_EQ(ProfileGetString(small, sizeof small, "A", "B", "longer"), 3);
  EXPECT_STREQ(small, "lon");

  EXPECT_NE(ProfilePutString("Directory", "Courses", "C:\\LESSONS"), 0);
  EXPECT_EQ(Read(kAppDataIni), "[Directory]\r\nCourses=C:\\LESSONS\r\n");
  EXPECT_EQ(Get("Directory", "Courses"), "C:\\LESSONS");
}

TEST_F(SettingsFile, FailedCreationIsNotTriedAgain) {
  channel_.SetTrustMode(1);  // the file layer refuses to create files
  ASSERT_EQ(SetUpSettingsFile(), 1);
  EXPECT_EQ(ProfilePutString("A", "B", "1"), 0);
  channel_.SetTrustMode(0);
  // Creation would be allowed now, yet the write still fails: the first failure is remembered.
  EXPECT_EQ(ProfilePutString("A", "B", "1"), 0);
  EXPECT_FALSE(fs::exists(HostOf(kAppDataIni)));
}

TEST_F(SettingsFile, WizardRunUsesItsOwnFile) {
  Write(kProgramIni, "[Where]\nIs=plain\n");
  Write("C:\\PROGRAM\\Q7WIZARD.INI", "[Where]\nIs=wizard\n");
  // Must be set before SetUpSettingsFile, which picks the file name by it.
  Shell().TargetIcon = 7;
  ASSERT_EQ(SetUpSettingsFile(), 1);
  EXPECT_EQ(Get("Where", "Is"), "wizard");
}

TEST_F(SettingsFile, FolderHelpers) {
  FileSpec* spec = NewFileSpec();
  char path[300];
  // One spec serves all the calls, as each setter replaces the folder. The folder read from a spec
  // ends in a backslash; GetProgramFolderPath, called with 0, gives none.
  SpecSetWindowsFolder(spec);
  FileSpecGetFolder(spec, path, sizeof path);
  EXPECT_STREQ(path, "C:\\WINDOWS\\");
  SpecSetSystemFolder(spec);
  FileSpecGetFolder(spec, path, sizeof path);
  EXPECT_STREQ(path, "C:\\WINDOWS\\SYSTEM\\");
  SpecSetProgramFolder(spec);
  FileSpecGetFolder(spec, path, sizeof path);
  EXPECT_STREQ(path, "C:\\PROGRAM\\");
  GetProgramFolderPath(path, sizeof path, 0);
  EXPECT_STREQ(path, "C:\\PROGRAM");
  SpecSetAppDataFolder(spec, 1);
  FileSpecGetFolder(spec, path, sizeof path);
  EXPECT_STREQ(path, "C:\\WINDOWS\\Application Data\\Velquorant\\Pelorvanta 7\\");
  FileSpecFree(spec);
}

TEST_F(SettingsFile, MmxCheckWritesTheSwitchBackAndRunsOnce) {
  struct Case {
    const char* stored;  // null: no file at all
    const char* written;
    bool checked;
  };
  // Only a stored "0" turns the check off. A missing file and "yes" both count as on and are
  // written back as "1".
  const Case cases[] = {{nullptr, "1", true}, {"0", "0", false}, {"yes", "1", true}, {"1", "1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(no file)");
    fs::remove(HostOf(kAppDataIni));
    if (c.stored) Write(kAppDataIni, std::string("[MMXTechnology]\r\nMMXEnableCheck=") + c.stored + "\r\n");
    shell_test::ResetSettingsFile();
    SetUpSettingsFile();
    // DetectMmx notes in these flags that it has run, so they go back to their initial value
    // before each case.
    Shell().RuntimeFlagsB = kOptionBInitial;
    plat::test::ResetProcessorIdCalls();
    const int32_t mmx = DetectMmx();
    EXPECT_EQ(Get("MMXTechnology", "MMXEnableCheck"), c.written);
    EXPECT_EQ(plat::test::ProcessorIdCalls() > 0, c.checked);
    EXPECT_TRUE(Shell().RuntimeFlagsB & kOptionBMmxChecked);
    EXPECT_EQ((Shell().RuntimeFlagsB & kOptionBMmx) != 0, mmx == 1);
    // Only the switched-off case has a fixed answer; otherwise the result depends on the
    // processor.
    if (!c.checked) {
      EXPECT_EQ(mmx, 0);
    }
    plat::test::ResetProcessorIdCalls();
    EXPECT_EQ(DetectMmx(), mmx);
    EXPECT_EQ(plat::test::ProcessorIdCalls(), 0) << "the check runs once";
  }
}

TEST_F(SettingsFile, MmxNeedsMoreThanA486) {
  plat::test::SetProcessorType(plat::PROCESSOR_INTEL_486);
  Shell().RuntimeFlagsB = kOptionBInitial;
  EXPECT_EQ(DetectMmx(), 0);
  // The processor type alone settles the answer, so the processor is not asked for its id.
  EXPECT_EQ(plat::test::ProcessorIdCalls(), 0);
  plat::test::SetProcessorType(0);
}

}  // namespace
