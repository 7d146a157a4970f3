// q7kivo FOLDER CACHE [--create CLASSID]
//
// Runs one registration pass of the module manager over the Kivo modules in FOLDER (five levels deep), with
// its cache file at CACHE, and lists each module with its classes and versions and whether this run had to
// load it. Over an unchanged folder a second run loads none (everything comes from the cache) until
// --create makes an object of a class. The cache is written when the program ends.
//
// The folder becomes drive K: of the virtual installation and a module folder of this run; the cache's
// folder becomes drive L:.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "modules/hostclass.h"
#include "modules/qellib.h"
#include "modules/qelobject.h"
#include "platform/module.h"
#include "platform/vinstall.h"

namespace fs = std::filesystem;

namespace {

struct Listing {
  KivoRegistry* registry;
  std::string host_folder;
  int modules = 0;
  int loaded = 0;
};

std::string HostPath(const Listing& l, const char* win) {
  std::string rest = std::strlen(win) > 3 ? std::string(win + 3) : std::string();
  for (char& c : rest) c = c == '\\' ? '/' : c;
  return (fs::path(l.host_folder) / rest).string();
}

QelResult ListModule(QelDict* kivo, void* context) {
  auto* l = static_cast<Listing*>(context);
  auto* e = static_cast<KivoModuleEntry*>(RegistryGetObject(l->registry, kivo, kKeyKivoRef));
  if (!e || !e->file) return kQelOk;
  ++l->modules;
  const bool loaded = e->file->module != 0;
  l->loaded += loaded ? 1 : 0;
  std::printf("module %s%s\n", HostPath(*l, e->file->path).c_str(), loaded ? " (loaded)" : "");
  if (!e->class_info) {
    std::printf("  no class information\n");
    return kQelOk;
  }
  for (int32_t i = 0; i < e->class_info_records; ++i) {
    const ClassInfoRecord& r = e->class_info[i];
    char cls[39], iid[39];
    FormatQelGuid(&r.class_id, cls);
    FormatQelGuid(&r.interface_id, iid);
    if (GuidEqual(&r.interface_id, &kIidClassFactory)) {
      std::printf("  class %s version %d\n", cls, r.class_version);
    } else {
      std::printf("    interface %s version %d\n", iid, r.interface_version);
    }
  }
  return kQelOk;
}

int Usage() {
  std::fprintf(stderr, "usage: q7kivo FOLDER CACHE [--create CLASSID]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) return Usage();
  const char* create = nullptr;
  if (argc == 5) {
    if (std::strcmp(argv[3], "--create") != 0) return Usage();
    create = argv[4];
  }
  QelGuid create_id;
  if (create && !ParseQelGuid(create, &create_id)) {
    std::fprintf(stderr, "q7kivo: not a class id: %s\n", create);
    return 2;
  }
  std::error_code ec;
  const fs::path folder = fs::canonical(argv[1], ec);
  if (ec || !fs::is_directory(folder)) {
    std::fprintf(stderr, "q7kivo: no folder %s\n", argv[1]);
    return 1;
  }
  const fs::path cache = fs::absolute(argv[2]);
  const fs::path cache_folder = fs::canonical(cache.parent_path(), ec);
  if (ec) {
    std::fprintf(stderr, "q7kivo: no folder for the cache %s\n", argv[2]);
    return 1;
  }
  plat::vinstall::MapDrive('K', folder.string());
  plat::vinstall::MapDrive('L', cache_folder.string());
  // The folder the user names is where this run's modules may be loaded from.
  std::string module_path = folder.string();
  if (const char* old = std::getenv("Q7W_MODULE_PATH"); old && *old) module_path += std::string(":") + old;
  setenv("Q7W_MODULE_PATH", module_path.c_str(), 1);

  const std::string cache_win = "L:\\" + cache.filename().string();
  QelLibrary* lib = nullptr;
  QelResult r = NewQelLibrary(nullptr, cache_win.c_str(), &kClsidQelHostServices, kLibraryNoProgress, &lib);
  if (r == kQelOk) r = BeginKivoRegistration(lib);
  if (r == kQelOk) r = AddQelHostModule(lib);
  if (r == kQelOk) r = AddKivoFolder(lib, "K:\\", 5);
  if (r == kQelOk) r = FinishKivoRegistration(lib, nullptr, nullptr);
  if (r != kQelOk) {
    std::fprintf(stderr, "q7kivo: registration failed: 0x%08X\n", r);
    FreeQelLibrary(&lib);
    return 1;
  }
  if (QelLibraryDuplicates(lib) == kQelDuplicateModules) std::printf("note: duplicate modules found\n");
  Listing listing{lib->registry, folder.string()};
  EnumKivos(lib->registry, ListModule, &listing);
  std::printf("%d modules, %d loaded\n", listing.modules, listing.loaded);
  int status = 0;
  if (create) {
    void* object = nullptr;
    r = QelCreateInstance(lib, &create_id, &kIidUnknown, &object);
    if (r == kQelOk) {
      std::printf("created %s\n", create);
      QelRelease(object);
    } else {
      std::printf("create %s failed: 0x%08X\n", create, r);
      status = 1;
    }
  }
  FreeQelLibrary(&lib);
  return status;
}
