// A stand-in for the channel as the file layer sees it (FileChannel() of base/fileio_w.h): files served by
// URL from memory, a switchable trust mode, and counters of the calls made. Installing it replaces every
// entry; the destructor puts the "no channel" defaults back.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/fileio_w.h"

class FileChannelFake {
 public:
  FileChannelFake();
  ~FileChannelFake();
  FileChannelFake(const FileChannelFake&) = delete;
  FileChannelFake& operator=(const FileChannelFake&) = delete;

  void SetTrustMode(int32_t mode) { trust_ = mode; }
  void Serve(const std::string& url, const std::string& bytes) { files_[url] = bytes; }
  // Bytes of each served file that have "arrived" (FileRangeAvailable); all of them unless set.
  void SetArrived(const std::string& url, int32_t bytes) { arrived_[url] = bytes; }
  void FailPreload(bool fail) { fail_preload_ = fail; }
  void FailReads(bool fail) { fail_reads_ = fail; }

  int opens = 0;
  int closes = 0;
  int reads = 0;
  // Text reads and posts (ReadText): how many, and the last one's flags and posted body.
  int text_reads = 0;
  uint32_t last_flags = 0;
  std::string last_body;
  std::vector<uint32_t> open_ids;  // ids not yet closed

 private:
  struct Open {
    std::string url;
    uint32_t position = 0;
  };
  static FileChannelFake* current_;
  int32_t trust_ = 0;
  bool fail_preload_ = false;
  bool fail_reads_ = false;
  uint32_t next_id_ = 1;
  std::map<std::string, std::string> files_;
  std::map<std::string, int32_t> arrived_;
  std::map<uint32_t, Open> open_;

  static int32_t TrustMode();
  static int32_t DoOpen(const char* url, uint32_t* id);
  static int32_t DoClose(uint32_t id);
  static int32_t DoRead(uint32_t id, void* buffer, uint32_t count, uint32_t* total);
  static int32_t DoSeek(uint32_t id, int32_t offset, int32_t origin, int32_t* position);
  static int32_t DoPreload(uint32_t id, int32_t offset, int32_t count);
  static int32_t DoReadAvail(uint32_t id, int32_t offset, int32_t count, int32_t* available);
  static int32_t DoReadText(const char* url, char* buffer, uint32_t max_length, uint32_t flags);
};

// Sets the trust mode that the file layer sees for the life of the object, without a channel behind it.
class ScopedTrustMode {
 public:
  explicit ScopedTrustMode(int32_t mode);
  ~ScopedTrustMode();
  ScopedTrustMode(const ScopedTrustMode&) = delete;
  ScopedTrustMode& operator=(const ScopedTrustMode&) = delete;

 private:
  int32_t (*saved_)() = nullptr;
  int32_t saved_mode_ = 1;
};
