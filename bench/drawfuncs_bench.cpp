// The drawing functions and GetIconContents over the display. "ratio" is the first side's time over the
// second's, processor time of this thread.
//   BM_BoxesIntoOnePictureAgainstFreshIcons: a Calc's 1,000 Box calls into one icon's function picture,
//     each putting its box on the screen, beside ten Calcs of 100 into icons whose pictures are empty
//     (goal: at most 2): a picture that grows must not make each added box dearer.
//   BM_IconContentsAgainstPlainWalk: GetIconContents of a Display whose picture holds 2,000 records beside
//     the picture walk over the same picture with no handlers (goal: at most 10).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/node.h"
#include "bench/engine_up.h"
#include "bench/paired.h"
#include "display/displist.h"
#include "display/funcpict.h"
#include "display/iconobj.h"
#include "display/screen_w.h"
#include "engine/services.h"
#include "expr/cplinks.h"
#include "expr/sfcontent.h"
#include "expr/var.h"
#include "tests/support/piece_builder.h"
#include "tests/support/pig_builder.h"

namespace {

constexpr uint16_t kFile = 1;
constexpr int kFresh = 10;
constexpr int kRecords = 2000;
constexpr uint16_t kPictureRecordType = 52;

struct Piece {
  uint32_t one = 0;                // the Calc drawing 1,000 boxes
  std::vector<uint32_t> fresh;     // the ten drawing 100 each
  MemHandle thousand = 0, hundred = 0;
  uint32_t shown = 0;              // the Display with the 2,000-record picture
  MemHandle picture = 0;           // the same picture for the plain walk
  bool ok = false;
  const char* why = "the piece could not be written";
};

// n filled boxes down the window's diagonal, each with its own corner.
std::string Boxes(int n) {
  const std::string x = "600 * i / " + std::to_string(n), y = "440 * i / " + std::to_string(n);
  return "SetFill(1, RGB(200, 40, 40))\r\nrepeat with i := 1 to " + std::to_string(n) + "\r\nBox(1, " + x + ", " + y +
         ", " + x + " + 30, " + y + " + 30)\r\nend repeat";
}

// Rectangles and ovals in turn, with a fill colour now and then, 2,000 records in all.
q7test::PigBuilder ManyRecords() {
  q7test::PigBuilder pig({0, 0, 640, 480});
  int records = 0;
  for (int k = 0; records < kRecords; ++k) {
    const int x = (k * 7) % 600, y = (k * 13) % 440;
    if (k % 10 == 0) {
      pig.FillFore(static_cast<uint32_t>(k) * 0x010203u & 0xFFFFFF);
      ++records;
      continue;
    }
    if (k % 2) pig.Rect({x, y, x + 30, y + 20});
    else pig.Oval({x, y, x + 30, y + 20});
    ++records;
  }
  return pig;
}

Piece& BuiltPiece() {
  static Piece piece = [] {
    Piece p;
    bench::InterpreterUp();
    InstallNodeStoreCompilerLinks();
    q7test::PieceBuilder b;
    std::vector<uint8_t> zero(16, 0);
    zero[1] = 1;
    b.Variable("i", zero);
    const uint16_t root = b.Root(kNodeMap);
    const uint16_t one = b.Calc(root, "one");
    std::vector<uint16_t> fresh;
    for (int k = 0; k < kFresh; ++k) fresh.push_back(b.Calc(root, ("fresh" + std::to_string(k)).c_str()));
    const uint16_t shown = b.Display(root, "shown");
    b.SetSubtype(shown, 3);
    const q7test::PigBytes bytes = ManyRecords().Bytes();
    b.SetSpecificU16(shown, 4, b.AddRecord(kPictureRecordType, q7test::Bytes(bytes.begin(), bytes.end())));
    p.picture = ManyRecords().Block();
    plat::CreateDirectoryA("C:\\bench", nullptr);
    if (b.Write("C:\\bench\\drawfuncs.a7p", kFile) || q7test::OpenBuiltWorld("C:\\bench\\drawfuncs.a7p", kFile)) return p;
    Engine().CurrentPieceFile = kFile;
    p.why = "the engine did not start";
    if (!bench::EngineUp()) return p;
    InstallDisplayServices();
    SetPresentationWindow(Display().PresentationWindowHandle);
    UpdateWindowRect(Display().PresentationWindowHandle);
    p.one = MakeNodeId(kFile, one);
    for (uint16_t f : fresh) p.fresh.push_back(MakeNodeId(kFile, f));
    p.shown = MakeNodeId(kFile, shown);
    p.thousand = bench::CompileCalc(p.one, Boxes(1000), true);
    p.hundred = bench::CompileCalc(p.fresh[0], Boxes(100), true);
    p.why = "the boxes' Calcs did not compile or run";
    if (!p.thousand || !p.hundred || bench::RunCalc(p.one, p.hundred) != 0) return p;
    p.why = "the boxes did not go into the Calc's picture";
    if (!IconObjectExists(p.one, kFunctionPictureSub)) return p;
    EraseIconObject(p.one, kFunctionPictureSub);
    Value contents;
    GetIconContents(p.shown, &contents);
    p.why = "GetIconContents gave no list";
    p.ok = ValueType(&contents) == kValueList;
    FreeValue(&contents);
    return p;
  }();
  return piece;
}

void BM_BoxesIntoOnePictureAgainstFreshIcons(benchmark::State& state) {
  Piece& p = BuiltPiece();
  if (!p.ok) {
    state.SkipWithError(p.why);
    return;
  }
  bench::RunPaired(
      state, "one_picture",
      [&] {
        EraseIconObject(p.one, kFunctionPictureSub);
        bench::RunCalc(p.one, p.thousand);
      },
      "fresh_icons",
      [&] {
        for (uint32_t icon : p.fresh) EraseIconObject(icon, kFunctionPictureSub);
        for (uint32_t icon : p.fresh) bench::RunCalc(icon, p.hundred);
      });
}
BENCHMARK(BM_BoxesIntoOnePictureAgainstFreshIcons)->Unit(benchmark::kMillisecond);

void BM_IconContentsAgainstPlainWalk(benchmark::State& state) {
  Piece& p = BuiltPiece();
  if (!p.ok) {
    state.SkipWithError(p.why);
    return;
  }
  bench::RunPaired(
      state, "contents",
      [&] {
        Value contents;
        GetIconContents(p.shown, &contents);
        benchmark::DoNotOptimize(contents);
        FreeValue(&contents);
      },
      "walk",
      [&] {
        PictureWalk walk;
        if (Display().PictureWalkOpen(&walk, p.picture, kFile) == 0) benchmark::DoNotOptimize(Display().PictureWalkRun(&walk));
        Display().PictureWalkClose(&walk);
      });
}
BENCHMARK(BM_IconContentsAgainstPlainWalk)->Unit(benchmark::kMillisecond);

}  // namespace
