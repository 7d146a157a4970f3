// Event triggers: the engine events that the modules raise and the due flag that makes the kernel
// evaluate the triggers at the start of its next step.
//
// So far the events go nowhere and an evaluation only clears the due flag; the trigger list fills in
// what they do.
#pragma once
#include <cstdint>

constexpr int32_t kEventIconDone = 2;
constexpr int32_t kEventInteractionNoted = 12;
constexpr int32_t kEventDecisionNoted = 14;
constexpr int32_t kEventEnterLeave = 16;
constexpr int32_t kEventFunctionChanged = 17;
constexpr int32_t kEventFrameworkNoted = 18;

void SetTriggersDue(int32_t flag);
int32_t TriggersAreDue();
// Marks the event due (evaluated at the next step).
void RaiseEvent(int32_t code, uint32_t argument);
// Evaluates the triggers of the event at once.
void RaiseEventNow(int32_t code, uint32_t argument);
void ProcessDueTriggers();

// Sees every event raised, deferred (now 0) or at once (now 1), before the triggers do; null for none.
using RaisedEventObserver = void (*)(int32_t code, uint32_t argument, int32_t now);
void SetRaisedEventObserver(RaisedEventObserver observer);
