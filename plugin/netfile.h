// Net files: everything the plug-in fetches through the browser (map file, segments, content and
// library entries, remote files, text requests), and the doubly linked lists whose membership records
// where each file stands. A file is in at most one of the manager's lists and at most one of its map
// file's lists at a time; entering a list first takes it out of the one it was in.
//
// Every walk goes from Last by Previous, so entries added with AddHead are visited oldest first and an
// entry added with AddTail before all others.
#pragma once
#include <cstdint>

class NetFile;
class NetFileList;
class PluginMgrBase;
struct NPStream;  // the browser's stream, opaque here

// A file's place in one list.
struct NetLink {
  NetLink* next = nullptr;
  NetLink* prev = nullptr;
  NetFile* file = nullptr;
  NetFileList* list = nullptr;
  uint32_t counted = 0;  // the bytes the list's total took for this entry
};

// What the browser said when it opened the file's stream.
struct StreamHeader {
  bool known = false;  // size and date are known (a stream opened)
  uint32_t total_size = 0;
  uint32_t mod_date = 0;
  NPStream* stream = nullptr;
};

class NetFile {
 public:
  // A new file enters the manager's DefaultList by AddHead.
  explicit NetFile(PluginMgrBase* manager);
  // Leaves both lists.
  virtual ~NetFile();
  NetFile(const NetFile&) = delete;
  NetFile& operator=(const NetFile&) = delete;

  // A browser stream for the file begins. Below 0: refused (a file that deletes itself says so here).
  virtual int32_t StreamOpen(const char* url, const char* mime_type, uint32_t total_size, uint32_t mod_date,
                             NPStream* stream) = 0;
  // The stream ended: reason 0 done, 1 user break (also the plug-in's own abort), 2 network error.
  virtual int32_t StreamClose(int32_t reason) = 0;
  virtual int32_t StreamWrite(int32_t offset, int32_t length, const void* buffer) = 0;
  // Every second while the file streams; below 0 when the file timed out and left its list.
  virtual int32_t StreamTimer() = 0;
  // End of a notified request.
  virtual int32_t UrlNotify(int32_t /*reason*/, intptr_t /*notify_data*/) { return 0; }
  virtual int32_t GetNetId() const = 0;
  virtual const char* GetUrl() const = 0;
  virtual int IsMapFile() const { return 0; }
  virtual int IsSegFile() const { return 0; }
  virtual int IsExtFile() const { return 0; }
  virtual int IsLibFile() const { return 0; }
  virtual int IsTextFile() const { return 0; }
  virtual int IsRemoteFile() const { return 0; }
  virtual int IsBackground() const { return 0; }
  virtual int HasStream() const = 0;
  // The bytes a segment counts in the byte totals of SegBufferList and PreloadList; 0 for other files.
  virtual uint32_t SegmentLength() const { return 0; }

  PluginMgrBase* manager() const { return manager_; }
  NetLink& manager_link() { return manager_link_; }
  NetLink& map_link() { return map_link_; }
  const StreamHeader& header() const { return header_; }

 protected:
  void SetHeader(uint32_t total_size, uint32_t mod_date, NPStream* stream);

 private:
  PluginMgrBase* manager_;
  NetLink manager_link_;
  NetLink map_link_;
  StreamHeader header_;
};

// Takes the file out of its manager list and out of its map file's list.
void NetFileUnlink(NetFile* file);

enum class ListKind {
  kMapFiles, kSegBuffers, kStreams, kDefault, kPreload, kDownloads, kErrors, kSegments, kLibraries, kContents
};

class NetFileList {
 public:
  explicit NetFileList(ListKind kind);
  virtual ~NetFileList();
  NetFileList(const NetFileList&) = delete;
  NetFileList& operator=(const NetFileList&) = delete;

  // Leave the old list and enter before the first entry, or after the last.
  virtual void AddHead(NetFile* file);
  virtual void AddTail(NetFile* file);
  // Leaves this list; nothing when the file is not in it.
  virtual void Remove(NetFile* file);
  // Removes the first entry and deletes its file, until the list is empty.
  virtual void DeleteAll();
  NetFile* Last() const;
  NetFile* First() const;
  NetFile* Previous(NetFile* file) const;  // toward the first; none after the first
  NetFile* Next(NetFile* file) const;      // toward the last; none after the last
  bool IsLast(NetFile* file) const { return file && Last() == file; }
  bool IsFirst(NetFile* file) const { return file && First() == file; }
  bool Contains(NetFile* file) const;
  // Walking from Last by Previous: the first file with that net id.
  NetFile* FindById(int32_t net_id) const;
  // The same by URL (UrlEquals with every '\' read as '/'): filter 0 any file, 1 only files without a
  // stream, 2 only files with one.
  NetFile* FindByUrl(const char* url, int filter) const;

  ListKind kind() const { return kind_; }
  int32_t count() const { return count_; }
  // The byte total of SegBufferList and PreloadList (0 for the others).
  uint64_t bytes() const { return bytes_; }
  // Map-file lists (segments, libraries, contents) hold files by their map link.
  bool UsesMapLink() const {
    return kind_ == ListKind::kSegments || kind_ == ListKind::kLibraries || kind_ == ListKind::kContents;
  }
  NetLink& LinkOf(NetFile* file) const;

 protected:
  void Enter(NetFile* file, bool at_head);
  void Leave(NetLink& link);

 private:
  bool CountsBytes() const { return kind_ == ListKind::kSegBuffers || kind_ == ListKind::kPreload; }

  ListKind kind_;
  NetLink sentinel_;  // next: the first entry, prev: the last
  int32_t count_ = 0;
  uint64_t bytes_ = 0;
  friend void NetFileUnlink(NetFile* file);
};

// Failed background downloads, at most limit entries: AddHead appends, and when the count then exceeds
// the limit the oldest entry leaves the list and is deleted. AddTail does nothing.
class ErrorList : public NetFileList {
 public:
  explicit ErrorList(int32_t limit) : NetFileList(ListKind::kErrors), limit_(limit) {}
  void AddHead(NetFile* file) override { Append(file); }
  void AddTail(NetFile*) override {}
  void Append(NetFile* file);
  int32_t limit() const { return limit_; }

 private:
  int32_t limit_;
};
