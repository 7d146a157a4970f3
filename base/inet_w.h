// The operations over the channel to the browser plug-in (base/inetitc.h), as C wrappers for the rest of
// the runtime: 2 without a channel (nothing is sent), 1 when the operation failed, 0 otherwise (so a
// positive status counts as success). Texts are copied into the caller's buffer of size bytes, cut to fit
// and always terminated.
#pragma once
#include <cstdint>

struct ChannelClient;

// Operation codes.
constexpr uint32_t kItcOpOpen = 1;
constexpr uint32_t kItcOpClose = 2;
constexpr uint32_t kItcOpRead = 3;
constexpr uint32_t kItcOpSeek = 4;
constexpr uint32_t kItcOpPreload = 5;
constexpr uint32_t kItcOpGotoUrl = 6;
constexpr uint32_t kItcOpGetMapUrl = 7;
constexpr uint32_t kItcOpRetrieve = 8;
constexpr uint32_t kItcOpReadText = 9;
constexpr uint32_t kItcOpSearchContent = 10;
constexpr uint32_t kItcOpSearchLibrary = 11;
constexpr uint32_t kItcOpGetDebugLevel = 12;
constexpr uint32_t kItcOpSetDebugLevel = 13;
constexpr uint32_t kItcOpDownloadBackground = 14;
constexpr uint32_t kItcOpPercentDone = 15;
constexpr uint32_t kItcOpError = 16;
constexpr uint32_t kItcOpDownloadName = 17;
constexpr uint32_t kItcOpAbort = 18;
constexpr uint32_t kItcOpFileInfo = 19;
constexpr uint32_t kItcOpBrowserInfo = 20;
constexpr uint32_t kItcOpReadAvail = 21;
constexpr uint32_t kItcOpVorlindEnable = 22;
constexpr uint32_t kItcOpBandwidth = 23;

// ReadText flags: bits 0-15 a time-out in seconds (0 is sent as 1: no time-out), then these.
constexpr uint32_t kReadTextPost = 0x10000;
constexpr uint32_t kReadTextDefaultHeader = 0x20000;
constexpr uint32_t kReadTextFileBody = 0x40000;
// The fast-streaming bit of the flag word sent by ChannelSetFastStreaming.
constexpr uint32_t kFastStreamingFlag = 0x2000;

// Bytes asked of the plug-in in one read call.
constexpr uint32_t kItcReadChunk = 65536;

int32_t ChannelFileOpen(const char* url, uint32_t* id);
int32_t ChannelFileClose(uint32_t id);
int32_t ChannelFileRead(uint32_t id, void* buffer, uint32_t count, uint32_t* total);
int32_t ChannelFileSeek(uint32_t id, int32_t offset, int32_t origin, int32_t* position);
int32_t ChannelFilePreload(uint32_t id, int32_t offset, int32_t count);
int32_t ChannelGotoUrl(const char* url, const char* target);
int32_t ChannelGetMapUrl(char* buffer, uint32_t size);
int32_t ChannelRetrieve(const char* url, char* name, uint32_t size);
// buffer holds the body when posting, and receives the text (at most max_length - 1 characters).
int32_t ChannelReadText(const char* url, char* buffer, uint32_t max_length, uint32_t flags);
// Name-level searches (the ones over file specs are in base/inetfsp.h): 1 found, 0 not found or no channel.
int32_t ChannelSearchContentName(const char* name, char* path, int32_t size, int32_t preempt);
int32_t ChannelSearchLibraryName(const char* name, char* url, int32_t size, int32_t preempt);
int32_t ChannelDownloadBackground(const char* url, const char* name, uint32_t* id);
int32_t ChannelDownloadPercent(uint32_t id, int32_t* percent);
int32_t ChannelDownloadError(uint32_t id, int32_t* error);
int32_t ChannelDownloadName(uint32_t id, char* path, uint32_t size);
int32_t ChannelDownloadAbort(uint32_t id);
// info: {flags, size, modification time, 0}.
int32_t ChannelFileInfo(const char* url, int32_t timeout, uint32_t info[4]);
int32_t ChannelBrowserInfo(int32_t selector, char* text, uint32_t size);
int32_t ChannelFileReadAvail(uint32_t id, int32_t offset, int32_t count, int32_t* available);
int32_t ChannelSetFastStreaming(uint32_t flags);
int32_t ChannelBandwidth(int32_t profiler, int32_t request, int32_t stream, int32_t* rate);

// For the channel itself: takes the block's answer into the current call's result and outputs (late:
// the answer came with itcMsgReturn).
void ChannelDecodeResults(ChannelClient& client, bool late);
// Puts the channel behind the file layer and the file-spec searches while it is open.
void ChannelInstallSeams();
void ChannelRemoveSeams();
