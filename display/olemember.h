// A Display icon's OLE members: the picture's record 153 becomes a member display object made by the OLE
// module (Modules().MakeOleObjectRecord, with the group table's OLE procedure); without that module no member
// is made and the record's saved picture is drawn straight from the picture.
#pragma once
#include <cstdint>

#include "display/dobject.h"

// The layout of an OLE member is the OLE module's; the display knows its size and that the u32 at 50 is this
// run's handle of its object, never valid in a stored member list.
constexpr uint16_t kOleMemberSize = 118;
constexpr size_t kOleMemberObject = 50;

// Appends the member of a record 153's stored block to the group, its bounds united into bounds: 0, or the
// picture walk's out-of-memory answer. Nothing is appended without an OLE module.
uint32_t AddOleMember(DisplayObject* group, const uint8_t* block, uint32_t length, uint16_t depthFlags,
                      plat::RECT* bounds);
// Whether a record is an OLE member (its procedure is the group table's OLE entry).
bool IsOleMember(const DisplayObject* object);
// The OLE member shown by an icon's object of sub id 0, or null.
DisplayObject* GetIconOleObject(uint32_t icon);
// Display().GetIconOleObject.
void InstallOleMemberServices();
