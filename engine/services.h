// What the flowline engine offers the subsystems below it: program-wide words it keeps, the calls they
// make into it, and the pure text helpers (wildcards, words, escapes) shared with the system functions.
//
// The engine fills Engine() at start-up; until then every entry answers "nothing there" (no piece, no
// icon, no sound, no records file). Tests replace entries with fakes (tests/support/services_fake.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/mem32_w.h"
#include "display/services.h"
#include "platform/core.h"

struct Value;     // expression value (expr/)
struct FileSpec;  // file spec (base/fsp_w.h)
struct KeyEvent;  // keyboard event (base/key_w.h)

// A request the kernel carries out after its current step.
struct KernelRequest {
  uint32_t kind = 0;      // 1 go to the icon in argument, 2 quit, 3 restart the piece, 5 call function(functionArgument)
  uint32_t argument = 0;  // icon for kind 1
  void (*function)(uintptr_t) = nullptr;
  uintptr_t functionArgument = 0;
};
constexpr uint32_t kKernelRequestGoTo = 1;
constexpr uint32_t kKernelRequestQuit = 2;
constexpr uint32_t kKernelRequestRestart = 3;
constexpr uint32_t kKernelRequestCall = 5;

// The message a module state handler receives.
struct ModuleStateMessage {
  int32_t message = 0;       // kModuleStateStart ... kModuleStateDiscard
  uint16_t blockSize = 0;    // size of the handler's saved block
  uint8_t* block = nullptr;  // the saved block
  uint16_t freshStart = 0;   // message 1: 1 for a new run state, 0 for a restart that keeps the stored records
};
constexpr int32_t kModuleStateProgramStart = 0;
constexpr int32_t kModuleStateStart = 1;
constexpr int32_t kModuleStateRestore = 2;
constexpr int32_t kModuleStateSave = 3;
constexpr int32_t kModuleStateEnd = 4;
constexpr int32_t kModuleStateDiscard = 5;
constexpr int32_t kModuleStateKernelStops = 6;
constexpr int32_t kModuleStateKernelRuns = 7;
constexpr int32_t kModuleStateActivated = 10;
constexpr int32_t kModuleStateDeactivated = 11;
constexpr int32_t kModuleStateDisplayResumed = 13;
constexpr int32_t kModuleStateDisplaySuspended = 14;
constexpr int32_t kModuleStateWindowMoved = 15;

// A word-search hit as GetSearchHit copies it: 22 bytes, the page icon in the first u32.
constexpr size_t kSearchHitSize = 22;

// The run-state header that BuildRunStateHeader fills; the run-clock state of GetRunClockState.
constexpr size_t kRunStateHeaderSize = 14;
constexpr size_t kRunClockStateSize = 38;
// Fields of the run-clock state (little-endian): u16 session count, u32 first session's start date-time,
// u32 this session's start date-time, u32 this session's start on the millisecond clock.
constexpr size_t kRunClockSessions = 0;
constexpr size_t kRunClockFirstStart = 2;
constexpr size_t kRunClockThisStart = 10;
constexpr size_t kRunClockSessionStamp = 14;

// The record-file slot the engine keeps the learner's records file in.
constexpr uint16_t kUserRecordsSlot = 23;
// The record type of the user records the modules keep in it.
constexpr uint16_t kUserRecordType = 0xFFFE;

// IconExecFlags word A and word B bits.
constexpr uint16_t kExecAExecuted = 1u << 9;
constexpr uint16_t kExecAMovable = 1u << 10;
constexpr uint16_t kExecAMovableAlso = 1u << 11;  // set together with kExecAMovable
constexpr unsigned kExecABranchShift = 13;        // bits 13-14: 0 try again, 1 exit, 2 continue, 3 return
constexpr uint16_t kExecABranchMask = 3u << 13;
constexpr uint16_t kExecBMatchCountMask = 0xFF;   // times matched or selected
constexpr uint16_t kExecBChecked = 1u << 10;
constexpr uint16_t kExecBTrackedCmi = 1u << 11;

// RaiseEvent codes raised from the variables and system variables.
constexpr int32_t kEventVariableChanged = 1;
constexpr int32_t kEventLayerChanged = 5;
constexpr int32_t kEventEntryTextSet = 13;

// Results the engine's calls share with their callers.
constexpr int32_t kEngineErrNoMemory = 8;
constexpr int32_t kEngineErrNotSoundIcon = 8004;  // also "bad arguments"
constexpr int32_t kEngineErrNoSoundData = 8006;
constexpr int32_t kEngineErrNoProperty = 1000;

// The user-records tag walk: gives 0 to stop; sets *replaced when it changed the data in place.
using UserRecordTagCallback = int32_t (*)(uint16_t tag, uint8_t* data, int32_t length, void* context,
                                          int32_t* replaced);
using DragCallback = void (*)(plat::POINT position);

struct EngineServices {
  EngineServices();  // the defaults

  // Program-wide words the engine keeps.
  uint16_t CurrentPieceFile = 0;    // file number of the running piece; its root icon is file << 16 | 1
  uint32_t LastKeyCode = 0;         // KeyCode of the last key pressed
  uint32_t ContextIcon = 0;         // icon on whose behalf system functions run, 0 when none
  uint32_t KernelStoppedFlag = 0;   // non-zero while the engine is stopped
  uint16_t UserRecordsFile = 0;     // record-file slot of the open user records file, 0 when none is open
  uint16_t UserRecordsFileId = 0;   // the records file's id, non-zero while it is open
  FileSpec* UserRecordsSpec = nullptr;  // the records file's spec while it is open (the error log names it)

  // The two u16 exec-flag words (A, B) of an icon of the current piece by icon index; null when none.
  uint16_t* (*IconExecFlags)(uint32_t iconIndex) = nullptr;

  // Folder texts; each writes a NUL-terminated text of at most size bytes and gives its length.
  int32_t (*GetRecordsLocationText)(char* buffer, int32_t size) = nullptr;
  int32_t (*GetFileLocationText)(char* buffer, int32_t size) = nullptr;
  int32_t (*GetUserDataPathText)(char* buffer, int32_t size) = nullptr;
  int32_t (*GetOrigWorkingDirText)(char* buffer, int32_t size) = nullptr;
  int32_t (*GetNetLocationText)(char* buffer, int32_t size) = nullptr;
  int32_t (*GetPieceFileNameText)(char* buffer, int32_t size) = nullptr;
  void (*CaptureOrigWorkingDir)() = nullptr;

  // DecisionPathMarks: the replaced flag of a child, of all children, their count; a media child's sync flag.
  void (*SetPathReplaced)(uint32_t child, int32_t flag) = nullptr;
  void (*SetAllPathsReplaced)(uint32_t decision) = nullptr;
  int32_t (*CountReplacedPaths)(uint32_t decision) = nullptr;
  void (*SetChildSyncFlag)(uint32_t child) = nullptr;

  // Jump requests and the return stack.
  int32_t (*WriteJumpRequestSpecs)(MemHandle block, FileSpec* target, FileSpec* folder) = nullptr;  // 0, 8 or list error
  int32_t (*ReadJumpRequestSpecs)(MemHandle block, FileSpec** target, FileSpec** folder) = nullptr;
  void (*PushJumpReturn)(FileSpec* caller, FileSpec* callee, const char* text) = nullptr;
  int32_t (*PopJumpReturn)(FileSpec** caller, FileSpec** callee, char* text, int32_t size) = nullptr;  // 1/0
  int32_t (*ReplaceJumpStack)(FileSpec* file) = nullptr;                                               // 1/0
  int32_t (*ReadResumeEntry)(FileSpec* file, FileSpec** top) = nullptr;                                // 1/0
  void (*SetResumeFileName)(FileSpec* spec) = nullptr;
  int32_t (*JumpToPiece)(FileSpec* target, FileSpec* folder, const char* variables, uint32_t flags,
                         FileSpec* running) = nullptr;  // 1 on success

  // Word search.
  int32_t (*StartWordSearch)(const char* words, uint32_t scope, uint16_t option, int32_t option2, int32_t option3,
                             int32_t option4, int32_t option5, int32_t, int32_t, int32_t) = nullptr;
  int32_t (*GetSearchHit)(uint8_t* hit /* kSearchHitSize */, int32_t n) = nullptr;  // 1 when hit n exists
  int32_t (*GetSearchMatchCount)() = nullptr;
  int32_t (*GetSearchPercentComplete)() = nullptr;
  MemHandle (*GetSearchHitText)(int32_t from, int32_t to, int32_t contextLength, int32_t) = nullptr;

  // Mouse tracking and kernel states.
  void (*TrackMouseDrag)(DragCallback move, DragCallback release) = nullptr;
  void (*BeginKernelPause)() = nullptr;
  void (*EndKernelPause)() = nullptr;
  void (*BeginKernelWait)() = nullptr;
  void (*EndKernelWait)() = nullptr;
  void (*IdleStep)(int32_t milliseconds) = nullptr;
  void (*PostKernelRequest)(const KernelRequest* request) = nullptr;
  // 1 while a posted request waits for its step (a further one would be ignored).
  int32_t (*KernelRequestPending)() = nullptr;
  void (*PostKeyCode)(uint32_t keyCode) = nullptr;
  void (*FlushInputQueue)() = nullptr;
  void (*RequestQuit)(int32_t mode, int32_t restart) = nullptr;
  void (*RestartPiece)() = nullptr;
  void (*SetTriggersDue)(int32_t flag) = nullptr;
  void (*RaiseEvent)(int32_t code, uint32_t argument) = nullptr;
  void (*NotifyVariableChanged)(uint32_t scope, uint16_t variableId) = nullptr;
  int32_t (*AddTrigger)(int32_t kind, uint32_t icon, int32_t property, int32_t flags, int32_t) = nullptr;
  void (*SetTriggerValue)(uint32_t icon, int32_t property, const Value* value) = nullptr;
  void (*ReadGlobalTempo)() = nullptr;

  // Idle tasks.
  int32_t (*ScheduleTask)(int32_t task, uint32_t argument1, uint32_t argument2, uint32_t interval) = nullptr;  // 1/0
  void (*CancelTask)(int32_t task, uint32_t argument1, uint32_t argument2) = nullptr;

  // Movies.
  int32_t (*GetMovieFrame)(uint32_t icon) = nullptr;  // 1 without a movie
  int32_t (*IsMoviePlaying)(uint32_t icon) = nullptr;  // icon or 0 for any
  int32_t (*GetMovieLength)(uint32_t icon) = nullptr;
  int32_t (*GetMovieRate)(uint32_t icon) = nullptr;
  void (*PauseIconMovie)(uint32_t icon, int32_t pause) = nullptr;
  void (*PlayIconMovie)(uint32_t icon) = nullptr;
  void (*SeekIconMovie)(uint32_t icon, int32_t frame) = nullptr;
  void (*ShowIconMovie)(uint32_t icon) = nullptr;
  void (*SetMovieLayerOverride)(uint32_t icon, int32_t layer) = nullptr;

  // Sounds.
  int32_t (*IsSoundPlaying)() = nullptr;
  uint32_t (*GetPlayingSoundIcon)() = nullptr;
  int32_t (*GetSoundPercent)(uint32_t icon, int32_t* percent16_16) = nullptr;
  int32_t (*GetSoundPosition)(uint32_t icon, int32_t samplePosition, int32_t* milliseconds) = nullptr;  // 0 or 8004
  void (*SoundIdleUpdate)() = nullptr;
  int32_t (*GetWaveOutDeviceCount)() = nullptr;
  int32_t (*GetSoundDataSize)(uint32_t icon) = nullptr;  // the size its description gives
  int32_t (*GetSoundBytes)(uint32_t icon) = nullptr;     // SoundBytes: the stored or external sound's bytes
  // The byte position in the sound data of the icon's sound while it plays; 0 otherwise.
  int32_t (*GetSoundPlayPosition)(uint32_t icon) = nullptr;
  int32_t (*GetSoundInfo)(uint32_t icon, void* record, int32_t recordSize, MemHandle chunks) = nullptr;  // 0, 8004, 8006
  int32_t (*SoundMsToSamples)(uint32_t icon, int32_t milliseconds, int32_t* samples) = nullptr;           // 0 or 8004
  void (*PauseCurrentSound)(int32_t pause) = nullptr;
  void (*PlayIconSound)(uint32_t icon, int32_t byFunction) = nullptr;
  int32_t (*SeekCurrentSound)(int32_t samples) = nullptr;  // 0 or 8006
  void (*StopSound)(int32_t forced) = nullptr;

  // Page history and the icon log.
  uint32_t (*GetRecentPage)(int32_t n) = nullptr;
  void (*ClearPageHistory)() = nullptr;
  int32_t (*GetIconLogLength)() = nullptr;
  uint32_t (*GetIconLogEntry)(int32_t n) = nullptr;
  void (*SetIconLogLength)(int32_t n) = nullptr;

  // Current icons and navigation.
  uint32_t (*GetCurrentDecision)() = nullptr;
  uint32_t (*GetCurrentInteraction)() = nullptr;
  uint32_t (*GetCurrentFramework)() = nullptr;
  uint32_t (*GetCallerOf)(uint32_t interaction) = nullptr;
  void (*BuildCallChainText)(Value* out) = nullptr;
  uint32_t (*GetNavigating)() = nullptr;
  uint32_t (*GetNavTo)() = nullptr;
  uint32_t (*GetNavFrom)() = nullptr;
  uint32_t (*GetExitIcon)() = nullptr;
  void (*SetExitIcon)(uint32_t icon) = nullptr;
  int32_t (*GetResumeEnabled)() = nullptr;
  void (*SetResumeEnabled)(int32_t flag) = nullptr;
  uint32_t (*GetResumeIcon)() = nullptr;
  void (*SetResumeIcon)(uint32_t icon) = nullptr;
  int32_t (*GetPathTypeOption)() = nullptr;
  int32_t (*GetFileNameTypeOption)() = nullptr;
  int32_t (*GetCmiTrackAllInteractions)() = nullptr;
  void (*SetCmiTrackAllInteractions)(int32_t flag) = nullptr;
  void (*SetPresetEntryFlag)(int32_t flag) = nullptr;

  // IconRunRecord accessors.
  int32_t (*GetIconRunCount)(uint32_t icon) = nullptr;
  int32_t (*GetIconPathCount)(uint32_t icon) = nullptr;
  uint32_t (*GetIconCurrentChild)(uint32_t icon) = nullptr;
  int32_t (*GetIconResponseStatus)(uint32_t icon) = nullptr;  // 0 none, 1 correct, 2 wrong
  int32_t (*GetIconTimeExpired)(uint32_t icon) = nullptr;
  int32_t (*GetIconTimeInside)(uint32_t icon) = nullptr;
  int32_t (*GetIconResponseTime)(uint32_t icon) = nullptr;
  int32_t (*GetIconObjectMatched)(uint32_t icon) = nullptr;
  int32_t (*GetIconForceCaps)(uint32_t icon) = nullptr;
  void (*SetIconForceCaps)(uint32_t icon, int32_t flag) = nullptr;
  int32_t (*GetIconTimeRemaining)(uint32_t icon) = nullptr;  // milliseconds

  // Icon properties and calculations.
  int32_t (*EvaluateIconProperty)(uint32_t icon, uint16_t property, Value* out, uint32_t context) = nullptr;  // 0, err, 1000
  double (*GetIconPropertyReal)(uint32_t icon, uint16_t property, double defaultValue) = nullptr;
  int32_t (*GetIconPropertyValue)(uint32_t icon, uint16_t property, int32_t defaultValue) = nullptr;
  void (*RunIconCalc)(uint32_t icon) = nullptr;
  void (*RunIconCalcInContext)(uint32_t icon, uint32_t evaluating) = nullptr;
  int32_t (*GetButtonResponseRect)(uint32_t icon, int32_t ownerKind, plat::RECT* out) = nullptr;  // 0 when none
  // Copies the checked bit of the icon's execution flags into its button (icon, sub id) and redraws it.
  void (*RefreshButtonState)(uint32_t icon, int32_t subId) = nullptr;
  int32_t (*GetResponseArea)(uint32_t response, plat::RECT* out) = nullptr;                      // 0 when none
  int32_t (*SendResponseMessage)(uint32_t icon, void* message) = nullptr;
  int32_t (*GetClickState)(plat::POINT* point, uint32_t* time, IconObjectRef* object) = nullptr;  // 1 on a double click

  // Judging counters.
  int32_t (*GetScoreVariable)(uint16_t variableId, Value* out) = nullptr;        // 1 for a counter, else 0
  int32_t (*SetScoreVariable)(uint16_t variableId, const Value* value) = nullptr;  // 1 for ids 8219-8224, else 0

  // Time-out.
  double (*GetTimeOutLimit)() = nullptr;
  double (*GetTimeOutRemaining)() = nullptr;
  void (*SetTimeOutLimit)(double seconds) = nullptr;
  void (*SetTimeOutGoTo)(uint32_t icon) = nullptr;
  void (*ShowCountdownClock)(uint32_t icon, int32_t milliseconds, int32_t, int32_t) = nullptr;

  // Sync points.
  void (*DecrementSyncCount)() = nullptr;
  int32_t (*IsSyncClockStopped)() = nullptr;
  void (*SetPendingSyncPoint)(int32_t mode, uint32_t icon) = nullptr;
  void (*SyncPointReached)(int32_t mode, int32_t iconType, uint32_t icon) = nullptr;
  int32_t (*SyncSecondsReached)(double seconds) = nullptr;

  // Call frames: the frame at a depth from the top (0 the innermost), its called icon and the icon that
  // called it; 0 when there is no frame that deep (the default until the call stack exists).
  int32_t (*PeekCallFrame)(int32_t depth, uint32_t* called, uint32_t* caller) =
      [](int32_t, uint32_t*, uint32_t*) -> int32_t { return 0; };

  // Run state and the run clock.
  void (*BuildRunStateHeader)(uint8_t* header /* kRunStateHeaderSize */) = nullptr;
  void (*EndRunState)() = nullptr;
  void (*SaveRunState)(int32_t force) = nullptr;
  void (*GetRunClockState)(uint8_t* state /* kRunClockStateSize */) = nullptr;
  int32_t (*GetRunSeconds)() = nullptr;

  // The learner's records file.
  MemHandle (*LoadUserRecord)(uint16_t record) = nullptr;  // 0 when no file is open or the record is missing
  void* (*LockUserRecordTag)(uint16_t record, uint16_t tag, int32_t* length) = nullptr;
  int32_t (*GetUserRecordTag)(uint16_t record, uint16_t tag, void* buffer, int32_t size) = nullptr;  // bytes copied
  int32_t (*PutUserRecordTag)(uint16_t record, uint16_t tag, const void* data, int32_t size) = nullptr;  // 0 or 8
  int32_t (*StoreUserRecord)(uint16_t record, MemHandle block, int32_t size) = nullptr;  // 0 (block taken) or error
  uint16_t (*NewUserRecordId)() = nullptr;
  uint16_t (*ForEachUserRecordTag)(uint16_t record, UserRecordTagCallback callback, void* context) = nullptr;

  // Byte-order conversion of trigger dependency blocks (node properties 3000-4999).
  void (*SwapTriggerData)(uint8_t* data, int32_t length, int32_t direction) = nullptr;

  // File-spec texts in the forms the system variables choose.
  int32_t (*SpecToFileNameText)(FileSpec* spec, char* buffer, int32_t size) = nullptr;
  int32_t (*SpecToPathText)(FileSpec* spec, char* buffer, int32_t size) = nullptr;

  // Window state.
  void (*SetMenuBarState)(int32_t shown, int32_t option, int32_t onlyRemember) = nullptr;
  void (*SetTaskBarShown)(int32_t shown) = nullptr;

  // Called by the shell: start-up and shutdown steps, the menu commands, the keyboard input queue and the
  // time-out clock. The input event is base/key_w.h's KeyEvent (kind 0 flush, 1 key, 2 character).
  int32_t (*FrameMovieInit)() = nullptr;  // 1, or 0
  int32_t (*InitSoundModule)() = nullptr;  // 1, or 0
  void (*CloseSoundModule)() = nullptr;
  void (*FreeJumpStack)() = nullptr;
  void (*FreePieceMenuBar)() = nullptr;
  void (*CloseInputQueue)() = nullptr;
  int32_t (*HandleMenuCommand)(uint32_t command) = nullptr;  // non-zero when taken
  void (*AttachPieceMenus)(int32_t attach) = nullptr;          // the piece menu on or off the presentation
  int32_t (*PostInputEvent)(const KeyEvent* event) = nullptr;   // 1 queued, 0 full
  int32_t (*FilterInputEvent)(const KeyEvent* event) = nullptr;  // non-zero when the engine takes it
  int32_t (*IsHotKey)(uint32_t keyCode) = nullptr;
  // The time-out: armed while a limit and a target are set and the kernel runs; a task may be pending.
  int32_t (*TimeOutArmed)() = nullptr;
  int32_t (*TimeOutTaskPending)() = nullptr;
  void (*CancelTimeOut)() = nullptr;
  void (*StartTimeOutClock)() = nullptr;

  // System functions (handler convention: argument count and converted values, integer result).
  int32_t (*JumpOut)(int32_t argc, Value* argv) = nullptr;
  int32_t (*JumpOutReturn)(int32_t argc, Value* argv) = nullptr;
  int32_t (*JumpPrintReturn)(int32_t argc, Value* argv) = nullptr;
  int32_t (*TextCopy)(int32_t argc, Value* argv) = nullptr;
  int32_t (*TextCut)(int32_t argc, Value* argv) = nullptr;
  int32_t (*TextPaste)(int32_t argc, Value* argv) = nullptr;
};

EngineServices& Engine();

// ---- Pure text helpers. Double-byte characters are walked whole when the double-byte flag is on.

// Tries the pattern at the start of [text, textEnd) and gives the position just past the match, or null.
// "*" any run (shortest that lets the rest match, or the longest with longest != 0; a trailing "*"
// runs to the end), "?" one character, "\" makes the next pattern character literal.
const char* MatchWildcard(const char* text, const char* textEnd, const char* pattern, int ignoreCase,
                          int blankOption, int longest);

// Skips blanks (tab, LF, CR, space, the double-byte blank) and gives the start of the next word with
// its length in *length, or null at the end.
const char* NextWord(const char* start, const char* end, int32_t* length);
int32_t CountWords(const char* text);

// In place: "\" makes the next character literal (the backslash goes) and an unescaped "--" ends the text.
void StripEscapesAndComment(char* text);

// The first occurrence of ch that does not follow a backslash; null when none.
const char* FindUnescapedChar(const char* text, unsigned char ch);

// One character on from p: both bytes of a double-byte character, never past end.
const char* SkipChar(const char* p, const char* end);
// The first non-blank at or after p (or end, or the NUL); the first blank at or after p (or end, or
// the NUL). Both walk whole characters and read nothing at or past end.
const char* SkipBlanks(const char* p, const char* end);
const char* SkipToBlank(const char* p, const char* end);

// 1 for tab, LF, CR, blank, or (double-byte) the double-byte blank; 0 for a null position.
int IsWhiteSpaceChar(const char* position);

// 1 for punctuation: the C library's punctuation class of a single byte; under a double-byte code page
// the character's half-width form, and a character that stays double-byte is none. 0 for null or NUL.
int IsPunctuationChar(const char* position);
// 1 when every character of [position, position + length) is punctuation (also for an empty range).
int IsAllPunctuation(const char* position, uint32_t length);
// 1 for a null position, the end of the text, a double-byte character, white space or punctuation.
int IsWordBreakChar(const char* position);
// Whether [matchStart, matchEnd) of the text starting at textStart is a whole word.
int IsWholeWordAt(const char* textStart, const char* matchStart, const char* matchEnd);
// 1 for a character that joins words in the word breaking of double-byte text.
int IsDbcsWordChar(const char* position);
// Removes every occurrence of ch in place (a double-byte character never equals it).
void RemoveChar(char* text, unsigned char ch);
