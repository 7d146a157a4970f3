/*
 * Carries one text request from start to finish: ReadText prepares the block and starts the
 * transfer, and the stream callbacks then fill the block while noting the time of the last
 * activity. Success, failure and timeout reported by the callbacks all go through Answer, which
 * hands over the status and then ends the object's life. Once Answer returns, a caller must
 * therefore not touch a member, unless the call runs inside ReadText, where in_request_ puts off
 * the deletion.
 */
#include "plugin/textfile.h"

#include <cstring>
#include <vector>

#include "base/aprintf.h"
#include "plugin/plugutil_w.h"
#include "plugin/pluginmgr.h"
#include "plugin/ptrace.h"
#include "plugin/services.h"

TextFile::TextFile(PluginMgrBase* manager, MarkovGraph* requester)
    : NetFile(manager), requester_(requester), graph_request_(requester != nullptr) {}

TextFile::~TextFile() {
  NetFileUnlink(this);
  if (text_) MemUtlFree(text_);
}

int32_t TextFile::ReadText(const char* url, const char* body, int32_t max_length) {
  if (!url || !UrlIsAbsolute(url)) return kPlugFailed;
  if (max_length < 1) return kPlugBadParameter;
  url_ = url;
  capacity_ = max_length;
  filled_ = 0;
  if (text_) MemUtlFree(text_);
  if (MemUtlAlloc(&text_, static_cast<uint32_t>(capacity_), true) != 0) {
    NetFileUnlink(this);
    return kPlugOutOfMemory;
  }
  stream_open_ = false;
  finished_ = false;
  last_activity_ = manager()->Now();
  manager()->Streams().AddHead(this);
  javascript_ = UrlSchemeEquals(url, "javascript") != 0;
  // The manager may finish the transfer before its call returns. Answer would then delete the
  // object under this method, so the flag leaves the deletion to the finished_ branch below, which
  // also ignores result because the status has already been reported.
  in_request_ = true;
  const int32_t result = post_ ? Post(url, body ? body : "", static_cast<uint32_t>(body ? std::strlen(body) : 0))
                               : manager()->OpenURL(url);
  in_request_ = false;
  if (finished_) {
    delete this;
    return kPlugOk;
  }
  if (result < 0) {
    NetFileUnlink(this);
    return result;
  }
  return kPlugPending;
}

std::string FormPostHeader(uint32_t body_length) {
  char header[128];
  const int32_t n = BoundedPrintf(header, sizeof header,
                                  "Content-type:\tapplication/x-www-form-urlencoded\nContent-length:\t%ld\n\n",
                                  static_cast<long>(body_length));
  // A failed format gives an empty header. For a body of 11 bytes the length line ends in 11, and
  // the blank line after it separates header and body.
  return std::string(header, n > 0 ? static_cast<size_t>(n) : 0);
}

int32_t TextFile::Post(const char* url, const char* body, uint32_t length) {
  // With a file, body is a path and not the content, so a header cannot be put in front of it.
  if (body_is_file_ || !default_header_ || manager()->IsIE() == 0)
    return manager()->PostURL(url, nullptr, body, length, body_is_file_);
  const std::string header = FormPostHeader(length);
  const size_t n = header.size();
  std::vector<char> buffer(n + length);
  std::memcpy(buffer.data(), header.data(), n);
  if (length) std::memcpy(buffer.data() + n, body, length);
  return manager()->PostURL(url, nullptr, buffer.data(), static_cast<uint32_t>(buffer.size()), false);
}

void TextFile::Answer(int32_t status, bool with_text) {
  // Unlinking comes before the callback and deletion comes last, because the manager receives both
  // this object and a pointer into the locked block.
  finished_ = true;
  NetFileUnlink(this);
  void* p = nullptr;
  const bool locked = with_text && text_ && MemUtlLock(text_, &p) == 0;
  manager()->ReadTextReturn(status, locked ? static_cast<const char*>(p) : "", this);
  if (locked) MemUtlUnlock(text_);
  if (!in_request_) delete this;
}

int32_t TextFile::StreamOpen(const char*, const char*, uint32_t total_size, uint32_t mod_date, NPStream* stream) {
  net_id_ = manager()->NextNetId();
  SetHeader(total_size, mod_date, stream);
  if (stream_open_ || finished_) {
    Answer(kPlugFailed, false);
    return kPlugFailed;
  }
  stream_open_ = true;
  last_activity_ = manager()->Now();
  return kPlugOk;
}

int32_t TextFile::StreamWrite(int32_t offset, int32_t length, const void* buffer) {
  last_activity_ = manager()->Now();
  void* p = nullptr;
  if (MemUtlLock(text_, &p) != 0) {
    Answer(kPlugFailed, false);
    return kPlugFailed;
  }
  // The answer comes from the network: only what lies before the last byte of the block is kept.
  char* text = static_cast<char*>(p);
  // The last byte is kept for the NUL. With capacity 10, a write of 8 bytes at offset 6 is cut at
  // 9: three bytes are copied and text[9] becomes the NUL.
  const int64_t limit = capacity_ - 1;
  if (buffer && offset >= 0 && length > 0 && offset < limit) {
    const int64_t end = static_cast<int64_t>(offset) + length < limit ? static_cast<int64_t>(offset) + length : limit;
    std::memcpy(text + offset, buffer, static_cast<size_t>(end - offset));
    if (end > filled_) filled_ = static_cast<int32_t>(end);
  }
  text[filled_] = '\0';
  MemUtlUnlock(text_);
  // The full length is returned even when bytes were dropped, so the sender sees the chunk as
  // consumed.
  return length;
}

int32_t TextFile::StreamClose(int32_t reason) {
  // A stream that broke off (user break, network error) is no answer.
  const bool answered = stream_open_ && reason == 0;
  Answer(answered ? kPlugOk : kPlugFailed, answered);
  return kPlugOk;
}

int32_t TextFile::UrlNotify(int32_t reason, intptr_t) {
  // A reason of 0 is left alone here, since StreamClose delivers the answer of a completed stream.
  if (reason > 0) Answer(kPlugFailed, false);
  return kPlugOk;
}

int32_t TextFile::StreamTimer() {
  // The limit applies to silence, not to total duration: opening the stream and each write start
  // the wait again.
  if (manager()->Now() - last_activity_ < timeout_) return kPlugOk;
  TracePrint("TextFile::StreamTimer -- url timed out %s.", url_);
  Answer(kPlugTimeout, false);
  return kPlugFailed;
}
