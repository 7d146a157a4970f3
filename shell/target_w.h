// The link to the authoring tool's target window and the command-line switches that name it.
//
// A wizard run is started with "-TARGETWINDOW n" (the tool's main window) and "-TARGETICON n" (the icon the
// wizard works on). The runtime tells that window when the run begins and ends (message 0x4CC), keeps it
// right behind the presentation window, and carries CallTarget's requests to it as WM_COPYDATA 1226,
// taking the answer the target sends back during the call as WM_COPYDATA 1227.
//
// An answer is taken only while a request of this process is pending, only from the linked target (its
// wParam), and only when it names the pending request's token; the address words of the block are never
// written through. Every offset, count and terminator of the answer is checked against the bytes received,
// and object values come back through the list-literal reader, never as expressions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/core.h"

struct Value;

constexpr plat::UINT kTargetNoticeMessage = 0x4CC;
constexpr uint32_t kTargetRequestCode = 1226;
constexpr uint32_t kTargetAnswerCode = 1227;
constexpr uint32_t kTargetBusy = 57;
constexpr int32_t kTargetMalformed = 18;
constexpr int32_t kTargetNoMemory = 11;
constexpr int32_t kTargetGone = 48;
constexpr int32_t kTargetBadType = 52;
constexpr uint16_t kTargetRefusedAlert = 259;
constexpr const char* kTargetWindowClass = "PVRMainClass";
constexpr int32_t kSwitchValueMax = 10;
constexpr int32_t kWizardLineMax = 511;
// The request block: u32 command (result in an answer), u32 size, u32 count, three u32 words the target
// echoes, then 16-byte values and the texts they refer to.
constexpr size_t kTargetHeaderSize = 24;
constexpr size_t kTargetValueSize = 16;
constexpr uint8_t kPackedTextKind = 5;
constexpr uint8_t kPackedSymbol = 20;
constexpr uint8_t kPackedObject = 19;
// Resends while the target is busy, and the longest any one send may wait.
constexpr int32_t kTargetMaxResends = 20;
constexpr plat::UINT kTargetSendTimeoutMs = 30000;
constexpr plat::UINT kTargetNoticeTimeoutMs = 10000;

// Reads "-TARGETWINDOW" and "-TARGETICON" from an upper-cased copy of at most 511 characters into the
// link (Shell().TargetWindow, Shell().TargetIcon); a missing switch leaves 0. Gives 1.
int32_t ParseWizardCommandLine(const char* commandLine);
// The characters after the switch (a plain substring search) and the blanks after it, up to the next
// blank, at most size - 1 of them; the buffer is always terminated, empty when the switch is missing.
void GetSwitchValue(const char* switchText, const char* commandLine, char* out, int32_t size);

// 1 when the window exists and its class name is exactly the text (a window of another process has none).
int32_t IsWindowOfClass(plat::HWND window, const char* className);
// 1 when the window exists, is visible and is not minimised.
int32_t IsWindowShownNormally(plat::HWND window);
// The part of alert 259 the target's refusal names: 0 or bit 1 gives 1, bit 2 3, bit 4 4, bit 3 2, else 0.
int32_t MapTargetReply(uint32_t answer);
// The target window when a target icon is set and the window is of class "PVRMainClass", else 0.
plat::HWND LinkedTargetWindow();

// Tells the target that the run begins (start 1) or ends (start 0); the target's answer, 0 when nothing
// was sent. A refused start shows alert 259 and asks the engine to quit.
plat::LRESULT NotifyTargetWindow(plat::HWND presentation, int32_t start);
// Non-zero when the message was the target link's, with its answer in *result.
int32_t HandleTargetMessage(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam,
                            plat::LRESULT* result);
// Sends the call to the target and waits for its answer: 0 with the three answer values filled, or 18,
// 48, 52, 11 or the target's own result.
int32_t SendTargetRequest(uint32_t command, int32_t count, const Value* values, Value answers[3]);

// The request block for the values (at least room for one), with the token in the three echoed words:
// 0, or 52 for a value of a type that cannot travel (11 when a text cannot be had).
int32_t PackTargetRequest(uint32_t command, int32_t count, const Value* values, uint32_t token,
                          std::vector<uint8_t>* out);
// Reads an answer block: its result word into *result and its three values into answers (which the
// caller frees): 0, 18 malformed, 11 out of memory, 52 a dead object.
int32_t UnpackTargetAnswer(const uint8_t* bytes, size_t size, uint32_t token, uint32_t* result, Value answers[3]);

// Fills Shell().SendTargetRequest (CallTarget's way to the target).
void InstallTargetServices();
