// A built piece in place on a page, through the browser host, the plug-in and the real runtime: the page
// is clicked where the piece shows an area response, and the host's screen shows the response taken. The
// click is the host's (its screen holds the runtime's window), so it crosses to the runtime as that window's
// input; the host's second picture waits until the runtime has taken the click and settled again.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/apps/programs.h"
#include "tests/support/piece_builder.h"
#include "tests/support/pig_builder.h"
#include "tests/support/record_fixture.h"
#include "tools/qamcut/qamcut.h"

namespace {

namespace fs = std::filesystem;
using q7test::ReadFile;
using q7test::Place;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The box of the pixels of one colour inside the page's embedded area; false when there are none.
bool ColourBox(const q7test::Shot& page, int x0, int y0, int w, int h, uint32_t rgb, std::array<int, 4>* box) {
  bool any = false;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (page.At(x0 + x, y0 + y) != rgb) continue;
      if (!any) *box = {x, y, x + 1, y + 1};
      any = true;
      (*box)[0] = std::min((*box)[0], x);
      (*box)[1] = std::min((*box)[1], y);
      (*box)[2] = std::max((*box)[2], x + 1);
      (*box)[3] = std::max((*box)[3], y + 1);
    }
  return any;
}

class InPlace : public q7test::RecordFileTest {};

TEST_F(InPlace, AClickOnThePageTakesThePiecesAreaResponse) {
  // A blue board with an area response over it; its branch leaves the interaction for a red answer.
  q7test::PieceBuilder b;
  const uint16_t map = b.Root(6);
  b.SetPieceTitle("Clicked piece");
  b.SetAttribute(1, 0x20004F0, 3);  // 640 x 480: the page's embedded area, so its points are the piece's
  const auto filled = [](const std::array<int16_t, 4>& r, uint32_t colour) {
    q7test::PigBuilder pig({r[0], r[1], r[2], r[3]});
    const q7test::PigBytes bytes = pig.FrameOff().FillFore(colour).Rect({r[0], r[1], r[2], r[3]}).Bytes();
    return q7test::Bytes(bytes.begin(), bytes.end());
  };
  b.PictureDisplay(map, "Board", filled({100, 100, 300, 200}, 0xFF0000));  // stored BGR: blue
  const uint16_t q = b.Interaction(map, "Q");
  b.AreaResponse(q, "Area", {100, 100, 300, 200}, 0, 1);
  b.PictureDisplay(map, "Answer", filled({350, 100, 450, 200}, 0x0000FF));  // red
  fs::create_directories(vi_.Host("C:\\") + "/play");
  ASSERT_EQ(b.Write("C:\\play\\clicked.q7r", 9), 0);

  // The site: the piece cut into segments beside its map (trusting no one, asking nothing) and a page.
  const std::string base = q7test::ScratchFolder("inplace");
  const std::string site = base + "/site", plugins = base + "/plugins", drive = base + "/c";
  fs::create_directories(site);
  fs::create_directories(drive);
  qamcut::Options options;
  options.segment_size = 4096;
  options.extra_lines = {"OPT WIN BYPASSSECURITYDIALOG=true"};
  qamcut::Cut cut;
  std::string error;
  ASSERT_TRUE(qamcut::CutFile(vi_.Host("C:\\play\\clicked.q7r"), site, options, &cut, &error)) << error;
  q7test::WriteFile(site + "/page.html", "<html><body><embed src=\"piece.qam\" width=\"640\" height=\"480\" "
                                         "window=\"inplace\"></body></html>");
  q7test::LoopbackServer server(site, "");
  ASSERT_GT(server.port(), 0);
  Place(Q7_NP32QVW_PATH, plugins + "/np32qvw.so");
  Place(Q7_RUNTIME_PATH, plugins + "/NP32QVW/PV70/RUNQ7W32.EXE");

  const std::string before = base + "/before.png", after = base + "/after.png", out = base + "/nphost.out";
  const int status = q7test::RunProgram(
      {Q7_NPHOST_PATH, "--plugin", plugins + "/np32qvw.so", "--verbose", "--close-after", "90000", "--settled-shot",
       before, "--click", "200,150", "--clicked-shot", after, server.Url("/page.html")},
      out, {"Q7W_DRIVE_C=" + drive, "Q7W_VINSTALL=/nonexistent", "Q7W_BACKEND=headless"});
  const std::string events = ReadFile(out);
  ASSERT_EQ(status, 0) << events;
  EXPECT_TRUE(Has(events, "nphost: after the click: " + after)) << events;

  int x = 0, y = 0, w = 0, h = 0;
  const size_t at = events.find("nphost: Embed ");
  ASSERT_NE(at, std::string::npos) << events;
  ASSERT_EQ(std::sscanf(events.c_str() + at, "nphost: Embed %d %d %d %d", &x, &y, &w, &h), 4);
  q7test::Shot first, second;
  ASSERT_TRUE(q7test::ReadPng(before, &first));
  ASSERT_TRUE(q7test::ReadPng(after, &second));
  // Before: the board where the piece put it, no answer. After: the answer beside the board.
  const std::array<int, 4> board_at{100, 100, 300, 200}, answer_at{350, 100, 450, 200};
  std::array<int, 4> box{};
  ASSERT_TRUE(ColourBox(first, x, y, w, h, 0x0000FF, &box)) << "the board is on the page";
  EXPECT_EQ(box, board_at);
  EXPECT_FALSE(ColourBox(first, x, y, w, h, 0xFF0000, &box)) << "no answer before the click";
  ASSERT_TRUE(ColourBox(second, x, y, w, h, 0xFF0000, &box)) << "the click took the response\n" << events;
  EXPECT_EQ(box, answer_at);
  EXPECT_TRUE(Has(events, "NPP_Destroy 0")) << events;
  EXPECT_TRUE(Has(events, "nphost: shared memory files held 0")) << events;
  EXPECT_EQ(q7test::ProcessesIn(plugins), 0);
}

}  // namespace
