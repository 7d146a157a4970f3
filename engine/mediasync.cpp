/*
 * Runs the sync points of media icons: it arms, pauses and disarms their children and enters a
 * child when its time or condition comes. Messages reach the children through BroadcastSyncMessage
 * or SyncTriggerHandler and are acted on in SyncChildMessage, whose firing cases end in
 * EnterSyncChild and so in the kernel. Separately, a stack of counters records how far each open
 * media icon has got through its children. InstallMediaSyncServices has to run before callers of
 * Later() reach any of this.
 */
#include "engine/mediasync.h"

#include "base/node.h"
#include "display/services.h"
#include "engine/countdown.h"
#include "engine/exdata.h"
#include "engine/iconcalc.h"
#include "engine/kernel.h"
#include "engine/laterlinks.h"
#include "engine/response.h"
#include "engine/triggers.h"
#include "expr/eval.h"

namespace {

// level indexes the innermost open entry of counts, and -1 means none is open, so each access to
// counts checks it first.
struct SyncStack {
  int32_t level = -1;
  uint32_t counts[kSyncLevels] = {};
};
SyncStack g_sync;

bool Has(uint32_t icon, uint16_t bit) { return ExecFlagB(icon, bit); }
void Set(uint32_t icon, uint16_t bit, bool on) { SetExecFlagB(icon, bit, on); }

bool IsTimeChild(uint32_t child) { return NodeGetAttr(child, kAttrSyncKind) == kSyncKindTime; }

void Arm(uint32_t child) {
  Set(child, kSyncArmed, true);
  if (IsTimeChild(child)) {
    // 2.5 seconds becomes a limit of 2500 ms. The negated test below also sends a NaN to 0, and
    // the upper bound keeps the cast within range.
    const double seconds = GetIconPropertyReal(child, kPropSyncTime, 0.0);
    const double ms = seconds * 1000.0;
    // Truncated; a negative or absurd time fires at once or at the longest limit.
    const uint32_t limit = !(ms > 0) ? 0 : ms >= 2147483647.0 ? 0x7fffffffu : static_cast<uint32_t>(ms);
    ShowCountdownClock(child, limit, 0, 1);
    return;
  }
  // The condition's present truth is stored only when the trigger was really added.
  if (AddTrigger(kTriggerSync, child, kPropSyncCondition, kTrigTruthValue, 0))
    StoreTruthValue(child, kPropSyncCondition, PropertyTruthNow(child, kPropSyncCondition));
}

// Both pause flags are cleared because Arm leaves them alone, and a stale one would carry over
// into the next arming.
void Disarm(uint32_t child) {
  Set(child, kSyncPausedWhileHeld, false);
  Set(child, kSyncPausedBySibling, false);
  if (IsTimeChild(child)) {
    Display().EraseIconObject(child, kClockSubId);
    return;
  }
  SuspendTruthTrigger(child, kPropSyncCondition, 0);
  RemoveTriggersOfKind(child, kTriggerSync);
}

// reason is one of the two pause bits. They are kept apart so that a child paused for both reasons
// can lose one and still show the other.
void Pause(uint32_t child, uint16_t reason) {
  Set(child, reason, true);
  if (IsTimeChild(child)) PauseClock(child);
  else SuspendTruthTrigger(child, kPropSyncCondition, 1);
}

}  // namespace

int32_t ResetSyncLevels() {
  g_sync = SyncStack{};
  return 1;
}

int32_t PushSyncLevel() {
  if (g_sync.level >= kSyncLevels - 1) return 0;
  g_sync.counts[++g_sync.level] = 0;
  return 1;
}

int32_t PopSyncLevel() {
  if (g_sync.level < 0) return 0;
  // Zeroes the closing level's slot first, then steps down, so the outer level's count is
  // untouched.
  g_sync.counts[g_sync.level--] = 0;
  return 1;
}

int32_t CurrentSyncLevel() { return g_sync.level; }

void ResetSyncCount() {
  if (g_sync.level >= 0) g_sync.counts[g_sync.level] = 0;
}

uint32_t SyncCount() { return g_sync.level >= 0 ? g_sync.counts[g_sync.level] : 0; }

// The counter rises even when no child is left: with three children, the fourth call returns 0 and
// leaves the count at 4.
uint32_t NextSyncChild(uint32_t mediaIcon) {
  if (g_sync.level < 0) return 0;
  const uint32_t n = ++g_sync.counts[g_sync.level];
  // Without the range check, 65537 would be cut to 1 and the first child would be returned again.
  return n <= 0xFFFF ? NthChildIcon(mediaIcon, static_cast<uint16_t>(n)) : 0;
}

// Makes the next NextSyncChild call return the same child again. Stopping at 0 keeps the unsigned
// counter from wrapping.
void DecrementSyncCount() {
  if (g_sync.level >= 0 && g_sync.counts[g_sync.level] > 0) --g_sync.counts[g_sync.level];
}

uint32_t NthChildIcon(uint32_t icon, uint16_t n) {
  if (n == 0) return 0;
  uint16_t at = 1;
  for (uint32_t child = NodeFirstChild(icon); child; child = NodeNextSibling(child), ++at)
    if (at == n) return child;
  return 0;
}

void BroadcastSyncMessage(uint32_t mediaIcon, uint32_t message) {
  for (uint32_t child = NodeFirstChild(mediaIcon); child; child = NodeNextSibling(child)) {
    // Each child gets a fresh message, so a result written for one is not seen by the next.
    SyncMessage m;
    m.message = message;
    m.mediaIcon = mediaIcon;
    SyncChildMessage(child, &m);
  }
}

int32_t SyncChildMessage(uint32_t child, SyncMessage* m) {
  switch (m->message) {
    case kSyncArm:
      Arm(child);
      break;
    case kSyncDisarm:
    case kSyncDisarmAlso:
      Disarm(child);
      break;
    case kSyncPause:
      Pause(child, kSyncPausedBySibling);
      break;
    case kSyncPauseHeld:
      Pause(child, kSyncPausedWhileHeld);
      break;
    case kSyncResume:
    case kSyncResumeAlso:
      Set(child, kSyncPausedBySibling, false);
      if (IsTimeChild(child)) ResumeClock(child);
      else ResumeTruthTrigger(child, kPropSyncCondition, Has(child, kSyncPausedWhileHeld) ? 1 : 0);
      break;
    case kSyncResumeHeld:
      Set(child, kSyncPausedWhileHeld, false);
      // A sibling's pause is still in force, so only the held flag is dropped and the clock or
      // trigger stays paused.
      if (Has(child, kSyncPausedBySibling)) break;
      if (IsTimeChild(child)) ResumeClock(child);
      else SuspendTruthTrigger(child, kPropSyncCondition, 0);
      break;
    case kSyncClockRanOut:
      m->result = 0;
      EnterSyncChild(child, 0);
      break;
    case kSyncConditionChanged:
      // Only a change to true enters the child; a null value is treated as no change.
      if (m->value && ValueToBoolean(m->value)) EnterSyncChild(child, 0);
      break;
    default:
      break;
  }
  return 1;
}

// One handler serves two properties: the sync condition may enter the child, while the active-if
// property only enables or disables it as a response. Other properties are ignored.
void SyncTriggerHandler(uint32_t child, int16_t property, Value* value, uint32_t) {
  if (property == static_cast<int16_t>(kPropSyncCondition)) {
    SyncMessage m;
    m.message = kSyncConditionChanged;
    m.mediaIcon = NodeParent(child);
    m.value = value;
    SyncChildMessage(child, &m);
  } else if (property == static_cast<int16_t>(kPropSyncActiveIf)) {
    ResponseMessage m;
    m.message = value && ValueToBoolean(value) ? kRespEnable : kRespDisable;
    m.interaction = NodeParent(child);
    SendResponseMessage(child, &m);
  }
}

// The erase flag is always passed, so the flags are 1, or 3 when countTry is nonzero.
void EnterSyncChild(uint32_t child, int32_t countTry) {
  EnterChildIcon(NodeParent(child), child,
                 static_cast<uint16_t>(kEnterEraseFirst | (countTry ? kEnterCountTry : 0)));
}

void InstallMediaSyncServices() {
  SetTriggerKindHandler(kTriggerSync, SyncTriggerHandler);
  LaterLinks& l = Later();
  // The wrappers drop the icon argument and the success result, because the entry's type has
  // neither a use for the one nor a place for the other.
  l.PushSyncLevel = [](uint32_t) { PushSyncLevel(); };
  l.PopSyncLevel = [](uint32_t) { PopSyncLevel(); };
  l.ResetSyncCount = ResetSyncCount;
  l.NotifySyncChildren = [](uint32_t icon, int32_t code) { BroadcastSyncMessage(icon, static_cast<uint32_t>(code)); };
  l.NextSyncChild = NextSyncChild;
  Engine().DecrementSyncCount = DecrementSyncCount;
}
