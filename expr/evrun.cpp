#include "expr/evrun.h"

#include <bit>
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
#include "expr/listutil.h"
#include "expr/symdict.h"
#include "expr/var.h"
#include "expr/varstate.h"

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

// The variables of the calling icon a block run has resolved, by id: each is found once per run and
// then read and stored through its slot. Only operands without an icon argument are kept; the cache is
// cleared after anything that could change how a name resolves (a call, a system variable, a variable
// of another icon).
struct VariableCache {
  // A resolution and the operand id it was made for (kept in the resolution's tail: 32 bytes an entry).
  struct Entry : ResolvedVariable {
    uint16_t operand = 0;
    uint8_t* Bytes() const { return slot + kSlotValueAt; }
  };
  static constexpr int kEntries = 16;
  explicit VariableCache(uint32_t calling_icon) : icon(calling_icon) { Clear(); }
  void Clear() {
    for (Entry& e : entries) e.operand = 0;
  }
  // The entry of the variable, its resolution holding (its slot's value bytes at Bytes()); null for a
  // variable the general calls handle.
  [[gnu::always_inline]] Entry* Find(uint16_t id) {
    Entry& e = entries[id % kEntries];
    if (e.operand == id && ResolvedValueBytes(e)) return &e;
    return Resolve(e, id);
  }
  [[gnu::noinline]] Entry* Resolve(Entry& e, uint16_t id) {
    e.operand = 0;
    if (!ResolveVariable(icon, id, &e) || !ResolvedValueBytes(e)) return nullptr;
    e.operand = id;
    return &e;
  }
  uint32_t icon;
  Entry entries[kEntries];
};
VariableCache* g_cache = nullptr;
bool g_fast_paths = true;

// The cache for the calling icon's own variables (no icon argument); null when none applies.
VariableCache* CacheFor(uint32_t icon, uint32_t icon_arg) {
  return !icon_arg && g_cache && g_cache->icon == icon ? g_cache : nullptr;
}
void ForgetResolvedVariables() {
  if (g_cache) g_cache->Clear();
}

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

// Pops the top into *top and gives the slot below it; null, the popped value freed, when the run holds
// fewer than two.
Value* PopAbove(Value* top) {
  Pop(top);
  Value* below = Top();
  if (!g_status) return below;
  FreeValue(top);
  return nullptr;
}

void SetEmptyString(Value* v) { ClearValue(v); }

VariableOperand Operand(const RunBlock& b, int16_t at) { return LoadVariableOperand(b.data + at); }

// A stack value never shares ownership with a variable: strings that live in a block or a record and
// object values are replaced by their own copy.
void OwnCopySlow(Value* v);
inline void OwnCopy(Value* v) {
  const int type = ValueType(v);
  const bool shared = (type == kValueString && (ValueTextKind(v) == kTextBlock || ValueTextKind(v) == kTextUserRecord)) ||
                      IsObjectType(type);
  if (shared) OwnCopySlow(v);
}
void OwnCopySlow(Value* v) {
  Value copy;
  if (CopyValue(&copy, v) == kErrNoMemoryCopy) g_status = kStatusNoMemory;
  *v = copy;
}

uint32_t IconArg(uint32_t icon, uint16_t runtime_icon, uint16_t index) {
  if (runtime_icon || !index) return 0;
  return (icon & 0xFFFF0000u) | index;
}

// A read of the calling icon's own variable through its resolved slot: what GetVariableValue gives for
// a slot (its value; sixteen zero bytes read as 0), made the stack's own. False when the general path
// must read it.
inline bool ReadResolved(uint32_t icon, uint16_t id, Value* out) {
  if (!g_cache || g_cache->icon != icon) return false;
  const VariableCache::Entry* e = g_cache->Find(id);
  if (!e) return false;
  const uint8_t* bytes = e->Bytes();
  // The zero test on the slot's own words: testing the copy would read back halves of a store still
  // in flight.
  uint64_t words[2];
  std::memcpy(words, bytes, 16);
  if ((words[0] | words[1]) == 0) {
    SetValueInteger(0, out);
    return true;
  }
  std::memcpy(out->b, words, 16);
  OwnCopy(out);
  return true;
}

void ReadVariableThroughCalls(uint32_t icon, uint16_t id, uint32_t icon_arg, Value* out) {
  GetVariableValue(icon, id, icon_arg, out);
  OwnCopy(out);
  ForgetResolvedVariables();
}

void ReadVariable(uint32_t icon, uint16_t id, uint32_t icon_arg, Value* out) {
  if (!icon_arg && ReadResolved(icon, id, out)) return;
  ReadVariableThroughCalls(icon, id, icon_arg, out);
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
  VariableCache* cache = CacheFor(icon, arg);
  if (VariableCache::Entry* e = cache ? cache->Find(id) : nullptr) {
    uint8_t* bytes = e->Bytes();
    if (IsPlainStoredValue(value->b) && IsPlainStoredValue(bytes)) {
      // Nothing to make storable or release: what SetVariableValue does comes down to the copy.
      std::memcpy(bytes, value->b, 16);
      Engine().NotifyVariableChanged(e->scope(), e->id());
      return;
    }
    if (!AssignResolvedVariable(*e, &given)) {
      g_status = kStatusNoMemory;
      return;
    }
  } else {
    const bool stored = SetVariableValue(icon, id, arg, &given) != 0;
    ForgetResolvedVariables();
    if (!stored) {
      g_status = kStatusNoMemory;
      return;
    }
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

// The container of a subscripted store when it is an object held by a variable of the calling icon:
// used where the slot keeps it alive for the operation, without the copy (a reference-count rise) and
// its release. False, the container untouched, when it must be read as ReadReference does.
bool BorrowContainer(uint32_t icon, Value* container) {
  if (!g_cache || ValueType(container) != kValueVarRef) return false;
  if (IconArg(icon, ValueU16(container, 4), ValueU16(container, 6))) return false;
  const VariableCache::Entry* e = g_cache->Find(ValueU16(container, 2));
  if (!e || !IsObjectType(e->Bytes()[1])) return false;
  std::memcpy(container->b, e->Bytes(), 16);
  return true;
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
  const bool borrowed = BorrowContainer(icon, container);
  int32_t at = 0;
  if (borrowed && ValueType(container) == kValueList && ValueType(&value) != kValueString &&
      !IsObjectValue(&value) && IntegerIndex(&index, &at)) {
    // A number or the like stored into a list the variable holds: its bytes are its copy.
    if (auto* list = static_cast<LinearList*>(GetValueObject(container))) {
      const int code = list->StorePlainAt(at, &value);
      if (code >= 0) {
        FreeValue(&index);
        *container = value;
        return code;
      }
    }
  }
  if (!borrowed) ReadReference(icon, container);
  int code = kSubscriptFailed;
  switch (ValueType(container)) {
    case kValuePropList:
    case kValueEvent:
      code = PropListSet(container, &index, &value);
      break;
    case kValueRect:
    case kValuePoint:
    case kValueList: {
      code = IntegerIndex(&index, &at) ? ListSetAt(container, at, &value) : kSubscriptFailed;
      break;
    }
    default:
      break;
  }
  FreeValue(&index);
  if (!borrowed) FreeValue(container);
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
  ForgetResolvedVariables();
  for (int k = 0; k < n; ++k) PopAndFree();
  Value* slot = Push();
  if (g_status == kStatusTooComplex && slot == &g_scratch) {
    FreeValue(&result);
    return;
  }
  *slot = result;
}

// A value's first eight bytes as one word (the type in bits 8-15, a text's kind in bits 16-23): the run
// loop tests slots this way where a value was just written whole, by one 16-byte store, and narrower
// reads of parts of it would wait for that store to complete.
inline uint64_t HeadWord(const void* p) { return LoadU64LE(p); }
inline int HeadType(uint64_t w) { return static_cast<uint8_t>(w >> 8); }
inline int HeadTextKind(uint64_t w) { return static_cast<uint8_t>(w >> 16); }

// The counting step a "repeat with" loop compiles to, at instruction pc (the loop's reference on top):
//   Duplicate 1, Duplicate -1, PushSmall k, Binary +/-, StoreReference,
//   PushSmall/PushInteger limit, Compare, DropSecond, JumpFalsePop exit
// Whether the nine instructions at `at` have that shape (the block is not changed while it runs, so a
// run checks a place once).
bool IsCountingStep(const RunBlock& b, const uint8_t* at) {
  if (static_cast<size_t>(at - (b.data + b.pool_end)) / 4 + 9 > b.count) return false;
  auto op = [at](int n) { return LoadU16LE(at + 4 * n); };
  auto operand = [at](int n) { return LoadI16LE(at + 4 * n + 2); };
  return op(0) == kOpDuplicate && operand(0) == 1 && op(1) == kOpDuplicate && operand(1) == -1 &&
         op(2) == kOpPushSmall && op(3) == kOpBinary && (operand(3) == kOpAdd || operand(3) == kOpSubtract) &&
         op(4) == kOpStoreReference && (op(5) == kOpPushSmall || op(5) == kOpPushInteger) && op(6) == kOpCompare &&
         operand(6) >= kOpEqual && operand(6) <= kOpNotEqual && op(7) == kOpDropSecond && op(8) == kOpJumpFalsePop;
}

// What the run loop keeps in its own registers while it runs instructions itself; the globals (g_sp
// above all) are brought up to date before anything outside the loop can read them.
struct RunState {
  uint32_t icon;
  const EngineServices& engine;
  bool stopped;
  const DisplayServices& display;
  plat::HWND window;
  VariableCache* cache;  // null with the fast paths off
  int floor;
  const uint8_t* step = nullptr;  // where a counting step was last found

  bool RunStateChanged() const {
    return (engine.KernelStoppedFlag != 0) != stopped || display.PresentationWindowHandle != window;
  }
};

// Run as one when the counter is an integer variable of the calling icon held in a slot, the step stays
// in range and nothing needs the general calls; the stack, the store, its change report and the branch
// come out as the nine instructions give them. Gives the next instruction, or null when the general path
// must run the step (nothing has been done then).
[[gnu::always_inline]] inline const uint8_t* RunCountingStep(RunState& s, const RunBlock& b, const uint8_t* at,
                                                             int& sp) {
  if (!s.cache || g_no_assign > 0) return nullptr;
  if (at != s.step) {
    if (!IsCountingStep(b, at)) return nullptr;
    s.step = at;
  }
  auto op = [at](int n) { return LoadU16LE(at + 4 * n); };
  auto operand = [at](int n) { return LoadI16LE(at + 4 * n + 2); };
  if (sp <= s.floor || sp + 3 > kValueStackSlots) return nullptr;
  const Value* reference = &g_stack[sp - 1];
  if (ValueType(reference) != kValueVarRef) return nullptr;
  if (IconArg(s.icon, ValueU16(reference, 4), ValueU16(reference, 6))) return nullptr;
  VariableCache::Entry* e = s.cache->Find(ValueU16(reference, 2));
  if (!e) return nullptr;
  uint8_t* bytes = e->Bytes();
  // Read in the slot itself (a copy would be read back before its store completes); sixteen zero
  // bytes count as 0, whose integer bytes are zero too.
  if (bytes[1] != kValueInteger && (HeadWord(bytes) | HeadWord(bytes + 8)) != 0) return nullptr;
  Value next;
  if (!IntegerOperation(operand(3), LoadI32LE(bytes + 2), operand(2), &next)) return nullptr;
  // The store (the slot holds an integer: a plain copy) and its report.
  std::memcpy(bytes, next.b, 16);
  g_sp = sp;
  s.engine.NotifyVariableChanged(e->scope(), e->id());
  if (s.RunStateChanged()) {
    // Stopped where the general path stops: before the limit is pushed, the stored value on the stack.
    g_stack[sp++] = next;
    g_status = kStatusRunStateChanged;
    return at + 4 * 5;
  }
  const int32_t limit = op(5) == kOpPushSmall ? operand(5) : LoadI32LE(b.data + operand(5));
  return IntegerComparison(operand(6), ValueInteger(&next), limit) ? at + 4 * 9
                                                                    : b.data + b.pool_end + 4 * size_t{static_cast<uint16_t>(operand(8))};
}

// The variable operand of a fast-path instruction: the calling icon's own variable (no icon argument)
// found in the run's cache, with its slot's value bytes; false when the general path must run.
inline bool OwnVariable(const RunState& s, const uint8_t* operand, VariableCache::Entry** e, uint8_t** bytes) {
  const VariableOperand var = LoadVariableOperand(operand);
  if (!s.cache || IconArg(s.icon, var.runtime_icon, var.icon_index)) return false;
  *e = s.cache->Find(var.id);
  if (!*e) return false;
  *bytes = (*e)->Bytes();
  return true;
}

// One instruction through the general calls (the stack in g_sp); gives the next instruction.
uint32_t RunGeneral(uint32_t icon, const RunBlock& b, uint32_t pc, uint16_t op, int16_t operand) {
  switch (op) {
    case kOpEnd:
      return b.count;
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
      // The run loop has tried the resolved slot already.
      const VariableOperand var = Operand(b, operand);
      ReadVariableThroughCalls(icon, var.id, IconArg(icon, var.runtime_icon, var.icon_index), v);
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
      Value* left = PopAbove(&right);
      if (!left) break;
      ApplyBinary(operand, left, &right);
      FreeValue(&right);
      break;
    }
    case kOpCompare: {
      Value right;
      const Value* left = PopAbove(&right);
      if (!left) break;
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
      Value* below = PopAbove(&top);
      if (!below) break;
      FreeValue(below);
      *below = top;
      break;
    }
    case kOpJumpFalseKeep:
    case kOpJumpTrueKeep: {
      Value* v = Top();
      if (g_status) break;
      const int truth = ValueToBoolean(v);
      if (truth == (op == kOpJumpTrueKeep ? 1 : 0)) return static_cast<uint32_t>(operand);
      PopAndFree();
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
      if (!truth) return static_cast<uint32_t>(operand);
      break;
    }
    case kOpJump:
      return static_cast<uint32_t>(operand);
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
  return pc;
}

void RunCode(uint32_t icon, const RunBlock& b) {
  const int entry = g_sp;
  const int saved_floor = g_floor;
  const RunBlock* saved_block = g_current;
  VariableCache* const saved_cache = g_cache;
  VariableCache cache(icon);
  g_floor = entry;
  g_current = &b;
  g_cache = g_fast_paths ? &cache : nullptr;
  // The tables live for the whole program; their words are read afresh whenever an instruction may have
  // reached code outside the interpreter (a call, a store's report, a system variable, a release): only
  // then can they have changed.
  const EngineServices& engine = Engine();
  const DisplayServices& display = Display();
  RunState s{icon, engine, engine.KernelStoppedFlag != 0, display, display.PresentationWindowHandle, g_cache, entry};
  int sp = entry;
  Value* const stack = g_stack;
  const uint8_t* const data = b.data;
  // The next instruction as an address: instruction n is at instr + 4n, the last (an OpEnd) before end.
  const uint8_t* const instr = data + b.pool_end;
  const uint8_t* const end = instr + 4 * size_t{b.count};
  const uint8_t* ip = instr;
  auto at = [instr](uint32_t n) { return instr + 4 * size_t{n}; };
  auto number = [instr](const uint8_t* p) { return static_cast<uint32_t>((p - instr) / 4); };
  while (ip < end && !g_status) {
    if (s.RunStateChanged()) {
      g_status = kStatusRunStateChanged;
      break;
    }
    // Instructions that keep to the stack and the calling icon's slots run here, with the stack's depth
    // in a register, until one may have reached outside; anything else goes through the general calls.
    // None of them is the block's last instruction (an OpEnd, as every jump target lies inside the
    // block), so the next one is always there.
    for (;;) {
      const uint16_t op = LoadU16LE(ip);
      const int16_t operand = LoadI16LE(ip + 2);
      ip += 4;
      switch (op) {
        case kOpEnd:
          goto done;
        case kOpPushSmall:
          if (sp >= kValueStackSlots) break;
          SetValueInteger(operand, &stack[sp++]);
          continue;
        case kOpPushInteger:
          if (sp >= kValueStackSlots) break;
          SetValueInteger(LoadI32LE(data + operand), &stack[sp++]);
          continue;
        case kOpPushReference: {
          if (sp >= kValueStackSlots) break;
          const VariableOperand var = LoadVariableOperand(data + operand);
          MakeReference(&stack[sp++], var.id, var.runtime_icon, var.icon_index);
          continue;
        }
        case kOpPushVariable: {
          // What GetVariableValue gives for a slot (its value; sixteen zero bytes read as 0), made the
          // stack's own.
          VariableCache::Entry* e;
          uint8_t* bytes;
          if (sp >= kValueStackSlots || !OwnVariable(s, data + operand, &e, &bytes)) break;
          Value* v = &stack[sp++];
          // The tests on the slot's own words: testing the copy would read back parts of a store still
          // in flight.
          const uint64_t head = HeadWord(bytes);
          if ((head | HeadWord(bytes + 8)) == 0) {
            SetValueInteger(0, v);
            continue;
          }
          std::memcpy(v->b, bytes, 16);
          if (HeadType(head) == kValueString ? HeadTextKind(head) != kTextBlock && HeadTextKind(head) != kTextUserRecord
                                             : !IsObjectType(HeadType(head)))
            continue;
          g_sp = sp;
          OwnCopySlow(v);
          goto checked;
        }
        case kOpBinary: {
          // Integer arithmetic that stays in range, on the stack's own slots.
          if (sp - 2 < s.floor || (operand != kOpAdd && operand != kOpSubtract && operand != kOpMultiply)) break;
          Value* below = &stack[sp - 2];
          const Value* top = below + 1;
          if (ValueType(below) != kValueInteger || ValueType(top) != kValueInteger ||
              !IntegerOperation(operand, ValueInteger(below), ValueInteger(top), below))
            break;
          --sp;
          continue;
        }
        case kOpCompare: {
          // What ApplyCompare gives two integers: the verdict above the left operand.
          if (sp - 2 < s.floor || operand < kOpEqual || operand > kOpNotEqual) break;
          Value* right = &stack[sp - 1];
          const Value* left = right - 1;
          if (ValueType(left) != kValueInteger || ValueType(right) != kValueInteger) break;
          SetValueInteger(IntegerComparison(operand, ValueInteger(left), ValueInteger(right)) ? 1 : 0, right);
          continue;
        }
        case kOpDropSecond:
          if (sp - 2 < s.floor || ValueOwnsStorage(&stack[sp - 2])) break;
          stack[sp - 2] = stack[sp - 1];
          --sp;
          continue;
        case kOpJumpFalsePop:
          if (sp <= s.floor || ValueType(&stack[sp - 1]) != kValueInteger) break;
          --sp;
          if (ValueInteger(&stack[sp]) == 0) ip = at(static_cast<uint16_t>(operand));
          continue;
        case kOpJump:
          ip = at(static_cast<uint16_t>(operand));
          continue;
        case kOpPop:
          if (sp <= s.floor || ValueOwnsStorage(&stack[sp - 1])) break;
          --sp;
          continue;
        case kOpStoreVariable: {
          // A value that owns nothing over one that owns nothing: what SetVariableValue does comes down
          // to the copy and its report. The value stays as the result, or is popped with the Pop that
          // follows.
          VariableCache::Entry* e;
          uint8_t* bytes;
          if (sp <= s.floor || g_no_assign > 0 || !OwnVariable(s, data + operand, &e, &bytes)) break;
          const Value* value = &stack[sp - 1];
          if (!IsPlainStoredValue(value->b) || !IsPlainStoredValue(bytes)) break;
          std::memcpy(bytes, value->b, 16);
          g_sp = sp;
          engine.NotifyVariableChanged(e->scope(), e->id());
          if (ip < end && LoadU16LE(ip) == kOpPop && !g_status) {
            --sp;
            ip += 4;
          }
          goto checked;
        }
        case kOpStoreReference: {
          // The same through a reference to such a variable: the value takes the reference's place.
          if (!s.cache || g_no_assign > 0 || sp - 2 < s.floor) break;
          Value* value = &stack[sp - 1];
          Value* target = value - 1;
          if (ValueType(target) != kValueVarRef || !IsPlainStoredValue(value->b)) break;
          if (IconArg(icon, ValueU16(target, 4), ValueU16(target, 6))) break;
          VariableCache::Entry* e = s.cache->Find(ValueU16(target, 2));
          if (!e) break;
          uint8_t* bytes = e->Bytes();
          if (!IsPlainStoredValue(bytes)) break;
          std::memcpy(bytes, value->b, 16);
          g_sp = sp;
          engine.NotifyVariableChanged(e->scope(), e->id());
          *target = *value;
          const bool drop = ip < end && LoadU16LE(ip) == kOpPop;
          sp -= drop ? 2 : 1;
          if (drop) ip += 4;
          goto checked;
        }
        case kOpSubscriptSet: {
          // A number or the like stored at an integer position of a linear list the calling icon's
          // variable holds: into the list where the slot keeps it (no copy of the container), the value
          // left as the result.
          if (!s.cache || sp - 3 < s.floor) break;
          const Value* value = &stack[sp - 1];
          const Value* index = value - 1;
          const Value* container = value - 2;
          if (ValueType(value) == kValueString || IsObjectValue(value) || ValueType(index) != kValueInteger ||
              ValueType(container) != kValueVarRef || IconArg(icon, ValueU16(container, 4), ValueU16(container, 6)))
            break;
          const VariableCache::Entry* e = s.cache->Find(ValueU16(container, 2));
          if (!e || e->Bytes()[1] != kValueList) break;
          const uint8_t* bytes = e->Bytes();
          // The list value as the slot holds it (a Value is its sixteen bytes).
          auto* list = static_cast<LinearList*>(GetValueObject(reinterpret_cast<const Value*>(bytes)));
          if (!list) break;
          g_sp = sp - 2;
          if (list->StorePlainAt(ValueInteger(index), value) < 0) break;
          stack[sp - 3] = *value;
          sp -= 2;
          goto checked;
        }
        case kOpDuplicate:
          if (operand == 1) {
            if (const uint8_t* next = RunCountingStep(s, b, ip - 4, sp)) {
              // The step checked the run state after its store's report.
              ip = next;
              if (g_status) goto done;
              continue;
            }
          }
          break;
        default:
          break;
      }
      g_sp = sp;
      ip = at(RunGeneral(icon, b, number(ip), op, operand));
      sp = g_sp;
      break;
    }
  checked:;
  }
done:
  g_sp = sp;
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
  g_cache = saved_cache;
  // The caller's own resolutions may no longer hold.
  ForgetResolvedVariables();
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
void SetInterpreterFastPaths(bool on) { g_fast_paths = on; }
bool InterpreterFastPaths() { return g_fast_paths; }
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
