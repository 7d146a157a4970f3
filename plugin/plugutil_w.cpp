/*
 * Shows the plug-in's error boxes, wraps movable global memory and holds one module-wide word of
 * feature bits. DISPLAY_ERROR builds its text from string resources, takes an owner from
 * FindThreadTopWindow when it is given none, and traces the message before showing it. The memory
 * wrappers turn the differing results of the Global calls into 0 or -1.
 */
#include "plugin/plugutil_w.h"

#include <cstring>

#include "base/aprintf.h"
#include "platform/mem.h"
#include "platform/msgbox.h"
#include "platform/resource.h"
#include "platform/window.h"
#include "plugin/ptrace.h"

namespace {

uint32_t g_feature_flags = 0x400;

// Callback for EnumWindows: TRUE_ goes on to the next window, FALSE_ stops at the one just stored.
// lparam is the address of the caller's handle, which stays 0 when no window fits.
plat::BOOL FirstVisible(plat::HWND hwnd, plat::LPARAM lparam) {
  if (!plat::IsWindowVisible(hwnd) || plat::GetWindowThreadProcessId(hwnd, nullptr) == 0) return plat::TRUE_;
  *reinterpret_cast<plat::HWND*>(lparam) = hwnd;
  return plat::FALSE_;
}

}  // namespace

plat::HMODULE PluginModule() {
  static const plat::HMODULE module = plat::ResourceModule("NP32QVW");
  return module;
}

plat::HWND FindThreadTopWindow() {
  plat::HWND found = 0;
  plat::EnumWindows(FirstVisible, reinterpret_cast<plat::LPARAM>(&found));
  return found;
}

// Code 13, caption 3 and header 6 load strings 1003, 2006 and 3013.
int DISPLAY_ERROR(plat::HWND owner, int32_t code, int32_t caption, int32_t header, const char* detail) {
  char caption_text[256], header_text[256], code_text[256];
  if (!plat::LoadStringA(PluginModule(), static_cast<plat::UINT>(1000 + caption), caption_text, sizeof caption_text) ||
      !plat::LoadStringA(PluginModule(), static_cast<plat::UINT>(2000 + header), header_text, sizeof header_text))
    return 0;
  // The text is printed even when no code string is loaded, so it must be terminated here.
  code_text[0] = '\0';
  if (caption == 3 && code > 0 &&
      !plat::LoadStringA(PluginModule(), static_cast<plat::UINT>(3000 + code), code_text, sizeof code_text))
    return 0;
  char message[512];
  if (detail) BoundedPrintf(message, sizeof message, "%s\r\n\r\n%s %s\r\n", header_text, code_text, detail);
  else BoundedPrintf(message, sizeof message, "%s\r\n\r\n%s\r\n", header_text, code_text);
  if (!owner) owner = FindThreadTopWindow();
  TracePrint("DISPLAY_ERROR() -- %s", message);
  return plat::MessageBoxA(owner, message, caption_text, plat::MB_OK | plat::MB_ICONWARNING | plat::MB_TASKMODAL);
}

uint32_t FeatureFlags() { return g_feature_flags; }
void SetFeatureFlags(uint32_t flags) { g_feature_flags = flags; }
void SetVorlindFlag() { g_feature_flags |= kFeatureFastStreaming; }

int MimeTypeMatches(const char*, const char*) { return 1; }

int32_t MemUtlAlloc(plat::HGLOBAL* handle, uint32_t bytes, bool zeroed) {
  if (!handle) return -1;
  *handle = plat::GlobalAlloc(plat::GMEM_MOVEABLE | (zeroed ? plat::GMEM_ZEROINIT : 0), bytes);
  return *handle ? 0 : -1;
}

int32_t MemUtlFree(plat::HGLOBAL handle) { return handle && plat::GlobalFree(handle) == 0 ? 0 : -1; }

// *out is written on success alone; after a failure the old block and its handle are still valid.
int32_t MemUtlReAlloc(plat::HGLOBAL handle, plat::HGLOBAL* out, uint32_t bytes) {
  if (!out) return -1;
  plat::HGLOBAL h = handle ? plat::GlobalReAlloc(handle, bytes, plat::GMEM_MOVEABLE) : 0;
  if (!h) return -1;
  *out = h;
  return 0;
}

int MemUtlIsDiscarded(plat::HGLOBAL handle) { return (plat::GlobalFlags(handle) & plat::GMEM_DISCARDED) ? 1 : 0; }

int32_t MemUtlLock(plat::HGLOBAL handle, void** pointer) {
  if (!pointer) return -1;
  *pointer = handle ? plat::GlobalLock(handle) : nullptr;
  return *pointer ? 0 : -1;
}

// GlobalUnlock also gives 0 when the last lock goes, so its result is not taken as a failure.
int32_t MemUtlUnlock(plat::HGLOBAL handle) {
  if (handle) plat::GlobalUnlock(handle);
  return 0;
}
