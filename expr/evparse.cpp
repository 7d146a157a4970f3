/*
 * Compiles a token stream into code for a stack machine in a single pass, and resolves icon titles
 * and variable names to the numbers that operands carry. Parser::Run starts at a statement list or
 * an expression and descends through one method per precedence level; as operands and operators
 * are recognised, instructions go to code_ and constants to pool_. Forward jumps are emitted
 * unfinished and patched once their target is reached. At the end Run packs the pool, the
 * instructions and a copy of the token stream into one memory block. The calc-compile flag is
 * shared state that decides whether calc-only functions and variables are accepted.
 */
#include "expr/evparse.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "engine/services.h"
#include "expr/cplinks.h"
#include "expr/ev_sfunc.h"
#include "expr/eval.h"
#include "expr/exvar.h"
#include "expr/sysvar.h"
#include "expr/title.h"

namespace {

int g_calc_compile = 0;

constexpr uint16_t kNone = 65535;
constexpr uint32_t kPoolOperandLimit = 32767;
// Nesting of expressions and statements beyond what any real text needs; deeper text is refused.
constexpr int kMaxNesting = 200;

struct Instruction {
  uint16_t op;
  uint16_t operand;
};

// A parsing method that fails returns false with error_ set and the cursor at the place to report.
// Fail keeps the first error; callers that know better overwrite error_ directly. Error 19, set by
// Primary where no operand starts, doubles as a signal: callers turn it into the error for their
// own context, or take it as the end of an argument list.
class Parser {
 public:
  Parser(const uint8_t* stream, uint32_t length, uint16_t file)
      : s_(stream), n_(length), file_(file), pool_(kCodeHeaderSize, '\0') {}

  int Run(int expression_form, MemHandle* out_code, int32_t* out_error_offset);

 private:
  struct Saved {
    uint32_t pos;
    size_t count;
  };

  // Token reading.
  uint32_t Decode(uint32_t at, TokenRecord* r) const;
  void ReadAt(uint32_t at);
  void Advance();
  bool Accept(int code) {
    if (cur_.code != code) return false;
    Advance();
    return true;
  }
  int PeekCode() const;
  Saved Save() const { return {cur_.offset, code_.size()}; }
  // Going back drops the instructions emitted since Save, but not their constants: those bytes
  // stay in the pool unreferenced.
  void Restore(const Saved& s) {
    code_.resize(s.count);
    ReadAt(s.pos);
  }

  bool Fail(int e) {
    if (!error_) error_ = e;
    return false;
  }
  // A missing operand after an operator at `at` is error 14 there.
  bool Missing(const Saved& at) {
    // Moves the cursor back to the operator, so that "3 +" is reported at the "+" and not at the
    // end of the text. Other errors keep their own position.
    if (error_ == 19) {
      Restore(at);
      error_ = 14;
    }
    return false;
  }

  uint16_t Emit(uint16_t op, int operand = 0) {
    code_.push_back({op, static_cast<uint16_t>(operand)});
    return static_cast<uint16_t>(code_.size() - 1);
  }
  // Unfinished jumps to one target form a chain: the operand of each holds the index of the
  // previous one, and kNone ends it. The walk points them all at the next instruction to be
  // emitted, so Patch has to be called exactly when the target position is reached.
  void Patch(uint16_t chain) {
    while (chain != kNone && chain < code_.size()) {
      uint16_t next = code_[chain].operand;
      code_[chain].operand = static_cast<uint16_t>(code_.size());
      chain = next;
    }
  }
  bool Pool(const void* data, size_t size, uint16_t* offset) {
    // The test comes before the append: an item may run past the limit, but its offset may not.
    if (pool_.size() > kPoolOperandLimit) return Fail(1);
    *offset = static_cast<uint16_t>(pool_.size());
    pool_.append(static_cast<const char*>(data), size);
    return true;
  }
  bool EmitPooled(uint16_t op, const void* data, size_t size) {
    uint16_t at;
    if (!Pool(data, size, &at)) return false;
    Emit(op, at);
    return true;
  }

  bool Enter() {
    if (++depth_ > kMaxNesting) return Fail(10);
    return true;
  }
  void Leave() { --depth_; }

  static bool StartsStatement(int code) {
    return code == kTokVariable || code == kTokFunction || code == kTokTest || code == kTokIf ||
           code == kTokRepeat || code == kTokExit || code == kTokNext;
  }

  bool StatementList(bool* empty);
  bool Statement();
  bool If();
  bool ElsePart();
  bool Repeat();
  bool Expression();
  bool Logical();
  bool Comparison();
  bool Binary(int level);
  bool Unary();
  bool Primary();
  bool Call();
  bool TestCall();
  bool ListLiteral();
  bool ArgumentList(uint16_t id, int* count);
  bool VariableOperandCode(bool target, bool* subscripted);

  const uint8_t* s_;
  uint32_t n_;
  uint16_t file_;
  TokenRecord cur_;
  std::string pool_;
  std::vector<Instruction> code_;
  uint16_t loop_top_ = kNone;
  uint16_t loop_exit_ = kNone;
  int error_ = 0;
  int depth_ = 0;
};

// Offsets in the record are made relative to the whole stream. When the reader has no token, the
// record is a default one placed at `at`, and the returned position is the end of the stream.
uint32_t Parser::Decode(uint32_t at, TokenRecord* r) const {
  TokenReader reader(s_ + at, at < n_ ? n_ - at : 0);
  if (!reader.Next(r)) {
    *r = TokenRecord{};
    r->offset = at;
    return n_;
  }
  r->offset += at;
  return at + reader.Position();
}

void Parser::ReadAt(uint32_t at) {
  uint32_t next = Decode(at, &cur_);
  while (cur_.code == kTokBlank || cur_.code == kTokBlankHigh || cur_.code == kTokBlankForeign) next = Decode(next, &cur_);
}

// Only the current token is kept, so it is decoded again to find where it ends. Blanks are
// skipped, and leaving a line end also skips the line ends after it, so blank lines look like a
// single separator to the grammar. At the end token the cursor stays put.
void Parser::Advance() {
  const bool left_line_end = cur_.code == kTokLineEnd;
  if (cur_.code == kTokEnd) return;
  TokenRecord r;
  uint32_t next = Decode(cur_.offset, &r);
  for (;;) {
    next = Decode(next, &cur_);
    if (cur_.code == kTokBlank || cur_.code == kTokBlankHigh || cur_.code == kTokBlankForeign) continue;
    if (left_line_end && cur_.code == kTokLineEnd) continue;
    break;
  }
  (void)next;
}

int Parser::PeekCode() const {
  TokenRecord r;
  uint32_t next = Decode(cur_.offset, &r);
  if (r.code == kTokEnd) return kTokEnd;
  do {
    next = Decode(next, &r);
  } while (r.code == kTokBlank || r.code == kTokBlankHigh || r.code == kTokBlankForeign);
  return r.code;
}

int Parser::Run(int expression_form, MemHandle* out_code, int32_t* out_error_offset) {
  ReadAt(0);
  bool ok;
  if (expression_form) {
    ok = cur_.code == kTokEnd || Expression();
    if (ok && cur_.code != kTokEnd) ok = Fail(5);
  } else {
    bool empty = true;
    ok = StatementList(&empty);
    if (ok) {
      Accept(kTokLineEnd);
      // Error 33 is for text that never began a statement; leftovers after a good statement are
      // error 5.
      if (cur_.code != kTokEnd) ok = Fail(empty && !StartsStatement(cur_.code) ? 33 : 5);
    }
  }
  if (!ok) {
    if (!error_) error_ = 5;
    *out_error_offset = static_cast<int32_t>(cur_.offset);
    return error_;
  }
  Emit(kOpEnd);
  // The pool is rounded up to whole 4-byte units so that the instructions start aligned. A pool of
  // 22 bytes gives i = 6, so instructions start at 24; five of them put the stream at 44.
  const uint32_t i = static_cast<uint32_t>((pool_.size() + 3) / 4);
  const uint32_t stream_at = 4 * i + 4 * static_cast<uint32_t>(code_.size());
  const uint32_t total = stream_at + n_;
  if (total > kCodeMaxTotal) {
    *out_error_offset = static_cast<int32_t>(cur_.offset);
    return 1;
  }
  MemHandle h = MemAlloc(static_cast<int32_t>(total), kMemMovableZero);
  if (!h) {
    *out_error_offset = static_cast<int32_t>(cur_.offset);
    return 11;
  }
  auto* p = static_cast<uint8_t*>(MemLock(h));
  std::memcpy(p, pool_.data(), pool_.size());
  // The pool began with kCodeHeaderSize placeholder bytes, which makes its offsets count from the
  // start of the block. The header must be written after the pool is copied, or the placeholder
  // would wipe it.
  StoreU16LE(p, static_cast<uint16_t>(total));
  StoreU16LE(p + 2, static_cast<uint16_t>(i));
  StoreU16LE(p + 4, static_cast<uint16_t>(stream_at));
  for (size_t k = 0; k < code_.size(); ++k) {
    StoreU16LE(p + 4 * i + 4 * k, code_[k].op);
    StoreU16LE(p + 4 * i + 4 * k + 2, code_[k].operand);
  }
  std::memcpy(p + stream_at, s_, n_);
  MemUnlock(h);
  *out_code = h;
  return 0;
}

// After at least one statement the cursor is left on the line end that follows the last one, for
// the caller to accept. When the list is empty that line end is already used up, which is why
// callers ask for it only if empty is false.
bool Parser::StatementList(bool* empty) {
  *empty = true;
  Accept(kTokLineEnd);
  if (!StartsStatement(cur_.code)) return true;
  for (;;) {
    if (!Statement()) return false;
    *empty = false;
    if (cur_.code != kTokLineEnd) return true;
    Saved at = Save();
    Advance();
    if (!StartsStatement(cur_.code)) {
      Restore(at);
      return true;
    }
  }
}

bool Parser::Statement() {
  if (!Enter()) return false;
  bool ok = true;
  switch (cur_.code) {
    case kTokVariable: {
      bool sub = false;
      if (!VariableOperandCode(true, &sub)) {
        ok = false;
        break;
      }
      Saved assign = Save();
      if (!Accept(kTokAssign)) {
        ok = Fail(5);
        break;
      }
      if (!Expression()) {
        ok = Missing(assign);
        break;
      }
      // The store leaves the assigned value on the stack, as an assignment inside an expression
      // needs; a statement has no use for it.
      Emit(sub ? kOpSubscriptSet : kOpStoreReference);
      Emit(kOpPop);
      break;
    }
    case kTokFunction:
    case kTokTest:
      ok = Primary();
      if (ok) Emit(kOpPop);
      break;
    case kTokExit: {
      Saved at = Save();
      Advance();
      if (Accept(kTokRepeat)) {
        if (loop_top_ == kNone) {
          Restore(at);
          ok = Fail(41);
          break;
        }
        // The new jump becomes the head of the loop's exit chain, with the former head as its
        // operand; Repeat patches the whole chain when the loop ends.
        loop_exit_ = Emit(kOpJump, loop_exit_);
      } else {
        Emit(kOpEnd);
      }
      break;
    }
    case kTokNext: {
      Saved at = Save();
      Advance();
      if (!Accept(kTokRepeat)) {
        ok = Fail(5);
        break;
      }
      if (loop_top_ == kNone) {
        Restore(at);
        ok = Fail(41);
        break;
      }
      Emit(kOpJump, loop_top_);
      break;
    }
    case kTokIf:
      ok = If();
      break;
    case kTokRepeat:
      ok = Repeat();
      break;
    default:
      ok = Fail(33);
      break;
  }
  Leave();
  return ok;
}

// An "else" with a statement on the same line needs no "end if" here. In an "else if" chain that
// statement is a nested If, which takes the closing "end if" itself.
bool Parser::ElsePart() {
  Advance();  // "else"
  if (cur_.code != kTokLineEnd) return Statement();
  bool empty = true;
  if (!StatementList(&empty)) return false;
  if (!empty && !Accept(kTokLineEnd)) return Fail(5);
  if (!Accept(kTokEndKw)) return Fail(36);
  if (!Accept(kTokIf)) return Fail(34);
  return true;
}

bool Parser::If() {
  Advance();  // "if"
  if (!Expression()) return false;
  if (!Accept(kTokThen)) return Fail(35);
  uint16_t j1 = Emit(kOpJumpFalsePop, kNone);
  if (cur_.code == kTokLineEnd) {
    bool empty = true;
    if (!StatementList(&empty)) return false;
    if (!empty && !Accept(kTokLineEnd)) return Fail(5);
    if (cur_.code == kTokElse) {
      // This jump takes the then part past the else part. It has to be emitted before j1 is
      // patched, so that a false condition lands behind it, at the start of the else part.
      uint16_t j2 = Emit(kOpJump, kNone);
      Patch(j1);
      if (!ElsePart()) return false;
      Patch(j2);
      return true;
    }
    if (!Accept(kTokEndKw)) return Fail(36);
    if (!Accept(kTokIf)) return Fail(34);
    Patch(j1);
    return true;
  }
  if (!Statement()) return false;
  bool has_else = cur_.code == kTokElse;
  // After a one-line "if" the "else" may stand on the next line. If something else is there, the
  // line end is given back to separate the statements.
  if (!has_else && cur_.code == kTokLineEnd) {
    Saved at = Save();
    Advance();
    if (cur_.code == kTokElse) has_else = true;
    else Restore(at);
  }
  if (has_else) {
    uint16_t j2 = Emit(kOpJump, kNone);
    Patch(j1);
    if (!ElsePart()) return false;
    Patch(j2);
  } else {
    Patch(j1);
  }
  return true;
}

bool Parser::Repeat() {
  // An inner loop takes over both fields, so done puts the outer loop's values back on the way
  // out; "exit repeat" after the inner loop then refers to the outer one again.
  const uint16_t saved_top = loop_top_, saved_exit = loop_exit_;
  auto done = [&](bool ok) {
    loop_top_ = saved_top;
    loop_exit_ = saved_exit;
    return ok;
  };
  Advance();  // "repeat"
  bool empty = true;
  if (Accept(kTokWhile)) {
    uint16_t top = static_cast<uint16_t>(code_.size());
    if (!Expression()) return done(false);
    uint16_t exit = Emit(kOpJumpFalsePop, kNone);
    if (cur_.code != kTokLineEnd) return done(Fail(5));
    // Set only after the condition is parsed. The conditional jump is the first link of the exit
    // chain, so one Patch settles it and each "exit repeat".
    loop_top_ = top;
    loop_exit_ = exit;
    if (!StatementList(&empty)) return done(false);
    Emit(kOpJump, loop_top_);
    Patch(loop_exit_);
  } else if (Accept(kTokWith)) {
    if (cur_.code != kTokVariable) return done(Fail(40));
    bool sub = false;
    if (!VariableOperandCode(true, &sub)) {
      error_ = error_ == 56 ? 56 : 40;
      return done(false);
    }
    uint16_t top, exit;
    bool in_form = false;
    if (cur_.code == kTokAssign) {
      // The original reference stays on the stack for the whole loop, and the store uses up the
      // copy. A subscripted target is two entries, container and index, hence the count of 2.
      Emit(kOpDuplicate, sub ? 2 : 1);
      Advance();
      if (!Expression()) {
        error_ = 40;
        return done(false);
      }
      bool down = Accept(kTokDown);
      if (!Accept(kTokTo)) return done(Fail(40));
      // The first pass jumps over the step straight to the store. In "i = 1 to 3" the body sees 1,
      // 2 and 3; then 4 is stored, 4 <= 3 fails, and i is left at 4. The code of the limit lies
      // inside the loop, so it is evaluated on each pass. "next repeat" goes to top and therefore
      // still steps.
      uint16_t skip = Emit(kOpJump, kNone);
      top = static_cast<uint16_t>(code_.size());
      if (sub) {
        Emit(kOpDuplicate, 2);
        Emit(kOpDuplicate, -2);
        Emit(kOpSubscriptGet);
      } else {
        Emit(kOpDuplicate, 1);
        Emit(kOpDuplicate, -1);
      }
      Emit(kOpPushSmall, 1);
      Emit(kOpBinary, down ? kTokMinus : kTokPlus);
      Patch(skip);
      Emit(sub ? kOpSubscriptSet : kOpStoreReference);
      if (!Expression()) {
        error_ = 40;
        return done(false);
      }
      Emit(kOpCompare, down ? kTokGreaterEqual : kTokLessEqual);
      Emit(kOpDropSecond);
      exit = Emit(kOpJumpFalsePop, kNone);
    } else if (cur_.code == kTokIn) {
      in_form = true;
      // The position counter lies above the target and starts at 0, so the first pass raises it to
      // 1. It is duplicated along with the target for the step instruction, whose result decides
      // whether the loop goes on. The list expression is evaluated on each pass.
      Emit(kOpPushSmall, 0);
      top = static_cast<uint16_t>(code_.size());
      Emit(kOpPushSmall, 1);
      Emit(kOpBinary, kTokPlus);
      Emit(kOpDuplicate, sub ? 3 : 2);
      Advance();
      if (!Expression()) {
        error_ = 40;
        return done(false);
      }
      Emit(sub ? kOpRepeatInStepSubscript : kOpRepeatInStep);
      exit = Emit(kOpJumpFalsePop, kNone);
    } else {
      return done(Fail(40));
    }
    if (cur_.code != kTokLineEnd) return done(Fail(37));
    loop_top_ = top;
    loop_exit_ = exit;
    if (!StatementList(&empty)) return done(false);
    Emit(kOpJump, loop_top_);
    // The chain is patched before the pops, so that leaving by the condition and by "exit repeat"
    // both remove the counter and the target from the stack.
    Patch(loop_exit_);
    if (in_form) Emit(kOpPop);
    if (sub) Emit(kOpPop);
    Emit(kOpPop);
  } else {
    return done(Fail(38));
  }
  if (!empty && !Accept(kTokLineEnd)) return done(Fail(36));
  if (!Accept(kTokEndKw)) return done(Fail(36));
  if (!Accept(kTokRepeat)) return done(Fail(39));
  return done(true);
}

bool Parser::Expression() {
  if (!Enter()) return false;
  bool ok;
  // A leading variable is first tried as an assignment target, since a target needs a reference
  // where a value needs the content. If no assignment sign follows, the attempt and its error are
  // undone and the same tokens are parsed as a value. The recursion makes chained assignments
  // group to the right.
  if (cur_.code == kTokVariable) {
    Saved start = Save();
    bool sub = false;
    if (VariableOperandCode(true, &sub) && cur_.code == kTokAssign) {
      Saved assign = Save();
      Advance();
      ok = Expression() ? true : Missing(assign);
      if (ok) Emit(sub ? kOpSubscriptSet : kOpStoreReference);
      Leave();
      return ok;
    }
    Restore(start);
    error_ = 0;
  }
  ok = Logical();
  Leave();
  return ok;
}

// "and" and "or" have the same precedence and group from the left: "1 or 0 and 0" is (1 or 0) and
// 0, which is 0. The jump skips the right operand when the left one settles the pair.
bool Parser::Logical() {
  if (!Comparison()) return false;
  while (cur_.code == kTokAnd || cur_.code == kTokOr) {
    Saved at = Save();
    uint16_t j = Emit(cur_.code == kTokAnd ? kOpJumpFalseKeep : kOpJumpTrueKeep, kNone);
    Advance();
    if (!Comparison()) return Missing(at);
    Patch(j);
  }
  return true;
}

bool IsComparison(int code) {
  return code == kTokEqual || code == kTokGreater || code == kTokLess || code == kTokLessEqual ||
         code == kTokGreaterEqual || code == kTokNotEqual;
}

bool Parser::Comparison() {
  if (!Binary(4)) return false;
  if (!IsComparison(cur_.code)) return true;
  int op = cur_.code;
  Saved at = Save();
  Advance();
  if (!Binary(4)) return Missing(at);
  Emit(kOpCompare, op);
  // Handles links such as "x > 1 and < 5", where a comparison sign directly follows the "and".
  // Without one, as in "a < b and c", the word is left to Logical. A link emits just its new
  // operand, so the other one has to be still on the stack under the last result; kOpDropSecond
  // removes it when the chain ends.
  while ((cur_.code == kTokAnd || cur_.code == kTokOr) && IsComparison(PeekCode())) {
    Saved link = Save();
    uint16_t j = Emit(cur_.code == kTokAnd ? kOpJumpFalseKeep : kOpJumpTrueKeep, kNone);
    Advance();
    int next = cur_.code;
    Advance();
    if (!Binary(4)) return Missing(link);
    Emit(kOpCompare, next);
    Patch(j);
  }
  Emit(kOpDropSecond);
  return true;
}

// Levels 4 "^", 5 "+ -", 6 "* /", 7 "**".
bool Parser::Binary(int level) {
  // The loop makes each level group from the left, power included: 10 - 4 - 3 is 3, and 2 ** 3 **
  // 2 is 8 ** 2, or 64.
  auto operand = [&]() { return level == 7 ? Unary() : Binary(level + 1); };
  auto is_op = [&](int code) {
    switch (level) {
      case 4: return code == kTokConcat;
      case 5: return code == kTokPlus || code == kTokMinus;
      case 6: return code == kTokMultiply || code == kTokDivide;
      default: return code == kTokPower;
    }
  };
  if (!operand()) return false;
  while (is_op(cur_.code)) {
    int op = cur_.code;
    Saved at = Save();
    Advance();
    if (!operand()) return Missing(at);
    Emit(kOpBinary, op);
  }
  return true;
}

// A sign or "not" binds tighter than the binary operators, so -2 ** 2 is (-2) ** 2, or 4. Just one
// is taken: a second in a row fails in Primary and becomes error 14.
bool Parser::Unary() {
  int op = cur_.code;
  if (op != kTokMinus && op != kTokPlus && op != kTokNot) return Primary();
  Saved at = Save();
  Advance();
  if (!Primary()) return Missing(at);
  Emit(kOpUnary, op);
  return true;
}

bool Parser::Primary() {
  if (!Enter()) return false;
  bool ok = true;
  const std::string text(reinterpret_cast<const char*>(cur_.payload ? cur_.payload : s_), cur_.payload ? cur_.length : 0);
  switch (cur_.code) {
    case kTokOpenParen: {
      Advance();
      if (!Expression()) {
        if (error_ == 19) error_ = 14;
        ok = false;
        break;
      }
      if (!Accept(kTokCloseParen)) ok = Fail(8);
      break;
    }
    case kTokInteger: {
      uint32_t value = 0;
      for (char c : text) value = value * 10 + static_cast<uint32_t>(c - '0');
      int32_t v = static_cast<int32_t>(value);
      // Values that fit 16 bits travel in the operand; others, such as 40000, take four bytes in
      // the pool.
      if (v >= -32768 && v <= 32767) {
        Emit(kOpPushSmall, v);
      } else {
        uint8_t b[4];
        StoreI32LE(b, v);
        ok = EmitPooled(kOpPushInteger, b, 4);
      }
      Advance();
      break;
    }
    case kTokReal: {
      std::string digits = text.substr(0, 99);
      uint8_t b[8];
      StoreDoubleLE(b, std::strtod(digits.c_str(), nullptr));
      ok = EmitPooled(kOpPushReal, b, 8);
      Advance();
      break;
    }
    case kTokString:
    case kTokStringHigh:
    case kTokStringForeign: {
      uint16_t op = cur_.code == kTokString ? kOpPushString
                    : cur_.code == kTokStringHigh ? kOpPushStringHigh
                                                  : kOpPushStringForeign;
      ok = EmitPooled(op, text.c_str(), text.size() + 1);
      Advance();
      break;
    }
    case kTokFalse:
    case kTokOff:
      Emit(kOpPushSmall, 0);
      Advance();
      break;
    case kTokTrue:
    case kTokOn:
      Emit(kOpPushSmall, 1);
      Advance();
      break;
    case kTokSymbol:
      ok = EmitPooled(kOpPushSymbol, text.c_str(), text.size() + 1);
      Advance();
      break;
    case kTokVariable: {
      bool sub = false;
      ok = VariableOperandCode(false, &sub);
      break;
    }
    case kTokFunction:
      ok = Call();
      break;
    case kTokTest:
      ok = TestCall();
      break;
    case kTokOpenBracket:
      ok = ListLiteral();
      break;
    default:
      ok = Fail(19);
      break;
  }
  Leave();
  return ok;
}

bool Parser::Call() {
  uint16_t id = cur_.length >= 2 ? LoadU16LE(cur_.payload) : 0;
  Advance();
  if (!Accept(kTokOpenParen)) return Fail(9);
  int count = 0;
  if (!ArgumentList(id, &count)) return false;
  if (!Accept(kTokCloseParen)) return Fail(8);
  uint8_t b[4];
  StoreU16LE(b, static_cast<uint16_t>(count));
  StoreU16LE(b + 2, id);
  return EmitPooled(kOpCall, b, 4);
}

// Arguments are compiled in order and counted, and the count goes into the call's pooled operand.
// For an external function the number from the link is the least count, and a negative one is
// error 42.
bool Parser::ArgumentList(uint16_t id, int* count) {
  const uint32_t icon = static_cast<uint32_t>(file_) << 16;
  const bool system = SysFuncEntryOf(id) != nullptr;
  int least, most;
  if (system) {
    if (SysFuncCalcOnly(id) == 1 && !g_calc_compile) return Fail(30);
    least = SysFuncMinArgs(id);
    most = SysFuncMaxArgs(id);
  } else {
    least = g_compiler_links.external_arg_count(icon, id);
    if (least < 0) return Fail(42);
    most = 32767;
  }
  int n = 0;
  for (;;) {
    const bool by_reference = system && SysFuncArgType(id, n) == kValueVarRef;
    if (n > 0) {
      if (cur_.code != kTokListSep) break;
      Advance();
    }
    if (by_reference) {
      if (cur_.code != kTokVariable) {
        if (n >= least) break;
        return Fail(16);
      }
      if (!EmitPooled(kOpPushReference, cur_.payload, kVariableOperandSize)) return false;
      Advance();
      ++n;
      continue;
    }
    // An omitted argument counts as 0, so "(, 2)" passes 0 and 2. After a last comma, though,
    // nothing is added: in "(1, )" Expression reports 19 at the bracket, the error is cleared and
    // the count stays 1.
    if (cur_.code == kTokListSep) {
      Emit(kOpPushSmall, 0);
      ++n;
      continue;
    }
    Saved at = Save();
    if (!Expression()) {
      if (error_ != 19) return false;
      Restore(at);
      error_ = 0;
      break;
    }
    ++n;
  }
  *count = n;
  if (!system && g_compiler_links.external_library_known(icon, id)) {
    if (n > most) {
      // The count is settled at the call: skip to the ")" that closes it.
      int nesting = 0;
      while (!(cur_.code == kTokCloseParen && nesting == 0)) {
        if (cur_.code == kTokLineEnd || cur_.code == kTokEnd) return Fail(8);
        if (cur_.code == kTokOpenParen || cur_.code == kTokOpenBracket) ++nesting;
        if (cur_.code == kTokCloseParen || cur_.code == kTokCloseBracket) --nesting;
        Advance();
      }
    }
    return true;
  }
  if (n < least) return Fail(29);
  if (n > most) return Fail(15);
  return true;
}

// Compiled as jumps, not as a call, so only the chosen branch is evaluated. Without a third
// argument a false condition gives 0.
bool Parser::TestCall() {
  Advance();  // "Test"
  if (!Accept(kTokOpenParen)) return Fail(9);
  if (!Expression()) return false;
  if (!Accept(kTokListSep)) return Fail(7);
  uint16_t j1 = Emit(kOpJumpFalsePop, kNone);
  if (!Expression()) return false;
  uint16_t j2 = Emit(kOpJump, kNone);
  Patch(j1);
  if (Accept(kTokListSep)) {
    if (!Expression()) return false;
  } else {
    Emit(kOpPushSmall, 0);
  }
  Patch(j2);
  if (!Accept(kTokCloseParen)) return Fail(8);
  return true;
}

bool Parser::ListLiteral() {
  Advance();  // "["
  if (Accept(kTokCloseBracket)) {
    Emit(kOpNewList);
    return true;
  }
  if (Accept(kTokColon)) {
    if (!Accept(kTokCloseBracket)) return Fail(44);
    Emit(kOpNewPropList);
    return true;
  }
  auto element = [&]() {
    if (Expression()) return true;
    if (error_ == 19) error_ = 44;
    return false;
  };
  // The list is created before its first element because the append instructions add to it on the
  // stack. Whether it is a property list shows only at the colon after that element, so the
  // instruction is changed afterwards; the later elements must then follow the same form.
  uint16_t first = Emit(kOpNewList);
  if (!element()) return false;
  bool prop = false;
  if (Accept(kTokColon)) {
    prop = true;
    code_[first].op = kOpNewPropList;
    if (!element()) return false;
    Emit(kOpPropListAdd);
  } else {
    Emit(kOpListAppend);
  }
  while (Accept(kTokListSep)) {
    if (!element()) return false;
    if (prop) {
      if (!Accept(kTokColon)) return Fail(44);
      if (!element()) return false;
      Emit(kOpPropListAdd);
    } else {
      Emit(kOpListAppend);
    }
  }
  if (!Accept(kTokCloseBracket)) return Fail(45);
  return true;
}

bool Parser::VariableOperandCode(bool target, bool* subscripted) {
  *subscripted = false;
  if (cur_.length < kVariableOperandSize) return Fail(5);
  uint8_t operand[kVariableOperandSize];
  std::memcpy(operand, cur_.payload, sizeof operand);
  VariableOperand v = LoadVariableOperand(operand);
  if (SysVarHasMask(v.id, kSysVarCalcOnly) && !g_calc_compile) return Fail(56);
  if (v.runtime_icon) {
    // The icon's expression is emitted before the variable, so its value is already on the stack
    // when the icon instruction runs.
    Saved at = Save();
    Advance();
    if (!Primary()) {
      Restore(at);
      error_ = 14;
      return false;
    }
    if (!EmitPooled(target ? kOpPushIconReference : kOpPushIconVariable, operand, sizeof operand)) return false;
  } else {
    if (!EmitPooled(target ? kOpPushReference : kOpPushVariable, operand, sizeof operand)) return false;
    Advance();
  }
  bool any = false;
  while (cur_.code == kTokOpenBracket) {
    Advance();
    for (;;) {
      if (!Expression()) {
        if (error_ == 19) error_ = 46;
        return false;
      }
      Emit(kOpSubscriptGet);
      any = true;
      if (!Accept(kTokListSep)) break;
    }
    if (!Accept(kTokCloseBracket)) return Fail(46);
  }
  if (target && any) {
    // A target must stop short of its last read: the index stays on the stack for kOpSubscriptSet,
    // so x[1][2] reads only x[1]. A jump already patched to the removed slot remains right,
    // because the next instruction emitted takes that place.
    code_.pop_back();
    *subscripted = true;
  }
  return true;
}

}  // namespace

// On success the caller gets the code block and offset 0; on an error *out_code stays 0.
int ParseTokens(const uint8_t* stream, uint32_t length, uint16_t file, MemHandle* out_code, int32_t* out_error_offset,
                int expression_form) {
  *out_code = 0;
  int32_t offset = 0;
  Parser parser(stream, length, file);
  int err = parser.Run(expression_form, out_code, &offset);
  if (out_error_offset) *out_error_offset = err ? offset : 0;
  return err;
}

// Returns the former setting so that a caller can put it back.
int SetCalcCompile(int flag) {
  int previous = g_calc_compile;
  g_calc_compile = flag ? 1 : 0;
  return previous;
}

int GetCalcCompile() { return g_calc_compile; }

// The title must match exactly one icon: none is error 23, several are error 26. The index is the
// low half of the icon number, so 0x00030007 gives 7.
int ResolveIconTitle(uint16_t file, const char* title, uint16_t* out_index) {
  *out_index = 0;
  if (!title || !*title || IsReservedTitle(title)) return 28;
  uint32_t first = 0;
  int count = g_compiler_links.find_icons_by_title(file, title, &first);
  if (count == 0) return 23;
  if (count > 1) return 26;
  *out_index = static_cast<uint16_t>(first & 0xFFFF);
  return 0;
}

// A null title means no icon part, a filled one is looked up now, and an empty one leaves the icon
// to run time unless context names it. A filled title takes precedence over context. On an error
// *out stays in its default state.
int ResolveVariableName(uint32_t icon, const char* name, const char* title, uint32_t context, VariableOperand* out) {
  *out = VariableOperand{};
  const uint16_t file = static_cast<uint16_t>(icon >> 16);
  const bool library = g_compiler_links.is_library_icon(icon) != 0;
  const bool named_icon = title != nullptr || context != 0;
  if (!name) name = "";
  if (std::strlen(name) > static_cast<size_t>(kVariableNameMax)) return 27;
  uint16_t id = 0;
  if (!*name) id = kSysVarNameless;
  // While a piece runs, its run-time variables are looked up before the file's own names, and they
  // cannot be combined with an icon.
  if (!id && !library && Engine().KernelStoppedFlag == 0) {
    uint32_t piece = static_cast<uint32_t>(Engine().CurrentPieceFile) << 16;
    uint16_t rt = g_compiler_links.find_runtime_variable(piece, name);
    if (VariableIdKind(rt) == kVarKindRunTime) {
      if (named_icon) return 25;
      out->id = rt;
      return 0;
    }
  }
  if (title && *title) {
    uint16_t index = 0;
    if (int err = ResolveIconTitle(file, title, &index)) return err;
    context = (static_cast<uint32_t>(file) << 16) | index;
  }
  if (!id) id = VariableIdByName(context ? context : (static_cast<uint32_t>(file) << 16), name);
  if (VariableIdKind(id) == kVarKindSystem) {
    if (IsSysVarUnavailable(id)) return 31;
    if (named_icon && SysVarArgumentKind(id) == 0) return 24;
  }
  if (library && ((title && *title) || context)) return 32;
  if (!id) return 22;
  out->id = id;
  if (context) out->icon_index = static_cast<uint16_t>(context & 0xFFFF);
  else if (title) out->runtime_icon = 1;
  return 0;
}

// System variables depend on their own writable mark; an id of a kind not listed here is refused.
int IsVariableAssignable(const VariableOperand& v) {
  switch (VariableIdKind(v.id)) {
    case kVarKindUser:
    case kVarKindRunTime:
      return 1;
    case kVarKindSystem:
      return IsSysVarWritable(v.id);
    default:
      return 0;
  }
}
