/*
 * Keeps two sets of key codes, one for the current interaction and one for perpetual responses,
 * and turns a typed key into a taken response. RebuildHotKeys reads the key text of each keyed
 * child, ParseKeyText splits it into codes, and those go into one of the two sets. A key press is
 * tested against both sets first, and only a hit is passed to the judge, whose answer decides what
 * is pressed, flashed or taken. The module state handler creates, stores, reloads and frees the
 * sets, so its start or restore message has to come before a rebuild can register keys.
 */
#include "engine/hotkeys.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/byteio.h"
#include "base/node.h"
#include "base/set.h"
#include "base/str.h"
#include "base/str_w.h"
#include "engine/exjudge.h"
#include "engine/iconcalc.h"
#include "engine/inputq.h"
#include "engine/records.h"
#include "engine/resplinks.h"
#include "engine/runstate.h"
#include "expr/eval.h"
#include "platform/text.h"

namespace {

constexpr uint16_t kPropKeyText = 10;
constexpr uint16_t kPropLabel = 1011;
constexpr int32_t kWrongSize = 5001;
constexpr int32_t kNoMemory = 8;
constexpr uint32_t kAttrHighlight = 0x10b0640;

// The handles are owned here and freed together by Forget. The record ids say where each set is
// stored, and they are also written into the module's state block so that a restore can find the
// records again.
struct HotKeyState {
  MemHandle keys = 0;       // non-perpetual
  MemHandle perpetual = 0;
  uint16_t keysRecord = 0;
  uint16_t perpetualRecord = 0;
};
HotKeyState g_hk;

// Bytes of the character at p, never past end.
size_t CharLen(const char* p, const char* end) {
  // Zero only at the end; before it the result is at least 1, so loops that advance by it finish.
  // A lead byte followed by NUL or by the end counts as a single byte.
  if (p >= end) return 0;
  if (DoubleByteFlag && end - p >= 2 && plat::IsDBCSLeadByte(static_cast<uint8_t>(*p)) && p[1]) return 2;
  return 1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A key by its character (after full-width folding): two-byte characters lead byte high.
uint32_t CharKey(const char* p, size_t n) {
  char one[3] = {p[0], n == 2 ? p[1] : '\0', '\0'};
  const CharValue v = CharToHalfWidth(one, 15);
  // The value has the lead byte in its low half, so the halves are swapped: 0xA082 becomes 0x82A0.
  if (IsDoubleByteValue(v)) return uint32_t{static_cast<uint8_t>(v & 0xFF)} << 8 | (v >> 8);
  return v & 0xFF;
}

uint32_t MenuKey(uint32_t code) {
  // Zero, Alt combinations and virtual keys pass through unchanged; only plain character codes
  // gain Ctrl.
  if (!code || (code & kKeyAlt) || (code & kKeyVirtual)) return code;
  code = KeyCodeNormalize(code | kKeyCtrl);
  const uint32_t mods = code & 0xFFFF0000u;
  uint32_t c = code & 0xFFFF;
  // Letters are stored in upper case, so "a" and "A" in a menu's key text give the same code. The
  // modifier bits were split off first because the case change works on one byte.
  if (c < 0x100 && plat::IsCharAlphaA(static_cast<char>(c))) {
    char one[2] = {static_cast<char>(c), 0};
    plat::CharUpperBuffA(one, 1);
    c = static_cast<uint8_t>(one[0]);
  }
  return c | mods;
}

// A response icon is most often a Map holding its feedback; only the icons that choose a path themselves
// count as containers here, so a Map's title is its keys.
bool IsContainer(uint32_t icon) {
  const uint32_t t = NodeGetType(icon);
  return t == kNodeDecision || t == kNodeInteraction || t == kNodeFramework;
}

bool HasKeys(uint32_t type) {
  return type == kResponseArea || type == kResponseMenu || type == kResponseKey || type == kResponseButton ||
         type == kResponseObject;
}

uint32_t TypeOf(uint32_t response) {
  return NodeParentIsInteraction(response) ? NodeGetSubtype(response) : 0;
}

// Only adds to the set, so the keys of several responses can be gathered by repeated calls.
void AddKeys(uint32_t response, MemHandle set) {
  char text[kKeyTextMax + 1];
  const int32_t n = GetResponseKeyText(response, text, sizeof text);
  for (uint32_t key : ParseKeyText(text, static_cast<size_t>(n), TypeOf(response) == kResponseMenu))
    LongSetAdd(set, key);
}

int32_t StoreSet(uint16_t record, MemHandle set) {
  // The guard holds the lock until the store call has returned, which keeps the pointer valid
  // throughout the write.
  MemLockGuard g(set);
  return StoreUserRecordBytes(record, g.get(), LongSetByteSize(set));
}

// The set stored in the record, or 0 with *error.
MemHandle LoadSet(uint16_t record, int32_t* error) {
  MemHandle copy = 0;
  int32_t size = 0;
  if (const int32_t e = LoadUserRecordCopy(record, &copy, &size)) {
    *error = e;
    return 0;
  }
  const auto* bytes = static_cast<const uint8_t*>(MemLock(copy));
  // The count is checked against the record's size before any id is read, so the loop stays inside
  // the copy. The ids start after the 4-byte head: id 2 is at byte 12.
  const int32_t count = StoredLongSetCount(bytes, size);
  MemHandle set = count >= 0 ? SetNew() : 0;
  for (int32_t i = 0; set && i < count; ++i) {
    if (!LongSetInsertAt(set, 0xFFFFFFFFu, LoadU32LE(bytes + 4 + 4 * i))) {
      // A partly filled set is dropped rather than returned, and clearing the handle also ends the
      // loop.
      SetFree(set);
      set = 0;
      *error = kNoMemory;
    }
  }
  MemUnlock(copy);
  MemFree(copy);
  if (count < 0) *error = kWrongSize;
  else if (!set && !*error) *error = kNoMemory;
  return set;
}

void Forget() {
  SetFree(g_hk.keys);
  SetFree(g_hk.perpetual);
  g_hk = HotKeyState{};
}

}  // namespace

// Two passes: the first finds where a "--" comment starts, the second reads alternatives up to
// there. For "a|\||--note" the first pass steps over the escaped bar and ends the text at "--";
// the second yields the code of "a" and then the bar character itself.
std::vector<uint32_t> ParseKeyText(const char* text, size_t length, int menu) {
  std::vector<uint32_t> keys;
  if (!text) return keys;
  const char* end = static_cast<const char*>(std::memchr(text, 0, length));
  if (!end) end = text + length;
  // First pass: cut at the comment, stepping over escapes.
  for (const char* p = text; p < end;) {
    if (*p == '\\') {
      // The escaped character is skipped whole, so "\--" does not open a comment at its first
      // dash.
      const size_t n = CharLen(p + 1, end);
      p += 1 + n;
      continue;
    }
    if (*p == '-' && p + 1 < end && p[1] == '-') {
      end = p;
      break;
    }
    p += CharLen(p, end);
  }
  // Second pass: the alternatives.
  for (const char* p = text; p < end;) {
    if (*p == '\\') {
      const char* c = p + 1 < end ? p + 1 : p;  // a lone trailing backslash is the backslash key
      const size_t n = CharLen(c, end);
      if (const uint32_t key = CharKey(c, n)) keys.push_back(key);
      // An escape takes exactly one character, and the one after it is dropped as the separator
      // without being looked at.
      p = c + n;
      p += CharLen(p, end);  // the separator
      continue;
    }
    // Walks by whole characters, so a two-byte character whose second byte equals "|" does not
    // split the alternative.
    const char* bar = p;
    while (bar < end && *bar != '|') bar += CharLen(bar, end);
    if (*p == '?') {
      keys.push_back(kAnyKey);
    } else {
      // Trailing blanks are trimmed but one character is always kept, so an alternative made of a
      // single space still names the space.
      const char* last = bar;
      while (last - p > 1 && IsBlank(last[-1])) --last;
      const std::string name(p, static_cast<size_t>(last - p));
      uint32_t code = KeyNameToCode(2, name.c_str());
      if (menu) code = MenuKey(code);
      if (code) keys.push_back(code);
    }
    p = bar < end ? bar + 1 : end;
  }
  return keys;
}

// A keypress response that is not a container takes its text from the evaluated label, or from its
// title if it has no label; other responses use the stored key text. The result is cut to 410
// bytes or size - 1, whichever is less.
int32_t GetResponseKeyText(uint32_t response, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  const int32_t max = std::min(size - 1, kKeyTextMax);
  if (TypeOf(response) == kResponseKey && !IsContainer(response)) {
    Value v;
    ClearValue(&v);
    // A label that exists wins even when its text is empty: the length is then 0 and the title is
    // not consulted.
    if (EvaluateIconProperty(response, kPropLabel, &v, 0) != kEngineErrNoProperty) {
      ConvertValue(&v, kValueString);
      const char* t = LockValueText(&v);
      const size_t n = t ? strnlen(t, static_cast<size_t>(max)) : 0;
      if (n) std::memcpy(buffer, t, n);
      buffer[n] = 0;
      if (t) UnlockValueText(&v);
      FreeValue(&v);
      return static_cast<int32_t>(n);
    }
    FreeValue(&v);
    NodeGetTitle(response, buffer, max + 1);
    return static_cast<int32_t>(strnlen(buffer, static_cast<size_t>(max)));
  }
  uint32_t length = 0;
  const uint8_t* data = NodeLock(response, kPropKeyText, &length);
  if (!data) return 0;
  size_t n = std::min<size_t>(length, static_cast<size_t>(max));
  // The stored text need not end in NUL, so the length is the shorter of the property, the limit
  // and the first NUL.
  if (const void* nul = std::memchr(data, 0, n)) n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - data);
  std::memcpy(buffer, data, n);
  buffer[n] = 0;
  NodeUnlock(response, kPropKeyText, 0);
  return static_cast<int32_t>(n);
}

void RebuildHotKeys(uint32_t interaction) {
  // Without this the keys of the interaction shown before would stay active. Perpetual keys are
  // not touched by it.
  ClearHotKeys();
  for (uint32_t r = NodeFirstChild(interaction); r; r = NodeNextSibling(r)) {
    if (!HasKeys(TypeOf(r))) continue;
    const bool perpetual = NodeGetAttr(r, kAttrResponsePerpetual) != 0;
    AddKeys(r, perpetual ? g_hk.perpetual : g_hk.keys);
  }
}

void ClearHotKeys() { SetClear(g_hk.keys); }

void AddResponseKeys(uint32_t response, MemHandle set) { AddKeys(response, set); }

// A set holding kAnyKey matches whatever key is asked for. A null set matches nothing, so the
// tests work before the module has started.
int32_t KeyInSet(uint32_t key, MemHandle set) {
  if (!set) return 0;
  return LongSetContains(set, key) || LongSetContains(set, kAnyKey) ? 1 : 0;
}

int32_t IsHotKey(uint32_t key) { return KeyInSet(key, g_hk.keys) || KeyInSet(key, g_hk.perpetual) ? 1 : 0; }

// Builds a temporary set from this one response, so "?" is handled just as in the hot key sets. If
// the set cannot be created the answer is no match.
int32_t KeyMatchesResponse(uint32_t key, uint32_t response) {
  MemHandle set = SetNew();
  if (!set) return 0;
  AddKeys(response, set);
  const int32_t match = KeyInSet(key, set);
  SetFree(set);
  return match;
}

// Gives 1 only when a response was acted on; 0 leaves the key unhandled.
int32_t HotKeyPressed(uint32_t key) {
  if (!IsHotKey(key)) return 0;
  ActionRecord action;
  action.type = kResponseKey;
  action.keyCode = key;
  JudgeResult result;
  if (!InputLink().Judge(&action, &result) || !result.response) return 0;
  const uint32_t match = result.response;
  const uint32_t type = TypeOf(match);
  // A button is handed over as a press and returns here, so TakeResponse is not called for it as
  // well.
  if (type == kResponseButton) {
    InputLink().PressButton(match, 1);
    return 1;
  }
  if ((type == kResponseArea || type == kResponseObject) && NodeGetAttr(match, kAttrHighlight))
    InputLink().FlashResponseArea(match);
  InputLink().TakeResponse(match, 1);
  return 1;
}

// The handles stay owned by this module and must not be freed by the caller; a start, restore, end
// or discard message replaces or frees them.
MemHandle NonPerpetualHotKeys() { return g_hk.keys; }
MemHandle PerpetualHotKeys() { return g_hk.perpetual; }

int32_t StoredLongSetCount(const uint8_t* bytes, int32_t size) {
  if (!bytes || size < 4) return -1;
  // The low half is read as signed, so 0x8000 and above turn negative and are refused. The size
  // must fit exactly: 3 ids need 16 bytes.
  const int32_t count = static_cast<int16_t>(LoadU16LE(bytes));
  if (count < 0 || count > kLongSetMaxIds || int64_t{4} + int64_t{4} * count != size) return -1;
  return count;
}

int32_t HotKeysStateHandler(ModuleStateMessage* m) {
  switch (m->message) {
    case kModuleStateStart: {
      Forget();
      g_hk.keys = SetNew();
      g_hk.perpetual = SetNew();
      if (!g_hk.keys || !g_hk.perpetual) {
        // One of the two may have been created, so both are released and the state returns to
        // empty.
        Forget();
        return kNoMemory;
      }
      g_hk.keysRecord = NewUserRecordId();
      g_hk.perpetualRecord = NewUserRecordId();
      m->blockSize = kHotKeysBlockSize;
      if (m->block) {
        std::memset(m->block, 0, kHotKeysBlockSize);
        StoreU16LE(m->block + 8, g_hk.keysRecord);
        StoreU16LE(m->block + 10, g_hk.perpetualRecord);
      }
      if (const int32_t e = StoreSet(g_hk.keysRecord, g_hk.keys)) return e;
      return StoreSet(g_hk.perpetualRecord, g_hk.perpetual);
    }
    case kModuleStateRestore: {
      if (m->blockSize != kHotKeysBlockSize || !m->block) return kWrongSize;
      const uint16_t keysRecord = LoadU16LE(m->block + 8);
      const uint16_t perpetualRecord = LoadU16LE(m->block + 10);
      int32_t error = 0;
      MemHandle keys = LoadSet(keysRecord, &error);
      MemHandle perpetual = keys ? LoadSet(perpetualRecord, &error) : 0;
      // Both sets are loaded before the current ones are given up, so a failed restore leaves the
      // running state as it was.
      if (!keys || !perpetual) {
        SetFree(keys);
        return error;
      }
      Forget();
      g_hk = {keys, perpetual, keysRecord, perpetualRecord};
      return 0;
    }
    case kModuleStateSave: {
      if (m->blockSize != kHotKeysBlockSize || !m->block) return kWrongSize;
      std::memset(m->block, 0, kHotKeysBlockSize);
      StoreU16LE(m->block + 8, g_hk.keysRecord);
      StoreU16LE(m->block + 10, g_hk.perpetualRecord);
      if (const int32_t e = StoreSet(g_hk.keysRecord, g_hk.keys)) return e;
      return StoreSet(g_hk.perpetualRecord, g_hk.perpetual);
    }
    case kModuleStateEnd:
      Forget();
      return 0;
    case kModuleStateDiscard:
      // The records are written before Forget, which resets the ids to 0. An id of 0 means no
      // record was assigned, so nothing is stored.
      if (g_hk.keysRecord) StoreUserRecordBytes(g_hk.keysRecord, nullptr, 0);
      if (g_hk.perpetualRecord) StoreUserRecordBytes(g_hk.perpetualRecord, nullptr, 0);
      Forget();
      return 0;
    default:
      return 0;
  }
}

void InstallHotKeyServices() {
  SetModuleStateHandler(kHotKeysSlot, HotKeysStateHandler);
  ResponseLinks& l = ResponseLink();
  l.RebuildHotKeySets = RebuildHotKeys;
  l.ClearHotKeySet = ClearHotKeys;
  // The link passes response first and key second, the reverse of the function here. Both are
  // uint32_t, so the compiler would not notice a swap.
  l.KeyMatchesResponse = [](uint32_t response, uint32_t key) -> int32_t { return KeyMatchesResponse(key, response); };
}
