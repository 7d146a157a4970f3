// The display list's part of Display(): the entries of the list, icon objects, sequence numbers, layers
// and erasing, filled when the display starts, and module state slot 10.
#pragma once

void InstallDisplayListServices();

// Every part of the display built so far: the list's entries above, the picture walk, the shape
// primitives, picture drawing and byte-order conversion, painting (screen_w), the palette, and the
// presentation window's state (slot 13) and procedure. The runtime calls it once at start-up, before the
// engine starts (slots 10 and 13 must be there).
void InstallDisplayServices();
