// Loading an outside library that the runtime finds in its program folder (the image and DVD libraries):
// through the module layer, so only from module folders, with the library's folder current for the load
// alone (a library may look for its own files there); the process's current folder is the same afterwards.
#pragma once
#include "platform/core.h"

// The module, or 0 when the program folder cannot be had, its folder cannot be made current or the load fails.
plat::HMODULE LoadProgramFolderLibrary(const char* name);
