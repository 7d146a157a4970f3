// The Japanese conversion and line ends of a 512 KB EUC-JP reply, as a text read from the network gets
// them, beside glibc's iconv converting the same bytes to CP932 in memory (goal: ratio 2 or less).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "base/jcode.h"
#include "base/str.h"
#include "bench/paired.h"

namespace {

// Kanji, kana and ASCII lines with CR LF ends, all of it EUC-JP.
std::string EucReply() {
  std::string s;
  const char* line = "\xc6\xfc\xcb\xdc\xb8\xec\xa4\xce\xa5\xc6\xa5\xad\xa5\xb9\xa5\xc8 text 123\r\n";
  while (s.size() < 512 * 1024 - 64) s += line;
  return s;
}

void BM_JapaneseReply(benchmark::State& state) {
  const std::string reply = EucReply();
  std::vector<char> out(reply.size() + 1), theirs(reply.size() * 2 + 16);
  iconv_t cd = iconv_open("CP932", "EUC-JP");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv has no EUC-JP to CP932");
    return;
  }
  bench::RunPaired(
      state, "convert",
      [&] {
        ConvertJapaneseText(reinterpret_cast<const uint8_t*>(reply.data()), reply.size() + 1, out.data(),
                            out.size());
        NormalizeLineEnds(out.data(), 1);
        benchmark::DoNotOptimize(out.data());
      },
      "iconv",
      [&] {
        char* in = const_cast<char*>(reply.data());
        size_t inLeft = reply.size(), outLeft = theirs.size();
        char* o = theirs.data();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        iconv(cd, &in, &inLeft, &o, &outLeft);
        benchmark::DoNotOptimize(theirs.data());
      });
  iconv_close(cd);
}
BENCHMARK(BM_JapaneseReply)->Unit(benchmark::kMillisecond);

}  // namespace
