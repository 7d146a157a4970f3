// One mouse move over a waiting interaction with 100 cursor zones (area responses with a cursor and the
// rollover option) and 300 display objects: UpdateCursorAt with its rollover check, beside
// FindObjectUnderPoint alone at the same point. "ratio" is the move's time over the hit test's (goal: at
// most 2). The point lies over no object and in no zone, the case every move pays in full.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <vector>

#include "base/byteio.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/node.h"
#include "bench/paired.h"
#include "display/cursor_w.h"
#include "display/dobject.h"
#include "display/iconobj.h"
#include "display/objinput.h"
#include "engine/cursorzone.h"
#include "engine/executive.h"
#include "expr/listref.h"
#include "expr/symdict.h"
#include "expr/sysvar.h"
#include "platform/vinstall.h"
#include "platform/fs.h"
#include "tests/support/piece_builder.h"

namespace {

// The same number goes to the write, the open, the engine's current file and each node id built
// below, so the ids name nodes of the piece just opened.
constexpr uint16_t kFile = 1;
constexpr int kZones = 100;
constexpr int kObjects = 300;

// Builds the scene on the first call and keeps the result, failure included: later calls return
// the stored flag and neither retry nor add the zones and objects twice.
bool Ready() {
  static bool ok = [] {
    // Static, so that the installation outlives this lambda and is still there while the timed
    // loops run.
    static plat::test::TempInstallation installation;
    q7test::NodeStoreUp();
    FileChannel().TrustMode = []() -> int32_t { return 0; };
    InitSymbolDictionary();
    BuildSysVarTable();
    InitObjectTables();
    q7test::PieceBuilder b;
    const uint16_t root = b.Root(kNodeMap);
    const uint16_t q = b.Interaction(root, "Q");
    std::vector<uint16_t> responses;
    for (int i = 0; i < kZones; ++i) {
      // A ten by ten grid of 30-pixel squares, 40 apart: zone 37 starts at (290, 130), and the
      // last, zone 99, spans 370 to 400 both ways.
      const int16_t x = static_cast<int16_t>(10 + (i % 10) * 40), y = static_cast<int16_t>(10 + (i / 10) * 40);
      responses.push_back(b.AreaResponse(q, "R", {x, y, static_cast<int16_t>(x + 30), static_cast<int16_t>(y + 30)},
                                         q7test::PieceBuilder::kAreaPointerInside, 0, 6));
    }
    std::vector<uint16_t> pictures;
    for (int i = 0; i < kObjects; ++i) pictures.push_back(b.Display(root, "P"));
    plat::CreateDirectoryA("C:\\bench", nullptr);
    // Nonzero from either call means failure; the piece is opened only once it has been written.
    if (b.Write("C:\\bench\\zones.a7p", kFile) || q7test::OpenBuiltWorld("C:\\bench\\zones.a7p", kFile)) return false;
    Engine().CurrentPieceFile = kFile;
    InstallObjectInputServices();
    InitCursors();
    for (int i = 0; i < kZones; ++i)
      AddCursorZone(MakeNodeId(kFile, responses[static_cast<size_t>(i)]), static_cast<int16_t>(i + 1),
                    kZoneCursor | kZoneRollover);
    for (int i = 0; i < kObjects; ++i) {
      std::vector<uint8_t> r(kObjHeaderSize + kIconTailSize, 0);
      StoreU16LE(r.data(), kObjHeaderSize);
      // Rows of twenty 5-pixel squares, 6 apart: object 299 starts at (614, 84), so all of them
      // lie right of x = 500 and above y = 90.
      const int32_t x = 500 + (i % 20) * 6, y = (i / 20) * 6;
      StoreI32LE(r.data() + kObjBounds, x);
      StoreI32LE(r.data() + kObjBounds + 4, y);
      StoreI32LE(r.data() + kObjBounds + 8, x + 5);
      StoreI32LE(r.data() + kObjBounds + 12, y + 5);
      if (!CreateIconObject(r.data(), DisplayObjectDefaultProc, MakeNodeId(kFile, pictures[static_cast<size_t>(i)]),
                            0, kObjClassObjects, 0))
        return false;
    }
    return true;
  }();
  return ok;
}

void BM_MouseMove(benchmark::State& state) {
  if (!Ready()) {
    state.SkipWithError("the piece could not be built");
    return;
  }
  // Five pixels past the last zone's corner, left of the objects and below them.
  const plat::POINT at{405, 405};
  bench::RunPaired(
      state, "update_cursor_at",
      [&] {
        // Both sides make 100 calls a turn, which leaves the ratio per call unchanged and spreads
        // the cost of reading the clock. The millisecond counters therefore cover 100 calls: 0.5
        // ms means 5 us each.
        for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(UpdateCursorAt(&at, 1, 1));
      },
      "find_object_under_point",
      [&] {
        for (int i = 0; i < 100; ++i) {
          ObjectKey key;
          FindObjectUnderPoint(at.x, at.y, &key);
          benchmark::DoNotOptimize(key);
        }
      });
}
BENCHMARK(BM_MouseMove)->Unit(benchmark::kMillisecond);

}  // namespace
