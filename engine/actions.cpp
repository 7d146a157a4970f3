#include "engine/actions.h"

#include "base/node.h"
#include "engine/kernel.h"

int32_t GoToIcon(uint32_t icon, int32_t) {
  if (!NodeIsValid(icon)) return 0;
  if (Kernel().stepState == kStepPausedBeforeExit) EndPauseBeforeExit(1);
  KernelState& k = Kernel();
  k.currentIcon = icon;
  k.currentType = static_cast<uint16_t>(NodeGetType(icon));
  k.stepState = kStepEnter;
  Engine().ContextIcon = icon;
  return 1;
}

int32_t CallIconAsSubroutine(uint32_t icon, int32_t) { return GoToIcon(icon, kGoToRequested); }
int32_t ReleaseWaitingCallFrame(uint32_t) { return 0; }
void RunKernelActions() {}
void ResetNavigation() {}
