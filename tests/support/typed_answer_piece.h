// The typed-answer piece: a root Map holding a Display icon with a styled question (a plain and a large,
// bold, coloured style), an Interaction with a text-entry field and two text-entry responses, "Rome" and
// "Paris" (branch exit), whose Calcs set the variable "Answer" to 1 and 2, and a Display icon shown once
// the Interaction is left. Played by the local player's tests under an input script that types the answer
// and by the engine rig in-process.
//
//   PieceBuilder b;
//   const TypedAnswerPiece t = BuildTypedAnswerPiece(b, b.Root(kNodeMap));
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core.h"
#include "tests/support/calc_compile.h"
#include "tests/support/piece_builder.h"

namespace q7test {

struct TypedAnswerPiece {
  // The window's size as the piece asks for it (a title bar included).
  static constexpr int32_t kWidth = 640, kHeight = 350;
  // Colours as GDI takes them (0x00BBGGRR).
  static constexpr uint32_t kBackground = 0xF0F8FF;  // the question's display, the whole client area
  static constexpr uint32_t kEmphasis = 0x2020C0;    // the large style's colour
  // The question's text and where it is laid out.
  static constexpr plat::RECT kQuestion = {40, 40, 600, 140};
  // The field's box (the Interaction's stored box).
  static constexpr plat::RECT kField = {200, 200, 440, 226};
  // The answer's display: a green board, shown after the Interaction.
  static constexpr plat::RECT kBoard = {480, 260, 600, 320};
  static constexpr uint32_t kBoardColour = 0x00A000;

  uint16_t question = 0, capital = 0, rome = 0, paris = 0, right = 0;
  // The Calcs' texts, compiled once the piece is open (EngineRig::CompiledProperty).
  std::vector<CalcText> calcs;
};

// Adds the piece's icons under the root Map `map`, its text styles, variable, title and window size.
TypedAnswerPiece BuildTypedAnswerPiece(PieceBuilder& b, uint16_t map);

// The input script for the headless screen: once the piece waits, the shot "question", then "Paris" typed
// and Return; once the answer's display shows, the shot "answered"; then the window is closed.
std::string TypedAnswerInputScript();

}  // namespace q7test
