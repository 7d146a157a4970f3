// A built piece's hosted Movie icon played through the stand-in movie host with the real engine and display:
// the movie starts through the host, the flowline waits while the host steps its frames, the object shows
// what the host draws, and at the end of play the flowline goes on.
#include <gtest/gtest.h>

#include <cstdlib>

#include "display/dispicon.h"
#include "display/dobject.h"
#include "display/motionicon.h"
#include "engine/movieicon.h"
#include "modules/hostedmovie.h"
#include "modules/moviehost.h"
#include "modules/services.h"
#include "platform/module.h"
#include "tests/modules/fakelibs/fake_moviehost.h"
#include "tests/support/display_piece.h"
#include "tests/support/fake_library_install.h"

namespace {

using q7test::DisplayPiece;
using q7test::EngineRig;

FakeMovieHostState* Host() {
  MovieHostRecord* host = MovieHostAt(2);
  if (!host || !host->module.module) return nullptr;
  auto fn = reinterpret_cast<FakeMovieHostStateFn>(plat::GetProcAddress(host->module.module, "fake_moviehost_state"));
  return fn ? fn() : nullptr;
}

TEST(HostedMoviePiece, AHostedMovieIconPlaysTheHostsFramesWhileTheFlowlineWaits) {
  DisplayPiece piece;
  FakeLibraryInstall install(false);  // in the rig's installation
  install.Put(Q7_FAKE_LIBS, "moviehost.so", "C:\\APP\\fake.xmo");
  setenv("FAKE_XMO_AUTOPLAY", "1", 1);
  EngineRig& rig = piece.Rig();
  q7test::PieceBuilder& b = piece.Builder();
  rig.Variable("n");
  const uint16_t movie = b.Movie(piece.Root(), "Hosted", 0);
  b.SetAttribute(movie, kAttrMoviePlayMode, 1);
  rig.CompiledProperty(movie, kPropMovieTimes, "1");
  rig.CompiledProperty(movie, kPropMovieRate, "10");
  rig.CompiledProperty(movie, kPropX, "100");  // its centre at (100, 50)
  rig.CompiledProperty(movie, kPropY, "50");
  // 8192, 10 frames, rate 15, 64 x 48.
  b.SetProp(movie, kPropHostedMovie, {0x00, 0x20, 10, 0, 0, 0, 15, 0, 64, 0, 48, 0});
  rig.CompiledProperty(movie, kPropMovieFile, "\"C:\\\\FILMS\\\\INTRO.FKA\"");
  rig.CalcIcon(piece.Root(), "After", "n := n + 1");
  ModulesServices saved = Modules();
  InstallHostedMovieServices();
  Modules().LocateMovieFile = [](FileSpec*) -> int32_t { return 1; };  // as named: no Open dialog
  ASSERT_EQ(piece.OpenWithButtons(), 0);
  InstallMotionServices();
  const uint32_t icon = rig.Icon("Hosted");
  ASSERT_TRUE(rig.Pump([&] { return IsMoviePlaying(icon) != 0; }));
  FakeMovieHostState* host = Host();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->openIcon, icon);
  EXPECT_EQ(host->absolutePath, "C:\\FILMS\\INTRO.FKA");
  EXPECT_EQ(GetMovieFrameCount(icon), 100) << "the host's frame count";
  EXPECT_EQ(rig.Var("n"), "0");
  ASSERT_TRUE(rig.Pump([&] { return rig.Var("n") == "1"; }));
  EXPECT_EQ(IsMoviePlaying(icon), 0);
  EXPECT_EQ(host->frame, 99u) << "played to its last frame";
  EXPECT_EQ(GetMovieFrame(icon), 100);
  // The host draws when the object is painted: the screen is asked for the movie's area again.
  const int32_t before = host->draws;
  plat::RECT area{};
  ASSERT_EQ(Display().GetIconObjectRect(icon, kMovieSubId, &area), 1);
  EXPECT_EQ(area.right - area.left, 64);
  EXPECT_EQ(area.bottom - area.top, 48);
  InvalidateWindowArea(area, kObjClassObjects);
  Display().UpdateScreen();
  EXPECT_GT(host->draws, before);
  EXPECT_GT(host->draws, 0);
  EXPECT_EQ(piece.Pixel(100, 50), 0xBD0040u) << "what the host drew for its last frame";
  EXPECT_NE(piece.Pixel(5, 5), 0xBD0040u);
  unsetenv("FAKE_XMO_AUTOPLAY");
  MovieHostShutdown();
  Modules() = saved;
}

}  // namespace
