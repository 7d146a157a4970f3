// A group record of arbitrary bytes in a writable record file, read and changed through the record
// cache: every accessor stays inside the record's loaded bytes (AddressSanitizer watches exactly sized
// blocks), a tag put reads back as put, the walk and the look-ups agree on what the block holds, and
// nothing of the record stays held once an accessor has returned.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "base/byteio.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/mem32_w.h"
#include "base/record.h"
#include "expr/fgroup.h"
#include "platform/vinstall.h"
#include "tests/fuzz/support/sample_piece.h"

namespace {

constexpr uint16_t kSlot = 4;
constexpr uint16_t kType = 0xFFFE;

RecordId Rec(uint16_t number) { return MakeRecordId(kSlot, number); }

struct Walk {
  std::map<uint16_t, uint32_t> first;  // each tag's length where it is first met
  uint16_t stop_at;
  uint8_t flip;
};

int Visit(uint16_t tag, uint8_t* data, uint32_t length, void* context, uint32_t* changed) {
  Walk* w = static_cast<Walk*>(context);
  w->first.emplace(tag, length);
  if (length && w->flip) {
    data[length - 1] ^= w->flip;
    *changed = 1;
  }
  return tag == w->stop_at ? 0 : 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static FileSpec* spec = [] {
    static plat::test::TempInstallation install;
    MemInitLimits();
    FileSpecPoolCreate();
    FileLayerInit();
    RecordTablesInit();
    fuzzsupport::TrustTheDisk();
    FileSpec* s = nullptr;
    FileSpecFromPath("C:\\GROUP.DAT", &s);
    return s;
  }();
  if (!spec || size < 4 || size > 1 << 16) return 0;
  const uint8_t ops = bytes[0];
  const uint16_t tag = LoadU16LE(bytes + 1);
  const uint8_t stop = bytes[3];
  bytes += 4;
  size -= 4;
  if (OpenRecordFile(spec, kSlot, kRecOpenWritable | kRecOpenCreate, nullptr, "PCRS", 0)) return 0;
  MemHandle raw = MemNewCopy(bytes, static_cast<int32_t>(size));
  if (WriteRecord(Rec(2), kType, raw, static_cast<uint32_t>(size))) MemFree(raw);
  else ReleaseRecord(Rec(2), 0);

  char buffer[64];
  const int32_t wanted = 1 + (ops & 63);
  fg_get_block(Rec(2), tag, buffer, wanted);
  fg_get_str(Rec(2), tag, buffer, wanted);
  const int32_t length = RecPropLength(Rec(2), tag);
  if (MemHandle copy = fg_get_hand_g(Rec(2), tag)) {
    if (MemSize(copy) != length) std::abort();
    MemFree(copy);
  }
  int32_t locked = 0;
  if (void* p = RecPropLock(Rec(2), tag, &locked)) {
    if (locked != length) std::abort();
    if (locked) static_cast<uint8_t*>(p)[locked - 1] ^= 1;
    RecPropUnlock(Rec(2), tag, ops & 64, p);
  }
  if (LoadedRecordHandle(Rec(2))) std::abort();
  Walk w{{}, stop, static_cast<uint8_t>(ops & 128 ? 0x55 : 0)};
  RecPropEnumerate(Rec(2), Visit, &w);
  for (auto& [t, n] : w.first)
    if (w.stop_at == 0 && RecPropLength(Rec(2), t) != static_cast<int32_t>(n)) std::abort();

  // A tag put reads back, in the damaged record (when the put is taken) and in a new one.
  const std::string data(reinterpret_cast<const char*>(bytes), size < 40 ? size : 40);
  for (uint16_t number : {uint16_t{2}, uint16_t{3}}) {
    const uint16_t t = tag ? tag : 1;
    if (RecPropPut(Rec(number), kType, t, data.data(), static_cast<int32_t>(data.size())) == 0) {
      const int32_t n = fg_get_block(Rec(number), t, buffer, sizeof buffer);
      if (std::string(buffer, static_cast<size_t>(n)) != data) std::abort();
    } else if (number == 3) {
      std::abort();  // a new record takes any tag
    }
    RecPropDelete(Rec(number), t);
    if (LoadedRecordHandle(Rec(number))) std::abort();
  }
  RecPropAccessorError();
  CloseRecordFile(kSlot);
  if (RecordCacheBytes() != 0) std::abort();
  return 0;
}
