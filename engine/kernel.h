// The kernel: walks the open piece's flowline one transition per KernelStep. It keeps the current icon
// with its step state, hands icons to the executor of their type with an IconTypeMessage, moves on to
// the next sibling, into a child or back up to the parent, and carries out the one pending
// KernelRequest at the end of the step (code that runs inside a step never moves the kernel itself).
#pragma once
#include <cstdint>

#include "engine/services.h"

// The current-icon state; call frames and the saved block copy it as one 24-byte unit.
struct KernelState {
  uint32_t currentIcon = 0;
  uint16_t currentType = 0;
  uint32_t stepState = 0;
  uint16_t callDepth = 0;
  uint32_t currentDecision = 0;
  uint32_t currentInteraction = 0;
  uint32_t currentFramework = 0;
};
constexpr uint32_t kKernelStateSize = 24;
void KernelStateToBytes(const KernelState& state, uint8_t* out /* kKernelStateSize */);
KernelState KernelStateFromBytes(const uint8_t* in /* kKernelStateSize */);

// Step states.
constexpr uint32_t kStepEnter = 0;
constexpr uint32_t kStepDone = 1;
constexpr uint32_t kStepWaiting = 2;
constexpr uint32_t kStepPaused = 3;
constexpr uint32_t kStepRunning = 4;
constexpr uint32_t kStepPausedBeforeExit = 5;
constexpr uint32_t kStepLeave = 6;
constexpr uint32_t kStepEnd = 7;
constexpr uint32_t kStepHalted = 8;
constexpr uint32_t kStepNestedWait = 9;
constexpr uint32_t kStepSoundQueued = 10;

// The message an executor receives: {code, icon, second icon, code-specific bytes 12..31}.
struct IconTypeMessage {
  uint32_t code = 0;
  uint32_t icon = 0;
  uint32_t secondIcon = 0;
  uint8_t data[20] = {};
};
constexpr uint32_t kIconMsgEnter = 0;
constexpr uint32_t kIconMsgLeave = 1;
constexpr uint32_t kIconMsgChildDone = 2;
constexpr uint32_t kIconMsgEnterChild = 3;
constexpr uint32_t kIconMsgGoToReenter = 5;
constexpr uint32_t kIconMsgGoToLeave = 6;
constexpr uint32_t kIconMsgClick = 7;
constexpr uint32_t kIconMsgKey = 8;
constexpr uint32_t kIconMsgCallStarts = 9;
constexpr uint32_t kIconMsgCallReturned = 10;
constexpr uint32_t kIconMsgContinue = 11;
constexpr uint32_t kIconMsgMayLeaveChild = 12;
constexpr uint32_t kIconMsgPaneIconDone = 13;
constexpr uint32_t kIconMsgSwitchLeave = 14;
constexpr uint32_t kIconMsgSwitchEnter = 15;
// Code 3's flags word (u16 at byte 30 of the record, data[18]).
constexpr uint16_t kEnterChildUnjudged = 1;
constexpr uint16_t kEnterChildCountTry = 2;
constexpr uint16_t kEnterChildErased = 4;
// Answers.
constexpr uint32_t kAnswerHalt = 3;          // to code 12
constexpr uint32_t kAnswerPaneGoOn = 1;      // to code 13
constexpr uint32_t kAnswerPaneRunActions = 2;
constexpr uint32_t kAnswerPaneHalt = 3;

// EnterChildIcon flags.
constexpr uint16_t kEnterEraseFirst = 1;
constexpr uint16_t kEnterCountTry = 2;
constexpr uint16_t kEnterUnjudged = 4;

using IconExecutor = uint32_t (*)(IconTypeMessage* message);

// The kernel's state and the words beside it (the context icon and the stopped flag are
// Engine().ContextIcon and Engine().KernelStoppedFlag).
KernelState& Kernel();

// The executor of an icon type (1..15); tests and later modules put theirs in. Null: the type takes
// no messages.
void SetIconExecutor(uint32_t type, IconExecutor executor);
IconExecutor GetIconExecutor(uint32_t type);
// Puts every entry back to what the kernel starts with (the Map and Lorekin Object executors).
void ResetIconExecutors();

uint32_t KernelStep();  // 1 idle, 0 did work
uint32_t SendIconTypeMessage(IconTypeMessage* message);
void EnterChildIcon(uint32_t parent, uint32_t child, uint16_t flags);
void PostKernelRequest(const KernelRequest* request);
int32_t KernelRequestPending();
void RunKernelRequest(KernelRequest* request);
void GoToIconRequested(uint32_t icon);
uint32_t ReleaseWaitingIcon(uint32_t icon);
void BeginKernelPause();
uint32_t EndKernelPause();
void BeginKernelWait();
uint32_t EndKernelWait();
void BeginSoundQueue();
uint32_t EndSoundQueue();
void HaltKernel();
uint32_t EngineHasWork();
uint32_t IsKernelIdle();
uint32_t IsKernelAtEnd();
uint32_t GetCurrentInteraction();
uint32_t GetCurrentDecision();
uint32_t GetCurrentFramework();
// With an input event, code 7 with its first 14 bytes; without one, code 8 with the key.
uint32_t PassInputToWaitingIcon(const uint8_t* inputEvent /* 14 bytes or null */, uint32_t key);
uint32_t PassKeyToHaltedIcon(uint32_t key);
uint32_t EndPauseBeforeExit(uint32_t force);
void ResetKernelState();

// The kernel's own moves, for the call and GoTo machinery: the icon becomes current (type, context icon)
// in the state; a container is noted as the current Interaction, Decision or Framework (with its event);
// the icon's sequence field (bits 0-8 of word A) read or written; stamped with the counter and counted.
void MakeIconCurrent(uint32_t icon, uint32_t state);
void NoteContainerIcon(uint32_t icon);
uint32_t IconSequence(uint32_t icon);
void StampIcon(uint32_t icon, int32_t sequence);
void StampAndCountIcon(uint32_t icon);
// 1 when the icon's enter/leave flag (bit 8 of word B) asks for event 16.
uint32_t IconRaisesEnterLeave(uint32_t icon);
// Sends code with the icon (and a second icon) to the icon's executor.
uint32_t SendIconCode(uint32_t code, uint32_t icon, uint32_t second = 0);

uint32_t MapExecutor(IconTypeMessage* message);
uint32_t LorekinObjectExecutor(IconTypeMessage* message);

// Icon attributes the kernel reads.
constexpr uint32_t kAttrResumeOption = 0x2000308;         // root: save the run state for resuming
constexpr uint32_t kAttrBranch = 0x1000430;               // a response's branch: 3 return
constexpr uint32_t kAttrPerpetual = 0x1000102;            // a response stays active
constexpr uint32_t kAttrPauseBeforeExit = 4;              // derived
constexpr uint32_t kAttrShowContinueButton = 0x2080780;   // Interaction
constexpr uint32_t kAttrWaitForPreviousSound = 0x2020308;  // Sound
constexpr int32_t kContinueButtonSubId = 4;
