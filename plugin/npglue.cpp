/*
 * Carries calls both ways between the browser's C function tables and one manager object per
 * plug-in instance. Inbound, a handler finds its manager through the record in the instance's
 * pdata, and a stream's pdata holds the net id that ties it to a file; reasons and results are
 * translated on the way. Outbound, the URL requests choose a plain or a notified browser call and
 * go through the wrappers, which check the table entry and, where needed, the browser's minor
 * version. The entry points must be filled in before initialization, because initialization
 * completes that same table.
 */
#include "plugin/npglue.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "base/netprof.h"
#include "platform/text.h"
#include "platform/window.h"
#include "plugin/pluginmgr.h"
#include "plugin/pluginmgr_w.h"
#include "plugin/plugutil_w.h"
#include "plugin/ptrace.h"

namespace {

// Both tables are kept by pointer, not copied, and serve all instances in the process, so they
// must outlive their use here.
NPBrowserFuncs* g_browser = nullptr;
NPPluginFuncs* g_plugin_funcs = nullptr;
PluginMgrFactory g_factory = nullptr;

// Without a table the version reads as 0, so a gate such as BrowserMinor() < 8 also keeps the
// wrappers behind it from dereferencing a null g_browser.
uint16_t BrowserVersion() { return g_browser ? g_browser->version : 0; }
int BrowserMinor() { return kNpVersionMinor(BrowserVersion()); }

// A browser call failed when bit 15 of its answer is set.
bool CallFailed(NPError e) { return (static_cast<uint16_t>(e) & 0x8000) != 0; }

PluginInstanceData* DataOf(NPP instance) {
  return instance ? static_cast<PluginInstanceData*>(instance->pdata) : nullptr;
}

// The two numberings differ: the browser's network error 1 becomes 2 and its user break 2 becomes
// 1. An unknown reason counts as a network error.
int32_t MapReason(NPReason reason) {
  switch (reason) {
    case NPRES_DONE: return 0;
    case NPRES_NETWORK_ERR: return 2;
    case NPRES_USER_BREAK: return 1;
    default: return 2;
  }
}

NPError NPP_Initialize() {
  plat::WNDCLASSA wc{};
  wc.style = 3;  // CS_VREDRAW | CS_HREDRAW
  // Reserves room for one pointer in each window of the class.
  wc.cbWndExtra = sizeof(void*);
  wc.lpfnWndProc = PluginMgrProc;
  wc.hInstance = GetPluginInstance();
  // The arrow is the layer's default cursor; the window paints its own white background.
  wc.lpszClassName = kPluginWinClass;
  // A class that cannot be registered leaves every instance without its window: the load fails.
  if (!plat::RegisterClassA(&wc)) return NPERR_GENERIC_ERROR;
  char folder[300];
  // Tracing and profiling need the plug-in folder; when it cannot be found they are not started,
  // but the load still succeeds.
  if (GetPluginFolder(folder, sizeof folder) >= 0) {
    TraceInit(folder);
    NetProfInit(folder);
  }
  return NPERR_NO_ERROR;
}

void NPP_Shutdown() {
  NetProfWriteReport();
  plat::UnregisterClassA(kPluginWinClass, GetPluginInstance());
  TraceClose();
}

// The instance record comes from the browser's allocator, so it must go back through NPN_MemFree,
// not delete. Its manager field stays null until Init succeeds, which makes the other handlers
// turn away calls that arrive during Init or after a failed one.
NPError NPP_New(NPMIMEType, NPP instance, uint16_t, int16_t argc, char* argn[], char* argv[], NPSavedData*) {
  if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
  auto* data = static_cast<PluginInstanceData*>(NPN_MemAlloc(sizeof(PluginInstanceData)));
  if (!data) return NPERR_OUT_OF_MEMORY_ERROR;
  data->manager = nullptr;
  // Set before Init runs, so that URL requests made from inside Init already pass HasData.
  data->instance = instance;
  instance->pdata = data;
  PluginMgrBase* manager = g_factory ? g_factory() : NewPluginMgr();
  if (!manager) return NPERR_GENERIC_ERROR;
  if (manager->Init(instance, argc, argn, argv) < 0) {
    delete manager;
    return NPERR_GENERIC_ERROR;
  }
  data->manager = manager;
  return NPERR_NO_ERROR;
}

// The record is freed and detached even when no manager was ever attached; only the result then
// differs.
NPError NPP_Destroy(NPP instance, NPSavedData**) {
  if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
  PluginInstanceData* data = DataOf(instance);
  if (!data) return NPERR_GENERIC_ERROR;
  NPError result = NPERR_NO_ERROR;
  if (data->manager) {
    // Must come before the delete: it walks the manager's map files, which have to be still alive.
    data->manager->ShutdownMarkov();
    delete data->manager;
  } else {
    result = NPERR_GENERIC_ERROR;
  }
  NPN_MemFree(data);
  instance->pdata = nullptr;
  return result;
}

NPError NPP_SetWindow(NPP instance, NPWindow* window) {
  if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
  PluginInstanceData* data = DataOf(instance);
  if (!data || !data->manager) return NPERR_GENERIC_ERROR;
  plat::RECT rect{}, clip{};
  plat::HWND hwnd = 0;
  // A null window is passed on as handle 0 with empty rectangles.
  if (window) {
    hwnd = static_cast<plat::HWND>(reinterpret_cast<uintptr_t>(window->window));
    // Position and size become edges: x 10 with width 200 gives left 10 and right 210. The clip
    // rectangle already holds edges but stores top before left, so its fields are reordered by
    // name.
    rect = {window->x, window->y, window->x + static_cast<int32_t>(window->width),
            window->y + static_cast<int32_t>(window->height)};
    clip = {window->clipRect.left, window->clipRect.top, window->clipRect.right, window->clipRect.bottom};
  }
  return data->manager->WindowInfo(hwnd, rect, clip) < 0 ? NPERR_GENERIC_ERROR : NPERR_NO_ERROR;
}

NPError NPP_NewStream(NPP instance, NPMIMEType type, NPStream* stream, NPBool, uint16_t*) {
  if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
  PluginInstanceData* data = DataOf(instance);
  if (!data || !data->manager || !stream) return NPERR_GENERIC_ERROR;
  auto* sd = static_cast<PluginStreamData*>(NPN_MemAlloc(sizeof(PluginStreamData)));
  if (!sd) return NPERR_OUT_OF_MEMORY_ERROR;
  // Zero means that no file takes the stream. The manager gets the address of this word, here and
  // in each later write and close, so it can store the file's id and find it again.
  sd->net_id = 0;
  sd->unused = 0;
  stream->pdata = sd;
  int32_t r = data->manager->StreamOpen(&sd->net_id, stream->url, type, stream->end, stream->lastmodified, stream);
  return r < 0 ? NPERR_GENERIC_ERROR : NPERR_NO_ERROR;
}

NPError NPP_DestroyStream(NPP instance, NPStream* stream, NPReason reason) {
  if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
  PluginInstanceData* data = DataOf(instance);
  if (!data || !stream || !stream->pdata) return NPERR_GENERIC_ERROR;
  auto* sd = static_cast<PluginStreamData*>(stream->pdata);
  // The manager's answer is ignored, since the stream is over either way. Clearing pdata
  // afterwards makes a repeated close fail and a late write be swallowed instead of touching freed
  // memory.
  if (data->manager) data->manager->StreamClose(&sd->net_id, MapReason(reason));
  NPN_MemFree(sd);
  stream->pdata = nullptr;
  return NPERR_NO_ERROR;
}

void NPP_StreamAsFile(NPP, NPStream*, const char*) {}
void NPP_Print(NPP, void*) {}

int32_t NPP_WriteReady(NPP instance, NPStream*) {
  PluginInstanceData* data = DataOf(instance);
  if (!data || !data->manager) return 0;
  return static_cast<int32_t>(data->manager->WriteReady());
}

int32_t NPP_Write(NPP instance, NPStream* stream, int32_t offset, int32_t len, void* buffer) {
  PluginInstanceData* data = DataOf(instance);
  // With nobody to take the data, the whole length is reported as consumed so that the browser
  // does not offer it again; -1 below instead tells it that the stream failed.
  if (!data || !data->manager || !stream || !stream->pdata) return len;
  auto* sd = static_cast<PluginStreamData*>(stream->pdata);
  return data->manager->StreamWrite(&sd->net_id, offset, len, buffer) < 0 ? -1 : len;
}

void NPP_URLNotify(NPP instance, const char* url, NPReason reason, void* notify_data) {
  PluginInstanceData* data = DataOf(instance);
  if (!data || !data->manager) return;
  data->manager->UrlNotify(url, MapReason(reason), reinterpret_cast<intptr_t>(notify_data));
}

// Letters of "IE" two at a time, stepping whole characters.
bool HoldsIE(const char* text) {
  // Stepping by whole characters keeps the second byte of a double-byte character from being taken
  // for a letter. Reading p[1] is in bounds because *p is not the terminator. "MSIE 5" matches at
  // its third character.
  for (const char* p = text; *p; p = plat::CharNextA(p)) {
    if ((p[0] == 'i' || p[0] == 'I') && (p[1] == 'e' || p[1] == 'E')) return true;
  }
  return false;
}

}  // namespace

const NPBrowserFuncs* BrowserFuncs() { return g_browser; }

void SetPluginMgrFactory(PluginMgrFactory factory) { g_factory = factory; }

// Leaves urlnotify alone, because the browser's version is not known yet; the pointer is kept so
// that NP_InitializeEntry can set it.
NPError NP_GetEntryPointsEntry(NPPluginFuncs* funcs) {
  if (!funcs) return NPERR_INVALID_FUNCTABLE_ERROR;
  funcs->version = kNpPluginVersion;
  funcs->newp = NPP_New;
  funcs->destroy = NPP_Destroy;
  funcs->setwindow = NPP_SetWindow;
  funcs->newstream = NPP_NewStream;
  funcs->destroystream = NPP_DestroyStream;
  funcs->asfile = NPP_StreamAsFile;
  funcs->writeready = NPP_WriteReady;
  funcs->write = NPP_Write;
  funcs->print = NPP_Print;
  funcs->event = nullptr;
  g_plugin_funcs = funcs;
  return NPERR_NO_ERROR;
}

NPError NP_InitializeEntry(NPBrowserFuncs* funcs) {
  if (!funcs) return NPERR_INVALID_FUNCTABLE_ERROR;
  g_browser = funcs;
  // The major number is the high byte: 0x000B is version 0.11 and passes, 0x0100 is 1.0 and is
  // refused.
  if (kNpVersionMajor(funcs->version) > 0) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  if (kNpVersionMinor(funcs->version) >= 9 && g_plugin_funcs) {
    g_plugin_funcs->urlnotify = NPP_URLNotify;
    g_plugin_funcs->javaClass = nullptr;  // no Java class
  }
  return NPP_Initialize();
}

NPError NP_ShutdownEntry() {
  // Runs while the browser table is still set; afterwards the wrappers answer with an error or
  // null.
  NPP_Shutdown();
  g_browser = nullptr;
  return NPERR_NO_ERROR;
}

NPError NPN_GetURL(NPP instance, const char* url, const char* target) {
  if (!g_browser || !g_browser->geturl) return NPERR_INVALID_FUNCTABLE_ERROR;
  return g_browser->geturl(instance, url, target);
}

NPError NPN_PostURL(NPP instance, const char* url, const char* target, uint32_t len, const char* buf, bool file) {
  if (!g_browser || !g_browser->posturl) return NPERR_INVALID_FUNCTABLE_ERROR;
  return g_browser->posturl(instance, url, target, len, buf, file ? 1 : 0);
}

NPError NPN_DestroyStream(NPP instance, NPStream* stream, NPReason reason) {
  if (BrowserMinor() < 8) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  if (!g_browser->destroystream) return NPERR_INVALID_FUNCTABLE_ERROR;
  return g_browser->destroystream(instance, stream, reason);
}

const char* NPN_UserAgent(NPP instance) {
  if (!g_browser || !g_browser->uagent) return nullptr;
  return g_browser->uagent(instance);
}

void* NPN_MemAlloc(uint32_t size) {
  if (!g_browser || !g_browser->memalloc) return nullptr;
  return g_browser->memalloc(size);
}

void NPN_MemFree(void* ptr) {
  if (g_browser && g_browser->memfree) g_browser->memfree(ptr);
}

void* NPN_GetJavaEnv() {
  if (!g_browser || !g_browser->getJavaEnv) return nullptr;
  return g_browser->getJavaEnv();
}

NPError NPN_GetURLNotify(NPP instance, const char* url, const char* target, void* notify_data) {
  if (BrowserMinor() < 9) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  if (!g_browser->geturlnotify) return NPERR_INVALID_FUNCTABLE_ERROR;
  return g_browser->geturlnotify(instance, url, target, notify_data);
}

NPError NPN_PostURLNotify(NPP instance, const char* url, const char* target, uint32_t len, const char* buf,
                          bool file, void* notify_data) {
  if (BrowserMinor() < 9) {
    TracePrint("NPN_PostURLNotify:  NOTIFICATION NOT SUPPORTED");
    return NPERR_INCOMPATIBLE_VERSION_ERROR;
  }
  if (!g_browser->posturlnotify) return NPERR_INVALID_FUNCTABLE_ERROR;
  return g_browser->posturlnotify(instance, url, target, len, buf, file ? 1 : 0, notify_data);
}

void NPN_Version(int* plugin_major, int* plugin_minor, int* browser_major, int* browser_minor) {
  *plugin_major = kNpVersionMajor(kNpPluginVersion);
  *plugin_minor = kNpVersionMinor(kNpPluginVersion);
  *browser_major = kNpVersionMajor(BrowserVersion());
  *browser_minor = kNpVersionMinor(BrowserVersion());
}

int32_t NotificationSupported(int min_minor) {
  // The table is tested separately because a missing one reads as version 0, which would satisfy a
  // min_minor of 0.
  return g_browser && BrowserMinor() >= min_minor ? kPlugOk : kPlugNotSupported;
}

bool UserAgentIsIE(const char* agent) {
  if (!agent) return false;
  return plat::lstrcmpiA(agent, "Microsoft Internet Explorer") == 0 || HoldsIE(agent);
}

// Only the first 28 characters of the agent are examined, enough for the 27 of "Microsoft Internet
// Explorer". When the agent cannot be read, the version check alone decides and notification
// counts as usable.
int32_t NotificationTrulySupported(NPP instance) {
  if (NotificationSupported(9) != kPlugOk) return kPlugNotSupported;
  char agent[30];
  if (GetUserAgent(instance, agent, sizeof agent) < 0) return kPlugOk;
  return UserAgentIsIE(agent) ? kPlugNotSupported : kPlugOk;
}

int32_t GetUserAgent(NPP instance, char* buffer, int32_t size) {
  // Sizes below 2 are refused so that size - 2 cannot go negative. A size of 30 copies at most 28
  // characters and puts the terminator at index 28 or earlier.
  if (!instance || !buffer || size < 2) return kPlugBadInstance;
  const char* agent = NPN_UserAgent(instance);
  if (!agent) return kPlugFailed;
  size_t n = std::strlen(agent);
  if (n > static_cast<size_t>(size - 2)) n = static_cast<size_t>(size - 2);
  std::memcpy(buffer, agent, n);
  buffer[n] = '\0';
  return kPlugOk;
}

int32_t AbortBrowserStream(NPP instance, NPStream* stream, NPReason reason) {
  if (!stream) return kPlugFailed;
  return NPN_DestroyStream(instance, stream, reason) == NPERR_NO_ERROR ? kPlugOk : kPlugFailed;
}

namespace {

// Notified when there is notify data and notification really works, else the plain call.
bool UseNotify(NPP instance, intptr_t notify_data) {
  // Zero notify data selects the plain call, after which the browser sends no NPP_URLNotify for
  // the request.
  return notify_data != 0 && NotificationTrulySupported(instance) == kPlugOk;
}

bool HasData(NPP instance) {
  PluginInstanceData* data = DataOf(instance);
  return data && data->instance;
}

}  // namespace

// The null target makes the browser deliver the answer to the plug-in as a stream instead of
// showing it in a window.
int32_t zelvaout_open_url(NPP instance, const char* url, intptr_t notify_data) {
  if (!HasData(instance)) return kPlugBadInstance;
  TracePrint("open url %s (%d)", url ? url : "", static_cast<int32_t>(notify_data));
  NPError e = UseNotify(instance, notify_data)
                  ? NPN_GetURLNotify(instance, url, nullptr, reinterpret_cast<void*>(notify_data))
                  : NPN_GetURL(instance, url, nullptr);
  return CallFailed(e) ? kPlugFailed : kPlugOk;
}

int32_t zelvaout_goto_url(NPP instance, const char* url, const char* target, intptr_t notify_data) {
  if (!HasData(instance)) return kPlugBadInstance;
  // A null target would send the page to the plug-in as a stream, so a missing or empty one is
  // replaced by the page's own window.
  if (!target || !*target) target = "_self";
  TracePrint("goto url %s in %s", url ? url : "", target);
  NPError e = UseNotify(instance, notify_data)
                  ? NPN_GetURLNotify(instance, url, target, reinterpret_cast<void*>(notify_data))
                  : NPN_GetURL(instance, url, target);
  return CallFailed(e) ? kPlugFailed : kPlugOk;
}

int32_t zelvaout_post_url(NPP instance, const char* url, const char* target, const char* buf, uint32_t len,
                          bool is_file, intptr_t notify_data) {
  if (!HasData(instance)) return kPlugBadInstance;
  // Copies by length, because the body need not end in a zero, and limits the trace to 511 bytes;
  // the request itself still sends all len bytes.
  std::string shown(buf ? buf : "", buf ? (len < 511 ? len : 511) : 0);
  TracePrint("post url %s: %s", url ? url : "", shown.c_str());
  NPError e = UseNotify(instance, notify_data)
                  ? NPN_PostURLNotify(instance, url, target, len, buf, is_file, reinterpret_cast<void*>(notify_data))
                  : NPN_PostURL(instance, url, target, len, buf, is_file);
  return CallFailed(e) ? kPlugFailed : kPlugOk;
}

plat::HMODULE GetPluginInstance() { return PluginModule(); }

// Asks the loader which file contains one of this library's own functions. The answer is cached,
// so the returned pointer stays valid; after a failure the result is an empty string and the next
// call tries again.
const char* PluginLibraryPath() {
  static std::string path;
  if (path.empty()) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&NP_GetEntryPointsEntry), &info) && info.dli_fname) path = info.dli_fname;
  }
  return path.c_str();
}
