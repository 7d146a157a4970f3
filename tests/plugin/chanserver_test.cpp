// The plug-in's side of the channel against the stand-in runtime (tools/fakeruntime) on the runtime's own
// channel client: the manager in this process launches it from a test plug-in folder, and the test pumps
// both processes' messages until the runtime's log shows the step it waits for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/inetitc.h"
#include "platform/fs.h"
#include "platform/ipc.h"
#include "platform/message.h"
#include "platform/process.h"
#include "platform/vinstall.h"
#include "platform/window.h"
#include "plugin/chanblock.h"
#include "plugin/chanserver.h"
#include "plugin/npglue.h"
#include "plugin/pluginmgr_w.h"
#include "plugin/plugutil_w.h"
#include "plugin/remotefile.h"
#include "plugin/segfile.h"

namespace {

std::vector<std::string> g_requests;

NPError GetUrl(NPP, const char* url, const char* target) {
  g_requests.push_back(std::string("get ") + url + (target ? std::string(" ") + target : ""));
  return 0;
}
NPError GetUrlNotify(NPP i, const char* url, const char* target, void*) { return GetUrl(i, url, target); }
NPError PostUrl(NPP, const char* url, const char*, uint32_t len, const char* buf, NPBool file) {
  g_requests.push_back(std::string("post ") + url + " " + std::string(buf, len) + (file ? " file" : ""));
  return 0;
}
NPError PostUrlNotify(NPP i, const char* url, const char* t, uint32_t len, const char* buf, NPBool file, void*) {
  return PostUrl(i, url, t, len, buf, file);
}
NPError Destroy(NPP, NPStream*, NPReason) { return 0; }
const char* Agent(NPP) { return "ChannelTestBrowser/2.0"; }
void* Alloc(uint32_t n) { return std::malloc(n); }
void Free(void* p) { std::free(p); }

class TestMgr : public PluginMgr {
 public:
  int DisplayError(int32_t code, int32_t caption, int32_t header, const char* detail) override {
    boxes.push_back(std::to_string(code) + "/" + std::to_string(caption) + "/" + std::to_string(header) + " " +
                    (detail ? detail : ""));
    return 1;
  }
  std::vector<std::string> boxes;
};

// A stand-in for the map file until the first stream is read: it only makes the map URL known.
class PlaceholderMap : public NetFile {
 public:
  PlaceholderMap(PluginMgrBase* m, const char* url) : NetFile(m), url_(url) {}
  int32_t StreamOpen(const char*, const char*, uint32_t, uint32_t, NPStream*) override { return 0; }
  int32_t StreamClose(int32_t) override { return 0; }
  int32_t StreamWrite(int32_t, int32_t, const void*) override { return 0; }
  int32_t StreamTimer() override { return 0; }
  int32_t GetNetId() const override { return 1000; }
  const char* GetUrl() const override { return url_.c_str(); }
  int HasStream() const override { return 0; }

 private:
  std::string url_;
};

constexpr const char* kMapUrl = "http://www.example.org/piece/m.qam";

class ChannelServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_requests.clear();
    table_.size = sizeof table_;
    table_.version = 0x000B;
    table_.geturl = GetUrl;
    table_.posturl = PostUrl;
    table_.destroystream = Destroy;
    table_.uagent = Agent;
    table_.memalloc = Alloc;
    table_.memfree = Free;
    table_.geturlnotify = GetUrlNotify;
    table_.posturlnotify = PostUrlNotify;
    NPPluginFuncs funcs{};
    ASSERT_EQ(NP_GetEntryPointsEntry(&funcs), NPERR_NO_ERROR);
    ASSERT_EQ(NP_InitializeEntry(&table_), NPERR_NO_ERROR);
    plugin_test::SetPluginFolder("C:\\PLUG\\");
    for (const char* f : {"C:\\PLUG", "C:\\PLUG\\NP32QVW", "C:\\PLUG\\NP32QVW\\PV70"}) plat::CreateDirectoryA(f, nullptr);
    folder_ = install_.Host("C:\\PLUG\\NP32QVW\\PV70");
    runtime_ = folder_ + "/RUNQ7W32.EXE";
    std::filesystem::copy_file(Q7_FAKERUNTIME_PATH, runtime_);
    script_ = install_.base() + "/script.txt";
    log_ = install_.base() + "/runtime.log";
    setenv("Q7_FAKERUNTIME_SCRIPT", script_.c_str(), 1);
    setenv("Q7_FAKERUNTIME_LOG", log_.c_str(), 1);
    plat::WNDCLASSA wc{};
    wc.lpfnWndProc = plat::DefWindowProcA;
    wc.lpszClassName = "ChannelTestBrowser";
    plat::RegisterClassA(&wc);
    browser_ = plat::CreateWindowExA(0, "ChannelTestBrowser", "", plat::WS_OVERLAPPEDWINDOW, 0, 0, 700, 500, 0, 0, 0,
                                     nullptr);
    instance_.pdata = &data_;
  }
  void TearDown() override {
    unsetenv("Q7_FAKERUNTIME_SCRIPT");
    unsetenv("Q7_FAKERUNTIME_LOG");
    plat::DestroyWindow(browser_);
    NP_ShutdownEntry();
    plugin_test::SetPluginFolder("");
  }

  // A manager with its plug-in window and the map URL known, ready to launch.
  void Start(TestMgr& m, const std::string& script, bool known_map = true) {
    std::ofstream(script_) << script;
    std::string n[] = {"SRC", "WIDTH", "HEIGHT", "WINDOW"}, v[] = {"m.qam", "640", "480", "ONTOP"};
    char* names[4];
    char* values[4];
    for (int k = 0; k < 4; ++k) {
      names[k] = n[k].data();
      values[k] = v[k].data();
    }
    data_ = PluginInstanceData{&m, &instance_};
    ASSERT_EQ(m.Init(&instance_, 4, names, values), 0);
    plat::RECT r{0, 0, 640, 480};
    ASSERT_EQ(m.WindowInfo(browser_, r, r), 0);
    if (!known_map) return;
    NPStream stream{};
    int32_t data = 0;
    SetMapFileFactory([](PluginMgr* mgr, const char* url) -> NetFile* { return new PlaceholderMap(mgr, url); });
    m.StreamOpen(&data, kMapUrl, kMapMimeType, 0, 0, &stream);
    SetMapFileFactory(nullptr);
  }

  // Starts the manager's runtime on a fresh log.
  void Launch(TestMgr& m) {
    unlink(log_.c_str());
    ASSERT_EQ(m.LaunchOnce(0, 8), 0);
    ASSERT_GT(m.runtime_pid(), 0);
  }
  std::string Log() const {
    std::ifstream f(log_);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Pumps this process's frames and messages until the runtime's log holds text (or 30 s went by).
  bool PumpUntil(const std::string& text) {
    return PumpWhile([&] { return Log().find(text) == std::string::npos; });
  }
  bool PumpWhile(const std::function<bool()>& busy) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (busy()) {
      if (std::chrono::steady_clock::now() > until) return false;
      plat::ipc::Pump(5);
      plat::MSG msg;
      while (plat::PeekMessageA(&msg, 0, 0, 0, plat::PM_REMOVE)) plat::DispatchMessageA(&msg);
    }
    return true;
  }
  // Lets a runtime waiting in "step" go on.
  void Step(TestMgr& m) {
    ASSERT_NE(m.channel(), nullptr);
    plat::PostMessageA(m.channel()->channel_window(), plat::RegisterWindowMessageA("q7FakeRuntimeStep"), 0, 0);
  }
  // Delivers a whole stream for a URL the plug-in asked for.
  void Deliver(TestMgr& m, const std::string& url, const std::string& body) {
    NPStream stream{};
    int32_t data = 0;
    ASSERT_EQ(m.StreamOpen(&data, url.c_str(), "application/octet-stream", static_cast<uint32_t>(body.size()), 0,
                           &stream),
              0);
    // As a browser does: pieces of at most 64 KB, each with its offset in the stream.
    for (size_t at = 0; at < body.size(); at += 65536) {
      const size_t n = body.size() - at < 65536 ? body.size() - at : 65536;
      m.StreamWrite(&data, static_cast<int32_t>(at), static_cast<int32_t>(n), body.data() + at);
    }
    m.StreamClose(&data, 0);
  }
  // The manager reads a map file as the page's first stream; reading it to its end launches the runtime.
  void OpenMap(TestMgr& m, const std::string& script, const std::string& map_text) {
    Start(m, script, false);
    unlink(log_.c_str());
    Deliver(m, kMapUrl, map_text);
    ASSERT_GT(m.runtime_pid(), 0) << "the map did not launch the runtime";
  }
  // Serves every segment the plug-in asks for from the piece (segment names "sN.qas", N from 0, each
  // segment bytes long), until the runtime's log holds text.
  bool ServeUntil(TestMgr& m, const std::string& piece, int32_t segment, const std::string& text) {
    size_t served = 0;
    return PumpWhile([&] {
      for (; served < g_requests.size(); ++served) {
        const std::string& r = g_requests[served];
        size_t at = r.find("/piece/s");
        if (r.rfind("get ", 0) != 0 || at == std::string::npos) continue;
        int k = std::atoi(r.c_str() + at + 8);
        Deliver(m, r.substr(4), piece.substr(static_cast<size_t>(k) * static_cast<size_t>(segment),
                                             static_cast<size_t>(segment)));
      }
      return Log().find(text) == std::string::npos;
    });
  }
  bool Requested(const std::string& line) const {
    for (const std::string& r : g_requests)
      if (r == line) return true;
    return false;
  }

  plat::test::TempInstallation install_;
  NPBrowserFuncs table_{};
  NPP_t instance_{};
  PluginInstanceData data_{};
  plat::HWND browser_ = 0;
  std::string folder_, runtime_, script_, log_;
};

TEST(ChannelBlock, OffsetsAndStringsStayInsideTheDataArea) {
  std::vector<uint8_t> bytes(kItcBlockSize, 0);
  chanblock::BlockView b(bytes.data());
  // An unterminated string at the end of the area ends with the area.
  std::memset(b.Data() + kItcDataSize - 3, 'z', 3);
  std::memcpy(b.Data() + 10, "name", 5);
  struct TextCase {
    uint32_t offset;
    bool inside;
    const char* text;
  } texts[] = {{10, true, "name"}, {kItcDataSize - 3, true, "zzz"}, {kItcDataSize - 1, true, "z"},
               {kItcDataSize, false, ""}, {0xFFFFFFFFu, false, ""}};
  for (const TextCase& c : texts) {
    SCOPED_TRACE(c.offset);
    std::string s = "old";
    EXPECT_EQ(b.Text(c.offset, &s), c.inside);
    EXPECT_EQ(s, c.text);
  }
  EXPECT_EQ(b.PutText(kItcDataSize - 4, "abcdef"), 3);  // cut at the area's end, still terminated
  EXPECT_EQ(std::string(b.Data() + kItcDataSize - 4), "abc");
  EXPECT_EQ(b.PutText(0, "abcdef", 3), 2);
  EXPECT_EQ(std::string(b.Data()), "ab");
  EXPECT_EQ(b.PutText(kItcDataSize, "x"), -1);
  EXPECT_EQ(b.PutText(0, "x", 0), -1);

  struct ArgCase {
    uint32_t op, a1, a2, a3;
    int32_t result;
  } args[] = {
      {3, 1, 0, kItcDataSize, 0},              {3, 1, 1, kItcDataSize, -2},
      {3, 1, 0xFFFFFFF0u, 0x20, -2},           {3, 1, kItcDataSize, 0, 0},
      {1, kItcDataSize - 1, 0, 0, 0},          {1, kItcDataSize, 0, 0, -2},
      {6, 0, kItcDataSize, 0, -2},             {7, 65000, 536, 0, 0},
      {7, 65000, 537, 0, -2},                  {9, 0, 5, kItcDataSize + 1, -2},
      {10, 0, 0, 261, 0},                      {11, 0, 0, 0xFFFFFFFFu, -2},
      {17, 0, kItcDataSize, 0, -2},            {17, 0, kItcDataSize - 1, 0, 0},
      {4, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0},
  };
  for (const ArgCase& c : args) {
    SCOPED_TRACE(::testing::Message() << "op " << c.op << " " << c.a1 << " " << c.a2 << " " << c.a3);
    b.SetArg(1, c.a1);
    b.SetArg(2, c.a2);
    b.SetArg(3, c.a3);
    EXPECT_EQ(b.CheckArgs(*chanblock::FindOp(c.op)), c.result);
  }
  EXPECT_EQ(chanblock::FindOp(0), nullptr);
  EXPECT_EQ(chanblock::FindOp(24), nullptr);
  EXPECT_STREQ(chanblock::OpName(14), "DownloadBackground");
}

TEST_F(ChannelServerTest, RefusesABlockFromAProcessItDidNotStart) {
  TestMgr m;
  Start(m, "mapurl\n");
  // A program this process started itself, not the manager's runtime, announces a channel to the
  // plug-in window: the block is its own, the window its own, and still it is not the runtime.
  int pid = plat::ipc::Spawn({runtime_, "/PARENT", std::to_string(m.window())});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(PumpUntil("end"));
  int status = 0;
  plat::ipc::WaitChild(pid, 5000, &status);
  EXPECT_EQ(Log(), "connect 2\nend\n");
  EXPECT_EQ(m.state(), kLaunchIdle);
  ASSERT_NE(m.channel(), nullptr);
  EXPECT_FALSE(m.channel()->block().mapped());

  // The runtime the manager starts is taken, with the EMBED words and the trust mode in its block.
  Launch(m);
  ASSERT_TRUE(PumpUntil("end"));
  EXPECT_EQ(Log(), "connect 0\nblock 640 480 1 0 1\nmapurl 0 " + std::string(kMapUrl) + "\nend\n");
  EXPECT_EQ(m.state(), kLaunchClosed);  // the runtime said itcMsgClosed when it ended
  EXPECT_FALSE(m.channel()->block().mapped());
}

TEST_F(ChannelServerTest, RefusedCallsAndImmediateOperations) {
  TestMgr m;
  plat::SetProgramFileVersion(0x00040003, 0x00020001);
  Start(m,
        "rawwp 12\n"
        "raw 24 0 0 0 0\n"
        "raw 0 0 0 0 0\n"
        "raw 3 1 65000 1000 0\n"       // a read into a buffer past the area's end
        "raw 1 65536 0 0 0\n"          // a URL outside the area
        "raw 7 65530 100 0 0\n"        // a buffer reaching past the end
        "raw 9 0 5 70000 65536\n"      // an answer longer than the area
        "raw 2 77 0 0 0\n"             // a handle no map file has
        "raw 15 999 0 0 0\n"
        "raw 16 999 0 0 0\n"
        "raw 13 7 0 0 0\n"
        "raw 12 0 0 0 0\n"
        "raw 20 0 0 0 0\n"
        "text 0 x\n"
        "raw 20 1 0 0 0\n"
        "text 0 x\n"
        "raw 20 5 0 0 0\n"
        "raw 7 300 12 0 0\n"
        "data 300\n"
        "raw 22 8192 0 0 0\n"
        "text 0 javascript:alert(1)\n"
        "text 100 _self\n"
        "raw 6 0 100 0 0\n"
        "text 0 http://www.example.org/next.html\n"
        "text 100 \n"
        "raw 6 0 100 0 0\n"
        "text 0 http://www.example.org/dl.bin\n"
        "text 40 \n"
        "raw 14 0 40 0 0\n"
        "wait\n"
        "step\n");
  Launch(m);
  ASSERT_TRUE(PumpUntil("return 14"));
  std::istringstream lines(Log());
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  // Text answers, checked through the block the server still has mapped.
  const std::vector<std::string> want = {
      "connect 0",
      "block 640 480 1 0 1",
      "rawwp -2 -1 0 0 0 0",
      "raw 0 -2 0 0 0 0",
      "raw 0 -2 0 0 0 0",
      "raw 0 -2 1 65000 1000 0",
      "raw 0 -2 65536 0 0 0",
      "raw 0 -2 65530 100 0 0",
      "raw 0 -2 0 5 70000 65536",
      "raw 0 -2 77 0 0 0",
      "raw 0 0 999 100 0 0",  // PercentDone of an unknown id
      "raw 0 0 999 -15 0 0",  // Error of an unknown id
      "raw 0 0 1 0 0 0",      // SetDebugLevel gives the old level
      "raw 0 0 7 0 0 0",
      "raw 0 0 0 0 0 0",      // user agent, to data
      "raw 0 0 1 0 0 0",      // browser version, to data
      "raw 0 -2 5 0 0 0",
      "raw 0 0 300 12 0 0",
      "data http://www",  // at most 12 - 2 characters
      "raw 0 0 8192 0 0 0",
      "raw 0 -13 0 100 0 0",  // a script URL for a piece that is not trusted
      "raw 0 0 0 100 0 0",
      "raw 0 -13 0 40 1 0",      // the background download of a piece that is not trusted is refused at once...
      "return 14 -13 0 40 1 0",  // ...and still says so with itcMsgReturn
  };
  ASSERT_GE(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got[k], want[k]) << "line " << k;
  EXPECT_EQ(FeatureFlags() & kFeatureFastStreaming, kFeatureFastStreaming);
  ASSERT_NE(m.channel(), nullptr);
  EXPECT_TRUE(Requested("get http://www.example.org/next.html _self"));
  EXPECT_FALSE(Requested("get javascript:alert(1) _self"));
  ASSERT_EQ(m.boxes.size(), 2u);
  EXPECT_EQ(m.boxes[0], "15/3/4 javascript:alert(1)");
  EXPECT_EQ(m.boxes[1], "13/3/6 dl.bin");
  Step(m);
  ASSERT_TRUE(PumpUntil("end"));
  plat::test::ClearProgramFileVersion();
}

TEST_F(ChannelServerTest, BrowserTextsGoToTheStartOfTheDataArea) {
  TestMgr m;
  plat::SetProgramFileVersion(0x00040003, 0x00020001);
  Start(m, "raw 20 0 0 0 0\nstep\nraw 20 1 0 0 0\nstep\n");
  Launch(m);
  ASSERT_TRUE(PumpUntil("raw 0 0 0 0 0 0\n"));
  EXPECT_EQ(std::string(m.channel()->block().Data()), "ChannelTestBrowser/2.0");
  Step(m);
  ASSERT_TRUE(PumpUntil("step 0\nraw 0 0 1 0 0 0\n"));
  EXPECT_EQ(std::string(m.channel()->block().Data()), "4.3.2.1");
  Step(m);
  ASSERT_TRUE(PumpUntil("end"));
  plat::test::ClearProgramFileVersion();
}

TEST_F(ChannelServerTest, PendingTextRequestReturnsOnceAndNotAfterCancel) {
  TestMgr m;
  Start(m,
        "text 0 http://www.example.org/answer.txt\n"
        "text 100 \n"
        "raw 9 0 100 64 0\n"  // a GET answered later
        "wait\n"
        "data 0\n"
        "text 0 http://www.example.org/late.txt\n"
        "text 100 \n"
        "raw 9 0 100 64 0\n"
        "cancel\n"
        "step\n"
        "text 0 http://www.example.org/form\n"
        "text 100 /etc/passwd\n"
        "raw 9 0 100 64 0x50000\n"  // a POST of a named file, not trusted
        "text 0 http://www.example.org/form\n"
        "text 100 a=1\n"
        "raw 9 0 100 64 0x30000\n"  // a POST of a text with the form header
        "cancel\n");
  Launch(m);
  ASSERT_TRUE(PumpUntil("raw 0 1 0 100 64 0\n"));
  EXPECT_TRUE(Requested("get http://www.example.org/answer.txt"));
  EXPECT_EQ(m.channel()->returns_posted(), 0);
  Deliver(m, "http://www.example.org/answer.txt", "the answer");
  ASSERT_TRUE(PumpUntil("return 9 0 0 100 64 0\ndata the answer\n"));
  EXPECT_EQ(m.channel()->returns_posted(), 1);

  // Cancelled while pending: the answer that comes later changes nothing and posts nothing.
  ASSERT_TRUE(PumpUntil("cancel 0 0 0\n"));
  Deliver(m, "http://www.example.org/late.txt", "too late");
  EXPECT_EQ(m.channel()->returns_posted(), 1);
  EXPECT_EQ(m.channel()->dropped(), 1);
  Step(m);
  ASSERT_TRUE(PumpUntil("step 0\n"));
  ASSERT_TRUE(PumpUntil("end"));
  const std::string log = Log();
  EXPECT_NE(log.find("raw 0 -13 0 100 64 327680\n"), std::string::npos) << log;
  EXPECT_NE(log.find("raw 0 1 0 100 64 196608\n"), std::string::npos) << log;
  EXPECT_TRUE(Requested("post http://www.example.org/form Content-type:\tapplication/x-www-form-urlencoded\n"
                        "Content-length:\t3\n\na=1"));
  for (const std::string& r : g_requests) EXPECT_EQ(r.find("passwd"), std::string::npos) << r;
}

uint64_t Fnv(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string Piece(size_t n) {
  std::string p(n, '\0');
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return p;
}

// The handle the runtime's "open" line reports.
std::string HandleOf(const std::string& log) {
  size_t at = log.find("open 0 ");
  if (at == std::string::npos) return "?";
  return log.substr(at + 7, log.find('\n', at) - at - 7);
}

TEST_F(ChannelServerTest, ReadsAtOnceOrPendingAndNotAfterCancel) {
  const std::string piece = Piece(300);
  TestMgr m;
  OpenMap(m,
          "mapurl\n"
          "open $map\n"
          "step\n"
          "read 50\n"              // s0 is held: answered inside the call
          "raw 3 $id 0 100 0\n"    // 50..150 needs s1
          "wait\n"
          "hash 0 100\n"
          "raw 3 $id 0 100 0\n"    // 150..250 needs s2
          "cancel\n"
          "step\n"
          "seek -10 2\n"
          "raw 3 $id 0 100 0\n"    // past the end: the bytes up to it
          "raw 21 $id 0 300 0\n"
          "raw 2 $id 0 0 0\n"
          "raw 3 $id 0 10 0\n"     // the handle went with the map file
          "step\n",
          "VER 0 8\nOPT WIN BYPASSSECURITYDIALOG=true\nSEG WIN s0.qas 0 100\nSEG WIN s1.qas 100 100\n"
          "SEG WIN s2.qas 200 100\n");
  const std::string s0 = "http://www.example.org/piece/s0.qas";
  ASSERT_TRUE(PumpUntil("open 0 "));
  ASSERT_TRUE(PumpWhile([&] { return !Requested("get " + s0); }));  // the first segment is fetched ahead
  Deliver(m, s0, piece.substr(0, 100));
  Step(m);
  ASSERT_TRUE(PumpUntil("read 0 50 " + std::to_string(Fnv(piece.substr(0, 50))) + "\n"));
  EXPECT_EQ(m.channel()->returns_posted(), 0);

  const std::string id = HandleOf(Log());
  ASSERT_TRUE(PumpUntil("raw 0 1 " + id + " 0 100 0\n"));
  ASSERT_TRUE(PumpWhile([&] { return !Requested("get http://www.example.org/piece/s1.qas"); }));
  Deliver(m, "http://www.example.org/piece/s1.qas", piece.substr(100, 100));
  ASSERT_TRUE(PumpUntil("return 3 0 " + id + " 0 100 100\nhash " + std::to_string(Fnv(piece.substr(50, 100))) + "\n"));
  EXPECT_EQ(m.channel()->returns_posted(), 1);

  ASSERT_TRUE(PumpUntil("cancel 0 0 0\n"));
  ASSERT_TRUE(PumpWhile([&] { return !Requested("get http://www.example.org/piece/s2.qas"); }));
  Deliver(m, "http://www.example.org/piece/s2.qas", piece.substr(200, 100));
  Step(m);
  ASSERT_TRUE(PumpUntil("step 0\n"));
  EXPECT_EQ(m.channel()->returns_posted(), 1);

  ASSERT_TRUE(PumpUntil("raw 0 -2 " + id + " 0 10 0\n"));
  const std::string log = Log();
  EXPECT_NE(log.find("seek 0 290\nraw 0 0 " + id + " 0 100 10\nraw 0 0 " + id + " 0 300 300\nraw 0 0 " + id +
                     " 0 0 0\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(m.MapFiles().count(), 0);
  Step(m);
  ASSERT_TRUE(PumpUntil("end"));
}

TEST_F(ChannelServerTest, CompletedReadsKeepTheHeldSegmentsBounded) {
  constexpr int32_t kSegment = 300000;
  const std::string piece = Piece(5 * kSegment);
  std::string map = "VER 0 8\nOPT WIN BYPASSSECURITYDIALOG=true\n";
  for (int k = 0; k < 5; ++k)
    map += "SEG WIN s" + std::to_string(k) + ".qas " + std::to_string(k * kSegment) + " " + std::to_string(kSegment) + "\n";
  TestMgr m;
  OpenMap(m, "mapurl\nopen $map\nreadall\nstep\n", map);
  ASSERT_TRUE(ServeUntil(m, piece, kSegment, "readall "));
  EXPECT_NE(Log().find("readall 0 " + std::to_string(piece.size()) + " " + std::to_string(Fnv(piece)) + " "),
            std::string::npos)
      << Log();
  // Four held segments pass 1 MB: the least recently used goes, three stay.
  EXPECT_EQ(m.SegBuffers().count(), 3);
  EXPECT_LE(m.SegBuffers().bytes(), 3u * kSegment);
  Step(m);
  ASSERT_TRUE(PumpUntil("end"));
}

}  // namespace

namespace {

// The piece's site is trusted: only listed sites, this one listed, no questions.
void TrustExampleOrg() {
  char windows[plat::MAX_PATH] = "";
  plat::GetWindowsDirectoryA(windows, sizeof windows);
  plat::CreateDirectoryA(windows, nullptr);
  plat::vinstall::HostPath path;
  plat::vinstall::Resolve(windows, &path);
  std::ofstream(path.full() + "/PVZLVTN.INI") << "VERSION 2\nSecurity = TrustOnlyListed\nWarnNonTrusted = ON\n"
                                                 "WarnTrusted = OFF\nTrustedSite = http://www.example.org/\n";
}

TEST_F(ChannelServerTest, ContentFilesAndBackgroundDownloadsOfATrustedPiece) {
  TrustExampleOrg();
  TestMgr m;
  std::string script = "mapurl\nopen $map\nstep\ntext 0 CLIP.DAT\nraw 10 0 0 300 0\nwait\ndata 0\n";
  for (int k = 0; k < 5; ++k)
    script += "text 0 http://www.example.org/dl/f" + std::to_string(k) + ".bin\ntext 60 \nraw 14 0 60 0 0\nwait\n";
  script += "step\n";
  OpenMap(m, script,
          "VER 0 8\nSEG WIN s0.qas 0 100\nPUT media/a\nBIN WIN clip.dat clip.dat ONDEMAND,LENGTH=5\n");
  ASSERT_TRUE(PumpUntil("open 0 "));
  ASSERT_EQ(m.GetTrustMode(), kTrusting);
  // (the first segment, fetched ahead, would take one of the four streams)
  const std::string s0 = "http://www.example.org/piece/s0.qas";
  ASSERT_TRUE(PumpWhile([&] { return !Requested("get " + s0); }));
  Deliver(m, s0, std::string(100, 's'));
  Step(m);
  // The content search waits for the download, then gives the file in its PUT folder.
  const std::string clip = "http://www.example.org/piece/clip.dat";
  ASSERT_TRUE(PumpWhile([&] { return !Requested("get " + clip); }));
  Deliver(m, clip, "12345");
  ASSERT_TRUE(PumpUntil("data C:\\PLUG\\NP32QVW\\PV70\\media\\a\\clip.dat\n")) << Log();
  std::ifstream clip_file(folder_ + "/media/a/clip.dat", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(clip_file), {}), "12345");
  // Five background downloads: four stream, the fifth waits until nothing streams.
  auto returns = [&] {
    const std::string log = Log();
    int n = 0;
    for (size_t at = log.find("return 14"); at != std::string::npos; at = log.find("return 14", at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(PumpWhile([&] { return returns() < 5; }));
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(Requested("get http://www.example.org/dl/f" + std::to_string(k) + ".bin"));
  EXPECT_FALSE(Requested("get http://www.example.org/dl/f4.bin"));
  for (int k = 0; k < 4; ++k) {
    EXPECT_FALSE(Requested("get http://www.example.org/dl/f4.bin"));
    Deliver(m, "http://www.example.org/dl/f" + std::to_string(k) + ".bin", std::string(10 + k, 'x'));
  }
  EXPECT_TRUE(Requested("get http://www.example.org/dl/f4.bin"));
  Deliver(m, "http://www.example.org/dl/f4.bin", "last");
  EXPECT_EQ(m.Downloads().count(), 5);
  for (NetFile* f = m.Downloads().Last(); f; f = m.Downloads().Previous(f))
    EXPECT_EQ(RemotePercentDone(&m, f->GetNetId()), 100);
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/DOWNLOAD/f4.bin"));
  Step(m);
  ASSERT_TRUE(PumpUntil("end"));
}

// What the non-trusting rules refuse goes through for a trusted piece: a script URL opened in the page and
// a POST whose body is a file the piece names.
TEST_F(ChannelServerTest, ATrustedPieceOpensScriptUrlsAndPostsFiles) {
  TrustExampleOrg();
  TestMgr m;
  OpenMap(m,
          "mapurl\nopen $map\nstep\n"
          "text 0 javascript:alert(1)\n"
          "text 100 _self\n"
          "raw 6 0 100 0 0\n"
          "text 0 http://www.example.org/form\n"
          "text 100 C:\\DATA\\answers.txt\n"
          "raw 9 0 100 64 0x50000\n"
          "cancel\n"
          "step\n",
          "VER 0 8\nSEG WIN s0.qas 0 100\n");
  ASSERT_TRUE(PumpUntil("open 0 "));
  ASSERT_EQ(m.GetTrustMode(), kTrusting);
  Step(m);
  ASSERT_TRUE(PumpUntil("cancel 0 0 0\n")) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("raw 0 0 0 100 0 0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("raw 0 1 0 100 64 327680\n"), std::string::npos) << "the POST is under way\n" << log;
  EXPECT_TRUE(Requested("get javascript:alert(1) _self"));
  EXPECT_TRUE(Requested("post http://www.example.org/form C:\\DATA\\answers.txt file"));
  EXPECT_TRUE(m.boxes.empty());
  Step(m);
  ASSERT_TRUE(PumpUntil("end"));
}

// Not trusted, a POST may go only to the piece's own server: a form for another server is refused before
// the browser hears of it, one for its own server goes.
TEST_F(ChannelServerTest, AnUntrustedPiecePostsOnlyToItsOwnServer) {
  TestMgr m;
  OpenMap(m,
          "mapurl\nopen $map\nstep\n"
          "text 0 http://elsewhere.example.net/form\n"
          "text 100 a=1\n"
          "raw 9 0 100 64 0x10000\n"
          "text 0 http://www.example.org/form\n"
          "text 100 a=2\n"
          "raw 9 0 100 64 0x10000\n"
          "cancel\n"
          "step\n",
          "VER 0 8\nOPT WIN BYPASSSECURITYDIALOG=true\nSEG WIN s0.qas 0 100\n");
  ASSERT_TRUE(PumpUntil("open 0 "));
  ASSERT_EQ(m.GetTrustMode(), kNonTrusting);
  Step(m);
  ASSERT_TRUE(PumpUntil("cancel 0 0 0\n")) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("raw 0 -13 0 100 64 65536\nraw 0 1 0 100 64 65536\n"), std::string::npos) << log;
  EXPECT_TRUE(Requested("post http://www.example.org/form a=2"));
  for (const std::string& r : g_requests) EXPECT_EQ(r.find("elsewhere"), std::string::npos) << r;
  Step(m);
  ASSERT_TRUE(PumpUntil("end"));
}


// The index of the first request that begins with the text, or -1.
int RequestIndex(const std::string& prefix) {
  for (size_t k = 0; k < g_requests.size(); ++k)
    if (g_requests[k].rfind(prefix, 0) == 0) return static_cast<int>(k);
  return -1;
}

TEST_F(ChannelServerTest, ThePredictedSegmentIsFetchedBeforeTheRuntimeReadsIt) {
  const std::string piece = Piece(300);
  std::vector<uint8_t> qab = {0xDE, 0xED, 1, 0, 3, 0};  // three states s0, s1, s2
  for (int k = 0; k < 3; ++k) {
    const std::string name = "s" + std::to_string(k) + ".qas";
    qab.insert(qab.end(), {static_cast<uint8_t>(k), 0, static_cast<uint8_t>(name.size()), 0});
    qab.insert(qab.end(), name.begin(), name.end());
  }
  qab.insert(qab.end(), {0, 0, 2, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF});  // s0 -> s2, 9 times, 1 s
  std::string reply = std::string("\x72\xC1\xDE\xED\0\0\0\0", 8) + std::string(qab.begin(), qab.end());
  auto m = std::make_unique<TestMgr>();
  OpenMap(*m, "mapurl\nopen $map\nstep\nseek 200 0\nread 100\nstep\n",
          "VER 0 8\nOPT WIN BYPASSSECURITYDIALOG=true\nSEG WIN s0.qas 0 100\nSEG WIN s1.qas 100 100\n"
          "SEG WIN s2.qas 200 100\nOPT WIN INPUTPREDICTIVEURL=http://www.example.org/cgi/zvtrd.exe?p.qab\n"
          "OPT WIN OUTPUTPREDICTIVEURL=http://www.example.org/cgi/zvtwr.exe?p.qab\n");
  const int get = RequestIndex("get http://www.example.org/cgi/zvtrd.exe?p0000000000.qab&id^");
  ASSERT_GE(get, 0);
  Deliver(*m, g_requests[static_cast<size_t>(get)].substr(4), reply);
  ASSERT_TRUE(PumpUntil("open 0 "));
  const std::string s0 = "http://www.example.org/piece/s0.qas", s2 = "http://www.example.org/piece/s2.qas";
  ASSERT_TRUE(PumpWhile([&] { return !Requested("get " + s0); }));
  Deliver(*m, s0, piece.substr(0, 100));
  // s0 came: nothing streams, and the graph fetches s2 ahead before the runtime asks for it.
  ASSERT_TRUE(PumpWhile([&] { return !Requested("get " + s2); }));
  EXPECT_FALSE(Requested("get http://www.example.org/piece/s1.qas"));
  Deliver(*m, s2, piece.substr(200, 100));
  Step(*m);
  // The read of s2 is answered inside the call from what was fetched ahead.
  ASSERT_TRUE(PumpUntil("read 0 100 " + std::to_string(Fnv(piece.substr(200, 100))) + "\n")) << Log();
  EXPECT_EQ(m->channel()->returns_posted(), 0);
  Step(*m);
  ASSERT_TRUE(PumpUntil("end"));
  // The page closes: the session's counts go to the output script.
  m.reset();
  EXPECT_GE(RequestIndex("post http://www.example.org/cgi/zvtwr.exe?p0000000000.qab&id^"), 0);
}

}  // namespace
