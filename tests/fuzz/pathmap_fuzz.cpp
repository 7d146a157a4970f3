// The path mapper on arbitrary Windows paths: a path that resolves always lands inside its mapped root (also
// through the links the installation holds, one of which leads out), the normal form is stable under a second
// pass and never keeps "." or ".." names, and nothing crashes.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/vinstall.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct World {
  plat::test::TempInstallation vi;
  std::string outside;
  World() {
    std::string c = vi.Host("C:\\");
    outside = vi.base() + "/outside";
    ::mkdir(outside.c_str(), 0755);
    std::ofstream(outside + "/secret") << "s";
    ::mkdir((c + "/Lessons").c_str(), 0755);
    std::ofstream(c + "/Lessons/Intro.q7r") << "x";
    std::ofstream(c + "/Caf\xC3\xA9") << "x";
    (void)!::symlink(outside.c_str(), (c + "/out").c_str());
    (void)!::symlink("../../outside", (c + "/Lessons/up").c_str());
    (void)!::symlink("Lessons", (c + "/in").c_str());
    std::string share = vi.AddShare("\\\\srv\\share");
    ::mkdir((share + "/docs").c_str(), 0755);
    plat::vinstall::MapNetworkDrive('N', "\\\\srv\\share");
    vi.AddDrive('D');
  }
};

bool Beneath(const std::string& p, const std::string& root) {
  return p == root || (p.size() > root.size() && p.compare(0, root.size(), root) == 0 && p[root.size()] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static World* world = new World();
  if (size > 1024) return 0;
  std::string path(reinterpret_cast<const char*>(bytes), size);
  path = path.substr(0, path.find('\0'));

  std::string norm;
  if (plat::vinstall::Normalize(path.c_str(), &norm) == 0) {
    std::string again;
    Check(plat::vinstall::Normalize(norm.c_str(), &again) == 0);
    Check(again == norm);
    for (size_t i = 0; i + 1 < norm.size(); ++i) {
      if (norm[i] != '\\') continue;
      size_t j = norm.find('\\', i + 1);
      std::string name = norm.substr(i + 1, (j == std::string::npos ? norm.size() : j) - i - 1);
      Check(name != "." && name != "..");
    }
  }

  plat::vinstall::HostPath hp;
  if (plat::vinstall::Resolve(path.c_str(), &hp) == 0) {
    Check(!hp.root.empty());
    Check(hp.rel.empty() || hp.rel[0] != '/');
    for (size_t i = 0; i <= hp.rel.size();) {
      size_t j = hp.rel.find('/', i);
      if (j == std::string::npos) j = hp.rel.size();
      std::string name = hp.rel.substr(i, j - i);
      Check(name != "." && name != "..");
      i = j + 1;
    }
    // The deepest existing folder of the result really lies inside the root.
    std::string probe = hp.full();
    char real[PATH_MAX];
    while (!::realpath(probe.c_str(), real)) probe = probe.substr(0, probe.rfind('/'));
    Check(Beneath(real, hp.root));
    Check(!Beneath(real, world->outside));
  }
  return 0;
}
