/*
 * Guesses which Japanese encoding a byte string uses and rewrites JIS and EUC text as Shift-JIS.
 * ConvertJapaneseText runs the detector first and then picks one converter for the whole text, so
 * a mixture of encodings is handled by the first decisive evidence. The converters write through a
 * Sink that holds back the last byte for the terminator.
 */
#include "base/jcode.h"

#include <cstring>

namespace {

constexpr int kEsc = 27;
constexpr int kCr = 13;
constexpr int kLf = 10;

bool InRange(int c, int lo, int hi) { return c >= lo && c <= hi; }
// 142 is left out because it also introduces a half-width character in EUC; the detector looks at
// the byte after it.
bool ShiftJisOnly(int c) { return InRange(c, 129, 141) || InRange(c, 143, 159); }

struct Cursor {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  bool more() const { return at < n; }
  // The -1 at the end of input lies outside the byte ranges tested, but it does satisfy a plain
  // "less than" test.
  int next() { return at < n ? p[at++] : -1; }
};

// The two JIS bytes of a double-byte character as their Shift-JIS pair.
void JisPairToShiftJis(int c1, int c2, uint8_t out[2]) {
  // Two JIS rows share one lead byte. The pair 48, 33 gives 136, 159 and the pair 37, 34 gives
  // 131, 65. The jump from 112 to 176 skips the half-width katakana bytes, and the extra 1 for c2
  // above 95 skips trail byte 127.
  out[0] = static_cast<uint8_t>((c1 + 1) / 2 + (c1 < 95 ? 112 : 176));
  if (c1 % 2 == 0)
    out[1] = static_cast<uint8_t>(c2 + 126);
  else
    out[1] = static_cast<uint8_t>(c2 > 95 ? c2 + 32 : c2 + 31);
}

// The destination, which keeps room for its NUL.
struct Sink {
  char* dst;
  size_t size;
  size_t used = 0;
  bool full() const { return used + 1 >= size; }
  bool put(int c) {
    if (full()) return false;
    dst[used++] = static_cast<char>(c);
    return true;
  }
  // Both bytes or neither, so a character is never cut in half.
  bool put2(int a, int b) {
    if (used + 2 >= size) return false;
    dst[used++] = static_cast<char>(a);
    dst[used++] = static_cast<char>(b);
    return true;
  }
};

void JisToShiftJis(const uint8_t* src, size_t n, Sink& out) {
  bool twoByte = false;
  for (size_t i = 0; i < n && !out.full();) {
    const int c = src[i];
    if (c == kEsc) {
      const int e = i + 1 < n ? src[i + 1] : -1;
      size_t skip = e < 0 ? 1 : 2;
      // "$" and "(" sequences are three bytes long, others two. A sequence cut off by the end may
      // push i past n, which simply ends the loop.
      if (e == '$' || e == '(') ++skip;
      twoByte = e == '$' || e == 'K';
      i += skip;
      continue;
    }
    if (c == kCr || c == kLf) {
      // A line end returns to single-byte text even without an escape sequence.
      twoByte = false;
      out.put(c);
      ++i;
      continue;
    }
    // A lone last byte in double-byte mode has no partner and is copied as it is.
    if (twoByte && i + 1 < n) {
      uint8_t pair[2];
      JisPairToShiftJis(c, src[i + 1], pair);
      if (!out.put2(pair[0], pair[1])) break;
      i += 2;
      continue;
    }
    out.put(c);
    ++i;
  }
}

void EucToShiftJis(const uint8_t* src, size_t n, Sink& out) {
  for (size_t i = 0; i < n && !out.full();) {
    const int c = src[i];
    const int d = i + 1 < n ? src[i + 1] : -1;
    if (InRange(c, 161, 254) && d >= 0) {
      bool fits;
      if (InRange(d, 161, 254)) {
        uint8_t pair[2];
        // EUC is JIS with the high bit set on both bytes: 164, 162 becomes 36, 34 and then 130,
        // 160.
        JisPairToShiftJis(c - 128, d - 128, pair);
        fits = out.put2(pair[0], pair[1]);
      } else {
        fits = out.put2(c, d);
      }
      if (!fits) break;
      i += 2;
      continue;
    }
    if (c == 142 && d >= 0) {
      // A half-width character loses its 142 prefix, because Shift-JIS stores it as the single
      // byte d.
      if (InRange(d, 161, 223) ? !out.put(d) : !out.put2(c, d)) break;
      i += 2;
      continue;
    }
    out.put(c);
    ++i;
  }
}

}  // namespace

// Reads until a byte or pair settles the matter. Text that fits both Shift-JIS and EUC leaves the
// verdict ambiguous, and the search goes on.
JapaneseCoding DetectJapaneseCoding(const uint8_t* src, size_t n) {
  using J = JapaneseCoding;
  J verdict = J::kAscii;
  Cursor in{src, n};
  while ((verdict == J::kAscii || verdict == J::kAmbiguous) && in.more()) {
    const int c = in.next();
    if (c == 0) continue;
    if (c == kEsc) {
      const int e = in.next();
      if (e == '$') {
        const int f = in.next();
        if (f == 'B') verdict = J::kNewJis;
        else if (f == '@') verdict = J::kOldJis;
      } else if (e == 'K') {
        verdict = J::kNecJis;
      }
    } else if (ShiftJisOnly(c)) {
      verdict = J::kShiftJis;
    } else if (c == 142) {
      const int d = in.next();
      if (InRange(d, 64, 126) || InRange(d, 128, 160) || InRange(d, 224, 252)) verdict = J::kShiftJis;
      else if (InRange(d, 161, 223)) verdict = J::kAmbiguous;
    } else if (InRange(c, 161, 223)) {
      int d = in.next();
      if (InRange(d, 240, 254)) {
        verdict = J::kEuc;
      } else if (InRange(d, 161, 223)) {
        verdict = J::kAmbiguous;
      } else if (InRange(d, 224, 239)) {
        verdict = J::kAmbiguous;
        // Looks ahead through the following high bytes for one that only one encoding allows; a
        // byte below 64 ends the run.
        while (verdict == J::kAmbiguous && in.more() && (d = in.next()) >= 64) {
          if (ShiftJisOnly(d)) verdict = J::kShiftJis;
          else if (InRange(d, 253, 254)) verdict = J::kEuc;
        }
      } else if (d <= 159) {
        verdict = J::kShiftJis;
      }
    } else if (InRange(c, 240, 254)) {
      verdict = J::kEuc;
    } else if (InRange(c, 224, 239)) {
      const int d = in.next();
      if (InRange(d, 64, 126) || InRange(d, 128, 160)) verdict = J::kShiftJis;
      else if (InRange(d, 253, 254)) verdict = J::kEuc;
      else if (InRange(d, 161, 252)) verdict = J::kAmbiguous;
    }
  }
  return verdict;
}

size_t ConvertJapaneseText(const uint8_t* src, size_t n, char* dst, size_t size) {
  if (!dst || size == 0) return 0;
  // Text ends at the first NUL or after n bytes, and a null src counts as empty.
  n = src ? strnlen(reinterpret_cast<const char*>(src), n) : 0;
  Sink out{dst, size};
  switch (DetectJapaneseCoding(src, n)) {
    case JapaneseCoding::kNewJis:
    case JapaneseCoding::kOldJis:
    case JapaneseCoding::kNecJis:
      JisToShiftJis(src, n, out);
      break;
    case JapaneseCoding::kEuc:
      EucToShiftJis(src, n, out);
      break;
    default:
      // Plain, Shift-JIS and ambiguous text is copied unchanged, cut to size - 1 bytes; memmove
      // allows src and dst to overlap here.
      out.used = n < size ? n : size - 1;
      if (out.used) std::memmove(dst, src, out.used);
      break;
  }
  dst[out.used] = '\0';
  return out.used;
}
