/*
 * Carries the browser plug-in's operations over a shared block. Each ChannelClient method checks
 * that the channel is usable, puts any strings into the data area and passes an operation code
 * with up to four words to Call, which waits for the answer. ChannelDecodeResults brings the
 * answer back through the out, out_size and result fields, which Call sets up for one call at a
 * time. The plain functions further down reduce the client's status to 0, 1 or 2.
 * ChannelInstallSeams hands some of them to the file layer and the spec searches as function
 * pointers.
 */
#include "base/inet_w.h"

#include <cstring>

#include "base/fileio_w.h"
#include "base/inetfsp.h"
#include "base/inetitc.h"

namespace {

// Copies the text at the start of the data area into the caller's buffer: never more than the buffer
// holds, never past the area, always terminated.
void TakeText(ChannelClient& c, void* out, uint32_t size) {
  // A size of 0 has to leave here, because size - 1 below would wrap to 0xFFFFFFFF and lift the
  // limit.
  if (!out || size == 0) return;
  auto* dst = static_cast<char*>(out);
  // The scan stops one short of the area's end, so an answer without a terminator is still
  // bounded. A text of 10 characters going into an 8-byte buffer gives n = 7, with the terminator
  // in dst[7].
  size_t n = strnlen(c.Data(), kItcDataSize - 1);
  if (n > size - 1) n = size - 1;
  std::memcpy(dst, c.Data(), n);
  dst[n] = '\0';
}

// Outputs are optional: a null out drops the value. Four raw bytes are copied, so signed and
// unsigned targets both work.
void TakeWord(void* out, uint32_t value) {
  if (out) std::memcpy(out, &value, sizeof value);
}

// The channel is looked up again because the argument was computed by a call that waited. If the
// channel went away meanwhile, the answer is 2 whatever the status was.
int32_t Wrap(int32_t r) {
  if (!Channel()) return 2;
  return r < 0 ? 1 : 0;
}

}  // namespace

// Writes through c.out and c.out_size as the current Call left them; after Call has cleared them,
// an answer changes no caller's memory. Which argument word holds the output depends on the
// operation and has to match the word the plug-in fills.
void ChannelDecodeResults(ChannelClient& c, bool late) {
  uint32_t op = c.Word(kItcOperation);
  int32_t status = static_cast<int32_t>(c.Word(kItcStatus));
  c.result = status;
  // positive includes zero. A status of 3 therefore fills a download percentage but not the id of
  // an open, which needs exactly 0.
  bool zero = status == 0, positive = status >= 0;
  switch (op) {
    case kItcOpOpen:
      if (zero) TakeWord(c.out, c.Word(kItcArg2));
      break;
    case kItcOpSeek:
      if (zero) TakeWord(c.out, c.Word(kItcArg4));
      break;
    case kItcOpGotoUrl:
      // The plug-in's status is dropped, so once an answer is decoded this operation counts as
      // successful.
      c.result = 0;
      break;
    case kItcOpGetMapUrl:
      // The text is taken whatever the status is, unlike the text operations below.
      TakeText(c, c.out, c.out_size);
      break;
    case kItcOpRetrieve:
    case kItcOpReadText:
    case kItcOpSearchContent:
    case kItcOpSearchLibrary:
      if (zero) TakeText(c, c.out, c.out_size);
      break;
    case kItcOpGetDebugLevel:
      if (zero) TakeWord(c.out, c.Word(kItcArg1));
      break;
    case kItcOpDownloadBackground:
      if (positive) TakeWord(c.out, c.Word(kItcArg3));
      break;
    case kItcOpPercentDone:
    case kItcOpError:
      if (positive) TakeWord(c.out, c.Word(kItcArg2));
      break;
    case kItcOpDownloadName:
    case kItcOpBrowserInfo:
      if (positive) TakeText(c, c.out, c.out_size);
      break;
    case kItcOpFileInfo:
      if (positive && c.out) {
        // Four words are written, 16 bytes in all, so the caller's array must have room for them.
        // The last is always 0.
        uint32_t info[4] = {c.Word(kItcArg2), c.Word(kItcArg3), c.Word(kItcArg4), 0};
        std::memcpy(c.out, info, sizeof info);
      }
      break;
    case kItcOpReadAvail:
    case kItcOpBandwidth:
      if (positive) TakeWord(c.out, c.Word(kItcArg4));
      break;
    case kItcOpClose:
    case kItcOpRead:  // the read takes its bytes itself
    case kItcOpPreload:
    case kItcOpSetDebugLevel:
    case kItcOpAbort:
    case kItcOpVorlindEnable:
      break;
    default:
      // An unknown operation fails only when the answer came late; otherwise the status word
      // stands as the result.
      if (late) c.result = kItcFailed;
      break;
  }
}

// ---- the methods -----------------------------------------------------------------------------------------

int32_t ChannelClient::Call(uint32_t op, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, bool keep_a4,
                            void* out_to, uint32_t size) {
  // Strings must already be in the data area by now, as only the words are written here.
  SetWord(kItcOperation, op);
  SetWord(kItcArg1, a1);
  SetWord(kItcArg2, a2);
  SetWord(kItcArg3, a3);
  // With keep_a4 the fourth word stays as the previous call or answer left it; FilePreload uses
  // this.
  if (!keep_a4) SetWord(kItcArg4, a4);
  // The output target has to be in place before the wait, because the answer is decoded during it.
  out = out_to;
  out_size = size;
  result_slot = nullptr;
  // Preset to failure, so a wait that ends without a decoded answer is not mistaken for success.
  result = kItcFailed;
  int32_t r = ChannelCallAndWait() == 0 ? result : kItcFailed;
  // Cleared at once, since the caller's buffer may be gone by the time a later answer is decoded.
  out = nullptr;
  out_size = 0;
  // The time-out holds for one call. ReadText and FileInfo set it just before coming here, after
  // their early returns, so it can't leak into another operation.
  own_timeout_s = 0;
  return r;
}

// Writes the string arguments: the first at 0, the second right behind it. Strings that do not fit the
// data area are refused before anything is written.
bool ChannelClient::PutStrings(const char* first, const char* second) {
  // A null string takes no room, while an empty one takes a byte for its terminator. Callers pass
  // "" for a missing second string so that the plug-in finds a terminated text at the offset they
  // send.
  size_t a = first ? std::strlen(first) + 1 : 0;
  size_t b = second ? std::strlen(second) + 1 : 0;
  // Terminators are counted, so a sum of exactly kItcDataSize still fits.
  if (a + b > kItcDataSize) return false;
  if (first) std::memcpy(Data(), first, a);
  if (second) std::memcpy(Data() + a, second, b);
  return true;
}

// Returns from the method that uses it. It must come before PutStrings, because while a call is
// under way the block belongs to that call and must not be overwritten. The view is tested before
// the plug-in window word is read.
#define ITC_GUARD()                                         \
  do {                                                      \
    if (busy) return kItcBusy;                              \
    if (broken || !view || !Word(kItcPluginWindow)) return kItcFailed; \
  } while (0)

int32_t ChannelClient::FileOpen(const char* url, uint32_t* id) {
  ITC_GUARD();
  // Null is refused here because PutStrings accepts it and would leave the previous call's text in
  // the data area.
  if (!url || !PutStrings(url, nullptr)) return kItcBadParameter;
  return Call(kItcOpOpen, 0, 0, 0, 0, false, id, 0);
}

int32_t ChannelClient::FileClose(uint32_t id) {
  ITC_GUARD();
  return Call(kItcOpClose, id, 0, 0, 0, false, nullptr, 0);
}

// Reads in chunks of at most kItcReadChunk and copies each out before the next call reuses the
// block. A count of 150000 asks for 65536, 65536 and 18928 bytes. A count of 0 sends nothing and
// gives a total of 0.
int32_t ChannelClient::FileRead(uint32_t id, void* buffer, uint32_t count, uint32_t* total) {
  ITC_GUARD();
  uint32_t done = 0, remaining = count;
  auto* dst = static_cast<uint8_t*>(buffer);
  while (remaining > 0) {
    uint32_t n = remaining < kItcReadChunk ? remaining : kItcReadChunk;
    int32_t r = Call(kItcOpRead, id, 0, n, 0, false, nullptr, 0);
    // A non-zero status ends the read with total left unset, though earlier chunks are already in
    // the buffer.
    if (r < 0) return r;
    if (r != 0) return r;
    // Call sent this word as 0, so an answer that leaves it alone counts as no bytes.
    uint32_t delivered = Word(kItcArg4);
    // The plug-in may deliver fewer bytes than asked, never more: more is a broken answer.
    if (delivered > n) return kItcFailed;
    std::memcpy(dst + done, Data(), delivered);
    done += delivered;
    // A short chunk ends the read successfully. If the second chunk of the 150000 brings 1000
    // bytes, total is 66536.
    if (delivered < n) break;
    remaining -= n;
  }
  if (total) *total = done;
  return 0;
}

// position works both ways: its value goes out in the fourth word and the new one comes back in
// the same word, so it must be initialised. It keeps its value when the status is not 0.
int32_t ChannelClient::FileSeek(uint32_t id, int32_t offset, int32_t origin, int32_t* position) {
  ITC_GUARD();
  if (origin < 0 || origin > 2) return kItcBadParameter;
  uint32_t pos_word = position ? static_cast<uint32_t>(*position) : 0;
  return Call(kItcOpSeek, id, static_cast<uint32_t>(offset), static_cast<uint32_t>(origin), pos_word, false,
              position, 0);
}

int32_t ChannelClient::FilePreload(uint32_t id, int32_t offset, int32_t count) {
  ITC_GUARD();
  return Call(kItcOpPreload, id, static_cast<uint32_t>(offset), static_cast<uint32_t>(count), 0, true, nullptr, 0);
}

int32_t ChannelClient::GotoUrl(const char* url, const char* target) {
  ITC_GUARD();
  if (!url || !PutStrings(url, target ? target : "")) return kItcBadParameter;
  // The second word is the offset of the target in the data area: a url of 3 characters puts it at
  // 4, behind the terminator.
  return Call(kItcOpGotoUrl, 0, static_cast<uint32_t>(std::strlen(url) + 1), 0, 0, false, nullptr, 0);
}

int32_t ChannelClient::GetMapUrl(char* buffer, uint32_t size) {
  ITC_GUARD();
  return Call(kItcOpGetMapUrl, 0, size, 0, 0, false, buffer, size);
}

int32_t ChannelClient::Retrieve(const char* url, char* name, uint32_t size) {
  ITC_GUARD();
  if (!url || !PutStrings(url, nullptr)) return kItcBadParameter;
  return Call(kItcOpRetrieve, 0, 0, 0, 0, false, name, size);
}

// buffer must hold a terminated string on entry even when nothing is posted, because it is always
// sent as the second string. The answer then overwrites it.
int32_t ChannelClient::ReadText(const char* url, char* buffer, uint32_t max_length, uint32_t flags) {
  ITC_GUARD();
  if (!url || !buffer || !PutStrings(url, buffer)) return kItcBadParameter;
  if ((flags & 0xFFFF) == 0) flags |= 1;  // the caller's "no time-out" is the plug-in's 1
  // The low 16 bits also set how long this side waits: flags 0x2001E give 30 seconds, and 0x10000
  // becomes 0x10001 and gives 1.
  own_timeout_s = flags & 0xFFFF;
  return Call(kItcOpReadText, 0, static_cast<uint32_t>(std::strlen(url) + 1), max_length, flags, false, buffer,
              max_length);
}

int32_t ChannelClient::SearchContent(const char* name, char* path, uint32_t size, int32_t preempt) {
  ITC_GUARD();
  if (!name || !PutStrings(name, nullptr)) return kItcBadParameter;
  // The third word is fixed, whatever size the caller gives; the text is cut to size only when
  // TakeText copies it.
  return Call(kItcOpSearchContent, 0, 0, 261, static_cast<uint32_t>(preempt), false, path, size);
}

int32_t ChannelClient::SearchLibrary(const char* name, char* url, uint32_t size, int32_t preempt) {
  ITC_GUARD();
  if (!name || !PutStrings(name, nullptr)) return kItcBadParameter;
  return Call(kItcOpSearchLibrary, 0, 0, 300, static_cast<uint32_t>(preempt), false, url, size);
}

int32_t ChannelClient::GetDebugLevel(int32_t* level) {
  ITC_GUARD();
  return Call(kItcOpGetDebugLevel, 0, 0, 0, 0, false, level, 0);
}

int32_t ChannelClient::SetDebugLevel(int32_t level) {
  ITC_GUARD();
  return Call(kItcOpSetDebugLevel, static_cast<uint32_t>(level), 0, 0, 0, false, nullptr, 0);
}

int32_t ChannelClient::DownloadBackground(const char* url, const char* name, uint32_t* id) {
  ITC_GUARD();
  if (!url || !PutStrings(url, name ? name : "")) return kItcBadParameter;
  // The caller's id goes out in the third word and is replaced from that word on success, so *id
  // must be initialised.
  return Call(kItcOpDownloadBackground, 0, static_cast<uint32_t>(std::strlen(url) + 1), id ? *id : 0, 0, false, id,
              0);
}

int32_t ChannelClient::DownloadPercent(uint32_t id, int32_t* percent) {
  ITC_GUARD();
  // The current value is sent along and stays in place if the status is negative; DownloadError
  // works the same way.
  return Call(kItcOpPercentDone, id, percent ? static_cast<uint32_t>(*percent) : 0, 0, 0, false, percent, 0);
}

int32_t ChannelClient::DownloadError(uint32_t id, int32_t* error) {
  ITC_GUARD();
  return Call(kItcOpError, id, error ? static_cast<uint32_t>(*error) : 0, 0, 0, false, error, 0);
}

int32_t ChannelClient::DownloadName(uint32_t id, char* path, uint32_t size) {
  ITC_GUARD();
  return Call(kItcOpDownloadName, id, 0, 0, 0, false, path, size);
}

int32_t ChannelClient::DownloadAbort(uint32_t id) {
  ITC_GUARD();
  return Call(kItcOpAbort, id, 0, 0, 0, false, nullptr, 0);
}

int32_t ChannelClient::FileInfo(const char* url, int32_t timeout, uint32_t info[4]) {
  ITC_GUARD();
  if (!url || !PutStrings(url, nullptr)) return kItcBadParameter;
  // A timeout of 0 or less leaves the waiting time of this side unset, yet the plug-in still gets
  // the raw number.
  own_timeout_s = timeout > 0 ? static_cast<uint32_t>(timeout) : 0;
  return Call(kItcOpFileInfo, 0, static_cast<uint32_t>(timeout), 0, 0, false, info, 0);
}

int32_t ChannelClient::BrowserInfo(int32_t selector, char* text, uint32_t size) {
  ITC_GUARD();
  return Call(kItcOpBrowserInfo, static_cast<uint32_t>(selector), 0, 0, 0, false, text, size);
}

int32_t ChannelClient::FileReadAvail(uint32_t id, int32_t offset, int32_t count, int32_t* available) {
  ITC_GUARD();
  return Call(kItcOpReadAvail, id, static_cast<uint32_t>(offset), static_cast<uint32_t>(count), 0, false, available,
              0);
}

int32_t ChannelClient::SetFastStreaming(uint32_t flags) {
  ITC_GUARD();
  return Call(kItcOpVorlindEnable, flags, 0, 0, 0, false, nullptr, 0);
}

int32_t ChannelClient::Bandwidth(int32_t profiler, int32_t request, int32_t stream, int32_t* rate) {
  ITC_GUARD();
  return Call(kItcOpBandwidth, static_cast<uint32_t>(profiler), static_cast<uint32_t>(request),
              static_cast<uint32_t>(stream), 0, false, rate, 0);
}

#undef ITC_GUARD

// ---- the wrappers ----------------------------------------------------------------------------------------

#define ITC_WRAP(call) return Channel() ? Wrap(Channel()->call) : 2

// The wrappers from here to ChannelBandwidth test for a channel before calling through it, so
// without one the outputs stay untouched.
int32_t ChannelFileOpen(const char* url, uint32_t* id) { ITC_WRAP(FileOpen(url, id)); }
int32_t ChannelFileClose(uint32_t id) { ITC_WRAP(FileClose(id)); }
int32_t ChannelFileRead(uint32_t id, void* buffer, uint32_t count, uint32_t* total) {
  ITC_WRAP(FileRead(id, buffer, count, total));
}
int32_t ChannelFileSeek(uint32_t id, int32_t offset, int32_t origin, int32_t* position) {
  ITC_WRAP(FileSeek(id, offset, origin, position));
}
int32_t ChannelFilePreload(uint32_t id, int32_t offset, int32_t count) { ITC_WRAP(FilePreload(id, offset, count)); }
int32_t ChannelGotoUrl(const char* url, const char* target) { ITC_WRAP(GotoUrl(url, target)); }
int32_t ChannelGetMapUrl(char* buffer, uint32_t size) { ITC_WRAP(GetMapUrl(buffer, size)); }
int32_t ChannelRetrieve(const char* url, char* name, uint32_t size) { ITC_WRAP(Retrieve(url, name, size)); }
int32_t ChannelReadText(const char* url, char* buffer, uint32_t max_length, uint32_t flags) {
  ITC_WRAP(ReadText(url, buffer, max_length, flags));
}
int32_t ChannelDownloadBackground(const char* url, const char* name, uint32_t* id) {
  ITC_WRAP(DownloadBackground(url, name, id));
}
int32_t ChannelDownloadPercent(uint32_t id, int32_t* percent) { ITC_WRAP(DownloadPercent(id, percent)); }
int32_t ChannelDownloadError(uint32_t id, int32_t* error) { ITC_WRAP(DownloadError(id, error)); }
int32_t ChannelDownloadName(uint32_t id, char* path, uint32_t size) { ITC_WRAP(DownloadName(id, path, size)); }
int32_t ChannelDownloadAbort(uint32_t id) { ITC_WRAP(DownloadAbort(id)); }
int32_t ChannelFileInfo(const char* url, int32_t timeout, uint32_t info[4]) { ITC_WRAP(FileInfo(url, timeout, info)); }
int32_t ChannelBrowserInfo(int32_t selector, char* text, uint32_t size) { ITC_WRAP(BrowserInfo(selector, text, size)); }
int32_t ChannelFileReadAvail(uint32_t id, int32_t offset, int32_t count, int32_t* available) {
  ITC_WRAP(FileReadAvail(id, offset, count, available));
}
int32_t ChannelSetFastStreaming(uint32_t flags) { ITC_WRAP(SetFastStreaming(flags)); }
int32_t ChannelBandwidth(int32_t profiler, int32_t request, int32_t stream, int32_t* rate) {
  ITC_WRAP(Bandwidth(profiler, request, stream, rate));
}

#undef ITC_WRAP

// Stricter than the wrappers: only a status of exactly 0 with a non-empty text gives 1. A size of
// 0 or less is refused, as the cast to unsigned would turn a negative one into a huge limit.
int32_t ChannelSearchContentName(const char* name, char* path, int32_t size, int32_t preempt) {
  ChannelClient* c = Channel();
  if (!c || size <= 0 || !path) return 0;
  // A failing call leaves the buffer alone, so old contents would otherwise remain there for the
  // caller.
  path[0] = '\0';
  return c->SearchContent(name, path, static_cast<uint32_t>(size), preempt) == 0 && path[0] ? 1 : 0;
}

// Follows the rules of ChannelSearchContentName for a URL. Search in base/inetfsp.cpp tests for
// exactly 1.
int32_t ChannelSearchLibraryName(const char* name, char* url, int32_t size, int32_t preempt) {
  ChannelClient* c = Channel();
  if (!c || size <= 0 || !url) return 0;
  url[0] = '\0';
  return c->SearchLibrary(name, url, static_cast<uint32_t>(size), preempt) == 0 && url[0] ? 1 : 0;
}

// The functions look up the channel at each call, so the tables hold no pointer to a client.
void ChannelInstallSeams() {
  InetSearch().SearchContent = ChannelSearchContentName;
  InetSearch().SearchLibrary = ChannelSearchLibraryName;
  FileChannelCalls& f = FileChannel();
  f.TrustMode = ChannelTrustMode;
  f.Open = ChannelFileOpen;
  f.Close = ChannelFileClose;
  f.Read = ChannelFileRead;
  f.Seek = ChannelFileSeek;
  f.Preload = ChannelFilePreload;
  f.ReadAvail = ChannelFileReadAvail;
  f.ReadText = ChannelReadText;
}

// Null search pointers make Search answer "not found" without calling. The file table is replaced
// whole, so entries added to ChannelInstallSeams later are reset too.
void ChannelRemoveSeams() {
  InetSearch().SearchContent = nullptr;
  InetSearch().SearchLibrary = nullptr;
  // Without the channel the file layer answers as it does when there never was one.
  FileChannel() = FileChannelCalls{};
}
