// The per-world library-link arrays.
#include "base/clib.h"

#include <cstring>

#include "base/byteio.h"
#include "base/cllibs.h"
#include "base/ndworld.h"
#include "base/sa.h"
#include "engine/services.h"

namespace {

// A record id of 0 means that record is not held; DetachLibraryLinks releases only the others.
struct LinkTableEntry {
  DynArray links{};
  uint32_t links_record = 0;
  MemHandle names = 0;
  uint32_t names_record = 0;
};

// Indexed directly by world number, which starts at 1, so entry 0 goes unused.
LinkTableEntry* g_links = nullptr;

LinkTableEntry* LinksOf(uint16_t world) {
  if (!g_links || world < 1 || world > kMaxWorld) return nullptr;
  return &g_links[world];
}

// The first element of a link array or a stored library list is its header.
bool HasHeader(const uint8_t* p, uint32_t size) { return p && size >= 16 && p[1] >= 128 && LoadU16LE(p + 2) == 0; }

}  // namespace

// A repeated call keeps the existing table, so AttachLibraryLinks can call this on demand.
int LibraryLinksInit() {
  if (!g_links) g_links = new LinkTableEntry[kWorldEntries]();
  OpenLibraryListInit();
  return g_links ? 1 : 0;
}

// Releases no world records, and once the table is gone DetachLibraryLinks returns at once; detach
// the worlds before this.
void LibraryLinksShutdown() {
  delete[] g_links;
  g_links = nullptr;
  OpenLibraryListFree();
}

// Overwrites the world's entry without releasing what it held, so an attached world must be
// detached first. Gives 1 once the links are attached, even if the names are not.
int AttachLibraryLinks(uint16_t world) {
  if (!g_links) LibraryLinksInit();
  LinkTableEntry* t = LinksOf(world);
  if (!t) return 0;
  *t = LinkTableEntry{};
  uint32_t id = WorldHeaderRecord(world, kHdrLinkTable);
  MemHandle h = GetWorldRecord(id, kLibraryLinkSize);
  if (!h) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(MemDeref(h));
  uint32_t size = static_cast<uint32_t>(MemSize(h));
  if (!HasHeader(p, size)) {
    WorldReleaseRecord(id, 0);
    return 0;
  }
  // The stored count leaves out the header, so 3 means 4 elements. The sum is done in 64 bits
  // because 0xFFFFFFFF + 1 would wrap to 0, then capped to the whole elements the block can hold.
  uint64_t count = static_cast<uint64_t>(LoadU32LE(p + 6)) + 1;
  if (count > size / kLibraryLinkSize) count = size / kLibraryLinkSize;
  ArrayAttach(&t->links, kLibraryLinkSize, nullptr, h, static_cast<uint32_t>(count));
  t->links_record = id;
  ArrayLock(&t->links);
  // Elements count from 1 and the first is the header, so links start at 2. Clearing the flag
  // makes every link start unresolved.
  for (uint32_t i = 2; i <= ArrayCount(&t->links); ++i)
    static_cast<uint8_t*>(ArrayElementPtr(&t->links, i))[0] &= static_cast<uint8_t>(~kLinkResolved);
  ArrayUnlock(&t->links);
  // The names are left out only for the running piece's file when the attribute is 0;
  // LibraryLinkName then gives an empty name.
  bool running = Engine().CurrentPieceFile == world;
  if (!running || NodeGetAttr(MakeNodeId(world, 1), 0x2010410) != 0) {
    uint32_t names = WorldHeaderRecord(world, kHdrLinkNames);
    if ((t->names = GetWorldRecord(names, 8))) t->names_record = names;
  }
  MergeStoredLibraryList(world);
  return 1;
}

void DetachLibraryLinks(uint16_t world) {
  LinkTableEntry* t = LinksOf(world);
  if (!t) return;
  // Has to precede the array's detachment, as the count and the records are read through it. Each
  // link takes one off its open library's count, which stops at 0.
  for (uint32_t i = 1; i <= LibraryLinkCount(world); ++i) {
    const uint8_t* l = LibraryLinkRecord(world, i);
    if (OpenLibrary* e = l ? OpenLibraryAt(LoadU16LE(l + 4)) : nullptr)
      if (e->link_count) --e->link_count;
  }
  if (ArrayIsCreated(&t->links)) {
    // Remaining locks are dropped before the array lets go of the block. The block belongs to the
    // record, which is released below, so h and n go unused.
    MemHandle h;
    uint32_t n;
    while (t->links.locks) ArrayUnlock(&t->links);
    ArrayDetach(&t->links, &h, &n);
  }
  if (t->links_record) WorldReleaseRecord(t->links_record, 1);
  if (t->names_record) WorldReleaseRecord(t->names_record, 1);
  *t = LinkTableEntry{};
}

uint32_t LibraryLinkCount(uint16_t world) {
  LinkTableEntry* t = LinksOf(world);
  if (!t || !ArrayIsCreated(&t->links)) return 0;
  // The header is not a link: 4 elements give 3, and an empty array gives 0 instead of wrapping.
  uint32_t n = ArrayCount(&t->links);
  return n ? n - 1 : 0;
}

uint8_t* LibraryLinkRecord(uint16_t world, uint32_t link) {
  LinkTableEntry* t = LinksOf(world);
  if (!t || link < 1 || link > LibraryLinkCount(world)) return nullptr;
  // The header fills slot 0, so link n lies n strides in. No lock is taken here, so do not keep
  // the pointer across calls that may move the block.
  uint8_t* base = static_cast<uint8_t*>(MemDeref(t->links.handle));
  return base ? base + t->links.stride * link : nullptr;
}

// Gives the length without the NUL. The buffer is emptied first, so a failed lookup leaves an
// empty string.
int LibraryLinkName(uint16_t world, uint32_t link, char* buffer, int size) {
  if (!buffer || size < 1) return 0;
  buffer[0] = 0;
  LinkTableEntry* t = LinksOf(world);
  const uint8_t* l = LibraryLinkRecord(world, link);
  if (!t || !l || !t->names) return 0;
  const char* p = static_cast<const char*>(MemDeref(t->names));
  uint32_t size_block = static_cast<uint32_t>(MemSize(t->names));
  // The names block holds its used length at offset 4; it is capped to the real block size before
  // it bounds any read.
  uint32_t used = p ? LoadU32LE(p + 4) : 0;
  if (used > size_block) used = size_block;
  uint32_t at = LoadU32LE(l + 10);
  // Offsets count from the block's start, and its first 8 bytes are not names.
  if (at < 8 || at >= used) return 0;
  int n = 0;
  // Ends at the used length, at a NUL or when the buffer is full: a 10-character name in a buffer
  // of 5 gives 4 characters.
  while (at + n < used && p[at + n] && n < size - 1) {
    buffer[n] = p[at + n];
    ++n;
  }
  buffer[n] = 0;
  return n;
}
