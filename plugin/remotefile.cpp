/*
 * Downloads single URLs to local files and reports the result to the manager. Fetch checks the
 * request, then starts a stream or parks the object in the preload list until StartFromPreload.
 * The stream callbacks follow in the order StreamOpen, StreamWrite, StreamClose, with StreamTimer
 * watching for silence. The manager's list that holds an object mirrors its state, and Failure is
 * the common way out for errors once a stream has been started. Failure can delete the object, so
 * a caller must not touch a member after it.
 */
#include "plugin/remotefile.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/fs.h"
#include "platform/vinstall.h"
#include "plugin/dirlist.h"
#include "plugin/pluginmgr.h"
#include "plugin/ptrace.h"
#include "plugin/services.h"
#include "plugin/urlutil.h"

namespace {

constexpr size_t kMaxCleanName = 261;

// The remote file of that id in the first of the lists that holds one.
RemoteFile* FindRemote(std::initializer_list<NetFileList*> lists, int32_t id, bool background_only) {
  // Ids start above 0, so anything else matches no file. The cast below is valid because
  // IsRemoteFile was asked first.
  if (id <= 0) return nullptr;
  for (NetFileList* list : lists)
    for (NetFile* f = list->Last(); f; f = list->Previous(f))
      if (f->IsRemoteFile() && f->GetNetId() == id && (!background_only || f->IsBackground()))
        return static_cast<RemoteFile*>(f);
  return nullptr;
}

// All or nothing: five characters need a size of at least 6 for the terminator, and the answer is
// then 5.
int32_t CopyOut(const std::string& text, char* buffer, int32_t size) {
  if (!buffer || size <= 0 || text.size() + 1 > static_cast<size_t>(size)) return kPlugFailed;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<int32_t>(text.size());
}

bool Exists(const char* path) { return plat::GetFileAttributesA(path) != plat::INVALID_FILE_ATTRIBUTES; }

}  // namespace

int32_t CleanFileName(std::string* name) {
  if (!name || name->empty()) return kPlugFailed;
  for (char& c : *name) {
    // Taken as unsigned, so that bytes above 127 are not mistaken for control characters.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || std::strchr("\"*/:<>?\\|", c)) c = '_';
  }
  if (name->size() > kMaxCleanName) name->resize(kMaxCleanName);
  if (*name == "." || *name == "..") return kPlugFailed;
  return kPlugOk;
}

int32_t make_temp_file_name(const char* folder, uint16_t* counter, char* out, int32_t size) {
  // 13 is "tmp", five digits, ".dat" and the terminator. The 16-bit counter ends at 65535, so five
  // digits are enough.
  if (!folder || !counter || !out || size < static_cast<int32_t>(std::strlen(folder)) + 13) return kPlugFailed;
  for (int tries = 0; tries < 1000; ++tries) {
    std::snprintf(out, static_cast<size_t>(size), "%s%s%05u.dat", folder, "tmp", static_cast<unsigned>(*counter));
    // Counted before the test, so the next call does not offer the same name again, whether it was
    // free or not.
    ++*counter;
    if (!Exists(out)) return kPlugOk;
  }
  // The buffer still holds the last name tried, which belongs to an existing file; the caller must
  // not see it.
  out[0] = '\0';
  return kPlugFailed;
}

RemoteFile::RemoteFile(PluginMgrBase* manager) : NetFile(manager) { net_id_ = manager->NextNetId(); }

RemoteFile::~RemoteFile() {
  // The handle goes first, because the file was opened without sharing and could not be deleted
  // while open. created_ protects a file at the runtime's chosen path that this object never
  // opened.
  CloseLocal();
  if (created_ && !local_path_.empty()) plat::DeleteFileA(local_path_.c_str());
  NetFileUnlink(this);
}

void RemoteFile::CloseLocal() {
  if (file_) plat::CloseHandle(file_);
  file_ = 0;
}

// StreamOpen sets the mark to 1 for information-only requests; moving it to 3 makes later calls
// answer false.
bool RemoteFile::TakeAbortAtFirstData() {
  if (abort_mark_ != 1) return false;
  abort_mark_ = 3;
  return true;
}

int32_t RemoteFile::Fetch(const char* url) {
  if (!url || !UrlIsAbsolute(url)) return kPlugFailed;
  PluginMgrBase* mgr = manager();
  // The trust mode must be settled before this call. The user sees just the file name of the
  // refused URL.
  if (mgr->GetTrustMode() == kNonTrusting) {
    char name[512] = "";
    UrlGetFileName(url, name, sizeof name);
    mgr->DisplayError(13, 3, 6, name);
    return kPlugSecurity;
  }
  // A path the runtime chose may not replace a program or a module.
  if (!local_path_.empty() && IsCodeLocation(local_path_.c_str())) {
    TracePrint("download to %s refused: it would replace code", local_path_);
    return kPlugSecurity;
  }
  url_ = url;
  if (!OkayToStream()) {
    AddToPreloadList();
    return kPlugPending;
  }
  const int32_t r = StartStream();
  if (r < 0) {
    // Here the object is only unlinked, since the caller of Fetch still holds it and deletes it.
    // StartFromPreload has no such caller and goes through Failure instead.
    NetFileUnlink(this);
    return r;
  }
  return finished_ ? kPlugOk : kPlugPending;
}

int RemoteFile::OkayToStream() {
  // With a limit of 4, a request starts while 3 streams are open and waits when 4 are.
  if (manager()->Streams().count() < manager()->MaxStreams()) return 1;
  TracePrint("RemoteFile: %d streams open, %s waits", manager()->Streams().count(), url_);
  return 0;
}

int32_t RemoteFile::StartStream() {
  PluginMgrBase* mgr = manager();
  // StreamOpen refuses an object that is marked started or finished, so both marks are cleared
  // before the URL is opened.
  started_ = finished_ = false;
  last_activity_ = mgr->Now();
  // Entered before OpenURL, so the object already counts as an open stream while the request is
  // being made.
  mgr->Streams().AddTail(this);
  const int32_t r = mgr->OpenURL(url_.c_str());
  if (r < 0) mgr->Default().AddHead(this);
  return r;
}

void RemoteFile::AddToPreloadList() {
  // Foreground requests gather at the tail and background ones at the head, so foreground goes
  // first only while the list is served from the tail.
  if (background_) manager()->Preload().AddHead(this);
  else manager()->Preload().AddTail(this);
}

void RemoteFile::StartFromPreload() {
  // Without a free stream the object simply stays in the preload list for a later try.
  if (!OkayToStream()) return;
  const int32_t r = StartStream();
  if (r < 0) Failure(r);
}

// Looks through the five lists for another remote file with this path. Case is ignored because
// Windows treats "A.DAT" and "a.dat" as one file.
bool RemoteFile::PathTaken(const std::string& path) const {
  PluginMgrBase* mgr = manager();
  for (NetFileList* list : {&mgr->Streams(), &mgr->Default(), &mgr->Preload(), &mgr->Downloads(),
                            static_cast<NetFileList*>(&mgr->Errors())})
    for (NetFile* f = list->Last(); f; f = list->Previous(f))
      if (f != this && f->IsRemoteFile() &&
          plat::vinstall::NamesEqualNoCase(static_cast<const RemoteFile*>(f)->local_path_, path))
        return true;
  return false;
}

// The path is worked out once and then kept, so later calls give the same answer. For a URL ending
// in "a.dat" it is the folder plus "a.dat", or a name such as "tmp00000.dat" when another object
// holds that one.
int32_t RemoteFile::GetLocalPath(char* buffer, int32_t size) {
  if (buffer && size > 0) buffer[0] = '\0';
  if (local_path_.empty()) {
    char folder[400];
    if (manager()->GetDownloadPath(folder, sizeof folder) < 0) return kPlugFailed;
    std::string name;
    if (!info_only_) {
      char file_name[512] = "";
      UrlGetFileName(url_.c_str(), file_name, sizeof file_name);
      name = file_name;
      // A name that cannot be used is emptied, which leads to a temporary name below.
      if (CleanFileName(&name) < 0) name.clear();
    }
    std::string path = name.empty() ? "" : std::string(folder) + name;
    // Two URLs of one file name would share a download, and one file's end would delete the other's data.
    if (path.empty() || PathTaken(path)) {
      char temp[600];
      if (make_temp_file_name(folder, &manager()->temp_counter(), temp, sizeof temp) < 0) return kPlugFailed;
      path = temp;
    }
    // Stored before the copy, so a buffer that is too small costs the caller the text but not the
    // choice.
    local_path_ = path;
  }
  return CopyOut(local_path_, buffer, size);
}

int32_t RemoteFile::Failure(int32_t status) {
  PluginMgrBase* mgr = manager();
  mgr->Default().AddHead(this);
  CloseLocal();
  finished_ = true;
  saved_error_ = status;
  if (info_only_) {
    mgr->FileInfoReturn(status, 0, 0, 0);
    delete this;
  } else if (background_) {
    if (created_ && !local_path_.empty()) plat::DeleteFileA(local_path_.c_str());
    // The partial file is gone, so the destructor must not delete that path a second time.
    created_ = false;
    mgr->Errors().Append(this);
  } else {
    mgr->RetrieveReturn(status, "");
    delete this;
  }
  // Answered from the parameter, because the object may already be deleted.
  return status;
}

int32_t RemoteFile::StreamOpen(const char*, const char*, uint32_t total_size, uint32_t mod_date, NPStream* stream) {
  PluginMgrBase* mgr = manager();
  last_activity_ = mgr->Now();
  SetHeader(total_size, mod_date, stream);
  if (info_only_) {
    // The header has answered the question, so the manager is to end the stream when the first
    // data comes.
    abort_mark_ = 1;
    started_ = true;
    mgr->FileInfoReturn(kPlugOk, total_size > 0 ? 1 : 0, total_size, mod_date);
    return kPlugOk;
  }
  if (started_ || finished_) return Failure(kPlugFailed);
  char path[600];
  if (GetLocalPath(path, sizeof path) < 0) return Failure(kPlugFailed);
  // No sharing keeps others out until CloseLocal, and CREATE_ALWAYS empties a file left there
  // earlier.
  file_ = plat::CreateFileA(path, plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS, plat::FILE_ATTRIBUTE_NORMAL, 0);
  if (file_ == plat::INVALID_HANDLE_VALUE || file_ == 0) {
    // CloseLocal takes any value but 0 for an open handle, so the invalid one may not stay here.
    file_ = 0;
    return Failure(kPlugFailed);
  }
  created_ = true;
  started_ = true;
  received_ = 0;
  return kPlugOk;
}

int32_t RemoteFile::StreamWrite(int32_t offset, int32_t length, const void* buffer) {
  if (info_only_) return kPlugOk;
  last_activity_ = manager()->Now();
  if (AppendStreamBytes(file_, &received_, offset, length, buffer) < 0) return Failure(kPlugFailed);
  return kPlugOk;
}

int32_t RemoteFile::StreamClose(int32_t reason) {
  PluginMgrBase* mgr = manager();
  if (info_only_) {
    // StreamOpen has already sent the answer, so the object just leaves without a second one.
    finished_ = true;
    mgr->Default().AddHead(this);
    delete this;
    return kPlugOk;
  }
  // Must be read before CloseLocal, which sets the handle to 0.
  const bool had_file = file_ != 0;
  CloseLocal();
  finished_ = true;
  const bool network_error = reason == 2;
  // A foreground request cut short by the network holds part of the file: it is answered as the failure it
  // is, not as a local copy.
  if (!started_ || !had_file || local_path_.empty() || (network_error && !background_))
    return Failure(kPlugFailed);
  // The object lives on in this list because its destructor would delete the downloaded file.
  mgr->Downloads().AddHead(this);
  saved_error_ = network_error ? kPlugFailed : kPlugOk;
  if (!background_) mgr->RetrieveReturn(kPlugOk, local_path_.c_str());
  return kPlugOk;
}

int32_t RemoteFile::StreamTimer() {
  // With the default of 30, 29 seconds of silence pass and 30 count as a timeout.
  if (finished_ || manager()->Now() - last_activity_ < timeout_) return kPlugOk;
  TracePrint("remote file %s timed out", url_);
  Failure(kPlugTimeout);
  return kPlugTimeout;
}

int32_t RemotePercentDone(PluginMgrBase* manager, int32_t net_id) {
  RemoteFile* f = FindRemote({&manager->Streams(), &manager->Preload()}, net_id, false);
  // An id that is not found counts as done, since finished files leave these two lists.
  if (!f || f->finished()) return 100;
  const StreamHeader& h = f->header();
  // 500 of 2000 bytes give 25. An unknown size, or more bytes than announced, gives 0 instead of a
  // wrong percentage.
  if (h.known && h.total_size > 0 && static_cast<int64_t>(h.total_size) >= f->received())
    return static_cast<int32_t>(f->received() * 100 / h.total_size);
  return 0;
}

int32_t RemoteSavedError(PluginMgrBase* manager, int32_t net_id) {
  RemoteFile* f = FindRemote({&manager->Streams(), &manager->Default(), &manager->Downloads(), &manager->Preload(),
                              static_cast<NetFileList*>(&manager->Errors())},
                             net_id, true);
  return f ? f->saved_error() : kPlugDownloadError;
}
