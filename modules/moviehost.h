// Movie-host modules: libraries named "*.xmo" in the program folder (and one fixed module in its Quillmar
// sub-folder) that export "xmo_entry" and host one or more movie types, each with an Open-dialog filter part.
// The table of movie types is built on first need by asking each module operations 1 to 3; a movie file is
// given the first type whose filter names its extension, and that type's module is loaded while movies use
// it. Modules load only through the module layer, so only from module folders.
//
// The texts a module writes into its answers are taken only within their fields and always terminated.
#pragma once
#include <cstdint>

#include "base/dll_w.h"

struct FileSpec;

// "xmo_entry" (instance data or null, operation, parameter): 0 for success. A record parameter is passed as
// its address, a single value as the parameter itself.
extern "C" using XmoEntry = int16_t (*)(void* instance, uint32_t operation, uintptr_t parameter);
constexpr const char* kXmoEntryName = "xmo_entry";
constexpr uint16_t kMovieHostVersion = 3;
constexpr int32_t kMovieHostNameSize = 22;
constexpr int32_t kMovieHostFileTypeSize = 80;
constexpr uint32_t kMovieHostFolderString = 8240;
constexpr uint32_t kMovieHostFixedModuleString = 8241;
constexpr uint32_t kAllFilesFilterString = 6766;
constexpr int32_t kMovieFilterSize = 400;

// Registration records (operations 1 to 3) as the module fills them.
constexpr uint32_t kXmoOpVersion = 1;    // {u16 version, u16 number of types}
constexpr uint32_t kXmoOpTypeName = 2;   // {u16 type index (in), 22-byte name at 2, u32 type value at 24}
constexpr uint32_t kXmoOpFileType = 3;   // {u32, 80-byte file-type text at 4}
constexpr int32_t kXmoVersionRecordSize = 4;
constexpr int32_t kXmoTypeRecordSize = 28;
constexpr int32_t kXmoFileTypeRecordSize = 84;

struct MovieHostRecord {
  FileSpec* spec = nullptr;  // the module's file (the record's own copy)
  char moduleName[kMovieHostNameSize] = {};  // always empty for scanned modules; a named record is never bound
  char typeName[kMovieHostNameSize] = {};
  uint16_t typeIndex = 0;
  uint32_t typeValue = 0;
  char fileType[kMovieHostFileTypeSize] = {};
  uint32_t useCount = 0;
  DllBoundEntry* entry = nullptr;  // while the module is loaded for a movie
  DllRef module;
};

// A movie's instance: its host's index in the table, the host's bound entry, and the host's own 10 bytes.
struct HostedMovieInstance {
  uint32_t host = 0;
  DllBoundEntry* entry = nullptr;
  uint8_t data[10] = {};
};

// The registration of one module's types from its answers (the pure part of the scan, also the fuzz target's):
// version 3 or nothing; each type from the number of types down to 1. -1 when the entry reports an error.
int32_t RegisterMovieHostTypes(FileSpec* moduleSpec, XmoEntry entry);

// 1 when the table exists (or was built without a module's error), 0 when a module reported an error.
int32_t EnsureMovieHosts();
int32_t MovieHostCount();                    // records in the table (0 without one)
MovieHostRecord* MovieHostAt(int32_t index);  // null past the end
void FreeMovieHostTable();

int32_t BuildMovieFileFilter(char* buffer, int32_t size);
int32_t GetMovieIconFileText(uint32_t icon, FileSpec* spec);
// 1 found as the file spec names it or through the search paths, 2 chosen in the Open dialog, 0 cancelled.
int32_t LocateMovieFile(FileSpec* spec);
int32_t FindHostForFile(HostedMovieInstance* instance, FileSpec* spec);
int32_t BindMovieHost(HostedMovieInstance* instance, MovieHostRecord* host);
void UnbindMovieHost(HostedMovieInstance* instance);
// Calls the instance's host entry with the instance's data; -1 without an entry.
int16_t CallMovieHost(HostedMovieInstance* instance, uint32_t operation, uintptr_t parameter);
