// The q7kivo tool over a folder of test modules: the first run loads and lists them, the second lists them
// from the cache without loading any until --create makes an object.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class Q7Kivo : public ::testing::Test {
 protected:
  // Each test gets a fresh folder from mkdtemp, so no cache file or log is left over from another
  // test and the first run has to load the modules.
  void SetUp() override {
    char tmpl[] = "/tmp/q7kivo_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    fs::create_directories(base_ + "/mods/sub");
    for (const char* m : {"alpha", "beta"}) {
      fs::copy_file(std::string(Q7_KIVO_TEST_MODULES) + "/" + m + ".K32", base_ + "/mods/" + m + ".K32");
    }
    // One module sits a level down, so the listing also shows that subfolders are searched.
    fs::copy_file(std::string(Q7_KIVO_TEST_MODULES) + "/gamma.K32", base_ + "/mods/sub/gamma.K32");
    // The tool is a child process started by popen and inherits this variable, which is how the
    // log path reaches it.
    setenv("Q7_KIVO_TEST_LOG", (base_ + "/log").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("Q7_KIVO_TEST_LOG");
    fs::remove_all(base_);
  }
  // Runs the tool; gives its output and fills status.
  std::string Run(const std::string& extra, int* status) {
    // The extra text is left unquoted so that it can carry several arguments, and error output is
    // merged so that failure messages can be searched too. If popen fails, the output is empty and
    // the status is -1.
    const std::string command =
        std::string(Q7_KIVO_TOOL) + " '" + base_ + "/mods' '" + base_ + "/cache.mch'" + extra + " 2>&1";
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    *status = p ? pclose(p) : -1;
    return out;
  }
  // Removes the log after reading it, so each call gives just what was written since the last one.
  // A log that does not exist reads as an empty string.
  std::string TakeLog() {
    std::ifstream in(base_ + "/log");
    std::stringstream s;
    s << in.rdbuf();
    fs::remove(base_ + "/log");
    return s.str();
  }
  std::string base_;
};

TEST_F(Q7Kivo, ListsModulesAndLoadsNoneFromTheCacheUntilCreate) {
  int status = -1;
  std::string out = Run("", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("module " + base_ + "/mods/sub/gamma.K32 (loaded)"), std::string::npos) << out;
  EXPECT_NE(out.find("  class {51000001-1111-2222-0101-010101010101} version 1"), std::string::npos) << out;
  EXPECT_NE(out.find("    interface {AC3E7803-0002-8FE5-0000-080007160DC3} version 0"), std::string::npos) << out;
  EXPECT_NE(out.find("3 modules, 3 loaded"), std::string::npos) << out;
  EXPECT_NE(TakeLog().find("alpha loaded"), std::string::npos);
  EXPECT_TRUE(fs::exists(base_ + "/cache.mch"));

  out = Run("", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("3 modules, 0 loaded"), std::string::npos) << out;
  EXPECT_NE(out.find("  class {51000002-1111-2222-0101-010101010101} version 1"), std::string::npos) << out;
  EXPECT_EQ(TakeLog(), "");

  out = Run(" --create {51000002-1111-2222-0101-010101010101}", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("created"), std::string::npos) << out;
  // The whole log is compared: creating one object loads the module that has its class and leaves
  // alpha and gamma unloaded.
  EXPECT_EQ(TakeLog(), "beta loaded\nbeta create\n");

  out = Run(" --create {51000009-1111-2222-0101-010101010101}", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("failed: 0x80040005"), std::string::npos) << out;
  // An argument that is not a class id has to fail as well; its message is left open.
  out = Run(" --create nonsense", &status);
  EXPECT_NE(status, 0);
}

}  // namespace
