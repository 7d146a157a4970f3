// Module entries (loading a module file on first need and binding its five entry points), the class table
// built from every entry's class-info table, creation by class id, and the instances built from class forms.
#include <cstring>

#include "modules/qellib.h"
#include "platform/mem.h"
#include "platform/module.h"
#include "platform/vinstall.h"

namespace {

// ---- Module entry operations (slots 0 to 20).

QelResult EntryUnbind(KivoModuleEntry* e) {
  // Unbinding clears the active mark and nothing else: the module stays loaded, and the next
  // BindKivoEntryPoints looks its entry points up again. A host entry has no file, so it stays
  // bound.
  if (KivoEntryIsBound(e) == kQelOk && e->file) e->file->active = 0;
  return kQelOk;
}
// Binding comes first, so this call may load the module. A host entry counts as bound even when it
// was given no such function, hence the separate null test.
QelResult EntryGetClassForm(KivoModuleEntry* e, const QelGuid* class_id, uint32_t* size, QelConstructor* ctor,
                            QelDestructor* dtor) {
  if (QelResult r = BindKivoEntryPoints(e)) return r;
  if (!e->get_class_form) return kQelNotLoaded;
  return e->get_class_form(class_id, size, ctor, dtor);
}
QelResult EntryGetClassObject(KivoModuleEntry* e, const QelGuid* class_id, const QelGuid* iid, void** out) {
  if (QelResult r = BindKivoEntryPoints(e)) return r;
  if (!e->get_class_object) return kQelNotLoaded;
  return e->get_class_object(class_id, iid, out);
}
// The result is cleared before binding, so a caller that ignores the error code still reads null
// after a failed load.
QelResult EntryGetInterface(KivoModuleEntry* e, void* instance, const QelGuid* class_id, const QelGuid* iid,
                            void** out) {
  if (out) *out = nullptr;
  if (QelResult r = BindKivoEntryPoints(e)) return r;
  if (!e->get_interface) return kQelNotLoaded;
  return e->get_interface(instance, class_id, iid, out);
}
// The table belongs to the library, not to the entry: it is null until RegisterModuleClasses has
// run, and a new registration replaces it.
ClassTable* EntryGetClassTable(KivoModuleEntry* e) { return e->library->class_table; }

QelResult LoadModuleFile(KivoModuleFile* f);

// Loads the file without binding it: the active mark is left as it was, so KivoEntryIsBound may
// still say no after this succeeds.
QelResult EntryGetModuleHandle(KivoModuleEntry* e, plat::HMODULE* handle, uint32_t* a, uint32_t* b) {
  if (!e->file) return kQelNotAvailable;
  if (QelResult r = LoadModuleFile(e->file)) return r;
  if (handle) *handle = e->file->module;
  if (a) *a = 128;
  if (b) *b = 0;
  return kQelOk;
}
QelResult EntrySlot16(KivoModuleEntry* e, void*) { return e->file ? kQelOk : kQelNotAvailable; }
QelDict* EntryGetDict(KivoModuleEntry* e) { return e->kivo; }
QelResult EntrySetDict(KivoModuleEntry* e, QelDict* d) {
  e->kivo = d;
  return kQelOk;
}
KivoModuleEntry* EntryGetNext(KivoModuleEntry* e) { return e->next; }

// The position is the contract: callers reach an operation by its index, for example
// BindKivoEntryPoints at 3 and KivoEntrySetLoadOptions at 20. The casts hide the signatures from
// the compiler, so neither the order nor a parameter list can change on this side alone.
const QelProc kEntryOps[] = {
    reinterpret_cast<QelProc>(&QelQueryNone),
    reinterpret_cast<QelProc>(&KivoEntryAddRef),
    reinterpret_cast<QelProc>(&KivoEntryRelease),
    reinterpret_cast<QelProc>(&BindKivoEntryPoints),
    reinterpret_cast<QelProc>(&KivoEntryIsBound),
    reinterpret_cast<QelProc>(&EntryUnbind),
    reinterpret_cast<QelProc>(&KivoEntryCanUnloadNow),
    reinterpret_cast<QelProc>(&EntryGetClassForm),
    reinterpret_cast<QelProc>(&EntryGetClassObject),
    reinterpret_cast<QelProc>(&EntryGetInterface),
    reinterpret_cast<QelProc>(&KivoEntryLock),
    reinterpret_cast<QelProc>(&KivoEntryUnlock),
    reinterpret_cast<QelProc>(&KivoEntryGetClassInfo),
    reinterpret_cast<QelProc>(&KivoEntrySaveClassInfo),
    reinterpret_cast<QelProc>(&EntryGetClassTable),
    reinterpret_cast<QelProc>(&EntryGetModuleHandle),
    reinterpret_cast<QelProc>(&EntrySlot16),
    reinterpret_cast<QelProc>(&EntryGetDict),
    reinterpret_cast<QelProc>(&EntrySetDict),
    reinterpret_cast<QelProc>(&EntryGetNext),
    reinterpret_cast<QelProc>(&KivoEntrySetLoadOptions),
};

// Loading switches the current folder to the module's own for the duration, so that what the module loads
// by a relative name is found beside it.
QelResult LoadModuleFile(KivoModuleFile* f) {
  // A loaded module is not loaded again, which keeps one LoadLibraryA for the one FreeLibrary in
  // KivoEntryRelease.
  if (f->module) return kQelOk;
  char saved[plat::MAX_PATH + 1] = {};
  plat::GetCurrentDirectoryA(sizeof saved, saved);
  char folder[plat::MAX_PATH + 1] = {};
  // The buffer is one byte longer than the copy and starts zeroed, so a path cut at MAX_PATH still
  // ends in a null. The load itself uses the full path.
  std::strncpy(folder, f->path, plat::MAX_PATH);
  bool changed = false;
  if (char* slash = std::strrchr(folder, '\\')) {
    *slash = '\0';
    // For "C:\a.dll" the backslash is at index 2 and the cut leaves "C:", which Windows reads as
    // the current folder of that drive and not its root; adding the backslash gives "C:\".
    if (slash == folder + 2 && folder[1] == ':') std::strcat(folder, "\\");  // a drive's root keeps its backslash
    changed = plat::SetCurrentDirectoryA(folder) != 0;
  }
  plat::HMODULE h = plat::LoadLibraryA(f->path);
  // The current folder is shared by the whole process, so it is put back before the result is
  // looked at, on failure as well as on success.
  if (changed) plat::SetCurrentDirectoryA(saved);
  // By the old Windows convention a LoadLibrary result of 32 or less is an error code and not a
  // handle, so a plain test against zero would take an error for a module.
  if (h > 32) {
    f->module = h;
    return kQelOk;
  }
  f->module = 0;
  return kQelLoadFailed;
}

// The entry goes to the front of the list, so RegisterModuleClasses walks the newest entry first.
// Fields such as locks and class_info are set neither here nor by the callers, so this code counts
// on QelAlloc handing out zeroed memory.
QelResult AddEntry(QelLibrary* lib, KivoModuleEntry* e, KivoModuleEntry** out) {
  e->ops = kEntryOps;
  e->library = lib;
  e->refs = 2;  // the list's and the caller's
  e->next = lib->entries;
  lib->entries = e;
  *out = e;
  return kQelOk;
}

// ---- Instances built from class forms.

QelResult InstanceQuery(QelInstance* self, const QelGuid* iid, void** out);
// The count sticks at INTPTR_MAX instead of overflowing, and InstanceRelease leaves such an
// instance alive for good. The returned number is cut to 32 bits.
uint32_t InstanceAddRef(QelInstance* self) {
  if (self->count < INTPTR_MAX) ++self->count;
  return static_cast<uint32_t>(self->count);
}
uint32_t InstanceRelease(QelInstance* self);

// The first three slots follow the same order as in kEntryOps: query, add a reference, release.
const QelProc kInstanceOps[] = {
    reinterpret_cast<QelProc>(&InstanceQuery),
    reinterpret_cast<QelProc>(&InstanceAddRef),
    reinterpret_cast<QelProc>(&InstanceRelease),
};

// The unknown interface is answered by the instance itself with one added reference. Other
// interfaces are looked up in the class table by the pair of class id and interface id, so the
// module that answers may differ from the one that built the instance.
QelResult InstanceQuery(QelInstance* self, const QelGuid* iid, void** out) {
  if (!out) return kQelBadArgument;
  *out = nullptr;
  if (GuidEqual(iid, &kIidUnknown)) {
    InstanceAddRef(self);
    *out = self;
    return kQelOk;
  }
  auto* entry = static_cast<KivoModuleEntry*>(self->entry);
  ClassTable* table = entry->library->class_table;
  // Without a class table the instance's own entry is asked directly; with one, a pair that is not
  // registered fails even if the own module could have answered.
  KivoModuleEntry* found = table ? ClassTableFind(table, self->class_id, iid, nullptr) : entry;
  if (!found) return kQelNoInterface;
  return EntryGetInterface(found, self, self->class_id, iid, out);
}

uint32_t InstanceRelease(QelInstance* self) {
  // A count that has reached its ceiling no longer tells how many references exist, so it is not
  // lowered and the instance stays.
  if (self->count == INTPTR_MAX) return 0x7FFFFFFF;
  if (--self->count > 0) return static_cast<uint32_t>(self->count);
  auto* entry = static_cast<KivoModuleEntry*>(self->entry);
  uint32_t size = 0;
  QelConstructor ctor = nullptr;
  QelDestructor dtor = nullptr;
  // The instance does not store its destructor, so the class form is asked for again here, which
  // may bind the module anew. When that fails the destructor is skipped, but the entry and the
  // memory are still given back.
  if (EntryGetClassForm(entry, self->class_id, &size, &ctor, &dtor) == kQelOk) {
    // While the lock is held KivoEntryCanUnloadNow answers kQelNotNow, so the module is not
    // reported as free to unload while its destructor runs.
    KivoEntryLock(entry);
    if (dtor) {
      // The count goes from 0 to 1 for the call. A destructor that takes and drops a reference to
      // its own instance then moves it 1, 2, 1 and does not start a second destruction from inside
      // the first.
      ++self->count;
      dtor(self);
      --self->count;
    }
    KivoEntryUnlock(entry);
  }
  // This may drop the entry's last reference and unload the module, so it has to follow the
  // destructor, whose code lives there. The allocator is read from the instance below, since the
  // entry may be gone by then.
  KivoEntryRelease(entry);
  self->ops = kQelDeadTable;
  QelFree(static_cast<QelAllocator*>(self->allocator), self);
  return 0;
}

// The usable size of a block from the allocator, or 0 when p is not one of its blocks.
size_t AllocatedSize(QelAllocator* a, const void* p) {
  // Pointers handed out are multiples of 16, so any other address is refused before the header in
  // front of it is read.
  if (!p || reinterpret_cast<uintptr_t>(p) % 16 != 0) return 0;
  const uint8_t* block = static_cast<const uint8_t*>(p) - kQelBlockHeader;
  if (QelAllocatorOwns(a, block)) {
    // A block of the allocator's own pool carries its whole size, header included, as a negative
    // number. With a header word of -(kQelBlockHeader + 160) the usable size is 160; a word that
    // is zero, positive or leaves nothing past the header gives 0.
    int64_t h = *reinterpret_cast<const int64_t*>(block);
    return h < -static_cast<int64_t>(kQelBlockHeader) ? static_cast<size_t>(-h) - kQelBlockHeader : 0;
  }
  // A block outside the pool may be a separate global allocation. Its size also includes the
  // header, which is taken off in the same way.
  if (plat::HGLOBAL h = plat::GlobalHandle(block)) {
    size_t n = plat::GlobalSize(h);
    return n > kQelBlockHeader ? n - kQelBlockHeader : 0;
  }
  return 0;
}

}  // namespace

// ---- Entries.

QelResult NewModuleEntry(QelLibrary* lib, const char* path, int32_t, KivoModuleEntry** out) {
  *out = nullptr;
  size_t n = std::strlen(path) + 1;
  // The structure and its path share one block, with the path directly behind the structure, so a
  // single QelFree releases both. Nothing is loaded yet; that waits for the first call that binds.
  auto* f = static_cast<KivoModuleFile*>(QelAlloc(lib->allocator, sizeof(KivoModuleFile) + n));
  if (!f) return kQelOutOfMemory;
  f->path = reinterpret_cast<char*>(f + 1);
  std::memcpy(f->path, path, n);
  auto* e = static_cast<KivoModuleEntry*>(QelAlloc(lib->allocator, sizeof(KivoModuleEntry)));
  if (!e) {
    QelFree(lib->allocator, f);
    return kQelOutOfMemory;
  }
  e->file = f;
  return AddEntry(lib, e, out);
}

// A host entry has no file, so KivoEntryIsBound reports it as bound and the pointers given here
// are not looked up or replaced. A null pointer is allowed: the matching operation then answers
// kQelNotLoaded, or kQelNotNow for the unload question.
QelResult NewHostModuleEntry(QelLibrary* lib, DllGetClassObjectFn get_class_object, DllGetInterfaceFn get_interface,
                             DllGetClassFormFn get_class_form, DllCanUnloadNowFn can_unload_now,
                             DllGetClassInfoFn get_class_info, KivoModuleEntry** out) {
  *out = nullptr;
  auto* e = static_cast<KivoModuleEntry*>(QelAlloc(lib->allocator, sizeof(KivoModuleEntry)));
  if (!e) return kQelOutOfMemory;
  e->get_class_object = get_class_object;
  e->get_interface = get_interface;
  e->get_class_form = get_class_form;
  e->can_unload_now = can_unload_now;
  e->get_class_info = get_class_info;
  return AddEntry(lib, e, out);
}

uint32_t KivoEntryAddRef(KivoModuleEntry* e) { return static_cast<uint32_t>(SaturatingIncrement(e->refs)); }

uint32_t KivoEntryRelease(KivoModuleEntry* e) {
  // A saturated count marks an entry that is no longer freed, as with instances.
  if (e->refs == INT32_MAX) return static_cast<uint32_t>(e->refs);
  if (--e->refs > 0) return static_cast<uint32_t>(e->refs);
  // The allocator is fetched first because it is reached through the entry, which is the last
  // block freed below.
  QelAllocator* a = e->library->allocator;
  e->load_options = 0;
  EntryUnbind(e);
  if (e->file) {
    if (e->file->module) plat::FreeLibrary(e->file->module);
    QelFree(a, e->file);
    e->file = nullptr;
  }
  e->ops = kQelDeadTable;
  QelFree(a, e->class_info);
  QelFree(a, e);
  return 0;
}

// An entry with a file needs both a loaded module and the active mark. A module that loaded but
// lacked an entry point has the first without the second and counts as not bound.
QelResult KivoEntryIsBound(KivoModuleEntry* e) {
  if (!e->file || (e->file->module && e->file->active)) return kQelOk;
  return kQelNotLoaded;
}

QelResult BindKivoEntryPoints(KivoModuleEntry* e) {
  if (KivoEntryIsBound(e) == kQelOk) return kQelOk;
  // The file is known to exist here, because an entry without one has already returned as bound.
  if (QelResult r = LoadModuleFile(e->file)) return r;
  e->file->active = 1;
  plat::HMODULE m = e->file->module;
  // The pointers are cleared first because the chain below stops at the first missing name. If
  // DllGetClassForm is absent, the two before it are set and the two after it were not looked up;
  // without the clearing those could keep addresses from an earlier binding.
  e->get_class_object = nullptr;
  e->get_interface = nullptr;
  e->get_class_form = nullptr;
  e->can_unload_now = nullptr;
  e->get_class_info = nullptr;
  if (!(e->get_class_object = reinterpret_cast<DllGetClassObjectFn>(plat::GetProcAddress(m, "DllGetClassObject"))) ||
      !(e->get_interface = reinterpret_cast<DllGetInterfaceFn>(plat::GetProcAddress(m, "DllGetInterface"))) ||
      !(e->get_class_form = reinterpret_cast<DllGetClassFormFn>(plat::GetProcAddress(m, "DllGetClassForm"))) ||
      !(e->can_unload_now = reinterpret_cast<DllCanUnloadNowFn>(plat::GetProcAddress(m, "DllCanUnloadNow"))) ||
      !(e->get_class_info = reinterpret_cast<DllGetClassInfoFn>(plat::GetProcAddress(m, "DllGetClassInfo")))) {
    // Not bound: every later call that needs the module meets the same answer instead of a null entry.
    e->file->active = 0;
    return kQelMissingEntryPoint;
  }
  return kQelOk;
}

// The order of the tests matters: a lock overrules everything, a module that is not bound may go,
// and then the load option can hold it. The module is asked last, when nothing on this side
// objects; with no function to ask, the answer is to keep it.
QelResult KivoEntryCanUnloadNow(KivoModuleEntry* e) {
  if (e->locks > 0) return kQelNotNow;
  if (KivoEntryIsBound(e) != kQelOk) return kQelOk;
  if (e->load_options & kLoadNeverUnload) return kQelNotNow;
  if (!e->can_unload_now) return kQelNotNow;
  return e->can_unload_now();
}

QelResult KivoEntryLock(KivoModuleEntry* e) {
  SaturatingIncrement(e->locks);
  return kQelOk;
}

// An unlock without a lock is ignored, so the count cannot go negative. A saturated count stays
// put, and the entry remains locked.
QelResult KivoEntryUnlock(KivoModuleEntry* e) {
  if (e->locks > 0 && e->locks < INT32_MAX) --e->locks;
  return kQelOk;
}

// Returns the index of the null record, which equals the number of real records before it, or -1
// when the bytes hold none. Three records' worth of bytes with the null one last give 2. A partial
// record at the end is not read.
int32_t ClassInfoRecordsWithin(const ClassInfoRecord* table, size_t bytes) {
  const size_t n = bytes / sizeof(ClassInfoRecord);
  for (size_t i = 0; i < n && i < 0x7FFFFFFF; ++i) {
    if (GuidEqual(&table[i].class_id, &kQelNullId)) return static_cast<int32_t>(i);
  }
  return -1;
}

// The table comes from the first source that has it: the entry itself, the copy saved in the
// dictionary, then the module. A usable saved copy therefore answers without loading the module.
// The table handed out stays the entry's and must not be freed by the caller.
QelResult KivoEntryGetClassInfo(KivoModuleEntry* e, QelDict* kivo, ClassInfoRecord** out) {
  if (out) *out = nullptr;
  QelAllocator* a = e->library->allocator;
  if (!e->class_info && kivo) {
    void* copy = nullptr;
    int32_t size = 0;
    if (QelDictGetCopy(kivo, kKeyKivoClassInfo, &copy, &size) == kQelOk) {
      // The saved copy leaves the dictionary as soon as it is taken, whether or not it proves
      // usable; KivoEntrySaveClassInfo puts a table back.
      QelDictRemove(kivo, kKeyKivoClassInfo);
      // A saved table is whole records ending in the null record; anything else is dropped and the module
      // is asked again.
      const int32_t records = size % static_cast<int32_t>(sizeof(ClassInfoRecord)) == 0
                                  ? ClassInfoRecordsWithin(static_cast<ClassInfoRecord*>(copy), static_cast<size_t>(size))
                                  : -1;
      // The null record must be the very last one. Three records with the null at index 2 pass,
      // since (2 + 1) records fill the size; a null at index 0 gives one record against three, and
      // the copy is dropped. An empty copy gives -1 and is dropped too.
      if (records >= 0 && (records + 1) * static_cast<int32_t>(sizeof(ClassInfoRecord)) == size) {
        e->class_info = static_cast<ClassInfoRecord*>(copy);
        e->class_info_records = records;
      } else {
        QelFree(a, copy);
      }
    }
  }
  if (!e->class_info) {
    if (QelResult r = BindKivoEntryPoints(e)) return r;
    if (!e->get_class_info) return kQelNotLoaded;
    ClassInfoRecord* table = nullptr;
    if (QelResult r = e->get_class_info(a, &table)) return r;
    // Only what lies inside the block the module was given is read, up to its null record.
    const size_t bytes = AllocatedSize(a, table);
    // A size of 0 means the pointer is null or not a block of this allocator. Such a table is
    // neither read nor freed; a real block without a null record is freed. Both end in
    // kQelNoObject.
    const int32_t records = bytes ? ClassInfoRecordsWithin(table, bytes) : -1;
    if (records < 0) {
      if (bytes) QelFree(a, table);
      return kQelNoObject;
    }
    e->class_info = table;
    e->class_info_records = records;
  }
  if (out) *out = e->class_info;
  return kQelOk;
}

// The null record is written along with the others, five records taking six places, because
// KivoEntryGetClassInfo refuses a saved table without it. Nothing is fetched here: the table must
// have been read before.
QelResult KivoEntrySaveClassInfo(KivoModuleEntry* e, QelDict* kivo) {
  if (!e->class_info) return kQelOutOfMemory;
  return QelDictPut(kivo, kDictTypeBytes, e->class_info,
                    (e->class_info_records + 1) * static_cast<int32_t>(sizeof(ClassInfoRecord)), kKeyKivoClassInfo);
}

// The options are stored before binding, so they hold even when the binding fails and its error is
// returned.
QelResult KivoEntrySetLoadOptions(KivoModuleEntry* e, uint32_t options) {
  e->load_options = options;
  if (options & kLoadBindAtOnce) return BindKivoEntryPoints(e);
  return kQelOk;
}

// ---- The class table.

void FreeClassTable(QelLibrary* lib) {
  ClassTable* t = lib->class_table;
  if (!t) return;
  for (int i = 0; i < kClassTableBuckets; ++i) {
    for (ClassNode* n = t->buckets[i]; n;) {
      // The link is read before its node is freed. The records that the nodes point to belong to
      // the entries and are left alone.
      ClassNode* next = n->next;
      QelFree(lib->allocator, n);
      n = next;
    }
  }
  QelFree(lib->allocator, t->buckets);
  QelFree(lib->allocator, t);
  lib->class_table = nullptr;
}

// The bucket depends on both ids, so the records of one class are spread by interface. That is why
// ClassTableInsert scans all buckets when it compares class versions.
static uint32_t BucketOf(const QelGuid* class_id, const QelGuid* iid) {
  return (GuidFirstWord(class_id) + GuidFirstWord(iid)) % kClassTableBuckets;
}

// Takes over the node: on return it is either linked into the table or freed, and the caller must
// not touch it again. The result is true when two registrations carry the same versions.
bool ClassTableInsert(ClassTable* table, ClassNode* node, QelAllocator* a) {
  bool duplicate = false;
  const ClassInfoRecord* rec = node->record;
  // The table keeps one class version per class id among the versioned records. Records with class
  // version 0 take no part in this and are left in place.
  if (rec->class_version != 0) {
    for (int i = 0; i < kClassTableBuckets; ++i) {
      for (ClassNode** link = &table->buckets[i]; *link;) {
        ClassNode* n = *link;
        if (n->record->class_version == 0 || !GuidEqual(&n->record->class_id, &rec->class_id)) {
          link = &n->next;
          continue;
        }
        // A new record of version 2 meeting version 3 in the table is thrown away.
        if (rec->class_version < n->record->class_version) {
          QelFree(a, node);
          return duplicate;
        }
        // A new record of version 3 meeting version 2 unlinks the old node. The link is not moved
        // on, because it now points at the node that followed, and the scan goes on to clear out
        // the other interfaces of the old version.
        if (rec->class_version > n->record->class_version) {
          *link = n->next;
          QelFree(a, n);
          continue;
        }
        if (GuidEqual(&rec->interface_id, &kIidClassFactory) && GuidEqual(&n->record->interface_id, &kIidClassFactory) &&
            rec->interface_version == n->record->interface_version) {
          duplicate = true;
        }
        link = &n->next;
      }
    }
  }
  ClassNode*& head = table->buckets[BucketOf(&rec->class_id, &rec->interface_id)];
  for (ClassNode* n = head; n; n = n->next) {
    if (!GuidEqual(&n->record->class_id, &rec->class_id) || !GuidEqual(&n->record->interface_id, &rec->interface_id)) {
      continue;
    }
    // For the same class and interface the existing node is reused and takes the new record when
    // neither version is lower. With equal versions the later registration wins, and it counts as
    // a duplicate unless a version is 0.
    if (rec->class_version >= n->record->class_version && rec->interface_version >= n->record->interface_version) {
      if (rec->class_version != 0 && rec->interface_version != 0 &&
          rec->class_version == n->record->class_version && rec->interface_version == n->record->interface_version) {
        duplicate = true;
      }
      n->record = node->record;
      n->entry = node->entry;
    }
    QelFree(a, node);
    return duplicate;
  }
  node->next = head;
  head = node;
  return duplicate;
}

// When nothing is found, record_class is left untouched, so a caller must set it beforehand.
KivoModuleEntry* ClassTableFind(ClassTable* table, const QelGuid* class_id, const QelGuid* iid,
                                const ClassInfoRecord** record_class) {
  for (ClassNode* n = table->buckets[BucketOf(class_id, iid)]; n; n = n->next) {
    if (GuidEqual(&n->record->class_id, class_id) && GuidEqual(&n->record->interface_id, iid)) {
      if (record_class) *record_class = n->record;
      return n->entry;
    }
  }
  // Second chance for interfaces registered for all classes under the global class id. The record
  // returned then carries that global id and not the id asked for.
  for (ClassNode* n = table->buckets[BucketOf(&kQelGlobalInterfaceClassId, iid)]; n; n = n->next) {
    if (GuidEqual(&n->record->class_id, &kQelGlobalInterfaceClassId) && GuidEqual(&n->record->interface_id, iid)) {
      if (record_class) *record_class = n->record;
      return n->entry;
    }
  }
  return nullptr;
}

// The next link is read before the step runs. The first result other than kQelOk ends the walk and
// is returned.
QelResult ClassTableEnum(ClassTable* table, ClassTableStep step, void* context) {
  for (int i = 0; i < kClassTableBuckets; ++i) {
    for (ClassNode* n = table->buckets[i]; n;) {
      ClassNode* next = n->next;
      if (QelResult r = step(n->record, &n->record->interface_id, n->entry, context)) return r;
      n = next;
    }
  }
  return kQelOk;
}

QelResult RegisterModuleClasses(QelLibrary* lib) {
  lib->duplicates = 0;
  FreeClassTable(lib);
  auto* t = static_cast<ClassTable*>(QelAlloc(lib->allocator, sizeof(ClassTable)));
  if (!t) return kQelOutOfMemory;
  t->buckets = static_cast<ClassNode**>(QelAlloc(lib->allocator, kClassTableBuckets * sizeof(ClassNode*)));
  if (!t->buckets) {
    QelFree(lib->allocator, t);
    return kQelOutOfMemory;
  }
  // The table is installed before it is filled, so running out of memory further down leaves a
  // partly filled table in place that FreeClassTable can still release.
  lib->class_table = t;
  for (KivoModuleEntry* e = lib->entries; e; e = e->next) {
    if (lib->progress) QelCall(lib->progress, 6, 0, 0);
    if (!e->kivo) continue;
    ClassInfoRecord* table = nullptr;
    // An entry whose class info cannot be had is passed over, so one bad module does not keep the
    // others from registering.
    if (KivoEntryGetClassInfo(e, e->kivo, &table) != kQelOk) continue;
    for (int32_t i = 0; i < e->class_info_records; ++i) {
      auto* node = static_cast<ClassNode*>(QelAlloc(lib->allocator, sizeof(ClassNode)));
      if (!node) return kQelOutOfMemory;
      // The node points into the entry's own table and copies nothing, so that table has to
      // outlive the node.
      node->record = &table[i];
      node->entry = e;
      if (ClassTableInsert(t, node, lib->allocator)) lib->duplicates = 1;
    }
  }
  return kQelOk;
}

// ---- Creation.

QelResult QelCreateInstance(QelLibrary* lib, const QelGuid* class_id, const QelGuid* iid, void** out) {
  if (out) *out = nullptr;
  if (!lib->class_table) return kQelNoObject;
  const ClassInfoRecord* record = nullptr;
  KivoModuleEntry* e = ClassTableFind(lib->class_table, class_id, &kIidClassFactory, &record);
  if (!e) return kQelClassNotRegistered;
  // The id is passed on from the record, so a match through the global class id arrives as that id
  // and CreateFromModule turns it down.
  return CreateFromModule(lib, e, &record->class_id, iid, out);
}

QelResult CreateFromModule(QelLibrary* lib, KivoModuleEntry* entry, const QelGuid* class_id, const QelGuid* iid,
                           void** out) {
  if (!out) return kQelBadArgument;
  *out = nullptr;
  if (GuidEqual(class_id, &kQelGlobalInterfaceClassId)) return kQelClassNotRegistered;
  uint32_t size = 0;
  QelConstructor ctor = nullptr;
  QelDestructor dtor = nullptr;
  // There are two ways to create. A module that gives a class form has its instance built here;
  // any failure to give one leads to the class object and its factory.
  if (EntryGetClassForm(entry, class_id, &size, &ctor, &dtor) == kQelOk) {
    KivoEntryLock(entry);
    QelResult r = NewQelInstance(entry, size, ctor, dtor, class_id, iid, lib->services, lib->allocator, out);
    KivoEntryUnlock(entry);
    return r;
  }
  void* factory = nullptr;
  if (QelResult r = EntryGetClassObject(entry, class_id, &kIidClassFactory, &factory)) return r;
  if (!factory) return kQelNoObject;
  void* extended = nullptr;
  QelResult r;
  // The extended factory is preferred because its create call also takes the library's services;
  // the plain one has no parameter for them.
  if (QelQuery(factory, &kIidExtendedFactory, &extended) == kQelOk && extended) {
    r = QelCall(extended, kExtendedFactorySlotCreate, static_cast<void*>(nullptr), iid, out,
                static_cast<void*>(lib->services));
    QelRelease(extended);
  } else {
    r = QelCall(factory, kFactorySlotCreate, static_cast<void*>(nullptr), iid, out);
  }
  QelRelease(factory);
  return r;
}

QelResult NewQelInstance(KivoModuleEntry* entry, uint32_t size, QelConstructor constructor,
                         QelDestructor destructor, const QelGuid* class_id, const QelGuid* iid, void* services,
                         QelAllocator* a, void** out) {
  *out = nullptr;
  // The instance holds this reference on its entry for its whole life. InstanceRelease drops it,
  // or the failure path below.
  KivoEntryAddRef(entry);
  // The class's size counts the header; a smaller one could not hold it. The instance keeps its own copy
  // of the class id behind the class's fields, so that it never outlives the id it names.
  const size_t at = (static_cast<size_t>(size) + 15) & ~size_t{15};
  // A size of 40 is rounded up to 48 and 48 stays 48, which puts the id copy on a multiple of 16
  // past the class's fields. A size below the header allocates nothing and is reported as
  // kQelOutOfMemory.
  auto* self = size >= sizeof(QelInstance) ? static_cast<QelInstance*>(QelAlloc(a, at + sizeof(QelGuid))) : nullptr;
  QelResult r = self ? kQelOk : kQelOutOfMemory;
  if (self) {
    self->ops = kInstanceOps;
    self->entry = entry;
    self->services = services;
    self->allocator = a;
    auto* id = reinterpret_cast<QelGuid*>(reinterpret_cast<uint8_t*>(self) + at);
    *id = *class_id;
    self->class_id = id;
    // The count is 1 while the constructor runs, so a reference that it takes and drops cannot
    // bring it to 0 and free the half-built instance.
    self->count = 1;
    if (constructor) r = constructor(self);
    self->count = 0;
    if (r == kQelOk) {
      // The temporary reference protects the instance during the query. For the unknown interface
      // the count runs 0, 1, 2, 1, which leaves the caller's single reference.
      ++self->count;
      r = InstanceQuery(self, iid, out);
      --self->count;
      if (r == kQelOk) return kQelOk;
    }
  }
  KivoEntryRelease(entry);
  if (self) {
    // The destructor also runs after a constructor that failed, so it has to cope with fields that
    // were not set up.
    if (destructor) {
      ++self->count;
      destructor(self);
    }
    self->ops = kQelDeadTable;
    QelFree(a, self);
  }
  return r;
}
