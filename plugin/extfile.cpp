#include "plugin/extfile.h"

#include <cstring>
#include <new>

#include "platform/fs.h"
#include "plugin/dirlist.h"
#include "plugin/mapfile.h"
#include "plugin/pluginmgr.h"
#include "plugin/ptrace.h"

ExtFile::ExtFile(PluginMgrBase* manager, MapFile* map) : NetFile(manager), map_(map) {
  if (map_) map_->Contents().AddHead(this);
}

ExtFile::~ExtFile() {
  FinishFile(false);
  if (!(flags_ & kExtRecycle)) {
    char path[600];
    if (GetLocalPath(path, sizeof path) > 0 && plat::GetFileAttributesA(path) != plat::INVALID_FILE_ATTRIBUTES &&
        !plat::DeleteFileA(path) && map_) {
      // The file is still held somewhere: the manager tries again when it ends.
      if (auto* copy = new (std::nothrow) ExtFile(manager(), nullptr)) {
        copy->Set(url_.c_str(), folder_, local_name_.c_str(), flags_, type_, creator_, length_);
        copy->state_ = kExtDone;
      }
    }
  }
  NetFileUnlink(this);
}

int32_t ExtFile::Set(const char* url, int32_t folder, const char* local_name, uint32_t flags, uint32_t type,
                     uint32_t creator, int32_t length) {
  url_ = url ? url : "";
  folder_ = folder;
  local_name_ = local_name ? local_name : "";
  flags_ = flags;
  type_ = type;
  creator_ = creator;
  length_ = length;
  if ((flags_ & kExtRecycle) && LocalFileExists()) state_ = kExtDone;
  return kPlugOk;
}

const std::string& ExtFile::folder() const { return manager()->Folders().Name(folder_); }

int32_t ExtFile::GetLocalPath(char* buffer, int32_t size) const {
  if (buffer && size > 0) buffer[0] = '\0';
  char folder[600];
  const int32_t n = manager()->Folders().GetPath(folder_, folder, sizeof folder);
  if (n < 0 || !buffer) return kPlugFailed;
  const std::string path = std::string(folder) + local_name_;
  if (path.size() + 1 > static_cast<size_t>(size)) return kPlugFailed;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<int32_t>(path.size());
}

bool ExtFile::LocalFileExists() const {
  char path[600];
  if (GetLocalPath(path, sizeof path) <= 0) return false;
  const plat::DWORD attrs = plat::GetFileAttributesA(path);
  return attrs != plat::INVALID_FILE_ATTRIBUTES && !(attrs & plat::FILE_ATTRIBUTE_DIRECTORY);
}

int32_t ExtFile::Fetch() {
  PluginMgrBase* mgr = manager();
  if (mgr->GetTrustMode() == kNonTrusting) {
    mgr->DisplayError(13, 3, 6, local_name_.c_str());
    state_ = kExtRefused;
  }
  switch (state_) {
    case kExtNew: {
      state_ = kExtRequested;
      last_activity_ = mgr->Now();
      mgr->Streams().AddTail(this);
      const int32_t r = mgr->OpenURL(url_.c_str());
      if (r < 0) {
        // A request the browser refused leaves the file failed rather than loading for ever.
        state_ = kExtFailed;
        mgr->Default().AddHead(this);
        return r;
      }
      return state_ == kExtDone ? kPlugOk : kPlugPending;
    }
    case kExtRequested:
    case kExtStreaming:
      return kPlugPending;
    case kExtDone:
      return kPlugOk;
    case kExtRefused:
      return kPlugSecurity;
    default:
      return kPlugFailed;
  }
}

int32_t ExtFile::StreamFailed(int32_t status) {
  FinishFile(false);
  manager()->Default().AddHead(this);
  if (map_) map_->RequestDownloadAsync();
  return status;
}

int32_t ExtFile::StreamOpen(const char*, const char*, uint32_t total_size, uint32_t mod_date, NPStream* stream) {
  PluginMgrBase* mgr = manager();
  net_id_ = mgr->NextNetId();
  SetHeader(total_size, mod_date, stream);
  last_activity_ = mgr->Now();
  if (open_ || finished_) return StreamFailed(kPlugFailed);
  char folder[600];
  if (mgr->Folders().MakePath(folder_, folder, sizeof folder) < 0) return StreamFailed(kPlugFailed);
  const std::string path = std::string(folder) + local_name_;
  if (IsCodeLocation(path.c_str())) {
    TracePrint("content file %s refused: it would replace code", path);
    return StreamFailed(kPlugFailed);
  }
  file_ = plat::CreateFileA(path.c_str(), plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS,
                            plat::FILE_ATTRIBUTE_NORMAL, 0);
  if (file_ == plat::INVALID_HANDLE_VALUE || file_ == 0) {
    file_ = 0;
    return StreamFailed(kPlugFailed);
  }
  open_ = true;
  written_ = 0;
  state_ = kExtStreaming;
  return kPlugOk;
}

int32_t ExtFile::StreamWrite(int32_t offset, int32_t length, const void* buffer) {
  last_activity_ = manager()->Now();
  if (!open_ || AppendStreamBytes(file_, &written_, offset, length, buffer) < 0) return StreamFailed(kPlugFailed);
  return kPlugOk;
}

int32_t ExtFile::StreamClose(int32_t reason) {
  int32_t r = kPlugFailed;
  if (open_) {
    r = FinishFile(true);
    // A stream the network cut short is no whole file, whatever its length: it is not kept as one.
    if (r == kPlugOk && reason == 2) {
      char path[600];
      if (GetLocalPath(path, sizeof path) > 0) plat::DeleteFileA(path);
      r = kPlugFailed;
    }
  } else {
    FinishFile(false);
  }
  state_ = r == kPlugOk ? kExtDone : kExtFailed;
  manager()->Default().AddHead(this);
  if (map_) map_->RequestDownloadAsync();
  return r;
}

int32_t ExtFile::StreamTimer() {
  if (manager()->Now() - last_activity_ < kExtTimeout) return kPlugOk;
  TracePrint("content file %s timed out", url_);
  StreamFailed(kPlugTimeout);
  return kPlugTimeout;
}

int32_t ExtFile::FinishFile(bool report) {
  int32_t r = kPlugOk;
  if (open_) {
    plat::CloseHandle(file_);
    file_ = 0;
    open_ = false;
    if (length_ >= 0 && written_ != length_) {
      char path[600];
      if (GetLocalPath(path, sizeof path) > 0) plat::DeleteFileA(path);
      r = kPlugWrongLength;
      if (report) manager()->DisplayError(14, 3, 6, url_.c_str());
    }
  }
  finished_ = true;
  state_ = kExtFailed;
  return r;
}
