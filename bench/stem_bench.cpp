// Stemming 100,000 English words beside the Snowball English stemmer on the same list, in words per
// second (goal: at least as fast). The list is built from common stems and inflections, with irregular
// forms mixed in, so both stemmers meet every rule.
#include <benchmark/benchmark.h>
#include <libstemmer.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "text/stem.h"

namespace {

// Builds the list without randomness, so each run stems the same words. Every k adds one word, and
// the pattern of 35 stems, 16 endings and 12 irregular forms starts over after 1680 words.
std::vector<std::string> Words() {
  static const char* const kStems[] = {"walk", "talk", "jump", "play", "read", "work", "call", "look", "help", "turn",
                                       "move", "live", "hope", "stop", "plan", "carry", "study", "try", "cry", "fix",
                                       "pass", "wish", "teach", "reach", "answer", "listen", "open", "happen",
                                       "nation", "govern", "develop", "consider", "remember", "relate", "connect"};
  static const char* const kEndings[] = {"", "s", "es", "ed", "ing", "er", "ers", "ly", "ness", "ment", "ational",
                                         "ization", "fulness", "ives", "ies", "ied"};
  static const char* const kIrregular[] = {"mice", "went", "children", "feet", "geese", "ran", "bought", "taught",
                                           "were", "brought", "forgotten", "men"};
  std::vector<std::string> words;
  words.reserve(100000);
  for (size_t k = 0; words.size() < 100000; ++k) {
    if (k % 7 == 0) {
      // 7 and 12 share no factor, so the multiples of 7 reach all twelve forms: k = 7 picks
      // "taught", k = 14 "children".
      words.emplace_back(kIrregular[k % (sizeof kIrregular / sizeof *kIrregular)]);
      continue;
    }
    const size_t s = k % (sizeof kStems / sizeof *kStems);
    // Dividing by 3 holds an ending for three values of k while the stem moves on.
    const size_t e = (k / 3) % (sizeof kEndings / sizeof *kEndings);
    // Plain joining with no spelling change: k = 10 gives "move" + "ed" = "moveed". No word
    // exceeds 15 characters.
    words.push_back(std::string(kStems[s]) + kEndings[e]);
  }
  return words;
}

void BM_StemBesideSnowball(benchmark::State& state) {
  LoadStemTables();
  const std::vector<std::string> words = Words();
  // A null encoding means UTF-8, which plain ASCII words satisfy.
  sb_stemmer* snowball = sb_stemmer_new("english", nullptr);
  size_t sink = 0;
  bench::RunPaired(
      state, "ours",
      [&] {
        char out[80];
        for (const std::string& w : words) {
          StemWord(out, sizeof out, w.c_str());
          // Using a byte of each result keeps the compiler from dropping the stemming as dead
          // code.
          sink += static_cast<unsigned char>(out[0]);
        }
      },
      "snowball",
      [&] {
        for (const std::string& w : words) {
          // The result lies in the stemmer's own buffer, valid only until the next call, and is
          // null when memory runs out.
          const sb_symbol* s =
              sb_stemmer_stem(snowball, reinterpret_cast<const sb_symbol*>(w.data()), static_cast<int>(w.size()));
          sink += s ? s[0] : 0;
        }
      });
  benchmark::DoNotOptimize(sink);
  const double n = static_cast<double>(words.size());
  // Must follow RunPaired, as it reads the time from a counter. Milliseconds become seconds: 50 ms
  // for 100,000 words gives 2,000,000 per second.
  state.counters["ours_words_per_s"] = n / (state.counters["a_ours_ms"] / 1000);
  state.counters["snowball_words_per_s"] = n / (state.counters["b_snowball_ms"] / 1000);
  sb_stemmer_delete(snowball);
  FreeStemTables();
}
BENCHMARK(BM_StemBesideSnowball)->Unit(benchmark::kMillisecond);

}  // namespace
