// Loadable modules. Two kinds exist here:
//  - built-in stand-ins for the system libraries the program binds by name ("WINMM.DLL" with
//    "timeGetTime", "KERNEL32.DLL" with "GetDiskFreeSpaceExA"), loaded by their bare name or from the
//    system folder, with no file behind them;
//  - native shared objects (ELF), loaded only when the file lies in a configured module folder: the
//    program's own folder and the host folders listed in $Q7W_MODULE_PATH (':'-separated). A folder that
//    holds downloaded or cached files (the temporary folder, $XDG_CACHE_HOME) never counts, even when
//    configured, so code that came from elsewhere is never run.
// Windows images cannot run here: loading one fails with ERROR_BAD_EXE_FORMAT.
#pragma once
#include <string>
#include <vector>

#include "platform/core.h"

namespace plat {

using FARPROC = void (*)();

// Windows path (or a bare built-in name). The same module loaded twice gives the same handle and
// counts its loads; FreeLibrary unloads at the last. Failures: ERROR_MOD_NOT_FOUND for a missing
// file, ERROR_BAD_EXE_FORMAT for a file that is not a native module, ERROR_ACCESS_DENIED for a native
// module outside the module folders.
HMODULE LoadLibraryA(const char* path);
BOOL FreeLibrary(HMODULE module);
// By name, or by ordinal (a value below 0x10000 in place of the name; built-ins have none, a native module's
// entry n is its export "ordinal_<n>").
// ERROR_PROC_NOT_FOUND when the module has no such entry.
FARPROC GetProcAddress(HMODULE module, const char* name);

// Whether a path names a built-in stand-in (a bare name, or the name in the system folder).
bool IsBuiltinModulePath(const char* path);
// Whether the file at the Windows path is a native module in a module folder, so that LoadLibraryA
// would load it.
bool IsLoadableModuleFile(const char* path);

namespace test {
// Module folders in place of the program's folder and $Q7W_MODULE_PATH (host paths); empty restores them.
void SetModuleFolders(const std::vector<std::string>& host_folders);
// The load count of a module (0 once unloaded or for an unknown handle).
int ModuleLoadCount(HMODULE module);
}  // namespace test

}  // namespace plat
