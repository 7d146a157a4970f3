// Event triggers: a trigger watches one property expression of one icon. It names the events its value
// may depend on (variables, icons, mouse, keys, media), is evaluated again when one of them is raised,
// and hands a changed value to the handler of its kind. Events are raised at once (evaluated now) or
// marked due (evaluated at the start of the kernel's next step); the global event mask keeps events no
// trigger depends on from walking the list at all.
//
// The list is one movable block of variable-size records back to back, ending in a 46-byte sentinel of
// kind 1, kept in a user record of the learner's records file (module state slot 4). A record:
//   u16 size (46 + 10n), u32 kind (0 hole, 1 end, 2-10 live), u32 code icon, u16 property, u16 flags,
//   16-byte last value, u32 argument, u32 watched icon, u32 interval (ms), u32 event mask,
//   n x {u16 event code, u32 a, u32 b}.
// The dependency block stored with the piece (property 2000 + p): u32 unused, u32 interval, u32 event
// mask, then the 10-byte entries; it must be 12 + 10n bytes.
//
// Handlers run inside walks and may add or remove triggers: removal only makes a hole, compaction runs
// outside walks, and a walk keeps an offset and looks its record up again after every callback, since an
// addition may have moved the block.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"
#include "engine/services.h"

struct Value;

// Event codes (the rest are named beside their raisers: 1, 5, 13 in engine/services.h, 19 and 23 in
// engine/actions.h, 15, 22, 24 in engine/executors.h, 6, 7, 9 in the presentation window).
constexpr int32_t kEventIconDone = 2;
constexpr int32_t kEventKeyInput = 8;
constexpr int32_t kEventInteractionNoted = 12;
constexpr int32_t kEventDecisionNoted = 14;
constexpr int32_t kEventEnterLeave = 16;
constexpr int32_t kEventFunctionChanged = 17;
constexpr int32_t kEventFrameworkNoted = 18;
constexpr int32_t kEventLastCode = 25;
// A key event with this key also matches entries naming kKeyEquivalent (and only in that direction).
constexpr uint32_t kKeyEventAlias = 0x10011;
constexpr uint32_t kKeyEquivalent = 0x1005f;

// Trigger kinds.
constexpr uint32_t kTriggerHole = 0;
constexpr uint32_t kTriggerEnd = 1;
constexpr uint32_t kTriggerResponse = 2;
constexpr uint32_t kTriggerDisplay = 3;
constexpr uint32_t kTriggerMovie = 4;
constexpr uint32_t kTriggerSound = 5;
constexpr uint32_t kTriggerMotion = 6;
constexpr uint32_t kTriggerDvd = 7;
constexpr uint32_t kTriggerMedia = 8;
constexpr uint32_t kTriggerKivo = 9;
constexpr uint32_t kTriggerSync = 10;
constexpr uint32_t kTriggerLastKind = 10;

// Record layout.
constexpr uint32_t kTriggerHeadSize = 46;
constexpr uint32_t kTriggerEntrySize = 10;
constexpr uint32_t kTrigSize = 0, kTrigKind = 2, kTrigCodeIcon = 6, kTrigProperty = 10, kTrigFlags = 12,
                   kTrigValue = 14, kTrigArgument = 30, kTrigIcon = 34, kTrigInterval = 38, kTrigMask = 42,
                   kTrigEntries = 46;
// Flag bits.
constexpr uint16_t kTrigHasValue = 1u << 0;
constexpr uint16_t kTrigDue = 1u << 1;
constexpr uint16_t kTrigEvaluating = 1u << 2;
constexpr uint16_t kTrigSuspended = 0x40;
constexpr uint16_t kTrigTruthValue = 0x80;
constexpr uint16_t kTrigOwnFlags = 0x000F;  // bits 0-3 belong to the list
// The stored dependency block: property 2000 + p; head 12 bytes, then the entries.
constexpr uint16_t kPropDependencyBase = 2000;
constexpr uint32_t kDependencyHeadSize = 12;
// Room kept free before a walk, and the step a growth adds.
constexpr uint32_t kTriggerWalkSlack = 264;
constexpr uint32_t kTriggerGrowStep = 528;
// Saved block of slot 4: u32 list handle, u16 record id, u16 used size, u16 capacity, u32 event mask.
constexpr uint16_t kTriggersBlockSize = 14;
constexpr int16_t kTriggersSlot = 4;

// A kind's handler: the watched icon, the property, the new value (a copy the list keeps afterwards) and
// the trigger's argument.
using TriggerKindHandler = void (*)(uint32_t icon, int16_t property, Value* value, uint32_t argument);
// Puts a kind's handler (2-10) in; null takes it out (the kind's triggers then evaluate to nothing).
void SetTriggerKindHandler(uint32_t kind, TriggerKindHandler handler);
TriggerKindHandler GetTriggerKindHandler(uint32_t kind);
void ResetTriggerKindHandlers();

// 1 when a trigger of (icon, property, argument) exists afterwards; 0 when the property has no code, no
// well-formed dependency block, or the list cannot grow.
int32_t AddTrigger(uint32_t kind, uint32_t icon, int16_t property, uint16_t flags, uint32_t argument);
void RemoveTriggersOfKind(uint32_t icon, uint32_t kind);
void RemoveTrigger(uint32_t icon, uint16_t property);

void SetTriggersDue(int32_t flag);
int32_t TriggersAreDue();
// Marks the event's triggers due (evaluated at the next step); a variable goes to the variable module's
// change marks.
void RaiseEvent(int32_t code, uint32_t argument);
// Evaluates the triggers of the event at once.
void RaiseEventNow(int32_t code, uint32_t argument);
// A variable changed: marked for the next evaluation when some trigger depends on a variable.
void NotifyVariableChanged(uint32_t scope, uint16_t variable);
void ProcessDueTriggers();
// The callback of idle task 0: 1 when the trigger of (icon, property) exists (it is evaluated).
int32_t EvaluateTriggerOf(uint32_t icon, uint16_t property);

// On the trigger of (icon, property) with argument 0.
// 1 with a copy of the stored value; 0 and an empty value when there is no trigger or no value stored.
int32_t GetTriggerValue(uint32_t icon, uint16_t property, Value* out);
void SetTriggerValue(uint32_t icon, uint16_t property, const Value* value);
uint16_t GetTriggerFlags(uint32_t icon, uint16_t property);  // 0 when there is none
void SetTriggerFlags(uint32_t icon, uint16_t property, uint16_t flags);  // bits 4-15; bits 0-3 kept
void MarkTriggerDue(uint32_t icon, uint16_t property);
// Truth-value triggers (a condition held on a property, argument 0): kTrigSuspended holds the handler
// back while the condition's owner is paused.
void SuspendTruthTrigger(uint32_t icon, uint16_t property, int32_t on);
// The property's truth now (0 or 1, 0 when absent), and storing one as the trigger's last value.
int32_t PropertyTruthNow(uint32_t icon, uint16_t property);
void StoreTruthValue(uint32_t icon, uint16_t property, int32_t truth);
// The pause ends: unless it must stay suspended the trigger is let go; a condition that turned true
// meanwhile is seen as a change from false (marked due, so its handler runs at the next step); any other
// change is only stored. Nothing when the trigger holds no value.
void ResumeTruthTrigger(uint32_t icon, uint16_t property, int32_t staySuspended);

// Idle task 0: evaluates the trigger of (icon, property); 0 ends the task once the trigger is gone.
uint32_t TriggerTask(uint32_t icon, uint32_t property);

// Module state slot 4.
int32_t TriggersStateHandler(ModuleStateMessage* message);
// Byte order of a stored dependency block (direction 1 to native); 1 when a key code changed.
int32_t SwapTriggerData(uint8_t* data, int32_t length, int32_t direction);

// Fills the Engine() entries of the triggers and idle task 0.
void InstallTriggerServices();

// What tests and the fuzz target look at.
uint32_t TriggerEventMask();
uint32_t TriggerListUsedSize();
uint32_t TriggerListCapacity();
MemHandle TriggerListHandle();
// The number of live records (kinds 2-10).
uint32_t LiveTriggerCount();
// 1 when the list holds a live trigger of (icon, property, argument).
int32_t HasTrigger(uint32_t icon, uint16_t property, uint32_t argument);
// Walks started since the count was reset (an event that walks nothing does not count).
uint64_t TriggerWalkCount();
// Drops the list and every global without touching the records file (tests, program end).
void FreeTriggerList();

// Sees every event raised, deferred (now 0) or at once (now 1), before the triggers do; null for none.
using RaisedEventObserver = void (*)(int32_t code, uint32_t argument, int32_t now);
void SetRaisedEventObserver(RaisedEventObserver observer);
