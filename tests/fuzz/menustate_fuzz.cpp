// Arbitrary bytes as slot 14's saved block and as the user record of top-level menu ids it names,
// restored into the shell's real menu records: a restore either refuses them (leaving the default menu)
// or rebuilds menus that save and end cleanly.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/byteio.h"
#include "engine/menus.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "shell/menus.h"
#include "tests/fuzz/support/sample_piece.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    fuzzsupport::OpenSamplePieceRunning(1);
    InstallMenuServices();
    return true;
  }();
  (void)ready;
  if (size < 1 || size > 70000) return 0;
  if (OpenRecordsFile(nullptr, 1) != 0) return 0;
  const size_t blockSize = data[0] & 1 ? kMenusBlockSize : (data[0] >> 1) % 16;
  if (size - 1 < blockSize) return 0;
  std::vector<uint8_t> block(data + 1, data + 1 + blockSize);
  const uint16_t record = NewUserRecordId();
  StoreUserRecordBytes(record, data + 1 + blockSize, static_cast<int32_t>(size - 1 - blockSize));
  // The block names the record just stored when its record word is 0xFFFF.
  if (blockSize >= 2 && LoadU16LE(block.data()) == 0xFFFF) StoreU16LE(block.data(), record);
  ModuleStateMessage m;
  m.message = kModuleStateRestore;
  m.block = block.data();
  m.blockSize = static_cast<uint16_t>(blockSize);
  const int32_t result = MenusStateHandler(&m);
  if (!PieceMenu()) std::abort();  // refused or not, the piece has a menu
  if (result == 0) {
    std::vector<uint8_t> saved(kMenusBlockSize, 0);
    ModuleStateMessage save;
    save.message = kModuleStateSave;
    save.block = saved.data();
    save.blockSize = kMenusBlockSize;
    MenusStateHandler(&save);
  }
  MenuAccelerator(0x40051);
  ModuleStateMessage end;
  end.message = kModuleStateDiscard;
  MenusStateHandler(&end);
  end.message = kModuleStateEnd;
  MenusStateHandler(&end);
  return 0;
}
