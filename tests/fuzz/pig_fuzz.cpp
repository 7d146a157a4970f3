// Pictures from piece records: any bytes opened as a picture must be walked (with the state records'
// handlers), converted between byte orders and walked through the display's walk entries without
// reading outside the block, and leave no memory or GDI object behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "display/pig.h"
#include "platform/gdi.h"

namespace {
uint32_t Touch(PictureContext* c) {
  // A handler may read its whole record.
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < c->recordLength; ++i) sum = static_cast<uint8_t>(sum + c->record[i]);
  return 0;
}
int32_t WalkTouch(PictureWalk* w) {
  volatile uint8_t sum = 0;
  for (size_t i = 0; i < w->recordLength; ++i) sum = static_cast<uint8_t>(sum + w->record[i]);
  return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static int start = plat::test::LiveGdiObjects();
  MemHandle block = MemNewCopy(data, static_cast<int32_t>(size));
  if (!block && size) return 0;

  PictureWalkContext w;
  if (PictureWalkOpen(&w, block, 1) == kPigDone) {
    for (auto& e : w.table.entries) e = Touch;
    InstallPigStateHandlers(&w.table);
    PictureWalkRun(&w);
  }
  PictureWalkClose(&w);

  // The framing converted there and back.
  for (uint32_t fromOther : {0u, 1u}) {
    PictureContext c;
    if (PictureOpen(&c, block, 1) == kPigDone) RunPicture(&c, nullptr, kPigLimit, 1, fromOther);
    PictureClose(&c);
  }

  InstallPictureWalkServices();
  PictureWalk walk;
  if (Display().PictureWalkOpen(&walk, block, 1) == 0) {
    for (auto& h : walk.handlers) h = WalkTouch;
    walk.handlers[kPigOpPattern] = PigSetPattern;
    walk.handlers[kPigOpPenSize] = PigSetPenSize;
    Display().PictureWalkRun(&walk);
  }
  Display().PictureWalkClose(&walk);

  if (block) MemFree(block);
  if (plat::test::LiveGdiObjects() != start) std::abort();
  return 0;
}
