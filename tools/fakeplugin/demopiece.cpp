// q7demopiece: writes the piece that `./run demo` plays under q7play, with the test fixtures' piece
// builder (the bytes laid out from the stored-format tables): the main-road piece of
// tests/support/milestone_piece (a display with a bitmap, an interaction with the button "OK", a second
// display), and the input script that presses its button on the headless screen.
//
//   q7demopiece FOLDER      writes FOLDER/demo.q7r and FOLDER/demo-input.txt
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/fileio_w.h"
#include "base/node.h"
#include "platform/vinstall.h"
#include "tests/support/calc_compile.h"
#include "tests/support/milestone_piece.h"
#include "tests/support/piece_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: q7demopiece FOLDER\n");
    return 2;
  }
  // The folder becomes a drive of its own, so the file layer writes there and nowhere else.
  std::error_code error;
  const std::string folder = std::filesystem::absolute(argv[1], error).string();
  if (error || !plat::vinstall::MapDrive('P', folder)) {
    std::fprintf(stderr, "q7demopiece: cannot use %s\n", argv[1]);
    return 2;
  }
  q7test::NodeStoreUp();
  // The file layer trusts this program: it writes only on its own drive.
  FileChannel().TrustMode = []() -> int32_t { return 0; };
  q7test::PieceBuilder b;
  const q7test::MilestonePiece m = q7test::BuildMilestonePiece(b, b.Root(kNodeMap));
  std::string why;
  const int e = q7test::WritePieceWithCalcs(b, m.calcs, "P:\\demo.q7r", 9, &why);
  q7test::NodeStoreDown();
  if (e) {
    std::fprintf(stderr, "q7demopiece: writing the piece failed (%d): %s\n", e, why.c_str());
    return 1;
  }
  std::ofstream script(folder + "/demo-input.txt", std::ios::trunc);
  script << q7test::MilestoneInputScript();
  if (!script.good()) {
    std::fprintf(stderr, "q7demopiece: cannot write %s/demo-input.txt\n", argv[1]);
    return 1;
  }
  std::printf("q7demopiece: wrote %s/demo.q7r and %s/demo-input.txt\n", argv[1], argv[1]);
  return 0;
}
