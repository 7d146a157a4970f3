// The browser plug-in interface as the plug-in and our browser host both see it: the instance and stream
// records, the window record, the browser's function table (entries by index) and the plug-in's table.
// Entries of the browser table that the plug-in never calls keep a generic type; a host fills them with
// traps.
#pragma once
#include <cstdint>

using NPError = int16_t;
using NPReason = int16_t;
using NPBool = uint8_t;

// Errors.
constexpr NPError NPERR_NO_ERROR = 0;
constexpr NPError NPERR_GENERIC_ERROR = 1;
constexpr NPError NPERR_INVALID_INSTANCE_ERROR = 2;
constexpr NPError NPERR_INVALID_FUNCTABLE_ERROR = 3;
constexpr NPError NPERR_MODULE_LOAD_FAILED_ERROR = 4;
constexpr NPError NPERR_OUT_OF_MEMORY_ERROR = 5;
constexpr NPError NPERR_INVALID_PLUGIN_ERROR = 6;
constexpr NPError NPERR_INVALID_PLUGIN_DIR_ERROR = 7;
constexpr NPError NPERR_INCOMPATIBLE_VERSION_ERROR = 8;
constexpr NPError NPERR_INVALID_PARAM = 9;
constexpr NPError NPERR_INVALID_URL = 10;

// Why a stream ended.
constexpr NPReason NPRES_DONE = 0;
constexpr NPReason NPRES_NETWORK_ERR = 1;
constexpr NPReason NPRES_USER_BREAK = 2;

// Instance modes and stream types.
constexpr uint16_t NP_EMBED = 1;
constexpr uint16_t NP_FULL = 2;
constexpr uint16_t NP_NORMAL = 1;

// The plug-in interface version the plug-in writes into its table: 0.11.
constexpr uint16_t kNpPluginVersion = 11;
constexpr int kNpVersionMajor(uint16_t version) { return version >> 8; }
constexpr int kNpVersionMinor(uint16_t version) { return version & 0xFF; }

struct NPP_t {
  void* pdata;  // the plug-in's
  void* ndata;  // the browser's
};
using NPP = NPP_t*;

struct NPStream {
  void* pdata;
  void* ndata;
  const char* url;
  uint32_t end;           // the length, 0 when unknown
  uint32_t lastmodified;  // seconds since 1970, 0 when unknown
  void* notifyData;
  const char* headers;
};

struct NPRect {
  uint16_t top, left, bottom, right;
};

struct NPWindow {
  void* window;  // the native window: a plat::HWND in the pointer
  int32_t x, y;
  uint32_t width, height;
  NPRect clipRect;
  int32_t type;
};

struct NPSavedData {
  int32_t len;
  void* buf;
};

using NPMIMEType = char*;

// The browser's functions, in the order of the table.
using NPN_GetURLProc = NPError (*)(NPP, const char* url, const char* target);
using NPN_PostURLProc = NPError (*)(NPP, const char* url, const char* target, uint32_t len, const char* buf,
                                    NPBool file);
using NPN_DestroyStreamProc = NPError (*)(NPP, NPStream*, NPReason);
using NPN_UserAgentProc = const char* (*)(NPP);
using NPN_MemAllocProc = void* (*)(uint32_t);
using NPN_MemFreeProc = void (*)(void*);
using NPN_GetJavaEnvProc = void* (*)();
using NPN_GetURLNotifyProc = NPError (*)(NPP, const char* url, const char* target, void* notifyData);
using NPN_PostURLNotifyProc = NPError (*)(NPP, const char* url, const char* target, uint32_t len, const char* buf,
                                          NPBool file, void* notifyData);
using NPN_UnusedProc = void (*)();

struct NPBrowserFuncs {
  uint16_t size;
  uint16_t version;  // major in the high byte, minor in the low byte
  NPN_GetURLProc geturl;                // 1
  NPN_PostURLProc posturl;              // 2
  NPN_UnusedProc requestread;           // 3
  NPN_UnusedProc newstream;             // 4
  NPN_UnusedProc write;                 // 5
  NPN_DestroyStreamProc destroystream;  // 6
  NPN_UnusedProc status;                // 7
  NPN_UserAgentProc uagent;             // 8
  NPN_MemAllocProc memalloc;            // 9
  NPN_MemFreeProc memfree;              // 10
  NPN_UnusedProc memflush;              // 11
  NPN_UnusedProc reloadplugins;         // 12
  NPN_GetJavaEnvProc getJavaEnv;        // 13
  NPN_UnusedProc getJavaPeer;           // 14
  NPN_GetURLNotifyProc geturlnotify;    // 15
  NPN_PostURLNotifyProc posturlnotify;  // 16
  NPN_UnusedProc getvalue;              // 17
  NPN_UnusedProc setvalue;              // 18
  NPN_UnusedProc invalidaterect;        // 19
  NPN_UnusedProc invalidateregion;      // 20
  NPN_UnusedProc forceredraw;           // 21
};

// The plug-in's handlers.
using NPP_NewProc = NPError (*)(NPMIMEType, NPP, uint16_t mode, int16_t argc, char* argn[], char* argv[],
                                NPSavedData*);
using NPP_DestroyProc = NPError (*)(NPP, NPSavedData**);
using NPP_SetWindowProc = NPError (*)(NPP, NPWindow*);
using NPP_NewStreamProc = NPError (*)(NPP, NPMIMEType, NPStream*, NPBool seekable, uint16_t* stype);
using NPP_DestroyStreamProc = NPError (*)(NPP, NPStream*, NPReason);
using NPP_StreamAsFileProc = void (*)(NPP, NPStream*, const char* fname);
using NPP_WriteReadyProc = int32_t (*)(NPP, NPStream*);
using NPP_WriteProc = int32_t (*)(NPP, NPStream*, int32_t offset, int32_t len, void* buffer);
using NPP_PrintProc = void (*)(NPP, void* platformPrint);
using NPP_HandleEventProc = int16_t (*)(NPP, void* event);
using NPP_URLNotifyProc = void (*)(NPP, const char* url, NPReason, void* notifyData);

struct NPPluginFuncs {
  uint16_t size;
  uint16_t version;
  NPP_NewProc newp;
  NPP_DestroyProc destroy;
  NPP_SetWindowProc setwindow;
  NPP_NewStreamProc newstream;
  NPP_DestroyStreamProc destroystream;
  NPP_StreamAsFileProc asfile;
  NPP_WriteReadyProc writeready;
  NPP_WriteProc write;
  NPP_PrintProc print;
  NPP_HandleEventProc event;
  NPP_URLNotifyProc urlnotify;
  void* javaClass;
};

// The three entries a plug-in library exports.
extern "C" {
using NP_GetEntryPointsProc = NPError (*)(NPPluginFuncs*);
using NP_InitializeProc = NPError (*)(NPBrowserFuncs*);
using NP_ShutdownProc = NPError (*)();
}

// The MIME type of a map file.
constexpr const char* kMapMimeType = "application/x-pelorvanta-map";
