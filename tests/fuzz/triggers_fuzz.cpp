// Arbitrary bytes as trigger dependency blocks and as a saved trigger list. The input is chunks of
// {u8 what, u16 length, bytes}: what 0 puts the bytes as the dependency block of a property of an icon
// of the sample piece and adds a trigger on it, 1 raises an event (code and argument from the bytes)
// at once or marked due, 2 removes the triggers of an icon, 3 restores the list from the bytes (the
// first 14 the saved block, the rest the list's record). Evaluations answer a value that changes now
// and then, and the handlers add and remove triggers, so that walks meet growth and holes. Every
// accepted state walks, saves and ends without leaving anything behind.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/byteio.h"
#include "base/mem32_w.h"
#include "base/node.h"
#include "base/record.h"
#include "engine/executive.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "engine/triggers.h"
#include "expr/eval.h"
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
uint32_t g_tick = 0;
uint32_t g_nodes = 1;
int g_reentry = 0;

uint32_t IconOf(uint32_t n) { return MakeNodeId(kPieceSlot, 1 + n % g_nodes); }

void Handler(uint32_t icon, int16_t property, Value*, uint32_t argument) {
  if (g_reentry > 2) return;
  ++g_reentry;
  // Handlers add and remove triggers inside the walk, their own among them.
  if (argument & 1) AddTrigger(2 + argument % 9, IconOf(argument), property, 0, argument >> 1);
  if (argument & 2) RemoveTrigger(icon, static_cast<uint16_t>(property));
  if (argument & 4) RaiseEventNow(static_cast<int32_t>(argument >> 3) % 26, argument >> 8);
  --g_reentry;
}

int32_t Evaluate(uint32_t, uint16_t, Value* out, uint32_t) {
  SetValueInteger(static_cast<int32_t>(++g_tick / 3), out);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    const auto& piece = fuzzsupport::SamplePiece();
    if (piece.empty() || OpenRecordFile(nullptr, kPieceSlot, 19, nullptr, "    ", 1)) std::abort();
    for (const fuzzsupport::Record& r : piece)
      fuzzsupport::PutRecord(kPieceSlot, r.number, r.type, r.bytes.data(), r.bytes.size());
    if (OpenWorld(kPieceSlot)) std::abort();
    Engine().CurrentPieceFile = kPieceSlot;
    InitSymbolDictionary();
    BuildSysFuncTable();
    BuildSysVarTable();
    InitObjectTables();
    InstallInterpreterLinks();
    InstallEngineServices();
    Engine().EvaluateIconProperty = Evaluate;
    Shell().RunModalDialog = [](int32_t, plat::HWND, DialogProc, plat::LPARAM) -> plat::LRESULT { return 2; };
    g_nodes = std::max<uint32_t>(1, WorldNodeCount(kPieceSlot));
    for (uint32_t kind = kTriggerResponse; kind <= kTriggerLastKind; ++kind) SetTriggerKindHandler(kind, Handler);
    return true;
  }();
  (void)ready;
  if (size > 100000 || OpenRecordsFile(nullptr, 1) != 0) return 0;
  ModuleStateMessage start;
  uint8_t block[kTriggersBlockSize] = {};
  start.message = kModuleStateStart;
  start.block = block;
  start.blockSize = kTriggersBlockSize;
  if (TriggersStateHandler(&start) != 0) {
    CloseRecordsFile();
    return 0;
  }
  const uint8_t code[] = {0};
  for (size_t at = 0; at + 3 <= size;) {
    const uint8_t what = data[at];
    const size_t length = std::min<size_t>(LoadU16LE(data + at + 1), size - at - 3);
    const uint8_t* bytes = data + at + 3;
    at += 3 + length;
    const uint32_t word = length >= 4 ? LoadU32LE(bytes) : static_cast<uint32_t>(length);
    switch (what % 4) {
      case 0: {
        const uint32_t icon = IconOf(word);
        const uint16_t property = static_cast<uint16_t>(1000 + word % 60);
        NodeSetPropData(icon, property, code, sizeof code);
        NodeSetPropData(icon, static_cast<uint16_t>(kPropDependencyBase + property), bytes, static_cast<uint32_t>(length));
        AddTrigger(2 + word % 9, icon, static_cast<int16_t>(property), static_cast<uint16_t>(word >> 8), word >> 16);
        break;
      }
      case 1:
        if (word & 0x80000000u)
          RaiseEventNow(static_cast<int32_t>(word & 31), word >> 5 & 0x3FFFFFF);
        else
          RaiseEvent(static_cast<int32_t>(word & 31), word >> 5);
        ProcessDueTriggers();
        break;
      case 2: RemoveTriggersOfKind(IconOf(word), 2 + (word >> 16) % 9); break;
      case 3: {
        if (length < kTriggersBlockSize) break;
        const uint16_t record = NewUserRecordId();
        if (!record) break;
        StoreUserRecordBytes(record, bytes + kTriggersBlockSize, static_cast<int32_t>(length - kTriggersBlockSize));
        uint8_t saved[kTriggersBlockSize];
        std::memcpy(saved, bytes, kTriggersBlockSize);
        StoreU16LE(saved + 4, record);
        ModuleStateMessage m;
        m.message = kModuleStateRestore;
        m.block = saved;
        m.blockSize = kTriggersBlockSize;
        if (TriggersStateHandler(&m) == 0) {
          ProcessDueTriggers();
          RaiseEventNow(kEventIconDone, IconOf(word));
        }
        break;
      }
    }
  }
  ModuleStateMessage save;
  save.message = kModuleStateSave;
  save.block = block;
  save.blockSize = kTriggersBlockSize;
  TriggersStateHandler(&save);
  ModuleStateMessage end;
  end.message = kModuleStateEnd;
  TriggersStateHandler(&end);
  CloseRecordsFile();
  return 0;
}
