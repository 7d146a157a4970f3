/*
 * Reads, edits and walks tagged property blocks held in movable memory. The readers go through
 * PropFind and ScanBlock, which check each entry against the block's size before using it;
 * PropEnumerate makes the same checks in its own loop. The setters and PropDelete all end in
 * PropSet, which scans under a lock, releases it, resizes and then locks again to move bytes.
 * Pointers into a block therefore hold only while it stays locked and unedited.
 */
#include "base/mgroup.h"

#include <cstring>

#include "base/byteio.h"

namespace {

constexpr uint32_t Even(uint32_t n) { return (n + 1) & ~1u; }

enum class Walk { kFound, kAbsent, kMalformed };

struct Scan {
  Walk result = Walk::kMalformed;
  uint32_t entry = 0;   // offset of the found entry
  uint32_t length = 0;  // its data length
  uint32_t used = 0;    // bytes up to and including the terminator (when the walk reached it)
};

// Walks the entries of a block of size bytes looking for tag (0 finds nothing and walks to the end).
// With to_end the walk goes on past the entry to the terminator so that used is known.
Scan ScanBlock(const uint8_t* p, uint32_t size, uint16_t tag, bool to_end) {
  Scan s;
  bool found = false;
  uint32_t off = 0;
  if (!p) return s;
  // Padding can carry off one past the end: a 5-byte value that fills a 9-byte block gives off =
  // 10. Testing off <= size first keeps the unsigned subtraction from wrapping.
  while (off <= size && size - off >= 2) {
    uint16_t t = LoadU16LE(p + off);
    // The terminator is tested before the tag, so tag 0 never matches an entry.
    if (t == 0) {
      s.used = off + 2;
      s.result = found ? Walk::kFound : Walk::kAbsent;
      return s;
    }
    if (size - off < 4) break;
    uint32_t len = LoadU16LE(p + off + 2);
    if (size - off - 4 < len) break;
    // Of duplicate tags the first one counts. With to_end a fault further on still makes the
    // result kMalformed, which is how PropSet refuses a block that PropFind can partly read.
    if (t == tag && !found) {
      found = true;
      s.entry = off;
      s.length = len;
      if (!to_end) {
        s.result = Walk::kFound;
        return s;
      }
    }
    off += 4 + Even(len);
  }
  // No terminator inside the block (an entry found before the fault was given back above).
  return s;
}

const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }

uint32_t BlockSize(MemHandle h) {
  int32_t n = MemSize(h);
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// Resizes the (unlocked) block; the handle of a movable block stays the same.
bool Resize(PropBlock* h, uint32_t size) {
  // *h changes only on success, so after a failure the caller still holds the old block.
  MemHandle r = MemReAllocHandle(*h, static_cast<int32_t>(size), kMemMovable);
  if (!r) return false;
  *h = r;
  return true;
}

}  // namespace

// The two zero bytes are the terminator of an empty list.
PropBlock PropBlockNew() { return MemAlloc(2, kMemMovableZero); }

uint32_t PropBlockEmptySize() { return 2; }

uint32_t PropBlockUsedSize(const void* block, uint32_t size) {
  Scan s = ScanBlock(Bytes(block), size, 0, true);
  return s.result == Walk::kMalformed ? 0 : s.used;
}

int PropBlockIsEmpty(PropBlock h) {
  MemLockGuard lock(h);
  // A lone terminator uses 2 bytes. A malformed block has used size 0 and so counts as empty too.
  return PropBlockUsedSize(lock.get(), BlockSize(h)) < 3;
}

const uint8_t* PropFind(const void* block, uint32_t size, uint16_t tag) {
  if (tag == 0) return nullptr;
  Scan s = ScanBlock(Bytes(block), size, tag, false);
  return s.result == Walk::kFound ? Bytes(block) + s.entry : nullptr;
}

uint32_t PropGetLength(const void* block, uint32_t size, uint16_t tag) {
  const uint8_t* e = PropFind(block, size, tag);
  return e ? LoadU16LE(e + 2) : 0;
}

// Copies the whole value or none of it, and zeroes the rest of the buffer. With an 8-byte buffer,
// 5 bytes of data give 5 and three zeros; 10 bytes give 0 and eight zeros, the same answer as an
// absent tag.
uint32_t PropGetData(const void* block, uint32_t size, uint16_t tag, void* buffer, uint32_t buffer_size) {
  const uint8_t* e = PropFind(block, size, tag);
  uint32_t copied = 0;
  if (e && LoadU16LE(e + 2) <= buffer_size) {
    copied = LoadU16LE(e + 2);
    std::memcpy(buffer, e + 4, copied);
  }
  if (buffer_size > copied) std::memset(static_cast<uint8_t*>(buffer) + copied, 0, buffer_size - copied);
  return copied;
}

// Unlike PropGetData this cuts a long value to fit. The last byte copied is overwritten with the
// NUL, so "hello" stored with its NUL comes back as "hel" and 3 from a 4-byte buffer.
uint32_t PropGetString(const void* block, uint32_t size, uint16_t tag, char* buffer, uint32_t buffer_size) {
  if (buffer_size < 1) return 0;
  const uint8_t* e = PropFind(block, size, tag);
  uint32_t n = e ? LoadU16LE(e + 2) : 0;
  if (n > buffer_size) n = buffer_size;
  if (n == 0) {
    buffer[0] = 0;
    return 0;
  }
  std::memcpy(buffer, e + 4, n);
  buffer[n - 1] = 0;
  return static_cast<uint32_t>(std::strlen(buffer));
}

MemHandle PropCopyData(const void* block, uint32_t size, uint16_t tag) {
  const uint8_t* e = PropFind(block, size, tag);
  if (!e) return 0;
  MemHandle copy = MemNewCopy(e + 4, LoadU16LE(e + 2));
  return copy ? copy : kPropNoMemory;
}

MemHandle PropGetHandle(PropBlock h, uint16_t tag) {
  MemLockGuard lock(h);
  return PropCopyData(lock.get(), BlockSize(h), tag);
}

// On success the block stays locked until PropUnlockData gets the returned pointer. An entry of
// length 0 gives a pointer and length 0, so test the pointer for absence.
uint8_t* PropLockData(PropBlock h, uint16_t tag, uint32_t* out_length) {
  if (out_length) *out_length = 0;
  if (!h) return nullptr;
  auto* p = static_cast<uint8_t*>(MemLock(h));
  const uint8_t* e = PropFind(p, p ? BlockSize(h) : 0, tag);
  if (!e) {
    if (p) MemUnlock(h);
    return nullptr;
  }
  if (out_length) *out_length = LoadU16LE(e + 2);
  return p + (e - p) + 4;
}

// Null data means PropLockData failed and holds no lock, so there is nothing to undo.
void PropUnlockData(PropBlock h, void* data) {
  if (data) MemUnlock(h);
}

// The flags of all callbacks are ORed together, including that of the one that stops the walk.
// Damage ends the walk with 0, just as the terminator does.
uint16_t PropEnumerate(void* block, uint32_t size, PropEnumCallback callback, void* context,
                       uint32_t* out_changed) {
  if (out_changed) *out_changed = 0;
  auto* p = static_cast<uint8_t*>(block);
  if (!p || !callback) return 0;
  uint32_t off = 0;
  while (off <= size && size - off >= 4) {
    uint16_t tag = LoadU16LE(p + off);
    if (tag == 0) break;
    uint32_t len = LoadU16LE(p + off + 2);
    if (size - off - 4 < len) break;
    uint32_t changed = 0;
    int go_on = callback(tag, p + off + 4, len, context, &changed);
    if (out_changed) *out_changed |= changed;
    if (!go_on) return tag;
    off += 4 + Even(len);
  }
  return 0;
}

// The block is locked while the callbacks run, so they must not resize it through PropSet.
uint16_t PropEnumerateH(PropBlock h, PropEnumCallback callback, void* context, uint32_t* out_changed) {
  MemLockGuard lock(h);
  return PropEnumerate(lock.get(), lock.get() ? BlockSize(h) : 0, callback, context, out_changed);
}

// Length 0 deletes the tag, and deleting an absent one succeeds. data must not point into the
// block itself, because the bytes there are moved before it is copied.
int PropSet(PropBlock* h, uint16_t tag, const void* data, uint32_t length, int large) {
  if (!h || !*h || tag == 0 || length > kPropMaxLength) return 0;
  Scan s;
  {
    MemLockGuard lock(*h);
    s = ScanBlock(lock.as<uint8_t>(), lock.get() ? BlockSize(*h) : 0, tag, true);
  }
  if (s.result == Walk::kMalformed) return 0;
  if (s.result == Walk::kAbsent) {
    if (length == 0) return 1;
    // A 5-byte value added to an empty block needs 2 + 4 + 6 = 12 bytes. The entry starts at 0,
    // over the old terminator, its pad byte is at 9 and the new terminator at 10.
    uint32_t grown = s.used + 4 + Even(length);
    if (!large && grown >= kPropBlockLimit) return 0;
    if (!Resize(h, grown)) return 0;
    MemLockGuard lock(*h);
    uint8_t* p = lock.as<uint8_t>();
    uint8_t* e = p + s.used - 2;
    StoreU16LE(e, tag);
    StoreU16LE(e + 2, static_cast<uint16_t>(length));
    if (data)
      std::memcpy(e + 4, data, length);
    else
      std::memset(e + 4, 0, length);
    if (length & 1) e[4 + length] = 0;
    StoreU16LE(p + grown - 2, 0);
    return 1;
  }

  // Going from 5 to 9 bytes gives d = 10 - 6 = 4. Deleting the 5-byte entry gives d = -6 - 4 =
  // -10, which moves the tail down onto the entry's own start.
  uint32_t old_even = Even(s.length), new_even = Even(length);
  // A deleted entry takes its header with it.
  int64_t d = int64_t{new_even} - old_even - (length == 0 ? 4 : 0);
  uint32_t tail = s.entry + 4 + old_even;  // first byte after the old entry
  // Growth must come before the move so that the tail has room; shrinking waits until after it, or
  // the tail would be cut off.
  if (d > 0) {
    if (!large && s.used + d >= kPropBlockLimit) return 0;
    if (!Resize(h, static_cast<uint32_t>(s.used + d))) return 0;
  }
  {
    MemLockGuard lock(*h);
    uint8_t* p = lock.as<uint8_t>();
    if (d != 0) std::memmove(p + tail + d, p + tail, s.used - tail);
    if (length > 0) {
      uint8_t* e = p + s.entry;
      StoreU16LE(e + 2, static_cast<uint16_t>(length));
      if (data) std::memcpy(e + 4, data, length);
      else if (length > s.length) std::memset(e + 4 + s.length, 0, length - s.length);
      if (length & 1) e[4 + length] = 0;
    }
  }
  // A failed shrink leaves a larger block with the same contents, which is harmless.
  if (d < 0) Resize(h, static_cast<uint32_t>(s.used + d));
  return 1;
}

// The handle is a local copy, so this form relies on Resize keeping the handle of a movable block.
int PropSetH(PropBlock h, uint16_t tag, const void* data, uint32_t length) {
  return PropSet(&h, tag, data, length, 0);
}

namespace {

// No source, or length 0, deletes the tag.
int SetFromHandle(PropBlock* h, uint16_t tag, MemHandle source, uint32_t length, int large) {
  if (!source) return PropSet(h, tag, nullptr, 0, large);
  // Never read past the source block.
  if (MemIsDiscarded(source) || length > BlockSize(source)) return 0;
  MemLockGuard lock(source);
  if (!lock.get()) return 0;
  return PropSet(h, tag, lock.get(), length, large);
}

// The stored length counts the NUL: "abc" takes 4 bytes. Null or "" deletes the tag, which
// PropGetString reads back as "".
int SetString(PropBlock* h, uint16_t tag, const char* string, int large) {
  uint32_t n = string && *string ? static_cast<uint32_t>(std::strlen(string)) + 1 : 0;
  return PropSet(h, tag, string, n, large);
}

}  // namespace

int PropSetFromHandle(PropBlock h, uint16_t tag, MemHandle source, uint32_t length) {
  return SetFromHandle(&h, tag, source, length, 0);
}
int PropSetFromHandleRef(PropBlock* h, uint16_t tag, MemHandle source, uint32_t length) {
  return SetFromHandle(h, tag, source, length, 1);
}
int PropSetString(PropBlock h, uint16_t tag, const char* string) { return SetString(&h, tag, string, 0); }
int PropSetStringRef(PropBlock* h, uint16_t tag, const char* string) { return SetString(h, tag, string, 1); }

int PropDelete(PropBlock h, uint16_t tag) { return PropSet(&h, tag, nullptr, 0, 0); }
