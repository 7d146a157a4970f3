#include "plugin/remotefile.h"

#include "plugin/pluginmgr.h"

RemoteFile::RemoteFile(PluginMgrBase* manager) : NetFile(manager) { net_id_ = manager->NextNetId(); }

RemoteFile::~RemoteFile() { NetFileUnlink(this); }

int32_t RemoteFile::Fetch(const char* url) {
  url_ = url ? url : "";
  saved_error_ = kPlugFailed;
  return kPlugFailed;
}

int32_t RemoteFile::GetLocalPath(char* buffer, int32_t size) const {
  if (buffer && size > 0) buffer[0] = '\0';
  return kPlugFailed;
}

int32_t RemotePercentDone(PluginMgrBase*, int32_t) { return 100; }

int32_t RemoteSavedError(PluginMgrBase*, int32_t) { return kPlugDownloadError; }
