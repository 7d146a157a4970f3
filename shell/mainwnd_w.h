// The presentation window (class "PVRMainClass"): its creation by embed style, the message loop that the
// program entry runs, the per-message work with its key filter, the pump for code that waits inside an
// engine step, the multi-monitor metrics and the window procedure. The other runtimes' question whether
// this one holds a file is answered while the loop waits.
#pragma once
#include <cstdint>

#include "platform/message.h"
#include "platform/window.h"

constexpr const char* kMainWindowClass = "PVRMainClass";
constexpr int32_t kMainWindowTitleString = 10;
constexpr plat::UINT kMsgFileQuestion = plat::WM_USER + 12;
constexpr plat::UINT kMsgReserved50 = plat::WM_USER + 50;
constexpr plat::UINT WM_SETTINGCHANGE = 0x001A;
constexpr plat::UINT WM_COMPACTING = 0x0041;
// A path the file question may name: at most this many characters.
constexpr size_t kMaxQuestionPath = 260;

// 1, or 0 when the class cannot be registered or the window made.
int32_t RegisterAndCreateMainWindow(int32_t show);
int32_t CreateMainWindow(int32_t show, int32_t maximisable);
void ClearMainWindowHandle();

void RequestClose();
int32_t IsCloseRequested();
void ClearCloseRequest();

// Runs until WM_QUIT and gives its wParam.
int32_t RunMessageLoop();
void DispatchAppMessage(const plat::MSG* msg);
// 0 drops the message; *translate becomes 0 when the filter already translated it.
int32_t FilterKeyMessage(const plat::MSG* msg, int32_t* translate);
// 1 while a dead key's composed character has not arrived yet.
int32_t DeadKeyPending();
// 0 nothing waits; 1 a message was dispatched, or a maximise request waits; 2 a close request waits.
int32_t PumpOneMessage();
int32_t InitMultiMonitor();
int32_t GetSystemMetricsMM(int32_t index);
plat::LRESULT MainWndProc(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam);

// The answer to another runtime's question about a file (a full path): 1 held open for writing here,
// 0 held read-only, 2 not held; 0 for a path that is too long or names no file.
int32_t AnswerFileQuestion(const char* path);

namespace shell_test {
// Back to the state before the window existed: no window, no close request, key state clear.
void ResetMainWindowState();
uint32_t KeyState();
}  // namespace shell_test
