// The installation's printer as the settings file's [Printer] section names it: WIN.INI's device line, the
// page's size in printer pixels and its resolution; a name the device line cannot carry names none.
#include "platform/printer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/profile.h"
#include "platform/vinstall.h"

namespace {

using namespace plat;

TEST(InstalledPrinter, TheSettingsNameOnePdfPrinter) {
  const struct {
    const char* section;
    const char* device;  // WIN.INI's [windows] device line afterwards
    int width, height, dpi;
  } cases[] = {
      {"Name=Office PDF\nPaper=Letter\nDpi=100\n", "Office PDF,PDF,FILE:", 850, 1100, 100},
      {"Name=Office PDF\n", "Office PDF,PDF,FILE:", 2480, 3508, 300},  // A4 at 300 dpi by default
      {"name=Office PDF\npaper=a4\ndpi=20\n", "Office PDF,PDF,FILE:", 595, 842, 72},  // kept to 72 dpi at least
      {"Name=Left,Right\n", "", 0, 0, 0},                                         // a comma would split the line
      {"Name=A name much longer than the settings hold\n", "", 0, 0, 0},
      {"Paper=A4\n", "", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    test::TempInstallation scratch;  // only for a folder to write in
    const std::string base = scratch.base(), ini = base + "/vinstall.ini";
    std::ofstream(ini) << "[Drives]\nC=" << base << "/cc\n[Printer]\n" << c.section;
    ::setenv("Q7W_VINSTALL", ini.c_str(), 1);
    vinstall::Reload();
    char device[96] = {};
    GetProfileStringA("windows", "device", "", device, sizeof device);
    EXPECT_STREQ(device, c.device);
    if (c.width) {
      HDC dc = CreateDCA("PDF", "Office PDF", nullptr, nullptr);
      ASSERT_NE(dc, 0u);
      EXPECT_EQ(GetDeviceCaps(dc, HORZRES), c.width);
      EXPECT_EQ(GetDeviceCaps(dc, VERTRES), c.height);
      EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), c.dpi);
      DeleteDC(dc);
    }
    detail::UseInstalledPrinter("", 0, 0, 0);
    ::unsetenv("Q7W_VINSTALL");
    vinstall::Reload();
  }
}

}  // namespace
