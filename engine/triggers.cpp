#include "engine/triggers.h"

namespace {
int32_t g_due = 0;
RaisedEventObserver g_observer = nullptr;
}  // namespace

void SetTriggersDue(int32_t flag) { g_due = flag ? 1 : 0; }
int32_t TriggersAreDue() { return g_due; }
void RaiseEvent(int32_t code, uint32_t argument) {
  if (g_observer) g_observer(code, argument, 0);
  g_due = 1;
}
void RaiseEventNow(int32_t code, uint32_t argument) {
  if (g_observer) g_observer(code, argument, 1);
}
void SetRaisedEventObserver(RaisedEventObserver observer) { g_observer = observer; }
void ProcessDueTriggers() { g_due = 0; }
