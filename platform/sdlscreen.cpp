#include "platform/sdlscreen.h"

#include <SDL.h>
#include <dlfcn.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "platform/backend.h"
#include "platform/clipboard.h"
#include "platform/cursor.h"
#include "platform/embed_internal.h"
#include "platform/gdi_internal.h"
#include "platform/input.h"
#include "platform/message.h"
#include "platform/msgbox.h"
#include "platform/window_internal.h"

namespace plat {

namespace {

// SDL is loaded when the backend starts, not with the layer: most runs never show a screen (tests, and every
// process a headless plug-in starts), and SDL brings some forty libraries that each process would load.
#define Q7_SDL_CALLS(X) X(CaptureMouse) X(CloseAudioDevice) X(CreateCursor) X(CreateRenderer) X(CreateSystemCursor) \
  X(CreateTexture) X(CreateWindow) X(DestroyRenderer) X(DestroyTexture) X(DestroyWindow) X(FreeCursor)              \
  X(GetClipboardText) X(GetError) X(GetModState) X(GetQueuedAudioSize) X(GetWindowID) X(GetWindowPosition)          \
  X(HasClipboardText) X(HideWindow) X(Init) X(InitSubSystem) X(OpenAudioDevice) X(PauseAudioDevice) X(PollEvent)   \
  X(PumpEvents) X(QueueAudio) X(Quit) X(RenderCopy) X(RenderPresent) X(RenderReadPixels) X(SetClipboardText)       \
  X(SetCursor) X(SetHint) X(SetTextureBlendMode) X(SetWindowSize) X(SetWindowTitle) X(ShowCursor) X(ShowWindow)     \
  X(StopTextInput) X(UpdateTexture) X(WarpMouseInWindow) X(free)

struct SdlCalls {
#define Q7_SDL_MEMBER(name) decltype(&::SDL_##name) name = nullptr;
  Q7_SDL_CALLS(Q7_SDL_MEMBER)
#undef Q7_SDL_MEMBER
};
SdlCalls g_sdl;

bool LoadSdl() {
  static int loaded = 0;  // 1 loaded, -1 not found
  if (loaded) return loaded > 0;
  void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "plat: SDL: cannot load libSDL2-2.0.so.0: %s\n", dlerror());
    loaded = -1;
    return false;
  }
  bool all = true;
#define Q7_SDL_BIND(name)                                                            \
  g_sdl.name = reinterpret_cast<decltype(g_sdl.name)>(dlsym(lib, "SDL_" #name)); \
  all = all && g_sdl.name;
  Q7_SDL_CALLS(Q7_SDL_BIND)
#undef Q7_SDL_BIND
  if (!all) std::fprintf(stderr, "plat: SDL: libSDL2-2.0.so.0 lacks a function the backend calls\n");
  loaded = all ? 1 : -1;
  return all;
}

// Rows compared and uploaded together: a change anywhere in a band uploads the band's changed columns.
constexpr int kBand = 16;
constexpr int kSliceMs = 10;
constexpr int kToneRate = 22050;

struct Sdl {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int w = 0, h = 0;
  std::vector<uint32_t> shown;  // RGB words of the window as last uploaded
  bool texture_fresh = false;   // the texture holds nothing yet: the first present uploads everything
  int timer_fd = -1;
  int source = 0;
  SDL_AudioDeviceID audio = 0;
  bool audio_tried = false;
  std::map<HCURSOR, SDL_Cursor*> cursors;
  HCURSOR cursor = 0;
  bool cursor_visible = true;
  std::string title;
  bool hidden = false;  // nothing of this process's own is on its screen
  test::SdlScreenStats stats;
};

Sdl* g = nullptr;

// The key at a position of the keyboard, as the US layout names it; 0 for keys the layer does not know.
UINT VkOfScancode(SDL_Scancode sc, bool numlock) {
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 'A' + static_cast<UINT>(sc - SDL_SCANCODE_A);
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + static_cast<UINT>(sc - SDL_SCANCODE_1);
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return VK_F1 + static_cast<UINT>(sc - SDL_SCANCODE_F1);
  if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) return VK_F13 + static_cast<UINT>(sc - SDL_SCANCODE_F13);
  // The keypad's digits are digits with Num Lock on, else the moving keys printed beside them.
  static const UINT kPadOff[] = {VK_END, VK_DOWN, VK_NEXT, VK_LEFT, VK_CLEAR, VK_RIGHT, VK_HOME, VK_UP, VK_PRIOR};
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) {
    const auto i = static_cast<UINT>(sc - SDL_SCANCODE_KP_1);
    return numlock ? VK_NUMPAD1 + i : kPadOff[i];
  }
  switch (sc) {
    case SDL_SCANCODE_0: return '0';
    case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: return VK_RETURN;
    case SDL_SCANCODE_ESCAPE: return VK_ESCAPE;
    case SDL_SCANCODE_BACKSPACE: return VK_BACK;
    case SDL_SCANCODE_TAB: return VK_TAB;
    case SDL_SCANCODE_SPACE: return VK_SPACE;
    case SDL_SCANCODE_MINUS: return VK_OEM_MINUS;
    case SDL_SCANCODE_EQUALS: return VK_OEM_PLUS;
    case SDL_SCANCODE_LEFTBRACKET: return VK_OEM_4;
    case SDL_SCANCODE_RIGHTBRACKET: return VK_OEM_6;
    case SDL_SCANCODE_BACKSLASH: case SDL_SCANCODE_NONUSHASH: return VK_OEM_5;
    case SDL_SCANCODE_SEMICOLON: return VK_OEM_1;
    case SDL_SCANCODE_APOSTROPHE: return VK_OEM_7;
    case SDL_SCANCODE_GRAVE: return VK_OEM_3;
    case SDL_SCANCODE_COMMA: return VK_OEM_COMMA;
    case SDL_SCANCODE_PERIOD: return VK_OEM_PERIOD;
    case SDL_SCANCODE_SLASH: return VK_OEM_2;
    case SDL_SCANCODE_NONUSBACKSLASH: return VK_OEM_102;
    case SDL_SCANCODE_CAPSLOCK: return VK_CAPITAL;
    case SDL_SCANCODE_PRINTSCREEN: return VK_SNAPSHOT;
    case SDL_SCANCODE_SCROLLLOCK: return VK_SCROLL;
    case SDL_SCANCODE_PAUSE: return VK_PAUSE;
    case SDL_SCANCODE_INSERT: return VK_INSERT;
    case SDL_SCANCODE_HOME: return VK_HOME;
    case SDL_SCANCODE_PAGEUP: return VK_PRIOR;
    case SDL_SCANCODE_DELETE: return VK_DELETE;
    case SDL_SCANCODE_END: return VK_END;
    case SDL_SCANCODE_PAGEDOWN: return VK_NEXT;
    case SDL_SCANCODE_RIGHT: return VK_RIGHT;
    case SDL_SCANCODE_LEFT: return VK_LEFT;
    case SDL_SCANCODE_DOWN: return VK_DOWN;
    case SDL_SCANCODE_UP: return VK_UP;
    case SDL_SCANCODE_NUMLOCKCLEAR: return VK_NUMLOCK;
    case SDL_SCANCODE_KP_DIVIDE: return VK_DIVIDE;
    case SDL_SCANCODE_KP_MULTIPLY: return VK_MULTIPLY;
    case SDL_SCANCODE_KP_MINUS: return VK_SUBTRACT;
    case SDL_SCANCODE_KP_PLUS: return VK_ADD;
    case SDL_SCANCODE_KP_0: return numlock ? VK_NUMPAD0 : VK_INSERT;
    case SDL_SCANCODE_KP_PERIOD: return numlock ? VK_DECIMAL : VK_DELETE;
    case SDL_SCANCODE_APPLICATION: return VK_APPS;
    case SDL_SCANCODE_LCTRL: return VK_LCONTROL;
    case SDL_SCANCODE_RCTRL: return VK_RCONTROL;
    case SDL_SCANCODE_LSHIFT: return VK_LSHIFT;
    case SDL_SCANCODE_RSHIFT: return VK_RSHIFT;
    case SDL_SCANCODE_LALT: return VK_LMENU;
    case SDL_SCANCODE_RALT: return VK_RMENU;
    case SDL_SCANCODE_LGUI: return VK_LWIN;
    case SDL_SCANCODE_RGUI: return VK_RWIN;
    default: return 0;
  }
}

UINT VkOfButton(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return VK_LBUTTON;
    case SDL_BUTTON_RIGHT: return VK_RBUTTON;
    case SDL_BUTTON_MIDDLE: return VK_MBUTTON;
    default: return 0;
  }
}

bool MakeTexture() {
  if (g->texture) g_sdl.DestroyTexture(g->texture);
  g->texture = g_sdl.CreateTexture(g->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, g->w, g->h);
  if (!g->texture) return false;
  g_sdl.SetTextureBlendMode(g->texture, SDL_BLENDMODE_NONE);
  g->shown.assign(static_cast<size_t>(g->w) * static_cast<size_t>(g->h), 0);
  g->texture_fresh = true;
  return true;
}

// The window follows the screen's size (a test or the program may change it).
void FollowScreenSize(const gdi::Surface& s) {
  if (s.w == g->w && s.h == g->h) return;
  g->w = s.w;
  g->h = s.h;
  g_sdl.SetWindowSize(g->window, g->w, g->h);
  MakeTexture();
}

uint32_t RgbOf(const gdi::Surface& s, uint32_t px) { return s.bpp == 8 ? gdi::SystemRgb(static_cast<uint8_t>(px)) : px & 0xFFFFFFu; }

// The title of the topmost visible top-level window names the SDL window.
void FollowTitle() {
  for (HWND t : detail::TopLevelWindows()) {
    detail::Window* w = detail::FindWindowRec(t);
    if (!w || !(w->style & WS_VISIBLE)) continue;
    if (w->title != g->title) {
      g->title = w->title;
      g_sdl.SetWindowTitle(g->window, g->title.c_str());
    }
    return;
  }
}

// A process whose every shown window is held by a window of another process (which shows it) has
// nothing of its own to show: its window stays hidden.
bool HasOwnScreen() {
  if (!detail::AnyHeld()) return true;
  for (HWND t : detail::TopLevelWindows()) {
    const detail::Window* w = detail::FindWindowRec(t);
    if (w && (w->style & WS_VISIBLE) && !detail::IsHeld(*w)) return true;
  }
  return false;
}

void FollowOwnScreen() {
  const bool hide = !HasOwnScreen();
  if (hide == g->hidden) return;
  g->hidden = hide;
  if (hide) g_sdl.HideWindow(g->window);
  else g_sdl.ShowWindow(g->window);
}

// Copies the bands that changed into the texture and presents when anything did (or when forced).
void Present(bool force) {
  if (!g) return;
  FollowOwnScreen();
  gdi::Surface& s = gdi::Screen();
  FollowScreenSize(s);
  FollowTitle();
  bool changed = false;
  const bool all = g->texture_fresh;
  for (int y0 = 0; y0 < g->h; y0 += kBand) {
    const int y1 = std::min(g->h, y0 + kBand);
    int left = g->w, right = -1;
    for (int y = y0; y < y1; ++y) {
      const uint32_t* src = s.Row(y);
      uint32_t* dst = g->shown.data() + static_cast<size_t>(y) * static_cast<size_t>(g->w);
      for (int x = 0; x < g->w; ++x) {
        const uint32_t rgb = RgbOf(s, src[x]);
        if (rgb != dst[x] || all) {
          dst[x] = rgb;
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    }
    if (right < left) continue;
    SDL_Rect r{left, y0, right - left + 1, y1 - y0};
    g_sdl.UpdateTexture(g->texture, &r, g->shown.data() + static_cast<size_t>(y0) * static_cast<size_t>(g->w) + left,
                      g->w * 4);
    ++g->stats.rects_uploaded;
    g->stats.pixels_uploaded += static_cast<int64_t>(r.w) * r.h;
    changed = true;
  }
  g->texture_fresh = false;
  if (!changed && !force) return;
  g_sdl.RenderCopy(g->renderer, g->texture, nullptr, nullptr);
  g_sdl.RenderPresent(g->renderer);
  ++g->stats.presents;
}

void ReleaseHeldKeys() {
  // Keys held when the window loses the keyboard would otherwise stay down for the program.
  for (UINT vk = 8; vk < 256; ++vk) {
    if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) continue;  // follow their side keys
    if (GetAsyncKeyState(static_cast<int>(vk)) & 0x8000) {
      if (vk == VK_LBUTTON || vk == VK_RBUTTON || vk == VK_MBUTTON) continue;
      detail::InjectKey(vk, false);
    }
  }
}

bool HandleEvent(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      return false;  // the window's own close event already asked the program
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: {
          bool posted = false;
          for (HWND t : std::vector<HWND>(detail::TopLevelWindows())) {
            if (!IsWindowVisible(t)) continue;
            posted |= PostMessageA(t, WM_CLOSE, 0, 0) != 0;
          }
          return posted;
        }
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          Present(true);
          return false;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          ReleaseHeldKeys();
          return true;
        default:
          return false;
      }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const bool numlock = (g_sdl.GetModState() & KMOD_NUM) != 0;
      const UINT vk = VkOfScancode(e.key.keysym.scancode, numlock);
      if (!vk) return false;
      detail::InjectKey(vk, e.type == SDL_KEYDOWN);
      return true;
    }
    case SDL_MOUSEMOTION:
      detail::MoveCursor(e.motion.x, e.motion.y);
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const UINT vk = VkOfButton(e.button.button);
      if (!vk) return false;
      detail::MoveCursor(e.button.x, e.button.y);
      detail::InjectMouseButton(vk, e.type == SDL_MOUSEBUTTONDOWN);
      return true;
    }
    default:
      return false;
  }
}

bool Serve() {
  if (!g) return false;
  if (g->timer_fd >= 0) {
    uint64_t ticks;
    while (read(g->timer_fd, &ticks, sizeof ticks) == static_cast<ssize_t>(sizeof ticks)) {
    }
  }
  g_sdl.PumpEvents();
  bool queued = false;
  SDL_Event e;
  // The screen cannot change while the program waits here: it is presented when the queue is next looked
  // into and before the program sleeps, not on every slice.
  while (g && g_sdl.PollEvent(&e)) queued |= HandleEvent(e);
  return queued;
}

void Descriptors(std::vector<int>* out) {
  if (g && g->timer_fd >= 0) out->push_back(g->timer_fd);
}

SDL_Cursor* CursorFor(HCURSOR h) {
  auto it = g->cursors.find(h);
  if (it != g->cursors.end()) return it->second;
  detail::CursorShape shape;
  SDL_Cursor* c = nullptr;
  if (detail::GetCursorShape(h, &shape)) {
    if (shape.system_id) {
      SDL_SystemCursor id = SDL_SYSTEM_CURSOR_ARROW;
      switch (shape.system_id) {
        case IDC_IBEAM_ID: id = SDL_SYSTEM_CURSOR_IBEAM; break;
        case IDC_WAIT_ID: id = SDL_SYSTEM_CURSOR_WAIT; break;
        case IDC_CROSS_ID: id = SDL_SYSTEM_CURSOR_CROSSHAIR; break;
        case IDC_SIZENWSE_ID: id = SDL_SYSTEM_CURSOR_SIZENWSE; break;
        case IDC_SIZENESW_ID: id = SDL_SYSTEM_CURSOR_SIZENESW; break;
        case IDC_SIZEWE_ID: id = SDL_SYSTEM_CURSOR_SIZEWE; break;
        case IDC_SIZENS_ID: id = SDL_SYSTEM_CURSOR_SIZENS; break;
        case IDC_SIZEALL_ID: id = SDL_SYSTEM_CURSOR_SIZEALL; break;
        case IDC_NO_ID: id = SDL_SYSTEM_CURSOR_NO; break;
        case IDC_HAND_ID: id = SDL_SYSTEM_CURSOR_HAND; break;
        case IDC_APPSTARTING_ID: id = SDL_SYSTEM_CURSOR_WAITARROW; break;
        default: break;
      }
      c = g_sdl.CreateSystemCursor(id);
    } else {
      // SDL's planes: data 1 mask 1 black, 0 1 white, 0 0 transparent, 1 0 inverted.
      // SDL takes whole bytes: a width that is not a multiple of 8 gets transparent columns on the right.
      const int src_row = (shape.width + 15) / 16 * 2, dst_row = (shape.width + 7) / 8;
      std::vector<Uint8> data(static_cast<size_t>(dst_row * shape.height)), mask(data.size());
      for (int y = 0; y < shape.height; ++y)
        for (int x = 0; x < dst_row; ++x) {
          const int past = (x + 1) * 8 - shape.width;  // bits of this byte beyond the width
          const BYTE inside = past > 0 ? static_cast<BYTE>(0xFF << past) : static_cast<BYTE>(0xFF);
          const BYTE a = shape.and_plane[static_cast<size_t>(y * src_row + x)] | static_cast<BYTE>(~inside);
          const BYTE o = shape.xor_plane[static_cast<size_t>(y * src_row + x)] & inside;
          // black (AND 0 XOR 0) and inverted (1 1) set data; black and white (AND 0) set the mask
          data[static_cast<size_t>(y * dst_row + x)] = static_cast<Uint8>(~(a ^ o));
          mask[static_cast<size_t>(y * dst_row + x)] = static_cast<Uint8>(~a);
        }
      c = g_sdl.CreateCursor(data.data(), mask.data(), dst_row * 8, shape.height, shape.hot_x, shape.hot_y);
    }
  }
  g->cursors[h] = c;
  return c;
}

void SetShownCursor(HCURSOR cursor, bool visible) {
  if (!g) return;
  g->cursor = cursor;
  g->cursor_visible = visible;
  SDL_Cursor* c = cursor ? CursorFor(cursor) : nullptr;
  if (c) g_sdl.SetCursor(c);
  g_sdl.ShowCursor(visible && c ? SDL_ENABLE : SDL_DISABLE);
}

void Warp(int x, int y) {
  if (g) g_sdl.WarpMouseInWindow(g->window, x, y);
}

void Capture(bool on) {
  if (g) g_sdl.CaptureMouse(on ? SDL_TRUE : SDL_FALSE);
}

// Pitches of the beep types, as the message-box icons sound them apart.
int ToneHz(UINT type) {
  switch (type) {
    case MB_ICONHAND: return 330;
    case MB_ICONQUESTION: return 660;
    case MB_ICONEXCLAMATION: return 880;
    case MB_ICONASTERISK: return 1100;
    case 0xFFFFFFFFu: return 750;
    default: return 550;
  }
}

// The audio device, opened on first use; false when there is none.
bool OpenAudio() {
  if (!g) return false;
  if (!g->audio_tried) {
    g->audio_tried = true;
    if (g_sdl.InitSubSystem(SDL_INIT_AUDIO) == 0) {
      SDL_AudioSpec want{}, have{};
      want.freq = kToneRate;
      want.format = AUDIO_S16SYS;
      want.channels = 1;
      want.samples = 512;
      g->audio = g_sdl.OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
    if (!g->audio) std::fprintf(stderr, "plat: no sound device for beeps (%s)\n", g_sdl.GetError());
  }
  return g->audio != 0;
}

// A sine of the frequency with 10 ms ramps at both ends, so that the tone starts and stops without a click.
void QueueTone(int hz, DWORD ms) {
  if (!OpenAudio()) return;
  const int n = static_cast<int>(static_cast<int64_t>(kToneRate) * ms / 1000), ramp = kToneRate / 100;
  if (n <= 0) return;
  std::vector<int16_t> pcm(static_cast<size_t>(n));
  const double step = 2.0 * M_PI * hz / kToneRate;
  for (int i = 0; i < n; ++i) {
    const double env = std::min({1.0, static_cast<double>(i) / ramp, static_cast<double>(n - 1 - i) / ramp});
    pcm[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(9000.0 * env * std::sin(step * i)));
  }
  g_sdl.QueueAudio(g->audio, pcm.data(), static_cast<Uint32>(pcm.size() * sizeof(int16_t)));
  g_sdl.PauseAudioDevice(g->audio, 0);
}

void Beep(UINT type) { QueueTone(ToneHz(type), 150); }

void Tone(DWORD frequency, DWORD duration) { QueueTone(static_cast<int>(frequency), duration); }

void Stop() {
  if (!g) return;
  if (g->source) detail::RemoveWaitSource(g->source);
  if (g->timer_fd >= 0) close(g->timer_fd);
  for (auto& [h, c] : g->cursors)
    if (c) g_sdl.FreeCursor(c);
  if (g->audio) g_sdl.CloseAudioDevice(g->audio);
  if (g->texture) g_sdl.DestroyTexture(g->texture);
  if (g->renderer) g_sdl.DestroyRenderer(g->renderer);
  if (g->window) g_sdl.DestroyWindow(g->window);
  detail::InstallClipboardBackend(nullptr);
  g_sdl.Quit();
  delete g;
  g = nullptr;
}

const detail::ScreenBackend kBackend = [] {
  detail::ScreenBackend b;
  b.name = "sdl";
  b.present = Present;
  b.set_cursor = SetShownCursor;
  b.warp_cursor = Warp;
  b.capture = Capture;
  b.beep = Beep;
  b.tone = Tone;
  b.stop = Stop;
  return b;
}();

// The desktop's clipboard (text only).
bool ClipboardGet(std::string* utf8) {
  if (!g_sdl.HasClipboardText()) return false;
  char* text = g_sdl.GetClipboardText();
  if (!text) return false;
  *utf8 = text;
  g_sdl.free(text);
  return true;
}
void ClipboardSet(const std::string& utf8) { g_sdl.SetClipboardText(utf8.c_str()); }
const detail::ClipboardBackend kClipboard{ClipboardGet, ClipboardSet};

bool Fail(const char* what) {
  std::fprintf(stderr, "plat: SDL: %s: %s\n", what, g_sdl.GetError());
  Stop();
  return false;
}

}  // namespace

bool detail::StartSdlBackend() {
  if (g) return true;
  if (!LoadSdl()) return false;
  // The program keeps its own signal handling; Ctrl+C in the terminal is not a close of the window.
  g_sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  g_sdl.SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  g_sdl.SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  g = new Sdl;
  if (g_sdl.Init(SDL_INIT_VIDEO) != 0) return Fail("video");
  const gdi::Surface& s = gdi::Screen();
  g->w = s.w;
  g->h = s.h;
  g->hidden = !HasOwnScreen();
  g->window = g_sdl.CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, g->w, g->h,
                               g->hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN);
  if (!g->window) return Fail("window");
  g->renderer = g_sdl.CreateRenderer(g->window, -1, 0);
  if (!g->renderer) g->renderer = g_sdl.CreateRenderer(g->window, -1, SDL_RENDERER_SOFTWARE);
  if (!g->renderer) return Fail("renderer");
  if (!MakeTexture()) return Fail("texture");
  // Characters come from the layer's layout through TranslateMessage, not from the host's input method.
  g_sdl.StopTextInput();
  g->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (g->timer_fd < 0) return Fail("timer");
  itimerspec slice{};
  slice.it_interval.tv_nsec = kSliceMs * 1000000L;
  slice.it_value.tv_nsec = kSliceMs * 1000000L;
  timerfd_settime(g->timer_fd, 0, &slice, nullptr);
  detail::WaitSource source;
  source.descriptors = Descriptors;
  source.serve = Serve;
  g->source = detail::AddWaitSource(source);
  detail::InstallBackend(&kBackend);
  detail::InstallClipboardBackend(&kClipboard);
  SetShownCursor(GetCursor(), detail::CursorVisible());
  Present(true);
  return true;
}

namespace test {

SdlScreenStats SdlStats() { return g ? g->stats : SdlScreenStats{}; }

void PresentSdlScreen() { Present(false); }

bool ServeSdlEvents() { return Serve(); }

bool ReadBackSdlScreen(std::vector<uint32_t>* rgb, int* width, int* height) {
  if (!g) return false;
  Present(false);
  // What the window shows is the texture copied 1:1; it is read before the next present swaps buffers.
  g_sdl.RenderCopy(g->renderer, g->texture, nullptr, nullptr);
  rgb->assign(static_cast<size_t>(g->w) * static_cast<size_t>(g->h), 0);
  if (g_sdl.RenderReadPixels(g->renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, rgb->data(), g->w * 4) != 0) return false;
  for (uint32_t& p : *rgb) p &= 0xFFFFFFu;
  g_sdl.RenderPresent(g->renderer);
  *width = g->w;
  *height = g->h;
  return true;
}

uint32_t SdlWindowId() { return g ? g_sdl.GetWindowID(g->window) : 0; }

bool SdlWindowPosition(int* x, int* y) {
  if (!g) return false;
  g_sdl.GetWindowPosition(g->window, x, y);
  return true;
}

uint32_t SdlQueuedAudioBytes() { return g && g->audio ? g_sdl.GetQueuedAudioSize(g->audio) : 0; }

void SdlShownCursor(HCURSOR* cursor, bool* visible) {
  *cursor = g ? g->cursor : 0;
  *visible = g && g->cursor_visible;
}

}  // namespace test

}  // namespace plat
