// The prediction graph of a map file. Fetching ahead by prediction is not built: the graph answers as it
// does when "markov.off" is present in the plug-in folder (it fetches nothing ahead and sends nothing).
#pragma once
#include <cstdint>

class MapFile;
class NetFile;
class PluginMgrBase;

class MarkovGraph {
 public:
  MarkovGraph() = default;
  int32_t Init(MapFile* map, PluginMgrBase* manager, const char* input_url, const char* output_url,
               int32_t buffer_size, uint32_t unique_id1, uint32_t unique_id2);
  // A segment was asked for.
  void NetFileRequested(NetFile* /*file*/) {}
  // Chooses a segment to fetch ahead: none.
  int32_t PreloadCheck() { return 0; }
  // Writes the session's transitions: nothing to write.
  int32_t WriteGraph() { return 0; }
  bool fetch_enabled() const { return false; }
  MapFile* map() const { return map_; }

 private:
  MapFile* map_ = nullptr;
};
