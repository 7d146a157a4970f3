// Remote files: URLs the runtime asks for outside the map file (foreground retrieves, background downloads,
// information-only requests). The data goes to a file in the download folder (runtime folder + "DOWNLOAD\")
// that lives as long as the remote file. At most MaxStreams browser streams run at once; further requests
// wait in PreloadList, foreground ones before background ones.
#pragma once
#include <cstdint>
#include <string>

#include "platform/core.h"
#include "plugin/netfile.h"

class PluginMgrBase;

// A download name from a URL's file name, in place: each of " * / : < > ? \ | and every control character
// becomes '_', cut after 261 characters. -1 for an empty name and for "." and ".." (they name folders).
int32_t CleanFileName(std::string* name);
// The first of folder + "tmp" + five digits + ".dat" with no file, counting *counter up past names that exist
// and past the one taken; at most 1000 tries. size must hold the folder and 13 more characters. 0 or -1.
int32_t make_temp_file_name(const char* folder, uint16_t* counter, char* out, int32_t size);

class RemoteFile : public NetFile {
 public:
  // Takes a net id and enters the manager's DefaultList.
  explicit RemoteFile(PluginMgrBase* manager);
  // Closes and deletes the local file it made.
  ~RemoteFile() override;

  // 1 streaming or waiting, 0 already finished, else the failure (-1 a relative URL, -13 refused, or the
  // request's error); the caller deletes a file that failed.
  int32_t Fetch(const char* url);
  // A file of PreloadList starts its stream (the manager's PreloadCheck); a start that fails takes the
  // failure path.
  void StartFromPreload();
  void SetBackground(bool on) { background_ = on; }
  void SetInfoOnly(bool on) { info_only_ = on; }
  // 0 or less keeps the 30 s default.
  void SetTimeout(int32_t seconds) {
    if (seconds > 0) timeout_ = seconds;
  }
  // The runtime's own choice of local path.
  void SetLocalName(const char* name) { local_path_ = name ? name : ""; }
  // The local path: the kept one, else a temporary name for information-only files and for names another
  // remote file holds, else the download folder + the URL's cleaned file name. The length, -1 when it does
  // not fit or the folder cannot be had, -4 without memory.
  int32_t GetLocalPath(char* buffer, int32_t size);
  int32_t saved_error() const { return saved_error_; }
  int64_t received() const { return received_; }
  bool finished() const { return finished_; }
  // The manager's check at each data block: true once for an information-only stream (it is then ended).
  bool TakeAbortAtFirstData();

  int32_t StreamOpen(const char* url, const char* mime_type, uint32_t total_size, uint32_t mod_date,
                     NPStream* stream) override;
  int32_t StreamClose(int32_t reason) override;
  int32_t StreamWrite(int32_t offset, int32_t length, const void* buffer) override;
  int32_t StreamTimer() override;
  int32_t GetNetId() const override { return net_id_; }
  const char* GetUrl() const override { return url_.c_str(); }
  int IsRemoteFile() const override { return 1; }
  int IsBackground() const override { return background_ ? 1 : 0; }
  int HasStream() const override { return started_ ? 1 : 0; }

 private:
  int OkayToStream();
  int32_t StartStream();
  void AddToPreloadList();
  // Back to DefaultList, closed and finished with the saved error; the answer by kind (a foreground request
  // and an information-only one then delete themselves). Gives status.
  int32_t Failure(int32_t status);
  void CloseLocal();
  // Whether another live remote file holds that local path.
  bool PathTaken(const std::string& path) const;

  plat::HANDLE file_ = 0;
  int64_t received_ = 0;
  int32_t net_id_ = 0;
  int64_t last_activity_ = 0;
  bool started_ = false, finished_ = false;
  std::string url_;
  int32_t saved_error_ = 0;
  bool background_ = false;
  std::string local_path_;
  bool created_ = false;  // the local file is this file's own
  bool info_only_ = false;
  int32_t timeout_ = 30;
  int32_t abort_mark_ = 0;  // 1: abort at the first data, 3: aborted
};

// The channel's questions about a download by net id: operation 15 (a file in StreamList or PreloadList
// answers its progress, others 100) and operation 16 (a background file's saved error, -15 when none).
int32_t RemotePercentDone(PluginMgrBase* manager, int32_t net_id);
int32_t RemoteSavedError(PluginMgrBase* manager, int32_t net_id);
