// Outside libraries from the program folder (see outsidelib.h).
#include "modules/outsidelib.h"

#include <string>

#include "base/filedisk_w.h"
#include "base/fspglue.h"
#include "platform/module.h"
#include "platform/vinstall.h"

// Builds the full path of a named library in the program folder and loads it with that folder as
// the current directory. It gives 0 when any step fails.
plat::HMODULE LoadProgramFolderLibrary(const char* name) {
  FileSpec* spec = nullptr;
  char path[kPathBufferSize] = {};
  const bool named = ProgramFolderSpec(&spec) == 0 && FileSpecSetName(spec, name) == 0 &&
                     FileSpecGetFullPath(spec, path, sizeof path) == 0;
  if (spec) FileSpecFree(spec);
  if (!named) return 0;
  char saved[plat::MAX_PATH + 1] = {};
  if (!plat::GetCurrentDirectoryA(sizeof saved, saved)) return 0;
  const std::string full = path;
  const size_t at = full.find_last_of("\\/");
  if (at == std::string::npos || !plat::SetCurrentDirectoryA(full.substr(0, at + 1).c_str())) return 0;
  const plat::HMODULE module = plat::LoadLibraryA(path);
  // The old directory comes back whether or not the load succeeded, as it is shared by the whole
  // process.
  plat::SetCurrentDirectoryA(saved);
  return module;
}
