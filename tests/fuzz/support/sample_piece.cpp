/*
 * Makes one small piece on a temporary disk, reads it back as plain records, and lays those
 * records into a memory record file for a running world. The disk work happens once: the result of
 * Build is kept in a static that later calls share. OpenSamplePieceRunning then fills the slot it
 * is given from that copy and starts the world on it.
 */
#include "tests/fuzz/support/sample_piece.h"

#include <cstdlib>

#include "base/byteio.h"
#include "base/chunk.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/mem32_w.h"
#include "base/node.h"
#include "base/record.h"
#include "base/rmdir.h"
#include "engine/executive.h"
#include "engine/services.h"
#include "platform/vinstall.h"
#include "tests/fuzz/support/scratch.h"
#include "tests/support/piece_builder.h"

namespace fuzzsupport {

namespace {

std::vector<Record> Build() {
  using q7test::Bytes;
  q7test::PieceBuilder b;
  uint16_t root = b.Root(kNodeMap, "Root");
  uint16_t intro = b.Display(root, "Intro");
  uint16_t q = b.Interaction(root, "Question");
  b.Response(q, "Yes");
  b.Response(q, "No");
  uint16_t movie = b.Add(root, kNodeMovie, "Movie");
  uint16_t r1 = b.AddRecord(65535, Bytes(100, 1));
  uint16_t r2 = b.AddRecord(65535, Bytes(30, 2));
  // Bytes 0 and 1 hold 3; the two record numbers, widened to 32 bits, stand at 8 and 12, and the
  // rest stays zero.
  Bytes list(16, 0);
  StoreU16LE(list.data(), 3);
  StoreU32LE(list.data() + 8, r1);
  StoreU32LE(list.data() + 12, r2);
  b.SetProp(movie, kChunkListProperty, list);
  b.Calc(root, "Set x", Bytes{1, 0, 0, 0});
  uint16_t lib = b.StoredLibrary("C:\\LIB.A7L");
  b.StoredLibrary("", true);
  uint16_t linked = b.Display(root, "Linked");
  b.LinkTo(linked, lib, 7, 1, "Shared intro");
  b.LinkTo(intro, 2, 8, 1, "");
  b.SetLinkName(linked, "Shared intro");
  b.WithTitleHash();
  plat::test::TempInstallation install;
  std::vector<Record> out;
  if (b.Write("C:\\SAMPLE.A7P", 1) != 0) return out;
  FileSpec* spec = nullptr;
  if (FileSpecFromPath("C:\\SAMPLE.A7P", &spec) != 0) return out;
  int e = OpenRecordFile(spec, 1, 0, nullptr, "PCRS", 0);
  // Freed before e is looked at, so a failed open releases it too.
  FileSpecFree(spec);
  if (e) return out;
  const RecordSlot* s = SlotFor(1);
  std::vector<DirEntry> dir = s->dir;
  for (const DirEntry& d : dir) {
    RecordId id = MakeRecordId(1, d.number);
    MemHandle h = GetRecord(id);
    if (!h) continue;
    const uint8_t* p = static_cast<const uint8_t*>(MemLock(h));
    uint32_t n = RecordSize(id, 1);
    // The bytes are copied while the handle is locked, since they must outlive the release below
    // and the closing of slot 1.
    out.push_back({static_cast<uint16_t>(d.number), d.type, std::vector<uint8_t>(p, p + n)});
    MemUnlock(h);
    ReleaseRecord(id, 0);
  }
  CloseRecordFile(1);
  return out;
}

}  // namespace

void TrustTheDisk() {
  FileChannel().TrustMode = [] { return int32_t{0}; };
}

const std::vector<Record>& SamplePiece() {
  // An empty result from a failed build is kept as well, so the build is not tried again.
  static const std::vector<Record> records = [] {
    q7test::NodeStoreUp();
    TrustTheDisk();
    return Build();
  }();
  return records;
}

void OpenSamplePieceRunning(uint16_t slot) {
  // The piece's build starts the node store.
  const auto& piece = SamplePiece();
  // Build has closed slot 1 by now, so the caller may pass 1 here too.
  if (piece.empty() || OpenRecordFile(nullptr, slot, 19, nullptr, "    ", 1)) std::abort();
  for (const Record& r : piece) PutRecord(slot, r.number, r.type, r.bytes.data(), r.bytes.size());
  if (OpenWorld(slot)) std::abort();
  Engine().CurrentPieceFile = slot;
  ExpressionLanguageUp();
  InstallEngineServices();
}

}  // namespace fuzzsupport
