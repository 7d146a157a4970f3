// Arbitrary bytes as the presentation window's saved display (the display list as held in memory, the
// objects' state data and its index) restored through slot 13 from a records file held in memory, then
// saved again and ended; and arbitrary WM_COPYDATA blocks sent to the presentation window as mouse relays.
// A restore either refuses the bytes (an empty display) or leaves a list whose framing holds; no object
// is given a state from outside the data; nothing is left behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/dmlist.h"
#include "base/mem32_w.h"
#include "display/dobject.h"
#include "display/iconobj.h"
#include "display/prewin_w.h"
#include "display/prewstate.h"
#include "display/services.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "platform/message.h"
#include "platform/window.h"

namespace {

plat::HWND g_pres = 0, g_peer = 0;

// A kind that asks for a few tags when it is restored and hands one block back when it is saved.
int32_t AskingKind(DisplayObject* o, uint16_t message, void* parameter) {
  auto* p = static_cast<ObjectParams*>(parameter);
  if ((message == kMsgRestoreState || message == kMsgSaveState) && p && p->stateCallback) {
    for (int32_t tag : {1, -1, -2}) {
      MemHandle h = 0;
      if (message == kMsgSaveState) h = MemNewCopy("kept", 4);
      p->stateCallback(p->ptr, tag, &h);
      if (h) MemFree(h);
    }
    return 0;
  }
  return DisplayObjectDefaultProc(o, message, parameter);
}

// Splits off {u16 length, bytes}; false at the end.
bool Chunk(const uint8_t*& data, size_t& size, std::vector<uint8_t>* out) {
  if (size < 2) return false;
  size_t n = LoadU16LE(data);
  data += 2;
  size -= 2;
  if (n > size) n = size;
  out->assign(data, data + n);
  data += n;
  size -= n;
  return true;
}

void CheckList() {
  RecordList* list = GlobalDisplayList();
  uint8_t* base = RecordListLock(list);
  if (!base) return;
  if (!SavedDisplayListIsSound(base, list->used, nullptr)) std::abort();
  RecordListUnlock(list);
}

void RestoreDisplay(const std::vector<uint8_t>& list, const std::vector<uint8_t>& stateData,
                    const std::vector<uint8_t>& index, uint32_t counter) {
  if (OpenRecordsFile(nullptr, 1) != 0) return;
  uint8_t block[kPresentationBlockSize] = {};
  const std::vector<uint8_t>* parts[] = {&list, &stateData, &index};
  for (size_t i = 0; i < 3; ++i) {
    const uint16_t id = NewUserRecordId();
    StoreU16LE(block + 2 * i, id);
    const std::vector<uint8_t>& p = *parts[i];
    StoreUserRecordBytes(id, p.empty() ? "" : static_cast<const void*>(p.data()), static_cast<int32_t>(p.size()));
  }
  StoreU32LE(block + kPwNextListId, counter);
  ModuleStateMessage m;
  m.message = kModuleStateRestore;
  m.blockSize = kPresentationBlockSize;
  m.block = block;
  PresentationStateHandler(&m);
  CheckList();
  SweepDisplayObjects(GlobalDisplayList(), 1);
  CheckList();
  m.message = kModuleStateSave;
  PresentationStateHandler(&m);
  m.message = kModuleStateEnd;
  PresentationStateHandler(&m);
  CloseRecordsFile();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    RegisterObjectKind(1, AskingKind);
    plat::WNDCLASSA wc{};
    wc.lpfnWndProc = plat::DefWindowProcA;
    wc.lpszClassName = "FuzzPresentation";
    if (!plat::RegisterClassA(&wc)) std::abort();
    g_pres = plat::CreateWindowExA(0, "FuzzPresentation", "", plat::WS_OVERLAPPEDWINDOW, 0, 0, 320, 240, 0, 0, 0, nullptr);
    g_peer = plat::CreateWindowExA(0, "FuzzPresentation", "", plat::WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, 0, 0, 0, nullptr);
    if (!g_pres || !g_peer) std::abort();
    Display().PresentationWindowHandle = g_pres;
    PresentationLinks().ChannelPeer = [] { return g_peer; };
    return true;
  }();
  (void)ready;
  if (size < 4 || size > 200000) return 0;
  const uint32_t counter = LoadU32LE(data);
  data += 4;
  size -= 4;
  std::vector<uint8_t> list, stateData, index;
  Chunk(data, size, &list);
  Chunk(data, size, &stateData);
  Chunk(data, size, &index);
  RestoreDisplay(list, stateData, index, counter);

  // The rest: copy-data blocks, {u16 length, bytes} each, the first byte choosing the code.
  std::vector<uint8_t> relay;
  for (int n = 0; n < 8 && Chunk(data, size, &relay); ++n) {
    CopyDataBlock block;
    block.code = !relay.empty() && (relay[0] & 1) ? kCopyDataMouse : relay.empty() ? 0 : relay[0];
    block.size = static_cast<uint32_t>(relay.size());
    block.data = relay.empty() ? nullptr : relay.data();
    // Half the blocks name the peer as their sender, so that both roads are taken.
    if (relay.size() >= kMouseRecordSize && (relay[0] & 2)) StoreU16LE(relay.data() + 8, static_cast<uint16_t>(g_peer));
    plat::LRESULT result = 0;
    PresentationWndProc(g_pres, plat::WM_COPYDATA, g_peer, reinterpret_cast<plat::LPARAM>(&block), &result);
  }
  plat::MSG msg;
  while (plat::PeekMessageA(&msg, 0, 0, 0, plat::PM_REMOVE)) {
  }
  return 0;
}
