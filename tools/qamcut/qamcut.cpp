/*
 * Splits a piece into consecutive segment files and builds the map text that names them. CutFile
 * loads the input into memory and hands it to CutBytes, which has Plan lay out the ranges and the
 * text before anything is written. The Cut that Plan fills is both its working state and the
 * caller's result. ParseArgs checks how the options are written, while Plan checks what depends on
 * the name and the piece's size.
 */
#include "tools/qamcut/qamcut.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace qamcut {

namespace {

// The name goes into file names and the blank-separated SEG lines, so a blank would split a field
// and a slash would point into another folder.
bool NameIsPlain(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
          c == '.'))
      return false;
  return true;
}

// Takes a whole text as a decimal number from 0; trailing characters, as in "12k", fail and leave
// *value alone.
bool ParseInt(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (*end || v < 0) return false;
  *value = v;
  return true;
}

}  // namespace

// All checks come before the first segment is added, so a failed plan leaves *cut empty.
bool Plan(int64_t size, const Options& options, Cut* cut, std::string* error) {
  *cut = Cut{};
  if (!NameIsPlain(options.name)) {
    *error = "the name may hold only letters, digits, '_', '-' and '.'";
    return false;
  }
  if (size <= 0 || size > INT32_MAX) {
    *error = "the piece must hold 1 to 2147483647 bytes";
    return false;
  }
  int64_t per = options.segment_size;
  // A count overrides the segment size. Rounding up keeps the remainder from needing an extra
  // segment: 10 bytes in 3 segments gives per = 4 and lengths 4, 4 and 2.
  if (options.count > 0) per = (size + options.count - 1) / options.count;
  if (per <= 0) {
    *error = "segments must hold at least one byte";
    return false;
  }
  const int64_t n = (size + per - 1) / per;
  // The file names carry three-digit numbers.
  if (n > 999) {
    *error = "more than 999 segments";
    return false;
  }
  std::string text = "VER 0 8\n";
  if (!options.get_base.empty()) text += "GET " + options.get_base + "\n";
  for (int64_t i = 0; i < n; ++i) {
    Segment s;
    char file[300];
    std::snprintf(file, sizeof file, "%s_%03d.qas", options.name.c_str(), static_cast<int>(i + 1));
    s.file = file;
    s.offset = i * per;
    s.length = std::min(per, size - s.offset);
    s.written = s.length;
    auto cut_short = options.short_copies.find(static_cast<int32_t>(i + 1));
    // Only the file is shortened; the SEG line keeps the full length. With 100 asked of a 200-byte
    // segment the map says 200 and the file holds 100; asking for 500 still writes 200.
    if (cut_short != options.short_copies.end()) s.written = std::min(s.length, cut_short->second);
    text += "SEG WIN " + s.file + " " + std::to_string(s.offset) + " " + std::to_string(s.length);
    if (options.preload.count(static_cast<int32_t>(i + 1))) text += " PRELOAD";
    text += "\n";
    cut->segments.push_back(s);
  }
  for (const std::string& line : options.extra_lines) text += line + "\n";
  cut->map_text = text;
  return true;
}

bool CutBytes(const std::vector<uint8_t>& bytes, const std::string& folder, const Options& options, Cut* cut,
              std::string* error) {
  if (!Plan(static_cast<int64_t>(bytes.size()), options, cut, error)) return false;
  auto write = [&](const std::string& file, const char* data, size_t n) {
    std::ofstream out(folder + "/" + file, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(n));
    if (!out) *error = "cannot write " + folder + "/" + file;
    return static_cast<bool>(out);
  };
  // The map is written last, so a segment that fails stops the run before the map is touched.
  // Segment files already written stay in the folder.
  for (const Segment& s : cut->segments)
    if (!write(s.file, reinterpret_cast<const char*>(bytes.data()) + s.offset, static_cast<size_t>(s.written)))
      return false;
  return write(options.name + ".qam", cut->map_text.data(), cut->map_text.size());
}

bool CutFile(const std::string& input, const std::string& folder, const Options& options, Cut* cut,
             std::string* error) {
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    *error = "cannot read " + input;
    return false;
  }
  // The extra parentheses keep this from being parsed as a function declaration. An empty input
  // gets through here and is refused by Plan.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return CutBytes(bytes, folder, options, cut, error);
}

// Options are stored as they are read, so a failure leaves the earlier ones set. Repeated
// --preload and --line add up; a repeated --name or --get replaces the earlier value.
bool ParseArgs(const std::vector<std::string>& args, Options* options, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i onto the value, so the loop's own step then goes to the next option.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    std::string v;
    int64_t n = 0;
    if (a == "--name") {
      if (!value(&options->name)) return false;
    } else if (a == "--segment" || a == "--count") {
      if (!value(&v)) return false;
      if (!ParseInt(v, &n) || n <= 0 || n > INT32_MAX) {
        *error = a + " needs a number above 0";
        return false;
      }
      if (a == "--segment") options->segment_size = n;
      else options->count = static_cast<int32_t>(n);
    } else if (a == "--preload") {
      if (!value(&v)) return false;
      // The test is <= so that an empty last item is still parsed and refused: "1," comes round
      // with at = 2, the text's size.
      for (size_t at = 0; at <= v.size();) {
        size_t comma = v.find(',', at);
        if (!ParseInt(v.substr(at, comma == std::string::npos ? std::string::npos : comma - at), &n) || n <= 0) {
          *error = "--preload needs segment numbers from 1, separated by ','";
          return false;
        }
        options->preload.insert(static_cast<int32_t>(n));
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
    } else if (a == "--short") {
      if (!value(&v)) return false;
      size_t colon = v.find(':');
      int64_t bytes = 0;
      // Zero bytes are accepted here, unlike segment number 0, and give an empty segment file.
      if (colon == std::string::npos || !ParseInt(v.substr(0, colon), &n) || n <= 0 ||
          !ParseInt(v.substr(colon + 1), &bytes)) {
        *error = "--short needs SEGMENT:BYTES";
        return false;
      }
      options->short_copies[static_cast<int32_t>(n)] = bytes;
    } else if (a == "--get") {
      if (!value(&options->get_base)) return false;
    } else if (a == "--line") {
      if (!value(&v)) return false;
      options->extra_lines.push_back(v);
    } else {
      *error = "unknown option " + a;
      return false;
    }
  }
  return true;
}

}  // namespace qamcut
