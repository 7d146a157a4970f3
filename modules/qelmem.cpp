// The Kivo library's sub-allocator, dead-object table and symbol table.
#include "modules/qelmem.h"

#include <cstring>

#include "platform/mem.h"

void* TakeSystemBlock(size_t size) {
  // A movable block of size 0 would be created discarded and could not be locked, so at least one
  // byte is requested.
  plat::HGLOBAL h = plat::GlobalAlloc(plat::GHND, size ? size : 1);
  if (!h) return nullptr;
  void* p = plat::GlobalLock(h);
  if (!p) plat::GlobalFree(h);
  return p;
}

void GiveSystemBlock(void* address) {
  if (!address) return;
  // Callers keep just the address; the handle is recovered from it. The unlock balances the
  // GlobalLock in TakeSystemBlock.
  plat::HGLOBAL h = plat::GlobalHandle(address);
  if (!h) return;
  plat::GlobalUnlock(h);
  plat::GlobalFree(h);
}

namespace {

QelResult DeadOp(const void*) { return kQelDeadObject; }

// The first word of a block gives its state and its size in bytes, header included: positive is
// free, negative is in use, 0 is a separate system block outside the chunks. Adding the size to a
// chunk block's address gives the next block.
inline int64_t& Header(uint8_t* block) { return *reinterpret_cast<int64_t*>(block); }
// The header's spare word: the next block of a free list.
inline uint8_t*& FreeNext(uint8_t* block) { return *reinterpret_cast<uint8_t**>(block + 8); }
inline uint8_t*& ChunkNext(uint8_t* chunk) { return *reinterpret_cast<uint8_t**>(chunk); }
inline int64_t& ChunkSize(uint8_t* chunk) { return *reinterpret_cast<int64_t*>(chunk + sizeof(void*)); }

// A request that would overflow the rounding or the headers' range is refused.
constexpr size_t kLargestRequest = 0x7FFFFFFF - 2 * kQelBlockHeader;

// Tries the free block at p (limit: its chunk's end): merges the free blocks after it, then takes the
// block whole or splits the used part off its end.
uint8_t* TryFreeBlock(QelAllocator* a, uint8_t* p, uint8_t* limit, int64_t need) {
  // Merging may swallow the rover's block, so the rover is forgotten first and set again only if a
  // remainder is left.
  a->rover = nullptr;
  int64_t s = Header(p);
  while (p + s < limit && Header(p + s) > 0) s += Header(p + s);
  Header(p) = s;
  if (s < need) return nullptr;
  // A remainder under 32 bytes is given away with the block. With s = 64 and need = 48, the 16
  // left over are not split off and the header becomes -64, so a later free files the block under
  // its true size.
  if (s < need + static_cast<int64_t>(kQelMinSplit)) {
    Header(p) = -s;
    return p;
  }
  // The used part comes off the end so that the free part keeps its address and can stay the
  // rover. With s = 65520 and need = 128, p keeps 65392 bytes and the used block starts at p +
  // 65392.
  Header(p) = s - need;
  uint8_t* used = p + s - need;
  Header(used) = -need;
  a->rover = p;
  a->rover_end = limit;
  return used;
}

// The rover's block is not merged with what follows it: blocks freed there wait in the lists.
uint8_t* SplitRover(QelAllocator* a, int64_t need) {
  uint8_t* p = a->rover;
  const int64_t s = Header(p);
  if (s < need + static_cast<int64_t>(kQelMinSplit)) {
    a->rover = nullptr;
    Header(p) = -s;
    return p;
  }
  Header(p) = s - need;
  uint8_t* used = p + s - need;
  Header(used) = -need;
  return used;
}

// Steps from header to header through the chunk. Even a free block that proves too small has been
// merged by TryFreeBlock, so the next step reads its new, larger size.
uint8_t* WalkChunk(QelAllocator* a, uint8_t* chunk, int64_t need) {
  uint8_t* end = chunk + ChunkSize(chunk);
  uint8_t* p = chunk + kQelChunkHeader;
  while (p < end) {
    int64_t h = Header(p);
    // A size of 0 would never move the walk forward.
    if (h == 0) break;
    if (h < 0) {
      p += -h;
      continue;
    }
    if (uint8_t* got = TryFreeBlock(a, p, end, need)) return got;
    p += Header(p);
  }
  return nullptr;
}

uint8_t* SeparateBlock(int64_t need) {
  auto* b = static_cast<uint8_t*>(TakeSystemBlock(static_cast<size_t>(need)));
  // The mark by which QelFree knows to hand the block back to the system.
  if (b) Header(b) = 0;
  return b;
}

// An allocator with a parent lets the parent answer. Without one it offers no interface, not even
// IUnknown.
QelResult AllocatorQuery(QelAllocator* a, const QelGuid* iid, void** out) {
  if (out) *out = nullptr;
  if (a->parent) return QelCall(a->parent, 0, iid, out);
  return kQelNoInterface;
}
void* AllocatorAllocOp(QelAllocator* a, size_t size) { return QelAlloc(a, size); }
void AllocatorFreeOp(QelAllocator* a, void* p) { QelFree(a, p); }

// Slots 3 and 4 are allocate and free, the places that a child allocator calls in its parent, so
// this object can itself serve as a parent.
const QelProc kAllocatorOps[] = {
    reinterpret_cast<QelProc>(&AllocatorQuery),
    reinterpret_cast<QelProc>(&QelAllocatorAddRef),
    reinterpret_cast<QelProc>(&QelAllocatorRelease),
    reinterpret_cast<QelProc>(&AllocatorAllocOp),
    reinterpret_cast<QelProc>(&AllocatorFreeOp),
};

}  // namespace

const QelProc kQelDeadTable[29] = {
#define Q7_DEAD reinterpret_cast<QelProc>(&DeadOp)
    Q7_DEAD, Q7_DEAD, Q7_DEAD, Q7_DEAD, Q7_DEAD, Q7_DEAD, Q7_DEAD, Q7_DEAD, Q7_DEAD, Q7_DEAD,
    Q7_DEAD, Q7_DEAD, Q7_DEAD, Q7_DEAD, Q7_DEAD, Q7_DEAD, Q7_DEAD, Q7_DEAD, Q7_DEAD, Q7_DEAD,
    Q7_DEAD, Q7_DEAD, Q7_DEAD, Q7_DEAD, Q7_DEAD, Q7_DEAD, Q7_DEAD, Q7_DEAD, Q7_DEAD,
#undef Q7_DEAD
};

QelResult QelQueryNone(const void*, const QelGuid*, void** out) {
  if (out) *out = nullptr;
  return kQelNoInterface;
}

QelResult QelQuerySelf(void* self, const QelGuid* own, const QelGuid* iid, void** out) {
  if (!out) return kQelBadArgument;
  if (GuidEqual(iid, &kIidUnknown) || GuidEqual(iid, own)) {
    QelAddRef(self);
    *out = self;
    return kQelOk;
  }
  *out = nullptr;
  return kQelNoInterface;
}

QelAllocator* NewQelAllocator(int64_t chunk_size, int64_t large_threshold, void* parent, uint32_t host_word) {
  auto* a = static_cast<QelAllocator*>(TakeSystemBlock(sizeof(QelAllocator)));
  if (!a) return nullptr;
  a->ops = kAllocatorOps;
  a->tag = kQelAllocatorTag;
  a->count = 1;
  a->host_word = host_word;
  a->parent = parent;
  if (parent) QelAddRef(parent);
  a->chunks = nullptr;
  a->rover = nullptr;
  a->rover_end = nullptr;
  if (chunk_size <= 0) chunk_size = kQelDefaultChunkSize;
  // A chunk holds its header and at least one minimal block, in whole 16-byte units.
  chunk_size &= ~static_cast<int64_t>(15);
  // The smallest chunk is 48 bytes. A request for 40 is first rounded down to 32 and then raised
  // to 48.
  if (chunk_size < static_cast<int64_t>(kQelChunkHeader + kQelMinSplit)) chunk_size = kQelChunkHeader + kQelMinSplit;
  a->chunk_size = chunk_size;
  a->large_threshold = large_threshold <= 0 ? kQelDefaultLargeThreshold : large_threshold;
  // The free lists need no setup: TakeSystemBlock gives zeroed memory, so they start empty.
  return a;
}

uint32_t QelAllocatorAddRef(QelAllocator* a) {
  if (a->count < INT32_MAX) ++a->count;
  return static_cast<uint32_t>(a->count);
}

uint32_t QelAllocatorRelease(QelAllocator* a) {
  // A saturated count is never lowered, which keeps the allocator for good.
  if (a->count == INT32_MAX) return static_cast<uint32_t>(a->count);
  if (--a->count > 0) return static_cast<uint32_t>(a->count);
  if (a->parent) QelRelease(a->parent);
  // Chunks go back whole, whatever blocks in them are still in use. Separate blocks are on no list
  // here, so their holders must free them before the last release.
  for (uint8_t* c = a->chunks; c;) {
    uint8_t* next = ChunkNext(c);
    GiveSystemBlock(c);
    c = next;
  }
  a->ops = kQelDeadTable;
  GiveSystemBlock(a);
  return 0;
}

void* QelAlloc(QelAllocator* a, size_t size) {
  // With a parent, memory comes from there and this allocator's chunks and lists stay empty.
  // QelFree makes the same test, so the parent must not change while blocks are out.
  if (a->parent) return QelCall<void*>(a->parent, kAllocSlotAlloc, size);
  if (size > kLargestRequest) return nullptr;
  // A request for 100 bytes is rounded to 112 and with the header needs 128, which is 8 units. A
  // request for 0 needs 16 and yields an address with no usable bytes.
  const int64_t need = static_cast<int64_t>(((size + 15) & ~size_t{15}) + kQelBlockHeader);
  uint8_t* block = nullptr;
  // Large requests try the system first. If that fails, the chunks below still get a chance.
  if (need >= a->large_threshold) block = SeparateBlock(need);
  const int64_t units = need / 16;
  if (!block && units < kQelFreeClasses && a->free_lists[units]) {
    // The lists hold exact sizes, so the block fits with nothing to split, and turning its header
    // negative is enough to mark it used.
    block = a->free_lists[units];
    a->free_lists[units] = FreeNext(block);
    Header(block) = -need;
  }
  if (!block && a->rover && Header(a->rover) >= need) block = SplitRover(a, need);
  if (!block) {
    // Walking merges free blocks, some of which wait in the lists: the lists start again empty, and what
    // they held is found by this walk or a later one.
    for (uint8_t*& head : a->free_lists) head = nullptr;
    for (uint8_t* c = a->chunks; c && !block; c = ChunkNext(c)) block = WalkChunk(a, c, need);
  }
  // A new chunk starts as one free block, 65520 bytes for the default size of 65536. The walk then
  // cuts the request from it and leaves the rest as the rover.
  if (!block && need <= a->chunk_size - static_cast<int64_t>(kQelChunkHeader)) {
    if (auto* c = static_cast<uint8_t*>(TakeSystemBlock(static_cast<size_t>(a->chunk_size)))) {
      ChunkNext(c) = a->chunks;
      ChunkSize(c) = a->chunk_size;
      a->chunks = c;
      Header(c + kQelChunkHeader) = a->chunk_size - static_cast<int64_t>(kQelChunkHeader);
      block = WalkChunk(a, c, need);
    }
  }
  if (!block) block = SeparateBlock(need);
  if (!block) return nullptr;
  // Recycled blocks still hold old contents. Just the requested bytes are cleared, not the padding
  // added by rounding.
  std::memset(block + kQelBlockHeader, 0, size);
  return block + kQelBlockHeader;
}

void QelFree(QelAllocator* a, void* p) {
  if (a->parent) {
    QelCall<void>(a->parent, kAllocSlotFree, p);
    return;
  }
  if (!p) return;
  uint8_t* block = static_cast<uint8_t*>(p) - kQelBlockHeader;
  int64_t h = Header(block);
  if (h < 0) {
    // Merged when a later allocation walks over it; until then it waits in the list of its size.
    Header(block) = -h;
    // Blocks of 272 units (4352 bytes) or more join no list. Their positive header is enough for a
    // later walk to find them.
    if (-h / 16 < kQelFreeClasses) {
      FreeNext(block) = a->free_lists[-h / 16];
      a->free_lists[-h / 16] = block;
    }
  } else if (h == 0) {
    GiveSystemBlock(block);
  }
}

// Covers chunks alone: a separate block, or one that came from a parent, gives false even though
// this allocator handed it out.
bool QelAllocatorOwns(const QelAllocator* a, const void* p) {
  auto* q = static_cast<const uint8_t*>(p);
  for (uint8_t* c = a->chunks; c; c = ChunkNext(c)) {
    if (q >= c && q < c + ChunkSize(c)) return true;
  }
  return false;
}

char* QelCopyText(QelAllocator* a, const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(QelAlloc(a, n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// ---- Symbol table.

QelResult NewQelSymbolTable(QelSymbolTable** out) {
  *out = nullptr;
  // The table has a private allocator without a parent, so that its names lie in chunks of its own
  // and InternName can recognise them by address.
  QelAllocator* a = NewQelAllocator(4096, 256, nullptr, 0);
  if (!a) return kQelOutOfMemory;
  auto* t = static_cast<QelSymbolTable*>(QelAlloc(a, sizeof(QelSymbolTable)));
  if (!t) {
    QelAllocatorRelease(a);
    return kQelOutOfMemory;
  }
  t->allocator = a;
  *out = t;
  return kQelOk;
}

void FreeQelSymbolTable(QelSymbolTable** table) {
  QelSymbolTable* t = *table;
  if (!t) return;
  // The table is a block of this allocator, so the pointer must be saved before t is freed.
  QelAllocator* a = t->allocator;
  for (QelNameNode*& head : t->buckets) {
    for (QelNameNode* n = head; n;) {
      QelNameNode* next = n->next;
      // Nodes are freed one by one because long names live in separate blocks, which releasing the
      // allocator would not return.
      QelFree(a, n);
      n = next;
    }
    head = nullptr;
  }
  SymbolDropIndex(t);
  QelFree(a, t);
  QelAllocatorRelease(a);
  *table = nullptr;
}

void SymbolDropIndex(QelSymbolTable* t) {
  if (t->index) QelFree(t->allocator, t->index);
  t->index = nullptr;
  t->index_size = 0;
}

QelNameNode* SymbolFindOrAdd(QelSymbolTable* t, const char* bytes, int32_t length) {
  if (length < 1 || length > kQelMaxNameBytes) return nullptr;
  uint32_t h = 0;
  // The length counts the NUL, so it is hashed too. For "ab" the steps are 97, 3299 and 108867,
  // and modulo 71 this gives bucket 24. Overflow just wraps.
  for (int32_t i = 0; i < length; ++i) h = h * 33 + static_cast<uint8_t>(bytes[i]);
  QelNameNode*& head = t->buckets[h % kQelSymbolBuckets];
  for (QelNameNode* n = head; n; n = n->next) {
    if (n->length == length && std::memcmp(n->name(), bytes, static_cast<size_t>(length)) == 0) return n;
  }
  auto* n = static_cast<QelNameNode*>(QelAlloc(t->allocator, sizeof(QelNameNode) + static_cast<size_t>(length)));
  if (!n) return nullptr;
  n->value = 0;
  n->length = static_cast<uint16_t>(length);
  std::memcpy(n->name(), bytes, static_cast<size_t>(length));
  n->next = head;
  head = n;
  // The index was built without this node, so it is dropped and rebuilt by the next
  // SymbolLookupById.
  SymbolDropIndex(t);
  return n;
}

const char* InternName(QelSymbolTable* t, const char* text) {
  if (!text) return nullptr;
  // An address inside the table's chunks is taken as already interned, so the text must be the
  // start of a name there. Names in separate blocks miss this shortcut, but the search below finds
  // their node and returns the same pointer.
  if (QelAllocatorOwns(t->allocator, text)) return text;
  // At most 261 bytes are read. A text of 259 characters gives length 260 and is accepted; one of
  // 260 or more gives at least 261, which SymbolFindOrAdd refuses.
  QelNameNode* n = SymbolFindOrAdd(t, text, static_cast<int32_t>(strnlen(text, kQelMaxNameBytes + 1) + 1));
  return n ? n->name() : nullptr;
}

// Asking is not passive: an unknown name is added with value 0. A refused length or a failed
// allocation gives null, with 0 in value.
const char* SymbolGetValueN(QelSymbolTable* t, const char* bytes, int32_t length, uint32_t* value) {
  QelNameNode* n = SymbolFindOrAdd(t, bytes, length);
  if (value) *value = n ? n->value : 0;
  return n ? n->name() : nullptr;
}

const char* SymbolGetValue(QelSymbolTable* t, const char* text, uint32_t* value) {
  if (!text) return nullptr;
  return SymbolGetValueN(t, text, static_cast<int32_t>(strnlen(text, kQelMaxNameBytes + 1) + 1), value);
}

const char* SymbolSetValue(QelSymbolTable* t, const char* bytes, int32_t length, uint32_t value) {
  QelNameNode* n = SymbolFindOrAdd(t, bytes, length);
  if (!n) return nullptr;
  n->value = value;
  return n->name();
}

const char* SymbolLookupById(QelSymbolTable* t, uint32_t id) {
  if (!t->index) {
    uint32_t largest = 0;
    for (QelNameNode* head : t->buckets) {
      for (QelNameNode* n = head; n; n = n->next) largest = n->value > largest ? n->value : largest;
    }
    // An index as large as the largest value; values beyond what an array can hold use the search.
    if (largest < 0x1000000) {
      size_t size = static_cast<size_t>(largest) + 1;
      // With values 0, 5 and 9 the array has 10 slots, and those without a name stay null because
      // QelAlloc clears them. If the allocation fails, the bucket search below answers instead.
      t->index = static_cast<QelNameNode**>(QelAlloc(t->allocator, size * sizeof(QelNameNode*)));
      if (t->index) {
        t->index_size = static_cast<int32_t>(size);
        for (QelNameNode* head : t->buckets) {
          for (QelNameNode* n = head; n; n = n->next) t->index[n->value] = n;
        }
      }
    }
  }
  if (t->index) {
    if (id >= static_cast<uint32_t>(t->index_size) || !t->index[id]) return nullptr;
    // Several names may share a value (0 for every new name): the index holds one of them.
    return t->index[id]->value == id ? t->index[id]->name() : nullptr;
  }
  for (QelNameNode* head : t->buckets) {
    for (QelNameNode* n = head; n; n = n->next) {
      if (n->value == id) return n->name();
    }
  }
  return nullptr;
}
