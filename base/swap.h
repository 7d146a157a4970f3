// Byte-order conversion of stored records written on a machine of the other byte order.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/mem32_w.h"

// What the record manager hands to a conversion routine.
struct RecordBuffer {
  uint32_t number = 0;
  uint16_t type = 0;
  uint16_t type_version = 0;
  uint32_t stored_size = 0;
  uint32_t loaded_size = 0;
  uint16_t compression = 1;
  uint8_t byte_order = 1;
  MemHandle data = 0;
  uint16_t slot = 0;
};

constexpr uint16_t kRecordTypeUntyped = 65535;
constexpr uint16_t kRecordTypeNeverConverted = 65534;
constexpr uint16_t kKnownTypeVersion = 0x4001;

// Descriptor codes.
constexpr uint8_t kSwEnd = 0, kSwSkip = 1, kSwU16 = 2, kSwTwoU32 = 3, kSwU32 = 4, kSwDouble = 5, kSwBits16 = 16,
                  kSwBits32 = 32;

void SetSwapFlag(uint32_t flag);
uint32_t IsSwapOn();
// The conversion direction: 1 = bringing foreign data to this order, 0 = taking native data to the other order.
void SetSwapDirection(uint32_t direction);
uint32_t SwapDirection();

uint16_t ByteSwap16(uint16_t v);
uint32_t ByteSwap32(uint32_t v);
void SwapDouble(void* place);
void SwapU16InPlace(void* place);
void SwapU32InPlace(void* place);
void SwapU16Array(void* place, size_t count);
void SwapU32Array(void* place, size_t count);
// The block starts with its own byte length; the conversion stays within the block's size.
void SwapU16ArrayWithLength(MemHandle h, int length_is_foreign);
void SwapU32ArrayWithLength(MemHandle h, int length_is_foreign);

// Converts one record by the descriptor, unconditionally, and gives the place after it. A field that
// would pass end (when given) is left alone and the walk stops there.
uint8_t* SwapByDescriptor(uint8_t* place, const uint8_t* descriptor, const uint8_t* end = nullptr);
uint8_t* SwapRecordFields(uint8_t* place, const uint8_t* descriptor, const uint8_t* end = nullptr);
uint8_t* SwapRecordArray(uint8_t* place, const uint8_t* descriptor, size_t count, const uint8_t* end = nullptr);
// Bytes one pass of the descriptor covers.
size_t DescriptorSize(const uint8_t* descriptor);

using SwapItemCallback = void (*)(uint16_t tag, uint8_t* data, uint16_t length, uint32_t direction, void* user);
int SwapTaggedItems(uint8_t* place, uint32_t direction, SwapItemCallback callback, void* user, size_t size);
int SwapTaggedItemsByKind(uint8_t* place, size_t size, int kind, uint32_t direction);
// A 16-byte stored value, converted by its layout byte; length is the item's length.
void SwapStoredValue(uint8_t* value, size_t length);

int SwapRecordByType(RecordBuffer* record, uint32_t direction);
uint16_t RecordTypeVersion(uint16_t type);

// The piece loader's current file word, read by the converters of item kinds 16 to 18.
void SetSwapCurrentFileWord(uint16_t word);
uint16_t SwapCurrentFileWord();

// Subsystems that own record types (text styles 25, font mapping 40, pictures 52, node groups 37 and
// the node records 1, 3, 4) and item kinds 16 to 18 register their converters here.
using SwapRoutine = int (*)(RecordBuffer* record, uint32_t direction);
void RegisterSwapRoutine(uint16_t type, SwapRoutine routine);
SwapRoutine GetSwapRoutine(uint16_t type);
// Kinds 16 and 18: (tag, data, length, file word, direction); kind 17: (tag, data) with length for bounds.
using SwapItemConverter = void (*)(uint16_t tag, uint8_t* data, uint16_t length, uint16_t file_word,
                                   uint32_t direction);
void RegisterItemConverter(int kind, SwapItemConverter converter);
// The node count of a world, which the routines of types 3 and 4 need; filled in by the node store.
using SwapNodeCountFn = uint32_t (*)(uint16_t slot);
void RegisterSwapNodeCount(SwapNodeCountFn fn);
