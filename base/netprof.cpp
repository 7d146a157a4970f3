/*
 * Measures network transfers by kind and can append the totals to a text file. Starting a session
 * adds a running transfer to its kind's counter, adding bytes brings both up to date, and ending
 * it drops the transfer while the counter keeps its totals. All of this hangs on one global
 * profiler, created during static initialization. NetProfInit decides whether there is a report
 * path, and without one NetProfWriteReport does nothing.
 */
#include "base/netprof.h"

#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace {

struct NetProfCounter;

// The bytes and elapsed time here are exactly what this transfer has put into its counter so far,
// which lets Update take them out again.
struct NetProfTransfer {
  uint32_t key = 0;
  uint32_t bytes = 0;
  uint32_t start = 0;
  uint32_t elapsed = 0;
};

struct NetProfCounter {
  uint32_t kind = 0;
  std::list<NetProfTransfer> running;
  uint32_t bytes = 0;
  uint32_t milliseconds = 0;
};

// A counter lives while the profiler lists it; its running transfers belong to it, so forgetting a counter
// forgets them too (they could no longer be found by kind anyway).
struct NetProfiler {
  std::list<NetProfCounter> counters;  // newest first
  std::string report_path;
};

std::unique_ptr<NetProfiler> g_profiler;

constexpr size_t kReportPathMax = 260;

// New counters go to the front. The list never moves its elements, so the pointer stays good until
// the counters are cleared.
NetProfCounter* FindCounter(uint32_t kind, bool make) {
  if (!g_profiler) return nullptr;
  for (NetProfCounter& c : g_profiler->counters) {
    if (c.kind == kind) return &c;
  }
  if (!make) return nullptr;
  g_profiler->counters.emplace_front();
  g_profiler->counters.front().kind = kind;
  return &g_profiler->counters.front();
}

// Transfers are pushed to the front, so if a key was started twice the newer one is found first.
std::list<NetProfTransfer>::iterator FindTransfer(NetProfCounter* c, uint32_t key) {
  for (auto it = c->running.begin(); it != c->running.end(); ++it) {
    if (it->key == key) return it;
  }
  return c->running.end();
}

// Replaces the transfer's old share with its new one. At 100 bytes and 200 ms, another 50 bytes at
// 350 ms takes out 100 and 200 and puts in 150 and 350. The arithmetic is unsigned, so it also
// holds when the tick count wraps, and after a reset only the growth counts: 0 - 100 + 150 leaves
// 50.
void Update(NetProfCounter* c, NetProfTransfer* t, uint32_t bytes) {
  c->bytes -= t->bytes;
  c->milliseconds -= t->elapsed;
  t->bytes += bytes;
  t->elapsed = plat::GetTickCount() - t->start;
  c->bytes += t->bytes;
  c->milliseconds += t->elapsed;
}

bool CanOpenForReading(const std::string& path) {
  plat::HANDLE h = plat::CreateFileA(path.c_str(), plat::GENERIC_READ, plat::FILE_SHARE_READ, nullptr,
                                     plat::OPEN_EXISTING, plat::FILE_ATTRIBUTE_NORMAL, 0);
  if (h == plat::INVALID_HANDLE_VALUE || h == 0) return false;
  plat::CloseHandle(h);
  return true;
}

// Appends text at the end of the file, creating it when missing (the C library's "a+").
void AppendToFile(const std::string& path, const char* text) {
  plat::HANDLE h = plat::CreateFileA(path.c_str(), plat::GENERIC_WRITE, plat::FILE_SHARE_READ, nullptr,
                                     plat::OPEN_ALWAYS, plat::FILE_ATTRIBUTE_NORMAL, 0);
  if (h == plat::INVALID_HANDLE_VALUE || h == 0) return;
  // Opening keeps existing contents and starts at offset 0, so without this move the new line
  // would overwrite the oldest ones.
  if (plat::SetFilePointer(h, 0, nullptr, plat::FILE_END) != plat::INVALID_SET_FILE_POINTER) {
    plat::DWORD written = 0;
    plat::WriteFile(h, text, static_cast<plat::DWORD>(std::strlen(text)), &written, nullptr);
  }
  plat::CloseHandle(h);
}

// Each format takes a long and two doubles in that order, and NetProfWriteReport relies on it.
const char* LineFormat(uint32_t kind) {
  switch (kind) {
    case kNetProfFileRead:
      return "INET_READ_FILE        BytesRead = %ld    Seconds = %5.3lf  Bandwidth(bytes/sec) = %5.1lf\n";
    case kNetProfUrlTransfer:
      return "INET_URL_TRANSFER     BytesRead = %ld    Seconds = %5.3lf  Bandwidth(bytes/sec) = %5.1lf\n";
    case kNetProfInetTransfer:
      return "NETPROF_INET_TRANSFER BytesRead = %ld    Seconds = %5.3lf  Bandwidth(bytes/sec) = %5.1lf\n";
    case kNetProfUrlConnect:
      return "INET_URL_CONNECT      Connections = %ld  Seconds = %5.3lf  Connections/second = %5.1lf\n";
    default:
      return nullptr;
  }
}

// The profiler exists before the program entry runs and goes away at exit.
struct StaticStartup {
  StaticStartup() { NetProfStartup(); }
} g_static_startup;

}  // namespace

void NetProfStartup() {
  if (!g_profiler) g_profiler = std::make_unique<NetProfiler>();
}

void NetProfInit(const char* folder) {
  NetProfStartup();
  // Cleared before any test, so every early return below leaves reporting off.
  g_profiler->report_path.clear();
  std::string base;
  if (folder) {
    // File names are appended directly, so the folder has to end with its separator.
    base = folder;
  } else {
    char program[plat::MAX_PATH + 1] = {};
    plat::DWORD n = plat::GetModuleFileNameA(0, program, sizeof program);
    // A result that fills the buffer means the path was cut short.
    if (n == 0 || n >= sizeof program) return;
    char* slash = std::strrchr(program, '\\');
    if (!slash) return;
    base.assign(program, slash + 1 - program);
  }
  // The presence of this file is the switch; its contents are not read.
  if (!CanOpenForReading(base + "NETPROF.on")) return;
  std::string report = base + "NETPROF.txt";
  if (report.size() > kReportPathMax) return;
  g_profiler->report_path = report;
}

void NetProfStartSession(uint32_t kind, uint32_t key) {
  NetProfCounter* c = FindCounter(kind, true);
  if (!c) return;
  NetProfTransfer t;
  t.key = key;
  t.start = plat::GetTickCount();
  c->running.push_front(t);
}

// Bytes for a kind or key that was never started are ignored.
void NetProfAddBytes(uint32_t kind, uint32_t key, uint32_t bytes) {
  NetProfCounter* c = FindCounter(kind, false);
  if (!c) return;
  auto it = FindTransfer(c, key);
  if (it != c->running.end()) Update(c, &*it, bytes);
}

// The bytes passed here are added to those reported before, so this is the last portion and not
// the total.
void NetProfEndSession(uint32_t kind, uint32_t key, uint32_t bytes) {
  NetProfCounter* c = FindCounter(kind, false);
  if (!c) return;
  auto it = FindTransfer(c, key);
  if (it == c->running.end()) return;
  Update(c, &*it, bytes);
  c->running.erase(it);
}

int32_t NetProfGetStat(uint32_t kind, int32_t selector) {
  // Asking about an unknown kind creates its counter, with all values at 0.
  NetProfCounter* c = FindCounter(kind, true);
  if (!c) return 0;
  switch (selector) {
    case kNetProfRate:
      if (c->milliseconds == 0) return 0;
      // 5000 bytes in 2000 ms give 2500 per second. Times of overlapping transfers are summed, so
      // this is a rate per transfer second.
      return static_cast<int32_t>(static_cast<double>(c->bytes) / (c->milliseconds * 0.001));
    case kNetProfBytes:
      return static_cast<int32_t>(c->bytes);
    case kNetProfMilliseconds:
      return static_cast<int32_t>(c->milliseconds);
    default:
      return 0;
  }
}

void NetProfResetCounter(uint32_t kind) {
  NetProfCounter* c = FindCounter(kind, true);
  if (!c) return;
  // Running transfers stay listed and go on counting from here.
  c->bytes = 0;
  c->milliseconds = 0;
}

void NetProfClear() {
  // Sessions still running are dropped too, so their later updates find nothing.
  if (g_profiler) g_profiler->counters.clear();
}

void NetProfWriteReport() {
  if (!g_profiler || g_profiler->report_path.empty()) return;
  for (const NetProfCounter& c : g_profiler->counters) {
    const char* format = LineFormat(c.kind);
    if (!format) continue;
    double seconds = c.milliseconds * 0.001;
    double rate = seconds == 0 ? 0.0 : c.bytes / seconds;
    char line[200];
    std::snprintf(line, sizeof line, format, static_cast<long>(static_cast<int32_t>(c.bytes)), seconds, rate);
    AppendToFile(g_profiler->report_path, line);
  }
}

// The pointer refers to the profiler's own string and must not be kept across another NetProfInit.
const char* NetProfReportPath() { return g_profiler ? g_profiler->report_path.c_str() : ""; }
