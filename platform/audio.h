// PCM output for the program's own sound module: a stream opened at a rate, a channel count and a sample
// size, fed with blocks of samples that play in order, paused, resumed and stopped, and asked how far it has
// played. Under the SDL backend a stream is an SDL audio device fed through SDL_QueueAudio (SDL's thread
// only takes what was queued; no code of ours runs on it). Headless (the default, and every test) a stream is
// a sink that plays at its rate on the layer's clock and, when a test asks, keeps every sample it was given.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/core.h"

namespace plat {

// The number of sound output devices: 1 headless (the sink), SDL's count of playback devices under the SDL
// backend (0 when SDL's audio cannot start).
UINT waveOutGetNumDevs();

namespace audio {

// A stream's number; 0 is none.
using Stream = uint32_t;

// Opens a stream; 0 when the format is not one of 1 or 2 channels of 8 (unsigned) or 16 (signed, little-
// endian) bits at 1000 to 192000 samples per second, or when no device opens. A new stream plays what it is
// given at once.
Stream Open(uint32_t rate, uint32_t channels, uint32_t bits);
// Appends whole sample frames (a trailing part frame is dropped); false for an unknown stream.
bool Queue(Stream s, const void* data, size_t bytes);
bool Pause(Stream s);
bool Resume(Stream s);
// Drops what has not played yet; the position starts again from 0.
bool Stop(Stream s);
// Sample frames played since the stream opened or was last stopped.
uint64_t Position(Stream s);
// Sample frames queued and not played yet.
uint64_t Pending(Stream s);
bool IsPaused(Stream s);
void Close(Stream s);

}  // namespace audio

namespace test {
// What a headless stream was given, kept after it closed.
struct AudioSink {
  uint32_t rate = 0, channels = 0, bits = 0;
  std::vector<uint8_t> bytes;  // every frame queued, in order, while samples are kept
  bool closed = false;
};
// The headless streams opened since the last reset, oldest first.
const std::vector<AudioSink>& AudioSinks();
void ResetAudioSinks();
// Whether headless streams keep the frames queued from now on (off at start).
void KeepAudioSamples(bool on);
// Streams opened from now on go to SDL's audio whatever the backend (on), or by the backend again (off);
// SDL's driver is the one SDL_AUDIODRIVER names. False when SDL's audio cannot start.
bool UseSdlAudio(bool on);
}  // namespace test

namespace detail {
// One output of streams; the headless sink and SDL's audio each give one.
struct AudioOutput {
  // Gives a handle of the output's own, 0 when it cannot open.
  uintptr_t (*open)(uint32_t rate, uint32_t channels, uint32_t bits) = nullptr;
  void (*queue)(uintptr_t h, const void* data, size_t bytes) = nullptr;
  void (*pause)(uintptr_t h, bool on) = nullptr;
  void (*clear)(uintptr_t h) = nullptr;
  uint64_t (*pending_bytes)(uintptr_t h) = nullptr;
  void (*close)(uintptr_t h) = nullptr;
  UINT (*devices)() = nullptr;
};
const AudioOutput& SdlAudioOutput();
}  // namespace detail

}  // namespace plat
