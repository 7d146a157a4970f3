// PCM streams over an output: SDL's audio under the SDL backend, else the headless sink on the layer's clock.
// The position is what was queued less what the output still holds, so both outputs count the same way.
#include "platform/audio.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/backend.h"
#include "platform/clock.h"

namespace plat {

namespace {

bool FormatOk(uint32_t rate, uint32_t channels, uint32_t bits) {
  return (channels == 1 || channels == 2) && (bits == 8 || bits == 16) && rate >= 1000 && rate <= 192000;
}

// ---- The headless sink: it plays rate frames a second from the moment data is there, and keeps everything.

struct SinkState {
  size_t index = 0;  // into the kept sinks
  uint32_t frame = 1;
  uint64_t queued = 0;  // frames queued since the last clear
  uint64_t base = 0;    // frames played at since
  DWORD since = 0;
  bool paused = false;
};

std::vector<test::AudioSink>& Kept() {
  static std::vector<test::AudioSink> kept;
  return kept;
}
std::map<uintptr_t, SinkState>& Sinks() {
  static std::map<uintptr_t, SinkState> sinks;
  return sinks;
}
uintptr_t g_next_sink = 1;
bool g_keep = false;  // tests ask for the samples; a long headless run keeps none

uint64_t SinkPlayed(const SinkState& s) {
  if (s.paused) return s.base;
  const DWORD now = GetTickCount();
  const uint64_t played = s.base + static_cast<uint64_t>(now - s.since) * Kept()[s.index].rate / 1000;
  return played < s.queued ? played : s.queued;
}
// Takes the played count as the new starting point, so that time spent paused or starved is not counted.
void SinkRebase(SinkState& s) {
  s.base = SinkPlayed(s);
  s.since = GetTickCount();
}

uintptr_t SinkOpen(uint32_t rate, uint32_t channels, uint32_t bits) {
  test::AudioSink kept;
  kept.rate = rate;
  kept.channels = channels;
  kept.bits = bits;
  Kept().push_back(std::move(kept));
  SinkState s;
  s.index = Kept().size() - 1;
  s.frame = channels * bits / 8;
  s.since = GetTickCount();
  const uintptr_t h = g_next_sink++;
  Sinks()[h] = s;
  return h;
}
void SinkQueue(uintptr_t h, const void* data, size_t bytes) {
  SinkState& s = Sinks().at(h);
  SinkRebase(s);
  if (g_keep) {
    auto& out = Kept()[s.index].bytes;
    out.insert(out.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
  }
  s.queued += bytes / s.frame;
}
void SinkPause(uintptr_t h, bool on) {
  SinkState& s = Sinks().at(h);
  SinkRebase(s);
  s.paused = on;
}
void SinkClear(uintptr_t h) {
  SinkState& s = Sinks().at(h);
  s.queued = s.base = 0;
  s.since = GetTickCount();
}
uint64_t SinkPending(uintptr_t h) {
  const SinkState& s = Sinks().at(h);
  return (s.queued - SinkPlayed(s)) * s.frame;
}
void SinkClose(uintptr_t h) {
  auto it = Sinks().find(h);
  if (it == Sinks().end()) return;
  Kept()[it->second.index].closed = true;
  Sinks().erase(it);
}
UINT SinkDevices() { return 1; }

const detail::AudioOutput kSink{SinkOpen, SinkQueue, SinkPause, SinkClear, SinkPending, SinkClose, SinkDevices};

// ---- Streams.

struct StreamState {
  const detail::AudioOutput* output = nullptr;
  uintptr_t handle = 0;
  uint32_t frame = 1;
  uint64_t queued = 0;  // frames since open or stop
  bool paused = false;
};
std::map<audio::Stream, StreamState>& Streams() {
  static std::map<audio::Stream, StreamState> streams;
  return streams;
}
audio::Stream g_next_stream = 1;
int g_forced = -1;  // -1 by the backend, 1 SDL
std::recursive_mutex g_lock;

bool SdlChosen() {
  if (g_forced >= 0) return g_forced == 1;
  const detail::ScreenBackend* b = detail::ActiveBackend();
  return b && std::strcmp(b->name, "sdl") == 0;
}

StreamState* Find(audio::Stream s) {
  auto it = Streams().find(s);
  return it == Streams().end() ? nullptr : &it->second;
}

}  // namespace

UINT waveOutGetNumDevs() {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  return SdlChosen() ? detail::SdlAudioOutput().devices() : kSink.devices();
}

namespace audio {

Stream Open(uint32_t rate, uint32_t channels, uint32_t bits) {
  if (!FormatOk(rate, channels, bits)) return 0;
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  StreamState st;
  st.frame = channels * bits / 8;
  if (SdlChosen()) {
    st.output = &detail::SdlAudioOutput();
    st.handle = st.output->open(rate, channels, bits);
  }
  // Without a device the sound plays silently on the clock, so what waits for its end still ends.
  if (!st.handle) {
    st.output = &kSink;
    st.handle = kSink.open(rate, channels, bits);
  }
  const Stream s = g_next_stream++;
  Streams()[s] = st;
  return s;
}

bool Queue(Stream s, const void* data, size_t bytes) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  StreamState* st = Find(s);
  if (!st) return false;
  const size_t whole = bytes - bytes % st->frame;
  if (whole == 0) return true;
  st->output->queue(st->handle, data, whole);
  st->queued += whole / st->frame;
  return true;
}

bool Pause(Stream s) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  StreamState* st = Find(s);
  if (!st) return false;
  st->output->pause(st->handle, true);
  st->paused = true;
  return true;
}

bool Resume(Stream s) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  StreamState* st = Find(s);
  if (!st) return false;
  st->output->pause(st->handle, false);
  st->paused = false;
  return true;
}

bool Stop(Stream s) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  StreamState* st = Find(s);
  if (!st) return false;
  st->output->clear(st->handle);
  st->queued = 0;
  return true;
}

uint64_t Pending(Stream s) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  StreamState* st = Find(s);
  if (!st) return 0;
  const uint64_t pending = st->output->pending_bytes(st->handle) / st->frame;
  return pending < st->queued ? pending : st->queued;
}

uint64_t Position(Stream s) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  StreamState* st = Find(s);
  return st ? st->queued - Pending(s) : 0;
}

bool IsPaused(Stream s) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  StreamState* st = Find(s);
  return st && st->paused;
}

void Close(Stream s) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  StreamState* st = Find(s);
  if (!st) return;
  st->output->close(st->handle);
  Streams().erase(s);
}

}  // namespace audio

namespace test {
const std::vector<AudioSink>& AudioSinks() { return Kept(); }
void ResetAudioSinks() {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  for (auto& [h, s] : Sinks()) Kept()[s.index].bytes.clear();
  // Open sinks keep their places; the closed ones are forgotten.
  std::vector<AudioSink> open;
  for (auto& [h, s] : Sinks()) {
    open.push_back(Kept()[s.index]);
    s.index = open.size() - 1;
  }
  Kept() = std::move(open);
}
void KeepAudioSamples(bool on) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  g_keep = on;
}
bool UseSdlAudio(bool on) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  if (!on) {
    g_forced = -1;
    return true;
  }
  g_forced = 1;
  return detail::SdlAudioOutput().devices() > 0;
}
}  // namespace test

}  // namespace plat
