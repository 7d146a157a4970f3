/*
 * Drives two container icons through kernel messages: entry clears counts and starts the timer,
 * Continue enters a child, and the enter-child message records it as taken. A Decision loops
 * through ChooseDecisionPath, the child, and DecisionFinished, whose answer on child-done sets the
 * first-entry flag that lets the next Continue choose again. A Framework goes from its entry pane
 * to its first page and then halts, leaving further pages to navigation. Both share the path marks
 * in the children's execution flags, while g_expired carries a run-out time limit from
 * DecisionTimeExpired through the GoTo to the following child-done message.
 */
#include "engine/decision.h"

#include <vector>

#include "base/clib.h"
#include "base/node.h"
#include "base/record.h"
#include "display/services.h"
#include "engine/actions.h"
#include "engine/exbrdata.h"
#include "engine/exdata.h"
#include "engine/exkernel.h"
#include "engine/executors.h"
#include "engine/iconcalc.h"
#include "engine/idletask.h"
#include "engine/inputq.h"
#include "engine/laterlinks.h"
#include "engine/triggers.h"
#include "expr/sfuncs.h"
#include "platform/message.h"

namespace {

constexpr uint32_t kRepeatOnce = 0;
constexpr uint32_t kRepeatAllPaths = 2;
constexpr uint32_t kRepeatCount = 3;
constexpr uint32_t kRepeatUntilInput = 4;
constexpr uint32_t kRepeatUntilTrue = 5;
constexpr int16_t kPaneEraseLevel = 2;

// The Decision whose time limit ran out, 0 for none. Its non-zero value makes the next child-done
// message end the repetition.
uint32_t g_expired = 0;

// Snapshots the children in list order. The guard ends the walk after 100000 nodes, so a sibling
// chain that loops back on itself cannot hang the kernel.
std::vector<uint32_t> Paths(uint32_t icon) {
  std::vector<uint32_t> paths;
  for (uint32_t c = NodeFirstChild(icon), guard = 0; c && guard < 100000; c = NodeNextSibling(c), ++guard)
    paths.push_back(c);
  return paths;
}

// Gives a pair of words, index 0 being word A and index 1 word B. The result can be null, which
// the callers here test before use.
uint16_t* Flags(uint32_t icon) { return IconExecFlags(NodeIndex(icon)); }

bool Untaken(uint32_t icon) {
  const uint16_t* f = Flags(icon);
  return f && (f[0] & kExecANotTaken);
}

uint32_t TimesTaken(uint32_t icon) {
  const uint16_t* f = Flags(icon);
  return f ? f[1] & kExecBMatchCountMask : 0;
}

// The sum is masked before it is merged, so a carry stays out of the upper bits: 0x0305 becomes
// 0x0306, and 0x03FF becomes 0x0300.
void CountTaken(uint32_t icon) {
  if (uint16_t* f = Flags(icon))
    f[1] = static_cast<uint16_t>((f[1] & ~kExecBMatchCountMask) | ((f[1] + 1) & kExecBMatchCountMask));
}

// A number in 1..n from the value functions' generator.
uint32_t RandomInRange(uint32_t n) { return 1 + static_cast<uint32_t>(NextRandom()) % n; }

// The queue's status words, not a peek: a peek would also pull in what the channel has sent, once per
// repetition.
bool MessageWaiting() { return (plat::GetQueueStatus(plat::QS_ALLEVENTS | plat::QS_SENDMESSAGE) >> 16) != 0; }

uint32_t Repeat(uint32_t decision) { return NodeGetAttr(decision, kAttrDecisionRepeat); }

void EnterFirstPage(uint32_t framework, uint32_t page) {
  EnterChildIcon(framework, page, kEnterCountTry);
  Later().PageEntered(page, 0);
}

}  // namespace

uint32_t DecisionExecutor(IconTypeMessage* m) {
  const uint32_t d = m->icon;
  switch (m->code) {
    case kIconMsgEnter:
    case kIconMsgGoToReenter: {
      // The GoTo of an expired Decision leads back to itself. Returning here keeps its counts and
      // its time-expired mark and starts no second clock.
      if (!GetIconPathCount(d) || d == g_expired) return 0;
      // Without this attribute the untaken marks survive from one run to the next, so a later
      // entry goes on with the paths still left over.
      if (NodeGetAttr(d, kAttrDecisionResetPaths)) MarkPathsUntaken(d);
      SetIconRunCount(d, 0);
      SetIconCurrentChild(d, 0);
      SetIconTimeExpired(d, 0);
      ClearPathCounts(d);
      StartIconEntryTimer(d, 0);
      // Seconds become whole milliseconds: 2.5 gives 2500, while anything below 0.001 truncates to
      // 0 and shows no clock.
      const auto ms = static_cast<int32_t>(GetIconPropertyReal(d, kPropDecisionTimeLimit, 0.0) * 1000);
      if (ms) Engine().ShowCountdownClock(d, ms, static_cast<int32_t>(NodeGetAttr(d, kAttrDecisionShowCountdown)), 0);
      // Arming also clears the seen flag, so a click made before this entry does not end the
      // repetition.
      if (Repeat(d) == kRepeatUntilInput) ArmUntilInput(1);
      return 0;
    }
    case kIconMsgLeave:
    case kIconMsgGoToLeave:
      Display().EraseIconObject(d, kCountdownSubId);
      StartIconEntryTimer(d, 2);
      RaiseEventNow(kEventDecisionNoted, d);
      if (Repeat(d) == kRepeatUntilInput) ArmUntilInput(0);
      SyncPointReached(2, kNodeDecision, d);
      return 0;
    case kIconMsgChildDone:
      SetIconFirstEntry(d, 0);
      // After a time-out the first-entry flag stays 0, so no further path is chosen whatever the
      // repeat mode says.
      if (g_expired) {
        g_expired = 0;
        return 0;
      }
      // The calculation runs after the finish test, so what it changes can steer the next choice
      // of path but not this test.
      if (GetIconPathCount(d) && !DecisionFinished(d)) {
        SetIconFirstEntry(d, 1);
        RunIconCalc(d);
      }
      return 0;
    case kIconMsgEnterChild: {
      const uint32_t path = m->secondIcon;
      SetIconCurrentChild(d, path);
      if (uint16_t* f = Flags(path)) f[0] = static_cast<uint16_t>(f[0] & ~kExecANotTaken);
      CountTaken(path);
      AddIconRunCount(d, 1);
      RaiseEventNow(kEventDecisionNoted, d);
      return 0;
    }
    // A repeating Decision gives way for one step when input is pending; the next Continue finds
    // the waiting state, releases it and goes on. With nothing pending the screen is updated here
    // instead.
    case kIconMsgContinue: {
      if (Repeat(d) != kRepeatOnce) {
        if (Kernel().stepState == kStepWaiting) {
          ReleaseWaitingIcon(d);
        } else if (InputQueueCount() > 0 || MessageWaiting()) {
          // The next repetition waits one kernel step, so that input and messages are served first.
          Kernel().stepState = kStepWaiting;
          return 0;
        } else {
          Display().UpdateScreen();
        }
      }
      if (GetIconFirstEntry(d))
        if (const uint32_t path = ChooseDecisionPath(d)) EnterChildIcon(d, path, kEnterEraseFirst | kEnterCountTry);
      return 0;
    }
    default:
      return 0;
  }
}

// Judged after the child has been entered and counted: with a repeat count of 3, run counts 1 and
// 2 go on and 3 finishes.
uint32_t DecisionFinished(uint32_t d) {
  switch (Repeat(d)) {
    case kRepeatAllPaths:
      // Tests the times-taken counts, which are cleared on entry, because the untaken marks may
      // date from an earlier run or have been refilled.
      for (uint32_t p : Paths(d))
        if (!TimesTaken(p)) return 0;
      return 1;
    case kRepeatCount:
      return GetIconRunCount(d) >= GetIconPropertyInt(d, kPropDecisionRepeatCount, 1) ? 1 : 0;
    case kRepeatUntilInput:
      return UntilInputSeen();
    case kRepeatUntilTrue:
      return GetIconPropertyValue(d, kPropDecisionUntil, 1) ? 1 : 0;
    default:  // once; the undefined modes (1, above 5) act the same
      return GetIconRunCount(d) > 0 ? 1 : 0;
  }
}

// Chooses without marking; the mark and count change when the enter-child message arrives. With
// paths A, B, C and A taken, sequential gives B; once C is taken too, the marks are refilled and A
// follows.
uint32_t ChooseDecisionPath(uint32_t d) {
  const std::vector<uint32_t> paths = Paths(d);
  if (paths.empty()) return 0;
  std::vector<uint32_t> untaken;
  for (uint32_t p : paths)
    if (Untaken(p)) untaken.push_back(p);
  if (untaken.empty()) {
    MarkPathsUntaken(d);
    untaken = paths;
  }
  switch (NodeGetAttr(d, kAttrDecisionBranching)) {
    case 0:
      return untaken.front();
    case 1:
      // The generator's value is reduced to 1..n and then to an index: 7 with three untaken paths
      // gives 1 + 7 % 3 = 2, the second one.
      return untaken[RandomInRange(static_cast<uint32_t>(untaken.size())) - 1];
    case 2:
      return paths[RandomInRange(static_cast<uint32_t>(paths.size())) - 1];
    case 3: {
      // Path numbers start at 1. With four paths, 4 gives the last one, while 0, -1 or 5 give no
      // path and Continue enters nothing.
      const int32_t n = GetIconPropertyInt(d, kPropDecisionPath, 0);
      return n >= 1 && static_cast<size_t>(n) <= paths.size() ? paths[static_cast<size_t>(n) - 1] : 0;
    }
    default:
      return 0;
  }
}

void MarkPathsUntaken(uint32_t d) {
  for (uint32_t p : Paths(d))
    if (uint16_t* f = Flags(p)) f[0] |= kExecANotTaken;
}

void ClearPathCounts(uint32_t icon) {
  for (uint32_t p : Paths(icon))
    if (uint16_t* f = Flags(p)) f[1] = static_cast<uint16_t>(f[1] & ~kExecBMatchCountMask);
}

// Both marks must be set before the GoTo, since the executor compares the icon with g_expired when
// it is entered again.
void DecisionTimeExpired(uint32_t d) {
  SetIconTimeExpired(d, 1);
  g_expired = d;
  GoToIcon(d, kGoToErase);
}

uint32_t GetExpiredDecision() { return g_expired; }

// Disarming clears the seen flag too, so a later arming starts fresh.
void ArmUntilInput(uint32_t on) {
  KernelBlockWords().untilInputArmed = on ? 1 : 0;
  KernelBlockWords().untilInputSeen = 0;
}

uint32_t NoteUntilInput() {
  KernelWords& w = KernelBlockWords();
  if (!w.untilInputArmed || w.untilInputSeen) return 0;
  w.untilInputSeen = 1;
  return 1;
}

uint32_t UntilInputSeen() {
  const KernelWords& w = KernelBlockWords();
  return w.untilInputArmed && w.untilInputSeen ? 1 : 0;
}

uint32_t LinkedRecordExists(uint32_t icon) {
  const uint32_t record = ResolveLibraryRefTarget(icon);
  return record && RecordSize(record, 0) > 0 ? 1 : 0;
}

void NoteEntryPaneErase(uint32_t framework) {
  const uint32_t first = NodeFirstChildOf(framework, 3);
  if (first && Later().IconHasLiveDisplay(first))
    Later().AddToEraseSet(framework, static_cast<uint16_t>(IconSequence(first)), kPaneEraseLevel);
}

// Child list 2 holds the pages, 3 the entry pane and 4 the exit pane. The answers tell the kernel
// whether to go on, halt or run pending actions.
uint32_t FrameworkExecutor(IconTypeMessage* m) {
  const uint32_t f = m->icon;
  switch (m->code) {
    case kIconMsgEnter:
    case kIconMsgGoToReenter:
      SetIconRunCount(f, 0);
      SetIconCurrentChild(f, 0);
      ClearPathCounts(f);
      StartIconEntryTimer(f, 0);
      if (m->code == kIconMsgEnter) RunIconCalc(f);
      return 0;
    case kIconMsgLeave:
    case kIconMsgGoToLeave:
      StartIconEntryTimer(f, 2);
      RaiseEventNow(kEventFrameworkNoted, f);
      Later().DeactivatePerpetualsWithin(f);
      return 0;
    case kIconMsgEnterChild: {
      const uint32_t child = m->secondIcon;
      // A child from another list, such as a pane icon, leaves the current page and the counts as
      // they were.
      if (NodeInChildList(f, child, 2)) {
        // Must come before the current child is overwritten, or the previous page would no longer
        // be known.
        if (const uint32_t previous = GetIconCurrentChild(f)) Later().DeactivatePerpetualsWithin(previous);
        SetIconCurrentChild(f, child);
        CountTaken(child);
        AddIconRunCount(f, 1);
        Display().SetPendingTransition(NodeGetAttr(f, kAttrFrameworkPageTransition), f, 63);
        Later().KeepPendingTransition(1);
      }
      RaiseEvent(kEventFrameworkNoted, f);
      return 0;
    }
    case kIconMsgContinue:
      // With an entry pane, the first page waits for the pane-done message below; without one it
      // is entered at once.
      if (const uint32_t first = NodeFirstChildOf(f, 3))
        MakeIconCurrent(first, kStepEnter);
      else if (const uint32_t page = NodeFirstChild(f))
        EnterFirstPage(f, page);
      return 0;
    case kIconMsgMayLeaveChild:
      Later().KeepPendingTransition(0);
      return kAnswerHalt;
    case kIconMsgPaneIconDone: {
      const int list = NodeListOfChild(f, m->secondIcon);
      if (list == 2) return kAnswerPaneGoOn;
      if (list != 3 && list != 4) return 0;
      const uint32_t first = NodeFirstChildOf(f, list);
      if (first && Later().IconHasLiveDisplay(first))
        Later().AddToEraseSet(f, static_cast<uint16_t>(IconSequence(first)), kPaneEraseLevel);
      if (list == 4) return kAnswerPaneRunActions;
      // A navigation already heading for a page of this Framework wins over the first page, which
      // would otherwise be entered in passing.
      const uint32_t to = GetNavTo();
      if (to && NodeParent(to) == f && NodeInChildList(f, to, 2)) return kAnswerPaneRunActions;
      if (const uint32_t page = NodeFirstChild(f)) {
        EnterFirstPage(f, page);
        return kAnswerPaneGoOn;
      }
      return kAnswerPaneHalt;
    }
    default:
      return 0;
  }
}

// Gives other modules the path marks by child or by Decision. A flag of 1 puts the path back among
// the untaken ones; a child without flags is ignored.
void InstallDecisionServices() {
  EngineServices& e = Engine();
  e.SetPathReplaced = [](uint32_t child, int32_t flag) {
    if (uint16_t* f = Flags(child))
      f[0] = static_cast<uint16_t>(flag ? f[0] | kExecANotTaken : f[0] & ~kExecANotTaken);
  };
  e.SetAllPathsReplaced = MarkPathsUntaken;
  e.CountReplacedPaths = [](uint32_t decision) -> int32_t {
    int32_t n = 0;
    for (uint32_t p : Paths(decision)) n += Untaken(p) ? 1 : 0;
    return n;
  };
}
