/*
 * Turns compiled token streams back into expression text, and places and words compile errors. One
 * printer renders single tokens; the full listing joins its results, and the error mapping adds up
 * their lengths to find where a token sat in the source, so a change to how a token prints also
 * moves reported error ranges. Output depends on shared settings read at print time, namely the
 * locale's separators, the character map and the compiler links, so one stream can print
 * differently after these change.
 */
#include "expr/ev_scana.h"

#include <algorithm>
#include <cstring>

#include "base/aprintf.h"
#include "base/byteio.h"
#include "base/charmap.h"
#include "base/str.h"
#include "base/str_w.h"
#include "base/intl_w.h"
#include "expr/cplinks.h"
#include "expr/ev_scan.h"
#include "expr/ev_sfunc.h"
#include "expr/evcode.h"
#include "expr/exvar.h"
#include "expr/title.h"

namespace {

// Indexed directly by token code, so the table's order must follow the codes. Codes whose text
// comes from their payload are handled in PrintToken before this lookup.
const char* FixedText(int code) {
  static const char* const kTexts[] = {
      "",     "(",     ")",   "*",    "/",     "+",      "-",     "=",    ">",    "<",    "<=",   ">=",
      "<>",   "&",     "|",   "~",    ":=",    "",       "",      "",     "FALSE", "TRUE", "!",    "\r\n",
      "",     "",      "!",   "!",    "",      "",       "",      "",     "!",    "",     "",     "^",
      "Test", "**",    ",",   ":",    "ON",    "OFF",    "if",    "then", "else", "end",  "repeat", "while",
      "exit", "next",  "with", "to",  "down",  "[",      "]",     "in"};
  return code >= 0 && code <= kTokLast ? kTexts[code] : "";
}

// Escapes a string's stored bytes so that the result reads as a quoted literal.
void PrintString(int code, const uint8_t* p, uint32_t n, std::string& out) {
  std::string body;
  const bool dbcs = IsDbcsCodePage() != 0;
  for (uint32_t i = 0; i < n;) {
    const char* c = reinterpret_cast<const char*>(p + i);
    // A double-byte character is taken whole, because its second byte can equal a backslash and
    // must not be escaped by itself. A lead byte at the very end counts as one byte, which keeps
    // the read within n.
    int len = dbcs && i + 1 < n ? CharByteLength(c) : 1;
    if (len == 2) {
      if (IsFullWidthQuote(c)) body.push_back('\\');
      body.append(c, 2);
      i += 2;
      continue;
    }
    switch (p[i]) {
      case '\t': body += "\\t"; break;
      case '\n': body += "\\n"; break;
      case '\r': body += "\\r"; break;
      case '"': body += "\\\""; break;
      case '\\': body += "\\\\"; break;
      default: body.push_back(static_cast<char>(p[i])); break;
    }
    ++i;
  }
  // The conversion works in place on the escaped body, before the outer quotes go on.
  if (code == kTokStringForeign && CharMapInstance() && CharMapConvertsStrings())
    CharMapConvertBuffer(body.data(), static_cast<uint32_t>(body.size()), kPlatformMac, kPlatformWindows);
  out.push_back('"');
  out += body;
  out.push_back('"');
}

}  // namespace

// Gives an empty string for a code out of range and for a variable or function payload too short
// to hold its operand.
std::string PrintToken(uint32_t icon, int code, const uint8_t* payload, uint32_t n) {
  std::string out;
  if (code < 0 || code > kTokLast) return out;
  switch (code) {
    case kTokEnd:
      break;
    case kTokInteger:
      out.assign(reinterpret_cast<const char*>(payload), n);
      break;
    case kTokReal: {
      out.assign(reinterpret_cast<const char*>(payload), n);
      // Reals are stored with a point whatever the locale: 1.5 prints as 1,5 where the decimal
      // character is a comma. A zero setting leaves the point.
      char dec = g_locale.decimal_char;
      if (dec) std::replace(out.begin(), out.end(), '.', dec);
      break;
    }
    case kTokString:
    case kTokStringHigh:
    case kTokStringForeign:
      PrintString(code, payload, n, out);
      break;
    case kTokVariable: {
      if (n < kVariableOperandSize) break;
      VariableOperand v = LoadVariableOperand(payload);
      // The operand holds only the low 16 bits of the icon; the high half comes from the icon
      // being printed. With icon 0x00020005 and index 7 the argument is 0x00020007, while index 0
      // passes 0.
      uint32_t arg = v.icon_index ? ((icon & 0xFFFF0000u) | v.icon_index) : 0;
      char buf[1024];
      FormatVariableReference(icon, v.id, arg, 1, buf, sizeof buf);
      out = buf;
      if (v.runtime_icon && !v.icon_index) out.push_back('@');
      break;
    }
    case kTokBlank:
    case kTokBlankHigh:
    case kTokBlankForeign:
      // A comment is stored with one semicolon in place of its two dashes, so ";note" prints as
      // "--note".
      if (n >= 1 && payload[0] == ';') {
        out = "--";
        out.append(reinterpret_cast<const char*>(payload) + 1, n - 1);
      } else if (n == 1 && payload[0] == kContinuationChar) {
        out = "\xAC\r\n";
      } else {
        out.assign(reinterpret_cast<const char*>(payload), n);
      }
      if (code == kTokBlankForeign && CharMapInstance() && CharMapConvertsScriptNames())
        CharMapConvertBuffer(out.data(), static_cast<uint32_t>(out.size()), kPlatformMac, kPlatformWindows);
      break;
    case kTokFunction: {
      if (n < 2) break;
      uint16_t id = LoadU16LE(payload);
      char buf[256] = {};
      // Built-in names are tried first, then external functions; an id that neither resolves
      // prints the deleted-function title from the resources.
      if (SysFuncEntryOf(id) && SysFuncName(buf, id) == 0 && buf[0]) {
        out = buf;
      } else if (g_compiler_links.external_function_name(icon, id, buf, sizeof buf) > 0) {
        out = buf;
      } else {
        LoadResString(buf, sizeof buf, kTitleDeletedFunction, 0);
        out = buf;
      }
      break;
    }
    case kTokSymbol:
      out.assign(1, '#');
      out.append(reinterpret_cast<const char*>(payload), n);
      break;
    case kTokListSep: {
      char list = g_locale.list_char;
      out.assign(1, list ? list : ',');
      break;
    }
    default:
      out = FixedText(code);
      break;
  }
  return out;
}

int32_t PrintTokens(uint32_t icon, int code, const uint8_t* payload, uint32_t payload_length, char* buffer,
                    int32_t size) {
  if (!buffer || size <= 0) return 0;
  std::string s = PrintToken(icon, code, payload, payload_length);
  // One byte is kept for the NUL, and the count returned leaves it out: TRUE in a buffer of 4
  // becomes TRU and gives 3.
  int32_t n = std::min<int32_t>(static_cast<int32_t>(s.size()), size - 1);
  std::memcpy(buffer, s.data(), static_cast<size_t>(n));
  buffer[n] = 0;
  return n;
}

// Code that is invalid or has no token stream (start 0) yields an empty string, not a null handle.
MemHandle CodeToTextFrom(uint32_t icon, const uint8_t* code, uint32_t size) {
  CodeView view(code, size);
  std::string text;
  if (view.Valid() && view.StreamStart()) {
    TokenReader reader(code + view.StreamStart(), view.StreamEnd() - view.StreamStart());
    TokenRecord r;
    while (reader.Next(&r)) text += PrintToken(icon, r.code, r.payload, r.length);
  }
  return MemNewCopy(text.c_str(), static_cast<int32_t>(text.size() + 1));
}

MemHandle CodeToText(uint32_t icon, MemHandle code) {
  if (!code) return 0;
  MemLockGuard lock(code);
  if (!lock.get()) return 0;
  return CodeToTextFrom(icon, lock.as<uint8_t>(), static_cast<uint32_t>(MemSize(code)));
}

// On entry *start is an offset in the token stream; on return *start and *length are a byte range
// of the source. Printed lengths 2, 1, 1 with the error in the second record give start 2, length
// 1. At a line end the position moves on to the next carriage return, so drift from earlier tokens
// doesn't carry into the next line.
void MapErrorOffset(uint32_t icon, const char* source, const uint8_t* stream, uint32_t stream_length, int32_t* start,
                    int32_t* length) {
  const int32_t source_length = static_cast<int32_t>(std::strlen(source));
  const int32_t error = *start;
  int32_t p = 0, n = 0;
  bool stopped = false;
  TokenReader reader(stream, stream_length);
  TokenRecord r;
  while (reader.Next(&r)) {
    // The first record past the error ends the walk, leaving p and n on the token before it. If no
    // record lies past it, the whole source is marked.
    if (static_cast<int32_t>(r.offset) > error) {
      stopped = true;
      break;
    }
    p = std::min(p + n, source_length);
    std::string printed = PrintToken(icon, r.code, r.payload, r.length);
    n = static_cast<int32_t>(printed.size());
    // Assignment prints as two characters, but the source may have a plain equals sign, which
    // takes one.
    if (r.code == kTokAssign) {
      if (source[p] != ':' && source[p] != 0) --n;
    } else if (r.code == kTokString || r.code == kTokStringHigh || r.code == kTokStringForeign) {
      for (size_t i = 0; i + 1 < printed.size(); ++i) {
        // Printing doubles each backslash, so a pair that is single in the source shortens the
        // length by one: "a\b" prints as 6 characters and counts as 5. The extra step of i keeps a
        // pair from being counted twice.
        if (printed[i] == '\\' && printed[i + 1] == '\\') {
          int32_t at = p + static_cast<int32_t>(i) + 1;
          if (at < source_length && source[at] != '\\') --n;
          ++i;
        }
      }
    } else if (r.code == kTokLineEnd) {
      while (p < source_length && source[p] != '\r') ++p;
    }
  }
  if (stopped) {
    *start = p;
    *length = n;
  } else {
    *start = 0;
    *length = source_length;
  }
}

MemHandle FormatCompileError(int code, const char* source, int32_t start, int32_t length) {
  char name[kPrintSlack] = {};
  if (code >= 0 && code <= kCompileErrorLast) {
    if (length > 0 && source) {
      int32_t source_length = static_cast<int32_t>(std::strlen(source));
      if (start < 0) start = 0;
      if (start > source_length) start = source_length;
      // With start already clamped, the count can't be negative, and it leaves room for the NUL.
      int32_t n = std::min<int32_t>({length, kPrintSlack - 1, source_length - start});
      // Never half a character: StrCopyN ends on a boundary.
      StrCopyN(name, source + start, n + 1);
    }
  } else {
    // An unknown code is shown as a number, which takes the place of the source excerpt in message
    // 18.
    BoundedPrintf(name, sizeof name, "%d", code);
    code = 18;
  }
  char message[kPrintSlack] = {};
  char format[kPrintSlack] = {};
  // The resource text is itself the format and name its only argument, so it may hold no
  // conversion but a single %s. Code 0 gives an empty message.
  if (code != 0 && LoadResString(format, sizeof format, kCompileErrorString + code, 0) > 0)
    BoundedPrintf(message, sizeof message, format, static_cast<const char*>(name));
  return StrNewHandle(message);
}

// Blanks and comments around the string are allowed, but two strings or any operator give 0, as
// does a stream the reader finds broken.
int IsSingleStringLiteral(const uint8_t* code, uint32_t size) {
  CodeView view(code, size);
  if (!view.Valid() || !view.StreamStart()) return 0;
  TokenReader reader(code + view.StreamStart(), view.StreamEnd() - view.StreamStart());
  TokenRecord r;
  int strings = 0;
  while (reader.Next(&r)) {
    switch (r.code) {
      case kTokString:
      case kTokStringHigh:
      case kTokStringForeign:
        ++strings;
        break;
      case kTokBlank:
      case kTokBlankHigh:
      case kTokBlankForeign:
      case kTokEnd:
        break;
      default:
        return 0;
    }
  }
  return strings == 1 && !reader.Broken();
}

// Gives 0 when no property is copied, and 1 when the copy can't be locked.
int IsPropertyComputed(uint32_t icon, uint16_t tag) {
  uint32_t size = 0;
  MemHandle h = g_compiler_links.copy_node_property(icon, tag, &size);
  if (!h) return 0;
  int single = 0;
  {
    // The inner scope releases the lock before the copy, owned here, is freed.
    MemLockGuard lock(h);
    single = lock.get() ? IsSingleStringLiteral(lock.as<uint8_t>(), size) : 0;
  }
  MemFree(h);
  return single ? 0 : 1;
}
