// A built piece's Movie icon played by the engine with the real display: the movie object shows its
// frames at the icon's rate while the flowline waits, an attached icon runs at its sync point, and at the
// end of play the flowline goes on with the last frame on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/clk.h"
#include "base/node.h"
#include "base/byteio.h"
#include "display/dispicon.h"
#include "display/iconobj.h"
#include "display/movieobj.h"
#include "display/motionicon.h"
#include "engine/executors.h"
#include "engine/framemovie.h"
#include "engine/kernel.h"
#include "engine/mediasync.h"
#include "engine/movieicon.h"
#include "engine/soundicon.h"
#include "engine/triggers.h"
#include "tests/support/display_piece.h"
#include "tests/support/movie_builder.h"

namespace {

using q7test::DisplayPiece;
using q7test::EngineRig;
using q7test::MovieBuilder;

constexpr uint16_t kW = 40, kH = 20;
constexpr uint8_t kWhite = 0, kRed = 1, kGreen = 2, kBlue = 3;

std::vector<int32_t> g_events;
void Observe(int32_t code, uint32_t, int32_t) {
  if (code == kEventMediaProgress || code == kEventMovieStarted || code == kEventMovieShown) g_events.push_back(code);
}

struct MoviePiece {
  DisplayPiece piece;
  uint16_t movie = 0;
  MoviePiece() {
    EngineRig& rig = piece.Rig();
    q7test::PieceBuilder& b = piece.Builder();
    rig.Variable("n");
    rig.Variable("m");
    movie = b.Movie(piece.Root(), "M", 0);
    b.SetAttribute(movie, kAttrMoviePlayMode, 1);
    b.SetAttribute(movie, kAttrMovieDrawMode, 3);
    rig.CompiledProperty(movie, kPropMovieTimes, "1");
    rig.CompiledProperty(movie, kPropMovieRate, "10");
    rig.CompiledProperty(movie, kPropX, "100");  // its centre at (100, 50)
    rig.CompiledProperty(movie, kPropY, "50");
    MovieBuilder m(kW, kH);
    m.AddColourTable({0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF});
    m.AddFrame(MovieBuilder::Solid(kW, kH, kWhite), true);
    m.AddFrame(MovieBuilder::Solid(kW, kH, kRed));
    m.AddFrame(MovieBuilder::Solid(kW, kH, kGreen));
    m.AddFrame(MovieBuilder::Solid(kW, kH, kBlue));
    m.Put(b, movie);
    // Attached: entered 0.2 s into the movie.
    const uint16_t child = rig.CalcIcon(movie, "At", "m := m + 1");
    b.SetSubtype(child, 1);       // a node with a common byte to hold its sync kind
    b.SetCommon(child, 0, 0x10);  // sync kind 1: at a time
    rig.CompiledProperty(child, kPropSyncTime, "0.2");
    rig.CalcIcon(piece.Root(), "After", "n := n + 1");
  }
};

TEST(MoviePiece, PlaysItsFramesWhileTheFlowlineWaitsAndFiresItsSyncPoint) {
  MoviePiece p;
  ASSERT_EQ(p.piece.OpenWithButtons(), 0);
  InstallMotionServices();  // the task that steps the movers
  EngineRig& rig = p.piece.Rig();
  g_events.clear();
  SetRaisedEventObserver(Observe);
  const uint32_t icon = rig.Icon("M");
  ASSERT_TRUE(rig.Pump([&] { return IsMoviePlaying(icon) != 0; }));
  const uint32_t start = GetMilliseconds();
  EXPECT_EQ(GetMovieFrameCount(icon), 4);
  EXPECT_EQ(GetMovieRate(icon), 10);
  ASSERT_TRUE(rig.Pump([&] { return rig.Var("m") == "1"; }));
  EXPECT_EQ(rig.Var("n"), "0") << "the flowline still waits for the movie";
  EXPECT_GE(GetMilliseconds() - start, 150u) << "the sync child waited for its time";
  ASSERT_TRUE(rig.Pump([&] { return rig.Var("n") == "1"; }));
  EXPECT_GE(GetMilliseconds() - start, 300u) << "four frames at ten a second";
  EXPECT_EQ(IsMoviePlaying(icon), 0);
  EXPECT_EQ(GetMovieFrame(icon), 4);
  Display().UpdateScreen();
  plat::RECT r{};
  ASSERT_EQ(Display().GetIconObjectRect(icon, kMovieSubId, &r), 1);
  EXPECT_EQ(r.left, 80) << "placed by the icon's position";
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(p.piece.Pixel(100, 50), 0xFF0000u) << "the last frame, blue, stays (COLORREF order)";
  EXPECT_EQ(p.piece.Pixel(5, 5), p.piece.Pixel(300, 300)) << "the window's background where it was not placed";
  SetRaisedEventObserver(nullptr);
  EXPECT_NE(std::find(g_events.begin(), g_events.end(), kEventMediaProgress), g_events.end());
  EXPECT_NE(std::find(g_events.begin(), g_events.end(), kEventMovieStarted), g_events.end());
  EXPECT_NE(std::find(g_events.begin(), g_events.end(), kEventMovieShown), g_events.end());
}

}  // namespace

namespace {

std::vector<int32_t> g_reloads;
void ObserveReloads(int32_t code, uint32_t, int32_t) {
  if (code == kEventMovieReloaded) g_reloads.push_back(code);
}

// After the display list comes back from the records file, the movie object's words name the blocks of
// the saved run: the movie is opened again from its icon, placed and played from the frame it was at.
TEST(MoviePiece, ARestoredMovieObjectOpensItsMovieAgain) {
  MoviePiece p;
  ASSERT_EQ(p.piece.OpenWithButtons(), 0);
  InstallMotionServices();
  EngineRig& rig = p.piece.Rig();
  const uint32_t icon = rig.Icon("M");
  ASSERT_TRUE(rig.Pump([&] { return GetMovieFrame(icon) >= 2; }));
  DisplayObject* o = Display().FindIconObject(icon, kMovieSubId);
  ASSERT_NE(o, nullptr);
  uint8_t* r = reinterpret_cast<uint8_t*>(o);
  const int32_t frame = LoadI32LE(r + kMovieFrame);
  // What this run holds goes, as it would have with the old list; the words left are another run's.
  FrameMovieClose(r);
  MemFree(LoadU32LE(r + kMovieData));
  for (size_t at : {kFmChunkList, kFmChunk1, kFmMaskInfo, kFmFrameInfo, kMovieData}) StoreU32LE(r + at, 0x7777);
  StoreU32LE(r + kFmFrameBitmap, 0x7777);
  const plat::RECT away{0, 0, kW, kH};
  Display().SetDisplayObjectBounds(o, &away);
  ObjectParams restore;
  EXPECT_EQ(Display().SendDisplayMessage(o, kMsgRestoreState, &restore), 0);
  EXPECT_EQ(LoadI32LE(r + kMovieFrame), frame) << "play goes on from where it was";
  EXPECT_NE(LoadU32LE(r + kMovieData), 0x7777u) << "a new copy of the movie";
  Display().UnlockDisplayList();
  plat::RECT b{};
  ASSERT_EQ(Display().GetIconObjectRect(icon, kMovieSubId, &b), 1);
  EXPECT_EQ(b.left, 80) << "placed by the icon again";
  EXPECT_EQ(IsMoviePlaying(icon), 1);
  ASSERT_TRUE(rig.Pump([&] { return rig.Var("n") == "1"; })) << "it still ends and releases the flowline";
  EXPECT_EQ(GetMovieFrame(icon), 4);
  Display().UpdateScreen();
  EXPECT_EQ(p.piece.Pixel(100, 50), 0xFF0000u) << "its last frame drawn from the reopened movie";
}

// LayerDisplay's override for a movie is taken by the next object made for its icon, once.
TEST(MoviePiece, TheLayerOverrideIsTakenOnceByTheIconsNextObject) {
  MoviePiece p;
  ASSERT_EQ(p.piece.OpenWithButtons(), 0);
  EngineRig& rig = p.piece.Rig();
  const uint32_t icon = rig.Icon("M");
  auto layer = [&]() -> int32_t {
    DisplayObject* o = Display().FindIconObject(icon, kMovieSubId);
    if (!o) return -1;
    const int32_t l = IconObjectLayer(o);
    Display().UnlockDisplayList();
    return l;
  };
  SetMovieLayerOverride(rig.Icon("After"), 9);  // another icon's: not this one's
  ASSERT_EQ(ShowIconMovie(icon), 3);
  EXPECT_EQ(layer(), 1) << "the icon's own layer, a movie's lowest";
  Display().EraseIconObject(icon, kMovieSubId);
  SetMovieLayerOverride(icon, 6);
  ASSERT_EQ(ShowIconMovie(icon), 3);
  EXPECT_EQ(layer(), 6);
  Display().EraseIconObject(icon, kMovieSubId);
  ASSERT_EQ(ShowIconMovie(icon), 3);
  EXPECT_EQ(layer(), 1) << "used once";
}

// A perpetual movie whose file expression changes is shown again in its place in the display order.
TEST(MoviePiece, AChangedMovieFileReloadsTheObjectWithItsSequence) {
  MoviePiece p;
  p.piece.Builder().SetAttribute(p.movie, kAttrMovieConcurrencyMode, 2);
  ASSERT_EQ(p.piece.OpenWithButtons(), 0);
  EngineRig& rig = p.piece.Rig();
  const uint32_t icon = rig.Icon("M");
  g_reloads.clear();
  SetRaisedEventObserver(ObserveReloads);
  MovieTriggerHandler(icon, static_cast<int16_t>(kPropMovieFile), nullptr, 0);
  EXPECT_TRUE(g_reloads.empty()) << "no object yet: nothing to reload";
  ASSERT_TRUE(rig.Pump([&] { return Display().IconObjectExists(icon, kMovieSubId) != 0; }));
  DisplayObject* before = Display().FindIconObject(icon, kMovieSubId);
  ASSERT_NE(before, nullptr);
  const uint16_t sequence = IconObjectSequence(before);
  Display().UnlockDisplayList();
  MovieTriggerHandler(icon, static_cast<int16_t>(kPropMovieFile), nullptr, 0);
  SetRaisedEventObserver(nullptr);
  EXPECT_EQ(g_reloads, (std::vector<int32_t>{kEventMovieReloaded}));
  DisplayObject* after = Display().FindIconObject(icon, kMovieSubId);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(IconObjectSequence(after), sequence);
  EXPECT_NE(LoadU32LE(reinterpret_cast<uint8_t*>(after) + kMovieData), 0u);
  Display().UnlockDisplayList();
}

// A hosted movie has no movie host here: the alert names the file of its movie file expression, nothing is
// shown and the flowline goes on.
TEST(MoviePiece, AHostedMovieReportsItsMissingDriverAndShowsNothing) {
  DisplayPiece piece;
  EngineRig& rig = piece.Rig();
  q7test::PieceBuilder& b = piece.Builder();
  rig.Variable("n");
  const uint16_t movie = b.Movie(piece.Root(), "Hosted", 0);
  b.SetProp(movie, kPropHostedMovie, {0x00, 0x20, 10, 0, 0, 0, 15, 0, 64, 0, 48, 0});  // 8192, 10 frames
  rig.CompiledProperty(movie, kPropMovieFile, "\"C:\\\\FILMS\\\\INTRO.MOV\"");
  rig.CalcIcon(piece.Root(), "After", "n := n + 1");
  ASSERT_EQ(piece.OpenWithButtons(), 0);
  ASSERT_TRUE(rig.Pump([&] { return rig.Var("n") == "1"; }));
  ASSERT_EQ(rig.alerts.size(), 1u);
  EXPECT_EQ(rig.alerts[0],
            "Unable to load external movie driver for: C:\\FILMS\\INTRO.MOV.  Possibly the driver is missing or there "
            "is not enough memory.");
  EXPECT_EQ(Display().IconObjectExists(rig.Icon("Hosted"), kMovieSubId), 0);
}

}  // namespace
