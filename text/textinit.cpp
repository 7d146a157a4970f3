// The text subsystem's start-up: its entries in Text(), its record converters and the font descriptions'
// services. Until this runs every entry keeps its "nothing there" default.
#include <algorithm>

#include "base/swap.h"
#include "text/edit.h"
#include "text/editbuf.h"
#include "text/editruns.h"
#include "text/fontlayer_w.h"
#include "text/fontmap.h"
#include "text/fonttables.h"
#include "text/hotlink.h"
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

void InstallTextStyleServices() {
  TextServices& t = Text();
  t.EditViewRectWithScroll = [](EditRecord* edit, plat::RECT* out) {
    if (!out) return;
    *out = plat::RECT{0, 0, 0, 0};
    if (const EditHandle h = EditHandleOf(edit)) EditGetViewRect(h, out);
  };
  t.EditLineStyleAt = [](EditRecord* edit, uint16_t character) -> uint16_t {
    return EditLineStyleAt(EditHandleOf(edit), character);
  };
  t.EditHotRange = [](EditRecord* edit, uint16_t character, uint16_t* start, uint16_t* end) -> int32_t {
    int32_t s = 0, e = 0;
    if (!EditHotTextSpanAt(EditHandleOf(edit), character, &s, &e)) return 0;
    if (start) *start = static_cast<uint16_t>(s);
    if (end) *end = static_cast<uint16_t>(e);
    return 1;
  };
  t.EditMarkRange = [](EditRecord* edit, int32_t start, int32_t end, int32_t flag, uint32_t value) {
    EditMarkRange(EditHandleOf(edit), start, end, flag, value);
  };
  t.EditPackAll = [](EditRecord* edit, int32_t* length) -> MemHandle {
    return EditPackRange(EditHandleOf(edit), 0, kEditMaxChars, 0, length);
  };
  t.StyleAttributeMask = [](uint16_t style, uint16_t file) -> uint32_t { return StyleAttributeMask(style, file); };
  t.StyleOptionWord = [](uint16_t style, uint16_t file) -> uint16_t { return StyleOptionWord(style, file); };
  t.StyleCursorNumber = [](uint16_t style, uint16_t file) -> uint16_t { return StyleCursorNumber(style, file); };
}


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
  InstallHotLinkServices();
}
