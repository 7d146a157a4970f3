// Call frames, kernel actions and GoTo: the moves of the kernel that span more than one transition.
//
// So far a GoTo or a call makes the target the current icon, to be entered on the next step; there
// is no call stack and no action queue.
#pragma once
#include <cstdint>

// GoTo modes.
constexpr int32_t kGoToRequested = 3;

int32_t GoToIcon(uint32_t icon, int32_t mode);
int32_t CallIconAsSubroutine(uint32_t icon, int32_t flag);
// Releases a frame of the call stack whose saved icon waits (state 2): 1 when one was found.
int32_t ReleaseWaitingCallFrame(uint32_t icon);
// Runs the queued kernel actions.
void RunKernelActions();
// The navigation words back to 0.
void ResetNavigation();
