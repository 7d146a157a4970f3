// The module cache file: the registry tree between runs (signature, symbol records, nested dictionary
// sections ended by -1), read back with every field checked against the bytes read, and the buffered file
// stream it goes through.
#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "base/byteio.h"
#include "modules/qellib.h"
#include "platform/fs.h"

namespace {

// A starting size only: TakeHalving settles for less when memory is short.
constexpr int32_t kStreamBuffer = 32768;
constexpr uint8_t kFileDictSize = 4;  // a nested dictionary's size field in the file

// These numbers index kFileStreamOps, whose first three places are query, add reference and
// release. Its last two entries, size and flush, have no name here.
enum StreamSlot { kStreamOpen = 3, kStreamClose, kStreamRead, kStreamWrite, kStreamGetPosition, kStreamSetPosition };

// ---- The file stream.
struct QelFileStream {
  // Has to stay first, as in MemoryReader: callers hold an untyped pointer and find the function
  // table at its start.
  const QelProc* ops;
  QelAllocator* allocator;
  int32_t refs;
  // The buffer size asked for; read_size and write_size hold what was actually obtained.
  int32_t requested;
  int32_t read_size;
  int32_t write_size;
  char* path;
  uint8_t* write_buffer;
  uint8_t* read_buffer;
  // Bytes in write_buffer that have not reached the file yet.
  int32_t pending;
  // Valid bytes in read_buffer; those from read_position up to this count are still unread.
  int32_t available;
  int32_t read_position;
  // INVALID_HANDLE_VALUE while closed, which is how the other functions tell whether the stream is
  // open.
  plat::HANDLE file;
};

uint32_t StreamAddRef(QelFileStream* s) { return static_cast<uint32_t>(SaturatingIncrement(s->refs)); }
QelResult StreamClose(QelFileStream* s);
uint32_t StreamRelease(QelFileStream* s) {
  // A saturated count no longer says how many holders there are, so such a stream is never freed.
  if (s->refs == INT32_MAX) return static_cast<uint32_t>(s->refs);
  if (--s->refs > 0) return static_cast<uint32_t>(s->refs);
  // Closing comes first because it still needs the buffers and the handle.
  if (s->file != plat::INVALID_HANDLE_VALUE) StreamClose(s);
  QelFree(s->allocator, s->path);
  s->ops = kQelDeadTable;
  QelFree(s->allocator, s);
  return 0;
}

// Tries the requested size, then half, down to one byte, and reports what it got. If 32768 and
// 16384 both fail, the next try is 8192; a request below 1 yields null.
uint8_t* TakeHalving(int32_t requested, int32_t* got) {
  for (int32_t size = requested; size >= 1; size /= 2) {
    if (auto* b = static_cast<uint8_t*>(TakeSystemBlock(static_cast<size_t>(size)))) {
      *got = size;
      return b;
    }
  }
  *got = 0;
  return nullptr;
}

bool WriteOut(QelFileStream* s, const uint8_t* data, int32_t count) {
  plat::DWORD written = 0;
  // A short write counts as a failure even when the system call succeeds.
  return plat::WriteFile(s->file, data, static_cast<plat::DWORD>(count), &written, nullptr) &&
         written == static_cast<plat::DWORD>(count);
}

bool FlushPending(QelFileStream* s) {
  if (s->pending == 0) return true;
  const bool ok = WriteOut(s, s->write_buffer, s->pending);
  s->pending = 0;
  return ok;
}

void GiveBuffers(QelFileStream* s) {
  GiveSystemBlock(s->read_buffer);
  GiveSystemBlock(s->write_buffer);
  // Null buffers also act as the access check: StreamRead and StreamWrite refuse when theirs is
  // missing.
  s->read_buffer = s->write_buffer = nullptr;
}

// Mode 0 reads, 1 reads and writes, 2 writes, and only the buffers that mode needs are taken. The
// file must already exist and is opened without sharing.
QelResult StreamOpen(QelFileStream* s, int32_t mode) {
  if (s->file != plat::INVALID_HANDLE_VALUE) return kQelStreamAlreadyOpen;
  if (mode < 0 || mode > 2) return 0x80040052;
  if (mode <= 1) s->read_buffer = TakeHalving(s->requested, &s->read_size);
  if (mode >= 1) s->write_buffer = TakeHalving(s->requested, &s->write_size);
  if ((mode <= 1 && !s->read_buffer) || (mode >= 1 && !s->write_buffer)) {
    GiveBuffers(s);
    return kQelOutOfMemory;
  }
  s->pending = s->available = s->read_position = 0;
  const plat::DWORD access = mode == 0 ? plat::GENERIC_READ
                             : mode == 1 ? plat::GENERIC_READ | plat::GENERIC_WRITE
                                         : plat::GENERIC_WRITE;
  s->file = plat::CreateFileA(s->path, access, 0, nullptr, plat::OPEN_EXISTING, plat::FILE_ATTRIBUTE_NORMAL, 0);
  if (s->file == plat::INVALID_HANDLE_VALUE) {
    GiveBuffers(s);
    switch (plat::GetLastError()) {
      case 5:
      case 12:
        return kQelAccessNotAllowed;
      case 8:
        return kQelOutOfMemory;
      default:
        return kQelFileFailed;
    }
  }
  return kQelOk;
}

QelResult StreamClose(QelFileStream* s) {
  if (s->file == plat::INVALID_HANDLE_VALUE) return kQelStreamNotOpen;
  bool ok = FlushPending(s);
  GiveBuffers(s);
  if (ok) ok = plat::CloseHandle(s->file) != 0;
  s->file = plat::INVALID_HANDLE_VALUE;
  return ok ? kQelOk : kQelFileFailed;
}

// Serves the request from the buffer and refills it as often as needed: with 5 bytes held, a
// request for 12 copies 5, reads a new block and copies 7. If the file ends early the result is
// kQelEndOfData, though the bytes before the end have already been copied.
QelResult StreamRead(QelFileStream* s, void* buffer, int32_t count) {
  if (!s->read_buffer) return kQelAccessNotAllowed;
  if (!FlushPending(s)) return kQelFileFailed;
  auto* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const int32_t held = s->available - s->read_position;
    if (held > 0) {
      const int32_t n = std::min(held, count);
      std::memcpy(out, s->read_buffer + s->read_position, static_cast<size_t>(n));
      s->read_position += n;
      out += n;
      count -= n;
      continue;
    }
    plat::DWORD got = 0;
    if (!plat::ReadFile(s->file, s->read_buffer, static_cast<plat::DWORD>(s->read_size), &got, nullptr)) {
      return kQelFileFailed;
    }
    s->available = static_cast<int32_t>(got);
    s->read_position = 0;
    if (got == 0) return kQelEndOfData;
  }
  return kQelOk;
}

QelResult StreamWrite(QelFileStream* s, const void* buffer, int32_t count) {
  if (!s->write_buffer) return kQelAccessNotAllowed;
  // Buffered input may no longer match the file once something is written, so it is dropped.
  s->available = s->read_position = 0;
  if (count <= s->write_size) {
    // With 32760 bytes pending in a 32768-byte buffer, 12 more would make 32772, so the pending
    // bytes go out first and the 12 start a new block.
    if (s->pending + count > s->write_size && !FlushPending(s)) return kQelFileFailed;
    std::memcpy(s->write_buffer + s->pending, buffer, static_cast<size_t>(count));
    s->pending += count;
    return kQelOk;
  }
  // Data larger than the whole buffer goes straight to the file, after the pending bytes so that
  // the order is kept.
  if (!FlushPending(s) || !WriteOut(s, static_cast<const uint8_t*>(buffer), count)) return kQelFileFailed;
  return kQelOk;
}

QelResult StreamGetPosition(QelFileStream* s, int64_t* out) {
  if (s->file == plat::INVALID_HANDLE_VALUE) return kQelStreamNotOpen;
  plat::LARGE_INTEGER zero{}, at{};
  if (!plat::SetFilePointerEx(s->file, zero, &at, 1)) return kQelFileFailed;
  *out = at.QuadPart;
  return kQelOk;
}

QelResult StreamSetPosition(QelFileStream* s, const int64_t* position) {
  if (s->file == plat::INVALID_HANDLE_VALUE) return kQelStreamNotOpen;
  if (*position < INT32_MIN || *position > INT32_MAX) return kQelBadPosition;
  s->available = s->read_position = 0;
  // Pending bytes belong at the old position, so they must be written before the pointer moves.
  if (!FlushPending(s)) return kQelFileFailed;
  plat::LARGE_INTEGER to{};
  to.QuadPart = *position;
  return plat::SetFilePointerEx(s->file, to, nullptr, 0) ? kQelOk : kQelFileFailed;
}

QelResult StreamGetSize(QelFileStream* s, int64_t* out) {
  if (s->file == plat::INVALID_HANDLE_VALUE) return kQelStreamNotOpen;
  plat::LARGE_INTEGER zero{}, at{};
  if (!plat::SetFilePointerEx(s->file, zero, &at, 2)) return kQelFileFailed;
  *out = at.QuadPart;
  return kQelOk;
}

QelResult StreamFlush(QelFileStream* s) {
  FlushPending(s);
  return kQelOk;
}

// The order is the calling contract: entry 5 must be the read function, as in kMemoryReaderOps.
const QelProc kFileStreamOps[] = {
    reinterpret_cast<QelProc>(&QelQueryNone),       reinterpret_cast<QelProc>(&StreamAddRef),
    reinterpret_cast<QelProc>(&StreamRelease),     reinterpret_cast<QelProc>(&StreamOpen),
    reinterpret_cast<QelProc>(&StreamClose),       reinterpret_cast<QelProc>(&StreamRead),
    reinterpret_cast<QelProc>(&StreamWrite),       reinterpret_cast<QelProc>(&StreamGetPosition),
    reinterpret_cast<QelProc>(&StreamSetPosition), reinterpret_cast<QelProc>(&StreamGetSize),
    reinterpret_cast<QelProc>(&StreamFlush),
};

// Makes a closed stream with one reference and its own copy of the path. Returns null when memory
// runs out, with nothing left allocated.
QelFileStream* NewQelFileStream(QelAllocator* a, const char* path, int32_t buffer_size) {
  auto* s = static_cast<QelFileStream*>(QelAlloc(a, sizeof(QelFileStream)));
  if (!s) return nullptr;
  s->path = QelCopyText(a, path);
  if (!s->path) {
    QelFree(a, s);
    return nullptr;
  }
  s->ops = kFileStreamOps;
  s->allocator = a;
  s->refs = 1;
  s->requested = buffer_size;
  s->file = plat::INVALID_HANDLE_VALUE;
  return s;
}

// ---- A stream over bytes in memory (slot 5 reads).
struct MemoryReader {
  const QelProc* ops;
  const uint8_t* bytes;
  size_t length;
  size_t position;
};
QelResult MemoryRead(MemoryReader* m, void* buffer, int32_t count) {
  // Comparing with the bytes left, instead of adding count to position, cannot overflow, since
  // position never passes length.
  if (count < 0 || static_cast<size_t>(count) > m->length - m->position) {
    // Moving to the end makes every later non-empty read fail too. Unlike StreamRead, a short read
    // copies nothing.
    m->position = m->length;
    return kQelEndOfData;
  }
  std::memcpy(buffer, m->bytes + m->position, static_cast<size_t>(count));
  m->position += static_cast<size_t>(count);
  return kQelOk;
}
// Only the read slot is filled, so code that may be given this stream can do nothing but read.
const QelProc kMemoryReaderOps[] = {nullptr, nullptr, nullptr, nullptr, nullptr, reinterpret_cast<QelProc>(&MemoryRead)};

// ---- Reading.

QelResult ReadBytes(void* stream, void* buffer, int32_t count) { return QelCall(stream, kStreamRead, buffer, count); }
QelResult ReadI32(void* stream, int32_t* out) {
  uint8_t b[4];
  if (QelResult e = ReadBytes(stream, b, 4)) return e;
  *out = static_cast<int32_t>(LoadU32LE(b));
  return kQelOk;
}

struct CacheReader {
  KivoRegistry* registry;
  QelSymbolTable* symbols;
  void* stream;
};

// Gives every name in the file its id, adding names the table lacks. Existing names are set to 0
// first, so a non-zero value afterwards means this file has already named it.
QelResult LoadSymbols(CacheReader& c) {
  for (QelNameNode* head : c.symbols->buckets) {
    for (QelNameNode* n = head; n; n = n->next) n->value = 0;
  }
  SymbolDropIndex(c.symbols);
  int32_t count = 0;
  if (QelResult e = ReadI32(c.stream, &count)) return e;
  if (count < 0) return kQelNoObject;
  std::unordered_set<uint32_t> ids;
  char name[kQelMaxNameBytes];
  for (int32_t i = 0; i < count; ++i) {
    uint8_t head[6];
    if (QelResult e = ReadBytes(c.stream, head, 6)) return e;
    const uint32_t id = LoadU32LE(head);
    // Read as signed, so a stored length of 0x8000 or more turns negative and fails the range
    // check before it can overrun name.
    const auto length = static_cast<int16_t>(LoadU16LE(head + 4));
    // Ids run from 1 to the count, each once; a name is 1 to 260 bytes ending in its NUL.
    if (id == 0 || id > static_cast<uint32_t>(count) || !ids.insert(id).second) return kQelNoObject;
    if (length < 1 || length > kQelMaxNameBytes) return kQelNoObject;
    if (QelResult e = ReadBytes(c.stream, name, length)) return e;
    if (name[length - 1] != '\0') return kQelNoObject;
    QelNameNode* n = SymbolFindOrAdd(c.symbols, name, length);
    if (!n) return kQelOutOfMemory;
    if (n->value != 0) return kQelNoObject;  // the same name twice would leave one of its ids undefined
    n->value = id;
  }
  return kQelOk;
}

// A nested dictionary has one fixed size in the file, types 8 and 9 vary but may not be empty, and
// the rest must match the size of their type.
bool FileSizeFits(uint8_t type, uint16_t size) {
  switch (type) {
    case 1:
      return size == kFileDictSize;
    case 8:
    case 9:
      return size >= 1;
    default:
      return QelDictTypeSize(type) == size;
  }
}

// Reads one dictionary: count, capacity, all the 12-byte headers, then the larger values and
// nested dictionaries in header order. A count of -1 ends a section and returns kQelOk with *out
// null.
QelResult LoadDict(CacheReader& c, int32_t depth, QelDict** out) {
  *out = nullptr;
  int32_t count = 0, capacity = 0;
  if (QelResult e = ReadI32(c.stream, &count)) return e;
  if (count == -1) return kQelOk;
  if (QelResult e = ReadI32(c.stream, &capacity)) return e;
  // A capacity of 0 allows up to 4 entries; with a capacity of 10, a count of 11 is refused.
  if (count < 0 || capacity < 0 || capacity > kQelDictMaxEntries || count > (capacity ? capacity : 4)) {
    return kQelNoObject;
  }
  struct Header {
    const char* key;
    uint32_t word;
    uint16_t size;
    uint8_t type;
  };
  std::vector<Header> headers(static_cast<size_t>(count));
  for (Header& h : headers) {
    uint8_t b[12];
    if (QelResult e = ReadBytes(c.stream, b, 12)) return e;
    const uint32_t id = LoadU32LE(b);
    h.word = LoadU32LE(b + 4);
    h.size = LoadU16LE(b + 8);
    h.type = b[10];
    h.key = id ? SymbolLookupById(c.symbols, id) : nullptr;
    // Such keys are never written by SaveDict, so one in the file means damage.
    if (!h.key || std::strncmp(h.key, "_rt_", 4) == 0) return kQelNoObject;
    if (h.type < 1 || h.type > 12 || h.type == kDictTypeObject || !FileSizeFits(h.type, h.size)) return kQelNoObject;
  }
  // Room for what the file holds, not for what it claims: a stored capacity is only a hint.
  QelDict* d = NewQelDict(c.registry->allocator, c.symbols, std::max(count, 4));
  if (!d) return kQelOutOfMemory;
  QelResult result = kQelOk;
  for (const Header& h : headers) {
    QelDictEntry e{h.key, 0, h.size, h.type, 1};
    if (h.type == kDictTypeDict) {
      QelDict* nested = nullptr;
      // Limits how deep this function calls itself, with the same bound SaveDict uses.
      result = depth + 1 > kKivoCacheMaxNesting ? kQelNoObject : LoadDict(c, depth + 1, &nested);
      // An end mark is fine between dictionaries but not as an entry's value.
      if (result == kQelOk && !nested) result = kQelNoObject;
      if (result) break;
      e.value = reinterpret_cast<uintptr_t>(nested);
      // The file's fixed size gives way to that of the pointer now held; the entry takes over the
      // nested dictionary's only reference.
      e.size = static_cast<uint16_t>(sizeof(void*));
    } else if (QelDictValueInBlock(h.type, h.size)) {
      auto* block = static_cast<uint8_t*>(QelAlloc(d->allocator, h.size));
      if (!block) {
        result = kQelOutOfMemory;
        break;
      }
      result = ReadBytes(c.stream, block, h.size);
      if (result == kQelOk && h.type == kDictTypeText && block[h.size - 1] != 0) result = kQelNoObject;
      if (result) {
        // The block is not in d yet, so releasing d would not free it.
        QelFree(d->allocator, block);
        break;
      }
      e.value = reinterpret_cast<uintptr_t>(block);
    } else {
      uint8_t word[4];
      // Small values sit in the header word itself. The text "ab" has size 3, so its bytes are
      // 'a', 'b', 0 and the check looks at word[2].
      StoreU32LE(word, h.word);
      if (h.type == kDictTypeText && word[h.size - 1] != 0) {
        result = kQelNoObject;
        break;
      }
      std::memcpy(&e.value, word, h.size);
    }
    // Needs no growth check, because d was created with room for at least count entries.
    d->entries[d->count++] = e;
  }
  if (result == kQelOk) {
    // Sorting puts equal keys side by side, and keys taken from the symbol table are one pointer
    // per name, so comparing neighbours finds every duplicate.
    QelDictSort(d);
    for (int32_t i = 1; i < d->count; ++i) {
      if (d->entries[i].key == d->entries[i - 1].key) result = kQelNoObject;
    }
  }
  if (result) {
    QelDictRelease(d);
    return result;
  }
  *out = d;
  return kQelOk;
}

// Reads dictionaries until the -1 of a section, pushing each on the list under key of parent (the root list
// when parent is null), then restores file order.
QelResult LoadLevel(CacheReader& c, QelDict* parent, RegistryKey key, int level);

// Levels run from 0 to 3, and each dictionary above level 3 is followed directly by the section of
// its children. An error leaves a partly filled tree, which the public readers then replace with
// an empty one.
QelResult LoadLevel(CacheReader& c, QelDict* parent, RegistryKey key, int level) {
  KivoRegistry* r = c.registry;
  QelList* list = parent ? RegistryGetList(r, parent, key, true) : r->root;
  if (!list) return kQelOutOfMemory;
  static constexpr RegistryKey kChildKeys[] = {kKeyFileDictList, kKeyKivoDictList, kKeyRegDictList};
  for (;;) {
    QelDict* d = nullptr;
    if (QelResult e = LoadDict(c, 0, &d)) return e;
    if (!d) break;
    QelListPush(list, d);
    // The list holds d from here on, so it can still serve as the parent below.
    QelDictRelease(d);
    if (level < 3) {
      if (QelResult e = LoadLevel(c, d, kChildKeys[level], level + 1)) return e;
    }
  }
  // Each push goes to the front, so A, B, C from the file stand as C, B, A until this.
  QelListReverse(list);
  return kQelOk;
}

QelResult ReadFrom(KivoRegistry* r, void* stream, QelSymbolTable* symbols) {
  char signature[16];
  if (QelResult e = ReadBytes(stream, signature, 16)) return e;
  if (std::memcmp(signature, kKivoCacheSignature, 16) != 0) return kQelFileFailed;
  CacheReader c{r, symbols, stream};
  // Symbols come before any dictionary, since the entry headers name their keys by id.
  if (QelResult e = LoadSymbols(c)) return e;
  return LoadLevel(c, nullptr, kKeyDirSpec, 0);
}

// Discards the old tree and leaves an empty root list, both before a read and after a failed one.
QelResult FreshTree(KivoRegistry* r) {
  TakeTreeApart(r);
  r->root = NewQelList(r->allocator);
  return r->root ? kQelOk : kQelOutOfMemory;
}

// ---- Writing.

struct CacheWriter {
  QelFileStream* stream;
  // The first error stays and turns later writes into no-ops, so the save functions need not check
  // after each one.
  QelResult result = kQelOk;
  void Bytes(const void* data, int32_t count) {
    if (result == kQelOk) result = StreamWrite(stream, data, count);
  }
  void I32(int32_t x) {
    uint8_t b[4];
    StoreU32LE(b, static_cast<uint32_t>(x));
    Bytes(b, 4);
  }
};

// Has to agree with LoadDict, which rejects a file holding an object or a key with this prefix.
bool IsSaved(const QelDictEntry& e) { return e.type != kDictTypeObject && std::strncmp(e.key, "_rt_", 4) != 0; }

// Numbers all names first, because the count precedes the records, then writes them in the same
// walk. The ids stay in the nodes for SaveDict, so this must run before any dictionary is written.
// The stored length includes the NUL: "ab" has length 3 and takes 9 bytes with its header.
void SaveSymbols(QelSymbolTable* t, CacheWriter& w) {
  SymbolDropIndex(t);
  uint32_t n = 0;
  for (QelNameNode* head : t->buckets) {
    for (QelNameNode* node = head; node; node = node->next) node->value = ++n;
  }
  w.I32(static_cast<int32_t>(n));
  for (QelNameNode* head : t->buckets) {
    for (QelNameNode* node = head; node; node = node->next) {
      uint8_t b[6];
      StoreU32LE(b, node->value);
      StoreU16LE(b + 4, node->length);
      w.Bytes(b, 6);
      w.Bytes(node->name(), node->length);
    }
  }
}

void SaveDict(QelDict* d, CacheWriter& w, int32_t depth) {
  if (!d) {
    w.I32(-1);
    return;
  }
  // A module may nest its own dictionaries (even inside themselves): past the reader's limit the file
  // could not be read back, so it is not written.
  if (depth > kKivoCacheMaxNesting) {
    if (w.result == kQelOk) w.result = kQelNoObject;
    return;
  }
  int32_t saved = 0;
  // Counts only what will be written; the two loops below must skip the same entries, or the
  // reader would lose its place.
  for (int32_t i = 0; i < d->count; ++i) saved += IsSaved(d->entries[i]) ? 1 : 0;
  w.I32(saved);
  w.I32(d->capacity);
  for (int32_t i = 0; i < d->count; ++i) {
    const QelDictEntry& e = d->entries[i];
    if (!IsSaved(e)) continue;
    const uint32_t id = NameNodeOf(e.key)->value;
    // A key SaveSymbols did not number has no name in the file, so the whole write fails.
    if (id == 0 && w.result == kQelOk) w.result = kQelNoObject;
    uint8_t b[12] = {};
    StoreU32LE(b, id);
    // A value of up to 4 bytes travels in the header and has no data after it. A 10-byte value
    // leaves this word 0 and follows in the second loop.
    if (e.type != kDictTypeDict && e.size <= 4) std::memcpy(b + 4, &e.value, e.size);
    StoreU16LE(b + 8, e.type == kDictTypeDict ? kFileDictSize : e.size);
    b[10] = e.type;
    b[11] = 1;
    w.Bytes(b, 12);
  }
  for (int32_t i = 0; i < d->count; ++i) {
    const QelDictEntry& e = d->entries[i];
    if (!IsSaved(e)) continue;
    if (e.type == kDictTypeDict) {
      SaveDict(reinterpret_cast<QelDict*>(e.value), w, depth + 1);
    } else if (e.size > 4) {
      w.Bytes(reinterpret_cast<const void*>(e.value), e.size);
    }
  }
}

void SaveLevel(KivoRegistry* r, QelList* list, int level, CacheWriter& w) {
  static constexpr RegistryKey kChildKeys[] = {kKeyFileDictList, kKeyKivoDictList, kKeyRegDictList};
  char dir[260];
  for (QelDict* d = list ? list->head : nullptr; d; d = d->next) {
    if (level == 0) {
      RegistryGetText(r, d, kKeyDirSpec, dir, sizeof dir);
      // A directory without a path is left out together with everything below it.
      if (!dir[0]) continue;
    }
    SaveDict(d, w, 0);
    // The child section is written even when there is no list, as a lone -1, because LoadLevel
    // expects one after each dictionary of these levels.
    if (level < 3) SaveLevel(r, RegistryGetList(r, d, kChildKeys[level], false), level + 1, w);
  }
  w.I32(-1);
}

// Run for each module entry before saving: class information held by a live module object is put
// into its dictionary, since the object itself is not saved.
QelResult SaveClassInfoOf(QelDict* kivo, void* context) {
  auto* r = static_cast<KivoRegistry*>(context);
  if (auto* e = static_cast<KivoModuleEntry*>(RegistryGetObject(r, kivo, kKeyKivoRef))) {
    if (e->class_info) KivoEntrySaveClassInfo(e, kivo);
  }
  return kQelOk;
}

QelResult RecreateFile(const char* path) {
  // The result is not checked: a missing file is fine, and one that could not be deleted makes
  // CREATE_NEW fail.
  plat::DeleteFileA(path);
  plat::HANDLE h = plat::CreateFileA(path, plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_NEW,
                                     plat::FILE_ATTRIBUTE_NORMAL, 0);
  if (h == plat::INVALID_HANDLE_VALUE) return plat::GetLastError() ? plat::GetLastError() : kQelFileFailed;
  // Closed again at once, because StreamOpen opens the now existing file without sharing.
  plat::CloseHandle(h);
  return kQelOk;
}

}  // namespace

QelResult ReadKivoCache(KivoRegistry* r, const char* path, QelSymbolTable* symbols) {
  if (QelResult e = FreshTree(r)) return e;
  QelFileStream* s = NewQelFileStream(r->allocator, path, kStreamBuffer);
  if (!s) return kQelOutOfMemory;
  QelResult result = StreamOpen(s, 0);
  if (result == kQelOk) result = ReadFrom(r, s, symbols);
  // Closed here and not by the release, so that a close error can be returned; an earlier read
  // error takes precedence.
  const QelResult closed = s->file != plat::INVALID_HANDLE_VALUE ? StreamClose(s) : kQelOk;
  if (result == kQelOk) result = closed;
  StreamRelease(s);
  // The caller gets a complete tree or an empty one, not part of a file.
  if (result) FreshTree(r);
  return result;
}

// The same reading over bytes the caller keeps; the reader lives on the stack and has no release
// function, so nothing may hold on to it.
QelResult ReadKivoCacheBytes(KivoRegistry* r, const uint8_t* bytes, size_t length, QelSymbolTable* symbols) {
  if (QelResult e = FreshTree(r)) return e;
  MemoryReader m{kMemoryReaderOps, bytes, length, 0};
  QelResult result = ReadFrom(r, &m, symbols);
  if (result) FreshTree(r);
  return result;
}

QelResult WriteKivoCache(KivoRegistry* r, const char* path, QelSymbolTable* symbols) {
  // Comes before the symbols are numbered, since storing class information can change the
  // dictionaries, and a key added later would have no id.
  EnumKivos(r, SaveClassInfoOf, r);
  if (QelResult e = RecreateFile(path)) return e;
  QelFileStream* s = NewQelFileStream(r->allocator, path, kStreamBuffer);
  QelResult result = s ? StreamOpen(s, 2) : kQelOutOfMemory;
  if (result == kQelOk) {
    CacheWriter w{s};
    w.Bytes(kKivoCacheSignature, 16);
    SaveSymbols(symbols, w);
    SaveLevel(r, r->root, 0, w);
    result = w.result;
    StreamFlush(s);
    const QelResult closed = StreamClose(s);
    if (result == kQelOk) result = closed;
  }
  if (s) StreamRelease(s);
  // Runs after the stream is released, as the file was opened without sharing; removing it keeps a
  // later run from finding a partial cache.
  if (result) plat::DeleteFileA(path);
  return result;
}
