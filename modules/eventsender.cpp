// Event senders and Event response criteria (BackDoor 12).
#include "modules/eventsender.h"

#include <cstring>
#include <new>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "base/str.h"
#include "engine/services.h"
#include "expr/eval.h"
#include "modules/kivoevent.h"
#include "modules/kivosystem.h"
#include "modules/qellib.h"
#include "modules/scriptmsg.h"
#include "modules/services.h"

int32_t LoadResString(char* buffer, int32_t size, int32_t group, int32_t index);

namespace {

constexpr uint32_t kNodeSprite = 14;
constexpr uint16_t kPropAssetData = 74;

QelResult DefaultEnum(QelResult (*step)(QelDict*, const char*, uint32_t, uint32_t, uint32_t, QelDict*, QelDict*,
                                        const QelGuid*, const QelGuid*, void*),
                      void* context) {
  return EnumKivoRegistrations(step, context, 7);
}
// The output is nulled before anything can fail, so a caller that sees an error never finds a
// stale pointer. With no registry there is nothing to create an instance from, and the call ends
// with kQelNoObject.
QelResult DefaultClassSender(QelDict* registration, void** out) {
  *out = nullptr;
  if (!QelRegistry()) return kQelNoObject;
  return GetRegisteredInstance(QelRegistry(), registration, &qelid::kEventSender, out);
}
QelResult DefaultSpriteSender(uint32_t icon, void** out) { return Modules().AssetEventSender(icon, out); }
EventSenderIo DefaultIo() { return EventSenderIo{DefaultEnum, DefaultClassSender, DefaultSpriteSender}; }
// The catalogue reaches the outside through these three pointers. Replacing or resetting them does
// not touch EventSenders(), so class registrations that were already counted stay in use.
EventSenderIo g_io = DefaultIo();

// The id is built from the current piece's file, so SpriteSenders checks that a piece is open
// before it asks for it.
uint32_t RootIcon() { return MakeNodeId(Engine().CurrentPieceFile, 1); }

// The Sprite icons with asset data, in walk order.
std::vector<uint32_t> SpriteSenders() {
  // The list is built anew on each call and not cached. Sprite indexes therefore hold only as long
  // as the piece stays unchanged, and since classes come after the sprites, their indexes shift as
  // well.
  std::vector<uint32_t> sprites;
  if (!Engine().CurrentPieceFile) return sprites;
  // The callback captures nothing, so it can be passed as a plain function, and the vector travels
  // through the user pointer.
  WalkNodes(RootIcon(), 5, [](NodeId node, void* user) -> int {
    if (NodeGetType(node) != kNodeSprite) return 1;
    // The property comes as a copy owned by this code. Its size must be read before the handle is
    // freed, and it is freed for sprites with empty data too.
    const MemHandle h = NodeGetPropCopy(node, kPropAssetData);
    const bool data = h && MemSize(h) > 0;
    if (h) MemFree(h);
    if (data) static_cast<std::vector<uint32_t>*>(user)->push_back(node);
    return 1;
  }, &sprites);
  return sprites;
}

// Enumeration step that keeps the registrations made for the event sender interface and passes
// over the rest. An exception from the vector is turned into a result code here, so that it does
// not travel through the enumerator.
QelResult CountClassSender(QelDict*, const char*, uint32_t, uint32_t, uint32_t, QelDict*, QelDict* registration,
                           const QelGuid*, const QelGuid* iid, void*) {
  if (iid && GuidEqual(iid, &qelid::kEventSender)) {
    try {
      EventSenders().registrations.push_back(registration);
    } catch (...) {
      return kQelOutOfMemory;
    }
  }
  return kQelOk;
}

int32_t ClassSenderCount() {
  EventSenderCache& c = EventSenders();
  // A negative count marks the cache as not yet filled. Zero is a valid result, so a program
  // without sender classes is enumerated once and not again on each call.
  if (c.count < 0) {
    c.registrations.clear();
    g_io.EnumRegistrations(CountClassSender, nullptr);
    c.count = static_cast<int32_t>(c.registrations.size());
    // The objects array gets the same length as the registrations, so one index serves both; a
    // null entry means that the object has not been created yet.
    c.objects.assign(c.registrations.size(), nullptr);
  }
  return c.count;
}

// The event table of a sender, with its name.
bool SenderTable(void* sender, bool sprite, std::vector<char>* table, char* name) {
  try {
    table->assign(kEventTableSize, '\0');
  } catch (...) {
    return false;
  }
  // Sprites and Kivo classes answer to different table calls, so the caller must know which kind
  // it holds. Without a table there are no events, and the function fails.
  if (QelCall(sender, sprite ? kSenderGetSpriteEventTable : kSenderGetKivoEventTable, table->data(),
              static_cast<int32_t>(kEventTableSize)) != kQelOk)
    return false;
  // The parser walks the table as a C string, so the last byte is forced to zero in case the
  // sender filled the whole buffer.
  table->back() = '\0';
  name[0] = '\0';
  // A missing name is no failure: the table is still usable and the name is just empty.
  if (QelCall(sender, kSenderGetName, name, static_cast<int32_t>(kSenderNameSize)) != kQelOk) name[0] = '\0';
  name[kSenderNameSize - 1] = '\0';
  return true;
}

// Parses declarations of the sender's table: up to `want` + 1 of them (all when want is -1); gives the
// number parsed and leaves the last in *decl.
int32_t ParseSenderEvents(int32_t index, int32_t want, EventDecl* decl) {
  // The number returned doubles as the test for success. With want 2 the loop runs while parsed is
  // 0, 1 and 2 and returns 3; a table with only two declarations returns 2, so the caller sees
  // that event 2 does not exist.
  uint32_t sprite = 0;
  void* sender = EventSenderObject(index, &sprite);
  if (!sender) return 0;
  std::vector<char> table;
  char name[kSenderNameSize];
  int32_t parsed = 0;
  if (SenderTable(sender, sprite != 0, &table, name)) {
    const char* p = table.data();
    while (want < 0 || parsed <= want) {
      // Comments are skipped before the test for the end, so comments after the last declaration
      // are not taken for another one.
      p = SkipScriptComments(p);
      if (!*p) break;
      ScriptMethodInit(decl);
      // A declaration that cannot be parsed ends the count. Callers must then go by the number and
      // not by what decl holds.
      if (!ParseDeclaration(&p, decl, sender, name, 0)) break;
      ++parsed;
    }
  }
  // EventSenderObject handed over one reference, which is given back here whether or not the table
  // could be read.
  QelRelease(sender);
  return parsed;
}

// ---- Criteria blocks: entries of tagged items.
struct Item {
  uint16_t tag;
  std::vector<uint8_t> data;
};
// An outer item whose data is itself a list of items: the item tagged 1 identifies the sender,
// those tagged 2 and up each hold one event name.
struct Entry {
  uint16_t tag;
  std::vector<Item> items;
};

// Each item is a 16-bit tag, a 16-bit length and the data, padded to an even size; tag 0 ends the
// list. Damaged input is not reported: reading stops, and the items before the damage are kept.
std::vector<Item> ReadItems(const uint8_t* data, uint32_t length) {
  std::vector<Item> items;
  uint32_t at = 0;
  while (at + 4 <= length) {
    const uint16_t tag = LoadU16LE(data + at);
    if (tag == 0) break;
    const uint32_t n = LoadU16LE(data + at + 2);
    // The length is compared with what remains after the four header bytes, so the copy below
    // cannot run past the block.
    if (n > length - at - 4) break;
    items.push_back(Item{tag, std::vector<uint8_t>(data + at + 4, data + at + 4 + n)});
    // The stored length leaves out the pad byte. A 5-byte item moves the position by 4 + 6 = 10.
    at += 4 + ((n + 1) & ~1u);
  }
  return items;
}
// The reverse of ReadItems. One item tagged 1 with the text "AB" has 3 data bytes with its
// terminator, so it takes 4 + 3 + 1 pad byte, and the end mark brings the list to 10 bytes.
std::vector<uint8_t> WriteItems(const std::vector<Item>& items) {
  std::vector<uint8_t> out;
  for (const Item& i : items) {
    out.push_back(static_cast<uint8_t>(i.tag));
    out.push_back(static_cast<uint8_t>(i.tag >> 8));
    out.push_back(static_cast<uint8_t>(i.data.size()));
    out.push_back(static_cast<uint8_t>(i.data.size() >> 8));
    out.insert(out.end(), i.data.begin(), i.data.end());
    if (i.data.size() & 1) out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}
// The length is bounded by the item's size, so stored text without a terminator can still be read.
std::string ItemText(const Item& i) {
  return std::string(reinterpret_cast<const char*>(i.data.data()), strnlen(reinterpret_cast<const char*>(i.data.data()), i.data.size()));
}
std::vector<uint8_t> TextBytes(const std::string& text) {
  std::vector<uint8_t> b(text.begin(), text.end());
  b.push_back(0);
  return b;
}

int32_t ArgInteger(int32_t argc, Value* argv, int32_t n) {
  if (n >= argc || !argv) return 0;
  Value copy;
  // A copy is converted so that the caller's arguments keep their type. An argument that does not
  // become an integer reads as 0, the same as a missing one.
  CopyValue(&copy, &argv[n]);
  ConvertValue(&copy, kValueInteger);
  const int32_t v = ValueType(&copy) == kValueInteger ? ValueInteger(&copy) : 0;
  FreeValue(&copy);
  return v;
}

void SetText(Value* result, const std::string& text) {
  FreeValue(result);
  ClearValue(result);
  SetValueText(result, text.c_str());
}
void SetInteger(Value* result, int32_t n) {
  FreeValue(result);
  SetValueInteger(n, result);
}

// The sender of a criterion: its "Kivo " text or its sprite icon.
bool CriterionSender(int32_t index, std::string* name, uint32_t* icon) {
  *icon = 0;
  // Both outputs start empty. On success a nonzero icon tells the caller that the sender is a
  // sprite; otherwise the name identifies it.
  name->clear();
  if (index < 0 || index >= EventSenderCount()) return false;
  const std::vector<uint32_t> sprites = SpriteSenders();
  if (index < static_cast<int32_t>(sprites.size())) {
    *icon = sprites[static_cast<size_t>(index)];
    return true;
  }
  *name = EventSenderDisplayName(index);
  return true;
}

}  // namespace

EventSenderIo& EventSenderCalls() { return g_io; }
void ResetEventSenderCalls() { g_io = DefaultIo(); }

int32_t EventSenderCount() { return static_cast<int32_t>(SpriteSenders().size()) + ClassSenderCount(); }

void* EventSenderObject(int32_t index, uint32_t* spriteIcon) {
  if (spriteIcon) *spriteIcon = 0;
  if (index < 0) return nullptr;
  const std::vector<uint32_t> sprites = SpriteSenders();
  void* sender = nullptr;
  if (index < static_cast<int32_t>(sprites.size())) {
    const uint32_t icon = sprites[static_cast<size_t>(index)];
    // Sprite senders are not kept in the cache; the object goes straight to the caller, who
    // releases it.
    if (g_io.SpriteSender(icon, &sender) != kQelOk || !sender) return nullptr;
    if (spriteIcon) *spriteIcon = icon;
    return sender;
  }
  const int32_t c = index - static_cast<int32_t>(sprites.size());
  EventSenderCache& cache = EventSenders();
  // ClassSenderCount must run before the arrays are indexed, because it is what fills them.
  if (c >= ClassSenderCount()) return nullptr;
  void*& slot = cache.objects[static_cast<size_t>(c)];
  if (!slot && (g_io.ClassSender(cache.registrations[static_cast<size_t>(c)], &slot) != kQelOk || !slot)) {
    slot = nullptr;
    return nullptr;  // tried again on the next request
  }
  // The cache keeps the reference it got at creation and the caller gets another, so the caller's
  // release does not destroy the cached object.
  QelAddRef(slot);
  return slot;
}

std::string EventSenderDisplayName(int32_t index) {
  uint32_t sprite = 0;
  void* sender = EventSenderObject(index, &sprite);
  if (!sender) {
    // A sprite whose asset cannot be had still shows its title.
    const std::vector<uint32_t> sprites = SpriteSenders();
    if (index < 0 || index >= static_cast<int32_t>(sprites.size())) return "";
    sprite = sprites[static_cast<size_t>(index)];
  }
  std::string name;
  if (sprite) {
    char title[kTitleMax + 1] = {};
    NodeGetTitle(sprite, title, sizeof title);
    if (title[0]) {
      char prefix[16];
      // The prefix comes from the string resources, with a fixed text when it is absent: a sprite
      // titled "Ball" then shows as "Icon Ball". An untitled sprite keeps an empty name.
      if (LoadResString(prefix, sizeof prefix, 8145, 0) <= 0) StrCopyN(prefix, "Icon ", sizeof prefix);
      name = std::string(prefix) + title;
    }
  } else {
    char text[kSenderNameSize];
    EventSenderKivoName(sender, text);
    name = text;
  }
  if (sender) QelRelease(sender);
  if (name.size() > 255) name.resize(255);
  return name;
}

int32_t EventSenderEventCount(int32_t index) {
  auto* decl = new (std::nothrow) EventDecl();
  if (!decl) return 0;
  const int32_t n = ParseSenderEvents(index, -1, decl);
  delete decl;
  return n;
}

bool EventSenderEvent(int32_t index, int32_t event, std::string* name, std::string* description) {
  name->clear();
  if (description) description->clear();
  if (event < 0) return false;
  auto* decl = new (std::nothrow) EventDecl();
  if (!decl) return false;
  // Event indexes start at 0, so event 2 exists only when three declarations were parsed.
  const bool found = ParseSenderEvents(index, event, decl) == event + 1;
  if (found) {
    char text[kScriptDescriptionSize];
    // One buffer serves both texts, so the name must be copied out before the description
    // overwrites it.
    decl->GetName(text, kScriptNameSize);
    *name = text;
    if (description) {
      decl->GetDescription(text, sizeof text);
      *description = text;
    }
  }
  delete decl;
  return found;
}

// Reads the whole property into entries, changes them in memory and writes the whole property
// back. The early returns leave the stored property untouched.
void SetEventCriterion(uint32_t response, int32_t sender, int32_t event, int32_t flag) {
  std::string senderName;
  uint32_t senderIcon = 0;
  if (!CriterionSender(sender, &senderName, &senderIcon)) return;
  std::string eventName;
  // For event -1 the name stays empty, and an empty name stands for the whole sender from here on.
  EventSenderEvent(sender, event, &eventName, nullptr);
  const bool byIcon = senderIcon != 0;
  const uint16_t property = byIcon ? kPropEventSendersByIcon : kPropEventSendersByName;

  const MemHandle h = NodeGetPropCopy(response, property);
  std::vector<Entry> entries;
  if (h) {
    const auto* p = static_cast<const uint8_t*>(MemLock(h));
    // ReadItems copies the bytes, so the handle can be unlocked and freed as soon as the entries
    // are built.
    for (const Item& i : ReadItems(p, static_cast<uint32_t>(MemSize(h))))
      entries.push_back(Entry{i.tag, ReadItems(i.data.data(), static_cast<uint32_t>(i.data.size()))});
    MemUnlock(h);
    MemFree(h);
  }
  const uint16_t world = Engine().CurrentPieceFile;
  Entry* found = nullptr;
  for (Entry& e : entries) {
    for (const Item& i : e.items) {
      if (i.tag != 1) continue;
      // Only the low 16 bits of a sprite's id are stored, so the full id is rebuilt with the
      // current piece's file before comparing. Names are compared without regard to case.
      const bool equals = byIcon ? i.data.size() >= 2 && MakeNodeId(world, LoadU16LE(i.data.data())) == senderIcon
                                 : StrCompareNoCase(ItemText(i).c_str(), senderName.c_str()) == 0;
      if (equals) found = &e;
      break;
    }
    if (found) break;
  }
  if (flag) {
    if (found) {
      if (eventName.empty()) return;
      // A new event name gets a tag one above the highest in use, starting from the sender's own
      // 1: with tags 1, 2 and 4 present it gets 5. A name that is already there ends the call.
      uint16_t last = 1;
      for (const Item& i : found->items) {
        if (i.tag >= 2 && StrCompareNoCase(ItemText(i).c_str(), eventName.c_str()) == 0) return;
        last = std::max(last, i.tag);
      }
      found->items.push_back(Item{static_cast<uint16_t>(last + 1), TextBytes(eventName)});
    } else {
      // The handle is already freed and serves only as a sign that the property existed. The first
      // entry of a new property gets tag 1; in an existing property the new tag is at least 2.
      uint16_t last = h ? 1 : 0;
      for (const Entry& e : entries) last = std::max(last, e.tag);
      Entry e{static_cast<uint16_t>(last + 1), {}};
      if (byIcon) {
        const uint16_t low = static_cast<uint16_t>(senderIcon);
        e.items.push_back(Item{1, {static_cast<uint8_t>(low), static_cast<uint8_t>(low >> 8)}});
      } else {
        e.items.push_back(Item{1, TextBytes(senderName)});
      }
      if (!eventName.empty()) e.items.push_back(Item{2, TextBytes(eventName)});
      entries.push_back(e);
    }
  } else {
    if (!found) return;
    if (eventName.empty()) {
      // The pointer found lies inside entries, so its distance from the start is the index to
      // erase.
      entries.erase(entries.begin() + (found - entries.data()));
    } else {
      auto& items = found->items;
      const size_t before = items.size();
      std::erase_if(items, [&](const Item& i) {
        return i.tag >= 2 && StrCompareNoCase(ItemText(i).c_str(), eventName.c_str()) == 0;
      });
      if (items.size() == before) return;
    }
  }
  std::vector<Item> outer;
  for (const Entry& e : entries) outer.push_back(Item{e.tag, WriteItems(e.items)});
  // The inner lists are packed first because each becomes the data of an outer item. With no
  // entries left, the property is still written, as the two zero bytes of the end mark.
  const std::vector<uint8_t> bytes = WriteItems(outer);
  NodeSetPropData(response, property, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// The arguments are read up front for all operations, so each one finds its values in the same
// places and may ignore those it has no use for.
void KivoEventBackDoor(Value* result, int32_t argc, Value* argv) {
  const int32_t op = ArgInteger(argc, argv, 0);
  const auto icon = static_cast<uint32_t>(ArgInteger(argc, argv, 1));
  const int32_t sender = ArgInteger(argc, argv, 2);
  const int32_t event = ArgInteger(argc, argv, 3);
  const int32_t flag = ArgInteger(argc, argv, 4);
  std::string name, description;
  switch (op) {
    case kEventOpCount: return SetInteger(result, EventSenderCount());
    case kEventOpSenderName: return SetText(result, EventSenderDisplayName(sender));
    case kEventOpEventCount: return SetInteger(result, EventSenderEventCount(sender));
    case kEventOpEventName:
      EventSenderEvent(sender, event, &name, nullptr);
      return SetText(result, name);
    case kEventOpEventDescription:
      EventSenderEvent(sender, event, &name, &description);
      return SetText(result, description);
    case kEventOpAccepts: {
      std::string senderName;
      uint32_t senderIcon = 0;
      if (!CriterionSender(sender, &senderName, &senderIcon)) return SetInteger(result, 0);
      EventSenderEvent(sender, event, &name, nullptr);
      return SetInteger(result, EventCriteriaAccept(icon, senderName.c_str(), senderIcon, name.c_str()));
    }
    case kEventOpSetCriterion:
      SetEventCriterion(icon, sender, event, flag);
      return SetInteger(result, 0);
    case kEventOpSetActive:
      // This operation reads the third argument as on or off and not as a sender index. Like the
      // suspend operations below, it leaves the result as it was.
      if (sender) AddActiveEventResponse(icon);
      else RemoveActiveEventResponse(icon);
      return;
    case kEventOpSuspendOn:
    case kEventOpSuspendOff: NodeSetAttr(icon, kAttrSuspendEvents, op == kEventOpSuspendOn ? 1 : 0); return;
    default: return;
  }
}

void InstallEventSenderServices() { Modules().KivoEventSwitch = KivoEventBackDoor; }
