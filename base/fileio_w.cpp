/*
 * Gives three kinds of file one set of operations, through a handle that names an entry in a slot
 * table. An open takes a slot, obtains the platform handle, memory block or channel id, and
 * appends a record whose words must equal the slot's. Later calls go from handle to slot, branch
 * on its kind, and look up the record for a memory file's data or a local file's path.
 * Initialisation must come first, since no open succeeds without the record list. The last part
 * asks other runtimes whether they hold a file, and answers them.
 */
#include "base/fileio_w.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/filedisk_w.h"
#include "base/fsp_w.h"
#include "base/fspglue.h"
#include "base/inetfsp.h"
#include "base/netprof.h"
#include "platform/session.h"
#include "platform/vinstall.h"

namespace {

// A kind of 0 marks the slot free, whatever the other two words hold.
struct Slot {
  uint32_t handle = 0;  // the platform file handle, the memory-file counter value, or the channel's file id
  uint32_t tag = 0;
  uint32_t kind = 0;
};

// What the layer keeps of each successful open. Memory-based files carry their block here; local files keep
// the whole path they were opened with, so that later questions about the volume ask the right one.
struct OpenFileListRecord {
  // Slot, handle and tag repeat the slot's words at the time of the open; FindRecord compares all
  // three.
  uint32_t slot = 0;
  uint32_t handle = 0;
  uint32_t tag = 0;
  MemHandle block = 0;
  // Length of a memory file's data, which can be less than the block that holds it.
  uint32_t size = 0;
  uint32_t position = 0;
  // As the spec gave it. It is not raised when the block grows, so in-place growth checks both
  // this and the real block size.
  uint32_t capacity = 0;
  uint8_t fixed_drive = 0;
  std::string path;
  uint16_t access = 0;
};

Slot g_slots[kOpenFileSlots];
// Null before FileLayerInit and after FileLayerShutdown; FindRecord and AppendRecord both allow
// for that.
std::vector<OpenFileListRecord>* g_list = nullptr;
uint32_t g_memory_file_counter = 1;

FileLayerCreateFileFn g_create_file = plat::CreateFileA;

// Checks the range only. The slot may still be free, so callers must test its kind as well.
Slot* SlotOf(OpenFileHandle h) {
  if (h.slot == 0 || h.slot >= kOpenFileSlots) return nullptr;
  return &g_slots[h.slot];
}

// The record whose slot words match the slot's current words.
OpenFileListRecord* FindRecord(OpenFileHandle h) {
  // The pointer given back points into the vector, so a later open or close can invalidate it. A
  // slot that is taken but whose open has not finished has no record yet and gives null.
  Slot* s = SlotOf(h);
  if (!s || s->kind == 0 || !g_list) return nullptr;
  for (OpenFileListRecord& r : *g_list) {
    if (r.slot == h.slot && r.handle == s->handle && r.tag == s->tag) return &r;
  }
  return nullptr;
}

// Compares addresses, so r must point into the list itself and not at a copy. The pointer is no
// longer usable afterwards.
void RemoveRecord(const OpenFileListRecord* r) {
  for (auto it = g_list->begin(); it != g_list->end(); ++it) {
    if (&*it == r) {
      g_list->erase(it);
      return;
    }
  }
}

// Turns an allocation failure into false, so that the opener can release the handle, block or id
// it has just obtained.
bool AppendRecord(OpenFileListRecord&& r) {
  if (!g_list) return false;
  try {
    g_list->push_back(std::move(r));
  } catch (...) {
    return false;
  }
  return true;
}

bool NotTrusting() { return FileLayerTrustMode() == 1; }

// Write access asked for: any access bits without the force-read bit.
bool WantsWrite(uint32_t mode) { return (mode & kOpenForceRead) == 0 && (mode & 3) != 0; }

// Common exit of the openers. Slot 0 means none was taken yet; code 0 keeps the last-error word
// that a platform call has already set.
OpenFileHandle Fail(uint32_t slot, uint32_t code) {
  if (slot) FileSlotFree(slot);
  if (code) plat::SetLastError(code);
  return OpenFileHandle{};
}

OpenFileHandle OpenChannel(FileSpec* spec, uint32_t slot) {
  // FileOpen takes the slot as a local one, so the real kind is set here before anything else
  // looks at it.
  g_slots[slot].kind = kFileKindChannel;
  char url[kUrlBufferSize] = {};
  FileSpecGetFullPath(spec, url, sizeof url);
  uint32_t id = 0;
  auto open = FileChannel().Open;
  if (!open || open(url, &id) != 0) return Fail(slot, plat::ERROR_FILE_NOT_FOUND);
  g_slots[slot].handle = id;
  OpenFileListRecord r;
  r.slot = slot;
  r.handle = id;
  r.tag = 0;
  if (!AppendRecord(std::move(r))) {
    // Without a record FileClose could not find this file, so its id has to be given back here.
    if (FileChannel().Close) FileChannel().Close(id);
    return Fail(slot, plat::ERROR_NOT_ENOUGH_MEMORY);
  }
  return OpenFileHandle{slot, 0};
}

// The block belongs to this function until the record is appended, and to the record from then on;
// FileClose frees it.
OpenFileHandle OpenMemory(FileSpec* spec, uint32_t slot) {
  g_slots[slot].kind = kFileKindMemory;
  MemHandle block = 0;
  uint32_t size = 0, capacity = 0;
  if (FileSpecGetMemoryData(spec, &block, &size, &capacity) != 0 || !block) {
    // A block can be set even though the call reported failure, and nobody else would free it.
    if (block) MemFree(block);
    return Fail(slot, plat::ERROR_FILE_NOT_FOUND);
  }
  // The spec's size word is taken as given but never beyond the block it describes.
  if (size > static_cast<uint32_t>(MemSize(block))) size = static_cast<uint32_t>(MemSize(block));
  plat::SetLastError(0);
  // Memory files have no platform handle, so a running number fills that word and tells their
  // records apart.
  g_slots[slot].handle = g_memory_file_counter++;
  g_slots[slot].tag = kMemoryFileTag;
  OpenFileListRecord r;
  r.slot = slot;
  r.handle = g_slots[slot].handle;
  r.tag = kMemoryFileTag;
  r.block = block;
  r.size = size;
  r.position = 0;
  r.capacity = capacity;
  if (!AppendRecord(std::move(r))) {
    MemFree(block);
    return Fail(slot, plat::ERROR_NOT_ENOUGH_MEMORY);
  }
  return OpenFileHandle{slot, kMemoryFileTag};
}

OpenFileHandle OpenLocal(FileSpec* spec, uint32_t mode, uint32_t slot) {
  // Resolving works on a duplicate so that the caller's spec is not the one changed. Each way out
  // below has to free it.
  FileSpec* copy = FileSpecDup(spec);
  if (!copy) return Fail(slot, plat::ERROR_NOT_ENOUGH_MEMORY);
  FileSpecResolveAgainstPiece(copy);
  if (!FileSpecNameIsValid(copy)) {
    FileSpecFree(copy);
    return Fail(slot, kFileErrInvalidName);
  }
  // Access 3 falls through to read and write below, the same as 2.
  uint16_t access = (mode & kOpenForceRead) ? 0 : static_cast<uint16_t>(mode & 3);
  plat::DWORD desired = access == 0   ? plat::GENERIC_READ
                        : access == 1 ? plat::GENERIC_WRITE
                                      : plat::GENERIC_READ | plat::GENERIC_WRITE;
  char path[kPathBufferSize] = {};
  FileSpecGetFullPath(copy, path, sizeof path);
  plat::HANDLE h;
  {
    // Ends with this block, so the previous error mode is back before the result is examined.
    CriticalErrorsOff quiet;
    auto open = [&] {
      return FileLayerCreateFile(path, desired, plat::FILE_SHARE_READ, plat::OPEN_EXISTING,
                                 plat::FILE_ATTRIBUTE_NORMAL);
    };
    h = open();
    // Up to three attempts are made. A null handle earns the first retry only, an invalid handle
    // both.
    if (h == plat::INVALID_HANDLE_VALUE || h == 0) h = open();
    if (h == plat::INVALID_HANDLE_VALUE) h = open();
  }
  if (h == plat::INVALID_HANDLE_VALUE || h == 0) {
    FileSpecFree(copy);
    // A null handle may come without any error code; this gives the caller a reason to read.
    if (h == 0 && plat::GetLastError() == 0) plat::SetLastError(plat::ERROR_INVALID_HANDLE);
    // Code 0 here, so that the reason left by the failed open survives.
    return Fail(slot, 0);
  }
  OpenFileListRecord r;
  r.slot = slot;
  r.handle = h;
  r.tag = 0;
  r.path = path;
  r.access = access;
  {
    // The drive query may change the last-error word, so the value from the open is put back after
    // it.
    plat::DWORD kept = plat::GetLastError();
    // Any type other than removable counts as fixed, network drives included.
    r.fixed_drive = FileSpecDriveType(copy) != static_cast<int32_t>(plat::DRIVE_REMOVABLE);
    plat::SetLastError(kept);
  }
  FileSpecFree(copy);
  // Must be the same value as in the record, or FindRecord would never match this file.
  g_slots[slot].handle = h;
  if (!AppendRecord(std::move(r))) {
    plat::CloseHandle(h);
    return Fail(slot, plat::ERROR_NOT_ENOUGH_MEMORY);
  }
  return OpenFileHandle{slot, 0};
}

// The position may equal the size but not pass it. With size 10, origin 2 and offset -3 give 7,
// while offset 1 would give 11 and is refused with the position unchanged.
int32_t SeekMemory(OpenFileListRecord* r, int32_t offset, int32_t origin) {
  int64_t base;
  switch (origin) {
    case 0:
      base = 0;
      break;
    case 1:
      base = r->position;
      break;
    case 2:
      base = r->size;
      break;
    default:  // no origin of that number: refused like a position outside the file
      plat::SetLastError(kFileErrRange);
      return -1;
  }
  // Added in 64 bits, so a large offset cannot wrap round into the valid range.
  int64_t target = base + offset;
  if (target < 0 || target > static_cast<int64_t>(r->size)) {
    plat::SetLastError(kFileErrRange);
    return -1;
  }
  r->position = static_cast<uint32_t>(target);
  plat::SetLastError(0);
  return static_cast<int32_t>(target);
}

// Cuts the count to what is left: with size 10, position 7 and count 5 it copies 3 bytes and moves
// to 10, and the next read gives 0.
int32_t ReadMemory(OpenFileListRecord* r, void* buffer, int32_t count) {
  int64_t n = static_cast<int64_t>(r->size) - r->position;
  if (count < n) n = count;
  plat::SetLastError(0);
  // Leaves before the block is locked, so a count of 0 never touches the buffer, which may then be
  // null.
  if (n < 1) return 0;
  const auto* data = static_cast<const uint8_t*>(MemLock(r->block));
  if (!data) {
    plat::SetLastError(plat::ERROR_NOT_ENOUGH_MEMORY);
    return -1;
  }
  std::memcpy(buffer, data + r->position, static_cast<size_t>(n));
  MemUnlock(r->block);
  r->position += static_cast<uint32_t>(n);
  return static_cast<int32_t>(n);
}

// Writing past the end extends the file: size 10, position 8 and count 5 make the end and the new
// size 13. Writing inside the file leaves the size alone.
int32_t WriteMemory(OpenFileListRecord* r, const void* buffer, int32_t count) {
  plat::SetLastError(0);
  int64_t end = static_cast<int64_t>(r->position) + count;
  // Positions and sizes are handed out as int32_t, so a file may not grow past that range.
  if (end > INT32_MAX) {
    plat::SetLastError(kFileErrCannotGrow);
    return -1;
  }
  if (end > r->size) {
    // Both numbers must allow it, because the capacity came from the spec and may claim more than
    // the block really has.
    if (r->capacity >= end && MemSize(r->block) >= end) {
      r->size = static_cast<uint32_t>(end);
    } else {
      MemHandle grown = MemReAllocHandle(r->block, static_cast<int32_t>(end), kMemMovable);
      if (!grown) {
        plat::SetLastError(kFileErrCannotGrow);
        return -1;
      }
      // Growing can give a different handle, so the record must take it over before the block is
      // locked below.
      r->block = grown;
      r->size = static_cast<uint32_t>(end);
    }
  }
  if (count > 0) {
    auto* data = static_cast<uint8_t*>(MemLock(r->block));
    if (!data) {
      plat::SetLastError(plat::ERROR_NOT_ENOUGH_MEMORY);
      return -1;
    }
    std::memcpy(data + r->position, buffer, static_cast<size_t>(count));
    MemUnlock(r->block);
  }
  r->position += static_cast<uint32_t>(count);
  return count;
}

}  // namespace

// ---- the channel seam --------------------------------------------------------------------------------

FileChannelCalls& FileChannel() {
  // Built on the first call and shared by all callers, with every entry null until somebody fills
  // it in.
  static FileChannelCalls calls;
  return calls;
}

int32_t FileLayerTrustMode() {
  auto trust = FileChannel().TrustMode;
  return trust ? trust() : 1;
}

// ---- slots ---------------------------------------------------------------------------------------------

uint32_t FileSlotTake(uint32_t kind) {
  for (uint32_t i = 1; i < kOpenFileSlots; ++i) {
    if (g_slots[i].kind == 0) {
      g_slots[i] = Slot{0, 0, kind};
      return i;
    }
  }
  plat::SetLastError(plat::ERROR_TOO_MANY_OPEN_FILES);
  return 0;
}

// Only clears the slot words. The file and its record have to be released first, as FileClose
// does.
void FileSlotFree(uint32_t slot) {
  if (slot > 0 && slot < kOpenFileSlots) g_slots[slot] = Slot{};
}

// ---- start and end -------------------------------------------------------------------------------------

int FileLayerInit() {
  // Run this only when no file is open: the slots are cleared, but a list that already exists is
  // kept, and its records would no longer match their slots.
  for (Slot& s : g_slots) s = Slot{};
  if (!g_list) {
    g_list = new (std::nothrow) std::vector<OpenFileListRecord>();
    if (!g_list) return 0;
  }
  // Host files have no text mode: every file is binary already.
  return 1;
}

// FileClose takes each record off the list, which is what ends the loop, so every record must
// still match its slot. Going from the back means that no other record has to move.
void FileLayerShutdown() {
  if (!g_list) return;
  while (!g_list->empty()) FileClose(OpenFileHandle{g_list->back().slot, g_list->back().tag});
  delete g_list;
  g_list = nullptr;
}

// ---- opening and closing -------------------------------------------------------------------------------

OpenFileHandle FileOpen(FileSpec* spec, uint32_t mode) {
  if (!spec) return Fail(0, plat::ERROR_FILE_NOT_FOUND);
  // Tested before a slot is taken and before the kind of spec is known, so a memory file asked for
  // with write access is refused too.
  if (NotTrusting() && WantsWrite(mode)) return Fail(0, kFileErrNotTrusting);
  uint32_t slot = FileSlotTake(kFileKindLocal);
  // Replaces the allocator's own error code with this layer's number.
  if (!slot) return Fail(0, kFileErrNoSlot);
  if (FileSpecIsInternet(spec)) return OpenChannel(spec, slot);
  if (FileSpecIsMemory(spec)) return OpenMemory(spec, slot);
  return OpenLocal(spec, mode, slot);
}

// The underlying file is released first, while the slot still holds its handle; then the record
// goes, and the slot last, when it may be handed out again.
void FileClose(OpenFileHandle h) {
  OpenFileListRecord* r = FindRecord(h);
  if (!r) return;  // closed already: the slot may belong to another file by now
  Slot& s = g_slots[h.slot];
  switch (s.kind) {
    case kFileKindLocal:
      plat::CloseHandle(s.handle);
      break;
    case kFileKindChannel:
      if (FileChannel().Close) FileChannel().Close(s.handle);
      break;
    case kFileKindMemory:
      // The file's block is the layer's own copy: nothing else can reach it once the file is closed.
      if (r->block) MemFree(r->block);
      plat::SetLastError(0);
      break;
  }
  RemoveRecord(r);
  FileSlotFree(h.slot);
}

// ---- positions, reads and writes -----------------------------------------------------------------------

int32_t FileSeek(OpenFileHandle h, int32_t offset, int32_t origin) {
  Slot* s = SlotOf(h);
  // Gives 0 and not -1 here, so callers cannot detect a free slot from the result alone and test
  // the kind again.
  if (!s || s->kind == 0) {
    plat::SetLastError(plat::ERROR_FILE_NOT_FOUND);
    return 0;
  }
  switch (s->kind) {
    case kFileKindLocal:
      // Origins 0, 1 and 2 match the platform's begin, current and end. Its failure value, all
      // bits set, becomes -1 in the cast.
      return static_cast<int32_t>(plat::SetFilePointer(s->handle, offset, nullptr, static_cast<plat::DWORD>(origin)));
    case kFileKindChannel: {
      // Starts at -1, so a call that reports success without giving a position still counts as a
      // failure.
      int32_t position = -1;
      auto seek = FileChannel().Seek;
      if (!seek || seek(s->handle, offset, origin, &position) != 0) return -1;
      return position;
    }
    default: {
      OpenFileListRecord* r = FindRecord(h);
      if (!r) {
        plat::SetLastError(plat::ERROR_FILE_NOT_FOUND);
        return -1;
      }
      return SeekMemory(r, offset, origin);
    }
  }
}

int32_t FileRead(OpenFileHandle h, void* buffer, int32_t count, int32_t origin, int32_t offset) {
  Slot* s = SlotOf(h);
  // A null buffer is accepted when there is nothing to move.
  const bool valid = count >= 0 && (count == 0 || buffer);
  // A local read from a place given from the start goes in one call that also leaves the position after it.
  const bool at_offset = s && s->kind == kFileKindLocal && origin == 0 && offset >= 0 && valid;
  if (!at_offset) {
    // Comes before the report of bad arguments, so an unusable handle is reported first.
    if (FileSeek(h, offset, origin) == -1) return -1;
    s = SlotOf(h);
    if (!s || s->kind == 0) return -1;  // last-error 2 from the seek
    if (!valid) {
      plat::SetLastError(plat::ERROR_INVALID_PARAMETER);
      return -1;
    }
  }
  // Memory reads return before the profiling session starts; local and channel reads are both
  // timed.
  if (s->kind == kFileKindMemory) {
    OpenFileListRecord* r = FindRecord(h);
    return r ? ReadMemory(r, buffer, count) : -1;
  }
  // Start and end of the session must use the same key. No path between them returns early, so
  // they stay paired.
  uint32_t key = s->handle;
  NetProfStartSession(kNetProfFileRead, key);
  int32_t result;
  if (s->kind == kFileKindLocal) {
    plat::DWORD n = 0;
    const auto want = static_cast<plat::DWORD>(count);
    const bool ok = at_offset ? plat::ReadFileAt(s->handle, buffer, want, offset, &n)
                              : plat::ReadFile(s->handle, buffer, want, &n, nullptr);
    result = ok ? static_cast<int32_t>(n) : -1;
  } else {
    uint32_t total = 0;
    auto read = FileChannel().Read;
    // A total above the count asked for is treated as a failed read, since it cannot describe what
    // fits in the buffer.
    if (!read || read(s->handle, buffer, static_cast<uint32_t>(count), &total) != 0 ||
        total > static_cast<uint32_t>(count)) {
      plat::SetLastError(kFileErrChannelRead);
      result = -1;
    } else {
      result = static_cast<int32_t>(total);
    }
  }
  // A failed read is entered as 0 bytes, not as -1 turned into a huge unsigned number.
  NetProfEndSession(kNetProfFileRead, key, result > 0 ? static_cast<uint32_t>(result) : 0);
  return result;
}

int32_t FileWrite(OpenFileHandle h, const void* buffer, int32_t count, int32_t origin, int32_t offset) {
  // Seeking first means that a failed seek writes nothing.
  if (FileSeek(h, offset, origin) == -1) return -1;
  Slot* s = SlotOf(h);
  if (!s || s->kind == 0) return -1;
  if (count < 0 || (count > 0 && !buffer)) {
    plat::SetLastError(plat::ERROR_INVALID_PARAMETER);
    return -1;
  }
  switch (s->kind) {
    case kFileKindLocal: {
      // The trust mode is asked again at each write, so a file opened for writing earlier is
      // refused once the mode becomes 1.
      if (NotTrusting()) {
        plat::SetLastError(kFileErrNotTrusting);
        return -1;
      }
      plat::DWORD n = 0;
      if (!plat::WriteFile(s->handle, buffer, static_cast<plat::DWORD>(count), &n, nullptr)) return -1;
      return static_cast<int32_t>(n);
    }
    case kFileKindChannel:
      plat::SetLastError(plat::ERROR_ACCESS_DENIED);
      return -1;
    default: {
      OpenFileListRecord* r = FindRecord(h);
      return r ? WriteMemory(r, buffer, count) : -1;
    }
  }
}

int32_t FileSetSize(OpenFileHandle h, int32_t size) {
  Slot* s = SlotOf(h);
  if (!s || s->kind == 0 || size < 0) {
    // A negative size on a slot in use is a bad argument; otherwise the slot itself is free or out
    // of range.
    plat::SetLastError(s && s->kind ? plat::ERROR_INVALID_PARAMETER : plat::ERROR_FILE_NOT_FOUND);
    return -1;
  }
  switch (s->kind) {
    case kFileKindLocal: {
      // A length change is a change to the disk like any write.
      if (NotTrusting()) {
        plat::SetLastError(kFileErrNotTrusting);
        return -1;
      }
      // Measuring moves the position to the end, so an unchanged size also leaves it there.
      int32_t old = OpenFileSize(h);
      if (old == size) return size;
      if (plat::SetFilePointer(s->handle, old, nullptr, plat::FILE_BEGIN) == plat::INVALID_SET_FILE_POINTER)
        return -1;
      plat::SetEndOfFile(s->handle);
      // SetEndOfFile cuts or extends at the current position, so the pointer has to be moved to
      // the new size before the call.
      if (plat::SetFilePointer(s->handle, size, nullptr, plat::FILE_BEGIN) == plat::INVALID_SET_FILE_POINTER)
        return -1;
      if (!plat::SetEndOfFile(s->handle)) return -1;
      return size;
    }
    case kFileKindChannel:
      plat::SetLastError(kFileErrChannelChange);
      return -1;
    default: {
      OpenFileListRecord* r = FindRecord(h);
      if (!r) {
        plat::SetLastError(plat::ERROR_FILE_NOT_FOUND);
        return -1;
      }
      uint32_t want = static_cast<uint32_t>(size);
      if (!(r->capacity >= want && static_cast<uint32_t>(MemSize(r->block)) >= want)) {
        // Reallocates up to the stated capacity when that is larger: capacity 64, a 40-byte block
        // and a wanted size of 50 ask for 64. A capacity too large for int32_t falls back to the
        // wanted size.
        uint32_t grow = r->capacity > want ? r->capacity : want;
        if (grow > INT32_MAX) grow = want;
        MemHandle grown = MemReAllocHandle(r->block, static_cast<int32_t>(grow), kMemMovableZero);
        if (!grown) {
          plat::SetLastError(kFileErrCannotGrow);
          return -1;
        }
        r->block = grown;
      }
      // Growing from 40 to 80 clears bytes 40 to 79.
      if (want > r->size) {
        // Bytes that the file had before a shrink must not come back when it grows again.
        auto* data = static_cast<uint8_t*>(MemLock(r->block));
        if (data) {
          std::memset(data + r->size, 0, want - r->size);
          MemUnlock(r->block);
        }
      }
      // Unlike the local branch, this one leaves the position where it was.
      r->size = want;
      return size;
    }
  }
}

// Gives 0 in all cases; a failed flush shows only in the last-error word.
int32_t FileFlush(OpenFileHandle h) {
  Slot* s = SlotOf(h);
  if (s && s->kind == kFileKindLocal) plat::FlushFileBuffers(s->handle);
  return 0;
}

int32_t OpenFileSize(OpenFileHandle h) {
  // FileSeek gives 0 for a free slot, which would look like an empty file, so the record is
  // checked first.
  if (!FindRecord(h)) return -1;
  return FileSeek(h, 0, 2);
}

int32_t FileSizeBySpec(FileSpec* spec) {
  if (!spec || FileSpecIsMemory(spec)) return -1;
  OpenFileHandle h = FileOpen(spec, kOpenRead);
  if (IsNoFile(h)) return -1;
  int32_t size;
  if (g_slots[h.slot].kind == kFileKindLocal) {
    // Asks for the size directly, without moving the position; a channel file can only be measured
    // by seeking to its end.
    size = static_cast<int32_t>(plat::GetFileSize(g_slots[h.slot].handle, nullptr));
  } else {
    size = FileSeek(h, 0, 2);
  }
  FileClose(h);
  return size;
}

int32_t FileGetTime(OpenFileHandle h, plat::FILETIME* time) {
  Slot* s = SlotOf(h);
  if (!s || s->kind != kFileKindLocal || !time) return 0;
  // The two nulls skip the creation and last-access times.
  return plat::GetFileTime(s->handle, nullptr, nullptr, time) ? 1 : 0;
}

int32_t FileSetTime(OpenFileHandle h, const plat::FILETIME* time) {
  Slot* s = SlotOf(h);
  if (!s || s->kind != kFileKindLocal || !time) return 0;
  // Nulls leave the creation and last-access times as they are.
  return plat::SetFileTime(s->handle, nullptr, nullptr, time) ? 1 : 0;
}

// The volume is found from the path kept at the open. A path that no longer makes a spec gives 0,
// not -1.
int32_t OpenFileFreeSpace(OpenFileHandle h) {
  OpenFileListRecord* r = FindRecord(h);
  if (!r || g_slots[h.slot].kind != kFileKindLocal) {
    plat::SetLastError(kFileErrRange);
    return -1;
  }
  FileSpec* spec = nullptr;
  std::string path = r->path;  // the record may move while the spec is made
  if (FileSpecFromPath(path.c_str(), &spec) != 0) {
    FileSpecFree(spec);
    return 0;
  }
  int32_t bytes = VolumeFreeBytes(spec);
  FileSpecFree(spec);
  return bytes;
}

int32_t FilePreloadRange(OpenFileHandle h, int32_t offset, int32_t count) {
  Slot* s = SlotOf(h);
  if (!s || s->kind != kFileKindChannel) return 0;
  auto preload = FileChannel().Preload;
  // The error number is the result itself here and is not put in the last-error word.
  if (!preload || preload(s->handle, offset, count) != 0) return static_cast<int32_t>(kFileErrRange);
  return 0;
}

int32_t FileRangeAvailable(OpenFileHandle h, int32_t offset, int32_t count) {
  Slot* s = SlotOf(h);
  if (!s || s->kind != kFileKindChannel) return 1;
  int32_t available = 0;
  auto ask = FileChannel().ReadAvail;
  // A question that cannot be asked counts as available, so a caller waiting for the range goes on
  // to the read, which reports its own failure.
  if (!ask || ask(s->handle, offset, count, &available) != 0) return 1;
  return available >= count ? 1 : 0;
}

// Clearing the word keeps an old code from being taken for the result of a later call.
int32_t FileTakeLastError() {
  int32_t code = static_cast<int32_t>(plat::GetLastError());
  plat::SetLastError(0);
  return code;
}

int32_t FileSetLastError(int32_t code) {
  plat::SetLastError(static_cast<plat::DWORD>(code));
  return code;
}

// The text belongs to the record, so it must be copied if it is needed past the next open or
// close.
const char* OpenFilePath(OpenFileHandle h) {
  OpenFileListRecord* r = FindRecord(h);
  return r ? r->path.c_str() : "";
}

int OpenFileOnFixedDrive(OpenFileHandle h) {
  OpenFileListRecord* r = FindRecord(h);
  return r && g_slots[h.slot].kind == kFileKindLocal ? r->fixed_drive : 0;
}

uint32_t OpenFileKind(OpenFileHandle h) {
  Slot* s = SlotOf(h);
  return s ? s->kind : 0;
}

plat::HANDLE FileLayerCreateFile(const char* name, plat::DWORD access, plat::DWORD share, plat::DWORD disposition,
                                 plat::DWORD flags) {
  return g_create_file(name, access, share, nullptr, disposition, flags, 0);
}

void FileLayerSetCreateFileForTest(FileLayerCreateFileFn fn) { g_create_file = fn ? fn : plat::CreateFileA; }

// ---- other runtimes ------------------------------------------------------------------------------------

namespace {

FileInUseAnswerFn g_in_use_answer = nullptr;

// Answers 2, not open here, to questions of another kind and while no answer function is set.
uint32_t AnswerOtherRuntime(uint32_t kind, const std::string& path) {
  if (kind != plat::session::kQuestionFileInUse || !g_in_use_answer) return 2;
  return static_cast<uint32_t>(g_in_use_answer(path.c_str()));
}

}  // namespace

bool FileLayerAnswerOtherRuntimes(FileInUseAnswerFn answer) {
  // Set before listening starts, so that the first question already finds it;
  // FileLayerStopAnswering undoes the two steps in reverse order.
  g_in_use_answer = answer;
  return plat::session::Listen(AnswerOtherRuntime);
}

void FileLayerStopAnswering() {
  plat::session::StopListening();
  g_in_use_answer = nullptr;
}

int32_t FileInUseByOtherRuntime(FileSpec* spec, int32_t wantWrite) {
  if (!spec || FileSpecIsInternet(spec)) return 0;
  if (!FileSpecNameIsValid(spec)) return FileSetLastError(static_cast<int32_t>(kFileErrInvalidName));
  char path[kPathBufferSize] = {};
  // The full path is used when no absolute one can be made.
  if (FileSpecGetAbsolutePath(spec, path, sizeof path) != 0) FileSpecGetFullPath(spec, path, sizeof path);
  for (int pid : plat::session::Peers()) {
    uint32_t answer = 2;
    // A runtime that does not answer in time is taken as not holding the file.
    if (!plat::session::Ask(pid, plat::session::kQuestionFileInUse, path, kOtherRuntimeTimeoutMs, &answer)) continue;
    uint32_t low = answer & 0xFFFF;
    // Only the low 16 bits hold the answer. A runtime holding the file read-only (0) stops a
    // writer but not a reader; one holding it for writing (1) stops both.
    if (low == 1 || (low == 0 && wantWrite)) return plat::ERROR_SHARING_VIOLATION;
  }
  return 0;
}
