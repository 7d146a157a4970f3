// The engine's idle tasks and clocks: the six tasks by index, the run clock and the sync clock of the
// media sync points.
//
// So far no sync point is ever pending.
#pragma once
#include <cstdint>

void ResetSyncClock();
// 1 when a sync point is pending in the mode.
int32_t SyncPointPending(int32_t mode);
void SyncPointReached(int32_t mode, uint32_t type, uint32_t icon);
