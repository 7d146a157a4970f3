// The binary interface between the module manager and Kivo modules (native shared objects named *.K32).
// Both sides compile against this header; it needs nothing else of the project, so a module builds from it
// alone.
//
// Calling convention: the host's (SysV on x86-64). Every object's first word is its table of operations,
// an array of function pointers addressed by slot; every operation takes the object as its first argument
// and gives a QelResult (0 success, 0x8004xxxx otherwise) unless its slot says otherwise. Slots 0 to 2 of
// every table are query interface (iid, out), add reference and release. No C++ exception crosses this
// boundary in either direction.
//
// Records in memory that hold pointers are pointer-sized (the instance header is six words); records
// that are stored (the cache file, the class-info table saved in it) keep their byte layout: a
// ClassInfoRecord is 40 bytes with no pointer in it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

using QelResult = uint32_t;
using QelProc = void (*)();

// A 16-byte class or interface id in GUID layout: u32, u16, u16 little-endian, then eight bytes.
struct QelGuid {
  uint8_t bytes[16] = {};
};
static_assert(sizeof(QelGuid) == 16);

constexpr QelGuid MakeQelGuid(uint32_t a, uint16_t b, uint16_t c, uint8_t d0, uint8_t d1, uint8_t d2, uint8_t d3,
                              uint8_t d4, uint8_t d5, uint8_t d6, uint8_t d7) {
  return QelGuid{{static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a >> 16),
                  static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(b), static_cast<uint8_t>(b >> 8),
                  static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), d0, d1, d2, d3, d4, d5, d6, d7}};
}
inline bool GuidEqual(const QelGuid* a, const QelGuid* b) { return std::memcmp(a->bytes, b->bytes, 16) == 0; }
inline uint32_t GuidFirstWord(const QelGuid* g) {
  return static_cast<uint32_t>(g->bytes[0]) | static_cast<uint32_t>(g->bytes[1]) << 8 |
         static_cast<uint32_t>(g->bytes[2]) << 16 | static_cast<uint32_t>(g->bytes[3]) << 24;
}

// Ids.
constexpr QelGuid kQelNullId{};
constexpr QelGuid kQelGlobalInterfaceClassId =
    MakeQelGuid(0xAF107CE0, 0x31EA, 0x101C, 0x9A, 0x9F, 0x00, 0x00, 0xC0, 0xDD, 0xAA, 0x4B);
constexpr QelGuid kIidUnknown = MakeQelGuid(0x00000000, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
constexpr QelGuid kIidClassFactory = MakeQelGuid(0x00000001, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
constexpr QelGuid kIidExtendedFactory =
    MakeQelGuid(0x58003E80, 0x3164, 0x101C, 0x9A, 0x9C, 0x00, 0x00, 0xC0, 0xDD, 0xAA, 0x4B);
constexpr QelGuid kIidQelServices =
    MakeQelGuid(0xC00BFC80, 0x3164, 0x101C, 0x9A, 0x9C, 0x00, 0x00, 0xC0, 0xDD, 0xAA, 0x4B);
constexpr QelGuid kIidQelAllocator =
    MakeQelGuid(0x3A698C20, 0x39C3, 0x101C, 0x9A, 0x9F, 0x00, 0x00, 0xC0, 0xDD, 0xAA, 0x4B);
constexpr QelGuid kIidQelHandles =
    MakeQelGuid(0xAB9D9921, 0x7F02, 0x2F99, 0x48, 0x7F, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3);
constexpr QelGuid kIidQelProgress =
    MakeQelGuid(0xABB2E822, 0x0000, 0x74CD, 0x00, 0x00, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3);
constexpr QelGuid kIidQelDict =
    MakeQelGuid(0xAC41A018, 0x0013, 0x4760, 0x00, 0x00, 0x08, 0x00, 0x07, 0x37, 0xAF, 0x92);
constexpr QelGuid kIidKivoRegistry =
    MakeQelGuid(0xAC3E7803, 0x0002, 0x8FE3, 0x00, 0x00, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3);
constexpr QelGuid kIidKivoRegister =
    MakeQelGuid(0xAC3E7803, 0x0002, 0x8FE5, 0x00, 0x00, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3);
constexpr QelGuid kIidInitFromRegistration =
    MakeQelGuid(0xAC416431, 0x000D, 0x7D16, 0x00, 0x00, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3);
constexpr QelGuid kIidKivoLoadControl =
    MakeQelGuid(0x70D7CCF4, 0x615F, 0x11CF, 0xB4, 0x8D, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3);
// The host's main class.
constexpr QelGuid kClsidQelHostServices =
    MakeQelGuid(0xAC5A4F4D, 0x000C, 0x9760, 0x00, 0x00, 0x08, 0x00, 0x14, 0x92, 0x16, 0x89);

// Result codes.
constexpr QelResult kQelOk = 0;
constexpr QelResult kQelBadArgument = 0x80040001;
constexpr QelResult kQelOutOfMemory = 0x80040002;
constexpr QelResult kQelNotNow = 0x80040003;
constexpr QelResult kQelNoInterface = 0x80040004;
constexpr QelResult kQelClassNotRegistered = 0x80040005;
constexpr QelResult kQelNotAvailable = 0x80040006;
constexpr QelResult kQelMissingEntryPoint = 0x80040008;
constexpr QelResult kQelLoadFailed = 0x80040009;
constexpr QelResult kQelNotLoaded = 0x8004000A;
constexpr QelResult kQelRequiredObjectMissing = 0x80040012;
constexpr QelResult kQelNoObject = 0x80040014;
constexpr QelResult kQelDuplicateModules = 0x80040016;
constexpr QelResult kQelDeadObject = 0x80040017;
constexpr QelResult kQelKeyNotFound = 0x8004002A;
constexpr QelResult kQelWrongType = 0x8004002B;
constexpr QelResult kQelWrongSize = 0x8004002D;
constexpr QelResult kQelStreamNotOpen = 0x80040050;
constexpr QelResult kQelStreamAlreadyOpen = 0x80040051;
constexpr QelResult kQelFileFailed = 0x80040053;
constexpr QelResult kQelEndOfData = 0x80040054;
constexpr QelResult kQelAccessNotAllowed = 0x80040055;
constexpr QelResult kQelBadPosition = 0x80040056;
constexpr QelResult kQelNotImplemented = 0x800407D0;

// A value as modules hold it: 8 bytes {type, data}. Type 2 (real) keeps its double in an 8-byte movable
// global block whose u32 handle is the data; type 3 (string) a handle of a NUL-ended text; types 5 to 8
// (point, rectangle, linear list, property list) a u32 object serial.
struct QelValue {
  uint32_t type = 0;
  uint32_t data = 0;
};
static_assert(sizeof(QelValue) == 8);

// Any object: its first word is its table of operations.
struct QelObject {
  const QelProc* ops;
};
// An interface object handed out by the host; modules see only its first word.
struct QelInterfaceObject {
  const QelProc* operations = nullptr;
};

// One element of a class-info table; a record with the null class id ends the table.
struct ClassInfoRecord {
  QelGuid class_id;
  int32_t class_version;  // 0: no version
  QelGuid interface_id;   // IClassFactory when the record registers the class itself
  int32_t interface_version;
};
static_assert(sizeof(ClassInfoRecord) == 40);

// The header of every instance the library builds from a class form; the class's own fields follow it and
// the size a class form gives includes it.
struct QelInstance {
  const QelProc* ops;
  void* entry;      // the module entry (one reference held)
  void* services;   // the library's services object
  void* allocator;  // the library's allocator: slot 3 allocates, slot 4 frees
  const QelGuid* class_id;
  intptr_t count;
};
static_assert(sizeof(QelInstance) == 6 * sizeof(void*));

// Calls slot n of an object's table.
template <class R = QelResult, class... A>
inline R QelCall(const void* object, int slot, A... args) {
  const QelProc* ops = static_cast<const QelObject*>(object)->ops;
  return reinterpret_cast<R (*)(const void*, A...)>(ops[slot])(object, args...);
}
inline uint32_t QelAddRef(const void* object) { return QelCall<uint32_t>(object, 1); }
inline uint32_t QelRelease(const void* object) { return QelCall<uint32_t>(object, 2); }
inline QelResult QelQuery(const void* object, const QelGuid* iid, void** out) { return QelCall(object, 0, iid, out); }
// The allocator an instance reaches through its header.
inline void* QelInstanceAlloc(QelInstance* instance, size_t bytes) {
  return QelCall<void*>(instance->allocator, 3, bytes);
}
inline void QelInstanceFree(QelInstance* instance, void* p) { QelCall<void>(instance->allocator, 4, p); }

// Slots of the objects modules receive.
enum QelAllocatorSlot { kAllocSlotAlloc = 3, kAllocSlotFree = 4 };
enum QelServicesSlot { kServicesSlotCreateInstance = 3, kServicesSlotGetRegistry = 4 };
// Dictionary: Reserve(n); PutNewDict(out, key); Get(type, buffer, size, key); Put(type, data, size, key);
// Remove(key); Count(out); GetAt(index, out type, out size, out key); GetInfo(out type, out size, key);
// InternKey(text) -> interned pointer.
enum QelDictSlot {
  kDictSlotReserve = 3,
  kDictSlotPutNewDict,
  kDictSlotGet,
  kDictSlotPut,
  kDictSlotRemove,
  kDictSlotCount,
  kDictSlotGetAt,
  kDictSlotGetInfo,
  kDictSlotInternKey,
};
// Registry slots a module uses while it registers.
enum KivoRegistrySlot {
  kRegistrySlotMarkAlwaysRegister = 6,
  kRegistrySlotAddRegistration = 7,
  kRegistrySlotGetRegisteredInstance = 8,
  kRegistrySlotCreateFromRegistration = 9,
};
// The register interface: Register(registry, Kivo dictionary) at slot 3. The initialise-from-registration
// interface: InitFromRegistration(registration dictionary) at slot 3.
constexpr int kRegisterSlot = 3;
constexpr int kInitFromRegistrationSlot = 3;
// A class factory: create (outer, iid, out) at slot 3; the extended factory: create (outer, iid, out,
// services) at slot 5.
constexpr int kFactorySlotCreate = 3;
constexpr int kExtendedFactorySlotCreate = 5;

// Dictionary value types (sizes: 1 and 2 a pointer, 3 and 4 four bytes, 5, 10 and 11 eight, 6 one, 7 and 12
// sixteen; 8 raw bytes of the caller's size; 9 a text with its NUL).
enum QelDictType : uint8_t {
  kDictTypeDict = 1,
  kDictTypeObject = 2,
  kDictTypeInt32 = 3,
  kDictTypeWord = 4,
  kDictTypeDate = 5,
  kDictTypeBool = 6,
  kDictTypeGuid = 7,
  kDictTypeBytes = 8,
  kDictTypeText = 9,
  kDictTypeEight = 10,
  kDictTypeEight2 = 11,
  kDictTypeSixteen = 12,
};

// The five exports of a module (extern "C", looked up by these names).
using QelConstructor = QelResult (*)(QelInstance* instance);
using QelDestructor = QelResult (*)(QelInstance* instance);
using DllGetClassObjectFn = QelResult (*)(const QelGuid* class_id, const QelGuid* iid, void** out);
using DllGetInterfaceFn = QelResult (*)(void* instance, const QelGuid* class_id, const QelGuid* iid, void** out);
using DllGetClassFormFn = QelResult (*)(const QelGuid* class_id, uint32_t* size, QelConstructor* constructor,
                                        QelDestructor* destructor);
using DllCanUnloadNowFn = QelResult (*)();
using DllGetClassInfoFn = QelResult (*)(void* allocator, ClassInfoRecord** out);

// ---- URL streams (base/netstream): the host class NetStream and the host objects it drives.
// NetStream is the host's network-stream class: its reader is the host's stream interface, its control the
// network-stream set-up, its notify the network callback and its status the stream prefetch interface.
constexpr QelGuid kClassNetStream = MakeQelGuid(0xA0E2BEE6, 0x2B8D, 0x11D1, 0x98, 0x28, 0x00, 0x05, 0x02, 0xD0, 0x96, 0x0E);
constexpr QelGuid kIidNetStreamControl = MakeQelGuid(0x38D27576, 0x2DDB, 0x11D1, 0xAA, 0xE9, 0x00, 0x05, 0x02, 0xD0, 0x96, 0x0E);
constexpr QelGuid kIidNetStreamReader = MakeQelGuid(0xAC734D52, 0x005D, 0x042A, 0x00, 0x00, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3);
constexpr QelGuid kIidNetStreamNotify = MakeQelGuid(0xA7BC0111, 0x0B36, 0x11D0, 0xB8, 0xED, 0x00, 0x20, 0xAF, 0x23, 0x3A, 0x70);
constexpr QelGuid kIidNetStreamStatus = MakeQelGuid(0x787AFE90, 0x398A, 0x11D1, 0x87, 0xBB, 0x00, 0x05, 0x02, 0xD0, 0x96, 0x0E);
// The objects the stream drives are the ones every URL fetch of the host uses. The network object is the
// network service an extension module offers (slot 3 fetch (URL text, stream object, notify interface),
// slot 6 stop (code)); its idle interface (slot 4) lets the transfer progress. The reader object is the
// host's memory stream (class 6): its control takes the block (slot 3 (0, 1, block, size, step)), hands it
// over (slot 4 (out block, out size)) and locks it (slots 6 (out pointer) and 7); its older stream
// interface is what the service writes into.
constexpr QelGuid kClassHostNetwork = MakeQelGuid(0xA7BC0117, 0x0B36, 0x11D0, 0xB8, 0xED, 0x00, 0x20, 0xAF, 0x23, 0x3A, 0x70);
constexpr QelGuid kIidHostNetwork = MakeQelGuid(0xA7BC0105, 0x0B36, 0x11D0, 0xB8, 0xED, 0x00, 0x20, 0xAF, 0x23, 0x3A, 0x70);
constexpr QelGuid kIidHostNetworkProgress = MakeQelGuid(0xB22D3324, 0xC88C, 0x11D0, 0xA3, 0xD0, 0x00, 0xA0, 0x24, 0x6E, 0x22, 0xB3);
constexpr QelGuid kClassHostReader = MakeQelGuid(0xACAC0D42, 0x0000, 0x1122, 0x00, 0x00, 0x00, 0x00, 0x94, 0x07, 0xD0, 0x99);
constexpr QelGuid kIidHostReader = MakeQelGuid(0xACAC0D60, 0x0000, 0x1832, 0x00, 0x00, 0x00, 0x00, 0x94, 0x07, 0xD0, 0x99);
constexpr QelGuid kIidHostStream = MakeQelGuid(0x6A9CE612, 0x78EC, 0x11D0, 0x90, 0x37, 0x00, 0x05, 0x9A, 0x20, 0x19, 0x5A);

// Results of the stream's operations.
constexpr QelResult kNetStreamNullOut = 0x80040001;
constexpr QelResult kNetStreamNoMemory = 0x80040002;
constexpr QelResult kNetStreamNotOpen = 0x80040050;
constexpr QelResult kNetStreamAlreadyOpen = 0x80040051;
constexpr QelResult kNetStreamNoData = 0x80040052;
constexpr QelResult kNetStreamFailed = 0x80040053;
constexpr QelResult kNetStreamShort = 0x80040054;
constexpr QelResult kNetStreamBadMode = 0x80040055;
constexpr QelResult kNetStreamBadPosition = 0x80040056;

// The instance data the four interfaces share, in the order of the class's fields. Blocks are movable
// block handles (u32); objects are pointers, so the record is pointer-sized on 64-bit hosts.
struct NetStreamState {
  uint32_t word_a = 0;
  uint32_t word_b = 2;
  uint8_t open = 0;
  uint32_t position = 0;
  uint32_t word_c = 0;
  uint32_t url = 0;  // movable block
  uint32_t timeout_ms = 10000;
  uint32_t data = 0;  // movable block
  void* stream = nullptr;
  void* reader = nullptr;
  void* network = nullptr;
  void* notify = nullptr;
  uint8_t timed_out = 0;
  uint32_t start_tick = 0;
  uint32_t last_tick = 0;
  uint32_t error = 0;
  uint8_t done = 0;
  uint32_t expected = 0xFFFFFFFFu;
  uint32_t received = 0;
};

// ---- Transitions offered by modules. A module registers a class for kIidQelTransition, putting the integer
// (type 3) "actorType" 2 and the transition's name as the text "symbolString" into the registration. To run
// one the host makes an instance through that registration, loads the icon's stored settings into it through
// its persistence interface (when there are any) and asks it for kIidQelTransitionActor, whose slots 3 to 5
// are begin, step and finish. Each takes (source context, window context, area, parameters): the contexts
// are QelGc objects, the source over the offscreen picture to be shown and the window over the screen; the
// area is {top, left, bottom, right}; step has one more argument, an i32 it sets non-zero once the area
// shows the source. Finish is called after every begin that succeeded, also when the user stopped the
// transition early, and should leave the area showing the source.
constexpr QelGuid kIidQelTransition =
    MakeQelGuid(0xAC41F3A0, 0x0002, 0x3E10, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
constexpr QelGuid kIidQelTransitionActor =
    MakeQelGuid(0xAC41F3A1, 0x0002, 0x3E10, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
enum QelTransitionActorSlot { kActorSlotBegin = 3, kActorSlotStep = 4, kActorSlotFinish = 5 };
// The parameters the actor gets: the smoothness (steps asked for), the duration in ms, 1, the ms elapsed
// since the first step and 0. The host updates elapsed before each step and before finish.
struct QelTransitionParams {
  int32_t smoothness;
  int32_t duration;
  int32_t one;
  int32_t elapsed;
  int32_t zero;
};
static_assert(sizeof(QelTransitionParams) == 20);
