// The plug-in library: its three exports are its only exported symbols (see exports.map).
#include "plugin/npglue.h"

extern "C" {
__attribute__((visibility("default"))) NPError NP_GetEntryPoints(NPPluginFuncs* funcs) {
  return NP_GetEntryPointsEntry(funcs);
}
__attribute__((visibility("default"))) NPError NP_Initialize(NPBrowserFuncs* funcs) {
  return NP_InitializeEntry(funcs);
}
__attribute__((visibility("default"))) NPError NP_Shutdown() { return NP_ShutdownEntry(); }
}
