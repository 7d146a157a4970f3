// DVDAction, DVDSetVolume, DVDCreate and the other DVD functions: thin relays to the DVD playback module.
#pragma once

void InstallDvdFunctions();
