// The prediction graph: the probabilities file read from the server's reply and written back byte for byte,
// malformed replies, the counts of a session, the walks that choose a segment to fetch ahead (cycles,
// 65535-state chains, ties), the sequential fallback, markov.off, session.dat, session.prb and its replay,
// and the session's POST.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <unordered_map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/vinstall.h"
#include "plugin/mapfile.h"
#include "plugin/markov.h"
#include "plugin/pluginmgr_w.h"
#include "plugin/segfile.h"
#include "plugin/textfile.h"
#include "tests/plugin/mapfile_rig.h"
#include "tests/support/qab_builder.h"

namespace {

using q7test::MapRig;

using Qab = q7test::QabBuilder;

std::vector<uint8_t> Reply(const std::vector<uint8_t>& qab, uint16_t code = 0, const std::string& message = "",
                           uint32_t magic = 0xEDDEC172u) {
  return q7test::QabReply(qab, code, message, magic);
}

constexpr const char* kOpts =
    "OPT WIN INPUTPREDICTIVEURL=http://s/zvtrd.exe?x.qab,UNIQUEID=42\n"
    "OPT WIN OUTPUTPREDICTIVEURL=http://s/zvtwr.exe?y.qab\n";

std::string Segments(int n, int length = 1000) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += "SEG WIN s" + std::to_string(i) + ".qas " + std::to_string(i * length) + " " + std::to_string(length) + "\n";
  return s;
}

class Prediction : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::UseVirtualClock(true);
    plat::test::SetClock(5000);
    plugin_test::SetPluginFolder("C:\\PLUG\\");
    for (const char* f : {"C:\\PLUG", "C:\\PLUG\\NP32QVW", "C:\\PLUG\\NP32QVW\\PV70"}) plat::CreateDirectoryA(f, nullptr);
  }
  void TearDown() override {
    plugin_test::SetPluginFolder("");
    plat::test::UseVirtualClock(false);
  }

  // A rig with the runtime folder of version 0.8.
  void Prepare(MapRig& rig, bool ie = false) {
    rig.mgr.runtime_path = "C:\\PLUG\\NP32QVW\\PV70\\";
    rig.mgr.trust_mode = kTrusting;
    rig.mgr.ie = ie;
  }
  // The graph's request for prior counts, answered with the bytes.
  static void Answer(MapRig& rig, const std::vector<uint8_t>& bytes, int32_t reason = 0) {
    TextFile* text = nullptr;
    for (NetFile* f = rig.mgr.Streams().Last(); f; f = rig.mgr.Streams().Previous(f))
      if (f->IsTextFile()) text = static_cast<TextFile*>(f);
    ASSERT_NE(text, nullptr);
    text->StreamOpen(text->GetUrl(), "", static_cast<uint32_t>(bytes.size()), 0, nullptr);
    for (size_t at = 0; at < bytes.size(); at += 4096) {
      const size_t n = std::min<size_t>(4096, bytes.size() - at);
      text->StreamWrite(static_cast<int32_t>(at), static_cast<int32_t>(n), bytes.data() + at);
    }
    text->StreamClose(reason);
  }
  static SegFile* Seg(MapFile* map, int i) {
    int k = 0;
    for (NetFile* f = map->Segments().Last(); f; f = map->Segments().Previous(f), ++k)
      if (k == i) return static_cast<SegFile*>(f);
    return nullptr;
  }
  // The runtime asks for segment i; the browser serves every segment that waits.
  static void Request(MapRig& rig, MapFile* map, int i) {
    Seg(map, i)->LoadBuffer();
    ServeWaiting(rig);
  }
  static void ServeWaiting(MapRig& rig) {
    for (NetFile* f = rig.mgr.Streams().Last(); f; f = rig.mgr.Streams().Last()) {
      if (!f->IsSegFile()) break;
      auto* s = static_cast<SegFile*>(f);
      std::vector<uint8_t> bytes(static_cast<size_t>(s->length()), 7);
      s->StreamOpen(s->GetUrl(), "", static_cast<uint32_t>(bytes.size()), 0, nullptr);
      s->StreamWrite(0, s->length(), bytes.data());
      s->StreamClose(0);
    }
  }
  std::vector<std::string> Urls(MapRig& rig, bool posts) {
    std::vector<std::string> out;
    for (const auto& r : rig.mgr.requests)
      if (r.post == posts) out.push_back(r.url);
    return out;
  }
  std::string Host(const char* win) { return install_.Host(win); }

  plat::test::TempInstallation install_;
};

TEST_F(Prediction, AProbabilitiesFileReadsAndWritesBackByteForByte) {
  MapRig rig;
  Prepare(rig);
  MapFile* map = rig.Load(std::string("VER 0 8\n") + Segments(3) + kOpts);
  ASSERT_NE(map, nullptr);
  const std::vector<std::string> gets = Urls(rig, false);
  ASSERT_FALSE(gets.empty());
  EXPECT_EQ(gets.back().rfind("http://s/zvtrd.exe?x0000000042.qab&id^", 0), 0u) << gets.back();
  const Qab qab{{"s0.qas", "s1.qas", "sub/s2.qas"}, {{0, 1, 3, 6}, {1, 2, 1, 2}, {2, 0, 2, 9}}};
  Answer(rig, Reply(qab.Bytes()));
  MarkovGraph* g = map->graph();
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->valid_header());
  EXPECT_TRUE(g->has_prior());
  EXPECT_FALSE(g->dead_end());
  ASSERT_EQ(g->state_count(), 3u);
  EXPECT_EQ(g->state(2)->url, "http://h/p/sub/s2.qas");
  EXPECT_EQ(g->WriteBinGraph(false), qab.Bytes());
}

TEST_F(Prediction, MalformedRepliesGiveNoPriorCounts) {
  const Qab good{{"s0.qas", "s1.qas"}, {{0, 1, 1, 1}}};
  Qab short_count = good;
  short_count.state_count = 5;
  Qab bad_number{{"s0.qas"}, {{0, 7, 1, 1}}};
  std::vector<uint8_t> long_name = Reply(good.Bytes());
  long_name[8 + 8] = 0xFF;  // the first name's length runs past the data
  long_name[8 + 9] = 0x7F;
  std::vector<uint8_t> magic_only = Reply({});
  magic_only.resize(4);
  std::vector<uint8_t> negative = Reply(good.Bytes());
  negative[6] = 0x00;
  negative[7] = 0x80;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool valid_header, prior;
    int boxes;
  };
  const Case cases[] = {
      {"a good reply", Reply(good.Bytes()), true, true, 0},
      {"error 5 with a message", Reply({0}, 5, "busy"), true, false, 1},
      {"a bad magic", Reply(good.Bytes(), 0, "", 0x12345678u), false, false, 0},
      {"a field leaving no byte", magic_only, false, false, 0},
      {"an error message leaving no byte", Reply({}, 5, "busy"), false, false, 0},
      {"a negative message length", negative, false, false, 0},
      {"more states counted than held", Reply(short_count.Bytes()), true, false, 0},
      {"a name past the end", long_name, true, false, 0},
      {"a transition to a state that does not exist", Reply(bad_number.Bytes()), true, false, 0},
      {"another stamp", Reply({0x11, 0x22, 1, 0, 0, 0}), true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapRig rig;
    Prepare(rig);
    MapFile* map = rig.Load(std::string("VER 0 8\n") + Segments(2) + kOpts);
    ASSERT_NE(map, nullptr);
    rig.mgr.boxes.clear();
    Answer(rig, c.bytes);
    MarkovGraph* g = map->graph();
    EXPECT_EQ(g->valid_header(), c.valid_header);
    EXPECT_EQ(g->has_prior(), c.prior);
    EXPECT_EQ(g->fallback(), c.valid_header && !c.prior) << "a valid reply without counts falls back";
    ASSERT_EQ(rig.mgr.boxes.size(), static_cast<size_t>(c.boxes));
    if (c.boxes) {
      EXPECT_EQ(rig.mgr.boxes[0].code, 5);
      EXPECT_EQ(rig.mgr.boxes[0].caption, 0);
      EXPECT_EQ(rig.mgr.boxes[0].header, 11);
      EXPECT_EQ(rig.mgr.boxes[0].detail, "busy");
    }
  }
}

TEST_F(Prediction, ALongReplyIsCutToTheTextCapacity) {
  Qab qab{{"s0.qas", "s1.qas"}, {}};
  const size_t head = Reply(qab.Bytes()).size() - 2;  // without the end mark
  // Transitions of 12 bytes until the reply passes 64000 bytes: those past byte 63999 are not read.
  while (head + qab.trans.size() * 12 < 70000) qab.trans.push_back({0, 1, 1, 1});
  qab.end_mark = false;
  MapRig rig;
  Prepare(rig);
  MapFile* map = rig.Load(std::string("VER 0 8\n") + Segments(2) + kOpts);
  ASSERT_NE(map, nullptr);
  Answer(rig, Reply(qab.Bytes()));
  MarkovGraph* g = map->graph();
  ASSERT_TRUE(g->has_prior());
  ASSERT_EQ(g->state(0)->transitions.size(), 1u);
  EXPECT_EQ(g->state(0)->transitions[0].count, (63999 - head) / 12);
}

TEST_F(Prediction, TheSessionCountsRequestsAndDelays) {
  MapRig rig;
  Prepare(rig);
  MapFile* map = rig.Load(std::string("VER 0 8\n") + Segments(3) + kOpts);
  ASSERT_NE(map, nullptr);
  MarkovGraph* g = map->graph();
  Request(rig, map, 0);
  Request(rig, map, 1);  // after 0 s: counts as 1
  rig.mgr.now += 5;
  Request(rig, map, 0);
  rig.mgr.now += 2;
  Request(rig, map, 1);
  Request(rig, map, 1);  // the current state again: nothing
  ASSERT_EQ(g->state_count(), 2u);
  MarkovState* s0 = g->state(0);
  MarkovState* s1 = g->state(1);
  ASSERT_EQ(s0->transitions.size(), 1u);
  EXPECT_EQ(s0->transitions[0].count, 2u);
  EXPECT_EQ(s0->transitions[0].total_delay, 3u);  // 1 + 2
  ASSERT_EQ(s1->transitions.size(), 1u);
  EXPECT_EQ(s1->transitions[0].total_delay, 5u);
  EXPECT_EQ(g->facts(s0).requests, 2);
  EXPECT_EQ(s1->session_number, 1);
  // A cycle: the walk ends and every state has a finite delay.
  g->ComputeUrgency(s0, 0.0f, 1.0f);
  EXPECT_TRUE(std::isfinite(g->facts(s1).expected_delay));
  EXPECT_FLOAT_EQ(g->facts(s1).expected_delay, 1.5f);
  EXPECT_FLOAT_EQ(g->facts(s0).probability, 1.0f) << "the start is not merged with the way back into it";
  // The map's end posts the session's counts to the output script, with the form header.
  rig.mgr.requests.clear();
  delete map;
  ASSERT_EQ(rig.mgr.requests.size(), 1u);
  const auto& post = rig.mgr.requests[0];
  EXPECT_TRUE(post.post);
  EXPECT_EQ(post.url.rfind("http://s/zvtwr.exe?y0000000042.qab&id^", 0), 0u) << post.url;
  const std::string header = "Content-type:\tapplication/x-www-form-urlencoded\nContent-length:\t";
  ASSERT_EQ(post.body.rfind(header, 0), 0u);
  const size_t data_at = post.body.find("\n\n") + 2;
  const std::vector<uint8_t> data(post.body.begin() + static_cast<long>(data_at), post.body.end());
  EXPECT_EQ(post.body.substr(header.size(), data_at - 2 - header.size()), std::to_string(data.size()));
  const Qab expect{{"s0.qas", "s1.qas"}, {{0, 1, 2, 3}, {1, 0, 1, 5}}};
  EXPECT_EQ(data, expect.Bytes());
}

TEST_F(Prediction, TheMostUrgentStateIsFetchedAhead) {
  // From s0: s1 after 10 s with 3 in 4, s2 after 2 s with 1 in 4, s3 after s2 (2 + 1 s).
  MapRig rig;
  Prepare(rig);
  MapFile* map = rig.Load(std::string("VER 0 8\n") + Segments(4) + kOpts);
  ASSERT_NE(map, nullptr);
  const Qab qab{{"s0.qas", "s1.qas", "s2.qas", "s3.qas"}, {{0, 1, 3, 30}, {0, 2, 1, 2}, {2, 3, 1, 1}}};
  Answer(rig, Reply(qab.Bytes()));
  MarkovGraph* g = map->graph();
  rig.mgr.requests.clear();
  Request(rig, map, 0);
  for (int i = 0; i < 4; ++i) {
    rig.mgr.PreloadCheck();
    ServeWaiting(rig);
  }
  // Urgencies: s1 0.75 / 10, s2 0.25 / 2, s3 0.25 / 3: s2 first, then s3, then s1.
  const std::vector<std::string> order = Urls(rig, false);
  EXPECT_EQ(order, (std::vector<std::string>{"http://h/p/s0.qas", "http://h/p/s2.qas", "http://h/p/s3.qas",
                                            "http://h/p/s1.qas"}));
  EXPECT_TRUE(Seg(map, 2)->fetched_ahead());
  EXPECT_EQ(g->facts(g->state(2)).load_round, g->load_round());
  EXPECT_EQ(g->fetched_bytes(), 3000);
  EXPECT_TRUE(g->dead_end()) << "nothing left to choose";

  // Ties keep the first found (the newest transition's side is walked first).
  MarkovState* a = g->state(0);
  for (MarkovState* s : {g->state(1), g->state(2), g->state(3)}) g->facts(s).file = nullptr, g->facts(s).requests = 0;
  float best = -1.0f;
  g->ComputeUrgency(a, 0.0f, 1.0f);
  g->facts(g->state(1)).probability = 1.0f, g->facts(g->state(1)).expected_delay = 4.0f;
  g->facts(g->state(3)).probability = 1.0f, g->facts(g->state(3)).expected_delay = 4.0f;
  g->facts(g->state(2)).probability = 0.0f;
  g->ComputeUrgency(nullptr, 0, 0);
  // (the values set by hand stand: the walk of a null start does nothing)
  MarkovState* chosen = g->ChooseStateToPreload(a, &best);
  EXPECT_EQ(chosen, g->state(3));
  EXPECT_FLOAT_EQ(best, 0.25f);
}

TEST_F(Prediction, AChainOf65535StatesIsWalkedWithoutRecursion) {
  Qab qab;
  for (int i = 0; i < 65535; ++i) qab.names.push_back("s" + std::to_string(i) + ".qas");
  for (int i = 0; i + 1 < 65535; ++i) qab.trans.push_back({static_cast<uint16_t>(i), static_cast<uint16_t>(i + 1), 1, 1});
  MapRig rig;
  Prepare(rig);
  MapFile* map = rig.Load(std::string("VER 0 8\n") + Segments(3) + kOpts);
  ASSERT_NE(map, nullptr);
  MarkovGraph* g = map->graph();
  const std::vector<uint8_t> data = qab.Bytes();
  g->ReadProbsFromBuffer(data.data(), static_cast<int32_t>(data.size()), false);
  ASSERT_EQ(g->state_count(), 65535u);
  g->ComputeUrgency(g->state(0), 0.0f, 1.0f);
  EXPECT_FLOAT_EQ(g->facts(g->state(65534)).expected_delay, 65534.0f);
  float best = -1.0f;
  // Only states with a segment are candidates: s0 and s1 tie at 1.0, s1 is found first (its side is walked
  // before the start itself).
  EXPECT_EQ(g->ChooseStateToPreload(g->state(0), &best), g->state(1));
  EXPECT_FLOAT_EQ(best, 1.0f);
  EXPECT_EQ(g->WriteBinGraph(false), data);
}

TEST_F(Prediction, ProbabilitiesThatFallToNothingLeaveFiniteDelays) {
  // Each state leads to the next two: far down, the probabilities fall below the smallest float, and states
  // reached by two ways of no probability must still have a delay.
  Qab qab;
  for (int i = 0; i < 400; ++i) qab.names.push_back("s" + std::to_string(i) + ".qas");
  for (int i = 0; i < 400; ++i)
    for (int step = 1; step <= 2; ++step)
      if (i + step < 400) qab.trans.push_back({static_cast<uint16_t>(i), static_cast<uint16_t>(i + step), 1, 2});
  MapRig rig;
  Prepare(rig);
  MapFile* map = rig.Load(std::string("VER 0 8\n") + Segments(1) + kOpts);
  ASSERT_NE(map, nullptr);
  MarkovGraph* g = map->graph();
  const std::vector<uint8_t> data = qab.Bytes();
  g->ReadProbsFromBuffer(data.data(), static_cast<int32_t>(data.size()), false);
  g->ComputeUrgency(g->state(0), 0.0f, 1.0f);
  for (size_t i = 0; i < g->state_count(); ++i) {
    ASSERT_TRUE(std::isfinite(g->facts(g->state(i)).expected_delay)) << i;
    ASSERT_GE(g->facts(g->state(i)).probability, 0.0f) << i;
  }
  EXPECT_EQ(g->facts(g->state(399)).probability, 0.0f);
}

TEST_F(Prediction, WithoutCountsTheFollowingSegmentsAreFetched) {
  MapRig rig;
  Prepare(rig);
  MapFile* map = rig.Load(std::string("VER 0 8\n") + Segments(5, 300000) + kOpts);
  ASSERT_NE(map, nullptr);
  Answer(rig, Reply({0}));  // a valid reply without data
  MarkovGraph* g = map->graph();
  ASSERT_TRUE(g->fallback());
  rig.mgr.requests.clear();
  Request(rig, map, 1);
  for (int i = 0; i < 5; ++i) {
    rig.mgr.PreloadCheck();
    ServeWaiting(rig);
  }
  // The map's first segment, queued when the map was read, comes first; then s2, s3, s4 after s1, while at
  // most 750000 bytes were fetched ahead.
  EXPECT_EQ(Urls(rig, false), (std::vector<std::string>{"http://h/p/s1.qas", "http://h/p/s0.qas", "http://h/p/s2.qas",
                                                       "http://h/p/s3.qas", "http://h/p/s4.qas"}));
  rig.mgr.requests.clear();
  // A request inside the fetched range moves only the last requested one: nothing more to fetch after s4.
  Request(rig, map, 3);
  rig.mgr.PreloadCheck();
  EXPECT_TRUE(Urls(rig, false).empty());
  // One before it starts again from there; segments still held are not fetched again.
  Request(rig, map, 0);
  for (int i = 0; i < 4; ++i) rig.mgr.PreloadCheck();
  EXPECT_TRUE(Urls(rig, false).empty());
}

TEST_F(Prediction, WithoutCountsWhatIsFetchedAheadOfASteadyReaderStaysWithinTheBound) {
  MapRig rig;
  Prepare(rig);
  MapFile* map = rig.Load(std::string("VER 0 8\n") + Segments(12, 300000) + kOpts);
  ASSERT_NE(map, nullptr);
  Answer(rig, Reply({0}));
  ASSERT_TRUE(map->graph()->fallback());
  // The fetched bytes start again at each segment asked for; what lies fetched and unread still stays
  // within 750000 bytes (one segment past it), or the trim would drop it before the reader gets there.
  struct Step {
    int read, furthest;
  };
  const Step steps[] = {{1, 4}, {2, 5}, {3, 6}, {4, 7}};
  for (const Step& step : steps) {
    Request(rig, map, step.read);
    int32_t total = 0;
    uint8_t bytes[16];
    ASSERT_EQ(Seg(map, step.read)->ReadBuffer(Seg(map, step.read)->offset(), 16, &total, bytes), kPlugOk);
    for (int i = 0; i < 6; ++i) {
      rig.mgr.PreloadCheck();
      ServeWaiting(rig);
    }
    int furthest = -1;
    for (const std::string& url : Urls(rig, false))
      if (url.rfind("http://h/p/s", 0) == 0) furthest = std::max(furthest, std::stoi(url.substr(12)));
    EXPECT_EQ(furthest, step.furthest) << "after reading s" << step.read;
  }
}

TEST_F(Prediction, MarkovOffFetchesNothingAndSendsNothing) {
  std::ofstream(Host("C:\\PLUG") + "/markov.off") << "";
  MapRig rig;
  Prepare(rig);
  MapFile* map = rig.Load(std::string("VER 0 8\n") + Segments(3) + kOpts);
  ASSERT_NE(map, nullptr);
  EXPECT_TRUE(Urls(rig, false).empty()) << "no request for counts";
  EXPECT_FALSE(map->graph()->fetch_enabled());
  Request(rig, map, 0);
  rig.mgr.PreloadCheck();
  rig.mgr.requests.clear();
  delete map;
  EXPECT_TRUE(rig.mgr.requests.empty()) << "no POST";
}

TEST_F(Prediction, SessionFile) {
  const std::string dat = Host("C:\\PLUG\\NP32QVW\\PV70") + "/session.dat";
  struct Case {
    const char* what;
    std::vector<uint8_t> content;  // empty: no file
    bool missing;
    const char* id;  // expected in the request URL
    bool unchanged;
  };
  const Case cases[] = {
      {"missing: the tick count, written", {}, true, "5000", false},
      {"an id", {0x39, 0x30, 0, 0}, false, "12345", true},
      {"short: the tick count", {1, 2}, false, "5000", true},
      {"zero: the tick count", {0, 0, 0, 0}, false, "5000", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dat);
    if (!c.missing) std::ofstream(dat, std::ios::binary).write(reinterpret_cast<const char*>(c.content.data()),
                                                                static_cast<std::streamsize>(c.content.size()));
    plat::test::SetClock(5000);
    MapRig rig;
    Prepare(rig);
    ASSERT_NE(rig.Load(std::string("VER 0 8\n") + Segments(1) + kOpts), nullptr);
    const std::vector<std::string> gets = Urls(rig, false);
    ASSERT_FALSE(gets.empty());
    EXPECT_NE(gets.back().find(std::string("&id^") + c.id + "&"), std::string::npos) << gets.back();
    std::ifstream in(dat, std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(in)), {});
    if (c.unchanged) EXPECT_EQ(now, std::string(c.content.begin(), c.content.end()));
    else EXPECT_EQ(now, std::string("\x88\x13\0\0", 4));
  }
  // A second graph of the same manager fed from the server uses the fixed session -172.
  MapRig rig;
  Prepare(rig);
  rig.mgr.graph_counter() = 1;
  ASSERT_NE(rig.Load(std::string("VER 0 8\n") + Segments(1) + kOpts), nullptr);
  EXPECT_NE(Urls(rig, false).back().find("&id^-172&"), std::string::npos);
}

TEST_F(Prediction, UnderIeTheSessionIsKeptAndSentNextTime) {
  const std::string prb = Host("C:\\PLUG\\NP32QVW\\PV70") + "/session.prb";
  {
    MapRig rig;
    Prepare(rig, true);
    MapFile* map = rig.Load(std::string("VER 0 8\n") + Segments(2) + kOpts);
    ASSERT_NE(map, nullptr);
    Request(rig, map, 0);
    Request(rig, map, 1);
    rig.mgr.requests.clear();
    rig.mgr.ShutdownMarkov();
    delete map;
    EXPECT_TRUE(Urls(rig, true).empty()) << "nothing posted at the end";
    ASSERT_TRUE(std::filesystem::exists(prb));
  }
  {
    // The next session's map sends the record (without the form header under IE) and deletes the file.
    MapRig rig;
    Prepare(rig, true);
    ASSERT_NE(rig.Load(std::string("VER 0 8\n") + Segments(2) + kOpts), nullptr);
    const std::vector<std::string> posts = Urls(rig, true);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].rfind("http://s/zvtwr.exe?y0000000042.qab&id^", 0), 0u);
    EXPECT_EQ(rig.mgr.requests[0].body.substr(0, 4), std::string("\xDE\xED\x01\x00", 4));
    EXPECT_FALSE(std::filesystem::exists(prb));
  }
  // A record with a bad magic, or one cut short, ends the replay; the file goes either way.
  for (const std::string& bad : {std::string("\x67\xFF\0\0\0\0", 6), std::string("\x68\xFF\1\0\0\0\xFF\x7F", 8)}) {
    std::ofstream(prb, std::ios::binary) << bad;
    MapRig rig;
    Prepare(rig, true);
    EXPECT_EQ(MarkovWriteSavedProbs(&rig.mgr), -1);
    EXPECT_TRUE(Urls(rig, true).empty());
    EXPECT_FALSE(std::filesystem::exists(prb));
  }
}

}  // namespace

namespace {

// The walks as plainly as they can be written, over the states' own transitions with recursion: what the
// graph's walks must give, to the bit, however they are laid out.
struct PlainWalks {
  MarkovGraph* g;
  std::unordered_map<const MarkovState*, int> seen;  // 1: open, 2: done
  std::vector<float> probability, delay;

  explicit PlainWalks(MarkovGraph* graph)
      : g(graph), probability(graph->state_count(), 0.0f), delay(graph->state_count(), 0.0f) {}

  void Urgency(MarkovState* s, float d, float p) {
    auto it = seen.find(s);
    if (it != seen.end()) {
      if (it->second == 1) return;
      const long double old_p = probability[s->number], old_d = delay[s->number];
      if (old_p + p > 0)
        delay[s->number] = static_cast<float>((old_p * old_d + static_cast<long double>(p) * d) / (old_p + p));
      probability[s->number] = static_cast<float>(old_p + p);
      return;
    }
    seen[s] = 1;
    probability[s->number] = p;
    delay[s->number] = d;
    uint64_t sum = 0;
    for (const MarkovTransition& t : s->transitions) sum += t.count;
    const float fsum = static_cast<float>(sum);
    for (auto t = s->transitions.rbegin(); t != s->transitions.rend(); ++t) {
      if (t->count == 0 || !(fsum > 0.0f)) continue;
      const float nd = static_cast<float>(static_cast<long double>(d) + static_cast<long double>(t->total_delay) / t->count);
      float np = static_cast<float>(static_cast<long double>(p) * (static_cast<long double>(t->count) / fsum));
      if (np < std::numeric_limits<float>::min()) np = 0.0f;
      Urgency(t->to, nd, np);
    }
    seen[s] = 2;
  }

  MarkovState* Choose(MarkovState* s, float* best, const std::vector<bool>& has_segment) {
    seen[s] = 2;
    MarkovState* chosen = nullptr;
    for (auto t = s->transitions.rbegin(); t != s->transitions.rend(); ++t)
      if (!seen.count(t->to))
        if (MarkovState* c = Choose(t->to, best, has_segment)) chosen = c;
    const MarkovStateFacts& f = g->facts(s);
    if (s == g->current() || ((f.file || f.requests > 0) && f.load_round == g->load_round())) return chosen;
    if (!f.file && !has_segment[s->number]) return chosen;
    const float d = f.expected_delay == 0.0f ? 1.0f : f.expected_delay;
    const float urgency = static_cast<float>(static_cast<long double>(f.probability) / d);
    if (urgency > *best) {
      *best = urgency;
      chosen = s;
    }
    return chosen;
  }
};

}  // namespace

TEST_F(Prediction, TheWalksMatchPlainWalksOnRandomGraphs) {
  // Random graphs with cycles, self-loops, transitions never taken, states reached many ways, starts that
  // reach only part of the graph, and states set by hand between the walks (some with a segment).
  std::mt19937 random(46);
  for (int round = 0; round < 40; ++round) {
    const int n = 2 + static_cast<int>(random() % 300);
    const int segments = static_cast<int>(random() % static_cast<unsigned>(n));
    Qab qab;
    for (int i = 0; i < n; ++i) qab.names.push_back("s" + std::to_string(i) + ".qas");
    const int edges = static_cast<int>(random() % static_cast<unsigned>(3 * n));
    for (int e = 0; e < edges; ++e) {
      const auto from = static_cast<uint16_t>(random() % static_cast<unsigned>(n));
      // Mostly forward and near, sometimes anywhere (back into the walk, or to itself).
      const auto to = static_cast<uint16_t>(random() % 4 ? std::min<unsigned>(from + 1 + random() % 3, n - 1)
                                                          : random() % static_cast<unsigned>(n));
      const uint32_t count = random() % 5 ? random() % 1000 : 0;
      qab.trans.push_back({from, to, count, static_cast<uint32_t>(random() % 100000)});
    }
    MapRig rig;
    Prepare(rig);
    MapFile* map = rig.Load(std::string("VER 0 8\n") + Segments(std::max(segments, 1)) + kOpts);
    ASSERT_NE(map, nullptr);
    MarkovGraph* g = map->graph();
    const std::vector<uint8_t> data = qab.Bytes();
    g->ReadProbsFromBuffer(data.data(), static_cast<int32_t>(data.size()), false);
    ASSERT_EQ(g->state_count(), static_cast<size_t>(n)) << round;
    std::vector<bool> has_segment(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) has_segment[static_cast<size_t>(i)] = i < std::max(segments, 1);

    // The start's delay (below 0: a small random one) and probability: plain walks (the second's choice
    // also sees a state changed by hand after the urgency walk), a share, a delay that is not finite (so
    // merging no probability into a state makes its delay a NaN; a probability near the smallest float
    // soon falls to none), and no probability at all.
    const float kInfinite = std::numeric_limits<float>::infinity();
    const struct {
      float delay, probability;
    } starts[] = {{-1.0f, 1.0f}, {-1.0f, 1.0f}, {-1.0f, 0.25f}, {kInfinite, 1.0f}, {kInfinite, 1e-37f},
                  {-1.0f, 0.0f}};
    for (int walk = 0; walk < static_cast<int>(std::size(starts)); ++walk) {
      MarkovState* start = g->state(random() % static_cast<unsigned>(n));
      const float d0 = starts[walk].delay < 0 ? static_cast<float>(random() % 7) : starts[walk].delay;
      const float p0 = starts[walk].probability;
      // States a walk does not reach keep what they held.
      for (size_t i = 0; i < g->state_count(); ++i) {
        MarkovStateFacts& f = g->facts(g->state(i));
        f.probability = static_cast<float>(random() % 100) / 7.0f;
        f.expected_delay = static_cast<float>(random() % 3);
        f.requests = static_cast<int32_t>(random() % 2);
        f.load_round = random() % 2 ? g->load_round() : -1;
        f.file = random() % 4 ? nullptr : Seg(map, 0);
      }
      PlainWalks plain(g);
      for (size_t i = 0; i < g->state_count(); ++i) {
        plain.probability[i] = g->facts(g->state(i)).probability;
        plain.delay[i] = g->facts(g->state(i)).expected_delay;
      }
      plain.Urgency(start, d0, p0);
      g->ComputeUrgency(start, d0, p0);
      for (size_t i = 0; i < g->state_count(); ++i) {
        ASSERT_EQ(std::memcmp(&g->facts(g->state(i)).probability, &plain.probability[i], sizeof(float)), 0)
            << "round " << round << " walk " << walk << " state " << i;
        ASSERT_EQ(std::memcmp(&g->facts(g->state(i)).expected_delay, &plain.delay[i], sizeof(float)), 0)
            << "round " << round << " walk " << walk << " state " << i;
      }
      if (walk == 1) g->facts(g->state(random() % static_cast<unsigned>(n))).probability = 1e6f;
      plain.seen.clear();
      float plain_best = -1.0f, best = -1.0f;
      MarkovState* expected = plain.Choose(start, &plain_best, has_segment);
      EXPECT_EQ(g->ChooseStateToPreload(start, &best), expected) << "round " << round << " walk " << walk;
      EXPECT_EQ(best, plain_best) << "round " << round << " walk " << walk;
    }
  }
}
