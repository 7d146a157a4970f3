// The Decision and Framework executors: the two containers that choose among their children without
// learner input of their own.
//
// A Decision takes one of its paths sequentially, at random with or without replacement, or by a
// calculated number, and repeats once, a number of times, until every path was taken, until a click or
// key, or until a condition holds; a time limit makes it leave. A Framework runs its entry pane, then
// its first page, halts on a finished page until navigation moves on, and runs its exit pane in the
// middle of the navigation's GoTo.
//
// Path marks live in the children's execution flags: bit 12 of word A (not yet taken) and the low byte
// of word B (times taken). The until-input flags are kept in the kernel's saved block.
#pragma once
#include <cstdint>

#include "engine/kernel.h"

constexpr uint32_t kAttrDecisionBranching = 0x2000318;  // 0 sequential, 1 random untaken, 2 random, 3 calculated
constexpr uint32_t kAttrDecisionRepeat = 0x20005e0;     // 0 once, 2 all paths, 3 a number, 4 input, 5 until true
constexpr uint32_t kAttrDecisionResetPaths = 0x2000102;
constexpr uint32_t kAttrDecisionShowCountdown = 0x2000204;
constexpr uint16_t kPropDecisionRepeatCount = 1002;
constexpr uint16_t kPropDecisionUntil = 1003;
constexpr uint16_t kPropDecisionPath = 1004;
constexpr uint16_t kPropDecisionTimeLimit = 1005;
constexpr uint32_t kAttrFrameworkPageTransition = 0x4040001;

uint32_t DecisionExecutor(IconTypeMessage* message);
uint32_t FrameworkExecutor(IconTypeMessage* message);

// 1 when the Decision must not repeat again.
uint32_t DecisionFinished(uint32_t decision);
// The path to take next, 0 none.
uint32_t ChooseDecisionPath(uint32_t decision);
void MarkPathsUntaken(uint32_t decision);
// Clears the times-taken byte of every ordinary child.
void ClearPathCounts(uint32_t icon);
// The countdown clock's end of a Decision's time limit: the Decision is left through a GoTo to itself.
void DecisionTimeExpired(uint32_t decision);
uint32_t GetExpiredDecision();

void ArmUntilInput(uint32_t on);
// 1 (and the input seen) when armed and not yet seen; called on every mouse-up and dispatched key.
uint32_t NoteUntilInput();
uint32_t UntilInputSeen();

// 1 when the icon's library link resolves to a record that holds something.
uint32_t LinkedRecordExists(uint32_t icon);
// The first icon of the Framework's entry pane, when it shows something, goes into the Framework's
// erase set at erase level 2.
void NoteEntryPaneErase(uint32_t framework);

// The Engine() entries of the path marks.
void InstallDecisionServices();
