// Which screen backend the configuration names; headless stays the default and starts nothing.
#include "platform/backend.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/message.h"
#include "platform/window.h"

namespace {

using namespace plat;

// Gives each test its own temporary directory and points Q7W_VINSTALL at a settings file in it, so
// the machine's real settings play no part. The file does not exist until WriteSettings makes it.
class BackendChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array, not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char dir[] = "/tmp/q7w-backend-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    dir_ = dir;
    file_ = dir_ + "/vinstall.ini";
    setenv("Q7W_VINSTALL", file_.c_str(), 1);
    // A value inherited from the shell that runs the tests would otherwise win over the settings
    // file.
    unsetenv("Q7W_BACKEND");
  }
  void TearDown() override {
    unsetenv("Q7W_VINSTALL");
    unsetenv("Q7W_BACKEND");
    // The file goes first because rmdir removes an empty directory only. If the test wrote no
    // file, this call fails without effect.
    std::remove(file_.c_str());
    rmdir(dir_.c_str());
  }
  // Mode "w" truncates, so every case replaces the settings of the one before.
  void WriteSettings(const char* text) {
    FILE* f = std::fopen(file_.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(text, f);
    std::fclose(f);
  }
  std::string dir_, file_;
};

// Section, key and value are matched without regard to case or surrounding blanks. An unknown name
// in the environment does not fall back to the file: "framebuffer" gives headless although the
// file says sdl.
TEST_F(BackendChoiceTest, EnvironmentWinsOverTheSettingsFileAndUnknownNamesRunHeadless) {
  struct Case {
    const char* env;  // null: unset
    const char* settings;
    const char* expected;
  } cases[] = {
      {nullptr, "", "headless"},
      {nullptr, "[Screen]\nBackend=sdl\n", "sdl"},
      {nullptr, "[screen]\n backend = SDL \n", "sdl"},
      {nullptr, "[Drives]\nBackend=sdl\n", "headless"},  // another section's key
      {"sdl", "", "sdl"},
      {"Headless", "[Screen]\nBackend=sdl\n", "headless"},
      {"framebuffer", "[Screen]\nBackend=sdl\n", "headless"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " / " + c.settings);
    WriteSettings(c.settings);
    if (c.env)
      setenv("Q7W_BACKEND", c.env, 1);
    else
      unsetenv("Q7W_BACKEND");
    EXPECT_EQ(detail::ConfiguredBackendName(), c.expected);
  }
}

TEST_F(BackendChoiceTest, HeadlessByDefaultAfterTheFirstLookIntoTheQueue) {
  test::StopScreenBackend();  // the configuration is read anew
  MSG m;
  // Looking into the queue is what makes the layer act on the configuration. Whether a message was
  // there does not matter.
  PeekMessageA(&m, 0, 0, 0, PM_REMOVE);
  EXPECT_EQ(detail::ActiveBackend(), nullptr);
  detail::PresentScreen(true);  // nothing to present to: no effect
  EXPECT_FALSE(test::StartScreenBackend("no-such-screen"));
  EXPECT_EQ(detail::ActiveBackend(), nullptr);
}

}  // namespace
