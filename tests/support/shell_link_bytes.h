// Shell links built by hand from the published format (header, optional id list, link info with a local
// base path or a network share, and the common path suffix), for the tests of the readers of ".lnk" files.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// A shell link built by hand from the published format: header, optional id list, link info.
inline std::vector<uint8_t> MakeLink(const std::string& base, const std::string& suffix, const std::string& share = "",
                              bool id_list = true) {
  std::vector<uint8_t> v(0x4C, 0);
  auto put32 = [&](size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
  };
  put32(0, 0x4C);
  const uint8_t clsid[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  std::memcpy(v.data() + 4, clsid, 16);
  put32(0x14, (id_list ? 1u : 0u) | 2u);
  if (id_list) {
    v.push_back(4);
    v.push_back(0);
    v.insert(v.end(), {1, 2, 3, 4});
  }
  size_t info = v.size();
  std::vector<uint8_t> li(0x1C, 0);
  auto lput = [&](size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) li[at + i] = static_cast<uint8_t>(x >> (8 * i));
  };
  lput(4, 0x1C);
  if (share.empty()) {
    lput(8, 1);
    lput(0x10, static_cast<uint32_t>(li.size()));
    li.insert(li.end(), base.begin(), base.end());
    li.push_back(0);
  } else {
    lput(8, 2);
    lput(0x14, static_cast<uint32_t>(li.size()));
    size_t at = li.size();
    li.resize(at + 0x14, 0);
    uint32_t link_size = static_cast<uint32_t>(0x14 + share.size() + 1);
    for (int i = 0; i < 4; ++i) li[at + i] = static_cast<uint8_t>(link_size >> (8 * i));
    li[at + 8] = 0x14;
    li.insert(li.end(), share.begin(), share.end());
    li.push_back(0);
  }
  lput(0x18, static_cast<uint32_t>(li.size()));
  li.insert(li.end(), suffix.begin(), suffix.end());
  li.push_back(0);
  lput(0, static_cast<uint32_t>(li.size()));
  v.insert(v.end(), li.begin(), li.end());
  (void)info;
  return v;
}

