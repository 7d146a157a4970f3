// Context functions: re-pointing a motion, hot-object or target-area response at another object; the
// position and size of an icon's display or response; icon properties outside sprites; the page history
// and the word search of framework pieces; the page holding an icon and an icon's short title.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"

struct Value;

void InstallContextFunctions();

// The Kivo functions' part of SetIconProperty, GetIconProperty and BackDoor 13, filled when those
// functions are built; until then a sprite takes no property (0), gives the empty text and no module
// lists an asset type.
struct KivoBranchLinks {
  int32_t (*setIconProperty)(uint32_t icon, uint32_t property, const Value* value) = nullptr;  // 0 or 1
  void (*getIconProperty)(uint32_t icon, uint32_t property, Value* out) = nullptr;
  MemHandle (*assetTypeList)() = nullptr;  // a text block, or 0
  KivoBranchLinks();
};
KivoBranchLinks& KivoBranch();

// The short title of an icon into buffer (at most size - 1 bytes): its title with "\" escapes resolved
// and everything from an unescaped "--" on removed; empty for an invalid icon or a system node.
void IconShortTitle(uint32_t icon, char* buffer, int size);
