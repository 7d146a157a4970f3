/*
 * Builds the product version text from string-table entries and reads the internal version number
 * from a resource. The text is assembled in two steps: the version pieces are joined, then a
 * format entry combines them with a platform name and a character-set suffix. The number is read
 * from the resource on the first call and kept for later ones.
 */
#include "base/version.h"

#include <cstring>

#include "base/aprintf.h"
#include "base/byteio.h"
#include "base/str_w.h"
#include "base/syserror.h"
#include "platform/resource.h"
#include "shell/services.h"

namespace {

// String-table entries of the version text.
constexpr int32_t kFormatEntry = 2;
constexpr int32_t kVersionEntries[] = {3, 4, 1, 5, 6};  // joined in this order
constexpr int32_t kPlatformBase = 7808;
constexpr int32_t kPlatformPlain = 2;  // "32-bit"
constexpr int32_t kPlatformMmx = 5;    // "MMX(tm) technology"
// The suffix entries are used as they are, unlike the platform ones, which are added to
// kPlatformBase (7808 + 5 = 7813 for MMX).
constexpr int32_t kSuffixSingleByte = 8;
constexpr int32_t kSuffixDoubleByte = 9;
constexpr int32_t kVersionMax = 254;

constexpr plat::WORD kInternalVersionType = 260;
constexpr plat::WORD kInternalVersionId = 1;

}  // namespace

int32_t GetProductVersionString(char* buffer, int32_t size, int32_t form) {
  if (buffer == nullptr || size < 1) return 0;
  buffer[0] = '\0';

  char version[kVersionMax + 1] = "";
  int32_t used = 0;
  for (int32_t entry : kVersionEntries) {
    // The returned lengths place each piece right behind the last, and the room left shrinks by as
    // much.
    used += LoadResString(version + used, kVersionMax + 1 - used, 0, entry);
  }

  const bool mmx = form != 0 && (Shell().RuntimeFlagsB & kRuntimeBMmxPresent) != 0;
  char platform[64];
  LoadResString(platform, sizeof platform, 0, kPlatformBase + (mmx ? kPlatformMmx : kPlatformPlain));

  char suffix[64];
  LoadResString(suffix, sizeof suffix, 0, DoubleByteFlag != 0 ? kSuffixDoubleByte : kSuffixSingleByte);

  char format[64];
  LoadResString(format, sizeof format, 0, kFormatEntry);

  // The suffix isn't tested, so the text is still built when it is empty.
  if (version[0] == '\0' || platform[0] == '\0' || format[0] == '\0') return 0;
  return BoundedPrintf(buffer, size, format, version, platform, suffix);
}

int32_t GetVersionText(char* buffer, int32_t size) { return GetProductVersionString(buffer, size, 1); }

uint32_t GetInternalVersion() {
  static uint32_t cached = 0;
  // A separate flag, so that a stored value of 0 also counts as read.
  static bool read = false;
  if (!read) {
    const plat::HRSRC res = plat::FindResourceA(0, plat::MAKEINTRESOURCEA(kInternalVersionId),
                                                plat::MAKEINTRESOURCEA(kInternalVersionType));
    const void* data = res != 0 ? plat::LockResource(plat::LoadResource(0, res)) : nullptr;
    if (data == nullptr || plat::SizeofResource(0, res) < 4) InternalError("%s, %d", "version", 808);
    cached = LoadU32LE(data);
    read = true;
  }
  return cached;
}
