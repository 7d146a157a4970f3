// What the kernel asks of the Sound icon's player (engine/soundicon) when it reaches a Sound icon that
// waits for the previous sound.
#pragma once
#include <cstdint>

// 1 while a sound started and has not finished.
int32_t SoundPlayerHoldsSound();
// The icon to start when the playing sound ends.
void QueueNextSoundIcon(uint32_t icon);
