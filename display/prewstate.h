// The presentation window's state: module state slot 13 (a 22-byte block and four records of the learner's
// records file: the display list as held in memory, the objects' own saved states with their index, and
// the palette), pausing and resuming the objects with the kernel, showing and closing, and the keyboard
// focus object, the one display object that gets key and input-method messages.
//
// The saved display comes from a file the learner can write: before a saved list is adopted its framing
// (size words, trailing sizes, total), each record's size (the 50-byte header; 174 more for an icon object)
// and every index entry's stretch of the state data are checked. A list that fails starts empty and the
// restore gives 5001.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/iconobj.h"
#include "engine/services.h"

constexpr int16_t kPresentationStateSlot = 13;
constexpr uint16_t kPresentationBlockSize = 22;

// Block offsets.
constexpr size_t kPwListRecord = 0;
constexpr size_t kPwStateDataRecord = 2;
constexpr size_t kPwStateIndexRecord = 4;
constexpr size_t kPwPaletteRecord = 6;
constexpr size_t kPwFocusIcon = 8;
constexpr size_t kPwFocusSub = 12;
constexpr size_t kPwFocusShown = 14;
constexpr size_t kPwNextListId = 18;

// An entry of the object-state index: {u32 object id, u32 tag, u32 offset in the data, u32 size}.
constexpr size_t kStateIndexEntrySize = 16;

// Messages 66 and 67 hand an object the save or restore context in ptr and one callback in stateCallback,
// called as stateCallback(ptr, tag, &block). Saving: block is the object's state (0: none), copied, so the
// object keeps it. Restoring: block receives a new block with the state saved under that tag (the object
// owns it), or 0 when there is none. Both give 0, or 8 when out of memory.

// The slot's handler.
int32_t PresentationStateHandler(ModuleStateMessage* message);

void GetFocusObject(ObjectKey* out);
// 1 when the object took the focus (or had it, or icon is 0), else 0.
int32_t SetFocusObject(uint32_t icon, uint16_t sub);
void NotifyFocusObject(uint32_t code);
void DropAllObjectFocus();
int32_t IsPresentationWindowActive();
uint32_t FocusShown();
// A cleared parameter record with the message to every icon object that is not dead, front to back.
void SendToIconObjects(uint16_t message);

// Whether bytes hold a display list as the list keeps it (empty, or u16 0, records with their trailing
// sizes, u16 0, nothing after), each record at least a header long and a stored icon object (procedure
// word 0) at least a header and a tail long. maxId receives the largest record id.
bool SavedDisplayListIsSound(const uint8_t* bytes, uint32_t size, uint32_t* maxId);
// Whether an index of indexSize bytes holds whole entries whose stretches lie inside dataSize bytes.
bool StateIndexIsSound(const uint8_t* index, uint32_t indexSize, uint32_t dataSize);

// Fills Display()'s focus entries and puts the handler into slot 13.
void InstallPresentationStateServices();

namespace display_test {
void ResetPresentationState();
}
