// Content files of a map file and their folders: the names a downloaded map may give (confined below the
// runtime folder, away from programs and modules), the PUT folders made at the first data and removed when
// empty, the download with its LENGTH check, RECYCLE, refusal when not trusted, the 300 s time-out and the
// detached copy of a file that could not be deleted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/vinstall.h"
#include "plugin/dirlist.h"
#include "plugin/extfile.h"
#include "plugin/mapfile.h"
#include "plugin/pluginmgr_w.h"
#include "tests/plugin/mapfile_rig.h"

namespace {

using q7test::MapRig;

TEST(FolderNames, NormalisedAndConfined) {
  struct Case {
    const char* name;
    const char* normal;  // NormalizeFolderPath alone
    const char* confined;  // ConfineRelativePath, null: refused
  };
  const Case cases[] = {
      {"a\\b", "a\\b", "a\\b"},
      {"a/b", "a/b", "a\\b"},
      {".\\a\\\\b\\", "a\\b", "a\\b"},
      {"\\a", "a", nullptr},
      {"a\\.\\b\\..\\c", "a\\c", "a\\c"},
      {"..\\x", "..\\x", nullptr},
      {"a\\..\\..\\x", "..\\x", nullptr},
      {"a\\..\\x", "x", "x"},
      {"C:\\x", "C:\\x", nullptr},
      {"c:x", "c:x", nullptr},
      {"x:y", "x:y", nullptr},
      {"ab:c", "ab:c", "ab\\c"},
      {"CON", "CON", nullptr},
      {"sub\\nul.txt", "sub\\nul.txt", nullptr},
      {"lpt1", "lpt1", nullptr},
      {"COM10", "COM10", "COM10"},
      {"console", "console", "console"},
      {"b?q*\x01", "b?q*\x01", "b_q__"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string s = c.name;
    NormalizeFolderPath(&s);
    EXPECT_EQ(s, c.normal);
    std::string out = "unchanged";
    const int32_t r = ConfineRelativePath(c.name, true, &out);
    if (c.confined) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(out, c.confined);
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(out, "unchanged");
    }
  }
  std::string out;
  EXPECT_EQ(ConfineRelativePath("", false, &out), -1) << "a local name must name something";
  EXPECT_EQ(ConfineRelativePath(std::string(300, 'a').c_str(), true, &out), -1);
  EXPECT_EQ(ConfineRelativePath(nullptr, true, &out), -1);
}

// A plug-in folder C:\PLUG\ with the runtime folder of map version 0.8 on the fake manager.
class ContentFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin_test::SetPluginFolder("C:\\PLUG\\");
    for (const char* f : {"C:\\PLUG", "C:\\PLUG\\NP32QVW", "C:\\PLUG\\NP32QVW\\PV70"}) plat::CreateDirectoryA(f, nullptr);
    rig_.mgr.runtime_path = "C:\\PLUG\\NP32QVW\\PV70\\";
    rig_.mgr.trust_mode = kTrusting;
  }
  void TearDown() override { plugin_test::SetPluginFolder(""); }

  std::string Host(const std::string& win) { return install_.Host(win.c_str()); }
  bool Exists(const std::string& win) { return std::filesystem::exists(Host(win)); }
  std::string Read(const std::string& win) {
    std::ifstream in(Host(win), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The content file waiting for its stream.
  ExtFile* Requested(const std::string& url) {
    NetFile* f = rig_.mgr.Streams().FindByUrl(url.c_str(), 1);
    return f && f->IsExtFile() ? static_cast<ExtFile*>(f) : nullptr;
  }
  // The browser's stream for a content file: open, the bytes, close. The close's result.
  int32_t Serve(ExtFile* ext, const std::string& bytes, int32_t reason = kStreamDone) {
    if (ext->StreamOpen(ext->GetUrl(), "application/octet-stream", static_cast<uint32_t>(bytes.size()), 0,
                        nullptr) < 0)
      return -100;
    if (!bytes.empty() && ext->StreamWrite(0, static_cast<int32_t>(bytes.size()), bytes.data()) < 0) return -101;
    return ext->StreamClose(reason);
  }

  plat::test::TempInstallation install_;
  MapRig rig_;
};

TEST_F(ContentFiles, APutFolderIsMadeAtTheFirstDataAndRemovedWhenEmpty) {
  MapFile* map = rig_.Load("VER 0 8\nSEG WIN a.qas 0 1\nPUT a/b\nBIN WIN c.dat c.dat\nPUT A\\B\nBIN WIN d.dat d.dat\n");
  ASSERT_NE(map, nullptr);
  ExtFile* c = Requested("http://h/p/c.dat");
  ExtFile* d = Requested("http://h/p/d.dat");
  ASSERT_TRUE(c && d);
  EXPECT_EQ(c->folder_id(), d->folder_id()) << "folder names differing in case share one id";
  EXPECT_FALSE(Exists("C:\\PLUG\\NP32QVW\\PV70\\a")) << "nothing is made before data comes";
  EXPECT_EQ(map->Open(q7test::kMapUrl), kPlugPending) << "the open waits for the content files";
  EXPECT_EQ(Serve(c, "content c"), kPlugOk);
  EXPECT_EQ(Read("C:\\PLUG\\NP32QVW\\PV70\\a\\b\\c.dat"), "content c");
  EXPECT_EQ(c->state(), kExtDone);
  EXPECT_EQ(Serve(d, "dd"), kPlugOk);
  char path[600];
  ASSERT_GT(c->GetLocalPath(path, sizeof path), 0);
  EXPECT_STREQ(path, "C:\\PLUG\\NP32QVW\\PV70\\a\\b\\c.dat");
  // The map goes on at its next tick: the open is answered, and a search finds the local copy at once.
  map->StreamTimer();
  EXPECT_EQ(rig_.answers.Take(), (std::vector<std::string>{"Open 0 " + std::to_string(map->GetNetId())}));
  EXPECT_EQ(map->SearchContent("C.DAT", false), kPlugOk);
  EXPECT_EQ(rig_.answers.Take(), (std::vector<std::string>{"SearchContent 0 " + std::string(path)}));
  // The map's end deletes its content files; the manager's end removes the empty folders.
  delete map;
  EXPECT_FALSE(Exists("C:\\PLUG\\NP32QVW\\PV70\\a\\b\\c.dat"));
  EXPECT_TRUE(Exists("C:\\PLUG\\NP32QVW\\PV70\\a\\b"));
  rig_.mgr.Folders().RemoveAll();
  EXPECT_FALSE(Exists("C:\\PLUG\\NP32QVW\\PV70\\a"));
  EXPECT_TRUE(Exists("C:\\PLUG\\NP32QVW\\PV70"));
}

TEST_F(ContentFiles, FolderListRemovesOnlyEmptyLevels) {
  DirList& dirs = rig_.mgr.Folders();
  const int32_t ab = dirs.Add("x\\y"), x = dirs.Add("x");
  ASSERT_GT(ab, 0);
  ASSERT_GT(x, 0);
  EXPECT_NE(ab, x);
  char path[600];
  ASSERT_GT(dirs.MakePath(ab, path, sizeof path), 0);
  EXPECT_STREQ(path, "C:\\PLUG\\NP32QVW\\PV70\\x\\y\\");
  std::ofstream(Host("C:\\PLUG\\NP32QVW\\PV70\\x\\kept.txt")) << "k";
  dirs.Remove(ab);
  EXPECT_FALSE(Exists("C:\\PLUG\\NP32QVW\\PV70\\x\\y"));
  EXPECT_TRUE(Exists("C:\\PLUG\\NP32QVW\\PV70\\x\\kept.txt")) << "a level holding a file stays";
  EXPECT_EQ(dirs.GetPath(ab, path, sizeof path), -1) << "the freed slot";
  EXPECT_EQ(dirs.GetPath(0, path, sizeof path), -1);
  EXPECT_EQ(dirs.GetPath(101, path, sizeof path), -1);
  EXPECT_EQ(dirs.GetPath(x, path, 10), -1) << "too long for the buffer";
  // An empty name is the runtime folder itself; the list holds 100 names.
  const int32_t root = dirs.Add("");
  ASSERT_GT(dirs.GetPath(root, path, sizeof path), 0);
  EXPECT_STREQ(path, "C:\\PLUG\\NP32QVW\\PV70\\");
  for (int i = 0; i < 98; ++i) ASSERT_GT(dirs.Add(("n" + std::to_string(i)).c_str()), 0);
  EXPECT_EQ(dirs.Add("one too many"), -1);
  EXPECT_EQ(dirs.Add("N5"), dirs.Add("n5")) << "a known name still has its id";
  EXPECT_EQ(RemoveEmptyFolder(std::string(296, 'a').c_str()), -1);
}

TEST_F(ContentFiles, NamesThatLeaveTheRuntimeFolderOrReplaceCodeFailTheLine) {
  struct Case {
    const char* what;
    const char* runtime;
    const char* lines;
  };
  const Case cases[] = {
      {"a local name climbing out", "PV70", "BIN WIN c.dat ..\\x"},
      {"a drive path", "PV70", "BIN WIN c.dat C:\\x"},
      {"a rooted path", "PV70", "BIN WIN c.dat \\x"},
      {"a device", "PV70", "BIN WIN c.dat CON"},
      {"a folder climbing out", "PV70", "PUT a\\..\\..\\x\nBIN WIN c.dat c.dat"},
      {"a drive folder", "PV70", "PUT C:\\x\nBIN WIN c.dat c.dat"},
      {"the runtime program", "PV70", "BIN WIN c.dat RUNQ7W32.EXE"},
      {"the runtime program, other case and a dot", "PV70", "BIN WIN c.dat runq7w32.exe."},
      {"a module", "PV70", "BIN WIN c.dat KIVOS\\m.K32"},
      {"a module deeper, by PUT", "PV70", "PUT kivos/sub\nBIN WIN c.dat m.K32"},
      {"another version's program", "", "PUT PV60\nBIN WIN c.dat RUNQ6W32.EXE"},
      {"another version's modules", "", "BIN WIN c.dat PV40\\Kivos\\x.k32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapRig rig;
    rig.mgr.trust_mode = kTrusting;
    rig.mgr.runtime_path = std::string("C:\\PLUG\\NP32QVW\\") + c.runtime + (*c.runtime ? "\\" : "");
    EXPECT_EQ(rig.Load(std::string("VER 0 8\nSEG WIN a.qas 0 1\n") + c.lines + "\n"), nullptr);
    EXPECT_TRUE(rig.mgr.requests.empty());
  }
  // Names that only look alike are kept.
  MapRig rig;
  rig.mgr.runtime_path = "C:\\PLUG\\NP32QVW\\PV70\\";
  EXPECT_NE(rig.Load("VER 0 8\nSEG WIN a.qas 0 1\nBIN WIN c.dat RUNQ7W32.EXE.txt\nBIN WIN d.dat KIVOSX\\m.k32\n"),
            nullptr);
}

TEST_F(ContentFiles, ADownloadShorterThanItsLengthIsDeleted) {
  MapFile* map = rig_.Load("VER 0 8\nSEG WIN a.qas 0 1\nBIN WIN c.dat c.dat LENGTH=10\nBIN WIN e.dat e.dat LENGTH=3\n");
  ASSERT_NE(map, nullptr);
  rig_.mgr.boxes.clear();
  EXPECT_EQ(Serve(Requested("http://h/p/c.dat"), "123456789"), kPlugWrongLength);
  ASSERT_EQ(rig_.mgr.boxes.size(), 1u);
  EXPECT_EQ(rig_.mgr.boxes[0].code, 14);
  EXPECT_EQ(rig_.mgr.boxes[0].caption, 3);
  EXPECT_EQ(rig_.mgr.boxes[0].header, 6);
  EXPECT_EQ(rig_.mgr.boxes[0].detail, "http://h/p/c.dat");
  EXPECT_FALSE(Exists("C:\\PLUG\\NP32QVW\\PV70\\c.dat"));
  // Failed, the file answers a search with the failure.
  EXPECT_EQ(map->SearchContent("c.dat", false), kPlugFailed);
  // One of exactly its length is kept; one the network cut short is not.
  EXPECT_EQ(Serve(Requested("http://h/p/e.dat"), "abc"), kPlugOk);
  EXPECT_EQ(Read("C:\\PLUG\\NP32QVW\\PV70\\e.dat"), "abc");
  MapRig cut;
  cut.mgr.runtime_path = rig_.mgr.runtime_path;
  cut.mgr.trust_mode = kTrusting;
  ASSERT_NE(cut.Load("VER 0 8\nSEG WIN a.qas 0 1\nBIN WIN f.dat f.dat\n"), nullptr);
  NetFile* f = cut.mgr.Streams().FindByUrl("http://h/p/f.dat", 1);
  ASSERT_TRUE(f);
  auto* ext = static_cast<ExtFile*>(f);
  ext->StreamOpen(ext->GetUrl(), "", 0, 0, nullptr);
  ext->StreamWrite(0, 2, "ab");
  EXPECT_EQ(ext->StreamClose(kStreamNetworkError), kPlugFailed);
  EXPECT_FALSE(Exists("C:\\PLUG\\NP32QVW\\PV70\\f.dat"));
  // Bytes that do not follow the ones written fail the stream.
  MapRig gap;
  gap.mgr.runtime_path = rig_.mgr.runtime_path;
  gap.mgr.trust_mode = kTrusting;
  ASSERT_NE(gap.Load("VER 0 8\nSEG WIN a.qas 0 1\nBIN WIN g.dat g.dat\n"), nullptr);
  ext = static_cast<ExtFile*>(gap.mgr.Streams().FindByUrl("http://h/p/g.dat", 1));
  ASSERT_TRUE(ext);
  ext->StreamOpen(ext->GetUrl(), "", 0, 0, nullptr);
  EXPECT_EQ(ext->StreamWrite(5, 2, "ab"), kPlugFailed);
  EXPECT_TRUE(gap.mgr.Default().Contains(ext));
}

TEST_F(ContentFiles, RecycleRefusalAndTimeOut) {
  // RECYCLE with a local copy: fetched already, nothing asked, and the copy is kept at the end.
  std::ofstream(Host("C:\\PLUG\\NP32QVW\\PV70") + "/old.dat") << "old";
  MapFile* map = rig_.Load("VER 0 8\nSEG WIN a.qas 0 1\nBIN WIN old.dat old.dat RECYCLE,ONDEMAND\n"
                           "BIN WIN slow.dat slow.dat ONDEMAND\n");
  ASSERT_NE(map, nullptr);
  rig_.Requests();
  EXPECT_EQ(map->SearchContent("old.dat", false), kPlugOk);
  EXPECT_TRUE(rig_.Requests().empty());
  rig_.answers.Take();
  // 300 seconds without data, not 30.
  EXPECT_EQ(map->SearchContent("slow.dat", false), kPlugPending);
  ExtFile* slow = Requested("http://h/p/slow.dat");
  ASSERT_TRUE(slow);
  rig_.mgr.now += 299;
  EXPECT_EQ(slow->StreamTimer(), kPlugOk);
  rig_.mgr.now += 1;
  EXPECT_EQ(slow->StreamTimer(), kPlugTimeout);
  EXPECT_TRUE(rig_.mgr.Default().Contains(slow));
  EXPECT_EQ(slow->state(), kExtFailed);
  map->StreamTimer();
  EXPECT_EQ(rig_.answers.Take(), (std::vector<std::string>{"SearchContent -1"}));
  delete map;
  EXPECT_EQ(Read("C:\\PLUG\\NP32QVW\\PV70\\old.dat"), "old");

  // Not trusted: every fetch shows box 13 and is refused.
  MapRig untrusted;
  untrusted.mgr.runtime_path = rig_.mgr.runtime_path;
  MapFile* m = untrusted.Load("VER 0 8\nSEG WIN a.qas 0 1\nBIN WIN c.dat Local.dat ONDEMAND\n");
  ASSERT_NE(m, nullptr);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(m->SearchContent("local.dat", false), kPlugSecurity);
  ASSERT_EQ(untrusted.mgr.boxes.size(), 2u);
  EXPECT_EQ(untrusted.mgr.boxes[0].code, 13);
  EXPECT_EQ(untrusted.mgr.boxes[0].header, 6);
  EXPECT_EQ(untrusted.mgr.boxes[0].detail, "Local.dat");
  EXPECT_TRUE(untrusted.Requests().empty());
}

TEST_F(ContentFiles, AFileThatCannotBeDeletedLeavesADetachedCopy) {
  MapFile* map = rig_.Load("VER 0 8\nSEG WIN a.qas 0 1\nBIN WIN c.dat c.dat ONDEMAND,TYPE='TEXT'\n");
  ASSERT_NE(map, nullptr);
  // Something else took the file's place: a folder with an entry cannot be deleted as a file.
  std::filesystem::create_directories(Host("C:\\PLUG\\NP32QVW\\PV70") + "/c.dat/in");
  delete map;
  ExtFile* copy = nullptr;
  for (NetFile* f = rig_.mgr.Default().Last(); f; f = rig_.mgr.Default().Previous(f))
    if (f->IsExtFile()) copy = static_cast<ExtFile*>(f);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->map(), nullptr);
  EXPECT_STREQ(copy->GetUrl(), "http://h/p/c.dat");
  EXPECT_EQ(copy->local_name(), "c.dat");
  EXPECT_EQ(copy->type(), 0x54455854u);
  // The copy's own end tries once more and leaves no further copy.
  delete copy;
  for (NetFile* f = rig_.mgr.Default().Last(); f; f = rig_.mgr.Default().Previous(f)) EXPECT_FALSE(f->IsExtFile());
}

}  // namespace
