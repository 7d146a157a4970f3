/*
 * Answers the runtime's calls on the plug-in through a block of shared memory, with window
 * messages as the signals. Opened checks and maps the block, after which Call passes the operation
 * word to Dispatch and stores the result in the status word. Work that ends later comes back
 * through a Return method, and all of these go through Complete, which drops an answer whose
 * operation is no longer in the block. The mapped block is the shared state: once
 * SharedMemoryClose has unmapped it, calls are refused and late completions are dropped.
 */
#include "plugin/chanserver.h"

#include <cstdio>
#include <limits>
#include <new>

#include "base/inet_w.h"
#include "base/netprof.h"
#include "platform/fs.h"
#include "platform/ipc.h"
#include "platform/message.h"
#include "platform/process.h"
#include "platform/window.h"
#include "plugin/npglue.h"
#include "plugin/pluginmgr_w.h"
#include "plugin/plugutil_w.h"
#include "plugin/ptrace.h"
#include "plugin/remotefile.h"
#include "plugin/segfile.h"
#include "plugin/textfile.h"

using chanblock::BlockView;

namespace {

// Upper limit for the wait in SayClosed, so a runtime that hangs cannot hold up the closing of the
// plug-in window for longer than about five seconds.
constexpr plat::UINT kGoodbyeTimeoutMs = 5000;

// ReadText flag bits above the time-out.
constexpr uint32_t kTextPost = 0x10000;
constexpr uint32_t kTextDefaultHeader = 0x20000;
constexpr uint32_t kTextBodyIsFile = 0x40000;

// A remote file (Retrieve, DownloadBackground, FileInfo) of the given id in one of the lists.
NetFile* FindRemote(std::initializer_list<NetFileList*> lists, int32_t id, bool background_only) {
  // Ids arrive from the runtime as raw 32-bit words, so a zero, or a word that turns negative in
  // the cast, ends here without a search.
  if (id <= 0) return nullptr;
  // The lists are searched in the order given, each from its last entry backwards, and the first
  // match wins.
  for (NetFileList* list : lists)
    for (NetFile* f = list->Last(); f; f = list->Previous(f))
      if (f->IsRemoteFile() && f->GetNetId() == id && (!background_only || f->IsBackground())) return f;
  return nullptr;
}

}  // namespace

// RegisterWindowMessage gives the same number to every process that registers the same string,
// which is how both sides agree on these two messages without fixed values.
ChannelServer::ChannelServer(PluginMgr* manager) : mgr_(manager) {
  msg_return_ = plat::RegisterWindowMessageA(kItcMsgReturn);
  msg_closed_ = plat::RegisterWindowMessageA(kItcMsgClosed);
}

// Tells the runtime nothing; SayClosed does that and has to run earlier. While a block is mapped
// this still walks the manager's map files, so the manager must outlive the server.
ChannelServer::~ChannelServer() { SharedMemoryClose(); }

// May be called repeatedly, as it returns at once when nothing is mapped. It leaves the launch
// state and channel_window_ alone, so Closed and SayClosed set those themselves.
void ChannelServer::SharedMemoryClose() {
  if (!block_.mapped()) return;
  // A pending read keeps its destination in the block: no map file may write there once it is unmapped.
  NetFileList& maps = mgr_->MapFiles();
  for (NetFile* f = maps.Last(); f; f = maps.Previous(f))
    if (f->IsMapFile() && static_cast<MapFile*>(f)->pending() != kPendNone) static_cast<MapFile*>(f)->CancelPending();
  // Must precede the unmapping, because the write goes through the view. A runtime that still has
  // the block mapped can read the 0.
  block_.SetWord(kItcPluginWindow, 0);
  plat::UnmapViewOfFile(block_.block());
  if (mapping_) plat::CloseHandle(mapping_);
  mapping_ = 0;
  // An empty view makes mapped() false, the test by which the message handlers and Complete know
  // that there is no channel.
  block_ = BlockView();
  if (mgr_->window()) plat::ipc::ForgetPeerEnd(mgr_->window());
}

plat::LRESULT ChannelServer::Opened(plat::HWND channel) {
  if (!channel || !plat::IsWindow(channel)) return -1;
  // One channel per plug-in window: a second announcement would take the block from under the first.
  if (block_.mapped()) return -1;
  // Only the runtime this manager started may open its channel, and only with a block that runtime made:
  // a block of this process or of any other peer under the same name is not the runtime's.
  const int runtime = mgr_->runtime_pid();
  char name[16];
  // The block's name is derived from the window handle: window 0x1A2B gives itc00001a2b. The three
  // letters, eight digits and the terminator take 12 of the 16 bytes.
  std::snprintf(name, sizeof name, "itc%08x", static_cast<unsigned>(channel));
  // The test for a positive process id comes first, since the owner lookup can give a negative
  // number: without it, a runtime that was never started could compare equal to a failed lookup.
  if (runtime <= 0 || plat::ipc::WindowOwnerPid(channel) != runtime || plat::ipc::MappingOwnerPid(name) != runtime) {
    TracePrint("itcMsgOpened refused: window %lu is not the runtime's", channel);
    return -1;
  }
  plat::HANDLE mapping = plat::OpenFileMappingA(plat::FILE_MAP_WRITE, plat::FALSE_, name);
  if (!mapping) return -1;
  auto* view = static_cast<uint8_t*>(plat::MapViewOfFile(mapping, plat::FILE_MAP_WRITE, 0, 0, kItcBlockSize));
  // mapping_ is not set yet and SharedMemoryClose does nothing without a view, so the handle has
  // to be closed by hand here.
  if (!view) {
    plat::CloseHandle(mapping);
    return -1;
  }
  mapping_ = mapping;
  block_ = BlockView(view);
  // These words describe the plug-in to the runtime and are in place before the reply 0 tells it
  // that the channel is open.
  block_.SetWord(kItcWidth, static_cast<uint32_t>(mgr_->width()));
  block_.SetWord(kItcHeight, static_cast<uint32_t>(mgr_->height()));
  block_.SetWord(kItcEmbedStyle, static_cast<uint32_t>(mgr_->embed_style()));
  block_.SetWord(kItcPaletteStyle, static_cast<uint32_t>(mgr_->palette_style()));
  block_.SetWord(kItcTrustMode, static_cast<uint32_t>(mgr_->GetTrustMode()));
  // The block must name the same window that announced it, because Call, Cancel and Closed later
  // compare their sender with this word. By now the members are set, so SharedMemoryClose can undo
  // the mapping.
  if (block_.Word(kItcChannelWindow) != channel) {
    SharedMemoryClose();
    return -1;
  }
  channel_window_ = channel;
  mgr_->set_state(kLaunchConnected);
  // A runtime that dies says nothing: its end reaches us as an itcMsgClosed without a window.
  if (mgr_->window()) plat::ipc::NotifyOnPeerEnd(channel, mgr_->window(), msg_closed_);
  TracePrint("channel opened with window %lu", channel);
  return 0;
}

plat::LRESULT ChannelServer::Closed(plat::HWND channel) {
  // A message without a window counts as the runtime's end only if a channel was open and its
  // window no longer has an owning process. While the runtime lives, a zero window is not taken
  // for its death.
  const bool peer_gone = channel == 0 && channel_window_ && plat::ipc::WindowOwnerPid(channel_window_) < 0;
  if (!block_.mapped() || (!peer_gone && channel != block_.Word(kItcChannelWindow))) return -2;
  mgr_->set_state(kLaunchClosed);
  SharedMemoryClose();
  channel_window_ = 0;
  if (mgr_->embed_style() == kEmbedOnTopMinimize) mgr_->RestoreMinimized();
  TracePrint("channel closed by the runtime");
  return 0;
}

void ChannelServer::SayClosed() {
  if (!block_.mapped()) return;
  if (channel_window_ && plat::IsWindow(channel_window_)) {
    // The message goes out while the block is still mapped. SMTO_NORMAL lets this thread handle
    // other messages during the wait, so Closed may run inside it; the steps below then find the
    // block unmapped and merely set the same values again. A time-out changes only the trace, and
    // the channel is closed either way.
    uintptr_t answer = 0;
    const bool heard = plat::SendMessageTimeoutA(channel_window_, msg_closed_, mgr_->window(), 0, plat::SMTO_NORMAL,
                                                 kGoodbyeTimeoutMs, &answer);
    TracePrint(heard ? "itcMsgClosed to the runtime, answered" : "itcMsgClosed to the runtime, not answered");
  }
  mgr_->set_state(kLaunchClosed);
  SharedMemoryClose();
  channel_window_ = 0;
}

// The return value is the reply to the message, not the operation's result: 0 means the call was
// dispatched, -1 that there is no connected channel, -2 that the sender is not the channel window.
// The result itself goes into the status word, so a failed operation still gets the reply 0.
plat::LRESULT ChannelServer::Call(plat::HWND channel) {
  if (!block_.mapped()) {
    TracePrint("PluginMgr::OnItcAll -- fItcArgsPtr == NULL!!! Returning stsFailed.");
    return -1;
  }
  if (mgr_->state() != kLaunchConnected) return -1;
  if (channel != block_.Word(kItcChannelWindow)) return -2;
  ++calls_;
  // Clears what the previous call left. A stale pending status would make a completion that
  // arrives inside Dispatch post a return for a call that is being answered directly.
  block_.SetStatus(kPlugOk);
  // This result overwrites any status a completion wrote during the operation, so an operation
  // that completes at once must return the same status it passed on. A pending result stored here
  // is what makes the later Complete post its message.
  const int32_t result = Dispatch(block_.Operation());
  // The operation may have closed the channel (a completion cannot, but be sure).
  if (block_.mapped()) block_.SetStatus(result);
  return 0;
}

plat::LRESULT ChannelServer::Cancel(plat::HWND channel) {
  if (mgr_->state() != kLaunchConnected || !block_.mapped()) return -1;
  if (channel != block_.Word(kItcChannelWindow)) return -2;
  const uint32_t op = block_.Operation();
  if (op >= 2 && op <= 5)
    if (MapFile* map = FindMap(block_.Arg(1))) map->CancelPending();
  // With the operation word cleared, a late completion of this call no longer matches in Complete
  // and is only counted in dropped_. The code was saved in op beforehand because the trace still
  // needs it.
  block_.SetWord(kItcOperation, 0);
  block_.SetStatus(0);
  TracePrint("call %lu cancelled", op);
  return 0;
}

// The results callable runs only after the operation has matched, so a dropped completion writes
// nothing into the block.
template <typename Results>
bool ChannelServer::Complete(uint32_t op, int32_t status, Results results, bool always_post) {
  if (!block_.mapped() || block_.Operation() != op) {
    ++dropped_;
    return false;
  }
  // Read before the new status replaces it, as it decides about the message. A read answered as
  // pending finds 1 here and posts; a read that completes inside its own call finds 0 and posts
  // nothing. Status and results are written before the post, so the runtime finds them when the
  // message arrives.
  const int32_t old = block_.Status();
  block_.SetStatus(status);
  results();
  if (old == kPlugPending || always_post) {
    plat::PostMessageA(channel_window_, msg_return_, 0, static_cast<plat::LPARAM>(op));
    ++returns_posted_;
  }
  return true;
}

// Gives null for an unknown id and for a file that is not a map file, which makes the cast valid.
// Each lookup also names this server as the receiver of the map file's completions, so they arrive
// here whoever created the file.
MapFile* ChannelServer::FindMap(uint32_t net_id) {
  NetFile* f = mgr_->MapFiles().FindById(static_cast<int32_t>(net_id));
  if (!f || !f->IsMapFile()) return nullptr;
  auto* map = static_cast<MapFile*>(f);
  map->SetAnswers(this);
  return map;
}

// ---- completions --------------------------------------------------------------------------------------

void ChannelServer::OpenReturn(int32_t status, int32_t handle) {
  Complete(kItcOpOpen, status, [&] { block_.SetArg(2, static_cast<uint32_t>(handle)); });
}

void ChannelServer::CloseReturn(int32_t status) {
  Complete(kItcOpClose, status, [] {});
}

void ChannelServer::ReadReturn(int32_t status, int32_t count) {
  // A failed read reports 0 bytes, whatever count came with it.
  Complete(kItcOpRead, status, [&] { block_.SetArg(4, static_cast<uint32_t>(status == 0 ? count : 0)); });
  // Held segments are trimmed after every completed read, whether or not the runtime still waits for it.
  TrimSegBuffers(mgr_);
}

void ChannelServer::SeekReturn(int32_t status, int32_t position) {
  Complete(kItcOpSeek, status, [&] { block_.SetArg(4, static_cast<uint32_t>(position)); });
}

void ChannelServer::PreloadReturn(int32_t status) { Complete(kItcOpPreload, status, [] {}); }

void ChannelServer::RetrieveReturn(int32_t status, const char* local_path) {
  Complete(kItcOpRetrieve, status, [&] { block_.PutText(0, local_path ? local_path : ""); });
}

void ChannelServer::SearchContentReturn(int32_t status, const char* local_path) {
  // The size limit in argument 3 is read at completion time, not when the call came in. It belongs
  // to this call because Complete has just matched the operation word.
  Complete(kItcOpSearchContent, status, [&] { block_.PutText(0, local_path ? local_path : "", block_.Arg(3)); });
}

void ChannelServer::SearchLibraryReturn(int32_t status, const char* url) {
  Complete(kItcOpSearchLibrary, status, [&] { block_.PutText(0, url ? url : "", block_.Arg(3)); });
}

void ChannelServer::ReadTextReturn(int32_t status, const char* text) {
  Complete(kItcOpReadText, status, [&] { block_.PutText(0, text ? text : "", block_.Arg(3)); });
}

void ChannelServer::DownloadBackgroundReturn(int32_t status, int32_t net_id) {
  // A fetch under way with id 7 leaves status 0 and 7 in argument 3, and the message is posted
  // although the old status was not pending.
  Complete(
      kItcOpDownloadBackground, status == kPlugPending ? kPlugOk : status,
      [&] { block_.SetArg(3, static_cast<uint32_t>(net_id)); }, true);
}

void ChannelServer::FileInfoReturn(int32_t status, uint32_t flags, uint32_t size, uint32_t date) {
  Complete(kItcOpFileInfo, status, [&] {
    // Argument 2 held the time-out on the way in, so OpFileInfo has to read it before any
    // completion can run.
    block_.SetArg(2, flags);
    block_.SetArg(3, size);
    block_.SetArg(4, date);
  });
}

// ---- the operations -----------------------------------------------------------------------------------

int32_t ChannelServer::Dispatch(uint32_t op) {
  const chanblock::OpInfo* info = chanblock::FindOp(op);
  if (!info) return kPlugBadParameter;
  // Offsets and sizes come from another process: none may reach outside the data area.
  if (block_.CheckArgs(*info) != 0) {
    TracePrint("call %s refused: an argument reaches outside the data area", info->name);
    return kPlugBadParameter;
  }
  const uint32_t a1 = block_.Arg(1), a2 = block_.Arg(2), a3 = block_.Arg(3);
  MapFile* map = nullptr;
  // Close is left out because OpClose does its own lookup and deletes the map file. For the other
  // handle operations map is not null from here on.
  if (info->file_handle && op != kItcOpClose) {
    map = FindMap(a1);
    if (!map) return kPlugBadParameter;
  }
  switch (op) {
    case kItcOpOpen:
      return OpOpen();
    case kItcOpClose:
      return OpClose();
    case kItcOpRead:
      // The map file writes straight into the shared data area. A pending read keeps this pointer
      // after the call returns, which is why SharedMemoryClose cancels such reads before
      // unmapping.
      return map->Read(block_.Data() + a2, static_cast<int32_t>(a3));
    case kItcOpSeek:
      return map->Seek(static_cast<int32_t>(a2), static_cast<int32_t>(a3));
    case kItcOpPreload:
      return map->Preload(static_cast<int32_t>(a2), static_cast<int32_t>(a3));
    case kItcOpReadAvail: {
      const int32_t n = map->ReadAvail(static_cast<int32_t>(a2), static_cast<int32_t>(a3));
      // The count may not be returned as the status: one available byte would read as 1, the
      // pending status. Only errors go out that way, and the count goes into argument 4.
      if (n < 0) return n;
      block_.SetArg(4, static_cast<uint32_t>(n));
      return kPlugOk;
    }
    case kItcOpGotoUrl: {
      const std::string url = block_.Text(a1), target = block_.Text(a2);
      return mgr_->GotoUrl(url.c_str(), target.empty() ? nullptr : target.c_str());
    }
    case kItcOpGetMapUrl: {
      const std::string url = mgr_->GetMapUrl();
      if (url.empty()) return kPlugFailed;
      if (a2 == 0) return kPlugBadParameter;
      // Two places of the given size are held back: size 100 passes at most 98 characters of the
      // URL, and size 1 passes none.
      block_.PutText(a1, url.substr(0, a2 >= 2 ? a2 - 2 : 0), a2);
      return kPlugOk;
    }
    case kItcOpRetrieve:
      return OpRetrieve();
    case kItcOpReadText:
      return OpReadText();
    case kItcOpSearchContent:
      return OpSearch(false);
    case kItcOpSearchLibrary:
      return OpSearch(true);
    case kItcOpGetDebugLevel:
      block_.SetArg(1, static_cast<uint32_t>(mgr_->GetDebugLevel()));
      return kPlugOk;
    case kItcOpSetDebugLevel:
      block_.SetArg(1, static_cast<uint32_t>(mgr_->SetDebugLevel(static_cast<int32_t>(a1))));
      return kPlugOk;
    case kItcOpDownloadBackground:
      return OpDownloadBackground();
    case kItcOpPercentDone:
      // The status is Ok whatever the value, so the runtime has to look at argument 2 for the
      // outcome; the saved error below works alike.
      block_.SetArg(2, static_cast<uint32_t>(RemotePercentDone(mgr_, static_cast<int32_t>(a1))));
      return kPlugOk;
    case kItcOpError:
      block_.SetArg(2, static_cast<uint32_t>(RemoteSavedError(mgr_, static_cast<int32_t>(a1))));
      return kPlugOk;
    case kItcOpDownloadName: {
      // An id that no background file in these lists has is no error: the answer is an empty path
      // with status Ok.
      NetFile* f = FindRemote({&mgr_->Streams(), &mgr_->Default(), &mgr_->Downloads(), &mgr_->Preload(),
                               &mgr_->Errors()},
                              static_cast<int32_t>(a1), true);
      char path[300] = "";
      if (f) static_cast<RemoteFile*>(f)->GetLocalPath(path, sizeof path);
      block_.PutText(0, path);
      return kPlugOk;
    }
    case kItcOpAbort: {
      // Only these two lists are searched, and an id not found there counts as already done.
      NetFile* f = FindRemote({&mgr_->Streams(), &mgr_->Preload()}, static_cast<int32_t>(a1), false);
      return f ? mgr_->AbortDownload(f) : kPlugOk;
    }
    case kItcOpFileInfo:
      return OpFileInfo();
    case kItcOpBrowserInfo:
      return OpBrowserInfo();
    case kItcOpVorlindEnable:
      // Only the one masked bit is taken from the argument; the other feature flags keep their
      // values.
      SetFeatureFlags((FeatureFlags() & ~kFeatureFastStreaming) | (a1 & kFeatureFastStreaming));
      return kPlugOk;
    case kItcOpBandwidth:
      // The word 0xFFFFFFFF reads as -1 and resets the counter, leaving argument 4 as it was.
      // Argument 3 is used for the trace alone.
      if (static_cast<int32_t>(a2) == -1) NetProfResetCounter(a1);
      else block_.SetArg(4, static_cast<uint32_t>(NetProfGetStat(a1, static_cast<int32_t>(a2))));
      TracePrint("bandwidth of stream %lu", a3);
      return kPlugOk;
    default:
      return kPlugBadParameter;
  }
}

int32_t ChannelServer::OpOpen() {
  const std::string url = block_.Text(block_.Arg(1));
  MapFile* map = nullptr;
  NetFile* found = mgr_->MapFiles().FindByUrl(url.c_str(), 0);
  if (found && found->IsMapFile()) {
    map = static_cast<MapFile*>(found);
  } else {
    NetFile* made = GetMapFileFactory()(mgr_, url.c_str());
    if (!made) return kPlugOutOfMemory;
    if (!made->IsMapFile()) {
      delete made;
      return kPlugOutOfMemory;
    }
    map = static_cast<MapFile*>(made);
  }
  map->SetAnswers(this);
  const int32_t r = map->Open(url.c_str());
  // A pending open is not negative and keeps its map file. A failed one deletes it, whether it was
  // found by its URL or made just now.
  if (r < 0) delete map;
  return r;
}

int32_t ChannelServer::OpClose() {
  MapFile* map = FindMap(block_.Arg(1));
  if (!map) return kPlugBadParameter;
  const int32_t r = map->Close();
  // The map file goes even if Close reports a failure, so the runtime's handle is invalid after
  // this call in either case.
  delete map;
  return r;
}

int32_t ChannelServer::OpRetrieve() {
  const std::string url = block_.Text(block_.Arg(1));
  NetFileList& maps = mgr_->MapFiles();
  for (NetFile* f = maps.Last(); f; f = maps.Previous(f)) {
    if (!f->IsMapFile()) continue;
    auto* map = static_cast<MapFile*>(f);
    map->SetAnswers(this);
    const int32_t r = map->Retrieve(url.c_str());
    // The first map file that gives anything but not found settles the call, so an error or a
    // pending answer also ends the search.
    if (r != kPlugNotFound) return r;
  }
  // No map file names it: a remote file fetches it.
  auto* remote = new (std::nothrow) RemoteFile(mgr_);
  if (!remote) return kPlugOutOfMemory;
  const int32_t r = remote->Fetch(url.c_str());
  // Only a failed fetch is deleted here; otherwise the remote file outlives this call. The
  // completion puts an empty text into the block and posts nothing, as the call is still being
  // answered.
  if (r < 0) {
    RetrieveReturn(r, "");
    delete remote;
  }
  return r;
}

int32_t ChannelServer::OpReadText() {
  const uint32_t flags = block_.Arg(4);
  // URL and body are copied out before the two PutText calls below, which may write over the place
  // where they lie.
  const std::string url = block_.Text(block_.Arg(1));
  const bool post = (flags & kTextPost) != 0;
  const std::string body = post ? block_.Text(block_.Arg(2)) : std::string();
  // The answer takes the place of the body.
  block_.PutText(block_.Arg(2), "", 1);
  block_.PutText(0, "", 1);
  const uint32_t seconds = flags & 0xFFFF;
  auto* file = new (std::nothrow) TextFile(mgr_, nullptr);
  if (!file) return kPlugOutOfMemory;
  file->SetPost(post);
  file->SetDefaultHeader((flags & kTextDefaultHeader) != 0);
  // A file named as the body is refused by the manager's POST rules unless the piece is trusted.
  file->SetBodyIsFile((flags & kTextBodyIsFile) != 0);
  // The low 16 bits give the seconds, with two special values: 0 means 30, and 1 means practically
  // no limit. Flags of 0x1003C thus ask for a POST with 60 seconds.
  file->SetTimeout(seconds == 0 ? 30 : seconds == 1 ? std::numeric_limits<int32_t>::max() : seconds);
  const uint32_t max_length = block_.Arg(3);
  const int32_t r = file->ReadText(url.c_str(), body.c_str(), static_cast<int32_t>(max_length));
  if (r < 0) delete file;
  return r;
}

int32_t ChannelServer::OpSearch(bool library) {
  const std::string name = block_.Text(block_.Arg(1));
  const bool preempt = block_.Arg(4) != 0;
  // Stays the answer when there is no map file to ask.
  int32_t r = kPlugNotFound;
  NetFileList& maps = mgr_->MapFiles();
  for (NetFile* f = maps.Last(); f; f = maps.Previous(f)) {
    if (!f->IsMapFile()) continue;
    auto* map = static_cast<MapFile*>(f);
    map->SetAnswers(this);
    r = library ? map->SearchLibrary(name.c_str(), preempt) : map->SearchContent(name.c_str(), preempt);
    if (r != kPlugNotFound) break;
  }
  if (r < 0) {
    if (library) SearchLibraryReturn(r, "");
    else SearchContentReturn(r, "");
  }
  return r;
}

int32_t ChannelServer::OpDownloadBackground() {
  const std::string url = block_.Text(block_.Arg(1)), name = block_.Text(block_.Arg(2));
  auto* remote = new (std::nothrow) RemoteFile(mgr_);
  if (!remote) return kPlugOutOfMemory;
  if (!name.empty()) remote->SetLocalName(name.c_str());
  // This mark is what lets the download name operation find the file later, since it asks for
  // background files only.
  remote->SetBackground(true);
  const int32_t r = remote->Fetch(url.c_str());
  // The runtime hears of every background download by itcMsgReturn, also of one that failed at once.
  DownloadBackgroundReturn(r, remote->GetNetId());
  if (r < 0) delete remote;
  // A download under way is answered at once, as its return says: the runtime takes a status still pending
  // as a call not answered yet, and would wait for a return that has already come.
  return r == kPlugPending ? kPlugOk : r;
}

int32_t ChannelServer::OpFileInfo() {
  const std::string url = block_.Text(block_.Arg(1));
  NetFile* f = mgr_->Streams().FindByUrl(url.c_str(), 2);
  if (f && f->IsRemoteFile()) {
    const StreamHeader& h = f->header();
    // A stream already known for this URL answers without a new request. The flag is 1 only if its
    // header is marked known; size and date are passed on either way.
    FileInfoReturn(kPlugOk, h.known ? 1 : 0, h.total_size, h.mod_date);
    return kPlugOk;
  }
  auto* remote = new (std::nothrow) RemoteFile(mgr_);
  if (!remote) return kPlugOutOfMemory;
  remote->SetInfoOnly(true);
  remote->SetTimeout(static_cast<int32_t>(block_.Arg(2)));
  const int32_t r = remote->Fetch(url.c_str());
  if (r < 0) {
    FileInfoReturn(r, 0, 0, 0);
    delete remote;
  }
  return r;
}

int32_t ChannelServer::OpBrowserInfo() {
  switch (block_.Arg(1)) {
    case 0: {
      char agent[300];
      const int32_t r = GetUserAgent(mgr_->instance(), agent, sizeof agent);
      block_.PutText(0, r == kPlugOk ? agent : "");
      return r;
    }
    case 1: {
      plat::DWORD ms = 0, ls = 0;
      if (!plat::GetProgramFileVersion(&ms, &ls)) {
        block_.PutText(0, "");
        return kPlugFailed;
      }
      char text[64];
      // Each word holds two 16-bit parts, high part first: 0x00040007 and 0x0000000C give
      // 4.7.0.12.
      std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>(ms >> 16), static_cast<unsigned>(ms & 0xFFFF),
                    static_cast<unsigned>(ls >> 16), static_cast<unsigned>(ls & 0xFFFF));
      block_.PutText(0, text);
      return kPlugOk;
    }
    default:
      block_.PutText(0, "");
      return kPlugBadParameter;
  }
}
