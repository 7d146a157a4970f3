/*
 * Holds the registry of module-supplied transitions and the packed block that carries a return
 * transition from one piece to the next, both in the shared g_registry. TransitionRegistryInit
 * gathers and sorts the entries, which lets FindExtensionTransition turn a symbol into the 1-based
 * index that RunExtensionTransition takes. The carried block is worked on as a decoded copy:
 * LockTransitionTable fills it, UnlockTransitionTable writes it back and unlocks, so a successful
 * lock needs its matching unlock. TransitionRegistryFree gives back the memory and references,
 * after which lookups find nothing until the next Init.
 */
#include "display/transext.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/clk.h"
#include "base/messag_w.h"
#include "base/node.h"
#include "base/str.h"
#include "display/services.h"
#include "display/transit.h"
#include "modules/services.h"

namespace {

constexpr int32_t kCarryFolders = 3;  // the program's and the shared Kivo folders
constexpr uint16_t kRootReturnAttribute = 63;  // display name; the symbol at + 1, the settings at + 2
constexpr uint32_t kRootReturnTransition = 0x4070001;

struct Entry {
  uint32_t key = 0;
  void* record = nullptr;
  void* registration = nullptr;  // one reference held
  char symbol[kTransitionSymbolSize] = {};
  // 0 when the registration's flags contain kRegistrationNoHold, otherwise 1.
  // TransitionRegistryInit reads it to choose between two entries with equal symbols.
  uint16_t keep = 0;
};

struct Registry {
  // Movable memory with the packed carry block, 0 before Init. The block in turn owns the settings
  // handle stored in it.
  MemHandle carry = 0;
  std::vector<std::string> missing;  // sorted
  std::vector<Entry> entries;         // sorted by symbol without regard to case
};
Registry g_registry;

bool NameLess(const Entry& a, const Entry& b) { return StrCompareNoCase(a.symbol, b.symbol) < 0; }
bool NameEqual(const Entry& a, const Entry& b) { return StrCompareNoCase(a.symbol, b.symbol) == 0; }

void ReleaseEntries() {
  // Entries hold plain pointers, so clearing the vector alone would leak the references.
  for (const Entry& e : g_registry.entries)
    if (e.registration) Modules().ModuleObjectRelease(e.registration);
  g_registry.entries.clear();
}

// Works on the decoded copy: the caller must write it back with UnlockTransitionTable, or the
// stored block would keep a handle that has been freed.
void FreeCarrySettings(TransitionCarryBlock& b) {
  if (b.settings) MemFree(b.settings);
  b.settings = 0;
  b.length = 0;
}

// A property's text, cut to size - 1 bytes; false when the icon has no such property.
bool ReadPropertyText(uint32_t icon, uint16_t tag, char* out, int32_t size) {
  uint32_t length = 0;
  const uint8_t* p = NodeLock(icon, tag, &length);
  if (!p) return false;
  // Zero-filled and one byte longer than the most that is copied, so the text ends in a zero even
  // when the property has none.
  char buffer[kTransitionNameSize + 1] = {};
  std::memcpy(buffer, p, std::min<uint32_t>(length, kTransitionNameSize));
  NodeUnlock(icon, tag, 0);
  StrCopyN(out, buffer, size);
  return true;
}

// A copy of an icon property's bytes; 0 when it is absent or empty.
MemHandle CopyProperty(uint32_t icon, uint16_t tag, uint32_t* length) {
  *length = 0;
  uint32_t n = 0;
  const uint8_t* p = NodeLock(icon, tag, &n);
  if (!p) return 0;
  MemHandle copy = 0;
  // MemNewCopy takes a signed 32-bit length, hence the upper bound. The length is set only
  // together with a handle, which the caller then owns.
  if (n > 0 && n <= 0x7FFFFFFF) {
    copy = MemNewCopy(p, static_cast<int32_t>(n));
    if (copy) *length = n;
  }
  NodeUnlock(icon, tag, 0);
  return copy;
}

void Release(void* object) {
  if (object) Modules().ModuleObjectRelease(object);
}

uint32_t Now() { return GetMilliseconds(); }

}  // namespace

// The fields are packed at offsets 0, 2, 6, 10, 14, 18 and 50, ending at 50 + 64 = 114. The struct
// cannot be copied as it stands, because its 32-bit fields are aligned in memory. The last byte of
// both texts is forced to zero here and again on reading.
void CarryBlockToBytes(const TransitionCarryBlock& b, uint8_t* bytes) {
  std::memset(bytes, 0, kTransitionCarryBlockSize);
  StoreU16LE(bytes, b.valid);
  StoreU32LE(bytes + 2, b.settings);
  StoreU32LE(bytes + 6, b.length);
  StoreI32LE(bytes + 10, b.smoothness);
  StoreI32LE(bytes + 14, b.duration);
  std::memcpy(bytes + 18, b.symbol, kTransitionSymbolSize);
  std::memcpy(bytes + 50, b.name, kTransitionNameSize);
  bytes[18 + kTransitionSymbolSize - 1] = 0;
  bytes[50 + kTransitionNameSize - 1] = 0;
}

TransitionCarryBlock CarryBlockFromBytes(const uint8_t* bytes) {
  TransitionCarryBlock b;
  b.valid = LoadU16LE(bytes);
  b.settings = LoadU32LE(bytes + 2);
  b.length = LoadU32LE(bytes + 6);
  b.smoothness = LoadI32LE(bytes + 10);
  b.duration = LoadI32LE(bytes + 14);
  std::memcpy(b.symbol, bytes + 18, kTransitionSymbolSize);
  std::memcpy(b.name, bytes + 50, kTransitionNameSize);
  b.symbol[kTransitionSymbolSize - 1] = 0;
  b.name[kTransitionNameSize - 1] = 0;
  return b;
}

int32_t LockTransitionTable(TransitionCarryBlock* out) {
  // A block smaller than the packed size counts as none, so decoding cannot read past its end.
  if (!g_registry.carry || MemSize(g_registry.carry) < kTransitionCarryBlockSize) return 0;
  const auto* bytes = static_cast<const uint8_t*>(MemLock(g_registry.carry));
  if (!bytes) return 0;
  *out = CarryBlockFromBytes(bytes);
  return 1;
}

// Stores the whole block, so a change made to the memory since the matching lock is overwritten.
// Callers that altered nothing need it too, for the unlock.
void UnlockTransitionTable(const TransitionCarryBlock& block) {
  if (!g_registry.carry) return;
  if (auto* bytes = static_cast<uint8_t*>(MemDeref(g_registry.carry))) CarryBlockToBytes(block, bytes);
  MemUnlock(g_registry.carry);
}

TransitionCarry ReadTransitionCarry() {
  TransitionCarry carry;
  TransitionCarryBlock b;
  if (!LockTransitionTable(&b)) return carry;
  if (b.valid) {
    carry.locked = true;
    carry.smoothness = b.smoothness;
    carry.duration = b.duration;
    std::memcpy(carry.symbol, b.symbol, sizeof carry.symbol);
    std::memcpy(carry.name, b.name, sizeof carry.name);
  }
  UnlockTransitionTable(b);
  return carry;
}

void ClearTransitionCarry() {
  TransitionCarryBlock b;
  if (!LockTransitionTable(&b)) return;
  // The settings handle stays in the block; the next CarryReturnTransition or
  // TransitionRegistryFree frees it.
  b.valid = 0;
  UnlockTransitionTable(b);
}

uint32_t CarryReturnTransition(uint32_t root) {
  const uint32_t number = root ? NodeGetAttr(root, kRootReturnTransition) : 0;
  TransitionCarryBlock b;
  if (!LockTransitionTable(&b)) return number;
  // The old settings go before the reset, which would lose their handle. With root 0 the block is
  // then left empty and not valid.
  FreeCarrySettings(b);
  b = TransitionCarryBlock{};
  if (root) {
    TransitionParams p;
    GetIconTransitionParams(root, kRootReturnAttribute, &p);
    b.valid = 1;
    b.smoothness = p.smoothness;
    b.duration = p.duration;
    // For other numbers the texts and settings stay empty. A text also stays empty when the icon
    // lacks its property, since ReadPropertyText then leaves its output alone.
    if (number == kTransitionExtensionBase) {
      ReadPropertyText(root, kRootReturnAttribute + 1, b.symbol, kTransitionSymbolSize);
      ReadPropertyText(root, kRootReturnAttribute, b.name, kTransitionNameSize);
      b.settings = CopyProperty(root, kRootReturnAttribute + 2, &b.length);
    }
  }
  UnlockTransitionTable(b);
  return number;
}

// Sets the empty state without freeing memory or releasing references, so it belongs before the
// first Init; later resets go through TransitionRegistryFree.
void TransitionRegistryConstruct() {
  g_registry.carry = 0;
  g_registry.missing.clear();
  g_registry.entries.clear();
}

uint32_t TransitionRegistryInit() {
  // A repeated Init starts with nothing held, so the earlier block and references are not leaked.
  TransitionRegistryFree();
  g_registry.carry = MemAlloc(kTransitionCarryBlockSize, kMemMovableZero);
  if (!g_registry.carry) return kTransitionListFailed;
  const uint32_t r = Modules().EnumTransitionRegistrations(kCarryFolders, &RegisterExtensionTransitions,
                                                           &g_registry.entries);
  if (r) return r;
  std::vector<Entry>& e = g_registry.entries;
  // The stable sort keeps equal symbols in the order they were enumerated, on which "earlier" and
  // "later" below depend.
  std::stable_sort(e.begin(), e.end(), NameLess);
  // Equal names (without regard to case), walking from the end: the later one stays when its keep flag is
  // 0, otherwise the earlier one.
  for (size_t i = e.size(); i-- > 1;) {
    // Whichever of the pair stays ends up at i - 1, so the next pass compares it with the entry
    // before, and a run of equal symbols shrinks to one. With two entries, the later having keep
    // 0, gone is 0 and the later moves to position 0.
    if (!NameEqual(e[i - 1], e[i])) continue;
    const size_t gone = e[i].keep == 0 ? i - 1 : i;
    Release(e[gone].registration);
    e.erase(e.begin() + static_cast<std::ptrdiff_t>(gone));
  }
  return 0;
}

void TransitionRegistryFree() {
  TransitionCarryBlock b;
  // The settings handle is known only from inside the block, so it is freed before the block's own
  // memory.
  if (LockTransitionTable(&b)) {
    FreeCarrySettings(b);
    UnlockTransitionTable(b);
  }
  if (g_registry.carry) MemFree(g_registry.carry);
  g_registry.carry = 0;
  g_registry.missing.clear();
  ReleaseEntries();
}

uint32_t RegisterExtensionTransitions(uint32_t key, void* record, void* registration, uint32_t flags,
                                      int32_t transitionType, void* context) {
  // A registration that is passed over gives 0, the same as one that is added; an error is
  // returned only when the list cannot grow.
  if (!transitionType || !registration || !context) return 0;
  ModulesServices& m = Modules();
  int32_t actor = 0;
  if (m.RegistrationIntProperty(registration, "actorType", &actor) || actor != kTransitionActorType) return 0;
  Entry e;
  e.key = key;
  e.record = record;
  e.registration = registration;
  char symbol[kTransitionSymbolSize + 1] = {};
  m.RegistrationTextProperty(registration, "symbolString", symbol, sizeof symbol);
  symbol[kTransitionSymbolSize] = 0;
  StrCopyN(e.symbol, symbol, kTransitionSymbolSize);
  e.keep = (flags & kRegistrationNoHold) ? 0 : 1;
  try {
    static_cast<std::vector<Entry>*>(context)->push_back(e);
  } catch (const std::bad_alloc&) {
    return kTransitionListFailed;
  }
  // The reference is taken once the entry is in the list, so a failed push_back leaves nothing to
  // release.
  m.ModuleObjectAddRef(registration);
  if (!e.keep) m.HoldRegistrationRecord(record);
  return 0;
}

int32_t FindExtensionTransition(const char* name) {
  if (!name) return 0;
  Entry key;
  // Cut by the same StrCopyN size as the stored symbols, so a name too long for an entry still
  // meets its cut form.
  StrCopyN(key.symbol, name, kTransitionSymbolSize);
  const std::vector<Entry>& e = g_registry.entries;
  const auto it = std::lower_bound(e.begin(), e.end(), key, NameLess);
  if (it == e.end() || !NameEqual(*it, key)) return 0;
  return static_cast<int32_t>(it - e.begin()) + 1;
}

int32_t ExtensionTransitionCount() { return static_cast<int32_t>(g_registry.entries.size()); }

const char* ExtensionTransitionSymbol(int32_t index) {
  if (index < 1 || index > ExtensionTransitionCount()) return nullptr;
  return g_registry.entries[static_cast<size_t>(index - 1)].symbol;
}

// Adds no reference: the pointer is good while the registry holds the entry, and the caller must
// not release it.
void* GetTransitionInterface(int32_t index) {
  if (index < 1 || index > ExtensionTransitionCount()) return nullptr;
  return g_registry.entries[static_cast<size_t>(index - 1)].registration;
}

void ReportMissingTransition(const char* name) {
  char cut[kTransitionNameSize + 1] = {};
  if (name) StrCopyN(cut, name, sizeof cut);
  std::vector<std::string>& missing = g_registry.missing;
  const std::string key(cut);
  const auto it = std::lower_bound(missing.begin(), missing.end(), key);
  if (it != missing.end() && *it == key) return;
  try {
    // Recorded before the alert is shown, so a second report made while it is up ends at the check
    // above. If the list cannot grow, no alert appears.
    missing.insert(it, key);
  } catch (const std::bad_alloc&) {
    return;
  }
  ShowAlert(static_cast<AlertId>(kMissingTransitionAlert), static_cast<const char*>(cut));
}

// With an icon the settings come from its property, without one from the carried block. Either way
// a private copy is loaded and freed here, so the block keeps its own handle. Having nothing to
// load gives 0, like success.
uint32_t LoadTransitionSettings(void* instance, uint32_t icon, uint16_t property) {
  MemHandle copy = 0;
  uint32_t length = 0;
  if (icon) {
    copy = CopyProperty(icon, property, &length);
  } else {
    TransitionCarryBlock b;
    if (LockTransitionTable(&b)) {
      // A recorded length larger than the memory behind the handle is refused; a negative MemSize
      // becomes 0 before the unsigned comparison.
      if (b.settings && b.length > 0 && static_cast<uint32_t>(std::max(MemSize(b.settings), 0)) >= b.length) {
        copy = MemDuplicate(b.settings);
        if (copy) length = b.length;
      }
      UnlockTransitionTable(b);
    }
  }
  if (!copy) return 0;
  const auto* data = static_cast<const uint8_t*>(MemLock(copy));
  const uint32_t r = data ? LoadSettingsIntoInstance(instance, data, length) : kTransitionListFailed;
  MemUnlock(copy);
  MemFree(copy);
  return r;
}

uint32_t LoadSettingsIntoInstance(void* instance, const uint8_t* data, uint32_t length) {
  if (!instance) return kModuleFailed;
  return Modules().LoadInstanceFromStream(instance, data, length);
}

int32_t RunExtensionTransition(int32_t index, plat::HDC dst, plat::HDC src, const plat::RECT& area, uint32_t icon,
                               uint16_t attribute, TransitionParams* p) {
  void* registration = GetTransitionInterface(index);
  if (!registration || !p) return 0;
  ModulesServices& m = Modules();
  void* instance = nullptr;
  if (m.CreateFromRegistration(registration, &instance) || !instance) {
    Release(instance);
    return 0;
  }
  // For attribute 63 this reads property 65. The result is not examined, so a failed load does not
  // stop the run.
  LoadTransitionSettings(instance, icon, static_cast<uint16_t>(attribute + 2));
  void* actor = nullptr;
  void* from = nullptr;
  void* to = nullptr;
  int32_t ran = 0;
  // These calls give non-zero on failure and the chain stops at the first one, so ActorFinish is
  // reached only after ActorBegin succeeded. What was created before a failure is still released
  // below.
  if (!m.GetInstanceActor(instance, &actor) && actor &&
      !m.NewGraphicsContext(kGraphicsContextOffscreen, 0, src, &from) && from &&
      !m.NewGraphicsContext(kGraphicsContextWindow, Display().PresentationWindowHandle, dst, &to) && to &&
      !m.ActorBegin(actor, from, to, &area, p)) {
    const uint32_t start = Now();
    const auto steps = static_cast<uint32_t>(std::max(p->smoothness, 0));
    const auto duration = static_cast<uint32_t>(std::max(p->duration, 0));
    int32_t done = 0;
    while (!done) {
      // Step number 0 polls for Escape and closing without waiting; the actor gets the elapsed
      // milliseconds instead.
      if (!PaceTransitionStep(start, duration, steps, 0)) break;
      p->elapsed = static_cast<int32_t>(Now() - start);
      // A failing step ends the loop as a finished one would.
      if (m.ActorStep(actor, from, to, &area, p, &done)) break;
    }
    p->elapsed = static_cast<int32_t>(Now() - start);
    m.ActorFinish(actor, from, to, &area, p);
    ran = 1;
  }
  Release(to);
  Release(from);
  Release(actor);
  Release(instance);
  return ran;
}

void InstallExtensionTransitionServices() {
  DisplayServices& d = Display();
  d.FindExtensionTransition = [](const char* name) { return FindExtensionTransition(name); };
  d.ReportMissingTransition = [](const char* name) { ReportMissingTransition(name); };
  d.CarryReturnTransition = [](uint32_t root) { return CarryReturnTransition(root); };
  d.StartTransitionRegistry = [] { return TransitionRegistryInit(); };
  d.StopTransitionRegistry = [] { TransitionRegistryFree(); };
}
