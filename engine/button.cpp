#include "engine/button.h"

int32_t CreateButtonObject(uint32_t, int32_t) { return 0; }
void RunPendingButtonRefresh() {}
