#include "platform/profile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "platform/vinstall.h"

namespace plat {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

enum class LineKind { Other, Section, Key };

struct Line {
  LineKind kind = LineKind::Other;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, trimmed (quotes still on)
  size_t begin = 0;        // offset of the line's first byte
  size_t text_end = 0;     // offset of its line end (or of the end of the file)
  size_t end = 0;          // offset after its line end
  bool blank = true;       // nothing but blanks
};

// The file split into classified lines. Views point into `text`, so it must outlive them.
struct Profile {
  std::string text;
  std::vector<Line> lines;
  bool exists = false;

  // Index of the first header of the section, or -1.
  long FindSection(std::string_view name) const {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].kind == LineKind::Section && SameName(lines[i].name, name)) return static_cast<long>(i);
    }
    return -1;
  }
  // One past the section's last line: the next header, or the end of the file.
  size_t SectionEnd(long header) const {
    size_t i = static_cast<size_t>(header) + 1;
    while (i < lines.size() && lines[i].kind != LineKind::Section) ++i;
    return i;
  }
  long FindKey(long header, std::string_view key) const {
    for (size_t i = static_cast<size_t>(header) + 1, e = SectionEnd(header); i < e; ++i) {
      if (lines[i].kind == LineKind::Key && SameName(lines[i].name, key)) return static_cast<long>(i);
    }
    return -1;
  }
  // The line end this file uses: CR LF unless it already uses bare LF.
  const char* Eol() const {
    size_t lf = text.find('\n');
    return (lf != std::string::npos && (lf == 0 || text[lf - 1] != '\r')) ? "\n" : "\r\n";
  }
};

void Parse(Profile& p) {
  const std::string_view all(p.text);
  size_t pos = 0;
  bool in_section = false;
  while (pos < all.size()) {
    Line line;
    line.begin = pos;
    size_t lf = all.find('\n', pos);
    line.end = lf == std::string_view::npos ? all.size() : lf + 1;
    line.text_end = lf == std::string_view::npos ? all.size() : lf;
    if (line.text_end > line.begin && all[line.text_end - 1] == '\r') --line.text_end;
    pos = line.end;

    std::string_view t = Trim(all.substr(line.begin, line.text_end - line.begin));
    line.blank = t.empty();
    if (!t.empty() && t.front() == '[') {
      t.remove_prefix(1);
      size_t close = t.find(']');
      line.kind = LineKind::Section;
      line.name = Trim(close == std::string_view::npos ? t : t.substr(0, close));
      in_section = true;
    } else if (in_section && !t.empty() && t.front() != ';') {
      size_t eq = t.find('=');
      if (eq != std::string_view::npos) {
        line.kind = LineKind::Key;
        line.name = Trim(t.substr(0, eq));
        line.value = Trim(t.substr(eq + 1));
      }
    }
    p.lines.push_back(line);
  }
}

Profile Load(const char* file) {
  Profile p;
  if (file == nullptr) return p;
  std::ifstream in(file, std::ios::binary);
  if (!in) return p;
  std::ostringstream ss;
  ss << in.rdbuf();
  p.text = ss.str();
  p.exists = true;
  Parse(p);
  return p;
}

DWORD ErrnoToError(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

// Writes the whole file through a temporary beside it, so a failed write leaves the old file whole.
BOOL Store(const char* file, const std::string& text) {
  const std::string tmp = std::string(file) + ".~tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) {
    SetLastError(ErrnoToError(errno));
    return FALSE_;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok || std::rename(tmp.c_str(), file) != 0) {
    SetLastError(ErrnoToError(errno));
    ::unlink(tmp.c_str());
    return FALSE_;
  }
  return TRUE_;
}

std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

// A single text: cut to size - 1 characters.
DWORD CopyText(std::string_view s, char* buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return 0;
  const size_t n = s.size() < size ? s.size() : size - 1;
  std::memcpy(buffer, s.data(), n);
  buffer[n] = '\0';
  return static_cast<DWORD>(n);
}

// A list of NUL-terminated texts ended by a second NUL; cut lists end in two NULs and give size - 2.
DWORD CopyList(const std::vector<std::string_view>& items, char* buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return 0;
  size_t needed = 1;
  for (std::string_view s : items) needed += s.size() + 1;
  if (items.empty()) {
    buffer[0] = '\0';
    if (size >= 2) buffer[1] = '\0';
    return 0;
  }
  if (needed <= size) {
    size_t pos = 0;
    for (std::string_view s : items) {
      std::memcpy(buffer + pos, s.data(), s.size());
      pos += s.size();
      buffer[pos++] = '\0';
    }
    buffer[pos] = '\0';
    return static_cast<DWORD>(pos);
  }
  if (size < 2) {
    buffer[0] = '\0';
    return 0;
  }
  size_t pos = 0;
  const size_t limit = size - 2;
  for (std::string_view s : items) {
    for (size_t i = 0; i < s.size() && pos < limit; ++i) buffer[pos++] = s[i];
    if (pos >= limit) break;
    buffer[pos++] = '\0';
  }
  buffer[size - 2] = '\0';
  buffer[size - 1] = '\0';
  return size - 2;
}

// The "key=value" texts of a section's key lines, blanks around the '=' dropped.
std::vector<std::string> SectionLines(const Profile& p, long header) {
  std::vector<std::string> items;
  for (size_t i = static_cast<size_t>(header) + 1, e = p.SectionEnd(header); i < e; ++i) {
    const Line& l = p.lines[i];
    if (l.kind == LineKind::Key) items.push_back(std::string(l.name) + "=" + std::string(l.value));
  }
  return items;
}

// Where a new line goes at the end of a section: after its last non-blank line.
size_t SectionInsertPoint(const Profile& p, long header) {
  size_t last = static_cast<size_t>(header);
  for (size_t i = last + 1, e = p.SectionEnd(header); i < e; ++i) {
    if (!p.lines[i].blank) last = i;
  }
  return last;
}

// Inserts text (made of whole lines) after line i, adding the missing line end of a last line (one that
// ends the file without a line feed, also after a lone CR, which does not end a line).
void InsertAfterLine(Profile& p, size_t i, const std::string& text) {
  const Line& l = p.lines[i];
  std::string insert = text;
  if (l.end == l.begin || p.text[l.end - 1] != '\n') insert = p.Eol() + insert;
  p.text.insert(l.end, insert);
}

std::string AppendSection(const Profile& p, const char* section, const std::string& body) {
  std::string text = p.text;
  const char* eol = p.Eol();
  if (!text.empty()) {
    if (text.back() != '\n') text += eol;
    if (!p.lines.empty() && !p.lines.back().blank) text += eol;
  }
  text += "[";
  text += section;
  text += "]";
  text += eol;
  text += body;
  return text;
}

// The host path of WIN.INI in the Windows folder ("" when the folder does not resolve).
std::string WinIniPath() {
  char folder[MAX_PATH + 1];
  const UINT n = GetWindowsDirectoryA(folder, sizeof folder);
  if (n == 0 || n >= sizeof folder) return std::string();
  vinstall::HostPath host;
  const std::string win = std::string(folder, n) + "\\WIN.INI";
  return vinstall::Resolve(win.c_str(), &host) == 0 ? host.full() : std::string();
}

}  // namespace

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* default_value,
                               char* buffer, DWORD size, const char* file) {
  const Profile p = Load(file);
  if (section == nullptr) {
    std::vector<std::string_view> names;
    for (const Line& l : p.lines) {
      if (l.kind == LineKind::Section) names.push_back(l.name);
    }
    return CopyList(names, buffer, size);
  }
  const long header = p.FindSection(section);
  if (key == nullptr) {
    std::vector<std::string_view> names;
    if (header >= 0) {
      for (size_t i = static_cast<size_t>(header) + 1, e = p.SectionEnd(header); i < e; ++i) {
        if (p.lines[i].kind == LineKind::Key) names.push_back(p.lines[i].name);
      }
    }
    return CopyList(names, buffer, size);
  }
  const long at = header >= 0 ? p.FindKey(header, key) : -1;
  if (at >= 0) return CopyText(Unquote(p.lines[static_cast<size_t>(at)].value), buffer, size);
  std::string_view def = default_value != nullptr ? default_value : "";
  while (!def.empty() && def.back() == ' ') def.remove_suffix(1);
  return CopyText(def, buffer, size);
}

UINT GetPrivateProfileIntA(const char* section, const char* key, int default_value, const char* file) {
  if (section == nullptr || key == nullptr) return static_cast<UINT>(default_value);
  char text[64];
  if (GetPrivateProfileStringA(section, key, "", text, sizeof text, file) == 0) {
    return static_cast<UINT>(default_value);
  }
  const char* s = text;
  bool negative = false;
  if (*s == '-' || *s == '+') negative = *s++ == '-';
  uint32_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) v = v * 10 + static_cast<uint32_t>(*s - '0');
  return negative ? 0u - v : v;
}

BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* file) {
  if (file == nullptr || section == nullptr) {
    // All three null only asks to flush a cache, and there is none.
    if (section == nullptr && key == nullptr && value == nullptr) return TRUE_;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  Profile p = Load(file);
  const long header = p.FindSection(section);
  if (key == nullptr) {  // delete the section
    if (header < 0) return TRUE_;
    const size_t end = p.SectionEnd(header);
    const size_t from = p.lines[static_cast<size_t>(header)].begin;
    const size_t to = end < p.lines.size() ? p.lines[end].begin : p.text.size();
    p.text.erase(from, to - from);
    return Store(file, p.text);
  }
  const long at = header >= 0 ? p.FindKey(header, key) : -1;
  if (value == nullptr) {  // delete the key
    if (at < 0) return TRUE_;
    const Line& l = p.lines[static_cast<size_t>(at)];
    p.text.erase(l.begin, l.end - l.begin);
    return Store(file, p.text);
  }
  const std::string entry = std::string(key) + "=" + value;
  if (at >= 0) {
    const Line& l = p.lines[static_cast<size_t>(at)];
    p.text.replace(l.begin, l.text_end - l.begin, entry);
    return Store(file, p.text);
  }
  if (header >= 0) {
    InsertAfterLine(p, SectionInsertPoint(p, header), entry + p.Eol());
    return Store(file, p.text);
  }
  return Store(file, AppendSection(p, section, entry + p.Eol()));
}

DWORD GetPrivateProfileSectionA(const char* section, char* buffer, DWORD size, const char* file) {
  const Profile p = Load(file);
  const long header = section != nullptr ? p.FindSection(section) : -1;
  std::vector<std::string> lines;
  if (header >= 0) lines = SectionLines(p, header);
  return CopyList(std::vector<std::string_view>(lines.begin(), lines.end()), buffer, size);
}

BOOL WritePrivateProfileSectionA(const char* section, const char* lines, const char* file) {
  if (section == nullptr || file == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  if (lines == nullptr) return WritePrivateProfileStringA(section, nullptr, nullptr, file);
  Profile p = Load(file);
  std::string body;
  for (const char* s = lines; *s != '\0'; s += std::strlen(s) + 1) {
    body += s;
    body += p.Eol();
  }
  const long header = p.FindSection(section);
  if (header < 0) return Store(file, AppendSection(p, section, body));
  // The header stays; every line up to the next section is replaced, and a blank line still
  // separates it from the next one.
  std::string text = p.text.substr(0, p.lines[static_cast<size_t>(header)].end);
  if (p.lines[static_cast<size_t>(header)].end == p.lines[static_cast<size_t>(header)].text_end) {
    text += p.Eol();
  }
  text += body;
  const size_t end = p.SectionEnd(header);
  if (end < p.lines.size()) text += p.Eol() + p.text.substr(p.lines[end].begin);
  return Store(file, text);
}

DWORD GetPrivateProfileSectionNamesA(char* buffer, DWORD size, const char* file) {
  return GetPrivateProfileStringA(nullptr, nullptr, nullptr, buffer, size, file);
}

DWORD GetProfileStringA(const char* section, const char* key, const char* default_value, char* buffer,
                        DWORD size) {
  const std::string ini = WinIniPath();
  return GetPrivateProfileStringA(section, key, default_value, buffer, size, ini.empty() ? nullptr : ini.c_str());
}

UINT GetProfileIntA(const char* section, const char* key, int default_value) {
  const std::string ini = WinIniPath();
  return GetPrivateProfileIntA(section, key, default_value, ini.empty() ? nullptr : ini.c_str());
}

BOOL WriteProfileStringA(const char* section, const char* key, const char* value) {
  const std::string ini = WinIniPath();
  if (ini.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE_;
  }
  return WritePrivateProfileStringA(section, key, value, ini.c_str());
}

}  // namespace plat
