// Segment files (".qas"): the consecutive byte ranges of a published piece. A segment is fetched into a
// movable, discardable block on demand (a read needs it) or ahead of need (PreloadList), and the held
// segments stay in SegBufferList in least-recently-used order.
#pragma once
#include <cstdint>
#include <string>

#include "platform/core.h"
#include "plugin/netfile.h"

class MapFile;
class PluginMgrBase;

// The memory bound of held segments: after a completed read the least recently used ones are unloaded
// while SegBufferList holds more than this many bytes and more than kSegTrimCount segments.
constexpr uint64_t kSegTrimBytes = 1048576;
constexpr int32_t kSegTrimCount = 3;
// The reasons a net file's StreamClose is given.
constexpr int32_t kStreamDone = 0;
constexpr int32_t kStreamUserBreak = 1;
constexpr int32_t kStreamNetworkError = 2;
// Seconds without stream activity before a segment's fetch fails.
constexpr int64_t kSegTimeout = 30;

class SegFile : public NetFile {
 public:
  // Enters the manager's DefaultList and the map's segment list (at the end of map order).
  SegFile(PluginMgrBase* manager, MapFile* map);
  ~SegFile() override;

  // From the SEG line. -4 without memory.
  int32_t SetRange(const char* url, int32_t offset, int32_t length);
  // 1: the segment ends at or before offset; -1: offset + count is at or before its start; 0: they
  // overlap, and *covered (when given) tells whether the received bytes reach the end of the overlap.
  int Overlaps(int32_t offset, int32_t count, bool* covered) const;
  // 0 when offset is at or past the received end, -1 when the request ends at or before the start, else
  // the bytes of the request held.
  int32_t BytesAvailable(int32_t offset, int32_t count) const;
  // 1 loading, 0 held, -1 the request failed.
  int32_t LoadBuffer();
  void QueuePreload();
  void UnloadBuffer();
  // Copies the part of position..position + count this segment holds into destination (which stands for
  // position) and adds it to *total. 0 done or nothing to give, 1 still loading, -1 failure.
  int32_t ReadBuffer(int32_t position, int32_t count, int32_t* total, uint8_t* destination);

  int32_t StreamOpen(const char* url, const char* mime_type, uint32_t total_size, uint32_t mod_date,
                     NPStream* stream) override;
  int32_t StreamWrite(int32_t offset, int32_t length, const void* buffer) override;
  int32_t StreamClose(int32_t reason) override;
  int32_t StreamTimer() override;
  int32_t GetNetId() const override { return net_id_; }
  const char* GetUrl() const override { return url_.c_str(); }
  int IsSegFile() const override { return 1; }
  int HasStream() const override { return streaming_ ? 1 : 0; }
  uint32_t SegmentLength() const override { return static_cast<uint32_t>(length_); }

  int32_t offset() const { return offset_; }
  int32_t length() const { return length_; }
  int32_t end() const { return offset_ + length_; }
  int32_t received() const { return received_; }
  bool fetched_ahead() const { return fetched_ahead_; }
  void set_fetched_ahead(bool on) { fetched_ahead_ = on; }
  // Fetched ahead of need by the prediction and not read since: the trim keeps it while it can.
  bool unread_ahead() const { return unread_ahead_; }
  void set_unread_ahead(bool on) { unread_ahead_ = on; }
  plat::HGLOBAL block() const { return block_; }
  MapFile* map() const { return map_; }

 private:
  void FreeBlock();
  // Back to DefaultList without data; a pending read of the map fails with status.
  int32_t FailFetch(int32_t status);

  MapFile* map_;
  int32_t net_id_ = 0;
  std::string url_;
  int32_t offset_ = 0, length_ = 0;
  int32_t received_ = 0;
  int64_t last_activity_ = 0;
  plat::HGLOBAL block_ = 0;
  bool streaming_ = false;
  bool fetched_ahead_ = true;
  bool unread_ahead_ = false;
};

// Unloads the least recently used held segments while SegBufferList holds more than kSegTrimBytes and
// more than kSegTrimCount segments, passing over segments fetched ahead and not read yet while an older
// read one (other than the most recent) can go. Gives the number unloaded.
int32_t TrimSegBuffers(PluginMgrBase* manager);
// A segment queued in PreloadList starts its fetch (the manager's PreloadCheck).
int32_t StartSegmentPreload(NetFile* file);
