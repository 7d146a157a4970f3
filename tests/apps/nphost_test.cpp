// The browser host with the recording plug-in and the loopback server: the plug-in glue's version gates as
// a browser sees them, the table's traps, stream reasons, a stream ended from inside its write handler,
// POST bodies and navigations.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apps/nphost/host.h"
#include "tests/apps/loopback.h"
#include "tests/apps/recplug/recplug.h"

namespace {

using q7test::LoopbackServer;

// The HostTest cases run a BrowserHost in this process and compare two records: the host's own
// events, traps and navigations, and the log and bodies kept by the recording plug-in. Hooks are
// set before the page opens, because on_init makes its requests while OpenPage runs; where bodies
// or endings matter, Run then goes on until no stream is open. Control() looks the recorder up
// once and keeps the pointer, or null if the library or its symbol cannot be found. The library
// handle is not closed, so the recorder can still be read after the host's Unload.
RecControl* Control() {
  static RecControl* control = [] {
    void* lib = dlopen(Q7_RECPLUG_PATH, RTLD_NOW | RTLD_LOCAL);
    auto proc = lib ? reinterpret_cast<RecControlProc>(dlsym(lib, "recplug_control")) : nullptr;
    return proc ? proc() : nullptr;
  }();
  return control;
}

// Matches a whole line, so an expected line must carry its last number too; neither its place in
// the log nor repeats are looked at.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// rfind from position 0 can match only at the start of a line. It serves mostly to show that no
// line of a kind exists, whatever its ending.
bool HasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the bodies use Control()
    // without asking for null again.
    ASSERT_NE(Control(), nullptr);
    // The recorder outlives the single test, so what an earlier one logged must go before lines
    // are compared.
    Control()->Clear();
    root_ = q7test::ScratchFolder("host");
    // Eight bytes with the line end, the length StreamsEndWithTheirReasons expects in the map's
    // Open line.
    q7test::WriteFile(root_ + "/map.qam", "VER 0.8\n");
    q7test::WriteFile(root_ + "/a.bin", std::string(100000, 'a'));
    q7test::WriteFile(root_ + "/b.bin", std::string(5000, 'b'));
  }
  // Loads the recording plug-in and opens a page whose SRC is the map on the server.
  bool Open(BrowserHost& host, LoopbackServer& server) {
    // The text is dropped, so a caller learns only that loading or opening failed.
    std::string error;
    if (!host.Load(Q7_RECPLUG_PATH, &error)) return false;
    EmbedAttributes attrs{{"SRC", "map.qam"}, {"WIDTH", "320"}, {"HEIGHT", "240"}};
    return host.OpenPage(server.Url("/page.html"), attrs, &error);
  }
  std::string root_;
};

// Gives the plug-in a browser of each version and name, and looks at which table function a
// notified open used and how a stream call was answered. No Run is needed: on_init has made both
// calls by the time OpenPage returns.
TEST_F(HostTest, VersionGatesAndUserAgents) {
  // The rows step over the gates one at a time: major version 1 is refused outright, minor 7 has
  // no stream calls, 8 has them, and 9 adds the notifying open. At minor 11 the agent decides: the
  // two browser names fall back to GetURL although the version would allow GetURLNotify. A null
  // request marks the row where loading itself must fail.
  struct Case {
    uint16_t version;
    const char* agent;
    NPError init;          // NP_Initialize's answer
    const char* request;   // how a notified open reaches the browser
    NPError destroy;       // NPN_DestroyStream of an unknown stream
  } cases[] = {
      {0x0100, "Q7Host/1.0", NPERR_INCOMPATIBLE_VERSION_ERROR, nullptr, 0},
      {0x0007, "Q7Host/1.0", NPERR_NO_ERROR, "GetURL ", NPERR_INCOMPATIBLE_VERSION_ERROR},
      {0x0008, "Q7Host/1.0", NPERR_NO_ERROR, "GetURL ", NPERR_INVALID_PARAM},
      {0x0009, "Q7Host/1.0", NPERR_NO_ERROR, "GetURLNotify ", NPERR_INVALID_PARAM},
      {0x000B, "Microsoft Internet Explorer", NPERR_NO_ERROR, "GetURL ", NPERR_INVALID_PARAM},
      {0x000B, "Mozilla/4.0 (client)", NPERR_NO_ERROR, "GetURL ", NPERR_INVALID_PARAM},
      {0x000B, "Q7Host/1.0 (Linux)", NPERR_NO_ERROR, "GetURLNotify ", NPERR_INVALID_PARAM},
  };
  LoopbackServer server(root_, "");
  ASSERT_GT(server.port(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + c.agent);
    Control()->Clear();
    HostOptions options;
    options.version = c.version;
    options.user_agent = c.agent;
    BrowserHost host(options);
    // No expected answer is negative, so a hook that never ran cannot pass for one that did.
    NPError destroy = -1;
    Control()->on_init = [&](NPP instance) {
      Control()->open_url(instance, "a.bin", 5);
      // The null stream is the unknown one. At minor 7 the version error is expected instead of
      // the bad parameter, so the version must be judged first.
      destroy = Control()->destroy_stream(instance, nullptr, NPRES_USER_BREAK);
    };
    std::string error;
    bool loaded = host.Load(Q7_RECPLUG_PATH, &error);
    EXPECT_EQ(host.init_result(), c.init);
    if (!c.request) {
      EXPECT_FALSE(loaded);
      continue;
    }
    ASSERT_TRUE(loaded) << error;
    ASSERT_TRUE(host.OpenPage(server.Url("/page.html"), {{"SRC", "map.qam"}, {"WIDTH", "20"}}, &error)) << error;
    EXPECT_TRUE(Has(host.events(), c.request + server.Url("/a.bin")));
    EXPECT_EQ(destroy, c.destroy);
    host.ClosePage();
    host.Unload();
  }
}

// Both calls are made in one hook, so the first trap has to return to the plug-in for the second
// to be recorded. The list is compared whole: requestread gives 3, forceredraw gives 21, in call
// order and with no other trap.
TEST_F(HostTest, UnusedTableEntriesTrap) {
  LoopbackServer server(root_, "");
  BrowserHost host;
  Control()->on_init = [](NPP) {
    Control()->browser()->requestread();
    Control()->browser()->forceredraw();
  };
  ASSERT_TRUE(Open(host, server));
  EXPECT_EQ(host.traps(), (std::vector<int>{3, 21}));
}

// Seven requests end in different ways in one page. For /short.bin, whose file has 5000 bytes, the
// log must hold "Open <url> 5000", "Close <url> 2" and "Notify <url> 2 7": the promised length is
// announced, then the cut transfer counts as a network error.
TEST_F(HostTest, StreamsEndWithTheirReasons) {
  LoopbackServer server(root_,
                        "/a.bin lastmod=1000000000 delay=50\n"
                        "/short.bin short=1000\n"
                        "/stall.bin stall=700\n"
                        "/chunked.bin chunked=1 chunk=999 pause=5\n"
                        "/gone.bin status=500\n");
  q7test::WriteFile(root_ + "/short.bin", std::string(5000, 's'));
  q7test::WriteFile(root_ + "/stall.bin", std::string(5000, 't'));
  q7test::WriteFile(root_ + "/chunked.bin", std::string(12345, 'c'));
  HostOptions options;
  // The stalled transfer ends only when the host gives up on it, which has to happen well within
  // the time Run is given below.
  options.stall_seconds = 1;
  BrowserHost host(options);
  const std::vector<std::string> paths = {"/a.bin", "/missing.bin", "/short.bin", "/stall.bin", "/chunked.bin",
                                          "/gone.bin"};
  // Nothing is expected to listen on port 1, so this request fails without any answer from a
  // server.
  const std::string refused = "http://127.0.0.1:1/refused.bin";
  Control()->on_init = [&](NPP instance) {
    // Skipping the slash makes the address relative, so the host must resolve it against the page.
    // The 7 returns as the last number of the Notify line; the refused request carries 8.
    for (const std::string& p : paths) Control()->open_url(instance, p.c_str() + 1, 7);
    Control()->open_url(instance, refused.c_str(), 8);
  };
  ASSERT_TRUE(Open(host, server));
  ASSERT_TRUE(host.Run(20000, [&] { return host.OpenStreams() == 0; }));
  const auto& log = Control()->log;
  struct Expect {
    const char* path;
    const char* open;  // null: no stream at all
    int close;         // the manager's reason: 0 done, 1 user break, 2 network error
  } expects[] = {
      {"/a.bin", " 100000", 0},   {"/missing.bin", nullptr, 2}, {"/short.bin", " 5000", 2},
      {"/stall.bin", " 5000", 2}, {"/chunked.bin", " 0", 0},   {"/gone.bin", nullptr, 2},
  };
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.path);
    std::string url = server.Url(e.path);
    if (e.open) {
      EXPECT_TRUE(Has(log, "Open " + url + e.open));
      EXPECT_TRUE(Has(log, "Close " + url + " " + std::to_string(e.close)));
    } else {
      // A request that fails before a body begins opens no stream, yet its notification must still
      // come.
      EXPECT_FALSE(HasPrefix(log, "Open " + url));
    }
    EXPECT_TRUE(Has(log, "Notify " + url + " " + std::to_string(e.close) + " 7"));
  }
  EXPECT_TRUE(Has(log, "Date " + server.Url("/a.bin") + " 1000000000"));
  EXPECT_FALSE(HasPrefix(log, "Open " + refused));
  EXPECT_TRUE(Has(log, "Notify " + refused + " 2 8"));
  EXPECT_TRUE(Has(log, "Open " + server.Url("/map.qam") + " 8"));
}

// Makes a body in which lost or swapped blocks show. The factor 131 alone repeats after 256 bytes,
// so a slip of 4096 would go unseen; i / 4093 moves the values on by one every 4093 bytes. Adding
// n tells files of different sizes apart: for 700001 the bytes begin 97, 228, 103.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4093 + n) & 0xFF);
  return s;
}

// Bodies reach the plug-in whole and in order however they arrive: past the bytes the host holds for a
// stream before it pauses the transfer, in odd server writes, chunked, and held while the plug-in takes
// nothing until the host has paused the transfer.
TEST_F(HostTest, BodiesArriveWholeAndInOrder) {
  struct Case {
    const char* path;
    size_t size;
    const char* rule;
    bool hold;  // the plug-in takes nothing until the host paused the transfer
  } cases[] = {
      {"/big.bin", (3u << 20) + 17, "", false},
      {"/odd.bin", (1u << 20) + 5, "chunk=7777", false},
      {"/chunked.bin", 700001, "chunked=1 chunk=30001", false},
      {"/held.bin", (2u << 20) + 3, "", true},
  };
  std::string script;
  for (const Case& c : cases) {
    q7test::WriteFile(root_ + c.path, Pattern(c.size));
    // A case with an empty rule gets no script line and is served in the server's default way.
    if (*c.rule) script += std::string(c.path) + " " + c.rule + "\n";
  }
  LoopbackServer server(root_, script);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Control()->Clear();
    BrowserHost host;
    bool paused_seen = false;
    if (c.hold) {
      // Answers 0 until a paused transfer has been seen, then a very large room. The flag latches,
      // because the paused count may fall again once bytes are taken, and going back to 0 would
      // hold the stream up anew.
      Control()->write_ready = [&]() -> uint32_t {
        paused_seen = paused_seen || host.PausedStreams() > 0;
        return paused_seen ? 0x0FFFFFFF : 0;
      };
    }
    Control()->on_init = [&](NPP instance) { Control()->open_url(instance, c.path + 1, 0); };
    ASSERT_TRUE(Open(host, server));
    ASSERT_TRUE(host.Run(20000, [&] { return host.OpenStreams() == 0; }));
    const std::string url = server.Url(c.path);
    EXPECT_TRUE(Has(Control()->log, "Close " + url + " 0"));
    EXPECT_FALSE(HasPrefix(Control()->log, "Gap "));
    // Compared apart from the content, so that a short body fails with two readable numbers.
    EXPECT_EQ(Control()->bodies[url].size(), c.size);
    EXPECT_TRUE(Control()->bodies[url] == Pattern(c.size));  // not EXPECT_EQ: megabytes on a failure
    // Only the hook sets the flag, so for the held case this proves that the pause really took
    // place.
    EXPECT_EQ(paused_seen, c.hold);
    // The hooks refer to this pass's host and flag, so the page is closed while both still exist.
    host.ClosePage();
    host.Unload();
  }
}

TEST_F(HostTest, StreamEndedInsideItsWriteEndsAfterIt) {
  LoopbackServer server(root_, "");
  BrowserHost host;
  int aborts = 0;
  // A value that differs from the expected 0, in case the write handler is never reached.
  int32_t abort_result = -9;
  Control()->on_init = [](NPP instance) { Control()->open_url(instance, "a.bin", 0); };
  Control()->on_write = [&](NPP instance, NPStream* stream, const std::string& url, int32_t) -> int32_t {
    // The address test comes first, so the map's writes are not counted. The counter goes up on
    // each write of a.bin, not only on the abort, which is why 1 at the end means a single write.
    if (url.find("/a.bin") != std::string::npos && aborts++ == 0)
      abort_result = Control()->abort_stream(instance, stream, NPRES_USER_BREAK);
    return 0;
  };
  ASSERT_TRUE(Open(host, server));
  ASSERT_TRUE(host.Run(10000, [&] { return host.OpenStreams() == 0; }));
  EXPECT_EQ(abort_result, 0);
  const auto& log = Control()->log;
  std::string url = server.Url("/a.bin");
  EXPECT_TRUE(Has(log, "Close " + url + " 1"));
  EXPECT_FALSE(HasPrefix(log, "nested"));
  EXPECT_EQ(aborts, 1);  // nothing more was written once the stream was ended
}

TEST_F(HostTest, PostsSplitHeadersAndReadFileBodies) {
  LoopbackServer server(root_, "");
  q7test::WriteFile(root_ + "/upload.txt", "from a file");
  BrowserHost host;
  // The length 7 is that of "x=1&y=2" alone. The server must report the same 7, which shows that
  // the header lines left the body, and the tab after the colon must arrive as one space.
  std::string form = "Content-type:\tapplication/x-www-form-urlencoded\nContent-length:\t7\n\nx=1&y=2";
  std::string file = root_ + "/upload.txt";
  Control()->on_init = [&](NPP instance) {
    Control()->post_url(instance, "form", nullptr, form.data(), static_cast<uint32_t>(form.size()), false, 0);
    // With the flag true the buffer is a path, and the file's content is what must be posted.
    Control()->post_url(instance, "upload", nullptr, file.c_str(), static_cast<uint32_t>(file.size()), true, 0);
  };
  ASSERT_TRUE(Open(host, server));
  ASSERT_TRUE(host.Run(10000, [&] { return host.OpenStreams() == 0; }));
  std::string log = server.Log();
  EXPECT_NE(log.find("POST /form 7 ["), std::string::npos) << log;
  EXPECT_NE(log.find("Content-type: application/x-www-form-urlencoded"), std::string::npos) << log;
  EXPECT_NE(log.find("body x=1&y=2\n"), std::string::npos) << log;
  EXPECT_NE(log.find("body from a file\n"), std::string::npos) << log;
}

// An empty target must be recorded as "_self", with the address resolved against the page. The
// navigation is there as soon as OpenPage returns, and next.html need not exist.
TEST_F(HostTest, TargetedRequestsNavigateAndCloseRunsDestroyAndShutdown) {
  LoopbackServer server(root_, "");
  BrowserHost host;
  Control()->on_init = [](NPP instance) { Control()->goto_url(instance, "next.html", "", 0); };
  ASSERT_TRUE(Open(host, server));
  ASSERT_EQ(host.navigations().size(), 1u);
  EXPECT_EQ(host.navigations()[0].url, server.Url("/next.html"));
  EXPECT_EQ(host.navigations()[0].target, "_self");
  // ClosePage ends the instance and Unload the library, in that order; the records of both are
  // read afterwards.
  host.ClosePage();
  host.Unload();
  EXPECT_TRUE(Has(host.events(), "NPP_Destroy 0"));
  EXPECT_TRUE(Has(host.events(), "NP_Shutdown 0"));
  EXPECT_TRUE(Has(Control()->log, "Destroy"));
}

// Only the path check is asked here; nothing is loaded.
TEST(HostLoad, RefusesDownloadAndCacheFolders) {
  EXPECT_TRUE(IsDownloadOrCachePath("/opt/plug/NP32QVW/PV70/DOWNLOAD/evil.so"));
  EXPECT_FALSE(IsDownloadOrCachePath("/opt/plug/np32qvw.so"));
  const char* home = std::getenv("HOME");
  // XDG_CACHE_HOME moves the cache folder elsewhere, so ~/.cache is expected to count only while
  // that variable is unset.
  if (home && !std::getenv("XDG_CACHE_HOME")) {
    EXPECT_TRUE(IsDownloadOrCachePath(std::string(home) + "/.cache/x.so"));
  }
}

}  // namespace
