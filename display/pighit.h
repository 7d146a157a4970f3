// Hit testing of PIG pictures: does a small probe area around a point touch what the picture draws?
// The walk keeps the little state hit tests need (fill, frame size, draw mode, colour table), tests each
// shape geometrically (display/hitgeom.h) and each bitmap by its rectangle, its masks or its pixels by
// draw mode, and stops at the first record hit. Pies, arcs and media references are never hit.
//
// Bitmap records are checked by the record loop before they are tested; an image or mask in a bitmap
// record of the piece (opcode 96) is checked here against that record. A failed check is damage (11).
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/mem32_w.h"
#include "display/pig.h"
#include "platform/core.h"

// 13 when some record is hit, 0 when none is, else the error of the first failing record (2 for a null
// handle, 11 damaged). x, y and the probe are in picture coordinates; callers pass a probe of a few
// pixels around the point and take every result but 13 as a miss.
uint32_t HitTestPicture(MemHandle picture, uint32_t file, int32_t x, int32_t y, const plat::RECT& probe,
                        uint32_t skipText);
// The hit table; HitTestPicture builds it on first use when start-up has not.
void InitPictureHitHandlers();
void FreePictureHitHandlers();

// Where the bitmap records of opcode 96 come from: the record manager unless a test puts its own here.
// get gives the loaded record (null when it cannot be loaded); release gives it back.
struct PigBitmapRecordSource {
  MemHandle (*get)(uint32_t id) = nullptr;
  void (*release)(uint32_t id) = nullptr;
};
PigBitmapRecordSource& PigBitmapRecords();

// The pixel scan of one bitmap over an area of its pixels (columns left..right - 1, rows top..bottom - 1,
// row 0 the top one): 13 as soon as a pixel is not white, else 0; 11 when the rows cannot be read (a
// compression other than 0 to 4, or run-length data that runs out before its end). header is a checked
// bitmap header (PigCheckDib), rows its pixel data with rowBytes readable; palette images take their
// colours from colours (four-byte blue, green, red, 0 entries; colourCount readable), an index past
// them being black. Compressions 1 and 2 are the usual 8- and 4-bit run-length forms; 3 and 4 the
// 1-bit forms in which a count means nibbles of 4 pixels (3) or bytes of 8 pixels (4).
uint32_t PigScanDib(const uint8_t* header, const uint8_t* rows, size_t rowBytes, const uint8_t* colours,
                    uint32_t colourCount, const plat::RECT& area);
