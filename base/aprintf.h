// The runtime's own bounded formatter. Every message, alert text, log line and number-in-text goes
// through it: it writes into a caller's buffer of a given size and never past it, and cuts rather
// than refuses.
//
// Arguments are a typed list (FmtArg) in place of untyped 32-bit words, so a text or value pointer
// is only ever read when the caller passed one. The word model is kept: every argument is one word,
// positions ("%2$s") count arguments, and the two-word conversion p takes two arguments.
//
// Conversions:  %%  c C  d D  u U  x X  k K  s S P  p  v
// Syntax:       % [#] [0] [width] [$ [0] [width]] [l|L] conversion
// A format that starts with "%$" is in positional mode: a plain conversion takes the second argument,
// "%n$..." takes argument n (0 and 1 both mean the first).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

struct QelValue;  // an extension-module value (8 bytes), owned by the extension-module subsystem

// One argument of the formatter: a 32-bit word, a text, or an extension-module value.
class FmtArg {
 public:
  enum class Kind : uint8_t { Missing, Word, Text, Value };

  constexpr FmtArg() = default;
  template <class T>
    requires(std::is_integral_v<T> || std::is_enum_v<T>)
  constexpr FmtArg(T v) : kind_(Kind::Word), word_(static_cast<uint32_t>(v)) {}
  constexpr FmtArg(const char* s) : kind_(Kind::Text), text_(s) {}
  FmtArg(const unsigned char* s) : kind_(Kind::Text), text_(reinterpret_cast<const char*>(s)) {}
  FmtArg(const std::string& s) : kind_(Kind::Text), text_(s.c_str()) {}
  constexpr FmtArg(std::nullptr_t) : kind_(Kind::Text) {}
  constexpr FmtArg(const QelValue* v) : kind_(Kind::Value), value_(v) {}

  constexpr Kind kind() const { return kind_; }
  // The argument as a number: its word; a missing argument reads as 0.
  constexpr bool is_number() const { return kind_ == Kind::Word || kind_ == Kind::Missing; }
  constexpr uint32_t word() const { return kind_ == Kind::Word ? word_ : 0; }
  constexpr const char* text() const { return kind_ == Kind::Text ? text_ : nullptr; }
  constexpr const QelValue* value() const { return kind_ == Kind::Value ? value_ : nullptr; }

 private:
  Kind kind_ = Kind::Missing;
  uint32_t word_ = 0;
  const char* text_ = nullptr;
  const QelValue* value_ = nullptr;
};

// The argument list of BoundedVPrintf, the typed stand-in for a va_list.
using FmtArgs = std::span<const FmtArg>;

// Writes at most size - 1 characters and a NUL; gives the number of characters written. A size
// below 1 writes nothing and gives 0. A null format is formatted as "<null>".
int32_t BoundedVPrintf(char* buffer, int32_t size, const char* format, FmtArgs args);

template <class... A>
int32_t BoundedPrintf(char* buffer, int32_t size, const char* format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return BoundedVPrintf(buffer, size, format, FmtArgs{});
  } else {
    const FmtArg list[] = {FmtArg(args)...};
    return BoundedVPrintf(buffer, size, format, FmtArgs(list, sizeof...(A)));
  }
}
