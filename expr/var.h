// Variable storage: the values of the running piece's variables by scope, read and assigned through
// GetVariableValue and SetVariableValue, and the variable scope icon that embedded text and scripts
// resolve foreign variables against.
#pragma once
#include <cstdint>

#include "expr/eval.h"

// Fills out with the variable's value (a view that shares the variable's storage: a caller that keeps
// it makes its own copy). Gives 1 when the value is not the empty string.
int GetVariableValue(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, Value* out);
// Assigns; the variable takes over what the value owns (a string block, an object reference).
// Gives 1, or 0 when the variable cannot be assigned (no id, no memory).
int SetVariableValue(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, Value* value);
int SetVariableInteger(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, int32_t number);
int SetVariableText(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, const char* text);
// The stored value of a variable in a scope (0: the current piece's file), without the @-mapping;
// clears the value and gives 0 when there is none.
int ReadVariableValue(uint32_t scope, uint16_t id, Value* out);
// The icon argument when it names a valid icon (0 when it names an invalid one); else the calling
// icon's file; else the current piece's file.
uint32_t ResolveVariableScope(uint32_t calling_icon, uint32_t icon_arg);

void SetVariableScopeIcon(uint32_t icon);
uint32_t GetVariableScopeIcon();

// The global array of the ArrayGet and ArraySet functions: indexes 0 to 2500.
constexpr uint32_t kArrayLast = 2500;
// The value stored at the index as it is (shared with the array), or the empty value.
void ArrayGet(int32_t index, Value* out);
// Stores the value (the array takes over what it owns) and gives it as stored; an index outside the
// array stores nothing. Refused with interpreter status 12 while no assignment may run.
void ArraySet(int32_t index, Value* value, Value* out);

// Releases every stored value (end of a run, tests).
void FreeAllVariables();
// The number of variable slots in use.
uint32_t VariableSlotCount();
