// Byte-order conversion of PIG pictures written on a big-endian machine, in place and record by record:
// the record loop converts each record's opcode and length, the handlers here their bodies (u16 and u32
// fields, points and rectangles as reversed 32-bit units, embedded bitmap headers, stored text and OLE
// data through their owners). Palette-index records are rebuilt for the running piece's palette.
//
// A body field past its record, or an image or mask header outside it, makes the picture damaged (11);
// the records before it stay converted. Colour copies stay within the record's own count, the bytes it
// holds and 256 entries.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"

// fromOther nonzero: the picture is in the other byte order now and is brought to this one; zero: it is
// taken to the other one. 0 done; 3 when the picture cannot be opened (a null handle); 11 damaged.
uint32_t SwapPicture(MemHandle picture, uint32_t file, uint32_t spare, uint32_t fromOther);

// The OLE owner's converter of a stored object's bytes (opcode 153's data); none until the extension
// modules put one here, so those bytes stay as they are.
using PigOleSwap = void (*)(uint8_t* data, uint32_t length, uint32_t fromOther);
void SetPictureOleSwap(PigOleSwap swap);

// Fills Display().SwapPicture and registers the converter of record type 52 with the record store.
void InstallPictureSwapServices();
