#include "engine/exsound.h"

int32_t SoundPlayerHoldsSound() { return 0; }
void QueueNextSoundIcon(uint32_t) {}
