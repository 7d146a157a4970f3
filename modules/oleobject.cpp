// OLE objects kept in a piece, as stored-only objects (see oleobject.h).
#include "modules/oleobject.h"

#include <strings.h>

#include <cstring>

#include "base/byteio.h"
#include "base/mem32_w.h"
#include "base/swap.h"
#include "display/dib.h"
#include "platform/text.h"

namespace {

// The fields add up to 42 bytes and must match the offsets in ReadOleBlockHeader: bounds at 10,
// trigger at 18, picture offset at 26, storage size at 38.
constexpr uint8_t kHeaderDescriptor[] = {kSwU32, kSwU16, kSwU32, kSwTwoU32, kSwU16, kSwU16, kSwU16, kSwU16,
                                         kSwU32, kSwU32, kSwU32, kSwU32, kSwEnd};
// Three 4-byte fields, two 2-byte fields and six more 4-byte fields make the 40 bytes of
// kBitmapHeaderSize.
constexpr uint8_t kBitmapHeaderDescriptor[] = {kSwU32, kSwU32, kSwU32, kSwU16, kSwU16, kSwU32, kSwU32,
                                               kSwU32, kSwU32, kSwU32, kSwU32, kSwEnd};
constexpr uint32_t kBitmapHeaderSize = 40;

// A packed DIB the drawing can use: a header of at least 40 bytes with a sensible size and depth, one
// plane, and its colour table and bits inside the picture.
bool PictureUsable(const uint8_t* p, size_t size) {
  // Must come first, as the loads below read up to byte 16.
  if (size < kBitmapHeaderSize) return false;
  const uint32_t header = LoadU32LE(p);
  const int32_t width = LoadI32LE(p + 4), height = LoadI32LE(p + 8);
  const uint16_t planes = LoadU16LE(p + 12), bpp = LoadU16LE(p + 14);
  // A negative height is allowed, since it marks a top-down picture, but INT32_MIN has no positive
  // counterpart and could not be negated.
  if (header < kBitmapHeaderSize || header > size || width <= 0 || height == 0 || height == INT32_MIN ||
      planes != 1)
    return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  const uint8_t* bits = DibBitsPointer(p, size);
  if (!bits) return false;
  // Compares the bits needed with the bytes left after their start. For example, 10 by 10 pixels
  // at 24 bits take rows of 32 bytes, so 320 bytes must remain.
  return DibImageSize(p, size) <= static_cast<uint64_t>(p + size - bits);
}

}  // namespace

// Expects the block in little-endian order, so a stored record goes through SwapOleObjectRecord
// first. The output is written only when all checks have passed.
int32_t ReadOleBlockHeader(const uint8_t* block, size_t length, OleBlockHeader* out) {
  if (!block || length < kOleBlockHeaderSize) return 0;
  OleBlockHeader h;
  h.total = LoadU32LE(block);
  for (int i = 0; i < 4; ++i) h.bounds[i] = LoadI16LE(block + 10 + 2 * i);
  h.trigger = LoadU16LE(block + 18);
  h.triggerVerb = LoadU16LE(block + 20);
  h.keptWord = LoadU16LE(block + 22);
  h.iconic = LoadU16LE(block + 24);
  h.pictureOffset = LoadU32LE(block + 26);
  h.pictureSize = LoadU32LE(block + 30);
  h.storageOffset = LoadU32LE(block + 34);
  h.storageSize = LoadU32LE(block + 38);
  const uint64_t total = h.total;
  // The block may be shorter than the buffer. From here on the parts are checked against the
  // block's own total, not the buffer's length.
  if (total < kOleBlockHeaderSize || total > length) return 0;
  // The sums are made in 64 bits because a 32-bit one could wrap, letting a huge size look small
  // enough.
  if (h.storageOffset != kOleStorageOffset || uint64_t{h.storageOffset} + h.storageSize > total) return 0;
  // A size of 0 means there is no picture, and its offset is then not looked at.
  if (h.pictureSize) {
    if (h.pictureOffset < kOleBlockHeaderSize || uint64_t{h.pictureOffset} + h.pictureSize > total) return 0;
    if (!PictureUsable(block + h.pictureOffset, h.pictureSize)) return 0;
  }
  if (out) *out = h;
  return 1;
}

// Converts in place, to the order the code reads when direction is nonzero and back when it is 0.
// The header's numbers are usable only in readable order, so it is converted first on the way in
// and last on the way out.
int32_t SwapOleObjectRecord(uint8_t* block, size_t length, int32_t direction) {
  if (!block || length < kOleBlockHeaderSize) return 0;
  // Gives null when the picture is too small for a bitmap header or does not lie inside the block.
  // It relies on placeOf having already held the total against the buffer's length.
  auto pictureHeader = [&](const OleBlockHeader& h) -> uint8_t* {
    if (h.pictureSize < kBitmapHeaderSize || h.pictureOffset < kOleBlockHeaderSize ||
        uint64_t{h.pictureOffset} + h.pictureSize > h.total)
      return nullptr;
    return block + h.pictureOffset;
  };
  // The checks of the whole block run in this machine's order; the picture's own header is only converted
  // when its place lies inside the block.
  auto placeOf = [&](OleBlockHeader* h) {
    h->total = LoadU32LE(block);
    h->pictureOffset = LoadU32LE(block + 26);
    h->pictureSize = LoadU32LE(block + 30);
    return h->total >= kOleBlockHeaderSize && h->total <= length;
  };
  OleBlockHeader h;
  if (direction) {
    SwapByDescriptor(block, kHeaderDescriptor, block + kOleBlockHeaderSize);
    // A failure from here on leaves the block's header already converted; in the other direction
    // the checks come before any change.
    if (!placeOf(&h)) return 0;
    uint8_t* picture = pictureHeader(h);
    // A missing picture is fine, but one whose place is wrong fails the whole record.
    if (!picture) return h.pictureSize == 0 ? 1 : 0;
    SwapByDescriptor(picture, kBitmapHeaderDescriptor, picture + kBitmapHeaderSize);
    return 1;
  }
  if (!placeOf(&h)) return 0;
  uint8_t* picture = pictureHeader(h);
  if (h.pictureSize && !picture) return 0;
  if (picture) SwapByDescriptor(picture, kBitmapHeaderDescriptor, picture + kBitmapHeaderSize);
  SwapByDescriptor(block, kHeaderDescriptor, block + kOleBlockHeaderSize);
  return 1;
}

// ---- The stored-only object.

OleStoredObject::OleStoredObject(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)), created_(1) {}

int32_t OleStoredObject::Iconize(int32_t flag) {
  iconic_ = static_cast<uint32_t>(flag);
  return 1;
}

// Besides setting the defaults, this empties the stored bytes.
int32_t OleStoredObject::ResetSettings() {
  trigger = 0;
  triggerVerb = -1;
  keptWord = 1;
  iconic_ = 0;
  bytes_.clear();
  return 1;
}

// ---- The record.

int32_t OleObjectLoad(const uint8_t* block, size_t length, OleObjectRecord* record) {
  // Object and picture are dropped before the check, so a refused block leaves the record without
  // an object, which the other functions here treat as empty.
  record->object.reset();
  record->picture.clear();
  OleBlockHeader h;
  if (!ReadOleBlockHeader(block, length, &h)) return 0;
  auto object = std::make_unique<OleStoredObject>(
      std::vector<uint8_t>(block + h.storageOffset, block + h.storageOffset + h.storageSize));
  record->bounds = {h.bounds[0], h.bounds[1], h.bounds[2], h.bounds[3]};
  // The settings are held twice, in the object and in the record. Saving and OleTriggerFires read
  // the record's copy, so a change must reach both, as in OleObjectSetTrigger.
  object->trigger = h.trigger;
  object->triggerVerb = h.triggerVerb;
  object->keptWord = h.keptWord;
  object->Iconize(h.iconic);
  record->trigger = h.trigger;
  record->triggerVerb = h.triggerVerb;
  record->keptWord = static_cast<int16_t>(h.keptWord);
  record->iconic = static_cast<int16_t>(h.iconic);
  if (h.pictureSize) record->picture.assign(block + h.pictureOffset, block + h.pictureOffset + h.pictureSize);
  record->object = std::move(object);
  return 1;
}

std::vector<uint8_t> OleObjectSaveBlock(const OleObjectRecord& record) {
  if (!record.object) return {};
  const std::vector<uint8_t> storage = record.object->StorageBytes();
  // The new block is zero-filled, so bytes 4 to 9, which nothing below writes, are stored as 0.
  std::vector<uint8_t> block(kOleBlockHeaderSize + storage.size() + record.picture.size());
  uint8_t* p = block.data();
  StoreU32LE(p, static_cast<uint32_t>(block.size()));
  const int32_t bounds[4] = {record.bounds.left, record.bounds.top, record.bounds.right, record.bounds.bottom};
  // Bounds are stored in 16 bits, so only values from -32768 to 32767 survive a save and load.
  for (int i = 0; i < 4; ++i) StoreI16LE(p + 10 + 2 * i, static_cast<int16_t>(bounds[i]));
  StoreU16LE(p + 18, record.trigger);
  StoreU16LE(p + 20, record.triggerVerb);
  StoreU16LE(p + 22, static_cast<uint16_t>(record.keptWord));
  StoreU16LE(p + 24, static_cast<uint16_t>(record.iconic));
  // The picture follows the storage directly: with 100 bytes of storage it starts at
  // kOleStorageOffset + 100. The offset is written even without a picture, which the reader
  // ignores when the size is 0.
  StoreU32LE(p + 26, kOleStorageOffset + static_cast<uint32_t>(storage.size()));
  StoreU32LE(p + 30, static_cast<uint32_t>(record.picture.size()));
  StoreU32LE(p + 34, kOleStorageOffset);
  StoreU32LE(p + 38, static_cast<uint32_t>(storage.size()));
  if (!storage.empty()) std::memcpy(p + kOleStorageOffset, storage.data(), storage.size());
  if (!record.picture.empty())
    std::memcpy(p + kOleStorageOffset + storage.size(), record.picture.data(), record.picture.size());
  return block;
}

int32_t OleObjectFree(OleObjectRecord* record) {
  if (!record->object) return 0;
  record->object.reset();
  record->picture.clear();
  return 1;
}

void OleObjectDraw(const OleObjectRecord& record, plat::HDC dc) {
  if (!record.object || record.picture.empty()) return;
  // DrawDib takes a memory handle, so the picture is copied for the call and freed right after it.
  const MemHandle dib = MemNewCopy(record.picture.data(), static_cast<int32_t>(record.picture.size()));
  if (!dib) return;
  // The source is the bounds moved to the origin: bounds of 10, 20, 110, 70 give 0, 0, 100, 50.
  const plat::RECT source{0, 0, record.bounds.right - record.bounds.left, record.bounds.bottom - record.bounds.top};
  DrawDib(dc, dib, &source, &record.bounds, plat::SRCCOPY);
  MemFree(dib);
}

int32_t OleTriggerFires(const OleObjectRecord& record, int32_t doubleClick) {
  if (!record.object) return 0;
  // Trigger 1 fires on a single click and 2 on a double click; any other value does not fire.
  return (record.trigger == 1 && !doubleClick) || (record.trigger == 2 && doubleClick) ? 1 : 0;
}

// Removes menu shortcut marks in place: "&Open" becomes "Open" and "Edit(&E)" becomes "Edit".
void StripVerbText(char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  for (size_t i = 0; i < n;) {
    const auto c = static_cast<uint8_t>(text[i]);
    // A double-byte character is stepped over whole, so its second byte is not taken for a mark.
    if (plat::IsDBCSLeadByte(c) && i + 1 < n) {
      i += 2;
      continue;
    }
    size_t cut = 0;
    if (c == '&') {
      cut = 1;
    } else if (c == '(') {
      // Without a closing bracket the cut stays 0 and the '(' is kept.
      if (const char* close = std::strchr(text + i + 1, ')')) cut = static_cast<size_t>(close - (text + i)) + 1;
    }
    if (!cut) {
      ++i;
      continue;
    }
    // The extra 1 moves the terminator along. Because the next character is then skipped, "&&"
    // leaves a single '&'.
    std::memmove(text + i, text + i + cut, n - i - cut + 1);
    n -= cut;
    // The character moved into the place is passed over.
    if (i < n) i += plat::IsDBCSLeadByte(static_cast<uint8_t>(text[i])) && i + 1 < n ? 2 : 1;
  }
}

int32_t OleObjectVerbCount(const OleObjectRecord*) { return 0; }
// Reports success for any record with an object, though no verb is carried out.
int32_t OleObjectDoVerbByName(const OleObjectRecord* record, const char*) { return record && record->object ? 1 : 0; }
int32_t OleObjectIconize(OleObjectRecord* record, int32_t flag) {
  if (!record || !record->object) return 0;
  (void)flag;  // nothing is done while no server runs
  return 1;
}
int32_t OleObjectSetTrigger(OleObjectRecord* record, uint16_t trigger) {
  if (!record || !record->object) return 0;
  record->object->trigger = trigger;
  record->trigger = trigger;
  return 1;
}
int32_t OleObjectGetTrigger(const OleObjectRecord*) { return 0; }

int32_t IsOleRunning() { return 0; }
