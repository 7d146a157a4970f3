/*
 * Copies a word into a local buffer in lower case, drops a possessive ending, then follows one
 * path: the ED, ING or S rule, or a lookup in the irregular-form table. A table hit is written out
 * at once, while other words of four or more letters go through FinalStep first. The two table
 * pointers are the only shared state. While they are null the lookup finds nothing and the rules
 * still work.
 */
#include "text/stem.h"

#include <algorithm>
#include <cstring>

#include "base/byteio.h"
#include "platform/resource.h"
#include "platform/text.h"

namespace {

constexpr size_t kFormField = 16;

const uint8_t* g_forms = nullptr;  // kStemFormCount records of kStemFormRecordSize
const uint8_t* g_bases = nullptr;  // kStemBaseCount records of kStemBaseRecordSize

// Lookups index the table by the record constants alone, so a resource of another size is refused
// here.
const uint8_t* LoadTable(uint16_t id, size_t size) {
  const plat::HRSRC found = plat::FindResourceA(0, plat::MAKEINTRESOURCEA(id), plat::RT_RCDATA());
  if (!found || plat::SizeofResource(0, found) != size) return nullptr;
  return static_cast<const uint8_t*>(plat::LockResource(plat::LoadResource(0, found)));
}

// strchr also finds the terminator, so '\0', which Last gives for a word too short, must be ruled
// out first.
bool IsIn(const char* set, char c) { return c && std::strchr(set, c) != nullptr; }
bool Vowel(char c) { return IsIn("aeiou", c); }
bool VowelY(char c) { return IsIn("aeiouy", c); }

char Lower(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x80) return (u >= 'A' && u <= 'Z') ? static_cast<char>(u + 32) : c;
  char one[2] = {c, 0};
  plat::CharLowerBuffA(one, 1);
  return one[0];
}

// The word being stemmed: at most kMaxWord letters, never written past its buffer.
constexpr size_t kMaxWord = 511;
struct Word {
  char s[kMaxWord + 1];
  size_t n = 0;
  char Last(size_t k = 1) const { return n >= k ? s[n - k] : '\0'; }
  bool EndsWith(const char* tail) const {
    const size_t t = std::strlen(tail);
    return n >= t && std::memcmp(s + n - t, tail, t) == 0;
  }
  void Cut(size_t k) { n = k > n ? 0 : n - k; }
  void Append(const char* tail) {
    for (; *tail && n < kMaxWord; ++tail) s[n++] = *tail;
  }
};

// The number of vowel to non-vowel changes, 'y' after a consonant counting as a vowel; stops at limit.
int Measure(const Word& w, size_t length, int limit) {
  if (!length) return 0;
  bool previous = Vowel(w.s[0]);
  int m = 0;
  for (size_t i = 1; i < length; ++i) {
    // 'y' after a vowel is a consonant: in 'toy' the step from 'o' to 'y' makes the measure 1.
    const bool vowel = previous ? Vowel(w.s[i]) : VowelY(w.s[i]);
    if (previous && !vowel && ++m >= limit) return m;
    previous = vowel;
  }
  return m;
}

// Consonant, vowel, consonant (the last not w, x or y) at the end of the first n letters.
bool Cvc(const Word& w, size_t n) {
  return n >= 3 && !Vowel(w.s[n - 3]) && Vowel(w.s[n - 2]) && !IsIn("aeiouwxy", w.s[n - 1]);
}

bool EndsDoubled(const Word& w) { return w.n >= 2 && w.s[w.n - 1] == w.s[w.n - 2] && !VowelY(w.s[w.n - 1]); }

// The step ED and ING share for a stem ending in a doubled consonant: true when it applied.
bool UndoubleStep(Word& w) {
  if (!EndsDoubled(w)) return false;
  // 'stopped' leaves 'stopp' and becomes 'stop'; 'added' leaves only 'add', which is too short to
  // cut, and 'passed' keeps its 'ss'.
  if (w.n >= 4 && !IsIn("fsz", w.Last())) w.Cut(1);
  return true;
}

void RuleEd(Word& w) {
  if (w.n >= 3 && w.s[w.n - 3] == 'e') return;  // 'agreed'
  w.Cut(2);
  if (UndoubleStep(w)) return;
  if (w.Last() == 'i' && w.n >= 2) {
    w.s[w.n - 1] = 'y';
    return;
  }
  // FinalStep also turns 'v' before a final 'e' into 'f', so 'lived' ('liv', 'lif', 'life') meets
  // 'live' at 'life'.
  if (w.Last() == 'v') w.s[w.n - 1] = 'f';
  if (Cvc(w, w.n)) w.Append("e");
}

void RuleIng(Word& w) {
  w.Cut(3);
  // Without a vowel before it, 'ing' belongs to the word: 'string' would leave 'str', so the
  // ending is put back.
  bool vowel = w.n && Vowel(w.s[0]);
  for (size_t i = 1; i < w.n && !vowel; ++i) vowel = VowelY(w.s[i]);
  if (!vowel) {
    w.Append("ing");
    return;
  }
  if (UndoubleStep(w)) return;
  if (w.Last() == 'v') w.s[w.n - 1] = 'f';
  if (w.Last() == 'y') {
    // 'dying' leaves 'dy' and becomes 'die'.
    if (w.n == 2 && IsIn("dhltv", w.s[0])) {
      w.Cut(1);
      w.Append("ie");
    }
  } else if (Cvc(w, w.n)) {
    w.Append("e");
  }
}

void RuleS(Word& w) {
  if (w.EndsWith("ches") || w.EndsWith("shes") || w.EndsWith("sses") || w.EndsWith("zzes")) {
    w.Cut(2);
  } else if (w.EndsWith("ies")) {
    if (w.n >= 4) {
      w.Cut(3);
      w.Append("y");
    }
  } else {
    w.Cut(1);
  }
}

void FinalStep(Word& w) {
  if (w.n < 3) return;
  if (w.EndsWith("ll")) {
    w.Cut(1);
    return;
  }
  if (w.Last() != 'e') return;
  const size_t e = w.n - 1;
  const int m = Measure(w, w.n, 2);
  // 'boxes' arrives as 'boxe': its measure is 1 and 'box' fails Cvc because of the 'x', so the 'e'
  // goes. 'hope' also measures 1, but 'hop' passes Cvc and the 'e' stays.
  if (m == 2 || (m == 1 && !Cvc(w, e))) w.Cut(1);
  if (e >= 1 && w.s[e - 1] == 'v') w.s[e - 1] = 'f';  // whether or not the 'e' went
}

void Emit(char* out, size_t size, const char* text, size_t n) {
  if (!out || !size) return;
  n = std::min(n, size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

int32_t LoadStemTables() {
  g_forms = LoadTable(kStemFormsResource, kStemFormCount * kStemFormRecordSize);
  g_bases = LoadTable(kStemBasesResource, kStemBaseCount * kStemBaseRecordSize);
  if (g_forms && g_bases) return 1;
  FreeStemTables();
  return 0;
}

void FreeStemTables() {
  g_forms = nullptr;
  g_bases = nullptr;
}

int32_t StemTablesLoaded() { return g_forms && g_bases ? 1 : 0; }

const char* StemIrregularBase(const char* form, size_t length) {
  if (!g_forms || !g_bases || !length || length >= kFormField) return nullptr;
  // The zero padding lets memcmp compare the whole field, so 'work' cannot match a longer form
  // that starts with it.
  char key[kFormField] = {};
  std::memcpy(key, form, length);
  // The first record not below the key, so that a form listed under two bases gives the first row's.
  size_t low = 0, high = kStemFormCount;
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (std::memcmp(g_forms + mid * kStemFormRecordSize + 2, key, kFormField) < 0) low = mid + 1; else high = mid;
  }
  if (low == kStemFormCount) return nullptr;
  const uint8_t* record = g_forms + low * kStemFormRecordSize;
  if (std::memcmp(record + 2, key, kFormField) != 0) return nullptr;
  const int16_t index = static_cast<int16_t>(LoadU16LE(record));
  if (index < 0 || static_cast<size_t>(index) >= kStemBaseCount) return nullptr;
  const char* base = reinterpret_cast<const char*>(g_bases + static_cast<size_t>(index) * kStemBaseRecordSize);
  // The base is returned as a C string inside the table, so its last byte must be zero. The
  // pointer is not the caller's to free.
  if (base[kStemBaseRecordSize - 1] == '\0') return base;
  return nullptr;
}

int32_t StemWordN(char* out, size_t size, const char* word, size_t length) {
  Word w;
  length = word ? std::min(length, kMaxWord) : 0;
  for (size_t i = 0; i < length; ++i) w.s[i] = Lower(word[i]);
  w.n = length;
  if (w.n >= 3) {
    if (w.EndsWith("'s")) w.Cut(2);
    if (w.n >= 4) {
      if (w.EndsWith("ed")) {
        RuleEd(w);
      } else if (w.EndsWith("ing") && w.n >= 5) {
        RuleIng(w);
      } else if (w.Last() == 's' && w.Last(2) != 's') {
        RuleS(w);
      } else if (const char* base = StemIrregularBase(w.s, w.n)) {
        // A base form from the table is already final; FinalStep would alter one such as 'mouse'.
        Emit(out, size, base, std::strlen(base));
        return 0;
      }
      FinalStep(w);
    }
  }
  Emit(out, size, w.s, w.n);
  return 0;
}

int32_t StemWord(char* out, size_t size, const char* word) {
  return StemWordN(out, size, word, word ? std::strlen(word) : 0);
}
