/*
 * Loads modules named by file specs, binds their entry points and notes failures in a shared error
 * word. DllLoadFromSpec and DllBindProc serve callers that keep the handle themselves. A DllRef
 * instead counts the entries bound through it: DllRefLoad comes first, then DllRefBindProc, and
 * DllProcRelease once for each entry. Success does not clear the error word, so it means something
 * only after a failure.
 */
#include "base/dll_w.h"

#include <cstring>
#include <new>

#include "base/fileio_w.h"
#include "platform/fs.h"
#include "platform/vinstall.h"

namespace {

uint32_t g_error = 0;

constexpr int32_t kPathRoom = plat::MAX_PATH + 1;

bool SpecPath(FileSpec* spec, char* path) {
  path[0] = '\0';
  return spec && FileSpecGetFullPath(spec, path, kPathRoom) == 0 && path[0] != '\0';
}

bool FileExists(const char* path) {
  plat::DWORD a = plat::GetFileAttributesA(path);
  return a != plat::INVALID_FILE_ATTRIBUTES && (a & plat::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

plat::HMODULE LoadQuietly(const char* path) {
  // This mode keeps the system from showing its own error boxes during the load. The error code is
  // saved and put back because restoring the mode could overwrite it.
  plat::UINT old = plat::SetErrorMode(plat::SEM_FAILCRITICALERRORS);
  plat::HMODULE m = plat::LoadLibraryA(path);
  plat::DWORD code = plat::GetLastError();
  plat::SetErrorMode(old);
  plat::SetLastError(code);
  return m;
}

}  // namespace

uint32_t DllLastError() { return g_error; }

int IsWin32Image(FileSpec* spec) {
  // Windows images (the "PE" signature at the offset stored at 60) cannot run on this platform: only a
  // native module (an ELF file) from the module folders is an image that loads.
  bool native = false;
  OpenFileHandle f = FileOpen(spec, kOpenRead);
  if (!IsNoFile(f)) {
    uint8_t head[4];
    native = FileRead(f, head, sizeof head, 0, 0) == 4 && std::memcmp(head, "\x7F" "ELF", 4) == 0;
    FileClose(f);
  }
  char path[kPathRoom];
  if (native && SpecPath(spec, path) && plat::IsLoadableModuleFile(path)) return 1;
  g_error = kDllErrNotImage;
  return 0;
}

plat::HMODULE DllLoadFromSpec(FileSpec* spec) {
  char path[kPathRoom];
  if (!SpecPath(spec, path)) {
    g_error = kDllErrMissingFile;
    return 0;
  }
  // The system libraries the program binds by name are the layer's own: no file stands behind them.
  if (plat::IsBuiltinModulePath(path)) {
    plat::HMODULE m = LoadQuietly(path);
    if (!m) g_error = plat::GetLastError();
    return m;
  }
  if (!FileExists(path)) {
    g_error = kDllErrMissingFile;
    return 0;
  }
  FileSpec* resolved = nullptr;
  char resolved_path[kPathRoom];
  if (FileSpecFromPath(path, &resolved) != 0 || !SpecPath(resolved, resolved_path)) {
    FileSpecFree(resolved);
    g_error = kDllErrMissingFile;
    return 0;
  }
  plat::HMODULE m = 0;
  // A refusal here has already set the error word, so only a failed load needs to record a code.
  if (IsWin32Image(resolved)) {
    m = LoadQuietly(resolved_path);
    if (!m) g_error = plat::GetLastError();
  }
  FileSpecFree(resolved);
  return m;
}

void DllFree(plat::HMODULE module) {
  if (module) plat::FreeLibrary(module);
}

int DllBindProc(DllProcRecord* record, plat::HMODULE module, const char* name) {
  plat::FARPROC p = module ? plat::GetProcAddress(module, name) : nullptr;
  if (!p) {
    g_error = kDllErrMissingEntry;
    return static_cast<int>(kDllErrMissingEntry);
  }
  record->module = module;
  record->address = p;
  return 0;
}

plat::FARPROC DllBoundProc(const DllProcRecord* record) { return record->address; }

void DllRefInit(DllRef* ref) { *ref = DllRef{}; }

void DllRefUnload(DllRef* ref) {
  DllFree(ref->module);
  ref->module = 0;
}

// Failures show in the return value alone: the error word is left as it was, and the file is not
// put through IsWin32Image.
int DllRefLoad(DllRef* ref, FileSpec* spec) {
  char path[kPathRoom];
  if (!SpecPath(spec, path) || (!plat::IsBuiltinModulePath(path) && !FileExists(path))) return 1;
  plat::HMODULE m = LoadQuietly(path);
  if (!m) return 3;
  ref->module = m;
  return 0;
}

DllBoundEntry* DllRefBindProc(DllRef* ref, const char* name) {
  // Stopping at 65535 keeps the 16-bit count from wrapping to 0 while entries still use the
  // module.
  if (!ref->module || ref->count == UINT16_MAX) return nullptr;
  plat::FARPROC p = plat::GetProcAddress(ref->module, name);
  if (!p) {
    g_error = kDllErrMissingEntry;
    return nullptr;
  }
  auto* e = new (std::nothrow) DllBoundEntry{0, p, ref};
  // Counted only once the entry exists, so a failed allocation leaves no use that nobody could
  // release.
  if (e) ++ref->count;
  return e;
}

plat::FARPROC DllProcPointer(const DllBoundEntry* entry) { return entry->address; }

void DllProcRelease(DllBoundEntry* entry) {
  if (!entry) return;
  // The owner is read before the entry is deleted. Entries hold a bare pointer to their DllRef,
  // which therefore has to outlive them.
  DllRef* ref = entry->owner;
  delete entry;
  // A count that is already 0, as after DllRefInit, is not taken below it.
  if (ref && ref->count > 0 && --ref->count == 0) {
    DllRefUnload(ref);
    DllRefInit(ref);
  }
}
