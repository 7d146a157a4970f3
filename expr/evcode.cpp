/*
 * Decodes compiled expression blocks and their kept token streams, checking offsets before any
 * bytes are handed out. CodeView works from the block header: its accessors give 0 when Valid
 * fails, which makes InstructionCount 0 and so stops Instruction and PoolOperand as well.
 * TokenReader walks a stream it is given, using the two payload functions to find where each
 * record ends.
 */
#include "expr/evcode.h"

#include <cstring>

#include "base/byteio.h"

bool TokenHasDelimitedPayload(int code) {
  switch (code) {
    case kTokInteger:
    case kTokString:
    case kTokReal:
    case kTokBlank:
    case kTokStringHigh:
    case kTokStringForeign:
    case kTokBlankHigh:
    case kTokBlankForeign:
    case kTokSymbol:
      return true;
    default:
      return false;
  }
}

// Gives 0 for the delimited codes too, so TokenReader::Next has to ask TokenHasDelimitedPayload
// first; a code that still gets 0 here is a one-byte record.
int TokenFixedPayload(int code) {
  switch (code) {
    case kTokReserved4:
      return 4;
    case kTokVariable:
      return kVariableOperandSize;
    case kTokFunction:
      return 2;
    default:
      return 0;
  }
}

bool IsValidOpcode(int opcode) { return opcode >= 0 && opcode <= kOpLast && (opcode < 4 || opcode > 6); }

int OpPoolOperandKind(int opcode) {
  switch (opcode) {
    case kOpPushReal:
      return kPoolReal;
    case kOpPushInteger:
      return kPoolInteger;
    case kOpPushString:
    case kOpPushStringHigh:
    case kOpPushStringForeign:
    case kOpPushSymbol:
      return kPoolText;
    case kOpCall:
      return kPoolCall;
    case kOpPushVariable:
    case kOpPushReference:
    case kOpStoreVariable:
    case kOpPushIconVariable:
    case kOpPushIconReference:
      return kPoolVariable;
    default:
      return kPoolNone;
  }
}

void StoreVariableOperand(uint8_t* p, const VariableOperand& v) {
  StoreU16LE(p, v.id);
  StoreU16LE(p + 2, v.runtime_icon);
  StoreU16LE(p + 4, v.icon_index);
}

bool CodeView::Valid() const {
  // Must come first: the loads below read all six header bytes.
  if (!data || size < kCodeHeaderSize) return false;
  uint32_t total = LoadU16LE(data);
  uint32_t instr = 4u * LoadU16LE(data + 2);
  uint32_t stream = LoadU16LE(data + 4);
  if (total > size || total < kCodeHeaderSize || instr < kCodeHeaderSize || instr > total) return false;
  if (stream != 0 && (stream < instr || stream > total)) return false;
  return true;
}

uint32_t CodeView::Total() const { return Valid() ? LoadU16LE(data) : 0; }
uint32_t CodeView::InstructionStart() const { return Valid() ? 4u * LoadU16LE(data + 2) : 0; }

uint32_t CodeView::InstructionEnd() const {
  if (!Valid()) return 0;
  uint32_t stream = LoadU16LE(data + 4);
  return stream ? stream : LoadU16LE(data);
}

uint32_t CodeView::InstructionCount() const {
  // The division drops a trailing partial instruction: start 16 and end 30 give 3 instructions,
  // and the last 2 bytes are ignored.
  return Valid() ? (InstructionEnd() - InstructionStart()) / 4 : 0;
}

uint32_t CodeView::StreamStart() const { return Valid() ? LoadU16LE(data + 4) : 0; }
uint32_t CodeView::StreamEnd() const { return StreamStart() ? LoadU16LE(data) : 0; }

bool CodeView::Instruction(uint32_t n, uint16_t* opcode, int16_t* operand) const {
  if (n >= InstructionCount()) return false;
  const uint8_t* p = data + InstructionStart() + 4 * n;
  *opcode = LoadU16LE(p);
  *operand = LoadI16LE(p + 2);
  return true;
}

const uint8_t* CodeView::PoolOperand(uint32_t n, uint32_t* length) const {
  uint16_t op;
  int16_t operand;
  if (!Instruction(n, &op, &operand)) return nullptr;
  int kind = OpPoolOperandKind(op);
  // The cast keeps the comparison signed, so a negative operand is refused along with offsets that
  // point into the header.
  if (kind == kPoolNone || operand < static_cast<int16_t>(kCodeHeaderSize)) return nullptr;
  uint32_t at = static_cast<uint32_t>(operand);
  uint32_t pool_end = InstructionStart();
  if (at >= pool_end) return nullptr;
  uint32_t len = 0;
  switch (kind) {
    case kPoolReal:
      len = 8;
      break;
    case kPoolInteger:
    case kPoolCall:
      len = 4;
      break;
    case kPoolVariable:
      len = kVariableOperandSize;
      break;
    case kPoolText: {
      // The search stops at the pool's end, so a text without a NUL is refused instead of running
      // on into the instructions.
      const void* nul = std::memchr(data + at, 0, pool_end - at);
      if (!nul) return nullptr;
      len = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - (data + at)) + 1;
      break;
    }
  }
  // Catches fixed-size operands that straddle the end: a real at 12 in a pool ending at 16 would
  // need bytes up to 20.
  if (at + len > pool_end) return nullptr;
  if (length) *length = len;
  return data + at;
}

// The end token is delivered as a record of its own with true; the call after it gives false. On
// false, out is left unchanged.
bool TokenReader::Next(TokenRecord* out) {
  if (done_ || at_ >= n_) {
    if (!done_ && at_ >= n_) broken_ = true;  // no end token before the stream's end
    done_ = true;
    return false;
  }
  TokenRecord r;
  r.offset = at_;
  r.code = s_[at_];
  uint32_t p = at_ + 1;
  if (TokenHasDelimitedPayload(r.code)) {
    const void* close = std::memchr(s_ + p, r.code, n_ - p);
    if (!close) {
      broken_ = done_ = true;
      return false;
    }
    uint32_t q = static_cast<uint32_t>(static_cast<const uint8_t*>(close) - s_);
    // For the bytes 17, '4', '2', 17 at offset 0 the closing code is at 3, so the payload starts
    // at 1 with length 2 and the next record at 4.
    r.payload = s_ + p;
    r.length = q - p;
    p = q + 1;
  } else if (int fixed = TokenFixedPayload(r.code)) {
    // The extra 1 is the closing code byte: a function record takes 4 bytes, the code, two of
    // payload and the code again.
    if (p + fixed + 1 > n_ || s_[p + fixed] != r.code) {
      broken_ = done_ = true;
      return false;
    }
    r.payload = s_ + p;
    r.length = static_cast<uint32_t>(fixed);
    p += fixed + 1;
  }
  at_ = p;
  if (r.code == kTokEnd) done_ = true;
  *out = r;
  return true;
}
