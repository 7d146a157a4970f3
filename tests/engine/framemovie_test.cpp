// Frame-based movies on a built movie: the frames a composition applies, deltas over the picture below,
// the loop record, a redraw that reads nothing, bad frames and tables, and the masks of transparent movies.
#include "engine/framemovie.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/mem32_w.h"
#include "base/node.h"
#include "display/movieobj.h"
#include "engine/executive.h"
#include "platform/gdi.h"
#include "tests/support/engine_rig.h"
#include "tests/support/movie_builder.h"

namespace {

using q7test::EngineRig;
using q7test::MovieBuilder;

// ---- ComposeRange, on key frames given by a set.

struct RangeCase {
  const char* what;
  std::set<int32_t> keys;
  // The frame wanted, the frame already in the picture (-1 for none) and the movie's last frame
  // number; with a loop its record goes by lastIndex + 1.
  int32_t current, lastComposed, lastIndex;
  bool loop;
  std::vector<int32_t> applied;
};

// Key-frame callback for ComposeRange. The context must point to a std::set<int32_t>, as the cast
// cannot check it.
bool InSet(int32_t n, void* context) { return static_cast<std::set<int32_t>*>(context)->count(n) != 0; }

// Lists the frames of a range in the order they are applied, both ends included. The limit of 64
// makes a range that never reaches its end fail the comparison instead of hanging the test.
std::vector<int32_t> Walk(const FrameRange& r) {
  std::vector<int32_t> out;
  int32_t n = r.from;
  for (int i = 0; i < 64; ++i) {
    out.push_back(n);
    if (n == r.to) break;
    n = NextRangeFrame(r, n);
  }
  return out;
}

// The walk starts at whichever is nearer before the wanted frame: a key frame or the frame after
// the one composed last. With a loop, going back may run forward over the end: from frame 3 to
// frame 1 with last index 5 it applies 4, 5, the loop record 6 and then 1. Frame 0 is left out
// there because the loop record already yields its picture.
TEST(ComposeRange, StartsAtTheNearestKeyFrameOrAfterTheFrameComposedLast) {
  const RangeCase cases[] = {
      {"first draw, no key frame after 0", {0}, 4, -1, 5, false, {0, 1, 2, 3, 4}},
      {"a step forward", {0}, 5, 4, 5, false, {5}},
      {"from the nearest key frame", {0, 3}, 5, -1, 5, false, {3, 4, 5}},
      {"the frame after the composed one is nearer", {0, 3}, 5, 4, 5, false, {5}},
      {"a key frame itself", {0, 3}, 3, 1, 5, false, {3}},
      {"backward without the loop starts again", {0}, 1, 3, 5, false, {0, 1}},
      {"to frame 0 without the loop", {0}, 0, 5, 5, false, {0}},
      {"the loop record alone from the last frame to 0", {0}, 0, 5, 5, true, {6}},
      {"the loop record, then frames 1 to k, never frame 0", {0}, 2, 5, 5, true, {6, 1, 2}},
      {"backward over the loop", {0}, 1, 3, 5, true, {4, 5, 6, 1}},
      {"from frame 0 composed", {0}, 2, 0, 5, true, {1, 2}},
      {"nothing composed yet with the loop", {0}, 2, -1, 5, true, {0, 1, 2}},
  };
  for (const RangeCase& c : cases) {
    // Copied because the cases are const and the callback's context is a plain void pointer.
    std::set<int32_t> keys = c.keys;
    const FrameRange r = ComposeRange(c.current, c.lastComposed, c.lastIndex, c.loop, InSet, &keys);
    EXPECT_EQ(Walk(r), c.applied) << c.what;
  }
}

// ---- A built movie on the rig: 8 x 4 pixels, white, then dots.

constexpr uint8_t kWhite = 0, kBlack = 1, kRed = 2, kGreen = 3;
constexpr uint16_t kW = 8, kH = 4;

// Takes the picture by value, so the caller's copy stays as it was and calls can be nested to set
// several dots. Rows run from the top: (2, 2) is element 2 * 8 + 2 = 18. The point must lie inside
// the 8 x 4 picture.
std::vector<uint8_t> With(std::vector<uint8_t> p, int x, int y, uint8_t index) {
  p[static_cast<size_t>(y) * kW + x] = index;
  return p;
}

// Owns what one open movie needs. The movie enters the piece only in Open, so a test that wants
// other frames must change or replace the builder before that call.
struct MoviePiece {
  EngineRig rig;
  MovieBuilder movie{kW, kH};
  // Starts as zeros, so the destructor can tell from a zero data handle that Open never stored a
  // description.
  std::vector<uint8_t> record = std::vector<uint8_t>(kMovieRecordSize, 0);
  plat::HDC screen = 0;
  plat::HDC memory = 0;
  // Set only when FrameMovieOpen returned 1; the destructor closes the movie on no other
  // condition.
  bool opened = false;

  MoviePiece() {
    // The order must match kWhite, kBlack, kRed and kGreen, which are positions in this table.
    movie.AddColourTable({0xFFFFFF, 0x000000, 0xFF0000, 0x00FF00});
    const auto white = MovieBuilder::Solid(kW, kH, kWhite);
    movie.AddFrame(white, true);                   // 0
    movie.AddFrame(With(white, 1, 1, kRed));       // 1
    movie.AddFrame(With(With(white, 1, 1, kRed), 2, 2, kGreen));  // 2: frame 1's dot stays
    movie.AddFrame(With(white, 2, 2, kGreen));     // 3: the first dot goes
  }
  // The movie is closed first, while its record, description and device contexts still exist. The
  // rig goes last, since members are destroyed after this body. Each handle is tested because Open
  // may have stopped half way.
  ~MoviePiece() {
    if (opened) FrameMovieClose(record.data());
    if (const MemHandle d = LoadU32LE(record.data() + kMovieData)) MemFree(d);
    if (memory) plat::DeleteDC(memory);
    if (screen) plat::ReleaseDC(0, screen);
  }
  // Builds the piece with the movie in a Movie icon of the draw mode, opens it and the movie.
  bool Open(uint32_t drawMode = 3, bool blackBackground = false) {
    const uint16_t root = rig.Builder().Root(kNodeMap);
    const uint16_t icon = rig.Builder().Movie(root, "M", 1);
    rig.Builder().SetAttribute(icon, kAttrMovieDrawMode, drawMode);
    if (blackBackground) rig.Builder().SetAttribute(icon, kAttrMovieBlackBackground, 1);
    // The movie must be in the piece before the rig opens it; frames added to the builder later
    // would not be seen.
    movie.Put(rig.Builder(), icon);
    if (rig.Open() != 0) return false;
    const q7test::Bytes d = movie.Description();
    // The record owns this copy through its handle, and the destructor frees it.
    StoreU32LE(record.data() + kMovieData, MemNewCopy(d.data(), static_cast<int32_t>(d.size())));
    screen = plat::GetDC(0);
    memory = plat::CreateCompatibleDC(screen);
    opened = FrameMovieOpen(rig.Icon("M"), d.data(), d.size(), record.data(), screen, 0) == 1;
    return opened;
  }
  // Asks for a frame by writing its number into the record, then composes it: 1 when the picture
  // is ready, 0 when not. The result depends on earlier calls, because composing continues from
  // the frame composed last where it can.
  int32_t Compose(int32_t frame) {
    StoreI32LE(record.data() + kMovieFrame, frame);
    return ComposeMovieFrame(record.data(), memory);
  }
  // The composed frame as palette indices of the movie's table (9 for a colour not in it).
  std::vector<uint8_t> Frame() {
    // The bitmap is read through a context of its own and deselected again before that context is
    // deleted, so the movie can go on using it. Pixels come out row by row from the top, in the
    // layout With uses, so the two compare directly.
    const plat::HDC dc = plat::CreateCompatibleDC(screen);
    const plat::HGDIOBJ old = plat::SelectObject(dc, LoadU32LE(record.data() + kFmFrameBitmap));
    std::vector<uint8_t> out;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) out.push_back(Index(plat::GetPixel(dc, x, y)));
    plat::SelectObject(dc, old);
    plat::DeleteDC(dc);
    return out;
  }
  // Reverses the colour table by exact match. The 9 is no index of that table, so a wrong colour
  // makes the comparison fail instead of passing for a near one.
  static uint8_t Index(plat::COLORREF c) {
    if (c == plat::RGB(255, 255, 255)) return kWhite;
    if (c == plat::RGB(0, 0, 0)) return kBlack;
    if (c == plat::RGB(255, 0, 0)) return kRed;
    if (c == plat::RGB(0, 255, 0)) return kGreen;
    return 9;
  }
};

TEST(FrameMovie, DeltaFramesKeepThePixelsTheySkip) {
  MoviePiece piece;
  ASSERT_TRUE(piece.Open());
  const auto white = MovieBuilder::Solid(kW, kH, kWhite);
  ASSERT_EQ(piece.Compose(2), 1) << "frames 0 to 2 on the first draw";
  EXPECT_EQ(piece.Frame(), With(With(white, 1, 1, kRed), 2, 2, kGreen));
  EXPECT_EQ(LoadI32LE(piece.record.data() + kFmLastComposed), 2);
  ASSERT_EQ(piece.Compose(3), 1);
  EXPECT_EQ(piece.Frame(), With(white, 2, 2, kGreen));
  // Frame 3 is in the picture and there is no loop, so frames 0 and 1 are applied. Frame 0 paints
  // everything white and so removes the green dot at (2, 2), which frame 1 alone would leave.
  ASSERT_EQ(piece.Compose(1), 1) << "back to frame 1 from the key frame";
  EXPECT_EQ(piece.Frame(), With(white, 1, 1, kRed));
}

// The bounds cover the frames still to be applied, so they depend on what was composed before.
// Only the frame number is stored ahead of each call; composing first would change the answer.
TEST(FrameMovie, TheBoundsAreTheChangedAreasOfTheFramesApplied) {
  MoviePiece piece;
  ASSERT_TRUE(piece.Open());
  StoreI32LE(piece.record.data() + kMovieFrame, 2);
  plat::RECT r = FrameMovieBounds(piece.record.data());
  EXPECT_EQ(r.left, 0);  // frame 0 changes it all
  EXPECT_EQ(r.right, kW);
  ASSERT_EQ(piece.Compose(2), 1);
  StoreI32LE(piece.record.data() + kMovieFrame, 3);
  r = FrameMovieBounds(piece.record.data());
  // Frames 2 and 3 differ only at (1, 1), which gives the rectangle 1, 1, 2, 2 with right and
  // bottom exclusive.
  EXPECT_EQ(r.left, 1) << "frame 3 alone: the dot it takes away";
  EXPECT_EQ(r.top, 1);
  EXPECT_EQ(r.right, 2);
  EXPECT_EQ(r.bottom, 2);
}

TEST(FrameMovie, TheLoopRecordTurnsTheLastFrameIntoFrameZero) {
  MoviePiece piece;
  // Replaces the default movie by one of two frames, so frame 1 is the last and the step from it
  // to frame 0 goes over the loop record. The black dot must return and the red one must go.
  piece.movie = MovieBuilder(kW, kH);
  piece.movie.AddColourTable({0xFFFFFF, 0x000000, 0xFF0000, 0x00FF00});
  const auto white = MovieBuilder::Solid(kW, kH, kWhite);
  piece.movie.AddFrame(With(white, 0, 0, kBlack), true);
  piece.movie.AddFrame(With(white, 3, 3, kRed));
  piece.movie.SetLoop(true);
  ASSERT_TRUE(piece.Open());
  ASSERT_EQ(piece.Compose(1), 1);
  ASSERT_EQ(piece.Compose(0), 1);
  EXPECT_EQ(piece.Frame(), With(white, 0, 0, kBlack));
}

TEST(FrameMovie, DrawingTheComposedFrameAgainReadsNothing) {
  MoviePiece piece;
  ASSERT_TRUE(piece.Open());
  ASSERT_EQ(piece.Compose(2), 1);
  uint8_t* r = piece.record.data();
  // The handle is put aside and stored back at the end, because the destructor closes the movie
  // through this same record. The checks between are EXPECT, not ASSERT, so a failure cannot leave
  // the test before the handle is back.
  const uint32_t list = LoadU32LE(r + kFmChunkList);
  StoreU32LE(r + kFmChunkList, 0);  // any read now fails
  EXPECT_EQ(piece.Compose(2), 1);
  EXPECT_EQ(piece.Compose(3), 0) << "another frame must read";
  StoreU32LE(r + kFmChunkList, list);
}

TEST(FrameMovie, AFrameWhoseBitsCannotBeHadEndsTheCompositionAndIsReportedOnce) {
  MoviePiece piece;
  piece.movie.BreakFrame(2);
  ASSERT_TRUE(piece.Open());
  // An alert shown once per session may already have been used up by an earlier test; clearing
  // makes the count below start afresh.
  ClearOncePerSessionAlerts();
  EXPECT_EQ(piece.Compose(1), 1);
  EXPECT_EQ(piece.Compose(3), 0) << "frame 2 lies on the way";
  // The record still names the last frame that was really applied, so a later composition
  // continues from a true state.
  EXPECT_EQ(LoadI32LE(piece.record.data() + kFmLastComposed), 1);
  const plat::RECT bounds{0, 0, kW, kH};
  // The record still asks for frame 3 from the failed Compose, so both draws meet the broken frame
  // 2, yet only one alert may come.
  FrameMovieDraw(piece.rig.Icon("M"), piece.record.data(), piece.memory, bounds, bounds);
  FrameMovieDraw(piece.rig.Icon("M"), piece.record.data(), piece.memory, bounds, bounds);
  EXPECT_EQ(piece.rig.alerts.size(), 1u);
  EXPECT_EQ(piece.Compose(9), 0) << "a frame beyond the table";
  EXPECT_EQ(piece.Compose(-2), 0);
}

TEST(FrameMovie, AMovieWhoseTablesLieOutsideItsChunkDoesNotOpen) {
  MoviePiece piece;
  piece.movie.BreakFrameTable();
  EXPECT_FALSE(piece.Open());
}

TEST(FrameMovieRecords, RecordsAreCheckedAgainstChunkOne) {
  MovieBuilder movie(kW, kH);
  // With a single colour table, 0 is the only valid table number, which the check of frame 1's
  // record below relies on.
  movie.AddColourTable({0xFFFFFF});
  movie.AddFrame(MovieBuilder::Solid(kW, kH, 0), true);
  movie.AddFrame(With(MovieBuilder::Solid(kW, kH, 0), 1, 1, 1));
  const std::vector<q7test::Bytes> chunks = movie.Chunks();
  q7test::Bytes first = chunks[0];
  FrameMovieHeader h;
  ASSERT_EQ(ReadFrameMovieHeader(first.data(), first.size(), 2, &h), 1);
  EXPECT_EQ(ReadFrameMovieHeader(first.data(), first.size(), 3, &h), 0) << "a record more than the chunk holds";
  EXPECT_EQ(ReadFrameMovieHeader(first.data(), 60, 2, &h), 0) << "the colour tables cut off";
  FrameRecord r;
  EXPECT_EQ(ReadFrameRecord(first.data(), first.size(), h, 2, 1, &r), 1);
  EXPECT_EQ(r.bitsChunk, 3);
  EXPECT_EQ(ReadFrameRecord(first.data(), first.size(), h, 2, 2, &r), 0) << "frame number at the count";
  // The 32 steps over frame 0's record and the 10 is the place of the table number within frame
  // 1's.
  StoreU16LE(first.data() + h.frameTable + 32 + 10, 1);  // frame 1 names colour table 1 of 1
  EXPECT_EQ(ReadFrameRecord(first.data(), first.size(), h, 2, 1, &r), 0);
  FrameMovieDescription d;
  const q7test::Bytes description = movie.Description();
  EXPECT_EQ(ReadFrameMovieDescription(description.data(), description.size(), &d), 1);
  EXPECT_EQ(d.frameCount, 2u);
  EXPECT_EQ(ReadFrameMovieDescription(description.data(), 20, &d), 0);
}

// ---- Transparent movies over a blue background: the mask keeps the background where the frame shows
// the transparent colour.

struct MaskCase {
  const char* what;
  bool blackBackground;
  uint8_t backgroundIndex;  // the frame's transparent colour
};

TEST(FrameMovie, TransparentMoviesShowTheBackgroundThroughTheirTransparentColour) {
  const MaskCase cases[] = {{"white is transparent", false, kWhite}, {"black is transparent", true, kBlack}};
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.what);
    MoviePiece piece;
    piece.movie = MovieBuilder(kW, kH);
    piece.movie.AddColourTable({0xFFFFFF, 0x000000, 0xFF0000, 0x00FF00});
    piece.movie.AddFrame(With(MovieBuilder::Solid(kW, kH, c.backgroundIndex), 4, 1, kRed), true);
    // Draw mode 0 makes the movie transparent; the other tests use the default of 3.
    ASSERT_TRUE(piece.Open(0, c.blackBackground));
    const plat::HDC target = plat::CreateCompatibleDC(piece.screen);
    const plat::HBITMAP canvas = plat::CreateCompatibleBitmap(piece.screen, kW, kH);
    const plat::HGDIOBJ old = plat::SelectObject(target, canvas);
    // Blue is not in the movie's colour table, so a blue pixel can only come from the background.
    const plat::HBRUSH blue = plat::CreateSolidBrush(plat::RGB(0, 0, 255));
    const plat::RECT all{0, 0, kW, kH};
    plat::FillRect(target, &all, blue);
    // Nothing has been composed yet: the draw takes the frame number from the record and composes
    // the frame itself.
    StoreI32LE(piece.record.data() + kMovieFrame, 0);
    FrameMovieDraw(piece.rig.Icon("M"), piece.record.data(), target, all, all);
    EXPECT_EQ(plat::GetPixel(target, 4, 1), plat::RGB(255, 0, 0)) << "the frame's own colour";
    EXPECT_EQ(plat::GetPixel(target, 0, 0), plat::RGB(0, 0, 255)) << "the background shows through";
    EXPECT_EQ(plat::GetPixel(target, 7, 3), plat::RGB(0, 0, 255));
    // The canvas is deselected first, since GDI does not delete a bitmap that is still selected
    // into a context.
    plat::SelectObject(target, old);
    plat::DeleteObject(canvas);
    plat::DeleteObject(blue);
    plat::DeleteDC(target);
  }
}

}  // namespace

namespace {

// Run-length frame bits: runs and absolute stretches cut at the right edge, a delta skip that leaves pixels
// alone, and a stream cut short; the band holds the rows a run or stretch reached.
TEST(FrameBits, RunLengthStreamsPlacePixelsAndTheBand) {
  // Differs from the table colours used here, so any pixel the decoder leaves alone can be told
  // from one it wrote.
  constexpr uint32_t kUntouched = 0xAAAAAA;
  std::vector<uint8_t> table(256 * 4, 0);
  for (uint32_t k = 1; k <= 3; ++k) StoreU32LE(table.data() + k * 4, 0x111111u * k);
  const uint32_t c1 = 0x111111, c2 = 0x222222, c3 = 0x333333, u = kUntouched;
  struct Case {
    const char* name;
    std::vector<uint8_t> bits;
    std::vector<uint32_t> pixels;  // 4 x 3, top row first
    int32_t top, bottom;
  };
  // Streams start at the bottom row. In the first, 2,1 puts two c1 there; 0,3 starts a stretch of
  // 2, 3, 1 plus a padding byte, of which only c2 and c3 fit the width of 4. 0,0 ends the line,
  // 0,2,1,1 moves one right and one up to the top row, and 1,2 puts c2 at x = 1. The band 0 to 3
  // spans the untouched middle row; its bottom is exclusive.
  const Case cases[] = {
      {"run, clipped stretch, end of line, delta, run, end",
       {2, 1, 0, 3, 2, 3, 1, 0, 0, 0, 0, 2, 1, 1, 1, 2, 0, 1},
       {u, c2, u, u, u, u, u, u, c1, c1, c2, c3},
       0,
       3},
      {"a stretch cut short by the end is dropped", {1, 3, 0, 4, 1, 2}, {u, u, u, u, u, u, u, u, c3, u, u, u}, 2, 3},
      {"a run past the top row is not placed", {0, 0, 0, 0, 0, 0, 4, 1}, {u, u, u, u, u, u, u, u, u, u, u, u}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> pixels(12, kUntouched);
    // Starting from -1 shows that the decoder sets both values, even to 0 and 0 when no row was
    // reached.
    int32_t top = -1, bottom = -1;
    DecodeFrameBits(pixels.data(), 4, 3, c.bits.data(), c.bits.size(), true, table.data(), &top, &bottom);
    EXPECT_EQ(pixels, c.pixels);
    EXPECT_EQ(top, c.top);
    EXPECT_EQ(bottom, c.bottom);
  }
}

}  // namespace
