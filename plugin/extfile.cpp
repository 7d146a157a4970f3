#include "plugin/extfile.h"

#include <cstring>

#include "plugin/mapfile.h"
#include "plugin/pluginmgr.h"

ExtFile::ExtFile(PluginMgrBase* manager, MapFile* map) : NetFile(manager), map_(map) {
  if (map_) map_->Contents().AddHead(this);
}

ExtFile::~ExtFile() { NetFileUnlink(this); }

int32_t ExtFile::Set(const char* url, const char* folder, const char* local_name, uint32_t flags, uint32_t type,
                     uint32_t creator, int32_t length) {
  url_ = url ? url : "";
  folder_ = folder ? folder : "";
  local_name_ = local_name ? local_name : "";
  flags_ = flags;
  type_ = type;
  creator_ = creator;
  length_ = length;
  return kPlugOk;
}

// Nothing is downloaded, so no file has a local copy.
int32_t ExtFile::GetLocalPath(char* buffer, int32_t size) const {
  if (buffer && size > 0) buffer[0] = '\0';
  return kPlugFailed;
}
