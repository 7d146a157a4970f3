// The virtual piece file over its segments: reads that wait for segments and complete when they arrive,
// short and failed segments, discarded blocks, Seek, Preload, ReadAvail, the memory bound and reads that
// reach past the end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/mem.h"
#include "plugin/mapfile.h"
#include "plugin/segfile.h"
#include "tests/plugin/mapfile_rig.h"

namespace {

using q7test::kMapUrl;
using q7test::MapRig;
using q7test::PieceBytes;

// A map of segments of the given lengths, named s0.qas, s1.qas, ...
std::string MapOf(const std::vector<int32_t>& lengths) {
  // Segments follow one another without gaps: lengths {100, 40} give "s0.qas 0 100" and "s1.qas
  // 100 40", the offset being the sum of the lengths before it.
  std::string text = "VER 0 8\n";
  int32_t at = 0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    text += "SEG WIN s" + std::to_string(i) + ".qas " + std::to_string(at) + " " + std::to_string(lengths[i]) + "\n";
    at += lengths[i];
  }
  return text;
}

// The map names its segments relative to itself; requests carry this full URL.
std::string SegUrl(int i) { return "http://h/p/s" + std::to_string(i) + ".qas"; }

// The map's first segment is at the tail of the list, so counting starts at Last() and goes
// backwards. An index past the end gives null.
SegFile* Segment(MapFile* map, int i) {
  NetFile* f = map->Segments().Last();
  while (f && i-- > 0) f = map->Segments().Previous(f);
  return static_cast<SegFile*>(f);
}

class SegFileTest : public ::testing::Test {
 protected:
  // Opens a map with nothing queued or requested, so a test sees just the traffic it causes
  // itself.
  MapFile* Open(const std::vector<int32_t>& lengths) {
    map_ = rig_.LoadAndOpen(MapOf(lengths));
    // Reading the map queued the first segment ahead; these tests fetch only what reads ask for.
    rig_.mgr.Default().AddHead(Segment(map_, 0));
    // Taking the requests empties the record; those made while loading would otherwise appear in
    // the first comparison.
    rig_.Requests();
    return map_;
  }
  // The piece's bytes from offset from up to from + n. The range is not checked and must stay
  // inside the 4096 bytes of piece_.
  std::vector<uint8_t> Part(int32_t from, int32_t n) {
    return std::vector<uint8_t>(piece_.begin() + from, piece_.begin() + from + n);
  }

  MapRig rig_;
  MapFile* map_ = nullptr;
  std::vector<uint8_t> piece_ = PieceBytes(4096);
};

// 150 bytes from offset 50 are the last 50 of s0 and the 100 of s1. Segments are asked for one at
// a time as the read reaches them, and s2 is not touched.
TEST_F(SegFileTest, AReadAcrossTwoSegmentsWaitsThenCompletes) {
  ASSERT_NE(Open({100, 100, 100}), nullptr);
  std::vector<uint8_t> buf(150, 0xEE);
  ASSERT_EQ(map_->Seek(50, 0), kPlugOk);
  // Seek logs an answer of its own; it is dropped so that the log below holds the read's alone.
  rig_.answers.Take();
  EXPECT_EQ(map_->Read(buf.data(), 150), kPlugPending);
  EXPECT_EQ(rig_.Requests(), std::vector<std::string>{SegUrl(0)});
  rig_.Serve(rig_.Requested(SegUrl(0)), piece_, 7);
  // The first segment is held; the second is asked for only now, and the read still waits.
  EXPECT_TRUE(rig_.answers.log.empty());
  EXPECT_TRUE(rig_.mgr.SegBuffers().Contains(Segment(map_, 0)));
  EXPECT_EQ(rig_.Requests(), std::vector<std::string>{SegUrl(1)});
  rig_.Serve(rig_.Requested(SegUrl(1)), piece_, 13);
  // An answer gives the result and then the byte count. It arrives from inside the delivery of the
  // second segment, not from the Read call, which returned long before.
  EXPECT_EQ(rig_.answers.Take(), std::vector<std::string>{"Read 0 150"});
  EXPECT_EQ(buf, Part(50, 150));
  EXPECT_EQ(map_->position(), 200);
  EXPECT_EQ(map_->pending(), kPendNone);
  // Both segments are held: the same range again is answered inside the call, with no request.
  ASSERT_EQ(map_->Seek(50, 0), kPlugOk);
  rig_.answers.Take();
  std::fill(buf.begin(), buf.end(), 0);
  // kPlugOk rather than kPlugPending means the answer was logged before Read returned.
  EXPECT_EQ(map_->Read(buf.data(), 150), kPlugOk);
  EXPECT_EQ(rig_.answers.Take(), std::vector<std::string>{"Read 0 150"});
  EXPECT_EQ(buf, Part(50, 150));
  EXPECT_TRUE(rig_.Requests().empty());
}

TEST_F(SegFileTest, ASegmentStillArrivingServesWhatItHolds) {
  ASSERT_NE(Open({1000}), nullptr);
  std::vector<uint8_t> buf(100);
  EXPECT_EQ(map_->Read(buf.data(), 100), kPlugPending);
  EXPECT_EQ(rig_.Requests(), std::vector<std::string>{SegUrl(0)});
  SegFile* seg = rig_.Requested(SegUrl(0));
  ASSERT_NE(seg, nullptr);
  // The stream is driven by hand here, because Serve would also close it and the test needs the
  // segment half arrived.
  seg->StreamOpen(seg->GetUrl(), "", 1000, 0, nullptr);
  // 99 of the 100 bytes wanted keep the read waiting; the single byte delivered next completes it.
  rig_.Deliver(seg, piece_, 0, 99, 33);
  EXPECT_TRUE(rig_.answers.log.empty());
  rig_.Deliver(seg, piece_, 99, 1, 1);
  EXPECT_EQ(rig_.answers.Take(), std::vector<std::string>{"Read 0 100"});
  EXPECT_EQ(buf, Part(0, 100));
  // The next read waits for bytes still on their way, without asking again.
  EXPECT_EQ(map_->Read(buf.data(), 100), kPlugPending);
  EXPECT_TRUE(rig_.Requests().empty());
  // The offset counts from the start of the piece. The waiting read wants bytes 100 to 199, which
  // the first chunk of 250 already covers.
  rig_.Deliver(seg, piece_, 100, 900, 250);
  EXPECT_EQ(rig_.answers.Take(), std::vector<std::string>{"Read 0 100"});
  EXPECT_EQ(buf, Part(100, 100));
  seg->StreamClose(kStreamDone);
  EXPECT_TRUE(rig_.mgr.SegBuffers().Contains(seg));
}

TEST_F(SegFileTest, ByteForByteTheWholePiece) {
  // Reads of every size over segments of uneven lengths give the piece's bytes, however the browser
  // splits the segments' streams.
  const std::vector<int32_t> lengths = {1, 300, 77, 1024, 2, 600};
  // The sum of the lengths above. Keep the two in step, since the loop ends when this many bytes
  // have been read.
  const int32_t size = 2004;
  // 299 stops one byte short of the 300-byte segment, so later reads straddle borders, and 2004
  // takes the whole piece at once. The chunk of 4096 is larger than any segment.
  for (int32_t read_size : {1, 5, 299, 512, 2004}) {
    for (int32_t chunk : {1, 64, 4096}) {
      SCOPED_TRACE("read " + std::to_string(read_size) + ", chunk " + std::to_string(chunk));
      // A fresh rig for each pair, or segments held from the round before would answer without a
      // stream.
      MapRig rig;
      MapFile* map = rig.LoadAndOpen(MapOf(lengths));
      ASSERT_NE(map, nullptr);
      std::vector<uint8_t> got;
      while (static_cast<int32_t>(got.size()) < size) {
        std::vector<uint8_t> buf(static_cast<size_t>(read_size));
        // One read may need several segments, so the segments asked for are served until an answer
        // is logged. ServeAll must serve something each time, or the loop would not end.
        int32_t r = map->Read(buf.data(), read_size);
        while (r == kPlugPending && rig.answers.log.empty()) ASSERT_GT(rig.ServeAll(piece_, chunk), 0);
        auto answers = rig.answers.Take();
        ASSERT_EQ(answers.size(), 1u);
        int32_t n = 0;
        // The count can be lower than asked: with reads of 5, the last of the 2004 bytes come as a
        // read of 4. Zero would make the outer loop endless, hence the check that follows.
        ASSERT_EQ(std::sscanf(answers[0].c_str(), "Read 0 %d", &n), 1) << answers[0];
        ASSERT_GT(n, 0);
        got.insert(got.end(), buf.begin(), buf.begin() + n);
      }
      EXPECT_EQ(got, Part(0, size));
    }
  }
}

// The map promises 100 bytes and the stream ends properly after 90. The first read needs bytes 0
// to 49 and succeeds; the second needs 50 to 99, finds 40 of them and can fail only when the
// stream closes.
TEST_F(SegFileTest, AShortSegmentShowsErrorFourteen) {
  ASSERT_NE(Open({100, 100}), nullptr);
  std::vector<uint8_t> buf(50);
  EXPECT_EQ(map_->Read(buf.data(), 50), kPlugPending);
  SegFile* seg = rig_.Requested(SegUrl(0));
  seg->StreamOpen(seg->GetUrl(), "", 90, 0, nullptr);
  rig_.Deliver(seg, piece_, 0, 90, 90);
  // The bytes the read wants are there: it completes before the stream ends short.
  EXPECT_EQ(rig_.answers.Take(), std::vector<std::string>{"Read 0 50"});
  EXPECT_EQ(map_->Read(buf.data(), 50), kPlugPending);
  EXPECT_EQ(seg->StreamClose(kStreamDone), kPlugWrongLength);
  ASSERT_EQ(rig_.mgr.boxes.size(), 1u);
  EXPECT_EQ(rig_.mgr.boxes[0].code, 14);
  EXPECT_EQ(rig_.mgr.boxes[0].caption, 3);
  EXPECT_EQ(rig_.mgr.boxes[0].header, 5);
  EXPECT_EQ(rig_.mgr.boxes[0].detail, SegUrl(0));
  EXPECT_EQ(rig_.answers.Take(), std::vector<std::string>{"Read -14 0"});
  // The failed segment gives up its block and its count and goes back to the default list, so
  // nothing of the short copy is left to serve a later read.
  EXPECT_TRUE(rig_.mgr.Default().Contains(seg));
  EXPECT_EQ(seg->block(), 0u);
  EXPECT_EQ(seg->received(), 0);
}

// However a fetch ends early, the segment returns to the default list without a block. What
// differs is the answer to the waiting read, and none of these cases shows a box.
TEST_F(SegFileTest, FailedFetchesEndThePendingRead) {
  struct Case {
    const char* what;
    int kind;  // 0 user break, 1 a write out of order, 2 a write past the length, 3 time-out, 4 refused request
    std::vector<std::string> answers;
    size_t boxes;
  };
  const Case cases[] = {
      {"our own abort shows nothing and answers nothing", 0, {}, 0},
      {"a write that skips bytes", 1, {"Read -1 0"}, 0},
      {"a write past the segment's length", 2, {"Read -1 0"}, 0},
      {"thirty seconds without data", 3, {"Read -6 0"}, 0},
      {"the browser refuses the request", 4, {"Read -1 0"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapRig rig;
    MapFile* map = rig.LoadAndOpen(MapOf({100}));
    ASSERT_NE(map, nullptr);
    SegFile* seg = Segment(map, 0);
    // This rig does not go through Open of the fixture, so the segment queued ahead is taken back
    // here.
    rig.mgr.Default().AddHead(seg);
    if (c.kind == 4) rig.mgr.open_result = kPlugSecurity;
    std::vector<uint8_t> buf(100);
    int32_t r = map->Read(buf.data(), 100);
    if (c.kind == 4) {
      // The refusal is known inside the call, so Read returns the failure itself and logs the
      // "Read -1 0" answer as well.
      EXPECT_EQ(r, kPlugFailed);
    } else {
      ASSERT_EQ(r, kPlugPending);
      seg->StreamOpen(seg->GetUrl(), "", 100, 0, nullptr);
      rig.Deliver(seg, piece_, 0, 10, 10);
      switch (c.kind) {
        case 0: seg->StreamClose(kStreamUserBreak); break;
        // 10 bytes have arrived, so the next write must start at 10; starting at 11 would leave a
        // hole.
        case 1: seg->StreamWrite(11, 5, piece_.data()); break;
        // Starts at the right place, but 10 + 91 is 101, one more than the segment's length.
        case 2: seg->StreamWrite(10, 91, piece_.data()); break;
        case 3:
          // The clock has not moved since the last bytes came, so 29 seconds still pass and the
          // 30th ends the fetch.
          rig.mgr.now += 29;
          EXPECT_EQ(seg->StreamTimer(), kPlugOk);
          rig.mgr.now += 1;
          EXPECT_EQ(seg->StreamTimer(), kPlugTimeout);
          break;
      }
    }
    EXPECT_EQ(rig.answers.Take(), c.answers);
    EXPECT_EQ(rig.mgr.boxes.size(), c.boxes);
    EXPECT_TRUE(rig.mgr.Default().Contains(seg));
    EXPECT_EQ(seg->block(), 0u);
  }
}

// Memory of a held segment can be discarded by the system at any time, so holding a segment does
// not prove that its bytes are there. A read that finds the block emptied must fetch again and not
// copy what is left.
TEST_F(SegFileTest, ADiscardedBlockIsFetchedAgain) {
  ASSERT_NE(Open({100}), nullptr);
  std::vector<uint8_t> buf(40);
  EXPECT_EQ(map_->Read(buf.data(), 40), kPlugPending);
  EXPECT_EQ(rig_.Requests(), std::vector<std::string>{SegUrl(0)});
  rig_.ServeAll(piece_);
  EXPECT_EQ(rig_.answers.Take(), std::vector<std::string>{"Read 0 40"});
  SegFile* seg = Segment(map_, 0);
  ASSERT_TRUE(plat::test::DiscardBlock(seg->block()));
  EXPECT_EQ(map_->Read(buf.data(), 40), kPlugPending);
  EXPECT_EQ(rig_.Requests(), std::vector<std::string>{SegUrl(0)});
  // The segment is back among the open streams, no longer counted as held.
  EXPECT_TRUE(rig_.mgr.Streams().Contains(seg));
  rig_.Serve(rig_.Requested(SegUrl(0)), piece_, 30);
  EXPECT_EQ(rig_.answers.Take(), std::vector<std::string>{"Read 0 40"});
  // The position moved on with the first read, so these are bytes 40 to 79.
  EXPECT_EQ(buf, Part(40, 40));
}

TEST_F(SegFileTest, ABlockDiscardedMidStreamRestartsOnlyAtTheFirstByte) {
  ASSERT_NE(Open({100}), nullptr);
  std::vector<uint8_t> buf(100);
  EXPECT_EQ(map_->Read(buf.data(), 100), kPlugPending);
  SegFile* seg = rig_.Requested(SegUrl(0));
  seg->StreamOpen(seg->GetUrl(), "", 100, 0, nullptr);
  rig_.Deliver(seg, piece_, 0, 10, 10);
  // Bytes 0 to 9 are lost here while the browser goes on from 10. The segment cannot be completed
  // from the middle, so the next write fails it and the waiting read answers -1.
  ASSERT_TRUE(plat::test::DiscardBlock(seg->block()));
  rig_.Deliver(seg, piece_, 10, 10, 10);
  EXPECT_EQ(rig_.answers.Take(), std::vector<std::string>{"Read -1 0"});
}

// Origin 0 counts from the start, 1 from the position and 2 from the end, and the result is held
// between 0 and the size of 1000. In the last row the first Seek stops at 1000, and adding
// 2147483000 gives 2147484000, beyond a signed 32-bit value, so the sum has to be made wider or
// checked first.
TEST_F(SegFileTest, SeekTable) {
  struct Case {
    int32_t from, offset, origin;
    int32_t result, position;
  };
  const Case cases[] = {
      {0, 10, 0, kPlugOk, 10},        {500, -20, 1, kPlugOk, 480}, {10, -20, 1, kPlugOk, 0},
      {0, -10, 2, kPlugOk, 990},      {0, 50, 2, kPlugOk, 1000},   {0, -5, 0, kPlugOk, 0},
      {0, 2000, 0, kPlugOk, 1000},    {700, 0, 3, kPlugBadParameter, 700},
      {700, 5, -1, kPlugBadParameter, 700},
      {2147483000, 2147483000, 1, kPlugOk, 1000},  // no wrap
  };
  ASSERT_NE(Open({400, 600}), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " " + std::to_string(c.offset) + " " + std::to_string(c.origin));
    map_->Seek(c.from, 0);
    rig_.answers.Take();
    EXPECT_EQ(map_->Seek(c.offset, c.origin), c.result);
    EXPECT_EQ(map_->position(), c.position);
    std::vector<std::string> want;
    // A bad origin is reported by the return value alone: no answer is logged and the position
    // stays.
    if (c.result == kPlugOk) want.push_back("Seek 0 " + std::to_string(c.position));
    EXPECT_EQ(rig_.answers.Take(), want);
  }
}

// The range 150 to 249 touches s1 and s2. Preload answers at once, before anything has arrived,
// and asks the manager to check its queue once.
TEST_F(SegFileTest, PreloadQueuesTheSegmentsOfTheRange) {
  ASSERT_NE(Open({100, 100, 100, 100}), nullptr);
  // Opening the map may have counted checks already, so the test compares with this value.
  const int checks = rig_.host.preload_checks;
  EXPECT_EQ(map_->Preload(150, 100), kPlugOk);
  EXPECT_EQ(rig_.answers.Take(), std::vector<std::string>{"Preload 0"});
  EXPECT_EQ(rig_.host.preload_checks, checks + 1);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const bool named = i == 1 || i == 2;
    EXPECT_EQ(rig_.mgr.Preload().Contains(Segment(map_, i)), named);
    // The flag is false for the segments that Preload named and still true for the others.
    EXPECT_EQ(Segment(map_, i)->fetched_ahead(), !named);
  }
  // Queued in order: the manager starts the older entry first.
  EXPECT_EQ(rig_.mgr.Preload().Last(), Segment(map_, 1));
  // Does the manager's part by hand: starts the entry at the tail, which is s1.
  EXPECT_EQ(StartSegmentPreload(rig_.mgr.Preload().Last()), kPlugPending);
  EXPECT_EQ(rig_.Requests(), std::vector<std::string>{SegUrl(1)});
  // A held or loading segment is not queued again.
  Segment(map_, 1)->QueuePreload();
  EXPECT_FALSE(rig_.mgr.Preload().Contains(Segment(map_, 1)));
}

// Bytes 100 to 159 are held. ReadAvail counts the held bytes inside the range wherever they lie:
// 0+300 gives 60 although the first 100 are absent, 150+50 gives 10, and 120+1000 gives 40.
TEST_F(SegFileTest, ReadAvailCountsHeldBytesInMapOrder) {
  ASSERT_NE(Open({100, 100, 100}), nullptr);
  std::vector<uint8_t> buf(10);
  map_->Seek(100, 0);
  // Read here just to get s1 requested; its own answer is not checked.
  map_->Read(buf.data(), 10);
  SegFile* seg = rig_.Requested(SegUrl(1));
  seg->StreamOpen(seg->GetUrl(), "", 100, 0, nullptr);
  rig_.Deliver(seg, piece_, 100, 60, 60);
  struct Case {
    int32_t offset, count, avail;
  };
  const Case cases[] = {{0, 300, 60}, {100, 10, 10}, {150, 50, 10}, {160, 40, 0}, {0, 100, 0}, {120, 1000, 40}};
  for (const Case& c : cases) EXPECT_EQ(map_->ReadAvail(c.offset, c.count), c.avail) << c.offset << "+" << c.count;
}

// The trim runs after a read and, at 400000 bytes a segment, brings four held segments back to
// three by letting go of the one whose last use is oldest.
TEST_F(SegFileTest, HeldSegmentsAreTrimmedLeastRecentlyUsedFirst) {
  const int32_t len = 400000;
  const std::vector<uint8_t> big = PieceBytes(5 * static_cast<size_t>(len));
  ASSERT_NE(Open({len, len, len, len, len}), nullptr);
  // Each segment arrives whole (fetched ahead), then a read uses it: the trim after the read sees every
  // held segment.
  auto read_segment = [&](int i) {
    SegFile* seg = Segment(map_, i);
    if (!rig_.mgr.SegBuffers().Contains(seg)) {
      ASSERT_EQ(StartSegmentPreload(seg), kPlugPending);
      rig_.Serve(seg, big);
    }
    std::vector<uint8_t> buf(16);
    map_->Seek(i * len, 0);
    rig_.answers.Take();
    EXPECT_EQ(map_->Read(buf.data(), 16), kPlugOk);
    EXPECT_EQ(rig_.answers.Take(), std::vector<std::string>{"Read 0 16"});
  };
  // One digit per segment, s0 on the left, 1 when it is held.
  auto held = [&] {
    std::string s;
    for (int i = 0; i < 5; ++i) s += rig_.mgr.SegBuffers().Contains(Segment(map_, i)) ? '1' : '0';
    return s;
  };
  read_segment(0);
  read_segment(1);
  read_segment(2);
  EXPECT_EQ(held(), "11100");  // 1.2 MB, but only three segments
  read_segment(3);
  EXPECT_EQ(held(), "01110");
  read_segment(1);  // used again: now the most recent
  // Before this read the order of use is s2, s3, s1, oldest first, so s2 goes although s1 was
  // fetched earlier.
  read_segment(4);
  EXPECT_EQ(held(), "01011");
  EXPECT_EQ(Segment(map_, 2)->block(), 0u);
  EXPECT_TRUE(rig_.mgr.Default().Contains(Segment(map_, 2)));
  EXPECT_LE(rig_.mgr.SegBuffers().bytes(), 3u * len);
}

// In the first row the reads run s0, s0, s2, s3 with s1 fetched but unread. At the fourth segment
// s1 is the oldest by recency, yet s0 goes because it has been read. In the second row s1 has been
// read before s0 was read again, so it goes in its turn. In the third row s0 was read last and the
// rest are unread, so the oldest of those, s1, goes.
TEST(SegFileTrim, PassesOverSegmentsFetchedAheadAndNotReadYet) {
  const int32_t len = 400000;
  const std::vector<uint8_t> big = PieceBytes(5 * static_cast<size_t>(len));
  // Each step n > 0 reads segment n-1 (fetching it when not held); n < 0 fetches segment -n-1 ahead of
  // need and leaves it unread. Then which segments are held.
  struct Case {
    const char* what;
    std::vector<int> steps;
    const char* held;
  };
  const Case cases[] = {
      // By recency alone s1, the one the reader reaches next, would go.
      {"the older read one goes", {1, -2, 1, 3, 4}, "01110"},
      {"once read it ranks by recency", {1, -2, 2, 1, 3, 4}, "10110"},
      // Nothing read behind the newest: the bound still holds, by recency.
      {"only unread ones behind the newest", {1, -2, -3, -4, 1}, "10110"},
  };
  for (const Case& c : cases) {
    MapRig rig;
    MapFile* map = rig.LoadAndOpen(MapOf({len, len, len, len, len}));
    ASSERT_NE(map, nullptr) << c.what;
    rig.mgr.Default().AddHead(Segment(map, 0));
    for (int step : c.steps) {
      // Steps count from 1 so that the sign can carry the kind: 1 is s0 read, -2 is s1 fetched
      // ahead.
      SegFile* seg = Segment(map, step > 0 ? step - 1 : -step - 1);
      if (!rig.mgr.SegBuffers().Contains(seg)) {
        ASSERT_EQ(StartSegmentPreload(seg), kPlugPending) << c.what;
        // Both kinds of step start the fetch through the same call, so the mark that tells them
        // apart is set by hand, before the segment arrives.
        seg->set_unread_ahead(step < 0);
        rig.Serve(seg, big);
      }
      if (step < 0) continue;
      std::vector<uint8_t> buf(16);
      map->Seek((step - 1) * len, 0);
      EXPECT_EQ(map->Read(buf.data(), 16), kPlugOk) << c.what;
      // Checks the bytes as well, so that a trim cannot pass while spoiling the data of a segment
      // in use.
      EXPECT_EQ(buf, std::vector<uint8_t>(big.begin() + (step - 1) * len, big.begin() + (step - 1) * len + 16)) << c.what;
    }
    std::string held;
    for (int i = 0; i < 5; ++i) held += rig.mgr.SegBuffers().Contains(Segment(map, i)) ? '1' : '0';
    EXPECT_EQ(held, c.held) << c.what;
  }
}

// The piece has 100 bytes and the read asks for 50 from offset 80. It is cut to 20, which is a
// success and not an error, and the buffer beyond those bytes is left alone.
TEST_F(SegFileTest, AReadPastTheEndAnswersTheBytesUpToIt) {
  ASSERT_NE(Open({60, 40}), nullptr);
  std::vector<uint8_t> buf(50, 0xEE);
  map_->Seek(80, 0);
  rig_.answers.Take();
  EXPECT_EQ(map_->Read(buf.data(), 50), kPlugPending);
  rig_.ServeAll(piece_);
  EXPECT_EQ(rig_.answers.Take(), std::vector<std::string>{"Read 0 20"});
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 20), Part(80, 20));
  EXPECT_EQ(buf[20], 0xEE);
  EXPECT_EQ(map_->position(), 100);
  // At the end: nothing, at once.
  EXPECT_EQ(map_->Read(buf.data(), 50), kPlugOk);
  EXPECT_EQ(rig_.answers.Take(), std::vector<std::string>{"Read 0 0"});
  EXPECT_EQ(map_->Read(buf.data(), 0), kPlugOk);
  EXPECT_EQ(rig_.answers.Take(), std::vector<std::string>{"Read 0 0"});
}

// After CancelPending the caller may free its buffer, yet the segment's stream goes on. Its
// arrival must neither copy into the buffer nor answer nor move the position, and the file stays
// open for further reads.
TEST_F(SegFileTest, ACancelledReadNeverWritesItsBuffer) {
  ASSERT_NE(Open({100}), nullptr);
  std::vector<uint8_t> buf(50, 0xEE);
  EXPECT_EQ(map_->Read(buf.data(), 50), kPlugPending);
  map_->CancelPending();
  rig_.ServeAll(piece_);
  EXPECT_TRUE(rig_.answers.log.empty());
  EXPECT_EQ(buf, std::vector<uint8_t>(50, 0xEE));
  EXPECT_EQ(map_->position(), 0);
  EXPECT_FALSE(map_->closed());
}

TEST_F(SegFileTest, ReadsNeedAnOpenFile) {
  MapRig rig;
  // Load without opening, unlike LoadAndOpen in the other tests.
  MapFile* map = rig.Load(MapOf({10}));
  ASSERT_NE(map, nullptr);
  uint8_t buf[4];
  EXPECT_EQ(map->Read(buf, 4), kPlugFailed);  // not opened
  map->Open(kMapUrl);
  EXPECT_EQ(map->Read(buf, -1), kPlugBadParameter);
  map->Close();
  EXPECT_EQ(map->Read(buf, 4), kPlugFailed);  // closed
  // The three refused reads are missing from the log: they are told by the return value alone, and
  // just Open and Close have answered.
  EXPECT_EQ(rig.answers.Take(), (std::vector<std::string>{"Open 0 " + std::to_string(map->GetNetId()), "Close 0"}));
}

}  // namespace
