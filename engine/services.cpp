// The flowline engine's service table with its "nothing there" defaults, and the pure text helpers.
#include "engine/services.h"

#include <cstring>
#include <vector>

#include "base/str.h"
#include "platform/audio.h"
#include "platform/message.h"
#include "platform/text.h"
#include "text/services.h"

namespace {

int32_t EmptyText(char* buffer, int32_t size) {
  if (buffer && size > 0) buffer[0] = '\0';
  return 0;
}

}  // namespace

EngineServices::EngineServices() {
  IconExecFlags = [](uint32_t) -> uint16_t* { return nullptr; };

  GetRecordsLocationText = EmptyText;
  GetFileLocationText = EmptyText;
  GetUserDataPathText = EmptyText;
  GetOrigWorkingDirText = EmptyText;
  GetNetLocationText = EmptyText;
  GetPieceFileNameText = EmptyText;
  CaptureOrigWorkingDir = [] {};

  SetPathReplaced = [](uint32_t, int32_t) {};
  SetAllPathsReplaced = [](uint32_t) {};
  CountReplacedPaths = [](uint32_t) -> int32_t { return 0; };
  SetChildSyncFlag = [](uint32_t) {};

  WriteJumpRequestSpecs = [](MemHandle, FileSpec*, FileSpec*) -> int32_t { return kEngineErrNoMemory; };
  ReadJumpRequestSpecs = [](MemHandle, FileSpec** target, FileSpec** folder) -> int32_t {
    if (target) *target = nullptr;
    if (folder) *folder = nullptr;
    return kEngineErrNoMemory;
  };
  PushJumpReturn = [](FileSpec*, FileSpec*, const char*) {};
  PopJumpReturn = [](FileSpec** caller, FileSpec** callee, char* text, int32_t size) -> int32_t {
    if (caller) *caller = nullptr;
    if (callee) *callee = nullptr;
    EmptyText(text, size);
    return 0;
  };
  ReplaceJumpStack = [](FileSpec*) -> int32_t { return 0; };
  ReadResumeEntry = [](FileSpec*, FileSpec** top) -> int32_t {
    if (top) *top = nullptr;
    return 0;
  };
  SetResumeFileName = [](FileSpec*) {};
  JumpToPiece = [](FileSpec*, FileSpec*, const char*, uint32_t, FileSpec*) -> int32_t { return 0; };

  StartWordSearch = [](const char*, uint32_t, uint16_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                       int32_t) -> int32_t { return 0; };
  GetSearchHit = [](uint8_t*, int32_t) -> int32_t { return 0; };
  GetSearchMatchCount = []() -> int32_t { return 0; };
  GetSearchPercentComplete = []() -> int32_t { return 0; };
  GetSearchHitText = [](int32_t, int32_t, int32_t, int32_t) -> MemHandle { return 0; };

  TrackMouseDrag = [](DragCallback, DragCallback) {};
  BeginKernelPause = [] {};
  EndKernelPause = [] {};
  BeginKernelWait = [] {};
  EndKernelWait = [] {};
  IdleStep = [](int32_t) {};
  PostKernelRequest = [](const KernelRequest*) {};
  KernelRequestPending = []() -> int32_t { return 0; };
  PostKeyCode = [](uint32_t) {};
  FlushInputQueue = [] {};
  RequestQuit = [](int32_t, int32_t) {};
  // No engine yet: its start-up steps succeed, no menu command or key is taken, no time-out is armed.
  FrameMovieInit = []() -> int32_t { return 1; };
  InitSoundModule = []() -> int32_t { return 1; };
  CloseSoundModule = [] {};
  FreeJumpStack = [] {};
  FreePieceMenuBar = [] {};
  CloseInputQueue = [] {};
  HandleMenuCommand = [](uint32_t) -> int32_t { return 0; };
  AttachPieceMenus = [](int32_t) {};
  PostInputEvent = [](const KeyEvent*) -> int32_t { return 0; };
  FilterInputEvent = [](const KeyEvent*) -> int32_t { return 0; };
  IsHotKey = [](uint32_t) -> int32_t { return 0; };
  TimeOutArmed = []() -> int32_t { return 0; };
  TimeOutTaskPending = []() -> int32_t { return 0; };
  CancelTimeOut = [] {};
  StartTimeOutClock = [] {};
  RestartPiece = [] {};
  SetTriggersDue = [](int32_t) {};
  RaiseEvent = [](int32_t, uint32_t) {};
  NotifyVariableChanged = [](uint32_t, uint16_t) {};
  AddTrigger = [](int32_t, uint32_t, int32_t, int32_t, int32_t) -> int32_t { return 0; };
  SetTriggerValue = [](uint32_t, int32_t, const Value*) {};
  ReadGlobalTempo = [] {};

  ScheduleTask = [](int32_t, uint32_t, uint32_t, uint32_t) -> int32_t { return 0; };
  CancelTask = [](int32_t, uint32_t, uint32_t) {};

  GetMovieFrame = [](uint32_t) -> int32_t { return 1; };
  IsMoviePlaying = [](uint32_t) -> int32_t { return 0; };
  GetMovieLength = [](uint32_t) -> int32_t { return 0; };
  GetMovieRate = [](uint32_t) -> int32_t { return 0; };
  PauseIconMovie = [](uint32_t, int32_t) {};
  PlayIconMovie = [](uint32_t) {};
  SeekIconMovie = [](uint32_t, int32_t) {};
  ShowIconMovie = [](uint32_t) {};
  SetMovieLayerOverride = [](uint32_t, int32_t) {};

  IsSoundPlaying = []() -> int32_t { return 0; };
  GetPlayingSoundIcon = []() -> uint32_t { return 0; };
  GetSoundPercent = [](uint32_t, int32_t* percent) -> int32_t {
    if (percent) *percent = 0;
    return kEngineErrNotSoundIcon;
  };
  GetSoundPosition = [](uint32_t, int32_t, int32_t* ms) -> int32_t {
    if (ms) *ms = 0;
    return kEngineErrNotSoundIcon;
  };
  SoundIdleUpdate = [] {};
  // The device list is asked once: SDL's count can change as devices come and go, and the system variable
  // should not change under a running piece.
  GetWaveOutDeviceCount = []() -> int32_t {
    static const int32_t count = static_cast<int32_t>(plat::waveOutGetNumDevs());
    return count;
  };
  GetSoundDataSize = [](uint32_t) -> int32_t { return 0; };
  GetSoundBytes = [](uint32_t) -> int32_t { return 0; };
  GetSoundPlayPosition = [](uint32_t) -> int32_t { return 0; };
  GetSoundInfo = [](uint32_t, void*, int32_t, MemHandle) -> int32_t { return kEngineErrNoSoundData; };
  SoundMsToSamples = [](uint32_t, int32_t, int32_t* samples) -> int32_t {
    if (samples) *samples = 0;
    return kEngineErrNotSoundIcon;
  };
  PauseCurrentSound = [](int32_t) {};
  PlayIconSound = [](uint32_t, int32_t) {};
  SeekCurrentSound = [](int32_t) -> int32_t { return kEngineErrNoSoundData; };
  StopSound = [](int32_t) {};

  GetRecentPage = [](int32_t) -> uint32_t { return 0; };
  ClearPageHistory = [] {};
  GetIconLogLength = []() -> int32_t { return 0; };
  GetIconLogEntry = [](int32_t) -> uint32_t { return 0; };
  SetIconLogLength = [](int32_t) {};

  GetCurrentDecision = []() -> uint32_t { return 0; };
  GetCurrentInteraction = []() -> uint32_t { return 0; };
  GetCurrentFramework = []() -> uint32_t { return 0; };
  GetCallerOf = [](uint32_t) -> uint32_t { return 0; };
  BuildCallChainText = [](Value*) {};
  GetNavigating = []() -> uint32_t { return 0; };
  GetNavTo = []() -> uint32_t { return 0; };
  GetNavFrom = []() -> uint32_t { return 0; };
  GetExitIcon = []() -> uint32_t { return 0; };
  SetExitIcon = [](uint32_t) {};
  GetResumeEnabled = []() -> int32_t { return 0; };
  SetResumeEnabled = [](int32_t) {};
  GetResumeIcon = []() -> uint32_t { return 0; };
  SetResumeIcon = [](uint32_t) {};
  GetPathTypeOption = []() -> int32_t { return 0; };
  GetFileNameTypeOption = []() -> int32_t { return 0; };
  GetCmiTrackAllInteractions = []() -> int32_t { return 0; };
  SetCmiTrackAllInteractions = [](int32_t) {};
  SetPresetEntryFlag = [](int32_t) {};

  GetIconRunCount = [](uint32_t) -> int32_t { return 0; };
  GetIconPathCount = [](uint32_t) -> int32_t { return 0; };
  GetIconCurrentChild = [](uint32_t) -> uint32_t { return 0; };
  GetIconResponseStatus = [](uint32_t) -> int32_t { return 0; };
  GetIconTimeExpired = [](uint32_t) -> int32_t { return 0; };
  GetIconTimeInside = [](uint32_t) -> int32_t { return 0; };
  GetIconResponseTime = [](uint32_t) -> int32_t { return 0; };
  GetIconObjectMatched = [](uint32_t) -> int32_t { return 0; };
  GetIconForceCaps = [](uint32_t) -> int32_t { return 0; };
  SetIconForceCaps = [](uint32_t, int32_t) {};
  GetIconTimeRemaining = [](uint32_t) -> int32_t { return 0; };

  // The caller clears the value on 1000 (this table cannot: values belong to expr/).
  EvaluateIconProperty = [](uint32_t, uint16_t, Value*, uint32_t) -> int32_t { return kEngineErrNoProperty; };
  GetIconPropertyReal = [](uint32_t, uint16_t, double value) -> double { return value; };
  GetIconPropertyValue = [](uint32_t, uint16_t, int32_t value) -> int32_t { return value; };
  RunIconCalc = [](uint32_t) {};
  RunIconCalcInContext = [](uint32_t, uint32_t) {};
  GetButtonResponseRect = [](uint32_t, int32_t, plat::RECT*) -> int32_t { return 0; };
  RefreshButtonState = [](uint32_t, int32_t) {};
  GetResponseArea = [](uint32_t, plat::RECT*) -> int32_t { return 0; };
  SendResponseMessage = [](uint32_t, void*) -> int32_t { return 0; };
  GetClickState = [](plat::POINT* point, uint32_t* time, IconObjectRef* object) -> int32_t {
    if (point) *point = {0, 0};
    if (time) *time = 0;
    if (object) *object = {};
    return 0;
  };

  GetScoreVariable = [](uint16_t, Value*) -> int32_t { return 0; };
  SetScoreVariable = [](uint16_t, const Value*) -> int32_t { return 0; };

  GetTimeOutLimit = []() -> double { return 0; };
  GetTimeOutRemaining = []() -> double { return 0; };
  SetTimeOutLimit = [](double) {};
  SetTimeOutGoTo = [](uint32_t) {};
  ShowCountdownClock = [](uint32_t, int32_t, int32_t, int32_t) {};

  DecrementSyncCount = [] {};
  IsSyncClockStopped = []() -> int32_t { return 1; };
  SetPendingSyncPoint = [](int32_t, uint32_t) {};
  SyncPointReached = [](int32_t, int32_t, uint32_t) {};
  SyncSecondsReached = [](double) -> int32_t { return 1; };  // no sync point pending, the clock stopped

  BuildRunStateHeader = [](uint8_t* header) {
    if (header) std::memset(header, 0, kRunStateHeaderSize);
  };
  EndRunState = [] {};
  SaveRunState = [](int32_t) {};
  GetRunClockState = [](uint8_t* state) {
    if (state) std::memset(state, 0, kRunClockStateSize);
  };
  GetRunSeconds = []() -> int32_t { return 0; };

  LoadUserRecord = [](uint16_t) -> MemHandle { return 0; };
  LockUserRecordTag = [](uint16_t, uint16_t, int32_t* length) -> void* {
    if (length) *length = 0;
    return nullptr;
  };
  GetUserRecordTag = [](uint16_t, uint16_t, void* buffer, int32_t size) -> int32_t {
    if (buffer && size > 0) std::memset(buffer, 0, static_cast<size_t>(size));
    return 0;
  };
  PutUserRecordTag = [](uint16_t, uint16_t, const void*, int32_t) -> int32_t { return kEngineErrNoMemory; };
  StoreUserRecord = [](uint16_t, MemHandle, int32_t) -> int32_t { return kEngineErrNoMemory; };
  NewUserRecordId = []() -> uint16_t { return 0; };
  ForEachUserRecordTag = [](uint16_t, UserRecordTagCallback, void*) -> uint16_t { return 0; };

  SwapTriggerData = [](uint8_t*, int32_t, int32_t) {};

  SpecToFileNameText = [](FileSpec*, char* buffer, int32_t size) -> int32_t { return EmptyText(buffer, size); };
  SpecToPathText = [](FileSpec*, char* buffer, int32_t size) -> int32_t { return EmptyText(buffer, size); };

  SetMenuBarState = [](int32_t, int32_t, int32_t) {};
  SetTaskBarShown = [](int32_t shown) { plat::ShowTaskBar(shown ? 1 : 0); };  // the layer remembers it

  JumpOut = [](int32_t, Value*) -> int32_t { return 0; };
  JumpOutReturn = [](int32_t, Value*) -> int32_t { return 0; };
  JumpPrintReturn = [](int32_t, Value*) -> int32_t { return 0; };
  TextCopy = [](int32_t, Value*) -> int32_t { return 0; };
  TextCut = [](int32_t, Value*) -> int32_t { return 0; };
  TextPaste = [](int32_t, Value*) -> int32_t { return 0; };
}

EngineServices& Engine() {
  static EngineServices table;
  return table;
}

// ---- Pure text helpers.

namespace {

bool DoubleByte() { return DoubleByteFlag != 0; }
constexpr unsigned char kDbcsBlankLead = 0x81;
constexpr unsigned char kDbcsBlankTrail = 0x40;

bool IsBlankByte(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Length of the character at p, 1 or 2; a lead byte that is the range's last byte counts alone.
size_t CharLength(const char* p, const char* end) {
  return p + 1 < end && CharByteLength(p) == 2 ? 2 : 1;
}

// Single-byte characters without case: a-z as A-Z, and the code page's own letters above 127.
unsigned char FoldCase(unsigned char c) {
  if (c < 128) return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
  char one = static_cast<char>(c);
  plat::CharUpperBuffA(&one, 1);
  return static_cast<unsigned char>(one);
}

// A blank of the range [p, end) at p.
bool IsBlankAt(const char* p, const char* end) {
  const auto c = static_cast<unsigned char>(p[0]);
  if (IsBlankByte(c)) return true;
  return DoubleByte() && c == kDbcsBlankLead && p + 1 < end && static_cast<unsigned char>(p[1]) == kDbcsBlankTrail;
}

}  // namespace

const char* SkipChar(const char* p, const char* end) { return p + CharLength(p, end); }

const char* SkipToBlank(const char* p, const char* end) {
  while (p < end && *p != '\0' && !IsBlankAt(p, end)) p = SkipChar(p, end);
  return p;
}

const char* SkipBlanks(const char* p, const char* end) {
  while (p < end && *p != '\0' && IsBlankAt(p, end)) p = SkipChar(p, end);
  return p;
}

// A NUL-terminated text has a second byte wherever its first is not the NUL.
int IsWhiteSpaceChar(const char* p) { return p && *p && IsBlankAt(p, p + 2); }

const char* NextWord(const char* start, const char* end, int32_t* length) {
  if (length) *length = 0;
  if (!start || !end) return nullptr;
  const char* p = SkipBlanks(start, end);
  if (p >= end || *p == '\0') return nullptr;
  const char* wordEnd = nullptr;
  if (DoubleByte()) {
    const int32_t room = static_cast<int32_t>(end - p);
    const int32_t past = Text().NextWordBreak(p, 0, room, kWordBreakNextWord);
    if (past > 0 && past <= room) wordEnd = p + past;
  }
  if (!wordEnd) wordEnd = SkipToBlank(p, end);
  if (length) *length = static_cast<int32_t>(wordEnd - p);
  return p;
}

int32_t CountWords(const char* text) {
  if (!text) return 0;
  const char* end = text + std::strlen(text);
  int32_t count = 0;
  int32_t length = 0;
  for (const char* w = NextWord(text, end, &length); w; w = NextWord(w + length, end, &length)) ++count;
  return count;
}

void StripEscapesAndComment(char* text) {
  if (!text) return;
  const char* end = text + std::strlen(text);
  const char* r = text;
  char* w = text;
  while (r < end) {
    if (*r == '\\') {
      ++r;  // the backslash goes; whatever follows is kept as it is
      if (r >= end) break;
    } else if (r[0] == '-' && r[1] == '-') {
      break;
    }
    const size_t n = CharLength(r, end);
    for (size_t i = 0; i < n; ++i) *w++ = *r++;
  }
  *w = '\0';
}

const char* FindUnescapedChar(const char* text, unsigned char ch) {
  if (!text) return nullptr;
  const char* end = text + std::strlen(text);
  for (const char* p = text; p < end;) {
    const size_t n = CharLength(p, end);
    if (n == 1 && static_cast<unsigned char>(*p) == ch) return p;
    if (*p == '\\' && n == 1) {
      p += 1;
      if (p >= end) break;
      p = SkipChar(p, end);
      continue;
    }
    p += n;
  }
  return nullptr;
}

// ---- Wildcards.
//
// The pattern is cut at its stars into segments of fixed length in characters. A star's run is the gap
// between two segments, so a match is a placement of the segments. With shortest runs each segment goes
// to its earliest place after the one before (the earliest place leaves the most room to the rest, so it
// never costs a later match); with longest runs each segment goes to the latest place from which the
// rest can still be placed, found by one backward pass. Either way every segment is tried at each text
// position at most once: the work is bounded by text length x pattern length, whatever the pattern.

namespace {

struct WildToken {
  enum Kind : uint8_t { kStar, kAny, kLiteral } kind;
  uint8_t length;  // literal bytes, 1 or 2
  unsigned char bytes[2];
};

struct WildMatcher {
  const char* text;
  // Character boundaries: character c is text[Bound(c), Bound(c + 1)). Single-byte text needs no table;
  // double-byte text is walked only as far as a match looks, so that trying a pattern at every place
  // of a long text stays linear.
  mutable std::vector<size_t> bounds;
  size_t length = 0;
  bool singleByte = true;
  std::vector<WildToken> tokens;
  struct Segment {
    size_t first, count;  // tokens[first, first + count)
  };
  std::vector<Segment> segments;  // between stars; segments[0] is before the first star
  bool trailingStar = false;
  bool ignoreCase = false;
  bool blanksMatchWhiteSpace = false;

  // Whether the text holds at least k characters.
  bool HasChars(size_t k) const {
    if (singleByte) return k <= length;
    while (bounds.size() <= k && bounds.back() < length)
      bounds.push_back(static_cast<size_t>(SkipChar(text + bounds.back(), text + length) - text));
    return k < bounds.size();
  }
  size_t chars() const {
    HasChars(length);
    return singleByte ? length : bounds.size() - 1;
  }
  size_t Bound(size_t c) const { return singleByte ? c : bounds[c]; }

  bool TokenMatches(const WildToken& t, size_t c) const {
    const char* p = text + Bound(c);
    const size_t n = Bound(c + 1) - Bound(c);
    if (t.kind == WildToken::kAny) return true;
    if (blanksMatchWhiteSpace && t.length == 1 && t.bytes[0] == ' ' && IsBlankAt(p, p + n)) return true;
    if (n != t.length) return false;
    if (n == 2) return static_cast<unsigned char>(p[0]) == t.bytes[0] && static_cast<unsigned char>(p[1]) == t.bytes[1];
    const auto a = static_cast<unsigned char>(p[0]);
    return ignoreCase ? FoldCase(a) == FoldCase(t.bytes[0]) : a == t.bytes[0];
  }

  bool SegmentAt(const Segment& s, size_t c) const {
    if (!HasChars(c + s.count)) return false;
    for (size_t j = 0; j < s.count; ++j)
      if (!TokenMatches(tokens[s.first + j], c + j)) return false;
    return true;
  }
};

void ParsePattern(const char* pattern, WildMatcher* m) {
  const char* end = pattern + std::strlen(pattern);
  m->segments.push_back({0, 0});
  for (const char* p = pattern; p < end;) {
    WildToken t{WildToken::kLiteral, 1, {0, 0}};
    if (*p == '*') {
      t.kind = WildToken::kStar;
      ++p;
    } else if (*p == '?') {
      t.kind = WildToken::kAny;
      ++p;
    } else {
      if (*p == '\\' && p + 1 < end) ++p;  // a lone backslash at the end stands for itself
      const size_t n = CharLength(p, end);
      t.length = static_cast<uint8_t>(n);
      t.bytes[0] = static_cast<unsigned char>(p[0]);
      if (n == 2) t.bytes[1] = static_cast<unsigned char>(p[1]);
      p += n;
    }
    if (t.kind == WildToken::kStar) {
      m->segments.push_back({m->tokens.size(), 0});
      m->trailingStar = true;
    } else {
      m->tokens.push_back(t);
      ++m->segments.back().count;
      m->trailingStar = false;
    }
  }
}

}  // namespace

const char* MatchWildcard(const char* text, const char* textEnd, const char* pattern, int ignoreCase,
                          int blankOption, int longest) {
  if (!text || !textEnd || !pattern || textEnd < text) return nullptr;
  WildMatcher m;
  m.text = text;
  m.ignoreCase = ignoreCase != 0;
  m.blanksMatchWhiteSpace = blankOption != 0;
  m.length = static_cast<size_t>(textEnd - text);
  m.singleByte = !DoubleByte();
  if (!m.singleByte) m.bounds.push_back(0);
  ParsePattern(pattern, &m);

  const size_t k = m.segments.size();  // k - 1 stars
  if (!m.SegmentAt(m.segments[0], 0)) return nullptr;
  if (k == 1) return text + m.Bound(m.segments[0].count);

  // place[i]: the character where segment i starts.
  std::vector<size_t> place(k, 0);
  if (!longest) {
    size_t from = m.segments[0].count;
    for (size_t i = 1; i < k; ++i) {
      const auto& s = m.segments[i];
      size_t c = from;
      while (m.HasChars(c + s.count) && !m.SegmentAt(s, c)) ++c;
      if (!m.HasChars(c + s.count)) return nullptr;
      place[i] = c;
      from = c + s.count;
    }
  } else {
    size_t limit = m.chars();  // segment i must end by limit
    for (size_t i = k - 1; i >= 1; --i) {
      const auto& s = m.segments[i];
      if (s.count > limit) return nullptr;
      size_t c = limit - s.count;
      while (!m.SegmentAt(s, c)) {
        if (c == 0) return nullptr;
        --c;
      }
      place[i] = c;
      limit = c;
    }
    if (place[1] < m.segments[0].count) return nullptr;
  }
  if (m.trailingStar) return textEnd;
  return text + m.Bound(place[k - 1] + m.segments[k - 1].count);
}
