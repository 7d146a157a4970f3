/*
 * Carries a flag word and the drawing functions' pen through the module state messages, the flags
 * in the first two bytes of the block and the graphics state from byte 2 on. A restore insists on
 * the exact block size, while a save also accepts a larger block. The tracking bridge is not
 * saved, only reset.
 */
#include "engine/exmisc.h"

#include <cstring>

#include "base/byteio.h"
#include "expr/cmi.h"
#include "expr/grstate.h"

namespace {

constexpr int32_t kWrongSize = 5001;
uint16_t g_flags = 0;

}  // namespace

int32_t MiscStateHandler(ModuleStateMessage* m) {
  switch (m->message) {
    case kModuleStateStart:
      m->blockSize = kMiscBlockSize;
      g_flags = 1;
      ResetGraphicsState();
      ResetTrackingBridge();
      return 0;
    case kModuleStateRestore:
      if (m->blockSize != kMiscBlockSize || !m->block) return kWrongSize;
      g_flags = LoadU16LE(m->block);
      SetGraphicsState(m->block + 2);
      return 0;
    case kModuleStateSave:
      if (m->blockSize < kMiscBlockSize || !m->block) return kWrongSize;
      StoreU16LE(m->block, g_flags);
      GetGraphicsState(m->block + 2);
      return 0;
    case kModuleStateEnd:
    case kModuleStateDiscard:
      g_flags = 0;
      // The tracking bridge's cached lists live for the run.
      ResetTrackingBridge();
      return 0;
    default:
      return 0;
  }
}

uint32_t GetEntryPresetFlag() { return g_flags & 1; }

void SetEntryPresetFlag(uint32_t on) { g_flags = static_cast<uint16_t>(on ? g_flags | 1 : g_flags & ~1); }
