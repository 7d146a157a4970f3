// The plug-in manager's base: one per embedded map file. It owns the seven lists of net files, and every
// other class of the plug-in reaches the browser, the clock, the folders, the trust mode and the error
// box only through its virtual operations, which the manager of the running plug-in fills (tests use a
// fake with a virtual clock).
#pragma once
#include <cstdint>
#include <memory>

#include "platform/core.h"
#include "plugin/netfile.h"
#include "plugin/npapi.h"

class DirList;
class MarkovGraph;
class SecurityMgr;
class TextFile;

// Status codes of every plug-in operation, shared with the channel's status word.
enum PluginStatus : int32_t {
  kPlugOk = 0,
  kPlugPending = 1,
  kPlugFailed = -1,
  kPlugBadParameter = -2,
  kPlugNotFound = -3,
  kPlugOutOfMemory = -4,
  kPlugBadInstance = -5,
  kPlugTimeout = -6,
  kPlugPrematureEnd = -7,
  kPlugNotSupported = -11,
  kPlugSecurity = -13,
  kPlugWrongLength = -14,
  kPlugDownloadError = -15,
};

// Trust modes.
constexpr int32_t kTrusting = 0;
constexpr int32_t kNonTrusting = 1;

class PluginMgrBase {
 public:
  // The lists are made in this order and destroyed in the reverse order.
  PluginMgrBase();
  virtual ~PluginMgrBase();
  PluginMgrBase(const PluginMgrBase&) = delete;
  PluginMgrBase& operator=(const PluginMgrBase&) = delete;

  // The entry layer's calls (one per browser handler). The stream data is the word the entry layer keeps per
  // browser stream: the net id of the file that takes the stream, 0 for none.
  virtual int32_t Init(NPP /*instance*/, int16_t /*argc*/, char** /*argn*/, char** /*argv*/) { return 0; }
  virtual int32_t WindowInfo(plat::HWND /*window*/, const plat::RECT& /*rect*/, const plat::RECT& /*clip*/) {
    return 0;
  }
  virtual int32_t StreamOpen(int32_t* /*stream_data*/, const char* /*url*/, const char* /*mime_type*/,
                             uint32_t /*total_size*/, uint32_t /*mod_date*/, NPStream* /*stream*/) {
    return 0;
  }
  virtual int32_t StreamWrite(int32_t* /*stream_data*/, int32_t /*offset*/, int32_t /*length*/,
                              const void* /*buffer*/) {
    return 0;
  }
  virtual int32_t StreamClose(int32_t* /*stream_data*/, int32_t /*reason*/) { return 0; }
  virtual int32_t UrlNotify(const char* /*url*/, int32_t /*reason*/, intptr_t /*notify_data*/) { return 0; }
  // Ends the prediction graphs of the map files before the manager is deleted.
  virtual void ShutdownMarkov();

  // The current net id, counting up.
  virtual int32_t NextNetId() = 0;
  // Whether the URL is a library entry of an open map file.
  virtual int IsMapFileContent(const char* url) = 0;
  // The answer of a text request: to the prediction graph that asked, else the channel's operation 9.
  virtual void ReadTextReturn(int32_t status, const char* text, TextFile* file) = 0;
  // The channel's completions of remote files (operation 8 Retrieve, operation 19 FileInfo); nothing when no
  // channel is open.
  virtual void RetrieveReturn(int32_t /*status*/, const char* /*local_path*/) {}
  virtual void FileInfoReturn(int32_t /*status*/, uint32_t /*flags*/, uint32_t /*size*/, uint32_t /*date*/) {}
  // Asks the browser for a URL (refused in non-trusting mode unless on the map file's server).
  virtual int32_t OpenURL(const char* url) = 0;
  virtual int32_t PostURL(const char* url, const char* target, const char* buffer, uint32_t length, bool is_file) = 0;
  // Navigates a browser window (an empty target is the page's own).
  virtual int32_t GotoUrl(const char* /*url*/, const char* /*target*/) { return kPlugNotSupported; }
  // Whole seconds; every net-file time-out is measured with it.
  virtual int64_t Now() = 0;
  // The runtime folder (a Windows path ending in '\'); 0 or the length copied.
  virtual int32_t GetRuntimePath(char* buffer, int32_t size) = 0;
  // The runtime folder + "DOWNLOAD\\", made when missing. The length, or -1.
  virtual int32_t GetDownloadPath(char* buffer, int32_t size);
  // The error box, owned by the plug-in window.
  virtual int DisplayError(int32_t code, int32_t caption, int32_t header, const char* detail) = 0;
  virtual SecurityMgr* GetSecurityMgr() = 0;
  // The security manager's mode, NON_TRUSTING when there is none.
  virtual int32_t GetTrustMode() = 0;
  // Timers are serviced only while the count is 0 (raised around the modal security dialog).
  virtual void SuspendTimers() = 0;
  virtual void ResumeTimers() = 0;
  virtual uint32_t WriteReady() { return 0x0FFFFFFF; }
  virtual int32_t MaxStreams() { return 4; }
  virtual int32_t RuntimeExists() { return 1; }
  // 0 when the browser is Internet Explorer, -3 otherwise.
  virtual int32_t IsIE() { return kPlugNotSupported; }

  // Starts fetching one file of PreloadList ahead when nothing streams, else asks each map file's prediction
  // graph for a segment to fetch ahead.
  virtual void PreloadCheck();
  // Starts fetching one file of PreloadList: a segment loads, a remote file starts its stream when fewer
  // than MaxStreams stream.
  virtual void StartPreload(NetFile* file);
  // Sends the prediction counts a previous session under Internet Explorer left in session.prb.
  virtual void WriteSavedProbsToServer();

  // The content sub-folders of the runtime folder (PUT lines). Removing them is the owner's last step
  // (RemoveAll), while the runtime folder is still known.
  DirList& Folders();
  // The counter of temporary download names, and of prediction graphs already fed from the server.
  uint16_t& temp_counter() { return temp_counter_; }
  int32_t& graph_counter() { return graph_counter_; }

  NetFileList& MapFiles() { return map_files_; }
  NetFileList& SegBuffers() { return seg_buffers_; }
  NetFileList& Streams() { return streams_; }
  NetFileList& Default() { return default_; }
  NetFileList& Preload() { return preload_; }
  NetFileList& Downloads() { return downloads_; }
  ErrorList& Errors() { return errors_; }

  static constexpr int32_t kErrorListLimit = 100;

 private:
  NetFileList map_files_{ListKind::kMapFiles};
  NetFileList seg_buffers_{ListKind::kSegBuffers};
  NetFileList streams_{ListKind::kStreams};
  NetFileList default_{ListKind::kDefault};
  NetFileList preload_{ListKind::kPreload};
  NetFileList downloads_{ListKind::kDownloads};
  ErrorList errors_{kErrorListLimit};
  std::unique_ptr<DirList> folders_;
  uint16_t temp_counter_ = 0;
  int32_t graph_counter_ = 0;
};
