/*
 * Ties presentations to icons and display objects by number, and erases displays by ranges of
 * those numbers. The shared state g_seq holds the next number and the ranges already erased; a
 * number is live when it is non-zero, below next and in no range. Containers collect their
 * children's erase levels in a mask and an erase set, which EraseIconDisplays turns into ranges to
 * erase and record. At the counter's limit RenumberSequences maps the surviving numbers onto 1, 2,
 * 3 and so on in icons, erase sets and objects together, then forgets the ranges. The state is
 * saved as a block plus a user record.
 */
#include "display/dsequence.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/byteio.h"
#include "base/messag_w.h"
#include "base/node.h"
#include "base/set.h"
#include "display/iconobj.h"
#include "engine/actions.h"
#include "engine/exbrdata.h"
#include "engine/exdata.h"
#include "engine/kernel.h"
#include "engine/menus.h"
#include "engine/records.h"
#include "engine/runstate.h"

namespace {

// Both ends are inclusive.
struct Range {
  int16_t low, high;
};

// The counter and the erased ranges. The ranges are kept here and written to their user record on save.
struct SequenceState {
  int32_t next = 1;
  uint16_t record = 0;
  std::vector<Range> ranges;
};
SequenceState g_seq;
uint32_t g_failed = 0;  // this run's failed renumberings: alert 58 comes with the first

constexpr uint32_t kRangeBytes = 4;
constexpr size_t kOffNext = 0, kOffRecord = 2, kOffHandle = 4, kOffLength = 8;

uint16_t* Flags(uint32_t icon) { return IconExecFlags(NodeIndex(icon)); }
int32_t RawSequence(uint32_t icon) {
  const uint16_t* f = Flags(icon);
  return f ? f[0] & kExecASequenceMask : 0;
}
// Replaces only the sequence bits, so the other execution flags in the word survive. An icon
// without flags is left alone and reads back as 0.
void SetRawSequence(uint32_t icon, int32_t s) {
  if (uint16_t* f = Flags(icon))
    f[0] = static_cast<uint16_t>((f[0] & ~kExecASequenceMask) | (static_cast<uint32_t>(s) & kExecASequenceMask));
}

bool IsLive(int32_t s) { return s != 0 && !IsSequenceErased(s) && s < g_seq.next; }

// The children of every list (a Framework's entry and exit panes too).
template <class F>
void ForEachChild(uint32_t icon, F f) {
  for (int list = 2; list <= 4; ++list) {
    // The guard bounds each list, so a sibling chain that loops back on itself cannot hang the
    // walk.
    int guard = 0;
    for (NodeId c = NodeFirstChildOf(icon, list); c && guard < 65536; c = NodeNextSibling(c), ++guard) f(c);
  }
}

// Returns a copy, so callers can remove entries from the set or clear it while they go through the
// result. Set positions count from 1, and a null handle gives an empty list.
std::vector<uint16_t> SetEntries(MemHandle set) {
  std::vector<uint16_t> out;
  const int32_t n = set ? SetCount(set) : 0;
  for (int32_t i = 1; i <= n; ++i) out.push_back(SetItemAt(set, static_cast<uint32_t>(i)));
  return out;
}

// Objects without auto-erase stay on display even when their number lies in the range. Returning 1
// keeps the walk going.
int32_t EraseInRange(DisplayObject* o, uintptr_t a, uintptr_t b) {
  const int32_t s = IconObjectSequence(o);
  if (IconObjectAutoErase(o) && s >= static_cast<int32_t>(a) && s <= static_cast<int32_t>(b))
    SendObjectMessage(o, kMsgErase, nullptr);
  return 1;
}

// The length is in bytes, not ranges: three ranges give 12. LoadRanges refuses a record whose size
// differs from it, so the block and the record must be written together.
void WriteBlock(uint8_t* block) {
  StoreU16LE(block + kOffNext, static_cast<uint16_t>(g_seq.next));
  StoreU16LE(block + kOffRecord, g_seq.record);
  StoreU32LE(block + kOffHandle, 0);
  StoreU32LE(block + kOffLength, static_cast<uint32_t>(g_seq.ranges.size() * kRangeBytes));
}

int32_t StoreRanges() {
  std::vector<uint8_t> bytes(g_seq.ranges.size() * kRangeBytes);
  for (size_t i = 0; i < g_seq.ranges.size(); ++i) {
    StoreU16LE(bytes.data() + i * kRangeBytes, static_cast<uint16_t>(g_seq.ranges[i].low));
    StoreU16LE(bytes.data() + i * kRangeBytes + 2, static_cast<uint16_t>(g_seq.ranges[i].high));
  }
  return StoreUserRecordBytes(g_seq.record, bytes.data(), static_cast<int32_t>(bytes.size()));
}

// The ranges record of a saved block: its length must be the block's and every pair a closed range.
int32_t LoadRanges(uint16_t record, uint32_t length, std::vector<Range>* out) {
  MemHandle copy = 0;
  int32_t size = 0;
  if (const int32_t e = LoadUserRecordCopy(record, &copy, &size)) return e;
  int32_t error = 0;
  // Ranges that do not fit their block are a damaged state, not a want of memory.
  if (size < 0 || static_cast<uint32_t>(size) != length || length % kRangeBytes != 0) error = kErrRunStateMismatch;
  const auto* p = static_cast<const uint8_t*>(MemLock(copy));
  for (uint32_t at = 0; !error && p && at + kRangeBytes <= length; at += kRangeBytes) {
    const Range r{LoadI16LE(p + at), LoadI16LE(p + at + 2)};
    if (r.low < 0 || r.low > r.high) error = kErrRunStateMismatch;
    out->push_back(r);
  }
  MemUnlock(copy);
  MemFree(copy);
  if (error) out->clear();
  return error;
}

// Everything is read and checked in locals first, so a failed restore leaves g_seq as it was.
int32_t Restore(const ModuleStateMessage* m) {
  if (m->blockSize != kSequenceBlockSize || !m->block) return kErrRunStateMismatch;
  const int32_t next = LoadI16LE(m->block + kOffNext);
  if (next < 1) return kErrRunStateMismatch;
  const uint16_t record = LoadU16LE(m->block + kOffRecord);
  std::vector<Range> ranges;
  if (const int32_t e = LoadRanges(record, LoadU32LE(m->block + kOffLength), &ranges)) return e;
  g_seq.next = next;
  g_seq.record = record;
  g_seq.ranges = std::move(ranges);
  return 0;
}

// The smallest live number at or above s among the entries; 0 when none.
int32_t SmallestLiveFrom(const std::vector<uint16_t>& entries, int32_t s) {
  int32_t best = 0;
  for (uint16_t e : entries) {
    const int32_t n = e >> 2;
    if (n >= s && IsLive(n) && (best == 0 || n < best)) best = n;
  }
  return best;
}

// With high 0 the two calls end differently: erasing runs up to next, recording only up to next -
// 1. Were next recorded too, the number handed out next would count as erased from the start.
void EraseAndRecord(int32_t low, int32_t high) {
  EraseSequenceRange(low, high);
  AddErasedSequenceRange(low, high);
}

// ---- renumbering

struct Renumbering {
  std::vector<uint32_t> icons;
  std::vector<int32_t> values;
};

// Drops the erased entries of a container's erase set; the others' numbers are values to keep.
void CleanEraseSet(uint32_t icon, Renumbering* r) {
  const MemHandle set = GetIconEraseSet(icon);
  if (!set) return;
  for (uint16_t e : SetEntries(set)) {
    if (IsSequenceErased(e >> 2)) SetRemove(set, e);
    else r->values.push_back(e >> 2);
  }
}

// Collects what renumbering must preserve. A container's number goes in negated, which is how
// ChooseKept tells it from a plain icon's. A container whose own number is gone is still listed if
// its erase set has entries left, because those need new numbers too. Only erased numbers are
// dropped here, so live ones are intact even if the renumbering then fails.
void NoteIcon(uint32_t icon, Renumbering* r) {
  const int32_t s = RawSequence(icon);
  const bool container = NodeHasChildLists(icon) != 0;
  if (s == 0 || IsSequenceErased(s)) {
    SetRawSequence(icon, 0);
    if (!container) return;
    CleanEraseSet(icon, r);
    if (const MemHandle set = GetIconEraseSet(icon); set && SetCount(set) > 0) r->icons.push_back(icon);
    return;
  }
  r->icons.push_back(icon);
  if (container) {
    CleanEraseSet(icon, r);
    r->values.push_back(-s);
  } else {
    r->values.push_back(s);
  }
}

int NoteWalked(NodeId icon, void* user) {
  NoteIcon(icon, static_cast<Renumbering*>(user));
  return 1;
}

// Returning 0 stops the walk at the first match, and ObjectSequenceBetween sees that from the key
// left in stopped. The range includes a but not b.
int32_t FindSequenceBetween(DisplayObject* o, uintptr_t a, uintptr_t b) {
  const int32_t t = IconObjectSequence(o);
  return t >= static_cast<int32_t>(a) && t < static_cast<int32_t>(b) ? 0 : 1;
}

bool ObjectSequenceBetween(int32_t low, int32_t high) {
  ObjectKey stopped;
  ForEachDisplayObject(FindSequenceBetween, static_cast<uintptr_t>(low), static_cast<uintptr_t>(high), &stopped);
  return stopped.icon || stopped.sub;
}

// Builds the strictly ascending list in which a number's position becomes its new value. Values 3,
// -7 and 12 give 3, 7, 8, 12: the container 7 becomes 2, an object numbered 10 becomes 3, and 12
// becomes 4. Order is preserved, which the range erasing depends on.
std::vector<int32_t> ChooseKept(std::vector<int32_t> values) {
  std::stable_sort(values.begin(), values.end(), [](int32_t a, int32_t b) { return std::abs(a) < std::abs(b); });
  const bool many = values.size() > 255;
  std::vector<int32_t> kept;
  auto keep = [&](int32_t v) {
    if (kept.empty() || kept.back() < v) kept.push_back(v);
  };
  int32_t last = 0;
  for (int32_t e : values) {
    const int32_t v = std::abs(e);
    const bool container = e < 0;
    // With more than 255 values, a number earns its own place only if some object is numbered from
    // last up to just below it. With last 10, v 20 and no object at 10 to 19, a plain icon's 20 is
    // left out and later shares the new number of 10.
    const bool present = last == 0 || !many || ObjectSequenceBetween(last, v);
    if (!container && !present) continue;
    if (present) keep(v);
    if (container) {
      // The number after a container's own is kept as well, because EraseIconDisplays erases from
      // there on. Objects shown inside the container then still map above it.
      keep(v + 1);
      last = v + 1;
    } else {
      last = v;
    }
  }
  return kept;
}

// The 1-based position of the largest kept number at or below s; 0 when none.
int32_t NewNumber(const std::vector<int32_t>& kept, int32_t s) {
  const auto it = std::upper_bound(kept.begin(), kept.end(), s);
  return static_cast<int32_t>(it - kept.begin());
}

int32_t RenumberObject(DisplayObject* o, uintptr_t a, uintptr_t) {
  const auto& kept = *reinterpret_cast<const std::vector<int32_t>*>(a);
  if (const int32_t t = IconObjectSequence(o))
    SetIconObjectSequence(o, static_cast<uint16_t>(NewNumber(kept, t)));
  return 1;
}

void ApplyNumbers(const Renumbering& r, const std::vector<int32_t>& kept) {
  for (uint32_t icon : r.icons) {
    if (const int32_t s = RawSequence(icon)) SetRawSequence(icon, NewNumber(kept, s));
    const MemHandle set = GetIconEraseSet(icon);
    if (!set) continue;
    // The entries are copied before the set is cleared, and the two level bits carry over: if 12
    // becomes 4, entry 49 (12 << 2 | 1) becomes 17. Entries that map to 0 are dropped.
    const std::vector<uint16_t> entries = SetEntries(set);
    SetClear(set);
    for (uint16_t e : entries)
      if (const int32_t n = NewNumber(kept, e >> 2)) SetAdd(set, static_cast<uint16_t>(n << 2 | (e & 3)));
  }
  ForEachDisplayObject(RenumberObject, reinterpret_cast<uintptr_t>(&kept), 0, nullptr);
}

}  // namespace

int32_t SequenceStateHandler(ModuleStateMessage* m) {
  switch (m->message) {
    case kModuleStateStart:
      g_seq = SequenceState{};
      g_failed = 0;
      g_seq.record = NewUserRecordId();
      m->blockSize = kSequenceBlockSize;
      if (m->block) WriteBlock(m->block);
      // Record id 0 means there is no record, and then nothing is stored.
      return g_seq.record ? StoreRanges() : 0;
    case kModuleStateRestore:
      return Restore(m);
    case kModuleStateSave:
      if (!m->block || m->blockSize < kSequenceBlockSize) return kErrRunStateMismatch;
      WriteBlock(m->block);
      return StoreRanges();
    // Ending leaves the user record in place, while discarding also removes it.
    case kModuleStateEnd:
      g_seq.ranges.clear();
      g_seq.record = 0;
      return 0;
    case kModuleStateDiscard:
      if (g_seq.record) RemoveUserRecord(g_seq.record);
      g_seq.ranges.clear();
      g_seq.record = 0;
      return 0;
    default:
      return 0;
  }
}

int32_t NextSequenceNumber() {
  // Compacting must come before the number is taken, since it lowers next.
  if (g_seq.next >= kSequenceLimit) RenumberSequences();
  return g_seq.next++;
}

int32_t PeekSequenceNumber() { return g_seq.next; }

void AddErasedSequenceRange(int32_t low, int32_t high) {
  if (high == 0) high = g_seq.next - 1;
  if (low > high) return;
  // Only the first overlapping range is widened: with 5 to 8 present, adding 7 to 12 gives 5 to
  // 12. Ranges may therefore overlap each other afterwards, which does no harm because
  // IsSequenceErased checks them all.
  for (Range& r : g_seq.ranges) {
    if (r.low <= high && r.high >= low) {
      r.low = static_cast<int16_t>(std::min<int32_t>(r.low, low));
      r.high = static_cast<int16_t>(std::max<int32_t>(r.high, high));
      return;
    }
  }
  g_seq.ranges.push_back({static_cast<int16_t>(low), static_cast<int16_t>(high)});
}

int32_t IsSequenceErased(int32_t s) {
  if (s == 0) return 1;
  for (const Range& r : g_seq.ranges)
    if (s >= r.low && s <= r.high) return 1;
  return 0;
}

int32_t GetIconSequence(uint32_t icon) {
  const int32_t s = RawSequence(icon);
  return IsSequenceErased(s) ? 0 : s;
}

int32_t IconHasLiveDisplay(uint32_t icon) {
  const int32_t s = GetIconSequence(icon);
  return s != 0 && s < g_seq.next ? 1 : 0;
}

int32_t ErasedRangeCount() { return static_cast<int32_t>(g_seq.ranges.size()); }

void ErasedRange(int32_t n, int32_t* low, int32_t* high) {
  const Range r = n >= 0 && n < ErasedRangeCount() ? g_seq.ranges[static_cast<size_t>(n)] : Range{0, 0};
  if (low) *low = r.low;
  if (high) *high = r.high;
}

uint32_t FailedRenumberings() { return g_failed; }

// A child is erased when its container is left at the child's level or a higher one. Framework
// pages and direct children of a Framework have fixed levels; other icons use their setting.
int32_t GetEraseLevel(uint32_t icon) {
  if (NodeIsFrameworkPage(icon)) return 1;
  if (NodeGetType(NodeParent(icon)) == kNodeFramework) return 2;
  return static_cast<int32_t>(NodeGetAttr(icon, kAttrEraseSetting));
}

// A child without a live display has its stale number zeroed and adds nothing to the parent's
// mask.
void NoteChildEraseLevel(uint32_t parent, uint32_t child) {
  if (!IconHasLiveDisplay(child)) {
    SetRawSequence(child, 0);
    return;
  }
  const int32_t level = GetEraseLevel(child);
  if (level >= 0 && level < 8) SetIconEraseMask(parent, GetIconEraseMask(parent) | 1 << level);
}

// Packs the number above two level bits: number 20 at level 1 is stored as 81. The mask bit lets
// EraseIconDisplays see quickly whether a level was used at all. If no set can be created, neither
// is recorded.
void AddToEraseSet(uint32_t icon, uint16_t sequence, int32_t level) {
  MemHandle set = GetIconEraseSet(icon);
  if (!set) {
    set = SetNew();
    if (!set) return;
    SetIconEraseSet(icon, set);
  }
  SetAdd(set, static_cast<uint16_t>(sequence << 2 | (level & 3)));
  if (level >= 0 && level < 8) SetIconEraseMask(icon, GetIconEraseMask(icon) | 1 << level);
}

void NoteEraseOnExit(uint32_t owner, uint32_t icon) {
  if (!IconHasLiveDisplay(icon)) return;
  int32_t level = GetEraseLevel(icon);
  // The lower of the two levels wins, so the display goes as soon as either the icon or the
  // owner's child that contains it would be erased.
  if (const uint32_t child = FindChildOnPath(owner, icon)) level = std::min(level, GetEraseLevel(child));
  AddToEraseSet(owner, static_cast<uint16_t>(GetIconSequence(icon)), level);
}

// Climbs from icon until the parent is ancestor, and returns 0 when ancestor is not above it.
uint32_t FindChildOnPath(uint32_t ancestor, uint32_t icon) {
  int guard = 0;
  for (uint32_t c = icon; c && guard < 65536; ++guard) {
    const uint32_t p = NodeParent(c);
    if (p == ancestor) return c;
    c = p;
  }
  return 0;
}

void ClearEraseRecord(uint32_t icon) {
  SetIconEraseMask(icon, 0);
  if (const MemHandle set = GetIconEraseSet(icon)) {
    // The icon lets go of the set before it is freed, so it never holds a dead handle.
    SetIconEraseSet(icon, 0);
    SetFree(set);
  }
}

void EraseSequenceRange(int32_t low, int32_t high) {
  if (high == 0) high = g_seq.next;
  if (high < low) return;
  ForEachDisplayObject(EraseInRange, static_cast<uintptr_t>(low), static_cast<uintptr_t>(high), nullptr);
  if (!AnyRolloverObjects()) SetRolloverPresent(0);
}

void EraseIconDisplays(uint32_t icon, uint32_t level) {
  EngineServices& e = Engine();
  if (e.IsSoundPlaying()) {
    const uint32_t child = FindChildOnPath(icon, e.GetPlayingSoundIcon());
    if (child && GetEraseLevel(child) <= static_cast<int32_t>(level)) e.StopSound(1);
  }
  const int32_t mask = GetIconEraseMask(icon);
  // One bit for each level up to the leaving one: level 1 gives 3, which covers levels 0 and 1.
  const int32_t low = level >= 7 ? 0xFF : (1 << (level + 1)) - 1;
  if (mask & low) {
    int32_t s = 0;
    // Shortcut for when no higher level was used, the entered flag is clear and the icon's own
    // number is live: everything after that number goes at once. With number 10 and next 15, the
    // range 11 to 14 is recorded.
    if (!(mask & ~low) && !GetIconEnteredFlag(icon) && (s = GetIconSequence(icon)) != 0) {
      Display().ClearPendingTransition();
      EraseAndRecord(s + 1, 0);
      SetIconEraseMask(icon, 0);
    } else {
      // Otherwise children and set entries are sorted into those to erase and those to keep, and m
      // loses the bits of the erased levels.
      std::vector<uint16_t> erase, keep;
      int32_t m = mask;
      ForEachChild(icon, [&](NodeId child) {
        const int32_t cs = GetIconSequence(child);
        if (!cs) return;
        const int32_t l = GetEraseLevel(child);
        const auto entry = static_cast<uint16_t>(cs << 2 | (l & 3));
        if (l <= static_cast<int32_t>(level)) {
          erase.push_back(entry);
          if (l >= 0 && l < 8) m &= ~(1 << l);
        } else {
          keep.push_back(entry);
        }
      });
      const MemHandle set = GetIconEraseSet(icon);
      std::vector<uint16_t> fromSet;
      for (uint16_t entry : SetEntries(set)) {
        if (IsSequenceErased(entry >> 2)) continue;
        if (static_cast<uint32_t>(entry & 3) > level) {
          keep.push_back(entry);
        } else {
          erase.push_back(entry);
          fromSet.push_back(entry);
          m &= ~(1 << (entry & 3));
        }
      }
      const uint32_t transition = NodeGetType(icon) == kNodeFramework ? NodeGetAttr(icon, kAttrFrameworkTransition) : 0;
      // Each erased number takes along what follows it, up to the next live number to keep.
      // Erasing 5 and 9 while keeping 7 covers 5 to 6, then 9 onwards. Numbers already covered by
      // an earlier range are skipped, so no transition is set for them.
      for (uint16_t entry : erase) {
        const int32_t es = entry >> 2;
        if (IsSequenceErased(es)) continue;
        Display().SetPendingTransition(transition, icon, kEraseTransitionFlags);
        const int32_t n = SmallestLiveFrom(keep, es);
        EraseAndRecord(es, n ? n - 1 : 0);
      }
      for (uint16_t entry : fromSet) SetRemove(set, entry);
      SetIconEraseMask(icon, m);
    }
  }
  if (level == 2) ClearEraseRecord(icon);
}

// Takes the highest live number among icon's children and erases just that one, provided the
// owner's erase set lists it at level 1. Framework owners are left alone.
void EraseRecordedDisplay(uint32_t icon) {
  Display().ClearPendingTransition();
  const uint32_t owner = FindEraseOwner();
  if (!owner || NodeGetType(owner) == kNodeFramework) return;
  const MemHandle set = GetIconEraseSet(owner);
  if (!set) return;
  int32_t s = 0;
  ForEachChild(icon, [&](NodeId child) {
    const int32_t cs = GetIconSequence(child);
    if (IsLive(cs) && cs > s) s = cs;
  });
  const auto entry = static_cast<uint16_t>(s << 2 | 1);
  if (!s || !SetContains(set, entry)) return;
  EraseAndRecord(s, s);
  SetRemove(set, entry);
}

void EraseIconObjects(uint32_t icon, const uint8_t* pairs, int32_t count, int32_t erase) {
  std::vector<ObjectKey> keys;
  ForEachDisplayObject(
      [](DisplayObject* o, uintptr_t a, uintptr_t) -> int32_t {
        reinterpret_cast<std::vector<ObjectKey>*>(a)->push_back(IconObjectKey(o));
        return 1;
      },
      reinterpret_cast<uintptr_t>(&keys), 0, nullptr);
  // The keys were gathered first, so no object is erased or hidden while the walk is still
  // running. With no pairs, nothing is exempt.
  for (const ObjectKey& k : keys) {
    bool listed = false;
    for (int32_t i = 0; pairs && i < count && !listed; ++i)
      listed = NodeWorld(k.icon) == NodeWorld(icon) && LoadU16LE(pairs + 4 * i) == NodeIndex(k.icon) &&
               LoadU16LE(pairs + 4 * i + 2) == k.sub;
    if (listed) continue;
    // Menu entries are removed whatever the erase argument says; it only chooses between erasing
    // and hiding the other objects.
    if (k.sub == kMenuEntriesSubId) EraseMenuOfIcon(k.icon);
    else if (erase) EraseIconObject(k.icon, k.sub);
    else HideIconObject(k.icon, k.sub);
  }
}

void RenumberSequences() {
  Renumbering r;
  const uint32_t root = uint32_t{Engine().CurrentPieceFile} << 16 | 1;
  NoteIcon(root, &r);
  WalkNodes(root, 1, NoteWalked, &r);
  const std::vector<int32_t> kept = ChooseKept(r.values);
  // At most 505 numbers may survive, so next restarts at 506 or lower, leaving room below the
  // limit. The ranges can go because the icons and sets noted above no longer hold erased numbers.
  // Otherwise the counter and ranges stay unchanged, and only the run's first failure shows the
  // alert.
  if (static_cast<int32_t>(kept.size()) < kRenumberMaxKept) {
    g_seq.next = static_cast<int32_t>(kept.size()) + 1;
    g_seq.ranges.clear();
    ApplyNumbers(r, kept);
    return;
  }
  if (g_failed++ == 0) ShowAlert(kRenumberAlert, kRenumberAlertMaximum);
}
