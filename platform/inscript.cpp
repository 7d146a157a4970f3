/*
 * Turns script text into a list of timed steps, then plays them back as mouse, key and window
 * actions whenever the program would wait for a message. Parsing finishes before anything is
 * started, so a bad line leaves no step run. Start puts the steps in the single Runner and
 * installs OnIdle, which does one step per call and moves the virtual clock up to that step's
 * time. Both entry points, the environment one and the test one, switch to the virtual clock
 * before they call Start, because the step times count from the tick read there.
 */
#include "platform/inscript.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/gdi.h"
#include "platform/input.h"
#include "platform/message.h"
#include "platform/window.h"
#include "platform/window_internal.h"

namespace plat {

namespace {

using Step = InputScriptStep;

// Where the virtual clock of a script started from the environment begins: a fixed value, so that a
// program seeding its random numbers from the tick count makes the same ones every run.
constexpr DWORD kScriptClockStart = 0x100000;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Takes its argument by value, so the caller's word keeps its spelling; error messages can still
// quote it.
std::string LowerCase(std::string s) {
  for (char& c : s) c = Lower(c);
  return s;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The words of a line, and where the rest of the line begins after the first `count` words.
struct Words {
  std::vector<std::string> words;
  // One entry per word: the offset just past it, so the raw text after a word can be taken with
  // its blanks intact.
  std::vector<size_t> ends;
};

Words Split(const std::string& line) {
  Words w;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    // Trailing blanks end here without adding an empty word, so every word has at least one
    // character and callers may read its first one.
    if (i >= line.size()) break;
    const size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    w.words.push_back(line.substr(start, i - start));
    w.ends.push_back(i);
  }
  return w;
}

// A decimal number of at most `digits` digits, optionally signed.
bool Number(const std::string& s, bool allowSign, long limit, long* out) {
  // Fails on an empty string, a lone sign or any non-digit, and leaves *out alone. The 9-digit cap
  // keeps v within a 32-bit long, so the sum cannot overflow.
  size_t i = 0;
  bool negative = false;
  if (allowSign && i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  if (i >= s.size() || s.size() - i > 9) return false;
  long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  if (negative) v = -v;
  // A signed number may go one further down than up: limit 32767 takes -32768 but not 32768.
  if (v > limit || v < -limit - (allowSign ? 1 : 0)) return false;
  *out = v;
  return true;
}

bool Button(const std::string& word, UINT* out) {
  const std::string w = LowerCase(word);
  if (w == "left") *out = VK_LBUTTON;
  else if (w == "right") *out = VK_RBUTTON;
  else if (w == "middle") *out = VK_MBUTTON;
  else return false;
  return true;
}

struct KeyName {
  const char* name;
  UINT vk;
};
// Names must be lower case here, since Key lowers the word before it compares.
constexpr KeyName kKeyNames[] = {
    {"return", VK_RETURN}, {"enter", VK_RETURN},   {"tab", VK_TAB},          {"escape", VK_ESCAPE},
    {"esc", VK_ESCAPE},    {"space", VK_SPACE},    {"back", VK_BACK},        {"backspace", VK_BACK},
    {"delete", VK_DELETE}, {"insert", VK_INSERT},  {"home", VK_HOME},        {"end", VK_END},
    {"pageup", VK_PRIOR},  {"prior", VK_PRIOR},    {"pagedown", VK_NEXT},    {"next", VK_NEXT},
    {"left", VK_LEFT},     {"right", VK_RIGHT},    {"up", VK_UP},            {"down", VK_DOWN},
    {"shift", VK_SHIFT},   {"control", VK_CONTROL}, {"ctrl", VK_CONTROL},    {"alt", VK_MENU},
    {"menu", VK_MENU},     {"pause", VK_PAUSE},    {"capital", VK_CAPITAL},
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool Key(const std::string& word, UINT* out) {
  const std::string w = LowerCase(word);
  // Letters and digits are their own virtual keys, letters in upper case: "a" gives 0x41.
  if (w.size() == 1 && ((w[0] >= 'a' && w[0] <= 'z') || (w[0] >= '0' && w[0] <= '9'))) {
    *out = static_cast<UINT>(w[0] >= 'a' ? w[0] - 'a' + 'A' : w[0]);
    return true;
  }
  if (w.size() >= 2 && w.size() <= 3 && w[0] == 'f') {
    long n = 0;
    // "f24" gives 0x70 + 23 = 0x87, which is VK_F24. "f0" and "f25" fall through to the name table
    // and are found nowhere.
    if (Number(w.substr(1), false, 24, &n) && n >= 1) {
      *out = VK_F1 + static_cast<UINT>(n - 1);
      return true;
    }
  }
  // One or two hex digits after "0x", in either case: "0x1B" is 1 * 16 + 11 = 27, the Escape key.
  // 0x00 and 0xFF are refused.
  if (w.size() >= 3 && w.size() <= 4 && w[0] == '0' && w[1] == 'x') {
    UINT v = 0;
    for (size_t i = 2; i < w.size(); ++i) {
      const int d = HexDigit(w[i]);
      if (d < 0) return false;
      v = v * 16 + static_cast<UINT>(d);
    }
    if (v < 0x01 || v > 0xFE) return false;
    *out = v;
    return true;
  }
  for (const KeyName& k : kKeyNames)
    if (w == k.name) {
      *out = k.vk;
      return true;
    }
  return false;
}

// With no slash or dot allowed, the name can only be a single file directly in the screenshot
// folder.
bool ShotName(const std::string& s) {
  if (s.empty() || s.size() > kInputScriptMaxName) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// One line that is not blank or a comment; "" when it is well formed, else why not.
std::string ParseLine(const std::string& line, const Words& w, DWORD previous, Step* s) {
  // Fields of *s may already be set when an error is returned; the caller then drops the step.
  const std::string& t = w.words[0];
  long time = 0;
  if (t[0] == '+') {
    if (!Number(t.substr(1), false, kInputScriptMaxTime, &time)) return "a time is \"N\" or \"+N\" milliseconds";
    // After a step at 1500, "+20" becomes 1520. Both parts are at most 24 hours, so the sum fits a
    // 32-bit long.
    time += static_cast<long>(previous);
  } else {
    if (!Number(t, false, kInputScriptMaxTime, &time)) return "a time is \"N\" or \"+N\" milliseconds";
    // An equal time is accepted; such steps run in the order of their lines.
    if (time < static_cast<long>(previous)) return "the time goes back";
  }
  // Number lets exactly 86400000 through, so the upper bound is made exclusive here, for absolute
  // and relative times alike.
  if (time >= static_cast<long>(kInputScriptMaxTime)) return "the time passes 24 hours";
  s->time = static_cast<DWORD>(time);
  if (w.words.size() < 2) return "a time without a command";
  const std::string command = LowerCase(w.words[1]);
  const size_t args = w.words.size() - 2;
  // Valid only for i < args, so each command checks the argument count before it calls this.
  auto arg = [&](size_t i) -> const std::string& { return w.words[2 + i]; };
  auto point = [&](Step::Kind kind) -> std::string {
    long x = 0, y = 0;
    if (args != 2) return command + " takes X and Y";
    if (!Number(arg(0), true, 32767, &x) || !Number(arg(1), true, 32767, &y))
      return "a coordinate is a whole number from -32768 to 32767";
    s->kind = kind;
    s->x = static_cast<int>(x);
    s->y = static_cast<int>(y);
    return "";
  };
  if (command == "move") return point(Step::kMove);
  if (command == "click") return point(Step::kClick);
  if (command == "down" || command == "up") {
    if (args != 1 || !Button(arg(0), &s->code)) return command + " takes a button: left, right or middle";
    s->kind = command == "down" ? Step::kDown : Step::kUp;
    return "";
  }
  if (command == "keydown" || command == "keyup" || command == "key") {
    if (args != 1 || !Key(arg(0), &s->code)) return command + " takes one key";
    s->kind = command == "key" ? Step::kKey : command == "keydown" ? Step::kKeyDown : Step::kKeyUp;
    return "";
  }
  if (command == "type") {
    // Text is cut from the raw line, not joined from the words, so inner and trailing blanks
    // survive: "5 type a  b" types both blanks. A tab before the text is skipped, one inside it is
    // refused below.
    size_t from = w.ends[1];
    while (from < line.size() && IsBlank(line[from])) ++from;
    const std::string text = line.substr(from);
    if (text.empty()) return "type takes the text to type";
    if (text.size() > kInputScriptMaxText) return "the text to type is longer than 200 characters";
    for (char c : text)
      if (c < 0x20 || c > 0x7E) return "the text to type holds a character other than printable ASCII";
    s->kind = Step::kType;
    s->text = text;
    return "";
  }
  if (command == "shot") {
    if (args != 1 || !ShotName(arg(0))) return "shot takes a name of 1 to 64 letters, digits, '-' and '_'";
    s->kind = Step::kShot;
    s->text = arg(0);
    return "";
  }
  if (command == "close") {
    if (args != 0) return "close takes nothing";
    s->kind = Step::kClose;
    return "";
  }
  if (command == "repaint") {
    if (args != 0) return "repaint takes nothing";
    s->kind = Step::kRepaint;
    return "";
  }
  // Quotes at most 32 characters of the unknown word, to keep the message short.
  return "unknown command \"" + w.words[1].substr(0, 32) + "\"";
}

// ---- running ------------------------------------------------------------------------------------------

struct Runner {
  std::vector<Step> steps;
  // Index of the next step to do; it never passes steps.size(), where the script is finished.
  size_t next = 0;
  // Tick count at which the script began; step times are added to it.
  DWORD start = 0;
  std::string shots;
  // Stays true after the last step, until StopInputScript.
  bool active = false;
};

Runner& runner() {
  static Runner r;
  return r;
}

// Converted when the step runs, not when it is parsed, so the point follows whichever window is
// active then and wherever it has moved.
POINT ScreenPoint(int x, int y) {
  POINT p{x, y};
  if (const HWND w = GetActiveWindow()) ClientToScreen(w, &p);
  return p;
}

void Perform(const Step& s) {
  switch (s.kind) {
    case Step::kMove: {
      const POINT p = ScreenPoint(s.x, s.y);
      detail::MoveCursor(p.x, p.y);
      break;
    }
    case Step::kClick: {
      const POINT p = ScreenPoint(s.x, s.y);
      // The move comes first because a button event carries no position of its own and happens
      // where the cursor is.
      detail::MoveCursor(p.x, p.y);
      detail::InjectMouseButton(VK_LBUTTON, true);
      detail::InjectMouseButton(VK_LBUTTON, false);
      break;
    }
    case Step::kDown:
    case Step::kUp:
      detail::InjectMouseButton(s.code, s.kind == Step::kDown);
      break;
    case Step::kKeyDown:
    case Step::kKeyUp:
      detail::InjectKey(s.code, s.kind == Step::kKeyDown);
      break;
    case Step::kKey:
      detail::InjectKey(s.code, true);
      detail::InjectKey(s.code, false);
      break;
    case Step::kType:
      test::TypeText(s.text.c_str());
      break;
    case Step::kShot: {
      const std::string path = runner().shots + "/" + s.text + ".png";
      // A failed screenshot is only reported; the script goes on with its next step.
      if (!SaveScreenPng(path.c_str()))
        std::fprintf(stderr, "plat: input script line %d: cannot write %s\n", s.line, path.c_str());
      break;
    }
    case Step::kClose:
      // Posted, so the program meets the close in its own message loop rather than inside this
      // call.
      if (const HWND w = GetActiveWindow()) PostMessageA(w, WM_CLOSE, 0, 0);
      else PostQuitMessage(0);
      break;
    case Step::kRepaint:
      // The whole window painted anew from what the program keeps, as after another window covered it.
      if (const HWND w = GetActiveWindow()) {
        InvalidateRect(w, nullptr, TRUE_);
        UpdateWindow(w);
      }
      break;
  }
}

// The queue's idle handler: the program would wait now. The next step is done when its time has come or
// comes before the next timer's (the clock is moved to it); otherwise the wait goes on to the timer.
bool OnIdle() {
  Runner& r = runner();
  if (!r.active || r.next >= r.steps.size()) return false;
  const Step& s = r.steps[r.next];
  const DWORD now = GetTickCount();
  const DWORD due = r.start + s.time;
  // The signed difference stays right when the tick count wraps: due 0x10 with now 0xFFFFFFF0
  // gives 32. Zero or less means the step is due or late, and it runs without moving the clock.
  const auto ahead = static_cast<int32_t>(due - now);
  if (ahead > 0) {
    DWORD toTimer = 0;
    // With the step 300 ms ahead, a timer in 100 ms goes first and the step waits for a later
    // call; a timer in exactly 300 ms does not hold the step back.
    if (detail::AnyTimerPending(0, 0, 0, &toTimer) && toTimer < static_cast<DWORD>(ahead)) return false;
    test::AdvanceClock(static_cast<DWORD>(ahead));
  }
  // Counted before it is performed: a repaint runs the window's paint code at once, and an idle
  // wait in there would otherwise start the same step again.
  ++r.next;
  Perform(s);
  return true;
}

// Replaces whatever script was running. The clock must already be virtual and set, since the start
// tick is read here and OnIdle advances from it.
void Start(std::vector<Step> steps, const std::string& shots) {
  Runner& r = runner();
  r.steps = std::move(steps);
  r.next = 0;
  r.shots = shots.empty() ? "." : shots;
  r.active = true;
  r.start = GetTickCount();
  test::SetIdleHandler(OnIdle);
}

// "/tmp/a.txt" gives "/tmp", "/a.txt" gives "/", and "a.txt" gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool ParseInputScript(const char* text, size_t size, std::vector<InputScriptStep>* steps, std::string* error) {
  std::vector<Step> out;
  auto fail = [&](int line, const std::string& why) {
    if (error) *error = (line ? "line " + std::to_string(line) + ": " : std::string()) + why;
    if (steps) steps->clear();
    return false;
  };
  if (!text && size) return fail(0, "no text");
  if (size > kInputScriptMaxBytes) return fail(0, "a script holds at most 64 KB");
  DWORD previous = 0;
  int number = 0;
  size_t at = 0;
  while (at < size) {
    // Blank and comment lines count too, so the number matches what an editor shows.
    ++number;
    size_t end = at;
    while (end < size && text[end] != '\n') ++end;
    std::string line(text + at, end - at);
    // Steps over the newline; a newline at the very end of the text starts no further line.
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // This and the NUL check come before comments are skipped, so they bind comment lines as well.
    // A CR before the newline is not counted.
    if (line.size() > kInputScriptMaxLine) return fail(number, "the line is longer than 256 bytes");
    if (line.find('\0') != std::string::npos) return fail(number, "the line holds a NUL byte");
    const Words w = Split(line);
    if (w.words.empty() || w.words[0][0] == '#') continue;
    if (out.size() >= kInputScriptMaxSteps) return fail(number, "a script holds at most 4096 steps");
    Step s;
    s.line = number;
    const std::string why = ParseLine(line, w, previous, &s);
    if (!why.empty()) return fail(number, why);
    previous = s.time;
    out.push_back(std::move(s));
  }
  // Handed over only once every line has parsed, so the caller never sees part of a script.
  if (steps) *steps = std::move(out);
  if (error) error->clear();
  return true;
}

namespace detail {

void StartInputScriptFromEnvironment() {
  static bool done = false;
  if (done) return;
  // Set before anything can fail, so a missing or bad script is not tried, or reported, again.
  done = true;
  const char* path = std::getenv("Q7W_INPUT_SCRIPT");
  if (!path || !*path) return;
  if (ActiveBackend()) {
    std::fprintf(stderr, "plat: the input script %s is for the headless screen; not run\n", path);
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char buffer[4096];
  // Stops soon after the limit, at most one buffer beyond it, so a huge file is not read whole;
  // ParseInputScript then refuses it by its size.
  while (in && text.size() <= kInputScriptMaxBytes) {
    in.read(buffer, sizeof buffer);
    text.append(buffer, static_cast<size_t>(in.gcount()));
  }
  // A file that did not open never reaches end of file, so it lands here just as a read error
  // does.
  if (!in.eof() && text.size() <= kInputScriptMaxBytes) {
    std::fprintf(stderr, "plat: cannot read the input script %s\n", path);
    return;
  }
  std::vector<Step> steps;
  std::string error;
  if (!ParseInputScript(text.data(), text.size(), &steps, &error)) {
    std::fprintf(stderr, "plat: input script %s: %s; not run\n", path, error.c_str());
    return;
  }
  const char* shots = std::getenv("Q7W_INPUT_SHOTS");
  // The run's own clock from here on: the same ticks, the same wall-clock second all through.
  test::SetWallClockSeconds(static_cast<int64_t>(std::time(nullptr)));
  const DWORD real = GetTickCount();
  test::UseVirtualClock(true);
  // The later of the two is taken, so the program's ticks do not jump back if the real count is
  // already past the script's starting value.
  test::SetClock(real > kScriptClockStart ? real : kScriptClockStart);
  Start(std::move(steps), shots && *shots ? shots : FolderOf(path));
}

}  // namespace detail

namespace test {

bool RunInputScript(const std::string& text, const std::string& shotFolder, std::string* error) {
  std::vector<Step> steps;
  // Parsed first, so a script with an error leaves the clock and any running script as they were.
  if (!ParseInputScript(text.data(), text.size(), &steps, error)) return false;
  // A virtual clock already in use keeps its time; otherwise the new one carries on from the real
  // tick count.
  if (!VirtualClockActive()) {
    const DWORD real = GetTickCount();
    UseVirtualClock(true);
    SetClock(real);
  }
  Start(std::move(steps), shotFolder);
  return true;
}

void StopInputScript() {
  Runner& r = runner();
  // Removes the idle handler only when a script installed it. The clock stays virtual.
  if (r.active) SetIdleHandler(nullptr);
  r = Runner{};
}

size_t InputScriptStepsLeft() {
  const Runner& r = runner();
  // A step being performed is already counted as done.
  return r.active ? r.steps.size() - r.next : 0;
}

}  // namespace test

}  // namespace plat
