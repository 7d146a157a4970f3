// Network profiling: bytes and milliseconds of file reads and URL transfers, counted per kind of transfer.
// Measuring is always on; the text report NETPROF.txt is written only when a marker file NETPROF.on sits in
// the profiled folder (the program's folder for the runtime).
//
// Counts are u32 and wrap: an update takes a transfer's earlier totals off its counter before it adds the
// new ones, so a counter reset while a transfer runs gains only what that transfer moves afterwards.
#pragma once
#include <cstdint>

// Kinds of transfer.
constexpr uint32_t kNetProfFileRead = 0;     // reads of open local and channel files
constexpr uint32_t kNetProfUrlTransfer = 1;  // URL transfers of stream objects
constexpr uint32_t kNetProfInetTransfer = 2;  // known to the report only
constexpr uint32_t kNetProfUrlConnect = 4;   // connections of stream objects: bytes count connections

// NetProfGetStat selectors.
constexpr int32_t kNetProfRate = 0;   // bytes per second, truncated; 0 while no time is measured
constexpr int32_t kNetProfBytes = 1;
constexpr int32_t kNetProfMilliseconds = 2;

// Makes the empty profiler (already done during static initialisation; calling it again does nothing).
void NetProfStartup();
// folder: a Windows folder text ending in a separator, or null for the program's folder. The report is on
// when the folder holds NETPROF.on.
void NetProfInit(const char* folder);
void NetProfStartSession(uint32_t kind, uint32_t key);
void NetProfAddBytes(uint32_t kind, uint32_t key, uint32_t bytes);
void NetProfEndSession(uint32_t kind, uint32_t key, uint32_t bytes);
int32_t NetProfGetStat(uint32_t kind, int32_t selector);
void NetProfResetCounter(uint32_t kind);
// Forgets every counter, with the transfers still running under them.
void NetProfClear();
// Appends one line per counter to the report (nothing when the report is off).
void NetProfWriteReport();
// The report's Windows path, "" while the report is off.
const char* NetProfReportPath();
