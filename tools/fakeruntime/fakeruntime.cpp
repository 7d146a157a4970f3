// q7fakeruntime: a stand-in for the runtime program on the runtime's own channel client, for tests and
// benchmarks of the plug-in's side of the channel. Installed in a plug-in folder as the runtime the
// plug-in starts ("RUNQ7W32.EXE /PARENT n"), it opens the channel and runs a script of calls, writing one
// line per step to a log.
//
// The script is the file $Q7_FAKERUNTIME_SCRIPT, else "fakeruntime.script" beside the program; the log is
// $Q7_FAKERUNTIME_LOG, else "fakeruntime.log" beside the program. One command a line ('#' starts a
// comment); "$id" in an argument is the handle of the last open, "$map" the map URL last asked for:
//
//   mapurl                      GetMapUrl                       -> mapurl <status> <url>
//   open URL                    Open                            -> open <status> <handle>
//   read COUNT                  Read (64 KB a call)             -> read <status> <bytes> <hash>
//   readall                     Read 64 KB a call up to the end -> readall <status> <bytes> <hash> <ms>
//   download URL [NAME]         a background download (op 14; without a name the plug-in names the
//                               file in its download folder) -> download <status> <id>
//   waitdownloads MS            polls every download started (by download, or by a raw op 14 and its wait)
//                               (op 15, and op 16 for its error) until each has
//                               reached 100 or failed, at most MS -> downloaded <id> <percent> <error> <ms> <path>
//                               for each as it ends, then downloads <ended> <ms> <ms since the first op 14>
//   sleep MS                    handles what arrives for MS milliseconds -> sleep
//   seek OFFSET ORIGIN          Seek                            -> seek <status> <position>
//   text OFFSET TEXT            puts TEXT (to the line's end) into the data area at OFFSET
//   data OFFSET                 the text at OFFSET in the data area -> data <text>
//   hash OFFSET COUNT           the bytes at OFFSET in the data area -> hash <FNV-1a of them>
//   raw OP A1 A2 A3 A4          one itcMsgCall as written, no waiting for a return
//                                                   -> raw <reply> <status> <a1> <a2> <a3> <a4>
//   rawwp OP                    the same call with a window that is not the channel's -> rawwp <reply>
//   cancel                      itcMsgCancel        -> cancel <reply> <operation> <status>
//   wait                        pumps until an itcMsgReturn comes (at most 30 s)
//                                                   -> return <lparam> <status> <a1> <a2> <a3> <a4>, or "return none"
//   step                        pumps until the test posts "q7FakeRuntimeStep" to the channel window
//                                                   -> step <itcMsgReturns seen since the last raw, wait or step>
//   close                       ends the channel (itcMsgClosed to the plug-in) -> close
//
// The first lines of the log are "connect <0|2>" (2: the plug-in refused the channel) and, when
// connected, "block <width> <height> <embed style> <palette style> <trust mode>". The last is "end".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/inet_w.h"
#include "base/inetitc.h"
#include "platform/ipc.h"
#include "platform/message.h"
#include "platform/window.h"

using namespace plat;

namespace {

FILE* g_log = nullptr;
uint32_t g_id = 0;
std::string g_map;
int g_returns = 0;  // itcMsgReturns seen since the last raw, wait or step
std::vector<uint32_t> g_downloads;
// When the first background download was asked for (waitdownloads reports the time since then as well).
std::chrono::steady_clock::time_point g_first_download;
bool g_any_download = false;
void NoteDownloadAsked() {
  if (g_any_download) return;
  g_any_download = true;
  g_first_download = std::chrono::steady_clock::now();
}
UINT g_step = 0;

void Log(const std::string& line) {
  if (!g_log) return;
  std::fprintf(g_log, "%s\n", line.c_str());
  std::fflush(g_log);
}

std::string Beside(const char* program, const char* name) {
  std::string p = program;
  size_t slash = p.rfind('/');
  return (slash == std::string::npos ? std::string(".") : p.substr(0, slash)) + "/" + name;
}

uint64_t Hash(const uint8_t* p, size_t n, uint64_t h = 1469598103934665603ull) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

std::string Arg(const std::string& word) {
  if (word == "$id") return std::to_string(g_id);
  if (word == "$map") return g_map;
  return word;
}
uint32_t Num(const std::string& word) { return static_cast<uint32_t>(std::strtoll(Arg(word).c_str(), nullptr, 0)); }

std::string Words(ChannelClient& c) {
  std::ostringstream s;
  s << static_cast<int32_t>(c.Word(kItcStatus));
  for (uint32_t off : {kItcArg1, kItcArg2, kItcArg3, kItcArg4}) s << " " << static_cast<int32_t>(c.Word(off));
  return s.str();
}

// Takes what has arrived: itcMsgReturns to the channel window are counted (the answer stays in the block),
// the test's step message is reported, the rest is dispatched.
bool PumpOnce(ChannelClient& c, int wait_ms, long* return_lparam) {
  ipc::Pump(static_cast<DWORD>(wait_ms));
  bool stepped = false;
  MSG m;
  while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) {
    if (m.hwnd == c.channel_window && m.message == c.msg_return) {
      ++g_returns;
      if (return_lparam) *return_lparam = static_cast<long>(m.lParam);
    } else if (m.hwnd == c.channel_window && m.message == g_step) {
      stepped = true;
    } else {
      DispatchMessageA(&m);
    }
  }
  return stepped;
}

void Raw(ChannelClient& c, plat::HWND from, const std::vector<std::string>& w, const char* tag) {
  c.SetWord(kItcOperation, w.size() > 1 ? Num(w[1]) : 0);
  for (size_t k = 0; k < 4; ++k)
    if (w.size() > k + 2) c.SetWord(kItcArg1 + 4 * static_cast<uint32_t>(k), Num(w[k + 2]));
  c.SetWord(kItcStatus, static_cast<uint32_t>(kItcFailed));
  if (c.Word(kItcOperation) == kItcOpDownloadBackground) NoteDownloadAsked();
  g_returns = 0;
  LRESULT reply = SendMessageA(c.Word(kItcPluginWindow), c.msg_call, from, 0);
  Log(std::string(tag) + " " + std::to_string(reply) + " " + Words(c));
}

void Run(ChannelClient& c, const std::vector<std::string>& w, const std::string& line) {
  const std::string& cmd = w[0];
  if (cmd == "mapurl") {
    char url[1024] = "";
    int32_t r = c.GetMapUrl(url, sizeof url);
    if (r == 0) g_map = url;
    Log("mapurl " + std::to_string(r) + " " + url);
  } else if (cmd == "open" && w.size() > 1) {
    uint32_t id = 0;
    int32_t r = c.FileOpen(Arg(w[1]).c_str(), &id);
    if (r == 0) g_id = id;
    Log("open " + std::to_string(r) + " " + std::to_string(id));
  } else if (cmd == "read" && w.size() > 1) {
    std::vector<uint8_t> buf(Num(w[1]));
    uint32_t total = 0;
    int32_t r = c.FileRead(g_id, buf.data(), static_cast<uint32_t>(buf.size()), &total);
    Log("read " + std::to_string(r) + " " + std::to_string(total) + " " + std::to_string(Hash(buf.data(), total)));
  } else if (cmd == "readall") {
    std::vector<uint8_t> buf(kItcReadChunk);
    uint64_t h = Hash(nullptr, 0), total = 0;
    int32_t r = 0;
    auto start = std::chrono::steady_clock::now();
    for (;;) {
      uint32_t got = 0;
      r = c.FileRead(g_id, buf.data(), kItcReadChunk, &got);
      if (r != 0) break;
      h = Hash(buf.data(), got, h);
      total += got;
      if (got < kItcReadChunk) break;
    }
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    Log("readall " + std::to_string(r) + " " + std::to_string(total) + " " + std::to_string(h) + " " +
        std::to_string(ms));
  } else if (cmd == "download" && w.size() > 1) {
    uint32_t id = 0;
    NoteDownloadAsked();
    int32_t r = c.DownloadBackground(Arg(w[1]).c_str(), w.size() > 2 ? Arg(w[2]).c_str() : "", &id);
    if (r == 0) g_downloads.push_back(id);
    Log("download " + std::to_string(r) + " " + std::to_string(id));
  } else if (cmd == "waitdownloads" && w.size() > 1) {
    const auto start = std::chrono::steady_clock::now();
    const auto since = [&] { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(); };
    std::vector<bool> ended(g_downloads.size(), false);
    size_t left = g_downloads.size();
    while (left > 0 && since() < Num(w[1])) {
      for (size_t k = 0; k < g_downloads.size(); ++k) {
        if (ended[k]) continue;
        int32_t percent = 0, error = 0;
        const int32_t r = c.DownloadPercent(g_downloads[k], &percent);
        c.DownloadError(g_downloads[k], &error);
        if (r != 0 || percent >= 100 || error < 0) {
          ended[k] = true;
          --left;
          char name[1024] = "";
          c.DownloadName(g_downloads[k], name, sizeof name);
          Log("downloaded " + std::to_string(g_downloads[k]) + " " + std::to_string(percent) + " " +
              std::to_string(error) + " " + std::to_string(since()) + " " + name);
        }
      }
      if (left > 0) PumpOnce(c, 5, nullptr);
    }
    const double from_first =
        g_any_download ? std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_first_download).count() : 0;
    Log("downloads " + std::to_string(g_downloads.size() - left) + " " + std::to_string(since()) + " " +
        std::to_string(from_first));
  } else if (cmd == "sleep" && w.size() > 1) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Num(w[1]));
    while (std::chrono::steady_clock::now() < until && c.view) PumpOnce(c, 5, nullptr);
    Log("sleep");
  } else if (cmd == "seek" && w.size() > 2) {
    int32_t pos = 0;
    int32_t r = c.FileSeek(g_id, static_cast<int32_t>(Num(w[1])), static_cast<int32_t>(Num(w[2])), &pos);
    Log("seek " + std::to_string(r) + " " + std::to_string(pos));
  } else if (cmd == "text" && w.size() > 1) {
    uint32_t off = Num(w[1]);
    size_t at = line.find(w[1]) + w[1].size() + 1;
    std::string text = at < line.size() ? line.substr(at) : "";
    if (off < kItcDataSize && text.size() + 1 <= kItcDataSize - off) std::memcpy(c.Data() + off, text.c_str(), text.size() + 1);
  } else if (cmd == "data" && w.size() > 1) {
    uint32_t off = Num(w[1]);
    Log("data " + (off < kItcDataSize ? std::string(c.Data() + off, strnlen(c.Data() + off, kItcDataSize - off)) : ""));
  } else if (cmd == "hash" && w.size() > 2) {
    uint32_t off = Num(w[1]), n = Num(w[2]);
    if (off > kItcDataSize || n > kItcDataSize - off) n = 0;
    Log("hash " + std::to_string(Hash(reinterpret_cast<const uint8_t*>(c.Data()) + off, n)));
  } else if (cmd == "raw") {
    Raw(c, c.channel_window, w, "raw");
  } else if (cmd == "rawwp") {
    Raw(c, c.channel_window + 1, w, "rawwp");
  } else if (cmd == "cancel") {
    g_returns = 0;
    LRESULT reply = SendMessageA(c.Word(kItcPluginWindow), c.msg_cancel, c.channel_window, 0);
    Log("cancel " + std::to_string(reply) + " " + std::to_string(c.Word(kItcOperation)) + " " +
        std::to_string(static_cast<int32_t>(c.Word(kItcStatus))));
  } else if (cmd == "wait") {
    long lparam = -1;
    g_returns = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (g_returns == 0 && std::chrono::steady_clock::now() < until && c.view) PumpOnce(c, 10, &lparam);
    if (g_returns == 0) Log("return none");
    else Log("return " + std::to_string(lparam) + " " + Words(c));
    // A background download started by a raw call joins the ones waitdownloads follows.
    if (g_returns > 0 && lparam == static_cast<long>(kItcOpDownloadBackground) &&
        static_cast<int32_t>(c.Word(kItcStatus)) >= 0)
      g_downloads.push_back(c.Word(kItcArg3));
    g_returns = 0;
  } else if (cmd == "step") {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool stepped = false;
    while (!stepped && std::chrono::steady_clock::now() < until) stepped = PumpOnce(c, 10, nullptr);
    Log(stepped ? "step " + std::to_string(g_returns) : "step lost");
    g_returns = 0;
  } else if (cmd == "close") {
    ChannelClose();
    Log("close");
  } else {
    Log("unknown " + cmd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* script_env = std::getenv("Q7_FAKERUNTIME_SCRIPT");
  const char* log_env = std::getenv("Q7_FAKERUNTIME_LOG");
  const std::string script = script_env ? script_env : Beside(argv[0], "fakeruntime.script");
  const std::string log = log_env ? log_env : Beside(argv[0], "fakeruntime.log");
  g_log = std::fopen(log.c_str(), "w");
  g_step = RegisterWindowMessageA("q7FakeRuntimeStep");

  std::string command_line;
  for (int k = 1; k < argc; ++k) command_line += std::string(k > 1 ? " " : "") + argv[k];
  std::vector<char> line(command_line.begin(), command_line.end());
  line.push_back('\0');
  ChannelRegisterClass();
  int32_t r = ChannelConnectFromCommandLine(line.data());
  ChannelClient* c = Channel();
  Log("connect " + std::to_string(c ? r : 2));
  if (c) {
    std::ostringstream b;
    b << "block";
    for (uint32_t off : {kItcWidth, kItcHeight, kItcEmbedStyle, kItcPaletteStyle, kItcTrustMode}) b << " " << c->Word(off);
    Log(b.str());
    std::ifstream in(script);
    for (std::string text; std::getline(in, text);) {
      size_t hash = text.find('#');
      std::string body = hash == std::string::npos ? text : text.substr(0, hash);
      std::istringstream words(body);
      std::vector<std::string> w;
      for (std::string word; words >> word;) w.push_back(word);
      if (w.empty()) continue;
      if (!Channel()) {
        Log("no channel for " + w[0]);
        break;
      }
      Run(*Channel(), w, body);
    }
  }
  ChannelClose();
  Log("end");
  if (g_log) std::fclose(g_log);
  return 0;
}
