// Built pieces played by the local player and the real runtime, headless, their screens taken by an input
// script. A piece whose Calc writes, appends, lists and reads back a file in its working folder shows what it
// read in a Display's embedded expression, pixel for pixel as a piece showing the same text as stored text;
// a piece whose Calc draws boxes and installs a palette from a file keeps them on the screen after the
// window is painted anew; a piece whose Display icon holds an OLE object shows the picture saved with it;
// a piece whose Display icon holds an embedded BMP media element shows the bitmap through the media module
// the runtime finds in its KIVOS folder, and a Sound icon's WAV holds the flowline until it has played.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/fileio_w.h"
#include "base/node.h"
#include "engine/executors.h"
#include "engine/soundicon.h"
#include "modules/kivos/media_ids.h"
#include "tests/apps/programs.h"
#include "tests/support/calc_compile.h"
#include "tests/support/media_bytes.h"
#include "tests/support/media_records.h"
#include "tests/support/ole_block.h"
#include "tests/support/piece_builder.h"
#include "tests/support/pig_builder.h"
#include "tests/support/stored_text_builder.h"
#include "tests/support/xdisplay.h"
#include "platform/vinstall.h"
#include "tools/qamcut/qamcut.h"

namespace {

namespace fs = std::filesystem;
using q7test::ReadFile;
using q7test::Place;

constexpr uint16_t kSlot = 9;
constexpr uint16_t kEmbeddedValue = 1600;  // the property of a text's embedded expression
constexpr std::array<int16_t, 4> kTextBox{40, 40, 400, 200};

// The file named `name` (in any case) somewhere below `folder`, or "".
std::string FindBelow(const std::string& folder, const std::string& name) {
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (strcasecmp(e.path().filename().c_str(), name.c_str()) == 0) return e.path().string();
  return "";
}

// Headless, a dialog nobody answers is echoed as "[title] texts" and pressed on by default.
std::string DialogsShown(const std::string& output) {
  std::string shown;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(at, end - at);
    if (line.size() > 2 && line[0] == '[' && line.find(']') != std::string::npos) shown += line + "\n";
    at = end + 1;
  }
  return shown;
}

class PlayedPiece : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = q7test::ScratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    q7test::NodeStoreUp();
    FileChannel().TrustMode = []() -> int32_t { return 0; };
  }
  void TearDown() override { q7test::NodeStoreDown(); }

  // Writes the builder's piece with its Calcs compiled as C:\play\<name>.q7r of the test's installation.
  std::string Write(q7test::PieceBuilder& b, const std::vector<q7test::CalcText>& calcs, const std::string& name) {
    for (const q7test::CalcText& c : calcs)
      if (c.property == 1001) b.At(c.icon).flags |= 1u << 20;  // the Calc has a calculation
    const std::string win = "C:\\play\\" + name + ".q7r";
    fs::create_directories(vi_.Host("C:\\") + "/play");
    std::string why;
    EXPECT_EQ(q7test::WritePieceWithCalcs(b, calcs, win.c_str(), kSlot, &why), 0) << why;
    return vi_.Host(win.c_str());
  }

  // Plays the piece under the local player on a runtime drive of its own (`drive`, made here), driven by
  // the input script; its shots go to base/<name>. The player's output.
  std::string Play(const std::string& piece, const std::string& name, const std::string& script,
                   const std::string& drive) {
    const std::string shots = base_ + "/" + name;
    fs::create_directories(shots);
    fs::create_directories(drive);
    q7test::WriteFile(shots + "/input.txt", script);
    const std::string out = shots + "/output";
    const int status = q7test::RunProgram({Q7_Q7PLAY_PATH, "--timeout", "60000", "--input-script", shots + "/input.txt",
                                           "--runtime", Q7_RUNTIME_PATH, piece},
                                          out, {"Q7W_BACKEND=headless", "Q7W_DRIVE_C=" + drive, "Q7W_VINSTALL=/nonexistent",
                                                "SDL_AUDIODRIVER=dummy"});
    const std::string output = ReadFile(out);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(DialogsShown(output), "") << output;
    EXPECT_EQ(output.find("time limit reached"), std::string::npos) << "the script's close ended the run\n" << output;
    EXPECT_EQ(output.find("input script"), std::string::npos) << output;
    return output;
  }

  // Plays the piece whose one Display shows `pig` (a green field with an element drawn on it) and expects
  // `picture` on the screen, pixel for pixel, at (left, top) of the field.
  void ExpectShownOnField(q7test::PieceBuilder& b, uint16_t map, q7test::PigBuilder& pig, const std::string& name,
                          const q7test::RgbImage& picture, int left, int top) {
    const q7test::PigBytes bytes = pig.Bytes();
    b.PictureDisplay(map, "Shown", q7test::Bytes(bytes.begin(), bytes.end()));
    const std::string piece = Write(b, {}, name);
    const std::string output = Play(piece, name, "1500 shot shown\n+20 close\n", base_ + "/runtime-c");
    q7test::RgbImage shown;
    ASSERT_TRUE(q7test::ReadPng(base_ + "/" + name + "/shown.png", &shown)) << output;
    int x = 0, y = 0;
    ASSERT_TRUE(q7test::FindExactly(shown, picture, &x, &y)) << output;
    std::array<int, 4> field{};
    ASSERT_TRUE(q7test::ColourBounds(shown, 0x00FF00, &field));
    EXPECT_EQ(x - field[0], left);
    EXPECT_EQ(y - field[1], top);
  }

  plat::test::TempInstallation vi_;
  std::string base_;
};

// A picture builder whose first part is the green field pictures are looked for on.
q7test::PigBuilder GreenField() {
  q7test::PigBuilder pig({0, 0, 640, 480});
  pig.FrameOff().FillFore(0x00FF00).Rect({0, 0, 640, 480});
  return pig;
}

// A Display of one text on a white field; with an embedded expression, the text is its mark alone.
uint16_t TextDisplay(q7test::PieceBuilder& b, uint16_t parent, const std::string& text, bool embedded) {
  q7test::PigBuilder pig({0, 0, 640, 480});
  pig.FrameOff().FillFore(0xFFFFFF).Rect({0, 0, 640, 480});
  q7test::StoredTextSpec spec = q7test::PlainStoredText(embedded ? "#" : text);
  spec.view = spec.dest = kTextBox;
  if (embedded) spec.runs.push_back({0, 1, kEmbeddedValue, 4});
  pig.Text({kTextBox[0], kTextBox[1], kTextBox[2], kTextBox[3]}, spec);
  const q7test::PigBytes bytes = pig.Bytes();
  return b.PictureDisplay(parent, "Shown", q7test::Bytes(bytes.begin(), bytes.end()));
}

// The piece shown in place on a page of the loopback server's folder `site` (its map and segments beside
// the page, non-trusting without a question), through the host, the build's plug-in and the real runtime;
// the embedded area of the host's screen once the piece has settled. `events` gets the host's output.
q7test::Shot PlayInPage(const std::string& piece, const std::string& site, const q7test::LoopbackServer& server,
                        const std::string& name, std::string* events) {
  q7test::Shot area;
  qamcut::Options options;
  options.name = name;
  options.segment_size = 4096;
  options.extra_lines = {"OPT WIN BYPASSSECURITYDIALOG=true"};
  qamcut::Cut cut;
  std::string error;
  EXPECT_TRUE(qamcut::CutFile(piece, site, options, &cut, &error)) << error;
  q7test::WriteFile(site + "/" + name + ".html", "<html><body><embed src=\"" + name +
                                                     ".qam\" width=\"640\" height=\"480\" window=\"inplace\">"
                                                     "</body></html>");
  const std::string base = fs::path(site).parent_path().string() + "/" + name;
  const std::string plugins = base + "/plugins", drive = base + "/c";
  fs::create_directories(drive);
  Place(Q7_NP32QVW_PATH, plugins + "/np32qvw.so");
  Place(Q7_RUNTIME_PATH, plugins + "/NP32QVW/PV70/RUNQ7W32.EXE");
  const std::string shot = base + "/settled.png", out = base + "/nphost.out";
  const int status = q7test::RunProgram({Q7_NPHOST_PATH, "--plugin", plugins + "/np32qvw.so", "--verbose", "--close-after",
                                         "90000", "--settled-shot", shot, server.Url("/" + name + ".html")},
                                        out, {"Q7W_DRIVE_C=" + drive, "Q7W_VINSTALL=/nonexistent", "Q7W_BACKEND=headless"});
  *events = ReadFile(out);
  EXPECT_EQ(status, 0) << *events;
  EXPECT_EQ(DialogsShown(*events), "") << *events;
  EXPECT_EQ(q7test::ProcessesIn(plugins), 0);
  int x = 0, y = 0, w = 0, h = 0;
  const size_t at = events->find("nphost: Embed ");
  q7test::Shot page;
  if (at == std::string::npos || std::sscanf(events->c_str() + at, "nphost: Embed %d %d %d %d", &x, &y, &w, &h) != 4 ||
      !q7test::ReadPng(shot, &page)) {
    ADD_FAILURE() << "no settled page\n" << *events;
    return area;
  }
  area.width = w;
  area.height = h;
  for (int dy = 0; dy < h; ++dy)
    for (int dx = 0; dx < w; ++dx) {
      const uint32_t c = page.At(x + dx, y + dy);
      area.rgb.insert(area.rgb.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    }
  return area;
}

// The root map of a new 640 x 480 piece that keeps the learner's records.
uint16_t Started(q7test::PieceBuilder& b, const char* title) {
  const uint16_t map = b.Root(6);
  b.SetPieceTitle(title);
  b.SetAttribute(1, 0x20004F0, 3);  // 640 x 480
  b.KeepsRecords();
  return map;
}

TEST_F(PlayedPiece, AFileWrittenAppendedListedAndReadBackShowsItsText) {
  q7test::PieceBuilder b;
  const uint16_t map = Started(b, "Files");
  b.Variable("Shown", q7test::Bytes(16, 0));
  std::vector<q7test::CalcText> calcs;
  const uint16_t calc = b.Calc(map, "Files");
  calcs.push_back({calc, 1001,
                   "WriteExtFile(\"notes.txt\", \"apples\" ^ Return)\r"
                   "AppendExtFile(\"notes.txt\", \"pears\")\r"
                   "Shown := ReadExtFile(\"notes.txt\") ^ Return ^ Catalog(\"*.txt\", \"f\")"});
  const uint16_t shown = TextDisplay(b, map, "", true);
  calcs.push_back({shown, kEmbeddedValue, "Shown"});
  const std::string piece = Write(b, calcs, "files");

  const std::string script = "1500 shot shown\n+20 close\n";
  const std::string drive = base_ + "/runtime-c";
  const std::string output = Play(piece, "files", script, drive);
  // The file lies in the runtime's own drive, in its working folder: the line end written as CR LF, the
  // appended text after it.
  const std::string notes = FindBelow(drive, "notes.txt");
  ASSERT_NE(notes, "") << output;
  EXPECT_EQ(ReadFile(notes), "apples\r\npears");

  // The same screen from a piece whose Display stores the text the Calc should have read: the file's two
  // lines (CR LF read as CR) and the listing's one name.
  q7test::PieceBuilder same;
  TextDisplay(same, Started(same, "Files"), "apples\rpears\rnotes.txt", false);
  const std::string reference = Write(same, {}, "stored");
  const std::string referenceOutput = Play(reference, "stored", script, base_ + "/stored-c");

  q7test::RgbImage played, stored;
  ASSERT_TRUE(q7test::ReadPng(base_ + "/files/shown.png", &played)) << output;
  ASSERT_TRUE(q7test::ReadPng(base_ + "/stored/shown.png", &stored)) << referenceOutput;
  int ink = 0;
  for (int y = 0; y < stored.height; ++y)
    for (int x = 0; x < stored.width; ++x) ink += stored.at(x, y) == 0x000000;
  EXPECT_GT(ink, 100) << "the stored text is on the screen";
  EXPECT_EQ(q7test::FirstDifference(played, stored), "") << output;
}

// A palette file of sixteen greys (RIFF "PAL ").
std::string GreyPalette() {
  std::string s = "RIFF";
  const uint32_t entries = 16, body = 4 + entries * 4;
  for (uint32_t v : {body + 12}) s += std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  s += "PAL data";
  for (uint32_t v : {body}) s += std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  s += std::string{'\0', '\3', char(entries), '\0'};
  for (uint32_t i = 0; i < entries; ++i) s += std::string{char(i * 17), char(i * 17), char(i * 17), '\0'};
  return s;
}

// A Calc draws a red and a blue box with its pen, installs a palette from a file, and draws a green box
// when that succeeded. The boxes are in the icon's picture, not only on the screen: after the whole window
// is painted anew they are there, the screen as it was.
TEST_F(PlayedPiece, BoxesACalcDrawsStayAfterTheWindowIsPaintedAnew) {
  q7test::PieceBuilder b;
  const uint16_t map = Started(b, "Boxes");
  b.Variable("Palette", q7test::Bytes(16, 0));
  const uint16_t calc = b.Calc(map, "Draw");
  const std::vector<q7test::CalcText> calcs = {
      {calc, 1001,
       "SetFrame(0)\r"
       "SetFill(1, RGB(255, 0, 0))\r"
       "Box(1, 40, 40, 200, 140)\r"
       "SetFill(1, RGB(0, 0, 255))\r"
       "Box(1, 240, 40, 400, 140)\r"
       "Palette := SetPalette(\"C:\\\\pal\\\\grey.pal\")\r"
       "if Palette = 0 then\r"
       "SetFill(1, RGB(0, 160, 0))\r"
       "Box(1, 440, 40, 600, 140)\r"
       "end if"}};
  const std::string piece = Write(b, calcs, "boxes");
  const std::string drive = base_ + "/runtime-c";
  q7test::WriteFile(drive + "/pal/grey.pal", GreyPalette());
  const std::string output =
      Play(piece, "boxes", "1500 shot drawn\n+20 repaint\n+500 shot repainted\n+20 close\n", drive);

  q7test::RgbImage drawn, repainted;
  ASSERT_TRUE(q7test::ReadPng(base_ + "/boxes/drawn.png", &drawn)) << output;
  ASSERT_TRUE(q7test::ReadPng(base_ + "/boxes/repainted.png", &repainted)) << output;
  for (const q7test::RgbImage* shot : {&drawn, &repainted}) {
    SCOPED_TRACE(shot == &drawn ? "as drawn" : "after the repaint");
    std::array<int, 4> red{}, blue{}, green{};
    ASSERT_TRUE(q7test::ColourBounds(*shot, 0xFF0000, &red)) << output;
    EXPECT_EQ(red[2] - red[0], 160);
    EXPECT_EQ(red[3] - red[1], 100);
    ASSERT_TRUE(q7test::ColourBounds(*shot, 0x0000FF, &blue));
    EXPECT_EQ((std::array<int, 4>{blue[0] - red[0], blue[1] - red[1], blue[2] - red[0], blue[3] - red[1]}),
              (std::array<int, 4>{200, 0, 360, 100}));
    ASSERT_TRUE(q7test::ColourBounds(*shot, 0x00A000, &green)) << "SetPalette answered 0\n" << output;
    EXPECT_EQ((std::array<int, 4>{green[0] - red[0], green[1] - red[1], green[2] - red[0], green[3] - red[1]}),
              (std::array<int, 4>{400, 0, 560, 100}));
  }
  EXPECT_EQ(q7test::FirstDifference(drawn, repainted), "") << "the repaint drew the same screen";
}

// In a page through the host and the plug-in, a Calc reads a page of the loopback server with ReadURL and
// posts a form to it with PostURL: the Display shows both answers, pixel for pixel as a piece showing the
// same texts as stored text, and the server saw the form.
TEST_F(PlayedPiece, InAPageReadURLAndPostURLGiveTheServersText) {
  const std::string site = base_ + "/site";
  fs::create_directories(site);
  q7test::WriteFile(site + "/note.txt", "hello from the page");
  q7test::LoopbackServer server(site, "/answer body=thanks%20for%20the%20form type=text/plain\n");
  ASSERT_GT(server.port(), 0);

  q7test::PieceBuilder b;
  const uint16_t map = Started(b, "Web");
  b.Variable("Shown", q7test::Bytes(16, 0));
  const uint16_t calc = b.Calc(map, "Fetch");
  const std::string home = server.Url("/");
  const uint16_t shown = TextDisplay(b, map, "", true);
  const std::string piece = Write(
      b,
      {{calc, 1001,
        "Shown := ReadURL(\"" + home + "note.txt\") ^ Return ^ PostURL(\"" + home + "answer\", \"name=ann&age=7\")"},
       {shown, kEmbeddedValue, "Shown"}},
      "web");
  std::string events;
  const q7test::Shot fetched = PlayInPage(piece, site, server, "web", &events);
  const std::string log = server.Log();
  EXPECT_NE(log.find("GET /note.txt"), std::string::npos) << log;
  EXPECT_NE(log.find("POST /answer"), std::string::npos) << log;
  EXPECT_NE(log.find("body name=ann&age=7"), std::string::npos) << log;

  q7test::PieceBuilder same;
  TextDisplay(same, Started(same, "Web"), "hello from the page\rthanks for the form", false);
  std::string storedEvents;
  const q7test::Shot stored = PlayInPage(Write(same, {}, "stored"), site, server, "stored", &storedEvents);
  ASSERT_EQ(fetched.width, stored.width);
  ASSERT_EQ(fetched.height, stored.height);
  int ink = 0;
  for (int y = 0; y < stored.height; ++y)
    for (int x = 0; x < stored.width; ++x) ink += stored.At(x, y) == 0x000000;
  EXPECT_GT(ink, 100) << "the stored text is on the page";
  for (int y = 0; y < stored.height; ++y)
    for (int x = 0; x < stored.width; ++x)
      if (fetched.At(x, y) != stored.At(x, y)) {
        ADD_FAILURE() << "at (" << x << ", " << y << ") " << std::hex << fetched.At(x, y) << " against " << stored.At(x, y)
                      << "\n" << events;
        y = stored.height;
        break;
      }
}

// OLE is off (no support library here), and a piece that does not ask for it opens without alert 203: its
// Display icon's object shows the picture saved with it, pixel for pixel, at the object's bounds.
TEST_F(PlayedPiece, ADisplayIconsOleObjectShowsItsSavedPicture) {
  q7test::PieceBuilder b;
  const uint16_t map = Started(b, "Embedded");
  b.SetHeaderWord(1, 0);  // the piece asks for no OLE
  q7test::OleBlockSpec object;
  object.bounds[0] = 100;
  object.bounds[1] = 120;
  object.bounds[2] = 260;
  object.bounds[3] = 240;
  object.storage = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  // Bands of 20 rows: red, blue and a stripe of every row's own grey.
  std::vector<uint32_t> rows;
  for (int y = 0; y < 120; ++y)
    rows.push_back(y < 20 ? 0xFF0000u : y < 40 ? 0x0000FFu : 0x010101u * static_cast<uint32_t>(40 + y));
  object.picture = q7test::RowsPicture(160, rows);
  q7test::PigBuilder pig = GreenField();
  q7test::AddOleObject(pig, object);
  q7test::RgbImage saved;
  saved.width = 160;
  saved.height = 120;
  for (uint32_t rgb : rows) saved.pixels.insert(saved.pixels.end(), 160, rgb);
  ExpectShownOnField(b, map, pig, "embedded", saved, 100, 120);
}

// The runtime's own media module sits in the KIVOS folder beside it: a Display icon's media element holding
// an embedded BMP is shown by the module's viewer, pixel for pixel, at the element's rectangle.
TEST_F(PlayedPiece, ADisplayIconsEmbeddedBmpMediaShowsItsPixels) {
  q7test::PieceBuilder b;
  const uint16_t map = Started(b, "Media");
  // Bands of 20 rows (red, blue), then a stripe of every row's own grey, and a darker first column so
  // that a picture drawn mirrored or shifted is told apart.
  auto colour = [](int32_t x, int32_t y) -> uint32_t {
    if (x == 0) return 0x202020u;
    return y < 20 ? 0xFF0000u : y < 40 ? 0x0000FFu : 0x010101u * static_cast<uint32_t>(40 + y);
  };
  const std::vector<uint8_t> bmp = q7test::BmpBytes(160, 120, 24, colour);
  const media::Bytes record =
      media::MediaRecord(media::RecordSpec{2, "", 6, media::EmbeddedPart(1700, kivos::kFormatBmp, bmp), {}, 0, 0});
  q7test::PigBuilder pig = GreenField();
  pig.Media({100, 120, 260, 240}, false, {0, 0, 0, 0}, q7test::PigBytes(record.begin(), record.end()));
  q7test::RgbImage expected;
  expected.width = 160;
  expected.height = 120;
  for (int32_t y = 0; y < 120; ++y)
    for (int32_t x = 0; x < 160; ++x) expected.pixels.push_back(colour(x, y));
  ExpectShownOnField(b, map, pig, "media", expected, 100, 120);
}

// The media module sounds a Sound icon's WAV on the runtime's sink (on the input script's clock): the
// Display after the icon is not shown while the two seconds play, and is once they have. A runtime without
// the module's viewer counts the sound as played at once and shows the Display at the first shot.
TEST_F(PlayedPiece, ASoundIconsWavHoldsTheFlowlineUntilItHasPlayed) {
  q7test::PieceBuilder b;
  const uint16_t map = Started(b, "Sound");
  const std::vector<uint8_t> wav = q7test::WavBytes(8000, 1, 8, q7test::PcmPattern(16000, 1, 8));
  const media::Bytes record =
      media::MediaRecord(media::RecordSpec{2, "", 6, media::EmbeddedPart(1700, kivos::kFormatWav, wav), {}, 0, 0});
  const uint16_t sound = b.Add(map, kNodeSound, "Sound");
  b.SetAttribute(sound, kAttrSoundPlayMode, 0);
  b.SetAttribute(sound, kAttrSoundConcurrency, 0);  // the flowline waits for the sound
  b.SetProp(sound, 54, q7test::Bytes(record.begin(), record.end()));
  q7test::PigBuilder pig = GreenField();
  const q7test::PigBytes bytes = pig.Bytes();
  b.PictureDisplay(map, "After", q7test::Bytes(bytes.begin(), bytes.end()));
  const std::string piece = Write(b, {}, "sound");
  const std::string output =
      Play(piece, "sound", "1000 shot playing\n3500 shot played\n+20 close\n", base_ + "/runtime-c");
  std::array<int, 4> field{};
  for (const auto& [shot, shown] : {std::pair{"playing", false}, std::pair{"played", true}}) {
    q7test::RgbImage screen;
    ASSERT_TRUE(q7test::ReadPng(base_ + "/sound/" + shot + ".png", &screen)) << output;
    EXPECT_EQ(q7test::ColourBounds(screen, 0x00FF00, &field), shown) << shot << "\n" << output;
  }
}

}  // namespace
