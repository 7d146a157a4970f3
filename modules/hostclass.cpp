// The table of host classes and interfaces and the host module's five entry points built on its walk.
#include "modules/hostclass.h"

#include <cstring>

#include "modules/netfetch.h"
#include "modules/qellib.h"
#include "modules/services.h"

// Reads neither the object nor any argument, so this one function can stand in any slot of any
// table.
QelResult QelNotImplemented(const void*) { return kQelNotImplemented; }

namespace {

#define Q7_NI reinterpret_cast<QelProc>(&QelNotImplemented)
#define Q7_NI5 Q7_NI, Q7_NI, Q7_NI, Q7_NI, Q7_NI
}  // namespace

// Nine groups of five give 45 entries, exactly kMaxOwnSlots. The two must change together: with a
// larger kMaxOwnSlots the slots left over here would be null pointers instead of answering "not
// implemented".
const QelProc kNotImplementedOps[3 + kMaxOwnSlots] = {
    reinterpret_cast<QelProc>(&QelForwardQueryInterface),
    reinterpret_cast<QelProc>(&QelForwardAddRef),
    reinterpret_cast<QelProc>(&QelHostInterfaceRelease),
    Q7_NI5, Q7_NI5, Q7_NI5, Q7_NI5, Q7_NI5, Q7_NI5, Q7_NI5, Q7_NI5, Q7_NI5,
};
#undef Q7_NI5
#undef Q7_NI

namespace {

// Every interface's Create: an interface object of the table over the outer object (Release is the shared
// slot 2 of every table).
template <const QelProc* Table>
QelResult CreateHostInterface(QelInstance* outer, void** out) {
  // Starts null because it is stored in *out whatever the result, so a creation that fails without
  // setting it hands the caller null.
  QelHostInterface* made = nullptr;
  QelResult r = QelCreateHostInterface(outer, Table, &made);
  *out = made;
  return r;
}

// The network stream's tables are the network stream's own (base/netstream) with the object model's three
// shared slots in front; a table a replaced network stream does not offer answers "not implemented".
constexpr int kNetStreamOwnSlots[] = {kNetStreamReaderSlots, kNetStreamSetupSlots, kNetStreamNotifySlots,
                                      kNetStreamStatusSlots};
// Each N has its own static table, which lives as long as the program. Interface objects point
// straight at it, so a rebuild also changes what existing objects of that N call.
template <int N>
const QelProc* NetStreamHostTable() {
  static QelProc table[3 + kMaxOwnSlots];
  static const QelProc* built = nullptr;
  const QelProc* own = Modules().NetStreamOperations ? Modules().NetStreamOperations(N) : nullptr;
  // With no source table the shared fallback is returned and nothing is cached, so a source
  // installed later is picked up by the next creation.
  if (!own) return kNotImplementedOps;
  // The source's address is the cache key: the copy is remade only when a different table is
  // offered.
  if (built != own) {
    // The whole table is filled first. This supplies the three shared slots and leaves every slot
    // past the copied ones answering "not implemented".
    std::memcpy(table, kNotImplementedOps, sizeof table);
    // Both sides skip three slots, so the source's own first three entries are never used. Source
    // table N must hold at least 3 + kNetStreamOwnSlots[N] entries.
    std::memcpy(table + 3, own + 3, sizeof(QelProc) * kNetStreamOwnSlots[N]);
    built = own;
  }
  return table;
}
template <int N>
QelResult CreateNetStreamInterface(QelInstance* outer, void** out) {
  QelHostInterface* made = nullptr;
  // The table is chosen at creation, so an object made while no source was installed keeps the
  // "not implemented" table.
  QelResult r = QelCreateHostInterface(outer, NetStreamHostTable<N>(), &made);
  *out = made;
  return r;
}
// The asset and sprite callbacks' tables come from the asset part of the module system, once it is there.
template <int N>
QelResult CreateCallbackInterface(QelInstance* outer, void** out) {
  // N runs through one numbering shared by three classes: 0 to 4 for the asset callback, 5 and 6
  // for the sprite callback, 7 and 8 for the sprite change.
  const QelProc* table = Modules().AssetCallbackOperations ? Modules().AssetCallbackOperations(N) : nullptr;
  QelHostInterface* made = nullptr;
  QelResult r = QelCreateHostInterface(outer, table ? table : kNotImplementedOps, &made);
  *out = made;
  return r;
}

QelResult NetStreamInit(QelInstance* self) {
  auto* s = reinterpret_cast<QelNetStreamObject*>(self);
  // Cleared before the hook runs, so the area is all zeros even when no hook is installed, which
  // still counts as success.
  std::memset(s->state, 0, sizeof s->state);
  return Modules().NetStreamStateInit ? Modules().NetStreamStateInit(s->state) : kQelOk;
}
QelResult NetStreamCleanup(QelInstance* self) {
  auto* s = reinterpret_cast<QelNetStreamObject*>(self);
  if (Modules().NetStreamStateFree) Modules().NetStreamStateFree(s->state);
  return kQelOk;
}

// Zeroes everything behind the instance header, which must survive because the library uses it. T
// must begin with a QelInstance. As a cleanup it only drops the pointers held in the fields and
// frees nothing.
template <class T>
QelResult ClearFields(QelInstance* self) {
  auto* base = reinterpret_cast<uint8_t*>(self);
  std::memset(base + sizeof(QelInstance), 0, sizeof(T) - sizeof(QelInstance));
  return kQelOk;
}

struct HostInterface {
  const QelGuid* id;
  QelInterfaceCreate create;
};
struct HostClass {
  const QelGuid* id;
  uint32_t size;
  QelConstructor init;
  QelDestructor cleanup;
  int first;  // index of its first interface
  int count;
};

// Each class's interfaces form one unbroken run, and kClasses refers to them by index, so adding
// or moving a row shifts the first index of every later class. The same id may occur under several
// classes, as kStream does under 6, 7 and 8, so an interface id alone does not pick a row.
const HostInterface kInterfaces[] = {
    // 1: host services
    {&qelid::kHandles, CreateHostInterface<kHandlesOps>},
    {&qelid::kHandleDetach, CreateHostInterface<kHandleDetachOps>},
    {&qelid::kProgress, CreateHostInterface<kProgressOps>},
    {&qelid::kUtilities, CreateHostInterface<kUtilitiesOps>},
    {&qelid::kLists, CreateHostInterface<kListsOps>},
    {&qelid::kPlayer, CreateHostInterface<kPlayerOps>},
    {&qelid::kMask, CreateHostInterface<kMaskOps>},
    {&qelid::kInfo, CreateHostInterface<kInfoOps>},
    {&qelid::kDrawUtilities, CreateHostInterface<kDrawUtilitiesOps>},
    {&qelid::kValues, CreateHostInterface<kValuesOps>},
    {&qelid::kWindowUtilities, CreateHostInterface<kWindowUtilitiesOps>},
    {&qelid::kDialogs, CreateHostInterface<kDialogsOps>},
    {&qelid::kNotifier, CreateHostInterface<kNotifierOps>},
    {&qelid::kLinearLists, CreateHostInterface<kLinearListsOps>},
    {&qelid::kPropertyLists, CreateHostInterface<kPropertyListsOps>},
    {&qelid::kValueConvert, CreateHostInterface<kValueConvertOps>},
    {&qelid::kBrowser, CreateHostInterface<kBrowserOps>},
    {&qelid::kAlert, CreateHostInterface<kAlertOps>},
    // 2: asset callback
    {&qelid::kAssetCallback, CreateCallbackInterface<0>},
    {&qelid::kAssetCallbackEx, CreateCallbackInterface<1>},
    {&qelid::kAssetLink, CreateCallbackInterface<2>},
    {&qelid::kPropertyWatch, CreateCallbackInterface<3>},
    {&qelid::kAssetFiles, CreateCallbackInterface<4>},
    // 3: sprite callback
    {&qelid::kSpriteCallback, CreateCallbackInterface<5>},
    {&qelid::kSpriteServices, CreateCallbackInterface<6>},
    // 4: piece
    {&qelid::kPiece, CreateHostInterface<kPieceOps>},
    // 5: graphics context
    {&qelid::kGc, CreateHostInterface<kGcOps>},
    {&qelid::kGcAttach, CreateHostInterface<kGcAttachOps>},
    // 6: memory stream
    {&qelid::kStream, CreateHostInterface<kMemoryStreamOps>},
    {&qelid::kStreamCompat, CreateHostInterface<kStreamCompatOps>},
    {&qelid::kMemoryStreamControl, CreateHostInterface<kMemoryStreamControlOps>},
    // 7: chunk stream
    {&qelid::kStream, CreateHostInterface<kChunkStreamOps>},
    {&qelid::kChunkStreamSetup, CreateHostInterface<kChunkStreamSetupOps>},
    {&qelid::kStreamPrefetch, CreateHostInterface<kChunkStreamPrefetchOps>},
    // 8: network stream
    {&qelid::kStream, CreateNetStreamInterface<0>},
    {&qelid::kNetStreamSetup, CreateNetStreamInterface<1>},
    {&qelid::kNetCallback, CreateNetStreamInterface<2>},
    {&qelid::kStreamPrefetch, CreateNetStreamInterface<3>},
    // 9: sprite change
    {&qelid::kSpriteChange, CreateCallbackInterface<7>},
    {&qelid::kSpriteChangeLink, CreateCallbackInterface<8>},
    // 10: network callback
    {&qelid::kNetCallback, CreateHostInterface<kNetCallbackOps>},
    {&qelid::kNetCallbackEx, CreateHostInterface<kNetCallbackExOps>},
};

// Each first equals the previous first plus its count: the memory stream's 28 and 3 cover rows 28
// to 30, and the chunk stream starts at 31. The last run, 40 and 2, ends at the table's 42 rows. A
// null init or cleanup means the class has none.
const HostClass kClasses[] = {
    {&qelid::kHostServices, sizeof(QelHostServicesObject), HostServicesInit, HostServicesCleanup, 0, 18},
    {&qelid::kAssetCallbackObject, sizeof(QelAssetCallbackObject), ClearFields<QelAssetCallbackObject>,
     ClearFields<QelAssetCallbackObject>, 18, 5},
    {&qelid::kSpriteCallbackObject, sizeof(QelSpriteCallbackObject), ClearFields<QelSpriteCallbackObject>,
     ClearFields<QelSpriteCallbackObject>, 23, 2},
    {&qelid::kPieceObject, sizeof(QelPieceObject), nullptr, nullptr, 25, 1},
    {&qelid::kGcObject, sizeof(QelGcObject), nullptr, GcObjectCleanup, 26, 2},
    {&qelid::kMemoryStreamObject, sizeof(QelMemoryStreamObject), MemoryStreamInit, MemoryStreamCleanup, 28, 3},
    {&qelid::kChunkStreamObject, sizeof(QelChunkStreamObject), ChunkStreamInit, ChunkStreamCleanup, 31, 3},
    {&qelid::kNetStreamObject, sizeof(QelNetStreamObject), NetStreamInit, NetStreamCleanup, 34, 4},
    {&qelid::kSpriteChangeObject, sizeof(QelSpriteChangeObject), nullptr, nullptr, 38, 2},
    {&qelid::kNetCallbackObject, sizeof(QelNetCallbackObject), NetCallbackInit, nullptr, 40, 2},
};
// Checks the total only; how the rows are split among the classes is kept by hand in kClasses.
static_assert(sizeof kInterfaces / sizeof kInterfaces[0] == 42);

// ---- Steps of the entry points.

struct InterfaceMatch {
  const QelGuid* iid;
  QelInterfaceCreate create;
};
// Answers success on a match too, so the walk goes on and the last match wins. A class filter
// confines the search to one class's rows.
QelResult MatchInterface(const QelInterfaceRegistration* r) {
  auto* m = static_cast<InterfaceMatch*>(r->context);
  if (GuidEqual(r->interface_id, m->iid)) m->create = r->create;
  return kQelOk;
}

struct ClassForm {
  uint32_t* size;
  QelConstructor* init;
  QelDestructor* cleanup;
  bool found;
};
// Writes straight through the caller's three pointers, so none may be null. When no class matches,
// they are left untouched.
QelResult TakeClassForm(const QelClassRegistration* r) {
  auto* f = static_cast<ClassForm*>(r->context);
  *f->size = r->size;
  *f->init = r->init;
  *f->cleanup = r->cleanup;
  f->found = true;
  return kQelOk;
}

struct InfoFill {
  ClassInfoRecord* table;
  int32_t n;
};
// Shares its counter with CountInterface, so n ends as the number of classes and interfaces
// together.
QelResult CountClass(const QelClassRegistration* r) {
  ++static_cast<InfoFill*>(r->context)->n;
  return kQelOk;
}
QelResult CountInterface(const QelInterfaceRegistration* r) {
  ++static_cast<InfoFill*>(r->context)->n;
  return kQelOk;
}
// A class gets a row of its own, listed with the class factory interface, ahead of the rows for
// its interfaces.
QelResult FillClass(const QelClassRegistration* r) {
  auto* f = static_cast<InfoFill*>(r->context);
  f->table[f->n++] = ClassInfoRecord{*r->class_id, 1, kIidClassFactory, 1};
  return kQelOk;
}
QelResult FillInterface(const QelInterfaceRegistration* r) {
  auto* f = static_cast<InfoFill*>(r->context);
  f->table[f->n++] = ClassInfoRecord{*r->class_id, 1, *r->interface_id, 1};
  return kQelOk;
}

}  // namespace

// A null filter visits every class and a null step is skipped. The registration passed to a step
// is a local, so a step must copy what it needs before returning.
QelResult RegisterHostClasses(const QelGuid* filter, QelClassStep class_step, QelInterfaceStep interface_step,
                              void* context) {
  for (const HostClass& c : kClasses) {
    if (filter && !GuidEqual(filter, c.id)) continue;
    if (class_step) {
      const QelClassRegistration r{c.id, 1, c.size, c.init, c.cleanup, context};
      if (QelResult result = class_step(&r)) return result;
    }
    if (interface_step) {
      for (int i = c.first; i < c.first + c.count; ++i) {
        const QelInterfaceRegistration r{c.id, 1, kInterfaces[i].id, 1, kInterfaces[i].create, context};
        if (QelResult result = interface_step(&r)) return result;
      }
    }
  }
  // A filter that matches no class also ends here with success, so callers learn whether anything
  // was found from their own context.
  return kQelOk;
}

// Refuses every class, clearing the result first when there is one.
QelResult QelHostGetClassObject(const QelGuid*, const QelGuid*, void** out) {
  if (out) *out = nullptr;
  return kQelClassNotRegistered;
}

QelResult QelHostGetInterface(void* outer, const QelGuid* class_id, const QelGuid* iid, void** out) {
  if (!out) return kQelBadArgument;
  *out = nullptr;
  InterfaceMatch m{iid, nullptr};
  RegisterHostClasses(class_id, nullptr, MatchInterface, &m);
  // An unknown class and an interface the class lacks both end here with the same answer.
  if (!m.create) return kQelNoInterface;
  // The outer object must be an instance of class_id's class, since the interface's operations
  // read its fields by that layout.
  return m.create(static_cast<QelInstance*>(outer), out);
}

QelResult QelHostGetClassForm(const QelGuid* class_id, uint32_t* size, QelConstructor* init, QelDestructor* cleanup) {
  ClassForm f{size, init, cleanup, false};
  RegisterHostClasses(class_id, TakeClassForm, nullptr, &f);
  return f.found ? kQelOk : kQelClassNotRegistered;
}

QelResult QelHostCanUnload() { return QelLiveObjectCount() == 0 ? kQelOk : kQelNotNow; }

QelResult GetHostClassInfo(void* allocator, ClassInfoRecord** out) {
  *out = nullptr;
  InfoFill f{nullptr, 0};
  RegisterHostClasses(nullptr, CountClass, CountInterface, &f);
  // One extra row holds the terminator: 10 classes and 42 interfaces make 52 rows, so 53 are
  // allocated.
  auto* table = static_cast<ClassInfoRecord*>(QelHostAlloc((f.n + 1) * sizeof(ClassInfoRecord), allocator));
  if (!table) return kQelOutOfMemory;
  f.table = table;
  // The counter now becomes the write index. Both walks cover the same constant table unfiltered,
  // so the second fills exactly the rows the first counted.
  f.n = 0;
  RegisterHostClasses(nullptr, FillClass, FillInterface, &f);
  // After the fill n is 52, the spare last row; zeroed, it marks the end for readers, who are
  // given no count.
  table[f.n] = ClassInfoRecord{};
  *out = table;
  return kQelOk;
}

// The three entries belong together, as they all work on the same state area. Install them before
// the first network stream is made, or its state is only zeroed and its interfaces answer "not
// implemented".
void InstallNetStreamClass() {
  Modules().NetStreamStateInit = NetStreamStateInit;
  Modules().NetStreamStateFree = NetStreamStateFree;
  Modules().NetStreamOperations = NetStreamOperations;
}

// May run before or after InstallNetStreamClass, because the network-stream entries are looked up
// when objects are made, not at registration.
QelResult AddQelHostModule(QelLibrary* lib) {
  return AddHostModule(lib, QelHostGetClassObject, QelHostGetInterface, QelHostGetClassForm, QelHostCanUnload,
                       GetHostClassInfo);
}
