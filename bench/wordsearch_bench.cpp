// A whole-word search of a built 500-page piece (a Framework whose pages each show a Display icon with
// three texts) beside a case-insensitive std::search over the same texts gathered beforehand (goal: at
// most 3x). The word occurs on every tenth page, so the search also reports hits as it goes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/node.h"
#include "bench/paired.h"
#include "display/pig.h"
#include "platform/vinstall.h"
#include "tests/support/piece_builder.h"
#include "tests/support/pig_builder.h"
#include "tests/support/stored_text_builder.h"
#include "text/search.h"
#include "text/stem.h"

namespace {

// Builds a piece on disk once, opens it, and then searches it for one word while a plain scan
// looks for the same letters in memory. The constructor of Piece puts each text both into a
// picture record and into a vector, so the two sides read the same words. The search side goes
// through begin, repeated continue and reset on each pass; the scan walks the vector.
constexpr uint16_t kPictureRecordType = 52;

struct Piece {
  // Declared first, so it is in place before the constructor body writes the file, and it outlives
  // the texts.
  plat::test::TempInstallation vi;
  std::vector<std::string> texts;
  Piece() {
    q7test::NodeStoreUp();
    FileChannel().TrustMode = []() -> int32_t { return 0; };
    InstallPictureWalkServices();
    LoadStemTables();
    q7test::PieceBuilder b;
    const uint16_t root = b.Root(kNodeMap);
    const uint16_t f = b.Framework(root, "F");
    for (int page = 0; page < 500; ++page) {
      const uint16_t p = b.Page(f, kNodeMap, ("Page " + std::to_string(page)).c_str());
      const uint16_t d = b.Display(p, ("Text " + std::to_string(page)).c_str());
      b.SetSubtype(d, 3);
      q7test::PigBuilder picture({0, 0, 400, 300});
      for (int t = 0; t < 3; ++t) {
        std::string s = "The quick brown fox jumps over the lazy dog on page " + std::to_string(page) +
                        ", and the learner reads on through concatenated catalogues of text.";
        // Pages 0, 10, up to 490 get the whole word in their second text, 50 in all. Every text
        // also has the letters inside "concatenated" and "catalogues", which a whole-word search
        // must pass over.
        if (page % 10 == 0 && t == 1) s += " A cat sits here.";
        texts.push_back(s);
        picture.Text({0, static_cast<int16_t>(t * 40), 400, static_cast<int16_t>(t * 40 + 40)},
                     q7test::PlainStoredText(s, 1));
      }
      const q7test::PigBytes bytes = picture.Bytes();
      // The picture is added as a record first, because the icon stores the number that AddRecord
      // gives back.
      b.SetSpecificU16(d, 4, b.AddRecord(kPictureRecordType, q7test::Bytes(bytes.begin(), bytes.end())));
    }
    const int written = b.Write("C:\\search.a7p", 1);
    // Opening is tried only if writing returned 0; a failure of either ends the program, as there
    // would be nothing to measure.
    if (written || q7test::OpenBuiltWorld("C:\\search.a7p", 1)) std::abort();
  }
};

void BM_WholeWordSearchBesideStdSearch(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles on an
  // iteration count.
  static Piece piece;
  SearchRequest r;
  std::strcpy(r.words, "cat");
  r.walkMode = kSearchWalkWhole;
  r.firstIcon = uint32_t{1} << 16 | 1;
  r.options[kSearchOptTexts] = 1;
  r.options[kSearchOptWholeWords] = 1;
  r.options[kSearchOptNoIconSet] = 1;
  size_t ours = 0, theirs = 0;
  bench::RunPaired(
      state, "search",
      [&] {
        SearchState s;
        SearchBegin(&s, &r);
        while (SearchContinue(&s, &r)) ++ours;
        SearchReset(&s);
      },
      "std_search",
      [&] {
        const std::string word = "cat";
        for (const std::string& t : piece.texts) {
          auto it = t.begin();
          while ((it = std::search(it, t.end(), word.begin(), word.end(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                  })) != t.end()) {
            ++theirs;
            // Moves on one character from the match, or the same one would be found forever. A
            // pass counts 1,500 x 2 + 50 = 3,050 matches.
            ++it;
          }
        }
      });
  benchmark::DoNotOptimize(ours);
  benchmark::DoNotOptimize(theirs);
}
BENCHMARK(BM_WholeWordSearchBesideStdSearch)->Unit(benchmark::kMillisecond);

}  // namespace
