// The executive: the engine's entry from the program's message loop. It starts the engine once, runs one
// slice of engine work between window messages (a kernel step, the due idle tasks, queued module events
// and input), tells the loop when it may block, wakes it by timer 2, restarts the running piece, carries
// out the quit, and holds the once-per-session alerts through which display and records failures offer
// the learner to quit.
//
// Everything here runs on the program's one window thread.
#pragma once
#include <cstdint>

#include "base/aprintf.h"
#include "platform/core.h"

// The task mask the message loop passes: every task whose event mask has any of bits 0 to 14.
constexpr uint16_t kIdleTaskMaskAll = 0x7fff;
// The timer on the main window that brings the message loop back to the engine.
constexpr uint32_t kIdleTimerId = 2;

// Quit modes.
constexpr uint16_t kQuitReturnToCaller = 0;  // quit, or return to a calling piece
constexpr uint16_t kQuitNoReturn = 1;
constexpr uint16_t kQuitRestartHost = 2;  // acts as kQuitNoReturn: the machine is never touched
constexpr uint16_t kQuitPowerOff = 3;     // acts as kQuitNoReturn

// Once at program start: opens the input queue, seeds the random generator, sets up the records folder
// and sends module state message 0. Gives 1, or 0 when the input queue cannot be opened.
uint32_t StartEngine();
// After each dispatched message while the channel is connected: steps until nothing is pending or a
// window message waits.
void RunIdleLoop(uint16_t taskMask);
// One slice of engine work; 1 when nothing is pending (the caller may wait for the next message), 0 when
// more work is ready.
uint32_t IdleStep(uint16_t taskMask);
// 1 when the engine is idle with no input pending, 0 when it did work.
uint32_t RunEngineStep();
// Makes the message loop run the engine again (posts timer 2) when it is waiting.
void WakeIdleLoop();
// Restarts the running piece from its first icon.
void RestartPiece();
// Asks for a quit after the current kernel step; a request posted while another is pending is dropped.
void RequestQuit(int16_t mode, uint32_t restartFlag);
// Performs the quit; gives 0 or a system error code (mode 0 may instead return to a calling piece and
// give the jump's result).
uint32_t QuitEngine(uint16_t mode, uint32_t restartFlag);
// The once-per-session quit alert: shown only while no such alert was shown and the run state is not
// being saved; choosing Quit asks for a quit.
void ShowAlertAndMaybeQuit(int16_t alertId, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0, uint32_t a4 = 0,
                           uint32_t a5 = 0, uint32_t a6 = 0);
// The same with arguments of any kind (texts among them).
void ShowAlertAndMaybeQuitV(int16_t alertId, FmtArgs args);
template <class... A>
void ShowAlertAndMaybeQuitWith(int16_t alertId, const A&... args) {
  const FmtArg list[] = {FmtArg(args)...};
  ShowAlertAndMaybeQuitV(alertId, FmtArgs(list, sizeof...(A)));
}
// 1 once a once-per-session quit alert was shown: the run state is no longer saved.
int FatalAlertShown();
int DisplayErrorReported();
// Both flags cleared (a restart, the end of a run state).
void ClearOncePerSessionAlerts();
// Once-per-session display alerts, called when an icon's contents cannot be shown.
void ReportDisplayError(uint32_t icon, uint32_t errorCode);
void ReportIconError(uint32_t icon, uint32_t errorCode);
// 1 when cached memory could be freed, else 0.
uint32_t ReleaseCachedMemory();
// From the presentation window procedure on WM_MOVE and WM_SIZE.
void OnPresentationWindowMoved();
void OnPresentationWindowResized(plat::HWND window);

// What the executive asks of the layers below it, kept as links so that the engine rig can stand in.
struct ExecutiveLinks {
  int32_t (*channel_connected)();  // the plug-in channel; the engine runs a piece only while it is up
};
ExecutiveLinks& ExecutiveLink();
// The delay of the timer the last IdleStep armed on the main window, 0 when it armed none.
uint32_t ArmedIdleTimerDelay();

// The alerts of the executive.
constexpr int16_t kIconErrorAlert = 45;
constexpr int16_t kDisplayErrorAlert = 56;
// Fills the Engine() entries of the executive, the kernel, the run records and the calculations.
void InstallEngineServices();
