// Global memory: movable blocks named by 32-bit handles, with counted locks.
// A locked block never moves; an unlocked block may move whenever it is resized.
#pragma once
#include "platform/core.h"

namespace plat {

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_MODIFY = 0x0080;
constexpr UINT GMEM_DISCARDABLE = 0x0100;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
// GlobalFlags result bits beside the lock count in the low byte.
constexpr UINT GMEM_DISCARDED = 0x4000;
constexpr UINT GMEM_LOCKCOUNT = 0x00FF;
constexpr UINT GMEM_INVALID_HANDLE = 0x8000;

HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
// Resizes (or with GMEM_MODIFY changes the discardable mark). Size 0 on an unlocked movable block
// discards it. Gives the handle, or 0 on failure with the block unchanged.
HGLOBAL GlobalReAlloc(HGLOBAL h, size_t bytes, UINT flags);
void* GlobalLock(HGLOBAL h);
// Gives 1 while the block stays locked, 0 when the count reached 0 (or on error, with the last error set).
BOOL GlobalUnlock(HGLOBAL h);
// Gives 0 on success, the handle on failure (as the documented call does).
HGLOBAL GlobalFree(HGLOBAL h);
size_t GlobalSize(HGLOBAL h);
UINT GlobalFlags(HGLOBAL h);
// The handle whose block starts at this address; 0 for any other pointer.
HGLOBAL GlobalHandle(const void* data);
// The block's current address without locking it (null once discarded or for a bad handle).
// This is what "the first word of the handle" gives on the original platform.
void* GlobalDeref(HGLOBAL h);

struct MEMORYSTATUS {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  size_t dwTotalPhys;
  size_t dwAvailPhys;
  size_t dwTotalPageFile;
  size_t dwAvailPageFile;
  size_t dwTotalVirtual;
  size_t dwAvailVirtual;
};
void GlobalMemoryStatus(MEMORYSTATUS* status);

namespace test {
// Makes the heap look smaller than it is: blocks above max_block bytes fail, and the memory status
// reports avail_bytes free (0 restores the real figures).
void SetMemoryLimits(size_t max_block, size_t avail_bytes);
// After n more successful allocations or resizes every further one fails (-1 switches this off).
void FailAllocationsAfter(long n);
// Number of live blocks, for leak checks in tests.
size_t LiveBlockCount();
// Discards an unlocked movable block marked discardable, as the system may do when memory is short;
// false (nothing done) for any other block.
bool DiscardBlock(HGLOBAL h);
}  // namespace test

}  // namespace plat
