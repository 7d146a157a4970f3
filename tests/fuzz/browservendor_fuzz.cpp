// Arbitrary user agents (and, after a first NUL, an arbitrary vendor table) for NetBrowserVendor's
// parse. Without a table byte the runtime's own table is used. The answer is always a vendor of the
// table or "Unknown", and nothing past either text is read (both are exact-size copies).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "expr/sysvar.h"

namespace {

constexpr char kVendors[] = "Microsoft:Internet Explorer,IE;Netscape:Mozilla,Netscape,Communicator;Unknown:*";

std::unique_ptr<char[]> Copy(const uint8_t* data, size_t n) {
  std::unique_ptr<char[]> text(new char[n + 1]);
  if (n) std::memcpy(text.get(), data, n);
  text[n] = 0;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4000) return 0;
  const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t agent_length = nul ? static_cast<size_t>(nul - data) : size;
  const auto agent = Copy(data, agent_length);
  const auto table = nul ? Copy(nul + 1, size - agent_length - 1) : Copy(reinterpret_cast<const uint8_t*>(kVendors),
                                                                         sizeof kVendors - 1);
  for (int room : {1, 4, 64}) {
    std::unique_ptr<char[]> out(new char[room]);
    const int n = BrowserVendorOf(table.get(), agent.get(), out.get(), room);
    if (n < 0 || n >= room || out[n] != 0) __builtin_trap();
    if (room < 64 || n == room - 1) continue;  // a vendor cut to the room is not compared
    // A vendor is the text before a ":" that starts an entry, or "Unknown".
    const std::string vendor = out.get();
    const std::string all = std::string(";") + table.get();
    if (vendor != "Unknown" && all.find(";" + vendor + ":") == std::string::npos) __builtin_trap();
  }
  return 0;
}
