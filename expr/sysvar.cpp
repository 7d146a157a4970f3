#include "expr/sysvar.h"

#include <cctype>
#include <cstring>

#include "base/byteio.h"
#include "base/hashtbl.h"
#include "base/mem32_w.h"
#include "base/str.h"
#include "base/str_w.h"
#include "engine/services.h"

namespace {

constexpr SysVarInfo kTable[kSysVarCount] = {
#include "expr/sysvar_table.inc"
};

MemHandle g_table = 0;
HashIndex g_hash;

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

int MatchName(const char* key, uint16_t value, void*) {
  const SysVarInfo* v = SysVarInfoOf(value);
  if (!v || !v->name[0]) return 0;
  char name[kSysVarNameMax + 1];
  LowerKey(v->name, name);
  return std::strcmp(key, name) == 0;
}

bool HashReady() {
  if (g_hash.slots && !HashIndexIsDiscarded(&g_hash)) return true;
  HashIndexFree(&g_hash);
  if (!HashIndexInit(&g_hash, kSysVarCount)) return false;
  char key[kSysVarNameMax + 1];
  for (uint16_t i = 0; i < kSysVarCount; ++i) {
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
  MemFree(g_table);
  g_table = 0;
  HashIndexFree(&g_hash);
}

uint16_t SysVarIdByName(const char* name) {
  if (!name || !*name || std::strlen(name) > kSysVarNameMax) return 0;
  char key[kSysVarNameMax + 1];
  LowerKey(name, key);
  if (HashReady()) {
    uint16_t id = HashIndexLookup(&g_hash, key, MatchName, nullptr);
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

int IsSysVarUnavailable(uint16_t id) {
  const SysVarInfo* v = SysVarInfoOf(id);
  return v && v->klass == kSysVarClassUnavailable;
}

int SysVarHasMask(uint16_t id, uint32_t bits) {
  const SysVarInfo* v = SysVarInfoOf(id);
  return v && (v->mask & bits) != 0;
}

int SysVarArgumentKind(uint16_t id) {
  const SysVarInfo* v = SysVarInfoOf(id);
  return v ? v->argument : 0;
}
