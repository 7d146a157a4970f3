// Extension transitions from Kivo modules: the Modules() entries the display's registry of module
// transitions walks and drives (display/transext.h), filled from the Kivo library.
#pragma once

// Puts the transition entries into Modules(); called from InstallKivoServices.
void InstallKivoTransitionServices();
