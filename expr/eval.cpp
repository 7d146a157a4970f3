/*
 * Sets, copies, converts and compares the 16-byte values that expressions work on. Byte 1 holds
 * the type; numbers and ids start at byte 2, while a text has its kind in byte 2, its length with
 * the NUL at byte 4 and its content or reference from byte 8. Code that needs characters goes
 * through LockValueText and UnlockValueText, which hide where the text lives. Conversions build
 * their result in a scratch value, free the old one and then overwrite it. The plain setters free
 * nothing, so a value that owns a block or an object must be freed before it is set again.
 */
#include "expr/eval.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/services.h"
#include "base/fmtnum_w.h"
#include "expr/evlinks.h"
#include "expr/evlist.h"
#include "expr/listutil.h"
#include "base/str.h"
#include "base/str_w.h"
#include "platform/text.h"

namespace {

// Handed to ObjectToText whenever an object is converted to text; it is shared by all conversions.
uint8_t g_list_separator = 0;
uint32_t g_eval_icon = 0;
// What LockValueText falls back on, so that its callers can read the result without a null test.
const char kEmptyText[1] = {0};

void Status(uint16_t status) { g_expr_links.set_interpreter_status(status); }

// File number in the high half, record number in the low half: file 3, record 7 gives 0x00030007.
uint32_t UserRecordId(uint16_t number) {
  return (static_cast<uint32_t>(Engine().UserRecordsFile) << 16) | number;
}

// The reverse of SetValueRecordText: bytes 8 and 9 hold the low half of the id, bytes 10 and 11
// the high half.
uint32_t FileRecordId(const Value* v) {
  return (static_cast<uint32_t>(ValueU16(v, 10)) << 16) | ValueU16(v, 8);
}

// A record's text, which came from a file: without a NUL inside the block it reads as empty (the lock
// is kept all the same, so that the unlock stays paired).
const char* LockRecordText(MemHandle h) {
  if (!h) return nullptr;
  const char* p = static_cast<const char*>(MemLock(h));
  if (!p) return nullptr;
  const int32_t size = MemSize(h);
  // The search for the NUL stops at the block's size, so that later string calls cannot run past
  // its end.
  if (size <= 0 || !std::memchr(p, 0, static_cast<size_t>(size))) return nullptr;
  return p;
}

}  // namespace

// Looks at inline text only. An empty text in a record or at a borrowed address is not recognized,
// as that would need a lock.
int IsValueEmpty(const Value* v) {
  return ValueType(v) == kValueString && ValueTextKind(v) == kTextInline && v->b[8] == 0 ? 1 : 0;
}

void SetValueReal(double number, Value* v) {
  v->b[0] = 0;
  v->b[1] = kValueReal;
  // The number starts at byte 2, where a double is not aligned, so it is stored through a helper
  // and not through a double pointer.
  StoreDoubleLE(v->b + 2, number);
  std::memset(v->b + 10, 0, 6);
}

void SetValueSymbol(uint32_t symbol, Value* v) {
  v->b[0] = 0;
  v->b[1] = kValueSymbol;
  ValuePutU32(v, 2, symbol);
  std::memset(v->b + 6, 0, 10);
}

uint32_t SetValueRef(int type, uint32_t id, Value* v) {
  ClearValue(v);
  v->b[1] = static_cast<uint8_t>(type);
  ValuePutU32(v, 2, id);
  return id;
}

namespace {
// length must not exceed kInlineTextMax, and text must not lie inside v, which is cleared first.
// The closing NUL is a zero left by ClearValue; "abc" gets the length word 4.
void SetInline(Value* v, const char* text, size_t length) {
  ClearValue(v);
  std::memcpy(v->b + 8, text, length);
  ValuePutU32(v, 4, static_cast<uint32_t>(length + 1));
}
}  // namespace

// text must not point into v, because v is cleared before the text is copied.
int SetValueText(Value* v, const char* text) {
  const size_t length = std::strlen(text);
  if (length <= static_cast<size_t>(kInlineTextMax)) {
    SetInline(v, text, length);
    return 1;
  }
  ClearValue(v);
  MemHandle h = length < 0x7FFFFFFF ? MemNewCopy(text, static_cast<int32_t>(length + 1)) : 0;
  if (!h) {
    // Without memory the value still becomes a valid inline text of the first seven characters and
    // a NUL, and the 0 returned tells the caller it was cut.
    ValuePutU32(v, 4, 8);
    StrCopyN(reinterpret_cast<char*>(v->b + 8), text, 8);
    return 0;
  }
  v->b[2] = kTextBlock;
  ValuePutU32(v, 4, static_cast<uint32_t>(length + 1));
  ValuePutU32(v, 8, h);
  return 1;
}

// Takes over the block on every path: it is either stored in v or freed here, so the caller must
// not use it again.
void AdoptValueText(Value* v, MemHandle block) {
  ClearValue(v);
  if (!block) return;
  auto* p = static_cast<char*>(MemLock(block));
  const int32_t size = MemSize(block);
  if (!p || size <= 0) {
    if (p) MemUnlock(block);
    MemFree(block);
    return;
  }
  const void* nul = std::memchr(p, 0, static_cast<size_t>(size));
  if (!nul) p[size - 1] = 0;  // a handler's text without its NUL is cut at the block's end
  const size_t length = std::strlen(p);
  // Short text moves into the value and its block is freed at once, so no block is kept for a text
  // that fits inline.
  if (length <= static_cast<size_t>(kInlineTextMax)) {
    SetInline(v, p, length);
    MemUnlock(block);
    MemFree(block);
    return;
  }
  MemUnlock(block);
  v->b[2] = kTextBlock;
  ValuePutU32(v, 4, static_cast<uint32_t>(length + 1));
  ValuePutU32(v, 8, block);
}

// Keeps the address only, so the text must outlive the value. Freeing the value leaves the text
// alone, and CopyValueSlow turns it into a text of its own.
void SetValueBorrowedText(Value* v, const char* text) {
  ClearValue(v);
  v->b[2] = kTextBorrowed;
  ValuePutU32(v, 4, static_cast<uint32_t>(std::strlen(text) + 1));
  const auto address = reinterpret_cast<uintptr_t>(text);
  // Written low byte first over all eight bytes, whatever the pointer size; LockValueText puts it
  // together in the same order.
  for (int i = 0; i < 8; ++i) v->b[8 + i] = static_cast<uint8_t>(static_cast<uint64_t>(address) >> (8 * i));
}

// Stores just the id. The text is fetched from the record each time the value is locked.
void SetValueRecordText(Value* v, uint32_t record_id) {
  ClearValue(v);
  v->b[2] = kTextFileRecord;
  ValuePutU16(v, 8, static_cast<uint16_t>(record_id));
  ValuePutU16(v, 10, static_cast<uint16_t>(record_id >> 16));
}

void SetValueUserRecordText(Value* v, uint16_t record_number) {
  ClearValue(v);
  v->b[2] = kTextUserRecord;
  // The file is not stored: the unlock takes it from Engine().UserRecordsFile at that time.
  ValuePutU16(v, 8, record_number);
}

void FreeOwnedValue(Value* v) {
  const int type = ValueType(v);
  if (type == kValueString) {
    // Inline, record and borrowed texts own nothing. The handle is zeroed after the free, so
    // freeing the same value twice does not free the block twice.
    if (ValueTextKind(v) == kTextBlock && ValueTextHandle(v)) {
      MemFree(ValueTextHandle(v));
      ValuePutU32(v, 8, 0);
    }
  } else if (IsObjectType(type)) {
    ReleaseValue(v);
  }
}

// Overwrites dst without freeing it. A string of any kind becomes inline text or a block of its
// own, so the copy no longer depends on a record or a borrowed address. When memory is short dst
// holds the cut text and the error is returned.
int CopyValueSlow(Value* dst, const Value* src) {
  const int type = ValueType(src);
  if (type == kValueString) {
    const char* text = LockValueText(src);
    Value copy;
    const int ok = SetValueText(&copy, text);
    UnlockValueText(src);
    *dst = copy;
    return ok ? 0 : kErrNoMemory;
  }
  *dst = *src;
  // The bytes are copied first and the reference is counted after. For a dead object dst still
  // holds the copied reference, but the error says that it was not counted.
  if (IsObjectType(type) && AddRefValue(src) < 0) return kErrDeadCopy;
  return 0;
}

// Must be paired with UnlockValueText on the same, unchanged value, since the unlock works out
// what to release from the value's kind and id. An inline text is returned as a pointer into v and
// goes when v changes.
const char* LockValueText(const Value* v) {
  const char* text = nullptr;
  switch (ValueTextKind(v)) {
    case kTextInline: return reinterpret_cast<const char*>(v->b + 8);
    case kTextBlock:
      if (ValueTextHandle(v)) text = static_cast<const char*>(MemLock(ValueTextHandle(v)));
      break;
    case kTextFileRecord: text = LockRecordText(g_expr_links.get_record(FileRecordId(v))); break;
    case kTextUserRecord: text = LockRecordText(Engine().LoadUserRecord(ValueU16(v, 8))); break;
    case kTextBorrowed: {
      uint64_t address = 0;
      for (int i = 7; i >= 0; --i) address = (address << 8) | v->b[8 + i];
      text = reinterpret_cast<const char*>(static_cast<uintptr_t>(address));
      break;
    }
    default: break;
  }
  return text ? text : kEmptyText;
}

void UnlockValueText(const Value* v) {
  switch (ValueTextKind(v)) {
    case kTextBlock:
      if (ValueTextHandle(v)) MemUnlock(ValueTextHandle(v));
      break;
    case kTextFileRecord:
    case kTextUserRecord: {
      const uint32_t id = ValueTextKind(v) == kTextFileRecord ? FileRecordId(v) : UserRecordId(ValueU16(v, 8));
      // Asks for the handle of the loaded record, where the lock asked for the record itself. The
      // lock comes off before the record is released.
      if (MemHandle h = g_expr_links.loaded_record_handle(id)) MemUnlock(h);
      g_expr_links.release_record(id);
      break;
    }
    default: break;
  }
}

// ---------------------------------------------------------------------------------------------------
// Conversions

namespace {

// String-table entries of the words that read as true and as false.
constexpr int32_t kTruthWords = 53;
constexpr int32_t kFalseWords = 54;

// atol on a normalized number text: optional sign, then digits up to the first other character,
// accumulated modulo 2^32.
int32_t ReadInteger(const char* text) {
  bool negative = false;
  // Takes one sign and moves past it in the same step.
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  // Unsigned, so that a long number wraps instead of overflowing: 4294967297 gives 1.
  uint32_t n = 0;
  while (*text >= '0' && *text <= '9') n = n * 10 + static_cast<uint32_t>(*text++ - '0');
  return static_cast<int32_t>(negative ? 0u - n : n);
}

// The low 32 bits of a real truncated toward zero to 64 bits (a real outside that range has none).
int32_t TruncateReal(double x) {
  // Written as a negated "less than" so that NaN, which fails every comparison, also gives 0.
  if (!(std::fabs(x) < 9223372036854775808.0)) return 0;
  // Goes through 64 bits because a direct cast of a real too large for 32 bits is undefined:
  // 4294967298.5 gives 2, and -1.9 gives -1.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(x))));
}

bool IsRealText(const char* text) {
  // Ten characters may already exceed 32 bits, so such a text counts as real even when it would
  // fit, as 1234567890 does. Shorter texts need a decimal character: "12" is an integer, "1.5" a
  // real.
  if (std::strlen(text) >= 10) return true;
  return StrFindAnyChar(text, LocaleDecimalChars) != nullptr;
}

// A symbol as its text: "#" and the name.
void SymbolToText(const Value* v, Value* out) {
  char buffer[132];
  buffer[0] = '#';
  // The name goes in after the "#", so the room passed is one byte less than the buffer.
  g_expr_links.symbol_name(ValueRefId(v), buffer + 1, sizeof buffer - 1);
  if (!SetValueText(out, buffer)) Status(11);
}

void TextToNumber(const char* text, int target, Value* out) {
  if (target == kValueInteger) {
    // The words are tried before the number is read, because the normalizing below drops letters
    // and would leave a true word as 0. Real targets skip this step.
    if (IsTruthWord(text, 1)) return SetValueInteger(1, out);
    if (IsTruthWord(text, 0)) return SetValueInteger(0, out);
  }
  char normal[50];
  NormalizeNumberText(normal, sizeof normal, text);
  if (target == kValueInteger) {
    SetValueInteger(ReadInteger(normal), out);
  } else {
    // The letters of an exponent are dropped with the other letters, so the text 1e5 reads as 15.
    SetValueReal(std::strtod(normal, nullptr), out);
  }
}

void TextToSymbol(const char* text, Value* out) {
  // One leading "#" is optional, so "#abc" and "abc" give the same symbol and text made by
  // SymbolToText reads back.
  if (*text == '#') ++text;
  SetValueSymbol(g_expr_links.intern_symbol(text, 1), out);
}

}  // namespace

int IsTruthWord(const char* text, int which) {
  // A local copy, because StrTokenize cuts the list up in place. When the entry cannot be loaded,
  // no word matches.
  char words[256];
  if (!LoadResString(words, sizeof words, which ? kTruthWords : kFalseWords, 0)) return 0;
  for (char* word = StrTokenize(words, ","); word; word = StrTokenize(nullptr, ",")) {
    if (plat::lstrcmpiA(word, text) == 0) return 1;
  }
  return 0;
}

// Digits are made from the right into a local buffer and then copied behind the sign. For -1234
// the loop writes "34", the last step "12", and the result is "-1234" with length 5. out needs up
// to 12 bytes, for -2147483648 and its NUL.
int IntegerText(int32_t number, char* out) {
  static const char kPairs[] =
      "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
      "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";
  char digits[kIntegerTextSize];
  int n = kIntegerTextSize;
  // Through the unsigned magnitude: the negation of INT32_MIN does not fit an int32_t. Two digits a step.
  uint32_t magnitude = number < 0 ? 0u - static_cast<uint32_t>(number) : static_cast<uint32_t>(number);
  while (magnitude >= 100) {
    const uint32_t pair = magnitude % 100;
    magnitude /= 100;
    // A pair p sits at offsets 2p and 2p + 1 of the table: 34 is read from 68 and 69.
    digits[--n] = kPairs[2 * pair + 1];
    digits[--n] = kPairs[2 * pair];
  }
  if (magnitude >= 10) {
    digits[--n] = kPairs[2 * magnitude + 1];
    digits[--n] = kPairs[2 * magnitude];
  } else {
    // Also reached for 0, which therefore gives "0" and not an empty text.
    digits[--n] = static_cast<char>('0' + magnitude);
  }
  int length = 0;
  if (number < 0) out[length++] = '-';
  std::memcpy(out + length, digits + n, static_cast<size_t>(kIntegerTextSize - n));
  length += kIntegerTextSize - n;
  out[length] = 0;
  return length;
}

// True when the flags cannot change how an integer looks, so that IntegerText can stand in for the
// slower formatter.
bool IntegerFormatIsPlain(uint32_t f) {
  if (f & (kFmtGroup | kFmtPad)) return false;
  // Decimals of an integer are all zeros: dropped unless the flags keep them.
  return !(f & kFmtUseDecimals) || (f & kFmtDecimalsMask) == 0 || !(f & kFmtKeepZeros);
}

void NumberValueToText(const Value* number, Value* out, int use_default_format, uint32_t format_flags) {
  char buffer[128];
  // With the default format the flags passed in are ignored. An integer then counts as having
  // flags 0, which is plain, and takes the short path.
  if (ValueType(number) == kValueInteger && IntegerFormatIsPlain(use_default_format ? 0 : format_flags)) {
    IntegerText(ValueInteger(number), buffer);
  } else if (ValueType(number) == kValueInteger) {
    FormatNumber(static_cast<double>(ValueInteger(number)), use_default_format ? 0 : format_flags,
                               buffer);
  } else {
    FormatNumber(ValueReal(number), use_default_format ? 0x80B : format_flags, buffer);
  }
  if (!SetValueText(out, buffer)) Status(11);
}

void ConvertValue(Value* v, int target) { ConvertValueEx(v, target, 1, 0); }

// Converts v in place and frees what it held. A conversion that is not supported between plain
// values leaves v as it was.
void ConvertValueEx(Value* v, int target, int use_default_format, uint32_t format_flags) {
  const int type = ValueType(v);
  if (target == type || target == kTargetAny) return;
  // An object on either side needs its elements handled, so it is passed on before the plain types
  // are looked at.
  if (IsObjectType(type) || IsObjectType(target)) {
    ConvertObjectValue(v, target, use_default_format, format_flags);
    return;
  }
  // Variable references are resolved before anything converts them; targets 3 and 17 are asked for
  // only of objects.
  if (type == kValueVarRef || target == kValueVarRef || (target != kTargetNumber && target > kValueSymbol)) return;
  if (type > kValueSymbol) return;

  Value scratch;
  ClearValue(&scratch);
  if (type == kValueSymbol && target != kValueString) {
    // A symbol goes through its text.
    Value text;
    ClearValue(&text);
    SymbolToText(v, &text);
    ConvertValueEx(&text, target, use_default_format, format_flags);
    FreeValue(v);
    *v = text;
    return;
  }
  if (target == kTargetNumber) {
    // Both are numbers already, so neither is changed to the other.
    if (type == kValueInteger || type == kValueReal) return;
    const char* text = LockValueText(v);
    const int real = IsRealText(text);
    UnlockValueText(v);
    // The text decides: "12" becomes an integer, "1.5" a real.
    target = real ? kValueReal : kValueInteger;
  }
  switch (target) {
    case kValueString:
      if (type == kValueSymbol) {
        SymbolToText(v, &scratch);
      } else {
        NumberValueToText(v, &scratch, use_default_format, format_flags);
      }
      break;
    case kValueInteger:
      if (type == kValueString) {
        TextToNumber(LockValueText(v), kValueInteger, &scratch);
        UnlockValueText(v);
      } else {
        SetValueInteger(TruncateReal(ValueReal(v)), &scratch);
      }
      break;
    case kValueReal:
      if (type == kValueString) {
        TextToNumber(LockValueText(v), kValueReal, &scratch);
        UnlockValueText(v);
      } else {
        SetValueReal(static_cast<double>(ValueInteger(v)), &scratch);
      }
      break;
    case kValueSymbol:
      if (type == kValueString) {
        TextToSymbol(LockValueText(v), &scratch);
        UnlockValueText(v);
      } else if (type == kValueInteger) {
        // A number is taken as the symbol's id, where a text is interned as its name.
        SetValueSymbol(static_cast<uint32_t>(ValueInteger(v)), &scratch);
      } else {
        SetValueSymbol(static_cast<uint32_t>(TruncateReal(ValueReal(v))), &scratch);
      }
      break;
    default: return;
  }
  // Freed only now, because the source text may lie in v or in its block until the result is
  // complete.
  FreeValue(v);
  *v = scratch;
}

void ConvertObjectValue(Value* v, int target, int use_default_format, uint32_t format_flags) {
  Value scratch;
  ClearValue(&scratch);
  ObjectValue* source = GetValueObject(v);
  const int n = source ? source->Count() : 0;
  // Made with as many elements as the source, and owned by scratch; made is just the pointer used
  // to fill it.
  ObjectValue* made = IsObjectType(target) ? NewObjectValue(target, n, &scratch) : nullptr;
  if (IsObjectValue(v)) {
    switch (target) {
      case kValueString:
        // A dead reference skips this and becomes the empty text that scratch already holds.
        if (source) {
          MemHandle text = ObjectToText(v, use_default_format, format_flags, 0, g_list_separator);
          if (!text) Status(11);
          AdoptValueText(&scratch, text);
        }
        break;
      case kValueInteger: SetValueInteger(0, &scratch); break;
      case kValueReal: SetValueReal(0.0, &scratch); break;
      case kValueSymbol: SetValueSymbol(0, &scratch); break;
      case kValueVarRef: break;
      case kTargetNumber:
      case 17: SetValueInteger(0, &scratch); break;
      default:
        if (!made || !source) break;
        // Keys are carried over only when both sides have them. Otherwise the elements go across
        // by position, so a property list turned into a list keeps its values and loses its keys.
        const bool pairs = (ValueType(v) == kValuePropList || ValueType(v) == kValueEvent) &&
                           (target == kValuePropList || target == kValueEvent);
        // Elements count from 1.
        for (int i = 1; i <= n; ++i) {
          Value element, key;
          ClearValue(&element);
          ClearValue(&key);
          int err;
          if (pairs) {
            err = static_cast<PropertyList*>(source)->GetPropertyAt(i, &element, &key);
            if (!err) err = static_cast<PropertyList*>(made)->SetPropertyAt(i, &element, &key);
          } else {
            err = source->GetAt(i, &element);
            if (!err) err = made->SetAt(i, &element);
          }
          // Freed on every pass, also after an error, since each Get call fills them anew. An
          // error ends the copying and leaves what was copied so far.
          FreeValue(&element);
          FreeValue(&key);
          if (err) break;
        }
        break;
    }
  } else if (!IsObjectType(target)) {
    // Neither side is an object, so nothing was made and v stays as it is.
    return;
  }
  // A plain value converted to an object type also ends here: the integer 5 turned into a list
  // becomes an empty list, and the 5 is gone.
  FreeValue(v);
  *v = scratch;
}

// ---------------------------------------------------------------------------------------------------
// Equality, order and truth

int ValuesEqual(const Value* a, const Value* b) {
  const int type = ValueType(a);
  // Nothing is converted here, so the integer 1 and the real 1.0 are not equal.
  if (type != ValueType(b)) return 0;
  switch (type) {
    case kValueString: return CompareStringValues(a, b) == 0 ? 1 : 0;
    case kValueInteger:
    case kValueSymbol: return ValueRefId(a) == ValueRefId(b) ? 1 : 0;
    case kValueReal: return ValueReal(a) == ValueReal(b) ? 1 : 0;
    case kValueVarRef: return 0;
    // Two objects are equal when they are the same object; equal contents do not count.
    default: return IsObjectType(type) && ValueRefId(a) == ValueRefId(b) ? 1 : 0;
  }
}

int CompareStringValues(const Value* a, const Value* b) {
  // Gives 0 for anything but two strings, which reads as "equal", so callers check or convert the
  // types first.
  if (ValueType(a) != kValueString || ValueType(b) != kValueString) return 0;
  const int ka = ValueTextKind(a), kb = ValueTextKind(b);
  // The same record holds the same text, so two references to it are settled without loading it.
  if (ka == kb && ka == kTextUserRecord && ValueU16(a, 8) == ValueU16(b, 8)) return 0;
  if (ka == kb && ka == kTextFileRecord && ValueU32(a, 8) == ValueU32(b, 8)) return 0;
  const char* ta = LockValueText(a);
  const char* tb = LockValueText(b);
  const int c = StrCompare(ta, tb);
  UnlockValueText(b);
  UnlockValueText(a);
  return c;
}

namespace {
double AsDouble(const Value* v) {
  switch (ValueType(v)) {
    case kValueInteger: return ValueInteger(v);
    case kValueReal: return ValueReal(v);
    default: return 0.0;
  }
}
// Takes 64 bits so that the difference of two counts cannot overflow.
int Sign(int64_t d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }
}  // namespace

// Objects rank above all other values and among themselves by element count alone. If either side
// is a string or symbol, both are compared as text, so the number 10 and the text "9" compare as
// "10" with "9". Other pairs compare as doubles, and NaN on either side gives 0.
int CompareValues(const Value* a, const Value* b) {
  const bool oa = IsObjectValue(a), ob = IsObjectValue(b);
  if (oa && ob) {
    // A dead reference counts as having no elements.
    ObjectValue* x = GetValueObject(a);
    ObjectValue* y = GetValueObject(b);
    return Sign(static_cast<int64_t>(x ? x->Count() : 0) - (y ? y->Count() : 0));
  }
  if (oa) return 1;
  if (ob) return -1;
  const int ta = ValueType(a), tb = ValueType(b);
  if (ta == kValueString || ta == kValueSymbol || tb == kValueString || tb == kValueSymbol) {
    Value sa, sb;
    // Copies, because the conversion works in place and the operands must stay as they are.
    CopyValue(&sa, a);
    CopyValue(&sb, b);
    ConvertValue(&sa, kValueString);
    ConvertValue(&sb, kValueString);
    const int c = CompareStringValues(&sa, &sb);
    FreeValue(&sa);
    FreeValue(&sb);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  const double x = AsDouble(a), y = AsDouble(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Besides giving the answer it turns v into the integer 0 or 1, except for objects and variable
// references, which are left alone.
int ValueToBoolean(Value* v) {
  const int type = ValueType(v);
  if (IsObjectType(type)) {
    // The value keeps referring to its object: a live one is true.
    return GetValueObject(v) ? 1 : 0;
  }
  if (type == kValueVarRef) return 0;
  // A text goes through the truth words or its leading digits, so the text "0.5" is false although
  // the real 0.5 is true.
  if (type == kValueString || type == kValueSymbol) ConvertValue(v, kValueInteger);
  if (ValueType(v) == kValueReal) {
    // Tested against zero and not converted, as truncation would make 0.5 false.
    SetValueInteger(ValueReal(v) != 0.0 ? 1 : 0, v);
  }
  const int truth = ValueType(v) == kValueInteger && ValueInteger(v) != 0 ? 1 : 0;
  SetValueInteger(truth, v);
  return truth;
}

uint8_t GetListTextSeparator() { return g_list_separator; }

// Gives the previous separator back, so that a caller can change it for a while and then restore
// it.
uint8_t SetListTextSeparator(uint8_t separator) {
  const uint8_t previous = g_list_separator;
  g_list_separator = separator;
  return previous;
}

int SetEvalIcon(uint32_t node) {
  // An invalid node is refused with 0 and the icon set before stays in force.
  if (!g_expr_links.node_is_valid(node)) return 0;
  g_eval_icon = node;
  return 1;
}

uint32_t GetEvalIcon() { return g_eval_icon; }

// Turns 16 stored bytes into a usable value. It overwrites out without freeing it, and stored must
// have all 16 bytes.
void ReadStoredValue(Value* out, const uint8_t* stored, int restore_context) {
  std::memcpy(out->b, stored, sizeof out->b);
  // Sixteen zero bytes stay so: the variables read such a slot as the integer 0.
  if (IsAllZeroValue(out)) return;
  out->b[0] = 0;
  const int type = ValueType(out);
  // What cannot be carried over from another run (a handle, an address, an object outside a restore)
  // becomes an empty text. It keeps its length word, so that a variable holding it reads "" and not the
  // 0 of a slot that holds nothing yet.
  bool carried;
  if (type == kValueString) {
    const int kind = ValueTextKind(out);
    carried = kind == kTextInline || kind == kTextFileRecord || kind == kTextUserRecord;
  } else if (IsObjectType(type)) {
    // An object reference is kept only when the caller says that it is restoring; otherwise it
    // becomes the empty text.
    carried = restore_context != 0;
  } else {
    // Types 19 and 20 (an expression text, a symbol name) exist only in stored dictionaries.
    carried = type <= kValueSymbol || type == 19 || type == 20;
  }
  if (!carried) {
    SetValueText(out, "");
  } else if (type == kValueString && ValueTextKind(out) == kTextInline) {
    // Stored bytes need not end in a NUL or carry a matching length, so the last byte is forced to
    // zero and the length is counted again: "abc" gives 4.
    out->b[15] = 0;
    ValuePutU32(out, 4, static_cast<uint32_t>(std::strlen(reinterpret_cast<char*>(out->b + 8)) + 1));
  }
}
