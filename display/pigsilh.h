// Silhouettes of pictures: every element drawn in black on white with exclusive-or, so drawing the
// silhouette twice gives the image back.
#pragma once
#include <cstdint>

#include "display/pig.h"
#include "platform/gdi.h"

// Draws the picture's silhouette shifted by (x, y) in the DC. The run's result; 2 for
// a null picture.
uint32_t DrawPictureSilhouette(plat::HDC dc, MemHandle picture, uint32_t file, uint32_t iconId, int32_t x, int32_t y);
// The silhouette table: the drawing table with shapes, text, OLE, media and bitmaps forced to the
// silhouette pen.
void InitPictureSilhouetteHandlers(PigHandlerTable* table);
