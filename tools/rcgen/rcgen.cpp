// rcgen: compiles the program's resource texts (resources/<area>/*.txt) into a C++ source file that
// defines q7res::kResources (see resources/resdata.h).
//
// Usage: rcgen -o <output.cpp> <input.txt>...
//
// Text format (UTF-8; one statement per line; '#' outside quotes starts a comment):
//
//   string <id> "<text>"          string-table entry <id> (0..65535). Stored as UTF-16 in bundles of 16
//                                 (resource type 6, id / 16 + 1), as the system keeps string tables;
//                                 LoadStringA converts to the active code page.
//   resource <type> <id|NAME>     a binary resource of a numeric type (e.g. 256 alert templates, 260 the
//     <items>                     internal version number) or a named one; a name is kept upper-cased.
//   end                           The items, in order, make its bytes:
//       u8|u16|u32 <n>            little-endian unsigned numbers (decimal or 0x hex)
//       i8|i16|i32 <n>            little-endian signed numbers
//       cstr "<text>"             the text in cp1252 and a NUL
//       text "<text>"             the text in cp1252, no NUL
//       bytes <hh> <hh> ...       raw bytes in hex
//       wstr "<text>"             the text in UTF-16 and a NUL unit (dialog templates)
//       align <n>                 zero bytes up to the next multiple of n
//       dib <bits> <w> <h>        a device-independent bitmap drawn as text, ending its resource: the
//       colour "<c>" <rrggbb>     40-byte header (bits 1, 4 or 8 per pixel, w x h, bottom-up), one
//       row "<c>..."              colour-table entry per colour line, named by its one character, then
//                                 the h rows, top row first, one character a pixel, each row padded to
//                                 4 bytes
//
//   module <NAME>                 the file's later entries belong to the named module (a library with
//                                 resources of its own, found by its module handle); ids of different
//                                 modules may overlap. Without it an entry is the program's.
//
// Quoted texts take the escapes \" \\ \n \r \t, \xHH (in string entries the character U+00HH, in
// binary resources the raw byte HH) and \u{H...} (a character by its code point). Blanks inside the
// quotes are kept. A (type, id) given twice, in any of the files, is an error, so that two areas
// cannot silently claim one id.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kStringType = 6;

struct Key {
  std::string module;  // empty for the program's own
  uint32_t type;  // 0 when the type is named
  std::string type_name;
  uint32_t id;  // 0 when the resource is named
  std::string name;
  bool operator<(const Key& o) const {
    if (module != o.module) return module < o.module;
    if (type_name.empty() != o.type_name.empty()) return type_name.empty();  // numbered types first
    if (type != o.type) return type < o.type;
    if (type_name != o.type_name) return type_name < o.type_name;
    if (name.empty() != o.name.empty()) return name.empty();
    if (id != o.id) return id < o.id;
    return name < o.name;
  }
};

struct Origin {
  std::string file;
  int line;
};

[[noreturn]] void Fail(const Origin& at, const std::string& message) {
  std::cerr << at.file << ":" << at.line << ": " << message << "\n";
  std::exit(1);
}

// A character as it came from a quoted text: a code point, or (from \xHH) a raw byte.
struct Piece {
  uint32_t value;
  bool raw_byte;
};

class Line {
 public:
  Line(std::string text, Origin at) : s_(std::move(text)), at_(std::move(at)) {}

  void SkipBlanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }
  bool AtEnd() {
    SkipBlanks();
    return i_ >= s_.size() || s_[i_] == '#';
  }
  std::string Word() {
    SkipBlanks();
    size_t start = i_;
    while (i_ < s_.size() && s_[i_] != ' ' && s_[i_] != '\t' && s_[i_] != '\r' && s_[i_] != '#') ++i_;
    if (start == i_) Fail(at_, "a word is missing");
    return s_.substr(start, i_ - start);
  }
  int64_t Number(int64_t min, int64_t max) {
    std::string w = Word();
    return ParseNumber(w, min, max);
  }
  int64_t ParseNumber(const std::string& w, int64_t min, int64_t max) {
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(w.c_str(), &end, 0);
    if (errno || !end || *end || w.empty()) Fail(at_, "not a number: " + w);
    if (v < min || v > max) Fail(at_, "number out of range: " + w);
    return v;
  }
  std::vector<Piece> Quoted() {
    SkipBlanks();
    if (i_ >= s_.size() || s_[i_] != '"') Fail(at_, "a quoted text is missing");
    ++i_;
    std::vector<Piece> out;
    for (;;) {
      if (i_ >= s_.size()) Fail(at_, "the quoted text is not closed");
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c == '\\') {
        ++i_;
        if (i_ >= s_.size()) Fail(at_, "the quoted text is not closed");
        char e = s_[i_++];
        switch (e) {
          case '"': out.push_back({'"', false}); break;
          case '\\': out.push_back({'\\', false}); break;
          case 'n': out.push_back({'\n', false}); break;
          case 'r': out.push_back({'\r', false}); break;
          case 't': out.push_back({'\t', false}); break;
          case 'x': {
            if (i_ + 2 > s_.size()) Fail(at_, "\\x needs two hex digits");
            out.push_back({static_cast<uint32_t>(ParseNumber("0x" + s_.substr(i_, 2), 0, 255)), true});
            i_ += 2;
            break;
          }
          case 'u': {
            size_t close = s_.find('}', i_);
            if (i_ >= s_.size() || s_[i_] != '{' || close == std::string::npos) Fail(at_, "\\u needs {hex}");
            uint32_t cp = static_cast<uint32_t>(ParseNumber("0x" + s_.substr(i_ + 1, close - i_ - 1), 1, 0x10FFFF));
            if (cp >= 0xD800 && cp <= 0xDFFF) Fail(at_, "\\u names a surrogate");
            out.push_back({cp, false});
            i_ = close + 1;
            break;
          }
          default: Fail(at_, std::string("unknown escape \\") + e);
        }
        continue;
      }
      out.push_back({DecodeUtf8(), false});
    }
  }
  const Origin& at() const { return at_; }

 private:
  uint32_t DecodeUtf8() {
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    int len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i_ + len > s_.size()) Fail(at_, "the text is not UTF-8");
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) {
      unsigned char t = static_cast<unsigned char>(s_[i_ + k]);
      if ((t & 0xC0) != 0x80) Fail(at_, "the text is not UTF-8");
      cp = cp << 6 | (t & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) Fail(at_, "the text is not UTF-8");
    i_ += len;
    return cp;
  }

  std::string s_;
  size_t i_ = 0;
  Origin at_;
};

// cp1252 bytes for a code point; -1 when the code page has no such character.
int ToCp1252(uint32_t cp) {
  static const uint16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                     0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] && kHigh[i] == cp) return 0x80 + i;
  }
  return -1;
}

void AppendCp1252(std::vector<uint8_t>& out, const std::vector<Piece>& text, const Origin& at) {
  for (const Piece& p : text) {
    if (p.raw_byte) {
      out.push_back(static_cast<uint8_t>(p.value));
      continue;
    }
    int b = ToCp1252(p.value);
    if (b < 0) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "U+%04X", p.value);
      Fail(at, std::string("character ") + hex + " is not in cp1252 (use \\xHH bytes)");
    }
    out.push_back(static_cast<uint8_t>(b));
  }
}

void AppendLittle(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::u16string ToUtf16(const std::vector<Piece>& text) {
  std::u16string s;
  for (const Piece& p : text) {
    if (p.value >= 0x10000) {
      uint32_t v = p.value - 0x10000;
      s.push_back(static_cast<char16_t>(0xD800 | v >> 10));
      s.push_back(static_cast<char16_t>(0xDC00 | (v & 0x3FF)));
    } else {
      s.push_back(static_cast<char16_t>(p.value));
    }
  }
  return s;
}

struct Resource {
  std::vector<uint8_t> data;
  Origin origin;
};

// A bitmap drawn as text: the colours by their characters and the rows, top first.
struct DibArt {
  bool open = false;
  int bits = 0, width = 0, height = 0;
  std::vector<std::pair<char, uint32_t>> colours;
  std::vector<std::string> rows;
  Origin at;
};

void StartDib(DibArt& art, Line& line) {
  art = DibArt{};
  art.open = true;
  art.at = line.at();
  art.bits = static_cast<int>(line.Number(1, 8));
  if (art.bits != 1 && art.bits != 4 && art.bits != 8) Fail(line.at(), "a dib has 1, 4 or 8 bits per pixel");
  art.width = static_cast<int>(line.Number(1, 4096));
  art.height = static_cast<int>(line.Number(1, 4096));
}

void AddDibColour(DibArt& art, Line& line) {
  const std::vector<Piece> name = line.Quoted();
  if (name.size() != 1 || name[0].raw_byte || name[0].value >= 0x80) Fail(line.at(), "a colour is named by one character");
  const std::string c(1, static_cast<char>(name[0].value));
  for (const auto& [name, rgb] : art.colours)
    if (name == c[0]) Fail(line.at(), "the colour " + c + " is given twice");
  if (art.colours.size() >= (1u << art.bits)) Fail(line.at(), "more colours than the bits can name");
  art.colours.emplace_back(c[0], static_cast<uint32_t>(line.ParseNumber("0x" + line.Word(), 0, 0xFFFFFF)));
}

void AddDibRow(DibArt& art, Line& line) {
  std::string row;
  for (const Piece& p : line.Quoted()) {
    if (p.raw_byte || p.value >= 0x80) Fail(line.at(), "a row is drawn with colour characters");
    row.push_back(static_cast<char>(p.value));
  }
  if (static_cast<int>(row.size()) != art.width) Fail(line.at(), "the row is not " + std::to_string(art.width) + " wide");
  for (char c : row) {
    bool known = false;
    for (const auto& [name, rgb] : art.colours) known = known || name == c;
    if (!known) Fail(line.at(), std::string("no colour is named ") + c);
  }
  if (static_cast<int>(art.rows.size()) >= art.height) Fail(line.at(), "more rows than the dib is high");
  art.rows.push_back(row);
}

void FinishDib(DibArt& art, std::vector<uint8_t>& d) {
  if (static_cast<int>(art.rows.size()) != art.height) Fail(art.at, "the dib has fewer rows than it is high");
  const size_t stride = (static_cast<size_t>(art.width) * art.bits + 31) / 32 * 4;
  AppendLittle(d, 40, 4);
  AppendLittle(d, static_cast<uint64_t>(art.width), 4);
  AppendLittle(d, static_cast<uint64_t>(art.height), 4);
  AppendLittle(d, 1, 2);
  AppendLittle(d, static_cast<uint64_t>(art.bits), 2);
  AppendLittle(d, 0, 4);  // BI_RGB
  AppendLittle(d, stride * static_cast<size_t>(art.height), 4);
  AppendLittle(d, 0, 4);
  AppendLittle(d, 0, 4);
  AppendLittle(d, art.colours.size(), 4);
  AppendLittle(d, 0, 4);
  for (const auto& [name, rgb] : art.colours) {
    d.push_back(static_cast<uint8_t>(rgb & 0xFF));
    d.push_back(static_cast<uint8_t>(rgb >> 8 & 0xFF));
    d.push_back(static_cast<uint8_t>(rgb >> 16 & 0xFF));
    d.push_back(0);
  }
  for (int y = art.height - 1; y >= 0; --y) {
    std::vector<uint8_t> bytes(stride, 0);
    for (int x = 0; x < art.width; ++x) {
      uint32_t index = 0;
      while (art.colours[index].first != art.rows[static_cast<size_t>(y)][static_cast<size_t>(x)]) ++index;
      const size_t bit = static_cast<size_t>(x) * art.bits;
      bytes[bit / 8] |= static_cast<uint8_t>(index << (8 - art.bits - bit % 8));
    }
    d.insert(d.end(), bytes.begin(), bytes.end());
  }
  art.open = false;
}

struct Tables {
  std::map<std::pair<std::string, uint32_t>, std::pair<std::u16string, Origin>> strings;
  std::map<Key, Resource> resources;
};

Key ResourceKey(Line& line, const std::string& module) {
  Key k{};
  k.module = module;
  std::string type = line.Word();
  std::string id = line.Word();
  auto upper = [](std::string s) {
    for (char& c : s) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return s;
  };
  if (type[0] >= '0' && type[0] <= '9') {
    k.type = static_cast<uint32_t>(line.ParseNumber(type, 1, 65535));
    if (k.type == kStringType) Fail(line.at(), "type 6 is the string table: use string lines");
  } else {
    k.type_name = upper(type);
  }
  if (id[0] >= '0' && id[0] <= '9') k.id = static_cast<uint32_t>(line.ParseNumber(id, 1, 65535));
  else k.name = upper(id);
  return k;
}

void ReadFile(const std::string& path, Tables& tables) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << path << ": cannot be read\n";
    std::exit(1);
  }
  std::string text;
  int number = 0;
  Resource* open = nullptr;
  Origin open_at{path, 0};
  DibArt art;
  std::string module;
  while (std::getline(in, text)) {
    ++number;
    Line line(text, Origin{path, number});
    if (line.AtEnd()) continue;
    std::string word = line.Word();
    if (open) {
      std::vector<uint8_t>& d = open->data;
      if (art.open && word == "colour") AddDibColour(art, line);
      else if (art.open && word == "row") AddDibRow(art, line);
      else if (art.open && word != "end") Fail(line.at(), "a dib ends its resource: " + word + " cannot follow it");
      else if (word == "end") {
        if (art.open) FinishDib(art, d);
        open = nullptr;
      } else if (word == "dib") StartDib(art, line);
      else if (word == "u8") AppendLittle(d, static_cast<uint64_t>(line.Number(0, 0xFF)), 1);
      else if (word == "u16") AppendLittle(d, static_cast<uint64_t>(line.Number(0, 0xFFFF)), 2);
      else if (word == "u32") AppendLittle(d, static_cast<uint64_t>(line.Number(0, 0xFFFFFFFFll)), 4);
      else if (word == "i8") AppendLittle(d, static_cast<uint64_t>(line.Number(-0x80, 0x7F)), 1);
      else if (word == "i16") AppendLittle(d, static_cast<uint64_t>(line.Number(-0x8000, 0x7FFF)), 2);
      else if (word == "i32") AppendLittle(d, static_cast<uint64_t>(line.Number(-0x80000000ll, 0x7FFFFFFF)), 4);
      else if (word == "cstr" || word == "text") {
        AppendCp1252(d, line.Quoted(), line.at());
        if (word == "cstr") d.push_back(0);
      } else if (word == "wstr") {
        for (char16_t u : ToUtf16(line.Quoted())) AppendLittle(d, u, 2);
        AppendLittle(d, 0, 2);
      } else if (word == "align") {
        const auto n = static_cast<size_t>(line.Number(1, 16));
        while (d.size() % n) d.push_back(0);
      } else if (word == "bytes") {
        while (!line.AtEnd()) d.push_back(static_cast<uint8_t>(line.ParseNumber("0x" + line.Word(), 0, 255)));
      } else {
        Fail(line.at(), "unknown item " + word);
      }
    } else if (word == "string") {
      uint32_t id = static_cast<uint32_t>(line.Number(0, 65535));
      std::u16string s = ToUtf16(line.Quoted());
      if (s.size() > 65535) Fail(line.at(), "the text is too long");
      auto found = tables.strings.find({module, id});
      if (found != tables.strings.end()) {
        Fail(line.at(), "string " + std::to_string(id) + " is already given at " + found->second.second.file + ":" +
                            std::to_string(found->second.second.line));
      }
      tables.strings.emplace(std::make_pair(module, id), std::make_pair(s, line.at()));
    } else if (word == "module") {
      module = line.Word();
      for (char& c : module) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      }
    } else if (word == "resource") {
      Key k = ResourceKey(line, module);
      auto found = tables.resources.find(k);
      if (found != tables.resources.end()) {
        Fail(line.at(), "resource is already given at " + found->second.origin.file + ":" +
                            std::to_string(found->second.origin.line));
      }
      open = &tables.resources.emplace(k, Resource{{}, line.at()}).first->second;
      open_at = line.at();
    } else {
      Fail(line.at(), "unknown statement " + word);
    }
    if (!line.AtEnd()) Fail(line.at(), "unexpected text at the end of the line");
  }
  if (open) Fail(open_at, "resource without end");
}

// The string table as the system keeps it: bundles of 16 counted UTF-16 strings.
void AddStringBundles(Tables& tables) {
  std::map<std::pair<std::string, uint32_t>, std::vector<uint8_t>> bundles;
  for (const auto& [key, entry] : tables.strings) {
    const auto& [module, id] = key;
    uint32_t bundle = id / 16 + 1;
    if (bundles.count({module, bundle})) continue;
    std::vector<uint8_t>& d = bundles[{module, bundle}];
    for (uint32_t k = 0; k < 16; ++k) {
      auto it = tables.strings.find({module, (bundle - 1) * 16 + k});
      const std::u16string empty;
      const std::u16string& s = it == tables.strings.end() ? empty : it->second.first;
      AppendLittle(d, s.size(), 2);
      for (char16_t u : s) AppendLittle(d, u, 2);
    }
  }
  for (auto& [where, data] : bundles) {
    Key k{};
    k.module = where.first;
    k.type = kStringType;
    k.id = where.second;
    tables.resources.emplace(k, Resource{std::move(data), Origin{"", 0}});
  }
}

std::string CString(const std::string& s) { return s.empty() ? "nullptr" : "\"" + s + "\""; }

std::string Emit(const Tables& tables) {
  std::ostringstream out;
  out << "// Generated by tools/rcgen from resources/*/*.txt. Do not edit.\n";
  out << "#include \"resources/resdata.h\"\n\nnamespace q7res {\nnamespace {\n";
  int n = 0;
  for (const auto& [key, res] : tables.resources) {
    if (res.data.empty()) {
      ++n;
      continue;
    }
    out << "const uint8_t kData" << n++ << "[] = {";
    for (size_t i = 0; i < res.data.size(); ++i) {
      if (i % 20 == 0) out << "\n ";
      out << " " << static_cast<unsigned>(res.data[i]) << ",";
    }
    out << "\n};\n";
  }
  out << "}  // namespace\n\nconst Resource kResources[] = {\n";
  n = 0;
  for (const auto& [key, res] : tables.resources) {
    out << "    {" << key.type << ", " << CString(key.type_name) << ", " << key.id << ", " << CString(key.name) << ", ";
    if (res.data.empty()) out << "nullptr, 0, ";
    else out << "kData" << n << ", " << res.data.size() << ", ";
    out << CString(key.module) << "},\n";
    ++n;
  }
  if (tables.resources.empty()) out << "    {0, nullptr, 0, nullptr, nullptr, 0, nullptr},\n";
  out << "};\nconst size_t kResourceCount = " << tables.resources.size() << ";\n\n}  // namespace q7res\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string output;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) output = argv[++i];
    else inputs.push_back(argv[i]);
  }
  if (output.empty()) {
    std::cerr << "usage: rcgen -o <output.cpp> <input.txt>...\n";
    return 2;
  }
  Tables tables;
  for (const std::string& path : inputs) ReadFile(path, tables);
  AddStringBundles(tables);
  std::string text = Emit(tables);
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    std::cerr << output << ": cannot be written\n";
    return 1;
  }
  return 0;
}
