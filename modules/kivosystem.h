// Starting and stopping the Kivo system: the library with its cache file, the host module, the program's
// KIVOS folder, the modules' once-per-run start-up and shutdown calls, the asset-type registry, and the
// Modules() entries these fill.
#pragma once
#include <cstdint>

#include "modules/kivo_abi.h"
#include "modules/qellib.h"

struct FileSpec;

// The one system record.
struct KivoSystemRecord {
  QelLibrary* library = nullptr;
  KivoRegistry* registry = nullptr;  // one reference held
  uint32_t run_flags = 0;            // 1 once the start-up calls were made
};
KivoSystemRecord& KivoSystem();

QelResult QelStartup();
void QelShutdown();
QelLibrary* QelLibraryObject();
KivoRegistry* QelRegistry();
QelResult CreateQelLibrary(KivoSystemRecord* record);
void CloseQelLibrary(KivoSystemRecord* record);

// Folder modes of BuildKivoFolderPath.
constexpr int32_t kKivoFolderProgram = 0, kKivoFolderShared = 1, kKivoCacheFile = 2;
constexpr int32_t kKivoPathSize = 260;
QelResult BuildKivoFolderPath(char* buffer, int32_t mode);
int32_t GetKivoCacheFolder(char* buffer, int32_t size);
QelResult AddKivoFolders();
// Folder flags: 1 the program's Kivo folder, 2 the shared one (never there).
QelResult EnumKivoRegistrations(KivoFolderRegistrationStep step, void* context, uint32_t folders);
QelResult WriteKivoRunFlags(uint32_t folders, int32_t start);
// The text that describes the module behind a registration: the full path of its file (the file dictionary
// of the registration, as asset types keep it). The buffer starts cleared; no system or a file no folder
// holds: an error and the empty text.
QelResult GetKivoModuleInfo(QelDict* file, char* buffer, int32_t size);

// What the folder paths are made from (defaults: the program file's folder, the channel's trust mode, the
// settings file, the application-data and Windows folders); tests replace them.
struct KivoFolderIo {
  int32_t (*ProgramFolder)(char* buffer, int32_t size);  // 0 on success
  int32_t (*TrustMode)();                                 // 1: not trusting
  int32_t (*CacheSetting)(char* buffer, int32_t size);    // [Directory] QELCacheFiles, "" when unset
  int32_t (*AppDataFolder)(char* buffer, int32_t size);   // 0 on success
  int32_t (*WindowsFolder)(char* buffer, int32_t size);   // 0 on success
  void (*Alert)(int32_t message);                         // alert 23 with message 1 or 2
};
KivoFolderIo& KivoFolderCalls();
void ResetKivoFolderCalls();

// ---- The asset-type registry.
struct KivoAssetType {
  uint32_t symbol;
  QelDict* registration;  // one reference held
  QelDict* file;          // one reference held
  uint32_t mark;
  int32_t actor_type;
};
QelResult AssetTypesInit();
QelResult RegisterAssetTypes();
QelResult AddAssetType(QelDict* registration, QelDict* file, int32_t actor_type, int32_t mark);
int32_t FindAssetType(uint32_t symbol, KivoAssetType* out);
int32_t FindIconAssetType(uint32_t symbol, KivoAssetType* out);
int32_t AssetTypeCount();
QelResult AssetTypeGetAt(int32_t index, KivoAssetType* out);  // 1-based
void AssetTypesFree();

// Puts the module system's entries into Modules().
void InstallKivoServices();
