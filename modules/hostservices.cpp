// What the host-services object offers modules besides values and drawing: numbered memory handles, the
// progress window, alerts, information texts, the player and the piece interface.
#include <cstring>

#include "base/filedisk_w.h"
#include "base/node.h"
#include "base/record.h"
#include "base/clib.h"
#include "base/fspglue.h"
#include "display/pigplain.h"
#include "base/messag_w.h"
#include "base/str.h"
#include "base/version.h"
#include "expr/ev_scan.h"
#include "expr/eval.h"
#include "expr/evparse.h"
#include "expr/evrun.h"
#include "expr/var.h"
#include "modules/qelobject.h"
#include "display/services.h"
#include "engine/services.h"
#include "modules/hostclass.h"
#include "modules/hostservices.h"
#include "modules/qelbrowser.h"
#include "modules/qellib.h"
#include "modules/services.h"
#include "platform/gdi.h"
#include "platform/mem.h"
#include "shell/services.h"

// Implements the slots through which a module reaches the host: numbered memory handles, the
// progress window, alerts, information texts, the player, and the open piece's pictures,
// expressions, variables, palette and files. Most slots check their arguments, pass the work to
// the shell, display, engine or evaluator, and turn the outcome into a QelResult. State is kept
// here only for the handle table, where entries in use hold a block and its size and free ones
// form a linked list. HostServicesInit has to run before the table is used, and
// HostServicesCleanup frees the table and what is left in it.
int32_t LoadResString(char* buffer, int32_t size, int32_t group, int32_t index);

namespace {

QelHostServicesObject* Host(const void* iface) { return HostOuter<QelHostServicesObject>(iface); }

// ---- The handle table.

QelHandleEntry* LockTable(QelHostServicesObject* h) {
  return h->table ? static_cast<QelHandleEntry*>(MemLock(h->table)) : nullptr;
}
void UnlockTable(QelHostServicesObject* h) { MemUnlock(h->table); }

// Adds kHandleTableStep entries and chains them into the free list. Nothing in h changes until the
// new memory is there, so a failed growth leaves the table's fields as they were. Numbers start at
// 1 and 0 means none, so entry n sits at index n - 1.
bool GrowTable(QelHostServicesObject* h) {
  const uint32_t capacity = h->capacity + kHandleTableStep;
  const int32_t bytes = static_cast<int32_t>(capacity * sizeof(QelHandleEntry));
  MemHandle t = h->table ? MemReAllocHandle(h->table, bytes, kMemMovableZero) : MemAlloc(bytes, kMemMovableZero);
  if (!t) return false;
  h->table = t;
  auto* e = static_cast<QelHandleEntry*>(MemLock(t));
  // A free entry's size field holds the number of the next free one. Growing from 0 to 4 entries,
  // for example, would store 2, 3, 4 and 0.
  for (uint32_t n = h->capacity + 1; n <= capacity; ++n) e[n - 1] = QelHandleEntry{0, n < capacity ? n + 1 : 0};
  MemUnlock(t);
  if (h->free_head == 0) {
    h->free_head = static_cast<uint16_t>(h->capacity + 1);
  } else {
    // The old free list's tail leads on to the new entries.
    auto* old = static_cast<QelHandleEntry*>(MemLock(t));
    old[h->free_tail - 1].size = h->capacity + 1u;
    MemUnlock(t);
  }
  h->free_tail = static_cast<uint16_t>(capacity);
  h->capacity = static_cast<uint16_t>(capacity);
  return true;
}

uint32_t NewHandleOf(QelHostServicesObject* h, uint32_t size, uint16_t flags) {
  // The result of GrowTable needs no check: after a failure used still equals capacity and the
  // next line returns 0.
  if (h->used == h->capacity && h->capacity < kHandleTableLimit) GrowTable(h);
  if (h->used >= h->capacity || h->free_head == 0) return 0;
  if (size > 0x7FFFFFFF) return 0;
  MemHandle block = MemAlloc(static_cast<int32_t>(size), flags);
  if (!block) return 0;
  const uint16_t n = h->free_head;
  QelHandleEntry* e = LockTable(h);
  // The link has to be read before the entry is overwritten with the block and its size.
  const uint16_t next = static_cast<uint16_t>(e[n - 1].size & 0xFFFF);
  e[n - 1] = QelHandleEntry{block, size};
  UnlockTable(h);
  h->free_head = next;
  // Without this FreeEntry would write its link into the size of an entry that is in use.
  if (next == 0) h->free_tail = 0;
  ++h->used;
  return n;
}

// Clears entry n and puts its number at the tail of the free list; gives its block.
MemHandle FreeEntry(QelHostServicesObject* h, uint32_t n) {
  if (n < 1 || n > h->capacity) return 0;
  QelHandleEntry* e = LockTable(h);
  if (!e) return 0;
  const MemHandle block = e[n - 1].block;
  // A free entry has no block, so disposing a number twice gives 0 and leaves the free list and
  // the count alone.
  if (block) {
    e[n - 1] = QelHandleEntry{0, 0};
    // Freed numbers go to the tail and are reused last. With a free list of 3, 4, freeing 1 stores
    // 1 in entry 4 and makes 1 the tail, so the next new handle is still 3.
    if (h->free_tail) e[h->free_tail - 1].size = (e[h->free_tail - 1].size & 0xFFFF0000u) | n;
  }
  UnlockTable(h);
  if (!block) return 0;
  if (h->free_head == 0) h->free_head = static_cast<uint16_t>(n);
  h->free_tail = static_cast<uint16_t>(n);
  --h->used;
  return block;
}

QelHandleEntry EntryOf(QelHostServicesObject* h, uint32_t n) {
  if (n < 1 || n > h->capacity) return {};
  QelHandleEntry* e = LockTable(h);
  if (!e) return {};
  QelHandleEntry copy = e[n - 1];
  UnlockTable(h);
  // A free entry's size is a link, not a length, so it must not get out through HGetHandleSize.
  return copy.block ? copy : QelHandleEntry{};
}

uint32_t HNewHandle(const void* self, uint32_t size) { return NewHandleOf(Host(self), size, kMemMovable); }
uint32_t HNewHandleClear(const void* self, uint32_t size) { return NewHandleOf(Host(self), size, kMemMovableZero); }
void HDisposeHandle(const void* self, uint32_t n) {
  if (MemHandle block = FreeEntry(Host(self), n)) MemFree(block);
}
uint32_t HGetHandleSize(const void* self, uint32_t n) { return EntryOf(Host(self), n).size; }
int32_t HResizeHandle(const void* self, uint32_t n, uint32_t size) {
  QelHostServicesObject* h = Host(self);
  const QelHandleEntry entry = EntryOf(h, n);
  if (!entry.block || size > 0x7FFFFFFF) return 0;
  // The block may come back under a new handle, so the entry is rewritten while the module's
  // number stays the same. On failure the entry is not changed.
  MemHandle block = MemReAllocHandle(entry.block, static_cast<int32_t>(size), kMemMovable);
  if (!block) return 0;
  QelHandleEntry* e = LockTable(h);
  e[n - 1] = QelHandleEntry{block, size};
  UnlockTable(h);
  return 1;
}
void* HLockHandle(const void* self, uint32_t n) {
  const QelHandleEntry entry = EntryOf(Host(self), n);
  return entry.block ? MemLock(entry.block) : nullptr;
}
void HUnlockHandle(const void* self, uint32_t n) {
  const QelHandleEntry entry = EntryOf(Host(self), n);
  if (entry.block) MemUnlock(entry.block);
}
uint32_t HFreeMemory(const void*) {
  plat::MEMORYSTATUS status{};
  plat::GlobalMemoryStatus(&status);
  // This is free address space rather than physical memory, cut to the 32 bits that the slot
  // returns.
  return static_cast<uint32_t>(std::min<uint64_t>(status.dwAvailVirtual, UINT32_MAX));
}

// ---- Progress window.

QelResult PProgressOpen(const void*, int32_t show_cancel) {
  // 1000 is also the value ProgressPosition gives when current equals total.
  return Shell().ProgressDialogOpen("", 0, 1000, show_cancel ? 1 : 0, kModuleProgressTemplate) ? kQelOk : kQelNotNow;
}
QelResult PProgressSetTitle(const void*, const char* text) {
  char buffer[64];
  StrCopyN(buffer, text ? text : "", sizeof buffer);
  Shell().ProgressDialogSetTitle(buffer);
  return kQelOk;
}
QelResult PProgressSetText(const void*, const char* text) {
  char buffer[64];
  StrCopyN(buffer, text ? text : "", sizeof buffer);
  Shell().ProgressDialogSetText(buffer);
  return kQelOk;
}
QelResult PProgressSetPosition(const void*, int32_t current, int32_t total) {
  Shell().ProgressDialogSetPosition(ProgressPosition(current, total), nullptr);
  return kQelOk;
}
int32_t PProgressPump(const void*) { return Shell().ProgressDialogPump(); }
QelResult PProgressClose(const void*) {
  Shell().ProgressDialogClose();
  return kQelOk;
}

// ---- Alert, information, player.

QelResult AAlertText(const void*, const char* text) {
  if (!text) return kQelBadArgument;
  ShowAlert(kModuleAlert, text);
  return kQelOk;
}

QelResult IGetInfoText(const void*, int32_t selector, char* buffer, int32_t size) {
  if (size <= 0 || !buffer) return kQelBadArgument;
  // Selectors 0, 2 and 3 are accepted but have no text: they give an empty string and success,
  // while an empty result for 1, 4, 5 or 6 is reported as kQelNoObject.
  if (selector < 0 || selector > 6) return 0x80040013;
  buffer[0] = '\0';
  switch (selector) {
    case 1:
      LoadResString(buffer, size, kProgramKindString, 0);
      break;
    case 4: {
      FileSpec* spec = nullptr;
      if (ProgramFileSpec(&spec) == 0 && spec) {
        FileSpecGetFullPath(spec, buffer, size);
        FileSpecFree(spec);
      }
      break;
    }
    case 5:
      LoadResString(buffer, size, 0, 0);
      break;
    case 6:
      GetVersionText(buffer, size);
      break;
    default:
      return kQelOk;
  }
  return buffer[0] ? kQelOk : kQelNoObject;
}

QelResult PlGetPiece(const void* self, void** out) {
  if (!out) return kQelBadArgument;
  *out = nullptr;
  if (!Modules().IsPieceOpen()) return kQelNotAvailable;
  return HostCreateInstance(HostOuter<QelInstance>(self), &qelid::kPieceObject, &qelid::kPiece, out);
}
int32_t PlStopSound(const void*) {
  Engine().StopSound(1);
  return 0;
}

// ---- The piece.

QelResult PcGetPresentationGc(const void* self, void** out) {
  if (!out) return kQelBadArgument;
  *out = nullptr;
  const plat::HWND window = Display().PresentationWindowHandle;
  if (!window) return 0x800407EC;
  void* gc = nullptr;
  void* attach = nullptr;
  // One new object is asked for through two interfaces: gc goes to the module, attach is needed
  // only to bind the window's DC.
  QelResult r = HostCreateWithInterface(HostOuter<QelInstance>(self), &qelid::kGcObject, &qelid::kGc, &gc,
                                        &qelid::kGcAttach, &attach);
  if (r) return r;
  const plat::HDC dc = Display().GetScreenDC();
  const QelGcRecord record{1, dc, window, 0, 0};
  r = QelCall(attach, kGcAttachSlotAttach, &record, int32_t{1}, int32_t{1});
  QelRelease(attach);
  // A failed attach leaves the DC and the object with this function, which gives both back. After
  // a success the DC is not released here.
  if (r) {
    Display().ReleaseScreenDC(window, dc);
    QelRelease(gc);
    return r;
  }
  *out = gc;
  return kQelOk;
}

QelResult PcPostEvent(const void*, uint32_t event, void* sender, int32_t count, const QelValue* arguments) {
  return Modules().PostKivoEvent(event, sender, arguments, count, 0, 0, 0);
}
QelResult PcPostEventWithReply(const void*, uint32_t event, void* sender, int32_t count, const QelValue* arguments,
                               const QelValue* reply) {
  return Modules().PostKivoEvent(event, sender, arguments, count, reply, 1, 0);
}

QelResult PcGetPalette(const void*, plat::HGDIOBJ* out) {
  if (!out) return kQelBadArgument;
  *out = 0;
  // The module gets a copy, not the display's own handle; with no current palette one is built
  // straight into out.
  if (plat::HGDIOBJ current = Display().GetCurrentPalette()) {
    *out = CopyPaletteHandle(current);
  } else {
    Display().CreatePiecePalette(out);
  }
  return *out ? kQelOk : kQelOutOfMemory;
}
QelResult PcSetPalette(const void*, plat::HGDIOBJ palette, int32_t option, int32_t flags) {
  // The slot takes option before flags, SetPaletteFromHandle takes them the other way round.
  return Display().SetPaletteFromHandle(palette, flags, option) ? kQelOk : kQelOutOfMemory;
}
int32_t PcResetPalette(const void*) { return Display().ResetPiecePalette(); }

QelResult PcResolveFilePath(const void*, const char* path, char* buffer, int32_t size) {
  // 261 bytes are 260 characters and the terminator, the same size as the buffers below.
  if (!path || !buffer || size <= 0 || std::strlen(path) >= 261) return kQelBadArgument;
  char native[261];
  if (!StoredPathToNative(path, native, sizeof native)) return kQelBadArgument;
  FileSpec* spec = nullptr;
  if (FileSpecFromPath(native, &spec) != 0 || !spec) return kQelOutOfMemory;
  FileSpec* found = nullptr;
  if (!Shell().ResolveFileSpec(spec, &found)) {
    FileSpecFree(spec);
    return kQelNotAvailable;
  }
  char full[261] = {};
  // found may still be null or be spec itself, and then the original is used; the test below keeps
  // it from being freed twice.
  const int32_t got = FileSpecGetFullPath(found ? found : spec, full, sizeof full);
  if (found && found != spec) FileSpecFree(found);
  FileSpecFree(spec);
  if (got != 0 || !full[0]) return kQelNotAvailable;
  StrCopyN(buffer, full, size);
  return kQelOk;
}

// The piece's file number is the upper half of an icon id: for file 3 the root icon is 0x00030001.
uint16_t PieceWorld() { return static_cast<uint16_t>(Engine().CurrentPieceFile); }

// Compiles a private copy of the text and runs the code for the icon being evaluated, or for the
// root icon when there is none. Flags go to the compiler only. Compiler and evaluator errors both
// come back through QelResultFromError, but only a compile error fills the error range.
QelResult PcEvaluateExpression(const void*, const char* text, QelValue* out, int32_t flags, int32_t* error_start,
                               int32_t* error_end) {
  if (!text) return kQelBadArgument;
  const size_t n = std::strlen(text);
  if (n > 0x7FFF) return kQelBadArgument;
  uint32_t icon = GetEvalIcon();
  if (!icon) icon = static_cast<uint32_t>(PieceWorld()) << 16 | 1;
  // The compiler folds the text in place: it works on a copy.
  MemHandle copy = MemNewCopy(text, static_cast<int32_t>(n + 1));
  if (!copy) return kQelOutOfMemory;
  MemHandle code = 0;
  int32_t offset = 0, start = 0, length = 0;
  int error = 0;
  {
    MemLockGuard lock(copy);
    error = CompileExpression(icon, lock.as<char>(), &code, &offset, flags, 0, 0, &start, &length);
  }
  MemFree(copy);
  if (error) {
    if (error_start) *error_start = start;
    // The end is exclusive: start 4 with length 3 gives 4 to 7.
    if (error_end) *error_end = start + length;
    // A code block handed out along with an error still has to be freed here.
    if (code) MemFree(code);
    return QelResultFromError(error);
  }
  Value result;
  // Cleared first so that FreeValue has something defined to work on when the code cannot be
  // locked and the evaluation does not run.
  ClearValue(&result);
  int status = 0;
  {
    MemLockGuard lock(code);
    // 11 is the same number that PcSetVariable names kNoMemory, used here when the code cannot be
    // locked.
    status = lock.get() ? EvaluateCode(icon, lock.as<const uint8_t>(), static_cast<uint32_t>(MemSize(code)), &result, 1)
                        : 11;
  }
  MemFree(code);
  if (status != 0) {
    FreeValue(&result);
    return QelResultFromError(status);
  }
  if (!out) {
    FreeValue(&result);
    return kQelOk;
  }
  const QelResult r = ValueToQelValue(&result, out, 1);
  // After a successful conversion the value is not freed here, as out has taken it over. Only a
  // failure leaves it to this function.
  if (r) FreeValue(&result);
  return r;
}

QelResult PcIconIdFromTitle(const void*, const char* title, uint32_t* out) {
  if (!title || !out) return kQelBadArgument;
  *out = 0;
  uint16_t index = 0;
  const uint16_t world = PieceWorld();
  if (const int error = ResolveIconTitle(world, title, &index)) return QelResultFromError(error);
  *out = static_cast<uint32_t>(world) << 16 | index;
  return kQelOk;
}

constexpr uint32_t kDisplayIconType = 1;
constexpr int kRecordErrorNoMemory = 8;

// The icon whose code asks: the one being evaluated, else the piece's root icon.
uint32_t CallingIcon() {
  const uint32_t icon = GetEvalIcon();
  return icon ? icon : static_cast<uint32_t>(PieceWorld()) << 16 | 1;
}

// A Display icon's picture rendered by one of the picture converters, into *out.
template <class Render>
QelResult RenderPicture(MemHandle* out, uint32_t icon, Render render) {
  if (!out) return kQelBadArgument;
  *out = 0;
  if (!NodeIsValid(icon) || NodeGetType(icon) != kDisplayIconType) return kQelBadArgument;
  // An icon may stand for one in a library, so the file passed to render is that of the record
  // found, not the icon's own.
  const RecordId id = ResolveLibraryRefTarget(icon);
  MemHandle picture = id ? GetRecord(id) : 0;
  if (!picture) return RecordLastError() == kRecordErrorNoMemory ? kQelOutOfMemory : kQelBadArgument;
  *out = render(picture, RecordIdSlot(id));
  // The record must stay held until the converter is done with its picture.
  ReleaseRecord(id, 0);
  return *out ? kQelOk : kQelOutOfMemory;
}

QelResult PcPictureToDibHandle(const void*, MemHandle* out, uint32_t option, uint32_t icon) {
  return RenderPicture(out, icon, [&](MemHandle picture, uint16_t file) {
    return PictureToDib(picture, file, icon, 0, static_cast<plat::HPALETTE>(option));
  });
}
QelResult PcPictureToMetafileHandle(const void*, MemHandle* out, uint32_t icon) {
  return RenderPicture(out, icon, [&](MemHandle picture, uint16_t file) {
    return PictureToMetafile(picture, file, icon, 0);
  });
}

QelResult PcGetVariable(const void*, const char* name, uint32_t context, QelValue* out) {
  if (!name || !out) return kQelBadArgument;
  *out = QelValue{};
  const uint32_t icon = CallingIcon();
  uint16_t id = 0;
  if (const int error = ResolveNamedVariable(icon, name, nullptr, context, &id)) return QelResultFromError(error);
  Value v;
  ClearValue(&v);
  GetVariableValue(icon, id, context, &v);
  // The value read is a view of the variable's own storage: the module gets its own copy.
  return ValueToQelValue(&v, out, 0);
}

QelResult PcSetVariable(const void*, const char* name, uint32_t context, int32_t create, QelValue* value) {
  constexpr int kUnknownName = 22, kNoMemory = 11;
  if (!name || !value) return kQelBadArgument;
  const uint32_t icon = CallingIcon();
  uint16_t id = 0;
  int error = ResolveNamedVariable(icon, name, nullptr, context, &id);
  // Only an unknown name is created; other errors are passed on even with create set.
  if (error == kUnknownName && create) {
    // A variable named now lives in the piece, without a context.
    id = InternVariableName(static_cast<uint32_t>(PieceWorld()) << 16, name);
    error = id ? 0 : kNoMemory;
    context = 0;
  }
  if (error) return QelResultFromError(error);
  VariableOperand operand;
  operand.id = id;
  // Tested before the conversion, so no value is made that could not be stored.
  if (!IsVariableAssignable(operand)) return 0x8004136F;
  Value v;
  if (const QelResult r = QelValueToValue(value, &v, 0)) return r;
  SetVariableValue(icon, id, context, &v);
  return kQelOk;
}

#define Q7_OP(f) reinterpret_cast<QelProc>(&f)
#define Q7_SHARED Q7_OP(QelForwardQueryInterface), Q7_OP(QelForwardAddRef), Q7_OP(QelHostInterfaceRelease)
#define Q7_NI Q7_OP(QelNotImplemented)
}  // namespace

// Modules call by slot index, so the order in this and the tables below is part of the interface.
// The casts to QelProc also hide a wrong signature from the compiler.
const QelProc kHandlesOps[] = {
    Q7_SHARED,           Q7_OP(HNewHandle),  Q7_OP(HNewHandleClear), Q7_OP(HDisposeHandle), Q7_OP(HGetHandleSize),
    Q7_OP(HResizeHandle), Q7_OP(HLockHandle), Q7_OP(HUnlockHandle),   Q7_OP(HFreeMemory),
};
const QelProc kHandleDetachOps[] = {Q7_SHARED, Q7_OP(QelHostDetachHandle)};
const QelProc kProgressOps[] = {
    Q7_SHARED,                  Q7_OP(PProgressOpen), Q7_OP(PProgressSetTitle), Q7_OP(PProgressSetText),
    Q7_OP(PProgressSetPosition), Q7_OP(PProgressPump), Q7_OP(PProgressClose),
};
const QelProc kAlertOps[] = {Q7_SHARED, Q7_OP(AAlertText)};
const QelProc kBrowserOps[] = {Q7_SHARED, Q7_OP(QelBrowserOpenUrl)};
const QelProc kInfoOps[] = {Q7_SHARED, Q7_OP(IGetInfoText)};
const QelProc kPlayerOps[] = {Q7_SHARED, Q7_OP(PlGetPiece), Q7_OP(PlStopSound)};
const QelProc kPieceOps[] = {
    Q7_SHARED,          Q7_OP(PcPictureToDibHandle),
    Q7_OP(PcPictureToMetafileHandle), Q7_OP(PcEvaluateExpression),
    Q7_OP(PcIconIdFromTitle), Q7_OP(PcGetVariable),
    Q7_OP(PcSetVariable), Q7_OP(PcGetPalette),
    Q7_OP(PcSetPalette), Q7_OP(PcResetPalette),
    Q7_OP(PcResolveFilePath), Q7_OP(PcGetPresentationGc),
    Q7_OP(PcPostEvent), Q7_OP(PcPostEventWithReply),
};
#undef Q7_NI
#undef Q7_SHARED
#undef Q7_OP

MemHandle QelHostDetachHandle(const void* self, uint32_t n) { return FreeEntry(Host(self), n); }

int32_t ProgressPosition(int32_t current, int32_t total) {
  if (total == 0) return 0;
  // The product needs 64 bits: 3000000 of 4000000 makes 3000000000 before the division, past a
  // signed 32-bit value, and gives 750.
  return static_cast<int32_t>(static_cast<int64_t>(current) * 1000 / total);
}

QelResult HostServicesInit(QelInstance* self) {
  auto* h = reinterpret_cast<QelHostServicesObject*>(self);
  h->table = 0;
  // All zero is a table not yet allocated; the first new handle makes GrowTable create it.
  h->free_head = h->free_tail = h->used = h->capacity = 0;
  return kQelOk;
}

QelResult HostServicesCleanup(QelInstance* self) {
  auto* h = reinterpret_cast<QelHostServicesObject*>(self);
  if (h->table) {
    // Blocks a module left in the table die with it.
    if (QelHandleEntry* e = static_cast<QelHandleEntry*>(MemLock(h->table))) {
      for (uint32_t n = 0; n < h->capacity; ++n)
        if (e[n].block) MemFree(e[n].block);
      MemUnlock(h->table);
    }
    MemFree(h->table);
  }
  h->table = 0;
  h->free_head = h->free_tail = h->used = h->capacity = 0;
  return kQelOk;
}

QelResult HostCreateInstance(QelInstance* any, const QelGuid* class_id, const QelGuid* iid, void** out) {
  auto* services = static_cast<QelServicesObject*>(any->services);
  // out is left untouched on this path; PlGetPiece clears it beforehand.
  if (!services || !services->library) return kQelNoObject;
  return QelCreateInstance(services->library, class_id, iid, out);
}

QelResult HostCreateWithInterface(QelInstance* any, const QelGuid* class_id, const QelGuid* iid_a, void** out_a,
                                  const QelGuid* iid_b, void** out_b) {
  auto* services = static_cast<QelServicesObject*>(any->services);
  *out_a = *out_b = nullptr;
  if (!services || !services->library) return kQelNoObject;
  return QelCreateWithInterface(services->library, class_id, iid_a, out_a, iid_b, out_b);
}
