/*
 * Fetches one byte range of a piece into a discardable memory block, serves reads from it and
 * unloads ranges when too much is held. ReadBuffer calls LoadBuffer, which opens the URL;
 * StreamOpen, StreamWrite and StreamClose then fill the block and call the map's ContinueRead so
 * that a waiting read can go on. The manager's list that holds a segment is its state: Default
 * without data, Preload queued, Streams fetching, SegBuffers held. received_ must match the bytes
 * in block_, because coverage is judged from it alone.
 */
#include "plugin/segfile.h"

#include <algorithm>
#include <cstring>

#include "platform/mem.h"
#include "plugin/mapfile.h"
#include "plugin/markov.h"
#include "plugin/pluginmgr.h"
#include "plugin/plugutil_w.h"
#include "plugin/ptrace.h"

SegFile::SegFile(PluginMgrBase* manager, MapFile* map) : NetFile(manager), map_(map) {
  if (map_) map_->Segments().AddHead(this);
}

SegFile::~SegFile() {
  FreeBlock();
  NetFileUnlink(this);
}

int32_t SegFile::SetRange(const char* url, int32_t offset, int32_t length) {
  if (!url) return kPlugBadParameter;
  url_ = url;
  offset_ = offset;
  length_ = length;
  return kPlugOk;
}

void SegFile::FreeBlock() {
  if (block_) MemUtlFree(block_);
  block_ = 0;
}

// Coverage depends on received_, not length_, so a segment still streaming can satisfy a read.
// With offset_ 1000, length_ 500 and received_ 200, a request for 250 bytes at 900 ends at 1150,
// below 1200, and is covered; one ending at 1300 is not.
int SegFile::Overlaps(int32_t offset, int32_t count, bool* covered) const {
  const int64_t req_end = static_cast<int64_t>(offset) + count;
  if (end() <= offset) return 1;
  if (req_end <= offset_) return -1;
  if (covered) *covered = static_cast<int64_t>(offset_) + received_ >= std::min<int64_t>(req_end, end());
  return 0;
}

int32_t SegFile::BytesAvailable(int32_t offset, int32_t count) const {
  const int64_t req_end = static_cast<int64_t>(offset) + count, have_end = static_cast<int64_t>(offset_) + received_;
  if (offset >= have_end) return 0;
  if (req_end <= offset_) return -1;
  return static_cast<int32_t>(std::max<int64_t>(0, std::min(req_end, have_end) - std::max(offset, offset_)));
}

int32_t SegFile::LoadBuffer() {
  PluginMgrBase* mgr = manager();
  if (map_ && map_->graph()) map_->graph()->NetFileRequested(this);
  // Tested before the discard check, so a running fetch keeps its received_ count; StreamWrite
  // deals with a block discarded midway.
  if (mgr->Streams().Contains(this)) return kPlugPending;
  if (block_ && MemUtlIsDiscarded(block_)) {
    // The system took the memory back: the segment is fetched again.
    FreeBlock();
    received_ = 0;
  } else if (mgr->SegBuffers().Contains(this)) {
    mgr->SegBuffers().AddHead(this);
    TracePrint("SegFile::LoadBuffer.  requested .qas file already in Zelvatine CACHE -- not redownloaded.");
    return kPlugOk;
  }
  // Being in Streams makes a repeated call return kPlugPending instead of opening the URL twice.
  mgr->Streams().AddTail(this);
  last_activity_ = mgr->Now();
  if (mgr->OpenURL(url_.c_str()) < 0) {
    mgr->Default().AddHead(this);
    return kPlugFailed;
  }
  return kPlugPending;
}

void SegFile::QueuePreload() {
  PluginMgrBase* mgr = manager();
  if (mgr->SegBuffers().Contains(this) || mgr->Streams().Contains(this) || mgr->Preload().Contains(this)) return;
  mgr->Preload().AddHead(this);
}

void SegFile::UnloadBuffer() {
  FreeBlock();
  unread_ahead_ = false;
  received_ = 0;
  streaming_ = false;
  manager()->Default().AddHead(this);
}

int32_t SegFile::ReadBuffer(int32_t position, int32_t count, int32_t* total, uint8_t* destination) {
  if (Overlaps(position, count, nullptr) != 0) return kPlugOk;
  int32_t r = LoadBuffer();
  // Pending is not a failure here: the bytes received so far may already cover the request.
  if (r < 0) return kPlugFailed;
  bool covered = false;
  Overlaps(position, count, &covered);
  if (!covered) return kPlugPending;
  const int64_t from = std::max(position, offset_);
  const int64_t to = std::min<int64_t>(static_cast<int64_t>(position) + count, end());
  if (to > from) {
    void* data = nullptr;
    if (MemUtlLock(block_, &data) < 0) return kPlugFailed;
    // For 250 bytes at 900 from a segment starting at 1000, from is 1000 and to is 1150, so 150
    // bytes go from the block's start to destination + 100.
    std::memcpy(destination + (from - position), static_cast<uint8_t*>(data) + (from - offset_),
                static_cast<size_t>(to - from));
    MemUtlUnlock(block_);
    *total += static_cast<int32_t>(to - from);
    unread_ahead_ = false;
  }
  if (manager()->SegBuffers().Contains(this)) manager()->SegBuffers().AddHead(this);
  return kPlugOk;
}

// Resets the segment before ContinueRead, so that a read resumed by the map finds no stale byte
// count.
int32_t SegFile::FailFetch(int32_t status) {
  streaming_ = false;
  unread_ahead_ = false;
  FreeBlock();
  received_ = 0;
  manager()->Default().AddHead(this);
  if (map_) map_->ContinueRead(status);
  return status;
}

int32_t SegFile::StreamOpen(const char*, const char*, uint32_t total_size, uint32_t mod_date, NPStream* stream) {
  net_id_ = manager()->NextNetId();
  SetHeader(total_size, mod_date, stream);
  received_ = 0;
  streaming_ = true;
  last_activity_ = manager()->Now();
  return kPlugOk;
}

int32_t SegFile::StreamWrite(int32_t offset, int32_t length, const void* buffer) {
  last_activity_ = manager()->Now();
  // Chunks must arrive in order without gaps, since received_ is both the count and the next
  // expected offset.
  if (offset != received_ || length < 0 || static_cast<int64_t>(offset) + length > length_ || (length && !buffer))
    return FailFetch(kPlugFailed);
  if (length == 0) return kPlugOk;
  if (block_ && MemUtlIsDiscarded(block_)) {
    // Only a fetch that starts again from its first byte can fill a new block.
    if (offset != 0) return FailFetch(kPlugFailed);
    FreeBlock();
  }
  if (!block_) {
    block_ = plat::GlobalAlloc(plat::GMEM_MOVEABLE | plat::GMEM_DISCARDABLE | plat::GMEM_ZEROINIT,
                               static_cast<size_t>(length_));
    if (!block_) return FailFetch(kPlugFailed);
  }
  void* data = nullptr;
  if (MemUtlLock(block_, &data) < 0) return FailFetch(kPlugFailed);
  std::memcpy(static_cast<uint8_t*>(data) + offset, buffer, static_cast<size_t>(length));
  MemUtlUnlock(block_);
  // Raised before ContinueRead, because a resumed ReadBuffer checks it for coverage.
  received_ += length;
  if (map_) map_->ContinueRead(0);
  return kPlugOk;
}

int32_t SegFile::StreamClose(int32_t reason) {
  streaming_ = false;
  int32_t status = kPlugOk;
  // Success is decided by byte count, not by reason: a complete segment is kept even after a user
  // break, while a short one is dropped, silently if the user stopped it.
  if (received_ != length_) {
    if (reason != kStreamUserBreak) manager()->DisplayError(14, 3, 5, url_.c_str());
    status = kPlugWrongLength;
  }
  if (status < 0) {
    FreeBlock();
    received_ = 0;
    manager()->Default().AddHead(this);
  } else {
    manager()->SegBuffers().AddHead(this);
  }
  if (reason != kStreamUserBreak && map_) map_->ContinueRead(status);
  return status;
}

int32_t SegFile::StreamTimer() {
  if (manager()->Now() - last_activity_ < kSegTimeout) return kPlugOk;
  TracePrint("segment %s timed out", url_);
  return FailFetch(kPlugTimeout);
}

int32_t TrimSegBuffers(PluginMgrBase* manager) {
  int32_t n = 0;
  NetFileList& held = manager->SegBuffers();
  // A segment fetched ahead usually completes while the runtime still reads the one before it, so by
  // plain recency it ranks behind segments already read and would be unloaded just before the read that
  // it was fetched for, then fetched again.
  while (held.bytes() > kSegTrimBytes && held.count() > kSegTrimCount) {
    // This choice stands when the scan, which stops short of First(), finds no segment already
    // read; the least recent one then goes although unread.
    NetFile* victim = held.Last();
    for (NetFile* f = held.Last(); f && f != held.First(); f = held.Previous(f)) {
      if (f->IsSegFile() && !static_cast<SegFile*>(f)->unread_ahead()) {
        victim = f;
        break;
      }
    }
    if (!victim || !victim->IsSegFile()) break;
    static_cast<SegFile*>(victim)->UnloadBuffer();
    ++n;
  }
  return n;
}

int32_t StartSegmentPreload(NetFile* file) {
  if (!file || !file->IsSegFile()) return kPlugBadParameter;
  return static_cast<SegFile*>(file)->LoadBuffer();
}
