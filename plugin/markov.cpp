#include "plugin/markov.h"

int32_t MarkovGraph::Init(MapFile* map, PluginMgrBase*, const char*, const char*, int32_t, uint32_t, uint32_t) {
  map_ = map;
  return 0;
}
