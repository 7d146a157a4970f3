/*
 * Looks up channel operations by code and gives bounds-checked access to the block. A server takes
 * the operation's row from the table, has CheckArgs test the arguments against it, then moves
 * strings with Text and PutText. Words are confined to the header before the data area, strings to
 * the data area itself.
 */
#include "plugin/chanblock.h"

#include <cstring>

#include "base/byteio.h"

namespace chanblock {

namespace {

constexpr uint8_t S1 = 1, S2 = 2;

// Codes 1 to 23 in order. A size argument without a buffer argument sizes the text that goes to the start
// of the data area.
constexpr OpInfo kOps[] = {
    {1, "Open", S1, 0, 0, false},
    {2, "Close", 0, 0, 0, true},
    {3, "Read", 0, 2, 3, true},
    {4, "Seek", 0, 0, 0, true},
    {5, "Preload", 0, 0, 0, true},
    {6, "GotoUrl", S1 | S2, 0, 0, false},
    {7, "GetMapUrl", 0, 1, 2, false},
    {8, "Retrieve", S1, 0, 0, false},
    {9, "ReadText", S1 | S2, 0, 3, false},
    {10, "SearchContent", S1, 0, 3, false},
    {11, "SearchLibrary", S1, 0, 3, false},
    {12, "GetDebugLevel", 0, 0, 0, false},
    {13, "SetDebugLevel", 0, 0, 0, false},
    {14, "DownloadBackground", S1 | S2, 0, 0, false},
    {15, "PercentDone", 0, 0, 0, false},
    {16, "Error", 0, 0, 0, false},
    {17, "DownloadName", 0, 2, 0, false},
    {18, "Abort", 0, 0, 0, false},
    {19, "FileInfo", S1, 0, 0, false},
    {20, "BrowserInfo", 0, 0, 0, false},
    {21, "ReadAvail", 0, 0, 0, true},
    {22, "VorlindEnable", 0, 0, 0, false},
    {23, "Bandwidth", 0, 0, 0, false},
};

}  // namespace

const OpInfo* FindOp(uint32_t code) {
  // The row index is code - 1, so the table must stay in code order without gaps.
  if (code < 1 || code > sizeof kOps / sizeof kOps[0]) return nullptr;
  return &kOps[code - 1];
}

const char* OpName(uint32_t code) {
  const OpInfo* op = FindOp(code);
  return op ? op->name : "?";
}

uint32_t BlockView::Word(uint32_t offset) const {
  // The last word must end where the data area begins; a refused read gives 0, just like a stored
  // zero.
  return block_ && offset <= kItcData - 4 ? LoadU32LE(block_ + offset) : 0;
}

void BlockView::SetWord(uint32_t offset, uint32_t value) {
  if (block_ && offset <= kItcData - 4) StoreU32LE(block_ + offset, value);
}

bool BlockView::Text(uint32_t offset, std::string* out) const {
  out->clear();
  if (!block_ || offset >= kItcDataSize) return false;
  const char* p = Data() + offset;
  out->assign(p, strnlen(p, kItcDataSize - offset));
  return true;
}

int32_t BlockView::PutText(uint32_t offset, const std::string& text, uint32_t size) const {
  if (!block_ || size == 0 || offset >= kItcDataSize) return -1;
  uint64_t room = kItcDataSize - offset;
  if (size < room) room = size;
  // room is at least 1 here, so room - 1 cannot wrap: size 5 with a 7-character text copies 4 and
  // puts the terminator at offset + 4.
  size_t n = text.size() < room - 1 ? text.size() : static_cast<size_t>(room - 1);
  std::memcpy(Data() + offset, text.data(), n);
  Data()[offset + n] = '\0';
  return static_cast<int32_t>(n);
}

int32_t BlockView::CheckArgs(const OpInfo& op) const {
  // Only a string's start is checked, since Text bounds its length.
  for (int k = 1; k <= 4; ++k)
    if ((op.string_args & (1u << (k - 1))) && Arg(k) >= kItcDataSize) return kItcBadParameter;
  const uint64_t offset = op.buffer_arg ? Arg(op.buffer_arg) : 0;
  // ReadText has only a size argument, so its size is measured from offset 0.
  const uint64_t size = op.size_arg ? Arg(op.size_arg) : (op.buffer_arg ? 1 : 0);
  return InArea(offset, size) ? 0 : kItcBadParameter;
}

}  // namespace chanblock
