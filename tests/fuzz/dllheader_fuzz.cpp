// A library's "DLL_HEADER" resources on arbitrary bytes: the list of names and entries (id 1) searched
// for a name the input also gives, and the prototype named after a function (three texts). Nothing may
// read past the resource (AddressSanitizer watches an exactly sized copy); what is found lies inside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "expr/ev_extrn.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool NoNul(const std::string& s) { return s.find('\0') == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 1 || size > 8192) return 0;
  // The first byte gives the length of the name looked for; the resource is the rest.
  const size_t name_length = bytes[0] % (kExternalNameMax + 2);
  if (1 + name_length > size) return 0;
  const std::string name(reinterpret_cast<const char*>(bytes + 1), strnlen(reinterpret_cast<const char*>(bytes + 1), name_length));
  std::vector<uint8_t> resource(bytes + 1 + name_length, bytes + size);
  const uint8_t* data = resource.empty() ? nullptr : resource.data();

  std::string entry;
  if (FindDllHeaderEntry(data, resource.size(), name.c_str(), &entry)) {
    Check(!entry.empty() && NoNul(entry));
    Check(entry.size() <= static_cast<size_t>(kExternalNameMax) && entry.size() <= resource.size());
  }

  DllHeaderPrototype p;
  if (ParseDllHeaderPrototype(data, resource.size(), &p)) {
    Check(NoNul(p.path) && NoNul(p.result) && NoNul(p.arguments));
    Check(p.path.size() + p.result.size() + p.arguments.size() + 1 <= resource.size());
    const std::string description = DescriptionFromPrototype(p);
    Check(description.empty() == p.result.empty());
    if (!description.empty()) {
      Check(description.size() == 1 + p.arguments.size() && description[0] == p.result[0]);
      ExternalDescription d;
      Check(ParseExternalDescription(reinterpret_cast<const uint8_t*>(description.data()), description.size(), &d));
    }
  }
  return 0;
}
