// Sequence numbers and erasing. Every presentation takes a number from one program-wide 9-bit counter;
// the number is kept in the icon's execution flags and in its objects' tails. Containers note in their
// run records which erase levels their children used and an erase set of (sequence << 2 | level)
// entries; leaving a container erases the ranges of numbers of the levels at or below the leaving
// level. Erased ranges are remembered, so a stale number never counts as live; at 511 the live numbers
// are compacted. The state is module state slot 10: a 12-byte block and the ranges as a user record.
#pragma once
#include <cstdint>

#include "engine/services.h"

constexpr int16_t kSequenceStateSlot = 10;
constexpr uint16_t kSequenceBlockSize = 12;
constexpr int32_t kSequenceLimit = 511;
constexpr int32_t kRenumberMaxKept = 506;
constexpr uint16_t kRenumberAlert = 58;
constexpr int32_t kRenumberAlertMaximum = 500;
constexpr uint32_t kAttrEraseSetting = 7;
constexpr uint32_t kAttrFrameworkTransition = 0x4040001;
// The transition flags the exit erase asks for.
constexpr int32_t kEraseTransitionFlags = 63;
// The sub id of a menu response's entries, which the Erase icon removes instead of erasing.
constexpr uint16_t kMenuEntriesSubId = 7;

int32_t SequenceStateHandler(ModuleStateMessage* message);

int32_t NextSequenceNumber();
int32_t PeekSequenceNumber();
void AddErasedSequenceRange(int32_t low, int32_t high);  // high 0: up to next - 1
int32_t IsSequenceErased(int32_t sequence);
// The icon's number, 0 when it is erased.
int32_t GetIconSequence(uint32_t icon);
int32_t IconHasLiveDisplay(uint32_t icon);
// The erased ranges as {low, high} pairs, in the order they were added.
int32_t ErasedRangeCount();
void ErasedRange(int32_t n, int32_t* low, int32_t* high);
// Renumberings that failed in this run.
uint32_t FailedRenumberings();

int32_t GetEraseLevel(uint32_t icon);
void NoteChildEraseLevel(uint32_t parent, uint32_t child);
void AddToEraseSet(uint32_t icon, uint16_t sequence, int32_t level);
void NoteEraseOnExit(uint32_t owner, uint32_t icon);
uint32_t FindChildOnPath(uint32_t ancestor, uint32_t icon);
void ClearEraseRecord(uint32_t icon);

void EraseSequenceRange(int32_t low, int32_t high);  // high 0: up to next
void EraseIconDisplays(uint32_t icon, uint32_t level);
void EraseRecordedDisplay(uint32_t icon);
// pairs: count {u16 icon index, u16 sub id} entries naming the objects of icon's file that stay.
void EraseIconObjects(uint32_t icon, const uint8_t* pairs, int32_t count, int32_t erase);
void RenumberSequences();
