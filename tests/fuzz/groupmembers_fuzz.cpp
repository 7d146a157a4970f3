// Arbitrary bytes restored as a group's stored member list and as its members' stored states (message
// 67), then the group is hit-tested, moved, resized, asked for its bounds, stored again (66) and freed.
// A block that fails the checks must leave the group without members; nothing may read outside a block
// or call through a procedure word the bytes chose.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/mem32_w.h"
#include "display/groupobj.h"
#include "display/textobj.h"
#include "text/styles.h"

namespace {

struct Blocks {
  const uint8_t* members = nullptr;
  size_t membersSize = 0;
  const uint8_t* states = nullptr;
  size_t statesSize = 0;
};

int32_t Read(void* context, int32_t tag, MemHandle* block) {
  auto* b = static_cast<Blocks*>(context);
  *block = 0;
  const uint8_t* data = tag == kGroupStateTagMembers ? b->members : b->states;
  const size_t size = tag == kGroupStateTagMembers ? b->membersSize : b->statesSize;
  if (data && size) *block = MemNewCopy(data, static_cast<int32_t>(size));
  return 0;
}

int32_t Write(void*, int32_t, MemHandle*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    InstallTextServices();
    InstallTextObjects();
    return true;
  }();
  (void)ready;
  if (size < 2) return 0;
  Blocks blocks;
  const size_t split = std::min<size_t>(LoadU16LE(data), size - 2);
  blocks.members = data + 2;
  blocks.membersSize = split;
  blocks.states = data + 2 + split;
  blocks.statesSize = size - 2 - split;

  RecordList list{};
  uint8_t record[64] = {};
  StoreU16LE(record, sizeof record);
  SetObjectProc(AsObject(record), GroupObjectProc);
  SetObjectFlags(AsObject(record), kObjLive | kObjClassObjects);
  SetObjectBounds(AsObject(record), {0, 0, 640, 480});
  const uint32_t id = RecordListAdd(&list, record);
  RecordListLock(&list);
  DisplayObject* group = AsObject(RecordListFindId(&list, id));

  ObjectParams load;
  load.ptr = &blocks;
  load.stateCallback = Read;
  SendObjectMessage(group, kMsgRestoreState, &load);
  for (int32_t x : {0, 17, 320, 639}) {
    ObjectParams p;
    p.x = x;
    p.y = x / 2;
    SendObjectMessage(group, kMsgHitTest, &p);
    SendObjectMessage(group, kMsgPointOver, &p);
  }
  SendObjectMessage(group, kMsgMoved, nullptr);
  ObjectParams resize;
  resize.arg = 5;
  resize.x = -100;
  resize.y = 700;
  resize.rect = {-100, 0, 0, 700};
  SendObjectMessage(group, kMsgSetBounds, &resize);
  UpdateGroupBounds(group);
  ObjectParams save;
  save.stateCallback = Write;
  SendObjectMessage(group, kMsgSaveState, &save);
  SendObjectMessage(group, kMsgFree, nullptr);
  RecordListUnlock(&list);
  RecordListFree(&list);
  return 0;
}
