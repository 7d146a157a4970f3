// The page history: the framework pages the learner entered, oldest first, at most 100. Entering a page
// appends it (unless it was reached by going back), Back walks it backwards from the latest entry, and
// the Recent Pages list and the history functions read it. The list is a record of the learner's records
// file; its 22-byte state block is saved with the run state in module state slot 21.
#pragma once
#include <cstdint>

#include "engine/services.h"

constexpr uint32_t kPageHistoryCapacity = 100;
constexpr uint32_t kPageHistoryBytes = 4 * kPageHistoryCapacity;
constexpr uint16_t kPageHistoryBlockSize = 22;

// Appends a page: 1 when appended; 0 with no list, through the history, or when the page is already the
// last entry (Back then starts from it again). A full list drops its oldest entry first.
int32_t PushPage(uint32_t page, bool throughHistory);
// The n-th most recent page (1 the latest); 0 when n is 0 or beyond the list.
uint32_t GetRecentPage(int32_t n);
// The page to go back to (one before the last one gone to), or 0 when there is none; going back past the
// first entry leaves nothing to go back to until a page is entered again.
uint32_t GoBackPage();
void ClearPageHistory();
uint32_t PageHistoryCount();

// Slot 21. Restore checks the block (22 bytes, capacity 100, 400 bytes, count at most 100) and the
// record (at least count pages): 5001 when they disagree, nothing changed.
int32_t PageHistoryStateHandler(ModuleStateMessage* message);
