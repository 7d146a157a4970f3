// A saved motion state over arbitrary bytes: the 144-byte state goes into an icon object's tail as it
// would come back with a restored display list, the saved paths (up to two blocks from the rest of the
// input) are handed to the restore, and the object is then stepped by the motion task, dragged, saved
// and freed. Handles named by the stored state belong to another run: they must never be used or
// freed, and a state that does not fit must leave the object at rest.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "display/animate.h"
#include "display/displist.h"
#include "display/iconobj.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t kIcon = 0x10009;

struct Blocks {
  std::vector<uint8_t> timed, drag;
};

int32_t GiveBlock(void* context, int32_t tag, MemHandle* block) {
  const auto* b = static_cast<const Blocks*>(context);
  const std::vector<uint8_t>& bytes = tag == kStateTagTimedPath ? b->timed : b->drag;
  *block = bytes.empty() ? 0 : MemNewCopy(bytes.data(), static_cast<int32_t>(bytes.size()));
  return 0;
}

int32_t TakeBlock(void*, int32_t, MemHandle*) { return 0; }

int32_t Kind(DisplayObject* o, uint16_t message, void* parameter) {
  return DisplayObjectDefaultProc(o, message, parameter);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kMotionStateSize + 2) return 0;
  static bool installed = false;
  if (!installed) {
    InstallAnimationServices();
    plat::test::UseVirtualClock(true);
    installed = true;
  }
  SetDisplayWindowRect({0, 0, 640, 480});
  // Input: the state, then u8 split, then the timed path's block and the drag path's block.
  Blocks blocks;
  const size_t rest = size - kMotionStateSize - 1;
  const size_t split = rest * data[kMotionStateSize] / 255;
  const uint8_t* tail = data + kMotionStateSize + 1;
  blocks.timed.assign(tail, tail + split);
  blocks.drag.assign(tail + split, tail + rest);

  std::vector<uint8_t> record(kObjHeaderSize + 8, 0);
  StoreU16LE(record.data(), static_cast<uint16_t>(record.size()));
  StoreU32LE(record.data() + kObjBounds + 8, 20);
  StoreU32LE(record.data() + kObjBounds + 12, 10);
  record.resize(record.size() + kIconTailSize);
  if (!CreateIconObject(record.data(), Kind, kIcon, 1, 0, 0)) return 0;
  if (DisplayObject* o = FindIconObject(kIcon, 1)) {
    std::memcpy(IconTail(o) + kTailMotion, data, kMotionStateSize);
    ObjectParams p;
    p.ptr = &blocks;
    p.stateCallback = GiveBlock;
    SendObjectMessage(o, kMsgRestoreState, &p);
    UnlockDisplayList();
  }
  for (int i = 0; i < 3; ++i) {
    plat::test::AdvanceClock(400);
    MotionTask(0, 0);
  }
  DragObjectsTo(static_cast<int16_t>(data[0] | data[1] << 8), static_cast<int16_t>(data[2] | data[3] << 8));
  PositionState state;
  GetIconObjectMotionState(kIcon, 1, &state, nullptr);
  if (DisplayObject* o = FindIconObject(kIcon, 1)) {
    ObjectParams p;
    p.stateCallback = TakeBlock;
    SendObjectMessage(o, kMsgSaveState, &p);
    UnlockDisplayList();
  }
  EndDrags();
  FreeGlobalDisplayList();
  return 0;
}
