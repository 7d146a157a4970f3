/*
 * Checks the transfer profiler, which adds up bytes and milliseconds per kind of transfer and
 * derives a rate. A session is known by its kind and key: it starts, may report bytes while
 * running, and ends. Counters live outside the fixture, so each test begins and ends with
 * NetProfClear. Reports are written only if a marker file was present when NetProfInit ran. Time
 * is virtual, so the expected figures are exact.
 */
#include "base/netprof.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/vinstall.h"

namespace {

class NetProf : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::UseVirtualClock(true);
    plat::test::SetClock(10000);
    NetProfClear();
    // No such folder is made, so there is no marker and tests start with reporting off.
    NetProfInit("C:\\nowhere\\");
  }
  void TearDown() override {
    NetProfClear();
    plat::test::UseVirtualClock(false);
  }
  // One measured transfer of bytes over ms milliseconds.
  static void Transfer(uint32_t kind, uint32_t key, uint32_t bytes, uint32_t ms) {
    NetProfStartSession(kind, key);
    plat::test::AdvanceClock(ms);
    NetProfEndSession(kind, key, bytes);
  }
  plat::test::TempInstallation vi_;
};

std::vector<std::string> HostLines(const std::string& host) {
  // Binary mode keeps the line ends as they were written, so a stray carriage return would show in
  // the comparison.
  std::ifstream in(host, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::vector<std::string> lines;
  std::string all = ss.str(), line;
  for (char c : all) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);  // an unterminated tail would be a fault
  return lines;
}

// Makes an empty file; its presence is all that matters. A failed ASSERT here leaves this helper,
// not the test that called it.
void MakeFile(const char* win) {
  plat::HANDLE h = plat::CreateFileA(win, plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS, 0, 0);
  ASSERT_NE(h, plat::INVALID_HANDLE_VALUE);
  plat::CloseHandle(h);
}

TEST_F(NetProf, TwoReadsAddUpAndGiveTheRate) {
  Transfer(kNetProfFileRead, 7, 1000, 250);
  Transfer(kNetProfFileRead, 7, 1000, 250);
  EXPECT_EQ(NetProfGetStat(kNetProfFileRead, kNetProfBytes), 2000);
  EXPECT_EQ(NetProfGetStat(kNetProfFileRead, kNetProfMilliseconds), 500);
  // 2000 bytes * 1000 / 500 ms = 4000 bytes a second.
  EXPECT_EQ(NetProfGetStat(kNetProfFileRead, kNetProfRate), 4000);
  // A statistic number that is not known reads as 0.
  EXPECT_EQ(NetProfGetStat(kNetProfFileRead, 3), 0);
  // A kind never used reads as an empty counter.
  EXPECT_EQ(NetProfGetStat(kNetProfUrlTransfer, kNetProfRate), 0);
  EXPECT_EQ(NetProfGetStat(kNetProfUrlTransfer, kNetProfBytes), 0);
}

TEST_F(NetProf, RunningTransfersCountInFullAndByKey) {
  NetProfStartSession(kNetProfUrlTransfer, 1);
  plat::test::AdvanceClock(100);
  NetProfStartSession(kNetProfUrlTransfer, 2);
  NetProfAddBytes(kNetProfUrlTransfer, 1, 300);
  NetProfAddBytes(kNetProfUrlTransfer, 99, 5000);  // no such transfer: ignored
  plat::test::AdvanceClock(100);
  NetProfAddBytes(kNetProfUrlTransfer, 2, 200);
  // Transfer 1: 300 bytes over 100 ms; transfer 2: 200 bytes over 100 ms; overlapping time counts twice.
  EXPECT_EQ(NetProfGetStat(kNetProfUrlTransfer, kNetProfBytes), 500);
  // A running transfer is timed up to its last update, not up to now: the first one started 200 ms
  // ago but counts 100.
  EXPECT_EQ(NetProfGetStat(kNetProfUrlTransfer, kNetProfMilliseconds), 200);
  NetProfEndSession(kNetProfUrlTransfer, 1, 0);  // its last update stretches it to 200 ms
  EXPECT_EQ(NetProfGetStat(kNetProfUrlTransfer, kNetProfMilliseconds), 300);
  NetProfEndSession(kNetProfUrlTransfer, 1, 1000);  // ended already: nothing
  EXPECT_EQ(NetProfGetStat(kNetProfUrlTransfer, kNetProfBytes), 500);
  NetProfEndSession(kNetProfUrlTransfer, 2, 0);
}

TEST_F(NetProf, ResetDuringATransferKeepsOnlyWhatCameAfter) {
  NetProfStartSession(kNetProfFileRead, 5);
  plat::test::AdvanceClock(400);
  NetProfAddBytes(kNetProfFileRead, 5, 4000);
  // The reset also restarts the clock of the running transfer. Of its 500 ms only the last 100
  // count, so the rate is 50 * 1000 / 100 = 500.
  NetProfResetCounter(kNetProfFileRead);
  EXPECT_EQ(NetProfGetStat(kNetProfFileRead, kNetProfBytes), 0);
  plat::test::AdvanceClock(100);
  NetProfEndSession(kNetProfFileRead, 5, 50);
  EXPECT_EQ(NetProfGetStat(kNetProfFileRead, kNetProfBytes), 50);
  EXPECT_EQ(NetProfGetStat(kNetProfFileRead, kNetProfMilliseconds), 100);
  EXPECT_EQ(NetProfGetStat(kNetProfFileRead, kNetProfRate), 500);
}

TEST_F(NetProf, ClearForgetsCountersAndTheirTransfers) {
  NetProfStartSession(kNetProfFileRead, 1);
  Transfer(kNetProfUrlConnect, 2, 3, 10);
  NetProfClear();
  EXPECT_EQ(NetProfGetStat(kNetProfUrlConnect, kNetProfBytes), 0);
  plat::test::AdvanceClock(50);
  // Ending a transfer that was cleared must not bring its counter back.
  NetProfEndSession(kNetProfFileRead, 1, 100);  // its counter is gone
  EXPECT_EQ(NetProfGetStat(kNetProfFileRead, kNetProfBytes), 0);
}

TEST_F(NetProf, NoMarkerNoReportButStatsKept) {
  ASSERT_EQ(plat::CreateDirectoryA("C:\\prof", nullptr), 1);
  NetProfInit("C:\\prof\\");
  EXPECT_STREQ(NetProfReportPath(), "");
  Transfer(kNetProfFileRead, 1, 10, 10);
  // With an empty report path this writes nothing, while the figures go on being collected.
  NetProfWriteReport();
  EXPECT_EQ(plat::GetFileAttributesA("C:\\prof\\NETPROF.txt"), plat::INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(NetProfGetStat(kNetProfFileRead, kNetProfBytes), 10);
}

TEST_F(NetProf, ReportAppendsALinePerCounterEachTime) {
  ASSERT_EQ(plat::CreateDirectoryA("C:\\prof", nullptr), 1);
  // The marker has to exist before NetProfInit, which looks for it and fixes the report path. The
  // folder is passed with its trailing backslash.
  MakeFile("C:\\prof\\NETPROF.on");
  NetProfInit("C:\\prof\\");
  EXPECT_STREQ(NetProfReportPath(), "C:\\prof\\NETPROF.txt");
  Transfer(kNetProfFileRead, 1, 2000, 500);
  Transfer(kNetProfUrlConnect, 9, 3, 1500);
  NetProfGetStat(3, kNetProfBytes);  // an empty counter of a kind the report does not know: no line
  NetProfWriteReport();
  NetProfWriteReport();
  std::vector<std::string> lines = HostLines(vi_.Host("C:\\prof\\NETPROF.txt"));
  // Two counters, written twice: the second report is added after the first instead of replacing
  // it.
  ASSERT_EQ(lines.size(), 4u);
  // Newest counter first.
  EXPECT_EQ(lines[0], "INET_URL_CONNECT      Connections = 3  Seconds = 1.500  Connections/second =   2.0");
  EXPECT_EQ(lines[1], "INET_READ_FILE        BytesRead = 2000    Seconds = 0.500  Bandwidth(bytes/sec) = 4000.0");
  EXPECT_EQ(lines[2], lines[0]);
  EXPECT_EQ(lines[3], lines[1]);
}

TEST_F(NetProf, ProgramFolderMarker) {
  ASSERT_EQ(plat::CreateDirectoryA("C:\\prog", nullptr), 1);
  MakeFile("C:\\prog\\RUNQ7W32.EXE");
  plat::test::SetProgramPath(vi_.Host("C:\\prog\\RUNQ7W32.EXE").c_str());
  // A null folder means the folder of the running program, hence the program path set just before.
  NetProfInit(nullptr);
  EXPECT_STREQ(NetProfReportPath(), "");
  MakeFile("C:\\prog\\NETPROF.on");
  // The marker is looked up at each init, so one made later counts only after another call.
  NetProfInit(nullptr);
  EXPECT_STREQ(NetProfReportPath(), "C:\\prog\\NETPROF.txt");
  // The program path is not part of the fixture, so it is put back by hand for later tests.
  plat::test::SetProgramPath(nullptr);
}

}  // namespace
