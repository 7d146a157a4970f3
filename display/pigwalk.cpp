// The PIG record loop (framing, handler tables, the byte-order conversion of each record's framing) and
// the walk context outside readers fill with their own handlers.
#include <cstring>
#include <new>

#include "base/byteio.h"
#include "base/swap.h"
#include "display/pig.h"

namespace {

// The record's length as the framing gives it; false when the record cannot even hold its framing.
bool FrameRecord(const uint8_t* r, uint32_t room, uint16_t opcode, uint16_t limit, bool swapped, uint32_t* length,
                 bool* stored) {
  *stored = true;
  if (opcode <= limit) {
    const int8_t entry = PigLengthEntry(static_cast<uint8_t>(opcode));
    if (entry > 0) {
      *stored = false;
      *length = static_cast<uint32_t>(entry);
      return true;
    }
  }
  if (room < 6) return false;
  const uint32_t v = LoadU32LE(r + 2);
  *length = swapped ? ByteSwap32(v) : v;
  return true;
}

}  // namespace

uint32_t RunPicture(PictureContext* c, const PigHandlerTable* table, uint16_t limit, uint32_t convert,
                    uint32_t fromOther) {
  c->recordIndex = 0;
  if (c->recordCount <= 0 || !c->base) return kPigDone;
  const bool swapIn = convert && fromOther;
  while (c->recordIndex < c->recordCount) {
    if (c->offset > c->byteSize || c->byteSize - c->offset < 2) return kPigDamaged;
    uint8_t* r = c->base + c->offset;
    const uint32_t room = c->byteSize - c->offset;
    uint16_t opcode = LoadU16LE(r);
    if (swapIn) opcode = ByteSwap16(opcode);
    uint32_t length = 0;
    bool stored = false;
    if (!FrameRecord(r, room, opcode, limit, swapIn, &length, &stored)) return kPigDamaged;
    // A record past the picture, or one shorter than its opcode's fixed part, is damage; a zero length
    // can no longer stall the loop on one place.
    if (length > room || length < PigFixedPart(opcode, limit)) return kPigDamaged;
    // Bitmap records lead to headers and rows by offsets of their own; those must lie inside the record.
    // A picture in the other byte order is checked by the handler that converts the record's body.
    if (!swapIn && (opcode == kPigBitmapInline || opcode == kPigBitmapRef) && opcode <= limit &&
        PigCheckBitmapRecord(r, length) != kPigDone)
      return kPigDamaged;
    if (opcode <= limit) {
      if (PigHandler h = table ? table->entries[opcode] : nullptr) {
        c->record = r;
        c->recordLength = length;
        if (const uint32_t result = h(c)) return result;
      }
    }
    c->offset += length;
    if (convert) {
      if (stored) StoreU32LE(r + 2, fromOther ? length : ByteSwap32(length));
      StoreU16LE(r, fromOther ? opcode : ByteSwap16(opcode));
    }
    ++c->recordIndex;
  }
  return kPigDone;
}

uint32_t RunPictureSimple(PictureContext* c, const PigHandlerTable* table, uint16_t limit) {
  return RunPicture(c, table, limit, 0, 0);
}

uint32_t PictureWalkOpen(PictureWalkContext* w, MemHandle picture, uint32_t file) {
  w->head = PictureContext{};
  w->states[0] = PigState{};
  w->states[1] = PigState{};
  ClearPictureHandlerTable(&w->table);
  w->head.baseState = &w->states[0];
  w->head.state = &w->states[1];
  DefaultDrawState(&w->states[0]);
  DefaultDrawState(&w->states[1]);
  return PictureOpen(&w->head, picture, file);
}

uint32_t PictureWalkRun(PictureWalkContext* w) { return RunPictureSimple(&w->head, &w->table, kPigLimit); }

PictureHandleFile PictureWalkClose(PictureWalkContext* w) {
  FreeColourTable(&w->states[1]);
  if (w->head.gdiObject) plat::DeleteObject(w->head.gdiObject);
  w->head.gdiObject = 0;
  return PictureClose(&w->head);
}

// ---- The walk behind Display(): a PictureWalk with handlers that take it, run over a walk context.

namespace {

uint32_t WalkTrampoline(PictureContext* c) {
  auto* walk = static_cast<PictureWalk*>(c->user);
  const uint16_t opcode = LoadU16LE(c->record);
  if (opcode > kPigMaxOpcode || !walk->handlers[opcode]) return 0;
  walk->record = c->record;
  walk->recordLength = c->recordLength;
  const int32_t result = walk->handlers[opcode](walk);
  walk->record = nullptr;
  walk->recordLength = 0;
  return static_cast<uint32_t>(result);
}

int32_t ServiceWalkOpen(PictureWalk* walk, MemHandle picture, int32_t file) {
  if (!walk) return static_cast<int32_t>(kPigNull);
  for (auto& h : walk->handlers) h = nullptr;
  InitPictureDrawState(&walk->states[0]);
  InitPictureDrawState(&walk->states[1]);
  walk->current = &walk->states[1];
  walk->record = nullptr;
  walk->recordLength = 0;
  auto* inner = new (std::nothrow) PictureWalkContext;
  if (!inner) return static_cast<int32_t>(kPigNoMemory);
  const uint32_t result = PictureWalkOpen(inner, picture, static_cast<uint32_t>(file));
  if (result != kPigDone) {
    PictureWalkClose(inner);
    delete inner;
    walk->internal = nullptr;
    return static_cast<int32_t>(result);
  }
  inner->head.user = walk;
  walk->internal = inner;
  return 0;
}

int32_t ServiceWalkRun(PictureWalk* walk) {
  auto* inner = walk ? static_cast<PictureWalkContext*>(walk->internal) : nullptr;
  if (!inner) return static_cast<int32_t>(kPigNull);
  for (int op = 0; op <= kPigMaxOpcode; ++op) inner->table.entries[op] = walk->handlers[op] ? WalkTrampoline : nullptr;
  inner->head.offset = 0;
  return static_cast<int32_t>(PictureWalkRun(inner));
}

void ServiceWalkClose(PictureWalk* walk) {
  auto* inner = walk ? static_cast<PictureWalkContext*>(walk->internal) : nullptr;
  if (!inner) return;
  PictureWalkClose(inner);
  delete inner;
  walk->internal = nullptr;
}

}  // namespace

void InstallPictureWalkServices() {
  Display().PictureWalkOpen = ServiceWalkOpen;
  Display().PictureWalkRun = ServiceWalkRun;
  Display().PictureWalkClose = ServiceWalkClose;
}
