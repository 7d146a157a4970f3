/*
 * Describes the system variables from one constant table, finds them by name, and picks the icon
 * that a variable's argument refers to. Building packs the constant entries into a memory block,
 * which record reads prefer; without the block they encode the constant entry afresh. Name lookups
 * go through a hash index that is made on first use and rebuilt whenever its memory has been
 * discarded. Ids run from kSysVarFirst in table order, so an id less kSysVarFirst indexes the
 * table, the packed records and the name strings alike.
 */
#include "expr/sysvar.h"

#include <cctype>
#include <cstring>

#include "base/byteio.h"
#include "base/hashtbl.h"
#include "base/mem32_w.h"
#include "base/str.h"
#include "base/str_w.h"
#include "engine/services.h"
#include "expr/cplinks.h"
#include "expr/evlinks.h"
#include "expr/sysvar_get.h"

namespace {

constexpr SysVarInfo kTable[kSysVarCount] = {
#include "expr/sysvar_table.inc"
};

MemHandle g_table = 0;
HashIndex g_hash;

// Packs one entry into 12 bytes: four single bytes, then two little-endian 32-bit values. The
// third byte shares the argument kind with the writable flag, so the kind must be masked when read
// back.
void EncodeRecord(const SysVarInfo& v, uint8_t* out) {
  out[0] = v.type;
  out[1] = v.klass;
  out[2] = static_cast<uint8_t>((v.argument & kSysVarArgMask) | (v.writable ? kSysVarWritable : 0));
  out[3] = v.event;
  StoreU32LE(out + 4, v.parameter);
  StoreU32LE(out + 8, v.mask);
}

void LowerKey(const char* name, char* key) {
  int n = 0;
  for (; name[n] && n < kSysVarNameMax; ++n) key[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[n])));
  key[n] = 0;
}

// The index stores ids, not names, so a candidate is confirmed by lowering its table name and
// comparing it with the key, which must already be lower case.
int MatchName(const char* key, uint16_t value, void*) {
  const SysVarInfo* v = SysVarInfoOf(value);
  if (!v || !v->name[0]) return 0;
  char name[kSysVarNameMax + 1];
  LowerKey(v->name, name);
  return std::strcmp(key, name) == 0;
}

// Makes the index usable, building it anew if it was never made or its memory was discarded. False
// means only that there was no memory for it; the caller can still search the table.
bool HashReady() {
  if (g_hash.slots && !HashIndexIsDiscarded(&g_hash)) return true;
  HashIndexFree(&g_hash);
  if (!HashIndexInit(&g_hash, kSysVarCount)) return false;
  char key[kSysVarNameMax + 1];
  for (uint16_t i = 0; i < kSysVarCount; ++i) {
    // Entries without a name keep their place in the id sequence but cannot be found by name.
    if (!kTable[i].name[0]) continue;
    LowerKey(kTable[i].name, key);
    HashIndexInsert(&g_hash, key, static_cast<uint16_t>(kSysVarFirst + i));
  }
  return true;
}

}  // namespace

const SysVarInfo* SysVarInfoOf(uint16_t id) {
  if (id < kSysVarFirst || id > kSysVarLast) return nullptr;
  return &kTable[id - kSysVarFirst];
}

// A repeated call keeps the existing block, with any changed class in it, but captures the working
// directory again. The block is a 16-bit count followed by the records.
int BuildSysVarTable() {
  if (!g_table) {
    MemHandle h = MemAlloc(2 + kSysVarCount * kSysVarRecordSize, kMemMovableZero);
    if (!h) return 0;
    auto* p = static_cast<uint8_t*>(MemLock(h));
    StoreU16LE(p, kSysVarCount);
    for (int i = 0; i < kSysVarCount; ++i) EncodeRecord(kTable[i], p + 2 + i * kSysVarRecordSize);
    MemUnlock(h);
    g_table = h;
  }
  if (Engine().CaptureOrigWorkingDir) Engine().CaptureOrigWorkingDir();
  return 1;
}

void FreeSysVarTable() {
  ReleaseKeptSysVarValues();
  MemFree(g_table);
  g_table = 0;
  HashIndexFree(&g_hash);
}

uint16_t SysVarIdByName(const char* name) {
  // LowerKey cuts at kSysVarNameMax, so a longer name is refused here; otherwise it could match a
  // variable by its beginning alone.
  if (!name || !*name || std::strlen(name) > kSysVarNameMax) return 0;
  char key[kSysVarNameMax + 1];
  LowerKey(name, key);
  if (HashReady()) {
    uint16_t id = HashIndexLookup(&g_hash, key, MatchName, nullptr);
    // Between lookups the index may be dropped to free memory, since HashReady can rebuild it from
    // the constant table.
    HashIndexSetDiscardable(&g_hash, 1);
    return id;
  }
  for (uint16_t i = 0; i < kSysVarCount; ++i)
    if (MatchName(key, static_cast<uint16_t>(kSysVarFirst + i), nullptr)) return static_cast<uint16_t>(kSysVarFirst + i);
  return 0;
}

int SysVarName(uint16_t id, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  if (!SysVarInfoOf(id)) return 0;
  return LoadResString(buffer, size, kSysVarNameString, id - kSysVarFirst);
}

int GetSysVarRecord(uint16_t id, uint8_t* out) {
  const SysVarInfo* v = SysVarInfoOf(id);
  if (!v) return 0;
  if (g_table) {
    MemLockGuard lock(g_table);
    // The 2 skips the count word: the third variable, kSysVarFirst + 2, starts at 2 + 2 *
    // kSysVarRecordSize.
    std::memcpy(out, lock.as<uint8_t>() + 2 + (id - kSysVarFirst) * kSysVarRecordSize, kSysVarRecordSize);
  } else {
    EncodeRecord(*v, out);
  }
  return 1;
}

int IsSysVarWritable(uint16_t id) {
  const SysVarInfo* v = SysVarInfoOf(id);
  return v && v->writable;
}

// Reads the packed record rather than the constant entry, so a class set by SetSysVarClassForTest
// takes effect here.
int IsSysVarUnavailable(uint16_t id) {
  uint8_t record[kSysVarRecordSize];
  return GetSysVarRecord(id, record) && record[1] == kSysVarClassUnavailable;
}

void SetSysVarClassForTest(uint16_t id, uint8_t klass) {
  if (!SysVarInfoOf(id) || !g_table) return;
  MemLockGuard lock(g_table);
  lock.as<uint8_t>()[2 + (id - kSysVarFirst) * kSysVarRecordSize + 1] = klass;
}

int SysVarHasMask(uint16_t id, uint32_t bits) {
  const SysVarInfo* v = SysVarInfoOf(id);
  return v && (v->mask & bits) != 0;
}

int SysVarArgumentKind(uint16_t id) {
  const SysVarInfo* v = SysVarInfoOf(id);
  return v ? v->argument : 0;
}

namespace {

constexpr int kIndexChoiceNumber = 12;
constexpr int kIndexMatchedIconTitle = 93;

bool IsType(uint32_t icon, int type) { return icon && g_compiler_links.node_type(icon) == type; }

bool IsChildOf(uint32_t icon, int type) { return icon && IsType(g_compiler_links.node_parent(icon), type); }

uint32_t CurrentChild(uint32_t icon) {
  return icon && Engine().GetIconCurrentChild ? Engine().GetIconCurrentChild(icon) : 0;
}

uint32_t Current(uint32_t (*get)()) { return get ? get() : 0; }

}  // namespace

// Gives the icon a system variable works on, or 0 when none fits. An argument that is no longer
// valid turns into 0 but still counts as given, so it never falls back to the current icon. The
// kind chooses both the icon type accepted and the default used without an argument.
uint32_t ResolveSysVarArgument(uint32_t calling_icon, int index, uint32_t icon_arg, int kind) {
  const bool given = icon_arg != 0;
  uint32_t icon = given ? icon_arg : calling_icon;
  if (given && !g_expr_links.node_is_valid(icon_arg)) icon = 0;
  // Code of a library runs for the icon that uses it.
  if (icon && g_compiler_links.is_library_icon(icon)) {
    if (uint32_t scope = g_compiler_links.variable_scope_icon()) icon = scope;
  }
  switch (kind) {
    case 1:
      return icon;
    case 2:
      return given ? (IsType(icon, kIconInteraction) ? icon : 0) : Current(Engine().GetCurrentInteraction);
    case 3:
      return given ? (IsType(icon, kIconDecision) ? icon : 0) : Current(Engine().GetCurrentDecision);
    case 4:
      if (given) {
        if (IsType(icon, kIconInteraction)) return CurrentChild(icon);
        return IsChildOf(icon, kIconInteraction) ? icon : 0;
      }
      // Without an argument, code in an icon directly under an interaction refers to that icon
      // itself. The two excepted variables use the current interaction's current child instead.
      if (index != kIndexChoiceNumber && index != kIndexMatchedIconTitle && IsChildOf(icon, kIconInteraction))
        return icon;
      return CurrentChild(Current(Engine().GetCurrentInteraction));
    case 5:
      if (given) {
        if (IsType(icon, kIconDecision)) return CurrentChild(icon);
        return IsChildOf(icon, kIconDecision) ? icon : 0;
      }
      return CurrentChild(Current(Engine().GetCurrentDecision));
    case 6:
      return given ? icon : Engine().ContextIcon;
    case 7:
      return given ? (IsType(icon, kIconFramework) ? icon : 0) : Current(Engine().GetCurrentFramework);
    case 8:
      return given ? icon : 0;
    case 16:
      // The calling icon can arrive here without an argument and has not been checked for validity
      // yet, hence the second test.
      return IsType(icon, kIconLorekinObject) && g_expr_links.node_is_valid(icon) ? icon : 0;
    default:
      return 0;
  }
}
