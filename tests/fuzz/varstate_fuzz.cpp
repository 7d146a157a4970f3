// Arbitrary bytes as the saved records of the variables: a slot record, an object record and a saved
// slot count. A restore either refuses them or makes a state whose every value can be read, saved
// again and released, leaving no object alive.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/byteio.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/mem32_w.h"
#include "base/record.h"
#include "engine/records.h"
#include "engine/services.h"
#include "expr/ev_sfunc.h"
#include "expr/evrun.h"
#include "expr/exvar.h"
#include "expr/listref.h"
#include "expr/symdict.h"
#include "expr/sysvar.h"
#include "expr/var.h"
#include "expr/ve.h"
#include "tests/fuzz/support/scratch.h"

namespace {

// Returns the new record's number, or 0 when no number or no memory was to be had. An empty input
// still gets a block of one byte, while the record is stored with size 0.
uint16_t Store(const uint8_t* data, size_t size) {
  const uint16_t n = Engine().NewUserRecordId();
  MemHandle h = MemAlloc(static_cast<int32_t>(size ? size : 1), kMemMovableZero);
  if (!n || !h) return 0;
  if (size) {
    std::memcpy(MemLock(h), data, size);
    MemUnlock(h);
  }
  // A stored block belongs to the records file; a refused one is still ours and is freed here. The
  // number is returned either way, so a restore can also meet a number with no record behind it.
  if (Engine().StoreUserRecord(n, h, static_cast<int32_t>(size)) != 0) MemFree(h);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The initialiser runs once per process, at the first input; later inputs share its set-up and
  // renew only the records file and the variables.
  static bool ready = [] {
    MemInitLimits();
    FileSpecPoolCreate();
    FileLayerInit();
    RecordTablesInit();
    fuzzsupport::ExpressionLanguageUp();
    InstallRecordsFileServices();
    Engine().CurrentPieceFile = 1;
    return true;
  }();
  (void)ready;
  if (size < 6 || size > 200000) return 0;
  const uint32_t count = LoadU16LE(data);
  // The modulus is one more than the bytes left, so either record may be empty: with size 10, 6
  // bytes are left and split runs from 0 to 6.
  const size_t split = LoadU16LE(data + 2) % (size - 4 + 1);
  const uint8_t* rest = data + 4;
  const size_t rest_size = size - 4;
  if (OpenRecordsFile(nullptr, 1) != 0) return 0;
  uint8_t block[kVariablesBlockSize] = {};
  StoreU16LE(block + 0, Store(rest, split));
  StoreU16LE(block + 10, Store(rest + split, rest_size - split));
  StoreU16LE(block + 26, static_cast<uint16_t>(kRunTimeVariableFirst + (count & 7)));
  // The saved count comes from the input and need not agree with the length of the slot record.
  StoreU32LE(block + 28, count);
  ModuleStateMessage restore{kModuleStateRestore, kVariablesBlockSize, block};
  if (VariablesStateHandler(&restore) == 0) {
    const uint32_t slots = VariableSlotCount();
    // The slot count only decides whether to read at all; the ids run to 63 whatever it is, so ids
    // beyond the restored slots are asked for too.
    for (uint16_t id = 1; id < 64 && slots; ++id) {
      Value v;
      GetVariableValue(0x00010007, id, 0, &v);
      Value copy;
      CopyValue(&copy, &v);
      ConvertValue(&copy, kValueString);
      FreeValue(&copy);
    }
    uint8_t again[kVariablesBlockSize] = {};
    ModuleStateMessage save{kModuleStateSave, kVariablesBlockSize, again};
    VariablesStateHandler(&save);
    RunVariablesStateMessage(kModuleStateDiscard);
  }
  // Runs after a refused restore as well, so objects made before the refusal also have to be gone
  // at the check below.
  FreeAllVariables();
  CloseRecordsFile();
  if (LiveObjectCount() != 0) std::abort();
  return 0;
}
