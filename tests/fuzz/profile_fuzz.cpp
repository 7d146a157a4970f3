// Arbitrary bytes as a profile file and as the virtual installation's settings file. Reading never
// writes past a caller's buffer (every buffer here is exactly sized), lists end in two NULs, a value
// written reads back, and every drive, share and resolved path stays inside the folders the settings
// map: a path may not reach outside its root, by "..", a link or a root the settings did not name.
//
// '@' in the input stands for a private sandbox folder; inputs with other '/' characters are still read
// as profiles but not used as settings, so that a run cannot name folders outside it.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "platform/vinstall.h"
#include "tests/fuzz/support/scratch.h"

namespace {

using namespace plat;

std::string g_box;       // the sandbox
std::string g_profile;   // the profile file
std::string g_settings;  // the settings file

int RemoveEntry(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool Beneath(const std::string& p, const std::string& root) {
  return p.compare(0, root.size(), root) == 0 && (p.size() == root.size() || p[root.size()] == '/');
}

std::string Real(const std::string& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

// A list read into a buffer of exactly size bytes: the count is within it and the list ends in two NULs.
std::vector<std::string> ReadList(DWORD size, DWORD (*read)(char*, DWORD, const void*), const void* ctx) {
  std::unique_ptr<char[]> buf(new char[size ? size : 1]);
  DWORD n = read(size ? buf.get() : nullptr, size, ctx);
  std::vector<std::string> items;
  if (size == 0) {
    if (n) std::abort();
    return items;
  }
  // A whole list's last item ends at n - 1; a cut one ends in two NULs at n.
  if (n >= size || buf[n] != '\0' || (n > 0 && buf[n - 1] != '\0' && (n + 1 >= size || buf[n + 1] != '\0')))
    std::abort();
  for (DWORD i = 0; i < n;) {
    std::string s(buf.get() + i);
    items.push_back(s);
    i += static_cast<DWORD>(s.size()) + 1;
  }
  return items;
}

struct Ask {
  const char* section;
  const char* key;
};

DWORD ReadNames(char* buf, DWORD size, const void* ctx) {
  const Ask* a = static_cast<const Ask*>(ctx);
  return GetPrivateProfileStringA(a->section, a->key, "", buf, size, g_profile.c_str());
}

DWORD ReadSection(char* buf, DWORD size, const void* ctx) {
  return GetPrivateProfileSectionA(static_cast<const char*>(ctx), buf, size, g_profile.c_str());
}

std::string Value(const char* section, const char* key, DWORD size) {
  std::unique_ptr<char[]> buf(new char[size ? size : 1]);
  DWORD n = GetPrivateProfileStringA(section, key, "dflt  ", size ? buf.get() : nullptr, size, g_profile.c_str());
  if (size == 0) return {};
  if (n >= size || buf[n] != '\0') std::abort();
  return std::string(buf.get(), n);
}

bool PlainName(const std::string& s) {
  if (s.empty() || s.size() > 40) return false;
  for (unsigned char c : s)
    if (c < 0x21 || c == ']' || c == '=' || c == ';' || c == '[' || c == '"' || c == '\'' || c > 0x7E) return false;
  return true;
}

void Profiles(const std::string& text, uint8_t sizes) {
  WriteFile(g_profile, text);
  const DWORD small = sizes & 15, large = 4096;
  Ask all{nullptr, nullptr};
  ReadList(small, ReadNames, &all);
  std::vector<std::string> sections = ReadList(large, ReadNames, &all);
  for (size_t i = 0; i < sections.size() && i < 8; ++i) {
    const char* sec = sections[i].c_str();
    Ask keys{sec, nullptr};
    ReadList(small, ReadNames, &keys);
    std::vector<std::string> names = ReadList(large, ReadNames, &keys);
    ReadList(small, ReadSection, sec);
    ReadList(large, ReadSection, sec);
    for (size_t k = 0; k < names.size() && k < 8; ++k) {
      Value(sec, names[k].c_str(), small);
      Value(sec, names[k].c_str(), large);
      GetPrivateProfileIntA(sec, names[k].c_str(), 7, g_profile.c_str());
    }
  }
  if (Value("no such section", "x", 16) != "dflt") std::abort();
  // A key written reads back, also in a section of the file, and its deletion gives the default again.
  std::string sec = !sections.empty() && PlainName(sections[0]) ? sections[0] : "Fz";
  if (!WritePrivateProfileStringA(sec.c_str(), "FzKey", "v1", g_profile.c_str())) std::abort();
  if (Value(sec.c_str(), "FzKey", 64) != "v1") std::abort();
  if (!WritePrivateProfileStringA(sec.c_str(), "FzKey", nullptr, g_profile.c_str())) std::abort();
  if (Value(sec.c_str(), "FzKey", 64) != "dflt") std::abort();
  if (sizes & 16) {
    if (!WritePrivateProfileSectionA(sec.c_str(), "a=1\0b=2\0", g_profile.c_str())) std::abort();
    if (Value(sec.c_str(), "b", 8) != "2") std::abort();
  }
  if (sizes & 32) WritePrivateProfileStringA(sec.c_str(), nullptr, nullptr, g_profile.c_str());
}

void CheckResolved(const char* win, const std::vector<std::string>& roots) {
  vinstall::HostPath hp;
  DWORD e = vinstall::Resolve(win, &hp);
  if (e != 0 && e != ERROR_PATH_NOT_FOUND) return;
  if (hp.root.empty()) return;
  bool known = false;
  for (const std::string& r : roots) known |= r == hp.root;
  if (!known) std::abort();
  // Lexically below the root, and where it exists, really so.
  std::string rel = "/" + hp.rel + "/";
  if (rel.find("/../") != std::string::npos || rel.find("/./") != std::string::npos) std::abort();
  if (hp.exists) {
    std::string real = Real(hp.full());
    if (!real.empty() && !Beneath(real, hp.root)) std::abort();
  }
  char buf[MAX_PATH];
  char* part = nullptr;
  GetFullPathNameA(win, sizeof buf, buf, &part);
}

void Settings(const std::string& raw) {
  std::string text;
  for (char c : raw) {
    if (c == '@') text += g_box + "/r/";
    else text += c;
  }
  // The folders of a run: one link out of the sandbox, one back up.
  ::nftw((g_box + "/r").c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  ::mkdir((g_box + "/r").c_str(), 0700);
  ::mkdir((g_box + "/r/c").c_str(), 0700);
  if (::symlink("/", (g_box + "/r/c/out").c_str()) != 0 || ::symlink("..", (g_box + "/r/c/up").c_str()) != 0)
    std::abort();
  WriteFile(g_settings, text);
  vinstall::Reload();
  std::vector<std::string> roots;
  for (char l = 'A'; l <= 'Z'; ++l) {
    std::string root = vinstall::DriveRoot(l);
    if (root.empty()) continue;
    if (!Beneath(root, g_box) || Real(root) != root) std::abort();
    roots.push_back(root);
  }
  // The paths to resolve: the values of [Paths] and a few of every drive.
  std::vector<std::string> paths = {"C:\\out\\etc", "C:\\up\\..\\..\\x", "\\\\srv\\share\\..\\..\\a", "..\\..\\.."};
  for (char l = 'A'; l <= 'Z'; ++l)
    if (!vinstall::DriveRoot(l).empty()) paths.push_back(std::string(1, l) + ":\\out\\up\\..");
  std::unique_ptr<char[]> buf(new char[8192]);
  DWORD n = GetPrivateProfileSectionA("Paths", buf.get(), 8192, g_settings.c_str());
  for (DWORD i = 0; i < n;) {
    std::string line(buf.get() + i);
    i += static_cast<DWORD>(line.size()) + 1;
    size_t eq = line.find('=');
    paths.push_back(eq == std::string::npos ? line : line.substr(eq + 1));
  }
  // Shares' roots are checked through the paths that reach them.
  for (auto& [letter, unc] : vinstall::NetworkDrives()) {
    paths.push_back(unc + "\\..\\x");
    (void)letter;
  }
  for (const std::string& p : paths) {
    vinstall::HostPath hp;
    if (vinstall::Resolve(p.c_str(), &hp) <= ERROR_PATH_NOT_FOUND && !hp.root.empty() &&
        (!Beneath(hp.root, g_box) || Real(hp.root) != hp.root))
      std::abort();
    if (hp.drive) CheckResolved(p.c_str(), roots);
    GetDriveTypeA(p.c_str());
  }
  GetLogicalDrives();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    g_box = fuzzsupport::PrivateFolder("q7w-profile-fuzz");
    g_profile = g_box + "/p.ini";
    g_settings = g_box + "/vinstall.ini";
    ::setenv("Q7W_VINSTALL", g_settings.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (g_box + "/r/data").c_str(), 1);
    for (char l = 'A'; l <= 'Z'; ++l) ::unsetenv((std::string("Q7W_DRIVE_") + l).c_str());
    return true;
  }();
  (void)ready;
  if (size < 1 || size > 1 << 16) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  Profiles(text, data[0]);
  if (text.find('/') == std::string::npos && text.find('\0') == std::string::npos)
    Settings(text);
  return 0;
}
