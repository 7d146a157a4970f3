/*
 * Puts three icons on a piece's main road, a picture, a question with one button and a second
 * picture, and writes the script that plays them. The pictures are drawn into builders and handed
 * over as bytes. Piece and script take the button's place from the same MilestonePiece constants,
 * so moving the button moves the click with it.
 */
#include "tests/support/milestone_piece.h"

#include "tests/support/pig_builder.h"

namespace q7test {

namespace {

// Row by row, the two halves add up to an index from 0 to 3: pixel (40, 10) of the 64 x 64 picture
// gives 0 + 1, the second colour.
PigBytes Quadrants() {
  const int w = MilestonePiece::kBitmap.right - MilestonePiece::kBitmap.left;
  const int h = MilestonePiece::kBitmap.bottom - MilestonePiece::kBitmap.top;
  std::vector<uint32_t> pixels;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pixels.push_back(MilestonePiece::kQuadrants[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)]);
  return EncodePictureImage(w, h, 24, pixels);
}

}  // namespace

void SetUpMainRoadPiece(PieceBuilder& b, const char* title, const char* variable) {
  b.SetPieceTitle(title);
  b.SetAttribute(1, 0x2000102, 1);  // a caption
  b.SetAttribute(1, 0x20004F0, 4);  // 640 x 350
  b.KeepsRecords();
  Bytes zero(16, 0);
  zero[1] = 1;  // integer 0
  b.Variable(variable, zero);
}

uint16_t PictureDisplay(PieceBuilder& b, uint16_t parent, const char* title, const PigBuilder& picture) {
  const PigBytes bytes = picture.Bytes();
  return b.PictureDisplay(parent, title, Bytes(bytes.begin(), bytes.end()));
}

MilestonePiece BuildMilestonePiece(PieceBuilder& b, uint16_t map) {
  using M = MilestonePiece;
  M m;
  SetUpMainRoadPiece(b, "Pelorvanta demo", "Answered");

  const plat::RECT all{0, 0, M::kWidth, M::kHeight};
  PigBuilder welcome(all);
  // The fill covers the whole area, so it has to come before the bitmap.
  welcome.FrameOff().FillFore(M::kBackground).Rect(all);
  const plat::RECT source{0, 0, M::kBitmap.right - M::kBitmap.left, M::kBitmap.bottom - M::kBitmap.top};
  welcome.BitmapInline(source, M::kBitmap, Quadrants());
  m.first = PictureDisplay(b, map, "Welcome", welcome);

  m.question = b.Interaction(map, "Question");
  m.ok = b.ButtonResponse(m.question, "OK", M::kButtonStyle, 0,
                          {static_cast<int16_t>(M::kButton.left), static_cast<int16_t>(M::kButton.top),
                           static_cast<int16_t>(M::kButton.right), static_cast<int16_t>(M::kButton.bottom)},
                          1);
  m.took = b.Calc(m.ok, "Took");
  b.At(m.took).flags |= 1u << 20;  // has a calculation
  // The text is only handed back here, and the caller compiles it into the Calc. The variable
  // starts at 0, so one press leaves 1.
  m.calcs.push_back({m.took, 1001, "Answered := Answered + 1"});

  PigBuilder thanks(all);
  thanks.FrameOff().FillFore(M::kSecondBackground).Rect(all).FillFore(M::kBoardColour).Rect(M::kBoard);
  m.second = PictureDisplay(b, map, "Thanks", thanks);
  return m;
}

std::string MilestoneInputScript() {
  // The button's centre, 320 and 232 with its present corners.
  const int x = (MilestonePiece::kButton.left + MilestonePiece::kButton.right) / 2;
  const int y = (MilestonePiece::kButton.top + MilestonePiece::kButton.bottom) / 2;
  const std::string at = std::to_string(x) + " " + std::to_string(y);
  // The shot "down" lies between press and release, so it shows the button held.
  return "# The piece waits at its interaction by then, its button Up.\n"
         "500 shot up\n"
         "+20 move " + at + "\n"
         "+20 down left\n"
         "+100 shot down\n"
         "+20 up left\n"
         "# The response is taken, the interaction left and the second display shown.\n"
         "+500 shot after\n"
         "+20 close\n";
}

}  // namespace q7test
