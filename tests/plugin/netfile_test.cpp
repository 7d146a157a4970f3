/*
 * Checks how lists of net files keep their order, membership, lookups and byte totals, using stub
 * files that do no streaming. A new stub starts in the fake manager's default list, and adding it
 * to another manager list takes it out of the one it was in. The tests walk from Last through
 * Previous and compare the result with the counts and totals that the lists keep themselves. The
 * error list is covered too, which deletes its oldest file when it overflows.
 */
#include "plugin/netfile.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "plugin/ptrace.h"
#include "tests/plugin/fake_mgr.h"

namespace {

// A net file with a URL, an id, a stream flag and (for a segment) a length; counts its deletions.
class StubFile : public NetFile {
 public:
  // A segment length of 0 makes the stub an ordinary file. When a deletion counter is given, it
  // must outlive the stub, since the destructor writes to it.
  StubFile(PluginMgrBase* m, std::string url, int32_t id, uint32_t segment = 0, int* deleted = nullptr)
      : NetFile(m), url_(std::move(url)), id_(id), segment_(segment), deleted_(deleted) {}
  ~StubFile() override {
    // Unlinking happens in this destructor, while virtual calls such as SegmentLength still reach
    // the stub; in the base destructor they no longer would.
    NetFileUnlink(this);
    if (deleted_) ++*deleted_;
  }
  int32_t StreamOpen(const char*, const char*, uint32_t, uint32_t, NPStream*) override { return 0; }
  int32_t StreamClose(int32_t) override { return 0; }
  int32_t StreamWrite(int32_t, int32_t length, const void*) override { return length; }
  int32_t StreamTimer() override { return 0; }
  int32_t GetNetId() const override { return id_; }
  const char* GetUrl() const override { return url_.c_str(); }
  int IsSegFile() const override { return segment_ ? 1 : 0; }
  int HasStream() const override { return has_stream ? 1 : 0; }
  uint32_t SegmentLength() const override { return segment_; }
  // Public so that a test can switch it between lookups and change what FindByUrl matches.
  bool has_stream = false;

 private:
  std::string url_;
  int32_t id_;
  uint32_t segment_;
  int* deleted_;
};

std::vector<int32_t> WalkIds(const NetFileList& list) {
  std::vector<int32_t> ids;
  for (NetFile* f = list.Last(); f; f = list.Previous(f)) ids.push_back(f->GetNetId());
  return ids;
}

TEST(NetFileList, WalkOrderFromLastByPrevious) {
  q7test::FakeMgr m;
  auto* a = new StubFile(&m, "http://h/a", 1);
  auto* b = new StubFile(&m, "http://h/b", 2);
  auto* c = new StubFile(&m, "http://h/c", 3);
  EXPECT_EQ(WalkIds(m.Default()), (std::vector<int32_t>{1, 2, 3})) << "new files enter by AddHead: oldest first";
  m.Streams().AddHead(a);
  m.Streams().AddHead(b);
  // The two AddHead calls left a last and b first; AddTail puts c behind a, so the walk from Last
  // gives 3, 1, 2.
  m.Streams().AddTail(c);
  EXPECT_EQ(WalkIds(m.Streams()), (std::vector<int32_t>{3, 1, 2})) << "an AddTail entry is visited first";
  EXPECT_EQ(m.Default().count(), 0);
  EXPECT_TRUE(m.Streams().IsLast(c));
  EXPECT_TRUE(m.Streams().IsFirst(b));
  EXPECT_EQ(m.Streams().Next(c), nullptr);
  EXPECT_EQ(m.Streams().Previous(b), nullptr);
  EXPECT_EQ(m.Streams().FindById(1), a);
  EXPECT_EQ(m.Streams().FindById(9), nullptr);
  m.Streams().Remove(a);
  m.Streams().Remove(a);  // not in the list any more: nothing
  EXPECT_EQ(m.Streams().count(), 2);
  delete a;
}

TEST(NetFileList, FindByUrlIgnoresCaseAndReadsBackslashesAsSlashes) {
  q7test::FakeMgr m;
  auto* older = new StubFile(&m, "http://Host/Dir/Seg1.qas", 1);
  auto* newer = new StubFile(&m, "http://host/dir/seg1.qas", 2);
  newer->has_stream = true;
  const NetFileList& d = m.Default();
  // The second argument filters by stream: 0 takes either kind, 1 a file without a stream, 2 one
  // with a stream. Both stubs match the URL, so the filter and the walk order decide.
  EXPECT_EQ(d.FindByUrl("HTTP://HOST\\DIR\\SEG1.QAS", 0), older) << "walked oldest first";
  EXPECT_EQ(d.FindByUrl("http://host/dir/seg1.qas", 1), older);
  EXPECT_EQ(d.FindByUrl("http://host/dir/seg1.qas", 2), newer);
  // Now both matching files have a stream, so filter 1 finds nothing.
  older->has_stream = true;
  EXPECT_EQ(d.FindByUrl("http://host/dir/seg1.qas", 1), nullptr);
  EXPECT_EQ(d.FindByUrl("http://host/dir/seg2.qas", 0), nullptr);
}

// Random moves between the lists: a file is always in exactly one manager list, every count matches a
// walk, and the byte totals equal the sums of the segments in them.
TEST(NetFileList, MembershipAndTotalsUnderRandomMoves) {
  q7test::FakeMgr m;
  std::vector<NetFileList*> lists = {&m.MapFiles(), &m.SegBuffers(), &m.Streams(), &m.Default(),
                                     &m.Preload(),  &m.Downloads()};
  std::vector<StubFile*> files;
  for (int i = 0; i < 24; ++i)
    files.push_back(new StubFile(&m, "http://h/" + std::to_string(i), i + 1, i % 3 ? 100u * (i + 1) : 0u));
  // The fixed seed repeats the same moves on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int step = 0; step < 2000; ++step) {
    StubFile* f = files[rng() % files.size()];
    NetFileList* to = lists[rng() % lists.size()];
    switch (rng() % 3) {
      case 0: to->AddHead(f); break;
      case 1: to->AddTail(f); break;
      // A file in a list is removed and then belongs to none until a later step adds it; a file
      // without a list goes back to the default one.
      default: f->manager_link().list ? f->manager_link().list->Remove(f) : m.Default().AddHead(f); break;
    }
    std::map<NetFile*, int> seen;
    for (NetFileList* list : lists) {
      int n = 0;
      uint64_t bytes = 0;
      for (NetFile* g = list->Last(); g; g = list->Previous(g)) {
        ++seen[g];
        ++n;
        bytes += g->SegmentLength();
        ASSERT_EQ(g->manager_link().list, list);
      }
      ASSERT_EQ(n, list->count());
      // Just the segment buffers and the preload list keep a byte total; the others must report 0
      // even while they hold segments.
      const bool counts = list == &m.SegBuffers() || list == &m.Preload();
      ASSERT_EQ(list->bytes(), counts ? bytes : 0u);
    }
    // At most one, not exactly one, because a removed file may be in no list at this point.
    for (StubFile* g : files) ASSERT_LE(seen[g], 1) << "a file is in at most one manager list";
  }
  for (StubFile* f : files) delete f;
  for (NetFileList* list : lists) EXPECT_EQ(list->count(), 0);
}

TEST(NetFileList, EnteringStreamsLowersThePreloadTotal) {
  q7test::FakeMgr m;
  auto* seg = new StubFile(&m, "http://h/s", 1, 500);
  auto* other = new StubFile(&m, "http://h/o", 2);
  m.Preload().AddHead(seg);
  m.Preload().AddHead(other);
  EXPECT_EQ(m.Preload().bytes(), 500u);
  m.Streams().AddHead(seg);
  // The 500 bytes leave with the segment, while the other file stays and adds nothing, as its
  // length is 0.
  EXPECT_EQ(m.Preload().bytes(), 0u);
  EXPECT_EQ(m.Preload().count(), 1);
}

TEST(NetFileList, MapListsUseTheirOwnLink) {
  q7test::FakeMgr m;
  // A list of this kind links files through a separate link, so joining the streams list does not
  // take the segment out of it.
  NetFileList segments(ListKind::kSegments);
  auto* s = new StubFile(&m, "http://h/s", 1, 10);
  segments.AddHead(s);
  m.Streams().AddHead(s);
  EXPECT_TRUE(segments.Contains(s));
  EXPECT_TRUE(m.Streams().Contains(s));
  delete s;  // leaves both
  EXPECT_EQ(segments.count(), 0);
  EXPECT_EQ(m.Streams().count(), 0);
}

TEST(ErrorList, The101stFailureDropsAndDeletesTheOldest) {
  q7test::FakeMgr m;
  int deleted = 0;
  std::vector<StubFile*> files;
  // Each file enters at the head, so id 1 sits at the last position and is dropped when the 101st
  // arrives. Its pointer in the vector then dangles and must not be used.
  for (int i = 1; i <= 101; ++i) {
    files.push_back(new StubFile(&m, "http://h/" + std::to_string(i), i, 0, &deleted));
    m.Errors().AddHead(files.back());
  }
  EXPECT_EQ(m.Errors().count(), 100);
  EXPECT_EQ(deleted, 1) << "the dropped file is freed, not left in no list";
  EXPECT_EQ(m.Errors().FindById(1), nullptr);
  EXPECT_EQ(m.Errors().Last()->GetNetId(), 2);
  EXPECT_EQ(m.Errors().First()->GetNetId(), 101);
  m.Errors().AddTail(m.Default().First());  // does nothing
  EXPECT_EQ(m.Errors().count(), 100);
  m.Errors().DeleteAll();
  // One deletion from the overflow plus the 100 files still held.
  EXPECT_EQ(deleted, 101);
}

}  // namespace
