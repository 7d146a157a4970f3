// The Kivo library object: its creation, the services object every module object reaches, the order of a
// registration pass, and destruction (which writes the cache file).
#include <cstring>

#include "modules/qellib.h"
#include "platform/com.h"

namespace {

// ---- The services object.

QelResult ServicesQuery(QelServicesObject* s, const QelGuid* iid, void** out) {
  // With no host object set, the services object answers for itself alone. With one set, IUnknown
  // and its own id still give the services object, so its identity stays the same, and other ids
  // go to the host.
  if (!out) return kQelBadArgument;
  if (!s->host || GuidEqual(iid, &kIidUnknown) || GuidEqual(iid, &kIidQelServices)) {
    return QelQuerySelf(s, &kIidQelServices, iid, out);
  }
  QelResult r = QelQuery(s->host, iid, out);
  // The host is asked first even for the allocator. The library's own allocator is the fallback,
  // and it goes out with a reference that the caller must release.
  if (r != kQelOk && GuidEqual(iid, &kIidQelAllocator)) {
    QelAllocatorAddRef(s->library->allocator);
    *out = s->library->allocator;
    return kQelOk;
  }
  // Clears whatever the host left in out, so a failed query gives a null pointer.
  if (r != kQelOk) *out = nullptr;
  return r;
}
uint32_t ServicesAddRef(QelServicesObject* s) { return static_cast<uint32_t>(SaturatingIncrement(s->refs)); }
QelResult ServicesCreateInstance(QelServicesObject* s, const QelGuid* class_id, const QelGuid* iid, void** out) {
  return QelCreateInstance(s->library, class_id, iid, out);
}
KivoRegistry* ServicesGetRegistry(QelServicesObject* s) { return GetKivoRegistry(s->library); }
uintptr_t ServicesSlot5(QelServicesObject*, uintptr_t a, uint32_t* out) {
  if (a != 0 && out) *out = 0;
  return a;
}
QelResult ServicesSlot6(QelServicesObject*, uintptr_t, uintptr_t) { return kQelOk; }

// Callers reach these operations by position, so the order is part of the binary interface: query,
// add reference and release come first, as in the other operation tables.
const QelProc kServicesOps[] = {
    reinterpret_cast<QelProc>(&ServicesQuery),          reinterpret_cast<QelProc>(&ServicesAddRef),
    reinterpret_cast<QelProc>(&QelServicesRelease),     reinterpret_cast<QelProc>(&ServicesCreateInstance),
    reinterpret_cast<QelProc>(&ServicesGetRegistry),    reinterpret_cast<QelProc>(&ServicesSlot5),
    reinterpret_cast<QelProc>(&ServicesSlot6),
};

// Does nothing without a progress object. Steps that have no total to give report 0 and 0; the
// register walk reports a zero-based index and a real count.
void Tick(QelLibrary* lib, int32_t index, int32_t count) {
  if (lib->progress) QelCall(lib->progress, 6, index, count);
}

// Releases an object until its count reaches 0 (a saturated count stays: the object is then kept).
template <class T, class F>
void ReleaseFully(T*& object, F release) {
  // This drops references that others still hold, not just the library's own. A saturated count is
  // returned unchanged by the release, so without the upper test the loop would not end.
  if (!object) return;
  uint32_t left;
  do {
    left = release(object);
  } while (left > 0 && left < static_cast<uint32_t>(INT32_MAX));
  object = nullptr;
}

struct FolderPass {
  QelLibrary* lib;
  KivoFileFilter filter;
  void* context;
};

QelResult FolderStep(const char* path, uint32_t low, uint32_t high, uint32_t kind, void* context) {
  auto* p = static_cast<FolderPass*>(context);
  if (!p->lib->registry) return kQelNoObject;
  // A non-zero answer from the filter leaves the file out and still returns success, so a filtered
  // file is not reported as an error.
  if (p->filter && p->filter(path, low, high, p->context) != 0) return kQelOk;
  Tick(p->lib, 0, 0);
  return RegisterFile(p->lib->registry, path, low, high, kind, nullptr);
}

QelResult AttachHostObject(QelLibrary* lib) {
  // The previous host goes first, so while the new one is being created the services object
  // answers for itself and not through an old host.
  QelServicesSetHostObject(lib->services, nullptr);
  void* host = nullptr;
  if (QelResult r = QelCreateInstance(lib, lib->host_class, &kIidUnknown, &host)) return r;
  if (!host) return kQelOutOfMemory;
  QelServicesSetHostObject(lib->services, host);
  // The services object now holds its own reference, so the one from creation is given up here.
  QelRelease(host);
  void* handles = nullptr;
  // A probe: the host class must also be creatable with the handles interface. The instance is
  // released at once, as just the outcome matters.
  if (QelCreateInstance(lib, lib->host_class, &kIidQelHandles, &handles) != kQelOk || !handles) {
    return kQelRequiredObjectMissing;
  }
  QelRelease(handles);
  return kQelOk;
}

struct RegisterWalk {
  QelLibrary* lib;
  int32_t index;
  int32_t count;
};

// First of two walks over the class table. It finds the total that CallRegisterNode passes to
// Tick, so both must select records by the same interface id.
QelResult CountRegisterNode(const ClassInfoRecord*, const QelGuid* iid, KivoModuleEntry*, void* context) {
  if (GuidEqual(iid, &kIidKivoRegister)) ++static_cast<RegisterWalk*>(context)->count;
  return kQelOk;
}

QelResult CallRegisterNode(const ClassInfoRecord* record, const QelGuid* iid, KivoModuleEntry* entry, void* context) {
  if (!GuidEqual(iid, &kIidKivoRegister)) return kQelOk;
  auto* w = static_cast<RegisterWalk*>(context);
  Tick(w->lib, w->index++, w->count);
  return CallRegister(w->lib->registry, entry->kivo, record);
}

void DestroyLibrary(QelLibrary* lib) {
  if (lib->com_initialised) {
    plat::CoUninitialize();
    lib->com_initialised = 0;
  }
  if (lib->progress) {
    QelRelease(lib->progress);
    lib->progress = nullptr;
  }
  // The cache is written from the registry and the symbol table, so this has to come before either
  // is released. A library whose creation failed before it had a registry writes nothing.
  if (lib->cache_path && lib->registry) WriteKivoCache(lib->registry, lib->cache_path, lib->symbols);
  ReleaseFully(lib->registry, KivoRegistryRelease);
  // QelServicesRelease frees through library->allocator, so the library block must still exist
  // here.
  ReleaseFully(lib->services, QelServicesRelease);
  FreeClassTable(lib);
  while (KivoModuleEntry* e = lib->entries) {
    lib->entries = e->next;
    e->next = nullptr;
    KivoEntryRelease(e);
  }
  // Kept in a local because lib itself is a block of this allocator. The allocator's reference
  // goes last, after the blocks that came from it.
  QelAllocator* a = lib->allocator;
  QelFree(a, lib->cache_path);
  FreeQelSymbolTable(&lib->symbols);
  QelFree(a, lib);
  QelAllocatorRelease(a);
}

}  // namespace

// ---- Services.

QelServicesObject* NewQelServices(QelLibrary* lib) {
  auto* s = static_cast<QelServicesObject*>(QelAlloc(lib->allocator, sizeof(QelServicesObject)));
  if (!s) return nullptr;
  s->ops = kServicesOps;
  s->library = lib;
  s->refs = 1;
  return s;
}

void QelServicesSetHostObject(QelServicesObject* s, void* host) {
  if (s->host) QelRelease(s->host);
  s->host = host;
  if (host) QelAddRef(host);
}

// A count that has reached INT32_MAX is no longer exact, so it stays there and the object is kept
// for good. Otherwise the last release drops the host and leaves the dead table in the block
// before freeing it.
uint32_t QelServicesRelease(QelServicesObject* s) {
  if (s->refs == INT32_MAX) return static_cast<uint32_t>(s->refs);
  if (--s->refs > 0) return static_cast<uint32_t>(s->refs);
  QelServicesSetHostObject(s, nullptr);
  s->ops = kQelDeadTable;
  QelFree(s->library->allocator, s);
  return 0;
}

// ---- The library.

QelResult NewQelLibrary(void* parent_allocator, const char* cache_path, const QelGuid* host_class, uint32_t flags,
                        QelLibrary** out) {
  *out = nullptr;
  QelAllocator* a = NewQelAllocator(0, 0, parent_allocator, 0);
  if (!a) return kQelOutOfMemory;
  if (!host_class || GuidEqual(host_class, &kQelGlobalInterfaceClassId)) {
    QelAllocatorRelease(a);
    return kQelClassNotRegistered;
  }
  auto* lib = static_cast<QelLibrary*>(QelAlloc(a, sizeof(QelLibrary)));
  if (!lib) {
    QelAllocatorRelease(a);
    return kQelOutOfMemory;
  }
  // Set before anything else, since NewQelServices and DestroyLibrary both work through
  // lib->allocator.
  lib->allocator = a;
  // The pointer is stored, not the id behind it, so the caller's GUID must stay valid as long as
  // the library does.
  lib->host_class = host_class;
  lib->flags = flags;
  QelResult r = kQelOk;
  lib->services = NewQelServices(lib);
  if (!lib->services) r = kQelOutOfMemory;
  // QelCopyText also gives null for null text, so the path is tested first: no cache path is
  // allowed, a failed copy is not.
  if (r == kQelOk && cache_path && !(lib->cache_path = QelCopyText(a, cache_path))) r = kQelOutOfMemory;
  if (r == kQelOk) r = NewQelSymbolTable(&lib->symbols);
  // The registry is built on the services object and the symbol table, hence its place after both.
  if (r == kQelOk && !(lib->registry = NewKivoRegistry(a, lib->services, lib->symbols))) r = kQelOutOfMemory;
  if (r != kQelOk) {
    DestroyLibrary(lib);
    return r;
  }
  lib->pass_open = 0;
  lib->cache_read = 0;
  if (!(flags & kLibraryNoCom)) {
    const plat::HRESULT h = plat::CoInitialize(nullptr);
    // S_FALSE means COM was already initialised on this thread, and it needs a matching
    // CoUninitialize just as S_OK does. With other results nothing is owed, and the library is
    // created all the same.
    if (h == plat::S_OK || h == plat::S_FALSE) lib->com_initialised = 1;
  }
  *out = lib;
  return kQelOk;
}

QelResult BeginKivoRegistration(QelLibrary* lib) {
  if (lib->pass_open) return kQelNoObject;
  lib->pass_open = 1;
  if (!lib->cache_read) {
    // The result is ignored, so a cache that cannot be read does not stop the pass. It is tried
    // once per library; later passes work on the registry already in memory.
    if (lib->cache_path && lib->registry) ReadKivoCache(lib->registry, lib->cache_path, lib->symbols);
    lib->cache_read = 1;
  }
  return BuildPathIndex(lib->registry);
}

QelResult AddHostModule(QelLibrary* lib, DllGetClassObjectFn get_class_object, DllGetInterfaceFn get_interface,
                        DllGetClassFormFn get_class_form, DllCanUnloadNowFn can_unload_now,
                        DllGetClassInfoFn get_class_info) {
  if (!lib->pass_open || !lib->registry) return kQelNoObject;
  QelDict* file = nullptr;
  if (QelResult r = RegisterFile(lib->registry, nullptr, 0, 0, 0, &file)) return r;
  KivoModuleEntry* entry = nullptr;
  if (QelResult r = NewHostModuleEntry(lib, get_class_object, get_interface, get_class_form, can_unload_now,
                                       get_class_info, &entry)) {
    return r;
  }
  QelResult r = NewKivoEntry(lib->registry, file, entry, nullptr);
  // The first host module able to supply a progress object does so, and a failure to create one is
  // not an error. After a completed registration none is created again.
  if (r == kQelOk && !lib->registration_done && !lib->progress && !(lib->flags & kLibraryNoProgress)) {
    void* progress = nullptr;
    if (CreateFromModule(lib, entry, lib->host_class, &kIidQelProgress, &progress) == kQelOk && progress) {
      lib->progress = progress;
      QelCall(progress, 3, 0);
    }
  }
  // Drops the reference from NewHostModuleEntry, on success and on failure of NewKivoEntry alike.
  KivoEntryRelease(entry);
  if (r) return r;
  Tick(lib, 0, 0);
  return kQelOk;
}

QelResult AddKivoFolder(QelLibrary* lib, const char* folder, int32_t depth) {
  return AddKivoFolderFiltered(lib, folder, depth, nullptr, nullptr);
}

QelResult AddKivoFolderFiltered(QelLibrary* lib, const char* folder, int32_t depth, KivoFileFilter filter,
                                void* context) {
  if (!lib->pass_open) return kQelNoObject;
  // Lives on the stack, which suffices because FolderStep uses it just during the scan.
  FolderPass pass{lib, filter, context};
  return ScanKivoFolder(folder, depth, FolderStep, &pass);
}

QelResult FinishKivoRegistration(QelLibrary* lib, KivoFinishCallback callback, void* context) {
  if (!lib->pass_open) return kQelNoObject;
  // Closed before the work starts, so a failure below also ends the pass and a new
  // BeginKivoRegistration is needed.
  lib->pass_open = 0;
  if (QelResult r = FinishRegistration(lib->registry, lib)) return r;
  // Unlinks entries that ended up without a kivo. Working on the link and not the entry lets the
  // head be removed like the others, and the later loop can pass e->kivo on untested.
  for (KivoModuleEntry** link = &lib->entries; *link;) {
    KivoModuleEntry* e = *link;
    if (e->kivo) {
      link = &e->next;
      continue;
    }
    *link = e->next;
    e->next = nullptr;
    KivoEntryRelease(e);
  }
  if (QelResult r = RegisterModuleClasses(lib)) return r;
  // The host object is in place before the register calls, so code run by them can already reach
  // it through the services object.
  if (QelResult r = AttachHostObject(lib)) return r;
  RegisterWalk walk{lib, 0, 0};
  // The total serves progress reports alone, so the counting walk is skipped when nobody listens.
  if (lib->progress) ClassTableEnum(lib->class_table, CountRegisterNode, &walk);
  if (QelResult r = ClassTableEnum(lib->class_table, CallRegisterNode, &walk)) return r;
  ApplyLoadOptions(lib->registry);
  if (callback) {
    for (KivoModuleEntry* e = lib->entries; e; e = e->next) {
      if (QelResult r = callback(e->kivo, context)) return r;
    }
  }
  lib->registration_done = 1;
  if (lib->progress) {
    QelCall(lib->progress, 8);
    QelRelease(lib->progress);
    lib->progress = nullptr;
  }
  return kQelOk;
}

// The caller gets a reference of its own and must release it.
KivoRegistry* GetKivoRegistry(QelLibrary* lib) {
  if (!lib->registry) return nullptr;
  KivoRegistryAddRef(lib->registry);
  return lib->registry;
}

QelResult QelLibraryDuplicates(QelLibrary* lib) { return lib->duplicates ? kQelDuplicateModules : kQelOk; }

void FreeQelLibrary(QelLibrary** lib) {
  if (!*lib) return;
  DestroyLibrary(*lib);
  *lib = nullptr;
}
