// The plug-in manager of the running plug-in: one per embedded map file. It reads the EMBED attributes, owns
// the plug-in window with its splash and its one-second timer, routes the browser's streams to their net
// files (before the launch the first stream is the map file), enforces the trust rules on every URL the
// piece asks for, and chooses and starts the runtime program (the launch states, the runtime table, the
// runtime and download folders, minimising the browser for ONTOPMINIMIZE).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core.h"
#include "platform/gdi.h"
#include "platform/timer.h"
#include "plugin/pluginmgr.h"

class ChannelServer;
class SecurityMgr;
class PluginMgr;
plat::LRESULT PluginMgrProc(plat::HWND hwnd, plat::UINT message, plat::WPARAM wparam, plat::LPARAM lparam);

// Launch states.
enum LaunchState : int32_t {
  kLaunchIdle = 0,
  kLaunchRequested = 1,
  kLaunched = 2,
  kLaunchConnected = 3,
  kLaunchClosed = 4,
};

// Embed and palette styles.
constexpr int32_t kEmbedInPlace = 0;
constexpr int32_t kEmbedOnTop = 1;
constexpr int32_t kEmbedOnTopMinimize = 2;
constexpr int32_t kPaletteForeground = 0;
constexpr int32_t kPaletteBackground = 1;

constexpr plat::UINT_PTR kPluginTimerId = 13107;
constexpr int kSplashWidth = 100;
constexpr int kSplashHeight = 89;

// The map file of the first stream is made by this factory (by default the map-file reader's MakeMapFile;
// null restores it). Gives the file, already in the manager's lists, or null when out of memory.
using MapFileFactory = NetFile* (*)(PluginMgr* manager, const char* url);
void SetMapFileFactory(MapFileFactory factory);
MapFileFactory GetMapFileFactory();

// The number of an EMBED value: each character multiplies by the base and adds its digit value (0 for a
// character that is no digit of the base); in decimal a '-' met while the value is still 0 makes the
// result negative.
int32_t ParseNumber(const char* text, bool hex);

// One row of the runtime table.
struct RuntimeChoice {
  const char* program;
  const char* folder;  // below the plug-in folder, ending in '\'
};
// The row of map version major.minor (0.2 to 0.8), null for other versions.
const RuntimeChoice* RuntimeForVersion(int32_t major, int32_t minor);

// The drive and folder of the plug-in library as a Windows path ending in '\': 0, or -1 when the library
// lies outside every mapped drive or the path does not fit.
int32_t GetPluginFolder(char* buffer, int32_t size);
// One level: removes one trailing '\' and creates the folder when missing. 0 or -1.
int32_t EnsureFolder(const char* path);
// The argument vector the runtime is started with.
std::vector<std::string> RuntimeArgv(const std::string& program_host_path, plat::HWND plugin_window);

class PluginMgr : public PluginMgrBase {
 public:
  PluginMgr();
  ~PluginMgr() override;

  // The entry layer's calls.
  int32_t Init(NPP instance, int16_t argc, char** argn, char** argv) override;
  int32_t WindowInfo(plat::HWND window, const plat::RECT& rect, const plat::RECT& clip) override;
  int32_t StreamOpen(int32_t* stream_data, const char* url, const char* mime_type, uint32_t total_size,
                     uint32_t mod_date, NPStream* stream) override;
  int32_t StreamWrite(int32_t* stream_data, int32_t offset, int32_t length, const void* buffer) override;
  int32_t StreamClose(int32_t* stream_data, int32_t reason) override;
  int32_t UrlNotify(const char* url, int32_t reason, intptr_t notify_data) override;

  // Services to the other classes.
  int32_t NextNetId() override { return next_net_id_++; }
  int IsMapFileContent(const char* url) override;
  void ReadTextReturn(int32_t status, const char* text, TextFile* file) override;
  int32_t OpenURL(const char* url) override;
  void RetrieveReturn(int32_t status, const char* local_path) override;
  void FileInfoReturn(int32_t status, uint32_t flags, uint32_t size, uint32_t date) override;
  int32_t GotoUrl(const char* url, const char* target) override;
  int32_t PostURL(const char* url, const char* target, const char* buffer, uint32_t length, bool is_file) override;
  int64_t Now() override;
  int32_t GetRuntimePath(char* buffer, int32_t size) override { return GetRuntimePath(buffer, size, false); }
  // Plug-in folder + runtime folder; with create the last level is made when missing. The length, or -1.
  int32_t GetRuntimePath(char* buffer, int32_t size, bool create);
  // The runtime folder + "DOWNLOAD\", always made when missing. The length, or -1.
  int32_t GetDownloadPath(char* buffer, int32_t size) override;
  int DisplayError(int32_t code, int32_t caption, int32_t header, const char* detail) override;
  SecurityMgr* GetSecurityMgr() override { return security_.get(); }
  int32_t GetTrustMode() override;
  int32_t SecurityCheck(const char* url);
  void SuspendTimers() override { ++suspend_count_; }
  void ResumeTimers() override {
    if (suspend_count_ > 0) --suspend_count_;
  }
  int32_t IsIE() override { return ie_ ? kPlugOk : kPlugNotFound; }
  int32_t GetDebugLevel() const { return debug_level_; }
  int32_t SetDebugLevel(int32_t level) {
    int32_t old = debug_level_;
    debug_level_ = level;
    return old;
  }
  const char* GetMapUrl() const { return map_url_.c_str(); }

  // The one-second timer: stream time-outs, map files, then fetching ahead.
  virtual void OnTimer();
  virtual void ServiceNetFiles();
  // Ends a browser stream of a file that is being fetched ahead.
  int32_t AbortDownload(NetFile* file);

  // The runtime.
  int32_t RuntimeExists(int32_t major, int32_t minor);
  int32_t RuntimeExists() override { return RuntimeExists(0, 8); }
  // Only in state 0: state 1, then LaunchApp with the map file's version.
  virtual int32_t LaunchOnce(int32_t major, int32_t minor);
  int32_t LaunchApp(int32_t major, int32_t minor);

  // The window procedure's handlers.
  plat::LRESULT HandleMessage(plat::HWND hwnd, plat::UINT message, plat::WPARAM wparam, plat::LPARAM lparam);
  // The channel's messages (opened, closed, call, cancel); the channel server answers them.
  virtual plat::LRESULT ChannelMessage(plat::UINT message, plat::WPARAM channel_window);
  // The channel server (made with the first channel message; null before).
  ChannelServer* channel() const { return channel_.get(); }
  // Shows the browser window minimised for ONTOPMINIMIZE again.
  void RestoreMinimized();
  void OnCreate();
  void OnDestroy();
  void OnPaint();

  // State for callers and tests.
  int32_t state() const { return state_; }
  void set_state(int32_t s) { state_ = s; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t embed_style() const { return embed_style_; }
  int32_t palette_style() const { return palette_style_; }
  bool solid_background() const { return solid_background_; }
  bool notification() const { return notification_; }
  bool ie() const { return ie_; }
  NPP instance() const { return instance_; }
  plat::HWND window() const { return window_; }
  plat::HWND minimized_window() const { return minimized_; }
  const std::string& runtime_folder() const { return runtime_folder_; }
  const std::string& runtime_program() const { return runtime_program_; }
  int runtime_pid() const { return runtime_pid_; }
  int suspend_count() const { return suspend_count_; }
  plat::UINT message_id(int k) const { return messages_[k]; }

 private:
  friend plat::LRESULT PluginMgrProc(plat::HWND, plat::UINT, plat::WPARAM, plat::LPARAM);
  bool OnOwnServer(const char* url);
  int32_t Refuse(const char* url);

  int32_t state_ = kLaunchIdle;
  int32_t debug_level_ = 1;
  NPP instance_ = nullptr;
  int32_t width_ = 0, height_ = 0;
  int32_t embed_style_ = kEmbedInPlace;
  int32_t palette_style_ = kPaletteForeground;
  std::string map_url_;
  int32_t next_net_id_ = 1;
  int suspend_count_ = 0;
  int32_t window_width_ = 0, window_height_ = 0;
  bool window_known_ = false;
  plat::UINT_PTR timer_ = 0;
  plat::UINT messages_[5] = {};
  plat::HDC memory_dc_ = 0;
  plat::HWND window_ = 0;
  plat::HWND minimized_ = 0;
  plat::HBITMAP bitmap_ = 0;
  plat::HGDIOBJ old_bitmap_ = 0;
  bool solid_background_ = false;
  plat::COLORREF background_ = 0xFFFFFF;
  std::string runtime_folder_ = "NP32QVW\\";
  std::string runtime_program_ = "RUNQ3W32.EXE";
  std::unique_ptr<SecurityMgr> security_;
  std::unique_ptr<ChannelServer> channel_;
  bool notification_ = false;
  bool ie_ = false;
  bool closed_ = false;
  int runtime_pid_ = -1;
};

// The window procedure of "pluginWinClass" (window word 0 holds the manager).
plat::LRESULT PluginMgrProc(plat::HWND hwnd, plat::UINT message, plat::WPARAM wparam, plat::LPARAM lparam);
// The running plug-in's manager for a new instance.
PluginMgrBase* NewPluginMgr();

namespace plugin_test {
// The plug-in folder in place of the library's own (a Windows path ending in '\'); empty: the library's.
void SetPluginFolder(const std::string& windows_folder);
}  // namespace plugin_test
