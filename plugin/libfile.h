// Library entries (LIB lines): a catalogue entry mapping a library's local name to the URL of its own map
// file. It never takes a stream.
#pragma once
#include <cstdint>
#include <string>

#include "plugin/netfile.h"

class MapFile;
class PluginMgrBase;

class LibFile : public NetFile {
 public:
  // Enters the manager's DefaultList and the map's library list.
  LibFile(PluginMgrBase* manager, MapFile* map);
  ~LibFile() override;

  int32_t Set(const char* url, const char* local_name, bool preempt);

  // Records the header and that a stream was offered, and refuses it.
  int32_t StreamOpen(const char* url, const char* mime_type, uint32_t total_size, uint32_t mod_date,
                     NPStream* stream) override;
  int32_t StreamClose(int32_t) override { return -1; }
  int32_t StreamWrite(int32_t, int32_t, const void*) override { return -1; }
  int32_t StreamTimer() override { return -1; }
  int32_t GetNetId() const override { return 0; }
  const char* GetUrl() const override { return url_.c_str(); }
  int IsLibFile() const override { return 1; }
  int HasStream() const override { return 0; }

  const std::string& local_name() const { return local_name_; }
  bool preempt() const { return preempt_; }
  bool stream_offered() const { return stream_offered_; }
  MapFile* map() const { return map_; }

 private:
  MapFile* map_;
  std::string url_, local_name_;
  bool preempt_ = false;
  bool stream_offered_ = false;
};
