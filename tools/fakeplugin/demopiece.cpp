// q7demopiece: writes the piece that `./run demo` plays under q7play, with the test fixtures' piece
// builder (the bytes laid out from the stored-format tables).
//
//   q7demopiece FOLDER      writes FOLDER/demo.q7r
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/fileio_w.h"
#include "platform/vinstall.h"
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
  const uint16_t map = b.Root(6);
  b.SetPieceTitle("Pelorvanta demo");
  b.SetAttribute(1, 0x2000102, 1);  // a caption
  b.SetAttribute(1, 0x20004F0, 4);  // 640 x 350
  b.KeepsRecords();
  b.Display(map, "Welcome");
  const int e = b.Write("P:\\demo.q7r", 9);
  q7test::NodeStoreDown();
  if (e) {
    std::fprintf(stderr, "q7demopiece: writing the piece failed (%d)\n", e);
    return 1;
  }
  std::printf("q7demopiece: wrote %s/demo.q7r\n", argv[1]);
  return 0;
}
