/*
 * Serves messages in one fixed range, through which external code creates and drives its own
 * display objects, works the palette, and compiles expressions or reads and writes variables.
 * HandleExternalApiMessage picks the routine by message number. Creation packs the request into
 * one byte record, binds a library entry into it, hands it to the display layer and then calls the
 * entry. Expression and variable requests carry their values in a kind and two words, which
 * StoreRequestResult fills and SetRequestVariable reads. Both paths take the evaluating icon as
 * their context.
 */
#include "shell/extapi_w.h"

#include <cstring>
#include <string>

#include "base/byteio.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/mem32_w.h"
#include "base/node.h"
#include "display/services.h"
#include "engine/services.h"
#include "expr/ev_scan.h"
#include "expr/eval.h"
#include "expr/evparse.h"
#include "expr/evrun.h"
#include "expr/var.h"
#include "platform/module.h"
#include "shell/extobj_w.h"
#include "shell/winlist_w.h"

namespace {

// Answers of the expression and variable requests, where 0 is success; codes from the compiler,
// the evaluator and the variable lookup pass through beside them.
constexpr int32_t kNoMemory = 11;
constexpr int32_t kNotAssignable = 12;
constexpr int32_t kUnknownKind = 20;
constexpr int32_t kUnknownVariable = 22;
constexpr uint16_t kKindDefault = 18, kKindOne = 20, kKindTwo = 24;

uint32_t World() { return Engine().CurrentPieceFile; }

// Falls back to icon 1 of the current piece when nothing is being evaluated. The piece number sits
// in the upper 16 bits, so piece 2 gives 0x20001.
uint32_t CreatingIcon() {
  const uint32_t icon = GetEvalIcon();
  return icon ? icon : (World() << 16) | 1u;
}

// Copies bytes instead of casting the pointer, so the field's offset in the record need not be
// aligned.
uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

// The record's entry in the module, by name only: no ordinals.
plat::FARPROC EntryOfRecord(plat::HMODULE module, const uint8_t* record) {
  // One byte longer than the field and zeroed, so a name that fills the whole field still ends in
  // a null.
  char entryName[kExternalEntryNameMax + 1] = {};
  std::memcpy(entryName, record + kExtEntryNameAt, kExternalEntryNameMax);
  return entryName[0] == '@' || !entryName[0] ? nullptr : plat::GetProcAddress(module, entryName);
}

// Bytes the name takes in the record: its text, a null, and a pad byte if needed to make the size
// even. Three characters give (3 + 2) & ~1 = 4, four give 6. A missing name still takes 2, which
// leaves an empty string in its place.
uint32_t EvenNameSize(const char* name) {
  if (!name) return 2;
  const size_t n = strnlen(name, kExternalNameMax);
  return static_cast<uint32_t>((n + 2) & ~size_t{1});
}

}  // namespace

// Lays out fixed head, padded name, then data in one allocation that the caller frees with
// delete[]. A five-character name with 10 data bytes gives head + 6 + 10, the data starting at
// head + 6. On failure the outputs stay null and 0.
bool BuildExternalRecord(const ExternalObjectRequest* request, uint32_t icon, uint8_t** out, uint32_t* size) {
  *out = nullptr;
  *size = 0;
  // The name is looked at only when the request's size says it is the larger form; the size must
  // be checked first, since the shorter form is the unnamed one.
  const bool named = request->size == kExternalRequestNamed && request->name;
  const uint32_t nameSize = named ? EvenNameSize(request->name) : 2;
  const uint32_t dataSize = request->data ? request->dataSize : 0;
  if (dataSize > kExternalDataMax) return false;
  const uint32_t total = kExternalRecordHead + nameSize + dataSize;
  // The trailing parentheses zero the block. Module, entry and object fields thus start as 0, and
  // the copied strings need no terminator of their own.
  auto* r = new (std::nothrow) uint8_t[total]();
  if (!r) return false;
  StoreU16LE(r + kExtSizeAt, static_cast<uint16_t>(total));
  uint16_t kind = kKindDefault;
  if (request->kind == 1) kind = kKindOne;
  else if (request->kind == 2) kind = kKindTwo;
  StoreU16LE(r + kExtKindAt, kind);
  for (int k = 0; k < 4; ++k) StoreU32LE(r + kExtRectAt + 4 * k, static_cast<uint32_t>(request->rect[k]));
  // Only the icon's low 16 bits are kept; the piece number is dropped.
  StoreU16LE(r + kExtIconAt, static_cast<uint16_t>(icon & 0xFFFF));
  if (request->entry) {
    const size_t n = strnlen(request->entry, kExternalEntryNameMax);
    std::memcpy(r + kExtEntryNameAt, request->entry, n);
  }
  StoreU16LE(r + kExtNameSizeAt, static_cast<uint16_t>(nameSize));
  StoreU16LE(r + kExtDataSizeAt, static_cast<uint16_t>(dataSize));
  if (named) std::memcpy(r + kExternalRecordHead, request->name, strnlen(request->name, kExternalNameMax));
  if (dataSize) std::memcpy(r + kExternalRecordHead + nameSize, request->data, dataSize);
  *out = r;
  *size = total;
  return true;
}

// Looks the entry up again in the module the record already holds, without loading anything. If
// that fails both fields become 0, after which CallExternalEntry answers 0 and
// ReleaseExternalLibrary has nothing to free.
int32_t RebindExternalEntry(uint8_t* record) {
  const auto module = static_cast<plat::HMODULE>(Load64(record + kExtModuleAt));
  const plat::FARPROC entry = module ? EntryOfRecord(module, record) : nullptr;
  Store64(record + kExtEntryAt, reinterpret_cast<uintptr_t>(entry));
  if (!entry) Store64(record + kExtModuleAt, 0);
  return entry ? 1 : 0;
}

// Answers 1 when bound, 0 when the path is refused or the library does not load, and -1 when it
// loads but lacks the entry. The record is changed only on 1, and then owns one library reference
// that ReleaseExternalLibrary gives back.
int32_t BindExternalEntry(uint8_t* record, const char* path) {
  // Only a module on this machine's disks: never one that came over the network or lives in memory.
  FileSpec* spec = nullptr;
  if (!path || FileSpecFromPath(path, &spec) != 0 || !spec) return 0;
  char full[1024] = {};
  const bool local = !FileSpecIsInternet(spec) && !FileSpecIsMemory(spec) &&
                     FileSpecGetFullPath(spec, full, sizeof full) == 0 && full[0];
  FileSpecFree(spec);
  if (!local) return 0;
  // Loads the path that passed the checks, not the caller's own string.
  const plat::HMODULE module = plat::LoadLibraryA(full);
  if (!module) return 0;
  const plat::FARPROC entry = EntryOfRecord(module, record);
  if (!entry) {
    plat::FreeLibrary(module);
    return -1;
  }
  Store64(record + kExtModuleAt, module);
  Store64(record + kExtEntryAt, reinterpret_cast<uintptr_t>(entry));
  return 1;
}

void ReleaseExternalLibrary(uint8_t* record) {
  const auto module = static_cast<plat::HMODULE>(Load64(record + kExtModuleAt));
  if (module) plat::FreeLibrary(module);
  Store64(record + kExtModuleAt, 0);
  Store64(record + kExtEntryAt, 0);
}

// Calls the bound entry with a block built from the record; an unbound record answers 0. The block
// lives on the stack and its name and data point into the record, so they must not be relied on
// after the call.
uint32_t CallExternalEntry(const uint8_t* record, uint32_t code, uint32_t arg1, uint32_t arg2) {
  const auto entry = reinterpret_cast<ExternalEntry>(static_cast<uintptr_t>(Load64(record + kExtEntryAt)));
  if (!entry) return 0;
  // The data follows the padded name, so this stored size is needed to find it.
  const uint32_t nameSize = LoadU16LE(record + kExtNameSizeAt);
  ExternalCallBlock block{};
  block.size = sizeof block;
  block.object = LoadU32LE(record + kExtObjectAt);
  block.icon = static_cast<int16_t>(LoadU16LE(record + kExtIconAt));
  block.window = PresentationWindow();
  block.arg1 = arg1;
  block.arg2 = arg2;
  for (int k = 0; k < 4; ++k) block.rect[k] = static_cast<int32_t>(LoadU32LE(record + kExtRectAt + 4 * k));
  block.dataSize = LoadU16LE(record + kExtDataSizeAt);
  block.data = block.dataSize ? record + kExternalRecordHead + nameSize : nullptr;
  block.name = reinterpret_cast<const char*>(record + kExternalRecordHead);
  return entry(&block, code);
}

// Answers the new object's id when positive. Otherwise -2 means a bad request or a record that
// could not be built, -3 too much data, -1 no entry, and 0 a refused piece, path or library; a
// failed display creation passes its own answer on.
int32_t CreateExternalDisplayObject(const ExternalObjectRequest* request, plat::WPARAM option) {
  if (!request) return -2;
  if (request->size != kExternalRequestUnnamed && request->size != kExternalRequestNamed) return -2;
  // Running outside code is refused while the runtime does not trust the piece.
  if (FileLayerTrustMode() == 1) return 0;
  const uint32_t icon = CreatingIcon();
  // Tested here as well, because BuildExternalRecord answers a plain false that would come out as
  // -2.
  if (request->data && request->dataSize > kExternalDataMax) return -3;
  uint8_t* record = nullptr;
  uint32_t size = 0;
  if (!BuildExternalRecord(request, icon, &record, &size)) return -2;
  int32_t result = 0;
  if (!request->path || !request->path[0]) result = 0;
  else if (!request->entry || !request->entry[0]) result = -1;
  else if (const int32_t bound = BindExternalEntry(record, request->path); bound != 1) result = bound;
  else {
    const uint16_t kind = LoadU16LE(record + kExtKindAt);
    const int32_t id = Display().CreateProcDisplayObject(record, size, icon, kind, static_cast<uint32_t>(option));
    if (id <= 0) {
      // No object took over the library, so the reference gained in binding is returned here.
      ReleaseExternalLibrary(record);
      result = id;
    } else {
      // The object's own copy holds the module now; this one tells its entry that the object exists.
      StoreU32LE(record + kExtObjectAt, static_cast<uint32_t>(id));
      CallExternalEntry(record, 0, 0, 0);
      result = id;
    }
  }
  // Frees only the bytes; the library stays loaded for the object that was created.
  delete[] record;
  return result;
}

// Puts a value into the request's words by kind: 0 text, 1 integer, 2 real, 3 whichever fits the
// value's type, with the choice written back to kind. Text comes back as a memory handle in word1,
// which the requester then owns. Any error leaves both words 0.
int32_t StoreRequestResult(uint32_t* kind, uintptr_t* word1, uint32_t* word2, const Value* value) {
  Value v;
  // Conversion below changes the value in place, so it is done on a copy and the caller's value
  // keeps its type.
  CopyValue(&v, value);
  if (*kind == 3) {
    const int type = ValueType(&v);
    *kind = type == kValueInteger ? 1 : type == kValueReal ? 2 : 0;
  }
  int32_t error = 0;
  if (*kind == 0) {
    ConvertValue(&v, kValueString);
    const char* t = LockValueText(&v);
    const size_t n = t ? std::strlen(t) : 0;
    // The extra byte holds the terminator, so empty text still yields a valid one-byte block.
    const MemHandle block = MemAlloc(static_cast<int32_t>(n + 1), kMemMovableZero);
    if (block) {
      std::memcpy(MemLock(block), t ? t : "", n + 1);
      MemUnlock(block);
      *word1 = block;
      *word2 = 0;
    } else {
      error = kNoMemory;
    }
    if (t) UnlockValueText(&v);
  } else if (*kind == 1) {
    ConvertValue(&v, kValueInteger);
    *word1 = static_cast<uint32_t>(ValueInteger(&v));
    *word2 = 0;
  } else if (*kind == 2) {
    ConvertValue(&v, kValueReal);
    uint64_t bits;
    const double d = ValueReal(&v);
    // The real's bits are split low half first: 1.0 is 0x3FF0000000000000, giving word1 0 and
    // word2 0x3FF00000.
    std::memcpy(&bits, &d, sizeof bits);
    *word1 = static_cast<uint32_t>(bits);
    *word2 = static_cast<uint32_t>(bits >> 32);
  } else {
    error = kUnknownKind;
  }
  FreeValue(&v);
  if (error) {
    *word1 = 0;
    *word2 = 0;
  }
  return error;
}

int32_t CompileRequest(ExpressionRequest* request) {
  if (!request || !request->text) return kUnknownKind;
  // The compiler is given a writable pointer, so it works on a copy and the requester's text stays
  // untouched.
  std::string text = request->text;
  MemHandle code = 0;
  int32_t stop = 0, start = 0, length = 0;
  const int error = CompileExpression(CreatingIcon(), text.data(), &code, &stop, 0, 0, 0, &start, &length);
  // Written on failure too, so the requester can read where the error lies. The code handle stays
  // with the request until it is freed.
  request->code = code;
  request->stop = static_cast<uint32_t>(stop);
  request->errorStart = static_cast<uint32_t>(start);
  request->errorLength = static_cast<uint32_t>(length);
  return error;
}

// Runs code that CompileRequest left in the request. The code is unlocked but not freed, so the
// same request can be evaluated again.
int32_t EvaluateRequest(ExpressionRequest* request) {
  if (!request || !request->code) return kUnknownKind;
  const auto* code = static_cast<const uint8_t*>(MemLock(request->code));
  if (!code) return kUnknownKind;
  Value v;
  ClearValue(&v);
  const int error = EvaluateCode(CreatingIcon(), code, static_cast<uint32_t>(MemSize(request->code)), &v, 0);
  // Unlocked before the error test so that both ways out leave the handle unlocked.
  MemUnlock(request->code);
  if (error) {
    FreeValue(&v);
    return error;
  }
  uintptr_t word1 = 0;
  const int32_t stored = StoreRequestResult(&request->kind, &word1, &request->word2, &v);
  request->word1 = static_cast<uint32_t>(word1);
  FreeValue(&v);
  return stored;
}

int32_t CompileAndEvaluateRequest(ExpressionRequest* request) {
  int32_t error = CompileRequest(request);
  if (!error) error = EvaluateRequest(request);
  // Frees the code whether or not evaluation worked, then zeroes the handle so a later
  // EvaluateRequest is refused instead of using freed memory.
  if (request && request->code) MemFree(request->code);
  if (request) request->code = 0;
  return error;
}

int32_t ResolveRequestVariable(const VariableRequest* request, uint32_t* icon, uint16_t* variable) {
  *icon = CreatingIcon();
  *variable = 0;
  if (!request) return kUnknownVariable;
  return ResolveNamedVariable(*icon, request->name, request->title, request->icon, variable);
}

int32_t GetRequestVariable(VariableRequest* request) {
  uint32_t icon = 0;
  uint16_t id = 0;
  if (const int32_t error = ResolveRequestVariable(request, &icon, &id)) return error;
  Value v;
  ClearValue(&v);
  // A request with a title has its icon number ignored and passed as 0; SetRequestVariable follows
  // the same rule.
  GetVariableValue(icon, id, request->title ? 0 : request->icon, &v);
  return StoreRequestResult(&request->kind, &request->word1, &request->word2, &v);
}

int32_t SetRequestVariable(VariableRequest* request) {
  uint32_t icon = 0;
  uint16_t id = 0;
  int32_t error = ResolveRequestVariable(request, &icon, &id);
  const bool noContext = request && !request->title && !request->icon;
  // An unknown name is created only if flag bit 0 asks for it and the request names neither title
  // nor icon. The new variable is interned for the piece as a whole, with 0 in the icon half.
  if (error == kUnknownVariable && (request->flags & 1) && noContext) {
    id = InternVariableName(World() << 16, request->name);
    error = id ? 0 : kNoMemory;
  }
  if (error) return error;
  VariableOperand operand;
  operand.id = id;
  if (!IsVariableAssignable(operand)) return kNotAssignable;
  const uint32_t iconArg = request->title ? 0 : request->icon;
  switch (request->kind) {
    // Here word1 is a pointer to text, whereas GetRequestVariable returns a memory handle; a
    // fetched text must be locked before it can be passed back.
    case 0: SetVariableText(icon, id, iconArg, reinterpret_cast<const char*>(request->word1)); return 0;
    case 1: SetVariableInteger(icon, id, iconArg, static_cast<int32_t>(request->word1)); return 0;
    case 2: {
      // The cast keeps just the low 32 bits of word1, so on 64-bit builds its upper half cannot
      // mix into the half that word2 supplies.
      const uint64_t bits = (uint64_t{request->word2} << 32) | static_cast<uint32_t>(request->word1);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      Value v;
      SetValueReal(d, &v);
      SetVariableValue(icon, id, iconArg, &v);
      return 0;
    }
    default: return kUnknownKind;
  }
}

// Returns 1 for each message in the range, even a number with no case, and 0 for others. Messages
// without an answer of their own leave *result as the caller set it.
int32_t HandleExternalApiMessage(plat::HWND, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam,
                                 plat::LRESULT* result) {
  if (message < kExternalFirstMessage || message > kExternalLastMessage) return 0;
  plat::LRESULT unused = 0;
  if (!result) result = &unused;
  DisplayServices& d = Display();
  switch (message) {
    case 0x6000: *result = CreateExternalDisplayObject(reinterpret_cast<const ExternalObjectRequest*>(lParam), wParam); break;
    case 0x6004: *result = static_cast<plat::LRESULT>(d.GetCurrentPalette()); break;
    case 0x6005:
      // The pending transition is dropped before the palette changes, here and in the reset below.
      d.ClearPendingTransition();
      *result = d.SetPaletteFromHandle(static_cast<plat::HGDIOBJ>(wParam), static_cast<int32_t>(lParam),
                                       static_cast<int32_t>(lParam & 2));
      break;
    case 0x6006:
      d.ClearPendingTransition();
      d.ResetPiecePalette();
      *result = 0;
      break;
    case 0x6007: *result = CompileRequest(reinterpret_cast<ExpressionRequest*>(lParam)); break;
    case 0x6008: *result = EvaluateRequest(reinterpret_cast<ExpressionRequest*>(lParam)); break;
    case 0x6009: *result = CompileAndEvaluateRequest(reinterpret_cast<ExpressionRequest*>(lParam)); break;
    // The icon number in lParam's low 16 bits is joined to the current piece, so piece 2 and icon
    // 5 make 0x20005. The answer is reduced to -1 for failure and 0 otherwise.
    case 0x600A:
      *result = d.SetFunctionContainerWord((World() << 16) | (static_cast<uint32_t>(lParam) & 0xFFFF),
                                           static_cast<uint32_t>(wParam)) < 0 ? -1 : 0;
      break;
    case 0x600B: *result = GetRequestVariable(reinterpret_cast<VariableRequest*>(lParam)); break;
    case 0x600C: *result = SetRequestVariable(reinterpret_cast<VariableRequest*>(lParam)); break;
    case 0x600D: Engine().StopSound(1); break;
    case 0x6001: *result = EraseExternalObject(static_cast<uint32_t>(lParam)); break;
    case 0x6002:
      *result = CallExternalObject(static_cast<uint32_t>(wParam), reinterpret_cast<const uint32_t*>(lParam));
      break;
    case 0x6003: InvalidateExternalObject(reinterpret_cast<const int32_t*>(lParam)); break;
    default: break;
  }
  return 1;
}
