// Display-icon contents: how a Display icon (and an Interaction's display, a Sprite, a Movie's still) is
// shown. ShowDisplayIcon picks the display order, layer, paint depth and transition, builds the icon's
// object from its stored picture the first time or re-presents the one there, and releases what waits
// for the display. The object (kind 1) is a group: its own drawing is the icon's picture, its members
// the text (and OLE and media) parts found in the picture, each drawn where the picture's stream
// reaches its record.
#pragma once
#include <cstddef>
#include <cstdint>

#include "display/dobject.h"

// The kind-1 record (118 bytes before the icon tail).
constexpr size_t kIconPictureRect = 66;
constexpr size_t kIconSavedPictureRect = 82;
constexpr size_t kIconStoredPictureRect = 98;
constexpr size_t kIconOptionWord = 114;
constexpr size_t kDisplayIconRecordSize = 118;
constexpr int32_t kDisplayIconKind = 1;

// ShowDisplayIcon's flags.
constexpr uint16_t kShowReuseSequence = 1;
constexpr uint16_t kShowEraseFirst = 2;
constexpr uint16_t kShowMoveToLayer = 4;

// Icon settings read here.
constexpr uint32_t kAttrTransition = 0x4020001;
constexpr uint32_t kAttrPositioning = 5;
constexpr uint32_t kAttrKeepDisplay = 9;  // protects the display from automatic erasing
constexpr uint32_t kAttrScreenDepth = 10;
constexpr uint32_t kAttrRedrawAlone = 0x2030308;
constexpr uint16_t kPropLayer = 1044;
constexpr uint16_t kPropX = 1025;
constexpr uint16_t kPropY = 1026;
constexpr uint16_t kPropReferencePlacement = 12;
constexpr uint16_t kPropPosition = 5;
constexpr int32_t kTransitionProperty = 63;
constexpr int32_t kEventDisplayed = 5;

// What later parts do for a display; stand-ins until they exist.
struct DisplayIconLinks {
  // A Sprite icon's object; 0 when none could be made (null: none).
  uint32_t (*ShowKivoSprite)(uint32_t icon, uint16_t sub) = nullptr;
  // The zoom of a first display for transitions 1 and 2.
  void (*ZoomDisplay)(uint32_t icon) = nullptr;
  // The display triggers (kind 3) of an icon removed.
  void (*RemoveDisplayTriggers)(uint32_t icon) = nullptr;
  // A response label's interaction menu or button read again (subtypes 5 and 7).
  void (*RefreshInteractionMenu)(uint32_t icon) = nullptr;
  void (*RelayoutButton)(uint32_t icon) = nullptr;
};
DisplayIconLinks& DisplayIconLink();

uint16_t ShowDisplayIcon(uint32_t icon, uint16_t flags);
uint32_t CreateDisplayIconObject(uint32_t icon, uint16_t sub);
// Walks the picture and makes the parts as members of the group: 0, or 8 when out of memory.
uint32_t LoadDisplayIconParts(MemHandle picture, uint16_t file, DisplayObject* group, plat::RECT* bounds,
                              uint32_t icon, uint16_t depthFlags);
void UpdateIconObjectContents(DisplayObject* object, uint32_t icon);
struct PositionState;
// The placed flag and the point (presentation coordinates) the object's centre goes to. A placement on a
// path, a line or in an area (positioning modes 2 to 4) writes its base and end values, and on a path its
// position, into the state; those placements stop at the ends of their range.
int32_t PlaceIconObject(uint32_t icon, const plat::RECT& bounds, plat::POINT* point, plat::RECT* rect,
                        PositionState* state = nullptr);
void MoveObjectCentreTo(int32_t x, int32_t y, DisplayObject* object);
// Places a new icon object by the icon's positioning: its centre moved to the placed point, the position
// kept in its motion state, the icon its last positioner.
void PlaceObjectByIcon(DisplayObject* object, uint32_t icon);
int32_t DisplayIconObjectProc(DisplayObject* object, uint16_t message, void* parameter);
void DisplayIconNow(uint32_t icon);
void SetLayerOverride(uint32_t icon, int32_t layer);
void GetLayerOverride(uint32_t* icon, int32_t* layer);
int32_t GetIconLayer(uint32_t icon, uint32_t property);
int32_t ClampIconLayer(uint32_t icon, int32_t layer);
void DisplayTriggerFired(uint32_t icon, uint16_t value, uint32_t argument);
// The drawing offset: picture rectangle's top-left minus the stored one's.
plat::POINT DisplayIconOffset(const DisplayObject* object);

// Registers kind 1 and the text members, and fills Display()'s ShowDisplayIcon, DisplayIconNow,
// GetIconLayer, ClampIconLayer and SetLayerOverride.
void InstallDisplayIcons();
