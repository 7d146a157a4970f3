// The Kivo library: the module manager that finds Kivo modules in folder trees, remembers their
// registrations in a registry of dictionaries (kept between runs in the cache file), builds the class
// table and creates objects by class id, loading a module only when one of its classes is first needed.
//
// Objects here follow the module interface (modules/kivo_abi.h): each begins with its table of operations,
// which modules call by slot; the library's own code calls the functions below directly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "modules/kivo_abi.h"
#include "modules/qeldict.h"
#include "modules/qelmem.h"
#include "platform/core.h"

struct QelLibrary;
struct KivoRegistry;
struct KivoModuleEntry;

// ---- The services object handed to every module object.
struct QelServicesObject {
  const QelProc* ops;
  QelLibrary* library;
  void* host;  // the instance of the host class, one reference held, or null
  int32_t refs;
  uint32_t host_word;
};

// ---- Module entries (one per module file, and the host's own).
struct KivoModuleFile {
  plat::HMODULE module;  // 0 while not loaded
  uint8_t active;
  char* path;  // follows the record in its block
};

struct KivoModuleEntry {
  const QelProc* ops;
  uint32_t host_word;
  QelLibrary* library;
  int32_t refs;
  KivoModuleEntry* next;
  KivoModuleFile* file;  // null for the host's entry
  DllGetClassObjectFn get_class_object;
  DllGetInterfaceFn get_interface;
  DllGetClassFormFn get_class_form;
  DllCanUnloadNowFn can_unload_now;
  DllGetClassInfoFn get_class_info;
  int32_t locks;
  QelDict* kivo;  // no reference held
  ClassInfoRecord* class_info;
  int32_t class_info_records;  // records before the null record
  uint32_t load_options;       // bit 0 bind at once, bit 1 never unload
};
constexpr uint32_t kLoadBindAtOnce = 1;
constexpr uint32_t kLoadNeverUnload = 2;

struct ClassNode {
  ClassNode* next;
  ClassInfoRecord* record;
  KivoModuleEntry* entry;  // no reference held
};
constexpr int kClassTableBuckets = 1021;
struct ClassTable {
  ClassNode** buckets;
};

// ---- The registry.
enum RegistryKey {
  kKeyDirSpec,
  kKeyFileDictList,
  kKeyFileName,
  kKeyDate,
  kKeyOsType,
  kKeyFileHasKivoEntriesAdded,
  kKeyKeepInCache,
  kKeyKivoDictList,
  kKeyCalledRegisterOnceThisRun,
  kKeyAlwaysCallRegister,
  kKeyKivoRef,
  kKeyNeedsRegistration,
  kKeyRegDictList,
  kKeyClassID,
  kKeyInterfaceID,
  kKeySavedInstance,
  kRegistryKeyCount,
};
extern const char* const kRegistryKeyNames[kRegistryKeyCount];
constexpr const char* kKeyKivoClassInfo = "KivoClassInfo";
constexpr const char* kKeyLoadControlOptions = "KivoLoadControlOptions";

struct KivoRegistry {
  const QelProc* ops;
  QelAllocator* allocator;
  QelServicesObject* services;  // no reference held
  QelSymbolTable* symbols;
  int32_t refs;
  QelList* root;
  // Upper-cased full path -> file dictionary; from the start of a pass to FinishRegistration and during
  // EnumFolderRegistrations.
  std::unordered_map<std::string, QelDict*>* path_index;
  const char* keys[kRegistryKeyCount];
};

// ---- The library.
constexpr uint32_t kLibraryNoProgress = 1;
constexpr uint32_t kLibraryNoCom = 2;

struct QelLibrary {
  QelAllocator* allocator;
  QelServicesObject* services;
  KivoRegistry* registry;
  const QelGuid* host_class;
  ClassTable* class_table;
  char* cache_path;
  QelSymbolTable* symbols;
  KivoModuleEntry* entries;
  uint32_t flags;
  void* progress;
  uint8_t registration_done;
  uint8_t cache_read;
  uint8_t pass_open;
  uint8_t duplicates;
  uint32_t com_initialised;
};

// Library (qellib_w.cpp).
QelResult NewQelLibrary(void* parent_allocator, const char* cache_path, const QelGuid* host_class, uint32_t flags,
                        QelLibrary** out);
QelResult BeginKivoRegistration(QelLibrary* lib);
QelResult AddHostModule(QelLibrary* lib, DllGetClassObjectFn get_class_object, DllGetInterfaceFn get_interface,
                        DllGetClassFormFn get_class_form, DllCanUnloadNowFn can_unload_now,
                        DllGetClassInfoFn get_class_info);
// A filter answering non-zero skips the file.
using KivoFileFilter = int32_t (*)(const char* path, uint32_t time_low, uint32_t time_high, void* context);
QelResult AddKivoFolder(QelLibrary* lib, const char* folder, int32_t depth);
QelResult AddKivoFolderFiltered(QelLibrary* lib, const char* folder, int32_t depth, KivoFileFilter filter,
                                void* context);
using KivoFinishCallback = QelResult (*)(QelDict* kivo, void* context);
QelResult FinishKivoRegistration(QelLibrary* lib, KivoFinishCallback callback, void* context);
KivoRegistry* GetKivoRegistry(QelLibrary* lib);
QelResult QelLibraryDuplicates(QelLibrary* lib);
void FreeQelLibrary(QelLibrary** lib);
QelServicesObject* NewQelServices(QelLibrary* lib);
void QelServicesSetHostObject(QelServicesObject* s, void* host);
uint32_t QelServicesRelease(QelServicesObject* s);

// Module entries, class table and creation (kivoentry_w.cpp).
QelResult NewModuleEntry(QelLibrary* lib, const char* path, int32_t index, KivoModuleEntry** out);
QelResult NewHostModuleEntry(QelLibrary* lib, DllGetClassObjectFn, DllGetInterfaceFn, DllGetClassFormFn,
                             DllCanUnloadNowFn, DllGetClassInfoFn, KivoModuleEntry** out);
uint32_t KivoEntryAddRef(KivoModuleEntry* e);
uint32_t KivoEntryRelease(KivoModuleEntry* e);
QelResult BindKivoEntryPoints(KivoModuleEntry* e);
QelResult KivoEntryIsBound(KivoModuleEntry* e);
QelResult KivoEntryCanUnloadNow(KivoModuleEntry* e);
QelResult KivoEntryGetClassInfo(KivoModuleEntry* e, QelDict* kivo, ClassInfoRecord** out);
QelResult KivoEntrySaveClassInfo(KivoModuleEntry* e, QelDict* kivo);
QelResult KivoEntrySetLoadOptions(KivoModuleEntry* e, uint32_t options);
QelResult KivoEntryLock(KivoModuleEntry* e);
QelResult KivoEntryUnlock(KivoModuleEntry* e);
// The count of records before the null record of a class-info table in a block of the given size; -1 when
// the block holds no null record.
int32_t ClassInfoRecordsWithin(const ClassInfoRecord* table, size_t bytes);
QelResult RegisterModuleClasses(QelLibrary* lib);
void FreeClassTable(QelLibrary* lib);
// Gives the duplicate flag.
bool ClassTableInsert(ClassTable* table, ClassNode* node, QelAllocator* a);
KivoModuleEntry* ClassTableFind(ClassTable* table, const QelGuid* class_id, const QelGuid* iid,
                                const ClassInfoRecord** record_class);
using ClassTableStep = QelResult (*)(const ClassInfoRecord* record, const QelGuid* iid, KivoModuleEntry* entry,
                                     void* context);
QelResult ClassTableEnum(ClassTable* table, ClassTableStep step, void* context);
QelResult QelCreateInstance(QelLibrary* lib, const QelGuid* class_id, const QelGuid* iid, void** out);
QelResult CreateFromModule(QelLibrary* lib, KivoModuleEntry* entry, const QelGuid* class_id, const QelGuid* iid,
                           void** out);
QelResult NewQelInstance(KivoModuleEntry* entry, uint32_t size, QelConstructor constructor,
                         QelDestructor destructor, const QelGuid* class_id, const QelGuid* iid, void* services,
                         QelAllocator* a, void** out);

// The registry (kivoreg_w.cpp).
KivoRegistry* NewKivoRegistry(QelAllocator* a, QelServicesObject* services, QelSymbolTable* symbols);
uint32_t KivoRegistryAddRef(KivoRegistry* r);
uint32_t KivoRegistryRelease(KivoRegistry* r);
void TakeTreeApart(KivoRegistry* r);
QelResult BuildPathIndex(KivoRegistry* r);
void FreePathIndex(KivoRegistry* r);
QelDict* FindFileByPath(KivoRegistry* r, const char* path);
QelResult RegisterFile(KivoRegistry* r, const char* path, uint32_t time_low, uint32_t time_high, uint32_t kind,
                       QelDict** out);
QelResult UnregisterFile(KivoRegistry* r, const char* path);
QelResult NewKivoEntry(KivoRegistry* r, QelDict* file, KivoModuleEntry* entry, QelDict** out);
QelResult FinishRegistration(KivoRegistry* r, QelLibrary* lib);
QelResult CallRegister(KivoRegistry* r, QelDict* kivo, const ClassInfoRecord* record);
QelResult ApplyLoadOptions(KivoRegistry* r);
void ForgetKivoEntries(KivoRegistry* r, QelDict* file);
QelResult BuildFilePath(KivoRegistry* r, QelDict* folder, QelDict* file, char* buffer, int32_t size);
QelResult GetKivoFilePath(KivoRegistry* r, QelDict* file, char* buffer, int32_t size);
QelResult MarkAlwaysRegister(KivoRegistry* r, QelDict* kivo);
QelResult AddRegistration(KivoRegistry* r, QelDict* kivo, const QelGuid* class_id, const QelGuid* iid,
                          QelDict** out);
QelResult GetRegisteredInstance(KivoRegistry* r, QelDict* registration, const QelGuid* iid, void** out);
QelResult CreateFromRegistration(KivoRegistry* r, QelDict* registration, const QelGuid* iid, void** out);
using KivoFolderRegistrationStep = QelResult (*)(QelDict* file, const char* path, uint32_t time_low,
                                                 uint32_t time_high, uint32_t kind, QelDict* kivo,
                                                 QelDict* registration, const QelGuid* class_id,
                                                 const QelGuid* iid, void* context);
QelResult EnumFolderRegistrations(KivoRegistry* r, const char* folder, int32_t depth,
                                  KivoFolderRegistrationStep step, void* context);
using KivoFileStep = QelResult (*)(QelDict* file, const char* path, uint32_t time_low, uint32_t time_high,
                                   uint32_t kind, void* context);
QelResult EnumKivoFiles(KivoRegistry* r, KivoFileStep step, void* context);
using KivoDictStep = QelResult (*)(QelDict* kivo, void* context);
QelResult EnumKivos(KivoRegistry* r, KivoDictStep step, void* context);
using KivoRegistrationStep = QelResult (*)(QelDict* registration, const QelGuid* class_id, const QelGuid* iid,
                                           void* context);
QelResult EnumRegistrations(KivoRegistry* r, KivoRegistrationStep step, void* context);
// The walk over a folder tree; kind is always 0.
using KivoScanStep = QelResult (*)(const char* path, uint32_t time_low, uint32_t time_high, uint32_t kind,
                                   void* context);
QelResult ScanKivoFolder(const char* folder, int32_t depth, KivoScanStep step, void* context);
// target: 260 bytes; cleared on failure.
QelResult ResolveShortcut(const char* path, char* target, int32_t* is_directory, uint64_t* write_time);
// Whether a path ends in ".K32" (the K in either case).
bool IsKivoModuleFileName(const char* path);

// Registry key access (absent, of another type or too large: zero bytes / an empty text).
const char* RegistryKeyOf(KivoRegistry* r, RegistryKey key);
bool RegistryGetBool(KivoRegistry* r, QelDict* d, RegistryKey key);
QelResult RegistrySetBool(KivoRegistry* r, QelDict* d, RegistryKey key, bool value);
void* RegistryGetObject(KivoRegistry* r, QelDict* d, RegistryKey key);
QelList* RegistryGetList(KivoRegistry* r, QelDict* d, RegistryKey key, bool make);
void RegistryGetText(KivoRegistry* r, QelDict* d, RegistryKey key, char* buffer, int32_t size);
bool RegistryGetGuid(KivoRegistry* r, QelDict* d, RegistryKey key, QelGuid* out);

// The cache file (kivocache_w.cpp).
constexpr const char kKivoCacheSignature[] = "QelCacheWin32_32";
constexpr int32_t kKivoCacheMaxNesting = 8;
QelResult ReadKivoCache(KivoRegistry* r, const char* path, QelSymbolTable* symbols);
QelResult WriteKivoCache(KivoRegistry* r, const char* path, QelSymbolTable* symbols);
// A cache read from bytes in memory (the same checks as from a file).
QelResult ReadKivoCacheBytes(KivoRegistry* r, const uint8_t* bytes, size_t length, QelSymbolTable* symbols);
