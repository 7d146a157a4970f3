// Dirty-rectangle lists: chains of 18-byte nodes {RECT, u16 next} in one program-wide block of at most
// 64 KB, a list named by the u16 offset of its first node (0 the empty list). Adding a rectangle grows
// the first node within 20 pixels of it, or appends a node; the painter frees the whole store after each
// pass. Beside them the GDI helpers that fill, copy or clip along a list, and the rectangle, resize-handle
// and mapping helpers of the drawing and motion code.
#pragma once
#include <cstdint>

#include "platform/core.h"
#include "platform/gdi.h"

using DirtyRectList = uint16_t;

constexpr uint32_t kRectNodeSize = 18;
constexpr uint32_t kRectStoreFirstSize = 256;
constexpr uint32_t kRectStoreStep = 256;
constexpr uint32_t kRectStoreLimit = 65536;
constexpr int32_t kDirtyMergeDistance = 20;
// Palette-relative colours for GDI.
constexpr uint32_t kPaletteRelative = plat::kPaletteRelativeFlag;

// Gives head unchanged for the all-zero rectangle; otherwise merges the rectangle into the first node
// near it or appends it. When the store cannot take a node the list is kept: the rectangle is united
// into its first node, or, for an empty list, the repaint-everything flag is raised and 0 given.
DirtyRectList AddDirtyRect(DirtyRectList head, const plat::RECT& rect);
// b's nodes followed by a's.
DirtyRectList ConcatRectLists(DirtyRectList a, DirtyRectList b);
// A copy in new consecutive nodes; the one-node bounding rectangle when the store cannot take them.
DirtyRectList CopyRectList(DirtyRectList head);
int32_t RectListCount(DirtyRectList head);
// Merges the list's nodes among themselves until a pass merges nothing; the head stays.
DirtyRectList CoalesceRectList(DirtyRectList head);
// The union of all nodes; 1 when it is not empty.
int32_t RectListBounds(DirtyRectList head, plat::RECT* out);
// Copies node's rectangle and gives the next node (0 and no copy for node 0).
DirtyRectList RectListNode(DirtyRectList node, plat::RECT* out);
// The union of every node clipped to clip; 1 when any node met it.
int32_t RectListClipUnion(DirtyRectList head, const plat::RECT& clip, plat::RECT* out);
// Each node goes (AddDirtyRect) to inside when it lies wholly within r, else to outside.
void SplitRectList(DirtyRectList head, const plat::RECT& r, DirtyRectList* inside, DirtyRectList* outside);
// Gives back the nodes from offset on (nodes taken after a list that is no longer wanted).
void ReleaseRectNodesFrom(uint32_t offset);
// Frees the store: every list held anywhere becomes meaningless.
void FreeRectStore();

// The repaint-everything flag raised when an area could not be recorded; taking it clears it.
int32_t RepaintEverythingPending();
int32_t TakeRepaintEverything();

// The store's used length and capacity in bytes (0 while it does not exist).
uint32_t RectStoreUsed();
uint32_t RectStoreCapacity();

// GDI helpers along a list (presentation coordinates; the DC's window origin carries the scroll offset).
void FillRectList(DirtyRectList head, plat::HDC dc, plat::HBRUSH brush);
void FillRectListColour(DirtyRectList head, plat::HDC dc, plat::COLORREF colour);
void BlitRect(const plat::RECT& rect, plat::HDC source, plat::HDC destination);
void BlitRectList(DirtyRectList head, plat::HDC source, plat::HDC destination);
// Selects the region of the nodes (each cut to clip when one is given) into the DC: 1, or 0 with nothing
// selected when no node is left.
int32_t ClipToRectList(DirtyRectList head, const plat::RECT* clip, plat::HDC dc);

// Rectangle helpers.
void CentreRectOnPoint(plat::POINT point, plat::RECT* rect);
void MoveRectTo(int32_t x, int32_t y, plat::RECT* rect);
// 1 when the closed rectangles overlap or touch.
int32_t RectsTouch(const plat::RECT& a, const plat::RECT& b);
// Pushes r back inside bounds; when it is larger, its left and top edges win.
void KeepRectInside(plat::RECT* r, const plat::RECT& bounds);
// Clamps each edge of r into bounds.
void ClampRectInside(const plat::RECT& bounds, plat::RECT* r);
// Linear maps from one rectangle onto another; flag 1 mirrors horizontally, 2 vertically.
constexpr uint16_t kMapMirrorX = 1;
constexpr uint16_t kMapMirrorY = 2;
void MapPointBetweenRects(plat::POINT* point, const plat::RECT& from, const plat::RECT& to, uint16_t flags);
void MapRectBetweenRects(plat::RECT* r, const plat::RECT& from, const plat::RECT& to, uint16_t flags);

// Resize handles, clockwise from the top-left corner: 1 top-left, 2 top, 3 top-right, 4 right,
// 5 bottom-right, 6 bottom, 7 bottom-left, 8 left.
plat::POINT HandlePoint(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t handle);
int32_t OppositeHandle(int32_t handle);
int32_t HandleFromDirection(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// Bit 1: the drag to (x, y) crossed the anchor horizontally; bit 2: vertically.
int32_t HandleDragFlips(int32_t ax, int32_t ay, int32_t anchorHandle, int32_t x, int32_t y);

// The loaded resource of a numeric id and type, or 0.
plat::HGLOBAL LoadResourceById(plat::HMODULE module, uint16_t id, uint16_t type);

// Each entry of a record's tagged property block: (tag, the entry's data past its first 2 bytes, the data's
// length less 2, data); an entry shorter than 2 bytes is passed over. The callback gives 0 to stop; the
// result is the tag at which it stopped, 0 at the end or when the record is missing.
using RecordPropertyCallback = int32_t (*)(uint16_t tag, const uint8_t* data, uint16_t length, void* context);
uint16_t ForEachRecordPropertyData(uint32_t record, RecordPropertyCallback callback, void* context);
