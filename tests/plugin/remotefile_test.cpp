// Remote files: at most four streams with the rest waiting (foreground before background), the local names in
// the download folder, the answers of foreground, background and information-only requests, time-outs, and
// the refusals (relative URLs, a piece that is not trusted, a download path on a program or module).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/vinstall.h"
#include "plugin/pluginmgr_w.h"
#include "plugin/remotefile.h"
#include "plugin/segfile.h"
#include "tests/plugin/fake_mgr.h"

namespace {

using q7test::FakeMgr;

class RemoteFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin_test::SetPluginFolder("C:\\PLUG\\");
    for (const char* f : {"C:\\PLUG", "C:\\PLUG\\NP32QVW", "C:\\PLUG\\NP32QVW\\PV70"}) plat::CreateDirectoryA(f, nullptr);
    mgr_.runtime_path = "C:\\PLUG\\NP32QVW\\PV70\\";
    mgr_.trust_mode = kTrusting;
  }
  void TearDown() override { plugin_test::SetPluginFolder(""); }

  RemoteFile* Fetch(const std::string& url, bool background = false, int32_t* result = nullptr) {
    auto* f = new RemoteFile(&mgr_);
    f->SetBackground(background);
    const int32_t r = f->Fetch(url.c_str());
    if (result) *result = r;
    if (r < 0) {
      delete f;
      return nullptr;
    }
    return f;
  }
  std::vector<std::string> Requests() {
    std::vector<std::string> out;
    for (const auto& r : mgr_.requests) out.push_back(r.url);
    mgr_.requests.clear();
    return out;
  }
  std::vector<std::string> Returns() {
    std::vector<std::string> out;
    out.swap(mgr_.returns);
    return out;
  }
  // The browser's whole stream for the file.
  int32_t Serve(RemoteFile* f, const std::string& bytes, int32_t reason = 0) {
    if (f->StreamOpen(f->GetUrl(), "", static_cast<uint32_t>(bytes.size()), 0, nullptr) < 0) return -100;
    if (!bytes.empty() && f->StreamWrite(0, static_cast<int32_t>(bytes.size()), bytes.data()) < 0) return -101;
    return f->StreamClose(reason);
  }
  std::string Read(const std::string& win) {
    std::ifstream in(install_.Host(win.c_str()), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& win) { return std::filesystem::exists(install_.Host(win.c_str())); }

  plat::test::TempInstallation install_;
  FakeMgr mgr_;
};

constexpr const char* kDownloads = "C:\\PLUG\\NP32QVW\\PV70\\DOWNLOAD\\";

TEST_F(RemoteFiles, AFifthRequestWaitsAndForegroundGoesFirst) {
  std::vector<RemoteFile*> first;
  for (int i = 0; i < 4; ++i) first.push_back(Fetch("http://s/f" + std::to_string(i) + ".bin"));
  EXPECT_EQ(Requests().size(), 4u);
  int32_t r = 0;
  RemoteFile* background = Fetch("http://s/bg.bin", true, &r);
  EXPECT_EQ(r, kPlugPending);
  RemoteFile* foreground = Fetch("http://s/fg.bin", false, &r);
  EXPECT_EQ(r, kPlugPending);
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(mgr_.Preload().Contains(background));
  EXPECT_EQ(mgr_.Preload().Last(), foreground) << "a foreground request is served before a background one";
  EXPECT_EQ(RemotePercentDone(&mgr_, background->GetNetId()), 0);
  // Nothing starts while any stream is open; then one at a time, foreground first.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Serve(first[i], "x"), kPlugOk);
    mgr_.PreloadCheck();
  }
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(Serve(first[3], "x"), kPlugOk);
  mgr_.PreloadCheck();
  EXPECT_EQ(Requests(), (std::vector<std::string>{"http://s/fg.bin"}));
  EXPECT_EQ(Serve(foreground, "fg"), kPlugOk);
  mgr_.PreloadCheck();
  EXPECT_EQ(Requests(), (std::vector<std::string>{"http://s/bg.bin"}));
  // Progress of a background download, then its end.
  background->StreamOpen(background->GetUrl(), "", 200, 0, nullptr);
  background->StreamWrite(0, 50, std::string(50, 'b').data());
  EXPECT_EQ(RemotePercentDone(&mgr_, background->GetNetId()), 25);
  background->StreamClose(0);
  EXPECT_TRUE(mgr_.Downloads().Contains(background));
  EXPECT_EQ(RemotePercentDone(&mgr_, background->GetNetId()), 100);
  EXPECT_EQ(RemoteSavedError(&mgr_, background->GetNetId()), kPlugOk);
  EXPECT_EQ(RemoteSavedError(&mgr_, 9999), kPlugDownloadError);
  EXPECT_EQ(RemoteSavedError(&mgr_, foreground->GetNetId()), kPlugDownloadError) << "only background downloads";
  const std::vector<std::string> retrieved = Returns();
  ASSERT_EQ(retrieved.size(), 5u) << "four foreground files and the one that waited, none for the background";
  EXPECT_EQ(retrieved.back(), std::string("Retrieve 0 ") + kDownloads + "fg.bin");
  EXPECT_EQ(Read(std::string(kDownloads) + "fg.bin"), "fg");
  // The download lives as long as its remote file.
  delete foreground;
  EXPECT_FALSE(Exists(std::string(kDownloads) + "fg.bin"));
}

TEST_F(RemoteFiles, LocalNames) {
  struct Case {
    const char* url;
    const char* name;  // below the download folder
  };
  const Case cases[] = {
      {"http://s/dir/b?q=1", "b"},
      {"http://s/dir/x:y", "x_y"},
      {"http://s/a%01b<c>|d", "a%01b_c__d"},
      {"http://s/", "tmp00000.dat"},  // no file name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    RemoteFile* f = Fetch(c.url);
    ASSERT_TRUE(f);
    char path[600];
    ASSERT_GT(f->GetLocalPath(path, sizeof path), 0);
    EXPECT_EQ(std::string(path), std::string(kDownloads) + c.name);
    delete f;
  }
  struct Clean {
    std::string in, out;
    int32_t result;
  };
  const Clean cleans[] = {
      {"b?q", "b_q", 0},       {"x:y", "x_y", 0},  {std::string("a\x01\x1f" "b"), "a__b", 0},
      {"\"*/<>\\|", "_______", 0}, {".", ".", -1},    {"..", "..", -1},
      {"", "", -1},            {std::string(300, 'n'), std::string(261, 'n'), 0},
  };
  for (const Clean& c : cleans) {
    std::string s = c.in;
    EXPECT_EQ(CleanFileName(&s), c.result) << c.in;
    if (c.result == 0) {
      EXPECT_EQ(s, c.out) << c.in;
    }
  }
  // Two URLs of one file name: the second takes a temporary name, and neither's end touches the other's data.
  RemoteFile* a = Fetch("http://one/same.dat");
  RemoteFile* b = Fetch("http://two/same.dat");
  ASSERT_EQ(Serve(a, "from one"), kPlugOk);
  ASSERT_EQ(Serve(b, "from two"), kPlugOk);
  char pa[600], pb[600];
  a->GetLocalPath(pa, sizeof pa);
  b->GetLocalPath(pb, sizeof pb);
  EXPECT_EQ(std::string(pa), std::string(kDownloads) + "same.dat");
  EXPECT_EQ(std::string(pb).rfind(std::string(kDownloads) + "tmp", 0), 0u) << pb;
  delete b;
  EXPECT_EQ(Read(pa), "from one");
  delete a;
  // Temporary names skip files that exist.
  uint16_t counter = 7;
  std::ofstream(install_.Host("C:\\PLUG") + "/tmp00007.dat") << "x";
  char temp[40];
  EXPECT_EQ(make_temp_file_name("C:\\PLUG\\", &counter, temp, sizeof temp), 0);
  EXPECT_STREQ(temp, "C:\\PLUG\\tmp00008.dat");
  EXPECT_EQ(make_temp_file_name("C:\\PLUG\\", &counter, temp, 20), -1) << "the buffer must hold 13 more";
}

TEST_F(RemoteFiles, RefusalsFailuresAndTimeOuts) {
  int32_t r = 0;
  EXPECT_EQ(Fetch("dir/file.bin", false, &r), nullptr);
  EXPECT_EQ(r, kPlugFailed) << "only absolute URLs";
  // A path the runtime chose on a program or inside a module folder is refused.
  for (const char* path : {"C:\\PLUG\\NP32QVW\\PV70\\RUNQ7W32.EXE", "C:\\PLUG\\NP32QVW\\PV70\\KIVOS\\A\\m.k32",
                           "C:\\PLUG\\NP32QVW\\runq3w32.exe"}) {
    RemoteFile f(&mgr_);
    f.SetBackground(true);
    f.SetLocalName(path);
    EXPECT_EQ(f.Fetch("http://s/m.k32"), kPlugSecurity) << path;
  }
  RemoteFile chosen(&mgr_);
  chosen.SetLocalName("C:\\PLUG\\mine.bin");
  EXPECT_EQ(chosen.Fetch("http://s/m.k32"), kPlugPending);
  ASSERT_EQ(Serve(&chosen, "own"), kPlugOk);
  EXPECT_EQ(Read("C:\\PLUG\\mine.bin"), "own");
  Requests();
  Returns();

  // A foreground request cut short by the network answers a failure, not a partial copy.
  RemoteFile* cut = Fetch("http://s/cut.bin");
  cut->StreamOpen(cut->GetUrl(), "", 10, 0, nullptr);
  cut->StreamWrite(0, 3, "abc");
  cut->StreamClose(kStreamNetworkError);  // deletes itself
  EXPECT_EQ(Returns(), (std::vector<std::string>{"Retrieve -1 "}));
  EXPECT_FALSE(Exists(std::string(kDownloads) + "cut.bin"));

  // A background download that stalls for 30 s fails with -6, asked for by its id.
  RemoteFile* bg = Fetch("http://s/slow.bin", true);
  const int32_t id = bg->GetNetId();
  bg->StreamOpen(bg->GetUrl(), "", 100, 0, nullptr);
  mgr_.now += 29;
  EXPECT_EQ(bg->StreamTimer(), kPlugOk);
  mgr_.now += 1;
  EXPECT_EQ(bg->StreamTimer(), kPlugTimeout);
  EXPECT_TRUE(mgr_.Errors().Contains(bg));
  EXPECT_EQ(RemoteSavedError(&mgr_, id), kPlugTimeout);
  EXPECT_FALSE(Exists(std::string(kDownloads) + "slow.bin"));
  // A background download the network cut short is kept with error -1.
  RemoteFile* partial = Fetch("http://s/partial.bin", true);
  partial->StreamOpen(partial->GetUrl(), "", 10, 0, nullptr);
  partial->StreamClose(kStreamNetworkError);
  EXPECT_EQ(RemoteSavedError(&mgr_, partial->GetNetId()), kPlugFailed);
  // Bytes out of order fail the stream.
  RemoteFile* gap = Fetch("http://s/gap.bin", true);
  gap->StreamOpen(gap->GetUrl(), "", 10, 0, nullptr);
  EXPECT_EQ(gap->StreamWrite(4, 2, "zz"), kPlugFailed);
  EXPECT_EQ(RemoteSavedError(&mgr_, gap->GetNetId()), kPlugFailed);

  // Not trusted: box 13 with the URL's file name, -13.
  mgr_.trust_mode = kNonTrusting;
  EXPECT_EQ(Fetch("http://s/dir/secret.bin", false, &r), nullptr);
  EXPECT_EQ(r, kPlugSecurity);
  ASSERT_EQ(mgr_.boxes.size(), 1u);
  EXPECT_EQ(mgr_.boxes[0].code, 13);
  EXPECT_EQ(mgr_.boxes[0].detail, "secret.bin");
}

TEST_F(RemoteFiles, InformationOnlyEndsAtItsFirstData) {
  auto* f = new RemoteFile(&mgr_);
  f->SetInfoOnly(true);
  f->SetTimeout(0);  // keeps 30 s
  ASSERT_EQ(f->Fetch("http://s/info.bin"), kPlugPending);
  EXPECT_EQ(f->StreamOpen(f->GetUrl(), "", 1234, 777, nullptr), kPlugOk);
  EXPECT_EQ(Returns(), (std::vector<std::string>{"FileInfo 0 1 1234 777"}));
  EXPECT_TRUE(f->TakeAbortAtFirstData());
  EXPECT_FALSE(f->TakeAbortAtFirstData());
  EXPECT_EQ(f->StreamWrite(0, 3, "abc"), kPlugOk) << "its data is ignored";
  f->StreamClose(1);  // deletes itself
  EXPECT_EQ(mgr_.Streams().count() + mgr_.Default().count(), 0);
  EXPECT_FALSE(Exists(kDownloads) && !std::filesystem::is_empty(install_.Host(kDownloads)));
  // One whose request times out answers zeros with -6.
  auto* slow = new RemoteFile(&mgr_);
  slow->SetInfoOnly(true);
  slow->SetTimeout(5);
  ASSERT_EQ(slow->Fetch("http://s/slow.bin"), kPlugPending);
  mgr_.now += 5;
  EXPECT_EQ(slow->StreamTimer(), kPlugTimeout);  // deletes itself
  EXPECT_EQ(Returns(), (std::vector<std::string>{"FileInfo -6 0 0 0"}));
}

}  // namespace
