/*
 * Checks how the program learns its own path and the Windows version. Both are process-wide
 * settings that a test overrides and then puts back, so a later test in the same process starts
 * from the defaults.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace plat;

TEST(Process, ModuleFileName) {
  char buf[4096];
  DWORD n = GetModuleFileNameA(0, buf, sizeof buf);
  ASSERT_GT(n, 0u);
  EXPECT_NE(std::string(buf).find("process_test"), std::string::npos);

  test::SetProgramPath("/opt/player/RUNQ7W32");
  char small[8];
  SetLastError(0);
  // A cut path returns the full buffer size, NUL included: 8 bytes hold the seven characters of
  // "/opt/pl". A path that fits returns its length without the NUL, here 20.
  EXPECT_EQ(GetModuleFileNameA(0, small, sizeof small), 8u);
  EXPECT_STREQ(small, "/opt/pl");
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(GetModuleFileNameA(0, buf, sizeof buf), 20u);
  EXPECT_STREQ(buf, "/opt/player/RUNQ7W32");
  EXPECT_EQ(GetModuleFileNameA(5, buf, sizeof buf), 0u);
  test::SetProgramPath(nullptr);
}

TEST(Process, ModuleFileNameInsideTheInstallation) {
  test::TempInstallation inst;
  const std::string host = inst.Host("C:\\") + "/PLAYER/RUNQ7W32.EXE";
  test::SetProgramPath(host.c_str());
  char buf[MAX_PATH];
  GetModuleFileNameA(0, buf, sizeof buf);
  EXPECT_STREQ(buf, "C:\\PLAYER\\RUNQ7W32.EXE");
  test::SetProgramPath(nullptr);
}

TEST(Process, Version) {
  EXPECT_EQ(GetVersion(), 0x80000A04u);  // Windows 98: 4.10, the 95 family
  OSVERSIONINFOA info{};
  EXPECT_FALSE(GetVersionExA(&info));  // size not set
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwMajorVersion, 4u);
  EXPECT_EQ(info.dwMinorVersion, 10u);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);

  test::SetWindowsVersion(5, 1, 2600, VER_PLATFORM_WIN32_NT);
  // The build sits in the high word (2600 is 0x0A28), then minor 1 and major 5.
  EXPECT_EQ(GetVersion(), 0x0A280105u);
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwBuildNumber, 2600u);
  test::ResetWindowsVersion();
}

}  // namespace
