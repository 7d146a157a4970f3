/*
 * Counts a limit down in one idle task and sends the flowline to a target icon when it runs out.
 * All functions share the record g_to, whose two argument words double as the flag that the task
 * is scheduled. A changed limit passes through SetTimeOut, which stops the count and starts a new
 * one only with a limit, a target, a running kernel and a window. The task runs TimeOutTask, which
 * lets the first run after a start pass and then calls FireTimeOut. ClockStateHandler carries the
 * settings through saving and restoring.
 */
#include "engine/timeout.h"

#include <cstring>

#include "base/byteio.h"
#include "base/clk.h"
#include "base/node.h"
#include "engine/actions.h"
#include "engine/exdata.h"
#include "engine/idletask.h"
#include "engine/resplinks.h"

namespace {

constexpr int32_t kWrongSize = 5001;
constexpr uint32_t kMaxLimitMs = 0x7fffffff;
constexpr uint16_t kBranchReturn = 3;

struct TimeOut {
  uint32_t target = 0;
  uint32_t limit = 0;  // ms
  uint32_t argument1 = 0, argument2 = 0;
  uint32_t start = 0;  // ms, 0 while not counting
  bool firstRun = false;
};
TimeOut g_to;

bool Scheduled() { return g_to.argument1 == kTimeOutTaskArgument && g_to.argument2 == kTimeOutTaskArgument; }
bool KernelRuns() { return Engine().KernelStoppedFlag == 0; }
bool WindowExists() { return Display().PresentationWindowHandle != 0; }
bool StillWanted() { return g_to.limit && g_to.target && KernelRuns() && WindowExists(); }

void SetTimeOut(uint32_t target, uint32_t ms) {
  if (Scheduled()) StopTimeOutClock();
  g_to.target = target;
  g_to.limit = ms;
  if (target && ms && KernelRuns() && WindowExists()) StartTimeOutClock();
}

uint32_t BranchOf(uint32_t icon) {
  const uint16_t* f = IconExecFlags(NodeIndex(icon));
  return f ? (f[0] & kExecABranchMask) >> kExecABranchShift : 0;
}

}  // namespace

void SetTimeOutGoTo(uint32_t icon) {
  if (g_to.target && icon) {
    g_to.target = icon;  // a running count keeps its start
    return;
  }
  // Here the old or the new target is 0, so this either sets a first target, which may start the
  // clock, or clears the target, which stops it.
  if (icon != g_to.target) SetTimeOut(icon, g_to.limit);
}

// Fractions of a millisecond are dropped, so 2.5 seconds gives 2500. An unchanged limit returns
// early and leaves a running count alone.
void SetTimeOutLimit(double seconds) {
  const double ms = seconds * 1000.0;
  uint32_t limit = 0;
  if (!(ms > 0)) limit = 0;  // negative or not a number
  else if (ms >= static_cast<double>(kMaxLimitMs)) limit = kMaxLimitMs;
  else limit = static_cast<uint32_t>(ms);
  if (limit == g_to.limit) return;
  SetTimeOut(g_to.target, limit);
}

double GetTimeOutLimit() { return g_to.limit * 0.001; }

double GetTimeOutRemaining() {
  if (!Scheduled() || !g_to.start) return g_to.limit * 0.001;
  // Unsigned subtraction gives the right span even after the millisecond counter wraps. With a
  // limit of 5000 and 1200 ms gone, the result is 3.8 seconds.
  const uint32_t since = GetMilliseconds() - g_to.start;
  return (since >= g_to.limit ? 0 : g_to.limit - since) * 0.001;
}

void StartTimeOutClock() {
  // A start during a count changes nothing, so a restart has to call StopTimeOutClock first.
  if (Scheduled()) return;
  g_to.firstRun = true;
  g_to.start = GetMilliseconds();
  if (!g_to.start) g_to.start = 1;  // 0 means "not counting"
  g_to.argument1 = g_to.argument2 = kTimeOutTaskArgument;
  if (!ScheduleTask(kTaskClocks, kTimeOutTaskArgument, kTimeOutTaskArgument, g_to.limit)) {
    // Without a scheduled task the argument words must go back to 0, or Scheduled() would stay
    // true and block later starts.
    g_to.argument1 = g_to.argument2 = 0;
    g_to.start = 0;
    g_to.firstRun = false;
  }
}

void StopTimeOutClock() {
  if (Scheduled()) CancelTask(kTaskClocks, kTimeOutTaskArgument, kTimeOutTaskArgument);
  g_to.argument1 = g_to.argument2 = 0;
  g_to.start = 0;
  g_to.firstRun = false;
}

void CancelTimeOut() { StopTimeOutClock(); }

void FireTimeOut() {
  if (!StillWanted() || !Scheduled()) return;
  const uint32_t target = g_to.target;
  // Clearing before the jump lets the target set a new time-out of its own that is not wiped
  // afterwards. The target was copied above because this call zeroes it.
  SetTimeOut(0, 0);
  const uint32_t root = MakeNodeId(Engine().CurrentPieceFile, 1);
  if (NodeGetAttr(root, kAttrTellTrackingOfTimeOut)) ResponseLink().CmiSetTimedOut();
  if (BranchOf(target) == kBranchReturn)
    CallIconAsSubroutine(target, 0);
  else
    GoToIcon(target, 1);
}

uint32_t TimeOutTask() {
  if (g_to.firstRun) {
    // The task's first run comes at once after its start; the count is the next one.
    g_to.firstRun = false;
    return 1;
  }
  FireTimeOut();
  // FireTimeOut leaves limit and target at 0, so this holds unless the jump set new ones.
  if (!StillWanted()) {
    // The task ends with this run: nothing is scheduled any more.
    g_to.argument1 = g_to.argument2 = 0;
    g_to.start = 0;
    return 0;
  }
  return 1;
}

int32_t TimeOutClockWanted() { return g_to.limit && g_to.target && !Scheduled() ? 1 : 0; }
int32_t TimeOutArmed() { return g_to.limit && g_to.target ? 1 : 0; }
int32_t TimeOutTaskPending() { return Scheduled() ? 1 : 0; }
uint32_t GetTimeOutTarget() { return g_to.target; }

int32_t ClockStateHandler(ModuleStateMessage* m) {
  switch (m->message) {
    case kModuleStateStart:
      g_to = TimeOut{};
      m->blockSize = kTimeOutBlockSize;
      if (m->block) std::memset(m->block, 0, kTimeOutBlockSize);
      return 0;
    case kModuleStateRestore:
      if (m->blockSize != kTimeOutBlockSize || !m->block) return kWrongSize;
      g_to = TimeOut{};
      g_to.target = LoadU32LE(m->block);
      g_to.limit = LoadU32LE(m->block + 4);
      g_to.argument1 = LoadU32LE(m->block + 8);
      g_to.argument2 = LoadU32LE(m->block + 12);
      // Anything but the two forms the save writes means "not scheduled".
      if (!Scheduled()) g_to.argument1 = g_to.argument2 = 0;
      if (g_to.limit > kMaxLimitMs) g_to.limit = kMaxLimitMs;
      // The block has no elapsed time, so a restored count begins again with the whole limit. The
      // value 1 replaces 0, which would mean not counting.
      if (Scheduled()) g_to.start = GetMilliseconds() ? GetMilliseconds() : 1;
      return 0;
    case kModuleStateSave:
      if (m->blockSize != kTimeOutBlockSize || !m->block) return kWrongSize;
      StoreU32LE(m->block, g_to.target);
      StoreU32LE(m->block + 4, g_to.limit);
      StoreU32LE(m->block + 8, g_to.argument1);
      StoreU32LE(m->block + 12, g_to.argument2);
      return 0;
    case kModuleStateEnd:
    case kModuleStateDiscard:
      g_to = TimeOut{};
      return 0;
    default:
      return 0;
  }
}

void InstallTimeOutServices() {
  EngineServices& e = Engine();
  e.GetTimeOutLimit = GetTimeOutLimit;
  e.GetTimeOutRemaining = GetTimeOutRemaining;
  e.SetTimeOutLimit = SetTimeOutLimit;
  e.SetTimeOutGoTo = SetTimeOutGoTo;
  e.TimeOutArmed = TimeOutArmed;
  e.TimeOutTaskPending = TimeOutTaskPending;
  e.CancelTimeOut = CancelTimeOut;
  e.StartTimeOutClock = StartTimeOutClock;
}
