// Record lists whose blocks are arbitrary bytes (as a saved list comes back): walking forwards and
// backwards, finding ids (also through nested lists), removing, adding and inserting may neither read
// nor write outside the block (AddressSanitizer watches exactly sized blocks), and every record a walk
// gives lies whole inside the records.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/dmlist.h"
#include "base/mem32_w.h"

namespace {

constexpr size_t kLists = 3;
RecordList g_lists[kLists];

// A record whose first data byte has its top bit set holds the list its low bits name, counting only
// the lists after its own or the list itself (nesting is a tree; a list may name itself).
RecordList* Nested(uint8_t* record) {
  if (ListRecordSize(record) <= kRecordHeader) return nullptr;
  uint8_t b = ListRecordData(record)[0];
  if (!(b & 0x80)) return nullptr;
  for (size_t i = 0; i < kLists; ++i) {
    uint8_t* base = g_lists[i].base;
    if (base && record >= base && record < base + g_lists[i].used) {
      size_t to = i + (b & 0x7F) % (kLists - i);
      return &g_lists[to];
    }
  }
  return nullptr;
}

void CheckRecord(const RecordList& l, const uint8_t* r) {
  if (!r) return;
  if (r < l.base + 2 || r + ListRecordSize(r) + 4 > l.base + l.used || ListRecordSize(r) < kRecordHeader) std::abort();
}

// Both walks; each step moves at least a header's length, so they end.
uint32_t Walk(RecordList* l) {
  uint32_t n = 0;
  volatile uint32_t sum = 0;
  for (uint8_t* r = RecordListFirst(l); r; r = RecordListNext(l, r), ++n) {
    CheckRecord(*l, r);
    sum = sum + ListRecordId(r) + ListRecordData(r)[0];
  }
  for (uint8_t* r = RecordListLast(l); r; r = RecordListPrev(l, r)) {
    CheckRecord(*l, r);
    sum = sum + ListRecordId(r);
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    MemInitLimits();
    RecordListSetNestedLists(Nested);
    return true;
  }();
  (void)ready;
  // u16 ids to look for / insert before, a split byte, then the lists' blocks.
  if (size < 4 + kLists || size > 1 << 16) return 0;
  const uint32_t want = LoadU16LE(data);
  const uint8_t split = data[2];
  const uint8_t ops = data[3];
  data += 4;
  size -= 4;
  size_t at = 0;
  for (size_t i = 0; i < kLists; ++i) {
    size_t rest = size - at;
    size_t n = i + 1 == kLists ? rest : rest * ((split >> (4 * i)) & 15) / 16;
    RecordListInit(&g_lists[i]);
    if (n >= 4) {
      g_lists[i].handle = MemNewCopy(data + at, static_cast<int32_t>(n));
      g_lists[i].used = static_cast<uint32_t>(n);
    }
    at += n;
  }
  for (RecordList& l : g_lists) RecordListLock(&l);
  for (RecordList& l : g_lists) Walk(&l);
  RecordList* l = &g_lists[0];
  if (uint8_t* r = RecordListFindIdDeep(l, want)) {
    volatile uint8_t b = ListRecordData(r)[0];
    (void)b;
  }
  for (RecordList& k : g_lists)
    if (k.locks != 1 && k.handle) std::abort();  // nested searches give their locks back
  if (uint8_t* r = RecordListFindId(l, want)) {
    CheckRecord(*l, r);
    if (ops & 1) {
      if (!RecordListRemoveBytes(l, static_cast<uint32_t>(r - l->base), ListRecordSize(r) + 2u)) std::abort();
    }
  }
  if (ops & 2) RecordListRemoveBytes(l, want, ops >> 2);
  uint8_t rec[kRecordHeader + 9] = {};
  SetListRecordSize(rec, static_cast<uint16_t>(kRecordHeader + (ops & 7)));
  rec[kRecordHeader] = ops;
  uint32_t added = (ops & 8) ? RecordListInsertBefore(l, want, rec) : RecordListAdd(l, rec);
  if (!added) std::abort();
  SetListRecordSize(rec, static_cast<uint16_t>(kRecordHeader + (ops & 7)));
  RecordListInsertBefore(l, added, rec);
  Walk(l);
  for (RecordList& k : g_lists) {
    RecordListUnlock(&k);
    RecordListFree(&k);
  }
  return 0;
}
