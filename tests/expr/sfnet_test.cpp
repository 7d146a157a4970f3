// The network functions over the real channel: each test starts q7fakeplugin, which starts this test
// again as its runtime; the launched copy opens a piece, connects the channel and calls the functions as
// a piece does, and the plug-in's log shows what it was asked.
#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/inetitc.h"
#include "base/node.h"
#include "engine/services.h"
#include "expr/ev_sfunc.h"
#include "expr/eval.h"
#include "tests/support/calc_run.h"
#include "tests/support/engine_rig.h"
#include "tests/support/launched_test.h"

namespace {

using q7test::EngineRig;

constexpr long kPageTime = 1700000000;  // the served page's modification time

std::vector<std::string> Server(std::vector<std::string> extra) {
  const std::string& d = launched::Folder();
  std::vector<std::string> argv{launched::FakePluginPath(), "--folder", d + "/files", "--urls", d + "/urls",
                                "--log", d + "/log", "--timeout", "30000"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("--");
  return argv;
}

void ExpectPassUnder(std::vector<std::string> options) {
  const std::string& d = launched::Folder();
  mkdir((d + "/files").c_str(), 0700);
  mkdir((d + "/urls").c_str(), 0700);
  launched::WriteFile("urls/page.txt", "hello\r\npage");
  struct utimbuf times {kPageTime, kPageTime};
  utime((d + "/urls/page.txt").c_str(), &times);
  launched::Outcome o = launched::Run(Server(std::move(options)));
  EXPECT_EQ(o.result, "pass") << o.output;
  EXPECT_EQ(o.launcher_status, 0) << o.output;
}

std::vector<std::string> Calls() {
  std::vector<std::string> out;
  std::istringstream in(launched::ReadFile("log"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("call ", 0) == 0) out.push_back(line);
  return out;
}

// The launched copy's piece and channel.
class Runtime {
 public:
  Runtime() {
    const uint16_t root = rig_.Builder().Root(kNodeMap, "Root");
    rig_.CalcIcon(root, "Probe", "");
    EXPECT_EQ(rig_.Open(), 0);
    probe_ = rig_.Icon("Probe");
    Engine().ContextIcon = probe_;
    ChannelRegisterClass();
    line_ = launched::CommandLine();
    rc_ = ChannelConnectFromCommandLine(line_.data());
  }
  ~Runtime() { ChannelClose(); }
  int32_t rc() const { return rc_; }
  std::string Calc(const std::string& expression) { return q7test::EvalCalcExpression(probe_, expression); }
  std::string IOStatus() { return q7test::SysVarText(probe_, "IOStatus"); }
  std::vector<std::string>& alerts() { return rig_.alerts; }

 private:
  EngineRig rig_;
  uint32_t probe_ = 0;
  std::string line_;
  int32_t rc_ = -1;
};

struct Row {
  std::string call;
  std::string result;
  const char* io_status;  // null: not looked at
  std::string logged;     // the start of the call the plug-in logged last; "" when the plug-in is not asked
};

void RunRows(Runtime& rt, const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    SCOPED_TRACE(r.call);
    const size_t before = Calls().size();
    EXPECT_EQ(rt.Calc(r.call), r.result);
    if (r.io_status) {
      EXPECT_EQ(rt.IOStatus(), r.io_status);
    }
    const std::vector<std::string> calls = Calls();
    if (r.logged.empty()) {
      EXPECT_EQ(calls.size(), before) << calls.back();
    } else {
      ASSERT_GT(calls.size(), before);
      EXPECT_EQ(calls.back().rfind(r.logged, 0), 0u) << calls.back();
    }
  }
}

TEST(NetFunctions, TrustingEveryFunctionReachesThePlugin) {
  if (!launched::IsLaunched()) {
    ExpectPassUnder({"--trust", "0"});
    return;
  }
  launched::Report report;
  Runtime rt;
  ASSERT_EQ(rt.rc(), 0);
  const std::string urls = launched::Folder() + "/urls";
  RunRows(rt, {
      {"ReadURL(\"http://srv/page.txt\")", "hello\rpage", "0", "call 9 0 20 65536 30 [http://srv/page.txt]"},
      {"ReadURL(\"http://srv/none.txt\", 5)", "", "5006", "call 9 0 20 65536 5 "},
      {"PostURL(\"http://srv/page.txt\", \"a=1\", 7, 0)", "hello\rpage", "0", "call 9 0 20 65536 65543 [http://srv/page.txt] [a=1]"},
      {"GoToNetPage(\"http://srv/page.txt\")", "0", nullptr, "call 6 0 "},
      {"GoToNetPage(\"mailto:x@y\")", "0", nullptr, ""},
      {"NetDownload(\"ftp://srv/page.txt\")", "", "8", ""},
      {"NetFileSize(\"http://srv/page.txt\")", "11", "0", "call 19 0 30 0 0 [http://srv/page.txt]"},
      {"NetFileSize(\"http://srv/none.txt\", 4)", "-1", "8006", "call 19 0 4 "},
      {"NetFileSize(\"news:x\")", "-1", "8006", ""},
      {"NetLastModDate(\"http://srv/none.txt\", 30, 1)", "-1", "8006", "call 19 "},
      {"NetDownloadBackground(\"ftp://srv/page.txt\")", "-1", nullptr, ""},
      {"NetDownloadBackground(\"http://srv/page.txt\", \"" + std::string(300, 'n') + "\")", "-14", nullptr, ""},
      {"NetDownloadBackground(\"http://srv/page.txt\")", "1", nullptr, "call 14 0 "},
      {"NetPercentDone(1)", "100", nullptr, "call 15 1 "},
      {"NetError(1)", "0", nullptr, "call 16 1 "},
      {"NetDownloadName(1)", urls + "/page.txt", nullptr, "call 17 1 "},
      {"NetAbort(1)", "0", nullptr, "call 18 1 "},
      {"Bandwidth(#other)", "0", nullptr, ""},
      {"Bandwidth(#external, 0)", "12345", nullptr, "call 23 1 0 0 0"},
      {"Bandwidth(2, -3)", "12345", nullptr, "call 23 2 0 0 0"},
      {"ResetBandwidth(#plugin)", "0", nullptr, "call 23 2 4294967295 0 0"},
  });
  // Form 1 gives the day number of the page's time; entry 190 (no name) is reached by its id only.
  const std::string days = rt.Calc("NetLastModDate(\"http://srv/page.txt\", 30, 1)");
  EXPECT_NEAR(std::stod(days), kPageTime / 86400.0 + 25568.0, 1e-6) << days;
  EXPECT_EQ(rt.IOStatus(), "0");
  EXPECT_FALSE(rt.Calc("NetLastModDate(\"http://srv/page.txt\")").empty());
  EXPECT_TRUE(rt.alerts().empty());
}

TEST(NetFunctions, NotTrustingOnlyTheWebIsReached) {
  if (!launched::IsLaunched()) {
    ExpectPassUnder({"--trust", "1"});
    return;
  }
  launched::Report report;
  Runtime rt;
  ASSERT_EQ(rt.rc(), 0);
  RunRows(rt, {
      {"ReadURL(\"https://srv/page.txt\")", "hello\rpage", "0", "call 9 0 21 65536 30 "},
      {"ReadURL(\"javascript:alert(1)\")", "", "108", ""},
      {"ReadURL(\"file:///C:/secret.txt\")", "", "108", ""},
      {"PostURL(\"http://srv/page.txt\", \"C:\\\\secret.txt\", 30, 6)", "", "108", ""},
      {"GoToNetPage(\"file:///C:/secret.txt\")", "0", nullptr, ""},
      {"NetDownload(\"file:///C:/secret.txt\")", "", "8", ""},
      {"NetDownloadBackground(\"http://srv/page.txt\")", "-9", nullptr, ""},
      {"NetFileSize(\"file:///C:/secret.txt\")", "-1", "108", ""},
      {"NetFileSize(\"http://srv/page.txt\")", "11", "0", "call 19 "},
  });
  const std::vector<std::string> inserts = {"ReadURL", "ReadURL", "PostURL", "NetDownloadBackground", "NetFileSize"};
  ASSERT_EQ(rt.alerts().size(), inserts.size());
  for (size_t i = 0; i < inserts.size(); ++i)
    EXPECT_NE(rt.alerts()[i].find("Function " + inserts[i] + " not allowed"), std::string::npos) << rt.alerts()[i];
}

// Operations the plug-in fails: the functions give their "no answer" results and codes.
TEST(NetFunctions, FailedAnswersEndInTheirCodes) {
  if (!launched::IsLaunched()) {
    ExpectPassUnder({"--trust", "0", "--rule", "15:status:-2", "--rule", "16:status:-2", "--rule", "19:status:-2",
                     "--rule", "14:status:-2", "--rule", "18:status:-2"});
    return;
  }
  launched::Report report;
  Runtime rt;
  ASSERT_EQ(rt.rc(), 0);
  RunRows(rt, {
      {"NetPercentDone(3)", "100", nullptr, "call 15 3 "},
      {"NetError(3)", "-15", nullptr, "call 16 3 "},
      {"NetAbort(3)", "8006", nullptr, "call 18 3 "},
      {"NetDownloadBackground(\"http://srv/page.txt\")", "-1", nullptr, "call 14 "},
      {"NetFileSize(\"http://srv/page.txt\")", "-1", "8006", "call 19 "},
      {"NetLastModDate(\"http://srv/page.txt\", 30, 1)", "-1", "8006", "call 19 "},
      {"NetLastModDate(\"http://srv/page.txt\")", "", "8006", "call 19 "},
  });
}

// The lines of the plug-in's log that start with `prefix`.
std::vector<std::string> Logged(const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(launched::ReadFile("log"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

// A plug-in that takes a call and never completes it: the wait ends at its bound (the launched copy runs
// the rig's virtual clock, which stands still while the channel is polled), the plug-in is told to forget
// the call, and the next call goes through.
TEST(NetFunctions, AStalledPluginTimesOutAndTheChannelGoesOn) {
  if (!launched::IsLaunched()) {
    ExpectPassUnder({"--trust", "0", "--rule", "9:stall", "--rule", "14:stall"});
    return;
  }
  launched::Report report;
  Runtime rt;
  ASSERT_EQ(rt.rc(), 0);
  ChannelSetPendingTimeout(1500);
  RunRows(rt, {
      {"ReadURL(\"http://srv/page.txt\", 1)", "", "5006", "call 9 0 20 65536 1 "},
      {"NetFileSize(\"http://srv/page.txt\")", "11", "0", "call 19 "},
      {"PostURL(\"http://srv/page.txt\", \"a=1\", 1, 0)", "", "5006", "call 9 "},
      {"NetDownloadBackground(\"http://srv/page.txt\")", "-1", nullptr, "call 14 "},
      {"Bandwidth(#external, 0)", "12345", nullptr, "call 23 "},
  });
  EXPECT_EQ(Logged("cancel "), (std::vector<std::string>{"cancel 9", "cancel 9", "cancel 14"}));
  ChannelSetPendingTimeout(0);
}

// A plug-in that writes the page over the whole data area with no terminator, and claims more bytes than
// asked: the reply is taken up to the area's end and no further.
TEST(NetFunctions, AHostileReplyIsTakenWithinTheArea) {
  if (!launched::IsLaunched()) {
    ExpectPassUnder({"--trust", "0", "--rule", "9:hostile"});
    return;
  }
  launched::Report report;
  Runtime rt;
  ASSERT_EQ(rt.rc(), 0);
  const std::string page = rt.Calc("ReadURL(\"http://srv/page.txt\")");
  EXPECT_EQ(rt.IOStatus(), "0");
  // "hello CR LF page" again and again over the 65,535 bytes before the area's last, line ends made CRs.
  std::string expected;
  const std::string served = "hello\r\npage";
  for (size_t i = 0; i < kItcDataSize - 1; ++i) expected += served[i % served.size()];
  std::string joined;
  for (size_t i = 0; i < expected.size(); ++i)
    if (!(expected[i] == '\n' && i > 0 && expected[i - 1] == '\r')) joined += expected[i];
  EXPECT_EQ(page.size(), joined.size());
  EXPECT_EQ(page, joined);
  const std::string posted = rt.Calc("PostURL(\"http://srv/page.txt\", \"a=1\", 7, 0)");
  EXPECT_EQ(posted, joined);
}

// The plug-in closes the channel while it holds a call: the call ends failed, and later calls fail at
// once without reaching a plug-in that is gone.
TEST(NetFunctions, APluginClosingDuringACallEndsIt) {
  if (!launched::IsLaunched()) {
    ExpectPassUnder({"--trust", "0", "--rule", "9:close:200"});
    return;
  }
  launched::Report report;
  Runtime rt;
  ASSERT_EQ(rt.rc(), 0);
  RunRows(rt, {
      {"ReadURL(\"http://srv/page.txt\")", "", "5006", "call 9 "},
      {"NetFileSize(\"http://srv/page.txt\")", "-1", "8006", ""},
      {"ReadURL(\"http://srv/page.txt\")", "", "5006", ""},
  });
  EXPECT_FALSE(Logged("closing").empty());
}

}  // namespace
