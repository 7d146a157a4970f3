#include "expr/evrun.h"

#include <cstring>

#include "base/byteio.h"
#include "base/charmap.h"
#include "base/swap.h"
#include "display/services.h"
#include "engine/services.h"
#include "expr/cplinks.h"
#include "expr/ev_sfunc.h"
#include "expr/evlinks.h"
#include "expr/evlist.h"
#include "expr/evop.h"
#include "expr/evparse.h"
#include "expr/exvar.h"
#include "expr/listref.h"
#include "expr/symdict.h"
#include "expr/var.h"

namespace {

constexpr int kSubscriptFailed = 8004;
constexpr int kErrNoMemoryCopy = 8;  // CopyValue: a string could not be copied

// The block being run: its bytes and where its instructions lie.
struct RunBlock {
  const uint8_t* data = nullptr;
  uint32_t pool_end = 0;  // the instruction area's start
  uint32_t count = 0;     // instructions
};

Value g_stack[kValueStackSlots];
Value g_scratch;
int g_sp = 0;     // the next free slot
int g_floor = 0;  // the lowest slot the current run may read
uint16_t g_status = 0;
int16_t g_no_assign = 0;
const RunBlock* g_current = nullptr;

int NoExternal(uint32_t, uint32_t, int, Value*, Value*) { return 0; }
ExternalCallHandler g_external = NoExternal;

// Stack primitives. The run's floor stands for the bottom: a stored block can never reach the values of
// the evaluation it is nested in.
Value* Push() {
  if (g_sp >= kValueStackSlots) {
    g_status = kStatusTooComplex;
    ClearValue(&g_scratch);
    return &g_scratch;
  }
  Value* v = &g_stack[g_sp++];
  ClearValue(v);
  return v;
}

Value* Top() {
  if (g_sp <= g_floor) {
    g_status = kStatusStackUnderflow;
    ClearValue(&g_scratch);
    return &g_scratch;
  }
  return &g_stack[g_sp - 1];
}

// The slot n below the top (0 the top); null when the run does not own it.
Value* Below(int n) { return g_sp - 1 - n >= g_floor ? &g_stack[g_sp - 1 - n] : nullptr; }

void Pop(Value* out) {
  if (g_sp <= g_floor) {
    ClearValue(out);
    return;
  }
  *out = g_stack[--g_sp];
}

void PopAndFree() {
  Value v;
  Pop(&v);
  FreeValue(&v);
}

void SetEmptyString(Value* v) { ClearValue(v); }

VariableOperand Operand(const RunBlock& b, int16_t at) { return LoadVariableOperand(b.data + at); }

// A stack value never shares ownership with a variable: strings that live in a block or a record and
// object values are replaced by their own copy.
void OwnCopy(Value* v) {
  const int type = ValueType(v);
  const bool shared = (type == kValueString && (ValueTextKind(v) == kTextBlock || ValueTextKind(v) == kTextUserRecord)) ||
                      IsObjectType(type);
  if (!shared) return;
  Value copy;
  if (CopyValue(&copy, v) == kErrNoMemoryCopy) g_status = kStatusNoMemory;
  *v = copy;
}

uint32_t IconArg(uint32_t icon, uint16_t runtime_icon, uint16_t index) {
  if (runtime_icon || !index) return 0;
  return (icon & 0xFFFF0000u) | index;
}

void ReadVariable(uint32_t icon, uint16_t id, uint32_t icon_arg, Value* out) {
  GetVariableValue(icon, id, icon_arg, out);
  OwnCopy(out);
}

void ReadReference(uint32_t icon, Value* v) {
  if (ValueType(v) != kValueVarRef) return;
  const uint16_t id = ValueU16(v, 2);
  const uint16_t runtime_icon = ValueU16(v, 4);
  const uint16_t index = ValueU16(v, 6);
  ReadVariable(icon, id, IconArg(icon, runtime_icon, index), v);
}

void MakeReference(Value* v, uint16_t id, uint16_t runtime_icon, uint16_t index) {
  ClearValue(v);
  v->b[1] = kValueVarRef;
  ValuePutU16(v, 2, id);
  ValuePutU16(v, 4, runtime_icon);
  ValuePutU16(v, 6, index);
}

// Stores the value through the variable; the value stays as the result, or, when the result is
// dropped at once (keep_result false), becomes the empty string.
void StoreInto(uint32_t icon, uint16_t id, uint16_t runtime_icon, uint16_t index, Value* value,
               bool keep_result = true) {
  if (g_no_assign > 0) {
    g_status = kStatusAssignRefused;
    return;
  }
  const bool owned = (ValueType(value) == kValueString && ValueTextKind(value) == kTextBlock) ||
                     IsObjectValue(value);
  const uint32_t arg = IconArg(icon, runtime_icon, index);
  Value given = *value;
  if (!SetVariableValue(icon, id, arg, &given)) {
    g_status = kStatusNoMemory;
    return;
  }
  // The variable took over what the value owned; the stack keeps a copy of its own, unless nobody
  // will read it.
  if (!owned) return;
  if (keep_result) {
    ReadVariable(icon, id, arg, value);
  } else {
    ClearValue(value);
  }
}

// The store of OpStoreReference and of the repeat steps: the value is popped, the slot below becomes the
// result.
void StoreThroughReference(uint32_t icon, bool keep_result = true) {
  Value value;
  Pop(&value);
  Value* target = Top();
  if (g_status) {
    FreeValue(&value);
    return;
  }
  if (ValueType(target) != kValueVarRef) {
    FreeValue(target);
    *target = value;
    return;
  }
  const uint16_t id = ValueU16(target, 2), runtime_icon = ValueU16(target, 4), index = ValueU16(target, 6);
  *target = value;
  StoreInto(icon, id, runtime_icon, index, target, keep_result);
}

// Whether instruction n (the one after a store) drops the store's result: an assignment used as a
// statement. The store then skips the copy of the result the stack would keep.
bool DropsResult(const RunBlock& b, uint32_t n) {
  return n < b.count && LoadU16LE(b.data + b.pool_end + 4 * n) == kOpPop;
}

// The position a subscript names in a rect, point or linear list: the index converted to an integer.
bool IntegerIndex(const Value* index, int32_t* at) {
  if (ValueType(index) == kValueInteger) {
    *at = ValueInteger(index);
    return true;
  }
  Value n;
  CopyValue(&n, index);
  ConvertValue(&n, kValueInteger);
  bool ok = ValueType(&n) == kValueInteger;
  if (ok) *at = ValueInteger(&n);
  FreeValue(&n);
  return ok;
}

int SubscriptGet(uint32_t icon) {
  Value index;
  Pop(&index);
  Value* container = Top();
  if (g_status) {
    FreeValue(&index);
    return kSubscriptFailed;
  }
  ReadReference(icon, container);
  Value element;
  ClearValue(&element);
  int code = kSubscriptFailed;
  switch (ValueType(container)) {
    case kValuePropList:
    case kValueEvent:
      code = PropListGet(container, &index, &element);
      break;
    case kValueRect:
    case kValuePoint:
    case kValueList: {
      int32_t at;
      code = IntegerIndex(&index, &at) ? ListGetAt(container, at, &element) : kSubscriptFailed;
      break;
    }
    default:
      break;
  }
  if (code) {
    FreeValue(&element);
    ClearValue(&element);
  }
  FreeValue(&index);
  FreeValue(container);
  *container = element;
  return code;
}

int SubscriptSet(uint32_t icon) {
  Value value, index;
  Pop(&value);
  Pop(&index);
  Value* container = Top();
  if (g_status) {
    FreeValue(&value);
    FreeValue(&index);
    return kSubscriptFailed;
  }
  ReadReference(icon, container);
  int code = kSubscriptFailed;
  switch (ValueType(container)) {
    case kValuePropList:
    case kValueEvent:
      code = PropListSet(container, &index, &value);
      break;
    case kValueRect:
    case kValuePoint:
    case kValueList: {
      int32_t at;
      code = IntegerIndex(&index, &at) ? ListSetAt(container, at, &value) : kSubscriptFailed;
      break;
    }
    default:
      break;
  }
  FreeValue(&index);
  FreeValue(container);
  *container = value;
  return code;
}

// Finds the icon an "@" operand names. The icon operand is in *target; gives 0 with the found icon and
// the variable id to use there, or 1 when it names nothing usable.
int ResolveIconOperand(uint32_t icon, const Value* target, uint16_t id, uint32_t* found, uint16_t* found_id) {
  const uint16_t file = static_cast<uint16_t>(icon >> 16);
  const bool library = g_compiler_links.is_library_icon(icon) != 0;
  const uint32_t scope_icon = GetVariableScopeIcon();
  *found_id = id;
  if (ValueType(target) == kValueString) {
    const char* title = LockValueText(target);
    int bad = !title || !*title;
    uint16_t index = 0;
    if (!bad) {
      if (library && scope_icon) {
        const uint16_t scope_file = static_cast<uint16_t>(scope_icon >> 16);
        bad = ResolveIconTitle(scope_file, title, &index) != 0;
        if (!bad) {
          const uint32_t node = (uint32_t{scope_file} << 16) | index;
          if (node == scope_icon) {
            *found = icon;
          } else {
            *found = node;
            *found_id = TranslateVariableId(file, id, scope_file);
            bad = *found_id == 0;
          }
        }
      } else {
        bad = ResolveIconTitle(file, title, &index) != 0;
        *found = (uint32_t{file} << 16) | index;
      }
    }
    UnlockValueText(target);
    return bad;
  }
  Value n;
  CopyValue(&n, target);
  ConvertValue(&n, kValueInteger);
  const uint32_t node = ValueType(&n) == kValueInteger ? static_cast<uint32_t>(ValueInteger(&n)) : 0;
  FreeValue(&n);
  if (!node || !g_expr_links.node_is_valid(node)) return 1;
  const uint16_t node_file = static_cast<uint16_t>(node >> 16);
  if (!library) {
    if (node_file != file) return 1;
    *found = node;
    return 0;
  }
  if (node == icon) {
    *found = node;
    return 0;
  }
  if (g_compiler_links.is_library_icon(node)) return 1;
  if (scope_icon && node == scope_icon) {
    *found = icon;
    return 0;
  }
  *found = node;
  if (node_file != file) {
    *found_id = TranslateVariableId(file, id, node_file);
    if (!*found_id) return 1;
  }
  return 0;
}

void PushIconVariable(uint32_t icon, const VariableOperand& v, bool reference) {
  Value* top = Top();
  if (g_status) return;
  uint32_t found = 0;
  uint16_t id = v.id;
  const int bad = ResolveIconOperand(icon, top, v.id, &found, &id);
  FreeValue(top);
  SetEmptyString(top);
  if (bad) return;
  const bool same_file = (found >> 16) == (icon >> 16);
  if (reference) {
    if (same_file) MakeReference(top, v.id, 0, static_cast<uint16_t>(found));
    return;
  }
  const uint32_t run_as = same_file ? icon : found;
  ReadVariable(run_as, id, IconArg(found, 0, static_cast<uint16_t>(found)), top);
}

void PushPoolText(const RunBlock& b, int16_t at, bool foreign) {
  Value* v = Push();
  if (g_status) return;
  const char* text = reinterpret_cast<const char*>(b.data + at);
  if (foreign && CharMapInstance() && CharMapConvertsStrings()) {
    const size_t length = std::strlen(text);
    MemHandle h = MemNewCopy(text, length + 1);
    if (!h) {
      g_status = kStatusNoMemory;
      return;
    }
    CharMapConvertBuffer(static_cast<char*>(MemLock(h)), static_cast<uint32_t>(length), kPlatformMac,
                         kPlatformWindows);
    MemUnlock(h);
    AdoptValueText(v, h);
    return;
  }
  SetValueBorrowedText(v, text);
}

void Duplicate(uint32_t icon, int16_t operand) {
  const int n = operand < 0 ? -operand : operand;
  if (g_sp - g_floor < n) {
    g_status = kStatusStackUnderflow;
    return;
  }
  if (g_sp + n > kValueStackSlots) {
    g_status = kStatusTooComplex;
    return;
  }
  const int from = g_sp - n;
  for (int k = 0; k < n; ++k) {
    Value* slot = &g_stack[g_sp++];
    if (CopyValue(slot, &g_stack[from + k]) == kErrNoMemoryCopy) g_status = kStatusNoMemory;
    if (operand < 0) ReadReference(icon, slot);
  }
}

void RepeatInStep(uint32_t icon, bool subscript) {
  // ..., R, i, R, i, L  (subscripted: ..., C, I, i, C, I, i, L)
  Value list;
  Pop(&list);
  Value* position = Below(0);
  if (!position || !Below(subscript ? 2 : 1)) {
    FreeValue(&list);
    g_status = kStatusStackUnderflow;
    return;
  }
  Value i = *position;
  *position = list;
  Value* pushed = Push();
  if (g_status) return;
  *pushed = i;
  if (SubscriptGet(icon) == 0) {
    if (subscript) {
      SubscriptSet(icon);
    } else {
      StoreThroughReference(icon);
    }
    if (g_status) return;
    Value* top = Top();
    FreeValue(top);
    SetValueInteger(1, top);
    return;
  }
  PopAndFree();
  if (subscript) PopAndFree();
  Value* top = Top();
  if (g_status) return;
  FreeValue(top);
  SetValueInteger(0, top);
}

void Call(uint32_t icon, const RunBlock& b, int16_t at) {
  const int n = LoadU16LE(b.data + at);
  const uint32_t id = LoadU16LE(b.data + at + 2);
  if (g_sp - g_floor < n) {
    g_status = kStatusStackUnderflow;
    return;
  }
  Value* argv = &g_stack[g_sp - n];
  Value result;
  ClearValue(&result);
  if (id >= kSysFuncFirst && id <= kSysFuncLast) {
    CallSysFuncChecked(icon, id, n, argv, &result);
  } else {
    g_external(icon, id, n, argv, &result);
  }
  for (int k = 0; k < n; ++k) PopAndFree();
  Value* slot = Push();
  if (g_status == kStatusTooComplex && slot == &g_scratch) {
    FreeValue(&result);
    return;
  }
  *slot = result;
}

void RunCode(uint32_t icon, const RunBlock& b) {
  const int entry = g_sp;
  const int saved_floor = g_floor;
  const RunBlock* saved_block = g_current;
  g_floor = entry;
  g_current = &b;
  // The tables live for the whole program; their words are read afresh before each instruction.
  const EngineServices& engine = Engine();
  const DisplayServices& display = Display();
  const bool stopped = engine.KernelStoppedFlag != 0;
  const plat::HWND window = display.PresentationWindowHandle;
  const uint8_t* instr = b.data + b.pool_end;
  uint32_t pc = 0;
  while (pc < b.count) {
    if (g_status) break;
    if ((engine.KernelStoppedFlag != 0) != stopped || display.PresentationWindowHandle != window) {
      g_status = kStatusRunStateChanged;
      break;
    }
    const uint16_t op = LoadU16LE(instr + 4 * pc);
    const int16_t operand = LoadI16LE(instr + 4 * pc + 2);
    ++pc;
    switch (op) {
      case kOpEnd:
        pc = b.count;
        break;
      case kOpPushReal: {
        Value* v = Push();
        if (!g_status) SetValueReal(LoadDoubleLE(b.data + operand), v);
        break;
      }
      case kOpPushString:
      case kOpPushStringHigh:
        PushPoolText(b, operand, false);
        break;
      case kOpPushStringForeign:
        PushPoolText(b, operand, true);
        break;
      case kOpPushSmall: {
        Value* v = Push();
        if (!g_status) SetValueInteger(operand, v);
        break;
      }
      case kOpPushInteger: {
        Value* v = Push();
        if (!g_status) SetValueInteger(LoadI32LE(b.data + operand), v);
        break;
      }
      case kOpPushVariable: {
        Value* v = Push();
        if (g_status) break;
        const VariableOperand var = Operand(b, operand);
        ReadVariable(icon, var.id, IconArg(icon, var.runtime_icon, var.icon_index), v);
        break;
      }
      case kOpPushReference: {
        Value* v = Push();
        if (g_status) break;
        const VariableOperand var = Operand(b, operand);
        MakeReference(v, var.id, var.runtime_icon, var.icon_index);
        break;
      }
      case kOpStoreVariable: {
        Value* v = Top();
        if (g_status) break;
        const VariableOperand var = Operand(b, operand);
        const bool drop = DropsResult(b, pc);
        StoreInto(icon, var.id, var.runtime_icon, var.icon_index, v, !drop);
        // The pop that follows is done here; after a failed store it runs as its own instruction.
        if (drop && !g_status) {
          PopAndFree();
          ++pc;
        }
        break;
      }
      case kOpUnary: {
        Value* v = Top();
        if (!g_status) ApplyUnary(operand, v);
        break;
      }
      case kOpBinary: {
        Value right;
        Pop(&right);
        Value* left = Top();
        if (g_status) {
          FreeValue(&right);
          break;
        }
        // Integer arithmetic that stays in range is done here; everything else by the operators.
        const bool integers = ValueType(left) == kValueInteger && ValueType(&right) == kValueInteger;
        if (integers && (operand == kOpAdd || operand == kOpSubtract || operand == kOpMultiply) &&
            IntegerOperation(operand, ValueInteger(left), ValueInteger(&right), left))
          break;
        ApplyBinary(operand, left, &right);
        FreeValue(&right);
        break;
      }
      case kOpCompare: {
        Value right;
        Pop(&right);
        Value* left = Top();
        if (g_status) {
          FreeValue(&right);
          break;
        }
        Value result;
        if (CopyValue(&result, left) == kErrNoMemoryCopy) g_status = kStatusNoMemory;
        ApplyCompare(operand, &result, &right);
        FreeValue(&right);
        Value* slot = Push();
        if (slot == &g_scratch) {
          FreeValue(&result);
          break;
        }
        *slot = result;
        break;
      }
      case kOpCall:
        Call(icon, b, operand);
        break;
      case kOpDropSecond: {
        Value top;
        Pop(&top);
        Value* below = Top();
        if (g_status) {
          FreeValue(&top);
          break;
        }
        FreeValue(below);
        *below = top;
        break;
      }
      case kOpJumpFalseKeep:
      case kOpJumpTrueKeep: {
        Value* v = Top();
        if (g_status) break;
        const int truth = ValueToBoolean(v);
        if (truth == (op == kOpJumpTrueKeep ? 1 : 0)) {
          pc = static_cast<uint32_t>(operand);
        } else {
          PopAndFree();
        }
        break;
      }
      case kOpJumpFalsePop: {
        if (g_sp <= g_floor) {
          g_status = kStatusStackUnderflow;
          break;
        }
        Value v;
        Pop(&v);
        const int truth = ValueType(&v) == kValueInteger ? ValueInteger(&v) != 0 : ValueToBoolean(&v);
        FreeValue(&v);
        if (!truth) pc = static_cast<uint32_t>(operand);
        break;
      }
      case kOpJump:
        pc = static_cast<uint32_t>(operand);
        break;
      case kOpPop:
        PopAndFree();
        break;
      case kOpPushIconVariable:
      case kOpPushIconReference:
        PushIconVariable(icon, Operand(b, operand), op == kOpPushIconReference);
        break;
      case kOpPushSymbol: {
        Value* v = Push();
        if (!g_status) SetValueSymbol(InternSymbol(reinterpret_cast<const char*>(b.data + operand), 1), v);
        break;
      }
      case kOpNewList:
      case kOpNewPropList: {
        Value* v = Push();
        if (g_status) break;
        if (!NewObjectValue(op == kOpNewList ? kValueList : kValuePropList, 0, v)) {
          ClearValue(v);
          g_status = kStatusNoMemory;
        }
        break;
      }
      case kOpListAppend: {
        Value element;
        Pop(&element);
        Value* list = Top();
        if (!g_status) ListAppend(list, &element);
        FreeValue(&element);
        break;
      }
      case kOpPropListAdd: {
        Value element, key;
        Pop(&element);
        Pop(&key);
        Value* list = Top();
        if (!g_status) PropListAdd(list, &key, &element);
        FreeValue(&element);
        FreeValue(&key);
        break;
      }
      case kOpSubscriptGet:
        SubscriptGet(icon);
        break;
      case kOpSubscriptSet:
        SubscriptSet(icon);
        break;
      case kOpStoreReference: {
        const bool drop = DropsResult(b, pc);
        StoreThroughReference(icon, !drop);
        if (drop && !g_status) {
          PopAndFree();
          ++pc;
        }
        break;
      }
      case kOpRepeatInStep:
      case kOpRepeatInStepSubscript:
        RepeatInStep(icon, op == kOpRepeatInStepSubscript);
        break;
      case kOpDuplicate:
        Duplicate(icon, operand);
        break;
      default:
        g_status = kStatusInvalidCode;
        break;
    }
  }
  if (g_status) {
    while (g_sp > entry) PopAndFree();
  }
  if (g_sp == entry) {
    Value* v = Push();
    if (v != &g_scratch) SetEmptyString(v);
  } else if (g_sp > entry + 1) {
    while (g_sp > entry) PopAndFree();
    SetEmptyString(Push());
  }
  g_floor = saved_floor;
  g_current = saved_block;
}

// The layout checks of one block; fills the run's view of it.
bool CheckBlock(const uint8_t* code, uint32_t size, RunBlock* out) {
  CodeView view(code, size);
  if (!code || !view.Valid()) return false;
  const uint32_t start = view.InstructionStart(), end = view.InstructionEnd();
  if ((end - start) % 4 != 0 || start % 4 != 0) return false;
  const uint32_t count = view.InstructionCount();
  if (count == 0) return false;
  bool has_end = false;
  for (uint32_t n = 0; n < count; ++n) {
    uint16_t op;
    int16_t operand;
    view.Instruction(n, &op, &operand);
    if (!IsValidOpcode(op)) return false;
    if (op == kOpEnd) has_end = true;
    if (OpPoolOperandKind(op) != kPoolNone && !view.PoolOperand(n, nullptr)) return false;
    if (op >= kOpJumpFalseKeep && op <= kOpJump && (operand < 0 || static_cast<uint32_t>(operand) >= count))
      return false;
    if (op == kOpDuplicate && (operand > kValueStackSlots || operand < -kValueStackSlots)) return false;
  }
  uint16_t last;
  int16_t last_operand;
  view.Instruction(count - 1, &last, &last_operand);
  if (!has_end || last != kOpEnd) return false;
  if (view.StreamStart()) {
    TokenReader reader(code + view.StreamStart(), view.StreamEnd() - view.StreamStart());
    TokenRecord r;
    bool ended = false;
    while (reader.Next(&r)) ended = r.code == kTokEnd;
    if (reader.Broken() || !ended) return false;
  }
  out->data = code;
  out->pool_end = start;
  out->count = count;
  return true;
}

int SignedStatus(uint16_t status) {
  if (status == kStatusRunStateChanged) return 0;
  return status >= 0xFFF0 ? static_cast<int16_t>(status) : status;
}

}  // namespace

uint16_t InterpreterStatus() { return g_status; }
void SetInterpreterStatus(uint16_t status) { g_status = status; }
int16_t NoAssignmentDepth() { return g_no_assign; }
int ValueStackDepth() { return g_sp; }
void SetExternalCallHandler(ExternalCallHandler handler) { g_external = handler ? handler : NoExternal; }

int ValidateCompiledCode(const uint8_t* code, uint32_t size) {
  RunBlock b;
  return CheckBlock(code, size, &b) ? 1 : 0;
}

int EvaluateCode(uint32_t icon, const uint8_t* code, uint32_t size, Value* out, int assign) {
  ClearValue(out);
  RunBlock block;
  if (!CheckBlock(code, size, &block)) return SignedStatus(kStatusInvalidCode);
  const uint32_t saved_icon = GetEvalIcon();
  SetEvalIcon(icon);
  const uint16_t saved_status = g_status;
  g_status = 0;
  if (!assign) ++g_no_assign;
  RunCode(icon, block);
  Value result;
  Pop(&result);
  if (ValueType(&result) == kValueString && ValueTextKind(&result) == kTextBorrowed) {
    const char* text = LockValueText(&result);
    if (!SetValueText(out, text ? text : "")) {
      FreeValue(out);
      ClearValue(out);
      if (!g_status) g_status = kStatusNoMemory;
    }
    UnlockValueText(&result);
  } else {
    *out = result;
  }
  const uint16_t status = g_status;
  g_status = saved_status;
  SetEvalIcon(saved_icon);
  if (!assign) --g_no_assign;
  return SignedStatus(status);
}

int EvaluateCode(uint32_t icon, const uint8_t* code, Value* out, int assign) {
  const uint32_t size = code ? LoadU16LE(code) : 0;
  return EvaluateCode(icon, code, size, out, assign);
}

void InstallInterpreterLinks() {
  g_expr_links.set_interpreter_status = SetInterpreterStatus;
  g_compiler_links.evaluate_code = [](uint32_t icon, const uint8_t* code, Value* out, int assign) {
    return EvaluateCode(icon, code, out, assign);
  };
}

int SwapCompiledCode(uint8_t* code, uint32_t size, int direction) {
  if (!code || size < kCodeHeaderSize) return 0;
  if (direction == 1) SwapU16Array(code, 3);
  CodeView view(code, size);
  if (!view.Valid()) {
    if (direction == 1) SwapU16Array(code, 3);  // leave the block as it came
    return 0;
  }
  const uint32_t start = view.InstructionStart();
  const uint32_t words = ((view.InstructionEnd() - start) / 2) & ~1u;
  if (direction == 1) SwapU16Array(code + start, words);
  const uint32_t count = words / 2;
  for (uint32_t n = 0; n < count; ++n) {
    uint16_t op;
    int16_t operand;
    view.Instruction(n, &op, &operand);
    uint32_t length = 0;
    uint8_t* p = const_cast<uint8_t*>(view.PoolOperand(n, &length));
    if (!p) continue;
    switch (OpPoolOperandKind(op)) {
      case kPoolReal: SwapDouble(p); break;
      case kPoolInteger: SwapU32InPlace(p); break;
      case kPoolVariable: SwapU16Array(p, 3); break;
      case kPoolCall: SwapU16Array(p, 2); break;
      default: break;
    }
  }
  if (direction == 0) SwapU16Array(code + start, words);
  if (view.StreamStart()) {
    uint8_t* s = code + view.StreamStart();
    TokenReader reader(s, view.StreamEnd() - view.StreamStart());
    TokenRecord r;
    while (reader.Next(&r)) {
      uint8_t* payload = const_cast<uint8_t*>(r.payload);
      if (r.code == kTokVariable) SwapU16Array(payload, 3);
      if (r.code == kTokFunction) SwapU16InPlace(payload);
    }
  }
  if (direction == 0) SwapU16Array(code, 3);
  return 1;
}

int RemapCodeIds(uint8_t* code, uint32_t size, CodeIdCallback callback, void* context, int* changed) {
  CodeView view(code, size);
  if (!view.Valid()) return 0;
  bool rewritten = false;
  const uint32_t count = view.InstructionCount();
  for (uint32_t n = 0; n < count; ++n) {
    uint16_t op;
    int16_t operand;
    view.Instruction(n, &op, &operand);
    const int kind = OpPoolOperandKind(op);
    if (kind != kPoolVariable && kind != kPoolCall) continue;
    uint8_t* p = const_cast<uint8_t*>(view.PoolOperand(n, nullptr));
    if (!p) continue;
    uint8_t* at = kind == kPoolVariable ? p : p + 2;
    const int length = kind == kPoolVariable ? kVariableOperandSize : 2;
    uint8_t copy[kVariableOperandSize];
    std::memcpy(copy, at, length);
    if (!callback(copy, kind == kPoolVariable ? 0 : 1, context)) return 0;
    if (std::memcmp(copy, at, length) != 0) {
      std::memcpy(at, copy, length);
      rewritten = true;
    }
  }
  if (!rewritten) return 1;
  if (view.StreamStart()) {
    TokenReader reader(code + view.StreamStart(), view.StreamEnd() - view.StreamStart());
    TokenRecord r;
    while (reader.Next(&r)) {
      if (r.code != kTokVariable && r.code != kTokFunction) continue;
      if (!callback(const_cast<uint8_t*>(r.payload), r.code == kTokVariable ? 0 : 1, context)) return 0;
    }
  }
  if (changed) *changed = 1;
  return 1;
}
