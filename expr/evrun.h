// The interpreter: runs CompiledCode blocks on a value stack shared by nested evaluations, checks stored
// blocks before they run, converts blocks between byte orders and visits their variable and function ids.
#pragma once
#include <cstdint>

#include "expr/eval.h"
#include "expr/evcode.h"

constexpr int kValueStackSlots = 40;

// Interpreter status words.
constexpr uint16_t kStatusOk = 0;
constexpr uint16_t kStatusTooComplex = 10;
constexpr uint16_t kStatusNoMemory = 11;
constexpr uint16_t kStatusAssignRefused = 12;
constexpr uint16_t kStatusRunStateChanged = 0xFFFA;
constexpr uint16_t kStatusStackUnderflow = 0xFFFC;
constexpr uint16_t kStatusInvalidOperator = 0xFFFD;
constexpr uint16_t kStatusInvalidPush = 0xFFFE;
constexpr uint16_t kStatusInvalidCode = 0xFFFF;

uint16_t InterpreterStatus();
void SetInterpreterStatus(uint16_t status);
// While above 0 no assignment may run.
int16_t NoAssignmentDepth();

// Runs a locked block of size bytes for the icon. With assign 0 stores are refused (status 12). Gives 0,
// 10, 11, 12, -1, -2, -3 or -4; a block that does not hold together gives -1 without running. The
// result belongs to the caller.
int EvaluateCode(uint32_t icon, const uint8_t* code, uint32_t size, Value* out, int assign);
// The same for a block whose size is taken from its own header.
int EvaluateCode(uint32_t icon, const uint8_t* code, Value* out, int assign);

// 1 when the block holds together: header, pool operands, opcodes, jump targets, a final OpEnd and a
// token stream that reads to its end token.
int ValidateCompiledCode(const uint8_t* code, uint32_t size);

// Converts a block between byte orders in place: direction 1 when it is in the other order, 0 when it
// is in this machine's. 0 (nothing past the header touched) when the block does not hold together.
int SwapCompiledCode(uint8_t* code, uint32_t size, int direction);

// Visits every variable (kind 0, 6 bytes) and function id (kind 1, u16) of the block; the callback may
// change the copy it is given and gives 0 to stop. 1 when the visit completed; *changed set to 1 when
// an id was rewritten.
using CodeIdCallback = int (*)(uint8_t* id, int kind, void* context);
int RemapCodeIds(uint8_t* code, uint32_t size, CodeIdCallback callback, void* context, int* changed);

// Calls of functions that are not system functions (ids 1 to 12287); the default leaves the result
// empty.
using ExternalCallHandler = int (*)(uint32_t icon, uint32_t id, int argc, Value* argv, Value* out);
void SetExternalCallHandler(ExternalCallHandler handler);

// Points the value layer's status link and the compiler's evaluation link at this interpreter.
void InstallInterpreterLinks();
// The number of values on the stack (0 between evaluations).
int ValueStackDepth();

// The interpreter's fast paths (variables resolved once per block run, the counting step of a repeat
// loop run as one) are on by default; off, every instruction runs through the general calls. They give
// the same values, stores and change reports: tests run both ways and compare.
void SetInterpreterFastPaths(bool on);
bool InterpreterFastPaths();
