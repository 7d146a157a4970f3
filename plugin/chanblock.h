// The channel block as the serving side sees it: a bounded reader and writer over the 65596-byte block the
// runtime owns, and the table of the 23 operations with the shape of their arguments. The block comes from
// another process, so every offset and count into the data area is checked before use and every string is
// read with a reader that stops at the end of the area. Both servers of the channel (the plug-in's and the
// stand-in plug-in of tools/fakeplugin) read the block through this one piece of code.
#pragma once
#include <cstdint>
#include <string>

#include "base/inetitc.h"

namespace chanblock {

// The arguments that name places in the data area, by operation.
struct OpInfo {
  uint32_t code;
  const char* name;
  // Bit k - 1 set: argument k is the offset of a string in the data area.
  uint8_t string_args;
  // Argument (1 to 4) that is the offset of a buffer in the data area, and the argument that is its size
  // in bytes (0: none). A buffer argument without a size argument names a buffer of at least one byte.
  uint8_t buffer_arg;
  uint8_t size_arg;
  // Argument 1 is a file handle (the net id of a map file).
  bool file_handle;
};

// The operation with that code, null for codes outside 1 to 23.
const OpInfo* FindOp(uint32_t code);
// The operation's name ("?" for an unknown code).
const char* OpName(uint32_t code);

// Whether offset .. offset + count lies inside the data area (computed without wrapping).
inline bool InArea(uint64_t offset, uint64_t count) { return offset <= kItcDataSize && count <= kItcDataSize - offset; }

class BlockView {
 public:
  BlockView() = default;
  explicit BlockView(uint8_t* block) : block_(block) {}

  bool mapped() const { return block_ != nullptr; }
  uint8_t* block() const { return block_; }
  uint32_t Word(uint32_t offset) const;
  void SetWord(uint32_t offset, uint32_t value);
  // Arguments 1 to 4.
  uint32_t Arg(int k) const { return Word(kItcArg1 + 4u * static_cast<uint32_t>(k - 1)); }
  void SetArg(int k, uint32_t value) { SetWord(kItcArg1 + 4u * static_cast<uint32_t>(k - 1), value); }
  uint32_t Operation() const { return Word(kItcOperation); }
  int32_t Status() const { return static_cast<int32_t>(Word(kItcStatus)); }
  void SetStatus(int32_t status) { SetWord(kItcStatus, static_cast<uint32_t>(status)); }
  char* Data() const { return reinterpret_cast<char*>(block_ + kItcData); }

  // The string at offset in the data area: false (and empty) when offset lies outside it. A string the
  // writer left without its terminator ends at the end of the area.
  bool Text(uint32_t offset, std::string* out) const;
  std::string Text(uint32_t offset) const {
    std::string s;
    Text(offset, &s);
    return s;
  }
  // Writes text and its terminator at offset, cut to at most size - 1 characters and to the area's end.
  // The characters written, or -1 when the place is outside the area or size is 0.
  int32_t PutText(uint32_t offset, const std::string& text, uint32_t size = kItcDataSize) const;

  // Checks the arguments of the block's current operation against the area: 0, or -2 when an offset or
  // an offset + size reaches outside it.
  int32_t CheckArgs(const OpInfo& op) const;

 private:
  uint8_t* block_ = nullptr;
};

}  // namespace chanblock
