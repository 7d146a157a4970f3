// The channel to the browser plug-in that started this program: one shared block (ChannelBlock) and five
// registered window messages. The runtime creates the block, names it after its channel window and is
// the only caller; the plug-in answers, at once or later with itcMsgReturn. The operations that travel
// over it are in base/inet_w.h.
#pragma once
#include <cstdint>

#include "platform/core.h"

// ChannelBlock: 32-bit little-endian words, then the data area.
constexpr uint32_t kItcBlockSize = 65596;
constexpr uint32_t kItcDataSize = 65536;
constexpr uint32_t kItcWidth = 0;
constexpr uint32_t kItcHeight = 4;
constexpr uint32_t kItcEmbedStyle = 8;
constexpr uint32_t kItcPaletteStyle = 12;
constexpr uint32_t kItcTrustMode = 16;
constexpr uint32_t kItcRuntimeWindow = 20;
constexpr uint32_t kItcChannelWindow = 24;
constexpr uint32_t kItcPluginWindow = 28;
constexpr uint32_t kItcOperation = 32;
constexpr uint32_t kItcStatus = 36;
constexpr uint32_t kItcReserved = 40;
constexpr uint32_t kItcArg1 = 44;
constexpr uint32_t kItcArg2 = 48;
constexpr uint32_t kItcArg3 = 52;
constexpr uint32_t kItcArg4 = 56;
constexpr uint32_t kItcData = 60;

// Status codes of the block's status word and of the operations.
constexpr int32_t kItcSuccess = 0;
constexpr int32_t kItcPending = 1;
constexpr int32_t kItcFailed = -1;
constexpr int32_t kItcBadParameter = -2;
constexpr int32_t kItcNoMatch = -3;
constexpr int32_t kItcNoMemory = -4;
constexpr int32_t kItcBadInstance = -5;
constexpr int32_t kItcTimeOut = -6;
constexpr int32_t kItcPrematureEnd = -7;
constexpr int32_t kItcNotSupported = -8;
constexpr int32_t kItcReadOnly = -9;
constexpr int32_t kItcBadVersion = -10;
constexpr int32_t kItcUnimplemented = -11;
constexpr int32_t kItcBusy = -12;
constexpr int32_t kItcSecurity = -13;
constexpr int32_t kItcServerFile = -14;
constexpr int32_t kItcUnauthorizedUrl = -15;

constexpr const char* kItcWindowClass = "netItcWinClass";
constexpr const char* kItcMsgOpened = "itcMsgOpened";
constexpr const char* kItcMsgClosed = "itcMsgClosed";
constexpr const char* kItcMsgCall = "itcMsgCall";
constexpr const char* kItcMsgReturn = "itcMsgReturn";
constexpr const char* kItcMsgCancel = "itcMsgCancel";

// A pending call that has not been answered after this long is cancelled and fails with -6.
constexpr plat::DWORD kItcDefaultPendingTimeout = 120000;

// The runtime's side of the channel (one instance, Channel(), null without a channel).
struct ChannelClient {
  plat::HWND channel_window = 0;
  plat::HWND runtime_window = 0;
  plat::UINT msg_opened = 0, msg_closed = 0, msg_call = 0, msg_return = 0, msg_cancel = 0;
  bool broken = false;  // Ctrl+Q during a wait; never cleared
  bool busy = false;    // a call is in progress
  plat::HANDLE mapping = 0;
  uint8_t* view = nullptr;
  int32_t* result_slot = nullptr;  // where the current call's result goes
  int32_t result = 0;              // the current call's result
  // What the current call copies its results into (by operation, see base/inet_w.cpp).
  void* out = nullptr;
  uint32_t out_size = 0;
  // An operation with a time-out of its own (seconds) may wait that long and a little more.
  uint32_t own_timeout_s = 0;

  uint32_t Word(uint32_t offset) const;
  void SetWord(uint32_t offset, uint32_t value);
  char* Data() { return reinterpret_cast<char*>(view + kItcData); }

  // The operations (base/inet_w.cpp). Each gives -12 while a call is in progress, -1 when the channel is
  // broken, names no plug-in window or the call failed, -2 for arguments refused before the call, else
  // the call's result.
  int32_t FileOpen(const char* url, uint32_t* id);
  int32_t FileClose(uint32_t id);
  int32_t FileRead(uint32_t id, void* buffer, uint32_t count, uint32_t* total);
  int32_t FileSeek(uint32_t id, int32_t offset, int32_t origin, int32_t* position);
  int32_t FilePreload(uint32_t id, int32_t offset, int32_t count);
  int32_t GotoUrl(const char* url, const char* target);
  int32_t GetMapUrl(char* buffer, uint32_t size);
  int32_t Retrieve(const char* url, char* name, uint32_t size);
  int32_t ReadText(const char* url, char* buffer, uint32_t max_length, uint32_t flags);
  int32_t SearchContent(const char* name, char* path, uint32_t size, int32_t preempt);
  int32_t SearchLibrary(const char* name, char* url, uint32_t size, int32_t preempt);
  int32_t GetDebugLevel(int32_t* level);
  int32_t SetDebugLevel(int32_t level);
  int32_t DownloadBackground(const char* url, const char* name, uint32_t* id);
  int32_t DownloadPercent(uint32_t id, int32_t* percent);
  int32_t DownloadError(uint32_t id, int32_t* error);
  int32_t DownloadName(uint32_t id, char* path, uint32_t size);
  int32_t DownloadAbort(uint32_t id);
  int32_t FileInfo(const char* url, int32_t timeout, uint32_t info[4]);
  int32_t BrowserInfo(int32_t selector, char* text, uint32_t size);
  int32_t FileReadAvail(uint32_t id, int32_t offset, int32_t count, int32_t* available);
  int32_t SetFastStreaming(uint32_t flags);
  int32_t Bandwidth(int32_t profiler, int32_t request, int32_t stream, int32_t* rate);

 private:
  // Checks the state, writes operation and argument words, calls and gives the method's result.
  int32_t Call(uint32_t op, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, bool keep_a4, void* out,
               uint32_t out_size);
  bool PutStrings(const char* first, const char* second);
};

ChannelClient* Channel();

// Registers the class "netItcWinClass"; 0 or -1.
int32_t ChannelRegisterClass();
// 0 without a usable "/PARENT n" switch or when the channel is open; 2 when it could not be made. The
// switch and its value are cut out of the command line.
int32_t ChannelConnectFromCommandLine(char* command_line);
// Ends the channel, deletes the client and unregisters the class.
void ChannelClose();
int32_t ChannelIsConnected();
int32_t ChannelIsBusy();
int32_t ChannelTrustMode();  // 1 (not trusting) without a channel
int32_t ChannelEmbedStyle();
int32_t ChannelPaletteStyle();
plat::HWND ChannelPluginWindow();
int32_t ChannelSetRuntimeWindow(plat::HWND window);
// Performs the call an operation has set up in the block: 0 when an answer was decoded, -1 when not.
int32_t ChannelCallAndWait();
void ChannelSetPendingTimeout(plat::DWORD ms);

// Finds "-name" or "/name" (a whole word, any case) in a command line, copies the next word into value
// (size bytes, cut to fit) and cuts both out of the line. 1 when found, 0 else.
int FindCommandLineSwitch(char* command_line, const char* name, char* value, uint32_t size);
