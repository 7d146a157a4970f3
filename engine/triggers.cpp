#include "engine/triggers.h"

namespace {
int32_t g_due = 0;
}  // namespace

void SetTriggersDue(int32_t flag) { g_due = flag ? 1 : 0; }
int32_t TriggersAreDue() { return g_due; }
void RaiseEvent(int32_t, uint32_t) { g_due = 1; }
void RaiseEventNow(int32_t, uint32_t) {}
void ProcessDueTriggers() { g_due = 0; }
