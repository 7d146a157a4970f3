// SDL's audio as an output of PCM streams: one SDL device per stream in the stream's own format, fed through
// SDL_QueueAudio. SDL is loaded on first use (the same library the screen backend loads), so a program that
// never sounds under SDL never loads it.
#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>

#include "platform/audio.h"

namespace plat {

namespace {

struct SdlAudioCalls {
  decltype(&::SDL_InitSubSystem) InitSubSystem = nullptr;
  decltype(&::SDL_GetNumAudioDevices) GetNumAudioDevices = nullptr;
  decltype(&::SDL_OpenAudioDevice) OpenAudioDevice = nullptr;
  decltype(&::SDL_CloseAudioDevice) CloseAudioDevice = nullptr;
  decltype(&::SDL_PauseAudioDevice) PauseAudioDevice = nullptr;
  decltype(&::SDL_QueueAudio) QueueAudio = nullptr;
  decltype(&::SDL_ClearQueuedAudio) ClearQueuedAudio = nullptr;
  decltype(&::SDL_GetQueuedAudioSize) GetQueuedAudioSize = nullptr;
  decltype(&::SDL_GetError) GetError = nullptr;
};
SdlAudioCalls g_calls;

template <class F>
bool Bind(void* lib, F* slot, const char* name) {
  *slot = reinterpret_cast<F>(dlsym(lib, name));
  return *slot != nullptr;
}

// Loads SDL and starts its audio once; false when either fails (said once on stderr).
bool Ready() {
  static int state = 0;  // 1 ready, -1 not
  if (state) return state > 0;
  state = -1;
  void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "plat: audio: cannot load libSDL2-2.0.so.0: %s\n", dlerror());
    return false;
  }
  SdlAudioCalls& c = g_calls;
  const bool all =
      Bind(lib, &c.InitSubSystem, "SDL_InitSubSystem") && Bind(lib, &c.GetNumAudioDevices, "SDL_GetNumAudioDevices") &&
      Bind(lib, &c.OpenAudioDevice, "SDL_OpenAudioDevice") && Bind(lib, &c.CloseAudioDevice, "SDL_CloseAudioDevice") &&
      Bind(lib, &c.PauseAudioDevice, "SDL_PauseAudioDevice") && Bind(lib, &c.QueueAudio, "SDL_QueueAudio") &&
      Bind(lib, &c.ClearQueuedAudio, "SDL_ClearQueuedAudio") &&
      Bind(lib, &c.GetQueuedAudioSize, "SDL_GetQueuedAudioSize") && Bind(lib, &c.GetError, "SDL_GetError");
  if (!all) {
    std::fprintf(stderr, "plat: audio: libSDL2-2.0.so.0 lacks a function the audio output calls\n");
    return false;
  }
  if (c.InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "plat: audio: SDL's audio does not start (%s)\n", c.GetError());
    return false;
  }
  state = 1;
  return true;
}

uintptr_t Open(uint32_t rate, uint32_t channels, uint32_t bits) {
  if (!Ready()) return 0;
  SDL_AudioSpec want{}, have{};
  want.freq = static_cast<int>(rate);
  want.format = bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
  want.channels = static_cast<Uint8>(channels);
  want.samples = 1024;
  // No changes allowed: SDL converts to what the device takes, so the queue holds the stream's own frames.
  const SDL_AudioDeviceID dev = g_calls.OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!dev) {
    std::fprintf(stderr, "plat: audio: no device opens (%s)\n", g_calls.GetError());
    return 0;
  }
  g_calls.PauseAudioDevice(dev, 0);
  return dev;
}
void Queue(uintptr_t h, const void* data, size_t bytes) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (bytes > 0) {
    const Uint32 n = bytes > 0x40000000u ? 0x40000000u : static_cast<Uint32>(bytes);
    g_calls.QueueAudio(static_cast<SDL_AudioDeviceID>(h), p, n);
    p += n;
    bytes -= n;
  }
}
void Pause(uintptr_t h, bool on) { g_calls.PauseAudioDevice(static_cast<SDL_AudioDeviceID>(h), on ? 1 : 0); }
void Clear(uintptr_t h) { g_calls.ClearQueuedAudio(static_cast<SDL_AudioDeviceID>(h)); }
uint64_t PendingBytes(uintptr_t h) { return g_calls.GetQueuedAudioSize(static_cast<SDL_AudioDeviceID>(h)); }
void CloseDevice(uintptr_t h) { g_calls.CloseAudioDevice(static_cast<SDL_AudioDeviceID>(h)); }
UINT Devices() {
  if (!Ready()) return 0;
  const int n = g_calls.GetNumAudioDevices(0);
  // A driver that cannot list its devices still has its default one.
  return n < 0 ? 1u : static_cast<UINT>(n);
}

const detail::AudioOutput kSdl{Open, Queue, Pause, Clear, PendingBytes, CloseDevice, Devices};

}  // namespace

const detail::AudioOutput& detail::SdlAudioOutput() { return kSdl; }

}  // namespace plat
