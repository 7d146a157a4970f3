// The display list's part of Display(): the entries of the list, icon objects, sequence numbers, layers
// and erasing, filled when the display starts, and module state slot 10.
#pragma once

void InstallDisplayListServices();

// Every part of the display built so far: the list's entries above, the picture walk, the shape
// primitives, painting (screen_w) and the palette. The runtime calls it once at start-up, before the engine starts (slot 10 must be there).
void InstallDisplayServices();
