// The Interaction icon (type 4): shows its display, activates its responses and makes the kernel wait
// until one of them matches; the match is entered as a child, and when it finishes the response's
// branch decides whether the interaction waits again, exits, continues with the next match of the same
// action, or returns from a perpetual call. Buttons, menu commands, the Return key and the JudgeString
// system variable reach judging through the entry points here.
#pragma once
#include <cstdint>
#include <string>

#include "engine/exjudge.h"
#include "engine/kernel.h"

// Interaction options (node attribute codes; derived attributes by number).
constexpr uint32_t kAttrInteractionEraseOption = 7;   // derived: type-specific byte 8 bits 4-5
constexpr uint32_t kAttrInteractionPause = 4;         // derived: type-specific byte 8 bit 6
constexpr uint32_t kAttrInteractionEraseTrans = 67;   // derived: raw byte 6
constexpr uint16_t kSysVarJudgeString = 8217;
constexpr uint16_t kSysVarPresetEntry = 8218;

// The executor of type 4: 0 for every message but 8, which gives 1.
uint32_t InteractionExecutor(IconTypeMessage* message);

// Branches to a matched response; judged != 0 means the match came from judging and counts a try.
void TakeResponse(uint32_t response, uint32_t judged);
// 1 when the interaction branched (entered another child, exited or returned), 0 when it waits again.
uint32_t InteractionChildDone(uint32_t interaction, uint32_t response);
// A response's own object was activated (a button pressed, a menu item chosen): judged and taken.
void JudgeResponseAction(uint32_t response);
// The Return key: 1 when it pressed the default response button.
uint32_t ButtonPressedEvent();

// The interaction whose feedback displays go before the next response display.
uint32_t PendingFeedbackIcon();
void SetPendingFeedbackIcon(uint32_t interaction);
void ErasePendingFeedback();
void NoteFeedbackToErase(uint32_t response);

// The branch code of a response; whether it is perpetual; whether the icon is an Interaction's response.
uint32_t ResponseBranch(uint32_t response);
int32_t IsPerpetualResponse(uint32_t response);

// The interaction's try count (its run record's run count, raised when a judged match is entered) and its
// wait-ready flag (the run record's flag bit 2).
uint16_t GetInteractionTries(uint32_t interaction);
void SetInteractionTries(uint32_t interaction, uint16_t tries);
int32_t InteractionWaitReady(uint32_t interaction);

// A system variable's value as text, read on behalf of the icon: 1 when it is not empty.
int32_t SysVarText(uint32_t icon, uint16_t id, std::string* out);

// Fills the engine entries of the module (the kernel's executor table holds InteractionExecutor for type 4).
void InstallInteractionServices();
