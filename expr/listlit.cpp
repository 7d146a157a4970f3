/*
 * Parses the text of a bracketed list into a Value by recursive descent. ParseListLiteral settles
 * the decimal and separator characters, then a Parser moves one cursor forward through the
 * NUL-terminated text, picks a form by the next character and calls itself for nested lists. The
 * first failure is recorded with its place and unwinds as false, while the levels it passes free
 * what they hold. The result is handed over only after the whole text has been accepted.
 */
#include "expr/listlit.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/intl_w.h"
#include "base/str.h"
#include "expr/evlist.h"
#include "expr/listref.h"
#include "expr/symdict.h"

namespace {

// Compiler error codes (the messages are string-table entries 8720 + code).
constexpr int kErrMissingQuote = 3;
constexpr int kErrSyntax = 5;
constexpr int kErrMissingParen = 8;
constexpr int kErrTooComplex = 10;
constexpr int kErrOutOfMemory = 11;
constexpr int kErrOperandMissing = 14;
constexpr int kErrInvalidSymbol = 43;
constexpr int kErrInvalidList = 44;
constexpr int kErrBracketExpected = 45;

struct Parser {
  const char* text;
  const char* p;
  char decimal;
  char separator;
  int depth = 0;
  int error = 0;
  const char* error_at = nullptr;
  const char* error_end = nullptr;

  // The first error stays, because the place deepest in the text is the most exact and outer
  // levels only pass false on. The constant result lets callers write return Fail(...). Without an
  // end, the range is one character.
  bool Fail(int code, const char* at, const char* end = nullptr) {
    if (!error) {
      error = code;
      error_at = at;
      error_end = end ? end : SkipOne(at);
    }
    return false;
  }
  static const char* SkipOne(const char* at) {
    const int n = CharByteLength(at);
    return at + (n ? n : 0);
  }
  void Blanks() {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  }
  bool IsDigit(char c) const { return c >= '0' && c <= '9'; }
  // The keyword (letters compared without regard to case, then "(") at p.
  bool Keyword(const char* word) const {
    // A mismatch ends the loop, so the text's final NUL is never passed. No blank may stand before
    // the parenthesis.
    for (size_t i = 0; word[i]; ++i) {
      const char c = p[i] >= 'A' && p[i] <= 'Z' ? static_cast<char>(p[i] + 32) : p[i];
      if (c != word[i]) return false;
    }
    return true;
  }

  bool ParseValue(Value* out);
  bool ParseNumber(Value* out);
  bool ParseString(Value* out);
  bool ParseSymbol(Value* out);
  bool ParseList(Value* out);
  bool ParseNumbers(Value* out, int type, int count);
};

bool Parser::ParseValue(Value* out) {
  ClearValue(out);
  Blanks();
  const char c = *p;
  if (c == '[') return ParseList(out);
  if (c == '"') return ParseString(out);
  if (c == '#') return ParseSymbol(out);
  if (IsDigit(c) || c == '-' || c == '+' || (c == decimal && c)) return ParseNumber(out);
  if (Keyword("rect(")) return ParseNumbers(out, kValueRect, 4);
  if (Keyword("point(")) return ParseNumbers(out, kValuePoint, 2);
  if (c == 0 || c == ']' || c == ')' || c == ':' || c == separator) return Fail(kErrOperandMissing, p);
  return Fail(kErrSyntax, p);
}

// The digits are gathered with '.' for the decimal character, the form strtod reads in the C
// locale: with a decimal comma, 2,5 becomes 2.5. Whole numbers beyond 32 bits turn real, so
// 2147483647 is an integer and 2147483648 a real.
bool Parser::ParseNumber(Value* out) {
  const char* start = p;
  std::string digits;
  if (*p == '-' || *p == '+') digits += *p++;
  bool any = false;
  bool real = false;
  while (IsDigit(*p)) {
    digits += *p++;
    any = true;
  }
  if (*p == decimal && decimal) {
    real = true;
    digits += '.';
    ++p;
    while (IsDigit(*p)) {
      digits += *p++;
      any = true;
    }
  }
  if (!any) return Fail(kErrSyntax, start, p > start ? p : nullptr);
  const double x = std::strtod(digits.c_str(), nullptr);
  if (!real && x >= -2147483648.0 && x <= 2147483647.0)
    SetValueInteger(static_cast<int32_t>(x), out);
  else
    SetValueReal(x, out);
  return true;
}

bool Parser::ParseString(Value* out) {
  const char* start = p++;
  std::string s;
  while (*p != '"') {
    if (*p == 0) return Fail(kErrMissingQuote, start, p);
    if (*p == '\\' && p[1]) {
      ++p;
      s += *p == 'r' ? '\r' : *p == 'n' ? '\n' : *p == 't' ? '\t' : *p;
      ++p;
      continue;
    }
    // Copied by whole characters: in a double-byte code page a second byte can equal the backslash
    // and must not be taken for one.
    const int n = CharByteLength(p);
    s.append(p, static_cast<size_t>(n));
    p += n;
  }
  ++p;
  if (!SetValueText(out, s.c_str())) return Fail(kErrOutOfMemory, start, p);
  return true;
}

// The name runs up to a blank, bracket, parenthesis, colon, quote or separator, so #a:1 yields a
// and leaves the colon to ParseList. An empty name is an error.
bool Parser::ParseSymbol(Value* out) {
  const char* start = p++;
  const char* name = p;
  while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != '[' && *p != ']' && *p != '(' &&
         *p != ')' && *p != ':' && *p != '"' && *p != separator)
    p += CharByteLength(p);
  const uint32_t symbol = p > name ? InternSymbol(std::string(name, p).c_str(), 1) : 0;
  if (!symbol) return Fail(kErrInvalidSymbol, start, p);
  SetValueSymbol(symbol, out);
  return true;
}

// "[" elements "]": a linear list, or a property list when the first element is followed by ":".
bool Parser::ParseList(Value* out) {
  const char* open = p++;
  // depth is lowered again only on success, since a failure ends the whole parse.
  if (++depth > kMaxLiteralDepth) return Fail(kErrTooComplex, open);
  Blanks();
  int type = kValueList;
  if (*p == ':') {
    ++p;
    Blanks();
    type = kValuePropList;
    if (*p != ']') return Fail(kErrBracketExpected, p);
  }
  Value list;
  ClearValue(&list);
  bool ok = true;
  bool first = true;
  while (ok && *p != ']') {
    if (!first) {
      if (*p != separator) {
        ok = Fail(kErrBracketExpected, p);
        break;
      }
      ++p;
    }
    Value key, element;
    ClearValue(&key);
    if (!ParseValue(&element)) {
      ok = false;
      break;
    }
    Blanks();
    // The first element fixes the type: [#a: 1] is a property list. After that, an entry without a
    // colon, or a colon in a linear list, gives kErrInvalidList.
    if (first) {
      type = *p == ':' ? kValuePropList : kValueList;
      if (!NewObjectValue(type, 0, &list)) {
        FreeValue(&element);
        ok = Fail(kErrOutOfMemory, open, p);
        break;
      }
    }
    if (type == kValuePropList) {
      // The key takes over what element owned. ParseValue then clears element without freeing it,
      // so from here key has to be freed on each way out.
      key = element;
      if (*p != ':') {
        FreeValue(&key);
        ok = Fail(kErrInvalidList, p);
        break;
      }
      ++p;
      if (!ParseValue(&element)) {
        FreeValue(&key);
        ok = false;
        break;
      }
      Blanks();
    } else if (*p == ':') {
      FreeValue(&element);
      ok = Fail(kErrInvalidList, p);
      break;
    }
    const int err = type == kValuePropList ? PropListAdd(&list, &key, &element) : ListAppend(&list, &element);
    FreeValue(&key);
    FreeValue(&element);
    if (err) ok = Fail(err == kErrNoMemory ? kErrOutOfMemory : kErrInvalidList, open, p);
    first = false;
  }
  // Only an empty list gets here without an object: [] makes a linear list and [:] a property
  // list.
  if (ok && first && !NewObjectValue(type, 0, &list)) ok = Fail(kErrOutOfMemory, open, p);
  if (!ok) {
    FreeValue(&list);
    return false;
  }
  ++p;  // "]"
  --depth;
  *out = list;
  return true;
}

// "rect(" or "point(" numbers ")".
bool Parser::ParseNumbers(Value* out, int type, int count) {
  const char* start = p;
  // Keyword has matched through the parenthesis, so strchr is sure to find it.
  p = std::strchr(p, '(') + 1;
  int32_t n[4] = {0, 0, 0, 0};
  for (int i = 0; i < count; ++i) {
    Blanks();
    if (i > 0) {
      // Text that ends inside the parentheses is reported as a missing parenthesis, while rect(1)
      // is a syntax error at its early closing one.
      if (*p != separator) return Fail(*p ? kErrSyntax : kErrMissingParen, p);
      ++p;
      Blanks();
    }
    Value v;
    ClearValue(&v);
    if (!(IsDigit(*p) || *p == '-' || *p == '+' || (*p == decimal && decimal))) return Fail(kErrOperandMissing, p);
    if (!ParseNumber(&v)) return false;
    ConvertValue(&v, kValueInteger);
    n[i] = ValueInteger(&v);
  }
  Blanks();
  if (*p != ')') return Fail(kErrMissingParen, p);
  ++p;
  ClearValue(out);
  ObjectValue* object = NewObjectValue(type, 0, out);
  if (!object) {
    ClearValue(out);
    return Fail(kErrOutOfMemory, start, p);
  }
  if (type == kValueRect)
    SetRectCoords(object, n[0], n[1], n[2], n[3]);
  else
    SetPointCoords(object, n[0], n[1]);
  return true;
}

}  // namespace

int ParseListLiteral(const char* text, char decimal, char separator, Value* out, int32_t* error_start,
                     int32_t* error_length) {
  ClearValue(out);
  if (error_start) *error_start = 0;
  if (error_length) *error_length = 0;
  if (!text) text = "";
  if (!decimal) decimal = g_locale.decimal_char ? g_locale.decimal_char : '.';
  if (!separator) separator = g_locale.list_char ? g_locale.list_char : ',';
  // One character cannot do both jobs: a comma used for both makes the separator a semicolon, and
  // another shared character makes it a comma.
  if (separator == decimal) separator = decimal == ',' ? ';' : ',';
  Parser parser{text, text, decimal, separator};
  Value v;
  ClearValue(&v);
  parser.Blanks();
  // The text of a list: anything else is not one, even when it would read as a value.
  bool ok = *parser.p == '[' ? parser.ParseValue(&v) : parser.Fail(kErrSyntax, parser.p);
  if (ok) {
    parser.Blanks();
    if (*parser.p) {
      FreeValue(&v);
      ok = parser.Fail(kErrSyntax, parser.p, parser.p + std::strlen(parser.p));
    }
  }
  if (!ok) {
    if (error_start) *error_start = static_cast<int32_t>(parser.error_at - text);
    if (error_length) *error_length = static_cast<int32_t>(parser.error_end - parser.error_at);
    return parser.error;
  }
  *out = v;
  return 0;
}
