#include "base/inetitc.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/byteio.h"
#include "base/inet_w.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/input.h"
#include "platform/ipc.h"
#include "platform/window.h"

using namespace plat;

namespace {

ChannelClient* g_client = nullptr;
DWORD g_pending_timeout = kItcDefaultPendingTimeout;
constexpr DWORD kCtrlQWaitMs = 30000;
constexpr UINT kHandshakeTimeoutMs = 30000;
constexpr UINT kGoodbyeTimeoutMs = 5000;
constexpr DWORD kOwnTimeoutSlackMs = 10000;

bool CtrlQDown() { return (GetAsyncKeyState(VK_CONTROL) & 0x8000) && (GetAsyncKeyState('Q') & 0x8000); }

// Removes every itcMsgReturn queued for the channel window: answers of calls that are over.
void PurgeReturns(const ChannelClient& c) {
  MSG m;
  while (PeekMessageA(&m, c.channel_window, c.msg_return, c.msg_return, PM_REMOVE)) {
    // The quit message passes every filter: it is the program's, so it goes back.
    if (m.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(m.wParam));
      return;
    }
  }
}

// Decodes the block's answer into the current call's result and outputs, and ends the call.
void Finish(ChannelClient& c, bool late) {
  ChannelDecodeResults(c, late);
  if (c.result_slot) *c.result_slot = c.result;
  c.SetWord(kItcOperation, 0);
  c.SetWord(kItcStatus, 0);
  c.busy = false;
}

// The plug-in has gone (it said so, or its process ended): the waiting call fails and the runtime closes.
void PluginClosed(ChannelClient& c) {
  bool in_call = c.busy;
  c.busy = false;
  if (c.view) {
    if (in_call) {
      c.SetWord(kItcOperation, 0);
      c.SetWord(kItcStatus, static_cast<uint32_t>(kItcFailed));
    }
    c.SetWord(kItcPluginWindow, 0);
  }
  if (in_call) {
    c.result = kItcFailed;
    if (c.result_slot) *c.result_slot = kItcFailed;
  }
  HWND w = c.runtime_window;
  if (w && IsWindow(w)) {
    if (!GetParent(w)) {
      RECT r;
      GetWindowRect(w, &r);
      ShowWindow(w, SW_HIDE);
      SetWindowPos(w, 0, -(r.right - r.left), -(r.bottom - r.top), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE);
      SetParent(w, 0);
    }
    PostMessageA(w, WM_CLOSE, 0, 0);
  }
}

LRESULT CALLBACK_ChannelWndProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
    auto* c = static_cast<ChannelClient*>(cs->lpCreateParams);
    SetWindowLongPtrA(h, 0, reinterpret_cast<LONG_PTR>(c));
    if (c) c->channel_window = h;
    return DefWindowProcA(h, m, wp, lp);
  }
  auto* c = reinterpret_cast<ChannelClient*>(GetWindowLongPtrA(h, 0));
  if (!c || c->channel_window != h) return -1;
  if (m == c->msg_return && c->msg_return) {
    // Only an answer the plug-in has written, for the call that is waiting: a return of a call that is
    // over (or one that says nothing new) would end the next call early or write to a caller long gone.
    if (c->busy && c->view && static_cast<int32_t>(c->Word(kItcStatus)) != kItcPending &&
        c->Word(kItcOperation) != 0)
      Finish(*c, true);
    return 0;
  }
  if (m == c->msg_closed && c->msg_closed) {
    PluginClosed(*c);
    return 0;
  }
  return DefWindowProcA(h, m, wp, lp);
}

void Unmap(ChannelClient& c) {
  if (c.view) UnmapViewOfFile(c.view);
  c.view = nullptr;
  if (c.mapping) CloseHandle(c.mapping);
  c.mapping = 0;
}

void Disconnect(ChannelClient& c) {
  c.busy = false;
  if (c.view && c.Word(kItcPluginWindow) && c.channel_window && IsWindow(c.channel_window)) {
    uintptr_t r;
    SendMessageTimeoutA(c.Word(kItcPluginWindow), c.msg_closed, c.channel_window, 0, SMTO_NORMAL, kGoodbyeTimeoutMs,
                        &r);
  }
  if (c.view) {
    c.SetWord(kItcRuntimeWindow, 0);
    c.SetWord(kItcChannelWindow, 0);
  }
  Unmap(c);
  if (c.channel_window) {
    ipc::ForgetPeerEnd(c.channel_window);
    HWND w = c.channel_window;
    SetWindowLongPtrA(w, 0, 0);
    DestroyWindow(w);
    c.channel_window = 0;
  }
}

// 0 when the plug-in accepted the channel, -1 or -2 when not.
int32_t Open(ChannelClient& c, HWND plugin) {
  if (!IsWindow(plugin)) return -2;
  if (!CreateWindowExA(0, kItcWindowClass, "", WS_MINIMIZE, 0, 0, 0, 0, 0, 0, 0, &c) || !c.channel_window)
    return -1;
  char name[16];
  std::snprintf(name, sizeof name, "itc%08x", static_cast<unsigned>(c.channel_window));
  c.mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kItcBlockSize, name);
  if (!c.mapping || GetLastError() == ERROR_ALREADY_EXISTS) {
    Unmap(c);
    return -1;
  }
  c.view = static_cast<uint8_t*>(MapViewOfFile(c.mapping, FILE_MAP_WRITE, 0, 0, 0));
  if (!c.view) {
    Unmap(c);
    return -1;
  }
  std::memset(c.view, 0, kItcBlockSize);
  c.SetWord(kItcChannelWindow, c.channel_window);
  c.SetWord(kItcRuntimeWindow, c.runtime_window);
  c.SetWord(kItcPluginWindow, plugin);
  // A plug-in that does not answer (or is gone) has refused, like one that answers non-zero.
  uintptr_t answer = 1;
  if (!SendMessageTimeoutA(plugin, c.msg_opened, c.channel_window, 0, SMTO_NORMAL, kHandshakeTimeoutMs, &answer) ||
      answer != 0) {
    Unmap(c);
    return -1;
  }
  ipc::NotifyOnPeerEnd(plugin, c.channel_window, c.msg_closed);
  return 0;
}

}  // namespace

uint32_t ChannelClient::Word(uint32_t offset) const { return view ? LoadU32LE(view + offset) : 0; }
void ChannelClient::SetWord(uint32_t offset, uint32_t value) {
  if (view) StoreU32LE(view + offset, value);
}

ChannelClient* Channel() { return g_client; }

int32_t ChannelRegisterClass() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = CALLBACK_ChannelWndProc;
  wc.cbWndExtra = sizeof(void*);
  wc.lpszClassName = kItcWindowClass;
  return RegisterClassA(&wc) ? 0 : -1;
}

int FindCommandLineSwitch(char* line, const char* name, char* value, uint32_t size) {
  if (!line || !name) return 0;
  size_t name_len = std::strlen(name);
  for (char* p = line; *p; ++p) {
    // A switch starts a word: "x/PARENT" inside a path is not one.
    if ((*p != '-' && *p != '/') || (p != line && static_cast<unsigned char>(p[-1]) > ' ')) continue;
    char* word = p + 1;
    char* end = word;
    while (static_cast<unsigned char>(*end) > ' ') ++end;
    size_t len = static_cast<size_t>(end - word);
    if (len != name_len) continue;
    bool same = true;
    for (size_t i = 0; i < len && same; ++i) {
      char a = word[i], b = name[i];
      if (a >= 'a' && a <= 'z') a -= 32;
      if (b >= 'a' && b <= 'z') b -= 32;
      same = a == b;
    }
    if (!same) continue;
    char* v = end;
    while (*v == ' ' || *v == '\t') ++v;
    char* v_end = v;
    while (static_cast<unsigned char>(*v_end) > ' ') ++v_end;
    if (value && size) {
      size_t n = static_cast<size_t>(v_end - v);
      if (n > size - 1) n = size - 1;
      std::memcpy(value, v, n);
      value[n] = '\0';
    }
    char* rest = v_end;
    while (*rest == ' ' || *rest == '\t') ++rest;
    std::memmove(p, rest, std::strlen(rest) + 1);
    return 1;
  }
  return 0;
}

int32_t ChannelConnectFromCommandLine(char* command_line) {
  char value[32];
  if (!FindCommandLineSwitch(command_line, "PARENT", value, sizeof value)) return 0;
  char* end;
  unsigned long n = std::strtoul(value, &end, 10);
  if (end == value || *end || n == 0 || n > 0xFFFFFFFFul || !IsWindow(static_cast<HWND>(n))) return 0;
  auto* c = new ChannelClient;
  c->msg_opened = RegisterWindowMessageA(kItcMsgOpened);
  c->msg_closed = RegisterWindowMessageA(kItcMsgClosed);
  c->msg_call = RegisterWindowMessageA(kItcMsgCall);
  c->msg_return = RegisterWindowMessageA(kItcMsgReturn);
  c->msg_cancel = RegisterWindowMessageA(kItcMsgCancel);
  if (Open(*c, static_cast<HWND>(n)) != 0) {
    Disconnect(*c);
    delete c;
    return 2;
  }
  g_client = c;
  ChannelInstallSeams();
  return 0;
}

void ChannelClose() {
  if (g_client) {
    Disconnect(*g_client);
    delete g_client;
    g_client = nullptr;
  }
  ChannelRemoveSeams();
  UnregisterClassA(kItcWindowClass, 0);
}

int32_t ChannelIsConnected() { return g_client && !g_client->broken && g_client->Word(kItcPluginWindow) ? 1 : 0; }
int32_t ChannelIsBusy() { return g_client && g_client->busy ? 1 : 0; }
int32_t ChannelTrustMode() { return g_client && g_client->view ? static_cast<int32_t>(g_client->Word(kItcTrustMode)) : 1; }
int32_t ChannelEmbedStyle() { return g_client ? static_cast<int32_t>(g_client->Word(kItcEmbedStyle)) : 0; }
int32_t ChannelPaletteStyle() { return g_client ? static_cast<int32_t>(g_client->Word(kItcPaletteStyle)) : 0; }
HWND ChannelPluginWindow() { return g_client ? g_client->Word(kItcPluginWindow) : 0; }

int32_t ChannelSetRuntimeWindow(HWND window) {
  if (!g_client) return 2;
  g_client->runtime_window = window;
  g_client->SetWord(kItcRuntimeWindow, window);
  return 0;
}

void ChannelSetPendingTimeout(DWORD ms) { g_pending_timeout = ms ? ms : kItcDefaultPendingTimeout; }

int32_t ChannelCallAndWait() {
  ChannelClient* cp = g_client;
  if (!cp || cp->busy || !cp->view) return -1;
  ChannelClient& c = *cp;
  DWORD start = GetTickCount();
  while (CtrlQDown() && GetTickCount() - start < kCtrlQWaitMs) Sleep(10);

  c.busy = true;
  c.SetWord(kItcStatus, static_cast<uint32_t>(kItcFailed));
  if (HWND plugin = c.Word(kItcPluginWindow)) SendMessageA(plugin, c.msg_call, c.channel_window, 0);
  if (!c.busy) return 0;  // the plug-in closed while it had the call

  if (static_cast<int32_t>(c.Word(kItcStatus)) != kItcPending) {
    PurgeReturns(c);
    Finish(c, false);
    return 0;
  }

  // The plug-in lives on real time: a virtual clock that stands still while we poll it (a test, an input
  // script) must not hold the wait for a stalled plug-in open, so the wait ends by whichever clock ran longer.
  DWORD wait_start = GetTickCount();
  const auto real_start = std::chrono::steady_clock::now();
  const auto waited = [&] {
    const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - real_start);
    const DWORD ticks = GetTickCount() - wait_start;
    return std::max<DWORD>(ticks, static_cast<DWORD>(real.count()));
  };
  for (;;) {
    if (!c.busy) return 0;
    MSG m;
    if (PeekMessageA(&m, c.channel_window, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        if (c.runtime_window) PostQuitMessage(static_cast<int>(m.wParam));
        c.busy = false;
        return -1;
      }
      TranslateMessage(&m);
      DispatchMessageA(&m);
    } else if (c.busy) {
      ipc::Pump(10);
    }
    if (!c.busy) return 0;
    if (CtrlQDown()) {
      c.broken = true;
      c.busy = false;
      return -1;
    }
    DWORD bound = g_pending_timeout;
    if (c.own_timeout_s > 1 && c.own_timeout_s * 1000u + kOwnTimeoutSlackMs > bound)
      bound = c.own_timeout_s * 1000u + kOwnTimeoutSlackMs;
    if (waited() >= bound) {
      // The plug-in forgets the call; an answer already on its way is dropped with the stale returns.
      if (HWND plugin = c.Word(kItcPluginWindow)) {
        uintptr_t r;
        SendMessageTimeoutA(plugin, c.msg_cancel, c.channel_window, 0, SMTO_NORMAL, kGoodbyeTimeoutMs, &r);
      }
      PurgeReturns(c);
      c.SetWord(kItcOperation, 0);
      c.SetWord(kItcStatus, 0);
      c.result = kItcTimeOut;
      if (c.result_slot) *c.result_slot = kItcTimeOut;
      c.busy = false;
      return 0;
    }
  }
}
