// Arbitrary bytes as the saved blocks of the page history (slot 21) and the word search (slot 22) and
// as the user record each names, restored in a records file held in memory: a restore either refuses
// them or makes a state that reads, saves and ends cleanly.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "engine/pagehist.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "engine/wordsearch.h"
#include "tests/fuzz/support/sample_piece.h"

namespace {

constexpr uint16_t kPieceSlot = 1;

void Run(ModuleStateHandler handler, uint16_t blockSize, const uint8_t* data, size_t size) {
  if (size < blockSize) return;
  std::vector<uint8_t> block(data, data + blockSize);
  const uint16_t record = NewUserRecordId();
  StoreUserRecordBytes(record, data + blockSize, static_cast<int32_t>(size - blockSize));
  // The block names the record just stored when its record word is 0xFFFF.
  const size_t recordAt = blockSize == kPageHistoryBlockSize ? 20 : 60;
  if (LoadU16LE(block.data() + recordAt) == 0xFFFF) StoreU16LE(block.data() + recordAt, record);
  ModuleStateMessage m;
  m.message = kModuleStateRestore;
  m.block = block.data();
  m.blockSize = blockSize;
  if (handler(&m) == 0) {
    std::vector<uint8_t> saved(blockSize, 0);
    ModuleStateMessage save;
    save.message = kModuleStateSave;
    save.block = saved.data();
    save.blockSize = blockSize;
    handler(&save);
  }
  ModuleStateMessage end;
  end.message = kModuleStateEnd;
  handler(&end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    fuzzsupport::OpenSamplePieceRunning(kPieceSlot);
    return true;
  }();
  (void)ready;
  if (size < 1 || size > 70000) return 0;
  if (OpenRecordsFile(nullptr, 1) != 0) return 0;
  if (data[0] & 1) {
    Run(PageHistoryStateHandler, kPageHistoryBlockSize, data + 1, size - 1);
    for (int32_t n = 0; n <= 101; ++n) GetRecentPage(n);
    GoBackPage();
  } else {
    Run(SearchStateHandler, kWordSearchBlockSize, data + 1, size - 1);
    SearchHit hit;
    for (int32_t n = 0; n <= GetSearchHitCount() + 1; ++n) GetSearchHit(&hit, n);
  }
  CloseRecordsFile();
  return 0;
}
