// The function-picture container: an icon's object of kind 6 (sub id 10) that collects what system
// functions, DLL code and extension modules draw for the icon at run time (lines, rectangles, ovals,
// sprites). It is a group object: its members are drawn in the order they were added, and a mouse-down
// goes to the front-most member that is hit, which then alone hears the drags and the release.
//
// The record is 66 bytes before the icon tail: the display-object header (its bounds grow with the
// members), the 14-byte member list at 50, a zero u16 at 64.
#pragma once
#include <cstddef>
#include <cstdint>

#include "display/dobject.h"

constexpr uint16_t kFunctionPictureSub = 10;
constexpr int32_t kFunctionPictureKind = 6;
constexpr size_t kFunctionPictureRecordSize = 66;

// The icon's container on that layer, made when there is none; moved to the layer (and redrawn at the
// depth when the old layer painted at another) when it is elsewhere. The global list stays locked once
// more on success (the caller unlocks it); null when it cannot be made.
DisplayObject* GetFunctionPictureObject(uint32_t icon, uint16_t depth, int32_t layer);

// What every maker of a member does: the pending transition ends, the member (a complete display-object
// record) is queued to be drawn and appended, the container's bounds grow by its rectangle and the
// container takes the icon's display order. The member's id, or 0.
uint32_t AddFunctionPictureMember(uint32_t icon, uint8_t* record, uint16_t depth, int32_t layer);

// AddFunctionPictureMember for a shape (the drawing functions and the shell's externally drawn objects):
// when the icon has no child lists and holds the counter's next number, the counter moves on.
uint32_t AddShapeToIconPicture(uint8_t* record, uint32_t icon, uint16_t depth, int32_t layer);

// Shape kinds of the drawing functions, and their member records (kLineRecordSize or kShapeRecordSize
// bytes written; 0 for another kind). Rectangles and ellipses take the rectangle of the two corners.
enum : int32_t { kShapeLine = 0, kShapeRect = 1, kShapeOval = 2 };
size_t MakeShapeRecord(int32_t kind, const DrawState& pen, plat::POINT a, plat::POINT b, uint16_t paintClass,
                       uint8_t* out);

int32_t FunctionPictureProc(DisplayObject* object, uint16_t message, void* parameter);

// The member that took the last mouse-down in any container (0: none).
uint32_t CapturedPictureMember();

// Registers kind 6 as a group kind and fills Display().GetFunctionPictureObject.
void InstallFunctionPictures();
