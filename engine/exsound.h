// The Sound icon's player.
//
// So far no sound plays, so no Sound icon ever waits for one.
#pragma once
#include <cstdint>

// 1 when a sound player exists and holds a sound.
int32_t SoundPlayerHoldsSound();
// The icon to start when the playing sound ends.
void QueueNextSoundIcon(uint32_t icon);
