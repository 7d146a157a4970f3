// Arbitrary bytes as a piece's custom-cursor block: a property block of {hot x, hot y, width, height,
// reserved, AND plane, XOR plane} cursors by index. Every cursor made has planes that lay inside its tag;
// the others are left out, and freeing the file's cursors leaves none behind.
#include <cstdint>
#include <cstring>
#include <memory>

#include "display/cursor_w.h"
#include "platform/cursor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] { return InitCursors() == 1; }();
  if (!ready || size > 100000) return 0;
  std::unique_ptr<uint8_t[]> block(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(block.get(), data, size);
  LoadCursorBlock(1, block.get(), static_cast<uint32_t>(size));
  for (uint16_t index = 0; index < 64; ++index) {
    const plat::HCURSOR h = FileCursorHandle(1, index);
    if (!h) continue;
    SetCustomCursor(MakeCursorRef(1, index + 50));
    plat::detail::CursorShape shape;
    if (!plat::detail::GetCursorShape(h, &shape) || shape.width % 8 != 0) __builtin_trap();
  }
  SetCursorById(0);
  FreeFileCursors(1);
  if (FileCursorHandle(1, 1)) __builtin_trap();
  return 0;
}
