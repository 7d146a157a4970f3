/*
 * Produces the title an icon shows in expressions and tests whether a text is one of the reserved
 * titles. A conditional response is titled by its condition turned back into text, a file's root
 * icon by the piece's file name, and other icons by their stored title. Results go into the
 * caller's buffer, cut to fit, and the length returned is that of the text after the cut.
 */
#include "expr/title.h"

#include <cstring>

#include "base/str.h"
#include "base/str_w.h"
#include "engine/services.h"
#include "expr/cplinks.h"
#include "expr/ev_scana.h"

namespace {

constexpr int kRootTitleMax = 40;

int Finish(char* buffer, int size, const char* text) {
  StrCopyN(buffer, text, size);
  return static_cast<int>(std::strlen(buffer));
}

// The file name without its folder and extension.
void StripExtension(char* name) {
  char* base = name;
  // A two-byte character is stepped over whole, so a second byte that equals a backslash is not
  // taken for a separator. "C:\work\Intro.x" leaves base at "Intro.x".
  for (char* p = name; *p; p += CharByteLength(p) > 1 ? 2 : 1)
    if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
  // Source and target overlap in the same buffer, hence memmove; the + 1 brings the NUL along.
  if (base != name) std::memmove(name, base, std::strlen(base) + 1);
  if (char* dot = std::strrchr(name, '.')) *dot = 0;
}

}  // namespace

int IsReservedTitle(const char* text) {
  if (!text) return 0;
  char reserved[64];
  for (int i = 0; i < kReservedTitleCount; ++i) {
    if (LoadResString(reserved, sizeof reserved, kReservedTitleFirst + i, 0) > 0 &&
        PlatformCompareNoCase(text, reserved) == 0)
      return 1;
  }
  return 0;
}

int GetIconTitle(uint32_t icon, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  if (g_compiler_links.is_conditional_response(icon)) {
    uint32_t length = 0;
    MemHandle code = g_compiler_links.copy_node_property(icon, kConditionProperty, &length);
    // The buffer was emptied above, so each early return leaves a valid empty title.
    if (!code) return 0;
    MemHandle text = CodeToText(icon, code);
    MemFree(code);
    if (!text) return 0;
    int n = 0;
    if (const char* p = static_cast<const char*>(MemLock(text))) {
      n = Finish(buffer, size, p);
      MemUnlock(text);
    }
    MemFree(text);
    return n;
  }
  uint16_t file = static_cast<uint16_t>(icon >> 16);
  if (file && icon == g_compiler_links.root_icon(file) && Engine().GetPieceFileNameText) {
    char name[260] = {};
    Engine().GetPieceFileNameText(name, sizeof name);
    StripExtension(name);
    // One byte more than the limit, for the NUL: a 50-byte file name shows its first 40 bytes at
    // most.
    char cut[kRootTitleMax + 1];
    StrCopyN(cut, name, sizeof cut);
    return Finish(buffer, size, cut);
  }
  return g_compiler_links.icon_stored_title(icon, buffer, size);
}
