// Runs calculation texts on an open piece (an EngineRig's): the text is compiled for a Calc icon of the
// piece, stored as its calculation and evaluated as the engine evaluates an icon's calculation.
#pragma once
#include <cstdint>
#include <string>

struct Value;

namespace q7test {

// The interpreter's status (0xFFFA when the calculation changed the run state), or -100 when the text
// does not compile.
int RunCalcText(uint32_t icon, const std::string& text);

// The value of an expression compiled for the icon and run as its calculation, in its text form (an empty
// text is "", the integer 0 is "0"); "<error N>" when it does not compile.
std::string EvalCalcExpression(uint32_t icon, const std::string& expression);

// A value's text form as ConvertValue makes it (the value is left alone).
std::string ValueText(const Value* v);
// The text of a system variable as the icon reads it.
std::string SysVarText(uint32_t icon, const char* name);

}  // namespace q7test
