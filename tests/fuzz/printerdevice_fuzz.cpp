// The default printer's device entry of WIN.INI, which the user may edit: split into its three parts.
#include <cstdint>
#include <cstring>
#include <string>

#include "shell/print_w.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string entry(reinterpret_cast<const char*>(data), size);
  char device[kPrinterPartSize], driver[kPrinterPartSize], port[kPrinterPartSize];
  SplitPrinterDevice(entry.c_str(), device, driver, port);
  if (std::strlen(device) >= kPrinterPartSize || std::strlen(driver) >= kPrinterPartSize ||
      std::strlen(port) >= kPrinterPartSize)
    __builtin_trap();
  SplitPrinterDevice(entry.c_str(), nullptr, driver, nullptr);
  return 0;
}
