// Call frames, kernel actions and GoTo: the moves of the kernel that span more than one transition.
//
// A call runs an icon as a subroutine and comes back exactly where the kernel was; the call stack keeps
// one 36-byte frame per active call as tags 1..n of a PropBlock (n = the kernel's call depth). A GoTo
// leaves every container between the context icon and the common ancestor and enters every container
// between that ancestor and the target, in order. Both are planned as a batch of 18-byte KernelActions
// in the action queue (module exqueue, slot 20) and then run; an action that enters an icon (a
// Framework's entry or exit pane) suspends the queue until the pane's last icon finishes.
//
// Stored: a frame as {KernelState (24 bytes), u32 the called icon's Interaction parent or 0, u32 that
// Interaction's current child at the call, u32 the called icon}; an action as {u32 code, u32 icon,
// u32 second, u32 third, u16 flags}; the queue's saved block as {u32 0, u32 allocated bytes, u32 count,
// u32 batch start, u16 record, u32 element size 18}, its elements as a user record of count x 18 bytes.
//
// A move reserves room for its whole batch before anything of it is done: when the queue cannot grow
// the kernel stays where it was and the move gives 8.
#pragma once
#include <cstdint>

#include "engine/kernel.h"

struct Value;

// GoTo flags.
constexpr uint16_t kGoToErase = 1;      // erase the displays of the icons left and the containers entered
constexpr uint16_t kGoToCountTry = 2;   // count a try in the containers entered
constexpr uint16_t kGoToHistory = 8;    // the move goes back through the page history
constexpr uint16_t kGoToRequested = 3;  // the system function GoTo and the engine

// What a move gives: done, the target is not an icon of the open piece, or no room for the batch.
constexpr int32_t kMoveDone = 0;
constexpr int32_t kMoveBadIcon = 1;
constexpr int32_t kMoveNoRoom = 8;

// A call frame.
struct CallFrame {
  KernelState state;             // the kernel at the time of the call; its current icon is the caller
  uint32_t interaction = 0;      // the called icon's parent when it is an Interaction
  uint32_t interactionChild = 0;  // that Interaction's current child at the call
  uint32_t called = 0;
};
constexpr uint32_t kCallFrameSize = 36;
void CallFrameToBytes(const CallFrame& frame, uint8_t* out /* kCallFrameSize */);
CallFrame CallFrameFromBytes(const uint8_t* in /* kCallFrameSize */);

// A kernel action and its codes.
struct KernelAction {
  uint32_t code = 0;
  uint32_t icon = 0;
  uint32_t second = 0;
  uint32_t third = 0;
  uint16_t flags = 0;
};
constexpr uint32_t kKernelActionSize = 18;
constexpr uint32_t kActionEnterContainer = 1;
constexpr uint32_t kActionLeave = 2;
constexpr uint32_t kActionEnterAndSuspend = 3;
constexpr uint32_t kActionStamp = 4;
constexpr uint32_t kActionDeactivatePerpetuals = 5;
constexpr uint32_t kActionSetNavigation = 6;
constexpr uint32_t kActionDropFrame = 7;
constexpr uint32_t kActionRedirectFrame = 8;
constexpr uint32_t kActionEraseDisplays = 9;
constexpr uint32_t kActionMakeCurrent = 10;
constexpr uint32_t kActionMakeCurrentAndCall = 11;
constexpr uint32_t kActionReturnOrFinish = 12;
constexpr uint32_t kActionFinishedAndSuspend = 13;
void KernelActionToBytes(const KernelAction& action, uint8_t* out /* kKernelActionSize */);
KernelAction KernelActionFromBytes(const uint8_t* in /* kKernelActionSize */);

constexpr uint16_t kActionQueueBlockSize = 22;
constexpr uint32_t kActionQueueGrowth = 50;  // elements
constexpr uint32_t kAttrNavigateReturns = 0x2020308;  // a Navigate icon that calls its page
constexpr uint32_t kAttrInteractionEraseTransition = 0x4060001;
constexpr int32_t kEventCallStackChanged = 19;
constexpr int32_t kEventNavigation = 23;

// ---- moves

// The GoTo. 0, 1 (not an icon of the open piece: nothing done) or 8 (no room: nothing done).
int32_t GoToIcon(uint32_t target, uint16_t flags);
// Runs the icon as a subroutine of the kernel's current icon; 0, 1 or 8 as GoToIcon.
int32_t CallIconAsSubroutine(uint32_t icon, uint32_t countTry);
// 1 when the top frame was the icon's and the kernel is back at its caller, else 0 (nothing done).
uint32_t ReturnFromCall(uint32_t icon);
// ReturnFromCall, then the switch back to the caller and the called icon's displays.
uint32_t FinishCalledIcon(uint32_t icon);
// The end of a perpetual response whose branch continues or exits: back to the caller, then a GoTo to
// the response's Interaction.
void ReturnFromPerpetual(uint32_t icon);
// Navigation that calls a Framework page, through the Framework's entry pane. 0 or 8.
int32_t CallPage(uint32_t page);
// Navigation's exit from a Framework, through its exit pane. 0 or 8.
int32_t ExitFramework(uint32_t framework);

// ---- the queue

void StartActionBatch(uint32_t elementSize, uint32_t keep);
// 1 queued, 0 when the queue cannot grow.
uint32_t QueueKernelAction(const KernelAction& action);
// 1 with the next action, 0 when the queue is empty.
uint32_t TakeKernelAction(KernelAction* out);
uint32_t KernelActionCount();
// Runs actions from the end of the queue until it is empty or one suspends it, then the due triggers.
void RunKernelActions();
// The queue's module state (slot 20).
int32_t ActionQueueStateHandler(ModuleStateMessage* message);

// ---- the call stack

uint32_t PushCallFrame(uint32_t icon);  // 1 when the frame was added
// The frame that many levels below the top; false when there is none.
bool GetCallFrame(uint16_t depthBelowTop, CallFrame* out);
// The caller of the frame that many levels below the top (0 none), its called icon in *calledIcon.
uint32_t PeekCallFrame(uint16_t depthBelowTop, uint32_t* calledIcon);
uint32_t GetCallerOf(uint32_t icon);
// One line per frame from the top down: type "title" called from type "title", each ended by a CR.
void BuildCallChainText(Value* out);
uint32_t IsCalledIconRunning(uint32_t icon);
uint32_t CallerInsideFramework(uint32_t page);
// Sets the saved state of the top-most frame whose caller waits (state 2) on the icon to 1.
int32_t ReleaseWaitingCallFrame(uint32_t icon);
// The stack as stored: its bytes (used size), and the restore of them, which checks every frame
// against the open piece and the depth: 0, 8 or 5001.
int32_t StoreCallStack(uint16_t record);
int32_t LoadCallStack(uint16_t record, uint16_t depth);
void ResetCallStack();  // empty
void FreeCallStack();

// ---- navigation words and the pending erase

uint32_t GetNavFrom();
uint32_t GetNavTo();
uint32_t GetNavigating();
// The navigation words back to 0, the pending erase cleared.
void ResetNavigation();
void SetPendingEraseIcon(uint32_t icon);
uint32_t GetPendingEraseIcon();
void RunPendingErase();
// The container that records displays made now: the walk up from the context icon that follows each
// called icon to its caller (0 at the root or the end of the piece).
uint32_t FindEraseOwner();

// The Engine() entries of this module.
void InstallActionServices();
