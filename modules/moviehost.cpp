// Movie-host modules and their table (see moviehost.h).
#include "modules/moviehost.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/filedisk_w.h"
#include "base/fspglue.h"
#include "base/fsp_w.h"
#include "modules/iconfsp.h"
#include "modules/mediafilter.h"
#include "platform/resource.h"
#include "shell/services.h"

namespace {

constexpr uint16_t kMovieFileProperty = 1700;
constexpr uint32_t kWhereIsMovieTitle = 4;
constexpr uint32_t kMovieFolderKind = 4;
constexpr int32_t kTitleNameSize = 40;

std::vector<MovieHostRecord>* g_table = nullptr;

// A text a module wrote into a field of size bytes: at most size - 1 of them, terminated.
void TakeField(char* out, const uint8_t* field, int32_t size) {
  std::memcpy(out, field, static_cast<size_t>(size));
  out[size - 1] = '\0';
}

// The buffer starts zeroed, so a string that cannot be loaded gives an empty text.
std::string ResString(uint32_t id) {
  char text[128] = {};
  plat::LoadStringA(0, id, text, sizeof text);
  return text;
}

// Loads the module, binds its entry and registers its types; modules that cannot be loaded or have no
// entry are skipped. The result is the registration's (-1 for a module's error).
int32_t RegisterMovieHostModule(FileSpec* spec) {
  DllRef ref;
  DllRefInit(&ref);
  if (DllRefLoad(&ref, spec) != 0) return 0;
  DllBoundEntry* entry = DllRefBindProc(&ref, kXmoEntryName);
  if (!entry) {
    DllRefUnload(&ref);
    return 0;
  }
  // The entry may be called only while it is bound, so registration comes before the release. The
  // table keeps the file spec instead of the loaded module; BindMovieHost loads it again when a
  // movie needs it.
  const int32_t result = RegisterMovieHostTypes(spec, reinterpret_cast<XmoEntry>(DllProcPointer(entry)));
  DllProcRelease(entry);
  return result;
}

// Every "*.xmo" file of the program folder, then the fixed module; stops at a module's error.
int32_t ScanMovieHostFolder() {
  FileSpec* folder = nullptr;
  if (ProgramFolderSpec(&folder) != 0) return 0;
  int32_t result = 0;
  FileSpec* item = NewFileSpec();
  if (item && FolderListFirstPattern(folder, 0, "*.xmo") == 0) {
    int32_t isFolder = 0;
    // A nonzero result ends the loop, and the fixed module below is then left out as well.
    while (result == 0 && FolderListNext(item, &isFolder)) {
      if (isFolder) continue;
      result = RegisterMovieHostModule(item);
    }
  }
  if (item) FileSpecFree(item);
  char path[kPathBufferSize] = {};
  if (result == 0 && FileSpecGetFullPath(folder, path, sizeof path) == 0 && path[0]) {
    std::string fixed = path;
    // A root folder's path already ends in a backslash, other folders' paths need one added.
    if (fixed.back() != '\\') fixed += '\\';
    fixed += ResString(kMovieHostFolderString) + "\\" + ResString(kMovieHostFixedModuleString);
    FileSpec* spec = nullptr;
    if (FileSpecFromPath(fixed.c_str(), &spec) == 0) result = RegisterMovieHostModule(spec);
    if (spec) FileSpecFree(spec);
  }
  FileSpecFree(folder);
  return result;
}

// The spec's name and extension for the Open dialog's title, shortened in the middle to fit.
std::string TitleName(FileSpec* spec) {
  char name[kPathBufferSize] = {};
  if (!spec || FileSpecGetNameText(spec, name, sizeof name) != 0 || !name[0]) return "Unknown";
  std::string text = name;
  if (static_cast<int32_t>(text.size()) >= kTitleNameSize) {
    // Of the 36 characters kept, 18 come from each end; with the three dots the result is 39 long.
    // A name of up to 39 characters is left whole.
    const size_t keep = kTitleNameSize - 4;
    text = text.substr(0, keep / 2) + "..." + text.substr(text.size() - (keep - keep / 2));
  }
  return text;
}

}  // namespace

int32_t RegisterMovieHostTypes(FileSpec* moduleSpec, XmoEntry entry) {
  uint8_t version[kXmoVersionRecordSize] = {};
  if (entry(nullptr, kXmoOpVersion, reinterpret_cast<uintptr_t>(version)) != 0) return 0;
  uint16_t v = 0, count = 0;
  std::memcpy(&v, version, 2);
  std::memcpy(&count, version + 2, 2);
  // A module of another version is skipped with result 0, so the folder scan goes on to the next
  // one.
  if (v != kMovieHostVersion) return 0;
  if (!g_table) g_table = new std::vector<MovieHostRecord>();
  // Types are numbered from 1 and added from the last down: a count of 3 stores 3, 2, 1.
  // FindHostForFile takes the first match, so a module's higher-numbered types are tried first. A
  // count of 0 adds nothing.
  for (uint16_t index = count; index >= 1; --index) {
    uint8_t type[kXmoTypeRecordSize] = {};
    std::memcpy(type, &index, 2);
    if (entry(nullptr, kXmoOpTypeName, reinterpret_cast<uintptr_t>(type)) != 0) return -1;
    uint8_t file[kXmoFileTypeRecordSize] = {};
    // This request's record carries no type number, so it must directly follow the type-name
    // request for the same type.
    if (entry(nullptr, kXmoOpFileType, reinterpret_cast<uintptr_t>(file)) != 0) return -1;
    MovieHostRecord record;
    // Each record gets its own copy of the spec, since the scan reuses and frees the one passed in
    // and FreeMovieHostTable frees one per record.
    record.spec = moduleSpec ? FileSpecDup(moduleSpec) : nullptr;
    if (moduleSpec && !record.spec) return -1;
    TakeField(record.typeName, type + 2, kMovieHostNameSize);
    record.typeIndex = index;
    std::memcpy(&record.typeValue, type + 24, 4);
    TakeField(record.fileType, file + 4, kMovieHostFileTypeSize);
    DllRefInit(&record.module);
    g_table->push_back(record);
  }
  return 0;
}

// An existing table, even an empty one, counts as scanned; the folder is read again only after
// FreeMovieHostTable.
int32_t EnsureMovieHosts() {
  if (g_table) return 1;
  g_table = new std::vector<MovieHostRecord>();
  return ScanMovieHostFolder() == 0 ? 1 : 0;
}

int32_t MovieHostCount() { return g_table ? static_cast<int32_t>(g_table->size()) : 0; }

// The pointer leads into the vector's storage and is good until the table grows or is freed.
MovieHostRecord* MovieHostAt(int32_t index) {
  if (!g_table || index < 0 || index >= MovieHostCount()) return nullptr;
  return &(*g_table)[static_cast<size_t>(index)];
}

// Releases entries whatever their use count, so instances should be unbound before this; their
// copies of the entry are not cleared here.
void FreeMovieHostTable() {
  if (!g_table) return;
  for (MovieHostRecord& r : *g_table) {
    if (r.entry) DllProcRelease(r.entry);
    if (r.spec) FileSpecFree(r.spec);
  }
  delete g_table;
  g_table = nullptr;
}

int32_t BuildMovieFileFilter(char* buffer, int32_t size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  if (!EnsureMovieHosts()) return 0;
  int32_t used = 0;
  for (const MovieHostRecord& r : *g_table) {
    const auto n = static_cast<int32_t>(std::strlen(r.fileType));
    // A text must end in '|' to keep the joined filter in step, and must fit with its terminator:
    // with 10 bytes left, 9 characters fit and 10 are skipped. Later, shorter texts may still be
    // added.
    if (n == 0 || r.fileType[n - 1] != '|' || n >= size - used) continue;
    std::memcpy(buffer + used, r.fileType, static_cast<size_t>(n) + 1);
    used += n;
  }
  return used > 0;
}

int32_t GetMovieIconFileText(uint32_t icon, FileSpec* spec) {
  IconFileSpec named;
  if (IconFileSpecInit(&named, icon, kMovieFileProperty) != 0) return 0;
  FileSpec* file = IconFileSpecToFileSpec(&named, 0);
  IconFileSpecFree(&named);
  if (!file) return 0;
  const int32_t copied = FileSpecCopy(spec, file) == 0;
  FileSpecFree(file);
  return copied;
}

// Returns 1 when the file was resolved without asking, 2 when the user chose one, and 0 when there
// is none. The spec is overwritten in place with the file found.
int32_t LocateMovieFile(FileSpec* spec) {
  FileSpec* found = nullptr;
  if (Shell().ResolveFileSpec && Shell().ResolveFileSpec(spec, &found)) {
    if (found) {
      FileSpecCopy(spec, found);
      FileSpecFree(found);
    }
    return 1;
  }
  if (!Shell().ChooseFile) return 0;
  char filter[kMovieFilterSize] = {};
  BuildMovieFileFilter(filter, sizeof filter);
  const std::string all = ResString(kAllFilesFilterString);
  const size_t used = std::strlen(filter);
  // The "all files" text is added whole or not at all, so the filter is not cut in the middle of a
  // pattern.
  if (used + all.size() < sizeof filter) std::memcpy(filter + used, all.c_str(), all.size() + 1);
  FileDialogRequest request;
  request.titleIndex = kWhereIsMovieTitle;
  request.filters = filter;
  request.folderKind = kMovieFolderKind;
  const std::string title = TitleName(spec);
  if (Shell().ChooseFile(&request, title.c_str()) != 1 || !request.chosen) return 0;
  FileSpecCopy(spec, request.chosen);
  FileSpecFree(request.chosen);
  return 2;
}

int32_t FindHostForFile(HostedMovieInstance* instance, FileSpec* spec) {
  if (!g_table || !spec) return 0;
  if (FileSpecSameExtension(spec, nullptr)) return 0;
  for (size_t i = 0; i < g_table->size(); ++i) {
    MovieHostRecord& r = (*g_table)[i];
    if (!r.typeName[0] || r.moduleName[0]) continue;
    if (MediaFilterMatches(spec, r.fileType) != 0) continue;
    // Set before binding because UnbindMovieHost finds the record through this index. The first
    // matching type decides; if its module cannot be bound, no other is tried.
    instance->host = static_cast<uint32_t>(i);
    return BindMovieHost(instance, &r);
  }
  return 0;
}

// The first use loads the module and binds its entry; later ones share that entry and raise the
// count. Two bound instances give a count of 2, and the entry is released when the second is
// unbound. The caller sets the instance's host index.
int32_t BindMovieHost(HostedMovieInstance* instance, MovieHostRecord* host) {
  if (!instance || !host || host->moduleName[0]) return 0;
  if (host->useCount && host->entry) {
    instance->entry = host->entry;
    ++host->useCount;
    return 1;
  }
  if (!host->spec || DllRefLoad(&host->module, host->spec) != 0) return 0;
  DllBoundEntry* entry = DllRefBindProc(&host->module, kXmoEntryName);
  if (!entry) {
    DllRefUnload(&host->module);
    return 0;
  }
  host->entry = entry;
  host->useCount = 1;
  instance->entry = entry;
  return 1;
}

void UnbindMovieHost(HostedMovieInstance* instance) {
  if (!instance) return;
  MovieHostRecord* host = MovieHostAt(static_cast<int32_t>(instance->host));
  // An instance that is not bound to this record's entry is left alone, so unbinding twice does
  // not lower the count twice.
  if (!host || !instance->entry || instance->entry != host->entry) return;
  if (--host->useCount == 0) {
    DllProcRelease(host->entry);
    host->entry = nullptr;
  }
  instance->entry = nullptr;
}

int16_t CallMovieHost(HostedMovieInstance* instance, uint32_t operation, uintptr_t parameter) {
  if (!instance || !instance->entry) return -1;
  auto entry = reinterpret_cast<XmoEntry>(DllProcPointer(instance->entry));
  return entry ? entry(instance->data, operation, parameter) : -1;
}
