// The module manager over real module files (tests/modules/kivos), in a private installation: C:\KIVOS is
// the Kivo folder and a module folder, C:\OUTSIDE holds files that no module folder covers.
#include "modules/qellib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "modules/hostclass.h"
#include "modules/qelobject.h"
#include "platform/com.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/vinstall.h"
#include "tests/support/shell_link_bytes.h"

namespace fs = std::filesystem;

namespace {

// Create asks each new object for this interface, and the folder walk further down picks a
// registration by it.
constexpr QelGuid kIidTest = MakeQelGuid(0x7E570001, 0x0001, 0x0002, 1, 2, 3, 4, 5, 6, 7, 8);
// Only the first field changes with n: ClassA(1) starts with 0x51000001 and ClassA(100) with
// 0x51000064. The numbers have to match the ids the test modules register, such as 1 for alpha, 2
// for beta and 3 for gamma.
QelGuid ClassA(uint32_t n) { return MakeQelGuid(0x51000000 + n, 0x1111, 0x2222, 1, 1, 1, 1, 1, 1, 1, 1); }
// The default cache of Start. It lies in the private installation, so it carries over from one
// Start to the next within a test but not into another test.
constexpr const char* kCache = "C:\\CACHE\\Run32Z7.mch";

// The fixture plays whole runs of the program: Start builds a library and makes a registration
// pass, Stop frees it, and a second Start in the same test is the next run over the same files and
// cache. What the modules did is read from a log file that they write, what the registry holds
// from lib_.
class KivoLibrary : public ::testing::Test {
 protected:
  // C:\OUTSIDE is made but left out of the module folders, which the shortcut test depends on. The
  // log variable is set before a library exists, so it is in place for the first module load.
  void SetUp() override {
    // The folders must exist beforehand because some tests write into them through an ofstream,
    // which creates files but no folders.
    for (const char* d : {"C:\\KIVOS", "C:\\CACHE", "C:\\OUTSIDE"}) plat::CreateDirectoryA(d, nullptr);
    plat::test::SetModuleFolders({inst_.Host("C:\\KIVOS")});
    log_ = inst_.base() + "/kivo.log";
    setenv("Q7_KIVO_TEST_LOG", log_.c_str(), 1);
    plat::test::ResetComCounts();
  }
  // A test that ends without Stop has its library freed here, while inst_ and its files still
  // exist. The check counts on FreeQelLibrary clearing the pointer it is given; a test that ends
  // with Stop would otherwise free twice.
  void TearDown() override {
    if (lib_) FreeQelLibrary(&lib_);
    plat::test::SetModuleFolders({});
    unsetenv("Q7_KIVO_TEST_LOG");
  }

  // Copies a test module to a Windows path (folders made as needed).
  std::string Install(const char* module, const std::string& win) {
    // Dropping three characters removes the drive, so the path must begin with C:\. For example
    // C:\KIVOS\sub\beta.K32 becomes KIVOS\sub\beta.K32 below the host folder of C:\, and then gets
    // forward slashes. The host path is returned so that tests can change the file's date or
    // remove it.
    std::string host = inst_.Host("C:\\") + "/" + win.substr(3);
    std::replace(host.begin(), host.end(), '\\', '/');
    fs::create_directories(fs::path(host).parent_path());
    fs::copy_file(std::string(Q7_KIVO_TEST_MODULES) + "/" + module + ".K32", host, fs::copy_options::overwrite_existing);
    return host;
  }
  // One run's start: a library with the stand-in host and the Kivo folder registered.
  QelResult Start(const char* cache = kCache, uint32_t flags = kLibraryNoProgress) {
    // This overwrites lib_, so an earlier library must have been stopped first. A null cache runs
    // without a cache file.
    QelResult r = NewQelLibrary(nullptr, cache, &kClsidQelHostServices, flags, &lib_);
    if (r) return r;
    return Pass();
  }
  // The order is fixed: a pass is opened, the host module and the folder are added, and the pass
  // is finished. The first failure is returned and the remaining steps are skipped. Calling it
  // again on the same library makes a second pass within one run.
  QelResult Pass() {
    if (QelResult r = BeginKivoRegistration(lib_)) return r;
    if (QelResult r = AddQelHostModule(lib_)) return r;
    if (QelResult r = AddKivoFolder(lib_, "C:\\KIVOS\\", 5)) return r;
    return FinishKivoRegistration(lib_, nullptr, nullptr);
  }
  // The tests look at the cache file only after this call, when the run is over.
  void Stop() { FreeQelLibrary(&lib_); }
  // The link's target is base and suffix together. The folder of win must exist already, and
  // binary mode keeps the link's bytes unchanged.
  void WriteLinkFile(const char* win, const std::string& base, const std::string& suffix) {
    const std::vector<uint8_t> bytes = MakeLink(base, suffix);
    std::ofstream(inst_.Host(win), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Reading also removes the file, so each call gives only the lines written since the one before.
  // A bare call therefore throws away what earlier steps logged, and a missing file gives an empty
  // list.
  std::vector<std::string> TakeLog() {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    fs::remove(log_);
    return lines;
  }
  // Whole lines are compared, so a longer line that merely contains the text is not counted.
  static int Count(const std::vector<std::string>& log, const std::string& line) {
    return static_cast<int>(std::count(log.begin(), log.end(), line));
  }
  // The name the test interface of a new object of the class gives ("" when none is made), and its version.
  std::string Create(const QelGuid& cls, QelResult* result = nullptr, int* version = nullptr) {
    // The object lives only inside this call. Its release comes before the return, so the
    // destructor's line is already in the log when the test next takes it.
    void* object = nullptr;
    QelResult r = QelCreateInstance(lib_, &cls, &kIidTest, &object);
    if (result) *result = r;
    if (r != kQelOk) return "";
    char name[32] = {};
    // Slot 3 writes the name into the zeroed buffer and slot 4 returns the version. Both have to
    // be called before the release.
    QelCall(object, 3, name, static_cast<int32_t>(sizeof name));
    if (version) *version = static_cast<int>(QelCall(object, 4));
    QelRelease(object);
    return name;
  }
  // Counts by the TestName text in each registration's dictionary. A registration without that
  // text, for which QelDictGet does not return kQelOk, is passed over.
  int Registrations(const char* name) {
    // The walk takes a plain function and a context pointer, so the wanted name and the running
    // count travel together in the pair.
    struct Walk {
      static QelResult Step(QelDict* reg, const QelGuid*, const QelGuid*, void* context) {
        auto* w = static_cast<std::pair<const char*, int>*>(context);
        char text[32] = {};
        if (QelDictGet(reg, kDictTypeText, text, sizeof text, "TestName") == kQelOk &&
            std::string(text) == w->first) {
          ++w->second;
        }
        // Returned for matches and others alike so that the walk goes on to the end and doubled
        // registrations show up as 2.
        return kQelOk;
      }
    };
    std::pair<const char*, int> w{name, 0};
    EnumRegistrations(lib_->registry, Walk::Step, &w);
    return w.second;
  }
  // Tests search these bytes for file names. A missing cache reads as an empty string, in which no
  // name is found, so a check that a name is absent needs another that some name is present.
  std::string CacheBytes() {
    std::ifstream in(inst_.Host(kCache), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  plat::test::TempInstallation inst_;
  std::string log_;
  // Null between runs; TearDown takes a value here to mean that a library still has to be freed.
  QelLibrary* lib_ = nullptr;
};

// The three modules lie zero, one and two folders deep, and each makes its objects in a different
// way, so one run covers the folder walk as well as the ways of creating.
TEST_F(KivoLibrary, FirstRunLoadsAndRegistersThenTheCacheServesTheNext) {
  Install("alpha", "C:\\KIVOS\\alpha.K32");
  Install("beta", "C:\\KIVOS\\sub\\beta.K32");
  Install("gamma", "C:\\KIVOS\\sub\\deeper\\gamma.K32");
  std::ofstream(inst_.Host("C:\\KIVOS") + "/readme.txt") << "not a module";
  char before[plat::MAX_PATH], after[plat::MAX_PATH];
  plat::GetCurrentDirectoryA(sizeof before, before);
  ASSERT_EQ(Start(), kQelOk);
  plat::GetCurrentDirectoryA(sizeof after, after);
  EXPECT_STREQ(after, before) << "the current folder is restored after the loads";
  auto log = TakeLog();
  for (const char* m : {"alpha", "beta", "gamma"}) {
    EXPECT_EQ(Count(log, std::string(m) + " loaded"), 1) << m;
    EXPECT_EQ(Count(log, std::string(m) + " register"), 1) << m;
    EXPECT_EQ(Registrations(m), 1) << m;
  }
  EXPECT_EQ(Create(ClassA(1)), "alpha");
  EXPECT_EQ(Create(ClassA(2)), "beta");
  EXPECT_EQ(Create(ClassA(3)), "gamma");
  // The load lines were taken before, so this log holds only what the three creates caused.
  log = TakeLog();
  EXPECT_EQ(Count(log, "alpha ctor"), 1);
  EXPECT_EQ(Count(log, "alpha dtor"), 1);
  EXPECT_EQ(Count(log, "beta create"), 1) << "the standard factory";
  EXPECT_EQ(Count(log, "gamma ext-create"), 1) << "the extended factory, given the services";
  // The non-module file is in the tree with no Kivo dictionary.
  QelResult r = BuildPathIndex(lib_->registry);
  // FindFileByPath works on the index built here, which is freed again before the library is.
  ASSERT_EQ(r, kQelOk);
  QelDict* readme = FindFileByPath(lib_->registry, "c:\\kivos\\README.TXT");
  ASSERT_NE(readme, nullptr) << "the index is case-blind";
  // The flag says that the file has been dealt with, even though it yielded nothing to register.
  EXPECT_TRUE(RegistryGetBool(lib_->registry, readme, kKeyFileHasKivoEntriesAdded));
  EXPECT_EQ(RegistryGetList(lib_->registry, readme, kKeyKivoDictList, false), nullptr);
  FreePathIndex(lib_->registry);
  Stop();

  // The second run finds unchanged files and the cache of the first, so it needs no module to fill
  // its registry.
  ASSERT_EQ(Start(), kQelOk);
  log = TakeLog();
  EXPECT_TRUE(log.empty()) << "nothing loaded: " << (log.empty() ? "" : log[0]);
  EXPECT_EQ(Registrations("beta"), 1) << "registrations come from the cache";
  EXPECT_EQ(Create(ClassA(2)), "beta");
  log = TakeLog();
  EXPECT_EQ(Count(log, "beta loaded"), 1) << "loaded at the first create";
  EXPECT_EQ(Count(log, "beta register"), 0);
  // Creating from beta loads beta alone; the other modules stay unloaded until they are needed.
  EXPECT_EQ(Count(log, "alpha loaded"), 0);
}

// Three runs over one cache: the first fills it, the second meets changed dates, the third a
// missing file.
TEST_F(KivoLibrary, ReplacedFilesByDateAndRemovedFiles) {
  const std::string alpha = Install("alpha", "C:\\KIVOS\\alpha.K32");
  const std::string beta = Install("beta", "C:\\KIVOS\\beta.K32");
  // Alpha's time is the base for both changes. Beta was copied moments after alpha, so an hour
  // before this is earlier than beta's own time too.
  const auto when = fs::last_write_time(alpha);
  ASSERT_EQ(Start(), kQelOk);
  Stop();
  TakeLog();
  // Shows that the cache does name beta, without which its absence at the end would prove nothing.
  EXPECT_NE(CacheBytes().find("beta.K32"), std::string::npos);

  fs::last_write_time(alpha, when + std::chrono::hours(1));
  fs::last_write_time(beta, when - std::chrono::hours(1));
  ASSERT_EQ(Start(), kQelOk);
  auto log = TakeLog();
  EXPECT_EQ(Count(log, "alpha register"), 1) << "a later-dated file registers again";
  EXPECT_EQ(Count(log, "beta loaded"), 0) << "an earlier-dated one keeps its registrations";
  EXPECT_EQ(Registrations("beta"), 1);
  Stop();

  // Removed between runs, so the cache still lists a file that the next scan cannot find.
  fs::remove(beta);
  ASSERT_EQ(Start(), kQelOk);
  EXPECT_EQ(Registrations("beta"), 0);
  QelResult r = 0;
  Create(ClassA(2), &r);
  EXPECT_EQ(r, kQelClassNotRegistered);
  Stop();
  const std::string cache = CacheBytes();
  EXPECT_EQ(cache.find("beta.K32"), std::string::npos) << "gone from the next cache";
  EXPECT_NE(cache.find("alpha.K32"), std::string::npos);
}

// Three kinds of module are told apart: one that registers in every run, one whose Register fails,
// and one that is loaded without being asked for an object. Each is followed through a first run,
// a second pass and a next run.
TEST_F(KivoLibrary, RegisterRunsAsAskedAndLoadOptionsBindAtOnce) {
  Install("always", "C:\\KIVOS\\always.K32");
  Install("failreg", "C:\\KIVOS\\failreg.K32");
  Install("loadnow", "C:\\KIVOS\\loadnow.K32");
  ASSERT_EQ(Start(), kQelOk);
  auto log = TakeLog();
  EXPECT_EQ(Count(log, "always register"), 1);
  EXPECT_EQ(Count(log, "failreg register"), 1);
  EXPECT_EQ(Registrations("failreg"), 0) << "a failed Register keeps nothing";
  EXPECT_EQ(Registrations("always"), 1);
  // The library is kept, so this separates what is done once per run from what is done once per
  // pass. Always has had its turn, whereas failreg has not succeeded yet and is called again.
  ASSERT_EQ(Pass(), kQelOk);  // a second pass in the same run
  log = TakeLog();
  EXPECT_EQ(Count(log, "always register"), 0) << "once per run";
  EXPECT_EQ(Count(log, "failreg register"), 1) << "retried";
  Stop();
  TakeLog();

  ASSERT_EQ(Start(), kQelOk);
  log = TakeLog();
  EXPECT_EQ(Count(log, "always loaded"), 1);
  EXPECT_EQ(Count(log, "always register"), 1) << "again in the next run";
  EXPECT_EQ(Registrations("always"), 1) << "its old registrations replaced, not doubled";
  EXPECT_EQ(Count(log, "failreg register"), 1);
  EXPECT_EQ(Count(log, "loadnow loaded"), 1) << "load option bit 0 binds at once";
  // Loading at once does not mean registering again: its registrations came from the cache.
  EXPECT_EQ(Count(log, "loadnow register"), 0);
}

// The class goes to dupv2, whose object answers version 2, and having dupv1 installed beside it is
// not reported as a duplicate. The pair same1 and same2 is.
TEST_F(KivoLibrary, ClassVersionsAndDuplicates) {
  Install("dupv2", "C:\\KIVOS\\a\\dupv2.K32");
  Install("dupv1", "C:\\KIVOS\\b\\dupv1.K32");
  ASSERT_EQ(Start(), kQelOk);
  int version = 0;
  EXPECT_EQ(Create(ClassA(100), nullptr, &version), "dupv2");
  EXPECT_EQ(version, 2);
  EXPECT_EQ(QelLibraryDuplicates(lib_), kQelOk);
  Stop();
  Install("same1", "C:\\KIVOS\\same1.K32");
  Install("same2", "C:\\KIVOS\\same2.K32");
  ASSERT_EQ(Start(), kQelOk);
  EXPECT_EQ(QelLibraryDuplicates(lib_), kQelDuplicateModules);
  // Which of the two modules answers is left open; the class only has to remain usable despite the
  // duplicate.
  EXPECT_FALSE(Create(ClassA(200)).empty());
  // Removing the file and making another pass does not clear the report, because the library
  // remembers it for its lifetime. Only the new library started below answers kQelOk.
  fs::remove(inst_.Host("C:\\KIVOS\\same2.K32"));
  ASSERT_EQ(Pass(), kQelOk);
  EXPECT_EQ(QelLibraryDuplicates(lib_), kQelDuplicateModules) << "the file was seen earlier in this run";
  Stop();
  ASSERT_EQ(Start(), kQelOk);
  EXPECT_EQ(QelLibraryDuplicates(lib_), kQelOk) << "cleared by a build without them";
}

// Covers a constructor that fails, a module that lacks an export, and a module reached through a
// shortcut from outside the module folders.
TEST_F(KivoLibrary, FailuresOfModulesAndOfTheirFiles) {
  Install("failctor", "C:\\KIVOS\\failctor.K32");
  Install("noexport", "C:\\KIVOS\\noexport.K32");
  Install("alpha", "C:\\OUTSIDE\\alpha.K32");
  WriteLinkFile("C:\\KIVOS\\alpha.lnk", "C:\\OUTSIDE\\", "alpha.K32");
  ASSERT_EQ(Start(), kQelOk);
  TakeLog();
  // Create hands back the result in r along with the empty name, so the test can tell a failed
  // constructor from an unknown class.
  QelResult r = 0;
  EXPECT_EQ(Create(ClassA(7), &r), "");
  EXPECT_EQ(r, kQelBadArgument) << "the constructor's result";
  auto log = TakeLog();
  EXPECT_EQ(Count(log, "failctor ctor"), 1);
  EXPECT_EQ(Count(log, "failctor dtor"), 1) << "the destructor runs once";
  // The module lacking an export never got into the class table.
  Create(ClassA(8), &r);
  EXPECT_EQ(r, kQelClassNotRegistered);
  // The shortcut's target is registered under its own path, but lies outside the module folders.
  ASSERT_EQ(BuildPathIndex(lib_->registry), kQelOk);
  EXPECT_NE(FindFileByPath(lib_->registry, "C:\\OUTSIDE\\alpha.K32"), nullptr);
  EXPECT_EQ(FindFileByPath(lib_->registry, "C:\\KIVOS\\alpha.lnk"), nullptr);
  FreePathIndex(lib_->registry);
  int load_failures = 0, missing_entries = 0;
  // Entries without a file, such as the host's own, are skipped. Binding the rest gives one failed
  // load, for the module outside the module folders, and one missing entry point, for noexport;
  // failctor binds, since only its constructor fails.
  for (KivoModuleEntry* e = lib_->entries; e; e = e->next) {
    if (!e->file) continue;
    const QelResult bind = BindKivoEntryPoints(e);
    load_failures += bind == kQelLoadFailed ? 1 : 0;
    missing_entries += bind == kQelMissingEntryPoint ? 1 : 0;
  }
  EXPECT_EQ(load_failures, 1);
  EXPECT_EQ(missing_entries, 1);
  // The log confirms that the refused module never ran any of its code that reports a load.
  EXPECT_EQ(Count(TakeLog(), "alpha loaded"), 0);
}

TEST_F(KivoLibrary, PassOrderComAndTheHostClass) {
  // The flags leave COM on here, yet the count below is 1 after both calls, so the refused class
  // must not have started COM.
  EXPECT_EQ(NewQelLibrary(nullptr, nullptr, &kQelGlobalInterfaceClassId, 0, &lib_), kQelClassNotRegistered);
  ASSERT_EQ(NewQelLibrary(nullptr, nullptr, &kClsidQelHostServices, kLibraryNoProgress, &lib_), kQelOk);
  EXPECT_EQ(plat::test::ComInitializeCalls(), 1);
  // Adding a folder and finishing both need an open pass, and none has been opened yet.
  EXPECT_EQ(AddKivoFolder(lib_, "C:\\KIVOS\\", 5), kQelNoObject);
  EXPECT_EQ(FinishKivoRegistration(lib_, nullptr, nullptr), kQelNoObject);
  ASSERT_EQ(BeginKivoRegistration(lib_), kQelOk);
  EXPECT_EQ(BeginKivoRegistration(lib_), kQelNoObject);
  // The refused second begin leaves the first pass open.
  EXPECT_EQ(lib_->pass_open, 1);
  // A host class without QelHandles cannot finish a pass.
  ASSERT_EQ(AddHostModule(
                lib_, [](const QelGuid*, const QelGuid*, void**) -> QelResult { return kQelClassNotRegistered; },
                [](void*, const QelGuid*, const QelGuid*, void** out) -> QelResult {
                  *out = nullptr;
                  // Every request for an object is turned down, with the out pointer cleared. This
                  // is what makes the finish below report a missing required object.
                  return kQelNoInterface;
                },
                [](const QelGuid*, uint32_t* size, QelConstructor* c, QelDestructor* d) -> QelResult {
                  *size = sizeof(QelInstance);
                  *c = nullptr;
                  *d = nullptr;
                  return kQelOk;
                },
                []() -> QelResult { return kQelOk; },
                [](void* a, ClassInfoRecord** out) -> QelResult {
                  // Slot 3 of the allocator passed in supplies the memory for the table, with room
                  // for two records, of which the first is filled in.
                  auto* t = static_cast<ClassInfoRecord*>(QelCall<void*>(a, 3, 2 * sizeof(ClassInfoRecord)));
                  t[0].class_id = kClsidQelHostServices;
                  t[0].interface_id = kIidClassFactory;
                  *out = t;
                  return kQelOk;
                }),
            kQelOk);
  EXPECT_EQ(FinishKivoRegistration(lib_, nullptr, nullptr), kQelRequiredObjectMissing);
  // The services object hands out the allocator when the host object does not answer for it.
  void* allocator = nullptr;
  EXPECT_EQ(QelQuery(lib_->services, &kIidQelAllocator, &allocator), kQelOk);
  EXPECT_EQ(allocator, lib_->allocator);
  // The query gave a reference of its own, which has to be given back before the library is freed.
  QelRelease(allocator);
  Stop();
  // One COM start is matched by one end, and with kLibraryNoCom below there is neither.
  EXPECT_EQ(plat::test::ComUninitializeCalls(), 1);
  plat::test::ResetComCounts();
  ASSERT_EQ(NewQelLibrary(nullptr, nullptr, &kClsidQelHostServices, kLibraryNoProgress | kLibraryNoCom, &lib_),
            kQelOk);
  Stop();
  EXPECT_EQ(plat::test::ComInitializeCalls(), 0);
  EXPECT_EQ(plat::test::ComUninitializeCalls(), 0);
}

TEST_F(KivoLibrary, RegisteredInstancesAndFolderWalks) {
  Install("alpha", "C:\\KIVOS\\alpha.K32");
  ASSERT_EQ(Start(nullptr), kQelOk);
  struct Found {
    QelDict* registration = nullptr;
    int count = 0;
  };
  // Counts every registration but keeps only the one for the test interface. Having no captures,
  // the lambda can serve as a plain callback, with Found passed through context.
  auto step = [](QelDict*, const char*, uint32_t, uint32_t, uint32_t, QelDict*, QelDict* reg, const QelGuid*,
                 const QelGuid* iid, void* context) -> QelResult {
    auto* f = static_cast<Found*>(context);
    ++f->count;
    if (GuidEqual(iid, &kIidTest)) f->registration = reg;
    return kQelOk;
  };
  Found found;
  ASSERT_EQ(EnumFolderRegistrations(lib_->registry, "C:\\KIVOS\\", 5, step, &found), kQelOk);
  ASSERT_NE(found.registration, nullptr);
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(GetRegisteredInstance(lib_->registry, found.registration, nullptr, &a), kQelOk);
  ASSERT_EQ(GetRegisteredInstance(lib_->registry, found.registration, nullptr, &b), kQelOk);
  EXPECT_EQ(a, b) << "one shared object per registration";
  // Each of the two calls gave a reference to the same object, so it takes two releases.
  QelRelease(a);
  QelRelease(b);
  // The file is on disk, but no pass has seen it, so the walk reports this instead of leaving it
  // out silently.
  Install("beta", "C:\\KIVOS\\beta.K32");
  Found again;
  EXPECT_EQ(EnumFolderRegistrations(lib_->registry, "C:\\KIVOS\\", 5, step, &again), kQelNotAvailable)
      << "a file that appeared after the pass";
  Stop();
  EXPECT_FALSE(fs::exists(inst_.Host(kCache))) << "no cache path, no cache";
}

TEST_F(KivoLibrary, FilesEntriesAndUnloading) {
  Install("alpha", "C:\\KIVOS\\alpha.K32");
  ASSERT_EQ(Start(nullptr), kQelOk);
  std::vector<std::string> paths;
  auto file_step = [](QelDict*, const char* path, uint32_t, uint32_t high, uint32_t kind, void* context) -> QelResult {
    // The expectations run inside the callback, once for each file. A null path is the host's own
    // entry and is not collected.
    EXPECT_EQ(kind, 0u);
    if (path) {
      // A file time counts 100 ns steps from 1601, so its upper half is nonzero from about seven
      // minutes after that start.
      EXPECT_NE(high, 0u) << "a file time";
      static_cast<std::vector<std::string>*>(context)->push_back(path);
    }
    return kQelOk;
  };
  ASSERT_EQ(EnumKivoFiles(lib_->registry, file_step, &paths), kQelOk);
  EXPECT_EQ(paths, std::vector<std::string>{"C:\\KIVOS\\alpha.K32"}) << "the host's own file has no path";
  KivoModuleEntry* alpha = nullptr;
  // Alpha is the only entry here with a file, so the loop ends with it whatever the order of the
  // list.
  for (KivoModuleEntry* e = lib_->entries; e; e = e->next) alpha = e->file ? e : alpha;
  ASSERT_NE(alpha, nullptr);
  char path[260];
  // The dictionary passed is the module's, not that of the file which holds it.
  ASSERT_EQ(GetKivoFilePath(lib_->registry, alpha->kivo, path, sizeof path), kQelBadArgument) << "not a file";
  // Unloading: locked, or with an object alive, or marked never to unload.
  void* object = nullptr;
  const QelGuid class_a = ClassA(1);
  ASSERT_EQ(QelCreateInstance(lib_, &class_a, &kIidTest, &object), kQelOk);
  EXPECT_EQ(KivoEntryCanUnloadNow(alpha), kQelNotNow) << "an object is alive";
  QelRelease(object);
  EXPECT_EQ(KivoEntryCanUnloadNow(alpha), kQelOk);
  KivoEntryLock(alpha);
  EXPECT_EQ(KivoEntryCanUnloadNow(alpha), kQelNotNow);
  KivoEntryUnlock(alpha);
  KivoEntryUnlock(alpha);  // never below 0
  EXPECT_EQ(alpha->locks, 0);
  // Set once the object is gone and the lock count is back at 0, so the option alone explains the
  // refusal.
  alpha->load_options = kLoadNeverUnload;
  EXPECT_EQ(KivoEntryCanUnloadNow(alpha), kQelNotNow);
  // A file taken out of the registry during a pass.
  ASSERT_EQ(BuildPathIndex(lib_->registry), kQelOk);
  QelDict* file = FindFileByPath(lib_->registry, "C:\\KIVOS\\alpha.K32");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(GetKivoFilePath(lib_->registry, file, path, sizeof path), kQelOk);
  EXPECT_STREQ(path, "C:\\KIVOS\\alpha.K32");
  // The path has 18 characters and needs 19 bytes with its terminator, so 10 are too few.
  EXPECT_EQ(GetKivoFilePath(lib_->registry, file, path, 10), kQelWrongSize);
  EXPECT_EQ(UnregisterFile(lib_->registry, "C:\\KIVOS\\alpha.K32"), kQelOk);
  EXPECT_EQ(alpha->kivo, nullptr) << "the entry no longer has a dictionary";
  // The first call took the file out of the index as well, so the second no longer finds it.
  EXPECT_EQ(UnregisterFile(lib_->registry, "C:\\KIVOS\\alpha.K32"), kQelNotAvailable);
  FreePathIndex(lib_->registry);
  EXPECT_EQ(UnregisterFile(lib_->registry, "C:\\KIVOS\\alpha.K32"), kQelNoObject) << "outside a pass";
}

// Files f0 to f7 are laid one level deeper each time. With a depth of 5 the scan reaches f5 in
// d0\d1\d2\d3\d4, while f6 and f7 lie too deep.
TEST_F(KivoLibrary, ScanGoesFiveLevelsBelowTheFolder) {
  std::string path = inst_.Host("C:\\KIVOS");
  for (int depth = 0; depth <= 7; ++depth) {
    std::ofstream(path + "/f" + std::to_string(depth) + ".txt") << depth;
    path += "/d" + std::to_string(depth);
    fs::create_directories(path);
  }
  std::vector<std::string> seen;
  auto step = [](const char* p, uint32_t, uint32_t, uint32_t kind, void* context) -> QelResult {
    EXPECT_EQ(kind, 0u);
    static_cast<std::vector<std::string>*>(context)->push_back(p);
    return kQelOk;
  };
  ASSERT_EQ(ScanKivoFolder("C:\\KIVOS\\", 5, step, &seen), kQelOk);
  // The scan's order is not part of the test. After sorting, the deepest path comes first because
  // d sorts before f.
  std::sort(seen.begin(), seen.end());
  const std::vector<std::string> expected = {
      "C:\\KIVOS\\d0\\d1\\d2\\d3\\d4\\f5.txt", "C:\\KIVOS\\d0\\d1\\d2\\d3\\f4.txt", "C:\\KIVOS\\d0\\d1\\d2\\f3.txt",
      "C:\\KIVOS\\d0\\d1\\f2.txt",             "C:\\KIVOS\\d0\\f1.txt",             "C:\\KIVOS\\f0.txt"};
  EXPECT_EQ(seen, expected);
  // A step's answer ends the walk.
  int calls = 0;
  // The result is not kQelOk, so the scan stops after one file and passes the value on unchanged.
  auto stop = [](const char*, uint32_t, uint32_t, uint32_t, void* context) -> QelResult {
    ++*static_cast<int*>(context);
    return 0x80040001;
  };
  EXPECT_EQ(ScanKivoFolder("C:\\KIVOS\\", 5, stop, &calls), 0x80040001u);
  EXPECT_EQ(calls, 1);
  // A folder that does not exist counts as an empty one, not as a failure.
  EXPECT_EQ(ScanKivoFolder("C:\\NOWHERE\\", 5, step, &seen), kQelOk);
}

}  // namespace
