// The tagged 16-byte Value of the expression language: strings in five storage kinds, numbers, symbols,
// variable references and references to shared objects; construction, release, copying, conversion,
// equality, ordering and truth.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/byteio.h"
#include "base/mem32_w.h"

// The byte positions are a stored format (values are kept raw in lists, saved variables and the stored
// form of objects): byte 0 reserved, byte 1 the type, bytes 2-15 the contents. Fields are read and
// written little-endian through the accessors below.
struct Value {
  uint8_t b[16];
};
static_assert(sizeof(Value) == 16);

enum ValueTypeCode : uint8_t {
  kValueString = 0,
  kValueInteger = 1,
  kValueReal = 2,
  kValueVarRef = 3,
  kValueSymbol = 4,
  kValueRect = 5,
  kValuePoint = 6,
  kValueList = 7,
  kValuePropList = 8,
  kValueEvent = 9,
};
// Conversion targets beyond the types.
constexpr int kTargetNumber = 16;
constexpr int kTargetAny = 18;

enum TextStorageKind : uint8_t {
  kTextInline = 0,       // bytes 8-15: at most 7 characters and the NUL
  kTextBlock = 1,        // bytes 8-11: MemHandle owned by the value
  kTextFileRecord = 2,   // bytes 8-9 record number, 10-11 record-file slot
  kTextUserRecord = 3,   // bytes 8-9 record number of the user records file
  kTextBorrowed = 4,     // bytes 8-15: host address of a text owned elsewhere; never stored
};

// Longest text kept inside the value.
constexpr int kInlineTextMax = 7;

inline uint16_t ValueU16(const Value* v, int at) { return LoadU16LE(v->b + at); }
inline uint32_t ValueU32(const Value* v, int at) { return LoadU32LE(v->b + at); }
inline void ValuePutU16(Value* v, int at, uint16_t x) { StoreU16LE(v->b + at, x); }
inline void ValuePutU32(Value* v, int at, uint32_t x) { StoreU32LE(v->b + at, x); }

inline int ValueType(const Value* v) { return v->b[1]; }
inline bool IsObjectType(int type) { return type >= kValueRect && type <= kValueEvent; }
inline bool IsObjectValue(const Value* v) { return IsObjectType(v->b[1]); }
inline int32_t ValueInteger(const Value* v) { return static_cast<int32_t>(ValueU32(v, 2)); }
inline double ValueReal(const Value* v) { return LoadDoubleLE(v->b + 2); }
// Bytes 2-5: the variable id, symbol id or object reference id.
inline uint32_t ValueRefId(const Value* v) { return ValueU32(v, 2); }
inline int ValueTextKind(const Value* v) { return v->b[2]; }
// Length of the text plus one, as recorded.
inline uint32_t ValueTextLength(const Value* v) { return ValueU32(v, 4); }
inline MemHandle ValueTextHandle(const Value* v) { return ValueU32(v, 8); }

// The empty string (sixteen zero bytes).
inline int ClearValue(Value* v) {
  std::memset(v, 0, sizeof *v);
  return 0;
}
int IsValueEmpty(const Value* v);
inline bool IsAllZeroValue(const Value* v) {
  uint64_t words[2];
  std::memcpy(words, v->b, sizeof words);
  return (words[0] | words[1]) == 0;
}
// Written as one 16-byte store where the byte order allows: the loop's counters and arithmetic read
// the value back at once, and a read over several narrow stores waits for them to retire.
[[gnu::always_inline]] inline void SetValueInteger(int32_t number, Value* v) {
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t low = uint64_t{kValueInteger} << 8 | uint64_t{static_cast<uint32_t>(number)} << 16;
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v->b), _mm_cvtsi64_si128(static_cast<long long>(low)));
#else
    const uint64_t words[2] = {low, 0};
    std::memcpy(v->b, words, sizeof words);
#endif
  } else {
    v->b[0] = 0;
    v->b[1] = kValueInteger;
    ValuePutU32(v, 2, static_cast<uint32_t>(number));
    std::memset(v->b + 6, 0, 10);
  }
}
void SetValueReal(double number, Value* v);
void SetValueSymbol(uint32_t symbol, Value* v);
uint32_t SetValueRef(int type, uint32_t id, Value* v);
// 1, or 0 when no block could be made (the value then holds the first 7 bytes inline).
int SetValueText(Value* v, const char* text);
// Takes the block over (freeing it when the text fits inline); a null block gives the empty string.
void AdoptValueText(Value* v, MemHandle block);
// A string whose characters stay with their owner (kind 4), in a record of an open piece or library
// (kind 2) or of the user records file (kind 3).
void SetValueBorrowedText(Value* v, const char* text);
void SetValueRecordText(Value* v, uint32_t record_id);
void SetValueUserRecordText(Value* v, uint16_t record_number);

// Whether the value owns storage of its own: a string block or a reference to an object.
inline bool ValueOwnsStorage(const Value* v) {
  return (ValueType(v) == kValueString && ValueTextKind(v) == kTextBlock) || IsObjectType(ValueType(v));
}
void FreeOwnedValue(Value* v);
inline void FreeValue(Value* v) {
  // Most values (numbers, short texts, references to variables) own nothing: no call for those.
  if (ValueOwnsStorage(v)) FreeOwnedValue(v);
}
// 0; 8 when a string cannot be copied; 8010 for a dead object reference (the bytes are copied).
int CopyValueSlow(Value* dst, const Value* src);
inline int CopyValue(Value* dst, const Value* src) {
  const int type = ValueType(src);
  if (type == kValueString || IsObjectType(type)) return CopyValueSlow(dst, src);
  *dst = *src;
  return 0;
}

// The characters of a string value; every lock is paired with one unlock on the same value.
const char* LockValueText(const Value* v);
void UnlockValueText(const Value* v);

void ConvertValue(Value* v, int target);
void ConvertValueEx(Value* v, int target, int use_default_format, uint32_t format_flags);
void ConvertObjectValue(Value* v, int target, int use_default_format, uint32_t format_flags);
void NumberValueToText(const Value* number, Value* out, int use_default_format, uint32_t format_flags);
// Room for the decimal text of any int32_t with its sign and NUL.
constexpr int kIntegerTextSize = 12;
// The plain decimal text of an integer (the form the number formatter gives an integer under the flags
// IntegerFormatIsPlain accepts); gives the length without the NUL.
int IntegerText(int32_t number, char* out);
// Whether the number formatter writes an integer under these flags as its plain decimal text: no
// grouping, no padding, and no decimals that would be kept.
bool IntegerFormatIsPlain(uint32_t format_flags);

int ValuesEqual(const Value* a, const Value* b);
int CompareStringValues(const Value* a, const Value* b);
int CompareValues(const Value* a, const Value* b);
int ValueToBoolean(Value* v);
int IsTruthWord(const char* text, int which);

uint8_t GetListTextSeparator();
uint8_t SetListTextSeparator(uint8_t separator);

// The icon on whose behalf an expression runs.
int SetEvalIcon(uint32_t node);
uint32_t GetEvalIcon();

// Takes a value read from a file. Addresses and handles in stored bytes mean nothing in this run:
// block and borrowed strings read as empty, an inline text is cut at its eighth byte, and object
// values read as empty unless a restore is under way (restore_context set) to map their ids.
void ReadStoredValue(Value* out, const uint8_t* stored, int restore_context);
