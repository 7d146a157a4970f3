#include "engine/idletask.h"

void ResetSyncClock() {}
int32_t SyncPointPending(int32_t) { return 0; }
void SyncPointReached(int32_t, uint32_t, uint32_t) {}
