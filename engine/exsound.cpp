/*
 * Forwards both calls unchanged to the Sound icon's player.
 */
#include "engine/exsound.h"

#include "engine/soundicon.h"

int32_t SoundPlayerHoldsSound() { return IsSoundActive(); }
void QueueNextSoundIcon(uint32_t icon) { QueueSoundIcon(icon); }
