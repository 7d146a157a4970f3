#include "base/aprintf.h"

#include <algorithm>

#include "modules/services.h"


namespace {

constexpr const char kNullText[] = "<null>";
constexpr const char kInvalidText[] = "<invalid>";

// Output state of one call. Each call has its own, so a formatter called while formatting (the v
// conversion asks the value's owner for its text, which may format in turn) cannot disturb it.
class Output {
 public:
  Output(char* buffer, int32_t size) : pos_(buffer), room_(size - 1) {}

  void Put(char c) {
    if (room_ > 0) {
      *pos_++ = c;
      --room_;
      ++written_;
    }
  }
  void Put(const char* s) {
    while (*s != '\0' && room_ > 0) Put(*s++);
  }
  // Padding beyond the room would be dropped anyway; stopping early keeps a huge width cheap.
  void Pad(char c, uint32_t n) {
    for (; n > 0 && room_ > 0; --n) Put(c);
  }
  int32_t room() const { return room_; }
  char* pos() { return pos_; }
  void Advance(int32_t n) {
    pos_ += n;
    room_ -= n;
    written_ += n;
  }
  int32_t Finish() {
    *pos_ = '\0';
    return written_;
  }

 private:
  char* pos_;
  int32_t room_;
  int32_t written_ = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads decimal digits; saturates instead of overflowing (a width that large only pads to the cut).
uint32_t ReadNumber(const char*& p) {
  uint32_t n = 0;
  while (IsDigit(*p)) {
    n = std::min<uint32_t>(n * 10 + static_cast<uint32_t>(*p - '0'), 0xFFFFFFu);
    ++p;
  }
  return n;
}

// Digits of v in the given base, most significant first, into out (no terminator); gives the count.
int Digits(uint32_t v, unsigned base, char* out) {
  static const char kDigits[] = "0123456789ABCDEF";
  char tmp[12];
  int n = 0;
  do {
    tmp[n++] = kDigits[v % base];
    v /= base;
  } while (v != 0);
  for (int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

struct Spec {
  bool alternate = false;
  bool zero = false;
  uint32_t width = 0;
  bool positioned = false;
  uint32_t position = 0;
};

// A number conversion: sign or "0x" first, then padding up to the width (which counts digits only).
void PutNumber(Output& out, const Spec& spec, const char* prefix, uint32_t magnitude, unsigned base) {
  char digits[12];
  int n = Digits(magnitude, base, digits);
  out.Put(prefix);
  if (spec.width > static_cast<uint32_t>(n)) out.Pad(spec.zero ? '0' : ' ', spec.width - n);
  for (int i = 0; i < n; ++i) out.Put(digits[i]);
}

// c, d, u, x and k: a number conversion of one word.
void PutNumberConversion(Output& out, const Spec& spec, char conv, const FmtArg& arg) {
  if (!arg.is_number()) {
    out.Put(kInvalidText);
    return;
  }
  const uint32_t word = arg.word();
  switch (conv) {
    case 'c':
    case 'C':
      out.Put(static_cast<char>(word & 0xFF));
      break;
    case 'd':
    case 'D': {
      const bool negative = static_cast<int32_t>(word) < 0;
      PutNumber(out, spec, negative ? "-" : "", negative ? 0u - word : word, 10);
      break;
    }
    case 'u':
    case 'U':
      PutNumber(out, spec, "", word, 10);
      break;
    case 'x':
    case 'X':
      PutNumber(out, spec, spec.alternate ? "0x" : "", word, 16);
      break;
    default: {  // k, K: kilobytes rounded up, unpadded; worked in 64 bits so 4 GB does not wrap to 0
      char digits[12];
      const int n = Digits(static_cast<uint32_t>((uint64_t{word} + 1023) / 1024), 10, digits);
      for (int i = 0; i < n; ++i) out.Put(digits[i]);
      if (spec.alternate) out.Put('K');
      break;
    }
  }
}

// A null pointer of any kind, or a zero word.
bool IsNull(const FmtArg& arg) {
  switch (arg.kind()) {
    case FmtArg::Kind::Missing: return true;
    case FmtArg::Kind::Word: return arg.word() == 0;
    case FmtArg::Kind::Text: return arg.text() == nullptr;
    case FmtArg::Kind::Value: return arg.value() == nullptr;
  }
  return true;
}

// A zero word is the null pointer of the word model; a number or a value where a text was expected
// shows as invalid.
void PutText(Output& out, const FmtArg& arg) {
  if (IsNull(arg)) {
    out.Put(kNullText);
  } else if (arg.kind() != FmtArg::Kind::Text) {
    out.Put(kInvalidText);
  } else {
    out.Put(arg.text());
  }
}

void PutValue(Output& out, const FmtArg& arg) {
  if (IsNull(arg)) {
    out.Put(kNullText);
  } else if (arg.kind() != FmtArg::Kind::Value) {
    out.Put(kInvalidText);
  } else if (out.room() > 0) {
    // The value's owner writes straight into the room left; it may format in turn.
    const int32_t n = Modules().QelValueToText(out.pos(), out.room(), arg.value());
    out.Advance(std::clamp(n, 0, out.room()));
  }
}

}  // namespace

int32_t BoundedVPrintf(char* buffer, int32_t size, const char* format, FmtArgs args) {
  if (size < 1 || buffer == nullptr) return 0;
  Output out(buffer, size);
  if (format == nullptr) {
    out.Put(kNullText);
    return out.Finish();
  }

  const char* p = format;
  const bool positional = p[0] == '%' && p[1] == '$';
  if (positional) p += 2;
  size_t next = 0;  // the next argument outside positional mode

  auto arg_at = [&](size_t i) -> FmtArg { return i < args.size() ? args[i] : FmtArg(); };

  while (*p != '\0') {
    if (*p != '%') {
      out.Put(*p++);
      continue;
    }
    const char* percent = p++;
    Spec spec;
    if (*p == '#') spec.alternate = true, ++p;
    if (*p == '0') spec.zero = true, ++p;
    spec.width = ReadNumber(p);
    if (*p == '$') {
      ++p;
      spec.positioned = true;
      spec.position = spec.width;
      spec.width = 0;
      if (*p == '0') spec.zero = true, ++p;
      spec.width = ReadNumber(p);
    }
    if (*p == 'l' || *p == 'L') ++p;

    // The first argument this conversion reads.
    size_t first;
    if (!positional) {
      first = next;
    } else if (spec.positioned) {
      first = spec.position > 1 ? spec.position - 1 : 0;
    } else {
      first = 1;
    }
    size_t used = 1;

    const char conv = *p;
    switch (conv) {
      case '%':
        out.Put('%');
        used = 0;
        break;
      case 'c':
      case 'C':
      case 'd':
      case 'D':
      case 'u':
      case 'U':
      case 'x':
      case 'X':
      case 'k':
      case 'K':
        PutNumberConversion(out, spec, conv, arg_at(first));
        break;
      case 's':
      case 'S':
      case 'P':
        PutText(out, arg_at(first));
        break;
      case 'p': {
        char digits[12];
        const uint32_t words[2] = {arg_at(first + 1).word(), arg_at(first).word()};
        for (int w = 0; w < 2; ++w) {
          if (w == 1) out.Put(':');
          const int n = Digits(words[w], 16, digits);
          out.Pad('0', 8 - n);
          for (int i = 0; i < n; ++i) out.Put(digits[i]);
        }
        used = 2;
        break;
      }
      case 'v':
        PutValue(out, arg_at(first));
        break;
      default:
        // Not a conversion: the '%' is an ordinary character and scanning resumes right after it.
        out.Put('%');
        p = percent + 1;
        continue;
    }
    ++p;
    if (!positional) next += used;
  }
  return out.Finish();
}
