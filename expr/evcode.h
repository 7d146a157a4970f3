// The stored form of compiled expressions, shared by the compiler and the interpreter: token codes and
// the token stream kept with the code, opcodes, the CompiledCode block layout and small readers over it.
//
// CompiledCode block (offsets from its first byte; multi-byte fields in the byte order of the file
// that holds it, little-endian once loaded here):
//   0 u16 total size (at most 65488)
//   2 u16 instruction offset in units of 4 bytes (i)
//   4 u16 offset of the kept token stream, 0 when the block keeps none
//   6 operand pool: reals (8-byte double), integers (i32), texts (characters and a NUL), calls
//     {u16 argument count, u16 function id} and variable operands (6 bytes), none aligned
//   zero bytes up to 4i, then 4-byte instructions {u16 opcode, i16 operand}, the last OpEnd
//   the kept token stream up to the total
//
// Token stream: records {code} or {code, payload, code}; the payload of codes 17, 18, 19, 25, 28, 29,
// 30, 31 and 34 ends at the next byte equal to its code, code 22 carries 4 bytes, 24 a 6-byte variable
// operand, 33 a u16 function id. The stream ends with a record of code 0.
//
// Everything here may read blocks that came from a file: every reader checks its offsets against the
// block's total and the stream's end.
#pragma once
#include <cstdint>

#include "base/byteio.h"
#include "base/mem32_w.h"

enum TokenCode : uint8_t {
  kTokEnd = 0,
  kTokOpenParen = 1,
  kTokCloseParen = 2,
  kTokMultiply = 3,
  kTokDivide = 4,
  kTokPlus = 5,
  kTokMinus = 6,
  kTokEqual = 7,
  kTokGreater = 8,
  kTokLess = 9,
  kTokLessEqual = 10,
  kTokGreaterEqual = 11,
  kTokNotEqual = 12,
  kTokAnd = 13,
  kTokOr = 14,
  kTokNot = 15,
  kTokAssign = 16,
  kTokInteger = 17,
  kTokString = 18,
  kTokReal = 19,
  kTokFalse = 20,
  kTokTrue = 21,
  kTokReserved4 = 22,
  kTokLineEnd = 23,
  kTokVariable = 24,
  kTokBlank = 25,
  kTokUnknownOp = 26,
  kTokScanError = 27,
  kTokStringHigh = 28,
  kTokStringForeign = 29,
  kTokBlankHigh = 30,
  kTokBlankForeign = 31,
  kTokUnused32 = 32,
  kTokFunction = 33,
  kTokSymbol = 34,
  kTokConcat = 35,
  kTokTest = 36,
  kTokPower = 37,
  kTokListSep = 38,
  kTokColon = 39,
  kTokOn = 40,
  kTokOff = 41,
  kTokIf = 42,
  kTokThen = 43,
  kTokElse = 44,
  kTokEndKw = 45,
  kTokRepeat = 46,
  kTokWhile = 47,
  kTokExit = 48,
  kTokNext = 49,
  kTokWith = 50,
  kTokTo = 51,
  kTokDown = 52,
  kTokOpenBracket = 53,
  kTokCloseBracket = 54,
  kTokIn = 55,
};
constexpr int kTokLast = 55;

// The payload of a line continuation record.
constexpr uint8_t kContinuationChar = 0xAC;

// Whether a token record carries a payload that ends at the next byte equal to its code.
bool TokenHasDelimitedPayload(int code);
// The fixed payload length of codes 22, 24 and 33, else 0.
int TokenFixedPayload(int code);

enum OpCode : uint16_t {
  kOpEnd = 0,
  kOpPushReal = 1,
  kOpPushString = 2,
  kOpPushSmall = 3,
  kOpPushInteger = 7,
  kOpPushVariable = 8,
  kOpPushReference = 9,
  kOpStoreVariable = 10,
  kOpUnary = 11,
  kOpBinary = 12,
  kOpCompare = 13,
  kOpCall = 14,
  kOpDropSecond = 15,
  kOpJumpFalseKeep = 16,
  kOpJumpTrueKeep = 17,
  kOpJumpFalsePop = 18,
  kOpJump = 19,
  kOpPop = 20,
  kOpPushIconVariable = 21,
  kOpPushStringHigh = 22,
  kOpPushStringForeign = 23,
  kOpPushSymbol = 24,
  kOpNewList = 25,
  kOpNewPropList = 26,
  kOpListAppend = 27,
  kOpPropListAdd = 28,
  kOpSubscriptGet = 29,
  kOpSubscriptSet = 30,
  kOpPushIconReference = 31,
  kOpStoreReference = 32,
  kOpRepeatInStep = 33,
  kOpRepeatInStepSubscript = 34,
  kOpDuplicate = 35,
};
constexpr int kOpLast = 35;

// Kinds of pool operand an opcode takes.
enum PoolOperandKind {
  kPoolNone = 0,
  kPoolReal = 1,      // 8 bytes
  kPoolInteger = 2,   // 4 bytes
  kPoolText = 3,      // characters and a NUL
  kPoolCall = 4,      // 4 bytes
  kPoolVariable = 5,  // 6 bytes
};
// 0 for opcodes without a pool operand and for invalid opcodes (4, 5, 6 and above 35).
int OpPoolOperandKind(int opcode);
bool IsValidOpcode(int opcode);

constexpr uint32_t kCodeHeaderSize = 6;
constexpr uint32_t kCodeMaxTotal = 65488;

// VariableOperand, 6 bytes: u16 variable id, u16 run-time icon flag, u16 icon index.
struct VariableOperand {
  uint16_t id = 0;
  uint16_t runtime_icon = 0;
  uint16_t icon_index = 0;
};
constexpr int kVariableOperandSize = 6;
// Read on every variable instruction the interpreter runs: inline.
inline VariableOperand LoadVariableOperand(const uint8_t* p) {
  VariableOperand v;
  v.id = LoadU16LE(p);
  v.runtime_icon = LoadU16LE(p + 2);
  v.icon_index = LoadU16LE(p + 4);
  return v;
}
void StoreVariableOperand(uint8_t* p, const VariableOperand& v);

// A view of a locked CompiledCode block. Valid() is false for a block whose header does not hold
// together (sizes, offsets); the readers below give nothing for such a block.
struct CodeView {
  const uint8_t* data = nullptr;
  uint32_t size = 0;  // the bytes really there (the block's size)

  CodeView(const uint8_t* block, uint32_t block_size) : data(block), size(block_size) {}
  bool Valid() const;
  uint32_t Total() const;
  uint32_t InstructionStart() const;  // byte offset, 4i
  uint32_t InstructionEnd() const;    // the stream's offset or the total
  uint32_t InstructionCount() const;
  // The kept token stream, [start, end); both 0 when there is none.
  uint32_t StreamStart() const;
  uint32_t StreamEnd() const;
  // Instruction n (0-based): opcode and operand; false past the end.
  bool Instruction(uint32_t n, uint16_t* opcode, int16_t* operand) const;
  // The pool operand of instruction n with its length (8 reals, 4 integers and calls, 6 variables,
  // text length + 1); null when the instruction has none or it lies outside the pool.
  const uint8_t* PoolOperand(uint32_t n, uint32_t* length) const;
};

// One token record of a stream.
struct TokenRecord {
  uint32_t offset = 0;  // of the record's first code byte from the stream's start
  uint8_t code = 0;
  const uint8_t* payload = nullptr;
  uint32_t length = 0;  // payload bytes
};

// Reads a stream record by record; stops (Next gives false) at the end token, at the stream's end and
// at a record that does not hold together.
class TokenReader {
 public:
  TokenReader(const uint8_t* stream, uint32_t length) : s_(stream), n_(length) {}
  bool Next(TokenRecord* out);
  uint32_t Position() const { return at_; }
  bool Broken() const { return broken_; }

 private:
  const uint8_t* s_;
  uint32_t n_;
  uint32_t at_ = 0;
  bool done_ = false;
  bool broken_ = false;
};
