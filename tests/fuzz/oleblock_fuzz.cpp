// Stored OLE object blocks from pieces, in either byte order: any bytes must load, save and draw or be
// refused without reading or writing past the block, and a loaded block must save to a block that loads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "modules/oleobject.h"
#include "platform/gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the byte order the block was written in.
  std::vector<uint8_t> block(data + 1, data + size);
  if (data[0] & 1) SwapOleObjectRecord(block.data(), block.size(), 1);
  OleObjectRecord record;
  if (!OleObjectLoad(block.data(), block.size(), &record)) {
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
