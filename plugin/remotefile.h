// Remote files: URLs the runtime asks for outside the map file (foreground retrieves, background
// downloads, information-only requests).
//
// Fetching them is not built: a remote file fails at once, so every request completes at once with its
// failure, and questions by net id find nothing (PercentDone 100, Error -15, no download name).
#pragma once
#include <cstdint>
#include <string>

#include "plugin/netfile.h"

class PluginMgrBase;

class RemoteFile : public NetFile {
 public:
  // Takes a net id and enters the manager's DefaultList.
  explicit RemoteFile(PluginMgrBase* manager);
  ~RemoteFile() override;

  // The request's result: always -1 (nothing fetched). The file stays in DefaultList; the caller deletes
  // a failed file.
  int32_t Fetch(const char* url);
  void SetBackground(bool on) { background_ = on; }
  void SetInfoOnly(bool on) { info_only_ = on; }
  void SetTimeout(int32_t seconds) { timeout_ = seconds; }
  void SetLocalName(const char* name) { local_path_ = name ? name : ""; }
  // No local copy exists: -1 and an empty text.
  int32_t GetLocalPath(char* buffer, int32_t size) const;
  int32_t saved_error() const { return saved_error_; }

  int32_t StreamOpen(const char*, const char*, uint32_t, uint32_t, NPStream*) override { return -1; }
  int32_t StreamClose(int32_t) override { return -1; }
  int32_t StreamWrite(int32_t, int32_t, const void*) override { return -1; }
  int32_t StreamTimer() override { return 0; }
  int32_t GetNetId() const override { return net_id_; }
  const char* GetUrl() const override { return url_.c_str(); }
  int IsRemoteFile() const override { return 1; }
  int IsBackground() const override { return background_ ? 1 : 0; }
  int HasStream() const override { return 0; }

 private:
  int32_t net_id_ = 0;
  std::string url_, local_path_;
  bool background_ = false, info_only_ = false;
  int32_t timeout_ = 30;
  int32_t saved_error_ = 0;
};

// The channel's questions about a background download by net id, as no such download exists.
int32_t RemotePercentDone(PluginMgrBase* manager, int32_t net_id);  // 100
int32_t RemoteSavedError(PluginMgrBase* manager, int32_t net_id);   // -15
