// Kivo events: posting, the queue, delivery through judging, the criteria test and its cache, replies
// through the sender table, suspension, the saved active set and the byte-order swap of the criteria.
#include "modules/kivoevent.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "base/byteio.h"
#include "base/clk.h"
#include "base/mgroup.h"
#include "base/node.h"
#include "base/set.h"
#include "base/str.h"
#include "engine/executive.h"
#include "engine/exjudge.h"
#include "engine/interact.h"
#include "engine/kernel.h"
#include "engine/laterlinks.h"
#include "engine/resplinks.h"
#include "engine/services.h"
#include "expr/eval.h"
#include "expr/evlist.h"
#include "expr/listref.h"
#include "expr/listutil.h"
#include "expr/symdict.h"
#include "expr/var.h"
#include "modules/qelobject.h"
#include "modules/scriptmsg.h"
#include "modules/services.h"

int32_t LoadResString(char* buffer, int32_t size, int32_t group, int32_t index);

namespace {

// A cache key: four u32 words.
struct Key {
  // The meaning of the words depends on the cache. Argument names use sender symbol, event symbol,
  // icon and position; matches use name, icon, event symbol and response; the first accepting
  // response uses name, icon and event symbol with 0 last.
  uint32_t w[4];
  bool operator==(const Key& o) const { return std::memcmp(w, o.w, sizeof w) == 0; }
};
// h rotated right by 8 and XORed with each key byte in order.
struct KeyHash {
  size_t operator()(const Key& k) const {
    uint8_t bytes[16];
    // Storing the words low byte first gives the same hash on any machine. From h = 0, a first
    // byte of 0x01 gives 1, and a following 0x00 rotates that to 0x01000000.
    for (int i = 0; i < 4; ++i) StoreU32LE(bytes + 4 * i, k.w[i]);
    uint32_t h = 0;
    for (uint8_t b : bytes) h = ((h >> 8) | (h << 24)) ^ b;
    return h;
  }
};
using Cache = std::unordered_map<Key, uint32_t, KeyHash>;

struct SenderEntry {
  uint32_t id;
  void* object;  // one reference held
};

struct EventState {
  // Holds a list while have_queue is true; the list is made by the first event that gets posted.
  Value queue{};
  bool have_queue = false;
  // The set of responses waiting for an event, owned here; 0 when there is none.
  MemHandle active = 0;
  // False means that the cached suspended flag must be read again from the piece's variable.
  bool suspended_valid = false;
  bool suspended = false;
  // Both caches may be null when memory is short. Argument names then fall back to "arg0" and so
  // on, and the criteria are read again for each question.
  Cache* names = nullptr;
  Cache* matches = nullptr;
  // Whether two symbols are equal as property keys, by their ids: a symbol's name never changes, so the
  // text comparison a property list's search makes is done once per pair.
  std::unordered_map<uint64_t, bool> key_equal;
  // The first accepting response of a sender and event over the whole active set (response word 0), kept
  // while the set stays as it was: its generation changes with every change of the set.
  Cache firsts;
  uint64_t active_generation = 0;
  uint64_t firsts_generation = 0;
  // The size of the set is checked beside its generation, so a change in the number of responses
  // also empties the cache.
  int32_t firsts_count = 0;
  std::vector<SenderEntry>* senders = nullptr;
  uint32_t next_sender_id = 0;  // never reused in a run, so an id from before a free names nothing
};
EventState g;
EventSenderCache g_class_senders;

// Asks the judging which response takes the event; 0 means that none did.
uint32_t DefaultJudge(const Value* event) {
  ActionRecord action;
  ClearActionRecord(&action);
  action.type = kResponseEvent;
  action.event = event;
  JudgeResult result;
  return JudgeAction(&action, &result) ? result.response : 0;
}
void DefaultTake(uint32_t response) { TakeResponse(response, 1); }
KivoEventIo DefaultIo() { return KivoEventIo{IsKernelIdle, DefaultJudge, DefaultTake, WakeIdleLoop}; }
// The calls into the kernel and the judging go through this table, which KivoEventCalls exposes
// for replacement and ResetKivoEventCalls puts back.
KivoEventIo g_io = DefaultIo();

uint32_t RootIcon() { return MakeNodeId(Engine().CurrentPieceFile, 1); }
uint16_t CurrentWorld() { return Engine().CurrentPieceFile; }

// An empty resource string counts as missing and gives way to the fallback.
void StringText(int32_t id, const char* fallback, char* buffer, int32_t size) {
  if (LoadResString(buffer, size, id, 0) <= 0) StrCopyN(buffer, fallback, size);
}

Value SymbolKey(const char* text) {
  Value k;
  SetValueSymbol(InternSymbol(text, 0), &k);
  return k;
}

// The symbols of the event's own keys, interned once per reset (by the key text's address: these are
// literals).
struct KeySymbol {
  const char* text;
  uint32_t symbol;
};
// Slots fill from the front, and the first one without a text ends the search. Once all eight are
// taken, a further key still works but is interned at each use.
KeySymbol g_key_symbols[8];
// Events of one sender follow each other: the last sender name's symbol is kept.
char g_last_sender[kSenderNameSize] = {};
uint32_t g_last_sender_symbol = 0;
// Cached symbol ids must not outlive a reset. Clearing the last sender's symbol is enough to
// disable its kept name, since ReadEventSender tests the symbol first.
void ForgetKeySymbols() {
  for (KeySymbol& k : g_key_symbols) k = KeySymbol{nullptr, 0};
  g_last_sender_symbol = 0;
}
// Compares the address and not the characters, so pass string literals alone: a reused buffer with
// new text would be given the old symbol.
Value KeyOf(const char* literal) {
  for (KeySymbol& k : g_key_symbols) {
    if (k.text == literal) {
      Value v;
      SetValueSymbol(k.symbol, &v);
      return v;
    }
    if (!k.text) {
      k = KeySymbol{literal, InternSymbol(literal, 0)};
      Value v;
      SetValueSymbol(k.symbol, &v);
      return v;
    }
  }
  return SymbolKey(literal);
}

bool SymbolKeysEqual(const Value* element, const Value* key) {
  const uint32_t a = ValueRefId(element), b = ValueRefId(key);
  // Equal ids settle it without a comparison. Different ids may still compare equal, so that
  // answer is worked out once and kept under both ids, the element's in the high half: 2 and 5
  // give 0x0000000200000005.
  if (a == b) return true;
  const uint64_t pair = (static_cast<uint64_t>(a) << 32) | b;
  auto at = g.key_equal.find(pair);
  if (at != g.key_equal.end()) return at->second;
  const bool equal = CompareValues(element, key) == 0;
  try {
    // A failure to store costs a repeated comparison later and nothing else, so it is ignored.
    g.key_equal[pair] = equal;
  } catch (...) {
  }
  return equal;
}

// The position of a symbol key in an unsorted list whose keys are all symbols, found the way the list's
// own search finds it (the first key comparing equal); 0 when missing, -1 when the list's search must
// decide.
int SymbolKeyPosition(const Value* event, const Value* key) {
  auto* p = static_cast<PropertyList*>(GetValueObject(event));
  if (!p || p->sort_order != kUnsorted || ValueType(key) != kValueSymbol) return -1;
  const int n = p->Count();
  for (int i = 1; i <= n; ++i) {
    Value k;
    // One key that is not a symbol hands the whole question to the list's own search, as this
    // shortcut knows how to compare symbols and nothing else.
    if (!p->PeekAt(i, &k) || ValueType(&k) != kValueSymbol) return -1;
    if (SymbolKeysEqual(&k, key)) return i;
  }
  return 0;
}

// A property of an event by key text, copied into out; false when missing.
bool EventProperty(const Value* event, const char* key, Value* out) {
  // The output is cleared first, so a caller may free it whatever the result. On success it holds
  // a copy that the caller has to free.
  ClearValue(out);
  if (!event || ValueType(event) != kValueEvent) return false;
  const Value k = KeyOf(key);
  const int at = SymbolKeyPosition(event, &k);
  // An all-zero value counts as missing, here and in the direct read below, so both routes give
  // the same answer.
  if (at < 0) return PropListGet(event, &k, out) == 0 && !IsAllZeroValue(out);
  if (at == 0) return false;
  auto* p = static_cast<PropertyList*>(GetValueObject(event));
  return p->values.GetAt(at, out) == 0 && !IsAllZeroValue(out);
}
// A missing property and one that does not convert both give 0. The found flag tells a missing one
// apart from a stored 0.
int32_t EventInteger(const Value* event, const char* key, bool* found = nullptr) {
  Value v;
  const bool ok = EventProperty(event, key, &v);
  if (found) *found = ok;
  if (!ok) return 0;
  ConvertValue(&v, kValueInteger);
  const int32_t n = ValueType(&v) == kValueInteger ? ValueInteger(&v) : 0;
  FreeValue(&v);
  return n;
}
void EventText(const Value* event, const char* key, char* buffer, int32_t size) {
  buffer[0] = '\0';
  Value v;
  if (!EventProperty(event, key, &v)) return;
  ConvertValue(&v, kValueString);
  if (const char* t = LockValueText(&v)) StrCopyN(buffer, t, size);
  UnlockValueText(&v);
  FreeValue(&v);
}

// Uses up the value: it is freed whether or not the property was added. The caller can thus refill
// the same variable for the next property, and a nonzero result means failure.
int AddProperty(Value* event, const char* key, Value* value) {
  const Value k = KeyOf(key);
  const int r = PropListAdd(event, &k, value);
  FreeValue(value);
  return r;
}

void FreeCaches() {
  delete g.names;
  delete g.matches;
  g.names = g.matches = nullptr;
  // These two hold symbol ids and criteria results just as the caches above do, so they are
  // dropped together.
  g.key_equal.clear();
  g.firsts.clear();
}
void FreeClassSenders() {
  std::vector<void*> objects;
  // The list is emptied before the objects are released, because a release runs the object's own
  // code, and anything that comes back here finds an empty list.
  objects.swap(g_class_senders.objects);
  g_class_senders.registrations.clear();
  g_class_senders.count = -1;
  for (void* o : objects)
    if (o) QelRelease(o);
}
void FreeActive() {
  if (g.active) SetFree(g.active);
  g.active = 0;
  // The generation moves on even when there was no set; the price is one needless emptying of the
  // first-response cache.
  ++g.active_generation;
}
void FreeQueue() {
  if (g.have_queue) {
    ReleaseValue(&g.queue);
    ClearValue(&g.queue);
  }
  g.have_queue = false;
}
void FreeSenderTable() {
  if (!g.senders) return;
  std::vector<SenderEntry> entries;
  // The table is detached before its references are dropped, so code run by a release does not
  // meet a half-freed table.
  entries.swap(*g.senders);
  delete g.senders;
  g.senders = nullptr;
  for (const SenderEntry& e : entries) QelRelease(e.object);
}

int32_t QueueCount() { return g.have_queue ? ObjectElementCount(&g.queue) : 0; }

// The event's declared argument names, from the sender's table, into the cache.
void LearnArgumentNames(void* sender, uint32_t senderSymbol, uint32_t senderIcon) {
  // The caller must have checked that g.names exists. The table's text goes into a heap buffer,
  // and without memory for it nothing is learned.
  std::vector<char> table;
  try {
    table.assign(kEventTableSize, '\0');
  } catch (...) {
    return;
  }
  const int slot = senderIcon ? kSenderGetSpriteEventTable : kSenderGetKivoEventTable;
  if (QelCall(sender, slot, table.data(), static_cast<int32_t>(kEventTableSize)) != kQelOk) return;
  // The last byte is forced to null, so parsing ends inside the buffer even if the sender filled
  // all of it.
  table.back() = '\0';
  char name[kSenderNameSize] = {};
  if (QelCall(sender, kSenderGetName, name, static_cast<int32_t>(kSenderNameSize)) != kQelOk) name[0] = '\0';
  name[kSenderNameSize - 1] = '\0';
  auto* decl = new (std::nothrow) EventDecl();
  if (!decl) return;
  const char* p = table.data();
  for (;;) {
    p = SkipScriptComments(p);
    if (!*p) break;
    ScriptMethodInit(decl);
    // The first declaration that does not parse ends the reading; names learned from the ones
    // before it stay in the cache.
    if (!ParseDeclaration(&p, decl, sender, name, 0)) break;
    char event[kScriptNameSize];
    decl->GetName(event, sizeof event);
    const uint32_t eventSymbol = InternSymbol(event, 0);
    for (int32_t i = 0; i < decl->argCount; ++i) {
      char arg[kScriptNameSize];
      decl->GetArgName(i, arg, sizeof arg);
      // An argument without a name is not stored, so PostKivoEvent falls back to its number.
      if (!arg[0]) continue;
      try {
        (*g.names)[Key{{senderSymbol, eventSymbol, senderIcon, static_cast<uint32_t>(i)}}] = InternSymbol(arg, 0);
      } catch (...) {
      }
    }
  }
  delete decl;
}

// The position that marks a sender's table as read for an event.
constexpr uint32_t kTableRead = 0xFFFFFFFF;

// Returns 0 when no name is known. The cache is tried first, then the mark that the table has been
// read, and the sender is asked last. The mark uses position 0xFFFFFFFF, which no argument index
// reaches.
uint32_t ArgumentNameSymbol(void* sender, const char* senderName, uint32_t event, uint32_t senderIcon, int32_t i) {
  if (!g.names) return 0;
  const uint32_t senderSymbol = senderName[0] ? InternSymbol(senderName, 0) : 0;
  const Key key{{senderSymbol, event, senderIcon, static_cast<uint32_t>(i)}};
  auto at = g.names->find(key);
  if (at != g.names->end()) return at->second;
  if (!sender) return 0;
  // The table is asked for once per sender and event; its missing names fall back for the run.
  const Key read{{senderSymbol, event, senderIcon, kTableRead}};
  if (g.names->count(read)) return 0;
  LearnArgumentNames(sender, senderSymbol, senderIcon);
  // The mark is set even when the sender gave no usable table; otherwise it would be asked again
  // for each unnamed argument of each event.
  try {
    (*g.names)[read] = 0;
  } catch (...) {
  }
  at = g.names->find(key);
  return at == g.names->end() ? 0 : at->second;
}

// The tag-1 sender of a criteria entry equals the event's sender.
bool EntrySenderEquals(const uint8_t* entry, uint32_t length, bool byIcon, uint16_t world, const char* senderName,
                       uint32_t senderIcon) {
  uint32_t n = 0;
  const uint8_t* sender = PropFind(entry, length, 1);
  if (!sender) return false;
  // An item starts with a two-byte tag and a two-byte length, so its data begins four bytes in.
  n = LoadU16LE(sender + 2);
  const uint8_t* data = sender + 4;
  // The criteria hold the low word of the icon id alone, and the current piece supplies the rest.
  // Less than two bytes of data cannot match.
  if (byIcon) return n >= 2 && MakeNodeId(world, LoadU16LE(data)) == senderIcon;
  char text[kSenderNameSize];
  PropGetString(entry, length, 1, text, sizeof text);
  return StrCompareNoCase(text, senderName) == 0;
}

struct EntryWalk {
  const uint8_t* found = nullptr;
  uint32_t found_length = 0;
  uint16_t found_tag = 0;
  uint16_t last_tag = 0;
};

// Walks the sender entries of a block bounded by length.
template <class F>
void ForEachEntry(const uint8_t* data, uint32_t length, F f) {
  uint32_t at = 0;
  while (at + 4 <= length) {
    const uint16_t tag = LoadU16LE(data + at);
    if (tag == 0) return;
    // An item is tag, length and data, padded to an even size: 5 bytes of data take 4 + 5 + 1 =
    // 10. The walk ends at a zero tag, at an item that would run past the block, or when the
    // callback returns false.
    const uint32_t n = LoadU16LE(data + at + 2);
    if (at + 4 + n > length) return;
    if (!f(tag, data + at + 4, n)) return;
    at += 4 + n + (n & 1);
  }
}

bool EntryAccepts(const uint8_t* entry, uint32_t length, const char* eventName) {
  // An event without a name matches any entry of its sender.
  if (!eventName[0]) return true;
  bool accept = false;
  ForEachEntry(entry, length, [&](uint16_t tag, const uint8_t* d, uint32_t n) {
    // Tag 1 is the sender, and tags from 2 up hold the event names this entry takes. An entry
    // without such names accepts no named event.
    if (tag < 2 || n == 0) return true;
    char text[kScriptNameSize];
    const uint32_t k = std::min<uint32_t>(n, sizeof text - 1);
    std::memcpy(text, d, k);
    text[k] = '\0';
    if (text[0] && StrCompareNoCase(text, eventName) == 0) accept = true;
    return !accept;
  });
  return accept;
}

// What delivery and matching read of an event: the sender's name and icon and the event's name, with the
// symbols that key the match cache.
struct EventSender {
  char name[kSenderNameSize];
  uint32_t nameSymbol;
  uint32_t icon;
  uint32_t eventSymbol;
  bool eventText;  // event holds the name without its "#"
  char event[kScriptNameSize];
};

// The event's name without its "#", read only when the cache misses.
const char* EventNameText(EventSender& s) {
  if (!s.eventText) {
    // One byte more than the event buffer, which leaves room for the leading "#".
    char full[kScriptNameSize + 1] = {};
    if (s.eventSymbol) {
      Value v;
      SetValueSymbol(s.eventSymbol, &v);
      ConvertValue(&v, kValueString);
      if (const char* t = LockValueText(&v)) StrCopyN(full, t, sizeof full);
      UnlockValueText(&v);
      FreeValue(&v);
    }
    // The first character is skipped whole, even where it takes more than one byte: "#moved"
    // becomes "moved".
    const int skip = full[0] ? CharByteLength(full) : 0;
    StrCopyN(s.event, full + skip, sizeof s.event);
    s.eventText = true;
  }
  return s.event;
}

uint32_t CachedAccept(uint32_t response, EventSender& s, bool byIcon) {
  // The half that is not being tested is set to 0 in the key. A result by icon is then shared by
  // events whatever their sender name, and a result by name whatever their icon.
  const uint32_t icon = byIcon ? s.icon : 0;
  const uint32_t name = byIcon ? 0 : s.nameSymbol;
  // With neither an icon nor a name to test there can be no match, so nothing is read or cached.
  if (!icon && !(name && s.name[0])) return 0;
  const Key key{{name, icon, s.eventSymbol, response}};
  if (g.matches) {
    auto at = g.matches->find(key);
    if (at != g.matches->end()) return at->second;
  }
  // Refusals are cached as well as acceptances, since most questions about one event may well end
  // in a refusal and cost the same property read.
  const uint32_t result = EventCriteriaAccept(response, byIcon ? "" : s.name, icon, EventNameText(s)) ? 1 : 0;
  if (g.matches) {
    try {
      (*g.matches)[key] = result;
    } catch (...) {
    }
  }
  return result;
}

void ReadEventSender(const Value* event, EventSender* s) {
  EventText(event, "__SenderKivoName", s->name, sizeof s->name);
  // Events of one sender follow each other: its name's symbol is kept from the last one.
  if (!s->name[0]) {
    s->nameSymbol = 0;
  } else if (g_last_sender_symbol && std::strcmp(g_last_sender, s->name) == 0) {
    s->nameSymbol = g_last_sender_symbol;
  } else {
    s->nameSymbol = InternSymbol(s->name, 0);
    StrCopyN(g_last_sender, s->name, sizeof g_last_sender);
    g_last_sender_symbol = s->nameSymbol;
  }
  // A missing icon property reads as 0, which means that the event came from no particular icon.
  s->icon = static_cast<uint32_t>(EventInteger(event, "__SenderIconId"));
  Value v;
  s->eventSymbol = 0;
  if (EventProperty(event, "__EventName", &v)) {
    if (ValueType(&v) == kValueSymbol) {
      s->eventSymbol = ValueRefId(&v);
    } else {
      // A name changed into a text by the piece keys by the symbol of its text.
      ConvertValue(&v, kValueString);
      char text[kScriptNameSize + 1] = {};
      if (const char* t = LockValueText(&v)) StrCopyN(text, t, sizeof text);
      UnlockValueText(&v);
      const int skip = text[0] ? CharByteLength(text) : 0;
      StrCopyN(s->event, text + skip, sizeof s->event);
      s->eventSymbol = InternSymbol(s->event, 0);
    }
  }
  // The value was cleared before the lookup, so freeing it here is right even when the event had
  // no name.
  FreeValue(&v);
  s->eventText = false;
  // With no name symbol the text is fixed as empty at once, and EntryAccepts then accepts whatever
  // event the criteria list.
  if (!s->eventSymbol) {
    s->event[0] = '\0';
    s->eventText = true;
  }
}

// The name is tried before the icon, and either one is enough.
bool AcceptsEither(uint32_t response, EventSender& s) {
  return CachedAccept(response, s, false) || CachedAccept(response, s, true);
}

// The event being delivered, read once for the judging that asks every Event response about it.
const Value* g_delivering = nullptr;
// Holds good while g_delivering points at an event, that is, during the judging call in
// ProcessKivoEventQueue.
EventSender g_delivering_sender;

void SetRootVariable(uint16_t id, const Value* value) {
  Value copy;
  CopyValue(&copy, value);
  SetVariableValue(RootIcon(), id, 0, &copy);
}

}  // namespace

KivoEventIo& KivoEventCalls() { return g_io; }
void ResetKivoEventCalls() { g_io = DefaultIo(); }
EventSenderCache& EventSenders() { return g_class_senders; }
MemHandle ActiveEventResponses() { return g.active; }

// ---- The sender table.

uint32_t EventSenderId(void* sender) {
  if (!sender) return 0;
  if (!g.senders) g.senders = new (std::nothrow) std::vector<SenderEntry>();
  if (!g.senders) return 0;
  // A sender that posts again keeps its first id and gets no further reference.
  for (const SenderEntry& e : *g.senders)
    if (e.object == sender) return e.id;
  // Ids start from the clock, so that an event kept in the learner's records from another process is
  // unlikely to name a sender of this one (and could only ever reach a live sender of the table).
  if (!g.next_sender_id) g.next_sender_id = (GetMilliseconds() & 0x3FFFFFFF) | 0x100;
  // The id travels as a signed integer in the event's "__Sender" property, so the counter starts
  // over at 0x100 before it could pass 0x7FFFFFFF.
  if (g.next_sender_id >= 0x7FFFFFFF) g.next_sender_id = 0x100;
  try {
    g.senders->push_back(SenderEntry{++g.next_sender_id, sender});
  } catch (...) {
    return 0;
  }
  // The reference is taken after the entry is stored, so a failed store leaves nothing to undo.
  // FreeSenderTable gives it back.
  QelAddRef(sender);
  return g.next_sender_id;
}

// An id that is not in the table gives null, which is why events carry an id instead of a pointer.
// The object returned is still the table's; no reference is added.
void* EventSenderOf(uint32_t id) {
  if (!id || !g.senders) return nullptr;
  for (const SenderEntry& e : *g.senders)
    if (e.id == id) return e.object;
  return nullptr;
}

// The buffer must hold kSenderNameSize bytes. A sender named "Clock" becomes "Kivo Clock" with the
// fallback prefix, and this full form is what the criteria are compared with. It stays empty when
// the name cannot be had.
void EventSenderKivoName(void* sender, char* buffer) {
  buffer[0] = '\0';
  if (!sender) return;
  char name[kSenderNameSize] = {};
  if (QelCall(sender, kSenderGetName, name, static_cast<int32_t>(kSenderNameSize)) != kQelOk) return;
  name[kSenderNameSize - 1] = '\0';
  StringText(8144, "Kivo ", buffer, kSenderNameSize);
  StrCatN(buffer, name, kSenderNameSize);
}

// ---- Posting.

QelResult PostKivoEvent(uint32_t event, void* sender, const QelValue* arguments, int32_t count, uint32_t reference,
                        int32_t replyWanted, uint32_t senderIcon) {
  // With no active set the event is dropped and still reported as accepted. While events are
  // suspended it is queued all the same, for delivery after they resume.
  if (!g.active && !EventsAreSuspended()) return kQelOk;
  // A full queue refuses the new event and keeps the old ones.
  if (QueueCount() >= kKivoEventQueueMax) return kQelOutOfMemory;
  char eventName[kScriptNameSize];
  if (!SymbolName(event, eventName, sizeof eventName)) return kQelOutOfMemory;

  Value made;
  if (!NewObjectValue(kValueEvent, 0, &made)) return kQelOutOfMemory;
  // From here on the half-made event has to be released on each way out that fails.
  auto fail = [&](QelResult r) {
    ReleaseValue(&made);
    return r;
  };
  char senderName[kSenderNameSize];
  EventSenderKivoName(sender, senderName);
  Value v;
  SetValueInteger(static_cast<int32_t>(EventSenderId(sender)), &v);
  // The results are gathered and tested once further down. That works because AddProperty frees
  // its value even when it fails.
  int bad = AddProperty(&made, "__Sender", &v);
  if (!SetValueText(&v, senderName)) return fail(kQelOutOfMemory);
  bad |= AddProperty(&made, "__SenderKivoName", &v);
  // Left out when there is no icon; readers take a missing property as 0.
  if (senderIcon) {
    SetValueInteger(static_cast<int32_t>(senderIcon), &v);
    bad |= AddProperty(&made, "__SenderIconId", &v);
  }
  SetValueSymbol(event, &v);
  bad |= AddProperty(&made, "__EventName", &v);
  SetValueInteger(count, &v);
  bad |= AddProperty(&made, "__NumArgs", &v);
  if (bad) return fail(kQelOutOfMemory);
  // The loop is skipped when no arguments are passed, yet "__NumArgs" still holds the count that
  // was given.
  for (int32_t i = 0; i < count && arguments; ++i) {
    Value arg;
    if (QelResult r = QelValueToValue(const_cast<QelValue*>(&arguments[i]), &arg, 0)) return fail(r);
    Value key;
    if (const uint32_t symbol = ArgumentNameSymbol(sender, senderName, event, senderIcon, i)) {
      SetValueSymbol(symbol, &key);
    } else {
      char fallback[16];
      // An argument without a declared name is keyed by its position from 0, so the first becomes
      // "arg0".
      BoundedPrintf(fallback, sizeof fallback, "arg%d", i);
      key = SymbolKey(fallback);
    }
    const int r = PropListAdd(&made, &key, &arg);
    FreeValue(&arg);
    if (r) return fail(kQelOutOfMemory);
  }
  // SendEventReply needs this property, so an event posted without a wish for a reply cannot be
  // answered.
  if (replyWanted) {
    SetValueInteger(static_cast<int32_t>(reference), &v);
    if (AddProperty(&made, "__ReplyRefcon", &v)) return fail(kQelOutOfMemory);
  }
  if (!g.have_queue) {
    if (!NewObjectValue(kValueList, 0, &g.queue)) return fail(kQelOutOfMemory);
    g.have_queue = true;
  }
  if (ListAppend(&g.queue, &made)) return fail(kQelOutOfMemory);
  ReleaseValue(&made);
  // Without the wake an idle loop would not notice the new event until something else stirred it.
  g_io.Wake();
  return kQelOk;
}

// ---- Delivery.

int32_t KivoEventPending() {
  // Tests the same conditions as ProcessKivoEventQueue, so a 1 here means that a call there would
  // take something off the queue.
  if (!g.have_queue || EventsAreSuspended() || !g_io.KernelIdle()) return 0;
  return QueueCount() > 0 ? 1 : 0;
}

uint32_t ProcessKivoEventQueue() {
  if (!g.have_queue || EventsAreSuspended() || !g_io.KernelIdle()) return 0;
  Value event;
  ClearValue(&event);
  // An element that is not an event is removed as well; left at the front it would block the ones
  // behind it for good.
  if (ListGetAt(&g.queue, 1, &event) != 0 || ValueType(&event) != kValueEvent) {
    FreeValue(&event);
    if (QueueCount() > 0) ListDeleteAt(&g.queue, 1);
    return 0;
  }
  // The event leaves the queue before it is judged, so a nested call during the judging moves on
  // to the next one instead of delivering this one twice.
  ListDeleteAt(&g.queue, 1);
  uint32_t matched = 0;
  const int32_t n = g.active ? SetCount(g.active) : 0;
  if (n > 0) {
    // This serves as a filter alone: judging is skipped when no active response can accept the
    // event. Which response takes it is still for the judging to decide.
    if (FirstAcceptingResponse(&event)) {
      ReadEventSender(&event, &g_delivering_sender);
      // MatchEventResponse knows this event by its address and then uses the sender details read
      // here, so the judging does not read them again for each response.
      g_delivering = &event;
      matched = g_io.Judge(&event);
      g_delivering = nullptr;
    }
  }
  // The event is stored in the root variable, on the matched icon and on a parent of type 4 before
  // the response is taken, so whatever the response runs can already read it.
  if (matched) {
    SetRootVariable(kSysVarEventLastMatched, &event);
    SetIconEventValue(matched, &event);
    const uint32_t parent = NodeParent(matched);
    if (parent && NodeGetType(parent) == 4) SetIconEventValue(parent, &event);
    g_io.Take(matched);
  }
  FreeValue(&event);
  return matched;
}

uint32_t FirstAcceptingResponse(const Value* event) {
  const int32_t n = g.active ? SetCount(g.active) : 0;
  if (n <= 0 || !event || ValueType(event) != kValueEvent) return 0;
  EventSender s;
  ReadEventSender(event, &s);
  // Cached criteria results never change within a run, so neither does the first accepting response
  // while the set is unchanged.
  if (g.firsts_generation != g.active_generation || g.firsts_count != n) {
    g.firsts.clear();
    g.firsts_generation = g.active_generation;
    g.firsts_count = n;
  }
  // This cache is used while g.matches exists, so a run without caches goes through the set each
  // time.
  const Key key{{s.nameSymbol, s.icon, s.eventSymbol, 0}};
  if (g.matches) {
    auto at = g.firsts.find(key);
    if (at != g.firsts.end()) return at->second;
  }
  uint32_t first = 0;
  // The set is asked in its own order. AddActiveEventResponse inserts at the front, so the
  // response added last is asked first.
  for (int32_t i = 1; i <= n && !first; ++i) {
    const uint32_t response = LongSetItemAt(g.active, static_cast<uint32_t>(i));
    if (AcceptsEither(response, s)) first = response;
  }
  if (g.matches) {
    try {
      // A 0 is kept too, so a repeated event that nobody accepts costs one lookup.
      g.firsts[key] = first;
    } catch (...) {
    }
  }
  return first;
}

uint32_t MatchEventResponse(const Value* event, uint32_t response) {
  if (!event || ValueType(event) != kValueEvent) return 0;
  // The address comparison is sound because g_delivering is set back to null before the event is
  // freed.
  if (event == g_delivering) return AcceptsEither(response, g_delivering_sender) ? response : 0;
  EventSender s;
  ReadEventSender(event, &s);
  return AcceptsEither(response, s) ? response : 0;
}

void AddActiveEventResponse(uint32_t response) {
  if (!g.active) g.active = SetNew();
  // A response already in the set keeps its place, and the generation is left alone, so the cached
  // answers stay in use.
  if (!g.active || LongSetContains(g.active, response)) return;
  LongSetInsertAt(g.active, 1, response);
  ++g.active_generation;
}
void RemoveActiveEventResponse(uint32_t response) {
  if (g.active) LongSetRemove(g.active, response);
  ++g.active_generation;
}

// ---- Suspension.

namespace {
// All four conditions must hold: a parent, its type, the icon's own attribute 0 and the suspend
// attribute.
bool SuspendOptionSet(uint32_t icon) {
  const uint32_t parent = NodeParent(icon);
  return parent && NodeGetType(parent) == 4 && NodeGetAttr(icon, 0) == 12 && NodeGetAttr(icon, kAttrSuspendEvents);
}
}  // namespace

int32_t EventsAreSuspended() {
  // The variable is read once and the answer kept until InvalidateEventsSuspended. Code that
  // changes the variable must call that, as the two functions below do, or the old answer stands.
  if (!g.suspended_valid) {
    Value v;
    ClearValue(&v);
    bool set = false;
    if (Engine().CurrentPieceFile && GetVariableValue(RootIcon(), kSysVarEventsSuspended, 0, &v)) {
      Value copy;
      // The conversion works on a copy, so the variable keeps the type that the piece gave it. An
      // integer of 1 or more means suspended; with no piece open the answer is no.
      CopyValue(&copy, &v);
      ConvertValue(&copy, kValueInteger);
      set = ValueType(&copy) == kValueInteger && ValueInteger(&copy) >= 1;
      FreeValue(&copy);
    }
    g.suspended = set;
    g.suspended_valid = true;
  }
  return g.suspended ? 1 : 0;
}
void InvalidateEventsSuspended() { g.suspended_valid = false; }

void SuspendKivoEvents(uint32_t icon) {
  if (!SuspendOptionSet(icon)) return;
  Value one;
  SetValueInteger(1, &one);
  SetVariableValue(RootIcon(), kSysVarEventsSuspended, 0, &one);
  InvalidateEventsSuspended();
}
void ResumeKivoEvents(uint32_t icon, int32_t force) {
  // Suspension is a flag and not a count: one resume undoes any number of suspends. Force skips
  // the test of the icon's option.
  if (!force && !SuspendOptionSet(icon)) return;
  Value zero;
  SetValueInteger(0, &zero);
  SetVariableValue(RootIcon(), kSysVarEventsSuspended, 0, &zero);
  InvalidateEventsSuspended();
}

// ---- Replies and the queue's functions.

int32_t SendEventReply(int32_t argc, Value* argv) {
  // Takes the event and then the reply value. The result is 0 in all cases, so a caller cannot
  // tell whether the reply was sent.
  if (argc < 2 || !argv) return 0;
  const Value* event = &argv[0];
  Value name;
  if (!EventProperty(event, "__EventName", &name) || ValueType(&name) != kValueSymbol) {
    FreeValue(&name);
    return 0;
  }
  const uint32_t symbol = ValueRefId(&name);
  bool have_ref = false, have_sender = false;
  const int32_t reference = EventInteger(event, "__ReplyRefcon", &have_ref);
  const int32_t id = EventInteger(event, "__Sender", &have_sender);
  if (!have_ref || !have_sender) return 0;
  // The sender is found through its id, so an event whose sender is no longer in the table, or was
  // cleared by ClearEventSender, ends here without a call.
  void* sender = EventSenderOf(static_cast<uint32_t>(id));
  if (!sender) return 0;
  QelValue reply{};
  if (ValueToQelValue(&argv[1], &reply, 0) != kQelOk) return 0;
  QelCall(sender, kSenderReplyToEvent, symbol, static_cast<const QelValue*>(&reply), static_cast<uint32_t>(reference));
  QelValueRelease(&reply);
  return 0;
}

int32_t FlushEventQueue(int32_t, Value*) {
  // Frees the whole list with the events still waiting in it; the next post makes a new one.
  FreeQueue();
  return 0;
}

void GetEventQueueValue(Value* out) {
  ClearValue(out);
  if (g.have_queue) CopyValue(out, &g.queue);
}

void GetEventLastMatched(uint32_t icon, Value* out) {
  ClearValue(out);
  Value view;
  ClearValue(&view);
  // An icon id whose low word is 0 names no icon, and the last matched event of the whole piece is
  // given instead.
  if (icon & 0xFFFF) {
    GetIconEventValue(icon, &view);
    CopyValue(out, &view);
  } else {
    ReadVariableValue(0, kSysVarEventLastMatched, out);
  }
}

void ClearEventSender(Value* event) {
  if (!event || ValueType(event) != kValueEvent) return;
  // Id 0 names no sender, so SendEventReply on this event does nothing afterwards.
  const Value k = KeyOf("__Sender");
  Value zero;
  SetValueInteger(0, &zero);
  PropListSet(event, &k, &zero);
}

// ---- Lifecycle.

int32_t ResetKivoEvents() {
  // The queue and the sender table survive a reset, so events still waiting keep a sender that can
  // be answered; FreeKivoEvents drops both.
  ForgetKeySymbols();
  FreeClassSenders();
  FreeActive();
  InvalidateEventsSuspended();
  FreeCaches();
  g.names = new (std::nothrow) Cache(512);
  g.matches = new (std::nothrow) Cache(512);
  return 1;
}

int32_t FreeKivoEvents() {
  // The caches stay null after this until the next reset. The id counter is kept, so senders that
  // register later do not start over with the old ids.
  ForgetKeySymbols();
  FreeActive();
  InvalidateEventsSuspended();
  FreeQueue();
  FreeClassSenders();
  FreeCaches();
  FreeSenderTable();
  return 1;
}

int32_t SaveActiveEventResponses(MemHandle* block, int32_t* size) {
  *block = 0;
  *size = 0;
  if (!g.active) return 1;
  // The caller gets a copy of its own to free. Its size is a four-byte head and four bytes per
  // response, so three responses make 16.
  const MemHandle copy = SetDuplicate(g.active);
  if (!copy) return 0;
  *block = copy;
  *size = 4 * SetCount(g.active) + 4;
  return 1;
}

int32_t RestoreActiveEventResponses(const void* block, int32_t size) {
  // The present set goes before the block is checked, so a bad block leaves no active responses at
  // all.
  FreeActive();
  if (!block || size < 4) return 0;
  const auto* p = static_cast<const uint8_t*>(block);
  const uint32_t count = LoadU16LE(p);
  // The count comes from the learner's records: it must fit the bytes there.
  if (static_cast<uint64_t>(count) * 4 + 4 > static_cast<uint64_t>(size)) return 0;
  MemHandle set = SetNew();
  if (!set) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = LoadU32LE(p + 4 + 4 * i);
    // Each id is added at the end, which keeps the saved order and with it the order in which
    // responses are asked. A repeated id is skipped.
    if (!LongSetContains(set, id) && !LongSetInsertAt(set, static_cast<uint32_t>(SetCount(set)) + 1, id)) {
      SetFree(set);
      return 0;
    }
  }
  g.active = set;
  ++g.active_generation;
  return 1;
}

// ---- Criteria.

int32_t EventCriteriaAcceptBytes(const uint8_t* data, uint32_t length, bool byIcon, uint16_t world,
                                 const char* senderName, uint32_t senderIcon, const char* eventName) {
  if (!data) return 0;
  int32_t accept = 0;
  ForEachEntry(data, length, [&](uint16_t, const uint8_t* entry, uint32_t n) {
    // The first entry with the right sender decides. A later entry for the same sender is not
    // looked at, even when this one refuses the event.
    if (!EntrySenderEquals(entry, n, byIcon, world, senderName, senderIcon)) return true;
    accept = EntryAccepts(entry, n, eventName) ? 1 : 0;
    return false;
  });
  return accept;
}

int32_t EventCriteriaAccept(uint32_t response, const char* senderName, uint32_t senderIcon, const char* eventName) {
  if (!senderIcon && !(senderName && senderName[0])) return 0;
  // A nonzero icon chooses the criteria by icon, and the sender's name then plays no part.
  // CachedAccept asks the two questions one at a time.
  const bool byIcon = senderIcon != 0;
  const MemHandle h = NodeGetPropCopy(response, byIcon ? kPropEventSendersByIcon : kPropEventSendersByName);
  if (!h) return 0;
  const auto* data = static_cast<const uint8_t*>(MemLock(h));
  const int32_t r = EventCriteriaAcceptBytes(data, static_cast<uint32_t>(MemSize(h)), byIcon, CurrentWorld(),
                                             senderName ? senderName : "", senderIcon, eventName ? eventName : "");
  MemUnlock(h);
  MemFree(h);
  return r;
}

void SwapEventResponseData(uint16_t, uint8_t* data, int32_t length, int32_t direction, uint16_t propertyTag) {
  if (!data || length <= 0) return;
  if (propertyTag != kPropEventSendersByName && propertyTag != kPropEventSendersByIcon) return;
  // Coming in (1) a word is converted before it is read, going out (0) after.
  const bool incoming = direction == 1;
  auto flip = [](uint8_t* p) { std::swap(p[0], p[1]); };
  auto word = [&](uint8_t* p) -> uint32_t {
    // With the stored bytes 00 05, coming in swaps them to 05 00 and then reads 5; going out reads
    // 5 from 05 00 and then leaves 00 05. Either way the walk sees the true length.
    if (incoming) flip(p);
    const uint32_t w = LoadU16LE(p);
    if (!incoming) flip(p);
    return w;
  };
  // Walks one level of tagged items within size; gives false at a bad item.
  auto walk = [&](uint8_t* block, uint32_t size, auto&& item) -> bool {
    uint32_t at = 0;
    while (at + 2 <= size) {
      // A zero tag reads the same in both orders.
      if (LoadU16LE(block + at) == 0) return true;
      if (at + 4 > size) return false;
      const uint32_t tag = word(block + at);
      const uint32_t n = word(block + at + 2);
      // Subtracting cannot wrap, since at + 4 was just checked against the size.
      if (n > size - at - 4) return false;
      if (!item(tag, block + at + 4, n)) return false;
      // Items start at even offsets, so a length of 5 moves on by 4 + 6 = 10, the same step as in
      // ForEachEntry.
      at += 4 + ((n + 1) & ~1u);
    }
    return true;
  };
  const bool byIcon = propertyTag == kPropEventSendersByIcon;
  // The outer walk goes over the sender entries and the inner one over the items in each. A bad
  // item inside an entry stops both, and what was swapped up to there stays swapped.
  walk(data, static_cast<uint32_t>(length), [&](uint32_t, uint8_t* entry, uint32_t n) {
    return walk(entry, n, [&](uint32_t tag, uint8_t* item, uint32_t in) {
      // The sender's icon id is the one item whose data is swapped as a number; the names are text
      // and keep their byte order.
      if (byIcon && tag == 1 && in >= 2) flip(item);
      return true;
    });
  });
}

// ---- Installation.

void InstallKivoEventServices() {
  ModulesServices& m = Modules();
  m.PostKivoEvent = [](uint32_t event, void* sender, const QelValue* arguments, int32_t count, const QelValue* reply,
                       int32_t replyWanted, uint32_t senderIcon) -> ModuleResult {
    // The module hands its 32-bit reference value in the reply word.
    const auto reference = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reply));
    return PostKivoEvent(event, sender, arguments, count, reference, replyWanted, senderIcon);
  };
  m.KivoEventPending = KivoEventPending;
  m.ProcessKivoEventQueue = [] { ProcessKivoEventQueue(); };
  m.GetCurrentKivoEvent = GetEventQueueValue;
  m.GetEventLastMatched = GetEventLastMatched;
  // What is reset here is the cached suspended flag; neither the queue nor the last matched event
  // is touched.
  m.ResetCurrentKivoEvent = InvalidateEventsSuspended;
  m.ResetKivoEvents = [] { ResetKivoEvents(); };
  m.FreeKivoEvents = [] { FreeKivoEvents(); };
  m.SaveActiveEventResponses = [](MemHandle* block, int32_t* size) { SaveActiveEventResponses(block, size); };
  m.RestoreActiveEventResponses = [](const void* block, int32_t size) { RestoreActiveEventResponses(block, size); };
  m.SwapEventResponseData = SwapEventResponseData;
  m.SendEventReply = SendEventReply;
  m.FlushEventQueue = FlushEventQueue;
  ResponseLinks& r = ResponseLink();
  r.AddActiveEventResponse = AddActiveEventResponse;
  r.RemoveActiveEventResponse = RemoveActiveEventResponse;
  r.MatchEventResponse = [](const Value* event, uint32_t response) -> int32_t {
    // The link wants yes or no, while MatchEventResponse returns the response id itself.
    return MatchEventResponse(event, response) ? 1 : 0;
  };
  LaterLinks& l = Later();
  l.SuspendKivoEvents = SuspendKivoEvents;
  l.ResumeKivoEvents = ResumeKivoEvents;
}
