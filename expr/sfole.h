// The OLE functions: verbs, iconising, updating and the trigger of the OLE object a Display or
// Interaction icon shows, relayed to the OLE objects of Modules() (absent on this system: every object
// answers as having none).
#pragma once

void InstallOleFunctions();
