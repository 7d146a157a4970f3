// The thin layer between the browser and the per-instance plug-in manager: the three exported entries (the
// library's own exports call the *Entry functions), the browser's handlers, the wrappers of the browser's
// function table with their version gates, and the three URL requests the rest of the plug-in makes.
#pragma once
#include <cstdint>

#include "platform/core.h"
#include "plugin/npapi.h"

class PluginMgrBase;

NPError NP_GetEntryPointsEntry(NPPluginFuncs* funcs);
NPError NP_InitializeEntry(NPBrowserFuncs* funcs);
NPError NP_ShutdownEntry();

// What NPP_New makes for each instance: the running plug-in's manager by default; a test plug-in puts in a
// recording one. The factory's manager is then given Init.
using PluginMgrFactory = PluginMgrBase* (*)();
void SetPluginMgrFactory(PluginMgrFactory factory);

// The per-instance data the instance record's private field points to.
struct PluginInstanceData {
  PluginMgrBase* manager;
  NPP instance;
};
// The per-stream data: the net id of the file that receives the stream (0: none).
struct PluginStreamData {
  int32_t net_id;
  int32_t unused;
};

// Wrappers of the browser table (all take the instance record).
NPError NPN_GetURL(NPP instance, const char* url, const char* target);
NPError NPN_PostURL(NPP instance, const char* url, const char* target, uint32_t len, const char* buf, bool file);
NPError NPN_DestroyStream(NPP instance, NPStream* stream, NPReason reason);
const char* NPN_UserAgent(NPP instance);
void* NPN_MemAlloc(uint32_t size);
void NPN_MemFree(void* ptr);
void* NPN_GetJavaEnv();
NPError NPN_GetURLNotify(NPP instance, const char* url, const char* target, void* notify_data);
NPError NPN_PostURLNotify(NPP instance, const char* url, const char* target, uint32_t len, const char* buf,
                          bool file, void* notify_data);
// The plug-in's version (0.11) and the browser table's.
void NPN_Version(int* plugin_major, int* plugin_minor, int* browser_major, int* browser_minor);

// Requests of the plug-in: 0, -1 when the browser call failed, -5 without instance or instance data.
int32_t zelvaout_open_url(NPP instance, const char* url, intptr_t notify_data);
int32_t zelvaout_goto_url(NPP instance, const char* url, const char* target, intptr_t notify_data);
int32_t zelvaout_post_url(NPP instance, const char* url, const char* target, const char* buf, uint32_t len,
                          bool is_file, intptr_t notify_data);
// 0 when the browser's minor version is at least min_minor, else -11.
int32_t NotificationSupported(int min_minor);
// 0 when notification is offered and the user agent is not the one browser whose notification is unusable.
int32_t NotificationTrulySupported(NPP instance);
// At most size - 2 characters: -5 without instance, -1 when the browser gives none.
int32_t GetUserAgent(NPP instance, char* buffer, int32_t size);
// Ends a browser stream: 0, or -1 without stream or when the call failed.
int32_t AbortBrowserStream(NPP instance, NPStream* stream, NPReason reason);
// Whether a user-agent text names that browser: it equals "Microsoft Internet Explorer", or holds "IE"
// anywhere (both without case, whole double-byte characters stepped).
bool UserAgentIsIE(const char* agent);

// The browser's table as NP_Initialize kept it (null before and after).
const NPBrowserFuncs* BrowserFuncs();

// The library's module handle (its resources) and the host path of its own file (through dladdr).
plat::HMODULE GetPluginInstance();
const char* PluginLibraryPath();

// The window class every plug-in window is made of.
constexpr const char* kPluginWinClass = "pluginWinClass";
