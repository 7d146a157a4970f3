// The icon functions: the structure walks (parents, siblings, the three child lists), icon types,
// titles and ids, the icon log, showing and erasing icon displays from a calculation, display layers
// and putting decision paths back into play. Everything that shows or erases is asked of the display
// and the engine through their service tables.
#pragma once
#include <cstdint>

#include "base/node.h"
#include "expr/eval.h"

void InstallIconFunctions();

// The icon an argument names: a live icon (types 1 to 15) of an open file, else 0. Every icon
// function checks its arguments with it before it walks or asks anything of them.
NodeId IconArgument(int argc, Value* argv, int at);
// Node numbers below 7 (read as signed) are a file's system nodes.
inline bool IsSystemNode(NodeId id) { return static_cast<int16_t>(NodeIndex(id)) < 7; }

// The child list an optional list argument selects: absent or 0 list 2, 1 list 3, 2 list 4; 0 for
// anything else.
int ChildListArgument(int argc, Value* argv, int at);
