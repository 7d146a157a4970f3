/*
 * Answers file questions that take several platform calls or a parser. ReadShellLinkTarget loads a
 * link file into memory and passes the bytes to ParseShellLink, which checks each offset before
 * following it. The other functions list mapped drives, ask a volume for its name limit, and
 * convert a path to long or short names one component at a time. Results go to the caller's
 * buffers or list, and no state is kept between calls.
 */
#include "base/fs_w.h"

#include <cstring>
#include <new>

#include "base/fspglue.h"
#include "base/str.h"
#include "platform/fs.h"

namespace {

// Reads four bytes, lowest first. The cast keeps a high top byte from being shifted into the sign
// bit of an int.
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// A NUL-terminated text starting at offset and ending before limit; false when it does not end in time.
bool TextAt(const uint8_t* data, size_t offset, size_t limit, std::string* out) {
  // Also keeps limit - offset from wrapping below zero in the search.
  if (offset >= limit) return false;
  const void* nul = std::memchr(data + offset, 0, limit - offset);
  if (!nul) return false;
  out->assign(reinterpret_cast<const char*>(data + offset), static_cast<const uint8_t*>(nul) - (data + offset));
  return true;
}

constexpr uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr size_t kLinkHeaderSize = 0x4C;
constexpr uint32_t kHasIdList = 0x1, kHasLinkInfo = 0x2;
constexpr uint32_t kLocalBasePath = 0x1, kNetworkLink = 0x2;

bool IsSep(char c) { return c == '\\' || c == '/'; }

}  // namespace

// Skips the optional ID list after the header and reads the link info block. Offsets there count
// from the block's start, and those in the network part from that part's own start.
int32_t ParseShellLink(const uint8_t* data, size_t length, char* out, int32_t size) {
  if (!data || length < kLinkHeaderSize || U32(data) != kLinkHeaderSize ||
      std::memcmp(data + 4, kLinkClsid, 16) != 0)
    return kSpecCannotResolve;
  uint32_t flags = U32(data + 0x14);
  size_t pos = kLinkHeaderSize;
  if (flags & kHasIdList) {
    if (pos + 2 > length) return kSpecCannotResolve;
    // The skip may run past the end of the data; the length test below catches that before
    // anything is read.
    pos += 2 + (data[pos] | data[pos + 1] << 8);
  }
  if (!(flags & kHasLinkInfo) || pos + 0x1C > length) return kSpecCannotResolve;
  const uint8_t* info = data + pos;
  size_t info_size = U32(info);
  size_t header_size = U32(info + 4);
  // length - pos cannot wrap, since at least 0x1C bytes were found to follow pos. From here on
  // info_size is the limit for every text in the block.
  if (info_size < 0x1C || info_size > length - pos || header_size < 0x1C || header_size > info_size)
    return kSpecCannotResolve;
  uint32_t info_flags = U32(info + 8);
  std::string suffix, target;
  if (!TextAt(info, U32(info + 0x18), info_size, &suffix)) return kSpecCannotResolve;
  if (info_flags & kLocalBasePath) {
    std::string base;
    if (!TextAt(info, U32(info + 0x10), info_size, &base)) return kSpecCannotResolve;
    target = base + suffix;
  } else if (info_flags & kNetworkLink) {
    size_t net = U32(info + 0x14);
    // The order matters: net is compared first so that the subtraction cannot wrap.
    if (net > info_size || info_size - net < 0x14) return kSpecCannotResolve;
    const uint8_t* link = info + net;
    size_t link_size = U32(link);
    if (link_size < 0x14 || link_size > info_size - net) return kSpecCannotResolve;
    std::string share;
    if (!TextAt(link, U32(link + 8), link_size, &share)) return kSpecCannotResolve;
    // Share \\srv\pub with suffix docs\a.txt gives \\srv\pub\docs\a.txt; an empty suffix adds no
    // separator.
    target = suffix.empty() ? share : share + "\\" + suffix;
  }
  // A target that does not fit with its NUL is refused, because a cut path could name another
  // file.
  if (target.empty() || static_cast<int32_t>(target.size()) >= size) return kSpecCannotResolve;
  std::memcpy(out, target.c_str(), target.size() + 1);
  return 0;
}

int32_t ReadShellLinkTarget(const char* path, char* out, int32_t size) {
  plat::HANDLE h = plat::CreateFileA(path, plat::GENERIC_READ, plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE,
                                     nullptr, plat::OPEN_EXISTING, 0, 0);
  if (h == plat::INVALID_HANDLE_VALUE) return kSpecCannotResolve;
  std::vector<uint8_t> bytes(65536);
  plat::DWORD got = 0;
  bool ok = plat::ReadFile(h, bytes.data(), static_cast<plat::DWORD>(bytes.size()), &got, nullptr);
  plat::CloseHandle(h);
  if (!ok) return kSpecCannotResolve;
  return ParseShellLink(bytes.data(), got, out, size);
}

int32_t ReadConnectedDrives(std::vector<std::pair<std::string, std::string>>* out) {
  plat::HANDLE e;
  plat::DWORD r = plat::WNetOpenEnumA(plat::RESOURCE_CONNECTED, plat::RESOURCETYPE_DISK, 0, nullptr, &e);
  if (r) return static_cast<int32_t>(r);
  std::vector<plat::NETRESOURCEA> buf(1600 / sizeof(plat::NETRESOURCEA) + 1);
  for (;;) {
    // Asks for as many entries as fit. The call overwrites both count and bytes, so they are set
    // again on each round.
    plat::DWORD count = 0xFFFFFFFFu;
    auto bytes = static_cast<plat::DWORD>(buf.size() * sizeof(plat::NETRESOURCEA));
    r = plat::WNetEnumResourceA(e, &count, buf.data(), &bytes);
    if (r == plat::ERROR_MORE_DATA) {
      try {
        // On ERROR_MORE_DATA bytes holds the size needed; the extra entry makes up for the
        // division rounding down.
        buf.resize(bytes / sizeof(plat::NETRESOURCEA) + 1);
      } catch (const std::bad_alloc&) {
        plat::WNetCloseEnum(e);
        return kSpecNoMemory;
      }
      continue;
    }
    if (r != 0) break;
    // The name pointers lead into buf, which the next round reuses, so the texts are copied now.
    for (plat::DWORD i = 0; i < count; ++i)
      out->emplace_back(buf[i].lpLocalName ? buf[i].lpLocalName : "", buf[i].lpRemoteName ? buf[i].lpRemoteName : "");
  }
  plat::WNetCloseEnum(e);
  return r == plat::ERROR_NO_MORE_ITEMS ? 0 : static_cast<int32_t>(r);
}

uint32_t VolumeMaxComponentLength(const char* root) {
  plat::DWORD max_len = 0;
  if (!plat::GetVolumeInformationA(root, nullptr, 0, nullptr, &max_len, nullptr, nullptr, 0)) return 0;
  return max_len;
}

// Looks each component up on disk and joins the names found. The conversion is all or nothing: one
// failed lookup gives the input path back unchanged, still with result 0.
int32_t FileSpecConvertNames(const char* path, char* out, int32_t size, int has_folder, int long_names,
                             int keep_stored_case) {
  if (!path || !out || size < 1) return 0;
  std::string in = path;
  auto lookup = [&](const std::string& so_far, const std::string& comp, std::string* name) {
    if (comp == "." || comp == "..") {
      *name = comp;
      return true;
    }
    // A wildcard would make the search return the name of some other file.
    if (comp.find_first_of("*?") != std::string::npos) return false;
    plat::WIN32_FIND_DATAA d;
    plat::HANDLE h = plat::FindFirstFileA((so_far + comp).c_str(), &d);
    if (h == plat::INVALID_HANDLE_VALUE) return false;
    plat::FindClose(h);
    *name = long_names ? d.cFileName : (d.cAlternateFileName[0] ? d.cAlternateFileName : comp.c_str());
    return true;
  };
  std::string result;
  bool found = true;
  if (!has_folder) {
    found = lookup("", in, &result);
  } else {
    size_t i = 0;
    if (in.size() >= 2 && IsSep(in[0]) && IsSep(in[1])) {
      int seps = 0;
      // Steps by whole characters so that a trail byte is not taken for a separator. For
      // \\srv\pub\a.txt the loop stops at index 9 and i becomes 10, so server and share are copied
      // without a lookup.
      for (i = 2; i < in.size(); i += static_cast<size_t>(CharByteLength(in.c_str() + i) ? CharByteLength(in.c_str() + i) : 1))
        if (IsSep(in[i]) && ++seps == 2) break;
      i = i < in.size() ? i + 1 : i;
    } else if (in.size() >= 2 && in[1] == ':') {
      // C:\x starts at 3 and C:x at 2, which keeps the drive out of the lookups.
      i = (in.size() >= 3 && IsSep(in[2])) ? 3 : 2;
    }
    result = in.substr(0, i);
    while (i < in.size() && found) {
      const char* start = in.c_str() + i;
      const char* sep = StrFindAnyChar(start, "\\/");
      size_t end = sep ? static_cast<size_t>(sep - in.c_str()) : in.size();
      std::string comp = in.substr(i, end - i), name;
      // An empty component comes from doubled separators; these are kept without a lookup.
      if (!comp.empty()) {
        found = lookup(result, comp, &name);
        result += name;
      }
      if (sep) result += *sep;
      i = sep ? end + 1 : end;
    }
  }
  if (!found) result = in;
  // Names that differ from the input by case alone keep the caller's spelling unless
  // keep_stored_case is set.
  if (long_names && !keep_stored_case && StrCompareNoCase(result.c_str(), in.c_str()) == 0) result = in;
  StrCopyN(out, result.c_str(), size);
  return 0;
}
