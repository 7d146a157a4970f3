// Stored OLE object blocks from pieces, in either byte order: any bytes must load, save and draw or be
// refused without reading or writing past the block, and a loaded block must save to a block that loads.
// As a display record the same bytes make an object or none, and its save and load through the state
// callback give back the block it saved.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/mem32_w.h"
#include "display/dobject.h"
#include "modules/oleobject.h"
#include "platform/gdi.h"

namespace {

std::vector<uint8_t> g_state;

int32_t Keep(void*, int32_t, MemHandle* block) {
  const auto* p = static_cast<const uint8_t*>(MemLock(*block));
  g_state.assign(p, p + MemSize(*block));
  MemUnlock(*block);
  return 0;
}

int32_t Give(void*, int32_t, MemHandle* block) {
  *block = g_state.empty() ? 0 : MemNewCopy(g_state.data(), static_cast<int32_t>(g_state.size()));
  return 0;
}

// The display record of the block: made with an object exactly when the block loads, and its own save
// loads back into a record that saves the same bytes.
void AsDisplayRecord(const std::vector<uint8_t>& block, bool loads) {
  uint8_t record[kOleRecordSize];
  DisplayObject* o = AsObject(record);
  if (MakeOleObjectRecord(record, kObjClassBackground, block.data(), block.size()) != (loads ? 1 : 0)) std::abort();
  g_state.clear();
  ObjectParams save;
  save.stateCallback = Keep;
  SendObjectMessage(o, kMsgSaveState, &save);
  if ((save.arg == 0) != loads) std::abort();
  if (loads) {
    const std::vector<uint8_t> first = g_state;
    uint8_t again[kOleRecordSize] = {};
    std::memcpy(again, record, kOleRecordSize);
    ObjectParams load;
    load.stateCallback = Give;
    SendObjectMessage(AsObject(again), kMsgRestoreState, &load);
    if (load.arg != 0 || !OleRecordContents(AsObject(again))) std::abort();
    g_state.clear();
    SendObjectMessage(AsObject(again), kMsgSaveState, &save);
    if (g_state != first) std::abort();
    SendObjectMessage(AsObject(again), kMsgFree, nullptr);
  }
  SendObjectMessage(o, kMsgFree, nullptr);
  if (OleRecordContents(o)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the byte order the block was written in.
  std::vector<uint8_t> block(data + 1, data + size);
  if (data[0] & 1) SwapOleObjectRecord(block.data(), block.size(), 1);
  OleObjectRecord record;
  const bool loads = OleObjectLoad(block.data(), block.size(), &record) != 0;
  AsDisplayRecord(block, loads);
  if (!loads) {
    if (record.object) std::abort();
    return 0;
  }
  std::vector<uint8_t> saved = OleObjectSaveBlock(record);
  OleObjectRecord again;
  if (!OleObjectLoad(saved.data(), saved.size(), &again)) std::abort();
  if (OleObjectSaveBlock(again) != saved) std::abort();
  if (!SwapOleObjectRecord(saved.data(), saved.size(), 0) || !SwapOleObjectRecord(saved.data(), saved.size(), 1))
    std::abort();
  if (saved != OleObjectSaveBlock(again)) std::abort();
  plat::test::SetBitmapMemoryLimit(16u << 20);
  const plat::HDC dc = plat::CreateCompatibleDC(0);
  const plat::HBITMAP bm = plat::CreateBitmap(16, 16, 1, 32, nullptr);
  const plat::HGDIOBJ old = plat::SelectObject(dc, bm);
  record.bounds = {0, 0, 16, 16};
  OleObjectDraw(record, dc);
  plat::SelectObject(dc, old);
  plat::DeleteObject(bm);
  plat::DeleteDC(dc);
  return 0;
}
