// Opening the libraries a world links to and resolving its links against them.
#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/clib.h"
#include "base/cllibs.h"
#include "base/filedisk_w.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/mgroup.h"
#include "base/ndworld.h"
#include "base/record.h"
#include "base/str.h"
#include "shell/services.h"

namespace {

// The stored list begins with a header element of this same size, so entry k lies at 512 * k and a
// record of 1536 bytes holds two entries.
constexpr uint32_t kStoredLibrarySize = 512;

// A null spec matches nothing, so a path that could not be turned into a spec is not taken for an
// entry that has no file.
bool SameFile(FileSpec* a, FileSpec* b) {
  if (!a || !b) return false;
  return FileSpecEqual(a, b) || (FileSpecSameName(a, b) && FileSpecSameFolder(a, b));
}

// The entry other than `except` whose file is the spec's (internal entries match only themselves).
uint16_t FindEntryForFile(FileSpec* spec, uint16_t except) {
  // Entry indexes start at 1, which leaves 0 free to mean no match; for the same reason passing 0
  // as `except` excludes nothing.
  for (uint16_t i = 1; i <= OpenLibraryCount(); ++i) {
    OpenLibrary* e = OpenLibraryAt(i);
    if (i != except && e && !(e->flags2 & kLibEntryInternal) && SameFile(e->spec, spec)) return i;
  }
  return 0;
}

uint16_t FindInternalEntry() {
  for (uint16_t i = 1; i <= OpenLibraryCount(); ++i)
    if (OpenLibrary* e = OpenLibraryAt(i); e && (e->flags2 & kLibEntryInternal)) return i;
  return 0;
}

// Links of the world that name the entry move to another.
void MoveLinks(uint16_t world, uint16_t from, uint16_t to) {
  // Only the entry number at offset 4 changes. The node index and the resolved flag still come
  // from the old entry, so moved links have to be resolved again.
  for (uint32_t i = 1; i <= LibraryLinkCount(world); ++i) {
    uint8_t* l = LibraryLinkRecord(world, i);
    if (LoadU16LE(l + 4) == from) StoreU16LE(l + 4, to);
  }
}

bool PieceWantsLinkNames(uint16_t world) { return NodeGetAttr(MakeNodeId(world, 1), 0x2010410) != 0; }

// Tries the node index stored in the link first and accepts it only if that node is valid, has the
// stored type and, when the piece wants names, bears the link's name regardless of case. With
// names it then falls back to a search of the library. A failure zeroes the stored index, so the
// old value is gone for later attempts.
bool ResolveLink(uint16_t world, uint8_t* link, uint16_t library_world, uint32_t link_index) {
  bool names = PieceWantsLinkNames(world);
  char wanted[256] = {};
  if (names) LibraryLinkName(world, link_index, wanted, sizeof wanted);
  int16_t type = LoadI16LE(link + 8);
  NodeId target = MakeNodeId(library_world, LoadU16LE(link + 6));
  bool ok = NodeIsValid(target) && static_cast<int16_t>(NodeGetType(target)) == type;
  if (ok && names) {
    char have[256];
    NodeGetLinkName(target, have, sizeof have);
    ok = StrCompareNoCase(have, wanted) == 0;
  }
  if (!ok && names) {
    struct Search {
      int16_t type;
      const char* name;
      NodeId found = 0;
    } s{type, wanted};
    // The callback returns 1 for a node that does not fit and 0 once it has recorded one. The type
    // is tested first, so names are fetched only for nodes of the right type.
    WalkNodes(MakeNodeId(library_world, 2), 6, [](NodeId n, void* u) {
      auto* s = static_cast<Search*>(u);
      char have[256];
      if (static_cast<int16_t>(NodeGetType(n)) != s->type) return 1;
      NodeGetLinkName(n, have, sizeof have);
      if (StrCompareNoCase(have, s->name) != 0) return 1;
      s->found = n;
      return 0;
    }, &s);
    if (s.found) {
      // The index found by name is written back, so the next resolve can hit the node directly
      // without a search.
      StoreU16LE(link + 6, NodeIndex(s.found));
      ClearWorldFlag1(world);
      ok = true;
    }
  }
  if (ok) link[0] |= kLinkResolved;
  else StoreU16LE(link + 6, 0), link[0] &= static_cast<uint8_t>(~kLinkResolved);
  return ok;
}

// Resolves the world's links that name an opened entry; gives their count.
void ResolveAgainst(uint16_t world, uint16_t index) {
  OpenLibrary* e = OpenLibraryAt(index);
  if (!e) return;
  uint32_t count = 0;
  for (uint32_t i = 1; i <= LibraryLinkCount(world); ++i) {
    uint8_t* l = LibraryLinkRecord(world, i);
    if (LoadU16LE(l + 4) != index) continue;
    l[0] &= static_cast<uint8_t>(~kLinkResolved);
    if (ResolveLink(world, l, e->world, i)) ++count;
  }
  // Only links that ResolveLink accepted count, and the linked flag follows the count: with five
  // links of which three resolve, link_count is 3 and the flag is set, while with none it is
  // cleared.
  e->link_count = static_cast<uint16_t>(count);
  e->flags = static_cast<uint16_t>(count ? (e->flags | kLibEntryLinked) : (e->flags & ~kLibEntryLinked));
}

// Counts by entry number alone, resolved or not, so it can tell whether the world needs a library
// that is not open yet.
uint32_t CountLinks(uint16_t world, uint16_t index) {
  uint32_t n = 0;
  for (uint32_t i = 1; i <= LibraryLinkCount(world); ++i)
    if (LoadU16LE(LibraryLinkRecord(world, i) + 4) == index) ++n;
  return n;
}

}  // namespace

// Links are stored with a position in the world's own list, and `global` maps that position to an
// index in the open list. If stored entry 2 lands in open entry 5, global[2] is 5 and links naming
// 2 are rewritten to 5. Run it once for freshly loaded links: a second pass would translate
// numbers that are already translated.
int MergeStoredLibraryList(uint16_t world) {
  uint32_t id = WorldHeaderRecord(world, kHdrLibraryList);
  MemHandle h = GetWorldRecord(id, kStoredLibrarySize);
  std::vector<uint16_t> global(1, 0);
  if (h) {
    uint8_t* p = static_cast<uint8_t*>(MemDeref(h));
    uint32_t size = static_cast<uint32_t>(MemSize(h));
    // The second byte holds the high half of the little-endian flag word, so 128 or more means
    // that the header bit 0x8000 is set.
    if (p && p[1] >= 128 && LoadU16LE(p + 2) == 0) {
      uint32_t count = size / kStoredLibrarySize - 1;
      uint32_t names_id = WorldHeaderRecord(world, kHdrLibraryNames);
      MemHandle names = GetWorldRecord(names_id, 2);
      for (uint32_t k = 1; k <= count; ++k) {
        uint8_t* r = p + kStoredLibrarySize * k;
        uint16_t index = 0;
        if (LoadU16LE(r) & kLibEntryInUse) {
          // A stored entry has its internal mark in the high byte of the flag word, while an open
          // entry has it in flags2.
          bool internal = r[1] & kLibEntryInternal;
          FileSpec* spec = nullptr;
          char path[260] = {};
          if (!internal && names && PropGetString(MemDeref(names), static_cast<uint32_t>(MemSize(names)),
                                                  static_cast<uint16_t>(k), path, sizeof path))
            FileSpecFromPath(path, &spec);
          // An entry whose path gave no spec matches nothing here and gets a new open entry
          // without a file, for which OpenLibraryEntry later returns 2.
          index = internal ? FindInternalEntry() : FindEntryForFile(spec, 0);
          if (index) {
            OpenLibrary* e = OpenLibraryAt(index);
            // Bits 2 to 4 are taken from the stored record and the rest stay: flags 0x25 with a
            // stored 0x09 become 0x21 | 0x08 = 0x29.
            e->flags = static_cast<uint16_t>((e->flags & ~0x1Cu) | (LoadU16LE(r) & 0x1C));
            ++e->link_count;
            // The entry found keeps its own spec, so this one is freed; a new entry takes the spec
            // over instead.
            if (spec) FileSpecFree(spec);
          } else if ((index = OpenLibraryAlloc())) {
            OpenLibrary* e = OpenLibraryAt(index);
            e->flags = static_cast<uint16_t>(kLibEntryInUse | (LoadU16LE(r) & 0x1C));
            e->flags2 = internal ? kLibEntryInternal : 0;
            e->kept[0] = LoadU32LE(r + 8);
            e->kept[1] = LoadU32LE(r + 12);
            e->kept[2] = LoadU16LE(r + 16);
            e->spec = spec;
            e->link_count = 1;
          } else if (spec) {
            FileSpecFree(spec);
          }
          StoreU16LE(r + 2, index);
        }
        // Unused entries are pushed too, as 0, because the position in `global` has to equal the
        // stored entry number.
        global.push_back(index);
      }
      if (names) WorldReleaseRecord(names_id, 0);
    }
    WorldReleaseRecord(id, 0);
  }
  for (uint32_t i = 1; i <= LibraryLinkCount(world); ++i) {
    uint8_t* l = LibraryLinkRecord(world, i);
    uint16_t stored = LoadU16LE(l + 4);
    // A number past the end of the list becomes 0, which names no entry. When the list could not
    // be read, `global` holds only its first 0 and so all links end up without a library.
    StoreU16LE(l + 4, stored < global.size() ? global[stored] : 0);
  }
  return 0;
}

int OpenLibraryEntry(uint16_t index, uint16_t from_world) {
  OpenLibrary* e = OpenLibraryAt(index);
  if (!e) return 8;
  if (e->world) return 0;
  if (e->flags2 & kLibEntryInternal) return 0;
  if (!e->spec) return 2;
  if (uint16_t other = FindEntryForFile(e->spec, index)) {
    OpenLibrary* o = OpenLibraryAt(other);
    if (o->world) {
      // The links move before the entry is released, since OpenLibraryAlloc may hand the freed
      // index to a different library. After the negative result the caller must no longer use
      // `index`.
      MoveLinks(from_world, index, other);
      OpenLibraryRelease(index);
      return -static_cast<int>(other);  // the links now name `other`
    }
  }
  // Entry 1 opens as world 2, so world 1 is never given to a library.
  uint16_t world = static_cast<uint16_t>(index + 1);
  if (world > kMaxWorld) return 8;
  if (int err = OpenRecordFile(e->spec, world, 0, nullptr, "PLIB", 0)) return err;
  if (int err = OpenWorld(world)) {
    // Undoes the open, and as e->world is still 0 the entry can be tried again, perhaps with
    // another file.
    CloseRecordFile(world);
    return err;
  }
  // ClosePiece reads this flag to tell a library from an ordinary piece.
  SetWorldFlag8(world, 1);
  e->world = world;
  return 0;
}

int ResolveLibraryLinksForWorld(uint16_t world, int, int ask) {
  if (Shell().RuntimeFlagsA & kRuntimeANoLibraryLinks) return 0;
  int cancelled = 0;
  for (uint16_t index = 1; index <= OpenLibraryCount(); ++index) {
    OpenLibrary* e = OpenLibraryAt(index);
    if (!e || !CountLinks(world, index)) continue;
    // A self entry stands for the world being opened: nothing is loaded, and its links are marked
    // resolved without a look at their nodes.
    if (e->flags & kLibEntrySelf) {
      e->world = world;
      for (uint32_t i = 1; i <= LibraryLinkCount(world); ++i) {
        uint8_t* l = LibraryLinkRecord(world, i);
        if (LoadU16LE(l + 4) == index) l[0] |= kLinkResolved;
      }
      continue;
    }
    if (!e->world && !(e->flags2 & kLibEntryInternal)) {
      int r = OpenLibraryEntry(index, world);
      if (r > 0) {
        e = OpenLibraryAt(index);
        if (!(e->flags2 & kLibEntryAsked)) {
          // Without `ask`, a library that will not open counts as given up at once. The entry is
          // then marked as asked, so later calls still try to open it but show no dialog.
          int gave_up = ask ? FindLibraryDialog(world, index) : 1;
          if (gave_up) {
            e = OpenLibraryAt(index);
            if (e) {
              e->flags2 |= kLibEntryAsked;
              if (CountLinks(world, index)) e->flags |= kLibEntryLinked;
            }
            cancelled = 1;
            continue;
          }
          cancelled = 0;
        } else {
          continue;
        }
      }
    }
  }
  // Links may have moved to another entry of the same file while opening: resolve at the end.
  for (uint16_t index = 1; index <= OpenLibraryCount(); ++index)
    if (OpenLibrary* e = OpenLibraryAt(index); e && e->world && !(e->flags & kLibEntrySelf) && CountLinks(world, index))
      ResolveAgainst(world, index);
  return cancelled;
}

int LibraryFileInUse(FileSpec* spec) {
  for (uint16_t i = 1; i <= OpenLibraryCount(); ++i) {
    OpenLibrary* e = OpenLibraryAt(i);
    if (!e || !e->world || !e->spec) continue;
    int r = RecordFileIsSpec(e->spec, e->world, spec);
    if (r != 2) return r;
  }
  return 2;
}

int FindLibraryDialog(uint16_t world, uint16_t index) {
  for (;;) {
    char name[260];
    LibraryEntryName(index, name, sizeof name);
    char path[260];
    if (!AskForLibraryFile(name, path, sizeof path)) return 1;
    FileSpec* spec = nullptr;
    // A path that makes no spec is not an error for the caller: the dialog simply comes up again.
    if (FileSpecFromPath(path, &spec) || !spec) continue;
    OpenLibrary* e = OpenLibraryAt(index);
    if (!e) {
      FileSpecFree(spec);
      return 1;
    }
    if (uint16_t other = FindEntryForFile(spec, index); other && OpenLibraryAt(other)->world) {
      FileSpecFree(spec);
      MoveLinks(world, index, other);
      OpenLibraryRelease(index);
      return 0;
    }
    // The entry takes over the chosen spec even if opening it fails, so the next round of the
    // dialog names the file chosen last.
    if (e->spec) FileSpecFree(e->spec);
    e->spec = spec;
    // A negative result is a success too: the links now name an entry that is already open.
    if (OpenLibraryEntry(index, world) <= 0) return 0;
  }
}

int SaveWorldFileAs(uint16_t world, FileSpec* spec, int switch_to_copy, int skip_copy) {
  if (int32_t e = FileInUseByOtherRuntime(spec, 1)) return e;
  if (int32_t e = FileCreate(spec)) return e;
  if (skip_copy) return 0;
  OpenFileHandle h = FileOpen(spec, kOpenReadWrite);
  if (IsNoFile(h)) {
    int32_t e = FileTakeLastError();
    // Makes sure that a failed open is not reported as 0 when no error was recorded.
    return e ? e : 2;
  }
  if (int e = CopyRecordFile(world, h, switch_to_copy)) {
    // The handle is closed first so that it does not stand in the way of deleting the incomplete
    // copy.
    FileClose(h);
    FileDelete(spec);
    return e;
  }
  // With switch_to_copy the handle stays open, since the world is to go on with the copy.
  if (!switch_to_copy) FileClose(h);
  return 0;
}
