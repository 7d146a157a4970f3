/*
 * Turns a shell request of a Windows program into the start of one host program. ShellExecuteA
 * picks the way by operation: printing and listed programs take their argument vector from the
 * settings file through Lookup and SplitArguments, and an unlisted document goes to
 * DocumentOpener. File names are turned into existing host paths before they are added as
 * arguments, and Start does the actual spawning. The settings are read anew at each lookup; the
 * only state kept here is the opener override, which ScopedDocumentOpener sets and puts back.
 */
#include "platform/shellexec.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "platform/ipc.h"
#include "platform/vinstall.h"

namespace plat {

namespace {

constexpr UINT kStarted = 33;

// An unset optional means the search path is used; one holding "" means that no opener is to be
// found. Both states must stay distinct.
std::optional<std::string>& OpenerOverride() {
  static std::optional<std::string> o;
  return o;
}

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

}  // namespace

// xdg-open from the search path, when installed.
std::string shellexec::DocumentOpener() {
  if (OpenerOverride()) return *OpenerOverride();
  const char* path = std::getenv("PATH");
  std::string list = path && *path ? path : "/usr/bin:/bin";
  // Empty and relative entries are skipped, so the current folder can never supply the program.
  // The limit is inclusive, so a last empty entry, as in "/usr/bin:", still ends the loop
  // normally.
  for (size_t at = 0; at <= list.size();) {
    size_t end = list.find(':', at);
    if (end == std::string::npos) end = list.size();
    const std::string folder = list.substr(at, end - at);
    if (!folder.empty() && folder[0] == '/') {
      const std::string candidate = folder + "/xdg-open";
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    at = end + 1;
  }
  return {};
}

namespace {

bool IsAbsoluteWindowsPath(const std::string& p) {
  return (p.size() >= 2 && p[1] == ':') || p.rfind("\\\\", 0) == 0 || p.rfind("//", 0) == 0;
}

// A Windows path taken against the working folder when it is relative.
std::string AgainstFolder(const std::string& path, const char* folder) {
  if (IsAbsoluteWindowsPath(path) || !folder || !*folder) return path;
  std::string f = folder;
  if (f.back() != '\\' && f.back() != '/') f += '\\';
  return f + path;
}

// The host path of an existing file or folder named by a Windows path inside the mapped drives.
bool ExistingHostPath(const std::string& win, std::string* host) {
  // The host path is written even when nothing exists there, so callers may use it only after
  // true.
  vinstall::HostPath hp;
  if (win.empty() || vinstall::Resolve(win.c_str(), &hp) != 0) return false;
  *host = hp.full();
  return access(host->c_str(), F_OK) == 0;
}

// The colon separates too: "C:calc.exe" gives "calc.exe". A path that ends in a separator gives
// "".
std::string LastName(const std::string& path) {
  const size_t at = path.find_last_of("\\/:");
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::string Extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// A name without an extension counts as a program.
bool IsProgramName(const std::string& name) {
  const std::string ext = Extension(name);
  for (const char* e : {"", "exe", "com", "bat", "pif"})
    if (strcasecmp(ext.c_str(), e) == 0) return true;
  return false;
}

// A working folder that cannot be resolved or entered does not stop the start; the host folder is
// then passed on as "".
UINT Start(const std::vector<std::string>& argv, const char* folder) {
  std::string host;
  if (folder && *folder) {
    vinstall::HostPath hp;
    if (vinstall::Resolve(folder, &hp) == 0 && access(hp.full().c_str(), X_OK) == 0) host = hp.full();
  }
  return ipc::SpawnUnconnected(argv, host) > 0 ? kStarted : ERROR_FILE_NOT_FOUND;
}

}  // namespace

namespace shellexec {

// Quotes may open and close inside an argument: /bin/x "a b"c gives "/bin/x" and "a bc". The
// result is handed over only on success, so ShellExecuteA can try a second lookup with the same
// vector.
bool SplitArguments(const std::string& value, std::vector<std::string>* out) {
  std::vector<std::string> argv;
  std::string current;
  bool quoted = false, inToken = false;
  for (char c : value) {
    if (c == '"') {
      quoted = !quoted;
      // Set for the quote itself, so that "" yields an empty argument instead of vanishing.
      inToken = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (inToken) argv.push_back(current);
      current.clear();
      inToken = false;
    } else if (c == '\0' || c == '\n' || c == '\r') {
      return false;
    } else {
      current += c;
      inToken = true;
    }
  }
  if (quoted) return false;
  if (inToken) argv.push_back(current);
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return false;
  *out = std::move(argv);
  return true;
}

bool Lookup(const char* section, const std::string& key, std::vector<std::string>* out) {
  std::ifstream in(vinstall::SettingsFilePath());
  if (!in || key.empty()) return false;
  std::string line, current;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // For "[Programs]" the bracket is at 9, which leaves 8 characters. Without a closing bracket
      // the rest of the line is the name.
      current = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      continue;
    }
    // Only the first equals sign divides, so values such as "-o sides=one-sided" stay whole.
    const size_t eq = line.find('=');
    if (eq == std::string::npos || strcasecmp(current.c_str(), section) != 0) continue;
    if (strcasecmp(Trim(line.substr(0, eq)).c_str(), key.c_str()) != 0) continue;
    // The first entry of a key counts; a broken one maps nothing.
    return SplitArguments(Trim(line.substr(eq + 1)), out);
  }
  return false;
}

}  // namespace shellexec

UINT ShellExecuteA(HWND, const char* operation, const char* file, const char* parameters, const char* folder,
                   int) {
  const std::string op = operation ? operation : "open";
  const std::string target = file ? file : "";
  const std::string params = parameters ? Trim(parameters) : "";
  if (target.empty()) return ERROR_FILE_NOT_FOUND;
  std::vector<std::string> argv;
  if (strcasecmp(op.c_str(), "print") == 0) {
    std::string host;
    if (!ExistingHostPath(AgainstFolder(target, folder), &host)) return ERROR_FILE_NOT_FOUND;
    if (!shellexec::Lookup("Print", Extension(LastName(target)), &argv) && !shellexec::Lookup("Print", "*", &argv))
      return SE_ERR_NOASSOC;
    argv.push_back(host);
    return Start(argv, folder);
  }
  if (strcasecmp(op.c_str(), "open") != 0) return SE_ERR_NOASSOC;
  const std::string name = LastName(target);
  // This lookup comes before any check of the target, since a listed program need not exist inside
  // the mapped drives.
  if (shellexec::Lookup("Programs", name, &argv)) {
    // The parameters name the document: it is one argument, its host path, never a command line.
    if (!params.empty()) {
      std::string host;
      if (!ExistingHostPath(AgainstFolder(params, folder), &host)) return ERROR_FILE_NOT_FOUND;
      argv.push_back(host);
    }
    return Start(argv, folder);
  }
  // Tested before the document path, so an unlisted program is never handed to the opener even
  // when its file exists.
  if (IsProgramName(name)) return SE_ERR_NOASSOC;
  std::string host;
  if (!ExistingHostPath(AgainstFolder(target, folder), &host)) return ERROR_FILE_NOT_FOUND;
  const std::string opener = shellexec::DocumentOpener();
  if (opener.empty()) return SE_ERR_NOASSOC;
  return Start({opener, host}, folder);
}

namespace test {
// An earlier override of "" and no override both save "", so had_ tells the destructor which to
// restore. Nested objects must end in reverse order.
ScopedDocumentOpener::ScopedDocumentOpener(const std::string& path)
    : saved_(OpenerOverride().value_or("")), had_(OpenerOverride().has_value()) {
  OpenerOverride() = path;
}
ScopedDocumentOpener::~ScopedDocumentOpener() {
  if (had_)
    OpenerOverride() = saved_;
  else
    OpenerOverride().reset();
}
}  // namespace test

}  // namespace plat
