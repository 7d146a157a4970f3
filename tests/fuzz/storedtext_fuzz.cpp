// Stored texts from arbitrary bytes: unpacking into a new record and at the selection of a record that
// already holds text stays inside the bytes, keeps every record invariant, and either gives a record that
// packs again or refuses and leaves the record inserted into as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/mem32_w.h"
#include "text/edit.h"
#include "text/editruns.h"
#include "text/storedtext.h"

namespace {

void CheckRecord(EditHandle h) {
  EditTablesLock e(h);
  if (e->length < 0 || e->length > kEditMaxChars) std::abort();
  if (e->selStart < 0 || e->selStart > e->selEnd || e->selEnd > e->length) std::abort();
  if (e->styleCount < 1 || e->styles[0].first != 0) std::abort();
  for (int i = 1; i < e->styleCount; ++i)
    if (e->styles[i].first < e->styles[i - 1].first || e->styles[i].first > e->length) std::abort();
  for (int i = 0; i < e->runCount; ++i)
    if (e->runs[i].start < 0 || e->runs[i].start > e->runs[i].end || e->runs[i].end > e->length) std::abort();
  if (e->lineCount < 1 || e->lines[e->lineCount].first != e->length) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MemInitLimits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;
  const std::vector<uint8_t> bytes(data, data + size);
  const int32_t length = static_cast<int32_t>(size);

  EditHandle made = 0;
  if (UnpackStoredText(bytes.data(), length, &made, 24)) {
    CheckRecord(made);
    int32_t packed = 0;
    const MemHandle again = EditPack(made, 0, 32767, 1, &packed, 1);
    if (again) {
      EditHandle copy = 0;
      const auto* p = static_cast<const uint8_t*>(MemLock(again));
      if (!UnpackStoredText(p, packed, &copy, 24)) std::abort();  // what was packed reads back
      MemUnlock(again);
      if (EditTextLength(copy) != EditTextLength(made)) std::abort();
      EditFree(copy);
      MemFree(again);
    }
    EditFree(made);
  } else if (made) {
    std::abort();
  }

  const plat::RECT r{0, 0, 100, 32000};
  const EditHandle target = EditCreate(r, r, 24, 0);
  {
    EditTablesLock e(target);
    EditReserve(e.get(), EditTable::kText, 6);
    std::memcpy(e->text, "abcdef", 6);
    e->length = 6;
    e->selStart = e->selEnd = 3;
    AppendRunLocked(e.get(), TextRun{1, 5, 2, 1});
  }
  RecalcLines(EditRecordOf(target), nullptr, 0);
  EditHandle into = target;
  if (!UnpackStoredText(bytes.data(), length, &into, 24) && EditTextLength(target) != 6) std::abort();
  CheckRecord(target);
  EditFree(target);

  std::vector<uint8_t> copy = bytes;
  int32_t count = 0;
  if (const char* chars = StoredTextChars(copy.data(), length, &count))
    if (chars < reinterpret_cast<const char*>(copy.data()) || chars + count > reinterpret_cast<const char*>(copy.data() + copy.size()))
      std::abort();
  return 0;
}
