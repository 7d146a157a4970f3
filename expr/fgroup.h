// Group records: the tags of a tagged property block (base/mgroup.h) that a record of any open record
// file holds, read and changed through the record cache and written back through the record writer.
//
// Every walk is bounded by the record's loaded size (never more than its block), so a damaged block
// reads as absent. A record number 0 names nothing: readers give "absent", writers do nothing.
//
// A change is made in the record's cached block itself, after the file space for the new size has been
// reserved and the block has grown, so that a full disk or short memory leaves the record as it was. A
// block that someone holds locked (a pointer from RecPropLock or a running enumeration) is not changed
// under them: the change is refused as the memory layer refuses to move a locked block, with 8.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"
#include "base/mgroup.h"
#include "base/record.h"

constexpr int32_t kGroupErrNoMemory = 8;

// Copies the tag's data when it fits in size bytes (else nothing) and zero-fills the rest of the buffer;
// gives the bytes copied. An absent record or tag zero-fills the whole buffer and gives 0.
int32_t fg_get_block(RecordId record, uint16_t tag, void* buffer, int32_t size);
// The tag's data length; 0 when the record or the tag is absent.
int32_t RecPropLength(RecordId record, uint16_t tag);
// The tag's text cut to the buffer and terminated; gives its length (empty and 0 when absent).
int32_t fg_get_str(RecordId record, uint16_t tag, char* buffer, int32_t size);
// A new movable block with a copy of the tag's data; 0 when the record or tag is absent, the data is
// empty or memory is short (the accessor error then says 8).
MemHandle fg_get_hand_g(RecordId record, uint16_t tag);

// Adds, replaces or (size 0) deletes the tag; an absent record is created with an empty block of the
// given record type first. A record number 0 or tag 0 does nothing and gives 0. Gives 0, 8 when memory
// is short (also for a block held locked, a size above kPropMaxLength or a slot with no file open),
// 5000 for a damaged block, or the record writer's error.
int32_t RecPropPut(RecordId record, uint16_t type, uint16_t tag, const void* data, int32_t size);
// A pointer to the tag's data with the record kept loaded and its block locked; null (nothing kept)
// when the record or tag is absent. Given back with RecPropUnlock.
void* RecPropLock(RecordId record, uint16_t tag, int32_t* length);
// Gives back what RecPropLock kept; with changed set, writes the record back first (a failed write
// is left in the accessor error). A null pointer does nothing.
void RecPropUnlock(RecordId record, uint16_t tag, int changed, void* pointer);
// Deletes the tag; a block left empty deletes the record. 0 (also when there was nothing to delete)
// or an error as for RecPropPut.
int32_t RecPropDelete(RecordId record, uint16_t tag);
// PropEnumerate over the record's block (locked meanwhile); when a callback changed data the record
// is written back. Gives the tag at which the walk stopped, 0 at the end or for an absent record.
uint16_t RecPropEnumerate(RecordId record, PropEnumCallback callback, void* context);

// The accessor error: one word shared by the accessors above. A failing accessor leaves its error in
// it (8 out of memory, or the record writer's error); reading it gives it and resets it to 0.
uint32_t RecPropAccessorError();

// Start-up: the character map reads a file's conversion tables (tags 200 and 201 of the file's
// font-map record) through these accessors.
void InstallGroupRecordReaders();
