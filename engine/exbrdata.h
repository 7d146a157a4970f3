// Run records (module state slot 8): a 46-byte record for the icons that need counters and clocks,
// made on demand, kept in creation order; one of them, the current one, lives in a cache beside the
// array and is written back before another icon's record is fetched, before a save and before the
// stopwatches are paused or resumed.
//
// Stored: the array as count x 46 bytes (u32 icon, u32 current child, u16 run count, u16 path count,
// u16 flags, two 10-byte stopwatches {u32 mark, u8 pause, u8 stopped, u32 owner}, u32 response time,
// u32 erase set (0 in the record), u32 matched object), the erase sets as a property block tagged by
// icon index.
#pragma once
#include <cstdint>

#include "base/clk.h"
#include "base/mem32_w.h"
#include "engine/services.h"

constexpr uint16_t kRunRecordsBlockSize = 56;
constexpr uint32_t kRunRecordSize = 46;

// Run-record flag bits.
constexpr uint16_t kRunEntered = 1u << 0;
constexpr uint16_t kRunForceCaps = 1u << 1;
constexpr uint16_t kRunFirstEntry = 1u << 2;
constexpr uint16_t kRunTimeExpired = 1u << 3;
constexpr unsigned kRunStatusShift = 4;
constexpr uint16_t kRunStatusMask = 3u << 4;
constexpr unsigned kRunEraseMaskShift = 8;

struct IconRunRecord {
  uint32_t icon = 0;
  uint32_t currentChild = 0;
  uint16_t runCount = 0;
  uint16_t pathCount = 0;
  uint16_t flags = 0;
  Stopwatch entryTimer;
  Stopwatch responseTimer;
  uint32_t responseTime = 0;
  MemHandle eraseSet = 0;
  uint32_t objectMatched = 0;
};

// Module state handler 8.
int32_t RunRecordsStateHandler(ModuleStateMessage* message);

// 0 none, 1 found, 2 created; the icon's record becomes the cached one.
int32_t GetIconRunRecord(uint32_t icon, uint32_t create);
// The cached record (valid until the next fetch of another icon); null when the cache is empty.
IconRunRecord* CachedIconRunRecord();
// The number of records, the cached one included.
uint32_t IconRunRecordCount();

int32_t GetIconRunCount(uint32_t icon);
void SetIconRunCount(uint32_t icon, int32_t count);
int32_t AddIconRunCount(uint32_t icon, int32_t add);  // the new count
int32_t GetIconPathCount(uint32_t icon);              // creates; counts the children on creation
uint32_t GetIconCurrentChild(uint32_t icon);
void SetIconCurrentChild(uint32_t icon, uint32_t child);
int32_t GetIconResponseStatus(uint32_t icon);
void SetIconResponseStatus(uint32_t icon, int32_t status);
int32_t GetIconEraseMask(uint32_t icon);
void SetIconEraseMask(uint32_t icon, int32_t mask);
int32_t GetIconEnteredFlag(uint32_t icon);
int32_t SetIconEnteredFlag(uint32_t icon, int32_t flag);  // 1 when it changed
int32_t GetIconTimeExpired(uint32_t icon);
void SetIconTimeExpired(uint32_t icon, int32_t flag);
int32_t GetIconForceCaps(uint32_t icon);
void SetIconForceCaps(uint32_t icon, int32_t flag);
int32_t GetIconFirstEntry(uint32_t icon);  // 1 for an icon without a record
void SetIconFirstEntry(uint32_t icon, int32_t flag);
int32_t GetIconObjectMatched(uint32_t icon);
void SetIconObjectMatched(uint32_t icon, uint32_t object);
MemHandle GetIconEraseSet(uint32_t icon);
void SetIconEraseSet(uint32_t icon, MemHandle set);  // frees the old set when another is given
int32_t GetIconResponseTime(uint32_t icon);
int32_t GetIconTimeInside(uint32_t icon);
// Stopwatch operation op on the entry stopwatch (0 restart on entry, 2 hold on leaving).
void StartIconEntryTimer(uint32_t icon, int32_t op);
void StartIconResponseTimer(uint32_t icon);
void StopIconResponseTimer(uint32_t icon);
