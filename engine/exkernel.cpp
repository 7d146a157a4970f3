#include "engine/exkernel.h"

#include <cstring>

#include "base/node.h"
#include "engine/kernel.h"

namespace {

constexpr int32_t kWrongSize = 5001;

int32_t Restore(const ModuleStateMessage* m) {
  if (m->blockSize != kKernelBlockSize || !m->block) return kWrongSize;
  KernelState state = KernelStateFromBytes(m->block + kKernelBlockStateOffset);
  // The block comes from a file the learner can write: only an icon of the open piece in a known state.
  const uint16_t world = Engine().CurrentPieceFile;
  if (!world || NodeWorld(state.currentIcon) != world || !NodeIsValid(state.currentIcon) || state.stepState > kStepSoundQueued)
    return kWrongSize;
  state.currentType = static_cast<uint16_t>(NodeGetType(state.currentIcon));
  ResetKernelState();
  Kernel() = state;
  Engine().ContextIcon = state.currentIcon;
  Engine().KernelStoppedFlag = 1;
  return 0;
}

}  // namespace

int32_t KernelStateHandler(ModuleStateMessage* m) {
  switch (m->message) {
    case kModuleStateStart:
      ResetKernelState();
      m->blockSize = kKernelBlockSize;
      return 0;
    case kModuleStateRestore:
      return Restore(m);
    case kModuleStateSave: {
      if (!m->block || m->blockSize < kKernelBlockSize) return kWrongSize;
      std::memset(m->block, 0, kKernelBlockSize);
      KernelState state = Kernel();
      if (state.stepState == kStepNestedWait) state.stepState = kStepRunning;
      KernelStateToBytes(state, m->block + kKernelBlockStateOffset);
      return 0;
    }
    case kModuleStateEnd:
      Kernel().currentIcon = 0;
      Kernel().currentType = 0;
      Engine().ContextIcon = 0;
      return 0;
    case kModuleStateKernelStops:
      Engine().KernelStoppedFlag = 1;
      return 0;
    case kModuleStateKernelRuns:
      Engine().KernelStoppedFlag = 0;
      return 0;
    default:
      return 0;
  }
}

int32_t GetResumeEnabled() {
  const uint16_t world = Engine().CurrentPieceFile;
  return world && NodeGetAttr(MakeNodeId(world, 1), kAttrResumeOption) ? 1 : 0;
}

int32_t GetIconLogLength() { return 0; }
void AppendIconLog(uint32_t) {}
