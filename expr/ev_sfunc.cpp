/*
 * Holds the built-in functions as an array of entries indexed by id, and finds, describes and
 * calls them. The entries are made once, on first need, from the static rows and the string table;
 * the function families then put their handlers into the slots through the Set functions. A name
 * is looked up through a hash that may be discarded between uses, with a plain scan to fall back
 * on. A call converts its arguments in place by the signature, runs the one handler slot that the
 * result kind selects, and keeps the calling icon in shared state meanwhile. BuildSysFuncTable has
 * to run before the general, BackDoor and context functions do their work, since it installs those
 * handlers.
 */
#include "expr/ev_sfunc.h"

#include <cctype>
#include <cstring>

#include "base/hashtbl.h"
#include "base/str.h"
#include "base/str_w.h"
#include "display/services.h"
#include "engine/services.h"
#include "base/messag_w.h"
#include "expr/evlinks.h"
#include "expr/fgroup.h"
#include "expr/evlist.h"
#include "expr/sficon.h"
#include "expr/sfjump.h"
#include "expr/sfload.h"
#include "expr/sfuncs.h"
#include "expr/var.h"
#include "modules/services.h"
#include "shell/services.h"
#include "platform/text.h"
// The general, BackDoor and context families.
#include "expr/sfback.h"
#include "expr/sfcontxt.h"
#include "expr/sfkivo.h"
#include "expr/sfgen.h"
// The evaluation functions.
#include "expr/cmi.h"
#include "expr/sfcontent.h"
#include "expr/sfdvd.h"
#include "expr/sfeval.h"
#include "expr/sffile.h"
#include "expr/sfgraf.h"
#include "expr/sfole.h"
#include "expr/sfpal.h"

namespace {

// In a signature each letter is one argument: capitals for the required ones at the front, lower
// case for optional ones, and a final "." to repeat the letter before it. So "SNn" takes two or
// three arguments, and "SN." two or more.
struct SysFuncData {
  const char* signature;
  uint8_t category;
  uint8_t result_kind;
  uint8_t placement;
  uint32_t flags;
};

// Row i belongs to id kSysFuncFirst + i and to name i of the string table. Moving or inserting a
// row shifts every later function onto another id and name.
const SysFuncData kSysFuncData[kSysFuncCount] = {
#include "expr/ev_sfunc_table.inc"
};

// The functions that answer 0 and do nothing else.
const char* const kNoOpFunctions[] = {"NBF__",        "Test",          "InfoWindRect", "InfoWindFull",
                                      "KillTrigger",  "SetVideoDevice", "SetMoov",     "RefreshScreen",
                                      "CheckVolume",  "OpenDigitalMovie"};

// Functions whose handlers belong to later subsystems: they are reached through those subsystems'
// service tables at the time of the call.
using IntService = int32_t (*)(int32_t, Value*);
// Each lambda given as Pick makes its own instance, so a table row gets a plain function pointer
// that fits a handler slot. A service that is not set answers 0.
template <IntService (*Pick)()>
int32_t CallIntService(int argc, Value* argv) {
  IntService f = Pick();
  return f ? f(argc, argv) : 0;
}
template <ValueHandler (*Pick)()>
Value* CallValueService(Value* result, int argc, Value* argv) {
  // Without a service the result stays as the caller prepared it, which from CallSysFunc is a
  // cleared value or the integer 0.
  if (ValueHandler f = Pick()) f(argc, argv, result);
  return result;
}
// Fits a service that fills a value into an integer slot. A result of another type counts as 0,
// and the value is freed here because just its number goes on.
int32_t NewObjectService(int argc, Value* argv) {
  Value result;
  ClearValue(&result);
  if (Modules().NewObject) Modules().NewObject(argc, argv, &result);
  const int32_t n = ValueType(&result) == kValueInteger ? ValueInteger(&result) : 0;
  FreeValue(&result);
  return n;
}

// A row sets one of the two slots and leaves the other null; MakeEntries copies both.
struct ServiceHandler {
  const char* name;
  SysFuncIntHandler integer;
  SysFuncValueHandler value;
};
const ServiceHandler kServiceHandlers[] = {
    {"SetCursor", CallIntService<[] { return Display().SetCursor; }>, nullptr},
    {"ShowCursor", CallIntService<[] { return Display().ShowCursor; }>, nullptr},
    {"MoveCursor", CallIntService<[] { return Display().MoveCursor; }>, nullptr},
    {"JumpOut", CallIntService<[] { return Engine().JumpOut; }>, nullptr},
    {"JumpOutReturn", CallIntService<[] { return Engine().JumpOutReturn; }>, nullptr},
    {"JumpPrintReturn", CallIntService<[] { return Engine().JumpPrintReturn; }>, nullptr},
    {"TextCopy", CallIntService<[] { return Engine().TextCopy; }>, nullptr},
    {"TextCut", CallIntService<[] { return Engine().TextCut; }>, nullptr},
    {"TextPaste", CallIntService<[] { return Engine().TextPaste; }>, nullptr},
    {"NewObject", NewObjectService, nullptr},
    {"DeleteObject", nullptr, CallValueService<[] { return Modules().DeleteObject; }>},
    {"CallObject", nullptr, CallValueService<[] { return Modules().CallObject; }>},
    {"CallParentObject", nullptr, CallValueService<[] { return Modules().CallParentObject; }>},
    {"SendEventReply", CallIntService<[] { return Modules().SendEventReply; }>, nullptr},
    {"FlushEventQueue", CallIntService<[] { return Modules().FlushEventQueue; }>, nullptr},
    {"BuildDisplay", CallIntService<[] { return Shell().BuildDisplay; }>, nullptr},
};

// The global array of the variable store. The caller owns a function's result, so both give a copy of
// what the array holds.
Value* ArrayGetHandler(Value* result, int argc, Value* argv) {
  Value stored;
  // A call without arguments asks for index -1.
  ArrayGet(argc > 0 ? ValueInteger(&argv[0]) : -1, &stored);
  CopyValue(result, &stored);
  return result;
}
Value* ArraySetHandler(Value* result, int argc, Value* argv) {
  Value value;
  ClearValue(&value);
  // The array is given a copy, so the argument stays the caller's. Without a second argument the
  // cleared value is stored.
  if (argc > 1) CopyValue(&value, &argv[1]);
  Value stored;
  ArraySet(argc > 0 ? ValueInteger(&argv[0]) : -1, &value, &stored);
  CopyValue(result, &stored);
  return result;
}
// The authoring tool's lists, which a player has none of.
Value* EmptyListHandler(Value* result, int, Value*) {
  // A plain value has no elements to carry over, so the conversion gives an empty list, not a list
  // holding 0.
  SetValueInteger(0, result);
  ConvertValue(result, kValueList);
  return result;
}

// Binds by exact name instead of by id; a name that no entry has binds nothing.
struct ValueBinding {
  const char* name;
  SysFuncValueHandler value;
};
const ValueBinding kValueBindings[] = {
    {"ArrayGet", ArrayGetHandler},
    {"ArraySet", ArraySetHandler},
    {"GetLibraryInfo", EmptyListHandler},
    {"GetExternalMedia", EmptyListHandler},
    {"GetSelectedIcons", EmptyListHandler},
};

constexpr int kAlertReserved = 48;
constexpr int kErrUnknownName = 21;
constexpr int kErrNameTooLong = 27;
constexpr int kErrReserved = 31;

// String-table entry of the first function's name.
constexpr int32_t kSysFuncNames = 8816;

// The name pointers of the entries point into g_names, so the two arrays must live equally long.
SysFuncEntry g_entries[kSysFuncCount];
char g_names[kSysFuncCount][kSysFuncNameMax + 1];
bool g_entries_made = false;
MemHandle g_table_block = 0;
uint32_t g_table_count = 0;
// Set by CallSysFunc before it converts arguments and put back to 0 before it returns.
uint32_t g_calling_icon = 0;
// The lower-cased names, hashed to index + 1. Kept discardable between lookups.
HashIndex g_name_hash;
// Tells that the hash was filled, not that its memory is still there; HoldNameHash has to check
// for a discard as well.
bool g_name_hash_built = false;

// Needs kSysFuncNameMax + 1 bytes in out. A longer name is cut without notice, so a caller that
// must refuse it checks the length first.
void LowerCopy(char* out, const char* name) {
  int i = 0;
  for (; i < kSysFuncNameMax && name[i]; ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  out[i] = 0;
}

void FreeNameHash() {
  if (g_name_hash.slots) HashIndexFree(&g_name_hash);
  // The reset clears slots, so a second call finds nothing to free.
  g_name_hash = HashIndex{};
  g_name_hash_built = false;
}

// A usable hash, marked not discardable; false when it cannot be built.
bool HoldNameHash() {
  // A discarded hash has lost its contents; it is dropped here and filled again from the entries
  // below.
  if (g_name_hash_built && HashIndexIsDiscarded(&g_name_hash)) FreeNameHash();
  if (!g_name_hash_built) {
    if (!HashIndexInit(&g_name_hash, kSysFuncCount)) return false;
    for (uint32_t i = 0; i < kSysFuncCount; ++i) {
      // A nameless entry, such as entry 190 (id 31190), stays out of the hash and cannot be found
      // by name.
      if (!*g_entries[i].name) continue;
      char lower[kSysFuncNameMax + 1];
      LowerCopy(lower, g_entries[i].name);
      // Storing index + 1 keeps 0 free to mean "not found": entry 0 is stored as 1.
      HashIndexInsert(&g_name_hash, lower, static_cast<uint16_t>(i + 1));
    }
    g_name_hash_built = true;
  }
  // The mark must be off before the lookup, or the memory could go during it. The caller sets it
  // again afterwards.
  HashIndexSetDiscardable(&g_name_hash, 0);
  return true;
}

int NameMatches(const char* key, uint16_t value, void*) {
  // The range test comes first because value becomes an array index. The comparison ignores case,
  // as the key is lower-cased and the entry's name is not.
  return value >= 1 && value <= kSysFuncCount && plat::lstrcmpiA(g_entries[value - 1].name, key) == 0;
}

void MakeEntries() {
  if (g_entries_made) return;
  for (uint32_t i = 0; i < kSysFuncCount; ++i) {
    const SysFuncData& d = kSysFuncData[i];
    // The names have to be in place before the loops below, which find their entries by name.
    LoadResString(g_names[i], sizeof g_names[i], kSysFuncNames, static_cast<int32_t>(i));
    g_entries[i] = SysFuncEntry{SysFuncHandler{}, d.category, d.result_kind, d.placement, d.signature, d.flags,
                                g_names[i]};
  }
  for (uint32_t i = 0; i < kSysFuncCount; ++i) {
    for (const char* name : kNoOpFunctions) {
      if (std::strcmp(g_entries[i].name, name) == 0) g_entries[i].handler.integer = NoOpHandler;
    }
    for (const ValueBinding& b : kValueBindings) {
      if (std::strcmp(g_entries[i].name, b.name) == 0) g_entries[i].handler.value = b.value;
    }
    for (const ServiceHandler& s : kServiceHandlers) {
      if (std::strcmp(g_entries[i].name, s.name) == 0) {
        g_entries[i].handler.integer = s.integer;
        g_entries[i].handler.value = s.value;
      }
    }
  }
  // Must be set before the installers run: the Set functions come back through Entry to
  // MakeEntries, which would otherwise start over without end. An installer that sets a handler
  // for an entry bound by name above replaces that binding.
  g_entries_made = true;
  InstallValueFunctions();
  // The icon, jump and preload families.
  InstallIconFunctions();
  InstallJumpFunctions();
  InstallLoadFunctions();
  InstallEvalFunctions();
  InstallFileFunctions();
  InstallNetFunctions();
  // The drawing, palette, OLE and DVD families.
  InstallGraphicsFunctions();
  InstallPaletteFunctions();
  InstallOleFunctions();
  InstallDvdFunctions();
  InstallTrackingFunctions();
  InstallIconContentsFunction();
}

// The shared range check. An id of 0, which a failed name lookup gives, also ends as null here, so
// callers can pass it on untested.
SysFuncEntry* Entry(uint32_t id) {
  if (id < kSysFuncFirst || id > kSysFuncLast) return nullptr;
  MakeEntries();
  return &g_entries[id - kSysFuncFirst];
}

// The target type of a signature letter, -1 for none.
int LetterTarget(char letter) {
  // Case tells required from optional, not the type, so "n" and "N" give the same target.
  switch (std::toupper(static_cast<unsigned char>(letter))) {
    case 'A': return kTargetAny;
    case 'L': return kValueInteger;
    case 'N': return kTargetNumber;
    case 'O': return kValueList;
    case 'P': return kValuePropList;
    case 'Q': return kValueRect;
    case 'R': return kValueReal;
    case 'S': return kValueString;
    case 'T': return kValuePoint;
    case 'V': return kValueVarRef;
    case 'Y': return kValueSymbol;
    default: return -1;
  }
}

template <typename Handler>
int Install(uint32_t id, Handler handler, Handler SysFuncHandler::*slot, bool fits) {
  // Clearing the whole handler first leaves one slot set at most. A handler of the wrong kind is
  // refused, since CallSysFunc reads just the slot that belongs to the result kind and would not
  // reach it.
  SysFuncEntry* e = Entry(id);
  if (!e || !fits) return 0;
  e->handler = SysFuncHandler{};
  e->handler.*slot = handler;
  return 1;
}

bool IsValueKind(uint8_t kind) { return kind == kResultNumber || kind == kResultAny; }

}  // namespace

const SysFuncEntry* SysFuncEntryOf(uint32_t id) { return Entry(id); }

int SetSysFuncTextHandler(uint32_t id, SysFuncTextHandler h) {
  const SysFuncEntry* e = Entry(id);
  return Install(id, h, &SysFuncHandler::text, e && e->result_kind == kResultString);
}
int SetSysFuncHandler(uint32_t id, SysFuncIntHandler h) {
  const SysFuncEntry* e = Entry(id);
  return Install(id, h, &SysFuncHandler::integer, e && e->result_kind == kResultInteger);
}
int SetSysFuncHandler(uint32_t id, SysFuncRealHandler h) {
  const SysFuncEntry* e = Entry(id);
  return Install(id, h, &SysFuncHandler::real, e && e->result_kind == kResultReal);
}
int SetSysFuncSymbolHandler(uint32_t id, SysFuncSymbolHandler h) {
  const SysFuncEntry* e = Entry(id);
  return Install(id, h, &SysFuncHandler::symbol, e && e->result_kind == kResultSymbol);
}
int SetSysFuncHandler(uint32_t id, SysFuncValueHandler h) {
  const SysFuncEntry* e = Entry(id);
  return Install(id, h, &SysFuncHandler::value, e && IsValueKind(e->result_kind));
}

// May be called again: the earlier block is freed before a new one is taken, while the entries
// stay. When the block cannot be had it returns 0 before the families below are installed.
int BuildSysFuncTable() {
  MakeEntries();
  InstallGroupRecordReaders();
  FreeSysFuncTable();
  // The table's block: the run keeps it, and its count says the table is built.
  g_table_block = MemAlloc(static_cast<int32_t>(sizeof g_entries), kMemMovable);
  if (!g_table_block) return 0;
  g_table_count = kSysFuncCount;
  // The general, BackDoor and context families, and the symbols they compare against.
  InstallGeneralFunctions();
  InstallBackDoorFunctions();
  InstallContextFunctions();
  InstallKivoCallFunctions();
  InternConstantSymbols();
  return 1;
}

// Drops the hash and the block but not the entries, so lookups by id or name and installed
// handlers go on working.
void FreeSysFuncTable() {
  FreeNameHash();
  if (g_table_block) MemFree(g_table_block);
  g_table_block = 0;
  g_table_count = 0;
}

// Gives 0, which is no valid id, for a null, empty or unknown name.
uint32_t SysFuncIdByName(const char* name) {
  if (!name || !*name) return 0;
  char wanted[kSysFuncNameMax + 1];
  LowerCopy(wanted, name);
  MakeEntries();
  if (HoldNameHash()) {
    const uint16_t found = HashIndexLookup(&g_name_hash, wanted, NameMatches, nullptr);
    HashIndexSetDiscardable(&g_name_hash, 1);
    // Undoes the offset of the hash: a found value of 5 is entry 4, id 31004.
    return found ? kSysFuncFirst + found - 1 : 0;
  }
  // Without memory for the hash the entries are scanned in order, with the same comparison.
  for (uint32_t i = 0; i < kSysFuncCount; ++i) {
    if (*g_entries[i].name && NameMatches(wanted, static_cast<uint16_t>(i + 1), nullptr)) return kSysFuncFirst + i;
  }
  return 0;
}

int CheckSysFuncName(const char* name, uint32_t* out_id) {
  // Tested before the lookup, which would cut the name to 40 characters and could then match a
  // different function.
  if (std::strlen(name) > static_cast<size_t>(kSysFuncNameMax)) return kErrNameTooLong;
  const uint32_t id = SysFuncIdByName(name);
  const SysFuncEntry* e = Entry(id);
  // An unavailable function is reported just like an unknown one. *out_id is written only on
  // success.
  if (!e || e->category == kCategoryUnavailable) return kErrUnknownName;
  if (e->category == kCategoryReserved) return kErrReserved;
  if (out_id) *out_id = id;
  return 0;
}

int SysFuncName(char* out, uint32_t id) {
  const SysFuncEntry* e = Entry(id);
  if (!e) return kErrUnknownName;
  // out must have room for kSysFuncNameMax + 1 bytes.
  StrCopyN(out, e->name, kSysFuncNameMax + 1);
  return 0;
}

int SysFuncMinArgs(uint32_t id) {
  const SysFuncEntry* e = Entry(id);
  if (!e) return 0;
  // Counts the leading capitals, stopping at a lower-case letter, a "." or the end: "SNn" gives 2.
  int n = 0;
  while (std::isupper(static_cast<unsigned char>(e->signature[n]))) ++n;
  return n;
}

int SysFuncMaxArgs(uint32_t id) {
  const SysFuncEntry* e = Entry(id);
  if (!e) return 0;
  // A "." means no fixed limit, and this number stands for it.
  if (std::strchr(e->signature, '.')) return 32767;
  return static_cast<int>(std::strlen(e->signature));
}

int SysFuncArgType(uint32_t id, int index) {
  const SysFuncEntry* e = Entry(id);
  if (!e || index < 0) return -1;
  const char* s = e->signature;
  // For "SN.", index 0 gives the type of S, index 1 that of N, index 2 falls on the "." and takes
  // N, and so does index 7. For "SN", index 2 gives -1.
  const int last = static_cast<int>(std::strlen(s)) - 1;
  if (last < 0) return -1;
  if (index > last) return s[last] == '.' && last > 0 ? LetterTarget(s[last - 1]) : -1;
  if (s[index] == '.') return index > 0 ? LetterTarget(s[index - 1]) : -1;
  return LetterTarget(s[index]);
}

int SysFuncCalcOnly(uint32_t id) {
  const SysFuncEntry* e = Entry(id);
  // Gives the placement itself and not a yes or no: 1 for calculation icons only, 2 for anywhere,
  // 0 for an unknown id.
  return e ? e->placement : 0;
}

int SysFuncHasFlags(uint32_t id, uint32_t mask) {
  const SysFuncEntry* e = Entry(id);
  return e && (e->flags & mask) ? 1 : 0;
}

uint32_t GetCallingIcon() { return g_calling_icon; }

int32_t NoOpHandler(int, Value*) { return 0; }

// Converts argv in place, so the caller's arguments may change type. The old content of out is
// overwritten without being freed, and an id out of range leaves out as it was. The argument count
// is not checked here.
void CallSysFunc(uint32_t icon, uint32_t id, int argc, Value* argv, Value* out) {
  const SysFuncEntry* e = Entry(id);
  if (!e) return;
  g_calling_icon = icon;
  if (e->category == kCategoryReserved) {
    ClearValue(out);
    ShowAlert(static_cast<AlertId>(kAlertReserved));
    g_calling_icon = 0;
    return;
  }
  // Coercion: the last letter (or the one before a ".") applies to every further argument.
  const char* cursor = e->signature;
  for (int k = 0; k < argc; ++k) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(*cursor)));
    if (letter == 'A' || letter == 'V') {
      // left as it is
    } else if (std::strchr("LNOPQRSTY", letter) && letter) {
      ConvertValue(&argv[k], LetterTarget(letter));
    } else {
      // An empty signature or an unknown letter ends the conversion and leaves the remaining
      // arguments as given. strchr also finds the closing NUL, which is why the letter itself is
      // tested too.
      break;
    }
    // Stays on the last letter: with "SN." and four arguments, S converts the first and N the
    // other three.
    if (cursor[1] != '.' && cursor[1] != 0) ++cursor;
  }
  const SysFuncHandler& h = e->handler;
  // An entry without a handler still gives a result of its kind: empty text, 0, 0.0 or symbol 0.
  switch (e->result_kind) {
    case kResultString: AdoptValueText(out, h.text ? h.text(argc, argv) : 0); break;
    case kResultInteger:
      out->b[1] = kValueInteger;
      ValuePutU32(out, 2, static_cast<uint32_t>(h.integer ? h.integer(argc, argv) : 0));
      break;
    case kResultReal:
      out->b[1] = kValueReal;
      StoreDoubleLE(out->b + 2, h.real ? h.real(argc, argv) : 0.0);
      break;
    case kResultSymbol:
      out->b[1] = kValueSymbol;
      ValuePutU32(out, 2, h.symbol ? h.symbol(argc, argv) : 0);
      break;
    case kResultNumber:
    case kResultAny: {
      Value result;
      ClearValue(&result);
      // Preset so that a number function without a handler gives 0; an any-value function gives
      // the cleared value.
      if (e->result_kind == kResultNumber) SetValueInteger(0, &result);
      // The handler fills a local value whose bytes then go to out, and ownership of a block or
      // object goes with them. A null answer falls back on the local value.
      const Value* given = h.value ? h.value(&result, argc, argv) : &result;
      *out = given ? *given : result;
      break;
    }
    default: ClearValue(out); break;
  }
  g_calling_icon = 0;
}

// Answers 0 even for an id out of range, in which case out is untouched.
int CallSysFuncChecked(uint32_t icon, uint32_t id, int argc, Value* argv, Value* out) {
  if (id >= kSysFuncFirst && id <= kSysFuncLast) CallSysFunc(icon, id, argc, argv, out);
  return 0;
}
