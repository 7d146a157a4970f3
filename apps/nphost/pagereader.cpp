/*
 * Finds the first EMBED element by scanning the text from one '<' to the next, without building a
 * tree. FindFirstEmbed steps over comments and raw-text elements, then hands the position behind
 * the tag's name to ReadAttributes, which appends decoded pairs until '>' or the end of the text.
 * FindAttribute searches such a list without regard to case, and ParseEmbedArgument makes the same
 * kind of pair from a command-line argument, with no entity decoding.
 */
#include "apps/nphost/pagereader.h"

#include <cctype>
#include <cstdlib>

namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The length test has to come first: substr throws when `at` lies past the end.
bool StartsNoCase(std::string_view s, size_t at, std::string_view word) {
  return at + word.size() <= s.size() && EqualNoCase(s.substr(at, word.size()), word);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Where an element named by the tag at `at` ends the name: after "<name" a blank, '/', '>' or the end.
bool TagIs(std::string_view s, size_t at, std::string_view name) {
  if (!StartsNoCase(s, at + 1, name)) return false;
  size_t k = at + 1 + name.size();
  return k >= s.size() || IsSpace(s[k]) || s[k] == '/' || s[k] == '>';
}

// A reference that is not recognised stays as written: its '&' is copied and the loop goes on with
// the character after it.
std::string Decode(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '&') {
      out += v[i];
      continue;
    }
    size_t semi = v.find(';', i);
    // With no ';' within 8 places the '&' is plain text, so a query such as "a=1&b=2" comes
    // through unchanged.
    if (semi == std::string_view::npos || semi - i > 8) {
      out += '&';
      continue;
    }
    std::string_view name = v.substr(i + 1, semi - i - 1);
    char c = 0;
    if (name == "amp") c = '&';
    else if (name == "lt") c = '<';
    else if (name == "gt") c = '>';
    else if (name == "quot") c = '"';
    else if (name == "apos") c = '\'';
    else if (name.size() > 1 && name[0] == '#') {
      bool hex = name[1] == 'x' || name[1] == 'X';
      std::string digits(name.substr(hex ? 2 : 1));
      char* end = nullptr;
      long n = digits.empty() ? -1 : std::strtol(digits.c_str(), &end, hex ? 16 : 10);
      // Zero is refused because c == 0 means "not recognised" below. "&#x41;" gives the digits
      // "41", read in base 16 as 65, 'A'; "&#200;" becomes one byte, not a UTF-8 sequence.
      if (end && *end == '\0' && n > 0 && n < 256) c = static_cast<char>(n);
    }
    if (c) {
      out += c;
      i = semi;
    } else {
      out += '&';
    }
  }
  return out;
}

// Skips to the end of the closing tag of a raw-text element (script, style).
size_t SkipRawText(std::string_view s, size_t from, std::string_view name) {
  for (size_t k = s.find('<', from); k != std::string_view::npos; k = s.find('<', k + 1)) {
    if (k + 1 < s.size() && s[k + 1] == '/' && StartsNoCase(s, k + 2, name)) {
      size_t gt = s.find('>', k);
      return gt == std::string_view::npos ? s.size() : gt + 1;
    }
  }
  return s.size();
}

void ReadAttributes(std::string_view s, size_t i, EmbedAttributes* out) {
  while (i < s.size()) {
    while (i < s.size() && (IsSpace(s[i]) || s[i] == '/')) ++i;
    if (i >= s.size() || s[i] == '>') return;
    size_t n0 = i;
    while (i < s.size() && !IsSpace(s[i]) && s[i] != '=' && s[i] != '>' && s[i] != '/') ++i;
    std::string name(s.substr(n0, i - n0));
    while (i < s.size() && IsSpace(s[i])) ++i;
    std::string value;
    if (i < s.size() && s[i] == '=') {
      ++i;
      while (i < s.size() && IsSpace(s[i])) ++i;
      if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        char q = s[i++];
        size_t end = s.find(q, i);
        // A quote that is never closed takes the rest of the text as the value.
        if (end == std::string_view::npos) end = s.size();
        value = Decode(s.substr(i, end - i));
        i = end < s.size() ? end + 1 : end;
      } else {
        // A '/' ends a name but not a bare value, so src=a/b.qam stays whole.
        size_t v0 = i;
        while (i < s.size() && !IsSpace(s[i]) && s[i] != '>') ++i;
        value = Decode(s.substr(v0, i - v0));
      }
    }
    if (!name.empty()) out->emplace_back(std::move(name), std::move(value));
  }
}

}  // namespace

bool FindFirstEmbed(std::string_view s, EmbedAttributes* out) {
  out->clear();
  for (size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i + 1)) {
    if (s.compare(i, 4, "<!--") == 0) {
      size_t end = s.find("-->", i + 4);
      if (end == std::string_view::npos) return false;
      // This is the '>' of "-->"; the loop's next search starts one place after it.
      i = end + 2;
      continue;
    }
    if (TagIs(s, i, "script") || TagIs(s, i, "style")) {
      i = SkipRawText(s, i + 1, TagIs(s, i, "script") ? "script" : "style");
      if (i >= s.size()) return false;
      // SkipRawText returns the place after the closing tag, while the loop searches from i + 1;
      // without this step back an <embed> directly behind </script> would be missed.
      --i;
      continue;
    }
    if (TagIs(s, i, "embed")) {
      ReadAttributes(s, i + 6, out);
      return true;
    }
  }
  return false;
}

const std::string* FindAttribute(const EmbedAttributes& attrs, std::string_view name) {
  for (const auto& a : attrs)
    if (EqualNoCase(a.first, name)) return &a.second;
  return nullptr;
}

bool ParseEmbedArgument(std::string_view text, std::pair<std::string, std::string>* out) {
  size_t eq = text.find('=');
  if (eq == 0 || eq == std::string_view::npos) return false;
  *out = {std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
  return true;
}
