// ProcessDueTriggers over a list of 1,000 triggers of which 10 depend on the variable that changed (their
// expressions are evaluated again), beside a plain walk of the same list that looks at each record and
// does nothing. Triggers are looked at on every idle pass. "ratio" is the due pass's time over the plain
// walk's (goal: at most 3); it is printed last.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "base/byteio.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/node.h"
#include "base/task.h"
#include "bench/paired.h"
#include "display/services.h"
#include "engine/executive.h"
#include "engine/runstate.h"
#include "engine/triggers.h"
#include "expr/ev_scan.h"
#include "expr/ev_sfunc.h"
#include "expr/evrun.h"
#include "expr/listref.h"
#include "expr/symdict.h"
#include "expr/sysvar.h"
#include "expr/var.h"
#include "platform/vinstall.h"
#include "platform/window.h"
#include "shell/services.h"
#include "tests/support/piece_builder.h"

namespace {

constexpr int kTriggers = 1000;
constexpr int kHot = 10;
constexpr uint16_t kFile = 1;
constexpr uint16_t kProp = 1008;

struct Piece {
  uint16_t hot = 0;
  bool ok = false;
};

void Applied(uint32_t, int16_t, Value*, uint32_t) {}

Piece& BuiltPiece() {
  static Piece piece = [] {
    Piece p;
    static plat::test::TempInstallation installation;
    q7test::NodeStoreUp();
    FileChannel().TrustMode = []() -> int32_t { return 0; };
    InitTasks();
    InitSymbolDictionary();
    BuildSysFuncTable();
    BuildSysVarTable();
    InitObjectTables();
    InstallInterpreterLinks();
    q7test::PieceBuilder b;
    std::vector<uint8_t> zero(16, 0);
    zero[1] = 1;
    p.hot = b.Variable("hot", zero);
    b.Variable("cold", zero);
    const uint16_t root = b.Root(kNodeMap);
    std::vector<uint16_t> icons;
    for (int i = 0; i < kTriggers; ++i) {
      char title[16];
      std::snprintf(title, sizeof title, "d%d", i);
      const uint16_t icon = b.Display(root, title);
      // The hot ones are spread through the list.
      q7test::TriggerDependencies deps;
      deps.variables = {i % (kTriggers / kHot) == 0 ? "hot" : "cold"};
      b.Dependencies(icon, kProp, deps);
      icons.push_back(icon);
    }
    plat::CreateDirectoryA("C:\\bench", nullptr);
    if (b.Write("C:\\bench\\triggers.a7p", kFile) || q7test::OpenBuiltWorld("C:\\bench\\triggers.a7p", kFile)) return p;
    Engine().CurrentPieceFile = kFile;
    plat::WNDCLASSA wc{};
    wc.lpfnWndProc = plat::DefWindowProcA;
    wc.lpszClassName = "BenchPresentation";
    plat::RegisterClassA(&wc);
    const plat::HWND w = plat::CreateWindowExA(0, "BenchPresentation", "", plat::WS_POPUP, 0, 0, 640, 480, 0, 0, 0, nullptr);
    Display().PresentationWindowHandle = w;
    Shell().MainWindowHandle = w;
    if (!StartEngine() || CreateRunState(nullptr) != 0) return p;
    for (uint16_t index : icons) {
      const uint32_t icon = MakeNodeId(kFile, index);
      std::string text = "hot + cold";
      MemHandle code = 0;
      int32_t offset = 0, start = 0, length = 0;
      if (CompileExpression(icon, text.data(), &code, &offset, 0, '.', ',', &start, &length)) return p;
      NodeSetPropData(icon, kProp, MemLock(code), static_cast<uint32_t>(MemSize(code)));
      MemUnlock(code);
      MemFree(code);
      if (!AddTrigger(kTriggerResponse, icon, kProp, 0, 0)) return p;
    }
    SetTriggerKindHandler(kTriggerResponse, Applied);
    p.ok = LiveTriggerCount() == static_cast<uint32_t>(kTriggers);
    return p;
  }();
  return piece;
}

// Looks at every record up to the sentinel and does nothing with it.
uint32_t PlainWalk() {
  const auto* p = static_cast<const uint8_t*>(MemLock(TriggerListHandle()));
  const uint32_t used = TriggerListUsedSize();
  uint32_t records = 0;
  for (uint32_t at = 0; at + kTriggerHeadSize <= used;) {
    const uint16_t size = LoadU16LE(p + at);
    if (LoadU32LE(p + at + kTrigKind) == kTriggerEnd || size < kTriggerHeadSize) break;
    benchmark::DoNotOptimize(p + at);
    ++records;
    at += size;
  }
  MemUnlock(TriggerListHandle());
  return records;
}

void BM_DueTriggersAgainstPlainWalk(benchmark::State& state) {
  Piece& p = BuiltPiece();
  if (!p.ok) {
    state.SkipWithError("the piece could not be built");
    return;
  }
  const uint32_t root = MakeNodeId(kFile, 1);
  bench::RunPaired(
      state, "due",
      [&] {
        // A Calc changed the hot variable: its ten triggers are evaluated again.
        for (int i = 0; i < 100; ++i) {
          NoteVariableChanged(root, p.hot);
          ProcessDueTriggers();
        }
      },
      "plain",
      [&] {
        for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(PlainWalk());
      });
}
BENCHMARK(BM_DueTriggersAgainstPlainWalk)->Unit(benchmark::kMillisecond);

}  // namespace
