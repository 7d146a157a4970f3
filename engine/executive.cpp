/*
 * Runs the engine in slices between window messages and takes the piece through start, restart,
 * quit and failure alerts. RunIdleLoop repeats IdleStep until nothing is pending or a window
 * message waits; a step runs the engine and the tasks, then arms a timer if the work left is not
 * yet due. A quit goes through the kernel: RequestQuit posts a request, and QuitCall unpacks it
 * for QuitEngine. The reporting functions share two alert flags, which a restart clears.
 * InstallEngineServices has to run early, because calls such as Engine().RequestQuit go through
 * entries it fills.
 */
#include "engine/executive.h"
#include "engine/jumpout.h"
#include "engine/pathtext.h"

#include <algorithm>

#include "base/inetitc.h"
#include "base/messag_w.h"
#include "base/netprof.h"
#include "base/node.h"
#include "base/record.h"
#include "base/task.h"
#include "display/services.h"
#include "engine/actions.h"
#include "engine/button.h"
#include "engine/decision.h"
#include "engine/exbrdata.h"
#include "engine/exdata.h"
#include "engine/entryfield.h"
#include "engine/exjudge.h"
#include "engine/countdown.h"
#include "engine/exkernel.h"
#include "engine/exmisc.h"
#include "engine/iconcalc.h"
#include "engine/idletask.h"
#include "engine/arearesp.h"
#include "engine/cursorzone.h"
#include "engine/hotkeys.h"
#include "engine/mousetrack.h"
#include "engine/inputq.h"
#include "engine/interact.h"
#include "engine/jump.h"
#include "engine/kernel.h"
#include "engine/mediasync.h"
#include "engine/menus.h"
#include "engine/navigate.h"
#include "expr/cmi.h"
#include "engine/wordsearch.h"
#include "engine/records.h"
#include "engine/response.h"
#include "engine/runstate.h"
#include "engine/framemovie.h"
#include "engine/movieicon.h"
#include "engine/sprite.h"
#include "engine/sounddesc.h"
#include "engine/soundicon.h"
#include "engine/timeout.h"
#include "engine/triggers.h"
#include "expr/sfuncs.h"
#include "modules/services.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "shell/services.h"

namespace {

// The restart flag travels in the same argument as the mode. Modes 0 to 3 leave bit 4 free, so
// mode 1 with a restart is sent as 17, and QuitCall splits it into 1 and 1.
constexpr uint32_t kRestartBit = 16;
constexpr uint16_t kWindowLeft = 8209, kWindowTop = 8307, kWindowWidth = 8235, kWindowHeight = 8236;
constexpr int kTitleRoom = 31;  // 30 characters

// 1 while a step runs and after a step that found nothing pending; WakeIdleLoop posts only then.
uint32_t g_idle_waiting = 0;
int g_display_error_reported = 0;
int g_fatal_alert_shown = 0;
uint32_t g_armed_delay = 0;

plat::HWND PresentationWindow() { return Display().PresentationWindowHandle; }

bool MessageWaiting() {
  plat::MSG msg;
  return plat::PeekMessageA(&msg, 0, 0, 0, plat::PM_NOREMOVE) != 0;
}

void QuitCall(uintptr_t argument) {
  QuitEngine(static_cast<uint16_t>(argument & ~uintptr_t{kRestartBit}), (argument & kRestartBit) ? 1 : 0);
}

}  // namespace

ExecutiveLinks& ExecutiveLink() {
  static ExecutiveLinks links{ChannelIsConnected};
  return links;
}

uint32_t ArmedIdleTimerDelay() { return g_armed_delay; }

uint32_t StartEngine() {
  InstallEngineServices();
  // Tested before the broadcast, so a failed start sends no state message.
  if (!OpenInputQueue()) return 0;
  SeedRandom(plat::GetTickCount());
  Display().SetUpRecordsLocation();
  BroadcastStateMessage(kModuleStateProgramStart);
  return 1;
}

void RunIdleLoop(uint16_t taskMask) {
  if (MessageWaiting()) return;
  while (!Shell().IsCloseRequested() && ExecutiveLink().channel_connected()) {
    if (IdleStep(taskMask)) return;
    if (TimeOutClockWanted() && !Engine().KernelStoppedFlag && PresentationWindow()) StartTimeOutClock();
    if (MessageWaiting()) return;
  }
}

uint32_t IdleStep(uint16_t taskMask) {
  // Set before any work, so that a WakeIdleLoop called during the step still posts its message.
  g_idle_waiting = 1;
  g_armed_delay = 0;
  const bool stopped = Engine().KernelStoppedFlag != 0;
  const bool window = PresentationWindow() != 0;
  if (!stopped && window)
    RunEngineStep();
  else
    Modules().SendKivoNotification(kKivoNotifyIdleTick, 0);
  bool tasks_left = RunTasks(taskMask) != 0;
  bool idle = stopped || !window || !EngineHasWork();
  if (idle) {
    RunPendingButtonRefresh();
    if (Display().IsDisplayDirty() && window) Display().UpdateScreen();
    // A module event still queued makes the step count as busy, so the loop steps again.
    if (Modules().KivoEventPending()) idle = false;
  }
  bool kivo_idle = Modules().KivoIdleClientCount() > 0;
  const bool input_pending = InputQueueReady() && !stopped && window;
  // When only tasks or idle clients remain, a timer can replace polling. With a task due in 200 ms
  // and a client asking for 50, wait is 50, both flags are cleared and the step can return 1. A
  // wait of 0 or a failed SetTimer leaves the flags set, so the result is 0 and the loop keeps
  // stepping.
  if (idle && !input_pending && (tasks_left || kivo_idle)) {
    uint32_t wait = 0xFFFFFFFF;
    if (tasks_left) wait = TaskTimeToNextDue(1);
    if (kivo_idle && wait != 0) wait = std::min(wait, Modules().SendKivoIdleNotification(1));
    if (wait != 0 && plat::SetTimer(Shell().MainWindowHandle, kIdleTimerId, wait, nullptr)) {
      g_armed_delay = wait;
      tasks_left = kivo_idle = false;
    }
  }
  const uint32_t result = idle && !input_pending && !tasks_left && !kivo_idle && !TriggersAreDue() ? 1 : 0;
  g_idle_waiting = result;
  return result;
}

// Module events go first, then input, then one kernel step, so the step can act on what the first
// two brought in. Without an active run state it touches none of them and gives 1. IdleStep
// ignores the result and asks EngineHasWork instead.
uint32_t RunEngineStep() {
  if (!RunStateActive()) return 1;
  Modules().ProcessKivoEventQueue();
  // Input is handed over only while the kernel has no immediate work.
  while (!EngineHasWork() && DispatchInputEvents()) {
  }
  if (!KernelStep()) return 0;
  return InputQueueReady() ? 0 : 1;
}

// Posting WM_TIMER directly brings the loop back without waiting for an armed timer to run out.
// Clearing the flag keeps repeated wakes from posting more messages until the next step sets it
// again.
void WakeIdleLoop() {
  if (!g_idle_waiting) return;
  plat::PostMessageA(Shell().MainWindowHandle, plat::WM_TIMER, kIdleTimerId, 0);
  g_idle_waiting = 0;
}

void RestartPiece() {
  Display().UpdateScreen();
  ClearOncePerSessionAlerts();
  // Read before the discard and kept for the loop below: restarting a running piece sends
  // freshStart 0, a start without one sends 1.
  const bool active = RunStateActive() != 0;
  if (active) BroadcastStateMessage(kModuleStateDiscard);
  // Slots start in ascending order, so the execution flags (7) are handled before the run records
  // (8). A new message for each slot keeps the blockSize set by one handler from reaching the
  // next.
  for (int16_t slot = 1; slot <= kModuleStateSlots; ++slot) {
    ModuleStateMessage m;
    m.message = kModuleStateStart;
    m.freshStart = active ? 0 : 1;
    SendStateMessage(slot, &m);
  }
  if (plat::HWND window = PresentationWindow()) {
    // The pending paint is cancelled because the next line repaints the whole window anyway.
    plat::ValidateRect(window, nullptr);
    Display().RepaintWholeWindow();
  }
  NetProfClear();
  Shell().SetScrollBarLook(0);
}

void RequestQuit(int16_t mode, uint32_t restartFlag) {
  KernelRequest request;
  request.kind = kKernelRequestCall;
  request.function = QuitCall;
  request.functionArgument = static_cast<uint16_t>(mode) | (restartFlag ? kRestartBit : 0);
  PostKernelRequest(&request);
  NetProfWriteReport();
}

uint32_t QuitEngine(uint16_t mode, uint32_t restartFlag) {
  Display().UpdateScreen();
  TrackSessionEnd();
  // A piece may not restart or power off the machine: those quits end the runtime like mode 1.
  if (mode == kQuitRestartHost || mode == kQuitPowerOff) mode = kQuitNoReturn;
  // Mode 0 tries the calling piece first; a nonzero result ends the quit here, with no restart and
  // no close, while zero falls through to them. The resume file is saved only for the other modes.
  if (mode == kQuitReturnToCaller) {
    if (const uint32_t returned = ReturnToCallingPiece(restartFlag)) return returned;
  } else {
    SaveResumeFile();
  }
  if (restartFlag) RestartPiece();
  return static_cast<uint32_t>(Shell().PostCloseMainWindow());
}

// The flag is set before the alert opens, so a failure reported while it is up adds no second one.
// An alert held back during a save leaves the flag clear, so a later failure can still show one.
void ShowAlertAndMaybeQuitV(int16_t alertId, FmtArgs args) {
  if (g_fatal_alert_shown || RunStateSaving()) return;
  g_fatal_alert_shown = 1;
  if (ShowAlertV(static_cast<AlertId>(alertId), args) == 1) Engine().RequestQuit(0, 0);
}

void ShowAlertAndMaybeQuit(int16_t alertId, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5,
                           uint32_t a6) {
  const FmtArg list[] = {FmtArg(a1), FmtArg(a2), FmtArg(a3), FmtArg(a4), FmtArg(a5), FmtArg(a6)};
  ShowAlertAndMaybeQuitV(alertId, FmtArgs(list, 6));
}

int FatalAlertShown() { return g_fatal_alert_shown; }
int DisplayErrorReported() { return g_display_error_reported; }

void ClearOncePerSessionAlerts() {
  g_fatal_alert_shown = 0;
  g_display_error_reported = 0;
  ClearRecordsErrorAlert();
}

// Either alert flag silences this, but it sets only its own, so a fatal alert can still follow a
// display alert. With the channel down it asks for the quit without an alert.
void ReportDisplayError(uint32_t icon, uint32_t errorCode) {
  if (!ExecutiveLink().channel_connected()) {
    Engine().RequestQuit(0, 0);
    return;
  }
  if (g_display_error_reported || g_fatal_alert_shown) return;
  // Codes 8 and 4 give reason 1, and so does 15 when the last record error was 8. Otherwise 15
  // gives 2, and other codes give 3.
  uint32_t reason = 3;
  if (errorCode == 8 || errorCode == 4 || (errorCode == 15 && RecordLastError() == 8))
    reason = 1;
  else if (errorCode == 15)
    reason = 2;
  g_display_error_reported = 1;
  char title[kTitleRoom] = "";
  NodeGetTitle(icon, title, sizeof title);
  if (ShowAlert(static_cast<AlertId>(kDisplayErrorAlert), reason, title) == 1) Engine().RequestQuit(0, 0);
}

// Uses the fatal alert and its flag, so a second icon error shows nothing until the flags are
// cleared.
void ReportIconError(uint32_t icon, uint32_t errorCode) {
  char title[kTitleRoom] = "";
  NodeGetTitle(icon, title, sizeof title);
  const char* message = Shell().OsErrorToMessage(static_cast<int32_t>(errorCode));
  ShowAlertAndMaybeQuitWith(kIconErrorAlert, title, message ? message : "");
}

// The bitmap cache is flushed only when purging the records freed nothing. The flush counts as
// success only if the byte count fell, so an already empty cache gives 0.
uint32_t ReleaseCachedMemory() {
  Display().BitmapCachePurgeDiscarded();
  if (PurgeCachedRecordsDeep()) return 1;
  const uint32_t before = Display().BitmapCacheBytes;
  Display().BitmapCacheFlush();
  return Display().BitmapCacheBytes < before ? 1 : 0;
}

void OnPresentationWindowMoved() {
  BroadcastStateMessage(kModuleStateWindowMoved);
  RaiseEvent(kEventVariableChanged, kWindowLeft);
  RaiseEvent(kEventVariableChanged, kWindowTop);
}

void OnPresentationWindowResized(plat::HWND window) {
  // The rectangle is updated before the events go out, so that a reaction to them finds the new
  // size.
  Display().UpdateWindowRect(window);
  RaiseEvent(kEventVariableChanged, kWindowWidth);
  RaiseEvent(kEventVariableChanged, kWindowHeight);
}

// The lambdas adapt functions whose parameters or results differ from the table's: IdleStep, for
// one, has its mask cut to 16 bits and its result dropped. Keep the order of the installers, since
// some later ones take over entries that earlier ones set.
void InstallEngineServices() {
  InstallRecordsFileServices();
  InstallRunStateServices();
  EngineServices& e = Engine();
  e.IconExecFlags = IconExecFlags;
  e.BeginKernelPause = BeginKernelPause;
  e.EndKernelPause = [] { EndKernelPause(); };
  e.BeginKernelWait = BeginKernelWait;
  e.EndKernelWait = [] { EndKernelWait(); };
  e.IdleStep = [](int32_t mask) { IdleStep(static_cast<uint16_t>(mask)); };
  e.PostKernelRequest = PostKernelRequest;
  e.KernelRequestPending = KernelRequestPending;
  e.RequestQuit = [](int32_t mode, int32_t restart) { RequestQuit(static_cast<int16_t>(mode), restart ? 1 : 0); };
  e.RestartPiece = RestartPiece;
  e.SetTriggersDue = SetTriggersDue;
  e.RaiseEvent = RaiseEvent;
  e.GetCurrentDecision = GetCurrentDecision;
  e.GetCurrentInteraction = GetCurrentInteraction;
  e.GetCurrentFramework = GetCurrentFramework;
  e.SetPresetEntryFlag = [](int32_t on) { SetEntryPresetFlag(on ? 1 : 0); };
  e.GetIconRunCount = GetIconRunCount;
  e.GetIconPathCount = GetIconPathCount;
  e.GetIconCurrentChild = GetIconCurrentChild;
  e.GetIconResponseStatus = GetIconResponseStatus;
  e.GetIconTimeExpired = GetIconTimeExpired;
  e.GetIconTimeInside = GetIconTimeInside;
  e.GetIconResponseTime = GetIconResponseTime;
  e.GetIconObjectMatched = GetIconObjectMatched;
  e.GetIconForceCaps = GetIconForceCaps;
  e.SetIconForceCaps = SetIconForceCaps;
  e.EvaluateIconProperty = EvaluateIconProperty;
  e.GetIconPropertyReal = GetIconPropertyReal;
  e.GetIconPropertyValue = GetIconPropertyValue;
  e.RunIconCalc = RunIconCalc;
  e.RunIconCalcInContext = RunIconCalcInContext;
  e.ScheduleTask = [](int32_t task, uint32_t a1, uint32_t a2, uint32_t interval) -> int32_t {
    return ScheduleTask(static_cast<int16_t>(task), a1, a2, interval);
  };
  e.CancelTask = [](int32_t task, uint32_t a1, uint32_t a2) { CancelTask(static_cast<int16_t>(task), a1, a2); };
  e.GetRunClockState = GetRunClockState;
  e.GetRunSeconds = []() -> int32_t { return static_cast<int32_t>(GetRunSeconds()); };
  e.IsSyncClockStopped = IsSyncClockStopped;
  e.SetPendingSyncPoint = [](int32_t mode, uint32_t icon) { SetPendingSyncPoint(static_cast<uint32_t>(mode), icon); };
  e.SyncPointReached = [](int32_t mode, int32_t type, uint32_t icon) {
    SyncPointReached(mode, static_cast<uint32_t>(type), icon);
  };
  e.SyncSecondsReached = SyncSecondsReached;
  e.GetIconLogLength = GetIconLogLength;
  e.GetIconLogEntry = GetIconLogEntry;
  e.SetIconLogLength = SetIconLogLength;
  InstallActionServices();
  InstallDecisionServices();
  InstallPathTextServices();
  InstallJumpOutServices();
  InstallJumpServices();
  InstallInteractionServices();
  InstallResponseServices();
  e.GetExitIcon = GetExitIcon;
  e.SetExitIcon = SetExitIcon;
  e.GetResumeEnabled = GetResumeEnabled;
  e.SetResumeEnabled = [](int32_t on) { SetResumeEnabled(on ? 1 : 0); };
  e.GetResumeIcon = GetResumeIcon;
  e.SetResumeIcon = SetResumeIcon;
  e.GetCmiTrackAllInteractions = GetCmiTrackAllInteractions;
  e.SetCmiTrackAllInteractions = [](int32_t on) { SetCmiTrackAllInteractions(on ? 1 : 0); };
  InstallTriggerServices();
  InstallJudgingServices();
  // The input modules fill the links the response protocol left to them, so they come after it.
  InstallInputServices();
  InstallHotKeyServices();
  InstallMouseTrackingServices();
  InstallCursorZoneServices();
  InstallAreaResponseServices();
  // The button objects take the response and input links' button entries, after both.
  InstallButtonServices();
  InstallNavigationServices();
  InstallWordSearchServices();
  InstallEntryFieldServices();
  // The clocks take the response links' clock entries, after the protocol.
  InstallCountdownServices();
  InstallTimeOutServices();
  InstallMediaSyncServices();
  InstallSoundDescriptionServices();
  InstallSoundServices();
  InstallFrameMovieServices();
  InstallMovieIconServices();
  InstallSpriteServices();
  // The piece menu fills response and input links too.
  InstallPieceMenuServices();
}
