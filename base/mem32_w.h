// Movable memory blocks named by MemHandle, the allocation wrappers and their limits, the memory budget.
#pragma once
#include <cstddef>
#include <cstdint>

// A non-zero 32-bit id into the platform's handle table; 0 is no block. Stored records keep it as a u32.
using MemHandle = uint32_t;

// Allocation flags (u16).
constexpr uint16_t kMemMovable = 2;
constexpr uint16_t kMemZeroInit = 64;
constexpr uint16_t kMemMovableZero = kMemMovable | kMemZeroInit;  // 66, the usual choice

// The largest size MemReAlloc accepts (524,288 itself is allowed).
constexpr int32_t kMemReAllocLimit = 524288;
// The largest block MemWriteAt produces.
constexpr int32_t kMemWriteAtLimit = 65535;

// Program-wide budget the record cache trims against: total physical memory less 3 MB.
extern uint32_t MemoryBudget;

MemHandle MemAlloc(int32_t size, uint16_t flags);
MemHandle MemNewCopy(const void* source, int32_t size);
int MemReAlloc(MemHandle h, int32_t size, uint16_t flags);
MemHandle MemReAllocHandle(MemHandle h, int32_t size, uint16_t flags);
void MemFree(MemHandle h);
int MemSetDiscardable(MemHandle h, int flag);
MemHandle MemDuplicate(MemHandle h);
int MemWriteAt(MemHandle h, const void* source, int32_t count, int32_t offset);
MemHandle MemWriteAtGrow(MemHandle h, const void* source, int32_t count, int32_t offset);
int32_t MemSize(MemHandle h);
int MemIsDiscarded(MemHandle h);
int32_t MemAvailable();
int32_t MemAvailableBytes();
int MemCompare(MemHandle a, MemHandle b);
MemHandle MemAllocLargest(int32_t minimum, int32_t maximum);
void* MemAllocLock(int32_t size, uint16_t flags);
void* MemNewCopyLocked(const void* source, int32_t size);
void MemUnlockFree(void* data);
int32_t ReplaceInHandle(MemHandle h, int32_t size, int32_t offset, int32_t old_length, const void* source,
                        int32_t new_length);
void ZeroRecord(void* p);
constexpr size_t kZeroRecordSize = 190;
int MemInitLimits();
void* ObjAlloc(size_t size);
void ObjFree(void* object);

// Lock discipline: lock around each use, never hold the pointer across a call that can resize the block.
void* MemLock(MemHandle h);
void MemUnlock(MemHandle h);
// The block's current address without locking it ("the first word of the handle" of the original
// platform): valid only while nothing resizes the block.
void* MemDeref(MemHandle h);
// The handle of the block whose data starts at p (0 for any other pointer).
MemHandle MemHandleFromPointer(const void* p);

// Typed helper for the common lock-use-unlock pattern.
template <typename T>
T* MemLockAs(MemHandle h) {
  return static_cast<T*>(MemLock(h));
}

// RAII lock for code that must unlock on every path.
class MemLockGuard {
 public:
  explicit MemLockGuard(MemHandle h) : h_(h), p_(h ? MemLock(h) : nullptr) {}
  ~MemLockGuard() {
    if (p_) MemUnlock(h_);
  }
  MemLockGuard(const MemLockGuard&) = delete;
  MemLockGuard& operator=(const MemLockGuard&) = delete;
  void* get() const { return p_; }
  template <typename T>
  T* as() const {
    return static_cast<T*>(p_);
  }

 private:
  MemHandle h_;
  void* p_;
};
