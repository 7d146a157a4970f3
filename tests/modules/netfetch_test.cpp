// Fetching a URL through a fake network service on the virtual clock into the host's memory stream, with the
// host's download status object; the download list in record-file slot 22.
#include "modules/netfetch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/fileio_w.h"
#include "base/mem32_w.h"
#include "base/netstream.h"
#include "base/messag_w.h"
#include "base/record.h"
#include "engine/services.h"
#include "modules/hostclass.h"
#include "modules/services.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/message.h"
#include "platform/resource.h"
#include "platform/window.h"
#include "shell/services.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/host_library.h"
#include "tests/support/net_service_fake.h"
#include "tests/support/services_fake.h"

namespace {

// Tests URL fetching, the download list, the status object and the URL stream without a network. A
// scripted service stands in for the real one, while the other objects a fetch needs are made by
// the host library. Each test sets a script and runs a fetch, which waits on the virtual clock, so
// time-outs of many seconds pass at once. The pointers here let plain functions and lambdas
// without captures reach the running fixture. Set-up takes a count of live objects that the end of
// each test must match again.
q7test::NetServiceFake* g_fake = nullptr;
HostLibrary* g_library = nullptr;
std::vector<std::string>* g_alerts = nullptr;
std::string g_location;

// Stands in for object creation: a request for the network service gets the fake, and other
// classes go to the host library. The local starts as null, so a creation that fails without
// writing its output still gives the caller null.
ModuleResult Create(void*, const QelGuid* cls, const QelGuid* iid, QelInterfaceObject** out) {
  if (GuidEqual(cls, &kClassNetService)) return q7test::CreateFakeNetService(g_fake, cls, out);
  void* made = nullptr;
  const QelResult r = QelCreateInstance(g_library->lib, cls, iid, &made);
  *out = static_cast<QelInterfaceObject*>(made);
  return r;
}

std::string Bytes(size_t n) {
  std::string b(n, '\0');
  // Steps through the alphabet seven letters at a time: a, h, o, v, c and so on, repeating after
  // 26 bytes. Neither 512 nor 1024 is a multiple of 26, so a block that is lost, doubled or put in
  // the wrong place shows up in the comparison.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>('a' + i * 7 % 26);
  return b;
}

// Copies the bytes out and leaves the handle with the caller. The length must be passed in because
// the block may be bigger than its data.
std::string Held(MemHandle h, int32_t length) {
  const auto* p = static_cast<const char*>(MemLock(h));
  std::string s(p, static_cast<size_t>(length));
  MemUnlock(h);
  return s;
}

class NetFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(library_.lib, nullptr);
    g_fake = &fake_;
    g_library = &library_;
    g_alerts = &alerts_;
    Modules().QelCreateInstance = Create;
    Modules().QelLibrary = []() -> void* { return nullptr; };
    g_location = "http://www.example.org/course/piece.qam";
    Engine().GetNetLocationText = [](char* buffer, int32_t size) -> int32_t {
      // strncpy adds no terminator when the text fills the space, so the last byte is set by hand.
      std::strncpy(buffer, g_location.c_str(), static_cast<size_t>(size - 1));
      buffer[size - 1] = '\0';
      return static_cast<int32_t>(std::strlen(buffer));
    };
    Shell().RunModalDialog = [](int32_t, plat::HWND, DialogProc, plat::LPARAM param) -> plat::LRESULT {
      g_alerts->push_back(reinterpret_cast<const AlertBoxParams*>(param)->text);
      return 1;
    };
    // The pieces are built with explicit lengths because the alert holds zero bytes, at which an
    // ordinary C string would end. The URL takes the place of %s.
    const std::string alert = std::string("\1\0", 2) + "OK" + std::string(1, '\0') + std::string(2, '\0') +
                              "not here: %s" + std::string(1, '\0');
    plat::test::AddResource(kAlertResourceType, kAlertForeignUrl, alert.data(), static_cast<plat::DWORD>(alert.size()));
    plat::test::UseVirtualClock(true);
    channel_.SetTrustMode(0);
    // The record tables come up before the fetch module, whose download list keeps its data as
    // records.
    ASSERT_EQ(RecordTablesInit(), 1);
    ASSERT_EQ(NetFetchInit(), 1);
    // Taken last, so that objects made during set-up are not mistaken for leaks in TearDown.
    live_ = QelLiveObjectCount();
  }
  void TearDown() override {
    NetFetchShutdown();
    EXPECT_EQ(fake_.live, 0) << "the service is released at the end of each fetch";
    EXPECT_EQ(QelLiveObjectCount(), live_) << "every interface released";
    plat::test::ClearResources();
    plat::test::UseVirtualClock(false);
    g_fake = nullptr;
    g_library = nullptr;
  }

  struct Result {
    // When data is not 0 the test owns it and must free it.
    int32_t r;
    MemHandle data;
    int32_t length, cancelled;
    std::string name;
  };
  Result Run(const char* url, int32_t timeout, bool wantData = true) {
    Result out{};
    // Starts with text so that a failed fetch has to clear it: the failure cases expect an empty
    // name, not this word.
    char name[16] = "untouched";
    out.r = FetchUrlAndWait(url, timeout, wantData ? &out.data : nullptr, name, sizeof name, &out.length,
                            &out.cancelled);
    out.name = name;
    return out;
  }

  q7test::NetServiceFake fake_;
  HostLibrary library_;
  ScopedServices<ModulesServices> modules_{Modules()};
  ScopedServices<EngineServices> engine_{Engine()};
  ScopedServices<ShellServices> shell_{Shell()};
  FileChannelFake channel_;
  std::vector<std::string> alerts_;
  uint32_t live_ = 0;
};

TEST_F(NetFetch, WholeTransfersOfEveryLengthArriveByteForByte) {
  // Lengths around the first block of 512 bytes and the growth step of 1024.
  for (const size_t n : {1u, 511u, 512u, 513u, 1025u, 40000u}) {
    SCOPED_TRACE(n);
    // At 300 bytes a step, the second step runs from 300 to 600 and so crosses the end of the
    // first block at 512.
    fake_.script = {Bytes(n), static_cast<uint32_t>(n), 300};
    const Result got = Run("http://www.example.org/media/clip.wav", 0);
    ASSERT_EQ(got.r, kFetchOk);
    EXPECT_EQ(got.cancelled, 0);
    ASSERT_EQ(got.length, static_cast<int32_t>(n));
    ASSERT_NE(got.data, 0u);
    EXPECT_GE(MemSize(got.data), got.length);
    EXPECT_EQ(Held(got.data, got.length), Bytes(n));
    EXPECT_EQ(got.name, "clip.wav");
    MemFree(got.data);
  }
  EXPECT_EQ(fake_.stops, std::vector<uint32_t>(6, 0u)) << "each fetch ends by telling the service to stop";
}

TEST_F(NetFetch, StallsTimeOutsAndTheServicesFailures) {
  struct Case {
    const char* what;
    q7test::NetServiceScript script;
    int32_t timeout;
    int32_t result, cancelled;
  };
  // The last column tells who ended the fetch: 1 when it was given up for a stall or a time-out, 0
  // when the service itself finished or failed. So an error status fails with 0, while a transfer
  // whose 1000 bytes all came but was never reported done runs into its 2000 ms time-out and fails
  // with 1.
  const Case cases[] = {
      // Nothing for 30 s with no time-out of the caller's: the stall ends it.
      {"never a byte", {Bytes(100), 100, 0}, 0, kFetchFailed, 1},
      {"stops half way", {Bytes(1000), 1000, 100, 500}, 0, kFetchFailed, 1},
      // A time-out of the caller's turns the stall check off and counts from the start.
      {"slow past the time-out", {Bytes(100000), 100000, 10}, 5000, kFetchFailed, 1},
      {"in time", {Bytes(1000), 1000, 500}, 5000, kFetchOk, 0},
      {"an error status", {Bytes(1000), 1000, 100, ~0u, true, 0x80004005}, 0, kFetchFailed, 0},
      {"bytes but never done", {Bytes(1000), 1000, 100, ~0u, false}, 2000, kFetchFailed, 1},
      {"done without a byte", {"", 0, 100}, 0, kFetchFailed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.script = c.script;
    const uint32_t start = plat::GetTickCount();
    const Result got = Run("http://www.example.org/a.bin", c.timeout);
    EXPECT_EQ(got.r, c.result);
    EXPECT_EQ(got.cancelled, c.cancelled);
    EXPECT_EQ(got.data == 0, c.result != kFetchOk);
    EXPECT_EQ(got.name, c.result == kFetchOk ? "a.bin" : "");
    if (got.data) MemFree(got.data);
    if (std::string(c.what) == "never a byte") {
      // Measured on the virtual clock. The upper limit shows that the stall is noticed within a
      // second of the 30 s.
      const uint32_t took = plat::GetTickCount() - start;
      EXPECT_GE(took, 30000u);
      EXPECT_LT(took, 31000u);
    }
  }
  fake_.fail_fetch = true;
  EXPECT_EQ(Run("http://www.example.org/a.bin", 0).r, kFetchFailed);
}

TEST_F(NetFetch, EscapeCancelsAndOtherKeysAreTakenWithIt) {
  plat::WNDCLASSA wc{};
  wc.lpfnWndProc = plat::DefWindowProcA;
  wc.lpszClassName = "NetFetchTestWindow";
  plat::RegisterClassA(&wc);
  const plat::HWND w = plat::CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 10, 10, 0, 0, 0, nullptr);
  plat::PostMessageA(w, plat::WM_KEYDOWN, 'A', 0);
  plat::PostMessageA(w, plat::WM_KEYDOWN, plat::VK_ESCAPE, 0);
  // Ten bytes a step leave the transfer far from done when the keys are read. The A was posted
  // ahead of Escape, so it has to be taken from the queue before Escape is reached.
  fake_.script = {Bytes(100000), 100000, 10};
  const Result got = Run("http://www.example.org/long.bin", 0);
  EXPECT_EQ(got.r, kFetchFailed);
  EXPECT_EQ(got.cancelled, 1);
  EXPECT_EQ(got.data, 0u);
  plat::MSG m;
  EXPECT_FALSE(plat::PeekMessageA(&m, 0, plat::WM_KEYDOWN, plat::WM_KEYDOWN, plat::PM_REMOVE));
  plat::DestroyWindow(w);
}

TEST_F(NetFetch, WithoutADataOutputTheFetchEndsAtTheFirstNews) {
  fake_.script = {Bytes(100000), 100000, 1000};
  const Result got = Run("http://www.example.org/big.bin", 0, false);
  EXPECT_EQ(got.r, kFetchOk);
  // One step of 1000 bytes had come by then; the length is not the full 100000, and nothing waits
  // for the rest.
  EXPECT_EQ(got.length, 1000) << "the bytes received when the size became known";
  EXPECT_LE(fake_.idles, 3);
}

TEST_F(NetFetch, ArgumentsAndTheNonTrustingServerCheck) {
  fake_.script = {Bytes(10), 10, 10};
  // Values other than 0, so that the checks below show a refused call still clearing the data and
  // the length.
  int32_t length = 5, cancelled = 5;
  MemHandle data = 7;
  EXPECT_EQ(FetchUrlAndWait(nullptr, 0, &data, nullptr, 0, &length, &cancelled), kFetchRefused);
  EXPECT_EQ(data, 0u);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(FetchUrlAndWait("http://x/y", 0, &data, nullptr, 0, nullptr, &cancelled), kFetchRefused);
  EXPECT_EQ(FetchUrlAndWait("http://x/y", 0, &data, nullptr, 0, &length, nullptr), kFetchRefused);
  // An empty URL counts as a failure, not a refusal, but it too ends before a service is made.
  EXPECT_EQ(FetchUrlAndWait("", 0, &data, nullptr, 0, &length, &cancelled), kFetchFailed);
  EXPECT_EQ(fake_.made, 0);

  channel_.SetTrustMode(1);
  struct Case {
    const char* url;
    bool refused;
  };
  // The same registrable domain is one server; a shared public suffix, or the last two labels alone, is not.
  g_location = "http://www.example.co.uk/course/piece.qam";
  // The piece's server belongs to example.co.uk, so cdn.example.co.uk passes, while other.co.uk
  // shares only the suffix co.uk and is refused. Letter case and the port play no part.
  const Case cases[] = {
      {"http://cdn.example.co.uk/m.wav", false},
      {"http://WWW.EXAMPLE.CO.UK:8080/m.wav", false},
      {"http://other.co.uk/m.wav", true},
      {"http://www.example.org/m.wav", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    alerts_.clear();
    const int made = fake_.made;
    const Result got = Run(c.url, 0);
    EXPECT_EQ(got.r, c.refused ? kFetchRefused : kFetchOk);
    EXPECT_EQ(fake_.made, made + (c.refused ? 0 : 1)) << "a refused URL makes no service";
    EXPECT_EQ(alerts_, c.refused ? std::vector<std::string>{std::string("not here: ") + c.url}
                                 : std::vector<std::string>{});
    if (got.data) MemFree(got.data);
  }
}

TEST_F(NetFetch, UrlFileNames) {
  struct Case {
    const char* url;
    int32_t size;
    const char* name;
  };
  // The name is what follows the last slash of either kind, so "a/b\c/d" gives "d" and a URL
  // ending in a slash gives an empty name. The size includes the terminator: 5 leaves room for
  // "long".
  const Case cases[] = {
      {"http://srv/a/b/clip.wav", 64, "clip.wav"}, {"C:\\media\\x.bmp", 64, "x.bmp"}, {"plain", 64, "plain"},
      {"http://srv/dir/", 64, ""},                  {"http://srv/long.name", 5, "long"}, {"a/b\\c/d", 64, "d"},
  };
  for (const Case& c : cases) {
    char buffer[64] = "junk";
    UrlFileName(c.url, buffer, c.size);
    EXPECT_STREQ(buffer, c.name) << c.url;
  }
}

TEST_F(NetFetch, TheDownloadListKeepsDataAsRecordsByUrl) {
  // Wraps a fresh copy of the bytes in an entry. A successful add hands the entry to the list;
  // after a failed one it is still the caller's to delete.
  auto make = [](const char* url, const std::string& bytes) {
    MemHandle h = MemNewCopy(bytes.data(), static_cast<int32_t>(bytes.size()));
    return NewDownloadEntry(url, "name", h);
  };
  DownloadEntry* a = make("http://srv/B.wav", "bee");
  ASSERT_EQ(DownloadListAdd(a), 0);
  EXPECT_EQ(a->data, 0u) << "the record holds the data now";
  ASSERT_EQ(DownloadListAdd(make("http://srv/a.wav", "ay")), 0);
  ASSERT_EQ(DownloadListAdd(make("http://srv/c.wav", "sea")), 0);

  DownloadEntry* found = nullptr;
  ASSERT_EQ(DownloadListFind("HTTP://SRV/b.WAV", &found), 0) << "URLs compare without case";
  ASSERT_EQ(found, a);
  // Loading and releasing work on a copy of the reference, so the entry in the list keeps its own.
  RecordRef ref = found->record;
  const MemHandle loaded = LoadRecord(&ref);
  ASSERT_NE(loaded, 0u);
  EXPECT_EQ(Held(loaded, 3), "bee");
  ReleaseRecordRef(&ref, 0);
  EXPECT_EQ(DownloadListFind("http://srv/none.wav", &found), kDownloadNotFound);
  EXPECT_EQ(found, nullptr);

  // A record purged from the store takes its entry with it.
  ASSERT_EQ(DownloadListFind("http://srv/c.wav", &found), 0);
  // The entry goes with its record, so the found pointer must not be used again until the next
  // lookup sets it.
  ASSERT_NE(DiscardRecordRef(&found->record), 0);
  EXPECT_EQ(DownloadListFind("http://srv/c.wav", &found), kDownloadNotFound);
  EXPECT_EQ(DownloadListRemove("http://srv/c.wav"), 0) << "gone from the list: nothing to remove";

  EXPECT_EQ(DownloadListRemove("http://srv/a.wav"), 0);
  EXPECT_EQ(DownloadListFind("http://srv/a.wav", &found), kDownloadNotFound);
  EXPECT_EQ(DownloadListFind("http://srv/b.wav", &found), 0) << "the others stay";

  NetFetchShutdown();
  DownloadEntry* late = make("http://srv/d.wav", "dee");
  EXPECT_EQ(DownloadListAdd(late), kDownloadNotFound) << "no list";
  EXPECT_EQ(DownloadListFind("http://srv/b.wav", &found), kDownloadNotFound);
  DeleteDownloadEntry(late);
  // Brings the module up again so that the shutdown in TearDown has an init to match.
  ASSERT_EQ(NetFetchInit(), 1);
}

TEST_F(NetFetch, TheStatusObjectOfTheHostLibrary) {
  void* ex = library_.Make(qelid::kNetCallbackObject, qelid::kNetCallbackEx);
  ASSERT_NE(ex, nullptr);
  void* cb = nullptr;
  // A second interface of the same object: the test reports events through this one and reads the
  // state through the other. Both must be released, or the live count in TearDown is off.
  ASSERT_EQ(QelQuery(ex, &qelid::kNetCallback, &cb), 0u);
  uint32_t status = 9, bytes = 9, total = 9;
  int32_t stalled = 9, done = 9;
  QelCall<QelResult>(ex, kNcbxGetStatus, &status, &bytes, &total, &stalled, &done);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(stalled, 0);
  plat::test::AdvanceClock(kNetCallbackStallMs);
  // Outputs the caller does not want may be null.
  QelCall<QelResult>(ex, kNcbxGetStatus, nullptr, nullptr, nullptr, &stalled, nullptr);
  EXPECT_EQ(stalled, 1) << "10 s without progress from the start";
  // Bytes after the stall time do not revive the transfer; a status call does.
  QelCall<QelResult>(cb, kNcbOnProgress, 0u, 0u, 0u, 500u, 0u, 100u);
  QelCall<QelResult>(ex, kNcbxGetStatus, &status, &bytes, &total, &stalled, &done);
  EXPECT_EQ(bytes, 100u);
  EXPECT_EQ(total, 500u);
  EXPECT_EQ(stalled, 1);
  QelCall<QelResult>(cb, kNcbOnStatus, 0u, 0u);
  QelCall<QelResult>(ex, kNcbxGetStatus, nullptr, nullptr, nullptr, &stalled, nullptr);
  EXPECT_EQ(stalled, 0);
  QelCall<QelResult>(ex, kNcbxSetTimeout, 0u);
  // Ten times the stall time passes, which would count as a stall if the check were still on.
  plat::test::AdvanceClock(100000);
  QelCall<QelResult>(ex, kNcbxGetStatus, nullptr, nullptr, nullptr, &stalled, nullptr);
  EXPECT_EQ(stalled, 0) << "time-out 0 is off";
  QelCall<QelResult>(cb, kNcbSetStatus, 7u);
  QelCall<QelResult>(cb, kNcbOnDone, 3u, 0u);
  // The status given with the end of the transfer, 3, replaces the 7 set just before.
  QelCall<QelResult>(ex, kNcbxGetStatus, &status, nullptr, nullptr, nullptr, &done);
  EXPECT_EQ(status, 3u);
  EXPECT_EQ(done, 1);
  QelRelease(cb);
  QelRelease(ex);
}

}  // namespace

namespace {

// A module's URL stream drives the same pair: the network service and the host's memory stream.
TEST_F(NetFetch, AModulesUrlStreamReadsThroughTheServiceAndTheMemoryStream) {
  InstallNetStreamClass();
  for (const size_t n : {1u, 700u, 5000u}) {
    SCOPED_TRACE(n);
    fake_.script = {Bytes(n), static_cast<uint32_t>(n), 256};
    QelInterfaceObject* reader = nullptr;
    ASSERT_EQ(OpenUrlStream("http://www.example.org/m.bin", &reader), 0u);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(QelCall(reader, kNsrOpen, 0u, 2u), 0u);
    uint32_t size = 0;
    ASSERT_EQ(QelCall(reader, kNsrGetSize, &size), 0u);
    EXPECT_EQ(size, n);
    // Asks for 10 bytes more than were sent. The read still succeeds, and only the count it
    // returns tells how much of the buffer is data.
    std::string got(n + 10, '\0');
    uint32_t read = 0;
    EXPECT_EQ(QelCall(reader, kNsrRead, got.data(), static_cast<uint32_t>(n + 10), &read), 0u);
    EXPECT_EQ(read, n) << "never past the bytes that came, though the reader's block is bigger";
    got.resize(read);
    EXPECT_EQ(got, Bytes(n));
    QelCall(reader, kNsrClose);
    QelRelease(reader);
  }
  EXPECT_EQ(NetStreamLiveCount(), 0);
}

}  // namespace

namespace {

// The shell asks for the list before the module system's entries are in: joining makes it.
TEST_F(NetFetch, TheListIsThereOnceTheFetchJoinsTheModuleSystem) {
  // Undoes the init from SetUp to get the state before joining. The add that fails leaves the
  // entry with the test, which is why the same pointer can be added again after InstallNetFetch.
  NetFetchShutdown();
  DownloadEntry* e = NewDownloadEntry("http://srv/a.wav", "a.wav", MemNewCopy("abc", 3));
  EXPECT_EQ(DownloadListAdd(e), kDownloadNotFound) << "no list yet";
  InstallNetFetch();
  ASSERT_EQ(DownloadListAdd(e), 0);
  DownloadEntry* found = nullptr;
  EXPECT_EQ(DownloadListFind("http://srv/a.wav", &found), 0);
  EXPECT_EQ(found, e);
}

}  // namespace
