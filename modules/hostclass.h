// The host's own classes as the Kivo library sees them: ten classes with 42 interfaces, offered as a built-in
// module whose five entry points walk one fixed table. Each host object is a library instance (the six-word
// header) followed by the class's own fields; the interfaces are host interface objects over it (qelobject.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/mem32_w.h"
#include "base/netstream.h"
#include "base/record.h"
#include "modules/kivo_abi.h"
#include "modules/qelobject.h"

struct QelLibrary;

// ---- Ids of the host classes and interfaces.
namespace qelid {
constexpr QelGuid kHostServices = kClsidQelHostServices;
constexpr QelGuid kAssetCallbackObject = MakeQelGuid(0x7643527E, 0xD128, 0x11CF, 0x93, 0xB4, 0x08, 0x00, 0x07, 0x6F, 0x51, 0xA0);
constexpr QelGuid kSpriteCallbackObject = MakeQelGuid(0x84E8B62A, 0xD128, 0x11CF, 0x93, 0xB4, 0x08, 0x00, 0x07, 0x6F, 0x51, 0xA0);
constexpr QelGuid kPieceObject = MakeQelGuid(0x940878F0, 0x1B1A, 0x11D0, 0x85, 0xC2, 0x00, 0xC0, 0x4F, 0xD4, 0x46, 0x77);
constexpr QelGuid kGcObject = MakeQelGuid(0xE812AC60, 0x50F4, 0x11CF, 0x96, 0xC6, 0x08, 0x00, 0x07, 0xEF, 0x54, 0x49);
constexpr QelGuid kMemoryStreamObject = MakeQelGuid(0xACAC0D42, 0x0000, 0x1122, 0x00, 0x00, 0x00, 0x00, 0x94, 0x07, 0xD0, 0x99);
constexpr QelGuid kChunkStreamObject = MakeQelGuid(0x73D6F5F6, 0xE562, 0x11CF, 0xA9, 0x59, 0x08, 0x00, 0x07, 0x6F, 0x51, 0xA0);
constexpr QelGuid kNetStreamObject = kClassNetStream;
constexpr QelGuid kSpriteChangeObject = MakeQelGuid(0xD581007A, 0x51B6, 0x11CF, 0x96, 0x34, 0x08, 0x00, 0x07, 0xEF, 0x54, 0x49);
constexpr QelGuid kNetCallbackObject = MakeQelGuid(0xFC1FFC21, 0x532E, 0x11D0, 0x84, 0x20, 0x00, 0xAA, 0x00, 0xB4, 0xDA, 0xA4);

constexpr QelGuid kHandles = kIidQelHandles;
constexpr QelGuid kHandleDetach = MakeQelGuid(0xDEB0F19E, 0x9ED8, 0x11D0, 0xA3, 0xC1, 0x08, 0x00, 0x07, 0xF7, 0x8F, 0xBF);
constexpr QelGuid kProgress = kIidQelProgress;
constexpr QelGuid kUtilities = MakeQelGuid(0xAC96CF89, 0x0045, 0x5879, 0x00, 0x00, 0x00, 0x40, 0x10, 0x50, 0x23, 0xFB);
constexpr QelGuid kLists = MakeQelGuid(0xAC96CF98, 0x0045, 0x5C0B, 0x00, 0x00, 0x00, 0x40, 0x10, 0x50, 0x23, 0xFB);
constexpr QelGuid kPlayer = MakeQelGuid(0x73D73CFA, 0x54E9, 0x11CF, 0x96, 0x7F, 0x08, 0x00, 0x07, 0xEF, 0x54, 0x49);
constexpr QelGuid kMask = MakeQelGuid(0xAE5C6B3A, 0x00A8, 0xED2F, 0x00, 0x00, 0x08, 0x00, 0x07, 0xCC, 0x18, 0xDF);
constexpr QelGuid kInfo = MakeQelGuid(0xACC7E2B8, 0x000A, 0xB4D0, 0x00, 0x00, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3);
constexpr QelGuid kDrawUtilities = MakeQelGuid(0x3F698780, 0x32BE, 0x11D0, 0x81, 0x51, 0x00, 0xAA, 0x00, 0x5F, 0x3C, 0x08);
constexpr QelGuid kValues = MakeQelGuid(0x151A5780, 0x32BD, 0x11D0, 0x81, 0x51, 0x00, 0xAA, 0x00, 0x5F, 0x3C, 0x08);
constexpr QelGuid kWindowUtilities = MakeQelGuid(0xD9088160, 0x32BF, 0x11D0, 0x81, 0x51, 0x00, 0xAA, 0x00, 0x5F, 0x3C, 0x08);
constexpr QelGuid kDialogs = MakeQelGuid(0xD9088161, 0x32BF, 0x11D0, 0x81, 0x51, 0x00, 0xAA, 0x00, 0x5F, 0x3C, 0x08);
constexpr QelGuid kNotifier = MakeQelGuid(0xCA015FDA, 0x3D86, 0x11D0, 0x81, 0x25, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F);
constexpr QelGuid kLinearLists = MakeQelGuid(0x1399C84C, 0x43E6, 0x11D1, 0x95, 0x19, 0x00, 0x05, 0x9A, 0x20, 0x19, 0x5A);
constexpr QelGuid kPropertyLists = MakeQelGuid(0xD9864BEE, 0x43E5, 0x11D1, 0x95, 0x19, 0x00, 0x05, 0x9A, 0x20, 0x19, 0x5A);
constexpr QelGuid kValueConvert = MakeQelGuid(0x638A3D90, 0xF6DF, 0x11D0, 0xB4, 0xFA, 0x00, 0x05, 0x9A, 0x20, 0x19, 0x5A);
constexpr QelGuid kBrowser = MakeQelGuid(0xF7A9F060, 0x6A86, 0x11D1, 0x81, 0xF7, 0x00, 0xAA, 0x00, 0xB9, 0x01, 0xD6);
constexpr QelGuid kAlert = MakeQelGuid(0xF7A9F061, 0x6A86, 0x11D1, 0x81, 0xF7, 0x00, 0xAA, 0x00, 0xB9, 0x01, 0xD6);
constexpr QelGuid kAssetCallback = MakeQelGuid(0xACC33D03, 0x0136, 0x8B39, 0x00, 0x00, 0x08, 0x00, 0x07, 0xFC, 0x20, 0xC1);
constexpr QelGuid kAssetCallbackEx = MakeQelGuid(0x5B0D82A6, 0x3257, 0x11D0, 0xA2, 0x22, 0x00, 0xA0, 0x24, 0x53, 0x44, 0x4C);
constexpr QelGuid kAssetLink = MakeQelGuid(0x0E1FF891, 0x5451, 0x11D0, 0x85, 0xEB, 0x00, 0xC0, 0x4F, 0xD4, 0x46, 0x77);
constexpr QelGuid kPropertyWatch = MakeQelGuid(0x91432B40, 0x3DCE, 0x11D0, 0x81, 0x51, 0x00, 0xAA, 0x00, 0x5F, 0x3C, 0x08);
constexpr QelGuid kAssetFiles = MakeQelGuid(0x1C292400, 0x1A7C, 0x11D2, 0xA7, 0x18, 0x00, 0xA0, 0xC9, 0x8B, 0x9F, 0xF5);
constexpr QelGuid kSpriteCallback = MakeQelGuid(0x8F274464, 0xD126, 0x11CF, 0xB7, 0x0A, 0x08, 0x00, 0x07, 0x6F, 0x51, 0xA0);
constexpr QelGuid kSpriteServices = MakeQelGuid(0x50A45060, 0x473C, 0x11D0, 0x81, 0x51, 0x00, 0xAA, 0x00, 0x5F, 0x3C, 0x08);
constexpr QelGuid kPiece = MakeQelGuid(0xECFE0820, 0x1329, 0x11D0, 0x85, 0xBC, 0x00, 0xC0, 0x4F, 0xD4, 0x46, 0x77);
constexpr QelGuid kGc = MakeQelGuid(0xAC96CF3E, 0x0045, 0x4748, 0x00, 0x00, 0x00, 0x40, 0x10, 0x50, 0x23, 0xFB);
constexpr QelGuid kGcAttach = MakeQelGuid(0x77FEF70C, 0x50F5, 0x11CF, 0x96, 0xC6, 0x08, 0x00, 0x07, 0xEF, 0x54, 0x49);
constexpr QelGuid kStream = kIidNetStreamReader;
constexpr QelGuid kStreamCompat = MakeQelGuid(0x6A9CE612, 0x78EC, 0x11D0, 0x90, 0x37, 0x00, 0x05, 0x9A, 0x20, 0x19, 0x5A);
constexpr QelGuid kMemoryStreamControl = MakeQelGuid(0xACAC0D60, 0x0000, 0x1832, 0x00, 0x00, 0x00, 0x00, 0x94, 0x07, 0xD0, 0x99);
constexpr QelGuid kChunkStreamSetup = MakeQelGuid(0x25DED8A6, 0xE561, 0x11CF, 0x95, 0xE4, 0x08, 0x00, 0x07, 0x6F, 0x51, 0xA0);
constexpr QelGuid kStreamPrefetch = kIidNetStreamStatus;
constexpr QelGuid kNetStreamSetup = kIidNetStreamControl;
constexpr QelGuid kNetCallback = kIidNetStreamNotify;
constexpr QelGuid kSpriteChange = MakeQelGuid(0xAC96CF79, 0x0045, 0x551B, 0x00, 0x00, 0x00, 0x40, 0x10, 0x50, 0x23, 0xFB);
constexpr QelGuid kSpriteChangeLink = MakeQelGuid(0x7B40B32E, 0x51CC, 0x11CF, 0x9D, 0x58, 0x08, 0x00, 0x07, 0xEF, 0x54, 0x49);
constexpr QelGuid kNetCallbackEx = MakeQelGuid(0xFC1FFC23, 0x532E, 0x11D0, 0x84, 0x20, 0x00, 0xAA, 0x00, 0xB4, 0xDA, 0xA4);

// Interfaces modules offer the host.
constexpr QelGuid kPersist = MakeQelGuid(0x18DBCCF2, 0x3671, 0x11D0, 0x82, 0xA3, 0x08, 0x00, 0x07, 0xF7, 0x8F, 0xBF);
constexpr QelGuid kStartupHook = MakeQelGuid(0xAA3E3B1E, 0x4773, 0x11CF, 0x82, 0x4E, 0x00, 0x00, 0x94, 0x03, 0xC7, 0x0F);
constexpr QelGuid kShutdownHook = MakeQelGuid(0xD74E09F4, 0x4773, 0x11CF, 0x82, 0x4E, 0x00, 0x00, 0x94, 0x03, 0xC7, 0x0F);
constexpr QelGuid kAsset = MakeQelGuid(0xAC401E5C, 0x0001, 0xA855, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
}  // namespace qelid

// ---- The registration walk.
struct QelClassRegistration {
  const QelGuid* class_id;
  int32_t version;  // always 1
  uint32_t size;    // the whole instance, header included
  QelConstructor init;
  QelDestructor cleanup;
  void* context;
};
using QelInterfaceCreate = QelResult (*)(QelInstance* outer, void** out);
struct QelInterfaceRegistration {
  const QelGuid* class_id;
  int32_t class_version;
  const QelGuid* interface_id;
  int32_t interface_version;
  QelInterfaceCreate create;
  void* context;
};
using QelClassStep = QelResult (*)(const QelClassRegistration* registration);
using QelInterfaceStep = QelResult (*)(const QelInterfaceRegistration* registration);

// Walks the classes in table order (only the class filter's, when one is given), calling the class step for
// the class and then the interface step for each of its interfaces; a step's non-zero answer ends the walk.
QelResult RegisterHostClasses(const QelGuid* filter, QelClassStep class_step, QelInterfaceStep interface_step,
                              void* context);

// The five entry points of the host module.
QelResult QelHostGetClassObject(const QelGuid* class_id, const QelGuid* iid, void** out);
QelResult QelHostGetInterface(void* outer, const QelGuid* class_id, const QelGuid* iid, void** out);
QelResult QelHostGetClassForm(const QelGuid* class_id, uint32_t* size, QelConstructor* init, QelDestructor* cleanup);
QelResult QelHostCanUnload();
QelResult GetHostClassInfo(void* allocator, ClassInfoRecord** out);
// Registers the host module with the library's open registration pass.
QelResult AddQelHostModule(QelLibrary* lib);
// Makes base/netstream's URL stream host class 8 (the Modules() network-stream entries).
void InstallNetStreamClass();

// The outer object of one of the host's interface objects.
template <class T>
T* HostOuter(const void* iface) {
  return reinterpret_cast<T*>(static_cast<const QelHostInterface*>(iface)->outer);
}

// ---- Own fields of the host classes (behind the instance header).

// Numbered memory handles of the host-services object.
struct QelHandleEntry {
  MemHandle block;
  uint32_t size;  // a free entry: the next free entry's number in the low half
};
struct QelHostServicesObject {
  QelInstance header;
  MemHandle table;
  uint16_t free_head;
  uint16_t free_tail;
  uint16_t used;
  uint16_t capacity;
};
constexpr uint16_t kHandleTableStep = 32;
constexpr uint16_t kHandleTableLimit = 8192;

// The context record of a graphics context: {kind, w1, w2, w3, w4}; the words hold handles or, for kind 2,
// addresses, so they are pointer-sized.
struct QelGcRecord {
  uintptr_t kind;
  uintptr_t w1, w2, w3, w4;
};
struct QelGcObject {
  QelInstance header;
  QelGcRecord record;
  uint8_t owns;
  uint8_t locked;
  uint8_t restore;
  uint32_t saved_bitmap;
};

struct QelMemoryStreamObject {
  QelInstance header;
  uint8_t has_block;
  uint8_t is_record;
  uint8_t delete_record;
  uint8_t open;
  uint8_t growable;
  uint32_t access;
  uint32_t open_mode;
  uint32_t open_flags;
  uint32_t position;
  uint32_t end;
  uint32_t capacity;
  uint32_t growth;
  MemHandle block;
  RecordRef record;
};

struct QelChunkStreamObject {
  QelInstance header;
  MemHandle chunk_list;
  uint8_t open;
  uint32_t open_mode;
  uint32_t open_flags;
  uint32_t position;
  uint32_t total;
  uint32_t chunk_count;
  uint32_t current;  // 1-based
  uint32_t offset;
  uint32_t chunk_size;
  uint32_t chunk_start;
  MemHandle chunk_block;
  uint32_t read_ahead;
  uint32_t last_read_ahead;  // 0xFFFFFFFF: none
  uint32_t preloaded_first, preloaded_last;
  uint32_t checked_first, checked_last;
  uint32_t pending;
};

// Objects whose operations belong to other parts of the module system; the fields are kept cleared here.
struct QelAssetCallbackObject {
  QelInstance header;
  void* asset;
};
struct QelSpriteCallbackObject {
  QelInstance header;
  void* module_object;
  uint32_t display_object;
};
struct QelPieceObject {
  QelInstance header;
};
struct QelSpriteChangeObject {
  QelInstance header;
  struct DisplayObject* display_object;
};
// The network stream's area (its layout is the network stream's own, base/netstream).
struct QelNetStreamObject {
  QelInstance header;
  alignas(16) uint8_t state[kNetStreamAreaBytes];
};
static_assert(offsetof(QelNetStreamObject, state) == kNetStreamAreaOffset);
struct QelNetCallbackObject {
  QelInstance header;
  alignas(16) uint8_t state[64];
};

// ---- Tables of the interfaces, defined with their operations.
extern const QelProc kHandlesOps[];
extern const QelProc kHandleDetachOps[];
extern const QelProc kProgressOps[];
extern const QelProc kUtilitiesOps[];
extern const QelProc kListsOps[];
extern const QelProc kPlayerOps[];
extern const QelProc kMaskOps[];
extern const QelProc kInfoOps[];
extern const QelProc kDrawUtilitiesOps[];
extern const QelProc kValuesOps[];
extern const QelProc kWindowUtilitiesOps[];
extern const QelProc kDialogsOps[];
extern const QelProc kNotifierOps[];
extern const QelProc kLinearListsOps[];
extern const QelProc kPropertyListsOps[];
extern const QelProc kValueConvertOps[];
extern const QelProc kAlertOps[];
extern const QelProc kBrowserOps[];
extern const QelProc kPieceOps[];
extern const QelProc kGcOps[];
extern const QelProc kGcAttachOps[];
extern const QelProc kMemoryStreamOps[];
extern const QelProc kStreamCompatOps[];
extern const QelProc kMemoryStreamControlOps[];
extern const QelProc kChunkStreamOps[];
extern const QelProc kChunkStreamSetupOps[];
extern const QelProc kChunkStreamPrefetchOps[];

// Inits and cleanups of the classes, with their fields.
QelResult HostServicesInit(QelInstance* self);
QelResult HostServicesCleanup(QelInstance* self);
QelResult GcObjectCleanup(QelInstance* self);
QelResult MemoryStreamInit(QelInstance* self);
QelResult MemoryStreamCleanup(QelInstance* self);
QelResult ChunkStreamInit(QelInstance* self);
QelResult ChunkStreamCleanup(QelInstance* self);

// An interface answering "not implemented" (0x800407D0) in every own slot, for the operations that other
// parts of the module system provide; the slots past the three shared ones number at most kMaxOwnSlots.
constexpr int kMaxOwnSlots = 45;
extern const QelProc kNotImplementedOps[];
QelResult QelNotImplemented(const void* self);
