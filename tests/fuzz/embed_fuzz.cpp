// Edit records with arbitrary run tables carrying embedded expressions, over the built piece's world
// (whose calculation icon keeps compiled expressions under a few ids): refreshing, marking, clearing,
// setting, counting and finding the runs hand the text only ranges the runs gave, end however the runs
// lie, and leave no value stack or variable behind.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/clib.h"
#include "base/mem32_w.h"
#include "base/node.h"
#include "base/record.h"
#include "expr/embed.h"
#include "expr/ev_scan.h"
#include "expr/ev_sfunc.h"
#include "expr/evrun.h"
#include "expr/listref.h"
#include "expr/symdict.h"
#include "expr/sysvar.h"
#include "expr/var.h"
#include "tests/fuzz/support/sample_piece.h"
#include "tests/fuzz/support/scratch.h"
#include "text/services.h"

namespace {

constexpr uint16_t kSlot = kSlotNetworkStore;
constexpr uint16_t kCalc = 12;  // the sample piece's calculation icon
constexpr uint16_t kFirstId = 1001;

// An edit record as the text subsystem keeps one, reduced to its text and its run table: a
// replacement shifts the runs after it, as the text subsystem's does.
struct FakeEdit {
  std::string text;
  std::vector<TextRun> runs;
  EditRecord* record() { return reinterpret_cast<EditRecord*>(this); }
  static FakeEdit* Of(EditRecord* e) { return reinterpret_cast<FakeEdit*>(e); }
};

FakeEdit* g_edit = nullptr;
uint32_t g_replacements = 0;

int32_t GetRun(EditRecord* edit, int32_t index, TextRun* out) {
  auto& runs = FakeEdit::Of(edit)->runs;
  if (index < 1 || static_cast<size_t>(index) > runs.size()) return 0;
  *out = runs[static_cast<size_t>(index - 1)];
  return 1;
}

// Only ranges that a run gave (as it stands now) come here.
void Replace(EditRecord* edit, const char* chars, int32_t start, int32_t end) {
  FakeEdit* e = FakeEdit::Of(edit);
  if (e != g_edit) std::abort();
  bool from_run = false;
  for (const TextRun& r : e->runs) from_run |= r.start == start && r.end == end;
  if (!from_run) std::abort();
  ++g_replacements;
  const int32_t size = static_cast<int32_t>(e->text.size());
  const int32_t a = std::clamp(start, 0, size), b = std::clamp(end, a, size);
  std::string with = chars;
  if (with.size() > 200) with.resize(200);
  e->text.replace(static_cast<size_t>(a), static_cast<size_t>(b - a), with);
  const int32_t shift = static_cast<int32_t>(with.size()) - (b - a);
  for (TextRun& r : e->runs) {
    if (r.start == start && r.end == end) {
      r.end = static_cast<int16_t>(std::clamp(a + static_cast<int32_t>(with.size()), -32768, 32767));
    } else if (r.start >= b) {
      r.start = static_cast<int16_t>(std::clamp(r.start + shift, -32768, 32767));
      r.end = static_cast<int16_t>(std::clamp(r.end + shift, -32768, 32767));
    }
  }
}

uint32_t StyleAt(EditRecord*, int32_t) { return 0; }

bool OpenSample() {
  const auto& piece = fuzzsupport::SamplePiece();  // also brings the node store up
  if (piece.empty() || OpenRecordFile(nullptr, kSlot, 19, nullptr, "    ", 1)) return false;
  for (const fuzzsupport::Record& r : piece) fuzzsupport::PutRecord(kSlot, r.number, r.type, r.bytes.data(), r.bytes.size());
  if (OpenWorld(kSlot) != 0) return false;
  // Compiled expressions under the ids kFirstId and on.
  const char* const kSources[] = {"1 + 2", "\"ab\" ^ 3", "[1, 2, 3]", "4.5 * 2", "z"};
  uint16_t id = kFirstId;
  for (const char* source : kSources) {
    std::string text = source;
    MemHandle code = 0;
    int32_t offset = 0, start = 0, length = 0;
    if (CompileExpression(MakeNodeId(kSlot, kCalc), text.data(), &code, &offset, 0, '.', ',', &start, &length) == 0) {
      NodeSetPropData(MakeNodeId(kSlot, kCalc), id, MemLock(code), static_cast<uint32_t>(MemSize(code)));
      MemUnlock(code);
      MemFree(code);
    }
    ++id;
  }
  uint32_t length = 0;
  if (!NodeLock(MakeNodeId(kSlot, kCalc), kFirstId, &length)) return false;  // the first one compiled
  NodeUnlock(MakeNodeId(kSlot, kCalc), kFirstId, 0);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    fuzzsupport::ExpressionLanguageUp();
    Text().EditGetRun = GetRun;
    Text().EditReplaceRange = Replace;
    Text().EditStyleValueAtLine = StyleAt;
    return OpenSample();
  }();
  if (!ready) std::abort();
  // u8 mode, u8 text length, the text, then runs of 10 bytes {i16 start, i16 end, u32 value, u16 kind};
  // a kind byte of 0xFF in the value's third byte points it at a compiled id.
  if (size < 2 || size > 4096) return 0;
  const uint8_t mode = data[0];
  size_t n = std::min<size_t>(data[1], size - 2);
  FakeEdit edit;
  edit.text.assign(reinterpret_cast<const char*>(data + 2), n);
  for (size_t at = 2 + n; at + kTextRunSize <= size; at += kTextRunSize) {
    TextRun r;
    r.start = LoadI16LE(data + at);
    r.end = LoadI16LE(data + at + 2);
    r.value = LoadU32LE(data + at + 4);
    r.kind = static_cast<uint16_t>(LoadU16LE(data + at + 8) % 8);
    if (((r.value >> 16) & 0xFF) == 0xFF) r.value = kFirstId + (r.value & 7);
    edit.runs.push_back(r);
  }
  g_edit = &edit;
  g_replacements = 0;
  const uint32_t icon = MakeNodeId(kSlot, (mode & 8) ? kCalc : (mode >> 4));
  RefreshEmbeddedValues(edit.record(), icon, mode & 3);
  uint16_t low = 0;
  int16_t high = 0;
  GetEmbeddedIdRange(edit.record(), &low, &high);
  const int count = CountEmbeddedValues(edit.record());
  if (count > static_cast<int>(edit.runs.size())) std::abort();
  if (!edit.runs.empty()) {
    TextRun found;
    const uint32_t id = edit.runs.back().value;
    if (int index = FindEmbeddedRun(edit.record(), id, &found)) {
      if (edit.runs[static_cast<size_t>(index - 1)].value != id) std::abort();
    }
    Value v;
    if (mode & 4) SetValueText(&v, "shown");
    else SetValueInteger(static_cast<int32_t>(id), &v);
    SetEmbeddedValue(edit.record(), id, &v);
    FreeValue(&v);
    EvaluateEmbeddedRun(edit.record(), icon, static_cast<uint16_t>(id), edit.runs.back().start, edit.runs.back().end);
  }
  if (g_replacements > 2 * edit.runs.size() + 2) std::abort();
  if (ValueStackDepth() != 0) std::abort();
  FreeAllVariables();
  g_edit = nullptr;
  return 0;
}
