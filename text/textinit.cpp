// The text subsystem's start-up: its entries in Text(), its record converters and the font descriptions'
// services. Until this runs every entry keeps its "nothing there" default.
#include <algorithm>

#include "base/swap.h"
#include "text/editbuf.h"
#include "text/fontlayer_w.h"
#include "text/fontmap.h"
#include "text/fonttables.h"
#include "text/services.h"
#include "text/storedtext.h"
#include "text/styles.h"

namespace {

// The record's bytes, bounded by its block and its loaded size.
template <typename F>
int WithRecordBytes(RecordBuffer* r, F convert) {
  auto* p = static_cast<uint8_t*>(MemLock(r->data));
  if (!p) return 0;
  const int32_t block = MemSize(r->data);
  const size_t size = std::min<size_t>(block > 0 ? static_cast<size_t>(block) : 0, r->loaded_size);
  convert(p, size);
  MemUnlock(r->data);
  return 0;
}

}  // namespace

void InstallTextServices() {
  TextServices& t = Text();
  t.LoadFileStyles = [](int32_t world) -> int32_t { return LoadFileStyles(world); };
  t.FreeFileStyles = [](int32_t world) { FreeFileStyles(world); };
  // styles names the record's block (a MemHandle); the conversion stays within the block.
  t.ConvertStoredStyles = [](void* styles, int32_t direction) {
    if (!styles) return;
    const MemHandle h = *static_cast<const MemHandle*>(styles);
    auto* p = static_cast<uint8_t*>(MemLock(h));
    if (!p) return;
    const int32_t size = MemSize(h);
    SwapStyleRecord(p, size > 0 ? static_cast<size_t>(size) : 0, direction == 1);
    MemUnlock(h);
  };
  t.SwapFontMapTable = SwapFontMapTable;
  t.SwapFontMapTableData = SwapFontMapTableData;

  t.CreateFontMapper = CreateFontMapper;
  t.FreeFontMapper = FreeFontMapper;
  t.StockFontsInit = StockFontsInit;
  t.StockFontsFree = StockFontsFree;
  t.StockFontCacheFree = StockFontCacheFree;
  t.StockFontCacheAlloc = [] { StockFontCacheAlloc(); };
  t.StockFontHeight = StockFontHeight;
  t.StyleTableInit = StyleTableInit;
  t.StyleTableFree = StyleTableFree;

  RegisterSwapRoutine(25, [](RecordBuffer* r, uint32_t direction) -> int {
    return WithRecordBytes(r, [direction](uint8_t* p, size_t size) { SwapStyleRecord(p, size, direction == 1); });
  });
  RegisterSwapRoutine(40, [](RecordBuffer* r, uint32_t direction) -> int {
    return WithRecordBytes(r, [direction](uint8_t* p, size_t size) {
      SwapFontMapTableData(p, static_cast<int32_t>(std::min<size_t>(size, 0x7FFFFFFF)), static_cast<int32_t>(direction));
    });
  });
  InstallFontTableServices();
  InstallEditServices();
  InstallEditBufferServices();
  InstallTextStyleServices();
}
