// The runtime's command line from arbitrary bytes: as argument vectors joined by the program, and as the
// raw text the entry is given. Reading the switches never grows the line and never writes past the value's
// buffer; connecting from it answers 0 or 2; nothing crashes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/inetitc.h"
#include "shell/main2_w.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void ReadSwitches(std::string text) {
  std::vector<char> line(text.begin(), text.end());
  line.push_back('\0');
  const size_t before = std::strlen(line.data());
  for (const char* name : {"PARENT", "TARGETWINDOW", "TARGETICON", "CMD"}) {
    char value[12];
    std::memset(value, 0x55, sizeof value);
    const int found = FindCommandLineSwitch(line.data(), name, value, 11);
    Check(value[11] == 0x55);
    if (found) Check(std::memchr(value, '\0', 11) != nullptr);
    Check(std::strlen(line.data()) <= before);
  }
  std::vector<char> again(text.begin(), text.end());
  again.push_back('\0');
  // A handle that names a window of this process may even open a channel; it is closed again.
  const int32_t connected = ChannelConnectFromCommandLine(again.data());
  Check(connected == 0 || connected == 2);
  Check(std::strlen(again.data()) <= before);
  ChannelClose();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ReadSwitches(bytes);
  // The same bytes as NUL-separated arguments after a program name.
  std::vector<std::string> parts{"runq7w32"};
  std::string current;
  for (char c : bytes) {
    if (c == '\0') {
      parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  parts.push_back(current);
  std::vector<const char*> argv;
  for (const std::string& p : parts) argv.push_back(p.c_str());
  const std::string line = CommandLineFromArguments(static_cast<int>(argv.size()), argv.data());
  Check(line.find('\0') == std::string::npos);
  ReadSwitches(line);
  return 0;
}
