/*
 * Runs URL transfers through a network service object and keeps downloaded data by URL.
 * FetchUrlAndWait hands the service a memory stream for the bytes and a callback for the news,
 * then polls the status behind that callback in a loop that also runs tasks and updates the
 * screen. The service pointer and the list are shared by the whole file. The list holds the
 * entries in URL order while their bytes live in records of a record file, so NetFetchInit must
 * have made both before an entry can be added or found.
 */
#include "modules/netfetch.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/fileio_w.h"
#include "base/messag_w.h"
#include "base/str.h"
#include "base/task.h"
#include "base/utils_w.h"
#include "display/services.h"
#include "engine/services.h"
#include "modules/hostclass.h"
#include "modules/hoststream.h"
#include "modules/services.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/message.h"
#include "plugin/urlutil.h"
#include "shell/services.h"

namespace {

constexpr int32_t kWaitCursor = 5;
constexpr uint32_t kDefaultStallMs = 30000;
constexpr int32_t kNetLocationRoom = 2048;
constexpr uint32_t kFirstBlock = 512;
constexpr uint16_t kFetchTaskMask = 4;
constexpr uint32_t kStoreOpenFlags = 19;

// ---- The download status object.

struct StatusState {
  uint32_t status;
  uint32_t done;
  // Zero switches stall detection off.
  uint32_t timeout_ms;
  uint32_t last_progress;
  uint32_t bytes;
  uint32_t total;
};
// The state lives in a raw byte area inside the callback object, so a StatusState that outgrew it
// would overwrite what follows.
static_assert(sizeof(StatusState) <= sizeof(QelNetCallbackObject::state));

// Both interfaces of the object lead back to the same outer object, so what the service reports
// through one is what the fetch loop reads through the other.
StatusState& St(const void* iface) {
  return *reinterpret_cast<StatusState*>(HostOuter<QelNetCallbackObject>(iface)->state);
}
uint32_t Now() { return plat::GetTickCount(); }
// The unsigned difference stays right when the tick count wraps: last progress at 0xFFFFFFF0 and
// now at 0x10 gives 32 ms.
bool Stalled(const StatusState& s) { return s.timeout_ms >= 1 && Now() - s.last_progress >= s.timeout_ms; }

QelResult OnStatus(const void* self, uint32_t status, uint32_t) {
  StatusState& s = St(self);
  s.status = status;
  s.last_progress = Now();
  return 0;
}
QelResult OnDone(const void* self, uint32_t status, uint32_t) {
  StatusState& s = St(self);
  s.status = status;
  // Kept apart from the status because a transfer that ends well leaves the status at 0, which
  // alone cannot be told from one still running.
  s.done = 1;
  s.last_progress = Now();
  return 0;
}
QelResult OnProgress(const void* self, uint32_t status, uint32_t, uint32_t, uint32_t total, uint32_t,
                     uint32_t bytes) {
  StatusState& s = St(self);
  s.status = status;
  // The callback's byte count is taken as an increment and summed, while the total replaces the
  // earlier one.
  s.bytes += bytes;
  s.total = total;
  // Bytes arriving after the stall time has run out do not revive a transfer already given up.
  if (bytes > 0 && !Stalled(s)) s.last_progress = Now();
  return 0;
}
QelResult SetStatus(const void* self, uint32_t status) {
  St(self).status = status;
  return 0;
}
QelResult SetTimeout(const void* self, uint32_t ms) {
  StatusState& s = St(self);
  s.timeout_ms = ms;
  // Restarts the stall clock, so time spent before the timeout was set does not count against it.
  s.last_progress = Now();
  return 0;
}
// Each output may be null. Stalling is worked out at the moment of the call and not stored, so it
// shows up only when somebody polls.
QelResult GetStatus(const void* self, uint32_t* status, uint32_t* bytes, uint32_t* total, int32_t* stalled,
                    int32_t* done) {
  const StatusState& s = St(self);
  if (status) *status = s.status;
  if (bytes) *bytes = s.bytes;
  if (total) *total = s.total;
  if (stalled) *stalled = Stalled(s) ? 1 : 0;
  if (done) *done = s.done ? 1 : 0;
  return 0;
}

// ---- The download list.

struct DownloadList {
  std::vector<DownloadEntry*> entries;  // sorted by URL without case
};
DownloadList* g_list = nullptr;
void* g_service = nullptr;  // the network service while a fetch runs

bool UrlLess(const DownloadEntry* e, const char* url) { return StrCompareNoCase(e->url.c_str(), url) < 0; }
// Needs g_list to exist, which the callers check first. The search gives the first entry not below
// the URL, so its URL must still be compared; with duplicates the one added first is found.
std::vector<DownloadEntry*>::iterator Lookup(const char* url) {
  auto& v = g_list->entries;
  auto it = std::lower_bound(v.begin(), v.end(), url, UrlLess);
  return it != v.end() && StrCompareNoCase((*it)->url.c_str(), url) == 0 ? it : v.end();
}

// Frees the entries and any data not yet handed to a record; the records themselves are not
// touched.
void FreeList() {
  if (!g_list) return;
  for (DownloadEntry* e : g_list->entries) DeleteDownloadEntry(e);
  delete g_list;
  g_list = nullptr;
}

void ReleaseInto(void*& object) {
  if (object) QelRelease(object);
  object = nullptr;
}

// The caller owns the returned reference. An object delivered along with an error code is released
// here, so a failed call leaves nothing behind.
void* Create(const QelGuid& cls, const QelGuid& iid) {
  auto create = Modules().QelCreateInstance;
  if (!create) return nullptr;
  QelInterfaceObject* o = nullptr;
  if (create(Modules().QelLibrary ? Modules().QelLibrary() : nullptr, &cls, &iid, &o) != 0) {
    if (o) QelRelease(o);
    return nullptr;
  }
  return o;
}

// An Escape key-down taken out of the queue, every key-down found going with it.
bool EscapeTaken() {
  bool escape = false;
  plat::MSG m;
  while (plat::PeekMessageA(&m, 0, plat::WM_KEYDOWN, plat::WM_KEYDOWN, plat::PM_REMOVE))
    if (m.wParam == plat::VK_ESCAPE) escape = true;
  return escape;
}

bool ForeignWhileNotTrusting(const char* url) {
  // The server comparison applies in trust mode 1 only; in other modes each URL passes.
  if (FileLayerTrustMode() != 1) return false;
  char location[kNetLocationRoom + 1] = {};
  if (Engine().GetNetLocationText) Engine().GetNetLocationText(location, kNetLocationRoom);
  return !UrlSameServer(url, location);
}

// The objects of one fetch, released together.
struct Fetch {
  void* idle = nullptr;
  void* control = nullptr;  // the memory stream's QelMemoryStreamControl
  void* stream = nullptr;   // its QelStream, given to the service
  void* callback = nullptr;  // the status object's QelNetCallback, given to the service
  void* status = nullptr;    // its QelNetCallbackEx
  // Runs on each way out of the fetch, so early returns need no clean-up of their own. The service
  // goes last, after the objects obtained from it or given to it.
  ~Fetch() {
    for (void** o : {&status, &callback, &stream, &control, &idle}) ReleaseInto(*o);
    ReleaseInto(g_service);
  }
};

}  // namespace

// The position in the table is the slot number: three common entries first, then OnStatus at
// kNcbOnStatus (3) up to SetStatus at 6. The order must follow the enum in the header.
const QelProc kNetCallbackOps[] = {
    reinterpret_cast<QelProc>(QelForwardQueryInterface), reinterpret_cast<QelProc>(QelForwardAddRef),
    reinterpret_cast<QelProc>(QelHostInterfaceRelease),  reinterpret_cast<QelProc>(OnStatus),
    reinterpret_cast<QelProc>(OnDone),                   reinterpret_cast<QelProc>(OnProgress),
    reinterpret_cast<QelProc>(SetStatus),
};
const QelProc kNetCallbackExOps[] = {
    reinterpret_cast<QelProc>(QelForwardQueryInterface), reinterpret_cast<QelProc>(QelForwardAddRef),
    reinterpret_cast<QelProc>(QelHostInterfaceRelease),  reinterpret_cast<QelProc>(SetTimeout),
    reinterpret_cast<QelProc>(GetStatus),
};

QelResult NetCallbackInit(QelInstance* self) {
  auto* o = reinterpret_cast<QelNetCallbackObject*>(self);
  std::memset(o->state, 0, sizeof o->state);
  auto* s = reinterpret_cast<StatusState*>(o->state);
  s->timeout_ms = kNetCallbackStallMs;
  // Without a start time here, the zeroed field would make the object look stalled as soon as the
  // tick count passed the timeout.
  s->last_progress = Now();
  return 0;
}

void UrlFileName(const char* url, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return;
  buffer[0] = '\0';
  if (!url) return;
  const char* start = url;
  // Keeps moving the start past each separator, so "dir/pic.bmp" gives "pic.bmp", and with a size
  // of 5 it is cut to "pic." plus the terminator. A URL ending in a separator gives an empty name.
  for (const char* p = url; *p; ++p)
    if (*p == '/' || *p == '\\') start = p + 1;
  const size_t n = std::min<size_t>(std::strlen(start), static_cast<size_t>(size - 1));
  std::memcpy(buffer, start, n);
  buffer[n] = '\0';
}

int32_t FetchUrlAndWait(const char* url, int32_t timeoutMs, MemHandle* data, char* name, int32_t nameSize,
                        int32_t* length, int32_t* cancelled) {
  const uint32_t start = Now();
  DisplayServices& display = Display();
  const int32_t oldCursor =
      display.CursorIdFromIndex && display.GetCurrentCursorRef ? display.CursorIdFromIndex(display.GetCurrentCursorRef()) : 0;
  if (display.SetCursorById) display.SetCursorById(kWaitCursor);
  // Puts the earlier cursor back on each return, the refusals below included.
  struct RestoreCursor {
    int32_t id;
    ~RestoreCursor() {
      if (Display().SetCursorById) Display().SetCursorById(id);
    }
  } restore{oldCursor};
  // The outputs are cleared before the arguments are checked, so a refused call also leaves them
  // defined.
  if (data) *data = 0;
  if (name && nameSize > 0) name[0] = '\0';
  if (length) *length = 0;
  if (cancelled) *cancelled = 0;
  if (!url || !length || !cancelled) return kFetchRefused;
  if (!*url) return kFetchFailed;
  if (ForeignWhileNotTrusting(url)) {
    ShowAlert(kAlertForeignUrl, url);
    return kFetchRefused;
  }

  Fetch f;
  if (!g_service) g_service = Create(kClassNetService, kIidNetService);
  if (!g_service || QelQuery(g_service, &kIidNetServiceIdle, &f.idle) != 0 || !f.idle) return kFetchFailed;
  f.control = Create(qelid::kMemoryStreamObject, qelid::kMemoryStreamControl);
  if (!f.control || QelQuery(f.control, &qelid::kStreamCompat, &f.stream) != 0 || !f.stream) return kFetchFailed;
  const MemHandle first = MemAlloc(kFirstBlock, kMemMovableZero);
  if (!first) return kFetchFailed;
  if (QelCall<QelResult>(f.control, kMemoryInitBlock, 0u, 1u, first, kFirstBlock, kMemoryStreamGrowth) != 0) {
    // The stream has not taken the block when its set-up fails, so it is freed here; after success
    // it is left to the stream until it is detached.
    MemFree(first);
    return kFetchFailed;
  }
  f.status = Create(qelid::kNetCallbackObject, qelid::kNetCallbackEx);
  if (!f.status || QelQuery(f.status, &qelid::kNetCallback, &f.callback) != 0 || !f.callback) return kFetchFailed;
  if (QelCall<QelResult>(g_service, kNetServiceFetch, url, f.stream, f.callback) != 0) return kFetchFailed;

  ShellServices& shell = Shell();
  if (shell.WaitCursorBegin) shell.WaitCursorBegin();
  // A timeout of 0 means a 30 s stall limit. Any other value turns the stall limit off: above 0
  // the overall limit in the loop applies, and a negative value sets no time limit at all.
  QelCall<QelResult>(f.status, kNcbxSetTimeout, timeoutMs == 0 ? kDefaultStallMs : 0u);
  bool failed = false;
  QelResult last = 0;
  uint32_t status = 0, bytes = 0, total = 0, shownBytes = 0;
  int32_t done = 0;
  while (last == 0 && !done && !*cancelled && status == 0) {
    // The stall flag is written straight into *cancelled on each pass. The breaks for Escape and
    // the overall limit leave the loop at once, so their 1 is not overwritten by the next poll.
    last = QelCall<QelResult>(f.status, kNcbxGetStatus, &status, &bytes, &total, cancelled, &done);
    if (bytes > shownBytes) {
      shownBytes = bytes;
      // Called only when the byte count has grown, so a transfer that stands still does not move
      // the wait cursor.
      if (shell.WaitCursorIdle) shell.WaitCursorIdle();
    }
    QelCall<QelResult>(f.idle, kNetServiceIdle);
    if (done) break;
    if (!data && (bytes > 0 || total > 0)) break;
    const bool stalled = *cancelled != 0;
    if (!stalled && (CheckCtrlBreak() || EscapeTaken())) {
      *cancelled = 1;
      break;
    }
    if (timeoutMs > 0 && Now() - start > static_cast<uint32_t>(timeoutMs)) {
      *cancelled = 1;
      break;
    }
    // A stall counts as a failure with *cancelled still set.
    if (stalled && timeoutMs == 0) {
      failed = true;
      break;
    }
    RunTasks(kFetchTaskMask);
    if (display.UpdateScreen) display.UpdateScreen();
  }
  // The service is stopped however the loop ended, and before the block is taken from the stream.
  QelCall<QelResult>(g_service, kNetServiceStop, 0u);
  if (shell.WaitCursorEnd) shell.WaitCursorEnd();

  // A cancelled download ends here too, since it is not done, and so does a transfer that brought
  // no bytes. Without a data output, being done is not required.
  if (failed || last != 0 || status != 0 || bytes == 0 || !(done || !data)) return kFetchFailed;
  if (data) {
    MemHandle block = 0;
    uint32_t size = 0;
    // Detaching passes the block from the stream to the caller, so releasing the stream at the end
    // of this function does not take the bytes with it.
    QelCall<QelResult>(f.control, kMemoryDetachBlock, &block, &size);
    if (!block || !size) {
      if (block) MemFree(block);
      return kFetchFailed;
    }
    *data = block;
  }
  *length = static_cast<int32_t>(bytes);
  if (name && nameSize > 0) UrlFileName(url, name, nameSize);
  return kFetchOk;
}

// ---- The download list.

DownloadEntry* NewDownloadEntry(const char* url, const char* name, MemHandle data) {
  auto* e = new (std::nothrow) DownloadEntry;
  if (!e) return nullptr;
  e->url = url ? url : "";
  e->name = name ? name : "";
  e->data = data;
  e->tick = Now();
  return e;
}

void DeleteDownloadEntry(DownloadEntry* entry) {
  if (!entry) return;
  if (entry->data) MemFree(entry->data);
  delete entry;
}

int32_t DownloadListAdd(DownloadEntry* entry) {
  if (!g_list || !entry) return kDownloadNotFound;
  RecordRef ref;
  if (const int r = RecordRefNew(&ref, kSlotNetworkStore, kDownloadRecordType)) return r;
  const uint32_t size = entry->data ? static_cast<uint32_t>(std::max<int32_t>(MemSize(entry->data), 0)) : 0;
  // An error return leaves entry->data in place and the entry out of the list, so the caller can
  // still delete both.
  if (const int r = WriteRecordRef(&ref, entry->data, size)) return r;
  ReleaseRecordRef(&ref, 0);
  entry->data = 0;  // the record's now
  entry->record = ref;
  auto& v = g_list->entries;
  // Inserting after equal URLs keeps the list sorted, which Lookup's binary search relies on.
  v.insert(std::upper_bound(v.begin(), v.end(), entry,
                            [](const DownloadEntry* a, const DownloadEntry* b) {
                              return StrCompareNoCase(a->url.c_str(), b->url.c_str()) < 0;
                            }),
           entry);
  return 0;
}

int32_t DownloadListFind(const char* url, DownloadEntry** out) {
  if (out) *out = nullptr;
  if (!g_list || !url) return kDownloadNotFound;
  auto it = Lookup(url);
  if (it == g_list->entries.end()) return kDownloadNotFound;
  DownloadEntry* e = *it;
  RecordRef ref = e->record;
  // Loading is the proof that the record still exists; the reference is given back at once and the
  // caller gets the entry, which the list still owns. A record of size 0 counts as gone.
  if (RecordRefSize(&ref, 0) > 0 && LoadRecord(&ref)) {
    ReleaseRecordRef(&ref, 0);
    if (out) *out = e;
    return 0;
  }
  g_list->entries.erase(it);
  DeleteDownloadEntry(e);
  return kDownloadNotFound;
}

int32_t DownloadListRemove(const char* url) {
  if (!g_list || !url) return 0;
  auto it = Lookup(url);
  if (it == g_list->entries.end()) return 0;
  DownloadEntry* e = *it;
  // The record goes first: if it cannot be discarded, the entry stays listed and still refers to
  // it.
  if (!DiscardRecordRef(&e->record)) return kDownloadNotFound;
  g_list->entries.erase(it);
  DeleteDownloadEntry(e);
  return 0;
}

int32_t NetFetchInit() {
  FreeList();
  g_list = new (std::nothrow) DownloadList;
  if (!g_list) return 0;
  if (OpenRecordFile(nullptr, kSlotNetworkStore, kStoreOpenFlags, RecordFileHeaderHook, "    ", 1) != 0) {
    // Without its store the list is dropped again, so a list that exists means the record file was
    // opened.
    FreeList();
    return 0;
  }
  return 1;
}

void NetFetchShutdown() {
  FreeList();
  CloseRecordFile(kSlotNetworkStore);
  ReleaseInto(g_service);
}

void InstallNetFetch() {
  Modules().NetFetchInit = [] { NetFetchInit(); };
  Modules().NetFetchShutdown = [] { NetFetchShutdown(); };
  // The start-up step that asks for the list runs before the module system's entries are in (and before the
  // record tables are made, which would close the store again): the list is made when the fetch joins.
  if (!g_list) NetFetchInit();
}
