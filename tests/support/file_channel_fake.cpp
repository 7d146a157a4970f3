/*
 * Answers channel calls from an in-memory map of URL to bytes. The constructor points the
 * FileChannel() entries at static functions, which reach the object through current_, so a single
 * fake can be in force and it must outlive the calls. Opening yields an id with its own position,
 * which reads and seeks then move; 0 means success and 1 failure. ScopedTrustMode works apart from
 * this and swaps the trust entry alone.
 */
#include "tests/support/file_channel_fake.h"

#include "base/inet_w.h"

#include <algorithm>
#include <cstring>

FileChannelFake* FileChannelFake::current_ = nullptr;

FileChannelFake::FileChannelFake() {
  current_ = this;
  FileChannelCalls& c = FileChannel();
  c.TrustMode = TrustMode;
  c.Open = DoOpen;
  c.Close = DoClose;
  c.Read = DoRead;
  c.Seek = DoSeek;
  c.Preload = DoPreload;
  c.ReadAvail = DoReadAvail;
  c.ReadText = DoReadText;
}

FileChannelFake::~FileChannelFake() {
  FileChannel() = FileChannelCalls{};
  current_ = nullptr;
}

int32_t FileChannelFake::TrustMode() { return current_->trust_; }

int32_t FileChannelFake::DoOpen(const char* url, uint32_t* id) {
  FileChannelFake* f = current_;
  ++f->opens;
  // An unserved URL still counts in opens, but leaves the id unset.
  if (!f->files_.count(url)) return 1;
  *id = f->next_id_++;
  f->open_[*id] = Open{url, 0};
  f->open_ids.push_back(*id);
  return 0;
}

int32_t FileChannelFake::DoClose(uint32_t id) {
  FileChannelFake* f = current_;
  ++f->closes;
  f->open_ids.erase(std::remove(f->open_ids.begin(), f->open_ids.end(), id), f->open_ids.end());
  // Closing an id twice answers 1 the second time, though closes counts both.
  return f->open_.erase(id) ? 0 : 1;
}

int32_t FileChannelFake::DoRead(uint32_t id, void* buffer, uint32_t count, uint32_t* total) {
  FileChannelFake* f = current_;
  ++f->reads;
  auto it = f->open_.find(id);
  if (it == f->open_.end() || f->fail_reads_) return 1;
  const std::string& bytes = f->files_[it->second.url];
  uint32_t at = it->second.position;
  // With 10 bytes, position 8 and count 5 this gives 2; the next read succeeds with 0. The test
  // against the size keeps the subtraction from wrapping after a seek past the end.
  uint32_t n = at >= bytes.size() ? 0 : std::min<uint32_t>(count, static_cast<uint32_t>(bytes.size() - at));
  if (n) std::memcpy(buffer, bytes.data() + at, n);
  it->second.position = at + n;
  *total = n;
  return 0;
}

int32_t FileChannelFake::DoSeek(uint32_t id, int32_t offset, int32_t origin, int32_t* position) {
  FileChannelFake* f = current_;
  auto it = f->open_.find(id);
  if (it == f->open_.end() || origin < 0 || origin > 2) return 1;
  int64_t base = origin == 0 ? 0 : origin == 1 ? it->second.position : f->files_[it->second.url].size();
  // Origin 2 with offset -4 in a 10-byte file lands on 6. Past the end is accepted, before the
  // start refused.
  int64_t target = base + offset;
  if (target < 0) return 1;
  it->second.position = static_cast<uint32_t>(target);
  *position = static_cast<int32_t>(target);
  return 0;
}

int32_t FileChannelFake::DoPreload(uint32_t id, int32_t, int32_t) {
  FileChannelFake* f = current_;
  return f->open_.count(id) && !f->fail_preload_ ? 0 : 1;
}

int32_t FileChannelFake::DoReadAvail(uint32_t id, int32_t offset, int32_t count, int32_t* available) {
  FileChannelFake* f = current_;
  auto it = f->open_.find(id);
  if (it == f->open_.end()) return 1;
  const std::string& url = it->second.url;
  int64_t arrived = f->arrived_.count(url) ? f->arrived_[url] : static_cast<int64_t>(f->files_[url].size());
  // With 40 bytes arrived, offset 30 and count 20 give 10; offset 50 gives -10, reported as 0.
  int64_t n = std::min<int64_t>(count, arrived - offset);
  *available = static_cast<int32_t>(n < 0 ? 0 : n);
  return 0;
}

namespace {
int32_t g_scoped_trust = 1;
int32_t ScopedTrust() { return g_scoped_trust; }
}  // namespace

// Saves both the entry and the mode, so nested scopes unwind correctly.
ScopedTrustMode::ScopedTrustMode(int32_t mode) : saved_(FileChannel().TrustMode), saved_mode_(g_scoped_trust) {
  g_scoped_trust = mode;
  FileChannel().TrustMode = ScopedTrust;
}

ScopedTrustMode::~ScopedTrustMode() {
  FileChannel().TrustMode = saved_;
  g_scoped_trust = saved_mode_;
}

int32_t FileChannelFake::DoReadText(const char* url, char* buffer, uint32_t max_length, uint32_t flags) {
  FileChannelFake* f = current_;
  ++f->text_reads;
  f->last_flags = flags;
  // On a post the buffer holds the body on entry and the reply on return, so it is copied before
  // being overwritten.
  f->last_body = (flags & kReadTextPost) ? buffer : "";
  auto it = f->files_.find(url);
  if (it == f->files_.end() || f->fail_reads_ || max_length == 0) return 1;
  // Leaves room for the NUL: "hello" with max_length 4 becomes "hel".
  const size_t n = std::min<size_t>(it->second.size(), max_length - 1);
  std::memcpy(buffer, it->second.data(), n);
  buffer[n] = '\0';
  return 0;
}
