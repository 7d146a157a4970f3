// The display list's part of Display(): the entries of the list, icon objects, sequence numbers, layers
// and erasing, filled when the display starts, and module state slot 10. Painting's entries keep their
// "no display" answers until the painter fills them.
#pragma once

void InstallDisplayListServices();
