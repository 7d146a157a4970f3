/*
 * Fills the user-code table with functions that decline every request, and hands out one shared
 * copy of it. UserCode() returns a reference, so pointers written into it stay in force for later
 * callers.
 */
#include "platform/usercode.h"

#include "platform/fs.h"

namespace plat {

namespace {

HMODULE LoadNothing(const char* path) {
  const DWORD attributes = path ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
  const bool file = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  SetLastError(file ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
  return 0;
}

}  // namespace

UserCodeHost DefaultUserCode() {
  UserCodeHost h;
  h.Load = LoadNothing;
  h.Free = [](HMODULE) {};
  h.FindResource = [](HMODULE, const char*, const char*, std::string*) { return false; };
  h.Entry = [](HMODULE, const char*, uint16_t) -> const void* { return nullptr; };
  // The result is cleared so the caller reads zeros, not leftovers.
  h.Call = [](const void*, const UserCodeArg*, int, UserCodeResult* out) { *out = UserCodeResult{}; };
  return h;
}

UserCodeHost& UserCode() {
  static UserCodeHost table = DefaultUserCode();
  return table;
}

}  // namespace plat
