// URL streams on the virtual clock with a fake host (tests/support/net_host_fake.h). Idle time-outs, Escape, reads at
// the end of the data, a total reported past the bytes sent, and the schemes OpenUrlStream takes.
#include "base/netstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/fileio_w.h"
#include "base/mem32_w.h"
#include "modules/services.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/message.h"
#include "platform/window.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/net_host_fake.h"
#include "tests/support/services_fake.h"

namespace {

// Create is a plain function without access to the fixture, so the current test's host is reached
// through this. It is set in SetUp and cleared in TearDown.
q7test::NetHostFake* g_host = nullptr;

// Stands in for the object factory: the stream class is the real one, and the other network
// objects it asks for come from the fake host.
ModuleResult Create(void*, const QelGuid* cls, const QelGuid* iid, QelInterfaceObject** out) {
  if (GuidEqual(cls, &kClassNetStream)) return NetStreamCreate(iid, out);
  return q7test::CreateFakeNetObject(g_host, cls, out);
}

class NetStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    g_host = &host_;
    Modules().QelCreateInstance = Create;
    plat::test::UseVirtualClock(true);
    // Lets virtual time run on by itself. The tests never advance the clock, so a wait could not
    // reach its time-out otherwise.
    plat::test::SetClockAutoAdvance(5);
    channel_.SetTrustMode(0);
  }
  void TearDown() override {
    plat::test::SetClockAutoAdvance(0);
    plat::test::UseVirtualClock(false);
    // Each test must release all the interfaces it got; a leaked stream shows up here.
    EXPECT_EQ(NetStreamLiveCount(), 0);
    g_host = nullptr;
  }
  // A repeating alphabet, so that data read from a wrong offset differs. Byte 950 is 'o', since
  // 950 % 26 = 14.
  static std::string Bytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
  }

  q7test::NetHostFake host_;
  ScopedServices<ModulesServices> modules_{Modules()};
  FileChannelFake channel_;
};

TEST_F(NetStreams, AWholeFetchReadsToTheEndAndNoFurther) {
  // The data, the total the host reports, and how much arrives per step. 300 does not divide 1000,
  // so the last step is a short one.
  host_.script = {Bytes(1000), 1000, 300};
  QelInterfaceObject* reader = nullptr;
  ASSERT_EQ(OpenUrlStream("http://srv/a.bin", &reader), 0u);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(host_.urls, std::vector<std::string>{"http://srv/a.bin"});
  // OpenUrlStream hands out a reader that is not open yet; positioning and reading come after this
  // call.
  ASSERT_EQ(QelCall<QelResult>(reader, kNsrOpen, 0u, 2u), 0u);
  char buffer[100];
  uint32_t read = 0;
  ASSERT_EQ(QelCall<QelResult>(reader, kNsrSetPosition, 950u), 0u);
  // Only 50 bytes lie between 950 and the end. That counts as success because the caller learns
  // the number through read.
  EXPECT_EQ(QelCall<QelResult>(reader, kNsrRead, static_cast<void*>(buffer), 100u, &read), 0u);
  EXPECT_EQ(read, 50u);
  EXPECT_EQ(std::string(buffer, 50), Bytes(1000).substr(950));
  ASSERT_EQ(QelCall<QelResult>(reader, kNsrSetPosition, 950u), 0u);
  // The same read without a place for the count: the shortage can be told only through the result,
  // so it becomes kNetStreamShort.
  EXPECT_EQ(QelCall<QelResult>(reader, kNsrRead, static_cast<void*>(buffer), 100u, static_cast<uint32_t*>(nullptr)),
            kNetStreamShort);
  EXPECT_EQ(QelCall<QelResult>(reader, kNsrSetPosition, 1001u), kNetStreamBadPosition);
  EXPECT_EQ(QelCall<QelResult>(reader, kNsrOpen, 0u, 2u), kNetStreamAlreadyOpen);
  QelCall<QelResult>(reader, kNsrClose);
  EXPECT_EQ(QelCall<QelResult>(reader, kNsrClose), kNetStreamNotOpen);
  QelRelease(reader);
}

TEST_F(NetStreams, ATotalPastTheBytesSentReadsOnlyWhatArrived) {
  host_.script = {Bytes(1000), 5000, 500};
  QelInterfaceObject* control = nullptr;
  ASSERT_EQ(NetStreamCreate(&kIidNetStreamControl, &control), 0u);
  void* reader = nullptr;
  // Control and reader are two interfaces of one stream, each with its own reference, so both are
  // released below.
  ASSERT_EQ(QelQuery(control, &kIidNetStreamReader, &reader), 0u);
  QelCall<QelResult>(control, kNscSetUrl, "http://srv/short.bin");
  ASSERT_EQ(QelCall<QelResult>(reader, kNsrOpen, 0u, 2u), 0u);
  std::vector<char> buffer(5000, '\x7f');
  uint32_t read = 0;
  QelCall<QelResult>(reader, kNsrRead, static_cast<void*>(buffer.data()), 5000u, &read);
  EXPECT_EQ(read, 1000u);
  EXPECT_EQ(std::string(buffer.data(), 1000), Bytes(1000));
  // The fill byte right after the data shows that the missing 4000 bytes were not made up in the
  // caller's buffer.
  EXPECT_EQ(buffer[1000], '\x7f');
  // The reported total of 5000 was never reached, so the transfer does not count as complete.
  EXPECT_EQ(QelCall<uint32_t>(control, kNscIsComplete), 0u);
  QelCall<QelResult>(reader, kNsrClose);
  QelRelease(reader);
  QelRelease(control);
}

TEST_F(NetStreams, TenSecondsWithoutProgressTimeOutAndTheNextStartBeginsAgain) {
  host_.script = {Bytes(100), 100, 0};  // the network never moves
  QelInterfaceObject* control = nullptr;
  ASSERT_EQ(NetStreamCreate(&kIidNetStreamControl, &control), 0u);
  QelCall<QelResult>(control, kNscSetUrl, "http://srv/stalled");
  ASSERT_EQ(QelCall<QelResult>(control, kNscStart), 0u);
  const uint32_t before = plat::GetTickCount();
  EXPECT_EQ(QelCall<QelResult>(control, kNscWait, 10u), kNetStreamFailed);
  // The bound is 10 ms under ten seconds, which leaves slack for a clock that moves in steps of 5.
  EXPECT_GE(plat::GetTickCount() - before, 9990u);
  // The network now moves. The same control object can be started again after the failure, and
  // this makes a second network object.
  host_.script.step = 50;
  ASSERT_EQ(QelCall<QelResult>(control, kNscStart), 0u);
  EXPECT_EQ(host_.networks, 2);
  EXPECT_EQ(host_.aborts, std::vector<uint32_t>{kNetStreamFailed}) << "the old transfer is closed first";
  EXPECT_EQ(QelCall<QelResult>(control, kNscWait, 100u), 0u);
  QelRelease(control);
}

TEST_F(NetStreams, EscapeAbortsTheWaitAndOtherKeysAreLost) {
  // At 10 bytes a step this takes 10,000 steps, so the keys are seen long before the data could be
  // complete.
  host_.script = {Bytes(100000), 100000, 10};
  plat::WNDCLASSA wc{};
  wc.lpfnWndProc = plat::DefWindowProcA;
  wc.lpszClassName = "NetStreamTestWindow";
  plat::RegisterClassA(&wc);
  // The posted keys need a window to belong to; it is never shown.
  const plat::HWND w = plat::CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 10, 10, 0, 0, 0, nullptr);
  // Posted ahead of Escape, so the wait has to take this key off the queue before it gets to the
  // one that stops it.
  plat::PostMessageA(w, plat::WM_KEYDOWN, 'A', 0);
  plat::PostMessageA(w, plat::WM_KEYDOWN, plat::VK_ESCAPE, 0);
  QelInterfaceObject* control = nullptr;
  ASSERT_EQ(NetStreamCreate(&kIidNetStreamControl, &control), 0u);
  QelCall<QelResult>(control, kNscSetUrl, "http://srv/long");
  ASSERT_EQ(QelCall<QelResult>(control, kNscStart), 0u);
  EXPECT_EQ(QelCall<QelResult>(control, kNscWait, 100000u), kNetStreamFailed);
  EXPECT_EQ(host_.aborts, std::vector<uint32_t>{kNetStreamFailed});
  plat::MSG m;
  // Neither key is left: the wait removed the 'A' without passing it on.
  EXPECT_FALSE(plat::PeekMessageA(&m, 0, plat::WM_KEYDOWN, plat::WM_KEYDOWN, plat::PM_REMOVE));
  QelRelease(control);
  plat::DestroyWindow(w);
}

TEST_F(NetStreams, OpenUrlStreamTakesOnlyItsSchemes) {
  host_.script = {Bytes(10), 10, 10};
  // Trust mode matters for file URLs: the same address gives a stream in mode 0 and none in mode
  // 1. A bare path is no URL and gives none either.
  struct Row {
    const char* url;
    int32_t trust;
    bool stream;
  } rows[] = {
      {"http://srv/x", 0, true},     {"rtsp://srv/x", 0, true},       {"file:///C:/x", 0, true},
      {"file:///C:/x", 1, false},    {"https://srv/x", 0, false},     {"javascript:alert(1)", 0, false},
      {"C:\\x.bin", 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url);
    channel_.SetTrustMode(r.trust);
    // Starts as a non-null dummy, so a refused address passes only if the call itself writes null.
    QelInterfaceObject* reader = reinterpret_cast<QelInterfaceObject*>(1);
    // A refused scheme is not an error: the result is 0 either way, and callers have to test the
    // reader.
    EXPECT_EQ(OpenUrlStream(r.url, &reader), 0u);
    EXPECT_EQ(reader != nullptr, r.stream);
    if (reader) QelRelease(reader);
  }
  EXPECT_EQ(OpenUrlStream("http://srv/x", nullptr), kNetStreamNullOut);
}

}  // namespace
