// Filter matching for media and movie-host types (see mediafilter.h).
#include "modules/mediafilter.h"

#include <cstring>
#include <string>

#include "base/fsp_w.h"
#include "platform/text.h"

namespace {
constexpr int32_t kExtensionSize = 262;
}

// The pattern is compared as it stands, so the filter text has to be in lower case already.
int32_t MediaFilterMatchesExtension(const char* extension, const char* filter) {
  if (!extension || !filter) return 1;
  char lowered[kExtensionSize] = {};
  // Copying one byte less than the zeroed buffer holds keeps a terminator after a long extension.
  std::strncpy(lowered, extension, sizeof lowered - 1);
  plat::CharLowerA(lowered);
  const std::string pattern = std::string("*.") + lowered;
  // The end character makes the match whole: "*.ab|" is not found in "*.abc|".
  for (const char end : {'|', ';'})
    if (std::strstr(filter, (pattern + end).c_str())) return 0;
  return 1;
}

int32_t MediaFilterMatches(FileSpec* spec, const char* filter) {
  auto* path = dynamic_cast<PathFileSpec*>(spec);
  if (!path) return 1;
  char extension[kExtensionSize] = {};
  if (path->GetExtension(extension, sizeof extension) != 0) return 1;
  return MediaFilterMatchesExtension(extension, filter);
}
