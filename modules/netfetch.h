// Fetching a URL through a network-service object of an extension module while the runtime stays responsive,
// and the download list: fetched data kept by URL as records of the network-fetch store (record-file slot 22).
// The download status object (QelNetCallbackObject, host class 10) is the runtime's own; its interface
// tables are here.
#pragma once
#include <cstdint>
#include <string>

#include "base/mem32_w.h"
#include "base/record.h"
#include "modules/kivo_abi.h"

// Results.
constexpr int32_t kFetchOk = 0;
constexpr int32_t kFetchFailed = 2;
constexpr int32_t kFetchRefused = 8004;  // bad arguments, or a URL the trust mode refuses
constexpr int32_t kDownloadNotFound = 8006;
constexpr uint16_t kAlertForeignUrl = 257;
constexpr int16_t kDownloadRecordType = -2;

// The network-service class of an extension module and its interfaces (the URL stream's network object).
constexpr QelGuid kClassNetService = kClassHostNetwork;
constexpr QelGuid kIidNetService = kIidHostNetwork;
constexpr QelGuid kIidNetServiceIdle = kIidHostNetworkProgress;
enum NetServiceSlot { kNetServiceFetch = 3, kNetServiceStop = 6 };  // fetch (URL, QelStream, QelNetCallback)
enum NetServiceIdleSlot { kNetServiceIdle = 4 };

// The download status object's two interfaces.
enum QelNetCallbackSlot { kNcbOnStatus = 3, kNcbOnDone, kNcbOnProgress, kNcbSetStatus };
enum QelNetCallbackExSlot { kNcbxSetTimeout = 3, kNcbxGetStatus };
constexpr uint32_t kNetCallbackStallMs = 10000;
extern const QelProc kNetCallbackOps[];
extern const QelProc kNetCallbackExOps[];
QelResult NetCallbackInit(QelInstance* self);

// Fetches url into a new block. timeoutMs 0: gives up after 30 s without progress (2, *cancelled set);
// above 0: gives up after that long in all (*cancelled set). Escape or Ctrl-break cancel. Without a data
// output the fetch ends as soon as some bytes or the size are known (a size probe). On success *data holds
// the bytes (*length of them) and name, when given, the URL's file name. 0, 2, or 8004 for a missing URL,
// length or cancelled output, or a URL on another server while not trusting (alert 257 shown).
int32_t FetchUrlAndWait(const char* url, int32_t timeoutMs, MemHandle* data, char* name, int32_t nameSize,
                        int32_t* length, int32_t* cancelled);

// The text after the last '/' or '\' (all of it without one), at most size - 1 characters.
void UrlFileName(const char* url, char* buffer, int32_t size);

struct DownloadEntry {
  MemHandle data = 0;  // until the list stores it
  std::string url;
  std::string name;
  uint32_t tick = 0;
  RecordRef record;
};
// A new entry holding data (which it owns until added); deleted by the list, or by DeleteDownloadEntry while
// it is in none.
DownloadEntry* NewDownloadEntry(const char* url, const char* name, MemHandle data);
void DeleteDownloadEntry(DownloadEntry* entry);
// Stores the entry's data as a record and keeps the entry (the list owns it from then on). 8006 without a
// list, the record layer's error otherwise (the entry stays the caller's).
int32_t DownloadListAdd(DownloadEntry* entry);
// The entry for url whose record still loads (0); an entry whose record is gone leaves the list: 8006.
int32_t DownloadListFind(const char* url, DownloadEntry** out);
// Discards the entry's record and removes it (0); 8006 when the record cannot be discarded; 0 for no entry.
int32_t DownloadListRemove(const char* url);

// Start-up and shutdown: the list and record-file slot 22 (1 on success, 0 when either could not be made);
// shutdown also releases a kept network service.
int32_t NetFetchInit();
void NetFetchShutdown();
// Puts the two into Modules() and makes the list when there is none yet.
void InstallNetFetch();
