// The plug-in's entry layer and manager in-process, over a browser table of the test's own: EMBED
// attributes, stream routing, the trust rules on URLs, the timer, the runtime table and the launch.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/vinstall.h"
#include "platform/window.h"
#include "plugin/npglue.h"
#include "plugin/pluginmgr_w.h"
#include "plugin/security_w.h"

namespace {

// Drives the plug-in's entry functions and manager through callbacks that write each page or post
// request as a line of text into one global record. The fixture wipes that record, hands the
// browser table to the entry layer and sets a plug-in folder inside a temporary installation
// before each of its tests. Tests then build a manager with a hand-set clock, feed it attributes
// and streams, and compare its lists, message boxes and recorded requests with expected values.
// The map file factory, the manager factory and the plug-in folder are process-wide, so a test
// that sets one has to put it back. Launch tests start a real probe program in place of the
// runtime and read what it logged.
struct Browser {
  std::vector<std::string> calls;
  std::string agent = "TestBrowser/1.0";
} g_browser_state;

// A null target adds nothing to the line, while an empty one would add a trailing space, so the
// two can be told apart in the record.
NPError GetUrl(NPP, const char* url, const char* target) {
  g_browser_state.calls.push_back(std::string("get ") + url + (target ? std::string(" ") + target : ""));
  return 0;
}
// The notify data goes into the line as a plain integer, which lets a test check the request
// number the manager passed as a pointer.
NPError GetUrlNotify(NPP, const char* url, const char* target, void* data) {
  g_browser_state.calls.push_back(std::string("getnotify ") + url + (target ? std::string(" ") + target : "") + " " +
                                  std::to_string(reinterpret_cast<intptr_t>(data)));
  return 0;
}
// The body is copied by its length, so it needs no terminator. The target is dropped from the
// line, and a post of a file ends in " file".
NPError PostUrl(NPP, const char* url, const char*, uint32_t len, const char* buf, NPBool file) {
  g_browser_state.calls.push_back(std::string("post ") + url + " " + std::string(buf, len) + (file ? " file" : ""));
  return 0;
}
// Records the same line as a post without notification, so a test can count posts without caring
// which of the two callbacks was used.
NPError PostUrlNotify(NPP i, const char* url, const char* t, uint32_t len, const char* buf, NPBool file, void*) {
  return PostUrl(i, url, t, len, buf, file);
}
NPError Destroy(NPP, NPStream*, NPReason) { return 0; }
// The pointer belongs to the global record and goes stale when a test assigns another agent.
const char* Agent(NPP) { return g_browser_state.agent.c_str(); }
void* Alloc(uint32_t n) { return std::malloc(n); }
void Free(void* p) { std::free(p); }

// The table starts zeroed, so callbacks not set below are null. The version is the caller's choice
// because the manager decides on notification from it.
NPBrowserFuncs MakeTable(uint16_t version) {
  NPBrowserFuncs t{};
  t.size = sizeof t;
  t.version = version;
  t.geturl = GetUrl;
  t.posturl = PostUrl;
  t.destroystream = Destroy;
  t.uagent = Agent;
  t.memalloc = Alloc;
  t.memfree = Free;
  t.geturlnotify = GetUrlNotify;
  t.posturlnotify = PostUrlNotify;
  return t;
}

// A manager with a virtual clock, recorded boxes and a recorded fetch ahead.
class TestMgr : public PluginMgr {
 public:
  // Time stands still until a test assigns the field, so time-outs are exact and need no waiting.
  int64_t Now() override { return now; }
  // Turns a box into one comparable string: code 15, caption 3 and header 4 give "15/3/4 "
  // followed by the detail. A null detail leaves the trailing space.
  int DisplayError(int32_t code, int32_t caption, int32_t header, const char* detail) override {
    boxes.push_back(std::to_string(code) + "/" + std::to_string(caption) + "/" + std::to_string(header) + " " +
                    (detail ? detail : ""));
    return 1;
  }
  // Notes the URL and starts nothing, so the file stays in its list and a test sees just the
  // decision to fetch.
  void StartPreload(NetFile* file) override { preloaded.push_back(file->GetUrl()); }
  int64_t now = 1000;
  std::vector<std::string> boxes;
  std::vector<std::string> preloaded;
};

// A file that streams until the manager's clock passes its time-out, then leaves its list.
class TimedFile : public NetFile {
 public:
  TimedFile(PluginMgrBase* m, const char* url, int64_t deadline) : NetFile(m), url_(url), deadline_(deadline) {
    // The id comes from the manager's own counter, so files made for one manager share its
    // numbering.
    id_ = m->NextNetId();
  }
  int32_t StreamOpen(const char*, const char*, uint32_t, uint32_t, NPStream*) override { return 0; }
  int32_t StreamClose(int32_t) override { return 0; }
  int32_t StreamWrite(int32_t, int32_t, const void*) override { return 0; }
  // The deadline itself counts as expired: with 1030, a tick at 1029 keeps the file and a tick at
  // 1030 moves it. Adding it to the error list also takes it out of the stream list, so the
  // manager's walk has to survive the current file leaving.
  int32_t StreamTimer() override {
    ++ticks;
    if (manager()->Now() < deadline_) return 0;
    manager()->Errors().AddHead(this);
    return -1;
  }
  int32_t GetNetId() const override { return id_; }
  const char* GetUrl() const override { return url_.c_str(); }
  int HasStream() const override { return 0; }
  int ticks = 0;

 private:
  std::string url_;
  int64_t deadline_;
  int32_t id_;
};

// Gives each test a freshly initialised entry layer and one browser instance. The table, instance
// and attribute strings are members because the code under test holds pointers to them beyond a
// single call.
class PluginMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The record is global and would otherwise carry calls and the agent over from the test
    // before.
    g_browser_state = Browser{};
    // The entry layer reads this table through the pointer it is given, so it must live until
    // shutdown. Tests change its version later and see the effect at once.
    table_ = MakeTable(0x000B);
    NPPluginFuncs funcs{};
    ASSERT_EQ(NP_GetEntryPointsEntry(&funcs), NPERR_NO_ERROR);
    ASSERT_EQ(NP_InitializeEntry(&table_), NPERR_NO_ERROR);
    plugin_test::SetPluginFolder("C:\\PLUG\\");
    plat::CreateDirectoryA("C:\\PLUG", nullptr);
    instance_.pdata = &data_;
  }
  void TearDown() override {
    NP_ShutdownEntry();
    plugin_test::SetPluginFolder("");
  }
  // A manager initialised with these attributes.
  void Init(TestMgr& m, std::vector<std::pair<std::string, std::string>> attrs) {
    // The strings of an earlier call are dropped here, so pointers handed to a previous manager
    // end with the next call.
    names_.clear();
    values_.clear();
    for (auto& a : attrs) {
      names_.push_back(a.first);
      values_.push_back(a.second);
    }
    // Pointers are gathered in a second loop, after both string lists have stopped growing. Taken
    // inside the first loop they could dangle, as a growing vector moves its strings.
    std::vector<char*> n, v;
    for (size_t k = 0; k < names_.size(); ++k) {
      n.push_back(names_[k].data());
      v.push_back(values_[k].data());
    }
    // Filled before the manager starts, so the instance already leads to it while the attributes
    // are read.
    data_ = PluginInstanceData{&m, &instance_};
    // A failed assertion leaves this helper only, and the calling test runs on with a manager that
    // is not initialised.
    ASSERT_EQ(m.Init(&instance_, static_cast<int16_t>(n.size()), n.data(), v.data()), 0);
  }
  plat::test::TempInstallation install_;
  NPBrowserFuncs table_{};
  NPP_t instance_{};
  PluginInstanceData data_{};
  std::vector<std::string> names_, values_;
};

// A character that is no digit still shifts the value by one place and adds zero: "100%" is 100 *
// 10 + 0 = 1000, and "12ab" is 1200. A leading minus negates in decimal, but in hex it is one more
// zero digit, so "-1" gives 1. Too large a number stops at INT32_MAX instead of wrapping.
TEST(ParseNumber, DigitsOfTheBaseOnly) {
  struct Case {
    const char* text;
    bool hex;
    int32_t value;
  } cases[] = {
      {"-5", false, -5},    {"5000", false, 5000}, {"100%", false, 1000}, {"12ab", false, 1200},
      {"5-", false, 50},    {"", false, 0},        {"1F", true, 31},      {"ff", true, 255},
      {"-1", true, 1},      {"0x10", true, 16},    {"99999999999", false, INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseNumber(c.text, c.hex), c.value);
  }
}

// Sizes are clamped, so -5 becomes 0 and 5000 becomes 4096, while 4095 passes unchanged. Names and
// the window and palette words compare without case, the first of two equal names wins, and
// unknown words fall back to 0. The debug level is read as hex, 1F giving 31, and is 1 when
// absent.
TEST_F(PluginMgrTest, EmbedAttributes) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> attrs;
    int32_t width, height, window, palette, debug;
  } cases[] = {
      {{{"SRC", "m.qam"}, {"WIDTH", "-5"}, {"HEIGHT", "5000"}}, 0, 4096, 0, 0, 1},
      {{{"width", "100%"}, {"Height", "4095"}}, 1000, 4095, 0, 0, 1},
      {{{"WIDTH", "10"}, {"WIDTH", "20"}, {"WINDOW", "ontopminimize"}}, 10, 0, 2, 0, 1},
      {{{"WINDOW", "ONTOP"}, {"PALETTE", "background"}, {"DEBUG", "1F"}}, 0, 0, 1, 1, 31},
      {{{"WINDOW", "floating"}, {"PALETTE", "sideways"}}, 0, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    TestMgr m;
    Init(m, c.attrs);
    EXPECT_EQ(m.width(), c.width);
    EXPECT_EQ(m.height(), c.height);
    EXPECT_EQ(m.embed_style(), c.window);
    EXPECT_EQ(m.palette_style(), c.palette);
    EXPECT_EQ(m.GetDebugLevel(), c.debug);
    EXPECT_FALSE(m.solid_background());
  }
  // With a lone attribute the manager turns to a solid background and leaves WIDTH unread, hence 0
  // and not 300. The other tests pass at least two attributes and so stay off this path.
  TestMgr single;
  Init(single, {{"WIDTH", "300"}});
  EXPECT_TRUE(single.solid_background());
  EXPECT_EQ(single.width(), 0);
  EXPECT_EQ(single.embed_style(), kEmbedInPlace);
}

TEST_F(PluginMgrTest, AFolderOutsideTheInstallationFailsTheInstance) {
  plugin_test::SetPluginFolder("");  // the test program's own folder, which no drive maps
  // The manager's own Init is called directly, because the fixture's helper asserts success.
  TestMgr m;
  char* names[] = {const_cast<char*>("SRC"), const_cast<char*>("WIDTH")};
  char* values[] = {const_cast<char*>("m.qam"), const_cast<char*>("1")};
  EXPECT_EQ(m.Init(&instance_, 2, names, values), kPlugFailed);
  ASSERT_EQ(m.boxes.size(), 1u);
  // Checks the prefix alone, since the detail after the three numbers depends on where the test
  // program lies.
  EXPECT_EQ(m.boxes[0].rfind("1/3/1 ", 0), 0u);
}

// Notification needs version 9 or later and an agent without the refused words in its first 28
// characters. In the last row those characters end in "cli", so "client" is not seen there, yet
// the browser check reads on and finds it.
TEST_F(PluginMgrTest, NotificationAndBrowserChecks) {
  struct Case {
    uint16_t version;
    const char* agent;
    bool notify, ie;
  } cases[] = {
      {0x0008, "TestBrowser/1.0", false, false},
      {0x0009, "TestBrowser/1.0", true, false},
      {0x000B, "Microsoft Internet Explorer", false, true},
      {0x000B, "Mozilla/4.0 (client)", false, true},
      // Notification looks at the first 28 characters only, the browser check at all of them.
      {0x000B, "Mozilla/4.0 (compatible; client)", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent);
    // Changing the table after initialisation is enough, as the manager reads the version through
    // the entry layer's pointer.
    table_.version = c.version;
    g_browser_state.agent = c.agent;
    TestMgr m;
    Init(m, {{"SRC", "m.qam"}, {"WIDTH", "1"}});
    EXPECT_EQ(m.notification(), c.notify);
    EXPECT_EQ(m.ie(), c.ie);
    // The answer is a status and not a truth value: 0 means yes and -3 means no, so it must not be
    // used as a plain condition.
    EXPECT_EQ(m.IsIE(), c.ie ? 0 : -3);
  }
}

TEST_F(PluginMgrTest, FirstStreamIsTheMapAndLateStreamsAreIgnored) {
  // Static, so that the lambda below can reach it without a capture. It outlives the test body and
  // therefore needs clearing first.
  static std::vector<std::string> made;
  made.clear();
  SetMapFileFactory([](PluginMgr* m, const char* url) -> NetFile* {
    made.push_back(url);
    // The deadline lies far beyond the virtual clock's 1000, so this file never times out during
    // the test.
    return new TimedFile(m, url, 1 << 30);
  });
  TestMgr m;
  Init(m, {{"SRC", "m.qam"}, {"WIDTH", "1"}});
  NPStream stream{};
  int32_t data = -1;
  EXPECT_EQ(m.StreamOpen(&data, "http://a.example.org/m.qam", kMapMimeType, 10, 0, &stream), 0);
  // The id written through the pointer is how later writes and closes find their file. A real file
  // gets a positive one.
  EXPECT_GT(data, 0);
  EXPECT_EQ(made, std::vector<std::string>{"http://a.example.org/m.qam"});
  EXPECT_STREQ(m.GetMapUrl(), "http://a.example.org/m.qam");

  // Once launched, a new stream is accepted but gets id 0 and no file. Writes and closes on id 0
  // then succeed without doing anything, so the browser sees no error and the factory count stays
  // at one.
  m.set_state(kLaunched);
  int32_t late = -1;
  EXPECT_EQ(m.StreamOpen(&late, "http://a.example.org/other.bin", "text/plain", 10, 0, &stream), 0);
  EXPECT_EQ(late, 0);
  EXPECT_EQ(m.StreamWrite(&late, 0, 4, "data"), 0);
  EXPECT_EQ(m.StreamClose(&late, 0), 0);
  EXPECT_EQ(made.size(), 1u);
  EXPECT_EQ(m.StreamOpen(nullptr, "x", "y", 0, 0, &stream), kPlugBadParameter);
  // The factory is process-wide and would otherwise serve the tests that follow.
  SetMapFileFactory(nullptr);
}

// A file waiting in the preload list may start only when the stream list is empty, so fetching
// ahead does not compete with a file that is needed now.
TEST_F(PluginMgrTest, NothingIsFetchedAheadWhileAnyFileStreams) {
  TestMgr m;
  Init(m, {{"SRC", "m.qam"}, {"WIDTH", "1"}});
  auto* ahead = new TimedFile(&m, "seg2", 1 << 30);
  m.Preload().AddTail(ahead);
  auto* streaming = new TimedFile(&m, "seg1", 1 << 30);
  m.Streams().AddTail(streaming);
  m.PreloadCheck();
  EXPECT_TRUE(m.preloaded.empty());
  // Adding the file to another list removes it from the stream list. That empties the list, and
  // the second check lets "seg2" through.
  m.Default().AddTail(streaming);
  m.PreloadCheck();
  EXPECT_EQ(m.preloaded, std::vector<std::string>{"seg2"});
}

// Two neighbours expire in the same tick, which checks that the walk still reaches the second
// after the first has left the list under it.
TEST_F(PluginMgrTest, TimerWalksStreamsOnTheManagersClock) {
  TestMgr m;
  Init(m, {{"SRC", "m.qam"}, {"WIDTH", "1"}});
  auto* a = new TimedFile(&m, "a", 1030);
  auto* b = new TimedFile(&m, "b", 1030);
  auto* c = new TimedFile(&m, "c", 1300);
  for (TimedFile* f : {a, b, c}) m.Streams().AddTail(f);
  // At 1000 none of the deadlines has come, so all three files stay.
  m.OnTimer();
  EXPECT_EQ(m.Streams().count(), 3);
  m.now = 1030;
  m.OnTimer();
  EXPECT_EQ(m.Streams().count(), 1);
  EXPECT_TRUE(m.Streams().Contains(c));
  EXPECT_EQ(m.Errors().count(), 2);
  m.SuspendTimers();
  // The tick count shows that a suspended timer does not even call the file, which an unchanged
  // list alone would not prove.
  int before = c->ticks;
  m.OnTimer();
  EXPECT_EQ(c->ticks, before);
  m.ResumeTimers();
  // One resume more than there were suspends: the count stops at 0. Below zero, a later suspend
  // would fail to stop the timer.
  m.ResumeTimers();
  EXPECT_EQ(m.suspend_count(), 0);
}

// Without trust, opening and posting are limited to the map's own domain, where a sibling host
// counts as the same. Going to a page may leave the domain but not the web schemes, and posting a
// file is refused even at home. The script scheme is matched without case.
TEST_F(PluginMgrTest, TrustRulesOnUrls) {
  struct Case {
    int kind;  // 0 open, 1 goto, 2 post, 3 post of a file
    const char* url;
    int32_t non_trusting;  // the answer when not trusting (trusting always sends)
  } cases[] = {
      {0, "http://cdn.example.org/seg.bin", 0},
      {0, "http://elsewhere.net/seg.bin", kPlugSecurity},
      {0, "javascript:alert(document.cookie)", kPlugSecurity},
      {0, "JavaScript:void(0)", kPlugSecurity},
      {1, "https://elsewhere.net/page.html", 0},
      {1, "javascript:alert(1)", kPlugSecurity},
      {1, "file:///etc/passwd", kPlugSecurity},
      {2, "http://www.example.org/score.cgi", 0},
      {2, "http://elsewhere.net/collect", kPlugSecurity},
      {3, "http://www.example.org/upload", kPlugSecurity},
  };
  for (int trust : {kNonTrusting, kTrusting}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.url) + (trust == kTrusting ? " trusting" : ""));
      // The record spans all rows of the loop, so it is emptied before the count of one request
      // below can hold.
      g_browser_state.calls.clear();
      TestMgr m;
      Init(m, {{"SRC", "m.qam"}, {"WIDTH", "1"}});
      NPStream stream{};
      int32_t data = 0;
      SetMapFileFactory([](PluginMgr* mgr, const char* url) -> NetFile* { return new TimedFile(mgr, url, 1 << 30); });
      // The map has to be opened first, because its URL gives the domain that the rules compare
      // against.
      m.StreamOpen(&data, "http://www.example.org/piece/m.qam", kMapMimeType, 0, 0, &stream);
      SetMapFileFactory(nullptr);
      m.GetSecurityMgr()->SetSecurityMode(trust);
      // The rows' kind picks the request. The 3 passed to the post is the length of "a=1", not the
      // kind.
      int32_t r = c.kind == 0   ? m.OpenURL(c.url)
                  : c.kind == 1 ? m.GotoUrl(c.url, nullptr)
                                : m.PostURL(c.url, nullptr, "a=1", 3, c.kind == 3);
      int32_t want = trust == kTrusting ? 0 : c.non_trusting;
      EXPECT_EQ(r, want);
      // A refusal must show exactly one box and send nothing. An accepted request must do the
      // reverse, so a box shown beside a request that still went out would fail.
      if (want == kPlugSecurity) {
        EXPECT_EQ(m.boxes, std::vector<std::string>{std::string("15/3/4 ") + c.url});
        EXPECT_TRUE(g_browser_state.calls.empty());
      } else {
        EXPECT_TRUE(m.boxes.empty());
        EXPECT_EQ(g_browser_state.calls.size(), 1u);
      }
    }
  }
}

TEST_F(PluginMgrTest, RequestsUseNotificationOnlyWhereItWorks) {
  TestMgr m;
  Init(m, {{"SRC", "m.qam"}, {"WIDTH", "1"}});
  // No map has been opened here, so there is no domain to compare with, and trusting mode lets the
  // requests through.
  m.GetSecurityMgr()->SetSecurityMode(kTrusting);
  m.OpenURL("http://x/a");
  m.GotoUrl("http://x/b", "");
  // The trailing 1 and 2 are the manager's running request numbers, passed as notify data. An
  // empty target is sent as _self.
  EXPECT_EQ(g_browser_state.calls, (std::vector<std::string>{"getnotify http://x/a 1", "getnotify http://x/b _self 2"}));
  // The version is looked at for each request, so the same manager falls back to the plain call,
  // which carries no number.
  table_.version = 0x0008;
  g_browser_state.calls.clear();
  m.OpenURL("http://x/a");
  EXPECT_EQ(g_browser_state.calls, std::vector<std::string>{"get http://x/a"});
  EXPECT_EQ(zelvaout_open_url(nullptr, "http://x/a", 1), kPlugBadInstance);
}

// Program and folder do not move in step: 0.2 and 0.3 share both, while 0.6 and 0.7 share a
// program but not a folder. Versions outside the table give null, not the nearest row.
TEST(RuntimeTable, VersionsChooseProgramAndFolder) {
  struct Case {
    int32_t major, minor;
    const char* program;
    const char* folder;
  } cases[] = {
      {0, 2, "RUNQ3W32.EXE", "NP32QVW\\"},       {0, 3, "RUNQ3W32.EXE", "NP32QVW\\"},
      {0, 4, "RUNQ4W32.EXE", "NP32QVW\\PV40\\"}, {0, 5, "RUNQ5W32.EXE", "NP32QVW\\PV50\\"},
      {0, 6, "RUNQ6W32.EXE", "NP32QVW\\PV60\\"}, {0, 7, "RUNQ6W32.EXE", "NP32QVW\\PV65\\"},
      {0, 8, "RUNQ7W32.EXE", "NP32QVW\\PV70\\"}, {0, 1, nullptr, nullptr},
      {0, 9, nullptr, nullptr},                  {1, 8, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const RuntimeChoice* row = RuntimeForVersion(c.major, c.minor);
    if (!c.program) {
      EXPECT_EQ(row, nullptr);
      continue;
    }
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->program, c.program);
    EXPECT_STREQ(row->folder, c.folder);
  }
  // The window handle goes over in decimal, 0x1234 becoming 4660. A path with a space stays one
  // argument, as the list is never joined into a command line.
  EXPECT_EQ(RuntimeArgv("/opt/my plug/NP32QVW/PV70/RUNQ7W32.EXE", 0x1234),
            (std::vector<std::string>{"/opt/my plug/NP32QVW/PV70/RUNQ7W32.EXE", "/PARENT", "4660"}));
}

TEST_F(PluginMgrTest, RuntimeExistsKeepsTheOldChoiceWhenMissing) {
  TestMgr m;
  Init(m, {{"SRC", "m.qam"}, {"WIDTH", "1"}});
  plat::CreateDirectoryA("C:\\PLUG\\NP32QVW", nullptr);
  plat::CreateDirectoryA("C:\\PLUG\\NP32QVW\\PV70", nullptr);
  // One byte is enough, because the check asks whether the file exists and does not run it.
  std::ofstream(install_.Host("C:\\PLUG\\NP32QVW\\PV70") + "/RUNQ7W32.EXE") << "x";
  EXPECT_EQ(m.RuntimeExists(0, 8), 1);
  EXPECT_EQ(m.runtime_program(), "RUNQ7W32.EXE");
  // 0.5 is a known version whose program is not on disk. The call reports 0 and leaves program and
  // folder from 0.8 in place, so a failed lookup cannot spoil a good choice.
  EXPECT_EQ(m.RuntimeExists(0, 5), 0);
  EXPECT_EQ(m.runtime_program(), "RUNQ7W32.EXE");
  EXPECT_EQ(m.runtime_folder(), "NP32QVW\\PV70\\");
  char path[300];
  ASSERT_GT(m.GetDownloadPath(path, sizeof path), 0);
  EXPECT_STREQ(path, "C:\\PLUG\\NP32QVW\\PV70\\DOWNLOAD\\");
  // The test never makes the DOWNLOAD folder, so its presence shows that asking for the path
  // creates it.
  EXPECT_NE(plat::GetFileAttributesA(path), plat::INVALID_FILE_ATTRIBUTES);
  // Ten bytes cannot hold even the plug-in folder with the runtime's below it. The call fails
  // rather than return a cut path.
  EXPECT_EQ(m.GetRuntimePath(path, 10, false), -1);
}

TEST_F(PluginMgrTest, LaunchesTheRuntimeOnceWithItsWindow) {
  std::string probe_log = install_.base() + "/probe.log";
  // Set before the launch, because the child process takes its environment from this one when it
  // starts.
  setenv("Q7_PROBE_LOG", probe_log.c_str(), 1);
  plat::CreateDirectoryA("C:\\PLUG\\NP32QVW", nullptr);
  plat::CreateDirectoryA("C:\\PLUG\\NP32QVW\\PV70", nullptr);
  std::string runtime = install_.Host("C:\\PLUG\\NP32QVW\\PV70") + "/RUNQ7W32.EXE";
  // The probe stands under the runtime's file name and logs the arguments it was started with.
  std::filesystem::copy_file(Q7_PROBE_PATH, runtime);
  // Kept outside the block, as the handle is still needed for the comparison after the manager is
  // gone.
  plat::HWND plugin_window = 0;
  {
    TestMgr m;
    Init(m, {{"SRC", "m.qam"}, {"WIDTH", "1"}});
    EXPECT_EQ(m.LaunchOnce(0, 8), 0);  // no window yet: nothing happens
    // Back to idle, so the next attempt starts from a known state whatever the previous call left
    // behind.
    m.set_state(kLaunchIdle);
    plat::WNDCLASSA wc{};
    wc.lpfnWndProc = plat::DefWindowProcA;
    wc.lpszClassName = "LaunchTestBrowser";
    plat::RegisterClassA(&wc);
    plat::HWND browser = plat::CreateWindowExA(0, "LaunchTestBrowser", "", plat::WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                               0, 0, 0, nullptr);
    plat::RECT r{0, 0, 200, 100};
    ASSERT_EQ(m.WindowInfo(browser, r, r), 0);
    ASSERT_NE(m.window(), 0u);
    plugin_window = m.window();
    EXPECT_EQ(m.LaunchOnce(0, 8), -1);  // no map URL yet
    m.set_state(kLaunchIdle);
    NPStream stream{};
    int32_t data = 0;
    SetMapFileFactory([](PluginMgr* mgr, const char* url) -> NetFile* { return new TimedFile(mgr, url, 1 << 30); });
    m.StreamOpen(&data, "http://www.example.org/m.qam", kMapMimeType, 0, 0, &stream);
    SetMapFileFactory(nullptr);
    EXPECT_EQ(m.LaunchOnce(0, 8), 0);
    EXPECT_EQ(m.state(), kLaunched);
    // A second call in the launched state succeeds without starting another process. The single
    // line in the log confirms it.
    EXPECT_EQ(m.LaunchOnce(0, 8), 0);
    EXPECT_GT(m.runtime_pid(), 0);
    plat::DestroyWindow(browser);
  }  // the manager waits for its runtime
  std::ifstream f(probe_log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  // Comparing the whole list checks the argument and the number of starts together, since a second
  // process would add a line.
  EXPECT_EQ(lines, std::vector<std::string>{"/PARENT " + std::to_string(plugin_window)});
  unsetenv("Q7_PROBE_LOG");
}

// The manager gets a child window, as browsers pass their drawing area, and must climb to the
// top-level window to minimise it. The restore belongs to the manager's end, so the window is
// checked once inside the block and once after it.
TEST_F(PluginMgrTest, OnTopMinimizeMinimisesTheBrowserUntilThePluginCloses) {
  std::string probe_log = install_.base() + "/probe.log";
  setenv("Q7_PROBE_LOG", probe_log.c_str(), 1);
  plat::CreateDirectoryA("C:\\PLUG\\NP32QVW", nullptr);
  plat::CreateDirectoryA("C:\\PLUG\\NP32QVW\\PV70", nullptr);
  std::filesystem::copy_file(Q7_PROBE_PATH, install_.Host("C:\\PLUG\\NP32QVW\\PV70") + "/RUNQ7W32.EXE");
  plat::WNDCLASSA wc{};
  wc.lpfnWndProc = plat::DefWindowProcA;
  wc.lpszClassName = "MinimizeTestBrowser";
  plat::RegisterClassA(&wc);
  plat::HWND top = plat::CreateWindowExA(0, "MinimizeTestBrowser", "", plat::WS_OVERLAPPEDWINDOW | plat::WS_VISIBLE, 0,
                                         0, 300, 200, 0, 0, 0, nullptr);
  plat::HWND area =
      plat::CreateWindowExA(0, "MinimizeTestBrowser", "", plat::WS_CHILD | plat::WS_VISIBLE, 0, 0, 200, 100, top, 0, 0, nullptr);
  {
    TestMgr m;
    Init(m, {{"SRC", "m.qam"}, {"WINDOW", "ONTOPMINIMIZE"}});
    plat::RECT r{0, 0, 200, 100};
    ASSERT_EQ(m.WindowInfo(area, r, r), 0);
    NPStream stream{};
    int32_t data = 0;
    SetMapFileFactory([](PluginMgr* mgr, const char* url) -> NetFile* { return new TimedFile(mgr, url, 1 << 30); });
    // A launch fails without a map URL, so the map stream has to come before it.
    m.StreamOpen(&data, "http://www.example.org/m.qam", kMapMimeType, 0, 0, &stream);
    SetMapFileFactory(nullptr);
    ASSERT_EQ(m.LaunchOnce(0, 8), 0);
    EXPECT_EQ(m.minimized_window(), top);
    EXPECT_TRUE(plat::IsIconic(top));
  }
  EXPECT_FALSE(plat::IsIconic(top));
  plat::DestroyWindow(top);
  unsetenv("Q7_PROBE_LOG");
}

// Taking the window class name beforehand makes the plug-in's own registration fail. The second
// attempt, after the name is freed, shows that a failed load leaves nothing behind that blocks a
// later one.
TEST(EntryLayer, ClassRegistrationFailureFailsTheLoad) {
  plat::WNDCLASSA wc{};
  wc.lpfnWndProc = plat::DefWindowProcA;
  wc.lpszClassName = kPluginWinClass;
  ASSERT_NE(plat::RegisterClassA(&wc), 0);
  NPBrowserFuncs table = MakeTable(0x000B);
  NPPluginFuncs funcs{};
  NP_GetEntryPointsEntry(&funcs);
  EXPECT_EQ(NP_InitializeEntry(&table), NPERR_GENERIC_ERROR);
  plat::UnregisterClassA(kPluginWinClass, 0);
  EXPECT_EQ(NP_InitializeEntry(&table), NPERR_NO_ERROR);
  NP_ShutdownEntry();
  EXPECT_EQ(NP_GetEntryPointsEntry(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(NP_InitializeEntry(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
}

// A manager whose writes fail, to see what the entry layer tells the browser.
class FailingMgr : public PluginMgrBase {
 public:
  // The 0 means success with nothing consumed. It is kept apart from -1 because the entry layer
  // turns the two into different answers.
  int32_t StreamWrite(int32_t*, int32_t, int32_t, const void*) override { return fail ? -1 : 0; }
  int32_t NextNetId() override { return 1; }
  int IsMapFileContent(const char*) override { return 0; }
  void ReadTextReturn(int32_t, const char*, TextFile*) override {}
  int32_t OpenURL(const char*) override { return 0; }
  int32_t PostURL(const char*, const char*, const char*, uint32_t, bool) override { return 0; }
  int64_t Now() override { return 0; }
  int32_t GetRuntimePath(char*, int32_t) override { return 0; }
  int DisplayError(int32_t, int32_t, int32_t, const char*) override { return 0; }
  SecurityMgr* GetSecurityMgr() override { return nullptr; }
  int32_t GetTrustMode() override { return 0; }
  void SuspendTimers() override {}
  void ResumeTimers() override {}
  // Static, because the factory creates the manager inside the entry layer and the test holds no
  // pointer to it.
  static inline bool fail = false;
};

// Walks one instance through the browser's order of calls: new instance, new stream, writes, end
// of stream, end of instance. Each closing call is repeated to show that it fails once its data
// has been released.
TEST(EntryLayer, HandlersCheckInstanceAndReportWrites) {
  plat::test::TempInstallation install;
  plugin_test::SetPluginFolder("C:\\");
  NPBrowserFuncs table = MakeTable(0x000B);
  NPPluginFuncs funcs{};
  NP_GetEntryPointsEntry(&funcs);
  ASSERT_EQ(NP_InitializeEntry(&table), NPERR_NO_ERROR);
  EXPECT_EQ(funcs.version, kNpPluginVersion);
  ASSERT_NE(funcs.urlnotify, nullptr);
  SetPluginMgrFactory([]() -> PluginMgrBase* { return new FailingMgr(); });
  EXPECT_EQ(funcs.newp(nullptr, nullptr, NP_EMBED, 0, nullptr, nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  NPP_t instance{};
  ASSERT_EQ(funcs.newp(nullptr, &instance, NP_EMBED, 0, nullptr, nullptr, nullptr), NPERR_NO_ERROR);
  NPStream stream{};
  // This attaches the stream's own data, which the write and destroy handlers below depend on.
  ASSERT_EQ(funcs.newstream(&instance, nullptr, &stream, 0, nullptr), NPERR_NO_ERROR);
  char bytes[8] = {};
  FailingMgr::fail = false;
  EXPECT_EQ(funcs.write(&instance, &stream, 0, 8, bytes), 8);  // nothing consumed still counts as taken
  FailingMgr::fail = true;
  // A negative count tells the browser to end the stream, so a failed write must not be reported
  // as bytes taken.
  EXPECT_EQ(funcs.write(&instance, &stream, 0, 8, bytes), -1);
  EXPECT_EQ(funcs.writeready(&instance, &stream), 0x0FFFFFFF);
  EXPECT_EQ(funcs.destroystream(&instance, &stream, NPRES_DONE), NPERR_NO_ERROR);
  EXPECT_EQ(funcs.destroystream(&instance, &stream, NPRES_DONE), NPERR_GENERIC_ERROR);  // its data is gone
  EXPECT_EQ(funcs.setwindow(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(funcs.destroy(&instance, nullptr), NPERR_NO_ERROR);
  // The instance pointer is still good but its data is gone, hence the general error and not the
  // one for a null instance.
  EXPECT_EQ(funcs.destroy(&instance, nullptr), NPERR_GENERIC_ERROR);
  SetPluginMgrFactory(nullptr);
  NP_ShutdownEntry();
  plugin_test::SetPluginFolder("");
}

}  // namespace
