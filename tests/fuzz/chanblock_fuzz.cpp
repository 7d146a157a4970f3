// Arbitrary channel blocks as the plug-in's side reads them: any operation word, any arguments, a data area
// with or without terminators. For every operation whose arguments the reader accepts, the strings it names
// are read and an answer is written where the operation's buffer lies; the block is exactly its size, so
// any read or write past its end is caught, and every text read stays inside the data area.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/chanblock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> block(kItcBlockSize, 0);
  std::memcpy(block.data(), data, size < block.size() ? size : block.size());
  // Inputs shorter than the header still reach the far end of the area: their tail is repeated there.
  if (size > 0 && size < block.size()) std::memset(block.data() + kItcBlockSize - 16, data[size - 1], 16);
  chanblock::BlockView view(block.data());
  const uint32_t ops[] = {view.Operation(), 0, 24, view.Operation() % 25};
  for (uint32_t code : ops) {
    const chanblock::OpInfo* op = chanblock::FindOp(code);
    if (!op) continue;
    if (view.CheckArgs(*op) != 0) continue;
    for (int k = 1; k <= 4; ++k) {
      if (!(op->string_args & (1u << (k - 1)))) continue;
      std::string text;
      if (!view.Text(view.Arg(k), &text)) std::abort();  // accepted offsets always read
      if (text.size() > kItcDataSize - view.Arg(k)) std::abort();
    }
    const uint32_t offset = op->buffer_arg ? view.Arg(op->buffer_arg) : 0;
    const uint32_t room = op->size_arg ? view.Arg(op->size_arg) : kItcDataSize - offset;
    if (offset < kItcDataSize && room > 0) {
      const int32_t n = view.PutText(offset, std::string(700, 'a'), room);
      if (n < 0 || static_cast<uint64_t>(n) + 1 > room || view.Data()[offset + static_cast<uint32_t>(n)] != '\0')
        std::abort();
    }
  }
  // Unchecked offsets: reads refuse what lies outside, writes never land there.
  std::string text;
  if (view.Text(view.Arg(1), &text) != (view.Arg(1) < kItcDataSize)) std::abort();
  view.PutText(view.Arg(2), "answer", view.Arg(3));
  return 0;
}
