// A stand-in image library: each entry is exported under its ordinal and records what it was given.
// Built twice, once without ordinal 1634 (FAKE_IMAGELIB_NO_1634).
#include "tests/modules/fakelibs/fake_imagelib.h"

#include <cstdlib>
#include <cstring>

namespace {
FakeImageLibraryState g_state;
// Source of made-up handles: the first is 0x1010 and each next one is 0x10 higher. They are
// non-zero and distinct, but point at nothing and must not be dereferenced.
uintptr_t g_next = 0x1000;
// Room for 14 leading bytes and 256 entries of 8 bytes, 2062 in all, with 16 bytes to spare.
uint8_t g_table[14 + 8 * 256 + 16];

// Records the call, counts one more live object and returns a new handle. Dispose takes the count
// down again, so it is 0 when everything made was disposed of.
uintptr_t Make(const char* what) {
  g_state.calls.emplace_back(what);
  ++g_state.liveObjects;
  return g_next += 0x10;
}
// A null pointer or a zero handle is still recorded but does not lower the count. The caller's
// handle is zeroed, so disposing of the same variable twice is counted once.
void Dispose(const char* what, uintptr_t* handle) {
  g_state.calls.emplace_back(what);
  if (handle && *handle) --g_state.liveObjects;
  if (handle) *handle = 0;
}
}  // namespace

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT FakeImageLibraryState* fake_imagelib_state() { return &g_state; }

// Copies 128 bytes of the start block, so the caller's block must be at least that long. Both
// words of the pair are filled with 0xAA to show that they were written. FAKE_IMAGELIB_REFUSE in
// the environment forces a 0, whatever startResult says.
FAKE_EXPORT uint32_t ordinal_1010(uintptr_t, int32_t flags, uint32_t* pair, uint8_t* block) {
  g_state.calls.emplace_back("imStartUp");
  g_state.startFlags = flags;
  std::memcpy(g_state.startBlock, block, sizeof g_state.startBlock);
  pair[0] = pair[1] = 0xAA;
  return std::getenv("FAKE_IMAGELIB_REFUSE") ? 0 : g_state.startResult;
}
FAKE_EXPORT int32_t ordinal_1011() {
  g_state.calls.emplace_back("imShutDown");
  return 1;
}
FAKE_EXPORT int32_t ordinal_1019(void* context) {
  g_state.calls.emplace_back("imSetQelContext");
  g_state.qelContext = context;
  return 1;
}
// Every lock returns the same buffer, cleared first, and ignores the handle. Only one table can
// therefore be filled at a time, between this call and the unlock.
FAKE_EXPORT void* ordinal_1114(uintptr_t) {
  g_state.calls.emplace_back("imMemHandleLock");
  std::memset(g_table, 0, sizeof g_table);
  return g_table;
}
// Takes the snapshot at unlock, when the caller has finished writing. Its length follows the last
// table made: 256 colours give 14 + 8 * 256 = 2062 bytes.
FAKE_EXPORT int32_t ordinal_1115(uintptr_t) {
  g_state.calls.emplace_back("imMemHandleUnlock");
  g_state.tableBytes.assign(g_table, g_table + 14 + 8 * g_state.tableColours);
  return 1;
}
FAKE_EXPORT uintptr_t ordinal_1600() { return Make("imGcNew"); }
FAKE_EXPORT void ordinal_1601(uintptr_t* context) { Dispose("imGcDispose", context); }
// Entries like this one answer success and leave no record.
FAKE_EXPORT int32_t ordinal_1602() { return 1; }
FAKE_EXPORT int32_t ordinal_1603() { return 1; }
// Setting image 0 gets a text of its own, so a test can see that the image was detached, and when.
FAKE_EXPORT int32_t ordinal_1604(uintptr_t, uintptr_t image) {
  g_state.calls.emplace_back(image ? "imGcSetImage" : "imGcSetImage 0");
  return 1;
}
FAKE_EXPORT int32_t ordinal_1605() { return 1; }
FAKE_EXPORT int32_t ordinal_1606(uintptr_t, uint32_t info[9]) {
  g_state.calls.emplace_back("imGcGetImageInfo");
  // A scripted failure is recorded but leaves the caller's nine words untouched.
  if (!g_state.infoResult) return 0;
  std::memcpy(info, g_state.info, sizeof g_state.info);
  return 1;
}
FAKE_EXPORT int32_t ordinal_1608() { return 1; }
FAKE_EXPORT int32_t ordinal_1609(uintptr_t, uintptr_t) {
  g_state.calls.emplace_back("imGcSetCTable");
  return 1;
}
FAKE_EXPORT int32_t ordinal_1611(uintptr_t, uintptr_t) {
  g_state.calls.emplace_back("imGcSetITable");
  return 1;
}
FAKE_EXPORT int32_t ordinal_1616() { return 1; }
#ifndef FAKE_IMAGELIB_NO_1634
FAKE_EXPORT int32_t ordinal_1634() { return 1; }
#endif
// The height comes before the width in this call, and the recorded arguments keep that order.
FAKE_EXPORT uintptr_t ordinal_1650(int32_t bits, int32_t zero, int32_t height, int32_t width, int32_t kind) {
  const int32_t args[5] = {bits, zero, height, width, kind};
  std::memcpy(g_state.imageArgs, args, sizeof args);
  return Make("imImageNew");
}
FAKE_EXPORT void ordinal_1653(uintptr_t* image) { Dispose("imImageDispose", image); }
FAKE_EXPORT uintptr_t ordinal_1730(int32_t colours) {
  // Remembered for the unlock, which has no other way to know how many entries to save.
  g_state.tableColours = colours;
  return Make("imCTableNew");
}
FAKE_EXPORT void ordinal_1733(uintptr_t* table) { Dispose("imCTableDispose", table); }
FAKE_EXPORT uintptr_t ordinal_1740(uintptr_t, int32_t) { return Make("imITableNew"); }
FAKE_EXPORT void ordinal_1742(uintptr_t* table) { Dispose("imITableDispose", table); }
// The arrays belong to the caller and may be gone when the test looks, so they are copied by
// value. The unnamed arguments are not recorded. The copy is stored even when the scripted result
// is a failure.
FAKE_EXPORT int32_t ordinal_2044(const uintptr_t source[8], const uintptr_t destination[8], const void*,
                                 const int32_t from[4], const int32_t to[4], const void*, const ImModeBlock* mode,
                                 const uint8_t colours[8], uint32_t clip, int32_t) {
  g_state.calls.emplace_back("bdWinCopyBits");
  FakeImageCopy c{};
  std::memcpy(c.source, source, sizeof c.source);
  std::memcpy(c.destination, destination, sizeof c.destination);
  std::memcpy(c.from, from, sizeof c.from);
  std::memcpy(c.to, to, sizeof c.to);
  c.mode = *mode;
  std::memcpy(c.colours, colours, sizeof c.colours);
  c.clip = clip;
  g_state.copies.push_back(c);
  return g_state.copyResult;
}
