/*
 * Matches responses by a condition, a time limit or a number of tries, with one message handler
 * for each. A conditional response in mode 1 is polled: its handler schedules an idle task that
 * takes the response once the condition is true. In mode 2 a trigger watches the condition, and
 * two flag bits, one for a pause and one for a call, record what holds it back. The time-limit
 * handler starts, pauses and restarts a countdown clock through ResponseLink() and Engine(); the
 * tries handler acts on judging alone.
 */
#include "engine/respcond.h"

#include "base/node.h"
#include "display/services.h"
#include "engine/exdata.h"
#include "engine/iconcalc.h"
#include "engine/idletask.h"
#include "engine/interact.h"
#include "engine/resplinks.h"
#include "engine/triggers.h"
#include "expr/eval.h"

namespace {

bool FlagB(uint32_t icon, uint16_t bit) { return ExecFlagB(icon, bit); }
void SetFlagB(uint32_t icon, uint16_t bit, bool on) { SetExecFlagB(icon, bit, on); }

// The trigger flag that holds the condition's re-evaluation back.
void SuspendTrigger(uint32_t response, bool on) { SuspendTruthTrigger(response, kPropCondition, on ? 1 : 0); }

int32_t ConditionNow(uint32_t response) { return PropertyTruthNow(response, kPropCondition); }

void StoreTruth(uint32_t response, int32_t truth) { StoreTruthValue(response, kPropCondition, truth); }

void Schedule(uint32_t response) { ScheduleTask(kTaskConditional, response, 0, 1); }
void Cancel(uint32_t response) { CancelTask(kTaskConditional, response, 0); }

// Resumed after a try: a condition that turned true while the interaction was paused is seen as a
// change from false, so the response is taken.
void ResumeTrigger(uint32_t response) {
  // Passes on whether a call still holds the response: kRespSuspend sets that bit, and
  // kRespResumeCall or kRespDeactivate clears it.
  ResumeTruthTrigger(response, kPropCondition, FlagB(response, kExecBSuspendedByCall) ? 1 : 0);
}

void SetActive(uint32_t response) { SetFlagB(response, kExecBResponseActive, true); }

}  // namespace

int32_t ConditionalAutoMode(uint32_t response) {
  // The perpetual test comes first, so a perpetual response is not polled whatever its option
  // says.
  if (IsPerpetualResponse(response)) return 2;
  return static_cast<int32_t>(NodeGetAttr(response, kAttrConditionalAuto) & 3);
}

int32_t ConditionalResponseHandler(uint32_t response, ResponseMessage* m) {
  const int32_t mode = ConditionalAutoMode(response);
  switch (m->message) {
    case kRespActivate:
      SetActive(response);
      if (mode == 1) Schedule(response);
      // The present truth becomes the trigger's starting value, so a condition already true on
      // entry is no change from false.
      if (mode == 2 && AddTrigger(kTriggerResponse, response, kPropCondition, kTrigTruthValue, 0))
        StoreTruth(response, ConditionNow(response));
      return 1;
    case kRespResume:
    case kRespCallReturned:
      if (mode == 1) Schedule(response);
      if (mode == 2) {
        if (m->message == kRespResume) SetFlagB(response, kExecBPausedByMatch, false);
        ResumeTrigger(response);
      }
      return 1;
    case kRespDisplayErased:
      // The interaction's display went as a response was entered: the match has already paused the
      // response, and a mode-2 trigger stays registered until the interaction is left, so that the
      // resume can see a condition that turned true meanwhile.
      if (mode == 1) Cancel(response);
      return 1;
    case kRespDeactivate:
      if (mode == 1) Cancel(response);
      if (mode == 2) {
        // Both hold bits go together with the triggers, so that the next activation does not begin
        // with a hold left from this one.
        SetFlagB(response, kExecBSuspendedByCall | kExecBPausedByMatch, false);
        SuspendTrigger(response, false);
        RemoveTriggersOfKind(response, kTriggerResponse);
      }
      return 1;
    case kRespPause:
      if (mode == 1) Cancel(response);
      if (mode == 2) {
        SetFlagB(response, kExecBPausedByMatch, true);
        SuspendTrigger(response, true);
      }
      return 1;
    case kRespSuspend:
      if (mode == 2) {
        SetFlagB(response, kExecBSuspendedByCall, true);
        SuspendTrigger(response, true);
      }
      return 1;
    case kRespResumeCall:
      if (mode == 2) {
        SetFlagB(response, kExecBSuspendedByCall, false);
        // The two holds are independent. After kRespPause, kRespSuspend and kRespResumeCall the
        // pause bit is still set, so the trigger stays suspended until kRespResume.
        if (!FlagB(response, kExecBPausedByMatch)) SuspendTrigger(response, false);
      }
      return 1;
    case kRespJudge: m->result = static_cast<uint32_t>(ConditionNow(response)); return 1;
    case kRespConditionChanged:
      // The context points to the new truth value as an int32_t; a change to false takes nothing.
      if (m->context && *static_cast<const int32_t*>(m->context)) TakeResponse(response, 0);
      return 1;
    default: return 1;
  }
}

uint32_t ConditionalIdleTask(uint32_t response, uint32_t) {
  if (!ConditionNow(response)) return 1;
  TakeResponse(response, 0);
  return 0;
}

int32_t TimeLimitMs(uint32_t response, int32_t* has) {
  Value v{};
  const bool present = EvaluateIconProperty(response, kPropTimeLimit, &v, 0) == 0;
  int32_t ms = 0;
  if (present) {
    ConvertValue(&v, kValueReal);
    const double milliseconds = ValueReal(&v) * 1000.0;
    // 1.5 seconds gives 1500, and 3000000 seconds is capped at 2147483647, because converting a
    // double outside the int32_t range is undefined. A negative limit counts as 0.
    ms = milliseconds > 2147483647.0 ? 2147483647 : milliseconds < 0 ? 0 : static_cast<int32_t>(milliseconds);
  }
  FreeValue(&v);
  if (has) *has = present ? 1 : 0;
  return ms;
}

int32_t TimeLimitResponseHandler(uint32_t response, ResponseMessage* m) {
  int32_t has = 0;
  // The limit is evaluated only in the cases that need it. The call also sets has, so has means
  // something only after ms() has run.
  const auto ms = [&] { return TimeLimitMs(response, &has); };
  const bool per_try = NodeGetAttr(response, kAttrTimeRestartPerTry) != 0;
  ResponseLinks& l = ResponseLink();
  switch (m->message) {
    case kRespResume:
      // A clock that still exists runs on through the next try unless it restarts per try; without
      // one the case falls through and makes it as on activation.
      if (Display().IconObjectExists(response, kSubIdClock)) {
        if (per_try) l.RestartCountdownClock(response, ms());
        return 1;
      }
      [[fallthrough]];
    case kRespActivate: {
      SetActive(response);
      const int32_t limit = ms();
      if (has)
        Engine().ShowCountdownClock(response, limit, NodeGetAttr(response, kAttrTimeShowClock) ? 1 : 0, 1);
      return 1;
    }
    case kRespDeactivate:
    case kRespEraseDisplay: Display().EraseIconObject(response, kSubIdClock); return 1;
    case kRespTaken: m->result = static_cast<uint32_t>(ResponseIsActive(response) ? 1 : 0); return 1;
    case kRespSuspend:
      if (NodeGetAttr(response, kAttrTimeInterruption) & 3) l.PauseCountdownClock(response);
      return 1;
    case kRespResumeCall:
      switch (NodeGetAttr(response, kAttrTimeInterruption) & 3) {
        case 1: l.ResumeCountdownClock(response); break;
        case 2: l.RestartCountdownClock(response, ms()); break;
        case 3:
          // Under option 3 a clock that ran out stays run out, unless it restarts for each try
          // anyway.
          if (per_try || !l.CountdownClockRunOut(response)) l.RestartCountdownClock(response, ms());
          break;
        default: break;
      }
      return 1;
    case kRespShowDisplay: {
      const int32_t limit = ms();
      if (has && NodeGetAttr(response, kAttrTimeShowClock)) Engine().ShowCountdownClock(response, limit, 1, 0);
      return 1;
    }
    default: return 1;
  }
}

int32_t TriesLimitResponseHandler(uint32_t response, ResponseMessage* m) {
  if (m->message != kRespJudge) return 1;
  const uint32_t interaction = m->interaction ? m->interaction : NodeParent(response);
  const uint16_t* f = IconExecFlags(NodeIndex(response));
  const bool entered = f && (f[1] & kExecBMatchCountMask);
  const int32_t limit = GetIconPropertyInt(response, kPropTriesLimit, 0);
  // With a limit of 3, two tries give 0 and three give 1. A response whose match-count bits are
  // already set does not match again.
  m->result = !entered && static_cast<int32_t>(GetInteractionTries(interaction)) >= limit ? 1 : 0;
  return 1;
}
