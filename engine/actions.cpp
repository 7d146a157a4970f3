/*
 * Moves the program's position through the icon tree and keeps the stack of icons called as
 * subroutines. A move is first worked out as a list of small actions, then put into a queue as one
 * batch, and RunKernelActions carries the actions out until the queue is empty or an action
 * suspends it. Calls save the kernel's state in a numbered frame and returns put it back, with
 * Kernel().callDepth naming the top frame. Queue, stack, navigation words and pending erase are
 * shared by all of these steps, so checks and reservations come before changes. Queue and stack
 * can also be saved to user records and are checked before a restore replaces them.
 */
#include "engine/actions.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/mgroup.h"
#include "base/node.h"
#include "base/str_w.h"
#include "display/services.h"
#include "engine/decision.h"
#include "engine/exbrdata.h"
#include "engine/exdata.h"
#include "engine/exkernel.h"
#include "engine/laterlinks.h"
#include "engine/records.h"
#include "engine/triggers.h"
#include "expr/eval.h"

namespace {

constexpr int32_t kWrongSize = 5001;
constexpr uint16_t kTypeNameGroup = 6972;
constexpr int16_t kEraseLevelInner = 2;
constexpr uint16_t kInteractionObjectSubId = 10;

// ---- the call stack: tags 1..depth of a PropBlock

PropBlock g_stack = 0;

uint16_t Depth() { return Kernel().callDepth; }

// The length is checked before the data is taken, so a missing or odd-sized property gives false
// and leaves *out untouched.
bool ReadFrame(uint16_t tag, CallFrame* out) {
  if (!g_stack || !tag) return false;
  const void* block = MemLock(g_stack);
  const auto size = static_cast<uint32_t>(MemSize(g_stack));
  uint8_t bytes[kCallFrameSize];
  const bool whole = PropGetLength(block, size, tag) == kCallFrameSize &&
                     PropGetData(block, size, tag, bytes, kCallFrameSize) == kCallFrameSize;
  MemUnlock(g_stack);
  if (whole) *out = CallFrameFromBytes(bytes);
  return whole;
}

// The block is made on the first write, so a stack that was freed, or could not be allocated
// earlier, is tried again here.
bool WriteFrame(uint16_t tag, const CallFrame& frame) {
  if (!g_stack && !(g_stack = PropBlockNew())) return false;
  uint8_t bytes[kCallFrameSize];
  CallFrameToBytes(frame, bytes);
  return PropSet(&g_stack, tag, bytes, kCallFrameSize, 0) != 0;
}

void DropTopFrame() {
  if (!Depth()) return;
  if (g_stack) PropDelete(g_stack, Depth());
  --Kernel().callDepth;
}

// ---- the action queue: elements at [0, count), taken from the end; a batch is inserted at its start

struct Queue {
  MemHandle block = 0;
  uint32_t allocated = 0;  // bytes
  uint32_t count = 0;
  // The index where new actions go in, at most count. Everything below it belongs to older batches
  // and runs later.
  uint32_t batchStart = 0;
  // The user record that SaveQueue stores the elements under. FreeQueue clears it along with the
  // rest.
  uint16_t record = 0;
};
Queue g_queue;

struct PendingErase {
  uint32_t icon = 0;
  // A sequence number range. A lower of 0 means the range is not known yet and RunPendingErase
  // works it out when it runs.
  uint16_t lower = 0, upper = 0;
};
PendingErase g_pending_erase;

// Room for n more elements; false (nothing changed) when the block cannot grow.
bool Reserve(uint32_t n) {
  // The sizes are computed in 64 bits so that a large n cannot wrap and pass the test. The block
  // grows by kActionQueueGrowth elements at a time, and allocated changes only after the memory
  // was obtained.
  const uint64_t need = (uint64_t{g_queue.count} + n) * kKernelActionSize;
  if (need <= g_queue.allocated) return true;
  uint64_t bytes = g_queue.allocated;
  while (bytes < need) bytes += kActionQueueGrowth * kKernelActionSize;
  if (bytes > static_cast<uint64_t>(kMemReAllocLimit)) return false;
  if (!g_queue.block) {
    g_queue.block = MemAlloc(static_cast<int32_t>(bytes), kMemMovableZero);
    if (!g_queue.block) return false;
  } else if (!MemReAlloc(g_queue.block, static_cast<int32_t>(bytes), kMemMovableZero)) {
    return false;
  }
  g_queue.allocated = static_cast<uint32_t>(bytes);
  return true;
}

// The caller must have reserved the room. Inserting at a fixed index and taking from the end makes
// a batch run in the order it was added: with two older elements, adding A then B gives [old, old,
// B, A], so A runs first, then B, then the older ones.
void InsertAtBatchStart(const KernelAction& action) {
  auto* p = static_cast<uint8_t*>(MemLock(g_queue.block));
  uint8_t* at = p + size_t{g_queue.batchStart} * kKernelActionSize;
  std::memmove(at + kKernelActionSize, at, size_t{g_queue.count - g_queue.batchStart} * kKernelActionSize);
  KernelActionToBytes(action, at);
  MemUnlock(g_queue.block);
  ++g_queue.count;
}

void FreeQueue() {
  if (g_queue.block) MemFree(g_queue.block);
  g_queue = Queue{};
}

// ---- planning: a move is planned whole, then committed only when the queue can hold it

struct NavWords {
  uint32_t from = 0, to = 0, navigating = 0;
};

NavWords CurrentNavWords() {
  const KernelWords& w = KernelBlockWords();
  return {w.navFrom, w.navTo, w.navigating};
}

void SetNavWords(const NavWords& n) {
  KernelWords& w = KernelBlockWords();
  w.navFrom = n.from;
  w.navTo = n.to;
  w.navigating = n.navigating;
}

// Collects a move without touching any global state, so a move that turns out to be impossible can
// simply be dropped.
struct Plan {
  std::vector<KernelAction> actions;
  std::vector<uint32_t> entryPaneNotes;  // Frameworks whose entry pane's display goes into their erase set
  NavWords restore;                      // the navigation words a pane puts back
  void Add(uint32_t code, uint32_t icon, uint32_t second = 0, uint32_t third = 0, uint16_t flags = 0) {
    actions.push_back({code, icon, second, third, flags});
  }
};

bool IsFramework(uint32_t icon) { return icon && NodeGetType(icon) == kNodeFramework; }

// A Framework's pane: the navigation words set, its first icon entered, the words put back.
void AddPane(Plan& plan, uint32_t framework, int list, NavWords words) {
  const uint32_t first = NodeFirstChildOf(framework, list);
  // An empty list has no pane, and then not even the navigation words are set.
  if (!first) return;
  plan.Add(kActionSetNavigation, words.from, 0, words.to, static_cast<uint16_t>(words.navigating));
  // This action suspends the queue, so the one that puts the words back, and whatever was planned
  // behind it, waits until RunKernelActions is called again.
  plan.Add(kActionEnterAndSuspend, 0, 0, first);
  plan.Add(kActionSetNavigation, plan.restore.from, 0, plan.restore.to, static_cast<uint16_t>(plan.restore.navigating));
}

// The walk up from an icon, leaving what lies outside the target (or up to a stop parent); gives the
// common ancestor (or the child of the stop parent), 0 beyond the root.
uint32_t PlanExits(Plan& plan, uint32_t from, uint32_t target, uint32_t stopParent, uint16_t flags,
                   bool* endedAtCall) {
  uint32_t x = from, previous = 0;
  // The walk only plans, so Kernel().callDepth stays as it is; this local number goes down
  // instead, in step with the kActionDropFrame actions that will later remove the real frames.
  uint16_t frame = Depth();  // the frame the walk treats as the top
  CallFrame top;
  bool have_top = frame && ReadFrame(frame, &top);
  if (endedAtCall) *endedAtCall = false;
  for (uint32_t guard = 0; x && guard < 100000; ++guard) {
    const uint32_t p = NodeParent(x);
    // Collected here and noted by the caller once the plan is committed, so that a refused move
    // leaves no notes behind.
    if (IsFramework(x) && previous && NodeInChildList(x, previous, 3)) plan.entryPaneNotes.push_back(x);
    // The target itself does not count as the common ancestor: a move to an icon the walk is
    // standing in leaves that icon and stops at its parent, so it is entered afresh.
    if (target && target != x && NodeIsWithin(target, x)) return x;
    // A Framework that is left shows its list 4 pane first, unless the walk came out of that very
    // list, which would run the pane a second time.
    if (IsFramework(x) && !(previous && NodeInChildList(x, previous, 4)))
      AddPane(plan, x, 4, {previous, target, target ? 1u : 0u});
    plan.Add(kActionLeave, x, 0, target, flags);
    // The icon the top frame called has no way on through its parent. The walk continues at the
    // icon that made the call, after the frame has been planned away.
    const bool leaves_call = have_top && top.called == x;
    if (stopParent && stopParent == p) {
      if (endedAtCall) *endedAtCall = leaves_call;
      return x;
    }
    if (!leaves_call) {
      previous = x;
      x = p;
      continue;
    }
    // The target is a sibling that can take the called icon's place, so the frame is kept and
    // pointed at it. When the target finishes, it returns to the same caller as the icon it
    // replaced.
    if (target && p && NodeParent(target) == p &&
        ((NodeGetType(p) == kNodeInteraction && NodeGetAttr(target, kAttrBranch) == 3) ||
         (IsFramework(p) && NodeIsFrameworkPage(x) && NodeIsFrameworkPage(target)))) {
      plan.Add(kActionRedirectFrame, x, 0, target);
      return p;
    }
    // The called icon's parent is not itself visited, since the walk jumps to the caller, so its
    // pane and the end of its perpetual icons are planned here.
    if (IsFramework(p)) {
      AddPane(plan, p, 4, {x, target, target ? 1u : 0u});
      plan.Add(kActionDeactivatePerpetuals, p);
    }
    if ((flags & kGoToErase) || IsFramework(p)) plan.Add(kActionEraseDisplays, p, 0, 0, kEraseLevelInner);
    plan.Add(kActionDropFrame, x);
    x = top.state.currentIcon;
    --frame;
    have_top = frame && ReadFrame(frame, &top);
    // The caller was not reached from one of its children, so the list tests on the next round
    // must not see the icon just left.
    previous = 0;
  }
  return 0;
}

// The containers from the ancestor down to the target's parent, each entered towards the next icon.
void PlanEntries(Plan& plan, uint32_t ancestor, uint32_t target, uint16_t flags) {
  std::vector<uint32_t> path;  // the target's parent up to the ancestor
  for (uint32_t p = NodeParent(target), guard = 0; p && guard < 100000; p = NodeParent(p), ++guard) {
    // The ancestor is included, so it also gets an enter action; with ancestor 0 the path runs up
    // to the root.
    path.push_back(p);
    if (p == ancestor) break;
  }
  // From the outermost container inwards: for ancestor A, container B inside it and the target in
  // B, the actions are A towards B, then B towards the target.
  for (size_t i = path.size(); i-- > 0;) {
    const uint32_t p = path[i];
    const uint32_t c = i ? path[i - 1] : target;
    if (IsFramework(p) && p != ancestor) {
      plan.Add(kActionStamp, p);
      // A child from list 2 is preceded by the list 3 pane, told where the move is heading. For
      // other lists the first icon of the child's own list is stamped instead.
      if (NodeInChildList(p, c, 2))
        AddPane(plan, p, 3, {0, c, 1});
      else
        plan.Add(kActionStamp, NodeFirstChildOf(p, NodeListOfChild(p, c)));
    }
    plan.Add(kActionEnterContainer, p, ancestor, c, flags);
  }
}

// Puts the plan into the queue as one batch (kept above older actions, or alone) and does the
// plan's own notes; false with nothing changed when the queue cannot hold it.
bool Commit(const Plan& plan, bool keep) {
  if (!keep) {
    // Emptied before the reservation, so that only the plan's own size counts. The element bytes
    // stay in the block, which lets GoToIcon bring the old actions back by restoring the two
    // counts.
    g_queue.count = g_queue.batchStart = 0;
  }
  // The whole plan is reserved at once, so the insertions below cannot run out of room halfway and
  // leave part of a move in the queue.
  if (!Reserve(static_cast<uint32_t>(plan.actions.size()))) return false;
  StartActionBatch(kKernelActionSize, keep ? 1 : 0);
  for (const KernelAction& a : plan.actions) InsertAtBatchStart(a);
  return true;
}

bool ValidIconOfPiece(uint32_t icon) {
  const uint16_t world = Engine().CurrentPieceFile;
  return world && NodeWorld(icon) == world && NodeIsValid(icon);
}

// ---- running the actions

uint16_t EnterChildFlags(uint16_t flags) {
  uint16_t mapped = kEnterChildUnjudged;
  if (flags & kGoToCountTry) mapped |= kEnterChildCountTry;
  if (flags & kGoToErase) mapped |= kEnterChildErased;
  return mapped;
}

void RunEnterContainer(const KernelAction& a) {
  const uint32_t p = a.icon, ancestor = a.second, c = a.third;
  const uint32_t type = NodeGetType(p);
  NoteContainerIcon(p);
  if (type == kNodeInteraction || type == kNodeDecision || type == kNodeFramework) {
    // Read before any stamping, because the tests below depend on whether the container already
    // had a sequence number when the move arrived.
    const uint32_t s = IconSequence(p);
    if ((a.flags & kGoToErase) && (s || GetIconEnteredFlag(p))) Display().EraseIconDisplays(p, 1);
    // A Framework below the ancestor was already stamped by its own planned action, so it is
    // stamped here only if it still has no number.
    if (!s || (p != ancestor && type != kNodeFramework)) StampAndCountIcon(p);
    StampAndCountIcon(c);
  }
  if (p != ancestor) SendIconCode(kIconMsgGoToReenter, p);
  if (type == kNodeInteraction && p == ancestor) Later().ClearInteractionAction(p);
  IconTypeMessage m;
  m.code = kIconMsgEnterChild;
  m.icon = p;
  m.secondIcon = c;
  StoreU16LE(m.data + 18, EnterChildFlags(a.flags));
  SendIconTypeMessage(&m);
  if ((type == kNodeMap || type == kNodeLorekin) && (a.flags & kGoToErase)) {
    const uint32_t sounding = Engine().GetPlayingSoundIcon();
    // Going to a child with erasing on clears what the siblings after it have on screen and stops
    // a sound that plays inside one of them, so later content does not remain when the flow
    // resumes at an earlier icon.
    for (uint32_t s = NodeNextSibling(c), guard = 0; s && guard < 100000; s = NodeNextSibling(s), ++guard) {
      if (Later().IconHasLiveDisplay(s)) {
        const auto number = static_cast<int16_t>(IconSequence(s));
        Later().EraseSequenceRange(number, number);
        Later().AddErasedSequenceRange(number, static_cast<uint16_t>(number));
      }
      if (sounding && NodeIsWithin(sounding, s)) Engine().StopSound(1);
    }
  }
  if (IconRaisesEnterLeave(p)) RaiseEvent(kEventEnterLeave, p);
}

void RunLeave(const KernelAction& a) {
  const uint32_t x = a.icon, target = a.third;
  SendIconCode(kIconMsgGoToLeave, x);
  if ((a.flags & kGoToErase) && NodeGetType(x) == kNodeInteraction && Later().GetEraseLevel(x) < 3) {
    // Set before the two erases below so that the interaction's own erase transition is the
    // pending one when they run.
    Display().SetPendingTransition(NodeGetAttr(x, kAttrInteractionEraseTransition), x, 63);
    Display().EraseIconObject(x, 0);
    Display().EraseIconObject(x, kInteractionObjectSubId);
    Later().EraseMatchMark(x);
  }
  Display().EraseIconObject(x, kContinueButtonSubId);
  if ((a.flags & kGoToErase) && NodeHasChildLists(x)) {
    Display().EraseIconDisplays(x, kEraseLevelInner);
  } else if (NodeIsAttachedChild(x)) {
    const uint32_t parent = NodeParent(x);
    // The leaving icon still holds the counter's current value, so the counter moves on and the
    // next display gets a number of its own.
    if (IconSequence(x) == (static_cast<uint32_t>(Display().PeekSequenceNumber()) & kExecASequenceMask))
      Display().NextSequenceNumber();
    const uint32_t owner = target ? NodeOwningContainer(target) : 0;
    // A perpetual icon left for another container is handed to that container, which erases it on
    // its own exit; in the other cases the parent keeps track of the erase level.
    if (NodeGetAttr(x, kAttrPerpetual) && NodeGetAttr(x, kAttrBranch) == 3 && owner && owner != parent)
      Later().NoteEraseOnExit(owner, x);
    else
      Display().NoteChildEraseLevel(parent, x);
  }
  if (IconRaisesEnterLeave(x)) RaiseEvent(kEventEnterLeave, x);
}

// Runs one action; true when it suspends the queue.
bool RunAction(const KernelAction& a) {
  switch (a.code) {
    case kActionEnterContainer:
      RunEnterContainer(a);
      return false;
    case kActionLeave:
      RunLeave(a);
      return false;
    case kActionEnterAndSuspend:
      MakeIconCurrent(a.third, kStepEnter);
      return true;
    case kActionStamp:
      // Without an icon the action just advances the sequence counter, which CallPage uses to
      // start a page on a new number.
      if (a.icon)
        StampAndCountIcon(a.icon);
      else
        Display().NextSequenceNumber();
      return false;
    case kActionDeactivatePerpetuals:
      Later().DeactivatePerpetualsWithin(a.icon);
      return false;
    case kActionSetNavigation:
      // This action uses the general fields differently: icon is the from word, third the to word
      // and flags the navigating word.
      SetNavWords({a.icon, a.third, a.flags});
      RaiseEvent(kEventNavigation, a.third);
      return false;
    case kActionDropFrame: {
      CallFrame top;
      // The frame is dropped only if it still belongs to the icon the plan named. If the stack has
      // changed in the meantime, the action does nothing.
      if (Depth() && ReadFrame(Depth(), &top) && top.called == a.icon) {
        DropTopFrame();
        RaiseEventNow(kEventCallStackChanged, a.icon);
      }
      return false;
    }
    case kActionRedirectFrame: {
      CallFrame top;
      if (Depth() && ReadFrame(Depth(), &top) && top.called == a.icon) {
        top.called = a.third;
        if (WriteFrame(Depth(), top)) RaiseEventNow(kEventCallStackChanged, a.third);
      }
      return false;
    }
    case kActionEraseDisplays:
      Display().EraseIconDisplays(a.icon, a.flags);
      return false;
    case kActionMakeCurrent:
      MakeIconCurrent(a.icon, a.second);
      if (NodeIsFrameworkPage(a.icon)) Later().PageEntered(a.icon, a.flags);
      return false;
    case kActionMakeCurrentAndCall:
      // The order matters: the call saves the kernel's state in its frame, so the icon and step to
      // return to must be current before it is made.
      MakeIconCurrent(a.icon, a.second);
      CallIconAsSubroutine(a.third, 1);
      return false;
    case kActionReturnOrFinish:
      // If the icon is not the top frame's called icon, there is no call to return from, and the
      // flow goes on in the parent as if the icon had finished normally.
      if (!FinishCalledIcon(a.icon)) MakeIconCurrent(NodeParent(a.icon), kStepDone);
      return true;
    case kActionFinishedAndSuspend:
      MakeIconCurrent(a.icon, kStepDone);
      return true;
    default:
      return false;
  }
}

// ---- calls and returns

// The context moves from a to b: the icons left get code 14, the icons entered code 15.
void SwitchContainers(uint32_t a, uint32_t b) {
  RaiseEventNow(kEventCallStackChanged, b);
  Engine().ContextIcon = b;
  if (a && b) {
    if (!NodeIsWithin(b, a))
      for (uint32_t x = a, guard = 0; x && !NodeIsWithin(b, x) && guard < 100000; x = NodeParent(x), ++guard) {
        if (IconRaisesEnterLeave(x)) RaiseEvent(kEventEnterLeave, x);
        SendIconCode(kIconMsgSwitchLeave, x);
      }
    if (!NodeIsWithin(a, b))
      for (uint32_t y = b, guard = 0; y && !NodeIsWithin(a, y) && guard < 100000; y = NodeParent(y), ++guard) {
        if (IconRaisesEnterLeave(y)) RaiseEvent(kEventEnterLeave, y);
        SendIconCode(kIconMsgSwitchEnter, y);
      }
  }
  ProcessDueTriggers();
}

// The child of the ancestor on the path up from the icon (the icon itself when it is a direct child).
uint32_t ChildOnPath(uint32_t ancestor, uint32_t icon) {
  for (uint32_t x = icon, guard = 0; x && guard < 100000; x = NodeParent(x), ++guard)
    if (NodeParent(x) == ancestor) return x;
  return 0;
}

uint32_t Counter() { return static_cast<uint32_t>(Display().PeekSequenceNumber()); }

// What becomes of the called icon's displays when its call returns.
void CalledIconDisplays(uint32_t icon) {
  if (!Later().IconHasLiveDisplay(icon)) return;
  const int32_t level = Later().GetEraseLevel(icon);
  const auto sequence = static_cast<uint16_t>(IconSequence(icon));
  // The range ends just below the counter: an icon stamped 12 with the counter now at 20 gives 12
  // to 19, so displays made from now on are not touched. When FinishPendingFeedback gives 0 the
  // erase runs at once, otherwise it stays pending.
  if (level == 0) {
    g_pending_erase = {icon, sequence, static_cast<uint16_t>(Counter() - 1)};
    if (!Later().FinishPendingFeedback(icon)) RunPendingErase();
    return;
  }
  if (NodeIsFrameworkPage(icon)) return;
  // An enclosing container with child lists takes over the erase. If the flow is not standing on
  // that container itself, the current counter value goes into its erase set too, with the erase
  // level of the child the context lies in.
  if (const uint32_t owner = FindEraseOwner()) {
    Later().NoteEraseOnExit(owner, icon);
    if (owner != Kernel().currentIcon) {
      const uint32_t child = ChildOnPath(owner, Engine().ContextIcon);
      Later().AddToEraseSet(owner, static_cast<uint16_t>(Counter()),
                            static_cast<int16_t>(child ? Later().GetEraseLevel(child) : 0));
    }
    return;
  }
  if (level == 3) return;
  // Not erased now; the range stays pending until something calls RunPendingErase.
  g_pending_erase = {icon, sequence, static_cast<uint16_t>(Counter() - 1)};
}

bool WaitingOrPaused() {
  const uint32_t s = Kernel().stepState;
  return s == kStepWaiting || s == kStepPausedBeforeExit;
}

std::string TypeName(uint32_t icon) {
  char name[64] = "";
  const uint32_t type = NodeGetType(icon);
  // The strings are numbered from 0 and the types from 1, with type 0 giving an empty name.
  if (type) LoadResString(name, sizeof name, kTypeNameGroup, static_cast<int32_t>(type) - 1);
  return name;
}

std::string QuotedTitle(uint32_t icon) {
  char title[kTitleMax + 1] = "";
  NodeGetTitle(icon, title, sizeof title);
  return std::string("\"") + title + "\"";
}

// The restore's checks of one stored action: every icon it names lies in the open piece.
bool ActionIsSound(const KernelAction& a) {
  auto icon_ok = [](uint32_t icon) { return !icon || ValidIconOfPiece(icon); };
  if (!icon_ok(a.third)) return false;
  // For kActionSetNavigation the icon field is just a navigation word, so it is not tested. What
  // second holds also depends on the code: a step for the two make-current actions, an icon for
  // entering a container.
  if (a.code != kActionSetNavigation && !icon_ok(a.icon)) return false;
  if ((a.code == kActionMakeCurrent || a.code == kActionMakeCurrentAndCall) && a.second > kStepSoundQueued) return false;
  if (a.code == kActionEnterContainer && !icon_ok(a.second)) return false;
  return true;
}

int32_t RestoreQueue(const ModuleStateMessage* m) {
  if (m->blockSize != kActionQueueBlockSize || !m->block) return kWrongSize;
  const uint8_t* b = m->block;
  const uint32_t count = LoadU32LE(b + 8);
  const uint32_t batch = LoadU32LE(b + 12);
  const uint16_t record = LoadU16LE(b + 16);
  const uint32_t element = LoadU32LE(b + 18);
  // The limit on count keeps the size calculations in range, and a batch start above count would
  // put later insertions outside the elements.
  if (element != kKernelActionSize || batch > count || count > kMemReAllocLimit / kKernelActionSize) return kWrongSize;
  std::vector<KernelAction> actions;
  if (count) {
    MemHandle copy = 0;
    int32_t size = 0;
    if (const int32_t e = LoadUserRecordCopy(record, &copy, &size)) return e;
    if (static_cast<uint64_t>(size) < uint64_t{count} * kKernelActionSize) {
      MemFree(copy);
      return kWrongSize;
    }
    const auto* p = static_cast<const uint8_t*>(MemLock(copy));
    for (uint32_t i = 0; i < count; ++i) actions.push_back(KernelActionFromBytes(p + size_t{i} * kKernelActionSize));
    MemUnlock(copy);
    MemFree(copy);
    for (const KernelAction& a : actions)
      if (!ActionIsSound(a)) return kWrongSize;
  }
  // The old queue is given up only here, after the stored elements have been read and checked, so
  // a rejected block leaves it as it was.
  FreeQueue();
  g_queue.record = record;
  if (!Reserve(count)) return kEngineErrNoMemory;
  for (uint32_t i = 0; i < count; ++i) {
    // With batchStart equal to count each insertion appends, which keeps the stored order. Leaving
    // it at 0 would reverse the queue. The real batch start follows once all elements are in.
    g_queue.batchStart = i;
    InsertAtBatchStart(actions[i]);
  }
  g_queue.batchStart = batch;
  return 0;
}

int32_t SaveQueue(ModuleStateMessage* m) {
  if (!m->block || m->blockSize < kActionQueueBlockSize) return kWrongSize;
  // An empty queue leaves the record alone, and RestoreQueue in turn does not read the record when
  // the count is 0.
  if (g_queue.count) {
    const void* p = MemLock(g_queue.block);
    const int32_t error =
        StoreUserRecordBytes(g_queue.record, p, static_cast<int32_t>(g_queue.count * kKernelActionSize));
    MemUnlock(g_queue.block);
    if (error) return error;
  }
  uint8_t* b = m->block;
  // Offsets 0 to 3 and whatever follows the element size at 18 stay zero; RestoreQueue reads only
  // from offset 8 on.
  std::memset(b, 0, kActionQueueBlockSize);
  StoreU32LE(b + 4, g_queue.allocated);
  StoreU32LE(b + 8, g_queue.count);
  StoreU32LE(b + 12, g_queue.batchStart);
  StoreU16LE(b + 16, g_queue.record);
  StoreU32LE(b + 18, kKernelActionSize);
  return 0;
}

}  // namespace

// ---- stored forms

void CallFrameToBytes(const CallFrame& f, uint8_t* out) {
  KernelStateToBytes(f.state, out);
  StoreU32LE(out + 24, f.interaction);
  StoreU32LE(out + 28, f.interactionChild);
  StoreU32LE(out + 32, f.called);
}

CallFrame CallFrameFromBytes(const uint8_t* in) {
  CallFrame f;
  f.state = KernelStateFromBytes(in);
  f.interaction = LoadU32LE(in + 24);
  f.interactionChild = LoadU32LE(in + 28);
  f.called = LoadU32LE(in + 32);
  return f;
}

void KernelActionToBytes(const KernelAction& a, uint8_t* out) {
  StoreU32LE(out, a.code);
  StoreU32LE(out + 4, a.icon);
  StoreU32LE(out + 8, a.second);
  StoreU32LE(out + 12, a.third);
  StoreU16LE(out + 16, a.flags);
}

KernelAction KernelActionFromBytes(const uint8_t* in) {
  return {LoadU32LE(in), LoadU32LE(in + 4), LoadU32LE(in + 8), LoadU32LE(in + 12), LoadU16LE(in + 16)};
}

// ---- moves

int32_t GoToIcon(uint32_t target, uint16_t flags) {
  if (!ValidIconOfPiece(target)) return kMoveBadIcon;
  Plan plan;  // the navigation words are cleared by the move, so a pane puts back zeros
  const uint32_t ancestor = PlanExits(plan, Engine().ContextIcon, target, 0, flags, nullptr);
  if (ancestor != target) PlanEntries(plan, ancestor, target, flags);
  plan.Add(kActionMakeCurrent, target, kStepEnter, 0, flags);
  // Commit empties the queue before it knows whether the plan fits, so the counts are kept here to
  // put the older actions back when it does not.
  const Queue before = g_queue;
  if (!Commit(plan, false)) {
    g_queue.count = before.count;
    g_queue.batchStart = before.batchStart;
    return kMoveNoRoom;
  }
  // From here the move is certain. The navigation words are cleared before the actions run,
  // because a pane in the plan sets its own.
  EndPauseBeforeExit(1);
  SetNavWords({});
  for (uint32_t f : plan.entryPaneNotes) NoteEntryPaneErase(f);
  RunKernelActions();
  return kMoveDone;
}

int32_t CallIconAsSubroutine(uint32_t icon, uint32_t countTry) {
  if (!ValidIconOfPiece(icon)) return kMoveBadIcon;
  const uint32_t parent = NodeParent(icon);
  // First, because the frame must hold the state from before the call. If it cannot be written,
  // nothing else has been changed.
  if (!PushCallFrame(icon)) return kMoveNoRoom;
  SwitchContainers(Engine().ContextIcon, icon);
  SetIconEnteredFlag(parent, 1);
  if (WaitingOrPaused()) SendIconCode(kIconMsgCallStarts, Kernel().currentIcon);
  Display().NextSequenceNumber();
  EnterChildIcon(parent, icon, countTry ? kEnterCountTry : 0);
  return kMoveDone;
}

uint32_t ReturnFromCall(uint32_t icon) {
  const uint16_t depth = Depth();
  CallFrame top;
  // Everything is tested before the stack is touched, so a 0 means no effect. Only the newest call
  // can return, and its caller must still lie in the open piece.
  if (!depth || !ReadFrame(depth, &top) || !ValidIconOfPiece(top.state.currentIcon) || top.called != icon) return 0;
  if (g_stack) PropDelete(g_stack, depth);
  KernelState& k = Kernel();
  k = top.state;
  // Set explicitly after the whole state was overwritten, so that the depth matches the frame just
  // deleted and not whatever number the frame carried.
  k.callDepth = static_cast<uint16_t>(depth - 1);
  Engine().ContextIcon = k.currentIcon;
  if (k.stepState == kStepNestedWait) k.stepState = kStepRunning;
  if (top.interaction && ValidIconOfPiece(top.interaction)) {
    // The interaction's current child was saved at the call and may have been changed by the
    // called icon, so it is put back.
    SetIconCurrentChild(top.interaction, top.interactionChild);
    RaiseEvent(kEventInteractionNoted, top.interaction);
  }
  return 1;
}

// ReturnFromCall restores the state alone. The messages to the icons left and entered, the fate of
// the called icon's displays and the note to a waiting caller are added here, after the caller is
// current again.
uint32_t FinishCalledIcon(uint32_t icon) {
  if (!ReturnFromCall(icon)) return 0;
  const uint32_t current = Kernel().currentIcon;
  SwitchContainers(icon, current);
  CalledIconDisplays(icon);
  if (NodeGetType(current) == kNodeInteraction) NoteContainerIcon(current);
  if (WaitingOrPaused()) SendIconCode(kIconMsgCallReturned, current);
  return 1;
}

void ReturnFromPerpetual(uint32_t icon) {
  const uint32_t parent = NodeParent(icon);
  FinishCalledIcon(icon);
  SetIconEnteredFlag(parent, 0);
  GoToIcon(parent, 0);
  StampIcon(parent, Display().NextSequenceNumber());
}

int32_t CallPage(uint32_t page) {
  if (!ValidIconOfPiece(page) || !NodeIsFrameworkPage(page)) return kMoveBadIcon;
  const uint32_t framework = NodeParent(page);
  Plan plan;
  plan.restore = CurrentNavWords();
  plan.Add(kActionStamp, 0);
  AddPane(plan, framework, 3, {0, page, 1});
  // The context icon and step are recorded now because the pane makes its own first icon current
  // before this action runs. Without a list 3 pane the call follows at once.
  plan.Add(kActionMakeCurrentAndCall, Engine().ContextIcon, Kernel().stepState, page);
  if (!Commit(plan, true)) return kMoveNoRoom;
  RunKernelActions();
  return kMoveDone;
}

int32_t ExitFramework(uint32_t framework) {
  if (!ValidIconOfPiece(framework) || !IsFramework(framework)) return kMoveBadIcon;
  Plan plan;
  plan.restore = CurrentNavWords();
  bool at_call = false;
  const uint32_t c = PlanExits(plan, Engine().ContextIcon, 0, framework, kGoToRequested, &at_call);
  // Nothing is committed when the walk ran past the root without meeting a child of this
  // Framework.
  if (!c || NodeParent(c) != framework) return kMoveBadIcon;
  const int list = NodeListOfChild(framework, c);
  // Leaving from within list 4 means that pane is already running. The leave actions are then only
  // queued, on top of whatever was kept from before, and not run here.
  const bool run = list != 4;
  if (run) {
    // A page is reported as the icon being left, whereas coming out of the list 3 pane reports
    // none.
    AddPane(plan, framework, 4, {list == 3 ? 0 : c, 0, 0});
    // A page that was called returns to its caller. Otherwise the Framework itself is left and
    // marked finished, so that its parent's flow goes on.
    if (at_call && list != 3) {
      plan.Add(kActionEraseDisplays, framework, 0, 0, kEraseLevelInner);
      plan.Add(kActionDeactivatePerpetuals, framework);
      plan.Add(kActionReturnOrFinish, c);
    } else {
      plan.Add(kActionLeave, framework, 0, 0, kGoToRequested);
      plan.Add(kActionFinishedAndSuspend, framework);
    }
  }
  if (!Commit(plan, true)) return kMoveNoRoom;
  EndPauseBeforeExit(1);
  for (uint32_t f : plan.entryPaneNotes) NoteEntryPaneErase(f);
  if (run) RunKernelActions();
  return kMoveDone;
}

// ---- the queue

void StartActionBatch(uint32_t, uint32_t keep) {
  if (!keep) g_queue.count = 0;
  // An older batch is kept below the new start, so the new actions run first and the older ones
  // resume afterwards.
  g_queue.batchStart = g_queue.count;
}

uint32_t QueueKernelAction(const KernelAction& action) {
  if (!Reserve(1)) return 0;
  InsertAtBatchStart(action);
  return 1;
}

uint32_t TakeKernelAction(KernelAction* out) {
  if (!g_queue.count) return 0;
  const auto* p = static_cast<const uint8_t*>(MemLock(g_queue.block));
  *out = KernelActionFromBytes(p + size_t{g_queue.count - 1} * kKernelActionSize);
  MemUnlock(g_queue.block);
  --g_queue.count;
  // Once taking has eaten into an older batch, the insertion point must follow, or the next
  // insertion would lie beyond the end.
  if (g_queue.batchStart > g_queue.count) g_queue.batchStart = g_queue.count;
  return 1;
}

uint32_t KernelActionCount() { return g_queue.count; }

void RunKernelActions() {
  KernelAction a;
  // Each round reads the queue afresh, so actions queued by a running action are taken in the same
  // loop. Due triggers are handled whether the queue ran empty or was suspended.
  while (TakeKernelAction(&a))
    if (RunAction(a)) break;
  ProcessDueTriggers();
}

int32_t ActionQueueStateHandler(ModuleStateMessage* m) {
  switch (m->message) {
    case kModuleStateStart:
      FreeQueue();
      m->blockSize = kActionQueueBlockSize;
      // After FreeQueue, which clears the record id.
      g_queue.record = NewUserRecordId();
      return g_queue.record ? 0 : kEngineErrNoMemory;
    case kModuleStateRestore:
      return RestoreQueue(m);
    case kModuleStateSave:
      return SaveQueue(m);
    case kModuleStateEnd:
      FreeQueue();
      return 0;
    case kModuleStateDiscard:
      // Before FreeQueue for the same reason: afterwards the id would be lost and the stored
      // record could not be removed.
      RemoveUserRecord(g_queue.record);
      FreeQueue();
      return 0;
    default:
      return 0;
  }
}

// ---- the call stack

uint32_t PushCallFrame(uint32_t icon) {
  CallFrame f;
  // Copied before callDepth is raised, so the frame with tag t holds depth t - 1, which CheckFrame
  // relies on.
  f.state = Kernel();
  const uint32_t parent = NodeParent(icon);
  if (NodeGetType(parent) == kNodeInteraction) {
    f.interaction = parent;
    f.interactionChild = GetIconCurrentChild(parent);
  }
  f.called = icon;
  const auto depth = static_cast<uint16_t>(Depth() + 1);
  // At 65535 frames the sum wraps to 0, which is refused because tag 0 is not a frame.
  if (!depth || !WriteFrame(depth, f)) return 0;
  Kernel().callDepth = depth;
  return 1;
}

bool GetCallFrame(uint16_t depthBelowTop, CallFrame* out) {
  // 0 is the top frame: with three calls, depths 0, 1 and 2 read the tags 3, 2 and 1.
  return depthBelowTop < Depth() && ReadFrame(static_cast<uint16_t>(Depth() - depthBelowTop), out);
}

uint32_t PeekCallFrame(uint16_t depthBelowTop, uint32_t* calledIcon) {
  CallFrame f;
  if (!GetCallFrame(depthBelowTop, &f)) {
    if (calledIcon) *calledIcon = 0;
    return 0;
  }
  if (calledIcon) *calledIcon = f.called;
  return f.state.currentIcon;
}

uint32_t GetCallerOf(uint32_t icon) {
  uint32_t called = 0;
  const uint32_t caller = PeekCallFrame(0, &called);
  return called == icon ? caller : 0;
}

void BuildCallChainText(Value* out) {
  std::string text;
  CallFrame f;
  // One line per call, newest first, until the stack ends or a frame cannot be read.
  for (uint16_t d = 0; GetCallFrame(d, &f); ++d) {
    text += TypeName(f.called) + " " + QuotedTitle(f.called) + " called from " + TypeName(f.state.currentIcon) + " " +
            QuotedTitle(f.state.currentIcon) + "\r";
  }
  SetValueText(out, text.c_str());
}

uint32_t IsCalledIconRunning(uint32_t icon) {
  if (NodeGetType(icon) == kNodeNavigate && NodeGetAttr(icon, kAttrNavigateReturns)) return 0;
  CallFrame f;
  for (uint16_t d = 0; GetCallFrame(d, &f); ++d)
    if (f.called == icon) return 1;
  return 0;
}

uint32_t CallerInsideFramework(uint32_t page) {
  const uint32_t framework = NodeParent(page);
  if (!IsFramework(framework)) return 0;
  CallFrame f;
  for (uint16_t d = 0; GetCallFrame(d, &f); ++d)
    for (uint32_t p = NodeFirstChild(framework), guard = 0; p && guard < 100000; p = NodeNextSibling(p), ++guard)
      if (NodeIsWithin(f.state.currentIcon, p)) return 1;
  return 0;
}

int32_t ReleaseWaitingCallFrame(uint32_t icon) {
  // Searched from the newest call down, and just the first match is changed. When its call
  // returns, the caller finds itself done instead of waiting again.
  for (uint16_t tag = Depth(); tag >= 1; --tag) {
    CallFrame f;
    if (!ReadFrame(tag, &f)) continue;
    if (f.state.currentIcon == icon && f.state.stepState == kStepWaiting) {
      f.state.stepState = kStepDone;
      return WriteFrame(tag, f) ? 1 : 0;
    }
  }
  return 0;
}

int32_t StoreCallStack(uint16_t record) {
  if (!g_stack && !(g_stack = PropBlockNew())) return kEngineErrNoMemory;
  const void* p = MemLock(g_stack);
  // Only the used part of the block is stored. The depth is not part of the record and has to be
  // kept by the caller, who hands it to LoadCallStack.
  const uint32_t used = PropBlockUsedSize(p, static_cast<uint32_t>(MemSize(g_stack)));
  const int32_t error = StoreUserRecordBytes(record, p, static_cast<int32_t>(used));
  MemUnlock(g_stack);
  return error;
}

namespace {

struct FrameCheck {
  uint16_t depth = 0;
  uint32_t frames = 0;
  bool sound = true;
};

int CheckFrame(uint16_t tag, uint8_t* data, uint32_t length, void* context, uint32_t*) {
  auto* check = static_cast<FrameCheck*>(context);
  ++check->frames;
  // A tag above the depth would never be reached by a return, and a wrong length could not be
  // decoded.
  if (length != kCallFrameSize || tag < 1 || tag > check->depth) {
    check->sound = false;
    return 0;
  }
  const CallFrame f = CallFrameFromBytes(data);
  // Both the calling and the called icon must lie in the open piece, since a return makes the
  // first current and compares the second.
  if (!ValidIconOfPiece(f.state.currentIcon) || f.state.stepState > kStepSoundQueued || !ValidIconOfPiece(f.called) ||
      (f.interaction && !ValidIconOfPiece(f.interaction)) || f.state.callDepth != tag - 1)
    check->sound = false;
  return check->sound ? 1 : 0;
}

}  // namespace

int32_t LoadCallStack(uint16_t record, uint16_t depth) {
  MemHandle copy = 0;
  int32_t size = 0;
  if (const int32_t e = LoadUserRecordCopy(record, &copy, &size)) return e;
  FrameCheck check;
  check.depth = depth;
  void* p = MemLock(copy);
  const bool whole = PropBlockUsedSize(p, static_cast<uint32_t>(size)) != 0;
  if (whole) PropEnumerate(p, static_cast<uint32_t>(size), CheckFrame, &check, nullptr);
  MemUnlock(copy);
  // The frame count against the depth catches gaps, which the per-frame checks cannot see: depth 3
  // with only the tags 1 and 3 fails here.
  if (!whole || !check.sound || check.frames != depth) {
    MemFree(copy);
    return kWrongSize;
  }
  FreeCallStack();
  // The copy becomes the stack block itself and is freed by FreeCallStack from now on.
  // Kernel().callDepth is not set here and must agree with depth.
  g_stack = copy;
  return 0;
}

void ResetCallStack() {
  FreeCallStack();
  g_stack = PropBlockNew();
}

void FreeCallStack() {
  if (g_stack) MemFree(g_stack);
  g_stack = 0;
}

// ---- navigation words and the pending erase

uint32_t GetNavFrom() { return KernelBlockWords().navFrom; }
uint32_t GetNavTo() { return KernelBlockWords().navTo; }
uint32_t GetNavigating() { return KernelBlockWords().navigating; }

void ResetNavigation() {
  SetNavWords({});
  g_pending_erase = PendingErase{};
}

// Leaves the range open, so the erase covers whatever the icon's number and the counter are when
// it runs.
void SetPendingEraseIcon(uint32_t icon) { g_pending_erase = {icon, 0, 0}; }
uint32_t GetPendingEraseIcon() { return g_pending_erase.icon; }

void RunPendingErase() {
  PendingErase e = g_pending_erase;
  if (!e.icon) return;
  if (!e.lower) {
    e.lower = static_cast<uint16_t>(IconSequence(e.icon));
    // Here the range includes the counter's current value, whereas the ranges CalledIconDisplays
    // prepares stop one below it.
    e.upper = static_cast<uint16_t>(Counter());
  }
  // Cleared so that the erase runs without a transition left over from something else.
  Display().ClearPendingTransition();
  Later().EraseSequenceRange(static_cast<int16_t>(e.lower), static_cast<int16_t>(e.upper));
  Later().AddErasedSequenceRange(static_cast<int16_t>(e.lower), e.upper);
  g_pending_erase = PendingErase{};
}

uint32_t FindEraseOwner() {
  if (IsKernelAtEnd()) return 0;
  uint32_t x = Engine().ContextIcon;
  uint16_t depth = 0;
  for (uint32_t guard = 0; x && guard < 100000; ++guard) {
    if (NodeIndex(x) == 1) return 0;
    if (NodeHasChildLists(x)) return x;
    // Through the table, so that a display test can stand a call frame in without a running call.
    uint32_t called = 0, caller = 0;
    // An icon that was called leads to its caller and not to its parent, so the owner is found on
    // the path the flow really took. The depth goes up with each frame used, to compare the next
    // call further up.
    if (Engine().PeekCallFrame(depth, &called, &caller) && called == x) {
      x = caller;
      ++depth;
    } else {
      x = NodeParent(x);
    }
  }
  return 0;
}

void InstallActionServices() {
  EngineServices& e = Engine();
  e.GetCallerOf = GetCallerOf;
  e.PeekCallFrame = [](int32_t depth, uint32_t* called, uint32_t* caller) -> int32_t {
    // Depths beyond 16 bits are refused because the cast would turn 65536 into 0 and report the
    // top frame.
    if (depth < 0 || depth > 0xFFFF) return 0;
    uint32_t c = 0;
    const uint32_t by = PeekCallFrame(static_cast<uint16_t>(depth), &c);
    if (called) *called = c;
    if (caller) *caller = by;
    return by ? 1 : 0;
  };
  e.BuildCallChainText = BuildCallChainText;
  e.GetNavigating = GetNavigating;
  e.GetNavTo = GetNavTo;
  e.GetNavFrom = GetNavFrom;
}
