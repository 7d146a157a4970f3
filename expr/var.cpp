#include "expr/var.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/services.h"
#include "expr/evlinks.h"
#include "expr/evrun.h"
#include "expr/exvar.h"
#include "expr/listref.h"

namespace {

// One variable slot. Kept sorted by the low half of the scope, then its high half, then the id, the
// order the saved slot record keeps.
struct Slot {
  uint32_t scope;
  uint16_t id;
  Value value;
};

std::vector<Slot>& Slots() {
  static std::vector<Slot> slots;
  return slots;
}
uint32_t g_scope_icon = 0;
// The global array, at tags 1 to 2501 (index + 1).
Value g_array[kArrayLast + 1];

bool SlotLess(const Slot& s, uint32_t scope, uint16_t id) {
  const uint16_t a = static_cast<uint16_t>(s.scope), b = static_cast<uint16_t>(scope);
  if (a != b) return a < b;
  const uint16_t c = static_cast<uint16_t>(s.scope >> 16), d = static_cast<uint16_t>(scope >> 16);
  if (c != d) return c < d;
  return s.id < id;
}

std::vector<Slot>::iterator Lower(uint32_t scope, uint16_t id) {
  auto& slots = Slots();
  return std::lower_bound(slots.begin(), slots.end(), 0,
                          [&](const Slot& s, int) { return SlotLess(s, scope, id); });
}

Slot* FindSlot(uint32_t scope, uint16_t id) {
  auto it = Lower(scope, id);
  return it != Slots().end() && it->scope == scope && it->id == id ? &*it : nullptr;
}

// The scope a user or run-time variable lives in: the icon named by "@", else the file.
uint32_t StorageScope(uint32_t calling_icon, uint16_t id, uint32_t icon_arg) {
  const uint32_t scope = ResolveVariableScope(calling_icon, icon_arg);
  if (!icon_arg || !scope) return scope & 0xFFFF0000u;
  (void)id;
  return scope;
}

// Gives the value storage that outlives the caller's: short texts inline, longer ones in a record of
// the learner's records file, or in a block of their own while no records file is open. Takes over what
// the value owned.
int MakeStorable(Value* v) {
  if (ValueType(v) != kValueString) return 1;
  const int kind = ValueTextKind(v);
  // A records-file text is copied into a record of its own: two variables never share one.
  if (kind == kTextInline || kind == kTextFileRecord) return 1;
  const char* text = LockValueText(v);
  const size_t length = text ? std::strlen(text) : 0;
  Value stored;
  int ok = 1;
  if (length <= static_cast<size_t>(kInlineTextMax)) {
    ok = SetValueText(&stored, text ? text : "");
  } else {
    const uint16_t record = Engine().NewUserRecordId();
    MemHandle block = record ? MemNewCopy(text, length + 1) : 0;
    if (block && Engine().StoreUserRecord(record, block, static_cast<int32_t>(length + 1)) == 0) {
      SetValueUserRecordText(&stored, record);
    } else {
      MemFree(block);
      ok = SetValueText(&stored, text);
    }
  }
  UnlockValueText(v);
  if (!ok) {
    FreeValue(&stored);
    return 0;
  }
  if (kind == kTextBlock) FreeValue(v);
  *v = stored;
  return 1;
}

}  // namespace

uint32_t ResolveVariableScope(uint32_t calling_icon, uint32_t icon_arg) {
  if (icon_arg) return g_expr_links.node_is_valid(icon_arg) ? icon_arg : 0;
  if (calling_icon) return calling_icon & 0xFFFF0000u;
  return static_cast<uint32_t>(Engine().CurrentPieceFile) << 16;
}

int ReadVariableValue(uint32_t scope, uint16_t id, Value* out) {
  if (!scope) scope = static_cast<uint32_t>(Engine().CurrentPieceFile) << 16;
  const Slot* s = FindSlot(scope, id);
  if (!s) {
    ClearValue(out);
    return 0;
  }
  *out = s->value;
  return 1;
}

int GetVariableValue(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, Value* out) {
  ClearValue(out);
  const uint32_t scope = StorageScope(calling_icon, id, icon_arg);
  const Slot* s = id ? FindSlot(scope, id) : nullptr;
  if (s) {
    *out = s->value;
  } else if (VariableIdKind(id) == kVarKindUser) {
    // Never assigned in this run: the variable's initial value from its file's dictionary.
    Value initial;
    if (GetInitialVariableValue(scope, id, &initial)) {
      if (MakeStorable(&initial)) {
        Slot slot{scope, id, initial};
        Slots().insert(Lower(scope, id), slot);
        *out = initial;
      } else {
        FreeValue(&initial);
      }
    }
  }
  // A slot of sixteen zero bytes is a variable that holds nothing yet: it reads as 0.
  static const uint8_t kZero[16] = {};
  if (std::memcmp(out->b, kZero, 16) == 0) SetValueInteger(0, out);
  return !(ValueType(out) == kValueString && ValueTextLength(out) <= 1);
}

int SetVariableValue(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, Value* value) {
  if (!id) return 0;
  const uint32_t scope = StorageScope(calling_icon, id, icon_arg);
  if (!MakeStorable(value)) return 0;
  if (Slot* s = FindSlot(scope, id)) {
    Value old = s->value;
    s->value = *value;
    if (IsObjectValue(&old)) RemoveVariableOwner(scope, id, &old);
    FreeValue(&old);
  } else {
    Slot slot{scope, id, *value};
    Slots().insert(Lower(scope, id), slot);
  }
  if (IsObjectValue(value)) AddVariableOwner(scope, id, value);
  Engine().NotifyVariableChanged(scope, id);
  return 1;
}

int SetVariableInteger(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, int32_t number) {
  Value v;
  SetValueInteger(number, &v);
  return SetVariableValue(calling_icon, id, icon_arg, &v);
}

int SetVariableText(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, const char* text) {
  Value v;
  if (!SetValueText(&v, text ? text : "")) return 0;
  const int ok = SetVariableValue(calling_icon, id, icon_arg, &v);
  if (!ok) FreeValue(&v);
  return ok;
}

void SetVariableScopeIcon(uint32_t icon) { g_scope_icon = icon; }
uint32_t GetVariableScopeIcon() { return g_scope_icon; }

void ArrayGet(int32_t index, Value* out) {
  ClearValue(out);
  if (static_cast<uint32_t>(index) <= kArrayLast) *out = g_array[index];
}

void ArraySet(int32_t index, Value* value, Value* out) {
  ClearValue(out);
  if (NoAssignmentDepth() > 0) {
    SetInterpreterStatus(kStatusAssignRefused);
    return;
  }
  if (static_cast<uint32_t>(index) > kArrayLast) return;
  if (!MakeStorable(value)) {
    SetInterpreterStatus(kStatusNoMemory);
    return;
  }
  FreeValue(&g_array[index]);
  g_array[index] = *value;
  *out = *value;
}

void FreeAllVariables() {
  for (Value& v : g_array) {
    FreeValue(&v);
    ClearValue(&v);
  }
  auto& slots = Slots();
  for (Slot& s : slots) FreeValue(&s.value);
  slots.clear();
  g_scope_icon = 0;
}

uint32_t VariableSlotCount() { return static_cast<uint32_t>(Slots().size()); }
