#include "plugin/libfile.h"

#include "plugin/mapfile.h"
#include "plugin/pluginmgr.h"

LibFile::LibFile(PluginMgrBase* manager, MapFile* map) : NetFile(manager), map_(map) {}

LibFile::~LibFile() { NetFileUnlink(this); }

int32_t LibFile::Set(const char* url, const char* local_name, bool preempt) {
  url_ = url ? url : "";
  local_name_ = local_name ? local_name : "";
  preempt_ = preempt;
  manager()->Default().AddHead(this);
  if (map_) map_->Libraries().AddHead(this);
  return kPlugOk;
}

int32_t LibFile::StreamOpen(const char*, const char*, uint32_t total_size, uint32_t mod_date, NPStream* stream) {
  SetHeader(total_size, mod_date, stream);
  stream_offered_ = true;
  return kPlugFailed;
}
