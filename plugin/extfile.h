// Content files (BIN lines) of a map file: external media and data files the piece opens by local name. Each
// is downloaded into its PUT folder below the runtime folder (DirList), checked against its LENGTH, and
// deleted with the map file unless RECYCLE keeps it.
#pragma once
#include <cstdint>
#include <string>

#include "platform/core.h"
#include "plugin/netfile.h"

class MapFile;
class PluginMgrBase;

// Option bits of a BIN line.
constexpr uint32_t kExtOnDemand = 1;
constexpr uint32_t kExtRecycle = 2;
constexpr uint32_t kExtPreempt = 4;
constexpr uint32_t kExtMacBinary = 8;

// Seconds without stream activity before a content download fails (content files can be large).
constexpr int64_t kExtTimeout = 300;

enum ExtState : int32_t {
  kExtNew = 0,
  kExtRequested = 1,
  kExtStreaming = 2,
  kExtDone = 3,
  kExtFailed = 4,
  kExtRefused = 5,
};

class ExtFile : public NetFile {
 public:
  // Enters the manager's DefaultList and the map's content list (a detached copy has no map).
  ExtFile(PluginMgrBase* manager, MapFile* map);
  // Unless RECYCLE, the local file is deleted; when that fails for a map's file, a detached copy in
  // DefaultList tries again when the manager ends.
  ~ExtFile() override;

  // folder: a DirList id. With RECYCLE an existing local file counts as fetched.
  int32_t Set(const char* url, int32_t folder, const char* local_name, uint32_t flags, uint32_t type,
              uint32_t creator, int32_t length);
  // 1 loading, 0 fetched, negative failure: -1 failed, -13 refused (not trusted), or the request's error.
  int32_t Fetch();
  bool IsLoading() const { return state_ == kExtRequested || state_ == kExtStreaming; }
  // The folder's path + local name, -1 when it does not fit. Gives the length.
  int32_t GetLocalPath(char* buffer, int32_t size) const;

  int32_t StreamOpen(const char* url, const char* mime_type, uint32_t total_size, uint32_t mod_date,
                     NPStream* stream) override;
  int32_t StreamClose(int32_t reason) override;
  int32_t StreamWrite(int32_t offset, int32_t length, const void* buffer) override;
  int32_t StreamTimer() override;
  int32_t GetNetId() const override { return net_id_; }
  const char* GetUrl() const override { return url_.c_str(); }
  int IsExtFile() const override { return 1; }
  int HasStream() const override { return open_ ? 1 : 0; }

  // The folder's name in the folder list.
  const std::string& folder() const;
  int32_t folder_id() const { return folder_; }
  const std::string& local_name() const { return local_name_; }
  uint32_t flags() const { return flags_; }
  uint32_t type() const { return type_; }
  uint32_t creator() const { return creator_; }
  int32_t expected_length() const { return length_; }
  int32_t state() const { return state_; }
  int64_t written() const { return written_; }
  MapFile* map() const { return map_; }

 private:
  // Closes the local file; a LENGTH it does not have deletes it (-14, with report the box). Marks the file
  // finished and failed; the caller sets done on success.
  int32_t FinishFile(bool report);
  // A stream that cannot be taken: finished, back to DefaultList, the map asked to go on. -1.
  int32_t StreamFailed(int32_t status);
  bool LocalFileExists() const;

  MapFile* map_;
  int32_t net_id_ = 0;
  int64_t last_activity_ = 0;
  int32_t folder_ = 0;
  std::string url_, local_name_;
  uint32_t flags_ = 0, type_ = 0, creator_ = 0;
  int32_t length_ = -1;
  plat::HANDLE file_ = 0;
  int64_t written_ = 0;
  bool open_ = false, finished_ = false;
  int32_t state_ = kExtNew;
};
