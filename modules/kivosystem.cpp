// The Kivo system's start and stop, its folders and cache path, the modules' run hooks, asset types.
#include "modules/kivosystem.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/fspglue.h"
#include "base/filedisk_w.h"
#include "base/inetitc.h"
#include "base/messag_w.h"
#include "base/str.h"
#include "display/services.h"
#include "engine/services.h"
#include "expr/symdict.h"
#include "modules/assetcb.h"
#include "modules/fsplist.h"
#include "modules/hostclass.h"
#include "modules/iconasset.h"
#include "modules/iconfsp.h"
#include "modules/kivotrans.h"
#include "modules/kivoviewer.h"
#include "modules/mediaobject.h"
#include "modules/soundmedia.h"
#include "modules/hostnotify.h"
#include "modules/hostservices.h"
#include "modules/eventsender.h"
#include "modules/kivoevent.h"
#include "modules/netfetch.h"
#include "modules/scriptcall.h"
#include "modules/services.h"
#include "platform/vinstall.h"
#include "shell/services.h"

// Brings the Kivo library up and down and answers what other code asks about it: where its folders
// are, which asset types its registrations offer, and whether a piece is open. Start-up builds the
// library and keeps its registry in g_system. One walk over the registrations in the program
// folder then serves both the modules' start and stop hooks and the collecting of asset types.
// That walk finds nothing until the registry is set, so the library has to exist before asset
// types are registered, and the stop hooks have to run before the registry is released.
// InstallKivoServices puts these operations into the Modules() table, through which the rest of
// the program calls them.
int32_t LoadResString(char* buffer, int32_t size, int32_t group, int32_t index);

namespace {

KivoSystemRecord g_system;
int32_t g_piece_open = 0;

constexpr const char* kKivoFolderName = "\\KIVOS\\";      // string 7867
constexpr const char* kKivoCacheName = "\\Run32Z7.mch";   // string 7868
constexpr const char* kFlagStart = "_rt_WasInterrogated";
constexpr const char* kFlagStop = "_rt_WasTerminated";

// The spec is handed over by ProgramFolderSpec and freed here once its folder text has been copied
// out.
int32_t DefaultProgramFolder(char* buffer, int32_t size) {
  FileSpec* spec = nullptr;
  if (ProgramFolderSpec(&spec) != 0 || !spec) return -1;
  const int32_t r = FileSpecGetFolder(spec, buffer, size);
  FileSpecFree(spec);
  return r;
}
int32_t DefaultCacheSetting(char* buffer, int32_t size) {
  return Shell().ProfileGetString(buffer, size, "Directory", "QELCacheFiles", "");
}
// Success also requires a non-empty path, so a folder lookup that gives back an empty string
// counts as a failure and GetKivoCacheFolder moves on to the Windows folder.
int32_t DefaultAppData(char* buffer, int32_t size) {
  FileSpec* spec = NewFileSpec();
  if (!spec) return -1;
  int32_t r = Shell().SpecSetAppDataFolder(spec, 1);
  if (r == 0) r = FileSpecGetFolder(spec, buffer, size);
  FileSpecFree(spec);
  return r == 0 && buffer[0] ? 0 : -1;
}
int32_t DefaultWindows(char* buffer, int32_t size) {
  return plat::GetWindowsDirectoryA(buffer, static_cast<plat::UINT>(size)) ? 0 : -1;
}
void DefaultAlert(int32_t message) { ShowAlert(kKivoLoadAlert, message); }

KivoFolderIo DefaultFolderIo() {
  return KivoFolderIo{DefaultProgramFolder, ChannelTrustMode, DefaultCacheSetting, DefaultAppData, DefaultWindows,
                      DefaultAlert};
}
// Path building and alerts go through this table and not straight to the Default functions, so a
// caller can replace single entries through KivoFolderCalls and put them all back with
// ResetKivoFolderCalls.
KivoFolderIo g_folder_io = DefaultFolderIo();

// Drops one trailing backslash, never the second byte of a double-byte character.
void DropTrailingBackslash(char* text) {
  const size_t n = std::strlen(text);
  if (n == 0) return;
  // Stepping back one character from the end lands on the last byte only if that character is a
  // single byte. In a double-byte code page a trail byte can equal the backslash code; the step
  // then lands two bytes back, the comparison fails and the text is left whole.
  const char* last = PlatformPrevChar(text, text + n);
  if (last == text + n - 1 && *last == '\\') text[n - 1] = '\0';
}

struct RunFlagWalk {
  int32_t start;
};

// Runs one module's hook at most once per phase. The flag in the registration dictionary records
// that the hook has run, and a registration that already carries it is skipped. It is written only
// after an instance was made and called, so a class that could not be created stays unflagged and
// is tried again on the next walk. Failures still return kQelOk and are not reported to the walk.
QelResult RunFlagStep(QelDict*, const char*, uint32_t, uint32_t, uint32_t, QelDict*, QelDict* registration,
                      const QelGuid* class_id, const QelGuid* iid, void* context) {
  const bool start = static_cast<RunFlagWalk*>(context)->start != 0;
  if (!GuidEqual(iid, start ? &qelid::kStartupHook : &qelid::kShutdownHook)) return kQelOk;
  const char* key = start ? kFlagStart : kFlagStop;
  uint8_t done = 0;
  if (QelDictGet(registration, kDictTypeBool, &done, 1, key) == kQelOk && done) return kQelOk;
  void* hook = nullptr;
  if (QelCreateInstance(g_system.library, class_id, iid, &hook) != kQelOk || !hook) return kQelOk;
  QelCall(hook, 3);
  QelRelease(hook);
  const uint8_t one = 1;
  QelDictPut(registration, kDictTypeBool, &one, 1, key);
  return kQelOk;
}

// ---- Asset types.
std::vector<KivoAssetType>* g_asset_types = nullptr;

// Takes only registrations of the asset interface whose actorType is present and equal to 1. A
// non-null context stands for the mark: the type is added with mark 1 and its Kivo is marked as
// always registered. The result of AddAssetType is dropped, so a type that could not be added is
// simply absent from the list.
QelResult AddAssetTypeStep(QelDict* file, const char*, uint32_t, uint32_t, uint32_t, QelDict* kivo,
                           QelDict* registration, const QelGuid*, const QelGuid* iid, void* context) {
  if (!GuidEqual(iid, &qelid::kAsset)) return kQelOk;
  int32_t actor = 0;
  if (QelDictGet(registration, kDictTypeInt32, &actor, 4, "actorType") != kQelOk || actor != 1) return kQelOk;
  AddAssetType(registration, file, actor, context ? 1 : 0);
  if (context && g_system.registry) MarkAlwaysRegister(g_system.registry, kivo);
  return kQelOk;
}

}  // namespace

KivoSystemRecord& KivoSystem() { return g_system; }
QelLibrary* QelLibraryObject() { return g_system.library; }
KivoRegistry* QelRegistry() { return g_system.registry; }
KivoFolderIo& KivoFolderCalls() { return g_folder_io; }
void ResetKivoFolderCalls() { g_folder_io = DefaultFolderIo(); }

// Tries the profile setting, then the application data folder, then the Windows folder; the first
// that gives text wins. Returns 0 with a path, or -1.
int32_t GetKivoCacheFolder(char* buffer, int32_t size) {
  if (!buffer || size <= 0) return -1;
  buffer[0] = '\0';
  // The result is ignored and only the text counts, which is why the buffer is emptied beforehand:
  // a setting that writes nothing then reads as unset.
  g_folder_io.CacheSetting(buffer, size);
  if (buffer[0]) return 0;
  if (g_folder_io.AppDataFolder(buffer, size) == 0 && buffer[0]) return 0;
  buffer[0] = '\0';
  return g_folder_io.WindowsFolder(buffer, size) == 0 && buffer[0] ? 0 : -1;
}

// The buffer must hold kKivoPathSize bytes, as no size is passed, and it is written only on
// success. Modes other than the program folder and the cache file give an error, and so does the
// cache file when the trust mode is 1.
QelResult BuildKivoFolderPath(char* buffer, int32_t mode) {
  char folder[kKivoPathSize + 1] = {};
  int32_t r = 0;
  switch (mode) {
    case kKivoFolderProgram:
      r = g_folder_io.ProgramFolder(folder, kKivoPathSize);
      break;
    case kKivoFolderShared:
      return kQelNotAvailable;
    case kKivoCacheFile:
      if (g_folder_io.TrustMode() == 1) return kQelNotAvailable;
      r = GetKivoCacheFolder(folder, kKivoPathSize);
      break;
    default:
      return 0xFFFFFFFF;
  }
  if (r != 0) return static_cast<QelResult>(r);
  // The built-in suffixes begin with a backslash, so the folder must not end in one. Both
  // "C:\Windows" and "C:\Windows\" then give "C:\Windows\Run32Z7.mch".
  DropTrailingBackslash(folder);
  char suffix[32];
  if (LoadResString(suffix, sizeof suffix, mode == kKivoFolderProgram ? 7867 : 7868, 0) <= 0)
    StrCopyN(suffix, mode == kKivoFolderProgram ? kKivoFolderName : kKivoCacheName, sizeof suffix);
  // The sum leaves out the terminator, so a total equal to kKivoPathSize is already one byte too
  // long and is refused; a path is never cut short.
  if (std::strlen(folder) + std::strlen(suffix) >= kKivoPathSize) return kQelBadArgument;
  std::strcat(folder, suffix);
  StrCopyN(buffer, folder, kKivoPathSize);
  return kQelOk;
}

QelResult AddKivoFolders() {
  char path[kKivoPathSize];
  if (QelResult r = BuildKivoFolderPath(path, kKivoFolderProgram)) return r;
  return AddKivoFolder(g_system.library, path, 5);
}

// Only the lowest bit of folders matters: 3 walks the program folder, 2 walks nothing. A missing
// registry or path also returns kQelOk, so success does not prove that the step was called.
QelResult EnumKivoRegistrations(KivoFolderRegistrationStep step, void* context, uint32_t folders) {
  if (!(folders & 1) || !g_system.registry) return kQelOk;
  char path[kKivoPathSize];
  if (BuildKivoFolderPath(path, kKivoFolderProgram) != kQelOk) return kQelOk;
  EnumFolderRegistrations(g_system.registry, path, 5, step, context);
  return kQelOk;
}

QelResult WriteKivoRunFlags(uint32_t folders, int32_t start) {
  RunFlagWalk walk{start};
  return EnumKivoRegistrations(RunFlagStep, &walk, folders);
}

// Once the buffer is usable, each failure leaves it as an empty string, so a caller may read it
// without checking the result.
QelResult GetKivoModuleInfo(QelDict* file, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return kQelBadArgument;
  buffer[0] = '\0';
  if (!g_system.registry || !file) return kQelNoObject;
  const QelResult r = GetKivoFilePath(g_system.registry, file, buffer, size);
  if (r != kQelOk) buffer[0] = '\0';
  return r;
}

// The record must be g_system, because AddKivoFolders and the hook walk read g_system and not the
// argument. A failed build can leave a library in the record, which CloseQelLibrary frees.
QelResult CreateQelLibrary(KivoSystemRecord* record) {
  char cache[kKivoPathSize];
  // Having no cache path is not an error: the library is then created with a null cache name.
  const bool have_cache = BuildKivoFolderPath(cache, kKivoCacheFile) == kQelOk;
  QelResult r = NewQelLibrary(nullptr, have_cache ? cache : nullptr, &kClsidQelHostServices, kLibraryNoProgress,
                              &record->library);
  if (r == kQelOk) {
    r = BeginKivoRegistration(record->library);
    if (r == kQelOk) r = AddQelHostModule(record->library);
    if (r == kQelOk) r = AddKivoFolders();
  }
  QelResult closing = kQelOk;
  if (record->library) {
    // Registration is closed even when an earlier step failed. A failure here raises alert 2 but
    // does not change the returned result.
    closing = FinishKivoRegistration(record->library, nullptr, nullptr);
    record->registry = GetKivoRegistry(record->library);
  }
  if (r == kQelOk) {
    if (!record->registry) {
      r = kQelNoObject;
    } else {
      // Must follow the assignment of record->registry, since the walk returns at once without a
      // registry. run_flags then tells CloseQelLibrary that the stop hooks are due.
      WriteKivoRunFlags(3, 1);
      record->run_flags = 1;
      // Duplicate modules raise alert 1, yet start-up goes on and still succeeds.
      if (QelLibraryDuplicates(record->library) == kQelDuplicateModules) g_folder_io.Alert(1);
    }
  }
  if (r != kQelOk || closing != kQelOk) g_folder_io.Alert(2);
  return r;
}

// Stop hooks come first because they need both the registry to walk and the library to create
// instances. The fields are cleared on the way, so a second call does nothing.
void CloseQelLibrary(KivoSystemRecord* record) {
  if (record->run_flags) {
    WriteKivoRunFlags(3, 0);
    record->run_flags = 0;
  }
  if (record->registry) {
    KivoRegistryRelease(record->registry);
    record->registry = nullptr;
  }
  if (record->library) FreeQelLibrary(&record->library);
  record->library = nullptr;
}

// The first failure is returned at once, and this function undoes nothing that was already
// started. AssetTypesInit has to precede RegisterAssetTypes: without the list each add fails, and
// the walk does not report it.
QelResult QelStartup() {
  if (QelResult r = NotificationListCreate()) return r;
  if (QelResult r = CreateQelLibrary(&g_system)) return r;
  if (QelResult r = AssetTypesInit()) return r;
  if (QelResult r = RegisterAssetTypes()) return r;
  if (QelResult r = AssetCacheInit()) return r;
  if (QelResult r = static_cast<QelResult>(Display().StartTransitionRegistry())) return r;
  if (QelResult r = ScriptKivoStartup()) return r;
  return StartKivoViewer();
}

// The asset types give back their dictionary references while the library still exists.
// Notification clients are released before the library closes, but the list itself is freed only
// after the stop hooks have run.
void QelShutdown() {
  StopKivoViewer();
  ScriptKivoShutdown();
  Display().StopTransitionRegistry();
  AssetTypesFree();
  NotificationListReleaseClients();
  CloseQelLibrary(&g_system);
  NotificationListFree();
}

// ---- Asset types.

QelResult AssetTypesInit() {
  if (!g_asset_types) g_asset_types = new (std::nothrow) std::vector<KivoAssetType>();
  return g_asset_types ? kQelOk : kQelOutOfMemory;
}

QelResult RegisterAssetTypes() { return EnumKivoRegistrations(AddAssetTypeStep, nullptr, 3); }

// Keeps the list sorted by symbol number, which the binary searches here and in FindAssetType
// depend on. With symbols 5 and 9 present, 7 goes in before 9, while a second 9 returns kQelOk and
// takes no references.
QelResult AddAssetType(QelDict* registration, QelDict* file, int32_t actor_type, int32_t mark) {
  if (!g_asset_types) return kQelNoObject;
  char name[32];
  if (QelResult r = QelDictGet(registration, kDictTypeText, name, sizeof name, "symbolString")) return r;
  name[sizeof name - 1] = '\0';
  const uint32_t symbol = InternSymbol(name, 0);
  if (!symbol) return kQelOutOfMemory;
  auto at = std::lower_bound(g_asset_types->begin(), g_asset_types->end(), symbol,
                             [](const KivoAssetType& e, uint32_t s) { return e.symbol < s; });
  if (at != g_asset_types->end() && at->symbol == symbol) return kQelOk;  // the first one walked keeps it
  try {
    g_asset_types->insert(at, KivoAssetType{symbol, registration, file, mark ? 1u : 0u, actor_type});
  } catch (...) {
    return kQelOutOfMemory;
  }
  // References are taken only after the insert succeeded, so the earlier returns have nothing to
  // release. AssetTypesFree gives them back.
  QelDictAddRef(registration);
  if (file) QelDictAddRef(file);
  return kQelOk;
}

// The copy carries no references of its own: its dictionary pointers are held by the list, and a
// caller that keeps them past AssetTypesFree must add its own.
int32_t FindAssetType(uint32_t symbol, KivoAssetType* out) {
  if (!g_asset_types) return 0;
  auto at = std::lower_bound(g_asset_types->begin(), g_asset_types->end(), symbol,
                             [](const KivoAssetType& e, uint32_t s) { return e.symbol < s; });
  if (at == g_asset_types->end() || at->symbol != symbol) return 0;
  if (out) *out = *at;
  return 1;
}

int32_t FindIconAssetType(uint32_t symbol, KivoAssetType* out) {
  // Looking up into a local entry keeps out untouched when the symbol exists but its actor type is
  // not 1.
  KivoAssetType e{};
  if (!FindAssetType(symbol, &e) || e.actor_type != 1) return 0;
  if (out) *out = e;
  return 1;
}

int32_t AssetTypeCount() { return g_asset_types ? static_cast<int32_t>(g_asset_types->size()) : 0; }

// The index counts from 1: index 1 reads element 0, and with three types both 0 and 4 are refused.
QelResult AssetTypeGetAt(int32_t index, KivoAssetType* out) {
  if (index < 1 || index > AssetTypeCount() || !out) return kQelBadArgument;
  *out = (*g_asset_types)[static_cast<size_t>(index - 1)];
  return kQelOk;
}

void AssetTypesFree() {
  if (!g_asset_types) return;
  while (!g_asset_types->empty()) {
    // The entry leaves the list before its dictionaries are released, so the list never holds an
    // entry whose references are already gone.
    KivoAssetType e = g_asset_types->back();
    g_asset_types->pop_back();
    QelDictRelease(e.registration);
    if (e.file) QelDictRelease(e.file);
  }
  delete g_asset_types;
  g_asset_types = nullptr;
}

// ---- Modules() entries.

void InstallKivoServices() {
  InstallQelValueServices();
  InstallFileSpecLists();
  InstallIconFileSpecs();
  InstallIconAssets();
  InstallAssetCallbacks();
  InstallScriptKivoServices();
  InstallKivoEventServices();
  InstallEventSenderServices();
  InstallNetStreamClass();
  InstallMediaObjects();
  InstallSoundMediaLinks();
  InstallNetFetch();
  InstallKivoTransitionServices();
  ModulesServices& m = Modules();
  m.QelStartup = [] { return static_cast<ModuleResult>(QelStartup()); };
  m.QelShutdown = [] { QelShutdown(); };
  // The library is read from g_system at each call, so the entry can be installed before start-up
  // and gives null until a library exists.
  m.QelLibrary = []() -> void* { return g_system.library; };
  m.QelCreateInstance = [](void* library, const QelGuid* class_id, const QelGuid* iid,
                           QelInterfaceObject** out) -> ModuleResult {
    if (!out) return kQelBadArgument;
    *out = nullptr;
    // The output is already null here, so a call made without a library leaves a null object
    // beside the error.
    if (!library) return kQelClassNotRegistered;
    void* made = nullptr;
    QelResult r = QelCreateInstance(static_cast<QelLibrary*>(library), class_id, iid, &made);
    *out = static_cast<QelInterfaceObject*>(made);
    return r;
  };
  m.RegisterHostClasses = []() -> ModuleResult { return kQelOk; };  // the host module joins at start-up
  m.GetKivoModuleInfo = [](void* file, char* buffer, int32_t size) -> int32_t {
    return static_cast<int32_t>(GetKivoModuleInfo(static_cast<QelDict*>(file), buffer, size));
  };
  // Both conditions are needed: the flag alone does not count as open while the engine has no
  // current piece file.
  m.IsPieceOpen = []() -> int32_t { return g_piece_open && Engine().CurrentPieceFile != 0 ? 1 : 0; };
  m.SetPieceOpen = [](int32_t flag) { g_piece_open = flag ? 1 : 0; };
  m.SendKivoNotification = [](int32_t notification, uint32_t) {
    if (const QelGuid* id = NotificationIdOf(notification)) SendKivoNotification(id);
  };
  m.SendKivoIdleNotification = [](int32_t flag) -> uint32_t { return KivoIdleWaitTime(flag); };
  m.KivoIdleClientCount = []() -> int32_t { return NotificationClientCount(kNotifyKindIdleTick); };
  m.KivoNotificationClientCount = [](int32_t notification) -> int32_t {
    const int kind = NotificationKindOfNumber(notification);
    // A negative kind means that the number maps to no notification, and it is reported as having
    // no clients.
    return kind < 0 ? 0 : NotificationClientCount(kind);
  };
}
