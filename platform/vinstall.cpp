/*
 * Maps Windows paths onto host folders and answers the Windows folder, drive and network-drive
 * calls from that mapping. One State holds drives, shares and the current folder; EnsureLoaded
 * fills it at first use from the settings file, then the environment, then a default for C:. A
 * path goes through Normalize, which works on the text alone, then Resolve, which walks the host
 * folders name by name without regard to case, and OpenBeneath opens the result without leaving
 * the root. HostToWindows goes the opposite way. Names are code-page bytes on the Windows side and
 * UTF-8 on the host side.
 */
#include "platform/vinstall.h"

#include "platform/printer.h"
#include "platform/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

namespace plat {

namespace {

// A letter counts as mapped when root is not empty. A non-empty unc marks a drive made by
// MapNetworkDrive, which the searches from host folder to letter pass over.
struct Drive {
  std::string root;  // canonical host folder, "" when the letter is not mapped
  UINT type = DRIVE_NO_ROOT_DIR;
  std::string unc;   // for a network drive: the share it is mapped onto
};

struct Share {
  std::string unc;   // as registered
  std::string root;
};

// The settings' printer: a PDF printer of a paper size and resolution.
struct PrinterSetting {
  std::string name;
  std::string paper = "A4";
  int dpi = 300;
};

struct State {
  bool loaded = false;
  PrinterSetting printer;
  Drive drives[26];
  std::map<std::string, Share> shares;  // key: folded "\\SERVER\SHARE"
  // Kept in Normalize's form without a trailing backslash, except for a drive root such as "C:\";
  // Normalize splits it into prefix and folder on that assumption.
  std::string cwd = "C:\\";
};

State& S() {
  static State s;
  return s;
}

constexpr const char* kWindowsDir = "C:\\WINDOWS";
constexpr const char* kSystemDir = "C:\\WINDOWS\\SYSTEM";
constexpr const char* kTempDir = "C:\\WINDOWS\\TEMP\\";
constexpr const char* kAppDataDir = "C:\\WINDOWS\\Application Data";
// The folders every installation has (host names below the C: root).
const char* const kStandardFolders[] = {"WINDOWS", "WINDOWS/SYSTEM", "WINDOWS/TEMP", "WINDOWS/Application Data"};

bool IsSep(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int LetterIndex(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return -1;
}

std::string FoldString(const std::string& s) { return vinstall::FoldName(s); }

// Creates each folder along the path in turn: "/a/b" makes "/a", then "/a/b". Results of mkdir are
// ignored because existing folders fail too; MapDrive and AddShare learn of a real failure from
// the Canonical call that follows.
void MakeDirs(const std::string& path) {
  std::string cur;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    cur = path.substr(0, j);
    if (!cur.empty()) ::mkdir(cur.c_str(), 0755);
    i = j + 1;
  }
}

// Gives the path with links and dots resolved, or an empty string when it does not exist or cannot
// be reached; callers use the empty result as their failure test.
std::string Canonical(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return {};
  return buf;
}

// True when canonical path p is root or lies below it.
bool Beneath(const std::string& p, const std::string& root) {
  if (p.size() < root.size() || p.compare(0, root.size(), root) != 0) return false;
  // The character after the common part must be a slash, or "/d/c2" would pass as lying below
  // "/d/c". The root "/" already ends in its slash and needs its own case.
  return p.size() == root.size() || p[root.size()] == '/' || root == "/";
}

UINT ParseDriveType(const std::string& t) {
  std::string f = FoldString(t);
  if (f == "CDROM") return DRIVE_CDROM;
  if (f == "REMOVABLE") return DRIVE_REMOVABLE;
  if (f == "REMOTE") return DRIVE_REMOTE;
  if (f == "RAMDISK") return DRIVE_RAMDISK;
  return DRIVE_FIXED;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// The text is a host folder with an optional type after the last comma: "/media/disc, cdrom" gives
// "/media/disc" and DRIVE_CDROM. A type word that is not known counts as a fixed disk, and a
// folder with a comma in its own name needs a type behind it.
bool MapDriveSpec(char letter, const std::string& spec) {
  std::string root = spec;
  UINT type = DRIVE_FIXED;
  size_t comma = spec.rfind(',');
  if (comma != std::string::npos) {
    root = Trim(spec.substr(0, comma));
    type = ParseDriveType(Trim(spec.substr(comma + 1)));
  }
  return vinstall::MapDrive(letter, root, type);
}

// A variable that does not hold an absolute path is passed over, and the folder is then built
// below HOME, or below /tmp when HOME is unset or empty.
std::string XdgFolder(const char* var, const char* fallback_below_home) {
  const char* v = std::getenv(var);
  if (v && *v == '/') return v;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/" + fallback_below_home;
}

void LoadSettingsFile(const std::string& file) {
  std::ifstream in(file);
  if (!in) return;
  std::string line, section;
  // Network drives wait here until the whole file is read, since MapNetworkDrive finds only
  // registered shares and [shares] may stand after [network].
  std::vector<std::pair<char, std::string>> network;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // For "[Drives]" the bracket is at 7, so six characters are taken and folded to "DRIVES".
      // Without a closing bracket the rest of the line is the section name.
      section = FoldString(Trim(line.substr(1, line.find(']') - 1)));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    if (section == "DRIVES" && key.size() == 1 && IsLetter(key[0])) {
      MapDriveSpec(key[0], value);
    } else if (section == "SHARES") {
      vinstall::AddShare(key, value);
    } else if (section == "NETWORK" && key.size() == 1 && IsLetter(key[0])) {
      network.emplace_back(key[0], value);
    } else if (section == "PRINTER") {
      PrinterSetting& p = S().printer;
      const std::string k = FoldString(key);
      if (k == "NAME") p.name = value;
      else if (k == "PAPER") p.paper = FoldString(value);
      else if (k == "DPI") p.dpi = std::atoi(value.c_str());
    }
  }
  for (auto& [letter, unc] : network) vinstall::MapNetworkDrive(letter, unc);
}

// The settings' printer becomes the installation's (WIN.INI's device line then names it). A name the device
// line cannot carry (empty, longer than the settings' 31 characters, or holding a comma) names none; the
// resolution is kept to 72 to 1200 dots per inch.
void UseSettingsPrinter(const PrinterSetting& p) {
  if (p.name.empty() || p.name.size() > 31 || p.name.find(',') != std::string::npos) return;
  const int dpi = std::clamp(p.dpi, 72, 1200);
  // Any paper name other than LETTER, which the loader has already folded to capitals, gets the A4
  // size of 210 by 297 mm. At 300 dpi A4 becomes 2480 by 3508 dots and letter 2550 by 3300.
  const bool letter = p.paper == "LETTER";
  const double widthInches = letter ? 8.5 : 210 / 25.4, heightInches = letter ? 11 : 297 / 25.4;
  detail::UseInstalledPrinter(p.name.c_str(), static_cast<int>(widthInches * dpi + 0.5),
                              static_cast<int>(heightInches * dpi + 0.5), dpi);
}

void EnsureLoaded() {
  State& s = S();
  if (s.loaded) return;
  // Set before the loading starts: MapDrive, AddShare and MapNetworkDrive call EnsureLoaded
  // themselves and would otherwise recurse without end.
  s.loaded = true;
  LoadSettingsFile(vinstall::SettingsFilePath());
  // The environment comes after the file, so a variable such as Q7W_DRIVE_D replaces the file's
  // entry for D. When its folder cannot be mapped, the file's entry stays.
  for (int i = 0; i < 26; ++i) {
    std::string var = std::string("Q7W_DRIVE_") + static_cast<char>('A' + i);
    const char* v = std::getenv(var.c_str());
    if (v && *v) MapDriveSpec(static_cast<char>('A' + i), v);
  }
  if (s.drives[2].root.empty()) vinstall::MapDrive('C', XdgFolder("XDG_DATA_HOME", ".local/share") + "/q7w/drives/c");
  // The Windows folders exist in every installation.
  if (!s.drives[2].root.empty())
    for (const char* f : kStandardFolders) MakeDirs(s.drives[2].root + "/" + f);
  UseSettingsPrinter(s.printer);
}

// Windows' return convention for folder queries: length without the NUL when it fits, else the size needed.
DWORD CopyOut(const std::string& s, char* buffer, DWORD size) {
  // "C:\WINDOWS" has 10 characters: a size of 11 copies it and gives 10, a size of 10 copies
  // nothing and gives 11. The two answers always differ by one, which GetFullPathNameA uses to
  // tell whether the buffer was filled.
  if (!buffer || s.size() + 1 > size) return static_cast<DWORD>(s.size() + 1);
  std::memcpy(buffer, s.c_str(), s.size() + 1);
  return static_cast<DWORD>(s.size());
}

// Takes an unsigned char because accented letters and lead bytes lie above 127; as negative chars
// they would fall under the test for control characters. Separators are not listed since the path
// has been split at them by then.
bool BadNameChar(unsigned char c) {
  return c < 32 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
}

// Names that open devices on Windows; refused so that a piece cannot reach one through a path.
bool IsDeviceName(const std::string& name) {
  // The part before the first dot decides, without blanks at its end, so "nul.txt" and "con .log"
  // are both devices. COM and LPT need exactly one digit from 1 to 9: "COM1" is refused, "COM10"
  // is an ordinary name.
  std::string base = FoldString(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
  for (const char* n : kNames)
    if (base == n) return true;
  if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
      base[3] <= '9')
    return true;
  return false;
}

// Finds the entry of folder dir whose name matches want (cp1252) without regard to case. An exact match wins;
// among case variants the smallest name in byte order is taken, so the choice does not depend on readdir.
bool FindEntryNoCase(const std::string& dir, const std::string& want, std::string* host_name) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  std::string best;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name, win;
    if (name == "." || name == "..") continue;
    // A host name that the active code page cannot express has no Windows spelling, so it is
    // skipped and stays invisible to Windows paths.
    if (!vinstall::HostNameToWin(name, &win) || !vinstall::NamesEqualNoCase(win, want)) continue;
    // Capitals come before small letters in byte order, so of "Readme" and "README" the latter is
    // taken.
    if (!found || name < best) best = name;
    found = true;
  }
  ::closedir(d);
  if (found) *host_name = best;
  return found;
}

}  // namespace

namespace vinstall {
std::string SettingsFilePath() {
  const char* file = std::getenv("Q7W_VINSTALL");
  return file && *file ? std::string(file) : XdgFolder("XDG_CONFIG_HOME", ".config") + "/q7w/vinstall.ini";
}
}  // namespace vinstall

namespace vinstall {

// Folding follows the active code page and keeps the length, which lets NamesEqualNoCase compare
// sizes first. The result also serves as the key of the share map, so keys and look-ups must both
// go through here.
std::string FoldName(const std::string& name) {
  std::string r = name;
  if (!r.empty()) CharUpperBuffA(r.data(), static_cast<DWORD>(r.size()));
  return r;
}

bool NamesEqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && FoldName(a) == FoldName(b);
}

// Walks by whole characters, because in code page 932 the second byte of a double-byte character
// can be 0x5C, the backslash. A plain byte search would cut such a name in two. The start offset
// must be the beginning of a character for the same reason.
size_t NextSeparator(const std::string& s, size_t from) {
  const char* base = s.c_str();
  for (const char* p = base + from; p < base + s.size();) {
    if (IsSep(*p)) return static_cast<size_t>(p - base);
    const char* n = CharNextA(p);
    // CharNextA does not move on a NUL; the one-byte step keeps the loop from standing still
    // there.
    p = n > p ? n : p + 1;
  }
  return std::string::npos;
}

// Searches from the front, since a byte seen from the end cannot be told apart as a backslash or a
// trail byte.
size_t LastSeparator(const std::string& s) {
  size_t last = std::string::npos;
  for (size_t i = NextSeparator(s, 0); i != std::string::npos; i = NextSeparator(s, i + 1)) last = i;
  return last;
}

bool EndsWithSeparator(const std::string& s) { return !s.empty() && LastSeparator(s) == s.size() - 1; }

// Goes from the active code page through UTF-16 to UTF-8. Each conversion is called twice, first
// for the size and then for the text.
std::string WinNameToHost(const std::string& win) {
  if (win.empty()) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, win.data(), static_cast<int>(win.size()), nullptr, 0);
  std::u16string w(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, win.data(), static_cast<int>(win.size()), w.data(), n);
  int m = WideCharToMultiByte(CP_UTF8, 0, w.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(m), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), n, out.data(), m, nullptr, nullptr);
  return out;
}

// The strict counterpart of WinNameToHost: it gives false for invalid UTF-8 and for characters
// outside the code page instead of substituting. With 1252 the bytes C3 A9 become E9.
bool HostNameToWin(const std::string& host, std::string* win) {
  win->clear();
  if (host.empty()) return true;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, host.data(), static_cast<int>(host.size()), nullptr, 0);
  if (n <= 0) return false;
  std::u16string w(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, host.data(), static_cast<int>(host.size()), w.data(), n);
  BOOL used_default = FALSE_;
  // Best-fit mapping is turned off because a look-alike letter would give a Windows name that does
  // not lead back to the same host file.
  int m = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(), n, nullptr, 0, nullptr, &used_default);
  if (m <= 0 || used_default) return false;
  win->resize(static_cast<size_t>(m));
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(), n, win->data(), m, nullptr, &used_default);
  return !used_default;
}

// Makes a path absolute and tidy without looking at the disk, so the names need not exist. Returns
// 0 or an error code, and leaves out untouched on an error.
DWORD Normalize(const char* path, std::string* out, const char* current_folder) {
  if (!path) return ERROR_INVALID_PARAMETER;
  std::string p = path;
  if (p.empty()) return ERROR_INVALID_NAME;
  if (p.find('\0') != std::string::npos) return ERROR_INVALID_NAME;
  EnsureLoaded();
  std::string cwd = S().cwd;
  if (current_folder && *current_folder) {
    // The caller's folder stands in for the current one; it is made absolute against the real one first.
    if (DWORD e = Normalize(current_folder, &cwd, nullptr)) return e;
    if (cwd.size() > 3 && vinstall::EndsWithSeparator(cwd)) cwd.pop_back();
  }
  std::string prefix;  // "C:" or "\\server\share"
  std::string rest;    // the part after the prefix, joined onto the base folder
  std::string base;    // the folder rest is relative to (Windows form, below the prefix, no leading separator)
  auto split_prefix = [](const std::string& full, std::string* pre, std::string* below) {
    // full is an absolute path already in normal form (the current folder)
    if (full.size() >= 2 && full[1] == ':') {
      *pre = full.substr(0, 2);
      *below = full.size() > 3 ? full.substr(3) : std::string();
    } else {
      // In a share path the first separator after the two leading ones ends the server and the
      // next ends the share; what follows is the folder below it, empty when the share itself is
      // current.
      size_t a = vinstall::NextSeparator(full, 2);
      size_t b = a == std::string::npos ? std::string::npos : vinstall::NextSeparator(full, a + 1);
      *pre = full.substr(0, b);
      *below = b == std::string::npos ? std::string() : full.substr(b + 1);
    }
  };
  if (p.size() >= 2 && IsSep(p[0]) && IsSep(p[1])) {
    // UNC: \\server\share\rest. The device forms \\?\ and \\.\ are not paths of the installation.
    size_t i = 2;
    size_t a = vinstall::NextSeparator(p, i);
    if (a == std::string::npos) a = p.size();
    std::string server = p.substr(i, a - i);
    if (server.empty() || server == "?" || server == ".") return ERROR_INVALID_NAME;
    size_t b = a < p.size() ? a + 1 : a;
    size_t e = b < p.size() ? vinstall::NextSeparator(p, b) : p.size();
    if (e == std::string::npos) e = p.size();
    std::string share = p.substr(b, e - b);
    if (share.empty() || share == "." || share == ".." || server == "..") return ERROR_BAD_PATHNAME;
    prefix = "\\\\" + server + "\\" + share;
    rest = e < p.size() ? p.substr(e + 1) : std::string();
  } else if (p.size() >= 2 && p[1] == ':') {
    if (!IsLetter(p[0])) return ERROR_INVALID_NAME;
    prefix = p.substr(0, 2);
    if (p.size() >= 3 && IsSep(p[2])) {
      rest = p.substr(3);
    } else {
      rest = p.substr(2);
      std::string cpre, cbelow;
      split_prefix(cwd, &cpre, &cbelow);
      // "C:X" without a separator is relative to the current folder when that is on the same
      // drive: with "C:\GAMES" current it means "C:\GAMES\X". For another drive base stays empty,
      // so "D:X" means "D:\X".
      if (cpre.size() == 2 && LetterIndex(cpre[0]) == LetterIndex(p[0])) base = cbelow;
    }
  } else {
    std::string cbelow;
    split_prefix(cwd, &prefix, &cbelow);
    // A single leading separator keeps the current drive or share but starts at its root: with
    // "C:\GAMES" current, "\X" is "C:\X".
    if (IsSep(p[0])) rest = p.substr(1);
    else { base = cbelow; rest = p; }
  }
  // Names collect here and ".." removes the last one. With "C:\GAMES\OLD" current,
  // "..\NEW\.\SAVE." first pushes GAMES and OLD, drops OLD, then adds NEW and SAVE, giving
  // "C:\GAMES\NEW\SAVE". The prefix is never in the list, so ".." cannot climb out of a drive or
  // share.
  std::vector<std::string> parts;
  auto push = [&parts](const std::string& joined) {
    size_t i = 0;
    while (i <= joined.size()) {
      size_t j = vinstall::NextSeparator(joined, i);
      if (j == std::string::npos) j = joined.size();
      std::string c = joined.substr(i, j - i);
      if (c == "..") {
        if (!parts.empty()) parts.pop_back();  // clamped at the root
      } else if (c != ".") {
        // Windows drops trailing dots and blanks of a name; a name of only dots and blanks vanishes.
        while (!c.empty() && (c.back() == '.' || c.back() == ' ')) c.pop_back();
        if (!c.empty()) parts.push_back(c);
      }
      i = j + 1;
    }
  };
  // The base has to go in before the rest so that a ".." in the rest can take away names of the
  // current folder.
  push(base);
  push(rest);
  // A separator at the end of the given path is remembered, as splitting loses it;
  // GetFullPathNameA later reads it as a path without a file part.
  bool trailing = vinstall::EndsWithSeparator(rest);
  std::string r = prefix + "\\";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) r += '\\';
    r += parts[k];
  }
  if (trailing && !parts.empty()) r += '\\';
  *out = r;
  return 0;
}

// Finds the host file a Windows path stands for. A missing last name still returns 0, with exists
// false and parent_exists true, so a caller about to create the file can go on; a missing folder
// on the way gives ERROR_PATH_NOT_FOUND. Callers that need the file to be there must test exists.
DWORD Resolve(const char* path, HostPath* out) {
  *out = HostPath();
  std::string win;
  if (DWORD e = Normalize(path, &win)) return e;
  State& s = S();
  size_t body;  // offset of the first name after the prefix's backslash
  std::string root;
  if (win[1] == ':') {
    int d = LetterIndex(win[0]);
    const Drive& dr = s.drives[d];
    out->drive = static_cast<char>('A' + d);
    body = 3;
    if (dr.root.empty()) return ERROR_PATH_NOT_FOUND;
    root = dr.root;
  } else {
    // Normalize always ends the share with a backslash, so both separators are found. In
    // "\\SRV\DATA\A.TXT" they are at 5 and 10: the first ten characters are looked up as the share
    // and the names begin at 11.
    size_t a = NextSeparator(win, 2);
    size_t b = NextSeparator(win, a + 1);
    auto it = s.shares.find(FoldString(win.substr(0, b)));
    if (it == s.shares.end()) return ERROR_BAD_NETPATH;
    root = it->second.root;
    body = b + 1;
  }
  out->win = win;
  out->root = root;
  // MAX_PATH counts the closing NUL, so a text of exactly that length is already too long.
  if (win.size() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  std::vector<std::string> names;
  for (size_t i = body; i < win.size();) {
    size_t j = NextSeparator(win, i);
    if (j == std::string::npos) j = win.size();
    names.push_back(win.substr(i, j - i));
    i = j + 1;
  }
  // All names are checked before the first one is looked up, so a bad name gives
  // ERROR_INVALID_NAME even when a folder before it is missing.
  for (const auto& n : names) {
    for (unsigned char c : n)
      if (BadNameChar(c)) return ERROR_INVALID_NAME;
    if (IsDeviceName(n)) return ERROR_INVALID_NAME;
  }
  std::string cur = root;  // canonical host folder reached so far
  out->exists = true;
  out->parent_exists = true;
  for (size_t k = 0; k < names.size(); ++k) {
    bool last = k + 1 == names.size();
    std::string host = WinNameToHost(names[k]);
    struct stat st;
    std::string cand = cur + "/" + host;
    // The name as written is tried first, which makes an exact match win and spares reading the
    // folder; the search without regard to case follows only when that fails.
    if (::lstat(cand.c_str(), &st) != 0) {
      std::string found;
      if (FindEntryNoCase(cur, names[k], &found)) {
        cand = cur + "/" + found;
        // The entry can disappear between reading the folder and this look; it then counts as
        // missing.
        if (::lstat(cand.c_str(), &st) != 0) found.clear();
      }
      if (found.empty()) {
        // Missing: the rest keeps the names as written.
        out->exists = false;
        // The folders found so far keep their host spelling and the remaining names are added as
        // the caller wrote them. With "save" on the host, "SAVE\NEW.TXT" gives "save/NEW.TXT".
        std::string rel = cur.size() > root.size() ? cur.substr(root.size() + 1) : std::string();
        for (size_t m = k; m < names.size(); ++m) rel += (rel.empty() ? "" : "/") + WinNameToHost(names[m]);
        out->rel = rel;
        out->parent_exists = last;
        return last ? 0 : ERROR_PATH_NOT_FOUND;
      }
    }
    if (S_ISLNK(st.st_mode)) {
      // A link is followed only when where it leads stays inside the root; the path then names the target.
      std::string target = Canonical(cand);
      // A dangling link has no canonical form and is refused like one that leads outside the root.
      if (target.empty() || !Beneath(target, root)) return ERROR_ACCESS_DENIED;
      cand = target;
      if (::stat(cand.c_str(), &st) != 0) return ERROR_ACCESS_DENIED;
    }
    // A file in the middle of a path, as in "A.TXT\B", cannot hold further names.
    if (!last && !S_ISDIR(st.st_mode)) {
      out->exists = false;
      out->parent_exists = false;
      std::string rel = cand.size() > root.size() ? cand.substr(root.size() + 1) : std::string();
      for (size_t m = k + 1; m < names.size(); ++m) {
        rel += '/';
        rel += WinNameToHost(names[m]);
      }
      out->rel = rel;
      return ERROR_PATH_NOT_FOUND;
    }
    // Links have been replaced by their targets here, so cur stays canonical and link-free;
    // OpenBeneath's fallback relies on that.
    cur = cand;
  }
  out->rel = cur.size() > root.size() ? cur.substr(root.size() + 1) : std::string();
  return 0;
}

namespace {
// Set to false through test::UseOpenat2 to take the fallback on a kernel that does have openat2.
bool g_openat2 = true;
}  // namespace

// Opens a resolved path relative to its root and gives a descriptor, or -1 with errno set. The
// root is opened first, so that the kernel can hold the rest of the path to that folder.
int OpenBeneath(const HostPath& p, int flags, unsigned mode) {
  int dir = ::open(p.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  const char* rel = p.rel.empty() ? "." : p.rel.c_str();
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  // The tree may have changed since Resolve looked at it, so the kernel checks again: it refuses a
  // path that leaves dir through ".." or a link, while links that stay inside remain allowed.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd = -1;
  if (g_openat2) {
    fd = static_cast<int>(::syscall(SYS_openat2, dir, rel, &how, sizeof how));
  } else {
    errno = ENOSYS;
  }
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
    // No openat2 (old kernel or a filter): the names in p carry no links (Resolve replaced them by their
    // targets), so refuse a link at the last name and check where the folder above it really is. The root
    // itself is where dir was opened and has no folder above it to check.
    std::string full = p.full();
    size_t slash = full.rfind('/');
    // For "/d/c/save/a.txt" the folder checked is the canonical form of "/d/c/save". O_NOFOLLOW
    // below covers just the last name, so a link higher up has to be caught here.
    std::string parent = p.rel.empty() ? p.root : Canonical(full.substr(0, slash ? slash : 1));
    if (parent.empty() || !Beneath(parent, p.root)) {
      ::close(dir);
      errno = EXDEV;
      return -1;
    }
    fd = ::openat(dir, rel, flags | O_CLOEXEC | (p.rel.empty() ? 0 : O_NOFOLLOW), mode);
  }
  // Closing dir may overwrite errno, and the caller needs the reason the open failed.
  int saved = errno;
  ::close(dir);
  errno = saved;
  return fd;
}

// Gives the Windows path of a host path, or an empty string when no drive or share covers it or a
// name does not fit the code page. With C: on "/d/c", "/d/c/save/a.txt" becomes "C:\save\a.txt". A
// path that does not exist cannot be made canonical and is matched as given.
std::string HostToWindows(const std::string& host_path) {
  EnsureLoaded();
  State& s = S();
  std::string canon = Canonical(host_path);
  if (canon.empty()) canon = host_path;
  auto convert = [&](const std::string& prefix, const std::string& root) -> std::string {
    std::string below = canon.substr(root.size());
    std::string r = prefix;
    std::string name;
    for (size_t i = 0; i <= below.size(); ++i) {
      if (i == below.size() || below[i] == '/') {
        if (!name.empty()) {
          std::string w;
          if (!HostNameToWin(name, &w)) return {};
          r += "\\" + w;
        }
        name.clear();
      } else {
        name += below[i];
      }
    }
    // With no names below the root the backslash is still needed, since "C:" alone would mean the
    // current folder of that drive.
    return r.size() == prefix.size() ? r + "\\" : r;
  };
  for (int d = 0; d < 26; ++d) {
    const Drive& dr = s.drives[d];
    // Letters are tried from A on and the first root that covers the path wins. Network drives are
    // left out, so a file on a share gets its "\\server\share" name from the loop below.
    if (!dr.root.empty() && dr.unc.empty() && Beneath(canon, dr.root))
      return convert(std::string(1, static_cast<char>('A' + d)) + ":", dr.root);
  }
  for (auto& [key, sh] : s.shares)
    if (Beneath(canon, sh.root)) return convert(sh.unc, sh.root);
  return {};
}

// A root is an absolute host folder: a relative one would depend on the process's working folder.
bool UsableRoot(const std::string& host_root) { return !host_root.empty() && host_root[0] == '/'; }

// Maps a letter onto a host folder, creating the folder when it is missing, and replaces whatever
// the letter held before, a network mapping included. On failure the old mapping stays.
bool MapDrive(char letter, const std::string& host_root, UINT drive_type) {
  EnsureLoaded();
  int d = LetterIndex(letter);
  if (d < 0 || !UsableRoot(host_root)) return false;
  std::string canon = Canonical(host_root);
  if (canon.empty()) {
    MakeDirs(host_root);
    canon = Canonical(host_root);
  }
  if (canon.empty()) return false;
  S().drives[d] = Drive{canon, drive_type, {}};
  return true;
}

// Gives a letter through which the folder can be reached, mapping a new one if necessary, or 0
// when that fails. An existing drive may have its root above the folder, so the letter alone does
// not name the folder.
char DriveForFolder(const std::string& host_folder) {
  EnsureLoaded();
  if (!UsableRoot(host_folder)) return 0;
  const std::string canon = Canonical(host_folder);
  if (canon.empty()) return 0;
  for (int d = 0; d < 26; ++d) {
    const Drive& dr = S().drives[d];
    if (!dr.root.empty() && dr.unc.empty() && Beneath(canon, dr.root)) return static_cast<char>('A' + d);
  }
  // New letters are taken from P to Z, and the first free one is used.
  for (char letter = 'P'; letter <= 'Z'; ++letter)
    if (S().drives[LetterIndex(letter)].root.empty()) return MapDrive(letter, canon) ? letter : 0;
  return 0;
}

bool AddShare(const std::string& unc, const std::string& host_root) {
  EnsureLoaded();
  std::string norm;
  // Five characters are the shortest possible share, as in "\\a\b".
  if (!UsableRoot(host_root) || unc.size() < 5 || !IsSep(unc[0]) || !IsSep(unc[1]) ||
      Normalize(unc.c_str(), &norm) != 0)
    return false;
  norm.pop_back();  // "\\server\share\" -> "\\server\share"
  if (NextSeparator(norm, 2) == std::string::npos) return false;
  std::string canon = Canonical(host_root);
  if (canon.empty()) {
    MakeDirs(host_root);
    canon = Canonical(host_root);
  }
  if (canon.empty()) return false;
  // The folded name is the key, while the spelling given here is kept for display and for
  // HostToWindows. Registering a share again replaces its folder.
  S().shares[FoldString(norm)] = Share{norm, canon};
  return true;
}

bool MapNetworkDrive(char letter, const std::string& unc) {
  EnsureLoaded();
  int d = LetterIndex(letter);
  std::string norm;
  if (d < 0 || Normalize(unc.c_str(), &norm) != 0) return false;
  // AddShare stores its keys without the closing backslash that Normalize puts after a bare share,
  // so it must go before the look-up.
  if (EndsWithSeparator(norm)) norm.pop_back();
  auto it = S().shares.find(FoldString(norm));
  if (it == S().shares.end()) return false;
  // Root and share name are copied into the drive, so registering the share anew later does not
  // move a letter already mapped.
  S().drives[d] = Drive{it->second.root, DRIVE_REMOTE, it->second.unc};
  return true;
}

void UnmapDrive(char letter) {
  EnsureLoaded();
  int d = LetterIndex(letter);
  if (d >= 0) S().drives[d] = Drive{};
}

UINT DriveType(char letter) {
  EnsureLoaded();
  int d = LetterIndex(letter);
  if (d < 0 || S().drives[d].root.empty()) return DRIVE_NO_ROOT_DIR;
  return S().drives[d].type;
}

std::string DriveRoot(char letter) {
  EnsureLoaded();
  int d = LetterIndex(letter);
  return d < 0 ? std::string() : S().drives[d].root;
}

// Bit 0 stands for A: and bit 25 for Z:, so C: and P: together give 0x8004.
DWORD MappedDriveMask() {
  EnsureLoaded();
  DWORD m = 0;
  for (int d = 0; d < 26; ++d)
    if (!S().drives[d].root.empty()) m |= 1u << d;
  return m;
}

std::vector<NetworkDrive> NetworkDrives() {
  EnsureLoaded();
  std::vector<NetworkDrive> v;
  for (int d = 0; d < 26; ++d)
    if (!S().drives[d].unc.empty()) v.push_back({static_cast<char>('A' + d), S().drives[d].unc});
  return v;
}

// Drops all mappings and the current folder; the settings are read again at the next call that
// needs them.
void Reload() { S() = State(); }

}  // namespace vinstall

UINT GetWindowsDirectoryA(char* buffer, UINT size) { return CopyOut(kWindowsDir, buffer, size); }
UINT GetSystemDirectoryA(char* buffer, UINT size) { return CopyOut(kSystemDir, buffer, size); }
DWORD GetTempPathA(DWORD size, char* buffer) { return CopyOut(kTempDir, buffer, size); }
DWORD GetAppDataFolderA(char* buffer, DWORD size) { return CopyOut(kAppDataDir, buffer, size); }

DWORD GetCurrentDirectoryA(DWORD size, char* buffer) {
  EnsureLoaded();
  return CopyOut(S().cwd, buffer, size);
}

BOOL SetCurrentDirectoryA(const char* path) {
  vinstall::HostPath hp;
  DWORD e = vinstall::Resolve(path, &hp);
  // Resolve reports success for a missing last name, so existence needs its own test. Any failure
  // leaves the current folder as it was.
  if (e == 0 && !hp.exists) e = ERROR_FILE_NOT_FOUND;
  struct stat st;
  if (e == 0 && (::stat(hp.full().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) e = ERROR_DIRECTORY;
  if (e) {
    SetLastError(e);
    return FALSE_;
  }
  std::string w = hp.win;
  // Takes off the trailing backslash that the stored folder must not have; the length test keeps
  // that of "C:\".
  if (w.size() > 3 && vinstall::EndsWithSeparator(w) && w[w.size() - 2] != ':') w.pop_back();
  S().cwd = w;
  return TRUE_;
}

DWORD GetFullPathNameA(const char* name, DWORD size, char* buffer, char** file_part) {
  std::string full;
  if (DWORD e = vinstall::Normalize(name, &full)) {
    SetLastError(e);
    return 0;
  }
  DWORD n = CopyOut(full, buffer, size);
  // The lengths agree only when the text was copied. Otherwise the buffer holds no path to point
  // into and *file_part is left alone.
  if (file_part && n == full.size()) {
    size_t cut = vinstall::LastSeparator(full);
    // True for any path that ends in a separator, so "C:\A\" has no file part either, just like
    // "C:\".
    bool is_root = vinstall::EndsWithSeparator(full);
    *file_part = is_root ? nullptr : buffer + cut + 1;
  }
  return n;
}

UINT GetDriveTypeA(const char* root) {
  EnsureLoaded();
  std::string r = root ? root : S().cwd.substr(0, 3);
  // A drive is recognised only as "C:" or "C:\"; a longer path such as "C:\GAMES" is no root and
  // ends as DRIVE_NO_ROOT_DIR.
  if (r.size() >= 2 && r[1] == ':' && (r.size() == 2 || (r.size() == 3 && IsSep(r[2]))))
    return vinstall::DriveType(r[0]);
  if (r.size() > 2 && IsSep(r[0]) && IsSep(r[1])) {
    std::string norm;
    if (vinstall::Normalize(r.c_str(), &norm) == 0 && vinstall::EndsWithSeparator(norm)) {
      norm.pop_back();
      size_t a = vinstall::NextSeparator(norm, 2);
      // The name must consist of a server and a share with nothing below, and the share must be
      // registered.
      if (a != std::string::npos && vinstall::NextSeparator(norm, a + 1) == std::string::npos &&
          S().shares.count(FoldString(norm)))
        return DRIVE_REMOTE;
    }
  }
  return DRIVE_NO_ROOT_DIR;
}

DWORD GetLogicalDrives() { return vinstall::MappedDriveMask(); }

namespace {
constexpr uint8_t kHandleKindNetEnum = 3;
// One open enumeration: the list is a copy made when it was opened, so later mappings do not shift
// next.
struct NetEnum {
  std::vector<vinstall::NetworkDrive> drives;
  size_t next = 0;
};
std::map<HANDLE, NetEnum>& NetEnums() {
  static std::map<HANDLE, NetEnum> m;
  return m;
}
}  // namespace

DWORD WNetOpenEnumA(DWORD scope, DWORD type, DWORD, NETRESOURCEA*, HANDLE* handle) {
  if (!handle) return ERROR_INVALID_PARAMETER;
  if (scope != RESOURCE_CONNECTED && scope != RESOURCE_REMEMBERED) return ERROR_NOT_SUPPORTED;
  static DWORD counter = 0;
  // The top byte carries the handle's kind and the lower 24 bits a running number, so the first
  // handle is 0x03000001.
  HANDLE h = (static_cast<HANDLE>(kHandleKindNetEnum) << 24) | (++counter & 0xFFFFFF);
  NetEnum e;
  // Another resource type still opens successfully, but its list is empty and the first request
  // answers ERROR_NO_MORE_ITEMS.
  if (type == RESOURCETYPE_ANY || type == RESOURCETYPE_DISK) e.drives = vinstall::NetworkDrives();
  NetEnums()[h] = std::move(e);
  *handle = h;
  return ERROR_SUCCESS;
}

// Hands out the next records of an enumeration, as many as asked for and as fit. The strings lie
// in the caller's buffer with the records, whose pointers therefore last as long as that buffer.
DWORD WNetEnumResourceA(HANDLE handle, DWORD* count, void* buffer, DWORD* buffer_size) {
  auto it = NetEnums().find(handle);
  if (it == NetEnums().end()) return ERROR_INVALID_HANDLE;
  if (!count || !buffer_size || (!buffer && *buffer_size)) return ERROR_INVALID_PARAMETER;
  NetEnum& e = it->second;
  if (e.next >= e.drives.size()) {
    *count = 0;
    return ERROR_NO_MORE_ITEMS;
  }
  // Records first, their strings packed from the end of the buffer downwards.
  DWORD want = *count;
  DWORD done = 0;
  char* base = static_cast<char*>(buffer);
  size_t records_end = 0, strings_start = *buffer_size;
  while (e.next < e.drives.size() && done < want) {
    const auto& d = e.drives[e.next];
    std::string local = std::string(1, d.letter) + ":";
    size_t need = sizeof(NETRESOURCEA) + local.size() + 1 + d.unc.size() + 1;
    // Records grow upwards and strings downwards, so the buffer is full when the next record and
    // its two strings no longer fit between them.
    if (records_end + need > strings_start) {
      // If not even one record fits, the size it needs is reported and next stays put, so the
      // caller can retry with a larger buffer. If some did fit, the others wait for the next call.
      if (done == 0) {
        *buffer_size = static_cast<DWORD>(need);
        return ERROR_MORE_DATA;
      }
      break;
    }
    strings_start -= d.unc.size() + 1;
    std::memcpy(base + strings_start, d.unc.c_str(), d.unc.size() + 1);
    char* remote = base + strings_start;
    strings_start -= local.size() + 1;
    std::memcpy(base + strings_start, local.c_str(), local.size() + 1);
    NETRESOURCEA r{RESOURCE_CONNECTED, RESOURCETYPE_DISK, RESOURCEDISPLAYTYPE_SHARE, RESOURCEUSAGE_CONNECTABLE,
                   base + strings_start, remote, nullptr, nullptr};
    // Copied bytewise because the caller's buffer need not be aligned for the structure.
    std::memcpy(base + records_end, &r, sizeof r);
    records_end += sizeof r;
    ++done;
    ++e.next;
  }
  *count = done;
  return ERROR_SUCCESS;
}

DWORD WNetCloseEnum(HANDLE handle) { return NetEnums().erase(handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE; }

namespace test {

void UseOpenat2(bool on) { vinstall::g_openat2 = on; }

namespace {
int RemoveEntry(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }
}  // namespace

// Sets up a C: drive in a fresh temporary folder in place of the process's whole state, including
// any mappings made earlier.
TempInstallation::TempInstallation() {
  const char* t = std::getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/q7w-vinstall-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) std::abort();
  // The temporary folder may itself be reached through a link; the canonical form matches the
  // roots that MapDrive stores.
  base_ = Canonical(buf.data());
  State& s = S();
  s = State();
  // Marked as loaded so that the user's settings file and environment never reach a test.
  s.loaded = true;
  std::string c = base_ + "/c";
  for (const char* f : kStandardFolders) MakeDirs(c + "/" + f);
  vinstall::MapDrive('C', c, DRIVE_FIXED);
}

TempInstallation::~TempInstallation() {
  // The state is dropped before its folders are deleted. FTW_DEPTH then removes contents before
  // their folder, and FTW_PHYS removes links themselves and leaves their targets alone.
  vinstall::Reload();
  ::nftw(base_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempInstallation::AddDrive(char letter, UINT type) {
  std::string root = base_ + "/" + static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  MakeDirs(root);
  vinstall::MapDrive(letter, root, type);
  return Canonical(root);
}

std::string TempInstallation::AddShare(const std::string& unc) {
  // Folders are numbered by the shares registered so far: the first is "share0", the next
  // "share1".
  std::string root = base_ + "/share" + std::to_string(S().shares.size());
  MakeDirs(root);
  vinstall::AddShare(unc, root);
  return Canonical(root);
}

// Gives a host path even when the last name does not exist yet, so a test can create the file
// there; any Resolve error gives an empty string.
std::string TempInstallation::Host(const char* win) const {
  vinstall::HostPath hp;
  if (vinstall::Resolve(win, &hp) != 0) return {};
  return hp.full();
}

}  // namespace test

}  // namespace plat
