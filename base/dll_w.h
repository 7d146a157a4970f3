// Libraries named by a file spec: loading (with the check that the file is an image this platform can
// load), binding entry points, shared references with use counts, and the error word that tells why the
// last attempt failed.
#pragma once
#include <cstdint>

#include "base/fspglue.h"
#include "platform/module.h"

// The error word's values besides a system error code of a failed load.
constexpr uint32_t kDllErrMissingFile = 1;
constexpr uint32_t kDllErrMissingEntry = 2;
constexpr uint32_t kDllErrNotImage = 3;

uint32_t DllLastError();

// The module handle, or 0 with the error word set: 1 missing file (or a path that makes no spec), 3 not
// an image that can be loaded, else the system's code.
plat::HMODULE DllLoadFromSpec(FileSpec* spec);
// 1 when the spec's file is a loadable image; otherwise the error word becomes 3 and 0.
int IsWin32Image(FileSpec* spec);
void DllFree(plat::HMODULE module);

struct DllProcRecord {
  plat::HMODULE module = 0;
  plat::FARPROC address = nullptr;
};
// 0 with the record filled; 2 (also the error word) when the module has no such entry.
int DllBindProc(DllProcRecord* record, plat::HMODULE module, const char* name);
plat::FARPROC DllBoundProc(const DllProcRecord* record);

// A library shared by the entries bound through it; unloaded when the last entry is released.
struct DllRef {
  uint16_t count = 0;
  plat::HMODULE module = 0;
};
struct DllBoundEntry {
  uint32_t flag = 0;
  plat::FARPROC address = nullptr;
  DllRef* owner = nullptr;
};
void DllRefInit(DllRef* ref);
void DllRefUnload(DllRef* ref);
// 0 loaded, 1 the spec's file does not exist, 3 the load failed.
int DllRefLoad(DllRef* ref, FileSpec* spec);
// A new entry that holds a use of the reference; null when the entry point is missing (error word 2),
// memory is short or the count is full.
DllBoundEntry* DllRefBindProc(DllRef* ref, const char* name);
plat::FARPROC DllProcPointer(const DllBoundEntry* entry);
// Gives up the entry's use; at the last the library is unloaded and the reference emptied.
void DllProcRelease(DllBoundEntry* entry);
