// The expressions of a built piece compiled with the real compiler and stored as the authoring tool stores
// them: a Calc's calculation as its code (property 1001) and any other expression property as its
// compiled bytes. Needs the expression language up (symbol dictionary, function and variable tables,
// object tables, interpreter links) and the piece open as a world of the node store.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/piece_builder.h"

namespace q7test {

struct PieceExpression {
  uint16_t icon = 0;      // the builder's index
  uint16_t property = 0;  // 1001: a Calc's calculation
  std::string text;
};

// Brings up (and down) what the compiler needs besides an open piece: the node store, tasks, the symbol
// dictionary, the function, variable and object tables and the interpreter's links.
void CompilerUp();
void CompilerDown();

// Compiles the text against the open piece's icon and keeps the code as the icon's property; 0 or the
// compiler's error.
int CompileIconExpression(uint32_t icon, uint16_t property, const std::string& text);
// Puts the compiled code the open world (slot) holds for each expression into the builder.
int CopyCompiledInto(PieceBuilder& builder, uint16_t slot, const std::vector<PieceExpression>& expressions);

}  // namespace q7test
