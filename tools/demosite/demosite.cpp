// q7demosite: the demo's web folder. The demo piece is built with the test fixtures' builders (the bytes
// laid out from the stored-format tables) and its expressions compiled with the real compiler: a Display
// with a picture, an Interaction with two buttons whose Calcs set the variable Choice, and a Display that
// shows Choice through an embedded expression in its text. The piece is cut into segments with the map
// naming them, beside the page that embeds the map in place.
//
//   q7demosite FOLDER        writes FOLDER/demo.qam, FOLDER/demo_NNN.qas and FOLDER/demo.html
//   q7demosite --trust URL   writes the plug-in's security settings (PVZLVTN.INI in the virtual Windows
//                            folder) trusting the location URL, so the piece from there plays trusted
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/fileio_w.h"
#include "base/node.h"
#include "platform/vinstall.h"
#include "tests/support/piece_builder.h"
#include "tests/support/calc_compile.h"
#include "tests/support/pig_builder.h"
#include "tests/support/stored_text_builder.h"
#include "tools/qamcut/qamcut.h"

namespace {

constexpr uint16_t kSlot = 9;
constexpr uint16_t kEmbeddedValue = 1600;  // the property of the text's embedded expression
constexpr char kPiece[] = "P:\\demo.q7r";

// Where the two buttons stand (the Interaction's button responses) and the colours the pictures use.
constexpr std::array<int16_t, 4> kYes{200, 300, 300, 340}, kNo{340, 300, 440, 340};
constexpr uint16_t kPushButton = 0;  // the system's standard push button
constexpr uint32_t kPaper = 0xF0E8D8, kBand = 0x804020, kPanel = 0xFFFFFF;

// A Display icon showing a picture.
uint16_t PictureDisplay(q7test::PieceBuilder& b, uint16_t parent, const char* title, const q7test::PigBuilder& pig) {
  const q7test::PigBytes bytes = pig.Bytes();
  return b.PictureDisplay(parent, title, q7test::Bytes(bytes.begin(), bytes.end()));
}

int BuildPiece(std::vector<uint8_t>* bytes) {
  q7test::PieceBuilder b;
  std::vector<q7test::CalcText> expressions;
  const uint16_t map = b.Root(6);
  b.SetPieceTitle("Demo");
  b.SetAttribute(1, 0x20004F0, 3);  // 640 x 480
  b.Variable("Choice", q7test::Bytes{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

  q7test::PigBuilder welcome({0, 0, 640, 480});
  welcome.FrameOff().FillFore(kPaper).Rect({0, 0, 640, 480});
  welcome.FillFore(kBand).Rect({0, 0, 640, 60});
  welcome.FillFore(kPanel).FrameOn().FrameFore(kBand).RoundRect({160, 120, 480, 380}, 24, 24);
  q7test::StoredTextSpec ask = q7test::PlainStoredText("Which one?");
  ask.view = ask.dest = {200, 160, 440, 200};
  welcome.Text({200, 160, 440, 200}, ask);
  PictureDisplay(b, map, "Welcome", welcome);

  const uint16_t choose = b.Interaction(map, "Choose");
  const uint16_t yes = b.ButtonResponse(choose, "Yes", kPushButton, 0, kYes);
  expressions.push_back({b.Calc(yes, "Chose yes"), 1001, "Choice := 12345"});
  const uint16_t no = b.ButtonResponse(choose, "No", kPushButton, 0, kNo);
  expressions.push_back({b.Calc(no, "Chose no"), 1001, "Choice := 2"});

  q7test::PigBuilder answer({160, 400, 480, 440});
  q7test::StoredTextSpec said = q7test::PlainStoredText("You chose #");
  said.view = said.dest = {160, 400, 480, 440};
  said.runs.push_back({10, 11, kEmbeddedValue, 4});
  answer.Text({160, 400, 480, 440}, said);
  const uint16_t shown = PictureDisplay(b, map, "Answer", answer);
  expressions.push_back({shown, kEmbeddedValue, "Choice"});
  for (const q7test::CalcText& e : expressions) {
    if (e.property == 1001) b.At(e.icon).flags |= 1u << 20;  // the Calc has a calculation
  }

  // Compiled against the piece itself (its variable and icons), then written again with the code in place
  // (the record file closed between the two writes, so the second is the piece whole).
  std::string why;
  if (int e = q7test::WritePieceWithCalcs(b, expressions, kPiece, kSlot, &why)) {
    std::fprintf(stderr, "q7demosite: %s\n", why.c_str());
    return e;
  }
  plat::vinstall::HostPath path;
  if (plat::vinstall::Resolve(kPiece, &path) != 0) return 1;
  const std::string host = path.full();
  std::ifstream in(host, std::ios::binary);
  bytes->assign(std::istreambuf_iterator<char>(in), {});
  std::filesystem::remove(host);
  return bytes->empty() ? 1 : 0;
}

int WriteSite(const std::string& folder) {
  // The folder becomes a drive of its own, so the file layer writes there and nowhere else.
  if (!plat::vinstall::MapDrive('P', folder)) {
    std::fprintf(stderr, "q7demosite: cannot use %s\n", folder.c_str());
    return 2;
  }
  q7test::NodeStoreUp();
  FileChannel().TrustMode = []() -> int32_t { return 0; };  // this program writes only on its own drive
  std::vector<uint8_t> bytes;
  const int built = BuildPiece(&bytes);
  q7test::NodeStoreDown();
  if (built) {
    std::fprintf(stderr, "q7demosite: building the piece failed (%d)\n", built);
    return 1;
  }
  qamcut::Options cut_options;
  cut_options.name = "demo";
  cut_options.segment_size = 1024;  // a few segments for so small a piece
  cut_options.preload = {1};
  qamcut::Cut cut;
  std::string error;
  if (!qamcut::CutBytes(bytes, folder, cut_options, &cut, &error)) {
    std::fprintf(stderr, "q7demosite: %s\n", error.c_str());
    return 1;
  }
  std::ofstream page(folder + "/demo.html");
  page << "<html><head><title>Demo</title></head>\n<body>\n"
          "<embed src=\"demo.qam\" width=\"640\" height=\"480\" window=\"inplace\">\n</body></html>\n";
  if (!page) return 1;
  std::printf("q7demosite: wrote %s/demo.html, demo.qam and %zu segments (%zu bytes)\n", folder.c_str(),
              cut.segments.size(), bytes.size());
  return 0;
}

// The plug-in's settings: only listed locations are trusted, the one given among them, no questions.
int WriteTrust(const std::string& location) {
  char windows[plat::MAX_PATH] = "";
  if (!plat::GetWindowsDirectoryA(windows, sizeof windows)) return 1;
  plat::vinstall::HostPath path;
  if (plat::vinstall::Resolve(windows, &path) != 0 && path.root.empty()) return 1;
  const std::string folder = path.full();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::ofstream out(folder + "/PVZLVTN.INI");
  out << "# Security settings:\nVERSION 2\nSecurity = TrustOnlyListed\nWarnNonTrusted = ON\nWarnTrusted = OFF\n"
      << "TrustedSite = " << location << "\n";
  if (!out) {
    std::fprintf(stderr, "q7demosite: cannot write %s/PVZLVTN.INI\n", folder.c_str());
    return 1;
  }
  std::printf("q7demosite: %s/PVZLVTN.INI trusts %s\n", folder.c_str(), location.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--trust") return WriteTrust(argv[2]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: q7demosite FOLDER | q7demosite --trust URL\n");
    return 2;
  }
  std::error_code error;
  const std::string folder = std::filesystem::absolute(argv[1], error).string();
  std::filesystem::create_directories(folder, error);
  return WriteSite(folder);
}
