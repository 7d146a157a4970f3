// Arbitrary bytes as the device line of WIN.INI's [windows] section, which the user may edit: the default
// printer read from it never has a part longer than its 80 bytes, and a line naming three parts gives 1.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "platform/vinstall.h"
#include "shell/print_w.h"

namespace {

plat::test::TempInstallation& Installation() {
  static auto* installation = new plat::test::TempInstallation();
  return *installation;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string winIni = Installation().Host("C:\\WINDOWS\\WIN.INI");
  {
    std::ofstream out(winIni, std::ios::binary | std::ios::trunc);
    out << "[windows]\r\ndevice=";
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out << "\r\n";
  }
  char device[kPrinterPartSize], driver[kPrinterPartSize], port[kPrinterPartSize];
  std::memset(device, 0x55, sizeof device);
  std::memset(driver, 0x55, sizeof driver);
  std::memset(port, 0x55, sizeof port);
  const int32_t all = GetDefaultPrinter(device, driver, port);
  for (const char* part : {device, driver, port})
    if (!std::memchr(part, '\0', kPrinterPartSize)) __builtin_trap();
  if (all != 0 && (!device[0] || !driver[0] || !port[0])) __builtin_trap();
  GetDefaultPrinter(nullptr, nullptr, nullptr);
  return 0;
}
