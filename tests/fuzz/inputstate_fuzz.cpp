// Arbitrary bytes as the saved state of the hot keys (module state slot 11) or of the cursor zones and
// computed areas (slot 18), chosen by the first byte: the block and the user records it names, in a
// records file held in memory. A restore refuses what does not fit (5001, or 5002 for a missing record) or
// takes a state that saves again and ends.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "engine/cursorzone.h"
#include "engine/hotkeys.h"
#include "engine/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 100000) return 0;
  const bool hotKeys = (data[0] & 1) == 0;
  const uint16_t blockSize = hotKeys ? kHotKeysBlockSize : kCursorBlockSize;
  if (size < 1u + blockSize) return 0;
  if (OpenRecordsFile(nullptr, 1) != 0) return 0;
  std::vector<uint8_t> block(data + 1, data + 1 + blockSize);
  // The rest: chunks of {u16 length, bytes} as user records 2, 3, ...
  size_t at = 1u + blockSize;
  for (uint16_t number = 2; at + 2 <= size && number < 8; ++number) {
    const size_t length = std::min<size_t>(LoadU16LE(data + at), size - at - 2);
    StoreUserRecordBytes(number, data + at + 2, static_cast<int32_t>(length));
    at += 2 + length;
  }
  ModuleStateMessage restore{kModuleStateRestore, blockSize, block.data()};
  const int32_t r = hotKeys ? HotKeysStateHandler(&restore) : CursorStateHandler(&restore);
  if (r == 0) {
    if (hotKeys) {
      IsHotKey('a');
    } else {
      for (const CursorZone& z : CursorZones()) HasCursorZone(z.response);
      plat::RECT area;
      GetComputedArea(0x10002, &area);
    }
    ModuleStateMessage save{kModuleStateSave, blockSize, block.data()};
    if (hotKeys ? HotKeysStateHandler(&save) : CursorStateHandler(&save)) __builtin_trap();
    ModuleStateMessage end{kModuleStateEnd, blockSize, block.data()};
    hotKeys ? HotKeysStateHandler(&end) : CursorStateHandler(&end);
  } else if (r != 5001 && r != 5002) {
    __builtin_trap();
  }
  CloseRecordsFile();
  FreeCursorZones();
  return 0;
}
