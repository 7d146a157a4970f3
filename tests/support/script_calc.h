// Pieces with JavaScript: a Calc icon whose calculation is a script (the script option, attribute
// 0x2020640, and the text with its NUL as property 34), and the stored variables an icon keeps of its own
// (property 87: by variable id, a 16-byte stored value).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/piece_builder.h"

namespace q7test {

inline uint16_t ScriptCalc(PieceBuilder& builder, uint16_t parent, const char* title, const std::string& script) {
  const uint16_t icon = builder.Calc(parent, title);
  builder.SetAttribute(icon, 0x2020640, 1);
  builder.SetProp(icon, 34, Bytes(script.c_str(), script.c_str() + script.size() + 1));
  return icon;
}

// The icon keeps its own value of each variable, the integer given (the variables must exist).
inline void IconOwnVariables(PieceBuilder& builder, uint16_t icon, const std::map<std::string, int32_t>& values) {
  std::map<uint16_t, Bytes> stored;
  for (const auto& [name, n] : values) {
    Bytes value(16, 0);
    value[1] = 1;  // integer
    for (int i = 0; i < 4; ++i) value[2 + i] = static_cast<uint8_t>(static_cast<uint32_t>(n) >> (8 * i));
    stored[builder.VariableId(name)] = value;
  }
  builder.SetProp(icon, 87, PropBlockBytes(stored));
}

}  // namespace q7test
