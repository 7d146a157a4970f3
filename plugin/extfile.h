// Content files (BIN lines) and library entries (LIB lines) of a map file.
//
// Downloading content files is not built: an ExtFile keeps what its BIN line says and answers every
// fetch with "nothing there" (-1).
#pragma once
#include <cstdint>
#include <string>

#include "plugin/netfile.h"

class MapFile;
class PluginMgrBase;

// Option bits of a BIN line.
constexpr uint32_t kExtOnDemand = 1;
constexpr uint32_t kExtRecycle = 2;
constexpr uint32_t kExtPreempt = 4;
constexpr uint32_t kExtMacBinary = 8;

class ExtFile : public NetFile {
 public:
  // Enters the manager's DefaultList and the map's content list.
  ExtFile(PluginMgrBase* manager, MapFile* map);
  ~ExtFile() override;

  int32_t Set(const char* url, const char* folder, const char* local_name, uint32_t flags, uint32_t type,
              uint32_t creator, int32_t length);
  // 1 loading, 0 fetched, negative failure: -1 (not fetched here).
  int32_t Fetch() { return -1; }
  bool IsLoading() const { return false; }
  // The local path, -1 when there is none.
  int32_t GetLocalPath(char* buffer, int32_t size) const;

  int32_t StreamOpen(const char*, const char*, uint32_t, uint32_t, NPStream*) override { return -1; }
  int32_t StreamClose(int32_t) override { return -1; }
  int32_t StreamWrite(int32_t, int32_t, const void*) override { return -1; }
  int32_t StreamTimer() override { return 0; }
  int32_t GetNetId() const override { return 0; }
  const char* GetUrl() const override { return url_.c_str(); }
  int IsExtFile() const override { return 1; }
  int HasStream() const override { return 0; }

  const std::string& folder() const { return folder_; }
  const std::string& local_name() const { return local_name_; }
  uint32_t flags() const { return flags_; }
  uint32_t type() const { return type_; }
  uint32_t creator() const { return creator_; }
  int32_t expected_length() const { return length_; }
  MapFile* map() const { return map_; }

 private:
  MapFile* map_;
  std::string url_, folder_, local_name_;
  uint32_t flags_ = 0, type_ = 0, creator_ = 0;
  int32_t length_ = -1;
};
