// Segment streams under writes, closes, discards, time-outs, seeks, reads and cancels in an order the
// input chooses: every completed read holds exactly the piece's bytes at its position, at most one answer
// comes per read, and nothing is written outside the read's buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/mem.h"
#include "plugin/mapfile.h"
#include "plugin/segfile.h"
#include "tests/plugin/mapfile_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int nsegs = 1 + data[0] % 4;
  std::vector<int32_t> lengths;
  std::string text = "VER 0 8\n";
  int32_t total = 0;
  for (int i = 0; i < nsegs; ++i) {
    const int32_t len = 1 + data[1 + i % 3] % 97 + i * 13;
    text += "SEG WIN s" + std::to_string(i) + ".qas " + std::to_string(total) + " " + std::to_string(len) + "\n";
    lengths.push_back(len);
    total += len;
  }
  const std::vector<uint8_t> piece = q7test::PieceBytes(static_cast<size_t>(total));
  q7test::MapRig rig;
  MapFile* map = rig.LoadAndOpen(text);
  if (!map) std::abort();

  std::unique_ptr<std::vector<uint8_t>> buf;
  int32_t read_at = 0, read_len = 0;
  bool reading = false;
  for (size_t at = 4; at + 3 <= size; at += 3) {
    const uint8_t op = data[at] % 9, x = data[at + 1], y = data[at + 2];
    NetFile* f = rig.mgr.Streams().Last();
    SegFile* seg = f && f->IsSegFile() ? static_cast<SegFile*>(f) : nullptr;
    switch (op) {
      case 0:  // a read
        if (reading) break;
        read_at = map->position();
        read_len = x % 200;
        buf = std::make_unique<std::vector<uint8_t>>(static_cast<size_t>(read_len));
        reading = map->Read(buf->data(), read_len) == kPlugPending;
        if (!reading && rig.answers.log.size() != 1) std::abort();
        break;
      case 1:  // the browser opens the waiting segment's stream
        if (seg && !seg->HasStream()) seg->StreamOpen(seg->GetUrl(), "", 0, 0, nullptr);
        break;
      case 2:  // bytes in order
      case 3:  // bytes at an offset of the input's choice
        if (seg && seg->HasStream()) {
          int32_t off = op == 2 ? seg->received() : x % (seg->length() + 2);
          int32_t len = y % 64;
          if (seg->offset() + off + len > total) len = std::max(0, total - seg->offset() - off);
          seg->StreamWrite(off, len, piece.data() + seg->offset() + std::min(off, seg->length()));
        }
        break;
      case 4:
        if (seg && seg->HasStream()) seg->StreamClose(x % 3);
        break;
      case 5: {
        NetFile* held = rig.mgr.SegBuffers().Last();
        if (held) plat::test::DiscardBlock(static_cast<SegFile*>(held)->block());
        break;
      }
      case 6:
        rig.mgr.now += x % 40;
        if (seg) seg->StreamTimer();
        break;
      case 7:
        if (!reading) map->Seek(static_cast<int8_t>(x) * 3, y % 4);
        break;
      case 8:
        if (reading && x % 4 == 0) {
          map->CancelPending();
          reading = false;
        }
        break;
    }
    // Check every answer of a completed read against the piece.
    for (const std::string& a : rig.answers.Take()) {
      int32_t status = 0, n = 0;
      if (std::sscanf(a.c_str(), "Read %d %d", &status, &n) != 2) continue;
      reading = false;
      if (status != 0) continue;
      if (n < 0 || n > read_len || read_at + n > total) std::abort();
      if (n && std::memcmp(buf->data(), piece.data() + read_at, static_cast<size_t>(n)) != 0) std::abort();
    }
    if (reading && map->pending() != kPendRead) std::abort();
  }
  return 0;
}
