/*
 * Runs an interaction icon: shows it, waits for a response, enters the one taken and decides what
 * follows. The kernel drives it through InteractionExecutor, whose messages go to handlers such as
 * Enter, Continue, EnterResponse, ChildFinished and Leave. Continue puts the kernel into the
 * waiting step; a match then comes in through TakeResponse, which enters, goes to or calls the
 * response. When the response has run, InteractionChildDone acts on its branch and either moves on
 * or lets the interaction wait again. Tries, current child and the ready flag are kept with the
 * icon, and g_pending_feedback names the interaction whose feedback is still to be erased.
 */
#include "engine/interact.h"

#include <cstring>

#include "base/byteio.h"
#include "base/node.h"
#include "display/services.h"
#include "engine/actions.h"
#include "engine/button.h"
#include "engine/exbrdata.h"
#include "engine/exdata.h"
#include "engine/exkernel.h"
#include "engine/exmisc.h"
#include "engine/iconcalc.h"
#include "engine/idletask.h"
#include "engine/laterlinks.h"
#include "engine/resplinks.h"
#include "engine/response.h"
#include "engine/triggers.h"
#include "expr/eval.h"
#include "expr/sysvar.h"
#include "expr/var.h"

namespace {

constexpr int32_t kEventResponseDone = 15;
constexpr uint32_t kAttrHasDisplay = 2;  // derived: the icon has display contents
constexpr uint32_t kStopwatchHold = 2;
constexpr uint32_t kEntryFlagsJudged = kEnterEraseFirst | kEnterCountTry;
constexpr uint32_t kEntryFlagsUnjudged = kEnterEraseFirst;
// A follow-on match belongs to an action already judged, so unlike the other two sets it neither
// erases first nor counts a try.
constexpr uint16_t kEntryFlagsFollowOn = kEnterUnjudged;

uint32_t g_pending_feedback = 0;

uint16_t* Flags(uint32_t icon) { return IconExecFlags(NodeIndex(icon)); }

bool Waiting() { return Kernel().stepState == kStepWaiting; }

void ClearTimesEntered(uint32_t interaction) {
  for (NodeId r = NodeFirstChild(interaction); r; r = NodeNextSibling(r))
    if (uint16_t* f = Flags(r)) f[1] = static_cast<uint16_t>(f[1] & ~kExecBMatchCountMask);
}

void CountEntered(uint32_t response) {
  // Adds one inside the count bits alone: at the top of the field it wraps to 0 and the other bits
  // of the word stay as they were. This needs the count to sit in the lowest bits.
  if (uint16_t* f = Flags(response))
    f[1] = static_cast<uint16_t>((f[1] & ~kExecBMatchCountMask) | ((f[1] + 1) & kExecBMatchCountMask));
}

void SetWaitReady(uint32_t interaction, bool on) { SetIconFirstEntry(interaction, on ? 1 : 0); }

void ShowInteractionDisplay(uint32_t interaction, bool again) {
  if (NodeGetAttr(interaction, kAttrHasDisplay)) Display().ShowDisplayIcon(interaction, again ? 1 : 3);
  ResponseLink().ShowMatchMarks(interaction);
}

void RestoreEntryFieldText(uint32_t interaction) {
  if (!Display().IconObjectExists(interaction, kSubIdEntryField)) return;
  const char* text = GetIconEntryText(interaction);
  if (!text) return;
  ResponseLink().SetEntryText(interaction, text);
  ReleaseIconEntryText(interaction, text);
}

void SetSysVarEmpty(uint32_t icon, uint16_t id) {
  Value v{};
  SetValueText(&v, "");
  SetSysVarValue(icon, id, 0, &v);
}

// The interaction's displays of sub ids 0 and 10 and its match mark go, through its erase transition.
void EraseInteractionObjects(uint32_t interaction) {
  Display().SetPendingTransition(NodeGetAttr(interaction, kAttrInteractionEraseTransition), interaction, 63);
  Display().EraseIconObject(interaction, kSubIdMain);
  Display().EraseIconObject(interaction, kSubIdOther);
  Later().EraseMatchMark(interaction);
}

// JudgeString, when set, is judged as typed text against the interaction's own responses; 1 when a
// match was taken.
bool JudgeStringEntry(uint32_t interaction) {
  std::string text;
  if (!SysVarText(interaction, kSysVarJudgeString, &text)) return false;
  SetIconEntryText(interaction, text.c_str());
  ActionRecord action;
  ClearActionRecord(&action);
  action.type = kResponseText;
  action.text = text.c_str();
  JudgeResult result;
  if (!JudgeInInteraction(interaction, &action, &result) || !result.response) return false;
  TakeResponse(result.response, 1);
  return true;
}

// A fresh entry starts the tries at 0, runs the calculation, draws the display and activates the
// responses. A GoTo back into the interaction keeps the tries and skips those steps; current
// child, counts and timers are reset both ways.
void Enter(uint32_t interaction, bool fresh) {
  if (fresh) SetInteractionTries(interaction, 0);
  ErasePendingFeedback();
  CountJudgedInteraction(interaction);
  SetIconCurrentChild(interaction, 0);
  ClearTimesEntered(interaction);
  StartIconEntryTimer(interaction, 0);
  StartIconResponseTimer(interaction);
  DropKeptWordSets(interaction);
  RaiseEventNow(kEventInteractionNoted, interaction);
  RaiseEventNow(kEventEntryTextSet, interaction);
  ClearIconText(interaction);
  if (fresh) {
    RunIconCalc(interaction);
    ShowInteractionDisplay(interaction, false);
    BroadcastResponseMessage(interaction, kRespActivate);
  }
  RaiseEventNow(kEventResponseDone, interaction);
}

void ChildFinished(uint32_t interaction) {
  // Ready is assumed first and withdrawn if InteractionChildDone has already settled the next
  // step; otherwise Continue could start waiting while another response is being entered.
  SetWaitReady(interaction, true);
  const uint32_t child = GetIconCurrentChild(interaction);
  if (!child) return;
  if (InteractionChildDone(interaction, child)) {
    SetWaitReady(interaction, false);
    return;
  }
  // Displays of pending feedback stay up here; they go at the next ErasePendingFeedback.
  if (interaction != g_pending_feedback) Display().EraseIconDisplays(interaction, 0);
  RunIconCalc(interaction);
}

bool HasNonPerpetualChild(uint32_t interaction) {
  for (NodeId r = NodeFirstChild(interaction); r; r = NodeNextSibling(r))
    if (!IsPerpetualResponse(r)) return true;
  return false;
}

void Continue(uint32_t interaction) {
  // With perpetual responses only there is nothing to wait for, so the step state is left alone
  // and the kernel is not held at this interaction.
  if (!InteractionWaitReady(interaction) || !NodeFirstChild(interaction) || !HasNonPerpetualChild(interaction))
    return;
  // JudgeString goes before waiting: a match is taken at once, and a text without a match falls
  // through to the normal wait.
  if (JudgeStringEntry(interaction)) return;
  Kernel().stepState = kStepWaiting;
  // No current child means no response has been entered since Enter, so there is nothing to redraw
  // or resume.
  if (!GetIconCurrentChild(interaction)) return;
  ShowInteractionDisplay(interaction, true);
  RestoreEntryFieldText(interaction);
  BroadcastResponseMessage(interaction, kRespResume);
  RaiseEventNow(kEventResponseDone, interaction);
  ResponseLink().ActivateEntryField(interaction, 0, 0);
}

void EnterResponse(uint32_t interaction, uint32_t response, uint16_t flags) {
  ErasePendingFeedback();
  if (flags & kEnterChildCountTry) SetInteractionTries(interaction, static_cast<uint16_t>(GetInteractionTries(interaction) + 1));
  // Only an entry without the unjudged flag stops the response timer, clears the two text
  // variables and sends the pause message. Emptying JudgeString also keeps JudgeStringEntry from
  // taking the same text again on the next wait.
  if (!(flags & kEnterChildUnjudged)) {
    StopIconResponseTimer(interaction);
    SetSysVarEmpty(interaction, kSysVarJudgeString);
    SetSysVarEmpty(interaction, kSysVarPresetEntry);
    SetEntryPresetFlag(1);
    BroadcastResponseMessage(interaction, kRespPause);
  }
  // An erase option of 0 or 1 lets the objects go when a response is entered, 2 only when the
  // interaction is left (see Leave), and 3 or more at neither.
  if ((flags & kEnterChildErased) && NodeGetAttr(interaction, kAttrInteractionEraseOption) < 2) {
    EraseInteractionObjects(interaction);
    BroadcastResponseMessage(interaction, kRespDisplayErased);
  }
  ResponseMessage taken;
  taken.message = kRespTaken;
  taken.interaction = interaction;
  SendResponseMessage(response, &taken);
  Later().SuspendKivoEvents(response);
  SetIconCurrentChild(interaction, response);
  CountEntered(response);
  if (GetCmiTrackAllInteractions() && Flags(interaction) && (Flags(interaction)[1] & kExecBTracked))
    ComposeIconText(interaction, response);
  if (uint16_t* f = Flags(response)) f[0] = static_cast<uint16_t>(f[0] & ~kExecANotTaken);
  // Exit ends the interaction, so its clocks are held now and do not count the time spent in the
  // response's own content.
  if (ResponseBranch(response) == kBranchExit) {
    ResponseLink().HoldResponseClocks(interaction);
    StartIconEntryTimer(interaction, kStopwatchHold);
  }
  if (!(flags & kEnterChildUnjudged)) ScoreResponse(interaction, response);
  if (!GetIconResponseStatus(interaction))
    SetIconResponseStatus(interaction, static_cast<int32_t>(NodeGetAttr(response, kAttrResponseStatus)));
  ResponseLink().UpdateMatchMark(response);
  if (SyncPointPending(3)) SyncPointReached(3, kNodeInteraction, interaction);
  RaiseEventNow(kEventInteractionNoted, interaction);
}

void Leave(uint32_t interaction, bool byGoTo) {
  ErasePendingFeedback();
  StartIconEntryTimer(interaction, kStopwatchHold);
  BroadcastResponseMessage(interaction, kRespDeactivate);
  if (!byGoTo && NodeGetAttr(interaction, kAttrInteractionEraseOption) < 3) EraseInteractionObjects(interaction);
  if (SyncPointPending(3))
    SyncPointReached(3, kNodeInteraction, interaction);
  else if (SyncPointPending(2))
    SyncPointReached(2, kNodeInteraction, interaction);
  if (GetCmiTrackAllInteractions() && Flags(interaction) && (Flags(interaction)[1] & kExecBTracked))
    ResponseLink().TrackInteraction(interaction);
}

// Outside a wait there is nothing to suspend. Resumed makes the same test and answers these steps
// in pairs: suspend with resume, and for a call also pause with the call's return.
void Suspended(uint32_t interaction, bool byCall) {
  if (!Waiting()) return;
  BroadcastResponseMessage(interaction, kRespSuspend);
  if (byCall) BroadcastResponseMessage(interaction, kRespPause);
  SetContinueButtonLook(interaction, 0);
}

void Resumed(uint32_t interaction, bool byReturn) {
  if (!Waiting()) return;
  if (byReturn) BroadcastResponseMessage(interaction, kRespCallReturned);
  BroadcastResponseMessage(interaction, kRespResumeCall);
  SetContinueButtonLook(interaction, 1);
}

// The top call frame, when it is the response's, goes without a return.
void DropFrameOf(uint32_t response) {
  uint32_t called = 0;
  // Acts only when the newest frame is this response's and no kernel actions are queued; a frame
  // further down or one of another icon is left alone.
  if (!PeekCallFrame(0, &called) || called != response || KernelActionCount()) return;
  StartActionBatch(kKernelActionSize, 1);
  KernelAction drop;
  drop.code = kActionDropFrame;
  drop.icon = response;
  if (QueueKernelAction(drop)) RunKernelActions();
}

bool TryAgain(uint32_t interaction) {
  SaveInteractionAction(interaction, nullptr);
  if (const uint32_t next = NextTriesLimitMatch(interaction)) {
    EnterChildIcon(interaction, next, kEntryFlagsFollowOn);
    return true;
  }
  return false;
}

}  // namespace

int32_t SysVarText(uint32_t icon, uint16_t id, std::string* out) {
  out->clear();
  Value v{};
  GetSysVarValue(icon, id, 0, &v);
  Value copy{};
  CopyValue(&copy, &v);
  ConvertValue(&copy, kValueString);
  if (const char* t = LockValueText(&copy)) {
    // The length counts the terminator.
    out->assign(t, strnlen(t, ValueTextLength(&copy)));
    UnlockValueText(&copy);
  }
  FreeValue(&copy);
  return out->empty() ? 0 : 1;
}

uint32_t InteractionExecutor(IconTypeMessage* m) {
  const uint32_t icon = m->icon;
  switch (m->code) {
    case kIconMsgEnter: Enter(icon, true); return 0;
    case kIconMsgGoToReenter: Enter(icon, false); return 0;
    case kIconMsgChildDone: ChildFinished(icon); return 0;
    case kIconMsgContinue: Continue(icon); return 0;
    case kIconMsgEnterChild: EnterResponse(icon, m->secondIcon, LoadU16LE(m->data + 18)); return 0;
    case kIconMsgLeave: Leave(icon, false); return 0;
    case kIconMsgGoToLeave: Leave(icon, true); return 0;
    case kIconMsgCallStarts: Suspended(icon, true); return 0;
    case kIconMsgSwitchLeave: Suspended(icon, false); return 0;
    case kIconMsgCallReturned: Resumed(icon, true); return 0;
    case kIconMsgSwitchEnter: Resumed(icon, false); return 0;
    case kIconMsgMayLeaveChild: Later().ResumeKivoEvents(m->secondIcon, 0); return 0;
    case kIconMsgKey: return 1;
    default: return 0;
  }
}

// The current interaction enters its own child directly. For another interaction the branch
// decides: any branch but return moves the kernel there, while return normally calls the response
// so that the kernel can come back afterwards.
void TakeResponse(uint32_t response, uint32_t judged) {
  const uint32_t interaction = NodeParent(response);
  const uint16_t flags = static_cast<uint16_t>(judged ? kEntryFlagsJudged : kEntryFlagsUnjudged);
  const uint32_t current = Engine().ContextIcon;
  if (interaction == current) {
    EnterChildIcon(interaction, response, flags);
    return;
  }
  if (ResponseBranch(response) != kBranchReturn) {
    GoToIcon(response, flags);
    return;
  }
  // A response called and still running is not called a second time; the new match is dropped.
  if (IsCalledIconRunning(response)) return;
  // When the kernel is somewhere inside this interaction, the response is entered by a jump,
  // without a call.
  if ((current && NodeIsWithin(current, interaction)) || (current == interaction && Waiting())) {
    GoToIcon(response, flags);
    return;
  }
  ResponseLink().EraseRecordedDisplay(interaction);
  CallIconAsSubroutine(response, judged);
}

// Answers 1 when the next step is settled and 0 when the interaction should wait again. Only the
// continue branch asks for a further match to the same action; continue without one and the
// default branch both end in TryAgain, which leaves a tries-limit response as the last candidate
// before waiting.
uint32_t InteractionChildDone(uint32_t interaction, uint32_t response) {
  const uint32_t branch = ResponseBranch(response);
  if (branch != kBranchReturn) DropFrameOf(response);
  switch (branch) {
    case kBranchExit:
      // The pause before exit of an interaction whose responses are all perpetual is the kernel's, at the
      // interaction's end.
      SaveInteractionAction(interaction, nullptr);
      return 1;
    case kBranchContinue:
      if (const uint32_t next = NextMatchingResponse(interaction, response)) {
        // Scored here because the follow-on entry is marked unjudged, and EnterResponse scores
        // only entries without that mark.
        ScoreResponse(interaction, next);
        EnterChildIcon(interaction, next, kEntryFlagsFollowOn);
        return 1;
      }
      return TryAgain(interaction) ? 1 : 0;
    case kBranchReturn:
      SaveInteractionAction(interaction, nullptr);
      return FinishCalledIcon(response);
    default:
      return TryAgain(interaction) ? 1 : 0;
  }
}

void JudgeResponseAction(uint32_t response) {
  const uint32_t interaction = NodeParent(response);
  if (IsPerpetualResponse(response) && interaction != Engine().ContextIcon) {
    TakeResponse(response, 1);
    return;
  }
  ActionRecord action;
  ClearActionRecord(&action);
  action.type = ResponseTypeOf(response);
  action.directIcon = response;
  JudgeResult result;
  if (JudgeAction(&action, &result) && result.response) TakeResponse(result.response, 1);
}

uint32_t ButtonPressedEvent() {
  uint32_t icon = 0;
  int32_t sub = 0;
  if (!ResponseLink().GetDefaultButton(&icon, &sub) || sub != kSubIdButton || !ResponseLink().ButtonIsActive(icon, sub))
    return 0;
  ResponseLink().PressButton(icon, sub);
  const uint32_t current = Engine().ContextIcon;
  // Done before TakeResponse, which may already start moving the kernel away from the interaction
  // that owns the text.
  if (current && NodeGetType(current) == kNodeInteraction) ResponseLink().StoreEntryText(current);
  TakeResponse(icon, 0);
  return 1;
}

uint32_t PendingFeedbackIcon() { return g_pending_feedback; }
void SetPendingFeedbackIcon(uint32_t interaction) { g_pending_feedback = interaction; }

void ErasePendingFeedback() {
  if (g_pending_feedback) Display().EraseIconDisplays(g_pending_feedback, 0);
  g_pending_feedback = 0;
  // Runs even when no feedback was pending, because the icon given to SetPendingEraseIcon is kept
  // separately.
  RunPendingErase();
}

void NoteFeedbackToErase(uint32_t response) {
  // Clears the former feedback first, so that setting the new one does not lose it. For a
  // returning response only that icon is noted, for any other the whole interaction.
  ErasePendingFeedback();
  if (ResponseBranch(response) == kBranchReturn)
    SetPendingEraseIcon(response);
  else
    g_pending_feedback = NodeParent(response);
}

uint32_t ResponseBranch(uint32_t response) {
  // Run-time flags win over the attribute, so a branch changed while running counts; the attribute
  // serves icons without flags.
  if (const uint16_t* f = Flags(response)) return (f[0] & kExecABranchMask) >> kExecABranchShift;
  return NodeGetAttr(response, kAttrResponseBranch) & 3;
}

int32_t IsPerpetualResponse(uint32_t response) { return NodeGetAttr(response, kAttrResponsePerpetual) ? 1 : 0; }

// Tries are kept in the icon's run count and cut to 16 bits, so 65535 plus one try becomes 0.
uint16_t GetInteractionTries(uint32_t interaction) { return static_cast<uint16_t>(GetIconRunCount(interaction)); }
void SetInteractionTries(uint32_t interaction, uint16_t tries) { SetIconRunCount(interaction, tries); }
int32_t InteractionWaitReady(uint32_t interaction) {
  // The run record is tested first, so an icon without one answers 0.
  return GetIconRunRecord(interaction, 0) ? GetIconFirstEntry(interaction) : 0;
}

void InstallInteractionServices() {
  Later().ErasePendingFeedback = ErasePendingFeedback;
  Later().ClearInteractionAction = [](uint32_t interaction) { SaveInteractionAction(interaction, nullptr); };
  JudgingLinksTable().TakeResponse = TakeResponse;
}
