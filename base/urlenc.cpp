/*
 * Percent-encodes and decodes URL text by character class. UrlEncode tests each byte's class from
 * UrlCharClass against the caller's mask and writes into a block sized for the worst case.
 * UrlDecode works in place, which is possible because decoded text is at most as long as its
 * source.
 */
#include "base/urlenc.h"

#include <cstring>

#include "base/mem32_w.h"

uint8_t UrlCharClass(uint8_t c, UrlClasses table) {
  if (c < 32 || c > 127) return 0;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return 0x0F;
  switch (c) {
    case '!': case '$': case '\'': case '(': case ')': case '+': case ',': case '-': case '.': case '_':
      return 0x0F;
    case '}':
      return table == UrlClasses::kRuntime ? 0x0F : 0;
    case '*':
      return table == UrlClasses::kPlugin ? 0x0F : 0;
    // Mask 1 tells the two classes apart: a letter (0x0F & 1) stays, while '/' (0x0E & 1 = 0)
    // becomes %2F. With mask 2 both stay.
    case '/': case ':': case '\\': case '|':
      return 0x0E;
    default:
      return 0;
  }
}

char* UrlEncode(const char* text, uint8_t mask, UrlClasses table) {
  if (!text) return nullptr;
  static const char kHex[] = "0123456789ABCDEF";
  size_t n = std::strlen(text);
  // Three bytes per character plus the terminator must fit a signed 32-bit size: 715827882
  // characters need exactly 0x7FFFFFFF.
  if (n > (0x7FFFFFFF - 1) / 3) return nullptr;
  char* out = static_cast<char*>(MemAllocLock(static_cast<int32_t>(n * 3 + 1), kMemMovable));
  if (!out) return nullptr;
  char* o = out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (UrlCharClass(*p, table) & mask) {
      *o++ = static_cast<char>(*p);
    } else {
      *o++ = '%';
      *o++ = kHex[*p >> 4];
      *o++ = kHex[*p & 15];
    }
  }
  *o = 0;
  return out;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

void UrlDecode(char* text) {
  if (!text) return;
  char* out = text;
  for (char* p = text; *p;) {
    if (*p == '%' && p[1] && HexValue(p[1]) >= 0) {
      int high = HexValue(p[1]);
      if (!p[2]) {
        // One character after the '%' at the very end: it gives the high half.
        *out++ = static_cast<char>(high << 4);
        p += 2;
        continue;
      }
      int low = HexValue(p[2]);
      // When the second character is no digit, as in %4G, the '%' is copied below and 4G follows
      // as plain text.
      if (low >= 0) {
        *out++ = static_cast<char>((high << 4) | low);
        p += 3;
        continue;
      }
    }
    *out++ = *p++;
  }
  *out = 0;
}
