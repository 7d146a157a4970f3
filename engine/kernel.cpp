/*
 * Runs a piece one transition at a time. g_state holds the current icon and its step state, and
 * KernelStep moves it from enter through running and done to leave, then on to a child, a sibling
 * or the parent. What an icon type does lies in its executor, reached by messages; an executor may
 * change g_state while it answers, so the state is read again after a send. Jumps, quits, restarts
 * and calls wait in a single request slot and run between transitions. A step that gives 1 has
 * nothing more to do for now.
 */
#include "engine/kernel.h"
#include "engine/mediasync.h"

#include "base/byteio.h"
#include "base/node.h"
#include "display/services.h"
#include "engine/actions.h"
#include "engine/button.h"
#include "engine/decision.h"
#include "engine/exdata.h"
#include "engine/executors.h"
#include "engine/executive.h"
#include "engine/exkernel.h"
#include "engine/exsound.h"
#include "engine/iconcalc.h"
#include "engine/idletask.h"
#include "engine/inputq.h"
#include "engine/interact.h"
#include "engine/navigate.h"
#include "engine/triggers.h"
#include "modules/services.h"

namespace {

KernelState g_state;
// Kind 0 means the slot is free.
KernelRequest g_request;
// Indexed by node type; for a null entry a message is answered with 0. ResetIconExecutors builds
// the same table again, so a change here has to be made there too.
IconExecutor g_executors[16] = {nullptr,           DisplayIconExecutor, MotionIconExecutor, EraseIconExecutor,
                                  InteractionExecutor,           DecisionExecutor,    MapExecutor,        WaitIconExecutor,
                                  nullptr,           MovieIconExecutor,   SoundIconExecutor,  VideoIconExecutor,
                                  FrameworkExecutor, NavigateExecutor,    nullptr,            LorekinObjectExecutor};

bool IsContainer(uint32_t type) {
  return type == kNodeInteraction || type == kNodeDecision || type == kNodeFramework;
}
bool IsMedia(uint32_t type) { return type == kNodeMovie || type == kNodeSound; }

// Index 1 is the node ResetKernelState starts from; leaving it ends the run.
bool IsRoot(uint32_t icon) { return NodeIndex(icon) == 1; }

// May be null, so callers test it. Word 0 holds the sequence number and the executed bit, word 1
// the enter/leave bit.
uint16_t* Flags(uint32_t icon) { return IconExecFlags(NodeIndex(icon)); }

bool EnterLeaveFlag(uint32_t icon) {
  const uint16_t* f = Flags(icon);
  return f && (f[1] & kExecBEnterLeaveEvent);
}

// Writes the sequence number's low 9 bits into the icon's word A.
void Stamp(uint32_t icon, int32_t sequence) {
  if (uint16_t* f = Flags(icon))
    f[0] = static_cast<uint16_t>((f[0] & ~kExecASequenceMask) | (static_cast<uint32_t>(sequence) & kExecASequenceMask));
}

// Renumbers when the counter has run out, then stamps with the counter and advances it.
void StampAndCount(uint32_t icon) { Stamp(icon, Display().NextSequenceNumber()); }

uint32_t Send(uint32_t code, uint32_t icon, uint32_t second = 0) {
  IconTypeMessage m;
  m.code = code;
  m.icon = icon;
  m.secondIcon = second;
  return SendIconTypeMessage(&m);
}

// The icon, its cached type, the step state and the engine's context icon have to change together.
// No event is raised here; callers that need the previous context icon read it first.
void MakeCurrent(uint32_t icon, uint32_t state) {
  g_state.currentIcon = icon;
  g_state.currentType = static_cast<uint16_t>(NodeGetType(icon));
  g_state.stepState = state;
  Engine().ContextIcon = icon;
}

void NoteContainer(uint32_t icon) {
  uint32_t* word = nullptr;
  int32_t event = 0;
  switch (NodeGetType(icon)) {
    case kNodeInteraction: word = &g_state.currentInteraction; event = kEventInteractionNoted; break;
    case kNodeDecision: word = &g_state.currentDecision; event = kEventDecisionNoted; break;
    case kNodeFramework: word = &g_state.currentFramework; event = kEventFrameworkNoted; break;
    default: return;
  }
  // Coming back to the container already noted raises no event. For a new one the word is set
  // before the event, so a handler sees the new container.
  if (*word == icon) return;
  *word = icon;
  RaiseEventNow(event, icon);
}

// Right after entry the icon is told "child done" with no child (second icon 0), which lets its
// executor choose what comes first. If it answers by pausing, waiting or queueing, the icon counts
// as done instead; another state it set, such as entering a child, stands.
void AfterEntry(uint32_t icon) {
  g_state.stepState = kStepRunning;
  Send(kIconMsgChildDone, icon);
  const uint32_t s = g_state.stepState;
  if (s == kStepPaused || s == kStepNestedWait || s == kStepSoundQueued) g_state.stepState = kStepDone;
}

// The step's idle answer: nothing to do until input, a timer or a release comes.
uint32_t IdlePath() {
  // Idle ticks are held back while input is queued, but the step ends idle either way.
  if (InputQueueCount() > 0) return 1;
  Display().SendIconObjectsMessage(kDisplayMsgIdleTick);
  Modules().SendKivoNotification(kKivoNotifyIdleTick, 0);
  return 1;
}

// Gives 1 when the step ends idle there (the Sound icon queued behind a playing sound ends it busy).
void StepEnter() {
  const uint32_t icon = g_state.currentIcon;
  const uint32_t type = NodeGetType(icon);
  if (GetIconLogLength()) AppendIconLog(icon);
  if (EnterLeaveFlag(icon)) RaiseEventNow(kEventEnterLeave, icon);
  g_state.stepState = kStepRunning;
  // Containers are stamped before their executor runs, media after it. Other icons take the
  // current number without using it up and run just their calc here; the state stays at running,
  // so their own enter message follows in StepRunning.
  if (IsContainer(type)) {
    StampAndCount(icon);
    NoteContainer(icon);
    Send(kIconMsgEnter, icon);
    AfterEntry(icon);
  } else if (IsMedia(type)) {
    // EndSoundQueue sets the state back to enter, so this whole function runs again for the icon,
    // log entry and event included.
    if (type == kNodeSound && SoundPlayerHoldsSound() && NodeGetAttr(icon, kAttrWaitForPreviousSound)) {
      BeginSoundQueue();
      QueueNextSoundIcon(icon);
      return;
    }
    Send(kIconMsgEnter, icon);
    StampAndCount(icon);
    NoteContainer(icon);
    AfterEntry(icon);
  } else {
    Stamp(icon, Display().PeekSequenceNumber());
    RunIconCalc(icon);
  }
}

void StepRunning() {
  const uint32_t icon = g_state.currentIcon;
  const uint32_t type = NodeGetType(icon);
  // Done is set before the message so that the executor can replace it, by waiting or by moving to
  // a child. Set afterwards, it would wipe out that choice.
  g_state.stepState = kStepDone;
  // Containers and media had their enter message in StepEnter and now get "continue". A calc icon
  // gets nothing, as its calc has already run.
  if (IsContainer(type) || IsMedia(type))
    Send(kIconMsgContinue, icon);
  else if (type != kNodeCalc)
    Send(kIconMsgEnter, icon);
}

// An Interaction whose responses (if any) all stay active, or a branch of a Decision, pauses.
bool Pauses(uint32_t icon) {
  // The order matters: the root does not pause, a Decision's branch pauses whatever its type, and
  // only then are an Interaction's responses looked at. One response that is not perpetual is
  // enough for no pause; an Interaction without responses pauses.
  if (IsRoot(icon)) return false;
  if (NodeParentIsDecision(icon)) return true;
  if (NodeGetType(icon) != kNodeInteraction) return false;
  for (NodeId r = NodeFirstChild(icon); r; r = NodeNextSibling(r))
    if (!NodeGetAttr(r, kAttrPerpetual)) return false;
  return true;
}

void PauseBeforeExit(uint32_t icon) {
  // Read before MakeCurrent overwrites it, since the events below need the icon that was in
  // context until now.
  const uint32_t previous = Engine().ContextIcon;
  g_state.stepState = kStepPausedBeforeExit;
  MakeCurrent(icon, kStepPausedBeforeExit);
  if (previous && !NodeIsWithin(icon, previous)) {
    if (EnterLeaveFlag(previous)) RaiseEventNow(kEventEnterLeave, previous);
    if (EnterLeaveFlag(icon)) RaiseEventNow(kEventEnterLeave, icon);
  }
  // Such an Interaction pauses without a button, and EndPauseBeforeExit then finds none that would
  // hold it back.
  if (NodeGetType(icon) == kNodeInteraction && !NodeGetAttr(icon, kAttrShowContinueButton)) return;
  CreateButtonObject(icon, kContinueButtonSubId);
}

// The leave transition; gives 1 when the step ends idle.
uint32_t StepLeave() {
  // Picks where to go next. A branch returns to its parent, a plain sequence goes on to the next
  // sibling, and the last icon of a sequence makes its parent leave as well. In a Map holding A
  // and B, A leads to entering B, and B leads to the Map in the leave state, without passing
  // StepDone for the Map.
  const uint32_t icon = g_state.currentIcon;
  const uint32_t type = NodeGetType(icon);
  if (IsContainer(type) || IsMedia(type)) {
    Display().EraseIconDisplays(icon, 2);
    Send(kIconMsgLeave, icon);
  }
  if (IsRoot(icon)) {
    g_state.stepState = kStepEnd;
    return 1;
  }
  const uint32_t parent = NodeParent(icon);
  const uint32_t ptype = NodeGetType(parent);
  // Of a Framework's children only those in list 2 return to it like branches; the others run on
  // as a sequence, sibling by sibling.
  const bool branch = ptype == kNodeInteraction || ptype == kNodeDecision ||
                      (ptype == kNodeFramework && NodeListOfChild(parent, icon) == 2);
  if (branch) {
    Display().NoteChildEraseLevel(parent, icon);
    // On a halt the child stays the current icon, so PassKeyToHaltedIcon sends keys to it, and
    // neither the leave event nor the sync point below is reached.
    if (Send(kIconMsgMayLeaveChild, parent, icon) == kAnswerHalt) {
      HaltKernel();
      return 1;
    }
    // The parent is made current before it hears that the child is done, because its executor may
    // move on to another icon in that message.
    MakeCurrent(parent, kStepRunning);
    NoteContainer(parent);
    Send(kIconMsgChildDone, parent, icon);
    // A pause set by the executor ends as done, a nested wait as running, so that the parent goes
    // on with its next transition.
    if (g_state.stepState == kStepPaused) g_state.stepState = kStepDone;
    if (g_state.stepState == kStepNestedWait) g_state.stepState = kStepRunning;
  } else if (IsMedia(ptype)) {
    Display().NoteChildEraseLevel(parent, icon);
    MakeCurrent(parent, kStepRunning);
    NoteContainer(parent);
    Send(kIconMsgChildDone, parent, icon);
  } else if (const uint32_t next = NodeNextSibling(icon)) {
    MakeCurrent(next, kStepEnter);
  } else if (ptype == kNodeFramework) {
    // The end of a sequence inside a Framework is left to its executor. With the first two answers
    // the function returns at once, so the executor or the actions must have set the next icon; an
    // unchanged state would repeat this transition.
    switch (Send(kIconMsgPaneIconDone, parent, icon)) {
      case kAnswerPaneGoOn:
        return 0;
      case kAnswerPaneRunActions:
        RunKernelActions();
        return 0;
      case kAnswerPaneHalt:
        HaltKernel();
        return 1;
      default:
        break;
    }
  } else {
    MakeCurrent(parent, kStepLeave);
  }
  // Raised once the next icon is chosen, so a handler already sees the new current icon.
  if (EnterLeaveFlag(icon)) RaiseEventNow(kEventEnterLeave, icon);
  if ((type == kNodeMap || type == kNodeLorekin || type == kNodeCalc || type == kNodeWait) && SyncPointPending(2))
    SyncPointReached(2, type, icon);
  return 0;
}

uint32_t StepDone() {
  const uint32_t icon = g_state.currentIcon;
  // Marked before the event and before a possible pause. EndPauseBeforeExit continues at leave
  // rather than done, so neither the mark nor the event comes twice for one pause.
  if (uint16_t* f = Flags(icon)) f[0] |= kExecAExecuted;
  RaiseEventNow(kEventIconDone, icon);
  if (NodeGetAttr(icon, kAttrPauseBeforeExit) && Pauses(icon)) {
    PauseBeforeExit(icon);
    return 1;
  }
  return StepLeave();
}

// One transition; 1 when the step ended idle.
uint32_t Transition() {
  switch (g_state.stepState) {
    case kStepEnter: StepEnter(); return 0;
    case kStepRunning: StepRunning(); return 0;
    case kStepDone: return StepDone();
    case kStepLeave: return StepLeave();
    case kStepWaiting:
      // A waiting Decision gets "continue" on each step, so its executor can check whether to go
      // on; other waiting icons need an outside release.
      if (NodeGetType(g_state.currentIcon) == kNodeDecision) {
        Send(kIconMsgContinue, g_state.currentIcon);
        return 0;
      }
      return IdlePath();
    // These three states end the step without the idle ticks that the default case sends, for
    // example when halted or at the end.
    case kStepPaused:
    case kStepNestedWait:
    case kStepSoundQueued:
      return 1;
    default:
      return IdlePath();
  }
}

void RunPendingRequest() {
  if (!g_request.kind) return;
  // The slot stays taken while the request runs, so that one posted from inside it is dropped.
  RunKernelRequest(&g_request);
  g_request = KernelRequest{};
}

}  // namespace

void KernelStateToBytes(const KernelState& s, uint8_t* out) {
  // The fields are packed without gaps into 24 bytes: 4, 2, 4, 2 and three times 4. The step state
  // therefore lies at offset 6, and out must have room for all 24. KernelStateFromBytes relies on
  // the same offsets.
  StoreU32LE(out, s.currentIcon);
  StoreU16LE(out + 4, s.currentType);
  StoreU32LE(out + 6, s.stepState);
  StoreU16LE(out + 10, s.callDepth);
  StoreU32LE(out + 12, s.currentDecision);
  StoreU32LE(out + 16, s.currentInteraction);
  StoreU32LE(out + 20, s.currentFramework);
}

KernelState KernelStateFromBytes(const uint8_t* in) {
  KernelState s;
  s.currentIcon = LoadU32LE(in);
  s.currentType = LoadU16LE(in + 4);
  s.stepState = LoadU32LE(in + 6);
  s.callDepth = LoadU16LE(in + 10);
  s.currentDecision = LoadU32LE(in + 12);
  s.currentInteraction = LoadU32LE(in + 16);
  s.currentFramework = LoadU32LE(in + 20);
  return s;
}

// Gives the live state, not a copy; changing the icon through it leaves the engine's context icon
// behind, which MakeIconCurrent does not.
KernelState& Kernel() { return g_state; }

void SetIconExecutor(uint32_t type, IconExecutor executor) {
  // A type of 16 or more is ignored; null takes the executor away.
  if (type < 16) g_executors[type] = executor;
}

IconExecutor GetIconExecutor(uint32_t type) {
  // Sprites share the Display icon's executor, so one set for the sprite type itself is not
  // reached from here.
  if (type == kNodeSprite) type = kNodeDisplay;
  return type < 16 ? g_executors[type] : nullptr;
}

void ResetIconExecutors() {
  // Cleared first, so that an executor set for a type without a default does not survive.
  for (IconExecutor& e : g_executors) e = nullptr;
  g_executors[kNodeDisplay] = DisplayIconExecutor;
  g_executors[kNodeMotion] = MotionIconExecutor;
  g_executors[kNodeErase] = EraseIconExecutor;
  g_executors[kNodeInteraction] = InteractionExecutor;
  g_executors[kNodeMap] = MapExecutor;
  g_executors[kNodeWait] = WaitIconExecutor;
  g_executors[kNodeLorekin] = LorekinObjectExecutor;
  g_executors[kNodeDecision] = DecisionExecutor;
  g_executors[kNodeMovie] = MovieIconExecutor;
  g_executors[kNodeSound] = SoundIconExecutor;
  g_executors[kNodeVideo] = VideoIconExecutor;
  g_executors[kNodeFramework] = FrameworkExecutor;
  g_executors[kNodeNavigate] = NavigateExecutor;
}

uint32_t KernelStep() {
  if (TriggersAreDue()) ProcessDueTriggers();
  // A request that is already waiting takes the place of the transition, so a jump is not preceded
  // by another move of the old icon.
  if (g_request.kind) {
    RunPendingRequest();
    return 0;
  }
  // A request posted during the transition runs in the same step, unless the step ended idle; then
  // it waits for the next one.
  if (Transition()) return 1;
  RunPendingRequest();
  return 0;
}

uint32_t SendIconTypeMessage(IconTypeMessage* message) {
  const IconExecutor e = GetIconExecutor(NodeGetType(message->icon));
  // Callers cannot tell a missing executor from one that answers 0.
  return e ? e(message) : 0;
}

void EnterChildIcon(uint32_t parent, uint32_t child, uint16_t flags) {
  // The parent's executor hears of the entry while the parent's state still stands; only then does
  // the child become current. Erasing happens here, and the flag passed on just tells the executor
  // that it was done.
  if (flags & kEnterEraseFirst) Display().EraseIconDisplays(parent, 1);
  IconTypeMessage m;
  m.code = kIconMsgEnterChild;
  m.icon = parent;
  m.secondIcon = child;
  uint16_t mapped = 0;
  if (flags & kEnterUnjudged) mapped |= kEnterChildUnjudged;
  if (flags & kEnterCountTry) mapped |= kEnterChildCountTry;
  if (flags & kEnterEraseFirst) mapped |= kEnterChildErased;
  StoreU16LE(m.data + 18, mapped);
  SendIconTypeMessage(&m);
  // Read before the child takes its place, so that the leave event goes to the icon being left.
  // None is raised where NodeIsWithin holds for the pair.
  const uint32_t previous = Engine().ContextIcon;
  MakeCurrent(child, kStepEnter);
  if (previous && !NodeIsWithin(child, previous) && EnterLeaveFlag(previous)) RaiseEventNow(kEventEnterLeave, previous);
}

void PostKernelRequest(const KernelRequest* request) {
  // With a request already waiting, the new one is dropped and the caller is not told;
  // KernelRequestPending tells beforehand. The request is copied, so the caller's may be a local
  // variable.
  if (!request || g_request.kind) return;
  g_request = *request;
}

int32_t KernelRequestPending() { return g_request.kind ? 1 : 0; }

void RunKernelRequest(KernelRequest* request) {
  switch (request->kind) {
    case kKernelRequestGoTo:
      GoToIconRequested(request->argument);
      break;
    case kKernelRequestQuit:
      QuitEngine(0, 0);
      break;
    case kKernelRequestRestart:
      RestartPiece();
      break;
    case kKernelRequestCall:
      if (auto* f = request->function) {
        // Cleared before the call: while the function runs, the request still sits in the slot,
        // and a nested step that runs it again then finds nothing to call. This matters for
        // functions that free their argument, as RunJumpOut does.
        request->function = nullptr;
        f(request->functionArgument);
      }
      break;
    default:
      break;
  }
}

void GoToIconRequested(uint32_t icon) {
  if (NodeParentIsInteraction(icon) && NodeGetAttr(icon, kAttrBranch) == 3)
    CallIconAsSubroutine(icon, 1);
  else
    GoToIcon(icon, kGoToRequested);
}

uint32_t ReleaseWaitingIcon(uint32_t icon) {
  // The current icon is released if it waits; otherwise the icon may be waiting in a suspended
  // call frame, which is tried next.
  if (g_state.currentIcon == icon && g_state.stepState == kStepWaiting) {
    g_state.stepState = kStepDone;
    return 1;
  }
  return ReleaseWaitingCallFrame(icon) ? 1 : 0;
}

// Each Begin overwrites the step state, and its End acts only if that same state still stands. A
// late End after a jump therefore gives 0 and changes nothing. Pause and wait resume as running, a
// queued sound starts over at enter.
void BeginKernelPause() { g_state.stepState = kStepPaused; }
uint32_t EndKernelPause() {
  if (g_state.stepState != kStepPaused) return 0;
  g_state.stepState = kStepRunning;
  return 1;
}
void BeginKernelWait() { g_state.stepState = kStepNestedWait; }
uint32_t EndKernelWait() {
  if (g_state.stepState != kStepNestedWait) return 0;
  g_state.stepState = kStepRunning;
  return 1;
}
void BeginSoundQueue() { g_state.stepState = kStepSoundQueued; }
uint32_t EndSoundQueue() {
  if (g_state.stepState != kStepSoundQueued) return 0;
  g_state.stepState = kStepEnter;
  return 1;
}
void HaltKernel() { g_state.stepState = kStepHalted; }

uint32_t EngineHasWork() {
  // Waiting, paused and halted states count as work only when a request is queued. Without a
  // presentation window, or with the kernel stopped, even a request does not count.
  if (Engine().KernelStoppedFlag || !Display().PresentationWindowHandle) return 0;
  const uint32_t s = g_state.stepState;
  return s == kStepEnter || s == kStepDone || s == kStepRunning || s == kStepLeave || g_request.kind ? 1 : 0;
}

uint32_t IsKernelIdle() {
  // Not the opposite of EngineHasWork: an icon about to be entered gives 1 in both, a paused one
  // without a request 0 in both.
  const uint32_t s = g_state.stepState;
  return s == kStepPaused || s == kStepRunning || s == kStepNestedWait ? 0 : 1;
}

uint32_t IsKernelAtEnd() { return g_state.stepState == kStepEnd ? 1 : 0; }
uint32_t GetCurrentInteraction() { return g_state.currentInteraction; }
uint32_t GetCurrentDecision() { return g_state.currentDecision; }
uint32_t GetCurrentFramework() { return g_state.currentFramework; }

uint32_t PassInputToWaitingIcon(const uint8_t* inputEvent, uint32_t key) {
  if (g_state.stepState != kStepWaiting) return 0;
  IconTypeMessage m;
  m.icon = g_state.currentIcon;
  // A null event means a key. The event must hold 14 bytes, which fill the start of the data; a
  // key goes behind them at offset 14, so the two do not share bytes.
  if (inputEvent) {
    m.code = kIconMsgClick;
    for (int i = 0; i < 14; ++i) m.data[i] = inputEvent[i];
  } else {
    m.code = kIconMsgKey;
    StoreU32LE(m.data + 14, key);
  }
  return SendIconTypeMessage(&m);
}

uint32_t PassKeyToHaltedIcon(uint32_t key) {
  if (g_state.stepState != kStepHalted) return 0;
  IconTypeMessage m;
  m.code = kIconMsgKey;
  m.icon = g_state.currentIcon;
  StoreU32LE(m.data + 14, key);
  SendIconTypeMessage(&m);
  // Gives 1 for a halted kernel whatever the executor answered, unlike PassInputToWaitingIcon,
  // which passes the answer on.
  return 1;
}

uint32_t EndPauseBeforeExit(uint32_t force) {
  if (g_state.stepState != kStepPausedBeforeExit) return 0;
  const uint32_t icon = g_state.currentIcon;
  // As long as the Continue button exists, only a forced call ends the pause; a pause without a
  // button ends on either kind.
  if (!force && Display().IconObjectExists(icon, kContinueButtonSubId)) return 0;
  Display().EraseIconObject(icon, kContinueButtonSubId);
  g_state.stepState = kStepLeave;
  return 1;
}

void MakeIconCurrent(uint32_t icon, uint32_t state) { MakeCurrent(icon, state); }
void NoteContainerIcon(uint32_t icon) { NoteContainer(icon); }
uint32_t IconSequence(uint32_t icon) {
  const uint16_t* f = Flags(icon);
  return f ? f[0] & kExecASequenceMask : 0;
}
void StampIcon(uint32_t icon, int32_t sequence) { Stamp(icon, sequence); }
void StampAndCountIcon(uint32_t icon) { StampAndCount(icon); }
uint32_t IconRaisesEnterLeave(uint32_t icon) { return EnterLeaveFlag(icon) ? 1 : 0; }
uint32_t SendIconCode(uint32_t code, uint32_t icon, uint32_t second) { return Send(code, icon, second); }

void ResetKernelState() {
  Engine().KernelStoppedFlag = 0;
  // A waiting request is dropped with the old state. This comes before MakeCurrent, which fills
  // the fresh state with the root of the current piece; without a piece the default state stays
  // and no icon is in context.
  g_request = KernelRequest{};
  g_state = KernelState{};
  const uint16_t world = Engine().CurrentPieceFile;
  if (world) {
    MakeCurrent(MakeNodeId(world, 1), kStepEnter);
  } else {
    Engine().ContextIcon = 0;
  }
  ResetNavigation();
  FlushInputQueue();
  ResetSyncClock();
  ResetSyncLevels();
}

uint32_t MapExecutor(IconTypeMessage* message) {
  if (message->code != kIconMsgEnter) return 0;
  // Entering a Map is just moving to its first child. An empty Map keeps the done state that
  // StepRunning set, so it is left in the next transition.
  if (const uint32_t child = NodeFirstChild(message->icon)) MakeCurrent(child, kStepEnter);
  return 0;
}

uint32_t LorekinObjectExecutor(IconTypeMessage* message) { return MapExecutor(message); }
