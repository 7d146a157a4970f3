// Calculations given as text, compiled for the icons of an open piece as the authoring tool stores them,
// and the compiled code copied into a PieceBuilder so that the written file plays on its own. Free of the
// test framework, so that tools (q7demopiece) write playable pieces with it too.
//
//   std::vector<CalcText> calcs = {{icon, 1001, "x := 1"}};
//   WritePieceWithCalcs(builder, calcs, "P:\\piece.q7r", 9, &why);
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/piece_builder.h"

namespace q7test {

// The text of an icon's property: 1001 is the icon's own calculation (a statement), any other property an
// expression (a condition, a label).
struct CalcText {
  uint16_t icon = 0;
  uint16_t property = 1001;
  std::string text;
};

// Compiles each text for its icon of the open file and stores the code as that property of the node. 0, or
// the first error with the text that failed in *why.
int CompileCalcTexts(uint16_t file, const std::vector<CalcText>& texts, std::string* why = nullptr);
// Copies the compiled properties of the open file into the builder (1001 as the icon's calculation, with
// the flag that says it has one). 0 or 1 when one is missing.
int StoreCompiledCalcs(uint16_t file, const std::vector<CalcText>& texts, PieceBuilder& builder);

// Brings up (and down) what the compiler needs besides an open piece, for programs without the engine rig:
// the node store, tasks, the symbol dictionary, the function, variable and object tables and the
// interpreter's links.
void CompilerUp();
void CompilerDown();

// For programs without the engine rig: with the node store up (NodeStoreUp), brings up what the compiler
// stands on, writes the piece in the slot, opens it, compiles the texts, writes it again with the code and
// closes it. 0 or the first error (its text in *why).
int WritePieceWithCalcs(PieceBuilder& builder, const std::vector<CalcText>& texts, const char* path, uint16_t slot,
                        std::string* why = nullptr);

}  // namespace q7test
