// The Kivo call functions: a method of a Sprite icon's asset or of its newest sprite, a sprite's
// properties, the Kivo branches of SetIconProperty and GetIconProperty, and BackDoor 13's list of asset
// types. Assets and sprites are reached only through Modules().
#pragma once
#include <cstdint>

#include "base/mem32_w.h"

struct Value;

void InstallKivoCallFunctions();

// The branches (also reached through KivoBranch()).
int32_t KivoSetIconProperty(uint32_t icon, uint32_t property, const Value* value);
void KivoGetIconProperty(uint32_t icon, uint32_t property, Value* out);
MemHandle KivoAssetTypeList();
