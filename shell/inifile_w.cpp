/*
 * Finds the program's settings file and reads and writes strings in it through the platform's
 * profile calls. SetUpSettingsFile looks for an existing file; if there is none, reads give the
 * caller's default and the first write tries once to create the file. The chosen FileSpec and its
 * two path forms are shared state, and RememberPath must run after the spec changes. Helpers point
 * a FileSpec at the application-data, program, Windows or system folder.
 */
#include "shell/inifile_w.h"

#include <cstring>
#include <string>

#include "base/filedisk_w.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/str.h"
#include "base/str_w.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/vinstall.h"
#include "shell/services.h"

namespace {

constexpr int32_t kSectionKeyChars = 200;  // 199 characters and the NUL

// Owned here and released by FreeIniSpec; null while no settings file is in use.
FileSpec* g_ini_spec = nullptr;
// Set before the first attempt to create the file, so that a failure is not repeated at every
// later write.
bool g_creation_tried = false;
char g_ini_path[kPathBufferSize] = {};
std::string g_ini_host;

void IniFileName(char* buffer, int32_t size) {
  const int32_t id = Shell().TargetIcon != 0 ? kWizardIniFileNameString : kIniFileNameString;
  // The built-in name stands in when the string resource cannot be loaded. The copy leaves the
  // last byte alone, which the callers' zero-filled buffers already hold as the NUL.
  if (LoadResString(buffer, size, id, 0) == 0) std::strncpy(buffer, id == kIniFileNameString ? "Q7W.INI" : "Q7WIZARD.INI", size - 1);
}

// The folder text with a backslash at its end (double-byte aware), into buffer.
void WithTrailingBackslash(char* buffer, int32_t size) {
  const int32_t n = static_cast<int32_t>(std::strlen(buffer));
  // An empty text stays empty; a backslash added to it would name the root folder.
  if (n == 0) return;
  const char* last = StrPrevChar(buffer, buffer + n, 0);
  if (*last == '\\' && IsSingleByteCharAt(last)) return;
  // Without room for the backslash and the NUL the text is left as it is.
  if (n + 1 < size) {
    buffer[n] = '\\';
    buffer[n + 1] = '\0';
  }
}

// The profile calls take the file by its host path.
void RememberPath() {
  g_ini_path[0] = '\0';
  g_ini_host.clear();
  if (!g_ini_spec || FileSpecGetFullPath(g_ini_spec, g_ini_path, sizeof g_ini_path) != 0) {
    g_ini_path[0] = '\0';
    return;
  }
  plat::vinstall::HostPath host;
  if (plat::vinstall::Resolve(g_ini_path, &host) == 0) g_ini_host = host.full();
  // Both path forms are set or neither: the profile functions test only g_ini_path, so it must be
  // empty when there is no host path to give them.
  if (g_ini_host.empty()) g_ini_path[0] = '\0';
}

// Points spec at the file in its chosen folder; opens it for reading to learn whether it is there.
bool OpensForReading(FileSpec* spec) {
  OpenFileHandle h = FileOpen(spec, kOpenRead);
  if (IsNoFile(h)) return false;
  FileClose(h);
  return true;
}

// The file layer makes the first missing folder of a path on each creation; the product folder lies two
// levels below the application-data folder.
int32_t CreateWithFolders(FileSpec* spec) {
  constexpr int kMaxLevels = 16;
  int32_t r = FileCreate(spec);
  // One call before the loop and at most 16 more. Success or any other error ends it at once.
  for (int i = 0; i < kMaxLevels && r == static_cast<int32_t>(plat::ERROR_PATH_NOT_FOUND); ++i) r = FileCreate(spec);
  return r;
}

}  // namespace

int32_t SpecSetAppDataFolder(FileSpec* spec, int32_t withProductFolder) {
  char folder[1024 + kPathBufferSize] = {};
  // The system's "AppData" shell folder (at most 1024 bytes).
  const plat::DWORD n = plat::GetAppDataFolderA(folder, 1024);
  // A length of 1024 or more means the path did not fit, so it is treated like a failed call and
  // the folder is set to empty text.
  if (n == 0 || n >= 1024) return FileSpecSetFolder(spec, "");
  if (withProductFolder) {
    char sub[kPathBufferSize] = {};
    LoadResString(sub, sizeof sub, kAppDataSubFolderString, 0);
    // The buffer is larger than the 1024 bytes given to the call above, which leaves room for the
    // product folder; the limit keeps space for the NUL.
    std::strncat(folder, sub, sizeof folder - std::strlen(folder) - 1);
  }
  return FileSpecSetFolder(spec, folder);
}

// The buffer is left as an empty string when the module path cannot be had or holds no backslash.
void GetProgramFolderPath(char* buffer, int32_t size, int32_t keepBackslash) {
  if (!buffer || size <= 0) return;
  buffer[0] = '\0';
  char path[kPathBufferSize] = {};
  if (plat::GetModuleFileNameA(0, path, sizeof path) == 0) return;
  // Back from the end character by character, so that a trail byte 0x5C is never taken for a backslash.
  char* cut = nullptr;
  for (char* p = path + std::strlen(path); p > path;) {
    p = StrPrevChar(path, p, 0);
    if (*p == '\\' && IsSingleByteCharAt(p)) {
      cut = p;
      break;
    }
  }
  if (!cut) return;
  cut[keepBackslash ? 1 : 0] = '\0';
  std::strncpy(buffer, path, static_cast<size_t>(size - 1));
  buffer[size - 1] = '\0';
}

int32_t SpecSetProgramFolder(FileSpec* spec) {
  char folder[kPathBufferSize] = {};
  GetProgramFolderPath(folder, sizeof folder, 1);
  return FileSpecSetFolder(spec, folder);
}

int32_t SpecSetWindowsFolder(FileSpec* spec) {
  char folder[kPathBufferSize + 1] = {};
  // The call is told one byte less than the buffer holds, so even the longest folder has room for
  // the backslash.
  plat::GetWindowsDirectoryA(folder, kPathBufferSize);
  WithTrailingBackslash(folder, sizeof folder);
  return FileSpecSetFolder(spec, folder);
}

int32_t SpecSetSystemFolder(FileSpec* spec) {
  char folder[kPathBufferSize + 1] = {};
  plat::GetSystemDirectoryA(folder, kPathBufferSize);
  WithTrailingBackslash(folder, sizeof folder);
  return FileSpecSetFolder(spec, folder);
}

void ChooseIniFolder(FileSpec* spec) {
  if (!spec) return;
  char name[64] = {};
  IniFileName(name, sizeof name);
  using FolderFn = int32_t (*)(FileSpec*);
  const FolderFn folders[] = {[](FileSpec* s) { return SpecSetAppDataFolder(s, 1); }, SpecSetProgramFolder,
                              SpecSetWindowsFolder};
  // The first folder that already holds the file wins, so a file in the application-data folder
  // hides one in the program or Windows folder.
  for (FolderFn set : folders) {
    set(spec);
    FileSpecSetName(spec, name);
    if (FileExists(spec)) return;
  }
  // After the loop spec still points at the Windows folder. It is turned back to the
  // application-data folder, where a new file is to be created.
  SpecSetAppDataFolder(spec, 1);
  FileSpecSetName(spec, name);
}

// Returns 0 only when no FileSpec can be made; 1 does not mean that a file was found.
int32_t SetUpSettingsFile() {
  FileSpec* spec = NewFileSpec();
  if (!spec) return 0;
  ChooseIniFolder(spec);
  if (OpensForReading(spec)) {
    // The old spec is given up only once the new file has opened, so an unsuccessful search leaves
    // the earlier file in use. FreeIniSpec also clears the paths, which RememberPath below builds
    // again.
    FreeIniSpec();
    g_ini_spec = spec;
  } else {
    FileSpecFree(spec);
  }
  RememberPath();
  return 1;
}

// g_creation_tried is left as it is, so freeing the spec does not permit another attempt to create
// the file.
void FreeIniSpec() {
  if (g_ini_spec) FileSpecFree(g_ini_spec);
  g_ini_spec = nullptr;
  g_ini_path[0] = '\0';
  g_ini_host.clear();
}

// Points at the static buffer, so the text changes with the next RememberPath or FreeIniSpec; it
// is empty when no file is in use.
const char* SettingsFilePath() { return g_ini_path; }

int32_t ProfileGetString(char* buffer, int32_t size, const char* section, const char* key, const char* defaultValue) {
  if (!buffer || size <= 0) return 0;
  if (!defaultValue) defaultValue = "";
  if (!g_ini_spec || !g_ini_path[0]) {
    // With no file the default is clipped to size - 1, and the length returned does not count the
    // NUL.
    const int32_t n = StrClipLength(defaultValue, size - 1);
    std::memcpy(buffer, defaultValue, static_cast<size_t>(n));
    buffer[n] = '\0';
    return n;
  }
  return static_cast<int32_t>(
      plat::GetPrivateProfileStringA(section, key, defaultValue, buffer, static_cast<plat::DWORD>(size), g_ini_host.c_str()));
}

int32_t ProfilePutString(const char* section, const char* key, const char* value) {
  if (!g_ini_spec && !g_creation_tried) {
    g_creation_tried = true;
    FileSpec* spec = NewFileSpec();
    if (spec) {
      ChooseIniFolder(spec);
      char name[64] = {};
      IniFileName(name, sizeof name);
      FileSpecSetName(spec, name);
      // A file already there is used as it is; creation is tried only when opening fails.
      if (OpensForReading(spec) || CreateWithFolders(spec) == 0) {
        g_ini_spec = spec;
      } else {
        FileSpecFree(spec);
      }
      RememberPath();
    }
  }
  // Also reached after a failed creation, when the spec is still null: the value is not stored and
  // the caller gets 0.
  if (!g_ini_spec || !g_ini_path[0]) return 0;
  return plat::WritePrivateProfileStringA(section, key, value, g_ini_host.c_str()) ? 1 : 0;
}

int32_t ProfileGetStringById(char* buffer, int32_t size, int32_t group, int32_t sectionIndex, int32_t keyIndex,
                             const char* defaultValue) {
  // Zero-filled, so a name whose resource does not load does not pass stray bytes on.
  char section[kSectionKeyChars] = {};
  char key[kSectionKeyChars] = {};
  LoadResString(section, sizeof section, group, sectionIndex);
  LoadResString(key, sizeof key, group, keyIndex);
  return ProfileGetString(buffer, size, section, key, defaultValue);
}

// Looks its names up in the same way as ProfileGetStringById, so equal group and index numbers
// reach the same entry.
int32_t ProfilePutStringById(int32_t group, int32_t sectionIndex, int32_t keyIndex, const char* value) {
  char section[kSectionKeyChars] = {};
  char key[kSectionKeyChars] = {};
  LoadResString(section, sizeof section, group, sectionIndex);
  LoadResString(key, sizeof key, group, keyIndex);
  return ProfilePutString(section, key, value);
}

namespace shell_test {
// Clears the creation mark as well, so a test can go through the first write again.
void ResetSettingsFile() {
  FreeIniSpec();
  g_creation_tried = false;
}
}  // namespace shell_test
