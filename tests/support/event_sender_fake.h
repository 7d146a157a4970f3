// Event senders in the test process (the sender interface's seven slots, with their event tables, name
// and the replies they get), and the bytes of an Event response's criteria (icon properties 77 and 78)
// in either byte order.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/mem32_w.h"
#include "modules/kivo_abi.h"

namespace eventfake {

struct Sender {
  const QelProc* ops;
  std::string name;
  std::string kivoTable;
  std::string spriteTable;
  int32_t refs = 1;
  int32_t tableRequests = 0;
  bool failTable = false;
  struct Reply {
    uint32_t event;
    QelValue value;
    uint32_t reference;
  };
  std::vector<Reply> replies;

  Sender(std::string n, std::string kivo, std::string sprite = "");
};

inline QelResult SenderQuery(Sender* s, const QelGuid*, void** out) {
  ++s->refs;
  *out = s;
  return kQelOk;
}
inline uint32_t SenderAddRef(Sender* s) { return static_cast<uint32_t>(++s->refs); }
inline uint32_t SenderRelease(Sender* s) { return static_cast<uint32_t>(--s->refs); }
inline QelResult CopyText(const std::string& text, char* buffer, int32_t size) {
  if (size <= 0) return kQelBadArgument;
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  text.copy(buffer, n);
  buffer[n] = '\0';
  return kQelOk;
}
inline QelResult SenderKivoTable(Sender* s, char* buffer, int32_t size) {
  ++s->tableRequests;
  return s->failTable ? kQelBadArgument : CopyText(s->kivoTable, buffer, size);
}
inline QelResult SenderSpriteTable(Sender* s, char* buffer, int32_t size) {
  ++s->tableRequests;
  return s->failTable ? kQelBadArgument : CopyText(s->spriteTable, buffer, size);
}
inline QelResult SenderName(Sender* s, char* buffer, int32_t size) { return CopyText(s->name, buffer, size); }
inline QelResult SenderReply(Sender* s, uint32_t event, const QelValue* value, uint32_t reference) {
  s->replies.push_back(Sender::Reply{event, value ? *value : QelValue{}, reference});
  return kQelOk;
}
inline const QelProc* SenderOps() {
  static const QelProc ops[] = {
      reinterpret_cast<QelProc>(SenderQuery),      reinterpret_cast<QelProc>(SenderAddRef),
      reinterpret_cast<QelProc>(SenderRelease),    reinterpret_cast<QelProc>(SenderKivoTable),
      reinterpret_cast<QelProc>(SenderSpriteTable), reinterpret_cast<QelProc>(SenderName),
      reinterpret_cast<QelProc>(SenderReply)};
  return ops;
}
inline Sender::Sender(std::string n, std::string kivo, std::string sprite)
    : ops(SenderOps()), name(std::move(n)), kivoTable(std::move(kivo)), spriteTable(std::move(sprite)) {}

// One sender entry of the criteria: its "Kivo <name>" text (property 77) or the low half of its icon id
// (property 78), and the event names it is accepted for.
struct Criterion {
  std::string name;
  uint16_t icon = 0;
  std::vector<std::string> events;
};

using Bytes = std::vector<uint8_t>;

// A block of tagged items {u16 tag, u16 length, data, pad to even} ended by a u16 0.
inline Bytes TaggedBlock(const std::vector<std::pair<uint16_t, Bytes>>& items, bool bigEndian) {
  Bytes out;
  auto u16 = [&](uint32_t x) {
    const uint8_t lo = static_cast<uint8_t>(x), hi = static_cast<uint8_t>(x >> 8);
    out.push_back(bigEndian ? hi : lo);
    out.push_back(bigEndian ? lo : hi);
  };
  for (const auto& [tag, data] : items) {
    u16(tag);
    u16(static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1) out.push_back(0);
  }
  u16(0);
  return out;
}

inline Bytes CriteriaBytes(const std::vector<Criterion>& senders, bool byIcon, bool bigEndian = false) {
  std::vector<std::pair<uint16_t, Bytes>> entries;
  uint16_t tag = 1;
  for (const Criterion& c : senders) {
    std::vector<std::pair<uint16_t, Bytes>> items;
    if (byIcon) {
      const uint8_t lo = static_cast<uint8_t>(c.icon), hi = static_cast<uint8_t>(c.icon >> 8);
      items.push_back({1, bigEndian ? Bytes{hi, lo} : Bytes{lo, hi}});
    } else {
      Bytes text(c.name.begin(), c.name.end());
      text.push_back(0);
      items.push_back({1, text});
    }
    uint16_t event = 2;
    for (const std::string& e : c.events) {
      Bytes text(e.begin(), e.end());
      text.push_back(0);
      items.push_back({event++, text});
    }
    entries.push_back({tag++, TaggedBlock(items, bigEndian)});
  }
  return TaggedBlock(entries, bigEndian);
}

}  // namespace eventfake
