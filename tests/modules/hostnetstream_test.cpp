// The network stream as the host's class 8: a library instance whose four interfaces are the URL stream's,
// fetching through the fake network and reader objects (tests/support/net_host_fake.h) on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/fileio_w.h"
#include "base/mem32_w.h"
#include "base/netstream.h"
#include "modules/hostclass.h"
#include "modules/services.h"
#include "platform/clock.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/host_library.h"
#include "tests/support/net_host_fake.h"
#include "tests/support/services_fake.h"

namespace {

// Create has no parameter for the fixture, so it reaches the fake host and the library through
// these two pointers. They are set in SetUp and cleared in TearDown, and Create must not be called
// outside that span.
q7test::NetHostFake* g_host = nullptr;
HostLibrary* g_library = nullptr;

// Streams come from the library, the objects they drive from the fake.
ModuleResult Create(void*, const QelGuid* cls, const QelGuid* iid, QelInterfaceObject** out) {
  if (GuidEqual(cls, &kClassNetStream)) {
    // Starts as null so that a creation that fails without writing its output still hands null to
    // the caller.
    void* made = nullptr;
    const QelResult r = QelCreateInstance(g_library->lib, cls, iid, &made);
    *out = static_cast<QelInterfaceObject*>(made);
    return r;
  }
  return q7test::CreateFakeNetObject(g_host, cls, out);
}

class HostNetStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(library_.lib, nullptr);
    g_host = &host_;
    g_library = &library_;
    InstallNetStreamClass();
    Modules().QelCreateInstance = Create;
    plat::test::UseVirtualClock(true);
    plat::test::SetClockAutoAdvance(5);
    channel_.SetTrustMode(0);
    // Taken last, when library_ and whatever SetUp made already exist, so the check in TearDown
    // sees just what the test body left behind.
    live_ = QelLiveObjectCount();
  }
  void TearDown() override {
    plat::test::SetClockAutoAdvance(0);
    plat::test::UseVirtualClock(false);
    // Both counts are compared while library_ is still alive, since members are destroyed after
    // TearDown. A test body therefore has to release each interface it obtained before it returns.
    EXPECT_EQ(NetStreamLiveCount(), 0) << "every stream's area freed";
    EXPECT_EQ(QelLiveObjectCount(), live_) << "every interface released";
    g_host = nullptr;
    g_library = nullptr;
  }

  q7test::NetHostFake host_;
  HostLibrary library_;
  ScopedServices<ModulesServices> modules_{Modules()};
  FileChannelFake channel_;
  uint32_t live_ = 0;
};

TEST_F(HostNetStream, AWholeFetchThroughTheLibrarysClass) {
  std::string bytes(700, '\0');
  // The pattern repeats every 23 bytes, and neither 256 nor 650 is a multiple of 23, so bytes
  // shifted by such an amount would not compare equal. Byte 650, for instance, is 'A' + 6, a 'G'.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('A' + i % 23);
  host_.script = {bytes, 700, 256};
  QelInterfaceObject* reader = nullptr;
  ASSERT_EQ(OpenUrlStream("http://srv/m.bin", &reader), 0u);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(host_.networks, 1);
  EXPECT_EQ(host_.urls, std::vector<std::string>{"http://srv/m.bin"});

  // The module's view: the reader is the host's stream interface, the others are reached from it.
  ASSERT_EQ(QelCall(reader, kNsrOpen, 0u, 2u), 0u);
  uint32_t size = 0;
  ASSERT_EQ(QelCall(reader, kNsrGetSize, &size), 0u);
  EXPECT_EQ(size, 700u);
  char buffer[100];
  uint32_t read = 0;
  // 650 + 100 runs past the 700 bytes. The read still answers 0 and reports the 50 bytes it could
  // deliver, so callers must go by the count and not by the size they asked for.
  ASSERT_EQ(QelCall(reader, kNsrSetPosition, 650u), 0u);
  EXPECT_EQ(QelCall(reader, kNsrRead, static_cast<void*>(buffer), 100u, &read), 0u);
  EXPECT_EQ(std::string(buffer, read), bytes.substr(650));
  EXPECT_EQ(QelCall(reader, kNsrClose), 0u);

  void* control = nullptr;
  // Each query adds a reference of its own, which is why control and status are released
  // separately from reader.
  ASSERT_EQ(QelQuery(reader, &qelid::kNetStreamSetup, &control), kQelOk);
  EXPECT_EQ(QelCall<uint32_t>(control, kNscIsComplete), 0u) << "all bytes are there, the end is not yet";
  void* status = nullptr;
  ASSERT_EQ(QelQuery(reader, &qelid::kStreamPrefetch, &status), kQelOk);
  // This one pump brings the end of the transfer to the stream: the complete flag reads 0 before
  // it and 1 after.
  EXPECT_EQ(QelCall(status, kNssPump), 0u);
  QelRelease(status);
  EXPECT_EQ(QelCall<uint32_t>(control, kNscIsComplete), 1u);
  uint32_t block = 0, taken = 0;
  // The data comes out as a memory block that now belongs to the caller, who unlocks and frees it
  // below.
  ASSERT_EQ(QelCall(control, kNscTakeData, &block, &taken), 0u);
  EXPECT_EQ(taken, 700u);
  if (block) {
    EXPECT_EQ(std::memcmp(MemLock(block), bytes.data(), 700), 0);
    MemUnlock(block);
    MemFree(block);
  }
  QelRelease(control);
  QelRelease(reader);
}

TEST_F(HostNetStream, CallbacksAndStatusReachTheSameStream) {
  void* control = library_.Make(qelid::kNetStreamObject, qelid::kNetStreamSetup);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(NetStreamLiveCount(), 1);
  ASSERT_EQ(QelCall(control, kNscSetUrl, "http://srv/x"), 0u);
  uint32_t copy = 0;
  ASSERT_EQ(QelCall(control, kNscGetUrlCopy, &copy), 0u);
  EXPECT_STREQ(static_cast<const char*>(MemLock(copy)), "http://srv/x");
  MemUnlock(copy);
  MemFree(copy);

  void* notify = nullptr;
  void* status = nullptr;
  void* stream = nullptr;
  ASSERT_EQ(QelQuery(control, &qelid::kNetCallback, &notify), kQelOk);
  ASSERT_EQ(QelQuery(control, &qelid::kStreamPrefetch, &status), kQelOk);
  ASSERT_EQ(QelQuery(control, &qelid::kStream, &stream), kQelOk);
  // Started at 9 so that a call that wrote nothing would be noticed.
  uint32_t a = 9, b = 9;
  ASSERT_EQ(QelCall(stream, kNsrGetOpenWords, &a, &b), 0u);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 2u) << "the set-up's second word";
  // The words 1, 0 are refused, while the fetch test above opens with 0, 2, the same pair that was
  // just read back.
  EXPECT_EQ(QelCall(stream, kNsrOpen, 1u, 0u), kNetStreamBadMode);

  EXPECT_EQ(QelCall<uint32_t>(status, kNssIsAvailable, 0u), 0u) << "nothing arrived yet";
  ASSERT_EQ(QelCall(notify, kNsnOnStart, 0u, 3u), 0u);
  // No transfer was started here; the test plays the network by calling the notify interface
  // itself. Of the words passed, the last one, 25, becomes the received count, not the 40.
  ASSERT_EQ(QelCall(notify, kNsnOnData, 0u, 3u, 0u, 40u, 0u, 25u), 0u);
  uint32_t received = 0;
  EXPECT_EQ(QelCall<uint32_t>(control, kNscGetStatus, &received), 0u);
  EXPECT_EQ(received, 25u);
  // An offset is available when it lies below the received count: with 25 bytes in, 24 is the last
  // one that answers 1.
  EXPECT_EQ(QelCall<uint32_t>(status, kNssIsAvailable, 24u), 1u);
  EXPECT_EQ(QelCall<uint32_t>(status, kNssIsAvailable, 25u), 0u);
  // Ending with a failure code makes the status call return that code, and a transfer that ended
  // this way does not count as complete.
  ASSERT_EQ(QelCall(notify, kNsnOnEnd, 0x80040053u, 3u), 0u);
  EXPECT_EQ(QelCall<uint32_t>(control, kNscGetStatus, &received), 0x80040053u);
  EXPECT_EQ(QelCall<uint32_t>(control, kNscIsComplete), 0u);

  for (void* i : {notify, status, stream, control}) QelRelease(i);
}

// A module that lets go of a stream in mid-transfer: the stream dies with its last interface, though the
// network object still holds the stream's notify interface, and the transfer is aborted.
TEST_F(HostNetStream, ReleasingMidTransferAbortsAndFrees) {
  host_.script = {std::string(4000, 'z'), 4000, 0};  // never sends
  void* control = library_.Make(qelid::kNetStreamObject, qelid::kNetStreamSetup);
  ASSERT_NE(control, nullptr);
  ASSERT_EQ(QelCall(control, kNscSetUrl, "http://srv/slow"), 0u);
  ASSERT_EQ(QelCall(control, kNscStart), 0u);
  EXPECT_EQ(host_.networks, 1);
  // The test holds no other interface, so this release has to end the transfer and free the
  // stream; TearDown checks the freeing.
  QelRelease(control);
  // The whole list is compared, so a second abort would fail the test just as a missing one would.
  EXPECT_EQ(host_.aborts, std::vector<uint32_t>{0x80040053u});
}

}  // namespace
