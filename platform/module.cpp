/*
 * Loads modules named by Windows paths and gives out handles that index one slot table shared by
 * all the functions here. LoadLibraryA tries the built-in table first, then a host file that must
 * pass the existence, format and folder checks before dlopen sees it. GetProcAddress and
 * FreeLibrary turn a handle back into its slot through Find. Loads are counted per slot; when the
 * count reaches zero the slot is emptied and can serve a later module.
 */
#include "platform/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/vinstall.h"

namespace plat {

namespace {

struct BuiltinProc {
  const char* name;
  FARPROC address;
};
struct BuiltinModule {
  const char* name;
  std::vector<BuiltinProc> procs;
};

// LoadLibraryA recognises a loaded built-in by the address of its entry, so the table is built
// once and must not change afterwards.
const std::vector<BuiltinModule>& Builtins() {
  static const std::vector<BuiltinModule> modules = {
      {"WINMM.DLL", {{"timeGetTime", reinterpret_cast<FARPROC>(&timeGetTime)}}},
      {"KERNEL32.DLL", {{"GetDiskFreeSpaceExA", reinterpret_cast<FARPROC>(&GetDiskFreeSpaceExA)}}},
  };
  return modules;
}

// A count of 0 marks a free slot. A slot in use has either builtin or native set, never both.
struct Loaded {
  const BuiltinModule* builtin = nullptr;
  void* native = nullptr;
  std::string host_path;  // native modules: the real path, so a second load finds the first
  int count = 0;
};

constexpr HMODULE kHandleBase = 0x4D000000u;  // module 0 stays the program itself

struct State {
  std::vector<Loaded> slots;
  std::optional<std::vector<std::string>> folders;  // set by tests
};
State& S() {
  static State s;
  return s;
}

// A handle is kHandleBase + 1 + index, so 0x4D000003 is slot 2. The pointer goes into the vector
// and holds only until Add makes it grow.
Loaded* Find(HMODULE h) {
  if (h <= kHandleBase) return nullptr;
  size_t i = h - kHandleBase - 1;
  if (i >= S().slots.size() || S().slots[i].count == 0) return nullptr;
  return &S().slots[i];
}

// Reuses the lowest free slot before growing, and never moves an entry, so the handles of loaded
// modules stay valid.
HMODULE Add(Loaded entry) {
  entry.count = 1;
  auto& slots = S().slots;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].count == 0) {
      slots[i] = std::move(entry);
      return kHandleBase + 1 + static_cast<HMODULE>(i);
    }
  }
  slots.push_back(std::move(entry));
  // The size after the push is the new index plus 1, which gives the same numbering as above: the
  // first module gets 0x4D000001.
  return kHandleBase + static_cast<HMODULE>(slots.size());
}

// The result points into path itself, and equals path when there is no separator; BuiltinFor
// relies on that. Stepping with CharNextA keeps the second byte of a double-byte character from
// being taken for a backslash.
const char* LastName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; p = CharNextA(p)) {
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  }
  return name;
}

const BuiltinModule* BuiltinFor(const char* path) {
  if (!path || !*path) return nullptr;
  const char* name = LastName(path);
  const BuiltinModule* found = nullptr;
  for (const BuiltinModule& m : Builtins()) {
    if (lstrcmpiA(name, m.name) == 0) found = &m;
  }
  if (!found || name == path) return found;
  // With a folder: only the system folder holds them.
  std::string folder(path, static_cast<size_t>(name - path));
  std::string system(MAX_PATH, '\0');
  UINT n = GetSystemDirectoryA(system.data(), MAX_PATH);
  system.resize(n);
  std::string a, b;
  // Both folders take the same normal form and lose their trailing backslashes, so spelling
  // differences don't matter. A null result here is not yet a failure: LoadLibraryA goes on to
  // look for a file.
  if (vinstall::Normalize(folder.c_str(), &a) != 0 || vinstall::Normalize(system.c_str(), &b) != 0) return nullptr;
  while (!a.empty() && a.back() == '\\') a.pop_back();
  while (!b.empty() && b.back() == '\\') b.pop_back();
  return lstrcmpiA(a.c_str(), b.c_str()) == 0 ? found : nullptr;
}

// Resolves links and ".." parts; gives an empty string when the path does not exist, which callers
// must test for.
std::string RealPath(const std::string& p) {
  char buf[PATH_MAX];
  if (!realpath(p.c_str(), buf)) return {};
  return buf;
}

// Compares text, so both paths must be real paths. The check for '/' after the prefix keeps
// "/opt/mods2/a.so" out of "/opt/mods"; the root needs its own case because it already ends in the
// slash.
bool Inside(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  if (folder == "/") return true;
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::vector<std::string> ModuleFolders() {
  if (S().folders) return *S().folders;
  std::vector<std::string> out;
  std::string exe = RealPath("/proc/self/exe");
  if (auto slash = exe.rfind('/'); slash != std::string::npos) out.push_back(exe.substr(0, slash));
  if (const char* env = getenv("Q7W_MODULE_PATH")) {
    std::string list(env);
    size_t start = 0;
    // Empty parts are skipped: "/a::/b" gives "/a" and "/b".
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      if (end > start) out.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  return out;
}

// Folders whose files came from elsewhere: never a source of code.
std::vector<std::string> DownloadFolders() {
  // An entry is empty when its folder does not exist; InModuleFolder skips those.
  std::vector<std::string> out;
  char temp[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof temp, temp);
  vinstall::HostPath hp;
  if (n > 0 && n < sizeof temp && vinstall::Resolve(temp, &hp) == 0) out.push_back(RealPath(hp.full()));
  // $HOME/.cache counts only when XDG_CACHE_HOME is unset or empty.
  if (const char* cache = getenv("XDG_CACHE_HOME"); cache && *cache) {
    out.push_back(RealPath(cache));
  } else if (const char* home = getenv("HOME"); home && *home) {
    out.push_back(RealPath(std::string(home) + "/.cache"));
  }
  return out;
}

// The download folders are checked first, so they win over a module folder configured inside one
// of them. The argument must be a real path, so that a link counts by where its target lies.
bool InModuleFolder(const std::string& real) {
  for (const std::string& d : DownloadFolders()) {
    if (!d.empty() && (real == d || Inside(real, d))) return false;
  }
  for (const std::string& f : ModuleFolders()) {
    std::string rf = RealPath(f);
    if (Inside(real, rf)) return true;
  }
  return false;
}

bool IsElfSharedObject(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  unsigned char h[18] = {};
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return false;
  // The literal is split because 'E' is a hex digit and would otherwise become part of the \x
  // escape.
  if (std::memcmp(h, "\x7F" "ELF", 4) != 0) return false;
  // Byte 5 gives the byte order, 2 being big-endian. In a little-endian file the bytes 03 00 at 16
  // and 17 give 0 << 8 | 3 = 3.
  uint16_t type = h[5] == 2 ? static_cast<uint16_t>(h[16] << 8 | h[17]) : static_cast<uint16_t>(h[17] << 8 | h[16]);
  return type == 3;  // ET_DYN
}

// The host file of a Windows path, its real path, and whether it is a loadable native module.
DWORD NativeCandidate(const char* path, std::string* real) {
  vinstall::HostPath hp;
  DWORD r = vinstall::Resolve(path, &hp);
  if (r != 0 || !hp.exists) return ERROR_MOD_NOT_FOUND;
  *real = RealPath(hp.full());
  if (real->empty()) return ERROR_MOD_NOT_FOUND;
  // The format is checked before the folder, so a Windows image outside the module folders reports
  // ERROR_BAD_EXE_FORMAT, not ERROR_ACCESS_DENIED.
  if (!IsElfSharedObject(*real)) return ERROR_BAD_EXE_FORMAT;
  if (!InModuleFolder(*real)) return ERROR_ACCESS_DENIED;
  return 0;
}

}  // namespace

bool IsBuiltinModulePath(const char* path) { return BuiltinFor(path) != nullptr; }

// Runs the file checks only: nothing is opened with dlopen, no slot is taken, and the last error
// is not set here.
bool IsLoadableModuleFile(const char* path) {
  std::string real;
  return path && NativeCandidate(path, &real) == 0;
}

HMODULE LoadLibraryA(const char* path) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Built-ins come before the disk, so a bare "winmm.dll" gives the built-in even if a file of
  // that name exists.
  if (const BuiltinModule* b = BuiltinFor(path)) {
    for (size_t i = 0; i < S().slots.size(); ++i) {
      if (S().slots[i].count > 0 && S().slots[i].builtin == b) {
        ++S().slots[i].count;
        return kHandleBase + 1 + static_cast<HMODULE>(i);
      }
    }
    Loaded l;
    l.builtin = b;
    return Add(std::move(l));
  }
  std::string real;
  if (DWORD r = NativeCandidate(path, &real); r != 0) {
    SetLastError(r);
    return 0;
  }
  // Real paths are compared, so two spellings or a link to one file share a slot. Built-in slots
  // have an empty host_path and cannot match, since real is not empty here.
  for (size_t i = 0; i < S().slots.size(); ++i) {
    if (S().slots[i].count > 0 && S().slots[i].host_path == real) {
      ++S().slots[i].count;
      return kHandleBase + 1 + static_cast<HMODULE>(i);
    }
  }
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the module's symbols from satisfying those of libraries loaded later.
  void* h = dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return 0;
  }
  Loaded l;
  l.native = h;
  l.host_path = real;
  return Add(std::move(l));
}

BOOL FreeLibrary(HMODULE module) {
  Loaded* l = Find(module);
  if (!l) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  // Earlier calls only lower the count. The last one clears the slot, so Find refuses the handle
  // until Add uses the slot again.
  if (--l->count == 0) {
    if (l->native) dlclose(l->native);
    *l = Loaded{};
  }
  return TRUE_;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  Loaded* l = Find(module);
  if (!l) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A pointer value below 0x10000 is a number, not an address, and must not be read as text; 7
  // looks up "ordinal_7". An ordinal on a built-in skips both branches and ends in
  // ERROR_PROC_NOT_FOUND.
  bool by_ordinal = reinterpret_cast<uintptr_t>(name) < 0x10000;
  if (by_ordinal && !l->builtin) {
    // A native module exports its entry n under the name "ordinal_<n>".
    char symbol[24];
    std::snprintf(symbol, sizeof symbol, "ordinal_%u", static_cast<unsigned>(reinterpret_cast<uintptr_t>(name)));
    if (void* sym = dlsym(l->native, symbol)) return reinterpret_cast<FARPROC>(sym);
  } else if (!by_ordinal) {
    if (l->builtin) {
      for (const BuiltinProc& p : l->builtin->procs) {
        if (std::strcmp(p.name, name) == 0) return p.address;
      }
    } else if (void* sym = dlsym(l->native, name)) {
      return reinterpret_cast<FARPROC>(sym);
    }
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

namespace test {

// Affects later checks only; modules already loaded keep their slots.
void SetModuleFolders(const std::vector<std::string>& host_folders) {
  if (host_folders.empty()) {
    S().folders.reset();
  } else {
    S().folders = host_folders;
  }
}

int ModuleLoadCount(HMODULE module) {
  Loaded* l = Find(module);
  return l ? l->count : 0;
}

}  // namespace test

}  // namespace plat
