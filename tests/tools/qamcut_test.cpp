// The segment cutter: its plan of ranges and map text, and a piece cut into files that the map file reads
// back byte for byte (and a short copy that fails with -14).
#include "tools/qamcut/qamcut.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/plugin/mapfile_rig.h"

namespace {

// A file that cannot be opened gives an empty vector, so a missing segment shows up as a size or
// content mismatch in the caller.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(QamCut, PlanTable) {
  struct Case {
    const char* what;
    int64_t size;
    std::vector<std::string> args;
    std::string map_text;  // empty: the options are refused
  };
  // Sizes 4, 4 and 2 come from cutting 10 bytes by 4, while a count of 3 turns 9 bytes into three
  // equal ranges. The last row asks for 1000 segments, one more than the limit.
  const Case cases[] = {
      {"one segment", 10, {}, "VER 0 8\nSEG WIN piece_001.qas 0 10\n"},
      {"by size, the last takes the rest", 10, {"--segment", "4", "--name", "m"},
       "VER 0 8\nSEG WIN m_001.qas 0 4\nSEG WIN m_002.qas 4 4\nSEG WIN m_003.qas 8 2\n"},
      {"by count", 9, {"--count", "3", "--preload", "1,3", "--get", "http://cdn/x/"},
       "VER 0 8\nGET http://cdn/x/\nSEG WIN piece_001.qas 0 3 PRELOAD\nSEG WIN piece_002.qas 3 3\n"
       "SEG WIN piece_003.qas 6 3 PRELOAD\n"},
      {"extra lines after the segments", 2, {"--line", "OPT WIN BYPASSSECURITYDIALOG=true"},
       "VER 0 8\nSEG WIN piece_001.qas 0 2\nOPT WIN BYPASSSECURITYDIALOG=true\n"},
      {"a name that would need encoding", 2, {"--name", "a b"}, ""},
      {"an empty piece", 0, {}, ""},
      {"more than 999 segments", 1000, {"--segment", "1"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qamcut::Options options;
    std::string error;
    // Each row must parse, even those with an empty map text; their refusal has to come from Plan.
    ASSERT_TRUE(qamcut::ParseArgs(c.args, &options, &error)) << error;
    qamcut::Cut cut;
    const bool ok = qamcut::Plan(c.size, options, &cut, &error);
    EXPECT_EQ(ok, !c.map_text.empty()) << error;
    if (ok) {
      EXPECT_EQ(cut.map_text, c.map_text);
    }
  }
  qamcut::Options options;
  std::string error;
  // These are refused while parsing, before any piece size is known: a zero size, malformed
  // values, an unknown option and an option without its value.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--segment", "0"}, {"--short", "2"}, {"--preload", "a"}, {"--x"}, {"--name"}})
    EXPECT_FALSE(qamcut::ParseArgs(bad, &options, &error)) << bad[0];
}

// Gives each test its own folder for the written segments and map, and removes it with its
// contents afterwards.
class QamCutFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name keeps two tests of one run from sharing a folder.
    folder_ = (std::filesystem::temp_directory_path() /
               ("qamcut_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                  .string();
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Cuts the piece, reads the written map through a map file, and serves each requested segment from
  // its written file. The bytes read, or the read's failure status.
  std::vector<uint8_t> ReadBack(const std::vector<uint8_t>& piece, const qamcut::Options& options,
                                std::vector<std::string>* answers) {
    qamcut::Cut cut;
    std::string error;
    EXPECT_TRUE(qamcut::CutBytes(piece, folder_, options, &cut, &error)) << error;
    std::string map_text;
    for (uint8_t b : ReadAll(folder_ + "/" + options.name + ".qam")) map_text += static_cast<char>(b);
    q7test::MapRig rig;
    MapFile* map = rig.LoadAndOpen(map_text);
    EXPECT_NE(map, nullptr);
    if (!map) return {};
    // The read stays pending and fills this buffer as segments arrive, so it must keep its size
    // and place until the answer is logged.
    std::vector<uint8_t> got(piece.size());
    EXPECT_EQ(map->Read(got.data(), static_cast<int32_t>(got.size())), kPlugPending);
    // Each round serves the newest stream, so by the time StreamClose returns the map file must
    // have asked for the next segment or answered the read.
    while (rig.answers.log.empty()) {
      NetFile* f = rig.mgr.Streams().Last();
      // Without a segment stream to serve no answer can come, and the loop would spin; leaving it
      // lets the caller fail on the missing answer.
      if (!f || !f->IsSegFile()) break;
      auto* seg = static_cast<SegFile*>(f);
      // Dropping the base address leaves the bare file name that the map gave for the segment.
      const std::string name = std::string(seg->GetUrl()).substr(std::string("http://h/p/").size());
      std::vector<uint8_t> bytes = ReadAll(folder_ + "/" + name);
      // The announced size is that of the file on disk, not of the range in the map, and the
      // stream then closes normally. A short file is therefore left for the map file to notice.
      seg->StreamOpen(seg->GetUrl(), "", static_cast<uint32_t>(bytes.size()), 0, nullptr);
      seg->StreamWrite(0, static_cast<int32_t>(bytes.size()), bytes.data());
      seg->StreamClose(kStreamDone);
    }
    *answers = rig.answers.Take();
    return got;
  }

  std::string folder_;
};

TEST_F(QamCutFiles, ACutPieceReadsBackWhole) {
  const std::vector<uint8_t> piece = q7test::PieceBytes(10000);
  qamcut::Options options;
  options.name = "demo";
  // 10000 bytes by 3000 give three full segments and a fourth of 1000, yet the read is answered
  // once, with status 0 and the whole length.
  options.segment_size = 3000;
  std::vector<std::string> answers;
  EXPECT_EQ(ReadBack(piece, options, &answers), piece);
  EXPECT_EQ(answers, std::vector<std::string>{"Read 0 10000"});
  EXPECT_EQ(ReadAll(folder_ + "/demo_004.qas").size(), 1000u);
}

TEST_F(QamCutFiles, AShortCopyFailsTheRead) {
  const std::vector<uint8_t> piece = q7test::PieceBytes(100);
  qamcut::Options options;
  options.count = 2;
  // Two segments of 100 bytes cover 50 each; the second file is written with only 10. The whole
  // read then fails with a byte count of 0, although the first segment was complete.
  options.short_copies[2] = 10;
  std::vector<std::string> answers;
  ReadBack(piece, options, &answers);
  EXPECT_EQ(answers, std::vector<std::string>{"Read -14 0"});
  EXPECT_EQ(ReadAll(folder_ + "/piece_002.qas").size(), 10u);
}

}  // namespace
