// The main-road piece: a root Map holding a Display icon (a background and a bitmap), an Interaction with
// one button response "OK" (a standard style, branch exit) whose Calc counts the presses in the variable
// "Answered", and a second Display icon, shown once the Interaction is left. Written by q7demopiece for
// `./run demo`, played by the local player's tests under an input script and by the engine rig in-process.
//
//   PieceBuilder b;
//   const MilestonePiece m = BuildMilestonePiece(b, b.Root(kNodeMap));
//   WritePieceWithCalcs(b, m.calcs, "P:\\demo.q7r", 9);
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core.h"
#include "tests/support/calc_compile.h"
#include "tests/support/piece_builder.h"
#include "tests/support/pig_builder.h"

namespace q7test {

struct MilestonePiece {
  // The window's size as the piece asks for it: the client area is this less the title bar the piece also
  // asks for.
  static constexpr int32_t kWidth = 640, kHeight = 350;
  // Colours as GDI takes them (0x00BBGGRR).
  static constexpr uint32_t kBackground = 0xF8F0E0;  // the first display's background, the whole client area
  // The bitmap: 64 x 64 in four quadrants, red, green / blue, yellow, drawn 1:1.
  static constexpr plat::RECT kBitmap = {288, 96, 352, 160};
  static constexpr uint32_t kQuadrants[4] = {0x0000FF, 0x00C000, 0xFF0000, 0x00FFFF};
  // The second display: its own background over the whole client area and a green board.
  static constexpr uint32_t kSecondBackground = 0xC0F0FF;
  static constexpr plat::RECT kBoard = {240, 110, 400, 230};
  static constexpr uint32_t kBoardColour = 0x008000;
  // The button "OK" in system style 6, the standard push look.
  static constexpr uint16_t kButtonStyle = 6;
  static constexpr plat::RECT kButton = {280, 220, 360, 244};
  // A point of the button's inner bevel: the face colour while Up, the shadow while Down.
  static constexpr int kBevelX = 281, kBevelY = 232;

  uint16_t first = 0, question = 0, ok = 0, took = 0, second = 0;
  // The Calc's text, compiled once the piece is open (EngineRig::CompiledProperty, WritePieceWithCalcs).
  std::vector<CalcText> calcs;
};

// Adds the piece's icons under the root Map `map`, its variable, title and window size.
MilestonePiece BuildMilestonePiece(PieceBuilder& b, uint16_t map);

// What the main road's pieces share: the title, a caption, the window 640 x 350, the learner's records kept
// and one variable holding the integer 0.
void SetUpMainRoadPiece(PieceBuilder& b, const char* title, const char* variable);

// A Display icon under `parent` showing the picture (a PIG record).
uint16_t PictureDisplay(PieceBuilder& b, uint16_t parent, const char* title, const PigBuilder& picture);

// The input script that plays the piece on the headless screen: once the piece waits, the shot "up", the
// button pressed (the shot "down"), released over it, and once the second display shows the shot
// "after"; then the window is closed.
std::string MilestoneInputScript();

}  // namespace q7test
