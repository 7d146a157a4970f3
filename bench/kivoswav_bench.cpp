// 60 s of 16-bit stereo WAV at 44100 Hz (10.6 MB) decoded by the media module's reader and queued into the
// headless sink, beside memcpy of the same PCM (goal: at most 3 times as long). The decoded sound goes into
// the same buffer each time, as the copy does, so neither side counts the machine's first touch of new pages.
//
// Measured on the release preset (8 shared cores, three repetitions, CPU time medians): the decode into the
// sink 0.79 ms per 60 s of sound, memcpy 0.64 ms: about 1.2 times as long, inside the goal. Decoding into a
// new buffer each time costs about 150 times memcpy on this virtual machine, nearly all of it in page faults.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/paired.h"
#include "modules/kivos/formats.h"
#include "platform/audio.h"
#include "tests/support/media_bytes.h"

namespace {

void BM_WavIntoSinkVsMemcpy(benchmark::State& state) {
  const std::vector<uint8_t> pcm = q7test::PcmPattern(44100 * 60, 2, 16);
  const std::vector<uint8_t> wav = q7test::WavBytes(44100, 2, 16, pcm);
  std::vector<uint8_t> copy(pcm.size());
  kivos::Pcm decoded;
  bench::RunPaired(
      state, "decode_into_sink",
      [&] {
        if (!kivos::ReadWav(wav.data(), wav.size(), &decoded)) state.SkipWithError("refused");
        const plat::audio::Stream s = plat::audio::Open(decoded.rate, decoded.channels, decoded.bits);
        plat::audio::Queue(s, decoded.bytes.data(), decoded.bytes.size());
        plat::audio::Close(s);
        plat::test::ResetAudioSinks();
      },
      "memcpy",
      [&] {
        std::memcpy(copy.data(), pcm.data(), pcm.size());
        benchmark::DoNotOptimize(copy.data());
      });
}
BENCHMARK(BM_WavIntoSinkVsMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace
