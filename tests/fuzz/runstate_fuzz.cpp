// Arbitrary bytes as a learner's saved run state: record 1 (the slots' blocks, any tags in any order)
// and the user records its blocks name (flags, run records, erase sets, variables, the kernel's call
// stack and icon log, the kernel action queue, the task list, the display's sequence numbers and erased
// ranges), restored in a records file held in memory while a small built piece is open, so that the
// kernel's block, its frames and queued actions can name real icons. A restore either refuses them or
// makes a state that saves again and ends without leaving anything behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/byteio.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/mem32_w.h"
#include "base/node.h"
#include "base/record.h"
#include "display/displist.h"
#include "engine/executive.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "expr/ev_sfunc.h"
#include "expr/evrun.h"
#include "expr/listref.h"
#include "expr/symdict.h"
#include "expr/sysvar.h"
#include "expr/var.h"
#include "shell/services.h"
#include "tests/fuzz/support/sample_piece.h"
#include "tests/fuzz/support/scratch.h"

namespace {
constexpr uint16_t kPieceSlot = 1;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    // The sample piece (its build starts the node store), opened from memory as the running piece.
    fuzzsupport::OpenSamplePieceRunning(kPieceSlot);
    InstallDisplayListServices();  // slot 10: the sequence counter and its ranges record
    // Alerts are answered Continue without a dialog.
    Shell().RunModalDialog = [](int32_t, plat::HWND, DialogProc, plat::LPARAM) -> plat::LRESULT { return 2; };
    return true;
  }();
  (void)ready;
  if (size < 2 || size > 200000) return 0;
  if (OpenRecordsFile(nullptr, 1) != 0) return 0;
  // Chunks of {u16 length, bytes}: the first is record 1, the others user records 2, 3, ...
  size_t at = 0;
  for (uint16_t number = 1; at + 2 <= size && number < 16; ++number) {
    const size_t length = std::min<size_t>(LoadU16LE(data + at), size - at - 2);
    StoreUserRecordBytes(number, data + at + 2, static_cast<int32_t>(length));
    at += 2 + length;
  }
  // A header that matches, so that the slots' blocks are what gets tested.
  uint8_t header[kRunStateHeaderSize];
  BuildRunStateHeader(header);
  PutUserRecordTag(kRunStateRecord, kRunStateHeaderTag, header, kRunStateHeaderSize);
  if (RestoreOpenRunState(nullptr, 1) == 0) {
    SaveRunState(1);
    EndRunState();
  } else {
    CloseRecordsFile();
  }
  FreeAllVariables();
  ClearOncePerSessionAlerts();
  return 0;
}
