// The plug-in's side of the channel, shared by q7fakeplugin and q7play (chanserver.h).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/fakeplugin/chanserver.h"
#include "plugin/chanblock.h"
#include "platform/fs.h"
#include "platform/ipc.h"
#include "platform/message.h"
#include "platform/window.h"

using namespace plat;

namespace chanserver {

namespace {

constexpr uint32_t kBlockSize = kItcBlockSize, kDataSize = kItcDataSize;

// Only the path and the position are kept; a read loads the file anew, so no handle stays open
// between calls.
struct OpenFile {
  std::string path;
  uint32_t pos = 0;
};

// The one call left unanswered for now. Serve completes it once NowMs reaches due, unless its rule
// is "stall".
struct Pending {
  bool active = false;
  uint32_t op = 0;
  long due = 0;
  Rule rule;
};

// The whole state of the server, reached by the window procedures through g. A null block means
// that no channel is open, and the block is set and cleared together with mapping.
struct Server : Options {
  HWND window = 0;
  HWND channel = 0;
  HANDLE mapping = 0;
  uint8_t* block = nullptr;
  UINT opened = 0, closed = 0, call = 0, ret = 0, cancel = 0;
  std::map<uint32_t, OpenFile> files;
  uint32_t next_id = 1, next_download = 1;
  std::map<uint32_t, std::string> downloads;
  int32_t debug_level = 0;
  uint32_t features = 0;
  Pending pending;
  long last_call = 0;
  bool opened_file = false;
  size_t typed = 0;  // keys typed so far
  long next_key = 0;
  FILE* log = nullptr;
} g;

// Milliseconds from a monotonic clock, so setting the system time does not move a deadline.
long NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// The block is read and written only through the shared bounded reader.
chanblock::BlockView View() { return chanblock::BlockView(g.block); }
// Offsets are bytes into the block. Words 0 to 16 are the settings written on opening, 20 is the
// runtime's window, 24 the channel window, 32 the operation and 36 its status (1 while pending).
// 44, 48, 52 and 56 hold the four arguments, and results are written over them.
uint32_t W(uint32_t off) { return View().Word(off); }
void SetW(uint32_t off, uint32_t v) { View().SetWord(off, v); }
char* Data() { return View().Data(); }
std::string Text(uint32_t offset) { return View().Text(offset); }
void PutText(const std::string& s) { View().PutText(0, s); }

void Say(const std::string& line) {
  if (!g.verbose) return;
  std::printf("%s: %s\n", g.name.c_str(), line.c_str());
  std::fflush(stdout);
}

const char* OpName(uint32_t op) { return chanblock::OpName(op); }

void Log(const std::string& line) {
  if (!g.log) return;
  std::fprintf(g.log, "%s\n", line.c_str());
  std::fflush(g.log);
}

std::string BaseName(const std::string& url) {
  size_t k = url.find_last_of("/\\:");
  return k == std::string::npos ? url : url.substr(k + 1);
}

bool ReadWhole(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  *out = ss.str();
  return true;
}

// Directories and other special files count as missing. *sb is filled only on success.
bool Exists(const std::string& path, struct stat* sb = nullptr) {
  struct stat s;
  if (stat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) return false;
  if (sb) *sb = s;
  return true;
}

// A rule for the operation's own number goes before the "*" rule; without either, the default Rule
// applies.
Rule RuleFor(uint32_t op) {
  auto it = g.rules.find(std::to_string(op));
  if (it != g.rules.end()) return it->second;
  it = g.rules.find("*");
  return it != g.rules.end() ? it->second : Rule{};
}

// Performs an operation on the block: writes the results and gives the status.
int32_t Perform(uint32_t op, const Rule& rule) {
  // Read up front because the cases below put their results into these same words.
  uint32_t a1 = W(44), a2 = W(48), a3 = W(52), a4 = W(56);
  bool hostile = rule.mode == "hostile";
  const chanblock::OpInfo* info = chanblock::FindOp(op);
  // Has to stay ahead of the switch: the cases use the offsets and lengths as given and do not
  // check them again.
  if (!info || View().CheckArgs(*info) != 0) return -2;
  switch (op) {
    case 1: {
      SetW(48, 0);
      std::string path = g.folder + "/" + BaseName(Text(a1));
      if (!Exists(path)) return -14;
      // Numbers start at 1, so the 0 written to word 48 above can stand for no file.
      uint32_t id = g.next_id++;
      g.files[id] = OpenFile{path, 0};
      // Lets TypeNextKey and the idle stop in Serve begin; until a file has been opened neither
      // does anything.
      g.opened_file = true;
      SetW(48, id);
      return 0;
    }
    case 2:
      return g.files.erase(a1) ? 0 : -2;
    case 3: {
      SetW(56, 0);
      auto it = g.files.find(a1);
      if (it == g.files.end()) return -2;
      std::string bytes;
      ReadWhole(it->second.path, &bytes);
      uint32_t pos = it->second.pos, n = 0;
      // Gives what is left when that is less than asked: a 10-byte file at position 8 asked for 4
      // bytes gives 2. A position at or past the end gives 0.
      if (pos < bytes.size()) n = static_cast<uint32_t>(bytes.size() - pos < a3 ? bytes.size() - pos : a3);
      std::memcpy(Data() + a2, bytes.data() + pos, n);
      it->second.pos += n;
      // The hostile answer claims one byte more than was asked for, while the data and the
      // position stay true.
      SetW(56, hostile ? a3 + 1 : n);
      return 0;
    }
    case 4: {
      SetW(56, 0);
      auto it = g.files.find(a1);
      if (it == g.files.end() || a3 > 2) return -2;
      std::string bytes;
      ReadWhole(it->second.path, &bytes);
      // The origin is 0 for the start, 1 for the current position and 2 for the end. The offset is
      // signed: -4 from the end of a 10-byte file gives 6. The sum is made in 64 bits so that a
      // place before the start shows as negative and is refused.
      int64_t base = a3 == 0 ? 0 : a3 == 1 ? it->second.pos : static_cast<int64_t>(bytes.size());
      int64_t pos = base + static_cast<int32_t>(a2);
      if (pos < 0) return -2;
      it->second.pos = static_cast<uint32_t>(pos);
      SetW(56, it->second.pos);
      return 0;
    }
    case 5:
      return g.files.count(a1) ? 0 : -2;
    case 6:
      return 0;
    case 7: {
      if (g.map_url.empty()) return -1;
      // At most a2 - 2 characters are passed on: with a2 = 10, the first 8.
      std::string u = g.map_url.substr(0, a2 >= 2 ? a2 - 2 : 0);
      if (a2 == 0) return -2;
      View().PutText(a1, u, a2);
      return 0;
    }
    case 8: {
      std::string path = g.urls + "/" + BaseName(Text(a1));
      if (!Exists(path)) {
        PutText("");
        return -1;
      }
      PutText(path);
      return 0;
    }
    case 9: {
      // With this bit set the second argument is the offset of a request body. It is logged before
      // PutText writes the reply over the data area.
      if (a4 & 0x10000) Log("body " + Text(a2));
      std::string text;
      if (!ReadWhole(g.urls + "/" + BaseName(Text(a1)), &text)) return -1;
      if (hostile) {
        // The page over the whole area, past the length asked and without a terminator.
        for (uint32_t i = 0; i < kDataSize; ++i) Data()[i] = text.empty() ? 'x' : text[i % text.size()];
        return 0;
      }
      PutText(text.substr(0, a3));
      return 0;
    }
    case 10:
    case 11: {
      std::string name = BaseName(Text(a1));
      std::string path = (op == 10 ? g.folder : g.urls) + "/" + name;
      if (!Exists(path)) {
        PutText("");
        return -3;
      }
      if (hostile) {
        std::memset(Data(), 'x', kDataSize);
        return 0;
      }
      // Operation 10 gives a path on disk and 11 an address, though both need the file to exist.
      PutText(op == 10 ? path : "http://fake/" + name);
      return 0;
    }
    case 12:
      SetW(44, static_cast<uint32_t>(g.debug_level));
      return 0;
    case 13: {
      // The word that brought the new level carries the old one back, so the old value is saved
      // first.
      int32_t old = g.debug_level;
      g.debug_level = static_cast<int32_t>(a1);
      SetW(44, static_cast<uint32_t>(old));
      return 0;
    }
    case 14: {
      uint32_t id = g.next_download++;
      std::string name = Text(a2);
      // Without a name of its own, the download points at the served file, and operation 17 gives
      // that path back. Whether the file exists is not looked at here.
      g.downloads[id] = name.empty() ? g.urls + "/" + BaseName(Text(a1)) : name;
      SetW(52, id);
      return 0;
    }
    case 15:
      SetW(48, 100);
      return 0;
    case 16:
      SetW(48, g.downloads.count(a1) ? 0 : static_cast<uint32_t>(-15));
      return 0;
    case 17: {
      auto it = g.downloads.find(a1);
      PutText(it == g.downloads.end() ? "" : it->second);
      return 0;
    }
    case 18:
      g.downloads.erase(a1);
      return 0;
    case 19: {
      struct stat sb;
      if (!Exists(g.urls + "/" + BaseName(Text(a1)), &sb)) {
        SetW(48, 0);
        SetW(52, 0);
        SetW(56, 0);
        return -14;
      }
      SetW(48, 1);
      SetW(52, static_cast<uint32_t>(sb.st_size));
      SetW(56, static_cast<uint32_t>(sb.st_mtime));
      return 0;
    }
    case 20:
      if (a1 == 0) PutText("FakeBrowser/1.0");
      else if (a1 == 1) PutText("1.2.3.4");
      else {
        PutText("");
        return -2;
      }
      return 0;
    case 21: {
      auto it = g.files.find(a1);
      if (it == g.files.end()) return -2;
      struct stat sb {};
      Exists(it->second.path, &sb);
      // What remains after offset a2, kept between 0 and a3: size 100 with a2 = 90 and a3 = 50
      // gives 10. A file that has gone leaves sb zeroed.
      int64_t left = static_cast<int64_t>(sb.st_size) - static_cast<int32_t>(a2);
      if (left < 0) left = 0;
      SetW(56, static_cast<uint32_t>(left < a3 ? left : a3));
      return 0;
    }
    case 22:
      // Only bit 0x2000 can be changed by the call; the other bits keep their values.
      g.features = (g.features & ~0x2000u) | (a1 & 0x2000u);
      return 0;
    case 23:
      if (static_cast<int32_t>(a2) != -1) SetW(56, 12345);
      return 0;
    default:
      return -2;
  }
}

// A "status" rule still performs the operation, so the block holds real results under a status
// taken from the rule.
int32_t Answer(uint32_t op, const Rule& rule) {
  int32_t s = Perform(op, rule);
  return rule.mode == "status" ? static_cast<int32_t>(rule.n) : s;
}

// Word 28 is cleared while the block is still mapped. Setting g.block to null makes later messages
// refused and a second call harmless.
void CloseBlock() {
  if (!g.block) return;
  SetW(28, 0);
  UnmapViewOfFile(g.block);
  CloseHandle(g.mapping);
  g.block = nullptr;
  g.mapping = 0;
}

void OnCall(HWND from) {
  uint32_t op = W(32);
  std::ostringstream line;
  // Logged before the operation runs, since its results replace the arguments and may replace the
  // text.
  line << "call " << op << " " << W(44) << " " << W(48) << " " << W(52) << " " << W(56) << " [" << Text(0) << "]";
  if (op == 6 || op == 9 || op == 14) line << " [" << Text(W(48)) << "]";
  Log(line.str());
  // The quiet time that TypeNextKey and the idle stop wait for is measured from here.
  g.last_call = NowMs();
  // These file operations are kept out of the console lines but are still in the log.
  if (op != 3 && op != 4 && op != 5 && op != 21) {
    // Only a call whose first argument names a string says it: the area may still hold an earlier call's data.
    std::string said = OpName(op);
    const chanblock::OpInfo* info = chanblock::FindOp(op);
    // Bit 0 of string_args marks the first argument as the offset of a string.
    const std::string first = info && (info->string_args & 1) ? Text(W(44)) : std::string();
    if (!first.empty()) said.append(" ").append(first);
    Say(said);
  }
  (void)from;
  Rule rule = RuleFor(op);
  SetW(36, 0);
  if (rule.mode == "pending" || rule.mode == "stall" || rule.mode == "close" || rule.mode == "die") {
    // The arguments stay in the block and the operation is not performed yet; Complete does that
    // when due. Status 1 tells the runtime to wait for the return message.
    g.pending = Pending{true, op, NowMs() + rule.n, rule};
    SetW(36, 1);
    return;
  }
  SetW(36, static_cast<uint32_t>(Answer(op, rule)));
  // An answer given at once normally needs no return message. Operation 14 gets one all the same,
  // and a "spurious" rule sends one for any operation. It is posted, so it does not hold up the
  // reply to the call itself.
  if (rule.mode == "spurious" || op == 14) PostMessageA(g.channel, g.ret, 0, static_cast<LPARAM>(op));
}

void Complete() {
  Pending p = g.pending;
  // Cleared first, so that Serve does not take the same call up again.
  g.pending.active = false;
  if (p.rule.mode == "die") {
    Log("die");
    // Ends the process on the spot without normal cleanup; the log line above is already out
    // because Log flushes.
    _exit(7);
  }
  if (p.rule.mode == "close") {
    Log("closing");
    SendMessageA(g.channel, g.closed, 0, 0);
    CloseBlock();
    return;
  }
  // A completion counts only while the block still holds the call.
  if (!g.block || W(32) != p.op) return;
  // Kept before the status is overwritten: the return message goes out only if the call was still
  // marked as pending.
  uint32_t old = W(36);
  int32_t s = Answer(p.op, Rule{});
  SetW(36, static_cast<uint32_t>(s));
  if (old == 1) PostMessageA(g.channel, g.ret, 0, static_cast<LPARAM>(p.op));
}

// ---- target mode: the authoring tool's main window ----------------------------------------------------

constexpr UINT kTargetNotice = 0x4CC;
constexpr uint32_t kTargetRequest = 1226, kTargetAnswer = 1227, kTargetBusy = 57;
constexpr size_t kTargetHeader = 24, kTargetValue = 16;

// Writes byte by byte, low byte first, because values may start at any offset; the first integer
// of TargetAnswer lies at 24 + 2 = 26.
void PutU32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) (*b)[at + k] = static_cast<uint8_t>(v >> (8 * k));
}
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The answer block: result, size, count 3, the request's three words, then an integer, an inline text
// and an integer as the runtime's values lay them out (byte 1 the type: 1 integer, 0 text; an integer's
// 32 bits from byte 2; a short text's length plus one at byte 4 and its characters from byte 8).
std::vector<uint8_t> TargetAnswer(const uint8_t* request) {
  // 24 + 3 * 16 = 72 bytes, with the values at 24, 40 and 56. Everything starts as zero, so the
  // last integer needs only its type byte. The request must hold at least 24 bytes, which
  // TargetProc checks.
  std::vector<uint8_t> b(kTargetHeader + 3 * kTargetValue, 0);
  PutU32(&b, 0, 0);
  PutU32(&b, 4, static_cast<uint32_t>(b.size()));
  PutU32(&b, 8, 3);
  for (int k = 0; k < 3; ++k) PutU32(&b, 12 + 4 * k, GetU32(request + 12 + 4 * k));
  uint8_t* v = b.data() + kTargetHeader;
  v[1] = 1;
  PutU32(&b, kTargetHeader + 2, 42);
  v += kTargetValue;
  v[1] = 0;
  v[2] = 0;
  PutU32(&b, kTargetHeader + kTargetValue + 4, 5);
  std::memcpy(v + 8, "done", 4);
  v += kTargetValue;
  v[1] = 1;
  return b;
}

// Stands in for the authoring window. target_reply picks the outcome of a request: "busy" returns
// a code, "answer" sends the block back first, and anything else just returns 0.
LRESULT TargetProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == kTargetNotice) {
    Log("target notice " + std::to_string(lp));
    return static_cast<LRESULT>(g.target_notice_answer);
  }
  if (m == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    if (!data || data->dwData != kTargetRequest || !data->lpData || data->cbData < kTargetHeader) return 0;
    const auto* request = static_cast<const uint8_t*>(data->lpData);
    Log("target call " + std::to_string(GetU32(request)) + " " + std::to_string(GetU32(request + 8)));
    if (g.target_reply == "busy") return static_cast<LRESULT>(kTargetBusy);
    if (g.target_reply == "answer") {
      std::vector<uint8_t> answer = TargetAnswer(request);
      // The answer goes back to the sender while its own message is still being handled.
      // SendMessageA returns after delivery, so the local vector lives long enough.
      COPYDATASTRUCT back{kTargetAnswer, static_cast<DWORD>(answer.size()), answer.data()};
      Log("target answered " + std::to_string(SendMessageA(static_cast<HWND>(wp), WM_COPYDATA, h,
                                                           reinterpret_cast<LPARAM>(&back))));
    }
    return 0;
  }
  return DefWindowProcA(h, m, wp, lp);
}

LRESULT PluginProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  // The second test matters because an unregistered message number is 0, which would otherwise
  // match a message numbered 0.
  if (m == g.opened && m) {
    Log("opened");
    if (g.refuse || !IsWindow(static_cast<HWND>(wp))) return -1;
    char name[16];
    // The runtime's mapping is named after its channel window: window 0x1A2 gives itc000001a2.
    std::snprintf(name, sizeof name, "itc%08x", static_cast<unsigned>(wp));
    HANDLE map = OpenFileMappingA(FILE_MAP_WRITE, FALSE_, name);
    if (!map) return -1;
    auto* view = static_cast<uint8_t*>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, kBlockSize));
    if (!view) {
      CloseHandle(map);
      return -1;
    }
    // Set before the check below, because W reads through g.block. If word 24 names another
    // window, CloseBlock undoes it.
    g.block = view;
    g.mapping = map;
    if (W(24) != wp) {
      CloseBlock();
      return -1;
    }
    // The settings are in place before the message returns 0, so the runtime finds them as soon as
    // the opening succeeds.
    SetW(0, g.width);
    SetW(4, g.height);
    SetW(8, g.embed);
    SetW(12, g.palette);
    SetW(16, g.trust);
    g.channel = static_cast<HWND>(wp);
    Say("channel opened (embed style " + std::to_string(g.embed) + ", " + (g.trust == 1 ? "non-trusting" : "trusting") + ")");
    return 0;
  }
  if (m == g.call && m) {
    if (!g.block) return -1;
    if (wp != W(24)) return -2;
    OnCall(static_cast<HWND>(wp));
    return 0;
  }
  if (m == g.cancel && m) {
    if (!g.block) return -1;
    if (wp != W(24)) return -2;
    // The operation is logged before its word is cleared. With active off as well, a cancelled
    // call is never completed.
    Log("cancel " + std::to_string(W(32)));
    g.pending.active = false;
    SetW(32, 0);
    SetW(36, 0);
    return 0;
  }
  if (m == g.closed && m) {
    if (!g.block || wp != W(24)) return -2;
    Log("closed");
    Say("the runtime closed the channel");
    CloseBlock();
    return 0;
  }
  return DefWindowProcA(h, m, wp, lp);
}


// Types the next key when the runtime is between channel calls and its piece waits; a runtime still busy
// answers 2 (or not at all, inside a long step) and is asked again a little later.
void TypeNextKey() {
  if (g.typed >= g.keys.size() || !g.opened_file || g.pending.active || !g.block || NowMs() < g.next_key) return;
  const HWND runtime = W(20);
  // A call within the last 300 ms counts as the runtime still being at work.
  if (!runtime || NowMs() - g.last_call < 300) return;
  const UINT message = RegisterWindowMessageA(kKeyMessage);
  // Unsigned, so that a character above 127 is not passed on as a negative number.
  const unsigned char key = static_cast<unsigned char>(g.keys[g.typed]);
  uintptr_t answer = 0;
  SendMessageTimeoutA(runtime, message, g.window, key, SMTO_NORMAL, 200, &answer);
  g.next_key = NowMs() + 100;
  // Any other answer, or none within 200 ms, leaves typed unchanged, and the same key is offered
  // again after at least 100 ms.
  if (answer != 1) return;
  ++g.typed;
  // A typed key counts as activity, so the idle stop and the next key wait from this moment.
  g.last_call = NowMs();
  Say(std::string("typed '") + static_cast<char>(key) + "'");
}

// The signal handler does nothing but set this flag, and the loop in Serve acts on it. Serve also
// sets it for its own timed stops.
volatile sig_atomic_t g_stop = 0;
void OnStopSignal(int) { g_stop = 1; }

// The closing step: the screenshot when one is wanted (the runtime writes it while its window still shows),
// then itcMsgClosed; the runtime shuts down on its own.
void CloseChannel() {
  if (!g.block || !g.channel) return;
  const HWND runtime = W(20);
  if (!g.screenshot.empty() && runtime) {
    const UINT message = RegisterWindowMessageA(kScreenshotMessage);
    // A runtime gone quiet on the channel may still be opening its window or stepping its piece on a busy
    // machine: the listener comes with the window and answers 2 while the piece has work or paint pending,
    // so the request is asked again for a while, and at last for the window as it is (lParam 1). A call
    // served between two requests reuses the data area, so the path is put there for each.
    uintptr_t written = 0;
    const long asked = NowMs();
    for (;;) {
      written = 0;
      // After 10 seconds the request asks for the window as it is. The loop gives up after 15,
      // though a request begun just before that may itself take up to 10 more.
      const bool last = NowMs() - asked > 10000;
      PutText(g.screenshot);
      SendMessageTimeoutA(runtime, message, g.window, last ? 1 : 0, SMTO_NORMAL, 10000, &written);
      if (written == 1 || !IsWindow(runtime) || NowMs() - asked > 15000) break;
      MSG m;
      while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      usleep(50 * 1000);
    }
    Say(written == 1 ? "screenshot written to " + g.screenshot : "the runtime wrote no screenshot");
  }
  Say("closing the channel");
  Log("closing");
  SendMessageA(g.channel, g.closed, 0, 0);
  CloseBlock();
}

}  // namespace

// Reads OP:MODE or OP:MODE:N. "3:pending:500" gives operation "3", mode "pending" and n 500;
// "*:hostile" leaves n as the caller set it. Text without a colon is refused with both outputs
// untouched.
bool ParseRule(const std::string& r, std::string* op, Rule* rule) {
  size_t c1 = r.find(':');
  if (c1 == std::string::npos) return false;
  std::string rest = r.substr(c1 + 1);
  size_t c2 = rest.find(':');
  rule->mode = rest.substr(0, c2);
  if (c2 != std::string::npos) rule->n = std::strtol(rest.c_str() + c2 + 1, nullptr, 10);
  *op = r.substr(0, c1);
  return true;
}

// Starts the runtime and serves its channel until it ends, all on one thread. Gives the runtime's
// exit code, 128 plus the signal number if a signal ended it, 124 when the time limit ran out, and
// 2 when nothing could be started.
int Serve(const Options& options, const std::vector<std::string>& program) {
  if (program.empty()) return 2;
  // Assigns just the Options part of g; the server's own fields keep their values.
  static_cast<Options&>(g) = options;
  if (!g.log_path.empty()) g.log = std::fopen(g.log_path.c_str(), "w");

  g.opened = RegisterWindowMessageA("itcMsgOpened");
  g.closed = RegisterWindowMessageA("itcMsgClosed");
  g.call = RegisterWindowMessageA("itcMsgCall");
  g.ret = RegisterWindowMessageA("itcMsgReturn");
  g.cancel = RegisterWindowMessageA("itcMsgCancel");
  WNDCLASSA wc{};
  wc.lpfnWndProc = PluginProc;
  wc.lpszClassName = "Q7FakePluginWindow";
  RegisterClassA(&wc);
  // The window has to exist before the runtime starts, because its number goes on the command line
  // after /PARENT.
  g.window = CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP, 0, 0, static_cast<int>(g.width),
                             static_cast<int>(g.height), 0, 0, 0, nullptr);

  std::vector<std::string> child{program[0], "/PARENT", std::to_string(g.window)};
  for (size_t k = 1; k < program.size(); ++k) child.push_back(program[k]);
  if (g.target_icon) {
    WNDCLASSA tc{};
    tc.lpfnWndProc = TargetProc;
    tc.lpszClassName = "PVRMainClass";
    RegisterClassA(&tc);
    const HWND target = CreateWindowExA(0, tc.lpszClassName, "Target", WS_POPUP, 0, 0, 10, 10, 0, 0, 0, nullptr);
    child.insert(child.end(), {"-TARGETWINDOW", std::to_string(target), "-TARGETICON", std::to_string(g.target_icon)});
  }
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  int pid = ipc::Spawn(child, g.environment);
  if (pid < 0) {
    std::fprintf(stderr, "%s: cannot start %s\n", g.name.c_str(), program[0].c_str());
    return 2;
  }
  Say("started " + program[0]);
  const long started = NowMs();
  // 0 stands for no limit.
  long deadline = g.timeout > 0 ? started + g.timeout : 0;
  int status = 0;
  bool closing = false;
  long stop_asked = 0;
  for (;;) {
    // A wait of 0 only asks whether the runtime has ended, so the loop goes on serving messages.
    if (ipc::WaitChild(pid, 0, &status)) break;
    MSG m;
    while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    if (g.pending.active && g.pending.rule.mode != "stall" && NowMs() >= g.pending.due) Complete();
    if (g.stop_after > 0 && NowMs() - started >= g.stop_after) g_stop = 1;
    TypeNextKey();
    if (g.stop_when_idle > 0 && g.opened_file && !g.pending.active && g.typed >= g.keys.size() &&
        NowMs() - g.last_call >= g.stop_when_idle)
      g_stop = 1;
    // The closing step needs the channel: a stop that comes before the runtime opened it waits for it, a
    // little; a runtime that never opens one is asked to end by signal.
    if (g_stop && !closing && g.block && g.channel) {
      // Lets the closing step run once; afterwards the loop keeps serving until the runtime ends
      // or the time limit is reached.
      closing = true;
      CloseChannel();
    } else if (g_stop && !closing && !stop_asked) {
      stop_asked = NowMs();
    } else if (g_stop && !closing && NowMs() - stop_asked > 10000) {
      closing = true;
      Say("the runtime opened no channel: ending it");
      kill(pid, SIGTERM);
    }
    if (deadline && NowMs() > deadline) {
      std::fprintf(stderr, "%s: time limit reached, stopping %s\n", g.name.c_str(), program[0].c_str());
      kill(pid, SIGKILL);
      // Collects the killed process, waiting up to five seconds for it.
      ipc::WaitChild(pid, 5000, &status);
      return 124;
    }
    ipc::Pump(5);
  }
  if (g.log) std::fclose(g.log);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  Say("the runtime ended with status " + std::to_string(code));
  return code;
}

}  // namespace chanserver
