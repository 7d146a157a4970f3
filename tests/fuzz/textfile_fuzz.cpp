// Text requests under arbitrary stream writes (offsets and lengths from the input, some far outside the
// block): the answer is exactly what a plain model of the writes keeps below capacity - 1, and nothing is
// written outside the block.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/textfile.h"
#include "tests/plugin/fake_mgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t capacity = 1 + data[0] % 64 + (data[1] & 1) * 300;
  q7test::FakeMgr manager;
  auto* file = new TextFile(&manager, nullptr);
  if (file->ReadText("http://h/x", nullptr, capacity) != kPlugPending) std::abort();
  file->StreamOpen("http://h/x", "text/plain", 0, 0, nullptr);
  std::string model(static_cast<size_t>(capacity), '\0');
  int32_t filled = 0;
  size_t at = 2;
  while (at + 5 <= size) {
    int32_t offset;
    std::memcpy(&offset, data + at, 4);
    if (data[at] & 0x80) offset = static_cast<int32_t>(offset % 512);  // mostly near the block
    int32_t length = data[at + 4] % 40;
    at += 5;
    if (static_cast<size_t>(length) > size - at) length = static_cast<int32_t>(size - at);
    file->StreamWrite(offset, length, data + at);
    const int64_t limit = capacity - 1;
    if (offset >= 0 && length > 0 && offset < limit) {
      const int64_t end = std::min<int64_t>(static_cast<int64_t>(offset) + length, limit);
      std::memcpy(model.data() + offset, data + at, static_cast<size_t>(end - offset));
      if (end > filled) filled = static_cast<int32_t>(end);
    }
    at += static_cast<size_t>(length);
  }
  file->StreamClose(0);
  if (manager.answers.size() != 1 || manager.answers[0].status != 0) std::abort();
  const std::string expected = model.substr(0, static_cast<size_t>(filled)).c_str();
  if (manager.answers[0].text != expected) std::abort();
  return 0;
}
