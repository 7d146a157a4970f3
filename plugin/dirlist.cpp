/*
 * Turns names from downloaded maps into relative paths and makes, finds and removes the matching
 * folders below the runtime folder. A name is checked once, by ConfineRelativePath in
 * DirList::Add; the later methods join the stored name to the runtime path without checking it
 * again, so no unchecked name may get into names_. The runtime path is asked of the manager on
 * each use and not kept. The code location test and the stream append keep no state of their own.
 */
#include "plugin/dirlist.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "platform/fs.h"
#include "platform/vinstall.h"
#include "plugin/pluginmgr.h"
#include "plugin/pluginmgr_w.h"

namespace {

// Empty parts are kept: a trailing separator yields an empty last part, and an empty string yields
// one empty part. NormalizeFolderPath relies on skipping these itself.
std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= s.size()) {
    size_t sep = s.find('\\', at);
    if (sep == std::string::npos) sep = s.size();
    parts.push_back(s.substr(at, sep - at));
    at = sep + 1;
  }
  return parts;
}

// CON, PRN, AUX, NUL, COM1-9, LPT1-9 and CLOCK$, with or without an extension and trailing blanks or dots.
bool IsDeviceName(const std::string& segment) {
  // Cuts at the first dot, then drops trailing blanks: "com1 .txt" becomes COM1 and matches, while
  // COM10 has five characters and does not.
  std::string base = segment.substr(0, segment.find('.'));
  while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CLOCK$") return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
         base[3] <= '9';
}

std::string Folded(const char* windows_path) {
  std::string normal;
  if (plat::vinstall::Normalize(windows_path, &normal) != 0) return "";
  return plat::vinstall::FoldName(normal);
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

void NormalizeFolderPath(std::string* path) {
  std::vector<std::string> kept;
  for (const std::string& seg : Split(*path)) {
    if (seg.empty() || seg == ".") continue;
    // Only a real folder name can be folded away. In a\..\..\b the first pair cancels out and the
    // second ".." stays in front, giving ..\b, which ConfineRelativePath then refuses.
    if (seg == ".." && !kept.empty() && kept.back() != "..") {
      kept.pop_back();
      continue;
    }
    kept.push_back(seg);
  }
  std::string out;
  for (const std::string& seg : kept) {
    if (!out.empty()) out += '\\';
    out += seg;
  }
  *path = out;
}

int32_t ConfineRelativePath(const char* name, bool allow_empty, std::string* out) {
  if (!name) return -1;
  std::string s = name;
  if (s.size() > DirList::kMaxName) return -1;
  // A rooted path or a drive path names a place of its own, not one below the start.
  if (!s.empty() && (s[0] == '\\' || s[0] == '/')) return -1;
  // Has to run before colons become separators: c:x is refused as a drive path, while ab:x turns
  // into ab\x.
  if (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]))) return -1;
  for (char& c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == ':') c = '\\';
    else if (u < 32 || c == '"' || c == '*' || c == '<' || c == '>' || c == '?' || c == '|') c = '_';
  }
  NormalizeFolderPath(&s);
  // Runs on the normalized path, where a remaining ".." means a climb above the start. Checking
  // earlier would also refuse harmless names such as a\..\b.
  for (const std::string& seg : Split(s)) {
    if (seg == ".." || IsDeviceName(seg)) return -1;
  }
  if (s.empty() && !allow_empty) return -1;
  *out = s;
  return 0;
}

int32_t RemoveEmptyFolder(const char* path) {
  if (!path || std::strlen(path) >= 296) return -1;
  std::string p = path;
  if (!p.empty() && p.back() == '\\') p.pop_back();
  if (p.empty()) return -1;
  // The layer removes only an empty folder.
  return plat::RemoveDirectoryA(p.c_str()) ? 0 : -1;
}

bool IsCodeLocation(const char* windows_path) {
  if (!windows_path || !*windows_path) return false;
  const std::string target = Folded(windows_path);
  if (target.empty()) return true;  // a path that cannot be read is not written to either
  char plugin[400];
  if (GetPluginFolder(plugin, sizeof plugin) < 0) return false;
  // Versions without a row are skipped. For the others both sides are folded the same way, so
  // spelling differences that Normalize and FoldName remove cannot hide a match.
  for (int32_t minor = 2; minor <= 8; ++minor) {
    const RuntimeChoice* row = RuntimeForVersion(0, minor);
    if (!row) continue;
    const std::string folder = std::string(plugin) + row->folder;
    if (target == Folded((folder + row->program).c_str())) return true;
    const std::string kivos = Folded((folder + "KIVOS").c_str());
    // The added separator keeps a sibling whose name merely begins with KIVOS from matching.
    if (target == kivos || StartsWith(target, kivos + "\\")) return true;
  }
  return false;
}

int32_t AppendStreamBytes(plat::HANDLE file, int64_t* written, int32_t offset, int32_t length, const void* buffer) {
  // With 100 bytes written, only offset 100 is accepted, so a gap or a repeated piece fails.
  // Length 0 succeeds without a write, and a short write counts as a failure that leaves *written
  // unchanged.
  if (!file || !written || offset < 0 || offset != *written || length < 0 || (length > 0 && !buffer)) return -1;
  plat::DWORD done = 0;
  if (length > 0 && (!plat::WriteFile(file, buffer, static_cast<plat::DWORD>(length), &done, nullptr) ||
                     done != static_cast<plat::DWORD>(length)))
    return -1;
  *written += length;
  return 0;
}

int32_t DirList::Add(const char* name) {
  std::string clean;
  if (ConfineRelativePath(name, true, &clean) < 0) return -1;
  // All slots are searched for the name before a free one is taken; in a single pass, a gap left
  // by Remove could give the same folder a second id. An empty name is allowed and stands for the
  // runtime folder itself.
  for (int32_t i = 0; i < kSlots; ++i)
    if (used_[i] && plat::vinstall::NamesEqualNoCase(names_[i], clean)) return i + 1;
  for (int32_t i = 0; i < kSlots; ++i) {
    if (used_[i]) continue;
    used_[i] = true;
    names_[i] = clean;
    return i + 1;
  }
  return -1;
}

const std::string& DirList::Name(int32_t id) const {
  // Gives unknown ids something lasting to refer to, since the method returns a reference.
  static const std::string kNone;
  return Used(id) ? names_[id - 1] : kNone;
}

std::string DirList::RuntimeFolder() {
  char runtime[400];
  if (mgr_->GetRuntimePath(runtime, sizeof runtime) <= 0) return "";
  if (EnsureFolder(runtime) < 0) return "";
  std::string r = runtime;
  if (r.back() != '\\') r += '\\';
  return r;
}

std::string DirList::PlannedPath(int32_t id, const std::string& local_name) {
  char runtime[400];
  if (!Used(id) || mgr_->GetRuntimePath(runtime, sizeof runtime) <= 0) return "";
  std::string path = runtime;
  if (path.back() != '\\') path += '\\';
  if (!names_[id - 1].empty()) path += names_[id - 1] + "\\";
  return path + local_name;
}

int32_t DirList::GetPath(int32_t id, char* buffer, int32_t size) {
  if (!Used(id) || !buffer || size <= 0) return -1;
  std::string path = RuntimeFolder();
  if (path.empty()) return -1;
  if (!names_[id - 1].empty()) path += names_[id - 1] + "\\";
  // The size includes the terminator, so a path of 50 characters needs 51 bytes. A path that does
  // not fit is refused, not cut.
  if (path.size() + 1 > static_cast<size_t>(size)) return -1;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<int32_t>(path.size());
}

int32_t DirList::MakePath(int32_t id, char* buffer, int32_t size) {
  if (!Used(id)) return -1;
  std::string path = RuntimeFolder();
  if (path.empty()) return -1;
  if (!names_[id - 1].empty()) {
    // For a\b this makes a first and then a\b, as each level needs its parent. The buffer is
    // checked only afterwards in GetPath, so the folders may exist even when the result is -1.
    for (const std::string& seg : Split(names_[id - 1])) {
      path += seg + "\\";
      if (EnsureFolder(path.c_str()) < 0) return -1;
    }
  }
  return GetPath(id, buffer, size);
}

void DirList::Remove(int32_t id) {
  if (!Used(id)) return;
  // Copied because the slot is cleared before the folders are dealt with; the id is freed even if
  // no folder can be removed.
  const std::string name = names_[id - 1];
  used_[id - 1] = false;
  names_[id - 1].clear();
  // Names are confined below the runtime folder, so only folders below it are touched.
  char runtime[400];
  if (name.empty() || mgr_->GetRuntimePath(runtime, sizeof runtime) <= 0) return;
  std::string base = runtime;
  if (base.back() != '\\') base += '\\';
  std::vector<std::string> parts = Split(name);
  // For a\b this tries a\b and then a. It stops at the first failure, because a folder that
  // remains keeps its parent from being empty.
  for (size_t n = parts.size(); n > 0; --n) {
    std::string path = base;
    for (size_t i = 0; i < n; ++i) path += parts[i] + (i + 1 < n ? "\\" : "");
    if (RemoveEmptyFolder(path.c_str()) < 0) break;
  }
}

void DirList::RemoveAll() {
  for (int32_t id = 1; id <= kSlots; ++id) Remove(id);
}
