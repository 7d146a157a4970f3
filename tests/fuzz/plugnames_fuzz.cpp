// Names from a downloaded map or a URL made into local names: a confined path never climbs, is never rooted
// or on a drive and names no device; a cleaned download name holds no separator or reserved character.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/dirlist.h"
#include "plugin/remotefile.h"
#include "tests/plugin/fake_mgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string name = input.substr(0, input.find('\0'));

  std::string normal = name;
  NormalizeFolderPath(&normal);
  if (!normal.empty() && (normal.front() == '\\' || normal.back() == '\\')) std::abort();
  if (normal.find("\\\\") != std::string::npos) std::abort();

  std::string confined;
  if (ConfineRelativePath(name.c_str(), true, &confined) == 0) {
    if (!confined.empty() && confined.front() == '\\') std::abort();
    if (confined.find(':') != std::string::npos || confined.find('/') != std::string::npos) std::abort();
    const std::string wrapped = "\\" + confined + "\\";
    if (wrapped.find("\\..\\") != std::string::npos || wrapped.find("\\.\\") != std::string::npos) std::abort();
    for (unsigned char c : confined)
      if (c < 32) std::abort();
  }

  std::string clean = name;
  if (CleanFileName(&clean) == 0) {
    if (clean.size() > 261 || clean == "." || clean == "..") std::abort();
    for (unsigned char c : clean)
      if (c < 32 || std::strchr("\"*/:<>?\\|", static_cast<char>(c))) std::abort();
  }

  q7test::FakeMgr mgr;
  DirList& dirs = mgr.Folders();
  const int32_t id = dirs.Add(name.c_str());
  if (id != -1 && (id < 1 || id > DirList::kSlots)) std::abort();
  if (id > 0 && dirs.Add(name.c_str()) != id) std::abort();
  return 0;
}
