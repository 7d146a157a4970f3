// Button response objects: the response buttons, the Continue button of a pause before exit, and the
// refresh of changed buttons that waits for the idle step.
//
// So far no button object is made.
#pragma once
#include <cstdint>

// Makes the button object (icon, sub id); 1 when it was made.
int32_t CreateButtonObject(uint32_t icon, int32_t subId);
void RunPendingButtonRefresh();
