// GetIconContents: what an icon shows, as a linear list of property lists a piece can inspect. A Display
// or Interaction icon's picture is walked and every shape, text, image and OLE record gives an entry with
// the drawing attributes in force at it; a Sound or Movie icon gives its media; a library link gives the
// linked icon.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"

struct Value;

void InstallIconContentsFunction();
// The result for an icon: the empty string for an invalid one, else a list (empty for other types).
void GetIconContents(uint32_t icon, Value* out);
// The entries of a picture record's shapes, texts, images and OLE objects, appended to the list result
// (texts unpacked for the file, rects placed for the icon). A damaged picture ends with the entries so far.
void CollectPictureContents(MemHandle picture, uint16_t file, uint32_t icon, Value* result);
