// The module registry: a tree of dictionaries (folder, file, Kivo, registration) over every file found in
// the Kivo folders, the path index that finds a file's dictionary during a registration pass, the folder
// scan with its shortcuts, and the steps of a pass that make module entries and ask modules to register.
#include <cstring>
#include <string>

#include "base/fs_w.h"
#include "modules/qellib.h"
#include "platform/fs.h"
#include "platform/text.h"

// Keeps the registry tree under one root list and carries a registration pass through it. A pass
// starts with BuildPathIndex, without which RegisterFile and UnregisterFile refuse to work.
// RegisterFile marks a file as kept; FinishRegistration then drops the index and the unmarked
// files, fills in missing module entries and decides which modules need registering, and
// CallRegister acts on that decision. Lists hold the references to the dictionaries, while the
// path index and a module entry's kivo pointer are plain pointers, so code that removes a
// dictionary has to clear those as well.
const char* const kRegistryKeyNames[kRegistryKeyCount] = {
    "DirSpec",      "_rt_FileDictList", "FileName",    "Date",         "OsType",
    "FileHasKivoEntriesAdded",         "_rt_KeepInCache", "_rt_KivoDictList",
    "_rt_CalledRegisterOnceThisRun",   "AlwaysCallRegister", "_rt_KivoRef",
    "_rt_NeedsRegistration",           "_rt_RegDictList", "ClassID", "InterfaceID", "_rt_SavedInstance",
};

namespace {

// Counts the terminating zero, so the longest path handled here has 259 characters.
constexpr int32_t kPathSize = 260;

QelResult RegistryQuery(KivoRegistry* r, const QelGuid* iid, void** out) {
  return QelQuerySelf(r, &kIidKivoRegistry, iid, out);
}
QelResult ReadCacheOp(KivoRegistry* r, const char* path, QelSymbolTable* s) { return ReadKivoCache(r, path, s); }
QelResult WriteCacheOp(KivoRegistry* r, const char* path, QelSymbolTable* s) { return WriteKivoCache(r, path, s); }

// The position in this table is the operation's slot number: the three IUnknown operations take 0
// to 2, EnumKivoFiles is 3 and CreateFromRegistration is 9. Moving or inserting a row changes what
// a call by slot reaches.
const QelProc kRegistryOps[] = {
    reinterpret_cast<QelProc>(&RegistryQuery),
    reinterpret_cast<QelProc>(&KivoRegistryAddRef),
    reinterpret_cast<QelProc>(&KivoRegistryRelease),
    reinterpret_cast<QelProc>(&EnumKivoFiles),
    reinterpret_cast<QelProc>(&EnumKivos),
    reinterpret_cast<QelProc>(&EnumRegistrations),
    reinterpret_cast<QelProc>(&MarkAlwaysRegister),
    reinterpret_cast<QelProc>(&AddRegistration),
    reinterpret_cast<QelProc>(&GetRegisteredInstance),
    reinterpret_cast<QelProc>(&CreateFromRegistration),
    reinterpret_cast<QelProc>(&EnumFolderRegistrations),
    reinterpret_cast<QelProc>(&GetKivoFilePath),
    reinterpret_cast<QelProc>(&ReadCacheOp),
    reinterpret_cast<QelProc>(&WriteCacheOp),
    reinterpret_cast<QelProc>(&BuildPathIndex),
    reinterpret_cast<QelProc>(&RegisterFile),
    reinterpret_cast<QelProc>(&UnregisterFile),
    reinterpret_cast<QelProc>(&NewKivoEntry),
    reinterpret_cast<QelProc>(&FinishRegistration),
    reinterpret_cast<QelProc>(&CallRegister),
    reinterpret_cast<QelProc>(&ApplyLoadOptions),
};

QelDictEntry* EntryOf(KivoRegistry* r, QelDict* d, RegistryKey key) { return QelDictFind(d, RegistryKeyOf(r, key)); }

// The upper-cased form a path takes in the index; empty when it is too long to be found.
std::string IndexKey(const char* path) {
  // The scan stops at kPathSize, so an unterminated or very long text is not read further. A path
  // of 259 characters gets a key, one of 260 gets the empty key, which callers treat as "not
  // indexed".
  size_t n = strnlen(path, kPathSize);
  if (n >= kPathSize) return {};
  std::string key(path, n);
  plat::CharUpperBuffA(key.data(), static_cast<plat::DWORD>(n));
  return key;
}

uint64_t StoredDate(KivoRegistry* r, QelDict* file) {
  uint8_t b[8] = {};
  // A missing date, or one of another type, reads as 0, so nearly any real file time counts as
  // newer in RegisterFile.
  if (QelDictGet(file, kDictTypeDate, b, 8, RegistryKeyOf(r, kKeyDate)) != kQelOk) return 0;
  uint64_t v = 0;
  // Rebuilds the number from the byte order StoreFileKeys writes, lowest byte first: 02 00 00 00
  // 01 00 00 00 gives high word 1 and low word 2.
  for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
  return v;
}

QelResult StoreFileKeys(KivoRegistry* r, QelDict* file, const char* path, uint32_t low, uint32_t high,
                        uint32_t kind) {
  // Only the part after the last backslash is stored, since the folder dictionary holds the rest.
  // A null path gives an empty name, which BuildFilePath later reports as a file without a path.
  const char* name = "";
  if (path) {
    const char* slash = std::strrchr(path, '\\');
    name = slash ? slash + 1 : path;
  }
  uint8_t date[8];
  for (int i = 0; i < 4; ++i) {
    date[i] = static_cast<uint8_t>(low >> (8 * i));
    date[4 + i] = static_cast<uint8_t>(high >> (8 * i));
  }
  if (QelResult e = QelDictPut(file, kDictTypeText, name, 0, RegistryKeyOf(r, kKeyFileName))) return e;
  if (QelResult e = QelDictPut(file, kDictTypeDate, date, 8, RegistryKeyOf(r, kKeyDate))) return e;
  return QelDictPut(file, kDictTypeInt32, &kind, 4, RegistryKeyOf(r, kKeyOsType));
}

// Pushes a new dictionary on a list kept under key (made when absent); the list holds the only reference.
QelResult PushNew(KivoRegistry* r, QelDict* parent, RegistryKey key, int32_t capacity, QelDict** out) {
  *out = nullptr;
  QelList* list = RegistryGetList(r, parent, key, true);
  if (!list) return kQelOutOfMemory;
  QelDict* d = NewQelDict(r->allocator, r->symbols, capacity);
  if (!d) return kQelOutOfMemory;
  QelListPush(list, d);
  // Gives up the creator's reference. The pointer handed out is borrowed and stays good only while
  // the dictionary is on the list.
  QelDictRelease(d);
  *out = d;
  return kQelOk;
}

KivoModuleEntry* EntryOfKivo(KivoRegistry* r, QelDict* kivo) {
  return static_cast<KivoModuleEntry*>(RegistryGetObject(r, kivo, kKeyKivoRef));
}

// A file has no link to its folder, so each folder's list is searched in turn; an answer of 0 from
// QelListIndexOf means found. The cost grows with the number of files in the tree.
QelDict* FolderOfFile(KivoRegistry* r, QelDict* file) {
  if (!r->root) return nullptr;
  for (QelDict* folder = r->root->head; folder; folder = folder->next) {
    QelList* files = RegistryGetList(r, folder, kKeyFileDictList, false);
    if (files && QelListIndexOf(files, file, nullptr) == 0) return folder;
  }
  return nullptr;
}

QelResult CreateThroughServices(KivoRegistry* r, const QelGuid* class_id, const QelGuid* iid, void** out) {
  return QelCreateInstance(r->services->library, class_id, iid, out);
}

}  // namespace

// ---- Keys.

const char* RegistryKeyOf(KivoRegistry* r, RegistryKey key) {
  // Interns a name on first use and keeps the pointer for later calls. The RegistryKey values
  // index both arrays, so the enumeration and kRegistryKeyNames must stay in the same order.
  if (!r->keys[key]) r->keys[key] = InternName(r->symbols, kRegistryKeyNames[key]);
  return r->keys[key];
}

// A flag that is absent or of another type reads as false. FinishRegistration depends on this for
// files and modules whose flags were never set.
bool RegistryGetBool(KivoRegistry* r, QelDict* d, RegistryKey key) {
  uint8_t b = 0;
  if (QelDictGet(d, kDictTypeBool, &b, 1, RegistryKeyOf(r, key)) != kQelOk) return false;
  return b != 0;
}

QelResult RegistrySetBool(KivoRegistry* r, QelDict* d, RegistryKey key, bool value) {
  uint8_t b = value ? 1 : 0;
  return QelDictPut(d, kDictTypeBool, &b, 1, RegistryKeyOf(r, key));
}

// The pointer is borrowed: no reference is added, so a caller must not release it or keep it past
// the dictionary's entry.
void* RegistryGetObject(KivoRegistry* r, QelDict* d, RegistryKey key) {
  QelDictEntry* e = EntryOf(r, d, key);
  return e && e->type == kDictTypeObject ? reinterpret_cast<void*>(e->value) : nullptr;
}

QelList* RegistryGetList(KivoRegistry* r, QelDict* d, RegistryKey key, bool make) {
  if (auto* l = static_cast<QelList*>(RegistryGetObject(r, d, key))) return l;
  if (!make) return nullptr;
  QelList* l = NewQelList(r->allocator);
  if (!l) return nullptr;
  // The new list is stored first and the local reference released after, so the dictionary's own
  // reference is what keeps the returned list alive. If storing fails, the release disposes of the
  // list and null is returned.
  QelResult e = QelDictPut(d, kDictTypeObject, &l, 0, RegistryKeyOf(r, key));
  QelListRelease(l);
  return e == kQelOk ? l : nullptr;
}

void RegistryGetText(KivoRegistry* r, QelDict* d, RegistryKey key, char* buffer, int32_t size) {
  // Folder paths are written as bytes and the other texts as text, and a read has to ask for the
  // type that was written.
  const uint8_t type = key == kKeyDirSpec ? kDictTypeBytes : kDictTypeText;
  std::memset(buffer, 0, static_cast<size_t>(size));
  // A failed read may have left part of a value behind, so the buffer is cleared again; callers
  // see an empty string as "no value". The last byte is then forced to zero, which ends a value
  // that filled the buffer.
  if (QelDictGet(d, type, buffer, size, RegistryKeyOf(r, key)) != kQelOk) std::memset(buffer, 0, static_cast<size_t>(size));
  buffer[size - 1] = '\0';
}

bool RegistryGetGuid(KivoRegistry* r, QelDict* d, RegistryKey key, QelGuid* out) {
  *out = QelGuid{};
  // On failure the output is zeroed again and false returned. Callers that ignore the result
  // therefore work with an all-zero id, not with leftovers.
  if (QelDictGet(d, kDictTypeGuid, out, 16, RegistryKeyOf(r, key)) == kQelOk) return true;
  *out = QelGuid{};
  return false;
}

// ---- The registry object.

KivoRegistry* NewKivoRegistry(QelAllocator* a, QelServicesObject* services, QelSymbolTable* symbols) {
  // The keys array and path_index are not set below, so they must arrive zeroed from QelAlloc:
  // RegistryKeyOf and FreePathIndex both read them before anything else writes them. The
  // allocator, services and symbols are kept without taking a reference and have to outlive the
  // registry.
  auto* r = static_cast<KivoRegistry*>(QelAlloc(a, sizeof(KivoRegistry)));
  if (!r) return nullptr;
  r->ops = kRegistryOps;
  r->allocator = a;
  r->services = services;
  r->symbols = symbols;
  r->refs = 1;
  r->root = NewQelList(a);
  if (!r->root) {
    QelFree(a, r);
    return nullptr;
  }
  return r;
}

uint32_t KivoRegistryAddRef(KivoRegistry* r) { return static_cast<uint32_t>(SaturatingIncrement(r->refs)); }

uint32_t KivoRegistryRelease(KivoRegistry* r) {
  // A count that has reached INT32_MAX no longer says how many holders there are, so it stays
  // there and the object is never freed.
  if (r->refs == INT32_MAX) return static_cast<uint32_t>(r->refs);
  if (--r->refs > 0) return static_cast<uint32_t>(r->refs);
  TakeTreeApart(r);
  FreePathIndex(r);
  // The operations table is swapped before the memory goes back, so the object no longer carries
  // the live table when it is freed.
  r->ops = kQelDeadTable;
  QelFree(r->allocator, r);
  return 0;
}

// Cuts the links between the objects before letting go of the root. Each file is emptied through
// ForgetKivoEntries first, because that needs the file lists which dropping the folder's objects
// then releases. Afterwards root is null, which the enumerations take as an empty tree.
void TakeTreeApart(KivoRegistry* r) {
  if (!r->root) return;
  for (QelDict* folder = r->root->head; folder; folder = folder->next) {
    if (QelList* files = RegistryGetList(r, folder, kKeyFileDictList, false)) {
      for (QelDict* file = files->head; file; file = file->next) ForgetKivoEntries(r, file);
    }
    QelDictDropType(folder, kDictTypeObject);
  }
  QelListClear(r->root);
  QelListRelease(r->root);
  r->root = nullptr;
}

// ---- Paths.

bool IsKivoModuleFileName(const char* path) {
  // Accepts a path ending in ".k32" or ".K32". The length test comes first because the suffix is
  // read backwards from the end.
  size_t n = std::strlen(path);
  return n >= 4 && path[n - 4] == '.' && (path[n - 3] == 'K' || path[n - 3] == 'k') && path[n - 2] == '3' &&
         path[n - 1] == '2';
}

QelResult BuildFilePath(KivoRegistry* r, QelDict* folder, QelDict* file, char* buffer, int32_t size) {
  char name[256];
  RegistryGetText(r, file, kKeyFileName, name, sizeof name);
  // A file without a name has no path; this happens for files registered with a null path and for
  // files just emptied by ForgetKivoEntries.
  if (!name[0]) return 0xFFFFFFFFu;
  char dir[kPathSize];
  RegistryGetText(r, folder, kKeyDirSpec, dir, sizeof dir);
  const size_t dn = std::strlen(dir), nn = std::strlen(name);
  // The folder text already ends in its backslash, so the extra 1 is for the terminating zero:
  // "C:\Mods\" (8) and "a.k32" (5) need a buffer of 14.
  if (static_cast<int64_t>(dn + 1 + nn) > size) return kQelWrongSize;
  std::memcpy(buffer, dir, dn);
  std::memcpy(buffer + dn, name, nn + 1);
  return kQelOk;
}

QelResult GetKivoFilePath(KivoRegistry* r, QelDict* file, char* buffer, int32_t size) {
  QelDict* folder = FolderOfFile(r, file);
  if (!folder) return kQelBadArgument;
  return BuildFilePath(r, folder, file, buffer, size);
}

void FreePathIndex(KivoRegistry* r) {
  delete r->path_index;
  r->path_index = nullptr;
}

QelResult BuildPathIndex(KivoRegistry* r) {
  // Starts afresh, so calling this twice never leaves stale pointers from an earlier pass.
  FreePathIndex(r);
  r->path_index = new (std::nothrow) std::unordered_map<std::string, QelDict*>();
  if (!r->path_index) return kQelOutOfMemory;
  if (!r->root) return kQelOk;
  char path[kPathSize];
  for (QelDict* folder = r->root->head; folder; folder = folder->next) {
    QelList* files = RegistryGetList(r, folder, kKeyFileDictList, false);
    for (QelDict* file = files ? files->head : nullptr; file; file = file->next) {
      // A file whose path can't be built is left out of the index but stays in the tree.
      if (BuildFilePath(r, folder, file, path, sizeof path) != kQelOk) continue;
      std::string key = IndexKey(path);
      // If two files give the same upper-cased path, the later one in the walk takes the place of
      // the earlier.
      if (!key.empty()) (*r->path_index)[key] = file;
    }
  }
  return kQelOk;
}

QelDict* FindFileByPath(KivoRegistry* r, const char* path) {
  if (!r->path_index || !path) return nullptr;
  std::string key = IndexKey(path);
  if (key.empty()) return nullptr;
  auto it = r->path_index->find(key);
  return it == r->path_index->end() ? nullptr : it->second;
}

// ---- Files.

void ForgetKivoEntries(KivoRegistry* r, QelDict* file) {
  // Empties a file from the bottom up: registrations, then modules, then the file's own keys. The
  // last step also removes name, date and flags, so a caller must either store the keys again, as
  // RegisterFile does, or take the file off its list.
  if (QelList* kivos = RegistryGetList(r, file, kKeyKivoDictList, false)) {
    for (QelDict* kivo = kivos->head; kivo; kivo = kivo->next) {
      if (QelList* regs = RegistryGetList(r, kivo, kKeyRegDictList, false)) {
        // Dropping the object values lets go of an instance saved by GetRegisteredInstance even if
        // someone else still holds the registration's dictionary.
        for (QelDict* reg = regs->head; reg; reg = reg->next) QelDictDropType(reg, kDictTypeObject);
        QelListClear(regs);
      }
      // Must come before the next line, which drops the dictionary's reference to the entry. An
      // entry held elsewhere lives on and would otherwise point at a dictionary that is gone.
      if (KivoModuleEntry* e = EntryOfKivo(r, kivo)) e->kivo = nullptr;
      QelDictDropType(kivo, kDictTypeObject);
    }
    QelListClear(kivos);
  }
  QelDictClear(file);
}

QelResult RegisterFile(KivoRegistry* r, const char* path, uint32_t time_low, uint32_t time_high, uint32_t kind,
                       QelDict** out) {
  if (out) *out = nullptr;
  if (!r->path_index) return kQelNoObject;
  // A null path is never looked up, so each such call adds another nameless file.
  QelDict* file = path ? FindFileByPath(r, path) : nullptr;
  if (file) {
    const uint64_t stored = StoredDate(r, file);
    const auto sh = static_cast<int32_t>(stored >> 32), nh = static_cast<int32_t>(time_high);
    const auto sl = static_cast<uint32_t>(stored);
    // Compares high words as signed and low words as unsigned. With 5:9 stored, 5:10 is newer and
    // 4:99 is not. A file of the same or an older date keeps its modules and registrations, and
    // its stored kind too.
    if (nh > sh || (nh == sh && time_low > sl)) {
      // Clearing the file also clears its "entries added" flag, so FinishRegistration makes new
      // module dictionaries for the changed file.
      ForgetKivoEntries(r, file);
      if (QelResult e = StoreFileKeys(r, file, path, time_low, time_high, kind)) return e;
    }
  } else {
    std::string dir;
    if (path) {
      const char* slash = std::strrchr(path, '\\');
      // The backslash is kept: "C:\Mods\a.k32" gives the folder "C:\Mods\". A path without one
      // goes to the folder with the empty name.
      if (slash) dir.assign(path, static_cast<size_t>(slash - path + 1));
    }
    QelDict* folder = nullptr;
    char text[kPathSize];
    for (QelDict* f = r->root ? r->root->head : nullptr; f; f = f->next) {
      RegistryGetText(r, f, kKeyDirSpec, text, sizeof text);
      // This comparison respects case, unlike the index. A new file whose folder is spelled in
      // another case gets a folder dictionary of its own.
      if (dir == text) {
        folder = f;
        break;
      }
    }
    if (!folder) {
      // The text and its zero must fit the kPathSize buffers that read it back; a cut text would
      // never match its folder again.
      if (dir.size() >= kPathSize) return kQelBadArgument;
      folder = NewQelDict(r->allocator, r->symbols, 1);
      if (!folder) return kQelOutOfMemory;
      QelResult e = QelDictPut(folder, kDictTypeBytes, dir.c_str(), static_cast<int32_t>(dir.size() + 1),
                               RegistryKeyOf(r, kKeyDirSpec));
      // Only a folder that has its path joins the tree. The release below frees it if it was not
      // pushed, and otherwise leaves the root list as its holder.
      if (e == kQelOk) QelListPush(r->root, folder);
      QelDictRelease(folder);
      if (e) return e;
    }
    if (QelResult e = PushNew(r, folder, kKeyFileDictList, 6, &file)) return e;
    if (QelResult e = StoreFileKeys(r, file, path, time_low, time_high, kind)) return e;
    if (path) {
      std::string key = IndexKey(path);
      if (!key.empty()) (*r->path_index)[key] = file;
    }
  }
  // Set for known and new files alike: FinishRegistration removes every file that lacks this mark.
  if (QelResult e = RegistrySetBool(r, file, kKeyKeepInCache, true)) return e;
  if (out) *out = file;
  return kQelOk;
}

QelResult UnregisterFile(KivoRegistry* r, const char* path) {
  if (!r->path_index) return kQelNoObject;
  QelDict* file = FindFileByPath(r, path);
  if (!file || !r->root) return kQelNotAvailable;
  QelDict* folder = FolderOfFile(r, file);
  if (!folder) return kQelNotAvailable;
  // The file is emptied while its list still holds it. The index entry goes too, or FindFileByPath
  // would return a pointer to a removed dictionary. The folder stays, even when it has no files
  // left.
  ForgetKivoEntries(r, file);
  QelListRemove(RegistryGetList(r, folder, kKeyFileDictList, false), file);
  r->path_index->erase(IndexKey(path));
  return kQelOk;
}

QelResult NewKivoEntry(KivoRegistry* r, QelDict* file, KivoModuleEntry* entry, QelDict** out) {
  if (out) *out = nullptr;
  QelDict* kivo = nullptr;
  // A null entry is allowed: it leaves a module dictionary that FinishRegistration later supplies
  // with an entry.
  if (QelResult e = PushNew(r, file, kKeyKivoDictList, 4, &kivo)) return e;
  if (entry) {
    entry->kivo = kivo;
    if (QelResult e = QelDictPut(kivo, kDictTypeObject, &entry, 0, RegistryKeyOf(r, kKeyKivoRef))) return e;
  }
  if (out) *out = kivo;
  return kQelOk;
}

QelResult FinishRegistration(KivoRegistry* r, QelLibrary* lib) {
  // The index goes first, because files are taken off their lists below and it would keep pointers
  // to them.
  FreePathIndex(r);
  if (!r->root) return kQelOk;
  char path[kPathSize];
  QelListIter fi;
  for (int32_t f = QelListFirst(r->root, &fi); f == 0; f = QelListNext(r->root, &fi)) {
    QelDict* folder = fi.current;
    QelList* files = RegistryGetList(r, folder, kKeyFileDictList, false);
    if (!files) continue;
    // A list iterator is used here, not the file's next link, because the current file may be
    // removed during the walk.
    QelListIter it;
    for (int32_t g = QelListFirst(files, &it); g == 0; g = QelListNext(files, &it)) {
      QelDict* file = it.current;
      if (!RegistryGetBool(r, file, kKeyKeepInCache)) {
        ForgetKivoEntries(r, file);
        QelListRemove(files, file);
        continue;
      }
      const bool have_path = BuildFilePath(r, folder, file, path, sizeof path) == kQelOk;
      if (!RegistryGetBool(r, file, kKeyFileHasKivoEntriesAdded)) {
        // A module file gets one dictionary and other files get none. Both are flagged as done
        // below, so later passes skip this step until ForgetKivoEntries clears the flag.
        const int modules = have_path && IsKivoModuleFileName(path) ? 1 : 0;
        for (int i = 0; i < modules; ++i) {
          if (QelResult e = NewKivoEntry(r, file, nullptr, nullptr)) return e;
        }
        if (QelResult e = RegistrySetBool(r, file, kKeyFileHasKivoEntriesAdded, true)) return e;
      }
      QelList* kivos = RegistryGetList(r, file, kKeyKivoDictList, false);
      int32_t index = 0;
      for (QelDict* kivo = kivos ? kivos->head : nullptr; kivo; kivo = kivo->next, ++index) {
        // Only modules without an entry get one, so entries from an earlier pass stay in use. The
        // index passed on is the module's position in the file's list, starting at 0.
        if (have_path && !EntryOfKivo(r, kivo)) {
          KivoModuleEntry* e = nullptr;
          if (QelResult res = NewModuleEntry(lib, path, index, &e)) return res;
          e->kivo = kivo;
          QelResult res = QelDictPut(kivo, kDictTypeObject, &e, 0, RegistryKeyOf(r, kKeyKivoRef));
          // The dictionary now has its own reference; the creator's is released whether or not
          // storing worked.
          KivoEntryRelease(e);
          if (res) return res;
        }
        QelList* regs = RegistryGetList(r, kivo, kKeyRegDictList, false);
        // Modules marked AlwaysCallRegister lose their registrations once per run, which forces a
        // new call. With three registrations and no call yet this run, the list is emptied and the
        // flag below becomes true; after a successful call the three stay and it becomes false.
        if (regs && RegistryGetBool(r, kivo, kKeyAlwaysCallRegister) &&
            !RegistryGetBool(r, kivo, kKeyCalledRegisterOnceThisRun)) {
          QelListClear(regs);
        }
        if (QelResult e = RegistrySetBool(r, kivo, kKeyNeedsRegistration, !regs || !regs->head)) return e;
      }
    }
  }
  return kQelOk;
}

QelResult CallRegister(KivoRegistry* r, QelDict* kivo, const ClassInfoRecord* record) {
  // Relies on the flag FinishRegistration computed. It is not reset here, so a second call in the
  // same pass registers the module again.
  if (!kivo || !RegistryGetBool(r, kivo, kKeyNeedsRegistration)) return kQelOk;
  void* object = nullptr;
  if (QelResult e = CreateThroughServices(r, &record->class_id, &kIidKivoRegister, &object)) return e;
  const QelResult result = QelCall(object, kRegisterSlot, static_cast<void*>(r), kivo);
  QelRelease(object);
  if (result != kQelOk) {
    // A module that fails may have added some registrations already. They are removed, so the next
    // FinishRegistration finds the list empty and asks again. The failure itself is not returned;
    // only failing to create the object is.
    if (QelList* regs = RegistryGetList(r, kivo, kKeyRegDictList, false)) QelListClear(regs);
  } else {
    RegistrySetBool(r, kivo, kKeyCalledRegisterOnceThisRun, true);
  }
  return kQelOk;
}

QelResult EnumKivoFiles(KivoRegistry* r, KivoFileStep step, void* context) {
  // Visits every file until step returns nonzero, which ends the walk and becomes the result. The
  // next link is read after step returns, so step must not remove its file, and path is one buffer
  // reused for each file.
  if (!r->root) return kQelOk;
  char path[kPathSize];
  for (QelDict* folder = r->root->head; folder; folder = folder->next) {
    QelList* files = RegistryGetList(r, folder, kKeyFileDictList, false);
    for (QelDict* file = files ? files->head : nullptr; file; file = file->next) {
      QelResult e;
      if (BuildFilePath(r, folder, file, path, sizeof path) == kQelOk) {
        const uint64_t date = StoredDate(r, file);
        uint32_t kind = 0;
        QelDictGet(file, kDictTypeInt32, &kind, 4, RegistryKeyOf(r, kKeyOsType));
        e = step(file, path, static_cast<uint32_t>(date), static_cast<uint32_t>(date >> 32), kind, context);
      } else {
        // A file without a buildable path is still reported, with a null path and zeros, so step
        // has to accept null.
        e = step(file, nullptr, 0, 0, 0, context);
      }
      if (e) return e;
    }
  }
  return kQelOk;
}

QelResult EnumKivos(KivoRegistry* r, KivoDictStep step, void* context) {
  // As the next link is read after the call, step must not take the module it is given off its
  // list.
  if (!r->root) return kQelOk;
  for (QelDict* folder = r->root->head; folder; folder = folder->next) {
    QelList* files = RegistryGetList(r, folder, kKeyFileDictList, false);
    for (QelDict* file = files ? files->head : nullptr; file; file = file->next) {
      QelList* kivos = RegistryGetList(r, file, kKeyKivoDictList, false);
      for (QelDict* kivo = kivos ? kivos->head : nullptr; kivo; kivo = kivo->next) {
        if (QelResult e = step(kivo, context)) return e;
      }
    }
  }
  return kQelOk;
}

namespace {
// Carries the registry and the caller's own step and context through the single context pointer of
// EnumKivos.
struct RegistrationWalk {
  KivoRegistry* registry;
  KivoRegistrationStep step;
  void* context;
};
QelResult EachRegistrationOf(QelDict* kivo, void* context) {
  auto* w = static_cast<RegistrationWalk*>(context);
  QelList* regs = RegistryGetList(w->registry, kivo, kKeyRegDictList, false);
  for (QelDict* reg = regs ? regs->head : nullptr; reg; reg = reg->next) {
    QelGuid cls, iid;
    RegistryGetGuid(w->registry, reg, kKeyClassID, &cls);
    RegistryGetGuid(w->registry, reg, kKeyInterfaceID, &iid);
    if (QelResult e = w->step(reg, &cls, &iid, w->context)) return e;
  }
  return kQelOk;
}
}  // namespace

QelResult EnumRegistrations(KivoRegistry* r, KivoRegistrationStep step, void* context) {
  RegistrationWalk w{r, step, context};
  return EnumKivos(r, EachRegistrationOf, &w);
}

QelResult ApplyLoadOptions(KivoRegistry* r) {
  // Walks the modules that have an entry and hands each the options of its load-control
  // registrations. A registration without options sets 0, and with several the setter is called
  // for each in list order.
  struct Walk {
    static QelResult Kivo(QelDict* kivo, void* context) {
      auto* reg = static_cast<KivoRegistry*>(context);
      KivoModuleEntry* e = EntryOfKivo(reg, kivo);
      if (!e) return kQelOk;
      QelList* regs = RegistryGetList(reg, kivo, kKeyRegDictList, false);
      for (QelDict* d = regs ? regs->head : nullptr; d; d = d->next) {
        QelGuid iid;
        if (!RegistryGetGuid(reg, d, kKeyInterfaceID, &iid) || !GuidEqual(&iid, &kIidKivoLoadControl)) continue;
        uint32_t options = 0;
        if (QelDictGet(d, kDictTypeInt32, &options, 4, kKeyLoadControlOptions) != kQelOk) options = 0;
        KivoEntrySetLoadOptions(e, options);
      }
      return kQelOk;
    }
  };
  EnumKivos(r, Walk::Kivo, r);
  return kQelOk;
}

QelResult MarkAlwaysRegister(KivoRegistry* r, QelDict* kivo) {
  // Takes effect in FinishRegistration, which clears the registrations of a marked module so that
  // CallRegister runs again.
  if (!kivo || !EntryOfKivo(r, kivo)) return kQelBadArgument;
  return RegistrySetBool(r, kivo, kKeyAlwaysCallRegister, true);
}

QelResult AddRegistration(KivoRegistry* r, QelDict* kivo, const QelGuid* class_id, const QelGuid* iid,
                          QelDict** out) {
  if (out) *out = nullptr;
  // A module dictionary without a module entry is refused. The dictionary handed out is owned by
  // the registration list and must not be released by the caller.
  if (!kivo || !class_id || !iid || !EntryOfKivo(r, kivo)) return kQelBadArgument;
  QelDict* reg = nullptr;
  if (QelResult e = PushNew(r, kivo, kKeyRegDictList, 6, &reg)) return e;
  if (QelResult e = QelDictPut(reg, kDictTypeGuid, class_id, 16, RegistryKeyOf(r, kKeyClassID))) return e;
  if (QelResult e = QelDictPut(reg, kDictTypeGuid, iid, 16, RegistryKeyOf(r, kKeyInterfaceID))) return e;
  if (out) *out = reg;
  return kQelOk;
}

QelResult GetRegisteredInstance(KivoRegistry* r, QelDict* registration, const QelGuid* iid, void** out) {
  if (!out) return kQelBadArgument;
  *out = nullptr;
  QelGuid registered;
  RegistryGetGuid(r, registration, kKeyInterfaceID, &registered);
  // One instance is shared per registration: once saved, it is only queried for the wanted
  // interface. A null iid means the interface the registration was made for.
  if (void* saved = RegistryGetObject(r, registration, kKeySavedInstance)) {
    return QelQuery(saved, iid ? iid : &registered, out);
  }
  void* object = nullptr;
  if (QelResult e = CreateFromRegistration(r, registration, iid, &object)) return e;
  void* unknown = nullptr;
  // The object is saved by its IUnknown, which can later be queried for other interfaces. If that
  // query fails, the caller still gets the object, but nothing is saved and the next call creates
  // another.
  if (QelQuery(object, &kIidUnknown, &unknown) == kQelOk && unknown) {
    QelDictPut(registration, kDictTypeObject, &unknown, 0, RegistryKeyOf(r, kKeySavedInstance));
    QelRelease(unknown);
  }
  *out = object;
  return kQelOk;
}

QelResult CreateFromRegistration(KivoRegistry* r, QelDict* registration, const QelGuid* iid, void** out) {
  if (!out) return kQelBadArgument;
  *out = nullptr;
  QelGuid cls, registered;
  RegistryGetGuid(r, registration, kKeyClassID, &cls);
  RegistryGetGuid(r, registration, kKeyInterfaceID, &registered);
  void* object = nullptr;
  if (QelResult e = CreateThroughServices(r, &cls, iid ? iid : &registered, &object)) return e;
  void* init = nullptr;
  // Supporting this interface is optional. An object that has it is given its registration before
  // the caller sees it, and one that rejects the registration is released and its error returned.
  if (QelQuery(object, &kIidInitFromRegistration, &init) == kQelOk && init) {
    QelResult e = QelCall(init, kInitFromRegistrationSlot, registration);
    QelRelease(init);
    if (e) {
      QelRelease(object);
      return e;
    }
  }
  *out = object;
  return kQelOk;
}

namespace {
struct FolderWalk {
  KivoRegistry* registry;
  KivoFolderRegistrationStep step;
  void* context;
};
QelResult EachFileRegistrations(const char* path, uint32_t low, uint32_t high, uint32_t kind, void* context) {
  auto* w = static_cast<FolderWalk*>(context);
  KivoRegistry* r = w->registry;
  QelDict* file = FindFileByPath(r, path);
  // A file on disk that the tree doesn't know ends the whole scan with kQelNotAvailable.
  if (!file) return kQelNotAvailable;
  QelList* kivos = RegistryGetList(r, file, kKeyKivoDictList, false);
  for (QelDict* kivo = kivos ? kivos->head : nullptr; kivo; kivo = kivo->next) {
    QelList* regs = RegistryGetList(r, kivo, kKeyRegDictList, false);
    for (QelDict* reg = regs ? regs->head : nullptr; reg; reg = reg->next) {
      QelGuid cls, iid;
      RegistryGetGuid(r, reg, kKeyClassID, &cls);
      RegistryGetGuid(r, reg, kKeyInterfaceID, &iid);
      if (QelResult e = w->step(file, path, low, high, kind, kivo, reg, &cls, &iid, w->context)) return e;
    }
  }
  return kQelOk;
}
}  // namespace

QelResult EnumFolderRegistrations(KivoRegistry* r, const char* folder, int32_t depth,
                                  KivoFolderRegistrationStep step, void* context) {
  // Replaces the current path index and frees it after a successful scan, so calling this in the
  // middle of a pass makes later RegisterFile calls answer kQelNoObject.
  if (QelResult e = BuildPathIndex(r)) return e;
  FolderWalk w{r, step, context};
  QelResult e = ScanKivoFolder(folder, depth, EachFileRegistrations, &w);
  if (e == kQelOk) FreePathIndex(r);
  return e;
}

// ---- The folder scan.

QelResult ResolveShortcut(const char* path, char* target, int32_t* is_directory, uint64_t* write_time) {
  // The outputs are reset first, so a failure leaves an empty target and zeros. The target buffer
  // must hold kPathSize bytes, since the copy below has no limit of its own.
  target[0] = '\0';
  if (is_directory) *is_directory = 0;
  if (write_time) *write_time = 0;
  char linked[kPathSize];
  if (ReadShellLinkTarget(path, linked, sizeof linked) != 0) return kQelFileFailed;
  // The find data of the target itself: a target naming a pattern would stand for other files.
  if (std::strpbrk(linked, "*?")) return kQelFileFailed;
  plat::WIN32_FIND_DATAA data;
  plat::HANDLE h = plat::FindFirstFileA(linked, &data);
  if (h == plat::INVALID_HANDLE_VALUE) return kQelNotAvailable;
  plat::FindClose(h);
  std::strcpy(target, linked);
  if (is_directory) *is_directory = (data.dwFileAttributes & plat::FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
  if (write_time) {
    *write_time = static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
  }
  return kQelOk;
}

QelResult ScanKivoFolder(const char* folder, int32_t depth, KivoScanStep step, void* context) {
  // A trailing backslash means "everything in this folder"; without it the text names one file or
  // folder and is itself the path reported.
  const size_t n = std::strlen(folder);
  const bool is_folder = n > 0 && folder[n - 1] == '\\';
  std::string pattern = is_folder ? std::string(folder) + "*.*" : std::string(folder);
  plat::WIN32_FIND_DATAA data;
  plat::HANDLE h = plat::FindFirstFileA(pattern.c_str(), &data);
  // A folder that is missing or can't be opened counts as empty, not as an error.
  if (h == plat::INVALID_HANDLE_VALUE) return kQelOk;
  QelResult result = kQelOk;
  do {
    if (std::strcmp(data.cFileName, ".") == 0 || std::strcmp(data.cFileName, "..") == 0) continue;
    std::string path = is_folder ? std::string(folder) + data.cFileName : std::string(folder);
    if (path.size() >= kPathSize) continue;  // no path of that length can be opened or indexed
    uint64_t time = static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
    bool directory = (data.dwFileAttributes & plat::FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The test respects case, so ".LNK" is not followed. A shortcut that can't be resolved is
    // passed to step as an ordinary file.
    if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".lnk") == 0) {
      char target[kPathSize];
      int32_t target_dir = 0;
      uint64_t target_time = 0;
      if (ResolveShortcut(path.c_str(), target, &target_dir, &target_time) == kQelOk) {
        path = target;
        time = target_time;
        directory = target_dir != 0;
      }
    }
    if (!directory) {
      result = step(path.c_str(), static_cast<uint32_t>(time), static_cast<uint32_t>(time >> 32), 0, context);
    } else if (depth > 0) {
      // The added backslash makes the nested call list the folder's contents. Depth 0 stays in the
      // given folder and depth 1 adds its direct subfolders; the limit also ends loops made by a
      // shortcut to a parent folder.
      if (path.back() != '\\') path += '\\';
      result = ScanKivoFolder(path.c_str(), depth - 1, step, context);
    }
  } while (result == kQelOk && plat::FindNextFileA(h, &data));
  plat::FindClose(h);
  return result;
}
