// Probabilities data (".qab") and the prediction server's reply around it, written from the stored-format
// table: stamp 0xEDDE, version 1, the state count, per state number, name length and name, per transition
// from, to, count and total delay, end mark 0xFFFF; the reply: magic 0xEDDEC172, error code, message length,
// message, then the data. All little-endian.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace q7test {

struct QabBuilder {
  struct Transition {
    uint16_t from, to;
    uint32_t count, delay;
  };
  std::vector<std::string> names;
  std::vector<Transition> trans;
  bool end_mark = true;
  int state_count = -1;  // the count field, when it differs from the names

  static void U16(std::vector<uint8_t>* b, uint32_t v) {
    b->push_back(static_cast<uint8_t>(v));
    b->push_back(static_cast<uint8_t>(v >> 8));
  }
  static void U32(std::vector<uint8_t>* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b;
    U16(&b, 0xEDDE);
    U16(&b, 1);
    U16(&b, state_count >= 0 ? static_cast<uint32_t>(state_count) : static_cast<uint32_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
      U16(&b, static_cast<uint32_t>(i));
      U16(&b, static_cast<uint32_t>(names[i].size()));
      b.insert(b.end(), names[i].begin(), names[i].end());
    }
    for (const Transition& t : trans) {
      U16(&b, t.from);
      U16(&b, t.to);
      U32(&b, t.count);
      U32(&b, t.delay);
    }
    if (end_mark) U16(&b, 0xFFFF);
    return b;
  }
};

inline std::vector<uint8_t> QabReply(const std::vector<uint8_t>& qab, uint16_t code = 0, const std::string& message = "",
                                     uint32_t magic = 0xEDDEC172u) {
  std::vector<uint8_t> b;
  QabBuilder::U32(&b, magic);
  QabBuilder::U16(&b, code);
  QabBuilder::U16(&b, static_cast<uint32_t>(message.size()));
  b.insert(b.end(), message.begin(), message.end());
  b.insert(b.end(), qab.begin(), qab.end());
  return b;
}

}  // namespace q7test
